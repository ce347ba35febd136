#include "applicationpos.h"

#include "boundparam.h"
#include "formparts.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramwidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

using formparts::named;
using formparts::newButton;
using formparts::newLabel;

constexpr int kPosPage = 3;
// Failed poller calls in a row after which the link counts as lost.
constexpr int kPollFailures = 5;

using studio::link;
using studio::logInfo;

// The artwork under its bitmap name, or its vector form.
QString artwork(const QString &path) {
    if (QFile::exists(path))
        return path;
    QString svg = path;
    svg.replace(QRegularExpression(QStringLiteral("\\.png$")), QStringLiteral(".svg"));
    return QFile::exists(svg) ? svg : QString();
}

QLabel *imageLabel(QWidget *parent, const char *name, const QString &path) {
    auto *label = newLabel(parent, name, QString());
    const QString found = artwork(path);
    if (!found.isEmpty())
        label->setPixmap(QPixmap(found));
    return label;
}

// A position text: the part before the first '[', trimmed, as a decimal
// integer; anything else reads as 0.
int positionOf(const QByteArray &text) {
    const int bracket = text.indexOf('[');
    bool ok = false;
    const int value = (bracket < 0 ? text : text.left(bracket)).trimmed().toInt(&ok);
    return ok ? value : 0;
}

void infoBox(QWidget *parent, const QString &text) {
    QMessageBox::information(parent, QStringLiteral("提示"), text, QMessageBox::Ok);
}

}  // namespace

ApplicationPos::ApplicationPos(QWidget *parent) : QWidget(parent) {
    buildForm();

    DataCenter *dc = DataCenter::instance();
    const QString code = dc->cmdToFunc(QStringLiteral("OPMODE"));
    ParamOption option;
    if (!code.isEmpty() && dc->paramOption(code, option)) {
        static const QRegularExpression item(QStringLiteral("^(\\d+)\\[(.+)\\]$"));
        for (const QString &text : option.options) {
            const QRegularExpressionMatch m = item.match(text);
            if (m.hasMatch())
                comboBox->addItem(m.captured(2), m.captured(1).toInt());
        }
    }
    lineE_freq->setAutoFillBackground(true);

    const QList<QPair<ArdoLineEdit *, const char *>> binds = {{lineE_left, "MOVEINCDIST1"},
                                                              {lineE_right, "MOVEINCDIST2"},
                                                              {lineE_acc, "ACC"},
                                                              {lineE_dec, "DEC"},
                                                              {lineE_vel1, "MOVEINCSPEED1"},
                                                              {lineE_vel2, "MOVEINCSPEED2"},
                                                              {lineE_freq, "MOVEINCCOUNTER"},
                                                              {lineE_time, "MOVEINCDELAY"}};
    for (const auto &b : binds) {
        b.first->setProperty("cmd", QByteArray(b.second));
        boundEdits << b.first;
    }

    auto *view = new QListView(comboBox);
    view->setSpacing(0);
    view->setStyleSheet(
        QStringLiteral("QListView::item { min-height: 25px; color: rgb(87, 82, 83); font-size: 14px; }"));
    comboBox->setView(view);
    connect(comboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(slot_comboBox_indexChanged(int)));
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/appPos.qss"));

    lineE_freq->setEnabled(false);
    lineE_freq->setStyleSheet(QStringLiteral("QLineEdit { background-color: #dddddd; }"));

    statusTimer = new QTimer(this);
    statusTimer->setObjectName(QStringLiteral("statusTimer"));
    statusTimer->setInterval(500);
    connect(statusTimer, &QTimer::timeout, this, &ApplicationPos::onTimerOut);
    connect(this, &ApplicationPos::signStatusUpdata, this, &ApplicationPos::setStatus);
    connect(this, &ApplicationPos::signPositionUpdata, this, &ApplicationPos::showPosition);
    connect(this, &ApplicationPos::signPollLost, this, [this](int generation) {
        if (generation == pollGeneration && running)
            leaveRunning();
    });
    connect(link(), &CommuManage::signCommAbort, this, [this] {
        if (running)
            leaveRunning();
    });
}

ApplicationPos::~ApplicationPos() {
    running = false;
    ++pollGeneration;
    for (QFuture<void> &poller : pollers)
        poller.waitForFinished();
}

