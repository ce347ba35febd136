/*
 * Runs the live chart: notices of written dictionary objects mark them for the plot thread, a GUI
 * timer moves that thread's points into containers the graphs share, and the time axis then
 * follows the current time. When the mapping changes, updatePlot rebuilds curves, graphs, check
 * boxes and value labels together, because they are tied to each other by position. Pausing sends
 * the incoming points to a second container, so the chart stands still until resuming merges them.
 * The side panel is built in code and wired by object name, so the names given in buildForm decide
 * which slot runs.
 */
#include "plot/plotwidget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "config/configkeys.h"
#include "config/iconfig.h"
#include "controlapp.h"
#include "curve/icurverecord.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "motor/motormanager.h"
#include "plot/icustomplot.h"
#include "plot/pdoconfigdialog.h"
#include "plot/plotthread.h"
#include "sdo/datatype.h"
#include "showitem/ishowitemmanager.h"
#include "showitem/plotitem.h"
#include "showitem/scalartext.h"
#include "workingmode/workingmodemanager.h"
#include "config/timebudget.h"

namespace {

ControlApp *app() { return Singleton<ControlApp>::instance(); }
IConfig *config() { return app()->config(); }

// Names a widget and hands it back as its own type, so it can be created inside an addWidget call.
// The downcast is unchecked and holds because callers pass a freshly made T.
template <class T>
T *named(QWidget *w, const char *name) {
    w->setObjectName(QString::fromLatin1(name));
    return static_cast<T *>(w);
}

QSlider *zoomSlider(QWidget *parent, const char *name) {
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromLatin1(name));
    // The zoom slots divide by the slider value, so the lower limit of 1 also rules out a division
    // by zero.
    s->setRange(1, 100);
    s->setPageStep(10);
    s->setValue(1);
    return s;
}

}  // namespace

// buildForm comes first because the later steps reach child widgets through findChild and draw on
// plot_. No curve exists after construction; updatePlot creates them when pdoConfigUpdated
// arrives.
PlotWidget::PlotWidget(QWidget *parent) : QWidget(parent) {
    buildForm();
    curveRecord_ = new ICurveRecord(this);
    plotThread_ = new PlotThread(curveRecord_);

    ControlApp *a = app();
    connect(a->device(), &IDevice::stateChanged, this, &PlotWidget::updateDeviceState);
    connect(a->workingModeManager(), &WorkingModeManager::pdoConfigUpdated, this, &PlotWidget::updatePlot);
    connect(a->workingModeManager(), &WorkingModeManager::currentModeChanged, this,
            &PlotWidget::updateWorkingMode);
    connect(curveRecord_, &ICurveRecord::stateChanged, this, &PlotWidget::updatePickState);
    // Failures of a recording end it; the user sees why.
    connect(curveRecord_, &ICurveRecord::error, this, &PlotWidget::showRecordError);
    IDevice::setHandlePDOMsg(this);
    updatePauseButtonText();
    updateWorkingMode();
    auto *cursor = findChild<QCheckBox *>(QStringLiteral("cbxCursor"));
    // The slots are already connected by buildForm, so ticking the box here runs
    // on_cbxCursor_stateChanged, which shows the cursors.
    cursor->setChecked(config()->value(QString::fromLatin1(cfgkey::PlotCursor), true).toBool());
}

// Sampling and recording end first, then the notice receiver is withdrawn, since handlePDOMsg
// dereferences plotThread_, which is deleted last.
PlotWidget::~PlotWidget() {
    plotThread_->stopSampling();
    curveRecord_->stop();
    IDevice::setHandlePDOMsg(nullptr);
    for (IPlotItem *item : items_) {
        // The manager holds plain pointers to the items, so each one is taken out of its list
        // before the item and its two widgets are deleted.
        app()->showItemManager()->removeItem(item);
        delete item->checkBox();
        delete item->valueLabel();
        delete item;
    }
    items_.clear();
    delete pdoConfigDialog_;
    // The thread was given a pointer to curveRecord_. The recorder is a child object that Qt frees
    // after this body, so deleting the thread here keeps that pointer valid for the thread's whole
    // life.
    delete plotThread_;
}

