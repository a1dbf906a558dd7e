// The writer thread of a hidraw handle (usb/HidrawWriter.h): how a write
// goes into the system, waits there, and is called off without blocking the
// thread that started it.
#include "usb/HidrawWriter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "support/Clock.h"
#include "usb/ReportTrace.h"

namespace {

// Real time a virtual clock gives a write on its way into the system.
constexpr std::uint64_t SettleMicros = 500000;

} // namespace

namespace hidraw {

Doorbell::Doorbell() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Doorbell::~Doorbell()
{
    if (fd_ >= 0) ::close(fd_);
}

void Doorbell::Ring()
{
    std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void Doorbell::Quiet()
{
    std::uint64_t count;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {}
}

ReportWriter::ReportWriter(HidrawBackend::SystemWrite write) : write_(write ? write : ::write) {}

int ReportWriter::Begin(int fd, const std::uint8_t* data, std::uint32_t length)
{
    if (!doorbell_.Valid() || !interrupt_.Valid()) return EMFILE;
    std::lock_guard<std::mutex> hold(lock_);
    if (stop_) return EBADF;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this, fd] { Run(fd); });
        } catch (const std::system_error&) {
            return EAGAIN;
        }
    }
    if (stage_ == Stage::Idle) {
        current_.assign(data, data + length);
        SetStage(Stage::Queued);
        wake_.notify_one();
        return 0;
    }
    // A cancelled write is still in the system: its buffer is its own,
    // and this one follows it.
    if (haveNext_) return EBUSY;
    next_.assign(data, data + length);
    haveNext_ = true;
    return 0;
}

bool ReportWriter::TakeResult(HidHandle::Finished& out)
{
    doorbell_.Quiet();
    std::lock_guard<std::mutex> hold(lock_);
    if (!result_.done) return false;
    out = result_;
    result_ = HidHandle::Finished{};
    return true;
}

void ReportWriter::Abandon()
{
    std::lock_guard<std::mutex> hold(lock_);
    haveNext_ = false;
    result_ = HidHandle::Finished{};
    if (stage_ == Stage::Queued) {
        stage_ = Stage::Idle;
    } else if (stage_ != Stage::Idle) {
        abandoned_ = true;
        if (stage_ == Stage::WaitingForRoom) interrupt_.Ring();
    }
}

void ReportWriter::Watch(int fd, HidHandle::WaitSet& wait)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (result_.done) wait.nextEventMicros = 0;
    if (stage_ == Stage::Idle) return;
    wait.fds.push_back(pollfd{doorbell_.Fd(), POLLIN, 0});
    // A write normally ends in a moment; one still in the system after
    // SettleMicros of real time waits for the device.
    std::uint64_t settle = 0;
    if (stage_ == Stage::Queued || stage_ == Stage::InCall) {
        std::uint64_t age = RealMicros() - stageSinceMicros_;
        settle = age < SettleMicros ? SettleMicros - age : 0;
    } else {
        // Waiting for room, which has just come: the thread is on its way.
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, 0) > 0 && (room.revents & POLLOUT)) settle = SettleMicros;
    }
    wait.settleMicros = std::max(wait.settleMicros, settle);
}

void ReportWriter::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (interrupt_.Valid()) interrupt_.Ring();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t ReportWriter::RealMicros()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void ReportWriter::SetStage(Stage stage)
{
    stage_ = stage;
    stageSinceMicros_ = RealMicros();
}

void ReportWriter::Run(int fd)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stop_ || stage_ == Stage::Queued; });
        if (stop_) return;
        SetStage(Stage::InCall);
        hold.unlock();
        ssize_t n;
        int error = 0;
        for (;;) {
            n = write_(fd, current_.data(), current_.size());
            if (n >= 0) break;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = errno;
                break;
            }
            // A descriptor that can say it is full (not hidraw; a socket
            // standing in for it): wait for room or to be called off.
            if (!WaitForRoom(fd, hold)) {
                error = ECANCELED;
                break;
            }
        }
        std::uint64_t when = CurrentClock().NowMicros();
        if (n > 0 && ReportTraceOn()) {
            TraceReport(false, current_.data(), static_cast<std::size_t>(n));
            FlushReportTrace();
        }
        hold.lock();
        if (!abandoned_) {
            result_.done = true;
            result_.error = static_cast<std::uint32_t>(error);
            result_.bytes = n < 0 ? 0 : static_cast<std::uint32_t>(n);
            result_.whenMicros = when;
        }
        abandoned_ = false;
        if (haveNext_) {
            current_.swap(next_);
            haveNext_ = false;
            SetStage(Stage::Queued);
        } else {
            stage_ = Stage::Idle;
        }
        doorbell_.Ring();
    }
}

bool ReportWriter::WaitForRoom(int fd, std::unique_lock<std::mutex>& hold)
{
    hold.lock();
    bool off = stop_ || abandoned_;
    if (!off) SetStage(Stage::WaitingForRoom);
    hold.unlock();
    if (off) return false;
    doorbell_.Ring(); // a waiting owner sees the change of stage
    pollfd fds[2] = {{fd, POLLOUT, 0}, {interrupt_.Fd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {}
    interrupt_.Quiet();
    hold.lock();
    off = stop_ || abandoned_;
    SetStage(Stage::InCall);
    hold.unlock();
    return !off;
}

} // namespace hidraw
