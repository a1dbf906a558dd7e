// The production record read back: the rows AppendRecord wrote come back as
// they were given, whatever they hold; what a power cut tore is left out and
// said; a file that is no record of this version is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/ProductionRecord.h"
#include "cli/RecordReader.h"
#include "common/DecimalCommaLocale.h"
#include "common/TempDir.h"
#include "tests/cli/RecordFixture.h"

namespace {

const char* const Bom = "\xEF\xBB\xBF";

// A row with every column set to something a reader gets wrong easily.
RecordRow AwkwardRow(const std::string& serial)
{
    RecordRow row = ProvisionedRow(serial);
    row.station = "bench 1, line \"A\"";
    row.operatorName = "\u00C5se \u00D8strup-\u00C6bel\u00F8"; // Åse Østrup-Æbelø
    row.imageFile = "=HYPERLINK(\"x\")";
    row.settingsFile = "-tank.xml";
    row.jto = "-0.50";
    row.st = "+25.0";
    row.name = "@Tank 7";
    row.ok = false;
    row.failure = "line one\r\nline \"two\",\nthree\r";
    row.settingsWritten = "unknown";
    row.failureCode = "6";
    row.operatorUid = "\tstation";
    return row;
}

RecordRow PlainRow(const std::string& serial, std::int64_t utcSeconds)
{
    RecordRow row;
    row.utcSeconds = utcSeconds;
    row.station = "bench-1";
    row.command = "burn";
    row.serial = serial;
    row.ok = true;
    row.durationSeconds = 8.5;
    return row;
}

// Every field compared, as the writer would write it.
void ExpectSameRow(const RecordRow& read, const RecordRow& written, const std::string& what)
{
    EXPECT_EQ(RecordLine(read), RecordLine(written)) << what;
    EXPECT_EQ(read.utcSeconds, written.utcSeconds) << what;
    EXPECT_EQ(read.ok, written.ok) << what;
    EXPECT_DOUBLE_EQ(read.durationSeconds, written.durationSeconds) << what;
}

// Awkward values, through the writer and back: the same row, field by
// field, with the apostrophes the writer added taken off again.
TEST(RecordReader, RowsComeBackAsTheyWereAppended)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/record.csv";
    std::string reason;
    const RecordRow awkward = AwkwardRow("SN1");
    ASSERT_TRUE(AppendRecord(path, awkward, reason)) << reason;
    ASSERT_TRUE(AppendRecord(path, PlainRow("SN2", 0), reason)) << reason;
    ASSERT_TRUE(AppendRecord(path, AwkwardRow("=SN3"), reason)) << reason;

    RecordContents contents;
    ASSERT_TRUE(ReadRecordFile(path, contents, reason)) << reason;
    EXPECT_TRUE(contents.damagedLines.empty());
    ASSERT_EQ(contents.rows.size(), 3u);
    ExpectSameRow(contents.rows[0], awkward, "SN1");
    ExpectSameRow(contents.rows[1], PlainRow("SN2", 0), "SN2");
    ExpectSameRow(contents.rows[2], AwkwardRow("=SN3"), "=SN3");

    // The values themselves, from outside the writer.
    const RecordRow& first = contents.rows[0];
    EXPECT_EQ(first.utcSeconds, 1797336000);
    EXPECT_EQ(first.station, "bench 1, line \"A\"");
    EXPECT_EQ(first.operatorName, "\u00C5se \u00D8strup-\u00C6bel\u00F8");
    EXPECT_EQ(first.imageFile, "=HYPERLINK(\"x\")");
    EXPECT_EQ(first.settingsFile, "-tank.xml");
    EXPECT_EQ(first.name, "@Tank 7");
    EXPECT_EQ(first.st, "+25.0");
    EXPECT_EQ(first.tt1, "-10.0");
    EXPECT_EQ(first.failure, "line one\r\nline \"two\",\nthree\r");
    EXPECT_EQ(first.operatorUid, "\tstation");
    EXPECT_EQ(first.failureCode, "6");
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(contents.rows[1].ok);
    EXPECT_EQ(contents.rows[2].serial, "=SN3");
}

