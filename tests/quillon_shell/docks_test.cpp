// The main window's docks, page switching, key filter and menus, without a
// drive.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidgetAction>

#include <memory>

#include "ardotoolbar.h"
#include "docks.h"
#include "paramwidgets.h"
#include "globalinstance.h"
#include "mainwindow.h"
#include "shellfixture.h"

namespace {

// Drives the shell's docks, tool bar, choosers and main window without a connected drive, and
// reads the outcome from widgets, signals, recorded dialogs and recorded URLs. Each test calls
// initStudio() before it builds a widget. Widgets are looked up by visible text or object name,
// and the helpers here return null when nothing matches, so callers check first where a miss is
// possible. Log records, the shared page number, environment variables and the desktop entry
// outlive a single window, so tests reset them or compare with the value found at the start.
QTreeWidgetItem *item(ProjectDock &dock, const QString &text) {
    const auto found = dock.tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Icons cannot be compared by content, so both sides are rendered at the same size and compared
// pixel by pixel.
QImage iconImage(const QIcon &icon) { return icon.pixmap(24, 24).toImage(); }

// A program for CHM help files, as the desktop lists it: a desktop entry in
// the test's private data folder.
QString chmViewerEntry() {
    // The applications folder below the user's data location is where desktops look for a user's
    // own entries.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/kdtest-chm-viewer.desktop");
}

// Creates the folder first, since QFile does not make missing ones. The entry runs "true", which
// does nothing, and claims both MIME names used for CHM files. The file is closed on return, so
// its content is on disk before a caller looks for it. False means it could not be opened or
// written.
bool installChmViewer() {
    QDir().mkpath(QFileInfo(chmViewerEntry()).path());
    QFile f(chmViewerEntry());
    return f.open(QIODevice::WriteOnly) &&
           f.write(
               "[Desktop Entry]\nType=Application\nName=CHM viewer\nExec=true %f\n"
               "MimeType=application/x-chm;application/vnd.ms-htmlhelp;\n") > 0;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Reads the old state before the body overwrites it. qgetenv() gives an empty array both for
    // an unset variable and for one set to nothing, so had_ records which it was.
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    // A variable that was not set before is removed again rather than left empty, as programs may
    // treat the two differently.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Kept as a pointer, not a copy: the name must outlive the object, as a string literal does.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// Searches the whole tree below the widget and returns the first button with exactly this text.
QPushButton *button(QWidget *w, const QString &text) {
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

}  // namespace

TEST(ProjectDockTest, ItemsAnnounceTheirPages) {
    shelltest::initStudio();
    ProjectDock dock(QStringLiteral("项目"));
    QList<int> spy;
    // Option values are collected as plain ints, so the table below can list page numbers.
    QObject::connect(&dock, &ProjectDock::signItemClicked, [&](ProjectDock::OptionType o) { spy.append(o); });
    struct Case {
        const char *text;
        int page;  // -1: nothing emitted
    };
    for (const Case &c : {Case{"功能", -1}, Case{"应用", -1}, Case{"参数配置", 0}, Case{"调试诊断", 1},
                          Case{"程序位置", 3}, Case{"总线配置", 4}}) {
        spy.clear();
        QTreeWidgetItem *it = item(dock, QString::fromUtf8(c.text));
        ASSERT_TRUE(it) << c.text;
        // Emitting the tree's own signal reaches the dock's handler without showing the dock or
        // working out where the item is drawn.
        emit dock.tree()->itemClicked(it, 0);
        if (c.page < 0) {
            EXPECT_EQ(spy.count(), 0) << c.text;
        } else {
            ASSERT_EQ(spy.count(), 1) << c.text;
            EXPECT_EQ(spy.at(0), c.page) << c.text;
        }
    }
    EXPECT_TRUE(item(dock, QStringLiteral("其他"))->isHidden());

    spy.clear();
    // Option 0 is expected to stay silent here, while option 3 emits once and also moves the
    // tree's current item.
    dock.selectOption(0);
    EXPECT_EQ(spy.count(), 0);
    dock.selectOption(3);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0), int(ProjectDock::appPos));
    EXPECT_EQ(dock.tree()->currentItem(), item(dock, QStringLiteral("程序位置")));
}

TEST(StatusDockTest, IconsFollowTheFlags) {
    shelltest::initStudio();
    StatusDock dock(QStringLiteral("状态"));
    QToolButton *run = nullptr, *fault = nullptr;
    for (QToolButton *b : dock.findChildren<QToolButton *>()) {
        if (b->text() == QStringLiteral("运行"))
            run = b;
        if (b->text() == QStringLiteral("故障"))
            fault = b;
    }
    ASSERT_TRUE(run && fault);
    const QImage normal = iconImage(QIcon(QStringLiteral(":/ardo/icons/normalStatus.png")));
    const QImage running = iconImage(QIcon(QStringLiteral(":/ardo/icons/runStatus.png")));
    const QImage faulted = iconImage(QIcon(QStringLiteral(":/ardo/icons/faultStatus.png")));
    // A missing resource would give two equal null images, and the icon comparisons below would
    // then prove nothing.
    ASSERT_NE(normal, running);
    dock.setOnline(true);
    FeedBkData s;
    s.pos = "1234";
    s.driveState = 1;
    dock.updateStatus(s);
    EXPECT_EQ(iconImage(run->icon()), running);
    EXPECT_EQ(dock.findChild<QLineEdit *>(QStringLiteral("posEdit"))->text(), QStringLiteral("1234"));
    s.driveState = 2;  // neither: the run icon stays
    dock.updateStatus(s);
    EXPECT_EQ(iconImage(run->icon()), running);
    s.fault = 1;
    dock.updateStatus(s);
    EXPECT_EQ(iconImage(fault->icon()), faulted);

    // The zero byte is appended as a char, because a literal would be cut off at it. The dock must
    // show the text up to that byte and drop the tail.
    s.opMode = QByteArray("位置模式") + '\0' + "tail";
    dock.updateStatus(s);
    EXPECT_EQ(dock.findChild<QLineEdit *>(QStringLiteral("modeEdit"))->text(), QStringLiteral("位置模式"));

    // Going offline resets both icons even though the last status still carried a fault.
    dock.setOnline(false);
    EXPECT_EQ(iconImage(run->icon()), normal);
    EXPECT_EQ(iconImage(fault->icon()), normal);
    EXPECT_EQ(dock.findChild<QLabel *>(QStringLiteral("onlineLabel"))->text(), QStringLiteral("离线"));
    // Online again with the fault still there: the first status shows it again.
    dock.setOnline(true);
    dock.updateStatus(s);
    EXPECT_EQ(iconImage(fault->icon()), faulted);
}

TEST(InfoDockTest, FiltersClearAndTooltips) {
    shelltest::initStudio();
    logging::Logging *log = logging::Logging::instance();
    // The logger is shared by the whole process, so records of earlier tests must go before rows
    // are counted.
    logging::Logging::clearRecords();
    log->info(QStringLiteral("early record"));
    InfoDock dock(QStringLiteral("信息"));
    QTableWidget *table = dock.table();
    ASSERT_EQ(table->rowCount(), 1);  // logged before the dock existed
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("early record"));

