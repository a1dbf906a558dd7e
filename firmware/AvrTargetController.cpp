/*
 * Carries out the host's half of an update: it asks the target what it needs, then streams the
 * image in 256-byte blocks and matches each acknowledgement by sequence number. Single commands go
 * through Exchange, after waiting input has been drained; BurnImage sends and receives for itself
 * so that it can keep two blocks outstanding. Every reply lands in the shared reply_, so whatever
 * is needed from one must be copied out before the next receive. The link must be connected and an
 * image set before BurnImage, which fetches the target info itself.
 */
#include "firmware/AvrTargetController.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/Fileutils.h"
#include "support/Log.h"
#include "usb/USBinterface.h"
#include "usb/USBinterfaceHID.h"

namespace {

constexpr std::uint16_t HoldTimeoutMs = 500;
constexpr std::uint16_t TargetInfoTimeoutMs = 2000;
constexpr std::uint16_t ProgressTimeoutMs = 100;
constexpr std::uint16_t BlockAckTimeoutMs = 500;
constexpr unsigned BlocksInFlight = 2;
// Keep this a multiple of BlocksInFlight: the block count is tested only after a batch, so it
// takes the values 2, 4, 6 and so on.
constexpr unsigned ProgressEveryBlocks = 16;
// Sizes are 32-bit, as the file helpers give them.
constexpr std::uint64_t SizeLimit = std::uint64_t(1) << 32;

} // namespace

const char* ResultName(int code)
{
    // Indexed by LinkResult, so the order must follow that enum's values.
    static const char* const names[] = {"EMPTY",   "OK",       "LINEERROR", "CRCERROR",
                                        "TIMEOUT", "PROTOERR", "OTHER",     "UPTODATE"};
    if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0])) return "UNKNOWN";
    return names[code];
}

// ---------------------------------------------------------------- ImageReader

void ImageReader::SetImagePath(const char* path)
{
    // Every trace of the former image goes, the cached size included, or Size would answer for the
    // old file. A null path becomes an empty one.
    Release();
    given_.reset();
    path_.assign(path ? path : "");
    cachedSize_ = 0;
}

void ImageReader::SetImage(std::shared_ptr<const std::vector<std::uint8_t>> image)
{
    Release();
    path_.clear();
    given_ = std::move(image);
    cachedSize_ = 0;
}

std::uint32_t ImageReader::Size()
{
    // Given bytes of 4 GiB or more count as size 0, which Load refuses, rather than as a truncated
    // size.
    if (given_) return given_->size() < SizeLimit ? static_cast<std::uint32_t>(given_->size()) : 0;
    // Zero means both not asked yet and not to be had, so a failed lookup is tried again at the
    // next call.
    if (cachedSize_ == 0) cachedSize_ = FileSizeOf(path_.c_str());
    return cachedSize_;
}

bool ImageReader::Load()
{
    std::uint32_t size = Size();
    if (size == 0) return false;
    try {
        // A copy, so Release can free it while given_ stays for another load.
        if (given_)
            bytes_ = *given_;
        else
            bytes_.assign(size, 0);
    } catch (const std::bad_alloc&) {
        // loaded_ is still false here, so the next NextByte tries to load again.
        return false;
    }
    // Read whole; a short read fails.
    if (!given_ && ReadWholeFile(path_.c_str(), bytes_.data(), size) != size) {
        bytes_.clear();
        return false;
    }
    position_ = 0;
    loaded_ = true;
    return true;
}

ImageReader::Next ImageReader::NextByte(std::uint8_t& out)
{
    // The first byte asked for triggers the load. `out` is written only when Byte is returned.
    if (!loaded_ && !Load()) return Next::Unreadable;
    if (position_ >= bytes_.size()) return Next::End;
    out = bytes_[position_++];
    return Next::Byte;
}

