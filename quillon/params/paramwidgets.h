#pragma once
// Input widgets bound to one drive parameter. A page binds an ArdoLineEdit or
// a SlideSwitch by the dynamic properties "cmd" (the drive's command word) and
// "multi" (100: shown times 100); an ArdoFuncComboBox is bound by setCmd.
// They read and write through the blocking calls of CommuManage. A widget that
// is already waiting for the drive refuses a second request of its own.

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSlider>
#include <QStringList>
#include <QStyledItemDelegate>

class QPropertyAnimation;
class QSortFilterProxyModel;
class QStringListModel;
class QCompleter;

class ArdoLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ArdoLineEdit(QWidget *parent = nullptr);

    // Reads the bound parameter and shows it; a failed or unanswered read (or
    // a reply that is no value) marks the field unknown instead.
    bool readValue();
    bool sendValue(const QString &value);
    // Writes the text shown, unscaled. A failed write reads the drive's value
    // back into the field (or marks it unknown), so it never shows a value the
    // drive refused.
    bool commitValue();
    void setEditState(bool edited);
    void resetEditState() { setEditState(false); }
    // The caller has brought the drive in line with the text shown: it stays
    // when the field loses the focus, and the edit mark goes.
    void acceptShown() {
        oldValue = text();
        setEditState(false);
    }
    bool isEdited() const { return edited; }
    // No value of the drive to show: the field is emptied and reads "未知"
    // (grey) until a read, a write or the page's own text fills it again.
    void markUnknown();
    bool isKnown() const { return !unknown; }
    // The user typed here and left without Return: the field went back to its
    // old text, so it no longer shows what was typed. A button that sends the
    // field's text refuses then; while the field still has the focus, its text
    // is what the user typed.
    bool editLost() const { return edited && !hasFocus(); }

protected:
    bool event(QEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private slots:
    void onReturnPressed();
    void onTextChanged(const QString &text);

private:
    // Shows a value the drive gave (read or just written).
    void showKnown(const QString &value);

    bool committed = false;
    bool edited = false;
    bool busy = false;
    bool unknown = false;
    QString oldValue;
};

class SlideSwitch : public QSlider {
    Q_OBJECT
    Q_PROPERTY(float slideValue READ slideValue WRITE setSlideValue)
public:
    explicit SlideSwitch(QWidget *parent = nullptr);
    float slideValue() const { return slide; }
    void setSlideValue(float v);
    // Reads the bound state; a failed read, or a reply that is no integer,
    // marks the switch unknown (grey, knob in the middle) instead.
    bool readValue();
    // Writes the opposite state. An unknown bound switch writes nothing: it
    // reads the drive's state again first.
    void toggle();
    bool isKnown() const { return !unknown; }

signals:
    void toggled(int value);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    // The write's result (0 taken).
    int sendValue(int value);
    void onValueChanged(int value);

    void setUnknown(bool on);

    QPropertyAnimation *animation = nullptr;
    float slide = 0.0f;
    bool busy = false;
    bool unknown = false;
};

class ArdoFuncComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ArdoFuncComboBox(QWidget *parent = nullptr);
    void setCmd(const QString &word);
    // Selects the drive's option; a failed read, or a value with no item,
    // leaves no item selected (the box shows no option it cannot vouch for).
    bool readValue();
    QString boundCmd() const { return cmd; }

private slots:
    void onCurrentTextChanged(const QString &text);

private:
    QString cmd;
    QString funcCode;
    int lastIndex = -1;  // the drive's option, as last read or written (-1: none known)
};

class ArdoComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ArdoComboBox(QWidget *parent = nullptr);

public slots:
    void soltLineEditChanged(const QString &text);

private:
    QStringList items;
    QStringListModel *model = nullptr;
    QSortFilterProxyModel *proxy = nullptr;
    QCompleter *completer = nullptr;
};

class ArdoParamComboxDele : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ArdoParamComboxDele(QObject *parent = nullptr);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};

class ArdoPortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ArdoPortComboBox(QWidget *parent = nullptr);
    void showPopup() override;
    // Wide enough for the longest port name in the box's own font, letter
    // spacing included.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QStringList ports;
};

class ArdoBautComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ArdoBautComboBox(QWidget *parent = nullptr);
};

class WaitDialog : public QDialog {
    Q_OBJECT
public:
    explicit WaitDialog(QWidget *parent = nullptr);
};
