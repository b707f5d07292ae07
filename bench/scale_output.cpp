// Output Mpixel/s of 4:2:0 pictures scaled to 32-bit BGRA surfaces of another
// size: the scaling route of CFrameOutput in each form the processor runs,
// next to libswscale's SWS_BILINEAR in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/output/FrameOutput.h"
#include "SimdForms.h"
#include "core/data/CpuFeatures.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Job holds one source picture in three planes and the 32-bit output buffer. Each benchmark builds
// its Job from the four arguments that sizes registers, makes its scaler ready outside the timed
// loop, scales the same picture into the same buffer on each pass, and hands the Job to report.
// The Job must outlive the loop, because both scalers work on raw pointers into its vectors.
struct Job {
    int width, height, outWidth, outHeight;
    std::vector<uint8_t> y, u, v, out;
    Job(int w, int h, int ow, int oh) : width(w), height(h), outWidth(ow), outHeight(oh)
    {
        // The fixed seed gives each Job of one size the same samples, so the rows compare equal
        // input. The values run from 16 to 235.
        std::mt19937 rng(1);
        auto fill = [&](std::vector<uint8_t>& p, size_t n) {
            p.resize(n);
            for (auto& b : p)
                b = static_cast<uint8_t>(16 + rng() % 220);
        };
        fill(y, static_cast<size_t>(w) * h);
        fill(u, static_cast<size_t>(w / 2) * (h / 2));
        fill(v, static_cast<size_t>(w / 2) * (h / 2));
        out.resize(static_cast<size_t>(ow) * oh * 4);
    }
    Job(const benchmark::State& state)
        : Job(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
              static_cast<int>(state.range(3)))
    {
    }
};

void report(benchmark::State& state, const Job& j)
{
    // Output pixels are counted, not source pixels: 352 x 288 to 720 x 576 adds 0.41472 Mpixel per
    // pass, the way back only 0.101376. kIsRate divides the sum by the measured time.
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(j.outWidth) * j.outHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_ScalingRoute(benchmark::State& state, SimdLevel level)
{
    if (LacksForm(state, level))
        return;
    Job j(state);
    // The level is chosen before the output object is made, so its set-up and the timed calls run
    // under the same setting.
    SetCpuFeatures(FeaturesForLevel(level));
    CFrameOutput output;
    // The first two arguments round up to whole blocks of 16: 720 x 576 gives 45 and 36.
    output.Setup((j.width + 15) / 16, (j.height + 15) / 16, j.width, j.height, j.width / 2, j.height / 2, 25.0, 1, 5,
                 1);
    OutputSurface surface;
    surface.memory = j.out.data();
    surface.width = j.outWidth;
    surface.height = j.outHeight;
    surface.pitch = j.outWidth * 4;
    surface.lumaRows = j.outHeight;
    surface.format = kSurfaceRgb32;
    const uint8_t* planes[3] = {j.y.data(), j.u.data(), j.v.data()};
    const int pitches[3] = {j.width, j.width / 2, j.width / 2};
    for (auto _ : state)
        output.ScaleToSurface(planes, pitches, &surface, j.width, j.height, true);
    SetCpuFeatures(0);
    report(state, j);
}

void BM_LibswscaleBilinear(benchmark::State& state)
{
    Job j(state);
    SwsContext* sws = sws_getContext(j.width, j.height, AV_PIX_FMT_YUV420P, j.outWidth, j.outHeight, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    // Source range 0 and destination range 1 stretch video-range samples to full-range RGB.
    // Brightness 0 with contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point,
    // leaves the picture otherwise unchanged.
    sws_setColorspaceDetails(sws, table, 0, table, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {j.y.data(), j.u.data(), j.v.data(), nullptr};
    const int srcStride[4] = {j.width, j.width / 2, j.width / 2, 0};
    // BGRA is packed, so only the first of the four plane entries is used.
    uint8_t* dst[4] = {j.out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {j.outWidth * 4, 0, 0, 0};
    for (auto _ : state)
        sws_scale(sws, src, srcStride, 0, j.height, dst, dstStride);
    sws_freeContext(sws);
    report(state, j);
}

void sizes(benchmark::internal::Benchmark* b)
{
    // The order is source width, source height, output width, output height, as Job reads them.
    // The three sets enlarge, reduce, and enlarge by uneven factors.
    b->Args({352, 288, 720, 576})->Args({720, 576, 352, 288})->Args({704, 576, 1024, 768});
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK_CAPTURE(BM_ScalingRoute, Plain, SimdLevel::Plain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ScalingRoute, Sse2, SimdLevel::Sse2)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ScalingRoute, Avx2, SimdLevel::Avx2)->Apply(sizes);
BENCHMARK(BM_LibswscaleBilinear)->Apply(sizes);
