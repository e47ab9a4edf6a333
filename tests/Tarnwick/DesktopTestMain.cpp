// The desktop tests run in one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TARNWICK_TEST_HARNESS", "1", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
