// record export: the plant database's rows as the CSV record, byte for
// byte what the file would hold; its filters; and a read through a cursor,
// which neither the statement time-out cuts nor a lost server hangs.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "cli/PlantDatabase.h"
#include "cli/ProductionRecord.h"
#include "cli/RecordReader.h"
#include "common/PostgresServer.h"
#include "support/Clock.h"
#include "tests/cli/RecordFixture.h"

namespace {

constexpr char Mark[] = "\xEF\xBB\xBF";

class Export : public CliTest {
protected:
    void SetUp() override
    {
        HXR_REQUIRE_POSTGRES(server);
        database = server.NewDatabase();
        address = server.Address(database);
        const CliRun init = Run({"record", "init", "--record", address});
        ASSERT_EQ(init.code, CliDone) << init.err;
    }

    void Insert(const std::vector<RecordRow>& rows)
    {
        PlantDatabase store(LanguageEnglish);
        CliMessage reason;
        ASSERT_TRUE(store.Open(address, reason)) << reason.english;
        for (const RecordRow& row : rows) {
            bool added = false;
            ASSERT_TRUE(store.Insert(NewRowId(), row, added, reason)) << reason.english;
        }
    }

    // `count` rows of a second each from 2026-12-15T00:00:00Z, serials
    // N1, N2, ..., each with a failure text of `size` bytes: in one
    // statement, as a plant's years of rows would be there already.
    void InsertMany(int count, int size)
    {
        server.Sql(database, "INSERT INTO hxr820b_record (id, \"time\", station, serial, result, failure) "
                             "SELECT gen_random_uuid(), to_timestamp(1797292800 + i), 'bench-1', 'N' || i, 'failed', "
                             "repeat('x', " +
                                 std::to_string(size) + ") FROM generate_series(1, " + std::to_string(count) + ") i");
    }

    // The serial numbers of an export's rows, in its order.
    static std::vector<std::string> Serials(const std::string& csv)
    {
        std::vector<std::string> serials;
        const std::optional<Records> records = ParseCsv(csv);
        EXPECT_TRUE(records) << csv;
        if (!records) return serials;
        for (std::size_t r = 1; r < records->size(); ++r) serials.push_back((*records)[r].at(4));
        return serials;
    }

    PostgresServer& server = PostgresServer::Shared();
    std::string database;
    std::string address;
    TempDir dir;
};

// Awkward rows written by the appender, read back, put in the database:
// the export is the file, byte for byte.
TEST_F(Export, GivesTheBytesTheFileHoldsForTheSameRows)
{
    RecordRow provisioned = ProvisionedRow("SN1");
    provisioned.operatorName = "Hans \"Bo\", J\u00F8rgensen";
    provisioned.station = "v\u00E6rksted-\u00C6\u00D8\u00C5";
    provisioned.name = "=SUM(A1:A9)";
    provisioned.inversion = "1";
    RecordRow calibrated;
    calibrated.utcSeconds = provisioned.utcSeconds; // the same second: the database keeps the order of arrival
    calibrated.station = "bench-2";
    calibrated.command = "calibrate";
    calibrated.serial = "+45 SN2";
    calibrated.calibrationOffset = "-0.50";
    calibrated.calibrationFactor = "0.99800";
    calibrated.ok = true;
    calibrated.durationSeconds = NAN; // written empty
    calibrated.operatorUid = "\u00E5se";
    RecordRow failed;
    failed.utcSeconds = 1797339661; // 2026-12-15T13:01:01Z
    failed.station = "bench-1";
    failed.command = "burn";
    failed.serial = "SN1";
    failed.failure = "first line,\r\nsecond \"line\"";
    failed.failureCode = "verify_mismatch";
    failed.settingsWritten = "unknown";
    failed.durationSeconds = 61.25;
    RecordRow earliest = provisioned;
    earliest.utcSeconds = 1797332400; // an hour before
    earliest.inversion = "";
    earliest.name = "";
    earliest.tt1 = "-10";
    const std::string path = dir.Path() + "/record.csv";
    for (const RecordRow& row : {earliest, provisioned, calibrated, failed}) {
        std::string failure;
        ASSERT_TRUE(AppendRecord(path, row, failure)) << failure;
    }
    RecordContents contents;
    std::string failure;
    ASSERT_TRUE(ReadRecordFile(path, contents, failure)) << failure;
    ASSERT_EQ(contents.rows.size(), 4u);
    // Not in time order; the two rows of one second in the file's.
    Insert({contents.rows[3], contents.rows[1], contents.rows[0], contents.rows[2]});

    const CliRun run = Run({"record", "export", "--record", address});
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, FileBytes(path));
    EXPECT_TRUE(Has(run.out, ",'=SUM(A1:A9),")) << run.out;
    EXPECT_TRUE(Has(run.out, "\"first line,\r\nsecond \"\"line\"\"\"")) << run.out;
    // A calibration's row ends in an empty duration, not 0.0.
    EXPECT_TRUE(Has(run.out, ",ok,,,,,,,\u00E5se\r\n")) << run.out;
}

