/*
 * Tests the simulated bootloader over the simulated bus: framing, timing, flash contents, restarts
 * and injected faults. Packets become frames, Talk writes them as 64-byte reports while it keeps a
 * read pending, and Frames finds the replies in the bytes that come back. The device shares its
 * SimSensorMemory with the test, which sets faults and looks at the flash through it; the same
 * memory goes on when the device returns as a sensor or a bootloader. Times come from the
 * simulated clock, so they can be compared exactly. After a restart the path is new, and the
 * device must be opened again.
 */
#include "SimFixture.h"

#include "firmware/BootProtocol.h"
#include "firmware/FirmwareImage.h"
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"
#include "support/Crc32.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t Payload = 64;

// The length follows from data, which has to fit packet.data, as the copy does not check.
BootPacket Packet(std::uint16_t type, std::uint16_t sequence, const std::vector<std::uint8_t>& data = {})
{
    BootPacket packet;
    packet.type = type;
    packet.sequence = sequence;
    packet.length = static_cast<std::uint16_t>(data.size());
    std::copy(data.begin(), data.end(), packet.data);
    return packet;
}

// The bare frame of `packet`, as BootFrameReports lays it out, without padding.
std::vector<std::uint8_t> Frame(const BootPacket& packet)
{
    std::vector<std::uint8_t> reports = BootFrameReports(packet);
    // Cuts off the padding: a frame is 10 header bytes, the data and 4 CRC bytes, so 16 bytes for
    // 2 data bytes.
    reports.resize(packet.length + BootFrameOverhead);
    return reports;
}

// An image with no erased-looking block: the payload fills it.
std::vector<std::uint8_t> FullImage()
{
    return MakeFirmwareImage(MadeUpFirmwarePayload(FirmwarePayloadRoom("1.0")), "1.0");
}

BootPacket Block(std::uint16_t index, const std::vector<std::uint8_t>& image)
{
    // Block 3 is bytes 768 to 1023. The index doubles as the sequence number, so an ACKN tells
    // which block it is for.
    std::vector<std::uint8_t> data(image.begin() + index * 256, image.begin() + (index + 1) * 256);
    return Packet(CmdFlashBlock, index, data);
}

// A frame that came back: where it was in the stream, whether its CRC held,
// and when the report with its last byte arrived.
struct BootReply {
    BootPacket packet;
    bool crcGood;
    std::uint64_t at;
};

TargetInfo InfoOf(const BootReply& reply)
{
    TargetInfo info;
    // Copies a whole TargetInfo whatever length the reply gives; AskInfo compares that length
    // first.
    std::memcpy(&info, reply.packet.data, sizeof info);
    return info;
}

// Builds up from raw bytes to whole steps: Talk moves reports, Send adds the framing, Ask insists
// on one good ACKN, and AskInfo and Burn rest on those. path_ names the device last opened, which
// lets Reappeared tell a returned device from one that never left.
class SimBootloaderTest : public SimFixture {
protected:
    struct Arrived {
        std::vector<std::uint8_t> payload;
        std::uint64_t at;
    };

    // Plugs a bootloader on `memory` (a bare one by default) and opens it.
    std::shared_ptr<SimSensorMemory> PlugBootloader(const std::shared_ptr<SimSensorMemory>& memory = nullptr)
    {
        auto device = std::make_unique<SimBootloader>(memory ? memory : SimSensorMemory::ForBootloaderOnly("SIM0100"));
        // Fetched before the device moves into the bus, and returned so that the test can set
        // faults and read the flash.
        std::shared_ptr<SimSensorMemory> held = device->Memory();
        path_ = bus_.Plug(std::move(device));
        OpenHandle(path_);
        return held;
    }

