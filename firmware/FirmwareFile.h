// The check a firmware image file must pass before an update may use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why a firmware file was refused: one it could not read is no invalid file.
struct FirmwareFileFault {
    enum Kind { None, Unreadable, WrongSize, CrcMismatch, NoProductGuid } kind = None;
    int error = 0;          // errno, when Unreadable
    std::uint32_t size = 0; // the file's, when WrongSize
};

// True when the file is exactly 28672 bytes, its last four bytes hold the
// CRC-32 of the rest (least significant first), and it contains ProductGuid.
// Logs each step and each fault; shows nothing.
// `fault`, when given, says why a file did not pass.
[[nodiscard]] bool CheckFirmwareFile(const char* path, FirmwareFileFault* fault = nullptr);

// The same check, the file read once: true with `image` holding the bytes
// that passed (else left empty). An update handed those bytes burns them and
// reads the file no more, so a file replaced meanwhile cannot change what a
// unit gets, and their digests name exactly what it got.
[[nodiscard]] bool LoadFirmwareFile(const char* path, std::vector<std::uint8_t>& image,
                                    FirmwareFileFault* fault = nullptr);

// The reason, in Latin-1, in Danish (language 0) or English (1): the
// system's own words for a file it could not read (English, as in the log),
// the check's for one it read ("wrong size: 100 bytes, 28672 expected").
std::string FirmwareFaultReason(const FirmwareFileFault& fault, int language);