TEST_F(Export, TakesTheRowsTheFiltersName)
{
    const struct {
        const char* serial;
        std::int64_t time;
        const char* station;
        bool ok;
    } stored[] = {
        {"A", 1797292799, "bench-1", true},  // 2026-12-14T23:59:59Z
        {"B", 1797292800, "bench-2", false}, // 2026-12-15T00:00:00Z
        {"C", 1797336000, "bench-1", false}, // 2026-12-15T12:00:00Z
        {"D", 1797379200, "bench-1", true},  // 2026-12-16T00:00:00Z
        {"E", 1797409800, "bench-10", false} // 2026-12-16T08:30:00Z
    };
    std::vector<RecordRow> rows;
    for (const auto& s : stored) {
        RecordRow row;
        row.serial = s.serial;
        row.utcSeconds = s.time;
        row.station = s.station;
        row.command = "burn";
        row.ok = s.ok;
        rows.push_back(row);
    }
    // Not in time order: the export gives it.
    Insert({rows[3], rows[0], rows[4], rows[2], rows[1]});
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> serials;
    } cases[] = {
        {{}, {"A", "B", "C", "D", "E"}},
        {{"--since", "2026-12-15"}, {"B", "C", "D", "E"}},
        {{"--until", "2026-12-16"}, {"A", "B", "C"}},
        {{"--since=2026-12-15T12:00:00Z", "--until=2026-12-16T08:30:00Z"}, {"C", "D"}},
        {{"--since", "2026-12-15T12:00:01Z", "--until", "2026-12-15T12:00:00Z"}, {}},
        {{"--station", "bench-1"}, {"A", "C", "D"}},
        {{"--station", "BENCH-1"}, {}},
        {{"--failed"}, {"B", "C", "E"}},
        {{"--failed", "--station", "bench-1", "--since", "2026-12-15"}, {"C"}},
        {{"--since", "2026-12-17"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"record", "export", "--record", address};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun run = Run(args);
        const std::string shown = testing::PrintToString(c.options);
        EXPECT_EQ(run.code, CliDone) << shown << run.err;
        EXPECT_EQ(Serials(run.out), c.serials) << shown;
        EXPECT_EQ(run.out.compare(0, 3, Mark), 0) << shown;
        // No rows: the mark and the header, an empty spreadsheet.
        if (c.serials.empty()) {
            EXPECT_EQ(run.out, Mark + RecordHeader()) << shown;
        }
    }
    // The station's file gives the record, not the station to take.
    std::filesystem::create_directories(std::filesystem::path(systemConf).parent_path());
    std::ofstream(systemConf) << "record = " << address << "\nstation = bench-2\n";
    EXPECT_EQ(Serials(Run({"record", "export", "--failed"}).out), (std::vector<std::string>{"B", "C", "E"}));
}

