#pragma once
// The command dictionary shared by the whole studio: parameter codes to the
// drive's command words (the alias table), result codes to message texts, and
// the time the serial link waits for the answer to a command.
//
// The alias table is written once on the GUI thread, when the database opens
// and loads the parameter workbook (DataCenter::init), before the
// communication thread starts; it is only read afterwards, from any thread,
// without a lock.

#include <QByteArray>
#include <QList>

// Bounds of the alias table. The text comes from a data file, so a line with a
// longer field is refused and lines beyond the last record are ignored.
constexpr int kAliasMaxRecords = 2048;
constexpr int kAliasMaxFieldBytes = 63;

// Replaces the alias table with the records of `text` ("code\tword" per line).
void parseAliasText(const QByteArray &text);

// The command word of the first record whose code equals `s` byte for byte;
// `s` itself when there is none.
QByteArray aliasLookup(const QByteArray &s);

// The command word of every record, in table order.
QList<QByteArray> aliasCmdList();

// The UTF-8 text of a result code; "未知错误代码" for a code the table lacks.
const char *errorText(int code);

// Reply time-out in ms: 250 when `s` begins with a backslash, else the row
// whose command equals the whole of `s` (case-sensitive), else 1000.
int replyTimeout(const QByteArray &s);
// Reply time-out of a value read: the request's own, at least 1000 ms, so
// that a read of a slow command (a "save" through the read call) waits as
// long as the command takes, and no read waits less than before.
int readTimeout(const QByteArray &s);
