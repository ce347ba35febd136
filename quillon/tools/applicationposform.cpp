// The form of the position task page: its five group boxes, the fields, the
// buttons with their artwork and the slider between the two limits.
#include "applicationpos.h"

#include "formparts.h"
#include "paramwidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QVBoxLayout>

namespace {

using formparts::named;
using formparts::newButton;
using formparts::newLabel;

// The artwork under its bitmap name, or its vector form.
QString artwork(const QString &path) {
    // QFile::exists also answers for Qt resource paths, those that begin with ":/", so a bitmap
    // built into the program is found here and wins over a vector form.
    if (QFile::exists(path))
        return path;
    QString svg = path;
    // Only the ending is swapped, because the pattern is anchored with $: ":/ardo/icons/min.png"
    // becomes ":/ardo/icons/min.svg". A path without that ending stays as it is and is tested a
    // second time.
    svg.replace(QRegularExpression(QStringLiteral("\\.png$")), QStringLiteral(".svg"));
    // An empty string means that neither form exists; the callers test for it before they load
    // anything.
    return QFile::exists(svg) ? svg : QString();
}

// The label is made and named whether or not artwork is found, so a missing picture leaves an
// empty cell while the pointer and the object name stay usable.
QLabel *imageLabel(QWidget *parent, const char *name, const QString &path) {
    auto *label = newLabel(parent, name, QString());
    const QString found = artwork(path);
    if (!found.isEmpty())
        label->setPixmap(QPixmap(found));
    return label;
}

}  // namespace

// Creates the widgets box by box, stacks the boxes, sets the icons and connects the slots last. It
// is meant to run once per page: a second run would create all the widgets again, under a widget
// that already has its layout.
void ApplicationPos::buildForm() {
    // A name given to the page beforehand is kept.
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
    // This row has no parent yet; addLayout below hands it to the grid. The stretch of 1 gives the
    // slider the spare width, so the two signs keep their own size.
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
    // Places a label, an edit and a unit in three adjacent columns. Starting at column 0 it fills
    // 0 to 2, starting at column 3 it fills 3 to 5, which is why the picture above spans six
    // columns. In rows 1 and 2 the right half is left to the buttons.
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
    // Radio buttons with the same parent exclude each other, so choosing the second one clears
    // this one without further code. Moving one of them to another parent would end that.
    radioButton->setChecked(true);
    radioButton_2 = named<QRadioButton>(run, "radioButton_2");
    radioButton_2->setText(QStringLiteral("多次"));
    rn->addWidget(radioButton, 0, 1);
    rn->addWidget(radioButton_2, 0, 2);
    // Kept in a local variable only, so other code has to reach it through its object name.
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
    // The one group box kept in a member, because it is hidden after the form is built.
    groupBox_5 = sketchBox;

    for (QWidget *box :
         {static_cast<QWidget *>(feedback), static_cast<QWidget *>(prepare), static_cast<QWidget *>(setting),
          static_cast<QWidget *>(run), static_cast<QWidget *>(sketchBox)})
        column->addWidget(box);
    // Takes up the spare height, so the boxes stay packed at the top.
    column->addStretch(1);

    // The start and stop buttons were created inline above, so they are looked up by object name.
    // The names here must match those given to newButton, as the pointer is used without a test.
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
    // Matches the check box for the sketch, which starts unticked.
    groupBox_5->hide();
    // Has to come after the widgets are created and named: it searches the children present at
    // this moment and connects slots called on_<object name>_<signal>, for example
    // on_btn_start_clicked for btn_start. Renaming a widget therefore cuts its connection without
    // a compile error.
    QMetaObject::connectSlotsByName(this);
}
