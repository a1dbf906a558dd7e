// The tool's command line, list and status.
#include "tests/cli/CliFixture.h"

#include "common/DecimalCommaLocale.h"
#include "common/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST_F(CliTest, CommandLineUsageHelpAndVersion)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out; // part of standard output
        const char* err; // part of standard error
    } cases[] = {
        {{}, CliUsage, "", "no command given"},
        {{"--help"}, CliDone, "Exit codes: 0 done, 1 failed, 2 usage error", ""},
        {{"-h"}, CliDone, "Commands:", ""},
        {{"status", "--help"}, CliDone, "Usage: hxr820b status [--watch [--interval MS] [--count N]", ""},
        {{"--help", "write"}, CliDone, "Usage: hxr820b write FILE", ""},
        {{"--version"}, CliDone, "hxr820b 1.10\n", ""},
        {{"frob"}, CliUsage, "", "unknown command frob"},
        {{"list", "--frob"}, CliUsage, "", "hxr820b list: unknown option --frob\nTry 'hxr820b list --help'."},
        {{"list", "extra"}, CliUsage, "", "unexpected extra"},
        {{"status", "--watch=1"}, CliUsage, "", "--watch takes no value"},
        {{"read", "-o"}, CliUsage, "", "-o needs a value"},
        {{"write"}, CliUsage, "", "no settings file given"},
        {{"write", "a.xml", "b.xml"}, CliUsage, "", "one settings file only"},
        {{"--lang", "de", "list"}, CliUsage, "", "--lang takes da or en"},
        {{"list", "--serial"}, CliUsage, "", "--serial needs a value"},
        {{"--serial=", "list"}, CliUsage, "", "--serial needs a serial number"},
        {{"--simulate=sensor,toaster", "list"}, CliUsage, "", "unknown simulated device toaster"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(Has(run.out, c.out)) << run.out;
        EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    }
}

TEST_F(CliTest, ListShowsSensorsAndBootloaders)
{
    CliRun none = Run({"list"});
    EXPECT_EQ(none.code, CliNotFound);
    EXPECT_EQ(none.err, "hxr820b: No sensor or bootloader found\n");
    EXPECT_EQ(Run({"--lang", "da", "list"}).err, "hxr820b: Ingen sensor eller bootloader fundet\n");

    PlugSensor("SIM0001");
    bus.Plug(std::make_unique<SimBootloader>("SIM0002"));
    PlugSensor("SIM0003");
    CliRun run = Run({"list"});
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(run.out, "sensor      HXR820B            SIM0001    sim:hidraw0\n"
                       "sensor      HXR820B            SIM0003    sim:hidraw2\n"
                       "bootloader  HXR820B Bootloader SIM0002    sim:hidraw1\n");

    // A listing holds nothing: the sensors are free for the next command.
    EXPECT_TRUE(ListedDevices().empty());
    QJsonObject json = Json(Run({"--json", "list"}).out);
    QJsonArray devices = json["devices"].toArray();
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[2].toObject()["mode"].toString(), "bootloader");
    EXPECT_EQ(devices[2].toObject()["serial"].toString(), "SIM0002");
    EXPECT_EQ(devices[0].toObject()["path"].toString(), "sim:hidraw0");
    EXPECT_TRUE(json["noAccess"].toArray().isEmpty());

    CliRun one = Run({"list", "--serial", "sim0003"});
    EXPECT_EQ(one.out, "sensor      HXR820B            SIM0003    sim:hidraw2\n");
}

// A serial number with Danish letters takes a column for each: the paths
// after it stay in line with the others' (padding by bytes would set them
// one column short for each letter).
TEST_F(CliTest, ListLinesUpDanishLetters)
{
    PlugSensor("KØL01");
    PlugSensor("SIM0002");
    PlugSensor("ÆØÅ-7");
    for (const char* language : {"da", "en"}) {
        CliRun run = Run({"--lang", language, "list"});
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(run.out, "sensor      HXR820B            KØL01      sim:hidraw0\n"
                           "sensor      HXR820B            SIM0002    sim:hidraw1\n"
                           "sensor      HXR820B            ÆØÅ-7      sim:hidraw2\n")
            << language;
    }
}

