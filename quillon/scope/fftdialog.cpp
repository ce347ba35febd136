/*
 * Lets the user pick a captured channel and shows its amplitude spectrum as bars, with a second
 * plot per turn of the shaft for speed channels. The chooser creates a result dialog and shows it
 * only if analyse accepts the data and the range. analyse fetches the capture, computes the
 * spectrum and passes the chosen bins to drawBars. Refresh takes the same path with the range in
 * the spin boxes, reusing the channel and cursor choice that analyse stored. Mouse moves only read
 * the bars already drawn.
 */
#include "fftdialog.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <cmath>

#include <qcustomplot.h>

#include "boundparam.h"
#include "globalinstance.h"
#include "types.h"
#include "ui_fftchoosedialog.h"
#include "ui_fftdialog.h"

namespace {

using studio::kChannels;
// Below this mean speed the order plot stays hidden, which keeps its divisor, the turns per
// second, at 1 or more.
constexpr double kOrderMinRpm = 60.0;
const QString kStyle = QStringLiteral(":/ardo/qss/alarmFault.qss");

// Gives the fewest digits that still read back as the same double, so 0.1 shows as 0.1 and not as
// a long fraction.
QString shortest(double v) { return QStringLiteral("%1").arg(v, 0, 'g', QLocale::FloatingPointShortest); }

// A speed channel in rpm: "v"/"V", or a name whose part after the first "]"
// is the speed feedback.
bool isSpeedChannel(const QString &name) {
    // split returns at least one part, and a name without "]" comes back whole as the first.
    // Anything after a second "]" is ignored.
    const QStringList parts = name.split(QLatin1Char(']'));
    if (parts.size() == 1)
        return parts.first() == QLatin1String("v") || parts.first() == QLatin1String("V");
    return parts.at(1) == QStringLiteral("速度反馈");
}

}  // namespace

// ------------------------------------------------------------ chooser

FftChooseDialog::FftChooseDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::FftChooseDialog), model(new QStandardItemModel(this)) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    channelNames = GlobalInstance::instance()->channelList();
    // Pads the list so that the loop below and the lookup by selected row stay within it.
    while (channelNames.size() < kChannels)
        channelNames << QString();
    for (int i = 0; i < kChannels; ++i) {
        auto *item = new QStandardItem(QStringLiteral("通道%1   %2").arg(i + 1).arg(channelNames.at(i)));
        item->setEditable(false);
        model->appendRow(item);
    }
    ui->tableView->setModel(model);
    ui->tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // A row is current from the start, so the analysis button works without a click in the table.
    ui->tableView->setCurrentIndex(model->index(0, 0));
    boundparam::loadStyle(this, kStyle);
}

FftChooseDialog::~FftChooseDialog() { delete ui; }

int FftChooseDialog::execWithRange(bool cursorRange) {
    // False leaves the radio buttons as they are instead of switching back to the other choice.
    if (cursorRange)
        ui->radioButton_2->setChecked(true);
    return exec();
}

void FftChooseDialog::on_btn_analysis_clicked() {
    // The row is -1 when the table has no current index.
    const int row = ui->tableView->currentIndex().row();
    if (row < 0 || row >= kChannels)
        return;
    auto *result = new FftDialog(channelNames.at(row), this);
    if (result->analyse(row, 0, 200, ui->radioButton_2->isChecked()))
        result->exec();
    // exec returns once the dialog is closed. Without this, each analysis, refused ones included,
    // would leave a dialog behind until the chooser, its parent, is destroyed.
    result->deleteLater();
}

void FftChooseDialog::on_btn_cancle_clicked() { reject(); }

// ------------------------------------------------------------ result

FftDialog::FftDialog(const QString &channelName, QWidget *parent) : QDialog(parent), ui(new Ui::FftDialog) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("频率特性分析[ %1 ]").arg(channelName));
    spectrumPlot = new QCustomPlot(this);
    orderPlot = new QCustomPlot(this);
    auto *plots = new QVBoxLayout(ui->widget);
    plots->setContentsMargins(0, 0, 0, 0);
    plots->addWidget(spectrumPlot);
    plots->addWidget(orderPlot);
    setUpPlot(spectrumPlot, spectrumBars, spectrumText, spectrumLine, QStringLiteral("plotVue"),
              QStringLiteral("Hz"), QStringLiteral("测量值"));
    setUpPlot(orderPlot, orderBars, orderText, orderLine, QStringLiteral("Frequency Response"),
              QStringLiteral("Hz/r"), QStringLiteral("rpm"));
    connect(spectrumPlot, &QCustomPlot::mouseMove, this, &FftDialog::onPlotMouseMove);
    connect(orderPlot, &QCustomPlot::mouseMove, this, &FftDialog::onRadPlotMouseMove);
    boundparam::loadStyle(this, kStyle);
}