    // Writes `stream` as 64-byte reports (filling the last with zeros), one
    // after the other, keeps a read pending, and collects what comes back
    // within `forMicros`.
    std::vector<Arrived> Talk(std::vector<std::uint8_t> stream, std::uint64_t forMicros = 100000)
    {
        // Rounds up to whole reports: 65 bytes become 128, 64 stay 64, and with an empty stream
        // Talk only reads.
        stream.resize((stream.size() + Payload - 1) / Payload * Payload, 0);
        std::vector<Arrived> got;
        std::uint64_t end = Now() + forMicros;
        // Completions of earlier calls may still be in done_; only those from here on are looked
        // at.
        std::size_t seen = done_.size();
        std::size_t next = 0;
        bool reading = false, writing = false;
        for (;;) {
            // The read goes first, so one is waiting before the request that causes a reply is
            // written. A read that could not be started is tried again on the next pass.
            if (!reading) reading = StartRead();
            // One write at a time: out_ serves the pending write until its completion is in, and
            // filling it sooner would change the report under way.
            if (!writing && next < stream.size()) {
                // Byte 0 stays 0 as the report id; the payload starts behind it.
                out_.assign(Report, 0);
                std::memcpy(out_.data() + 1, stream.data() + next, Payload);
                writing = handle_->StartWrite(out_.data(), Report, Record, &writeTag_);
                next += Payload;
            }
            if (Now() >= end) break;
            // Rounded up to whole milliseconds: with 1 µs left it sleeps 1 ms, where rounding down
            // would give 0 and the clock might never reach the end.
            SleepEx(static_cast<std::uint32_t>((end - Now() + 999) / 1000), true);
            for (; seen < done_.size(); ++seen) {
                const Completion& c = done_[seen];
                if (c.tag == 'W') {
                    writing = false;
                } else {
                    reading = false;
                    // Copied out at once, without the id byte, because the next read fills in_
                    // again. A failed read adds nothing.
                    if (c.error == 0) got.push_back({{in_.begin() + 1, in_.begin() + 1 + Payload}, c.at});
                }
            }
        }
        // I/O still pending uses in_ or out_, so it is cancelled and its completions are let
        // through here. Dropping them from done_ keeps them from being taken for results.
        if (reading || writing) {
            handle_->CancelIo();
            SleepEx(0, true);
            done_.resize(seen);
        }
        return got;
    }

