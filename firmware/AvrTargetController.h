// The host side of the bootloader's packet protocol: claims the bootloader
// device, frames packets, checks replies, asks the bootloader to describe
// itself, and burns a firmware image into it block by block.
//
// One link serves one update attempt, on the thread that connected it (its
// device's reads complete there). The USB side (claiming the device, moving
// packets, the byte-stream parser) is in TargetCommunicationPolicies.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/BootProtocol.h"

class UsbDevice;

enum LinkResult : int {
    LinkEmpty = 0,
    LinkOk = 1,
    LinkLineError = 2,
    LinkCrcError = 3,
    LinkTimeout = 4,
    LinkProtoError = 5,
    LinkOther = 6,
    LinkUpToDate = 7,
};

// "OK", "LINEERROR", ...; "UNKNOWN" for any other value.
const char* ResultName(int code);

// `done` and `total` are byte counts of the image being burnt.
using ProgressCallback = void (*)(void* user, std::uint32_t done, std::uint32_t total);

// The image file, loaded whole on the first byte asked for, or bytes read
// and checked beforehand.
class ImageReader {
public:
    // Forgets what was loaded and takes the new path.
    void SetImagePath(const char* path);
    // Forgets what was loaded and takes these bytes instead of a file.
    void SetImage(std::shared_ptr<const std::vector<std::uint8_t>> image);
    // The file's size, asked once and kept; 0 when it cannot be had.
    std::uint32_t Size();
    enum class Next { Byte, End, Unreadable };
    // The next byte into `out`; End past the image's last byte, Unreadable
    // when the image cannot be loaded.
    [[nodiscard]] Next NextByte(std::uint8_t& out);
    void Rewind() { position_ = 0; }
    // Closes and frees what was loaded.
    void Release();

private:
    [[nodiscard]] bool Load();

    std::string path_;
    std::shared_ptr<const std::vector<std::uint8_t>> given_;
    std::uint32_t position_ = 0;
    std::vector<std::uint8_t> bytes_;
    bool loaded_ = false;
    std::uint32_t cachedSize_ = 0;
};

class AvrTargetController {
public:
    AvrTargetController();
    ~AvrTargetController();
    AvrTargetController(const AvrTargetController&) = delete;
    AvrTargetController& operator=(const AvrTargetController&) = delete;

    // Claims a bootloader device (the caller has installed its filter).
    [[nodiscard]] bool Connect();
    // Releases device, image and transport.
    void Close();

    [[nodiscard]] LinkResult SendPacket(const BootPacket& packet);
    // `timeoutMs` as the wire protocol's u16.
    [[nodiscard]] LinkResult ReceivePacket(BootPacket& packet, std::uint16_t timeoutMs);
    // Throws away waiting input for at most 50 ms.
    void DrainInput();
    // Sends `packet`, takes its reply into Reply(); one stray reply with a
    // wrong sequence number is tolerated.
    [[nodiscard]] LinkResult Exchange(const BootPacket& packet, std::uint16_t timeoutMs);
    [[nodiscard]] LinkResult SendCommand(std::uint16_t type, std::uint16_t timeoutMs);
    [[nodiscard]] bool HoldBootloader();
    [[nodiscard]] LinkResult GetTargetInfo();
    void ReportProgress(std::uint16_t thousandths);
    void SetImagePath(const char* path) { image_.SetImagePath(path); }
    void SetImage(std::shared_ptr<const std::vector<std::uint8_t>> image) { image_.SetImage(std::move(image)); }
    [[nodiscard]] LinkResult BurnImage();

    const TargetInfo& Info() const { return info_; }
    bool InfoValid() const { return infoValid_; }
    const BootPacket& Reply() const { return reply_; }
    bool Connected() const { return device_ != nullptr; }

    ProgressCallback progressCallback = nullptr;
    void* progressUser = nullptr;

private:
    enum class Input { Byte, None, LineError };
    [[nodiscard]] Input NextInputByte(std::uint8_t& out);
    // Feeds one byte to the reply parser: LinkOk or LinkCrcError once a
    // packet is complete, LinkEmpty while it is not.
    [[nodiscard]] LinkResult ParseByte(std::uint8_t byte, BootPacket& packet);
    std::uint16_t NextSequence() { return sequence_++; }
    void Progress(std::uint32_t done, std::uint32_t total);

    std::unique_ptr<UsbDevice> device_;
    std::unique_ptr<UsbDevice> second_; // a second bootloader: kept, unused, until Close
    std::uint8_t input_[BootReportPayload] = {};
    unsigned inputIndex_ = BootReportPayload; // BootReportPayload: empty
    ImageReader image_;
    BootPacket reply_;
    std::uint16_t sequence_ = 0;
    TargetInfo info_{};
    bool infoValid_ = false;
    // The reply parser.
    int phase_ = 0;
    std::uint16_t counter_ = 0;
    std::uint32_t crc_ = 0;
    std::uint8_t header_[BootHeaderSize] = {};
};
