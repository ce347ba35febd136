// The debug page: the SDO command list and its files, the checked value
// conversions, the traffic and SDO abort logs with their CSV export, and the
// page driving the simulated drives (single reads and writes, send all,
// factory restore, save).
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextStream>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>

#include "corefixture.h"
#include "debugwidget.h"
#include "modelfordebug.h"
#include "modelforsdodebug.h"
#include "params/paramsmodel.h"
#include "config/appfiles.h"
#include "params/valuecheck.h"

using namespace coretest;

namespace {

ModelForSDODebug *commands() { return ModelForSDODebug::instance(); }

SDOData command(SDOData::SDOMode mode, int type, uint32_t index, uint32_t sub,
                const QString &value = QString(), bool hex = false, const QString &remark = QString()) {
    SDOData c(index, sub);
    c.mode = mode;
    c.type = type;
    c.writeValue = value;
    c.isHex = hex;
    c.remark = remark;
    return c;
}

QString describe(const SDOData &c) {
    return QStringLiteral("mode %1 type %2 0x%3:%4 hex %5 '%6' '%7'")
        .arg(int(c.mode))
        .arg(c.type)
        .arg(c.index, 0, 16)
        .arg(c.subIndex)
        .arg(c.isHex)
        .arg(c.writeValue, c.remark);
}

QList<SDOData> allCommands() {
    QList<SDOData> out;
    for (int r = 0; r < commands()->rowCount(); ++r)
        out << commands()->getCommand(r);
    return out;
}

void writeText(const QString &path, const QString &text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    f.write(text.toUtf8());
}

QString readText(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Puts one frame into the device's lists, as the library's callbacks do.
void logFrame(uint32_t id, std::initializer_list<uint8_t> data, bool sent = false, bool extended = false,
              bool remote = false) {
    canopen_CanMsg m;
    std::memset(&m, 0, sizeof m);
    m.id = id;
    m.extended = extended ? 1 : 0;
    m.remote = remote ? 1 : 0;
    m.len = uint8_t(data.size());
    std::copy(data.begin(), data.end(), m.data);
    IDevice::logFrame(&m, sent);
}

QString cell(QAbstractItemModel *m, int row, int column) { return m->index(row, column).data().toString(); }

template <class W>
W *child(QWidget *parent, const char *name) {
    W *w = parent->findChild<W *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void click(QWidget *page, const char *button) { child<QPushButton>(page, button)->click(); }

// No simulator: the command list, files, conversions and logs.
class Console : public CoreBus {
protected:
    QString nodes() const override { return QString(); }
    void SetUp() override {
        CoreBus::SetUp();
        commands()->setRowCount(0);
        sdovalue::setRangeLookup(nullptr);
    }
    void TearDown() override {
        sdovalue::setRangeLookup(nullptr);
        CoreBus::TearDown();
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(Console, CommandsSurviveASaveAndLoad) {
    const QList<SDOData> list = {
        command(SDOData::Write, 6, 0x6040, 0, QStringLiteral("1a"), true, QStringLiteral("控制字")),
        command(SDOData::Read, 8, 0x2140, 3),
        command(SDOData::Write, 3, 0x221F, 0, QStringLiteral("-2"), false, QString()),
    };
    for (const SDOData &c : list)
        commands()->appendCommand(c);
    const QString path = dir.filePath("three.ini");
    ASSERT_EQ(commands()->saveCommands(path), QString());
    commands()->loadCommands(path);
    const QList<SDOData> back = allCommands();
    ASSERT_EQ(back.size(), list.size());
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ(back[i], list[i]) << describe(back[i]).toStdString();
    // The read command has no value: an empty cell and an empty key.
    EXPECT_EQ(cell(commands(), 1, 4), QString());
    EXPECT_EQ(cell(commands(), 0, 4), QStringLiteral("(16)1a"));
    EXPECT_EQ(cell(commands(), 2, 4), QStringLiteral("(10)-2"));
    QSettings file(path, QSettings::IniFormat);
    EXPECT_EQ(file.value("Info/CMD1/SDO_WriteValue").toString(), QString());
    EXPECT_TRUE(file.contains("Info/CMD1/SDO_WriteValue"));
    EXPECT_EQ(file.value("Info/SDO_CmdCount").toInt(), 3);
}

// Only the commands a file holds become rows; what its count promised
// beyond them is counted, not invented (a missing group once became a write
// of type 5 to 0x0000, sent with the rest).
TEST_F(Console, CommandFilesLoadAsWritten) {
    const struct {
        const char *name;
        const char *ini;
        QList<SDOData> expected;
        int missing;
    } cases[] = {
        {"nested groups",
         "[Info]\nSDO_CmdCount=2\nCMD0\\SDO_Mode=0\nCMD0\\SDO_Type=6\nCMD0\\SDO_Index=24641\nCMD0\\SDO_"
         "SubIndex=0\n"
         "CMD1\\SDO_Mode=1\nCMD1\\SDO_Type=7\nCMD1\\SDO_Index=4108\nCMD1\\SDO_SubIndex=0\nCMD1\\SDO_IsHex="
         "true\n"
         "CMD1\\SDO_WriteValue=ff\nCMD1\\SDO_Remark=guard\n",
         {command(SDOData::Read, 6, 0x6041, 0),
          command(SDOData::Write, 7, 0x100C, 0, QStringLiteral("ff"), true, QStringLiteral("guard"))},
         0},
        {"count larger than the groups",
         "[Info]\nSDO_CmdCount=3\nCMD0\\SDO_Mode=0\nCMD0\\SDO_Type=6\nCMD0\\SDO_Index=24641\n",
         {command(SDOData::Read, 6, 0x6041, 0)},
         2},
        {"a gap: the groups held, in their order",
         "[Info]\nSDO_CmdCount=3\nCMD2\\SDO_Mode=0\nCMD2\\SDO_Index=2\nCMD0\\SDO_Mode=0\nCMD0\\SDO_Index=1\n",
         {command(SDOData::Read, 5, 1, 0), command(SDOData::Read, 5, 2, 0)},
         1},
        {"groups beyond the count and other names are not read",
         "[Info]\nSDO_CmdCount=1\nCMD0\\SDO_Index=1\nCMD1\\SDO_Index=2\nCMD00\\SDO_Index=3\n"
         "CMD-0\\SDO_Index=4\nCMDx\\SDO_Index=5\n",
         {command(SDOData::Write, 5, 1, 0)},
         0},
        {"top-level groups are not found",
         "[Info]\nSDO_CmdCount=1\n[CMD0]\nSDO_Mode=0\nSDO_Type=6\nSDO_Index=24641\n",
         {},
         1},
        {"no count", "[Info]\nCMD0\\SDO_Mode=0\n", {}, 0},
        {"a negative count", "[Info]\nSDO_CmdCount=-5\nCMD0\\SDO_Mode=0\n", {}, 0},
        {"types outside 2..8 and any mode load unchanged",
         "[Info]\nSDO_CmdCount=3\nCMD0\\SDO_Type=0\nCMD1\\SDO_Type=10\nCMD2\\SDO_Type=9\nCMD2\\SDO_Mode=2\n",
         {command(SDOData::Write, 0, 0, 0), command(SDOData::Write, 10, 0, 0),
          command(SDOData::SDOMode(2), 9, 0, 0)},
         0},
        {"not an INI file at all", "\x01\x02 garbage\n", {}, 0},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("case.ini"));
        writeText(path, QString::fromUtf8(c.ini));
        commands()->appendCommand(command(SDOData::Read, 6, 0x1000, 0));  // replaced by the load
        EXPECT_EQ(commands()->loadCommands(path).missing, c.missing) << c.name;
        const QList<SDOData> got = allCommands();
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (int i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.expected[i])
                << c.name << " row " << i << ": " << describe(got[i]).toStdString();
    }
    EXPECT_EQ(commands()->loadCommands(dir.filePath("missing.ini")).missing, 0);
    EXPECT_EQ(commands()->rowCount(), 0);
}

// A damaged count neither fills the list nor keeps the loader busy: one
// group with a count of 300000 (or the largest int) is one row.
TEST_F(Console, AHugeCountLoadsOnlyTheCommandsHeld) {
    for (const int count : {300000, 2147483647}) {
        const QString path = dir.filePath("huge.ini");
        writeText(path,
                  QStringLiteral("[Info]\nSDO_CmdCount=%1\nCMD0\\SDO_Mode=0\nCMD0\\SDO_Type=6\n").arg(count));
        EXPECT_EQ(commands()->loadCommands(path).missing, count - 1);
        ASSERT_EQ(commands()->rowCount(), 1) << count;
        EXPECT_EQ(commands()->getCommand(0), command(SDOData::Read, 6, 0, 0));
    }
}

// A field whose text is not what its key holds makes its command one that
// is refused, named by the key and the text: it once became 0 (a write of
// "SDO_Mode=write" went out as a read, "SDO_Index=0x6081" as 0x0000).
// Saving writes the texts back, so an export does not turn the command into
// a good-looking one.
TEST_F(Console, FieldsThatDoNotReadMakeTheirCommandInvalid) {
    const struct {
        const char *group;  // the fields of CMD0
        const char *unparsed;
    } cases[] = {
        {"SDO_Mode=write\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=24707\nCMD0\\SDO_WriteValue=6000",
         "SDO_Mode=write"},
        {"SDO_Mode=1\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=0x6081\nCMD0\\SDO_WriteValue=5000",
         "SDO_Index=0x6081"},
        {"SDO_Mode=1\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=24705\nCMD0\\SDO_SubIndex=-1", "SDO_SubIndex=-1"},
        {"SDO_Mode=1\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=24705\nCMD0\\SDO_SubIndex=1.5", "SDO_SubIndex=1.5"},
        {"SDO_Mode=0\nCMD0\\SDO_Type=uint32\nCMD0\\SDO_Index=24705", "SDO_Type=uint32"},
        {"SDO_Mode=1\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=24705\nCMD0\\SDO_IsHex=yes\nCMD0\\SDO_WriteValue=10",
         "SDO_IsHex=yes"},
        {"SDO_Mode=1\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=24705\nCMD0\\SDO_WriteValue=1,000",
         "SDO_WriteValue=1, 000"},
        {"SDO_Mode=99999999999\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=24705", "SDO_Mode=99999999999"},
        // A number stored as a float is no index.
        {"SDO_Mode=1\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=@Variant(\\0\\0\\0\\x87\\x46\\xc1\\x3\\0)",
         "SDO_Index=24705.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        const QString path = dir.filePath("fields.ini");
        writeText(path, QStringLiteral("[Info]\nSDO_CmdCount=2\nCMD0\\") + QString::fromLatin1(c.group) +
                            "\nCMD1\\SDO_Mode=0\nCMD1\\SDO_Type=6\nCMD1\\SDO_Index=24641\n");
        const CommandFileReport report = commands()->loadCommands(path);
        EXPECT_EQ(report.damaged, QString());
        EXPECT_EQ(report.unparsed, QStringList{QStringLiteral("CMD0: ") + QString::fromLatin1(c.unparsed)});
        ASSERT_EQ(commands()->rowCount(), 2);
        EXPECT_EQ(commands()->invalidCommands(),
                  QStringList{QStringLiteral("1: 字段无法解析(%1)").arg(QString::fromLatin1(c.unparsed))});
        // The cell shows what the file held.
        const QString key = QString::fromLatin1(c.unparsed).section('=', 0, 0);
        const QStringList keys = {"SDO_Mode", "SDO_Type", "SDO_Index", "SDO_SubIndex"};
        const int column = keys.contains(key) ? keys.indexOf(key) : 4;
        EXPECT_EQ(commands()->index(0, column).data(ModelForSDODebug::FileTextRole).toString(),
                  QString::fromLatin1(c.unparsed).section('=', 1));
        // Saved and loaded again, it is the same refused command.
        const QString copy = dir.filePath("copy.ini");
        QFile::remove(copy);
        ASSERT_EQ(commands()->saveCommands(copy), QString());
        const SDOData before = commands()->getCommand(0);
        commands()->loadCommands(copy);
        EXPECT_EQ(commands()->getCommand(0).unparsed, before.unparsed);
        EXPECT_EQ(commands()->invalidCommands().size(), 1);
    }
    // A count that is no number reads nothing, and says so.
    const QString path = dir.filePath("count.ini");
    writeText(path, "[Info]\nSDO_CmdCount=two\nCMD0\\SDO_Mode=0\n");
    const CommandFileReport report = commands()->loadCommands(path);
    EXPECT_EQ(report.unparsed, QStringList{"Info: SDO_CmdCount=two"});
    EXPECT_EQ(commands()->rowCount(), 0);
}

// A command file holding a value QSettings would decode from a data stream
// (here a list that claims 2^31 entries) once aborted the tool at "导入".
// It is refused whole, before QSettings reads it, and the list stays; a
// float (as the tool itself stores one) is a number like any other.
TEST_F(Console, ADamagedCommandFileIsRefusedWhole) {
    commands()->appendCommand(command(SDOData::Read, 6, 0x6041, 0));
    const char *damaged[] = {
        "[Info]\nSDO_CmdCount=1\nCMD0\\SDO_Remark=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n",
        "[Info]\nSDO_CmdCount=@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n",
        "[Info]\nSDO_CmdCount=\"\\x40Variant(\\0\\0\\0\\n\\x7f\\xff\\xff\\xff)\"\n",
        "[Info]\nSDO_CmdCount=@DateTime(\\0\\0\\0\\x10\\0)\n",
    };
    for (const char *text : damaged) {
        SCOPED_TRACE(text);
        const QString path = dir.filePath("damaged.ini");
        writeText(path, QString::fromLatin1(text));
        const CommandFileReport report = commands()->loadCommands(path);
        EXPECT_TRUE(report.damaged.startsWith(QStringLiteral("第"))) << report.damaged.toStdString();
        ASSERT_EQ(commands()->rowCount(), 1);
        EXPECT_EQ(commands()->getCommand(0), command(SDOData::Read, 6, 0x6041, 0));
    }
    // The tool's own default list, damaged, is set aside: the list starts
    // empty and the file keeps its bytes under another name.
    const QString own = ModelForSDODebug::defaultCommandFile();
    QFile::copy(own, own + ".orig");
    writeText(own, QString::fromLatin1(damaged[0]));
    appfiles::takeSetAsideNotices();
    {
        ModelForSDODebug fresh;
        EXPECT_EQ(fresh.rowCount(), 0);
    }
    EXPECT_TRUE(QFile::exists(own + ".damaged"));
    EXPECT_FALSE(QFile::exists(own) && readText(own).contains("@Variant"));
    const QStringList notices = appfiles::takeSetAsideNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(own + ".damaged")) << notices[0].toStdString();
    QFile::remove(own + ".damaged");
    QFile::remove(own);
    QFile::rename(own + ".orig", own);
}

TEST_F(Console, SavingFewerCommandsLeavesTheOldGroups) {
    for (int i = 0; i < 5; ++i)
        commands()->appendCommand(command(SDOData::Read, 6, 0x6040 + i, 0));
    const QString path = dir.filePath("five.ini");
    ASSERT_EQ(commands()->saveCommands(path), QString());
    commands()->removeCommand(4);
    commands()->removeCommand(3);
    commands()->removeCommand(2);
    ASSERT_EQ(commands()->saveCommands(path), QString());
    QSettings file(path, QSettings::IniFormat);
    EXPECT_EQ(file.value("Info/SDO_CmdCount").toInt(), 2);
    EXPECT_EQ(file.value("Info/CMD4/SDO_Index").toUInt(), 0x6044u);
    commands()->loadCommands(path);
    EXPECT_EQ(commands()->rowCount(), 2);
    // A file that cannot be written is reported.
    writeText(dir.filePath("plain"), "a file, not a folder");
    EXPECT_NE(commands()->saveCommands(dir.filePath("plain/x.ini")), QString());
}

TEST_F(Console, RowOperationsAtTheEdges) {
    for (int i = 0; i < 3; ++i)
        commands()->appendCommand(command(SDOData::Read, 6, 0x6040 + i, 0));
    EXPECT_FALSE(commands()->moveUp(0));
    EXPECT_FALSE(commands()->moveDown(2));
    EXPECT_FALSE(commands()->moveDown(-1));
    EXPECT_FALSE(commands()->moveUp(3));
    EXPECT_TRUE(commands()->moveDown(0));
    EXPECT_EQ(commands()->getCommand(1).index, 0x6040u);
    EXPECT_TRUE(commands()->moveUp(2));
    EXPECT_EQ(commands()->getCommand(1).index, 0x6042u);
    commands()->removeCommand(7);
    commands()->removeCommand(-1);
    commands()->setCommand(3, command(SDOData::Read, 5, 1, 1));
    EXPECT_EQ(commands()->rowCount(), 3);
    commands()->insertCommand(1, command(SDOData::Write, 4, 0x607A, 0, QStringLiteral("-5")));
    EXPECT_EQ(commands()->getCommand(1).writeValue, QStringLiteral("-5"));
    EXPECT_EQ(commands()->getCommand(2).index, 0x6042u);
}

// Values are checked against the type (and the EDS limits) before anything
// is written: a typo or a value too wide for the object never becomes a 0 or
// a cut-off number on the drive.
TEST_F(Console, WriteValuesAreConvertedAndChecked) {
    using sdovalue::Check;
    const struct {
        int type;
        bool hex;
        const char *text;
        Check result;
        double value;
    } cases[] = {
        {6, true, "1A", Check::Ok, 26},
        {6, true, "1a", Check::Ok, 26},
        {6, false, "1A", Check::BadValue, 0},
        {6, false, "6699", Check::Ok, 6699},
        {5, false, "255", Check::Ok, 255},
        {5, false, "256", Check::BadValue, 0},
        {5, true, "100", Check::BadValue, 0},
        {7, false, "4294967295", Check::Ok, 4294967295.0},
        {7, false, "9999999999", Check::BadValue, 0},
        {7, false, "-1", Check::BadValue, 0},
        {7, false, "", Check::BadValue, 0},
        {7, false, "-", Check::BadValue, 0},
        {2, false, "-128", Check::Ok, -128},
        {2, false, "128", Check::BadValue, 0},
        {3, true, "-2", Check::Ok, -2},
        {3, false, "-2", Check::Ok, -2},
        {3, true, "7fff", Check::Ok, 32767},
        {3, true, "8000", Check::BadValue, 0},
        {4, false, "-2147483648", Check::Ok, -2147483648.0},
        {4, false, "2147483648", Check::BadValue, 0},
        {8, false, "1.5", Check::Ok, 1.5},
        // "(16)1.5" would be shown, 1.5 sent: refused.
        {8, true, "1.5", Check::BadValue, 0},
        {8, true, "10", Check::BadValue, 0},
        {8, false, "inf", Check::BadValue, 0},
        {8, false, "nan", Check::BadValue, 0},
        {8, false, "1e39", Check::BadValue, 0},
        {8, false, "abc", Check::BadValue, 0},
        {0, false, "1", Check::BadType, 0},
        {9, false, "text", Check::BadType, 0},
        {10, false, "1", Check::BadType, 0},
    };
    for (const auto &c : cases) {
        SDOData cmd = command(SDOData::Write, c.type, 0x2000, 0, QString::fromLatin1(c.text), c.hex);
        QVariant v;
        QString why;
        const Check got = sdovalue::convertWriteValue(cmd, v, &why);
        EXPECT_EQ(int(got), int(c.result)) << c.type << " " << c.text << " hex " << c.hex;
        if (got == Check::Ok)
            EXPECT_DOUBLE_EQ(v.toDouble(), c.value) << c.type << " " << c.text;
        if (got == Check::BadValue)
            EXPECT_FALSE(why.isEmpty()) << c.text;
    }
}

TEST_F(Console, TheEdsLimitsNarrowTheTypeRange) {
    sdovalue::setRangeLookup([](uint32_t index, uint32_t sub, ValueRange &range) {
        if (index != 0x2452 || sub != 0)
            return false;
        range = valuecheck::typeRange(canopen_INTEGER32);
        range.lo = -100000;
        range.hi = 100000;
        return true;
    });
    const struct {
        uint32_t index;
        const char *text;
        sdovalue::Check result;
    } cases[] = {
        {0x2452, "100000", sdovalue::Check::Ok},
        {0x2452, "100001", sdovalue::Check::BadValue},
        {0x2452, "-100001", sdovalue::Check::BadValue},
        {0x2453, "100001", sdovalue::Check::Ok},  // not listed: the type range only
    };
    for (const auto &c : cases) {
        QVariant v;
        QString why;
        EXPECT_EQ(int(sdovalue::convertWriteValue(command(SDOData::Write, 4, c.index, 0, c.text), v, &why)),
                  int(c.result))
            << c.text;
        if (c.result == sdovalue::Check::BadValue)
            EXPECT_TRUE(why.contains(QStringLiteral("-100000~100000"))) << why.toStdString();
    }
}

TEST_F(Console, CommandsThatCannotBeSentAreListedFromOne) {
    commands()->appendCommand(command(SDOData::Read, 6, 0x6041, 0));
    commands()->appendCommand(command(SDOData::Read, 9, 0x1008, 0));
    commands()->appendCommand(command(SDOData::Write, 5, 0x100D, 0, QStringLiteral("256")));
    commands()->appendCommand(command(SDOData::Write, 0, 0x100D, 0, QStringLiteral("1")));
    commands()->appendCommand(command(SDOData::Read, 6, 0x16041, 0));  // wider than the bus index
    commands()->appendCommand(command(SDOData::Write, 5, 0x100D, 0, QString()));
    commands()->appendCommand(command(SDOData::Write, 6, 0x100D, 0, QStringLiteral("x1")));
    const QStringList invalid = commands()->invalidCommands();
    ASSERT_EQ(invalid.size(), 6) << invalid.join('|').toStdString();
    EXPECT_TRUE(invalid[0].startsWith("2:"));
    EXPECT_EQ(invalid[1], "3: 写入值超出范围(0~255)");
    EXPECT_TRUE(invalid[2].startsWith("4:"));
    EXPECT_TRUE(invalid[3].startsWith("5:"));
    // Each says what is wrong once, not "写入值写入值无效".
    EXPECT_EQ(invalid[4], "6: 写入值无效");
    EXPECT_EQ(invalid[5], "7: 写入值无效");
    // Nothing is sent, not even the good first row.
    EXPECT_EQ(commands()->sendAll().refused, invalid);
    QList<CanFrameRecord> sent;
    IDevice::takeLogFrames(sent);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(Console, ReadValuesShownInTheBase) {
    const struct {
        int type;
        QVariant value;
        bool hex;
        const char *shown;
    } cases[] = {
        {6, QVariant::fromValue<ushort>(0x1A2B), true, "1a2b"},
        {6, QVariant::fromValue<ushort>(0x1A2B), false, "6699"},
        {3, QVariant::fromValue<short>(-2), false, "-2"},
        {3, QVariant::fromValue<short>(-2), true, "-2"},
        {2, QVariant::fromValue<char>(char(-128)), false, "-128"},
        {4, QVariant::fromValue<long>(-2147483647L - 1), true, "-80000000"},
        {7, QVariant::fromValue<ulong>(4294967295UL), true, "ffffffff"},
        {5, QVariant::fromValue<uchar>(200), false, "200"},
        {8, QVariant::fromValue<float>(1.5f), false, "1.500"},
        {8, QVariant::fromValue<float>(-0.0005f), false, "-0.001"},
        {9, QVariant(QStringLiteral("x")), false, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdovalue::formatReadValue(c.type, c.value, c.hex), QString::fromLatin1(c.shown)) << c.shown;
}

TEST_F(Console, LogRowsNumberedShownAndTrimmed) {
    ModelForLogging log;
    QSignalSpy batches(&log, &IModelForDebug::updateShowData);
    log.refresh();
    EXPECT_EQ(log.rowCount(), 0);
    EXPECT_EQ(batches.count(), 0);  // an empty tick says nothing

    logFrame(0x581, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00, 0x00});
    logFrame(0x601, {0x40, 0x41, 0x60, 0x00}, true);
    logFrame(0x1ABCDEF0, {}, true, true);
    logFrame(0x703, {}, true, false, true);
    logFrame(0x0, {0x01, 0x03}, true);
    log.refresh();
    ASSERT_EQ(log.rowCount(), 5);
    EXPECT_EQ(batches.count(), 1);
    const struct {
        const char *no, *tr, *rtr, *cobid, *len, *data;
        bool coloured;
    } rows[] = {
        {"1", "0", "0", "0x581", "8", "4b 41 60 00 37 02 00 00", true},
        {"2", "1", "0", "0x601", "4", "40 41 60 00", false},
        {"3", "1", "0", "0x1abcdef0", "0", "", false},
        {"4", "1", "1", "0x703", "0", "", false},
        {"5", "1", "0", "0x0", "2", "01 03", false},
    };
    for (int r = 0; r < 5; ++r) {
        const auto &e = rows[r];
        const char *expected[] = {e.no, nullptr, e.tr, e.rtr, e.cobid, e.len, e.data};
        for (int c = 0; c < 7; ++c)
            if (expected[c])
                EXPECT_EQ(cell(&log, r, c), QString::fromLatin1(expected[c])) << "row " << r << " col " << c;
        EXPECT_TRUE(
            QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$").match(cell(&log, r, 1)).hasMatch());
        for (int c = 0; c < 7; ++c) {
            const QVariant bg = log.index(r, c).data(Qt::BackgroundRole);
            EXPECT_EQ(bg.isValid() && bg.value<QBrush>().color() == QColor(19, 57, 44), e.coloured)
                << "row " << r << " col " << c;
        }
    }

    // After a clear the next frame is numbered 0.
    log.clear();
    EXPECT_EQ(log.rowCount(), 0);
    logFrame(0x181, {0x01});
    log.refresh();
    ASSERT_EQ(log.rowCount(), 1);
    EXPECT_EQ(cell(&log, 0, 0), "0");
}

TEST_F(Console, TrafficLogKeepsTheNewest20000) {
    ModelForLogging log;
    // The device keeps at most 20000 pending frames, so 20005 come over two
    // ticks.
    for (int i = 0; i < 10000; ++i)
        logFrame(0x181, {uint8_t(i)});
    log.refresh();
    for (int i = 0; i < 10005; ++i)
        logFrame(0x181, {uint8_t(i)});
    log.refresh();
    ASSERT_EQ(log.rowCount(), 20000);
    EXPECT_EQ(cell(&log, 0, 0), "6");
    EXPECT_EQ(cell(&log, 19999, 0), "20005");
}

// An abort storm cannot grow the error log without bound either.
TEST_F(Console, AbortLogIsCappedAndKeepsOnlyAborts) {
    ModelForError errors;
    ModelForLogging log;
    logFrame(0x603, {0x40, 0x00, 0x20, 0x00}, true);
    logFrame(0x583, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x06});
    errors.refresh();
    log.refresh();
    ASSERT_EQ(errors.rowCount(), 1);
    EXPECT_EQ(cell(&errors, 0, 4), "0x583");
    EXPECT_FALSE(errors.index(0, 0).data(Qt::BackgroundRole).isValid());
    ASSERT_EQ(log.rowCount(), 1);
    EXPECT_EQ(cell(&log, 0, 4), "0x603");
    for (int tick = 0; tick < 2; ++tick) {
        for (int i = 0; i < 15000; ++i)
            logFrame(0x583, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x06});
        errors.refresh();
    }
    EXPECT_EQ(errors.rowCount(), 20000);
    EXPECT_EQ(cell(&errors, 19999, 0), "30001");
}

TEST_F(Console, CsvHoldsTheFilteredRowsWithTrailingCommas) {
    ModelForLogging log;
    logFrame(0x181, {0x01, 0x02});
    logFrame(0x601, {0x40}, true);
    log.refresh();
    QSortFilterProxyModel filter;
    filter.setSourceModel(&log);
    filter.setFilterKeyColumn(4);
    filter.setFilterRegularExpression(QRegularExpression("0x[05-9].."));
    const QString path = dir.filePath("log.csv");
    ASSERT_EQ(IModelForDebug::writeCsv(&filter, path), QString());
    const QStringList lines = readText(path).split('\n');
    ASSERT_EQ(lines.size(), 3);  // header, one row, the empty rest after the last break
    EXPECT_EQ(lines[0], "No.,Time,TR,rtr,cobid,len,data,");
    EXPECT_TRUE(lines[1].startsWith("2,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(",1,0,0x601,1,40,")) << lines[1].toStdString();
    EXPECT_NE(IModelForDebug::writeCsv(&filter, dir.filePath("no/such/folder/log.csv")), QString());
}

// The page alone, without a node.
TEST_F(Console, FormRulesAndTheRowClick) {
    DebugWidget page;
    auto *rw = child<QComboBox>(&page, "cbxReadWrite");
    auto *type = child<QComboBox>(&page, "cbxType");
    auto *value = child<QLineEdit>(&page, "txtWriteValue");
    auto *hex = child<QCheckBox>(&page, "cbxIsHex");
    ASSERT_EQ(rw->count(), 2);
    EXPECT_EQ(rw->itemText(0), "Read");
    EXPECT_EQ(type->count(), 7);
    EXPECT_EQ(type->itemText(0), "int8");
    EXPECT_EQ(type->itemText(6), "real32");

    rw->setCurrentIndex(1);
    value->setText("12");
    EXPECT_FALSE(value->isReadOnly());
    rw->setCurrentIndex(0);
    EXPECT_TRUE(value->text().isEmpty());
    EXPECT_TRUE(value->isReadOnly());
    rw->setCurrentIndex(1);
    EXPECT_FALSE(value->isReadOnly());

    hex->setChecked(true);
    type->setCurrentIndex(6);
    EXPECT_FALSE(hex->isChecked());
    EXPECT_FALSE(hex->isEnabled());
    type->setCurrentIndex(1);
    EXPECT_TRUE(hex->isEnabled());
    EXPECT_FALSE(hex->isChecked());

    // Add, update and remove through the form; without a selected row
    // update and remove change nothing.
    child<QSpinBox>(&page, "txtIndex")->setValue(0x6040);
    value->setText("f");
    hex->setChecked(true);
    child<QTextEdit>(&page, "txtRemark")->setPlainText("cw");
    click(&page, "btnAdd");
    ASSERT_EQ(commands()->rowCount(), 1);
    EXPECT_EQ(commands()->getCommand(0), command(SDOData::Write, 3, 0x6040, 0, "f", true, "cw"));
    click(&page, "btnUpdate");
    click(&page, "btnRemoveSDO");
    EXPECT_EQ(commands()->rowCount(), 1);
    EXPECT_EQ(commands()->getCommand(0).type, 3);

    // The list shows modes and types as texts and indexes in hexadecimal.
    QStyledItemDelegate *shown[4];
    for (int c = 0; c < 4; ++c)
        shown[c] =
            qobject_cast<QStyledItemDelegate *>(child<QTableView>(&page, "tbSDO")->itemDelegateForColumn(c));
    ASSERT_TRUE(shown[0] && shown[1] && shown[2] && shown[3]);
    const QLocale locale;
    EXPECT_EQ(shown[0]->displayText(commands()->index(0, 0).data(), locale), "Write");
    EXPECT_EQ(shown[1]->displayText(commands()->index(0, 1).data(), locale), "int16");
    EXPECT_EQ(shown[2]->displayText(commands()->index(0, 2).data(), locale), "0x6040");
    EXPECT_EQ(shown[3]->displayText(commands()->index(0, 3).data(), locale), "0x0000");

    // A row whose type has no entry leaves the type box without one.
    commands()->appendCommand(command(SDOData::Read, 10, 0x1000, 0));
    EXPECT_EQ(shown[1]->displayText(commands()->index(1, 1).data(), locale), QString());
    auto *list = child<QTableView>(&page, "tbSDO");
    list->setCurrentIndex(commands()->index(1, 0));
    QMetaObject::invokeMethod(&page, "on_tbSDO_clicked", Q_ARG(QModelIndex, commands()->index(1, 0)));
    EXPECT_EQ(type->currentIndex(), -1);
    EXPECT_EQ(page.formCommand().type, 0);
    EXPECT_EQ(page.formCommand().mode, SDOData::Read);
    QMetaObject::invokeMethod(&page, "on_tbSDO_clicked", Q_ARG(QModelIndex, commands()->index(0, 0)));
    EXPECT_EQ(page.formCommand(), command(SDOData::Write, 3, 0x6040, 0, "f", true, "cw"));

    // Move the selected row and follow it.
    list->setCurrentIndex(commands()->index(0, 0));
    click(&page, "btnDownMoveSDO");
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(commands()->getCommand(1).index, 0x6040u);
    click(&page, "btnUpMoveSDO");
    EXPECT_EQ(list->currentIndex().row(), 0);
    click(&page, "btnRemoveSDO");
    EXPECT_EQ(commands()->rowCount(), 1);
}

TEST_F(Console, ThePdoFilterAndTheCsvOfTheFilteredView) {
    DebugWidget page;
    auto *view = child<QTableView>(&page, "tbLog");
    for (uint32_t id : {0x181u, 0x201u, 0x80u, 0x581u, 0x601u, 0x701u})
        logFrame(id, {0x00});
    ASSERT_TRUE(kdtest::waitUntil([&] { return view->model()->rowCount() == 6; }));
    child<QCheckBox>(&page, "cbxPdo")->setChecked(false);
    QStringList shown;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        shown << cell(view->model(), r, 4);
    EXPECT_EQ(shown, QStringList({"0x581", "0x601", "0x701"}));

    kdtest::DialogPilot pilot;
    const QString path = dir.filePath("view.csv");
    pilot.answerFile(path);
    click(&page, "btnExport");
    const QStringList lines = readText(path).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].contains(",0x581,"));
    EXPECT_TRUE(lines[3].contains(",0x701,"));

    // A file that cannot be written is reported; a cancelled dialog is silent.
    pilot.clear();
    pilot.answerFile(dir.filePath("no/such/folder/view.csv"));
    click(&page, "btnExport");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].title, QStringLiteral("提示"));
    EXPECT_TRUE(pilot.seen()[1].text.startsWith(QStringLiteral("文件保存失败：")))
        << pilot.seen()[1].text.toStdString();
    pilot.clear();
    pilot.cancelFile();
    click(&page, "btnExport");
    EXPECT_EQ(pilot.seen().size(), 1);

    child<QCheckBox>(&page, "cbxPdo")->setChecked(true);
    EXPECT_EQ(view->model()->rowCount(), 6);
}

TEST_F(Console, PausedTrafficArrivesWhenRefreshResumes) {
    DebugWidget page;
    auto *view = child<QTableView>(&page, "tbLog");
    child<QCheckBox>(&page, "cbxUpdate")->setChecked(false);
    logFrame(0x581, {0x01});
    logFrame(0x581, {0x02});
    // Two refresh periods pass with nothing added: a timer of the same
    // period, started later, has fired twice.
    QTimer witness;
    QSignalSpy ticks(&witness, &QTimer::timeout);
    witness.start(300);
    ASSERT_TRUE(kdtest::waitUntil([&] { return ticks.count() >= 2; }, 10000));
    EXPECT_EQ(view->model()->rowCount(), 0);
    child<QCheckBox>(&page, "cbxUpdate")->setChecked(true);
    ASSERT_TRUE(kdtest::waitUntil([&] { return view->model()->rowCount() == 2; }));
    EXPECT_EQ(cell(view->model(), 1, 6), "02");
}

TEST_F(Console, CommandFilesThroughTheDialogs) {
    DebugWidget page;
    commands()->appendCommand(command(SDOData::Read, 6, 0x6041, 0));
    kdtest::DialogPilot pilot;
    const QString path = dir.filePath("list.ini");
    pilot.answerFile(path);
    click(&page, "btnExportSDO");
    ASSERT_TRUE(QFile::exists(path));
    commands()->setRowCount(0);
    pilot.answerFile(path);
    click(&page, "btnImportSDO");
    ASSERT_EQ(commands()->rowCount(), 1);
    EXPECT_EQ(commands()->getCommand(0), command(SDOData::Read, 6, 0x6041, 0));
    // The dialogs start in the tool's own command folder, which now exists.
    ASSERT_GE(pilot.seen().size(), 2);
    EXPECT_TRUE(QDir(pilot.seen()[0].text).exists());
    EXPECT_TRUE(pilot.seen()[0].text.endsWith("SDOConfig")) << pilot.seen()[0].text.toStdString();
    // Cancelled: nothing changes.
    click(&page, "btnImportSDO");
    EXPECT_EQ(commands()->rowCount(), 1);
    EXPECT_EQ(pilot.seen().size(), 3) << "a box for a whole file";
    // A file that holds fewer commands than its count: those it holds, and
    // how many it lacks.
    const QString short3 = dir.filePath("short.ini");
    writeText(short3,
              "[Info]\nSDO_CmdCount=300000\nCMD0\\SDO_Mode=0\nCMD0\\SDO_Type=6\nCMD0\\SDO_Index=24641\n");
    pilot.clear();
    pilot.answerFile(short3);
    click(&page, "btnImportSDO");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen()[1].text,
              QStringLiteral("命令文件声明300000条命令，文件中缺少299999条，已导入1条。"));
    ASSERT_EQ(commands()->rowCount(), 1);
    EXPECT_EQ(commands()->getCommand(0), command(SDOData::Read, 6, 0x6041, 0));
    // A file that cannot be written is reported.
    pilot.clear();
    writeText(dir.filePath("plain"), "a file, not a folder");
    pilot.answerFile(dir.filePath("plain/list.ini"));
    click(&page, "btnExportSDO");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_TRUE(pilot.seen()[1].text.startsWith(QStringLiteral("文件保存失败：")));
}

namespace {

// The page against two simulated drives, node 3 selected.
class Page : public CoreBus {
protected:
    void SetUp() override {
        CoreBus::SetUp();
        commands()->setRowCount(0);
        sdovalue::setRangeLookup(nullptr);
        // The parameter dictionary, built while no node is selected (so it
        // reads nothing); the page checks values against its EDS limits.
        Singleton<ParamsModel>::instance();
        connectTo(3);
    }
    void select(QWidget *page, int mode, int type, int index, int sub, const QString &value = QString(),
                bool hex = false) {
        child<QComboBox>(page, "cbxReadWrite")->setCurrentIndex(mode);
        child<QComboBox>(page, "cbxType")->setCurrentIndex(type - 2);
        child<QSpinBox>(page, "txtIndex")->setValue(index);
        child<QSpinBox>(page, "txtSubIndex")->setValue(sub);
        child<QCheckBox>(page, "cbxIsHex")->setChecked(hex);
        if (!value.isNull())
            child<QLineEdit>(page, "txtWriteValue")->setText(value);
    }
    QString status(QWidget *page) { return child<QLabel>(page, "lbStatus")->text(); }
    QString value(QWidget *page) { return child<QLineEdit>(page, "txtWriteValue")->text(); }
    // No SDO request reached node 3 from the mark on (the spy has caught up).
    bool noSdoRequestSince(size_t mark, const std::function<bool(const BusFrame &)> &also = nullptr) {
        const auto frames = spy.since(mark);
        return std::none_of(frames.begin(), frames.end(),
                            [&](const BusFrame &f) { return f.isSdoRequest(3) && (!also || also(f)); });
    }
    QTemporaryDir dir;
};

// REAL32 objects live in the manufacturer profile of the simulator.
class RealPage : public Page {
protected:
    QStringList extraArgs() const override { return {"--profile", "mfr-accessors"}; }
};

}  // namespace

TEST_F(Page, SingleReadsInBothBases) {
    DebugWidget page;
    control("set 3 0x2011 0 0x1A2B");
    control("set 3 0x221F 0 -2");
    const struct {
        int type, index;
        bool hex;
        const char *shown;
    } cases[] = {
        {6, 0x2011, true, "1a2b"},
        {6, 0x2011, false, "6699"},
        {3, 0x221F, false, "-2"},
        {3, 0x221F, true, "-2"},
    };
    for (const auto &c : cases) {
        select(&page, 0, c.type, c.index, 0, QString(), c.hex);
        click(&page, "btnSend");
        EXPECT_EQ(status(&page), QStringLiteral("[读取成功!]"));
        EXPECT_EQ(value(&page), QString::fromLatin1(c.shown)) << c.shown;
    }
    // An object the node lacks.
    select(&page, 0, 6, 0x5FFF, 0);
    click(&page, "btnSend");
    EXPECT_EQ(status(&page), QStringLiteral("[读取失败!]"));
    EXPECT_TRUE(value(&page).isEmpty());
}

TEST_F(RealPage, Real32ReadShowsThreeDecimals) {
    DebugWidget page;
    control("set 3 0x2140 0 1.5");
    select(&page, 0, 8, 0x2140, 0);
    click(&page, "btnSend");
    EXPECT_EQ(status(&page), QStringLiteral("[读取成功!]"));
    EXPECT_EQ(value(&page), QStringLiteral("1.500"));
}

TEST_F(Page, WritesSendOnlyCheckedValues) {
    DebugWidget page;
    const struct {
        int type, index;
        const char *text;
        bool hex;
        const char *status;
        long long stored;  // what the drive then holds; -1: untouched
    } cases[] = {
        {6, 0x2011, "1A", true, "[写入成功!]", 26},
        {6, 0x2011, "300", false, "[写入成功!]", 300},
        {6, 0x2011, "1A", false, "[写入值无效!]", -1},
        {5, 0x2112, "256", false, "[写入值无效!]", -1},
        {5, 0x2112, "", false, "[写入值无效!]", -1},
        {5, 0x2112, "-", false, "[写入值无效!]", -1},
        {7, 0x2005, "9999999999", false, "[写入值无效!]", -1},
        {3, 0x221F, "-2", true, "[写入成功!]", -2},
    };
    for (const auto &c : cases) {
        control(QString::asprintf("set 3 0x%04X 0 7", c.index).toStdString());
        select(&page, 1, c.type, c.index, 0, QString::fromLatin1(c.text), c.hex);
        const size_t mark = spy.mark();
        click(&page, "btnSend");
        EXPECT_EQ(status(&page), QString::fromUtf8(c.status)) << c.text;
        const auto frames = spy.since(mark);
        const bool wrote = std::any_of(frames.begin(), frames.end(), [&](const BusFrame &f) {
            return f.isSdoWrite(3, uint16_t(c.index), 0);
        });
        EXPECT_EQ(wrote, c.stored != -1) << c.text;
        EXPECT_EQ(simValue(3, c.index, 0), c.stored == -1 ? 7 : c.stored) << c.text;
    }
    // The EDS limits of an object the parameter dictionary lists
    // (0x2452: -100000..100000) narrow its type's range.
    control("set 3 0x2452 0 7");
    for (const char *text : {"100001", "-100001", "100000"}) {
        select(&page, 1, 4, 0x2452, 0, QString::fromLatin1(text));
        const size_t mark = spy.mark();
        click(&page, "btnSend");
        const bool fits = QByteArray(text) == "100000";
        EXPECT_EQ(status(&page), fits ? QStringLiteral("[写入成功!]") : QStringLiteral("[写入值无效!]"))
            << text;
        const auto frames = spy.since(mark);
        EXPECT_EQ(std::any_of(frames.begin(), frames.end(),
                              [](const BusFrame &f) { return f.isSdoWrite(3, 0x2452, 0); }),
                  fits)
            << text;
    }
    EXPECT_EQ(simValue(3, 0x2452, 0), 100000);

    // No type selected: refused before the bus.
    child<QComboBox>(&page, "cbxType")->setCurrentIndex(-1);
    const size_t mark = spy.mark();
    click(&page, "btnSend");
    EXPECT_EQ(status(&page), QStringLiteral("[数据类型无效!]"));
    const auto frames = spy.since(mark);
    EXPECT_TRUE(
        std::none_of(frames.begin(), frames.end(), [](const BusFrame &f) { return f.isSdoRequest(3); }));
}

// The drive takes a written value as its object's type: REAL32 1.5 into the
// UNSIGNED32 profile velocity would become 1069547520. A type other than the
// object's type in the built-in EDS is refused like a value that does not
// fit, from the form and from the command list; an object the EDS does not
// list is written as typed.
TEST_F(Page, AWriteOfAnotherTypeThanTheObjectsIsRefused) {
    DebugWidget page;
    const struct {
        int type, index;
        const char *text;
        const char *status;
        std::vector<int> frame;  // the write request sent; empty: none
    } cases[] = {
        {8, 0x6081, "1.5", "[写入值无效!]", {}},
        {4, 0x6081, "5", "[写入值无效!]", {}},
        {6, 0x6081, "5", "[写入值无效!]", {}},
        {7, 0x2011, "5", "[写入值无效!]", {}},  // an UNSIGNED16 object
        {7, 0x6081, "5", "[写入成功!]", {0x23, 0x81, 0x60, 0x00, 0x05, 0x00, 0x00, 0x00}},
        // Not in the EDS: sent as typed (the simulated drive has no such object).
        {8, 0x5FFF, "1.5", "[写入失败!]", {0x23, 0xFF, 0x5F, 0x00, 0x00, 0x00, 0xC0, 0x3F}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::asprintf("type %d 0x%04X %s", c.type, c.index, c.text).toStdString());
        control(QString::asprintf("set 3 0x%04X 0 7", c.index).toStdString());
        select(&page, 1, c.type, c.index, 0, QString::fromLatin1(c.text));
        const size_t mark = spy.mark();
        click(&page, "btnSend");
        EXPECT_EQ(status(&page), QString::fromUtf8(c.status));
        std::vector<std::vector<uint8_t>> writes;
        for (const BusFrame &f : spy.since(mark))
            if (f.isSdoRequest(3) && f.sdoIndex() == c.index)
                writes.push_back(f.data);
        if (c.frame.empty()) {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(simValue(3, c.index, 0), 7);
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0], std::vector<uint8_t>(c.frame.begin(), c.frame.end()));
        }
    }

    // The command list: a double-click and "全部发送" refuse the row too.
    control("set 3 0x6081 0 7");
    commands()->setRowCount(0);
    commands()->appendCommand(command(SDOData::Write, 8, 0x6081, 0, "1.5"));
    kdtest::DialogPilot pilot;
    const size_t mark = spy.mark();
    QMetaObject::invokeMethod(&page, "on_tbSDO_doubleClicked", Q_ARG(QModelIndex, commands()->index(0, 0)));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("写入值无效!"));
    pilot.answerMessage(QMessageBox::Yes);
    click(&page, "btnSendSDO");
    ASSERT_TRUE(pilot.waitForSeen(3));
    EXPECT_EQ(pilot.seen()[2].text, QStringLiteral("以下命令无效，未发送：\n1: 写入值无效"));
    const auto frames = spy.since(mark);
    EXPECT_TRUE(
        std::none_of(frames.begin(), frames.end(), [](const BusFrame &f) { return f.isSdoRequest(3); }));
    EXPECT_EQ(simValue(3, 0x6081, 0), 7);
}

