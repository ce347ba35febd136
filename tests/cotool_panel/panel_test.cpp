// The motion panel, the controlword view and the eight mode pages: what the
// pages load and store, the refusals, and the panel driving the simulated
// drives (controlword steps, a profile move, the MIT page's working mode).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>

#include <functional>
#include <memory>

#include "config/iconfig.h"
#include "connectdialog.h"
#include "corefixture.h"
#include "ctl/controlwidget.h"
#include "ctl/controlwordwidget.h"
#include "ctl/ctlpages.h"
#include "ctlmode/src/loopway/iloopway.h"
#include "mainwindow.h"
#include "menubar.h"
#include "mit/imitprotocol.h"
#include "plot/plotwidget.h"
#include "showitem/plotitem.h"
#include "showitemforerr.h"
#include "resources.h"
#include "statusbar.h"
#include "stdout_capture.h"

using namespace coretest;

namespace {

template <class W>
W *child(QWidget *parent, const char *name) {
    W *w = parent->findChild<W *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}
QString text(QWidget *page, const char *edit) { return child<QLineEdit>(page, edit)->text(); }
void type(QWidget *page, const char *edit, const QString &value) {
    child<QLineEdit>(page, edit)->setText(value);
}
bool enabled(QWidget *page, const char *name) { return child<QWidget>(page, name)->isEnabled(); }
float localReal(uint16_t index) {
    float v = 0;
    canopen_readLocalDirectory(index, 1, canopen_REAL32, &v);
    return v;
}
IConfig *config() { return app()->config(); }

// Puts a page's edits back as they were, and stores them, when it goes: the
// settings file is shared by the tests that follow.
class KeptEdits {
public:
    KeptEdits(QWidget *page, const QStringList &names) : page_(page), names_(names) {
        for (const QString &n : names_)
            before_ << text(page_, n.toLatin1().constData());
    }
    ~KeptEdits() {
        for (int i = 0; i < names_.size(); ++i)
            type(page_, names_[i].toLatin1().constData(), before_[i]);
        CtlParams p;
        static_cast<ICtlWidget *>(page_)->getParams(p);
    }

private:
    QWidget *page_;
    QStringList names_, before_;
};

// Pages alone: no simulator.
class Pages : public CoreBus {
protected:
    QString nodes() const override { return QString(); }
    // Empties the tool's settings file. Settings objects of one process on
    // one file share their contents, so the tool's store sees it at once.
    void forgetAllSettings() {
        QSettings file(config()->fileName(), QSettings::IniFormat);
        file.clear();
        file.sync();
        ASSERT_FALSE(config()->value("PP/TargetPos").isValid());
    }
};

}  // namespace

// Starts from an empty settings file of its own, whatever ran before.
TEST_F(Pages, AFreshFileShowsTheDefaults) {
    forgetAllSettings();
    CtlPPWidget pp(nullptr);
    EXPECT_EQ(text(&pp, "edtTargetPos"), "1000000");
    EXPECT_EQ(text(&pp, "edtTargetPos2"), "2000000");
    EXPECT_TRUE(child<QCheckBox>(&pp, "cbxImmediately")->isChecked());
    CtlMITWidget mit(nullptr);
    for (const char *e : {"edtTargetPos", "edtVel", "edtAcc", "edtDec2"})
        EXPECT_EQ(text(&mit, e), "3.141") << e;
    EXPECT_EQ(text(&mit, "edtKd"), "0");
    EXPECT_EQ(text(&mit, "edtDelay"), "5");
    CtlCSPWidget csp(nullptr);
    EXPECT_EQ(text(&csp, "edtHz"), "1");
    EXPECT_EQ(text(&csp, "edtFz"), "65536");
    EXPECT_EQ(text(&csp, "edtItpv"), "1");
    CtlPVWidget pv(nullptr);
    EXPECT_EQ(text(&pv, "edtTargetVel2"), "200000");
}

TEST(NumberText, ShortestTextThatReadsBackUnchanged) {
    const struct {
        float value;
        const char *shown;
    } cases[] = {{1000000.f, "1000000"},    {3.141f, "3.141"},      {0.5f, "0.5"},
                 {1234567.5f, "1234567.5"}, {-200000.f, "-200000"}, {0.f, "0"}};
    for (const auto &c : cases)
        EXPECT_EQ(ICtlWidget::formatNumber(c.value), QString::fromLatin1(c.shown)) << c.shown;
    const float tiny = 1.25e-12f;
    EXPECT_EQ(ICtlWidget::formatNumber(tiny).toFloat(), tiny);
}

TEST_F(Pages, LoopPlanAndWaitOfEveryPage) {
    CtlPPWidget pp(nullptr);
    CtlPVWidget pv(nullptr);
    CtlPTWidget pt(nullptr);
    CtlCSPWidget csp(nullptr);
    CtlCSVWidget csv(nullptr);
    CtlCSTWidget cst(nullptr);
    CtlCSFWidget csf(nullptr);
    CtlMITWidget mit(nullptr);
    const struct {
        ICtlWidget *page;
        const char *loopBox;  // checked for this case when set
        const char *radio;    // clicked for this case when set
        int mode, loop, plan, wait;
    } cases[] = {
        {&pp, nullptr, nullptr, ICtlMode::PP, 0, IPlanStrategy::SinglePoint, 1},
        {&pp, "cbxLoop", nullptr, ICtlMode::PP, 1, IPlanStrategy::SinglePoint, 1},
        {&pv, nullptr, nullptr, ICtlMode::PV, 0, IPlanStrategy::SinglePoint, 0},
        {&pv, "cbxLoop", nullptr, ICtlMode::PV, 1, IPlanStrategy::SinglePoint, 0},
        {&pt, nullptr, nullptr, ICtlMode::PT, 0, IPlanStrategy::SinglePoint, 0},
        {&csp, nullptr, nullptr, ICtlMode::CSP, 0, IPlanStrategy::Trapezoidal, 0},
        {&csp, nullptr, "rbtSin", ICtlMode::CSP, 0, IPlanStrategy::Sin, 0},
        {&csv, nullptr, nullptr, ICtlMode::CSV, 0, IPlanStrategy::Trapezoidal, 0},
        {&cst, nullptr, nullptr, ICtlMode::CST, 0, IPlanStrategy::ConstantVel, 0},
        {&csf, nullptr, nullptr, ICtlMode::CSF, 0, IPlanStrategy::ConstantVel, 0},
        {&mit, nullptr, nullptr, ICtlMode::MIT, 0, IPlanStrategy::SinglePoint, 0},
        {&mit, "cbxLoop", nullptr, ICtlMode::MIT, 1, IPlanStrategy::SinglePoint, 0},
        {&mit, "cbxLoop", "rbtTrapezoid", ICtlMode::MIT, 1, IPlanStrategy::Trapezoidal, 0},
        // The sine never reciprocates, whatever the loop box says.
        {&mit, "cbxLoop", "rbtSin", ICtlMode::MIT, 0, IPlanStrategy::Sin, 0},
    };
    for (const auto &c : cases) {
        const QString where =
            c.page->metaObject()->className() + QStringLiteral(" ") + (c.radio ? c.radio : "");
        if (c.loopBox)
            child<QCheckBox>(c.page, c.loopBox)->setChecked(true);
        if (c.radio)
            child<QRadioButton>(c.page, c.radio)->click();
        EXPECT_EQ(c.page->ctlMode()->mode(), c.mode) << where.toStdString();
        EXPECT_EQ(c.page->loopWay(), c.loop) << where.toStdString();
        EXPECT_EQ(c.page->planStrategy(), c.plan) << where.toStdString();
        EXPECT_EQ(c.page->waitWay(), c.wait) << where.toStdString();
    }
}

TEST_F(Pages, EnableRulesOfTheMitAndCspPages) {
    CtlMITWidget mit(nullptr);
    const struct {
        const char *radio;
        bool loop;
        std::vector<const char *> on, off;
    } cases[] = {
        {"rbtSinglePoint",
         false,
         {"cbxLoop"},
         {"edtAcc", "edtDec", "edtAcc2", "edtDelay", "edtTargetPos2", "edtHz", "edtFz", "edtKp2"}},
        {"rbtSinglePoint",
         true,
         {"cbxLoop", "edtDelay", "edtTargetPos2", "edtVel2", "edtTor2", "edtKp2", "edtKd2"},
         {"edtAcc", "edtAcc2", "edtDec2", "edtHz"}},
        {"rbtTrapezoid",
         false,
         {"cbxLoop", "edtAcc", "edtDec"},
         {"edtAcc2", "edtDec2", "edtTargetPos2", "edtFz"}},
        {"rbtTrapezoid",
         true,
         {"edtAcc", "edtDec", "edtAcc2", "edtDec2", "edtTargetPos2", "edtVel2"},
         {"edtHz", "edtFz"}},
        {"rbtSin", false, {"edtHz", "edtFz"}, {"cbxLoop", "edtAcc", "edtDec", "edtAcc2", "edtDec2"}},
    };
    for (const auto &c : cases) {
        // The loop box first (the radio's rule reads it), the strategy last.
        child<QRadioButton>(&mit, "rbtSinglePoint")->click();
        child<QCheckBox>(&mit, "cbxLoop")->setChecked(c.loop);
        child<QRadioButton>(&mit, c.radio)->click();
        for (const char *n : c.on)
            EXPECT_TRUE(enabled(&mit, n)) << c.radio << " loop " << c.loop << ": " << n;
        for (const char *n : c.off)
            EXPECT_FALSE(enabled(&mit, n)) << c.radio << " loop " << c.loop << ": " << n;
    }
    CtlCSPWidget csp(nullptr);
    for (const char *radio : {"rbtSin", "rbtTrapezoid"}) {
        child<QRadioButton>(&csp, radio)->click();
        const bool sine = QByteArray(radio) == "rbtSin";
        for (const char *n : {"edtTargetPos", "edtVel", "edtAcc", "edtDec"})
            EXPECT_EQ(enabled(&csp, n), !sine) << radio << " " << n;
        for (const char *n : {"edtHz", "edtFz"})
            EXPECT_EQ(enabled(&csp, n), sine) << radio << " " << n;
    }
    // The PP and PV second columns follow their loop box; the PV wait stays.
    CtlPPWidget pp(nullptr);
    CtlPVWidget pv(nullptr);
    for (bool loop : {false, true}) {
        child<QCheckBox>(&pp, "cbxLoop")->setChecked(loop);
        child<QCheckBox>(&pv, "cbxLoop")->setChecked(loop);
        for (const char *n : {"edtTargetPos2", "edtVel2", "edtAcc2", "edtDec2"})
            EXPECT_EQ(enabled(&pp, n), loop) << n;
        for (const char *n : {"edtTargetVel2", "edtAcc2", "edtDec2"})
            EXPECT_EQ(enabled(&pv, n), loop) << n;
        EXPECT_TRUE(enabled(&pv, "edtDelay"));
    }
}

