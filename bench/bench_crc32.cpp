// CRC-32 of ours against zlib's crc32 on a firmware image and on 1 MiB; the
// two take turns in rounds (bench/BenchRatio.h).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "support/Crc32.h"

namespace {

std::vector<unsigned char> Data(std::size_t size)
{
    std::vector<unsigned char> v(size);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

} // namespace

int main()
{
    const std::vector<unsigned char> image = Data(28672);
    const std::vector<unsigned char> mebibyte = Data(1 << 20);
    Rounds rounds;
    for (const auto* data : {&image, &mebibyte}) {
        const std::string size = std::to_string(data->size());
        // Fewer of the large counted under callgrind, where each takes long.
        const int counted = data->size() > 100000 ? 5 : 100;
        rounds.Add("crc32/ours/" + size, counted, [data] { KeepResult(Crc32(0, data->data(), data->size())); });
        rounds.Add("crc32/portable/" + size, counted,
                   [data] { KeepResult(Crc32Portable(0, data->data(), data->size())); });
        rounds.Add("crc32/zlib/" + size, counted,
                   [data] { KeepResult(crc32(0L, data->data(), static_cast<uInt>(data->size()))); });
    }
    rounds.Run();
    rounds.PrintTable();

    // A goal of 0.95 allows for noise: "no slower" within what a shared
    // machine can tell apart.
    PrintRatioHeading("Ratios (reference time / our time; higher is better)");
    bool ok = CheckRatio(rounds, "crc32 28672 bytes: zlib/ours", "crc32/zlib/28672", "crc32/ours/28672", {0.95});
    ok = CheckRatio(rounds, "crc32 1 MiB: zlib/ours", "crc32/zlib/1048576", "crc32/ours/1048576", {0.95}) && ok;
    // Without carry-less multiplication, for information.
    PrintRatio(rounds, "crc32 28672 bytes: zlib/table-only", "crc32/zlib/28672", "crc32/portable/28672");
    return ok ? 0 : 1;
}
