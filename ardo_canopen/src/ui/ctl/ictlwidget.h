#pragma once
// The base of the mode pages: a page's mode, its stored values and the record it fills.

#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

#include "ctlmode/src/ctlparams.h"
#include "ctlmode/src/mode/ictlmode.h"

class IConfig;
class QLineEdit;

// One page of the motion panel. It owns an operating mode object of its
// mode, restores its edits from the settings when built and stores them back
// when its parameters are taken.
class ICtlWidget : public QWidget {
    Q_OBJECT
public:
    ICtlWidget(int modeCode, QWidget *parent);
    ~ICtlWidget() override;

    virtual int loopWay() const { return 0; }
    virtual int planStrategy() const = 0;
    virtual int waitWay() const { return 0; }
    // Stores every value of the page under its key, then fills the page's
    // fields of the record. A text that does not parse is stored and used as 0.
    virtual CtlParams &getParams(CtlParams &params) = 0;

    ICtlMode *ctlMode() const { return mode_.get(); }

    // The enabled edits whose text is no number; the panel refuses a start
    // or update while any is left, so a typo never becomes a target of 0.
    QStringList unparsedEdits() const;

    // The shortest fixed-point text that reads back as the same float, so a
    // stored value survives being shown and read again ("1000000", "0.5",
    // "3.141"); 'g' with 9 digits for values that need more.
    static QString formatNumber(float value);

protected:
    enum Kind { Float, Int };
    struct Field {
        QLineEdit *edit;
        QString key;
        float defaultValue;
        Kind kind;
    };
    // Registers an edit with its key and shows the stored value.
    void bind(QLineEdit *edit, const QString &key, float defaultValue, Kind kind = Float);
    // Stores every registered edit and check box value.
    void storeFields();
    double number(const QLineEdit *edit) const;
    int integer(const QLineEdit *edit) const;
    IConfig *config() const;

private:
    std::unique_ptr<ICtlMode> mode_;
    std::vector<Field> fields_;
};
