// The check a firmware image file must pass before an update may use it.
#pragma once

// True when the file is exactly 28672 bytes, its last four bytes hold the
// CRC-32 of the rest (least significant first), and it contains ProductGuid.
// Logs each step and each fault; shows nothing.
bool CheckFirmwareFile(const char* path);
