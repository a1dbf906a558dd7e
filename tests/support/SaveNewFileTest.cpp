// A new file beside others of the same name: the next free number, never a
// file replaced, also with another process saving into the folder at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "support/SaveFile.h"

namespace {

// Returns bare names without the folder. Comparing whole sets also catches stray files that a
// check for the expected name would miss.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

TEST(SaveNewFile, TakesTheFirstFreeNameAndLeavesTheOthers)
{
    // The plain name is tried first and numbering starts at -2. With SIM0001.pdf and SIM0001-3.pdf
    // present the result is SIM0001-2.pdf: the lowest gap, not one past the highest number.
    struct Case {
        const char* what;
        std::vector<std::string> there; // files there before, each holding its own name
        std::string expected;           // the name saved to
    } cases[] = {
        {"an empty folder", {}, "SIM0001.pdf"},
        {"the name taken", {"SIM0001.pdf"}, "SIM0001-2.pdf"},
        {"two taken", {"SIM0001.pdf", "SIM0001-2.pdf"}, "SIM0001-3.pdf"},
        {"a gap", {"SIM0001.pdf", "SIM0001-3.pdf"}, "SIM0001-2.pdf"},
        {"another unit's", {"SIM0002.pdf"}, "SIM0001.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A file that holds its own name shows afterwards whether it was overwritten or swapped
        // with another.
        for (const std::string& name : c.there) dir.Write(name, name);
        std::string saved;
        ASSERT_TRUE(SaveNewFile(dir.Path(), "SIM0001", ".pdf", "%PDF new", saved));
        EXPECT_EQ(saved, dir.Path() + "/" + c.expected);
        EXPECT_EQ(FileContents(saved), "%PDF new");
        for (const std::string& name : c.there) EXPECT_EQ(FileContents(dir.Path() + "/" + name), name);
        // Nothing else is left behind (no file it was written in first).
        std::set<std::string> expected(c.there.begin(), c.there.end());
        expected.insert(c.expected);
        EXPECT_EQ(Names(dir.Path()), expected);
    }
}

TEST(SaveNewFile, ALinkByThatNameIsTakenNotFollowed)
{
    TempDir dir;
    const std::string target = dir.Write("elsewhere.pdf", "kept");
    ASSERT_EQ(::symlink(target.c_str(), (dir.Path() + "/SIM0001.pdf").c_str()), 0);
    // This link points at nothing. A check that follows links would call the name free, and
    // writing through it would create "nowhere", so both names must count as taken and the file
    // goes to -3.
    ASSERT_EQ(::symlink((dir.Path() + "/nowhere").c_str(), (dir.Path() + "/SIM0001-2.pdf").c_str()), 0);
    std::string saved;
    ASSERT_TRUE(SaveNewFile(dir.Path(), "SIM0001", ".pdf", "new", saved));
    EXPECT_EQ(saved, dir.Path() + "/SIM0001-3.pdf");
    EXPECT_EQ(FileContents(target), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/nowhere"));
}

TEST(SaveNewFile, ANewFileHasTheModeOfAnyNewFile)
{
    TempDir dir;
    // 0666 without the bits of 027 leaves 0640. The umask belongs to the whole process, so it is
    // put back before an ASSERT can leave the test.
    const mode_t previous = ::umask(027);
    std::string saved;
    const bool ok = SaveNewFile(dir.Path(), "SIM0001", ".pdf", "x", saved);
    ::umask(previous);
    ASSERT_TRUE(ok);
    struct stat status = {};
    ASSERT_EQ(::stat(saved.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(SaveNewFile, AFolderThatIsNotThereFails)
{
    TempDir dir;
    // The preset text shows that a failed save leaves the output argument alone.
    std::string saved = "unchanged";
    EXPECT_FALSE(SaveNewFile(dir.Path() + "/none", "SIM0001", ".pdf", "x", saved));
    EXPECT_EQ(saved, "unchanged");
    EXPECT_TRUE(Names(dir.Path()).empty());
}

// Two stations saving reports of one unit into one folder at once: every
// report gets a name of its own and stays whole.
TEST(SaveNewFile, TwoProcessesAtOnceNeverShareAName)
{
    TempDir dir;
    constexpr int Each = 25;
    // fork copies stdio buffers, so they are emptied first to keep pending output out of the
    // children.
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int station = 0; station < 2; ++station) {
        const pid_t child = ::fork();
        // The child reports through its exit status, as an assertion failing there would not reach
        // the parent. It leaves by _exit, which skips the rest of the test and its destructors.
        if (child == 0) {
            for (int i = 0; i < Each; ++i) {
                std::string saved;
                const std::string text = "station " + std::to_string(station) + " report " + std::to_string(i);
                if (!SaveNewFile(dir.Path(), "SIM0001", ".pdf", text, saved)) ::_exit(1);
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        // Both children must have ended before the folder is listed, or the counts would be too
        // low.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All 50 texts differ, so fewer than 50 distinct contents means that a report was lost or
    // damaged.
    std::set<std::string> texts;
    for (const std::string& name : Names(dir.Path())) texts.insert(FileContents(dir.Path() + "/" + name));
    EXPECT_EQ(Names(dir.Path()).size(), 2u * Each);
    EXPECT_EQ(texts.size(), 2u * Each) << "a report replaced another";
    // Fifty files in an empty folder use the plain name and then -2 to -50, so this name exists
    // only if the numbering reached its end.
    EXPECT_TRUE(Names(dir.Path()).count("SIM0001-50.pdf"));
}

} // namespace
