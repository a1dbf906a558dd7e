// The station's journal of rows for the plant's database: every row kept on
// the station first, sent oldest first once the database takes it, a row
// the server refuses set aside, and a station that says what it keeps.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/PlantDatabase.h"
#include "cli/RecordJournal.h"
#include "cli/RecordReader.h"
#include "common/PostgresServer.h"
#include "tests/cli/RecordFixture.h"

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t RowFiles(const std::string& folder)
{
    std::size_t count = 0;
    for (const std::string& name : Names(folder)) count += name.ends_with(".csv") ? 1 : 0;
    return count;
}

// What the journal keeps of a row: a record of one row, the row as given.
TEST(RecordJournal, RowsAreKeptWholeOldestFirstUnderTheirIds)
{
    TempDir dir;
    RecordJournal journal(dir.Path() + "/state/hxr820b/journal/k");
    std::string reason;
    ASSERT_TRUE(journal.Open("postgresql:///plant", reason)) << reason;
    EXPECT_EQ(FileBytes(journal.Folder() + "/address"), "postgresql:///plant\n");
    struct stat status = {};
    ASSERT_EQ(::stat(journal.Folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u); // the rows name operators

    const char* ids[] = {"00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000001",
                         "00000000-0000-4000-8000-000000000002"};
    for (int i = 0; i < 3; ++i) {
        RecordRow row = ProvisionedRow("SN" + std::to_string(i));
        row.failure = "a \"quoted\", two-line\r\ntext";
        ASSERT_TRUE(journal.Keep(ids[i], row, reason)) << reason;
    }
    // Not rows of the journal: another file, a half-written one.
    std::ofstream(journal.Folder() + "/notes.csv") << "x";
    std::ofstream(journal.Folder() + "/.new-00000000000000000001-00000000-0000-4000-8000-000000000009.csv") << "x";
    // A name that is no id never becomes a file.
    EXPECT_FALSE(journal.Keep("../../escape", ProvisionedRow("SN9"), reason));

    const std::vector<RecordJournal::Entry> entries = journal.Unsent();
    ASSERT_EQ(entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].id, ids[i]);
        RecordRow row;
        ASSERT_TRUE(journal.Read(entries[i], row, reason)) << reason;
        EXPECT_EQ(row.serial, "SN" + std::to_string(i));
        EXPECT_EQ(row.failure, "a \"quoted\", two-line\r\ntext");
        // A file a spreadsheet or history reads as any record.
        RecordContents contents;
        ASSERT_TRUE(ReadRecordFile(entries[i].file, contents, reason)) << reason;
        EXPECT_EQ(contents.rows.size(), 1u);
    }
    journal.Sent(entries[1]);
    std::string where;
    ASSERT_TRUE(journal.SetAside(entries[2], where, reason)) << reason;
    EXPECT_EQ(where, journal.Folder() + "/refused/" + fs::path(entries[2].file).filename().string());
    EXPECT_TRUE(fs::exists(where));
    ASSERT_EQ(journal.Unsent().size(), 1u);
    EXPECT_EQ(journal.Unsent()[0].id, ids[0]);
}

TEST(RecordJournal, AFolderThatCannotBeMadeOrWrittenIsSaid)
{
    TempDir dir;
    const std::string blocker = dir.Write("state", "a file where the folder would go");
    RecordJournal journal(blocker + "/hxr820b/journal/k");
    std::string reason;
    EXPECT_FALSE(journal.Open("postgresql:///plant", reason));
    // The system's text, in the locale the test runs in.
    EXPECT_EQ(reason, blocker + "/hxr820b: " + std::strerror(ENOTDIR));

    // The folder gone after it was opened: nothing kept, nothing left.
    RecordJournal gone(dir.Path() + "/j");
    ASSERT_TRUE(gone.Open("postgresql:///plant", reason)) << reason;
    fs::remove_all(dir.Path() + "/j");
    EXPECT_FALSE(gone.Keep("00000000-0000-4000-8000-000000000001", ProvisionedRow("SN1"), reason));
    EXPECT_TRUE(reason.starts_with(dir.Path() + "/j/.new-")) << reason;
    EXPECT_TRUE(reason.ends_with(std::string(": ") + std::strerror(ENOENT))) << reason;
}

