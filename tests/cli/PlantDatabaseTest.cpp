// The production record in a real PostgreSQL server (one per test binary,
// a database per test): what record init makes, what a row becomes in the
// table, read back as the server holds it with the tests' own SQL, and what
// the station's role and the address may and may not do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/PlantDatabase.h"
#include "common/DecimalCommaLocale.h"
#include "common/PostgresServer.h"
#include "common/TempDir.h"
#include "form/FormTexts.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct Ran {
    int code = -1;
    std::string out, err;
};

// A row with every column filled, and what each column holds in the table
// (worked out by hand: 1797336000 s is 2026-12-15 12:00:00 UTC).
RecordRow FullRow()
{
    RecordRow row;
    row.utcSeconds = 1797336000;
    row.station = "Station 3";
    row.operatorName = "Ann";
    row.command = "provision";
    row.serial = "SN1001";
    row.deviceId = "0A1B2C3D";
    row.firmwareBefore = "2.04 12.11.2026";
    row.firmwareAfter = "2.05 01.12.2026";
    row.imageFile = "fw.bin";
    row.imageCrc32 = "717EAFB6";
    row.settingsFile = "tank.xml";
    row.settingsSha256 = "36a7c4fa2394187eab460e1aefb831c4d43b555912220b23edabd0aed7074f50";
    row.unit = "C";
    row.mode = "transmitter";
    row.jto = "0.00";
    row.jtf = "1.0000";
    row.tt1 = "-10.0";
    row.tt2 = "150.0";
    row.st = "25.0";
    row.ht = "1.0";
    row.inversion = "1";
    row.name = "Tank 7";
    row.calibrationOffset = "-12";
    row.calibrationFactor = "1.00250";
    row.ok = false;
    row.failure = "The unit is gone";
    row.durationSeconds = 12.34;
    row.imageSha256 = "f34cb3ed698aac44b59e06a3426ac88b15b2c51e3bc09e9b519efa15146486ce";
    row.settingsWritten = "unknown";
    row.failureCode = "unit_gone";
    row.toolVersion = "1.10 13.02.12.11:08.26";
    row.operatorUid = "ann";
    return row;
}

constexpr char FullRowId[] = "6f1c2b9e-3d4a-4e5f-8a7b-0c1d2e3f4a5b";

// The table's columns in the CSV record's order, each as text.
constexpr char AllColumns[] =
    "SELECT \"time\"::text, station, operator, command, serial, device_id, firmware_before, firmware_after, "
    "image_file, image_crc32, settings_file, settings_sha256, unit, mode, jto::text, jtf::text, tt1::text, tt2::text, "
    "st::text, ht::text, inversion::text, name, calibration_offset::text, calibration_factor::text, result::text, "
    "failure, duration_s::text, image_sha256, settings_written::text, failure_code, tool_version, operator_uid "
    "FROM hxr820b_record";

const std::vector<std::string> FullRowInTable = {
    "2026-12-15 12:00:00+00",
    "Station 3",
    "Ann",
    "provision",
    "SN1001",
    "0A1B2C3D",
    "2.04 12.11.2026",
    "2.05 01.12.2026",
    "fw.bin",
    "717EAFB6",
    "tank.xml",
    "36a7c4fa2394187eab460e1aefb831c4d43b555912220b23edabd0aed7074f50",
    "C",
    "transmitter",
    "0.00",
    "1.0000",
    "-10.0",
    "150.0",
    "25.0",
    "1.0",
    "true",
    "Tank 7",
    "-12",
    "1.00250",
    "failed",
    "The unit is gone",
    "12.3",
    "f34cb3ed698aac44b59e06a3426ac88b15b2c51e3bc09e9b519efa15146486ce",
    "unknown",
    "unit_gone",
    "1.10 13.02.12.11:08.26",
    "ann",
};

class PlantDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        HXR_REQUIRE_POSTGRES(server);
        database = server.NewDatabase();
        address = server.Address(database);
    }

    Ran Cli(const std::vector<std::string>& args, int language = LanguageEnglish)
    {
        std::ostringstream out, err;
        std::istringstream in;
        CliIo io{out, err, in};
        io.defaultLanguage = language;
        Ran ran;
        ran.code = RunCli(args, io);
        ran.out = out.str();
        ran.err = err.str();
        return ran;
    }

    // record init, which must succeed; what it printed.
    std::string Init()
    {
        const Ran ran = Cli({"record", "init", "--record", address});
        EXPECT_EQ(ran.code, 0) << ran.err;
        return ran.out;
    }

    // record init, then the store opened on it as a station opens it.
    bool InitAndOpen()
    {
        Init();
        return store.Open(address, reason);
    }

    Rows Sql(const std::string& sql) { return server.Sql(database, sql); }

    PostgresServer& server = PostgresServer::Shared();
    std::string database;
    std::string address;
    PlantDatabase store{LanguageEnglish};
    CliMessage reason;
};

TEST_F(PlantDatabaseTest, InitMakesTypedColumnsAndARowReadsBackInEveryColumn)
{
    const std::string printed = Init();
    EXPECT_TRUE(Contains(printed, "The production record was set up in " + address + " (version 1)\n")) << printed;
    EXPECT_EQ(Sql("SELECT version FROM hxr820b_schema"), Rows{{"1"}});
    // Typed as the record's values are: times, numbers, flags and the two
    // words of their own.
    EXPECT_EQ(Sql("SELECT column_name, data_type, udt_name FROM information_schema.columns WHERE table_name = "
                  "'hxr820b_record' AND column_name IN ('id', 'arrived', 'time', 'jtf', 'duration_s', 'inversion', "
                  "'result', 'settings_written', 'serial') ORDER BY column_name"),
              (Rows{{"arrived", "timestamp with time zone", "timestamptz"},
                    {"duration_s", "numeric", "numeric"},
                    {"id", "uuid", "uuid"},
                    {"inversion", "boolean", "bool"},
                    {"jtf", "numeric", "numeric"},
                    {"result", "USER-DEFINED", "hxr820b_result"},
                    {"serial", "text", "text"},
                    {"settings_written", "USER-DEFINED", "hxr820b_settings_written"},
                    {"time", "timestamp with time zone", "timestamptz"}}));
    EXPECT_EQ(Sql("SELECT indexdef LIKE '%(serial%', indexdef LIKE '%(\"time\")%' FROM pg_indexes WHERE tablename = "
                  "'hxr820b_record' AND indexname <> 'hxr820b_record_pkey' ORDER BY indexname"),
              (Rows{{"t", "f"}, {"f", "t"}}));

    HXR_DECIMAL_COMMA_LOCALE(locale);
    ASSERT_TRUE(store.Open(address, reason)) << reason.english;
    bool added = false;
    ASSERT_TRUE(store.Insert(FullRowId, FullRow(), added, reason)) << reason.english;
    EXPECT_TRUE(added);

    EXPECT_EQ(Sql(AllColumns), Rows{FullRowInTable});
    EXPECT_EQ(Sql("SELECT id::text, arrived IS NOT NULL FROM hxr820b_record"), (Rows{{FullRowId, "t"}}));

    std::vector<RecordRow> rows;
    ASSERT_TRUE(store.RowsForSerial("SN1001", rows, reason)) << reason.english;
    ASSERT_EQ(rows.size(), 1u);
    // As the CSV record writes it: the same line from the database as from
    // the row that went in.
    EXPECT_EQ(RecordLine(rows[0]), RecordLine(FullRow()));
    EXPECT_EQ(rows[0].durationSeconds, 12.3);
}

