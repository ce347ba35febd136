/*
 * Splits the drive's reply into a map of keys and values, then copies seven of its entries into
 * the identity record.
 */
#include "infoblock.h"

#include "linetext.h"

#include <QStringList>

QMap<QString, QString> parseInfoBlock(QByteArray reply) {
    // Must come before decoding: 0xFF is never valid UTF-8, so one filler byte would make
    // fromDrive read the whole block as Latin-1 and garble "Ω".
    reply.replace('\xFF', ' ');
    QMap<QString, QString> keys;
    for (const QString &line : linetext::fromDrive(reply).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        keys.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return keys;
}

void fillFromInfoBlock(const QMap<QString, QString> &keys, HardwareInfoData &info) {
    // A key absent from the reply yields an empty string, which replaces the field's former text.
    info.driveModel = keys.value(QStringLiteral("Drive model"));
    info.hwRevision = keys.value(QStringLiteral("HW revision"));
    info.voltageLevel = keys.value(QStringLiteral("Voltage"));
    info.mcuVersion = keys.value(QStringLiteral("Firmware Version"));
    info.continuousCurrent = keys.value(QStringLiteral("Continuous current"));
    info.fpgaVersion = keys.value(QStringLiteral("FPGA Version"));
    info.peakCurrent = keys.value(QStringLiteral("Peak current"));
}
