// The trend store: what it keeps, the plot's columns it reduces it to, and
// its CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/DecimalCommaLocale.h"
#include "support/NumberText.h"
#include "trend/TrendStore.h"

namespace {

constexpr std::int64_t Noon = 1797336000000; // 2026-12-15T12:00:00Z

StatusReply Status(float celsius, std::uint16_t microamps, bool sensorError = false)
{
    StatusReply status{};
    status.Temperature = celsius;
    status.LoopCurrent = microamps;
    status.SensorError = sensorError ? 1 : 0;
    return status;
}

// A reading at `millis` on both clocks: the wall clock as the monotonic one.
void AddAt(TrendStore& store, std::int64_t millis, const StatusReply& status, const std::string& serial = "")
{
    store.Add(static_cast<std::uint64_t>(millis) * 1000, millis, status, serial);
}

bool HasTemperature(const TrendReading& reading)
{
    return !reading.sensorError && std::isfinite(reading.celsius);
}

// A supervision's day in small: readings every 200 ms or so, with silences
// on either side of the 2 s that breaks the line, lost connections, runs of
// sensor breaks, a reply without a number for a temperature, and readings
// made in the same millisecond as the one before. Fed to `store`; what it
// should hold comes back.
std::vector<TrendReading> RandomSeries(std::uint32_t seed, std::size_t count, TrendStore& store)
{
    std::mt19937 random(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<TrendReading> kept;
    std::int64_t time = Noon;
    double celsius = -3;
    int breakLeft = 0;
    bool gap = false;
    while (kept.size() < count) {
        std::int64_t step = 200 + pick(-20, 20);
        if (chance(0.002)) step = std::vector<int>{1500, 1999, 2000, 2001, 2500, 9000}[pick(0, 5)];
        if (chance(0.001)) step = 0; // in the same millisecond as the last one
        if (chance(0.002)) {
            store.AddGap(time);
            gap = true;
            step = pick(1000, 60000);
        }
        if (breakLeft == 0 && chance(0.003)) breakLeft = pick(1, 60);
        time += step;
        celsius += std::normal_distribution<double>(0, 0.05)(random);
        const bool broken = breakLeft > 0;
        breakLeft -= broken ? 1 : 0;
        float shown = broken ? 850.0f : static_cast<float>(celsius);
        if (!broken && chance(0.0005)) shown = std::numeric_limits<float>::quiet_NaN();
        const auto microamps =
            static_cast<std::uint16_t>(broken ? 3600 : 4000 + std::clamp(celsius + 20, 0.0, 160.0) * 100);
        AddAt(store, time, Status(shown, microamps, broken));

        TrendReading reading;
        reading.millis = kept.empty() ? time : std::max(time, kept.back().millis + 1);
        reading.celsius = shown;
        reading.microamps = microamps;
        reading.sensorError = broken;
        reading.afterGap = gap;
        gap = false;
        kept.push_back(reading);
    }
    return kept;
}

// The plot worked out the long way: every reading visited once, each line
// breaking where the step into a column's first reading crosses a gap, a
// silence longer than MaxStepMillis or (the temperature's) a sensor break.
std::vector<TrendColumn> BruteForce(const std::vector<TrendReading>& readings, std::int64_t from, std::int64_t to,
                                    int columns)
{
    std::vector<TrendColumn> plot(columns);
    std::vector<std::int64_t> starts;
    for (int c = 0; c <= columns; ++c) starts.push_back(from + (to - from) * c / columns);
    int c = 0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const TrendReading& reading = readings[i];
        if (reading.millis < from || reading.millis >= to) continue;
        while (reading.millis >= starts[c + 1]) ++c;
        TrendColumn& column = plot[c];
        if (!column.readings) {
            column.readings = true;
            column.currentBreakBefore =
                i == 0 || reading.afterGap || reading.millis - readings[i - 1].millis > TrendStore::MaxStepMillis;
            column.breakBefore =
                column.currentBreakBefore || !HasTemperature(reading) || !HasTemperature(readings[i - 1]);
            column.sensorErrorGoesOn = !column.currentBreakBefore && reading.sensorError && readings[i - 1].sensorError;
            column.minMicroamps = column.maxMicroamps = reading.microamps;
        }
        column.minMicroamps = std::min(column.minMicroamps, reading.microamps);
        column.maxMicroamps = std::max(column.maxMicroamps, reading.microamps);
        if (HasTemperature(reading)) {
            if (!column.temperature) column.minCelsius = column.maxCelsius = reading.celsius;
            column.temperature = true;
            column.minCelsius = std::min(column.minCelsius, reading.celsius);
            column.maxCelsius = std::max(column.maxCelsius, reading.celsius);
        }
        column.sensorError |= reading.sensorError;
        column.disconnected |= reading.afterGap;
    }
    return plot;
}

std::string Text(const TrendColumn& column)
{
    if (!column.readings) return "empty";
    std::string text = column.temperature
                           ? FixedText(column.minCelsius, 9) + ".." + FixedText(column.maxCelsius, 9) + " C"
                           : "no temperature";
    text += "  " + std::to_string(column.minMicroamps) + ".." + std::to_string(column.maxMicroamps) + " uA";
    if (column.breakBefore) text += "  break";
    if (column.currentBreakBefore) text += "  current-break";
    if (column.sensorError) text += "  sensor-error";
    if (column.sensorErrorGoesOn) text += "  sensor-error-goes-on";
    if (column.disconnected) text += "  disconnected";
    return text;
}

TEST(TrendStore, ReduceGivesWhatEveryReadingWouldGive)
{
    TrendStore store;
    const std::vector<TrendReading> readings = RandomSeries(820, 40000, store);

    // The store holds what it was given, found by time as a sorted list is.
    ASSERT_EQ(store.Size(), readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const TrendReading& held = store.At(i);
        ASSERT_EQ(held.millis, readings[i].millis) << i;
        ASSERT_EQ(held.microamps, readings[i].microamps) << i;
        ASSERT_EQ(held.sensorError, readings[i].sensorError) << i;
        ASSERT_EQ(held.afterGap, readings[i].afterGap) << i;
    }
    const std::int64_t first = store.FirstMillis(), last = store.LastMillis();
    EXPECT_EQ(first, readings.front().millis);
    EXPECT_EQ(last, readings.back().millis);
    for (std::int64_t time = first - 1000; time <= last + 1000; time += 997) {
        const auto expected = std::lower_bound(readings.begin(), readings.end(), time,
                                               [](const TrendReading& r, std::int64_t t) { return r.millis < t; });
        ASSERT_EQ(store.LowerBound(time), static_cast<std::size_t>(expected - readings.begin())) << time;
    }

    const std::int64_t middle = first + (last - first) / 2;
    const struct {
        const char* name;
        std::int64_t from, to;
    } windows[] = {
        {"a minute", middle, middle + 60000},
        {"an hour", first + 600000, first + 4200000},
        {"everything", first, last + 1},
        {"partly before the first", first - 600000, first + 600000},
        {"after the last", last + 1, last + 600001},
    };
    for (const auto& window : windows) {
        for (int columns : {1, 7, 640, 1200, 4000}) {
            SCOPED_TRACE(testing::Message() << window.name << ", " << columns << " columns");
            const std::vector<TrendColumn> plot = store.Reduce(window.from, window.to, columns);
            const std::vector<TrendColumn> expected = BruteForce(readings, window.from, window.to, columns);
            ASSERT_EQ(plot.size(), expected.size());
            for (int c = 0; c < columns; ++c) ASSERT_EQ(Text(plot[c]), Text(expected[c])) << "column " << c;
        }
    }
}

TEST(TrendStore, LinesBreakAtGapsLongSilencesAndSensorBreaks)
{
    TrendStore store;
    AddAt(store, 0, Status(20.0f, 8000));
    AddAt(store, 200, Status(21.0f, 8100));
    AddAt(store, 400, Status(850.0f, 3600, true));
    AddAt(store, 600, Status(22.0f, 8200));
    store.AddGap(700);
    AddAt(store, 800, Status(23.0f, 8300));
    AddAt(store, 1000, Status(24.0f, 8400));
    AddAt(store, 2800, Status(25.0f, 8500)); // 1.8 s later: still one line
    AddAt(store, 5000, Status(26.0f, 8600)); // 2.2 s later: broken
    // One reading per column of 200 ms.
    const std::vector<TrendColumn> plot = store.Reduce(0, 5200, 26);
    const struct {
        int column;
        bool temperature, breakBefore, currentBreakBefore, sensorError, disconnected;
    } expected[] = {
        {0, true, true, true, false, false},    // nothing before the first reading
        {1, true, false, false, false, false},  //
        {2, false, true, false, true, false},   // the sensor break: the current goes on
        {3, true, true, false, false, false},   // the temperature resumes after it
        {4, true, true, true, false, true},     // after the lost connection
        {5, true, false, false, false, false},  //
        {14, true, false, false, false, false}, // 1.8 s
        {25, true, true, true, false, false},   // 2.2 s: no marker, but no line either
    };
    std::vector<bool> filled(plot.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(e.column);
        const TrendColumn& column = plot[e.column];
        filled[e.column] = true;
        EXPECT_TRUE(column.readings);
        EXPECT_EQ(column.temperature, e.temperature);
        EXPECT_EQ(column.breakBefore, e.breakBefore);
        EXPECT_EQ(column.currentBreakBefore, e.currentBreakBefore);
        EXPECT_EQ(column.sensorError, e.sensorError);
        EXPECT_EQ(column.disconnected, e.disconnected);
    }
    for (std::size_t c = 0; c < plot.size(); ++c) EXPECT_EQ(plot[c].readings, filled[c]) << c;

    // All in one column: the markers of both, the sensor break's current
    // but not its temperature.
    const TrendColumn whole = store.Reduce(0, 5200, 1).front();
    EXPECT_EQ(Text(whole), "20.000000000..26.000000000 C  3600..8600 uA  break  current-break  sensor-error  "
                           "disconnected");
}

// At a short span a reading falls in only every few columns: the column
// after a run of empty ones says whether the sensor break before them went
// on into it, so that its band is drawn across them.
TEST(TrendStore, ASensorBreakGoesOnAcrossEmptyColumns)
{
    struct Step {
        std::int64_t millis;
        bool sensorBreak;
        bool gapBefore;
    };
    const struct {
        const char* what;
        std::vector<Step> steps; // readings in columns of 100 ms
        std::vector<int> goesOn; // the columns that continue a break
    } cases[] = {
        {"a break of three readings",
         {{0, false, false}, {200, true, false}, {400, true, false}, {600, true, false}, {800, false, false}},
         {4, 6}},
        {"a break of one reading goes on nowhere", {{0, false, false}, {200, true, false}, {400, false, false}}, {}},
        {"nor across a lost connection", {{0, true, false}, {200, true, true}, {400, true, false}}, {4}},
        {"nor across a silence of more than 2 s", {{0, true, false}, {2100, true, false}, {2300, true, false}}, {23}},
        {"two readings in one column: the column's first counts",
         {{0, true, false}, {250, false, false}, {290, true, false}, {400, true, false}},
         {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrendStore store;
        for (const Step& step : c.steps) {
            if (step.gapBefore) store.AddGap(Noon + step.millis - 1);
            AddAt(store, Noon + step.millis, Status(step.sensorBreak ? 850.0f : 20.0f, 8000, step.sensorBreak));
        }
        const std::vector<TrendColumn> columns = store.Reduce(Noon, Noon + 2500, 25);
        std::vector<int> goesOn;
        for (int i = 0; i < 25; ++i)
            if (columns[i].sensorErrorGoesOn) goesOn.push_back(i);
        EXPECT_EQ(goesOn, c.goesOn);
    }
}

TEST(TrendStore, TheMonotonicClockPlacesReadingsAndTheWallClockStampsThem)
{
    // Readings 200 ms apart on the monotonic clock; the wall clock as given.
    // Expected by hand: the time line follows the first reading's wall time;
    // a stamp is the stretch's first wall time plus the monotonic time since.
    const struct {
        const char* what;
        std::vector<std::int64_t> wall;
        std::vector<std::int64_t> line, stamps;
        std::vector<std::size_t> stretchStarts;
    } cases[] = {
        {"steady", {Noon, Noon + 200, Noon + 400}, {Noon, Noon + 200, Noon + 400}, {Noon, Noon + 200, Noon + 400}, {0}},
        {"set back 60 s",
         {Noon, Noon + 200, Noon - 59600, Noon - 59400},
         {Noon, Noon + 200, Noon + 400, Noon + 600},
         {Noon, Noon + 200, Noon - 59600, Noon - 59400},
         {0, 2}},
        {"set on 5 s",
         {Noon, Noon + 5200, Noon + 5400},
         {Noon, Noon + 200, Noon + 400},
         {Noon, Noon + 5200, Noon + 5400},
         {0, 1}},
        {"a drift of 2 s or less is no set clock",
         {Noon, Noon + 200, Noon + 2400, Noon + 600},
         {Noon, Noon + 200, Noon + 400, Noon + 600},
         {Noon, Noon + 200, Noon + 400, Noon + 600},
         {0}},
        {"the wall clock frozen",
         {Noon, Noon, Noon, Noon},
         {Noon, Noon + 200, Noon + 400, Noon + 600},
         {Noon, Noon + 200, Noon + 400, Noon + 600},
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrendStore store;
        for (std::size_t i = 0; i < c.wall.size(); ++i) store.Add(7000000 + i * 200000, c.wall[i], Status(20.0f, 8000));
        ASSERT_EQ(store.Size(), c.wall.size());
        std::vector<std::int64_t> line, stamps;
        for (std::size_t i = 0; i < store.Size(); ++i) {
            line.push_back(store.At(i).millis);
            stamps.push_back(store.StampMillis(i));
        }
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(stamps, c.stamps);
        std::vector<std::size_t> starts;
        for (const TrendStretch& stretch : store.Stretches()) {
            starts.push_back(stretch.first);
            EXPECT_EQ(stretch.clockChanged, stretch.first != 0);
        }
        EXPECT_EQ(starts, c.stretchStarts);
        // The set clock is marked in the column its first reading falls in.
        const std::vector<TrendColumn> columns =
            store.Reduce(Noon, Noon + 200 * c.wall.size(), static_cast<int>(c.wall.size()));
        for (std::size_t i = 0; i < columns.size(); ++i)
            EXPECT_EQ(columns[i].clockChanged, i > 0 && std::count(starts.begin(), starts.end(), i) == 1) << i;
    }

    // Readings in one millisecond of the monotonic clock still follow each other.
    TrendStore store;
    store.Add(1000, Noon, Status(20.0f, 8000));
    store.Add(1400, Noon, Status(20.0f, 8000));
    EXPECT_EQ(store.At(1).millis, Noon + 1);
    EXPECT_EQ(store.StampMillis(1), Noon + 1);
}

TEST(TrendStore, AnotherUnitStartsAStretchOnTheSameClock)
{
    TrendStore store;
    const struct {
        std::int64_t wall;
        const char* serial;
    } readings[] = {{Noon, "K0001"}, {Noon + 200, "K0001"}, {Noon + 400, "K0002"}, {Noon - 9400, "K0003"}};
    for (std::size_t i = 0; i < std::size(readings); ++i)
        store.Add(5000000 + i * 200000, readings[i].wall, Status(20.0f, 8000), readings[i].serial);
    // K0002 goes on with K0001's stamps; K0003 comes with the clock set back 10 s.
    ASSERT_EQ(store.Stretches().size(), 3u);
    const struct {
        std::size_t first;
        const char* serial;
        bool unitChanged, clockChanged;
        std::int64_t firstStamp;
    } expected[] = {
        {0, "K0001", false, false, Noon}, {2, "K0002", true, false, Noon + 400}, {3, "K0003", true, true, Noon - 9400}};
    for (std::size_t s = 0; s < std::size(expected); ++s) {
        SCOPED_TRACE(expected[s].serial);
        const TrendStretch& stretch = store.Stretches()[s];
        EXPECT_EQ(stretch.first, expected[s].first);
        EXPECT_EQ(stretch.serial, expected[s].serial);
        EXPECT_EQ(stretch.unitChanged, expected[s].unitChanged);
        EXPECT_EQ(stretch.clockChanged, expected[s].clockChanged);
        EXPECT_EQ(store.StampMillis(stretch.first), expected[s].firstStamp);
    }
    // Settings are noted for the newest reading's unit only.
    SettingsRecord settings{};
    settings.Tt1 = 5;
    store.NoteSettings(settings);
    EXPECT_FALSE(store.Stretches()[1].settingsKnown);
    EXPECT_TRUE(store.Stretches()[2].settingsKnown);
    const std::vector<TrendColumn> columns = store.Reduce(Noon, Noon + 800, 4);
    EXPECT_FALSE(columns[1].unitChanged);
    EXPECT_TRUE(columns[2].unitChanged);
    EXPECT_FALSE(columns[2].clockChanged);
    EXPECT_TRUE(columns[3].unitChanged && columns[3].clockChanged);
}

TEST(TrendStore, ADayOfReadingsFitsAndClearGivesItBack)
{
    TrendStore store;
    store.AddGap(0);
    for (std::int64_t i = 0; i < 432000; ++i) AddAt(store, i * 200, Status(20.0f + (i % 1000) * 0.01f, 12000));
    EXPECT_TRUE(store.At(0).afterGap); // a gap before the first reading counts too
    EXPECT_LE(store.BytesHeld(), 20u << 20);
    EXPECT_GE(store.BytesHeld(), 432000u * sizeof(TrendReading));

    store.AddGap(86400000);
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(store.LastMillis(), 0);
    EXPECT_LT(store.BytesHeld(), 1024u);
    EXPECT_FALSE(store.Reduce(0, 1000, 10).front().readings);
    AddAt(store, 5, Status(1.0f, 4000));
    EXPECT_FALSE(store.At(0).afterGap); // the gap went with the rest
}

void FillForCsv(TrendStore& store)
{
    AddAt(store, Noon, Status(21.5f, 4000), "K0001");
    AddAt(store, Noon + 200, Status(-12.3456f, 12345), "K0001");
    AddAt(store, Noon + 400, Status(850.0f, 3600, true), "K\xF8l,1"); // Latin-1 as a device gives it
    store.AddGap(Noon + 500);
    AddAt(store, 1835481599999, Status(-40.0f, 20000), "=2+2"); // 2028-02-29T23:59:59.999Z
}

std::string CsvOf(bool fahrenheit)
{
    TrendStore store;
    FillForCsv(store);
    std::string csv = TrendCsvHeader();
    for (std::size_t i = 0; i < store.Size(); ++i)
        csv += TrendCsvRow(store.StampMillis(i), store.At(i), fahrenheit, store.StretchOf(i).serial);
    return csv;
}

// The serial in UTF-8, quoted when it holds a comma, kept from being a
// formula.
const char CelsiusCsv[] = "time,temperature,unit,loop_current_mA,sensor_error,serial\r\n"
                          "2026-12-15T12:00:00.000Z,21.500,C,4.000,0,K0001\r\n"
                          "2026-12-15T12:00:00.200Z,-12.346,C,12.345,0,K0001\r\n"
                          "2026-12-15T12:00:00.400Z,,C,3.600,1,\"K\xC3\xB8l,1\"\r\n"
                          "2028-02-29T23:59:59.999Z,-40.000,C,20.000,0,'=2+2\r\n";
// Fahrenheit as the status bar works it out: 70.700 and 9.778.
const char FahrenheitCsv[] = "time,temperature,unit,loop_current_mA,sensor_error,serial\r\n"
                             "2026-12-15T12:00:00.000Z,70.700,F,4.000,0,K0001\r\n"
                             "2026-12-15T12:00:00.200Z,9.778,F,12.345,0,K0001\r\n"
                             "2026-12-15T12:00:00.400Z,,F,3.600,1,\"K\xC3\xB8l,1\"\r\n"
                             "2028-02-29T23:59:59.999Z,-40.000,F,20.000,0,'=2+2\r\n";

TEST(TrendCsv, RowsByteForByte)
{
    EXPECT_EQ(CsvOf(false), CelsiusCsv);
    EXPECT_EQ(CsvOf(true), FahrenheitCsv);
}

TEST(TrendCsv, FullStopsInADecimalCommaLocale)
{
    HXR_DECIMAL_COMMA_LOCALE(locale);
    EXPECT_EQ(CsvOf(false), CelsiusCsv);
    EXPECT_EQ(CsvOf(true), FahrenheitCsv);
    TrendStore store;
    FillForCsv(store);
    EXPECT_EQ(TrendCsv(store.Snapshot(), false), CelsiusCsv);
}

// The window's export: the whole CSV of a snapshot, which stays as it was
// taken while the store goes on (more readings, a new stretch, its settings
// noted) and after the store is cleared.
TEST(TrendCsv, ASnapshotGivesTheCsvOfWhatWasKeptWhenItWasTaken)
{
    TrendStore store;
    EXPECT_EQ(TrendCsv(store.Snapshot(), false), TrendCsvHeader());
    FillForCsv(store);
    const TrendSnapshot snapshot = store.Snapshot();
    for (int i = 0; i < 5000; ++i) AddAt(store, 1835481600000 + i * 200, Status(20.0f, 8000), "=2+2");
    store.NoteSettings(SettingsRecord{});
    AddAt(store, 1835482600000, Status(20.0f, 8000), "K0009");
    EXPECT_EQ(snapshot.Size(), 4u);
    EXPECT_EQ(TrendCsv(snapshot, false), CelsiusCsv);
    store.Clear();
    AddAt(store, Noon, Status(1.0f, 4000), "K0001");
    EXPECT_EQ(TrendCsv(snapshot, true), FahrenheitCsv);
}

} // namespace
