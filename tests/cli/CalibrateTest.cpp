// calibrate: showing and changing the current-output calibration and the
// constant-current mode, with the dialog's field rules and the window's
// write order, against the simulated sensor.
#include "tests/cli/CliFixture.h"

#include <cstring>

namespace {

// Runs the calibrate command line against a simulated sensor and checks the exit code, the printed
// text and the records the sensor is left with. The constructor plugs one sensor and keeps a
// pointer to its memory, so a test sets up records there, calls Run and then looks at the same
// memory for what really arrived. Tests that loop over cases share that one sensor, so they put
// its records back before each round where a run could have changed them. Near the end, a sensor
// that alters one command stands in for the ordinary one, to show that the tool compares what it
// reads back with what it sent.
class Calibrate : public CliTest {
protected:
    Calibrate() : memory(PlugSensor()) {}

    // The sensor's records as a test sets them up (sealed, as it keeps them).
    void Hold(std::int16_t offset, std::int32_t factor, std::uint8_t mode, std::uint16_t constantCurrent)
    {
        // The factor is a whole number of hundred-thousandths: 100210 is shown as 1.00210, and
        // 100000 is a factor of 1.
        memory->calibration.CurrentOffset = offset;
        memory->calibration.CurrentFactor = factor;
        // Each record carries a checksum over its fields, so sealing comes after the last field is
        // set. An unsealed calibration would make the tool report a failed communication instead
        // of the case under test.
        memory->calibration.Seal();
        memory->settings.Mode = mode;
        memory->settings.ConstantCurrent = constantCurrent;
        memory->settings.Seal();
    }

    std::shared_ptr<SimSensorMemory> memory;
};

TEST_F(Calibrate, ShowsTheCalibrationInTheChosenLanguage)
{
    Hold(-25, 100210, ModeConstantCurrent, 4000);
    const struct {
        const char* language;
        const char* expected;
    } cases[] = {
        {"en", "Offset: -25 uA\nFactor: 1.00210\nConstant current: 4000 uA\nConstant current mode: on\n"},
        {"da", "Offset: -25 uA\nFaktor: 1.00210\nKonstant str\xC3\xB8m: 4000 uA\nKonstant str\xC3\xB8m mode: til\n"},
    };
    for (const auto& c : cases) {
        CliRun run = Run({"calibrate", "--lang", c.language});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, c.expected);
    }
    // Two runs with two reads each make four replies. A write or a read back would raise the
    // count.
    EXPECT_EQ(memory->repliesMade, 4u); // settings and calibration read, twice; nothing written
}