// "全部发送" stops at the first command the drive did not take: a list that
// sets a drive up and then enables it must not enable it after a failed
// step. The box names the row and why; the rows after it never reach the
// bus. (It once went on within a fraction of a millisecond.)
// A row whose index the form's boxes cannot hold (1 to 0xBFFF), as a file
// may give: a click leaves the form as it was and says so, so "立即发送"
// never reads 0xBFFF for 0xC350 or writes 0x0001 for 0x0000. A double click
// sends the row's own object.
TEST_F(Page, ARowWhoseIndexTheFormCannotHoldLeavesTheForm) {
    DebugWidget page;
    commands()->setRowCount(0);
    commands()->appendCommand(command(SDOData::Read, 7, 0xC350, 0));
    commands()->appendCommand(command(SDOData::Write, 5, 0x0000, 0, "1"));
    select(&page, 0, 6, 0x6041, 0);
    auto *list = child<QTableView>(&page, "tbSDO");
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        list->setCurrentIndex(commands()->index(row, 0));
        QMetaObject::invokeMethod(&page, "on_tbSDO_clicked", Q_ARG(QModelIndex, commands()->index(row, 0)));
        EXPECT_EQ(status(&page), QStringLiteral("[索引超出表单范围，表单未改变]"));
        const SDOData form = page.formCommand();
        EXPECT_EQ(form.index, 0x6041u);
        EXPECT_EQ(form.subIndex, 0u);
        EXPECT_EQ(form.mode, SDOData::Read);
        EXPECT_EQ(form.type, 6);
        const size_t mark = spy.mark();
        click(&page, "btnSend");
        ASSERT_TRUE(spy.waitFor(mark, [](const BusFrame &f) { return f.isSdoRead(3, 0x6041, 0); }));
        EXPECT_TRUE(noSdoRequestSince(mark, [](const BusFrame &f) { return f.sdoIndex() != 0x6041; }));
    }
    // The double click: the row's own object, 0xC350, which the node aborts.
    const size_t mark = spy.mark();
    QMetaObject::invokeMethod(&page, "on_tbSDO_doubleClicked", Q_ARG(QModelIndex, commands()->index(0, 0)));
    EXPECT_TRUE(spy.waitFor(mark, [](const BusFrame &f) { return f.isSdoRead(3, 0xC350, 0); }));
}

