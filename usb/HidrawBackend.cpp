#include "usb/HidrawBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/Clock.h"
#include "usb/ReportTrace.h"
#include "usb/WireFormat.h"

namespace {

// sysfs hands out at most one page per attribute; a fixture file that is
// larger is read no further.
constexpr std::size_t kAttributeLimit = 4096;
// One hidraw message at most (the kernel's report buffer).
constexpr std::size_t kMessageLimit = 4096;
// Real time a virtual clock gives a write on its way into the system.
constexpr std::uint64_t kSettleMicros = 500000;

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
        if (end - start > key.size() && uevent.compare(start, key.size(), key) == 0 &&
            uevent[start + key.size()] == '=') {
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
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return digits;
}

// An eventfd used as a doorbell between threads.
class Doorbell {
public:
    Doorbell() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Doorbell()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;
    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Ring()
    {
        std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
    }
    void Quiet()
    {
        std::uint64_t count;
        while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {}
    }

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
    explicit ReportWriter(HidrawBackend::SystemWrite write) : write_(write ? write : ::write) {}
    ~ReportWriter() { Stop(); }

    // 0, or an errno value when the write cannot start.
    int Begin(int fd, const std::uint8_t* data, std::uint32_t length)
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

    // A finished write that has not been reported yet.
    bool TakeResult(HidHandle::Finished& out)
    {
        doorbell_.Quiet();
        std::lock_guard<std::mutex> hold(lock_);
        if (!result_.done) return false;
        out = result_;
        result_ = HidHandle::Finished{};
        return true;
    }

    // The write in flight is forgotten: one not yet handed to the system
    // is never made; the result of one in the system is dropped.
    void Abandon()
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

    void Watch(int fd, HidHandle::WaitSet& wait)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (result_.done) wait.nextEventMicros = 0;
        if (stage_ == Stage::Idle) return;
        wait.fds.push_back(pollfd{doorbell_.Fd(), POLLIN, 0});
        // A write normally ends in a moment; one still in the system after
        // kSettleMicros of real time waits for the device.
        std::uint64_t settle = 0;
        if (stage_ == Stage::Queued || stage_ == Stage::InCall) {
            std::uint64_t age = RealMicros() - stageSinceMicros_;
            settle = age < kSettleMicros ? kSettleMicros - age : 0;
        } else {
            // Waiting for room, which has just come: the thread is on its way.
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, 0) > 0 && (room.revents & POLLOUT)) settle = kSettleMicros;
        }
        wait.settleMicros = std::max(wait.settleMicros, settle);
    }

    // Ends the thread once the call it is in has returned.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        if (interrupt_.Valid()) interrupt_.Ring();
        if (thread_.joinable()) thread_.join();
    }