    // Switching the filter rebuilds the table at once: the one info record disappears.
    button(&dock, QStringLiteral("警告"))->click();
    EXPECT_EQ(table->rowCount(), 0);
    // Logged while the filter shows warnings: it must stay out of the table but be kept for the
    // later switch back.
    log->info(QStringLiteral("an info"));
    log->warn(QStringLiteral("12345678901234567890"));   // 20 characters
    log->warn(QStringLiteral("123456789012345678901"));  // 21 characters
    // Lets pending events run, so that new records have reached the table before its rows are
    // counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 4)->text(), QStringLiteral("警告"));
    // A tooltip appears from 21 characters on; the 20-character text has none.
    EXPECT_TRUE(table->item(0, 2)->toolTip().isEmpty());
    EXPECT_EQ(table->item(1, 2)->toolTip(), QStringLiteral("123456789012345678901"));
    EXPECT_EQ(table->item(1, 3)->toolTip(), QStringLiteral("123456789012345678901"));

    button(&dock, QStringLiteral("全部"))->click();
    // Four rows are the early record, the info and the two warnings, so filtered-out records were
    // kept. The first column numbers them from 1 in this order.
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(table->item(3, 0)->text(), QStringLiteral("4"));
    EXPECT_EQ(table->item(1, 4)->text(), QStringLiteral("信息"));

    button(&dock, QStringLiteral("清除"))->click();
    // Choosing a filter fills the table from the stored records again, so zero rows shows that
    // clearing dropped the records and not just the rows on display.
    button(&dock, QStringLiteral("全部"))->click();
    EXPECT_EQ(table->rowCount(), 0);
}

