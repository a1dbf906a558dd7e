// What the transport needs of the system's HID devices: a list of the present
// interfaces, an exclusive open, the identity of an open interface, and
// asynchronous report I/O whose completions run on the thread that started
// it, only while that thread waits alertably (SleepEx in support/Clock.h).
//
// Two backends implement it: hidraw (usb/HidrawBackend.h) and the simulated
// bus (sim/SimBus.h). After the open, the transport cannot tell them apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Errors are errno values. A cancelled transfer completes with ECANCELED; a
// device that has gone away fails with ENODEV.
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

    // Identity of the open interface; false once closed or when the system
    // cannot tell.
    virtual bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    virtual bool GetProductString(std::string& text) = 0;
    virtual bool GetManufacturerString(std::string& text) = 0;
    virtual bool GetSerialNumberString(std::string& text) = 0;

    // Starts a read of whole 65-byte reports (report ID first) into `buffer`:
    // it finishes as soon as at least one report is there and takes as many as
    // are there, at most length / 65. `routine(error, bytes, context)` runs in
    // an alertable wait of this thread. False if it cannot start (LastError()
    // tells why; the routine will not run).
    bool StartRead(std::uint8_t* buffer, std::uint32_t length, IoCompletionRoutine routine, void* context);
    // Starts a write of one report (report ID first). `data` stays untouched
    // until the routine has run.
    bool StartWrite(const std::uint8_t* data, std::uint32_t length, IoCompletionRoutine routine, void* context);
    int LastError() const { return lastError_; }

    // Ends the transfers in flight; their routines get ECANCELED in the next
    // alertable wait of the thread that started them. Routines of transfers
    // started by another thread are dropped instead: that thread may not wait
    // again before the device is gone.
    void CancelIo();
    // CancelIo, then releases the device. Idempotent.
    void Close();
    bool IsOpen() const { return open_; }
    // The validity check of the handle: false once closed, with `info` set to
    // the errno of the failed check (EBADF); true with `info` 0 otherwise.
    bool CheckValid(std::uint32_t& info) const;

protected:
    struct Finished {
        bool done = false;
        std::uint32_t error = 0;
        std::uint32_t bytes = 0;
        std::uint64_t whenMicros = 0; // when it finished, for the order of completions
    };
    // Backend primitives, called with the I/O lock held (they must not take
    // it, log, or call back into the handle's public operations).
    // Start a transfer: 0, or an errno value when it cannot start.
    virtual int BeginRead(std::uint8_t* buffer, std::uint32_t length) = 0;
    virtual int BeginWrite(const std::uint8_t* data, std::uint32_t length) = 0;
    // Moves the transfers in flight on and reports those finished by `now`;
    // a transfer reported finished is no longer in flight. Called only while
    // a transfer is in flight.
    virtual void Progress(std::uint64_t nowMicros, Finished& read, Finished& write) = 0;
    // What a wait must watch for this handle: a descriptor and its poll
    // events (-1: none) and the time of its next event (UINT64_MAX: none).
    virtual void WaitSpec(int& fd, short& events, std::uint64_t& nextEventMicros) = 0;
    // Forgets the transfers in flight.
    virtual void Abandon() = 0;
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
    bool Start(Op& op, bool isRead, const std::uint8_t* data, std::uint8_t* buffer, std::uint32_t length,
               IoCompletionRoutine routine, void* context);
    void CancelLocked(std::uint64_t nowMicros);

    Op read_;
    Op write_;
    bool open_ = true;
    int lastError_ = 0;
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
    virtual bool ListInterfaces(std::vector<HidInterface>& out, std::size_t limit) = 0;
    // Opens `path` exclusively (no other open of it, in this process or
    // another, succeeds while this one lasts) for asynchronous I/O. nullptr on
    // failure with `error` set: EBUSY held elsewhere, EACCES or EPERM no
    // permission, ENOENT gone, others as the system says.
    virtual std::unique_ptr<HidHandle> Open(const std::string& path, int& error) = 0;
};

// The backend in use: hidraw unless replaced.
HidBackend& CurrentHidBackend();
// Replaces it; nullptr restores hidraw. Returns the previous replacement.
HidBackend* SetHidBackend(HidBackend* backend);
