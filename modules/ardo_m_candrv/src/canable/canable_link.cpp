// Device type 11 through kd_canable.
#include "canable_link.h"

#include "canable/driverforcanable.h"
#include "canable_api.h"

namespace candrv {

// Makes the device type 11 driver and passes the CAN name table to kd_canable, whose result code
// comes back unchanged.
std::shared_ptr<IDriver> makeCanableDriver() { return std::make_shared<DriverForCanable>(); }

int forwardCanNameMapping(const unsigned *indices, const char *const *names, int count) {
    return canable_configureCanNameMapping(indices, names, count);
}

}  // namespace candrv
