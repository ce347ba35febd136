#pragma once
// Draws and edits the two value columns of the parameter table for rows whose
// parameter is not a plain number: a button row gets a push button "启动" that
// triggers the parameter on the drive, a drop-down row a combo box of its
// labelled values and shows the label in place of the number. Other rows
// behave as with the standard delegate.

#include <QMap>
#include <QPair>
#include <QString>
#include <QStyledItemDelegate>
#include <QVector>

class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Options = QVector<QPair<int, QString>>;

    explicit ItemDelegate(QObject *parent = nullptr);

    void setComboOptions(int row, const Options &options);
    void setButtonFunc(int row, const QString &code);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    // The text a combo row shows for a cell text: the label of the first
    // option with that value when the text is an integer, else the text as
    // it stands (a failed read is never shown as a valid choice).
    static QString shownText(const Options &options, const QString &cellText);

    // The text the cell at `index` shows.
    QString displayedText(const QModelIndex &index) const;

    // Sends the button's parameter code with an empty value.
    static void trigger(const QString &code);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    bool isButtonRow(int row) const { return buttonMap.contains(row); }
    bool isComboRow(int row) const { return !buttonMap.contains(row) && optionMap.contains(row); }

    QMap<int, Options> optionMap;
    QMap<int, QString> buttonMap;
};
