/*
 * Takes captured samples from the communication layer, keeps them raw in showData and puts
 * gain-scaled copies on the graphs. A triggered capture is drawn straight in the GUI thread; a
 * continuous one is polled by a timer, its newest window goes to a worker by queued signal, and
 * the results return to slots that set graphs and axes. The paused flag freezes that second path,
 * and pausedByUser tells a pause from the button from one caused by zooming. The analysis entries
 * are shared with the worker under analysisMutex. For a new capture prepareCapture comes first;
 * the old picture goes when data arrives.
 */
#include "plotwidget.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMutexLocker>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "boundparam.h"
#include "channelcheckbox.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "icustomplot.h"
#include "linkaccess.h"
#include "logging.h"
#include "plotdataprocesswork.h"
#include "types.h"
#include "ui_plotwidget.h"
#include "valueaxis.h"

int displayWindow = 2100;

namespace {

using studio::kChannels;
constexpr int kRefreshMs = 300;
constexpr int kRedrawDelayMs = 100;
constexpr int kSamplesPerSecond = 2100;

// Read with fromUtf8, so this source has to stay stored as UTF-8. These are just the first labels;
// slotInitChannelInfo and slotRefreshChannelInfo overwrite them.
const char *const kDefaultTexts[kChannels] = {
    "CH1:[P19.15]位置指令速度[mm/s]",
    "CH2:[P19.12]速度反馈[mm/s]",
    "CH3:[P19.19]Q轴电流[A]",
    "CH4:[P19.17]位置误差[count]",
    "CH5:",
    "CH6:",
};

using studio::log;
GlobalInstance *global() { return GlobalInstance::instance(); }

}  // namespace

