// provision: the production station on the simulated line, on virtual time
// (the update worker's thread moves the clock while it burns).
#include "tests/cli/RecordFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "common/Unprivileged.h"

namespace {

// Adds a report folder to what LineTest already gives, and one full station command line. The
// tests that look at a single option or fault pass a shorter argument list of their own, so that
// nothing else takes part in the result.
class Provision : public LineTest {
protected:
    Provision()
    {
        reports = dir.Path() + "/reports";
        std::filesystem::create_directory(reports);
    }

    // The extra arguments go after the command and its options. An option that has to stand before
    // the command, as --json does in the JSON test, cannot be passed this way. The operator's name
    // is not plain ASCII, so the rows also show that it reaches the record unchanged.
    std::vector<std::string> Args(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"provision", "--image",  image,  "--expect-firmware", "2.05",  "--settings",
                                         settings,    "--record", record, "--report-dir",      reports, "--operator",
                                         "Åse"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string reports;
};

// One run takes three units that each go a different way: firmware kept, firmware burnt from the
// bootloader, and burnt but failed at the settings. The result lines, the units' memories, the
// reports and the record are then checked against each other.
TEST_F(Provision, ThreeUnitsAreProvisionedReportedAndRecorded)
{
    SimLineUnit current;    // already on the expected firmware
    SimLineUnit bootloader; // always burnt
    bootloader.bootloader = true;
    SimLineUnit forgetful; // its read-back does not match what was written
    forgetful.faults.forgetWrites = true;
    auto line = Line({current, bootloader, forgetful});
    // Set after the line is built but before the run, so the first unit already reports the
    // expected version and its burn is skipped.
    line->Memory(0)->firmwareText = NewVersion;

    CliRun run = RunFor(line, 3, Args());
    // One failed unit is enough to make the whole run end with CliFailed, although the two others
    // were provisioned.
    EXPECT_EQ(run.code, CliFailed) << run.err;
    // Patterns rather than plain text, because the durations and the list of settings that differ
    // are not fixed. regex_match has to cover the whole line, so stray text before or after it
    // fails the test.
    const std::vector<std::string> expected = {
        "SIM0001  firmware 2.05 kept  settings written  ok  [0-9]+\\.[0-9] s",
        "SIM0002  firmware bootloader -> 2.05  settings written  ok  [0-9]+\\.[0-9] s",
        "SIM0003  firmware 2.04 -> 2.05  failed: The sensor does not hold what was sent: [A-Za-z0-9, ]+  "
        "[0-9]+\\.[0-9] s",
        "Provisioned 2, failed 1",
    };
    std::istringstream lines(run.out);
    std::string got;
    for (const std::string& want : expected) {
        // Stops the test when the output is too short; otherwise the old content of got would be
        // compared again.
        ASSERT_TRUE(std::getline(lines, got)) << run.out;
        EXPECT_TRUE(std::regex_match(got, std::regex(want))) << got << "\n  wanted " << want;
    }
    // Nothing may follow the summary.
    EXPECT_FALSE(std::getline(lines, got)) << got;
    // Progress goes to the error stream, which leaves the result lines alone on standard output.
    EXPECT_TRUE(Has(run.err, "SIM0002: Updating firmware...")) << run.err;

    // The two good units' memories hold the file; the bootloader was burnt.
    for (int unit : {0, 1}) {
        // The memory holds hundredths of a degree: -1000 here is the -10.0 expected in the
        // record's tt1 column below.
        EXPECT_EQ(line->Memory(unit)->settings.Tt1, -1000) << unit;
        EXPECT_STREQ(line->Memory(unit)->settings.Name, "=Tank 7") << unit;
    }
    EXPECT_EQ(ImageVersionText(line->Memory(1)->flash), NewVersion);
    EXPECT_TRUE(std::filesystem::exists(reports + "/SIM0001.pdf"));
    EXPECT_TRUE(std::filesystem::exists(reports + "/SIM0002.pdf"));
    EXPECT_FALSE(std::filesystem::exists(reports + "/SIM0003.pdf")); // failed before its report

    const auto rows = ReadRecord(record);
    // The loop below indexes three rows, so a wrong count must end the test here.
    ASSERT_EQ(rows.size(), 3u) << FileBytes(record);
    // A unit found in its bootloader has an empty version in the record, where the result line
    // prints the word bootloader.
    const char* before[] = {NewVersion, "", OldVersion};
    // The first kept its firmware: it was given no image.
    const bool burnt[] = {false, true, true};
    // The device IDs the simulated units report: CRC-32 of their serial
    // numbers (Python's zlib.crc32).
    const char* ids[] = {"5DBDC0F0", "C4B4914A", "B3B3A1DC"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // A copy, because rows is const and operator[] on a map may insert.
        auto row = rows[i];
        EXPECT_EQ(row["time"], "2026-12-15T12:00:00Z");
        EXPECT_EQ(row["station"], "bench-7");
        EXPECT_EQ(row["operator"], "Åse");
        EXPECT_EQ(row["command"], "provision");
        EXPECT_EQ(row["serial"], "SIM000" + std::to_string(i + 1));
        EXPECT_EQ(row["device_id"], ids[i]);
        EXPECT_EQ(row["firmware_before"], before[i]);
        // Holds for the failed unit too: it was burnt from 2.04 to 2.05 before its settings
        // failed, and for the same reason its image columns are filled.
        EXPECT_EQ(row["firmware_after"], NewVersion);
        EXPECT_EQ(row["image_file"], burnt[i] ? image : "");
        EXPECT_EQ(row["image_crc32"], burnt[i] ? ImageA.crc : "");
        EXPECT_EQ(row["image_sha256"], burnt[i] ? ImageA.sha256 : "");
        // The settings file and its hash stand in the failed row as well. They name what was to be
        // written; settings_written tells whether the unit took it.
        EXPECT_EQ(row["settings_file"], settings);
        EXPECT_EQ(row["settings_sha256"], TankSha256);
        // The forgetful unit holds none of the file's values: none stand in its row.
        const std::map<std::string, std::string> values = {
            {"unit", "C"},    {"mode", "transmitter"}, {"jto", "0.00"}, {"jtf", "1.0000"},  {"tt1", "-10.0"},
            {"tt2", "150.0"}, {"st", "25.0"},          {"ht", "1.0"},   {"inversion", "0"}, {"name", "'=Tank 7"}};
        // The name is stored as =Tank 7 but recorded with an apostrophe in front, the usual way to
        // keep a spreadsheet from reading the text as a formula.
        for (const auto& [column, value] : values) EXPECT_EQ(row[column], i < 2 ? value : "") << column;
        EXPECT_EQ(row["settings_written"], i < 2 ? "yes" : "no");
        // The failed unit stopped at its settings: its calibration was never read.
        EXPECT_EQ(row["calibration_offset"], i < 2 ? "0" : "");
        EXPECT_EQ(row["calibration_factor"], i < 2 ? "1.00000" : "");
        EXPECT_EQ(row["result"], i < 2 ? "ok" : "failed");
        EXPECT_EQ(row["failure"].empty(), i < 2) << row["failure"];
        EXPECT_EQ(row["failure_code"], i < 2 ? "" : "verify_mismatch");
        EXPECT_TRUE(std::regex_match(row["duration_s"], std::regex("[0-9]+\\.[0-9]"))) << row["duration_s"];
        EXPECT_EQ(row["tool_version"], ToolVersion);
        // Compared with the account the test runs under, not with the name given by --operator.
        EXPECT_EQ(row["operator_uid"], UserNameById());
    }
    EXPECT_TRUE(Has(rows[2].at("failure"), "The sensor does not hold what was sent"));
}

// Neither an image nor a report folder is given, which shows how skipped steps look: firmware is
// "none", report is null, and the timing object still has its burn and report entries.
TEST_F(Provision, JsonGivesOneObjectPerUnitAndTheBellRings)
{
    SimLineUnit sensor;
    auto line = Line({sensor});
    CliRun run = RunFor(line, 1, {"--json", "provision", "--settings", settings, "--bell"});
    EXPECT_EQ(run.code, CliDone) << run.err;
    const QJsonObject unit = Json(run.out, 0);
    EXPECT_EQ(unit["serial"].toString(), "SIM0001");
    EXPECT_EQ(unit["firmware"].toString(), "none");
    EXPECT_EQ(unit["firmwareAfter"].toString(), OldVersion);
    EXPECT_EQ(unit["settings"].toString(), "written");
    EXPECT_TRUE(unit["ok"].toBool());
    EXPECT_TRUE(unit["report"].isNull());
    for (const char* part : {"burn", "pauses", "settings", "report", "record", "rest"})
        EXPECT_TRUE(unit["timing"].toObject().contains(part)) << part;
    // The summary is a second object after the unit's own.
    EXPECT_EQ(Json(run.out, 1)["provisioned"].toInt(), 1);
    // The bell is written to the error stream, so it cannot spoil the JSON on standard output. One
    // unit gives exactly one bell.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\a'), 1);
}

// Bad files and paths end with CliFailed, while options that do not fit together or have a
// malformed value end with CliUsage. In both cases standard output stays empty.
TEST_F(Provision, EverythingGivenIsCheckedBeforeAnyUnit)
{
    auto line = Line({SimLineUnit{}});
    // Serves as a record path that cannot be opened as a file. One of the cases keeps a pointer
    // into this string, so it has to outlive them unchanged.
    const std::string folder = dir.Path() + "/folder";
    std::filesystem::create_directory(folder);
    const std::string notAnImage = dir.Write("bad.bin", "not an image");
    const std::string badSettings = dir.Write("bad.xml", "<Brimvale/>");
    const struct {
        std::vector<std::string> args;
        int code;
        const char* reason;
    } cases[] = {
        {{"provision", "--image", notAnImage}, CliFailed, "Invalid firmware file"},
        {{"provision", "--settings", badSettings}, CliFailed, "Error reading file!"},
        {{"provision", "--record", folder}, CliFailed, folder.c_str()},
        {{"provision", "--report-dir", settings}, CliFailed, "The report folder cannot be written to"},
        {{"provision", "--expect-firmware", "2.05"}, CliUsage, "--expect-firmware goes with --image"},
        {{"provision", "--serial", "SIM0001"}, CliUsage, "cannot go with --serial"},
        {{"provision", "--operator", "a\tb"}, CliUsage, "--operator takes a name of one line"},
    };
    for (const auto& c : cases) {
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code) << c.reason;
        EXPECT_TRUE(Has(run.err, c.reason)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The unit was never spoken to.
    EXPECT_EQ(line->Memory(0)->repliesMade, 0u);
}

TEST_F(Provision, ARecordThisUserMayNotWriteIsRefusedBeforeAnyUnit)
{
    // Run without privileges because root may write to a file whatever its mode bits say, and the
    // refusal would then never come. The result comes back as the child's status: 1 for a wrong
    // refusal, 2 if the unit was spoken to, 0 if all held.
    ChildRun child = RunUnprivileged([&] {
        // Created inside the child, so that the folder belongs to the user who writes into it.
        TempDir mine;
        const std::string locked = mine.Write("record.csv", "");
        ::chmod(locked.c_str(), 0444);
        auto line = Line({SimLineUnit{}});
        CliRun run = Run({"provision", "--record", locked});
        if (run.code != CliFailed || run.out != "" || !Has(run.err, locked)) return 1;
        return line->Memory(0)->repliesMade == 0 ? 0 : 2;
    });
    if (child.skipped) GTEST_SKIP() << child.reason;
    EXPECT_EQ(child.status, 0);
}

TEST_F(Provision, CtrlCDuringAUnitFinishesItAndTakesNoOther)
{
    SimLineUnit sensor;
    auto line = Line({sensor, sensor, sensor});
    std::shared_ptr<SimSensorMemory> first = line->Memory(0);
    // Two replies mean that the first unit has been started, so the interrupt falls in the middle
    // of it and not between units.
    CliRun run = RunUntil(Args(), [&](const std::string&) { return first->repliesMade >= 2; });
    // Ctrl-C is a normal way to end the station: with the started unit finished well, the run
    // counts as done.
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_TRUE(Has(run.err, "hxr820b: Stopping after this unit\n")) << run.err;
    EXPECT_EQ(Lines(run.out), 2) << run.out; // the unit and the summary
    EXPECT_TRUE(Has(run.out, "SIM0001  firmware 2.04 -> 2.05  settings written  ok")) << run.out;
    EXPECT_EQ(ReadRecord(record).size(), 1u);
}

// The terminal echoes ^C where the cursor stands: the tool ends that line
// before its summary, and only on a terminal.
TEST_F(Provision, CtrlCBetweenUnitsOnATerminalEndsTheEchoedLine)
{
    for (bool terminal : {false, true}) {
        SimLineUnit sensor;
        auto line = Line({sensor, sensor});
        // The interrupt waits for the first result line, so that unit is finished and the second
        // has not given its result.
        CliRun run = RunUntil(
            Args(), [](const std::string& out) { return Lines(out) >= 1; }, terminal);
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(Lines(run.out), 2) << run.out;
        // Nothing echoes ^C in this test, so the newline that ends the echoed line shows up as an
        // empty line. The size is checked first because size() - 2 would wrap on a shorter string
        // and compare would throw.
        const bool endsEmptyLine = run.err.size() >= 2 && run.err.compare(run.err.size() - 2, 2, "\n\n") == 0;
        EXPECT_EQ(endsEmptyLine, terminal) << run.err;
    }
}

TEST_F(Provision, AUnitPulledDuringTheSettingsWriteFailsAndTheNextIsTaken)
{
    SimLineUnit pulled;
    pulled.link.unplugAtHostReport = 3; // status, settings read, then the write
    SimLineUnit next;
    auto line = Line({pulled, next});
    // No image is given, so no burn comes before the settings and the write is the third report
    // from the host.
    CliRun run = RunFor(line, 2, {"provision", "--settings", settings, "--record", record});
    EXPECT_EQ(run.code, CliFailed) << run.err;
    EXPECT_TRUE(Has(run.out, "SIM0001  firmware 2.04  failed: Communication failed")) << run.out;
    EXPECT_TRUE(Has(run.out, "SIM0002  firmware 2.04  settings written  ok")) << run.out;
    const auto rows = ReadRecord(record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("result"), "failed");
    EXPECT_EQ(rows[0].at("failure"), "Communication failed");
    // The version was read with the status, before the unit was pulled, so the failed row still
    // has it.
    EXPECT_EQ(rows[0].at("firmware_before"), OldVersion);
    EXPECT_EQ(rows[1].at("result"), "ok");
}

TEST_F(Provision, ABootloaderWithoutAnImageFails)
{
    SimLineUnit bootloader;
    bootloader.bootloader = true;
    auto line = Line({bootloader});
    CliRun run = RunFor(line, 1, {"provision", "--once"});
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_TRUE(Has(run.out, "SIM0001  firmware bootloader  failed: The unit is in bootloader mode")) << run.out;
}

} // namespace

namespace {

// Six commands run on one unit and share one record file. The dry run and the calibrate without
// values leave no row, so four rows are expected, in the order of the commands.
TEST_F(Provision, WriteBurnAndCalibrateRecordTheirUnit)
{
    auto memory = PlugSensor("SIM0042");
    EXPECT_EQ(Run({"write", settings, "--dry-run", "--record", record}).code, CliDone);
    EXPECT_FALSE(std::filesystem::exists(record)); // a dry run changes no unit
    EXPECT_EQ(Run({"write", settings, "--yes", "--record", record, "--operator", "Kim"}).code, CliDone);
    // The station name contains a comma, so it only comes back whole if the record quotes the
    // field.
    EXPECT_EQ(Run({"calibrate", "--offset", "12", "--record", record, "--station", "line 2, bench 1"}).code, CliDone);
    EXPECT_EQ(Run({"calibrate", "--record", record}).code, CliDone); // only shown: nothing recorded
    memory->faults.forgetWrites = true;
    // Changed directly in the simulated memory, not by a command, so this step adds no row of its
    // own.
    SettingsRecord before = memory->settings;
    before.Tt1 = 0;
    memory->settings = before; // the file's -10.0 no longer held: a write is due, and is forgotten
    memory->settings.Seal();
    EXPECT_EQ(Run({"write", settings, "--yes", "--record", record}).code, CliFailed);
    memory->faults.forgetWrites = false;
    // Burnt last: the loop below expects the old version as firmware_before in each of the four
    // rows.
    EXPECT_EQ(Run({"burn", image, "--record", record, "--operator", "Åse", "--station", "bench-9"}).code, CliDone);

    const auto rows = ReadRecord(record);
    ASSERT_EQ(rows.size(), 4u) << FileBytes(record);
    const struct {
        const char* command;
        const char* result;
        const char* tt1; // what the unit was confirmed to hold
        const char* written;
        const char* code;
        const char* offset;
        const char* firmwareAfter;
        const char* operatorName;
        // Without --station the rows carry bench-7; without --operator the operator column stays
        // empty.
        const char* station;
    } expected[] = {
        {"write", "ok", "-10.0", "yes", "", "0", OldVersion, "Kim", "bench-7"},
        // The calibration's settings write: the record as read, read back.
        {"calibrate", "ok", "-10.0", "yes", "", "12", OldVersion, "", "line 2, bench 1"},
        {"write", "failed", "", "no", "verify_mismatch", "", OldVersion, "", "bench-7"},
        // What the unit reported once it was back as a sensor.
        {"burn", "ok", "", "no", "", "", NewVersion, "Åse", "bench-9"},
    };
    // The index also runs through expected, which is in bounds only because the count of four was
    // asserted above.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        auto row = rows[i];
        EXPECT_EQ(row["command"], expected[i].command);
        EXPECT_EQ(row["serial"], "SIM0042");
        EXPECT_EQ(row["result"], expected[i].result);
        EXPECT_EQ(row["tt1"], expected[i].tt1);
        EXPECT_EQ(row["settings_written"], expected[i].written);
        EXPECT_EQ(row["failure_code"], expected[i].code);
        EXPECT_EQ(row["calibration_offset"], expected[i].offset);
        EXPECT_EQ(row["firmware_before"], OldVersion);
        EXPECT_EQ(row["firmware_after"], expected[i].firmwareAfter);
        EXPECT_EQ(row["operator"], expected[i].operatorName);
        EXPECT_EQ(row["station"], expected[i].station);
        EXPECT_EQ(row["tool_version"], ToolVersion);
    }
    EXPECT_EQ(rows[0].at("settings_file"), settings);
    EXPECT_EQ(rows[0].at("settings_sha256"), TankSha256);
    EXPECT_TRUE(Has(rows[2].at("failure"), "The sensor does not hold what was sent")) << rows[2].at("failure");
    EXPECT_EQ(rows[3].at("image_file"), image);
    EXPECT_EQ(rows[3].at("image_crc32"), ImageA.crc);
    EXPECT_EQ(rows[3].at("image_sha256"), ImageA.sha256);

    // A record that cannot be written: refused before the unit is touched.
    const std::uint32_t replies = memory->repliesMade;
    CliRun refused = Run({"write", settings, "--yes", "--record", dir.Path()});
    EXPECT_EQ(refused.code, CliFailed);
    EXPECT_EQ(memory->repliesMade, replies);
}

} // namespace
