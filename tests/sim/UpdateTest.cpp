// Update attempts against the simulated bootloader on virtual time: the steps
// of one attempt on the test's thread, then the worker's thread and retries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/AvrTargetController.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"
#include "support/Fileutils.h"
#include "tests/usb/FakeHid.h"

namespace {

constexpr char NewVersion[] = "2.05 01.12.2026";

// Forwards to a bootloader and notes the progress reports it is sent (each
// frame starts a report, and a progress frame fits in one).
class ProgressSpy final : public SimDevice {
public:
    ProgressSpy(std::unique_ptr<SimBootloader> inner, std::vector<std::uint16_t>& seen)
        : inner_(std::move(inner)), seen_(seen)
    {}
    SimIdentity Identity() const override { return inner_->Identity(); }
    void OnPlugged(SimContext& ctx) override { inner_->OnPlugged(ctx); }
    void OnTimer(SimContext& ctx) override { inner_->OnTimer(ctx); }
    void OnHostReport(const std::uint8_t* payload, SimContext& ctx) override
    {
        if (std::memcmp(payload, BootMarker, 4) == 0 && (payload[4] | payload[5] << 8) == CmdProgress)
            seen_.push_back(static_cast<std::uint16_t>(payload[10] | payload[11] << 8));
        inner_->OnHostReport(payload, ctx);
    }

private:
    std::unique_ptr<SimBootloader> inner_;
    std::vector<std::uint16_t>& seen_;
};

class Update : public testing::Test {
protected:
    Update() : transport(bus)
    {
        std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
        imagePath = dir.Write("new.bin", std::string(image.begin(), image.end()));
        job.enterBootloader = job.burn = job.bootTarget = job.verify = true;
        job.maxAttempts = 20;
        job.progressTarget = &worker;
        job.imagePath = imagePath;
        job.filter = BootloaderFilter();
    }
    std::shared_ptr<SimSensorMemory> PlugBootloader()
    {
        auto model = std::make_unique<SimBootloader>("SIM0001");
        auto memory = model->Memory();
        bus.Plug(std::move(model));
        return memory;
    }

    TempDir dir;
    std::string imagePath;
    SimBus bus;
    TransportOn transport;
    FwUpdate worker;
    FwUpdateJob job;
    std::atomic<std::uint32_t> waited{0}; // where a job may note its start wait
    LogCapture log;
};

TEST_F(Update, AFullUpdateBurnsVerifiesAndBoots)
{
    auto memory = PlugBootloader();
    EXPECT_EQ(UpdateThread(&job), ExitSuccess) << log.Text();
    for (const char* line :
         {" I Entering bootloader\n", " I Burn start\n", " I Verify UserValid\n", " I Booting target\n"})
        EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_EQ(worker.GetPercentage(), 100);
    EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);

    // The sensor comes back running the new firmware.
    SleepMs(500);
    InitTransport();
    SetDeviceFilter(SensorFilter());
    auto sensor = FindDevice();
    ASSERT_TRUE(sensor);
    EXPECT_STREQ(sensor->serial, "SIM0001");
    EXPECT_EQ(memory->firmwareText, NewVersion);
}

TEST_F(Update, NoBootloaderIs22TriesAQuarterSecondApart)
{
    FakeBackend nothing;
    HidBackend* previous = SetHidBackend(&nothing);
    std::uint32_t start = transport.Ms();
    EXPECT_EQ(UpdateThread(&job), ExitNoBootloader);
    SetHidBackend(previous);
    EXPECT_EQ(nothing.lists, 22);
    EXPECT_GE(transport.Ms() - start, 21u * 250);
    EXPECT_LT(transport.Ms() - start, 22u * 250);
    EXPECT_TRUE(log.Contains(" W Error opening communication\n"));

    // The start wait comes first, a second at a time.
    job.startWaitSeconds = 12;
    log.Clear();
    start = transport.Ms();
    previous = SetHidBackend(&nothing);
    EXPECT_EQ(UpdateThread(&job), ExitNoBootloader);
    SetHidBackend(previous);
    EXPECT_TRUE(log.Contains(" I Start wait 12 sec\n"));
    EXPECT_GE(transport.Ms() - start, 12000u + 21 * 250);
}

