// The export surface of the built kd_canopen: exactly the listed names, the C
// ones plain, the others with C++ linkage (their names carry their argument
// types). The list is written from the library's documentation.
#include <cxxabi.h>

#include <QProcess>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Builds the set of names that ExportSurface compares with the unmangled symbols. One part is
// written out, the other is composed from the record tables further down. Only the name is checked
// for these functions: a symbol with C linkage carries no argument types, so a changed parameter
// list passes this test. A function that loses its C linkage does fail it, as its mangled name
// lands in the other set and the plain one goes missing.
std::set<std::string> expectedCNames() {
    // Names are matched letter by letter, so each spelling must be the one the library exports,
    // odd or not: the drive's object is SyncCobid, the master's is SyncCOBID. This literal holds
    // 182 names: 14 general ones, 40 of CiA 301, 84 of CiA 402 and 44 of the master. A new entry
    // also changes the total that the test asserts.
    std::set<std::string> n = {
        // channels, callbacks, raw frames, remote access, node states
        "canopen_initDLL",
        "canopen_freeDLL",
        "canopen_setSendDataCallBack",
        "canopen_setReceiveDataCallBack",
        "canopen_writeCanData",
        "canopen_writeCanMsg",
        "canopen_configureCanNameMapping",
        "canopen_readDirectory",
        "canopen_writeDirectory",
        "canopen_getNodeState",
        "canopen_setNodeState",
        "canopen_setLocalNodeState",
        "canopen_readLocalDirectory",
        "canopen_writeLocalDirectory",
        // CiA 301 objects
        "canopen_getDeviceType",
        "canopen_getErrorRegister",
        "canopen_getErrorFieldNumber",
        "canopen_setErrorFieldNumber",
        "canopen_getErrorField",
        "canopen_getSyncCobid",
        "canopen_setSyncCobid",
        "canopen_getSyncCycle",
        "canopen_setSyncCycle",
        "canopen_getSyncWindow",
        "canopen_setSyncWindow",
        "canopen_getDeviceName",
        "canopen_getHardwareVersion",
        "canopen_getSoftwareVersion",
        "canopen_getGuardTime",
        "canopen_setGuardTime",
        "canopen_getLifeTimeFactor",
        "canopen_setLifeTimeFactor",
        "canopen_getStoreParametersNumber",
        "canopen_getStoreParameters",
        "canopen_setStoreParameters",
        "canopen_getRestoreDefaultParametersNumber",
        "canopen_getRestoreDefaultParameters",
        "canopen_setRestoreDefaultParameters",
        "canopen_getEmergencyCobid",
        "canopen_setEmergencyCobid",
        "canopen_getEmergencyInhibitTime",
        "canopen_setEmergencyInhibitTime",
        "canopen_getHearbeatConsumerTimeParasNum",
        "canopen_getHearbeatConsumerTime",
        "canopen_setHearbeatConsumerTime",
        "canopen_getProducerHeartbeatTime",
        "canopen_setProducerHeartbeatTime",
        "canopen_getIdentityObjectNumber",
        "canopen_getVendorID",
        "canopen_getProductCode",
        "canopen_getIdentityObjectRevisionNumber",
        "canopen_getSerialNumber",
        "canopen_getSyncCounter",
        "canopen_setSyncCounter",
        // CiA 402 objects
        "canopen_getServoErrorCode",
        "canopen_getControlword",
        "canopen_setControlword",
        "canopen_getStatusWord",
        "canopen_getQuickStopOption",
        "canopen_setQuickStopOption",
        "canopen_getShutdownOptionCode",
        "canopen_setShutdownOptionCode",
        "canopen_getDisableOperationOptionCode",
        "canopen_setDisableOperationOptionCode",
        "canopen_getHaltOption",
        "canopen_setHaltOption",
        "canopen_getFaultReactionOption",
        "canopen_setFaultReactionOption",
        "canopen_getOperateMode",
        "canopen_setOperateMode",
        "canopen_getDisplayOperateMode",
        "canopen_getDemandPos",
        "canopen_setDemandPos",
        "canopen_getActualPos",
        "canopen_getFollowingErrorWindow",
        "canopen_setFollowingErrorWindow",
        "canopen_getPositionWindow",
        "canopen_setPositionWindow",
        "canopen_getPositionWindowTime",
        "canopen_setPositionWindowTime",
        "canopen_getDemandVelocity",
        "canopen_setDemandVelocity",
        "canopen_getActualVelocity",
        "canopen_getVelocityWindow",
        "canopen_setVelocityWindow",
        "canopen_getVelocityWindowTime",
        "canopen_setVelocityWindowTime",
        "canopen_getVelocityThreshold",
        "canopen_setVelocityThreshold",
        "canopen_getVelocityThresholdTime",
        "canopen_setVelocityThresholdTime",
        "canopen_getTargetTorque",
        "canopen_setTargetTorque",
        "canopen_getTorqueLimit",
        "canopen_setTorqueLimit",
        "canopen_getDemandTorque",
        "canopen_setDemandTorque",
        "canopen_getRatedCurrent",
        "canopen_setRatedCurrent",
        "canopen_getMotorRatedTorque",
        "canopen_setMotorRatedTorque",
        "canopen_getActualTorque",
        "canopen_getActualCurrent",
        "canopen_getDCLinkCircuitVoltage",
        "canopen_setDCLinkCircuitVoltage",
        "canopen_getTargetPos",
        "canopen_setTargetPos",
        "canopen_getHomeOffset",
        "canopen_setHomeOffset",
        "canopen_getSoftwareMinimumPosition",
        "canopen_setSoftwareMinimumPosition",
        "canopen_getSoftwareMaxmumPosition",
        "canopen_setSoftwareMaxmumPosition",
        "canopen_getMaxProfileVelocity",
        "canopen_setMaxProfileVelocity",
        "canopen_getProfileVelocity",
        "canopen_setProfileVelocity",
        "canopen_getProfileAcceleration",
        "canopen_setProfileAcceleration",
        "canopen_getProfileDeceleration",
        "canopen_setProfileDeceleration",
        "canopen_getQuickStopDeceleration",
        "canopen_setQuickStopDeceleration",
        "canopen_getTorqueSlope",
        "canopen_setTorqueSlope",
        "canopen_getGearRatioMotorRevolutions",
        "canopen_setGearRatioMotorRevolutions",
        "canopen_getGearRatioShaftRevolutions",
        "canopen_setGearRatioShaftRevolutions",
        "canopen_getInterpolationDataRecord",
        "canopen_setInterpolationDataRecord",
        "canopen_getInterpolationTimePeriodValue",
        "canopen_setInterpolationTimePeriodValue",
        "canopen_getActualFollowingError",
        "canopen_setActualFollowingError",
        "canopen_getTargetVelocity",
        "canopen_setTargetVelocity",
        "canopen_getSupportedDriveModes",
        // the master's own objects
        "canopen_getLocalSyncCOBID",
        "canopen_setLocalSyncCOBID",
        "canopen_getLocalSyncCycle",
        "canopen_setLocalSyncCycle",
        "canopen_getLocalSyncWindow",
        "canopen_setLocalSyncWindow",
        "canopen_getLocalServoErrorCode",
        "canopen_getLocalControlword",
        "canopen_setLocalControlword",
        "canopen_getLocalStatusWord",
        "canopen_getLocalActualPos",
        "canopen_getLocalActualVelocity",
        "canopen_getLocalTargetTorque",
        "canopen_setLocalTargetTorque",
        "canopen_getLocalActualTorque",
        "canopen_getLocalDCLinkCircuitVoltage",
        "canopen_getLocalTargetPos",
        "canopen_setLocalTargetPos",
        "canopen_getLocalInterpolationDataRecord",
        "canopen_setLocalInterpolationDataRecord",
        "canopen_getLocalInterpolationTimePeriodValue",
        "canopen_setLocalInterpolationTimePeriodValue",
        "canopen_getLocalTargetVelocity",
        "canopen_setLocalTargetVelocity",
        "canopen_getLocalMutiMotorPos",
        "canopen_getLocalMutiMotorVel",
        "canopen_getLocalMutiMotorTorque",
        "canopen_setLocalMutiMotorSetPos",
        "canopen_setLocalMutiMotorSetVel",
        "canopen_setLocalMutiMotorSetTorque",
        "canopen_getLocalMutiMotorStatusWord",
        "canopen_getLocalMutiMotorErrorCode",
        "canopen_getLocalMitMutiMotorGetPos",
        "canopen_setLocalMitMutiMotorGetPos",
        "canopen_getLocalMitMutiMotorGetVel",
        "canopen_setLocalMitMutiMotorGetVel",
        "canopen_getLocalMitMutiMotorGetTor",
        "canopen_setLocalMitMutiMotorGetTor",
        "canopen_getLocalMitMutiMotorSetPos",
        "canopen_setLocalMitMutiMotorSetPos",
        "canopen_getLocalMitMutiMotorSetVel",
        "canopen_setLocalMitMutiMotorSetVel",
        "canopen_getLocalMitMutiMotorSetTor",
        "canopen_setLocalMitMutiMotorSetTor",
    };
    // The SDO and PDO records: prefix, record and field, for the drive's and
    // the master's own objects; every field read and written.
    const std::vector<std::pair<std::string, std::vector<std::string>>> records = {
        {"ServerSDO", {"NumberOfEntries", "CobIdClientToServer", "CobIdServerToClient", "NodeIdOfClient"}},
        {"ClientSDO", {"NumberOfEntries", "CobIdClientToServer", "CobIdServerToClient", "NodeIdOfSDOServer"}},
        {"RPDO",
         {"MaxParasCount", "CobId", "TransmitType", "InhibitTime", "EventTimer", "SYNCStartValue",
          "MaxMappedCount", "Mapped"}},
        {"TPDO",
         {"MaxParasCount", "CobId", "TransmitType", "InhibitTime", "EventTimer", "SYNCStartValue",
          "MaxMappedCount", "Mapped"}},
    };
    // The four prefixes are combined with 4 + 4 + 8 + 8 = 24 record fields, which adds 96 names,
    // from canopen_getServerSDONumberOfEntries to canopen_setLocalTPDOMapped. One field more in a
    // record therefore demands four more exports. A field that can only be read does not fit in
    // this table, because the loop would also demand its setters.
    for (const char *prefix : {"canopen_get", "canopen_set", "canopen_getLocal", "canopen_setLocal"})
        for (const auto &r : records)
            for (const auto &field : r.second)
                n.insert(prefix + r.first + field);
    // 182 written names and 96 composed ones give 278, provided that no composed name repeats a
    // written one, since the set would merge the two without notice.
    return n;
}

