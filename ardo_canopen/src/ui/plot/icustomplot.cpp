/*
 * Draws two vertical time cursors over the curves and keeps their labels and the statistics box in
 * step with the visible range. Each cursor's place is stored as a fraction of the time axis;
 * refreshCursors turns the fractions into plot times and moves the line items, and a mouse drag
 * goes the other way, from pixel to time to fraction. The labels and the statistics read the time
 * back from the lines' point1, so a line has to be moved before either is updated. Panning and
 * zooming go to QCustomPlot first, and the cursors are then placed again on the new range.
 */
#include "plot/icustomplot.h"

#include <algorithm>

// The items register themselves with the plot given to their constructor, which owns and deletes
// them, so there is no delete here.
ICustomPlot::ICustomPlot(QWidget *parent)
    : QCustomPlot(parent),
      cursorLineX1_(new QCPItemStraightLine(this)),
      cursorLineX2_(new QCPItemStraightLine(this)),
      cursorLabelX1_(new QCPItemText(this)),
      cursorLabelX2_(new QCPItemText(this)),
      connectorX1_(new QCPItemLine(this)),
      connectorX2_(new QCPItemLine(this)),
      statisticsText_(new QCPItemText(this)) {
    clearGraphs();
    setNotAntialiasedElements(QCP::aeAll);
    setAntialiasedElements(QCP::aeNone);
    setBackground(QColor(35, 38, 41));

    const QColor axisColor(200, 200, 200);
    QFont tickFont;
    tickFont.setPointSize(12);
    for (QCPAxis *axis : {xAxis, yAxis}) {
        axis->setTickLabelFont(tickFont);
        axis->setLabelColor(axisColor);
        axis->setTickLabelColor(axisColor);
        const QPen pen(axisColor, 1, Qt::SolidLine);
        axis->setBasePen(pen);
        axis->setTickPen(pen);
        axis->setSubTickPen(pen);
        axis->grid()->setPen(QPen(QColor(150, 150, 150), 1, Qt::DotLine));
        axis->grid()->setSubGridPen(QPen(QColor(150, 150, 150, 50), 1, Qt::DotLine));
        axis->grid()->setSubGridVisible(true);
        axis->grid()->setZeroLinePen(QPen(QColor(150, 150, 150)));
    }
    xAxis->setLabel(tr("时间(s)"));
    // A target for the ticker, which picks round steps and may give a few ticks more or less.
    xAxis->ticker()->setTickCount(10);
    yAxis->setLabel(tr("测量值"));
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    statisticsText_->setLayer(QStringLiteral("overlay"));
    statisticsText_->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    statisticsText_->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Coordinates of this type are fractions of the axis rectangle, measured from its top left.
    // With the right and top alignment the box's top right corner sits at 95% of the width and 65%
    // of the height, whatever range is shown.
    statisticsText_->position->setType(QCPItemPosition::ptAxisRectRatio);
    statisticsText_->position->setCoords(0.95, 0.65);
    statisticsText_->setText(QStringLiteral("Statistics will be shown here"));
    statisticsText_->setFont(QFont(font().family(), 10));
    statisticsText_->setBrush(QBrush(QColor(255, 255, 255, 200)));
    statisticsText_->setPadding(QMargins(5, 5, 5, 5));

    // Items are visible when created, so they are hidden here, once all of them exist.
    setCursorVisible(false);
    replot();
}

void ICustomPlot::setCursorVisible(bool visible) {
    cursorsVisible_ = visible;
    // The element type is spelled out because the items are of different classes and a plain
    // braced list would have no common type to deduce.
    for (QCPAbstractItem *item : std::initializer_list<QCPAbstractItem *>{
             cursorLineX1_, cursorLineX2_, cursorLabelX1_, cursorLabelX2_, connectorX1_, connectorX2_,
             statisticsText_})
        item->setVisible(visible);
    // The items are not moved while hidden, so showing them has to place them on the current
    // range.
    refreshCursors();
}

void ICustomPlot::refreshCursors() {
    if (cursorsVisible_) {
        const QCPRange r = xAxis->range();
        // With a range of 10 to 40 s, the fraction 0.333 gives 10 + 0.333 * 30 = 19.99 s.
        const double x1 = r.lower + ratioX1_ * (r.upper - r.lower);
        const double x2 = r.lower + ratioX2_ * (r.upper - r.lower);
        styleCursor(cursorLineX1_, cursorLabelX1_, connectorX1_, Qt::yellow, x1);
        styleCursor(cursorLineX2_, cursorLabelX2_, connectorX2_, Qt::white, x2);
        // Needs the line already placed by styleCursor. The two height ratios differ so that the
        // labels stand at different heights when the cursors come close together.
        updateCursorLabel(cursorLineX1_, cursorLabelX1_, connectorX1_, Qt::yellow, 0.12);
        updateCursorLabel(cursorLineX2_, cursorLabelX2_, connectorX2_, Qt::white, 0.22);
        updateStatistics();
    }
    replot();
}

