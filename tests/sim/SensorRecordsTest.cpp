// Status, settings and calibration against the simulated sensor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/LogCapture.h"
#include "sim/SimSensor.h"
#include "support/Crc32.h"
#include "tests/sensor/SensorHostStub.h"
#include "tests/usb/FakeHid.h"

namespace {

// The test keeps a share of the model's memory, so it can look at or change what the device holds
// while the protocol code sees only the bus. bus is declared before transport, which is built on
// it, and window after both, so the device is closed first.
class WithSensor : public testing::Test {
protected:
    WithSensor() : transport(bus)
    {
        auto model = std::make_unique<SimSensor>("SIM0001");
        // Taken before the move, since the model belongs to the bus afterwards.
        memory = model->Memory();
        bus.Plug(std::move(model));
        window.device = FindDevice();
    }
    // Compares the whole record, CRC included, so a change in any field shows.
    bool SameBytes(const SettingsRecord& a, const SettingsRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    SimBus bus;
    TransportOn transport;
    std::shared_ptr<SimSensorMemory> memory;
    RecordingWindow window;
    SettingsRecord settings{};
    CalibrationRecord calibration{};
    LogCapture log;
};

TEST_F(WithSensor, ReadsStatusSettingsAndCalibration)
{
    ASSERT_TRUE(window.device);
    StatusReply status{};
    ASSERT_TRUE(GetStatus(window, status));
    EXPECT_STREQ(status.FirmwareText, "2.04 12.11.2026");
    // The id is the CRC-32 of the 7 serial characters, without the NUL.
    EXPECT_EQ(status.DeviceId, Crc32(0, "SIM0001", 7));
    // One degree of tolerance is 0.16 mA on the 4 to 20 mA loop, so the 200 µA allowed for the
    // current below cover it.
    EXPECT_NEAR(status.Temperature, 21.5, 1.0);
    EXPECT_EQ(status.SensorError, 0);
    // Transmitter over 0..100 °C: about 4 + 16 * 0.215 mA.
    EXPECT_NEAR(status.LoopCurrent, 7440, 200);
    EXPECT_EQ(StatusPaneTexts(status, false).firmware, "\tFW: 2.04");

    GetSettings(window, settings);
    EXPECT_TRUE(log.Contains(" I Got settings\n"));
    EXPECT_TRUE(SameBytes(settings, memory->settings));
    EXPECT_EQ(window.calls, std::vector<std::string>{"FillForm"}); // the unit already matches
    ASSERT_TRUE(GetCalibration(window, calibration));
    EXPECT_TRUE(log.Contains(" I Got Calib\n"));
    EXPECT_EQ(std::memcmp(&calibration, &memory->calibration, sizeof calibration), 0);
}

TEST_F(WithSensor, WhatIsSentIsReadBackByteForByte)
{
    GetSettings(window, settings);
    settings.Flags = FlagFahrenheit | 0x8040; // the other bits travel unchanged
    settings.Jto = -150;
    settings.Jtf = 99850;
    settings.Tt1 = -2000;
    settings.Tt2 = 15000;
    settings.St = 3000;
    settings.Ht = 0xFFFF; // unsigned: 655.35 degrees
    settings.SwitchInv = 1;
    settings.Mode = ModeSwitch;
    settings.ConstantCurrent = 20000;
    // Cleared first, so no byte of the name read before is left behind the 15 characters copied.
    std::memset(settings.Name, 0, sizeof settings.Name);
    std::memcpy(settings.Name, "Fifteen chars!!", 15);
    // A copy sealed here gives the expected bytes, CRC included, before SetSettings has touched
    // the original.
    SettingsRecord sent = settings;
    sent.Seal();
    window.calls.clear();
    SetSettings(window, settings);
    EXPECT_TRUE(log.Contains(" I Set settings\n"));
    EXPECT_TRUE(SameBytes(settings, sent)); // sealed in place
    EXPECT_TRUE(SameBytes(memory->settings, sent));

    SettingsRecord readBack{};
    GetSettings(window, readBack);
    EXPECT_TRUE(SameBytes(readBack, sent));
    EXPECT_EQ(readBack.Ht, 65535);
    // The window started in Celsius, so reading a record with FlagFahrenheit switches it before
    // the form is filled. calls was cleared before SetSettings, so the write itself asked nothing
    // of the window.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"ApplyUnit(F)", "FillForm"}));

    calibration.CurrentOffset = -25;
    calibration.CurrentFactor = 100210;
    SetCalibration(window, calibration);
    EXPECT_TRUE(log.Contains(" I Set Calib\n"));
    CalibrationRecord calibrationBack{};
    ASSERT_TRUE(GetCalibration(window, calibrationBack));
    // The test sets no layout version in calibration, yet 2 comes back from the device.
    EXPECT_EQ(calibrationBack.LayoutVersion, 2);
    EXPECT_EQ(calibrationBack.CurrentOffset, -25);
    EXPECT_EQ(calibrationBack.CurrentFactor, 100210);
}

TEST_F(WithSensor, RecordsThatFailTheirChecksAreTurnedDownAndTheConnectionStays)
{
    // The version cases work out the CRC anew after the change, so that the version is the only
    // thing wrong with the record.
    struct Case {
        const char* logged;
        void (*spoil)(SimSensorMemory&);
        bool settingsRead;
    } cases[] = {
        {" W Settings crc error\n", [](SimSensorMemory& m) { m.settings.Crc ^= 1; }, true},
        {" W Settings version error\n",
         [](SimSensorMemory& m) {
             m.settings.LayoutVersion = 0x0102;
             m.settings.Crc = m.settings.ComputedCrc();
         },
         true},
        {" W Calib crc error\n", [](SimSensorMemory& m) { m.calibration.Crc ^= 0x100; }, false},
        {" W Calib version error\n",
         [](SimSensorMemory& m) {
             m.calibration.LayoutVersion = 3;
             m.calibration.Crc = m.calibration.ComputedCrc();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // The whole memory is copied because spoil may touch either record; it is put back at the
        // end, so that each case starts from sound ones.
        SimSensorMemory saved = *memory;
        c.spoil(*memory);
        // The 77 and the 9 mark the caller's records: both must survive, so nothing of a refused
        // record may be copied out.
        SettingsRecord before{};
        before.Jto = 77;
        settings = before;
        CalibrationRecord calibrationBefore{};
        calibrationBefore.CurrentOffset = 9;
        calibration = calibrationBefore;
        window.calls.clear();
        log.Clear();
        if (c.settingsRead) {
            GetSettings(window, settings);
        } else {
            EXPECT_FALSE(GetCalibration(window, calibration));
        }
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_TRUE(SameBytes(settings, before));
        EXPECT_EQ(calibration.CurrentOffset, 9);
        EXPECT_TRUE(window.calls.empty()); // no form, no disconnect
        EXPECT_TRUE(window.device);
        *memory = saved;
    }
}

TEST_F(WithSensor, FailedExchanges)
{
    struct Case {
        const char* what;
        SimSensorFaults faults;
        const char* logged;
    } cases[] = {
        {"corrupt CRC", {false, 1, 0, 0, 0, 0, false}, " W CRC error\n"},
        {"own word", {false, 0, 1, 0, 0, 0, false}, " W Reply error (0x5B58)\n"},
        {"no reply", {false, 0, 0, 1, 0, 0, false}, " W SendReceive error\n"},
        {"late reply", {false, 0, 0, 0, 1, 1200000, false}, " W SendReceive error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pass ends with the connection closed by the failed read, so from the second case on
        // the sensor has to be found again.
        if (!window.device) window.device = FindDevice();
        ASSERT_TRUE(window.device);
        memory->faults = c.faults;
        // The faults count replies from 1, so with the count back at 0 the next reply is the one
        // hit. It is set back once more before the read below, which must fail the same way.
        memory->repliesMade = 0;
        window.calls.clear();
        // A capture of its own: the case before may have ended on this same
        // line, which one capture would only count.
        LogCapture caseLog;
        SetSettings(window, settings);
        EXPECT_TRUE(caseLog.Contains(c.logged)) << caseLog.Text();
        EXPECT_FALSE(caseLog.Contains("Set settings"));
        EXPECT_EQ(window.calls, (std::vector<std::string>{"Disconnect", "ShowCommunicationError"}));
        // A failed read stays silent towards the user.
        memory->repliesMade = 0;
        window.calls.clear();
        window.device = FindDevice();
        ASSERT_TRUE(window.device);
        EXPECT_FALSE(GetCalibration(window, calibration));
        EXPECT_EQ(window.calls, std::vector<std::string>{"Disconnect"});
        // The late reply is due 1200 ms after its request, so 1500 ms outlast it.
        SleepEx(1500, true); // let a late reply pass before the next case
    }
}

TEST_F(WithSensor, ChatterAndSensorBreak)
{
    memory->faults.chatter = true;
    memory->faults.sensorBreak = true;
    StatusReply status{};
    ASSERT_TRUE(GetStatus(window, status));
    StatusTexts texts = StatusPaneTexts(status, false);
    EXPECT_EQ(texts.temperature, "\tERROR");
    EXPECT_EQ(texts.current, "\t3.600 mA");
    // The chatter is gathered in TextLines() and does not disturb the exchange.
    EXPECT_FALSE(window.device->TextLines().empty());
    GetSettings(window, settings);
    EXPECT_TRUE(log.Contains("Got settings"));
}

TEST_F(WithSensor, EnteringTheBootloaderBringsABootloaderWithTheSameSerial)
{
    CommandFrame frame = CommandFrame::For(CmdEnterBootloader);
    ASSERT_TRUE(SendReceive(window, frame));
    // The command is still answered; the sensor leaves the bus only afterwards, and by now it is
    // gone.
    SleepEx(100, true);
    StatusReply status{};
    EXPECT_FALSE(GetStatus(window, status)); // gone: the connection ends
    EXPECT_FALSE(window.device);
    SleepEx(400, true);
    // The bootloader is back by now, 500 ms after the command, but the filter in force does not
    // match it.
    EXPECT_FALSE(FindDevice());
    SetDeviceFilter(BootloaderFilter());
    auto bootloader = FindDevice();
    ASSERT_TRUE(bootloader);
    EXPECT_STREQ(bootloader->serial, "SIM0001");
}

} // namespace