void PlotWidget::buildForm() {
    setObjectName(QStringLiteral("PlotWidget"));
    resize(1089, 817);
    auto *top = new QHBoxLayout(this);
    auto *widget2 = named<QWidget>(new QWidget(this), "widget2");
    widget2->setMinimumWidth(700);
    auto *hPlotLayout = new QHBoxLayout(widget2);
    hPlotLayout->setObjectName(QStringLiteral("hPlotLayout"));
    hPlotLayout->setContentsMargins(0, 0, 0, 0);
    panel_ = named<QWidget>(new QWidget(this), "widget3");
    panel_->setFixedWidth(230);
    panel_->setStyleSheet(QStringLiteral("QWidget{font-size:18px;}"));
    top->addWidget(widget2, 1);
    top->addWidget(panel_);

    auto *list = new QVBoxLayout(panel_);
    list->setObjectName(QStringLiteral("dataListLayout"));
    list->setSpacing(3);
    list->setContentsMargins(10, 3, 10, 3);

    auto *checkRow = new QHBoxLayout;
    auto *checkAll = named<QCheckBox>(new QCheckBox(tr("全选"), panel_), "cbxCheckAll");
    // Ticked before the slots are connected, so this start value does not trigger
    // on_cbxCheckAll_stateChanged.
    checkAll->setChecked(true);
    checkRow->addWidget(checkAll);
    checkRow->addWidget(named<QCheckBox>(new QCheckBox(tr("反选"), panel_), "cbxUncheckAll"));
    list->addLayout(checkRow);
    list->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    list->addWidget(named<QPushButton>(new QPushButton(tr("PDO配置"), panel_), "btnPDOConfig"));
    list->addWidget(named<QCheckBox>(new QCheckBox(tr("游标"), panel_), "cbxCursor"));
    auto *pickRow = new QHBoxLayout;
    auto *pick = named<QToolButton>(new QToolButton(panel_), "btnPick");
    pick->setText(tr("开始采集"));
    auto *stopPick = named<QToolButton>(new QToolButton(panel_), "btnStopPick");
    stopPick->setText(tr("停止采集"));
    pickRow->addWidget(pick);
    pickRow->addWidget(stopPick);
    list->addLayout(pickRow);
    auto *pauseRow = new QHBoxLayout;
    pauseRow->addWidget(named<QPushButton>(new QPushButton(tr("暂停刷新"), panel_), "btnPause"));
    pauseRow->addWidget(named<QPushButton>(new QPushButton(tr("恢复"), panel_), "btnReset"));
    list->addLayout(pauseRow);
    list->addWidget(named<QLabel>(new QLabel(tr("水平缩放"), panel_), "label_3"));
    list->addWidget(zoomSlider(panel_, "sldHorical"));
    list->addWidget(named<QLabel>(new QLabel(tr("垂直缩放"), panel_), "label_4"));
    list->addWidget(zoomSlider(panel_, "sldVertical"));

    auto *group = named<QGroupBox>(new QGroupBox(tr("NMT指令"), panel_), "groupBox");
    // The panel's 18 px would cut the English command names.
    group->setStyleSheet(QStringLiteral("QPushButton{font-size:13px;}QLabel{font-size:13px;}"));
    auto *nmt = new QGridLayout(group);
    const struct {
        const char *name;
        const char *text;
    } buttons[] = {{"btnOperational", "operational"},       {"btnStopped", "stopped"},
                   {"btnPreOperational", "preOperational"}, {"btnResetNode", "reset node"},
                   {"btnResetComm", "reset comm"},          {"btnGetNmtState", "get nmt state"}};
    int at = 0;
    for (const auto &b : buttons) {
        auto *button = named<QPushButton>(new QPushButton(QString::fromLatin1(b.text), group), b.name);
        // Fills two columns row by row: the sixth button, at = 5, lands in row 2, column 1, which
        // leaves row 3 for the result label.
        nmt->addWidget(button, at / 2, at % 2);
        ++at;
    }
    lblNmtResult_ = named<QLabel>(new QLabel(group), "lblNmtResult");
    lblNmtResult_->setWordWrap(true);
    nmt->addWidget(lblNmtResult_, 3, 0, 1, 2);
    list->addWidget(group);

    plot_ = new ICustomPlot(widget2);
    hPlotLayout->insertWidget(0, plot_);
    auto *gridRow = new QHBoxLayout;
    itemGrid_ = new QGridLayout;
    gridRow->addLayout(itemGrid_);
    // Index 0 places the per-object check boxes and value labels above the rows already added to
    // the panel.
    list->insertLayout(0, gridRow);

    // Connects slots called on_<objectName>_<signal> to the children of that name. It must run
    // after the children exist and are named, and a name changed on one side alone, \"sldHorical\"
    // for instance, silently loses its connection.
    QMetaObject::connectSlotsByName(this);
}

