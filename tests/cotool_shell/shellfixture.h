#pragma once
// The CANopen tool's windows against the simulated drives: the start-up
// connection dialog and the main window built the way the program builds
// them, on the core fixture's private bus with a fake CANable adapter.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QTableView>
#include <QTest>

#include <memory>

#include "corefixture.h"
#include "connectdialog.h"
#include "infowidget.h"
#include "mainwindow.h"
#include "menubar.h"
#include "modelformotorinfo.h"
#include "rightwidget.h"
#include "showitemforerr.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace shelltest {

template <typename T>
T *child(QWidget *parent, const char *name) {
    T *w = parent ? parent->findChild<T *>(QLatin1String(name)) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class Shell : public coretest::CoreBus {
protected:
    void SetUp() override {
        IDevice::attachCallbacks();
        CoreBus::SetUp();
    }
    void TearDown() override {
        window.reset();
        dialog.reset();
        // The window's end detaches the library's callbacks; the next test
        // starts with them in place, as a fresh process does.
        IDevice::attachCallbacks();
        CoreBus::TearDown();
    }

    // The start-up dialog, shown (not run modally, so the test goes on).
    ConnectDialog *startDialog() {
        dialog.reset(new ConnectDialog(nullptr));
        dialog->show();
        return dialog.get();
    }
    MainWindow *mainWindow() {
        window.reset(new MainWindow(nullptr));
        window->show();
        return window.get();
    }

    // The fake CANable adapter at 1000 kbit/s, as the defaults have it.
    static void chooseCanable(ConnectDialog *d) {
        auto *type = child<QComboBox>(d, "cbxDevType");
        type->setCurrentIndex(type->findText(QStringLiteral("Canable_CandelLight")));
        auto *rate = child<QComboBox>(d, "cbxBaundrate");
        rate->setCurrentIndex(rate->findText(QStringLiteral("1000")));
    }
    static void click(QWidget *parent, const char *name) {
        auto *b = child<QAbstractButton>(parent, name);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    bool connectedTo(int node, int timeoutMs = 8000) {
        return kdtest::waitUntil(
            [&] {
                return device()->currentState()->state() == IDeviceState::Connected &&
                       motors()->currentId() == node;
            },
            timeoutMs);
    }
    // Submits the start-up dialog with the fake adapter and waits for the
    // first node's connection.
    void submitAndConnect(int node) {
        ConnectDialog *d = dialog ? dialog.get() : startDialog();
        chooseCanable(d);
        click(d, "btnSubmit");
        ASSERT_TRUE(connectedTo(node))
            << "state " << device()->currentState()->state() << " id " << motors()->currentId();
    }

    static QString infoValue(MainWindow *w, int row) {
        auto *info = w->findChild<InfoWidget *>();
        return info ? info->model()->index(row, 1).data().toString() : QString();
    }
    static QStringList nodeItems(MainWindow *w) {
        QStringList items;
        auto *box = w->findChild<QComboBox *>(QStringLiteral("cbxID"));
        for (int i = 0; box && i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    // The settings file as a second reader sees it.
    static QVariant stored(const QString &key) {
        QSettings file(coretest::app()->config()->fileName(), QSettings::IniFormat);
        return file.value(key);
    }

    std::unique_ptr<ConnectDialog> dialog;
    std::unique_ptr<MainWindow> window;
};

}  // namespace shelltest