TEST_F(CliTest, StatusOnceInBothUnitsAndAsJson)
{
    auto memory = PlugSensor();
    CliRun run = Run({"status"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    char id[16];
    std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(DeviceId32("SIM0001")));
    EXPECT_TRUE(Has(run.out, std::string("ID: ") + id + "  FW: 2.04  ")) << run.out;
    EXPECT_TRUE(Has(run.out, " \xC2\xB0"
                             "C  "))
        << run.out; // the degree sign as UTF-8
    EXPECT_TRUE(Has(run.out, " mA\n"));

    QJsonObject celsius = Json(Run({"status", "--json"}).out);
    QJsonObject fahrenheit = Json(Run({"status", "--json", "--fahrenheit"}).out);
    EXPECT_EQ(celsius["serial"].toString(), "SIM0001");
    EXPECT_EQ(celsius["deviceId"].toString(), id);
    EXPECT_EQ(celsius["firmware"].toString(), "2.04 12.11.2026");
    EXPECT_EQ(celsius["unit"].toString(), "C");
    EXPECT_EQ(fahrenheit["unit"].toString(), "F");
    EXPECT_NEAR(fahrenheit["temperature"].toDouble(), celsius["temperature"].toDouble() * 1.8 + 32, 0.2);
    EXPECT_GT(celsius["loopCurrent"].toDouble(), 3.8);
    EXPECT_FALSE(celsius["sensorError"].toBool());

    memory->faults.sensorBreak = true;
    EXPECT_TRUE(Has(Run({"status"}).out, "  ERROR  3.600 mA\n"));
    QJsonObject broken = Json(Run({"status", "--json"}).out);
    EXPECT_TRUE(broken["sensorError"].toBool());
    EXPECT_TRUE(broken["temperature"].isNull());
}

TEST_F(CliTest, StatusNumbersKeepTheirFullStopInADecimalCommaLocale)
{
    HXR_DECIMAL_COMMA_LOCALE(locale);
    auto memory = PlugSensor();
    memory->fixedRawTemperature = 21.5f;
    CliRun run = Run({"status"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    EXPECT_TRUE(Has(run.out, "  21.500 \xC2\xB0"
                             "C  "))
        << run.out;
    EXPECT_EQ(run.out.find(','), std::string::npos) << run.out;
    CliRun json = Run({"status", "--json"});
    EXPECT_EQ(json.out.find(','), json.out.find(",\"")) << json.out; // commas only between members
    QJsonObject status = Json(json.out);
    EXPECT_GT(status["loopCurrent"].toDouble(), 3.8);
    EXPECT_TRUE(status["temperature"].isDouble());
}

TEST_F(CliTest, StatusPicksOneSensorOnlyWhenTold)
{
    PlugSensor("SIM0001");
    PlugSensor("SIM0002");
    // Serial numbers as the system gives them (UTF-8): one Latin-1 holds,
    // one it does not.
    PlugSensor("K\xC3\xB8l-01");
    PlugSensor("EUR\xE2\x82\xAC"
               "1");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{"status"}, CliMoreThanOne, "hxr820b: More than one sensor is connected! Choose one with --serial\n"},
        {{"--lang", "da", "status"},
         CliMoreThanOne,
         "hxr820b: Mere end \xC3\xA9n sensor er tilsluttet! V\xC3\xA6lg en med --serial\n"},
        {{"status", "--serial", "SIM0009"}, CliNotFound, "hxr820b: No sensor with serial number SIM0009 found\n"},
        {{"status", "--serial=SIM0002", "--json"}, CliDone, ""},
        // Typed in the terminal's UTF-8, in either letter case.
        {{"status", "--serial", "K\xC3\xB8l-01"}, CliDone, ""},
        {{"status", "--serial=K\xC3\x98L-01"}, CliDone, ""},
        // The Latin-1 byte itself is not what a UTF-8 terminal sends.
        {{"status", "--serial", "K\xF8l-01"}, CliNotFound, "hxr820b: No sensor with serial number K\xF8l-01 found\n"},
        // What Latin-1 cannot hold is taken as discovery takes it: the unit
        // with that serial number is found, no other.
        {{"status", "--serial",
          "EUR\xE2\x82\xAC"
          "1"},
         CliDone,
         ""},
        {{"status", "--serial", "K\xE2\x82\xACl-01"},
         CliNotFound,
         "hxr820b: No sensor with serial number K\xE2\x82\xACl-01 found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(Json(Run({"--serial", "SIM0002", "--json", "status"}).out)["serial"].toString(), "SIM0002");
    EXPECT_EQ(Json(Run({"--serial", "k\xC3\xB8l-01", "--json", "status"}).out)["serial"].toString(),
              QString::fromUtf8("K\xC3\xB8l-01"));
    // Nothing was left open by the refusals.
    EXPECT_TRUE(ListedDevices().empty());
}

TEST_F(CliTest, StatusWatchReadsFiveTimesASecondUntilStopped)
{
    PlugSensor();
    int asked = 0;
    const std::uint32_t start = transport.Ms();
    // The stop is asked four times per reading.
    CliRun run = Run({"status", "--watch", "--json"}, "", [&] { return ++asked > 4 * 3; });
    EXPECT_EQ(run.code, CliDone);
    int lines = 0;
    for (char c : run.out) lines += c == '\n';
    EXPECT_EQ(lines, 4);
    EXPECT_EQ(Json(run.out, 3)["serial"].toString(), "SIM0001");
    const std::uint32_t elapsed = transport.Ms() - start;
    EXPECT_GE(elapsed, 600u);
    EXPECT_LT(elapsed, 700u);

    // On a terminal the reading is rewritten in place.
    asked = 0;
    CliRun inPlace = Run(
        {"status", "--watch"}, "", [&] { return ++asked > 4; }, true);
    EXPECT_EQ(inPlace.out.front(), '\r');
    EXPECT_TRUE(Has(inPlace.out, "\x1B[K\r"));
    EXPECT_EQ(inPlace.out.back(), '\n');
}

TEST_F(CliTest, StatusFromASensorThatStopsAnswering)
{
    // Once: the one exchange fails. Watched: the lost reply is a lost
    // connection, the same unit is back at the next look, and --count
    // counts the rows made.
    auto memory = PlugSensor();
    memory->faults.dropReplyAt = memory->repliesMade + 1;
    CliRun once = Run({"status"});
    EXPECT_EQ(once.code, CliFailed);
    EXPECT_EQ(once.err, "hxr820b: Communication failed\n");

    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"status", "--watch", "--count", "5"},
         "hxr820b: Connection lost: SIM0001\nhxr820b: Connection back: SIM0001\n"},
        {{"--lang", "da", "status", "--watch", "--count", "5"},
         "hxr820b: Forbindelsen er tabt: SIM0001\nhxr820b: Forbindelsen er tilbage: SIM0001\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        memory->faults.dropReplyAt = memory->repliesMade + 3;
        int asked = 0;
        CliRun run = Run(c.args, "", [&] { return ++asked > 1000; });
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(Lines(run.out), 5);
        EXPECT_EQ(run.err, c.err);
        EXPECT_LT(asked, 1000);
    }
}

// A watch goes on across an unplugged unit: no rows meanwhile, the same
// unit taken back, another one only with --any.
TEST_F(CliTest, StatusWatchGoesOnUntilTheUnitIsBack)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* pluggedBack; // after a second without a unit
        const char* err;
        int rows;               // five a second while there is a unit
        const char* lastSerial; // of the last row
    } cases[] = {
        {"the same unit",
         {"status", "--watch", "--json"},
         "SIM0001",
         "hxr820b: Connection lost: SIM0001\nhxr820b: Connection back: SIM0001\n",
         10,
         "SIM0001"},
        {"another unit is not taken",
         {"status", "--watch", "--json"},
         "SIM0002",
         "hxr820b: Connection lost: SIM0001\n",
         5,
         "SIM0001"},
        {"another unit with --any",
         {"status", "--watch", "--any", "--json"},
         "SIM0002",
         "hxr820b: Connection lost: SIM0001\nhxr820b: Connection back: SIM0002\n",
         10,
         "SIM0002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = bus.Plug(std::make_unique<SimSensor>("SIM0001"));
        const std::uint32_t start = transport.Ms();
        bool unplugged = false, plugged = false;
        // Unplugged at 1 s, plugged in at 2 s, stopped at 3 s.
        CliRun run = Run(c.args, "", [&] {
            const std::uint32_t at = transport.Ms() - start;
            if (!unplugged && at >= 1000) {
                bus.Unplug(path);
                unplugged = true;
            }
            if (!plugged && at >= 2000) {
                path = bus.Plug(std::make_unique<SimSensor>(c.pluggedBack));
                plugged = true;
            }
            return at >= 3000;
        });
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_NEAR(Lines(run.out), c.rows, 1);
        EXPECT_EQ(Json(run.out, Lines(run.out) - 1)["serial"].toString(), c.lastSerial);
        bus.Unplug(path);
    }
}

