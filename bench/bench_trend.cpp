// The trend store with a day of readings (five a second: 432 000): what it
// holds, what a reading costs to add, and what a repaint's reduction costs,
// for the whole day and for the last minute, against a walk over every
// reading of the span. The window's whole repaint has 16 ms for the day and
// 2 ms for the last minute; the reduction is given a tenth of each.
//
// Then the CSV of a week (3 024 000 readings): what "Export CSV..." kept the
// window's thread from its events while it was made there, row by row, and
// what it costs that thread now (the snapshot) with the rows made on a
// worker. The window answers a click within 50 ms; the snapshot is given a
// tenth of that.
//
// A small timed program: each figure is the median of many runs; Reduce and
// the walk take turns in rounds (bench/BenchRatio.h).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "support/NumberText.h"
#include "trend/TrendStore.h"

namespace {

constexpr std::size_t DayReadings = 432000;
constexpr std::int64_t Start = 1797336000000; // 2026-12-15T12:00:00Z
constexpr int Columns = 1200;

std::size_t HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string Mb(std::size_t bytes)
{
    return FixedText(static_cast<double>(bytes) / (1 << 20), 2) + " MB";
}

bool MeetsGoal(const char* what, double value, const char* unit, double goal)
{
    const bool ok = value <= goal;
    std::printf("  %-50s %10s %s  (goal <= %s) %s\n", what, FixedText(value, 4).c_str(), unit,
                FixedText(goal, 3).c_str(), ok ? "ok" : "MISSED");
    return ok;
}

// A day as the supervision sees it: a temperature drifting with the day and
// some noise, a lost connection every two hours or so (half a minute
// without readings) and now and then a sensor break of a few seconds.
// Made up front, so that timing the store's Add times nothing else.
std::vector<TrendReading> MakeDay()
{
    std::mt19937 random(820);
    std::normal_distribution<double> noise(0, 0.02);
    std::vector<TrendReading> day(DayReadings);
    std::int64_t time = Start;
    int breakLeft = 0;
    for (std::size_t i = 0; i < DayReadings; ++i) {
        TrendReading& reading = day[i];
        time += 200;
        if (i % 36000 == 35999) {
            reading.afterGap = true;
            time += 30000;
        }
        if (i % 50000 == 25000) breakLeft = 25;
        const double celsius = 20 + 5 * std::sin(static_cast<double>(i) / DayReadings * 6.2832) + noise(random);
        reading.millis = time;
        reading.sensorError = breakLeft > 0;
        reading.celsius = reading.sensorError ? NAN : static_cast<float>(celsius);
        reading.microamps = reading.sensorError ? 3600 : static_cast<std::uint16_t>(4000 + celsius * 320);
        breakLeft -= breakLeft > 0 ? 1 : 0;
    }
    return day;
}

void Feed(TrendStore& store, const std::vector<TrendReading>& day)
{
    StatusReply status{};
    for (const TrendReading& reading : day) {
        if (reading.afterGap) store.AddGap(reading.millis - 1);
        status.Temperature = reading.celsius;
        status.LoopCurrent = reading.microamps;
        status.SensorError = reading.sensorError ? 1 : 0;
        store.Add(static_cast<std::uint64_t>(reading.millis) * 1000, reading.millis, status);
    }
}

// The reference: every reading of the span visited once per repaint.
std::vector<TrendColumn> Walk(const TrendStore& store, std::int64_t from, std::int64_t to, int columns)
{
    std::vector<TrendColumn> plot(columns);
    for (std::size_t i = store.LowerBound(from); i < store.Size() && store.At(i).millis < to; ++i) {
        const TrendReading& reading = store.At(i);
        TrendColumn& column = plot[(reading.millis - from) * columns / (to - from)];
        if (!column.readings) column.minMicroamps = column.maxMicroamps = reading.microamps;
        column.readings = true;
        column.minMicroamps = std::min(column.minMicroamps, reading.microamps);
        column.maxMicroamps = std::max(column.maxMicroamps, reading.microamps);
        if (!reading.sensorError) {
            if (!column.temperature) column.minCelsius = column.maxCelsius = reading.celsius;
            column.temperature = true;
            column.minCelsius = std::min(column.minCelsius, reading.celsius);
            column.maxCelsius = std::max(column.maxCelsius, reading.celsius);
        }
    }
    return plot;
}

// The CSV as the window made it on its own thread before: each row looked
// up by index, its stretch by a search, its serial made a field each time.
std::string CsvRowByRow(const TrendStore& store)
{
    std::string csv = TrendCsvHeader();
    csv.reserve(csv.size() + store.Size() * 48);
    for (std::size_t i = 0; i < store.Size(); ++i)
        csv += TrendCsvRow(store.StampMillis(i), store.At(i), false, store.StretchOf(i).serial);
    return csv;
}

template <typename Work>
double MedianOf(int runs, Work work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double start = NowMs();
        work();
        times.push_back(NowMs() - start);
    }
    return Median(times);
}

