// SHA-256 (FIPS 180-4): the production record names the settings file a
// unit was given by its digest. Written here so the command-line tool needs
// no crypto library for one hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of bytes handed over in pieces of any size.
class Sha256Hasher {
public:
    Sha256Hasher() { Reset(); }

    void Update(const void* data, std::size_t size);
    // The digest of everything since the start; the hasher then starts afresh.
    Sha256Digest Final();

private:
    void Reset();
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 0;    // bytes waiting in block_
    std::uint64_t bytes_ = 0; // bytes seen in all
};

Sha256Digest Sha256(const void* data, std::size_t size);

// 64 lower-case hex digits.
std::string Sha256Hex(const Sha256Digest& digest);

// The digest of a file's bytes as 64 lower-case hex digits, read in chunks
// from start to end (a pipe works too). False when it cannot be opened or
// read (errno says why; `hex` is then left as it was).
[[nodiscard]] bool Sha256OfFile(const std::string& path, std::string& hex);
