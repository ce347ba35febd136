/*
 * Drives the SDO debug page: a filterable log of CAN frames, an error log, a form for one SDO
 * command and a list of commands kept in ini files. The form and the list trade SDOData values:
 * formCommand() reads the form, a click on a row fills it, and sendSDOData() or the list's
 * sendAll() sends them. Commands go to the node selected in the MotorManager, so hasNode() has to
 * be checked before nodeId() is used. The log models belong to the widget, while the command list
 * is reached through ModelForSDODebug::instance(). Restoring defaults and saving parameters act on
 * the same selected node.
 */
#include "debugwidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSortFilterProxyModel>

#include "config/appfiles.h"
#include "config/configkeys.h"
#include "config/iconfig.h"
#include "controlapp.h"
#include "ctlmode/src/motorcontrol.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "modelfordebug.h"
#include "modelforsdodebug.h"
#include "motor/motormanager.h"
#include "product/iproduct.h"
#include "params/paramsmodel.h"
#include "params/valueeditors.h"
#include "sdo/valuetables.h"
#include "ui_debugwidget.h"
#include "config/timebudget.h"

namespace {

// Zero-based column of the log model whose text the PDO filter is matched against; it has to
// follow that model's column order.
constexpr int CobidColumn = 4;
// The form's mode while its read/write box has no entry.
constexpr SDOData::SDOMode NoMode = SDOData::SDOMode(-1);
// "load", little-endian: the signature that makes a node restore its
// default parameters.
constexpr uint32_t RestoreSignature = 0x64616F6C;

// Looked up on each call, so nothing here holds on to the index of an earlier connection.
uint8_t deviceIndex() { return Singleton<ControlApp>::instance()->device()->connectParams().deviceIndex; }
// The selected node; only called once hasNode() said there is one.
uint8_t nodeId() { return uint8_t(Singleton<ControlApp>::instance()->motorManager()->currentId()); }
bool hasNode() { return Singleton<ControlApp>::instance()->motorManager()->hasNode(); }

// Turns a box entry's data into a plain number, unwrapping the two enum types by their meta type
// before falling back to toInt(). Invalid data gives 0, which cannot be told from an entry whose
// code is 0, so callers reading currentData() test currentIndex() first.
int comboCode(const QVariant &data) {
    if (data.userType() == qMetaTypeId<SDOData::SDOMode>())
        return int(data.value<SDOData::SDOMode>());
    if (data.userType() == qMetaTypeId<canopen_DataType>())
        return int(data.value<canopen_DataType>());
    return data.isValid() ? data.toInt() : 0;
}

// Makes the entry whose code is `code` current; none when no entry has it.
void selectCode(QComboBox *box, int code) {
    for (int i = 0; i < box->count(); ++i)
        if (comboCode(box->itemData(i)) == code) {
            box->setCurrentIndex(i);
            return;
        }
    // With no current entry formCommand() yields NoMode or type 0, instead of silently keeping the
    // choice of an earlier row.
    box->setCurrentIndex(-1);
}

// Shows, in red, the text a command file held for a field that did not read,
// in place of what the cell's value would show.
template <class Base>
class FileTextDelegate : public Base {
public:
    using Base::Base;

protected:
    // The base class runs first because it fills in the text that is then replaced. A cell without
    // file text has an invalid QVariant and keeps the base's text.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        Base::initStyleOption(option, index);
        const QVariant text = index.data(ModelForSDODebug::FileTextRole);
        if (text.isValid())
            option->text = text.toString();
    }
};

// The abort code of the last SDO abort the log holds from `first` on for
// this object of the node; false when there is none.
bool abortCode(const IModelForDebug &log, int first, uint8_t node, const SDOData &c, uint32_t &code) {
    // Goes from the newest frame back, so with several matches the last one wins. Byte 0 plays no
    // part in the match, so the log passed in has to be one that lists aborts.
    for (int row = log.rowCount() - 1; row >= qMax(0, first); --row) {
        const CanFrameRecord &f = log.frameAt(row);
        const QByteArray &d = f.data;
        // An answer carries the node in its identifier and the object in bytes 1 to 3, low index
        // byte first. For node 5 and object 0x6040:00 that is identifier 0x585 with bytes 40 60
        // 00. The size test comes before any byte is read.
        if (f.isSent || f.id != 0x580u + node || d.size() < 8 || uint8_t(d[1]) != (c.index & 0xFF) ||
            uint8_t(d[2]) != ((c.index >> 8) & 0xFF) || uint8_t(d[3]) != c.subIndex)
            continue;
        // The code is little-endian: bytes 00 00 02 06 give 0x06020000. Each byte becomes uint8_t
        // before it is widened, or a value from 0x80 up would be sign-extended where char is
        // signed and spoil the higher bits.
        code = uint32_t(uint8_t(d[4])) | uint32_t(uint8_t(d[5])) << 8 | uint32_t(uint8_t(d[6])) << 16 |
               uint32_t(uint8_t(d[7])) << 24;
        return true;
    }
    return false;
}

}  // namespace

