// A long run of the main window's connection supervision: the real window's
// tick, five times a second, with the real transport on the simulated bus and
// virtual time, while faults come and go at random from a seed. What a
// technician meets over a shift: cables pulled and re-seated, a broken
// sensor element, a chattering firmware, lost, late and damaged replies, a
// second unit plugged in for a moment or swapped in, a restart into the
// bootloader and back.
//
// The run checks the window after every tick and counts what it did. The
// soak test (SoakTest.cpp) runs it for an hour, bench/bench_soak for a day.
// It needs a QApplication; it installs its own prompts, log sink, clock and
// HID backend for its duration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SoakFault {
    Unplug,            // pulled out between exchanges, plugged in again
    PulledMidExchange, // pulled out as a request arrives
    LostReport,        // one report lost on the link
    DelayedReport,     // one report held back on the link
    Stalled,           // enumerates, takes requests, never answers; then re-seated
    SensorBreak,       // the element breaks for a while
    Chatter,           // text and status reports before every reply for a while
    DroppedReply,      // a request carried out but not answered
    LateReply,         // a reply after its processing time plus up to 1.5 s
    CorruptReply,      // a reply with a wrong CRC
    WrongReply,        // a reply with the request's own word
    SecondSensor,      // a second unit plugged in for a few seconds while connected
    Swap,              // a second unit plugged in, the first pulled, and back
    Bootloader,        // a restart into the bootloader, booted back by the updater
    Count,
};
constexpr std::size_t SoakFaultKinds = static_cast<std::size_t>(SoakFault::Count);
const char* SoakFaultName(SoakFault fault);

struct SoakOptions {
    double hours = 1.0; // of virtual time
    std::uint32_t seed = 0x820B;
};

struct SoakResult {
    std::uint64_t ticks = 0;
    double virtualHours = 0;
    std::uint64_t statusExchanges = 0; // one per tick while connected, one per connection attempt
    std::uint64_t failedExchanges = 0; // the window's exchanges that ended a connection
    std::array<std::uint64_t, SoakFaultKinds> faults{};
    std::uint64_t reconnects = 0; // every connection the window made
    // Over the connections to a healthy sensor: ticks from the first one that
    // could find it to the one that showed it, and virtual ms from the end of
    // the tick before (when it became findable, within a tick).
    int worstReconnectTicks = 0;
    std::uint64_t worstReconnectMs = 0;
    std::uint64_t worstTickMs = 0; // the longest tick on the virtual clock
    std::uint64_t tickLimitMs = 0; // what it may take
    // A status shown one reply behind the sensor (a reply that came after its
    // exchange had given up, taken for the next one's).
    std::uint64_t readingsBehind = 0;
    std::uint64_t bootloaderRequestsRefused = 0;

    std::uint64_t logLines = 0;
    std::uint64_t logWarnings = 0;

    // Heap in use (malloc's uordblks) and RSS at two equal moments, a healthy
    // sensor freshly connected on a fresh bus: after a warm-up and at the end.
    bool heapChecked = false; // not under AddressSanitizer, nor with glibc's thread cache on
    std::size_t heapStart = 0;
    std::size_t heapEnd = 0;
    std::size_t heapSlack = 0; // what the end may lie above the start
    // The simulated bus's record of every device it has seen, freed at the
    // end with it (the simulation's, not the window's).
    std::size_t busRecordBytes = 0;
    // The trend's readings, which the window keeps for the whole run on
    // purpose: their growth between the two moments is not counted as a leak.
    std::size_t trendBytesStart = 0;
    std::size_t trendBytesEnd = 0;
    long rssStartKib = 0;
    long rssEndKib = 0;
    // Descriptors and open handles (transport's list plus simulated devices
    // held open) with nothing plugged in: at the start and at the end.
    int fdsStart = 0;
    int fdsEnd = 0;
    int handlesStart = 0;
    int handlesEnd = 0;

    std::uint64_t violationCount = 0;
    std::vector<std::string> violations; // the first few, each with its tick and time
};

SoakResult RunSoak(const SoakOptions& options);

// glibc keeps a small cache of freed blocks per thread that its figures count
// as in use; its content drifts by tens of kilobytes with what was freed
// last, which would hide a leak or invent one. The heap is checked only with
// that cache off, which must be set before the process starts: this runs the
// program again with it off (first thing in main; does nothing when it is
// already off, or under AddressSanitizer, which has its own allocator).
void RestartWithExactHeapFigures(char** argv);
bool SoakUnderAddressSanitizer();

// Every violation kept, one a line.
std::string SoakViolationText(const SoakResult& result);
