// The workbook layer and ExcelCenter: reading a workbook written by hand (not
// by our writer), the scrambled loader with its caps and its temporary file,
// and oscilloscope export and import with the CSV beside the workbook.

#include "common.h"
#include "craftedworkbook.h"
#include "excelcenter.h"
#include "xlsxdocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// scramble() applies these bytes and the tests pass the same text to the loader, so both sides
// must agree. The "wrong key" case passes 428 instead.
const QByteArray kKey = "427";

// Every temporary file of the loader goes to a private folder, so a test can
// see that nothing is left behind.
class WorkbookTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        // qgetenv() returns an empty array both for an unset variable and for one set to nothing,
        // so this flag is what lets TearDown() tell the two apart.
        hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
        processTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
        // Proves that the redirect took effect. If temporary files still went elsewhere,
        // leftovers() would look at an unused folder and each check for an empty one would pass
        // without meaning. canonicalPath() resolves links in the expected path.
        ASSERT_EQ(QDir::tempPath(), QDir(tmp_.path()).canonicalPath());
    }
    // The process's own temporary folder comes back for the tests after this one.
    void TearDown() override {
        // A variable that was not set must be removed again, not set to an empty value, or later
        // tests would see a different environment.
        if (hadTmp_)
            qputenv("TMPDIR", processTmp_);
        else
            qunsetenv("TMPDIR");
    }
    QStringList leftovers() const {
        // QDir leaves hidden entries out unless asked, so without the Hidden flag a temporary file
        // with a leading dot would go unnoticed.
        return QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Writes a scrambled copy of a plain workbook into work_ and returns its path. XOR with the
    // same key undoes itself, so the loader gets the plain bytes back when it is given kKey.
    QString scramble(const QString &xlsxPath, const QString &name) {
        const QString bin = work_.filePath(name);
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After
        // a failed write the path is still returned and the test goes on.
        EXPECT_TRUE(qdt::writeAll(bin, qdt::xorBytes(qdt::readAll(xlsxPath), kKey)));
        return bin;
    }
    // Two folders on purpose: tmp_ is the redirected system temporary folder and should end up
    // empty, while the tests put their own workbooks in work_, where they do not disturb
    // leftovers(). QTemporaryDir removes both with the fixture.
    QTemporaryDir tmp_;
    QTemporaryDir work_;
    bool hadTmp_ = false;
    QByteArray processTmp_;
};

}  // namespace

TEST_F(WorkbookTest, ReaderOnHandMadeWorkbook) {
    xlsx::Document doc(QStringLiteral(HANDMADE_XLSX));
    ASSERT_TRUE(doc.isLoadSuccessful()) << qPrintable(doc.errorString());
    EXPECT_EQ(doc.sheetNames(), (QStringList{QStringLiteral("说明"), QStringLiteral("故障")}));
    // Fatal, because the next lines dereference the worksheet.
    ASSERT_NE(doc.currentWorksheet(), nullptr);
    EXPECT_EQ(doc.currentWorksheet()->name(), QStringLiteral("故障"));  // the active tab, not the first
    // A CellRange is first row, first column, last row, last column, so this is A1:E8. Row 8
    // counts although the loader test below finds no text in it.
    EXPECT_TRUE(doc.dimension() == xlsx::CellRange(1, 1, 8, 5));

    struct Cell {
        int row, column;
        QVariant value;
    };
    // These are the raw values of the reader, before the loader shapes them. The blanks around
    // "spaced text" are kept here and gone in the loader's rows, and B6 is empty here while the
    // loader gives it the text of its merged range.
    const Cell cells[] = {
        {1, 3, QStringLiteral("名称")},  // rich text runs, phonetic hint left out
        {1, 4, QStringLiteral("说明")},  // inline string
        {2, 4, QStringLiteral("备注")},  // inline rich text
        {3, 3, QStringLiteral("第一行\r第二行")},
        {4, 2, QStringLiteral("E102")},  // formula text result
        {4, 3, QStringLiteral("a_b")},
        {3, 4, 0.1},
        {4, 4, 1234567.0},
        {6, 4, -0.0025},
        {7, 4, true},
        {5, 4, QStringLiteral("  spaced text  ")},
        {6, 2, QVariant()},  // styled, no value
    };
    for (const Cell &c : cells) {
        const QVariant v = doc.read(c.row, c.column);
        // The type is compared as well because QVariant's equality converts between types: a
        // number read as the text "0.1" could otherwise pass for the double 0.1.
        EXPECT_EQ(v.type(), c.value.type()) << c.row << "," << c.column;
        EXPECT_EQ(v, c.value) << c.row << "," << c.column << " " << qPrintable(v.toString());
    }
    const QList<xlsx::CellRange> merged = doc.currentWorksheet()->mergedCells();
    ASSERT_EQ(merged.size(), 3);
    // Rows 5 to 7 of column B. This merge is why the loader test expects "E201" in three rows
    // running. The index also fixes the order in which the ranges are listed.
    EXPECT_TRUE(merged[2] == xlsx::CellRange(5, 2, 7, 2));

    // Selecting a sheet changes which one read() works on, so the same call now reaches the other
    // sheet. An unknown name gives false.
    ASSERT_TRUE(doc.selectSheet(QStringLiteral("说明")));
    EXPECT_EQ(doc.read(1, 1).toString(), QStringLiteral("只是说明"));
    EXPECT_FALSE(doc.selectSheet(QStringLiteral("报警")));
}