DebugWidget::DebugWidget(QWidget *parent)
    : QWidget(parent),
      ui(new Ui::DebugWidget),
      logModel_(new ModelForLogging(this)),
      errorModel_(new ModelForError(this)),
      logFilter_(new QSortFilterProxyModel(this)) {
    registerSdoMetaTypes();
    // setupUi() also connects the on_<object>_<signal> slots by name, so changes made to the boxes
    // further down already run their handlers.
    ui->setupUi(this);
    logFilter_->setSourceModel(logModel_);
    logFilter_->setFilterKeyColumn(CobidColumn);

    // The view shows the filter, not the log itself: export is handed the filtered model, while
    // clearing and the update switch act on the source log.
    ui->tbLog->setModel(logFilter_);
    logModel_->startUpdate();
    // An empty pattern matches every text, so all frames are shown at first.
    logFilter_->setFilterRegularExpression(QRegularExpression());
    // UniqueConnection keeps on_cbxScroll_stateChanged() from adding a second connection when the
    // box is checked while this one still stands.
    connect(logModel_, &IModelForDebug::updateShowData, ui->tbLog, &QTableView::scrollToBottom,
            Qt::UniqueConnection);

    ui->tbError->setModel(errorModel_);

    // Set without a proxy in between, so a row number of the view is also the row of the command;
    // the handlers below pass it on unmapped.
    ui->tbSDO->setModel(ModelForSDODebug::instance());
    const QMap<SDOData::SDOMode, QString> modes = {{SDOData::Read, tr("Read")},
                                                   {SDOData::Write, tr("Write")}};
    // A view does not take ownership of its delegates, so each one gets this widget as parent.
    ui->tbSDO->setItemDelegateForColumn(
        0, new FileTextDelegate<ComboxItemDelegate<SDOData::SDOMode>>(modes, this));
    ui->tbSDO->setItemDelegateForColumn(
        1, new FileTextDelegate<ComboxItemDelegate<canopen_DataType>>(DataTypeNames, this));
    ui->tbSDO->setItemDelegateForColumn(2, new FileTextDelegate<HexItemDelegrate>(this));
    ui->tbSDO->setItemDelegateForColumn(3, new FileTextDelegate<HexItemDelegrate>(this));
    ui->tbSDO->setItemDelegateForColumn(4, new FileTextDelegate<QStyledItemDelegate>(this));
    // Cells are not edited in place: a row changes through the form and the update button, which
    // leaves the double click free for sending.
    ui->tbSDO->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Values written from the console keep to the object's EDS type and
    // limits where the parameter dictionary lists the object.
    sdovalue::setRangeLookup([](uint32_t index, uint32_t subIndex, ValueRange &range) {
        const DictEntry entry = Singleton<ParamsModel>::instance()->entry(DictIndex(index, subIndex));
        // Type 0 marks an object the dictionary does not list; false then tells the caller that
        // there is no range to apply.
        if (entry.type == 0)
            return false;
        // The whole range is copied before its type is set; the other way round the copy would
        // overwrite the type.
        range = entry.range;
        range.type = entry.type;  // also for a VISIBLE_STRING, which has no range
        return true;
    });

    // The entries carry the enum value itself, so selectCode() finds them by code whatever their
    // order. The first entry added to an empty box becomes current, which runs the change handler.
    ui->cbxReadWrite->addItem(tr("Read"), QVariant::fromValue(SDOData::Read));
    ui->cbxReadWrite->addItem(tr("Write"), QVariant::fromValue(SDOData::Write));
    for (auto it = DataTypeNames.cbegin(); it != DataTypeNames.cend(); ++it)
        ui->cbxType->addItem(it.value(), QVariant::fromValue(it.key()));

    errorModel_->startUpdate();

    // "No node selected" no longer holds once a node is selected.
    if (MotorManager *nodes = Singleton<ControlApp>::instance()->motorManager())
        connect(nodes, &MotorManager::currentIdChanged, this, [this](int id) {
            // Compares the shown text, so only the no-node message is cleared and the result of an
            // earlier send stays. A change to an id that is no node leaves the message standing.
            if (MotorManager::isNodeId(id) && ui->lbStatus->text() == noNodeStatus())
                ui->lbStatus->clear();
        });
}

