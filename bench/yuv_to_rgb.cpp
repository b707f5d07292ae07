// Mpixel/s of the YUV-to-RGB conversion at 720x576 and 1920x1080: our
// converter in each form the processor runs, next to libswscale in the same
// run, for every output format and both chroma layouts. "Hot" converts into one
// destination that stays in the caches; "cold" rotates through destinations
// far larger than the caches, as a player writing fresh pictures does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SimdForms.h"
#include "core/data/CpuFeatures.h"
#include "video/convert/YuvToRgb.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
#if OX_HAVE_POSTPROC
#include <libpostproc/postprocess.h>
#endif
}

namespace {

// 201326592 bytes in all, shared out among as many destinations as the picture size needs.
constexpr size_t kColdBytes = size_t(192) << 20; // destinations rotated through when cold

// One output format under both converters: ours takes its index in kOutputs, libswscale its pixel
// format.
struct Output {
    const char* name;
    int bytesPerPixel;
    AVPixelFormat swsFormat;
};

// The row number is also passed to our converter as params.output, so the order here must stay
// that of the converter's output numbers. The libswscale names give the bytes in memory order,
// blue first for the 32-bit and 24-bit rows.
const Output kOutputs[] = {{"Rgb32", 4, AV_PIX_FMT_BGRA},
                           {"Rgb24", 3, AV_PIX_FMT_BGR24},
                           {"Rgb565", 2, AV_PIX_FMT_RGB565LE},
                           {"Rgb555", 2, AV_PIX_FMT_RGB555LE}};

// The source planes of one case with the destinations it writes in turn. Rows are packed, so the
// strides are simply width and cw.
struct Frame {
    int width, height, layout, cw, ch;
    std::vector<uint8_t> y, u, v;
    std::vector<std::vector<uint8_t>> out;
    Frame(int w, int h, int lay, int outputBytes, bool cold) : width(w), height(h), layout(lay)
    {
        // Chroma rounds up, so an odd width or height still has a sample for its last column or
        // row. Layout 0 halves both directions (1920 x 1080 gives 960 x 540), layout 1 only the
        // width (960 x 1080).
        cw = (w + 1) / 2;
        ch = lay == 0 ? (h + 1) / 2 : h;
        // The fixed seed gives our converter and libswscale identical pictures for the same case.
        std::mt19937 rng(1);
        auto fill = [&](std::vector<uint8_t>& p, size_t n) {
            p.resize(n);
            for (auto& b : p)
                b = static_cast<uint8_t>(16 + rng() % 220);
        };
        fill(y, static_cast<size_t>(w) * h);
        fill(u, static_cast<size_t>(cw) * ch);
        fill(v, static_cast<size_t>(cw) * ch);
        const size_t bytes = static_cast<size_t>(w) * h * static_cast<size_t>(outputBytes);
        // A cold 1920 x 1080 picture at 4 bytes a pixel takes 8294400 bytes; 192 MiB holds 24 of
        // them, and one more makes 25. At 720 x 576 and 2 bytes it is 243. The minimum of 2 keeps
        // a cold case rotating even if one picture were larger than the whole budget.
        const size_t count = cold ? std::max<size_t>(2, kColdBytes / bytes + 1) : 1;
        out.resize(count);
        for (auto& o : out)
            o.assign(bytes, 0); // touched, so the pages exist before timing
    }
};

// The width and height are those of the picture written, so a half-size run counts a quarter of
// the source pixels.
void report(benchmark::State& state, int width, int height)
{
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(width) * height * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// One combination to measure. It is passed by value, so a registered benchmark keeps its own copy
// after the loop in registerAll has moved on.
struct Case {
    int layout, output, width, height;
    bool cold;
};

void runOurs(benchmark::State& state, SimdLevel level, const Case c, YuvToRgbParams params)
{
    // Asked first, so a form that cannot run costs no frame and leaves the processor features
    // alone.
    if (LacksForm(state, level))
        return;
    Frame f(c.width, c.height, c.layout, kOutputs[c.output].bytesPerPixel, c.cold);
    // The converter is not told the level in its arguments; it is forced here for the loop and
    // replaced by 0 afterwards, so that it does not carry over into the next case.
    SetCpuFeatures(FeaturesForLevel(level));
    // The caller's params bring only the extra work (smoothing, half size, line interpolation);
    // layout and output come from the case.
    params.layout = c.layout;
    params.output = c.output;
    const int pitch = c.width * kOutputs[c.output].bytesPerPixel;
    size_t next = 0;
    for (auto _ : state) {
        ConvertYuvToRgb(f.out[next].data(), pitch, f.y.data(), f.width, f.u.data(), f.cw, f.v.data(), f.cw, f.width,
                        f.height, params);
        // Steps to the next destination and wraps at the end; a hot case has one destination and
        // stays at 0.
        next = next + 1 == f.out.size() ? 0 : next + 1;
    }
    SetCpuFeatures(0);
    // Structure 2 writes half the width and height: 1920 x 1080 counts as 960 x 540.
    report(state, params.structure == 2 ? c.width / 2 : c.width, params.structure == 2 ? c.height / 2 : c.height);
}

// libswscale with the given flags, to the full size or (half) to width / 2 x
// height / 2.
void runSwscale(benchmark::State& state, const Case c, int flags, bool half)
{
    Frame f(c.width, c.height, c.layout, kOutputs[c.output].bytesPerPixel, c.cold);
    const int outWidth = half ? f.width / 2 : f.width, outHeight = half ? f.height / 2 : f.height;
    SwsContext* sws = sws_getContext(f.width, f.height, c.layout == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P,
                                     outWidth, outHeight, kOutputs[c.output].swsFormat, flags, nullptr, nullptr,
                                     nullptr);
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    // Both colour tables are ITU-R 601; the source range 0 is the limited one and the destination
    // range 1 the full one. Brightness 0 and 1 << 16 for contrast and saturation, which is 1.0 in
    // 16.16 fixed point, leave the picture's levels unadjusted.
    sws_setColorspaceDetails(sws, table, 0, table, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {f.y.data(), f.u.data(), f.v.data(), nullptr};
    const int srcStride[4] = {f.width, f.cw, f.cw, 0};
    // Rows are packed to the output width, so a half-size 1920 picture at 4 bytes has a stride of
    // 3840.
    const int dstStride[4] = {outWidth * kOutputs[c.output].bytesPerPixel, 0, 0, 0};
    size_t next = 0;
    for (auto _ : state) {
        uint8_t* dst[4] = {f.out[next].data(), nullptr, nullptr, nullptr};
        sws_scale(sws, src, srcStride, 0, f.height, dst, dstStride);
        next = next + 1 == f.out.size() ? 0 : next + 1;
    }
    sws_freeContext(sws);
    report(state, outWidth, outHeight);
}

#if OX_HAVE_POSTPROC
// libpostproc's linear-interpolating deinterlacer ("li") into working planes,
// then libswscale to RGB.
void runPostprocSwscale(benchmark::State& state, const Case c)
{
    Frame f(c.width, c.height, c.layout, kOutputs[c.output].bytesPerPixel, c.cold);
    pp_context* context =
        pp_get_context(f.width, f.height, (c.layout == 0 ? PP_FORMAT_420 : PP_FORMAT_422) | PP_CPU_CAPS_AUTO);
    pp_mode* mode = pp_get_mode_by_name_and_quality("li", PP_QUALITY_MAX);
    // The deinterlacer writes into planes of its own, so every iteration starts from the same
    // untouched source.
    std::vector<uint8_t> y(f.y.size()), u(f.u.size()), v(f.v.size());
    SwsContext* sws = sws_getContext(f.width, f.height, c.layout == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P,
                                     f.width, f.height, kOutputs[c.output].swsFormat, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, table, 0, table, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[3] = {f.y.data(), f.u.data(), f.v.data()};
    uint8_t* work[3] = {y.data(), u.data(), v.data()};
    // The working planes have the source's sizes, so one stride table serves both steps.
    const int strides[4] = {f.width, f.cw, f.cw, 0};
    const uint8_t* scaled[4] = {y.data(), u.data(), v.data(), nullptr};
    const int dstStride[4] = {f.width * kOutputs[c.output].bytesPerPixel, 0, 0, 0};
    size_t next = 0;
    for (auto _ : state) {
        // No quantiser table is passed, hence the null pointer and the stride of 0.
        pp_postprocess(src, strides, work, strides, f.width, f.height, nullptr, 0, mode, context, 0);
        uint8_t* dst[4] = {f.out[next].data(), nullptr, nullptr, nullptr};
        // Reads the working planes, so it has to follow the deinterlacer within the iteration; the
        // time covers both.
        sws_scale(sws, scaled, strides, 0, f.height, dst, dstStride);
        next = next + 1 == f.out.size() ? 0 : next + 1;
    }
    sws_freeContext(sws);
    pp_free_mode(mode);
    pp_free_context(context);
    report(state, c.width, c.height);
}
#endif

// Builds names such as "420/Rgb32/720x576/hot", so a benchmark filter can pick a layout, format,
// size or temperature.
std::string caseName(const Case& c)
{
    return std::string(c.layout == 0 ? "420/" : "422/") + kOutputs[c.output].name + "/" + std::to_string(c.width) +
           "x" + std::to_string(c.height) + (c.cold ? "/cold" : "/hot");
}

// The plain conversion of each layout and output, per tier and beside
// libswscale; every case in both destination temperatures.
int registerAll()
{
    const SimdLevel levels[] = {SimdLevel::Plain, SimdLevel::Sse2, SimdLevel::Avx2};
    const int sizes[][2] = {{720, 576}, {1920, 1080}};
    // 2 layouts, 4 outputs, 2 sizes and 2 temperatures make 32 cases, each with three tiers of
    // ours and one libswscale run: 128 benchmarks.
    for (int layout : {0, 1})
        for (int output = 0; output < 4; ++output)
            for (const auto& size : sizes)
                for (bool cold : {false, true}) {
                    const Case c{layout, output, size[0], size[1], cold};
                    for (SimdLevel level : levels)
                        benchmark::RegisterBenchmark(("Convert/" + caseName(c) + "/" + SimdLevelName(level)).c_str(),
                                                     runOurs, level, c, YuvToRgbParams{})
                            ->Unit(benchmark::kMicrosecond);
                    benchmark::RegisterBenchmark(("Convert/" + caseName(c) + "/libswscale").c_str(), runSwscale, c,
                                                 SWS_POINT, false)
                        ->Unit(benchmark::kMicrosecond);
                }
    // Chroma smoothing next to libswscale's full chroma interpolation, and the
    // half-size picture next to libswscale scaling to half size; the plain
    // tier is the plain composition (whole-plane passes, then conversion).
    for (int layout : {0, 1})
        for (int output = 0; output < 4; ++output)
            for (const auto& size : sizes) {
                // Hot only, which keeps the number of runs down: 16 cases here.
                const Case c{layout, output, size[0], size[1], false};
                YuvToRgbParams smooth, half;
                smooth.smoothChroma = 1;
                half.structure = 2;
                for (SimdLevel level : levels) {
                    benchmark::RegisterBenchmark(("Smooth/" + caseName(c) + "/" + SimdLevelName(level)).c_str(),
                                                 runOurs, level, c, smooth)
                        ->Unit(benchmark::kMicrosecond);
                    benchmark::RegisterBenchmark(("Half/" + caseName(c) + "/" + SimdLevelName(level)).c_str(), runOurs,
                                                 level, c, half)
                        ->Unit(benchmark::kMicrosecond);
                }
                // The plain point flag is joined by full horizontal chroma interpolation and
                // accurate rounding, to do work comparable to smoothChroma.
                benchmark::RegisterBenchmark(("Smooth/" + caseName(c) + "/libswscale").c_str(), runSwscale, c,
                                             SWS_POINT | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, false)
                    ->Unit(benchmark::kMicrosecond);
                // The last argument asks for half size, and the scaler then has to filter rather
                // than pick points.
                benchmark::RegisterBenchmark(("Half/" + caseName(c) + "/libswscale").c_str(), runSwscale, c,
                                             SWS_FAST_BILINEAR, true)
                    ->Unit(benchmark::kMicrosecond);
            }
    // Line interpolation next to libpostproc's deinterlacer followed by
    // libswscale, on the same frames.
    for (int layout : {0, 1})
        for (int output = 0; output < 4; ++output)
            for (const auto& size : sizes) {
                const Case c{layout, output, size[0], size[1], false};
                YuvToRgbParams deint;
                deint.lineInterpolation = 1;
                for (SimdLevel level : levels)
                    benchmark::RegisterBenchmark(("Deint/" + caseName(c) + "/" + SimdLevelName(level)).c_str(),
                                                 runOurs, level, c, deint)
                        ->Unit(benchmark::kMicrosecond);
#if OX_HAVE_POSTPROC
                // Registered only in builds that have libpostproc; our own line interpolation runs
                // either way.
                benchmark::RegisterBenchmark(("Deint/" + caseName(c) + "/libpostproc+libswscale").c_str(),
                                             runPostprocSwscale, c)
                    ->Unit(benchmark::kMicrosecond);
#endif
            }
    // The value has no meaning; it lets the call initialise a constant.
    return 0;
}

// Initialising this constant registers the benchmarks before main() runs them. It stands below
// kOutputs, which caseName reads during that call.
const int registered = registerAll();

} // namespace
