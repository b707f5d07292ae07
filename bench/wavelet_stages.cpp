// The stages a 720x576 wavelet picture goes through once the engine has
// decoded its planes: 16-bit planes to bytes, row blending, the noise filter,
// deblocking and 4:2:2 to RGB32, one by one and through the codec as a whole
// (with an engine that hands out fixed planes), next to libswscale's
// yuv422p to bgra conversion of the same picture in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/data/CpuFeatures.h"
#include "render/codec/CodecWavelet.h"
#include "render/codec/DenoiseFilter.h"
#include "tests/render/WaveletTestEngine.h"
#include "tracks/records/PictureInfo.h"
#include "video/convert/PlaneConvert.h"
#include "video/filters/PlaneDeblocker.h"
#include "video/convert/YuvToRgb.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// The size the stage benchmarks and the rate in setPixels share: 720 x 576 is 414720 pixels per
// picture.
constexpr int kW = 720;
constexpr int kH = 576;
// A 4:2:2 chroma row has half the luma samples but every line is kept, so a chroma plane is 360 x
// 576.
constexpr int kHalf = kW / 2;

struct Picture {
    std::vector<int16_t> y16, u16, v16;
    std::vector<uint8_t> y, u, v, rgb;
    Picture()
    {
        // A fixed seed gives the same samples in every run, so figures from different runs
        // compare.
        std::mt19937 rng(7);
        y16.resize(static_cast<size_t>(kW) * kH);
        u16.resize(static_cast<size_t>(kHalf) * kH);
        v16.resize(u16.size());
        // Samples run from -3000 to 2999.
        for (auto* p : {&y16, &u16, &v16})
            for (auto& s : *p)
                s = static_cast<int16_t>(static_cast<int>(rng() % 6000) - 3000);
        y.resize(y16.size());
        u.resize(u16.size());
        v.resize(v16.size());
        // The source stride counts bytes: 720 luma samples of two bytes take 1440, 360 chroma
        // samples take 720. Filling the byte planes here gives the later stages their input even
        // when a filter leaves BM_Stage_Planes out.
        ConvertS16ToU8Shift5(y.data(), kW, y16.data(), 2 * kW, kW, kH);
        ConvertS16ToU8Shift5(u.data(), kHalf, u16.data(), kW, kHalf, kH);
        ConvertS16ToU8Shift5(v.data(), kHalf, v16.data(), kW, kHalf, kH);
        rgb.resize(static_cast<size_t>(kW) * kH * 4);
    }
};

// Built on first use and then shared by the stage benchmarks. Blending, noise filter and
// deblocking get no separate destination, so what they write is the input of their next iteration
// and of the stages run after them.
Picture& picture()
{
    static Picture p;
    return p;
}