TEST_F(PlantDatabaseTest, EmptyColumnsAreNullAndReadBackEmpty)
{
    ASSERT_TRUE(InitAndOpen()) << reason.english;
    RecordRow row;
    row.utcSeconds = 1797336000;
    row.command = "write";
    row.serial = "SN7";
    row.ok = true;
    bool added = false;
    ASSERT_TRUE(store.Insert(NewRowId(), row, added, reason)) << reason.english;
    EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record WHERE station IS NULL AND jto IS NULL AND inversion IS NULL "
                  "AND settings_written IS NULL AND failure IS NULL AND result = 'ok' AND duration_s = 0"),
              Rows{{"1"}});
    std::vector<RecordRow> rows;
    ASSERT_TRUE(store.RowsForSerial("SN7", rows, reason)) << reason.english;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(RecordLine(rows[0]), RecordLine(row));
}

TEST_F(PlantDatabaseTest, InitAgainChangesNothing)
{
    Init();
    bool added = false;
    ASSERT_TRUE(store.Open(address, reason)) << reason.english;
    ASSERT_TRUE(store.Insert(FullRowId, FullRow(), added, reason)) << reason.english;

    for (int language : {LanguageEnglish, LanguageDanish}) {
        const Ran again = Cli({"record", "init", "--record", address}, language);
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_TRUE(Contains(again.out, language == LanguageEnglish
                                            ? "The production record is already set up in " + address + " (version 1)"
                                            : "Produktionsloggen findes allerede i " + address + " (version 1)"))
            << again.out;
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record"), Rows{{"1"}});
    EXPECT_EQ(Sql("SELECT version FROM hxr820b_schema"), Rows{{"1"}});
}

TEST_F(PlantDatabaseTest, TheSameIdTwiceIsOneRow)
{
    ASSERT_TRUE(InitAndOpen()) << reason.english;
    bool added = false;
    ASSERT_TRUE(store.Insert(FullRowId, FullRow(), added, reason)) << reason.english;
    EXPECT_TRUE(added);
    // Sent again (the answer to the first send lost), even changed: the row
    // that arrived first stays, alone.
    RecordRow changed = FullRow();
    changed.operatorName = "Bo";
    ASSERT_TRUE(store.Insert(FullRowId, changed, added, reason)) << reason.english;
    EXPECT_FALSE(added);
    EXPECT_EQ(Sql("SELECT count(*), min(operator) FROM hxr820b_record"), (Rows{{"1", "Ann"}}));
    // Another id is another row.
    ASSERT_TRUE(store.Insert(NewRowId(), changed, added, reason)) << reason.english;
    EXPECT_TRUE(added);
    EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record"), Rows{{"2"}});
}

TEST_F(PlantDatabaseTest, TextThatLooksLikeSqlArrivesAsText)
{
    ASSERT_TRUE(InitAndOpen()) << reason.english;
    struct Case {
        const char* text;
        const char* stored; // as the table holds it
    } cases[] = {
        {"O'Brien", "O'Brien"},
        {"'); DROP TABLE hxr820b_record; --", "'); DROP TABLE hxr820b_record; --"},
        {"\"quoted\" \\' $1 %s", "\"quoted\" \\' $1 %s"},
        {"two\nlines\r\n", "two\nlines\r\n"},
        {"S\xC3\xB8ren \xC3\x86r\xC3\xB8 \xC3\x85", "S\xC3\xB8ren \xC3\x86r\xC3\xB8 \xC3\x85"},
        // Not UTF-8 (Latin-1 "ø"): the replacement character, as in the CSV record.
        {"S\xF8ren", "S\xEF\xBF\xBDren"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordRow row = FullRow();
        row.operatorName = row.station = row.name = c.text;
        row.serial = std::string(c.text) + std::to_string(++n);
        bool added = false;
        ASSERT_TRUE(store.Insert(NewRowId(), row, added, reason)) << reason.english;
        std::vector<RecordRow> rows;
        ASSERT_TRUE(store.RowsForSerial(row.serial, rows, reason)) << reason.english;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].operatorName, c.stored);
        EXPECT_EQ(rows[0].station, c.stored);
        EXPECT_EQ(rows[0].name, c.stored);
    }
    // The server holds them as text: every row is there, the table too.
    EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record WHERE operator = 'O''Brien' OR operator = "
                  "'S\xC3\xB8ren \xC3\x86r\xC3\xB8 \xC3\x85' OR operator LIKE '%DROP TABLE%'"),
              Rows{{"3"}});
    EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record"), Rows{{std::to_string(std::size(cases))}});
}

