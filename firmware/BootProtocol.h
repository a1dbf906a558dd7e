// The bootloader's packet protocol, as both ends speak it: framed packets
// marked "EDCB", carried in 64-byte HID reports, each acknowledged by an ACKN
// with the packet's sequence number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb/WireFormat.h"

constexpr std::uint8_t BootMarker[4] = {0x45, 0x44, 0x43, 0x42}; // "EDCB"
constexpr std::size_t BootHeaderSize = 6;                        // type, length, sequence
constexpr std::size_t BootFrameOverhead = 14;                    // marker, header, CRC
constexpr std::size_t BootMaxData = 256;
constexpr std::size_t BootBlockSize = 256;
constexpr std::size_t BootReportPayload = ReportPayloadSize;

enum BootPacketType : std::uint16_t {
    CmdFlashBlock = 2,
    CmdHoldBootloader = 3,
    CmdStartUser = 13,
    CmdBoot = 15,
    CmdTargetInfo = 16,
    CmdProgress = 0x51,
    ACKN = 0x0400,
};

struct BootPacket {
    std::uint16_t type = 0;
    std::uint16_t length = 0; // data bytes, at most BootMaxData
    std::uint16_t sequence = 0;
    std::uint8_t data[BootMaxData] = {};
};

// CRC-32 of the header fields and the data, as the frame carries it.
std::uint32_t BootPacketCrc(const BootPacket& packet);

// The frame of `packet` cut into 64-byte report payloads, the last one filled
// up with zeros (a packet with no data is one report).
std::vector<std::uint8_t> BootFrameReports(const BootPacket& packet);

constexpr std::uint32_t FlagBurnDirect = 0x04;
constexpr std::uint32_t FlagProgressReports = 0x100;
constexpr std::size_t TargetInfoSize = 90;
constexpr std::size_t TargetTextSize = 41;

// The data of the ACKN to CmdTargetInfo.
struct __attribute__((packed)) TargetInfo {
    std::uint32_t TargetFlags;
    std::uint32_t RequiredSize;
    std::uint8_t Reserved[36];
    std::uint32_t UserCrc;
    std::uint8_t UserValid;
    char TargetText[TargetTextSize];
};
static_assert(sizeof(TargetInfo) == TargetInfoSize);

// The firmware image file: exactly this long, the last four bytes the CRC-32
// of the rest, least significant first.
constexpr std::size_t FirmwareImageSize = 28672;
constexpr std::size_t FirmwareCrcOffset = FirmwareImageSize - 4;
