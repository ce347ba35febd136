#pragma once
// The oscilloscope's plot canvas: the studio's dark look, six channel colours,
// two measuring cursors whose labels show every channel's value at the cursor,
// a zoom rectangle drawn with the mouse, step and zoom operations, a
// remembered home view and a context menu for the shown time span.

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QStringList>

#include <qcustomplot.h>

class ICustomPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit ICustomPlot(QWidget *parent = nullptr);
    ~ICustomPlot() override;

    // Capture and home view.
    void beginCapture();
    void endCapture();
    void resetView();
    bool isCapturing() const { return capturing; }
    void saveHome();
    void saveHomeIfCapturing();
    // Back to the home ranges when the view was zoomed or moved.
    void restoreHome();
    // The same on resuming from a pause, which also forgets the saved home.
    void resumeHome();
    void leaveZoom();

    // View operations of the oscilloscope's buttons and time-span menu.
    void stepLeft();
    void stepRight();
    void zoomIn();
    void showLastSeconds();

    // Measuring cursors.
    void showCursors(bool on);
    bool cursorsVisible() const { return cursorsShown; }
    // Time of cursor 1 or 2 in ms (where its line stands).
    double cursorTime(int cursor) const;
    QCPItemText *cursorLabel(int cursor, int channel) const;
    // Puts cursor 1 or 2 at time x (ms), as dragging it there does.
    void placeCursor(int cursor, double x);

    void setChannelNames(const QStringList &names);
    void setChannelVisible(int channel, bool on);
    QList<QColor> colors() const { return channelColors; }
    int shownSeconds() const { return secondsShown; }
    bool isZoomed() const { return zoomed; }
    bool isMoved() const { return moved; }

public slots:
    void slotControlKeyPress(bool pressed);
    void onTableContextMenu(const QPoint &pos);

signals:
    void signEnlarge(bool zoomed);
    void signUpdateEnlarge();
    void signXShowRange(int seconds);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void startZoomRect(const QPoint &at);
    // A step of the view: a zoomed view keeps its start and scales its span
    // by `factor`; a long one moves a tenth of the shown time in `direction`;
    // a short one scales from 0.
    void step(double factor, int direction);
    void fitValueAxis();
    void publishMeasureRange();
    // Moves the shown cursor labels apart where they would cover each other,
    // each as little as it takes from the value it stands for.
    void layoutCursorLabels();
    // The frequency-response analysis of the shown capture (context menu).
    void openFrequencyAnalysis();

    quint8 channelTotal = 6;
    bool ctrlDown = false;
    bool capturing = false;
    QCPRange homeX{0, 1000};
    QCPRange homeY{0, 5};
    bool rubberBandActive = false;
    QPoint pressPos;
    QRect rubberRect;
    bool cursorsShown = false;
    QCPItemLine *cursorLine1 = nullptr;
    QList<QCPItemText *> cursorLabels1;
    QCPItemLine *cursorLine2 = nullptr;
    QList<QCPItemText *> cursorLabels2;
    // The value each label of cursor 1 and 2 stands for (where it belongs
    // when nothing is in its way).
    double labelValues[2][6] = {};
    int draggedCursor = 0;
    QList<QColor> channelColors;
    QStringList channelNames;
    bool zoomed = false;
    bool moved = false;
    bool yFitted = false;
    bool homeSaved = false;
    int secondsShown = 10;
};