// The form object is no QObject and has to be deleted here; the models, the filter and the
// delegates are children of this widget and go with it.
DebugWidget::~DebugWidget() { delete ui; }

SDOData DebugWidget::formCommand() const {
    SDOData c;
    c.index = uint32_t(ui->txtIndex->value());
    c.subIndex = uint32_t(ui->txtSubIndex->value());
    // No entry is current after a click on a list row whose mode is neither
    // read nor write: the form then holds no mode, and refuses to send.
    c.mode = ui->cbxReadWrite->currentIndex() < 0
                 ? NoMode
                 : SDOData::SDOMode(comboCode(ui->cbxReadWrite->currentData()));
    c.type = ui->cbxType->currentIndex() < 0 ? 0 : comboCode(ui->cbxType->currentData());
    c.isHex = ui->cbxIsHex->isChecked();
    c.writeValue = ui->txtWriteValue->text();
    c.remark = ui->txtRemark->toPlainText();
    return c;
}

QString DebugWidget::commandFolder() {
    const QString folder = appfiles::filePath(QStringLiteral("SDOConfig"));
    // Creates the folder with any missing parents, so the file dialogs have a place to open; an
    // existing folder is left as it is.
    QDir().mkpath(folder);
    return folder;
}

void DebugWidget::setStatus(const QString &text, bool good) {
    ui->lbStatus->setText(text);
    ui->lbStatus->setStyleSheet(good ? QStringLiteral("QLabel{color:green}")
                                     : QStringLiteral("QLabel{color:red}"));
}

// Moves the current index as well as the selection, since update, remove and the two move buttons
// take their row from currentIndex().
void DebugWidget::selectRow(int row) { ui->tbSDO->setCurrentIndex(ui->tbSDO->model()->index(row, 0)); }

// Log controls.

void DebugWidget::on_btnExport_clicked() { IModelForDebug::exportToCsv(ui->tbLog->model(), this); }

void DebugWidget::on_btnClearLog_clicked() { logModel_->clear(); }

void DebugWidget::on_btnClearError_clicked() { errorModel_->clear(); }

void DebugWidget::on_cbxUpdate_stateChanged(int state) {
    if (state == Qt::Checked)
        logModel_->startUpdate();
    else
        logModel_->stopUpdate();
}

// The pattern may match anywhere in the cell and wants 0 or 5 to 9 after "0x", then two more
// characters: 0x581 passes, 0x181 fails on its 1 and 0x80 is too short. Frames are only hidden, so
// checking the box brings them back.
void DebugWidget::on_cbxPdo_stateChanged(int state) {
    // Unchecked: only the identifiers 0x500-0x9FF (SDO, node guarding, ...)
    // and longer ones starting 5-9; NMT, SYNC, EMCY and the PDOs go.
    logFilter_->setFilterRegularExpression(
        state == Qt::Checked ? QRegularExpression() : QRegularExpression(QStringLiteral("0x[05-9]..")));
}

void DebugWidget::on_cbxScroll_stateChanged(int state) {
    if (state == Qt::Checked)
        connect(logModel_, &IModelForDebug::updateShowData, ui->tbLog, &QTableView::scrollToBottom,
                Qt::UniqueConnection);
    else
        disconnect(logModel_, &IModelForDebug::updateShowData, ui->tbLog, &QTableView::scrollToBottom);
}

// The form.

void DebugWidget::on_cbxReadWrite_currentIndexChanged(int) {
    // The index test keeps the 0 that comboCode() gives for a box without an entry from being
    // taken for a mode.
    const bool read =
        ui->cbxReadWrite->currentIndex() >= 0 && comboCode(ui->cbxReadWrite->currentData()) == SDOData::Read;
    if (read)
        ui->txtWriteValue->clear();
    // In read mode this edit is where on_btnSend_clicked() puts the value it read, so typing is
    // blocked.
    ui->txtWriteValue->setReadOnly(read);
}

