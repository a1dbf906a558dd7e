/*
 * The tests drive a simulated sensor through the bus as a host would: they write one command
 * frame, run the simulated clock for a fixed window and check which reports came back, and when.
 * The fixture's helpers build on each other: Plug connects a device and opens it, Send exchanges
 * raw frames, Ask insists on a single reply, and Status decodes it. A test also holds the sensor's
 * shared memory, so it can set temperatures, faults and records directly and compare them with
 * what travelled over the link. That memory outlives the device, which is how restarts are
 * followed. Times are in microseconds of the simulated clock.
 */
#include "SimFixture.h"

#include "sim/SimSensor.h"
#include "support/Crc32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Words at the start of the two reports a chattering sensor sends ahead of its reply. They let the
// chatter test tell these reports from command replies.
constexpr std::uint16_t DeviceTextKind = 0x1006;
constexpr std::uint16_t StatusKind = 0x1236;

// Builds a request that needs no payload. Sealing comes last in each of these builders because the
// frame checksum covers what was put in before.
CommandFrame Sealed(std::uint16_t command)
{
    CommandFrame frame = CommandFrame::For(command);
    frame.Seal();
    return frame;
}

// The record goes in with the checksum it already carries; just the outer frame is sealed here. A
// test can therefore send a bad record inside a good frame, and a caller that edits a record must
// seal that record first.
CommandFrame SetSettingsFrame(const SettingsRecord& settings)
{
    CommandFrame frame = CommandFrame::For(CmdSetSettings);
    PutSettings(frame, settings);
    frame.Seal();
    return frame;
}

CommandFrame SetCalibrationFrame(const CalibrationRecord& calibration)
{
    CommandFrame frame = CommandFrame::For(CmdSetCalibration);
    PutCalibration(frame, calibration);
    frame.Seal();
    return frame;
}

