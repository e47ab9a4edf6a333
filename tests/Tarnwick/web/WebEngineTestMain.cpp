// The web-engine tests run in one QApplication on the offscreen platform, with the program's URL
// schemes registered first, as the program's main does.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

#include "Tarnwick/canvases/web/LockedWebView.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TARNWICK_TEST_HARNESS", "1", 0);
    tarnwick::LockedWeb::registerSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
