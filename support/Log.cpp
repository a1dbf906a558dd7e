#include "support/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <locale.h>
#include <string.h>
#include <unistd.h>

namespace {

// One lock for every piece of log output. std::mutex is constant-initialised,
// so it exists before any static constructor can log.
std::mutex g_lock;
LogSink* g_sink = nullptr;

constexpr std::size_t MessageBufferSize = 1280; // at most 1279 characters and the NUL
constexpr std::size_t FileColumn = 20;
constexpr std::size_t HeaderSize = FileColumn + 8;

// The last line written, so that a unit failing the same way again and again
// costs one line and a count instead of a flood: a call that would write the
// same line from the same place is only counted, and "(repeated N times)"
// comes before whatever is written next. Plain data, so that it is in place
// before any static constructor can log.
struct LastLine {
    char text[HeaderSize + MessageBufferSize]; // as written: header and message
    std::size_t length;                        // 0: nothing to fold into
    char file[256];                            // the whole name, the column may be cut
    unsigned line;
    char level;
    unsigned long long repeats;
};
constinit LastLine g_last{};
// Set once the process ends: nothing would write a count held back then.
bool g_ended = false;

// Standard error in ANSI colours (or plain), written straight through with
// write(2) so that nothing is buffered across calls.
class StderrSink final : public LogSink {
public:
    explicit StderrSink(bool colour) : colour_(colour) {}

    void SetColour(std::uint8_t attribute) override
    {
        if (!colour_) return;
        const char* code;
        switch (attribute) {
        case LogAttrDarkYellow:
            code = "\033[0;33m";
            break;
        case LogAttrBrightGreen:
            code = "\033[0;92m";
            break;
        case LogAttrBrightRed:
            code = "\033[0;91m";
            break;
        default:
            code = "\033[0;37m";
            break;
        }
        Write(code, std::strlen(code));
        coloured_ = true;
    }

    void Write(const char* text, std::size_t length) override
    {
        while (length > 0) {
            ssize_t n = ::write(STDERR_FILENO, text, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return; // logging never fails towards its caller
            text += n;
            length -= static_cast<std::size_t>(n);
        }
    }

    // The colour of the last line stays in force, as on a console; give the
    // terminal its own colours back when the process ends.
    void ResetTerminal()
    {
        if (coloured_) Write("\033[0m", 4);
    }

private:
    bool colour_;
    bool coloured_ = false;
};

StderrSink* g_console = nullptr;

// Writes the count of a run that has ended, in the layout and colour of the
// line repeated. Called with the lock held and a sink set.
void WriteRepeats()
{
    if (g_last.repeats == 0) return;
    char text[HeaderSize + 40];
    std::memcpy(text, g_last.text, HeaderSize);
    int n = std::snprintf(text + HeaderSize, sizeof text - HeaderSize, "(repeated %llu times)\n", g_last.repeats);
    g_last.repeats = 0;
    g_sink->SetColour(LogLevelAttribute(g_last.level));
    g_sink->Write(text, HeaderSize + static_cast<std::size_t>(n));
}

// Other output comes between: the next line starts afresh.
void EndRun()
{
    WriteRepeats();
    g_last.length = 0;
}

// True when this line is the last one again; it is then only counted.
bool Repeats(const char* text, std::size_t length, const char* file, unsigned line, char level)
{
    return g_last.length == length && g_last.line == line && g_last.level == level &&
           std::memcmp(g_last.text, text, length) == 0 && std::strcmp(g_last.file, file) == 0;
}

void Remember(const char* text, std::size_t length, const char* file, unsigned line, char level)
{
    std::size_t name = std::strlen(file);
    if (g_ended || name >= sizeof g_last.file) {
        g_last.length = 0; // a name too long to keep is never folded
        return;
    }
    std::memcpy(g_last.text, text, length);
    g_last.length = length;
    std::memcpy(g_last.file, file, name + 1);
    g_last.line = line;
    g_last.level = level;
}

// The console stays set until the process ends, unlike a sink of a caller,
// which is replaced (and so given its count) before it goes.
void FinishConsoleAtExit()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_ended = true;
    if (g_console && g_sink == g_console) {
        EndRun();
        g_console->ResetTerminal();
    }
}

// File, line and level columns: always 20 + 6 + 2 characters.
std::size_t FormatHeader(char* out, const char* file, unsigned line, char level)
{
    std::size_t length = std::strlen(file);
    if (length < FileColumn) {
        std::memcpy(out, file, length); // NOLINT(bugprone-not-null-terminated-result): a padded column
        std::memset(out + length, ' ', FileColumn - length);
    } else {
        std::memcpy(out, file, 14);
        out[14] = '.';
        out[15] = '.';
        std::memcpy(out + 16, file + length - 3, 3);
        out[19] = ' ';
    }
    std::snprintf(out + FileColumn, 9, "%05u %c ", line % 100000u, level);
    return HeaderSize;
}

void WriteLine(char level, const char* file, unsigned line, const char* format, va_list args)
{
    if (!file) file = "";
    char text[HeaderSize + MessageBufferSize];
    std::size_t header = FormatHeader(text, file, line, level);
    // Cut, never overrun: vsnprintf stops at the buffer's end.
    int n = std::vsnprintf(text + header, MessageBufferSize, format ? format : "", args);
    std::size_t message = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), MessageBufferSize - 1);

    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_sink) return;
    if (Repeats(text, header + message, file, line, level)) {
        ++g_last.repeats;
        return;
    }
    WriteRepeats();
    g_sink->SetColour(LogLevelAttribute(level));
    g_sink->Write(text, header + message);
    if (level == 'C') g_sink->Write("UPS\n", 4);
    Remember(text, header + message, file, line, level);
}

} // namespace

