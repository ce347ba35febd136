// The parameter pages: the value checks, the value editors, and the
// dictionary model reading, writing and keeping its custom list against the
// simulated drives.
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QSignalSpy>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValidator>

#include <cfloat>
#include <memory>

#include "config/appfiles.h"
#include "params/paramsmodel.h"
#include "params/valuecheck.h"
#include "params/valueeditors.h"
#include "paramsfixture.h"

using namespace coretest;

namespace {

// One cell of a one-cell model, with the roles a parameter cell carries.
struct Cell {
    QStandardItemModel model{1, 1};
    QTableView view;
    Cell(const QVariant &value, int type = 0, const QVariant &lo = QVariant(),
         const QVariant &hi = QVariant()) {
        view.setModel(&model);
        model.setData(model.index(0, 0), value, Qt::EditRole);
        if (type)
            model.setData(model.index(0, 0), type, ParamTypeRole);
        if (lo.isValid())
            model.setData(model.index(0, 0), lo, ParamMinRole);
        if (hi.isValid())
            model.setData(model.index(0, 0), hi, ParamMaxRole);
    }
    QModelIndex index() const { return model.index(0, 0); }
    QVariant value() const { return model.data(index(), Qt::DisplayRole); }
};

QString shown(QStyledItemDelegate &d, const QVariant &v) { return d.displayText(v, QLocale::c()); }

}  // namespace

TEST(ValueCheck, TextsByTypeAndBase) {
    const struct {
        int type;
        const char *text;
        bool hex;
        valuecheck::Result result;
        qlonglong value;  // when Ok
    } cases[] = {
        {canopen_UNSIGNED16, "6699", false, valuecheck::Ok, 6699},
        {canopen_UNSIGNED16, "1a2b", true, valuecheck::Ok, 0x1A2B},
        {canopen_UNSIGNED16, "1A", false, valuecheck::Invalid, 0},  // a typo writes nothing
        {canopen_UNSIGNED16, "", false, valuecheck::Invalid, 0},
        {canopen_INTEGER16, "-", true, valuecheck::Invalid, 0},
        {canopen_UNSIGNED8, "255", false, valuecheck::Ok, 255},
        {canopen_UNSIGNED8, "256", false, valuecheck::OutOfRange, 0},
        {canopen_UNSIGNED8, "-1", false, valuecheck::OutOfRange, 0},
        {canopen_UNSIGNED8, "-1", true, valuecheck::Invalid, 0},
        {canopen_UNSIGNED32, "4294967295", false, valuecheck::Ok, 4294967295ll},
        {canopen_UNSIGNED32, "9999999999", false, valuecheck::OutOfRange, 0},
        {canopen_UNSIGNED32, "99999999999999999999999", false, valuecheck::OutOfRange, 0},
        {canopen_INTEGER16, "-2", false, valuecheck::Ok, -2},
        {canopen_INTEGER16, "-2", true, valuecheck::Ok, -2},
        {canopen_INTEGER16, "FFFFFFFFFFFFFFFE", true, valuecheck::Ok, -2},  // as the hex view shows -2
        {canopen_INTEGER32, "FFFFFFFE", true, valuecheck::OutOfRange, 0},
        {canopen_INTEGER32, "-80000000", true, valuecheck::Ok, -2147483648ll},
        {canopen_INTEGER8, "-129", false, valuecheck::OutOfRange, 0},
        {canopen_INTEGER8, "12x", false, valuecheck::Invalid, 0},
        {canopen_VISIBLE_STRING, "1", false, valuecheck::Invalid, 0},
        {0, "1", false, valuecheck::Invalid, 0},
        {10, "1", false, valuecheck::Invalid, 0},
    };
    for (const auto &c : cases) {
        QVariant typed;
        const auto r =
            valuecheck::parse(valuecheck::typeRange(c.type), QString::fromLatin1(c.text), c.hex, &typed);
        EXPECT_EQ(r, c.result) << c.type << " " << c.text << " hex " << c.hex;
        if (r == valuecheck::Ok && c.result == valuecheck::Ok) {
            EXPECT_EQ(typed.toLongLong(), c.value) << c.text;
            EXPECT_EQ(typed.userType(),
                      c.type <= canopen_INTEGER32 ? int(QMetaType::Int) : int(QMetaType::UInt))
                << c.text;
        }
    }
}

