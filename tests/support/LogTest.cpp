/*
 * Tests the log's line format, its colours, the folding of repeated lines, and its behaviour
 * across sinks and threads. A LogCapture acts as the sink and keeps each write as a piece of text
 * with its colour. A line that repeats the one before it is not written but counted; the count
 * goes out when a different line, a hex dump, a system error, a change of sink or the end of the
 * program ends the run. A check on a count therefore needs one of these first.
 */
#include "support/Log.h"
#include "common/DecimalCommaLocale.h"
#include "common/LogCapture.h"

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

TEST(Log, FileColumnIsTwentyCharactersCutInTheMiddle)
{
    // Names of up to 19 characters are padded to 20. Longer ones keep their first 14 characters,
    // two dots, the last 3 and a blank: 14 + 2 + 3 + 1 = 20. The blank keeps the name apart from
    // the line number.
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
    // The last five digits are kept, 123456 % 100000 = 23456, so the columns after the number stay
    // in place however long the file is.
    const std::pair<unsigned, const char*> cases[] = {{0, "00000"}, {57, "00057"}, {99999, "99999"}, {123456, "23456"}};
    for (const auto& [line, digits] : cases) {
        LogCapture log;
        LogDebug("f", line, "x");
        EXPECT_EQ(log.Text().substr(20), std::string(digits) + " D x");
    }
}

TEST(Log, LevelsHaveTheirLetterAndColourAndCriticalAddsUps)
{
    LogCapture log;
    LogWarning("f", 1, "w\n");
    LogDebug("f", 1, "d\n");
    LogInfo("f", 1, "i\n");
    LogCritical("f", 1, "c");
    LogLine('Q', "f", 1, "q\n");
    const std::string head = "f                   00001 ";
    EXPECT_EQ(log.Text(), head + "W w\n" + head + "D d\n" + head + "I i\n" + head + "C cUPS\n" + head + "Q q\n");

    // Five calls give six pieces, since UPS is a piece of its own even where it shares the line,
    // as in "cUPS". The letter Q has no colour of its own here and comes out in 0x07, like an info
    // line.
    std::vector<std::uint8_t> colours;
    for (const auto& piece : log.Pieces()) colours.push_back(piece.colour);
    // The critical line and its UPS share the red of the line.
    EXPECT_EQ(colours, (std::vector<std::uint8_t>{0x06, 0x0A, 0x07, 0x0C, 0x0C, 0x07}));
}

TEST(Log, MacroPassesBaseNameOfThisFile)
{
    LogCapture log;
    LOG_I("here\n");
    EXPECT_EQ(log.Text().substr(0, 20), "LogTest.cpp         ");
    // Slash and backslash both separate, and whichever stands last decides where the name begins.
    EXPECT_STREQ(LogBaseName("a/b\\c/d.cpp"), "d.cpp");
    EXPECT_STREQ(LogBaseName("a\\b\\c.cpp"), "c.cpp");
    EXPECT_STREQ(LogBaseName("plain.cpp"), "plain.cpp");
}

TEST(Log, LongMessageIsCutAt1279Characters)
{
    LogCapture log;
    std::string big(5000, 'x');
    LogInfo("f", 1, "%s", big.c_str());
    // 28 is the length of the head: 20 for the file, 5 digits, a blank, the level letter and a
    // blank. The limit of 1279 applies to the message alone.
    EXPECT_EQ(log.Text().size(), 28u + 1279u);
    EXPECT_EQ(log.Text().substr(28), std::string(1279, 'x'));
}

TEST(Log, NothingIsWrittenWithoutASink)
{
    // SetLogSink hands back the sink it replaces, which lets the test restore it for those that
    // run after it.
    LogSink* previous = SetLogSink(nullptr);
    LogCritical("f", 1, "x\n"); // must simply return
    LogHexDump("ab", 2);
    LogSystemError('W', 2);
    SetLogSink(previous);
}

