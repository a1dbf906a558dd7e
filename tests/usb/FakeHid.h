// A HID backend for transport tests: interfaces with a chosen identity and
// failures, and handles whose read and write completions are scripted.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "usb/HidBackend.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

struct FakeInterface {
    std::string path;
    std::uint16_t vendorId = HxrVendorId;
    std::uint16_t productId = SensorProductId;
    std::string product = "HXR820B";
    std::string manufacturer = "Brimvale";
    std::string serial = "S1";
    bool idsKnown = true;
    int openError = 0;
    bool failProduct = false;
    bool failAttributes = false;
    bool failManufacturer = false;
    bool failSerial = false;
    int beginReadError = 0;
};

class FakeBackend;

class FakeHandle final : public HidHandle {
public:
    struct Read {
        std::uint32_t error = 0;
        std::vector<std::uint8_t> data; // byte count = size
        std::uint64_t atMicros = 0;     // not before this time (virtual)
    };
    struct Write {
        std::uint32_t error = 0;
        std::uint32_t bytes = 65;
    };

    FakeHandle(FakeBackend& backend, const FakeInterface& info)
        : beginReadError(info.beginReadError), backend_(backend), info_(info)
    {}
    ~FakeHandle() override { Close(); }

    bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId) override
    {
        if (!IsOpen() || info_.failAttributes) return false;
        vendorId = info_.vendorId;
        productId = info_.productId;
        return true;
    }
    bool GetProductString(std::string& text) override { return Get(info_.failProduct, info_.product, text); }
    bool GetManufacturerString(std::string& text) override
    {
        return Get(info_.failManufacturer, info_.manufacturer, text);
    }
    bool GetSerialNumberString(std::string& text) override { return Get(info_.failSerial, info_.serial, text); }

    // Scripted completions, taken in order while a transfer is in flight.
    std::deque<Read> reads;
    std::deque<Write> writes; // none scripted: a write completes with 65 bytes
    bool holdWrites = false;  // writes stay in flight
    // Sees each report written (report ID first) and may queue reads: a
    // device that answers. Runs under the I/O lock.
    std::function<void(const std::vector<std::uint8_t>& report)> onWrite;
    int beginReadError = 0;
    int beginWriteError = 0;
    std::size_t failWriteStartsFrom = 0; // 1-based: that write and later ones cannot start
    // What the transport asked for.
    std::vector<std::uint32_t> readLengths;
    std::vector<std::vector<std::uint8_t>> written;
    bool readPending = false;
    bool writePending = false;

    // A read completion carrying these reports' payloads (64 bytes each, report ID 0).
    static Read Reports(std::initializer_list<std::vector<std::uint8_t>> payloads)
    {
        Read read;
        for (const auto& payload : payloads) {
            read.data.push_back(0);
            std::vector<std::uint8_t> cell(64, 0);
            std::memcpy(cell.data(), payload.data(), std::min<std::size_t>(payload.size(), 64));
            read.data.insert(read.data.end(), cell.begin(), cell.end());
        }
        return read;
    }

protected:
    int BeginRead(std::uint8_t* buffer, std::uint32_t length) override
    {
        if (beginReadError) return beginReadError;
        readBuffer_ = buffer;
        readLength_ = length;
        readLengths.push_back(length);
        readPending = true;
        return 0;
    }
    int BeginWrite(const std::uint8_t* data, std::uint32_t length) override
    {
        if (beginWriteError) return beginWriteError;
        if (failWriteStartsFrom && written.size() + 1 >= failWriteStartsFrom) return ENODEV;
        written.emplace_back(data, data + length);
        if (onWrite) onWrite(written.back());
        writePending = true;
        return 0;
    }
    void Progress(std::uint64_t now, Finished& read, Finished& write) override
    {
        if (readPending && !reads.empty() && reads.front().atMicros <= now) {
            Read next = reads.front();
            reads.pop_front();
            // A read takes whole reports up to its length; the rest waits for the next one.
            std::size_t room = readLength_ / 65 * 65;
            if (next.error == 0 && next.data.size() > room && next.data.size() % 65 == 0) {
                reads.push_front({0, std::vector<std::uint8_t>(next.data.begin() + room, next.data.end())});
                next.data.resize(room);
            }
            if (!next.data.empty())
                std::memcpy(readBuffer_, next.data.data(), std::min<std::size_t>(next.data.size(), readLength_));
            read = {true, next.error, static_cast<std::uint32_t>(next.data.size()), now};
            readPending = false;
        }
        if (writePending && !holdWrites) {
            Write next;
            if (!writes.empty()) {
                next = writes.front();
                writes.pop_front();
            }
            write = {true, next.error, next.bytes, now};
            writePending = false;
        }
    }
    void WaitSpec(WaitSet& wait) override
    {
        if (readPending && !reads.empty())
            wait.nextEventMicros = std::min(wait.nextEventMicros, reads.front().atMicros);
        if (writePending && !holdWrites) wait.nextEventMicros = 0;
    }
    void Abandon() override
    {
        readPending = false;
        writePending = false;
    }
    void Release() override;

