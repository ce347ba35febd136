#pragma once
// The control panel of the debug page: switches the drive's operating mode,
// runs test motions in each mode (velocity, current, voltage, force control,
// position and MIT), shows the tuning parameters on four tabs and holds the
// oscilloscope's channel, measure and data-point tables. Every drive request
// is a blocking call of CommuManage made on the GUI thread.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "runplan.h"
#include "types.h"

class ArdoLineEdit;
class QCheckBox;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;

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
    // A run started together with a capture: every check of the selected
    // mode's run runs here, before the capture sends anything, and the run is
    // composed from what the page shows now. False, after telling the user as
    // the run would, when the run is refused.
    bool prepareSelectedRun();
    // Sends the run prepared last (once the capture's trigger is armed); the
    // result as runSelectedMode's. Nothing prepared: -1, nothing sent.
    int runPreparedMode();
    // Stops the test of the mode in the mode box after a triggered capture.
    void stopSelectedMode();
    void showMeasureTab();

    // The oscilloscope's channels. captureChannels: the parameter codes of the
    // ticked channels, in row order (the six names go to GlobalInstance);
    // checkChannels: refuses a ticked channel without a parameter.
    QStringList captureChannels();
    bool checkChannels();
    // Send the six channel names to the oscilloscope.
    void initChannelInfo();
    void refreshChannelInfo();

signals:
    void signMultiChanged(int ch, double value);
    void signChanDispChanged(int index, bool checked, const QString &text);

public slots:
    void slotRunModeChange(const QString &text);
    void slotRunModeUpdate(int mode);
    void slotUpdateOpMode();
    // The oscilloscope's tables.
    void slotSetChannel(int ch, const QString &func, const QString &name);
    void onItemChanged(QTableWidgetItem *item);
    void onCheckBoxDisp(bool checked);
    void slotUpdateTrigChannelData(const QVector<QVector<double>> &showList);
    void slotUpdateMeasureData(const QVector<QVector<double>> &measureList, double time1, double time2);
    void slotUpdateShowData(const CaptureData &showList);
    void slotImportChannel(const QStringList &names);
    void on_tabWidget_currentChanged(int index);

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
        QWidget *page;
        QRadioButton *incremental;
        QRadioButton *reciprocating;
        ArdoLineEdit *dist;
        ArdoLineEdit *vel;
    };

    void initPanel();
    void initTables();
    // The data-point and measure tables' columns for captureCodes.
    void rebuildHeaders();
    void clearChannelFigures();
    void setMeasureCell(int row, int column, const QString &text);
    void bindTuningParams();
    void bindLineEdit(ArdoLineEdit *edit, const char *cmd, QList<ArdoLineEdit *> &list);
    void loadStyleSheet();
    void refreshPanel();
    void refreshModeParams(bool holdBusy = true);
    void scheduleRefresh();

    QWidget *modePage(const QString &text) const;
    void showModePage(const QString &text);
    void refuseModeChange(const QString &text);
    void restoreModeBox();
    void setOpMode(const QString &text);

    // The run pages, and a run of one of them checked and composed: what it
    // sends, how its sends are judged, and the fields it confirms once sent.
    enum class RunPage { Position, Velocity, Current, Voltage, Mit, Force };
    struct PreparedRun {
        // Single: one line (velocity, current, force control, a move).
        enum class Kind { None, Single, Voltage, Reciprocating };
        Kind kind = Kind::None;
        runplan::Plan plan;
        QList<ArdoLineEdit *> confirmed;
        QString failure;           // logged when the single line fails
        bool failureWarns = true;  // at warning level, else info
        QStringList stopFailures;  // logged when a line of the timed stop fails
    };
    static bool pageOfMode(const QString &text, RunPage &page);

    bool runAllowed(const QByteArray &modeName, bool checkEncoder, QWidget *page);
    bool editsConfirmed(QWidget *page);
    bool refused(const runplan::Plan &plan);
    // Every check of a run (connection, mode, encoder mode, enable, confirmed
    // edits, the fields' values), telling the user of a refusal; nothing is
    // sent.
    bool prepareRun(RunPage page, PreparedRun &run);
    void sendRun(const PreparedRun &run);
    // A run that failed part-way: takes back what its first `sent` lines may
    // have started (an accepted Q-axis voltage, a start word left unanswered).
    void takeBack(const runplan::Plan &plan, int sent);
    void runPage(RunPage page);
    void stopMotion();
    PositionPage positionPage() const;
    PositionPage mitPage() const;

    Ui::DebugParam *ui;
    QMap<QString, QList<ArdoLineEdit *>> modeParams;
    QMap<int, QList<ArdoLineEdit *>> tabParams;
    QList<QCheckBox *> captureBoxes;
    QList<QCheckBox *> displayBoxes;
    QTableWidget *channelTable = nullptr;
    QTableWidget *measureTable = nullptr;
    QTableWidget *dataTable = nullptr;
    bool channelsPublished = false;
    QStringList captureCodes;
    QVector<double> channelGains = QVector<double>(6, 1.0);
    int lastRunResult = -1;
    PreparedRun preparedRun;
    int lastModeIndex = -1;
    bool panelRefreshing = false;
    bool refreshAgain = false;
};