TEST(Log, HexDumpRows)
{
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
    const std::string row = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n";
    // Each full row of 16 ends its line, and a dump ends with one more line break after whatever
    // follows. So 16 bytes leave an empty line behind the row, 17 do not, and 0 bytes give the
    // line break alone.
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "\n"},
        {1, "A0 \n"},
        {16, row + "\n"},
        {17, row + "B0 \n"},
    };
    for (const auto& [count, expected] : cases) {
        LogCapture log;
        // A dump brings no colour of its own, so the sink is given one beforehand that none of the
        // levels uses.
        log.SetColour(0x42);
        LogHexDump(bytes, count);
        EXPECT_EQ(log.Text(), expected) << count << " bytes";
        for (const auto& piece : log.Pieces()) EXPECT_EQ(piece.colour, 0x42) << "a dump keeps the colour";
    }
}

TEST(Log, SystemErrorGivesCodeAndText)
{
    LogCapture log;
    // The level only picks the colour here: the text has neither file column nor level letter, and
    // a critical one adds no UPS.
    LogSystemError('C', 2);
    EXPECT_EQ(log.Text(), "\tGetLastError: 2: No such file or directory\n");
    ASSERT_EQ(log.Pieces().size(), 1u);
    EXPECT_EQ(log.Pieces()[0].colour, 0x0C);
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

// Each case's calls, then everything the sink got, worked out by hand; the
// last line of a case is a different one, which lets out a count held back.
struct FoldCase {
    const char* what;
    // A lambda without captures converts to this plain pointer, so each case can hold its calls
    // beside the text they give.
    void (*calls)();
    const char* written;
};

const FoldCase FoldCases[] = {
    {"three alike, then another",
     [] {
         for (int i = 0; i < 3; ++i) LogInfo("f", 1, "same\n");
         LogInfo("f", 2, "other\n");
     },
     "f                   00001 I same\n"
     "f                   00001 I (repeated 2 times)\n"
     "f                   00002 I other\n"},
    {"one repeat, counted as one",
     [] {
         LogWarning("f", 1, "w\n");
         LogWarning("f", 1, "w\n");
         LogWarning("f", 1, "x\n");
     },
     "f                   00001 W w\n"
     "f                   00001 W (repeated 1 times)\n"
     "f                   00001 W x\n"},
    {"alike when formatted, whatever the format",
     [] {
         // The finished texts are compared: both calls give "n=7", so the second is a repeat
         // although its format differs.
         LogInfo("f", 1, "%s", "n=7\n");
         LogInfo("f", 1, "n=%d\n", 7);
         LogInfo("f", 1, "n=%d\n", 8);
     },
     "f                   00001 I n=7\n"
     "f                   00001 I (repeated 1 times)\n"
     "f                   00001 I n=8\n"},
    {"same text from another line number",
     [] {
         LogInfo("f", 1, "same\n");
         LogInfo("f", 2, "same\n");
         LogInfo("f", 1, "same\n");
     },
     "f                   00001 I same\n"
     "f                   00002 I same\n"
     "f                   00001 I same\n"},
    {"line numbers that print alike",
     [] {
         // 100007 % 100000 = 7, so both print 00007. The full numbers are compared, not the
         // printed digits, and nothing is folded.
         LogInfo("f", 7, "same\n");
         LogInfo("f", 100007, "same\n");
     },
     "f                   00007 I same\n"
     "f                   00007 I same\n"},
    {"same text at another level",
     [] {
         LogInfo("f", 1, "same\n");
         LogWarning("f", 1, "same\n");
         LogDebug("f", 1, "same\n");
     },
     "f                   00001 I same\n"
     "f                   00001 W same\n"
     "f                   00001 D same\n"},
    {"LogLine with the letter of LogInfo",
     [] {
         // The route into the log makes no difference: LogInfo and LogLine with 'I' give the same
         // line. The Q line differs by its letter alone, which is enough to end the run.
         LogInfo("f", 1, "same\n");
         LogLine('I', "f", 1, "same\n");
         LogLine('Q', "f", 1, "same\n");
     },
     "f                   00001 I same\n"
     "f                   00001 I (repeated 1 times)\n"
     "f                   00001 Q same\n"},
    {"same text from another file",
     [] {
         LogInfo("f", 1, "same\n");
         LogInfo("g", 1, "same\n");
     },
     "f                   00001 I same\n"
     "g                   00001 I same\n"},
    {"files whose cut column reads alike",
     [] {
         // The two names share their first 14 letters and their last three, hence the same column.
         // The comparison goes by the whole name, so these stay two lines.
         LogInfo("abcdefghijklmnopqrstuvwxy", 1, "same\n");
         LogInfo("abcdefghijklmnXXXXXXwxy", 1, "same\n");
     },
     "abcdefghijklmn..wxy 00001 I same\n"
     "abcdefghijklmn..wxy 00001 I same\n"},
    {"two runs in a row, then the first line again",
     [] {
         // A count leaves out the line already written: two of a give 1, three of b give 2. The
         // last a starts a new run instead of adding to the earlier one.
         LogInfo("f", 1, "a\n");
         LogInfo("f", 1, "a\n");
         LogInfo("f", 1, "b\n");
         LogInfo("f", 1, "b\n");
         LogInfo("f", 1, "b\n");
         LogInfo("f", 1, "a\n");
     },
     "f                   00001 I a\n"
     "f                   00001 I (repeated 1 times)\n"
     "f                   00001 I b\n"
     "f                   00001 I (repeated 2 times)\n"
     "f                   00001 I a\n"},
    {"a hex dump between breaks the run",
     [] {
         // Each reply's bytes have to stay beside the warning they belong to, so equal warnings
         // with a dump between them are both written.
         const unsigned char reply[] = {0x01, 0xFE};
         LogWarning("f", 1, "CRC error\n");
         LogHexDump(reply, 2);
         LogWarning("f", 1, "CRC error\n");
         LogHexDump(reply, 2);
     },
     "f                   00001 W CRC error\n"
     "01 FE \n"
     "f                   00001 W CRC error\n"
     "01 FE \n"},
    {"a hex dump lets out the count first",
     [] {
         // The count has to go out before the dump, or the output would show the repeats after
         // bytes that were logged later than they were.
         const unsigned char reply[] = {0xAB};
         LogWarning("f", 1, "CRC error\n");
         LogWarning("f", 1, "CRC error\n");
         LogHexDump(reply, 1);
         LogWarning("f", 1, "CRC error\n");
     },
     "f                   00001 W CRC error\n"
     "f                   00001 W (repeated 1 times)\n"
     "AB \n"
     "f                   00001 W CRC error\n"},
    {"a system error lets out the count and breaks the run",
     [] {
         LogWarning("f", 1, "open failed\n");
         LogWarning("f", 1, "open failed\n");
         LogSystemError('W', 2);
         LogWarning("f", 1, "open failed\n");
     },
     "f                   00001 W open failed\n"
     "f                   00001 W (repeated 1 times)\n"
     "\tGetLastError: 2: No such file or directory\n"
     "f                   00001 W open failed\n"},
    {"critical lines: UPS once, with the line",
     [] {
         // The two repeats add neither a line nor a UPS of their own; one count stands for both.
         LogCritical("f", 1, "lost\n");
         LogCritical("f", 1, "lost\n");
         LogCritical("f", 1, "lost\n");
         LogInfo("f", 2, "back\n");
     },
     "f                   00001 C lost\n"
     "UPS\n"
     "f                   00001 C (repeated 2 times)\n"
     "f                   00002 I back\n"},
};

TEST(Log, RepeatedLinesAreFoldedIntoACount)
{
    for (const auto& c : FoldCases) {
        // A new capture for each case also starts a new run, so the first line of a case is not
        // counted as a repeat of the last case's end.
        LogCapture log;
        c.calls();
        EXPECT_EQ(log.Text(), c.written) << c.what;
    }
}

TEST(Log, CountIsInTheColourOfTheLineRepeated)
{
    LogCapture log;
    LogCritical("f", 1, "lost\n");
    LogCritical("f", 1, "lost\n");
    LogInfo("f", 2, "back\n");
    LogInfo("f", 2, "back\n");
    LogDebug("f", 3, "end\n");
    std::vector<std::pair<std::uint8_t, std::string>> pieces;
    for (const auto& piece : log.Pieces()) pieces.emplace_back(piece.colour, piece.text);
    // The count takes the colour of the run it closes, not of the line that lets it out: 0x0C
    // ahead of the info line, 0x07 ahead of the debug line.
    const std::vector<std::pair<std::uint8_t, std::string>> expected = {
        {0x0C, "f                   00001 C lost\n"},
        {0x0C, "UPS\n"},
        {0x0C, "f                   00001 C (repeated 1 times)\n"},
        {0x07, "f                   00002 I back\n"},
        {0x07, "f                   00002 I (repeated 1 times)\n"},
        {0x0A, "f                   00003 D end\n"},
    };
    EXPECT_EQ(pieces, expected);
}

TEST(Log, CountHeldBackGoesToTheSinkOfItsLines)
{
    LogCapture first;
    for (int i = 0; i < 3; ++i) LogInfo("f", 1, "same\n");
    EXPECT_EQ(first.Text(), "f                   00001 I same\n") << "the run may go on";
    {
        // Putting in the second sink ends the first one's run, and the two repeats held back are
        // written to the first before it is replaced.
        LogCapture second;
        EXPECT_EQ(first.Text(), "f                   00001 I same\n"
                                "f                   00001 I (repeated 2 times)\n");
        // A new sink starts afresh: the line is written, not counted.
        LogInfo("f", 1, "same\n");
        LogInfo("f", 1, "same\n");
        EXPECT_EQ(second.Text(), "f                   00001 I same\n");

        // Taking the sink away lets out the count as well, here the one repeat the second sink was
        // owed.
        LogSink* was = SetLogSink(nullptr);
        EXPECT_EQ(second.Text(), "f                   00001 I same\n"
                                 "f                   00001 I (repeated 1 times)\n");
        // This line must leave no trace. If it were remembered as the line before, the equal one
        // logged once the sink is back would be counted instead of written.
        LogInfo("f", 1, "same\n"); // goes nowhere
        second.Clear();
        SetLogSink(was);
        EXPECT_EQ(second.Text(), "") << "nothing was held back while no sink was set";
        LogInfo("f", 1, "same\n");
        EXPECT_EQ(second.Text(), "f                   00001 I same\n");
        // Leaves one repeat held back as the second capture goes out of scope. Its count must not
        // end up in the first, whose text is checked below to be unchanged.
        LogInfo("f", 1, "same\n");
    }
    EXPECT_EQ(first.Text(), "f                   00001 I same\n"
                            "f                   00001 I (repeated 2 times)\n")
        << "the second sink's run stays with it";
}

TEST(LogDeathTest, CountHeldBackReachesTheConsoleWhenTheProgramEnds)
{
    // This style runs the test program afresh for the child, so the child does not inherit the
    // state of a process that may have threads. In the child no later line lets out the 2 repeats;
    // the exit has to do it. EXPECT_EXIT matches the child's standard error, which is where the
    // console output must go.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LogOpenConsole();
            for (int i = 0; i < 3; ++i) LogWarning("f", 1, "CRC error\n");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^f                   00001 W CRC error\n"
        "f                   00001 W \\(repeated 2 times\\)\n$");
}

TEST(Log, LinesOfThreadsNeverInterleave)
{
    LogCapture log;
    constexpr int Threads = 4, Lines = 500;
    std::vector<std::thread> threads;
    threads.reserve(Threads);
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            // Thread and counter make each message different from the others, so none is folded
            // and the number of pieces is exact: 4 * 500 lines, each with its UPS, are 4000.
            for (int i = 0; i < Lines; ++i) LogCritical("thread", static_cast<unsigned>(t), "%d-%d\n", t, i);
        });
    for (auto& th : threads) th.join();

    // Each line is whole and followed directly by its own UPS.
    const std::regex whole("thread {14}0000([0-3]) C \\1-[0-9]+\n");
    // Read only after the threads are joined, when no more pieces can be added.
    const auto& pieces = log.Pieces();
    ASSERT_EQ(pieces.size(), 2u * Threads * Lines);
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        EXPECT_EQ(pieces[i + 1].text, "UPS\n");
        // The back reference ties the thread number in the message to the one in the line number
        // column, so a line made of two threads' parts would not match.
        EXPECT_TRUE(std::regex_match(pieces[i].text, whole)) << pieces[i].text;
    }
}

} // namespace