// Fractions survive being stored and shown again: a KD of 0.5 rounded to 0
// would remove the damping from MIT position control.
TEST_F(Pages, ValuesSurviveARestartUnchanged) {
    {
        CtlMITWidget mit(nullptr);
        type(&mit, "edtKd", "0.5");
        type(&mit, "edtDelay", "0.3");
        type(&mit, "edtHz", "2.5");
        type(&mit, "edtFz", "0.25");
        child<QRadioButton>(&mit, "rbtSin")->click();
        CtlParams p;
        mit.getParams(p);
        EXPECT_FLOAT_EQ(p.mitKd, 0.5f);
        EXPECT_FLOAT_EQ(p.delay, 0.3f);
        CtlPVWidget pv(nullptr);
        type(&pv, "edtDelay", "0.3");
        pv.getParams(p);
        CtlCSPWidget csp(nullptr);
        type(&csp, "edtFz", "1234567.5");
        child<QRadioButton>(&csp, "rbtSin")->click();
        csp.getParams(p);
        EXPECT_FLOAT_EQ(p.sinAmplitude, 1234567.5f);
    }
    CtlMITWidget mit(nullptr);
    EXPECT_EQ(text(&mit, "edtKd"), "0.5");
    EXPECT_EQ(text(&mit, "edtDelay"), "0.3");
    EXPECT_EQ(text(&mit, "edtHz"), "2.5");
    EXPECT_EQ(text(&mit, "edtFz"), "0.25");
    CtlPVWidget pv(nullptr);
    EXPECT_EQ(text(&pv, "edtDelay"), "0.3");
    CtlCSPWidget csp(nullptr);
    EXPECT_EQ(text(&csp, "edtFz"), "1234567.5");
    // The strategies are stored but the pages open on their first button.
    EXPECT_EQ(config()->value("CSP/Stragety").toInt(), int(IPlanStrategy::Sin));
    EXPECT_EQ(config()->value("MIT/Stragety").toInt(), int(IPlanStrategy::Sin));
    EXPECT_TRUE(child<QRadioButton>(&csp, "rbtTrapezoid")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(&mit, "rbtSinglePoint")->isChecked());
    // Plain numbers written by hand load as well as the stored floats.
    config()->setValue("PT/Slope", QStringLiteral("12.5"));
    CtlPTWidget pt(nullptr);
    EXPECT_EQ(text(&pt, "edtSlope"), "12.5");
    // A stored text that is no number shows as it is, never as 0, so the
    // panel refuses it until a number is typed.
    config()->setValue("PT/TargetTor", QStringLiteral("20x"));
    config()->setValue("CSP/Itpv", QStringLiteral("2.5"));
    CtlPTWidget damaged(nullptr);
    EXPECT_EQ(text(&damaged, "edtTargetTor"), "20x");
    EXPECT_EQ(damaged.unparsedEdits(), QStringList{"edtTargetTor"});
    CtlCSPWidget damagedCsp(nullptr);
    EXPECT_EQ(text(&damagedCsp, "edtItpv"), "2.5");
    EXPECT_TRUE(damagedCsp.unparsedEdits().contains("edtItpv"));
    config()->setValue("PT/TargetTor", 200.0f);
    config()->setValue("CSP/Itpv", 1);
    // The MIT protocol: a stored code that is no number keeps the one in force.
    app()->workingModeManager()->setMitProtocol(1);
    config()->setValue("Mit/Protocol", QStringLiteral("x"));
    {
        CtlMITWidget mit(nullptr);
        EXPECT_EQ(app()->workingModeManager()->mitProtocol()->code(), 1);
        EXPECT_TRUE(child<QCheckBox>(&mit, "cbxMitExpand")->isChecked());
    }
    app()->workingModeManager()->setMitProtocol(0);
    config()->setValue("Mit/Protocol", 0);
}

// The page itself stores and uses an unparsed text as 0; the panel refuses
// such a start before the page stores anything, so a typo never becomes a
// move to position 0.
TEST_F(Pages, TextThatIsNoNumber) {
    {
        CtlCSVWidget csv(nullptr);
        type(&csv, "edtAcc", "abc");
        CtlParams p;
        p.acc = 7;
        csv.getParams(p);
        EXPECT_EQ(p.acc, 0.f);
        EXPECT_EQ(config()->value("CSV/Acc").toFloat(), 0.f);
        type(&csv, "edtAcc", "100000");
        csv.getParams(p);
    }
    ControlWidget panel;
    auto *stack = child<QStackedWidget>(&panel, "stackedWidget");
    const struct {
        int page;
        const char *edit;
        const char *key;
    } cases[] = {{0, "edtTargetPos", "PP/TargetPos"}, {3, "edtItpv", "CSP/Itpv"}, {4, "edtAcc", "CSV/Acc"}};
    for (const auto &c : cases) {
        child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(c.page);
        QWidget *page = stack->currentWidget();
        const QVariant before = config()->value(c.key);
        type(page, c.edit, "12x");
        kdtest::DialogPilot pilot;
        pilot.answerMessage(QMessageBox::Yes);
        QTimer::singleShot(0, child<QPushButton>(&panel, "btnSend"), &QPushButton::click);
        ASSERT_TRUE(pilot.waitForSeen(1)) << c.key;
        EXPECT_EQ(pilot.seen().first().title, "提示");
        EXPECT_EQ(pilot.seen().first().text, "执行失败!");
        EXPECT_EQ(config()->value(c.key), before) << c.key << ": nothing stored";
        EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
        EXPECT_EQ(child<QPushButton>(&panel, "btnSend")->text(), "开始");
        type(page, c.edit, before.isValid() ? QString::number(before.toDouble()) : QStringLiteral("1"));
    }
}

TEST_F(Pages, StatuswordViewOffline) {
    ControlWordWidget view;
    view.resetValue();
    EXPECT_EQ(child<QLabel>(&view, "lbStatusWord")->text(), "----");
    for (int n = 0; n < 16; ++n) {
        auto *box = view.findChild<QCheckBox *>(QStringLiteral("cbx%1").arg(n));
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
    }
    // The panel starts on PP with Start shown and Update off.
    ControlWidget panel;
    EXPECT_EQ(child<QComboBox>(&panel, "cbxMode")->count(), 8);
    EXPECT_EQ(child<QComboBox>(&panel, "cbxMode")->currentIndex(), 0);
    EXPECT_EQ(child<QPushButton>(&panel, "btnSend")->text(), "开始");
    EXPECT_FALSE(child<QPushButton>(&panel, "btnUpdate")->isEnabled());
}

// --- against the simulated drives ---------------------------------------------

namespace {

class Panel : public CoreBus {
protected:
    // A main window's end detaches the library's callbacks, as at exit. This
    // gives them back however a test ends, so that a failure cannot blind the
    // tests after it.
    struct CallbacksBack {
        ~CallbacksBack() { IDevice::attachCallbacks(); }
    };
    // The PV page of the panel, chosen in its mode box.
    static QWidget *pvPage(ControlWidget &panel) {
        child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(1);
        return child<QStackedWidget>(&panel, "stackedWidget")->widget(1);
    }
    // A reciprocating PV run between 1000 and -1000 counts/s, 0.3 s apart.
    static void fillReciprocatingPv(QWidget *pv) {
        child<QCheckBox>(pv, "cbxLoop")->setChecked(true);
        type(pv, "edtTargetVel", "1000");
        type(pv, "edtTargetVel2", "-1000");
        type(pv, "edtDelay", "0.3");
    }
    void connectMaster(int node = 3) {
        connectTo(node);
        // The set-up, not what is tested: a loaded machine may let one of
        // its SDO writes time out, and the Master start can simply run again.
        ASSERT_TRUE(kdtest::waitUntil([&] { return modes()->startWorkingMode(); }, 5000));
        device()->setState(IDeviceState::Connected);
    }
    QStringList cwHistory(int node) {
        QStringList words = QString::fromStdString(control("history " + std::to_string(node) + " cw"))
                                .split(' ', Qt::SkipEmptyParts);
        return words.filter(QRegularExpression("^0x"));
    }
    QString statusText(ControlWordWidget &view) { return child<QLabel>(&view, "lbStatusWord")->text(); }
    // How many frames the drives sent on id since the mark, and the last one.
    std::string answersOn(uint32_t id, size_t mark) {
        int n = 0;
        std::string last;
        for (const BusFrame &f : spy.since(mark))
            if (f.fromDrive && f.id == id) {
                ++n;
                last = QByteArray(reinterpret_cast<const char *>(f.data.data()), int(f.data.size()))
                           .toHex(' ')
                           .toStdString();
            }
        return std::to_string(n) + " frames, the last " + last;
    }
};

}  // namespace

