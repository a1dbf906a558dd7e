// hxr820b status --csv: the trend's CSV, once or on a schedule.
#include "tests/cli/CliFixture.h"

#include "common/DecimalCommaLocale.h"

#include <chrono>
#include <cstdio>
#include <regex>

namespace {

// Ends in CRLF like the rows themselves. As an array, its sizeof counts the closing NUL, so sizeof
// Header - 1 is the length to cut off the front of a run's output.
const char Header[] = "time,temperature,unit,loop_current_mA,sensor_error,serial\r\n";

// Splits at CRLF and drops the line ends. A last piece without CRLF is left out, so a row cut
// short shows up as a missing row: "a\r\nb\r\nc" gives "a" and "b". Empty input gives no rows.
std::vector<std::string> Rows(const std::string& csv)
{
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = csv.find("\r\n", at);
        if (end == std::string::npos) break;
        rows.push_back(csv.substr(at, end - at));
        at = end + 2;
    }
    return rows;
}

// The time of a row, ms since 1970 (UTC).
std::int64_t RowMillis(const std::string& row)
{
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millis = 0;
    // The fraction is read as a plain integer, so it is milliseconds only while it has exactly
    // three digits: ".050" gives 50, but ".5" would give 5. A row that does not parse fails the
    // test here, yet the calculation below still runs on whatever was read.
    EXPECT_EQ(std::sscanf(row.c_str(), "%d-%u-%uT%d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second, &millis),
              7)
        << row;
    using namespace std::chrono;
    // sys_days counts whole days from 1970-01-01 in UTC, so the time zone of the test machine has
    // no influence.
    const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() + ((hour * 60 + minute) * 60 + second) * 1000 +
           millis;
}

std::int64_t NowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST_F(CliTest, StatusCsvRowsKeepToTheirSchedule)
{
    auto memory = PlugSensor();
    memory->fixedRawTemperature = 21.5f;
    // The first row comes at once and the end of --duration is exclusive: 0.5 s at 200 ms gives
    // rows at 0, 200 and 400, and 5 s at 1000 ms stops after the one at 4000. With both limits the
    // earlier one wins: 0.6 s at 250 ms gives 0, 250 and 500, before --count 4 is reached. In
    // Fahrenheit, 21.5 * 1.8 + 32 = 70.7.
    const struct {
        std::vector<std::string> args;
        std::size_t rows;
        std::int64_t intervalMs;
        const char* values; // after the time
    } cases[] = {
        {{"status", "--csv"}, 1, 0, ",21.500,C,"},
        {{"status", "--watch", "--csv", "--count", "5"}, 5, 200, ",21.500,C,"},
        {{"status", "--watch", "--csv", "--interval", "1000", "--duration", "5"}, 5, 1000, ",21.500,C,"},
        {{"status", "--watch", "--csv", "--duration=0.5"}, 3, 200, ",21.500,C,"},
        {{"status", "--watch", "--csv", "--fahrenheit", "--count", "3", "--duration", "60"}, 3, 200, ",70.700,F,"},
        {{"status", "--watch", "--csv", "--count", "4", "--interval=250", "--duration", "0.6"}, 3, 250, ",21.500,C,"},
    };
    // regex_match needs the whole row to fit, so an extra field or a stray character fails too.
    const std::regex row(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,-?\\d+\\.\\d{3},[CF],\\d+\\.\\d{3},0,SIM0001");
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        const std::int64_t before = NowMillis();
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliDone) << run.err;
        // An assertion, since substr below throws when the output is shorter than the header.
        ASSERT_EQ(run.out.rfind(Header, 0), 0u) << run.out;
        std::vector<std::string> rows = Rows(run.out.substr(sizeof Header - 1));
        // Must stop the test on a wrong count: rows.front() below needs at least one row.
        ASSERT_EQ(rows.size(), c.rows) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
        // Wall-clock times, spaced as the schedule on the tool's clock.
        EXPECT_GE(RowMillis(rows.front()), before - 1000);
        EXPECT_LE(RowMillis(rows.front()), NowMillis() + 1000);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(std::regex_match(rows[i], row)) << rows[i];
            EXPECT_TRUE(Has(rows[i], c.values)) << rows[i];
            // The first row has no predecessor, so the interval of 0 in the single-reading case is
            // never compared.
            if (i > 0) {
                EXPECT_EQ(RowMillis(rows[i]) - RowMillis(rows[i - 1]), c.intervalMs) << rows[i];
            }
        }
    }
    // --count and --duration stop the other outputs of --watch as well.
    EXPECT_EQ(Lines(Run({"status", "--watch", "--json", "--count", "2"}).out), 2);
    // One second at the default 200 ms: readings at 0, 200, 400, 600 and 800, and no header line
    // in this output.
    EXPECT_EQ(Lines(Run({"status", "--watch", "--duration", "1"}).out), 5);
}

TEST_F(CliTest, StatusCsvOfASensorBreakHasNoTemperature)
{
    auto memory = PlugSensor();
    memory->faults.sensorBreak = true;
    // The leading "Z," ties the match to the end of the time, which proves that the temperature
    // field is empty and not merely absent. The unit still follows --fahrenheit.
    const struct {
        std::vector<std::string> args;
        const char* row; // after the time
    } cases[] = {{{"status", "--csv"}, "Z,,C,3.600,1,SIM0001\r\n"},
                 {{"status", "--csv", "--fahrenheit"}, "Z,,F,3.600,1,SIM0001\r\n"}};
    for (const auto& c : cases) {
        CliRun run = Run(c.args);
        ASSERT_EQ(run.code, CliDone) << run.err;
        EXPECT_TRUE(Has(run.out, c.row)) << run.out;
    }
}