TEST_F(Page, SendAllStopsAtTheFirstFailedCommand) {
    DebugWidget page;
    const struct {
        const char *what;
        const char *fault;  // simulator control line
        QList<SDOData> list;
        int failed;  // the row that fails, from 1
        const char *box;
    } cases[] = {
        {"an aborted write before the controlwords",
         "sdo-abort 3 0x6081 0 0x06090030",
         {command(SDOData::Write, 2, 0x6060, 0, "1"), command(SDOData::Write, 7, 0x6081, 0, "5000"),
          command(SDOData::Write, 4, 0x607A, 0, "200000"), command(SDOData::Write, 6, 0x6040, 0, "6"),
          command(SDOData::Write, 6, 0x6040, 0, "7"), command(SDOData::Write, 6, 0x6040, 0, "15"),
          command(SDOData::Write, 6, 0x6040, 0, "1F", true)},
         2,
         "全部发送在第2行停止：写入0x6081:"
         "00失败（节点中止传输，中止代码0x06090030）。\n其后的5条命令未发送。"},
        {"a read the node aborts",
         "sdo-abort 3 0x2005 0 0x06020000",
         {command(SDOData::Read, 7, 0x2005, 0), command(SDOData::Write, 6, 0x2011, 0, "64", true)},
         1,
         "全部发送在第1行停止：读取0x2005:"
         "00失败（节点中止传输，中止代码0x06020000）。\n其后的1条命令未发送。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        control("set 3 0x2011 0 7");
        control(c.fault);
        commands()->setRowCount(0);
        for (const SDOData &cmd : c.list)
            commands()->appendCommand(cmd);
        kdtest::DialogPilot pilot;
        pilot.answerMessage(QMessageBox::Yes);
        const size_t mark = spy.mark();
        click(&page, "btnSendSDO");
        ASSERT_TRUE(pilot.waitForSeen(2)) << pilot.seenTexts().join('|').toStdString();
        EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("是否全部发送?"));
        EXPECT_EQ(pilot.seen()[1].text, QString::fromUtf8(c.box));
        // A later request shows that nothing else is still under way.
        select(&page, 0, 6, 0x6041, 0);
        click(&page, "btnSend");
        ASSERT_TRUE(spy.waitFor(mark, [](const BusFrame &f) { return f.isSdoRead(3, 0x6041, 0); }));
        std::vector<std::pair<uint16_t, uint8_t>> requested;
        for (const BusFrame &f : spy.since(mark))
            if (f.isSdoRequest(3) && (f.at(0) & 0xE0) != 0x60 && !f.isSdoRead(3, 0x6041, 0))
                requested.emplace_back(f.sdoIndex(), f.sdoSub());
        std::vector<std::pair<uint16_t, uint8_t>> expected;
        for (int i = 0; i < c.failed; ++i)
            expected.emplace_back(uint16_t(c.list[i].index), uint8_t(c.list[i].subIndex));
        EXPECT_EQ(requested, expected);
        control(QString::fromUtf8(c.fault).section(' ', 0, 3).toStdString() + " off");
    }
    // The drive was never enabled, and 0x2011 kept its value.
    EXPECT_EQ(simValue(3, 0x2011, 0), 7);
    EXPECT_NE(simValue(3, 0x6041, 0) & 0x6F, 0x27);

    // The aborts are in the error log, not in the traffic log.
    auto *log = child<QTableView>(&page, "tbLog")->model();
    auto *errors = child<QTableView>(&page, "tbError")->model();
    ASSERT_TRUE(kdtest::waitUntil([&] { return errors->rowCount() == 2; }));
    EXPECT_EQ(cell(errors, 0, 4), "0x583");
    EXPECT_EQ(cell(errors, 0, 6), "80 81 60 00 30 00 09 06");
    ASSERT_TRUE(kdtest::waitUntil([&] {
        for (int r = 0; r < log->rowCount(); ++r)
            if (cell(log, r, 4) == "0x603" && cell(log, r, 6).startsWith("23 81 60 00 88 13 00 00"))
                return true;
        return false;
    }));
    for (int r = 0; r < log->rowCount(); ++r)
        EXPECT_FALSE(cell(log, r, 6).startsWith("80 ")) << "abort in the traffic log";

    // A list the drive takes whole is sent whole, without a box.
    commands()->setRowCount(0);
    commands()->appendCommand(command(SDOData::Write, 6, 0x2011, 0, "64", true));
    commands()->appendCommand(command(SDOData::Read, 6, 0x6041, 0));
    kdtest::DialogPilot pilot;
    pilot.answerMessage(QMessageBox::Yes);
    size_t mark = spy.mark();
    click(&page, "btnSendSDO");
    ASSERT_TRUE(spy.waitFor(mark, [](const BusFrame &f) { return f.isSdoRead(3, 0x6041, 0); }));
    EXPECT_EQ(simValue(3, 0x2011, 0), 100);
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(pilot.seen().size(), 1) << pilot.seenTexts().join('|').toStdString();

    // "No" sends nothing.
    pilot.clear();
    pilot.answerMessage(QMessageBox::No);
    mark = spy.mark();
    click(&page, "btnSendSDO");
    const auto frames = spy.since(mark);
    EXPECT_TRUE(
        std::none_of(frames.begin(), frames.end(), [](const BusFrame &f) { return f.isSdoRequest(3); }));
}

