// The hidraw handle's writer: a thread of the handle's own that makes each
// write(2), since hidraw's write waits for the device. Apart from the handle
// because its locking (a lock of its own, a doorbell for the owner) is a
// matter of its own.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "usb/HidBackend.h"
#include "usb/HidrawBackend.h"

namespace hidraw {

// An eventfd used as a doorbell between threads.
class Doorbell {
public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;
    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Ring();
    void Quiet();

private:
    int fd_;
};

// Writes reports on a thread of its own. hidraw's write() returns only once
// the device has taken the report, or after the kernel's own time-out of
// 5 s, whatever O_NONBLOCK says, and poll() always calls the node writable:
// made by the thread that starts it, such a write would hold that thread,
// and under the I/O lock every other thread too, past the time limits of
// the exchange. The thread holds no lock while it is in the system.
//
// Begin, TakeResult, Abandon and Watch run under the I/O lock; Stop without
// it.
class ReportWriter {
public:
    explicit ReportWriter(HidrawBackend::SystemWrite write);
    ~ReportWriter() { Stop(); }

    // 0, or an errno value when the write cannot start.
    [[nodiscard]] int Begin(int fd, const std::uint8_t* data, std::uint32_t length);

    // A finished write that has not been reported yet.
    bool TakeResult(HidHandle::Finished& out);

    // The write in flight is forgotten: one not yet handed to the system
    // is never made; the result of one in the system is dropped.
    void Abandon();

    void Watch(int fd, HidHandle::WaitSet& wait);

    // Ends the thread once the call it is in has returned.
    void Stop();

private:
    enum class Stage { Idle, Queued, InCall, WaitingForRoom };

    // Real time, whatever clock the program runs on: how long the thread
    // has been in a step is a matter of scheduling, not of the program's time.
    static std::uint64_t RealMicros();
    // Under lock_.
    void SetStage(Stage stage);

    void Run(int fd);

    // Called and returns without the lock; false when called off.
    [[nodiscard]] bool WaitForRoom(int fd, std::unique_lock<std::mutex>& hold);

    const HidrawBackend::SystemWrite write_;
    Doorbell doorbell_;  // rings for the owner: a write finished or waits for room
    Doorbell interrupt_; // rings for the thread: stop waiting for room
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
    Stage stage_ = Stage::Idle;
    std::uint64_t stageSinceMicros_ = 0;
    bool abandoned_ = false;
    bool stop_ = false;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> next_;
    bool haveNext_ = false;
    HidHandle::Finished result_;
};

} // namespace hidraw
