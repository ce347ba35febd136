#pragma once
// Display texts and object lists the tool's pages share, built before main
// and never changed.

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include "kd_canopen.h"

// The enumerations that travel in QVariants (table cells, combo box data).
Q_DECLARE_METATYPE(canopen_DataType)
Q_DECLARE_METATYPE(canopen_QuickStopOption)
Q_DECLARE_METATYPE(canopen_ShutdownOption)
Q_DECLARE_METATYPE(canopen_DisableOperationOption)
Q_DECLARE_METATYPE(canopen_HaltOption)
Q_DECLARE_METATYPE(canopen_FaultReactionOption)
Q_DECLARE_METATYPE(canopen_OperateMode)

// Registers the enumerations above under their own names ("canopen_DataType",
// "canopen_QuickStopOption", ...); safe to call more than once.
void registerValueMetaTypes();

// Names of the seven scalar types (no row for VISIBLE_STRING).
extern const QMap<canopen_DataType, QString> DataTypeNames;

// Option and mode texts by the value the object holds.
extern const QMap<canopen_QuickStopOption, QString> QuickStopOptionTexts;                // 0x605A
extern const QMap<canopen_ShutdownOption, QString> ShutdownOptionTexts;                  // 0x605B
extern const QMap<canopen_DisableOperationOption, QString> DisableOperationOptionTexts;  // 0x605C
extern const QMap<canopen_HaltOption, QString> HaltOptionTexts;                          // 0x605D
extern const QMap<canopen_FaultReactionOption, QString> FaultReactionOptionTexts;        // 0x605E
extern const QMap<canopen_OperateMode, QString> OperateModeTexts;                        // 0x6060

// The object indexes the PDO mapping editor offers, in its order.
extern const QList<int> PdoMappableIndexes;