TEST_F(CliTest, StatusCsvStoppedEndsWithEveryRowWhole)
{
    PlugSensor();
    // Four lines are the header and three rows.
    CliRun run = RunUntil({"status", "--watch", "--csv"}, [](const std::string& out) { return Lines(out) >= 4; });
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(Lines(run.out), 4);
    // The expected ending is 12 characters long, CRLF included.
    EXPECT_EQ(run.out.substr(run.out.size() - 12), ",0,SIM0001\r\n") << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(CliTest, StatusCsvKeepsItsFullStopsInADecimalCommaLocale)
{
    // Declares the guard in this scope, so the locale holds for the run below and is restored when
    // the test ends. Without such a locale the test returns here as skipped.
    HXR_DECIMAL_COMMA_LOCALE(locale);
    auto memory = PlugSensor();
    memory->fixedRawTemperature = -7.25f;
    CliRun run = Run({"status", "--watch", "--csv", "--count", "3"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    for (const std::string& row : Rows(run.out)) {
        // Six columns make five commas; a decimal comma in the temperature or the loop current
        // would add to them.
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 5) << row;
        // The header was not cut off here, so it is let through as the first row.
        EXPECT_TRUE(row == Rows(Header).front() || Has(row, ",-7.250,C,")) << row;
    }
}

// A unit unplugged for a second: no rows for that second, and --duration
// ends the watch on time, with or without a unit.
TEST_F(CliTest, StatusCsvHasNoRowsForTheTimeWithoutAUnit)
{
    std::string path = bus.Plug(std::make_unique<SimSensor>("SIM0001"));
    const std::uint32_t start = transport.Ms();
    int step = 0;
    // The callback only moves the plug and always returns false, so it never asks for a stop: the
    // watch has to end by its own --duration.
    CliRun run = Run({"status", "--watch", "--csv", "--duration", "3"}, "", [&] {
        const std::uint32_t at = transport.Ms() - start;
        if (step == 0 && at >= 1000) {
            bus.Unplug(path);
            ++step;
        }
        if (step == 1 && at >= 2000) {
            // The path is stored anew because the final Unplug needs that of the second unit.
            path = bus.Plug(std::make_unique<SimSensor>("SIM0001"));
            ++step;
        }
        return false;
    });
    EXPECT_EQ(run.code, CliDone) << run.err;
    const std::vector<std::string> rows = Rows(run.out.substr(sizeof Header - 1));
    // Three seconds at 200 ms would be 15 rows; the missing second costs about five, with one
    // either way allowed.
    ASSERT_GE(rows.size(), 9u);
    EXPECT_LE(rows.size(), 11u);
    // 200 ms apart, but once: the second and a bit until the unit was back.
    int gaps = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::int64_t step = RowMillis(rows[i]) - RowMillis(rows[i - 1]);
        if (step == 200) continue;
        ++gaps;
        EXPECT_GE(step, 1000) << rows[i];
        EXPECT_LE(step, 1400) << rows[i];
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_LE(transport.Ms() - start, 3000u);
    bus.Unplug(path);
}

// Refused before any sensor is looked for.
TEST_F(CliTest, StatusWatchOptionsOutOfRangeAreUsageErrors)
{
    // Each text need only occur somewhere in the error output. The values 199 and 86400001 lie
    // just outside the interval's range, and 2e3 is refused although it would amount to 2000.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"status", "--csv", "--json"}, "--csv and --json exclude each other"},
        {{"--json", "status", "--watch", "--csv"}, "--csv and --json exclude each other"},
        {{"status", "--interval", "500"}, "--interval goes with --watch"},
        {{"status", "--csv", "--count", "3"}, "--count goes with --watch"},
        {{"status", "--duration=1"}, "--duration goes with --watch"},
        {{"status", "--any"}, "--any goes with --watch"},
        {{"status", "--watch", "--interval", "199"}, "--interval takes milliseconds, 200 to 86400000"},
        {{"status", "--watch", "--interval", "86400001"}, "--interval takes milliseconds"},
        {{"status", "--watch", "--interval=2e3"}, "--interval takes milliseconds"},
        {{"status", "--watch", "--interval"}, "--interval needs a value"},
        {{"status", "--watch", "--count", "0"}, "--count takes a number of readings, 1 to 999999999999: 0"},
        {{"status", "--watch", "--count", "-3"}, "--count takes a number of readings"},
        {{"status", "--watch", "--count", "99999999999999999999999"}, "--count takes a number of readings"},
        {{"status", "--watch", "--duration", "0"}, "--duration takes seconds, 0.001 to 1000000000: 0"},
        {{"status", "--watch", "--duration", "-1"}, "--duration takes seconds"},
        {{"status", "--watch", "--duration", "1,5"}, "--duration takes seconds"},
        {{"status", "--watch", "--duration", "1e400"}, "--duration takes seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, CliUsage);
        EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    }
}

} // namespace