TEST_F(WorkbookTest, LoaderReadsTheHeaderMergesAndTexts) {
    WorkbookSheets sheets;
    // This sheet is one the loader looks for but the workbook lacks. The old entry must survive,
    // so the loader may neither clear the map first nor store an empty list for a sheet it does
    // not find.
    sheets[QStringLiteral("参数表")] = {{QStringLiteral("stale")}};
    ExcelCenter().loadScrambledWorkbook(scramble(QStringLiteral(HANDMADE_XLSX), QStringLiteral("hm.bin")),
                                        QString::fromLatin1(kKey), sheets);
    // Missing sheets are skipped; an entry from before stays.
    EXPECT_EQ(sheets.keys(), (QStringList{QStringLiteral("参数表"), QStringLiteral("故障")}));
    const QList<QStringList> rows = sheets.value(QStringLiteral("故障"));
    // The title merged over rows 1-2 makes data start at row 3; rows 3..8, columns A..E.
    ASSERT_EQ(rows.size(), 6);
    // All cells arrive as text: 1234567.0 without a fraction, the boolean as "true", outer blanks
    // trimmed. The line break inside a cell stays. Row 8 has no text but lies inside the sheet's
    // dimension, so it still gives a row of five empty strings.
    const QList<QStringList> expected = {
        {QStringLiteral("过流类"), QStringLiteral("E101"), QStringLiteral("第一行\r第二行"),
         QStringLiteral("0.1"), QString()},
        {QStringLiteral("过流类"), QStringLiteral("E102"), QStringLiteral("a_b"), QStringLiteral("1234567"),
         QString()},
        {QString(), QStringLiteral("E201"), QStringLiteral("原因一"), QStringLiteral("spaced text"),
         QString()},
        {QString(), QStringLiteral("E201"), QStringLiteral("原因二"), QStringLiteral("-0.0025"), QString()},
        {QString(), QStringLiteral("E201"), QStringLiteral("原因三"), QStringLiteral("true"), QString()},
        {QString(), QString(), QString(), QString(), QString()},
    };
    // Index i is sheet row i + 3, as the failure message shows. The fatal size check above keeps
    // expected[i] in range.
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << "row " << i + 3;
    EXPECT_TRUE(leftovers().isEmpty()) << qPrintable(leftovers().join(' '));
}

TEST_F(WorkbookTest, LoaderCapsRowsAndColumns) {
    xlsx::Document doc;
    doc.addSheet(QStringLiteral("参数表"));
    doc.deleteSheet(QStringLiteral("Sheet1"));
    // Sixty header cells against a cap of 50 columns, and below 1100 rows against a cap at row
    // 1000, so the sheet is too large in both directions.
    for (int c = 1; c <= 60; ++c)
        doc.write(1, c, QStringLiteral("h%1").arg(c));
    // Column 1 holds the row's own number, so the result tells which sheet rows were taken. The
    // cell in column 60 makes the data rows as wide as the header, so it is the cap that shortens
    // them to 50.
    for (int r = 2; r <= 1100; ++r) {
        doc.write(r, 1, r);
        doc.write(r, 60, QStringLiteral("far"));
    }
    const QString plain = work_.filePath(QStringLiteral("big.xlsx"));
    ASSERT_TRUE(doc.saveAs(plain));
    WorkbookSheets sheets;
    ExcelCenter().loadScrambledWorkbook(scramble(plain, QStringLiteral("big.bin")), QString::fromLatin1(kKey),
                                        sheets);
    const QList<QStringList> rows = sheets.value(QStringLiteral("参数表"));
    // The header here is one unmerged row, so data starts at row 2. The cap counts sheet rows and
    // not data rows: 1000 less the header leaves 999.
    ASSERT_EQ(rows.size(), 999);  // rows 2..1000
    EXPECT_EQ(rows.first().size(), 50);
    EXPECT_EQ(rows.first().first(), QStringLiteral("2"));
    // The last row taken is sheet row 1000. A cap of 1000 data rows would have given "1001" here.
    EXPECT_EQ(rows.last().first(), QStringLiteral("1000"));
    EXPECT_TRUE(leftovers().isEmpty());
}

