// The command exchange against a device that answers as each case wants.
#include <gtest/gtest.h>

#include <cstring>

#include "common/LogCapture.h"
#include "sim/ScriptedDevice.h"
#include "tests/sensor/SensorHostStub.h"
#include "tests/usb/FakeHid.h"

namespace {

enum class Answer { Right, BadCrc, OwnWord, BadCrcAndWord, Late, None };

ScriptedDevice::Handler Responder(Answer answer, std::vector<CommandFrame>* seen)
{
    return [answer, seen](const std::uint8_t* payload, SimContext& ctx) {
        CommandFrame request;
        std::memcpy(request.bytes, payload, FrameSize);
        if (seen) seen->push_back(request);
        CommandFrame reply =
            CommandFrame::For(answer == Answer::OwnWord ? request.Command() : ReplyWord(request.Command()));
        reply.bytes[2] = 0x5A;
        reply.Seal();
        if (answer == Answer::BadCrc) reply.bytes[10] ^= 1;
        if (answer == Answer::BadCrcAndWord) reply.bytes[0] ^= 0xFF;
        if (answer != Answer::None) ctx.Send(reply.bytes, answer == Answer::Late ? 1500000 : 0);
    };
}

class Exchange : public testing::Test {
protected:
    Exchange() : transport(bus) {}
    void Connect(Answer answer)
    {
        auto model = std::make_unique<ScriptedDevice>("SIM0001");
        model->SetHandler(Responder(answer, &seen));
        path = bus.Plug(std::move(model));
        window.device = FindDevice();
        ASSERT_TRUE(window.device);
    }

    SimBus bus;
    TransportOn transport;
    RecordingWindow window;
    std::vector<CommandFrame> seen;
    std::string path;
    LogCapture log;
};

TEST_F(Exchange, Outcomes)
{
    struct Case {
        Answer answer;
        bool ok;
        const char* logged; // after the file column and line
        bool ended;
    } cases[] = {
        {Answer::Right, true, "", false},
        {Answer::BadCrc, false, " W CRC error\n", true},
        {Answer::OwnWord, false, " W Reply error (0x18EA)\n", true},
        {Answer::BadCrcAndWord, false, " W CRC error\n", true}, // the CRC is looked at first
        {Answer::None, false, " W SendReceive error\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        Connect(c.answer);
        log.Clear();
        window.calls.clear();
        CommandFrame frame = CommandFrame::For(CmdGetStatus);
        EXPECT_EQ(SendReceive(window, frame), c.ok);
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        } else {
            EXPECT_EQ(log.Text(), "");
        }
        EXPECT_EQ(window.calls, c.ended ? std::vector<std::string>{"Disconnect"} : std::vector<std::string>{});
        EXPECT_EQ(bool(window.device), !c.ended);
        if (c.ok) {
            EXPECT_EQ(frame.Command(), 0xE715);
            EXPECT_EQ(frame.bytes[2], 0x5A);
        }
        window.device.reset();
        bus.Unplug(path);
    }
}

TEST_F(Exchange, ADamagedReplyIsDumped)
{
    Connect(Answer::BadCrc);
    CommandFrame frame = CommandFrame::For(CmdGetSettings);
    EXPECT_FALSE(SendReceive(window, frame));
    // The reply as received, in rows of 16 bytes: word 0x3E59, then 0x5A.
    EXPECT_TRUE(log.Contains("59 3E 5A 00")) << log.Text();
}

TEST_F(Exchange, NoSensorNoWord)
{
    CommandFrame frame = CommandFrame::For(CmdGetStatus);
    EXPECT_FALSE(SendReceive(window, frame));
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(Exchange, TheRequestIsSealedOverItsZeros)
{
    Connect(Answer::Right);
    CommandFrame frame = CommandFrame::For(CmdGetCalibration);
    ASSERT_TRUE(SendReceive(window, frame));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Command(), CmdGetCalibration);
    EXPECT_TRUE(seen[0].CrcValid());
    for (std::size_t i = 2; i < FrameCrcOffset; ++i) ASSERT_EQ(seen[0].bytes[i], 0);
}

TEST_F(Exchange, ALateReplyIsLostWithTheConnection)
{
    Connect(Answer::Late);
    std::uint32_t start = transport.Ms();
    CommandFrame frame = CommandFrame::For(CmdGetStatus);
    EXPECT_FALSE(SendReceive(window, frame));
    EXPECT_GE(transport.Ms() - start, 1003u);
    EXPECT_TRUE(log.Contains(" W SendReceive error\n"));
    EXPECT_FALSE(window.device);

    // Found again after the late reply has come: the next command gets its own reply.
    SleepEx(1000, true);
    window.device = FindDevice();
    ASSERT_TRUE(window.device);
    static_cast<ScriptedDevice*>(bus.Device(bus.Paths().front()))->SetHandler(Responder(Answer::Right, &seen));
    frame = CommandFrame::For(CmdGetSettings);
    ASSERT_TRUE(SendReceive(window, frame));
    EXPECT_EQ(frame.Command(), ReplyWord(CmdGetSettings));
}

} // namespace