FftDialog::~FftDialog() { delete ui; }

// Fills in the caller's pointers through the reference parameters. The plot owns the bars, text
// and line created here, so the dialog does not delete them.
void FftDialog::setUpPlot(QCustomPlot *plot, QCPBars *&bars, QCPItemText *&text, QCPItemLine *&line,
                          const QString &name, const QString &xLabel, const QString &yLabel) {
    plot->setBackground(QColor(10, 10, 10));
    plot->axisRect()->setBackground(QColor(20, 20, 20));
    const QPen axisPen(QColor(200, 200, 200));
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->setBasePen(axisPen);
        axis->setTickPen(axisPen);
        axis->setSubTickPen(axisPen);
        axis->setTickLabelColor(Qt::white);
        axis->setLabelColor(Qt::white);
        axis->grid()->setPen(QPen(QColor(60, 60, 60)));
        axis->grid()->setSubGridPen(QPen(QColor(40, 40, 40)));
        axis->grid()->setVisible(true);
    }
    plot->xAxis->setLabel(xLabel);
    plot->yAxis->setLabel(yLabel);
    plot->setMouseTracking(true);

    bars = new QCPBars(plot->xAxis, plot->yAxis);
    bars->setName(name);
    bars->setPen(Qt::NoPen);
    bars->setBrush(QColor(100, 180, 255));
    // Widths count in key units, so the width from shownBars can be used as it is and the bars
    // scale with the axis.
    bars->setWidthType(QCPBars::wtPlotCoords);

    text = new QCPItemText(plot);
    text->setLayer(QStringLiteral("overlay"));
    // Position (1, 0) is the top right corner of the axis rectangle, so the readout stays there
    // whatever range the axes show.
    text->position->setType(QCPItemPosition::ptAxisRectRatio);
    text->position->setAxisRect(plot->axisRect());
    text->position->setCoords(1, 0);
    text->setPositionAlignment(Qt::AlignTop | Qt::AlignRight);
    text->setFont(QFont(QStringLiteral("Consolas"), 16));
    text->setColor(Qt::black);
    text->setBrush(QColor(197, 255, 116, 230));
    text->setPadding(QMargins(6, 4, 6, 4));
    text->setText(QString());
    text->setVisible(true);

    line = new QCPItemLine(plot);
    line->setLayer(QStringLiteral("overlay"));
    line->setPen(QPen(Qt::white, 2, Qt::DashLine));
    line->setSelectable(false);
    line->setVisible(false);
}

// Returns false after telling the user why. Each refusal comes before the first change to plots
// and spin boxes, so a rejected refresh leaves the old bars and the typed range standing; only the
// channel and cursor choice are already stored.
bool FftDialog::analyse(int ch, double start, double end, bool cut) {
    cursorRange = cut;
    channel = ch;
    CaptureData data;
    data.first = QVector<QVector<double>>(kChannels);
    GlobalInstance::instance()->fftData(data, cut);
    // A channel number outside the capture becomes an empty list and is refused below as having no
    // data.
    const QVector<double> samples = ch >= 0 && ch < data.first.size() ? data.first.at(ch) : QVector<double>();
    const int n = samples.size();
    // With fewer than two samples, or a time span of zero, there is no
    // frequency axis to draw on.
    const double span =
        n >= 2 && data.second.size() >= 2 ? (data.second.last() - data.second.first()) / 1000 : 0;
    auto refuse = [](const QString &text) {
        QMessageBox::warning(nullptr, QStringLiteral("错误"), text, QMessageBox::Ok);
        return false;
    };
    if (span <= 0)
        return refuse(QStringLiteral("所选通道无数据"));
    // The channel holds data: what stands in the way is the range asked for.
    const int from = int(start);
    const int to = int(end);
    if (from > to)
        return refuse(
            QStringLiteral("启动频率 %1 Hz 大于结束频率 %2 Hz，请重新设置频率范围").arg(from).arg(to));
    if (from == to)
        return refuse(QStringLiteral("启动频率与结束频率相同（%1 Hz），请重新设置频率范围").arg(from));
    // The last bin shownBars can return. At least four samples are needed: n = 3 gives 0 and is
    // refused, n = 4 gives 1.
    const int lastBin = n / 2 - 1;
    if (lastBin < 1)
        return refuse(QStringLiteral("所选通道只有 %1 个数据点，无法分析").arg(n));
    double sum = 0.0;
    for (double v : samples)
        sum += v;
    const QVector<double> amplitude = spectrum::amplitudes(samples, sum / n);
    const spectrum::Bars shown = spectrum::shownBars(amplitude, n, span, from, to);
    // Bins lie 1/span apart, so a narrow range can fall between two of them: a capture of 0.01 s
    // has bins every 100 Hz and none from 10 to 90 Hz. The message gives the resolution and the
    // highest bin to help choose a new range.
    if (shown.keys.isEmpty())
        return refuse(
            QStringLiteral("%1～%2 Hz 内没有频点（频率分辨率 %3 Hz，最高 %4 Hz），请重新设置频率范围")
                .arg(from)
                .arg(to)
                .arg(1 / span, 0, 'g', 4)
                .arg(lastBin / span, 0, 'g', 4));
    spectrumPlot->yAxis->setLabel(GlobalInstance::instance()->channelUnit(ch));
    startFreq = int(start);
    endFreq = int(end);
    ui->spinBox_start->setValue(startFreq);
    ui->spinBox_end->setValue(endFreq);
    mean = sum / n;

    drawBars(spectrumPlot, spectrumBars, shown, spectrum::tickStep(startFreq, endFreq), startFreq, endFreq);
    orderPlot->show();

    const QString name = GlobalInstance::instance()->channelList().value(ch);
    if (!isSpeedChannel(name) || std::fabs(mean) < kOrderMinRpm) {
        orderPlot->hide();
        return true;
    }
    // Turns per second, with the sign dropped because a drive running backwards has a negative
    // mean. At 1500 rpm r is 25, so the 50 Hz bar lands at 2 and an axis of 0 to 200 Hz becomes 0
    // to 8.
    const double r = std::fabs(mean) / 60.0;
    // The limits stay in Hz here, since shownBars filters by frequency and divides just the keys
    // by r.
    const spectrum::Bars perTurn = spectrum::shownBars(amplitude, n, span, startFreq, endFreq, r);
    drawBars(orderPlot, orderBars, perTurn, 1, startFreq / r, endFreq / r);
    orderPlot->show();
    return true;
}

