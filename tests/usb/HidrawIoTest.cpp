/*
 * Checks the asynchronous reads and writes of a HID handle against a socket pair whose other end
 * the test plays. Starting a transfer reports nothing by itself: an alertable SleepEx later runs
 * Record, which appends the result to done_, and the test compares that list and the virtual clock
 * with what it expects. The second half replaces the write call with one that blocks on a gate, so
 * that a write can be held in the system while the test sleeps, cancels or closes; real threads
 * and real time take part there.
 */
#include "support/Clock.h"
#include "usb/HidrawBackend.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A handle over one end of a SOCK_SEQPACKET pair; the test plays the device
// at the other end. Time is virtual, so waits with nothing to do jump to
// their deadline.
class HidrawIo : public ::testing::Test {
protected:
    // The result of one finished transfer; error is an errno value, 0 for success. The defaulted
    // comparison lets a test compare whole lists, so a missing, extra or misplaced completion
    // fails as well.
    struct Completion {
        char tag;
        std::uint32_t error;
        std::uint32_t bytes;
        bool operator==(const Completion&) const = default;
    };
    // The context pointer handed over with a transfer. Record dereferences it, so it must outlive
    // the transfer; that is why the tags are members of the fixture and not locals of a helper.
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
        handle_.reset();
        ClosePeer();
        int fds[2];
        // SOCK_SEQPACKET keeps message boundaries, so one send stands for one report. The
        // non-blocking flag makes a recv on an empty peer return -1 at once instead of hanging the
        // test.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        ours_ = fds[0];
        peer_ = fds[1];
        // From here the handle closes the descriptor; ours_ is kept only so that a test can send
        // on it directly. The folder is left empty because these tests ask for no identity.
        handle_ = HidrawBackend::AdoptDescriptor(ours_, "");
    }
    void TearDown() override
    {
        // Ends the handle while done_ and the tags still exist. They are declared after handle_,
        // so the fixture's destructor would destroy them before it.
        handle_.reset();
        ClosePeer();
        std::signal(SIGPIPE, previousPipe_);
    }

    // Static, so that it can be passed as a plain function pointer. done_ has no lock, so this
    // counts on running inside the SleepEx of the test's own thread.
    static void Record(std::uint32_t error, std::uint32_t bytes, void* context)
    {
        Tag* tag = static_cast<Tag*>(context);
        tag->test->done_.push_back({tag->name, error, bytes});
    }

    // length may be smaller than the buffer, which lets a test see whether bytes past it are
    // touched. The buffer has to live until the read has finished.
    bool StartRead(std::vector<std::uint8_t>& buffer, std::uint32_t length)
    {
        return handle_->StartRead(buffer.data(), length, Record, &readTag_);
    }
    bool StartWrite(const std::vector<std::uint8_t>& data)
    {
        return handle_->StartWrite(data.data(), static_cast<std::uint32_t>(data.size()), Record, &writeTag_);
    }

    // Message k of the test is `size` bytes of k + 1, so that order shows.
    std::vector<std::uint8_t> Send(std::size_t size)
    {
        // The counter grows before it is used, so the first message is filled with 1 and cannot be
        // mistaken for a zero report id or zero padding. Connect does not reset it, so the values
        // run on through all the cases of a test.
        std::vector<std::uint8_t> message(size, static_cast<std::uint8_t>(++sent_));
        EXPECT_EQ(::send(peer_, message.data(), size, 0), static_cast<ssize_t>(size));
        return message;
    }
    void ClosePeer()
    {
        if (peer_ >= 0) ::close(peer_);
        // Makes a second call harmless: some tests close the peer themselves and TearDown calls
        // this again, when the old number could already belong to another descriptor.
        peer_ = -1;
    }

    VirtualClock clock_;
    // Takes clock_, so it must be declared after it: members are built in this order and destroyed
    // in reverse.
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
    std::vector<std::uint8_t> buffer(6500, 0xEE);
    // Room for 100 reports of 65 bytes. The two waiting messages become 1 + 64 bytes each, a zero
    // report id in front, so one read gives 130 bytes.
    ASSERT_TRUE(StartRead(buffer, 6500));
    EXPECT_TRUE(done_.empty()) << "routines run only in alertable waits";

    std::uint64_t start = clock_.NowMicros();
    EXPECT_TRUE(SleepEx(100, true));
    EXPECT_EQ(clock_.NowMicros(), start) << "the data was there: no waiting";
    ASSERT_EQ(done_, (std::vector<Completion>{{'R', 0, 130}}));
    std::vector<std::uint8_t> want{0};
    want.insert(want.end(), first.begin(), first.end());
    want.push_back(0);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 130), want);
    // The first byte past the data still holds the filler, so the read wrote no further than it
    // reported.
    EXPECT_EQ(buffer[130], 0xEE);
}