// The numbers are read with a full stop whatever the locale says.
TEST(RecordReader, TheDurationIsReadInADecimalCommaLocale)
{
    DecimalCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    RecordContents contents;
    std::string reason;
    ASSERT_TRUE(ParseRecord(RecordHeader() + RecordLine(PlainRow("SN1", 0)), contents, reason)) << reason;
    ASSERT_EQ(contents.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(contents.rows[0].durationSeconds, 8.5);
}

// What a power cut leaves: a row without its end, a quoted field never
// closed, and such a row ended by the next append with the rows after it.
TEST(RecordReader, TornRowsAreLeftOutAndNamedByTheirLine)
{
    const std::string header = std::string(Bom) + RecordHeader();
    const std::string one = RecordLine(PlainRow("SN1", 0));
    const std::string awkward = RecordLine(AwkwardRow("SN2")); // three line ends inside a field
    const std::string torn = "2026-12-15T12:00:00Z,bench-2,\"Hans";
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> serials;
        std::vector<std::size_t> damaged;
    } cases[] = {
        {"the last row without its line end", header + one + one.substr(0, 40), {"SN1"}, {3}},
        {"the last row inside a quoted field", header + one + torn, {"SN1"}, {3}},
        {"a torn row closed by the next append", header + torn + "\"\r\n" + one, {"SN1"}, {2}},
        {"a torn row ended after its CR", header + "2026-12-15T12:00:00Z,bench-2\r\n" + one, {"SN1"}, {2}},
        {"lines counted through quoted line ends", header + awkward + torn + "\"\r\n" + one, {"SN2", "SN1"}, {5}},
        {"a row with text after a closing quote", header + "\"a\"b" + one.substr(1), {}, {2}},
        {"a row whose time is no time", header + "yesterday" + one.substr(20), {}, {2}},
        {"a row whose result is neither", header + std::string(one).replace(one.find(",ok,"), 4, ",maybe,"), {}, {2}},
        {"a row with a column more", header + one.substr(0, one.size() - 2) + ",x\r\n" + one, {"SN1"}, {2}},
        {"rows ended by LF alone", header + one.substr(0, one.size() - 2) + "\n" + one, {"SN1", "SN1"}, {}},
    };
    for (const auto& c : cases) {
        RecordContents contents;
        std::string reason;
        ASSERT_TRUE(ParseRecord(c.bytes, contents, reason)) << c.what << ": " << reason;
        std::vector<std::string> serials;
        for (const RecordRow& row : contents.rows) serials.push_back(row.serial);
        EXPECT_EQ(serials, c.serials) << c.what;
        EXPECT_EQ(contents.damagedLines, c.damaged) << c.what;
    }
}

// An empty record, or one a power cut tore during its first append, holds
// no rows; a file of an older version or none of this tool is refused,
// with its first line shown as the appender shows it.
TEST(RecordReader, WhatIsNoRecordOfThisVersionIsRefused)
{
    const std::string header = RecordHeader();
    const std::string older = "time,station,operator,command,serial,device_id,firmware_before,firmware_after,"
                              "image_file,image_crc32,settings_file,settings_sha256,unit,mode,jto,jtf,tt1,tt2,st,"
                              "ht,inversion,name,calibration_offset,calibration_factor,result,failure,duration_s\r\n";
    const std::string foreign = "not a production record of this tool; its first line is: ";
    const struct {
        const char* what;
        std::string bytes;
        std::string reason; // empty: no rows, no fault
    } cases[] = {
        {"an empty file", "", ""},
        {"the mark alone", Bom, ""},
        {"a torn header", std::string(Bom) + header.substr(0, 30), ""},
        {"a header without its line end", header.substr(0, header.size() - 2), ""},
        {"a header only", std::string(Bom) + header, ""},
        {"a header only, no mark", header, ""},
        {"an older version", std::string(Bom) + older + "2026-12-15T12:00:00Z,b,,burn,SN1\r\n",
         "the record was made by an older version; start a new file"},
        {"a column more", header.substr(0, header.size() - 2) + ",extra\r\n",
         foreign + header.substr(0, 200) + "\xE2\x80\xA6"},
        {"a two-column list", "serial,name\r\nSN1,Kedel 1\r\n", foreign + "serial,name"},
        {"a half column name", "time,stat\r\n", foreign + "time,stat"},
        {"control characters", "id\tname\x1B[31m\xC2\x85\xFF\r\n", foreign + "id\\x09name\\x1B[31m\\u0085\xEF\xBF\xBD"},
        {"an empty first line", "\r\n" + header, foreign},
    };
    for (const auto& c : cases) {
        RecordContents contents;
        std::string reason;
        const bool read = ParseRecord(c.bytes, contents, reason);
        EXPECT_EQ(read, c.reason.empty()) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_TRUE(contents.rows.empty()) << c.what;
        EXPECT_TRUE(contents.damagedLines.empty()) << c.what;
    }
}

TEST(RecordReader, AFileThatCannotBeReadSaysWhy)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string missing = dir.Path() + "/missing.csv";
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string foreign = dir.Write("list.csv", "serial\r\n");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {missing, missing + ": No such file or directory"},
        {dir.Path(), dir.Path() + ": Is a directory"},
        {fifo, fifo + ": not a regular file"},
        {foreign, foreign + ": not a production record of this tool; its first line is: serial"},
    };
    for (const auto& c : cases) {
        RecordContents contents;
        std::string reason;
        EXPECT_FALSE(ReadRecordFile(c.path, contents, reason)) << c.path;
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "reading made the file";
}

// Times as the writer writes them, worked out with date(1); anything else
// is refused.
TEST(RecordReader, TimesAreReadAsTheWriterWritesThem)
{
    const struct {
        const char* text;
        bool valid;
        std::int64_t seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2026-12-15T12:00:00Z", true, 1797336000},
        {"2024-02-29T23:59:59Z", true, 1709251199},
        {"0000-01-01T00:00:00Z", true, -62167219200},
        {"9999-12-31T23:59:59Z", true, 253402300799},
        {"2023-02-29T00:00:00Z", false, 0},
        {"1900-02-29T00:00:00Z", false, 0},
        {"2026-13-01T00:00:00Z", false, 0},
        {"2026-12-15T24:00:00Z", false, 0},
        {"2026-12-15T12:00:00", false, 0},
        {"2026-12-15 12:00:00Z", false, 0},
        {"2026-12-15T12:00:00.200Z", false, 0},
        {"-026-12-15T12:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t seconds = -1;
        EXPECT_EQ(ParseRecordTime(c.text, seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

} // namespace