    // The frames in what came back, as the host finds them.
    static std::vector<BootReply> Frames(const std::vector<Arrived>& arrived)
    {
        std::vector<std::uint8_t> stream;
        std::vector<std::uint64_t> when;
        for (const Arrived& a : arrived) {
            stream.insert(stream.end(), a.payload.begin(), a.payload.end());
            // One arrival time for each byte, so that a byte's place in the stream gives the time
            // of its report.
            when.insert(when.end(), Payload, a.at);
        }
        std::vector<BootReply> replies;
        auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(stream[at] | stream[at + 1] << 8); };
        // Moves on byte by byte until the marker matches, which passes over the padding between
        // frames.
        for (std::size_t at = 0; at + BootFrameOverhead <= stream.size();) {
            if (std::memcmp(stream.data() + at, BootMarker, 4) != 0) {
                ++at;
                continue;
            }
            // In the frame the length, at +6, lies between type and sequence number. Packet sets
            // it to 0 for lack of data, so it is filled in next.
            BootReply reply{Packet(u16(at + 4), u16(at + 8)), false, 0};
            reply.packet.length = u16(at + 6);
            std::size_t end = at + 10 + reply.packet.length + 4;
            // Checked before the copy, which could otherwise overrun packet.data or the stream.
            // The search ends here, so a frame whose tail has not arrived is left out.
            if (reply.packet.length > BootMaxData || end > stream.size()) break;
            std::memcpy(reply.packet.data, stream.data() + at + 10, reply.packet.length);
            // Low byte first. The top byte is made unsigned before the shift, as 0x80 or more
            // shifted by 24 does not fit an int.
            std::uint32_t crc = stream[end - 4] | stream[end - 3] << 8 | stream[end - 2] << 16 |
                                static_cast<std::uint32_t>(stream[end - 1]) << 24;
            // A frame with a bad CRC is still returned, so that the test of corrupt replies can
            // count and compare it.
            reply.crcGood = crc == BootPacketCrc(reply.packet);
            reply.at = when[end - 1];
            replies.push_back(reply);
            at = end;
        }
        return replies;
    }

    std::vector<BootReply> Send(const std::vector<BootPacket>& packets, std::uint64_t forMicros = 100000)
    {
        std::vector<std::uint8_t> stream;
        for (const BootPacket& packet : packets) {
            // BootFrameReports pads to whole reports, so each packet starts a report of its own.
            std::vector<std::uint8_t> reports = BootFrameReports(packet);
            stream.insert(stream.end(), reports.begin(), reports.end());
        }
        return Frames(Talk(stream, forMicros));
    }
    // A packet that must get exactly one good ACKN with its sequence number.
    BootReply Ask(const BootPacket& packet, std::uint64_t forMicros = 100000)
    {
        std::vector<BootReply> replies = Send({packet}, forMicros);
        // ASSERT macros need a void function; here the failure is noted and an empty reply goes
        // back instead.
        if (replies.size() != 1) {
            ADD_FAILURE() << "expected one reply, got " << replies.size();
            return {};
        }
        EXPECT_EQ(replies[0].packet.type, ACKN);
        EXPECT_EQ(replies[0].packet.sequence, packet.sequence);
        EXPECT_TRUE(replies[0].crcGood);
        return replies[0];
    }
    TargetInfo AskInfo()
    {
        BootReply reply = Ask(Packet(CmdTargetInfo, 0));
        EXPECT_EQ(reply.packet.length, TargetInfoSize);
        return InfoOf(reply);
    }
    // Burns `image` as the host does: two blocks, then their two ACKNs.
    void Burn(const std::vector<std::uint8_t>& image)
    {
        // The 112 blocks go out in 56 pairs. A pair's second ACKN is due after 5 ms of transfer,
        // two writes of 9 ms and 1 ms back, 24 ms in all, so a window of 30 ms is enough.
        for (std::uint16_t block = 0; block < FirmwareImageSize / 256; block += 2) {
            std::vector<BootReply> replies = Send({Block(block, image), Block(block + 1, image)}, 30000);
            ASSERT_EQ(replies.size(), 2u) << "block " << block;
            EXPECT_EQ(replies[0].packet.sequence, block);
            EXPECT_EQ(replies[1].packet.sequence, block + 1);
        }
    }
    // Waits for the device to leave and come back; opens and returns its path.
    std::string Reappeared(std::uint64_t forMicros = SimBootLeaveMicros + SimBootAbsentMicros)
    {
        clock_.Advance(forMicros);
        std::vector<std::string> paths = bus_.Paths();
        // A returned device has a new path, so finding the old one means it never left. Exactly
        // one device may be on the bus, so a test has to unplug what an earlier pass left there.
        if (paths.size() != 1 || paths[0] == path_) {
            ADD_FAILURE() << "the device did not come back";
            return {};
        }
        path_ = paths[0];
        OpenHandle(path_);
        return path_;
    }
    std::uint16_t ProductId()
    {
        std::uint16_t vendor = 0, product = 0;
        EXPECT_TRUE(handle_->GetAttributes(vendor, product));
        EXPECT_EQ(vendor, 0x1781);
        return product;
    }

    std::string path_;
};

TEST_F(SimBootloaderTest, ShowsTheBootloadersIdentityOnTheBus)
{
    PlugBootloader(SimSensorMemory::ForBootloaderOnly("SIM0042"));
    ExpectIdentity(0x1781, 0x0C52, "HXR820B Bootloader", "Brimvale", "SIM0042");
}

TEST(SimBootloaderMemoryTest, ASensorsFlashIsValidABareBootloadersErased)
{
    SimSensorMemory sensor("SIM0001");
    ASSERT_EQ(sensor.flash.size(), FirmwareImageSize);
    EXPECT_TRUE(FirmwareImageValid(sensor.flash));
    EXPECT_EQ(ImageVersionText(sensor.flash), "2.04 12.11.2026");
    EXPECT_EQ(ImageVersionText(sensor.flash), sensor.firmwareText);

    std::shared_ptr<SimSensorMemory> bare = SimSensorMemory::ForBootloaderOnly("SIM0002");
    EXPECT_EQ(bare->serial, "SIM0002");
    EXPECT_EQ(bare->flash, std::vector<std::uint8_t>(FirmwareImageSize, 0xFF));
    EXPECT_EQ(SimBootloader("SIM0003").Memory()->flash, bare->flash);
    EXPECT_EQ(SimBootloader(std::shared_ptr<SimSensorMemory>()).Identity().serial, "");
}

