/*
 * Exercises the simulated HID bus end to end: transfer timing, completion order, the host input
 * buffer, cancellation, unplugging, replugging and injected link faults. A typical test plugs a
 * device model, opens a handle on the returned path, starts reads and writes, then waits so that
 * completions get recorded and can be compared with exact microsecond times. The expected numbers
 * rest on one report taking 1000 us on the bus in either direction, so an immediate echo is back
 * 2000 us after its write began. Advancing the clock finishes transfers but does not deliver them;
 * that takes an alertable wait. The last test leaves the simulated clock and runs with two threads
 * on real time.
 */
#include "SimFixture.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using SimBusTest = SimFixture;

// The read starts first but completes last. The write reaches the device at +1000 and the echo
// needs another 1000 on the way back, hence +2000. The 65 bytes are a leading zero byte and 64
// payload bytes, so the fill is checked from index 1.
TEST_F(SimBusTest, EchoRoundTripTakesTwoReportTimesAndCompletesWriteFirst)
{
    OpenHandle(PlugScripted("S1"));
    std::uint64_t start = Now();
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(StartWrite(0xA5));
    WaitFor(2);
    std::vector<Completion> expected{{'W', 0, 65, start + 1000}, {'R', 0, 65, start + 2000}};
    EXPECT_EQ(done_, expected);
    EXPECT_EQ(in_[0], 0);
    for (std::size_t i = 1; i < Report; ++i) ASSERT_EQ(in_[i], 0xA5) << i;
}

TEST_F(SimBusTest, CompletionsDueTogetherRunInFinishOrder)
{
    OpenHandle(PlugScripted("S1"));
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(StartWrite(1));
    clock_.Advance(10000); // both have finished before the thread looks
    std::uint64_t looked = Now();
    EXPECT_TRUE(SleepEx(0, true));
    // The transfers finished at +1000 and +2000, yet both carry the time of the wait that
    // delivered them. What must survive the late look is their order: the write still comes before
    // the read that was started earlier.
    std::vector<Completion> expected{{'W', 0, 65, looked}, {'R', 0, 65, looked}};
    EXPECT_EQ(done_, expected);
}

TEST_F(SimBusTest, ProcessingTimeAddsToTheRoundTrip)
{
    struct Case {
        std::uint32_t processing;
        // Two bus trips of 1000 plus the processing time: 250 gives 2250 and 7000 gives 9000.
        std::uint64_t replyAfter;
    } cases[] = {{0, 2000}, {250, 2250}, {7000, 9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processing);
        OpenHandle(PlugScripted("S", {}, c.processing));
        std::uint64_t start = Now();
        // A reply pairs the first payload byte with its arrival time, so {1, ...} is the echo of
        // report number 1.
        EXPECT_EQ(Exchange(1, 50000), (std::vector<Reply>{{1, start + c.replyAfter}}));
    }
}

TEST_F(SimBusTest, DeviceReportsKeepTheirOrderWhateverTheirDelays)
{
    OpenHandle(PlugScripted("S1", [](const std::uint8_t*, SimContext& ctx) {
        // Both are sent from the same call at +1 ms. The fast one could leave at once but queues
        // behind the slow one, which occupies the bus from +6 to +7 ms, so the fast one arrives at
        // +8 ms.
        std::uint8_t slow[64] = {1}, fast[64] = {2};
        ctx.Send(slow, 5000);
        ctx.Send(fast, 0);
    }));
    std::uint64_t start = Now();
    // The host report arrives at +1 ms; the slow one is ready at +6 ms.
    EXPECT_EQ(Exchange(1, 50000), (std::vector<Reply>{{1, start + 7000}, {2, start + 8000}}));
}

TEST_F(SimBusTest, BurstArrivesOneReportPerMillisecond)
{
    // 150 reports are more than the host buffer holds, so this passes only because each report is
    // read as it arrives. The unread case is covered by FullInputBufferDropsTheNewestReports.
    OpenHandle(PlugScripted("S1", ScriptedDevice::Burst(150)));
    std::uint64_t start = Now();
    ASSERT_TRUE(StartWrite(7));
    WaitFor(1);
    for (std::uint32_t i = 0; i < 150; ++i) {
        ASSERT_TRUE(StartRead());
        WaitFor(done_.size() + 1);
        // The write takes the first millisecond and report 0 the second. Report i follows i
        // milliseconds later, so the last one, i = 149, completes at start + 151000.
        ASSERT_EQ(done_.back(), (Completion{'R', 0, 65, start + 2000 + 1000 * i})) << i;
        ASSERT_EQ(BurstIndex(0), i);
        // Byte 1 is the first payload byte, in which the burst repeats what the host wrote.
        ASSERT_EQ(in_[1], 7);
    }
}

