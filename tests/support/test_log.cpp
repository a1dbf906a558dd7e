/*
 * Logs through each entry point into a LogCapture and compares the collected text and the colour
 * of each piece. A line starts with 28 fixed characters: a 20-character file column, a five-digit
 * line number, and the level letter between two blanks; the message follows. Hex dumps and system
 * errors go to the same sink without that head. The remaining tests cover a missing sink, a
 * decimal-comma locale and several threads logging at once.
 */
#include "common/DecimalCommaLocale.h"
#include "common/LogCapture.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FileColumnCase {
    const char* file;
    const char* column;
};

// A name of up to 19 characters is padded with blanks. From 20 on, its first 14 characters, two
// dots, its last 3 and a blank fill the column, so the line number never touches the name.
TEST(Log, FileColumnIsTwentyCharactersCutInTheMiddle)
{
    const FileColumnCase cases[] = {
        {"", "                    "},
        {"x.cpp", "x.cpp               "},
        {"abcdefghijklmnopqrs", "abcdefghijklmnopqrs "},       // 19: whole
        {"abcdefghijklmnopqrst", "abcdefghijklmn..rst "},      // 20: cut
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmn..wxy "}, // 25
    };
    for (const auto& c : cases) {
        LogCapture log;
        LogInfo(c.file, 7, "m\n");
        EXPECT_EQ(log.Text(), std::string(c.column) + "00007 I m\n") << "file '" << c.file << "'";
    }
}

TEST(Log, LineNumberIsFiveDigitsModulo100000)
{
    const std::pair<unsigned, const char*> cases[] = {{0, "00000"}, {57, "00057"}, {99999, "99999"}, {123456, "23456"}};
    for (const auto& [line, digits] : cases) {
        LogCapture log;
        LogDebug("f", line, "x");
        // Skipping the 20 characters of the file column leaves the number: 123456 keeps its last
        // five digits, 23456.
        EXPECT_EQ(log.Text().substr(20), std::string(digits) + " D x");
    }
}

TEST(Log, LevelsHaveTheirLetterAndColourAndCriticalAddsUps)
{
    LogCapture log;
    LogWarning("f", 1, "w\n");
    LogDebug("f", 1, "d\n");
    LogInfo("f", 1, "i\n");
    // Without a line end in the message, UPS lands on the same line, as "cUPS".
    LogCritical("f", 1, "c");
    // A letter outside the four levels is still written as given, in the colour that info lines
    // have.
    LogLine('Q', "f", 1, "q\n");
    const std::string head = "f                   00001 ";
    EXPECT_EQ(log.Text(), head + "W w\n" + head + "D d\n" + head + "I i\n" + head + "C cUPS\n" + head + "Q q\n");

    // Five calls give six pieces, since UPS arrives as a piece of its own.
    std::vector<std::uint8_t> colours;
    for (const auto& piece : log.Pieces()) colours.push_back(piece.colour);
    // The critical line and its UPS share the red of the line.
    EXPECT_EQ(colours, (std::vector<std::uint8_t>{0x06, 0x0A, 0x07, 0x0C, 0x0C, 0x07}));
}

TEST(Log, MacroPassesBaseNameOfThisFile)
{
    LogCapture log;
    LOG_I("here\n");
    EXPECT_EQ(log.Text().substr(0, 20), "test_log.cpp        ");
    // Slashes and backslashes both separate directories, and the last of either kind decides.
    EXPECT_STREQ(LogBaseName("a/b\\c/d.cpp"), "d.cpp");
    EXPECT_STREQ(LogBaseName("a\\b\\c.cpp"), "c.cpp");
    EXPECT_STREQ(LogBaseName("plain.cpp"), "plain.cpp");
}

TEST(Log, LongMessageIsCutAt1279Characters)
{
    LogCapture log;
    std::string big(5000, 'x');
    LogInfo("f", 1, "%s", big.c_str());
    // The limit applies to the message alone: the 28 characters of the head come on top of the
    // 1279.
    EXPECT_EQ(log.Text().size(), 28u + 1279u);
    EXPECT_EQ(log.Text().substr(28), std::string(1279, 'x'));
}

TEST(Log, NothingIsWrittenWithoutASink)
{
    // The sink that was set is kept and put back at the end, so that later logging finds it again.
    LogSink* previous = SetLogSink(nullptr);
    LogCritical("f", 1, "x\n"); // must simply return
    LogHexDump("ab", 2);
    LogSystemError('W', 2);
    SetLogSink(previous);
}

// A line end follows each full row of 16 bytes and one more closes the dump. So 16 bytes end with
// an empty line, 17 do not, and no bytes at all give a single line end.
TEST(Log, HexDumpRows)
{
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
    const std::string row = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n";
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "\n"},
        {1, "A0 \n"},
        {16, row + "\n"},
        {17, row + "B0 \n"},
    };
    for (const auto& [count, expected] : cases) {
        LogCapture log;
        // None of the levels tested above uses this colour, so a dump that set its own would show.
        log.SetColour(0x42);
        LogHexDump(bytes, count);
        EXPECT_EQ(log.Text(), expected) << count << " bytes";
        for (const auto& piece : log.Pieces()) EXPECT_EQ(piece.colour, 0x42) << "a dump keeps the colour";
    }
}

TEST(Log, SystemErrorGivesCodeAndText)
{
    LogCapture log;
    // The letter only chooses the colour here: it is not printed, and a critical one adds no UPS.
    LogSystemError('C', 2);
    EXPECT_EQ(log.Text(), "\tGetLastError: 2: No such file or directory\n");
    ASSERT_EQ(log.Pieces().size(), 1u);
    EXPECT_EQ(log.Pieces()[0].colour, 0x0C);
    // Clearing removes the first error's text, so the next check sees only the second.
    log.Clear();
    LogSystemError('I', 999999);
    EXPECT_TRUE(log.Contains("\tGetLastError: 999999: Unknown error 999999\n")) << log.Text();
}

TEST(Log, SystemErrorTextsStayEnglishOnADanishDesktop)
{
    HXR_DECIMAL_COMMA_LOCALE(locale);
    EXPECT_STREQ(ErrorText(ENOENT), "No such file or directory");
    LogCapture log;
    LogSystemError('W', EACCES);
    EXPECT_EQ(log.Text(), "\tGetLastError: 13: Permission denied\n");
}

TEST(Log, LinesOfThreadsNeverInterleave)
{
    LogCapture log;
    constexpr int Threads = 4, Lines = 500;
    std::vector<std::thread> threads;
    // Each thread takes its own copy of t, as the loop changes t while earlier threads are
    // running. The thread's number is both its line number and the start of its message, so the
    // pattern's back-reference catches a line mixed from two threads.
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < Lines; ++i) LogCritical("thread", static_cast<unsigned>(t), "%d-%d\n", t, i);
        });
    // The pieces may be read only when all threads have finished writing.
    for (auto& th : threads) th.join();

    // Each line is whole and followed directly by its own UPS.
    const std::regex whole("thread {14}0000([0-3]) C \\1-[0-9]+\n");
    const auto& pieces = log.Pieces();
    // 4 threads of 500 lines with two pieces each make 4000. The loop below reads pieces in pairs
    // and relies on this count.
    ASSERT_EQ(pieces.size(), 2u * Threads * Lines);
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        EXPECT_EQ(pieces[i + 1].text, "UPS\n");
        EXPECT_TRUE(std::regex_match(pieces[i].text, whole)) << pieces[i].text;
    }
}

} // namespace
