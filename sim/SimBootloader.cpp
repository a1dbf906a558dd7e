/*
 * Simulates the bootloader end of the packet protocol. Host report bytes run one by one through a
 * parser, and each frame with a good CRC is counted, carried out and normally acknowledged after a
 * simulated working time. Flash, counters and faults live in memory shared with the device that
 * follows, so a restart carries on from what was burned. Once a departure is scheduled, all
 * further input is ignored.
 */
#include "sim/SimBootloader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "firmware/FirmwareImage.h"
#include "sim/SimSensor.h"
#include "usb/USBinterface.h"

// The state survives between calls, so a frame may span several reports. The packet's fields are
// overwritten from the next header on, so it must be handled before more bytes are fed.
bool SimBootloader::Parser::Feed(std::uint8_t byte)
{
    switch (phase) {
    case Phase::Hunting:
        if (byte == BootMarker[0]) {
            phase = Phase::Marker;
            count = 1;
        }
        return false;
    case Phase::Marker:
        if (byte == BootMarker[count]) {
            if (++count == sizeof BootMarker) {
                phase = Phase::Header;
                count = 0;
            }
        } else if (byte == BootMarker[0]) {
            count = 1; // "EEDCB" still holds a marker
        } else {
            phase = Phase::Hunting;
        }
        return false;
    case Phase::Header:
        header[count++] = byte;
        if (count == BootHeaderSize) {
            packet.type = static_cast<std::uint16_t>(header[0] | header[1] << 8);
            packet.length = static_cast<std::uint16_t>(header[2] | header[3] << 8);
            packet.sequence = static_cast<std::uint16_t>(header[4] | header[5] << 8);
            // The same counter indexes the phase that follows, so it starts again at 0, also for a
            // packet without data, which goes straight to its CRC.
            count = 0;
            crc = 0;
            // A length beyond the data buffer cannot be a frame of ours.
            if (packet.length > BootMaxData)
                phase = Phase::Hunting;
            else
                phase = packet.length ? Phase::Data : Phase::Crc;
        }
        return false;
    case Phase::Data:
        packet.data[count++] = byte;
        if (count == packet.length) {
            phase = Phase::Crc;
            count = 0;
        }
        return false;
    case Phase::Crc:
        crc |= static_cast<std::uint32_t>(byte) << (8 * count);
        if (++count < 4) return false;
        // Back to hunting whether or not the CRC matches: a damaged frame is dropped without an
        // answer, and the next marker starts afresh.
        phase = Phase::Hunting;
        return crc == BootPacketCrc(packet);
    }
    return false;
}

SimBootloader::SimBootloader(std::string serial) : SimBootloader(SimSensorMemory::ForBootloaderOnly(std::move(serial)))
{}

// Replaces a null pointer with fresh memory, because the other methods use memory_ without
// checking it.
SimBootloader::SimBootloader(std::shared_ptr<SimSensorMemory> memory)
    : memory_(memory ? std::move(memory) : SimSensorMemory::ForBootloaderOnly(std::string()))
{}

SimIdentity SimBootloader::Identity() const
{
    return {HxrVendorId, BootloaderProductId, "HXR820B Bootloader", "Brimvale", memory_->serial};
}

TargetInfo SimBootloader::Describe(const std::vector<std::uint8_t>& flash)
{
    TargetInfo info;
    // Clears the whole structure because it is sent as raw bytes; the space behind the text then
    // reads as NULs.
    std::memset(&info, 0, sizeof info);
    info.TargetFlags = FlagBurnDirect | FlagProgressReports;
    info.RequiredSize = FirmwareImageSize;
    // Computed from the flash as it is now, so a request after a burn reflects what was really
    // written.
    info.UserCrc = FirmwareImageCrc(flash);
    info.UserValid = FirmwareImageValid(flash) ? 1 : 0;
    static_assert(sizeof SimBootTargetText <= TargetTextSize);
    std::memcpy(info.TargetText, SimBootTargetText, sizeof SimBootTargetText);
    return info;
}

void SimBootloader::OnHostReport(const std::uint8_t* payload64, SimContext& ctx)
{
    // Returns before parsing, so a silent bootloader does not advance its counters either.
    if (leaving_ || memory_->bootFaults.silent) return;
    for (std::size_t i = 0; i < BootReportPayload; ++i) {
        if (!parser_.Feed(payload64[i])) continue;
        Handle(parser_.packet, ctx);
        // The packet just handled may have scheduled the departure; the rest of this report is
        // then dropped.
        if (leaving_) return;
    }
}

