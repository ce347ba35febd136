/*
 * Breaks a check box's label to the width it is given and keeps layout and painting in agreement.
 * sizeFor measures the same broken text from shownText that paintEvent draws, so the height
 * reported through heightForWidth fits the lines shown. Nothing is cached, so a changed text or
 * font takes effect at the next call.
 */
#include "channelcheckbox.h"

#include <QLayout>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <algorithm>

ChannelCheckBox::ChannelCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ChannelCheckBox::heightForWidth(int w) const { return sizeFor(w).height(); }

QSize ChannelCheckBox::minimumSizeHint() const {
    // As narrow as the indicator and the channel number.
    const QSize one = QCheckBox::minimumSizeHint();
    // A text shorter than four characters counts whole; std::min below keeps the hint from
    // exceeding the plain check box's.
    const int number = fontMetrics().horizontalAdvance(text().left(4));
    return QSize(std::min(one.width(), indicatorWidth() + number), one.height());
}

QSize ChannelCheckBox::sizeHint() const {
    const QWidget *column = parentWidget();
    if (!column || !column->layout())
        return QCheckBox::sizeHint();
    const QMargins m = column->layout()->contentsMargins();
    // Uses the column's maximum width, not its current one, so the hint does not depend on how far
    // the layout has got.
    const int room = column->maximumWidth() - m.left() - m.right();
    const QSize whole = QCheckBox::sizeHint();
    return whole.width() <= room ? whole : sizeFor(room);
}

QString ChannelCheckBox::shownText(int w) const {
    // At least one pixel, so a box narrower than its indicator still gets a positive line width.
    const int room = std::max(1, w - indicatorWidth());
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before textLength is read, as it decides where the line ends.
        line.setLineWidth(room);
        lines << text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

void ChannelCheckBox::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText(width());
    painter.drawControl(QStyle::CE_CheckBox, option);
}

int ChannelCheckBox::indicatorWidth() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // Contents of zero width leave just what the style adds around a label.
    return style()
        ->sizeFromContents(QStyle::CT_CheckBox, &option, QSize(0, fontMetrics().height()), this)
        .width();
}

QSize ChannelCheckBox::sizeFor(int w) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString shown = shownText(w);
    const QSize textSize = fontMetrics().size(0, shown);
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, textSize, this);
}
