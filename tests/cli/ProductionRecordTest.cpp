// The production record: its rows as RFC 4180 and spreadsheets want them,
// and appends that leave whole rows, from one station or several at once,
// after whatever a power cut left, only to a record of this tool, and
// nothing of their own when they fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/ProductionRecord.h"
#include "common/DecimalCommaLocale.h"
#include "common/PrivateDevices.h"
#include "common/TempDir.h"
#include "common/Unprivileged.h"
#include "support/Clock.h"
#include "tests/cli/ReadCsv.h"

namespace {

// Pins down the production record byte by byte, from one row's text to a file shared by several
// processes. The formatting tests put one value at a time into a RecordRow and compare RecordLine
// with a line built by BlankFields, ColumnOf and LineOf. The file tests pass Row to
// CheckRecordFile and AppendRecord on files in a temporary folder, then compare the bytes with
// RowLine or read them back through ParseCsv. Row and RowLine describe the same record and must
// change together. Cases that need another user, a private disk or a second station run in child
// processes, which report to the parent through their exit status.
const char* const Bom = "\xEF\xBB\xBF";
// The 32 columns in file order. The first 27 are those of OlderHeader in the same order, so a new
// column goes at the end. BlankFields, RowLine and the checks for 32 fields depend on this count
// and must follow a change here.
const char* const Header = "time,station,operator,command,serial,device_id,firmware_before,firmware_after,image_file,"
                           "image_crc32,settings_file,settings_sha256,unit,mode,jto,jtf,tt1,tt2,st,ht,inversion,name,"
                           "calibration_offset,calibration_factor,result,failure,duration_s,image_sha256,"
                           "settings_written,failure_code,tool_version,operator_uid\r\n";
// What the versions before image_sha256 wrote.
const char* const OlderHeader = "time,station,operator,command,serial,device_id,firmware_before,firmware_after,"
                                "image_file,image_crc32,settings_file,settings_sha256,unit,mode,jto,jtf,tt1,tt2,st,"
                                "ht,inversion,name,calibration_offset,calibration_factor,result,failure,duration_s\r\n";

TEST(ProductionRecord, HeaderNamesTheColumns)
{
    // RecordHeader gives the header with its CRLF but without the byte order mark; the mark
    // appears only in the contents of files that the append started itself.
    EXPECT_EQ(RecordHeader(), Header);
}

// A row with nothing set, field by field as written.
std::vector<std::string> BlankFields()
{
    // One field for each column of Header. Index 24 is result and 26 is duration_s, which with
    // time at 0 are the fields a default RecordRow does not leave empty.
    std::vector<std::string> fields(32);
    fields[0] = "1970-01-01T00:00:00Z";
    fields[24] = "failed";
    fields[26] = "0.0";
    return fields;
}

// Joins the fields as they are, with no quoting, so a caller has to pass a field that needs quotes
// already quoted. That keeps the expected text independent of the code under test.
std::string LineOf(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? "," : "") + fields[i];
    return line + "\r\n";
}

