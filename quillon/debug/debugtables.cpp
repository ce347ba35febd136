// The debug panel's oscilloscope tables: the channel table (which parameters
// are captured and shown, their gains and figures), the measure table (the
// cursors and the statistics between them) and the data-point table (the
// samples of the shown window), with the channel names sent to the scope.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableWidget>

#include <cmath>

#include "datacenter.h"
#include "debugparam.h"
#include "doublespinboxdelegate.h"
#include "globalinstance.h"
#include "linetext.h"
#include "paramwidgets.h"
#include "plotwidget.h"
#include "types.h"
#include "ui_debugparam.h"

namespace {

using studio::kChannels;
// Index of the measure tab in tabWidget; it has to follow the tab order of the form.
constexpr int kMeasureTab = 2;

// The values are the column numbers of the channel table. ColMin to ColLast must stay adjacent and
// in this order, because the figures are written as ColMin + k and cleared in one loop.
enum ChannelColumn {
    ColCapture,
    ColChannel,
    ColDisplay,
    ColParam,
    ColGain,
    ColMin,
    ColMax,
    ColAverage,
    ColLast
};

const QString kHeaderStyle = QStringLiteral("QHeaderView {background-color: rgb(59, 65, 89);}");

// Fixed notation with three decimals, so 1.23456 shows as 1.235 and large values do not switch to
// an exponent.
QString number(double v) { return QString::number(v, 'f', 3); }

// Leaves out the editable flag, so the cell can be selected but not typed into. The table takes
// ownership once the item is set.
QTableWidgetItem *readOnlyItem(const QString &text = QString()) {
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

void styleHeader(QTableWidget *table) {
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStyleSheet(kHeaderStyle);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setSectionsMovable(false);
}

// The text inside the first brackets of a parameter text, or "".
QString bracketCode(const QString &text) {
    // At least one character is needed between the brackets, so "[]" gives "". With "[A]x[B]" the
    // first pair wins and the result is "A".
    static const QRegularExpression code(QStringLiteral("\\[([^\\]]+)\\]"));
    const QRegularExpressionMatch m = code.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// A cell widget is stretched over its whole cell, so the box sits in a container whose layout
// centres it. The table owns both; the returned pointer is only for reading and connecting.
QCheckBox *centredBox(QTableWidget *table, int row, int column) {
    auto *cell = new QWidget(table);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    auto *box = new QCheckBox(cell);
    layout->addWidget(box);
    table->setCellWidget(row, column, cell);
    return box;
}

}  // namespace

// Has to run before the other table methods, which use the tables, boxes and items without null
// checks. Within it, cells are filled before the signals that read them can fire.
void DebugParam::initTables() {
    // Channel table.
    channelTable = new QTableWidget(kChannels, 9, ui->tab_channel);
    channelTable->setObjectName(QStringLiteral("table_channel"));
    ui->verticalLayout_channel->addWidget(channelTable);
    channelTable->setHorizontalHeaderLabels(
        {QStringLiteral("采集"), QStringLiteral("通道"), QStringLiteral("显示"), QStringLiteral("参数"),
         QStringLiteral("倍率"), QStringLiteral("最小值"), QStringLiteral("最大值"), QStringLiteral("平均值"),
         QStringLiteral("当前值")});
    styleHeader(channelTable);
    channelTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    const int widths[] = {60, 100, 60, 230, 100, 150, 150, 150, 150};
    for (int c = 0; c < 9; ++c)
        channelTable->setColumnWidth(c, widths[c]);
    channelTable->setMinimumWidth(760);
    channelTable->setAutoFillBackground(false);
    channelTable->setAttribute(Qt::WA_TranslucentBackground);
    // Setting a delegate does not hand it over to the table; the panel, as parent, owns both
    // delegates.
    channelTable->setItemDelegateForColumn(ColParam, new ArdoParamComboxDele(this));
    channelTable->setItemDelegateForColumn(ColGain, new DoubleSpinBoxDelegate(this));
    // Names for the first four rows only. The remaining rows start with an empty parameter, which
    // checkChannels() refuses once they are ticked.
    const char *const defaults[] = {"速度反馈", "位置指令速度", "Q轴电流", "位置误差"};
    for (int row = 0; row < kChannels; ++row) {
        channelTable->setRowHeight(row, 30);
        QCheckBox *capture = centredBox(channelTable, row, ColCapture);
        QCheckBox *display = centredBox(channelTable, row, ColDisplay);
        captureBoxes.append(capture);
        displayBoxes.append(display);
        // The link goes one way: ticking or unticking capture sets display to match, while display
        // can be changed alone. A channel can therefore be captured without being shown.
        connect(capture, &QCheckBox::toggled, display, &QCheckBox::setChecked);
        connect(display, &QCheckBox::toggled, this, &DebugParam::onCheckBoxDisp);
        QTableWidgetItem *channel = readOnlyItem(QStringLiteral("CH %1").arg(row + 1));
        channel->setForeground(QColor(255, 170, 255));
        channelTable->setItem(row, ColChannel, channel);
        QString param;
        if (row < 4) {
            const QString name = QString::fromUtf8(defaults[row]);
            // This "[code]name" form is the one bracketCode() takes apart again, so the code must
            // stay in the first brackets.
            param = QStringLiteral("[%1]%2").arg(DataCenter::instance()->nameToFunc(name), name);
        }
        channelTable->setItem(row, ColParam, new QTableWidgetItem(param));
        auto *gain = new QTableWidgetItem;
        // Stored as a number and not as text, so the gain editor and onItemChanged() get a double.
        gain->setData(Qt::EditRole, 1.0);
        channelTable->setItem(row, ColGain, gain);
        for (int c = ColMin; c <= ColLast; ++c)
            channelTable->setItem(row, c, readOnlyItem());
    }
    // Also ticks the row's display box, which runs onCheckBoxDisp() and reads the parameter cell.
    // It must therefore follow the loop that creates the items.
    captureBoxes.first()->setChecked(true);
    // Connected after the gains are filled, so the initial 1.0 values are not announced as
    // changes. channelGains already starts at 1.0.
    connect(channelTable, &QTableWidget::itemChanged, this, &DebugParam::onItemChanged);

    // Measure table.
    measureTable = new QTableWidget(8, 8, ui->tab_measure);
    measureTable->setObjectName(QStringLiteral("tableW_measure"));
    ui->verticalLayout_measure->addWidget(measureTable);
    QStringList headers{QStringLiteral("项目"), QStringLiteral("时间")};
    for (int i = 1; i <= kChannels; ++i)
        headers << QStringLiteral("CH%1").arg(i);
    measureTable->setHorizontalHeaderLabels(headers);
    styleHeader(measureTable);
    const char *const titles[] = {"光标1",  "光标2",  "光标间距", "有效值",
                                  "平均值", "最小值", "最大值",   "峰峰值"};
    // Every cell gets an item here because setMeasureCell() writes through item() without checking
    // for null.
    for (int row = 0; row < 8; ++row) {
        measureTable->setRowHeight(row, 24);
        for (int c = 0; c < 8; ++c)
            measureTable->setItem(row, c, readOnlyItem(c == 0 ? QString::fromUtf8(titles[row]) : QString()));
    }
    // Channel columns stay hidden until rebuildHeaders() knows which parameters were captured.
    for (int c = 2; c < 8; ++c)
        measureTable->hideColumn(c);

    // Data-point table.
    dataTable = new QTableWidget(0, 8, ui->tab_datapoint);
    dataTable->setObjectName(QStringLiteral("tableW_data"));
    ui->verticalLayout_datapoint->addWidget(dataTable);
    headers = QStringList{QStringLiteral("序号"), QStringLiteral("时间(ms)")};
    for (int i = 1; i <= kChannels; ++i)
        headers << QString::number(i);
    dataTable->setHorizontalHeaderLabels(headers);
    styleHeader(dataTable);
    // Makes the whole table read-only, whatever flags its items have.
    dataTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 2; c < 8; ++c)
        dataTable->hideColumn(c);
}

// ------------------------------------------------------------ channels

void DebugParam::slotSetChannel(int ch, const QString &func, const QString &name) {
    if (ch < 0 || ch >= kChannels)
        return;
    // Also fires itemChanged, which onItemChanged() ignores for this column.
    channelTable->item(ch, ColParam)->setText(QStringLiteral("[%1]%2").arg(func, name));
}

void DebugParam::onItemChanged(QTableWidgetItem *item) {
    // The signal comes for any cell of the table, including parameter texts and figures set by
    // code. Without this filter a text such as an average would be stored as a gain.
    if (item->column() != ColGain)
        return;
    const double gain = item->data(Qt::EditRole).toDouble();
    channelGains[item->row()] = gain;
    emit signMultiChanged(item->row(), gain);
}

void DebugParam::onCheckBoxDisp(bool checked) {
    // The row is found through sender(), so this works only as a slot of a display box. Called
    // directly it finds no box, gets -1 and returns.
    const int row = displayBoxes.indexOf(qobject_cast<QCheckBox *>(sender()));
    if (row < 0)
        return;
    emit signChanDispChanged(row, checked, channelTable->item(row, ColParam)->text());
}

// Builds two lists of different shape. names keeps one entry per row, blank where unticked, while
// codes is packed. With rows 0 and 2 ticked, names has texts at 0 and 2 and blanks elsewhere, and
// codes has two entries.
QStringList DebugParam::captureChannels() {
    QStringList codes;
    QStringList names;
    for (int row = 0; row < kChannels; ++row) {
        if (!captureBoxes.at(row)->isChecked()) {
            names << QString();
            continue;
        }
        const QString text = channelTable->item(row, ColParam)->text();
        const QString code = bracketCode(text);
        // A text without brackets is taken as the code itself, so a bare code typed by hand can be
        // captured.
        codes << (code.isEmpty() ? text : code);
        names << text;
    }
    GlobalInstance::instance()->setChannelList(names);
    // Must be stored before rebuildHeaders(), which reads it to choose and label the columns.
    captureCodes = codes;
    rebuildHeaders();
    clearChannelFigures();
    return codes;
}

// Column j + 2 belongs to the j-th captured code, not to channel row j. With rows 0 and 2 ticked,
// row 2's parameter appears in column 3 of both tables.
void DebugParam::rebuildHeaders() {
    QStringList headers{QStringLiteral("序号"), QStringLiteral("时间(ms)")};
    // The old samples go first, as they would otherwise stand under the new headings.
    dataTable->clearContents();
    dataTable->setRowCount(0);
    for (int j = 0; j < kChannels; ++j) {
        if (j < captureCodes.size()) {
            dataTable->showColumn(j + 2);
            measureTable->showColumn(j + 2);
            const QString code = captureCodes.at(j);
            const QString name = DataCenter::instance()->funcToName(code);
            // A code without a known name is shown bare; otherwise the heading is the name with
            // its unit in parentheses.
            headers << (name.isEmpty()
                            ? code
                            : QStringLiteral("%1(%2)").arg(name, DataCenter::instance()->funcToUnit(code)));
        } else {
            dataTable->hideColumn(j + 2);
            measureTable->hideColumn(j + 2);
        }
    }
    // The list may be shorter than the table. Columns past its end keep their old labels, but they
    // have just been hidden.
    dataTable->setHorizontalHeaderLabels(headers);
    // The same list serves the measure table, where only the first heading differs.
    headers[0] = QStringLiteral("项目");
    measureTable->setHorizontalHeaderLabels(headers);
}

// Empties the four figure columns of all rows, ticked or not, so no figure from an earlier capture
// stays beside a new parameter.
void DebugParam::clearChannelFigures() {
    for (int row = 0; row < kChannels; ++row) {
        for (int c = ColMin; c <= ColLast; ++c)
            channelTable->item(row, c)->setText(QString());
    }
}

bool DebugParam::checkChannels() {
    for (int row = 0; row < kChannels; ++row) {
        // Unticked rows may hold anything, as they do not go into the recording.
        if (!captureBoxes.at(row)->isChecked())
            continue;
        const QString text = channelTable->item(row, ColParam)->text();
        if (text.isEmpty()) {
            QMessageBox::information(this, QStringLiteral("提示"),
                                     QStringLiteral("通道配置参数设置有误，请检查！"), QMessageBox::Ok);
            return false;
        }
        // A typed code goes into the recording's command line as it stands:
        // one the line cannot carry would reach the drive as other bytes.
        const QString code = bracketCode(text);
        const QString sent = code.isEmpty() ? text : code;
        const QString problem = linetext::problem(sent, sent);
        if (!problem.isEmpty()) {
            QMessageBox::information(this, QStringLiteral("提示"),
                                     linetext::refusal(QStringLiteral("通道%1的参数").arg(row + 1), problem),
                                     QMessageBox::Ok);
            return false;
        }
    }
    // Reached only when no ticked row was refused, so a failed check leaves the oscilloscope's
    // names and the stored time untouched.
    refreshChannelInfo();
    // Cursor measurements find nothing until the next capture arrives.
    GlobalInstance::storedTime.clear();
    return true;
}

// Takes each row that has a parameter, whether ticked or not, unlike refreshChannelInfo(). Blank
// entries keep the list index equal to the channel number.
void DebugParam::initChannelInfo() {
    QStringList names;
    for (int row = 0; row < kChannels; ++row) {
        const QString text = channelTable->item(row, ColParam)->text();
        if (text.isEmpty()) {
            names << QString();
            continue;
        }
        const QString code = bracketCode(text);
        const QString unit = code.isEmpty() ? QString() : DataCenter::instance()->funcToUnit(code);
        // The unit is appended after the text: "[X]speed" with unit "rpm" becomes "[X]speed[rpm]".
        // The code thus remains in the first brackets.
        names << QStringLiteral("%1[%2]").arg(text, unit);
    }
    emit GlobalInstance::instance()->signalInitChannel(names);
}

void DebugParam::refreshChannelInfo() {
    QStringList names;
    for (int row = 0; row < kChannels; ++row) {
        // Hidden channels are sent as blanks and not left out, so the following names keep their
        // channel numbers.
        if (!displayBoxes.at(row)->isChecked()) {
            names << QString();
            continue;
        }
        const QString text = channelTable->item(row, ColParam)->text();
        const QString code = bracketCode(text);
        names << (code.isEmpty()
                      ? text
                      : QStringLiteral("%1[%2]").arg(text, DataCenter::instance()->funcToUnit(code)));
    }
    emit GlobalInstance::instance()->signalRefreshChannel(names);
}

void DebugParam::slotImportChannel(const QStringList &names) {
    // Stricter than bracketCode(): only a P with digits, a dot and digits counts. "[P01.02]x"
    // gives "P01.02", while "[abc]x" does not match and is kept whole as the code.
    static const QRegularExpression paramCode(QStringLiteral("\\[(P\\d+\\.\\d+)\\]"));
    captureCodes.clear();
    for (int i = 0; i < names.size() && i < kChannels; ++i) {
        const QString name = names.at(i);
        if (name.isEmpty()) {
            channelTable->item(i, ColParam)->setText(QString());
            // Unticking capture also unticks display through the link made in initTables().
            captureBoxes.at(i)->setChecked(false);
            continue;
        }
        // The text is set before the box is ticked, because ticking can emit signChanDispChanged
        // with the text of this cell.
        channelTable->item(i, ColParam)->setText(name);
        captureBoxes.at(i)->setChecked(true);
        const QRegularExpressionMatch m = paramCode.match(name);
        captureCodes << (m.hasMatch() ? m.captured(1) : name);
    }
    // Uses the captureCodes collected above, which are packed in the same way as those of
    // captureChannels().
    rebuildHeaders();
    clearChannelFigures();
    // The cursor figures belong to the data shown before: under the imported
    // channels' headers they would pass for theirs. The oscilloscope measures
    // the imported data again when its cursors are shown.
    for (int row = 0; row < measureTable->rowCount(); ++row) {
        for (int c = 1; c < measureTable->columnCount(); ++c)
            setMeasureCell(row, c, QString());
    }
}

// ------------------------------------------------------------ figures

void DebugParam::slotUpdateTrigChannelData(const QVector<QVector<double>> &showList) {
    for (int i = 0; i < showList.size() && i < kChannels; ++i) {
        const QVector<double> &figures = showList.at(i);
        // Four figures are needed: minimum, maximum, average and current value, in column order. A
        // shorter entry leaves the row's earlier texts standing.
        if (figures.size() <= 3)
            continue;
        for (int k = 0; k < 4; ++k)
            channelTable->item(i, ColMin + k)->setText(number(figures.at(k)));
    }
}

// Row and column must lie inside the 8 by 8 grid filled by initTables(), as there is no range
// check.
void DebugParam::setMeasureCell(int row, int column, const QString &text) {
    measureTable->item(row, column)->setText(text);
}

void DebugParam::slotUpdateMeasureData(const QVector<QVector<double>> &measureList, double time1,
                                       double time2) {
    // The times are written even when there are no channel values. The distance keeps its sign:
    // cursors at 5 and 2 give -3.000.
    setMeasureCell(0, 1, number(time1));
    setMeasureCell(1, 1, number(time2));
    setMeasureCell(2, 1, number(time2 - time1));
    // An empty list updates the times alone and leaves the channel columns as they are.
    if (measureList.isEmpty())
        return;
    // measureList is matched by position to captureCodes, the same packed order that
    // rebuildHeaders() used for the columns.
    for (int c = 0; c < captureCodes.size() && c < measureList.size() && c < kChannels; ++c) {
        const QVector<double> &v = measureList.at(c);
        const int column = c + 2;
        if (v.isEmpty()) {
            // No sample between the cursors: nothing to measure.
            for (int row = 0; row < 8; ++row)
                setMeasureCell(row, column, QString());
            continue;
        }
        // v has at least one sample from here on, so the divisions by n and the first and last
        // accesses hold. For 1, 2, 3, 4 the results are RMS 2.739, mean 2.500, minimum 1.000,
        // maximum 4.000 and peak-to-peak 3.000.
        const int n = v.size();
        double min = v.at(0);
        double max = v.at(0);
        double sum = 0.0;
        double squares = 0.0;
        for (double x : v) {
            if (x < min)
                min = x;
            if (x > max)
                max = x;
            sum += x;
            squares += x * x;
        }
        const double rms = std::sqrt(squares / n);
        // With cursor 1 later than cursor 2, the ends are swapped so each cursor gets the value on
        // its own side. For 1, 2, 3, 4 cursor 1 then shows 4.000, cursor 2 shows 1.000 and the
        // difference is -3.000, its sign matching the order of the times.
        const double first = time1 > time2 ? v.at(n - 1) : v.at(0);
        const double second = time1 > time2 ? v.at(0) : v.at(n - 1);
        setMeasureCell(0, column, number(first));
        setMeasureCell(1, column, number(second));
        setMeasureCell(2, column, number(second - first));
        setMeasureCell(3, column, number(rms));
        setMeasureCell(4, column, number(sum / n));
        setMeasureCell(5, column, number(min));
        setMeasureCell(6, column, number(max));
        setMeasureCell(7, column, number(max - min));
    }
}

void DebugParam::on_tabWidget_currentChanged(int index) {
    // The slot can be called while the table does not exist yet, hence the null check. A range
    // start of -1.0 is taken as no measured range; with another start, the figures present are
    // kept and not overwritten with zeros.
    if (index != kMeasureTab || !measureTable || GlobalInstance::instance()->measureRange().first != -1.0)
        return;
    for (int row = 0; row < 8; ++row) {
        for (int c = 2; c < 8; ++c)
            setMeasureCell(row, c, QStringLiteral("0"));
    }
    // Only the two cursors and their distance have a time; the statistics rows leave that column
    // blank.
    for (int row = 0; row < 3; ++row)
        setMeasureCell(row, 1, QStringLiteral("0"));
}

void DebugParam::slotUpdateShowData(const CaptureData &showList) {
    // Painting is held off while the rows are rebuilt, so the table is not redrawn for each cell;
    // the last line turns it on again.
    dataTable->setUpdatesEnabled(false);
    dataTable->clearContents();
    dataTable->setRowCount(0);
    const QVector<double> &time = showList.second;
    const int n = time.size();
    // Keeps the newest displayWindow samples. If displayWindow were 300, 1000 samples would start
    // at 700 and fill 300 rows, while 120 samples would start at 0 and fill 120.
    const int start = std::max(0, n - displayWindow);
    dataTable->setRowCount(n - start);
    // One entry per channel, blank where not captured, as set by captureChannels(). It decides
    // which channels get a column below.
    const QStringList names = GlobalInstance::instance()->channelList();
    for (int r = 0; start + r < n; ++r) {
        const int k = start + r;
        // Numbering restarts at 1 for the shown window and is not the index within the capture.
        dataTable->setItem(r, 0, readOnlyItem(QString::number(r + 1)));
        dataTable->setItem(r, 1, readOnlyItem(number(time.at(k))));
        int column = 2;
        // Samples are looked up by channel number but columns are packed by skipping blanks, which
        // matches the headings from rebuildHeaders(). Channels 0 and 2 land in columns 2 and 3.
        for (int i = 0; i < kChannels; ++i) {
            if (names.value(i).isEmpty())
                continue;
            const QVector<double> &channel = showList.first.value(i);
            // A channel shorter than the time axis leaves the cell empty. The column still
            // advances afterwards, so the following channels stay under their own headings.
            if (k < channel.size() && column < 8)
                dataTable->setItem(r, column, readOnlyItem(number(channel.at(k))));
            ++column;
        }
    }
    dataTable->setUpdatesEnabled(true);
}