// Row and column numbers beyond the format's limits (1,048,576 rows, 16,384
// columns) make a file damaged wherever they stand: they must never reach the
// arithmetic of a reader. The limits themselves are fine.
TEST_F(WorkbookTest, RowsAndColumnsBeyondTheLimitsMakeTheFileDamaged) {
    // This cell has no reference, so its column follows from its place in the row: the first one
    // is column 1, and one after XFD1 would be column 16385. The lambda below makes cells that
    // state their position.
    const QString text = QStringLiteral("<c t=\"inlineStr\"><is><t>x</t></is></c>");
    const auto cell = [](const QString &ref) {
        return QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>x</t></is></c>").arg(ref);
    };
    // The dimension is compared for cases that load, so the refused ones leave it empty.
    struct Case {
        const char *what;
        QString sheetData;
        QString extra;
        bool loads;
        xlsx::CellRange dimension;
    };
    // Each limit is tried on both sides. XFD is 24 x 676 + 6 x 26 + 4 = 16384, the last column,
    // and XFE is 16385. A row without a number is the previous one plus 1: after 1048575 it still
    // fits, after 1048576 it does not, and after 2147483647 the sum would overflow an int.
    // 2147483648 in the merged range is already one more than an int holds.
    const Case cases[] = {
        {"the last row and column",
         "<row r=\"1048576\">" + cell("XFD1048576") + "</row>",
         {},
         true,
         {1048576, 16384, 1048576, 16384}},
        {"the last row, numbered by its place",
         "<row r=\"1048575\">" + text + "</row><row>" + text + "</row>",
         {},
         true,
         {1048575, 1, 1048576, 1}},
        {"a row number one past the limit", "<row r=\"1048577\">" + text + "</row>", {}, false, {}},
        {"the largest int, then a row numbered by its place",
         "<row r=\"2147483647\">" + text + "</row><row>" + text + "</row>",
         {},
         false,
         {}},
        {"a row number no int holds", "<row r=\"99999999999999999999\">" + text + "</row>", {}, false, {}},
        {"a row after the last one",
         "<row r=\"1048576\">" + text + "</row><row>" + text + "</row>",
         {},
         false,
         {}},
        {"a cell in a row past the limit", "<row>" + cell("A2147483647") + "</row>", {}, false, {}},
        {"a column past XFD", "<row r=\"1\">" + cell("XFE1") + "</row>", {}, false, {}},
        {"a column of many letters", "<row r=\"1\">" + cell("ZZZZZZZZZZZZZZ1") + "</row>", {}, false, {}},
        {"a cell after the last column, numbered by its place",
         "<row r=\"1\">" + cell("XFD1") + text + "</row>",
         {},
         false,
         {}},
        {"a merged range past the limit",
         "<row r=\"1\">" + cell("A1") + "</row>",
         "<mergeCells><mergeCell ref=\"A1:A2147483648\"/></mergeCells>",
         false,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = work_.filePath(QStringLiteral("crafted.xlsx"));
        // The path is the same for each case, so the old file goes first and a case cannot read
        // the workbook of the one before it.
        QFile::remove(path);
        ASSERT_TRUE(kdtest::writeCraftedWorkbook(path, QStringLiteral("Sheet1"), c.sheetData, c.extra));
        xlsx::Document doc(path);
        EXPECT_EQ(doc.isLoadSuccessful(), c.loads) << qPrintable(doc.errorString());
        if (c.loads) {
            EXPECT_TRUE(doc.dimension() == c.dimension)
                << doc.dimension().firstRow << "," << doc.dimension().firstColumn << " "
                << doc.dimension().lastRow << "," << doc.dimension().lastColumn;
        }
    }
}

// A parameter workbook whose only cells lie beyond the last row is damaged
// like any other: the studio says so at once instead of reading rows without
// end.
TEST_F(WorkbookTest, LoaderRefusesRowsBeyondTheLimitLikeAnyDamagedWorkbook) {
    const QString plain = work_.filePath(QStringLiteral("far.xlsx"));
    // The sheet has a name the loader does look for, so the refusal must come from the row number
    // and not from a missing sheet.
    ASSERT_TRUE(kdtest::writeCraftedWorkbook(
        plain, QStringLiteral("参数表"),
        QStringLiteral("<row r=\"2147483647\"><c t=\"inlineStr\"><is><t>P00.00</t></is></c></row>")));
    xlsx::Document good;
    good.write(1, 1, QStringLiteral("参数"));
    const QString goodPlain = work_.filePath(QStringLiteral("good.xlsx"));
    ASSERT_TRUE(good.saveAs(goodPlain));
    // Cut short: a zip that does not read to its end.
    const QByteArray goodBytes = qdt::readAll(goodPlain);
    // A zip keeps its central directory at the end, so half of the bytes have lost the list of
    // entries. This is the ordinary damaged file that the far row is compared with.
    ASSERT_TRUE(qdt::writeAll(goodPlain, goodBytes.left(goodBytes.size() / 2)));

    WorkbookSheets sheets;
    // Both loads use the same file name, so the two messages can be compared as they are even if
    // they mention it. The second scramble() reuses the path after the first load has returned.
    const QString farProblem = ExcelCenter().loadScrambledWorkbook(
        scramble(plain, QStringLiteral("Rotary.bin")), QString::fromLatin1(kKey), sheets);
    EXPECT_TRUE(sheets.isEmpty());
    const QString cutProblem = ExcelCenter().loadScrambledWorkbook(
        scramble(goodPlain, QStringLiteral("Rotary.bin")), QString::fromLatin1(kKey), sheets);
    // Needed beside the comparison below, which two empty messages would also satisfy.
    EXPECT_FALSE(cutProblem.isEmpty());
    EXPECT_EQ(farProblem, cutProblem);
    EXPECT_TRUE(farProblem.startsWith(QStringLiteral("参数表文件已损坏或不完整"))) << qPrintable(farProblem);
    EXPECT_TRUE(leftovers().isEmpty());
}

// Issue 49: a workbook whose parts unpack beyond what any real one does,
// that names one part twice, or that lists more sheets than a workbook has,
// is damaged: the reader stops instead of filling the memory or reading one
// part again and again, and the studio says so as for any damaged file.
TEST_F(WorkbookTest, PartsBeyondTheLimitsOrNamedTwiceMakeTheFileDamaged) {
    using Parts = QList<QPair<QString, QByteArray>>;
    // A sheet part of `size` bytes: one cell and blanks inside <sheetData>.
    const auto sheetOf = [](qint64 size) {
        const QByteArray head =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\""
            "http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
        const QByteArray tail = "</sheetData></worksheet>";
        // The blanks fill what head and tail leave over, so the part has exactly the size asked
        // for and a limit can be missed by a single byte. The size must not be smaller than head
        // and tail together; the smallest used here is 4096.
        return head + QByteArray(int(size - head.size() - tail.size()), ' ') + tail;
    };
    // Builds the parts of a workbook with one sheet entry per size. Targets may be given to make
    // entries collide; those left out become worksheets/s1.xml, worksheets/s2.xml and so on.
    const auto book = [&](const QList<qint64> &sizes, QStringList targets = {}) {
        QStringList names;
        Parts parts;
        QByteArray last;  // one buffer for parts of one size: the test's memory stays low
        for (int i = 0; i < sizes.size(); ++i) {
            names << QStringLiteral("S%1").arg(i + 1);
            if (targets.size() <= i)
                targets << QStringLiteral("worksheets/s%1.xml").arg(i + 1);
            // The buffer is rebuilt when the size changes. QByteArray shares its data between
            // copies, so three parts of 86 MiB hold one buffer and not three.
            if (last.size() != sizes.at(i))
                last = sheetOf(sizes.at(i));
            parts << qMakePair(QStringLiteral("xl/") + targets.at(i), last);
        }
        Parts all = kdtest::workbookParts(names, targets);
        for (const auto &p : parts) {
            // A part is added when its name is not in the list yet, including those added by this
            // loop. Two entries naming worksheets/one.xml therefore give one zip part named twice
            // by the workbook, and not two zip entries with the same name.
            if (std::none_of(all.cbegin(), all.cend(), [&](const auto &q) { return q.first == p.first; }))
                all << p;
        }
        return all;
    };
    const qint64 mib = qint64(1) << 20;
    QStringList many;
    // One name more than allowed: mid(0, kMaxSheets) is exactly the limit and the whole list is
    // one over it.
    for (int i = 0; i < xlsx::kMaxSheets + 1; ++i)
        many << QStringLiteral("S%1").arg(i + 1);
    struct Case {
        const char *what;
        Parts parts;
        bool loads;
        // Set this for cases that do not load, because the block it switches on expects both
        // imports to refuse the file.
        bool viaStudio = false;  // also through the scope's import and the parameter workbook
    };
    // Limits are tried at the last accepted value and one beyond it. The three parts of 86 MiB
    // make 258 MiB, which is refused for the sum.
    const Case cases[] = {
        {"a part at its limit", book({xlsx::kMaxPartBytes}), true},
        {"a part one byte beyond its limit", book({xlsx::kMaxPartBytes + 1}), false, true},
        {"parts beyond the limit together", book({86 * mib, 86 * mib, 86 * mib}), false},
        {"two sheet entries naming one part",
         book({4096, 4096}, {QStringLiteral("worksheets/one.xml"), QStringLiteral("worksheets/one.xml")}),
         false, true},
        {"a sheet entry naming the workbook part", book({4096}, {QStringLiteral("workbook.xml")}), false},
        {"as many sheet entries as a workbook may have",
         kdtest::workbookParts(many.mid(0, xlsx::kMaxSheets), many.mid(0, xlsx::kMaxSheets)), true},
        {"one sheet entry more", kdtest::workbookParts(many, many), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = work_.filePath(QStringLiteral("crafted.xlsx"));
        QFile::remove(path);
        ASSERT_TRUE(kdtest::writeZipParts(path, c.parts));
        {
            // In its own scope, so the document and what it loaded are gone before ExcelCenter
            // opens the same file.
            xlsx::Document doc(path);
            EXPECT_EQ(doc.isLoadSuccessful(), c.loads) << qPrintable(doc.errorString());
        }
        if (!c.viaStudio)
            continue;
        // The scope's import and the parameter workbook say what they say of
        // any damaged file.
        QStringList names;
        CaptureData data;
        // The caller sizes this list before an import: its length is how many channels may receive
        // samples.
        data.first = QVector<QVector<double>>(6);
        QString why;
        EXPECT_FALSE(ExcelCenter().importChannelData(path, names, data, &why));
        EXPECT_EQ(why, QStringLiteral("无法读取该文件，它不是有效的xlsx工作簿"));
        WorkbookSheets sheets;
        const QString problem = ExcelCenter().loadScrambledWorkbook(
            scramble(path, QStringLiteral("Rotary.bin")), QString::fromLatin1(kKey), sheets);
        EXPECT_TRUE(problem.startsWith(QStringLiteral("参数表文件已损坏或不完整"))) << qPrintable(problem);
        EXPECT_TRUE(sheets.isEmpty());
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(WorkbookTest, TemporaryFileIsGoneOnEveryPath) {
    xlsx::Document other;
    other.write(1, 1, QStringLiteral("no studio sheets here"));
    const QString otherPlain = work_.filePath(QStringLiteral("other.xlsx"));
    ASSERT_TRUE(other.saveAs(otherPlain));
    ASSERT_TRUE(qdt::writeAll(work_.filePath(QStringLiteral("empty.zip.bin")), QByteArray()));

    struct Case {
        const char *what;
        QString path;
        QString key;
        int sheets;
    };
    // The last field is how many sheets must be in the map: the hand-made workbook has two, but
    // the loader takes just one of them. All files are written while this table is built, before
    // the loop starts, so each needs a name of its own or a later case would overwrite an earlier
    // one.
    const Case cases[] = {
        {"success", scramble(QStringLiteral(HANDMADE_XLSX), QStringLiteral("ok.bin")),
         QString::fromLatin1(kKey), 1},
        {"missing file", work_.filePath(QStringLiteral("absent.bin")), QString::fromLatin1(kKey), 0},
        {"wrong key", scramble(QStringLiteral(HANDMADE_XLSX), QStringLiteral("wrong.bin")),
         QStringLiteral("428"), 0},
        {"no key", scramble(QStringLiteral(HANDMADE_XLSX), QStringLiteral("nokey.bin")), QString(), 0},
        {"zip without the sheets", scramble(otherPlain, QStringLiteral("other.bin")),
         QString::fromLatin1(kKey), 0},
        {"empty file", work_.filePath(QStringLiteral("empty.zip.bin")), QString::fromLatin1(kKey), 0},
    };
    for (const Case &c : cases) {
        WorkbookSheets sheets;
        ExcelCenter().loadScrambledWorkbook(c.path, c.key, sheets);
        EXPECT_EQ(sheets.size(), c.sheets) << c.what;
        // Looked at after each load, so a file left behind is blamed on the case that left it.
        EXPECT_TRUE(leftovers().isEmpty()) << c.what << ": " << qPrintable(leftovers().join(' '));
    }
}

TEST_F(WorkbookTest, CsvNameReplacesOnlyATrailingXlsx) {
    // The suffix counts at the very end only: replacing each ".xlsx" would turn the second path
    // into /data.csv.d/run.csv, in another folder. A name without the suffix gets ".csv" added.
    const QPair<QString, QString> cases[] = {
        {QStringLiteral("/data/report.xlsx"), QStringLiteral("/data/report.csv")},
        {QStringLiteral("/data.xlsx.d/run.xlsx"), QStringLiteral("/data.xlsx.d/run.csv")},
        {QStringLiteral("/data/run.xlsx.xlsx"), QStringLiteral("/data/run.xlsx.csv")},
        {QStringLiteral("/data/run"), QStringLiteral("/data/run.csv")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExcelCenter::csvPathFor(c.first), c.second);
}

TEST_F(WorkbookTest, ExportAndImportRoundTrip) {
    const QString path = work_.filePath(QStringLiteral("report.xlsx"));
    // A title is a name and a unit with a space between. An empty title is an unnamed channel,
    // which still keeps its place, so the later ones do not move up.
    const QStringList titles{QStringLiteral("V rpm"), QString(), QStringLiteral("PFB count"), QString(),
                             QStringLiteral("IQ "),   QString()};
    // The figures depend on the index, so a mix-up of channels shows. For i = 2 they are 12, -2
    // and 1, which are read back below from column 8.
    QList<DataAnalysis> analysis;
    for (int i = 0; i < 6; ++i) {
        DataAnalysis a;
        a.max = 10 + i;
        a.min = -i;
        a.average = 0.5 * i;
        analysis << a;
    }
    CaptureData data;
    // Channels without a title have no samples either. The times in second are milliseconds, while
    // the files hold seconds.
    data.first = {{1.5, 2.5, 3.5}, {}, {100, 200, 300}, {}, {0.25, 0.5, 0.75}, {}};
    data.second = {0, 1, 2};
    ASSERT_TRUE(ExcelCenter().exportChannelData(path, titles, analysis, data));

    xlsx::Document doc(path);
    ASSERT_TRUE(doc.isLoadSuccessful());
    // Each channel takes three columns, the first being 3 * r + 1: labels and times there, values
    // beside them. Channel 3 (r = 2) has columns 7 and 8, channel 5 has 13 and 14.
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(doc.read(1, 3 * r + 1).toString(), QStringLiteral("通道%1").arg(r + 1));
    EXPECT_EQ(doc.read(2, 1).toString(), QStringLiteral("名称"));
    EXPECT_EQ(doc.read(3, 8).toString(), QStringLiteral("count"));
    EXPECT_EQ(doc.read(3, 14).toString(), QString());  // "IQ " has an empty unit
    EXPECT_EQ(doc.read(4, 8).toDouble(), 12.0);
    EXPECT_EQ(doc.read(5, 8).toDouble(), -2.0);
    EXPECT_EQ(doc.read(6, 8).toDouble(), 1.0);
    // Row 7 is the heading of the samples and row 8 the first sample, so row 9 holds the second
    // one, at 1 ms = 0.001 s.
    EXPECT_EQ(doc.read(7, 7).toString(), QStringLiteral("x"));
    EXPECT_EQ(doc.read(9, 7).toDouble(), 0.001);
    EXPECT_FALSE(doc.read(2, 4).isValid());  // unnamed channel: only its "通道" cell

    // The CSV holds samples alone, without names or headings, in the column layout of the
    // workbook: the third channel again starts at field 7. The unnamed second channel leaves its
    // three fields empty, and the unnamed last one adds none.
    EXPECT_EQ(qdt::readAll(work_.filePath(QStringLiteral("report.csv"))),
              QByteArray("0,1.5,,,,,0,100,,,,,0,0.25,\n"
                         "0.001,2.5,,,,,0.001,200,,,,,0.001,0.5,\n"
                         "0.002,3.5,,,,,0.002,300,,,,,0.002,0.75,\n"));

    QStringList names;
    CaptureData back;
    back.first = QVector<QVector<double>>(6);
    ASSERT_TRUE(ExcelCenter().importChannelData(path, names, back));
    // Name and unit sit in separate cells, so the names come back without units. Unnamed channels
    // come back as empty strings in their old places.
    EXPECT_EQ(names, (QStringList{QStringLiteral("V"), QString(), QStringLiteral("PFB"), QString(),
                                  QStringLiteral("IQ"), QString()}));
    // The seconds of the file are milliseconds again.
    EXPECT_EQ(back.second, (QVector<double>{0, 1, 2}));
    EXPECT_EQ(back.first[0], (QVector<double>{1.5, 2.5, 3.5}));
    EXPECT_TRUE(back.first[1].isEmpty());
    EXPECT_EQ(back.first[2], (QVector<double>{100, 200, 300}));
    EXPECT_EQ(back.first[4], (QVector<double>{0.25, 0.5, 0.75}));
}

// Issue 49: a channel name or unit longer than any parameter's is refused at
// import with its place and length, not laid out again and again.
TEST_F(WorkbookTest, ImportRefusesChannelNamesAndUnitsBeyondTheirLength) {
    const int most = ExcelCenter::kMaxImportName;
    struct Case {
        QString name, unit, why;
    };
    // An empty why means the import must succeed. Exactly the limit is accepted and one character
    // more is not. The length reported is in characters, not bytes: the 300000 here would be
    // 900000 bytes in UTF-8. Row 2 column 2 is the name cell B2, row 3 column 2 the unit cell B3.
    const Case cases[] = {
        {QString(most, QLatin1Char('N')), QString(most, QLatin1Char('u')), QString()},
        {QString(most + 1, QLatin1Char('N')), QStringLiteral("rpm"),
         QStringLiteral("第2行第2列的通道名称过长（%1个字符，最多%2个）").arg(most + 1).arg(most)},
        {QString(300000, QChar(0x901F)), QStringLiteral("rpm"),
         QStringLiteral("第2行第2列的通道名称过长（300000个字符，最多%1个）").arg(most)},
        {QStringLiteral("V"), QString(most + 1, QLatin1Char('u')),
         QStringLiteral("第3行第2列的单位过长（%1个字符，最多%2个）").arg(most + 1).arg(most)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why.toStdString());
        // Written by hand: a spreadsheet program takes no cell text beyond
        // 32,767 characters, but a file can hold one.
        const auto text = [](const char *ref, const QString &t) {
            // The two-argument form of arg() fills both places in one pass, so a "%1" inside the
            // text would not be replaced in its turn.
            return QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>")
                .arg(QLatin1String(ref), t.toHtmlEscaped());
        };
        const QString path = work_.filePath(QStringLiteral("names.xlsx"));
        QFile::remove(path);
        // The smallest channel block for this import test, laid out as the export does it: name in
        // row 2, unit in row 3, the x and y headings in row 7 and one sample in row 8.
        ASSERT_TRUE(kdtest::writeCraftedWorkbook(
            path, QStringLiteral("Sheet1"),
            "<row r=\"1\">" + text("A1", QStringLiteral("通道1")) + "</row><row r=\"2\">" +
                text("A2", QStringLiteral("名称")) + text("B2", c.name) + "</row><row r=\"3\">" +
                text("A3", QStringLiteral("单位")) + text("B3", c.unit) + "</row><row r=\"7\">" +
                text("A7", QStringLiteral("x")) + text("B7", QStringLiteral("y")) +
                "</row><row r=\"8\"><c r=\"A8\"><v>0</v></c><c r=\"B8\"><v>1</v></c></row>"));
        QStringList names;
        QStringList units;
        CaptureData data;
        data.first = QVector<QVector<double>>(6);
        QString why;
        // Success and an empty message must go together, so a refusal without a reason fails here
        // too.
        EXPECT_EQ(ExcelCenter().importChannelData(path, names, data, &why, &units), c.why.isEmpty());
        EXPECT_EQ(why, c.why);
        if (c.why.isEmpty()) {
            // value() gives an empty string for a missing entry, so a list that is too short fails
            // the comparison instead of stopping the program.
            EXPECT_EQ(names.value(0), c.name);
            EXPECT_EQ(units.value(0), c.unit);
        }
    }
}

TEST_F(WorkbookTest, ImportTakesTheFirstTimeAxisAndDropsExtraChannels) {
    xlsx::Document doc;
    // Two channel blocks, each with its own "x"; the second time axis is ignored.
    const double times[2][2] = {{0.010, 0.020}, {5, 6}};
    for (int r = 0; r < 2; ++r) {
        const int q = 3 * r + 1;
        doc.write(2, q, QStringLiteral("名称"));
        doc.write(2, q + 1, QStringLiteral("ch%1").arg(r));
        doc.write(7, q, QStringLiteral("x"));
        doc.write(7, q + 1, QStringLiteral("y"));
        for (int i = 0; i < 2; ++i) {
            doc.write(8 + i, q, times[r][i]);
            // Block 0 holds 0 and 1, block 1 holds 10 and 11, so the values tell which block was
            // kept.
            doc.write(8 + i, q + 1, 10 * r + i);
        }
    }
    const QString path = work_.filePath(QStringLiteral("two.xlsx"));
    ASSERT_TRUE(doc.saveAs(path));
    QStringList names;
    CaptureData back;
    back.first = QVector<QVector<double>>(1);  // room for one channel only
    ASSERT_TRUE(ExcelCenter().importChannelData(path, names, back));
    EXPECT_EQ(back.second, (QVector<double>{10, 20}));
    EXPECT_EQ(back.first.size(), 1);
    EXPECT_EQ(back.first[0], (QVector<double>{0, 1}));
    // Both names are reported although there was room for the samples of just one channel, so
    // names can be longer than the channel list.
    EXPECT_EQ(names.mid(0, 2), (QStringList{QStringLiteral("ch0"), QStringLiteral("ch1")}));
    // Eighteen columns at three per channel give six entries, with those not in the file left
    // empty.
    EXPECT_EQ(names.size(), 6);  // 18 columns are always visited

    QStringList none;
    CaptureData empty;
    EXPECT_FALSE(ExcelCenter().importChannelData(work_.filePath(QStringLiteral("absent.xlsx")), none, empty));
}

TEST_F(WorkbookTest, ExportOfEmptyOrShortCaptures) {
    // Six empty titles: six "通道" cells and an empty CSV.
    const QString path = work_.filePath(QStringLiteral("empty.xlsx"));
    CaptureData data;
    data.second = {0, 1};
    ASSERT_TRUE(ExcelCenter().exportChannelData(path, QVector<QString>(6).toList(), {}, data));
    xlsx::Document doc(path);
    // The last label stands in column 3 * 5 + 1 = 16. Everything stays in row 1, because an
    // unnamed channel writes no times even though the capture has two.
    EXPECT_TRUE(doc.dimension() == xlsx::CellRange(1, 1, 1, 16));
    EXPECT_EQ(qdt::readAll(work_.filePath(QStringLiteral("empty.csv"))), QByteArray());
    // Checked by itself, so that the empty bytes above cannot stand for a file that was not
    // written.
    EXPECT_TRUE(QFile::exists(work_.filePath(QStringLiteral("empty.csv"))));

    // Fewer samples and analysis entries than titles: no crash, value cells left empty.
    const QString shortPath = work_.filePath(QStringLiteral("short.xlsx"));
    CaptureData shortData;
    // One channel with one sample, against three times and two titles.
    shortData.first = {{7}};
    shortData.second = {0, 1, 2};
    ASSERT_TRUE(ExcelCenter().exportChannelData(shortPath, {QStringLiteral("A u"), QStringLiteral("B u")}, {},
                                                shortData));
    xlsx::Document s(shortPath);
    // Channel A has its one value in row 8 and none in row 9. Channel B, from column 4, has no
    // samples at all but still gets the whole time axis, 2 ms being 0.002 in row 10, with the
    // value column empty.
    EXPECT_EQ(s.read(8, 2).toDouble(), 7.0);
    EXPECT_FALSE(s.read(9, 2).isValid());
    EXPECT_EQ(s.read(10, 4).toDouble(), 0.002);
    EXPECT_FALSE(s.read(8, 5).isValid());
}

TEST_F(WorkbookTest, FailedExportLeavesTheExistingFileAlone) {
    const QString path = work_.filePath(QStringLiteral("keep.xlsx"));
    ASSERT_TRUE(qdt::writeAll(path, "previous capture"));
    ASSERT_TRUE(qdt::writeAll(work_.filePath(QStringLiteral("keep.csv")), "previous csv"));
    // A cell text longer than a spreadsheet cell can hold makes the save fail.
    const QStringList titles{QString(40000, QLatin1Char('n')) + QStringLiteral(" u")};
    CaptureData data;
    data.first = {{1}};
    data.second = {0};
    EXPECT_FALSE(ExcelCenter().exportChannelData(path, titles, {}, data));
    EXPECT_EQ(qdt::readAll(path), QByteArray("previous capture"));
    // The CSV belongs to the workbook beside it, so it must not be replaced when the workbook
    // could not be saved.
    EXPECT_EQ(qdt::readAll(work_.filePath(QStringLiteral("keep.csv"))), QByteArray("previous csv"));
    // Two files are the two from before: a failed save may leave no partial file either, hidden
    // ones included.
    EXPECT_EQ(QDir(work_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // Here the data is fine and the folder does not exist, so the export must report failure for
    // the place alone.
    EXPECT_FALSE(ExcelCenter().exportChannelData(work_.filePath(QStringLiteral("no/such/dir/x.xlsx")),
                                                 {QStringLiteral("A u")}, {}, data));
}