// The characters of a UTF-8 line (the tool prints Latin-1 ones only: one
// column each).
std::size_t Columns(const std::string& utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The updates of a line rewritten in place, without their "erase to the end".
std::vector<std::string> InPlaceUpdates(const std::string& text)
{
    std::vector<std::string> updates;
    std::size_t at = 0;
    while ((at = text.find('\r', at)) != std::string::npos) {
        std::size_t end = text.find_first_of("\r\x1B\n", ++at);
        updates.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return updates;
}

// A line wider than the terminal would wrap and scroll a new line per
// update: it is cut instead, and only on a terminal.
TEST_F(CliTest, StatusWatchFitsItsLineToTheTerminal)
{
    PlugSensor();
    constexpr std::size_t Whole = 0; // the full line, about 45 characters
    const struct {
        bool terminal;
        int columns;
        std::size_t width; // of each line shown
    } cases[] = {{true, 30, 29}, {true, 8, 7}, {true, 0, Whole}, {false, 30, Whole}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.terminal << " " << c.columns);
        columns = c.columns;
        int asked = 0;
        CliRun run = Run(
            {"status", "--watch"}, "", [&] { return ++asked > 4 * 3; }, c.terminal);
        EXPECT_EQ(run.code, CliDone) << run.err;
        std::vector<std::string> lines;
        if (c.terminal) {
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out; // at the end only
            lines = InPlaceUpdates(run.out);
        } else {
            EXPECT_EQ(run.out.find('\r'), std::string::npos);
            std::istringstream text(run.out);
            for (std::string line; std::getline(text, line);) lines.push_back(line);
        }
        EXPECT_GE(lines.size(), 3u);
        for (const std::string& line : lines) {
            if (c.width == Whole)
                EXPECT_GT(Columns(line), 40u) << line;
            else
                EXPECT_EQ(Columns(line), c.width) << line;
        }
    }
}

// | head -n 3: once nobody reads, the command ends at its next step and lets
// the sensor go, instead of reading it for ever. A watch whose reader took
// what it wanted has done its job and ends quietly; output that did not get
// out otherwise (a full disk, or any other command) is a failure.
TEST_F(CliTest, OutputNobodyReadsEndsTheCommand)
{
    PlugSensor();
    const std::string failed = "hxr820b: Standard output cannot be written (a closed pipe or a full disk)\n";
    const struct {
        std::vector<std::string> args;
        std::size_t lines; // what the reader takes before it goes
        bool diskFull;
        int code;
    } cases[] = {
        {{"status", "--watch"}, 3, false, CliDone},
        {{"status", "--watch", "--json"}, 3, false, CliDone},
        {{"status", "--watch", "--csv"}, 3, false, CliDone},
        {{"status", "--watch", "--count", "10"}, 0, false, CliDone},
        {{"status", "--watch"}, 3, true, CliFailed},
        {{"status", "--watch", "--csv"}, 3, true, CliFailed},
        {{"status"}, 0, false, CliFailed},
        {{"list"}, 0, false, CliFailed},
        {{"read"}, 2, false, CliFailed},
        {{"calibrate"}, 1, false, CliFailed},
        {{"--version"}, 0, false, CliFailed},
        {{"status", "--help"}, 0, false, CliFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back() + (c.diskFull ? " (disk full)" : " (pipe closed)"));
        outLines = c.lines;
        outDiskFull = c.diskFull;
        int asked = 0;
        CliRun run = Run(c.args, "", [&] { return ++asked > 1000; });
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), c.lines);
        if (c.code == CliDone)
            EXPECT_EQ(run.err, "");
        else
            EXPECT_TRUE(Has(run.err, failed)) << run.err;
        EXPECT_LT(asked, 20); // ended by the failed write, not by a stop
    }
    EXPECT_TRUE(ListedDevices().empty());
    outLines = SIZE_MAX;
    outDiskFull = false;
    EXPECT_EQ(Run({"--lang", "da", "status"}).code, CliDone); // free for the next command
}

