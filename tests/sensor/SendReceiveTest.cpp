// The command exchange against a device that answers as each case wants.
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "tests/sensor/AnsweringSensor.h"
#include "tests/sensor/SensorHostStub.h"

namespace {

enum class Answer { Right, BadCrc, OwnWord, BadCrcAndWord, Late, None };

// Builds the answering function for one case. The reply is sealed before any damage is done, so
// flipping a bit in byte 10 breaks the CRC but leaves the command word right, while flipping byte
// 0 breaks both. The 0x5A in byte 2 lets a test recognise the reply's contents.
AnsweringSensor::Answerer Responder(Answer answer)
{
    return [answer](const CommandFrame& request) {
        CommandFrame reply =
            CommandFrame::For(answer == Answer::OwnWord ? request.Command() : ReplyWord(request.Command()));
        reply.bytes[2] = 0x5A;
        reply.Seal();
        if (answer == Answer::BadCrc) reply.bytes[10] ^= 1;
        if (answer == Answer::BadCrcAndWord) reply.bytes[0] ^= 0xFF;
        if (answer == Answer::None) return SensorAnswer{};
        // Late holds back a sound reply for 1.5 s, longer than the exchange waits.
        return SensorAnswer{reply, answer == Answer::Late ? 1500000u : 0u};
    };
}

class Exchange : public testing::Test {
protected:
    void Connect(Answer answer)
    {
        sensor.Answer(Responder(answer));
        window.device = sensor.Find();
        ASSERT_TRUE(window.device);
    }

    AnsweringSensor sensor;
    // Taken from sensor, so sensor has to be declared first; window comes after both, so its
    // device is closed before they go.
    TransportOn& transport = sensor.Transport();
    RecordingWindow window;
    LogCapture log;
};

// A refused reply ends the connection just as a missing one does: the failing cases expect one
// Disconnect and no device afterwards.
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
            // SendReceive puts the reply into the caller's frame: 0xE715 is 0x18EA, the request's
            // word, with its bits inverted.
            EXPECT_EQ(frame.Command(), 0xE715);
            EXPECT_EQ(frame.bytes[2], 0x5A);
        }
        window.device.reset();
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

// No Connect here, so Connection() gives null: the exchange fails without a log line and without a
// Disconnect.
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
    // The caller's frame holds the reply by now, so the request is checked in the sensor's own
    // record of it.
    const std::vector<CommandFrame>& seen = sensor.Requests();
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
    // With at least 1003 ms gone and another 1000 ms slept below, the clock is past the 1.5 s
    // reply before the device is opened again.
    EXPECT_GE(transport.Ms() - start, 1003u);
    EXPECT_TRUE(log.Contains(" W SendReceive error\n"));
    EXPECT_FALSE(window.device);

    // Found again after the late reply has come: the next command gets its own reply.
    SleepEx(1000, true);
    sensor.Answer(Responder(Answer::Right));
    window.device = sensor.Find();
    ASSERT_TRUE(window.device);
    frame = CommandFrame::For(CmdGetSettings);
    ASSERT_TRUE(SendReceive(window, frame));
    EXPECT_EQ(frame.Command(), ReplyWord(CmdGetSettings));
}

} // namespace
