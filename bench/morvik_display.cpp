// Milliseconds per picture of a Morvik display object on the memory device:
// a 352x288 YV12 picture converted to RGB32, scaled bilinearly to the
// window's client size and handed to the display host, next to libswscale
// converting and scaling the same picture to BGRA in one bilinear call.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "morvik/Morvik.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/play/DDrawDisplay.h"

namespace {

constexpr int kW = 352, kH = 288;
MorvikRect g_client{};

int32_t clientRect(uintptr_t, uint64_t, MorvikRect* rect)
{
    *rect = g_client;
    return 1;
}

int32_t present(uintptr_t, uint64_t, const MorvikRect*, const uint8_t* rgb32, int32_t, int32_t, int32_t)
{
    benchmark::DoNotOptimize(rgb32);
    return 1;
}

std::vector<uint8_t> Source()
{
    std::vector<uint8_t> p(size_t(kW * kH * 3 / 2));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(16 + (i * 7 + i / 333) % 220);
    return p;
}

void Ours(benchmark::State& state)
{
    const int outW = int(state.range(0)), outH = int(state.range(1));
    g_client = {0, 0, outW, outH};
    MorvikDisplayHost host{};
    host.size = sizeof host;
    host.clientRect = clientRect;
    host.present = present;
    Vubo_Strova_SetDisplayHost(&host);
    const auto src = Source();
    morvik::SetCPUFeature(-1); // the processor's forms, as an opened stream chooses them
    morvik::CDDrawDisplay display;
    display.Init(1, 0);
    for (auto _ : state) {
        if (!display.Display(src.data(), int32_t(src.size()), kW, kH, morvik::kPictureKindYv12, 1, {}))
            state.SkipWithError("nothing shown");
    }
    Vubo_Strova_SetDisplayHost(nullptr);
}

void Swscale(benchmark::State& state)
{
    const int outW = int(state.range(0)), outH = int(state.range(1));
    const auto src = Source();
    std::vector<uint8_t> out(size_t(outW) * size_t(outH) * 4);
    SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, outW, outH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t* planes[3] = {src.data(), src.data() + kW * kH * 5 / 4, src.data() + kW * kH};
    const int strides[3] = {kW, kW / 2, kW / 2};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {outW * 4};
    for (auto _ : state) {
        sws_scale(ctx, planes, strides, 0, kH, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(ctx);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({352, 288});
    b->Args({704, 576});
    b->Args({200, 150});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(Ours)->Apply(Sizes);
BENCHMARK(Swscale)->Apply(Sizes);