TEST_F(SimBootloaderTest, EveryPacketGetsItsAcknAfterItsProcessingTime)
{
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "1.0");
    struct Case {
        const char* name;
        BootPacket packet;
        std::uint32_t processing;
        std::uint16_t replyLength;
    } cases[] = {
        {"hold", Packet(CmdHoldBootloader, 1), SimBootReplyMicros, 0},
        {"target info", Packet(CmdTargetInfo, 0xFFFF), SimBootReplyMicros, TargetInfoSize},
        {"progress", Packet(CmdProgress, 7, {0xE8, 0x03}), SimBootReplyMicros, 0},
        {"flash block", Block(3, image), SimBootFlashBlockMicros, 0},
        {"unknown type", Packet(0x77, 300, {1, 2, 3}), SimBootReplyMicros, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bootloader for each case: with nothing under way, only the packet's own transfer
        // and processing count from start.
        PlugBootloader();
        std::uint64_t start = Now();
        BootReply reply = Ask(c.packet);
        EXPECT_EQ(reply.packet.length, c.replyLength);
        // The request's last report arrives after 1 ms per report; the reply's
        // reports come 1 ms apart once it is ready.
        std::uint64_t reportsIn = BootFrameReports(c.packet).size() / Payload;
        std::uint64_t reportsOut = (c.replyLength + BootFrameOverhead + Payload - 1) / Payload;
        EXPECT_EQ(reply.at, start + reportsIn * 1000 + c.processing + reportsOut * 1000);
    }
}

TEST_F(SimBootloaderTest, BlocksOfABatchAreWrittenOneAfterTheOther)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "1.0");
    std::uint64_t start = Now();
    std::vector<BootReply> replies = Send({Block(0, image), Block(1, image)});
    ASSERT_EQ(replies.size(), 2u);
    // Block 0 is in at +5 ms and written by +14 ms; block 1, in at +10 ms,
    // waits for it and is written by +23 ms.
    EXPECT_EQ(replies[0].at, start + 5000 + SimBootFlashBlockMicros + 1000);
    // Two writes of 9 ms after the first 5 ms, and 1 ms for the reply, make +24 ms, against +15 ms
    // for block 0.
    EXPECT_EQ(replies[1].at, start + 5000 + 2 * SimBootFlashBlockMicros + 1000);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, memory->flash.begin()));
}

TEST_F(SimBootloaderTest, FindsFramesAcrossReportsAndSkipsWhatLiesBetween)
{
    std::vector<std::uint8_t> stream(10, 0); // padding before the first frame
    auto add = [&stream](const std::vector<std::uint8_t>& bytes) {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    add(Frame(Packet(CmdHoldBootloader, 7)));
    add({0, 0, 'E', 'D', 'C', 0, 'x'}); // a broken marker
    add(Frame(Packet(CmdProgress, 8, {0x10, 0x00})));
    add({'E'});                                // "EEDCB": the marker still starts at the second E
    add(Frame(Packet(CmdTargetInfo, 9)));      // reaches into the second report
    add(Frame(Packet(CmdHoldBootloader, 10))); // two frames in one report
    // The pieces add up to 10 + 14 + 7 + 16 + 1 + 14 + 14 = 76 bytes, so Talk sends two reports,
    // and the frame with sequence number 10, at bytes 62 to 75, is split between them.
    ASSERT_GT(stream.size(), 64u);
    ASSERT_LT(stream.size(), 128u);

    PlugBootloader();
    std::vector<BootReply> replies = Frames(Talk(stream));
    ASSERT_EQ(replies.size(), 4u);
    const std::uint16_t sequences[] = {7, 8, 9, 10};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(replies[i].packet.type, ACKN);
        EXPECT_EQ(replies[i].packet.sequence, sequences[i]);
        EXPECT_TRUE(replies[i].crcGood);
    }
    EXPECT_EQ(replies[2].packet.length, TargetInfoSize);
}

