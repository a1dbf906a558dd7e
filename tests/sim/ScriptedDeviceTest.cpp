/*
 * Tests the scripted device: the reports it builds, the identity it shows and how its handler
 * answers over the simulated bus. The bus tests plug a device, open a handle on it, let Exchange
 * send numbered reports and compare the replies with the simulated clock. A report takes 1 ms in
 * each direction, so expected times are sums of transfer, processing and send delay.
 */
#include "SimFixture.h"

#include <cerrno>
#include <string>

namespace {

TEST(ScriptedDeviceReports, TextAndStatusCarryTheirKindWord)
{
    // After the two bytes of the kind word 62 characters fit; of 70 the last 8 are dropped, and a
    // shorter text is followed by zeros.
    struct Case {
        std::string text;
        std::size_t kept;
    } cases[] = {{"", 0}, {"Hello", 5}, {std::string(62, 'x'), 62}, {std::string(70, 'y'), 62}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        ScriptedDevice::Report report = ScriptedDevice::TextReport(c.text);
        EXPECT_EQ(report[0], 0x06);
        EXPECT_EQ(report[1], 0x10);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.data() + 2), c.kept), c.text.substr(0, c.kept));
        for (std::size_t i = 2 + c.kept; i < report.size(); ++i) ASSERT_EQ(report[i], 0) << i;
    }
    ScriptedDevice::Report status = ScriptedDevice::StatusReport();
    EXPECT_EQ(status[0], 0x36);
    EXPECT_EQ(status[1], 0x12);
    for (std::size_t i = 2; i < status.size(); ++i) ASSERT_EQ(status[i], 0) << i;
}

TEST(ScriptedDeviceIdentity, IsASensorsUnlessSet)
{
    ScriptedDevice device("SIM0001");
    SimIdentity identity = device.Identity();
    EXPECT_EQ(identity.vendorId, 0x1781);
    EXPECT_EQ(identity.productId, 0x0C53);
    EXPECT_EQ(identity.product, "HXR820B");
    EXPECT_EQ(identity.manufacturer, "Brimvale");
    EXPECT_EQ(identity.serial, "SIM0001");
    device.SetIdentity({1, 2, "p", "m", "s"});
    EXPECT_EQ(device.Identity().productId, 2);
    EXPECT_EQ(device.Identity().serial, "s");
}

using ScriptedDeviceTest = SimFixture;

TEST_F(ScriptedDeviceTest, HandlerReplacesTheEchoAndGetsTheProcessingTime)
{
    OpenHandle(PlugScripted(
        "S1",
        [](const std::uint8_t* payload, SimContext& ctx) {
            ctx.Send(ScriptedDevice::TextReport("boot").data());
            ctx.Send(payload, 1000);
        },
        3000));
    // The way back takes 1 ms more, so the first reply is due at 1 + 3 + 1 = 5 ms.
    std::uint64_t start = Now();
    // Both are ready 3 ms after the arrival at +1 ms; the second 1 ms later.
    EXPECT_EQ(Exchange(1, 50000), (std::vector<Reply>{{0x06, start + 5000}, {1, start + 6000}}));
}

TEST_F(ScriptedDeviceTest, StalledPresetNeverAnswers)
{
    std::string path = PlugScripted("S1", ScriptedDevice::Stalled());
    OpenHandle(path);
    EXPECT_TRUE(Exchange(3, 100000).empty());
    EXPECT_EQ(bus_.HostReportsSeen(path), 3u);
}

TEST_F(ScriptedDeviceTest, VanishPresetPullsItselfOutOnTheGivenReport)
{
    std::string path = PlugScripted("S1", ScriptedDevice::VanishAt(2));
    OpenHandle(path);
    std::uint64_t start = Now();
    // Report 1 is echoed, 1 ms there and 1 ms back. The write of report 2 still completes with its
    // 65 bytes, the report id and 64 of payload; the third never reaches the device.
    EXPECT_EQ(Exchange(3, 50000), (std::vector<Reply>{{1, start + 2000}}));
    // Report 2 reached the device at +2 ms, which left at once.
    EXPECT_EQ(done_.back(), (Completion{'W', 0, 65, start + 2000}));
    EXPECT_EQ(handle_->LastError(), ENODEV);
    EXPECT_EQ(bus_.HostReportsSeen(path), 2u);
    EXPECT_TRUE(bus_.Paths().empty());
}

} // namespace
