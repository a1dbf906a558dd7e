#include "cli/ProductionRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "support/CsvField.h"
#include "support/Log.h"
#include "support/NumberText.h"
#include "support/Poll.h"
#include "support/TextEncoding.h"
#include "support/UtcText.h"

namespace {

// How long an append waits for the record's lock, and how often it asks.
constexpr std::uint32_t RecordLockWaitMs = 30000;
constexpr std::uint32_t RecordLockPollMs = 10;

// The free space the start check wants: more than any ordinary row takes,
// so that a unit is not changed only for its row to find the disk full.
constexpr std::uint64_t RowRoom = 4096;

// What of the file's start is read to judge its first line: more than the
// byte-order mark and the header with its line end, so any longer first
// line is neither this tool's header nor an older one.
constexpr std::size_t HeadBytes = 4096;
// How much of a foreign first line a reason shows.
constexpr std::size_t ShownLineBytes = 200;
// The chunks the quotes of the whole file are counted in.
constexpr std::size_t ReadChunkBytes = 1 << 20;

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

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
    {"image_sha256", Kind::Value},
    {"settings_written", Kind::Value},
    {"failure_code", Kind::Value},
    {"tool_version", Kind::Value},
    {"operator_uid", Kind::Text},
};
constexpr std::size_t ColumnCount = sizeof Columns / sizeof Columns[0];

std::string Field(std::string_view text, Kind kind)
{
    const std::string field = ValidUtf8(text);
    double number = 0;
    // A number of the tool's own ("-10.0") stays a number.
    return CsvField(field, LooksLikeFormula(field) && (kind == Kind::Text || !ParseDecimal(field, number)));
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

// Opens the record for appending and reading, creating it when missing with
// mode 0666 less the umask, as any program makes a file: the umask of a
// group's folder (002) is what lets the station accounts of one group share
// it. What is not a regular file is refused before it is opened: opening a
// device can do things of its own, and a FIFO waits for a reader.
bool OpenRecord(const std::string& path, RecordFile& file, std::string& reason)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        reason = Reason(path, S_ISDIR(status.st_mode) ? ErrorText(EISDIR) : "not a regular file");
        return false;
    }
    // O_NONBLOCK: should a FIFO take the file's place meanwhile, the open
    // still does not wait. It means nothing to a regular file.
    file.fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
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

// Takes the exclusive lock that every station takes. Another station
// appends a row in a moment; one that holds the lock much longer (a hung
// network mount) must not stall this one for ever.
bool LockRecord(int fd, const std::string& path, std::string& reason)
{
    int error = 0; // a failure other than the lock being held: no use waiting
    const PollEnd end = PollUntil(
        [&] {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) error = errno;
            return error != 0;
        },
        RecordLockWaitMs, RecordLockPollMs);
    if (error != 0) {
        reason = Reason(path, ErrorText(error));
        return false;
    }
    if (end != PollEnd::Done) {
        reason = Reason(path, "locked by another program for " + std::to_string(RecordLockWaitMs / 1000) + " s");
        return false;
    }
    return true;
}

