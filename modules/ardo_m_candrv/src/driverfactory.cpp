// The driver for a device type: one per adapter family, or none for an unknown type.
#include "candrv_log.h"
#include "canable/canable_link.h"
#include "chuangxin/driverforchuangxin.h"
#include "director.h"
#include "pcan/driverforpcan.h"
#include "zlg/driverforzlg.h"

namespace candrv {

std::shared_ptr<IDriver> makeDriver(int deviceType) {
    std::shared_ptr<IDriver> driver;
    switch (deviceType) {
    case candrv_PCan: driver = std::make_shared<DriverForPCan>(); break;
    case candrv_ChuangXin: driver = std::make_shared<DriverForChuangXin>(); break;
    case candrv_Canable: driver = makeCanableDriver(); break;
    case candrv_Zlg: driver = std::make_shared<DriverForZlg>(); break;
    default: break;
    }
    if (!driver)
        CANDRV_ERROR << "unsupported device type.";
    return driver;
}

}  // namespace candrv
