// The oscilloscope's files and window against the simulated drive: the shown
// capture saved as a workbook with its CSV and imported back, pictures in
// each format with and without a typed suffix, failed saves that keep the old
// file, refused imports that keep the shown capture, and the detached window.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QScreen>
#include <QToolButton>

#include "craftedworkbook.h"
#include "logging.h"
#include "scopefixture.h"
#include "xlsxdocument.h"

namespace {

using scopetest::ScopeScenario;

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class FilesScenario : public ScopeScenario {};

TEST_F(FilesScenario, SavedDataImportsBackWithTheSameNamesTimesAndValues) {
    connectToDebugPage({"wave V sine 20 1000 3", "wave IQ sine 50 5"});
    scope()->save(true);  // nothing captured yet
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages().first().text, QStringLiteral("无通道数据，请检查"));
    pilot.clear();

    captureRows({0, 2}, 300);
    const CaptureData before = scope()->shownData();
    const QStringList names = GlobalInstance::instance()->channelList();
    ASSERT_EQ(before.second.size(), 300);
    ASSERT_EQ(before.first.at(2).size(), 300);
    ASSERT_FALSE(names.value(0).isEmpty());
    ASSERT_TRUE(names.value(1).isEmpty());

    // A typed name without ".xlsx" gets it, and the CSV lies beside it.
    pilot.answerFile(file(QStringLiteral("capture")));
    scope()->save(true);
    ASSERT_TRUE(QFile::exists(file(QStringLiteral("capture.xlsx"))));
    const QList<QByteArray> csv = readAll(file(QStringLiteral("capture.csv"))).split('\n');
    ASSERT_EQ(csv.size(), 301);  // a line per sample and the final line end
    EXPECT_EQ(csv.at(1).split(',').value(0).toDouble(), before.second.at(1) / 1000.0);
    EXPECT_EQ(csv.at(7).split(',').value(7).toDouble(), before.first.at(2).at(7));
    ASSERT_EQ(opener.urls().size(), 1);
    EXPECT_EQ(opener.urls().first(), QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(logged(QStringLiteral("数据文件保存成功，") + file(QStringLiteral("capture.xlsx"))));
    // The statistics rows hold the raw figures of the shown samples.
    xlsx::Document doc(file(QStringLiteral("capture.xlsx")));
    const QVector<double> &sine = before.first.at(2);
    EXPECT_EQ(doc.read(4, 8).toDouble(), *std::max_element(sine.begin(), sine.end()));
    EXPECT_EQ(doc.read(5, 8).toDouble(), *std::min_element(sine.begin(), sine.end()));

    // The legend names the captured channels with their units.
    const auto legend = [&](int channel) {
        QStringList texts;
        for (QCheckBox *box : scope()->findChildren<QCheckBox *>()) {
            if (box->text().startsWith(QStringLiteral("CH%1:").arg(channel + 1)))
                texts << box->text();
        }
        EXPECT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
        return texts.value(0);
    };
    const QString legend0 = legend(0), legend2 = legend(2);
    ASSERT_TRUE(legend0.endsWith(QLatin1Char(']')) && !legend0.endsWith(QStringLiteral("[]")))
        << legend0.toStdString();

    scope()->clearPlot();
    GlobalInstance::instance()->setChannelList(QVector<QString>(6).toList());
    pilot.answerFile(file(QStringLiteral("capture.xlsx")));
    scope()->importData();
    EXPECT_TRUE(logged(QStringLiteral("数据导入成功")));
    EXPECT_EQ(GlobalInstance::instance()->channelList(), names);
    // Times travel as seconds: back in ms they may differ in the last bit.
    const QVector<double> times = scope()->shownData().second;
    ASSERT_EQ(times.size(), before.second.size());
    for (int i = 0; i < times.size(); ++i)
        ASSERT_NEAR(times.at(i), before.second.at(i), 1e-9) << i;
    EXPECT_EQ(scope()->shownData().first, before.first);
    // The graphs follow 100 ms later, and the panel shows the names.
    ASSERT_TRUE(kdtest::waitUntil([&] { return scope()->canvas()->graph(2)->dataCount() == 300; }, 10000));
    EXPECT_EQ(panel->findChild<QTableWidget *>(QStringLiteral("table_channel"))
                  ->item(2, 3)
                  ->text(),  // its parameter column
              names.at(2));
    EXPECT_FALSE(captureBox(1)->isChecked());
    EXPECT_TRUE(messages().isEmpty());
    // The units the file holds are still in the legend.
    EXPECT_EQ(legend(0), legend0);
    EXPECT_EQ(legend(2), legend2);
}

TEST_F(FilesScenario, PicturesInEachFormatWithAndWithoutATypedSuffix) {
    connectToDebugPage({"wave V sine 20 1000"});
    captureRows({0}, 200);
    struct Case {
        const char *typed;
        const char *filter;  // empty: the dialog's first filter
        const char *written;
        const char *format;
    };
    const Case cases[] = {
        {"a.png", "", "a.png", "png"},         {"b.jpg", "", "b.jpg", "jpeg"},
        {"c.bmp", "", "c.bmp", "bmp"},         {"d", "JPEG 图片 (*.jpg)", "d.jpg", "jpeg"},
        {"e", "位图 (*.bmp)", "e.bmp", "bmp"}, {"f", "", "f.png", "png"},
    };
    int opened = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        pilot.answerFile(file(QString::fromUtf8(c.typed)), QString::fromUtf8(c.filter));
        scope()->save(false);
        QImageReader reader(file(QString::fromUtf8(c.written)));
        EXPECT_EQ(reader.format(), QByteArray(c.format));
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), scope()->size() * scope()->devicePixelRatioF());
        EXPECT_TRUE(logged(QStringLiteral("图片保存成功，") + file(QString::fromUtf8(c.written))));
        ASSERT_EQ(opener.urls().size(), ++opened);
        EXPECT_EQ(opener.urls().last(), QUrl::fromLocalFile(dir.path()));
    }
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("d"))));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(FilesScenario, FailedSavesSayAndKeepTheOldFile) {
    connectToDebugPage({"wave V sine 20 1000"});
    captureRows({0}, 100);
    // A picture format nobody can write: the old file stays as it was.
    ASSERT_TRUE(writeAll(file(QStringLiteral("old.xyz")), "old picture"));
    pilot.answerFile(file(QStringLiteral("old.xyz")));
    // The file dialog asks whether to replace it from inside the pilot's answer.
    scopetest::ModalSteps replace;
    replace.then([](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box)
            return false;
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    scope()->save(false);
    EXPECT_TRUE(replace.done());
    EXPECT_EQ(readAll(file(QStringLiteral("old.xyz"))), QByteArray("old picture"));
    EXPECT_TRUE(logged(QStringLiteral("图片保存失败")));
    // A folder that does not exist.
    const QString lost = file(QStringLiteral("no/such/folder/data.xlsx"));
    pilot.answerFile(lost);
    scope()->save(true);
    EXPECT_TRUE(logged(QStringLiteral("数据文件保存失败")));
    ASSERT_EQ(messages().size(), 2);
    EXPECT_EQ(messages().at(0).title, QStringLiteral("保存失败"));
    EXPECT_EQ(messages().at(0).text, QStringLiteral("图片保存失败：") + file(QStringLiteral("old.xyz")));
    EXPECT_EQ(messages().at(1).text, QStringLiteral("数据文件保存失败：") + lost);
    EXPECT_TRUE(opener.urls().isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.xyz")});
    // A cancelled dialog does nothing.
    pilot.clear();
    pilot.cancelFile();
    scope()->save(false);
    EXPECT_EQ(pilot.seen().size(), 1);
}

TEST_F(FilesScenario, RefusedImportsSayWhyAndKeepTheShownCapture) {
    connectToDebugPage({"wave V sine 20 1000"});
    captureRows({0}, 100);
    const CaptureData shown = scope()->shownData();
    const QStringList names = GlobalInstance::instance()->channelList();

    // A workbook of ours with its first channel, to be spoilt case by case.
    const auto ours = [](xlsx::Document &doc, int rows) {
        doc.write(1, 1, QStringLiteral("通道1"));
        doc.write(2, 1, QStringLiteral("名称"));
        doc.write(2, 2, QStringLiteral("V"));
        doc.write(7, 1, QStringLiteral("x"));
        doc.write(7, 2, QStringLiteral("y"));
        for (int i = 0; i < rows; ++i) {
            doc.write(8 + i, 1, i / 1000.0);
            doc.write(8 + i, 2, 2.0 * i);
        }
    };
    struct Case {
        const char *name;
        std::function<bool(const QString &)> make;
        const char *why;
    };
    const Case cases[] = {
        {"text.xlsx", [](const QString &p) { return writeAll(p, "time,value\n0,1\n"); },
         "无法读取该文件，它不是有效的xlsx工作簿"},
        {"empty.xlsx", [](const QString &p) { return xlsx::Document().saveAs(p); }, "工作簿中没有数据表"},
        {"params.xlsx",
         [](const QString &p) {
             xlsx::Document doc;
             doc.write(1, 1, QStringLiteral("参数编号"));
             doc.write(2, 2, QStringLiteral("P00.01"));
             doc.write(7, 2, 5.0);
             return doc.saveAs(p);
         },
         "该文件不是示波器数据文件（没有通道名称或时间列）"},
        {"ragged.xlsx",
         [&](const QString &p) {
             xlsx::Document doc;
             ours(doc, 5);
             doc.write(2, 5, QStringLiteral("IQ"));
             doc.write(7, 5, QStringLiteral("y"));
             for (int i = 0; i < 3; ++i)  // two rows short
                 doc.write(8 + i, 5, 1.0);
             return doc.saveAs(p);
         },
         "第11行第5列不是数值，各通道的数据行数须与时间列一致"},
        {"word.xlsx",
         [&](const QString &p) {
             xlsx::Document doc;
             ours(doc, 5);
             doc.write(10, 2, QStringLiteral("n/a"));
             return doc.saveAs(p);
         },
         "第10行第2列不是数值，各通道的数据行数须与时间列一致"},
        // Numbers the oscilloscope cannot scale by its 倍率 and measure
        // without an overflow are refused like words.
        {"nan.xlsx",
         [&](const QString &p) {
             xlsx::Document doc;
             ours(doc, 5);
             doc.write(10, 2, qQNaN());
             return doc.saveAs(p);
         },
         "第10行第2列不是数值，各通道的数据行数须与时间列一致"},
        {"huge.xlsx",
         [&](const QString &p) {
             xlsx::Document doc;
             ours(doc, 5);
             doc.write(9, 2, 1e308);
             return doc.saveAs(p);
         },
         "第9行第2列的数值超出范围（绝对值须小于1e100）"},
        {"infinite.xlsx",
         [&](const QString &p) {
             xlsx::Document doc;
             ours(doc, 5);
             doc.write(12, 2, -qInf());
             return doc.saveAs(p);
         },
         "第12行第2列的数值超出范围（绝对值须小于1e100）"},
        // A saved capture with every data row removed: titles, no samples.
        {"no-rows.xlsx",
         [&](const QString &p) {
             xlsx::Document doc;
             ours(doc, 0);
             return doc.saveAs(p);
         },
         "该文件中没有数据行"},
        // A row number beyond the sheet's last row: a damaged file.
        {"far-row.xlsx",
         [](const QString &p) {
             const auto text = [](int row, int column, const char *t) {
                 return QStringLiteral("<c r=\"%1%2\" t=\"inlineStr\"><is><t>%3</t></is></c>")
                     .arg(QChar('A' + column - 1))
                     .arg(row)
                     .arg(QLatin1String(t));
             };
             return kdtest::writeCraftedWorkbook(
                 p, QStringLiteral("Sheet1"),
                 "<row r=\"2\">" + text(2, 1, "名称") + text(2, 2, "V") + "</row><row r=\"7\">" +
                     text(7, 1, "x") + text(7, 2, "y") +
                     "</row><row r=\"2147483647\"><c><v>0</v></c><c><v>1</v></c></row>"
                     "<row><c><v>0.001</v></c><c><v>2</v></c></row>");
         },
         "无法读取该文件，它不是有效的xlsx工作簿"},
        // A channel name no parameter has, long enough to hold the window
        // for a minute on every layout pass of the legend.
        {"long-name.xlsx",
         [](const QString &p) {
             const auto text = [](const char *ref, const QString &t) {
                 return QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>")
                     .arg(QLatin1String(ref), t);
             };
             return kdtest::writeCraftedWorkbook(
                 p, QStringLiteral("Sheet1"),
                 "<row r=\"2\">" + text("A2", QStringLiteral("名称")) +
                     text("B2", QString(300000, QChar(0x901F))) + "</row><row r=\"7\">" +
                     text("A7", QStringLiteral("x")) + text("B7", QStringLiteral("y")) +
                     "</row><row r=\"8\"><c r=\"A8\"><v>0</v></c><c r=\"B8\"><v>1</v></c></row>");
         },
         "第2行第2列的通道名称过长（300000个字符，最多100个）"},
        // A part that unpacks beyond what any workbook does: a damaged file.
        {"blown-up.xlsx",
         [](const QString &p) {
             auto parts =
                 kdtest::workbookParts({QStringLiteral("Sheet1")}, {QStringLiteral("worksheets/s.xml")});
             parts << qMakePair(
                 QStringLiteral("xl/worksheets/s.xml"),
                 "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                 "<sheetData>" +
                     QByteArray(int(xlsx::kMaxPartBytes), ' ') + "</sheetData></worksheet>");
             return kdtest::writeZipParts(p, parts);
         },
         "无法读取该文件，它不是有效的xlsx工作簿"},
        {"huge-time.xlsx",
         [&](const QString &p) {
             xlsx::Document doc;
             ours(doc, 5);
             doc.write(8, 1, 1e100);
             return doc.saveAs(p);
         },
         "第8行第1列的数值超出范围（绝对值须小于1e100）"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QString::fromUtf8(c.name));
        ASSERT_TRUE(c.make(path));
        pilot.clear();
        logging::Logging::clearRecords();
        pilot.answerFile(path);
        scope()->importData();
        ASSERT_EQ(messages().size(), 1);
        EXPECT_EQ(messages().first().title, QStringLiteral("提示"));
        EXPECT_EQ(messages().first().text,
                  QStringLiteral("数据导入失败：%1\n%2").arg(QString::fromUtf8(c.why), path));
        EXPECT_TRUE(logged(QStringLiteral("数据导入失败")));
        EXPECT_EQ(scope()->shownData().second, shown.second);
        EXPECT_EQ(scope()->shownData().first, shown.first);
        EXPECT_EQ(GlobalInstance::instance()->channelList(), names);
    }
}

TEST_F(FilesScenario, DetachedScopeReturnsWhenClosed) {
    connectToDebugPage({"wave V sine 20 1000"});
    captureRows({0}, 200);
    PlotWidget *plot = scope();
    QWidget *home = plot->parentWidget();
    auto *detach = plot->findChild<QToolButton *>(QStringLiteral("btn_detatch"));
    detach->click();
    EXPECT_TRUE(plot->isWindow());
    EXPECT_TRUE(plot->isDetached());
    EXPECT_EQ(plot->windowTitle(), QStringLiteral("示波器"));
    EXPECT_EQ(detach->text(), QStringLiteral("返回原窗口"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(kdtest::waitUntil([&] { return plot->size() == QSize(1600, 900); }, 10000)) << plot->width();
    EXPECT_EQ(plot->geometry().topLeft(), area.topLeft() + QPoint(200, 200));
    plot->detachWidget();  // again: nothing changes
    EXPECT_TRUE(plot->isWindow());
    EXPECT_EQ(detach->text(), QStringLiteral("返回原窗口"));

    // KD_SCOPE_DETACHED_SHOT=<file.png>: a picture of the detached scope (under
    // Xvfb with QT_QPA_PLATFORM=xcb for real fonts).
    const QString shot = qEnvironmentVariable("KD_SCOPE_DETACHED_SHOT");
    if (!shot.isEmpty()) {
        QCoreApplication::processEvents();  // laid out as a window before the picture
        EXPECT_TRUE(plot->grab().save(shot));
    }

    // Closing the window puts it back, alive.
    EXPECT_FALSE(plot->close());
    EXPECT_FALSE(plot->isWindow());
    EXPECT_FALSE(plot->isDetached());
    EXPECT_EQ(plot->parentWidget(), home);
    EXPECT_TRUE(plot->isVisibleTo(home));
    EXPECT_EQ(detach->text(), QStringLiteral("分离窗口"));
    // The button goes both ways.
    detach->click();
    EXPECT_TRUE(plot->isWindow());
    detach->click();
    EXPECT_FALSE(plot->isWindow());

    // Closing the main window takes a detached scope back with it, so no
    // window is left over once the studio's window is gone.
    detach->click();
    ASSERT_TRUE(plot->isWindow());
    window->close();
    EXPECT_FALSE(plot->isWindow());
    EXPECT_FALSE(plot->isVisible());
}

}  // namespace

// An import never shows the figures of the data shown before it: with the
// cursors up they measure the imported data, else the figures are emptied.
TEST_F(FilesScenario, ImportMeasuresItsOwnDataNotTheCaptureBefore) {
    connectToDebugPage({"wave V const 293.267"});
    captureRows({0}, 200);
    auto *measure = panel->findChild<QTableWidget *>(QStringLiteral("tableW_measure"));
    ICustomPlot *canvas = scope()->canvas();
    button("btn_measure")->click();
    ASSERT_TRUE(canvas->cursorsVisible());
    EXPECT_EQ(measure->item(0, 2)->text(), QStringLiteral("293.267"));
    EXPECT_TRUE(canvas->cursorLabel(1, 0)->text().contains(QStringLiteral("293.267")));

    // A workbook of one channel "A0": 100 rows 1 ms apart, the value twice
    // the row.
    const QString path = file(QStringLiteral("a0.xlsx"));
    {
        xlsx::Document doc;
        doc.write(1, 1, QStringLiteral("通道1"));
        doc.write(2, 1, QStringLiteral("名称"));
        doc.write(2, 2, QStringLiteral("A0"));
        doc.write(7, 1, QStringLiteral("x"));
        doc.write(7, 2, QStringLiteral("y"));
        for (int i = 0; i < 100; ++i) {
            doc.write(8 + i, 1, i / 1000.0);
            doc.write(8 + i, 2, 2.0 * i);
        }
        ASSERT_TRUE(doc.saveAs(path));
    }
    const auto figures = [&] {
        QStringList out;
        for (int row = 0; row < measure->rowCount(); ++row) {
            for (int column = 1; column < measure->columnCount(); ++column)
                out << measure->item(row, column)->text();
        }
        return out;
    };
    pilot.answerFile(path);
    scope()->importData();
    ASSERT_TRUE(logged(QStringLiteral("数据导入成功")));
    EXPECT_TRUE(figures().filter(QStringLiteral("293.267")).isEmpty()) << figures().join(" ").toStdString();
    // Once drawn, the cursors stand in the imported data and measure it.
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return canvas->cursorLabel(1, 0)->text().contains(QStringLiteral("A0")); }, 10000))
        << canvas->cursorLabel(1, 0)->text().toStdString();
    const QString atCursor1 = QString::number(2 * canvas->cursorTime(1), 'f', 3);
    EXPECT_TRUE(canvas->cursorLabel(1, 0)->text().contains(atCursor1))
        << canvas->cursorLabel(1, 0)->text().toStdString();
    EXPECT_EQ(measure->item(0, 2)->text(), atCursor1);
    EXPECT_EQ(measure->item(1, 2)->text(), QString::number(2 * canvas->cursorTime(2), 'f', 3));

    // Without cursors the import leaves the figures empty.
    button("btn_measure")->click();
    ASSERT_FALSE(canvas->cursorsVisible());
    pilot.answerFile(path);
    scope()->importData();
    for (const QString &f : figures())
        EXPECT_TRUE(f.isEmpty()) << figures().join(" ").toStdString();
    EXPECT_TRUE(messages().isEmpty()) << pilot.seenTexts().join(" | ").toStdString();
}
