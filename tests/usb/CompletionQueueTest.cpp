// Completions run only in the alertable waits of the thread that started the
// transfer, and never after their handle or thread is gone.
#include <gtest/gtest.h>

#include <thread>

#include "tests/usb/FakeHid.h"

namespace {

// Holds what the last completion reported. Each call overwrites error and bytes, so only the count
// shows whether a routine ran twice or not at all.
struct Seen {
    int calls = 0;
    std::uint32_t error = 0;
    std::uint32_t bytes = 0;
};

// The context must be a Seen that outlives the transfer, since it is written whenever the routine
// runs.
void Record(std::uint32_t error, std::uint32_t bytes, void* context)
{
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->error = error;
    seen->bytes = bytes;
}

class CompletionQueueTest : public testing::Test {
protected:
    CompletionQueueTest() : useClock(clock)
    {
        FakeInterface info;
        info.path = "h";
        backend.interfaces = {info};
        int error = 0;
        // The downcast holds because FakeBackend::Open makes nothing but FakeHandle; the tests
        // need that type to script reads.
        handle.reset(static_cast<FakeHandle*>(backend.Open("h", error).release()));
    }
    std::uint64_t Now() { return clock.NowMicros(); }

    VirtualClock clock;
    ScopedClock useClock;
    // Declared before the handle, which keeps a reference to it, so that the handle is destroyed
    // first.
    FakeBackend backend;
    std::unique_ptr<FakeHandle> handle;
    std::uint8_t buffer[65] = {};
    Seen seen;
};

TEST_F(CompletionQueueTest, RoutinesRunOnlyInAlertableWaitsWhichThenEndEarly)
{
    ASSERT_TRUE(handle->StartRead(buffer, sizeof buffer, Record, &seen));
    // Due at once, as atMicros stays 0. Reports puts a zero report ID before the 64 payload bytes,
    // so the 1 lands in buffer[1] and the count is 65.
    handle->reads.push_back(FakeHandle::Reports({{1}}));
    SleepMs(5);
    // Time passes in both sleeps with the read already due, yet neither is alertable, so the
    // routine stays unrun.
    EXPECT_FALSE(SleepEx(5, false));
    EXPECT_EQ(seen.calls, 0);

    std::uint64_t before = Now();
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(Now(), before); // ended at once, not after 10 ms
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.bytes, 65u);
    EXPECT_EQ(buffer[1], 1);

    EXPECT_FALSE(SleepEx(10, true)); // nothing more: the whole wait
    EXPECT_EQ(Now(), before + 10000);
}

TEST_F(CompletionQueueTest, OneTransferOfAKindAtATimeAndNoneAfterClose)
{
    ASSERT_TRUE(handle->StartRead(buffer, sizeof buffer, Record, &seen));
    EXPECT_FALSE(handle->StartRead(buffer, sizeof buffer, Record, &seen));
    EXPECT_EQ(handle->LastError(), EBUSY);
    handle->CancelIo();
    EXPECT_EQ(seen.calls, 0); // cancelled, reported in the next wait
    // A cancelled transfer ends the wait early just as a finished one does.
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(seen.error, std::uint32_t(ECANCELED));

    handle->Close();
    std::uint32_t info = 0;
    EXPECT_FALSE(handle->CheckValid(info));
    EXPECT_EQ(info, std::uint32_t(EBADF));
    EXPECT_FALSE(handle->StartWrite(buffer, sizeof buffer, Record, &seen));
    EXPECT_EQ(handle->LastError(), EBADF);
    std::uint16_t vid, pid;
    EXPECT_FALSE(handle->GetAttributes(vid, pid));
}

TEST_F(CompletionQueueTest, CancelledRoutinesOfAHandleThatIsGoneAreDropped)
{
    ASSERT_TRUE(handle->StartRead(buffer, sizeof buffer, Record, &seen));
    handle->Close();
    handle.reset();
    EXPECT_FALSE(SleepEx(1, true));
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(CompletionQueueTest, TransfersOfAnotherThreadAreDroppedAtClose)
{
    // Started on a thread that then ends: nobody can run its routine.
    std::thread([&] { EXPECT_TRUE(handle->StartRead(buffer, sizeof buffer, Record, &seen)); }).join();
    handle->reads.push_back(FakeHandle::Reports({{1}}));
    // The scripted read is due, but this thread did not start it, so its wait runs out in full.
    EXPECT_FALSE(SleepEx(1, true));
    handle->Close();
    EXPECT_FALSE(SleepEx(1, true));
    EXPECT_EQ(seen.calls, 0);

    // Started on a thread that lives on: closing here drops its routine too.
    FakeInterface info;
    info.path = "g";
    backend.interfaces.push_back(info);
    int error = 0;
    std::unique_ptr<HidHandle> other = backend.Open("g", error);
    // Goes to 1 once the read is started and to 2 once the handle is closed, which keeps the owner
    // thread alive across the close and its wait after it.
    std::atomic<int> step{0};
    Seen theirs;
    std::thread owner([&] {
        EXPECT_TRUE(other->StartRead(buffer, sizeof buffer, Record, &theirs));
        step = 1;
        while (step != 2) std::this_thread::yield();
        EXPECT_FALSE(SleepEx(1, true));
    });
    while (step != 1) std::this_thread::yield();
    other->Close();
    step = 2;
    // Joining first makes the plain counter in theirs readable here without a race.
    owner.join();
    EXPECT_EQ(theirs.calls, 0);
}

} // namespace
