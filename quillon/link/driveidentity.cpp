/*
 * Questions the drive through the shared link and collects the answers into one record. The "info"
 * block comes first and gates the rest: when its tries run out, the record goes back with nothing
 * else read. After that each read stands alone, so one failure leaves its own fields at their
 * defaults and the next read still runs.
 */
#include "driveidentity.h"

#include "commumanage.h"
#include "infoblock.h"
#include "linetext.h"

#include <QByteArray>

DriveIdentity identifyDrive(int infoTries, const std::function<void()> &afterFailedTry) {
    CommuManage *link = CommuManage::instance();
    DriveIdentity id;
    QByteArray reply;
    for (int attempt = 0; attempt < infoTries && !id.identified; ++attempt) {
        reply.clear();
        // An empty reply counts as a failed try even when the call returns 0.
        id.identified = link->getParamMulit(QByteArrayLiteral("info"), reply) == 0 && !reply.isEmpty();
        if (!id.identified && afterFailedTry)
            afterFailedTry();
    }
    if (!id.identified)
        return id;
    fillFromInfoBlock(parseInfoBlock(reply), id.hardware);

    QByteArray value;
    if (link->getParamCmd(QByteArrayLiteral("MOTORNAME"), value) == 0) {
        id.motorNameRead = true;
        id.hardware.motorName = linetext::fromDrive(value);
        // The motor kind is judged from the raw reply, not from the converted name.
        id.forceControlMotor = value.contains("QXV") || value.contains("-F");
    }
    value.clear();
    if (link->getParamCmd(QByteArrayLiteral("DRIVENAME"), value) == 0)
        id.hardware.driveName = linetext::fromDrive(value);
    value.clear();
    if (link->getParamCmd(QByteArrayLiteral("MSN"), value) == 0)
        id.hardware.serialNumber = linetext::fromDrive(value);
    value.clear();
    // A failed read or any reply other than exactly "0" means no manual control, and the brake
    // state is then not asked for.
    id.brakeManual = link->getParamCmd(QByteArrayLiteral("OUTBRAKEMODE"), value) == 0 && value == "0";
    if (id.brakeManual) {
        value.clear();
        id.brakeManualClosed = link->getParamCmd(QByteArrayLiteral("OUTBRAKE"), value) == 0 && value == "1";
    }
    return id;
}

bool readEncoderMode(int &mode) {
    QByteArray value;
    if (CommuManage::instance()->getParamCmd(QByteArrayLiteral("ENCMODE"), value) != 0)
        return false;
    // A reply that is no number is no mode: taken as 0 it would allow every
    // run, whatever encoder the drive has.
    bool ok = false;
    // The number goes into a local first, because a failed conversion yields 0 and must not reach
    // `mode`.
    const int read = value.trimmed().toInt(&ok);
    if (!ok)
        return false;
    mode = read;
    return true;
}
