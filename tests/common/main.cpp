// The test main of the Qt-free pieces. The C library's locale is taken from
// the environment, as the window's toolkit takes it at start-up, so a run
// with LANG=da_DK.UTF-8 tests the code where a Danish user runs it.
//
// The state folder (where a station keeps its journal) is a folder of the
// test process's own, gone when it ends: no test writes into the home.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/hxr-state-XXXXXX";
    const char* state = ::mkdtemp(pattern);
    if (!state) return 2;
    ::setenv("XDG_STATE_HOME", state, 1);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return result;
}
