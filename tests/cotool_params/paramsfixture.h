#pragma once
// The dictionary model against one simulated node (3): the model of the
// process, created once with an empty custom list, and cell helpers.
#include <QFile>

#include <vector>

#include "config/appfiles.h"
#include "corefixture.h"
#include "params/paramsmodel.h"

namespace coretest {

inline ParamsModel *model() {
    static ParamsModel *m = [] {
        app();
        QFile::remove(appfiles::filePath(QStringLiteral("config/custom_paras.ini")));
        QFile::remove(appfiles::filePath(QStringLiteral("config/custom_paras.ini.bak")));
        return Singleton<ParamsModel>::instance();
    }();
    return m;
}

class Params : public CoreBus {
protected:
    QString nodes() const override { return QStringLiteral("3"); }
    void SetUp() override {
        CoreBus::SetUp();
        model();
    }
    // Connected to node 3, as the connection dialog leaves the tool.
    void online() {
        connectTo(3);
        app()->device()->setState(IDeviceState::Connected);
    }
    int row(uint32_t index, uint32_t sub) {
        const int r = model()->rowOf(DictIndex(index, sub));
        EXPECT_GE(r, 0) << std::hex << index << ":" << sub;
        return r;
    }
    QVariant cell(uint32_t index, uint32_t sub, int column) {
        return model()->item(row(index, sub), column)->data(Qt::DisplayRole);
    }
    void setCell(uint32_t index, uint32_t sub, int column, const QVariant &v) {
        model()->item(row(index, sub), column)->setData(v, Qt::EditRole);
    }
    QColor colour(uint32_t index, uint32_t sub) {
        return model()->item(row(index, sub), IParamsModel::ColCurrent)->foreground().color();
    }
    int sdoWritesTo(const std::vector<BusFrame> &frames, uint16_t index, uint8_t sub) {
        int n = 0;
        for (const BusFrame &f : frames)
            n += f.isSdoWrite(3, index, sub) ? 1 : 0;
        return n;
    }
};

}  // namespace coretest
