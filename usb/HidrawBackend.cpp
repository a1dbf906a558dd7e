#include "usb/HidrawBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "support/Clock.h"

namespace {

// sysfs hands out at most one page per attribute; a fixture file that is
// larger is read no further.
constexpr std::size_t kAttributeLimit = 4096;
// One hidraw message at most (the kernel's report buffer).
constexpr std::size_t kMessageLimit = 4096;
constexpr std::uint32_t kReportBytes = 65;

// The paths this process holds open, so that a second open of one fails at
// once. Release runs under the I/O lock and takes this lock after it; Open
// takes only this one.
struct HeldPaths {
    std::mutex lock;
    std::set<std::string> paths;
};

HeldPaths& Held()
{
    static HeldPaths held;
    return held;
}

bool ReadAttribute(const std::string& path, std::string& text)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    std::string content;
    char chunk[512];
    bool ok = true;
    while (content.size() < kAttributeLimit) {
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kAttributeLimit - content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return false;
    if (!content.empty() && content.back() == '\n') content.pop_back();
    text = std::move(content);
    return true;
}

// The value of `key` in a uevent text (KEY=VALUE lines).
bool UeventValue(const std::string& uevent, const std::string& key, std::string& value)
{
    std::size_t start = 0;
    while (start < uevent.size()) {
        std::size_t end = uevent.find('\n', start);
        if (end == std::string::npos) end = uevent.size();
        if (end - start > key.size() && uevent.compare(start, key.size(), key) == 0 && uevent[start + key.size()] == '=') {
            std::size_t from = start + key.size() + 1;
            value = uevent.substr(from, end - from);
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool ParseHex(const std::string& text, std::uint32_t& value)
{
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// HID_ID=bbbb:vvvvvvvv:pppppppp (bus, vendor, product in hex). The kernel
// prints 32-bit fields, but USB IDs are 16 bits: anything wider is not an ID.
bool IdsFromUevent(const std::string& uevent, std::uint16_t& vendorId, std::uint16_t& productId)
{
    std::string id;
    if (!UeventValue(uevent, "HID_ID", id)) return false;
    std::size_t first = id.find(':');
    std::size_t second = first == std::string::npos ? first : id.find(':', first + 1);
    if (second == std::string::npos) return false;
    std::uint32_t bus, vendor, product;
    if (!ParseHex(id.substr(0, first), bus) || !ParseHex(id.substr(first + 1, second - first - 1), vendor) ||
        !ParseHex(id.substr(second + 1), product))
        return false;
    if (vendor > 0xFFFF || product > 0xFFFF) return false;
    vendorId = static_cast<std::uint16_t>(vendor);
    productId = static_cast<std::uint16_t>(product);
    return true;
}

std::string Resolved(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The N of "hidrawN" as its digits, or empty for any other name.
std::string HidrawNumber(const char* name)
{
    static const char prefix[] = "hidraw";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return {};
    std::string digits = name + sizeof prefix - 1;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    return digits;
}

class HidrawHandle final : public HidHandle {
public:
    // `heldPath`: the path in the record of held paths (empty: none).
    // `device`: the resolved sysfs folder of the HID device (empty: none).
    HidrawHandle(int fd, std::string heldPath, std::string device)
        : fd_(fd), heldPath_(std::move(heldPath)), device_(std::move(device))
    {
    }
    ~HidrawHandle() override { Close(); }

    bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId) override
    {
        if (!IsValid()) return false;
        std::string uevent;
        if (!device_.empty() && ReadAttribute(device_ + "/uevent", uevent) && IdsFromUevent(uevent, vendorId, productId))
            return true;
        hidraw_devinfo info{};
        if (::ioctl(fd_.load(), HIDIOCGRAWINFO, &info) < 0) return false;
        vendorId = static_cast<std::uint16_t>(info.vendor);
        productId = static_cast<std::uint16_t>(info.product);
        return true;
    }
    // Without a USB parent the uevent names the device but tells no maker.
    bool GetProductString(std::string& text) override { return String("product", "HID_NAME", Missing::Fails, text); }
    bool GetManufacturerString(std::string& text) override { return String("manufacturer", nullptr, Missing::Empty, text); }
    bool GetSerialNumberString(std::string& text) override { return String("serial", "HID_UNIQ", Missing::Empty, text); }

protected:
    int BeginRead(std::uint8_t* buffer, std::uint32_t length) override
    {
        if (fd_.load() < 0) return EBADF;
        if (!buffer || length < kReportBytes) return EINVAL;
        readBuffer_ = buffer;
        readLength_ = length;
        readPending_ = true;
        return 0;
    }

    int BeginWrite(const std::uint8_t* data, std::uint32_t length) override
    {
        if (fd_.load() < 0) return EBADF;
        // An empty message would read as end of file at the other end.
        if (!data || length == 0) return EINVAL;
        writeData_ = data;
        writeLength_ = length;
        writeUnwritten_ = true;
        writeResult_ = Finished{};
        TryWrite(CurrentClock().NowMicros());
        return 0;
    }

    void Progress(std::uint64_t nowMicros, Finished& read, Finished& write) override
    {
        if (readPending_) ProgressRead(nowMicros, read);
        if (writeUnwritten_) TryWrite(nowMicros);
        if (writeResult_.done) {
            write = writeResult_;
            writeResult_ = Finished{};
        }
    }

    void WaitSpec(int& fd, short& events, std::uint64_t& nextEventMicros) override
    {
        events = 0;
        if (readPending_) events |= POLLIN;
        if (writeUnwritten_) events |= POLLOUT;
        fd = events ? fd_.load() : -1;
        // Finished but not yet reported, or a message already read and kept
        // for this read: nothing to wait for.
        bool ready = writeResult_.done || (readPending_ && carryLength_ > 0);
        nextEventMicros = ready ? 0 : UINT64_MAX;
    }

    void Abandon() override
    {
        readPending_ = false;
        readBuffer_ = nullptr;
        writeUnwritten_ = false;
        writeData_ = nullptr;
        writeResult_ = Finished{};
    }

    void Release() override
    {
        Abandon();
        int fd = fd_.exchange(-1);
        if (fd >= 0) ::close(fd);
        if (!heldPath_.empty()) {
            HeldPaths& held = Held();
            std::lock_guard<std::mutex> hold(held.lock);
            held.paths.erase(heldPath_);
        }
    }

private:
    bool IsValid() const
    {
        std::uint32_t info;
        return CheckValid(info);
    }

    // The USB device above the HID device: the first ancestor folder with
    // idVendor and idProduct. Empty when the HID device has no USB parent.
    std::string UsbParent() const
    {
        std::string dir = device_;
        for (;;) {
            std::size_t slash = dir.find_last_of('/');
            if (slash == std::string::npos || slash == 0) return {};
            dir.resize(slash);
            if (::access((dir + "/idVendor").c_str(), F_OK) == 0 && ::access((dir + "/idProduct").c_str(), F_OK) == 0)
                return dir;
        }
    }

    enum class Missing { Fails, Empty };

    // A string from the USB device's attribute `usbFile`, else from the HID
    // uevent's `ueventKey` (nullptr: none there); a key that the uevent lacks
    // fails or reads as empty, as `missing` says.
    bool String(const char* usbFile, const char* ueventKey, Missing missing, std::string& text)
    {
        if (!IsValid() || device_.empty()) return false;
        std::string usb = UsbParent();
        if (!usb.empty()) return ReadAttribute(usb + "/" + usbFile, text);
        std::string uevent;
        if (!ReadAttribute(device_ + "/uevent", uevent)) return false;
        if (ueventKey && UeventValue(uevent, ueventKey, text)) return true;
        if (missing == Missing::Fails) return false;
        text.clear();
        return true;
    }

    // Places one message as report ID 0 plus its bytes; false when it does
    // not fit in what is left of the buffer.
    bool Place(const std::uint8_t* message, std::size_t size, std::uint32_t& taken)
    {
        if (std::size_t(readLength_ - taken) < 1 + size) return false;
        readBuffer_[taken] = 0;
        std::memcpy(readBuffer_ + taken + 1, message, size);
        taken += static_cast<std::uint32_t>(1 + size);
        return true;
    }

    void ProgressRead(std::uint64_t nowMicros, Finished& read)
    {
        std::uint32_t taken = 0;
        int error = 0;
        // A message of another size than a report ends the read: the reader
        // above then sees a count that is not whole reports.
        bool odd = false;
        if (carryLength_ > 0) {
            if (Place(carry_, carryLength_, taken)) {
                odd = carryLength_ != kReportBytes - 1;
            } else {
                error = EMSGSIZE; // larger than the whole read: it can never be delivered
            }
            carryLength_ = 0;
        }
        while (!error && !odd && readLength_ - taken >= kReportBytes) {
            ssize_t n = ::read(fd_.load(), message_, sizeof message_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                // Reports already taken go up first; a gone device or a
                // failing descriptor says so again at the next read.
                if (taken == 0) error = n == 0 ? ENODEV : errno;
                break;
            }
            std::size_t size = static_cast<std::size_t>(n);
            odd = size != kReportBytes - 1;
            if (!Place(message_, size, taken)) {
                // Already out of the descriptor: keep it for the next read
                // rather than cut it or write past the buffer.
                if (taken == 0) {
                    error = EMSGSIZE;
                } else {
                    std::memcpy(carry_, message_, size);
                    carryLength_ = size;
                }
                break;
            }
        }
        if (!error && taken == 0) return;
        read.done = true;
        read.error = static_cast<std::uint32_t>(error);
        read.bytes = error ? 0 : taken;
        read.whenMicros = nowMicros;
        readPending_ = false;
        readBuffer_ = nullptr;
    }

    void TryWrite(std::uint64_t nowMicros)
    {
        ssize_t n;
        do {
            n = ::write(fd_.load(), writeData_, writeLength_);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return; // again when POLLOUT says so
        writeUnwritten_ = false;
        writeData_ = nullptr;
        writeResult_.done = true;
        writeResult_.error = n < 0 ? static_cast<std::uint32_t>(errno) : 0;
        writeResult_.bytes = n < 0 ? 0 : static_cast<std::uint32_t>(n);
        writeResult_.whenMicros = nowMicros;
    }

    // Closed from any thread (under the I/O lock) while a getter may look.
    std::atomic<int> fd_;
    const std::string heldPath_;
    const std::string device_;

    // Transfer state, touched only under the I/O lock.
    bool readPending_ = false;
    std::uint8_t* readBuffer_ = nullptr;
    std::uint32_t readLength_ = 0;
    std::uint8_t message_[kMessageLimit];
    std::uint8_t carry_[kMessageLimit];
    std::size_t carryLength_ = 0;

    bool writeUnwritten_ = false;
    const std::uint8_t* writeData_ = nullptr;
    std::uint32_t writeLength_ = 0;
    Finished writeResult_;
};

} // namespace

HidrawBackend::HidrawBackend(std::string sysfsRoot, std::string devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot))
{
}

void HidrawBackend::SetRoots(std::string sysfsRoot, std::string devRoot)
{
    {
        std::lock_guard<std::mutex> hold(idsLock_);
        ids_.clear();
    }
    sysfsRoot_ = std::move(sysfsRoot);
    devRoot_ = std::move(devRoot);
}

bool HidrawBackend::ListInterfaces(std::vector<HidInterface>& out, std::size_t limit)
{
    out.clear();
    const std::string classDir = sysfsRoot_ + "/class/hidraw";
    DIR* dir = ::opendir(classDir.c_str());
    if (!dir) return false;
    struct Entry {
        std::string digits; // without leading zeros, so that length then text is numeric order
        std::string name;
        std::uint64_t inode;
    };
    std::vector<Entry> entries;
    while (dirent* entry = ::readdir(dir)) {
        std::string digits = HidrawNumber(entry->d_name);
        if (digits.empty()) continue;
        std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size() - 1);
        entries.push_back({digits.substr(zeros), entry->d_name, entry->d_ino});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
        if (a.digits != b.digits) return a.digits < b.digits;
        return a.name < b.name;
    });
    if (entries.size() > limit) entries.resize(limit);
    std::lock_guard<std::mutex> hold(idsLock_);
    std::map<std::string, KnownIds> seen;
    for (const Entry& entry : entries) {
        HidInterface found;
        found.path = devRoot_ + "/" + entry.name;
        auto known = ids_.find(entry.name);
        if (known != ids_.end() && known->second.inode == entry.inode && entry.inode != 0) {
            found.idsKnown = known->second.idsKnown;
            found.vendorId = known->second.vendorId;
            found.productId = known->second.productId;
            seen.emplace(entry.name, known->second);
        } else {
            std::string uevent;
            if (ReadAttribute(classDir + "/" + entry.name + "/device/uevent", uevent)) {
                found.idsKnown = IdsFromUevent(uevent, found.vendorId, found.productId);
                seen.emplace(entry.name, KnownIds{entry.inode, found.idsKnown, found.vendorId, found.productId});
            }
        }
        out.push_back(std::move(found));
    }
    // Entries that are gone are forgotten.
    ids_.swap(seen);
    return true;
}

std::unique_ptr<HidHandle> HidrawBackend::Open(const std::string& path, int& error)
{
    HeldPaths& held = Held();
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (held.paths.count(path)) {
            error = EBUSY;
            return nullptr;
        }
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // hidraw has no exclusive open; other holders honour this lock, and so
    // does a second open in this process that raced past the record.
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked < 0 && errno == EINTR);
    if (locked < 0) {
        error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(held.lock);
        held.paths.insert(path);
    }
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string device = Resolved(sysfsRoot_ + "/class/hidraw/" + name + "/device");
    error = 0;
    return std::make_unique<HidrawHandle>(fd, path, std::move(device));
}

std::unique_ptr<HidHandle> HidrawBackend::AdoptDescriptor(int fd, const std::string& sysfsDevice)
{
    // The primitives must never block, whatever the descriptor came with.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string device;
    if (!sysfsDevice.empty()) {
        device = Resolved(sysfsDevice);
        if (device.empty()) device = sysfsDevice;
    }
    return std::make_unique<HidrawHandle>(fd, std::string(), std::move(device));
}

HidrawBackend& DefaultHidrawBackend()
{
    static HidrawBackend backend;
    return backend;
}
