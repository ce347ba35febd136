/*
 * Names the settings keys as constants, so that code reading a value and code writing it share one
 * spelling. QSettings takes the part before the slash as the INI section and the rest as the key
 * inside it. Changing a string orphans what users have stored: the old entry stays in the file
 * while reads under the new name give the default. The Default numbers only stand in for a missing
 * key; nothing here writes them.
 */
#pragma once
// Keys of "config/global.ini", spelled exactly as stored files spell them
// (misspellings included: BaundRate, TrigerWay, IdImediately, Stragety), and
// the defaults their readers pass.

#include <QString>

namespace cfgkey {

// Connection and bus.
inline constexpr const char *ConnectDeviceType = "Connect/DeviceType";  // int, adapter type code
inline constexpr const char *ConnectBaudRate = "Connect/BaundRate";     // int, kbit/s
inline constexpr const char *PdoSamplingPeriod = "PDO/SamplingPeriod";  // int, ms
inline constexpr const char *PdoTriggerWay = "PDO/TrigerWay";           // int, 0 timer, 1 SYNC
inline constexpr const char *SdoIsReadDict = "SDOParas/IsReadDict";     // bool
inline constexpr const char *MitProtocol = "Mit/Protocol";              // int, 0 CANopen, 1 custom

inline constexpr int DefaultDeviceType = 11;
// In the key's unit, kbit/s, so 1000 means 1 Mbit/s.
inline constexpr int DefaultBaudRate = 1000;
// This default and the next belong to the same key, PDO/SamplingPeriod: while it is missing, a
// reader passing this one gets 5 ms and a reader passing the other gets 15 ms.
inline constexpr int DefaultSamplingPeriodDialog = 5;
inline constexpr int DefaultSamplingPeriodManager = 15;
inline constexpr int DefaultTriggerWay = 0;
inline constexpr int DefaultMitProtocol = 0;

// Plot page and SDO console.
inline constexpr const char *PlotFlushInterval = "Plot/FlushInterval";  // int, ms
// In seconds, while the flush interval is in milliseconds, so convert before combining them: a
// retention of 10 with an interval of 100 spans 10 * 1000 / 100 = 100 flushes.
inline constexpr const char *PlotRetentionTime = "Plot/RetentionTime";  // int, s
inline constexpr const char *PlotCursor = "Plot/Cursor";                // bool, default true
inline constexpr const char *LastOpenParamsCheckPath = "Config/LastOpenParamsCheckPath";

// One key per plotted object: "PLOT/<index>_<sub-index>", both decimal; bool,
// default true.
inline QString plotItemKey(int index, int subIndex) {
    // Index 0x6064, sub-index 0 gives "PLOT/24676_0"; a hexadecimal spelling would miss the stored
    // entry.
    return QStringLiteral("PLOT/%1_%2").arg(index).arg(subIndex);
}

// Control pages.
inline constexpr const char *PpIsLoop = "PP/IsLoop";
inline constexpr const char *PpTargetPos = "PP/TargetPos";
inline constexpr const char *PpVel = "PP/Vel";
inline constexpr const char *PpAcc = "PP/Acc";
inline constexpr const char *PpDec = "PP/Dec";
inline constexpr const char *PpIsRelative = "PP/IsRelative";
inline constexpr const char *PpIdImediately = "PP/IdImediately";
// The keys ending in 2 store a second set of values beside the first. IsLoop, IsRelative and
// IdImediately exist once and have no such twin.
inline constexpr const char *PpTargetPos2 = "PP/TargetPos2";
inline constexpr const char *PpVel2 = "PP/Vel2";
inline constexpr const char *PpAcc2 = "PP/Acc2";
inline constexpr const char *PpDec2 = "PP/Dec2";

// Stored with a small i, unlike PP/IsLoop. Where QSettings compares keys by case, the other
// spelling would not find the saved value.
inline constexpr const char *PvIsLoop = "PV/isLoop";
inline constexpr const char *PvTargetVel = "PV/TargetVel";
inline constexpr const char *PvAcc = "PV/Acc";
inline constexpr const char *PvDec = "PV/Dec";
inline constexpr const char *PvDelay = "PV/Delay";
inline constexpr const char *PvTargetVel2 = "PV/TargetVel2";
inline constexpr const char *PvAcc2 = "PV/Acc2";
inline constexpr const char *PvDec2 = "PV/Dec2";

inline constexpr const char *PtTargetTor = "PT/TargetTor";
inline constexpr const char *PtSlope = "PT/Slope";

inline constexpr const char *CspStragety = "CSP/Stragety";
inline constexpr const char *CspTargetPos = "CSP/TargetPos";
inline constexpr const char *CspItpv = "CSP/Itpv";
inline constexpr const char *CspVel = "CSP/Vel";
inline constexpr const char *CspAcc = "CSP/Acc";
inline constexpr const char *CspDec = "CSP/Dec";
inline constexpr const char *CspIsSync = "CSP/IsSync";
inline constexpr const char *CspHz = "CSP/HZ";
inline constexpr const char *CspFz = "CSP/FZ";

inline constexpr const char *CsvTargetVel = "CSV/TargetVel";
inline constexpr const char *CsvItpv = "CSV/Itpv";
inline constexpr const char *CsvAcc = "CSV/Acc";
inline constexpr const char *CsvDec = "CSV/Dec";
inline constexpr const char *CsvIsSync = "CSV/IsSync";

inline constexpr const char *CstTargetTor = "CST/TargetTor";
inline constexpr const char *CstItpv = "CST/Itpv";
inline constexpr const char *CstSlope = "CST/Slope";
inline constexpr const char *CstIsSync = "CST/IsSync";

// The same four suffixes as in the CST section; only the prefix keeps the two sets of values
// apart.
inline constexpr const char *CsfTargetTor = "CSF/TargetTor";
inline constexpr const char *CsfItpv = "CSF/Itpv";
inline constexpr const char *CsfSlope = "CSF/Slope";
inline constexpr const char *CsfIsSync = "CSF/IsSync";

inline constexpr const char *MitIsLoop = "MIT/isLoop";
inline constexpr const char *MitStragety = "MIT/Stragety";
inline constexpr const char *MitDelay = "MIT/Delay";
inline constexpr const char *MitItpv = "MIT/Itpv";
inline constexpr const char *MitTargetPos = "MIT/TargetPos";
inline constexpr const char *MitVel = "MIT/Vel";
inline constexpr const char *MitAcc = "MIT/Acc";
inline constexpr const char *MitDec = "MIT/Dec";
inline constexpr const char *MitTor = "MIT/Tor";
// The stored spelling is KP, in capitals, although the constant is written Kp; the same holds for
// KD, KP2 and KD2.
inline constexpr const char *MitKp = "MIT/KP";
inline constexpr const char *MitKd = "MIT/KD";
inline constexpr const char *MitTargetPos2 = "MIT/TargetPos2";
inline constexpr const char *MitVel2 = "MIT/Vel2";
inline constexpr const char *MitAcc2 = "MIT/Acc2";
inline constexpr const char *MitDec2 = "MIT/Dec2";
inline constexpr const char *MitTor2 = "MIT/Tor2";
inline constexpr const char *MitKp2 = "MIT/KP2";
inline constexpr const char *MitKd2 = "MIT/KD2";
inline constexpr const char *MitHz = "MIT/HZ";
inline constexpr const char *MitFz = "MIT/FZ";

// Root keys of the firmware page's own connection dialog (same file, read
// and written through a settings object of its own).
inline constexpr const char *UpgradeType = "type";          // int, default 11
// Without a slash in its name, a key goes to the file's [General] section.
inline constexpr const char *UpgradeIndex = "index";        // int, default 0
// Separate from Connect/BaundRate, so storing one leaves the other unchanged.
inline constexpr const char *UpgradeBaudRate = "baudrate";  // int, default 1000

}  // namespace cfgkey