TEST_F(Calibrate, ShowsAsJson)
{
    // A mode other than constant current must give false for constantCurrentMode, while the stored
    // 12000 is still reported.
    Hold(7, 99000, ModeSwitch, 12000);
    CliRun run = Run({"calibrate", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    QJsonObject json = Json(run.out);
    EXPECT_EQ(json["serial"].toString(), "SIM0001");
    EXPECT_EQ(json["offset"].toInt(), 7);
    EXPECT_DOUBLE_EQ(json["factor"].toDouble(), 0.99);
    EXPECT_EQ(json["constantCurrent"].toInt(), 12000);
    EXPECT_FALSE(json["constantCurrentMode"].toBool());
    EXPECT_FALSE(json["written"].toBool());
}

// Each change as the dialog's OK and the window's steps leave the sensor;
// values not given stay the sensor's.
TEST_F(Calibrate, ChangesWhatIsGivenAndKeepsTheRest)
{
    // The options and the mode before the run come first, then the four values expected
    // afterwards. Every round starts from offset 0, factor 100000 and constant current 12000, so
    // those numbers in a row mean that the value was left alone.
    const struct {
        std::vector<std::string> options;
        std::uint8_t modeBefore;
        std::int16_t offset;
        std::int32_t factor;
        std::uint8_t mode;
        std::uint16_t constantCurrent;
    } cases[] = {
        {{"--offset", "-25"}, ModeTransmitter, -25, 100000, ModeTransmitter, 12000},
        {{"--offset=1000"}, ModeSwitch, 1000, 100000, ModeSwitch, 12000},
        {{"--factor", "1.00210"}, ModeTransmitter, 0, 100210, ModeTransmitter, 12000},
        {{"--factor", "0.8"}, ModeTransmitter, 0, 80000, ModeTransmitter, 12000},
        {{"--constant-current", "20000"}, ModeTransmitter, 0, 100000, ModeConstantCurrent, 20000},
        {{"--constant-current", "4000"}, ModeSwitch, 0, 100000, ModeConstantCurrent, 4000},
        // Off again: transmitter mode, not the switch mode the sensor may
        // have had before.
        {{"--no-constant-current"}, ModeConstantCurrent, 0, 100000, ModeTransmitter, 12000},
        {{"--no-constant-current"}, ModeSwitch, 0, 100000, ModeSwitch, 12000},
        // Constant-current mode stays on when only the calibration changes.
        {{"--offset", "5"}, ModeConstantCurrent, 5, 100000, ModeConstantCurrent, 12000},
        {{"--offset", "-3", "--factor", "1.1", "--constant-current", "3400"},
         ModeTransmitter,
         -3,
         110000,
         ModeConstantCurrent,
         3400},
    };
    for (const auto& c : cases) {
        // Puts the shared sensor back to the start values; otherwise the offset of 1000 from one
        // row would still be there in the next.
        Hold(0, 100000, c.modeBefore, 12000);
        // Taken after Hold, so the copy has the row's starting mode and a valid seal.
        SettingsRecord before = memory->settings;
        std::vector<std::string> args = {"calibrate"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliRun run = Run(args);
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("Written and verified\n"), std::string::npos) << run.out;
        EXPECT_EQ(memory->calibration.CurrentOffset, c.offset);
        EXPECT_EQ(memory->calibration.CurrentFactor, c.factor);
        EXPECT_EQ(memory->settings.Mode, c.mode);
        EXPECT_EQ(memory->settings.ConstantCurrent, c.constantCurrent);
        // Nothing else of the settings changes.
        SettingsRecord rest = memory->settings;
        // The two fields a run may change get their old values back, and the seal is made again
        // because it covers them. After that the records must agree byte for byte, so a change to
        // any other field shows up.
        rest.Mode = before.Mode;
        rest.ConstantCurrent = before.ConstantCurrent;
        rest.Seal();
        EXPECT_EQ(std::memcmp(&rest, &before, sizeof rest), 0);
    }
}

TEST_F(Calibrate, WritesTheCalibrationFirstAndPrintsWhatWasWrittenAsJson)
{
    CliRun run = Run({"calibrate", "--json", "--offset", "-12", "--factor", "1.2", "--constant-current", "34000"});
    ASSERT_EQ(run.code, 0) << run.err;
    QJsonObject json = Json(run.out);
    EXPECT_EQ(json["offset"].toInt(), -12);
    EXPECT_DOUBLE_EQ(json["factor"].toDouble(), 1.2);
    EXPECT_EQ(json["constantCurrent"].toInt(), 34000);
    EXPECT_TRUE(json["constantCurrentMode"].toBool());
    EXPECT_TRUE(json["written"].toBool());
    // The log is in the order of events, so the smaller position belongs to the earlier write.
    std::size_t calibration = log.Text().find("Set Calib");
    ASSERT_NE(calibration, std::string::npos);
    EXPECT_LT(calibration, log.Text().find("Set settings"));
}

// The dialog's ranges and its order: the first option rejected is reported,
// as a usage error, and nothing is written.
TEST_F(Calibrate, ValuesGoThroughTheDialogsFields)
{
    // Rows that are rejected leave off the last two members and get their defaults. An accepted
    // row names the value it changes: 1.2 is stored as 120000, with the constant current still at
    // 12000.
    const struct {
        std::vector<std::string> options;
        const char* language;
        const char* rejected;         // the reason; nullptr: accepted
        std::int32_t factor = 100000; // as stored when accepted
        std::uint16_t constantCurrent = 12000;
    } cases[] = {
        {{"--factor", "1.2"}, "en", nullptr, 120000},
        {{"--factor", "1.200001"}, "en", "--factor takes a factor, 0.8 to 1.2, with at most 5 decimals: 1.200001"},
        {{"--factor", "0.79999"}, "en", "--factor takes a factor, 0.8 to 1.2: 0.79999"},
        {{"--factor", "0.79999"}, "da", "--factor tager en faktor, 0.8 til 1.2: 0.79999"},
        {{"--offset", "12.5"}, "en", "--offset takes microamperes, a whole number from -1000 to 1000: 12.5"},
        {{"--offset", "-1001"}, "en", "--offset takes microamperes, -1000 to 1000: -1001"},
        {{"--offset", "abc"}, "da", "--offset tager mikroampere, -1000 til 1000: abc"},
        {{"--constant-current", "3399"}, "en", "--constant-current takes microamperes, 3400 to 34000: 3399"},
        {{"--constant-current", "34001"}, "da", "--constant-current tager mikroampere, 3400 til 34000: 34001"},
        {{"--constant-current", "3400"}, "en", nullptr, 100000, 3400},
        {{"--constant-current", ""}, "en", "--constant-current takes microamperes, 3400 to 34000"},
        // Checked in the dialog's order: the offset before the factor.
        {{"--factor", "2", "--offset", "1.5"},
         "en",
         "--offset takes microamperes, a whole number from -1000 to 1000: 1.5"},
    };
    for (const auto& c : cases) {
        Hold(0, 100000, ModeTransmitter, 12000);
        // Copies to compare with after a rejected run; memory itself points at the sensor's live
        // records.
        const CalibrationRecord calibration = memory->calibration;
        const SettingsRecord settings = memory->settings;
        std::vector<std::string> args = {"calibrate", "--lang", c.language};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The sensor counts its replies over all rounds, so only the difference tells whether this
        // run reached it.
        const std::uint32_t repliesBefore = memory->repliesMade;
        CliRun run = Run(args);
        // Needs at least two words in each row, which is why option and value are given separately
        // here.
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        if (!c.rejected) {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(memory->calibration.CurrentFactor, c.factor);
            EXPECT_EQ(memory->settings.ConstantCurrent, c.constantCurrent);
            continue;
        }
        EXPECT_EQ(run.code, CliUsage);
        // Usage errors name the subcommand and point to its help; errors from the run itself start
        // with the program's name alone.
        EXPECT_EQ(run.err, std::string("hxr820b calibrate: ") + c.rejected + "\nTry 'hxr820b calibrate --help'.\n");
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(memory->repliesMade, repliesBefore); // refused before the unit was touched
        EXPECT_EQ(std::memcmp(&memory->calibration, &calibration, sizeof calibration), 0);
        EXPECT_EQ(std::memcmp(&memory->settings, &settings, sizeof settings), 0);
    }
}

// As in the dialog, the sensor's own value fills a field not given, and it
// must pass that field's check too.
TEST_F(Calibrate, ASensorValueOutOfRangeMustBeGivenAnew)
{
    // A constant current of 0 lies outside 3400 to 34000, so changing only the offset fails on a
    // field the user never gave. The exit code is 1 and not the usage code, as the command line
    // itself was fine. Giving 4000 replaces the bad value and the same offset goes through.
    Hold(0, 100000, ModeTransmitter, 0);
    CliRun run = Run({"calibrate", "--offset", "5"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "hxr820b: Value error in field: Constant current\n");
    run = Run({"calibrate", "--offset", "5", "--constant-current", "4000"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(memory->calibration.CurrentOffset, 5);
}

TEST_F(Calibrate, UsageErrors)
{
    // In turn: two options that contradict each other, a missing value, an unknown option, a stray
    // argument, and a value for an option that takes none.
    const std::vector<std::string> cases[] = {
        {"calibrate", "--constant-current", "4000", "--no-constant-current"},
        {"calibrate", "--offset"},
        {"calibrate", "--gain", "2"},
        {"calibrate", "5"},
        {"calibrate", "--no-constant-current=1"},
    };
    for (const auto& args : cases) {
        CliRun run = Run(args);
        EXPECT_EQ(run.code, 2) << args[1];
        EXPECT_NE(run.err.find("Try 'hxr820b calibrate --help'."), std::string::npos) << run.err;
    }
    // Checked once after the loop, as the count would have kept a reply from any of the runs.
    EXPECT_EQ(memory->repliesMade, 0u);
}

TEST_F(Calibrate, NoSensorOrUnreadableCalibration)
{
    // Takes away the sensor the constructor plugged, so the first run finds none.
    bus.Unplug(bus.Paths().front());
    CliRun run = Run({"calibrate"});
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.err, "hxr820b: No sensor found\n");

    memory = PlugSensor("SIM0002");
    // One flipped bit without a new seal leaves a checksum that does not match. Both showing and
    // changing must then fail, because a change starts by reading the records too.
    memory->calibration.Crc ^= 1;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"calibrate"}, std::vector<std::string>{"calibrate", "--offset", "3"}}) {
        run = Run(args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "hxr820b: Communication failed\n");
    }
    EXPECT_FALSE(log.Contains("Set Calib"));
}

// The sensor stops answering at one of the exchanges after the two reads:
// the calibration write, the settings write, the reads back.
TEST_F(Calibrate, ASensorThatStopsAnsweringFails)
{
    // Counted from the first write: 1 is the calibration write, 2 the settings write, 3 and 4 the
    // reads back. Only the reply is lost, not the command, so the calibration is stored even in
    // the first row.
    const struct {
        std::uint32_t dropAt; // after the two reads
        bool calibrationStored;
        bool settingsStored;
    } cases[] = {
        // The connection ends with the first failure, so the settings
        // cannot go out after it.
        {1, true, false},
        {2, true, true},
        {3, true, true},
        {4, true, true},
    };
    for (const auto& c : cases) {
        // Offset 0 and transmitter mode differ from what the run sends, so the checks below cannot
        // pass on values left by an earlier round.
        Hold(0, 100000, ModeTransmitter, 12000);
        // The drop is set by the running number of the reply, hence the count so far is added. On
        // a new sensor the first row gives 0 + 2 + 1, the third reply.
        memory->faults.dropReplyAt = memory->repliesMade + 2 + c.dropAt;
        CliRun run = Run({"calibrate", "--offset", "40", "--constant-current", "5000"});
        SCOPED_TRACE(c.dropAt);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "hxr820b: Communication failed\n");
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(memory->calibration.CurrentOffset == 40, c.calibrationStored);
        // The option for the constant current also switches the mode, so the mode shows whether
        // the settings write was stored.
        EXPECT_EQ(memory->settings.Mode == ModeConstantCurrent, c.settingsStored);
    }
}

