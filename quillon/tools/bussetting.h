#pragma once
// The EtherCAT bus page: the drive's EtherCAT parameters and state, its mode
// of operation, and the objects of one RxPDO and TxPDO with values refreshed
// every 2 s.

#include <QList>
#include <QMap>
#include <QPair>
#include <QVector>
#include <QWidget>

class ArdoFuncComboBox;
class ArdoLineEdit;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// One mapped object: key = index << 8 | sub-index.
struct PdoObjectData {
    int key = 0;
    QString address;
    QString value;
};

class BusSetting : public QWidget {
    Q_OBJECT
public:
    explicit BusSetting(QWidget *parent = nullptr);
    ~BusSetting() override;

    // Reads everything 200 ms later, when the page is still the current one.
    void activatePage();
    // "8-同步位置模式" and the like.
    static QString modeOfOperationName(int mode);

protected:
    void hideEvent(QHideEvent *event) override;

private slots:
    void refreshPdo();
    void slotTimeout();
    void on_pushButton_clicked();

private:
    void buildForm();
    void refreshAll();
    void readModeOfOperation();
    enum class Mapping { Failed, Empty, Read };
    Mapping readPdoMapping();
    void readPdoObjects(QList<PdoObjectData> &rx, QList<PdoObjectData> &tx);
    void fillItems(const QList<PdoObjectData> &objects, const QList<QTreeWidgetItem *> &items);
    void refreshItems(const QList<QTreeWidgetItem *> &items, int count);

    ArdoFuncComboBox *comboBox_1;
    ArdoFuncComboBox *comboBox_2;
    ArdoFuncComboBox *comboBox_3;
    QLineEdit *lineEdit_6;
    QPushButton *pushButton;
    QTreeWidget *treeWidget;

    QTreeWidgetItem *txRootItem = nullptr;
    QTreeWidgetItem *rxRootItem = nullptr;
    QList<ArdoLineEdit *> boundEdits;
    QVector<int> rxObjectCount;
    QVector<int> txObjectCount;
    QVector<QVector<PdoObjectData>> rxObjects;
    QVector<QVector<PdoObjectData>> txObjects;
    int currentPdo = -1;
    QTimer *refreshTimer = nullptr;
    QMap<int, QPair<QString, QString>> objectNameTable;
    bool refreshing = false;
    // Set while any pass waits for the drive: the blocking calls' event loops
    // would otherwise let a tick, an activation or "刷新" start a second pass
    // that rebuilds the tables under the first.
    bool passRunning = false;
    QList<QTreeWidgetItem *> rxItems;
    QList<QTreeWidgetItem *> txItems;
};