TEST_F(PlantDatabaseTest, RowsComeOldestFirstAndByFilter)
{
    ASSERT_TRUE(InitAndOpen()) << reason.english;
    // Sent out of order; the times are 2026-12-15 12:00:00 UTC and on.
    struct Sent {
        std::int64_t at;
        const char* serial;
        const char* station;
        bool ok;
    } sent[] = {
        {1797336000 + 300, "A", "s1", true},  {1797336000, "A", "s2", false},      {1797336000 + 100, "B", "s1", false},
        {1797336000 + 200, "A", "s1", false}, {1797336000 + 400, "B", "s2", true},
    };
    for (const Sent& s : sent) {
        RecordRow row = FullRow();
        row.utcSeconds = s.at;
        row.serial = s.serial;
        row.station = s.station;
        row.ok = s.ok;
        bool added = false;
        ASSERT_TRUE(store.Insert(NewRowId(), row, added, reason)) << reason.english;
    }
    std::vector<RecordRow> rows;
    ASSERT_TRUE(store.RowsForSerial("A", rows, reason)) << reason.english;
    std::vector<std::int64_t> times;
    times.reserve(rows.size());
    for (const RecordRow& row : rows) times.push_back(row.utcSeconds - 1797336000);
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 200, 300}));

    struct Case {
        const char* what;
        RecordFilter filter;
        std::vector<std::int64_t> offsets; // of the rows it takes, in order
    } cases[] = {
        {"all", {}, {0, 100, 200, 300, 400}},
        {"since, included", {1797336000 + 100, std::nullopt, "", false}, {100, 200, 300, 400}},
        {"until, not included", {std::nullopt, 1797336000 + 300, "", false}, {0, 100, 200}},
        {"both", {1797336000 + 100, 1797336000 + 400, "", false}, {100, 200, 300}},
        {"station", {std::nullopt, std::nullopt, "s1", false}, {100, 200, 300}},
        {"failed", {std::nullopt, std::nullopt, "", true}, {0, 100, 200}},
        {"failed at a station since", {1797336000 + 50, std::nullopt, "s1", true}, {100, 200}},
        {"a station with none", {std::nullopt, std::nullopt, "s3", false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int64_t> taken;
        ASSERT_TRUE(store.ForEachRow(
            c.filter,
            [&](const RecordRow& row) {
                taken.push_back(row.utcSeconds - 1797336000);
                return true;
            },
            reason))
            << reason.english;
        EXPECT_EQ(taken, c.offsets);
    }
    // A reader that has enough stops the rows; the connection goes on.
    std::vector<std::int64_t> first;
    ASSERT_TRUE(store.ForEachRow(
        {},
        [&](const RecordRow& row) {
            first.push_back(row.utcSeconds - 1797336000);
            return false;
        },
        reason))
        << reason.english;
    EXPECT_EQ(first, (std::vector<std::int64_t>{0}));
    ASSERT_TRUE(store.RowsForSerial("B", rows, reason)) << reason.english;
    EXPECT_EQ(rows.size(), 2u);
}

// A row that says when it arrived, which only the server may say.
constexpr char OwnArrival[] = "INSERT INTO hxr820b_record (id, arrived, \"time\", result) VALUES "
                              "('00000000-0000-4000-8000-000000000000', '2000-01-01', '2000-01-01', 'ok')";

TEST_F(PlantDatabaseTest, TheStationRoleOfTheGrantsMayOnlyAddAndRead)
{
    const std::string printed = Init();
    EXPECT_TRUE(Contains(printed, "A station's role (hxr820b_station) may only add rows and read them")) << printed;
    Sql("CREATE ROLE hxr820b_station LOGIN");
    std::istringstream lines(printed);
    int grants = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("GRANT ", 0) != 0) continue;
        Sql(line);
        ++grants;
    }
    EXPECT_GT(grants, 0) << printed;

    ASSERT_TRUE(store.Open(server.Address(database, "hxr820b_station"), reason)) << reason.english;
    bool added = false;
    ASSERT_TRUE(store.Insert(FullRowId, FullRow(), added, reason)) << reason.english;
    EXPECT_TRUE(added);
    ASSERT_TRUE(store.Insert(FullRowId, FullRow(), added, reason)) << reason.english;
    EXPECT_FALSE(added);
    std::vector<RecordRow> rows;
    ASSERT_TRUE(store.RowsForSerial("SN1001", rows, reason)) << reason.english;
    EXPECT_EQ(rows.size(), 1u);

    // What the server refuses the role (42501: insufficient privilege).
    for (const char* sql : {
             "UPDATE hxr820b_record SET operator = 'Eve'",
             "DELETE FROM hxr820b_record",
             "TRUNCATE hxr820b_record",
             OwnArrival,
             "UPDATE hxr820b_schema SET version = 2",
             "DELETE FROM hxr820b_schema",
             "DROP TABLE hxr820b_record",
             "ALTER TABLE hxr820b_record ADD COLUMN x text",
         }) {
        SCOPED_TRACE(sql);
        std::string error, state;
        EXPECT_FALSE(server.Query(database, sql, error, "hxr820b_station", &state));
        // DROP and ALTER need the owner: 42501 as well.
        EXPECT_EQ(state, "42501") << error;
    }
    EXPECT_EQ(Sql("SELECT count(*), min(operator) FROM hxr820b_record"), (Rows{{"1", "Ann"}}));
    EXPECT_EQ(Sql("SELECT version FROM hxr820b_schema"), Rows{{"1"}});
}

