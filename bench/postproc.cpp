// Deblocking and deringing of a low-bit-rate MPEG-2 clip (quantiser 31, made
// and decoded by ffmpeg when the benchmark starts): frames per second and the
// PSNR gain against the source, ours in each form (the feature word forced to
// plain, SSE2, AVX2) next to libpostproc's hb/vb/dr on the same frames. Two
// clips: a softened test pattern, which behaves like camera pictures, and the
// sharp pattern itself. Also the noise filter's modes in each form, next to
// libpostproc's temporal noise reducer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "SimdForms.h"
#include "core/data/CpuFeatures.h"
#include "video/filters/PostProcessor.h"

extern "C" {
#include <libpostproc/postprocess.h>
}

namespace {

// Times frame filters on generated video and, for deblocking, measures how much closer to the
// source they bring the decoded picture. Two namespace-scope lambdas register the benchmarks
// during static initialisation. A benchmark fetches its clip from a cache, which runs ffmpeg on
// first use, and skips itself if that failed. The deblocking ones filter the ten frames once for
// the PSNR gains, then the timed loop cycles over the same frames. The benchmarks that force the
// CPU feature word write 0 back before they end, so they must not run at the same time as each
// other.
constexpr int kWidth = 720, kHeight = 576, kFrames = 10, kQuantiser = 31;
// In 4:2:0 the two chroma planes add half the luma size: 414,720 luma bytes make a frame of
// 622,080.
constexpr size_t kLuma = static_cast<size_t>(kWidth) * kHeight, kFrameSize = kLuma * 3 / 2;

// Indexed by the benchmarks' clip argument, so the order matters: 0 is the softened pattern, which
// the noise filters also use. The size in the text has to match kWidth and kHeight, because the
// raw files carry no header to correct it.
const char* const kClipSources[] = {
    "testsrc2=size=720x576:rate=25,gblur=sigma=2",
    "testsrc2=size=720x576:rate=25",
};

struct Clip {
    std::vector<uint8_t> source, decoded; // kFrames 4:2:0 frames each
    // Stays false until both files have been read back at their full length; the benchmarks check
    // it before touching the buffers.
    bool ok = false;
};

// A file that cannot be opened gives an empty vector, which the size check in makeClip rejects.
std::vector<uint8_t> readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Clip makeClip(int index)
{
    Clip clip;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/oxlen-postproc-XXXXXX";
    if (!mkdtemp(pattern))
        return clip;
    const std::filesystem::path dir = pattern;
    const std::string src = (dir / "source.yuv").string(), m2v = (dir / "clip.m2v").string(),
                      dec = (dir / "decoded.yuv").string();
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // Each command reads what the one before it wrote: raw source, MPEG-2 clip, decoded raw
    // frames. The second has to repeat pixel format, size and rate, since raw video does not state
    // them. The single quotes keep the shell from interpreting the pattern and the paths.
    const std::string commands[] = {
        "ffmpeg -nostdin -v error -f lavfi -i '" + std::string(kClipSources[index]) + "' -frames:v " +
            std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo -y '" + src + "'",
        "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -r 25 -i '" + src +
            "' -c:v mpeg2video -qscale:v " + std::to_string(kQuantiser) + " -y '" + m2v + "'",
        "ffmpeg -nostdin -v error -i '" + m2v + "' -pix_fmt yuv420p -f rawvideo -y '" + dec + "'",
    };
    bool ok = true;
    // After the first failure the short-circuit skips the remaining commands, whose input would be
    // missing.
    for (const auto& c : commands)
        ok = ok && std::system(c.c_str()) == 0;
    if (ok) {
        clip.source = readAll(src);
        clip.decoded = readAll(dec);
        // Both files must hold exactly ten frames, 6,220,800 bytes. A decoder that dropped or
        // added a frame would otherwise pair the wrong pictures in the PSNR, or let framePlanes
        // point past the end.
        clip.ok = clip.source.size() == kFrameSize * kFrames && clip.decoded.size() == clip.source.size();
    }
    // The error code overload keeps a failed removal from throwing; the clip is already in memory
    // by then.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return clip;
}

// Makes a clip on first request and keeps it for the rest of the process. A failed clip is kept
// too, so ffmpeg is not tried again for each benchmark. The returned reference stays valid when
// the other clip is added, because std::map does not move its elements.
const Clip& clip(int index)
{
    static std::map<int, Clip> clips;
    auto it = clips.find(index);
    if (it == clips.end())
        it = clips.emplace(index, makeClip(index)).first;
    return it->second;
}

double psnr(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int w, int h)
{
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = static_cast<double>(a[y * aPitch + x]) - b[y * bPitch + x];
            sum += d * d;
        }
    // Identical planes would divide by zero, so they count as 99 dB. If each sample is off by 1,
    // sum equals w * h and the result is 10 * log10(65025), about 48.1 dB.
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / sum);
}