TEST_F(HidrawIo, MessageSizesAndReadLengths)
{
    // What one read of a case should report; the reads of a case run one after the other on the
    // same connection.
    struct Read {
        std::uint32_t error;
        std::uint32_t bytes;
    };
    struct Case {
        const char* label;
        std::vector<std::size_t> sends;
        // Passed to each read of the case. Only whole reports count: 129 / 65 gives 1, so the
        // second message needs another read although 64 bytes are still free.
        std::uint32_t length;
        std::vector<Read> reads;
    } cases[] = {
        {"a short message becomes a whole report", {10, 64, 1}, 6500, {{0, 195}}},
        {"a longer message comes alone, at its length", {64, 99, 64}, 6500, {{0, 65}, {0, 100}, {0, 65}}},
        {"at most length / 65 reports", {64, 64, 64}, 130, {{0, 130}, {0, 65}}},
        {"no part of a report", {64, 10}, 129, {{0, 65}, {0, 65}}},
        {"a longer message waits for the next read", {64, 99}, 130, {{0, 65}, {0, 100}}},
        {"a message too big for the whole read fails it", {99, 64}, 65, {{EMSGSIZE, 0}, {0, 65}}},
    };
    for (const Case& c : cases) {
        Connect();
        std::deque<std::vector<std::uint8_t>> messages;
        // Everything is queued before the first read, so how messages are grouped depends on their
        // sizes and the read length, not on timing. The deque holds what has not been delivered
        // yet.
        for (std::size_t size : c.sends) messages.push_back(Send(size));
        for (const Read& read : c.reads) {
            done_.clear();
            // The 200 spare bytes behind the requested length show a read that writes past its
            // limit.
            std::vector<std::uint8_t> buffer(c.length + 200, 0xEE);
            ASSERT_TRUE(StartRead(buffer, c.length)) << c.label;
            EXPECT_TRUE(SleepEx(10, true)) << c.label;
            ASSERT_EQ(done_, (std::vector<Completion>{{'R', read.error, read.bytes}})) << c.label;
            std::vector<std::uint8_t> want;
            if (read.error) messages.pop_front(); // dropped
            // Rebuilds the expected bytes report by report. A message of 10 gives the id, 10 bytes
            // and 54 zeros; one of 99 gives 100 bytes, which the resize leaves alone because it
            // never shrinks. A failed read expects 0 bytes, so the loop does not run.
            while (want.size() < read.bytes) {
                std::size_t at = want.size();
                want.push_back(0);
                want.insert(want.end(), messages.front().begin(), messages.front().end());
                want.resize(std::max(want.size(), at + 65), 0); // zeros to the report's end
                messages.pop_front();
            }
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + read.bytes), want) << c.label;
            // Holds for a failed read too: with 0 bytes reported, the whole buffer must still be
            // filler.
            for (std::size_t i = read.bytes; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], 0xEE) << c.label << " at " << i;
        }
        EXPECT_TRUE(messages.empty()) << c.label;
    }
}

TEST_F(HidrawIo, WaitRunsToItsDeadlineWhenNothingFinishes)
{
    std::vector<std::uint8_t> buffer(6500);
    ASSERT_TRUE(StartRead(buffer, 6500));
    std::uint64_t start = clock_.NowMicros();
    // False means the time ran out with no routine run. The virtual clock moves by the full 50 ms,
    // which is 50000 microseconds.
    EXPECT_FALSE(SleepEx(50, true));
    EXPECT_EQ(clock_.NowMicros(), start + 50000);
    EXPECT_TRUE(done_.empty());

    Send(64);
    EXPECT_FALSE(SleepEx(20, false)) << "a plain sleep runs no routine";
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(50, true));
    // 50 ms from the first wait and 20 ms from the plain sleep. The last wait adds nothing, since
    // the message was already there.
    EXPECT_EQ(clock_.NowMicros(), start + 70000);
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', 0, 65}}));
}

