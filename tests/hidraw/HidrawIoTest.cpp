/*
 * Exercises asynchronous reads and writes on a HidHandle wrapped around one socket, with the other
 * socket of the pair acting as the device. Starting a request reports no outcome by itself: an
 * alertable SleepEx later runs Record, which appends the result to done_. The tests then compare
 * done_, the bytes moved and the virtual clock. The fixture closes the peer end itself, while the
 * handle owns the other descriptor.
 */
#include "support/Clock.h"
#include "usb/HidrawBackend.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

// A handle over one end of a SOCK_SEQPACKET pair; the test plays the device
// at the other end. Time is virtual, so waits with nothing to do jump to
// their deadline.
class HidrawIo : public ::testing::Test {
protected:
    // One run of the completion routine. The defaulted equality lets a test compare the whole of
    // done_ at once, so a missing, extra or misordered completion fails too.
    struct Completion {
        char tag;
        std::uint32_t error;
        std::uint32_t bytes;
        bool operator==(const Completion&) const = default;
    };
    // What the context pointer leads to: Record is static, so it needs the fixture to write to and
    // the letter of the request that finished.
    struct Tag {
        HidrawIo* test;
        char name;
    };

    void SetUp() override
    {
        // A write to a closed socket must fail with EPIPE, not end the test.
        previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
        Connect();
    }
    // A fresh pair and handle, the earlier ones gone.
    void Connect()
    {
        // The old handle goes before ours_ is overwritten, as it owns that descriptor.
        handle_.reset();
        ClosePeer();
        int fds[2];
        // SOCK_SEQPACKET keeps message boundaries, so one send is one report, and lets a closed
        // peer be noticed. Without SOCK_NONBLOCK an idle call would block in real time, which the
        // virtual clock cannot end.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        ours_ = fds[0];
        peer_ = fds[1];
        handle_ = HidrawBackend::AdoptDescriptor(ours_, "");
    }
    void TearDown() override
    {
        // Done here rather than left to the destructor: done_ and the tags are declared after
        // handle_, so they would be destroyed before it.
        handle_.reset();
        ClosePeer();
        std::signal(SIGPIPE, previousPipe_);
    }

    static void Record(std::uint32_t error, std::uint32_t bytes, void* context)
    {
        Tag* tag = static_cast<Tag*>(context);
        tag->test->done_.push_back({tag->name, error, bytes});
    }

    bool StartRead(std::vector<std::uint8_t>& buffer, std::uint32_t length)
    {
        // `length` is separate from the buffer's size, so a test can keep guard bytes behind the
        // part the read may use. The buffer must live until the completion has run.
        return handle_->StartRead(buffer.data(), length, Record, &readTag_);
    }
    bool StartWrite(const std::vector<std::uint8_t>& data)
    {
        return handle_->StartWrite(data.data(), static_cast<std::uint32_t>(data.size()), Record, &writeTag_);
    }

    // Message k of the test is `size` bytes of k + 1, so that order shows.
    std::vector<std::uint8_t> Send(std::size_t size)
    {
        // sent_ is raised first, so the first message holds ones and cannot be mistaken for the
        // report id 0. Connect does not reset it: the size table below runs on to 14.
        std::vector<std::uint8_t> message(size, static_cast<std::uint8_t>(++sent_));
        EXPECT_EQ(::send(peer_, message.data(), size, 0), static_cast<ssize_t>(size));
        return message;
    }
    void ClosePeer()
    {
        if (peer_ >= 0) ::close(peer_);
        // With -1 a second call, such as TearDown's after a test closed the peer, does not close a
        // number that may since belong to another file.
        peer_ = -1;
    }

    // Declared before scoped_ and handle_, so it outlives both.
    VirtualClock clock_;
    ScopedClock scoped_{clock_};
    std::unique_ptr<HidHandle> handle_;
    int ours_ = -1; // owned by the handle
    int peer_ = -1;
    int sent_ = 0;
    std::vector<Completion> done_;
    Tag readTag_{this, 'R'};
    Tag writeTag_{this, 'W'};
    void (*previousPipe_)(int) = SIG_DFL;
};

TEST_F(HidrawIo, ReadTakesEveryWaitingMessageWithReportIdZero)
{
    std::vector<std::uint8_t> first = Send(64), second = Send(64);
    // Room for 100 reports of 65 bytes; 0xEE marks bytes the read did not write.
    std::vector<std::uint8_t> buffer(6500, 0xEE);
    ASSERT_TRUE(StartRead(buffer, 6500));
    EXPECT_TRUE(done_.empty()) << "routines run only in alertable waits";

    std::uint64_t start = clock_.NowMicros();
    EXPECT_TRUE(SleepEx(100, true));
    EXPECT_EQ(clock_.NowMicros(), start) << "the data was there: no waiting";
    // 130 is two reports of 1 + 64 bytes, the id byte counted.
    ASSERT_EQ(done_, (std::vector<Completion>{{'R', 0, 130}}));
    std::vector<std::uint8_t> want{0};
    want.insert(want.end(), first.begin(), first.end());
    want.push_back(0);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 130), want);
    EXPECT_EQ(buffer[130], 0xEE);
}

