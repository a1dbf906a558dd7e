// Diagnostic log: one line per call, headed by source file, line and level.
//
// Output goes nowhere until LogOpenConsole() (the "-console" option) or a test
// installs a sink. One process-wide lock keeps lines of different threads
// whole. Logging never fails towards its caller.
//
// A line that is the last one again (same file, line, level and message) is
// not written but counted; before the next other output (or a change of
// sink, or the end of the process on the console) comes one line
// "(repeated N times)" under the header of the line repeated.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define HXR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define HXR_PRINTF(fmt, args)
#endif

// Console text attributes, as the log's colour scheme is defined on them.
enum LogAttribute : std::uint8_t {
    LogAttrDarkYellow = 0x06,
    LogAttrGrey = 0x07,
    LogAttrBrightGreen = 0x0A,
    LogAttrBrightRed = 0x0C,
};

// Where log text goes. Called with the log lock held, so an implementation
// needs no lock of its own and must not log.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Colour for what is written next; stays in force until changed.
    virtual void SetColour(std::uint8_t attribute) = 0;
    virtual void Write(const char* text, std::size_t length) = 0;
};

// Replaces the sink; nullptr sends output nowhere. Returns the previous sink,
// which first gets the count of repeats still held back. The caller keeps
// ownership of the sink and must keep it alive while set.
LogSink* SetLogSink(LogSink* sink);

// Turns on output to standard error: coloured with ANSI escapes when standard
// error is a terminal and NO_COLOR is not set, plain otherwise.
void LogOpenConsole();

void LogWarning(const char* file, unsigned line, const char* format, ...) HXR_PRINTF(3, 4);
void LogDebug(const char* file, unsigned line, const char* format, ...) HXR_PRINTF(3, 4);
void LogInfo(const char* file, unsigned line, const char* format, ...) HXR_PRINTF(3, 4);
void LogCritical(const char* file, unsigned line, const char* format, ...) HXR_PRINTF(3, 4);
// Any level letter; the four above are this with 'W', 'D', 'I' and 'C'.
void LogLine(char level, const char* file, unsigned line, const char* format, ...) HXR_PRINTF(4, 5);

// Rows of 16 upper-case hex bytes, in the colour of the line before.
void LogHexDump(const void* data, std::size_t count);

// "\tGetLastError: <code>: <text>" for an errno value, in the level's colour.
void LogSystemError(char level, int code);
// The system's text for an errno value, in English like every log line
// whatever language the desktop speaks (strerror follows the locale).
const char* ErrorText(int code);

// Console attribute of a level letter.
std::uint8_t LogLevelAttribute(char level);

// The text after the last '/', else after the last '\', else the whole name.
constexpr const char* LogBaseName(const char* path)
{
    const char* slash = nullptr;
    const char* backslash = nullptr;
    for (const char* p = path; *p; ++p) {
        if (*p == '/')
            slash = p;
        else if (*p == '\\')
            backslash = p;
    }
    if (slash) return slash + 1;
    if (backslash) return backslash + 1;
    return path;
}

// A subsystem split over several files may log under one name: define
// HXR_LOG_FILE (for example "xml.cpp") before including this header.
#ifdef HXR_LOG_FILE
#define HXR_LOG_NAME HXR_LOG_FILE
#else
#define HXR_LOG_NAME LogBaseName(__FILE__)
#endif

#define LOG_W(...) LogWarning(HXR_LOG_NAME, __LINE__, __VA_ARGS__)
#define LOG_D(...) LogDebug(HXR_LOG_NAME, __LINE__, __VA_ARGS__)
#define LOG_I(...) LogInfo(HXR_LOG_NAME, __LINE__, __VA_ARGS__)
#define LOG_C(...) LogCritical(HXR_LOG_NAME, __LINE__, __VA_ARGS__)
