/*
 * Keeps logged CAN frames as rows for a table view and writes a table out as CSV. A timer tick
 * calls refresh(), which takes the pending frames through the subclass's takeFrames() and hands
 * them to appendFrames(); that trims the oldest rows, adds the new ones and emits
 * updateShowData(). Cell texts are made in data() from the stored frame. With the timer stopped no
 * tick fetches frames, though a direct refresh() still does. The CSV functions are static and work
 * on whatever model they are given.
 */
#include "modelfordebug.h"

#include <QBrush>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimerEvent>

#include <cstdio>

#include "config/savefile.h"
#include "device/idevice.h"

namespace {

constexpr int RefreshMs = 300;

}  // namespace

IModelForDebug::IModelForDebug(QObject *parent) : QAbstractTableModel(parent) {}

int IModelForDebug::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int IModelForDebug::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant IModelForDebug::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char *const titles[ColumnCount] = {"No.", "Time", "TR", "rtr", "cobid", "len", "data"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromLatin1(titles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant IModelForDebug::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= ColumnCount)
        return QVariant();
    const Row &row = rows_[size_t(index.row())];
    const CanFrameRecord &f = row.frame;
    if (role == Qt::BackgroundRole) {
        static const QBrush received(QColor(19, 57, 44));
        return colourReceived() && !f.isSent ? QVariant(received) : QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    switch (index.column()) {
    case ColNo: return QString::number(row.number);
    case ColTime: return timeText(f.msecsOfDay);
    case ColTR: return f.isSent ? QStringLiteral("1") : QStringLiteral("0");
    case ColRtr: return f.remote ? QStringLiteral("1") : QStringLiteral("0");
    case ColCobid: return cobidText(f.id);
    case ColLen: return QString::number(f.data.size());
    default: return dataText(f.data);
    }
}

void IModelForDebug::startUpdate() {
    // A second timer would overwrite the id of the first, which stopUpdate() could then no longer
    // kill.
    if (timerId_ == 0)
        timerId_ = startTimer(RefreshMs, Qt::CoarseTimer);
}

void IModelForDebug::stopUpdate() {
    if (timerId_ != 0)
        killTimer(timerId_);
    timerId_ = 0;
}

void IModelForDebug::timerEvent(QTimerEvent *) { refresh(); }

void IModelForDebug::refresh() {
    QList<CanFrameRecord> frames;
    takeFrames(frames);
    // An empty batch must not reach appendFrames(): with n = 0 it would announce an insertion
    // whose last row lies before its first.
    if (!frames.isEmpty())
        appendFrames(frames);
}

void IModelForDebug::clearRows() {
    beginResetModel();
    rows_.clear();
    rowCounter_ = 0;
    endResetModel();
}

QString IModelForDebug::timeText(int32_t ms) {
    if (ms < 0)
        ms = 0;
    char text[16];
    // 3723004 ms gives 01:02:03:004. An int32_t can hold 596 hours, so the hours are cut to two
    // digits; the text then takes 12 characters and fits the buffer.
    const int h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, z = ms % 1000;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", h % 100, m, s, z);
    return QString::fromLatin1(text);
}

QString IModelForDebug::cobidText(uint32_t id) { return QStringLiteral("0x") + QString::number(id, 16); }

QString IModelForDebug::dataText(const QByteArray &data) { return QString::fromLatin1(data.toHex(' ')); }

void IModelForDebug::appendFrames(const QList<CanFrameRecord> &frames) {
    // The oldest rows go before the new ones come, and frames of a batch
    // larger than the log are only counted: the table ends as if it had
    // taken them all and then trimmed, without ever holding more than
    // MaxRows rows.
    const int skip = frames.size() > MaxRows ? frames.size() - MaxRows : 0;
    // Frames left out still use up their numbers: with the counter at 1, a batch of 25000 skips
    // 5000 and the first row kept is number 5001.
    rowCounter_ += skip;
    const int n = frames.size() - skip;
    // With 19990 rows and 50 new frames the excess is 40: the 40 oldest go and the table ends at
    // 20000. When frames were skipped, n is MaxRows and all the old rows go.
    const int excess = int(rows_.size()) + n - MaxRows;
    if (excess > 0) {
        const int drop = qMin(excess, int(rows_.size()));
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        rows_.erase(rows_.begin(), rows_.begin() + drop);
        endRemoveRows();
    }
    const int first = int(rows_.size());
    beginInsertRows(QModelIndex(), first, first + n - 1);
    for (int i = 0; i < n; ++i)
        rows_.push_back(Row{rowCounter_++, frames.at(skip + i)});
    endInsertRows();
    emit updateShowData();
}

// Reads through the model interface alone, so a filtering proxy exports the rows it lets through,
// in its order. The whole text is built in memory first and handed to savefile::write() in one
// piece, as UTF-8.
QString IModelForDebug::writeCsv(QAbstractItemModel *model, const QString &path, int rowLimit) {
    const int rows = rowLimit < 0 ? model->rowCount() : qMin(rowLimit, model->rowCount());
    const int columns = model->columnCount();
    QString text;
    for (int c = 0; c < columns; ++c)
        text += model->headerData(c, Qt::Horizontal).toString() + QLatin1Char(',');
    text += QLatin1Char('\n');
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            text += model->index(r, c).data().toString() + QLatin1Char(',');
        text += QLatin1Char('\n');
    }
    return savefile::write(path, text.toUtf8());
}

void IModelForDebug::exportToCsv(QAbstractItemModel *model, QWidget *parent) {
    // Rows that arrive while the dialog is open are not exported.
    const int rows = model->rowCount();
    const QString path = QFileDialog::getSaveFileName(
        nullptr, tr("保存表格"), QDir::currentPath() + QStringLiteral("/DebugConfig"), tr("csv File(*.csv)"));
    if (path.isEmpty())
        return;
    const QString failure = writeCsv(model, path, rows);
    if (!failure.isEmpty())
        QMessageBox::warning(parent, tr("提示"), tr("文件保存失败：%1").arg(failure));
}

void ModelForLogging::takeFrames(QList<CanFrameRecord> &out) { IDevice::takeLogFrames(out); }

void ModelForError::takeFrames(QList<CanFrameRecord> &out) { IDevice::takeErrorFrames(out); }
