/*
 * Fills a fixed two-column table with the selected node's identity. The constructor creates the
 * cells once; after that updateParas overwrites only the value column, at start and on each
 * device-state or node-change signal. With a node selected it first asks that node for its state,
 * then shows either placeholders in every row or the identity held by the motor object.
 */
#include "modelformotorinfo.h"

#include "controlapp.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "motor/motormanager.h"
#include "workingmode/workingmodemanager.h"
#include "config/timebudget.h"

namespace {
constexpr int kRows = 7;
}

ModelForMotorInfo::ModelForMotorInfo(QObject *parent) : QStandardItemModel(kRows, 2, parent) {
    const QString labels[kRows] = {tr("节点ID"),   tr("厂家ID"), tr("设备名称"), tr("产品号"),
                                   tr("固件版本"), tr("序列号"), tr("减速比")};
    for (int row = 0; row < kRows; ++row) {
        // setItem hands each item to the model, which deletes it.
        auto *label = new QStandardItem(labels[row]);
        label->setTextAlignment(Qt::AlignCenter);
        setItem(row, 0, label);
        auto *value = new QStandardItem;
        value->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setItem(row, 1, value);
    }
    ControlApp *a = Singleton<ControlApp>::instance();
    connect(a->device(), &IDevice::stateChanged, this, &ModelForMotorInfo::updateParas);
    connect(a->motorManager(), &MotorManager::currentIdChanged, this, &ModelForMotorInfo::updateParas);
    updateParas();
}

void ModelForMotorInfo::updateParas() {
    ControlApp *a = Singleton<ControlApp>::instance();
    const uint8_t device = a->device()->connectParams().deviceIndex;
    const int id = a->motorManager()->currentId();
    // Starting from unknown sends the no-node case, where the query is skipped, into the
    // placeholder branch below.
    canopen_NodeState state = canopen_NodeUnknown;
    // Without a selected node there is nobody to ask.
    if (MotorManager::isNodeId(id))
        canopen_getNodeState(device, uint8_t(id), &state, timebudget::requestMs());

    if (a->workingModeManager()->currentWorkingMode()->mode() == IWorkingMode::Listen ||
        a->device()->currentState()->state() != IDeviceState::Connected || state == canopen_NodeUnknown) {
        for (int row = 0; row < kRows; ++row)
            setData(index(row, 1), QStringLiteral("--"));
        return;
    }
    const Motor *motor = a->motorManager()->motor();
    const MotorInfo info = motor->info();
    // A field the node did not give shows "--", never a number of our own.
    const auto hex = [](const std::optional<uint32_t> &v) {
        // Lower case without padding: 26 shows as 0x1a.
        return v ? QStringLiteral("0x") + QString::number(*v, 16) : QStringLiteral("--");
    };
    // Matched to the labels by position alone: a row added or moved here needs the same change in
    // the constructor's labels and in kRows.
    const QVariant values[kRows] = {
        motor->id(),
        hex(info.vendorId),
        info.deviceName,
        hex(info.productCode),
        info.softwareVersion,
        info.serialNumber,
        info.gearRatio ? QVariant(int(*info.gearRatio)) : QVariant(QStringLiteral("--")),
    };
    for (int row = 0; row < kRows; ++row)
        setData(index(row, 1), values[row]);
}
