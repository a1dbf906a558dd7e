#include "cli/PlantDatabase.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/CliText.h"
#include "form/FormTexts.h"
#include "support/Clock.h"
#include "support/NumberText.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"

namespace {

// How long a station waits for the server, and lets one statement run: a
// line stops for an unreachable database only this long per unit.
constexpr char ConnectTimeoutSeconds[] = "5";
constexpr char StatementTimeoutOption[] = "-c statement_timeout=10000";

// SQLSTATE of a table that does not exist.
constexpr char UndefinedTable[] = "42P01";

// How a column is held in the database and in RecordRow.
enum class Kind {
    Text,    // text; empty is NULL
    Number,  // numeric, keeping the digits after the full stop as written
    Flag,    // boolean, "1" and "0" in the record
    Written, // the settings_written type
    Time,    // timestamptz, RecordRow::utcSeconds
    Result,  // the result type, RecordRow::ok
    Seconds, // numeric with one decimal, RecordRow::durationSeconds
};

struct Column {
    const char* name; // as the CSV header names it, quoted where SQL needs it
    Kind kind;
    std::string RecordRow::*text = nullptr; // Text, Number, Flag, Written
};

// In the CSV record's order, so that a row reads the same from either.
const Column Columns[] = {
    {"\"time\"", Kind::Time},
    {"station", Kind::Text, &RecordRow::station},
    {"operator", Kind::Text, &RecordRow::operatorName},
    {"command", Kind::Text, &RecordRow::command},
    {"serial", Kind::Text, &RecordRow::serial},
    {"device_id", Kind::Text, &RecordRow::deviceId},
    {"firmware_before", Kind::Text, &RecordRow::firmwareBefore},
    {"firmware_after", Kind::Text, &RecordRow::firmwareAfter},
    {"image_file", Kind::Text, &RecordRow::imageFile},
    {"image_crc32", Kind::Text, &RecordRow::imageCrc32},
    {"settings_file", Kind::Text, &RecordRow::settingsFile},
    {"settings_sha256", Kind::Text, &RecordRow::settingsSha256},
    {"unit", Kind::Text, &RecordRow::unit},
    {"mode", Kind::Text, &RecordRow::mode},
    {"jto", Kind::Number, &RecordRow::jto},
    {"jtf", Kind::Number, &RecordRow::jtf},
    {"tt1", Kind::Number, &RecordRow::tt1},
    {"tt2", Kind::Number, &RecordRow::tt2},
    {"st", Kind::Number, &RecordRow::st},
    {"ht", Kind::Number, &RecordRow::ht},
    {"inversion", Kind::Flag, &RecordRow::inversion},
    {"name", Kind::Text, &RecordRow::name},
    {"calibration_offset", Kind::Number, &RecordRow::calibrationOffset},
    {"calibration_factor", Kind::Number, &RecordRow::calibrationFactor},
    {"result", Kind::Result},
    {"failure", Kind::Text, &RecordRow::failure},
    {"duration_s", Kind::Seconds},
    {"image_sha256", Kind::Text, &RecordRow::imageSha256},
    {"settings_written", Kind::Written, &RecordRow::settingsWritten},
    {"failure_code", Kind::Text, &RecordRow::failureCode},
    {"tool_version", Kind::Text, &RecordRow::toolVersion},
    {"operator_uid", Kind::Text, &RecordRow::operatorUid},
};

// The tables of schema version 1. The server stamps each row's arrival
// itself; a station's role may not write that column (StationGrants).
constexpr char CreateTables[] = R"(
CREATE TYPE hxr820b_result AS ENUM ('ok', 'failed');
CREATE TYPE hxr820b_settings_written AS ENUM ('yes', 'no', 'unknown');
CREATE TABLE hxr820b_schema (
    version integer NOT NULL,
    installed timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE hxr820b_record (
    id uuid PRIMARY KEY,
    arrived timestamptz NOT NULL DEFAULT clock_timestamp(),
    "time" timestamptz NOT NULL,
    station text,
    operator text,
    command text,
    serial text,
    device_id text,
    firmware_before text,
    firmware_after text,
    image_file text,
    image_crc32 text,
    settings_file text,
    settings_sha256 text,
    unit text,
    mode text,
    jto numeric,
    jtf numeric,
    tt1 numeric,
    tt2 numeric,
    st numeric,
    ht numeric,
    inversion boolean,
    name text,
    calibration_offset numeric,
    calibration_factor numeric,
    result hxr820b_result NOT NULL,
    failure text,
    duration_s numeric,
    image_sha256 text,
    settings_written hxr820b_settings_written,
    failure_code text,
    tool_version text,
    operator_uid text
);
CREATE INDEX hxr820b_record_serial ON hxr820b_record (serial, "time");
CREATE INDEX hxr820b_record_time ON hxr820b_record ("time");
INSERT INTO hxr820b_schema (version) VALUES (1);
)";

// Two inits at once: the second waits, then finds the first one's tables.
constexpr char LockInit[] = "SELECT pg_advisory_xact_lock(820820)";

constexpr char RowOrder[] = " ORDER BY \"time\", arrived, id";

std::string ColumnList()
{
    std::string list;
    for (const Column& column : Columns) list += std::string(list.empty() ? "" : ", ") + column.name;
    return list;
}

const std::string& InsertSql()
{
    static const std::string sql = [] {
        std::string values = "$1";
        std::size_t parameter = 2;
        for (const Column& column : Columns) {
            const std::string at = "$" + std::to_string(parameter++);
            values += ", " + (column.kind == Kind::Time ? "to_timestamp(" + at + ")" : at);
        }
        return "INSERT INTO hxr820b_record (id, " + ColumnList() + ") VALUES (" + values +
               ") ON CONFLICT (id) DO NOTHING";
    }();
    return sql;
}

const std::string& SelectSql()
{
    static const std::string sql = [] {
        std::string list;
        for (const Column& column : Columns) {
            if (!list.empty()) list += ", ";
            list += column.kind == Kind::Time ? std::string("extract(epoch FROM \"time\")::bigint")
                                              : std::string(column.name) + "::text";
        }
        return "SELECT " + list + " FROM hxr820b_record";
    }();
    return sql;
}

// Text that the server takes as UTF-8: what is not becomes U+FFFD, as in
// the CSV record; a NUL, which no text column can hold, too.
std::string ServerText(std::string_view text)
{
    std::string out = ValidUtf8(text);
    for (std::size_t at; (at = out.find('\0')) != std::string::npos;) out.replace(at, 1, "\xEF\xBF\xBD");
    return out;
}

// libpq's message on one line: a connection that tried several addresses
// says one line for each, and its hints come on lines of their own behind
// a tab.
std::string OneLine(const char* message)
{
    std::string line;
    bool gap = false; // a line end or white space not yet written
    for (const char* at = message ? message : ""; *at; ++at) {
        if (*at == '\n' || *at == '\r') {
            if (!line.empty() && line.back() != ';') line += ';';
            gap = true;
        } else if (*at == '\t' || *at == ' ') {
            gap = true;
        } else {
            if (gap && !line.empty()) line += ' ';
            gap = false;
            line += *at;
        }
    }
    while (!line.empty() && line.back() == ';') line.pop_back();
    return line;
}

// What a URI's user part or query gives, as libpq reads it.
struct Parsed {
    PQconninfoOption* options = nullptr;
    ~Parsed()
    {
        if (options) PQconninfoFree(options);
    }
    const char* Value(const char* keyword) const
    {
        for (PQconninfoOption* option = options; option && option->keyword; ++option)
            if (std::strcmp(option->keyword, keyword) == 0) return option->val;
        return nullptr;
    }
};

bool ParseAddress(const std::string& address, Parsed& parsed, std::string& error)
{
    char* message = nullptr;
    parsed.options = PQconninfoParse(address.c_str(), &message);
    if (parsed.options) return true;
    error = message ? OneLine(message) : "out of memory";
    if (message) PQfreemem(message);
    return false;
}

// A percent-decoded URI word, for comparing a parameter's name.
std::string Decoded(std::string_view word)
{
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '%' && i + 2 < word.size() && std::isxdigit(static_cast<unsigned char>(word[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(word[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(word.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

// An identifier as SQL takes it: plain when it is one already.
std::string Identifier(const std::string& name)
{
    bool plain = !name.empty() && (std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (char c : name)
        plain = plain && (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                          c == '_');
    if (plain) return name;
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Statement parameters as libpq takes them: NULL for none.
std::vector<const char*> Parameters(const std::vector<std::optional<std::string>>& values)
{
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const std::optional<std::string>& value : values) pointers.push_back(value ? value->c_str() : nullptr);
    return pointers;
}

// A text of the table with its arguments, in `language`, as UTF-8.
template <typename... Args>
std::string Said(CliText text, int language, const Args&... args)
{
    return Format(Utf8(CliTextFor(text, language)), args...);
}

struct Result {
    PGresult* result = nullptr;
    explicit Result(PGresult* r = nullptr) : result(r) {}
    ~Result()
    {
        if (result) PQclear(result);
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    void Reset(PGresult* r)
    {
        if (result) PQclear(result);
        result = r;
    }
    ExecStatusType Status() const { return result ? PQresultStatus(result) : PGRES_FATAL_ERROR; }
    std::string Sqlstate() const
    {
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        return state ? state : "";
    }
};

// A read goes through a cursor, a batch of rows per statement, so that
// each statement is short however long the read takes (a slow reader, an
// export of years): the statement time-out bounds each, not the whole.
constexpr int FetchRows = 1000;
constexpr char CursorName[] = "hxr820b_rows";
// How long the client waits for the server to say anything before it takes
// it for lost (a cut cable answers nothing, and the server's own time-out
// cannot end that wait): the session's statement time-out, by which the
// server answers at the latest, and as much again up to 5 s.
std::uint64_t AnswerWaitMicros(std::uint64_t statementMillis)
{
    return (statementMillis + std::min<std::uint64_t>(statementMillis, 5000)) * 1000;
}
// Until the session's own is read, the station's (StatementTimeoutOption).
constexpr std::uint64_t StationStatementMillis = 10000;
constexpr char StatementTimeoutSetting[] = "SELECT setting FROM pg_settings WHERE name = 'statement_timeout'";

// Waits for the answer to what was sent on `conn`; `last` its last result.
// False when the server said nothing for `waitMicros` (0: no limit). The
// server answers in real time whatever the clock: a virtual one (tests)
// gives it that time as Settle does, before its own time moves.
bool AwaitAnswer(PGconn* conn, std::uint64_t waitMicros, Result& last)
{
    Clock& clock = CurrentClock();
    // Without a limit, a minute at a time.
    const std::uint64_t step = waitMicros != 0 ? waitMicros : 60000000;
    std::uint64_t deadline = clock.NowMicros() + step;
    while (true) {
        while (PQisBusy(conn)) {
            pollfd socket = {PQsocket(conn), POLLIN, 0};
            // A virtual clock first gives the server its time in real time,
            // so that an answer that comes does not move the clock on (a
            // station's line would see that time pass).
            if (!clock.Settle(&socket, 1, step) && clock.Wait(&socket, 1, deadline) == 0) {
                if (waitMicros != 0) return false;
                deadline = clock.NowMicros() + step;
                continue;
            }
            if (!PQconsumeInput(conn)) break; // the connection broke: PQgetResult says so
            deadline = clock.NowMicros() + step;
        }
        PGresult* next = PQgetResult(conn);
        if (!next) return true;
        last.Reset(next);
    }
}

// Sends `sql` and waits for its answer as AwaitAnswer does; false when the
// server said nothing in time. A statement that could not be sent leaves
// `answer` empty, a failure that PQerrorMessage tells.
bool RunBounded(PGconn* conn, const std::string& sql, const std::vector<std::optional<std::string>>& values,
                std::uint64_t waitMicros, Result& answer)
{
    const std::vector<const char*> pointers = Parameters(values);
    if (!PQsendQueryParams(conn, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(), nullptr,
                           nullptr, 0))
        return true;
    return AwaitAnswer(conn, waitMicros, answer);
}

// Row `i` of a result of SelectSql's columns.
RecordRow RowAt(const PGresult* result, int i)
{
    RecordRow row;
    for (int c = 0; c < static_cast<int>(std::size(Columns)); ++c) {
        const Column& column = Columns[c];
        const std::string value = PQgetisnull(result, i, c) ? "" : PQgetvalue(result, i, c);
        switch (column.kind) {
        case Kind::Time:
            row.utcSeconds = std::strtoll(value.c_str(), nullptr, 10);
            break;
        case Kind::Result:
            row.ok = value == "ok";
            break;
        case Kind::Seconds:
            // None (NULL) is the record's empty duration, as the file reads it.
            if (value.empty() || !ParseDecimal(value, row.durationSeconds)) row.durationSeconds = NAN;
            break;
        case Kind::Flag:
            row.*column.text = value.empty() ? "" : value == "true" ? "1" : "0";
            break;
        default:
            row.*column.text = value;
            break;
        }
    }
    return row;
}

} // namespace

bool IsDatabaseAddress(std::string_view record)
{
    return record.starts_with("postgresql://") || record.starts_with("postgres://");
}

bool AddressHasPassword(const std::string& address)
{
    Parsed parsed;
    std::string error;
    if (!ParseAddress(address, parsed, error)) {
        // libpq refuses it before reading a password from it; what is shown
        // of it is shown without one all the same.
        return false;
    }
    const char* password = parsed.Value("password");
    return password && *password;
}

std::string AddressWithoutPassword(std::string_view address)
{
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    const std::size_t start = scheme + 3;
    std::size_t end = address.find_first_of("/?", start);
    if (end == std::string_view::npos) end = address.size();
    std::string shown(address.substr(0, start));
    const std::string_view authority = address.substr(start, end - start);
    // user:password@host: the last '@' ends the user part, its first ':'
    // starts the password.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        shown += std::string(user.substr(0, user.find(':'))) + std::string(authority.substr(at));
    } else {
        shown += authority;
    }
    const std::size_t query = address.find('?', end);
    shown += address.substr(end, (query == std::string_view::npos ? address.size() : query) - end);
    if (query == std::string_view::npos) return shown;
    std::string kept;
    std::string_view rest = address.substr(query + 1);
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view parameter = rest.substr(0, amp);
        if (Decoded(parameter.substr(0, parameter.find('='))) != "password")
            kept += std::string(kept.empty() ? "" : "&") + std::string(parameter);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    if (!kept.empty()) shown += "?" + kept;
    return shown;
}

std::string NewRowId()
{
    unsigned char bytes[16] = {};
    for (std::size_t done = 0; done < sizeof bytes;) {
        const ssize_t got = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // left as zeros only where the kernel has no random numbers at all
        done += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::vector<std::string> StationGrants(const std::string& database, const std::string& role)
{
    std::string columns = "id";
    for (const Column& column : Columns) columns += std::string(", ") + column.name;
    const std::string to = " TO " + Identifier(role) + ";";
    return {
        "GRANT CONNECT ON DATABASE " + Identifier(database) + to,
        "GRANT SELECT ON TABLE hxr820b_schema, hxr820b_record" + to,
        "GRANT INSERT (" + columns + ") ON TABLE hxr820b_record" + to,
    };
}

struct PlantDatabase::Connection {
    PGconn* conn = nullptr;
    ~Connection()
    {
        if (conn) PQfinish(conn);
    }
};

PlantDatabase::PlantDatabase(int language) : language_(language) {}

PlantDatabase::~PlantDatabase() = default;

CliMessage PlantDatabase::Reason(const std::string& english, const std::string& chosen) const
{
    return {shown_ + ": " + english, shown_ + ": " + chosen};
}

CliMessage PlantDatabase::NoAnswer(std::uint64_t waitMicros) const
{
    const std::string seconds = std::to_string((waitMicros + 999999) / 1000000);
    return Reason(Said(CliText::DatabaseNoAnswer, LanguageEnglish, seconds),
                  Said(CliText::DatabaseNoAnswer, language_, seconds));
}

CliMessage PlantDatabase::ServerReason() const
{
    if (!connection_ || !connection_->conn)
        return Reason(Said(CliText::DatabaseNotConnected, LanguageEnglish),
                      Said(CliText::DatabaseNotConnected, language_));
    const std::string text = OneLine(PQerrorMessage(connection_->conn));
    return Reason(text, text);
}

DatabaseFailure PlantDatabase::KindOf(const std::string& sqlstate) const
{
    if (!Connected() || sqlstate.empty()) return DatabaseFailure::Away;
    const std::string group = sqlstate.substr(0, 2);
    // Connection faults, too many clients or no room, a cancelled or timed
    // out statement, a server shutting down or starting, a system error;
    // a deadlock or serialization failure, a standby that takes no writes.
    if (group == "08" || group == "53" || group == "57" || group == "58" || sqlstate == "40001" ||
        sqlstate == "40P01" || sqlstate == "25006")
        return DatabaseFailure::Away;
    // Data and integrity faults: the row's own.
    if (group == "22" || group == "23") return DatabaseFailure::RowRefused;
    return DatabaseFailure::Refused;
}

bool PlantDatabase::Connect(const std::string& address, CliMessage& reason)
{
    connection_.reset();
    failure_ = DatabaseFailure::Refused;
    shown_ = AddressWithoutPassword(address);
    Parsed parsed;
    std::string error;
    if (!ParseAddress(address, parsed, error)) {
        reason = Reason(error, error);
        return false;
    }
    if (const char* password = parsed.Value("password"); password && *password) {
        reason = Reason(Said(CliText::DatabasePassword, LanguageEnglish), Said(CliText::DatabasePassword, language_));
        return false;
    }
    // The address's own time-outs and options stand; these are the defaults.
    const char* timeout = parsed.Value("connect_timeout");
    std::string options = StatementTimeoutOption;
    if (const char* own = parsed.Value("options"); own && *own) options += std::string(" ") + own;
    const char* keywords[] = {"connect_timeout",           "dbname", "options", "client_encoding",
                              "fallback_application_name", nullptr};
    const char* values[] = {timeout && *timeout ? timeout : ConnectTimeoutSeconds,
                            address.c_str(),
                            options.c_str(),
                            "UTF8",
                            "hxr820b",
                            nullptr};
    auto connection = std::make_unique<Connection>();
    connection->conn = PQconnectdbParams(keywords, values, 1);
    connection_ = std::move(connection);
    if (!connection_->conn || PQstatus(connection_->conn) != CONNECTION_OK) {
        // A server that answers with a refusal (a role or database it does
        // not know, a login refused) cannot be told here from one that is
        // not there at all: both are away, and said as libpq says them.
        failure_ = DatabaseFailure::Away;
        reason = ServerReason();
        connection_.reset();
        return false;
    }
    // How long the server may take to answer: the session's statement
    // time-out (the address may set its own), and then some.
    answerWaitMicros_ = AnswerWaitMicros(StationStatementMillis);
    Result setting;
    if (!RunBounded(connection_->conn, StatementTimeoutSetting, {}, answerWaitMicros_, setting)) {
        failure_ = DatabaseFailure::Away;
        reason = NoAnswer(answerWaitMicros_);
        connection_.reset();
        return false;
    }
    if (setting.Status() == PGRES_TUPLES_OK && PQntuples(setting.result) == 1) {
        const long long millis = std::strtoll(PQgetvalue(setting.result, 0, 0), nullptr, 10);
        answerWaitMicros_ = millis > 0 ? AnswerWaitMicros(static_cast<std::uint64_t>(millis)) : 0;
    }
    failure_ = DatabaseFailure::None;
    return true;
}

bool PlantDatabase::Connected() const
{
    return connection_ && connection_->conn && PQstatus(connection_->conn) == CONNECTION_OK;
}

std::string PlantDatabase::DatabaseName() const
{
    const char* name = Connected() ? PQdb(connection_->conn) : nullptr;
    return name ? name : "";
}

bool PlantDatabase::CheckSchema(CliMessage& reason)
{
    failure_ = DatabaseFailure::Away;
    if (!Connected()) {
        reason = ServerReason();
        return false;
    }
    Result version;
    if (!RunBounded(connection_->conn, "SELECT max(version) FROM hxr820b_schema", {}, answerWaitMicros_, version)) {
        reason = NoAnswer(answerWaitMicros_);
        connection_.reset();
        return false;
    }
    failure_ = DatabaseFailure::Refused;
    if (version.Status() != PGRES_TUPLES_OK || PQntuples(version.result) != 1) {
        failure_ = version.Sqlstate() == UndefinedTable ? DatabaseFailure::Refused : KindOf(version.Sqlstate());
        if (version.Sqlstate() == UndefinedTable) {
            reason =
                Reason(Said(CliText::DatabaseNoSchema, LanguageEnglish), Said(CliText::DatabaseNoSchema, language_));
        } else {
            reason = ServerReason();
        }
        return false;
    }
    if (PQgetisnull(version.result, 0, 0)) {
        reason = Reason(Said(CliText::DatabaseNoSchema, LanguageEnglish), Said(CliText::DatabaseNoSchema, language_));
        return false;
    }
    const std::string found = PQgetvalue(version.result, 0, 0);
    const long number = std::strtol(found.c_str(), nullptr, 10);
    if (number == PlantSchemaVersion) {
        failure_ = DatabaseFailure::None;
        return true;
    }
    const CliText text = number < PlantSchemaVersion ? CliText::DatabaseOlderSchema : CliText::DatabaseNewerSchema;
    reason = Reason(Said(text, LanguageEnglish, found, PlantSchemaVersion),
                    Said(text, language_, found, PlantSchemaVersion));
    return false;
}

bool PlantDatabase::Open(const std::string& address, CliMessage& reason)
{
    return Connect(address, reason) && CheckSchema(reason);
}

bool PlantDatabase::CreateSchema(bool& created, CliMessage& reason)
{
    created = false;
    if (!Connected()) {
        reason = ServerReason();
        return false;
    }
    PGconn* conn = connection_->conn;
    auto run = [&](const char* sql, ExecStatusType wanted) {
        Result result(PQexec(conn, sql));
        if (result.Status() == wanted) return true;
        reason = ServerReason();
        return false;
    };
    auto rollBack = [&] { Result ignored(PQexec(conn, "ROLLBACK")); };
    if (!run("BEGIN", PGRES_COMMAND_OK)) return false;
    if (!run(LockInit, PGRES_TUPLES_OK)) {
        rollBack();
        return false;
    }
    Result there(PQexec(conn, "SELECT to_regclass('hxr820b_schema') IS NOT NULL"));
    if (there.Status() != PGRES_TUPLES_OK || PQntuples(there.result) != 1) {
        reason = ServerReason();
        rollBack();
        return false;
    }
    if (std::strcmp(PQgetvalue(there.result, 0, 0), "t") == 0) {
        // Tables of this version are what init would make: nothing to do.
        const bool current = CheckSchema(reason);
        rollBack();
        return current;
    }
    if (!run(CreateTables, PGRES_COMMAND_OK) || !run("COMMIT", PGRES_COMMAND_OK)) {
        rollBack();
        return false;
    }
    created = true;
    return true;
}

bool PlantDatabase::Insert(const std::string& id, const RecordRow& row, bool& added, CliMessage& reason)
{
    added = false;
    failure_ = DatabaseFailure::Away;
    if (!Connected()) {
        reason = ServerReason();
        return false;
    }
    std::vector<std::optional<std::string>> values;
    values.emplace_back(id);
    for (const Column& column : Columns) {
        std::optional<std::string> value;
        switch (column.kind) {
        case Kind::Time:
            value = std::to_string(row.utcSeconds);
            break;
        case Kind::Result:
            value = row.ok ? "ok" : "failed";
            break;
        case Kind::Seconds:
            if (std::isfinite(row.durationSeconds)) value = FixedText(row.durationSeconds, 1);
            break;
        case Kind::Flag: {
            const std::string& flag = row.*column.text;
            if (flag == "1" || flag == "0") {
                value = flag == "1" ? "true" : "false";
            } else if (!flag.empty()) {
                const std::string shown = ServerText(flag);
                failure_ = DatabaseFailure::RowRefused;
                reason = Reason(Said(CliText::DatabaseBadValue, LanguageEnglish, column.name, shown),
                                Said(CliText::DatabaseBadValue, language_, column.name, shown));
                return false;
            }
            break;
        }
        default:
            if (!(row.*column.text).empty()) value = ServerText(row.*column.text);
            break;
        }
        values.push_back(std::move(value));
    }
    // A server that says nothing (a cut cable) is given up in time: the
    // statement time-out cannot end that wait.
    Result result;
    if (!RunBounded(connection_->conn, InsertSql(), values, answerWaitMicros_, result)) {
        reason = NoAnswer(answerWaitMicros_);
        connection_.reset();
        return false;
    }
    if (result.Status() != PGRES_COMMAND_OK) {
        failure_ = KindOf(result.Sqlstate());
        reason = ServerReason();
        return false;
    }
    failure_ = DatabaseFailure::None;
    added = std::strcmp(PQcmdTuples(result.result), "1") == 0;
    return true;
}

bool PlantDatabase::InsertAll(const std::vector<std::pair<std::string, RecordRow>>& rows, CliMessage& reason)
{
    failure_ = DatabaseFailure::Away;
    if (!Connected()) {
        reason = ServerReason();
        return false;
    }
    auto plain = [&](const char* sql) {
        Result answer;
        if (!RunBounded(connection_->conn, sql, {}, answerWaitMicros_, answer)) {
            failure_ = DatabaseFailure::Away;
            reason = NoAnswer(answerWaitMicros_);
            connection_.reset();
            return false;
        }
        if (answer.Status() == PGRES_COMMAND_OK) return true;
        failure_ = KindOf(answer.Sqlstate());
        reason = ServerReason();
        return false;
    };
    if (!plain("BEGIN")) return false;
    for (const auto& [id, row] : rows) {
        bool added = false;
        if (Insert(id, row, added, reason)) continue;
        const DatabaseFailure kind = failure_;
        const CliMessage why = reason;
        if (Connected()) {
            Result ignored;
            (void)RunBounded(connection_->conn, "ROLLBACK", {}, answerWaitMicros_, ignored);
        }
        failure_ = kind;
        reason = why;
        return false;
    }
    return plain("COMMIT");
}

bool PlantDatabase::ReadRows(const char* sql, const std::vector<std::optional<std::string>>& values,
                             const std::function<bool(const RecordRow&)>& each, CliMessage& reason)
{
    if (!Connected()) {
        reason = ServerReason();
        return false;
    }
    PGconn* conn = connection_->conn;
    // Until the session's own time-out is read, the station's.
    std::uint64_t waitMicros = AnswerWaitMicros(StationStatementMillis);
    bool lost = false;
    // One statement and its answer, which must be `wanted`; false with
    // `reason` set otherwise.
    auto run = [&](const std::string& statement, const std::vector<std::optional<std::string>>& parameters,
                   ExecStatusType wanted, Result& answer) {
        if (!RunBounded(conn, statement, parameters, waitMicros, answer)) {
            lost = true;
            reason = NoAnswer(waitMicros);
            return false;
        }
        if (answer.Status() == wanted) return true;
        reason = ServerReason();
        return false;
    };
    // The transaction ended; a server that stopped answering is given up.
    auto finish = [&](bool ok) {
        if (!lost) {
            Result done;
            if (ok && run("COMMIT", {}, PGRES_COMMAND_OK, done)) return true;
            if (!lost) {
                const CliMessage first = reason;
                Result ignored;
                (void)run("ROLLBACK", {}, PGRES_COMMAND_OK, ignored);
                reason = first;
            }
        }
        if (lost) connection_.reset();
        return false;
    };

    Result begun, setting, declared;
    if (!run("BEGIN READ ONLY", {}, PGRES_COMMAND_OK, begun)) return finish(false);
    if (!run(StatementTimeoutSetting, {}, PGRES_TUPLES_OK, setting) || PQntuples(setting.result) != 1)
        return finish(false);
    // The address's own time-out stands; with none (0) the client waits as
    // long as the server takes.
    const long long millis = std::strtoll(PQgetvalue(setting.result, 0, 0), nullptr, 10);
    waitMicros = millis > 0 ? AnswerWaitMicros(static_cast<std::uint64_t>(millis)) : 0;
    if (!run(std::string("DECLARE ") + CursorName + " NO SCROLL CURSOR FOR " + sql, values, PGRES_COMMAND_OK, declared))
        return finish(false);
    static const std::string fetch = "FETCH " + std::to_string(FetchRows) + " FROM " + CursorName;
    while (true) {
        Result batch;
        if (!run(fetch, {}, PGRES_TUPLES_OK, batch)) return finish(false);
        const int rows = PQntuples(batch.result);
        for (int i = 0; i < rows; ++i)
            if (!each(RowAt(batch.result, i))) return finish(true); // no more wanted: none more fetched
        if (rows < FetchRows) return finish(true);
    }
}

bool PlantDatabase::RowsForSerial(const std::string& serial, std::vector<RecordRow>& rows, CliMessage& reason)
{
    rows.clear();
    static const std::string sql = SelectSql() + " WHERE serial = $1" + RowOrder;
    return ReadRows(
        sql.c_str(), {ServerText(serial)},
        [&](const RecordRow& row) {
            rows.push_back(row);
            return true;
        },
        reason);
}

bool PlantDatabase::ForEachRow(const RecordFilter& filter, const std::function<bool(const RecordRow&)>& each,
                               CliMessage& reason)
{
    static const std::string sql = SelectSql() +
                                   " WHERE ($1::bigint IS NULL OR \"time\" >= to_timestamp($1::bigint))"
                                   " AND ($2::bigint IS NULL OR \"time\" < to_timestamp($2::bigint))"
                                   " AND ($3::text IS NULL OR station = $3)"
                                   " AND (NOT $4::boolean OR result = 'failed')" +
                                   RowOrder;
    std::vector<std::optional<std::string>> values;
    values.push_back(filter.since ? std::optional<std::string>(std::to_string(*filter.since)) : std::nullopt);
    values.push_back(filter.until ? std::optional<std::string>(std::to_string(*filter.until)) : std::nullopt);
    values.push_back(filter.station.empty() ? std::nullopt : std::optional<std::string>(ServerText(filter.station)));
    values.emplace_back(filter.failedOnly ? "true" : "false");
    return ReadRows(sql.c_str(), values, each, reason);
}
