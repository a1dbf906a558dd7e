// The timed programs' shared measures: wall-clock milliseconds and the
// median of a run of figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// Milliseconds on the steady clock, for a difference of two of them.
inline double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The middle one of `values` (not empty).
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