TEST_F(Panel, ControlwordButtonsStepTheStatusword) {
    connectMaster();
    ControlWordWidget view;
    // A drive standing at its target while enabled also reports "target
    // reached" (bit 10: 0x637, as a real drive does), so the state bits are
    // compared, and every box against the shown value. A step is a button,
    // or a fault the drive enters by itself.
    const struct {
        const char *button;  // or a simulator command
        uint16_t mask, state;
    } steps[] = {{"btnShutDown", 0x27F, 0x231},        {"btnSwitchOn", 0x27F, 0x233},
                 {"btnEnableOperation", 0x27F, 0x237}, {"fault 3 0x3210", 0x4F, 0x08},
                 {"btnFaultReset", 0x27F, 0x250},      {"btnShutDown", 0x27F, 0x231},
                 {"btnDisableVoltage", 0x27F, 0x250}};
    auto shown = [&] {
        const QString t = statusText(view);
        bool ok = false;
        const uint v = t.startsWith("0x") ? t.mid(2).toUInt(&ok, 16) : 0;
        return ok ? int(v) : -1;
    };
    for (const auto &s : steps) {
        if (QByteArray(s.button).startsWith("btn"))
            child<QPushButton>(&view, s.button)->click();
        else
            ASSERT_EQ(control(s.button).rfind("OK", 0), 0u) << s.button;
        EXPECT_TRUE(kdtest::waitUntil([&] { return shown() >= 0 && (shown() & s.mask) == s.state; }, 3000))
            << s.button << " shows " << statusText(view).toStdString();
        const int value = shown();
        EXPECT_EQ(statusText(view), QStringLiteral("0x%1").arg(value, 0, 16));
        for (int n = 0; n < 16; ++n)
            EXPECT_EQ(view.findChild<QCheckBox *>(QStringLiteral("cbx%1").arg(n))->isChecked(),
                      bool(value >> n & 1))
                << s.button << " bit " << n;
    }
    device()->close();
    EXPECT_TRUE(kdtest::waitUntil([&] { return statusText(view) == "----"; }, 3000));
}

TEST_F(Panel, ProfilePositionSingleMoveThroughThePanel) {
    connectMaster();
    ControlWidget panel;
    auto *send = child<QPushButton>(&panel, "btnSend");
    auto *update = child<QPushButton>(&panel, "btnUpdate");
    auto *mode = child<QComboBox>(&panel, "cbxMode");
    QWidget *pp = child<QStackedWidget>(&panel, "stackedWidget")->widget(0);
    type(pp, "edtTargetPos", "5000");
    type(pp, "edtAcc", "10000000");
    type(pp, "edtDec", "10000000");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_FALSE(mode->isEnabled());
    EXPECT_TRUE(update->isEnabled());
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6064, 0) == 5000; }, 5000));
    send->click();
    EXPECT_EQ(send->text(), "开始");
    EXPECT_TRUE(mode->isEnabled());
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(cwHistory(3).last(), "0x7");
    EXPECT_EQ(config()->value("PP/TargetPos").toFloat(), 5000.f);
    CtlPPWidget again(nullptr);
    EXPECT_EQ(text(&again, "edtTargetPos"), "5000");
    EXPECT_EQ(text(&again, "edtAcc"), "10000000");
}

TEST_F(Panel, ReciprocatingRunKeepsUpdateOff) {
    connectMaster();
    ControlWidget panel;
    QWidget *pp = child<QStackedWidget>(&panel, "stackedWidget")->widget(0);
    child<QCheckBox>(pp, "cbxLoop")->setChecked(true);
    type(pp, "edtTargetPos", "2000");
    type(pp, "edtTargetPos2", "0");
    for (const char *e : {"edtAcc", "edtDec", "edtAcc2", "edtDec2"})
        type(pp, e, "10000000");
    auto *send = child<QPushButton>(&panel, "btnSend");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_FALSE(child<QPushButton>(&panel, "btnUpdate")->isEnabled());
    // Both targets reached at least once: the legs alternate.
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6064, 0) == 2000; }, 5000));
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6064, 0) == 0; }, 5000));
    send->click();
    EXPECT_EQ(send->text(), "开始");
    EXPECT_EQ(cwHistory(3).last(), "0x7");
    child<QCheckBox>(pp, "cbxLoop")->setChecked(false);
    CtlParams p;
    static_cast<ICtlWidget *>(pp)->getParams(p);
}

TEST_F(Panel, MitPageSwitchesBetweenMasterAndMit) {
    connectMaster();
    ControlWidget panel;
    auto *mode = child<QComboBox>(&panel, "cbxMode");
    mode->setCurrentIndex(7);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit);
    mode->setCurrentIndex(3);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Master);
    // Listen is left alone by page changes and by the protocol box.
    modes()->setWorkingMode(IWorkingMode::Listen);
    mode->setCurrentIndex(7);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Listen);
    const size_t mark = spy.mark();
    auto *box = child<QCheckBox>(&panel, "cbxMitExpand");
    box->setChecked(!box->isChecked());
    EXPECT_EQ(config()->value("Mit/Protocol").toInt(), box->isChecked() ? 1 : 0);
    EXPECT_EQ(modes()->mitProtocol()->code(), box->isChecked() ? 1 : 0);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Listen);
    for (const BusFrame &f : spy.since(mark))
        EXPECT_FALSE(!f.fromDrive && (f.id == 0 || f.id == 0x603u)) << "frame 0x" << std::hex << f.id;
    // In Master the box switches to Mit.
    mode->setCurrentIndex(0);
    modes()->setWorkingMode(IWorkingMode::Master);
    ASSERT_TRUE(modes()->startWorkingMode());
    box->setChecked(false);
    box->setChecked(true);
    EXPECT_EQ(config()->value("Mit/Protocol").toInt(), 1);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit);
    box->setChecked(false);
    EXPECT_EQ(modes()->mitProtocol()->code(), 0);
}

TEST_F(Panel, FaultDuringTheEnableShowsTheControllersTextThenTheRefusal) {
    connectMaster();
    ControlWidget panel;
    QWidget *pp = child<QStackedWidget>(&panel, "stackedWidget")->widget(0);
    type(pp, "edtTargetPos", "100");
    ASSERT_EQ(control("enable-fault 3 0x5530").rfind("OK", 0), 0u);
    kdtest::DialogPilot pilot;
    pilot.answerMessage(QMessageBox::Yes);
    pilot.answerMessage(QMessageBox::Yes);
    auto *send = child<QPushButton>(&panel, "btnSend");
    QTimer::singleShot(0, send, &QPushButton::click);
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seenTexts(), (QStringList{"使能失败", "执行失败!"}));
    EXPECT_EQ(pilot.seen().first().title, "提示");
    EXPECT_EQ(send->text(), "开始");
    EXPECT_TRUE(child<QComboBox>(&panel, "cbxMode")->isEnabled());
}

// A drive in fault: the cyclic modes and MIT reset the node in their
// set-up, which ended the fault as a side effect, and the motor ran. They
// refuse it before anything is written, as PP, PV and PT do.
TEST_F(Panel, CyclicAndMitStartsOnADriveInFaultAreRefused) {
    connectMaster();
    ControlWidget panel;
    for (int page : {3, 4, 5, 6, 7}) {
        SCOPED_TRACE(page);
        child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(page);
        // The MIT page restarts the working mode: the fault comes after it.
        ASSERT_EQ(control("fault 3 0x2310").rfind("OK", 0), 0u);
        ASSERT_TRUE(kdtest::waitUntil([&] { return (simValue(3, 0x6041, 0) & 0x4F) == 0x08; }, 3000));
        kdtest::DialogPilot pilot;
        pilot.answerMessage(QMessageBox::Yes);
        pilot.answerMessage(QMessageBox::Yes);
        const size_t mark = spy.mark();
        auto *send = child<QPushButton>(&panel, "btnSend");
        QTimer::singleShot(0, send, &QPushButton::click);
        ASSERT_TRUE(pilot.waitForSeen(2));
        EXPECT_EQ(pilot.seenTexts(), (QStringList{"使能失败", "执行失败!"}));
        EXPECT_EQ(send->text(), "开始");
        EXPECT_EQ(simValue(3, 0x6041, 0) & 0x4F, 0x08) << "still in fault";
        for (const BusFrame &f : spy.since(mark)) {
            EXPECT_FALSE(f.isNmt(0x81, 3)) << "a node reset";
            EXPECT_FALSE(f.isSdoRequest(3) && (f.at(0) & 0xE0) == 0x20) << "a write to the drive in fault";
        }
        // FaultReset takes a rising edge of bit 7.
        for (uint16_t cw : {0x00, 0x80})
            ASSERT_EQ(canopen_writeDirectory(0, 3, 0x6040, 0, canopen_UNSIGNED16, &cw, 1000), 0);
        ASSERT_TRUE(kdtest::waitUntil([&] { return (simValue(3, 0x6041, 0) & 0x4F) != 0x08; }, 3000));
    }
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(0);
}

TEST_F(Panel, ProfileVelocityAlternatesWithItsWaitingTime) {
    connectMaster();
    ControlWidget panel;
    QWidget *pv = pvPage(panel);
    fillReciprocatingPv(pv);
    auto *send = child<QPushButton>(&panel, "btnSend");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_FALSE(child<QPushButton>(&panel, "btnUpdate")->isEnabled());
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x60FF, 0) == -1000; }, 5000));
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x60FF, 0) == 1000; }, 5000));
    send->click();
    EXPECT_EQ(send->text(), "开始");
    EXPECT_EQ(cwHistory(3).last(), "0x7");
    child<QCheckBox>(pv, "cbxLoop")->setChecked(false);
    type(pv, "edtDelay", "5");
    CtlParams p;
    static_cast<ICtlWidget *>(pv)->getParams(p);
}

