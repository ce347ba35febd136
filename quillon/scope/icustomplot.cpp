/*
 * Sets up the scope's canvas and turns mouse, key and button input into changes of the axis ranges
 * and of the two cursors. The view's state is held in flags and a pair of home ranges: zooming
 * sets `zoomed`, stepping sets `moved`, and a return home acts only when one of them is set.
 * placeCursor snaps a cursor to a sample and writes its labels; layoutCursorLabels then spreads
 * them, there and after each layout pass. Cursor times are published to GlobalInstance, while zoom
 * changes leave as signals.
 */
#include "icustomplot.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <limits>

#include "fftdialog.h"
#include "globalinstance.h"
#include "valueaxis.h"

namespace {

const QColor kBackground(35, 38, 41);
const QColor kAxisColor(200, 200, 200);
const QColor kGridColor(150, 150, 150);
// A press grabs a cursor line only when it lands less than this many pixels from it: 29 is near
// enough, 30 is not.
constexpr int kGrabPixels = 30;
const int kSpans[] = {10, 60, 120};

QPen axisPen() { return QPen(QBrush(kAxisColor), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin); }

void styleAxis(QCPAxis *axis) {
    QFont font;
    font.setPointSize(8);
    axis->setTickLabelFont(font);
    axis->setLabelColor(kAxisColor);
    axis->setTickLabelColor(kAxisColor);
    axis->setBasePen(axisPen());
    axis->setTickPen(axisPen());
    axis->setSubTickPen(axisPen());
    axis->grid()->setPen(
        QPen(QBrush(QColor(150, 150, 150, 255)), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    axis->grid()->setSubGridPen(QPen(QBrush(QColor(150, 150, 150, 50)), 1, Qt::DotLine));
    axis->grid()->setSubGridVisible(true);
    axis->grid()->setZeroLinePen(QPen(kGridColor));
}

}  // namespace

ICustomPlot::ICustomPlot(QWidget *parent) : QCustomPlot(parent) {
    clearItems();
    setNotAntialiasedElements(QCP::aeAll);
    setNoAntialiasingOnDrag(true);
    // Channels are drawn 2 pixels wide: without this, stroking six graphs of
    // tens of thousands of points takes hundreds of milliseconds per replot.
    setPlottingHint(QCP::phFastPolylines, true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // With this policy Qt reports a right click through customContextMenuRequested, which is
    // connected to the menu below.
    setContextMenuPolicy(Qt::CustomContextMenu);

    setBackground(QBrush(kBackground));
    axisRect()->setBackground(QBrush(kBackground));
    styleAxis(xAxis);
    styleAxis(yAxis);
    xAxis->setLabel(QStringLiteral("时间(ms)"));
    xAxis->ticker()->setTickCount(10);
    yAxis->setLabel(QStringLiteral("测量值"));
    legend->setVisible(false);
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    legend->setBrush(QColor(255, 255, 255, 0));
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    channelColors = {QColor(255, 0, 0),   QColor(255, 255, 0),  QColor(0, 157, 255),
                     QColor(255, 0, 255), QColor(238, 125, 79), QColor(0, 255, 0)};
    // Filled in advance so that setChannelNames can assign by index without growing the list.
    for (int i = 0; i < channelTotal; ++i)
        channelNames.append(QString());

    // The plot owns the items created here. QCustomPlot gives the overlay layer a paint buffer of
    // its own, which lets mouseMoveEvent redraw cursors and labels without stroking the graphs
    // again.
    const QPen cursorPen(QBrush(Qt::blue), 3, Qt::DashLine);
    for (QCPItemLine **line : {&cursorLine1, &cursorLine2}) {
        *line = new QCPItemLine(this);
        (*line)->setPen(cursorPen);
        (*line)->setLayer(QStringLiteral("overlay"));
    }
    // Labels are appended in channel order, so an index into either list is the channel number.
    for (int cursor = 1; cursor <= 2; ++cursor) {
        QList<QCPItemText *> &labels = cursor == 1 ? cursorLabels1 : cursorLabels2;
        for (int i = 0; i < channelTotal; ++i) {
            auto *label = new QCPItemText(this);
            label->setText(QString());
            label->position->setType(QCPItemPosition::ptPlotCoords);
            label->setColor(channelColors.at(i));
            label->setBrush(QBrush(kBackground));
            label->setLayer(QStringLiteral("overlay"));
            label->setVisible(false);
            label->setPositionAlignment(cursor == 1 ? (Qt::AlignLeft | Qt::AlignTop)
                                                    : (Qt::AlignRight | Qt::AlignTop));
            labels.append(label);
        }
    }
    // Labels keep clear of each other at every view: after each layout pass,
    // when the pixels of their values are known, and before they are drawn.
    connect(this, &QCustomPlot::afterLayout, this, &ICustomPlot::layoutCursorLabels);
    connect(this, &QWidget::customContextMenuRequested, this, &ICustomPlot::onTableContextMenu);
    connect(GlobalInstance::instance(), &GlobalInstance::signControlKeyPress, this,
            &ICustomPlot::slotControlKeyPress);
    // Runs last because it needs the lines and labels made above. It also publishes -1 for both
    // cursor times.
    showCursors(false);
}

ICustomPlot::~ICustomPlot() = default;

// ------------------------------------------------------------ capture, home

void ICustomPlot::beginCapture() {
    // Clearing `homeSaved` re-arms saveHomeIfCapturing, so the first zoom rectangle drawn during
    // the capture stores the view it started from.
    capturing = true;
    homeSaved = false;
}

void ICustomPlot::endCapture() {
    capturing = false;
    // Makes the next step or time-span view compute the value range afresh from the captured data.
    yFitted = false;
    homeX = xAxis->range();
    homeY = yAxis->range();
}

// Takes the present ranges as home without changing the view, and drops the flags so that
// restoreHome has nothing to undo. `homeSaved` keeps its state.
void ICustomPlot::resetView() {
    capturing = yFitted = zoomed = moved = false;
    homeX = xAxis->range();
    homeY = yAxis->range();
}

void ICustomPlot::saveHome() {
    homeSaved = true;
    homeX = xAxis->range();
    homeY = yAxis->range();
}

void ICustomPlot::saveHomeIfCapturing() {
    if (capturing && !homeSaved)
        saveHome();
}

void ICustomPlot::restoreHome() {
    if (!zoomed && !moved)
        return;
    // Cleared before the signal, so a directly connected slot already finds isZoomed() and
    // isMoved() false.
    zoomed = moved = false;
    xAxis->setRange(homeX);
    yAxis->setRange(homeY);
    // The home value range has replaced the fitted one, so the next fitValueAxis has to run again.
    yFitted = false;
    replot(rpRefreshHint);
    emit signUpdateEnlarge();
}

void ICustomPlot::resumeHome() {
    restoreHome();
    homeSaved = false;
}

// Restores the ranges as restoreHome does, but reports signEnlarge(false) where that one reports
// only an update. It does so too for a view that was stepped and never zoomed.
void ICustomPlot::leaveZoom() {
    if (!zoomed && !moved)
        return;
    zoomed = moved = false;
    xAxis->setRange(homeX);
    yAxis->setRange(homeY);
    yFitted = false;
    replot(rpRefreshHint);
    emit signEnlarge(false);
}

// ------------------------------------------------------------ view operations

void ICustomPlot::fitValueAxis() {
    if (yFitted)
        return;
    // QCPAxis::rescale takes the full data of the visible graphs, not just the shown times, so one
    // fit serves the following steps until `yFitted` is cleared.
    yAxis->rescale(true);
    yAxis->setRange(valueaxis::fit(yAxis->range().lower, yAxis->range().upper));
    yFitted = true;
}

void ICustomPlot::stepLeft() { step(0.9, -1); }

void ICustomPlot::stepRight() { step(1.1, 1); }

// With 10 seconds shown, `shift` is 1000 ms either way. Stepping right turns an unzoomed
// 5000..15000 into 6000..16000, a short 0..4000 into 0..4400 and a zoomed 2000..4000 into
// 2000..4200. Stepping left from 400..10400 stops the lower end at 0 while the upper one goes to
// 9400, so the span shrinks there.
void ICustomPlot::step(double factor, int direction) {
    const QCPRange r = xAxis->range();
    const double shift = direction * secondsShown * 100.0;
    if (zoomed)
        xAxis->setRange(r.lower, r.lower + factor * r.size());
    else if (r.upper > secondsShown * 1000.0)
        xAxis->setRange(std::max(r.lower + shift, 0.0), r.upper + shift);
    else
        xAxis->setRange(0, factor * r.upper);
    fitValueAxis();
    replot(rpRefreshHint);
    moved = true;
}

void ICustomPlot::zoomIn() {
    if (!zoomed) {
        zoomed = true;
        // Sent before the ranges change, so a directly connected slot still reads the view from
        // before the zoom. Zooming in further emits nothing.
        emit signEnlarge(true);
    }
    // Halves both ranges about their centres: 0..10000 becomes 2500..7500.
    for (QCPAxis *axis : {xAxis, yAxis})
        axis->setRange(axis->range().center(), axis->range().size() / 2, Qt::AlignCenter);
    replot(rpRefreshHint);
}

void ICustomPlot::showLastSeconds() {
    // Going home first matters, since `hi` must be the end of the home view and not of a zoomed or
    // stepped one. With 10 seconds shown, an end of 25000 gives 15000..25000, and an end of 4000
    // gives 0..4000.
    restoreHome();
    const double hi = xAxis->range().upper;
    const double span = secondsShown * 1000.0;
    if (hi > span)
        xAxis->setRange(hi - span, hi);
    else
        xAxis->setRange(0, hi);
    fitValueAxis();
    replot(rpRefreshHint);
    // The new span becomes home, so a later return from zooming or stepping lands here.
    homeX = xAxis->range();
    homeY = yAxis->range();
}

// ------------------------------------------------------------ cursors

double ICustomPlot::cursorTime(int cursor) const {
    return (cursor == 1 ? cursorLine1 : cursorLine2)->start->coords().x();
}

QCPItemText *ICustomPlot::cursorLabel(int cursor, int channel) const {
    const QList<QCPItemText *> &labels = cursor == 1 ? cursorLabels1 : cursorLabels2;
    // QList::value gives a null pointer for a channel outside the list.
    return labels.value(channel);
}

void ICustomPlot::publishMeasureRange() {
    GlobalInstance::instance()->setMeasureRange(cursorTime(1), cursorTime(2));
}

void ICustomPlot::showCursors(bool on) {
    // Must be set before placeCursor, whose call of layoutCursorLabels returns at once while this
    // is false.
    cursorsShown = on;
    double t1 = -1.0;
    double t2 = -1.0;
    if (on) {
        const QCPRange r = xAxis->range();
        placeCursor(1, r.lower + 0.25 * r.size());
        placeCursor(2, r.lower + 0.75 * r.size());
        // Read back from the lines because placeCursor snaps to a sample, which need not lie
        // exactly at the quarter points asked for.
        t1 = cursorTime(1);
        t2 = cursorTime(2);
    } else {
        for (QCPItemText *label : cursorLabels1 + cursorLabels2)
            label->setVisible(false);
    }
    GlobalInstance::instance()->setMeasureRange(t1, t2);
    cursorLine1->setVisible(on);
    cursorLine2->setVisible(on);
    replot(rpRefreshHint);
}

void ICustomPlot::placeCursor(int cursor, double x) {
    QCPItemLine *line = cursor == 1 ? cursorLine1 : cursorLine2;
    const QList<QCPItemText *> &labels = cursor == 1 ? cursorLabels1 : cursorLabels2;
    const double p = xAxis->coordToPixel(x);
    const QCPRange xr = xAxis->range();
    // Limits the search to the shown times, so dragging past the plot's edge looks for the sample
    // nearest that edge.
    x = qBound(xr.lower, x, xr.upper);
    // Stays the clamped time when no graph counts; the line then stands there with empty labels.
    double key = x;

    // The first counting graph picks the sample nearest to x; the others,
    // sharing its time axis, show their sample at the same position. A graph
    // without a sample there (shorter data, e.g. an imported channel without
    // values) does not count.
    QVector<bool> counts(channelTotal, false);
    QVector<double> values(channelTotal, 0.0);
    int index = -1;
    for (int i = 0; i < graphCount() && i < channelTotal; ++i) {
        QCPGraph *g = graph(i);
        if (!g->visible() || g->dataCount() < 2)
            continue;
        const QSharedPointer<QCPGraphDataContainer> data = g->data();
        if (index < 0) {
            double best = std::numeric_limits<double>::infinity();
            for (int k = 0; k < data->size(); ++k) {
                const double d = std::fabs(data->at(k)->key - x);
                // The strict comparison keeps the earlier of two equally near samples: with keys 0
                // and 10, x = 5 picks 0.
                if (d < best) {
                    best = d;
                    index = k;
                }
            }
            if (index < 0)
                continue;  // no comparable sample (NaN keys)
            key = data->at(index)->key;
        } else if (index >= data->size()) {
            continue;
        }
        values[i] = data->at(index)->value;
        counts[i] = true;
    }

    const QString prefix = QStringLiteral("Curse%1").arg(cursor);
    const double w = width();
    // While this holds the text runs to the right of the line, otherwise to the left, so near
    // either edge it points into the plot. In a widget 900 pixels wide cursor 1 changes over at
    // 300 and cursor 2 at 600.
    const bool leftAligned = cursor == 1 ? p < w / 3 : p < 2 * w / 3;
    for (int i = 0; i < channelTotal; ++i) {
        if (!counts.at(i)) {
            // Such a channel loses its text at both cursors, and layoutCursorLabels passes over
            // empty labels.
            cursorLabels1.at(i)->setText(QString());
            cursorLabels2.at(i)->setText(QString());
            continue;
        }
        QCPItemText *label = labels.at(i);
        label->setText(prefix + channelNames.value(i) + QLatin1Char('(') +
                       QString::number(key / 1000, 'f', 3) + QLatin1Char(',') +
                       QString::number(values.at(i), 'f', 3));
        label->position->setCoords(key, values.at(i));
        // Kept apart from the label's position, which layoutCursorLabels may shift.
        labelValues[cursor - 1][i] = values.at(i);
        label->setVisible(true);
        label->setPositionAlignment(leftAligned ? (Qt::AlignLeft | Qt::AlignTop)
                                                : (Qt::AlignRight | Qt::AlignTop));
    }
    line->start->setCoords(key, yAxis->range().lower);
    line->end->setCoords(key, yAxis->range().upper);
    // Needed here because a drag replots only the overlay layer, which runs no layout pass and so
    // emits no afterLayout.
    layoutCursorLabels();
}

void ICustomPlot::layoutCursorLabels() {
    if (!cursorsShown)
        return;
    // Each shown label starts at its value; then, from the top down, a label
    // that would cover one already placed moves just below it, or above it
    // when below there is no room left in the plot.
    struct Entry {
        QCPItemText *label;
        double value;
        QRectF rect;
    };
    QVector<Entry> entries;
    for (int cursor = 0; cursor < 2; ++cursor) {
        const QList<QCPItemText *> &labels = cursor == 0 ? cursorLabels1 : cursorLabels2;
        for (int i = 0; i < labels.size(); ++i) {
            QCPItemText *label = labels.at(i);
            if (!label->visible() || label->text().isEmpty())
                continue;
            const double value = labelValues[cursor][i];
            // Back to the true value before measuring, or the shifts of earlier passes would add
            // up.
            label->position->setCoords(label->position->coords().x(), value);
            entries.append(
                {label, value,
                 QRectF(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition()).normalized()});
        }
    }
    // A stable sort leaves labels with equal tops in cursor and channel order, so they do not
    // trade places between replots.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.rect.top() < b.rect.top(); });
    const QRectF area = axisRect()->rect();
    constexpr double kGap = 1.0;
    QVector<QRectF> placed;
    auto clear = [&placed](const QRectF &r) {
        for (const QRectF &p : qAsConst(placed))
            if (r.intersects(p))
                return false;
        return true;
    };
    for (const Entry &e : qAsConst(entries)) {
        QRectF down = e.rect;
        // This `moved` is local and leaves the member of that name alone. Passes repeat because
        // evading one label can run into another, and they end because each move goes further
        // down. With a label placed at 10..24, one at 15..29 moves to 25..39.
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRectF &p : qAsConst(placed)) {
                if (down.intersects(p)) {
                    down.moveTop(p.bottom() + kGap);
                    moved = true;
                }
            }
        }
        QRectF r = down;
        if (down.bottom() > area.bottom()) {
            // The upward try starts again from the label's own value. If it would leave the top of
            // the plot, the label keeps the place below, even past the bottom edge.
            QRectF up = e.rect;
            for (bool moved = true; moved;) {
                moved = false;
                for (const QRectF &p : qAsConst(placed)) {
                    if (up.intersects(p)) {
                        up.moveBottom(p.top() - kGap);
                        moved = true;
                    }
                }
            }
            if (up.top() >= area.top() && clear(up))
                r = up;
        }
        placed.append(r);
        const double shift = r.top() - e.rect.top();
        if (shift != 0.0) {
            // Moving the position by some pixels moves the whole box by as many: a value at pixel
            // 200 with a shift of 15 puts the position at 215, its time unchanged.
            const double at = yAxis->coordToPixel(e.value) + shift;
            e.label->position->setCoords(e.label->position->coords().x(), yAxis->pixelToCoord(at));
        }
    }
}

void ICustomPlot::setChannelNames(const QStringList &names) {
    // Matches a bracketed unit only at the very end: "Speed[rpm]" becomes "Speed", while "a[b]c"
    // stays. A list of fewer than six names leaves the remaining ones as they were.
    static const QRegularExpression unit(QStringLiteral("\\[[^\\]]*\\]$"));
    for (int i = 0; i < qMin(names.size(), int(channelTotal)); ++i) {
        QString name = names.at(i);
        channelNames[i] = name.remove(unit);
    }
}

void ICustomPlot::setChannelVisible(int channel, bool on) {
    if (channel < 0 || channel >= channelTotal)
        return;
    // There may be fewer graphs than channels, while the labels exist for all six from
    // construction on.
    if (channel < graphCount())
        graph(channel)->setVisible(on);
    // Labels show only with the cursors; a channel ticked while they are
    // hidden gets its labels when the cursors are placed next.
    cursorLabels1.at(channel)->setVisible(on && cursorsShown);
    cursorLabels2.at(channel)->setVisible(on && cursorsShown);
    replot(rpRefreshHint);
}

// ------------------------------------------------------------ mouse and keys

void ICustomPlot::slotControlKeyPress(bool pressed) { ctrlDown = pressed; }

void ICustomPlot::startZoomRect(const QPoint &at) {
    pressPos = at;
    rubberRect = QRect(at, QSize());
    rubberBandActive = true;
    // A plain update is enough, as paintEvent lays the band over the finished plot without a
    // replot.
    update();
}

void ICustomPlot::mousePressEvent(QMouseEvent *event) {
    const Qt::MouseButton button = event->button();
    // The zoom rectangle comes first: with Ctrl held, a left press on a cursor line starts a
    // rectangle and does not grab the cursor.
    if (button == Qt::MiddleButton || (ctrlDown && button == Qt::LeftButton)) {
        startZoomRect(event->pos());
    } else if (button == Qt::LeftButton && cursorsShown) {
        const int x = event->pos().x();
        // Cursor 1 is tested first and wins when both lines are within reach.
        if (std::fabs(xAxis->coordToPixel(cursorTime(1)) - x) < kGrabPixels)
            draggedCursor = 1;
        else if (std::fabs(xAxis->coordToPixel(cursorTime(2)) - x) < kGrabPixels)
            draggedCursor = 2;
        if (draggedCursor)
            setCursor(Qt::SizeHorCursor);
    }
    QCustomPlot::mousePressEvent(event);
}

void ICustomPlot::mouseMoveEvent(QMouseEvent *event) {
    if (rubberBandActive) {
        rubberRect = QRect(pressPos, event->pos()).normalized();
        update();
    } else if (cursorsShown && draggedCursor) {
        placeCursor(draggedCursor, xAxis->pixelToCoord(event->pos().x()));
        // Only the cursor layer changes while a cursor is dragged.
        layer(QStringLiteral("overlay"))->replot();
        // Comes after the placement, so the published time is that of the snapped sample and not
        // of the mouse.
        publishMeasureRange();
    }
    QCustomPlot::mouseMoveEvent(event);
}

void ICustomPlot::mouseReleaseEvent(QMouseEvent *event) {
    const Qt::MouseButton button = event->button();
    if (rubberBandActive && (button == Qt::LeftButton || button == Qt::MiddleButton)) {
        rubberBandActive = false;
        const QRect r = rubberRect.normalized();
        // The direction decides: dragging to the right zooms in, while dragging left or releasing
        // without horizontal movement goes home. It is taken from the press position because the
        // normalized rectangle no longer shows it.
        if (pressPos.x() < event->pos().x()) {
            const double x0 = xAxis->pixelToCoord(r.left());
            // Left plus width, because QRect::right() lies one pixel short of it: 100 with a width
            // of 50 gives 150, not 149.
            const double x1 = xAxis->pixelToCoord(r.left() + r.width());
            const double y0 = yAxis->pixelToCoord(r.top());
            const double y1 = yAxis->pixelToCoord(r.top() + r.height());
            // The home view is the one before this first zoom.
            if (!zoomed)
                saveHomeIfCapturing();
            xAxis->setRange(x0, x1);
            // Pixels count downwards and values upwards, so y0 is the larger one on an axis that
            // is not reversed.
            yAxis->setRange(std::min(y0, y1), std::max(y0, y1));
            if (zoomed) {
                emit signUpdateEnlarge();
            } else {
                zoomed = true;
                emit signEnlarge(true);
            }
        } else {
            leaveZoom();
            // The old cursor times may lie outside the restored range, so both are placed anew at
            // its quarter points.
            if (cursorsShown)
                showCursors(true);
        }
        replot(rpRefreshHint);
        update();
    } else if (cursorsShown && button == Qt::LeftButton) {
        draggedCursor = 0;
        setCursor(Qt::ArrowCursor);
    }
    QCustomPlot::mouseReleaseEvent(event);
}

// The base handler is not called, so QCustomPlot's own double-click signals are not emitted for
// this plot.
void ICustomPlot::mouseDoubleClickEvent(QMouseEvent *) { leaveZoom(); }

void ICustomPlot::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Control)
        ctrlDown = true;
    QCustomPlot::keyPressEvent(event);
}

