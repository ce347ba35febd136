#include "applicationpos.h"

#include "commumanage.h"
#include "globalinstance.h"

#include <QTimer>

ApplicationPos::ApplicationPos(QWidget *parent) : QWidget(parent) {}

void ApplicationPos::activatePage() {
    if (taskRunning)
        return;
    QTimer::singleShot(200, this, [] {
        if (GlobalInstance::instance()->currentPage() != 3)
            return;
        QByteArray value;
        CommuManage::instance()->getParamCmd(QByteArrayLiteral("OPMODE"), value);
    });
}