// One folder for each database, whatever password the address once held;
// the state folder as the XDG base directories place it.
TEST(RecordJournal, EachDatabaseHasAFolderOfItsOwnInTheStateFolder)
{
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::string kept = before ? before : "";
    // SHA-256 of "postgresql:///plant?host=/run/pg", by sha256sum.
    const std::string key = "e9135761d6ecfd8a";
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(RecordJournal::FolderFor("postgresql:///plant?host=/run/pg"), "/srv/state/hxr820b/journal/" + key);
    EXPECT_EQ(RecordJournal::FolderFor("postgresql:///plant?host=/run/pg&password=x"),
              "/srv/state/hxr820b/journal/" + key);
    EXPECT_NE(RecordJournal::FolderFor("postgresql:///other?host=/run/pg"), "/srv/state/hxr820b/journal/" + key);
    const char* home = std::getenv("HOME");
    const std::string homeKept = home ? home : "";
    ::setenv("HOME", "/home/station", 1);
    ::setenv("XDG_STATE_HOME", "relative/state", 1); // ignored, as the base directories say
    EXPECT_EQ(RecordJournal::FolderFor("postgresql:///plant?host=/run/pg"),
              "/home/station/.local/state/hxr820b/journal/" + key);
    ::setenv("HOME", homeKept.c_str(), 1);
    ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
}

class PlantJournal : public LineTest {
protected:
    void SetUp() override
    {
        HXR_REQUIRE_POSTGRES(server);
        database = server.NewDatabase();
        address = server.Address(database);
    }

    // The station's units as the database holds them, in their order.
    std::vector<std::string> Serials()
    {
        std::vector<std::string> serials;
        for (const auto& row :
             server.Sql(database, "SELECT station || ' ' || serial FROM hxr820b_record ORDER BY arrived"))
            serials.push_back(row[0]);
        return serials;
    }

    std::string Journal() const { return RecordJournal::FolderFor(address); }

    // A database that is made only later: until then the server refuses
    // it as it would refuse a database it cannot reach.
    void Later()
    {
        database += "_later";
        address = server.Address(database);
    }
    void MakeIt() { server.Sql("postgres", "CREATE DATABASE " + database); }

    CliRun Station(const std::shared_ptr<SimLine>& line, int units, std::vector<std::string> extra = {},
                   std::function<void(int lines)> at = nullptr)
    {
        std::vector<std::string> args = {"provision", "--settings", settings, "--record", address, "--station", "S1"};
        args.insert(args.end(), extra.begin(), extra.end());
        int seen = -1;
        return RunUntil(args, [&, units](const std::string& out) {
            if (at && Lines(out) > seen) at(seen = Lines(out));
            return Lines(out) >= units && line->Left() >= units;
        });
    }

    // Makes connections to the database fail, and ends those there are, as
    // a server that went away does; or lets them in again.
    void Reachable(bool reachable)
    {
        server.Sql("postgres", "ALTER DATABASE " + database + " ALLOW_CONNECTIONS " + (reachable ? "true" : "false"));
        if (!reachable)
            server.Sql("postgres",
                       "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database + "'");
    }

    PostgresServer& server = PostgresServer::Shared();
    std::string database;
    std::string address;
};

// A database not there at the start: the station works on and keeps every
// row; record sync sends them once the database is there, each once.
TEST_F(PlantJournal, RowsKeptWhileTheDatabaseIsAwayAreSentOnceItIsBack)
{
    Later();
    auto line = Line({SimLineUnit{}, SimLineUnit{}, SimLineUnit{}});
    const CliRun run = Station(line, 3);
    EXPECT_EQ(run.code, CliDone) << run.err;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::istringstream text(run.out);
        for (std::string each; std::getline(text, each);) out.push_back(each);
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u) << run.out;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].ends_with("s  recorded locally, not yet in the database")) << lines[i];
    EXPECT_EQ(lines[3], "Provisioned 3, failed 0, not yet in the database 3");
    // Said once, with where the rows are.
    const std::string notice = "hxr820b: the plant's database cannot be reached: " + AddressWithoutPassword(address);
    EXPECT_EQ(run.err.find(notice), run.err.rfind(notice)) << run.err;
    EXPECT_TRUE(Contains(run.err, "rows are kept on this station (" + Journal() + ") until it can")) << run.err;
    EXPECT_EQ(RowFiles(Journal()), 3u);

    MakeIt();
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);
    CliRun sync = Run({"record", "sync", "--record", address});
    EXPECT_EQ(sync.code, CliDone) << sync.err;
    EXPECT_EQ(sync.out, "3 rows sent to " + AddressWithoutPassword(address) + ", 0 left, 0 refused\n");
    EXPECT_EQ(Serials(), (std::vector<std::string>{"S1 SIM0001", "S1 SIM0002", "S1 SIM0003"}));
    EXPECT_EQ(RowFiles(Journal()), 0u);
    sync = Run({"--json", "--lang", "da", "record", "sync", "--record", address});
    EXPECT_EQ(sync.code, CliDone);
    EXPECT_EQ(Json(sync.out)["sent"].toInt(), 0);
    EXPECT_EQ(Serials().size(), 3u);
}

