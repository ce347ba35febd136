// Process set-up for test executables that bring their own QTEST_MAIN: the
// same as the GoogleTest main does first thing, run before main() starts.
#include "kit.h"

namespace {

const bool initialised = [] {
    kdtest::initProcess();
    return true;
}();

}  // namespace