// Reads `length` bytes at `offset`. Under the lock the file cannot shrink
// unless something that takes no lock cuts it: then EIO.
bool ReadAt(int fd, off_t offset, std::size_t length, std::string& out, const std::string& path, std::string& reason)
{
    out.resize(length);
    for (std::size_t done = 0; done < length;) {
        const ssize_t got = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            reason = Reason(path, ErrorText(got < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A first line as a reason shows it: the start of it, UTF-8 whatever the
// file holds, and no control character a terminal would act on (an escape
// sequence in a file must not recolour the station's screen).
std::string ShownLine(std::string_view line)
{
    std::string shown;
    std::size_t at = 0;
    while (at < line.size()) {
        const Utf8Step step = DecodeUtf8At(line, at);
        const std::size_t length = step.kind == Utf8Step::Char ? step.length : 1;
        if (at + length > ShownLineBytes) break;
        char escaped[8] = {};
        if (step.kind != Utf8Step::Char) {
            shown += "\xEF\xBF\xBD";
        } else if (step.code < 0x20 || step.code == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(step.code));
            shown += escaped;
        } else if (step.code >= 0x80 && step.code < 0xA0) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(step.code));
            shown += escaped;
        } else {
            shown.append(line, at, length);
        }
        at += length;
    }
    if (at < line.size()) shown += "\xE2\x80\xA6"; // an ellipsis: there is more
    return shown;
}

// Reads and judges the start of the record of `size` bytes (not 0); false
// with the reason when it is not one this tool appends to.
bool ReadHead(int fd, off_t size, const std::string& path, RecordHead& head, std::string& reason)
{
    std::string start;
    const std::size_t length = static_cast<std::size_t>(std::min<off_t>(size, HeadBytes));
    if (!ReadAt(fd, 0, length, start, path, reason)) return false;
    head = JudgeRecordHead(start, length == static_cast<std::size_t>(size));
    if (head.kind == RecordHead::Ours || head.kind == RecordHead::Torn) return true;
    reason = Reason(path, RecordHeadReason(head));
    return false;
}

// Where this process's last append to a record ended: the state there is
// outside quotes, since every append closes what it finds open and then
// writes whole rows. The next append need only count the quotes that came
// after it (other stations' rows), so that a station's appends do not read a
// growing record through again and again. It holds while the file is the
// same one, no shorter, with the bytes this append ended with still there.
struct ResumePoint {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::string tail; // the bytes before `size`
};
constexpr std::size_t ResumeTailBytes = 64;
std::mutex resumeLock;
ResumePoint resumePoint;

// Whether the record of `size` bytes (not 0) ends inside a quoted field, as
// an RFC 4180 reader sees it, and its last byte. Every quote of well-formed
// CSV opens, closes or doubles one, so an odd count leaves a field open;
// only the whole file tells, since no tail can say whether it starts inside
// quotes. So the first append of a process reads the record through, under
// the lock (about 4 MB after ten thousand units, 40 MB after a hundred
// thousand), and later ones only what came after their last one.
bool ScanEnd(int fd, const struct stat& status, bool& inQuotes, char& last, const std::string& path,
             std::string& reason)
{
    off_t from = 0;
    {
        std::lock_guard<std::mutex> hold(resumeLock);
        const ResumePoint& point = resumePoint;
        std::string there;
        std::string unread; // a tail that cannot be read back is no resume point
        if (point.device == status.st_dev && point.inode == status.st_ino && point.size > 0 &&
            point.size <= status.st_size &&
            ReadAt(fd, point.size - static_cast<off_t>(point.tail.size()), point.tail.size(), there, path, unread) &&
            there == point.tail) {
            from = point.size;
            last = point.tail.back();
        }
    }
    std::size_t quotes = 0;
    std::string chunk;
    for (off_t at = from; at < status.st_size;) {
        const std::size_t length = static_cast<std::size_t>(std::min<off_t>(status.st_size - at, ReadChunkBytes));
        if (!ReadAt(fd, at, length, chunk, path, reason)) return false;
        quotes += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '"'));
        at += static_cast<off_t>(length);
        last = chunk.back();
    }
    inQuotes = quotes % 2 != 0;
    return true;
}

// Notes where this append ended (`bytes` being the last it wrote).
void NoteResumePoint(const struct stat& status, const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(resumeLock);
    resumePoint.device = status.st_dev;
    resumePoint.inode = status.st_ino;
    resumePoint.size = status.st_size + static_cast<off_t>(bytes.size());
    resumePoint.tail = bytes.substr(bytes.size() - std::min(bytes.size(), ResumeTailBytes));
}

} // namespace