// One frame's planes inside a clip buffer.
struct Planes {
    // Y, U, V in that order, pointing into a buffer owned elsewhere; a filter's output is
    // described the same way.
    const uint8_t* p[3];
    int pitch[3];
};

// V starts after the luma and one quarter-size chroma plane, hence 5/4. Frame 2 starts at byte
// 1,244,160, its U plane 414,720 bytes further on and its V plane 518,400.
Planes framePlanes(const std::vector<uint8_t>& data, int frame)
{
    const uint8_t* base = data.data() + static_cast<size_t>(frame) * kFrameSize;
    return {{base, base + kLuma, base + kLuma * 5 / 4}, {kWidth, kWidth / 2, kWidth / 2}};
}

// Adds the PSNR gains of filtered frames (luma, and the mean of the chroma planes).
struct Gains {
    double luma = 0, chroma = 0;
    int frames = 0;
    void add(const Planes& source, const Planes& decoded, const Planes& filtered)
    {
        // The gain is the PSNR after filtering minus the PSNR before, both against the source, so
        // a filter that does harm gives a negative value.
        luma += psnr(filtered.p[0], filtered.pitch[0], source.p[0], source.pitch[0], kWidth, kHeight) -
                psnr(decoded.p[0], decoded.pitch[0], source.p[0], source.pitch[0], kWidth, kHeight);
        for (int i = 1; i < 3; ++i)
            chroma += (psnr(filtered.p[i], filtered.pitch[i], source.p[i], source.pitch[i], kWidth / 2, kHeight / 2) -
                       psnr(decoded.p[i], decoded.pitch[i], source.p[i], source.pitch[i], kWidth / 2, kHeight / 2)) /
                      2;
        ++frames;
    }
    // Averages the per-frame decibel gains, so at least one add must have come before. The rate
    // uses the iteration count and is therefore only right after the timed loop.
    void report(benchmark::State& state) const
    {
        state.counters["gainY_dB"] = luma / frames;
        state.counters["gainUV_dB"] = chroma / frames;
        state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    }
};

void BM_Ours(benchmark::State& state, int flags, SimdLevel level, int quantiser)
{
    const Clip& c = clip(static_cast<int>(state.range(0)));
    if (!c.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // Leaves before the feature word is changed, so nothing needs to be put back here.
    if (LacksForm(state, level))
        return;
    // Set before the processor is created and held until the last frame is done, so setup and
    // filtering see the same features. Each exit from here on has to write the 0 back, or the next
    // benchmark would inherit this form.
    SetCpuFeatures(FeaturesForLevel(level));
    PostProcessorParams params;
    InitPostProcessorParams(&params);
    params.flags = flags;
    CPostProcessor pp;
    pp.init(params, true, kWidth, kHeight, 25, 0.5, nullptr);
    if (pp.allocate() != PictureFilterOk) {
        state.SkipWithError("allocation failed");
        SetCpuFeatures(0);
        return;
    }
    // One entry per 16 x 16 macroblock, 45 across and 36 down, all with the same value.
    const std::vector<uint8_t> qp(static_cast<size_t>(kWidth / 16) * (kHeight / 16), static_cast<uint8_t>(quantiser));
    std::vector<uint8_t> decoded = c.decoded; // the input planes are not written
    auto run = [&](int frame) {
        uint8_t* base = decoded.data() + static_cast<size_t>(frame) * kFrameSize;
        const PostProcessorPlanes in{base, kWidth, base + kLuma, kWidth / 2, base + kLuma * 5 / 4, kWidth / 2};
        return pp.process(in, qp.data(), kWidth / 16, 0);
    };
    Gains gains;
    // Runs outside the timed loop, so the PSNR arithmetic does not count towards the frame rate.
    for (int f = 0; f < kFrames; ++f) {
        const PostProcessorPlanes out = run(f);
        gains.add(framePlanes(c.source, f), framePlanes(c.decoded, f),
                  {{out.y, out.u, out.v}, {out.yPitch, out.uPitch, out.vPitch}});
    }
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(frame).y);
        frame = (frame + 1) % kFrames;
    }
    SetCpuFeatures(0);
    gains.report(state);
}