// Passes on only the object's key and touches no widget; the points reach the chart later, through
// flush.
void PlotWidget::handlePDOMsg(ushort index, uchar subIndex, canopen_DataType) {
    plotThread_->markUpdated(DictIndex(index, subIndex));
}

void PlotWidget::updatePauseButtonText() {
    findChild<QPushButton *>(QStringLiteral("btnPause"))->setText(paused_ ? tr("继续") : tr("暂停"));
}

void PlotWidget::on_cbxStateChanged(int state) {
    // The box's \"id\" is its graph and item index. A missing property reads as 0, and the bounds
    // check keeps a stale index from reaching either list.
    const int g = sender()->property("id").toInt();
    if (g < 0 || g >= items_.size() || g >= plot_->graphCount())
        return;
    IPlotItem *item = items_.at(g);
    config()->setValue(cfgkey::plotItemKey(int(item->index), int(item->subIndex)), state != 0);
    plot_->graph(g)->setVisible(state != 0);
    plot_->refreshCursors();
}

// Zooms around the middle of the visible range, with span / value as the distance to each side.
// With a span of 30 and a slider value of 10, a centre of 50 gives the range 47 to 53.
void PlotWidget::on_sldHorical_valueChanged(int value) {
    const QCPRange r = plot_->xAxis->range();
    const double centre = (r.lower + r.upper) / 2;
    plot_->xAxis->setRange(centre - horizontalSpan_ / value, centre + horizontalSpan_ / value);
    plot_->refreshCursors();
}

void PlotWidget::on_sldVertical_valueChanged(int value) {
    const QCPRange r = plot_->yAxis->range();
    const double centre = (r.lower + r.upper) / 2;
    plot_->yAxis->setRange(centre - verticalSpan_ / value, centre + verticalSpan_ / value);
    plot_->refreshCursors();
}

void PlotWidget::on_btnReset_clicked() {
    // The argument true limits the fit to visible graphs, so curves the user has unticked do not
    // stretch the axes.
    plot_->rescaleAxes(true);
    plot_->refreshCursors();
}

// Resuming appends what flush collected during the pause to the shown data and empties the buffer,
// so the next pause starts from nothing. The merge has to happen before paused_ flips, as the flag
// tells which way the click goes.
void PlotWidget::on_btnPause_clicked() {
    if (paused_) {
        for (PlotCurve &c : curves_) {
            c.graphData->add(*c.pauseBuffer);
            c.pauseBuffer->clear();
        }
    }
    paused_ = !paused_;
    updatePauseButtonText();
}

// Codes without a case of their own read as no answer; on_btnGetNmtState_clicked relies on this by
// passing 0x0F for a failed request.
QString PlotWidget::nmtStateText(int state) {
    switch (state) {
    case 0x00: return tr("初始化");
    case 0x01: return tr("丢失");
    case 0x04: return tr("停止");
    case 0x05: return tr("操作");
    case 0x7F: return tr("预操作");
    default: return tr("无应答");
    }
}

void PlotWidget::showNmtResult(const QString &text, bool ok) {
    lblNmtResult_->setStyleSheet(ok ? QStringLiteral("QLabel{color:rgb(0,255,0);}")
                                    : QStringLiteral("QLabel{color:rgb(255,0,0);}"));
    lblNmtResult_->setProperty("ok", ok);
    lblNmtResult_->setText(text);
}

