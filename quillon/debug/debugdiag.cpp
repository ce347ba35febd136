/*
 * Ties the tool bar to the oscilloscope and the debug panel and steers a capture from button press
 * to clean-up. startCapture sets the state flags and hands the blocking work to a pool thread; the
 * link's signals report that the capture is armed or has failed, and the watcher's finished signal
 * leads to captureEnded, which restores the buttons, stops the motion and reports a failure. The
 * flags are shared by these handlers, and because starting a motion and showing a message box both
 * run nested event loops, one handler can run in the middle of another.
 */
#include "debugdiag.h"

#include <QFile>
#include <QHideEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "boundparam.h"
#include "commumanage.h"
#include "debugparam.h"
#include "globalinstance.h"
#include "linkaccess.h"
#include "logging.h"
#include "plotwidget.h"
#include "samplingsetting.h"
#include "ui_debugdiag.h"

namespace {

using studio::link;
using studio::log;

const QString kCaptureFault = QStringLiteral("数据采集异常，请重新采集！");

}  // namespace

DebugDiag::DebugDiag(QWidget *parent) : QWidget(parent), ui(new Ui::DebugDiag) {
    ui->setupUi(this);
    // Created without a parent: the splitter adopts both, and the layout puts the splitter under
    // ui->widget, so none of them is deleted by hand.
    plotWidget = new PlotWidget;
    debugPanel = new DebugParam;
    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(plotWidget);
    splitter->addWidget(debugPanel);
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(
        QStringLiteral("\n        QSplitter::handle {\n            background-color: #969696;  "
                       "/* 设置分割线颜色 */\n        }\n    "));
    auto *layout = new QVBoxLayout(ui->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // Default parameters fill the summary until signSetSamplingParams brings others.
    const QString summary = summaryText(SamplingParams());
    ui->combox_sampSetting->setSummaryText(summary);
    ui->combox_sampSetting->setToolTip(summary);
    setButtonIcons();
    ui->widget2->setObjectName(QStringLiteral("widget2"));
    ui->widget2->setAutoFillBackground(true);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/debugDiag.qss"));

    // One watcher serves all captures, connected before any future is set so that no end is
    // missed.
    watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, &DebugDiag::captureEnded);
    connect(GlobalInstance::instance(), &GlobalInstance::signSetSamplingParams, this,
            &DebugDiag::slot_selectParamSet);
    connect(debugPanel, &DebugParam::signMultiChanged, plotWidget, &PlotWidget::slotMultiChanged);
    connect(debugPanel, &DebugParam::signChanDispChanged, plotWidget, &PlotWidget::slotChanDispChanged);
    // setChecked does not emit clicked, so the measure handler does not run and the cursors must
    // be hidden here as well.
    connect(plotWidget, &PlotWidget::signIsEnlarge, this, [this] {
        ui->btn_measure->setChecked(false);
        plotWidget->showCursors(false);
    });
    connect(link(), &CommuManage::signReadyToGet, this, &DebugDiag::slotReadyToGetRun);
    connect(link(), &CommuManage::signAA90ParseError, this, &DebugDiag::slotAA90ParseError);
    connect(link(), &CommuManage::signCaptureFailed, this, &DebugDiag::onCaptureFailed);
    ui->btn_zero->hide();
}

DebugDiag::~DebugDiag() {
    // The capture task talks to the oscilloscope through queued signals only,
    // but it must not outlive the page that watches it.
    stopRunningCapture();
    // Stopping comes first, or a capture without an end would keep this wait from returning.
    watcher->waitForFinished();
    delete ui;
}

void DebugDiag::setButtonIcons() {
    const struct {
        QPushButton *button;
        const char *icon;
    } icons[] = {
        {ui->btn_select, "select.png"},     {ui->btn_runSelect, "run.png"},
        {ui->btn_stop, "stop.png"},         {ui->btn_clear, "clean.png"},
        {ui->btn_point, "point.png"},       {ui->btn_save, "save.png"},
        {ui->btn_import, "importFile.png"}, {ui->btn_onlyPlot, "onlyplot.png"},
        {ui->btn_measure, "cursor.png"},    {ui->btn_left, "back.png"},
        {ui->btn_right, "farward.png"},     {ui->btn_enlarge, "large.png"},
        {ui->btn_zoomOut, "small.png"},
    };
    for (const auto &i : icons) {
        const QString path = QStringLiteral(":/ardo/icons/") + QLatin1String(i.icon);
        // Where an icon is missing from the resources, a button without text takes its tooltip as
        // label, so no button is left empty.
        if (QFile::exists(path))
            i.button->setIcon(QIcon(path));
        else if (i.button == ui->btn_point)
            i.button->setText(QStringLiteral("数据点"));  // no artwork: the button still says what it does
        else if (i.button->text().isEmpty())
            i.button->setText(i.button->toolTip());
    }
}