// The files: "SDO_Mode=write" and "SDO_Index=0x6081" are named at
// "导入"; the list then refuses to send, and nothing reaches the node (an
// upload of 0x6083 and a download of 5000 to 0x0000 once did). A REAL32
// write marked hexadecimal would show "(16)10" and send 10.0: refused too.
TEST_F(Page, CommandsWithFieldsThatDoNotReadAreNamedAtImportAndNeverSent) {
    DebugWidget page;
    kdtest::DialogPilot pilot;
    const QString path = dir.filePath("import.ini");
    writeText(path,
              "[Info]\nSDO_CmdCount=3\n"
              "CMD0\\SDO_Mode=write\nCMD0\\SDO_Type=7\nCMD0\\SDO_Index=24707\nCMD0\\SDO_WriteValue=6000\n"
              "CMD1\\SDO_Mode=1\nCMD1\\SDO_Type=7\nCMD1\\SDO_Index=0x6081\nCMD1\\SDO_WriteValue=5000\n"
              "CMD2\\SDO_Mode=1\nCMD2\\SDO_Type=8\nCMD2\\SDO_Index=8512\nCMD2\\SDO_IsHex=true\n"
              "CMD2\\SDO_WriteValue=10\n");
    pilot.answerFile(path);
    click(&page, "btnImportSDO");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("以下命令的字段无法解析，已标为无效，不会发送：\n"
                                                   "CMD0: SDO_Mode=write\nCMD1: SDO_Index=0x6081"));
    ASSERT_EQ(commands()->rowCount(), 3);
    EXPECT_EQ(commands()->getCommand(2).isHex, true);

    // "全部发送" lists all three and sends nothing.
    pilot.clear();
    pilot.answerMessage(QMessageBox::Yes);
    size_t mark = spy.mark();
    click(&page, "btnSendSDO");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("以下命令无效，未发送：\n1: 字段无法解析(SDO_Mode=write)\n"
                                                   "2: 字段无法解析(SDO_Index=0x6081)\n"
                                                   "3: REAL32写入值不能为16进制"));
    EXPECT_TRUE(noSdoRequestSince(mark));

    // A double click refuses the row; a click names the fields and leaves
    // the form as it was, so "立即发送" sends only what the form shows.
    pilot.clear();
    select(&page, 0, 6, 0x6041, 0);
    mark = spy.mark();
    QMetaObject::invokeMethod(&page, "on_tbSDO_doubleClicked", Q_ARG(QModelIndex, commands()->index(1, 0)));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("字段无法解析(SDO_Index=0x6081)!"));
    EXPECT_EQ(status(&page), QStringLiteral("[字段无法解析:SDO_Index=0x6081]"));
    EXPECT_EQ(child<QSpinBox>(&page, "txtIndex")->value(), 0x6041);
    EXPECT_TRUE(noSdoRequestSince(mark));
    // The REAL32 row in the form: "Hex" stays as the file says, and
    // "立即发送" refuses it.
    QMetaObject::invokeMethod(&page, "on_tbSDO_clicked", Q_ARG(QModelIndex, commands()->index(2, 0)));
    EXPECT_TRUE(child<QCheckBox>(&page, "cbxIsHex")->isChecked());
    mark = spy.mark();
    click(&page, "btnSend");
    EXPECT_EQ(status(&page), QStringLiteral("[写入值无效!]"));
    EXPECT_TRUE(noSdoRequestSince(mark));
}