TEST(ValueCheck, RealValuesAndLimits) {
    const ValueRange real = valuecheck::typeRange(canopen_REAL32);
    const struct {
        QVariant value;
        valuecheck::Result result;
    } reals[] = {
        {QVariant(1.5), valuecheck::Ok},
        {QVariant(QStringLiteral("1.5")), valuecheck::Ok},
        {QVariant(QStringLiteral("1e39")), valuecheck::OutOfRange},
        {QVariant(1e39), valuecheck::OutOfRange},
        {QVariant(QStringLiteral("inf")), valuecheck::Invalid},
        {QVariant(QStringLiteral("nan")), valuecheck::Invalid},
        {QVariant(QStringLiteral("abc")), valuecheck::Invalid},
    };
    for (const auto &c : reals)
        EXPECT_EQ(valuecheck::check(real, c.value), c.result) << c.value.toString().toStdString();

    // EDS limits narrow the type's range; hexadecimal limits of a signed
    // type are its two's complement; nonsense leaves the side alone.
    const struct {
        int type;
        const char *low, *high;
        qlonglong lo, hi;
    } limits[] = {
        {canopen_UNSIGNED32, "0", "4000", 0, 4000},
        {canopen_INTEGER32, "-100000", "100000", -100000, 100000},
        {canopen_INTEGER16, "0xFFFF", "0x7FFF", -1, 32767},
        {canopen_UNSIGNED8, "1", "0x7F", 1, 127},
        {canopen_UNSIGNED8, "", "999", 0, 255},
        {canopen_INTEGER8, "x", "", -128, 127},
        {canopen_UNSIGNED16, "700", "600", 700, 65535},  // a high limit below the low one is ignored
    };
    for (const auto &c : limits) {
        const ValueRange r = valuecheck::narrowed(valuecheck::typeRange(c.type), c.low, c.high);
        EXPECT_EQ(r.lo, c.lo) << c.type << " " << c.low;
        EXPECT_EQ(r.hi, c.hi) << c.type << " " << c.high;
    }
    const ValueRange r = valuecheck::narrowed(valuecheck::typeRange(canopen_UNSIGNED32), "0", "4000");
    EXPECT_EQ(valuecheck::check(r, QVariant(uint(4000))), valuecheck::Ok);
    EXPECT_EQ(valuecheck::check(r, QVariant(uint(4001))), valuecheck::OutOfRange);
    EXPECT_EQ(valuecheck::check(r, QVariant(QStringLiteral("--"))), valuecheck::Invalid);
}

TEST(ValueEditors, TextTables) {
    registerValueMetaTypes();
    ComboxItemDelegate<canopen_DataType> types(DataTypeNames, nullptr);
    const struct {
        QVariant value;
        const char *text;
    } typeCases[] = {
        {QVariant::fromValue(canopen_INTEGER8), "int8"},
        {QVariant::fromValue(canopen_UNSIGNED16), "uint16"},
        {QVariant::fromValue(canopen_REAL32), "real32"},
        {QVariant(7), "uint32"},
        {QVariant::fromValue(canopen_VISIBLE_STRING), ""},
        {QVariant(0), ""},
        {QVariant(QStringLiteral("x")), ""},
    };
    for (const auto &c : typeCases)
        EXPECT_EQ(shown(types, c.value), QString::fromLatin1(c.text)) << c.text;

    // A code delegate over a plain map: an unconvertible value counts as 0.
    ComboxItemDelegate<uint> modes({{0u, QStringLiteral("Read")}, {1u, QStringLiteral("Write")}}, nullptr);
    EXPECT_EQ(shown(modes, QVariant()), "Read");
    EXPECT_EQ(shown(modes, QVariant(1u)), "Write");

    ParamsItemDelegrate params;
    const struct {
        QVariant value;
        const char *text;
    } optionCases[] = {
        {QVariant::fromValue(canopen_ModeAutoTuning), "Auto Tuning"},
        {QVariant::fromValue(canopen_OperateMode(5)), ""},
        {QVariant::fromValue(canopen_OperateMode(-1)), ""},
        {QVariant::fromValue(canopen_ModeCyclicSyncTorque), "Cyclic Sync Torque"},
        {QVariant::fromValue(canopen_QuickStopSlowDownRampStay),
         "Slow Down On Slow Down Ramp And Stay In Quick Stop"},
        {QVariant::fromValue(canopen_QuickStopQuickStopRampStay),
         "Slow Down On Quick Stop Ramp And Stay In Quick Stop"},
        {QVariant::fromValue(canopen_FaultReactionVoltageLimit), "Slow Down On Voltage Limit"},
        {QVariant::fromValue(canopen_HaltOption(7)), ""},
        {QVariant(2.5), "2.500"},
        {QVariant(-0.0004), "-0.000"},
        {QVariant(uint(42)), "42"},
    };
    for (const auto &c : optionCases)
        EXPECT_EQ(shown(params, c.value), QString::fromUtf8(c.text)) << c.text;

    HexItemDelegrate hex;
    const struct {
        uint value;
        const char *text;
    } hexCases[] = {
        {0x6040, "0x6040"}, {1, "0x0001"}, {0x1A, "0x001a"}, {0x607A, "0x607a"}, {0x12345, "0x12345"}};
    for (const auto &c : hexCases)
        EXPECT_EQ(shown(hex, QVariant(c.value)), c.text);
}

TEST(ValueEditors, ComboBoxEditors) {
    registerValueMetaTypes();
    ComboxItemDelegate<canopen_DataType> types(DataTypeNames, nullptr);
    QWidget parent;
    {
        Cell cell(QVariant::fromValue(canopen_VISIBLE_STRING));
        std::unique_ptr<QWidget> editor(types.createEditor(&parent, QStyleOptionViewItem(), cell.index()));
        auto *box = qobject_cast<QComboBox *>(editor.get());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->count(), 7);
        types.setEditorData(box, cell.index());
        EXPECT_EQ(box->currentIndex(), -1);  // no entry for VISIBLE_STRING
        box->setCurrentIndex(box->findText("uint16"));
        types.setModelData(box, &cell.model, cell.index());
        EXPECT_EQ(cell.value().userType(), qMetaTypeId<canopen_DataType>());
        EXPECT_EQ(cell.value().value<canopen_DataType>(), canopen_UNSIGNED16);
        types.setEditorData(box, cell.index());
        EXPECT_EQ(box->currentText(), "uint16");
    }
    {
        // The parameter delegate lists the mode texts in ascending code order.
        ParamsItemDelegrate params;
        Cell cell(QVariant::fromValue(canopen_ModeProfileVelocity));
        std::unique_ptr<QWidget> editor(params.createEditor(&parent, QStyleOptionViewItem(), cell.index()));
        auto *box = qobject_cast<QComboBox *>(editor.get());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->itemText(0), "Auto Tuning");
        params.setEditorData(box, cell.index());
        EXPECT_EQ(box->currentText(), "Profile Velocity");
        box->setCurrentIndex(box->findText("Homing"));
        params.setModelData(box, &cell.model, cell.index());
        EXPECT_EQ(cell.value().value<canopen_OperateMode>(), canopen_ModeHoming);
    }
    {
        // Other value types fall through to Qt's editors.
        Cell cell(QVariant(QStringLiteral("text")));
        std::unique_ptr<QWidget> editor(types.createEditor(&parent, QStyleOptionViewItem(), cell.index()));
        EXPECT_NE(qobject_cast<QLineEdit *>(editor.get()), nullptr);
    }
}