void DebugWidget::on_cbxType_currentIndexChanged(int) {
    // A REAL32 is never handled as hex in the form. The box is unchecked as well as disabled
    // because formCommand() reads its state even while it is disabled.
    const bool real =
        ui->cbxType->currentIndex() >= 0 && comboCode(ui->cbxType->currentData()) == canopen_REAL32;
    if (real)
        ui->cbxIsHex->setChecked(false);
    ui->cbxIsHex->setEnabled(!real);
}

QString DebugWidget::noNodeStatus() { return QStringLiteral("[%1]").arg(MotorManager::noNodeText()); }

void DebugWidget::on_btnSend_clicked() {
    if (!hasNode()) {
        setStatus(noNodeStatus(), false);
        return;
    }
    const uint8_t device = deviceIndex();
    const uint8_t node = nodeId();
    // One snapshot serves for sending and for formatting the answer, so the clearing of the edit
    // below does not touch the command.
    const SDOData c = formCommand();
    SDO *sdo = Singleton<ControlApp>::instance()->sdo();
    // Cleared before the request, so a failed read does not leave the previous value looking like
    // its answer.
    if (c.mode == SDOData::Read)
        ui->txtWriteValue->clear();
    QVariant value;
    switch (sendSDOData(sdo, device, node, c, &value)) {
    case SendResult::BadField: setStatus(tr("[字段无法解析!]"), false); return;
    case SendResult::BadMode: setStatus(tr("[读写模式无效!]"), false); return;
    case SendResult::BadType: setStatus(tr("[数据类型无效!]"), false); return;
    case SendResult::BadValue: setStatus(tr("[写入值无效!]"), false); return;
    case SendResult::BadIndex: setStatus(tr("[索引无效!]"), false); return;
    case SendResult::Failed: setStatus(c.isWrite() ? tr("[写入失败!]") : tr("[读取失败!]"), false); return;
    case SendResult::Done: break;
    }
    if (c.isWrite()) {
        setStatus(tr("[写入成功!]"), true);
        return;
    }
    setStatus(tr("[读取成功!]"), true);
    ui->txtWriteValue->setText(sdovalue::formatReadValue(c.type, value, c.isHex));
}

void DebugWidget::on_btnAdd_clicked() { ModelForSDODebug::instance()->appendCommand(formCommand()); }

void DebugWidget::on_btnUpdate_clicked() {
    const QModelIndex current = ui->tbSDO->currentIndex();
    if (current.isValid())
        ModelForSDODebug::instance()->setCommand(current.row(), formCommand());
}

// The command list.

void DebugWidget::on_tbSDO_clicked(const QModelIndex &index) {
    // Both refusals below come before any box is touched, so the form holds either the whole row
    // or what it had before.
    const SDOData c = ModelForSDODebug::instance()->getCommand(index.row());
    // The form cannot show a field that its file held as no number: it
    // keeps what it had, and says why.
    if (!c.unparsed.isEmpty()) {
        setStatus(QStringLiteral("[%1]").arg(tr("字段无法解析:%1").arg(sdovalue::unparsedText(c))), false);
        return;
    }
    // Nor an index or sub-index beyond its boxes' ranges (0x0000 or 0xC350
    // from a file): a box would show, and "立即发送" send, another object.
    // A double click still sends the row's own.
    if (c.index < uint32_t(ui->txtIndex->minimum()) || c.index > uint32_t(ui->txtIndex->maximum()) ||
        c.subIndex > uint32_t(ui->txtSubIndex->maximum())) {
        setStatus(tr("[索引超出表单范围，表单未改变]"), false);
        return;
    }
    // Mode and type go first because of their change handlers: choosing Read clears the write
    // value and choosing REAL32 unchecks the hex box, which would wipe the row's own values if
    // these were set earlier.
    selectCode(ui->cbxReadWrite, int(c.mode));
    selectCode(ui->cbxType, c.type);
    ui->txtIndex->setValue(int(c.index));
    ui->txtSubIndex->setValue(int(c.subIndex));
    ui->cbxIsHex->setChecked(c.isHex);
    ui->txtWriteValue->setText(c.writeValue);
    ui->txtRemark->setPlainText(c.remark);
}

