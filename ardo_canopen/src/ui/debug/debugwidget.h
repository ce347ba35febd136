#pragma once
// The debug page: CAN traffic and SDO abort logs, the SDO console with its
// command list, and the factory restore and save of the selected node.

#include <QWidget>

#include "sdodata.h"

class ModelForError;
class ModelForLogging;
class QModelIndex;
class QSortFilterProxyModel;

namespace Ui {
class DebugWidget;
}

// The debug page. Every transfer addresses the node selected in the tool on
// the open channel, both taken at the moment of the action.
class DebugWidget : public QWidget {
    Q_OBJECT
public:
    explicit DebugWidget(QWidget *parent = nullptr);
    ~DebugWidget() override;

    // The command the form describes.
    SDOData formCommand() const;

private slots:
    void on_btnExport_clicked();
    void on_btnClearLog_clicked();
    void on_btnClearError_clicked();
    void on_btnImportSDO_clicked();
    void on_btnExportSDO_clicked();
    void on_btnRemoveSDO_clicked();
    void on_btnUpMoveSDO_clicked();
    void on_btnDownMoveSDO_clicked();
    void on_btnSendSDO_clicked();
    void on_btnSave_clicked();
    void on_tbSDO_clicked(const QModelIndex &index);
    void on_tbSDO_doubleClicked(const QModelIndex &index);
    void on_btnSend_clicked();
    void on_btnAdd_clicked();
    void on_btnUpdate_clicked();
    void on_cbxReadWrite_currentIndexChanged(int index);
    void on_cbxType_currentIndexChanged(int index);
    void on_cbxUpdate_stateChanged(int state);
    void on_cbxPdo_stateChanged(int state);
    void on_cbxScroll_stateChanged(int state);
    void on_btnReset_clicked();

private:
    void setStatus(const QString &text, bool good);
    // The status line's "no node selected" text.
    static QString noNodeStatus();
    void selectRow(int row);
    // The folder the command-file dialogs start in, created when missing.
    static QString commandFolder();

    Ui::DebugWidget *ui;
    ModelForLogging *logModel_;
    ModelForError *errorModel_;
    QSortFilterProxyModel *logFilter_;
};