TEST(ValueEditors, ParameterEditorsRefuseOutOfRange) {
    ParamsItemDelegrate params;
    QWidget parent;
    kdtest::DialogPilot pilot;
    // Unsigned cells: digits only, at most ten; a value beyond the object's
    // range is refused with a message and the cell keeps its value.
    const struct {
        int type;
        QVariant lo, hi;
        const char *typed;
        bool stored;
        uint value;  // the cell afterwards
    } cases[] = {
        {canopen_UNSIGNED8, QVariant(), QVariant(), "255", true, 255},
        {canopen_UNSIGNED8, QVariant(), QVariant(), "256", false, 7},
        {canopen_UNSIGNED32, QVariant(), QVariant(), "9999999999", false, 7},
        {canopen_UNSIGNED32, QVariant(), QVariant(), "4294967295", true, 4294967295u},
        {canopen_UNSIGNED32, QVariant(0ll), QVariant(4000ll), "4001", false, 7},
        {canopen_UNSIGNED32, QVariant(0ll), QVariant(4000ll), "4000", true, 4000},
        {canopen_UNSIGNED16, QVariant(), QVariant(), "", false, 7},
    };
    int refusals = 0;
    for (const auto &c : cases) {
        Cell cell(QVariant(uint(7)), c.type, c.lo, c.hi);
        std::unique_ptr<QWidget> editor(params.createEditor(&parent, QStyleOptionViewItem(), cell.index()));
        auto *edit = qobject_cast<QLineEdit *>(editor.get());
        ASSERT_NE(edit, nullptr) << c.typed;
        params.setEditorData(edit, cell.index());
        EXPECT_EQ(edit->text(), "7");
        edit->setText(QString::fromLatin1(c.typed));
        params.setModelData(edit, &cell.model, cell.index());
        EXPECT_EQ(cell.value().userType(), int(QMetaType::UInt)) << c.typed;
        EXPECT_EQ(cell.value().toUInt(), c.value) << c.typed;
        if (!c.stored && *c.typed) {
            ++refusals;
            ASSERT_TRUE(pilot.waitForSeen(refusals)) << c.typed;
            EXPECT_EQ(pilot.seen().last().title, "提示");
            EXPECT_TRUE(pilot.seen().last().text.contains("超出范围"))
                << pilot.seen().last().text.toStdString();
        }
    }
    EXPECT_EQ(pilot.seen().size(), refusals);
    pilot.clear();

    {
        Cell cell(QVariant(uint(7)), canopen_UNSIGNED32);
        std::unique_ptr<QWidget> editor(params.createEditor(&parent, QStyleOptionViewItem(), cell.index()));
        const QValidator *v = qobject_cast<QLineEdit *>(editor.get())->validator();
        QString eleven = "12345678901";
        int pos = 0;
        EXPECT_EQ(v->validate(eleven, pos), QValidator::Invalid);
        QString letters = "12a";
        EXPECT_EQ(v->validate(letters, pos), QValidator::Invalid);
    }
    {
        // Signed cells: the typed number is kept whole and checked against
        // the object's range when the cell is left ("200" in an INTEGER8
        // cell is refused, never cut to "20"); the refusal names the range.
        const struct {
            int type;
            QVariant lo, hi;
            const char *typed;
            const char *refusal;  // empty: stored
            int value;            // the cell afterwards
        } signedCases[] = {
            {canopen_INTEGER8, QVariant(), QVariant(), "200", "写入值:200 超出范围(-128~127)", -3},
            {canopen_INTEGER8, QVariant(), QVariant(), "-129", "写入值:-129 超出范围(-128~127)", -3},
            {canopen_INTEGER8, QVariant(), QVariant(), "-128", "", -128},
            {canopen_INTEGER8, QVariant(), QVariant(), "+127", "", 127},
            {canopen_INTEGER16, QVariant(100ll), QVariant(1000ll), "1001", "写入值:1001 超出范围(100~1000)",
             -3},
            {canopen_INTEGER16, QVariant(100ll), QVariant(1000ll), "99", "写入值:99 超出范围(100~1000)", -3},
            {canopen_INTEGER16, QVariant(100ll), QVariant(1000ll), "1000", "", 1000},
            {canopen_INTEGER32, QVariant(), QVariant(), "2147483648", "超出范围(-2147483648~2147483647)", -3},
            {canopen_INTEGER32, QVariant(), QVariant(), "-", " 写入值无效", -3},
            {canopen_INTEGER32, QVariant(), QVariant(), "", "", -3},
        };
        for (const auto &c : signedCases) {
            SCOPED_TRACE(c.typed);
            pilot.clear();
            Cell cell(QVariant(int(-3)), c.type, c.lo, c.hi);
            std::unique_ptr<QWidget> editor(
                params.createEditor(&parent, QStyleOptionViewItem(), cell.index()));
            auto *edit = qobject_cast<QLineEdit *>(editor.get());
            ASSERT_NE(edit, nullptr);
            params.setEditorData(edit, cell.index());
            EXPECT_EQ(edit->text(), "-3");
            // Typed key by key, as the user does.
            edit->clear();
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed));
            params.setModelData(edit, &cell.model, cell.index());
            EXPECT_EQ(cell.value().userType(), int(QMetaType::Int));
            EXPECT_EQ(cell.value().toInt(), c.value);
            if (*c.refusal) {
                ASSERT_TRUE(pilot.waitForSeen(1));
                EXPECT_EQ(pilot.seen()[0].title, "提示");
                EXPECT_TRUE(pilot.seen()[0].text.contains(QString::fromUtf8(c.refusal)))
                    << pilot.seen()[0].text.toStdString();
            } else {
                kdtest::passTimers(50);  // a refusal would be up by now
                EXPECT_TRUE(pilot.seen().isEmpty());
            }
        }
        pilot.clear();
    }
    {
        // REAL32: three decimals, finite and within float range.
        Cell cell(QVariant(2.5), canopen_REAL32);
        std::unique_ptr<QWidget> editor(params.createEditor(&parent, QStyleOptionViewItem(), cell.index()));
        auto *spin = qobject_cast<QDoubleSpinBox *>(editor.get());
        ASSERT_NE(spin, nullptr);
        params.setEditorData(spin, cell.index());
        EXPECT_EQ(spin->decimals(), 3);
        EXPECT_DOUBLE_EQ(spin->value(), 2.5);
        EXPECT_DOUBLE_EQ(spin->maximum(), double(FLT_MAX));
        EXPECT_DOUBLE_EQ(spin->minimum(), -double(FLT_MAX));
    }
}