TEST(MainWindowShell, PagesKeysMenusAndInfoBar) {
    shelltest::initStudio();
    MainWindow window;
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("mainStack"));
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->count(), 5);
    // Read rather than assumed, because the shared instance outlives windows and may hold a page
    // set by an earlier test.
    const int sharedBefore = GlobalInstance::instance()->currentPage();
    window.slotClickOption(ProjectDock::paramSetting);  // already shown: nothing
    EXPECT_EQ(GlobalInstance::instance()->currentPage(), sharedBefore);
    window.slotClickOption(ProjectDock::debugDiag);
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_EQ(GlobalInstance::instance()->currentPage(), 1);
    // The tool's index is not a page number: 5 leads to page 3.
    window.slotArdoToolClick(5);  // the position task page, through the tree
    EXPECT_EQ(stack->currentIndex(), 3);
    EXPECT_EQ(window.currentPage(), 3);

    QSignalSpy ctrl(GlobalInstance::instance(), &GlobalInstance::signControlKeyPress);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // The plain letter goes first and must not be announced, hence two signals for three events.
    // sendEvent() delivers before it returns, so the events can live on the stack.
    QCoreApplication::sendEvent(&window, &other);
    QCoreApplication::sendEvent(&window, &press);
    QCoreApplication::sendEvent(&window, &release);
    ASSERT_EQ(ctrl.count(), 2);
    EXPECT_TRUE(ctrl.at(0).at(0).toBool());
    EXPECT_FALSE(ctrl.at(1).at(0).toBool());

    auto *info = window.findChild<InfoDock *>();
    info->close();
    // The window is never shown, so isVisible() would be false throughout. isHidden() tells
    // whether the dock itself was closed, which works without a visible parent.
    ASSERT_TRUE(info->isHidden());
    window.findChild<QAction *>(QStringLiteral("action_info"))->trigger();
    EXPECT_FALSE(info->isHidden());

    // The help command looks for a program that opens CHM files, so an entry must exist before it
    // is triggered.
    ASSERT_TRUE(installChmViewer());
    // Takes the URL in place of the desktop, so no program is started.
    kdtest::UrlRecorder urls;
    window.findChild<QAction *>(QStringLiteral("action_help"))->trigger();
    ASSERT_EQ(urls.urls().size(), 1);
    EXPECT_EQ(urls.urls().at(0).toLocalFile(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/help/ArdoStudio_Helper.chm"));

    // Line breaks and the closing "-->" are stripped and the rest is joined, so this input becomes
    // "ver1.0".
    window.infoBarUpdate(QStringLiteral("ver\r\n1.0\r\n-->"));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("infoLab"))->text(), QStringLiteral("信息：ver1.0"));

    // Status labels show only while the status dock is hidden.
    auto *servo = window.findChild<QLabel *>(QStringLiteral("servoStatusLab"));
    EXPECT_TRUE(servo->isHidden());
    window.findChild<StatusDock *>()->close();
    EXPECT_FALSE(servo->isHidden());
}