// Each case queues its messages first, then makes reads of one length until all are used up. In
// the first case the 64 and 99 byte messages fill 65 + 100 = 165 bytes and the odd size ends the
// read, so the last message is left for the second read.
TEST_F(HidrawIo, MessageSizesAndReadLengths)
{
    struct Read {
        std::uint32_t error;
        std::uint32_t bytes;
    };
    struct Case {
        const char* label;
        // Payload sizes, without the id byte that the read puts before each message.
        std::vector<std::size_t> sends;
        std::uint32_t length;
        std::vector<Read> reads;
    } cases[] = {
        {"another size goes in as it is and ends the read", {64, 99, 64}, 6500, {{0, 165}, {0, 65}}},
        {"a short message too", {10, 64}, 6500, {{0, 11}, {0, 65}}},
        {"at most length / 65 reports", {64, 64, 64}, 130, {{0, 130}, {0, 65}}},
        {"no part of a report", {64, 64}, 129, {{0, 65}, {0, 65}}},
        {"a message too big for what is left waits for the next read", {64, 99}, 130, {{0, 65}, {0, 100}}},
        {"a message too big for the whole read fails it", {99, 64}, 65, {{EMSGSIZE, 0}, {0, 65}}},
    };
    for (const Case& c : cases) {
        Connect();
        // The messages not yet delivered, oldest first.
        std::deque<std::vector<std::uint8_t>> messages;
        for (std::size_t size : c.sends) messages.push_back(Send(size));
        for (const Read& read : c.reads) {
            done_.clear();
            // The 200 bytes past `length` reveal a read that writes beyond what it was given.
            std::vector<std::uint8_t> buffer(c.length + 200, 0xEE);
            ASSERT_TRUE(StartRead(buffer, c.length)) << c.label;
            EXPECT_TRUE(SleepEx(10, true)) << c.label;
            ASSERT_EQ(done_, (std::vector<Completion>{{'R', read.error, read.bytes}})) << c.label;
            std::vector<std::uint8_t> want;
            // A failed read uses up its message: after EMSGSIZE for 99 bytes in a 65 byte read,
            // the next read gets the second message.
            if (read.error) messages.pop_front(); // dropped
            while (want.size() < read.bytes) {
                want.push_back(0);
                want.insert(want.end(), messages.front().begin(), messages.front().end());
                messages.pop_front();
            }
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + read.bytes), want) << c.label;
            // Starts at the reported count, so a failed read with 0 bytes must leave the whole
            // buffer alone.
            for (std::size_t i = read.bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << c.label << " at " << i;
        }
        EXPECT_TRUE(messages.empty()) << c.label;
    }
}

TEST_F(HidrawIo, WaitRunsToItsDeadlineWhenNothingFinishes)
{
    std::vector<std::uint8_t> buffer(6500);
    ASSERT_TRUE(StartRead(buffer, 6500));
    std::uint64_t start = clock_.NowMicros();
    EXPECT_FALSE(SleepEx(50, true));
    EXPECT_EQ(clock_.NowMicros(), start + 50000);
    EXPECT_TRUE(done_.empty());

    Send(64);
    EXPECT_FALSE(SleepEx(20, false)) << "a plain sleep runs no routine";
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(50, true));
    // 50 ms from the first wait and 20 ms from the plain sleep; the last wait finds the message
    // and adds nothing.
    EXPECT_EQ(clock_.NowMicros(), start + 70000);
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', 0, 65}}));
}

TEST_F(HidrawIo, WriteSendsOneMessage)
{
    std::vector<std::uint8_t> report(65);
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(StartWrite(report));
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', 0, 65}}));

    std::uint8_t got[128];
    // Unlike a read, which adds the id byte, a write sends its first byte along, so all 65 arrive.
    // The larger buffer would show a longer message.
    ASSERT_EQ(::recv(peer_, got, sizeof got, 0), 65);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 65), report);
}

TEST_F(HidrawIo, CompletionsRunInTheOrderTheyFinished)
{
    std::vector<std::uint8_t> buffer(6500), report(65, 7);
    ASSERT_TRUE(StartRead(buffer, 6500));
    ASSERT_TRUE(StartWrite(report)); // written at once
    clock_.Advance(5000);
    Send(64); // the read finishes later, though it started first
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', 0, 65}, {'R', 0, 65}}));
}

