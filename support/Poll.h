// Waits that poll: every retry loop and stepped pause of the program, and
// the one comparison of moments on the wrapping tick counter. All of it runs
// on the replaceable clock (support/Clock.h), so a test takes a limit of
// seconds in no real time.
#pragma once

#include <cstdint>
#include <functional>

// Milliseconds from tick `earlier` to tick `later`, negative when `later`
// comes first; right across the counter's wrap for spans under 2^31 ms.
constexpr std::int32_t TicksBetween(std::uint32_t earlier, std::uint32_t later)
{
    return static_cast<std::int32_t>(later - earlier);
}
// True once tick `now` is at or past tick `moment`.
constexpr bool TickReached(std::uint32_t now, std::uint32_t moment)
{
    return TicksBetween(moment, now) >= 0;
}

// A moment `ms` from its making, on the tick counter.
class Deadline {
public:
    explicit Deadline(std::uint32_t ms);
    // It is now or it was before.
    bool Reached() const;
    // Strictly before now: at least one tick past it.
    bool Passed() const;
    // Milliseconds until it, 0 once reached.
    std::uint32_t RemainingMs() const;
    // The same deadline moved to `ms` from now.
    void Restart(std::uint32_t ms);
    // A deadline `ms` after this one (not after now).
    Deadline Plus(std::uint32_t ms) const;

private:
    std::uint32_t at_;
};

enum class PollEnd {
    Done,     // `done` said so
    TimedOut, // the limit passed first
    Stopped   // `stop` said so first
};

// Asks `done` at once and then every `periodMs` until it is true, until
// `limitMs` have passed since the call, or until `stop` (if given) is true;
// the limit and `stop` are looked at after each answer of `done`, in that
// order.
[[nodiscard]] PollEnd PollUntil(const std::function<bool()>& done, std::uint32_t limitMs, std::uint32_t periodMs,
                                const std::function<bool()>& stop = {});

// Sleeps `ms` in steps of at most `periodMs`, asking `stop` (if given)
// before each step. False when `stop` ended it early.
bool PauseInSteps(std::uint32_t ms, std::uint32_t periodMs, const std::function<bool()>& stop = {});
