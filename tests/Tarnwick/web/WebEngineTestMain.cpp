// The web-engine tests run in one QApplication on the offscreen platform, with the program's URL
// schemes registered first, as the program's main does.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

#include "Tarnwick/canvases/web/LockedWebView.hpp"

// The engine frees with a different operator than it allocated with in places, and keeps some
// allocations until the process ends; neither is ours to mend.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0:detect_odr_violation=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\nleak:libQt6WebEngineWidgets\nleak:libQt6WebChannel\nleak:libfontconfig\n"
           "leak:libglib\nleak:libnss3\nleak:libdbus\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TARNWICK_TEST_HARNESS", "1", 0);
    // Tests run as root on CI, where the engine runs only with its sandbox switched off.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    tarnwick::LockedWeb::registerSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