// A later leg the drive refuses ends the run: the drive leaves operation
// enabled (controlword 7) before the box, instead of running on at the last
// leg's velocity until the user presses "停止". The panel stays in Run.
TEST_F(Panel, AReciprocatingRunWhoseNextLegIsRefusedStopsTheDrive) {
    connectMaster();
    ControlWidget panel;
    QWidget *pv = pvPage(panel);
    KeptEdits kept(pv, {"edtTargetVel", "edtTargetVel2", "edtDelay"});
    fillReciprocatingPv(pv);
    auto *send = child<QPushButton>(&panel, "btnSend");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    ASSERT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) == 1000; }, 5000));
    kdtest::DialogPilot pilot;
    pilot.answerMessage(QMessageBox::Yes);
    ASSERT_EQ(control("sdo-abort 3 0x6083 0 0x06090030").rfind("OK", 0), 0u);
    ASSERT_TRUE(pilot.waitForSeen(1, 30000));
    EXPECT_EQ(pilot.seen().first().text, "使能失败!");
    EXPECT_EQ(cwHistory(3).last(), "0x7");
    EXPECT_EQ(simValue(3, 0x6041, 0) & 0x6F, 0x23) << "switched on, no longer operation enabled";
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) == 0; }, 5000))
        << "the motor comes to rest";
    EXPECT_EQ(send->text(), "停止");
    ASSERT_EQ(control("sdo-abort 3 0x6083 0 off").rfind("OK", 0), 0u);
    send->click();
    EXPECT_EQ(send->text(), "开始");
    child<QCheckBox>(pv, "cbxLoop")->setChecked(false);
}

// A node chosen (or a scan) during a motion leaves the panel in Run, and
// "停止" still stops the node that moves.
TEST_F(Panel, StopReachesTheMovingNodeAfterTheSelectionChanged) {
    ControlWidget panel;
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(1);
    QWidget *pv = child<QStackedWidget>(&panel, "stackedWidget")->widget(1);
    type(pv, "edtTargetVel", "2000");
    auto *send = child<QPushButton>(&panel, "btnSend");
    const struct {
        const char *how;
        std::function<void()> change;
    } cases[] = {
        {"no node chosen", [&] { motors()->setCurrentId(-1); }},
        // A scan picks the first node it finds, 3, while 7 moves.
        {"a scan",
         [&] {
             motors()->scan(0);
             ASSERT_TRUE(kdtest::waitUntil([&] { return motors()->currentId() == 3; }, 10000));
         }},
    };
    for (const auto &c : cases) {
        connectMaster(7);
        send->click();
        ASSERT_EQ(send->text(), "停止") << c.how;
        EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(7, 0x606C, 0) == 2000; }, 5000)) << c.how;
        c.change();
        EXPECT_EQ(send->text(), "停止") << c.how;
        send->click();
        EXPECT_EQ(send->text(), "开始") << c.how;
        EXPECT_EQ(cwHistory(7).last(), "0x7") << c.how;
        EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(7, 0x606C, 0) == 0; }, 5000)) << c.how;
        motors()->scanner()->wait();
        device()->close();
    }
}

TEST_F(Panel, CyclicPositionTrapezoidWithAndWithoutSync) {
    connectMaster();
    ControlWidget panel;
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(3);
    QWidget *csp = child<QStackedWidget>(&panel, "stackedWidget")->widget(3);
    type(csp, "edtItpv", "2");
    type(csp, "edtVel", "100000");
    type(csp, "edtAcc", "10000000");
    type(csp, "edtDec", "10000000");
    auto *send = child<QPushButton>(&panel, "btnSend");
    int target = 0;
    for (bool sync : {false, true}) {
        target += 3000;
        type(csp, "edtTargetPos", QString::number(target));
        child<QCheckBox>(csp, "cbxSync")->setChecked(sync);
        const size_t mark = spy.mark();
        send->click();
        ASSERT_EQ(send->text(), "停止") << sync;
        EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6064, 0) == target; }, 5000)) << sync;
        send->click();
        EXPECT_EQ(send->text(), "开始");
        EXPECT_EQ(cwHistory(3).last(), "0x7");
        int syncs = 0;
        for (const BusFrame &f : spy.since(mark))
            syncs += !f.fromDrive && f.id == 0x80 ? 1 : 0;
        EXPECT_EQ(syncs > 0, sync) << syncs << " SYNC frames";
    }
    child<QCheckBox>(csp, "cbxSync")->setChecked(false);
    CtlParams p;
    static_cast<ICtlWidget *>(csp)->getParams(p);
}

// Single point with Kp and Kd through the panel; then a sine whose protocol
// is switched while it runs: the sine is stopped first and the working mode
// restarts with the new wire variant.
TEST_F(Panel, MitSingleThenProtocolSwitchDuringASine) {
    connectMaster();
    ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    ControlWidget panel;
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(7);
    ASSERT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit);
    QWidget *mit = child<QStackedWidget>(&panel, "stackedWidget")->widget(7);
    type(mit, "edtTargetPos", "1");
    type(mit, "edtKp", "20");
    type(mit, "edtKd", "0.5");
    type(mit, "edtItpv", "2");
    auto *send = child<QPushButton>(&panel, "btnSend");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(simValue(3, 0x6064, 0) - 1000) <= 50; }, 5000))
        << simValue(3, 0x6064, 0);
    send->click();
    ASSERT_EQ(send->text(), "开始");

    child<QRadioButton>(mit, "rbtSin")->click();
    type(mit, "edtHz", "1");
    type(mit, "edtFz", "0.5");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    kdtest::waitUntil([] { return false; }, 200);
    auto *box = child<QCheckBox>(mit, "cbxMitExpand");
    box->setChecked(!box->isChecked());
    EXPECT_EQ(send->text(), "开始");
    EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit);
    EXPECT_EQ(modes()->mitProtocol()->code(), box->isChecked() ? 1 : 0);
    box->setChecked(false);
    child<QRadioButton>(mit, "rbtSinglePoint")->click();
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(0);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Master);
}

// Values at the drive's limits are no refusal: Kp 500, Kd 5 and a torque of
// -12 go out as the full and the empty field, and a sine whose peak stays
// just inside the limits runs around a centre far from 0.
TEST_F(Panel, MitValuesAtTheDrivesLimitsGoOutAsGiven) {
    connectMaster();
    ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    ControlWidget panel;
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(7);
    QWidget *mit = child<QStackedWidget>(&panel, "stackedWidget")->widget(7);
    const KeptEdits kept(mit, {"edtTargetPos", "edtKp", "edtKd", "edtTor", "edtFz"});
    type(mit, "edtTargetPos", "0.5");
    type(mit, "edtKp", "500");
    type(mit, "edtKd", "5");
    type(mit, "edtTor", "-12");
    auto *send = child<QPushButton>(&panel, "btnSend");
    size_t mark = spy.mark();
    send->click();
    ASSERT_EQ(send->text(), "停止");
    const auto command = [](const BusFrame &f) {
        return !f.fromDrive && f.id == 0x203 && f.data.size() == 8;
    };
    ASSERT_TRUE(spy.waitFor(mark, command));
    for (const BusFrame &f : spy.since(mark)) {
        if (!command(f))
            continue;
        EXPECT_EQ((f.at(3) & 0x0F) << 8 | f.at(4), 0xFFF) << "KP";
        EXPECT_EQ(f.at(5) << 4 | f.at(6) >> 4, 0xFFF) << "KD";
        EXPECT_EQ((f.at(6) & 0x0F) << 8 | f.at(7), 0) << "torque";
    }
    send->click();
    ASSERT_EQ(send->text(), "开始");

    type(mit, "edtKp", "0");
    type(mit, "edtKd", "0");
    type(mit, "edtTor", "0");
    ASSERT_EQ(control("place 3 10000").rfind("OK", 0), 0u);
    child<QRadioButton>(mit, "rbtSin")->click();
    type(mit, "edtFz", "2.4");
    mark = spy.mark();
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_TRUE(spy.waitFor(mark, command));
    send->click();
    ASSERT_EQ(send->text(), "开始");
    child<QRadioButton>(mit, "rbtSinglePoint")->click();
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(0);
}

// Only what the commands carry is checked against the drive's limits: the
// velocity fields (the plan's cruise velocity; every command carries 0) and
// the second leg's torque, Kp and Kd (the later legs send positions only)
// never reach the drive, so values beyond the limits there refuse nothing,
// and the commands carry the first leg's values throughout.
TEST_F(Panel, MitChecksOnlyTheValuesItSends) {
    connectMaster();
    ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    ControlWidget panel;
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(7);
    QWidget *mit = child<QStackedWidget>(&panel, "stackedWidget")->widget(7);
    auto *send = child<QPushButton>(&panel, "btnSend");
    auto *loop = child<QCheckBox>(mit, "cbxLoop");
    const KeptEdits kept(mit, {"edtTargetPos", "edtTargetPos2", "edtVel", "edtVel2", "edtKp", "edtKp2",
                               "edtKd2", "edtTor2", "edtDelay"});
    const auto command = [](const BusFrame &f) {
        return !f.fromDrive && f.id == 0x203 && f.data.size() == 8;
    };
    const struct {
        const char *strategy;
        bool loop;
    } runs[] = {{"rbtSinglePoint", false}, {"rbtSin", false}, {"rbtTrapezoid", true}};
    for (const auto &r : runs) {
        SCOPED_TRACE(r.strategy);
        child<QRadioButton>(mit, r.strategy)->click();
        loop->setChecked(r.loop);
        type(mit, "edtTargetPos", "0.5");
        type(mit, "edtTargetPos2", "-0.5");
        type(mit, "edtVel", "40");  // beyond ±30 rad/s
        type(mit, "edtVel2", "40");
        type(mit, "edtKp", "20");
        type(mit, "edtKp2", "600");   // beyond 0..500
        type(mit, "edtKd2", "6");     // beyond 0..5
        type(mit, "edtTor2", "-20");  // beyond ±12
        type(mit, "edtDelay", "1");
        kdtest::DialogPilot pilot;
        const size_t mark = spy.mark();
        send->click();
        ASSERT_EQ(send->text(), "停止") << pilot.seenTexts().join('|').toStdString();
        // Past the second leg's start (1 s wait and 0.1 s rest) when
        // reciprocating.
        const uint64_t until = mark + (r.loop ? 1800000u : 100000u);
        ASSERT_TRUE(spy.waitFor(
            mark, [&](const BusFrame &f) { return command(f) && f.us >= until; }, 15000));
        send->click();
        ASSERT_EQ(send->text(), "开始");
        EXPECT_TRUE(deliverPosted());
        EXPECT_TRUE(pilot.seen().isEmpty()) << pilot.seenTexts().join('|').toStdString();
        int commands = 0;
        for (const BusFrame &f : spy.since(mark)) {
            if (!command(f))
                continue;
            ++commands;
            EXPECT_EQ(f.at(2) << 4 | f.at(3) >> 4, 0x7FF) << "velocity 0";
            // Kp 20 of 0..500 on 12 bits, the first leg's in every command.
            EXPECT_EQ((f.at(3) & 0x0F) << 8 | f.at(4), int(20.0f * 4095 / 500)) << "KP";
        }
        EXPECT_GT(commands, 0);
    }
    loop->setChecked(false);
    child<QRadioButton>(mit, "rbtSinglePoint")->click();
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(0);
}