void DebugDiag::activatePage() { debugPanel->activatePage(); }

void DebugDiag::setForceControlEnabled(bool on) {
    // Kept here for isForceControlEnabled; the panel adds or removes the matching entry of its
    // mode box.
    forceControl = on;
    debugPanel->setForceControlEnabled(on);
}

// The interval counts steps of 31.25 µs, so 32 steps are exactly 1 ms. Multiples of 32 print
// without decimals and others with three: 32 gives "1", 8 gives "0.250". The duration is interval
// times points: 32 steps and 1000 points give "1.000" seconds, and 0 points mean a capture without
// end.
QString DebugDiag::summaryText(const SamplingParams &p) {
    const QString mode = p.mode == 1 ? QStringLiteral("连续") : QStringLiteral("触发");
    const double ms = p.interval * 31.25 / 1000;
    const QString interval = p.interval % 32 == 0 ? QString::number(ms, 'g', 6) : QString::number(ms, 'f', 3);
    const QString duration = p.points != 0 ? QString::number(p.interval * 31.25 * p.points / 1000000, 'f', 3)
                                           : QStringLiteral("∞");
    // A continuous capture, or trigger type 1, starts at once, so source, edge and level are left
    // out.
    if (p.mode == 1 || p.trigType == 1)
        return QStringLiteral("%1|%2ms|%3s|立即").arg(mode, interval, duration);
    const QString edge = p.trigType == 3 ? QStringLiteral("上升沿") : QStringLiteral("下降沿");
    // All six texts go into one arg call, which substitutes them in a single pass: a percent sign
    // in the trigger source is not taken for a placeholder.
    return QStringLiteral("%1|%2ms|%3s|%4|%5|%6")
        .arg(mode, interval, duration, p.trigSource, edge, p.trigLevel);
}

// ------------------------------------------------------------ captures

bool DebugDiag::startCapture(bool withRun) {
    if (!debugPanel->checkChannels())
        return false;
    // Both stay disabled until captureEnded, which keeps a second capture from starting meanwhile.
    ui->btn_select->setEnabled(false);
    ui->btn_runSelect->setEnabled(false);
    ui->btn_measure->setChecked(false);
    plotWidget->prepareCapture();
    // Read here and copied into the task, because widgets may only be used on the GUI thread.
    const QStringList channels = debugPanel->captureChannels();
    // The flags are set before the task starts, since its signals are judged by them.
    runRequested = withRun;
    capturing = true;
    stopAfterRun = false;
    captureFailed = false;
    failure = 0;
    // Comes before the hand-over to the pool, where a free thread may begin the task immediately.
    link()->markCaptureQueued();
    if (withRun)
        watcher->setFuture(QtConcurrent::run([channels] { link()->runTriggerCapture(channels); }));
    else
        watcher->setFuture(QtConcurrent::run([channels] { link()->startSampling(channels); }));
    return true;
}

void DebugDiag::on_btn_select_clicked() {
    if (!link()->isConnected())
        return;
    startCapture(false);
}

void DebugDiag::on_btn_runSelect_clicked() {
    if (!link()->isConnected())
        return;
    if (!link()->isServoEnabled()) {
        const QString text = QStringLiteral("执行前请先使能");
        log()->info(text);
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
        return;
    }
    // The run starts once the capture is armed, but every check it makes runs
    // now: a refused run sends nothing, starts no capture and leaves the shown
    // capture alone.
    if (!debugPanel->prepareSelectedRun())
        return;
    startCapture(true);
}

void DebugDiag::slotReadyToGetRun() {
    // Ignores the signal when this page wants no motion, or when the task ended before the signal
    // was handled: a motion started then would have no capture end to stop it.
    if (!runRequested || !capturing || !watcher->isRunning())
        return;
    // captureEnded can run inside the next call, through its nested event loops. It then only sets
    // stopAfterRun, and the stop is sent below, after the start.
    runStarting = true;
    debugPanel->runPreparedMode();
    runStarting = false;
    if (stopAfterRun) {
        stopAfterRun = false;
        debugPanel->stopSelectedMode();
    }
}

void DebugDiag::captureEnded() {
    capturing = false;
    ui->btn_select->setEnabled(true);
    // In continuous mode running with a capture stays disabled, as slot_selectParamSet left it.
    if (captureMode == 0)
        ui->btn_runSelect->setEnabled(true);
    plotWidget->finishCapture();
    if (runRequested) {
        // A motion still being started is stopped once its last request went out.
        if (runStarting)
            stopAfterRun = true;
        else
            debugPanel->stopSelectedMode();
    }
    if (captureFailed) {
        // Cleared before the message box, whose event loop can let other handlers run while it is
        // open.
        captureFailed = false;
        QString text = kCaptureFault;
        // Only codes from 1 to 999 add a line with the reason; others show the general text alone.
        if (failure > 0 && failure < 1000)
            text += QStringLiteral("\n原因：") + CommuManage::errorString(failure);
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
    }
}

