#include "modelfordebug.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextStream>
#include <QTimerEvent>

#include <cstdio>

#include "device/idevice.h"

namespace {

constexpr int RefreshMs = 300;
constexpr int ColumnCount = 7;

}  // namespace

IModelForDebug::IModelForDebug(QObject *parent) : QStandardItemModel(parent) {
    setColumnCount(ColumnCount);
    setHorizontalHeaderLabels({QStringLiteral("No."), QStringLiteral("Time"), QStringLiteral("TR"),
                               QStringLiteral("rtr"), QStringLiteral("cobid"), QStringLiteral("len"),
                               QStringLiteral("data")});
}

void IModelForDebug::startUpdate() {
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
    if (!frames.isEmpty())
        appendFrames(frames);
}

void IModelForDebug::clearRows() {
    removeRows(0, rowCount());
    rowCounter_ = 0;
}

QString IModelForDebug::timeText(int32_t ms) {
    if (ms < 0)
        ms = 0;
    char text[16];
    const int h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, z = ms % 1000;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", h % 100, m, s, z);
    return QString::fromLatin1(text);
}

QString IModelForDebug::cobidText(uint32_t id) { return QStringLiteral("0x") + QString::number(id, 16); }

QString IModelForDebug::dataText(const QByteArray &data) { return QString::fromLatin1(data.toHex(' ')); }

void IModelForDebug::appendFrames(const QList<CanFrameRecord> &frames) {
    static const QBrush received(QColor(19, 57, 44));
    const bool colour = colourReceived();
    const int first = rowCount();
    const int n = frames.size();
    setRowCount(first + n);
    // The cells are filled with the model's signals held back and announced
    // by one dataChanged: a busy bus brings over a thousand rows a tick, and
    // a signal per cell would make the filter and the view redo their work
    // for each.
    const bool wasBlocked = blockSignals(true);
    for (int i = 0; i < n; ++i) {
        const CanFrameRecord &f = frames.at(i);
        const int row = first + i;
        const QString texts[ColumnCount] = {QString::number(rowCounter_++),
                                            timeText(f.msecsOfDay),
                                            f.isSent ? QStringLiteral("1") : QStringLiteral("0"),
                                            f.remote ? QStringLiteral("1") : QStringLiteral("0"),
                                            cobidText(f.id),
                                            QString::number(f.data.size()),
                                            dataText(f.data)};
        const bool paint = colour && !f.isSent;
        for (int c = 0; c < ColumnCount; ++c) {
            auto *item = new QStandardItem(texts[c]);
            if (paint)
                item->setBackground(received);
            setItem(row, c, item);
        }
    }
    blockSignals(wasBlocked);
    emit dataChanged(index(first, 0), index(first + n - 1, ColumnCount - 1));
    if (rowCount() > MaxRows)
        removeRows(0, rowCount() - MaxRows);
    emit updateShowData();
}

bool IModelForDebug::writeCsv(QAbstractItemModel *model, const QString &path, int rowLimit) {
    const int rows = rowLimit < 0 ? model->rowCount() : qMin(rowLimit, model->rowCount());
    const int columns = model->columnCount();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    for (int c = 0; c < columns; ++c)
        out << model->headerData(c, Qt::Horizontal).toString() << ',';
    out << '\n';
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            out << model->index(r, c).data().toString() << ',';
        out << '\n';
    }
    out.flush();
    const bool ok = out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

void IModelForDebug::exportToCsv(QAbstractItemModel *model, QWidget *parent) {
    // Rows that arrive while the dialog is open are not exported.
    const int rows = model->rowCount();
    const QString path = QFileDialog::getSaveFileName(
        nullptr, tr("保存表格"), QDir::currentPath() + QStringLiteral("/DebugConfig"), tr("csv File(*.csv)"));
    if (path.isEmpty())
        return;
    if (!writeCsv(model, path, rows))
        QMessageBox::warning(parent, tr("提示"), tr("文件保存失败：%1").arg(path));
}

void ModelForLogging::takeFrames(QList<CanFrameRecord> &out) { IDevice::takeLogFrames(out); }

void ModelForError::takeFrames(QList<CanFrameRecord> &out) { IDevice::takeErrorFrames(out); }
