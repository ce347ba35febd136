#include "alarmfaulttable.h"

#include "dialogflags.h"

AlarmFaultTable::AlarmFaultTable(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AlarmFaultTable"));
    noHelpButton(this);
}