// A sync of many rows: a batch in one transaction, and a batch that holds a
// row the server refuses goes again row by row, so that only that row is
// set aside and the others go in, in their order.
TEST_F(PlantJournal, ASyncSetsTheOneRefusedRowAsideAndSendsTheOthersInOrder)
{
    Later();
    auto line = Line(std::vector<SimLineUnit>(5));
    ASSERT_EQ(Station(line, 5).code, CliDone);
    ASSERT_EQ(RowFiles(Journal()), 5u);
    MakeIt();
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);
    server.Sql(database, "ALTER TABLE hxr820b_record ADD CONSTRAINT no_third CHECK (serial <> 'SIM0003')");
    const CliRun sync = Run({"--lang", "da", "record", "sync", "--record", address});
    EXPECT_EQ(sync.code, CliFailed);
    EXPECT_EQ(sync.out, "4 r\u00E6kker sendt til " + AddressWithoutPassword(address) + ", 0 tilbage, 1 afvist\n");
    EXPECT_TRUE(sync.err.starts_with("hxr820b: databasen afviste r\u00E6kken: " + AddressWithoutPassword(address) +
                                     ": ERROR: "))
        << sync.err;
    EXPECT_TRUE(Contains(sync.err, "; den er gemt i " + Journal() + "/refused/")) << sync.err;
    EXPECT_EQ(Serials(), (std::vector<std::string>{"S1 SIM0001", "S1 SIM0002", "S1 SIM0004", "S1 SIM0005"}));
    EXPECT_EQ(RowFiles(Journal()), 0u);
    EXPECT_EQ(RowFiles(Journal() + "/refused"), 1u);
}

// The database goes in the middle of a line and comes back: the rows made
// meanwhile go first, before the next unit's, and the station never stops.
TEST_F(PlantJournal, TheDatabaseGoingAndComingBackLosesNoRowAndDoublesNone)
{
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);
    auto line = Line(std::vector<SimLineUnit>(6));
    const CliRun run = Station(line, 6, {}, [&](int lines) {
        if (lines == 2) Reachable(false);
        if (lines == 4) Reachable(true);
    });
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(Lines(run.out), 7) << run.out;
    // Units 3 and 4 were kept on the station; unit 5's row found the
    // database back and sent theirs first.
    EXPECT_TRUE(Contains(run.out, "Provisioned 6, failed 0, not yet in the database 2")) << run.out;
    EXPECT_TRUE(Contains(run.err, "hxr820b: the plant's database is reached again: 3 rows sent from this station's "
                                  "journal"))
        << run.err;
    EXPECT_EQ(Serials(), (std::vector<std::string>{"S1 SIM0001", "S1 SIM0002", "S1 SIM0003", "S1 SIM0004", "S1 SIM0005",
                                                   "S1 SIM0006"}));
    EXPECT_EQ(server.Sql(database, "SELECT count(DISTINCT id) FROM hxr820b_record"),
              (std::vector<std::vector<std::string>>{{"6"}}));
    EXPECT_EQ(RowFiles(Journal()), 0u);
}

// A server that takes a unit's row and then says nothing (a cable cut
// between them): the station gives it up after the statement time-out and
// as much again, keeps the row, and goes on. When the server later carries
// out the insert it had, the row sent again under its id is kept once.
TEST_F(PlantJournal, AServerThatStopsAnsweringIsGivenUpAndItsRowKeptOnce)
{
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);
    address += "&options=-c%20statement_timeout%3D300";
    auto line = Line({SimLineUnit{}, SimLineUnit{}, SimLineUnit{}});
    std::string backend;
    const CliRun run = Station(line, 3, {}, [&](int lines) {
        if (lines == 1) {
            const auto rows = server.Sql("postgres", "SELECT pid FROM pg_stat_activity WHERE datname = '" + database +
                                                         "' AND application_name = 'hxr820b'");
            ASSERT_EQ(rows.size(), 1u);
            backend = rows[0][0];
            ::kill(std::stoi(backend), SIGSTOP);
        }
        if (lines == 2) ::kill(std::stoi(backend), SIGCONT);
    });
    if (!backend.empty()) ::kill(std::stoi(backend), SIGCONT); // never left stopped
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_TRUE(
        Contains(run.err, "hxr820b: the plant's database cannot be reached: " + AddressWithoutPassword(address) +
                              ": the database did not answer in 1 s; the connection is given up"))
        << run.err;
    EXPECT_TRUE(Contains(run.out, "Provisioned 3, failed 0, not yet in the database 1")) << run.out;
    EXPECT_EQ(Serials(), (std::vector<std::string>{"S1 SIM0001", "S1 SIM0002", "S1 SIM0003"}));
    EXPECT_EQ(RowFiles(Journal()), 0u);
}