// Files written from the page (the command list, the traffic log as CSV):
// a write that fails is a failure box, and a file of that name keeps what
// it held. /dev/full takes the bytes in place and stays a device.
TEST_F(Page, WritesThatFailAreReportedAndKeepTheOldFile) {
    DebugWidget page;
    kdtest::DialogPilot pilot;
    for (int i = 0; i < 200; ++i)
        commands()->appendCommand(command(SDOData::Write, 7, 0x6081, 0, QString::number(i), false,
                                          QStringLiteral("a remark long enough to fill the file")));
    const QString kept = dir.filePath("kept.ini");
    writeText(kept, "[Info]\nSDO_CmdCount=0\n");
    const QString keptCsv = dir.filePath("kept.csv");
    writeText(keptCsv, "old,\n");
    logFrame(0x181, {1, 2, 3});
    auto *view = child<QTableView>(&page, "tbLog");
    ASSERT_TRUE(kdtest::waitUntil([&] { return view->model()->rowCount() > 0; }));
    const struct {
        const char *button;
        QString target;
        unsigned long long limit;  // bytes a file may grow to meanwhile
    } cases[] = {
        {"btnExportSDO", QStringLiteral("/dev/full"), ~0ull},
        {"btnExportSDO", kept, 2000},
        {"btnExport", QStringLiteral("/dev/full"), ~0ull},
        {"btnExport", keptCsv, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button + (" " + c.target.toStdString()));
        pilot.clear();
        pilot.answerFileReplacing(c.target);
        {
            kdtest::FileSizeLimit limit(c.limit);
            click(&page, c.button);
        }
        ASSERT_TRUE(pilot.waitForSeen(2));
        EXPECT_TRUE(pilot.seen()[1].text.startsWith(QStringLiteral("文件保存失败：%1: ").arg(c.target)))
            << pilot.seen()[1].text.toStdString();
    }
    EXPECT_EQ(readText(kept), QStringLiteral("[Info]\nSDO_CmdCount=0\n"));
    EXPECT_EQ(readText(keptCsv), QStringLiteral("old,\n"));
    EXPECT_FALSE(QFileInfo("/dev/full").isFile());
}

