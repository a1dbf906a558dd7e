// The trend window's plot painted into an image 1200 px wide from a store
// holding a day of readings (five a second: 432 000): the whole day and the
// last minute, as the window repaints them after each new reading (a reading
// is added before every paint, so each paint reduces the store afresh).
// Goals: 16 ms for the whole day, 2 ms for the last minute.
//
// A small timed program: each figure is the median of many paints.
#include <sys/stat.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/TrendPlot.h"
#include "bench/BenchTime.h"
#include "support/NumberText.h"

namespace {

constexpr int Readings = 432000;
constexpr std::int64_t Start = 1797336000000; // 2026-12-15T12:00:00Z
constexpr int Width = 1200;
constexpr int Height = 600;

// A transmitter over a day: the temperature with the day's swing and a
// wobble, a lost connection every two hours and a sensor break now and then,
// so that every kind of column is drawn.
StatusReply ReadingAt(int i)
{
    StatusReply status{};
    const double celsius = 20 + 5 * std::sin(i * 6.2832 / Readings) + 0.05 * std::sin(i * 0.37);
    status.SensorError = i % 50000 >= 25000 && i % 50000 < 25025 ? 1 : 0;
    status.Temperature = status.SensorError ? NAN : static_cast<float>(celsius);
    status.LoopCurrent = status.SensorError ? 3600 : static_cast<std::uint16_t>(4000 + celsius * 400);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::mkdir(HXR_BENCH_RUNTIME_DIR, 0700);
    ::chmod(HXR_BENCH_RUNTIME_DIR, 0700);
    ::setenv("XDG_RUNTIME_DIR", HXR_BENCH_RUNTIME_DIR, 1);
    QApplication application(argc, argv);

    TrendStore store;
    std::int64_t time = Start;
    int next = 0;
    auto add = [&] {
        if (next % 36000 == 35999) {
            store.AddGap(time);
            time += 30000;
        }
        store.Add(static_cast<std::uint64_t>(time) * 1000, time, ReadingAt(next++));
        time += 200;
    };
    while (next < Readings) add();

    SettingsRecord settings{};
    settings.Mode = ModeTransmitter;
    settings.Tt1 = 0;
    settings.Tt2 = 4000;
    TrendPlot plot(store);
    plot.SetSettings(settings);
    plot.resize(Width, Height);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);

    std::printf("Trend plot painted into a %dx%d image, %d readings held (median of the paints):\n", Width, Height,
                Readings);
    const struct {
        const char* what;
        std::int64_t span;
        double goal;
    } cases[] = {{"whole day", 0, 16.0}, {"last minute", 60000, 2.0}};
    bool all = true;
    for (const auto& c : cases) {
        plot.SetSpan(c.span);
        std::vector<double> times;
        for (int i = 0; i < 300; ++i) {
            add();
            const double begin = NowMs();
            plot.render(&image);
            times.push_back(NowMs() - begin);
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        const bool ok = median <= c.goal;
        all = all && ok;
        std::printf("  %-14s %8s ms  (goal <= %s ms) %s;  90th percentile %s ms\n", c.what,
                    FixedText(median, 3).c_str(), FixedText(c.goal, 0).c_str(), ok ? "ok" : "MISSED",
                    FixedText(times[times.size() * 9 / 10], 3).c_str());
    }
    return all ? 0 : 1;
}
