// history: a unit's rows of the record, oldest first, as a table or JSON;
// and the station's file, which stands in for --record, --station and
// --operator wherever they are taken.
#include <filesystem>
#include <fstream>

#include "cli/PlantDatabase.h"
#include "cli/ProductionRecord.h"
#include "cli/RecordReader.h"
#include "cli/StationConf.h"
#include "common/PostgresServer.h"
#include "tests/cli/RecordFixture.h"

namespace {

// Runs the history command against small production records and compares exit code, standard
// output and standard error with the texts a user should get. Tests mostly build the record with
// AppendRows, written row by row to a CSV file in a temporary folder, then ask for one serial
// number through Run. The later tests add the station's configuration files, which WriteFile puts
// where the command looks for them, and a PostgreSQL database in place of the file. Expected
// values are tied to the rows AppendRows makes, so changing a field there changes the tables, JSON
// and line numbers expected further down.
class History : public CliTest {
protected:
    // Only the name is set here. The file comes into being with the first row appended, so a test
    // that appends nothing starts without a record.
    History() { path = dir.Path() + "/record.csv"; }

    // ASSERT_TRUE needs a function returning void and leaves only this helper: a failed append
    // fails the test, but the caller runs on.
    void Append(const RecordRow& row)
    {
        std::string reason;
        ASSERT_TRUE(AppendRecord(path, row, reason)) << reason;
    }

    // Two rows of SN1, the later one first in the file, and one of SN2.
    void AppendRows()
    {
        // The ready-made row is stamped 2026-12-15T12:00:00Z, the time the table shows for it;
        // only the fields below differ from it.
        RecordRow later = ProvisionedRow("SN1");
        later.operatorName = "\u00C5se";
        later.inversion = "1";
        // A spreadsheet would take a leading "=" for a formula. The JSON test expects the name
        // back exactly as given here.
        later.name = "=Tank 7";
        Append(later);
        RecordRow other = later;
        other.serial = "SN2";
        Append(other);
        RecordRow earlier;
        // This is 2026-12-15T11:00:00Z. The row goes into the file last but must be shown first,
        // so history has to sort by time and not keep the file's order.
        earlier.utcSeconds = 1797332400; // an hour before
        earlier.station = "bench-2";
        earlier.command = "burn";
        earlier.serial = "SN1";
        // In the table the escape, the CR and the LF each become one space, giving "Line [31m one
        // two"; JSON keeps the text untouched. In the file the line break stays inside the field,
        // so this row takes up two lines there.
        earlier.failure = "Line\x1B[31m one\r\ntwo"; // one line, and no escape reaches the terminal
        earlier.failureCode = "6";
        earlier.durationSeconds = 12;
        Append(earlier);
    }

