#pragma once
// The plot page's chart: a dark QCustomPlot with two draggable cursors, their value labels and a statistics
// box.

#include <qcustomplot.h>

// The chart of the plot page. Two cursors X1 and X2, kept as fractions of
// the visible time range (so they stay put on screen while the axis
// scrolls), each with a label giving every visible curve's value at its
// time; a box gives Min, Max, Avg and Fluct of every visible curve between
// them. Nothing is antialiased: the chart is redrawn at every flush tick.
class ICustomPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit ICustomPlot(QWidget *parent = nullptr);

    // Shows or hides lines, labels, connectors and statistics together.
    void setCursorVisible(bool visible);
    bool cursorVisible() const { return cursorsVisible_; }
    // Re-places the shown cursors at their fractions of the current range,
    // recomputes labels and statistics, and replots (also when hidden).
    void refreshCursors();

    // The graph's value at time x in fixed notation with two decimals:
    // exact at a sample, linear between two, the first before the first and
    // the last after the last; "--" without data.
    static QString valueAt(const QCPGraph *graph, double x);
    // The statistics text for the cursors at times a and b (either order).
    QString statisticsFor(double a, double b) const;

    double ratioX1() const { return ratioX1_; }
    double ratioX2() const { return ratioX2_; }
    QCPItemStraightLine *cursorLineX1() const { return cursorLineX1_; }
    QCPItemStraightLine *cursorLineX2() const { return cursorLineX2_; }
    QCPItemText *cursorLabelX1() const { return cursorLabelX1_; }
    QCPItemText *cursorLabelX2() const { return cursorLabelX2_; }
    QCPItemText *statisticsText() const { return statisticsText_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void styleCursor(QCPItemStraightLine *line, QCPItemText *label, QCPItemLine *connector,
                     const QColor &color, double x);
    void updateCursorLabel(QCPItemStraightLine *line, QCPItemText *label, QCPItemLine *connector,
                           const QColor &color, double heightRatio);
    void updateStatistics();

    bool draggingX1_ = false;
    bool draggingX2_ = false;
    bool cursorsVisible_ = false;
    double ratioX1_ = 0.333;
    double ratioX2_ = 0.666;
    QCPItemStraightLine *cursorLineX1_;
    QCPItemStraightLine *cursorLineX2_;
    QCPItemText *cursorLabelX1_;
    QCPItemText *cursorLabelX2_;
    QCPItemLine *connectorX1_;
    QCPItemLine *connectorX2_;
    QCPItemText *statisticsText_;
};
