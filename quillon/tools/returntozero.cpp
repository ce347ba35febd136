/*
 * Builds a page of homing parameters tied to drive command words and reads them back on request.
 * The constructor first creates the widgets through buildForm, then binds them: line edits through
 * their "cmd" property, combo boxes through setCmd. Bound line edits also go into boundEdits, the
 * list readBack walks before it reads the two combo boxes by name. The widget pointers hold
 * nothing usable until buildForm has run, so no binding may move ahead of it.
 */
#include "returntozero.h"

#include "boundparam.h"
#include "formparts.h"
#include "globalinstance.h"
#include "paramwidgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using formparts::named;
using formparts::newLabel;

// The item height is set on an explicit QListView because a combo box's default popup can ignore
// such item rules under some styles. The combo takes ownership of the view.
void giveListView(QComboBox *combo) {
    auto *view = new QListView(combo);
    view->setSpacing(0);
    view->setStyleSheet(QStringLiteral("QListView::item { min-height: 25px; }"));
    combo->setView(view);
}

}  // namespace

ReturnToZero::ReturnToZero(QWidget *parent) : QWidget(parent) {
    buildForm();
    giveListView(comboBox_mode);
    giveListView(comboBox_move);
    // Here the low speed is HOMESPEED1 and the high speed HOMESPEED2, while the form shows high
    // above low: go by the pair, not by the row. A line edit missing from this table is neither
    // bound nor read back.
    const QList<QPair<ArdoLineEdit *, const char *>> binds = {{lineEdit_acc, "HOMEACC"},
                                                              {lineEdit_low, "HOMESPEED1"},
                                                              {lineEdit_high, "HOMESPEED2"},
                                                              {lineEdit_time, "HOMINGRUNTIMEMAX"},
                                                              {lineEdit_move, "HOMEOFFSET"}};
    for (const auto &b : binds) {
        b.first->setProperty("cmd", QByteArray(b.second));
        boundEdits << b.first;
    }
    comboBox_mode->setCmd(QStringLiteral("HOMETYPE"));
    comboBox_move->setCmd(QStringLiteral("HOMEOFSTMOVE"));
    // The last row of the grid is built but kept out of sight. Both lookups go by object name, so
    // the names must stay equal to those given in buildForm: findChild returns null for a name it
    // does not find.
    findChild<QLabel *>(QStringLiteral("label_20"))->hide();
    findChild<QCheckBox *>(QStringLiteral("checkBox"))->hide();
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/zero.qss"));
}

ReturnToZero::~ReturnToZero() = default;

void ReturnToZero::buildForm() {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ReturnToZero"));
    setWindowTitle(QStringLiteral("Form"));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setMaximumWidth(640);
    // Created without a parent because setWidget hands it to the scroll area, which then owns it.
    auto *contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scroll->setWidget(contents);
    auto *column = new QVBoxLayout(contents);

    auto *params = new QGroupBox(QStringLiteral("参数设定"), contents);
    params->setObjectName(QStringLiteral("groupBox_2"));
    auto *grid = new QGridLayout(params);
    int row = 0;
    // Rows appear in call order, since each call uses the shared counter and then advances it.
    // Without a unit name the third column stays empty, and a unit text passed alone is not shown.
    auto addRow = [&](const char *labelName, const QString &text, QWidget *field,
                      const char *unitName = nullptr, const QString &unit = QString()) {
        grid->addWidget(newLabel(params, labelName, text), row, 0);
        grid->addWidget(field, row, 1);
        if (unitName)
            grid->addWidget(newLabel(params, unitName, unit), row, 2);
        ++row;
    };
    comboBox_mode = named<ArdoFuncComboBox>(params, "comboBox_mode");
    addRow("label_7", QStringLiteral("回零模式"), comboBox_mode);
    lineEdit_acc = named<ArdoLineEdit>(params, "lineEdit_acc");
    addRow("label_9", QStringLiteral("回零加速度"), lineEdit_acc, "label_10", QStringLiteral("rpm/s"));
    lineEdit_high = named<ArdoLineEdit>(params, "lineEdit_high");
    addRow("label_11", QStringLiteral("回零高速"), lineEdit_high, "label_12", QStringLiteral("rpm"));
    lineEdit_low = named<ArdoLineEdit>(params, "lineEdit_low");
    addRow("label_13", QStringLiteral("回零低速"), lineEdit_low, "label_14", QStringLiteral("rpm"));
    lineEdit_time = named<ArdoLineEdit>(params, "lineEdit_time");
    addRow("label_15", QStringLiteral("回零限定时间"), lineEdit_time, "label_16", QStringLiteral("ms"));
    // Placed by hand to span the field and unit columns, so it must advance the counter itself:
    // the time field took row 4, this note takes row 5 and the next addRow gets 6.
    grid->addWidget(newLabel(params, "label_tip", QStringLiteral("注：0代表没有时间限制")), row++, 1, 1, 2);
    comboBox_move = named<ArdoFuncComboBox>(params, "comboBox_move");
    addRow("label_17", QStringLiteral("机械移动偏移量移动"), comboBox_move);
    lineEdit_move = named<ArdoLineEdit>(params, "lineEdit_move");
    addRow("label_19", QStringLiteral("机械原点偏移"), lineEdit_move, "label_18", QStringLiteral("pulse"));
    addRow("label_20", QStringLiteral("刺穿检测使能"), named<QCheckBox>(params, "checkBox"));

    auto *homing = new QGroupBox(QStringLiteral("回原点操作"), contents);
    homing->setObjectName(QStringLiteral("groupBox"));
    auto *grid2 = new QGridLayout(homing);
    grid2->addWidget(newLabel(homing, "label", QStringLiteral("回零状态：")), 0, 0);
    grid2->addWidget(newLabel(homing, "label_status", QStringLiteral("回零未开始")), 0, 1);
    grid2->addWidget(newLabel(homing, "label_3", QStringLiteral("回零命令状态：")), 1, 0);
    grid2->addWidget(newLabel(homing, "label_state", QStringLiteral("0-回零未开始")), 1, 1);
    grid2->addWidget(newLabel(homing, "label_5", QStringLiteral("回零错误码：")), 2, 0);
    grid2->addWidget(newLabel(homing, "label_error", QStringLiteral("0-无错误")), 2, 1);
    auto *run = new QPushButton(QStringLiteral("回零"), homing);
    run->setObjectName(QStringLiteral("pushButton"));
    grid2->addWidget(run, 3, 0);

    column->addWidget(params);
    column->addWidget(homing);
    column->addStretch(1);
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(scroll);
    // Matches slots to children by object name, so it runs once the whole tree is named and
    // parented; on_pushButton_clicked depends on the button being called "pushButton".
    QMetaObject::connectSlotsByName(this);
}

// The flag is not a member of this page, and MotorEncoderSetting::readBack brackets its reads in
// the same order. A return added between setting and clearing it would leave it set.
void ReturnToZero::readBack() {
    waitRefreshIdle();
    refreshBusy = true;
    for (ArdoLineEdit *edit : boundEdits)
        edit->readValue();
    comboBox_mode->readValue();
    comboBox_move->readValue();
    refreshBusy = false;
}

void ReturnToZero::on_pushButton_clicked() {}