void ApplicationPos::buildForm() {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ApplicationPos"));
    setWindowTitle(QStringLiteral("Form"));
    auto *column = new QVBoxLayout(this);

    auto *feedback = new QGroupBox(QStringLiteral("状态反馈"), this);
    feedback->setObjectName(QStringLiteral("groupBox"));
    auto *fb = new QGridLayout(feedback);
    label_status = newLabel(feedback, "label_status", QStringLiteral("位置运行状态：未开始"));
    fb->addWidget(label_status, 0, 0, 1, 3);
    label_left = imageLabel(feedback, "label_left", QStringLiteral(":/ardo/icons/min.png"));
    label_pos = newLabel(feedback, "label_pos", QStringLiteral("当前位置："));
    label_pos->setAlignment(Qt::AlignCenter);
    label_right = imageLabel(feedback, "label_right", QStringLiteral(":/ardo/icons/max.png"));
    label_right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fb->addWidget(label_left, 1, 0);
    fb->addWidget(label_pos, 1, 1);
    fb->addWidget(label_right, 1, 2);
    auto *sliderRow = new QHBoxLayout;
    horizontalSlider = named<QSlider>(feedback, "horizontalSlider");
    horizontalSlider->setOrientation(Qt::Horizontal);
    sliderRow->addWidget(newLabel(feedback, "label_5", QStringLiteral("-")));
    sliderRow->addWidget(horizontalSlider, 1);
    sliderRow->addWidget(newLabel(feedback, "label_6", QStringLiteral("+")));
    fb->addLayout(sliderRow, 2, 0, 1, 3);

    auto *prepare = new QGroupBox(QStringLiteral("步骤1-准备"), this);
    prepare->setObjectName(QStringLiteral("groupBox_2"));
    auto *pr = new QGridLayout(prepare);
    comboBox = named<QComboBox>(prepare, "comboBox");
    pr->addWidget(newLabel(prepare, "label_7", QStringLiteral("控制模式")), 0, 0);
    pr->addWidget(comboBox, 0, 1);
    pr->addWidget(
        newLabel(prepare, "label_tip1", QStringLiteral("          注：程序位置必须运行在串口位置模式")), 0, 2,
        1, 2);
    auto *enPower = newButton(prepare, "btn_enPower", QStringLiteral("使能"));
    auto *disPower = newButton(prepare, "btn_disPower", QStringLiteral("禁止"));
    pr->addWidget(enPower, 1, 0);
    pr->addWidget(disPower, 1, 1);

    auto *setting = new QGroupBox(QStringLiteral("步骤2-位置/速度设定"), this);
    setting->setObjectName(QStringLiteral("groupBox_3"));
    auto *st = new QGridLayout(setting);
    st->addWidget(imageLabel(setting, "label_9", QStringLiteral(":/ardo/images/jog1.png")), 0, 0, 1, 6);
    auto field = [&](const char *name, const QString &label, const QString &unit, int row, int col) {
        auto *edit = named<ArdoLineEdit>(setting, name);
        st->addWidget(newLabel(setting, nullptr, label), row, col);
        st->addWidget(edit, row, col + 1);
        st->addWidget(newLabel(setting, nullptr, unit), row, col + 2);
        return edit;
    };
    lineE_left = field("lineE_left", QStringLiteral("左极限"), QStringLiteral("Count"), 1, 0);
    st->addWidget(newButton(setting, "btn_setLeft", QStringLiteral("设置当前位置为左极限")), 1, 3);
    auto *trigMove = newButton(setting, "btn_trigMove", QStringLiteral("点动"));
    st->addWidget(trigMove, 1, 4);
    lineE_right = field("lineE_right", QStringLiteral("右极限"), QStringLiteral("Count"), 2, 0);
    st->addWidget(newButton(setting, "btn_setRight", QStringLiteral("设置当前位置为右极限")), 2, 3);
    lineE_acc = field("lineE_acc", QStringLiteral("加速度"), QStringLiteral("rpm/s"), 3, 0);
    lineE_vel1 = field("lineE_vel1", QStringLiteral("移动速度1"), QStringLiteral("rpm"), 3, 3);
    lineE_dec = field("lineE_dec", QStringLiteral("减速度"), QStringLiteral("rpm/s"), 4, 0);
    lineE_vel2 = field("lineE_vel2", QStringLiteral("移动速度2"), QStringLiteral("rpm"), 4, 3);

    auto *run = new QGroupBox(QStringLiteral("步骤3-运行"), this);
    run->setObjectName(QStringLiteral("groupBox_4"));
    auto *rn = new QGridLayout(run);
    rn->addWidget(newLabel(run, "label_22", QStringLiteral("运行模式")), 0, 0);
    radioButton = named<QRadioButton>(run, "radioButton");
    radioButton->setText(QStringLiteral("单次"));
    radioButton->setChecked(true);
    radioButton_2 = named<QRadioButton>(run, "radioButton_2");
    radioButton_2->setText(QStringLiteral("多次"));
    rn->addWidget(radioButton, 0, 1);
    rn->addWidget(radioButton_2, 0, 2);
    auto *sketch = named<QCheckBox>(run, "checkBox");
    sketch->setText(QStringLiteral("示意图"));
    rn->addWidget(sketch, 0, 3);
    lineE_time = named<ArdoLineEdit>(run, "lineE_time");
    rn->addWidget(newLabel(run, nullptr, QStringLiteral("等待时间")), 1, 0);
    rn->addWidget(lineE_time, 1, 1);
    rn->addWidget(newLabel(run, nullptr, QStringLiteral("ms")), 1, 2);
    lineE_freq = named<ArdoLineEdit>(run, "lineE_freq");
    rn->addWidget(newLabel(run, nullptr, QStringLiteral("运行次数")), 2, 0);
    rn->addWidget(lineE_freq, 2, 1);
    rn->addWidget(newLabel(run, "label_tip2", QStringLiteral("注：0代表无限次")), 2, 2, 1, 2);
    rn->addWidget(newButton(run, "btn_start", QStringLiteral("启动")), 3, 0);
    rn->addWidget(newButton(run, "btn_stop", QStringLiteral("停止")), 3, 1);

    auto *sketchBox = new QGroupBox(QStringLiteral("示意图"), this);
    sketchBox->setObjectName(QStringLiteral("groupBox_5"));
    auto *sk = new QVBoxLayout(sketchBox);
    QLabel *image = imageLabel(sketchBox, "label_27", QStringLiteral(":/ardo/images/jog2.png"));
    image->setStyleSheet(QStringLiteral("background-color: rgb(188, 188, 188);"));
    sk->addWidget(image);
    groupBox_5 = sketchBox;

    for (QWidget *box :
         {static_cast<QWidget *>(feedback), static_cast<QWidget *>(prepare), static_cast<QWidget *>(setting),
          static_cast<QWidget *>(run), static_cast<QWidget *>(sketchBox)})
        column->addWidget(box);
    column->addStretch(1);

    const struct {
        QPushButton *button;
        const char *icon;
    } icons[] = {{enPower, ":/ardo/icons/poweron.png"},
                 {disPower, ":/ardo/icons/poweroff.png"},
                 {trigMove, ":/ardo/icons/trigMove.png"},
                 {findChild<QPushButton *>(QStringLiteral("btn_start")), ":/ardo/icons/startTrig.png"},
                 {findChild<QPushButton *>(QStringLiteral("btn_stop")), ":/ardo/icons/stopTrig.png"}};
    for (const auto &i : icons) {
        const QString found = artwork(QLatin1String(i.icon));
        if (!found.isEmpty())
            i.button->setIcon(QIcon(found));
    }
    groupBox_5->hide();
    QMetaObject::connectSlotsByName(this);
}

