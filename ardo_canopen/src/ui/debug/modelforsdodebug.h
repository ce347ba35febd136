#pragma once
// The SDO console's command list, its command files and the sending of
// commands.

#include <QStandardItemModel>
#include <QStringList>

#include "sdodata.h"
#include "singleton.h"

class SDO;

// The ordered list of SDO commands, one row per command, shared by the whole
// process. Columns: mode, type, index, sub-index, write value ("(16)" or
// "(10)" before the text; the text itself in Qt::UserRole + 1, the hex flag
// in Qt::UserRole), remark. Loads the default command file at its first use.
class ModelForSDODebug : public QStandardItemModel, public Singleton<ModelForSDODebug> {
public:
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
    // Loading empties the list first; a missing file gives an empty list.
    // Only the groups the file holds (below the count) become rows; returns
    // how many commands the count promised that the file lacks.
    int loadCommands(const QString &path);
    // False when the file could not be written. Groups of a longer list the
    // file held before stay in it (the count governs).
    bool saveCommands(const QString &path);

    // One line per command that cannot be sent as it stands, numbered from 1
    // ("3: ..."); empty when every command can be sent.
    QStringList invalidCommands() const;
    // Sends every command in order, with no pause and no stop on a failed
    // transfer, to the selected node, but only when invalidCommands() is
    // empty; returns what invalidCommands() gave. Without a selected node
    // nothing is sent and the one line says so.
    QStringList sendAll();

    // The default command file: "DefaultSDOConfig.ini" in the tool's data
    // folder, else the copy beside the program.
    static QString defaultCommandFile();
};

// What became of one command.
enum class SendResult { Done, Failed, BadMode, BadType, BadValue, BadIndex };

// Performs one command on the node: a write converts its value first (type
// and base) and refuses, sending nothing, a value that does not convert or
// does not fit; a mode that is neither read nor write, and a type without a
// typed value (outside 2..8), are refused for reads and writes alike.
SendResult sendSDOData(SDO *sdo, uint8_t device, uint8_t node, const SDOData &command,
                       QVariant *readValue = nullptr, QString *why = nullptr);
