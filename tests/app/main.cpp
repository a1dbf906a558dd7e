// The test main of the Qt pieces: widgets need a QApplication, which needs
// a platform; the tests run headless on the offscreen one.
#include <gtest/gtest.h>

#include <QApplication>

#include <sys/stat.h>

#include <cstdlib>

#ifdef HXR_EXACT_HEAP
#include "tests/soak/SoakRun.h"
#endif

int main(int argc, char** argv)
{
#ifdef HXR_EXACT_HEAP
    RestartWithExactHeapFigures(argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it to register them) needs no
    // display and must not fail for want of one.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt wants a private runtime folder; the test's own keeps runs alike.
    ::mkdir(HXR_TEST_RUNTIME_DIR, 0700);
    ::chmod(HXR_TEST_RUNTIME_DIR, 0700);
    ::setenv("XDG_RUNTIME_DIR", HXR_TEST_RUNTIME_DIR, 1);

    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
