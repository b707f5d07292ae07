// The H.264-kind decoder of the benchmarks: made for a picture size in its
// own 64-byte aligned memory, timing the decode of a list of groups.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "morvik/decoders/DecoderEntries.h"

using H264KindGroups = std::vector<std::pair<int, std::vector<uint8_t>>>;

// Decodes every group once per benchmark iteration.
// With `pictures` (not negative), a first pass must give that many pictures,
// or the run is skipped as failed.
inline void DecodeH264KindGroups(benchmark::State& state, int width, int height, const H264KindGroups& groups,
                                 int pictures = -1)
{
    DecoderCreateParams params;
    params.words[DecoderCreateParams::kPaddedWidth] = width;
    params.words[DecoderCreateParams::kPaddedHeight] = height;
    H264Dec_GetMemSize(&params);
    const size_t bytes = size_t(params.words[DecoderCreateParams::kMemorySize]);
    std::unique_ptr<void, decltype(&std::free)> memory(std::aligned_alloc(64, (bytes + 63) & ~size_t(63)), &std::free);
    params.memory = memory.get();
    void* decoder = H264Dec_Create(&params);
    const size_t slot = size_t(width) * size_t(height) * 3 / 2;
    std::unique_ptr<uint8_t, decltype(&std::free)> out(static_cast<uint8_t*>(std::aligned_alloc(64, slot * 3)),
                                                       &std::free);
    if (pictures >= 0) {
        int decoded = 0;
        for (const auto& [type, group] : groups)
            decoded += H264Dec_Decode(decoder, group.data(), int32_t(group.size()), type, out.get());
        if (decoded != pictures) {
            state.SkipWithError("the stream did not decode whole");
            H264Dec_Destroy(decoder);
            return;
        }
    }
    for (auto _ : state)
        for (const auto& [type, group] : groups)
            benchmark::DoNotOptimize(H264Dec_Decode(decoder, group.data(), int32_t(group.size()), type, out.get()));
    H264Dec_Destroy(decoder);
}
