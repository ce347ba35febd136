#pragma once
// Who the drive is: the identity the studio reads once the port has opened,
// before anything else talks to the drive, and the encoder mode read with it.
// Blocking calls of CommuManage; GUI thread.

#include <QString>

#include <functional>

// The drive identity shown by the hardware information dialog.
struct HardwareInfoData {
    QString driveModel;
    QString hwRevision;
    QString voltageLevel;
    QString mcuVersion;
    QString continuousCurrent;
    QString fpgaVersion;
    QString peakCurrent;
    QString serialNumber;
    QString motorName;
    QString driveName;
};

struct DriveIdentity {
    // "info" answered with a non-empty block; nothing else is read otherwise.
    bool identified = false;
    HardwareInfoData hardware;  // fields of failed reads stay empty
    bool motorNameRead = false;
    // The motor kind that shows the motor parameters and offers force control:
    // "QXV" or "-F" in the motor name (case-sensitive).
    bool forceControlMotor = false;
    // The holding brake is under manual control ("OUTBRAKEMODE" 0) and, when
    // so, closed ("OUTBRAKE" 1).
    bool brakeManual = false;
    bool brakeManualClosed = false;
};

// Reads "info" (up to `infoTries` times; `afterFailedTry` runs after every
// failed try, the last one included), then "MOTORNAME", "DRIVENAME", "MSN",
// "OUTBRAKEMODE" and, for a manual brake, "OUTBRAKE".
DriveIdentity identifyDrive(int infoTries, const std::function<void()> &afterFailedTry);

// "ENCMODE" as a decimal number; false, with `mode` untouched, when the read
// fails or the reply is no number.
bool readEncoderMode(int &mode);