TEST_F(Update, ASilentBootloaderGetsTwelveRequests)
{
    auto memory = PlugBootloader();
    memory->bootFaults.silent = true;
    EXPECT_EQ(UpdateThread(&job), ExitNoTargetInfo);
    EXPECT_EQ(log.Count(" W Error getting target info TIMEOUT\n"), 12);
    EXPECT_TRUE(log.Contains(" W Error entering bootloader\n"));
    EXPECT_FALSE(log.Contains("Burn start"));
}

TEST_F(Update, TargetInfoAfterSomeHolds)
{
    auto memory = PlugBootloader();
    memory->bootFaults.holdsBeforeTargetInfo = 3;
    EXPECT_EQ(UpdateThread(&job), ExitSuccess);
    EXPECT_EQ(log.Count("Error getting target info"), 2);
}

TEST_F(Update, OutcomesOfFaultyBootloaders)
{
    struct Case {
        const char* what;
        void (*fault)(SimBootloaderFaults&);
        int exit;
        std::vector<const char*> logged;
    } cases[] = {
        {"firmware not valid after the burn",
         [](SimBootloaderFaults& f) { f.badByteAtBlock = 5; },
         ExitUserNotValid,
         {" W User not valid\n"}},
        {"acknowledgements of a batch swapped",
         [](SimBootloaderFaults& f) { f.swapAcksAtBlock = 1; },
         ExitBurnFailed,
         {" W 2\n", " W Packet sequence num error. Expected (0) got (1)\n", " W Error burning uP flash: PROTOERR\n"}},
        {"an ACKN of the wrong type",
         [](SimBootloaderFaults& f) { f.wrongTypeAt = 5; },
         ExitBurnFailed,
         {" W Expected an ACKN packet. Got a (1025)\n"}},
        {"a corrupted reply",
         [](SimBootloaderFaults& f) { f.corruptCrcAt = 10; },
         ExitBurnFailed,
         {" W CRC-\n", " W Error getting packet : CRCERROR\n"}},
        {"pulled out during the burn",
         [](SimBootloaderFaults& f) { f.unplugAtBlock = 40; },
         ExitBurnFailed,
         {" W Error burning uP flash: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
        auto memory = PlugBootloader();
        c.fault(memory->bootFaults);
        log.Clear();
        EXPECT_EQ(UpdateThread(&job), c.exit) << log.Text();
        for (const char* line : c.logged) EXPECT_TRUE(log.Contains(line)) << line << log.Text();
    }
}

TEST_F(Update, ProgressReportsAndCallback)
{
    std::vector<std::uint16_t> reported;
    bus.Plug(std::make_unique<ProgressSpy>(std::make_unique<SimBootloader>("SIM0001"), reported));
    InitTransport();
    SetDeviceFilter(BootloaderFilter());
    AvrTargetController link;
    ASSERT_TRUE(link.Connect());
    std::vector<std::uint32_t> done;
    link.progressCallback = [](void* user, std::uint32_t bytes, std::uint32_t total) {
        EXPECT_EQ(total, FirmwareImageSize);
        static_cast<std::vector<std::uint32_t>*>(user)->push_back(bytes);
    };
    link.progressUser = &done;
    link.SetImagePath(imagePath.c_str());
    ASSERT_EQ(link.BurnImage(), LinkOk);
    EXPECT_EQ(reported, (std::vector<std::uint16_t>{142, 285, 428, 571, 714, 857, 1000}));
    ASSERT_EQ(done.size(), 57u);
    for (std::size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i], i * 512);
    link.Close();
}

TEST_F(Update, ImagesTheTargetCannotTake)
{
    struct Case {
        const char* what;
        std::string image;
    } cases[] = {
        {"shorter than required", std::string(FirmwareImageSize - 256, 'x')},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
        PlugBootloader();
        std::string path = dir.Write("other.bin", c.image);
        InitTransport();
        SetDeviceFilter(BootloaderFilter());
        AvrTargetController link;
        ASSERT_TRUE(link.Connect());
        link.SetImagePath(path.c_str());
        std::uint32_t before = bus.HostReportsSeen(bus.Paths().front());
        EXPECT_EQ(link.BurnImage(), LinkOther);
        EXPECT_EQ(bus.HostReportsSeen(bus.Paths().front()), before + 1); // the TargetInfo request alone
        link.Close();
    }
}

TEST_F(Update, AMissingImageEndsEveryAttempt)
{
    job.imagePath = dir.Path() + "/gone.bin";
    EXPECT_EQ(UpdateThread(&job), ExitNoImage);
    EXPECT_TRUE(log.Contains(" W File " + dir.Path() + "/gone.bin does not exist\n"));
}

// Bytes read and checked beforehand are what is burnt, whatever has become
// of the file since: replaced by another image, or gone.
TEST_F(Update, GivenBytesAreBurntAndTheFileIsNotReadAgain)
{
    const std::vector<std::uint8_t> other = MakeFirmwareImage(MadeUpFirmwarePayload(4096, 7), "2.06 02.12.2026");
    const std::string replaced = dir.Write("new.bin", std::string(other.begin(), other.end()));
    for (bool gone : {false, true}) {
        if (gone) std::remove(replaced.c_str());
        auto memory = PlugBootloader();
        job.image =
            std::make_shared<const std::vector<std::uint8_t>>(MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion));
        EXPECT_EQ(UpdateThread(&job), ExitSuccess) << log.Text();
        EXPECT_EQ(ImageVersionText(memory->flash), NewVersion) << gone;
        EXPECT_FALSE(log.Contains("does not exist"));
        SleepMs(500); // booted: back as a sensor, out of the way of the next
        bus.Unplug(bus.Paths().front());
    }
}