void ImageReader::Release()
{
    // The path, the given bytes and the cached size survive, so a later NextByte loads the same
    // image again.
    bytes_.clear();
    bytes_.shrink_to_fit();
    loaded_ = false;
    position_ = 0;
}

// ------------------------------------------------------- AvrTargetController

AvrTargetController::AvrTargetController() = default;

AvrTargetController::~AvrTargetController()
{
    if (device_) Close();
}

void AvrTargetController::Close()
{
    if (device_) {
        // The device is closed before the transport under it is shut down; second_ must outlive
        // that shutdown, which closes it.
        CloseDevice(device_.get());
        device_.reset();
    }
    image_.Release();
    ShutdownTransport();
    second_.reset(); // closed by the shutdown
}

LinkResult AvrTargetController::Exchange(const BootPacket& packet, std::uint16_t timeoutMs)
{
    LinkResult result = SendPacket(packet);
    if (result != LinkOk) {
        LOG_W("Error sending packet\n");
        return result;
    }
    for (int stray = 0;; ++stray) {
        result = ReceivePacket(reply_, timeoutMs);
        if (result != LinkOk) {
            LOG_W("Error getting packet : %s\n", ResultName(result));
            return result;
        }
        // The sequence is checked before the type, so a stray of any type is passed over. Waiting
        // for 7, a reply numbered 6 is skipped and 7 then accepted; a second wrong number ends in
        // LinkProtoError. Each wait gets the full timeoutMs, so an exchange can take twice that.
        if (reply_.sequence != packet.sequence) {
            LOG_W("Packet sequence num error. Expected (%i) got (%i)\n", packet.sequence, reply_.sequence);
            // One stray reply (a late one to an earlier packet) is passed over.
            if (stray == 0) continue;
            return LinkProtoError;
        }
        if (reply_.type == ACKN) return LinkOk;
        LOG_W("Expected an ACKN packet. Got a (%i)\n", reply_.type);
        return LinkProtoError;
    }
}

LinkResult AvrTargetController::SendCommand(std::uint16_t type, std::uint16_t timeoutMs)
{
    BootPacket packet;
    packet.type = type;
    packet.sequence = NextSequence();
    // Leftover replies are dropped before sending, as Exchange forgives only one.
    DrainInput();
    return Exchange(packet, timeoutMs);
}

bool AvrTargetController::HoldBootloader()
{
    return SendCommand(CmdHoldBootloader, HoldTimeoutMs) == LinkOk;
}

LinkResult AvrTargetController::GetTargetInfo()
{
    BootPacket packet;
    packet.type = CmdTargetInfo;
    packet.sequence = NextSequence();
    // Cleared first, so after a failed query InfoValid is false although info_ still holds the
    // former record.
    infoValid_ = false;
    DrainInput();
    LinkResult result = Exchange(packet, TargetInfoTimeoutMs);
    if (result != LinkOk) return result;
    // A shorter reply leaves the rest of the record zero.
    info_ = TargetInfo{};
    // A reply can carry up to 256 data bytes; only the record's 90 are taken.
    std::memcpy(&info_, reply_.data, std::min<std::size_t>(reply_.length, TargetInfoSize));
    // The text may fill its field without a terminator; strlen below needs one.
    info_.TargetText[TargetTextSize - 1] = '\0';
    std::size_t length = std::strlen(info_.TargetText);
    if (length > 0 && info_.TargetText[length - 1] == '\n') info_.TargetText[length - 1] = '\0';
    infoValid_ = true;
    return result;
}

void AvrTargetController::ReportProgress(std::uint16_t thousandths)
{
    BootPacket packet;
    packet.type = CmdProgress;
    packet.length = 2;
    packet.sequence = NextSequence();
    // Least significant byte first: 500 goes out as F4 01.
    packet.data[0] = static_cast<std::uint8_t>(thousandths);
    packet.data[1] = static_cast<std::uint8_t>(thousandths >> 8);
    // A courtesy to the bootloader: a note it misses costs nothing, and a
    // link that has failed shows at the next block.
    static_cast<void>(SendPacket(packet));
    // The reply is taken here because BurnImage's acknowledgement loop passes over no stray.
    static_cast<void>(ReceivePacket(reply_, ProgressTimeoutMs));
}