// A command whose mode is neither read nor write (a file may hold 2) is
// refused wherever it is sent: a double-click, the form after a click on its
// row, "全部发送". It once went out as a read.
TEST_F(Page, AModeNeitherReadNorWriteIsRefused) {
    DebugWidget page;
    kdtest::DialogPilot pilot;
    const QString path = dir.filePath("mode2.ini");
    writeText(path,
              "[Info]\nSDO_CmdCount=2\nCMD0\\SDO_Mode=1\nCMD0\\SDO_Type=6\nCMD0\\SDO_Index=8209\n"
              "CMD0\\SDO_WriteValue=5\nCMD1\\SDO_Mode=2\nCMD1\\SDO_Type=6\nCMD1\\SDO_Index=24641\n");
    ASSERT_EQ(commands()->loadCommands(path).missing, 0);
    ASSERT_EQ(commands()->rowCount(), 2);
    control("set 3 0x2011 0 7");
    const auto noStatuswordRead = [&](size_t mark) {
        return noSdoRequestSince(mark, [](const BusFrame &f) { return f.sdoIndex() == 0x6041; });
    };

    size_t mark = spy.mark();
    QMetaObject::invokeMethod(&page, "on_tbSDO_doubleClicked", Q_ARG(QModelIndex, commands()->index(1, 0)));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("读写模式无效!"));
    EXPECT_TRUE(noStatuswordRead(mark));

    // The click left the form without a mode: "立即发送" refuses too, and
    // keeps the value.
    EXPECT_EQ(child<QComboBox>(&page, "cbxReadWrite")->currentIndex(), -1);
    child<QLineEdit>(&page, "txtWriteValue")->setText("12");
    mark = spy.mark();
    click(&page, "btnSend");
    EXPECT_EQ(status(&page), QStringLiteral("[读写模式无效!]"));
    EXPECT_EQ(value(&page), QStringLiteral("12"));
    EXPECT_TRUE(noStatuswordRead(mark));

    // "全部发送" lists it and sends nothing, not even the good first row.
    pilot.clear();
    pilot.answerMessage(QMessageBox::Yes);
    mark = spy.mark();
    click(&page, "btnSendSDO");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("以下命令无效，未发送：\n2: 读写模式无效"));
    EXPECT_TRUE(noSdoRequestSince(mark));
    EXPECT_EQ(simValue(3, 0x2011, 0), 7);

    // The same list with the row made a read goes out whole.
    SDOData read = commands()->getCommand(1);
    read.mode = SDOData::Read;
    commands()->setCommand(1, read);
    pilot.clear();
    pilot.answerMessage(QMessageBox::Yes);
    mark = spy.mark();
    click(&page, "btnSendSDO");
    EXPECT_TRUE(spy.waitFor(mark, [](const BusFrame &f) { return f.isSdoRead(3, 0x6041, 0); }));
    EXPECT_EQ(simValue(3, 0x2011, 0), 5);
}

