#pragma once
// A channel's check box in the oscilloscope's fixed-width channel column: a
// name too long for one line goes on over further lines instead of being cut
// off, and every line of it toggles the box.

#include <QCheckBox>
#include <QString>

class ChannelCheckBox : public QCheckBox {
public:
    ChannelCheckBox(const QString &text, QWidget *parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // The text as drawn in a box w wide: broken into lines that fit.
    QString shownText(int w) const;

protected:
    void paintEvent(QPaintEvent *) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    // What the box needs beside its text: the indicator, the gap and the
    // style's margins.
    int indicatorWidth() const;
    QSize sizeFor(int w) const;
};