// Compares raw bytes, so checksums, unknown flag bits and whatever follows the NUL in a name count
// as well.
template <typename Record>
bool SameBytes(const Record& a, const Record& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Leaves out the command word in front and the checksum behind, which are not zero in a sealed
// reply.
bool PayloadIsZero(const CommandFrame& frame)
{
    return std::all_of(frame.bytes + FramePayloadOffset, frame.bytes + FrameCrcOffset,
                       [](std::uint8_t b) { return b == 0; });
}

class SimSensorTest : public SimFixture {
protected:
    // One received report with the simulated time at which its read completed.
    struct Got {
        CommandFrame frame;
        std::uint64_t at;
    };

    // Plugs `sensor` in and opens it; returns its memory.
    std::shared_ptr<SimSensorMemory> Plug(std::unique_ptr<SimSensor> sensor)
    {
        // Taken before the sensor is moved into the bus, since `sensor` is empty afterwards. The
        // shared pointer keeps the memory alive when the device is unplugged.
        std::shared_ptr<SimSensorMemory> memory = sensor->Memory();
        path_ = bus_.Plug(std::move(sensor));
        OpenHandle(path_);
        return memory;
    }
    std::shared_ptr<SimSensorMemory> PlugSensor(const std::string& serial = "SIM0001")
    {
        return Plug(std::make_unique<SimSensor>(serial));
    }

    // Writes `request` as it stands and collects every report that comes
    // back within `forMicros`.
    std::vector<Got> Send(const CommandFrame& request, std::uint64_t forMicros = 50000)
    {
        std::vector<Got> got;
        std::uint64_t end = Now() + forMicros;
        // Completions from earlier exchanges stay in `done_`; starting at its present size keeps
        // them out of this result.
        std::size_t seen = done_.size();
        // The read is posted before the write so that it is already waiting when the first report
        // comes in.
        bool reading = StartRead();
        // A report is one byte longer than a frame: byte 0 is the report number, left at zero, and
        // the frame starts at byte 1. The buffer must stay untouched until the write completes.
        out_.assign(Report, 0);
        std::memcpy(out_.data() + 1, request.bytes, FrameSize);
        bool writing = handle_->StartWrite(out_.data(), Report, Record, &writeTag_);
        EXPECT_TRUE(writing) << "the write did not start";
        while (Now() < end) {
            // Rounded up to whole milliseconds: with 1 microsecond left, (1 + 999) / 1000 gives 1,
            // where plain division would give a sleep of 0. The wait is alertable because the
            // completion routines run inside it, and it can return early when one has run.
            SleepEx(static_cast<std::uint32_t>((end - Now() + 999) / 1000), true);
            // One wait may deliver several completions, so the loop catches up with the list
            // before sleeping again.
            for (; seen < done_.size(); ++seen) {
                const Completion& c = done_[seen];
                if (c.tag == 'W') {
                    writing = false;
                    continue;
                }
                reading = false;
                // A failed read is not posted again. The loop still runs to the end of the window,
                // so the call takes its full time even after the device has gone.
                if (c.error != 0) continue;
                Got report{};
                // Copied out before the next read is started, because that read fills the same
                // buffer.
                std::memcpy(report.frame.bytes, in_.data() + 1, FrameSize);
                report.at = c.at;
                got.push_back(report);
                reading = StartRead();
            }
        }
        // Usually a read is still pending here. It is cancelled, and the zero-length alertable
        // sleep lets the aborted completion arrive now, while nobody counts it; cutting the list
        // back to `seen` then removes it. Without this the read would still own the buffer when
        // the next Send begins.
        if (reading || writing) {
            handle_->CancelIo();
            SleepEx(0, true);
            done_.resize(seen);
        }
        return got;
    }

    // A request that must get exactly one report back.
    CommandFrame Ask(const CommandFrame& request)
    {
        std::vector<Got> got = Send(request);
        // Too many reports fail as well as none. The failure does not stop the test: the caller
        // gets a zeroed frame and its own checks go on, so a missing reply may show up as several
        // failures.
        if (got.size() != 1) {
            ADD_FAILURE() << "expected one report, got " << got.size();
            return {};
        }
        return got[0].frame;
    }
    // The wait runs its full 50 ms even though the reply comes sooner, so each call moves the
    // simulated clock on by about that much.
    StatusReply Status()
    {
        CommandFrame reply = Ask(Sealed(CmdGetStatus));
        EXPECT_EQ(reply.Command(), ReplyWord(CmdGetStatus));
        return StatusFrom(reply);
    }

    // Path given by the latest Plug. A device that restarts by itself comes back under a new path,
    // which a test has to take from the bus.
    std::string path_;
};

TEST(SimSensorMemoryTest, StartsWithFactoryDefaults)
{
    SimSensorMemory memory("SIM0042");
    const SettingsRecord& s = memory.settings;
    EXPECT_EQ(s.LayoutVersion, SettingsLayoutVersion);
    EXPECT_EQ(s.Flags, 0);
    EXPECT_EQ(s.Jto, 0);
    EXPECT_EQ(s.Jtf, 100000);
    EXPECT_EQ(s.Tt1, 0);
    EXPECT_EQ(s.Tt2, 10000);
    EXPECT_EQ(s.St, 2500);
    EXPECT_EQ(s.Ht, 100);
    EXPECT_EQ(s.SwitchInv, 0);
    EXPECT_EQ(s.Mode, ModeTransmitter);
    EXPECT_EQ(s.ConstantCurrent, 12000);
    // Compares the whole field, not just up to the first NUL: the 7 letters must be followed by
    // zeros to the end.
    EXPECT_EQ(std::string(s.Name, NameSize), std::string("HXR820B") + std::string(NameSize - 7, '\0'));
    EXPECT_EQ(s.Crc, s.ComputedCrc());
    const CalibrationRecord& c = memory.calibration;
    EXPECT_EQ(c.LayoutVersion, CalibrationLayoutVersion);
    EXPECT_EQ(c.CurrentOffset, 0);
    EXPECT_EQ(c.CurrentFactor, 100000);
    EXPECT_EQ(c.Crc, c.ComputedCrc());
    EXPECT_EQ(memory.firmwareText, "2.04 12.11.2026");
    // The device id is the CRC-32 of the serial's 7 characters, without the closing NUL.
    EXPECT_EQ(memory.deviceId, Crc32(0, "SIM0042", 7));
    EXPECT_EQ(memory.serial, "SIM0042");
}

TEST_F(SimSensorTest, ShowsTheSensorsIdentityOnTheBus)
{
    PlugSensor("SIM0007");
    ExpectIdentity(0x1781, 0x0C53, "HXR820B", "Brimvale", "SIM0007");
}

TEST_F(SimSensorTest, EveryCommandIsAnsweredWithTheComplementAfterItsProcessingTime)
{
    // Supplies valid records for the two set commands. They equal what the sensor already holds,
    // so these cases check the answer and its timing; storing is tested separately.
    SimSensorMemory defaults("SIM0001");
    struct Case {
        const char* name;
        CommandFrame request;
        std::uint32_t processing;
    } cases[] = {
        {"status", Sealed(CmdGetStatus), SimSensorReadMicros},
        {"get settings", Sealed(CmdGetSettings), SimSensorReadMicros},
        {"get calibration", Sealed(CmdGetCalibration), SimSensorReadMicros},
        {"set settings", SetSettingsFrame(defaults.settings), SimSensorWriteMicros},
        {"set calibration", SetCalibrationFrame(defaults.calibration), SimSensorWriteMicros},
        {"enter bootloader", Sealed(CmdEnterBootloader), SimSensorReadMicros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sensor and memory, so a write or a restart in one case cannot
        // affect the next.
        std::shared_ptr<SimSensorMemory> memory = PlugSensor();
        std::uint64_t start = Now();
        std::vector<Got> got = Send(c.request, 20000);
        ASSERT_EQ(got.size(), 1u);
        const CommandFrame& reply = got[0].frame;
        // The request arrives after 1 ms on the link, the reply after its
        // processing time and another 1 ms.
        EXPECT_EQ(got[0].at, start + 1000 + c.processing + 1000);
        EXPECT_EQ(reply.Command(), ReplyWord(c.request.Command()));
        EXPECT_TRUE(reply.CrcValid());
        switch (c.request.Command()) {
        case CmdGetSettings:
            EXPECT_TRUE(SameBytes(SettingsFrom(reply), memory->settings));
            break;
        case CmdGetCalibration:
            EXPECT_TRUE(SameBytes(CalibrationFrom(reply), memory->calibration));
            break;
        case CmdGetStatus:
            break; // its own test
        // The set commands and the bootloader command are acknowledged with the reply word alone.
        default:
            EXPECT_TRUE(PayloadIsZero(reply));
        }
    }
}

TEST_F(SimSensorTest, StatusCarriesFirmwareIdentityAndMeasurement)
{
    std::shared_ptr<SimSensorMemory> memory = PlugSensor("SIM0001");
    // Replaces the drifting room temperature by a fixed one. 21.5 passes through unchanged because
    // the default factor of 100000 stands for 1 and the default offset is 0.
    memory->fixedRawTemperature = 21.5f;
    CommandFrame reply = Ask(Sealed(CmdGetStatus));
    StatusReply status = StatusFrom(reply);
    EXPECT_STREQ(status.FirmwareText, "2.04 12.11.2026");
    EXPECT_EQ(status.DeviceId, Crc32(0, "SIM0001", 7));
    EXPECT_FLOAT_EQ(status.Temperature, 21.5f);
    EXPECT_EQ(status.LoopCurrent, 7440); // 4 mA + 16 mA * 21.5 / 100
    EXPECT_EQ(status.SensorError, 0);
    for (std::uint8_t b : status.Reserved) EXPECT_EQ(b, 0);

    // A text that fills the field is sent without its NUL, a longer one cut.
    memory->firmwareText = std::string(FirmwareTextSize, 'v') + "tail";
    status = Status();
    // The length is given explicitly because a full field has no NUL to stop at. The id check that
    // follows would also notice a text that ran over into the id.
    EXPECT_EQ(std::string(status.FirmwareText, FirmwareTextSize), std::string(FirmwareTextSize, 'v'));
    EXPECT_EQ(status.DeviceId, Crc32(0, "SIM0001", 7));
}

// Requests a cautious firmware does not answer: the host times out.
TEST_F(SimSensorTest, StaysSilentOnBadRequests)
{
    // The serial differs from that of the plugged sensor, which does not matter: the two records
    // compared below do not depend on it.
    const SimSensorMemory defaults("x");
    auto badFrameCrc = [] {
        CommandFrame frame = Sealed(CmdGetStatus);
        frame.bytes[FrameCrcOffset] ^= 0x01;
        return frame;
    };
    auto changedAfterSealing = [] {
        CommandFrame frame = Sealed(CmdGetSettings);
        frame.bytes[30] = 0x55;
        return frame;
    };
    // The offset of 42 differs from the default, so a record stored by mistake would show in the
    // comparison. A `crcDelta` of 0 gives a correct record checksum and 1 a wrong one. The
    // checksum is computed after the version is set, so the version cases fail for their version
    // alone.
    auto settings = [&](std::uint16_t version, std::uint32_t crcDelta) {
        SettingsRecord record = defaults.settings;
        record.Jto = 42;
        record.LayoutVersion = version;
        record.Crc = record.ComputedCrc() + crcDelta;
        return SetSettingsFrame(record);
    };
    auto calibration = [&](std::uint16_t version, std::uint32_t crcDelta) {
        CalibrationRecord record = defaults.calibration;
        record.CurrentOffset = 42;
        record.LayoutVersion = version;
        record.Crc = record.ComputedCrc() + crcDelta;
        return SetCalibrationFrame(record);
    };
    struct Case {
        const char* name;
        CommandFrame request;
    } cases[] = {
        {"frame crc", badFrameCrc()},
        {"payload changed after sealing", changedAfterSealing()},
        {"all zero, crc included", CommandFrame{}},
        {"unknown word", Sealed(0x1234)},
        {"a reply word", Sealed(ReplyWord(CmdGetStatus))},
        {"settings record crc", settings(SettingsLayoutVersion, 1)},
        {"settings version 0x0102", settings(0x0102, 0)},
        {"calibration record crc", calibration(CalibrationLayoutVersion, 1)},
        {"calibration version 3", calibration(3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SimSensorMemory> memory = PlugSensor();
        // 100 ms is well beyond a normal answer: in the timing test even the writes are answered
        // within 20 ms.
        EXPECT_TRUE(Send(c.request, 100000).empty());
        EXPECT_TRUE(SameBytes(memory->settings, defaults.settings));
        EXPECT_TRUE(SameBytes(memory->calibration, defaults.calibration));
        // Shows that no reply was even prepared, not merely that none arrived. It has to stand
        // before the status request below, which is answered and counted.
        EXPECT_EQ(memory->repliesMade, 0u);
        // Still listening.
        EXPECT_EQ(Ask(Sealed(CmdGetStatus)).Command(), ReplyWord(CmdGetStatus));
    }
}

TEST_F(SimSensorTest, WritesAreStoredByteForByteAndOutliveARestart)
{
    std::shared_ptr<SimSensorMemory> memory = PlugSensor();
    SettingsRecord settings = memory->settings;
    settings.Flags = 0x8001; // bits the tool gives no meaning are kept
    settings.Jto = -123;
    settings.Jtf = 98765;
    settings.Tt1 = -4000;
    settings.Tt2 = 15000;
    settings.St = 3000;
    settings.Ht = 0xFFFF;
    settings.SwitchInv = 1;
    settings.Mode = ModeSwitch;
    settings.ConstantCurrent = 5000;
    // The literal is 16 bytes long with its closing NUL (5 + 1 + 9 + 1), so NameSize must not grow
    // beyond 16, or the copy would read past its end.
    std::memcpy(settings.Name, "Kedel\0after NUL", NameSize); // what follows the NUL is kept as well
    // Comes after the last field change, since the sensor stays silent on a record whose checksum
    // does not match.
    settings.Seal();
    CalibrationRecord calibration = memory->calibration;
    calibration.CurrentOffset = -250;
    calibration.CurrentFactor = 101234;
    calibration.Seal();

    EXPECT_EQ(Ask(SetSettingsFrame(settings)).Command(), ReplyWord(CmdSetSettings));
    EXPECT_EQ(Ask(SetCalibrationFrame(calibration)).Command(), ReplyWord(CmdSetCalibration));
    EXPECT_TRUE(SameBytes(memory->settings, settings));
    EXPECT_TRUE(SameBytes(memory->calibration, calibration));

    // A new run of the firmware on the same memory.
    ASSERT_TRUE(bus_.Unplug(path_));
    // Plug returns the memory the new sensor uses; equal pointers mean it works on the same object
    // and not on a copy.
    EXPECT_EQ(Plug(std::make_unique<SimSensor>(memory)), memory);
    EXPECT_TRUE(SameBytes(SettingsFrom(Ask(Sealed(CmdGetSettings))), settings));
    EXPECT_TRUE(SameBytes(CalibrationFrom(Ask(Sealed(CmdGetCalibration))), calibration));
    std::string serial;
    ASSERT_TRUE(handle_->GetSerialNumberString(serial));
    // The new sensor was given no serial, so this one comes from the kept memory.
    EXPECT_EQ(serial, "SIM0001");
}

TEST_F(SimSensorTest, LoopCurrentFollowsModeAndCalibration)
{
    struct Step {
        float raw; // degrees Celsius
        std::uint16_t current;
    };
    // The defaults describe an uncalibrated transmitter over 0 to 100 degrees, so a case names
    // just what it changes. Currents are in microamps.
    struct Case {
        const char* name;
        std::uint8_t mode = ModeTransmitter;
        // Ends of the transmitter span in hundredths of a degree, mapped to 4000 and 20000. With
        // -4000 and 6000, a reading of 21.5 gives 4000 + 16000 * 61.5 / 100 = 13840. Results are
        // held between 3800 and 20500, and a span that is empty or reversed gives 3800.
        std::int16_t tt1 = 0;
        std::int16_t tt2 = 10000;
        // Switching point, here 30 degrees, with the hysteresis lying below it. With 200 the
        // output goes on at 30, is still on at 28 and goes off at 27.5; at 29 it then stays off
        // until 30 is reached again. Inversion swaps the two currents.
        std::int16_t st = 3000;
        std::uint16_t ht = 200;
        std::uint8_t inverted = 0;
        std::uint16_t constant = 12000;
        // Calibration multiplies by factor / 100000 first and adds the offset afterwards: 12000 *
        // 0.5 - 100 = 5900, where the other order would give 5950. The result is limited to
        // 0..65535, so 1000 - 2000 becomes 0 and 60000 * 2 becomes 65535.
        std::int16_t offset = 0;
        std::int32_t factor = 100000;
        // The order matters for the switch cases: the steps run on one sensor, and inside the
        // hysteresis band the result depends on the step before.
        std::vector<Step> steps;
    } cases[] = {
        {.name = "transmitter middle", .steps = {{50, 12000}, {21.5f, 7440}}},
        {.name = "transmitter ends", .steps = {{0, 4000}, {100, 20000}}},
        {.name = "below the span, clamped", .steps = {{-1, 3840}, {-5, 3800}, {-100, 3800}}},
        {.name = "above the span, clamped", .steps = {{103, 20480}, {110, 20500}, {500, 20500}}},
        {.name = "span below zero", .tt1 = -4000, .tt2 = 6000, .steps = {{21.5f, 13840}, {-40, 4000}, {60, 20000}}},
        {.name = "empty span", .tt1 = 2000, .tt2 = 2000, .steps = {{10, 3800}, {50, 3800}}},
        {.name = "reversed span", .tt1 = 5000, .tt2 = 1000, .steps = {{30, 3800}}},
        {.name = "switch with hysteresis",
         .mode = ModeSwitch,
         .steps = {{25, 4000}, {30, 20000}, {29, 20000}, {28, 20000}, {27.5f, 4000}, {29, 4000}, {30, 20000}}},
        {.name = "switch inverted",
         .mode = ModeSwitch,
         .inverted = 1,
         .steps = {{25, 20000}, {30, 4000}, {28, 4000}, {27.5f, 20000}, {29.75f, 20000}}},
        {.name = "switch without hysteresis", .mode = ModeSwitch, .ht = 0, .steps = {{30, 20000}, {29.75f, 4000}}},
        {.name = "constant current",
         .mode = ModeConstantCurrent,
         .constant = 12345,
         .steps = {{-40, 12345}, {150, 12345}}},
        {.name = "unknown mode: fault level", .mode = 7, .steps = {{21.5f, 3600}}},
        {.name = "calibration offset", .offset = 50, .steps = {{50, 12050}}},
        {.name = "calibration factor", .factor = 101000, .steps = {{50, 12120}}},
        {.name = "calibration both", .offset = -100, .factor = 50000, .steps = {{50, 5900}}},
        {.name = "calibrated constant current",
         .mode = ModeConstantCurrent,
         .constant = 10000,
         .offset = 20,
         .factor = 99000,
         .steps = {{21.5f, 9920}}},
        {.name = "calibrated below zero",
         .mode = ModeConstantCurrent,
         .constant = 1000,
         .offset = -2000,
         .steps = {{21.5f, 0}}},
        {.name = "calibrated above 65535",
         .mode = ModeConstantCurrent,
         .constant = 60000,
         .factor = 200000,
         .steps = {{21.5f, 65535}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SimSensorMemory> memory = PlugSensor();
        // A reference into the sensor's own memory: the changes take effect without a set command,
        // and the records are sealed again to keep their checksums right.
        SettingsRecord& s = memory->settings;
        s.Mode = c.mode;
        s.Tt1 = c.tt1;
        s.Tt2 = c.tt2;
        s.St = c.st;
        s.Ht = c.ht;
        s.SwitchInv = c.inverted;
        s.ConstantCurrent = c.constant;
        s.Seal();
        memory->calibration.CurrentOffset = c.offset;
        memory->calibration.CurrentFactor = c.factor;
        memory->calibration.Seal();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.raw);
            memory->fixedRawTemperature = step.raw;
            EXPECT_EQ(Status().LoopCurrent, step.current);
        }
    }
}

TEST_F(SimSensorTest, SensorOffsetAndFactorCorrectTheTemperature)
{
    // The temperature is raw * jtf / 100000 + jto / 100, factor first: 20 * 0.5 - 2.5 = 7.5, where
    // adding the offset first would give 8.75. The current follows from the corrected value, 4000
    // + 160 * 7.5 = 5200. The last row checks that a huge factor still ends at the upper limit.
    struct Case {
        std::int32_t jtf;
        std::int16_t jto;
        float temperature;
        std::uint16_t current; // transmitter over 0..100 degrees
    } cases[] = {
        {100000, 0, 20.0f, 7200},
        {110000, 0, 22.0f, 7520},
        {100000, 150, 21.5f, 7440},
        {50000, -250, 7.5f, 5200},
        {0, 0, 0.0f, 4000},
        {-100000, 0, -20.0f, 3800},
        {INT32_MAX, 0, static_cast<float>(20.0 * INT32_MAX / 100000.0), 20500},
    };
    // One sensor serves all rows, as the transmitter current does not depend on earlier readings.
    std::shared_ptr<SimSensorMemory> memory = PlugSensor();
    memory->fixedRawTemperature = 20.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jtf);
        SCOPED_TRACE(c.jto);
        memory->settings.Jtf = c.jtf;
        memory->settings.Jto = c.jto;
        memory->settings.Seal();
        StatusReply status = Status();
        EXPECT_FLOAT_EQ(status.Temperature, c.temperature);
        EXPECT_EQ(status.LoopCurrent, c.current);
    }
}

TEST_F(SimSensorTest, TemperatureDriftsSlowlyAroundRoomTemperature)
{
    PlugSensor();
    // Both start outside the expected range, so the first reading replaces them.
    float lowest = 100, highest = -100;
    // Twenty minutes, a reading every 15 s, and one 200 ms later each time.
    for (int i = 0; i < 80; ++i) {
        clock_.Advance(15000000);
        float now = Status().Temperature;
        clock_.Advance(200000);
        float soon = Status().Temperature;
        EXPECT_LT(std::fabs(soon - now), 0.02f) << i;
        EXPECT_NEAR(now, SimRoomTemperature, 1.0) << i;
        lowest = std::min(lowest, now);
        highest = std::max(highest, now);
    }
    // The lower bound makes sure the value really moves; a constant temperature would pass all the
    // checks inside the loop.
    EXPECT_GT(highest - lowest, 0.8f);
    EXPECT_LT(highest - lowest, 2.0f);

    // The same device at the same time reads the same.
    EXPECT_EQ(SimSensor::RawTemperature(123456789, 7), SimSensor::RawTemperature(123456789, 7));
}

TEST_F(SimSensorTest, ReplyFaultsHitTheReplyTheyCount)
{
    // What the second of three replies looks like. The first and third must be normal in each
    // case, which shows that a fault hits one reply and then stops.
    enum class Second { Normal, BadCrc, OwnWord, None, Late };
    constexpr std::uint32_t LateMicros = 20000;
    struct Case {
        const char* name;
        SimSensorFaults faults;
        Second second;
    } cases[] = {
        {"none", {}, Second::Normal},
        {"corrupt crc", {.corruptCrcAt = 2}, Second::BadCrc},
        {"wrong word", {.wrongWordAt = 2}, Second::OwnWord},
        {"drop", {.dropReplyAt = 2}, Second::None},
        {"late", {.lateReplyAt = 2, .lateMicros = LateMicros}, Second::Late},
    };
    // Replies are counted over every command.
    const std::uint16_t commands[] = {CmdGetStatus, CmdGetSettings, CmdGetCalibration};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SimSensorMemory> memory = PlugSensor();
        memory->faults = c.faults;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i + 1);
            std::uint16_t command = commands[i];
            std::uint64_t start = Now();
            std::vector<Got> got = Send(Sealed(command), 50000);
            // Fault positions count from 1 and `i` from 0, so `i == 1` is the reply that a fault
            // at 2 hits.
            Second kind = i == 1 ? c.second : Second::Normal;
            if (kind == Second::None) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            const CommandFrame& reply = got[0].frame;
            // A reply with the wrong word still has a valid checksum, so a host can notice that
            // fault by the word alone.
            EXPECT_EQ(reply.CrcValid(), kind != Second::BadCrc);
            EXPECT_EQ(reply.Command(), kind == Second::OwnWord ? command : ReplyWord(command));
            std::uint64_t late = kind == Second::Late ? LateMicros : 0;
            // 2000 is the millisecond on the link each way. The extra 20 ms still fits into the 50
            // ms window.
            EXPECT_EQ(got[0].at, start + 2000 + SimSensorReadMicros + late);
        }
        // The dropped reply counts too; otherwise that case would end at 2.
        EXPECT_EQ(memory->repliesMade, 3u);
    }
}