void ICustomPlot::keyReleaseEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Control)
        ctrlDown = false;
    QCustomPlot::keyReleaseEvent(event);
}

void ICustomPlot::paintEvent(QPaintEvent *event) {
    // The base class must paint first, or its plot would cover the band.
    QCustomPlot::paintEvent(event);
    if (!rubberBandActive)
        return;
    QPainter painter(this);
    painter.setPen(QPen(QBrush(Qt::blue), 1, Qt::DashLine));
    painter.setBrush(QColor(100, 100, 255, 50));
    painter.drawRect(rubberRect);
}

// ------------------------------------------------------------ context menu

void ICustomPlot::onTableContextMenu(const QPoint &pos) {
    QMenu menu(this);
    QMenu *axisMenu = menu.addMenu(QStringLiteral("时间轴"));
    auto *group = new QActionGroup(axisMenu);
    group->setExclusive(true);
    for (int seconds : kSpans) {
        QAction *a = axisMenu->addAction(QStringLiteral("%1S").arg(seconds));
        a->setCheckable(true);
        a->setChecked(seconds == secondsShown);
        // The entry carries its span as data, from which the choice is read back after the menu
        // closes.
        a->setData(seconds);
        group->addAction(a);
    }
    QAction *frequency = menu.addAction(QStringLiteral("频率特性分析"));
    QAction *chosen = menu.exec(mapToGlobal(pos));
    if (!chosen)
        return;
    if (chosen == frequency) {
        openFrequencyAnalysis();
        return;
    }
    // Only the span entries get this far. The ranges are not touched here: the signal announces
    // the new span, and step and showLastSeconds use it from now on.
    secondsShown = chosen->data().toInt();
    chosen->setChecked(true);
    emit signXShowRange(secondsShown);
}

void ICustomPlot::openFrequencyAnalysis() {
    auto *chooser = new FftChooseDialog(this);
    chooser->execWithRange(cursorsShown);
    // Being a child of the plot, the chooser would otherwise stay alive until the plot is
    // destroyed, one more for each opening.
    chooser->deleteLater();
}