TEST_F(HidrawIo, WriteSendsOneMessage)
{
    std::vector<std::uint8_t> report(65);
    // Each byte differs, so a shifted or shortened report shows. The leading 0 is sent as it
    // stands: the peer receives all 65 bytes, whereas a read puts an id in front of what arrives.
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(StartWrite(report));
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', 0, 65}}));

    std::uint8_t got[128];
    ASSERT_EQ(::recv(peer_, got, sizeof got, 0), 65);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 65), report);
}

TEST_F(HidrawIo, AWriteFinishesWhileAReadWaits)
{
    std::vector<std::uint8_t> buffer(6500), report(65, 7);
    ASSERT_TRUE(StartRead(buffer, 6500));
    ASSERT_TRUE(StartWrite(report));
    std::uint64_t start = clock_.NowMicros();
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(clock_.NowMicros(), start) << "the write takes no virtual time";
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', 0, 65}}));
    Send(64);
    EXPECT_TRUE(SleepEx(10, true));
    // The list was not cleared in between, so it also shows that the write finished first although
    // the read was started before it.
    EXPECT_EQ(done_, (std::vector<Completion>{{'W', 0, 65}, {'R', 0, 65}}));
}

TEST_F(HidrawIo, WriteWaitsForRoomWithoutBlocking)
{
    std::vector<std::uint8_t> filler(65, 0xAA);
    // Counts the messages sent straight through the handle's descriptor until the socket takes no
    // more, so that exactly these can be removed later.
    int queued = 0;
    while (::send(ours_, filler.data(), filler.size(), MSG_DONTWAIT) == 65) ++queued;
    // Shows that the loop ended on a full queue and not on another error. It must come before any
    // other call that could change errno.
    ASSERT_EQ(errno, EAGAIN);

    std::vector<std::uint8_t> report(65, 0x55);
    ASSERT_TRUE(StartWrite(report));
    std::uint64_t start = clock_.NowMicros();
    EXPECT_FALSE(SleepEx(10, true));
    EXPECT_EQ(clock_.NowMicros(), start + 10000);
    EXPECT_TRUE(done_.empty());

    std::uint8_t got[128];
    // Takes out the fillers alone, which makes room. The write then finishes in the next wait, and
    // the 0x55 received last is the report and not a filler.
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
    // The start still succeeds with the peer gone; the failure comes through the completion. EPIPE
    // can arrive as an error only because SetUp ignores SIGPIPE.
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
    // With a message waiting, a refused read that was left pending after all would finish in the
    // sleep below and show in done_.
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
    // The message and the end of the connection are both there before the next wait. The pending
    // read takes the message and succeeds; only the read after it meets the end and reports
    // ENODEV.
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
    // Cancelling does not call the routine directly: ECANCELED is delivered by the next alertable
    // wait. The message sent afterwards is not used up by the cancelled read, so the second read
    // gets it.
    handle_->CancelIo();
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
    // Called on the thread that started the read, so the cancelled completion still reaches it in
    // its next alertable wait, even though the handle is closed by then.
    handle_->Close();
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', ECANCELED, 0}}));

    std::uint8_t got[8];
    // A recv of 0 is the end of the connection, which the peer sees once the other descriptor has
    // really been closed.
    EXPECT_EQ(::recv(peer_, got, sizeof got, 0), 0) << "our end is closed";
    EXPECT_FALSE(StartRead(buffer, 6500));
    EXPECT_EQ(handle_->LastError(), EBADF);
    EXPECT_FALSE(StartWrite(buffer));
    EXPECT_EQ(handle_->LastError(), EBADF);
    std::uint32_t info = 0;
    EXPECT_FALSE(handle_->CheckValid(info));
    EXPECT_EQ(info, static_cast<std::uint32_t>(EBADF));
    done_.clear();
    EXPECT_FALSE(SleepEx(10, true));
    EXPECT_TRUE(done_.empty());
}

} // namespace

