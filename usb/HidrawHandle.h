// One open hidraw node: its identity from sysfs (or the node's own ioctl),
// reads as whole 65-byte reports, writes through its writer thread
// (usb/HidrawWriter.h), and the record of the paths this process holds. The
// backend (usb/HidrawBackend.h) makes handles; the rest of the tree sees
// them only as HidHandle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "usb/HidBackend.h"
#include "usb/HidrawBackend.h"
#include "usb/HidrawWriter.h"

namespace hidraw {

// One hidraw message at most (the kernel's report buffer).
constexpr std::size_t MessageLimit = 4096;

// The paths this process holds open, so that a second open of one fails at
// once. Release runs under the I/O lock and takes this lock after it; Open
// takes only this one.
struct HeldPaths {
    std::mutex lock;
    std::set<std::string> paths;
};

HeldPaths& Held();

class HidrawHandle final : public HidHandle {
public:
    // `heldPath`: the path in the record of held paths (empty: none).
    // `device`: the resolved sysfs folder of the HID device (empty: none).
    HidrawHandle(int fd, std::string heldPath, std::string device, HidrawBackend::SystemWrite write = nullptr);
    ~HidrawHandle() override { Close(); }

    [[nodiscard]] bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId) override;
    // Without a USB parent the uevent names the device but tells no maker.
    [[nodiscard]] bool GetProductString(std::string& text) override;
    [[nodiscard]] bool GetManufacturerString(std::string& text) override;
    [[nodiscard]] bool GetSerialNumberString(std::string& text) override;

protected:
    [[nodiscard]] int BeginRead(std::uint8_t* buffer, std::uint32_t length) override;
    [[nodiscard]] int BeginWrite(const std::uint8_t* data, std::uint32_t length) override;
    void Progress(std::uint64_t nowMicros, Finished& read, Finished& write) override;
    void WaitSpec(WaitSet& wait) override;
    void Abandon() override;
    void Quiesce() override { writer_.Stop(); }
    void Release() override;

private:
    bool IsValid() const;

    // The USB device above the HID device: the first ancestor folder with
    // idVendor and idProduct. Empty when the HID device has no USB parent.
    std::string UsbParent() const;

    enum class Missing { Fails, Empty };

    // A string from the USB device's attribute `usbFile`, else from the HID
    // uevent's `ueventKey` (nullptr: none there); a key that the uevent lacks
    // fails or reads as empty, as `missing` says.
    [[nodiscard]] bool String(const char* usbFile, const char* ueventKey, Missing missing, std::string& text);

    // Places one message as a whole report: report ID 0, the message, and
    // zeros up to the report's length. hidraw hands over an interrupt
    // transfer at its own length, a short one as it is; the reader above
    // takes whole reports, as the Windows stack delivers them. A message
    // longer than a report goes in as it is. False when it does not fit in
    // what is left of the buffer.
    [[nodiscard]] bool Place(const std::uint8_t* message, std::size_t size, std::uint32_t& taken);

    void ProgressRead(std::uint64_t nowMicros, Finished& read);

    // Closed from any thread (under the I/O lock) while a getter may look.
    std::atomic<int> fd_;
    const std::string heldPath_;
    const std::string device_;

    // Transfer state, touched only under the I/O lock.
    bool readPending_ = false;
    std::uint8_t* readBuffer_ = nullptr;
    std::uint32_t readLength_ = 0;
    std::uint8_t message_[MessageLimit];
    std::uint8_t carry_[MessageLimit];
    std::size_t carryLength_ = 0;

    ReportWriter writer_;
};

} // namespace hidraw
