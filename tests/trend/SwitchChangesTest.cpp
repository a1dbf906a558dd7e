// Where a switch's output changed state, in the trend's columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sensor/SensorProtocol.h"
#include "trend/SwitchChanges.h"
#include "trend/TrendStore.h"

namespace {

constexpr std::int64_t Noon = 1797336000000; // 2026-12-15T12:00:00Z

// A change is reported at the first column on the new side, counted from 0: off, off, on, on, off
// gives 2 and 4.
TEST(SwitchChanges, WhereTheCurrentCrossesTheMiddle)
{
    // One reading per column; the current as the switch drives it.
    struct Step {
        std::uint16_t microamps;
        bool sensorBreak;
        bool gapBefore;
    };
    // The fault current of 3600 lies on the off side of the middle. Judged by current alone, on,
    // fault, fault, on would give changes at 1 and 3.
    const Step off{4000, false, false}, on{20000, false, false}, fault{3600, true, false};
    const Step onAfterGap{20000, false, true};
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> changes;
    } cases[] = {
        {"off, on, off", {off, off, on, on, off}, {2, 4}},
        {"steady", {on, on, on}, {}},
        {"a sensor break's fault current is no change", {on, fault, fault, on}, {}},
        {"nor is a change across a gap", {off, onAfterGap, on}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrendStore store;
        std::int64_t at = Noon;
        for (const Step& step : c.steps) {
            // The gap has to be noted before the reading it precedes.
            if (step.gapBefore) store.AddGap(at);
            StatusReply status{};
            status.LoopCurrent = step.microamps;
            status.SensorError = step.sensorBreak ? 1 : 0;
            // The first argument is in microseconds, the second in milliseconds.
            store.Add(static_cast<std::uint64_t>(at) * 1000, at, status);
            at += 200;
        }
        // After the loop, at lies 200 ms past the last reading, so each column is 200 ms wide and
        // holds one reading.
        const auto columns = store.Reduce(Noon, at, static_cast<int>(c.steps.size()));
        EXPECT_EQ(SwitchChangeColumns(columns), c.changes);
    }
}

} // namespace