TEST_F(SimBusTest, ReadTakesWhatIsBufferedUpToItsLength)
{
    OpenHandle(PlugScripted("S1", ScriptedDevice::Burst(60)));
    ASSERT_TRUE(StartWrite(7));
    SleepMs(200); // the whole burst is in the input buffer now
    // All three reads below must complete at this same time. Their data is already buffered, so
    // none of them may move the clock.
    std::uint64_t looked = Now();
    struct Step {
        std::uint32_t length;
        std::uint32_t reports;
        // A read takes as many whole reports as fit and does not wait to fill the rest. 1300 / 65
        // is 20; 194 has room for 2 (130 bytes) and leaves 64 bytes unused; 6500 could take 100
        // but only 60 - 22 = 38 are left. firstIndex is the running sum, which shows that nothing
        // is skipped or repeated between reads.
        std::uint32_t firstIndex;
    } steps[] = {{1300, 20, 0}, {194, 2, 20}, {6500, 38, 22}};
    WaitFor(1);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.length);
        ASSERT_TRUE(StartRead(step.length));
        WaitFor(done_.size() + 1);
        EXPECT_EQ(done_.back(), (Completion{'R', 0, step.reports * 65, looked}));
        for (std::uint32_t n = 0; n < step.reports; ++n) {
            ASSERT_EQ(in_[n * Report], 0) << n;
            ASSERT_EQ(BurstIndex(n), step.firstIndex + n) << n;
        }
    }
}

TEST_F(SimBusTest, FullInputBufferDropsTheNewestReports)
{
    OpenHandle(PlugScripted("S1", ScriptedDevice::Burst(250)));
    ASSERT_TRUE(StartWrite(7));
    // The burst is over after about 251 ms, one for the write and 250 for the reports, so the
    // buffer has overflowed well before the read starts.
    SleepMs(300);
    WaitFor(1);
    ASSERT_TRUE(StartRead(6500));
    WaitFor(2);
    ASSERT_EQ(done_.back().bytes, SimHostBufferReports * Report);
    for (std::uint32_t n = 0; n < SimHostBufferReports; ++n) ASSERT_EQ(BurstIndex(n), n) << "the first ones stay";
    // The rest of the burst was lost: a second read waits.
    ASSERT_TRUE(StartRead(6500));
    // The wait needs a limit here because the third completion must not come.
    WaitFor(3, 100000);
    EXPECT_EQ(done_.size(), 2u);
}

TEST_F(SimBusTest, BadTransferSizesAreRefused)
{
    std::string path = PlugScripted("S1");
    OpenHandle(path);
    // Larger than any length tried below, so a refusal can come only from the length argument and
    // not from a lack of memory behind it.
    std::vector<std::uint8_t> buffer(100, 0);
    struct Case {
        bool read;
        // A write must be exactly one report, so 64 and 66 both fail. A read needs room for at
        // least one report, so 64 fails, while longer reads are allowed, as
        // ReadTakesWhatIsBufferedUpToItsLength shows.
        std::uint32_t length;
    } cases[] = {{false, 64}, {false, 66}, {false, 0}, {true, 64}, {true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.read ? "read " : "write ") << c.length);
        bool started = c.read ? handle_->StartRead(buffer.data(), c.length, Record, &readTag_)
                              : handle_->StartWrite(buffer.data(), c.length, Record, &writeTag_);
        EXPECT_FALSE(started);
        EXPECT_EQ(handle_->LastError(), EINVAL);
    }
    EXPECT_FALSE(handle_->StartWrite(nullptr, Report, Record, &writeTag_));
    EXPECT_EQ(handle_->LastError(), EINVAL);
    EXPECT_FALSE(handle_->StartRead(nullptr, Report, Record, &readTag_));
    EXPECT_EQ(handle_->LastError(), EINVAL);
    // Gives a wrongly accepted write time to arrive; it would need 1 ms. A refused transfer must
    // leave no trace at the device.
    SleepMs(10);
    EXPECT_EQ(bus_.HostReportsSeen(path), 0u);
}