// ---------------------------------------------------------------------------
// The dictionary model against a simulated node.

TEST_F(Params, RowsFromTheEds) {
    ParamsModel *m = model();
    EXPECT_GT(m->rowCount(), 500);
    EXPECT_EQ(m->columnCount(), 8);
    EXPECT_EQ(m->horizontalHeaderItem(3)->text(), "当前值");
    // Key order, and the key in column 0's user role.
    for (int r = 1; r < m->rowCount(); ++r)
        ASSERT_TRUE(m->dictIndexOf(r - 1) < m->dictIndexOf(r)) << r;
    const int r = m->rowOf(DictIndex(0x6040, 0));
    ASSERT_GE(r, 0);
    EXPECT_EQ(m->item(r, 0)->text(), "0x6040");
    EXPECT_EQ(m->item(r, 1)->text(), "0x0");
    EXPECT_EQ(m->rowOf(DictIndex(0x6040, 7)), -1);
    EXPECT_EQ(m->dictIndexOf(99999), DictIndex());
    // Which value cells can ever be edited.
    const struct {
        uint32_t index, sub;
        bool writable;
    } cases[] = {{0x6040, 0, true}, {0x6041, 0, false}, {0x1008, 0, false} /* string */, {0x2453, 0, true}};
    for (const auto &c : cases) {
        EXPECT_EQ(bool(m->entry(DictIndex(c.index, c.sub)).writeFunc), c.writable) << std::hex << c.index;
        EXPECT_EQ(m->item(row(c.index, c.sub), 4)->isEditable(), c.writable) << std::hex << c.index;
    }
    // Ranges: the type's, narrowed by the EDS limits.
    const ValueRange kp = m->entry(DictIndex(0x2453, 0)).range;
    EXPECT_EQ(kp.lo, 0);
    EXPECT_EQ(kp.hi, 4000);
    EXPECT_EQ(m->entry(DictIndex(0x6072, 0)).range.lo, 100);
    QVariant low, high;
    ASSERT_TRUE(m->limits(DictIndex(0x2452, 0), low, high));
    EXPECT_EQ(low.toLongLong(), -100000);
    EXPECT_EQ(high.toLongLong(), 100000);
    EXPECT_FALSE(m->limits(DictIndex(0x6040, 0), low, high));  // no limits in the EDS
    EXPECT_FALSE(m->limits(DictIndex(0x7777, 1), low, high));  // not listed
}

