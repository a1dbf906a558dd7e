// Moving reports over an open device: the reading chain, the transmit queue
// and the blocking operations, on scripted completions and virtual time.
#include <gtest/gtest.h>

#include <cstring>

#include "common/LogCapture.h"
#include "tests/usb/FakeHid.h"
#include "usb/USBinterfaceHID.h"

namespace {

// Drives a device through a scripted handle: a test queues reads, write results or start errors,
// then pumps the completions itself or lets a blocking call run them while it waits. Incoming text
// lines, the last status and the remaining reports are kept apart, and outgoing reports are
// written one at a time, in order. A script must be in place before the call that consumes it.
// Payload builds a body without the leading ID byte, whereas ReceiveReports and SendReports work
// on full reports, whose body starts at byte 1.
std::vector<std::uint8_t> Payload(std::uint16_t kind, const std::string& rest = "")
{
    // The kind goes in low byte first, so 0x0A0B would become 0x0B, 0x0A. In a full report these
    // are bytes 1 and 2, and `rest` starts at byte 3.
    std::string bytes = std::string{static_cast<char>(kind & 0xFF), static_cast<char>(kind >> 8)} + rest;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Report MakeReport(std::uint8_t first)
{
    Report report{};
    report[1] = first;
    return report;
}

class PacketEngine : public testing::Test {
protected:
    // Lets the scripted completions run.
    void Pump()
    {
        // A completed read starts the next one, which the script may complete as well, so this
        // goes on until a wait returns zero.
        while (SleepEx(1, true)) {}
    }

    // Must stay the first member: the references and `handle` below are initialised from it, in
    // order of declaration. The log comes last, after the device has been opened.
    OneFakeDevice fake;
    FakeBackend& backend = fake.backend;
    TransportOn& transport = fake.transport;
    std::unique_ptr<UsbDevice>& device = fake.device;
    FakeHandle* handle = fake.handle;
    LogCapture log;
};

TEST_F(PacketEngine, ReportsAreSortedByKind)
{
    ASSERT_TRUE(device && handle);
    Report status{};
    // One entry holds four reports, but the first read has room for one. It takes A, the second
    // read takes the other three, and a third is left pending, which makes the three lengths
    // below.
    handle->reads.push_back(FakeHandle::Reports({Payload(0x0101, "A"), Payload(KindDeviceText, "hello"),
                                                 Payload(KindStatusReport, "st"), Payload(0x0202, "B")}));
    Pump();
    // One report first, then bursts.
    EXPECT_EQ(handle->readLengths, (std::vector<std::uint32_t>{ReportSize, ReadBufferSize, ReadBufferSize}));
    EXPECT_EQ(device->TextLines(), std::vector<std::string>{"hello"});
    ASSERT_TRUE(device->LastStatus(status));
    EXPECT_EQ(status[1], 0x36);
    EXPECT_EQ(status[3], 's');

    std::uint8_t out[2 * ReportSize];
    ASSERT_TRUE(device->ReceiveReports(out, 2, -1, -1));
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[3], 'A');
    EXPECT_EQ(out[ReportSize + 1], 0x02);
    // Text and status never satisfy a receive.
    handle->reads.push_back(FakeHandle::Reports({Payload(KindDeviceText, "x"), Payload(KindStatusReport)}));
    std::uint32_t start = transport.Ms();
    // With -1 as the overall limit the wait lasts 1000 ms plus 3 per report, so 1003 for one. The
    // 200 ms between reports does not cut it short, because no report that counts has arrived.
    EXPECT_FALSE(device->ReceiveReports(out, 1, -1, 200));
    EXPECT_GE(transport.Ms() - start, 1003u);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(PacketEngine, TextLinesAreCutAndTheQueueIsCapped)
{
    std::string longText(70, 't');
    handle->reads.push_back(
        FakeHandle::Reports({Payload(KindDeviceText, longText), Payload(KindDeviceText, std::string("ab\0cd", 5))}));
    Pump();
    // The first line is cut to TextLineMax characters. The second was built with an explicit
    // length to keep its NUL, and the text ends there, so "cd" is dropped.
    EXPECT_EQ(device->TextLines(), (std::vector<std::string>{std::string(TextLineMax, 't'), "ab"}));

    // 500 completions of 100 lines: the oldest go once more than 49,152 are held.
    FakeHandle::Read burst;
    for (int i = 0; i < 100; ++i) {
        FakeHandle::Read one = FakeHandle::Reports({Payload(KindDeviceText, std::to_string(i))});
        burst.data.insert(burst.data.end(), one.data.begin(), one.data.end());
    }
    for (int round = 0; round < 500; ++round) {
        handle->reads.push_back(burst);
        Pump();
    }
    auto lines = device->TextLines();
    // 50,000 lines went in, and the queue settles one above the limit. The newest line is still at
    // the back, so the cap takes lines from the front.
    EXPECT_EQ(lines.size(), TextQueueLimit + 1);
    EXPECT_EQ(lines.back(), "99");
}

TEST_F(PacketEngine, CompletionByteCounts)
{
    struct Case {
        std::uint32_t bytes;
        std::uint32_t error;
        const char* logged;
        std::uint32_t errors;
        bool readsOn;
    };
    // 130 bytes are two whole reports of 65; 100 is no multiple of 65, so the completion is
    // refused. A cancelled read ends the chain like a failed one but is not counted as an error.
    const Case cases[] = {
        {130, 0, "", 0, true},
        {100, 0, " W RXDONE BytesTransfered was 100 expected 65\n", 1, false},
        {0, EIO, " W Error in RXDone: 5\n", 1, false},
        {0, ECANCELED, " W Error in RXDone: 125\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each case needs a device of its own, as a failed completion ends the read chain and the
        // error count would carry over. These names hide the fixture's.
        OneFakeDevice fake;
        auto& device = fake.device;
        FakeHandle* handle = fake.handle;
        // The first read takes one report; the chain then reads bursts.
        handle->reads.push_back(FakeHandle::Reports({Payload(KindStatusReport)}));
        SleepEx(1, true);
        LogCapture log;
        FakeHandle::Read read{c.error, {}};
        // Marks byte 1 of each report with its number: i = 1 gives 1 and i = 66 gives 66 / 65 + 1
        // = 2. The checks at the end of the loop look for these two values.
        for (std::uint32_t i = 0; i < c.bytes; ++i)
            read.data.push_back(static_cast<std::uint8_t>(i % 65 == 1 ? i / 65 + 1 : 0));
        handle->reads.push_back(read);
        SleepEx(1, true);
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        } else {
            EXPECT_EQ(log.Text(), "");
        }
        EXPECT_EQ(device->IoErrorCount(), c.errors);
        // Two reads have been started by now, the single report and the burst. A third shows that
        // the chain went on after the burst completed.
        EXPECT_EQ(handle->readLengths.size(), c.readsOn ? 3u : 2u);
        if (c.bytes == 130) {
            std::uint8_t out[2 * ReportSize];
            ASSERT_TRUE(device->ReceiveReports(out, 2, 0, -1));
            EXPECT_EQ(out[1], 1);
            EXPECT_EQ(out[ReportSize + 1], 2);
        }
    }
}

TEST_F(PacketEngine, ReadChainAndStartFailures)
{
    // The first read was started when the device was opened, so this error strikes the follow-up
    // read that its completion tries to start.
    handle->beginReadError = ENODEV;
    handle->reads.push_back(FakeHandle::Reports({Payload(0x0101)}));
    Pump();
    EXPECT_TRUE(log.Contains(" W RxDone error\n"));
    EXPECT_EQ(device->IoErrorCount(), 1u);

    FakeInterface info = OneFakeDevice::Named("x");
    info.beginReadError = EIO;
    log.Clear();
    OneFakeDevice unread(info); // found, but its reader would not start
    EXPECT_TRUE(unread.device);
    EXPECT_TRUE(log.Contains(" W Receive buffer error getting result\n"));
}

TEST_F(PacketEngine, SendReportsWritesInOrder)
{
    std::uint8_t reports[3 * ReportSize] = {};
    for (int i = 0; i < 3; ++i) reports[i * ReportSize + 1] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(device->SendReports(reports, 3, -1));
    ASSERT_EQ(handle->written.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(handle->written[i][1], i + 1);

    // Nothing to send: logged as critical, done after one short wait.
    std::uint32_t start = transport.Ms();
    EXPECT_TRUE(device->SendReports(reports, 0, -1));
    EXPECT_EQ(transport.Ms() - start, 1u);
    EXPECT_TRUE(log.Contains(" C Empty\nUPS\n"));
}

TEST_F(PacketEngine, SendFailures)
{
    struct Case {
        FakeHandle::Write write;
        std::size_t failStartFrom;
        int beginError;
        const char* logged;
    };
    // The first two writes start but complete badly, with an error or one byte short of 65. In the
    // third case the second report cannot be started, and in the last not even the first, which
    // logs a different line with the error number.
    const Case cases[] = {
        {{EIO, 65}, 0, 0, " W Error in TXDone: 5\n"},
        {{0, 64}, 0, 0, " W TXDONE BytesTransfered was 64\n"},
        {{0, 65}, 2, 0, " W WriteFileEx fail \n"},
        {{0, 65}, 0, ENODEV, " W WriteFileEx call failed (19)\n"},
    };
    std::uint8_t reports[2 * ReportSize] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        handle->writes = {c.write};
        // The cases share one handle whose `written` list keeps growing, so the position is
        // counted from its present size: 2 means the second write of this case. Zero switches the
        // failure off.
        handle->failWriteStartsFrom = c.failStartFrom ? handle->written.size() + c.failStartFrom : 0;
        handle->beginWriteError = c.beginError;
        log.Clear();
        EXPECT_FALSE(device->SendReports(reports, 2, -1));
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        // With beginError set the very first write never starts; the waiting send's own line is
        // expected from the cases that got past that point.
        if (!c.beginError) {
            EXPECT_TRUE(log.Contains(" W IO error\n"));
        }
    }
}

TEST_F(PacketEngine, ASendAfterATimedOutOneWaitsForTheWriteInFlight)
{
    Report r1 = MakeReport(1), r2 = MakeReport(2), r3 = MakeReport(3);
    std::uint8_t two[2 * ReportSize];
    std::memcpy(two, r1.data(), ReportSize);
    std::memcpy(two + ReportSize, r2.data(), ReportSize);
    // Held writes never complete, so the send can only run into its time limit. The second report
    // is then still queued, because it has to wait for the first one's completion.
    handle->holdWrites = true;
    std::uint32_t start = transport.Ms();
    EXPECT_FALSE(device->SendReports(two, 2, -1));
    EXPECT_EQ(transport.Ms() - start, 1006u); // 2 * 3 + 1000
    EXPECT_TRUE(log.Contains(" W Timeout in Sendbuffer\n"));
    EXPECT_EQ(handle->written.size(), 1u);

    // The first write is still in flight: the next send starts no second one,
    // the left-over report goes first, and the chain carries on once it ends.
    log.Clear();
    handle->holdWrites = false;
    EXPECT_TRUE(device->SendReports(r3.data(), 1, -1));
    EXPECT_TRUE(log.Contains(" W Send buffer is not empty\n"));
    ASSERT_EQ(handle->written.size(), 3u);
    EXPECT_EQ(handle->written[1][1], 2);
    EXPECT_EQ(handle->written[2][1], 3);
}

TEST_F(PacketEngine, ReceiveTimeouts)
{
    std::uint8_t out[3 * ReportSize];
    // A poll: an empty queue fails after about a millisecond, silently.
    std::uint32_t start = transport.Ms();
    EXPECT_FALSE(device->ReceiveReports(out, 1, 0, -1));
    EXPECT_LE(transport.Ms() - start, 2u);
    EXPECT_EQ(log.Text(), "");
    handle->reads.push_back(FakeHandle::Reports({Payload(0x0101)}));
    Pump();
    EXPECT_TRUE(device->ReceiveReports(out, 1, 0, -1));

    // One of three reports, then silence: the report time-out ends it.
    handle->reads.push_back(FakeHandle::Reports({Payload(0x0101)}));
    start = transport.Ms();
    // Once a report has arrived, the 50 ms limit between reports applies. The call therefore ends
    // well before the overall limit of more than a second.
    EXPECT_FALSE(device->ReceiveReports(out, 3, -1, 50));
    EXPECT_TRUE(log.Contains(" I Packet timeout at 1 of 3 packets\n"));
    EXPECT_LT(transport.Ms() - start, 100u);

    // A read error while waiting.
    log.Clear();
    // The failed completion ends the wait at once with a line of its own, not as a time-out.
    handle->reads.push_back({EIO, {}});
    EXPECT_FALSE(device->ReceiveReports(out, 1, -1, -1));
    EXPECT_TRUE(log.Contains(" W IO err\n"));
}

TEST_F(PacketEngine, TransactCutsLongRequestsAndALateReplyGoesToTheNextReceive)
{
    std::uint8_t request[70];
    for (int i = 0; i < 70; ++i) request[i] = static_cast<std::uint8_t>(i);
    std::uint8_t reply[70] = {};
    handle->reads.push_back(FakeHandle::Reports({Payload(0x0A0A)}));
    // Of the 70 bytes 64 are sent, behind a zero ID byte: request[63] ends up in byte 64 of the 65
    // written. The reply comes back without the ID byte, so reply[0] is byte 1 of the report.
    ASSERT_TRUE(Transact(*device, request, 70, reply, 200));
    EXPECT_TRUE(log.Contains(" W Max 64 bytes\n"));
    ASSERT_EQ(handle->written.back().size(), ReportSize);
    EXPECT_EQ(handle->written.back()[0], 0);
    EXPECT_EQ(handle->written.back()[64], 63);
    EXPECT_EQ(reply[0], 0x0A);
    EXPECT_EQ(reply[64], 0); // nothing beyond 64 bytes is touched

    // No reply in time: the overall second counts, not the 200 ms per report.
    std::uint32_t start = transport.Ms();
    EXPECT_FALSE(Transact(*device, request, 64, reply, 200));
    EXPECT_GE(transport.Ms() - start, 1003u);
    handle->reads.push_back(FakeHandle::Reports({Payload(0x0B0B, "late")}));
    // Moves the late reply into the device's queue before the next request. Transact does not
    // match replies to requests but takes the oldest report, so it gets "late" and "new" stays
    // queued for the poll below.
    Pump();
    handle->reads.push_back(FakeHandle::Reports({Payload(0x0C0C, "new")}));
    ASSERT_TRUE(Transact(*device, request, 64, reply, 200));
    EXPECT_EQ(reply[2], 'l');
    std::uint8_t newer[ReportSize];
    ASSERT_TRUE(device->ReceiveReports(newer, 1, 0, -1));
    EXPECT_EQ(newer[3], 'n');
}

TEST_F(PacketEngine, WhatTheSystemHoldsIsTakenBeforeARequestGoesOut)
{
    // As hidraw does: 63 reports that nobody has read fill the host's
    // queue, and a reply that comes while they are all there is lost.
    constexpr std::size_t Kept = 63;
    FakeHandle::Read flood;
    const std::vector<std::uint8_t> one = FakeHandle::Reports({Payload(KindStatusReport)}).data;
    for (std::size_t i = 0; i < Kept; ++i) flood.data.insert(flood.data.end(), one.begin(), one.end());
    handle->reads.push_back(flood);
    handle->onWrite = [this](const std::vector<std::uint8_t>& report) {
        // Counts what is still unread at the moment of the write. If even one report was taken
        // before, 62 are left and the echo finds room; with all 63 there it is dropped and
        // Transact gets no reply.
        std::size_t waiting = 0;
        for (const FakeHandle::Read& read : handle->reads) waiting += read.data.size() / ReportSize;
        if (waiting < Kept) handle->reads.push_back({0, report, 0}); // the echo
    };
    std::uint8_t request[64] = {0x0D, 0x0D, 'q'};
    std::uint8_t reply[64] = {};
    ASSERT_TRUE(Transact(*device, request, 64, reply, 200));
    EXPECT_EQ(reply[2], 'q');
    Report status{};
    // The reports taken beforehand were sorted as usual and not thrown away, so their status is
    // available.
    EXPECT_TRUE(device->LastStatus(status));
}

TEST_F(PacketEngine, CloseRunsCancelledRoutinesThatFindTheHandleClosed)
{
    handle->holdWrites = true;
    Report report = MakeReport(1);
    // The short limit of 5 ms makes the send give up while its write is still in flight, which
    // leaves CloseDevice both a read and a write to cancel.
    EXPECT_FALSE(device->SendReports(report.data(), 1, 5));
    log.Clear();
    CloseDevice(device.get());
    // The read in flight ends silently; the write's routine reports the closed handle.
    EXPECT_EQ(log.Text().find("RXDone"), std::string::npos);
    EXPECT_TRUE(log.Contains(" W Invalid handle\n"));
    EXPECT_TRUE(backend.open.empty());

    log.Clear();
    // CloseDevice closes the handle but leaves the object to its unique_ptr, so later calls are
    // allowed and fail with a log line.
    EXPECT_FALSE(device->SendReports(report.data(), 1, -1));
    EXPECT_TRUE(log.Contains(" W Handle is rotten 9\n"));
    std::uint8_t out[ReportSize];
    EXPECT_FALSE(device->ReceiveReports(out, 1, -1, -1));
    EXPECT_TRUE(log.Contains(" I Handle is rotten \n"));
}

} // namespace
