// A hidraw handle (usb/HidrawHandle.h): its identity, its reads as whole
// reports, and its release.
#include "usb/HidrawHandle.h"

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "usb/HidrawSysfs.h"
#include "usb/ReportTrace.h"
#include "usb/WireFormat.h"

namespace hidraw {

HeldPaths& Held()
{
    static HeldPaths held;
    return held;
}

HidrawHandle::HidrawHandle(int fd, std::string heldPath, std::string device, HidrawBackend::SystemWrite write)
    : fd_(fd), heldPath_(std::move(heldPath)), device_(std::move(device)), writer_(write)
{}

bool HidrawHandle::GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId)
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

bool HidrawHandle::GetProductString(std::string& text)
{
    return String("product", "HID_NAME", Missing::Fails, text);
}

bool HidrawHandle::GetManufacturerString(std::string& text)
{
    return String("manufacturer", nullptr, Missing::Empty, text);
}

bool HidrawHandle::GetSerialNumberString(std::string& text)
{
    return String("serial", "HID_UNIQ", Missing::Empty, text);
}

int HidrawHandle::BeginRead(std::uint8_t* buffer, std::uint32_t length)
{
    if (fd_.load() < 0) return EBADF;
    if (!buffer || length < ReportSize) return EINVAL;
    readBuffer_ = buffer;
    readLength_ = length;
    readPending_ = true;
    return 0;
}

int HidrawHandle::BeginWrite(const std::uint8_t* data, std::uint32_t length)
{
    int fd = fd_.load();
    if (fd < 0) return EBADF;
    // An empty message would read as end of file at the other end.
    if (!data || length == 0 || length > MessageLimit) return EINVAL;
    return writer_.Begin(fd, data, length);
}

void HidrawHandle::Progress(std::uint64_t nowMicros, Finished& read, Finished& write)
{
    if (readPending_) ProgressRead(nowMicros, read);
    writer_.TakeResult(write);
}

void HidrawHandle::WaitSpec(WaitSet& wait)
{
    int fd = fd_.load();
    if (readPending_) {
        wait.fds.push_back(pollfd{fd, POLLIN, 0});
        // A message already read and kept for this read: nothing to wait for.
        if (carryLength_ > 0) wait.nextEventMicros = 0;
    }
    writer_.Watch(fd, wait);
}

void HidrawHandle::Abandon()
{
    readPending_ = false;
    readBuffer_ = nullptr;
    writer_.Abandon();
}

void HidrawHandle::Release()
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

bool HidrawHandle::IsValid() const
{
    std::uint32_t info;
    return CheckValid(info);
}

std::string HidrawHandle::UsbParent() const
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

bool HidrawHandle::String(const char* usbFile, const char* ueventKey, Missing missing, std::string& text)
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

bool HidrawHandle::Place(const std::uint8_t* message, std::size_t size, std::uint32_t& taken)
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

void HidrawHandle::ProgressRead(std::uint64_t nowMicros, Finished& read)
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

} // namespace hidraw