TEST_F(Page, RowsOfTypesWithoutAValueAreRefused) {
    DebugWidget page;
    kdtest::DialogPilot pilot;
    for (int type : {0, 9, 10}) {
        commands()->setRowCount(0);
        commands()->appendCommand(command(SDOData::Write, 6, 0x2011, 0, "5"));
        commands()->appendCommand(command(SDOData::Read, type, 0x1008, 0));
        pilot.clear();
        pilot.answerMessage(QMessageBox::Yes);
        const size_t mark = spy.mark();
        click(&page, "btnSendSDO");
        ASSERT_TRUE(pilot.waitForSeen(2)) << type;
        EXPECT_EQ(pilot.seen()[1].title, QStringLiteral("提示"));
        EXPECT_TRUE(pilot.seen()[1].text.startsWith(QStringLiteral("以下命令无效，未发送：")));
        EXPECT_TRUE(pilot.seen()[1].text.contains(QStringLiteral("\n2:")))
            << pilot.seen()[1].text.toStdString();
        // A double-click on the row warns as well.
        pilot.clear();
        QMetaObject::invokeMethod(&page, "on_tbSDO_doubleClicked",
                                  Q_ARG(QModelIndex, commands()->index(1, 0)));
        ASSERT_TRUE(pilot.waitForSeen(1)) << type;
        EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("提示"));
        const auto frames = spy.since(mark);
        EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), [](const BusFrame &f) {
            return f.isSdoRequest(3);
        })) << type;
    }
    // A good row sends on a double-click without a word.
    pilot.clear();
    QMetaObject::invokeMethod(&page, "on_tbSDO_doubleClicked", Q_ARG(QModelIndex, commands()->index(0, 0)));
    EXPECT_EQ(simValue(3, 0x2011, 0), 5);
    EXPECT_TRUE(pilot.seen().isEmpty());
    // A value that does not do says what is wrong with it, once.
    commands()->setRowCount(0);
    commands()->appendCommand(command(SDOData::Write, 5, 0x100D, 0, QString()));
    commands()->appendCommand(command(SDOData::Write, 5, 0x100D, 0, QStringLiteral("256")));
    for (int row : {0, 1})
        QMetaObject::invokeMethod(&page, "on_tbSDO_doubleClicked",
                                  Q_ARG(QModelIndex, commands()->index(row, 0)));
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seenTexts(), QStringList({"写入值无效!", "写入值超出范围(0~255)!"}));
}