TEST_F(SimSensorTest, SilentRequestsDoNotCountAndADroppedCommandIsStillCarriedOut)
{
    std::shared_ptr<SimSensorMemory> memory = PlugSensor();
    memory->faults.dropReplyAt = 2;
    CommandFrame bad = Sealed(CmdGetStatus);
    bad.bytes[FrameCrcOffset + 3] ^= 0x80;
    // If this silent request were counted, the status reply below would be number 2 and would be
    // dropped, and Ask would fail.
    EXPECT_TRUE(Send(bad).empty());
    EXPECT_EQ(Ask(Sealed(CmdGetStatus)).Command(), ReplyWord(CmdGetStatus)); // reply 1

    SettingsRecord settings = memory->settings;
    settings.Jto = -77;
    settings.Seal();
    EXPECT_TRUE(Send(SetSettingsFrame(settings)).empty()); // reply 2, dropped
    // The record is stored although the host saw no answer, so a host that times out on a write
    // cannot conclude that nothing changed.
    EXPECT_TRUE(SameBytes(memory->settings, settings));
    EXPECT_TRUE(SameBytes(SettingsFrom(Ask(Sealed(CmdGetSettings))), settings));
}

TEST_F(SimSensorTest, SensorBreakReportsAnErrorAndTheFaultCurrent)
{
    std::shared_ptr<SimSensorMemory> memory = PlugSensor();
    memory->fixedRawTemperature = 21.5f;
    memory->faults.sensorBreak = true;
    StatusReply status = Status();
    EXPECT_EQ(status.SensorError, 1);
    // NaN is unequal even to itself, so it needs its own check rather than a comparison.
    EXPECT_TRUE(std::isnan(status.Temperature));
    EXPECT_EQ(status.LoopCurrent, SimSensorFaultMicroamps);

    // The fault level goes through the calibration like any other current.
    memory->calibration.CurrentOffset = 100;
    memory->calibration.Seal();
    // The fault level of 3600 plus the offset of 100.
    EXPECT_EQ(Status().LoopCurrent, 3700);

    // A fixed current does not depend on the sensor.
    memory->settings.Mode = ModeConstantCurrent;
    memory->settings.ConstantCurrent = 15000;
    memory->settings.Seal();
    status = Status();
    EXPECT_EQ(status.SensorError, 1);
    EXPECT_EQ(status.LoopCurrent, 15100);

    memory->faults.sensorBreak = false;
    memory->settings.Mode = ModeTransmitter;
    memory->settings.Seal();
    status = Status();
    EXPECT_EQ(status.SensorError, 0);
    EXPECT_FLOAT_EQ(status.Temperature, 21.5f);
    // 7440 for 21.5 degrees plus the offset of 100, which is still set. The break leaves nothing
    // behind once it is cleared.
    EXPECT_EQ(status.LoopCurrent, 7540);
}