// A Mit start that fails (the drive's MIT limits unusable) is shown, both on
// entering the MIT page and from the protocol box; the page stays shown.
TEST_F(Panel, AFailedMitStartIsShown) {
    connectMaster();
    const long long pMax = simValue(3, 0x2161, 0);
    ASSERT_EQ(control("set 3 0x2161 0 -12500").rfind("OK", 0), 0u);  // PMax = PMin
    ControlWidget panel;
    auto *mode = child<QComboBox>(&panel, "cbxMode");
    auto *stack = child<QStackedWidget>(&panel, "stackedWidget");
    auto *box = child<QCheckBox>(stack->widget(7), "cbxMitExpand");
    box->setChecked(false);
    kdtest::DialogPilot pilot;
    for (int i = 0; i < 2; ++i)
        pilot.answerMessage(QMessageBox::Yes);
    QTimer::singleShot(0, mode, [mode] { mode->setCurrentIndex(7); });
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(stack->currentIndex(), 7);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit);
    // The second variant reads no limits when it starts; back to the first
    // fails again.
    box->setChecked(true);
    EXPECT_EQ(pilot.seen().size(), 1);
    QTimer::singleShot(0, box, [box] { box->setChecked(false); });
    ASSERT_TRUE(pilot.waitForSeen(2));
    for (const auto &seen : pilot.seen()) {
        EXPECT_EQ(seen.title, "提示");
        EXPECT_EQ(seen.text, "切换模式失败!");
    }
    ASSERT_EQ(control("set 3 0x2161 0 " + std::to_string(pMax)).rfind("OK", 0), 0u);
    mode->setCurrentIndex(0);
    EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Master);
    EXPECT_EQ(pilot.seen().size(), 2);
}

// A CSP sine runs until Stop; after Stop no set-point follows (the plan
// thread was joined) and the drive got controlword 7.
TEST_F(Panel, CyclicSineRunsUntilStop) {
    connectMaster();
    ControlWidget panel;
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(3);
    QWidget *csp = child<QStackedWidget>(&panel, "stackedWidget")->widget(3);
    child<QRadioButton>(csp, "rbtSin")->click();
    type(csp, "edtItpv", "2");
    type(csp, "edtHz", "1");
    type(csp, "edtFz", "500");
    auto *send = child<QPushButton>(&panel, "btnSend");
    size_t mark = spy.mark();
    send->click();
    ASSERT_EQ(send->text(), "停止");
    auto setPoints = [&](size_t since) {
        int n = 0;
        for (const BusFrame &f : spy.since(since))
            n += !f.fromDrive && !f.extended && f.id == 0x203 ? 1 : 0;
        return n;
    };
    // Still running well past the first set-points.
    ASSERT_TRUE(kdtest::waitUntil([&] { return setPoints(mark) >= 50; }, 5000));
    EXPECT_EQ(send->text(), "停止");
    send->click();
    EXPECT_EQ(send->text(), "开始");
    // Stop ended the plan's thread: nothing it sent can come after the mark.
    EXPECT_FALSE(app()->motorControl()->currentPlan()->isRunning());
    mark = spy.mark();
    EXPECT_EQ(setPoints(mark), 0);
    EXPECT_EQ(cwHistory(3).last(), "0x7");
    child<QRadioButton>(csp, "rbtTrapezoid")->click();
}

// The profile torque page and the cyclic velocity, torque and force pages
// drive the node to what was typed, and Stop sends controlword 7.
TEST_F(Panel, DrivePagesReachTheirTargets) {
    connectMaster();
    ControlWidget panel;
    auto *send = child<QPushButton>(&panel, "btnSend");
    const struct {
        int page;
        std::vector<std::pair<const char *, const char *>> edits;
        int object;      // the simulator's value that settles...
        long long want;  // ...here
        int operateMode;
    } cases[] = {
        {2, {{"edtTargetTor", "200"}, {"edtSlope", "50"}}, 0x6071, 200, 4},
        {4,
         {{"edtTargetVel", "-1000"}, {"edtAcc", "1000000"}, {"edtDec", "1000000"}, {"edtItpv", "2"}},
         0x606C,
         -1000,
         9},
        {5, {{"edtTargetTor", "200"}, {"edtSlope", "400"}, {"edtItpv", "10"}}, 0x6071, 200, 10},
        {6, {{"edtTargetTor", "200"}, {"edtSlope", "400"}, {"edtItpv", "10"}}, 0x6071, 200, 13},
    };
    for (const auto &c : cases) {
        child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(c.page);
        QWidget *page = child<QStackedWidget>(&panel, "stackedWidget")->widget(c.page);
        for (const auto &e : c.edits)
            type(page, e.first, QString::fromLatin1(e.second));
        const size_t mark = spy.mark();
        send->click();
        ASSERT_EQ(send->text(), "停止") << c.page;
        EXPECT_EQ(simValue(3, 0x6060, 0), c.operateMode) << c.page;
        EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, c.object, 0) == c.want; }, 5000))
            << c.page << ": " << simValue(3, c.object, 0);
        if (c.page == 2) {
            EXPECT_EQ(simValue(3, 0x6087, 0), 50);
            // The actual torque follows the target up.
            EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6077, 0) > 100; }, 5000));
        }
        if (c.page == 6) {
            // The force mode clears the target torque before it enables.
            bool cleared = false;
            for (const BusFrame &f : spy.since(mark))
                cleared = cleared || (f.isSdoWrite(3, 0x6071, 0) && f.sdoValue() == 0);
            EXPECT_TRUE(cleared);
        }
        send->click();
        EXPECT_EQ(send->text(), "开始") << c.page;
        EXPECT_EQ(cwHistory(3).last(), "0x7") << c.page;
    }
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) == 0; }, 5000));
}

// The MIT page in both wire variants. The CANopen variant maps the drive's
// answer onto its first transmit PDO; the second variant (the page's
// "扩展协议" box, stored) sends commands on extended identifiers, each
// answered once. Every command carries the typed gains; the local MIT
// objects hold the command and the decoded answer; leaving the page maps
// the Master set again.
TEST_F(Panel, MitPageInBothWireVariants) {
    connectMaster();
    ControlWidget panel;
    auto *mode = child<QComboBox>(&panel, "cbxMode");
    auto *send = child<QPushButton>(&panel, "btnSend");
    QWidget *mit = child<QStackedWidget>(&panel, "stackedWidget")->widget(7);
    auto *box = child<QCheckBox>(mit, "cbxMitExpand");
    box->setChecked(false);
    auto mappingOf = [&](size_t since) {
        std::vector<uint32_t> map;
        for (const BusFrame &f : spy.since(since))
            if (f.isSdoRequest(3) && (f.at(0) & 0xE0) == 0x20 && f.sdoIndex() == 0x1A00 && f.sdoSub() >= 1)
                map.push_back(f.sdoValue());
        return map;
    };
    // A field of `full` steps between the limits, as the drive reads it.
    auto field = [](float x, float lo, float hi, float full) { return int((x - lo) * full / (hi - lo)); };
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
        size_t mark = spy.mark();
        mode->setCurrentIndex(7);
        ASSERT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit);
        if (variant == 0) {
            EXPECT_EQ(mappingOf(mark), (std::vector<uint32_t>{0x21520020, 0x21530020}));
        } else {
            box->setChecked(true);
            EXPECT_EQ(config()->value("Mit/Protocol").toInt(), 1);
            ASSERT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Mit);
        }
        ASSERT_EQ(modes()->mitProtocol()->code(), variant);

        type(mit, "edtTargetPos", "1");
        type(mit, "edtVel", "0");
        type(mit, "edtTor", "0");
        type(mit, "edtKp", "20");
        type(mit, "edtKd", "0.5");
        type(mit, "edtItpv", "2");
        mark = spy.mark();
        send->click();
        ASSERT_EQ(send->text(), "停止");
        EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(simValue(3, 0x6064, 0) - 1000) <= 50; }, 5000))
            << simValue(3, 0x6064, 0);
        if (variant == 0) {  // the drive reports its position every sampling period
            EXPECT_TRUE(kdtest::waitUntil([&] { return std::abs(localReal(0x5008) - 1.0f) < 0.05f; }, 3000))
                << localReal(0x5008) << " from " << answersOn(0x183, mark);
        }
        EXPECT_EQ(localReal(0x500B), 1.0f);
        send->click();
        ASSERT_EQ(send->text(), "开始");

        const MitLimits l = modes()->mitProtocol()->limits();
        ASSERT_TRUE(l.isValid());
        const int full = variant == 0 ? 4095 : 65535;
        int commands = 0, answers = 0, lastPosition = -1, lastAnswer = -1;
        for (const BusFrame &f : spy.since(mark)) {
            if (f.data.size() != 8)
                continue;
            if (variant == 1 && f.fromDrive && f.extended && f.id == 0x0301) {
                ++answers;
                lastAnswer = f.at(0) << 8 | f.at(1);
            }
            const bool command =
                !f.fromDrive && (variant == 0 ? !f.extended && f.id == 0x203
                                              : f.extended && (f.id & 0xFF) == 3 && f.id >> 24 == 1);
            if (!command)
                continue;
            ++commands;
            lastPosition = f.at(0) << 8 | f.at(1);
            const int kp = variant == 0 ? (f.at(3) & 0x0F) << 8 | f.at(4) : f.at(4) << 8 | f.at(5);
            const int kd = variant == 0 ? f.at(5) << 4 | f.at(6) >> 4 : f.at(6) << 8 | f.at(7);
            EXPECT_NEAR(kp, field(20, l.kpMin, l.kpMax, full), 1);
            EXPECT_NEAR(kd, field(0.5f, l.kdMin, l.kdMax, full), 1);
        }
        ASSERT_GT(commands, 0);
        EXPECT_NEAR(lastPosition, field(1, l.pMin, l.pMax, 65535), 1) << "the last command holds the target";
        if (variant == 1) {
            EXPECT_EQ(answers, commands) << "one answer per command";
            EXPECT_NEAR(localReal(0x5008), lastAnswer * (l.pMax - l.pMin) / 65535 + l.pMin, 1e-3);
            box->setChecked(false);
            EXPECT_EQ(modes()->mitProtocol()->code(), 0);
        }

        mark = spy.mark();
        mode->setCurrentIndex(0);
        EXPECT_EQ(modes()->currentWorkingMode()->mode(), IWorkingMode::Master);
        EXPECT_EQ(mappingOf(mark), (std::vector<uint32_t>{0x60640020, 0x606C0020}));
    }
}

