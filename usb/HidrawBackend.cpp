// The hidraw backend's discovery (usb/HidrawBackend.h): the interfaces as
// sysfs lists them, with the IDs of each, and the exclusive open that makes
// a handle. The handle's I/O is in HidrawHandle.cpp and HidrawWriter.cpp,
// the reading of sysfs in HidrawSysfs.cpp.
#include "usb/HidrawBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "usb/HidrawHandle.h"
#include "usb/HidrawSysfs.h"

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
        std::string digits = hidraw::HidrawNumber(entry->d_name);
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
            if (hidraw::ReadAttribute(classDir + "/" + entry.name + "/device/uevent", uevent)) {
                found.idsKnown = hidraw::IdsFromUevent(uevent, found.vendorId, found.productId);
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
    hidraw::HeldPaths& held = hidraw::Held();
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
    std::string device = hidraw::Resolved(sysfsRoot_ + "/class/hidraw/" + name + "/device");
    error = 0;
    return std::make_unique<hidraw::HidrawHandle>(fd, path, std::move(device));
}

std::unique_ptr<HidHandle> HidrawBackend::AdoptDescriptor(int fd, const std::string& sysfsDevice, SystemWrite write)
{
    // The primitives must never block, whatever the descriptor came with.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string device;
    if (!sysfsDevice.empty()) {
        device = hidraw::Resolved(sysfsDevice);
        if (device.empty()) device = sysfsDevice;
    }
    return std::make_unique<hidraw::HidrawHandle>(fd, std::string(), std::move(device), write);
}

HidrawBackend& DefaultHidrawBackend()
{
    static HidrawBackend backend;
    return backend;
}