void AvrTargetController::Progress(std::uint32_t done, std::uint32_t total)
{
    if (progressCallback) progressCallback(progressUser, done, total);
}

LinkResult AvrTargetController::BurnImage()
{
    if (GetTargetInfo() != LinkOk) {
        LOG_W("Target info unavailable\n");
        return LinkOther;
    }
    // The target decides: it must allow a direct burn, and it names the number of bytes, which the
    // image may exceed but not fall short of.
    if (!(info_.TargetFlags & FlagBurnDirect)) return LinkOther;
    std::uint32_t required = info_.RequiredSize;
    if (required > image_.Size()) return LinkOther;
    // The burn goes in whole blocks: a size that is not a positive multiple
    // of a block cannot be burnt as asked.
    if (required == 0 || required % BootBlockSize != 0) return LinkOther;
    // Every byte sent must come from the image: load it before the first block.
    std::uint8_t byte;
    // Reading one byte forces the load, since Size alone does not prove that the file can be read.
    // The second rewind puts that byte back for the first block.
    image_.Rewind();
    if (image_.NextByte(byte) != ImageReader::Next::Byte) return LinkOther;
    image_.Rewind();

    std::uint32_t remaining = required;
    // Blocks are numbered from 0 in their own sequence, apart from the counter behind
    // NextSequence.
    std::uint16_t block = 0;
    Progress(0, required);
    while (remaining > 0) {
        unsigned batch = 0;
        while (batch < BlocksInFlight && remaining > 0) {
            BootPacket packet;
            packet.type = CmdFlashBlock;
            packet.length = BootBlockSize;
            packet.sequence = block;
            // Loaded above and at least `required` long: every byte is there.
            // NOLINTNEXTLINE(modernize-loop-convert): a block's bytes, however many the packet could hold
            for (std::size_t i = 0; i < BootBlockSize; ++i) static_cast<void>(image_.NextByte(packet.data[i]));
            LinkResult result = SendPacket(packet);
            if (result != LinkOk) return result;
            ++block;
            // Cannot wrap below zero, as `required` is a multiple of the block size.
            remaining -= BootBlockSize;
            ++batch;
        }
        for (unsigned i = 0; i < batch; ++i) {
            // Acknowledgements must come in sending order. After blocks 4 and 5 went out, block is
            // 6 and batch 2, so 4 is expected, then 5. The cast keeps the result in the packet's
            // 16-bit range.
            std::uint16_t expected = static_cast<std::uint16_t>(block - batch + i);
            LinkResult result = ReceivePacket(reply_, BlockAckTimeoutMs);
            if (result != LinkOk) {
                LOG_W("Error getting packet : %s\n", ResultName(result));
                return result;
            }
            if (reply_.sequence != expected) {
                LOG_W("%i\n", static_cast<int>(batch - i));
                LOG_W("Packet sequence num error. Expected (%i) got (%i)\n", expected, reply_.sequence);
                return LinkProtoError;
            }
            if (reply_.type != ACKN) {
                LOG_W("Expected an ACKN packet. Got a (%i)\n", reply_.type);
                return LinkProtoError;
            }
        }
        // With 28672 bytes required, the first report follows block 16: 4096 * 1000 / 28672 gives
        // 142 thousandths.
        if ((info_.TargetFlags & FlagProgressReports) && block % ProgressEveryBlocks == 0)
            ReportProgress(static_cast<std::uint16_t>((required - remaining) * 1000u / required));
        Progress(required - remaining, required);
    }
    // Error returns above leave the image loaded; Close frees it, and a new attempt rewinds it
    // first.
    image_.Release();
    return LinkOk;
}