// A sensor another program (or another copy of the tool) holds is named,
// not taken for no sensor at all.
// A unit in its bootloader is no sensor, but it is what the user has
// plugged in: say so, and how it gets firmware.
TEST_F(CliTest, OnlyABootloaderIsNamedWithHowToBurnIt)
{
    bus.Plug(std::make_unique<SimBootloader>("SIM0007"));
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"status"},
         "hxr820b: No sensor found, but a bootloader (SIM0007): give it firmware with hxr820b burn IMAGE\n"},
        {{"--lang", "da", "read"},
         "hxr820b: Ingen sensor fundet, men en bootloader (SIM0007): den f\xC3\xA5r firmware med hxr820b burn FIL\n"},
        {{"--serial", "SIM0007", "calibrate"},
         "hxr820b: No sensor found, but a bootloader (SIM0007): give it firmware with hxr820b burn IMAGE\n"},
        // Another unit's bootloader is not the one asked for.
        {{"--serial", "SIM0008", "status"}, "hxr820b: No sensor with serial number SIM0008 found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliNotFound);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(CliTest, ASensorInUseElsewhereIsNamed)
{
    PlugSensor("SIM0001");
    int error = 0;
    std::unique_ptr<HidHandle> elsewhere = bus.Open("sim:hidraw0", error);
    ASSERT_TRUE(elsewhere);
    const std::string english = "hxr820b: A sensor was found at sim:hidraw0, but another program is using it\n";
    const std::string danish = "hxr820b: En sensor er fundet p\xC3\xA5 sim:hidraw0, men et andet program bruger den\n";
    TempDir dir;
    const std::string settings = dir.Write(
        "settings.xml", "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'><HXR820B><Jto>0.00</Jto>"
                        "<Jtf>1.0000</Jtf><Mode>0</Mode><Tt1>0.0</Tt1><Tt2>100.0</Tt2><St>25.0</St><Ht>1.0</Ht>"
                        "</HXR820B></Brimvale>");
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"status"}, "", english},
        {{"--lang", "da", "status"}, "", danish},
        {{"read"}, "", english},
        {{"calibrate"}, "", english},
        {{"write", settings, "--yes"}, "", english},
        {{"list"}, "in use      sim:hidraw0\n", english},
        {{"--lang", "da", "list"}, "in use      sim:hidraw0\n", danish},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliNotFound);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    QJsonObject listed = Json(Run({"--json", "list"}).out);
    EXPECT_TRUE(listed["devices"].toArray().isEmpty());
    EXPECT_EQ(listed["inUse"].toArray(), QJsonArray{"sim:hidraw0"});
    EXPECT_EQ(listed["exit"].toInt(), CliNotFound);

    // Another sensor that is free is taken, and the held one is listed.
    PlugSensor("SIM0002");
    EXPECT_EQ(Run({"status"}).code, CliDone);
    CliRun both = Run({"list"});
    EXPECT_EQ(both.code, CliDone);
    EXPECT_EQ(both.out, "sensor      HXR820B            SIM0002    sim:hidraw1\nin use      sim:hidraw0\n");
    elsewhere.reset();
    EXPECT_EQ(Run({"--serial", "SIM0001", "status"}).code, CliDone);
}

