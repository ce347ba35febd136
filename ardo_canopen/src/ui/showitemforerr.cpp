/*
 * Shows the drive's error code as text and switches the label's colour through a dynamic property
 * that its style sheet selects on. Each update first asks whether the value is known, and an
 * unknown one counts as no error.
 */
#include "showitemforerr.h"

#include <QVariant>

#include "controlapp.h"
#include "kd_canopen.h"
#include "showitem/ishowitemmanager.h"

ShowItemForErr::ShowItemForErr(QWidget *parent)
    : QLabel(parent), IShowItemInterface(0x603F, 0, Singleton<ControlApp>::instance()->product()) {
    setStyleSheet(
        QStringLiteral("QLabel{color:rgb(96,205,255);background:rgba(255,255,255,0);border:0px;}"
                       "QLabel[error='true']{color:rgb(255,0,0);}"
                       "QLabel[error='false']{color:rgb(96,205,255);}"));
}

// The map is built once, so its translated texts keep the language that was active at the first
// call.
const QMap<uint16_t, QString> &ShowItemForErr::servoErrorTexts() {
    static const QMap<uint16_t, QString> texts{
        {0x3210, tr("[过压保护]")}, {0x3220, tr("[欠压保护]")},     {0x3230, tr("[过载保护]")},
        {0x4210, tr("[温度过高]")}, {0x7121, tr("[电机堵转]")},     {0x7310, tr("[电机超速]")},
        {0x8130, tr("[心跳掉线]")}, {0x8500, tr("[速度误差过大]")}, {0x8611, tr("[位置误差过大]")},
    };
    return texts;
}

// For example, 0x8130 gives \"[错误码]:0x8130[心跳掉线]\", 0 gives just \"[错误码]:0x0\", and a code missing
// from the map gets the unknown-error text.
QString ShowItemForErr::textFor(uint16_t code) {
    QString text = tr("[错误码]:0x") + QString::number(code, 16);
    if (code != 0)
        text += servoErrorTexts().value(code, tr("[未知错误]"));
    return text;
}

void ShowItemForErr::updateValue() {
    // An error code the drive never sent, or sent too long ago, is shown as
    // unknown, in the colour of no error.
    const bool known = valueKnown(IShowItemManager::staleAfterMs());
    uint16_t code = 0;
    if (known)
        canopen_getLocalServoErrorCode(&code);
    const bool error = code != 0;
    const QVariant current = property("error");
    // Qt does not re-evaluate property selectors when a property changes, so the sheet is taken
    // off and set again. Doing this only on a change, or on the first call, spares the cost on
    // other refreshes.
    if (!current.isValid() || current.toBool() != error) {
        setProperty("error", error);
        const QString sheet = styleSheet();
        setStyleSheet(QString());
        setStyleSheet(sheet);
    }
    setText(known ? textFor(code) : tr("[错误码]:--"));
}

void ShowItemForErr::resetValue() { setText(tr("[错误码]:----")); }
