// The update sequence both front ends run, with a front end that records what
// it is asked to do, on the simulated bus and virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "firmware/UpdateSequence.h"
#include "sim/ScriptedDevice.h"
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"
#include "tests/sensor/SensorHostStub.h"
#include "tests/usb/FakeHid.h"
#include "usb/USBinterfaceHID.h"

namespace {

constexpr char NewVersion[] = "2.05 01.12.2026";

class RecordingFrontEnd final : public UpdateFrontEnd {
public:
    std::vector<std::string> calls;
    bool stop = false;
    SensorHost* host = nullptr; // whose connection ends with the transport

    void ReleaseTransport() override
    {
        calls.push_back("ReleaseTransport");
        if (host) host->Disconnect();
    }
    void Pause(std::uint32_t ms) override { calls.push_back("Pause " + std::to_string(ms)); }
    bool StopRequested() override { return stop; }
    void Follow(FwUpdate& worker) override
    {
        calls.push_back("Follow");
        // The worker's thread moves the virtual clock; this one only looks.
        while (worker.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void Wait(std::uint32_t) override { calls.push_back("Wait"); }
    void Ended(int result) override { calls.push_back("Ended " + std::to_string(result)); }
    void TransportBack() override { calls.push_back("TransportBack"); }
};

class UpdateSequence : public testing::Test {
protected:
    UpdateSequence() : transport(bus)
    {
        const std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
        request.imagePath = dir.Write("new.bin", std::string(image.begin(), image.end()));
        request.logName = "Front.cpp";
    }

    TempDir dir;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
    RecordingFrontEnd frontEnd;
    UpdateRequest request;
};

using Calls = std::vector<std::string>;

TEST_F(UpdateSequence, AHeldSensorIsSentIntoItsBootloaderAndOnlyThatOneIsBurnt)
{
    auto sensor = std::make_shared<SimSensorMemory>("SIM0001");
    bus.Plug(std::make_unique<SimSensor>(sensor));
    auto other = std::make_unique<SimBootloader>("SIM0002");
    auto otherMemory = other->Memory();
    const std::vector<std::uint8_t> otherFlash = otherMemory->flash;
    bus.Plug(std::move(other));

    RecordingWindow host;
    host.device = FindDevice();
    ASSERT_TRUE(host.device);
    request.sensor = &host;
    frontEnd.host = &host;
    const UpdateReport report = RunUpdate(request, frontEnd);

    EXPECT_EQ(report.outcome, UpdateOutcome::Finished);
    EXPECT_EQ(report.result, ResultSuccess) << log.Text();
    EXPECT_EQ(frontEnd.calls, (Calls{"ReleaseTransport", "Follow", "Ended 1", "TransportBack"}));
    EXPECT_EQ(host.calls, Calls{"Disconnect"});
    EXPECT_EQ(ImageVersionText(sensor->flash), NewVersion);
    EXPECT_EQ(otherMemory->flash, otherFlash); // the other unit's bootloader is left alone
    // The front end's file name on the sequence's lines.
    for (const char* line : {"Front.cpp", " I Enter bootloader\n", " I Fw update start\n", " I Result: 1\n"})
        EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
}

TEST_F(UpdateSequence, WhatEndsItBeforeTheWorker)
{
    auto bootloader = std::make_unique<SimBootloader>("SIM0001");
    auto memory = bootloader->Memory();
    const std::vector<std::uint8_t> flash = memory->flash;
    bus.Plug(std::move(bootloader));

    // A file the image check refuses: nothing is touched.
    UpdateRequest bad = request;
    bad.imagePath = dir.Write("bad.bin", "not firmware");
    EXPECT_EQ(RunUpdate(bad, frontEnd).outcome, UpdateOutcome::InvalidImage);
    EXPECT_EQ(frontEnd.calls, Calls{});

    // A sensor that does not take the request: its host shows it.
    RecordingWindow gone; // holds no device: the exchange fails
    UpdateRequest unanswered = request;
    unanswered.sensor = &gone;
    EXPECT_EQ(RunUpdate(unanswered, frontEnd).outcome, UpdateOutcome::EnterBootloaderFailed);
    EXPECT_EQ(gone.calls, Calls{"ShowCommunicationError"});
    EXPECT_EQ(frontEnd.calls, Calls{});
    EXPECT_TRUE(log.Contains(" W Enter bootloader failed\n"));

    // A stop during the settle pause: the transport comes back, the unit
    // is as it was.
    frontEnd.stop = true;
    UpdateRequest settling = request;
    settling.startAtOnce = true;
    settling.settleMs = BurnModeSettleMs;
    EXPECT_EQ(RunUpdate(settling, frontEnd).outcome, UpdateOutcome::NotStarted);
    EXPECT_EQ(frontEnd.calls, (Calls{"ReleaseTransport", "Pause 2000", "TransportBack"}));
    EXPECT_TRUE(log.Contains(" I Stop requested, update not started\n"));
    EXPECT_EQ(memory->flash, flash);
}

// A sensor's bootloader as the simulator restarts it, noting when the host
// first sends it something: when the update has taken it.
class HeardSpy final : public SimDevice {
public:
    HeardSpy(std::unique_ptr<SimDevice> inner, std::uint64_t& heardAt) : inner_(std::move(inner)), heardAt_(heardAt) {}
    SimIdentity Identity() const override { return inner_->Identity(); }
    void OnPlugged(SimContext& ctx) override { inner_->OnPlugged(ctx); }
    void OnTimer(SimContext& ctx) override { inner_->OnTimer(ctx); }
    void OnHostReport(const std::uint8_t* payload, SimContext& ctx) override
    {
        if (heardAt_ == 0) heardAt_ = ctx.NowMicros();
        inner_->OnHostReport(payload, ctx);
    }

private:
    std::unique_ptr<SimDevice> inner_;
    std::uint64_t& heardAt_;
};

// A held sensor SIM0001, with the bootloader of another unit (SIM0002) on the
// bus beside it, sent into its bootloader as a station does and as the window
// does.
class SentIntoItsBootloader : public UpdateSequence {
protected:
    SentIntoItsBootloader()
    {
        auto other = std::make_unique<SimBootloader>("SIM0002");
        otherMemory = other->Memory();
        otherFlash = otherMemory->flash;
        bus.Plug(std::move(other));
    }
    // Plugs the sensor in afresh (what it restarts into made by `restart`)
    // and runs the update with it held; the virtual microseconds it took.
    std::uint64_t Run(SimBootloaderFactory restart, bool poll, UpdateReport& report)
    {
        for (const std::string& path : bus.Paths())
            if (path != bus.Paths().front()) bus.Unplug(path); // all but SIM0002's bootloader
        sensor = std::make_shared<SimSensorMemory>("SIM0001");
        sensor->bootloaderFactory = std::move(restart);
        bus.Plug(std::make_unique<SimSensor>(sensor));
        RecordingWindow host;
        host.device = FindDevice(SensorFilter());
        EXPECT_TRUE(host.device);
        request.sensor = &host;
        request.pollBootloader = poll;
        frontEnd.host = &host;
        log.Clear();
        const std::uint64_t start = transport.Clock().NowMicros();
        report = RunUpdate(request, frontEnd);
        return transport.Clock().NowMicros() - start;
    }

    std::shared_ptr<SimSensorMemory> otherMemory;
    std::vector<std::uint8_t> otherFlash;
    std::shared_ptr<SimSensorMemory> sensor;
};

// The simulated sensor leaves the bus 50 ms after the request and its
// bootloader comes 300 ms later: 350 ms. Looked for at 0, 250, 500 ms from
// the start wait's start, it is seen at 500 ms and taken after the 2 s
// settle, at 2500 ms instead of 12000 ms: 9500 ms sooner, the rest of the
// update being the same. The other unit's bootloader, there all along, would
// have been seen at 0 ms.
TEST_F(SentIntoItsBootloader, PolledTheBootloaderIsTakenOnceItHasSettled)
{
    const struct Case {
        bool poll;
        std::uint32_t wait; // ms from the start wait's start to the bootloader's taking
        bool found;         // "Bootloader found after 500 ms"
    } cases[] = {{false, 12000, false}, {true, 2500, true}};
    std::uint64_t took[2] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poll);
        std::uint64_t heardAt = 0;
        const std::uint64_t start = transport.Clock().NowMicros();
        UpdateReport report;
        took[c.poll] = Run(
            [&heardAt](std::shared_ptr<SimSensorMemory> memory) {
                return std::make_unique<HeardSpy>(std::make_unique<SimBootloader>(std::move(memory)), heardAt);
            },
            c.poll, report);
        EXPECT_EQ(report.outcome, UpdateOutcome::Finished);
        EXPECT_EQ(report.result, ResultSuccess) << log.Text();
        EXPECT_EQ(report.startWaitMs, c.wait);
        EXPECT_EQ(log.Contains(" I Bootloader found after 500 ms\n"), c.found) << log.Text();
        EXPECT_EQ(log.Count("Bootloader found"), c.found ? 1 : 0);
        EXPECT_TRUE(log.Contains(" I Start wait 12 sec\n"));
        // Taken then: the enter-bootloader exchange before the wait takes
        // a few milliseconds.
        EXPECT_GE(heardAt - start, c.wait * 1000ull);
        EXPECT_LT(heardAt - start, c.wait * 1000ull + 20000);
        EXPECT_EQ(ImageVersionText(sensor->flash), NewVersion);
        EXPECT_EQ(otherMemory->flash, otherFlash);
        SleepMs(500); // booted: back as a sensor
    }
    EXPECT_EQ(took[false] - took[true], (12000 - 2500) * 1000u);
    // The burn itself takes under 2 s: the polled update well under 6 s.
    EXPECT_LT(took[true], 6000000u);
}

// A sensor that restarts into something that is not its bootloader: the
// update fails as it does without polling, line for line, in the same time.
TEST_F(SentIntoItsBootloader, ABootloaderThatNeverComesFailsAsUnpolled)
{
    std::string lines[2];
    std::uint64_t took[2] = {};
    for (bool poll : {false, true}) {
        UpdateReport report;
        took[poll] =
            Run([](const std::shared_ptr<SimSensorMemory>&) { return std::make_unique<ScriptedDevice>("SIM0001"); },
                poll, report);
        EXPECT_EQ(report.outcome, UpdateOutcome::Finished);
        EXPECT_EQ(report.result, ExitNoBootloader);
        EXPECT_EQ(report.startWaitMs, 3 * 12000u); // each of the three attempts
        // The worker's own lines: the front end's thread logs beside it, in
        // an order that is the threads' own.
        std::istringstream text(log.Text());
        for (std::string line; std::getline(text, line);)
            if (line.starts_with("FwUpdate.cpp")) lines[poll] += line + "\n";
    }
    EXPECT_EQ(lines[true], lines[false]);
    EXPECT_EQ(std::count(lines[true].begin(), lines[true].end(), '\n'), 8) << lines[true];
    EXPECT_EQ(took[true], took[false]);
    // The polled run's lines, still in the log.
    EXPECT_EQ(log.Count(" W Error opening communication\n"), 3) << lines[true];
    EXPECT_EQ(log.Count(" I Update failed, retry "), 2);
    EXPECT_EQ(log.Count(" I Result: 3\n"), 1);
    EXPECT_EQ(otherMemory->flash, otherFlash);
}

} // namespace
