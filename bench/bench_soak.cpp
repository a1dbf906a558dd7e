// A day of the window's connection supervision under random faults, on
// virtual time (tests/soak/SoakRun.h): what the window did, the faults it met,
// how fast it came back, and memory and descriptors before and after.
// Usage: bench_soak [HOURS [SEED]]   (24 hours and the test's seed by default)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "tests/soak/SoakRun.h"

// Settles the options and the environment, makes the one RunSoak call, then prints the result it
// returned; nothing is printed on stdout while the soak runs. The exit status is 0 for a run
// without violations, 1 when there was at least one, and 2 when the hours cannot be used.
int main(int argc, char** argv)
{
    RestartWithExactHeapFigures(argv);
    SoakOptions options;
    // atof gives 0 for text that is not a number, so "abc" ends at the usage message below, as 0
    // and negative hours do.
    options.hours = argc > 1 ? std::atof(argv[1]) : 24.0;
    // Base 0 takes decimal or 0x-prefixed hex, so the seed printed by an earlier run can be passed
    // back as it stands; a leading 0 means octal (010 is 8).
    if (argc > 2) options.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
    // Written as a negation so that NaN, which atof can return and which fails every comparison,
    // is refused too.
    if (!(options.hours > 0)) {
        std::fprintf(stderr, "usage: %s [HOURS [SEED]]\n", argv[0]);
        return 2;
    }
    // Headless, with a private runtime folder of the build's, as the tests.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::mkdir(HXR_BENCH_RUNTIME_DIR, 0700);
    ::chmod(HXR_BENCH_RUNTIME_DIR, 0700);
    ::setenv("XDG_RUNTIME_DIR", HXR_BENCH_RUNTIME_DIR, 1);
    // Qt picks its platform plugin while this is constructed, so the variables above must be set
    // before it. A QT_QPA_PLATFORM already in the environment is kept, while XDG_RUNTIME_DIR is
    // replaced.
    QApplication application(argc, argv);

    const auto start = std::chrono::steady_clock::now();
    const SoakResult r = RunSoak(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("soak: %.2f h of virtual time, seed 0x%X, %.1f s real\n", r.virtualHours, options.seed, seconds);
    std::printf("  ticks                 %llu\n", static_cast<unsigned long long>(r.ticks));
    std::printf("  status exchanges      %llu (%llu exchanges ended a connection)\n",
                static_cast<unsigned long long>(r.statusExchanges), static_cast<unsigned long long>(r.failedExchanges));
    std::printf("  faults injected\n");
    // The index serves both as the enum value and as the place in r.faults, so the fault kinds
    // must count up from 0 without gaps.
    for (std::size_t kind = 0; kind < SoakFaultKinds; ++kind)
        std::printf("    %-22s %llu\n", SoakFaultName(static_cast<SoakFault>(kind)),
                    static_cast<unsigned long long>(r.faults[kind]));
    std::printf("  reconnects            %llu\n", static_cast<unsigned long long>(r.reconnects));
    std::printf("  worst reconnect       %d ticks, %llu ms virtual (healthy sensor findable to shown)\n",
                r.worstReconnectTicks, static_cast<unsigned long long>(r.worstReconnectMs));
    std::printf("  worst tick            %llu ms virtual (limit %llu)\n",
                static_cast<unsigned long long>(r.worstTickMs), static_cast<unsigned long long>(r.tickLimitMs));
    std::printf("  readings one behind   %llu; bootloader requests refused %llu\n",
                static_cast<unsigned long long>(r.readingsBehind),
                static_cast<unsigned long long>(r.bootloaderRequestsRefused));
    std::printf("  log                   %llu lines, %llu warnings\n", static_cast<unsigned long long>(r.logLines),
                static_cast<unsigned long long>(r.logWarnings));
    std::printf("  heap in use           %zu -> %zu bytes (slack %zu)%s; the simulated bus's record: %zu bytes\n",
                r.heapStart, r.heapEnd, r.heapSlack, r.heapChecked ? "" : " [not checked]", r.busRecordBytes);
    std::printf("  trend's readings      %zu -> %zu bytes (kept for the whole run)\n", r.trendBytesStart,
                r.trendBytesEnd);
    std::printf("  RSS                   %ld -> %ld KiB\n", r.rssStartKib, r.rssEndKib);
    std::printf("  descriptors           %d -> %d\n", r.fdsStart, r.fdsEnd);
    std::printf("  open handles          %d -> %d\n", r.handlesStart, r.handlesEnd);
    std::printf("  violations            %llu\n", static_cast<unsigned long long>(r.violationCount));
    // fputs prints the text as it is: a percent sign in it is not taken as a format, and no
    // newline is added.
    std::fputs(SoakViolationText(r).c_str(), stdout);
    return r.violationCount == 0 ? 0 : 1;
}