TEST_F(Export, WhatItDoesNotTakeIsAUsageError)
{
    const std::string file = dir.Path() + "/record.csv";
    const std::string fileRecord = "export reads the plant's database (postgresql://...); a CSV record is one already";
    const std::string badTime = " takes a time as 2026-12-15T12:00:00Z or a date as 2026-12-15 (UTC), not ";
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--since", "2026-12-15 12:00"}, "--since" + badTime + "2026-12-15 12:00"},
        {{"--until", "2026-02-29"}, "--until" + badTime + "2026-02-29"},
        {{"--until", "15.12.2026"}, "--until" + badTime + "15.12.2026"},
        {{"--since", "2026-12-15T12:00:00"}, "--since" + badTime + "2026-12-15T12:00:00"},
        {{"--since="}, "--since" + badTime},
        {{"--record", file}, fileRecord},
        {{"--record="}, "--record needs a value"},
        {{"--station="}, "--station needs a value"},
        {{"--json"}, "--json does not go with export: it writes CSV"},
        {{}, "export needs --record URI (postgresql://...), or record in station.conf"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"record", "export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A time is looked at before the record is.
        if (!Has(c.reason, "record") && !Has(c.reason, "--json")) args.insert(args.end(), {"--record", address});
        const CliRun run = Run(args);
        EXPECT_EQ(run.code, CliUsage) << c.reason;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "hxr820b record: " + c.reason);
        EXPECT_FALSE(Has(run.out, Mark)) << c.reason;
    }
    std::filesystem::create_directories(std::filesystem::path(userConf).parent_path());
    std::ofstream(userConf) << "record = " << file << "\n";
    EXPECT_EQ(Run({"record", "export"}).err.substr(0, 16 + fileRecord.size()), "hxr820b record: " + fileRecord);
    const CliRun danish = Run({"--lang", "da", "record", "export", "--until", "i morgen", "--record", address});
    EXPECT_EQ(danish.err.substr(0, danish.err.find('\n')),
              "hxr820b record: --until skal have et tidspunkt som 2026-12-15T12:00:00Z eller en dato som 2026-12-15 "
              "(UTC), ikke i morgen");
    const std::string danishFile = "hxr820b record: export l\u00E6ser fabrikkens database (postgresql://...); en "
                                   "produktionslog i en CSV-fil er det allerede\n";
    EXPECT_EQ(Run({"--lang", "da", "record", "export"}).err.substr(0, danishFile.size()), danishFile);
}

// With a statement time-out of 200 ms and a reader that takes longer than
// that over the whole read, every row still arrives: the rows come a batch
// per statement. They are large enough that the server cannot send them
// all ahead into the socket, so one statement for the whole read would run
// until the reader had taken most of them.
TEST_F(Export, AReadLongerThanTheStatementTimeOutIsNotCut)
{
    constexpr int Rows = 400;
    InsertMany(Rows, 4000);
    PlantDatabase store(LanguageEnglish);
    CliMessage reason;
    ASSERT_TRUE(store.Open(address + "&options=-c%20statement_timeout%3D200", reason)) << reason.english;
    int taken = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool read = store.ForEachRow(
        {},
        [&](const RecordRow& row) {
            EXPECT_EQ(row.serial, "N" + std::to_string(++taken));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        },
        reason);
    EXPECT_TRUE(read) << reason.english;
    EXPECT_EQ(taken, Rows);
    // What the test stands on: the read took longer than the time-out.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // And the read left the connection fit for the next.
    std::vector<RecordRow> rows;
    EXPECT_TRUE(store.RowsForSerial("N7", rows, reason)) << reason.english;
    EXPECT_EQ(rows.size(), 1u);
}

