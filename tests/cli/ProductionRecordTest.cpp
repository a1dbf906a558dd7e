// The production record: its rows as RFC 4180 and spreadsheets want them,
// and appends that leave whole rows, from one station or several at once,
// and nothing of their own when they fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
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

const char* const Header = "time,station,operator,command,serial,device_id,firmware_before,firmware_after,image_file,"
                           "image_crc32,settings_file,settings_sha256,unit,mode,jto,jtf,tt1,tt2,st,ht,inversion,name,"
                           "calibration_offset,calibration_factor,result,failure,duration_s\r\n";

TEST(ProductionRecord, HeaderNamesTheColumns)
{
    EXPECT_EQ(RecordHeader(), Header);
}

// A row with nothing set, field by field as written.
std::vector<std::string> BlankFields()
{
    std::vector<std::string> fields(27);
    fields[0] = "1970-01-01T00:00:00Z";
    fields[24] = "failed";
    fields[26] = "0.0";
    return fields;
}

std::string LineOf(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? "," : "") + fields[i];
    return line + "\r\n";
}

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
    EXPECT_EQ(RecordLine(RecordRow{}), "1970-01-01T00:00:00Z,,,,,,,,,,,,,,,,,,,,,,,,failed,,0.0\r\n");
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
        // UTF-8 as it is; what is not UTF-8 becomes U+FFFD.
        {&RecordRow::name, "name", "Kedel \u00C6\u00D8\u00C5 \u20AC", "Kedel \u00C6\u00D8\u00C5 \u20AC"},
        {&RecordRow::serial, "serial", "SN\xE6-1", "SN\uFFFD-1"},
        {&RecordRow::operatorName, "operator", "cut \xE2\x82", "cut \uFFFD\uFFFD"},
        {&RecordRow::imageFile, "image_file", "", ""},
    };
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
    HXR_DECIMAL_COMMA_LOCALE(locale);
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

RecordRow Row(const std::string& serial)
{
    RecordRow row;
    row.utcSeconds = 1797336000;
    row.station = "bench-1";
    row.command = "provision";
    row.serial = serial;
    row.ok = true;
    row.durationSeconds = 8.25;
    return row;
}

TEST(ProductionRecord, HeaderOnlyAtTheStartAndEveryRowOnALineOfItsOwn)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string first = RecordLine(Row("SN1"));
    const std::string second = RecordLine(Row("SN2"));
    const std::string torn = std::string(Header) + "2026-12-15T12:00:00Z,bench-2,,provision,\"SN0 said";
    struct Case {
        const char* what;
        std::optional<std::string> before; // nothing: no file
        std::string after;
    } cases[] = {
        {"a new file", std::nullopt, Header + first + second},
        {"an empty file", "", Header + first + second},
        {"a record with rows", Header + first, Header + first + first + second},
        {"a row torn by a power cut", torn, torn + "\r\n" + first + second},
        {"a torn header", "time,sta", "time,sta\r\n" + first + second},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Path() + "/record.csv";
        std::filesystem::remove(path);
        if (c.before) dir.Write("record.csv", *c.before);
        std::string reason;
        EXPECT_TRUE(AppendRecord(path, Row("SN1"), reason)) << c.what << ": " << reason;
        EXPECT_TRUE(AppendRecord(path, Row("SN2"), reason)) << c.what << ": " << reason;
        EXPECT_EQ(FileContents(path), c.after) << c.what;
    }

    // A new file is made as any file is (0644 less the umask).
    const std::string made = dir.Path() + "/made.csv";
    std::string reason;
    ASSERT_TRUE(AppendRecord(made, Row("SN1"), reason)) << reason;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status = {};
    ASSERT_EQ(::stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644 & ~mask);
}

TEST(ProductionRecord, CheckMakesAMissingFileAndLeavesAnExistingOne)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string record = std::string(Header) + RecordLine(Row("SN1"));
    const std::string existing = dir.Write("existing.csv", record);
    // A link is the user's choice of file: it is followed, and stays a link.
    const std::string target = dir.Path() + "/target.csv";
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
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_TRUE(CheckRecordFile(c.path, reason)) << c.path << ": " << reason;
        EXPECT_TRUE(std::filesystem::is_regular_file(c.file)) << c.file;
        EXPECT_EQ(FileContents(c.file), c.contents) << c.path;
    }
    std::string reason;
    ASSERT_TRUE(AppendRecord(link, Row("SN2"), reason)) << reason;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(FileContents(target), Header + RecordLine(Row("SN2")));
}

