/*
 * Computes SHA-256 digests of bytes that arrive in pieces. Update runs Compress on every complete
 * 64-byte block, which folds it into the eight state words, and keeps a shorter tail in block_
 * with its length in used_. Final pads that tail, reads the digest out of the state and resets the
 * hasher, so one object can take message after message. The free functions drive a hasher over one
 * buffer or over a file read in chunks.
 */
#include "support/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t Rotr(std::uint32_t x, int n)
{
    // Holds for n from 1 to 31, since a shift by 32 is undefined for a 32-bit value; the callers
    // here use 2 to 25.
    return (x >> n) | (x << (32 - n));
}

} // namespace

void Sha256Hasher::Reset()
{
    // The first 32 bits of the fractional parts of the square roots of the
    // first 8 primes.
    state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    used_ = 0;
    bytes_ = 0;
}

void Sha256Hasher::Compress(const std::uint8_t* block)
{
    std::uint32_t w[64];
    // The block is read as big-endian words whatever the machine's own order: bytes 61 62 63 80
    // become 0x61626380.
    for (int t = 0; t < 16; ++t)
        w[t] = std::uint32_t(block[4 * t]) << 24 | std::uint32_t(block[4 * t + 1]) << 16 |
               std::uint32_t(block[4 * t + 2]) << 8 | std::uint32_t(block[4 * t + 3]);
    // The other 48 words are each mixed from four earlier ones, so they must be made in rising
    // order. The sums wrap modulo 2^32, as the algorithm demands.
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
        const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each variable takes its neighbour's old value;
        // t1 and t2 were worked out before any of them changed.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Added to the state rather than put in its place: this chains each block to all the ones
    // before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256Hasher::Update(const void* data, std::size_t size)
{
    if (size == 0) return; // data may then be null, which memcpy may not take
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_ += size;
    // Bytes left from an earlier call come first in the message, so their block is completed
    // before any new one. With 60 waiting and 10 given, 4 complete the block and the other 6 end
    // up waiting.
    if (used_ > 0) {
        const std::size_t take = std::min(size, block_.size() - used_);
        std::memcpy(block_.data() + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
        if (used_ < block_.size()) return;
        Compress(block_.data());
        used_ = 0;
    }
    // Whole blocks straight from the caller's bytes.
    for (; size >= block_.size(); p += block_.size(), size -= block_.size()) Compress(p);
    if (size > 0) std::memcpy(block_.data(), p, size);
    // Less than a full block remains here, so used_ is at most 63 between calls and Final has room
    // for its 0x80 byte.
    used_ = size;
}

Sha256Digest Sha256Hasher::Final()
{
    // A one bit, zeros up to 56 bytes into a block, then the length in bits
    // as a 64-bit big-endian number.
    const std::uint64_t bits = bytes_ * 8;
    block_[used_++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte tail just fits, as used_ is then 56;
    // a 56-byte tail makes it 57, so this block is filled with zeros and the length goes into one
    // more.
    if (used_ > 56) {
        std::memset(block_.data() + used_, 0, block_.size() - used_);
        Compress(block_.data());
        used_ = 0;
    }
    std::memset(block_.data() + used_, 0, 56 - used_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Compress(block_.data());

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    Reset();
    return digest;
}

Sha256Digest Sha256(const void* data, std::size_t size)
{
    Sha256Hasher hasher;
    hasher.Update(data, size);
    return hasher.Final();
}

std::string Sha256Hex(const Sha256Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (std::uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

bool Sha256OfFile(const std::string& path, std::string& hex)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    Sha256Hasher hasher;
    std::vector<std::uint8_t> chunk(64 * 1024);
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        // A read interrupted by a signal is tried again; any other error ends the loop and is
        // kept, because the close below may change errno.
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        hasher.Update(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error != 0) {
        errno = error;
        return false;
    }
    hex = Sha256Hex(hasher.Final());
    return true;
}