TEST_F(PlantDatabaseTest, AnotherRoleNameIsQuotedInTheGrants)
{
    const Ran ran = Cli({"record", "init", "--record", address, "--role", "Line 2"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    Sql("CREATE ROLE \"Line 2\" LOGIN");
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("GRANT ", 0) != 0) continue;
        EXPECT_TRUE(Contains(line, " TO \"Line 2\";")) << line;
        Sql(line);
    }
    ASSERT_TRUE(store.Open(server.Address(database, "Line%202"), reason)) << reason.english;
    bool added = false;
    EXPECT_TRUE(store.Insert(NewRowId(), FullRow(), added, reason)) << reason.english;
}

TEST_F(PlantDatabaseTest, APasswordInTheAddressIsRefusedAndNeverShown)
{
    Init();
    // The server trusts these roles: were the address used, it would work.
    const std::string query = "?host=" + server.Folder() + "&port=5432";
    struct Case {
        std::string address;
        std::string shown;
    } cases[] = {
        {"postgresql://hxr_admin:s3cret@/" + database + query, "postgresql://hxr_admin@/" + database + query},
        {"postgresql:///" + database + query + "&user=hxr_admin&password=s3cret",
         "postgresql:///" + database + query + "&user=hxr_admin"},
        {"postgres:///" + database + "?password=s3cret" + "&" + query.substr(1), "postgres:///" + database + query},
        {"postgresql:///" + database + query + "&pass%77ord=s3cret", "postgresql:///" + database + query},
        {"postgresql://hxr_admin:s3cret@localhost:5433,otherhost/" + database + "?password=s3cret",
         "postgresql://hxr_admin@localhost:5433,otherhost/" + database},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_TRUE(AddressHasPassword(c.address));
        EXPECT_EQ(AddressWithoutPassword(c.address), c.shown);
        for (int language : {LanguageEnglish, LanguageDanish}) {
            PlantDatabase station(language);
            CliMessage refused;
            EXPECT_FALSE(station.Open(c.address, refused));
            EXPECT_FALSE(station.Connected());
            for (const std::string& text : {refused.english, refused.chosen}) {
                EXPECT_EQ(text.rfind(c.shown + ": ", 0), 0u) << text;
                EXPECT_FALSE(Contains(text, "s3cret")) << text;
            }
            EXPECT_TRUE(Contains(refused.english, "put it in ~/.pgpass, in the file PGPASSFILE names, or in a service "
                                                  "file"))
                << refused.english;
            if (language == LanguageDanish) {
                EXPECT_TRUE(Contains(refused.chosen, "skriv den i ~/.pgpass")) << refused.chosen;
            }
        }
        // The command says so, and shows no password on either stream.
        const Ran ran = Cli({"--json", "record", "init", "--record", c.address});
        EXPECT_EQ(ran.code, 1);
        EXPECT_TRUE(Contains(ran.err, "~/.pgpass")) << ran.err;
        EXPECT_FALSE(Contains(ran.err + ran.out, "s3cret")) << ran.err << ran.out;
    }
    // No password, nothing taken out.
    for (const std::string& plain :
         {address, std::string("postgresql:///production?service=plant"), std::string("postgresql://u@h:5/db?x=1")}) {
        EXPECT_FALSE(AddressHasPassword(plain)) << plain;
        EXPECT_EQ(AddressWithoutPassword(plain), plain);
    }
}