void SimBootloader::Handle(const BootPacket& packet, SimContext& ctx)
{
    SimBootCounters& counts = memory_->bootCounters;
    const SimBootloaderFaults& faults = memory_->bootFaults;
    ++counts.packets;
    switch (packet.type) {
    case CmdHoldBootloader:
        ++counts.holds;
        Acknowledge(packet, nullptr, 0, SimBootReplyMicros, ctx);
        return;
    case CmdTargetInfo: {
        // Counted before the comparison, so the first request is number 1 and a fault set to 0
        // does not match it.
        if (++counts.targetInfos == faults.unplugAtTargetInfo) {
            PullOut(ctx);
            return;
        }
        // With a setting of 2, requests go unanswered until the second hold has arrived, yet they
        // still count as target info packets.
        if (counts.holds < faults.holdsBeforeTargetInfo) return;
        TargetInfo info = Describe(memory_->flash);
        Acknowledge(packet, &info, sizeof info, SimBootReplyMicros, ctx);
        return;
    }
    case CmdFlashBlock: {
        std::uint32_t block = ++counts.blocks;
        if (block == faults.unplugAtBlock) {
            leaving_ = true;
            std::unique_ptr<SimDevice> next;
            // Made directly rather than by PowerUp(), which would start the firmware if the flash
            // still held a valid image.
            if (faults.unplugAbsentMicros) next = std::make_unique<SimBootloader>(memory_);
            ctx.Replug(std::move(next), 0, faults.unplugAbsentMicros);
            return;
        }
        std::vector<std::uint8_t>& flash = memory_->flash;
        // The sequence number is the block's place in the flash: number 3 is written at 3 *
        // BootBlockSize. A block sent again overwrites the same place but counts as a new one.
        std::size_t offset = static_cast<std::size_t>(packet.sequence) * BootBlockSize;
        if (offset >= flash.size()) return; // no such page: nothing to acknowledge
        std::size_t length = std::min<std::size_t>(packet.length, flash.size() - offset);
        std::copy_n(packet.data, length, flash.begin() + static_cast<std::ptrdiff_t>(offset));
        // Done after the copy and acknowledged as usual, so only a check of the flash content
        // reveals it.
        if (block == faults.badByteAtBlock && length > 0) flash[offset] ^= 0xFF;
        Acknowledge(packet, nullptr, 0, SimBootFlashBlockMicros, ctx, block == faults.swapAcksAtBlock);
        return;
    }
    case CmdBoot:
    case CmdStartUser:
        if (++counts.boots == faults.unplugAtBoot) {
            PullOut(ctx);
            return;
        }
        // Must come before the restart. The ACKN is normally ready after 300 us, well within the
        // 50000 us before the device leaves; reports still queued at that moment are lost.
        Acknowledge(packet, nullptr, 0, SimBootReplyMicros, ctx);
        Restart(ctx);
        return;
    default: // CmdProgress and anything else: acknowledged, nothing to do
        Acknowledge(packet, nullptr, 0, SimBootReplyMicros, ctx);
        return;
    }
}

void SimBootloader::Acknowledge(const BootPacket& packet, const void* data, std::uint16_t length,
                                std::uint32_t processingMicros, SimContext& ctx, bool holdBack)
{
    SimBootCounters& counts = memory_->bootCounters;
    const SimBootloaderFaults& faults = memory_->bootFaults;
    // Counts answers, not packets, so packets left unanswered do not shift the reply that
    // corruptCrcAt selects.
    std::uint32_t reply = ++counts.replies;

    BootPacket ack;
    ack.type = counts.packets == faults.wrongTypeAt ? SimBootWrongAckType : std::uint16_t{ACKN};
    ack.length = length;
    ack.sequence = packet.sequence;
    if (counts.packets == faults.wrongSequenceAt) ++ack.sequence;
    if (data && length) std::memcpy(ack.data, data, std::min<std::size_t>(length, BootMaxData));
    std::vector<std::uint8_t> reports = BootFrameReports(ack);
    // Inverts the first CRC byte, which follows marker, header and data. It is done on the framed
    // bytes, since framing computes the CRC.
    if (reply == faults.corruptCrcAt) reports[BootHeaderSize + sizeof BootMarker + ack.length] ^= 0xFF;

    // One packet at a time: work starts when the previous packet's is done.
    std::uint64_t ready = std::max(ctx.NowMicros(), busyUntilMicros_) + processingMicros;
    // Two blocks arriving at 0 and 1000 us are thus ready at 9000 and 18000 us. A held-back ACKN
    // takes up its working time as well.
    busyUntilMicros_ = ready;
    if (holdBack) {
        heldBack_ = std::move(reports);
        return;
    }
    SendReports(reports, ready, ctx);
    // The newer ACKN has already been queued with the same ready time, and the bus keeps the order
    // of sending, so the two arrive swapped. Without a later ACKN the held one is not sent.
    if (!heldBack_.empty()) {
        SendReports(heldBack_, ready, ctx);
        heldBack_.clear();
    }
}

void SimBootloader::SendReports(const std::vector<std::uint8_t>& reports, std::uint64_t readyMicros, SimContext& ctx)
{
    std::uint64_t now = ctx.NowMicros();
    // The bus wants a delay from now, not a point in time; a time already past becomes 0.
    std::uint64_t delay = readyMicros > now ? readyMicros - now : 0;
    auto delayMicros = static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, UINT32_MAX));
    for (std::size_t at = 0; at + BootReportPayload <= reports.size(); at += BootReportPayload)
        ctx.Send(reports.data() + at, delayMicros);
}

std::unique_ptr<SimDevice> SimBootloader::PowerUp()
{
    if (!FirmwareImageValid(memory_->flash)) {
        // A real bootloader does not start firmware that fails its CRC: it
        // resets into itself.
        return std::make_unique<SimBootloader>(memory_);
    }
    // Set before the sensor is created on the same memory, so that it finds the text belonging to
    // the image now in the flash.
    memory_->firmwareText = ImageVersionText(memory_->flash);
    return std::make_unique<SimSensor>(memory_);
}

void SimBootloader::Restart(SimContext& ctx)
{
    leaving_ = true;
    // The successor is chosen now, not when it appears; the flash cannot be burned in between
    // because this bootloader no longer listens.
    ctx.Replug(PowerUp(), SimBootLeaveMicros, SimBootAbsentMicros);
}

void SimBootloader::PullOut(SimContext& ctx)
{
    leaving_ = true;
    const std::uint32_t absent = memory_->bootFaults.unplugAbsentMicros;
    // PowerUp() is called only when something comes back, as it may also change the stored
    // firmware text. With no delay before leaving, ACKNs still waiting to be delivered are lost.
    ctx.Replug(absent ? PowerUp() : nullptr, 0, absent);
}