namespace {

// A write that stays in the system until the test opens the gate, as
// hidraw's does while the device does not take the report (up to the
// kernel's 5 s). The real write follows, so the peer sees what went out.
struct WriteGate {
    // Guards open, inside and calls, which the test's thread and the writing thread both use.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    // Calls held at the gate right now; it falls again as they leave, whereas calls only grows.
    int inside = 0;
    int calls = 0;
    bool descriptorValidAfter = true;
    std::atomic<bool> returned{false}; // a call has come back from the system

    // Returns once that many calls are held at the gate. It also returns after 20 s of real time
    // without saying so, and the test's later expectations then have to show it.
    void WaitInside(int count)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return inside >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Never set back, so writes that arrive later pass straight through.
        open = true;
        changed.notify_all();
    }
};

// GatedWrite has the plain signature of write and no context argument, so it finds its gate here.
// It must be set for as long as the gated handle can write.
WriteGate* gate = nullptr;

ssize_t GatedWrite(int fd, const void* data, std::size_t length)
{
    {
        std::unique_lock<std::mutex> hold(gate->lock);
        ++gate->inside;
        ++gate->calls;
        gate->changed.notify_all();
        // The watchdog's limit: a fault in the code under test ends in a
        // failure, not a hung test.
        gate->changed.wait_for(hold, std::chrono::seconds(20), [] { return gate->open; });
        --gate->inside;
    }
    // Runs after the lock is released, so the test can use the gate while the system call is under
    // way.
    ssize_t n = ::write(fd, data, length);
    // F_GETFD fails on a closed descriptor, so this notices a handle that closed it while the
    // write was still out.
    if (::fcntl(fd, F_GETFD) < 0) gate->descriptorValidAfter = false;
    gate->returned = true;
    return n;
}