void DebugWidget::on_tbSDO_doubleClicked(const QModelIndex &index) {
    // Only shows the row; when the form refuses it, the code below still goes on with the row
    // itself.
    on_tbSDO_clicked(index);
    if (!hasNode()) {
        QMessageBox::warning(this, tr("提示"), MotorManager::noNodeText());
        return;
    }
    // Taken from the list and not from the form, which may still show another command. The value
    // read is not asked for here, hence the nullptr.
    const SDOData c = ModelForSDODebug::instance()->getCommand(index.row());
    QString why;
    QString problem;
    switch (
        sendSDOData(Singleton<ControlApp>::instance()->sdo(), deviceIndex(), nodeId(), c, nullptr, &why)) {
    case SendResult::BadField: problem = tr("字段无法解析(%1)!").arg(why); break;
    case SendResult::BadMode: problem = tr("读写模式无效!"); break;
    case SendResult::BadType: problem = tr("数据类型无效!"); break;
    case SendResult::BadValue: problem = why + QLatin1Char('!'); break;
    case SendResult::BadIndex: problem = tr("索引无效!"); break;
    case SendResult::Failed:
    case SendResult::Done: return;  // the logs show what happened
    }
    QMessageBox::warning(this, tr("提示"), problem);
}

void DebugWidget::on_btnImportSDO_clicked() {
    IConfig *config = Singleton<ControlApp>::instance()->config();
    // commandFolder() is evaluated even when a path is stored, so the folder is created either
    // way.
    const QString start = config->value(cfgkey::LastOpenParamsCheckPath, commandFolder()).toString();
    const QString path = QFileDialog::getOpenFileName(this, tr("导入"), start, tr("ini File(*.ini)"));
    if (path.isEmpty())
        return;
    ModelForSDODebug *list = ModelForSDODebug::instance();
    const CommandFileReport report = list->loadCommands(path);
    if (!report.damaged.isEmpty()) {
        QMessageBox::warning(this, tr("提示"),
                             tr("命令文件已损坏，未导入：%1\n%2").arg(path, report.damaged));
        return;
    }
    // The rest of the file has been taken, so gaps and unreadable fields are gathered into one
    // message. It counts rowCount() as the number imported, which holds while loading replaces the
    // list: 7 rows with 3 missing are reported as 10 declared.
    QStringList lines;
    if (report.missing)
        lines << tr("命令文件声明%1条命令，文件中缺少%2条，已导入%3条。")
                     .arg(list->rowCount() + report.missing)
                     .arg(report.missing)
                     .arg(list->rowCount());
    if (!report.unparsed.isEmpty())
        lines << tr("以下命令的字段无法解析，已标为无效，不会发送：") + QLatin1Char('\n') +
                     report.unparsed.join('\n');
    if (!lines.isEmpty())
        QMessageBox::warning(this, tr("提示"), lines.join(QStringLiteral("\n")));
}

void DebugWidget::on_btnExportSDO_clicked() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("导出"), commandFolder(), tr("ini File(*.ini)"));
    if (path.isEmpty())
        return;
    const QString failure = ModelForSDODebug::instance()->saveCommands(path);
    if (!failure.isEmpty())
        QMessageBox::warning(this, tr("提示"), tr("文件保存失败：%1").arg(failure));
}

void DebugWidget::on_btnRemoveSDO_clicked() {
    const QModelIndex current = ui->tbSDO->currentIndex();
    if (current.isValid())
        ModelForSDODebug::instance()->removeCommand(current.row());
}

void DebugWidget::on_btnUpMoveSDO_clicked() {
    // Without a selection row() is -1, and refusing it is left to moveUp(). After a move the
    // selection follows the command, so repeated clicks carry the same one further up.
    const int row = ui->tbSDO->currentIndex().row();
    if (ModelForSDODebug::instance()->moveUp(row))
        selectRow(row - 1);
}

void DebugWidget::on_btnDownMoveSDO_clicked() {
    const int row = ui->tbSDO->currentIndex().row();
    if (ModelForSDODebug::instance()->moveDown(row))
        selectRow(row + 1);
}

