// The production line on the simulated bus, driven through the transport and
// the sensor protocol as a host drives it, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "firmware/AvrTargetController.h"
#include "firmware/BootProtocol.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FwUpdate.h"
#include "firmware/UpdateSequence.h"
#include "sim/SimLine.h"
#include "support/Clock.h"
#include "tests/sensor/SensorHostStub.h"
#include "tests/usb/FakeHid.h"

namespace {

constexpr std::uint64_t Ms = 1000;
constexpr std::uint64_t Idle = 3000 * Ms;
constexpr std::uint64_t Gap = 800 * Ms;

using Units = std::vector<std::string>;

// What is on the bus now: "sensor SIM0001", "bootloader SIM0002".
Units OnBus(SimBus& bus)
{
    Units units;
    for (const std::string& path : bus.Paths()) {
        SimIdentity identity = bus.Device(path)->Identity();
        units.push_back((identity.productId == SensorProductId ? "sensor " : "bootloader ") + identity.serial);
    }
    return units;
}

class SimLineTest : public testing::Test {
protected:
    SimLineTest() : transport(bus) {}

    std::uint64_t Now() { return transport.Clock().NowMicros(); }
    void At(std::uint64_t micros)
    {
        ASSERT_GE(micros, Now());
        transport.Clock().Advance(micros - Now());
    }
    Units OnBus() { return ::OnBus(bus); }
    // Moves on in steps of `stepMicros` until the bus holds `units`; when it does.
    std::uint64_t WaitFor(const Units& units, std::uint64_t stepMicros = 10 * Ms)
    {
        for (std::uint64_t end = Now() + 60000 * Ms; Now() < end; At(Now() + stepMicros))
            if (OnBus() == units) return Now();
        ADD_FAILURE() << "the bus never held " << (units.empty() ? "nothing" : units[0]);
        return Now();
    }

    // One exchange with the sensor on the bus, found first when none is held.
    bool Exchange(CommandFrame& frame)
    {
        if (!host.device) host.device = FindDevice();
        return host.device && SendReceive(host, frame);
    }
    bool Exchange(std::uint16_t command)
    {
        CommandFrame frame = CommandFrame::For(command);
        if (command == CmdSetSettings) PutSettings(frame, settings);
        if (command == CmdSetCalibration) PutCalibration(frame, calibration);
        return Exchange(frame);
    }

    // What the bus ends on once the transport has given its clock back: one
    // that stands still, not real time, through which a hub would first run
    // all the units it has yet to bring.
    VirtualClock afterwards;
    ScopedClock useAfterwards{afterwards};
    SimBus bus;
    TransportOn transport;
    RecordingWindow host;
    // What the writes send: a sensor's factory defaults.
    SettingsRecord settings = SimSensorMemory("").settings;
    CalibrationRecord calibration = SimSensorMemory("").calibration;
};

TEST_F(SimLineTest, UnitsNobodyTalksToComeInTurnAndGo)
{
    std::shared_ptr<SimLine> line = StartLine(bus, DefaultLine(4));
    const Units units = {"sensor SIM0001", "bootloader SIM0002", "sensor SIM0003", "bootloader SIM0004"};
    const std::uint64_t start = Now();
    for (std::size_t k = 0; k < units.size(); ++k) {
        SCOPED_TRACE(units[k]);
        const std::uint64_t arrival = start + k * (Idle + Gap);
        At(arrival);
        EXPECT_EQ(OnBus(), Units{units[k]});
        At(arrival + Idle - 1);
        EXPECT_EQ(OnBus(), Units{units[k]});
        At(arrival + Idle);
        EXPECT_EQ(OnBus(), Units{});
        At(arrival + Idle + Gap - 1);
        EXPECT_EQ(OnBus(), Units{});
    }
    At(Now() + 3600000 * Ms);
    EXPECT_EQ(OnBus(), Units{});
    EXPECT_EQ(line->Arrived(), 4);
    EXPECT_EQ(line->Left(), 4);
}

TEST_F(SimLineTest, StatusPollingKeepsNoUnitAndEveryOtherExchangeDoes)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint16_t>> exchanges; // ms after the arrival, command
        std::uint64_t leavesMs; // 3 s after the arrival, or after the last exchange that keeps it
    } cases[] = {
        {"status only", {}, 3000},
        {"a settings read", {{1100, CmdGetSettings}}, 4100},
        {"reads and writes",
         {{900, CmdGetCalibration}, {2500, CmdSetSettings}, {4300, CmdSetCalibration}, {5100, CmdGetSettings}},
         8100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.device.reset();
        const std::uint64_t arrival = Now();
        StartLine(bus, DefaultLine(1));
        // The window's supervision: a status five times a second, on and on.
        auto exchange = c.exchanges.begin();
        for (std::uint64_t poll = 200; poll <= 10000; poll += 200) {
            for (; exchange != c.exchanges.end() && exchange->first < poll; ++exchange) {
                At(arrival + exchange->first * Ms);
                EXPECT_TRUE(Exchange(exchange->second)) << exchange->first;
            }
            At(arrival + poll * Ms);
            const bool there = poll < c.leavesMs;
            EXPECT_EQ(OnBus().size(), there ? 1u : 0u) << poll;
            if (there) Exchange(CmdGetStatus); // may meet it leaving
        }
    }
}

