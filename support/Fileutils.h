// Whole-file helpers for firmware images.
//
// Reading shares the file with every other reader and takes no lock: several
// stations read one image from a shared folder at once, and our own tools
// never write an image in place where a reader could see half of it (they
// replace it whole). Only regular files open; a directory or device "could
// not open".
#pragma once

#include <cstdint>

// 1 if the file opens for reading, else 0. Logs nothing.
int FileExists(const char* path);

// The size in bytes; 0 when the file cannot be opened, is empty, or is 4 GiB
// or larger (its size does not fit the result).
[[nodiscard]] std::uint32_t FileSizeOf(const char* path);

// Reads the whole file into buffer; returns its size, or 0 on any failure.
[[nodiscard]] std::uint32_t ReadWholeFile(const char* path, void* buffer, std::uint32_t capacity);