// Manufacturer accessors: name and value type; readers take a pointer to it.
std::set<std::string> expectedCppNames() {
    // Each row yields two signatures, a getter and a setter for the same value type, so the 57
    // rows stand for 114 names. The types are spelled the way the demangler prints them, not as
    // typedefs: unsigned char for uint8_t, unsigned short for uint16_t, unsigned int for uint32_t.
    // Writing uint8_t here would match no symbol.
    const std::vector<std::pair<const char *, const char *>> rows = {
        {"ServoParametersNumber", "unsigned char"},
        {"ServoID", "unsigned char"},
        {"ServoCanBaudrate", "unsigned short"},
        {"ServoSoftwareLimitState", "unsigned int"},
        {"ServoCommunicationMode", "unsigned char"},
        {"DefaultServoCurrentLoopKP", "unsigned short"},
        {"DefaultServoCurrentLoopKI", "unsigned short"},
        {"ServoCurrentLoopKP", "unsigned short"},
        {"ServoCurrentLoopKI", "unsigned short"},
        {"DefaultServoVelocityLoopKP", "unsigned short"},
        {"DefaultServoVelocityLoopKI", "unsigned short"},
        {"ServoVelocityLoopKP", "unsigned short"},
        {"ServoVelocityLoopKI", "unsigned short"},
        {"DefaultServoPositionLoopKP", "unsigned short"},
        {"DefaultServoPositionLoopKI", "unsigned short"},
        {"ServoPositionLoopKP", "unsigned short"},
        {"ServoPositionLoopKI", "unsigned short"},
        {"ServoBrakeControl", "unsigned char"},
        {"BrakeState", "unsigned char"},
        {"ServoBrakeDelayTime", "unsigned char"},
        {"ServoTemperatureLimitTime", "unsigned short"},
        {"ServoVelocityIntLimit", "unsigned short"},
        {"ServoBlockTorque", "unsigned short"},
        {"ServoBlockTime", "unsigned short"},
        {"ServoBlockVelocity", "unsigned int"},
        {"ServoVelocityFlowingErrorWindows", "unsigned int"},
        {"ServoVelocityFlowingErrorTime", "unsigned short"},
        {"ServoTorqueWindow", "unsigned short"},
        {"ServoTorqueWindowTime", "unsigned short"},
        {"ServoOverSpeedThreshold", "unsigned int"},
        {"ServoOverSpeedTime", "unsigned short"},
        {"I2tOverLoadLimit", "unsigned short"},
        {"DCUnderVoltageThreshold", "unsigned int"},
        {"DCUnderVoltageTime", "unsigned int"},
        {"DCOverVoltageThreshold", "unsigned int"},
        {"DCOverVoltageTime", "unsigned int"},
        {"FindPointDoneFlag", "unsigned int"},
        {"FindPointStart", "unsigned int"},
        {"FindPointMoveMax", "unsigned int"},
        {"FindPointMoveAcc", "unsigned int"},
        {"FindPointMoveDec", "unsigned int"},
        {"FindPointMoveVelocity", "unsigned int"},
        {"TorqueFactor", "unsigned short"},
        {"MitCtrlCobcmd1", "unsigned int"},
        {"MitCtrlCobcmd2", "unsigned int"},
        {"MitReplyCobdat1", "unsigned int"},
        {"MitReplyCobdat2", "unsigned int"},
        {"MitPMin", "float"},
        {"MitPMax", "float"},
        {"MitVMin", "float"},
        {"MitVMax", "float"},
        {"MitKPMin", "float"},
        {"MitKPMax", "float"},
        {"MitKDMin", "float"},
        {"MitKDMax", "float"},
        {"MitTMin", "float"},
        {"MitTMax", "float"},
    };
    // These 14 rows get a getter only. Should the library export a setter for one of them, the
    // test reports it as not listed, so an accessor that becomes writable has to move to the rows
    // above. signed char and char are different types to the demangler, hence the full spelling
    // for ServoTemperature.
    const std::vector<std::pair<const char *, const char *>> readOnly = {
        {"ServoCurrentLoopPINum", "unsigned char"},
        {"ServoVelocityLoopPINum", "unsigned char"},
        {"ServoPositionLoopPINum", "unsigned char"},
        {"ServoBrakeParaNum", "unsigned char"},
        {"ServoTemperatureParasNum", "unsigned char"},
        {"ServoTemperature", "signed char"},
        {"ServoBlockParasNum", "unsigned char"},
        {"ServoVelocityFlowingErrorParasNum", "unsigned char"},
        {"I2tOverLoadValue", "unsigned short"},
        {"DCVolageProtectionParasNumber", "unsigned char"},
        {"ServoFirstEncoderValue", "int"},
        {"ServoSecondEncoderValue", "int"},
        {"ServoThetaBiasValue", "int"},
        {"TorqueSensorValue", "float"},
    };
    // Spacing and punctuation have to equal the demangler's output, as whole strings are compared:
    // a comma and one space between arguments, no space before the asterisk. For ServoID this
    // gives canopen_getServoID(unsigned char, unsigned char, unsigned char*, unsigned int), that
    // is device, node, place for the value and time-out. The return type is absent because the
    // mangled name of an ordinary function does not contain it, so a change of it goes unnoticed
    // here.
    auto getter = [](const std::string &name, const std::string &t) {
        return "canopen_get" + name + "(unsigned char, unsigned char, " + t + "*, unsigned int)";
    };
    // Differs from the getter only in taking the value itself, without the asterisk. A setter
    // changed to take a pointer would count as one missing and one unlisted name.
    auto setter = [](const std::string &name, const std::string &t) {
        return "canopen_set" + name + "(unsigned char, unsigned char, " + t + ", unsigned int)";
    };
    // The closures above only format text. The set is filled from here on, and a row entered twice
    // would collapse into one entry and show up in the size check of the test.
    std::set<std::string> n;
    for (const auto &r : rows) {
        n.insert(getter(r.first, r.second));
        n.insert(setter(r.first, r.second));
    }
    for (const auto &r : readOnly)
        n.insert(getter(r.first, r.second));
    // Read as a signed byte, written from an unsigned one.
    n.insert(getter("ServoTemperatureLimit", "signed char"));
    // The two directions differ in type, so this pair cannot be a row of the table, which uses one
    // type for both. It brings the accessors to 114 + 14 + 2 = 130.
    n.insert(setter("ServoTemperatureLimit", "unsigned char"));
    // For a function pointer parameter the mangled name does include the return type of the
    // function pointed to, so the callback's void is checked although the function's own return
    // type is not. canopen_DataType appears under its own name because an enumeration is a
    // distinct type and not an alias.
    n.insert(
        "_canopen_setReceivePDOCallback(void (*)(unsigned short, unsigned char, canopen_DataType, void*))");
    // These functions begin with an underscore but are still mangled: the symbol is
    // _Z25_canopen_requestNodeStatehh, where 25 is the length of the name and each h an unsigned
    // char.
    n.insert("_canopen_requestNodeState(unsigned char, unsigned char)");
    n.insert("_canopen_queryNodeState(unsigned char, canopen_NodeState*)");
    return n;
}

