// A 768 x 576 RGB32 picture scaled into a window of 400 x 300 and of
// 1920 x 1080: the memory output's nearest scaling next to libswscale's
// SWS_POINT and SWS_FAST_BILINEAR in the same run. "share_32x25" is the part
// of one core that 32 outputs at 25 frames a second would take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/display/MemoryGraphics.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kSrcWidth = 768;
constexpr int kSrcHeight = 576;

struct Job {
    int outWidth, outHeight;
    std::vector<uint8_t> src, out;
    // The benchmark's arguments must come as width, then height.
    explicit Job(const benchmark::State& state)
        : outWidth(static_cast<int>(state.range(0))), outHeight(static_cast<int>(state.range(1)))
    {
        // A fixed seed, so each scaler works on the same picture.
        std::mt19937 rng(3);
        // Rows are packed without padding, 768 x 4 = 3072 bytes each, which the strides passed to
        // the scalers rely on.
        src.resize(static_cast<size_t>(kSrcWidth) * kSrcHeight * 4);
        for (auto& b : src)
            b = static_cast<uint8_t>(rng());
        out.resize(static_cast<size_t>(outWidth) * outHeight * 4);
    }
};

using Clock = std::chrono::steady_clock;

// Call this after the timed loop, when the iteration count is final. start has to be taken after
// the buffers are filled, or that work would count in the share.
void report(benchmark::State& state, const Job& j, Clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double iterations = static_cast<double>(state.iterations());
    // Counts pixels of the window, not of the source: 400 x 300 gives 0.12 Mpixel per iteration.
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(j.outWidth) * j.outHeight * iterations / 1e6, benchmark::Counter::kIsRate);
    // Seconds per frame x 800 frames a second.
    state.counters["share_32x25"] = iterations > 0 ? seconds / iterations * 800.0 : 0.0;
}

void BM_MemoryOutputNearest(benchmark::State& state)
{
    Job j(state);
    const auto start = Clock::now();
    for (auto _ : state) {
        ScaleNearestRgb32(j.src.data(), kSrcWidth, kSrcHeight, kSrcWidth * 4, j.out.data(), j.outWidth,
                          j.outHeight, j.outWidth * 4);
        benchmark::DoNotOptimize(j.out.data());
    }
    report(state, j, start);
}

void BM_Swscale(benchmark::State& state, int flags)
{
    Job j(state);
    // Source and target have the same pixel format, so the work is scaling alone. The context is
    // made before the clock starts, which keeps its setup out of the figures.
    SwsContext* ctx = sws_getContext(kSrcWidth, kSrcHeight, AV_PIX_FMT_BGRA, j.outWidth, j.outHeight, AV_PIX_FMT_BGRA,
                                     flags, nullptr, nullptr, nullptr);
    const uint8_t* srcPlanes[1] = {j.src.data()};
    const int srcStrides[1] = {kSrcWidth * 4};
    uint8_t* dstPlanes[1] = {j.out.data()};
    const int dstStrides[1] = {j.outWidth * 4};
    const auto start = Clock::now();
    for (auto _ : state) {
        // Passes the whole picture as one slice, from row 0 over all 576 rows.
        sws_scale(ctx, srcPlanes, srcStrides, 0, kSrcHeight, dstPlanes, dstStrides);
        benchmark::DoNotOptimize(j.out.data());
    }
    sws_freeContext(ctx);
    report(state, j, start);
}

void BM_SwsPoint(benchmark::State& state)
{
    BM_Swscale(state, SWS_POINT);
}

void BM_SwsFastBilinear(benchmark::State& state)
{
    BM_Swscale(state, SWS_FAST_BILINEAR);
}

} // namespace

BENCHMARK(BM_MemoryOutputNearest)->Args({400, 300})->Args({1920, 1080});
BENCHMARK(BM_SwsPoint)->Args({400, 300})->Args({1920, 1080});
BENCHMARK(BM_SwsFastBilinear)->Args({400, 300})->Args({1920, 1080});
