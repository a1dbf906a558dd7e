#include "support/Crc32.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HXR_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t Polynomial = 0xEDB88320u;

// Slicing-by-16: table k holds the CRC of a byte followed by k zero bytes, so
// sixteen input bytes are folded with sixteen independent look-ups.
constexpr int Slices = 16;
using Tables = std::array<std::array<std::uint32_t, 256>, Slices>;

constexpr Tables MakeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? Polynomial : 0);
        t[0][i] = c;
    }
    for (int s = 1; s < Slices; ++s)
        for (std::uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr Tables T = MakeTables();

inline std::uint32_t Load32(const unsigned char* p)
{
    // Byte by byte keeps it little-endian on any host; compilers fuse it.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Works on the CRC register itself (not complemented).
std::uint32_t SliceBy16(std::uint32_t c, const unsigned char* p, std::size_t length)
{
    while (length >= 16) {
        std::uint32_t a = Load32(p) ^ c;
        std::uint32_t b = Load32(p + 4);
        std::uint32_t d = Load32(p + 8);
        std::uint32_t e = Load32(p + 12);
        c = T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^ T[11][b & 0xFF] ^
            T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^ T[7][d & 0xFF] ^ T[6][(d >> 8) & 0xFF] ^
            T[5][(d >> 16) & 0xFF] ^ T[4][d >> 24] ^ T[3][e & 0xFF] ^ T[2][(e >> 8) & 0xFF] ^ T[1][(e >> 16) & 0xFF] ^
            T[0][e >> 24];
        p += 16;
        length -= 16;
    }
    while (length--) c = (c >> 8) ^ T[0][(c ^ *p++) & 0xFF];
    return c;
}

#ifdef HXR_CRC_CLMUL
#define HXR_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

HXR_CLMUL_TARGET inline __m128i Load128(const unsigned char* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x times the constant pair, added to the next 128 bits.
HXR_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Carry-less multiplication folds 64 bytes per step into four 128-bit lanes,
// then reduces to 32 bits (Barrett). The constants are powers of x modulo
// the polynomial in reflected form. Takes length >= 64, a multiple of 16.
HXR_CLMUL_TARGET std::uint32_t FoldClmul(std::uint32_t c, const unsigned char* p, std::size_t length)
{
    const __m128i by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = Load128(p + 16);
    __m128i x3 = Load128(p + 32);
    __m128i x4 = Load128(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = Fold(x1, by4, Load128(p));
        x2 = Fold(x2, by4, Load128(p + 16));
        x3 = Fold(x3, by4, Load128(p + 32));
        x4 = Fold(x4, by4, Load128(p + 48));
    }
    x1 = Fold(x1, by1, x2);
    x1 = Fold(x1, by1, x3);
    x1 = Fold(x1, by1, x4);
    for (; length >= 16; p += 16, length -= 16) x1 = Fold(x1, by1, Load128(p));

    // 128 to 64 bits, 64 to 32, then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, by1, 0x10), _mm_srli_si128(x1, 8));
    __m128i t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), t);
    t = x1;
    x1 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10), mask32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, barrett, 0x00), t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

const bool HaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

} // namespace

std::uint32_t Crc32Portable(std::uint32_t running, const void* data, std::size_t length)
{
    return ~SliceBy16(~running, static_cast<const unsigned char*>(data), length);
}

std::uint32_t Crc32(std::uint32_t running, const void* data, std::size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t c = ~running;
#ifdef HXR_CRC_CLMUL
    if (HaveClmul && length >= 64) {
        std::size_t folded = length & ~std::size_t(15);
        c = FoldClmul(c, p, folded);
        p += folded;
        length -= folded;
    }
#endif
    return ~SliceBy16(c, p, length);
}
