// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

// The running value is complemented before and after, so Crc32(0, ...) is the
// standard CRC-32 of the bytes and calls chain:
// Crc32(Crc32(0, a, n), b, m) == CRC-32 of a followed by b.
std::uint32_t Crc32(std::uint32_t running, const void* data, std::size_t length);

// The same, table-driven only: what Crc32 does on processors without
// carry-less multiplication. Tests compare the two.
std::uint32_t Crc32Portable(std::uint32_t running, const void* data, std::size_t length);
