#include "usb/USBinterface.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/Clock.h"
#include "support/Crc32.h"
#include "support/Log.h"
#include "support/Poll.h"
#include "usb/HidBackend.h"
#include "usb/USBinterfaceHID.h"

namespace {

constexpr std::size_t InterfacesLooked = 128;
constexpr std::uint32_t ListLockSliceMs = 10;
constexpr std::uint32_t ListLockLimitMs = 10000;

std::mutex filterMutex;
DeviceFilter activeFilter;

std::mutex accessMutex;
std::vector<std::string> accessDenied; // guarded by accessMutex
std::vector<std::string> inUse;        // guarded by accessMutex

// The list's lock: recursive (ShutdownTransport closes devices while it holds
// it, and CloseDevice takes it again), timed, and with the lifecycle of a
// system mutex handle: none before the first InitTransport, closed after
// ShutdownTransport.
class ListLock {
public:
    enum class State { None, Open, Closed };

    void Create() { state_ = State::Open; }
    void Close() { state_ = State::Closed; }
    bool IsClosed() const { return state_ == State::Closed; }

    bool Lock()
    {
        if (state_ == State::None) {
            LOG_W("ConnectionList mutex was init'ed\n");
            Create();
        }
        const auto taken = [this] { return state_ == State::Open && TryLock(); };
        if (PollUntil(taken, ListLockLimitMs, ListLockSliceMs) == PollEnd::Done) return true;
        LOG_C("Connection mutex LOCK timeout\n");
        return false;
    }

    bool Unlock()
    {
        if (owner_.load() != std::this_thread::get_id()) {
            LOG_C("Connection mutex UNLOCK error\n");
            LogSystemError('C', EPERM);
            return false;
        }
        if (--depth_ == 0) {
            owner_.store(std::thread::id());
            mutex_.unlock();
        }
        return true;
    }

private:
    bool TryLock()
    {
        if (owner_.load() == std::this_thread::get_id()) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        owner_.store(std::this_thread::get_id());
        depth_ = 1;
        return true;
    }

    std::atomic<State> state_{State::None};
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0; // touched by the owner only
};

// An entry and, while nobody has claimed it, the device it owns.
struct ListedDevice {
    ConnectionEntry entry;
    std::unique_ptr<UsbDevice> owned;
};

ListLock listLock;
std::vector<ListedDevice> connectionList; // guarded by listLock

// Latin-1 letters fold like ASCII ones; × (0xD7) and ß (0xDF) have no pair.
unsigned char FoldCase(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}

bool SameText(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (FoldCase(static_cast<unsigned char>(*a)) != FoldCase(static_cast<unsigned char>(*b))) return false;
        if (!*a) return true;
    }
}

