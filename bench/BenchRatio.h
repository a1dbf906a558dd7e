// How a benchmark compares ours with a reference, so that the figure it
// prints holds from one run to the next on a machine that is busy with
// other work.
//
// The contenders take turns in rounds (A B C, then B C A, then C A B, ...).
// In each round each one runs a batch of calls long enough to time (its
// size found once, before the rounds; a batch of short calls after one
// untimed call, to warm the caches), timed on this thread's CPU clock
// unless the waiting is the work; the rounds go round the processors in
// turn. A ratio of two contenders is taken round
// by round, from batches run one right after the other, so that a change in
// what the machine does (a neighbour's compile, the clock speed) falls on
// both sides of it alike; the figure is the median of those ratios, printed
// with their range and their middle half beside it. Each contender's own
// times per call are printed too: least, median, most.
//
// Under valgrind the same program counts instead of timing: each contender
// runs a fixed number of calls between callgrind's client requests, and
// bench/callgrind_ratios.sh reads the instruction counts and prints their
// ratios, which do not depend on the machine's load at all.
#pragma once

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTime.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HXR_BENCH_CAN_COUNT 1
#else
#define HXR_BENCH_CAN_COUNT 0
#endif

// Keeps the compiler from dropping work whose result nothing reads.
template <typename T>
inline void KeepResult(const T& value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

// True under valgrind, where times mean nothing and the rounds count
// instructions instead.
inline bool Counting()
{
#if HXR_BENCH_CAN_COUNT
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

struct RoundsOptions {
    int rounds = 101;
    // Each contender's batch of calls in a round takes at least this long
    // (a contender slower than this runs one call a round).
    double batchMs = 1;
    // Wall time for work that waits (a disk's sync, a link's reports); else
    // this thread's CPU time.
    bool wallClock = false;
};

// What a goal asks of a figure; a limit of 0 asks nothing.
struct Goal {
    double limit = 0;
    bool atMost = false; // the figure must be at most the limit, else at least
};

// The quotient of two contenders' times, taken round by round.
struct Quotient {
    double value = 0; // the median round's
    Spread rounds;
};

class Rounds {
public:
    explicit Rounds(RoundsOptions options = {}) : options_(options) {}

    // `call` does the work once; under callgrind it runs `countedCalls`
    // times after one call to warm up.
    void Add(std::string name, int countedCalls, std::function<void()> call)
    {
        entries_.push_back({std::move(name), std::move(call), countedCalls, 1, {}});
    }
    void Add(std::string name, std::function<void()> call) { Add(std::move(name), 20, std::move(call)); }

    void Run()
    {
        if (Counting()) {
            Count();
            return;
        }
        for (Entry& e : entries_) {
            e.call(); // the first call's page faults and lazy set-up
            while (Batch(e) < options_.batchMs && e.batch < (1 << 24)) e.batch *= 2;
        }
        // The processors of one machine differ (a virtual machine's above
        // all) and the scheduler keeps a run on one of them: the rounds go
        // round all this program may use, one round on each in turn, so that
        // the figure is the machine's, whichever processor the run started
        // on. Work that waits stays where the scheduler puts it.
        cpu_set_t allowed;
        std::vector<int> processors;
        if (!options_.wallClock && ::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
        const std::size_t n = entries_.size();
        for (int round = 0; round < options_.rounds; ++round) {
            if (processors.size() > 1) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(processors[static_cast<std::size_t>(round) % processors.size()], &one);
                MoveTo(one);
            }
            for (std::size_t k = 0; k < n; ++k) {
                Entry& e = entries_[(static_cast<std::size_t>(round) + k) % n];
                e.times.push_back(Batch(e) / e.batch);
            }
        }
        if (processors.size() > 1) MoveTo(allowed);
        processors_ = processors.size();
    }

    int RoundCount() const { return options_.rounds; }
    // ", on N processors in turn" when the rounds went round them, else "".
    std::string Where() const
    {
        return processors_ > 1 ? ", on " + std::to_string(processors_) + " processors in turn" : std::string();
    }

    // Milliseconds per call in each round (none under callgrind).
    const std::vector<double>& Times(const std::string& name) const { return Find(name).times; }
    Spread SpreadOf(const std::string& name) const { return ::SpreadOf(Times(name)); }
    double Least(const std::string& name) const { return SpreadOf(name).least; }

    Quotient Of(const std::string& numerator, const std::string& denominator) const
    {
        const std::vector<double>& top = Times(numerator);
        const std::vector<double>& bottom = Times(denominator);
        std::vector<double> each;
        for (std::size_t r = 0; r < top.size() && r < bottom.size(); ++r)
            if (bottom[r] > 0) each.push_back(top[r] / bottom[r]);
        const Spread spread = ::SpreadOf(each);
        return {spread.median, spread};
    }

    // Each contender's batch and its time per call: least, median, most.
    void PrintTable() const
    {
        if (Counting()) return;
        std::printf("Time per call in microseconds (%s, %d rounds%s):\n",
                    options_.wallClock ? "wall time" : "this thread's CPU time", options_.rounds, Where().c_str());
        std::printf("  %-44s %8s %12s %12s %12s\n", "", "batch", "least", "median", "most");
        for (const Entry& e : entries_) {
            const Spread s = ::SpreadOf(e.times);
            std::printf("  %-44s %8d %12.3f %12.3f %12.3f\n", e.name.c_str(), e.batch, s.least * 1e3, s.median * 1e3,
                        s.most * 1e3);
        }
    }

private:
    struct Entry {
        std::string name;
        std::function<void()> call;
        int countedCalls;
        int batch;
        std::vector<double> times;
    };

    // This thread onto `processors`.
    static void MoveTo(const cpu_set_t& processors)
    {
        static_cast<void>(::sched_setaffinity(0, sizeof processors, &processors)); // refused: it runs where it is
    }

    double Clock() const { return options_.wallClock ? NowMs() : ThreadCpuMs(); }

    double Batch(Entry& e) const
    {
        // A short call is timed warm, as it would be called again and again:
        // one call first, untimed, so that what the contender before it left
        // in the caches falls on neither.
        if (e.batch > 1) e.call();
        const double start = Clock();
        for (int i = 0; i < e.batch; ++i) e.call();
        return Clock() - start;
    }

    // One dump per contender, named "hxr-bench CALLS NAME", for the script.
    void Count()
    {
#if HXR_BENCH_CAN_COUNT
        for (Entry& e : entries_) {
            e.call();
            CALLGRIND_ZERO_STATS;
            for (int i = 0; i < e.countedCalls; ++i) e.call();
            const std::string dump = "hxr-bench " + std::to_string(e.countedCalls) + " " + e.name;
            CALLGRIND_DUMP_STATS_AT(dump.c_str());
        }
#endif
    }

    const Entry& Find(const std::string& name) const
    {
        for (const Entry& e : entries_)
            if (e.name == name) return e;
        std::fprintf(stderr, "no contender named \"%s\"\n", name.c_str());
        std::exit(2);
    }

    RoundsOptions options_;
    std::vector<Entry> entries_;
    std::size_t processors_ = 0;
};

// "  LABEL  VALUE  (goal >= LIMIT) ok|MISSED  BESIDE"; false when the goal
// was missed.
[[nodiscard]] inline bool CheckFigure(const std::string& label, double value, Goal goal, const std::string& beside = {})
{
    const bool ok = goal.limit <= 0 || (goal.atMost ? value <= goal.limit : value >= goal.limit);
    std::string judged;
    if (goal.limit > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "(goal %s %.2f) %s", goal.atMost ? "<=" : ">=", goal.limit,
                      ok ? "ok" : "MISSED");
        judged = text;
    }
    std::printf("  %-46s %8.2f  %-22s %s\n", label.c_str(), value, judged.c_str(), beside.c_str());
    return ok;
}

// The heading of a block of ratios: what they are and how they were taken.
inline void PrintRatioHeading(const char* what)
{
    if (Counting()) return;
    std::printf("\n%s\n(each the median of its rounds' ratios; beside: their range and their middle half):\n", what);
}

// The ratio numerator / denominator of two contenders' times as a figure
// with its spread; false when its goal was missed. Under callgrind it
// prints instead the line bench/callgrind_ratios.sh makes a ratio of counts
// of, and misses nothing.
[[nodiscard]] inline bool CheckRatio(const Rounds& rounds, const std::string& label, const std::string& numerator,
                                     const std::string& denominator, Goal goal)
{
    if (Counting()) {
        std::printf("callgrind-ratio\t%s\t%s\t%s\n", label.c_str(), numerator.c_str(), denominator.c_str());
        return true;
    }
    const Quotient q = rounds.Of(numerator, denominator);
    char beside[96];
    std::snprintf(beside, sizeof beside, "%.2f .. %.2f  (middle half %.2f .. %.2f)", q.rounds.least, q.rounds.most,
                  q.rounds.lowerQuartile, q.rounds.upperQuartile);
    return CheckFigure(label, q.value, goal, beside);
}

// The same with no goal, for information.
inline void PrintRatio(const Rounds& rounds, const std::string& label, const std::string& numerator,
                       const std::string& denominator)
{
    static_cast<void>(CheckRatio(rounds, label, numerator, denominator, Goal{})); // no goal to miss
}
