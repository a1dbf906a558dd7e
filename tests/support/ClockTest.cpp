/*
 * Tests the virtual and the steady clock, both directly and through the free functions such as
 * TickCount and SleepMs, which use the clock a ScopedClock has put in place. Virtual time counts
 * microseconds and a tick is 1000 of them, so the tests can state exact times: 5000 at the start
 * is tick 5.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "support/Clock.h"

namespace {

TEST(Clock, VirtualTimeMovesOnlyByWaits)
{
    VirtualClock clock(5000);
    ScopedClock use(clock);
    EXPECT_EQ(TickCount(), 5u);
    SleepMs(1003);
    EXPECT_EQ(TickCount(), 1008u);
    EXPECT_FALSE(SleepEx(2, true)); // no I/O on this thread: a plain sleep
    EXPECT_EQ(TickCount(), 1010u);
    clock.Advance(500);
    EXPECT_EQ(clock.NowMicros(), 1010500u);
    // A deadline in the past leaves the time alone.
    EXPECT_EQ(clock.Wait(nullptr, 0, 10), 0);
    EXPECT_EQ(clock.NowMicros(), 1010500u);
}

TEST(Clock, VirtualWaitSeesReadyDescriptorsWithoutMovingTime)
{
    VirtualClock clock;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, pair), 0);
    pollfd fd{pair[0], POLLIN, 0};
    std::uint64_t start = clock.NowMicros();
    EXPECT_EQ(clock.Wait(&fd, 1, start + 1000000), 0);
    EXPECT_EQ(clock.NowMicros(), start + 1000000);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(clock.Wait(&fd, 1, start + 5000000), 1);
    EXPECT_EQ(clock.NowMicros(), start + 1000000);
    close(pair[0]);
    close(pair[1]);
}

TEST(Clock, SteadyWaitReachesItsDeadline)
{
    SteadyClock clock;
    std::uint64_t deadline = clock.NowMicros() + 2000;
    EXPECT_EQ(clock.Wait(nullptr, 0, deadline), 0);
    EXPECT_GE(clock.NowMicros(), deadline);
}

TEST(Clock, TicksWrapLikeTheSystemCounter)
{
    // Starts 2 ms before the 32-bit tick count wraps: the first tick is 4294967294 and the one 5
    // ms later is 3. Unsigned subtraction still gives 5.
    VirtualClock clock((std::uint64_t(1) << 32) * 1000 - 2000);
    ScopedClock use(clock);
    std::uint32_t before = TickCount();
    SleepMs(5);
    EXPECT_EQ(TickCount() - before, 5u);
    EXPECT_LT(TickCount(), before);
}

} // namespace
