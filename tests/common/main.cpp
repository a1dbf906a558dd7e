// The test main of the Qt-free pieces. The C library's locale is taken from
// the environment, as the window's toolkit takes it at start-up, so a run
// with LANG=da_DK.UTF-8 tests the code where a Danish user runs it.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