// The node falls silent while a reciprocating run waits for its target: the
// panel reports it, stays in Run, and Stop still ends the run.
TEST_F(Panel, NodeLostDuringAReciprocatingRun) {
    connectMaster();
    ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    ControlWidget panel;
    QWidget *pp = child<QStackedWidget>(&panel, "stackedWidget")->widget(0);
    child<QCheckBox>(pp, "cbxLoop")->setChecked(true);
    type(pp, "edtTargetPos", "1000000");
    type(pp, "edtTargetPos2", "0");
    for (const char *e : {"edtVel", "edtVel2"})
        type(pp, e, "1000");
    for (const char *e : {"edtAcc", "edtDec", "edtAcc2", "edtDec2"})
        type(pp, e, "100000");
    auto *send = child<QPushButton>(&panel, "btnSend");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    ASSERT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6064, 0) > 50; }, 5000));
    kdtest::DialogPilot pilot;
    pilot.answerMessage(QMessageBox::Yes);
    ASSERT_EQ(control("silent 3 on").rfind("OK", 0), 0u);
    // Three reads of the position run into their time-outs first.
    ASSERT_TRUE(pilot.waitForSeen(1, 30000));
    EXPECT_EQ(pilot.seen().first().title, "提示");
    EXPECT_EQ(pilot.seen().first().text, "获取位置失败!");
    EXPECT_EQ(send->text(), "停止");
    EXPECT_FALSE(child<QComboBox>(&panel, "cbxMode")->isEnabled());
    send->click();
    EXPECT_EQ(send->text(), "开始");
    EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
    EXPECT_TRUE(child<QComboBox>(&panel, "cbxMode")->isEnabled());
    ASSERT_EQ(control("silent 3 off").rfind("OK", 0), 0u);
    child<QCheckBox>(pp, "cbxLoop")->setChecked(false);
    CtlParams p;
    static_cast<ICtlWidget *>(pp)->getParams(p);
}

// Listen after a Master connection in the same run: the tool maps nothing on
// the drive, yet the statusword view follows the drive's own PDOs.
TEST_F(Panel, ListenShowsTheStatuswordFromThePresetDrivesPdos) {
    connectMaster();
    device()->close();
    ASSERT_EQ(control("preset 3 master 10").rfind("OK", 0), 0u);
    modes()->setWorkingMode(IWorkingMode::Listen);
    const size_t mark = spy.mark();
    connectTo(3);
    ASSERT_TRUE(modes()->startWorkingMode());
    device()->setState(IDeviceState::Connected);
    const size_t viewing = spy.mark();
    ControlWordWidget view;
    auto shownMatchesDrive = [&] {
        return statusText(view) == QStringLiteral("0x%1").arg(simValue(3, 0x6041, 0), 0, 16);
    };
    EXPECT_TRUE(kdtest::waitUntil(shownMatchesDrive, 3000)) << statusText(view).toStdString();
    for (const char *button : {"btnShutDown", "btnSwitchOn"}) {
        child<QPushButton>(&view, button)->click();
        const long long before = simValue(3, 0x6041, 0);
        EXPECT_TRUE(kdtest::waitUntil(shownMatchesDrive, 3000))
            << button << ": " << statusText(view).toStdString() << " against 0x" << std::hex << before;
    }
    EXPECT_EQ(simValue(3, 0x6041, 0) & 0x6F, 0x23) << "switched on";
    for (const BusFrame &f : spy.since(mark))
        EXPECT_FALSE(f.isSdoWrite(3, 0x1800, 1) || f.isSdoWrite(3, 0x1A00, 1))
            << "the drive's PDOs were set up";
    for (const BusFrame &f : spy.since(viewing))
        EXPECT_FALSE(f.isSdoRead(3, 0x6041, 0)) << "the view asked the drive instead of listening";
}

// A node that falls silent after a motion: within a few refreshes every live
// display of the window (the controlword view, the status bar's values, the
// plot page's list, the error code) shows "--" in place of the last values,
// and the connection label says the node is lost; once the node speaks
// again they follow it. A value the drive sent long ago is not its value now.
TEST_F(Panel, ASilentNodeShowsDashesAndIsLost) {
    connectMaster();
    CallbacksBack callbacksBack;
    auto window = std::make_unique<MainWindow>(nullptr);
    window->show();
    auto *panel = window->findChild<ControlWidget *>();
    auto *view = window->findChild<ControlWordWidget *>();
    auto *plot = window->findChild<PlotWidget *>();
    ASSERT_TRUE(panel && view && plot);
    StatusBar *bar = window->statusBar();
    // The window was built after the mapping: its displays rebuild on the news.
    emit modes()->pdoConfigUpdated();
    auto *send = child<QPushButton>(panel, "btnSend");
    child<QComboBox>(panel, "cbxMode")->setCurrentIndex(3);
    QWidget *csp = child<QStackedWidget>(panel, "stackedWidget")->widget(3);
    type(csp, "edtTargetPos", "5000");
    type(csp, "edtItpv", "2");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    ASSERT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x6064, 0) == 5000; }, 8000));
    send->click();
    ASSERT_EQ(send->text(), "开始");
    const auto barText = [&](const QString &title) {
        for (IShowItemInterface *item : bar->showItems()) {
            const QString t = static_cast<QLabel *>(item->widget())->text();
            if (t.startsWith(title))
                return t.section('\n', -1);
        }
        return QStringLiteral("(none)");
    };
    const auto listText = [&](uint32_t index) {
        for (IPlotItem *item : plot->items())
            if (item->index == index)
                return item->valueLabel()->text();
        return QStringLiteral("(none)");
    };
    // Values while the node speaks (waited for: a loaded machine may hold
    // a refresh back). The drive's own position: a stop that comes late on a
    // loaded machine may leave it a count past the target.
    const auto at = [&] { return QString::number(simValue(3, 0x6064, 0)); };
    ASSERT_TRUE(kdtest::waitUntil(
        [&] {
            return barText("[实际位置]") == at() && listText(0x6064) == at() &&
                   statusText(*view).startsWith("0x") && bar->connectStateLabel()->text() == "联机状态";
        },
        10000))
        << barText("[实际位置]").toStdString() << " / " << listText(0x6064).toStdString() << " / "
        << statusText(*view).toStdString() << " / " << bar->connectStateLabel()->text().toStdString();

    ASSERT_EQ(control("silent 3 on").rfind("OK", 0), 0u);
    ASSERT_EQ(control("set 3 0x6040 0 6").rfind("OK", 0), 0u);
    EXPECT_TRUE(kdtest::waitUntil([&] { return statusText(*view) == "--"; }, 5000))
        << statusText(*view).toStdString();
    for (int n = 0; n < 16; ++n)
        EXPECT_FALSE(view->findChild<QCheckBox *>(QStringLiteral("cbx%1").arg(n))->isChecked())
            << "bit " << n;
    EXPECT_TRUE(kdtest::waitUntil(
        [&] { return barText("[实际位置]") == "--" && barText("[状态字]") == "--"; }, 10000))
        << barText("[实际位置]").toStdString() << " / " << barText("[状态字]").toStdString();
    EXPECT_EQ(listText(0x6064), "--");
    EXPECT_EQ(listText(0x6041), "--");
    EXPECT_EQ(window->menuBar()->errorItem()->text(), "[错误码]:--");
    EXPECT_TRUE(kdtest::waitUntil([&] { return bar->connectStateLabel()->text() == "节点丢失"; }, 10000));
    EXPECT_FALSE(bar->connectStateLabel()->property("isConnected").toBool());
    // The tool's own target is no value of the drive's: it stays shown.
    EXPECT_EQ(barText("[目标位置]"), "5000");

    ASSERT_EQ(control("silent 3 off").rfind("OK", 0), 0u);
    EXPECT_TRUE(kdtest::waitUntil([&] { return statusText(*view) == "0x231"; }, 5000))
        << statusText(*view).toStdString();
    EXPECT_TRUE(kdtest::waitUntil([&] { return barText("[实际位置]") == at(); }, 10000));
    EXPECT_TRUE(kdtest::waitUntil([&] { return bar->connectStateLabel()->text() == "联机状态"; }, 10000));
    EXPECT_TRUE(bar->connectStateLabel()->property("isConnected").toBool());
}