// A sensor that takes the calibration but keeps its old offset.
class OffsetKeepingSensor final : public SimDevice {
public:
    explicit OffsetKeepingSensor(const std::string& serial) : inner_(serial) {}
    const std::shared_ptr<SimSensorMemory>& Memory() const { return inner_.Memory(); }

    // Identity, plugging and timer go straight to the ordinary sensor, so the tool sees no
    // difference until it compares the calibration.
    SimIdentity Identity() const override { return inner_.Identity(); }
    void OnPlugged(SimContext& ctx) override { inner_.OnPlugged(ctx); }
    void OnTimer(SimContext& ctx) override { inner_.OnTimer(ctx); }
    // Works on a copy, as the host's payload is const, and passes the copy on for every command.
    // Only a calibration write is altered: its offset is replaced by the one already stored, while
    // the factor goes through.
    void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) override
    {
        CommandFrame request;
        std::memcpy(request.bytes, payload64, FrameSize);
        if (request.Command() == CmdSetCalibration) {
            CalibrationRecord calibration = CalibrationFrom(request);
            calibration.CurrentOffset = inner_.Memory()->calibration.CurrentOffset;
            // Two seals cover the offset, the record's and the frame's around it. They are made
            // again from the inside out: the record before it is put into the frame, the frame
            // once it holds the record.
            calibration.Seal();
            PutCalibration(request, calibration);
            request.Seal();
        }
        inner_.OnHostReport(request.bytes, ctx);
    }

private:
    SimSensor inner_;
};

// Uses CliTest directly, because the Calibrate constructor would already have plugged an ordinary
// sensor beside this one.
TEST_F(CliTest, CalibrateReportsWhatTheSensorDidNotTake)
{
    bus.Plug(std::make_unique<OffsetKeepingSensor>("SIM0001"));
    CliRun run = Run({"calibrate", "--offset", "40", "--factor", "1.1", "--constant-current", "4000"});
    EXPECT_EQ(run.code, 1);
    // The factor and the constant current were taken, so the offset alone is named. The write was
    // answered normally; the difference comes out only in the read back.
    EXPECT_EQ(run.err, "hxr820b: The sensor does not hold what was sent: Offset\n");
    EXPECT_TRUE(run.out.empty());
    run = Run({"calibrate", "--lang", "da", "--offset", "41"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "hxr820b: Sensoren har ikke det, der blev sendt: Offset\n");
}

} // namespace