void CopyCut(char* to, std::size_t size, const char* from)
{
    std::size_t n = strnlen(from, size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

void NotePath(std::vector<std::string>& paths, const std::string& path)
{
    std::lock_guard<std::mutex> hold(accessMutex);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

// Held by this process (listed, claimed or not): its busy open is no one
// else's doing.
bool HeldHere(const std::string& path)
{
    if (!listLock.Lock()) return true; // unknown: say nothing rather than blame another program
    bool held = std::any_of(connectionList.begin(), connectionList.end(),
                            [&](const ListedDevice& d) { return d.entry.device && d.entry.device->path == path; });
    listLock.Unlock();
    return held;
}

// Checks an open interface against the filter; on success fills the
// converted product, manufacturer and serial strings.
bool Acceptable(HidHandle& handle, const DeviceFilter& filter, char (&product)[128], char (&manufacturer)[128],
                char (&serial)[128])
{
    std::uint32_t bits = filter.matchBits & 0xFF;
    std::string text;
    if (!handle.GetProductString(text)) return false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    if (!handle.GetAttributes(vendorId, productId)) return false;
    ToLatin1(text, product, sizeof product);
    if ((bits & MatchProduct) && !SameText(product, filter.product)) return false;
    if ((bits & MatchVid) && vendorId != filter.vendorId) return false;
    if ((bits & MatchPid) && productId != filter.productId) return false;

    if (!handle.GetManufacturerString(text)) return false;
    ToLatin1(text, manufacturer, sizeof manufacturer);
    if ((bits & MatchManufacturer) && !SameText(manufacturer, filter.manufacturer)) return false;

    if (!handle.GetSerialNumberString(text)) return false;
    ToLatin1(text, serial, sizeof serial);
    if ((bits & MatchSerial) && !SameText(serial, filter.serial)) return false;
    return serial[0] != '\0';
}

// The strings are compared as C strings: make sure each one ends.
DeviceFilter Terminated(DeviceFilter filter)
{
    filter.product[sizeof filter.product - 1] = '\0';
    filter.manufacturer[sizeof filter.manufacturer - 1] = '\0';
    filter.serial[sizeof filter.serial - 1] = '\0';
    return filter;
}

// Takes a device off the list: its own entry only. Another device with the
// same serial number has the same id, and must stay findable and closable.
void Unlist(UsbDevice* device)
{
    auto it = std::find_if(connectionList.begin(), connectionList.end(),
                           [device](const ListedDevice& d) { return d.entry.device == device; });
    if (it == connectionList.end()) return;
    // A device the list still owns is only closed this way by code that got
    // it from DiscoverNext; it may still be in use there, so it is not freed.
    (void)it->owned.release();
    connectionList.erase(it);
    device->listed = false;
}

} // namespace

DeviceFilter SensorFilter()
{
    DeviceFilter filter;
    filter.matchBits = MatchVid | MatchPid;
    filter.vendorId = HxrVendorId;
    filter.productId = SensorProductId;
    return filter;
}

DeviceFilter BootloaderFilter()
{
    DeviceFilter filter = SensorFilter();
    filter.productId = BootloaderProductId;
    return filter;
}

DeviceFilter WithSerial(DeviceFilter filter, const std::string& serial)
{
    if (serial.empty()) return filter;
    filter.matchBits |= MatchSerial;
    std::memset(filter.serial, 0, sizeof filter.serial);
    std::strncpy(filter.serial, serial.c_str(), sizeof filter.serial - 1);
    return filter;
}

void SetDeviceFilter(const DeviceFilter& filter)
{
    DeviceFilter ended = Terminated(filter);
    std::lock_guard<std::mutex> hold(filterMutex);
    activeFilter = ended;
}

DeviceFilter ActiveDeviceFilter()
{
    std::lock_guard<std::mutex> hold(filterMutex);
    return activeFilter;
}

std::uint32_t DeviceId32(const char* serial)
{
    return Crc32(0, serial, std::strlen(serial));
}

bool InitTransport()
{
    SetDeviceFilter(DeviceFilter{});
    listLock.Create();
    return true;
}

bool ShutdownTransport()
{
    // Shut down already: nothing can have been listed since.
    if (listLock.IsClosed()) return true;
    // Without the lock the list must not be touched; waiting again is safe
    // here, since every holder lets go within a few milliseconds.
    while (!listLock.Lock()) {}
    while (!connectionList.empty()) {
        ListedDevice& first = connectionList.front();
        UsbDevice* device = first.entry.device;
        std::unique_ptr<UsbDevice> owned = std::move(first.owned);
        // CloseDevice takes the entry off (the lock is taken again on this
        // thread). A device that was claimed belongs to its owner, who frees
        // it; closing it here ends its I/O and makes the owner's later close
        // a no-op instead of a second free.
        CloseDevice(device);
        owned.reset();
    }
    listLock.Unlock();
    listLock.Close();
    return true;
}

UsbDevice* DiscoverNext(const DeviceFilter& filter)
{
    // Completions queued for this thread run first.
    SleepEx(1, true);
    std::uint32_t bits = filter.matchBits & 0xFF;
    HidBackend& backend = CurrentHidBackend();
    std::vector<HidInterface> interfaces;
    if (!backend.ListInterfaces(interfaces, InterfacesLooked)) return nullptr;
    std::size_t looked = std::min(interfaces.size(), InterfacesLooked);
    for (std::size_t index = 0; index < looked; ++index) {
        const HidInterface& info = interfaces[index];
        // What the system tells without an open cannot match: leave it shut.
        if (info.idsKnown && (((bits & MatchVid) && info.vendorId != filter.vendorId) ||
                              ((bits & MatchPid) && info.productId != filter.productId)))
            continue;
        int error = 0;
        std::unique_ptr<HidHandle> handle = backend.Open(info.path, error);
        if (!handle) {
            if (error == EACCES || error == EPERM) NotePath(accessDenied, info.path);
            if (error == EBUSY && !HeldHere(info.path)) NotePath(inUse, info.path);
            continue;
        }
        char product[128];
        char manufacturer[128];
        char serial[128];
        if (!Acceptable(*handle, filter, product, manufacturer, serial)) continue;

        ConnectionEntry entry{DeviceId32(serial), nullptr, true};
        auto device = std::make_unique<UsbDevice>(entry);
        CopyCut(device->product, sizeof device->product, product);
        CopyCut(device->manufacturer, sizeof device->manufacturer, manufacturer);
        CopyCut(device->serial, sizeof device->serial, serial);
        device->path = info.path;
        // Ready before it is listed: another thread may claim it at once.
        device->AttachHandle(std::move(handle));
        if (!listLock.Lock()) return nullptr; // the device closes as it goes
        UsbDevice* result = device.get();
        result->listed = true;
        connectionList.push_back({result->entry, std::move(device)});
        listLock.Unlock();
        return result;
    }
    return nullptr;
}

std::unique_ptr<UsbDevice> FindDevice(const DeviceFilter& filter)
{
    const DeviceFilter ended = Terminated(filter);
    {
        std::lock_guard<std::mutex> hold(accessMutex);
        accessDenied.clear();
        inUse.clear();
    }
    // A reader that cannot start is logged; the device is handed over all
    // the same, and its first exchange times out.
    while (UsbDevice* device = DiscoverNext(ended)) static_cast<void>(device->StartReading());
    if (!listLock.Lock()) return nullptr;
    std::unique_ptr<UsbDevice> result;
    for (ListedDevice& listed : connectionList) {
        if (listed.entry.unclaimed) {
            listed.entry.unclaimed = false;
            result = std::move(listed.owned);
            result->entry.unclaimed = false;
            break;
        }
    }
    listLock.Unlock();
    return result;
}

std::unique_ptr<UsbDevice> FindDevice()
{
    return FindDevice(ActiveDeviceFilter());
}

void CloseDevice(UsbDevice* device)
{
    if (!device) return;
    device->EndIo();
    if (!device->listed) return;
    // The entry points at the device: it must go before the device does, so
    // a lock time-out means waiting again.
    while (!listLock.Lock()) {}
    Unlist(device);
    listLock.Unlock();
}

bool Transact(UsbDevice& device, const void* request, std::uint32_t length, void* reply, int reportTimeout)
{
    if (length > ReportPayloadSize) {
        LOG_W("Max %u bytes\n", ReportPayloadSize);
        length = ReportPayloadSize;
    }
    Report report{};
    std::memcpy(report.data() + 1, request, length);
    if (!device.SendReports(report.data(), 1, -1)) return false;
    if (!device.ReceiveReports(report.data(), 1, -1, reportTimeout)) return false;
    std::memcpy(reply, report.data() + 1, length);
    return true;
}

std::vector<std::string> AccessDeniedPaths()
{
    std::lock_guard<std::mutex> hold(accessMutex);
    return accessDenied;
}

std::vector<std::string> InUsePaths()
{
    std::lock_guard<std::mutex> hold(accessMutex);
    return inUse;
}

std::vector<ConnectionEntry> ListedDevices()
{
    std::vector<ConnectionEntry> entries;
    if (!listLock.Lock()) return entries;
    for (const ListedDevice& listed : connectionList) entries.push_back(listed.entry);
    listLock.Unlock();
    return entries;
}
