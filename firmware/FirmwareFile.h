// The check a firmware image file must pass before an update may use it.
#pragma once

#include <cstdint>
#include <vector>

// True when the file is exactly 28672 bytes, its last four bytes hold the
// CRC-32 of the rest (least significant first), and it contains ProductGuid.
// Logs each step and each fault; shows nothing.
bool CheckFirmwareFile(const char* path);

// The same check, the file read once: true with `image` holding the bytes
// that passed (else left empty). An update handed those bytes burns them and
// reads the file no more, so a file replaced meanwhile cannot change what a
// unit gets, and their digests name exactly what it got.
bool LoadFirmwareFile(const char* path, std::vector<std::uint8_t>& image);
