// The production record in the plant's PostgreSQL, on loopback (the
// server's socket), with the server committing to its disk as a plant's
// does (fsync on):
// 1. what a database row adds to a unit: CommandRecord::Append as a
//    station calls it (the row into the journal with its fsync, then into
//    the database, its journal file removed), 200 rows one after another;
//    goal: median and worst at most 10 ms;
// 2. ten stations at once, each a process of its own appending 1 000 rows:
//    rows per second, and every row in the database once;
// 3. a sync of 10 000 rows that a station kept in its journal during an
//    outage; goal: under 10 s, every row in once, the journal empty.
//
// A timed program on the wall clock (the disk and the server are the work).
// Run: build/bench/bench_plant_record (needs Debian's postgresql package).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchRecordRow.h"
#include "bench/BenchTime.h"
#include "cli/CliRecord.h"
#include "cli/PlantDatabase.h"
#include "cli/RecordJournal.h"
#include "common/PostgresServer.h"

namespace {

constexpr int LatencyRows = 200;
constexpr int Stations = 10;
constexpr int StationRows = 1000;
constexpr int JournalRows = 10000;

// The bench's row for unit `index`, with what the station set at its start.
RecordRow Row(const RecordRow& start, int index)
{
    RecordRow row = BenchRecordRow(100000 + index);
    row.command = start.command;
    row.operatorName = start.operatorName;
    row.toolVersion = start.toolVersion;
    row.operatorUid = start.operatorUid;
    return row;
}

// One station's record for `address`, as provision keeps it.
struct Station {
    std::ostringstream out, err;
    std::istringstream in;
    CliIo io{out, err, in};
    CliContext context{io, {}};
    CommandRecord record;
    explicit Station(const std::string& address, const std::string& name)
        : record(context, address, "provision", "K. Jensen", name)
    {}
};

std::string Count(PostgresServer& server, const std::string& database, const std::string& what)
{
    const auto rows = server.Sql(database, "SELECT " + what + " FROM hxr820b_record");
    return rows.empty() || rows[0].empty() ? "?" : rows[0][0];
}

bool MakeRecord(PostgresServer& server, std::string& database, std::string& address)
{
    database = server.NewDatabase();
    address = server.Address(database);
    PlantDatabase store(LanguageEnglish);
    CliMessage reason;
    bool created = false;
    if (store.Connect(address, reason) && store.CreateSchema(created, reason)) return true;
    std::fprintf(stderr, "bench_plant_record: %s\n", reason.english.c_str());
    return false;
}

} // namespace

