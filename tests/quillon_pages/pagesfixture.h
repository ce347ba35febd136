#pragma once
// Shared set-up of the page tests: the simulated serial drive connected
// through the studio's link, and the console lines it received.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <iostream>

#include "toolsfixture.h"

namespace pagestest {

// Answers modal boxes with their first button, recording "title|text". A
// modeless box (a progress box) is left alone.
class ModalBoxes : public QObject {
public:
    ModalBoxes() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->buttons().isEmpty())
                return;
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            box->buttons().first()->click();
        });
        timer_.start(20);
    }
    QStringList seen;

private:
    QTimer timer_;
};

class DrivePageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { toolstest::initStudio(); }

    void SetUp() override {
        ASSERT_TRUE(toolstest::startSim(sim, simArgs())) << sim.error().toStdString();
        CommuManage::instance()->openSerialPort(sim.readyValue(), 115200);
        ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 10000));
    }
    void TearDown() override {
        closePage();
        CommuManage::instance()->closeSerialPort();
        EXPECT_TRUE(kdtest::waitPeerClosed(sim));
        if (HasFailure())
            std::cerr << sim.output().right(4000).toStdString() << std::endl;
    }
    virtual QStringList simArgs() const { return {}; }
    // Destroys the page under test before the link closes.
    virtual void closePage() {}

    // The console lines the drive received, in order. The line log may lag
    // behind the replies: wait for what a check needs first.
    QStringList received() {
        QStringList out;
        for (const QString &e : toolstest::events(sim.output()))
            if (e.startsWith(QStringLiteral("RX ")))
                out << e.mid(3);
        return out;
    }

    // Everything the drive received before a "ver" read that this sends now:
    // the line log caught up with what the page sent so far.
    QStringList sentSoFar() {
        const int sentinels = received().count(QStringLiteral("ver"));
        QByteArray reply;
        EXPECT_EQ(CommuManage::instance()->getParamMulit(QByteArrayLiteral("ver"), reply), 0);
        EXPECT_TRUE(
            kdtest::waitUntil([&] { return received().count(QStringLiteral("ver")) > sentinels; }, 10000));
        QStringList out = received();
        return out.mid(0, out.lastIndexOf(QStringLiteral("ver")));
    }

    kdtest::Simulator sim;
};

}  // namespace pagestest