TEST_F(SimSensorTest, ChatterPrecedesEveryReply)
{
    std::shared_ptr<SimSensorMemory> memory = PlugSensor();
    memory->fixedRawTemperature = 21.5f;
    memory->faults.chatter = true;
    struct Case {
        bool broken;
        const char* text;
    } cases[] = {{false, "T=21.50"}, {true, "T=ERR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        memory->faults.sensorBreak = c.broken;
        for (std::uint16_t command : {CmdGetSettings, CmdGetStatus}) {
            std::vector<Got> got = Send(Sealed(command));
            // The order is fixed: text, status report, then the reply. A host that took the first
            // report for its answer would be wrong.
            ASSERT_EQ(got.size(), 3u);
            const CommandFrame& text = got[0].frame;
            EXPECT_EQ(text.Command(), DeviceTextKind);
            // The text starts right after the two-byte kind and must end in a NUL for this
            // comparison.
            EXPECT_STREQ(reinterpret_cast<const char*>(text.bytes + 2), c.text);
            EXPECT_EQ(got[1].frame.Command(), StatusKind);
            EXPECT_EQ(got[2].frame.Command(), ReplyWord(command));
            EXPECT_TRUE(got[2].frame.CrcValid());
        }
    }
    // Two cases with two commands each make 4 replies, although 12 reports arrived.
    EXPECT_EQ(memory->repliesMade, 4u); // chatter is not counted
}

TEST_F(SimSensorTest, EnterBootloaderAnswersLeavesAndComesBackAsTheBootloader)
{
    PlugSensor("SIM0009");
    std::string sensorPath = path_;
    std::uint64_t start = Now();
    // The window is kept short so that the sensor is still on the bus for the next request: 10 ms
    // here and 20 ms there end well before it leaves at 51 ms.
    std::vector<Got> got = Send(Sealed(CmdEnterBootloader), 10000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame.Command(), ReplyWord(CmdEnterBootloader));
    EXPECT_TRUE(got[0].frame.CrcValid());

    // On its way out it answers nothing more.
    EXPECT_TRUE(Send(Sealed(CmdGetStatus), 20000).empty());

    // The request arrived at +1 ms; the sensor leaves 50 ms after that.
    std::uint64_t arrived = start + 1000;
    // Moves to one microsecond before the departure, so the single step that follows pins the
    // exact moment. The subtraction is unsigned, so the two windows above must not run past that
    // point.
    clock_.Advance(arrived + SimSensorLeaveMicros - 1 - Now());
    EXPECT_EQ(bus_.Paths(), (std::vector<std::string>{sensorPath}));
    clock_.Advance(1);
    EXPECT_TRUE(bus_.Paths().empty());
    clock_.Advance(SimSensorAbsentMicros - 1);
    EXPECT_TRUE(bus_.Paths().empty());
    clock_.Advance(1);
    std::vector<std::string> paths = bus_.Paths();
    ASSERT_EQ(paths.size(), 1u);
    // The device comes back under a new path, so a handle or path kept from the sensor does not
    // lead to the bootloader.
    EXPECT_NE(paths[0], sensorPath);

    OpenHandle(paths[0]);
    std::uint16_t vendor = 0, product = 0;
    ASSERT_TRUE(handle_->GetAttributes(vendor, product));
    EXPECT_EQ(vendor, 0x1781);
    // The vendor is the same as the sensor's, while the product number is 0x0C52 instead of
    // 0x0C53.
    EXPECT_EQ(product, 0x0C52);
    std::string text;
    ASSERT_TRUE(handle_->GetSerialNumberString(text));
    EXPECT_EQ(text, "SIM0009");
    ASSERT_TRUE(handle_->GetProductString(text));
    EXPECT_EQ(text, "HXR820B Bootloader");
    // A bootloader takes no sensor commands.
    EXPECT_TRUE(Send(Sealed(CmdGetStatus), 100000).empty());
}

TEST_F(SimSensorTest, BootloaderFactoryGetsTheSameMemoryAndOutlivesTheRestart)
{
    int made = 0;
    SimSensorMemory* seen = nullptr;
    auto sensor = std::make_unique<SimSensor>("SIM0003");
    // A "bootloader" that comes straight back as the sensor.
    sensor->SetBootloaderFactory([&made, &seen](std::shared_ptr<SimSensorMemory> memory) {
        ++made;
        seen = memory.get();
        return std::make_unique<SimSensor>(std::move(memory));
    });
    std::shared_ptr<SimSensorMemory> memory = Plug(std::move(sensor));
    SettingsRecord settings = memory->settings;
    settings.Tt2 = 12345;
    settings.Seal();
    Ask(SetSettingsFrame(settings));

    // The second round starts from a sensor the factory made, on which no factory was set here.
    // Reaching a count of 2 therefore shows that the factory is passed on across the restart.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Ask(Sealed(CmdEnterBootloader)).Command(), ReplyWord(CmdEnterBootloader));
        // Ask has already used about 50 ms, so this full leave and absence time takes the clock
        // past the return.
        clock_.Advance(SimSensorLeaveMicros + SimSensorAbsentMicros);
        std::vector<std::string> paths = bus_.Paths();
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_NE(paths[0], path_);
        path_ = paths[0];
        OpenHandle(path_);
        EXPECT_EQ(made, round);
        // The address is compared, so a copy with equal contents would fail.
        EXPECT_EQ(seen, memory.get());
        EXPECT_TRUE(SameBytes(SettingsFrom(Ask(Sealed(CmdGetSettings))), settings));
    }
}

} // namespace