// Forwards to a bootloader and asks the attempt to stop when the bootloader
// is asked for its description for the `at`th time.
class StopAtTargetInfo final : public SimDevice {
public:
    StopAtTargetInfo(std::unique_ptr<SimBootloader> inner, int at, std::atomic<bool>& stop)
        : inner_(std::move(inner)), at_(at), stop_(stop)
    {}
    SimIdentity Identity() const override { return inner_->Identity(); }
    void OnPlugged(SimContext& ctx) override { inner_->OnPlugged(ctx); }
    void OnTimer(SimContext& ctx) override { inner_->OnTimer(ctx); }
    void OnHostReport(const std::uint8_t* payload, SimContext& ctx) override
    {
        if (std::memcmp(payload, BootMarker, 4) == 0 && (payload[4] | payload[5] << 8) == CmdTargetInfo && --at_ == 0)
            stop_ = true;
        inner_->OnHostReport(payload, ctx);
    }

private:
    std::unique_ptr<SimBootloader> inner_;
    int at_;
    std::atomic<bool>& stop_;
};

// A bootloader that never answers would hold a unit for twelve requests a
// try: a stop ends the attempt at its next step instead.
TEST_F(Update, AStopEndsTheAttemptAtItsNextStep)
{
    auto model = std::make_unique<SimBootloader>("SIM0001");
    model->Memory()->bootFaults.silent = true;
    std::atomic<bool> stop{false};
    bus.Plug(std::make_unique<StopAtTargetInfo>(std::move(model), 2, stop));
    job.stop = [&stop] { return stop.load(); };
    const std::uint32_t start = transport.Ms();
    EXPECT_EQ(UpdateThread(&job), ExitStopped);
    EXPECT_EQ(log.Count(" W Error getting target info TIMEOUT\n"), 2) << log.Text();
    EXPECT_TRUE(log.Contains(" W Update stopped\n"));
    EXPECT_FALSE(log.Contains("Error entering bootloader"));
    // Two requests with their holds and pauses (6.25 s), not twelve (37 s);
    // the pause after the second ends at once.
    EXPECT_LT(transport.Ms() - start, 6250u + 100);
}

// Nothing that discovery takes at first; `arrivesMs` after it was plugged
// in, the bootloader of `serial` takes its place.
class ArrivesLater final : public SimDevice {
public:
    ArrivesLater(std::unique_ptr<SimBootloader> next, std::uint32_t arrivesMs)
        : next_(std::move(next)), arrivesMs_(arrivesMs)
    {}
    SimIdentity Identity() const override { return {}; }
    void OnPlugged(SimContext& ctx) override { ctx.Replug(std::move(next_), 0, arrivesMs_ * 1000); }
    void OnHostReport(const std::uint8_t*, SimContext&) override {}

private:
    std::unique_ptr<SimBootloader> next_;
    std::uint32_t arrivesMs_;
};