TEST_F(SimBootloaderTest, DamagedFramesAreIgnored)
{
    // In this frame bytes 6 and 7 are the length, 8 and 9 the sequence number, 10 and 11 the data
    // and 12 to 15 the CRC.
    struct Case {
        const char* name;
        void (*spoil)(std::vector<std::uint8_t>& frame); // of a Progress frame with 2 data bytes
    } cases[] = {
        {"wrong CRC", [](std::vector<std::uint8_t>& f) { f[13] ^= 0x01; }},
        {"a data byte changed", [](std::vector<std::uint8_t>& f) { f[10] ^= 0x40; }},
        {"a sequence byte changed", [](std::vector<std::uint8_t>& f) { f[8] ^= 0x01; }},
        // 0x0101 data bytes cannot be a frame: dropped at the header
        {"length beyond 256", [](std::vector<std::uint8_t>& f) { f[6] = 0x01, f[7] = 0x01; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
        std::vector<std::uint8_t> stream = Frame(Packet(CmdProgress, 5, {1, 2}));
        c.spoil(stream);
        std::vector<std::uint8_t> good = Frame(Packet(CmdHoldBootloader, 6));
        stream.insert(stream.end(), good.begin(), good.end());
        std::vector<BootReply> replies = Frames(Talk(stream));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].packet.sequence, 6);
        // Only the good frame counts as a packet. It follows the damaged one directly, so waiting
        // for the 257 data bytes that a length of 0x0101 announces would have swallowed it.
        EXPECT_EQ(memory->bootCounters.packets, 1u);
    }
}

TEST_F(SimBootloaderTest, TargetInfoDescribesTheFlash)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    TargetInfo info = AskInfo();
    EXPECT_EQ(info.TargetFlags, FlagBurnDirect | FlagProgressReports);
    // 112 blocks of 256 bytes. The CRC covers all but the last 4 bytes, hence the 28668 here and
    // below.
    EXPECT_EQ(info.RequiredSize, 28672u);
    EXPECT_EQ(std::string(info.TargetText), "HXR820B boot 1.3\n");
    std::vector<std::uint8_t> erased(28668, 0xFF);
    EXPECT_EQ(info.UserCrc, Crc32(0, erased.data(), erased.size()));
    EXPECT_EQ(info.UserValid, 0);

    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(2000, 3), "2.10 05.05.2027");
    Burn(image);
    EXPECT_EQ(memory->flash, image);
    info = AskInfo();
    EXPECT_EQ(info.UserCrc, Crc32(0, image.data(), 28668));
    EXPECT_EQ(info.UserValid, 1);
}

TEST_F(SimBootloaderTest, BlocksLandAtTheirIndex)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    // Blocks not written must differ from the image, or the comparison below would hold for them
    // too.
    std::vector<std::uint8_t> image = FullImage();
    Ask(Block(111, image)); // the last one
    Ask(Block(5, image));
    for (std::size_t block = 0; block < 112; ++block) {
        SCOPED_TRACE(block);
        auto at = static_cast<std::ptrdiff_t>(block * 256);
        bool written = block == 5 || block == 111;
        auto flash = memory->flash.begin() + at;
        EXPECT_EQ(std::equal(flash, flash + 256, image.begin() + at), written);
        if (!written) {
            EXPECT_TRUE(std::all_of(flash, flash + 256, [](std::uint8_t b) { return b == 0xFF; }));
        }
    }

    // A block beyond the flash is not taken and not answered.
    std::vector<std::uint8_t> before = memory->flash;
    // The flash ends with block 111; block 112 would start at byte 28672, the first one beyond it.
    EXPECT_TRUE(Send({Packet(CmdFlashBlock, 112, std::vector<std::uint8_t>(256, 0))}).empty());
    EXPECT_EQ(memory->flash, before);
}

