/*
 * Holds the constant lookup tables that turn data types, drive options and operating modes into
 * display texts, plus the list of mappable object indexes. The tables are globals filled during
 * static initialisation, so the constructor of a global in another translation unit must not rely
 * on them. QMap sorts by key, so iterating a table follows the numeric enumeration values and not
 * the order of the rows here. Registering the enumerations as meta types is a separate step that
 * the program has to call at run time.
 */
#include "sdo/valuetables.h"

namespace {

// Expands each pair from its first to its last index: {0x1005, 0x100A} appends six entries,
// {0x1000, 0x1000} just one. The pairs ascend and do not overlap, so the result is sorted and free
// of duplicates. Nothing here checks for that: an overlapping pair would put an index in the list
// twice, and a pair with its ends swapped would add nothing.
QList<int> mappableIndexes() {
    // Single indexes and inclusive ranges, in the editor's order.
    const int ranges[][2] = {
        {0x1000, 0x1000}, {0x1003, 0x1003}, {0x1005, 0x100A}, {0x100C, 0x100D}, {0x1010, 0x1011},
        {0x1014, 0x1019}, {0x1200, 0x1200}, {0x1400, 0x1400}, {0x1600, 0x1600}, {0x1800, 0x1800},
        {0x1A00, 0x1A00}, {0x2001, 0x2001}, {0x2003, 0x2004}, {0x2010, 0x2010}, {0x2012, 0x2014},
        {0x2016, 0x2017}, {0x2020, 0x2021}, {0x2023, 0x2026}, {0x2028, 0x202D}, {0x2101, 0x2102},
        {0x2105, 0x2108}, {0x210F, 0x2110}, {0x2130, 0x2133}, {0x2140, 0x2149}, {0x2150, 0x2160},
        {0x603F, 0x6041}, {0x605A, 0x605E}, {0x6060, 0x6062}, {0x6064, 0x6065}, {0x6067, 0x6068},
        {0x606B, 0x6072}, {0x6074, 0x607A}, {0x607C, 0x607D}, {0x607F, 0x607F}, {0x6081, 0x6081},
        {0x6083, 0x6085}, {0x6087, 0x6087}, {0x6091, 0x6091}, {0x60C1, 0x60C2}, {0x60F4, 0x60F4},
        {0x60FF, 0x60FF}, {0x6502, 0x6502},
    };
    QList<int> out;
    for (const auto &r : ranges)
        for (int i = r[0]; i <= r[1]; ++i)
            out.append(i);
    return out;
}

}  // namespace

// A lookup with value() for a type that has no row gives an empty string, so callers that need a
// name must test for the key. The same holds for the tables below.
const QMap<canopen_DataType, QString> DataTypeNames = {
    {canopen_INTEGER8, QStringLiteral("int8")},     {canopen_INTEGER16, QStringLiteral("int16")},
    {canopen_INTEGER32, QStringLiteral("int32")},   {canopen_UNSIGNED8, QStringLiteral("uint8")},
    {canopen_UNSIGNED16, QStringLiteral("uint16")}, {canopen_UNSIGNED32, QStringLiteral("uint32")},
    {canopen_REAL32, QStringLiteral("real32")},
};

// The first five rows do not mention the state after the stop; the four Stay rows use the same
// braking texts with a suffix. That suffix is all that tells the two variants of a ramp or limit
// apart on screen.
const QMap<canopen_QuickStopOption, QString> QuickStopOptionTexts = {
    {canopen_QuickStopDisable, QStringLiteral("Disable Drive")},
    {canopen_QuickStopSlowDownRampDisable, QStringLiteral("Slow Down On Slow Down Ramp")},
    {canopen_QuickStopQuickStopRampDisable, QStringLiteral("Slow Down On Quick Stop Ramp")},
    {canopen_QuickStopCurrentLimitDisable, QStringLiteral("Slow Down On the Current Limit")},
    {canopen_QuickStopVoltageLimitDisable, QStringLiteral("Slow Down On the Voltag Limit")},
    {canopen_QuickStopSlowDownRampStay, QStringLiteral("Slow Down On Slow Down Ramp And Stay In Quick Stop")},
    {canopen_QuickStopQuickStopRampStay,
     QStringLiteral("Slow Down On Quick Stop Ramp And Stay In Quick Stop")},
    {canopen_QuickStopCurrentLimitStay,
     QStringLiteral("Slow Down On the Current Limit And Stay In Quick Stop")},
    {canopen_QuickStopVoltageLimitStay,
     QStringLiteral("Slow Down On the Voltag Limit And Stay In Quick Stop")},
};

