// The timed programs' shared measures: wall-clock and CPU milliseconds, and
// the median and spread of a run of figures.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Milliseconds on the steady clock, for a difference of two of them.
inline double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// This thread's CPU milliseconds, for a difference of two of them: what the
// work took, without the time other programs had the core.
inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The middle one of `values` (not empty).
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A run of figures: the least, the quartiles around the middle half, the
// median and the most.
struct Spread {
    double least = 0;
    double lowerQuartile = 0;
    double median = 0;
    double upperQuartile = 0;
    double most = 0;
};

// The spread of `values`; all zero when there are none.
inline Spread SpreadOf(std::vector<double> values)
{
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return {values.front(), values[n / 4], values[n / 2], values[(3 * n) / 4], values.back()};
}