TEST_F(SimBootloaderTest, BootComesBackAsTheSensorOfTheNewFirmware)
{
    for (std::uint16_t command : {CmdBoot, CmdStartUser}) {
        SCOPED_TRACE(command);
        std::shared_ptr<SimSensorMemory> memory = PlugBootloader(SimSensorMemory::ForBootloaderOnly("SIM0077"));
        std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "2.05 01.12.2026");
        Burn(image);

        std::string bootloaderPath = path_;
        std::uint64_t start = Now();
        // This window of 10 ms and the one below stay well inside the 50 ms before the device
        // leaves.
        Ask(Packet(command, 3), 10000);
        // It goes deaf, leaves 50 ms after the request arrived (at +1 ms) and
        // is back 300 ms later.
        EXPECT_TRUE(Send({Packet(CmdHoldBootloader, 4)}, 10000).empty());
        // Stops 1 µs short of the moment the device leaves, so that the next microsecond has to
        // make the difference. The return is checked the same way.
        clock_.Advance(start + 1000 + SimBootLeaveMicros - 1 - Now());
        EXPECT_EQ(bus_.Paths(), (std::vector<std::string>{bootloaderPath}));
        clock_.Advance(1);
        EXPECT_TRUE(bus_.Paths().empty());
        clock_.Advance(SimBootAbsentMicros - 1);
        EXPECT_TRUE(bus_.Paths().empty());
        Reappeared(1);
        EXPECT_EQ(ProductId(), 0x0C53);
        std::string serial;
        ASSERT_TRUE(handle_->GetSerialNumberString(serial));
        EXPECT_EQ(serial, "SIM0077");
        EXPECT_EQ(memory->firmwareText, "2.05 01.12.2026");
        auto* sensor = dynamic_cast<SimSensor*>(bus_.Device(path_));
        ASSERT_NE(sensor, nullptr);
        // The sensor has to carry on with the same memory object, not a copy: that is how the
        // burnt flash reaches it.
        EXPECT_EQ(sensor->Memory(), memory);
        handle_.reset();
        // Reappeared wants a single device on the bus, so this one goes before the next pass plugs
        // another.
        bus_.Unplug(path_);
    }
}

TEST_F(SimBootloaderTest, BootWithoutValidFirmwareComesBackAsTheBootloader)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    std::string before = memory->firmwareText;
    Ask(Packet(CmdBoot, 0));
    // Ask has already let 100 ms pass; the 350 ms on top are more than enough for the return.
    Reappeared();
    EXPECT_EQ(ProductId(), 0x0C52);
    EXPECT_EQ(memory->firmwareText, before);
    EXPECT_EQ(AskInfo().UserValid, 0);
}

TEST_F(SimBootloaderTest, ASensorEntersThisBootloaderWithItsFirmwareValid)
{
    auto sensor = std::make_unique<SimSensor>("SIM0005");
    std::shared_ptr<SimSensorMemory> memory = sensor->Memory();
    path_ = bus_.Plug(std::move(sensor));
    OpenHandle(path_);
    CommandFrame enter = CommandFrame::For(CmdEnterBootloader);
    enter.Seal();
    // A sensor command is a bare CommandFrame without marker or boot header, so it goes through
    // Talk rather than Send.
    std::vector<std::uint8_t> stream(enter.bytes, enter.bytes + FrameSize);
    EXPECT_EQ(Talk(stream, 10000).size(), 1u);
    Reappeared(SimSensorLeaveMicros + SimSensorAbsentMicros);

    EXPECT_EQ(ProductId(), 0x0C52);
    EXPECT_NE(dynamic_cast<SimBootloader*>(bus_.Device(path_)), nullptr);
    TargetInfo info = AskInfo();
    EXPECT_EQ(info.UserValid, 1);
    EXPECT_EQ(info.UserCrc, Crc32(0, memory->flash.data(), 28668));

    // Booted again without a burn, it is the same firmware.
    Ask(Packet(CmdBoot, 1));
    Reappeared();
    EXPECT_EQ(ProductId(), 0x0C53);
    EXPECT_EQ(memory->firmwareText, "2.04 12.11.2026");
}

