// The report trace: every report that goes to or comes from a device, one
// log line each, so that a new unit's behaviour can be read from one log:
//
//   ReportTrace.cpp     00041 D      1234 ms in   64: 00 5A C1 ...
//
// milliseconds since the trace was switched on, the direction, the length
// the system gave or took (a hidraw read gives the report without its ID
// 0, a write takes it with the ID) and the bytes in hex. Off by default;
// while off a report costs one atomic load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace report_trace_detail {
extern std::atomic<bool> on;
}

// Switches the trace on (counting time from now) or off.
void SetReportTrace(bool on);

inline bool ReportTraceOn()
{
    return report_trace_detail::on.load(std::memory_order_relaxed);
}

// Notes a report that came in (`in`) or went out. Backends call this under
// the I/O lock, where nothing may log: the line waits for FlushReportTrace.
void TraceReport(bool in, const std::uint8_t* bytes, std::size_t length);

// Logs the noted lines, in the order they were noted. Called where no I/O
// lock is held.
void FlushReportTrace();
