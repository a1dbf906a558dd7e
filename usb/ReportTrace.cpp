/*
 * Keeps traced reports as finished text lines in memory and logs them later in one batch.
 * TraceReport formats and appends under the buffer's lock; FlushReportTrace takes the batch out
 * under that lock and logs after letting it go. Both do nothing while the trace is off, so lines
 * still pending at that moment wait until it is on again and flushed.
 */
#include "usb/ReportTrace.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "support/Log.h"

namespace report_trace_detail {
std::atomic<bool> on{false};
}

namespace {

struct Pending {
    std::mutex lock;
    std::vector<std::string> lines;
    std::uint64_t startMicros = 0;
};

// A local static is built on first use, and only once even when threads race for it.
Pending& Trace()
{
    static Pending pending;
    return pending;
}

// A device that floods the host must not grow the buffer without end when
// nobody flushes for a while; the lines beyond this are counted instead.
constexpr std::size_t PendingLimit = 4096;
std::size_t dropped = 0; // under Trace().lock

} // namespace

void SetReportTrace(bool on)
{
    if (on) {
        Pending& trace = Trace();
        std::lock_guard<std::mutex> hold(trace.lock);
        trace.startMicros = CurrentClock().NowMicros();
    }
    report_trace_detail::on.store(on, std::memory_order_relaxed);
}

void TraceReport(bool in, const std::uint8_t* bytes, std::size_t length)
{
    if (!ReportTraceOn()) return;
    static const char digits[] = "0123456789ABCDEF";
    Pending& trace = Trace();
    std::uint64_t now = CurrentClock().NowMicros();
    std::lock_guard<std::mutex> hold(trace.lock);
    if (trace.lines.size() >= PendingLimit) {
        ++dropped;
        return;
    }
    // `now` was read before the lock, so a restart of the trace in between can put the start after
    // it; that counts as 0 instead of wrapping.
    std::uint64_t ms = now >= trace.startMicros ? (now - trace.startMicros) / 1000 : 0;
    char head[64];
    int used = std::snprintf(head, sizeof head, "%9llu ms %-3s %4zu:", static_cast<unsigned long long>(ms),
                             in ? "in" : "out", length);
    std::string line(head, used > 0 ? static_cast<std::size_t>(used) : 0);
    // Three characters per byte, as in " 5A", and the newline.
    line.reserve(line.size() + length * 3 + 1);
    for (std::size_t i = 0; i < length; ++i) {
        line += ' ';
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
    }
    line += '\n';
    trace.lines.push_back(std::move(line));
}

void FlushReportTrace()
{
    if (!ReportTraceOn()) return;
    std::vector<std::string> lines;
    std::size_t lost;
    {
        Pending& trace = Trace();
        std::lock_guard<std::mutex> hold(trace.lock);
        // The swap leaves an empty buffer and keeps the lock short, so tracing threads do not wait
        // for the log.
        lines.swap(trace.lines);
        lost = dropped;
        dropped = 0;
    }
    for (const std::string& line : lines) LOG_D("%s", line.c_str());
    // Comes last because the lost reports arrived after the buffer had filled.
    if (lost) LOG_D("%zu reports not traced: too many at once\n", lost);
}