// Finds the index by parsing Header, so the tests can name columns instead of counting them. An
// unknown name fails the test but still returns 0, a valid index, so the caller's access stays in
// range while the failure is reported.
std::size_t ColumnOf(const std::string& name)
{
    const Records header = ParseCsv(Header).value();
    for (std::size_t i = 0; i < header[0].size(); ++i)
        if (header[0][i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

TEST(ProductionRecord, AwkwardTextIsQuotedAndFormulasAreDefused)
{
    // The blank row is written out in full once. The cases below start from BlankFields, so this
    // line is what ties that helper to the real output.
    EXPECT_EQ(RecordLine(RecordRow{}), "1970-01-01T00:00:00Z,,,,,,,,,,,,,,,,,,,,,,,,failed,,0.0,,,,,\r\n");
    // Pairs a member of RecordRow with the column it must appear in. The same text can have two
    // outcomes: "-12" stays a number in calibration_offset, while "-123" in serial gets an
    // apostrophe because serial is a text column.
    struct Case {
        std::string RecordRow::*member;
        const char* column;
        std::string given;
        std::string written;
    } cases[] = {
        {&RecordRow::station, "station", "line 3, bench 2", "\"line 3, bench 2\""},
        {&RecordRow::operatorName, "operator", "Jens \"JJ\" Hansen", "\"Jens \"\"JJ\"\" Hansen\""},
        {&RecordRow::failure, "failure", "Communication failed\r\nat step 2", "\"Communication failed\r\nat step 2\""},
        {&RecordRow::failure, "failure", "line\nbreak", "\"line\nbreak\""},
        {&RecordRow::failure, "failure", "a quote \" alone", "\"a quote \"\" alone\""},
        // What a spreadsheet would run gets an apostrophe, inside the quotes
        // where there are quotes.
        {&RecordRow::serial, "serial", "=HYPERLINK(\"http://x\",\"x\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"x\"\")\""},
        {&RecordRow::name, "name", "+45 1234", "'+45 1234"},
        {&RecordRow::operatorName, "operator", "-", "'-"},
        {&RecordRow::station, "station", "@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {&RecordRow::imageFile, "image_file", "\tfw.bin", "'\tfw.bin"},
        {&RecordRow::failure, "failure", "\rboom", "\"'\rboom\""},
        {&RecordRow::settingsFile, "settings_file", "=cmd|' /c calc'!A1", "'=cmd|' /c calc'!A1"},
        {&RecordRow::deviceId, "device_id", "-1A2B3C4", "'-1A2B3C4"},
        {&RecordRow::firmwareBefore, "firmware_before", "-1.2", "'-1.2"},
        // A number in the text columns is still text from outside.
        {&RecordRow::serial, "serial", "-123", "'-123"},
        // Values of the form stay numbers; what is not one is defused too.
        {&RecordRow::tt1, "tt1", "-10.0", "-10.0"},
        {&RecordRow::st, "st", "-0.5", "-0.5"},
        {&RecordRow::calibrationOffset, "calibration_offset", "-12", "-12"},
        {&RecordRow::jtf, "jtf", "=1+1", "'=1+1"},
        {&RecordRow::ht, "ht", "-", "'-"},
        {&RecordRow::unit, "unit", "\u00B0C", "\u00B0C"},
        // The columns added last, each in its place and of its kind.
        {&RecordRow::imageSha256, "image_sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
         "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
        {&RecordRow::settingsWritten, "settings_written", "unknown", "unknown"},
        {&RecordRow::failureCode, "failure_code", "-6", "-6"},
        {&RecordRow::failureCode, "failure_code", "verify_mismatch", "verify_mismatch"},
        {&RecordRow::toolVersion, "tool_version", "=1+1", "'=1+1"},
        {&RecordRow::operatorUid, "operator_uid", "-1", "'-1"},
        {&RecordRow::operatorUid, "operator_uid", "j\u00F8rgen,line 2", "\"j\u00F8rgen,line 2\""},
        // UTF-8 as it is; what is not UTF-8 becomes U+FFFD.
        {&RecordRow::name, "name", "Kedel \u00C6\u00D8\u00C5 \u20AC", "Kedel \u00C6\u00D8\u00C5 \u20AC"},
        {&RecordRow::serial, "serial", "SN\xE6-1", "SN\uFFFD-1"},
        {&RecordRow::operatorName, "operator", "cut \xE2\x82", "cut \uFFFD\uFFFD"},
        {&RecordRow::imageFile, "image_file", "", ""},
    };
    // Each case sets a single member and compares the whole line, so a value written to the wrong
    // column fails just as one with wrong quoting does.
    for (const Case& c : cases) {
        RecordRow row;
        row.*c.member = c.given;
        std::vector<std::string> fields = BlankFields();
        fields[ColumnOf(c.column)] = c.written;
        EXPECT_EQ(RecordLine(row), LineOf(fields)) << c.column << " given \"" << c.given << "\"";
    }
}

TEST(ProductionRecord, TimesAndNumbersWhateverTheLocale)
{
    // With a decimal comma a duration formatted by the locale would read "12,3", and that comma
    // would split it into two fields and shift the columns after it.
    HXR_DECIMAL_COMMA_LOCALE(locale);
    // Edges of both conversions: a leap day, a second before 1970 that must fall on the previous
    // day, and the last second of year 9999, after which the time is left empty. Durations round
    // to one decimal, so 59.96 becomes "60.0" and 0.05 becomes "0.1"; NAN gives an empty field.
    struct Case {
        std::int64_t utcSeconds;
        double duration;
        bool ok;
        const char* time;
        const char* durationText;
        const char* result;
    } cases[] = {
        {1797336000, 12.34, true, "2026-12-15T12:00:00Z", "12.3", "ok"},
        {1709251199, 0.05, false, "2024-02-29T23:59:59Z", "0.1", "failed"},
        {-1, 59.96, true, "1969-12-31T23:59:59Z", "60.0", "ok"},
        {253402300799, 1234.0, true, "9999-12-31T23:59:59Z", "1234.0", "ok"},
        // No time ISO 8601's four-digit years can hold; no number that is none.
        {253402300800, NAN, true, "", "", "ok"},
    };
    for (const Case& c : cases) {
        RecordRow row;
        row.utcSeconds = c.utcSeconds;
        row.durationSeconds = c.duration;
        row.ok = c.ok;
        std::vector<std::string> fields = BlankFields();
        fields[ColumnOf("time")] = c.time;
        fields[ColumnOf("duration_s")] = c.durationText;
        fields[ColumnOf("result")] = c.result;
        EXPECT_EQ(RecordLine(row), LineOf(fields)) << c.utcSeconds << " " << c.duration;
    }
}

// The ordinary row of the file tests; only the serial number varies, which tells the rows apart.
// Its time, 1797336000, is the 2026-12-15T12:00:00Z that RowLine spells out, and the members not
// set here must come out as empty fields.
RecordRow Row(const std::string& serial)
{
    RecordRow row;
    row.utcSeconds = 1797336000;
    row.station = "bench-1";
    row.command = "provision";
    row.serial = serial;
    row.ok = true;
    row.durationSeconds = 8.5;
    row.settingsWritten = "no";
    row.toolVersion = "2.1.0";
    row.operatorUid = "line1";
    return row;
}

// Row(serial) as the record holds it.
std::string RowLine(const std::string& serial)
{
    // Written as a literal rather than made by RecordLine, so a formatting change cannot slip
    // through the file tests. The serial number goes in unquoted, so it must be one that needs
    // neither quotes nor an apostrophe.
    return "2026-12-15T12:00:00Z,bench-1,,provision," + serial + ",,,,,,,,,,,,,,,,,,,,ok,,8.5,,no,,2.1.0,line1\r\n";
}

TEST(ProductionRecord, HeaderOnlyAtTheStartAndEveryRowOnALineOfItsOwn)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string first = RowLine("SN1");
    const std::string second = RowLine("SN2");
    const std::string marked = std::string(Bom) + Header;
    const std::string header = Header;
    // The mark is written only where the file is empty or already begins with some of it. A torn
    // "time,sta" has no mark and is completed without one, since a mark is only a mark at the very
    // first byte.
    struct Case {
        const char* what;
        std::optional<std::string> before; // nothing: no file
        std::string after;
    } cases[] = {
        {"a new file", std::nullopt, marked + first + second},
        {"an empty file", "", marked + first + second},
        {"a record with rows", marked + first, marked + first + first + second},
        {"a record of this version without the mark", header + first, header + first + first + second},
        // A power cut during the first append: what it left is completed.
        {"a torn header", "time,sta", header + first + second},
        {"a torn mark", "\xEF\xBB", marked + first + second},
        {"a mark and a torn header", std::string(Bom) + "time,sta", marked + first + second},
        {"a header torn in its line end", marked.substr(0, marked.size() - 1), marked + first + second},
    };
    // The cases share one path, so an append also meets a different file under a name this process
    // has already written to, and must judge it by its contents. The file is removed first because
    // a case without contents needs it to be absent, not empty.
    for (const Case& c : cases) {
        const std::string path = dir.Path() + "/record.csv";
        std::filesystem::remove(path);
        if (c.before) dir.Write("record.csv", *c.before);
        std::string reason;
        // The first append has to start or complete the header; the second shows that it is not
        // written again and that its row begins on a new line.
        EXPECT_TRUE(AppendRecord(path, Row("SN1"), reason)) << c.what << ": " << reason;
        EXPECT_TRUE(AppendRecord(path, Row("SN2"), reason)) << c.what << ": " << reason;
        EXPECT_EQ(FileContents(path), c.after) << c.what;
    }
}

// A group's folder (umask 002) needs the file writable by the group.
TEST(ProductionRecord, ANewFileIsMadeAsAnyFileIs)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // The expected mode is 0666 with the umask's bits taken away: 0666 without 022 is 0644, and
    // without 077 it is 0600. An append that set a fixed mode would fail at least one of these.
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}, {0, 0666}};
    for (const auto& c : cases) {
        // A name for each umask, because the mode is decided only when the file is created. The
        // number is printed in decimal, so umask 022 gives made-18.csv.
        const std::string path = dir.Path() + "/made-" + std::to_string(c.umask) + ".csv";
        // The umask belongs to the whole process, so it is put back right after the append and
        // before the assertion, which would otherwise leave the test with the changed value still
        // in force.
        const mode_t previous = ::umask(c.umask);
        std::string reason;
        const bool appended = AppendRecord(path, Row("SN1"), reason);
        ::umask(previous);
        ASSERT_TRUE(appended) << reason;
        struct stat status = {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // The mask drops the file type bits from st_mode and keeps the permission, setuid, setgid
        // and sticky bits.
        EXPECT_EQ(status.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
    }
}

// A power cut can cut the record anywhere in a row. The torn row stays, one
// row of its own to an RFC 4180 reader, and the rows after it are whole.
TEST(ProductionRecord, ARowTornAnywhereKeepsTheRowsAfterItWhole)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // Quotes, an embedded line end and doubled quotes before the tear: only
    // counting them all tells where the end is.
    const std::string before = std::string(Bom) + Header +
                               "2026-12-15T12:00:00Z,\"bench 1, line 1\",,provision,SN0,,,,,,,,,,,,,,,,,,,,"
                               "failed,\"said \"\"no\"\"\r\nthen stopped\",8.5,,no,6,2.1.0,line1\r\n";
    const std::string start = "2026-12-15T12:00:00Z,bench-2,";
    const std::string longField(1536 * 1024, 'x'); // its quote is in an earlier read than the end
    // The ending follows from the number of quotes so far. The complete rows before the tear hold
    // an even number, so an odd count in the torn part means an open field, which needs a closing
    // quote and CRLF. After "Jens "" the count is three, and a fourth quote closes the field with
    // the value Jens ". An even count needs only CRLF, or LF alone when the CR is already there.
    struct Case {
        const char* what;
        std::string torn; // after `start`
        const char* ending;
        std::vector<std::string> fields; // the torn row's fields after `start`'s two, as read
    } cases[] = {
        {"inside a quoted field", "\"Hans", "\"\r\n", {"Hans"}},
        {"right after a quoted field's line end", "\"line 1\r\n", "\"\r\n", {"line 1\r\n"}},
        {"after a quoted field's CR", "\"line 1\r", "\"\r\n", {"line 1\r"}},
        {"just after a doubled quote", "\"Jens \"\"", "\"\r\n", {"Jens \""}},
        {"right after an opening quote", "\"", "\"\r\n", {""}},
        {"inside a quoted field of more than a read", "\"" + longField, "\"\r\n", {longField}},
        {"right after a closing quote", "\"Hans\"", "\r\n", {"Hans"}},
        {"outside quotes in a field", "Han", "\r\n", {"Han"}},
        {"after a comma", "Hans,", "\r\n", {"Hans", ""}},
        {"after a CR without its LF", "Hans\r", "\n", {"Hans"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a file the append has not written itself, so it must work out the
        // quote state from the contents. The second append then follows a row of its own.
        const std::string path = dir.Write("record.csv", before + start + c.torn);
        std::string reason;
        EXPECT_TRUE(AppendRecord(path, Row("SN1"), reason)) << c.what << ": " << reason;
        EXPECT_TRUE(AppendRecord(path, Row("SN2"), reason)) << c.what << ": " << reason;
        const std::string contents = FileContents(path);
        EXPECT_EQ(contents, before + start + c.torn + c.ending + RowLine("SN1") + RowLine("SN2")) << c.what;

        // Comparing bytes shows what was written; parsing shows that a reader recovers from it. An
        // ending with the wrong quote state would let the torn row swallow SN1 and SN2 into one
        // field.
        const std::optional<Records> records = ParseCsv(contents);
        ASSERT_TRUE(records) << c.what << ": not RFC 4180";
        ASSERT_EQ(records->size(), 5u) << c.what << ": the header, SN0, the torn row, SN1 and SN2";
        // The torn row keeps only the fields it had, fewer than 32. It is record 2, after the
        // header and SN0, whose embedded line end does not count as a new record.
        std::vector<std::string> torn = {"2026-12-15T12:00:00Z", "bench-2"};
        torn.insert(torn.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ((*records)[2], torn) << c.what;
        // Records 1, 3 and 4 are the complete rows SN0, SN1 and SN2; the torn row between them
        // must take no field from them and give them none.
        for (std::size_t i : {1u, 3u, 4u}) EXPECT_EQ((*records)[i].size(), 32u) << c.what << ": row " << i;
        EXPECT_EQ((*records)[3][4], "SN1") << c.what;
        EXPECT_EQ((*records)[4][4], "SN2") << c.what;
    }

    // Another station's row torn in its quotes after this process's own
    // append: the next append finds it open, though it reads only what came
    // after its own last row.
    const std::string shared = dir.Path() + "/shared.csv";
    std::string reason;
    ASSERT_TRUE(AppendRecord(shared, Row("SN1"), reason)) << reason;
    // A separate descriptor with O_APPEND puts its bytes at the current end, as another process
    // would, and bypasses AppendRecord so that the row can be left unfinished.
    const int other = ::open(shared.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    // One opening quote and no closing one, so the next append has to add a quote and CRLF before
    // its own row.
    const std::string torn = start + "\"Hans";
    ASSERT_EQ(::write(other, torn.data(), torn.size()), static_cast<ssize_t>(torn.size()));
    ::close(other);
    ASSERT_TRUE(AppendRecord(shared, Row("SN2"), reason)) << reason;
    EXPECT_EQ(FileContents(shared), Bom + std::string(Header) + RowLine("SN1") + torn + "\"\r\n" + RowLine("SN2"));
}

// A file that is no record of this version is refused before any unit, and
// by an append before it writes, and left as it was.
TEST(ProductionRecord, OnlyThisToolsHeaderIsAppendedTo)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string row = RowLine("SN1");
    const std::string olderRow = "2026-12-15T12:00:00Z,bench-1,,provision,SN1,,,,,,,,,,,,,,,,,,,,ok,,8.5\r\n";
    const std::string marked = std::string(Bom) + Header;
    // The header with its CRLF cut to LF, as some editors save it. It is accepted and left alone,
    // while the row appended after it still ends in CRLF.
    const std::string oursWithLf = std::string(Header).substr(0, std::strlen(Header) - 2) + "\n";
    const std::string foreign = ": not a production record of this tool; its first line is: ";
    const std::string older = ": the record was made by an older version; start a new file";
    // The header with an extra column begins with the same bytes as the real one, so the reason
    // can show only the first 200 of them followed by an ellipsis. The refusal has to come from
    // the whole line, not from its start.
    const std::string headerStart = std::string(Header).substr(0, 200); // a header of a newer or other kind
    // The reason shows 200 bytes at most, and never half a character: 'a'
    // and 99 two-byte characters fill 199 of them, the 100th does not fit.
    std::string wide, wideShown = "a";
    // With the 'a' put before it in the case, the line is 301 bytes, well past the limit of 200.
    // The expected text stops after 199 bytes, because the next character would need bytes 200 and
    // 201.
    for (int i = 0; i < 150; ++i) wide += "\u00C5";
    for (int i = 0; i < 99; ++i) wideShown += "\u00C5";
    // What separates "time,station,oper" from "hello" is that the first is a beginning of the
    // header, as an interrupted write leaves it, and the second is not. Control characters in a
    // foreign first line are shown as escapes such as \x1B, so the message cannot pass a colour
    // sequence on to a terminal.
    struct Case {
        const char* what;
        std::string before;
        std::string reason;     // empty: accepted
        std::string after = ""; // accepted: the file after an append of SN2
    } cases[] = {
        {"a spreadsheet's semicolon file", "time;station;operator;serial\r\n2026-12-15 12:00;bench-1;Jens;SN1\r\n",
         foreign + "time;station;operator;serial"},
        {"a two-column list", "serial,name\r\nSN1,Kedel 1\r\n", foreign + "serial,name"},
        {"a mark and a foreign header", std::string(Bom) + "Serienummer;Navn;\u00C5se\r\n",
         foreign + "Serienummer;Navn;\u00C5se"},
        {"the older 27-column header", OlderHeader + olderRow, older},
        {"this header with a column more", std::string(Header).substr(0, std::strlen(Header) - 2) + ",extra\r\n",
         foreign + headerStart + "\u2026"},
        {"control characters and bytes that are not UTF-8", "id\tname\x1B[31m\xC2\x85\xFF\xC3\r\nSN1\r\n",
         foreign + "id\\x09name\\x1B[31m\\u0085\uFFFD\uFFFD"},
        {"a long first line", std::string(300, 'y') + "\r\n", foreign + std::string(200, 'y') + "\u2026"},
        {"a long first line of wide characters", "a" + wide + "\r\n", foreign + wideShown + "\u2026"},
        {"a first line longer than what is read", std::string(5000, 'z'), foreign + std::string(200, 'z') + "\u2026"},
        {"a word without a line end", "hello", foreign + "hello"},
        {"an empty first line", "\r\nSN1\r\n", foreign},
        {"this header behind the mark", marked + row, "", marked + row + RowLine("SN2")},
        {"this header without the mark", Header + row, "", Header + row + RowLine("SN2")},
        {"this header ended by LF alone", oursWithLf, "", oursWithLf + RowLine("SN2")},
        {"a torn header", "time,station,oper", "", Header + RowLine("SN2")},
    };
    // Check and append must agree: a file the check accepts before a unit is changed must not be
    // refused when the row is written, and a refusal gives the same reason from both.
    for (const Case& c : cases) {
        const std::string path = dir.Write("record.csv", c.before);
        std::string reason;
        const bool checked = CheckRecordFile(path, reason);
        if (c.reason.empty()) {
            EXPECT_TRUE(checked) << c.what << ": " << reason;
        } else {
            EXPECT_FALSE(checked) << c.what;
            EXPECT_EQ(reason, path + c.reason) << c.what;
        }
        // Holds for accepted files too. A torn header is still torn after the check; completing it
        // is left to the append.
        EXPECT_EQ(FileContents(path), c.before) << c.what << ": changed by the check";
        // Cleared so that the comparison below sees the append's own reason and not what the check
        // left behind.
        reason.clear();
        const bool appended = AppendRecord(path, Row("SN2"), reason);
        if (c.reason.empty()) {
            EXPECT_TRUE(appended) << c.what << ": " << reason;
            EXPECT_EQ(FileContents(path), c.after) << c.what;
        } else {
            EXPECT_FALSE(appended) << c.what;
            EXPECT_EQ(reason, path + c.reason) << c.what;
            EXPECT_EQ(FileContents(path), c.before) << c.what << ": changed by the append";
        }
    }
}

TEST(ProductionRecord, CheckMakesAMissingFileAndLeavesAnExistingOne)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string record = std::string(Bom) + Header + RowLine("SN1");
    const std::string existing = dir.Write("existing.csv", record);
    // A link is the user's choice of file: it is followed, and stays a link.
    const std::string target = dir.Path() + "/target.csv";
    // The target does not exist yet, so the link dangles and following it means creating the file
    // it names.
    const std::string link = dir.Path() + "/link.csv";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        std::string file; // where the record ends up
        std::string contents;
    } cases[] = {
        {dir.Path() + "/new.csv", dir.Path() + "/new.csv", ""},
        {existing, existing, record},
        {link, target, ""},
    };
    // A file the check creates is left empty; the mark and the header come with the first append.
    // An existing record keeps its bytes.
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_TRUE(CheckRecordFile(c.path, reason)) << c.path << ": " << reason;
        EXPECT_TRUE(std::filesystem::is_regular_file(c.file)) << c.file;
        EXPECT_EQ(FileContents(c.file), c.contents) << c.path;
    }
    std::string reason;
    // Goes through the link to the empty file the check made, and shows that an append starts such
    // a file with mark and header. Replacing the file by a rename would turn the link into a plain
    // file, which the next line would catch.
    ASSERT_TRUE(AppendRecord(link, Row("SN2"), reason)) << reason;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(FileContents(target), std::string(Bom) + Header + RowLine("SN2"));
}

TEST(ProductionRecord, WhatCannotTakeRowsIsRefusedAndLeftAsItWas)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // The unprivileged user must reach the files to be refused for them.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string readOnly = dir.Write("read-only.csv", Header);
    // The mode does not stop root from writing, so this case means something only when the calls
    // run as an ordinary user, which is why the loop below uses RunUnprivileged.
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string folder = dir.Path() + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir.Path() + "/fifo";
    // Opening a FIFO for writing normally waits until someone reads from it, so this case also
    // shows that the refusal comes without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string missing = dir.Path() + "/none/record.csv";
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
    } cases[] = {
        {"a file this user may not write", readOnly, readOnly + ": Permission denied"},
        {"a folder", folder, folder + ": Is a directory"},
        {"a FIFO", fifo, fifo + ": not a regular file"},
        {"a missing folder", missing, missing + ": No such file or directory"},
    };
    // Exit statuses for the child: 0 is the wanted outcome, and the others start at 10 and count
    // up, so the parent can tell which step went wrong. An EXPECT inside the child would not reach
    // the parent's result.
    enum Outcome { Refused = 0, CheckAccepted = 10, CheckReason, AppendAccepted, AppendReason };
    for (const Case& c : cases) {
        ChildRun run = RunUnprivileged([&]() -> int {
            std::string reason;
            if (CheckRecordFile(c.path, reason)) return CheckAccepted;
            if (reason != c.reason) return CheckReason;
            reason.clear();
            if (AppendRecord(c.path, Row("SN1"), reason)) return AppendAccepted;
            return reason == c.reason ? Refused : AppendReason;
        });
        // A skipped child has tested nothing, so its status is looked at only after this.
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.status, Refused) << c.what
                                       << " (10 check accepted it, 11 check's reason differs, 12 append "
                                          "accepted it, 13 append's reason differs)";
    }
    // The refusals must also leave no trace: the mode is unchanged, nothing was created in the
    // folder, the FIFO was not replaced by a file, and the missing folder was not made.
    struct stat status = {};
    ASSERT_EQ(::stat(readOnly.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_EQ(FileContents(readOnly), Header);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/none"));
}

// Device nodes and small disks are made only on a tmpfs in a mount namespace
// of a child's own, so that nothing here can touch the machine's devices.
TEST(ProductionRecord, ADeviceIsRefusedAndLeftAsItWas)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    enum Outcome { Refused = 0, CheckAccepted = 10, AppendAccepted, WrongReason, NotADevice };
    // When the devices cannot be made, the child returns 0 with `skip` filled in. That 0 equals
    // Refused, so the parent has to look at `skipped` before the status.
    ChildRun run = RunInChild([&](std::string& skip) -> int {
        PrivateDevices devices;
        if (!MakePrivateDevices(dir.Path() + "/devices", devices, skip)) return 0;
        std::string checked, appended;
        // A null device takes every write and keeps nothing, so accepting it would report rows as
        // recorded that are gone.
        if (CheckRecordFile(devices.null, checked)) return CheckAccepted;
        if (AppendRecord(devices.null, Row("SN1"), appended)) return AppendAccepted;
        const std::string reason = devices.null + ": not a regular file";
        if (checked != reason || appended != reason) return WrongReason;
        // Major 1, minor 3 is the null device on Linux. Checking the node afterwards shows that
        // neither call removed it or put a regular file in its place.
        return IsDevice(devices.null, makedev(1, 3)) ? Refused : NotADevice;
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.status, Refused) << "10 check accepted it, 11 append accepted it, 12 another reason, 13 no longer "
                                      "the device";
}

TEST(ProductionRecord, AnAppendThatDoesNotFitLeavesNothingOfItself)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // A tmpfs hands out memory in whole pages, so on a full one a file can still grow to the end
    // of the page it already has. The cases use this to set exactly how many bytes of the new row
    // fit.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        const char* what;
        std::size_t room; // bytes left in the record's last page once the disk is full
        std::string reason;
    } cases[] = {
        {"no byte fits", 0, ": No space left on device"},
        {"a short write", 10, ": only 10 of "},
    };
    enum Outcome { Kept = 0, Appended = 10, WrongReason, Changed, NotPrepared };
    // Numbers the folder of each case, so that the second case mounts a fresh, empty disk in a
    // place of its own. It is raised in the parent, since a change made in the child would be
    // lost.
    int disk = 0;
    for (const Case& c : cases) {
        ChildRun run = RunInChild([&](std::string& skip) -> int {
            PrivateDevices small; // its tmpfs is a small disk to fill
            if (!MakePrivateDevices(dir.Path() + "/disk" + std::to_string(disk), small, skip)) return 0;
            // A record that ends `room` bytes before its page does.
            RecordRow padded = Row("SN0");
            // The length of the file with an empty failure field. The 'x' characters added next
            // need no quotes, so each makes the file exactly one byte longer: with 4096-byte pages
            // and room for 10, the record ends at 4086.
            const std::size_t base = std::string(Header).size() + RecordLine(padded).size();
            padded.failure.assign(page - c.room - base, 'x');
            const std::string before = Header + RecordLine(padded);
            const std::string path = dir.Write("disk" + std::to_string(disk) + "/record.csv", before);
            const int filler = ::open((small.folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(page, 'f');
            // Writes until the disk takes no more. The record is already in place, so its last
            // page is the only space left to it.
            while (::write(filler, block.data(), block.size()) > 0) {}
            ::close(filler);
            // Makes sure the record itself was stored whole before the disk filled up; otherwise
            // the comparison after the append would say nothing.
            if (FileContents(path) != before) return NotPrepared;

            std::string reason;
            if (AppendRecord(path, Row("SN1"), reason)) return Appended;
            // Compares only the beginning of the reason, since the text after "only 10 of " goes
            // on with details this test does not fix.
            if (reason.rfind(path + c.reason, 0) != 0) return WrongReason;
            // In the short write case 10 bytes of the row did reach the file, so the append has to
            // take them back; otherwise they would stay as a torn row.
            return FileContents(path) == before ? Kept : Changed;
        });
        ++disk;
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.status, Kept) << c.what
                                    << " (10 appended, 11 another reason, 12 the file changed, 13 the "
                                       "disk could not be prepared)";
    }
}

