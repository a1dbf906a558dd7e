// Whole-file helpers for firmware images.
//
// Linux has no share modes, so "open without sharing" is an exclusive
// non-blocking flock on the opened file and "open sharing reading and writing"
// a shared one: our own readers and writers exclude each other as share modes
// would. Only regular files open; a directory or device "could not open".
#pragma once

#include <cstdint>

// 1 if the file opens for reading with sharing, else 0. Logs nothing.
int FileExists(const char* path);

// The size in bytes; 0 when the file cannot be opened exclusively, is empty,
// or is 4 GiB or larger (its size does not fit the result).
std::uint32_t FileSizeOf(const char* path);

// Reads the whole file into buffer; returns its size, or 0 on any failure.
std::uint32_t ReadWholeFile(const char* path, void* buffer, std::uint32_t capacity);
