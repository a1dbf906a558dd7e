// Firmware images made here rather than built by the firmware project: for
// the simulated sensor's flash, the tests and hxr820b-mkimage. Their payloads
// are made up; none of this is ever real firmware.
//
// Layout: the payload from offset 0, the 36 bytes of ProductGuid, the version
// tag and its text with a NUL, 0xFF up to the CRC-32 of everything before it
// in the last four bytes (least significant first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/BootProtocol.h"

// Marks where an image's version text starts, as "HXR820B-FW:2.05 01.12.2026".
inline constexpr char FirmwareVersionTag[] = "HXR820B-FW:";
inline constexpr std::size_t FirmwareVersionMax = 40;

// The largest payload that leaves room for the rest with this version text
// (0 when the text itself does not fit).
std::size_t FirmwarePayloadRoom(std::string_view versionText);

// The image of `payload` with `versionText`; empty when the payload leaves no
// room or the text is longer than FirmwareVersionMax or holds a NUL.
std::vector<std::uint8_t> MakeFirmwareImage(std::span<const std::uint8_t> payload, std::string_view versionText);

// `size` pseudo-random bytes, the same for the same seed: a stand-in for
// firmware code.
std::vector<std::uint8_t> MadeUpFirmwarePayload(std::size_t size = 4096, std::uint32_t seed = 0x820B);

// The text after the first version tag up to its NUL, at most
// FirmwareVersionMax bytes; empty when there is no tag.
std::string ImageVersionText(std::span<const std::uint8_t> image);

// CRC-32 of the bytes before the CRC field (of the whole, if shorter).
std::uint32_t FirmwareImageCrc(std::span<const std::uint8_t> image);
// The CRC field, read least significant byte first (0 if too short).
std::uint32_t StoredFirmwareCrc(std::span<const std::uint8_t> image);
// FirmwareImageSize bytes whose CRC field matches: what a bootloader will start.
[[nodiscard]] bool FirmwareImageValid(std::span<const std::uint8_t> image);