void ICustomPlot::styleCursor(QCPItemStraightLine *line, QCPItemText *label, QCPItemLine *connector,
                              const QColor &color, double x) {
    line->setPen(QPen(color, 2, Qt::DashLine));
    line->setSelectable(true);
    const QCPRange y = yAxis->range();
    // The item draws an endless line through its two points; equal x values make it vertical.
    line->point1->setCoords(x, y.lower);
    line->point2->setCoords(x, y.upper);
    label->setColor(color);
    connector->setHead(QCPLineEnding::esNone);
    connector->setTail(QCPLineEnding::esNone);
}

void ICustomPlot::updateCursorLabel(QCPItemStraightLine *line, QCPItemText *label, QCPItemLine *connector,
                                    const QColor &color, double heightRatio) {
    const double x = line->point1->coords().x();
    QString text = QStringLiteral("time(s): %1").arg(x, 0, 'f', 3);
    for (int g = 0; g < graphCount(); ++g) {
        QCPGraph *gr = graph(g);
        if (!gr->visible())
            continue;
        const QString name = gr->name().isEmpty() ? tr("曲线%1").arg(g + 1) : gr->name();
        // Both texts go into one arg call, which fills the places in a single pass, so a percent
        // sign with a digit in a curve's name is not taken for a place.
        text += QStringLiteral("\n%1: %2").arg(name, valueAt(gr, x));
    }
    label->setText(text);
    label->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QCPRange xr = xAxis->range();
    const QCPRange yr = yAxis->range();
    // Measured down from the top of the value range: for 0 to 100 and a ratio of 0.12 the label is
    // at 88.
    const double y = yr.upper - heightRatio * (yr.upper - yr.lower);
    const double offset = 0.02 * (xr.upper - xr.lower);
    label->position->setType(QCPItemPosition::ptPlotCoords);
    // Right of the middle the label goes to the left of its line, so that it does not run out of
    // the chart. With a range of 0 to 10 the offset is 0.2: a cursor at 6 has the label's right
    // edge at 5.8, one at 4 has the left edge at 4.2.
    if (x > (xr.lower + xr.upper) / 2) {
        label->setPositionAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->position->setCoords(x - offset, y);
    } else {
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->position->setCoords(x + offset, y);
    }
    label->setFont(QFont(font().family()));
    label->setPadding(QMargins(5, 2, 5, 2));
    label->setPen(Qt::NoPen);
    connector->start->setParentAnchor(label->position);
    // With a parent anchor the coordinates are an offset from it, so zero puts the start on the
    // label's position and lets it follow the label.
    connector->start->setCoords(0, 0);
    connector->end->setCoords(x, yr.upper);
    connector->setPen(QPen(color, 1, Qt::DotLine));
}

QString ICustomPlot::valueAt(const QCPGraph *graph, double x) {
    const QSharedPointer<QCPGraphDataContainer> data = graph->data();
    if (data->isEmpty())
        return QStringLiteral("--");
    // The points are sorted by key: one binary search finds the first point
    // not below x.
    const auto begin = data->constBegin();
    const auto end = data->constEnd();
    const auto at =
        std::lower_bound(begin, end, x, [](const QCPGraphData &d, double k) { return d.key < k; });
    double value;
    // A sample that equals x up to rounding is taken as it is, without interpolation.
    if (at != end && qFuzzyCompare(at->key, x)) {
        value = at->value;
    } else if (data->size() > 1) {
        // Both ends are tested before the interpolation, which reads the sample before at and at
        // itself.
        if (at == begin) {
            value = at->value;
        } else if (at == end) {
            value = (end - 1)->value;
        } else {
            const auto before = at - 1;
            // The earlier key is below x and the later one is not, so the divisor is above zero.
            // Samples (1, 10) and (2, 20) at x = 1.25 give 10 + 10 * 0.25 / 1 = 12.50.
            value = before->value + (at->value - before->value) * (x - before->key) / (at->key - before->key);
        }
    } else {
        value = begin->value;
    }
    return QString::number(value, 'f', 2);
}