// In the Custom mode no PDO carries the statusword and nobody read it: the
// view shows "--", no bit, until a PDO brings it.
TEST_F(Panel, AStatuswordTheDriveNeverSentShowsDashes) {
    connectTo(3);
    modes()->setWorkingMode(IWorkingMode::Custom);
    ASSERT_TRUE(modes()->startWorkingMode());
    device()->setState(IDeviceState::Connected);
    ControlWordWidget view;
    app()->showItemManager()->refresh();
    EXPECT_EQ(statusText(view), "--");
    for (int n = 0; n < 16; ++n)
        EXPECT_FALSE(view.findChild<QCheckBox *>(QStringLiteral("cbx%1").arg(n))->isChecked()) << "bit " << n;
    ASSERT_TRUE(modes()->configPDO(PDOContent(0, {{0x6041, 0, canopen_UNSIGNED16}})));
    EXPECT_TRUE(kdtest::waitUntil(
        [&] { return statusText(view) == QStringLiteral("0x%1").arg(simValue(3, 0x6041, 0), 0, 16); }, 10000))
        << statusText(view).toStdString();
}

// A stop the drive does not answer: the motion's threads stop and the panel
// leaves Run so the user can act, but the status bar says in red that the
// stop was not confirmed, a box says so at once, the log has it, and
// controlword 7 went out twice. The drive, deaf meanwhile, runs on.
TEST_F(Panel, AStopTheDriveDoesNotConfirmIsShownAndTriedTwice) {
    connectMaster();
    ControlWidget panel;
    StatusBar bar(nullptr);
    QLabel *state = bar.ctlStateLabel();
    const QColor red(255, 0, 0);
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(1);
    QWidget *pv = child<QStackedWidget>(&panel, "stackedWidget")->widget(1);
    type(pv, "edtTargetVel", "2000");
    auto *send = child<QPushButton>(&panel, "btnSend");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    ASSERT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) == 2000; }, 5000));

    ASSERT_EQ(control("silent 3 on").rfind("OK", 0), 0u);
    kdtest::DialogPilot pilot;
    const size_t mark = spy.mark();
    StdoutCapture log;
    send->click();
    const std::string printed = log.stop();
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen()[0].title, "提示");
    EXPECT_EQ(pilot.seen()[0].text, "驱动器未确认停止命令，电机可能仍在运行!");
    EXPECT_EQ(send->text(), "开始") << "the panel must let the user act";
    EXPECT_EQ(state->text(), "[电机状态]\n停止未确认");
    EXPECT_EQ(state->palette().color(QPalette::WindowText), red);
    EXPECT_NE(printed.find("the drive did not confirm the stop"), std::string::npos) << printed;
    int stops = 0;
    for (const BusFrame &f : spy.since(mark))
        stops += f.isSdoWrite(3, 0x6040, 0) && f.sdoValue() == 7;
    EXPECT_EQ(stops, 2) << "controlword 7 once more after the first went unanswered";
    ASSERT_EQ(control("silent 3 off").rfind("OK", 0), 0u);
    EXPECT_EQ(simValue(3, 0x606C, 0), 2000) << "the drive heard no stop";

    // The next motion and a stop the drive takes clear the warning.
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_EQ(state->text(), "[电机状态]\n运行状态");
    send->click();
    EXPECT_EQ(state->text(), "[电机状态]\n停止状态");
    EXPECT_NE(state->palette().color(QPalette::WindowText), red);
    EXPECT_EQ(pilot.seen().size(), 1);
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) == 0; }, 5000));
}

