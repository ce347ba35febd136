#pragma once
// One command of the SDO console, and the checked conversions between its
// value text and the typed value a transfer carries.

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

// One SDO command: read or write one object of the selected node.
struct SDOData {
    // A file may hold any number here; a command whose mode is neither is
    // refused when sent.
    enum SDOMode : int { Read = 0, Write = 1 };

    SDOMode mode = Write;
    uint32_t index = 0;
    uint32_t subIndex = 0;
    // A canopen_DataType code; kept as a plain number because command files
    // may hold any number here.
    int type = 7;  // UNSIGNED32
    bool isHex = false;
    QString writeValue;  // as typed, without a display prefix
    QString remark;
    // Keys of a command file whose text did not read as what the key holds
    // (SDO_Index=0x6081, SDO_Mode=write), with that text. The fields they
    // stand for hold nothing meaningful, and the command is refused when
    // sent; saving writes the texts back unchanged.
    QMap<QString, QString> unparsed;

    SDOData() = default;
    SDOData(uint32_t i, uint32_t s) : index(i), subIndex(s) {}
    bool isWrite() const { return mode == Write; }
    bool hasMode() const { return mode == Read || mode == Write; }

    friend bool operator==(const SDOData &a, const SDOData &b) {
        return a.mode == b.mode && a.index == b.index && a.subIndex == b.subIndex && a.type == b.type &&
               a.isHex == b.isHex && a.writeValue == b.writeValue && a.remark == b.remark &&
               a.unparsed == b.unparsed;
    }
};
Q_DECLARE_METATYPE(SDOData::SDOMode)

// Registers "SDOData::SDOMode" and "canopen_DataType"; may be called often.
void registerSdoMetaTypes();

struct ValueRange;

namespace sdovalue {

// Where the console finds the values an object accepts by its EDS entry:
// true with that range when the parameter dictionary lists the object.
// Unset: every object takes its type's whole range.
using RangeLookup = std::function<bool(uint32_t index, uint32_t subIndex, ValueRange &range)>;
void setRangeLookup(RangeLookup lookup);

enum class Check { Ok, BadField, BadMode, BadType, BadValue, BadIndex };

// True for the types the console can move: 2 (INTEGER8) to 8 (REAL32).
bool isTransferType(int type);

// The typed value a write of `text` carries: integers in base 16 or 10 (a
// minus sign allowed for the signed types in either base, as the read-back
// shows them), REAL32 as a decimal number, never in base 16 (the shown
// "(16)" would not be what is sent: refused). The value must
// fit the type and the object's EDS limits, and the type must be the
// object's type where the EDS gives one (the range lookup's range type). On
// BadValue, `why` says what was wrong, as a whole phrase: "写入值无效" or
// "写入值超出范围(lo~hi)".
Check convertWriteValue(const SDOData &command, QVariant &value, QString *why = nullptr);

// A command that can be sent as it stands: every field read from its file,
// read or write, a transfer type, an index and sub-index that fit the bus
// (16 and 8 bits; a file may hold more), and for a write a value that
// converts. For BadField, `why` names the fields ("SDO_Index=0x6081").
Check check(const SDOData &command, QString *why = nullptr);

// The fields a file held that did not read, as "KEY=text" joined by ", ".
QString unparsedText(const SDOData &command);

// A value read, shown as the console shows it: integers in the base, lower
// case, no prefix, a minus sign for negative values; REAL32 with three
// decimals; empty for other types.
QString formatReadValue(int type, const QVariant &value, bool hex);

}  // namespace sdovalue