// A negative node id means no command is sent and failure is shown. Success means that the library
// call returned 0, not that the node has changed its state; on_btnGetNmtState_clicked asks for
// that.
void PlotWidget::sendNmt(QPushButton *button, uint8_t command) {
    const int node = app()->motorManager()->currentId();
    const bool ok = node >= 0 && canopen_setNodeState(app()->device()->connectParams().deviceIndex,
                                                      uint8_t(node), command) == 0;
    showNmtResult(ok ? tr("[%1 已发送]").arg(button->text()) : tr("[%1 发送失败]").arg(button->text()), ok);
}

// The numbers in these slots are NMT command codes, not the state codes of nmtStateText:
// operational is commanded with 1 but reported as 0x05.
void PlotWidget::on_btnOperational_clicked() {
    sendNmt(findChild<QPushButton *>(QStringLiteral("btnOperational")), 1);
}
void PlotWidget::on_btnStopped_clicked() {
    sendNmt(findChild<QPushButton *>(QStringLiteral("btnStopped")), 2);
}
void PlotWidget::on_btnPreOperational_clicked() {
    sendNmt(findChild<QPushButton *>(QStringLiteral("btnPreOperational")), 128);
}
void PlotWidget::on_btnResetNode_clicked() {
    sendNmt(findChild<QPushButton *>(QStringLiteral("btnResetNode")), 129);
}
void PlotWidget::on_btnResetComm_clicked() {
    sendNmt(findChild<QPushButton *>(QStringLiteral("btnResetComm")), 130);
}

void PlotWidget::on_btnGetNmtState_clicked() {
    const int node = app()->motorManager()->currentId();
    // 0x0F stands for \"no answer\". It is also shown when the call succeeds but leaves or returns
    // this value, so such a reply is marked as failed too.
    canopen_NodeState state = canopen_NodeState(0x0F);
    const bool answered =
        node >= 0 && canopen_getNodeState(app()->device()->connectParams().deviceIndex, uint8_t(node), &state,
                                          timebudget::requestMs()) == 0;
    showNmtResult(tr("[NMT状态：%1]").arg(nmtStateText(answered ? int(state) : 0x0F)),
                  answered && int(state) != 0x0F);
}

void PlotWidget::on_btnPDOConfig_clicked() {
    // The pointer is null in modes without a mapping dialog, where updateWorkingMode also hides
    // the button.
    if (pdoConfigDialog_)
        pdoConfigDialog_->exec();
}

// Stores the width visible when the handle is grasped; the valueChanged slots scale from this
// number, so it stays fixed during the drag while the axis itself changes.
void PlotWidget::on_sldHorical_sliderPressed() { horizontalSpan_ = plot_->xAxis->range().size(); }
void PlotWidget::on_sldVertical_sliderPressed() { verticalSpan_ = plot_->yAxis->range().size(); }

void PlotWidget::updatePickState(bool isRun) {
    findChild<QToolButton *>(QStringLiteral("btnPick"))->setEnabled(!isRun);
    findChild<QToolButton *>(QStringLiteral("btnStopPick"))->setEnabled(isRun);
}

void PlotWidget::updateDeviceState(IDeviceState::State state) {
    // An NMT answer belongs to the node and connection it came from.
    lblNmtResult_->clear();
    if (state == IDeviceState::Close)
        return;
    // The old timer is stopped before a new one starts. Otherwise it would go on firing under an
    // id that timerEvent no longer recognises.
    if (flushTimerId_)
        killTimer(flushTimerId_);
    // Interval and retention are read again on each state change other than Close, so edited
    // settings take effect with the next connection step.
    const int interval = config()->number(QString::fromLatin1(cfgkey::PlotFlushInterval), MinFlushIntervalMs,
                                          MinFlushIntervalMs, MaxFlushIntervalMs);
    flushTimerId_ = startTimer(interval, Qt::CoarseTimer);
    retentionSeconds_ = config()->number(QString::fromLatin1(cfgkey::PlotRetentionTime), MinRetentionSeconds,
                                         MinRetentionSeconds, MaxRetentionSeconds);
}

