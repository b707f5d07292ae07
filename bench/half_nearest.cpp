// A 720 x 576 4:2:0 picture shown in split windows of 160 x 128 (32 splits on
// 1280 x 1024), 318 x 266 and 640 x 512: the half-size conversion followed by
// the memory output's nearest scaling (the old route), the conversion straight
// into the window (plain, SSE2 and AVX2 forms; the processor's form on
// pictures out of the caches), and libswscale converting and
// scaling the picture into the window with SWS_POINT and SWS_FAST_BILINEAR in
// the same run. "share_32x25" is the part of one core that 32 windows at 25
// pictures a second would take.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/output/HalfNearest.h"
#include "platform/display/MemoryGraphics.h"
#include "video/convert/YuvToRgb.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;

struct Job {
    int outWidth, outHeight;
    // Three 4:2:0 planes as input, the half-size RGB32 picture between the two steps of the old
    // route, and the window.
    std::vector<uint8_t> y, u, v, half, out;
    explicit Job(const benchmark::State& state)
        : outWidth(static_cast<int>(state.range(0))), outHeight(static_cast<int>(state.range(1)))
    {
        // One generator with a fixed seed fills the planes in turn, so every route converts the
        // same picture.
        std::mt19937 rng(5);
        auto fill = [&](std::vector<uint8_t>& p, size_t n) {
            p.resize(n);
            for (auto& b : p)
                b = static_cast<uint8_t>(rng());
        };
        // Planes are packed without padding: 720 x 576 = 414720 bytes of luma and 360 x 288 =
        // 103680 bytes for each chroma plane.
        fill(y, static_cast<size_t>(kWidth) * kHeight);
        fill(u, static_cast<size_t>(kWidth / 2) * (kHeight / 2));
        fill(v, static_cast<size_t>(kWidth / 2) * (kHeight / 2));
        half.resize(static_cast<size_t>(kWidth / 2) * (kHeight / 2) * 4);
        out.resize(static_cast<size_t>(outWidth) * outHeight * 4);
    }
};

using Clock = std::chrono::steady_clock;

// Expects start to be taken right before the timed loop and the call to come after it, when the
// iteration count is final.
void report(benchmark::State& state, const Job& j, Clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double iterations = static_cast<double>(state.iterations());
    // Counts window pixels, so the rate compares routes at the same window size; the source
    // picture is the same size in each case.
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(j.outWidth) * j.outHeight * iterations / 1e6, benchmark::Counter::kIsRate);
    // 32 windows x 25 pictures = 800 a second, so 1 ms per picture is 0.8 of a core.
    state.counters["share_32x25"] = iterations > 0 ? seconds / iterations * 800.0 : 0.0;
}

void BM_ConvertHalfThenScale(benchmark::State& state)
{
    Job j(state);
    YuvToRgbParams params;
    params.structure = 2;
    params.matrix = 5;
    const auto start = Clock::now();
    for (auto _ : state) {
        // The half-size row is 360 pixels of 4 bytes, 1440 bytes, which is why its stride is
        // written as kWidth * 2.
        ConvertYuvToRgb(j.half.data(), kWidth * 2, j.y.data(), kWidth, j.u.data(), kWidth / 2, j.v.data(),
                        kWidth / 2, kWidth, kHeight, params);
        // Reads the picture the conversion has just written, so the two calls must stay in this
        // order. Both count in the time, as together they do the work of one direct conversion.
        ScaleNearestRgb32(j.half.data(), kWidth / 2, kHeight / 2, kWidth * 2, j.out.data(), j.outWidth,
                          j.outHeight, j.outWidth * 4);
        benchmark::DoNotOptimize(j.out.data());
    }
    report(state, j, start);
}

// Shared body for the plain, SSE2 and AVX2 rows; only the form differs, so differences between
// these rows come from the kernels.
void BM_HalfNearest(benchmark::State& state, const HalfNearestForm& form)
{
    Job j(state);
    // The coefficients depend on the colour settings and not on the picture, so they are computed
    // once, before the clock starts.
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0, 0, 0, 5);
    const auto start = Clock::now();
    for (auto _ : state) {
        ConvertHalfNearestRgb32(j.out.data(), j.outWidth * 4, j.outWidth, j.outHeight, j.y.data(), kWidth,
                                j.u.data(), kWidth / 2, j.v.data(), kWidth / 2, kWidth, kHeight, true, k, form);
        benchmark::DoNotOptimize(j.out.data());
    }
    report(state, j, start);
}