// The start check asks for room for a row, so that a full disk is found
// before a unit is changed rather than when its row cannot be kept.
TEST(ProductionRecord, TheCheckRefusesAFullDisk)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    enum Outcome { Refused = 0, RefusedWithRoom = 10, Accepted, WrongReason, Changed };
    ChildRun run = RunInChild([&](std::string& skip) -> int {
        PrivateDevices small; // its tmpfs is a small disk to fill
        if (!MakePrivateDevices(dir.Path() + "/disk", small, skip)) return 0;
        const std::string before = std::string(Bom) + Header + RowLine("SN1");
        const std::string path = dir.Write("disk/record.csv", before);
        std::string reason;
        // Passing once with room shows that the refusal further down is due to the full disk and
        // not to the record.
        if (!CheckRecordFile(path, reason)) return RefusedWithRoom;
        const int filler = ::open((small.folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        // The record is well under one 4096-byte page, so when this loop ends its own page still
        // has unused bytes. The check must refuse all the same.
        while (::write(filler, block.data(), block.size()) > 0) {}
        ::close(filler);
        if (CheckRecordFile(path, reason)) return Accepted;
        if (reason != path + ": No space left on device") return WrongReason;
        // Asking for room must not show in the record: neither the check that passed nor the one
        // that failed may leave it longer.
        return FileContents(path) == before ? Refused : Changed;
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.status, Refused) << "10 refused with room, 11 accepted the full disk, 12 another reason, 13 the "
                                      "file changed";
}

// Stations log in as accounts of their own in one group, and share the
// record in the group's folder (setgid, umask 002).
TEST(ProductionRecord, StationAccountsOfOneGroupShareTheRecord)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as two users of one group";
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // Lets the two accounts pass through the temporary folder to the shared one; they own neither.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const gid_t group = 65534;
    const std::string folder = dir.Path() + "/line";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, group), 0);
    // Set by chmod because the mode given to mkdir is reduced by the umask: with 022 the group
    // would lose its write bit, and the first station could not create the record.
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const std::string path = folder + "/record.csv";
    enum Outcome { Appended = 0, CheckRefused = 10, AppendRefused };
    // The first station creates the record and the second, another uid, has to open and extend a
    // file it does not own, which only the group's write permission allows.
    const struct {
        uid_t uid;
        const char* serial;
    } stations[] = {{65534, "SN1"}, {65533, "SN2"}};
    for (const auto& station : stations) {
        ChildRun run = RunInChild([&](std::string& skip) -> int {
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups, so the supplementary groups and the gid go first.
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(station.uid) != 0) {
                skip = std::string("cannot become an unprivileged user: ") + std::strerror(errno);
                return 0;
            }
            // Tries to become root again, which must fail. A child that kept root rights would
            // pass whatever the file's mode, so the test is skipped rather than trusted in that
            // case.
            if (::setuid(0) == 0 || ::geteuid() == 0 || ::setgid(0) == 0 || ::getegid() == 0) {
                skip = "root rights could not be dropped";
                return 0;
            }
            ::umask(002);
            // The second station's check must accept the record the first one made, not only a new
            // or an own file.
            std::string reason;
            if (!CheckRecordFile(path, reason)) return CheckRefused;
            return AppendRecord(path, Row(station.serial), reason) ? Appended : AppendRefused;
        });
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.status, Appended) << "uid " << station.uid << " (10 the check refused, 11 the append refused)";
    }
    EXPECT_EQ(FileContents(path), std::string(Bom) + Header + RowLine("SN1") + RowLine("SN2"));
    struct stat status = {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // 0664 is 0666 without the umask 002. The group's write bit in it is what let the second uid
    // in.
    EXPECT_EQ(status.st_mode & 07777, 0664u);
    EXPECT_EQ(status.st_gid, group);
}