private:
    bool Get(bool fail, const std::string& value, std::string& text)
    {
        if (!IsOpen() || fail) return false;
        text = value;
        return true;
    }

    FakeBackend& backend_;
    FakeInterface info_;
    std::uint8_t* readBuffer_ = nullptr;
    std::uint32_t readLength_ = 0;
};

class FakeBackend final : public HidBackend {
public:
    std::vector<FakeInterface> interfaces;
    bool listFails = false;
    std::map<std::string, FakeHandle*> open; // open handles by path
    std::vector<std::string> opened;         // every successful open, in order

    int lists = 0; // ListInterfaces calls
    // Runs at the start of each ListInterfaces: a look at the process while
    // a search is under way.
    std::function<void()> onList;

    bool ListInterfaces(std::vector<HidInterface>& out, std::size_t limit) override
    {
        ++lists;
        if (onList) onList();
        if (listFails) return false;
        for (const FakeInterface& info : interfaces) {
            if (out.size() == limit) break;
            out.push_back({info.path, info.idsKnown, info.vendorId, info.productId});
        }
        return true;
    }
    std::unique_ptr<HidHandle> Open(const std::string& path, int& error) override
    {
        for (const FakeInterface& info : interfaces) {
            if (info.path != path) continue;
            if (info.openError) {
                error = info.openError;
                return nullptr;
            }
            if (open.count(path)) {
                error = EBUSY;
                return nullptr;
            }
            auto handle = std::make_unique<FakeHandle>(*this, info);
            open[path] = handle.get();
            opened.push_back(path);
            return handle;
        }
        error = ENOENT;
        return nullptr;
    }
    FakeHandle* Handle(const std::string& path) { return open.count(path) ? open[path] : nullptr; }
};

inline void FakeHandle::Release()
{
    backend_.open.erase(info_.path);
}

// A transport on a backend and virtual time for one test.
class TransportOn {
public:
    explicit TransportOn(HidBackend& backend) : clock_(), useClock_(clock_), previous_(SetHidBackend(&backend))
    {
        InitTransport();
        SetDeviceFilter(SensorFilter());
    }
    ~TransportOn()
    {
        ShutdownTransport();
        SetHidBackend(previous_);
    }
    VirtualClock& Clock() { return clock_; }
    std::uint32_t Ms() { return static_cast<std::uint32_t>(clock_.NowMicros() / 1000); }

private:
    VirtualClock clock_;
    ScopedClock useClock_;
    HidBackend* previous_;
};

// One sensor on a fake backend, found (its reader started) on virtual time.
struct OneFakeDevice {
    static FakeInterface Named(const std::string& path)
    {
        FakeInterface info;
        info.path = path;
        return info;
    }
    explicit OneFakeDevice(const FakeInterface& info = Named("h"))
        : transport(WithInterface(backend, info)), device(FindDevice()), handle(backend.Handle(info.path))
    {}

    FakeBackend backend;
    TransportOn transport;
    std::unique_ptr<UsbDevice> device;
    FakeHandle* handle;

private:
    static FakeBackend& WithInterface(FakeBackend& backend, const FakeInterface& info)
    {
        backend.interfaces = {info};
        return backend;
    }
};