void ApplicationPos::activatePage() {
    if (running)
        return;
    QTimer::singleShot(200, this, [this] {
        if (GlobalInstance::instance()->currentPage() == kPosPage)
            refreshPage();
    });
}

void ApplicationPos::refreshPage() {
    waitRefreshIdle();
    refreshBusy = true;
    for (ArdoLineEdit *edit : boundEdits)
        edit->readValue();
    if (lineE_freq->text().toInt() > 1)
        radioButton_2->setChecked(true);
    QByteArray mode;
    if (link()->getParamCmd(QByteArrayLiteral("OPMODE"), mode) == 0) {
        const QSignalBlocker block(comboBox);
        const int found = comboBox->findData(mode.trimmed().toInt(), Qt::UserRole,
                                             Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0)
            comboBox->setCurrentIndex(found);
        lastModeIndex = found;
    }
    refreshBusy = false;
}

void ApplicationPos::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    pageShown = true;
    QByteArray reply;
    if (link()->getParamCmd(QByteArrayLiteral("MBST"), reply) == 0)
        setStatus(reply);
    if (!running)
        statusTimer->start();
}

void ApplicationPos::hideEvent(QHideEvent *e) {
    statusTimer->stop();
    pageShown = false;
    QWidget::hideEvent(e);
}

void ApplicationPos::onTimerOut() { showPosition(positionOf(GlobalInstance::instance()->feedBack().pos)); }

