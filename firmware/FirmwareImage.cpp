/*
 * Builds firmware images in memory and reads back their version text and CRC. An image holds the
 * payload, then directly after it the GUID, the version tag and the zero-terminated version text,
 * then 0xFF filling up to the CRC in the last four bytes. The text has no fixed place, so it is
 * found by searching for its tag. Building and checking share one CRC function, so they cover the
 * same bytes.
 */
#include "firmware/FirmwareImage.h"

#include <algorithm>
#include <cstring>

#include "support/Crc32.h"
#include "support/Version.h"

namespace {

// sizeof counts the terminator, which the image does not carry here; this works only while both
// constants are arrays.
constexpr std::size_t GuidSize = sizeof ProductGuid - 1;
constexpr std::size_t TagSize = sizeof FirmwareVersionTag - 1;

} // namespace

std::size_t FirmwarePayloadRoom(std::string_view versionText)
{
    std::size_t trailer = GuidSize + TagSize + versionText.size() + 1;
    // Compared first because the unsigned subtraction would wrap for an overlong text.
    return trailer > FirmwareCrcOffset ? 0 : FirmwareCrcOffset - trailer;
}

std::vector<std::uint8_t> MakeFirmwareImage(std::span<const std::uint8_t> payload, std::string_view versionText)
{
    // A zero inside the text would cut it short when read back. An empty result means refusal.
    if (versionText.size() > FirmwareVersionMax || versionText.find('\0') != std::string_view::npos) return {};
    if (payload.size() > FirmwarePayloadRoom(versionText)) return {};

    std::vector<std::uint8_t> image(FirmwareImageSize, 0xFF);
    auto at = std::copy(payload.begin(), payload.end(), image.begin());
    at = std::copy_n(ProductGuid, GuidSize, at);
    at = std::copy_n(FirmwareVersionTag, TagSize, at);
    at = std::copy(versionText.begin(), versionText.end(), at);
    *at = 0;
    std::uint32_t crc = FirmwareImageCrc(image);
    for (int i = 0; i < 4; ++i) image[FirmwareCrcOffset + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return image;
}

std::vector<std::uint8_t> MadeUpFirmwarePayload(std::size_t size, std::uint32_t seed)
{
    // xorshift32; a zero state would stay zero.
    std::uint32_t state = seed ? seed : 1;
    std::vector<std::uint8_t> payload(size);
    for (std::uint8_t& byte : payload) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return payload;
}

std::string ImageVersionText(std::span<const std::uint8_t> image)
{
    auto tag = std::search(image.begin(), image.end(), FirmwareVersionTag, FirmwareVersionTag + TagSize);
    if (tag == image.end()) return {};
    auto text = tag + static_cast<std::ptrdiff_t>(TagSize);
    // Stops at the image's end or the longest text allowed, so a text without a terminator is cut
    // there.
    auto limit = text + std::min<std::ptrdiff_t>(image.end() - text, FirmwareVersionMax);
    return std::string(text, std::find(text, limit, 0));
}

std::uint32_t FirmwareImageCrc(std::span<const std::uint8_t> image)
{
    return Crc32(0, image.data(), std::min(image.size(), FirmwareCrcOffset));
}

std::uint32_t StoredFirmwareCrc(std::span<const std::uint8_t> image)
{
    if (image.size() < FirmwareImageSize) return 0;
    const std::uint8_t* p = image.data() + FirmwareCrcOffset;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool FirmwareImageValid(std::span<const std::uint8_t> image)
{
    // The size comes first: for a short image StoredFirmwareCrc returns 0, which is no stored
    // value.
    return image.size() == FirmwareImageSize && FirmwareImageCrc(image) == StoredFirmwareCrc(image);
}