TEST_F(Params, FullReadOfflineAndAnAbortingRow) {
    ParamsModel *m = model();
    // Offline: every value shows "--", and a write is refused.
    m->readParas();
    EXPECT_EQ(cell(0x6041, 0, 3).toString(), "--");
    EXPECT_EQ(cell(0x6041, 0, 4).toString(), "--");
    {
        kdtest::DialogPilot pilot;
        m->writeParas();
        ASSERT_EQ(pilot.seen().size(), 1);
        EXPECT_EQ(pilot.seen()[0].text, "写入失败，请确认联机状态!");
    }
    ASSERT_EQ(control("sdo-abort 3 0x2450 0 0x06090011").rfind("OK", 0), 0u);
    online();
    ASSERT_EQ(control("set 3 0x2453 0 1234").rfind("OK", 0), 0u);
    m->readParas();
    EXPECT_EQ(cell(0x2453, 0, 3), QVariant(uint(1234)));
    EXPECT_EQ(cell(0x2453, 0, 4), QVariant(uint(1234)));
    EXPECT_EQ(cell(0x2452, 0, 3).userType(), int(QMetaType::Int));
    EXPECT_EQ(cell(0x2452, 0, 3).toLongLong(), simValue(3, 0x2452, 0));
    EXPECT_EQ(cell(0x1008, 0, 3).toString(), simText(3, 0x1008, 0));
    // A device text that fills the whole 64-byte buffer: all 64, no more.
    const QString text64 = QString(64, QLatin1Char('k'));
    ASSERT_EQ(control("set 3 0x1008 0 " + text64.toStdString()).rfind("OK", 0), 0u);
    QVariant name;
    ASSERT_TRUE(m->entry(DictIndex(0x1008, 0)).readFunc(name));
    EXPECT_EQ(name.toString(), text64);
    EXPECT_EQ(colour(0x2453, 0), QColor(255, 255, 255));
    // The aborting object: "--", grey, not editable; the rows after it read.
    EXPECT_EQ(cell(0x2450, 0, 3).toString(), "--");
    EXPECT_EQ(colour(0x2450, 0), QColor(90, 90, 90));
    EXPECT_FALSE(m->item(row(0x2450, 0), 4)->isEditable());
    EXPECT_TRUE(m->item(row(0x2451, 0), 4)->isEditable());

    // A node change without IsReadDict shows "--" again; so does -1 (no
    // node selected: the device closed, a scan started), where the values
    // of the node gone once stayed as if current.
    app()->config()->setValue("SDOParas/IsReadDict", false);
    m->updateParas(3);
    EXPECT_EQ(cell(0x2453, 0, 3).toString(), "--");
    m->readParas();
    EXPECT_EQ(cell(0x2453, 0, 3), QVariant(uint(1234)));
    app()->device()->close();
    EXPECT_EQ(cell(0x2453, 0, 3).toString(), "--");
    EXPECT_EQ(cell(0x2453, 0, 4).toString(), "--");
}

TEST_F(Params, ReadCancelStopsWithinOneRow) {
    ParamsModel *m = model();
    online();
    ASSERT_EQ(control("sdo-delay 3 5").rfind("OK", 0), 0u);
    m->updateParas(3);  // everything "--"
    int cancelledAt = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<QProgressDialog *>(w))
                if (p->isVisible() && p->value() > 3 && cancelledAt < 0) {
                    cancelledAt = p->value();
                    p->cancel();
                }
    });
    poll.start(5);
    m->readParas();
    poll.stop();
    ASSERT_GT(cancelledAt, 0);
    // The row being read when the cancel came may finish; none after it.
    int read = 0;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->item(r, 3)->data(Qt::DisplayRole).toString() != "--")
            read = r + 1;
    EXPECT_LE(read, cancelledAt + 1);
    EXPECT_LT(read, m->rowCount());
    control("sdo-delay 3 0");
}

TEST_F(Params, WriteChangedRowsWithConfirmationAndReadBack) {
    ParamsModel *m = model();
    online();
    m->readParas();
    kdtest::DialogPilot pilot;
    // Out of range or unreadable values: listed, nothing written.
    setCell(0x1019, 0, 4, QVariant(uint(256)));
    setCell(0x2453, 0, 4, QVariant(QStringLiteral("12x")));
    size_t mark = spy.mark();
    m->writeParas();
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen()[0].title, "提示");
    EXPECT_TRUE(pilot.seen()[0].text.contains("索引:0x1019 子索引:0x0 写入值:256 超出范围(0~255)"))
        << pilot.seen()[0].text.toStdString();
    EXPECT_TRUE(pilot.seen()[0].text.contains("索引:0x2453 子索引:0x0 写入值:12x 写入值无效"));
    std::vector<BusFrame> frames = spy.since(mark);
    EXPECT_EQ(sdoWritesTo(frames, 0x1019, 0), 0);
    EXPECT_EQ(sdoWritesTo(frames, 0x2453, 0), 0);

    // Valid changes: confirmed, written, read back.
    pilot.clear();
    setCell(0x1019, 0, 4, QVariant(uint(12)));
    setCell(0x2453, 0, 4, QVariant(QStringLiteral("3000")));
    setCell(0x2452, 0, 4, QVariant(int(-5000)));
    pilot.answerMessage(QMessageBox::Yes);
    mark = spy.mark();
    m->writeParas();
    ASSERT_EQ(pilot.seen().size(), 1) << pilot.seenTexts().join('|').toStdString();
    EXPECT_TRUE(pilot.seen()[0].text.contains("索引:0x2453 子索引:0x0 当前值:1000 写入值:3000;"))
        << pilot.seen()[0].text.toStdString();
    frames = spy.since(mark);
    EXPECT_EQ(sdoWritesTo(frames, 0x2453, 0), 1);
    EXPECT_EQ(simValue(3, 0x2453, 0), 3000);
    EXPECT_EQ(simValue(3, 0x2452, 0), -5000);
    EXPECT_EQ(simValue(3, 0x1019, 0), 12);
    EXPECT_EQ(cell(0x2453, 0, 3), QVariant(uint(3000)));
    EXPECT_EQ(cell(0x2452, 0, 3), QVariant(int(-5000)));

    // Nothing changed: no message at all. A double changed by less than
    // 0.001 counts as unchanged; by more it would be written.
    pilot.clear();
    m->writeParas();
    EXPECT_TRUE(pilot.seen().isEmpty());
    const int r = row(0x2453, 0);
    m->item(r, 3)->setData(QVariant(2.5), Qt::EditRole);
    m->item(r, 4)->setData(QVariant(2.5004), Qt::EditRole);
    m->writeParas();
    EXPECT_TRUE(pilot.seen().isEmpty());

    // A declined confirmation writes nothing.
    m->item(r, 4)->setData(QVariant(uint(10)), Qt::EditRole);
    pilot.answerMessage(QMessageBox::No);
    mark = spy.mark();
    m->writeParas();
    EXPECT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(sdoWritesTo(spy.since(mark), 0x2453, 0), 0);

    // A read-back that fails: "--" and the row reported as failed.
    m->readParas();
    pilot.clear();
    setCell(0x2451, 0, 4, QVariant(int(77)));
    control("sdo-abort 3 0x2451 0 0x06090011");
    pilot.answerMessage(QMessageBox::Yes);
    m->writeParas();
    ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join('|').toStdString();
    EXPECT_EQ(pilot.seen()[1].text, "索引:0x2451 子索引:0x0 写入失败;\n");
    EXPECT_EQ(cell(0x2451, 0, 3).toString(), "--");
    control("sdo-abort 3 0x2451 0 off");
}

