#pragma once
// The plot page's side-panel item of one plotted object: a check box in its colour and its live value.

#include <QWidget>

#include "sdo/dictindex.h"
#include "showitem/ishowiteminterface.h"

class QCheckBox;
class QLabel;

// One plotted object on the plot page's side panel: the check box (the
// object's name, in its colour) switches its curve, the label shows its
// value from the master's local dictionary, refreshed by IShowItemManager.
// The page puts both widgets into its grid; the item's own widget is never
// shown.
class IPlotItem : public IShowItemInterface, public QWidget {
public:
    IPlotItem(const DictIndex &object, QWidget *parent);

    virtual QCheckBox *checkBox() const = 0;
    virtual QLabel *valueLabel() const = 0;

    DictIndex object() const { return DictIndex(index, subIndex); }
};

// The item for one scalar type T (char, short, long, their unsigned forms,
// float); instantiated in plotitem.cpp for those seven.
template <typename T>
class PlotItem : public IPlotItem {
public:
    PlotItem(const DictIndex &object, QWidget *parent);

    void updateValue() override;
    void resetValue() override;
    QWidget *widget() const override { return const_cast<PlotItem *>(this); }
    QCheckBox *checkBox() const override { return checkBox_; }
    QLabel *valueLabel() const override { return valueLabel_; }

private:
    QCheckBox *checkBox_;
    QLabel *valueLabel_;
};
