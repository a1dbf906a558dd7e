// The bootloader link's framing and reply parsing, on scripted input.
#include <gtest/gtest.h>

#include <cstring>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/AvrTargetController.h"
#include "tests/usb/FakeHid.h"

namespace {

// Lets BootFrameReports do the framing, then cuts off the zeros that fill its last report, so that
// frames can be put end to end or split at a chosen byte. An empty frame is 14 bytes, one with 100
// data bytes 114. The data must fit packet.data, as the copy does not check.
std::vector<std::uint8_t> Frame(std::uint16_t type, std::uint16_t sequence, std::vector<std::uint8_t> data = {})
{
    BootPacket packet;
    packet.type = type;
    packet.sequence = sequence;
    packet.length = static_cast<std::uint16_t>(data.size());
    if (!data.empty()) std::memcpy(packet.data, data.data(), data.size());
    std::vector<std::uint8_t> reports = BootFrameReports(packet);
    reports.resize(BootFrameOverhead + data.size()); // the frame alone, no padding
    return reports;
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Joins a controller to a scripted HID device: Send queues what the device says, handle->written
// shows what the controller sent. Member order matters: the backend is built before the transport
// made from it, and the link after both.
class BootLink : public testing::Test {
protected:
    BootLink() : transport(WithBootloader(backend))
    {
        SetDeviceFilter(BootloaderFilter());
        EXPECT_TRUE(link.Connect());
        handle = backend.Handle("boot");
    }
    static FakeBackend& WithBootloader(FakeBackend& backend)
    {
        FakeInterface info = OneFakeDevice::Named("boot");
        info.productId = BootloaderProductId;
        backend.interfaces = {info};
        return backend;
    }
    // The device sends `stream` as input reports of 64 bytes.
    void Send(const std::vector<std::uint8_t>& stream)
    {
        // Each report is 65 bytes: a zero report number, then 64 bytes of the stream, the last
        // report filled up with zeros. Two empty frames are 28 bytes, so one report with 36 zeros
        // behind them.
        FakeHandle::Read read;
        for (std::size_t at = 0; at < stream.size(); at += 64) {
            read.data.push_back(0);
            for (std::size_t i = 0; i < 64; ++i) read.data.push_back(at + i < stream.size() ? stream[at + i] : 0);
        }
        handle->reads.push_back(read);
    }

    FakeBackend backend;
    TransportOn transport;
    AvrTargetController link;
    FakeHandle* handle = nullptr;
    LogCapture log;
};

TEST_F(BootLink, AnEmptyPacketIsOneReportOfFourteenBytes)
{
    BootPacket packet;
    packet.type = CmdHoldBootloader;
    packet.sequence = 0x0102;
    ASSERT_EQ(link.SendPacket(packet), LinkOk);
    ASSERT_EQ(handle->written.size(), 1u);
    const std::vector<std::uint8_t>& report = handle->written[0];
    ASSERT_EQ(report.size(), 65u);
    std::vector<std::uint8_t> frame = Frame(CmdHoldBootloader, 0x0102);
    EXPECT_EQ(report[0], 0);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), report.begin() + 1));
    EXPECT_EQ(std::vector<std::uint8_t>(report.begin() + 15, report.end()), std::vector<std::uint8_t>(50, 0));
    // After the marker come type 3, length 0 and sequence 0x0102, each in two bytes with the low
    // one first. These 10 bytes and the four that end the frame make 14.
    const std::uint8_t start[] = {'E', 'D', 'C', 'B', 3, 0, 0, 0, 2, 1};
    EXPECT_EQ(std::memcmp(report.data() + 1, start, sizeof start), 0);

    // A full block is five reports.
    packet.type = CmdFlashBlock;
    // 256 data bytes and 14 of overhead are 270, more than four reports of 64 hold. The count of 6
    // below includes the report sent before.
    packet.length = 256;
    ASSERT_EQ(link.SendPacket(packet), LinkOk);
    EXPECT_EQ(handle->written.size(), 6u);
}

TEST_F(BootLink, ReplyStreams)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
        std::vector<int> results;             // of successive ReceivePacket calls
        std::vector<std::uint16_t> sequences; // of the packets found
        const char* logged;
    };
    // The length is the pair 0x01 0x01, low byte first: 1 + 256 = 257, one more than is accepted.
    // No data follows, so the frame behind it is found only if the parser drops the header alone
    // and looks for a marker again at once.
    std::vector<std::uint8_t> bigHeader = {'E', 'D', 'C', 'B', 0x00, 0x04, 0x01, 0x01, 7, 0}; // 257 data bytes
    std::vector<std::uint8_t> corrupt = Frame(ACKN, 9);
    // The last byte belongs to the CRC, so the marker and length stay sound and the parser takes
    // the whole frame before it reports the error.
    corrupt.back() ^= 0xFF;
    // In the second case the extra E counts as the first marker byte; the frame's own E then
    // breaks the match and is not tried as a new start. So frame 1 is lost and frame 2 is the
    // first one found.
    Case cases[] = {
        {"padding and noise skipped", std::vector<std::uint8_t>{0, 1, 'E', 'D', 0} + Frame(ACKN, 4), {LinkOk}, {4}, ""},
        {"E, E, D, C, B is no marker",
         std::vector<std::uint8_t>{'E'} + Frame(ACKN, 1) + Frame(ACKN, 2),
         {LinkOk},
         {2},
         ""},
        {"two in one report", Frame(ACKN, 5) + Frame(ACKN, 6), {LinkOk, LinkOk}, {5, 6}, ""},
        {"bad CRC", corrupt + Frame(ACKN, 3), {LinkCrcError, LinkOk}, {3}, " W CRC-\n"},
        {"length beyond 256 dropped", bigHeader + Frame(ACKN, 8), {LinkOk}, {8}, ""},
        {"with data", Frame(ACKN, 7, {1, 2, 3}), {LinkOk}, {7}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(c.stream);
        log.Clear();
        std::size_t found = 0;
        BootPacket packet;
        for (int want : c.results) {
            int got = link.ReceivePacket(packet, 50);
            EXPECT_EQ(got, want);
            if (got == LinkOk) {
                ASSERT_LT(found, c.sequences.size());
                EXPECT_EQ(packet.sequence, c.sequences[found++]);
                EXPECT_EQ(packet.type, ACKN);
            }
        }
        EXPECT_EQ(found, c.sequences.size());
        // An empty text means that the log is not looked at, not that it must be empty.
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        EXPECT_EQ(link.ReceivePacket(packet, 20), LinkTimeout); // nothing left over
    }
}