// --require-db: a station whose rows must reach the database does not
// start without it, and stops after the first unit whose row stayed.
TEST_F(PlantJournal, RequireDbStopsTheStationThatCannotReachTheDatabase)
{
    Later();
    auto line = Line({SimLineUnit{}, SimLineUnit{}});
    CliRun run = Run({"provision", "--settings", settings, "--record", address, "--require-db"});
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_TRUE(run.err.starts_with("hxr820b: " + AddressWithoutPassword(address) + ": ")) << run.err;
    EXPECT_EQ(line->Memory(0)->repliesMade, 0u); // no unit touched

    MakeIt();
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);
    run = Station(line, 2, {"--require-db"}, [&](int lines) {
        if (lines == 0) Reachable(false);
    });
    Reachable(true);
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_EQ(Lines(run.out), 2) << run.out; // the unit, the summary
    EXPECT_TRUE(Contains(run.out, "  recorded locally, not yet in the database\n")) << run.out;
    EXPECT_TRUE(Contains(run.err, "hxr820b: the station stops: its rows must reach the database (--require-db)\n"))
        << run.err;
    EXPECT_EQ(RowFiles(Journal()), 1u); // kept all the same
    EXPECT_EQ(Run({"record", "sync", "--record", address}).code, CliDone);
    EXPECT_EQ(Serials(), (std::vector<std::string>{"S1 SIM0001"}));

    // --require-db is for the database only.
    run = Run({"calibrate", "--offset", "5", "--record", record, "--require-db"});
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_EQ(run.err, "hxr820b: --require-db goes with a record in the plant's database (postgresql://...)\n");
}

// A row the server refuses for its values is set aside, said as the unit's
// failure, and never sent again; the rows after it are not held up.
TEST_F(PlantJournal, ARowTheServerRefusesIsSetAsideAndNotSentAgain)
{
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);
    server.Sql(database, "ALTER TABLE hxr820b_record ADD CONSTRAINT no_second CHECK (serial <> 'SIM0002')");
    auto line = Line({SimLineUnit{}, SimLineUnit{}, SimLineUnit{}});
    CliRun run = Station(line, 2);
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_TRUE(Contains(run.out, "SIM0002  firmware 2.04  settings written  failed: not recorded: the database "
                                  "refused the row: " +
                                      AddressWithoutPassword(address) + ": ERROR: new row for relation"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "; it is kept in " + Journal() + "/refused/")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Provisioned 1, failed 1, not recorded 1")) << run.out;
    EXPECT_EQ(RowFiles(Journal()), 0u);
    EXPECT_EQ(RowFiles(Journal() + "/refused"), 1u);

    server.Sql(database, "ALTER TABLE hxr820b_record DROP CONSTRAINT no_second");
    run = Run({"record", "sync", "--record", address});
    EXPECT_EQ(run.out, "0 rows sent to " + AddressWithoutPassword(address) + ", 0 left, 0 refused\n");
    EXPECT_EQ(Serials(), (std::vector<std::string>{"S1 SIM0001"}));
}

// A database that takes no rows from the station (its table gone, say):
// the rows stay on the station, and the station stops.
TEST_F(PlantJournal, ADatabaseThatTakesNoRowsStopsTheStationAndKeepsTheRows)
{
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);
    auto line = Line({SimLineUnit{}, SimLineUnit{}, SimLineUnit{}});
    const CliRun run = Station(line, 2, {}, [&](int lines) {
        if (lines == 1) server.Sql(database, "ALTER TABLE hxr820b_record RENAME TO kept_aside");
    });
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_EQ(Lines(run.out), 3) << run.out;
    EXPECT_TRUE(Contains(run.out, "SIM0002  firmware 2.04  settings written  ok")) << run.out;
    EXPECT_TRUE(Contains(run.err, "hxr820b: the plant's database takes no rows: " + AddressWithoutPassword(address) +
                                      ": ERROR: relation \"hxr820b_record\" does not exist"))
        << run.err;
    EXPECT_EQ(RowFiles(Journal()), 1u);
    // Put back, the kept row goes in with the next sync.
    server.Sql(database, "ALTER TABLE kept_aside RENAME TO hxr820b_record");
    EXPECT_EQ(Run({"record", "sync", "--record", address}).code, CliDone);
    EXPECT_EQ(Serials(), (std::vector<std::string>{"S1 SIM0001", "S1 SIM0002"}));
}

// A command of one unit says the same of a row it could only keep.
TEST_F(PlantJournal, ACommandOfOneUnitSaysItsRowIsKeptLocally)
{
    Later();
    PlugSensor();
    CliRun run = Run({"--lang", "da", "calibrate", "--offset", "5", "--record", address});
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_TRUE(Contains(run.err, "hxr820b: plantens database kan ikke n\u00E5s: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("hxr820b: gemt lokalt, endnu ikke i databasen\n")) << run.err;
    EXPECT_EQ(RowFiles(Journal()), 1u);
}

} // namespace