void DebugDiag::onCaptureFailed(int result) {
    if (!capturing)
        return;  // not a capture of this page
    // Reported once the task has ended, after the buttons and the motion.
    captureFailed = true;
    failure = result;
}

void DebugDiag::stopRunningCapture() {
    // This page's capture task may still wait for its thread: it is stopped
    // too, or it would begin after the page is gone.
    if (link()->isConnected() && (capturing || link()->isCaptureRunning()))
        link()->stopSampling();
}

// Only requests the stop; the buttons and the motion are handled in captureEnded when the task has
// really ended.
void DebugDiag::on_btn_stop_clicked() {
    if (link()->isConnected())
        link()->stopSampling();
}

void DebugDiag::on_btn_clear_clicked() {
    if (link()->isCaptureRunning() && link()->isConnected())
        link()->stopSampling();
    ui->btn_measure->setChecked(false);
    plotWidget->clearPlot();
}

void DebugDiag::slotAA90ParseError() {
    // Stopped before the message box, or the capture would go on until the user closes it.
    if (link()->isConnected())
        link()->stopSampling();
    QMessageBox::information(this, QStringLiteral("提示"), kCaptureFault, QMessageBox::Ok);
    log()->info(QStringLiteral("AA90通道信息解析异常"));
}

void DebugDiag::hideEvent(QHideEvent *event) {
    // A spontaneous hide comes from the window system, for instance when the window is minimised,
    // and does not count as leaving the page. In trigger mode the capture goes on while the page
    // is hidden.
    if (!event->spontaneous() && !GlobalInstance::instance()->isTriggerMode())
        stopRunningCapture();
    QWidget::hideEvent(event);
}

// ------------------------------------------------------------ settings, view

void DebugDiag::slot_selectParamSet(const SamplingParams &p) {
    // Remembered because captureEnded needs it to decide about the run button.
    captureMode = p.mode;
    ui->btn_runSelect->setEnabled(p.mode != 1);
    const QString text = summaryText(p);
    ui->combox_sampSetting->setSummaryText(text);
    ui->combox_sampSetting->setToolTip(text);
}

void DebugDiag::on_btn_point_clicked(bool checked) {
    emit GlobalInstance::instance()->signalShowPoint(checked);
}

void DebugDiag::on_btn_onlyPlot_clicked(bool checked) {
    // A fixed height keeps the splitter from resizing the panel; hiding the panel gives its space
    // to the plot.
    debugPanel->setFixedHeight(266);
    debugPanel->setVisible(!checked);
}

void DebugDiag::on_btn_save_clicked() {
    if (plotWidget->isCapturing()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先停止采集，再执行保存"),
                                 QMessageBox::Ok);
        return;
    }
    QMenu menu(this);
    QAction *picture = menu.addAction(QStringLiteral("至图片"));
    QAction *file = menu.addAction(QStringLiteral("至文件"));
    // Returns null when the menu is dismissed, which matches neither action, so nothing is saved.
    QAction *chosen = menu.exec(ui->btn_save->mapToGlobal(QPoint(0, ui->btn_save->height())));
    if (chosen == picture)
        plotWidget->save(false);
    else if (chosen == file)
        plotWidget->save(true);
}

void DebugDiag::on_btn_import_clicked() {
    if (plotWidget->isCapturing()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先停止采集，再执行导入"),
                                 QMessageBox::Ok);
        return;
    }
    plotWidget->importData();
}

void DebugDiag::on_btn_enlarge_clicked() {
    // Zooming drops the measuring cursors; the button is reset in code, which emits no clicked
    // signal, so they are hidden explicitly.
    ui->btn_measure->setChecked(false);
    plotWidget->showCursors(false);
    plotWidget->zoomIn();
}

void DebugDiag::on_btn_zoomOut_clicked() {
    ui->btn_measure->setChecked(false);
    plotWidget->showCursors(false);
    plotWidget->restoreView();
}

void DebugDiag::on_btn_left_clicked() { plotWidget->stepLeft(); }

void DebugDiag::on_btn_right_clicked() { plotWidget->stepRight(); }

void DebugDiag::on_btn_measure_clicked(bool checked) {
    // Switching the cursors on also brings up the panel's measurement tab; switching them off
    // leaves the chosen tab as it is.
    plotWidget->showCursors(checked);
    if (checked)
        debugPanel->showMeasureTab();
}