// Has the same two texts as DisableOperationOptionTexts but needs its own table, because the key
// is a different enumeration. A change of wording here has to be made there too if both are to
// read alike.
const QMap<canopen_ShutdownOption, QString> ShutdownOptionTexts = {
    {canopen_ShutdownDisable, QStringLiteral("Disable Drive Function(switch-of the drive power stage)")},
    {canopen_ShutdownSlowDownRamp,
     QStringLiteral("Slow Down With Slow Down Ramp; Disable Of The Drive Function")},
};

const QMap<canopen_DisableOperationOption, QString> DisableOperationOptionTexts = {
    {canopen_DisableOperationDisable,
     QStringLiteral("Disable Drive Function(switch-of the drive power stage)")},
    {canopen_DisableOperationSlowDownRamp,
     QStringLiteral("Slow Down With Slow Down Ramp; Disable Of The Drive Function")},
};

// Offers the same braking choices as the quick stop table, but without variants that stay in a
// state.
const QMap<canopen_HaltOption, QString> HaltOptionTexts = {
    {canopen_HaltDisable, QStringLiteral("Disable Drive")},
    {canopen_HaltSlowDownRamp, QStringLiteral("Slow Down On Slow Down Ramp")},
    {canopen_HaltQuickStopRamp, QStringLiteral("Slow Down On Quick Stop Ramp")},
    {canopen_HaltCurrentLimit, QStringLiteral("Slow Down On the Current Limit")},
    {canopen_HaltVoltageLimit, QStringLiteral("Slow Down On the Voltag Limit")},
};

// Covers the same five reactions as HaltOptionTexts with slightly different wording, so the texts
// of the two tables are not interchangeable in comparisons.
const QMap<canopen_FaultReactionOption, QString> FaultReactionOptionTexts = {
    {canopen_FaultReactionDisable, QStringLiteral("Disable drive function")},
    {canopen_FaultReactionSlowDownRamp, QStringLiteral("Slow Down On Slow Down Ramp")},
    {canopen_FaultReactionQuickStopRamp, QStringLiteral("Slow Down On Quick Stop Ramp")},
    {canopen_FaultReactionCurrentLimit, QStringLiteral("Slow Down On Current Limit")},
    {canopen_FaultReactionVoltageLimit, QStringLiteral("Slow Down On Voltage Limit")},
};

// The mode none has a row of its own and shows as "Reserve", which keeps it distinct from an
// unknown mode without a text.
const QMap<canopen_OperateMode, QString> OperateModeTexts = {
    {canopen_ModeAutoTuning, QStringLiteral("Auto Tuning")},
    {canopen_ModeInlCalibration, QStringLiteral("INL Calibration")},
    {canopen_ModeRotorAligning, QStringLiteral("Rotor Aligning")},
    {canopen_ModeNone, QStringLiteral("Reserve")},
    {canopen_ModeProfilePosition, QStringLiteral("Profile Position")},
    {canopen_ModeVelocity, QStringLiteral("Velocity")},
    {canopen_ModeProfileVelocity, QStringLiteral("Profile Velocity")},
    {canopen_ModeProfileTorque, QStringLiteral("Profile Torque")},
    {canopen_ModeHoming, QStringLiteral("Homing")},
    {canopen_ModeInterpolatedPosition, QStringLiteral("Interpolated Position")},
    {canopen_ModeCyclicSyncPosition, QStringLiteral("Cyclic Sync Position")},
    {canopen_ModeCyclicSyncVelocity, QStringLiteral("Cyclic Sync Velocity")},
    {canopen_ModeCyclicSyncTorque, QStringLiteral("Cyclic Sync Torque")},
};

// The ranges live inside the function, so this initialiser does not depend on another global being
// built first.
const QList<int> PdoMappableIndexes = mappableIndexes();

// Q_DECLARE_METATYPE is enough to store the enumerations in a QVariant, but queued signal
// connections and lookups by name need this registration to have run before. Each string has to
// match the type name as signal signatures spell it.
void registerValueMetaTypes() {
    qRegisterMetaType<canopen_DataType>("canopen_DataType");
    qRegisterMetaType<canopen_QuickStopOption>("canopen_QuickStopOption");
    qRegisterMetaType<canopen_ShutdownOption>("canopen_ShutdownOption");
    qRegisterMetaType<canopen_DisableOperationOption>("canopen_DisableOperationOption");
    qRegisterMetaType<canopen_HaltOption>("canopen_HaltOption");
    qRegisterMetaType<canopen_FaultReactionOption>("canopen_FaultReactionOption");
    qRegisterMetaType<canopen_OperateMode>("canopen_OperateMode");
}