TEST_F(PlantDatabaseTest, APasswordComesFromThePasswordFile)
{
    Init();
    Sql("CREATE ROLE pw_station LOGIN PASSWORD 'Kode-42' IN ROLE " + std::string(PostgresServer::PasswordGroup));
    Sql("GRANT SELECT ON hxr820b_schema TO pw_station");
    TempDir folder;
    const char* previous = std::getenv("PGPASSFILE");
    const std::string kept = previous ? previous : "";
    const std::string stationAddress = server.Address(database, "pw_station");

    struct Case {
        const char* what;
        std::string file; // the password file's line
        bool connects;
    } cases[] = {
        {"the right password", "*:*:*:pw_station:Kode-42\n", true},
        {"a wrong one", "*:*:*:pw_station:Forkert-7\n", false},
        {"none for this role", "*:*:*:someone:Kode-42\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("PGPASSFILE", folder.Write("pgpass", c.file).c_str(), 1);
        PlantDatabase station(LanguageEnglish);
        CliMessage refused;
        EXPECT_EQ(station.Open(stationAddress, refused), c.connects) << refused.english;
        if (!c.connects) {
            EXPECT_EQ(refused.english.rfind(stationAddress + ": ", 0), 0u) << refused.english;
            EXPECT_FALSE(Contains(refused.english, "Kode-42")) << refused.english;
            EXPECT_FALSE(Contains(refused.english, "Forkert-7")) << refused.english;
        }
    }
    if (previous) {
        ::setenv("PGPASSFILE", kept.c_str(), 1);
    } else {
        ::unsetenv("PGPASSFILE");
    }
}

TEST_F(PlantDatabaseTest, TablesOfAnotherVersionOrNoneAreRefusedAndNothingIsWritten)
{
    struct Case {
        const char* what;
        const char* change; // after init; empty: no init at all
        const char* english;
        const char* danish;
    } cases[] = {
        {"no tables", "", "the database holds no production record yet: run hxr820b record init",
         "databasen har ingen produktionslog endnu: k\xC3\xB8r hxr820b record init"},
        {"older", "UPDATE hxr820b_schema SET version = 0",
         "the production record's tables are version 0, older than this tool's 1: nothing is written",
         "produktionsloggens tabeller er version 0, \xC3\xA6ldre end dette v\xC3\xA6rkt\xC3\xB8js 1: intet skrives"},
        {"newer", "UPDATE hxr820b_schema SET version = 2",
         "the production record's tables are version 2, which this tool does not know (it knows 1): use a newer "
         "hxr820b; nothing is written",
         "produktionsloggens tabeller er version 2, som dette v\xC3\xA6rkt\xC3\xB8j ikke kender (det kender 1): brug "
         "en nyere hxr820b; intet skrives"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        database = server.NewDatabase();
        address = server.Address(database);
        if (*c.change) {
            Init();
            Sql(c.change);
        }
        PlantDatabase station(LanguageDanish);
        CliMessage refused;
        EXPECT_FALSE(station.Open(address, refused));
        EXPECT_EQ(refused.english, address + ": " + c.english);
        EXPECT_EQ(refused.chosen, address + ": " + c.danish);
        if (!*c.change) continue;
        // record init does not take them over either.
        const Ran again = Cli({"record", "init", "--record", address});
        EXPECT_EQ(again.code, 1);
        EXPECT_TRUE(Contains(again.err, c.english)) << again.err;
        EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record"), Rows{{"0"}});
        EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_schema"), Rows{{"1"}});
    }
}

TEST_F(PlantDatabaseTest, AServerThatIsNotThereIsSaidWithTheAddress)
{
    TempDir empty;
    const std::string nowhere = "postgresql:///production?host=" + empty.Path() + "&port=5432";
    EXPECT_FALSE(store.Open(nowhere, reason));
    EXPECT_EQ(reason.english.rfind(nowhere + ": ", 0), 0u) << reason.english;
    EXPECT_FALSE(Contains(reason.english, "\n") || Contains(reason.english, "\t")) << reason.english;
    bool added = true;
    EXPECT_FALSE(store.Insert(NewRowId(), FullRow(), added, reason));
    EXPECT_FALSE(added);
    EXPECT_EQ(reason.english, nowhere + ": no connection to the database");
}

TEST(PlantDatabaseAddress, RecordInitTakesOnlyADatabase)
{
    struct Case {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"record"}, "no record command given (init, sync, export)"},
        {{"record", "start"}, "unknown record command start"},
        {{"record", "init"}, "init needs --record URI"},
        {{"record", "init", "--record", "r.csv"}, "init takes a database address"},
        {{"record", "init", "--record", "postgresql:///p", "--role", ""}, "--role takes a role's name"},
        {{"record", "init", "extra", "--record", "postgresql:///p"}, "unexpected extra"},
        {{"record", "sync", "--record", "r.csv"}, "sync sends a station's rows to the plant's database"},
        {{"record", "sync", "--record", "postgresql:///p", "--role", "r"}, "--role goes with init"},
        {{"record", "init", "--record", "postgresql:///p", "--failed"}, "--failed goes with export"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        std::istringstream in;
        CliIo io{out, err, in};
        EXPECT_EQ(RunCli(c.args, io), CliUsage) << c.args.back();
        EXPECT_TRUE(Contains(err.str(), c.said)) << err.str();
    }
}

TEST(PlantDatabaseAddress, RowIdsAreVersion4UuidsEachNew)
{
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        const std::string id = NewRowId();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_TRUE(Contains("89ab", std::string(1, id[19]))) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
}

TEST(PlantDatabaseAddress, DatabasesAreToldFromFiles)
{
    for (const char* address : {"postgresql://h/db", "postgres:///db", "postgresql:///production?service=plant"})
        EXPECT_TRUE(IsDatabaseAddress(address)) << address;
    for (const char* file : {"record.csv", "/srv/postgresql://x", "postgresql:/x", "./postgres://x", ""})
        EXPECT_FALSE(IsDatabaseAddress(file)) << file;
}

} // namespace