// "写入电机" is one batch: it stops at the first value the node did not take
// (it once wrote on past it) and names the changes not written. The
// confirmation shows the values as they are (100000001, not 1e+08).
TEST_F(Params, WritesStopAtTheFirstValueTheNodeDidNotTake) {
    ParamsModel *m = model();
    online();
    m->readParas();
    kdtest::DialogPilot pilot;
    setCell(0x1019, 0, 4, QVariant(uint(12)));
    setCell(0x2451, 0, 4, QVariant(int(77)));
    setCell(0x6081, 0, 4, QVariant(uint(100000001)));
    control("set 3 0x1019 0 0");
    control("sdo-abort 3 0x2451 0 0x06090030");
    pilot.answerMessage(QMessageBox::Yes);
    const size_t mark = spy.mark();
    m->writeParas();
    ASSERT_EQ(pilot.seen().size(), 2) << pilot.seenTexts().join('|').toStdString();
    EXPECT_TRUE(
        pilot.seen()[0].text.contains(QStringLiteral("索引:0x6081 子索引:0x0 当前值:%1 写入值:100000001;")
                                          .arg(cell(0x6081, 0, 3).toString())))
        << pilot.seen()[0].text.toStdString();
    EXPECT_EQ(pilot.seen()[1].text,
              "索引:0x2451 子索引:0x0 写入失败;\n以下修改未写入：\n索引:0x6081 子索引:0x0;\n");
    // A later read is the sync point: no write of 0x6081 went before it.
    control("sdo-abort 3 0x2451 0 off");
    m->readParas();
    const std::vector<BusFrame> frames = spy.since(mark);
    EXPECT_EQ(sdoWritesTo(frames, 0x1019, 0), 1);
    EXPECT_EQ(sdoWritesTo(frames, 0x2451, 0), 1);
    EXPECT_EQ(sdoWritesTo(frames, 0x6081, 0), 0);
    EXPECT_EQ(simValue(3, 0x1019, 0), 12);
    EXPECT_NE(simValue(3, 0x6081, 0), 100000001);
}

// Custom list files: one holding a value QSettings would decode from a data
// stream (it once aborted the tool at "导入") is refused whole; a write that
// fails (the export, the list's own file) is named in a box and the file
// there keeps what it held; a count that is no number is named.
TEST_F(Params, ListFilesDamagedOrNotWritten) {
    ParamsModel *m = model();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kdtest::DialogPilot pilot;
    m->addCustomPara(DictIndex(0x2453, 0));
    ASSERT_EQ(m->customParas().size(), 1);
    auto writeFile = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    auto readFile = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    const QString damaged = dir.filePath("damaged.ini");
    writeFile(damaged, "[Info]\nParasCount=1\n[Para0]\nIndex=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n");
    pilot.answerFile(damaged);
    m->importCustomParas();
    ASSERT_EQ(pilot.seen().size(), 2);
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("文件已损坏，未导入：%1\n第4行：Index").arg(damaged));
    EXPECT_EQ(m->customParas(), QList<DictIndex>{DictIndex(0x2453, 0)});

    const QString wordCount = dir.filePath("count.ini");
    writeFile(wordCount, "[Info]\nParasCount=one\n[Para0]\nIndex=8214\nSubIndex=2\n");
    pilot.clear();
    pilot.answerFile(wordCount);
    m->importCustomParas();
    ASSERT_EQ(pilot.seen().size(), 2);
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("以下条目未导入：\nParasCount不是数字(one)"));
    EXPECT_TRUE(m->customParas().isEmpty());
    m->addCustomPara(DictIndex(0x2453, 0));

    const QString kept = dir.filePath("kept.ini");
    writeFile(kept, "[Info]\nParasCount=0\n");
    for (const QString &target : {QStringLiteral("/dev/full"), kept}) {
        SCOPED_TRACE(target.toStdString());
        pilot.clear();
        pilot.answerFileReplacing(target);
        {
            kdtest::FileSizeLimit limit(target == kept ? 30 : ~0ull);
            m->exportCustomParas();
        }
        ASSERT_EQ(pilot.seen().size(), 2);
        EXPECT_TRUE(pilot.seen()[1].text.startsWith(QStringLiteral("文件保存失败：%1: ").arg(target)))
            << pilot.seen()[1].text.toStdString();
    }
    EXPECT_EQ(readFile(kept), QByteArray("[Info]\nParasCount=0\n"));
    EXPECT_FALSE(QFileInfo("/dev/full").isFile());

    // The list's own file: a change it cannot take is said, and the file
    // keeps the list it held.
    const QString own = m->customFilePath();
    const QByteArray before = readFile(own);
    pilot.clear();
    {
        kdtest::FileSizeLimit limit(30);
        m->addCustomPara(DictIndex(0x6041, 0));
    }
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_TRUE(pilot.seen()[0].text.startsWith(QStringLiteral("文件保存失败：%1: ").arg(own)))
        << pilot.seen()[0].text.toStdString();
    EXPECT_EQ(readFile(own), before);
    for (const DictIndex &k : m->customParas())
        m->removeCustomPara(k);
}