// One row of a station's many: fields that need quotes, and lengths that
// vary past a page, so that rows mixed into each other would show.
RecordRow StationRow(int station, int index)
{
    // The serial number, such as S1-42, is unique over both stations, and the test uses it as the
    // key to find the row again.
    RecordRow row = Row("S" + std::to_string(station) + "-" + std::to_string(index));
    row.station = "bench " + std::to_string(station) + ", line 1";
    // The filler is index * 37 % 5000 characters long: none for index 0, 4995 for 135 and 32 for
    // 136. It is 'a' for station 0 and 'b' for station 1, so bytes of one station inside the
    // other's row would be seen. The line end in front means that rows cannot be told apart by
    // lines alone.
    row.failure =
        "said \"no\"\r\n" + std::string(static_cast<std::size_t>(index * 37 % 5000), static_cast<char>('a' + station));
    row.ok = false;
    return row;
}

TEST(ProductionRecord, StationsAppendingAtOnceLeaveWholeRows)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/record.csv";
    constexpr int Stations = 2;
    constexpr int Rows = 200;
    // Both start when the pipe closes, so their first rows race for the header.
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    // Empties the stdio buffers before forking, so that a child does not start with a copy of
    // output the parent has yet to write.
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int station = 0; station < Stations; ++station) {
        const pid_t child = ::fork();
        // The child closes its copy of the write end first; while it held one, its own read below
        // could never reach the end of the pipe.
        if (child == 0) {
            ::close(start[1]);
            char go;
            // Nothing is ever written to the pipe. The read returns 0 once every copy of the write
            // end is closed, and is repeated only when a signal interrupts it.
            while (::read(start[0], &go, 1) < 0 && errno == EINTR) {}
            std::string reason;
            for (int i = 0; i < Rows; ++i)
                if (!AppendRecord(path, StationRow(station, i), reason)) ::_exit(1);
            ::_exit(0);
        }
        // Leaves the loop instead of asserting, so that the pipe is still closed and the stations
        // already started are released and waited for. The count after the loop reports the
        // failure.
        if (child < 0) break;
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    EXPECT_EQ(children.size(), std::size_t(Stations)) << "a station could not be started";
    // Reads the file only after each child has ended, so no append is still under way when the
    // contents are compared.
    for (pid_t child : children) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a station failed to append";
    }

    const std::string contents = FileContents(path);
    // Whichever station wins the race writes the mark and header; the other must find them there
    // and add only its row.
    EXPECT_EQ(contents.compare(0, std::strlen(Bom) + std::strlen(Header), std::string(Bom) + Header), 0)
        << "the mark and the header once, first";
    const std::optional<Records> records = ParseCsv(contents);
    ASSERT_TRUE(records) << "not RFC 4180";
    // 1 header and 2 * 200 rows make 401 records. A header written twice or a row split in two
    // would change the number.
    ASSERT_EQ(records->size(), 1u + Stations * Rows);
    std::map<std::string, RecordRow> expected; // by serial number
    for (int station = 0; station < Stations; ++station)
        for (int i = 0; i < Rows; ++i) {
            const RecordRow row = StationRow(station, i);
            expected[row.serial] = row;
        }
    const std::size_t serial = ColumnOf("serial");
    for (std::size_t i = 1; i < records->size(); ++i) {
        const std::vector<std::string>& record = (*records)[i];
        ASSERT_EQ(record.size(), 32u) << "row " << i;
        // Each row found is erased below, so a second copy is no longer in the map and fails here.
        // Together with the count of 401 this proves that no row is missing either.
        auto found = expected.find(record[serial]);
        ASSERT_NE(found, expected.end()) << "row " << i << " is no station's, or there twice: " << record[serial];
        // These fields need no defusing: they read back as given.
        EXPECT_EQ(record[ColumnOf("station")], found->second.station) << "row " << i;
        EXPECT_EQ(record[ColumnOf("failure")], found->second.failure) << "row " << i;
        // The last column, so finding it right shows that the end of the row survived as well as
        // its beginning.
        EXPECT_EQ(record[ColumnOf("operator_uid")], "line1") << "row " << i;
        expected.erase(found);
    }
}

