#pragma once
// The CAN traffic log and the SDO abort log of the debug page, and their CSV
// export.

#include <QAbstractTableModel>
#include <QList>

#include <deque>

#include "device/canframerecord.h"

class QAbstractItemModel;
class QWidget;

// A log of CAN frames: one row of seven texts per frame (No., Time, TR, rtr,
// cobid, len, data), appended in batches every 300 ms from the device's frame
// list while the refresh runs, the oldest rows removed beyond MaxRows.
//
// The rows keep the frames themselves and make their texts when asked: a
// busy bus brings over a thousand rows a tick and the oldest go at the same
// rate, which a table of item objects cannot keep up with (removing items
// from its front costs a search per item).
class IModelForDebug : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int MaxRows = 20000;
    enum Column { ColNo, ColTime, ColTR, ColRtr, ColCobid, ColLen, ColData, ColumnCount };

    explicit IModelForDebug(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void startUpdate();
    void stopUpdate();
    bool isUpdating() const { return timerId_ != 0; }
    // Removes every row; the next frame is numbered 0.
    virtual void clear() = 0;

    // Takes the pending frames and appends them at once (what a refresh tick
    // does).
    void refresh();
    // The frame of a row (row in range).
    const CanFrameRecord &frameAt(int row) const { return rows_[size_t(row)].frame; }

    // Asks for a file and writes the rows and columns `model` has now; a
    // file that cannot be written is reported in a warning box over
    // `parent`, and a file of that name stays as it was. A cancelled dialog
    // writes nothing and says nothing.
    static void exportToCsv(QAbstractItemModel *model, QWidget *parent = nullptr);
    // Header line, then one line per row, every cell followed by a comma,
    // unquoted; at most rowLimit rows when it is not negative. Returns why
    // the file could not be written (config/savefile.h), empty when it was.
    static QString writeCsv(QAbstractItemModel *model, const QString &path, int rowLimit = -1);

    // Texts of a frame's cells.
    static QString timeText(int32_t msecsOfDay);
    static QString cobidText(uint32_t id);
    static QString dataText(const QByteArray &data);

signals:
    // Once after each batch of rows.
    void updateShowData();

protected:
    void timerEvent(QTimerEvent *event) override;
    virtual void takeFrames(QList<CanFrameRecord> &out) = 0;
    // Received frames get the traffic colour.
    virtual bool colourReceived() const = 0;
    void clearRows();

private:
    struct Row {
        int number;
        CanFrameRecord frame;
    };
    void appendFrames(const QList<CanFrameRecord> &frames);

    std::deque<Row> rows_;
    int timerId_ = 0;
    int rowCounter_ = 1;
};

// Every frame but the SDO aborts; received rows coloured.
class ModelForLogging : public IModelForDebug {
    Q_OBJECT
public:
    using IModelForDebug::IModelForDebug;
    void clear() override { clearRows(); }

protected:
    void takeFrames(QList<CanFrameRecord> &out) override;
    bool colourReceived() const override { return true; }
};

// The SDO abort frames.
class ModelForError : public IModelForDebug {
    Q_OBJECT
public:
    using IModelForDebug::IModelForDebug;
    void clear() override { clearRows(); }

protected:
    void takeFrames(QList<CanFrameRecord> &out) override;
    bool colourReceived() const override { return false; }
};
