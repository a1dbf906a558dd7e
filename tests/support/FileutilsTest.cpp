/*
 * Tests three file functions on real files in a temporary directory: whether a file can be opened,
 * how large it is, and reading it whole into a caller's buffer. Size and read answer 0 for a
 * failure as well as for an empty file, so the tests also look at the log lines that name the
 * reason.
 */
#include "support/Fileutils.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

class Fileutils : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test builds its paths on an
    // empty directory name.
    void SetUp() override { ASSERT_FALSE(temp_.Path().empty()); }

    std::string Make(const std::string& name, const std::string& content) { return temp_.Write(name, content); }

    // Must stay declared before dir_, which is initialised from it; members are built in order of
    // declaration.
    TempDir temp_;
    const std::string dir_ = temp_.Path();
};

TEST_F(Fileutils, ReadsAWholeFile)
{
    std::string path = Make("a.bin", "0123456789");
    EXPECT_EQ(FileExists(path.c_str()), 1);
    EXPECT_EQ(FileSizeOf(path.c_str()), 10u);

    LogCapture log;
    char buffer[10];
    EXPECT_EQ(ReadWholeFile(path.c_str(), buffer, 9), 0u) << "capacity one byte short";
    EXPECT_TRUE(log.Contains(" I Buffer is too small. File is 10\n")) << log.Text();
    EXPECT_EQ(ReadWholeFile(path.c_str(), buffer, 10), 10u) << "the file was closed again";
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST_F(Fileutils, MissingFilesAndDirectoriesCannotBeOpened)
{
    // Plain open() for reading succeeds on a directory, so refusing dir_ takes more than a look at
    // that call's result.
    const std::string paths[] = {dir_ + "/missing", dir_};
    for (const auto& path : paths) {
        LogCapture log;
        char buffer[4];
        EXPECT_EQ(FileExists(path.c_str()), 0) << path;
        EXPECT_EQ(FileSizeOf(path.c_str()), 0u) << path;
        EXPECT_EQ(ReadWholeFile(path.c_str(), buffer, sizeof buffer), 0u) << path;
        // One line from each of the two that log; FileExists is silent.
        const std::regex line("Fileutils\\.cpp {7}[0-9]{5} I Could not open " + path + "\n");
        ASSERT_EQ(log.Pieces().size(), 2u) << log.Text();
        for (const auto& piece : log.Pieces()) EXPECT_TRUE(std::regex_match(piece.text, line)) << piece.text;
    }
    EXPECT_EQ(FileExists(nullptr), 0);
}

TEST_F(Fileutils, EmptyFileGivesZero)
{
    std::string path = Make("empty", "");
    char buffer[1];
    EXPECT_EQ(FileExists(path.c_str()), 1);
    EXPECT_EQ(FileSizeOf(path.c_str()), 0u);
    EXPECT_EQ(ReadWholeFile(path.c_str(), buffer, 1), 0u);
}

// Another station reading the same image, or any program holding a lock
// on it, takes nothing from a reader here: reading takes no lock.
TEST_F(Fileutils, ALockHeldByAnotherReaderStopsNoRead)
{
    std::string path = Make("held", "abc");
    for (int lock : {LOCK_SH, LOCK_EX}) {
        // flock ties the lock to this one opening of the file. The functions tested open the path
        // again, so they meet the lock as another process would.
        int holder = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, lock), 0);
        char buffer[8];
        EXPECT_EQ(FileExists(path.c_str()), 1) << lock;
        EXPECT_EQ(FileSizeOf(path.c_str()), 3u) << lock;
        EXPECT_EQ(ReadWholeFile(path.c_str(), buffer, sizeof buffer), 3u) << lock;
        EXPECT_EQ(std::string(buffer, 3), "abc");
        ::close(holder);
    }
}

TEST_F(Fileutils, FourGibibytesOrMoreIsRefused)
{
    // Sparse: costs no disk. Its low 32 bits would say 5 bytes.
    std::string path = dir_ + "/huge";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 32) + 5), 0);
    ::close(fd);

    LogCapture log;
    char buffer[8];
    EXPECT_EQ(FileExists(path.c_str()), 1);
    EXPECT_EQ(FileSizeOf(path.c_str()), 0u);
    EXPECT_TRUE(log.Contains(" I File " + path + " is too large: 4294967301 bytes\n")) << log.Text();
    // The capacity of 5 equals the low 32 bits of 4294967301. A size cut to 32 bits would seem to
    // fit, and the read would go ahead.
    EXPECT_EQ(ReadWholeFile(path.c_str(), buffer, 5), 0u);
    EXPECT_TRUE(log.Contains(" I Buffer is too small. File is 4294967301\n")) << log.Text();
}

} // namespace