void PlotWidget::on_btnPick_clicked() {
    // Remembers the columns the recording starts with; updatePlot compares them with the new keys
    // to decide whether the recording can go on.
    recordedColumns_ = curves_.keys();
    curveRecord_->start(recordedColumns_);
}

void PlotWidget::on_btnStopPick_clicked() { curveRecord_->stop(); }

// Each setChecked that changes a box runs on_cbxStateChanged, which stores the choice and shows
// the graph. Clearing the opposite box calls its slot with state 0, which returns at once, so the
// two slots do not chase each other.
void PlotWidget::on_cbxCheckAll_stateChanged(int state) {
    if (state == 0)
        return;
    for (IPlotItem *item : items_)
        item->checkBox()->setChecked(true);
    findChild<QCheckBox *>(QStringLiteral("cbxUncheckAll"))->setChecked(false);
}

void PlotWidget::on_cbxUncheckAll_stateChanged(int state) {
    if (state == 0)
        return;
    for (IPlotItem *item : items_)
        item->checkBox()->setChecked(false);
    findChild<QCheckBox *>(QStringLiteral("cbxCheckAll"))->setChecked(false);
}

void PlotWidget::on_cbxCursor_stateChanged(int state) {
    config()->setValue(QString::fromLatin1(cfgkey::PlotCursor), state != 0);
    plot_->setCursorVisible(state != 0);
}

void PlotWidget::showRecordError(const QString &text) { QMessageBox::warning(this, tr("提示"), text); }

void PlotWidget::timerEvent(QTimerEvent *event) {
    if (event->timerId() == flushTimerId_)
        flush();
    else
        QWidget::timerEvent(event);
}

// Points are taken from the thread while paused as well, so its buffers do not grow; they just go
// to pauseBuffer and the drawn container stays untouched.
void PlotWidget::flush() {
    const double now = plotThread_->currentTime();
    QVector<QCPGraphData> points;
    for (auto it = curves_.begin(); it != curves_.end(); ++it) {
        PlotCurve &c = it.value();
        QCPGraphDataContainer *target = paused_ ? c.pauseBuffer.data() : c.graphData.data();
        plotThread_->takePoints(it.key(), points);
        if (!points.isEmpty())
            target->add(points, false);
        // Drops points older than the retention time: at 100 s with 30 s of retention, everything
        // before 70 s goes. During a pause this trims the buffer, not the curve on screen.
        target->removeBefore(now - retentionSeconds_);
    }
    if (paused_)
        return;
    // Keeps the zoomed width and moves the right edge to the current time, without going below
    // zero. With a span of 30, a time of 12 shows 0 to 30 and a time of 50 shows 20 to 50.
    const double span = plot_->xAxis->range().size();
    plot_->xAxis->setRange(std::max(now - span, 0.0), std::max(now, span));
    plot_->refreshCursors();
}

// Must run before curves_ is refilled, because its size tells how many graphs to remove. Removing
// index 0 each time works since the remaining graphs move down.
void PlotWidget::clearCurves() {
    for (int i = 0; i < curves_.size() && plot_->graphCount() > 0; ++i)
        plot_->removeGraph(0);
    curves_.clear();
    for (IPlotItem *item : items_) {
        app()->showItemManager()->removeItem(item);
        delete item->checkBox();
        delete item->valueLabel();
        delete item;
    }
    items_.clear();
}