PlotWidget::PlotWidget(QWidget *parent) : QWidget(parent), ui(new Ui::PlotWidget) {
    // Signals between the widget and the worker cross threads and are queued, so Qt must be able
    // to copy their arguments by type name. Without these registrations the queued calls would not
    // be delivered.
    qRegisterMetaType<CaptureData>("CaptureData");
    qRegisterMetaType<QVector<DataAnalysis> *>("QVector<DataAnalysis>*");
    qRegisterMetaType<QVector<QVector<double>>>("QVector<QVector<double>>");

    ui->setupUi(this);
    plot = new ICustomPlot(this);
    ui->hPlotLayout->insertWidget(0, plot);
    channelColors = plot->colors();
    for (int i = 0; i < kChannels; ++i)
        channelInfo.insert(i, {channelColors.value(i), QString::fromUtf8(kDefaultTexts[i])});

    // The canvas's own handlers do the zooming; dragging and the wheel do not.
    plot->setInteractions(QCP::Interactions());

    if (global()->isOpenGlSupported()) {
        if (DataCenter::instance()->openGlEnable())
            plot->setOpenGl(true, 16);
    } else {
        plot->setOpenGl(false, 16);
        log()->info(QStringLiteral("OpenGl不支持"));
    }

    // Gives every channel a slot, possibly empty, so that later code can use first.at(channel)
    // without a bounds check.
    showData.first.resize(kChannels);
    auto *boxes = new QVBoxLayout;
    for (int i = 0; i < kChannels; ++i) {
        auto *box = new ChannelCheckBox(channelInfo.value(i).second, ui->widget3);
        const QColor c = channelInfo.value(i).first;
        // Checked before the stateChanged connection below is made: the slot works on the graphs,
        // which do not exist yet at this point.
        box->setChecked(true);
        box->setStyleSheet(QStringLiteral("QCheckBox{color:rgb(%1,%2,%3);font-size:14px}")
                               .arg(c.red())
                               .arg(c.green())
                               .arg(c.blue()));
        // on_cbxStateChanged reads this id back to learn which channel the box stands for.
        box->setProperty("id", i);
        boxes->addWidget(box);
        channelBoxes.append(box);
    }
    auto *wrap = new QHBoxLayout;
    wrap->addLayout(boxes);
    ui->dataListLayout->insertLayout(0, wrap);
    for (int i = 0; i < kChannels; ++i) {
        // Graphs are added in channel order, so a graph index and a channel number are the same
        // thing throughout.
        QCPGraph *g = plot->addGraph(plot->xAxis, plot->yAxis);
        g->setPen(QPen(QBrush(channelColors.value(i)), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        g->setAntialiased(false);
        g->setLineStyle(QCPGraph::lsLine);
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        g->setAdaptiveSampling(true);
        g->setVisible(channelBoxes.at(i)->isChecked());
    }
    for (QCheckBox *box : qAsConst(channelBoxes))
        connect(box, &QCheckBox::stateChanged, this, &PlotWidget::on_cbxStateChanged);
    // CH5 and CH6 have no default signal; their boxes appear once slotRefreshChannelInfo gets
    // names for them or slotChanDispChanged turns them on.
    channelBoxes.at(4)->hide();
    channelBoxes.at(5)->hide();

    plot->plotLayout()->setMargins(QMargins(0, 0, 15, 0));
    plot->xAxis->setRange(0, 1000);
    plot->yAxis->rescale(true);

    refreshTimer.setInterval(kRefreshMs);
    connect(&refreshTimer, &QTimer::timeout, this, &PlotWidget::slotTimeOut);
    CommuManage *link = CommuManage::instance();
    connect(link, &CommuManage::signTrigUpdateData, this, &PlotWidget::slotTrigUpdateData);
    connect(link, &CommuManage::signRunContinuousStart, this, &PlotWidget::onContinuousStart);
    connect(link, &CommuManage::signRunContinuousStop, this, &PlotWidget::onContinuousStop);
    connect(global(), &GlobalInstance::signalInitChannel, this, &PlotWidget::slotInitChannelInfo);
    connect(global(), &GlobalInstance::signalRefreshChannel, this, &PlotWidget::slotRefreshChannelInfo);
    connect(global(), &GlobalInstance::signalShowPoint, this, &PlotWidget::slotShowPoint);
    connect(global(), &GlobalInstance::signOpenGlChanged, this, &PlotWidget::slotOpenGlChanged);
    connect(plot, &ICustomPlot::signEnlarge, this, &PlotWidget::slotReciveIsEnlarge);
    connect(plot, &ICustomPlot::signUpdateEnlarge, this, &PlotWidget::slotUpdateEnlarge);
    connect(plot, &ICustomPlot::signXShowRange, this, &PlotWidget::slotXShowRange);
    // The worker is handed the address of this vector, so it gets its full size before the thread
    // starts.
    analysis = QVector<DataAnalysis>(kChannels);

    ui->label_3->hide();
    ui->label_4->hide();
    ui->sldHorical->hide();
    ui->sldVertical->hide();
    lastYRange = {-5.0, 5.0};

    workerThread = new QThread(this);
    // Created without a parent, because moveToThread refuses an object that has one. Its deletion
    // is therefore tied to the thread's finished signal.
    worker = new PlotDataProcessWork(&analysisMutex);
    worker->moveToThread(workerThread);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &PlotWidget::sendDataToProcess, worker, &PlotDataProcessWork::processData);
    connect(worker, &PlotDataProcessWork::signResultShowData, this, &PlotWidget::slotResultShowData);
    connect(worker, &PlotDataProcessWork::signResultAnalysisData, this, &PlotWidget::slotResultAnalysisData);
    workerThread->start(QThread::InheritPriority);

    if (plot->openGl()) {
        global()->setOpenGlEnabled(true);
        log()->info(QStringLiteral("OpenGl渲染已启用"));
    }
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/plotWidget.qss"));
}

PlotWidget::~PlotWidget() {
    refreshTimer.stop();
    // The worker may be writing into `analysis`: let it finish before the
    // widget's members go.
    workerThread->quit();
    // quit only asks the event loop to end; wait blocks until the slot in progress has returned.
    // The thread object is a child of this widget and must not be destroyed while it still runs.
    workerThread->wait();
    delete ui;
}

// ------------------------------------------------------------ helpers

DataAnalysis PlotWidget::channelAnalysis(int channel) const {
    // Returns a copy made under the lock; a channel out of range gives a default entry. The mutex
    // is not recursive, so a caller that already holds it would deadlock here.
    QMutexLocker lock(&analysisMutex);
    return analysis.value(channel);
}

double PlotWidget::gainOf(int channel) const { return channelAnalysis(channel).gain; }

QVector<double> PlotWidget::drawChannel(int channel, double gain) {
    // Scales a copy and leaves showData raw, so gains do not pile up: a gain of 2 followed by 3
    // shows the samples times 3, not times 6.
    QVector<double> y = showData.first.at(channel);
    if (gain != 1.0) {  // a NaN gain multiplies too
        for (double &v : y)
            v *= gain;
    }
    // The last argument tells the graph that the times are already sorted, so showData.second has
    // to be ascending.
    plot->graph(channel)->setData(showData.second, y, true);
    GlobalInstance::storedChannels[channel] = y;
    return y;
}

// Needs at least one sample, as it starts from y.first() and divides by the size; callers skip
// empty channels. Expects the scaled values from drawChannel. For {2, -1, 5} it returns {-1, 5, 2,
// 5}. The lock is taken after the loop, so the worker is not held up by the scan.
QVector<double> PlotWidget::storeFigures(int channel, const QVector<double> &y) {
    double min = y.first();
    double max = y.first();
    double sum = 0.0;
    for (double v : y) {
        if (min > v)
            min = v;
        if (v > max)
            max = v;
        sum += v;
    }
    const double average = sum / y.size();
    QMutexLocker lock(&analysisMutex);
    DataAnalysis &entry = analysis[channel];
    entry.min = min;
    entry.max = max;
    entry.average = average;
    entry.last = y.last();
    return {min, max, average, entry.last};
}

void PlotWidget::publishShowRange() {
    const QCPRange r = plot->xAxis->range();
    global()->setShowRange(r.lower, r.upper);
}

void PlotWidget::mapChannels(const CaptureData &taken) {
    // The capture holds vectors only for the named channels, in channel order.
    const QStringList names = global()->channelList();
    // k moves on only for a named channel. With names "A", "", "B" the first taken vector goes to
    // CH1, CH2 is emptied and the second goes to CH3. If fewer vectors than names arrive, value()
    // leaves the rest empty.
    int k = 0;
    for (int i = 0; i < kChannels; ++i) {
        if (!names.value(i).isEmpty())
            showData.first[i] = taken.first.value(k++);
        else
            showData.first[i].clear();
    }
}

// Decides from the stored figures, not from the samples, so a caller with new samples must run
// storeFigures first. With no visible channel that has data, the axis keeps its range and only the
// repaint happens.
void PlotWidget::rescaleValueAxis() {
    if (showData.second.isEmpty() || plot->graphCount() == 0) {
        plot->replot(QCustomPlot::rpRefreshHint);
        return;
    }
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    bool any = false;
    {
        // The lock covers just the reading of the figures and is released before the canvas is
        // touched.
        QMutexLocker lock(&analysisMutex);
        for (int i = 0; i < kChannels && i < plot->graphCount(); ++i) {
            // A visible graph without samples has no figures to offer.
            if (!plot->graph(i)->visible() || showData.first.value(i).isEmpty())
                continue;
            any = true;
            lo = std::min(lo, analysis.at(i).min);
            hi = std::max(hi, analysis.at(i).max);
        }
    }
    if (any) {
        // Differing values are fitted by the canvas and then adjusted by valueaxis::fit. When all
        // figures are equal the data has no height to fit, so a range is built around that one
        // value.
        if (lo != hi) {
            plot->yAxis->rescale(true);
            const QCPRange r = plot->yAxis->range();
            plot->yAxis->setRange(valueaxis::fit(r.lower, r.upper));
        } else {
            plot->yAxis->setRange(valueaxis::flat(lo));
        }
    }
    plot->replot(QCustomPlot::rpRefreshHint);
}

// Puts the whole capture on the graphs in place of the worker's newest window, so that a paused or
// finished view can be moved back over older samples. Axis ranges and figures stay as they are;
// channels without samples are skipped.
void PlotWidget::redrawShowData() {
    plot->setUpdatesEnabled(true);
    GlobalInstance::storedTime = showData.second;
    for (int i = 0; i < kChannels && i < plot->graphCount(); ++i) {
        if (!showData.first.at(i).isEmpty())
            drawChannel(i, gainOf(i));
    }
    plot->replot(QCustomPlot::rpRefreshHint);
    publishShowRange();
}

// ------------------------------------------------------------ page calls

void PlotWidget::showCursors(bool on) { plot->showCursors(on); }

void PlotWidget::prepareCapture() {
    // The shown capture stays until the new one has data: a capture the
    // drive refuses, or one stopped before its first samples, leaves it.
    plot->showCursors(false);
    plot->beginCapture();
    pausedByUser = false;
    replaceOnData = true;
}

// Must run before new samples are stored in showData, because clearPlot empties it. The flag makes
// it act once per capture; later refreshes pass straight through.
void PlotWidget::dropShownCapture() {
    if (!replaceOnData)
        return;
    replaceOnData = false;
    clearPlot();
    // clearPlot has just called resetView on the canvas, so the capture is announced to it again.
    plot->beginCapture();
}

bool PlotWidget::isCapturing() const { return plot->isCapturing(); }

void PlotWidget::finishCapture() {
    plot->endCapture();
    // A triggered capture is drawn by slotTrigUpdateData when its data arrives, so only a
    // continuous one needs the full redraw here.
    if (!global()->isTriggerMode())
        redrawShowData();
}

void PlotWidget::clearPlot() {
    replaceOnData = false;
    global()->clearPlotData();
    for (QVector<double> &ch : showData.first)
        ch.clear();
    showData.second.clear();
    for (int i = 0; i < plot->graphCount(); ++i)
        plot->graph(i)->data()->clear();
    plot->showCursors(false);
    plot->xAxis->setRange(0, 1000);
    plot->yAxis->setRange(0, 5);
    // Kept equal to the axis range set above, since slotResultShowData hands this pair to
    // valueaxis::refresh as the last stored range.
    lastYRange = {0.0, 5.0};
    plot->resetView();
    plot->replot(QCustomPlot::rpRefreshHint);
}

void PlotWidget::stepLeft() {
    // While a capture runs unpaused, the next worker result sets the time axis again, so a step
    // would be undone at once.
    if (!paused && isCapturing())
        return;
    plot->stepLeft();
    publishShowRange();
}

void PlotWidget::stepRight() {
    if (!paused && isCapturing())
        return;
    plot->stepRight();
    publishShowRange();
}

void PlotWidget::zoomIn() {
    // Remembered because setPaused changes the flag: the full redraw is needed only when this zoom
    // itself stops a running view. The pause comes before the zoom so that the unzoomed view is
    // the one saved as home.
    const bool wasPaused = paused;
    setPaused(true);
    if (!wasPaused && isCapturing())
        redrawShowData();
    plot->zoomIn();
    publishShowRange();
}

void PlotWidget::restoreView() {
    // A pause caused by zooming ends here; one made with the button stays until the button is
    // pressed again.
    if (!pausedByUser)
        setPaused(false);
    plot->restoreHome();
    publishShowRange();
}

// ------------------------------------------------------------ captures

void PlotWidget::slotTrigUpdateData(const CaptureData &data) {
    plot->setUpdatesEnabled(true);
    // Tested before dropShownCapture, so an empty delivery leaves the old picture in place.
    if (data.second.isEmpty())
        return;
    dropShownCapture();
    showData.second = data.second;
    mapChannels(data);
    GlobalInstance::storedTime = data.second;
    plot->xAxis->setRange(0, data.second.last());

    QVector<QVector<double>> showList(kChannels);
    for (int i = 0; i < kChannels && i < plot->graphCount(); ++i) {
        if (showData.first.at(i).isEmpty())
            continue;  // the graph keeps what it had
        // The figures come from the scaled samples: raw {1, 3} with a gain of 2 is drawn as {2, 6}
        // and stored with minimum 2 and maximum 6. They must be in place before rescaleValueAxis
        // reads them.
        showList[i] = storeFigures(i, drawChannel(i, gainOf(i)));
    }
    rescaleValueAxis();
    emit global()->signUpdateChannelAnalysData(showList);
    const QCPRange r = plot->xAxis->range();
    global()->cutShowData(r.lower, r.upper);
    global()->setShowRange(r.lower, r.upper);
}

void PlotWidget::onContinuousStart() {
    setPaused(false);
    refreshTimer.start();
    rescaleValueAxis();
}

void PlotWidget::onContinuousStop() {
    setPaused(false);
    refreshTimer.stop();
    // Passing this as context cancels the call if the widget is destroyed within the delay.
    QTimer::singleShot(kRedrawDelayMs, this, [this] {
        // The last refresh may be up to 300 ms old: take what the capture
        // collected since, so that the final picture holds all of it.
        CaptureData taken;
        if (CommuManage::instance()->takeContinuousData(taken) != 0 && !taken.second.isEmpty()) {
            // A capture shorter than one refresh interval, say 200 ms, has had no timer tick, so
            // its first data may arrive here and the old picture must still be dropped.
            dropShownCapture();
            showData.second = taken.second;
            mapChannels(taken);
        }
        redrawShowData();
    });
}

void PlotWidget::slotTimeOut() {
    // Leaves before taking data, so showData stays as it was at the pause and redraws, gain
    // changes and steps work on a steady capture.
    if (paused)
        return;
    CaptureData taken;
    const quint8 count = CommuManage::instance()->takeContinuousData(taken);
    if (count == 0 || taken.second.isEmpty())
        return;
    dropShownCapture();
    showData.second = taken.second;
    mapChannels(taken);
    const int n = showData.second.size();
    // Starts at the newest displayWindow samples: with 5000 samples and a window of 2100 the start
    // is 2900, with 1000 it is 0. The queued signal copies showData, but analysis goes as a
    // pointer to the shared vector.
    emit sendDataToProcess(std::max(0, n - displayWindow), displayWindow, showData, &analysis);
}

void PlotWidget::slotResultShowData(bool bAllSame, const CaptureData &data) {
    // A window sent before a pause or a zoom must not move the frozen view.
    if (paused)
        return;
    // Holds back painting until graphs and both axes agree; it is switched on again before the
    // replot.
    plot->setUpdatesEnabled(false);
    for (int i = 0; i < kChannels && i < plot->graphCount(); ++i) {
        const QVector<double> &values = data.first.value(i);
        if (values.isEmpty())
            continue;
        plot->graph(i)->setData(data.second, values, true);
    }
    if (!data.second.isEmpty()) {
        const double t = data.second.last();
        // With a span of 10000 ms, a last time of 12500 shows 2500 to 12500, while 4000 shows 0 to
        // 4000, so the view grows first and then scrolls.
        if (t >= xRangeMs)
            plot->xAxis->setRange(t - xRangeMs, t);
        else
            plot->xAxis->setRange(0, t);
    }
    plot->yAxis->rescale(true);
    const QCPRange r = plot->yAxis->range();
    QCPRange next;
    switch (
        valueaxis::refresh(r.lower, r.upper, QCPRange(lastYRange.first, lastYRange.second), bAllSame, next)) {
    // Keep leaves the range that rescale has just set. Set applies a range without remembering it,
    // so the next refresh is still compared with the last one stored by SetAndStore.
    case valueaxis::Refresh::Keep: break;
    case valueaxis::Refresh::Set: plot->yAxis->setRange(next); break;
    case valueaxis::Refresh::SetAndStore:
        plot->yAxis->setRange(next);
        lastYRange = {next.lower, next.upper};
        break;
    }
    plot->setUpdatesEnabled(true);
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotWidget::slotResultAnalysisData(const QVector<QVector<double>> &showList) {
    // Has no pause check, unlike slotResultShowData: figures of a window sent just before a pause
    // still reach the listeners.
    emit global()->signUpdateChannelAnalysData(showList);
}

// ------------------------------------------------------------ channels

void PlotWidget::slotInitChannelInfo(const QStringList &names) {
    for (int i = 0; i < channelBoxes.size(); ++i)
        channelBoxes.at(i)->setText(QStringLiteral("CH%1:").arg(i + 1) + names.value(i));
}

void PlotWidget::slotRefreshChannelInfo(const QStringList &names) {
    for (int i = 0; i < channelBoxes.size(); ++i) {
        QCheckBox *box = channelBoxes.at(i);
        const QString name = names.value(i);
        if (!name.isEmpty()) {
            const QString text = QStringLiteral("CH%1:").arg(i + 1) + name;
            box->setText(text);
            box->setToolTip(text);
            // A change of state runs on_cbxStateChanged, which shows or hides the graph and
            // rescales the value axis. An unnamed channel is unchecked for the same reason, not
            // merely hidden.
            box->setChecked(true);
            box->show();
        } else {
            box->setChecked(false);
            box->hide();
        }
    }
    plot->setChannelNames(names);
}

void PlotWidget::slotShowPoint(bool show) {
    for (int i = 0; i < plot->graphCount(); ++i) {
        plot->graph(i)->setLineStyle(QCPGraph::lsLine);
        plot->graph(i)->setScatterStyle(
            QCPScatterStyle(show ? QCPScatterStyle::ssStar : QCPScatterStyle::ssNone, 6.0));
    }
    plot->replot(QCustomPlot::rpRefreshHint);
}

void PlotWidget::slotChanDispChanged(int index, bool checked, const QString &text) {
    QCheckBox *box = channelBoxes.value(index);
    if (!box)
        return;
    if (box->text().isEmpty())
        box->setText(text);
    box->setChecked(checked);
    box->setVisible(checked);
    // Called directly as well, since setChecked emits nothing when the box already has that state.
    plot->setChannelVisible(index, checked);
}

void PlotWidget::on_cbxStateChanged(int state) {
    // Depends on sender(), so this may run only as a slot of a channel box, never as a plain call.
    const int channel = sender()->property("id").toInt();
    plot->setChannelVisible(channel, state != 0);
    rescaleValueAxis();
}

void PlotWidget::slotMultiChanged(int ch, double value) {
    if (ch < 0 || ch >= kChannels)
        return;
    {
        // The lock ends with this block; drawChannel's companions storeFigures and
        // rescaleValueAxis lock the same mutex again.
        QMutexLocker lock(&analysisMutex);
        analysis[ch].gain = value;
    }
    if (isCapturing())
        return;  // the worker applies the gain at its next window
    if (showData.first.at(ch).isEmpty())
        return;
    const QVector<double> y = drawChannel(ch, value);
    QVector<QVector<double>> showList(kChannels);
    showList[ch] = storeFigures(ch, y);
    rescaleValueAxis();
    emit global()->signUpdateChannelAnalysData(showList);
}

// ------------------------------------------------------------ view and pause

void PlotWidget::setPaused(bool on) {
    // Repeated calls do nothing, so a second zoom during a pause does not overwrite the saved home
    // view.
    if (paused == on)
        return;
    paused = on;
    if (on) {
        ui->btnPause->setText(QStringLiteral("继续"));
        plot->saveHomeIfCapturing();
    } else {
        ui->btnPause->setText(QStringLiteral("暂停"));
        plot->resumeHome();
    }
}

// Sets pausedByUser along with the pause, which makes restoreView and zooming out leave it alone.
// The button text names the next action, so it reads "继续" while paused.
void PlotWidget::on_btnPause_clicked() {
    if (paused) {
        paused = false;
        plot->resumeHome();
        pausedByUser = false;
    } else {
        paused = true;
        redrawShowData();
        plot->saveHomeIfCapturing();
        pausedByUser = true;
    }
    ui->btnPause->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
}

void PlotWidget::on_btnReset_clicked() { restoreView(); }

void PlotWidget::slotReciveIsEnlarge(bool zoomed) {
    if (zoomed) {
        const bool wasPaused = paused;
        setPaused(true);
        if (!wasPaused && isCapturing())
            redrawShowData();
    } else if (!pausedByUser) {
        setPaused(false);
    }
    emit signIsEnlarge(zoomed);
    publishShowRange();
}

void PlotWidget::slotUpdateEnlarge() { publishShowRange(); }

void PlotWidget::slotXShowRange(int seconds) {
    // A span of 5 seconds gives 5000 ms and 10500 samples. During a running capture the new values
    // take effect with the next refresh; otherwise the canvas is moved at once.
    xRangeMs = seconds * 1000;
    displayWindow = seconds * kSamplesPerSecond;
    if (!paused && isCapturing())
        return;
    plot->showLastSeconds();
    publishShowRange();
}

void PlotWidget::slotOpenGlChanged(bool enable) {
    DataCenter::instance()->setOpenGlEnable(enable);
    plot->setOpenGl(enable, 16);
    // Turning OpenGL on can fail, so the state is read back from the canvas and not taken from the
    // request.
    if (plot->openGl())
        log()->info(QStringLiteral("OpenGl渲染已启用"));
    else if (enable)
        log()->info(QStringLiteral("OpenGl渲染启用失败"));
    else
        log()->info(QStringLiteral("OpenGl渲染已禁用"));
}

void PlotWidget::on_btn_detatch_clicked() {
    if (detached)
        reattachWidget();
    else
        detachWidget();
}
