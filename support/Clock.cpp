/*
 * Supplies real and virtual time behind one replaceable pointer. Ticks and sleeps ask for the
 * current clock on each call, so a replacement takes effect from the next call on. Alertable
 * sleeps go to the installed waiter, with a deadline in the current clock's terms, and are plain
 * sleeps without one.
 */
#include "support/Clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

SteadyClock steadyClock;
// Null stands for steadyClock. The pointer does not own its clock, which must outlive its use
// here.
std::atomic<Clock*> replacement{nullptr};
std::atomic<AlertableWaiter*> alertableWaiter{nullptr};

} // namespace

std::uint64_t SteadyClock::NowMicros()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

int SteadyClock::Wait(pollfd* fds, unsigned count, std::uint64_t deadlineMicros)
{
    for (;;) {
        std::uint64_t now = NowMicros();
        // A deadline already past gives 0 instead of wrapping, so the descriptors are still polled
        // once. 1003000 microseconds left become 1 s and 3000000 ns.
        std::uint64_t left = deadlineMicros > now ? deadlineMicros - now : 0;
        timespec span{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        int ready = ::ppoll(fds, count, &span, nullptr);
        if (ready >= 0) {
            // ppoll may wake a little early; a caller asking for a deadline gets it.
            if (ready == 0 && NowMicros() < deadlineMicros) continue;
            return ready;
        }
        // After a signal the time left is worked out again from the fixed deadline, so
        // interruptions do not lengthen the wait.
        if (errno != EINTR) return 0;
    }
}

std::uint64_t VirtualClock::NowMicros()
{
    return std::atomic_ref<std::uint64_t>(now_).load();
}

int VirtualClock::Wait(pollfd* fds, unsigned count, std::uint64_t deadlineMicros)
{
    if (count) {
        int ready = ::poll(fds, count, 0);
        if (ready > 0) return ready;
    }
    std::atomic_ref<std::uint64_t> now(now_);
    std::uint64_t seen = now.load();
    // Time only moves forward: if another thread advances it past the deadline meanwhile, the
    // failed exchange reloads seen and the loop ends without setting it back.
    while (seen < deadlineMicros && !now.compare_exchange_weak(seen, deadlineMicros)) {}
    return 0;
}

bool VirtualClock::Settle(pollfd* fds, unsigned count, std::uint64_t realMicros)
{
    if (!count || !realMicros) return false;
    timespec span{static_cast<time_t>(realMicros / 1000000), static_cast<long>(realMicros % 1000000) * 1000};
    int ready;
    do {
        ready = ::ppoll(fds, count, &span, nullptr);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void VirtualClock::Advance(std::uint64_t micros)
{
    std::atomic_ref<std::uint64_t>(now_).fetch_add(micros);
}

Clock& CurrentClock()
{
    Clock* clock = replacement.load(std::memory_order_acquire);
    return clock ? *clock : steadyClock;
}

Clock* SetClock(Clock* clock)
{
    return replacement.exchange(clock, std::memory_order_acq_rel);
}

std::uint32_t TickCount()
{
    // Dividing before narrowing makes the tick wrap at 2^32 milliseconds; narrowing first would
    // wrap the microseconds after about 71 minutes.
    return static_cast<std::uint32_t>(CurrentClock().NowMicros() / 1000);
}

void SleepMs(std::uint32_t ms)
{
    Clock& clock = CurrentClock();
    // Widened before multiplying, as more than 4294967 ms would overflow 32 bits in microseconds.
    clock.Wait(nullptr, 0, clock.NowMicros() + std::uint64_t(ms) * 1000);
}

void SetAlertableWaiter(AlertableWaiter* waiter)
{
    alertableWaiter.store(waiter, std::memory_order_release);
}

bool SleepEx(std::uint32_t ms, bool alertable)
{
    AlertableWaiter* waiter = alertable ? alertableWaiter.load(std::memory_order_acquire) : nullptr;
    if (!waiter) {
        SleepMs(ms);
        return false;
    }
    return waiter->WaitAlertable(CurrentClock().NowMicros() + std::uint64_t(ms) * 1000);
}