// Polled for through the 12 s start wait, the bootloader is looked for at 0,
// 250, 500, ... ms, and taken 2 s after the first look that finds it, but
// never after the wait's end; the arrival times are chosen around that grid.
TEST_F(Update, APolledStartWaitEndsOnceTheBootloaderHasSettled)
{
    struct Arrival {
        const char* serial;
        std::uint32_t ms; // 0: there from the start
    };
    const struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        int exit;
        const char* found;  // the log line, or null for none
        std::uint32_t wait; // the start wait's length
    } cases[] = {
        {"there from the start", {{"SIM0001", 0}}, ExitSuccess, " I Bootloader found after 0 ms\n", 2000},
        // A sensor's restart: seen at the look after 350 ms.
        {"after 350 ms", {{"SIM0001", 350}}, ExitSuccess, " I Bootloader found after 500 ms\n", 2500},
        {"on a look", {{"SIM0001", 750}}, ExitSuccess, " I Bootloader found after 750 ms\n", 2750},
        {"another unit's first",
         {{"SIM0002", 100}, {"SIM0001", 350}},
         ExitSuccess,
         " I Bootloader found after 500 ms\n",
         2500},
        // Seen late: taken at the wait's end, not 2 s after the look.
        {"late", {{"SIM0001", 10400}}, ExitSuccess, " I Bootloader found after 10500 ms\n", 12000},
        // After the last look: the first try after the wait takes it.
        {"after the last look", {{"SIM0001", 11900}}, ExitSuccess, nullptr, 12000},
        {"only another unit's", {{"SIM0002", 100}}, ExitNoBootloader, nullptr, 12000},
    };
    job.filter = WithSerial(BootloaderFilter(), "SIM0001");
    job.startWaitSeconds = UpdateStartWaitSeconds;
    job.pollBootloader = true;
    job.foundSettleMs = 2000;
    job.waitedMs = &waited;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::shared_ptr<SimSensorMemory>> memories;
        for (const Arrival& arrival : c.arrivals) {
            auto model = std::make_unique<SimBootloader>(arrival.serial);
            memories[arrival.serial] = model->Memory();
            if (arrival.ms == 0)
                bus.Plug(std::move(model));
            else
                bus.Plug(std::make_unique<ArrivesLater>(std::move(model), arrival.ms));
        }
        log.Clear();
        waited = 0;
        EXPECT_EQ(UpdateThread(&job), c.exit) << log.Text();
        EXPECT_EQ(waited, c.wait);
        EXPECT_TRUE(log.Contains(" I Start wait 12 sec\n"));
        EXPECT_EQ(log.Count("Bootloader found"), c.found ? 1 : 0) << log.Text();
        if (c.found) {
            EXPECT_TRUE(log.Contains(c.found)) << log.Text();
        }
        for (const auto& [serial, memory] : memories)
            EXPECT_EQ(ImageVersionText(memory->flash) == NewVersion, serial == "SIM0001" && c.exit == ExitSuccess)
                << serial;
        SleepMs(500); // booted: back as a sensor
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
    }
}

// A stop during the polled wait ends the attempt at the next look.
TEST_F(Update, AStopEndsAPolledStartWait)
{
    job.startWaitSeconds = UpdateStartWaitSeconds;
    job.pollBootloader = true;
    const std::uint32_t stopAt = transport.Ms() + 1000;
    job.stop = [&] { return transport.Ms() >= stopAt; };
    EXPECT_EQ(UpdateThread(&job), ExitStopped);
    EXPECT_TRUE(log.Contains(" W Update stopped\n"));
    EXPECT_LT(transport.Ms() - stopAt, 50u + 1);
}

