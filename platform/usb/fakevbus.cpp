#include "fakegsusb.h"

namespace platform {
namespace usb {

std::unique_ptr<FakeCanSide> makeVbusCanSide(int) { return nullptr; }

}  // namespace usb
}  // namespace platform
