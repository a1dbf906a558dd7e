// The USB side of the bootloader link: the device, packets into reports and
// the reply byte stream back into packets. It has no header of its own: these
// are members of AvrTargetController (AvrTargetController.h), whose protocol
// side is AvrTargetController.cpp.
#include <cstring>
#include <new>

#include "firmware/AvrTargetController.h"
#include "support/Log.h"
#include "support/Poll.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

namespace {

constexpr int SendTimeoutMs = 1000;
constexpr std::uint32_t DrainMs = 50;

} // namespace

// Takes the first device found; a second one is logged but does not stop the connection. Input
// still waiting is thrown away, so that an old reply is not read as the answer to the first
// request.
bool AvrTargetController::Connect()
{
    device_ = FindDevice();
    if (!device_) return false;
    second_ = FindDevice();
    if (second_) LOG_W("More than one device!\n");
    DrainInput();
    return true;
}

LinkResult AvrTargetController::SendPacket(const BootPacket& packet)
{
    if (!device_) return LinkLineError;
    std::vector<std::uint8_t> reports;
    try {
        std::vector<std::uint8_t> frame = BootFrameReports(packet);
        std::size_t count = frame.size() / BootReportPayload;
        reports.assign(count * ReportSize, 0);
        // Byte 0 of each report keeps its 0 and the payload goes in from byte 1. The frame must be
        // a multiple of BootReportPayload long, as the division above drops a remainder.
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(reports.data() + i * ReportSize + 1, frame.data() + i * BootReportPayload, BootReportPayload);
    } catch (const std::bad_alloc&) {
        LOG_W("Malloc fail\n");
        return LinkLineError;
    }
    std::uint32_t count = static_cast<std::uint32_t>(reports.size() / ReportSize);
    return device_->SendReports(reports.data(), count, SendTimeoutMs) ? LinkOk : LinkLineError;
}

// Hands out input_ byte by byte and fetches a report only once it is used up, so a packet may
// begin or end anywhere in a report. A receive that brings nothing gives None.
AvrTargetController::Input AvrTargetController::NextInputByte(std::uint8_t& out)
{
    if (!device_) return Input::LineError;
    if (inputIndex_ < BootReportPayload) {
        out = input_[inputIndex_++];
        return Input::Byte;
    }
    Report report;
    if (!device_->ReceiveReports(report.data(), 1, 0, 0)) return Input::None;
    std::memcpy(input_, report.data() + 1, BootReportPayload);
    inputIndex_ = 0;
    out = input_[inputIndex_++];
    return Input::Byte;
}

// Keeps its place in phase_ between calls: 0 and 1 look for the marker, 2 collects the header, 3
// the data, 4 the CRC. LinkEmpty asks for more bytes. Fields go into packet as they complete, so
// the same packet must be passed until it ends in LinkOk or LinkCrcError.
LinkResult AvrTargetController::ParseByte(std::uint8_t byte, BootPacket& packet)
{
    switch (phase_) {
    case 0:
        if (byte == BootMarker[0]) {
            phase_ = 1;
            counter_ = 0;
        }
        return LinkEmpty;
    case 1:
        // A wrong byte ends the marker and is not looked at again.
        if (byte != BootMarker[1 + counter_]) {
            phase_ = 0;
            return LinkEmpty;
        }
        if (++counter_ == 3) {
            phase_ = 2;
            counter_ = 0;
        }
        return LinkEmpty;
    case 2:
        header_[counter_++] = byte;
        if (counter_ == BootHeaderSize) {
            packet.type = static_cast<std::uint16_t>(header_[0] | header_[1] << 8);
            packet.length = static_cast<std::uint16_t>(header_[2] | header_[3] << 8);
            packet.sequence = static_cast<std::uint16_t>(header_[4] | header_[5] << 8);
            counter_ = 0;
            crc_ = 0;
            // More data than a packet holds: not a packet of ours; hunt on.
            if (packet.length > BootMaxData)
                phase_ = 0;
            else
                phase_ = packet.length == 0 ? 4 : 3;
        }
        return LinkEmpty;
    case 3:
        // Reached only with a length from 1 to BootMaxData; with 0 the count would already be past
        // the length at the comparison below.
        packet.data[counter_++] = byte;
        if (counter_ == packet.length) {
            phase_ = 4;
            counter_ = 0;
        }
        return LinkEmpty;
    default:
        // Least significant byte first: 78 56 34 12 gives 0x12345678. The bytes are ORed in, hence
        // the clearing of crc_ after the header.
        crc_ |= static_cast<std::uint32_t>(byte) << (8 * counter_);
        if (++counter_ < 4) return LinkEmpty;
        phase_ = 0;
        if (crc_ != BootPacketCrc(packet)) {
            LOG_W("CRC-\n");
            return LinkCrcError;
        }
        return LinkOk;
    }
}

// The deadline covers the whole packet; incoming bytes do not extend it. A CRC error is returned
// at once rather than hunting on for another packet.
LinkResult AvrTargetController::ReceivePacket(BootPacket& packet, std::uint16_t timeoutMs)
{
    const Deadline deadline(timeoutMs);
    while (!deadline.Reached()) {
        std::uint8_t byte;
        Input got = NextInputByte(byte);
        if (got == Input::LineError) return LinkLineError;
        if (got == Input::None) continue;
        LinkResult parsed = ParseByte(byte, packet);
        if (parsed != LinkEmpty) return parsed;
    }
    return LinkTimeout;
}

void AvrTargetController::DrainInput()
{
    // The limit keeps a device that goes on sending from holding up Connect.
    const Deadline deadline(DrainMs);
    while (!deadline.Reached()) {
        std::uint8_t byte;
        if (NextInputByte(byte) != Input::Byte) return;
    }
}
