#include "cli/ProductionRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "support/Clock.h"
#include "support/Log.h"
#include "support/NumberText.h"
#include "support/TextEncoding.h"
#include "support/UtcText.h"

namespace {

// How long an append waits for the record's lock, and how often it asks.
constexpr std::uint32_t RecordLockWaitMs = 30000;
constexpr std::uint32_t RecordLockPollMs = 10;

// Text: comes from outside (a host, a person, a sensor, a file name) and is
// never a number to the record. Value: a word or number of the tool's own.
enum class Kind { Text, Value };

struct Column {
    const char* name;
    Kind kind;
};

constexpr Column Columns[] = {
    {"time", Kind::Value},
    {"station", Kind::Text},
    {"operator", Kind::Text},
    {"command", Kind::Value},
    {"serial", Kind::Text},
    {"device_id", Kind::Text},
    {"firmware_before", Kind::Text},
    {"firmware_after", Kind::Text},
    {"image_file", Kind::Text},
    {"image_crc32", Kind::Value},
    {"settings_file", Kind::Text},
    {"settings_sha256", Kind::Value},
    {"unit", Kind::Value},
    {"mode", Kind::Value},
    {"jto", Kind::Value},
    {"jtf", Kind::Value},
    {"tt1", Kind::Value},
    {"tt2", Kind::Value},
    {"st", Kind::Value},
    {"ht", Kind::Value},
    {"inversion", Kind::Value},
    {"name", Kind::Text},
    {"calibration_offset", Kind::Value},
    {"calibration_factor", Kind::Value},
    {"result", Kind::Value},
    {"failure", Kind::Text},
    {"duration_s", Kind::Value},
};
constexpr std::size_t ColumnCount = sizeof Columns / sizeof Columns[0];

std::string ValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string Field(std::string_view text, Kind kind)
{
    std::string field = ValidUtf8(text);
    if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos) {
        double number = 0;
        if (kind == Kind::Text || !ParseDecimal(field, number)) field.insert(0, 1, '\'');
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// The open record, closed (and so unlocked) when it goes.
struct RecordFile {
    int fd = -1;
    ~RecordFile()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::string Reason(const std::string& path, const std::string& what)
{
    return path + ": " + what;
}

// Opens the record for appending and reading its last byte, creating it when
// missing. What is not a regular file is refused before it is opened:
// opening a device can do things of its own, and a FIFO waits for a reader.
bool OpenRecord(const std::string& path, RecordFile& file, std::string& reason)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        reason = Reason(path, S_ISDIR(status.st_mode) ? ErrorText(EISDIR) : "not a regular file");
        return false;
    }
    // O_NONBLOCK: should a FIFO take the file's place meanwhile, the open
    // still does not wait. It means nothing to a regular file.
    file.fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (file.fd < 0) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    if (::fstat(file.fd, &status) != 0) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = Reason(path, "not a regular file");
        return false;
    }
    return true;
}

} // namespace

std::string RecordHeader()
{
    std::string header;
    for (const Column& column : Columns) {
        if (!header.empty()) header += ',';
        header += column.name;
    }
    return header + "\r\n";
}

std::string RecordLine(const RecordRow& row)
{
    const std::string time = UtcText(std::clamp<std::int64_t>(row.utcSeconds, -1LL << 50, 1LL << 50) * 1000, false);
    const std::string duration = std::isfinite(row.durationSeconds) ? FixedText(row.durationSeconds, 1) : "";
    const std::string_view fields[] = {
        time,
        row.station,
        row.operatorName,
        row.command,
        row.serial,
        row.deviceId,
        row.firmwareBefore,
        row.firmwareAfter,
        row.imageFile,
        row.imageCrc32,
        row.settingsFile,
        row.settingsSha256,
        row.unit,
        row.mode,
        row.jto,
        row.jtf,
        row.tt1,
        row.tt2,
        row.st,
        row.ht,
        row.inversion,
        row.name,
        row.calibrationOffset,
        row.calibrationFactor,
        row.ok ? "ok" : "failed",
        row.failure,
        duration,
    };
    static_assert(sizeof fields / sizeof fields[0] == ColumnCount, "one field for every column");
    std::string line;
    for (std::size_t i = 0; i < ColumnCount; ++i) {
        if (i > 0) line += ',';
        line += Field(fields[i], Columns[i].kind);
    }
    return line + "\r\n";
}

bool CheckRecordFile(const std::string& path, std::string& reason)
{
    RecordFile file;
    if (!OpenRecord(path, file, reason)) return false;
    // A file system that takes no locks would fail only at the first append,
    // once a unit is done. Another station holding the lock just now is fine.
    if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno != EWOULDBLOCK) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    return true;
}

bool AppendRecord(const std::string& path, const RecordRow& row, std::string& reason)
{
    RecordFile file;
    if (!OpenRecord(path, file, reason)) return false;
    // Another station appends a row in a moment; one that holds the lock
    // much longer (a hung network mount) must not stall this one for ever.
    const std::uint64_t until = CurrentClock().NowMicros() + std::uint64_t{RecordLockWaitMs} * 1000;
    while (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            reason = Reason(path, ErrorText(errno));
            return false;
        }
        if (CurrentClock().NowMicros() >= until) {
            reason = Reason(path, "locked by another program for " + std::to_string(RecordLockWaitMs / 1000) + " s");
            return false;
        }
        SleepMs(RecordLockPollMs);
    }
    // Only now, under the lock, is the file's end this station's to judge.
    struct stat status = {};
    if (::fstat(file.fd, &status) != 0) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    std::string bytes;
    if (status.st_size == 0) {
        bytes = RecordHeader();
    } else {
        char last = 0;
        const ssize_t got = ::pread(file.fd, &last, 1, status.st_size - 1);
        if (got != 1) {
            reason = Reason(path, ErrorText(got < 0 ? errno : EIO));
            return false;
        }
        if (last != '\n') bytes = "\r\n";
    }
    bytes += RecordLine(row);

    ssize_t written;
    while ((written = ::write(file.fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {}
    bool done = written == static_cast<ssize_t>(bytes.size());
    if (!done) {
        reason = written < 0 ? Reason(path, ErrorText(errno))
                             : Reason(path, "only " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
                                                " bytes written");
    } else if (::fsync(file.fd) != 0) {
        reason = Reason(path, ErrorText(errno));
        done = false;
    }
    // Whatever part of the row got in comes out again: the lock keeps other
    // stations from having appended after it.
    if (!done) {
        if (written > 0 && ::ftruncate(file.fd, status.st_size) == 0) (void)::fsync(file.fd);
        return false;
    }
    return true;
}