int main()
{
    char state[] = "/tmp/bench-plant-XXXXXX";
    if (!::mkdtemp(state)) return 1;
    ::setenv("XDG_STATE_HOME", state, 1);
    PostgresOptions options;
    options.durable = true;
    PostgresServer server(options);
    if (!server.Running()) {
        std::fprintf(stderr, "bench_plant_record: no server: %s\n", server.Problem().c_str());
        return 1;
    }
    std::printf("bench_plant_record: the plant's database on loopback, the server's fsync on\n");
    bool met = true;

    // 1. A row's time, unit after unit.
    std::string database, address;
    if (!MakeRecord(server, database, address)) return 1;
    {
        Station station(address, "bench-1");
        if (!station.record.Check()) {
            std::fprintf(stderr, "bench_plant_record: %s", station.err.str().c_str());
            return 1;
        }
        std::vector<double> times;
        for (int i = 0; i < LatencyRows; ++i) {
            const RecordRow row = Row(station.record.Start(), i);
            const double start = NowMs();
            const bool appended = station.record.Append(row, CliOutcome{});
            times.push_back(NowMs() - start);
            if (!appended || station.record.Local()) {
                std::fprintf(stderr, "bench_plant_record: row %d: %s%s\n", i, station.record.Failure().c_str(),
                             station.err.str().c_str());
                return 1;
            }
        }
        const Spread spread = SpreadOf(times);
        const bool ok = spread.median <= 10 && spread.most <= 10;
        met = met && ok;
        std::printf("1. a row's time (%d rows): median %.2f ms, quartiles %.2f .. %.2f ms, worst %.2f ms"
                    " (goal: median and worst at most 10 ms) -> %s\n",
                    LatencyRows, spread.median, spread.lowerQuartile, spread.upperQuartile, spread.most,
                    ok ? "met" : "NOT met");
    }

    // 2. Ten stations at once.
    if (!MakeRecord(server, database, address)) return 1;
    {
        std::fflush(nullptr);
        const double start = NowMs();
        std::vector<pid_t> children;
        for (int s = 0; s < Stations; ++s) {
            const pid_t child = ::fork();
            if (child < 0) return 1;
            if (child == 0) {
                const std::string own = std::string(state) + "/station-" + std::to_string(s);
                ::setenv("XDG_STATE_HOME", own.c_str(), 1);
                Station station(address, "bench-" + std::to_string(s));
                if (!station.record.Check()) ::_exit(2);
                for (int i = 0; i < StationRows; ++i)
                    if (!station.record.Append(Row(station.record.Start(), s * StationRows + i), CliOutcome{}) ||
                        station.record.Local())
                        ::_exit(3);
                ::_exit(0);
            }
            children.push_back(child);
        }
        bool all = true;
        for (const pid_t child : children) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0) {}
            all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        const double seconds = (NowMs() - start) / 1000;
        const std::string rows = Count(server, database, "count(*)");
        const std::string ids = Count(server, database, "count(DISTINCT id)");
        const std::string units = Count(server, database, "count(DISTINCT (station, serial))");
        const std::string want = std::to_string(Stations * StationRows);
        const bool ok = all && rows == want && ids == want && units == want;
        met = met && ok;
        std::printf("2. %d stations x %d rows at once: %.2f s, %.0f rows/s; %s rows, %s ids, %s units in the"
                    " database (goal: %s, each once) -> %s\n",
                    Stations, StationRows, seconds, Stations * StationRows / seconds, rows.c_str(), ids.c_str(),
                    units.c_str(), want.c_str(), ok ? "met" : "NOT met");
    }

    // 3. The sync after an outage.
    if (!MakeRecord(server, database, address)) return 1;
    {
        RecordJournal journal(RecordJournal::FolderFor(address));
        std::string reason;
        if (!journal.Open(AddressWithoutPassword(address), reason)) return 1;
        RecordRow base;
        base.utcSeconds = 1797336000;
        base.station = "bench-1";
        base.command = "provision";
        base.ok = true;
        base.durationSeconds = 4.1;
        const double keepStart = NowMs();
        for (int i = 0; i < JournalRows; ++i) {
            if (!journal.Keep(NewRowId(), Row(base, i), reason)) {
                std::fprintf(stderr, "bench_plant_record: %s\n", reason.c_str());
                return 1;
            }
        }
        const double kept = (NowMs() - keepStart) / 1000;
        PlantDatabase store(LanguageEnglish);
        CliMessage failure;
        if (!store.Open(address, failure)) return 1;
        const double start = NowMs();
        const JournalSend send =
            SendJournal(journal, store, LanguageEnglish, [](const std::string&, const CliMessage&) {});
        const double seconds = (NowMs() - start) / 1000;
        const std::string rows = Count(server, database, "count(DISTINCT id)");
        const bool ok = seconds < 10 && send.sent == JournalRows && send.left == 0 && send.refused == 0 &&
                        rows == std::to_string(JournalRows) && journal.Unsent().empty();
        met = met && ok;
        std::printf("3. a sync of %d journal rows (kept in %.2f s): %.2f s, %.0f rows/s; %s rows in the database,"
                    " %zu left (goal: under 10 s, each once, none left) -> %s\n",
                    JournalRows, kept, seconds, JournalRows / seconds, rows.c_str(), send.left, ok ? "met" : "NOT met");
    }
    std::printf("all goals -> %s\n", met ? "met" : "NOT met");
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return met ? 0 : 1;
}
