// Runs the registered benchmarks and then prints how much faster ours is than
// a reference measured in the same run: one line per pair of benchmark names.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                nsPerIteration_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Time of the named benchmark (same unit for all), or a negative value.
    double Time(const std::string& name) const
    {
        auto it = nsPerIteration_.find(name);
        return it == nsPerIteration_.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> nsPerIteration_;
};

struct RatioPair {
    std::string label;
    std::string ours;
    std::string reference;
    double goal; // reference time / our time must reach this; 0 for none
};

// Runs all benchmarks and prints "label: reference/ours = R (goal >= G) ok|MISSED".
// Returns 0 when every goal was met (or the pair was filtered out), else 1.
inline int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int missed = 0;
    std::printf("\nRatios (reference time / our time; higher is better):\n");
    for (const RatioPair& p : pairs) {
        double ours = reporter.Time(p.ours);
        double ref = reporter.Time(p.reference);
        if (ours <= 0 || ref <= 0) continue;
        double ratio = ref / ours;
        bool ok = p.goal <= 0 || ratio >= p.goal;
        if (!ok) ++missed;
        if (p.goal > 0)
            std::printf("  %-44s %8.2f  (goal >= %.2f) %s\n", p.label.c_str(), ratio, p.goal, ok ? "ok" : "MISSED");
        else
            std::printf("  %-44s %8.2f\n", p.label.c_str(), ratio);
    }
    return missed ? 1 : 0;
}