void BM_Libpostproc(benchmark::State& state, const char* mode)
{
    const Clip& c = clip(static_cast<int>(state.range(0)));
    if (!c.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    pp_context* context = pp_get_context(kWidth, kHeight, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
    // Parses the filter names, such as hb/vb/dr, into a mode that must be freed separately from
    // the context.
    pp_mode* ppMode = pp_get_mode_by_name_and_quality(mode, PP_QUALITY_MAX);
    // One quantiser per macroblock on the 1..31 scale.
    const int qpStride = kWidth / 16;
    const std::vector<int8_t> qp(static_cast<size_t>(qpStride) * (kHeight / 16), kQuantiser);
    std::vector<uint8_t> out(kFrameSize);
    // One output frame serves for all runs, so each result must be measured before the next run
    // overwrites it.
    uint8_t* dst[3] = {out.data(), out.data() + kLuma, out.data() + kLuma * 5 / 4};
    const int stride[3] = {kWidth, kWidth / 2, kWidth / 2};
    auto run = [&](int frame) {
        const Planes in = framePlanes(c.decoded, frame);
        const uint8_t* src[3] = {in.p[0], in.p[1], in.p[2]};
        pp_postprocess(src, stride, dst, stride, kWidth, kHeight, qp.data(), qpStride, ppMode, context, 0);
    };
    Gains gains;
    for (int f = 0; f < kFrames; ++f) {
        run(f);
        gains.add(framePlanes(c.source, f), framePlanes(c.decoded, f),
                  {{dst[0], dst[1], dst[2]}, {stride[0], stride[1], stride[2]}});
    }
    int frame = 0;
    for (auto _ : state) {
        run(frame);
        benchmark::DoNotOptimize(out.data());
        frame = (frame + 1) % kFrames;
    }
    gains.report(state);
    pp_free_mode(ppMode);
    pp_free_context(context);
}

// The noise filter on all three planes of the clip's decoded frames, in one
// form; the frame is copied into the working picture first (libpostproc's
// filters below write a separate picture).
void BM_PictureFilter(benchmark::State& state, SimdLevel level, int temporalMode, int spatialMode)
{
    const Clip& c = clip(0);
    if (!c.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    if (LacksForm(state, level))
        return;
    SetCpuFeatures(FeaturesForLevel(level));
    CPictureFilter filter;
    // Only the recursive mode gets 750 and 1500; Blend_Cross, for example, passes 4 and 8.
    filter.init420(temporalMode, spatialMode, temporalMode == TEMPORAL_RECURSIVE ? 750 : 4,
                   temporalMode == TEMPORAL_RECURSIVE ? 1500 : 8, 3000, kWidth, kHeight);
    if (filter.allocate() != PictureFilterOk) {
        state.SkipWithError("allocation failed");
        SetCpuFeatures(0);
        return;
    }
    std::vector<uint8_t> frame(kFrameSize);
    int index = 0;
    for (auto _ : state) {
        // The filter works in place, so without a fresh copy a later round would filter its own
        // output. The copy of 622,080 bytes is part of the measured time.
        std::memcpy(frame.data(), c.decoded.data() + static_cast<size_t>(index) * kFrameSize, kFrameSize);
        filter.process(frame.data(), kWidth, frame.data() + kLuma, kWidth / 2, frame.data() + kLuma * 5 / 4,
                       kWidth / 2);
        benchmark::DoNotOptimize(frame.data());
        index = (index + 1) % kFrames;
    }
    SetCpuFeatures(0);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// libpostproc's temporal noise reducer on the same frames.
void BM_LibpostprocNoise(benchmark::State& state)
{
    const Clip& c = clip(0);
    if (!c.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // The temporal reducer keeps earlier frames in the context, so one context must serve the
    // whole loop.
    pp_context* context = pp_get_context(kWidth, kHeight, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
    pp_mode* ppMode = pp_get_mode_by_name_and_quality("tn", PP_QUALITY_MAX);
    const int qpStride = kWidth / 16;
    const std::vector<int8_t> qp(static_cast<size_t>(qpStride) * (kHeight / 16), kQuantiser);
    std::vector<uint8_t> out(kFrameSize);
    uint8_t* dst[3] = {out.data(), out.data() + kLuma, out.data() + kLuma * 5 / 4};
    const int stride[3] = {kWidth, kWidth / 2, kWidth / 2};
    int frame = 0;
    for (auto _ : state) {
        const Planes in = framePlanes(c.decoded, frame);
        const uint8_t* src[3] = {in.p[0], in.p[1], in.p[2]};
        pp_postprocess(src, stride, dst, stride, kWidth, kHeight, qp.data(), qpStride, ppMode, context, 0);
        benchmark::DoNotOptimize(out.data());
        frame = (frame + 1) % kFrames;
    }
    pp_free_mode(ppMode);
    pp_free_context(context);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Every mode of the noise filter that has kernels, in each form, after the
// reference.
const bool registeredNoiseFilters = [] {
    benchmark::RegisterBenchmark("BM_Libpostproc/tn", BM_LibpostprocNoise)->Unit(benchmark::kMillisecond);
    const struct {
        const char* name;
        int temporal, spatial;
    } modes[] = {
        {"Cross", TEMPORAL_NONE, SPATIAL_CROSS},
        {"Binomial", TEMPORAL_NONE, SPATIAL_BINOMIAL},
        {"Recursive", TEMPORAL_RECURSIVE, SPATIAL_NONE},
        {"Recursive_Binomial", TEMPORAL_RECURSIVE, SPATIAL_BINOMIAL},
        {"Blend", TEMPORAL_BLEND, SPATIAL_NONE},
        {"Blend_Cross", TEMPORAL_BLEND, SPATIAL_CROSS},
        {"Blend_Binomial", TEMPORAL_BLEND, SPATIAL_BINOMIAL},
    };
    // Seven modes in three forms give 21 benchmarks. The lambda captures by value because modes
    // and the loop variables are gone by the time it runs.
    for (const auto& m : modes)
        for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Sse2, SimdLevel::Avx2})
            benchmark::RegisterBenchmark(
                (std::string("BM_PictureFilter/") + m.name + "/" + SimdLevelName(level)).c_str(),
                [=](benchmark::State& state) { BM_PictureFilter(state, level, m.temporal, m.spatial); })
                ->Unit(benchmark::kMillisecond);
    // The value itself carries nothing; initialising the constant is what runs the registration
    // before main.
    return true;
}();

// Runs a benchmark once per entry of kClipSources; the argument comes back as state.range(0).
void clips(benchmark::internal::Benchmark* b)
{
    b->ArgName("clip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

} // namespace

// Each option set in each form, then libpostproc's same modes.
const bool registeredDeblocking = [] {
    const struct {
        const char* name;
        const char* reference;
        int flags;
    } modes[] = {
        {"hb_vb_dr", "hb/vb/dr", PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING},
        {"hb_vb", "hb/vb", PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL},
        {"dr", "dr", PP_DERING},
        // libpostproc has no sharpening; the post-processor sharpens only
        // below an average quantiser of 31, so this row tells it 8.
        {"sharpen", nullptr, PP_SHARPEN},
    };
    for (const auto& m : modes) {
        for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Sse2, SimdLevel::Avx2})
            benchmark::RegisterBenchmark((std::string("BM_Ours/") + m.name + "/" + SimdLevelName(level)).c_str(),
                                         [=](benchmark::State& state) {
                                             // Only the sharpening row lacks a reference and so is
                                             // told 8; its clip is still the one encoded at 31.
                                             BM_Ours(state, m.flags, level, m.reference ? kQuantiser : 8);
                                         })
                ->Apply(clips);
        const char* reference = m.reference;
        // Without a libpostproc counterpart there is nothing to register, so four modes give
        // twelve benchmarks of ours and three references, each on both clips.
        if (!reference)
            continue;
        benchmark::RegisterBenchmark((std::string("BM_Libpostproc/") + m.name).c_str(),
                                     [=](benchmark::State& state) { BM_Libpostproc(state, reference); })
            ->Apply(clips);
    }
    return true;
}();
