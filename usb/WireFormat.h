// What lies on the wire between this tool and a unit, whether sensor or
// bootloader: unnumbered HID reports (report ID 0) of 64 bytes each way, which
// the system hands over with the ID in front, 65 bytes; the vendor and
// product IDs a unit enumerates with; and the kind words (payload bytes 0
// and 1, little-endian) of what a sensor sends on its own. The sensor's
// command frames and the bootloader's packets ride in the 64 bytes.
#pragma once

#include <cstdint>

constexpr std::uint32_t ReportPayloadSize = 64;
constexpr std::uint32_t ReportSize = ReportPayloadSize + 1; // report ID and payload

constexpr std::uint16_t HxrVendorId = 0x1781;
constexpr std::uint16_t SensorProductId = 0x0C53;
constexpr std::uint16_t BootloaderProductId = 0x0C52;

constexpr std::uint16_t KindDeviceText = 0x1006;
constexpr std::uint16_t KindStatusReport = 0x1236;
