// Nanoseconds per 8 x 8 inverse DCT (whole, and its even rows as the
// half-size B pictures take it; dense blocks, and the few-coefficient blocks
// of noisy moving pictures), per pair of few-coefficient blocks (one call of
// the pair forms against two calls of the single-block form) and per 16 x 16
// prediction (with its two 8 x 8 chroma blocks, general and frame forms, and
// the top-field form of the half-size B pictures), plain, SSE2 and AVX2 forms
// in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "SimdForms.h"
#include "core/data/CpuFeatures.h"
#include "video/blocks/Idct.h"
#include "video/blocks/MotionCompensation.h"

namespace {

// Each block is filled 32 blocks ahead of its transform, as the decoder
// stores a block's coefficients before the macroblock's other blocks and its
// prediction: a fill just before would time the wait of the transform's
// 32-byte loads for the fill's stores. fill(block) writes the next block.
template <typename Fill>
void RunIdctAhead(benchmark::State& state, IdctFn idct, Fill fill)
{
    alignas(32) int16_t work[64][64] = {};
    alignas(16) uint8_t out[64][16 * 8];
    for (int k = 0; k < 32; ++k)
        fill(work[k]);
    size_t i = 0;
    for (auto _ : state) {
        fill(work[(i + 32) & 63]);
        idct(work[i & 63], out[i & 63], 16, static_cast<int>(i & 1));
        ++i;
        benchmark::DoNotOptimize(out);
    }
}

// Dense blocks, copied whole.
void RunIdct(benchmark::State& state, IdctFn idct)
{
    std::mt19937 rng(1);
    std::vector<int16_t> blocks(64 * 64);
    for (auto& c : blocks)
        c = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
    size_t next = 0;
    RunIdctAhead(state, idct, [&](int16_t* block) {
        std::memcpy(block, &blocks[64 * (next++ & 63)], 64 * sizeof(int16_t));
    });
}

void BM_Idct(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunIdct(state, SelectIdct(FeaturesForLevel(level)));
}

// Blocks as a noisy 4 Mbit/s picture's predicted blocks come: one to a few
// coefficients (half of them a single one) at places spread over the whole
// block, the MPEG-2 mismatch control's coefficient 63 set when the sum is
// even, never only a DC. 4096 of them, so the order is not learnt; each a
// list of (place, value) ended by place 64.
std::vector<std::pair<int, int16_t>> FewCoefficientBlocks()
{
    std::mt19937 rng(4);
    constexpr int kCounts[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 5, 9};
    constexpr double kWeight[8] = {1.0, 0.9, 0.75, 0.65, 0.55, 0.5, 0.45, 0.45};
    std::vector<double> placeWeights(64);
    for (int p = 0; p < 64; ++p)
        placeWeights[p] = kWeight[p / 8] * kWeight[p % 8];
    std::discrete_distribution<int> place(placeWeights.begin(), placeWeights.end());
    std::vector<std::pair<int, int16_t>> lists;
    for (int b = 0; b < 4096; ++b) {
        int16_t block[64] = {};
        const int count = kCounts[rng() % std::size(kCounts)];
        for (int k = 0; k < count; ++k) {
            int p = place(rng);
            if (count == 1 && p == 0)
                p = 1 + static_cast<int>(rng() % 63);
            const int magnitude = rng() % 16 ? 8 + static_cast<int>(rng() % 120) : static_cast<int>(rng() % 2048);
            block[p] = static_cast<int16_t>(rng() & 1 ? magnitude : -magnitude);
        }
        int sum = 0;
        for (int16_t c : block)
            sum += c;
        if (!(sum & 1))
            block[63] ^= 1;
        for (int p = 0; p < 64; ++p)
            if (block[p])
                lists.emplace_back(p, block[p]);
        lists.emplace_back(64, 0);
    }
    return lists;
}

// The coefficients are stored one by one, as the decoder stores them, into
// blocks the transform cleared.
void RunIdctFew(benchmark::State& state, IdctFn idct)
{
    const std::vector<std::pair<int, int16_t>> lists = FewCoefficientBlocks();
    size_t next = 0;
    RunIdctAhead(state, idct, [&](int16_t* block) {
        if (next == lists.size())
            next = 0;
        for (; lists[next].first < 64; ++next)
            block[lists[next].first] = lists[next].second;
        ++next;
    });
}

void BM_IdctFew(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunIdctFew(state, SelectIdct(FeaturesForLevel(level)));
}

void BM_IdctEvenRowsFew(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunIdctFew(state, SelectIdctEvenRows(FeaturesForLevel(level)));
}

// The even rows, every second line (the pitch doubled as the decoder gives it).
void BM_IdctEvenRows(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunIdct(state, SelectIdctEvenRows(FeaturesForLevel(level)));
}

// Two blocks a step, filled ahead as RunIdctAhead fills them: the pair form
// against two calls of the single-block form, both into 16-byte rows as
// the two halves of a luma row. Nanoseconds per pair.
template <typename Fill>
void RunPairAhead(benchmark::State& state, IdctPairFn pair, IdctFn single, Fill fill)
{
    alignas(32) int16_t work[64][128] = {};
    alignas(16) uint8_t out[64][16 * 8];
    for (int k = 0; k < 32; ++k) {
        fill(work[k]);
        fill(work[k] + 64);
    }
    size_t i = 0;
    for (auto _ : state) {
        fill(work[(i + 32) & 63]);
        fill(work[(i + 32) & 63] + 64);
        int16_t* const blocks = work[i & 63];
        uint8_t* const dst = out[i & 63];
        const int add = static_cast<int>(i & 1);
        if (pair) {
            pair(blocks, dst, dst + 8, 16, add);
        } else {
            single(blocks, dst, 16, add);
            single(blocks + 64, dst + 8, 16, add);
        }
        ++i;
        benchmark::DoNotOptimize(out);
    }
}

void RunPairFew(benchmark::State& state, IdctPairFn pair, IdctFn single)
{
    const std::vector<std::pair<int, int16_t>> lists = FewCoefficientBlocks();
    size_t next = 0;
    RunPairAhead(state, pair, single, [&](int16_t* block) {
        if (next == lists.size())
            next = 0;
        for (; lists[next].first < 64; ++next)
            block[lists[next].first] = lists[next].second;
        ++next;
    });
}

void BM_IdctPairFew(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunPairFew(state, SelectIdctPair(FeaturesForLevel(level)), nullptr);
}

// The same blocks through two calls of the single-block form.
void BM_IdctTwoFew(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunPairFew(state, nullptr, SelectIdct(FeaturesForLevel(level)));
}

// The even rows of the same pairs (the pitch doubled as the decoder gives it).
void BM_IdctPairEvenRowsFew(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunPairFew(state, SelectIdctPairEvenRows(FeaturesForLevel(level)), nullptr);
}

void BM_IdctTwoEvenRowsFew(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunPairFew(state, nullptr, SelectIdctEvenRows(FeaturesForLevel(level)));
}

// The DC block: a DC and coefficient 63 (0 or 1) as the decoder passes them.
void BM_IdctDc(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    const IdctDcFn idct = SelectIdctDc(FeaturesForLevel(level));
    alignas(16) uint8_t out[64] = {};
    int i = 0;
    for (auto _ : state) {
        idct((i * 37) % 512 - 256, i & 1, out, 8, (i >> 1) & 1);
        ++i;
        benchmark::DoNotOptimize(out);
    }
}

void BM_MotionCompensate(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    const MotionCompensateFn mc = SelectMotionCompensate(FeaturesForLevel(level));
    const int mode = static_cast<int>(state.range(0));
    std::mt19937 rng(2);
    std::vector<uint8_t> ref(64 * 64);
    for (auto& b : ref)
        b = static_cast<uint8_t>(rng());
    alignas(16) uint8_t y[16 * 16], u[8 * 8], v[8 * 8];
    for (auto _ : state) {
        mc(y, 16, u, 8, v, 8, ref.data() + 65, 64, 64, ref.data() + 1000, 64, 64, ref.data() + 2000, 64, 64, mode,
           mode, 16);
        benchmark::DoNotOptimize(y);
    }
}

// The frame form: one macroblock's luma and chroma prediction from planes of
// one pitch, luma and chroma in the same mode.
void RunFrameForm(benchmark::State& state, MotionCompensateFrameFn mc)
{
    const int mode = static_cast<int>(state.range(0));
    std::mt19937 rng(3);
    alignas(16) uint8_t ref[3][64 * 20], dst[3][64 * 20];
    for (auto& plane : ref)
        for (auto& b : plane)
            b = static_cast<uint8_t>(rng());
    for (auto _ : state) {
        mc(dst[0], dst[1], dst[2], ref[0] + 3, ref[1] + 5, ref[2] + 1, 64, 64, mode, mode);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_MotionCompensateFrame(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunFrameForm(state, SelectMotionCompensateFrame(FeaturesForLevel(level)));
}

// The top-field form: the same call over the 8 top-field lines of a frame.
void BM_MotionCompensateTopField(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    RunFrameForm(state, SelectMotionCompensateTopField(FeaturesForLevel(level)));
}

} // namespace

BENCHMARK_CAPTURE(BM_Idct, Plain, SimdLevel::Plain);
BENCHMARK_CAPTURE(BM_Idct, Sse2, SimdLevel::Sse2);
BENCHMARK_CAPTURE(BM_Idct, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctEvenRows, Plain, SimdLevel::Plain);
BENCHMARK_CAPTURE(BM_IdctEvenRows, Sse2, SimdLevel::Sse2);
BENCHMARK_CAPTURE(BM_IdctEvenRows, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctFew, Plain, SimdLevel::Plain);
BENCHMARK_CAPTURE(BM_IdctFew, Sse2, SimdLevel::Sse2);
BENCHMARK_CAPTURE(BM_IdctFew, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctEvenRowsFew, Plain, SimdLevel::Plain);
BENCHMARK_CAPTURE(BM_IdctEvenRowsFew, Sse2, SimdLevel::Sse2);
BENCHMARK_CAPTURE(BM_IdctEvenRowsFew, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctPairFew, Sse2, SimdLevel::Sse2);
BENCHMARK_CAPTURE(BM_IdctPairFew, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctTwoFew, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctPairEvenRowsFew, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctTwoEvenRowsFew, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_IdctDc, Plain, SimdLevel::Plain);
BENCHMARK_CAPTURE(BM_IdctDc, Sse2, SimdLevel::Sse2);
BENCHMARK_CAPTURE(BM_IdctDc, Avx2, SimdLevel::Avx2);
BENCHMARK_CAPTURE(BM_MotionCompensate, Plain, SimdLevel::Plain)->Arg(0)->Arg(3)->Arg(7);
BENCHMARK_CAPTURE(BM_MotionCompensate, Sse2, SimdLevel::Sse2)->Arg(0)->Arg(3)->Arg(7);
BENCHMARK_CAPTURE(BM_MotionCompensateFrame, Plain, SimdLevel::Plain)->Arg(0)->Arg(3)->Arg(7);
BENCHMARK_CAPTURE(BM_MotionCompensateFrame, Sse2, SimdLevel::Sse2)->Arg(0)->Arg(3)->Arg(7);
BENCHMARK_CAPTURE(BM_MotionCompensateFrame, Avx2, SimdLevel::Avx2)->DenseRange(0, 7);
BENCHMARK_CAPTURE(BM_MotionCompensateTopField, Plain, SimdLevel::Plain)->DenseRange(0, 7);
BENCHMARK_CAPTURE(BM_MotionCompensateTopField, Sse2, SimdLevel::Sse2)->DenseRange(0, 7);
BENCHMARK_CAPTURE(BM_MotionCompensateTopField, Avx2, SimdLevel::Avx2)->DenseRange(0, 7);
