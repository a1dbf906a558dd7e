// Where options may stand and how their values are refused: a command's own
// options before the command, "--", the help command, long options written
// with one dash as the window writes its own, a PDF kept off the terminal,
// and every number option's reasons.
#include "tests/cli/RecordFixture.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/DecimalCommaLocale.h"

namespace {

const char CsvHeader[] = "time,temperature,unit,loop_current_mA,sensor_error,serial\r\n";

std::string Shown(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    return line;
}

class Options : public LineTest {};

// The same command line with the command's own options moved in front of
// it, values included: the same result.
TEST_F(Options, ACommandsOwnOptionsMayStandBeforeIt)
{
    auto memory = PlugSensor();
    const std::string saved = dir.Path() + "/saved.xml";
    const struct {
        std::vector<std::string> args;
        int code;
        const char* out; // the start of standard output
        const char* err; // part of standard error
    } cases[] = {
        {{"--csv", "status"}, CliDone, CsvHeader, ""},
        {{"--csv", "--watch", "--count", "2", "status"}, CliDone, CsvHeader, ""},
        {{"--watch", "--json", "--count=1", "status", "--csv"}, CliUsage, "", "--csv and --json exclude each other"},
        {{"-o", saved, "read"}, CliDone, "", "Saved to "},
        {{"--fahrenheit", "--output", "-", "read"}, CliDone, "<?xml", ""},
        {{"--dry-run", "write", settings}, CliDone, "Tt1", "Dry run: nothing written"},
        {{"--dry-run", settings, "write"}, CliDone, "Tt1", "Dry run: nothing written"},
        {{"--offset", "3", "--lang", "da", "calibrate"}, CliDone, "Offset: 3 uA", ""},
        // A value that is itself a command's name stays the option's value.
        {{"--operator", "report", "report", "-o", dir.Path() + "/r.pdf"}, CliDone, "", "Saved to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    }
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(memory->calibration.CurrentOffset, 3);
}

TEST_F(Options, AStationsOptionsMayStandBeforeProvision)
{
    auto line = Line({SimLineUnit{}});
    CliRun run = RunFor(line, 1, {"--record", record, "--operator", "Jens", "provision", "--once"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    const std::vector<RecordedRow> rows = ReadRecord(record);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("operator"), "Jens");
    EXPECT_EQ(rows[0].at("command"), "provision");
    EXPECT_EQ(rows[0].at("serial"), "SIM0001");
}

// Nothing after "--" is an option: not the command's, not a global one.
TEST_F(Options, DoubleDashEndsTheOptions)
{
    PlugSensor();
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"write", "--dry-run", "--", "--yes"}, "Error reading file! --yes: No such file or directory\n"},
        {{"write", "--", "--json", "--dry-run"}, "hxr820b write: one settings file only\n"},
        {{"burn", "--", "--all"}, "--all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        CliRun run = Run(c.args);
        EXPECT_NE(run.code, CliDone);
        EXPECT_TRUE(Has(run.err, c.err)) << run.err;
        EXPECT_EQ(run.out, ""); // the --json after "--" was no option
    }

    // A file whose name starts with a dash, in the current folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    dir.Write("-odd-name.xml", TankSettings("-10.0"));
    CliRun run = Run({"write", "--dry-run", "--", "-odd-name.xml"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_TRUE(Has(run.err, "Dry run: nothing written")) << run.err;
}

TEST_F(Options, HelpCommandPrintsTheGeneralHelpOrACommands)
{
    const std::string general = Run({"--help"}).out;
    ASSERT_TRUE(Has(general, "Commands:")) << general;
    const struct {
        std::vector<std::string> args;
        std::string out; // the whole of standard output
    } cases[] = {
        {{"help"}, general},
        {{"help", "--", "status"}, Run({"status", "--help"}).out},
        {{"--lang", "da", "help", "burn"}, Run({"burn", "--help"}).out},
        {{"help", "provision"}, Run({"--help", "provision"}).out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
    // Every command the general help lists, help included, has a text of
    // its own there.
    for (const char* command :
         {"list", "status", "read", "write", "calibrate", "burn", "report", "provision", "doctor", "help"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Has(general, std::string("\n  ") + command + " ")) << general;
        CliRun run = Run({"help", command});
        EXPECT_EQ(run.code, CliDone);
        EXPECT_EQ(run.out.rfind(std::string("Usage: hxr820b ") + command, 0), 0u) << run.out;
    }

    const struct {
        std::vector<std::string> args;
        const char* err;
    } refused[] = {
        {{"help", "frob"}, "hxr820b: unknown command frob\nTry 'hxr820b --help'.\n"},
        {{"help", "status", "read"}, "hxr820b help: unexpected read\nTry 'hxr820b help --help'.\n"},
        {{"help", "--all"}, "hxr820b help: unknown option --all\nTry 'hxr820b help --help'.\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(Shown(c.args));
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliUsage);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// The window's options are written with one dash; the tool's with two.
TEST_F(Options, OneDashLongOptionsPointToTheirTwoDashForm)
{
    const struct {
        std::vector<std::string> args;
        const char* err; // the whole of standard error
    } cases[] = {
        {{"-simulate", "list"}, "hxr820b: unknown option -simulate; did you mean --simulate?\nTry 'hxr820b --help'.\n"},
        {{"-simulate=sensor,bootloader"},
         "hxr820b: unknown option -simulate=sensor,bootloader; did you mean --simulate?\nTry 'hxr820b --help'.\n"},
        {{"list", "-json"}, "hxr820b: unknown option -json; did you mean --json?\nTry 'hxr820b --help'.\n"},
        {{"-serial", "SIM0001", "status"},
         "hxr820b: unknown option -serial; did you mean --serial?\nTry 'hxr820b --help'.\n"},
        {{"-console", "status"}, "hxr820b: unknown option -console; did you mean --log?\nTry 'hxr820b --help'.\n"},
        {{"status", "-csv"},
         "hxr820b status: unknown option -csv; did you mean --csv?\nTry 'hxr820b status --help'.\n"},
        {{"-watch", "status"},
         "hxr820b status: unknown option -watch; did you mean --watch?\nTry 'hxr820b status --help'.\n"},
        {{"read", "-output=x.xml"},
         "hxr820b read: unknown option -output=x.xml; did you mean --output?\nTry 'hxr820b read --help'.\n"},
        {{"list", "-frob"}, "hxr820b list: unknown option -frob\nTry 'hxr820b list --help'.\n"},
        {{"--csv"}, "hxr820b: no command given\nTry 'hxr820b --help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliUsage);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(Options, APdfIsNotWrittenToATerminal)
{
    auto memory = PlugSensor();
    stamp = FixedReportStamp;
    const struct {
        const char* language;
        const char* err;
    } cases[] = {
        {"en", "hxr820b report: -o - writes a PDF to standard output, which is a terminal: redirect it to a file or "
               "a pipe\nTry 'hxr820b report --help'.\n"},
        {"da", "hxr820b report: -o - skriver en PDF til standard-output, som er en terminal: send den til en fil "
               "eller et r\xC3\xB8r\nTry 'hxr820b report --help'.\n"},
    };
    for (const auto& c : cases) {
        CliRun run = Run({"--lang", c.language, "report", "-o", "-"}, "", nullptr, true);
        EXPECT_EQ(run.code, CliUsage);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(memory->repliesMade, 0u); // refused before the sensor was asked

    // A file or a pipe takes it as before.
    CliRun run = Run({"report", "-o", "-"});
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(run.out.substr(0, 5), "%PDF-");
    // A file named on a terminal is no concern of standard output's.
    run = Run({"report", "-o", dir.Path() + "/r.pdf"}, "", nullptr, true);
    EXPECT_EQ(run.code, CliDone) << run.err;
}

// Every option that takes a number, each with the reason for a comma, a
// number out of range, a text that is no number and an empty value; refused
// before any sensor is looked for. (Calibrate's tests hold the dialog's ends
// and order.)
TEST_F(Options, NumberOptionsSayWhatTheyTake)
{
    auto memory = PlugSensor();
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"status", "--watch", "--duration", "1,5"},
         "hxr820b status: --duration takes seconds with a full stop as the decimal sign: 1,5"},
        {{"status", "--watch", "--duration", "0"}, "hxr820b status: --duration takes seconds, 0.001 to 1000000000: 0"},
        {{"status", "--watch", "--duration", "1000000000.001"},
         "hxr820b status: --duration takes seconds, 0.001 to 1000000000: 1000000000.001"},
        {{"status", "--watch", "--duration", "0.0005"},
         "hxr820b status: --duration takes seconds, 0.001 to 1000000000, with at most 3 decimals: 0.0005"},
        {{"status", "--watch", "--duration", "1e3"},
         "hxr820b status: --duration takes seconds, 0.001 to 1000000000: 1e3"},
        {{"status", "--watch", "--duration="}, "hxr820b status: --duration takes seconds, 0.001 to 1000000000"},
        {{"status", "--watch", "--count", "99999999999999999999"},
         "hxr820b status: --count takes a number of readings, 1 to 999999999999: 99999999999999999999"},
        {{"status", "--watch", "--count", "1,5"},
         "hxr820b status: --count takes a number of readings, a whole number from 1 to 999999999999: 1,5"},
        {{"status", "--watch", "--count", "2.0"},
         "hxr820b status: --count takes a number of readings, a whole number from 1 to 999999999999: 2.0"},
        {{"status", "--watch", "--count", "0"},
         "hxr820b status: --count takes a number of readings, 1 to 999999999999: 0"},
        {{"status", "--watch", "--count", "ten"},
         "hxr820b status: --count takes a number of readings, 1 to 999999999999: ten"},
        {{"status", "--watch", "--count="}, "hxr820b status: --count takes a number of readings, 1 to 999999999999"},
        {{"status", "--watch", "--interval", "199"},
         "hxr820b status: --interval takes milliseconds, 200 to 86400000: 199"},
        {{"status", "--watch", "--interval", "+500"},
         "hxr820b status: --interval takes milliseconds, 200 to 86400000: +500"},
        {{"status", "--watch", "--interval", "2,5"},
         "hxr820b status: --interval takes milliseconds, a whole number from 200 to 86400000: 2,5"},
        {{"status", "--watch", "--interval="}, "hxr820b status: --interval takes milliseconds, 200 to 86400000"},
        {{"calibrate", "--factor", "1,05"},
         "hxr820b calibrate: --factor takes a factor with a full stop as the decimal sign: 1,05"},
        {{"calibrate", "--factor", "1.20001"}, "hxr820b calibrate: --factor takes a factor, 0.8 to 1.2: 1.20001"},
        {{"calibrate", "--factor", "x"}, "hxr820b calibrate: --factor takes a factor, 0.8 to 1.2: x"},
        {{"calibrate", "--factor="}, "hxr820b calibrate: --factor takes a factor, 0.8 to 1.2"},
        {{"calibrate", "--offset", "12,5"},
         "hxr820b calibrate: --offset takes microamperes, a whole number from -1000 to 1000: 12,5"},
        {{"calibrate", "--offset", "1001"}, "hxr820b calibrate: --offset takes microamperes, -1000 to 1000: 1001"},
        {{"calibrate", "--offset", "-"}, "hxr820b calibrate: --offset takes microamperes, -1000 to 1000: -"},
        {{"calibrate", "--offset="}, "hxr820b calibrate: --offset takes microamperes, -1000 to 1000"},
        {{"calibrate", "--constant-current", "99999999999999999999"},
         "hxr820b calibrate: --constant-current takes microamperes, 3400 to 34000: 99999999999999999999"},
        {{"calibrate", "--constant-current", "4,000"},
         "hxr820b calibrate: --constant-current takes microamperes, a whole number from 3400 to 34000: 4,000"},
        {{"calibrate", "--constant-current", "4k"},
         "hxr820b calibrate: --constant-current takes microamperes, 3400 to 34000: 4k"},
        {{"calibrate", "--constant-current="},
         "hxr820b calibrate: --constant-current takes microamperes, 3400 to 34000"},
        // In the language asked for.
        {{"--lang", "da", "status", "--watch", "--duration", "1,5"},
         "hxr820b status: --duration tager sekunder med punktum som decimaltegn: 1,5"},
        {{"--lang", "da", "status", "--watch", "--count", "0"},
         "hxr820b status: --count tager et antal m\xC3\xA5linger, 1 til 999999999999: 0"},
        {{"--lang", "da", "calibrate", "--offset", "0.5"},
         "hxr820b calibrate: --offset tager mikroampere, et helt tal fra -1000 til 1000: 0.5"},
        {{"--lang", "da", "calibrate", "--factor", "1.2345678"},
         "hxr820b calibrate: --factor tager en faktor, 0.8 til 1.2, med h\xC3\xB8jst 5 decimaler: 1.2345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliUsage);
        const std::string command = c.args[c.args[0] == "--lang" ? 2 : 0];
        EXPECT_EQ(run.err, std::string(c.reason) + "\nTry 'hxr820b " + command + " --help'.\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(memory->repliesMade, 0u);
}

// The ends of each range are taken, with a full stop whatever the locale.
TEST_F(Options, NumberOptionsTakeTheEndsOfTheirRanges)
{
    auto memory = PlugSensor();
    HXR_DECIMAL_COMMA_LOCALE(locale);
    const std::vector<std::string> cases[] = {
        {"status", "--watch", "--csv", "--count", "1", "--interval", "200"},
        {"status", "--watch", "--csv", "--count", "1", "--interval=86400000"},
        {"status", "--watch", "--csv", "--duration", "0.001"},
        {"status", "--watch", "--csv", "--count", "999999999999", "--duration", "0.4000"},
        {"calibrate", "--offset", "-1000", "--factor", "0.8", "--constant-current", "3400"},
        {"calibrate", "--offset", "1000", "--factor", "1.20000", "--constant-current", "34000"},
        {"calibrate", "--offset", "-0", "--factor", ".9", "--no-constant-current"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(Shown(args));
        CliRun run = Run(args);
        EXPECT_EQ(run.code, CliDone) << run.err;
    }
    EXPECT_EQ(memory->calibration.CurrentOffset, 0);
    EXPECT_EQ(memory->calibration.CurrentFactor, 90000);
}

} // namespace