// With --json a script always gets one object on standard output, errors
// included, the error in English whatever the language; people still read
// the message in their language on standard error.
TEST_F(CliTest, JsonErrorsAreAnObjectOnStandardOutput)
{
    PlugSensor("SIM0001");
    PlugSensor("SIM0002");
    const struct {
        std::vector<std::string> args;
        int code;
        const char* error;   // the start of "error" (UTF-8)
        const char* message; // the start of "message" and of standard error's line; null: `error`
    } cases[] = {
        {{"--json"}, CliUsage, "no command given", nullptr},
        {{"--json", "frob"}, CliUsage, "unknown command frob", nullptr},
        {{"--lang", "de", "--json", "list"}, CliUsage, "--lang takes da or en", nullptr},
        {{"--json", "list", "--frob"}, CliUsage, "unknown option --frob", nullptr},
        {{"--json", "--simulate=toaster", "list"}, CliUsage, "unknown simulated device toaster", nullptr},
        {{"--json", "status"}, CliMoreThanOne, "More than one sensor is connected! Choose one with --serial", nullptr},
        {{"--json", "--lang", "da", "status"},
         CliMoreThanOne,
         "More than one sensor is connected! Choose one with --serial",
         "Mere end \xC3\xA9n sensor er tilsluttet! V\xC3\xA6lg en med --serial"},
        {{"--json", "--serial", "SIM0009", "status"},
         CliNotFound,
         "No sensor with serial number SIM0009 found",
         nullptr},
        {{"--json", "--serial", "SIM0009", "list"}, CliNotFound, "No sensor or bootloader found", nullptr},
        {{"--json", "--serial", "SIM0001", "calibrate", "--offset", "5000"},
         CliUsage,
         "--offset takes microamperes, -1000 to 1000: 5000",
         nullptr},
        {{"--json", "--serial", "SIM0001", "write", "/nonexistent/tank.xml"},
         CliFailed,
         "Error reading file!",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const char* message = c.message ? c.message : c.error;
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        QJsonObject json = Json(run.out);
        EXPECT_EQ(json["exit"].toInt(), c.code);
        EXPECT_TRUE(json["error"].toString().startsWith(QString::fromUtf8(c.error))) << run.out;
        EXPECT_TRUE(json["message"].toString().startsWith(QString::fromUtf8(message))) << run.out;
        EXPECT_TRUE(Has(run.err, message)) << run.err;
    }
    // What is not UTF-8 cannot spoil the document: U+FFFD stands for it.
    EXPECT_EQ(Json(Run({"--json", "fr\xFFob"}).out)["error"].toString(),
              QString::fromUtf8("unknown command fr\xEF\xBF\xBDob"));
}

TEST_F(CliTest, LogGoesToStandardErrorWhenAskedFor)
{
    PlugSensor();
    EXPECT_TRUE(Has(Run({"status", "--log"}).err, " I hxr820b 1.10 13.02.12.11:08.26\n"));
    EXPECT_EQ(Run({"status"}).err, "");
}

TEST_F(CliTest, TraceLogsEveryReportBothWays)
{
    PlugSensor();
    const CliRun traced = Run({"--trace", "status"});
    EXPECT_EQ(traced.code, CliDone);
    // The log, and one line per report: the request with its ID 0 as it is
    // written, the reply as it is read.
    EXPECT_TRUE(Has(traced.err, " I hxr820b 1.10 13.02.12.11:08.26\n")) << traced.err;
    EXPECT_TRUE(Has(traced.err, " ms out   65: 00 ")) << traced.err;
    EXPECT_TRUE(Has(traced.err, " ms in    64: ")) << traced.err;
    // Off again after the run, and never there without --trace.
    EXPECT_FALSE(Has(Run({"status", "--log"}).err, " ms out "));
}

} // namespace