// The profile modes write their velocity, acceleration and deceleration to
// the drive itself, where no plan checks them: a value not above 0 is
// refused before anything is sent, on both legs of a reciprocating motion.
TEST_F(Panel, ProfileValuesNotAboveZeroAreRefused) {
    connectMaster();
    ControlWidget panel;
    auto *send = child<QPushButton>(&panel, "btnSend");
    const struct {
        int page;
        const char *edit;
        const char *value;
        bool loop;
        QStringList boxes;
    } cases[] = {
        {1, "edtAcc", "0", false, {"执行失败!"}},
        {1, "edtDec", "-100", false, {"执行失败!"}},
        {0, "edtAcc", "0", false, {"执行失败!"}},
        {0, "edtVel", "0", false, {"执行失败!"}},
        {0, "edtDec", "0", false, {"执行失败!"}},
        {1, "edtAcc2", "0", true, {"规划执行失败!", "执行失败!"}},
        {0, "edtVel2", "0", true, {"规划执行失败!", "执行失败!"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " on page " + std::to_string(c.page));
        child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(c.page);
        QWidget *page = child<QStackedWidget>(&panel, "stackedWidget")->widget(c.page);
        child<QCheckBox>(page, "cbxLoop")->setChecked(c.loop);
        const QString before = text(page, c.edit);
        type(page, c.edit, QString::fromLatin1(c.value));
        kdtest::DialogPilot pilot;
        const size_t mark = spy.mark();
        send->click();
        ASSERT_TRUE(pilot.waitForSeen(c.boxes.size()));
        EXPECT_EQ(pilot.seenTexts(), c.boxes);
        EXPECT_EQ(send->text(), "开始");
        EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
        // Refused before a request: whatever was sent is on the bus by now.
        for (const BusFrame &f : spy.since(mark))
            EXPECT_FALSE(f.isSdoRequest(3)) << "0x" << std::hex << f.sdoIndex();
        // The page keeps what the user typed; later tests get the old value.
        type(page, c.edit, before);
        child<QCheckBox>(page, "cbxLoop")->setChecked(false);
        CtlParams p;
        static_cast<ICtlWidget *>(page)->getParams(p);
    }
}

// The drive gets each value as an integer of its object: a value that would
// truncate to 0 where 0 is refused, or that lies outside the object's type
// and would be sent as the nearest end of the range (or wrap), is refused
// before anything is written, on every page. The MIT page reads the drive's
// limits (and, for a sine, the actual position it swings around) to check
// every value its commands carry; it writes nothing either.
TEST_F(Panel, ValuesThatDoNotReachTheirObjectAsGivenAreRefused) {
    connectMaster();
    ASSERT_EQ(control("place 3 0").rfind("OK", 0), 0u);
    ControlWidget panel;
    auto *send = child<QPushButton>(&panel, "btnSend");
    const QStringList once = {"执行失败!"};
    const QStringList loop = {"规划执行失败!", "执行失败!"};
    const struct {
        int page;
        const char *edit;
        const char *value;
        bool loop;
        const char *strategy;  // radio button to click, or null
        int at = 0;            // where the motor rests, in counts
    } cases[] = {
        // PP: profile velocity, acceleration, deceleration (UNSIGNED32, not
        // 0) and the target position (INTEGER32).
        {0, "edtAcc", "0.4", false, nullptr},
        {0, "edtVel", "0.4", false, nullptr},
        {0, "edtDec", "0.9", false, nullptr},
        {0, "edtVel", "5e9", false, nullptr},
        {0, "edtTargetPos", "1e10", false, nullptr},
        {0, "edtTargetPos", "-3e9", false, nullptr},
        {0, "edtAcc2", "0.4", true, nullptr},
        {0, "edtTargetPos2", "1e10", true, nullptr},
        // A fraction would reach an integer object cut to its whole part.
        {0, "edtVel", "1.5", false, nullptr},
        {0, "edtTargetPos", "1000.5", false, nullptr},
        // PV: acceleration, deceleration and the target velocity (INTEGER32).
        {1, "edtAcc", "0.4", false, nullptr},
        {1, "edtDec", "0.4", false, nullptr},
        {1, "edtTargetVel", "1e10", false, nullptr},
        {1, "edtTargetVel2", "-1e10", true, nullptr},
        {1, "edtTargetVel", "10.5", false, nullptr},
        // PT: target torque (INTEGER16), torque slope (UNSIGNED32, not 0:
        // the drive takes 0 as a jump to the target).
        {2, "edtTargetTor", "40000", false, nullptr},
        {2, "edtSlope", "-5", false, nullptr},
        {2, "edtSlope", "5e9", false, nullptr},
        {2, "edtSlope", "0.5", false, nullptr},
        {2, "edtSlope", "2.5", false, nullptr},
        {2, "edtTargetTor", "10.5", false, nullptr},
        // The cyclic pages: set-points of their objects, and the
        // interpolation period (UNSIGNED8).
        {3, "edtTargetPos", "1e10", false, nullptr},
        {3, "edtItpv", "256", false, nullptr},
        {3, "edtFz", "3e9", false, "rbtSin"},
        // A sine's peaks around where the drive is: 2147000000 + 1000000 is
        // beyond INTEGER32 (it would go out flattened at the limit).
        {3, "edtFz", "1000000", false, "rbtSin", 2147000000},
        {3, "edtFz", "1000000", false, "rbtSin", -2147000000},
        {4, "edtTargetVel", "1e10", false, nullptr},
        {4, "edtTargetVel", "100.5", false, nullptr},
        {3, "edtTargetPos", "1000.5", false, nullptr},
        {6, "edtTargetTor", "10.5", false, nullptr},
        {4, "edtItpv", "256", false, nullptr},
        {5, "edtTargetTor", "-40000", false, nullptr},
        // CST's and CSF's slope is the rate of the tool's own ramp (0.5
        // works); 0 would never end it.
        {5, "edtSlope", "0", false, nullptr},
        {6, "edtTargetTor", "32768", false, nullptr},
        {6, "edtItpv", "300", false, nullptr},
        // MIT: values beyond the drive's limits, which the commands could
        // only carry as the nearest limit: position ±12.5 rad, velocity
        // ±30 rad/s, torque ±12 Nm, Kp 0 to 500, Kd 0 to 5.
        {7, "edtTargetPos", "20", false, nullptr},
        {7, "edtTargetPos", "13", false, "rbtTrapezoid"},
        {7, "edtTargetPos2", "-20", true, nullptr},
        {7, "edtItpv", "256", false, nullptr},
        {7, "edtKp", "600", false, nullptr},
        {7, "edtKp", "-1", false, "rbtTrapezoid"},
        {7, "edtKd", "6", false, nullptr},
        {7, "edtTor", "20", false, nullptr},
        {7, "edtTor", "-12.5", false, "rbtTrapezoid"},
        {7, "edtKp", "600", false, "rbtSin"},
        // The second leg of a reciprocating motion sends its positions only.
        {7, "edtTargetPos2", "13", true, "rbtTrapezoid"},
        // A sine's peaks: 13 rad around 0, and 3 rad around 10 rad.
        {7, "edtFz", "13", false, "rbtSin"},
        {7, "edtFz", "3", false, "rbtSin", 10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " = " + c.value + " on page " + std::to_string(c.page));
        child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(c.page);
        QWidget *page = child<QStackedWidget>(&panel, "stackedWidget")->widget(c.page);
        auto *loopBox = page->findChild<QCheckBox *>("cbxLoop");
        if (loopBox)
            loopBox->setChecked(c.loop);
        if (c.strategy)
            child<QRadioButton>(page, c.strategy)->click();
        ASSERT_EQ(control("place 3 " + std::to_string(c.at)).rfind("OK", 0), 0u);
        const QString before = text(page, c.edit);
        type(page, c.edit, QString::fromLatin1(c.value));
        kdtest::DialogPilot pilot;
        const size_t mark = spy.mark();
        send->click();
        const QStringList &boxes = c.loop ? loop : once;
        if (!pilot.waitForSeen(boxes.size())) {
            ADD_FAILURE() << "not refused: " << pilot.seenTexts().join('|').toStdString();
            if (send->text() == "停止")  // the next cases start from rest
                send->click();
        }
        EXPECT_EQ(pilot.seenTexts(), boxes);
        EXPECT_EQ(send->text(), "开始");
        EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
        // Refused before a write: whatever was sent is on the bus by now.
        // Only the MIT page (its limits) and a sine (the position it swings
        // around) read; no page sends a set-point.
        const bool reads = c.page == 7 || (c.strategy && QByteArray(c.strategy) == "rbtSin");
        for (const BusFrame &f : spy.since(mark)) {
            if (f.isSdoRequest(3))
                EXPECT_TRUE(reads && f.at(0) == 0x40)
                    << "request 0x" << std::hex << int(f.at(0)) << " to 0x" << f.sdoIndex();
            // No set-point, no MIT command of either variant, no reset.
            EXPECT_FALSE(!f.fromDrive && (f.id == 0x203 || f.extended || f.isNmt(0x81, 3)))
                << "frame on 0x" << std::hex << f.id;
        }
        type(page, c.edit, before);
        if (loopBox)
            loopBox->setChecked(false);
        if (c.strategy)
            child<QRadioButton>(page, c.page == 3 ? "rbtTrapezoid" : "rbtSinglePoint")->click();
        CtlParams p;
        static_cast<ICtlWidget *>(page)->getParams(p);
    }
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(0);
}

// Integers beyond 2^24 (where a float has no odd numbers left) reach their
// objects exactly as typed; the page still stores its settings as before.
TEST_F(Panel, ProfileValuesBeyondTwoToTheTwentyFourGoOutAsTyped) {
    connectMaster();
    ControlWidget panel;
    auto *send = child<QPushButton>(&panel, "btnSend");
    const uint32_t typed = 100000001;
    const struct {
        int page;
        std::vector<const char *> edits;
        std::vector<uint16_t> objects;
    } cases[] = {
        {0, {"edtVel", "edtAcc", "edtDec", "edtTargetPos"}, {0x6081, 0x6083, 0x6084, 0x607A}},
        {1, {"edtAcc", "edtDec", "edtTargetVel"}, {0x6083, 0x6084, 0x60FF}},
        {2, {"edtSlope"}, {0x6087}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(c.page);
        QWidget *page = child<QStackedWidget>(&panel, "stackedWidget")->widget(c.page);
        QStringList before;
        for (const char *e : c.edits) {
            before << text(page, e);
            type(page, e, QString::number(typed));
        }
        const size_t mark = spy.mark();
        send->click();
        ASSERT_EQ(send->text(), "停止");
        send->click();
        ASSERT_EQ(send->text(), "开始");
        for (uint16_t object : c.objects) {
            int writes = 0;
            for (const BusFrame &f : spy.since(mark))
                if (f.isSdoWrite(3, object, 0)) {
                    ++writes;
                    EXPECT_EQ(f.sdoValue(), typed) << "0x" << std::hex << object;
                }
            EXPECT_GE(writes, 1) << "0x" << std::hex << object;
        }
        const QString key = QStringLiteral("%1/%2").arg(c.page == 0   ? "PP"
                                                        : c.page == 1 ? "PV"
                                                                      : "PT",
                                                        c.page == 2 ? "Slope" : "Acc");
        EXPECT_EQ(config()->value(key).toFloat(), float(typed)) << "stored as before, a float";
        for (size_t i = 0; i < c.edits.size(); ++i)
            type(page, c.edits[i], before[int(i)]);
        CtlParams p;
        static_cast<ICtlWidget *>(page)->getParams(p);
    }
    child<QComboBox>(&panel, "cbxMode")->setCurrentIndex(0);
}

// The panels inside the real window: "关闭设备" with PV running stops the
// motion before the channel closes; closing the window with CSP running
// stops it too, without a crash.
TEST_F(Panel, CloseTheDeviceAndTheWindowWithAMotionRunning) {
    connectMaster();
    CallbacksBack callbacksBack;
    auto window = std::make_unique<MainWindow>(nullptr);
    window->show();
    auto *panel = window->findChild<ControlWidget *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(window->findChild<ControlWordWidget *>(), nullptr);
    auto *send = child<QPushButton>(panel, "btnSend");
    child<QComboBox>(panel, "cbxMode")->setCurrentIndex(1);
    QWidget *pv = child<QStackedWidget>(panel, "stackedWidget")->widget(1);
    type(pv, "edtTargetVel", "2000");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) == 2000; }, 5000));
    const size_t mark = spy.mark();
    child<QAbstractButton>(window.get(), "btnClose")->click();
    EXPECT_EQ(send->text(), "开始");
    EXPECT_EQ(device()->currentState()->state(), IDeviceState::Close);
    bool stopped = false;
    for (const BusFrame &f : spy.since(mark))
        stopped = stopped || (f.isSdoWrite(3, 0x6040, 0) && f.at(4) == 7);
    EXPECT_TRUE(stopped) << "controlword 7 before the channel closed";
    EXPECT_TRUE(kdtest::waitUntil([&] { return simValue(3, 0x606C, 0) == 0; }, 5000));

    connectMaster();
    child<QComboBox>(panel, "cbxMode")->setCurrentIndex(3);
    QWidget *csp = child<QStackedWidget>(panel, "stackedWidget")->widget(3);
    child<QRadioButton>(csp, "rbtSin")->click();
    type(csp, "edtItpv", "2");
    type(csp, "edtFz", "500");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    const size_t quit = spy.mark();
    window->close();
    window.reset();
    // The window's end released the tool and detached the library's
    // callbacks, as at exit; later tests of this process need them.
    IDevice::attachCallbacks();
    EXPECT_EQ(app()->motorControl()->currentState()->state(), ICtlState::Stop);
    EXPECT_TRUE(kdtest::waitUntil([&] { return cwHistory(3).last() == "0x7"; }, 3000));
    (void)quit;
}

// KD_COTOOL_PANEL_SCREENSHOT=<file.png>: the maximised window, styled as the
// program styles it, connected to node 3 through the connection handler, a
// CSP sine running.
TEST_F(Panel, PictureOfTheWindowWithACyclicRun) {
    const QString shot = qEnvironmentVariable("KD_COTOOL_PANEL_SCREENSHOT");
    if (shot.isEmpty())
        GTEST_SKIP() << "KD_COTOOL_PANEL_SCREENSHOT is not set";
    initCanopenResources();
    QFile sheet(QStringLiteral(":/style.qss"));
    ASSERT_TRUE(sheet.open(QFile::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    ConnectDialog dialog(nullptr);
    CallbacksBack callbacksBack;
    auto window = std::make_unique<MainWindow>(nullptr);
    // No window manager maximises it under a bare X server: take the screen.
    window->setGeometry(QApplication::primaryScreen()->availableGeometry());
    window->show();
    ASSERT_TRUE(openDevice());
    motors()->scan(0);
    ASSERT_TRUE(kdtest::waitUntil(
        [&] { return device()->currentState()->state() == IDeviceState::Connected; }, 10000));
    auto *panel = window->findChild<ControlWidget *>();
    auto *view = window->findChild<ControlWordWidget *>();
    ASSERT_TRUE(panel && view);
    child<QComboBox>(panel, "cbxMode")->setCurrentIndex(3);
    QWidget *csp = child<QStackedWidget>(panel, "stackedWidget")->widget(3);
    child<QRadioButton>(csp, "rbtSin")->click();
    type(csp, "edtItpv", "2");
    type(csp, "edtHz", "1");
    type(csp, "edtFz", "2000");
    auto *send = child<QPushButton>(panel, "btnSend");
    send->click();
    ASSERT_EQ(send->text(), "停止");
    EXPECT_TRUE(kdtest::waitUntil([&] { return (simValue(3, 0x6041, 0) & 0x6F) == 0x27; }, 3000));
    kdtest::waitUntil([] { return false; }, 700);
    EXPECT_TRUE(window->grab().save(shot)) << shot.toStdString();
    send->click();
    window.reset();
    IDevice::attachCallbacks();
    qApp->setStyleSheet(QString());
}