TEST_F(SimBootloaderTest, ReplyFaultsHitThePacketOrReplyTheyCount)
{
    struct Expect {
        std::uint16_t type;
        std::uint16_t sequence;
        bool crcGood;
    };
    // Replies are counted from 1, so wrongSequenceAt = 2 hits the one for 11, which then carries
    // 12. The replies around it stay right.
    struct Case {
        const char* name;
        SimBootloaderFaults faults;
        Expect replies[3]; // to holds with sequence numbers 10, 11, 12
    } cases[] = {
        {"none", {}, {{ACKN, 10, true}, {ACKN, 11, true}, {ACKN, 12, true}}},
        {"wrong sequence number", {.wrongSequenceAt = 2}, {{ACKN, 10, true}, {ACKN, 12, true}, {ACKN, 12, true}}},
        {"wrong type", {.wrongTypeAt = 3}, {{ACKN, 10, true}, {ACKN, 11, true}, {0x0401, 12, true}}},
        {"corrupt CRC", {.corruptCrcAt = 1}, {{ACKN, 10, false}, {ACKN, 11, true}, {ACKN, 12, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
        memory->bootFaults = c.faults;
        std::vector<BootReply> replies;
        for (std::uint16_t sequence = 10; sequence < 13; ++sequence) {
            std::vector<BootReply> got = Send({Packet(CmdHoldBootloader, sequence)}, 10000);
            replies.insert(replies.end(), got.begin(), got.end());
        }
        ASSERT_EQ(replies.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(replies[i].packet.type, c.replies[i].type);
            EXPECT_EQ(replies[i].packet.sequence, c.replies[i].sequence);
            EXPECT_EQ(replies[i].crcGood, c.replies[i].crcGood);
        }
    }
}

TEST_F(SimBootloaderTest, ASilentBootloaderAnswersNothing)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    memory->bootFaults.silent = true;
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "1.0");
    // One second is longer than a boot takes to leave and return, so the unchanged path shows that
    // Boot was ignored too.
    EXPECT_TRUE(
        Send({Packet(CmdHoldBootloader, 0), Packet(CmdTargetInfo, 1), Block(0, image), Packet(CmdBoot, 2)}, 1000000)
            .empty());
    EXPECT_EQ(memory->flash, std::vector<std::uint8_t>(FirmwareImageSize, 0xFF));
    EXPECT_EQ(bus_.Paths(), (std::vector<std::string>{path_}));
}

TEST_F(SimBootloaderTest, TargetInfoComesOnlyAfterEnoughHolds)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    // Holds add up across other requests: the unanswered one after the first Hold does not set the
    // count back.
    memory->bootFaults.holdsBeforeTargetInfo = 2;
    EXPECT_TRUE(Send({Packet(CmdTargetInfo, 0)}).empty());
    Ask(Packet(CmdHoldBootloader, 1));
    EXPECT_TRUE(Send({Packet(CmdTargetInfo, 2)}).empty());
    Ask(Packet(CmdHoldBootloader, 3));
    EXPECT_EQ(Ask(Packet(CmdTargetInfo, 4)).packet.length, TargetInfoSize);
}

TEST_F(SimBootloaderTest, SwappedAcknsComeSecondBlockFirst)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    memory->bootFaults.swapAcksAtBlock = 3; // the first block of the second batch
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "1.0");
    const std::uint16_t expected[2][2] = {{0, 1}, {3, 2}};
    for (std::uint16_t batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE(batch);
        std::vector<BootReply> replies = Send({Block(2 * batch, image), Block(2 * batch + 1, image)});
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0].packet.sequence, expected[batch][0]);
        EXPECT_EQ(replies[1].packet.sequence, expected[batch][1]);
    }
    // Only the ACKNs change places; the 4 blocks, 1024 bytes, are each stored at their index.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 1024, memory->flash.begin()));
}

TEST_F(SimBootloaderTest, UnplugAtABlockLeavesForGoodOrComesBackAsTheBootloader)
{
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "1.0");
    // 0 means gone for good. That pass comes first and leaves the bus empty for the next.
    for (std::uint32_t absent : {0u, 100000u}) {
        SCOPED_TRACE(absent);
        std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
        memory->bootFaults.unplugAtBlock = 2;
        memory->bootFaults.unplugAbsentMicros = absent;
        // Block 1 arrives while block 0 is still being written: no ACKN at all.
        EXPECT_TRUE(Send({Block(0, image), Block(1, image)}, 20000).empty());
        EXPECT_TRUE(bus_.Paths().empty());
        // Block 0 is kept though its ACKN was never sent, so a missing ACKN does not prove that a
        // block was not written.
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 256, memory->flash.begin()));
        EXPECT_TRUE(
            std::all_of(memory->flash.begin() + 256, memory->flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
        handle_.reset();
        if (absent == 0) {
            clock_.Advance(10000000);
            EXPECT_TRUE(bus_.Paths().empty());
            continue;
        }
        Reappeared(absent);
        EXPECT_EQ(ProductId(), 0x0C52);
        // Counted once: the burn goes through the second time.
        memory->bootCounters = {};
        // 0 switches the fault off, so the second block of the new burn is taken like any other.
        memory->bootFaults.unplugAtBlock = 0;
        Burn(image);
        EXPECT_EQ(AskInfo().UserValid, 1);
    }
}