TEST(ProductionRecord, WhatCannotTakeRowsIsRefusedAndLeftAsItWas)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // The unprivileged user must reach the files to be refused for them.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string readOnly = dir.Write("read-only.csv", Header);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string folder = dir.Path() + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir.Path() + "/fifo";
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
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.status, Refused) << c.what
                                       << " (10 check accepted it, 11 check's reason differs, 12 append "
                                          "accepted it, 13 append's reason differs)";
    }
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
    ChildRun run = RunInChild([&](std::string& skip) -> int {
        PrivateDevices devices;
        if (!MakePrivateDevices(dir.Path() + "/devices", devices, skip)) return 0;
        std::string checked, appended;
        if (CheckRecordFile(devices.null, checked)) return CheckAccepted;
        if (AppendRecord(devices.null, Row("SN1"), appended)) return AppendAccepted;
        const std::string reason = devices.null + ": not a regular file";
        if (checked != reason || appended != reason) return WrongReason;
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
    int disk = 0;
    for (const Case& c : cases) {
        ChildRun run = RunInChild([&](std::string& skip) -> int {
            PrivateDevices small; // its tmpfs is a small disk to fill
            if (!MakePrivateDevices(dir.Path() + "/disk" + std::to_string(disk), small, skip)) return 0;
            // A record that ends `room` bytes before its page does.
            RecordRow padded = Row("SN0");
            const std::size_t base = std::string(Header).size() + RecordLine(padded).size();
            padded.failure.assign(page - c.room - base, 'x');
            const std::string before = Header + RecordLine(padded);
            const std::string path = dir.Write("disk" + std::to_string(disk) + "/record.csv", before);
            const int filler = ::open((small.folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(page, 'f');
            while (::write(filler, block.data(), block.size()) > 0) {}
            ::close(filler);
            if (FileContents(path) != before) return NotPrepared;

            std::string reason;
            if (AppendRecord(path, Row("SN1"), reason)) return Appended;
            if (reason.rfind(path + c.reason, 0) != 0) return WrongReason;
            return FileContents(path) == before ? Kept : Changed;
        });
        ++disk;
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.status, Kept) << c.what
                                    << " (10 appended, 11 another reason, 12 the file changed, 13 the "
                                       "disk could not be prepared)";
    }
}

// One row of a station's many: fields that need quotes, and lengths that
// vary past a page, so that rows mixed into each other would show.
RecordRow StationRow(int station, int index)
{
    RecordRow row = Row("S" + std::to_string(station) + "-" + std::to_string(index));
    row.station = "bench " + std::to_string(station) + ", line 1";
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
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int station = 0; station < Stations; ++station) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            char go;
            while (::read(start[0], &go, 1) < 0 && errno == EINTR) {}
            std::string reason;
            for (int i = 0; i < Rows; ++i)
                if (!AppendRecord(path, StationRow(station, i), reason)) ::_exit(1);
            ::_exit(0);
        }
        if (child < 0) break;
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    EXPECT_EQ(children.size(), std::size_t(Stations)) << "a station could not be started";
    for (pid_t child : children) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a station failed to append";
    }

    const std::optional<Records> records = ParseCsv(FileContents(path));
    ASSERT_TRUE(records) << "not RFC 4180";
    ASSERT_EQ(records->size(), 1u + Stations * Rows);
    EXPECT_EQ(records->front(), ParseCsv(Header).value().front());
    std::map<std::string, std::vector<std::string>> expected; // by serial number
    for (int station = 0; station < Stations; ++station)
        for (int i = 0; i < Rows; ++i) {
            const RecordRow row = StationRow(station, i);
            expected[row.serial] = ParseCsv(RecordLine(row)).value().front();
        }
    const std::size_t serial = ColumnOf("serial");
    for (std::size_t i = 1; i < records->size(); ++i) {
        const std::vector<std::string>& record = (*records)[i];
        ASSERT_EQ(record.size(), 27u) << "row " << i;
        auto found = expected.find(record[serial]);
        ASSERT_NE(found, expected.end()) << "row " << i << " is no station's, or there twice: " << record[serial];
        EXPECT_EQ(record, found->second) << "row " << i;
        expected.erase(found);
    }
}

} // namespace

namespace {

TEST(ProductionRecord, ALockHeldTooLongFailsTheAppendInsteadOfStallingIt)
{
    TempDir dir;
    const std::string path = dir.Path() + "/record.csv";
    RecordRow row;
    row.serial = "SIM0001";
    std::string reason;
    ASSERT_TRUE(AppendRecord(path, row, reason)) << reason;
    // Another station (another open file) holds the lock and never lets go.
    const int holder = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    VirtualClock clock;
    {
        ScopedClock virtualTime(clock);
        const std::uint64_t start = clock.NowMicros();
        EXPECT_FALSE(AppendRecord(path, row, reason));
        EXPECT_NE(reason.find("locked by another program for 30 s"), std::string::npos) << reason;
        EXPECT_GE(clock.NowMicros() - start, 30000000u);
    }
    ::close(holder);
    EXPECT_TRUE(AppendRecord(path, row, reason)) << reason;
    const std::optional<Records> records = ParseCsv(FileContents(path));
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 3u); // the header and two rows
}

} // namespace
