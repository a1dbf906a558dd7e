// What the transport needs of the system's HID devices: a list of the present
// interfaces, an exclusive open, the identity of an open interface, and
// asynchronous report I/O whose completions run on the thread that started
// it, only while that thread waits alertably (SleepEx in support/Clock.h).
//
// Two backends implement it: hidraw (usb/HidrawBackend.h) and the simulated
// bus (sim/SimBus.h). After the open, the transport cannot tell them apart.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Errors are errno values. A cancelled transfer completes with ECANCELED; a
// device that has gone away fails with what the system says (hidraw: reads
// EIO, writes ENODEV; the simulated bus: ENODEV).
using IoCompletionRoutine = void (*)(std::uint32_t errorCode, std::uint32_t byteCount, void* context);

class CompletionQueue;

class HidHandle {
public:
    HidHandle() = default;
    // Derived classes call Close() in their destructor; completions that
    // have not run by then are dropped.
    virtual ~HidHandle();
    HidHandle(const HidHandle&) = delete;
    HidHandle& operator=(const HidHandle&) = delete;

    // What a wait must watch, gathered over the handles with transfers in
    // flight.
    // How a transfer ended.
    struct Finished {
        bool done = false;
        std::uint32_t error = 0;
        std::uint32_t bytes = 0;
        std::uint64_t whenMicros = 0; // when it finished, for the order of completions
    };

    struct WaitSet {
        std::vector<pollfd> fds;                    // descriptors and their poll events
        std::uint64_t nextEventMicros = UINT64_MAX; // time of the next event
        // A thread of a backend is in a step that normally ends in a moment
        // (a write being handed to the system): a virtual clock gives it up
        // to this much real time before it jumps to a deadline
        // (Clock::Settle). 0: nothing of the kind.
        std::uint64_t settleMicros = 0;
    };

    // Identity of the open interface; false once closed or when the system
    // cannot tell.
    [[nodiscard]] virtual bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    [[nodiscard]] virtual bool GetProductString(std::string& text) = 0;
    [[nodiscard]] virtual bool GetManufacturerString(std::string& text) = 0;
    [[nodiscard]] virtual bool GetSerialNumberString(std::string& text) = 0;

    // Starts a read of whole 65-byte reports (report ID first) into `buffer`:
    // it finishes as soon as at least one report is there and takes as many as
    // are there, at most length / 65. `routine(error, bytes, context)` runs in
    // an alertable wait of this thread. False if it cannot start (LastError()
    // tells why; the routine will not run).
    [[nodiscard]] bool StartRead(std::uint8_t* buffer, std::uint32_t length, IoCompletionRoutine routine,
                                 void* context);
    // Starts a write of one report (report ID first) and returns at once,
    // even where the system's write waits for the device. `data` stays
    // untouched until the routine has run.
    [[nodiscard]] bool StartWrite(const std::uint8_t* data, std::uint32_t length, IoCompletionRoutine routine,
                                  void* context);
    int LastError() const { return lastError_; }

    // Ends the transfers in flight; their routines get ECANCELED in the next
    // alertable wait of the thread that started them. Routines of transfers
    // started by another thread are dropped instead: that thread may not wait
    // again before the device is gone.
    void CancelIo();
    // CancelIo, then releases the device, after any system call that a
    // backend's thread is making for it has returned. Idempotent; a second
    // caller waits for the first.
    void Close();
    bool IsOpen() const { return open_; }
    // The validity check of the handle: false once closed, with `info` set to
    // the errno of the failed check (EBADF); true with `info` 0 otherwise.
    [[nodiscard]] bool CheckValid(std::uint32_t& info) const;

protected:
    // Backend primitives, called with the I/O lock held (they must not take
    // it, log, or call back into the handle's public operations).
    // Start a transfer: 0, or an errno value when it cannot start.
    [[nodiscard]] virtual int BeginRead(std::uint8_t* buffer, std::uint32_t length) = 0;
    [[nodiscard]] virtual int BeginWrite(const std::uint8_t* data, std::uint32_t length) = 0;
    // Moves the transfers in flight on and reports those finished by `now`;
    // a transfer reported finished is no longer in flight. Called only while
    // a transfer is in flight.
    virtual void Progress(std::uint64_t nowMicros, Finished& read, Finished& write) = 0;
    // Adds what a wait must watch for this handle.
    virtual void WaitSpec(WaitSet& wait) = 0;
    // Forgets the transfers in flight.
    virtual void Abandon() = 0;
    // Called once from Close(), without the I/O lock, before Release(): waits
    // until no thread of the backend is inside a system call for this handle.
    virtual void Quiesce() {}
    // Releases the device; called once, from Close().
    virtual void Release() = 0;

private:
    friend class CompletionQueue;
    struct Op {
        bool active = false;
        bool finished = false;
        Finished result;
        IoCompletionRoutine routine = nullptr;
        void* context = nullptr;
        CompletionQueue* queue = nullptr;
    };
    [[nodiscard]] bool Start(Op& op, bool isRead, const std::uint8_t* data, std::uint8_t* buffer, std::uint32_t length,
                             IoCompletionRoutine routine, void* context);
    void CancelLocked(std::uint64_t nowMicros);

    Op read_;
    Op write_;
    bool open_ = true;
    int lastError_ = 0;
    std::mutex closeLock_; // taken before the I/O lock, never under it
};

// One present HID interface, as the system lists it.
struct HidInterface {
    std::string path;
    // IDs the system tells without opening the device (hidraw's sysfs), so
    // that discovery can pass over a device that cannot match.
    bool idsKnown = false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // The present interfaces in the system's order, at most `limit` of them.
    // False when the system cannot list them.
    [[nodiscard]] virtual bool ListInterfaces(std::vector<HidInterface>& out, std::size_t limit) = 0;
    // Opens `path` exclusively (no other open of it, in this process or
    // another, succeeds while this one lasts) for asynchronous I/O. nullptr on
    // failure with `error` set: EBUSY held elsewhere, EACCES or EPERM no
    // permission, ENOENT gone, others as the system says.
    [[nodiscard]] virtual std::unique_ptr<HidHandle> Open(const std::string& path, int& error) = 0;
};

// The backend in use: hidraw unless replaced.
HidBackend& CurrentHidBackend();
// Replaces it; nullptr restores hidraw. Returns the previous replacement.
HidBackend* SetHidBackend(HidBackend* backend);
