// Mpixel/s of 4:2:0 to 32-bit BGRA at 720x576 and 1920x1080: our converter in
// each form the processor runs, next to libswscale in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/CpuFeatures.h"
#include "video/YuvToRgb.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

struct Frame {
    int width, height;
    std::vector<uint8_t> y, u, v, out;
    Frame(int w, int h) : width(w), height(h)
    {
        std::mt19937 rng(1);
        auto fill = [&](std::vector<uint8_t>& p, size_t n) {
            p.resize(n);
            for (auto& b : p)
                b = static_cast<uint8_t>(16 + rng() % 220);
        };
        fill(y, static_cast<size_t>(w) * h);
        fill(u, static_cast<size_t>(w / 2) * (h / 2));
        fill(v, static_cast<size_t>(w / 2) * (h / 2));
        out.resize(static_cast<size_t>(w) * h * 4);
    }
};

void report(benchmark::State& state, const Frame& f)
{
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(f.width) * f.height * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state, SimdLevel level, int smooth)
{
    if (SimdLevelFor(QueryCpuFeatures()) < level) {
        state.SkipWithError("processor lacks this form");
        return;
    }
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SetCpuFeatures(FeaturesForLevel(level));
    YuvToRgbParams params;
    params.smoothChroma = smooth;
    for (auto _ : state)
        ConvertYuvToRgb(f.out.data(), f.width * 4, f.y.data(), f.width, f.u.data(), f.width / 2, f.v.data(),
                        f.width / 2, f.width, f.height, params);
    SetCpuFeatures(0);
    report(state, f);
}

void BM_Libswscale(benchmark::State& state)
{
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SwsContext* sws = sws_getContext(f.width, f.height, AV_PIX_FMT_YUV420P, f.width, f.height, AV_PIX_FMT_BGRA,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, table, 0, table, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {f.y.data(), f.u.data(), f.v.data(), nullptr};
    const int srcStride[4] = {f.width, f.width / 2, f.width / 2, 0};
    uint8_t* dst[4] = {f.out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {f.width * 4, 0, 0, 0};
    for (auto _ : state)
        sws_scale(sws, src, srcStride, 0, f.height, dst, dstStride);
    sws_freeContext(sws);
    report(state, f);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({720, 576})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK_CAPTURE(BM_Ours, Plain, SimdLevel::Plain, 0)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ours, Sse2, SimdLevel::Sse2, 0)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ours, Avx2, SimdLevel::Avx2, 0)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Ours, Avx2SmoothChroma, SimdLevel::Avx2, 1)->Apply(sizes);
BENCHMARK(BM_Libswscale)->Apply(sizes);
