#pragma once
// The sampling settings of the oscilloscope: a combo-box-shaped summary of the
// current configuration that opens a small frameless panel, in which the user
// chooses triggered or continuous sampling, the interval, the points and the
// trigger. A confirmed entry goes to CommuManage and GlobalInstance.

#include <QComboBox>
#include <QString>
#include <QWidget>

#include "types.h"

class QLineEdit;

namespace Ui {
class SamplingSetting;
}

class SamplingSetting : public QWidget {
    Q_OBJECT
public:
    explicit SamplingSetting(QWidget *parent = nullptr);
    ~SamplingSetting() override;

    // Why an entry is refused ("" when it is accepted, with the numbers in
    // the out arguments): the interval must be a non-zero multiple of 4 (at
    // least 160 in continuous mode) and a triggered capture takes 1 to 2000
    // points, each typed as ASCII digits: an empty, non-numeric or fullwidth
    // field is refused, never read as 0. The trigger fields are checked
    // with CommuManage::triggerProblem.
    static QString refusal(bool continuous, const QString &intervalText, const QString &pointsText,
                           int *intervalOut = nullptr, int *pointsOut = nullptr);
    // The trigger source's parameter code: the text inside the first brackets,
    // or the whole text.
    static QString sourceCode(const QString &text);
    SamplingParams lastConfirmed() const { return params; }

signals:
    void signSetSamplingParams(const SamplingParams &params);

public slots:
    void on_btn_ok_clicked();
    void on_btn_cancle_clicked();
    void on_btn_close_clicked();
    void onRadioToggled(bool checked);

private:
    void onIntervalEdited();
    void updateSampleTime();
    void updatePreTime();
    bool continuousMode() const;

    Ui::SamplingSetting *ui;
    QString trigIntervalText;
    QString contIntervalText;
    QString trigPointsText;
    SamplingParams params;
};

class SettingComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit SettingComboBox(QWidget *parent = nullptr);
    void setSummaryText(const QString &text);
    QString summaryText() const;
    SamplingSetting *panel() const { return popup; }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *summaryEdit = nullptr;
    SamplingSetting *popup = nullptr;
};
