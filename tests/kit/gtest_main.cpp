// main() for GoogleTest executables: a QApplication on the offscreen platform
// exists for the whole run, so tests may use signals, timers and widgets.
#include <gtest/gtest.h>

#include <QApplication>

#include "kit.h"

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