// Just enough of a front end for the firmware update.
class WaitingFrontEnd final : public UpdateFrontEnd {
public:
    explicit WaitingFrontEnd(SensorHost* host) : host_(host) {}
    void ReleaseTransport() override
    {
        if (host_) host_->Disconnect();
    }
    void Pause(std::uint32_t) override {}
    bool StopRequested() override { return false; }
    void Follow(FwUpdate& worker) override
    {
        // The worker's thread moves the virtual clock; this one only looks.
        while (worker.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void Wait(std::uint32_t) override {}

private:
    SensorHost* host_;
};

TEST_F(SimLineTest, AUnitBurntThroughItsBootloaderStaysTheSameUnit)
{
    constexpr char NewVersion[] = "2.05 01.12.2026";
    TempDir dir;
    const std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
    const std::string imagePath = dir.Write("new.bin", std::string(image.begin(), image.end()));
    std::shared_ptr<SimLine> line = StartLine(bus, DefaultLine(2));

    // The sensor goes into its bootloader and comes back; the bare
    // bootloader comes back as a sensor.
    for (int index : {0, 1}) {
        const std::string serial = SimSerialNumber(index + 1);
        SCOPED_TRACE(serial);
        const bool isSensor = index == 0;
        WaitFor({(isSensor ? "sensor " : "bootloader ") + serial});
        const std::vector<std::string> before = bus.Paths();
        UpdateRequest request;
        request.imagePath = imagePath;
        if (isSensor) {
            host.device = FindDevice();
            ASSERT_TRUE(host.device);
            request.sensor = &host;
        } else {
            request.bootloaderFilter = WithSerial(BootloaderFilter(), serial);
            request.startAtOnce = true;
        }
        WaitingFrontEnd frontEnd(request.sensor);
        const UpdateReport report = RunUpdate(request, frontEnd);
        ASSERT_EQ(report.outcome, UpdateOutcome::Finished);
        EXPECT_EQ(report.result, ResultSuccess);

        const std::uint64_t back = WaitFor({"sensor " + serial}, Ms);
        EXPECT_NE(bus.Paths(), before);
        EXPECT_EQ(line->Arrived(), index + 1);
        StatusReply status{};
        host.device = FindDevice();
        ASSERT_TRUE(host.device);
        ASSERT_TRUE(GetStatus(host, status));
        EXPECT_STREQ(status.FirmwareText, NewVersion);
        EXPECT_EQ(line->Memory(index)->firmwareText, NewVersion);

        // Three seconds from its return, the status notwithstanding.
        At(back + Idle - Ms);
        EXPECT_EQ(OnBus(), Units{"sensor " + serial});
        At(back + Idle);
        EXPECT_EQ(OnBus(), Units{});
        EXPECT_EQ(line->Left(), index + 1);
        host.device.reset();
    }
    At(Now() + 60000 * Ms);
    EXPECT_EQ(OnBus(), Units{});
}

TEST_F(SimLineTest, InTheBootloaderItWasSentIntoAUnitWaitsLongerForTheHost)
{
    constexpr std::uint64_t RestartIdle = 15000 * Ms;
    std::shared_ptr<SimLine> line = StartLine(bus, DefaultLine(2));
    EXPECT_TRUE(Exchange(CmdEnterBootloader));
    host.device.reset();
    const std::uint64_t there = WaitFor({"bootloader SIM0001"}, Ms);
    At(there + RestartIdle - Ms);
    EXPECT_EQ(OnBus(), Units{"bootloader SIM0001"});
    At(there + RestartIdle);
    EXPECT_EQ(OnBus(), Units{});
    At(there + RestartIdle + Gap);
    EXPECT_EQ(OnBus(), Units{"bootloader SIM0002"});
    EXPECT_EQ(line->Arrived(), 2);
    EXPECT_EQ(line->Left(), 1);
}

TEST_F(SimLineTest, FaultsHitTheirOwnUnitAndTheLineGoesOn)
{
    SimLineOptions options = DefaultLine(5);
    for (SimLineUnit& unit : options.units) unit.bootloader = false;
    options.units[0].faults.forgetWrites = true;
    options.units[2].link.unplugAtHostReport = 1;
    options.units[3].link.stalled = true;
    std::shared_ptr<SimLine> line = StartLine(bus, options);

    // Writes a new name and reads it back.
    auto outcome = [this]() -> std::string {
        host.device = FindDevice();
        CommandFrame read = CommandFrame::For(CmdGetSettings);
        if (!Exchange(read)) return OnBus().empty() ? "pulled" : "no answer";
        settings = SettingsFrom(read);
        std::strcpy(settings.Name, "LINE");
        settings.Seal();
        read = CommandFrame::For(CmdGetSettings);
        if (!Exchange(CmdSetSettings) || !Exchange(read)) return "failed";
        return SettingsFrom(read).Name == std::string("LINE") ? "stored" : "forgotten";
    };
    const Units outcomes = {"forgotten", "stored", "pulled", "no answer", "stored"};
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        const std::string unit = "sensor " + SimSerialNumber(static_cast<int>(k + 1));
        WaitFor({unit});
        const std::uint64_t start = Now();
        EXPECT_EQ(outcome(), outcomes[k]) << unit;
        const std::uint64_t end = Now();
        // Gone three seconds after its last exchange, or at once when pulled
        // (while it was exchanged with); the next one comes 0.8 s later.
        const bool pulled = outcomes[k] == "pulled";
        const std::uint64_t seenGone = WaitFor({}, Ms);
        const std::uint64_t goneFrom = pulled ? start : seenGone - Ms;
        const std::uint64_t goneBy = pulled ? end : seenGone;
        if (!pulled) {
            EXPECT_GT(goneFrom, start + Idle - Ms) << unit;
            EXPECT_LE(goneBy, end + Idle + Ms) << unit;
        }
        if (k + 1 == outcomes.size()) break;
        const std::uint64_t next = WaitFor({"sensor " + SimSerialNumber(static_cast<int>(k + 2))}, Ms);
        EXPECT_GE(next, goneFrom + Gap) << unit;
        EXPECT_LE(next, goneBy + Gap + Ms) << unit;
    }
    EXPECT_EQ(line->Arrived(), 5);
    At(Now() + Idle);
    EXPECT_EQ(line->Left(), 5);
}

// A hub: a unit on every port from the start, each port swapping its own.
TEST_F(SimLineTest, OnAHubAUnitKeptOnOnePortHoldsUpNoOther)
{
    const std::uint64_t start = Now();
    std::shared_ptr<SimLine> hub = StartLine(bus, DefaultHub(3));
    // Only SIM0001 is worked with: a settings read every second to 5.5 s,
    // the last arriving 1 ms after it is sent, so it leaves at 8.501 s and
    // SIM0008 takes its port at 9.301 s. The others are swapped every 3.8 s,
    // serial numbers going on in order of arrival.
    const std::vector<std::uint64_t> readsMs = {500, 1500, 2500, 3500, 4500, 5500};
    const struct {
        std::uint64_t ms;
        Units units;
    } looks[] = {
        {0, {"sensor SIM0001", "bootloader SIM0002", "sensor SIM0003"}},
        {2999, {"sensor SIM0001", "bootloader SIM0002", "sensor SIM0003"}},
        {3000, {"sensor SIM0001"}},
        {3799, {"sensor SIM0001"}},
        {3800, {"sensor SIM0001", "bootloader SIM0004", "sensor SIM0005"}},
        {6799, {"sensor SIM0001", "bootloader SIM0004", "sensor SIM0005"}},
        {6800, {"sensor SIM0001"}},
        {7600, {"sensor SIM0001", "bootloader SIM0006", "sensor SIM0007"}},
        {8450, {"sensor SIM0001", "bootloader SIM0006", "sensor SIM0007"}},
        {8550, {"bootloader SIM0006", "sensor SIM0007"}},
        {9250, {"bootloader SIM0006", "sensor SIM0007"}},
        {9350, {"bootloader SIM0006", "sensor SIM0007", "bootloader SIM0008"}},
        {10600, {"bootloader SIM0008"}},
        {11400, {"bootloader SIM0008", "sensor SIM0009", "bootloader SIM0010"}},
    };
    auto read = readsMs.begin();
    for (const auto& look : looks) {
        for (; read != readsMs.end() && *read < look.ms; ++read) {
            At(start + *read * Ms);
            if (!host.device) host.device = FindDevice(WithSerial(SensorFilter(), "SIM0001"));
            EXPECT_TRUE(Exchange(CmdGetSettings)) << *read;
        }
        At(start + look.ms * Ms);
        EXPECT_EQ(OnBus(), look.units) << look.ms;
    }
    EXPECT_EQ(hub->Arrived(), 10);
    EXPECT_EQ(hub->Left(), 7);

    // Units come until the serial numbers run out.
    EXPECT_EQ(hub->Count(), 9999);
    ASSERT_TRUE(hub->Memory(9998));
    EXPECT_EQ(hub->Memory(9998)->serial, "SIM9999");
    EXPECT_FALSE(hub->Memory(9999));
}

TEST_F(SimLineTest, OnAHubAUnitBackFromItsBootloaderKeepsItsPort)
{
    // Sensors only, so that the unit in a finished one's place can be read;
    // after the last the ports stay empty.
    SimLineOptions options;
    options.ports = 2;
    options.units.resize(7);
    const std::uint64_t start = Now();
    std::shared_ptr<SimLine> hub = StartLine(bus, options);
    auto open = [this](const std::string& serial) {
        host.device = FindDevice(WithSerial(SensorFilter(), serial));
        return host.device != nullptr;
    };

    // SIM0001 gets a name, then goes into its bootloader.
    ASSERT_TRUE(open("SIM0001"));
    CommandFrame read = CommandFrame::For(CmdGetSettings);
    ASSERT_TRUE(Exchange(read));
    settings = SettingsFrom(read);
    std::strcpy(settings.Name, "HUB");
    settings.Seal();
    ASSERT_TRUE(Exchange(CmdSetSettings));
    ASSERT_TRUE(Exchange(CmdEnterBootloader));
    host.device.reset();
    WaitFor({"sensor SIM0002", "bootloader SIM0001"}, Ms);

    // Its bootloader keeps the port for 15 s while the other port swaps
    // SIM0002 (3 s after it came), SIM0003 and SIM0004 (each 3.8 s later).
    for (const auto& [ms, units] : std::vector<std::pair<std::uint64_t, Units>>{
             {3000, {"bootloader SIM0001"}},
             {3800, {"bootloader SIM0001", "sensor SIM0003"}},
             {7600, {"bootloader SIM0001", "sensor SIM0004"}},
             {9900, {"bootloader SIM0001", "sensor SIM0004"}},
         }) {
        At(start + ms * Ms);
        EXPECT_EQ(OnBus(), units) << ms;
    }
    {
        SetDeviceFilter(WithSerial(BootloaderFilter(), "SIM0001"));
        AvrTargetController link;
        ASSERT_TRUE(link.Connect());
        EXPECT_EQ(link.SendCommand(CmdStartUser, 1000), LinkOk);
        link.Close(); // and the transport with it
        InitTransport();
        SetDeviceFilter(SensorFilter());
    }
    // Back as the same unit: its name kept, in the same memory.
    const std::uint64_t back = WaitFor({"sensor SIM0004", "sensor SIM0001"}, Ms);
    EXPECT_LT(back, start + 10600 * Ms); // SIM0004 is still there
    ASSERT_TRUE(open("SIM0001"));
    read = CommandFrame::For(CmdGetSettings);
    ASSERT_TRUE(Exchange(read));
    EXPECT_STREQ(SettingsFrom(read).Name, "HUB");
    EXPECT_STREQ(hub->Memory(0)->settings.Name, "HUB");
    host.device.reset();
    EXPECT_EQ(hub->Arrived(), 4);
    EXPECT_EQ(hub->Left(), 2);

    // SIM0004 goes at 10.6 s and SIM0005 takes its port at 11.4 s; SIM0001
    // goes 3 s after that read, so the next, SIM0006, comes into its port
    // before SIM0005 leaves (at 14.4 s) for SIM0007.
    At(start + 11399 * Ms);
    EXPECT_EQ(OnBus(), Units{"sensor SIM0001"});
    At(start + 11400 * Ms);
    EXPECT_EQ(OnBus(), (Units{"sensor SIM0001", "sensor SIM0005"}));
    const std::uint64_t next = WaitFor({"sensor SIM0005", "sensor SIM0006"}, Ms);
    EXPECT_GT(next, back + Idle + Gap);
    EXPECT_LT(next, start + 14400 * Ms);
    ASSERT_TRUE(open("SIM0006"));
    read = CommandFrame::For(CmdGetSettings);
    ASSERT_TRUE(Exchange(read));
    EXPECT_STREQ(SettingsFrom(read).Name, SimSensorMemory("").settings.Name);
    EXPECT_NE(hub->Memory(5), hub->Memory(0));
    host.device.reset();

    // SIM0007 is the last; then both ports stay empty.
    At(start + 15199 * Ms);
    EXPECT_EQ(OnBus(), Units{"sensor SIM0006"});
    At(start + 15200 * Ms);
    EXPECT_EQ(OnBus(), (Units{"sensor SIM0006", "sensor SIM0007"}));
    At(Now() + 60000 * Ms);
    EXPECT_EQ(OnBus(), Units{});
    EXPECT_EQ(hub->Arrived(), 7);
    EXPECT_EQ(hub->Left(), 7);
}

} // namespace
