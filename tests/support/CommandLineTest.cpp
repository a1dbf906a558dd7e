/*
 * Tests how a startup command line becomes options. Tables pair a line with the options expected
 * from it, and the line itself is printed when a check fails. Options such as -console and
 * -simulate are found even inside another word, with upper and lower case kept apart, while --help
 * and --version must be words of their own. The last test first joins program arguments into such
 * a line, then parses it.
 */
#include "support/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct OptionsCase {
    std::string commandLine;
    bool console;
    bool currentCalib;
    bool burnMode;
    std::string burnFile;
};

TEST(CommandLine, OptionsAreFoundAnywhere)
{
    const std::string long300(300, 'a');
    // The file name needs a blank after -burn and ends at the first character that is not taken
    // into it: the blank in "my fw", the semicolon before "rm". A quote straight after the blank
    // leaves no name at all, and without a name burn mode stays off too. Of two -burn options the
    // first counts.
    const OptionsCase cases[] = {
        {"", false, false, false, ""},
        {"-console -currentcalib", true, true, false, ""},
        {"x-consoley", true, false, false, ""},
        {"-Console", false, false, false, ""},
        {"-burn C:\\fw\\image.bin", false, false, true, "C:\\fw\\image.bin"},
        {"-burn C:\\my fw\\image.bin", false, false, true, "C:\\my"},
        {"-burn", false, false, false, ""},
        {"-burn ", false, false, false, ""},
        {"-burnC:\\a.bin", false, false, false, ""},
        {"-burn \"/tmp/a.bin\"", false, false, false, ""},
        {"-burn a.bin -burn b.bin", false, false, true, "a.bin"},
        {"-burn /opt/fw/v1_10.bin;rm", false, false, true, "/opt/fw/v1_10.bin"},
        {"-console -burn /tmp/a.bin -currentcalib", true, true, true, "/tmp/a.bin"},
        // Paths here are longer than the 259 characters of other systems.
        {"-burn " + long300, false, false, true, long300},
        {"-burn " + long300 + " -console", true, false, true, long300},
    };
    for (const auto& c : cases) {
        StartupOptions o = ParseStartupOptions(c.commandLine.c_str());
        EXPECT_EQ(o.console, c.console) << c.commandLine;
        EXPECT_EQ(o.currentCalib, c.currentCalib) << c.commandLine;
        EXPECT_EQ(o.burnMode, c.burnMode) << c.commandLine;
        EXPECT_EQ(o.burnFile, c.burnFile) << c.commandLine;
    }
    EXPECT_FALSE(ParseStartupOptions(nullptr).console);
}

TEST(CommandLine, TraceAndTrendAreFoundLikeConsole)
{
    EXPECT_TRUE(ParseStartupOptions("-trace").trace);
    EXPECT_TRUE(ParseStartupOptions("-simulate -trace").trace);
    EXPECT_FALSE(ParseStartupOptions("-trace").console);
    EXPECT_FALSE(ParseStartupOptions("-console -Trace").trace);
    EXPECT_TRUE(ParseStartupOptions("-simulate -trend").trend);
    EXPECT_FALSE(ParseStartupOptions("-trend").trace);
    EXPECT_FALSE(ParseStartupOptions("-trace -simulate").trend);
}

TEST(CommandLine, SimulateWithOrWithoutAList)
{
    // A bare -simulate gives the list "sensor". With an equals sign the list is the text after it,
    // possibly empty, up to a blank or semicolon; commas and colons belong to it, as in line:12.
    struct Case {
        const char* commandLine;
        bool simulate;
        const char* list;
    } cases[] = {
        {"-console", false, ""},
        {"-console -simulate", true, "sensor"},
        {"-simulate=sensor,bootloader -console", true, "sensor,bootloader"},
        {"x-simulatey", true, "sensor"},
        {"-simulate=", true, ""},
        {"-simulate=bootloader;rm", true, "bootloader"},
        {"-simulate=line:12 -console", true, "line:12"},
    };
    for (const Case& c : cases) {
        StartupOptions o = ParseStartupOptions(c.commandLine);
        EXPECT_EQ(o.simulate, c.simulate) << c.commandLine;
        EXPECT_EQ(o.simulateList, c.list) << c.commandLine;
    }
}

TEST(CommandLine, HelpAndVersionOnlyAsWordsOfTheirOwn)
{
    // Blanks, tabs and the ends of the line bound a word. In --helpme, x--version,
    // -simulate=--version and /opt/fw/--help another character touches the option, so none of them
    // counts.
    struct Case {
        const char* commandLine;
        bool help;
        bool version;
    } cases[] = {
        {"--help", true, false},
        {"--version", false, true},
        {"-console --help -simulate", true, false},
        {"-burn /tmp/a.bin --version", false, true},
        {"--version --help", true, true},
        {"\t--help\t", true, false},
        {"--helpme", false, false},
        {"x--version", false, false},
        {"-simulate=--version", false, false},
        {"-help -version -h -V", false, false},
        {"--HELP", false, false},
        {"-burn /opt/fw/--help", false, false},
    };
    for (const Case& c : cases) {
        StartupOptions o = ParseStartupOptions(c.commandLine);
        EXPECT_EQ(o.help, c.help) << c.commandLine;
        EXPECT_EQ(o.version, c.version) << c.commandLine;
    }
    // The other options are read as before alongside them.
    StartupOptions o = ParseStartupOptions("-console -burn /tmp/a.bin --help");
    EXPECT_TRUE(o.console);
    EXPECT_EQ(o.burnFile, "/tmp/a.bin");
}

TEST(CommandLine, ArgumentsAfterTheProgramJoinedByBlanks)
{
    // The program's own name is left out, so a count of 1 gives an empty line. No quotes are put
    // around the path with a blank.
    const char* argv[] = {"hxr820b-gui", "-burn", "/tmp/my file.bin", "-console"};
    EXPECT_EQ(JoinCommandLine(4, argv), "-burn /tmp/my file.bin -console");
    EXPECT_EQ(JoinCommandLine(1, argv), "");
    // Joined, a path with a blank is cut at the blank, as on the command line.
    EXPECT_EQ(ParseStartupOptions(JoinCommandLine(4, argv).c_str()).burnFile, "/tmp/my");
}

} // namespace