TEST(MainWindowHelp, OpensTheShippedFileOrSaysWhatToInstall) {
    shelltest::initStudio();
    const QString chm =
        QCoreApplication::applicationDirPath() + QStringLiteral("/help/ArdoStudio_Helper.chm");
    ASSERT_TRUE(QFileInfo(chm).isFile()) << "the build puts the help file beside the program";
    QTemporaryDir nowhere;  // no programs, no desktop entries
    ASSERT_TRUE(nowhere.isValid());
    MainWindow window;
    QAction *help = window.findChild<QAction *>(QStringLiteral("action_help"));
    ASSERT_TRUE(help);
    struct Case {
        const char *what;
        bool viewer;    // a desktop entry opens CHM files
        bool launcher;  // the desktop can be asked to open files
        bool opened;
    };
    // Opening needs both a viewer entry and a desktop to ask. The second and third cases each take
    // one away and must end in the same message.
    const Case cases[] = {
        {"a viewer is installed", true, true, true},
        {"no program opens CHM files", false, true, false},
        {"no desktop to ask", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the entry, including one left behind by an earlier test or
        // case.
        QFile::remove(chmViewerEntry());
        if (c.viewer)
            ASSERT_TRUE(installChmViewer());
        // Only the test's own data folder is searched for desktop entries.
        const ScopedEnv dataDirs("XDG_DATA_DIRS", nowhere.path().toLocal8Bit());
        // Without a launcher the desktop services find no program to start.
        const ScopedEnv path("PATH", c.launcher ? qgetenv("PATH") : nowhere.path().toLocal8Bit());
        // An inherited browser setting could otherwise give the desktop services a program to
        // start.
        const ScopedEnv browser("BROWSER", QByteArray());
        std::unique_ptr<kdtest::UrlRecorder> urls;
        // The recorder itself accepts the URL and so counts as a working launcher; it must be
        // absent in the case without one.
        if (c.launcher)
            urls = std::make_unique<kdtest::UrlRecorder>();
        kdtest::DialogPilot pilot;
        help->trigger();
        if (c.opened) {
            ASSERT_EQ(urls->urls().size(), 1);
            EXPECT_EQ(urls->urls().at(0), QUrl::fromLocalFile(chm));
            EXPECT_TRUE(pilot.seen().isEmpty());
            // Leaving the iteration destroys the scoped objects, which restores the environment
            // before the next case.
            continue;
        }
        // With a launcher but no viewer, the URL must not be handed over at all: the missing entry
        // has to be noticed first.
        if (urls)
            EXPECT_TRUE(urls->urls().isEmpty());
        ASSERT_TRUE(pilot.waitForSeen(1, 10000));
        EXPECT_EQ(pilot.seen().at(0).title, QStringLiteral("提示"));
        // The message has to name the full path of the help file and a program to install for it.
        EXPECT_TRUE(pilot.seen().at(0).text.contains(chm)) << pilot.seen().at(0).text.toStdString();
        EXPECT_TRUE(pilot.seen().at(0).text.contains(QStringLiteral("xchm")));
    }
    QFile::remove(chmViewerEntry());
}

TEST(ToolBarWithoutPort, EveryCommandReportsItsFailure) {
    shelltest::initStudio();
    // The communication object is shared by the process, and the failures below depend on there
    // being no connection.
    ASSERT_FALSE(CommuManage::instance()->isConnected());
    MainWindow window;
    auto *bar = window.findChild<ArdoToolBar *>();
    kdtest::DialogPilot pilot;
    struct Case {
        const char *tool;
        const char *title;
        const char *text;
    };
    // The first four report that the command failed. Jogging is turned down earlier, with a
    // request to enable the drive first.
    const Case cases[] = {
        {"保存", "提示", "执行保存失败"},     {"配置", "提示", "执行配置失败"},
        {"故障清除", "提示", "故障清除失败"}, {"软复位", "提示", "软复位失败"},
        {"点动", "提示", "执行前请先使能"},
    };
    for (const Case &c : cases) {
        // The pilot serves every case, so old boxes are cleared and entry 0 belongs to the current
        // command.
        pilot.clear();
        QAction *action = nullptr;
        for (QAction *a : bar->actions())
            if (a->text() == QString::fromUtf8(c.tool))
                action = a;
        ASSERT_TRUE(action) << c.tool;
        action->trigger();
        ASSERT_TRUE(pilot.waitForSeen(1, 10000)) << c.tool;
        EXPECT_EQ(pilot.seen().at(0).title, QString::fromUtf8(c.title)) << c.tool;
        EXPECT_EQ(pilot.seen().at(0).text, QString::fromUtf8(c.text)) << c.tool;
    }
    // The enable command fails quietly and gives the button back.
    pilot.clear();
    bar->enableAction()->trigger();
    EXPECT_TRUE(bar->enableAction()->isEnabled());
    EXPECT_TRUE(pilot.seen().isEmpty());
}

TEST(ToolBarLook, EveryButtonHasItsOwnIconAndThePortPathIsWhole) {
    shelltest::initStudio();
    // A port named at least as long as the simulator's pseudo-terminals
    // ("/dev/pts/10"), in the test's own working folder.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("dev/pts")));
    // Twelve characters, one more than "/dev/pts/10", so a box that holds this name also holds the
    // simulator's.
    const QString port = QStringLiteral("./dev/pts/10");
    {
        QFile f(port);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Set before the window is built, so that its port box can list the file.
    qputenv("KD_SERIAL_PORTS", port.toLocal8Bit());
    MainWindow window;
    auto *bar = window.findChild<ArdoToolBar *>();
    QList<QImage> seen;
    QStringList texts;
    for (QAction *a : bar->actions()) {
        // Separators, actions without text and embedded widgets such as the port box are not
        // buttons with an icon of their own.
        if (a->isSeparator() || a->text().isEmpty() || qobject_cast<QWidgetAction *>(a))
            continue;
        SCOPED_TRACE(a->text().toStdString());
        ASSERT_FALSE(a->icon().isNull());
        const QImage image = a->icon().pixmap(40, 40).toImage();
        // An icon may return a smaller pixmap than asked for when its source is small. With equal
        // sizes, a difference below means a different picture.
        ASSERT_EQ(image.size(), QSize(40, 40));
        for (int i = 0; i < seen.size(); ++i)
            EXPECT_NE(image, seen[i]) << "same icon as " << texts[i].toStdString();
        seen << image;
        texts << a->text();
    }
    // The fixed count keeps the loop from passing because buttons were skipped or lost.
    EXPECT_EQ(seen.size(), 18);

    ArdoPortComboBox *ports = bar->portComboBox();
    ports->setCurrentIndex(ports->findText(port));
    // If the port was not listed, findText() gives -1 and the text is empty, so the test stops
    // before measuring the wrong name.
    ASSERT_EQ(ports->currentText(), port);
    // The port name is spaced out by 2 pixels between letters.
    EXPECT_EQ(ports->font().letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_EQ(ports->font().letterSpacing(), 2.0);
    // At the window's smallest size the tool bar still has room for it: the
    // box is as wide as the spaced-out name and lies whole inside its panel.
    window.showNormal();
    window.resize(window.minimumSize());
    // The metrics come from the box's own font, so the extra 2 pixels per letter are included,
    // about 24 for this name.
    const int needed = ports->fontMetrics().horizontalAdvance(port);
    QWidget *panel = ports->parentWidget();
    // The text goes into the box's text field, beside the arrow and inside
    // the frame: that field must hold it.
    const auto field = [&] {
        QStyleOptionComboBox option;
        option.initFrom(ports);
        option.editable = ports->isEditable();
        option.currentText = ports->currentText();
        return ports->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                              ports);
    };
    // The layout settles through events after the resize, so the sizes are measured anew on each
    // poll. right() is the last pixel inside the box, so in a panel 200 wide it may be at most
    // 199.
    EXPECT_TRUE(kdtest::waitUntil(
        [&] { return field().width() >= needed && ports->geometry().right() < panel->width(); }, 10000))
        << field().width() << " < " << needed << " or beyond its panel of " << panel->width();
    QFile::remove(port);
}

TEST(Choosers, PortListFollowsThePortsPresent) {
    shelltest::initStudio();
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("ttyA"));
    const QString b = dir.filePath(QStringLiteral("ttyB"));
    // Empty files play the ports; each is closed again at the end of its turn.
    for (const QString &p : {a, b}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    qputenv("KD_SERIAL_PORTS", a.toLocal8Bit());
    ArdoPortComboBox box;
    ASSERT_GE(box.findText(a), 0);
    box.setCurrentIndex(box.findText(a));
    box.showPopup();  // unchanged list: the choice stays
    box.hidePopup();
    EXPECT_EQ(box.currentText(), a);
    // The variable holds a list separated by colons. The box reads it again when the popup opens,
    // so the second port appears without a new box.
    qputenv("KD_SERIAL_PORTS", (a + QLatin1Char(':') + b).toLocal8Bit());
    box.showPopup();
    box.hidePopup();
    EXPECT_GE(box.findText(b), 0);
    // Once the list has changed, the selection goes to the first entry.
    EXPECT_EQ(box.currentIndex(), 0);
}

TEST(Choosers, ParameterChooserFiltersByAnyPart) {
    shelltest::initStudio();
    ArdoComboBox box;
    // Makes sure the parameter list is loaded; an empty box would make the filter checks
    // meaningless.
    ASSERT_GT(box.count(), 10);
    box.show();
    box.lineEdit()->setText(QStringLiteral("p03"));
    // setText() emits textChanged but not textEdited, so the slot is called directly with the same
    // text.
    box.soltLineEditChanged(QStringLiteral("p03"));
    // The qualified call reaches the completer of QComboBox itself, whatever the derived class
    // declares under that name. Its completion model holds just the rows left by the filter.
    QAbstractItemModel *shown = box.QComboBox::completer()->completionModel();
    ASSERT_GT(shown->rowCount(), 0);
    for (int r = 0; r < shown->rowCount(); ++r)
        EXPECT_TRUE(shown->index(r, 0).data().toString().contains(QStringLiteral("P03"))) << r;
    // The loop above shows that no wrong row is listed; this count over the whole box shows that
    // no match is missing. Case is ignored and the match may be anywhere in the text, so "p03"
    // finds "P03" after other characters too.
    int all = 0;
    for (int i = 0; i < box.count(); ++i)
        all += box.itemText(i).contains(QStringLiteral("P03"), Qt::CaseInsensitive);
    EXPECT_EQ(shown->rowCount(), all);
}
