#pragma once
// Shared set-up of the page tests: the simulated serial drive connected
// through the studio's link, and the console lines it received.

#include <gtest/gtest.h>

#include <iostream>

#include "toolsfixture.h"

namespace pagestest {

class DrivePageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { toolstest::initStudio(); }

    void SetUp() override {
        ASSERT_TRUE(toolstest::startSim(sim, simArgs())) << sim.error().toStdString();
        CommuManage::instance()->openSerialPort(sim.readyValue(), 115200);
        ASSERT_TRUE(kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 5000));
    }
    void TearDown() override {
        closePage();
        CommuManage::instance()->closeSerialPort();
        kdtest::waitUntil([&] { return sim.output().contains(QStringLiteral("PEER-CLOSED")); }, 3000);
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

    kdtest::Simulator sim;
};

}  // namespace pagestest