TEST_F(HidrawIo, WriteWaitsForRoomWithoutBlocking)
{
    std::vector<std::uint8_t> filler(65, 0xAA);
    int queued = 0;
    while (::send(ours_, filler.data(), filler.size(), MSG_DONTWAIT) == 65) ++queued;
    // Checked straight after the failed send, while errno is still its own: the loop must have
    // ended on a full queue and not on another error.
    ASSERT_EQ(errno, EAGAIN);

    std::vector<std::uint8_t> report(65, 0x55);
    ASSERT_TRUE(StartWrite(report));
    std::uint64_t start = clock_.NowMicros();
    EXPECT_FALSE(SleepEx(10, true));
    EXPECT_EQ(clock_.NowMicros(), start + 10000);
    EXPECT_TRUE(done_.empty());

    std::uint8_t got[128];
    // Empties the queue of the 0xAA fillers, so that the next message received can only be the
    // pending 0x55 report.
    for (int i = 0; i < queued; ++i) ASSERT_EQ(::recv(peer_, got, sizeof got, 0), 65);
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', 0, 65}}));
    ASSERT_EQ(::recv(peer_, got, sizeof got, 0), 65);
    EXPECT_EQ(got[0], 0x55);
}

TEST_F(HidrawIo, WriteErrorArrivesInTheNextWait)
{
    ClosePeer();
    std::vector<std::uint8_t> report(65);
    // The start succeeds even with the peer gone; EPIPE comes through the completion, with 0
    // bytes.
    ASSERT_TRUE(StartWrite(report));
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', EPIPE, 0}}));
}

TEST_F(HidrawIo, RequestsThatCannotStart)
{
    std::vector<std::uint8_t> buffer(65);
    struct Case {
        const char* label;
        bool isRead;
        std::uint32_t length;
    } cases[] = {
        {"read shorter than a report", true, 64},
        {"read of nothing", true, 0},
        {"empty write", false, 0},
    };
    // With a message waiting, a read started by mistake would finish in the wait below and show in
    // done_.
    Send(64);
    for (const Case& c : cases) {
        bool started = c.isRead ? handle_->StartRead(buffer.data(), c.length, Record, &readTag_)
                                : handle_->StartWrite(buffer.data(), c.length, Record, &writeTag_);
        EXPECT_FALSE(started) << c.label;
        EXPECT_EQ(handle_->LastError(), EINVAL) << c.label;
    }
    EXPECT_FALSE(SleepEx(10, true));
    EXPECT_TRUE(done_.empty());
    std::uint8_t got[8];
    EXPECT_EQ(::recv(peer_, got, sizeof got, 0), -1) << "nothing was sent";
}

TEST_F(HidrawIo, PeerGoneFailsTheRead)
{
    std::vector<std::uint8_t> buffer(6500);
    ASSERT_TRUE(StartRead(buffer, 6500));
    EXPECT_FALSE(SleepEx(5, true));
    // Message and close both happen before the next wait, so the pending read meets data and end
    // together; the end is left for the following read.
    Send(64);
    ClosePeer();
    EXPECT_TRUE(SleepEx(5, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', 0, 65}})) << "what came before the end is delivered";

    done_.clear();
    ASSERT_TRUE(StartRead(buffer, 6500));
    EXPECT_TRUE(SleepEx(5, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', ENODEV, 0}}));
}

TEST_F(HidrawIo, CancelIoLeavesWaitingMessagesInPlace)
{
    std::vector<std::uint8_t> buffer(6500);
    ASSERT_TRUE(StartRead(buffer, 6500));
    handle_->CancelIo();
    // Sent after the cancel but before the wait: the cancelled read must not take it, and the
    // second read must find it.
    Send(64);
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', ECANCELED, 0}}));

    done_.clear();
    ASSERT_TRUE(StartRead(buffer, 6500));
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', 0, 65}}));
}

TEST_F(HidrawIo, CloseCancelsAndReleasesTheDescriptor)
{
    std::vector<std::uint8_t> buffer(6500);
    ASSERT_TRUE(StartRead(buffer, 6500));
    handle_->Close();
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', ECANCELED, 0}}));

    std::uint8_t got[8];
    // 0 means end of stream; an open but idle peer would give -1 instead.
    EXPECT_EQ(::recv(peer_, got, sizeof got, 0), 0) << "our end is closed";
    EXPECT_FALSE(StartRead(buffer, 6500));
    EXPECT_EQ(handle_->LastError(), EBADF);
    EXPECT_FALSE(StartWrite(buffer));
    EXPECT_EQ(handle_->LastError(), EBADF);
    // Starts at 0, so the EBADF seen below must come from CheckValid.
    std::uint32_t info = 0;
    EXPECT_FALSE(handle_->CheckValid(info));
    EXPECT_EQ(info, static_cast<std::uint32_t>(EBADF));
    done_.clear();
    // The refused requests must not have queued a completion.
    EXPECT_FALSE(SleepEx(10, true));
    EXPECT_TRUE(done_.empty());
}

} // namespace
