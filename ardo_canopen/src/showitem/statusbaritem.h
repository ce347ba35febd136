#pragma once
// The status bar's live value of one mapped object.

#include <QLabel>

#include "sdo/dictindex.h"
#include "showitem/ishowiteminterface.h"

// A status-bar label with the title of one mapped object and its value from
// the master's local dictionary ("----" unless Connected). Instantiated in
// statusbaritem.cpp for char, short, long, their unsigned forms and float.
template <typename T>
class ShowItemForStatusBar : public IShowItemInterface, public QLabel {
public:
    ShowItemForStatusBar(const DictIndex &object, QWidget *parent);

    void updateValue() override;
    void resetValue() override;
    QWidget *widget() const override { return const_cast<ShowItemForStatusBar *>(this); }

    QString title() const { return title_; }

private:
    QString title_;
};