TEST_F(BootLink, ATimeOutKeepsThePhase)
{
    std::vector<std::uint8_t> frame = Frame(ACKN, 11, std::vector<std::uint8_t>(100, 0xAB));
    // The first 64 of the 114 bytes are the header and 54 data bytes. The other 50 hold no marker,
    // so a parser that began afresh after the time-out would never complete the packet.
    Send(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 64));
    BootPacket packet;
    EXPECT_EQ(link.ReceivePacket(packet, 30), LinkTimeout);
    Send(std::vector<std::uint8_t>(frame.begin() + 64, frame.end()));
    ASSERT_EQ(link.ReceivePacket(packet, 30), LinkOk);
    EXPECT_EQ(packet.sequence, 11);
    EXPECT_EQ(packet.length, 100);
    EXPECT_EQ(packet.data[99], 0xAB);
}

TEST_F(BootLink, ExchangeToleratesOneStrayReply)
{
    struct Case {
        std::vector<std::uint8_t> replies;
        int result;
        std::vector<std::string> logged;
    } cases[] = {
        {Frame(ACKN, 0), LinkOk, {}},
        {Frame(ACKN, 7) + Frame(ACKN, 1), LinkOk, {" W Packet sequence num error. Expected (1) got (7)\n"}},
        {Frame(ACKN, 7) + Frame(ACKN, 8),
         LinkProtoError,
         {" W Packet sequence num error. Expected (2) got (7)\n",
          " W Packet sequence num error. Expected (2) got (8)\n"}},
        {Frame(0x0401, 3), LinkProtoError, {" W Expected an ACKN packet. Got a (1025)\n"}},
        {{}, LinkTimeout, {" W Error getting packet : TIMEOUT\n"}},
    };
    // Each case's sequence number is its index, and the replies and log texts count on it: the
    // second case expects 1, the third 2. A case put in between shifts those after it.
    std::uint16_t sequence = 0;
    for (const Case& c : cases) {
        BootPacket packet;
        packet.type = CmdHoldBootloader;
        packet.sequence = sequence++;
        // The replies are queued before the request goes out, so Exchange must not throw away
        // waiting input first.
        if (!c.replies.empty()) Send(c.replies);
        log.Clear();
        EXPECT_EQ(link.Exchange(packet, 100), c.result);
        for (const std::string& line : c.logged) EXPECT_TRUE(log.Contains(line)) << log.Text();
        link.DrainInput();
    }
    EXPECT_STREQ(ResultName(LinkProtoError), "PROTOERR");
    EXPECT_STREQ(ResultName(8), "UNKNOWN");
    EXPECT_STREQ(ResultName(-1), "UNKNOWN");
}

TEST_F(BootLink, NoDeviceIsALineError)
{
    link.Close();
    BootPacket packet;
    EXPECT_EQ(link.SendPacket(packet), LinkLineError);
    EXPECT_EQ(link.ReceivePacket(packet, 10), LinkLineError);
    EXPECT_EQ(link.Exchange(packet, 10), LinkLineError);
    EXPECT_TRUE(log.Contains(" W Error sending packet\n"));
}

// What the burn reads its blocks with: every byte in order, then the end;
// an image that cannot be had, or has no bytes, is unreadable.
TEST(ImageReader, GivesEachByteThenTheEndOrSaysItCannotRead)
{
    using Next = ImageReader::Next;
    TempDir dir;
    const std::string threeBytes = dir.Write("three.bin", "\x01\x02\x03");
    const std::string empty = dir.Write("empty.bin", "");
    auto given = [](std::vector<std::uint8_t> bytes) {
        ImageReader reader;
        reader.SetImage(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        return reader;
    };
    auto file = [](const std::string& path) {
        ImageReader reader;
        reader.SetImagePath(path.c_str());
        return reader;
    };
    struct Case {
        const char* what;
        ImageReader reader;
        std::vector<std::uint8_t> bytes; // what comes before the end
        Next last;
    };
    Case cases[] = {
        {"bytes given", given({0xA5, 0x00}), {0xA5, 0x00}, Next::End},
        {"a file", file(threeBytes), {1, 2, 3}, Next::End},
        {"no bytes given", given({}), {}, Next::Unreadable},
        {"an empty file", file(empty), {}, Next::Unreadable},
        {"no file", file(dir.Path() + "/missing.bin"), {}, Next::Unreadable},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 2; ++round) { // a rewind starts it again
            // The start value occurs in none of the cases, so a first read that leaves the byte
            // untouched shows up.
            std::uint8_t byte = 0xEE;
            for (std::uint8_t expected : c.bytes) {
                ASSERT_EQ(c.reader.NextByte(byte), Next::Byte);
                EXPECT_EQ(byte, expected);
            }
            EXPECT_EQ(c.reader.NextByte(byte), c.last);
            EXPECT_EQ(c.reader.NextByte(byte), c.last); // and stays there
            c.reader.Rewind();
        }
    }
}

} // namespace