void setPixels(benchmark::State& state)
{
    // A rate counter is divided by the elapsed time: 1000 iterations in one second give 414.72.
    // Call it after the loop, when iterations() holds the full count.
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

void BM_Stage_Planes(benchmark::State& state)
{
    Picture& p = picture();
    // Chosen once, ahead of the loop, so the lookup is not part of the timing.
    const SampleToByteFn down = SelectConvertS16ToU8Shift5(QueryCpuFeatures());
    for (auto _ : state) {
        down(p.y.data(), kW, p.y16.data(), 2 * kW, kW, kH);
        down(p.u.data(), kHalf, p.u16.data(), kW, kHalf, kH);
        down(p.v.data(), kHalf, p.v16.data(), kW, kHalf, kH);
        // Makes the compiler treat the written planes as read, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_Stage_Blend(benchmark::State& state)
{
    Picture& p = picture();
    const BlendRowsU8Fn blend = SelectBlendRowsU8(QueryCpuFeatures());
    for (auto _ : state) {
        blend(p.y.data(), kW, kW, kH);
        blend(p.u.data(), kHalf, kHalf, kH);
        blend(p.v.data(), kHalf, kHalf, kH);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_Stage_Filter(benchmark::State& state)
{
    Picture& p = picture();
    // One filter serves all iterations, so whatever it keeps between pictures carries over as in
    // playback.
    ox::CDenoiseFilter filter;
    filter.setMode(static_cast<int>(state.range(0)));
    filter.setLevel(2);
    for (auto _ : state) {
        filter.process(p.y.data(), kW, p.u.data(), kHalf, p.v.data(), kHalf, kW, kH, false);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_Stage_Deblock(benchmark::State& state)
{
    Picture& p = picture();
    PlaneDeblockerParams params;
    // The products are 2.1 here and 4.2 for the activity.
    params.sharpenAmount = 3.0 * 0.7;
    params.sharpenActivity = 6.0 * 0.7;
    params.borderAttenuation = 0.0;
    CPlaneDeblocker deblocker;
    // Set up for 768 x 576, wider than the 720 columns that process() is then given.
    deblocker.init(params, 768, 576);
    deblocker.allocate();
    for (auto _ : state) {
        deblocker.process(p.y.data(), kW, p.u.data(), kHalf, p.v.data(), kHalf, kW, kH);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_Stage_ToRgb32(benchmark::State& state)
{
    Picture& p = picture();
    YuvToRgbParams params;
    // Layout 1 goes with chroma planes of full height, which is what Picture holds.
    params.layout = 1;
    params.matrix = 6;
    for (auto _ : state) {
        ConvertYuvToRgb(p.rgb.data(), 4 * kW, p.y.data(), kW, p.u.data(), kHalf, p.v.data(), kHalf, kW, kH, params);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_Swscale_Yuv422pToBgra(benchmark::State& state)
{
    Picture& p = picture();
    // Source and destination have the same size, so only the format conversion is measured; the
    // context is made outside the timing.
    SwsContext* sws =
        sws_getContext(kW, kH, AV_PIX_FMT_YUV422P, kW, kH, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int srcStride[3] = {kW, kHalf, kHalf};
    uint8_t* dst[1] = {p.rgb.data()};
    const int dstStride[1] = {4 * kW};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    setPixels(state);
}

// The whole plane path of the codec: planes, the chosen stages, RGB32.
void BM_Codec(benchmark::State& state)
{
    const int what = static_cast<int>(state.range(0));
    wavelettest::Script script;
    script.width = kW;
    // With two fields each one brings 288 rows, which together make the 576 of a frame.
    script.rows = what == 4 ? kH / 2 : kH;
    script.secondField = what == 4;
    script.blendRows = what == 1;
    script.fill(3);
    ox::CCodecWavelet codec;
    codec.open();
    codec.addFilter();
    codec.setEngineFactory(wavelettest::factoryFor(script));
    codec.setDecodeLevel(0, 768, 576);
    codec.setDisplaySettings(140, 128, 128, what == 3 ? ox::kPostDeblock : 0, -0.3);
    if (what == 2)
        codec.setFilterMode(0, 2);
    codec.setDeinterlace(what == 4);
    // 516 bytes come before the payload, and the two bytes at 512 hold its length, low byte first:
    // 0x4E20 is 20000.
    std::vector<uint8_t> frame(516 + 20000, 0);
    frame[38] = 119;
    frame[512] = 0x20;
    frame[513] = 0x4E; // 20000
    if (what == 4) {
        // A vector must not be given its own range to insert, hence the copy. Two fields of 20516
        // bytes and 2000 more make 43032.
        std::vector<uint8_t> second(frame);
        frame.insert(frame.end(), second.begin(), second.end());
        frame.resize(frame.size() + 2000);
    }
    CPictureInfo info;
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.decodeBytes(frame.data(), frame.size(), info));
    setPixels(state);
}

} // namespace

BENCHMARK(BM_Stage_Planes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage_Blend)->Unit(benchmark::kMicrosecond);
// Two runs, with filter modes 1 and 2.
BENCHMARK(BM_Stage_Filter)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage_Deblock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage_ToRgb32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swscale_Yuv422pToBgra)->Unit(benchmark::kMicrosecond);
// 0 planes only, 1 with row blending, 2 with the noise filter, 3 with
// deblocking, 4 two fields deinterlaced.
BENCHMARK(BM_Codec)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