    // Replaces whatever the file held, so a test can call it again for the same path. Binary mode
    // keeps the bytes as given, such as a BOM or CRLF, and the temporary stream is closed at the
    // end of its statement, before a following Run reads the file.
    void WriteFile(const std::string& file, const std::string& text)
    {
        // The folder of a configuration file may not exist yet; one that already exists is no
        // error.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    TempDir dir;
    std::string path;
};

TEST_F(History, TheUnitsRowsOldestFirstAsATable)
{
    AppendRows();
    // The same table on a terminal and in a pipe.
    for (bool terminal : {false, true}) {
        CliRun run = Run({"history", "SN1", "--record", path}, "", nullptr, terminal);
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(run.err, "");
        // Columns are padded by characters, not bytes: "Åse" is three characters but four bytes of
        // UTF-8, and gets seven spaces to match "operator" and its two. The burn row has no
        // operator or firmware, so those cells stay blank but keep their width.
        EXPECT_EQ(run.out, "time (UTC)            command    station  operator  firmware                            "
                           "duration  result\n"
                           "2026-12-15T11:00:00Z  burn       bench-2                                                "
                           "12.0 s    failed: Line [31m one  two\n"
                           "2026-12-15T12:00:00Z  provision  bench-1  \u00C5se       2.04 12.11.2026 -> 2.05 "
                           "01.12.2026  4.1 s     ok\n");
    }
    CliRun danish = Run({"--lang", "da", "history", "SN1", "--record", path});
    EXPECT_EQ(danish.code, CliDone) << danish.err;
    EXPECT_TRUE(Has(danish.out, "tid (UTC)             kommando   station  operat\u00F8r  firmware  ")) << danish.out;
    EXPECT_TRUE(Has(danish.out, "varighed  resultat\n")) << danish.out;
    // The global --serial names the unit as well.
    CliRun bySerial = Run({"--serial", "SN2", "history", "--record", path});
    // The heading and SN2's single row.
    EXPECT_EQ(Lines(bySerial.out), 2) << bySerial.out;
    EXPECT_TRUE(Has(bySerial.out, "provision")) << bySerial.out;
}

TEST_F(History, JsonGivesEveryColumnWithItsType)
{
    AppendRows();
    CliRun run = Run({"--json", "history", "SN1", "--record", path});
    ASSERT_EQ(run.code, CliDone) << run.err;
    ASSERT_EQ(Lines(run.out), 1) << run.out;
    const QJsonObject json = Json(run.out);
    EXPECT_EQ(json["schema"].toInt(), 1);
    EXPECT_EQ(json["serial"].toString(), "SN1");
    EXPECT_EQ(json["record"].toString().toStdString(), path);
    const QJsonArray rows = json["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "time":"2026-12-15T12:00:00Z","station":"bench-1","operator":"Åse","command":"provision","serial":"SN1",
        "deviceId":"0000ABCD","firmwareBefore":"2.04 12.11.2026","firmwareAfter":"2.05 01.12.2026",
        "imageFile":"firmware.bin","imageCrc32":"717EAFB6","settingsFile":"tank.xml",
        "settingsSha256":"36a7c4fa2394187eab460e1aefb831c4d43b555912220b23edabd0aed7074f50","unit":"C","mode":"transmitter","jto":0,"jtf":1,
        "tt1":-10,"tt2":150,"st":25,"ht":1,"inversion":true,"name":"=Tank 7","calibrationOffset":-12,
        "calibrationFactor":1.2,"result":"ok","failure":"","durationS":4.1,
        "imageSha256":"f34cb3ed698aac44b59e06a3426ac88b15b2c51e3bc09e9b519efa15146486ce","settingsWritten":"yes",
        "failureCode":"","toolVersion":"1.10 13.02.12.11:08.26","operatorUid":"station"})")
                                     .object();
    // The later row comes second. Whole objects are compared, so a member added, missing or of
    // another type fails, not just a wrong value.
    EXPECT_EQ(rows[1].toObject(), expected);
    const QJsonObject earlier = rows[0].toObject();
    // A row that left most columns empty still has every member, so a script need not test for
    // their presence.
    EXPECT_EQ(earlier.keys(), expected.keys());
    EXPECT_EQ(earlier["result"].toString(), "failed");
    EXPECT_EQ(earlier["failure"].toString().toStdString(), "Line\x1B[31m one\r\ntwo");
    // An empty number or boolean is null, not 0 or false; an empty text column is "" instead, as
    // "failure" is in the other row.
    for (const char* key : {"jto", "tt1", "calibrationFactor", "inversion"}) EXPECT_TRUE(earlier[key].isNull()) << key;
    EXPECT_EQ(earlier["failureCode"].toString(), "6");
}

TEST_F(History, NoRowsIsNothingFound)
{
    AppendRows();
    // A file of no bytes, without even the heading line, counts as a record with no rows and is
    // not refused as a foreign file.
    const std::string empty = dir.Write("empty.csv", "");
    for (const std::string& record : {path, empty}) {
        CliRun run = Run({"history", "SN9", "--record", record});
        EXPECT_EQ(run.code, CliNotFound);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "hxr820b: No rows for SN9 in " + record + "\n");
    }
    CliRun danish = Run({"--lang", "da", "history", "SN9", "--record", path});
    EXPECT_EQ(danish.err, "hxr820b: Ingen r\u00E6kker for SN9 i " + path + "\n");
    CliRun json = Run({"--json", "--lang", "da", "history", "SN9", "--record", path});
    EXPECT_EQ(json.code, CliNotFound);
    const QJsonObject object = Json(json.out);
    EXPECT_TRUE(object["rows"].toArray().isEmpty());
    // The error stays English for scripts although the run asked for Danish.
    EXPECT_EQ(object["error"].toString().toStdString(), "No rows for SN9 in " + path);
    EXPECT_EQ(object["exit"].toInt(), CliNotFound);
}

TEST_F(History, ATornRowIsNamedAndTheOthersShown)
{
    AppendRows();
    {
        // The row stops inside an open quote with no line end, like a write cut short.
        std::ofstream(path, std::ios::app | std::ios::binary) << "2026-12-15T13:00:00Z,bench-3,\"Hans";
    }
    CliRun run = Run({"history", "SN1", "--record", path});
    // A damaged row does not fail the command; it is only reported on standard error.
    EXPECT_EQ(run.code, CliDone);
    EXPECT_EQ(Lines(run.out), 3) << run.out;
    // The header, two rows, and the third row's two lines.
    EXPECT_EQ(run.err, "hxr820b: " + path + ": line 6: a torn or damaged row is left out\n");
}

