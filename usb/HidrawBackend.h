// HID devices through Linux hidraw.
//
// Interfaces are the entries of <sysfs>/class/hidraw, in name order (hidraw0,
// hidraw1, ... numerically). Their IDs come from the HID device's uevent
// (HID_ID) without opening anything; the strings from the USB device's
// manufacturer, product and serial files when the HID device has a USB
// parent, else from the uevent's HID_NAME and HID_UNIQ. <dev>/hidrawN is
// opened read-write, non-blocking and close-on-exec and held with
// flock(LOCK_EX | LOCK_NB): hidraw has no exclusive open of its own, and
// other copies of this tool honour the lock. The process also keeps a record
// of the paths it holds, so a second open here fails with EBUSY at once.
//
// hidraw hands over one report per read(), without the report ID for devices
// that number none, and at the length the device sent; reads here put report
// ID 0 in front of each and fill a short one with zeros, so callers see
// 65-byte reports. A write takes report ID 0 plus 64 bytes; it is made on a
// thread of the handle's own, since hidraw's write waits for the device.
//
// This header is the backend for the rest of the tree. Inside usb/ it is
// made of: HidrawBackend.cpp (the listing and the open), HidrawHandle.h (an
// open node's identity and reads), HidrawWriter.h (its writer thread) and
// HidrawSysfs.h (what is read of sysfs).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "usb/HidBackend.h"

class HidrawBackend final : public HidBackend {
public:
    // Roots settable for tests on a fixture tree.
    explicit HidrawBackend(std::string sysfsRoot = "/sys", std::string devRoot = "/dev");
    void SetRoots(std::string sysfsRoot, std::string devRoot);

    [[nodiscard]] bool ListInterfaces(std::vector<HidInterface>& out, std::size_t limit) override;
    [[nodiscard]] std::unique_ptr<HidHandle> Open(const std::string& path, int& error) override;

    // The system call that makes a write.
    using SystemWrite = ssize_t (*)(int fd, const void* data, std::size_t length);

    // A handle over a descriptor that is already open (tests use one end of
    // a SOCK_SEQPACKET socketpair, which keeps report boundaries as hidraw
    // does), with the identity of the sysfs device `sysfsDevice` (the
    // hidraw entry's `device` folder; empty: no identity). Takes ownership of
    // `fd`; holds no lock and records no path. `write` replaces write(2):
    // tests give one that blocks until released, as hidraw's does while the
    // device does not take the report.
    static std::unique_ptr<HidHandle> AdoptDescriptor(int fd, const std::string& sysfsDevice,
                                                      SystemWrite write = nullptr);

private:
    // IDs read from each entry's uevent, kept while the entry's inode number
    // stays the same: a new device gets a new sysfs node even under a reused
    // name, and sysfs does not hand node numbers on. Spares FindDevice, five
    // times a second, a file read per interface.
    struct KnownIds {
        std::uint64_t inode;
        bool idsKnown;
        std::uint16_t vendorId;
        std::uint16_t productId;
    };

    std::string sysfsRoot_;
    std::string devRoot_;
    std::mutex idsLock_;
    std::map<std::string, KnownIds> ids_; // by entry name
};

// The backend used when nothing else is installed: the system's own roots.
HidrawBackend& DefaultHidrawBackend();