// A week of readings from one unit, with the day's gaps and breaks.
bool CsvOfAWeek(const std::vector<TrendReading>& day)
{
    TrendStore week;
    StatusReply status{};
    for (int d = 0; d < 7; ++d) {
        for (const TrendReading& reading : day) {
            const std::int64_t millis = reading.millis + d * 86400000LL;
            if (reading.afterGap) week.AddGap(millis - 1);
            status.Temperature = reading.celsius;
            status.LoopCurrent = reading.microamps;
            status.SensorError = reading.sensorError ? 1 : 0;
            week.Add(static_cast<std::uint64_t>(millis) * 1000, millis, status, "K0001");
        }
    }
    std::printf("The CSV of a week (%zu readings):\n", week.Size());
    std::size_t bytes = 0;
    const double before = MedianOf(3, [&] { bytes = CsvRowByRow(week).size(); });
    const double snapshot = MedianOf(50, [&] { bytes += week.Snapshot().Size() > 0 ? 0 : 1; });
    const double worker = MedianOf(3, [&] { bytes = TrendCsv(week.Snapshot(), false).size(); });
    std::printf("  %-50s %10s ms  (%s MB)\n", "before: made row by row on the window's thread",
                FixedText(before, 1).c_str(), FixedText(static_cast<double>(bytes) / (1 << 20), 1).c_str());
    const bool ok = MeetsGoal("now, on the window's thread: the snapshot", snapshot, "ms", 5);
    std::printf("  %-50s %10s ms\n", "now, on the worker: the rows", FixedText(worker, 1).c_str());
    return ok;
}

// Reduce against the walk, for the whole day and for the last minute, in
// the same rounds; false when a Reduce missed its goal.
bool Reductions(const TrendStore& store)
{
    const std::int64_t first = store.FirstMillis(), last = store.LastMillis() + 1;
    const struct {
        const char* name;
        std::int64_t from;
        double goalMs;
    } spans[] = {{"the whole day", first, 1.6}, {"the last minute", last - 60000, 0.2}};
    Rounds rounds(RoundsOptions{101});
    unsigned sink = 0;
    for (const auto& span : spans) {
        rounds.Add(std::string("Reduce ") + span.name, 5,
                   [&] { sink += store.Reduce(span.from, last, Columns)[Columns / 2].maxMicroamps; });
        rounds.Add(std::string("walk ") + span.name, 5,
                   [&] { sink += Walk(store, span.from, last, Columns)[Columns / 2].maxMicroamps; });
    }
    rounds.Run();
    KeepResult(sink);
    bool ok = true;
    for (const auto& span : spans) {
        const std::string reduce = std::string("Reduce ") + span.name;
        const std::string walk = std::string("walk ") + span.name;
        if (!Counting()) {
            std::printf("Reduce %s at %d columns (this thread's CPU time, median of %d rounds%s):\n", span.name,
                        Columns, rounds.RoundCount(), rounds.Where().c_str());
            ok = MeetsGoal("Reduce", rounds.SpreadOf(reduce).median, "ms", span.goalMs) && ok;
            std::printf("  %-50s %10s ms\n", "a walk over every reading",
                        FixedText(rounds.SpreadOf(walk).median, 4).c_str());
        }
        PrintRatio(rounds, std::string(span.name) + ": walk / Reduce", walk, reduce);
    }
    return ok;
}

} // namespace

int main()
{
    const std::vector<TrendReading> day = MakeDay();
    if (Counting()) {
        // Only what is compared: the rest is timed, not counted.
        TrendStore store;
        Feed(store, day);
        return Reductions(store) ? 0 : 1;
    }
    bool ok = true;

    std::printf("A day of readings (%zu):\n", DayReadings);
    const std::size_t heapBefore = HeapBytes();
    std::vector<double> fills;
    std::size_t held = 0, grown = 0;
    for (int run = 0; run < 5; ++run) {
        TrendStore store;
        const double start = NowMs();
        Feed(store, day);
        fills.push_back((NowMs() - start) * 1e6 / DayReadings);
        held = store.BytesHeld();
        grown = HeapBytes() - heapBefore;
    }
    ok = MeetsGoal("BytesHeld", static_cast<double>(held) / (1 << 20), "MB", 20) && ok;
    std::printf("  %-50s %10s    (%s per reading)\n", "heap growth of the process", Mb(grown).c_str(),
                FixedText(static_cast<double>(grown) / DayReadings, 2).c_str());
    std::printf("  %-50s %10s ns\n", "Add, per reading (median of 5 days)", FixedText(Median(fills), 1).c_str());

    TrendStore store;
    Feed(store, day);
    ok = Reductions(store) && ok;
    ok = CsvOfAWeek(day) && ok;
    return ok ? 0 : 1;
}