private:
    enum class Stage { Idle, Queued, InCall, WaitingForRoom };

    // Real time, whatever clock the program runs on: how long the thread
    // has been in a step is a matter of scheduling, not of the program's time.
    static std::uint64_t RealMicros()
    {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
    // Under lock_.
    void SetStage(Stage stage)
    {
        stage_ = stage;
        stageSinceMicros_ = RealMicros();
    }

    void Run(int fd)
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

    // Called and returns without the lock; false when called off.
    bool WaitForRoom(int fd, std::unique_lock<std::mutex>& hold)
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

class HidrawHandle final : public HidHandle {
public:
    // `heldPath`: the path in the record of held paths (empty: none).
    // `device`: the resolved sysfs folder of the HID device (empty: none).
    HidrawHandle(int fd, std::string heldPath, std::string device, HidrawBackend::SystemWrite write = nullptr)
        : fd_(fd), heldPath_(std::move(heldPath)), device_(std::move(device)), writer_(write)
    {}
    ~HidrawHandle() override { Close(); }

    bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId) override
    {
        if (!IsValid()) return false;
        std::string uevent;
        if (!device_.empty() && ReadAttribute(device_ + "/uevent", uevent) &&
            IdsFromUevent(uevent, vendorId, productId))
            return true;
        hidraw_devinfo info{};
        if (::ioctl(fd_.load(), HIDIOCGRAWINFO, &info) < 0) return false;
        vendorId = static_cast<std::uint16_t>(info.vendor);
        productId = static_cast<std::uint16_t>(info.product);
        return true;
    }
    // Without a USB parent the uevent names the device but tells no maker.
    bool GetProductString(std::string& text) override { return String("product", "HID_NAME", Missing::Fails, text); }
    bool GetManufacturerString(std::string& text) override
    {
        return String("manufacturer", nullptr, Missing::Empty, text);
    }
    bool GetSerialNumberString(std::string& text) override
    {
        return String("serial", "HID_UNIQ", Missing::Empty, text);
    }

protected:
    int BeginRead(std::uint8_t* buffer, std::uint32_t length) override
    {
        if (fd_.load() < 0) return EBADF;
        if (!buffer || length < ReportSize) return EINVAL;
        readBuffer_ = buffer;
        readLength_ = length;
        readPending_ = true;
        return 0;
    }

    int BeginWrite(const std::uint8_t* data, std::uint32_t length) override
    {
        int fd = fd_.load();
        if (fd < 0) return EBADF;
        // An empty message would read as end of file at the other end.
        if (!data || length == 0 || length > kMessageLimit) return EINVAL;
        return writer_.Begin(fd, data, length);
    }

    void Progress(std::uint64_t nowMicros, Finished& read, Finished& write) override
    {
        if (readPending_) ProgressRead(nowMicros, read);
        writer_.TakeResult(write);
    }

    void WaitSpec(WaitSet& wait) override
    {
        int fd = fd_.load();
        if (readPending_) {
            wait.fds.push_back(pollfd{fd, POLLIN, 0});
            // A message already read and kept for this read: nothing to wait for.
            if (carryLength_ > 0) wait.nextEventMicros = 0;
        }
        writer_.Watch(fd, wait);
    }

    void Abandon() override
    {
        readPending_ = false;
        readBuffer_ = nullptr;
        writer_.Abandon();
    }

    void Quiesce() override { writer_.Stop(); }

    void Release() override
    {
        Abandon();
        writer_.Stop(); // already stopped when Close() called Quiesce()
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

    // Places one message as a whole report: report ID 0, the message, and
    // zeros up to the report's length. hidraw hands over an interrupt
    // transfer at its own length, a short one as it is; the reader above
    // takes whole reports, as the Windows stack delivers them. A message
    // longer than a report goes in as it is. False when it does not fit in
    // what is left of the buffer.
    bool Place(const std::uint8_t* message, std::size_t size, std::uint32_t& taken)
    {
        std::size_t span = 1 + std::max<std::size_t>(size, ReportPayloadSize);
        if (std::size_t(readLength_ - taken) < span) return false;
        std::uint8_t* at = readBuffer_ + taken;
        at[0] = 0;
        std::memcpy(at + 1, message, size);
        std::memset(at + 1 + size, 0, span - 1 - size);
        taken += static_cast<std::uint32_t>(span);
        return true;
    }

    void ProgressRead(std::uint64_t nowMicros, Finished& read)
    {
        std::uint32_t taken = 0;
        int error = 0;
        // A message longer than a report comes alone and ends its read: the
        // reader above then sees a count that is not whole reports, and its
        // log gives the message's length.
        bool tooLong = false;
        if (carryLength_ > 0) {
            if (Place(carry_, carryLength_, taken)) {
                tooLong = carryLength_ > ReportPayloadSize;
            } else {
                error = EMSGSIZE; // larger than the whole read: it can never be delivered
            }
            carryLength_ = 0;
        }
        while (!error && !tooLong && readLength_ - taken >= ReportSize) {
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
            TraceReport(true, message_, size);
            tooLong = size > ReportPayloadSize;
            // Already out of the descriptor: keep it for the next read rather
            // than cut it, write past the buffer or mix it with whole reports.
            if ((tooLong && taken > 0) || !Place(message_, size, taken)) {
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

    ReportWriter writer_;
};

} // namespace

HidrawBackend::HidrawBackend(std::string sysfsRoot, std::string devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot))
{}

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

std::unique_ptr<HidHandle> HidrawBackend::AdoptDescriptor(int fd, const std::string& sysfsDevice, SystemWrite write)
{
    // The primitives must never block, whatever the descriptor came with.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string device;
    if (!sysfsDevice.empty()) {
        device = Resolved(sysfsDevice);
        if (device.empty()) device = sysfsDevice;
    }
    return std::make_unique<HidrawHandle>(fd, std::string(), std::move(device), write);
}

HidrawBackend& DefaultHidrawBackend()
{
    static HidrawBackend backend;
    return backend;
}
