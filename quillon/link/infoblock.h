#pragma once
// The drive's information block ("info"): lines "key: value" separated by
// CR LF, possibly with 0xFF filler bytes.

#include <QByteArray>
#include <QMap>
#include <QString>

#include "driveidentity.h"

// Keys and values of the block: 0xFF bytes become blanks, a key is the text
// before the first ':' and the value all the text after it, both trimmed;
// lines without ':' are ignored; a later line with the same key wins.
QMap<QString, QString> parseInfoBlock(QByteArray reply);

// The first seven fields of the identity, from the block's keys.
void fillFromInfoBlock(const QMap<QString, QString> &keys, HardwareInfoData &info);