LogSink* SetLogSink(LogSink* sink)
{
    std::lock_guard<std::mutex> hold(g_lock);
    LogSink* previous = g_sink;
    if (previous) EndRun(); // the count belongs with the lines it counts
    g_sink = sink;
    return previous;
}

void LogOpenConsole()
{
    const char* noColour = std::getenv("NO_COLOR");
    bool colour = ::isatty(STDERR_FILENO) && !(noColour && *noColour);
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_console) {
        // Lives until the process ends, like the console it stands for.
        g_console = new StderrSink(colour);
        std::atexit(FinishConsoleAtExit);
    }
    if (g_sink) EndRun();
    g_sink = g_console;
}

std::uint8_t LogLevelAttribute(char level)
{
    switch (level) {
    case 'W':
        return LogAttrDarkYellow;
    case 'D':
        return LogAttrBrightGreen;
    case 'C':
        return LogAttrBrightRed;
    default:
        return LogAttrGrey;
    }
}

#define HXR_LOG_ENTRY(name, letter)                                                                                    \
    void name(const char* file, unsigned line, const char* format, ...)                                                \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        WriteLine(letter, file, line, format, args);                                                                   \
        va_end(args);                                                                                                  \
    }

HXR_LOG_ENTRY(LogWarning, 'W')
HXR_LOG_ENTRY(LogDebug, 'D')
HXR_LOG_ENTRY(LogInfo, 'I')
HXR_LOG_ENTRY(LogCritical, 'C')

void LogLine(char level, const char* file, unsigned line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(level, file, line, format, args);
    va_end(args);
}

void LogHexDump(const void* data, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_sink) return;
    EndRun();
    // One row (16 groups and its line feed) at a time keeps the buffer small.
    char row[16 * 3 + 1];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        row[used++] = digits[bytes[i] >> 4];
        row[used++] = digits[bytes[i] & 0x0F];
        row[used++] = ' ';
        if ((i + 1) % 16 == 0) {
            row[used++] = '\n';
            g_sink->Write(row, used);
            used = 0;
        }
    }
    row[used++] = '\n';
    g_sink->Write(row, used);
}

const char* ErrorText(int code)
{
    static const locale_t english = newlocale(LC_ALL_MASK, "C", nullptr);
    return english ? strerror_l(code, english) : strerror(code);
}

void LogSystemError(char level, int code)
{
    // Unlike the text of a Windows error, strerror's text has no line end of
    // its own; add one so that the entry stays a line.
    const char* text = ErrorText(code);
    char line[512];
    int n = std::snprintf(line, sizeof line, "\tGetLastError: %d: %s\n", code, text ? text : "");
    std::size_t length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1);

    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_sink) return;
    EndRun();
    g_sink->SetColour(LogLevelAttribute(level));
    g_sink->Write(line, length);
}