// Asks the thread to stop first and waits for it only after the widgets are rebuilt, so the two
// overlap. The new object set is handed over once the thread has ended.
void PlotWidget::updatePlot() {
    plotThread_->requestStop();
    clearCurves();

    // One curve per mapped object of a scalar type, in ascending key order;
    // an object mapped twice keeps the type of its last mapping.
    WorkingModeManager *modes = app()->workingModeManager();
    const QMap<int, PDOContent> mapping = modes->currentWorkingMode()->pdoConfigs();
    for (const PDOContent &pdo : mapping)
        for (const PDOMappedObject &o : pdo.objects) {
            const DictIndex key(uint32_t(o.index), uint32_t(o.subIndex));
            if (IDataType::get(o.type))
                curves_[key] = PlotCurve{QSharedPointer<QCPGraphDataContainer>::create(),
                                         QSharedPointer<QCPGraphDataContainer>::create(), o.type};
            else
                curves_.remove(key);
        }

    // A recording whose columns no longer match the objects would fail on
    // every later row: it is flushed and stopped, and the user told.
    bool recordingStopped = false;
    // Both lists come from QMap::keys and are therefore sorted, so comparing them compares the
    // sets of objects. A change of type alone does not stop the recording.
    if (curveRecord_->isRunning() && curves_.keys() != recordedColumns_) {
        curveRecord_->stop();
        recordingStopped = true;
    }

    const QMap<DictIndex, QString> names = modes->objectNames();
    int g = 0;
    for (auto it = curves_.begin(); it != curves_.end(); ++it, ++g) {
        // The lookup cannot yield null here, because only types that passed the same lookup above
        // were kept in curves_.
        IPlotItem *item = IDataType::get(it.value().type)->createPlotItem(it.key());
        app()->showItemManager()->items.append(item);
        QCheckBox *box = item->checkBox();
        // The stored choice is applied before the connect below, so restoring it does not write it
        // back to the configuration. Objects without an entry start visible.
        box->setChecked(
            config()->value(cfgkey::plotItemKey(int(it.key().index), int(it.key().subIndex)), true).toBool());
        box->setProperty("id", g);
        items_.append(item);
        itemGrid_->addWidget(box, g, 0);
        itemGrid_->addWidget(item->valueLabel(), g, 1);

        // clearCurves left no old curve graphs, so the new graph gets index g, the same number as
        // the item and the box's \"id\".
        QCPGraph *graph = plot_->addGraph(plot_->xAxis, plot_->yAxis);
        graph->setName(showtext::graphName(it.key(), names));
        graph->setPen(QPen(QColor(item->color().rgb()), 1, Qt::SolidLine));
        // The graph shares this container instead of copying it, which is why points added by
        // flush appear without another setData.
        graph->setData(it.value().graphData);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssStar, 3));
        graph->setVisible(box->isChecked());
        connect(box, &QCheckBox::stateChanged, this, &PlotWidget::on_cbxStateChanged);
    }

    // The sampling thread must have finished before its object set is replaced.
    plotThread_->wait();
    QMap<DictIndex, int> types;
    for (auto it = curves_.constBegin(); it != curves_.constEnd(); ++it)
        types.insert(it.key(), it.value().type);
    plotThread_->setObjects(types);
    plotThread_->startSampling();
    plot_->refreshCursors();

    // The message box runs its own event loop, in which the flush timer can fire, so it opens only
    // after curves and sampling are complete again.
    if (recordingStopped)
        QMessageBox::warning(this, tr("提示"), tr("PDO映射已改变，已停止采集"));
}

void PlotWidget::updateWorkingMode() {
    const int mode = app()->workingModeManager()->currentWorkingMode()->mode();
    // The pointer is cleared right after the delete because it stays null in the other modes, and
    // both the button's visibility and its slot test it.
    delete pdoConfigDialog_;
    pdoConfigDialog_ = nullptr;
    // The mapping dialog exists only where the user maps TPDOs.
    if (mode == IWorkingMode::Custom || mode == IWorkingMode::Listen)
        pdoConfigDialog_ = createPdoConfigDialog();
    findChild<QPushButton *>(QStringLiteral("btnPDOConfig"))->setVisible(pdoConfigDialog_ != nullptr);
    // For the y axis this is the distance from zero to each edge, so Mit mode shows -10 to 10 and
    // the others -65536 to 65536. Any zoom in effect is replaced.
    verticalSpan_ = mode == IWorkingMode::Mit ? 10.0 : 65536.0;
    horizontalSpan_ = 30.0;
    plot_->yAxis->setRange(-verticalSpan_, verticalSpan_);
    plot_->xAxis->setRange(0, horizontalSpan_);
    plot_->refreshCursors();
}

QDialog *PlotWidget::createPdoConfigDialog() { return new PDOConfigDialog(this); }
