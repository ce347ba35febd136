#pragma once
// The drive series: its EDS name, manufacturer objects and two drive operations.

#include <QObject>
#include <QString>

#include <cstdint>

#include "product/mitlimits.h"

// The drive series the tool is built for: its EDS name, series name, the
// manufacturer objects the tool uses, and two drive operations. Every call
// that addresses a node takes the channel's device index and the node id and
// blocks for its SDO transfers (100 ms time-out each).
class IProduct : public QObject {
    Q_OBJECT
public:
    explicit IProduct(QObject *parent = nullptr);

    QString edsName() const;     // "kd_zrk.eds"
    QString seriesName() const;  // "ZRK"

    // First and last four bytes of an MIT command (0x2150, 0x2151) and of its
    // reply (0x2152, 0x2153), UNSIGNED32; the motor temperature 0x277A,
    // INTEGER32.
    void mitCommandObject0(int &index, int &subIndex, int &type) const;
    void mitCommandObject1(int &index, int &subIndex, int &type) const;
    void mitReplyObject0(int &index, int &subIndex, int &type) const;
    void mitReplyObject1(int &index, int &subIndex, int &type) const;
    void motorTemperatureObject(int &index, int &subIndex, int &type) const;

    bool readGearRatio(uint8_t device, uint8_t node, uint32_t &gearRatio);
    bool readSerialNumber(uint8_t device, uint8_t node, QString &serialNumber);
    // All ten or nothing: on failure the limits stay as they were.
    bool readMitLimits(uint8_t device, uint8_t node, MitLimits &limits);
    bool readMitPosition(uint8_t device, uint8_t node, float &position, float min, float max);
    // Makes the drive store its parameters (0x2130 := 1, one byte).
    bool saveParams(uint8_t device, uint8_t node);
    // Makes the current position the origin (homing method 35) and stores the
    // parameters. True only when the drive confirmed the new origin (homing
    // attained in homing mode, or its actual position at 0) and took the
    // save; a drive in fault, or one that confirmed nothing, stops the
    // sequence there and stores nothing. Blocks the calling thread for 1 to
    // 5 s. note: what the caller's message adds; on failure the drive's
    // fault ("驱动器故障:0x2310") or what was not confirmed, empty when a
    // transfer failed.
    bool setOriginalPoint(uint8_t device, uint8_t node, QString &note);

private:
    // "驱动器故障:0x<code>" with the drive's error code 0x603F.
    QString faultNote(uint8_t device, uint8_t node);
};