void DebugWidget::on_btnSendSDO_clicked() {
    if (!hasNode()) {
        QMessageBox::warning(this, tr("提示"), MotorManager::noNodeText());
        return;
    }
    if (QMessageBox::information(this, tr("提示"), tr("是否全部发送?"), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    // Aborts logged from here on answer this list.
    errorModel_->refresh();
    // Taken right after a refresh, so aborts already waiting count as old: with 12 rows here,
    // abortCode() looks from row 12 on.
    const int firstAbort = errorModel_->rowCount();
    const uint8_t node = nodeId();
    ModelForSDODebug *list = ModelForSDODebug::instance();
    const SendAllOutcome outcome = list->sendAll();
    if (!outcome.refused.isEmpty()) {
        QMessageBox::warning(this, tr("提示"),
                             tr("以下命令无效，未发送：") + QLatin1Char('\n') + outcome.refused.join('\n'));
        return;
    }
    // A negative row means that no command failed, and the page then stays silent.
    if (outcome.failedRow < 0)
        return;
    const SDOData c = list->getCommand(outcome.failedRow);
    // Brings in what arrived during sending; without it the abort might not be in the model yet
    // and would be reported as a missing answer.
    errorModel_->refresh();
    uint32_t code = 0;
    const QString why = abortCode(*errorModel_, firstAbort, node, c, code)
                            ? tr("节点中止传输，中止代码0x%1").arg(code, 8, 16, QLatin1Char('0'))
                            : tr("未收到节点应答");
    const QString object = QStringLiteral("0x%1:%2")
                               .arg(c.index, 4, 16, QLatin1Char('0'))
                               .arg(c.subIndex, 2, 16, QLatin1Char('0'));
    QMessageBox::warning(this, tr("提示"),
                         tr("全部发送在第%1行停止：%2%3失败（%4）。\n其后的%5条命令未发送。")
                             .arg(outcome.failedRow + 1)
                             .arg(c.isWrite() ? tr("写入") : tr("读取"), object, why)
                             .arg(list->rowCount() - outcome.failedRow - 1));
}

// Drive actions.

void DebugWidget::on_btnReset_clicked() {
    if (!hasNode()) {
        QMessageBox::warning(this, tr("提示"), MotorManager::noNodeText());
        return;
    }
    // Any answer but Yes, closing the box included, leaves the drive as it is.
    if (QMessageBox::information(this, tr("提示"), tr("是否确定恢复出厂设置?恢复出厂设置后,电机会自动重启!"),
                                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The node restarts after the restore: a running motion is stopped
    // first, as a scan does, or its plan would go on sending set-points to a
    // drive that has just fallen out of operation.
    ControlApp *a = Singleton<ControlApp>::instance();
    a->motorControl()->stop(deviceIndex(), a->motorManager()->currentId());
    const int result = canopen_setRestoreDefaultParameters(deviceIndex(), nodeId(), RestoreSignature,
                                                           timebudget::requestMs());
    if (result == 0)
        QMessageBox::information(this, tr("提示"), tr("恢复出厂设置成功，电机将自动重启!"));
    else
        QMessageBox::warning(this, tr("提示"), tr("恢复出厂设置失败!"));
}

void DebugWidget::on_btnSave_clicked() {
    if (!hasNode()) {
        QMessageBox::warning(this, tr("提示"), MotorManager::noNodeText());
        return;
    }
    const QString line = tr("请等待保存完成，保存过程中不要断电！！！");
    QMessageBox waiting;
    waiting.setWindowTitle(tr("提示"));
    waiting.setText(line + QLatin1Char('\n') + line + QLatin1Char('\n') + line);
    waiting.setStyleSheet(QStringLiteral("font-size:20px; color:red;"));
    // show() returns at once, where exec() would wait for the user and hold up the save.
    waiting.show();
    // Lets the box be painted before saveParams() occupies this thread; otherwise it could stay
    // blank or unseen until the save is over.
    QCoreApplication::processEvents();
    const bool saved = Singleton<ControlApp>::instance()->product()->saveParams(deviceIndex(), nodeId());
    // The waiting box goes first, whatever the outcome: it must not stay
    // behind the answer.
    waiting.close();
    if (saved) {
        QMessageBox::information(this, tr("提示"), tr("保存成功!"));
    } else {
        QMessageBox::warning(this, tr("提示"), tr("保存数据失败!请重试!"));
    }
}
