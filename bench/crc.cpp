// CRC-32 throughput of CCrc32 next to a plain bit-by-bit-built byte-wise
// table CRC (the textbook form) over the same buffer.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/data/Crc.h"

namespace {

// A linear congruential generator with a fixed start, so both benchmarks checksum the same bytes.
// It takes bits 16 to 23 because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> makeData(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

uint32_t referenceCrc32(const uint8_t* p, size_t n)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            // Divides one byte by the polynomial, highest bit first. For i = 1 the set bit leaves
            // the register only at the eighth shift, so t[1] is 0x04C11DB7 itself.
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t r = 0xFFFFFFFFu;
    // Both operands of the index are below 256, so it stays inside the table.
    for (size_t i = 0; i < n; ++i)
        r = (r << 8) ^ table[(r >> 24) ^ p[i]];
    // The final inversion undoes the starting value for empty input, which gives 0.
    return ~r;
}

void BM_CCrc32(benchmark::State& state)
{
    auto data = makeData(static_cast<size_t>(state.range(0)));
    CCrc32 crc;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc.compute(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ReferenceTableCrc32(benchmark::State& state)
{
    auto data = makeData(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(referenceCrc32(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_CCrc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ReferenceTableCrc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
