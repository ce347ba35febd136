// The oscilloscope's capture files and detached window: import of a stored
// workbook, the view saved as a picture or the shown data as a workbook (with
// a CSV file beside it), and the oscilloscope shown as a window of its own.
#include "plotwidget.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include "datacenter.h"
#include "globalinstance.h"
#include "icustomplot.h"
#include "linkaccess.h"
#include "logging.h"
#include "types.h"
#include "ui_plotwidget.h"

namespace {

using studio::kChannels;

using studio::log;

QString timeStampName(const QString &suffix) {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH_mm_ss")) + suffix;
}

void openFolderOf(const QString &path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

QString PlotWidget::withFilterSuffix(const QString &path, const QString &filter) {
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    // File dialogs on Linux return a typed name as it stands; the chosen
    // filter's first pattern ("(*.jpg)") gives the format the user meant.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch m = pattern.match(filter);
    return m.hasMatch() ? path + QLatin1Char('.') + m.captured(1) : path;
}

void PlotWidget::importData() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("请选择要导入的数据文件"),
                                                      QString(), QStringLiteral("xlsx文件(*.xlsx)"));
    if (path.isEmpty())
        return;
    qDebug() << "选择的文件:" << path;
    QStringList names;
    QStringList units;
    CaptureData data;
    data.first = QVector<QVector<double>>(kChannels);
    QString why;
    if (!DataCenter::instance()->importChannelData(path, names, data, &why, &units)) {
        // The oscilloscope keeps what it shows.
        log()->warn(QStringLiteral("数据导入失败"));
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("数据导入失败：%1\n%2").arg(why, path));
        return;
    }
    showData = data;
    replaceOnData = false;
    GlobalInstance::instance()->setChannelList(names);
    // The legend names a channel with its unit as during a capture
    // ("name[unit]"); the channel list keeps the bare names the panel shows.
    QStringList legend = names;
    for (int i = 0; i < legend.size(); ++i) {
        if (!legend.at(i).isEmpty() && !units.value(i).isEmpty())
            legend[i] += QLatin1Char('[') + units.at(i) + QLatin1Char(']');
    }
    slotRefreshChannelInfo(legend);
    emit GlobalInstance::instance()->signalImportChannel(names);
    const int n = showData.second.size();
    if (n > 0) {
        const int start = std::max(0, n - displayWindow);
        plot->xAxis->setRange(showData.second.at(start), showData.second.last());
        emit sendDataToProcess(start, displayWindow, showData, &analysis);
    }
    QTimer::singleShot(100, this, [this] {
        redrawShowData();
        plot->saveHome();
        // Cursors left from the data shown before stand at their old times
        // with its values: placed again, they measure the imported data.
        if (plot->cursorsVisible())
            plot->showCursors(true);
    });
    log()->warn(QStringLiteral("数据导入成功"));
}

void PlotWidget::save(bool asData) {
    if (asData)
        saveDataFile();
    else
        savePicture();
}

void PlotWidget::savePicture() {
    const QPixmap picture = grab();
    QString filter;
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("保存截图"), timeStampName(QStringLiteral(".png")),
        QStringLiteral("PNG 图片 (*.png);;JPEG 图片 (*.jpg);;位图 (*.bmp)"), &filter);
    if (path.isEmpty())
        return;
    path = withFilterSuffix(path, filter);
    // Written beside the target and moved over it only when complete, so a
    // failed save never leaves a truncated picture in place of an old one.
    QSaveFile file(path);
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    const bool ok =
        file.open(QIODevice::WriteOnly) && picture.save(&file, format.constData()) && file.commit();
    if (!ok) {
        file.cancelWriting();
        log()->warn(QStringLiteral("图片保存失败"));
        QMessageBox::warning(this, QStringLiteral("保存失败"), QStringLiteral("图片保存失败：%1").arg(path));
        return;
    }
    log()->warn(QStringLiteral("图片保存成功，") + path);
    openFolderOf(path);
}

void PlotWidget::saveDataFile() {
    if (showData.second.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("无通道数据，请检查"));
        return;
    }
    QString filter;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存数据文件"),
                                                timeStampName(QStringLiteral(".xlsx")),
                                                QStringLiteral("xlsx文件(*.xlsx)"), &filter);
    if (path.isEmpty())
        return;
    path = withFilterSuffix(path, filter);
    const QStringList names = GlobalInstance::instance()->channelList();
    QList<DataAnalysis> figures;
    for (int i = 0; i < kChannels; ++i) {
        DataAnalysis a;
        a.gain = 0;
        a.min = a.max = a.average = a.last = 0;
        const QVector<double> &y = showData.first.value(i);
        if (!names.value(i).isEmpty() && !y.isEmpty()) {
            double sum = 0;
            a.min = a.max = y.first();
            for (double v : y) {
                a.min = std::min(a.min, v);
                a.max = std::max(a.max, v);
                sum += v;
            }
            a.average = sum / y.size();
        }
        figures << a;
    }
    if (!DataCenter::instance()->exportChannelData(path, figures, showData)) {
        log()->warn(QStringLiteral("数据文件保存失败"));
        QMessageBox::warning(this, QStringLiteral("保存失败"),
                             QStringLiteral("数据文件保存失败：%1").arg(path));
        return;
    }
    log()->warn(QStringLiteral("数据文件保存成功，") + path);
    openFolderOf(path);
}

void PlotWidget::detachWidget() {
    if (detached)
        return;
    // Closing the main window must not leave the scope behind as the only
    // window of a studio that can no longer be quit.
    if (QWidget *home = window(); home != this) {
        homeWindow = home;
        home->installEventFilter(this);
    }
    setWindowFlags(windowFlags() | Qt::Window);
    setWindowTitle(QStringLiteral("示波器"));
    show();
    QTimer::singleShot(0, this, [this] {
        if (!detached)
            return;
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        setGeometry(area.left() + 200, area.top() + 200, 1600, 900);
    });
    detached = true;
    ui->btn_detatch->setText(QStringLiteral("返回原窗口"));
}

void PlotWidget::reattachWidget() {
    if (homeWindow) {
        homeWindow->removeEventFilter(this);
        homeWindow = nullptr;
    }
    hide();
    setWindowFlags(windowFlags() & ~Qt::Window);
    show();
    detached = false;
    ui->btn_detatch->setText(QStringLiteral("分离窗口"));
}

void PlotWidget::closeEvent(QCloseEvent *event) {
    reattachWidget();
    event->ignore();
}

bool PlotWidget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == homeWindow && event->type() == QEvent::Hide && !event->spontaneous() && detached)
        reattachWidget();
    return QWidget::eventFilter(watched, event);
}
