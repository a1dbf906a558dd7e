// The update sequence both front ends run, with a front end that records what
// it is asked to do, on the simulated bus and virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "firmware/UpdateSequence.h"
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

} // namespace
