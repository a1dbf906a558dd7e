// The tool's command line, list and status.
#include "tests/cli/CliFixture.h"

#include "common/DecimalCommaLocale.h"

#include <cmath>
#include <cstdlib>
#include <utility>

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
        {{"status", "--help"}, CliDone, "Usage: hxr820b status [--watch] [--fahrenheit]", ""},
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

TEST_F(CliTest, StatusOnceInBothUnitsAndAsJson)
{
    auto memory = PlugSensor();
    CliRun run = Run({"status"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    char id[16];
    std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(DeviceId32("SIM0001")));
    EXPECT_TRUE(Has(run.out, std::string("ID: ") + id + "  FW: 2.04  ")) << run.out;
    EXPECT_TRUE(Has(run.out, " \xC2\xB0" "C  ")) << run.out; // the degree sign as UTF-8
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
    EXPECT_TRUE(Has(run.out, "  21.500 \xC2\xB0" "C  ")) << run.out;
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
    PlugSensor("EUR\xE2\x82\xAC" "1");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{"status"}, CliMoreThanOne, "hxr820b: More than one sensor is connected! Choose one with --serial\n"},
        {{"--lang", "da", "status"}, CliMoreThanOne,
         "hxr820b: Mere end \xC3\xA9n sensor er tilsluttet! V\xC3\xA6lg en med --serial\n"},
        {{"status", "--serial", "SIM0009"}, CliNotFound, "hxr820b: No sensor found\n"},
        {{"status", "--serial=SIM0002", "--json"}, CliDone, ""},
        // Typed in the terminal's UTF-8, in either letter case.
        {{"status", "--serial", "K\xC3\xB8l-01"}, CliDone, ""},
        {{"status", "--serial=K\xC3\x98L-01"}, CliDone, ""},
        // The Latin-1 byte itself is not what a UTF-8 terminal sends.
        {{"status", "--serial", "K\xF8l-01"}, CliNotFound, "hxr820b: No sensor found\n"},
        // What Latin-1 cannot hold is taken as discovery takes it: the unit
        // with that serial number is found, no other.
        {{"status", "--serial", "EUR\xE2\x82\xAC" "1"}, CliDone, ""},
        {{"status", "--serial", "K\xE2\x82\xACl-01"}, CliNotFound, "hxr820b: No sensor found\n"},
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
    CliRun inPlace = Run({"status", "--watch"}, "", [&] { return ++asked > 4; }, true);
    EXPECT_EQ(inPlace.out.front(), '\r');
    EXPECT_TRUE(Has(inPlace.out, "\x1B[K\r"));
    EXPECT_EQ(inPlace.out.back(), '\n');
}

TEST_F(CliTest, StatusFromASensorThatStopsAnswering)
{
    auto memory = PlugSensor();
    memory->faults.dropReplyAt = memory->repliesMade + 2;
    int asked = 0;
    CliRun run = Run({"status", "--watch"}, "", [&] { return ++asked > 100; });
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_EQ(run.err, "hxr820b: Communication failed\n");
    EXPECT_EQ(Run({"--lang", "da", "status"}).code, CliDone);
}

TEST_F(CliTest, LogGoesToStandardErrorWhenAskedFor)
{
    PlugSensor();
    EXPECT_TRUE(Has(Run({"status", "--log"}).err, " I hxr820b 1.10 13.02.12.11:08.26\n"));
    EXPECT_EQ(Run({"status"}).err, "");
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

} // namespace
