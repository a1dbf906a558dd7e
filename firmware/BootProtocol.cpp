/*
 * Turns a packet into the bytes that go on the wire, writing each number least significant byte
 * first whatever the host's own order. The CRC has its own function, which covers header and data
 * but not the marker.
 */
#include "firmware/BootProtocol.h"

#include <algorithm>
#include <cstring>

#include "support/Crc32.h"

namespace {

void PutU16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

std::uint32_t BootPacketCrc(const BootPacket& packet)
{
    std::uint8_t header[BootHeaderSize];
    PutU16(header, packet.type);
    PutU16(header + 2, packet.length);
    PutU16(header + 4, packet.sequence);
    // Limits the read to the data array; the header above keeps the length as given.
    std::size_t length = std::min<std::size_t>(packet.length, BootMaxData);
    return Crc32(Crc32(0, header, sizeof header), packet.data, length);
}

std::vector<std::uint8_t> BootFrameReports(const BootPacket& packet)
{
    std::size_t length = std::min<std::size_t>(packet.length, BootMaxData);
    std::size_t frameSize = length + BootFrameOverhead;
    // Rounds up: 256 data bytes make a 270-byte frame, so 5 reports with 50 zeros at the end.
    std::size_t reports = (frameSize + BootReportPayload - 1) / BootReportPayload;
    std::vector<std::uint8_t> out(reports * BootReportPayload, 0);
    std::memcpy(out.data(), BootMarker, sizeof BootMarker);
    PutU16(out.data() + 4, packet.type);
    PutU16(out.data() + 6, static_cast<std::uint16_t>(length));
    PutU16(out.data() + 8, packet.sequence);
    std::memcpy(out.data() + 10, packet.data, length);
    // The CRC must cover the length actually sent: a packet claiming 300 goes out as 256.
    BootPacket sent = packet;
    sent.length = static_cast<std::uint16_t>(length);
    std::uint32_t crc = BootPacketCrc(sent);
    for (int i = 0; i < 4; ++i) out[10 + length + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return out;
}
