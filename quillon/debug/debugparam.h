#pragma once
// The control panel of the debug page: switches the drive's operating mode,
// runs test motions in each mode (velocity, current, voltage, force control,
// position and MIT) and shows the tuning parameters on four tabs. Every drive
// request is a blocking call of CommuManage made on the GUI thread.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class ArdoLineEdit;
class QRadioButton;

namespace runplan {
struct Plan;
}

namespace Ui {
class DebugParam;
}

class DebugParam : public QWidget {
    Q_OBJECT
public:
    explicit DebugParam(QWidget *parent = nullptr);
    ~DebugParam() override;

    // Called each time the debug page becomes current: the panel re-reads the
    // drive 100 ms later if the page is still current then.
    void activatePage();
    // Offers "力控" in the mode box while the drive's motor allows it.
    void setForceControlEnabled(bool on);
    // Runs the test of the mode in the mode box; returns the result of its
    // last send, -1 when nothing was sent (or for a reciprocating run).
    int runSelectedMode();
    // Stops the test of the mode in the mode box after a triggered capture.
    void stopSelectedMode();
    void showMeasureTab();

public slots:
    void slotRunModeChange(const QString &text);
    void slotRunModeUpdate(int mode);
    void slotUpdateOpMode();

private slots:
    // Run pages, connected by object name.
    void on_btn_run_vel_clicked();
    void on_btn_stop_vel_clicked();
    void on_btn_run_curr_clicked();
    void on_btn_stop_curr_clicked();
    void on_btn_run_vol_clicked();
    void on_btn_stop_vol_clicked();
    void on_btn_run_tor_clicked();
    void on_btn_stop_tor_clicked();
    void on_btn_run_pos_clicked();
    void on_btn_stop_pos_clicked();
    void on_btn_run_mit_clicked();
    void on_btn_stop_mit_clicked();
    void on_radio1_toggled(bool checked);
    void on_radio_curr_step_toggled(bool checked);
    void on_radio_inc_toggled(bool checked);
    void on_radio_inc_7_clicked(bool checked);
    // Tuning tabs.
    void on_tabW_tunPara_currentChanged(int index);

private:
    // The widgets of the position page or of the identical MIT page.
    struct PositionPage {
        QRadioButton *incremental;
        QRadioButton *reciprocating;
        ArdoLineEdit *dist;
        ArdoLineEdit *vel;
    };

    void initPanel();
    void bindTuningParams();
    void bindLineEdit(ArdoLineEdit *edit, const char *cmd, QList<ArdoLineEdit *> &list);
    void loadStyleSheet();
    void refreshPanel();
    void refreshModeParams(bool holdBusy = true);
    void scheduleRefresh();

    void showModePage(const QString &text);
    void refuseModeChange(const QString &text);
    void restoreModeBox();
    void setOpMode(const QString &text);

    bool runAllowed(const QByteArray &modeName, bool checkEncoder);
    bool refused(const runplan::Plan &plan);
    void runPosition(const PositionPage &page, const QByteArray &modeName);
    void stopMotion();
    PositionPage positionPage() const;
    PositionPage mitPage() const;

    Ui::DebugParam *ui;
    QMap<QString, QList<ArdoLineEdit *>> modeParams;
    QMap<int, QList<ArdoLineEdit *>> tabParams;
    int lastRunResult = -1;
    int lastModeIndex = -1;
    bool panelRefreshing = false;
    bool refreshAgain = false;
};
