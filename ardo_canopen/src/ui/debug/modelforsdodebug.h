#pragma once
// The SDO console's command list, its command files and the sending of
// commands.

#include <QStandardItemModel>
#include <QStringList>

#include "sdodata.h"
#include "singleton.h"

class SDO;

// What a command file gave: whether it was refused whole, how many commands
// its count promised that it lacks, and the commands whose fields did not
// read.
struct CommandFileReport {
    // Why the file was not read at all (it holds a value that must not be
    // decoded, config/inisafety.h); the list is then unchanged.
    QString damaged;
    int missing = 0;
    // "CMD1: SDO_Index=0x6081", one line per command with unreadable fields.
    QStringList unparsed;
};

// How "全部发送" ended: refused before anything was sent, stopped at a
// command that failed (the later ones not sent), or done.
struct SendAllOutcome {
    // One line per command that cannot be sent, numbered from 1; nothing
    // was sent. Without a selected node, the one line says so.
    QStringList refused;
    int failedRow = -1;  // the row whose transfer failed, from 0; -1: none
};

// The ordered list of SDO commands, one row per command, shared by the whole
// process. Columns: mode, type, index, sub-index, write value ("(16)" or
// "(10)" before the text; the text itself in Qt::UserRole + 1, the hex flag
// in Qt::UserRole), remark. Loads the default command file at its first use.
// A command with fields its file held as no number keeps their texts in
// FileTextRole of their cells (and all of them in column 0), shown in red.
class ModelForSDODebug : public QStandardItemModel, public Singleton<ModelForSDODebug> {
public:
    // The file's text of a field that did not read (a cell's role), and in
    // column 0 all of them (a QVariantMap key -> text).
    static constexpr int FileTextRole = Qt::UserRole + 2;
    static constexpr int UnparsedRole = Qt::UserRole + 3;

    ModelForSDODebug();
    ~ModelForSDODebug() override;

    void appendCommand(const SDOData &command);
    void insertCommand(int row, const SDOData &command);
    void setCommand(int row, const SDOData &command);
    SDOData getCommand(int row) const;
    void removeCommand(int row);
    bool moveUp(int row);
    bool moveDown(int row);

    // Command files (INI): Info/SDO_CmdCount and the groups Info/CMD<i>.
    // A damaged file (see CommandFileReport) leaves the list as it was;
    // otherwise loading empties the list first, and a missing file gives an
    // empty list. Only the groups the file holds (below the count) become
    // rows. A field that does not read as what its key holds (a number, a
    // flag) makes its command one that is refused when sent.
    CommandFileReport loadCommands(const QString &path);
    // Why the file could not be written, empty when it was (the old file
    // stays as it was then). Groups of a longer list the file held before
    // stay in it (the count governs).
    QString saveCommands(const QString &path);

    // One line per command that cannot be sent as it stands, numbered from 1
    // ("3: ..."); empty when every command can be sent.
    QStringList invalidCommands() const;
    // Sends the commands in order to the selected node, with no pause, but
    // only when invalidCommands() is empty, and stops at the first whose
    // transfer fails (an abort, no answer): the commands after it are not
    // sent.
    SendAllOutcome sendAll();

    // The default command file: "DefaultSDOConfig.ini" in the tool's data
    // folder, else the copy beside the program.
    static QString defaultCommandFile();
};

// What became of one command.
enum class SendResult { Done, Failed, BadField, BadMode, BadType, BadValue, BadIndex };

// Performs one command on the node: a write converts its value first (type
// and base) and refuses, sending nothing, a value that does not convert or
// does not fit; a command with unreadable fields, a mode that is neither
// read nor write, and a type without a typed value (outside 2..8), are
// refused for reads and writes alike.
SendResult sendSDOData(SDO *sdo, uint8_t device, uint8_t node, const SDOData &command,
                       QVariant *readValue = nullptr, QString *why = nullptr);