// Turns a mangled symbol into the form that expectedCppNames spells out. A name that cannot be
// decoded comes back unchanged, so it is not lost but reported by the test as exported and not
// listed.
std::string demangle(const std::string &name) {
    int status = 0;
    // With null for the buffer and its length, the demangler allocates the result with malloc and
    // the caller owns it.
    char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    // The text is copied into the string before the buffer is released. On failure d is null,
    // which free accepts, so both paths share the same clean-up.
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

// Reads the dynamic symbol table with nm, sorts the names into a plain and a C++ set and compares
// each with its expected set in both directions. A removed export and an accidental one are thus
// both found, for instance a helper that was left visible.
TEST(ExportSurface, ExactlyTheListedNames) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", KD_CANOPEN_LIBRARY});
    // False both when nm cannot be started and when it runs for more than 20 seconds. Stopping
    // here avoids reporting the whole list as missing on a machine without the tool.
    ASSERT_TRUE(nm.waitForFinished(20000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::set<std::string> plain, cpp;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // A defined symbol has three fields: address, type letter and name. The empty piece after
        // the last line break has fewer and is skipped.
        if (parts.size() < 3)
            continue;
        // T marks a global symbol in the code section. Exported data, or a weak symbol such as an
        // instantiated template, has another letter and fails here, yet the loop goes on and still
        // sorts its name.
        EXPECT_EQ(parts[1], "T") << line.toStdString();
        const std::string name = parts[2].toStdString();
        // rfind with position 0 can match only at the start, so this asks whether the name begins
        // with _Z, the mark of a mangled name.
        if (name.rfind("_Z", 0) == 0)
            cpp.insert(demangle(name));
        else
            plain.insert(name);
    }
    const std::set<std::string> wantC = expectedCNames();
    const std::set<std::string> wantCpp = expectedCppNames();
    // Guards the list itself, since a set silently drops duplicates. The parts are 12 general
    // names, 88 for CiA 301 (40 plus 48 drive records), 84 for CiA 402 and 94 for the master (44,
    // 48 records and the two local directory calls), in total 278.
    EXPECT_EQ(wantC.size(), 12u + 88 + 84 + 94);
    // 130 manufacturer accessors and the three functions with a leading underscore.
    EXPECT_EQ(wantCpp.size(), 130u + 3);
    // Name by name rather than one comparison of the sets, so that a failure tells exactly which
    // export is concerned.
    for (const auto &n : wantC)
        EXPECT_TRUE(plain.count(n)) << "missing: " << n;
    for (const auto &n : plain)
        EXPECT_TRUE(wantC.count(n)) << "exported but not listed: " << n;
    // A changed argument type shows as a pair: the old signature is missing here and the new one
    // is unlisted in the next loop.
    for (const auto &n : wantCpp)
        EXPECT_TRUE(cpp.count(n)) << "missing: " << n;
    for (const auto &n : cpp)
        EXPECT_TRUE(wantCpp.count(n)) << "exported but not listed: " << n;
}

}  // namespace
