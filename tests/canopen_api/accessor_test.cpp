// Every typed accessor of kd_canopen, table-driven. Drive accessors run end to
// end against the simulated drive: each call must put the request for its
// object on the bus (seen by the send callback) and read or write the value
// the drive holds. The objects are also checked against the drive's EDS.
// Local accessors must read and write their entry of the master's dictionary.
#include <QSettings>

#include <map>
#include <set>

#include "accessor_rows.h"
#include "api_fixture.h"

namespace {

using namespace apitest;
using namespace apitest::rows;

// Tables of rows pair each export with the object, sub-index and width it must reach, and the
// macros make the export's own name the row name, which is also the key into the two exception
// tables. sweep() takes an object's value from the simulator, calls the row, then compares the
// return code, the first request frame and, for reads, the value. It relies on SetUp having opened
// the bus, seen the drive answer and loaded both EDS files. The last test adds fixed values whose
// frames and signs are written out by hand.
#define G(fn, ...) get(#fn, fn, __VA_ARGS__)
#define S(fn, ...) set(#fn, fn, __VA_ARGS__)
// The first argument after the function is passed to the export as its sub-index; the index, sub
// and size behind it are only the expectation. For canopen_getErrorField the 2 appears twice for
// that reason: once as the argument, once as the sub-index that must show up in the request.
#define GS(fn, ...) getS(#fn, fn, __VA_ARGS__)
#define SS(fn, ...) setS(#fn, fn, __VA_ARGS__)
// The argument after the function is the record number n, counted from 0, and the expected index
// is the record base plus n. With n = 1, an RPDO communication row must reach 0x1400 + 1 = 0x1401.
#define GN(fn, ...) getN(#fn, fn, __VA_ARGS__)
#define SN(fn, ...) setN(#fn, fn, __VA_ARGS__)
// Takes n and then m, the mapping entry counted from 0. Entry m sits at sub-index m + 1 because
// sub-index 0 holds the count, so n = 1, m = 2 must reach 0x1601 sub 3.
#define GNM(fn, ...) getNM(#fn, fn, __VA_ARGS__)
#define SNM(fn, ...) setNM(#fn, fn, __VA_ARGS__)

// CiA 301 objects of a drive (records: SDO n = 0, RPDO n = 1, TPDO n = 2).
std::vector<Row> cia301Rows() {
    // SDO, RPDO and TPDO rows use different record numbers, and both mapping pairs use different
    // entries (m = 2 and m = 0), so an export that ignores n or m, or mixes up the record bases,
    // reaches the wrong object and fails. A new row that the drive refuses or the EDS lacks also
    // needs an entry under the same name in the tables below.
    return {
        G(canopen_getDeviceType, 0x1000, 0, 4),
        G(canopen_getErrorRegister, 0x1001, 0, 1),
        G(canopen_getErrorFieldNumber, 0x1003, 0, 1),
        S(canopen_setErrorFieldNumber, 0x1003, 0, 1),
        GS(canopen_getErrorField, 2, 0x1003, 2, 4),
        G(canopen_getSyncCobid, 0x1005, 0, 4),
        S(canopen_setSyncCobid, 0x1005, 0, 4),
        G(canopen_getSyncCycle, 0x1006, 0, 4),
        S(canopen_setSyncCycle, 0x1006, 0, 4),
        G(canopen_getSyncWindow, 0x1007, 0, 4),
        S(canopen_setSyncWindow, 0x1007, 0, 4),
        G(canopen_getDeviceName, 0x1008, 0, 64, 'x'),
        G(canopen_getHardwareVersion, 0x1009, 0, 64, 'x'),
        G(canopen_getSoftwareVersion, 0x100A, 0, 64, 'x'),
        G(canopen_getGuardTime, 0x100C, 0, 2),
        S(canopen_setGuardTime, 0x100C, 0, 2),
        G(canopen_getLifeTimeFactor, 0x100D, 0, 1),
        S(canopen_setLifeTimeFactor, 0x100D, 0, 1),
        G(canopen_getStoreParametersNumber, 0x1010, 0, 1),
        G(canopen_getStoreParameters, 0x1010, 1, 4),
        S(canopen_setStoreParameters, 0x1010, 1, 4),
        G(canopen_getRestoreDefaultParametersNumber, 0x1011, 0, 1),
        G(canopen_getRestoreDefaultParameters, 0x1011, 1, 4),
        S(canopen_setRestoreDefaultParameters, 0x1011, 1, 4),
        G(canopen_getEmergencyCobid, 0x1014, 0, 4),
        S(canopen_setEmergencyCobid, 0x1014, 0, 4),
        G(canopen_getEmergencyInhibitTime, 0x1015, 0, 2),
        S(canopen_setEmergencyInhibitTime, 0x1015, 0, 2),
        G(canopen_getHearbeatConsumerTimeParasNum, 0x1016, 0, 1),
        GS(canopen_getHearbeatConsumerTime, 1, 0x1016, 1, 4),
        SS(canopen_setHearbeatConsumerTime, 1, 0x1016, 1, 4),
        G(canopen_getProducerHeartbeatTime, 0x1017, 0, 2),
        S(canopen_setProducerHeartbeatTime, 0x1017, 0, 2),
        G(canopen_getIdentityObjectNumber, 0x1018, 0, 1),
        G(canopen_getVendorID, 0x1018, 1, 4),
        G(canopen_getProductCode, 0x1018, 2, 4),
        G(canopen_getIdentityObjectRevisionNumber, 0x1018, 3, 4),
        G(canopen_getSerialNumber, 0x1018, 4, 4),
        G(canopen_getSyncCounter, 0x1019, 0, 1),
        S(canopen_setSyncCounter, 0x1019, 0, 1),
        GN(canopen_getServerSDONumberOfEntries, 0, 0x1200, 0, 1),
        SN(canopen_setServerSDONumberOfEntries, 0, 0x1200, 0, 1),
        GN(canopen_getServerSDOCobIdClientToServer, 0, 0x1200, 1, 4),
        SN(canopen_setServerSDOCobIdClientToServer, 0, 0x1200, 1, 4),
        GN(canopen_getServerSDOCobIdServerToClient, 0, 0x1200, 2, 4),
        SN(canopen_setServerSDOCobIdServerToClient, 0, 0x1200, 2, 4),
        GN(canopen_getServerSDONodeIdOfClient, 0, 0x1200, 3, 1),
        SN(canopen_setServerSDONodeIdOfClient, 0, 0x1200, 3, 1),
        GN(canopen_getClientSDONumberOfEntries, 0, 0x1280, 0, 1),
        SN(canopen_setClientSDONumberOfEntries, 0, 0x1280, 0, 1),
        GN(canopen_getClientSDOCobIdClientToServer, 0, 0x1280, 1, 4),
        SN(canopen_setClientSDOCobIdClientToServer, 0, 0x1280, 1, 4),
        GN(canopen_getClientSDOCobIdServerToClient, 0, 0x1280, 2, 4),
        SN(canopen_setClientSDOCobIdServerToClient, 0, 0x1280, 2, 4),
        GN(canopen_getClientSDONodeIdOfSDOServer, 0, 0x1280, 3, 1),
        SN(canopen_setClientSDONodeIdOfSDOServer, 0, 0x1280, 3, 1),
        GN(canopen_getRPDOMaxParasCount, 1, 0x1401, 0, 1),
        SN(canopen_setRPDOMaxParasCount, 1, 0x1401, 0, 1),
        GN(canopen_getRPDOCobId, 1, 0x1401, 1, 4),
        SN(canopen_setRPDOCobId, 1, 0x1401, 1, 4),
        GN(canopen_getRPDOTransmitType, 1, 0x1401, 2, 1),
        SN(canopen_setRPDOTransmitType, 1, 0x1401, 2, 1),
        GN(canopen_getRPDOInhibitTime, 1, 0x1401, 3, 2),
        SN(canopen_setRPDOInhibitTime, 1, 0x1401, 3, 2),
        GN(canopen_getRPDOEventTimer, 1, 0x1401, 5, 2),
        SN(canopen_setRPDOEventTimer, 1, 0x1401, 5, 2),
        GN(canopen_getRPDOSYNCStartValue, 1, 0x1401, 6, 1),
        SN(canopen_setRPDOSYNCStartValue, 1, 0x1401, 6, 1),
        GN(canopen_getRPDOMaxMappedCount, 1, 0x1601, 0, 1),
        SN(canopen_setRPDOMaxMappedCount, 1, 0x1601, 0, 1),
        GNM(canopen_getRPDOMapped, 1, 2, 0x1601, 3, 4),
        SNM(canopen_setRPDOMapped, 1, 2, 0x1601, 3, 4),
        GN(canopen_getTPDOMaxParasCount, 2, 0x1802, 0, 1),
        SN(canopen_setTPDOMaxParasCount, 2, 0x1802, 0, 1),
        GN(canopen_getTPDOCobId, 2, 0x1802, 1, 4),
        SN(canopen_setTPDOCobId, 2, 0x1802, 1, 4),
        GN(canopen_getTPDOTransmitType, 2, 0x1802, 2, 1),
        SN(canopen_setTPDOTransmitType, 2, 0x1802, 2, 1),
        GN(canopen_getTPDOInhibitTime, 2, 0x1802, 3, 2),
        SN(canopen_setTPDOInhibitTime, 2, 0x1802, 3, 2),
        GN(canopen_getTPDOEventTimer, 2, 0x1802, 5, 2),
        SN(canopen_setTPDOEventTimer, 2, 0x1802, 5, 2),
        GN(canopen_getTPDOSYNCStartValue, 2, 0x1802, 6, 1),
        SN(canopen_setTPDOSYNCStartValue, 2, 0x1802, 6, 1),
        GN(canopen_getTPDOMaxMappedCount, 2, 0x1A02, 0, 1),
        SN(canopen_setTPDOMaxMappedCount, 2, 0x1A02, 0, 1),
        GNM(canopen_getTPDOMapped, 2, 0, 0x1A02, 1, 4),
        SNM(canopen_setTPDOMapped, 2, 0, 0x1A02, 1, 4),
    };
}

// CiA 402 objects of a drive.
std::vector<Row> cia402Rows() {
    // The kind 's' only documents the sign here: sweep() and simGet() branch on 'x' and 'f' alone.
    // What really decides sign extension is the value type deduced from the export's signature, so
    // a getter with an unsigned type would return 65535 where the simulator shows -1, and the
    // comparison would fail.
    return {
        G(canopen_getServoErrorCode, 0x603F, 0, 2),
        G(canopen_getControlword, 0x6040, 0, 2),
        S(canopen_setControlword, 0x6040, 0, 2),
        G(canopen_getStatusWord, 0x6041, 0, 2),
        G(canopen_getQuickStopOption, 0x605A, 0, 2, 's'),
        S(canopen_setQuickStopOption, 0x605A, 0, 2, 's'),
        G(canopen_getShutdownOptionCode, 0x605B, 0, 2, 's'),
        S(canopen_setShutdownOptionCode, 0x605B, 0, 2, 's'),
        G(canopen_getDisableOperationOptionCode, 0x605C, 0, 2, 's'),
        S(canopen_setDisableOperationOptionCode, 0x605C, 0, 2, 's'),
        G(canopen_getHaltOption, 0x605D, 0, 2, 's'),
        S(canopen_setHaltOption, 0x605D, 0, 2, 's'),
        G(canopen_getFaultReactionOption, 0x605E, 0, 2, 's'),
        S(canopen_setFaultReactionOption, 0x605E, 0, 2, 's'),
        G(canopen_getOperateMode, 0x6060, 0, 1, 's'),
        S(canopen_setOperateMode, 0x6060, 0, 1, 's'),
        G(canopen_getDisplayOperateMode, 0x6061, 0, 1, 's'),
        G(canopen_getDemandPos, 0x6062, 0, 4, 's'),
        S(canopen_setDemandPos, 0x6062, 0, 4, 's'),
        G(canopen_getActualPos, 0x6064, 0, 4, 's'),
        G(canopen_getFollowingErrorWindow, 0x6065, 0, 4),
        S(canopen_setFollowingErrorWindow, 0x6065, 0, 4),
        G(canopen_getPositionWindow, 0x6067, 0, 4),
        S(canopen_setPositionWindow, 0x6067, 0, 4),
        G(canopen_getPositionWindowTime, 0x6068, 0, 2),
        S(canopen_setPositionWindowTime, 0x6068, 0, 2),
        G(canopen_getDemandVelocity, 0x606B, 0, 4, 's'),
        S(canopen_setDemandVelocity, 0x606B, 0, 4, 's'),
        G(canopen_getActualVelocity, 0x606C, 0, 4, 's'),
        G(canopen_getVelocityWindow, 0x606D, 0, 2),
        S(canopen_setVelocityWindow, 0x606D, 0, 2),
        G(canopen_getVelocityWindowTime, 0x606E, 0, 2),
        S(canopen_setVelocityWindowTime, 0x606E, 0, 2),
        G(canopen_getVelocityThreshold, 0x606F, 0, 2),
        S(canopen_setVelocityThreshold, 0x606F, 0, 2),
        G(canopen_getVelocityThresholdTime, 0x6070, 0, 2),
        S(canopen_setVelocityThresholdTime, 0x6070, 0, 2),
        G(canopen_getTargetTorque, 0x6071, 0, 2, 's'),
        S(canopen_setTargetTorque, 0x6071, 0, 2, 's'),
        G(canopen_getTorqueLimit, 0x6072, 0, 2, 's'),
        S(canopen_setTorqueLimit, 0x6072, 0, 2, 's'),
        G(canopen_getDemandTorque, 0x6074, 0, 2, 's'),
        S(canopen_setDemandTorque, 0x6074, 0, 2, 's'),
        G(canopen_getRatedCurrent, 0x6075, 0, 4),
        S(canopen_setRatedCurrent, 0x6075, 0, 4),
        G(canopen_getMotorRatedTorque, 0x6076, 0, 4),
        S(canopen_setMotorRatedTorque, 0x6076, 0, 4),
        G(canopen_getActualTorque, 0x6077, 0, 2, 's'),
        G(canopen_getActualCurrent, 0x6078, 0, 2, 's'),
        G(canopen_getDCLinkCircuitVoltage, 0x6079, 0, 4),
        S(canopen_setDCLinkCircuitVoltage, 0x6079, 0, 4),
        G(canopen_getTargetPos, 0x607A, 0, 4, 's'),
        S(canopen_setTargetPos, 0x607A, 0, 4, 's'),
        G(canopen_getHomeOffset, 0x607C, 0, 4, 's'),
        S(canopen_setHomeOffset, 0x607C, 0, 4, 's'),
        G(canopen_getSoftwareMinimumPosition, 0x607D, 1, 4, 's'),
        S(canopen_setSoftwareMinimumPosition, 0x607D, 1, 4, 's'),
        G(canopen_getSoftwareMaxmumPosition, 0x607D, 2, 4, 's'),
        S(canopen_setSoftwareMaxmumPosition, 0x607D, 2, 4, 's'),
        G(canopen_getMaxProfileVelocity, 0x607F, 0, 4),
        S(canopen_setMaxProfileVelocity, 0x607F, 0, 4),
        G(canopen_getProfileVelocity, 0x6081, 0, 4),
        S(canopen_setProfileVelocity, 0x6081, 0, 4),
        G(canopen_getProfileAcceleration, 0x6083, 0, 4),
        S(canopen_setProfileAcceleration, 0x6083, 0, 4),
        G(canopen_getProfileDeceleration, 0x6084, 0, 4),
        S(canopen_setProfileDeceleration, 0x6084, 0, 4),
        G(canopen_getQuickStopDeceleration, 0x6085, 0, 4),
        S(canopen_setQuickStopDeceleration, 0x6085, 0, 4),
        G(canopen_getTorqueSlope, 0x6087, 0, 4),
        S(canopen_setTorqueSlope, 0x6087, 0, 4),
        G(canopen_getGearRatioMotorRevolutions, 0x6091, 1, 4),
        S(canopen_setGearRatioMotorRevolutions, 0x6091, 1, 4),
        G(canopen_getGearRatioShaftRevolutions, 0x6091, 2, 4),
        S(canopen_setGearRatioShaftRevolutions, 0x6091, 2, 4),
        G(canopen_getInterpolationDataRecord, 0x60C1, 1, 4, 's'),
        S(canopen_setInterpolationDataRecord, 0x60C1, 1, 4, 's'),
        G(canopen_getInterpolationTimePeriodValue, 0x60C2, 1, 1),
        S(canopen_setInterpolationTimePeriodValue, 0x60C2, 1, 1),
        G(canopen_getActualFollowingError, 0x60F4, 0, 4, 's'),
        S(canopen_setActualFollowingError, 0x60F4, 0, 4, 's'),
        G(canopen_getTargetVelocity, 0x60FF, 0, 4, 's'),
        S(canopen_setTargetVelocity, 0x60FF, 0, 4, 's'),
        G(canopen_getSupportedDriveModes, 0x6502, 0, 4),
    };
}

// Manufacturer objects of a drive.
std::vector<Row> manufacturerRows() {
    // The rows include settings such as the servo ID at 0x2001 sub 1. Writing them does not change
    // the drive's configuration, because sweep() hands each writer the value the simulator has
    // just shown. REAL32 objects must carry 'f', or their text would be parsed as an integer and
    // the fraction lost.
    return {
        G(canopen_getServoParametersNumber, 0x2001, 0, 1),
        S(canopen_setServoParametersNumber, 0x2001, 0, 1),
        G(canopen_getServoID, 0x2001, 1, 1),
        S(canopen_setServoID, 0x2001, 1, 1),
        G(canopen_getServoCanBaudrate, 0x2001, 2, 2),
        S(canopen_setServoCanBaudrate, 0x2001, 2, 2),
        G(canopen_getServoSoftwareLimitState, 0x2003, 0, 4),
        S(canopen_setServoSoftwareLimitState, 0x2003, 0, 4),
        G(canopen_getServoCommunicationMode, 0x2004, 0, 1),
        S(canopen_setServoCommunicationMode, 0x2004, 0, 1),
        G(canopen_getServoCurrentLoopPINum, 0x2010, 0, 1),
        G(canopen_getDefaultServoCurrentLoopKP, 0x2010, 1, 2),
        S(canopen_setDefaultServoCurrentLoopKP, 0x2010, 1, 2),
        G(canopen_getDefaultServoCurrentLoopKI, 0x2010, 2, 2),
        S(canopen_setDefaultServoCurrentLoopKI, 0x2010, 2, 2),
        G(canopen_getServoCurrentLoopKP, 0x2010, 3, 2),
        S(canopen_setServoCurrentLoopKP, 0x2010, 3, 2),
        G(canopen_getServoCurrentLoopKI, 0x2010, 4, 2),
        S(canopen_setServoCurrentLoopKI, 0x2010, 4, 2),
        G(canopen_getServoVelocityLoopPINum, 0x2012, 0, 1),
        G(canopen_getDefaultServoVelocityLoopKP, 0x2012, 1, 2),
        S(canopen_setDefaultServoVelocityLoopKP, 0x2012, 1, 2),
        G(canopen_getDefaultServoVelocityLoopKI, 0x2012, 2, 2),
        S(canopen_setDefaultServoVelocityLoopKI, 0x2012, 2, 2),
        G(canopen_getServoVelocityLoopKP, 0x2012, 3, 2),
        S(canopen_setServoVelocityLoopKP, 0x2012, 3, 2),
        G(canopen_getServoVelocityLoopKI, 0x2012, 4, 2),
        S(canopen_setServoVelocityLoopKI, 0x2012, 4, 2),
        G(canopen_getServoPositionLoopPINum, 0x2013, 0, 1),
        G(canopen_getDefaultServoPositionLoopKP, 0x2013, 1, 2),
        S(canopen_setDefaultServoPositionLoopKP, 0x2013, 1, 2),
        G(canopen_getDefaultServoPositionLoopKI, 0x2013, 2, 2),
        S(canopen_setDefaultServoPositionLoopKI, 0x2013, 2, 2),
        G(canopen_getServoPositionLoopKP, 0x2013, 3, 2),
        S(canopen_setServoPositionLoopKP, 0x2013, 3, 2),
        G(canopen_getServoPositionLoopKI, 0x2013, 4, 2),
        S(canopen_setServoPositionLoopKI, 0x2013, 4, 2),
        G(canopen_getServoBrakeParaNum, 0x2014, 0, 1),
        G(canopen_getServoBrakeControl, 0x2014, 1, 1),
        S(canopen_setServoBrakeControl, 0x2014, 1, 1),
        G(canopen_getBrakeState, 0x2014, 2, 1),
        S(canopen_setBrakeState, 0x2014, 2, 1),
        G(canopen_getServoBrakeDelayTime, 0x2026, 0, 1),
        S(canopen_setServoBrakeDelayTime, 0x2026, 0, 1),
        G(canopen_getServoTemperatureParasNum, 0x2016, 0, 1),
        G(canopen_getServoTemperature, 0x2016, 1, 1, 's'),
        G(canopen_getServoTemperatureLimit, 0x2016, 2, 1, 's'),
        S(canopen_setServoTemperatureLimit, 0x2016, 2, 1),
        G(canopen_getServoTemperatureLimitTime, 0x2016, 3, 2),
        S(canopen_setServoTemperatureLimitTime, 0x2016, 3, 2),
        G(canopen_getServoVelocityIntLimit, 0x2017, 0, 2),
        S(canopen_setServoVelocityIntLimit, 0x2017, 0, 2),
        G(canopen_getServoBlockParasNum, 0x2020, 0, 1),
        G(canopen_getServoBlockTorque, 0x2020, 1, 2),
        S(canopen_setServoBlockTorque, 0x2020, 1, 2),
        G(canopen_getServoBlockTime, 0x2020, 2, 2),
        S(canopen_setServoBlockTime, 0x2020, 2, 2),
        G(canopen_getServoBlockVelocity, 0x2020, 3, 4),
        S(canopen_setServoBlockVelocity, 0x2020, 3, 4),
        G(canopen_getServoVelocityFlowingErrorParasNum, 0x2021, 0, 1),
        G(canopen_getServoVelocityFlowingErrorWindows, 0x2021, 1, 4),
        S(canopen_setServoVelocityFlowingErrorWindows, 0x2021, 1, 4),
        G(canopen_getServoVelocityFlowingErrorTime, 0x2021, 2, 2),
        S(canopen_setServoVelocityFlowingErrorTime, 0x2021, 2, 2),
        G(canopen_getServoTorqueWindow, 0x2022, 0, 2),
        S(canopen_setServoTorqueWindow, 0x2022, 0, 2),
        G(canopen_getServoTorqueWindowTime, 0x2023, 0, 2),
        S(canopen_setServoTorqueWindowTime, 0x2023, 0, 2),
        G(canopen_getServoOverSpeedThreshold, 0x2024, 0, 4),
        S(canopen_setServoOverSpeedThreshold, 0x2024, 0, 4),
        G(canopen_getServoOverSpeedTime, 0x2025, 0, 2),
        S(canopen_setServoOverSpeedTime, 0x2025, 0, 2),
        G(canopen_getI2tOverLoadLimit, 0x2028, 0, 2),
        S(canopen_setI2tOverLoadLimit, 0x2028, 0, 2),
        G(canopen_getI2tOverLoadValue, 0x2029, 0, 2),
        G(canopen_getDCVolageProtectionParasNumber, 0x202D, 0, 1),
        G(canopen_getDCUnderVoltageThreshold, 0x202D, 1, 4),
        S(canopen_setDCUnderVoltageThreshold, 0x202D, 1, 4),
        G(canopen_getDCUnderVoltageTime, 0x202D, 2, 4),
        S(canopen_setDCUnderVoltageTime, 0x202D, 2, 4),
        G(canopen_getDCOverVoltageThreshold, 0x202D, 3, 4),
        S(canopen_setDCOverVoltageThreshold, 0x202D, 3, 4),
        G(canopen_getDCOverVoltageTime, 0x202D, 4, 4),
        S(canopen_setDCOverVoltageTime, 0x202D, 4, 4),
        G(canopen_getServoFirstEncoderValue, 0x202A, 0, 4, 's'),
        G(canopen_getServoSecondEncoderValue, 0x202B, 0, 4, 's'),
        G(canopen_getServoThetaBiasValue, 0x202C, 0, 4, 's'),
        G(canopen_getTorqueSensorValue, 0x2030, 0, 4, 'f'),
        G(canopen_getFindPointDoneFlag, 0x2101, 0, 4),
        S(canopen_setFindPointDoneFlag, 0x2101, 0, 4),
        G(canopen_getFindPointStart, 0x2102, 0, 4),
        S(canopen_setFindPointStart, 0x2102, 0, 4),
        G(canopen_getFindPointMoveMax, 0x2105, 0, 4),
        S(canopen_setFindPointMoveMax, 0x2105, 0, 4),
        G(canopen_getFindPointMoveAcc, 0x2106, 0, 4),
        S(canopen_setFindPointMoveAcc, 0x2106, 0, 4),
        G(canopen_getFindPointMoveDec, 0x2107, 0, 4),
        S(canopen_setFindPointMoveDec, 0x2107, 0, 4),
        G(canopen_getFindPointMoveVelocity, 0x2108, 0, 4),
        S(canopen_setFindPointMoveVelocity, 0x2108, 0, 4),
        G(canopen_getTorqueFactor, 0x2110, 0, 2),
        S(canopen_setTorqueFactor, 0x2110, 0, 2),
        G(canopen_getMitCtrlCobcmd1, 0x2130, 0, 4),
        S(canopen_setMitCtrlCobcmd1, 0x2130, 0, 4),
        G(canopen_getMitCtrlCobcmd2, 0x2131, 0, 4),
        S(canopen_setMitCtrlCobcmd2, 0x2131, 0, 4),
        G(canopen_getMitReplyCobdat1, 0x2132, 0, 4),
        S(canopen_setMitReplyCobdat1, 0x2132, 0, 4),
        G(canopen_getMitReplyCobdat2, 0x2133, 0, 4),
        S(canopen_setMitReplyCobdat2, 0x2133, 0, 4),
        G(canopen_getMitPMin, 0x2140, 0, 4, 'f'),
        S(canopen_setMitPMin, 0x2140, 0, 4, 'f'),
        G(canopen_getMitPMax, 0x2141, 0, 4, 'f'),
        S(canopen_setMitPMax, 0x2141, 0, 4, 'f'),
        G(canopen_getMitVMin, 0x2142, 0, 4, 'f'),
        S(canopen_setMitVMin, 0x2142, 0, 4, 'f'),
        G(canopen_getMitVMax, 0x2143, 0, 4, 'f'),
        S(canopen_setMitVMax, 0x2143, 0, 4, 'f'),
        G(canopen_getMitKPMin, 0x2144, 0, 4, 'f'),
        S(canopen_setMitKPMin, 0x2144, 0, 4, 'f'),
        G(canopen_getMitKPMax, 0x2145, 0, 4, 'f'),
        S(canopen_setMitKPMax, 0x2145, 0, 4, 'f'),
        G(canopen_getMitKDMin, 0x2146, 0, 4, 'f'),
        S(canopen_setMitKDMin, 0x2146, 0, 4, 'f'),
        G(canopen_getMitKDMax, 0x2147, 0, 4, 'f'),
        S(canopen_setMitKDMax, 0x2147, 0, 4, 'f'),
        G(canopen_getMitTMin, 0x2148, 0, 4, 'f'),
        S(canopen_setMitTMin, 0x2148, 0, 4, 'f'),
        G(canopen_getMitTMax, 0x2149, 0, 4, 'f'),
        S(canopen_setMitTMax, 0x2149, 0, 4, 'f'),
    };
}

// Objects the simulated drive refuses (read-only in CiA 301 and CiA 402, PDO
// counts and mappings while the PDO is valid, a restore of default parameters
// without its signature) or does not have: the library
// reports the drive's abort as a time-out, after the request went out.
const std::map<std::string, int> &refusedOnTheDrive() {
    // Maps an export's name to the return code its call must give: 7 for the readers, 8 for the
    // writers. A name not listed here must return 0. Getter and setter are listed separately,
    // since an object can be readable and still refuse writes, as with canopen_setDemandPos.
    static const std::map<std::string, int> m = {
        {"canopen_setServerSDONumberOfEntries", 8},
        {"canopen_setServerSDOCobIdClientToServer", 8},
        {"canopen_setServerSDOCobIdServerToClient", 8},
        {"canopen_getServerSDONodeIdOfClient", 7},
        {"canopen_setServerSDONodeIdOfClient", 8},
        {"canopen_setClientSDONumberOfEntries", 8},
        {"canopen_setRPDOMaxParasCount", 8},
        {"canopen_getRPDOSYNCStartValue", 7},
        {"canopen_setRPDOSYNCStartValue", 8},
        {"canopen_setRPDOMaxMappedCount", 8},
        {"canopen_setRPDOMapped", 8},
        {"canopen_setTPDOMaxParasCount", 8},
        {"canopen_setDemandPos", 8},
        {"canopen_setDemandVelocity", 8},
        {"canopen_setDemandTorque", 8},
        {"canopen_getRatedCurrent", 7},
        {"canopen_setRatedCurrent", 8},
        {"canopen_getMotorRatedTorque", 7},
        {"canopen_setMotorRatedTorque", 8},
        {"canopen_getActualCurrent", 7},
        {"canopen_setDCLinkCircuitVoltage", 8},
        {"canopen_setGearRatioMotorRevolutions", 8},
        {"canopen_setActualFollowingError", 8},
        {"canopen_setRestoreDefaultParameters", 8},  // a value other than the signature "load"
    };
    // Returns a reference to one static map, which sweep() depends on: it compares an iterator
    // from one call with end() from another, and that is valid only within the same container.
    return m;
}

// Objects the drive's EDS does not describe (the simulated drive adds the PDO
// sub-entries CiA 301 defines).
const std::set<std::string> &notInTheEds() {
    // For these names edsWidth() must return 0 instead of the row's size. The set is independent
    // of the refusals above: canopen_getTPDOSYNCStartValue is absent from the EDS but must still
    // succeed, while canopen_setDemandPos is described there and refused.
    static const std::set<std::string> s = {
        "canopen_getServerSDONodeIdOfClient",
        "canopen_setServerSDONodeIdOfClient",
        "canopen_getRPDOInhibitTime",
        "canopen_setRPDOInhibitTime",
        "canopen_getRPDOEventTimer",
        "canopen_setRPDOEventTimer",
        "canopen_getRPDOSYNCStartValue",
        "canopen_setRPDOSYNCStartValue",
        "canopen_getTPDOSYNCStartValue",
        "canopen_setTPDOSYNCStartValue",
        "canopen_getRatedCurrent",
        "canopen_setRatedCurrent",
        "canopen_getMotorRatedTorque",
        "canopen_setMotorRatedTorque",
        "canopen_getActualCurrent",
    };
    return s;
}

// Fixture for the drive accessors, with the simulated drive as node 1 on port 0. It holds two
// independent references for the expectations: the simulator's control channel for values and the
// EDS files for widths. Neither goes through the accessor under test.
class DriveAccessors : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no sweep runs against a
        // port that did not open.
        ASSERT_EQ(open(0), 0);
        uint16_t sw = 0;
        // Opening the port does not show that the drive is ready. The statusword is read with 100
        // ms per try for up to 3 s until one read succeeds; otherwise the first rows of a sweep
        // could fail merely because the drive was still starting.
        ASSERT_TRUE(kdtest::waitUntil(
            [&] { return canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0; }, 3000));
        // The drive's description: its EDS, with the manufacturer objects
        // as the overlay the simulator loads over it.
        overlay = std::make_unique<QSettings>(kdtest::toolPath("drive-sim-can-mfr-accessors.eds"),
                                              QSettings::IniFormat);
        base = std::make_unique<QSettings>(kdtest::toolPath("drive-sim-can.eds"), QSettings::IniFormat);
        // QSettings does not fail on a missing file, it just has no groups. Without this check a
        // wrong path would surface later as a width of 0 for row after row. Only the base file is
        // checked this way.
        ASSERT_TRUE(base->childGroups().contains("1018sub1"));
    }

    // The drive's value of an object, as the simulator shows it.
    Value simGet(const Row &row) {
        // Asks the simulator over its control channel, so the value does not depend on the SDO
        // path being tested. The result is stored in the field of Value that matches the row's
        // kind, and the other fields stay at zero or empty.
        char cmd[48];
        // The index goes out as four hex digits and the sub-index in decimal: the statusword
        // becomes "get 1 0x6041 0".
        std::snprintf(cmd, sizeof cmd, "get 1 0x%04X %d", row.index, row.sub);
        const std::string a = control(cmd);
        Value v;
        // The value starts after a prefix of seven characters. A reply no longer than that has no
        // value and gives an empty text, which the number conversions below turn into 0.
        const std::string text = a.size() > 7 ? a.substr(7) : "";
        // A string value arrives between delimiters, so its first and last characters are cut off.
        // Integers are parsed with base 0, which accepts both decimal and 0x notation as well as a
        // minus sign.
        if (row.kind == 'x')
            v.s = text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
        else if (row.kind == 'f')
            v.f = std::strtod(text.c_str(), nullptr);
        else
            v.i = std::strtoll(text.c_str(), nullptr, 0);
        return v;
    }

    // The width the EDS gives the object (a visible string counts 64); 0
    // when it does not describe it.
    int edsWidth(const Row &row) const {
        // EDS section names are built in upper case hex, the index padded to four digits and the
        // sub-index unpadded: 0x1018 with sub 1 gives "1018sub1", the same form SetUp looks for.
        const QString var = QString::number(row.index, 16).toUpper().rightJustified(4, '0');
        const QString sub = var + "sub" + QString::number(row.sub, 16).toUpper();
        // The overlay is searched first, so an object described in both files takes its width from
        // the overlay.
        for (QSettings *eds : {overlay.get(), base.get()}) {
            const QStringList groups = eds->childGroups();
            QString group;
            // A sub section wins. The plain index section is used only for sub-index 0 and only if
            // it has a DataType: a simple variable such as 0x6041 has one, while the head section
            // of a record or array may lack it and then says nothing about the width.
            if (groups.contains(sub))
                group = sub;
            else if (row.sub == 0 && groups.contains(var) &&
                     !eds->value(var + "/DataType").toString().isEmpty())
                group = var;
            if (group.isEmpty())
                continue;
            // Base 16 also accepts a 0x prefix, so "0x0007" is read as 7. Text that is not a
            // number gives 0 and therefore width 0.
            const int type = eds->value(group + "/DataType").toString().toInt(nullptr, 16);
            // Indexed by the CiA 301 data type code: 2 to 4 are the signed integers, 5 to 7 the
            // unsigned ones, 8 is REAL32 and 9 a visible string. Code 6, UNSIGNED16, gives 2
            // bytes.
            const int widths[10] = {0, 0, 1, 2, 4, 1, 2, 4, 4, 64};
            // A type outside the table gives -1, which equals no row's size. It thus shows up as a
            // mismatch and cannot pass for an object missing from the EDS, which is 0.
            return type >= 0 && type < 10 ? widths[type] : -1;
        }
        return 0;
    }

    // Checks every row in order against the live drive. EXPECT failures let the loop go on to the
    // next row, but an ASSERT failure returns from this function and leaves the remaining rows of
    // the table unchecked. The ASSERT macros also require the return type to stay void.
    void sweep(const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            // Adds the export's name to each failure message of this pass; the checks below are
            // shared by all rows and would not tell which one failed.
            SCOPED_TRACE(row.name);
            // The drive's description agrees on the object's width.
            EXPECT_EQ(edsWidth(row), notInTheEds().count(row.name) ? 0 : row.size)
                << "width in the drive's EDS";

            const auto refused = refusedOnTheDrive().find(row.name);
            const int expected = refused == refusedOnTheDrive().end() ? 0 : refused->second;
            // Serves two purposes: a writer sends this value, and a reader must return it. It has
            // to be taken before the call, and it means a successful write leaves the object as it
            // was.
            const Value before = simGet(row);
            // Frames of earlier rows must go, or requests.front() below would be the request of a
            // previous accessor.
            Recorder::get().clear();
            Value got;
            // Rows expected to fail get 50 ms instead of 500, since their code stands for a
            // time-out and a long wait would only slow the sweep. Writers leave got untouched.
            const int r = row.call(1, before, got, expected ? 50 : 500);
            EXPECT_EQ(r, expected);

            // The request on the bus names the object and, for a write, carries
            // the value in the object's width.
            std::vector<Frame> requests = Recorder::get().frames('t', 0x601);
            // Requests to node 1 carry the identifier 0x600 + 1. This is checked for refused rows
            // too: the call must fail because of the drive, not because the library never sent
            // anything. It also guards front() on the next line.
            ASSERT_FALSE(requests.empty());
            // Only the first frame is examined. A string longer than four bytes is fetched in
            // segments, and those follow-up requests do not carry the index.
            const std::vector<uint8_t> b = requests.front().bytes();
            // The length must be certain before the bytes are indexed, the last one used being
            // b[7].
            ASSERT_EQ(b.size(), 8u);
            // The index is sent low byte first: 0x6040 travels as 0x40, 0x60 and is put together
            // again here.
            EXPECT_EQ(b[1] | b[2] << 8, row.index);
            EXPECT_EQ(b[3], row.sub);
            if (row.dir == 'r') {
                EXPECT_EQ(b[0], 0x40);
                // A refused read has no value to compare; its return code was already checked
                // against the table.
                if (r == 0) {
                    if (row.kind == 'x')
                        EXPECT_EQ(got.s, before.s);
                    else if (row.kind == 'f')
                        EXPECT_FLOAT_EQ(float(got.f), float(before.f));
                    else
                        EXPECT_EQ(got.i, before.i);
                }
            } else {
                // SDO download command bytes, indexed by the number of data bytes: 0x2F for one,
                // 0x2B for two, 0x23 for four. The zeros mark widths no row uses.
                const uint8_t cmd[5] = {0, 0x2F, 0x2B, 0, 0x23};
                // Keeps the lookup in the five-entry table in range, and a writer with a wider
                // size could not fit into the four data bytes of this frame either.
                ASSERT_LE(row.size, 4);
                EXPECT_EQ(b[0], cmd[row.size]);
                uint32_t bits = 0;
                if (row.kind == 'f') {
                    const float f = float(before.f);
                    // Copies the bit pattern instead of converting the number: 1.5 must become
                    // 0x3FC00000, not 1.
                    std::memcpy(&bits, &f, 4);
                } else {
                    // A negative value wraps to its two's complement, and the loop below looks at
                    // the low bytes only. With -56 the pattern is 0xFFFFFFC8, so a one-byte object
                    // must send 0xC8. This is why the unsigned temperature limit writer works with
                    // a value the simulator shows as negative.
                    bits = uint32_t(before.i);
                }
                // Data is little-endian from byte 4 on. For the two-byte value 0x000F, i = 0
                // expects 0x0F in b[4] and i = 1 expects 0x00 in b[5]; bytes beyond the width are
                // not checked here.
                for (int i = 0; i < row.size; ++i)
                    EXPECT_EQ(b[4 + i], uint8_t(bits >> (8 * i))) << "byte " << i;
            }
        }
    }

    // Owned by the fixture and filled in SetUp; edsWidth() dereferences both without a null check,
    // so it must not be called earlier.
    std::unique_ptr<QSettings> overlay, base;
};