void ApplicationPos::showPosition(int position) {
    currentPosition = position;
    label_pos->setText(QString::number(position) + QStringLiteral(" Count"));
    horizontalSlider->setValue(position);
}

void ApplicationPos::updateSlider(const QString &leftText, const QString &rightText) {
    const int left = leftText.toInt();
    const int right = rightText.toInt();
    horizontalSlider->setInvertedAppearance(right < left);
    horizontalSlider->setMinimum(qMin(left, right));
    horizontalSlider->setMaximum(qMax(left, right));
}

void ApplicationPos::on_lineE_left_textChanged(const QString &text) {
    label_left->setText(text + QStringLiteral(" Count"));
    updateSlider(text, lineE_right->text());
}

void ApplicationPos::on_lineE_right_textChanged(const QString &text) {
    label_right->setText(text + QStringLiteral(" Count"));
    updateSlider(lineE_left->text(), text);
}

void ApplicationPos::on_btn_setLeft_clicked() {
    lineE_left->setText(QString::number(currentPosition));
    lineE_left->commitValue();
}

void ApplicationPos::on_btn_setRight_clicked() {
    lineE_right->setText(QString::number(currentPosition));
    lineE_right->commitValue();
}

void ApplicationPos::on_radioButton_toggled(bool checked) {
    if (!checked) {
        lineE_freq->setEnabled(true);
        lineE_freq->setStyleSheet(QStringLiteral("QLineEdit { background-color: white; }"));
        return;
    }
    lineE_freq->setEnabled(false);
    if (lineE_freq->text() != QLatin1String("1")) {
        lineE_freq->setText(QStringLiteral("1"));
        lineE_freq->commitValue();
    } else {
        lineE_freq->setStyleSheet(QStringLiteral("QLineEdit { background-color: #dddddd; }"));
    }
}

void ApplicationPos::on_checkBox_toggled(bool on) { groupBox_5->setVisible(on); }

void ApplicationPos::on_btn_enPower_clicked() {
    logInfo(link()->enableServo() == 0 ? QStringLiteral("伺服使能成功") : QStringLiteral("伺服使能失败"));
}

void ApplicationPos::on_btn_disPower_clicked() {
    logInfo(link()->disableServo() == 0 ? QStringLiteral("伺服禁能成功") : QStringLiteral("伺服禁能失败"));
}

void ApplicationPos::on_btn_trigMove_clicked() {
    if (link()->isServoEnabled()) {
        emit signTrigMoveShow();
        return;
    }
    logInfo(QStringLiteral("执行前请先使能"));
    infoBox(this, QStringLiteral("执行前请先使能"));
}

void ApplicationPos::restoreMode() { comboBox->setCurrentIndex(lastModeIndex); }

void ApplicationPos::slot_comboBox_indexChanged(int index) {
    if (link()->isServoEnabled()) {
        const QSignalBlocker block(comboBox);
        restoreMode();
        infoBox(this, QStringLiteral("使能状态下不允许切换运行模式！"));
        return;
    }
    if (comboBox->currentData(Qt::UserRole).toInt() != 8) {
        const QSignalBlocker block(comboBox);
        restoreMode();
        infoBox(this, QStringLiteral("请将控制模式设置为串口位置模式"));
        return;
    }
    const int result = link()->sendServoCommand(QByteArrayLiteral("OPMODE 8"));
    if (result == 0) {
        lastModeIndex = index;
        return;
    }
    const QSignalBlocker block(comboBox);
    restoreMode();
    logging::Logging::instance()->warn(QStringLiteral("设置位置模式失败:%1").arg(result));
}

