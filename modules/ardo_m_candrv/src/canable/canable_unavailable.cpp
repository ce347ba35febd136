// Device type 11 while kd_canable is not in the build: no driver, so an open
// is answered as an unsupported type and the name table is refused. With
// kd_canable, a file defining these two over DriverForCanable and
// canable_configureCanNameMapping takes this one's place in CMakeLists.txt.
#include "canable_link.h"

namespace candrv {

std::shared_ptr<IDriver> makeCanableDriver() { return nullptr; }

int forwardCanNameMapping(const unsigned *, const char *const *, int) { return 100; }

}  // namespace candrv
