#pragma once
// The oscilloscope on the debug page against the simulated serial drive with
// test waveforms: captures on chosen channels, files in a temporary folder,
// and a helper that answers the studio's own modal dialogs and menus.
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "debugfixture.h"
#include "icustomplot.h"
#include "plotwidget.h"
#include "samplingsetting.h"

namespace scopetest {

// Runs the queued steps, one at a time, on the popup or modal widget shown
// while the test waits in an exec(): a step returns true once it has dealt
// with the widget it was given. Widgets no step wants are left to others.
class ModalSteps : public QObject {
public:
    using Step = std::function<bool(QWidget *)>;
    ModalSteps() {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activePopupWidget();
            if (!w)
                w = QApplication::activeModalWidget();
            if (w && !steps.isEmpty() && steps.first()(w))
                steps.removeFirst();
        });
        timer.start();
    }
    void then(const Step &step) { steps << step; }
    bool done() const { return steps.isEmpty(); }

private:
    QTimer timer;
    QList<Step> steps;
};

class ScopeScenario : public debugtest::DebugPageTest {
protected:
    DebugDiag *page() { return window->findChild<DebugDiag *>(); }
    PlotWidget *scope() { return page()->plot(); }
    QPushButton *button(const char *name) {
        return page()->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QCheckBox *captureBox(int row) {
        return panel->findChild<QTableWidget *>(QStringLiteral("table_channel"))
            ->cellWidget(row, 0)
            ->findChild<QCheckBox *>();
    }
    // A triggered capture of `points` samples 1 ms apart on the checked rows.
    void captureRows(const QList<int> &rows, int points) {
        for (int r = 0; r < 6; ++r)
            captureBox(r)->setChecked(rows.contains(r));
        SamplingSetting *settings = page()->findChild<SettingComboBox *>()->panel();
        settings->findChild<QRadioButton *>("radio_trig")->setChecked(true);
        settings->findChild<QLineEdit *>("lineE_sampInt")->setText(QStringLiteral("32"));
        settings->findChild<QLineEdit *>("lineE_points")->setText(QString::number(points));
        settings->findChild<QPushButton *>("btn_ok")->click();
        button("btn_select")->click();
        ASSERT_TRUE(kdtest::waitUntil(
            [&] {
                return button("btn_select")->isEnabled() && !CommuManage::instance()->isCaptureRunning() &&
                       scope()->canvas()->graph(rows.first())->dataCount() == points;
            },
            15000));
    }
    // The message boxes seen so far (not the file dialogs).
    QList<kdtest::DialogPilot::Seen> messages() const {
        QList<kdtest::DialogPilot::Seen> out;
        for (const auto &s : pilot.seen()) {
            if (s.kind == QStringLiteral("message"))
                out << s;
        }
        return out;
    }
    QString file(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    kdtest::UrlRecorder opener;
};

}  // namespace scopetest
