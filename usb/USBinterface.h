// Finding the sensor or its bootloader among the system's HID devices, and
// the process-wide list of the devices this process has opened.
//
// FindDevice opens and lists every newly present device a DeviceFilter
// accepts (the one it is given, or the one installed for the whole process),
// starts its reader, and hands over the oldest one nobody has claimed yet.
// The owner uses the device on the thread that found it (its reads complete
// there) and ends it with CloseDevice, or by letting the unique_ptr go.
//
// The name is the transport's historical one: this file holds the list and
// the search; one device's report I/O is in USBinterfaceHID.h, and the
// system's HID devices are reached through HidBackend.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/TextEncoding.h"
#include "usb/WireFormat.h"

class UsbDevice;

enum DeviceMatch : std::uint32_t {
    MatchVid = 0x01,
    MatchPid = 0x02,
    MatchManufacturer = 0x04,
    MatchSerial = 0x08,
    MatchProduct = 0x10,
};

// Which devices discovery accepts. Strings compare without regard to letter
// case (Latin-1). A filter with no match bits accepts every device that can
// be opened and has a serial number.
struct DeviceFilter {
    std::uint32_t matchBits = 0; // DeviceMatch bits; only the low byte counts
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    char product[128] = {};
    char manufacturer[128] = {};
    char serial[128] = {};
};

// The strings discovery stores are Latin-1, taken from the system's UTF-8
// with ToLatin1 (support/TextEncoding.h); a serial number a user types goes
// through it as well, so that it compares with the stored one.

// Vendor 0x1781 with the sensor's or the bootloader's product ID.
DeviceFilter SensorFilter();
DeviceFilter BootloaderFilter();
// `filter` narrowed to the serial number `serial` (Latin-1, as discovery
// stores it; cut to the filter's room); unchanged when it is empty. A
// sensor's bootloader keeps the sensor's serial number, so this finds the
// bootloader of one sensor among several.
DeviceFilter WithSerial(DeviceFilter filter, const std::string& serial);

// Installs a copy of `filter` for the whole process.
void SetDeviceFilter(const DeviceFilter& filter);
DeviceFilter ActiveDeviceFilter();

struct ConnectionEntry {
    std::uint32_t id = 0;
    UsbDevice* device = nullptr;
    bool unclaimed = false;
};

// CRC-32 of the serial number's bytes.
std::uint32_t DeviceId32(const char* serial);

// Clears the filter and starts the list afresh (a new list lock). Always true.
bool InitTransport();
// Closes every device still listed and ends the list lock; until the next
// InitTransport the list cannot be used. Always true.
bool ShutdownTransport();

// Lists every newly present device `filter` accepts, starts their readers on
// this thread, and hands over the oldest unclaimed one; nullptr if none. The
// active filter is neither read nor changed, so a search for a bootloader
// leaves a sensor filter installed meanwhile alone. The hand-over takes the
// oldest unclaimed device whichever search listed it, as the list keeps no
// filter.
[[nodiscard]] std::unique_ptr<UsbDevice> FindDevice(const DeviceFilter& filter);
// The same with the active filter.
[[nodiscard]] std::unique_ptr<UsbDevice> FindDevice();
// Used by FindDevice: opens and lists the first device `filter` (its strings
// ended) accepts that is not yet open; nullptr if there is none. The list
// owns it until FindDevice hands it over.
[[nodiscard]] UsbDevice* DiscoverNext(const DeviceFilter& filter);
// Ends the device's I/O, closes it and takes it off the list. The owner frees
// it afterwards (the destructor calls this if the owner has not).
void CloseDevice(UsbDevice* device);

// One request of `length` bytes (at most 64; more is cut with a warning) out,
// one report back; `length` bytes of its payload go to `reply`.
[[nodiscard]] bool Transact(UsbDevice& device, const void* request, std::uint32_t length, void* reply,
                            int reportTimeout);

// Matching devices that the latest FindDevice could not open for lack of
// permission (their paths), so that the window can tell the user how to get
// access. Discovery itself stays silent about them.
std::vector<std::string> AccessDeniedPaths();
// Matching devices that the latest FindDevice could not open because another
// program (or another copy of this one) holds them, kept the same way: a
// sensor in use must not pass for no sensor at all. Devices this process
// holds itself are not among them.
std::vector<std::string> InUsePaths();

// Entries of the list, for tests and diagnostics (a copy, taken under the
// list lock; empty if it cannot be taken).
std::vector<ConnectionEntry> ListedDevices();
