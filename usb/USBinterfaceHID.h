// One open HID device and the movement of its 65-byte reports.
//
// Reading never stops while the device is open: a chain of asynchronous
// reads, each finished by RXDone, sorts the incoming reports by their kind
// word and queues the ordinary ones for ReceiveReports. Writing goes through
// a transmit queue that TXDone drains one report at a time. Both routines run
// only in the alertable waits of the thread that started the I/O, so a
// device is used by the thread that found it.
//
// The name is the transport's historical one: this file holds one device's
// report I/O (UsbDevice); finding devices and the list of open ones are in
// USBinterface.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/HidBackend.h"
#include "usb/USBinterface.h"
#include "usb/WireFormat.h"

constexpr std::uint32_t ReadBufferSize = 100 * ReportSize; // room for 100 reports

constexpr std::size_t TextQueueLimit = 49152;
constexpr std::size_t TextLineMax = 62;

using Report = std::array<std::uint8_t, ReportSize>;

// A system mutex as the transport uses it: taken in slices until a time
// limit, and closed when its device is.
class SliceMutex {
public:
    [[nodiscard]] bool Lock(std::uint32_t sliceMs, std::uint32_t limitMs);
    void Unlock() { mutex_.unlock(); }
    void Close() { closed_ = true; }
    void Reopen() { closed_ = false; }

private:
    std::timed_mutex mutex_;
    std::atomic<bool> closed_{false};
};

class UsbDevice {
public:
    explicit UsbDevice(const ConnectionEntry& entry);
    // Closes the device if its owner has not.
    ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    // Identity.
    char product[80] = {};
    char manufacturer[80] = {};
    char serial[80] = {};
    std::string path;      // the system's name of the interface (for listings)
    ConnectionEntry entry; // a copy of its own list entry
    std::uint32_t Id() const { return entry.id; }

    // Takes the freshly opened handle; empties the receive and text queues.
    void AttachHandle(std::unique_ptr<HidHandle> handle);
    // Starts the reading chain on the calling thread (once).
    [[nodiscard]] bool StartReading();
    // Writes `count` reports in order and waits until the last is written.
    // `timeout` in ms, -1 for count * 3 + 1000.
    [[nodiscard]] bool SendReports(const std::uint8_t* reports, std::uint32_t count, int timeout);
    // Takes `count` reports from the receive queue into `out` (count * 65
    // bytes). `overallTimeout` in ms, -1 for count * 3 + 1000, 0 for a poll;
    // `reportTimeout` in ms between reports, -1 for none.
    [[nodiscard]] bool ReceiveReports(std::uint8_t* out, std::uint32_t count, int overallTimeout, int reportTimeout);

    // The I/O part of CloseDevice: cancel, close, let the cancelled routines
    // run, empty the queues, close the mutexes.
    void EndIo();
    bool HandleOpen() const { return handle_ && handle_->IsOpen(); }

    // What the reader kept for itself (no operation of the system reads these;
    // they are here for diagnostics and tests).
    std::vector<std::string> TextLines();
    // False while no status report has come.
    [[nodiscard]] bool LastStatus(Report& out);
    std::uint32_t IoErrorCount() const { return ioErrorCount_.load(); }

    // Listed in the ConnectionList; cleared when its entry is removed.
    std::atomic<bool> listed{false};

private:
    static void RXDone(std::uint32_t errorCode, std::uint32_t byteCount, void* context);
    static void TXDone(std::uint32_t errorCode, std::uint32_t byteCount, void* context);
    void SortReports(std::uint32_t count);
    [[nodiscard]] bool StartWriteOfFront();

    std::atomic<std::uint32_t> ioErrorCount_{0};
    bool readerStarted_ = false;
    std::unique_ptr<HidHandle> handle_;
    SliceMutex receiveMutex_;
    std::deque<Report> receiveQueue_;
    std::array<std::uint8_t, ReadBufferSize> readBuffer_{};
    bool readInProgress_ = false;
    std::deque<Report> transmitQueue_;
    Report writeBuffer_{};
    bool writeFinished_ = false;
    bool writeInFlight_ = false; // a write whose TXDone has not run yet
    Report lastStatus_{};
    bool haveStatus_ = false;
    std::mutex textMutex_;
    std::deque<std::string> textQueue_;
};

// True for read errors that are logged but not counted: a read cancelled
// while the handle stays open is no fault of the device.
bool IsHarmlessReadError(std::uint32_t errorCode);