// The worker's own thread: the test thread only polls it, so the virtual
// clock has one user at a time.
bool WaitForWorker(FwUpdate& worker)
{
    for (int i = 0; i < 100000 && worker.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return !worker.IsRunning();
}

TEST_F(Update, WorkerRetriesAndReports)
{
    worker.SetTransport((dir.Path() + "/gone.bin").c_str(), TransportUsbHid, 2);
    ASSERT_TRUE(worker.SetFilter(BootloaderFilter()));
    worker.burnMode = true;
    ASSERT_TRUE(worker.StartUpdate());
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_EQ(worker.GetResult(), ExitNoImage);
    EXPECT_EQ(log.Count(" W File "), 3);
    EXPECT_TRUE(log.Contains(" I Update failed, retry 1\n"));
    EXPECT_TRUE(log.Contains(" I Update failed, retry 2\n"));
    EXPECT_FALSE(log.Contains("retry 3"));
}

TEST_F(Update, AFailedAttemptThenAGoodOne)
{
    auto memory = PlugBootloader();
    memory->bootFaults.unplugAtBlock = 30;
    memory->bootFaults.unplugAbsentMicros = 300000; // a reset: it comes back
    worker.SetTransport(imagePath.c_str(), TransportUsbHid, 2);
    ASSERT_TRUE(worker.SetFilter(BootloaderFilter()));
    worker.burnMode = true;
    ASSERT_TRUE(worker.StartUpdate());
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_EQ(worker.GetResult(), ResultSuccess) << log.Text();
    EXPECT_TRUE(log.Contains(" I Update failed, retry 1\n"));
    EXPECT_EQ(worker.GetPercentage(), 100);

    // A new start begins at 0 again.
    FakeBackend nothing;
    HidBackend* previous = SetHidBackend(&nothing);
    worker.SetTransport(imagePath.c_str(), TransportUsbHid, 0);
    ASSERT_TRUE(worker.SetFilter(BootloaderFilter()));
    ASSERT_TRUE(worker.StartUpdate());
    EXPECT_EQ(worker.GetPercentage(), 0);
    ASSERT_TRUE(WaitForWorker(worker));
    SetHidBackend(previous);
    EXPECT_EQ(worker.GetResult(), ExitNoBootloader);
}

// A stopped update is not tried again; the worker tells which attempt runs.
TEST_F(Update, AStoppedUpdateIsNotRetried)
{
    PlugBootloader();
    worker.SetTransport(imagePath.c_str(), TransportUsbHid, 2);
    ASSERT_TRUE(worker.SetFilter(BootloaderFilter()));
    worker.burnMode = true;
    EXPECT_EQ(worker.Attempt(), 1u);
    EXPECT_EQ(worker.Attempts(), 3u);
    worker.StopWhen([] { return true; });
    ASSERT_TRUE(worker.StartUpdate());
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_EQ(worker.GetResult(), ExitStopped);
    EXPECT_EQ(worker.GetResult(), 13);
    EXPECT_FALSE(log.Contains("retry")) << log.Text();
    EXPECT_FALSE(log.Contains("Burn start"));
    EXPECT_EQ(worker.Attempt(), 1u);
}

// A backend whose first listing waits until the test lets it go.
class GatedBackend final : public HidBackend {
public:
    std::promise<void> gate;
    bool ListInterfaces(std::vector<HidInterface>&, std::size_t) override
    {
        if (!opened_) {
            opened_ = true;
            gate.get_future().wait();
        }
        return true;
    }
    std::unique_ptr<HidHandle> Open(const std::string&, int& error) override
    {
        error = ENOENT;
        return nullptr;
    }

private:
    bool opened_ = false;
};

TEST_F(Update, StartingWhileRunningChangesNothing)
{
    GatedBackend gated;
    HidBackend* previous = SetHidBackend(&gated);
    worker.SetTransport(imagePath.c_str(), TransportUsbHid, 0);
    ASSERT_TRUE(worker.SetFilter(BootloaderFilter()));
    worker.burnMode = true;
    ASSERT_TRUE(worker.StartUpdate());
    EXPECT_FALSE(worker.StartUpdate());
    EXPECT_TRUE(log.Contains(" W Still running!\n"));
    EXPECT_EQ(worker.GetResult(), ResultRunning);
    gated.gate.set_value();
    ASSERT_TRUE(WaitForWorker(worker));
    SetHidBackend(previous);
    EXPECT_EQ(worker.GetResult(), ExitNoBootloader);
}

TEST_F(Update, TransportKindAndFilter)
{
    worker.SetTransport(imagePath.c_str(), 1, 0);
    EXPECT_TRUE(log.Contains(" C Only USB HID support for now...\n"));
    EXPECT_FALSE(worker.SetFilter(BootloaderFilter()));
    EXPECT_TRUE(log.Contains(" W Wrong type\n"));
    worker.Init();
    EXPECT_EQ(worker.GetResult(), ResultNoThread);
    EXPECT_FALSE(worker.IsRunning());
}

} // namespace
