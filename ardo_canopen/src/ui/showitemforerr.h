#pragma once
// The drive's error code (0x603F) with its text, as a live display.

#include <QLabel>
#include <QMap>

#include <cstdint>

#include "showitem/ishowiteminterface.h"

// A label that shows the selected drive's error code, read from the master's
// local dictionary (never by SDO), with its text, red while the code is not
// zero. The menu bar puts it into its layout and registers it with the live
// display refresh.
class ShowItemForErr : public QLabel, public IShowItemInterface {
    Q_OBJECT
public:
    explicit ShowItemForErr(QWidget *parent);

    void updateValue() override;
    void resetValue() override;

    // Texts of the known error codes; built on first use.
    static const QMap<uint16_t, QString> &servoErrorTexts();
    // What the label shows for a code: "[错误码]:0x<hex>" and, when the code
    // is not zero, its text.
    static QString textFor(uint16_t code);
};
