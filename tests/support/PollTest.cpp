#include <gtest/gtest.h>

#include "support/Clock.h"
#include "support/Poll.h"

namespace {

TEST(Poll, TickComparisonHoldsAcrossTheWrap)
{
    // 0xFFFFFFF0 is 16 ms before the wrap, so tick 5 is 21 ms after it.
    EXPECT_EQ(TicksBetween(0xFFFFFFF0u, 5u), 21);
    EXPECT_EQ(TicksBetween(5u, 0xFFFFFFF0u), -21);
    EXPECT_TRUE(TickReached(5u, 0xFFFFFFF0u));
    EXPECT_FALSE(TickReached(0xFFFFFFF0u, 5u));
    EXPECT_TRUE(TickReached(7u, 7u));
}

TEST(Poll, DeadlineAcrossTheWrap)
{
    // The clock starts 4 ms before the tick counter wraps.
    VirtualClock clock((std::uint64_t{1} << 32) * 1000 - 4000);
    ScopedClock use(clock);
    Deadline deadline(10);
    EXPECT_FALSE(deadline.Reached());
    EXPECT_EQ(deadline.RemainingMs(), 10u);
    SleepMs(9);
    EXPECT_FALSE(deadline.Reached());
    EXPECT_EQ(deadline.RemainingMs(), 1u);
    SleepMs(1);
    EXPECT_TRUE(deadline.Reached());
    EXPECT_FALSE(deadline.Passed());
    SleepMs(1);
    EXPECT_TRUE(deadline.Passed());
    EXPECT_EQ(deadline.RemainingMs(), 0u);
    deadline.Restart(3);
    EXPECT_EQ(deadline.RemainingMs(), 3u);
}

TEST(Poll, APlusDeadlineCountsFromItsBaseNotFromNow)
{
    // Made 4 ms before the wrap; the later one lies past it.
    VirtualClock clock((std::uint64_t{1} << 32) * 1000 - 4000);
    ScopedClock use(clock);
    const Deadline base(10);
    SleepMs(7);
    const Deadline later = base.Plus(10);
    // 20 ms after the base was made it is reached, a tick later passed.
    for (std::uint32_t at = 7; at <= 21; ++at, SleepMs(1)) {
        SCOPED_TRACE(at);
        EXPECT_EQ(later.RemainingMs(), at < 20 ? 20 - at : 0);
        EXPECT_EQ(later.Reached(), at >= 20);
        EXPECT_EQ(later.Passed(), at > 20);
    }
    EXPECT_TRUE(base.Passed());
}

TEST(Poll, PollUntilEndsOnTheFirstOfDoneLimitAndStop)
{
    struct Case {
        const char* what;
        int doneAt; // the answer of `done` that is true; 0: never
        int stopAt; // the answer of `stop` that is true; 0: never
        PollEnd end;
        int asked;        // answers of `done`
        std::uint32_t ms; // virtual time spent
    };
    // Limit 100 ms, period 30 ms: `done` is asked at 0, 30, 60, 90 and 120.
    const Case cases[] = {
        {"at once", 1, 0, PollEnd::Done, 1, 0},
        {"third try", 3, 0, PollEnd::Done, 3, 60},
        {"never", 0, 0, PollEnd::TimedOut, 5, 120},
        {"done on the last try wins over the limit", 5, 0, PollEnd::Done, 5, 120},
        {"stopped after the second try", 0, 2, PollEnd::Stopped, 2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        ScopedClock use(clock);
        const std::uint32_t start = TickCount();
        int asked = 0;
        int stops = 0;
        const PollEnd end =
            PollUntil([&] { return ++asked == c.doneAt; }, 100, 30, [&] { return ++stops == c.stopAt; });
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(TickCount() - start, c.ms);
    }
}

TEST(Poll, PauseInStepsSleepsTheWholeTimeUnlessStopped)
{
    VirtualClock clock;
    ScopedClock use(clock);
    std::uint32_t start = TickCount();
    int asked = 0;
    // 25 ms in steps of 10: 10, 10 and the last 5.
    EXPECT_TRUE(PauseInSteps(25, 10, [&] { return ++asked > 99; }));
    EXPECT_EQ(TickCount() - start, 25u);
    EXPECT_EQ(asked, 3);

    start = TickCount();
    asked = 0;
    EXPECT_FALSE(PauseInSteps(25, 10, [&] { return ++asked == 2; }));
    EXPECT_EQ(TickCount() - start, 10u);

    start = TickCount();
    EXPECT_TRUE(PauseInSteps(0, 10));
    EXPECT_EQ(TickCount(), start);
}

} // namespace