void ApplicationPos::on_btn_start_clicked() {
    if (!GlobalInstance::instance()->isPositionMode()) {
        infoBox(this, QStringLiteral("该功能必须在串口位置模式下才能运行,请确认运行模式"));
        return;
    }
    if (!link()->isServoEnabled()) {
        logInfo(QStringLiteral("执行前请先使能"));
        infoBox(this, QStringLiteral("执行前请先使能"));
        return;
    }
    // The task runs with the drive's values: a field edited but not written
    // would show limits or speeds other than those the motor runs at.
    for (ArdoLineEdit *edit : boundEdits) {
        if (edit->isEdited()) {
            infoBox(this, QStringLiteral("参数已修改但未写入，请在输入框中按回车确认后再启动"));
            return;
        }
    }
    // "单次" runs the task once whatever count the drive holds (0 would run
    // it endlessly): the count 1 goes to the drive before every single run.
    if (radioButton->isChecked()) {
        lineE_freq->setText(QStringLiteral("1"));
        if (!lineE_freq->commitValue()) {
            logInfo(QStringLiteral("位置运动启动失败"));
            return;
        }
    }
    if (link()->sendServoCommand(QByteArrayLiteral("MB")) != 0) {
        logInfo(QStringLiteral("位置运动启动失败"));
        return;
    }
    logInfo(QStringLiteral("位置运动启动成功"));
    running = true;
    statusTimer->stop();
    const int generation = ++pollGeneration;
    for (int i = pollers.size() - 1; i >= 0; --i)
        if (pollers.at(i).isFinished())
            pollers.removeAt(i);
    pollers << QtConcurrent::run(QThreadPool::globalInstance(), [this, generation] { pollTask(generation); });
}

void ApplicationPos::pollTask(int generation) {
    CommuManage *cm = link();
    int failures = 0;
    // True when the link counts as lost after this result.
    auto lost = [&](int result) {
        if (result == 0) {
            failures = 0;
            return false;
        }
        return result == 2000 || ++failures >= kPollFailures;
    };
    // The flags are looked at before every request, not once per pass: a
    // page hidden or stopped while a read is under way sends nothing more.
    auto polling = [&] { return running && pollGeneration == generation; };
    while (polling()) {
        if (!pageShown) {
            QThread::msleep(300);
            continue;
        }
        QByteArray value;
        int result = cm->getParamCmd(QByteArrayLiteral("PFB"), value);
        if (result == 0)
            emit signPositionUpdata(positionOf(value));
        if (lost(result))
            break;
        QThread::msleep(10);
        if (!polling() || !pageShown)
            continue;
        value.clear();
        result = cm->getParamCmd(QByteArrayLiteral("MBST"), value);
        if (result == 0)
            emit signStatusUpdata(value);
        if (lost(result))
            break;
    }
    if (failures >= kPollFailures || !cm->isConnected())
        emit signPollLost(generation);
}

void ApplicationPos::leaveRunning() {
    running = false;
    label_status->setText(QStringLiteral("位置运行状态：通讯中断"));
    if (pageShown)
        statusTimer->start();
}

void ApplicationPos::setStatus(const QByteArray &reply) {
    QString text = QStringLiteral("位置运行状态：");
    if (reply == "0") {
        text += QStringLiteral("未开始");
    } else {
        const QStringList parts = QString::fromLatin1(reply).split(QLatin1Char(' '));
        if (parts.size() == 2) {
            const int state = parts.at(0).toInt();
            if (state == 3 || state == 1) {
                text += (state == 3 ? QStringLiteral("运行结束，执行时间：%1ms")
                                    : QStringLiteral("放弃执行，执行时间：%1ms"))
                            .arg(parts.at(1));
                statusTimer->start();
                running = false;
            }
        } else if (parts.size() == 4) {
            text += QStringLiteral("运行中，迭代次数%1/%2，执行时间：%3ms")
                        .arg(parts.at(1), parts.at(2), parts.at(3));
        } else {
            text += QStringLiteral("状态：%1").arg(parts.at(0));
        }
    }
    label_status->setText(text);
}

void ApplicationPos::on_btn_stop_clicked() {
    if (link()->sendServoCommand(QByteArrayLiteral("stop")) != 0) {
        logInfo(QStringLiteral("位置运动停止失败"));
        return;
    }
    logInfo(QStringLiteral("位置运动停止成功"));
    running = false;
    QTimer::singleShot(100, this, [this] {
        QByteArray reply;
        if (link()->getParamCmd(QByteArrayLiteral("MBST"), reply) == 0)
            setStatus(reply);
    });
    statusTimer->start();
}