TEST(ProductionRecord, ALockHeldTooLongFailsInsteadOfStalling)
{
    TempDir dir;
    const std::string path = dir.Path() + "/record.csv";
    std::string reason;
    ASSERT_TRUE(AppendRecord(path, Row("SN1"), reason)) << reason;
    const std::string before = FileContents(path);
    struct Case {
        // The check runs first because it adds no row. The append leaves SN2 behind once the lock
        // is free, after which the file no longer equals `before`.
        const char* what;
        std::function<bool(std::string&)> call;
    } cases[] = {
        {"the check", [&](std::string& why) { return CheckRecordFile(path, why); }},
        {"an append", [&](std::string& why) { return AppendRecord(path, Row("SN2"), why); }},
    };
    for (const Case& c : cases) {
        // Another station (another open file) holds the lock and never lets go.
        const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        // A flock belongs to the open file, not to the process, so this second descriptor shuts
        // out the calls under test just as another program would.
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        VirtualClock clock;
        {
            // The waiting is counted on the virtual clock for the length of this block, so the 30
            // seconds pass without holding up the test. The real clock is back before the lock is
            // let go.
            ScopedClock virtualTime(clock);
            const std::uint64_t start = clock.NowMicros();
            reason.clear();
            EXPECT_FALSE(c.call(reason)) << c.what;
            EXPECT_EQ(reason, path + ": locked by another program for 30 s") << c.what;
            // 30000000 microseconds are the 30 s of the message: the call has to keep trying for
            // that long and may not give up at the first refusal.
            EXPECT_GE(clock.NowMicros() - start, 30000000u) << c.what;
        }
        EXPECT_EQ(FileContents(path), before) << c.what;
        ::close(holder);
        // Closing the holder's descriptor releases its lock, and the same call then succeeds, so
        // the failed attempt left nothing that blocks the next one.
        EXPECT_TRUE(c.call(reason)) << c.what << ": " << reason;
    }
    // Only one row was added, by the append after the lock was free; the append that timed out
    // left none.
    EXPECT_EQ(FileContents(path), before + RowLine("SN2"));
}

} // namespace
