#include "paramsetting.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "linetext.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramfile.h"
#include "paramsearch.h"
#include "paramtable.h"
#include "paramtree.h"
#include "ui_paramsetting.h"

namespace {

using studio::link;
using studio::log;

// A text with its control characters written out, for a log line.
QString shown(const QString &text) {
    QString out;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The drive gave no answer at all (no reply within the time-out, a failed
// send, the link gone), as opposed to an error it answered with.
bool isNoAnswer(int result) { return result == -1 || result == 1000 || result == 1001 || result == 2000; }

// A text of a parameter file (read one character per byte) as the log shows
// it: what users type into such files is UTF-8.
QString fileText(const QString &text) { return linetext::fromDrive(text.toLatin1()); }

// The same number in both texts ("2" and "2.000"), or the same text.
bool sameValue(const QString &a, const QString &b) {
    bool okA = false;
    bool okB = false;
    const double x = a.toDouble(&okA);
    const double y = b.toDouble(&okB);
    return okA && okB ? x == y : a == b;
}

struct Guard {
    explicit Guard(bool &flag) : flag(flag) { flag = true; }
    ~Guard() { flag = false; }
    bool &flag;
};

}  // namespace

ParamSetting::ParamSetting(QWidget *parent) : QWidget(parent), ui(new Ui::ParamSetting) {
    ui->setupUi(this);
    ui->widget_2->setObjectName(QStringLiteral("widget2"));
    const struct {
        QPushButton *button;
        const char *icon;
    } icons[] = {{ui->btn_write, "write"},   {ui->btn_adjust, "resize"}, {ui->btn_simpleMode, "clearmode"},
                 {ui->btn_addCommon, "add"}, {ui->btn_search, "search"}, {ui->btn_refresh, "refresh"},
                 {ui->btn_import, "import"}, {ui->btn_export, "export"}};
    for (const auto &i : icons)
        i.button->setIcon(QIcon(QStringLiteral(":/ardo/icons/%1.png").arg(QLatin1String(i.icon))));

    tree = new ParamTree;
    table = new ParamTable;
    tree->setObjectName(QStringLiteral("paramTree"));
    table->setObjectName(QStringLiteral("paramTable"));
    splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(tree);
    splitter->addWidget(table);
    splitter->setSizes({100, 500});
    splitter->setContentsMargins(0, 0, 0, 0);
    ui->verticalLayout_2->addWidget(splitter);
    for (QWidget *w : std::initializer_list<QWidget *>{this, tree, table, splitter}) {
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->setAutoFillBackground(false);
    }
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/paramSetting.qss"));

    search = new ParamSearch(this);
    connect(tree, &ParamTree::signRefreshData, table, &ParamTable::slotRefreshData);
    connect(tree, &ParamTree::signMonitorStartID, table, &ParamTable::slotSetMonitorStartID);
    connect(search, &ParamSearch::signSelectParam, this, &ParamSetting::slotSelectParam);
    tree->buildTree();
}

ParamSetting::~ParamSetting() { delete ui; }

void ParamSetting::activatePage() {
    QTimer::singleShot(200, this, [this] {
        if (GlobalInstance::instance()->currentPage() == 0)
            table->refreshValues();
    });
}

void ParamSetting::slotSelectParam(int group, const QString &func) { tree->selectParam(group, func); }

void ParamSetting::on_btn_refresh_clicked() {
    if (!link()->isConnected() || refreshBusy)
        return;
    ui->btn_refresh->setEnabled(false);
    table->refreshValues();
    QTimer::singleShot(500, this, [this] { ui->btn_refresh->setEnabled(true); });
}

void ParamSetting::on_btn_simpleMode_clicked(bool on) { table->setSimpleMode(on); }

void ParamSetting::on_btn_addCommon_clicked() { table->addToFavourites(); }

void ParamSetting::on_btn_adjust_clicked() { table->adjustColumns(); }

void ParamSetting::on_btn_write_clicked() { table->writeModifiedRows(); }

void ParamSetting::on_btn_search_clicked() {
    search->show();
    search->raise();
}

void ParamSetting::on_btn_export_clicked() {
    if (fileBusy)
        return;
    if (!link()->isConnected()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("设备未连接！"));
        return;
    }
    const Guard busy(fileBusy);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("另存为"), QString(),
                                                      QStringLiteral("文本文件 (*.txt);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    // Written beside the chosen file and put in its place only once both
    // reads succeeded, so a failed export never destroys the file it would
    // have replaced.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        log()->warn(QStringLiteral("参数导出失败，无法创建文件"));
        QMessageBox::warning(this, QStringLiteral("保存失败"), QStringLiteral("无法创建文件"));
        return;
    }
    const QDateTime stamp = QDateTime::currentDateTime();
    auto readFailed = [this, &file] {
        file.cancelWriting();
        log()->warn(QStringLiteral("参数读取失败，请检查通讯"));
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("参数读取失败，请检查通讯!"));
    };
    // A drive that says nothing at all answers these reads with 0 and an
    // empty reply: that is no version and no parameter list either.
    QByteArray ver;
    if (link()->getParamMulit("ver", ver) != 0 || ver.isEmpty())
        return readFailed();
    QByteArray dump;
    if (link()->getParamDump("dump", dump) != 0 || dump.isEmpty())
        return readFailed();
    DataCenter *data = DataCenter::instance();
    QStringList lines =
        paramfile::parameterLines(dump, [data](const QString &w) { return data->cmdToFunc(w); });
    paramfile::sortLines(lines);
    file.write(paramfile::fileBytes(stamp, ver, lines));
    if (!file.commit()) {
        log()->warn(QStringLiteral("参数导出失败，无法创建文件"));
        QMessageBox::warning(this, QStringLiteral("保存失败"), QStringLiteral("无法创建文件"));
        return;
    }
    log()->info(QStringLiteral("参数导出成功"));
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("参数导出成功"));
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ParamSetting::on_btn_import_clicked() {
    if (fileBusy)
        return;
    if (!link()->isConnected()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("设备未连接！"));
        return;
    }
    if (link()->isServoEnabled()) {
        log()->info(QStringLiteral("执行前请先禁能"));
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("执行前请先禁能"));
        return;
    }
    const Guard busy(fileBusy);
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择导入文件"), QString(),
                                                      QStringLiteral("文本文件 (*.txt)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, QStringLiteral("错误"),
                             QStringLiteral("无法打开文件: %1").arg(file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    struct Kept {
        QString cmd, code, value;
        QString sent;  // as a value cell sends it: a text value with its leading '"'
    };
    QList<Kept> kept;
    DataCenter *data = DataCenter::instance();
    const QList<paramfile::Entry> entries =
        paramfile::readEntries(bytes, [data](const QString &code) { return data->isStringParam(code); });
    // A reduction ratio of the file that the drive does not hold already: the
    // import cannot write it, and the user must know.
    QString ratioNote;
    for (const paramfile::Entry &e : entries) {
        // A value holding a line break would end the console line early and
        // carry a second command to the drive.
        if (paramfile::hasControlChar(e.code) || paramfile::hasControlChar(e.value)) {
            log()->warn(QStringLiteral("参数值含控制字符：%1 %2，已忽略")
                            .arg(shown(fileText(e.code)), shown(fileText(e.value))));
            continue;
        }
        const QString cmd = data->funcToCmd(e.code);
        if (cmd.isEmpty()) {
            log()->warn(QStringLiteral("无效的参数：") + fileText(e.code) + QStringLiteral("，已忽略"));
            continue;
        }
        const auto filtered = [&e](const QString &what) {
            log()->info(QStringLiteral("过滤%1参数：%2，已忽略").arg(what, e.code));
        };
        if (cmd == QStringLiteral("MPHASE")) {
            filtered(QStringLiteral("初始角"));
            continue;
        }
        if (cmd == QStringLiteral("PFBOFFSET")) {
            filtered(QStringLiteral("机械原点偏移量"));
            continue;
        }
        // The drive takes a reduction ratio only after the service password,
        // which the encoder setting page sends; in a batch it always refuses.
        if (cmd.compare(QLatin1String("REDURATIONUM"), Qt::CaseInsensitive) == 0) {
            filtered(QStringLiteral("受保护"));
            QByteArray held;
            if (!e.value.isEmpty() && !(boundparam::read(linetext::toLine(cmd), held) &&
                                        sameValue(e.value, QString::fromLatin1(held)))) {
                const QString drive = held.isEmpty()
                                          ? QStringLiteral("未能读取驱动器的值")
                                          : QStringLiteral("驱动器中为 %1").arg(linetext::fromDrive(held));
                ratioNote = QStringLiteral(
                                "减速比 %1 未写入：文件中为 %2，%3。减速比请在“电机/编码器配置”页面的"
                                "“编码器设置”中修改")
                                .arg(e.code, fileText(e.value), drive);
            }
            continue;
        }
        // A button row is an action (clear the faults, clear the turn
        // count), not a stored value: writing it would act on the drive.
        ParamOption option;
        if (data->paramOption(e.code, option) && option.kind == QStringLiteral("按键")) {
            filtered(QStringLiteral("按键"));
            continue;
        }
        // Every export holds the read-only rows; the drive refuses them.
        if (data->isReadOnlyParam(e.code)) {
            filtered(QStringLiteral("只读"));
            continue;
        }
        // The import sets batch mode itself around the batch; the file's
        // value would end it before "config".
        if (cmd.compare(QLatin1String("DUMPSTART"), Qt::CaseInsensitive) == 0) {
            filtered(QStringLiteral("批量写入标志"));
            continue;
        }
        // What the drive's line cannot carry goes nowhere, as from a value
        // cell: no empty value (a bare word is a read), nothing beyond ASCII
        // (it would reach the drive as other bytes), no line longer than the
        // drive takes (it would drop it and never answer).
        const QString quote = data->isStringParam(e.code) ? QStringLiteral("\"") : QString();
        const QString problem =
            linetext::problem(fileText(e.value), cmd + QLatin1Char(' ') + quote + fileText(e.value));
        if (!problem.isEmpty()) {
            log()->warn(QStringLiteral("参数值%1：%2，已忽略").arg(problem, e.code));
            continue;
        }
        kept.append({cmd, e.code, e.value, quote + fileText(e.value)});
    }
    // Entries of the file not sent, each with its log line.
    const int skipped = entries.size() - kept.size();
    if (kept.isEmpty()) {
        // Nothing to send: the import still ends with its summary.
        log()->warn(QStringLiteral("参数文件中无有效的参数"));
        importSummary(entries.isEmpty()
                          ? QStringLiteral("参数文件中无有效的参数")
                          : QStringLiteral("参数导入完成：已写入 0 个参数，已忽略 %1 个参数").arg(skipped),
                      {}, ratioNote, false);
        return;
    }
    if (link()->sendServoCommand("DUMPSTART 1") != 0) {
        log()->warn(QStringLiteral("开始批量导入失败，请重试"));
        QMessageBox::information(this, QStringLiteral("错误"), QStringLiteral("开始批量导入失败，请重试"));
        return;
    }
    emit signParamsImportRunning(true);
    QThread::msleep(10);
    QCoreApplication::processEvents();

    // A frameless panel inside the page, over the table: it paints a
    // background of its own (the page itself is translucent) and gets its
    // full size, which a child widget is not given by a layout.
    QProgressDialog progress(this);
    progress.setWindowFlags(Qt::FramelessWindowHint);
    progress.setObjectName(QStringLiteral("importProgress"));
    progress.setLabelText(QStringLiteral("参数下载中，请稍候..."));
    progress.setMinimumSize(680, 80);
    progress.setCancelButton(nullptr);
    progress.setRange(0, kept.size());
    progress.setValue(0);
    progress.setAttribute(Qt::WA_StyledBackground);
    progress.setAutoFillBackground(true);
    progress.setStyleSheet(
        QStringLiteral("QProgressDialog#importProgress { background-color: rgb(240, 242, "
                       "245); border: 1px solid rgb(210, 214, 222); }"));
    progress.setGeometry(width() / 2 - 340, height() / 2 - 40, 680, 80);
    progress.show();
    progress.raise();

    int written = 0;
    bool driveLost = false;
    for (int i = 0; i < kept.size(); ++i) {
        const Kept &k = kept.at(i);
        const QString name = data->funcToName(k.code);
        const int result = link()->sendServoCommand(linetext::toLine(k.cmd + QLatin1Char(' ') + k.sent));
        const bool ok = result == 0;
        log()->info(QStringLiteral("参数：[%1]%2 设置为 %3 %4")
                        .arg(k.code, name, k.value, ok ? QStringLiteral("成功") : QStringLiteral("失败")));
        progress.setValue(i);
        if (ok)
            ++written;
        // A refused value is the drive's answer and the import goes on; no
        // answer at all means the drive is gone, and every further entry
        // would only wait out its own time-out.
        if (isNoAnswer(result)) {
            driveLost = true;
            break;
        }
        QThread::msleep(10);
    }
    QThread::msleep(10);
    // The closing steps are part of the import: the drive takes the batch
    // only with "config", and stays in batch mode until "DUMPSTART 0".
    QStringList closing;
    const int configured = link()->sendServoCommand("config");
    if (configured == 0)
        log()->warn(QStringLiteral("执行配置成功"));
    else
        closing << QStringLiteral("执行配置（config）失败：%1，写入的参数可能未生效")
                       .arg(CommuManage::errorString(configured));
    const int ended = link()->sendServoCommand("DUMPSTART 0");
    if (ended == 0)
        log()->warn(QStringLiteral("批量导入已完成"));
    else
        closing << QStringLiteral("结束批量导入（DUMPSTART 0）失败：%1，驱动器可能仍处于批量导入状态")
                       .arg(CommuManage::errorString(ended));
    emit signParamsImportRunning(false);
    progress.hide();

    const int failed = kept.size() - written;
    const QString skips = skipped > 0 ? QStringLiteral("，已忽略 %1 个参数").arg(skipped) : QString();
    QString summary;
    if (driveLost)
        summary = QStringLiteral("驱动器无应答，参数导入中断：已写入 %1 个参数，其余 %2 个参数写入失败%3")
                      .arg(written)
                      .arg(failed)
                      .arg(skips);
    else if (failed > 0)
        summary = QStringLiteral("参数导入完成：已写入 %1 个参数，%2 个参数写入失败%3，详见日志")
                      .arg(written)
                      .arg(failed)
                      .arg(skips);
    else
        summary = QStringLiteral("参数导入完成：已写入 %1 个参数%2").arg(written).arg(skips);
    // Whatever reached the drive, the table shows the drive's values now;
    // a drive that stopped answering would only make every row wait out its
    // time-out.
    if (!driveLost)
        table->refreshValues();
    importSummary(summary, closing, ratioNote, failed > 0);
}

void ParamSetting::importSummary(const QString &counts, const QStringList &closing, const QString &ratioNote,
                                 bool failures) {
    // One box for every import: what was written, skipped and refused, a
    // closing step the drive refused or never answered, and a reduction
    // ratio it could not write. Anything short of all done is a warning.
    QStringList lines{counts};
    lines << closing;
    if (!ratioNote.isEmpty())
        lines << ratioNote;
    const QString summary = lines.join(QLatin1Char('\n'));
    if (failures || !closing.isEmpty() || !ratioNote.isEmpty()) {
        log()->warn(summary);
        QMessageBox::warning(this, QStringLiteral("警告"), summary);
    } else {
        log()->info(summary);
        QMessageBox::information(this, QStringLiteral("提示"), summary);
    }
}