// The same with the pictures out of the core's caches, as a live split finds
// them: each step converts the next of 64 copies of the picture (40 MB).
void BM_HalfNearestCold(benchmark::State& state)
{
    Job j(state);
    constexpr int kCopies = 64;
    const size_t lumaBytes = j.y.size(), chromaBytes = j.u.size();
    // 414720 + 2 x 103680 = 622080 bytes; 64 of these make the 40 MB.
    const size_t pictureBytes = lumaBytes + 2 * chromaBytes;
    std::vector<uint8_t> copies(pictureBytes * kCopies);
    for (int c = 0; c < kCopies; ++c) {
        // Each copy holds its Y, U and V planes one behind the other, and the timed loop finds
        // them again with the same offsets. The content is equal in all copies, so only the memory
        // being read changes from step to step.
        uint8_t* at = copies.data() + pictureBytes * static_cast<size_t>(c);
        std::copy(j.y.begin(), j.y.end(), at);
        std::copy(j.u.begin(), j.u.end(), at + lumaBytes);
        std::copy(j.v.begin(), j.v.end(), at + lumaBytes + chromaBytes);
    }
    // Uses the form chosen for the running processor, where the rows below fix the level
    // themselves.
    const HalfNearestForm form = SelectHalfNearestForm(QueryCpuFeatures());
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0, 0, 0, 5);
    int next = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const uint8_t* at = copies.data() + pictureBytes * static_cast<size_t>(next);
        // Goes round from copy 63 to copy 0, so a picture comes up again only after the 63 others
        // have been read. The output window is the same buffer each time and may stay in the
        // caches.
        next = (next + 1) % kCopies;
        ConvertHalfNearestRgb32(j.out.data(), j.outWidth * 4, j.outWidth, j.outHeight, at, kWidth, at + lumaBytes,
                                kWidth / 2, at + lumaBytes + chromaBytes, kWidth / 2, kWidth, kHeight, true, k, form);
        benchmark::DoNotOptimize(j.out.data());
    }
    report(state, j, start);
}

void BM_HalfNearestPlain(benchmark::State& state)
{
    BM_HalfNearest(state, SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Plain)));
}

void BM_HalfNearestSse2(benchmark::State& state)
{
    BM_HalfNearest(state, SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Sse2)));
}

void BM_HalfNearestAvx2(benchmark::State& state)
{
    BM_HalfNearest(state, SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Avx2)));
}

void BM_Swscale(benchmark::State& state, int flags)
{
    Job j(state);
    // One context does both colour conversion and scaling, from planar 4:2:0 to the 32-bit layout
    // of the window. It is created before the clock starts, so building its tables is not
    // measured.
    SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, j.outWidth, j.outHeight, AV_PIX_FMT_BGRA,
                                     flags, nullptr, nullptr, nullptr);
    const uint8_t* srcPlanes[3] = {j.y.data(), j.u.data(), j.v.data()};
    // Strides are in bytes; the chroma rows are half as wide as the luma rows.
    const int srcStrides[3] = {kWidth, kWidth / 2, kWidth / 2};
    uint8_t* dstPlanes[1] = {j.out.data()};
    const int dstStrides[1] = {j.outWidth * 4};
    const auto start = Clock::now();
    for (auto _ : state) {
        // The whole picture goes in as one slice of 576 rows, so each call fills the complete
        // window.
        sws_scale(ctx, srcPlanes, srcStrides, 0, kHeight, dstPlanes, dstStrides);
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

// All rows use the same three window sizes, given as width and height, so they can be compared
// line by line. Add a new size to each of them.
BENCHMARK(BM_ConvertHalfThenScale)->Args({160, 128})->Args({318, 266})->Args({640, 512});
BENCHMARK(BM_HalfNearestPlain)->Args({160, 128})->Args({318, 266})->Args({640, 512});
BENCHMARK(BM_HalfNearestSse2)->Args({160, 128})->Args({318, 266})->Args({640, 512});
BENCHMARK(BM_HalfNearestAvx2)->Args({160, 128})->Args({318, 266})->Args({640, 512});
BENCHMARK(BM_HalfNearestCold)->Args({160, 128})->Args({318, 266})->Args({640, 512});
BENCHMARK(BM_SwsPoint)->Args({160, 128})->Args({318, 266})->Args({640, 512});
BENCHMARK(BM_SwsFastBilinear)->Args({160, 128})->Args({318, 266})->Args({640, 512});
