/*
 * Waits are measured on a tick counter that may wrap: the two loops compare unsigned time since
 * their start, and Deadline keeps an end tick that it compares by signed difference.
 */
#include "support/Poll.h"

#include <algorithm>

#include "support/Clock.h"

Deadline::Deadline(std::uint32_t ms) : at_(TickCount() + ms) {}

bool Deadline::Reached() const
{
    return TickReached(TickCount(), at_);
}

bool Deadline::Passed() const
{
    return TicksBetween(at_, TickCount()) > 0;
}

std::uint32_t Deadline::RemainingMs() const
{
    const std::int32_t left = TicksBetween(TickCount(), at_);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

void Deadline::Restart(std::uint32_t ms)
{
    at_ = TickCount() + ms;
}

Deadline Deadline::Plus(std::uint32_t ms) const
{
    Deadline later = *this;
    later.at_ += ms;
    return later;
}

PollEnd PollUntil(const std::function<bool()>& done, std::uint32_t limitMs, std::uint32_t periodMs,
                  const std::function<bool()>& stop)
{
    const std::uint32_t start = TickCount();
    for (;;) {
        if (done()) return PollEnd::Done;
        // Unsigned subtraction stays right across a wrap: from 0xFFFFFFF0 to 0x10 it gives 32. A
        // limit of 0 still asks `done` once.
        if (TickCount() - start >= limitMs) return PollEnd::TimedOut;
        if (stop && stop()) return PollEnd::Stopped;
        SleepMs(periodMs);
    }
}

bool PauseInSteps(std::uint32_t ms, std::uint32_t periodMs, const std::function<bool()>& stop)
{
    const std::uint32_t start = TickCount();
    for (;;) {
        const std::uint32_t waited = TickCount() - start;
        if (waited >= ms) return true;
        if (stop && stop()) return false;
        // The last step is cut to what is left: 250 ms by 100 asks for 100, 100 and 50 if the
        // sleeps are exact.
        SleepMs(std::min(periodMs, ms - waited));
    }
}
