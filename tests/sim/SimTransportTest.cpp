// The transport end to end on the simulated bus with its link timing.
#include <gtest/gtest.h>

#include <cstring>

#include "common/LogCapture.h"
#include "sim/ScriptedDevice.h"
#include "sim/SimBus.h"
#include "tests/usb/FakeHid.h"
#include "usb/USBinterfaceHID.h"

namespace {

class SimTransport : public testing::Test {
protected:
    SimTransport() : transport(bus) {}

    ScriptedDevice* PlugSensor(const std::string& serial, const SimFaults& faults = {})
    {
        auto device = std::make_unique<ScriptedDevice>(serial);
        ScriptedDevice* model = device.get();
        paths.push_back(bus.Plug(std::move(device), faults));
        return model;
    }

    SimBus bus;
    TransportOn transport;
    std::vector<std::string> paths;
    std::uint8_t request[64] = {0x11, 0x22, 'q'};
    std::uint8_t reply[64] = {};
};

TEST_F(SimTransport, TransactRoundTripTakesTheLinkTime)
{
    PlugSensor("SIM0001");
    auto device = FindDevice();
    ASSERT_TRUE(device);
    EXPECT_STREQ(device->serial, "SIM0001");
    std::uint32_t start = transport.Ms();
    ASSERT_TRUE(Transact(*device, request, 64, reply, 200));
    // One report out and one in at a report per millisecond.
    EXPECT_LE(transport.Ms() - start, 3u);
    EXPECT_EQ(std::memcmp(reply, request, 64), 0);
}

TEST_F(SimTransport, TwoSensorsOldestFirstAndNeverListedTwice)
{
    PlugSensor("SIM0001");
    PlugSensor("SIM0002");
    auto first = FindDevice();
    auto second = FindDevice();
    ASSERT_TRUE(first && second);
    EXPECT_STREQ(first->serial, "SIM0001");
    EXPECT_STREQ(second->serial, "SIM0002");
    EXPECT_FALSE(FindDevice());
    EXPECT_EQ(ListedDevices().size(), 2u);
    // Both work side by side on this thread.
    ASSERT_TRUE(Transact(*second, request, 64, reply, 200));
    ASSERT_TRUE(Transact(*first, request, 64, reply, 200));
}

TEST_F(SimTransport, DeviceTextAndStatusAreKeptApartFromReplies)
{
    ScriptedDevice* model = PlugSensor("SIM0001");
    model->SetHandler([](const std::uint8_t* payload, SimContext& ctx) {
        ctx.Send(ScriptedDevice::TextReport("booting").data());
        ctx.Send(ScriptedDevice::StatusReport().data());
        ctx.Send(payload, 3000);
    });
    auto device = FindDevice();
    ASSERT_TRUE(Transact(*device, request, 64, reply, 200));
    EXPECT_EQ(reply[2], 'q');
    EXPECT_EQ(device->TextLines(), std::vector<std::string>{"booting"});
    Report status;
    ASSERT_TRUE(device->LastStatus(status));
    EXPECT_EQ(status[1] | status[2] << 8, KindStatusReport);
}

TEST_F(SimTransport, ALateReplyIsReturnedByTheNextReceive)
{
    SimFaults faults;
    faults.delayDeviceReport = 1;
    faults.delayMicros = 1500000;
    PlugSensor("SIM0001", faults);
    auto device = FindDevice();
    LogCapture log;
    std::uint32_t start = transport.Ms();
    EXPECT_FALSE(Transact(*device, request, 64, reply, 200));
    EXPECT_GE(transport.Ms() - start, 1003u);
    EXPECT_EQ(log.Text(), ""); // the overall time-out ends it without a word

    SleepEx(600, true); // the late reply arrives meanwhile
    std::uint8_t second[64] = {0x33, 0x44};
    ASSERT_TRUE(Transact(*device, second, 64, reply, 200));
    EXPECT_EQ(reply[0], 0x11); // the first request's echo
    ASSERT_TRUE(Transact(*device, second, 64, reply, 200));
    EXPECT_EQ(reply[0], 0x33);
}

TEST_F(SimTransport, AFloodBetweenExchangesLeavesTheNextOneItsReply)
{
    SimFaults faults;
    faults.floodAtHostReport = 1;
    faults.floodReports = 300; // more than the host keeps unread
    faults.floodAfterAnswer = true;
    PlugSensor("SIM0001", faults);
    auto device = FindDevice();
    ASSERT_TRUE(Transact(*device, request, 64, reply, 200));
    // Nothing reads while the flood comes: the host keeps what it can and
    // drops the rest.
    SleepMs(1000);
    std::uint8_t second[64] = {0x33, 0x44};
    ASSERT_TRUE(Transact(*device, second, 64, reply, 200));
    EXPECT_EQ(reply[0], 0x33);
    Report status;
    EXPECT_TRUE(device->LastStatus(status));
}

TEST_F(SimTransport, ABurstComesAReportAMillisecond)
{
    ScriptedDevice* model = PlugSensor("SIM0001");
    model->SetHandler(ScriptedDevice::Burst(150));
    auto device = FindDevice();
    Report out{};
    ASSERT_TRUE(device->SendReports(out.data(), 1, -1));
    std::vector<std::uint8_t> all(150 * ReportSize);
    std::uint32_t start = transport.Ms();
    ASSERT_TRUE(device->ReceiveReports(all.data(), 150, -1, 50));
    EXPECT_GE(transport.Ms() - start, 140u);
    for (std::uint32_t i = 0; i < 150; ++i) {
        std::uint32_t index;
        std::memcpy(&index, all.data() + i * ReportSize + ReportSize - 4, 4);
        ASSERT_EQ(index, i);
    }
}

TEST_F(SimTransport, AnUnpluggedDeviceFailsTheNextTransactAndStaysOpen)
{
    PlugSensor("SIM0001");
    auto device = FindDevice();
    ASSERT_TRUE(Transact(*device, request, 64, reply, 200));
    LogCapture log;
    ASSERT_TRUE(bus.Unplug(paths[0]));
    EXPECT_FALSE(Transact(*device, request, 64, reply, 200));
    EXPECT_TRUE(log.Contains(" W Error in RXDone: 19\n") || log.Contains("WriteFileEx call failed (19)")) << log.Text();
    // Still open and listed until its owner closes it.
    EXPECT_TRUE(device->HandleOpen());
    EXPECT_EQ(ListedDevices().size(), 1u);
    EXPECT_FALSE(FindDevice());
    CloseDevice(device.get());
    EXPECT_TRUE(ListedDevices().empty());

    // Plugged in again: a new path, found afresh.
    PlugSensor("SIM0001");
    auto again = FindDevice();
    ASSERT_TRUE(again);
    EXPECT_TRUE(Transact(*again, request, 64, reply, 200));
}

TEST_F(SimTransport, ADeviceThatVanishesMidExchange)
{
    ScriptedDevice* model = PlugSensor("SIM0001");
    model->SetHandler(ScriptedDevice::VanishAt(2));
    auto device = FindDevice();
    ASSERT_TRUE(Transact(*device, request, 64, reply, 200));
    LogCapture log;
    std::uint32_t start = transport.Ms();
    EXPECT_FALSE(Transact(*device, request, 64, reply, 200));
    // The read fails while the request is still being sent; the reading chain
    // stops there, so the receive that follows runs into its time-out.
    EXPECT_TRUE(log.Contains(" W Error in RXDone: 19\n")) << log.Text();
    EXPECT_GE(transport.Ms() - start, 1003u);
    EXPECT_TRUE(device->HandleOpen());
}

} // namespace