TEST_F(History, WhatCannotBeReadOrIsNotGivenIsSaid)
{
    // Used also in the usage cases below: they expect CliUsage where reading this file would give
    // CliFailed, so the command line is judged before the record is opened.
    const std::string foreign = dir.Write("list.csv", "serial,name\r\nSN1,Kedel 1\r\n");
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err; // its start
    } cases[] = {
        {{"history", "SN1", "--record", foreign},
         CliFailed,
         "hxr820b: " + foreign + ": not a production record of this tool; its first line is: serial,name\n"},
        {{"history", "SN1", "--record", dir.Path() + "/none.csv"},
         CliFailed,
         "hxr820b: " + dir.Path() + "/none.csv: No such file or directory\n"},
        {{"history", "SN1"}, CliUsage, "hxr820b history: no record given: --record FILE, or record in station.conf"},
        {{"history", "--record", foreign}, CliUsage, "hxr820b history: no serial number given"},
        {{"history", "SN1", "SN2", "--record", foreign}, CliUsage, "hxr820b history: unexpected SN2"},
        {{"history", "SN1", "--record="}, CliUsage, "hxr820b history: --record needs a value"},
    };
    for (const auto& c : cases) {
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code) << c.err;
        // Only the start is compared, as more text may follow. If the output is shorter, substr
        // returns what there is and the comparison fails.
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    }
}

// Each key from the user's file, else the system's; an option wins.
TEST_F(History, TheStationsFileGivesTheRecord)
{
    AppendRows();
    // Never created, so the error that names it proves which setting was used.
    const std::string other = dir.Path() + "/other.csv";
    WriteFile(systemConf, "# the line's record\nrecord = " + other + "\n");
    EXPECT_EQ(Run({"history", "SN1"}).err, "hxr820b: " + other + ": No such file or directory\n");
    // A BOM, spaces around the line, CRLF and an empty line are all accepted. The system's file
    // still names the other record, so success shows that the user's file goes first.
    WriteFile(userConf, "\xEF\xBB\xBF  record=" + path + "  \r\n\n");
    EXPECT_EQ(Run({"history", "SN1"}).code, CliDone);
    EXPECT_EQ(Run({"history", "SN1", "--record", other}).code, CliFailed);
}

TEST_F(History, ABadLineOfTheStationsFileNamesFileAndLine)
{
    const struct {
        std::string text;
        std::string english;
        std::string danish;
    } cases[] = {
        {"record = a.csv\nstation bench-1\n", ":2: a line must be KEY = VALUE",
         ":2: en linje skal v\u00E6re N\u00D8GLE = V\u00C6RDI"},
        {"= a.csv\n", ":1: a line must be KEY = VALUE", ":1: en linje skal v\u00E6re N\u00D8GLE = V\u00C6RDI"},
        {"# x\nrecords = a.csv\n", ":2: unknown key records (record, station or operator)",
         ":2: ukendt n\u00F8gle records (record, station eller operator)"},
        {"operator = A\noperator = B\n", ":2: operator is given twice", ":2: operator er givet to gange"},
        {"station =\n", ":1: station needs a value of one line of text (UTF-8)",
         ":1: station skal have en v\u00E6rdi p\u00E5 \u00E9n linje (UTF-8)"},
        {"operator = \xC5se\n", ":1: operator needs a value of one line of text (UTF-8)",
         ":1: operator skal have en v\u00E6rdi p\u00E5 \u00E9n linje (UTF-8)"},
    };
    // No sensor is plugged in during the loop, so calibrate reporting the file's error, and not a
    // missing sensor, shows that the file is checked first.
    for (const auto& c : cases) {
        WriteFile(systemConf, c.text);
        CliRun run = Run({"history", "SN1"});
        EXPECT_EQ(run.code, CliFailed) << c.text;
        EXPECT_EQ(run.err, "hxr820b: " + systemConf + c.english + "\n");
        CliRun danish = Run({"--lang", "da", "--json", "history", "SN1"});
        EXPECT_EQ(danish.err, "hxr820b: " + systemConf + c.danish + "\n");
        EXPECT_EQ(Json(danish.out)["error"].toString().toStdString(), systemConf + c.english);
        // A command that records says the same before it touches a unit.
        EXPECT_EQ(Run({"calibrate", "--offset", "5"}).err, "hxr820b: " + systemConf + c.english + "\n");
    }
    // A command that records nothing does not read it.
    PlugSensor();
    // The last bad text is still in place, yet calibrate without new values succeeds.
    EXPECT_EQ(Run({"calibrate"}).code, CliDone);
}