// The tables run as separate tests, so a fatal failure in one sweep does not keep the others from
// running.
TEST_F(DriveAccessors, Cia301) { sweep(cia301Rows()); }
TEST_F(DriveAccessors, Cia402) { sweep(cia402Rows()); }
TEST_F(DriveAccessors, Manufacturer) { sweep(manufacturerRows()); }

// Covers what the sweeps cannot: they only move values the drive already holds, whereas the values
// here are chosen so that a wrong sign, width or byte order changes the result.
TEST_F(DriveAccessors, EnumerationsAndOddTypes) {
    // Option codes are sign-extended, modes read as signed bytes.
    ASSERT_EQ(control("set 1 0x605A 0 -1"), "OK set");
    canopen_QuickStopOption q = canopen_QuickStopDisable;
    EXPECT_EQ(canopen_getQuickStopOption(0, 1, &q, kAnswerMs), 0);
    // The drive sends 0xFFFF for -1. Widening it without the sign would give 65535.
    EXPECT_EQ(int(q), -1);
    Recorder::get().clear();
    EXPECT_EQ(canopen_setOperateMode(0, 1, canopen_ModeAutoTuning, kAnswerMs), 0);
    // The mode fills one byte, hence command 0x2F, and 0xFC is -4 as a signed byte. The read below
    // must return the same enumerator, which it would not if the byte were widened to 252.
    EXPECT_EQ(Recorder::get().frames('t', 0x601).front().bytes(),
              (std::vector<uint8_t>{0x2F, 0x60, 0x60, 0x00, 0xFC, 0, 0, 0}));
    canopen_OperateMode mode = canopen_ModeNone;
    EXPECT_EQ(canopen_getOperateMode(0, 1, &mode, kAnswerMs), 0);
    EXPECT_EQ(mode, canopen_ModeAutoTuning);
    // A failed read leaves the caller's enumeration alone.
    mode = canopen_ModeHoming;
    // Node 9 is not the simulated drive, so the read ends with 7, the code the refused reads give
    // as well. The variable was set to a mode other than the one just read, which makes an
    // unwanted write visible.
    EXPECT_EQ(canopen_getOperateMode(0, 9, &mode, 50), 7);
    EXPECT_EQ(mode, canopen_ModeHoming);

    // The temperature limit is written from an unsigned byte and read signed.
    EXPECT_EQ(canopen_setServoTemperatureLimit(0, 1, 200, kAnswerMs), 0);
    int8_t limit = 0;
    EXPECT_EQ(canopen_getServoTemperatureLimit(0, 1, &limit, kAnswerMs), 0);
    // 200 is 0xC8 on the bus, and read as a signed byte that is 200 - 256 = -56.
    EXPECT_EQ(limit, -56);

    Recorder::get().clear();
    EXPECT_EQ(canopen_setMitKDMax(0, 1, 1.5f, kAnswerMs), 0);
    // 1.5f has the bit pattern 0x3FC00000, sent low byte first as 00 00 C0 3F. Index 0x2147
    // likewise appears as 47 21.
    EXPECT_EQ(Recorder::get().frames('t', 0x601).front().bytes(),
              (std::vector<uint8_t>{0x23, 0x47, 0x21, 0x00, 0x00, 0x00, 0xC0, 0x3F}));
    Recorder::get().clear();
    EXPECT_EQ(canopen_setControlword(0, 1, 0x000F, kAnswerMs), 0);
    // Two data bytes need command 0x2B. The whole frame is compared, so the two unused bytes at
    // the end must be zero, which the sweep leaves unchecked.
    EXPECT_EQ(Recorder::get().frames('t', 0x601).front().bytes(),
              (std::vector<uint8_t>{0x2B, 0x40, 0x60, 0x00, 0x0F, 0x00, 0, 0}));
    Recorder::get().clear();
    // Record 1 and entry 0 must address 0x1601 sub 1. The value maps object 0x6040, sub 0, with
    // 0x10 = 16 bits. The return code is ignored because only the request frame matters here.
    canopen_setRPDOMapped(0, 1, 1, 0, 0x60400010, 50);  // refused while the PDO is valid
    // The mapping value 0x60400010 goes out low byte first as 10 00 40 60, four bytes under
    // command 0x23.
    EXPECT_EQ(Recorder::get().frames('t', 0x601).front().bytes(),
              (std::vector<uint8_t>{0x23, 0x01, 0x16, 0x01, 0x10, 0x00, 0x40, 0x60}));
}

}  // namespace