TEST_F(SimBusTest, OpenIsExclusive)
{
    std::string path = PlugScripted("S1");
    std::string gone = PlugScripted("S2");
    ASSERT_TRUE(bus_.Unplug(gone));
    OpenHandle(path);
    struct Case {
        std::string path;
        // EBUSY is for a path that is plugged in but held by another handle. A path that was
        // unplugged, never handed out, or not in the bus's own naming is ENOENT.
        int error;
    } cases[] = {{path, EBUSY}, {gone, ENOENT}, {"sim:hidraw7", ENOENT}, {"", ENOENT}, {"/dev/hidraw0", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int error = 0;
        EXPECT_EQ(bus_.Open(c.path, error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    handle_->Close();
    // Starts at -1 so that the check below proves a successful Open writes 0 rather than leaving
    // the variable alone.
    int error = -1;
    EXPECT_NE(bus_.Open(path, error), nullptr);
    EXPECT_EQ(error, 0);
}

TEST_F(SimBusTest, ListsDevicesInPlugOrderAndNeverReusesAPath)
{
    auto bootloader = std::make_unique<ScriptedDevice>("B");
    // Only the product id is changed, so the list has one entry that differs from its neighbours
    // and a mix-up in order would show.
    SimIdentity identity = bootloader->Identity();
    identity.productId = 0x0C52;
    bootloader->SetIdentity(identity);
    std::string a = PlugScripted("A");
    std::string b = bus_.Plug(std::move(bootloader));
    std::string c = PlugScripted("C");
    EXPECT_EQ(a, "sim:hidraw0");
    EXPECT_EQ(b, "sim:hidraw1");
    EXPECT_EQ(c, "sim:hidraw2");

    // The stale entry must be gone afterwards: the call replaces the contents of the list and does
    // not append.
    std::vector<HidInterface> list{{"stale", false, 0, 0}};
    ASSERT_TRUE(bus_.ListInterfaces(list, 128));
    ASSERT_EQ(list.size(), 3u);
    const std::uint16_t products[] = {0x0C53, 0x0C52, 0x0C53};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].path, "sim:hidraw" + std::to_string(i));
        EXPECT_TRUE(list[i].idsKnown);
        EXPECT_EQ(list[i].vendorId, 0x1781);
        EXPECT_EQ(list[i].productId, products[i]);
    }
    // The second argument caps the number of entries. With three devices plugged in, a cap of 2
    // still counts as success.
    ASSERT_TRUE(bus_.ListInterfaces(list, 2));
    EXPECT_EQ(list.size(), 2u);

    EXPECT_TRUE(bus_.Unplug(b));
    // A second unplug of the same path reports false, as does a path that was never given out.
    EXPECT_FALSE(bus_.Unplug(b));
    EXPECT_FALSE(bus_.Unplug("sim:hidraw9"));
    EXPECT_EQ(bus_.Device(b), nullptr);
    EXPECT_NE(bus_.Device(a), nullptr);
    std::string d = PlugScripted("D");
    // The number 1 became free when b was unplugged, but numbering goes on at 3. An old path
    // therefore can't silently come to mean another device.
    EXPECT_EQ(d, "sim:hidraw3");
    EXPECT_EQ(bus_.Paths(), (std::vector<std::string>{a, c, d}));
    EXPECT_EQ(bus_.Plug(nullptr), "");
    // Plugging a null model adds nothing, so the count stays at three.
    EXPECT_EQ(bus_.Paths().size(), 3u);
}

TEST_F(SimBusTest, IdentityComesFromTheModelUntilClosed)
{
    OpenHandle(PlugScripted("SER-42"));
    std::uint16_t vendor = 0, product = 0;
    std::string text;
    ASSERT_TRUE(handle_->GetAttributes(vendor, product));
    EXPECT_EQ(vendor, 0x1781);
    EXPECT_EQ(product, 0x0C53);
    ASSERT_TRUE(handle_->GetProductString(text));
    EXPECT_EQ(text, "HXR820B");
    ASSERT_TRUE(handle_->GetManufacturerString(text));
    EXPECT_EQ(text, "Brimvale");
    ASSERT_TRUE(handle_->GetSerialNumberString(text));
    EXPECT_EQ(text, "SER-42");
    handle_->Close();
    // Closing the handle is enough to make these calls fail; the device itself is still plugged
    // in.
    EXPECT_FALSE(handle_->GetAttributes(vendor, product));
    EXPECT_FALSE(handle_->GetProductString(text));
    EXPECT_FALSE(handle_->GetManufacturerString(text));
    EXPECT_FALSE(handle_->GetSerialNumberString(text));
}

TEST_F(SimBusTest, UnplugFailsTransfersInFlightAndRefusesNewOnes)
{
    std::string path = PlugScripted("S1");
    OpenHandle(path);
    // One full exchange first, so that the device has seen exactly one report. The count checked
    // after the unplug then tells whether the interrupted write was added to it.
    ASSERT_EQ(Exchange(1, 10000).size(), 1u);
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(StartWrite(2));
    clock_.Advance(500); // the write is half-way
    std::uint64_t pulled = Now();
    ASSERT_TRUE(bus_.Unplug(path));
    // Taken after Unplug on purpose: the two failures must be delivered by the wait that follows,
    // not from inside the Unplug call.
    std::size_t before = done_.size();
    WaitFor(before + 2);
    ASSERT_EQ(done_.size(), before + 2);
    EXPECT_EQ(done_[before].error, static_cast<std::uint32_t>(ENODEV));
    EXPECT_EQ(done_[before + 1].error, static_cast<std::uint32_t>(ENODEV));
    // The failure is stamped with the moment of the pull, not with +1000, when the write would
    // have finished.
    EXPECT_EQ(done_[before].at, pulled);
    // The count can still be asked for after the device has gone. It stays at 1 because the
    // half-sent write never arrived.
    EXPECT_EQ(bus_.HostReportsSeen(path), 1u);

    EXPECT_FALSE(StartRead());
    EXPECT_EQ(handle_->LastError(), ENODEV);
    EXPECT_FALSE(StartWrite(3));
    EXPECT_EQ(handle_->LastError(), ENODEV);
    std::string serial;
    EXPECT_FALSE(handle_->GetSerialNumberString(serial));
    std::vector<HidInterface> list;
    ASSERT_TRUE(bus_.ListInterfaces(list, 128));
    EXPECT_TRUE(list.empty());
    // The handle stays usable as a handle: it closes as usual.
    handle_->Close();
    EXPECT_FALSE(handle_->IsOpen());
}

TEST_F(SimBusTest, WriteCancelledBeforeItFinishesNeverReachesTheDevice)
{
    std::string path = PlugScripted("S1");
    OpenHandle(path);
    std::uint64_t start = Now();
    ASSERT_TRUE(StartWrite(1));
    // One microsecond short of the 1000 the write needs, the latest moment at which a cancel can
    // still keep the report from the device.
    clock_.Advance(999);
    handle_->CancelIo();
    WaitFor(1);
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', static_cast<std::uint32_t>(ECANCELED), 0, start + 999}}));
    SleepMs(10);
    EXPECT_EQ(bus_.HostReportsSeen(path), 0u);
    // The OUT pipe is free again at once.
    std::uint64_t again = Now();
    ASSERT_TRUE(StartWrite(2));
    WaitFor(2);
    // A full 1000 from the new start: the cancelled write leaves no remaining bus time to wait
    // for.
    EXPECT_EQ(done_.back(), (Completion{'W', 0, 65, again + 1000}));
    EXPECT_EQ(bus_.HostReportsSeen(path), 1u);
}

TEST_F(SimBusTest, CancelledReadGivesBackWhatItHadTaken)
{
    OpenHandle(PlugScripted("S1"));
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(StartWrite(9));
    clock_.Advance(5000); // the reply is in, but no wait has collected it
    handle_->CancelIo();
    WaitFor(2);
    ASSERT_EQ(done_.size(), 2u);
    // Both transfers had finished on the bus, at +1000 and +2000, but until a wait delivers them a
    // cancel still turns them into ECANCELED. So a cancelled write does not prove the device saw
    // nothing: here the echo exists because the report did arrive.
    EXPECT_EQ(done_[0].error, static_cast<std::uint32_t>(ECANCELED));
    EXPECT_EQ(done_[1].error, static_cast<std::uint32_t>(ECANCELED));
    std::uint64_t again = Now();
    ASSERT_TRUE(StartRead());
    WaitFor(3);
    // The report taken by the cancelled read is back in the input buffer, so the new read
    // completes without any bus time and with the old payload, 9.
    EXPECT_EQ(done_.back(), (Completion{'R', 0, 65, again}));
    EXPECT_EQ(in_[1], 9);
}

// Sends a numbered report every 10 ms from plug-in, three times, and notes
// the simulated time of each call.
class TickingDevice final : public SimDevice {
public:
    explicit TickingDevice(std::vector<std::uint64_t>& calls) : calls_(calls) {}
    SimIdentity Identity() const override { return {0x1781, 0x0C53, "HXR820B", "Brimvale", "TICK"}; }
    void OnPlugged(SimContext& ctx) override
    {
        calls_.push_back(ctx.NowMicros());
        // Sets up the first tick. One WakeAt leads to one OnTimer call, so OnTimer has to ask
        // again to keep ticking.
        ctx.WakeAt(ctx.NowMicros() + 10000);
    }
    void OnHostReport(const std::uint8_t*, SimContext&) override {}
    void OnTimer(SimContext& ctx) override
    {
        calls_.push_back(ctx.NowMicros());
        // Incremented before use, so the payloads are 1, 2 and 3, and the test below can tell
        // which tick was lost.
        std::uint8_t report[64] = {++ticks_};
        ctx.Send(report);
        if (ticks_ < 3) ctx.WakeAt(ctx.NowMicros() + 10000);
    }

private:
    // The bus takes ownership of the model, so the log belongs to the test and is only referenced
    // here. It must outlive the last timer call.
    std::vector<std::uint64_t>& calls_;
    std::uint8_t ticks_ = 0;
};

TEST_F(SimBusTest, TimersRunAtTheirTimeAndReportsWithoutAHostAreLost)
{
    std::vector<std::uint64_t> calls;
    std::uint64_t plugged = Now();
    std::string path = bus_.Plug(std::make_unique<TickingDevice>(calls));
    clock_.Advance(15000); // tick 1 reached the bus with no handle open
    OpenHandle(path);
    std::vector<Reply> replies = Exchange(0, 100000);
    // Tick 1 fires at +10000 and arrives at +11000, before the handle is opened at +15000, and is
    // not kept for it. Ticks 2 and 3 fire at +20000 and +30000 and arrive 1000 later.
    EXPECT_EQ(replies, (std::vector<Reply>{{2, plugged + 21000}, {3, plugged + 31000}}));
    // The single 15000 step passes over the first timer, yet that call sees +10000, its due time,
    // and not the time the clock was moved to.
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{plugged, plugged + 10000, plugged + 20000, plugged + 30000}));
}

