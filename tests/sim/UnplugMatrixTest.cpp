// The bootloader pulled out at every block of a burn and at the commands of
// an attempt: each case ends in a failed attempt and, once the device is
// back, a retry that succeeds; never a success for a failed burn. Reset at
// the verify or the boot, the unit starts the burnt firmware, and the retry
// finds no bootloader.
#include <gtest/gtest.h>

#include <cstring>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"
#include "tests/usb/FakeHid.h"

namespace {

constexpr char NewVersion[] = "2.06 02.12.2026";

class UnplugMatrix : public testing::Test {
protected:
    UnplugMatrix() : transport(bus)
    {
        std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
        std::string path = dir.Write("new.bin", std::string(image.begin(), image.end()));
        job.enterBootloader = job.burn = job.bootTarget = job.verify = true;
        job.maxAttempts = 20;
        job.imagePath = path;
        job.filter = BootloaderFilter();
    }
    void ClearBus()
    {
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
        SleepMs(1000); // let a pending comeback pass
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
    }

    TempDir dir;
    SimBus bus;
    TransportOn transport;
    FwUpdateJob job;
    LogCapture log; // keeps the output quiet
};

TEST_F(UnplugMatrix, AtEveryBlockOfTheBurn)
{
    for (std::uint32_t block = 1; block <= FirmwareImageSize / BootBlockSize; ++block) {
        SCOPED_TRACE(block);
        ClearBus();
        auto model = std::make_unique<SimBootloader>("SIM0001");
        auto memory = model->Memory();
        memory->bootFaults.unplugAtBlock = block;
        memory->bootFaults.unplugAbsentMicros = 300000; // a reset: back after 0.3 s
        bus.Plug(std::move(model));
        int first = UpdateThread(&job);
        EXPECT_EQ(first, ExitBurnFailed);
        EXPECT_EQ(UpdateThread(&job), ExitSuccess);
        EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);
    }
}

TEST_F(UnplugMatrix, PulledForGoodNeverSucceeds)
{
    for (std::uint32_t block : {1u, 2u, 56u, 111u, 112u}) {
        SCOPED_TRACE(block);
        ClearBus();
        auto model = std::make_unique<SimBootloader>("SIM0001");
        model->Memory()->bootFaults.unplugAtBlock = block;
        bus.Plug(std::move(model));
        EXPECT_EQ(UpdateThread(&job), ExitBurnFailed);
        EXPECT_EQ(UpdateThread(&job), ExitNoBootloader);
    }
}

TEST_F(UnplugMatrix, AtTheVerifyOrTheBootAResetStartsTheNewFirmware)
{
    struct Case {
        const char* what;
        std::uint32_t targetInfo; // the attempt's third request is the verify's
        std::uint32_t boot;
        int exit;
    } cases[] = {
        {"verify", 3, 0, ExitVerifyFailed},
        {"boot", 0, 1, ExitBootFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearBus();
        auto model = std::make_unique<SimBootloader>("SIM0001");
        auto memory = model->Memory();
        memory->bootFaults.unplugAtTargetInfo = c.targetInfo;
        memory->bootFaults.unplugAtBoot = c.boot;
        memory->bootFaults.unplugAbsentMicros = 300000;
        bus.Plug(std::move(model));
        EXPECT_EQ(UpdateThread(&job), c.exit);
        // Back as the sensor with the image: a retry finds no bootloader.
        EXPECT_EQ(UpdateThread(&job), ExitNoBootloader);
        EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);
        ASSERT_EQ(bus.Paths().size(), 1u);
        EXPECT_NE(dynamic_cast<SimSensor*>(bus.Device(bus.Paths().front())), nullptr);
    }
}

TEST_F(UnplugMatrix, AtTheCommandsOfAnAttempt)
{
    // How many reports a clean attempt sends.
    auto clean = std::make_unique<SimBootloader>("SIM0001");
    auto cleanMemory = clean->Memory();
    std::string path = bus.Plug(std::move(clean));
    ASSERT_EQ(UpdateThread(&job), ExitSuccess);
    std::uint32_t total = bus.HostReportsSeen(path);
    ASSERT_GT(total, 560u);

    std::vector<std::uint32_t> at = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::uint32_t n = 50; n < total - 8; n += 50) at.push_back(n);
    for (std::uint32_t n = total - 7; n <= total; ++n) at.push_back(n);
    for (std::uint32_t n : at) {
        SCOPED_TRACE(n);
        ClearBus();
        auto memory = SimSensorMemory::ForBootloaderOnly("SIM0001");
        SimFaults faults;
        faults.unplugAtHostReport = n;
        bus.Plug(std::make_unique<SimBootloader>(memory), faults);
        int first = UpdateThread(&job);
        EXPECT_NE(first, ExitSuccess);
        // Plugged in again on the same memory: the retry goes through.
        bus.Plug(std::make_unique<SimBootloader>(memory));
        EXPECT_EQ(UpdateThread(&job), ExitSuccess) << log.Text();
        EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);
    }
}

} // namespace