RecordHead JudgeRecordHead(std::string_view start, bool whole)
{
    RecordHead head;
    const std::string header = RecordHeader();
    // The first append writes mark, header and row at once, but a power cut
    // can keep any start of that. A start of the header alone is accepted
    // too: files of this version made before the mark was written have none.
    if (whole) {
        for (const std::string& full : {std::string(ByteOrderMark) + header, header}) {
            if (start.size() < full.size() && full.compare(0, start.size(), start) == 0) {
                head.kind = RecordHead::Torn;
                head.rest = full.substr(start.size());
                return head;
            }
        }
    }
    std::string_view line = start;
    if (line.substr(0, ByteOrderMark.size()) == ByteOrderMark) line.remove_prefix(ByteOrderMark.size());
    const std::size_t end = line.find('\n');
    if (end != std::string_view::npos) {
        line = line.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == std::string_view(header).substr(0, header.size() - 2)) {
            head.kind = RecordHead::Ours;
            head.bodyAt = static_cast<std::size_t>(line.data() - start.data()) + end + 1;
            return head;
        }
        // An older version wrote fewer columns, never other ones.
        std::vector<std::string_view> names;
        for (std::size_t at = 0;;) {
            const std::size_t comma = line.find(',', at);
            names.push_back(line.substr(at, comma == std::string_view::npos ? comma : comma - at));
            if (comma == std::string_view::npos) break;
            at = comma + 1;
        }
        bool older = names.size() < ColumnCount;
        for (std::size_t i = 0; older && i < names.size(); ++i) older = names[i] == Columns[i].name;
        if (older) {
            head.kind = RecordHead::Older;
            return head;
        }
    }
    head.line = std::string(line);
    return head;
}

std::string RecordHeadReason(const RecordHead& head)
{
    if (head.kind == RecordHead::Older) return "the record was made by an older version; start a new file";
    if (head.kind == RecordHead::Foreign)
        return "not a production record of this tool; its first line is: " + ShownLine(head.line);
    return {};
}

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
        row.imageSha256,
        row.settingsWritten,
        row.failureCode,
        row.toolVersion,
        row.operatorUid,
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
    // Whatever would fail the append once a unit is done fails now: a file
    // system that takes no locks, or no writes (a zero-byte write changes
    // nothing but is checked as any write), a file that is no record of
    // this tool, a disk too full for a row.
    if (!LockRecord(file.fd, path, reason)) return false;
    if (::write(file.fd, "", 0) < 0) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    struct stat status = {};
    if (::fstat(file.fd, &status) != 0) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    RecordHead head;
    if (status.st_size > 0 && !ReadHead(file.fd, status.st_size, path, head, reason)) return false;
    struct statvfs space = {};
    if (::fstatvfs(file.fd, &space) != 0) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    if (static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < RowRoom) {
        reason = Reason(path, ErrorText(ENOSPC));
        return false;
    }
    return true;
}

bool AppendRecord(const std::string& path, const RecordRow& row, std::string& reason)
{
    RecordFile file;
    if (!OpenRecord(path, file, reason)) return false;
    if (!LockRecord(file.fd, path, reason)) return false;
    // Only now, under the lock, is the file's end this station's to judge.
    struct stat status = {};
    if (::fstat(file.fd, &status) != 0) {
        reason = Reason(path, ErrorText(errno));
        return false;
    }
    std::string bytes;
    if (status.st_size == 0) {
        bytes = std::string(ByteOrderMark) + RecordHeader();
    } else {
        RecordHead head;
        if (!ReadHead(file.fd, status.st_size, path, head, reason)) return false;
        if (head.kind == RecordHead::Torn) {
            bytes = head.rest;
        } else {
            // A row torn by a power cut stays for a person to see, ended so
            // that the rows after it read as rows: a field left open would
            // take them all in.
            bool inQuotes = false;
            char last = 0;
            if (!ScanEnd(file.fd, status, inQuotes, last, path, reason)) return false;
            if (inQuotes) {
                bytes = "\"\r\n";
            } else if (last == '\r') {
                bytes = "\n";
            } else if (last != '\n') {
                bytes = "\r\n";
            }
        }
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
    NoteResumePoint(status, bytes);
    return true;
}
