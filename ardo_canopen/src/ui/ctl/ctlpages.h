#pragma once
// The eight mode pages of the motion panel: PP, PV, PT, CSP, CSV, CST, CSF and MIT.

#include "ictlwidget.h"

class QAbstractButton;
class QCheckBox;
class QButtonGroup;

namespace Ui {
class CtlPPWidget;
class CtlPVWidget;
class CtlPTWidget;
class CtlCSPWidget;
class CtlCSVWidget;
class CtlCSTWidget;
class CtlCSFWidget;
class CtlMITWidget;
}  // namespace Ui

// Profile position: one move, or back and forth between two targets.
class CtlPPWidget : public ICtlWidget {
    Q_OBJECT
public:
    explicit CtlPPWidget(QWidget *parent);
    ~CtlPPWidget() override;
    int loopWay() const override;
    int planStrategy() const override;
    int waitWay() const override { return 1; }
    CtlParams &getParams(CtlParams &params) override;

private:
    void updateEditState();
    Ui::CtlPPWidget *ui;
};

// Profile velocity: one velocity, or two in turn with a waiting time.
class CtlPVWidget : public ICtlWidget {
    Q_OBJECT
public:
    explicit CtlPVWidget(QWidget *parent);
    ~CtlPVWidget() override;
    int loopWay() const override;
    int planStrategy() const override;
    CtlParams &getParams(CtlParams &params) override;

private:
    void updateEditState();
    Ui::CtlPVWidget *ui;
};

// Profile torque: a target torque and its slope.
class CtlPTWidget : public ICtlWidget {
    Q_OBJECT
public:
    explicit CtlPTWidget(QWidget *parent);
    ~CtlPTWidget() override;
    int planStrategy() const override;
    CtlParams &getParams(CtlParams &params) override;

private:
    Ui::CtlPTWidget *ui;
};

// Cyclic synchronous position: a trapezoid to a target or a sine.
class CtlCSPWidget : public ICtlWidget {
    Q_OBJECT
public:
    explicit CtlCSPWidget(QWidget *parent);
    ~CtlCSPWidget() override;
    int planStrategy() const override;
    CtlParams &getParams(CtlParams &params) override;

public slots:
    void updateCSPPlanEditState(QAbstractButton *button);

private:
    Ui::CtlCSPWidget *ui;
    QButtonGroup *group_;
};

// Cyclic synchronous velocity: a trapezoidal velocity ramp.
class CtlCSVWidget : public ICtlWidget {
    Q_OBJECT
public:
    explicit CtlCSVWidget(QWidget *parent);
    ~CtlCSVWidget() override;
    int planStrategy() const override;
    CtlParams &getParams(CtlParams &params) override;

private:
    Ui::CtlCSVWidget *ui;
};

// A torque ramp at a constant slope; the CST and CSF pages keep the same
// values under their own keys.
class CtlTorqueRampWidget : public ICtlWidget {
    Q_OBJECT
public:
    int planStrategy() const override;
    CtlParams &getParams(CtlParams &params) override;

protected:
    struct Keys {
        const char *targetTor, *itpv, *slope, *isSync;
    };
    CtlTorqueRampWidget(int modeCode, QWidget *parent, const Keys &keys);
    // Binds the form's widgets and shows the stored values.
    void load(QLineEdit *targetTor, QLineEdit *itpv, QLineEdit *slope, QCheckBox *sync);

private:
    const Keys keys_;
    QLineEdit *targetTor_ = nullptr;
    QLineEdit *itpv_ = nullptr;
    QLineEdit *slope_ = nullptr;
    QCheckBox *sync_ = nullptr;
};

// Cyclic synchronous torque.
class CtlCSTWidget : public CtlTorqueRampWidget {
    Q_OBJECT
public:
    explicit CtlCSTWidget(QWidget *parent);
    ~CtlCSTWidget() override;

private:
    Ui::CtlCSTWidget *ui;
};

// The drive's own cyclic force mode.
class CtlCSFWidget : public CtlTorqueRampWidget {
    Q_OBJECT
public:
    explicit CtlCSFWidget(QWidget *parent);
    ~CtlCSFWidget() override;

private:
    Ui::CtlCSFWidget *ui;
};

// Force-position hybrid (MIT): a single point, a trapezoid or a sine with
// Kp and Kd, and the choice of the MIT command protocol.
class CtlMITWidget : public ICtlWidget {
    Q_OBJECT
public:
    explicit CtlMITWidget(QWidget *parent);
    ~CtlMITWidget() override;
    int loopWay() const override;
    int planStrategy() const override;
    CtlParams &getParams(CtlParams &params) override;

public slots:
    void updateMitEditState(QAbstractButton *button);

private slots:
    void on_cbxMitExpand_stateChanged(int state);

private:
    void updateLoopEditState();
    Ui::CtlMITWidget *ui;
    QButtonGroup *group_;
};