// The node restarts after a factory restore: a running motion is stopped
// first (controlword 7 before the restore, no set-point after it), as a scan
// does.
TEST_F(Page, AFactoryRestoreStopsARunningMotionFirst) {
    DebugWidget page;
    MotorControl *motion = app()->motorControl();
    ASSERT_NO_FATAL_FAILURE(startCsvMotion());
    kdtest::DialogPilot pilot;
    pilot.answerMessage(QMessageBox::Yes);
    const size_t mark = spy.mark();
    click(&page, "btnReset");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(motion->currentState()->state(), ICtlState::Stop);
    uint16_t sw = 0;
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0; }, 5000));
    bool stopped = false, restored = false;
    int setPointsAfter = 0;
    for (const BusFrame &f : spy.since(mark)) {
        if (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 7 && !restored)
            stopped = true;
        if (f.isSdoWrite(3, 0x1011, 1))
            restored = true;
        setPointsAfter += restored && f.id == 0x203 ? 1 : 0;
    }
    EXPECT_TRUE(stopped) << "controlword 7 before the restore";
    EXPECT_TRUE(restored);
    EXPECT_EQ(setPointsAfter, 0);
}

TEST_F(Page, FactoryRestoreAndSaveShowTheirOutcome) {
    DebugWidget page;
    kdtest::DialogPilot pilot;
    const int savesBefore = int(QString::fromStdString(control("saves 3")).split(' ').last().toInt());

    // Restore on node 3: confirmed, then the outcome.
    control("set 3 0x2011 0 99");
    pilot.answerMessage(QMessageBox::Yes);
    const size_t mark = spy.mark();
    click(&page, "btnReset");
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("恢复出厂设置成功，电机将自动重启!"));
    ASSERT_TRUE(spy.waitFor(
        mark, [](const BusFrame &f) { return f.isSdoWrite(3, 0x1011, 1) && f.sdoValue() == 0x64616F6C; }));
    // The node restores its defaults and restarts; it answers again soon.
    // (A simulator without restores only stores the signature.)
    const QString restores = QString::fromStdString(control("restores 3"));
    if (restores.startsWith("OK")) {
        EXPECT_EQ(restores.split(' ').last().toInt(), 1) << restores.toStdString();
        EXPECT_NE(simValue(3, 0x2011, 0), 99);
    }
    uint16_t sw = 0;
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return canopen_readDirectory(0, 3, 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0; }, 5000));

    // "No" does nothing.
    pilot.clear();
    pilot.answerMessage(QMessageBox::No);
    const size_t none = spy.mark();
    click(&page, "btnReset");
    EXPECT_EQ(pilot.seen().size(), 1);
    const auto frames = spy.since(none);
    EXPECT_TRUE(
        std::none_of(frames.begin(), frames.end(), [](const BusFrame &f) { return f.isSdoRequest(3); }));

    // Save.
    pilot.clear();
    click(&page, "btnSave");
    ASSERT_TRUE(kdtest::waitUntil([&] { return pilot.seenTexts().contains(QStringLiteral("保存成功!")); }))
        << pilot.seenTexts().join('|').toStdString();
    EXPECT_EQ(QString::fromStdString(control("saves 3")).split(' ').last().toInt(), savesBefore + 1);

    // A node that does not answer: both failures are reported.
    // (Each runs into its time-out first.)
    control("silent 3 on");
    pilot.clear();
    pilot.answerMessage(QMessageBox::Yes);
    click(&page, "btnReset");
    ASSERT_TRUE(pilot.waitForSeen(2, 30000));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("恢复出厂设置失败!"));
    pilot.clear();
    click(&page, "btnSave");
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return pilot.seenTexts().contains(QStringLiteral("保存数据失败!请重试!")); }, 30000))
        << pilot.seenTexts().join('|').toStdString();
    control("silent 3 off");
}

// A save the drive refuses: the red waiting box is closed before the
// failure box shows, not left behind it.
TEST_F(Page, AFailedSaveClosesTheWaitingBoxFirst) {
    DebugWidget page;
    control("sdo-abort 3 0x2130 0 0x08000020");
    kdtest::DialogPilot pilot;
    click(&page, "btnSave");
    ASSERT_TRUE(pilot.waitForSeen(1, 30000));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("保存数据失败!请重试!"));
    EXPECT_EQ(pilot.seen()[0].behind, QStringList());
}

// "[未选择节点!]" is taken off the page once a node is selected, by hand or
// by a scan that finds one; other texts stay.
TEST_F(Page, TheNoNodeTextGoesOnceANodeIsSelected) {
    DebugWidget page;
    MotorManager *nodes = app()->motorManager();
    const struct { bool scan; } cases[] = {{false}, {true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scan ? "scan" : "selection");
        nodes->setCurrentId(-1);
        select(&page, 0, 6, 0x6041, 0);
        click(&page, "btnSend");
        ASSERT_EQ(status(&page), QStringLiteral("[未选择节点!]"));
        if (c.scan)
            nodes->scan(0);
        else
            nodes->setCurrentId(3);
        ASSERT_TRUE(kdtest::waitUntil([&] { return nodes->hasNode(); }, 30000));
        EXPECT_TRUE(kdtest::waitUntil([&] { return status(&page).isEmpty(); }));
    }
    click(&page, "btnSend");
    EXPECT_EQ(status(&page), QStringLiteral("[读取成功!]"));
    nodes->setCurrentId(3);
    EXPECT_EQ(status(&page), QStringLiteral("[读取成功!]"));
}

// The page with traffic, an abort and a command list, as a user sees it
// after "全部发送". With KD_SHOTS_DIR set the page is saved there as
// debug-page.png (run under xvfb-run with QT_QPA_PLATFORM=xcb for the
// screenshot of the real look).
TEST_F(Page, AFilledPage) {
    DebugWidget page;
    page.resize(1400, 800);
    page.show();
    control("sdo-abort 3 0x2005 0 0x06010002");
    commands()->appendCommand(
        command(SDOData::Read, 6, 0x6041, 0, QString(), false, QStringLiteral("状态字")));
    commands()->appendCommand(command(SDOData::Write, 6, 0x2011, 0, "8", false, QStringLiteral("电机极数")));
    commands()->appendCommand(
        command(SDOData::Write, 7, 0x2005, 0, "400", false, QStringLiteral("电机功率")));
    kdtest::DialogPilot pilot;
    pilot.answerMessage(QMessageBox::Yes);
    click(&page, "btnSendSDO");
    auto *errors = child<QTableView>(&page, "tbError")->model();
    ASSERT_TRUE(kdtest::waitUntil([&] { return errors->rowCount() == 1; }));
    QMetaObject::invokeMethod(&page, "on_tbSDO_clicked", Q_ARG(QModelIndex, commands()->index(1, 0)));
    EXPECT_EQ(child<QLineEdit>(&page, "txtWriteValue")->text(), "8");
    const QImage shot = page.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const QByteArray dir = qgetenv("KD_SHOTS_DIR");
    if (!dir.isEmpty())
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/debug-page.png")));
}
