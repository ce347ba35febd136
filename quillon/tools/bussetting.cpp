#include "bussetting.h"

#include "commumanage.h"
#include "globalinstance.h"

#include <QTimer>

BusSetting::BusSetting(QWidget *parent) : QWidget(parent) {}

void BusSetting::activatePage() {
    QTimer::singleShot(200, this, [] {
        if (GlobalInstance::instance()->currentPage() != 4)
            return;
        QByteArray value;
        CommuManage::instance()->getParamMulit(QByteArrayLiteral("ecsendsdo h6060 0"), value);
    });
}