TEST_F(SimBootloaderTest, UnplugAtTargetInfoOrBootComesBackAsAPowerUpDoes)
{
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "2.05 01.12.2026");
    // What comes back depends on the flash, not on the request that was cut off: a valid image
    // starts as the sensor, an erased flash as the bootloader.
    struct Case {
        const char* what;
        bool burnt;           // a valid image in the flash before the pull
        std::uint32_t infoAt; // unplugAtTargetInfo
        std::uint32_t bootAt; // unplugAtBoot
        std::uint32_t absent; // unplugAbsentMicros
        std::uint16_t backAs; // product id, 0: stays away
    } cases[] = {
        {"verify of a burnt flash, reset", true, 2, 0, 100000, 0x0C53},
        {"verify, pulled for good", true, 2, 0, 0, 0},
        {"first request of an erased flash, reset", false, 1, 0, 100000, 0x0C52},
        {"boot of a burnt flash, reset", true, 0, 1, 100000, 0x0C53},
        {"boot of an erased flash, reset", false, 0, 1, 100000, 0x0C52},
        {"boot, pulled for good", true, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left its returned device plugged in, and Reappeared accepts
        // only one.
        for (const std::string& path : bus_.Paths()) bus_.Unplug(path);
        std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
        memory->bootFaults.unplugAtTargetInfo = c.infoAt;
        memory->bootFaults.unplugAtBoot = c.bootAt;
        memory->bootFaults.unplugAbsentMicros = c.absent;
        if (c.burnt) {
            // This is request 1, so infoAt = 2 hits the one sent after the burn.
            EXPECT_EQ(AskInfo().UserValid, 0); // the first request, answered
            Burn(image);
        }
        std::uint16_t type = c.bootAt ? CmdBoot : CmdTargetInfo;
        // Gone at once, unanswered.
        EXPECT_TRUE(Send({Packet(type, 7)}, 20000).empty());
        EXPECT_TRUE(bus_.Paths().empty());
        handle_.reset();
        if (c.backAs == 0) {
            clock_.Advance(10000000);
            EXPECT_TRUE(bus_.Paths().empty());
            continue;
        }
        Reappeared(c.absent);
        EXPECT_EQ(ProductId(), c.backAs);
        if (c.backAs == 0x0C53) {
            EXPECT_EQ(memory->firmwareText, "2.05 01.12.2026");
        }
        handle_.reset();
    }
}

TEST_F(SimBootloaderTest, ABadByteLeavesTheFirmwareNotValid)
{
    std::shared_ptr<SimSensorMemory> memory = PlugBootloader();
    memory->bootFaults.badByteAtBlock = 5;
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "1.0");
    Burn(image); // every block acknowledged
    std::vector<std::uint8_t> expected = image;
    // Blocks count from 1, so the fifth is index 4 and starts at byte 1024; its first byte is
    // stored inverted.
    expected[4 * 256] ^= 0xFF;
    EXPECT_EQ(memory->flash, expected);
    TargetInfo info = AskInfo();
    EXPECT_EQ(info.UserValid, 0);
    // TargetInfo gives the CRC of what the flash really holds, which lets a host notice a bad burn
    // though every block got its ACKN.
    EXPECT_EQ(info.UserCrc, Crc32(0, expected.data(), 28668));

    // The fault hits once: burnt again, the firmware is valid.
    Burn(image);
    EXPECT_EQ(AskInfo().UserValid, 1);
}

} // namespace