TEST_F(SimBusTest, ClosingDropsTheInputBuffer)
{
    std::string path = PlugScripted("S1");
    OpenHandle(path);
    ASSERT_TRUE(StartWrite(1));
    SleepMs(10); // the echo waits in the input buffer
    // Opens are exclusive, so this must close the first handle before it can open the path again.
    // The waiting echo goes with the old handle, and the new one starts empty.
    OpenHandle(path);
    EXPECT_TRUE(Exchange(0, 50000).empty());
}

TEST_F(SimBusTest, Faults)
{
    struct Case {
        const char* name;
        SimFaults faults;
        // The three writes arrive at +1000, +2000 and +3000, so undisturbed echoes are back at
        // +2000, +3000 and +4000. Dropping the second does not shift the third. Delaying it by
        // 5000 moves it from 3000 to 8000, and the third, which may not overtake, follows at 9000.
        std::vector<std::uint64_t> replies; // by report 1..3, 0: none
    } cases[] = {
        {"none", {}, {2000, 3000, 4000}},
        {"drop 2nd", {0, 2, 0, 0, false}, {2000, 0, 4000}},
        // Held back, and the third waits behind it.
        {"delay 2nd", {0, 0, 2, 5000, false}, {2000, 8000, 9000}},
        {"stalled", {0, 0, 0, 0, true}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = PlugScripted(c.name, {}, 0, c.faults);
        OpenHandle(path);
        std::uint64_t start = Now();
        std::vector<Reply> expected;
        for (std::uint8_t i = 0; i < 3; ++i) {
            if (c.replies[i]) expected.push_back({static_cast<std::uint8_t>(i + 1), start + c.replies[i]});
        }
        EXPECT_EQ(Exchange(3, 100000), expected);
        // These faults act on the way back to the host: even for the stalled device, all three
        // host reports count as seen.
        EXPECT_EQ(bus_.HostReportsSeen(path), 3u);
    }
}

TEST_F(SimBusTest, AShortReportReachesTheHostFilledWithZeros)
{
    SimFaults faults;
    faults.shortDeviceReport = 2;
    faults.shortBytes = 10;
    OpenHandle(PlugScripted("S1", {}, 0, faults));
    for (std::uint8_t fill = 1; fill <= 3; ++fill) {
        SCOPED_TRACE(fill);
        ASSERT_TRUE(StartRead());
        ASSERT_TRUE(StartWrite(fill));
        WaitFor(done_.size() + 2);
        // The echo of the second report keeps only its first 10 bytes.
        std::size_t kept = fill == 2 ? 10 : 64;
        // Index 0 is not payload, so i <= 10 covers exactly the ten bytes kept. Bytes 11 to 64
        // must read as zero, and the reports before and after must be whole.
        for (std::size_t i = 1; i < Report; ++i) ASSERT_EQ(in_[i], i <= kept ? fill : 0) << i;
    }
}

TEST_F(SimBusTest, AFloodComesAheadOfTheAnswerOrAfterIt)
{
    SimFaults faults;
    faults.floodAtHostReport = 2;
    // With floodAfterAnswer left unset, the flood goes ahead of the echo of host report 2. The
    // total is 1 echo + 100 flood reports + 1 echo = 102.
    faults.floodReports = 100;
    // Read as it comes: the echo follows the whole flood.
    OpenHandle(PlugScripted("read", {}, 0, faults));
    std::vector<Reply> replies = Exchange(2, 300000);
    ASSERT_EQ(replies.size(), 102u);
    EXPECT_EQ(replies.front().first, 1);
    for (std::size_t i = 1; i <= 100; ++i) ASSERT_EQ(replies[i].first, 0x36) << i; // kind 0x1236, low byte
    EXPECT_EQ(replies.back().first, 2);

    // After the answer: the echo comes first.
    SimFaults after = faults;
    after.floodAtHostReport = 1;
    after.floodAfterAnswer = true;
    OpenHandle(PlugScripted("after", {}, 0, after));
    replies = Exchange(1, 300000);
    ASSERT_EQ(replies.size(), 101u);
    EXPECT_EQ(replies.front().first, 1);
    EXPECT_EQ(replies.back().first, 0x36);

    // Not read while it comes: the host keeps the first of the flood and
    // loses the rest and the echo.
    OpenHandle(PlugScripted("unread", {}, 0, faults));
    ASSERT_TRUE(StartWrite(1));
    WaitFor(done_.size() + 1);
    ASSERT_TRUE(StartWrite(2));
    WaitFor(done_.size() + 1);
    SleepMs(300);
    // Room for 200 reports, so the amount returned is limited by the buffer and not by the read.
    // The echo of report 1 takes the first place and flood reports fill the rest.
    ASSERT_TRUE(StartRead(200 * Report));
    WaitFor(done_.size() + 1);
    ASSERT_EQ(done_.back().bytes, SimHostBufferReports * Report);
    EXPECT_EQ(in_[1], 1);
    for (std::size_t n = 1; n < SimHostBufferReports; ++n) ASSERT_EQ(in_[n * Report + 1], 0x36) << n;
    std::size_t before = done_.size();
    ASSERT_TRUE(StartRead());
    // The first read emptied the buffer. A second one that stays pending proves the echo of report
    // 2 was dropped and not merely late.
    WaitFor(before + 1, 100000);
    EXPECT_EQ(done_.size(), before);
}

TEST_F(SimBusTest, UnplugAtHostReportFailsThatWrite)
{
    SimFaults faults;
    faults.unplugAtHostReport = 2;
    std::string path = PlugScripted("S1", {}, 0, faults);
    OpenHandle(path);
    std::uint64_t start = Now();
    // Three reports are asked for, but only the first is answered: the second takes the device
    // away and the third is never started.
    EXPECT_EQ(Exchange(3, 50000), (std::vector<Reply>{{1, start + 2000}}));
    std::vector<Completion> failed;
    for (const Completion& c : done_) {
        if (c.error) failed.push_back(c);
    }
    // Write 2 started at +1 ms and arrived, as the device went, at +2 ms;
    // the read had just taken reply 1, and nothing starts after that.
    std::uint32_t gone = ENODEV;
    EXPECT_EQ(failed, (std::vector<Completion>{{'W', gone, 0, start + 2000}}));
    EXPECT_EQ(handle_->LastError(), ENODEV);
    // The report that triggers the fault is not counted as seen, in line with its write failing.
    EXPECT_EQ(bus_.HostReportsSeen(path), 1u);
    EXPECT_TRUE(bus_.Paths().empty());
}

// Notes when it was plugged in.
class PlugProbe final : public SimDevice {
public:
    explicit PlugProbe(std::uint64_t& pluggedAt) : pluggedAt_(pluggedAt) {}
    SimIdentity Identity() const override { return {0x1781, 0x0C52, "Bootloader", "Brimvale", "NEXT"}; }
    void OnPlugged(SimContext& ctx) override { pluggedAt_ = ctx.NowMicros(); }
    void OnHostReport(const std::uint8_t*, SimContext&) override {}

private:
    // Belongs to the test, so it can be read after the bus has taken the model. The tests start it
    // at 0 to mean not plugged in yet.
    std::uint64_t& pluggedAt_;
};

TEST_F(SimBusTest, ReplugBringsTheNextModelBackUnderANewPath)
{
    std::uint64_t pluggedAt = 0;
    // The first delay runs from the arrival of the report until the device leaves, the second from
    // then until the next model appears. Arrival at +1000 gives departure at +4000 and return at
    // +24000.
    std::string path = PlugScripted("S1", [&pluggedAt](const std::uint8_t*, SimContext& ctx) {
        ctx.Replug(std::make_unique<PlugProbe>(pluggedAt), 3000, 20000);
    });
    OpenHandle(path);
    std::uint64_t start = Now();
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(StartWrite(1));
    WaitFor(1); // the write, at +1 ms
    // The device leaves 3 ms after the report arrived.
    clock_.Advance(start + 3999 - Now());
    // One microsecond before the departure the device is still listed. The wait that follows
    // crosses that moment and delivers the failed read.
    EXPECT_EQ(bus_.Paths(), (std::vector<std::string>{path}));
    WaitFor(2);
    std::uint32_t gone = ENODEV;
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', 0, 65, start + 1000}, {'R', gone, 0, start + 4000}}));
    EXPECT_TRUE(bus_.Paths().empty());

    // The same check around the return: nothing at +23999, and the new model one microsecond
    // later, plugged in at exactly +24000.
    clock_.Advance(start + 23999 - Now());
    EXPECT_TRUE(bus_.Paths().empty());
    EXPECT_EQ(pluggedAt, 0u);
    clock_.Advance(1);
    EXPECT_EQ(bus_.Paths(), (std::vector<std::string>{"sim:hidraw1"}));
    EXPECT_EQ(pluggedAt, start + 24000);
    OpenHandle("sim:hidraw1");
    std::uint16_t vendor = 0, product = 0;
    ASSERT_TRUE(handle_->GetAttributes(vendor, product));
    EXPECT_EQ(product, 0x0C52);
}

TEST_F(SimBusTest, ReplugIsCancelledByAnUnplugBeforeIt)
{
    std::uint64_t pluggedAt = 0;
    std::string path = PlugScripted("S1", [&pluggedAt](const std::uint8_t*, SimContext& ctx) {
        // Would leave 5 ms after the report and be replaced 1 ms later. The Unplug below comes
        // first, right after the write completes, and must discard the whole plan, including the
        // model waiting to be plugged in.
        ctx.Replug(std::make_unique<PlugProbe>(pluggedAt), 5000, 1000);
    });
    OpenHandle(path);
    ASSERT_TRUE(StartWrite(1));
    WaitFor(1);
    ASSERT_TRUE(bus_.Unplug(path));
    // Far beyond the 6 ms at which the replacement would have appeared.
    SleepMs(100);
    EXPECT_TRUE(bus_.Paths().empty());
    EXPECT_EQ(pluggedAt, 0u);
}

// Leaves by itself on report 9; when pulled out without asking, names a
// PlugProbe to come in its place, 2 + 5 ms later, its first report lost.
class Replaced final : public SimDevice {
public:
    Replaced(int& told, std::uint64_t& nextAt) : told_(told), nextAt_(nextAt) {}
    SimIdentity Identity() const override { return {0x1781, 0x0C53, "HXR820B", "Brimvale", "GONE"}; }
    void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) override
    {
        // The payload excludes the leading byte of the host's buffer, so this matches a write of
        // {0, 9}. A null model means that nothing comes back.
        if (payload64[0] == 9) ctx.Replug(nullptr, 0, 0);
    }
    void OnPulledOut(SimContext& ctx) override
    {
        ++told_;
        // Wraps PlugProbe, which is final, to add two things: it echoes, and it brings its own
        // link faults.
        class Lossy final : public SimDevice {
        public:
            explicit Lossy(std::uint64_t& at) : probe_(at) {}
            SimIdentity Identity() const override { return probe_.Identity(); }
            void OnPlugged(SimContext& c) override { probe_.OnPlugged(c); }
            void OnHostReport(const std::uint8_t* p, SimContext& c) override { c.Send(p); }
            // A replacement is not plugged in by the test, so there is no Plug call to pass faults
            // to; the model supplies them itself.
            SimFaults ArrivalFaults() const override { return {.dropDeviceReport = 1}; }

        private:
            PlugProbe probe_;
        };
        ctx.Replug(std::make_unique<Lossy>(nextAt_), 2000, 5000);
    }

private:
    int& told_;
    std::uint64_t& nextAt_;
};