void FftDialog::drawBars(QCustomPlot *plot, QCPBars *bars, const spectrum::Bars &shown, int step, double from,
                         double to) {
    bars->data()->clear();
    // True says the keys are already sorted, which holds because shownBars appends them in bin
    // order.
    bars->setData(shown.keys, shown.values, true);
    bars->setWidth(shown.width);
    QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
    // A step too fine for the range (a narrow band, a slow order plot) would
    // crowd the axis with labels written over each other.
    ticker->setTickStep(spectrum::readableStep(step != 0 ? step : ticker->tickStep(), to - from));
    // The ticker uses the step exactly as set and does not thin out the ticks itself, so the step
    // must be made readable beforehand.
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    plot->xAxis->setTicker(ticker);
    plot->xAxis->setTickLabelRotation(0);
    plot->xAxis->setSubTicks(false);
    plot->xAxis->setTickLength(0, 4);
    plot->xAxis->grid()->setVisible(true);
    plot->xAxis->setRange(from, to);
    plot->yAxis->setRange(shown.min, shown.max);
    plot->yAxis->grid()->setSubGridVisible(true);
    plot->replot(QCustomPlot::rpRefreshHint);
}

void FftDialog::on_btn_refresh_clicked() {
    // Fetches the capture again, so the bars may change even when the range does not.
    analyse(channel, ui->spinBox_start->value(), ui->spinBox_end->value(), cursorRange);
}

// Moves the dashed line to the pointer over the full height of the y axis and searches all bars
// for the nearest key. With bins 0.2 Hz apart, a pointer at 50.31 selects the bar at 50.4.
void FftDialog::readOut(QCustomPlot *plot, QCPBars *bars, QCPItemText *text, QCPItemLine *line,
                        QMouseEvent *event) {
    const double x = plot->xAxis->pixelToCoord(qRound(event->localPos().x()));
    const QCPRange y = plot->yAxis->range();
    line->start->setCoords(x, y.lower);
    line->end->setCoords(x, y.upper);
    line->setVisible(true);
    double best = 1e9;
    double key = 0.0;
    double value = 0.0;
    for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it) {
        const double d = std::fabs(it->key - x);
        if (d < best) {
            best = d;
            key = it->key;
            value = it->value;
        }
    }
    // Half a key unit is the limit, in Hz or in Hz/r depending on the plot. With bars 5 apart, a
    // pointer at 12 is 2 away from the nearest, and the text keeps the last bar read.
    if (best < 0.5)
        text->setText(QStringLiteral("x=%1\ny=%2").arg(shortest(key), shortest(value)));
    // A queued replot merges a burst of mouse moves into one redraw.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void FftDialog::onPlotMouseMove(QMouseEvent *event) {
    readOut(spectrumPlot, spectrumBars, spectrumText, spectrumLine, event);
}

void FftDialog::onRadPlotMouseMove(QMouseEvent *event) {
    readOut(orderPlot, orderBars, orderText, orderLine, event);
}