class HidrawBlockedWrite : public HidrawIo {
protected:
    void SetUp() override
    {
        HidrawIo::SetUp();
        // Set before the handle exists, because GatedWrite dereferences it without a check.
        gate = &gate_;
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        gatedPeer_ = fds[1];
        gated_ = HidrawBackend::AdoptDescriptor(fds[0], "", GatedWrite);
    }
    void TearDown() override
    {
        // The gate opens first, because destroying the handle could otherwise have to wait for a
        // write still held there. The pointer is cleared only after the handle is gone.
        gate_.Open();
        gated_.reset();
        if (gatedPeer_ >= 0) ::close(gatedPeer_);
        gate = nullptr;
        HidrawIo::TearDown();
    }
    bool StartGatedWrite(const std::vector<std::uint8_t>& data, Tag& tag)
    {
        return gated_->StartWrite(data.data(), static_cast<std::uint32_t>(data.size()), Record, &tag);
    }
    // A write the gate let go finishes on the writer's thread a moment
    // later in real time, which a virtual clock does not wait for: look
    // again until it has (or a few seconds have passed).
    void WaitForCompletions(std::size_t count)
    {
        for (int i = 0; i < 5000 && done_.size() < count; ++i) {
            SleepEx(0, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Receiving removes the messages, so a second call counts only those that came since.
    std::size_t PeerMessages()
    {
        std::size_t count = 0;
        std::uint8_t got[128];
        while (::recv(gatedPeer_, got, sizeof got, MSG_DONTWAIT) > 0) ++count;
        return count;
    }

    WriteGate gate_;
    std::unique_ptr<HidHandle> gated_;
    int gatedPeer_ = -1;
    Tag gatedTag_{this, 'G'};
    Tag laterTag_{this, 'L'};
};

TEST_F(HidrawBlockedWrite, TheCallerAndOtherDevicesGoOnWhileTheWriteWaits)
{
    std::vector<std::uint8_t> report(65, 0x11);
    ASSERT_TRUE(StartGatedWrite(report, gatedTag_)) << "returns at once";
    gate_.WaitInside(1);

    // The exchange's deadline holds on the program's clock.
    std::uint64_t start = clock_.NowMicros();
    EXPECT_FALSE(SleepEx(1003, true));
    EXPECT_GE(clock_.NowMicros(), start + 1003000);
    EXPECT_TRUE(done_.empty());

    // No lock is held meanwhile: another device's transfers finish, from
    // this thread and from another one.
    std::vector<std::uint8_t> other(65, 0x22), buffer(6500);
    ASSERT_TRUE(StartWrite(other));
    ASSERT_TRUE(StartRead(buffer, 6500));
    Send(64);
    // The two transfers may finish in one wait or in two, and in either order, hence the loop and
    // the sort. A wait that brings nothing ends the loop, so a lost completion fails the
    // comparison.
    while (done_.size() < 2 && SleepEx(10, true)) {}
    std::sort(done_.begin(), done_.end(), [](const Completion& a, const Completion& b) { return a.tag < b.tag; });
    EXPECT_EQ(done_, (std::vector<Completion>{{'R', 0, 65}, {'W', 0, 65}}));
    // Closes the other handle from a second thread; the join would not return if that close had to
    // wait for the gated write.
    std::thread([this] { handle_->Close(); }).join();

    // Once the device takes it, the write finishes as any other.
    done_.clear();
    gate_.Open();
    WaitForCompletions(1);
    EXPECT_EQ(done_, (std::vector<Completion>{{'G', 0, 65}}));
    EXPECT_EQ(PeerMessages(), 1u);
}

TEST_F(HidrawBlockedWrite, CancelledWriteIsDroppedAndTheNextOneFollowsIt)
{
    std::vector<std::uint8_t> first(65, 0x11), second(65, 0x22);
    ASSERT_TRUE(StartGatedWrite(first, gatedTag_));
    gate_.WaitInside(1);
    EXPECT_FALSE(SleepEx(1003, true));
    gated_->CancelIo();
    // The cancellation is reported while the write is still held at the gate, so the caller does
    // not have to wait for the system.
    EXPECT_TRUE(SleepEx(10, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'G', ECANCELED, 0}}));

    // The next write may start; it goes out after the cancelled one, whose
    // buffer stays its own until the system gives it back.
    done_.clear();
    ASSERT_TRUE(StartGatedWrite(second, laterTag_));
    EXPECT_FALSE(SleepEx(50, true));
    gate_.Open();
    WaitForCompletions(1);
    // One more wait gives the cancelled write's own result a chance to appear before the list is
    // checked.
    EXPECT_FALSE(SleepEx(50, true));
    EXPECT_EQ(done_, (std::vector<Completion>{{'L', 0, 65}})) << "the cancelled write's completion is dropped";
    std::uint8_t got[128];
    ASSERT_EQ(::recv(gatedPeer_, got, sizeof got, MSG_DONTWAIT), 65);
    EXPECT_EQ(got[1], 0x11);
    ASSERT_EQ(::recv(gatedPeer_, got, sizeof got, MSG_DONTWAIT), 65);
    EXPECT_EQ(got[1], 0x22);
    // One system call for each write: the cancelled one was neither repeated nor left out.
    EXPECT_EQ(gate_.calls, 2);
}

TEST_F(HidrawBlockedWrite, CloseWaitsForTheWriteInTheSystem)
{
    std::vector<std::uint8_t> report(65, 0x11);
    ASSERT_TRUE(StartGatedWrite(report, gatedTag_));
    gate_.WaitInside(1);
    bool writeBackFirst = false;
    std::thread closer([&] {
        gated_->Close();
        // Samples the flag right after Close returns. The test reads the result only after the
        // join, so the plain bool needs no lock.
        writeBackFirst = gate_.returned;
    });
    // The handle says closed as soon as the close has begun; only then may
    // the system give the write back, so a close that did not wait for it
    // would find it still out.
    std::uint32_t info = 0;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20); // a fault fails, never hangs
    while (gated_->CheckValid(info) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(info, static_cast<std::uint32_t>(EBADF));
    gate_.Open();
    closer.join();
    EXPECT_TRUE(writeBackFirst) << "the descriptor stays open while the system uses it";
    EXPECT_TRUE(gate_.descriptorValidAfter);
    EXPECT_FALSE(SleepEx(10, true));
    EXPECT_TRUE(done_.empty()) << "closed by another thread: the starter's routine is dropped";
}

} // namespace
