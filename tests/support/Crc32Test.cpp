#include "support/Crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(Crc32, KnownValues)
{
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    std::vector<unsigned char> zeros(28668, 0);
    EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), 0xC3BAAFDBu);
    EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

TEST(Crc32, ChainsAtEverySplitAndAlignment)
{
    // Every length up to a few slices and every split point, against a
    // bit-by-bit reference, so the sliced loop and its tail agree.
    auto reference = [](const unsigned char* p, std::size_t n) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
        }
        return ~c;
    };
    unsigned char data[80];
    for (int i = 0; i < 80; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    for (std::size_t offset = 0; offset < 4; ++offset)
        for (std::size_t n = 0; n + offset <= 80; ++n) {
            const unsigned char* p = data + offset;
            const std::uint32_t expected = reference(p, n);
            ASSERT_EQ(Crc32(0, p, n), expected) << "length " << n << " offset " << offset;
            for (std::size_t split = 0; split <= n; split += 7)
                ASSERT_EQ(Crc32(Crc32(0, p, split), p + split, n - split), expected) << "split " << split;
        }
}

TEST(Crc32, FastPathAgreesWithTablesOnLongInputs)
{
    // Lengths around the 64-byte folding steps and the 16-byte tail, at
    // unaligned starts, with a running value carried in.
    std::vector<unsigned char> data(2100);
    std::uint32_t x = 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    for (std::size_t offset = 0; offset < 3; ++offset)
        for (std::size_t n = 0; n + offset <= data.size(); n += (n < 300 ? 1 : 61))
            ASSERT_EQ(Crc32(0x12345678u, data.data() + offset, n), Crc32Portable(0x12345678u, data.data() + offset, n))
                << "length " << n << " offset " << offset;
}