namespace {

TEST(CliLanguage, FollowsTheFirstLocaleVariableSet)
{
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        int language;
    } cases[] = {
        {nullptr, nullptr, nullptr, LanguageEnglish},
        {nullptr, nullptr, "da_DK.UTF-8", LanguageDanish},
        {nullptr, "da_DK", "en_GB.UTF-8", LanguageDanish},
        {"C", "da_DK", "da_DK", LanguageEnglish},
        {"", "", "da", LanguageDanish}, // set but empty counts as not set
    };
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names)
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    for (const Case& c : cases) {
        const char* values[] = {c.all, c.messages, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                ::setenv(names[i], values[i], 1);
            else
                ::unsetenv(names[i]);
        }
        EXPECT_EQ(LanguageFromEnvironment(), c.language) << (c.lang ? c.lang : "-");
    }
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

// A dropped SSH session or a closed terminal (SIGHUP) asks for a stop as
// Ctrl+C and SIGTERM do, instead of killing a burn half-way; a closed pipe
// kills nothing. Each signal goes to a child of its own, which the handlers
// may change freely.
TEST(CliSignals, StopSignalsAskForAStopAndKillNothing)
{
    const struct {
        int signal;
        bool stop;
    } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGPIPE, false}};
    for (const auto& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            InstallStopSignals();
            ::raise(c.signal);
            ::_exit(StopSignalled() ? 10 : 20);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        SCOPED_TRACE(c.signal);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), c.stop ? 10 : 20);
    }
}

} // namespace
