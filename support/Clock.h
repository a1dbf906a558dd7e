// Time for the whole program: tick count, sleep and alertable sleep.
//
// Every wait of the transport, the sensor protocol and the firmware update
// goes through the current Clock, so tests can run them on virtual time: a
// 1003 ms time-out then costs no real second.
#pragma once

#include <poll.h>

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since an arbitrary start; never goes back.
    virtual std::uint64_t NowMicros() = 0;
    // Waits until `deadlineMicros` (in NowMicros terms) or until one of the
    // `count` descriptors is ready, as poll() would report it. Returns the
    // number of ready descriptors, 0 at the deadline.
    virtual int Wait(pollfd* fds, unsigned count, std::uint64_t deadlineMicros) = 0;
    // Another thread is finishing a step that takes a moment of real time
    // and will make one of the descriptors ready. A clock whose waits are
    // real has nothing to do (false): its Wait gives that time. A virtual
    // clock, whose Wait would jump to the deadline, waits for it up to
    // `realMicros` of real time (true once a descriptor is ready).
    virtual bool Settle(pollfd*, unsigned, std::uint64_t /*realMicros*/) { return false; }
};

// std::chrono::steady_clock and ppoll().
class SteadyClock final : public Clock {
public:
    std::uint64_t NowMicros() override;
    int Wait(pollfd* fds, unsigned count, std::uint64_t deadlineMicros) override;
};

// Time that moves only when someone waits: a wait with nothing ready jumps
// straight to its deadline. Descriptors are polled without blocking, so a
// socketpair fed before the wait is seen at once. Safe to share between
// threads, but only one thread should wait on it at a time.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::uint64_t startMicros = 1000000) : now_(startMicros) {}
    std::uint64_t NowMicros() override;
    int Wait(pollfd* fds, unsigned count, std::uint64_t deadlineMicros) override;
    bool Settle(pollfd* fds, unsigned count, std::uint64_t realMicros) override;
    void Advance(std::uint64_t micros);

private:
    std::uint64_t now_;
};

// The clock in use (a SteadyClock unless replaced).
Clock& CurrentClock();
// Replaces the clock; nullptr restores the steady clock. Returns the previous
// replacement (nullptr if none). The caller keeps ownership.
Clock* SetClock(Clock* clock);

// Installs `clock` for the life of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(SetClock(&clock)) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// Milliseconds, wrapping at 2^32 like the system tick counter; compare ticks
// by subtraction.
std::uint32_t TickCount();

// Sleeps `ms` milliseconds; nothing else runs on this thread meanwhile.
void SleepMs(std::uint32_t ms);

// What an alertable wait does besides sleeping: the I/O layer runs the
// calling thread's finished I/O there.
class AlertableWaiter {
public:
    virtual ~AlertableWaiter() = default;
    // Waits until the deadline, or returns true as soon as at least one
    // completion has run on this thread.
    virtual bool WaitAlertable(std::uint64_t deadlineMicros) = 0;
};

// Installed once by the I/O layer; until then an alertable wait is a sleep.
void SetAlertableWaiter(AlertableWaiter* waiter);

// Sleeps `ms` milliseconds; if `alertable`, completions of I/O started by this
// thread run meanwhile and the sleep ends early once one has run (then the
// result is true).
bool SleepEx(std::uint32_t ms, bool alertable);
