#include "cli/RecordReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "support/CsvField.h"
#include "support/Log.h"
#include "support/NumberText.h"

namespace {

// Text: the writer defuses it whenever it looks like a formula. Value: only
// when it is no plain decimal number as well ("-10.0" stays as it is).
enum class Kind { Text, Value };

// Where each column of the header goes in a row; the order is the header's.
struct Column {
    std::string RecordRow::*text; // null: a column read on its own
    Kind kind;
};
constexpr Column Columns[] = {
    {nullptr, Kind::Value}, // time
    {&RecordRow::station, Kind::Text},
    {&RecordRow::operatorName, Kind::Text},
    {&RecordRow::command, Kind::Value},
    {&RecordRow::serial, Kind::Text},
    {&RecordRow::deviceId, Kind::Text},
    {&RecordRow::firmwareBefore, Kind::Text},
    {&RecordRow::firmwareAfter, Kind::Text},
    {&RecordRow::imageFile, Kind::Text},
    {&RecordRow::imageCrc32, Kind::Value},
    {&RecordRow::settingsFile, Kind::Text},
    {&RecordRow::settingsSha256, Kind::Value},
    {&RecordRow::unit, Kind::Value},
    {&RecordRow::mode, Kind::Value},
    {&RecordRow::jto, Kind::Value},
    {&RecordRow::jtf, Kind::Value},
    {&RecordRow::tt1, Kind::Value},
    {&RecordRow::tt2, Kind::Value},
    {&RecordRow::st, Kind::Value},
    {&RecordRow::ht, Kind::Value},
    {&RecordRow::inversion, Kind::Value},
    {&RecordRow::name, Kind::Text},
    {&RecordRow::calibrationOffset, Kind::Value},
    {&RecordRow::calibrationFactor, Kind::Value},
    {nullptr, Kind::Value}, // result
    {&RecordRow::failure, Kind::Text},
    {nullptr, Kind::Value}, // duration_s
    {&RecordRow::imageSha256, Kind::Value},
    {&RecordRow::settingsWritten, Kind::Value},
    {&RecordRow::failureCode, Kind::Value},
    {&RecordRow::toolVersion, Kind::Value},
    {&RecordRow::operatorUid, Kind::Text},
};
constexpr std::size_t ColumnCount = sizeof Columns / sizeof Columns[0];
constexpr std::size_t TimeColumn = 0, ResultColumn = 24, DurationColumn = 26;

// One record of the file as RFC 4180 reads it.
struct CsvRecord {
    std::vector<std::string> fields;
    std::size_t line = 1; // where it starts
    bool intact = true;   // closed as CSV closes it, and ended by a line end
};

// Reads the record starting at `at` (the line `line`) and moves both past it.
CsvRecord NextRecord(std::string_view text, std::size_t& at, std::size_t& line)
{
    CsvRecord record;
    record.line = line;
    std::string field;
    bool quoted = false; // inside quotes
    bool closed = false; // a quoted field's closing quote was read
    for (;;) {
        if (at >= text.size()) {
            // A power cut can leave a row without its end, or inside a quote.
            record.fields.push_back(std::move(field));
            record.intact = false;
            return record;
        }
        const char c = text[at++];
        if (quoted) {
            if (c == '"') {
                if (at < text.size() && text[at] == '"') {
                    field += '"';
                    ++at;
                } else {
                    quoted = false;
                    closed = true;
                }
            } else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == ',') {
            record.fields.push_back(std::move(field));
            field.clear();
            closed = false;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && at < text.size() && text[at] == '\n') ++at;
            ++line;
            record.fields.push_back(std::move(field));
            return record;
        } else if (c == '"' && field.empty() && !closed) {
            quoted = true;
        } else {
            // Text after a closing quote, or a quote inside a bare field: no
            // writer of this record makes it.
            if (closed || c == '"') record.intact = false;
            field += c;
        }
    }
}

// The field as it was before the writer defused it.
std::string Undefused(std::string field, Kind kind)
{
    if (field.size() < 2 || field[0] != '\'') return field;
    const std::string_view rest = std::string_view(field).substr(1);
    double number = 0;
    if (LooksLikeFormula(rest) && (kind == Kind::Text || !ParseDecimal(rest, number))) field.erase(0, 1);
    return field;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool LeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The row a record holds, when it is one.
bool RowOf(const std::vector<std::string>& fields, RecordRow& row)
{
    if (fields.size() != ColumnCount) return false;
    for (std::size_t i = 0; i < ColumnCount; ++i)
        if (Columns[i].text) row.*Columns[i].text = Undefused(fields[i], Columns[i].kind);
    if (!ParseRecordTime(fields[TimeColumn], row.utcSeconds)) return false;
    if (fields[ResultColumn] != "ok" && fields[ResultColumn] != "failed") return false;
    row.ok = fields[ResultColumn] == "ok";
    // The writer leaves the duration empty only when it was no number.
    if (fields[DurationColumn].empty()) {
        row.durationSeconds = NAN;
    } else if (!ParseDecimal(fields[DurationColumn], row.durationSeconds)) {
        return false;
    }
    return true;
}

} // namespace

bool ParseRecordTime(std::string_view text, std::int64_t& utcSeconds)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    int year, month, day, hour, minute, second;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
        !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second))
        return false;
    constexpr int MonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
    if (day < 1 || day > MonthDays[month - 1] + (month == 2 && LeapYear(year))) return false;
    utcSeconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

bool ParseRecord(std::string_view bytes, RecordContents& contents, std::string& reason)
{
    contents = {};
    const RecordHead head = JudgeRecordHead(bytes, true);
    if (head.kind == RecordHead::Torn) return true; // no rows yet, as the appender sees it
    if (head.kind != RecordHead::Ours) {
        reason = RecordHeadReason(head);
        return false;
    }
    const std::string_view text = bytes;
    std::size_t at = head.bodyAt, line = 2;
    while (at < text.size()) {
        const CsvRecord record = NextRecord(text, at, line);
        if (record.fields.size() == 1 && record.fields.front().empty() && record.intact) continue; // a blank line
        RecordRow row;
        if (record.intact && RowOf(record.fields, row)) {
            contents.rows.push_back(std::move(row));
        } else {
            contents.damagedLines.push_back(record.line);
        }
    }
    return true;
}

bool ReadRecordFile(const std::string& path, RecordContents& contents, std::string& reason)
{
    contents = {};
    // O_NONBLOCK: a FIFO in the record's place does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        reason = path + ": " + ErrorText(errno);
        return false;
    }
    std::string bytes;
    struct stat status = {};
    bool done = ::fstat(fd, &status) == 0;
    int error = done ? 0 : errno;
    if (done && !S_ISREG(status.st_mode)) {
        done = false;
        reason = path + ": " + (S_ISDIR(status.st_mode) ? ErrorText(EISDIR) : "not a regular file");
    }
    // Stations may append meanwhile: what is read is the file up to where
    // the read ends, and a row cut there reads as torn.
    char buffer[1 << 16];
    while (done) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            done = false;
        } else if (got == 0) {
            break;
        } else {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (error != 0) reason = path + ": " + ErrorText(error);
    if (!done) return false;
    if (!ParseRecord(bytes, contents, reason)) {
        reason = path + ": " + reason;
        return false;
    }
    return true;
}