QString ICustomPlot::statisticsFor(double a, double b) const {
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    QString text = tr("Statistics between X1 (%1) and X2 (%2):").arg(lo, 0, 'f', 2).arg(hi, 0, 'f', 2);
    for (int g = 0; g < graphCount(); ++g) {
        QCPGraph *gr = graph(g);
        if (!gr->visible())
            continue;
        const QString name = gr->name().isEmpty() ? QStringLiteral("Graph %1").arg(g + 1) : gr->name();
        const QSharedPointer<QCPGraphDataContainer> data = gr->data();
        // The true arguments widen the span by one sample on each side where there is one: with
        // samples at 1, 2, 3, 4 and 5 and cursors at 2.5 and 3.5, those at 2, 3 and 4 count. A
        // graph that has data therefore yields at least one sample.
        auto it = data->findBegin(lo, true);
        const auto stop = data->findEnd(hi, true);
        if (it == stop) {
            text += QStringLiteral("\n%1: No data").arg(name);
            continue;
        }
        // Starting from the first sample keeps the limits real values, and since the span is not
        // empty, count cannot be zero in the average.
        double mn = it->value, mx = it->value, sum = 0;
        int count = 0;
        for (; it != stop; ++it) {
            mn = std::min(mn, it->value);
            mx = std::max(mx, it->value);
            sum += it->value;
            ++count;
        }
        const double avg = sum / count;
        // Half the swing relative to the midpoint, in percent: 90 and 110 give 20 / 200 * 100 =
        // 10. Limits that cancel out, such as -5 and 5, would divide by zero and give 0.
        const double fluct = (mx + mn) != 0 ? (mx - mn) / (mx + mn) * 100 : 0;
        text += QStringLiteral("\n%1: Min=%2, Max=%3, Avg=%4, Fluct=%5%")
                    .arg(name)
                    .arg(mn, 0, 'f', 2)
                    .arg(mx, 0, 'f', 2)
                    .arg(avg, 0, 'f', 2)
                    .arg(fluct, 0, 'f', 2);
    }
    return text;
}

void ICustomPlot::updateStatistics() {
    statisticsText_->setText(
        statisticsFor(cursorLineX1_->point1->coords().x(), cursorLineX2_->point1->coords().x()));
}

void ICustomPlot::mousePressEvent(QMouseEvent *event) {
    // Hidden cursors cannot be grabbed: the press then drags the range.
    if (event->button() == Qt::LeftButton && cursorsVisible_) {
        QCPAbstractItem *item = itemAt(event->pos(), true);
        if (item == cursorLineX1_ || item == cursorLineX2_) {
            draggingX1_ = item == cursorLineX1_;
            draggingX2_ = item == cursorLineX2_;
            // Returning without the base class keeps QCustomPlot from starting a range drag with
            // the same press.
            event->accept();
            return;
        }
    }
    QCustomPlot::mousePressEvent(event);
}

void ICustomPlot::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        draggingX1_ = draggingX2_ = false;
    QCustomPlot::mouseReleaseEvent(event);
}

void ICustomPlot::mouseMoveEvent(QMouseEvent *event) {
    if (!draggingX1_ && !draggingX2_) {
        QCustomPlot::mouseMoveEvent(event);
        // The base class may just have dragged the range, so the cursors are moved back to their
        // fractions of it.
        refreshCursors();
        return;
    }
    const double x = xAxis->pixelToCoord(event->pos().x());
    const QCPRange r = xAxis->range();
    if (draggingX1_) {
        // The inverse of the sum in refreshCursors: x = 25 in a range of 10 to 40 gives 0.5.
        // Without it the next refresh would put the cursor back where it was before the drag.
        ratioX1_ = (x - r.lower) / (r.upper - r.lower);
        // Two different heights are enough to define the endless vertical line; they need not
        // match the value range.
        cursorLineX1_->point1->setCoords(x, 0);
        cursorLineX1_->point2->setCoords(x, 1);
        // The colour reaches only the connector, which is blue during the drag (red for X2) until
        // refreshCursors paints it in the cursor's own colour again.
        updateCursorLabel(cursorLineX1_, cursorLabelX1_, connectorX1_, Qt::blue, 0.12);
    } else {
        ratioX2_ = (x - r.lower) / (r.upper - r.lower);
        cursorLineX2_->point1->setCoords(x, 0);
        cursorLineX2_->point2->setCoords(x, 1);
        updateCursorLabel(cursorLineX2_, cursorLabelX2_, connectorX2_, Qt::red, 0.22);
    }
    updateStatistics();
    replot();
}

void ICustomPlot::wheelEvent(QWheelEvent *event) {
    // The zoom comes first, because refreshCursors works from the range it leaves behind.
    QCustomPlot::wheelEvent(event);
    refreshCursors();
}