// A station with the file needs no option: its rows carry the file's
// station and operator, unless an option names others.
TEST_F(History, TheStationsFileStandsInForTheRecordOptions)
{
    stamp = FixedReportStamp;
    PlugSensor();
    // The files are merged key by key: the user's file replaces only the operator, while record
    // and station still come from here.
    WriteFile(systemConf, "record = " + path + "\nstation = bench-9\noperator = Jens\n");
    WriteFile(userConf, "operator = \u00C5se\n");
    ASSERT_EQ(Run({"calibrate", "--offset", "5"}).code, CliDone);
    ASSERT_EQ(Run({"calibrate", "--offset", "6", "--operator", "Bo", "--station", "bench-1"}).code, CliDone);
    const std::vector<RecordedRow> rows = ReadRecord(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("station"), "bench-9");
    EXPECT_EQ(rows[0].at("operator"), "\u00C5se");
    EXPECT_EQ(rows[1].at("station"), "bench-1");
    EXPECT_EQ(rows[1].at("operator"), "Bo");
    // --record wins over the file's.
    const std::string other = dir.Path() + "/other.csv";
    ASSERT_EQ(Run({"calibrate", "--offset", "7", "--record", other}).code, CliDone);
    EXPECT_EQ(ReadRecord(other).size(), 1u);
    // The third row went to the other file alone; the station's record keeps its two.
    EXPECT_EQ(ReadRecord(path).size(), 2u);
}

// The plant's database as the record: a station's rows go in as the file's
// would, and history reads them back the same either way.
TEST_F(History, TheDatabaseTakesTheRowsAndGivesTheSameHistoryAsTheFile)
{
    PostgresServer& server = PostgresServer::Shared();
    HXR_REQUIRE_POSTGRES(server);
    const std::string database = server.NewDatabase();
    const std::string address = server.Address(database);
    ASSERT_EQ(Run({"record", "init", "--record", address}).code, CliDone);

    stamp = FixedReportStamp;
    PlugSensor();
    const CliRun calibrated = Run({"calibrate", "--offset", "5", "--operator", "\u00C5se", "--record", address});
    ASSERT_EQ(calibrated.code, CliDone) << calibrated.err;
    // Asks the database directly, so the stored row is checked without relying on history to read
    // it.
    EXPECT_EQ(server.Sql(database, "SELECT command, serial, operator, calibration_offset, result FROM hxr820b_record"),
              (std::vector<std::vector<std::string>>{{"calibrate", "SIM0001", "\u00C5se", "5", "ok"}}));

    // The same rows in a file and in the database: the same table, the
    // same JSON but for the record's name.
    AppendRows();
    RecordContents contents;
    std::string failure;
    // The database gets the rows as read back from the file, so both records start from the same
    // data.
    ASSERT_TRUE(ReadRecordFile(path, contents, failure)) << failure;
    // A database of its own, without the row calibrate stored in the first one.
    const std::string other = server.NewDatabase();
    const std::string otherAddress = server.Address(other);
    ASSERT_EQ(Run({"record", "init", "--record", otherAddress}).code, CliDone);
    PlantDatabase store(LanguageEnglish);
    CliMessage reason;
    ASSERT_TRUE(store.Open(otherAddress, reason)) << reason.english;
    for (const RecordRow& row : contents.rows) {
        bool added = false;
        ASSERT_TRUE(store.Insert(NewRowId(), row, added, reason)) << reason.english;
    }
    const CliRun fromFile = Run({"history", "SN1", "--record", path});
    const CliRun fromDatabase = Run({"history", "SN1", "--record", otherAddress});
    EXPECT_EQ(fromDatabase.code, CliDone) << fromDatabase.err;
    EXPECT_EQ(fromDatabase.out, fromFile.out);
    const CliRun jsonFromFile = Run({"--json", "history", "SN1", "--record", path});
    const CliRun jsonFromDatabase = Run({"--json", "history", "SN1", "--record", otherAddress});
    // Takes the rows alone, since the "record" member names the file in one run and the database
    // in the other.
    auto rows = [](const CliRun& run) { return QJsonDocument::fromJson(QByteArray::fromStdString(run.out))["rows"]; };
    EXPECT_EQ(rows(jsonFromDatabase), rows(jsonFromFile)) << jsonFromDatabase.out;
    // Guards the comparison above, which two empty results would also pass.
    EXPECT_EQ(rows(jsonFromFile).toArray().size(), 2);
}

} // namespace