// The list's own file, damaged, is set aside at start-up: the list starts
// empty and the user is told which file went where.
TEST_F(Params, ADamagedListFileIsSetAsideAtStartUp) {
    const QString file = model()->customFilePath();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Info]\nParasCount=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n");
    }
    appfiles::takeSetAsideNotices();
    {
        ParamsModel started;
        EXPECT_TRUE(started.customParas().isEmpty());
    }
    EXPECT_TRUE(QFile::exists(file + ".damaged"));
    const QStringList notices = appfiles::takeSetAsideNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0],
              QStringLiteral("%1 已损坏（第2行：ParasCount），已移至 %1.damaged，改用默认设置。").arg(file));
    QFile::remove(file + ".damaged");
    QSettings s(file, QSettings::IniFormat);
    model()->saveCustomParas(&s);
}

TEST_F(Params, CustomListKeptInItsFile) {
    ParamsModel *m = model();
    const QString file = m->customFilePath();
    QSignalSpy updates(m, &ParamsModel::customParaUpdate);
    m->updateParas(3);  // offline values: "--"
    m->addCustomPara(DictIndex(0x2453, 0));
    m->addCustomPara(DictIndex(0x2453, 0));  // already listed: nothing
    m->addCustomPara(DictIndex(0x6041, 0));
    m->addCustomPara(DictIndex(0x6041, 9));  // not in the dictionary: nothing
    EXPECT_EQ(updates.count(), 2);
    ASSERT_EQ(m->customParas().size(), 2);
    // Added before any read: the cells show the typed zero, the defaults "--".
    EXPECT_EQ(cell(0x2453, 0, 6), QVariant(uint(0)));
    EXPECT_EQ(m->entry(DictIndex(0x2453, 0)).default1.toString(), "--");
    {
        QSettings s(file, QSettings::IniFormat);
        EXPECT_EQ(s.value("Info/ParasCount").toInt(), 2);
        EXPECT_EQ(s.value("Para0/Index").toUInt(), 0x2453u);
        EXPECT_EQ(s.value("Para1/Index").toUInt(), 0x6041u);
    }
    // An edit of a default cell is saved at once.
    setCell(0x2453, 0, 6, QVariant(QStringLiteral("150")));
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("Para0/Default1").toString(), "150");
    // Applying a default fills column 4 of the writable listed entries.
    m->applyDefaultParas1();
    EXPECT_EQ(cell(0x2453, 0, 4), QVariant(uint(150)));

    // Export, then import a list naming a key the dictionary lacks: the old
    // list is kept as .bak, the unknown key stays in the list and the file.
    QTemporaryDir exportDir;
    ASSERT_TRUE(exportDir.isValid());
    const QString exported = exportDir.filePath("coparams_export.ini");
    kdtest::DialogPilot pilot;
    pilot.answerFile(exported);
    m->exportCustomParas();
    EXPECT_EQ(QSettings(exported, QSettings::IniFormat).value("Info/ParasCount").toInt(), 2);
    {
        QSettings s(exported, QSettings::IniFormat);
        s.setValue("Info/ParasCount", 3);
        s.setValue("Para2/Index", 0x7777);
        s.setValue("Para2/SubIndex", 1);
        s.setValue("Para2/Default1", "5");
        s.setValue("Para2/Default2", "6");
    }
    m->removeCustomPara(DictIndex(0x6041, 0));
    ASSERT_EQ(m->customParas().size(), 1);
    pilot.answerFile(exported);
    m->importCustomParas();
    ASSERT_EQ(m->customParas().size(), 3);
    EXPECT_EQ(m->customParas()[2], DictIndex(0x7777, 1));
    const QSettings bak(file + ".bak", QSettings::IniFormat);
    EXPECT_EQ(bak.value("Info/ParasCount").toInt(), 1);
    QSettings now(file, QSettings::IniFormat);
    EXPECT_EQ(now.value("Info/ParasCount").toInt(), 3);
    EXPECT_EQ(now.value("Para2/Index").toUInt(), 0x7777u);
    EXPECT_EQ(now.value("Para2/Default2").toString(), "6");
    // A read-only entry shows "--" in its locked default cells.
    EXPECT_EQ(cell(0x6041, 0, 6).toString(), "--");
    EXPECT_FALSE(m->item(row(0x6041, 0), 6)->isEditable());

    // An export to a place that cannot be written says so.
    pilot.clear();
    pilot.answerFile("/proc/coparams/none.ini");
    m->exportCustomParas();
    EXPECT_TRUE(pilot.seenTexts().join('|').contains("文件保存失败：/proc/coparams/none.ini"))
        << pilot.seenTexts().join('|').toStdString();
    for (const DictIndex &k : m->customParas())
        m->removeCustomPara(k);
}

