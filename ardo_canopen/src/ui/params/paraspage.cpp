/*
 * Connects a parameter page's form to the shared parameter model. setUpPage must run before the
 * other methods, because it stores the view and the proxy they work on. From then on the buttons
 * act on the model or the drive, the check box swaps the delegates of the two value columns, and
 * the context menu leads to the page's own applyAction.
 */
#include "paraspage.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>

#include <memory>

#include "controlapp.h"
#include "device/idevice.h"
#include "motor/motormanager.h"
#include "paramsmodel.h"
#include "paramsview.h"
#include "product/iproduct.h"

ParasPage::ParasPage(QWidget *parent) : QWidget(parent) {}

ParamsModel *ParasPage::paramsModel() { return Singleton<ParamsModel>::instance(); }

void ParasPage::setUpPage(ParamsView *view, QCheckBox *hex, QAbstractProxyModel *proxy,
                          const QList<int> &hidden, const QString &actionText) {
    view_ = view;
    proxy_ = proxy;
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    menu_ = new QMenu(this);
    QAction *action = menu_->addAction(actionText);
    connect(action, &QAction::triggered, this, &ParasPage::actionSlot);
    connect(view, &QWidget::customContextMenuRequested, this, &ParasPage::menuSlot);
    // The proxy gets its source before the view gets the proxy, because setParamsModel sizes
    // columns that exist only once the source is set.
    if (proxy)
        proxy->setSourceModel(paramsModel());
    view->setParamsModel(proxy ? static_cast<QAbstractItemModel *>(proxy) : paramsModel());
    for (int column : hidden)
        view->setColumnHidden(column, true);
    // The check box's starting state is applied by hand, as no change signal has announced it.
    setHexMode(hex->isChecked());
}

void ParasPage::setHexMode(bool on) {
    for (int column : {3, 4}) {
        // A delegate switched off goes, so toggling does not pile them up.
        QAbstractItemDelegate *old = view_->itemDelegateForColumn(column);
        view_->setItemDelegateForColumn(column, on ? new SimpleHexDelegate(this) : nullptr);
        if (old)
            old->deleteLater();
    }
}

void ParasPage::on_btnUpdate_clicked() { paramsModel()->readParas(); }

void ParasPage::on_btnWrite_clicked() { paramsModel()->writeParas(); }

void ParasPage::on_cbxHex_stateChanged(int state) { setHexMode(state != Qt::Unchecked); }

void ParasPage::menuSlot(const QPoint &point) {
    if (view_->indexAt(point).isValid())
        menu_->popup(QCursor::pos());
}

void ParasPage::actionSlot(bool) {
    QModelIndex index = view_->currentIndex();
    if (!index.isValid())
        return;
    // The row seen in the view is a proxy row; sorting or filtering can make it differ from the
    // model row dictIndexOf expects.
    if (proxy_)
        index = proxy_->mapToSource(index);
    applyAction(paramsModel()->dictIndexOf(index.row()));
}

void ParasPage::on_btnSave_clicked() {
    // Shown without blocking while the drive stores its parameters.
    auto waiting = std::make_unique<QMessageBox>();
    waiting->setWindowTitle(tr("提示"));
    const QString line = tr("请等待保存完成，保存过程中不要断电！！！");
    waiting->setText(line + '\n' + line + '\n' + line);
    waiting->setStyleSheet(QStringLiteral("font-size:20px; color:red;"));
    waiting->show();
    // Lets the box paint itself, since saveParams runs before control returns to the event loop.
    QCoreApplication::processEvents();
    ControlApp *app = Singleton<ControlApp>::instance();
    const int id = app->motorManager() ? app->motorManager()->currentId() : -1;
    // The chain stops at the first missing part, so no null pointer is followed and an id of -1
    // never reaches the cast to uint8_t. Such a stop is reported like a failed save.
    const bool saved = app->product() && app->device() && id >= 0 &&
                       app->product()->saveParams(app->device()->connectParams().deviceIndex, uint8_t(id));
    // The waiting box goes first, whatever the outcome: it must not stay
    // behind the answer.
    waiting->close();
    if (saved) {
        QMessageBox::information(this, tr("提示"), tr("保存成功!"), QMessageBox::Yes);
    } else {
        QMessageBox::warning(this, tr("提示"), tr("保存数据失败!请重试!"), QMessageBox::Yes);
    }
}
