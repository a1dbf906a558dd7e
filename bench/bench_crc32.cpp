// CRC-32 of ours against zlib's crc32 on a firmware image and on 1 MiB.
#include "bench/BenchRatio.h"
#include "support/Crc32.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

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

void Ours(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Crc32(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Portable(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Crc32Portable(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Zlib(benchmark::State& state)
{
    auto data = Data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(Ours)->Name("crc32/ours")->Arg(28672)->Arg(1 << 20);
BENCHMARK(Portable)->Name("crc32/portable")->Arg(28672)->Arg(1 << 20);
BENCHMARK(Zlib)->Name("crc32/zlib")->Arg(28672)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv)
{
    // A goal of 0.95 allows for noise: "no slower" within what a shared
    // machine can tell apart.
    return RunWithRatios(argc, argv,
                         {
                             {"crc32 28672 bytes: zlib/ours", "crc32/ours/28672", "crc32/zlib/28672", 0.95},
                             {"crc32 1 MiB: zlib/ours", "crc32/ours/1048576", "crc32/zlib/1048576", 0.95},
                             // Without carry-less multiplication, for information.
                             {"crc32 28672 bytes: zlib/table-only", "crc32/portable/28672", "crc32/zlib/28672", 0},
                         });
}
