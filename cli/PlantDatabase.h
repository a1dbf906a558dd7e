// The production record in the plant's PostgreSQL, for a line of many
// stations: the rows of the CSV record as typed columns of one table, each
// row keyed by a UUID its station made, so that a row sent again (the
// answer to the first send lost) is kept once. Credentials come only
// through libpq's own means (~/.pgpass or PGPASSFILE, a service file,
// client certificates), never in the address, so that no command line,
// shell history or message holds a password.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/CliError.h"
#include "cli/ProductionRecord.h"

// The layout of the tables this tool writes; a station writes only to its
// own version's.
inline constexpr int PlantSchemaVersion = 1;
// The role a station logs in as, unless another is named.
inline constexpr char DefaultStationRole[] = "hxr820b_station";

// Whether --record names a database ("postgresql://..." or "postgres://...")
// rather than a file.
[[nodiscard]] bool IsDatabaseAddress(std::string_view record);
// Whether the address carries a password (in its user part or as a
// password parameter), as libpq would read it.
[[nodiscard]] bool AddressHasPassword(const std::string& address);
// The address as messages show it: any password taken out, the rest as given.
std::string AddressWithoutPassword(std::string_view address);
// A new row id: a random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
// in lower case.
std::string NewRowId();

// Which rows an export takes: `since` included, `until` not (seconds since
// 1970-01-01 UTC); an empty `station` takes every station's.
struct RecordFilter {
    std::optional<std::int64_t> since, until;
    std::string station;
    bool failedOnly = false;
};

// The statements that give a station's role what it needs and no more: to
// add rows and read them (never to change or remove one; the server's time
// of arrival is the server's), one statement a line. `database` is the
// database's name as the server knows it.
std::vector<std::string> StationGrants(const std::string& database, const std::string& role = DefaultStationRole);

// What kind of fault ended a call, so that a station knows whether a row is
// worth sending again.
enum class DatabaseFailure {
    None,
    // The server was not reached, the connection broke, a statement ran out
    // of time, the server is shutting down, starting or overloaded: the same
    // row may go in later.
    Away,
    // The server refused this row's values: sending it again gives the same.
    RowRefused,
    // The server takes no rows from this station as things stand (its
    // tables, the role's rights, the address): no row goes in until a person
    // changes that.
    Refused,
};

// One connection to the plant's database. Every failure comes back as a
// reason in English and in the chosen language (UTF-8), starting with the
// address (without a password) and ": ".
class PlantDatabase {
public:
    explicit PlantDatabase(int language);
    ~PlantDatabase();
    PlantDatabase(const PlantDatabase&) = delete;
    PlantDatabase& operator=(const PlantDatabase&) = delete;

    // Connects (5 s at most; a statement may then take 10 s) without looking
    // at the tables. An address with a password is refused before anything
    // is sent.
    [[nodiscard]] bool Connect(const std::string& address, CliMessage& reason);
    // Whether the tables are this tool's version: no tables (record init has
    // not been run), an older or a newer version are each refused.
    [[nodiscard]] bool CheckSchema(CliMessage& reason);
    // Connect, then CheckSchema: what a station does before its first unit.
    [[nodiscard]] bool Open(const std::string& address, CliMessage& reason);
    bool Connected() const;
    // The database's name as the server reports it.
    std::string DatabaseName() const;
    // The kind of the last failure (None after a call that succeeded).
    DatabaseFailure LastFailure() const { return failure_; }

    // Creates the tables, their indexes and the schema version in one
    // transaction; `created` false when they were there already, at this
    // version (anything else is refused as CheckSchema refuses it).
    [[nodiscard]] bool CreateSchema(bool& created, CliMessage& reason);

    // Adds `row` under `id` (from NewRowId) in one statement; a row of that
    // id already there is left as it is (`added` false), so a row sent twice
    // is one row. Bytes that are not UTF-8 arrive as U+FFFD, as in the CSV
    // record.
    [[nodiscard]] bool Insert(const std::string& id, const RecordRow& row, bool& added, CliMessage& reason);
    // Adds each row under its id (as Insert does) in one transaction: all of
    // them, or none when any fails (LastFailure says how).
    [[nodiscard]] bool InsertAll(const std::vector<std::pair<std::string, RecordRow>>& rows, CliMessage& reason);
    // Every row of the unit with serial number `serial`, oldest first.
    [[nodiscard]] bool RowsForSerial(const std::string& serial, std::vector<RecordRow>& rows, CliMessage& reason);
    // The rows `filter` takes, oldest first, one at a time to `each` (false
    // from it stops the reading there, with no failure), so that an export
    // of years of rows does not hold them all.
    [[nodiscard]] bool ForEachRow(const RecordFilter& filter, const std::function<bool(const RecordRow&)>& each,
                                  CliMessage& reason);

private:
    struct Connection;
    int language_;
    std::string shown_; // the address as messages show it
    std::unique_ptr<Connection> connection_;
    DatabaseFailure failure_ = DatabaseFailure::None;
    // How long a statement's answer is waited for before the server is
    // taken for lost (0: no limit), from the session's statement time-out.
    std::uint64_t answerWaitMicros_ = 0;

    // The kind of a statement's failure by its SQLSTATE (empty: none came).
    DatabaseFailure KindOf(const std::string& sqlstate) const;

    CliMessage Reason(const std::string& english, const std::string& chosen) const;
    CliMessage ServerReason() const;
    // The server said nothing for `waitMicros`.
    CliMessage NoAnswer(std::uint64_t waitMicros) const;
    [[nodiscard]] bool ReadRows(const char* sql, const std::vector<std::optional<std::string>>& values,
                                const std::function<bool(const RecordRow&)>& each, CliMessage& reason);
};