// A reader gone after a few rows (| head -n 3) ends the export as a failed
// output, and a callback's false ends the reading with no more rows asked
// for, the connection fit for the next.
TEST_F(Export, AReaderGoneEndsTheExport)
{
    InsertMany(2500, 10);
    outLines = 3;
    const CliRun run = Run({"record", "export", "--record", address});
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_EQ(run.err, "hxr820b: Standard output cannot be written (a closed pipe or a full disk)\n");
    EXPECT_EQ(Serials(run.out), (std::vector<std::string>{"N1", "N2"}));
    // A full disk the same.
    outDiskFull = true;
    EXPECT_EQ(Run({"record", "export", "--record", address}).err, run.err);
    outLines = SIZE_MAX;
    outDiskFull = false;
    // Ctrl+C ends it too, and says the output is not all of it.
    const CliRun stopped = Run({"--lang", "da", "record", "export", "--record", address}, "", [] { return true; });
    EXPECT_EQ(stopped.code, CliFailed);
    EXPECT_EQ(stopped.err, "hxr820b: Stoppet: uddata har kun r\u00E6kkerne f\u00F8r stoppet\n");
    EXPECT_EQ(Serials(stopped.out), (std::vector<std::string>{"N1"}));

    PlantDatabase store(LanguageEnglish);
    CliMessage reason;
    ASSERT_TRUE(store.Open(address, reason)) << reason.english;
    int taken = 0;
    EXPECT_TRUE(store.ForEachRow(
        {}, [&](const RecordRow&) { return ++taken < 3; }, reason))
        << reason.english;
    EXPECT_EQ(taken, 3);
    RecordFilter last;
    last.since = 1797292800 + 2500;
    std::vector<std::string> serials;
    EXPECT_TRUE(store.ForEachRow(
        last,
        [&](const RecordRow& row) {
            serials.push_back(row.serial);
            return true;
        },
        reason))
        << reason.english;
    EXPECT_EQ(serials, (std::vector<std::string>{"N2500"}));
}

// A server that stops answering between two batches (a cut cable, a host
// gone) is given up once it has said nothing for its statement time-out
// and as much again, rather than waited for for ever. The tests' clock is
// virtual; the server is given that time in real time.
TEST_F(Export, AServerThatStopsAnsweringIsGivenUp)
{
    InsertMany(1001, 10); // a second batch to ask for
    const std::string shortTimeOut = address + "&options=-c%20statement_timeout%3D50";
    for (int language : {LanguageEnglish, LanguageDanish}) {
        PlantDatabase store(language);
        CliMessage reason;
        ASSERT_TRUE(store.Open(shortTimeOut, reason)) << reason.english;
        const auto pid = server.Sql(database, "SELECT pid FROM pg_stat_activity WHERE application_name = 'hxr820b' "
                                              "AND datname = current_database()");
        ASSERT_EQ(pid.size(), 1u);
        const pid_t backend = std::stoi(pid[0][0]);
        // Should the read wait on regardless, the server goes on after 10 s
        // of real time, so that the test fails rather than hangs.
        std::promise<void> done;
        std::thread watchdog([&backend, ended = done.get_future()] {
            (void)ended.wait_for(std::chrono::seconds(10));
            ::kill(backend, SIGCONT);
        });
        int taken = 0;
        const bool read = store.ForEachRow(
            {},
            [&](const RecordRow&) {
                if (++taken == 1) {
                    EXPECT_EQ(::kill(backend, SIGSTOP), 0);
                }
                return true;
            },
            reason);
        done.set_value();
        watchdog.join();
        EXPECT_FALSE(read);
        EXPECT_EQ(taken, 1000);
        EXPECT_EQ(reason.english, shortTimeOut + ": the database did not answer in 1 s; the connection is given up");
        if (language == LanguageDanish) {
            EXPECT_EQ(reason.chosen, shortTimeOut + ": databasen svarede ikke inden for 1 s; forbindelsen er opgivet");
        }
        EXPECT_FALSE(store.Connected());
    }
}

} // namespace
