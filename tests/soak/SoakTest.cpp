// An hour of the window's connection supervision under random faults, on
// virtual time (see SoakRun.h; bench/bench_soak runs a day of it).
#include <gtest/gtest.h>

#include "tests/soak/SoakRun.h"

namespace {

TEST(Soak, AnHourOfFaultsLeavesTheSupervisionSound)
{
    SoakOptions options;
    options.hours = 1.0;
    options.seed = 0x820B;
    const SoakResult result = RunSoak(options);

    // Time limits, reconnects, descriptors, handles and heap are checked as
    // the run goes; each breach is a violation.
    EXPECT_EQ(result.violationCount, 0u) << SoakViolationText(result);
    EXPECT_TRUE(result.heapChecked || SoakUnderAddressSanitizer())
        << "the test's main restarts it with exact heap figures";
    // The run met every kind of fault, and the window came back from them.
    for (std::size_t kind = 0; kind < SoakFaultKinds; ++kind) {
        EXPECT_GT(result.faults[kind], 0u) << SoakFaultName(static_cast<SoakFault>(kind));
    }
    EXPECT_GT(result.reconnects, 50u);
    EXPECT_GT(result.failedExchanges, 0u);
    EXPECT_GE(result.virtualHours, options.hours);
}

} // namespace