TEST_F(SimBusTest, ADevicePulledOutWithoutAskingNamesWhatComesInItsPlace)
{
    struct Case {
        const char* how;
        bool told;
    } cases[] = {{"Unplug", true}, {"link fault", true}, {"its own Replug", false}, {"the bus ends", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int told = 0;
        std::uint64_t nextAt = 0;
        // A bus of its own for each case, because one case destroys it. The clock is still the
        // fixture's.
        auto bus = std::make_unique<SimBus>();
        SimFaults faults;
        // Converted to std::string because comparing two char pointers would compare addresses,
        // not text.
        if (c.how == std::string("link fault")) faults.unplugAtHostReport = 1;
        std::string path = bus->Plug(std::make_unique<Replaced>(told, nextAt), faults);
        std::uint64_t pulled = Now();
        if (c.how == std::string("Unplug")) {
            EXPECT_TRUE(bus->Unplug(path));
        } else if (c.how == std::string("the bus ends")) {
            bus.reset();
        } else {
            int error = 0;
            std::unique_ptr<HidHandle> handle = bus->Open(path, error);
            // The same report 9 serves two cases. With the link fault the device is lost as the
            // report arrives, so the model is told of the pull; without the fault the model gets
            // the report and leaves by its own Replug, and is not told.
            std::uint8_t report[65] = {0, 9};
            ASSERT_TRUE(handle->StartWrite(report, 65, Record, &writeTag_));
            SleepEx(5, true);
            pulled += 1000; // when the report arrived
            EXPECT_TRUE(bus->Paths().empty());
        }
        EXPECT_EQ(told, c.told ? 1 : 0);
        // Goes to the exact moment the replacement is due, 2000 + 5000 after the pull. The earlier
        // sleep ends before that, so the unsigned difference cannot wrap.
        clock_.Advance(pulled + 7000 - Now());
        if (!bus) continue;
        std::vector<std::string> next = bus->Paths();
        EXPECT_EQ(next.size(), c.told ? 1u : 0u);
        if (next.empty()) continue;
        EXPECT_EQ(nextAt, pulled + 7000);
        // It came with its link faults: its echo is lost.
        int error = 0;
        std::unique_ptr<HidHandle> handle = bus->Open(next[0], error);
        std::uint8_t report[65] = {0, 1};
        std::uint8_t reply[65] = {};
        ASSERT_TRUE(handle->StartWrite(report, 65, Record, &writeTag_));
        ASSERT_TRUE(handle->StartRead(reply, 65, Record, &readTag_));
        SleepEx(50, true);
        EXPECT_EQ(bus->HostReportsSeen(next[0]), 1u);
        EXPECT_EQ(reply[1], 0);
        // The read is still pending because its echo was lost, and it points at the local reply
        // buffer. Cancel it and let the completion run before buffer and handle go out of scope.
        handle->CancelIo();
        SleepEx(0, true);
    }
}

TEST_F(SimBusTest, HandleOutlivingTheBusFailsCleanly)
{
    auto bus = std::make_unique<SimBus>();
    int error = 0;
    std::unique_ptr<HidHandle> handle = bus->Open(bus->Plug(std::make_unique<ScriptedDevice>("S1")), error);
    ASSERT_TRUE(handle);
    // The handle now outlives its bus. It has to fail as it would after an unplug, with ENODEV,
    // without reaching into the destroyed bus.
    bus.reset();
    std::uint8_t report[65] = {};
    EXPECT_FALSE(handle->StartWrite(report, 65, Record, &writeTag_));
    EXPECT_EQ(handle->LastError(), ENODEV);
    std::string text;
    EXPECT_FALSE(handle->GetProductString(text));
}

// The one test on real time: another thread plugs and pulls devices while
// this one waits alertably. Only outcomes are checked.
TEST(SimBusThreads, PlugAndUnplugFromAnotherThreadAreSeen)
{
    // A plain TEST without the fixture, so the simulated clock is not set up and the bus runs on
    // real time.
    SimBus bus;
    std::string first = bus.Plug(std::make_unique<ScriptedDevice>("A"));
    int error = 0;
    std::unique_ptr<HidHandle> handle = bus.Open(first, error);
    ASSERT_TRUE(handle);
    struct Result {
        bool done = false;
        std::uint32_t error = 0;
    } result;
    // Captures nothing; the result travels through the context pointer, so the same callback can
    // serve several transfers, each with its own Result.
    auto record = [](std::uint32_t code, std::uint32_t, void* context) {
        auto* r = static_cast<Result*>(context);
        r->done = true;
        r->error = code;
    };
    std::uint8_t buffer[65];
    ASSERT_TRUE(handle->StartRead(buffer, sizeof buffer, record, &result));

    std::string second;
    std::thread other([&] {
        // Plugged in before the first is pulled, while both exist, so the second is sure to get
        // the next number.
        second = bus.Plug(std::make_unique<ScriptedDevice>("B"));
        bus.Unplug(first);
    });
    // Bounded, so a lost completion makes the test fail after about ten seconds instead of
    // hanging.
    for (int i = 0; i < 2000 && !result.done; ++i) SleepEx(5, true);
    // The other thread writes second, so it may be read only after the join.
    other.join();
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.error, static_cast<std::uint32_t>(ENODEV));
    EXPECT_EQ(bus.Paths(), (std::vector<std::string>{"sim:hidraw1"}));
    EXPECT_EQ(second, "sim:hidraw1");

    // The new device works end to end on real time.
    handle = bus.Open(second, error);
    ASSERT_TRUE(handle);
    // Separate results, because both transfers are in flight together. Waiting for the read alone
    // is enough below: its data is the echo, which can't exist until the write has arrived.
    Result wrote, read;
    std::uint8_t out[65] = {0, 0x5A};
    ASSERT_TRUE(handle->StartRead(buffer, sizeof buffer, record, &read));
    ASSERT_TRUE(handle->StartWrite(out, sizeof out, record, &wrote));
    for (int i = 0; i < 2000 && !read.done; ++i) SleepEx(5, true);
    EXPECT_TRUE(wrote.done);
    EXPECT_TRUE(read.done);
    EXPECT_EQ(read.error, 0u);
    EXPECT_EQ(buffer[1], 0x5A);
    // These results and the out buffer are declared after the handle and would be destroyed before
    // it. Closing here ends the handle while they still exist.
    handle.reset();
}

} // namespace