// An imported list takes only what names a parameter once: an index above
// 0xFFFF or a sub-index above 0xFF, a key that is no number and a later
// duplicate of a listed key are left out and named in a box (the first of
// two duplicates stays, with its defaults, as when a listed parameter is
// added again). Only the entries the file holds are read, whatever its
// count; the list file never takes what was left out.
TEST_F(Params, AnImportLeavesOutBadAndDuplicateEntries) {
    ParamsModel *m = model();
    const QString file = m->customFilePath();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kdtest::DialogPilot pilot;
    const struct {
        const char *what;
        const char *ini;
        QList<DictIndex> listed;
        QStringList refused;  // the box's lines after its first; empty: no box
    } cases[] = {
        {"duplicates and keys beyond the bus",
         "[Info]\nParasCount=5\n"
         "[Para0]\nIndex=8214\nSubIndex=2\nDefault1=60\nDefault2=70\n"
         "[Para1]\nIndex=8214\nSubIndex=2\nDefault1=80\nDefault2=90\n"
         "[Para2]\nIndex=99999\nSubIndex=999\nDefault1=1\nDefault2=2\n"
         "[Para3]\nIndex=x\nSubIndex=1\n"
         "[Para4]\nIndex=24641\nSubIndex=256\n",
         {DictIndex(0x2016, 2)},
         {"Para1: 0x2016:0x2 与Para0重复",
          "Para2: 0x1869f:0x3e7 超出范围(索引不大于0xffff，子索引不大于0xff)", "Para3: 索引或子索引不是数字",
          "Para4: 0x6041:0x100 超出范围(索引不大于0xffff，子索引不大于0xff)"}},
        {"a count far beyond the entries",
         "[Info]\nParasCount=2147483647\n[Para1]\nIndex=8214\nSubIndex=3\n",
         {DictIndex(0x2016, 3)},
         {"ParasCount为2147483647，文件中缺少2147483646条"}},
        {"a count and no entry",
         "[Info]\nParasCount=2147483647\n",
         {},
         {"ParasCount为2147483647，文件中缺少2147483647条"}},
        {"a good list",
         "[Info]\nParasCount=1\n[Para0]\nIndex=65535\nSubIndex=255\n",
         {DictIndex(0xFFFF, 0xFF)},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("import.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.ini);
        f.close();
        pilot.clear();
        pilot.answerFile(path);
        m->importCustomParas();
        EXPECT_EQ(m->customParas(), c.listed);
        if (c.refused.isEmpty()) {
            EXPECT_EQ(pilot.seen().size(), 1) << pilot.seenTexts().join('|').toStdString();
        } else {
            ASSERT_EQ(pilot.seen().size(), 2);
            EXPECT_EQ(pilot.seen()[1].title, QStringLiteral("提示"));
            EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("以下条目未导入：\n") + c.refused.join('\n'));
        }
        // The list file holds the list and nothing else that is read.
        QSettings now(file, QSettings::IniFormat);
        ASSERT_EQ(now.value("Info/ParasCount").toInt(), c.listed.size());
        for (int i = 0; i < c.listed.size(); ++i) {
            EXPECT_EQ(now.value(QStringLiteral("Para%1/Index").arg(i)).toUInt(), c.listed[i].index);
            EXPECT_EQ(now.value(QStringLiteral("Para%1/SubIndex").arg(i)).toUInt(), c.listed[i].subIndex);
        }
    }
    // The first of the two duplicates kept its defaults.
    pilot.clear();
    pilot.answerFile(dir.filePath("import.ini"));
    QFile f(dir.filePath("import.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(cases[0].ini);
    f.close();
    m->importCustomParas();
    EXPECT_EQ(m->entry(DictIndex(0x2016, 2)).default1.toString(), "60");
    EXPECT_EQ(cell(0x2016, 2, 7).toString(), "70");
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("Para0/Default2").toString(), "70");
    for (const DictIndex &k : m->customParas())
        m->removeCustomPara(k);
}

// The list file is read the same way at start-up, and saved without what
// was left out.
TEST_F(Params, TheListFileAtStartUpKeepsOnlyGoodEntries) {
    const QString file = model()->customFilePath();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(
            "[Info]\nParasCount=2147483647\n"
            "[Para0]\nIndex=8214\nSubIndex=2\nDefault1=60\nDefault2=70\n"
            "[Para1]\nIndex=99999\nSubIndex=999\n"
            "[Para2]\nIndex=8214\nSubIndex=2\nDefault1=80\nDefault2=90\n");
    }
    {
        ParamsModel started;
        EXPECT_EQ(started.customParas(), QList<DictIndex>{DictIndex(0x2016, 2)});
        EXPECT_EQ(started.entry(DictIndex(0x2016, 2)).default1.toString(), "60");
        QSettings now(file, QSettings::IniFormat);
        EXPECT_EQ(now.value("Info/ParasCount").toInt(), 1);
        EXPECT_EQ(now.value("Para0/Index").toUInt(), 0x2016u);
    }
    // The model of the process keeps its own list in the file again.
    QSettings s(file, QSettings::IniFormat);
    model()->saveCustomParas(&s);
}
