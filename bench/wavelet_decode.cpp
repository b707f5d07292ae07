// Wavelet picture decoding on a 720 x 576 testsrc frame (two fields, each
// coded by our test encoder): the band decoding alone in megabytes of coded
// data per second beside libjpeg-turbo decoding an ffmpeg-made JPEG of the
// same frame, and the whole engine per two-field colour picture, plain and
// 16-bit (its SSE2 form and its plain model).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "WaveletTestTransform.h"
#include "codecs/wavelet/WaveletBitReader.h"
#include "codecs/wavelet/WaveletEngine.h"
#include "codecs/wavelet/WaveletFieldDecoder.h"
#include "core/data/CpuFeatures.h"
#include "video/PictureSource.h"

namespace {

// Prepares one test picture in two coded forms, wavelet fields and a JPEG, and times three ways of
// decoding them. The benchmarks share the data through GetPictures(), which makes it on the first
// call and keeps it for the life of the process. Nothing there reports an error: a failed step
// leaves its vector empty, and each benchmark checks the vector it needs and skips itself. The
// picture benchmark also changes the CPU feature setting, which lives outside the engine, so its
// order of calls matters.
constexpr int kWidth = 720, kHeight = 576;

struct Pictures {
    std::vector<uint8_t> fields[2];
    std::vector<uint8_t> jpeg;
};

// A file that cannot be opened gives an empty vector, the same as an empty file; the caller treats
// both as no picture.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

const Pictures& GetPictures()
{
    // The static initialiser runs once, in whichever benchmark asks first and before its timed
    // loop. If only the JPEG step fails, the wavelet fields stay usable.
    static const Pictures pictures = [] {
        Pictures p;
        const std::string source = "testsrc=size=720x576:rate=25";
        const auto frames = oxtest::ffmpegFrames(source, "", 1, kWidth, kHeight, "yuv422p");
        if (frames.empty())
            return p;
        const oxtest::YuvFrame& frame = frames[0];
        for (int f = 0; f < 2; ++f) {
            std::vector<uint8_t> planes[3];
            for (int c = 0; c < 3; ++c) {
                const std::vector<uint8_t>& src = c == 0 ? frame.y : c == 1 ? frame.u : frame.v;
                const int w = c == 0 ? kWidth : kWidth / 2;
                for (int y = f; y < kHeight; y += 2)
                    planes[c].insert(planes[c].end(), src.begin() + std::ptrdiff_t(y * w),
                                     src.begin() + std::ptrdiff_t((y + 1) * w));
            }
            const oxtest::WaveletTestField field =
                oxtest::WaveletEncodePlanes(planes, kWidth, kHeight / 2, 1600, 64, f ? 'A' : '@');
            p.fields[f] = oxtest::EncodeWaveletTestField(field);
        }
        // The process id in the name keeps benchmark processes running side by side from
        // overwriting each other's file.
        const std::string path = "/tmp/oxlen_bench_wavelet_" + std::to_string(::getpid()) + ".jpg";
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source +
                                    "' -frames:v 1 -q:v 2 -pix_fmt yuvj422p " + path;
        if (std::system(command.c_str()) == 0)
            p.jpeg = readFile(path);
        std::remove(path.c_str());
        return p;
    }();
    return pictures;
}

// Overrides nothing, so whatever the decoder reports ends in the interface's own default methods
// and adds no work of ours to the timing.
struct NullSink final : IWaveletBandSink {};

void BM_WaveletBandDecoding(benchmark::State& state)
{
    const Pictures& p = GetPictures();
    if (p.fields[0].empty()) {
        state.SkipWithError("ffmpeg made no picture");
        return;
    }
    // Used only for its band sizes. Width and height must be those the fields were encoded with,
    // 720 x 288, or the buffers would not fit the coded bands.
    oxtest::WaveletTestField sizes = oxtest::WaveletTestEmptyField(kWidth, kHeight / 2);
    std::vector<int16_t> buffers[kWaveletBands];
    WaveletBand bands[kWaveletBands];
    for (int k = 0; k < kWaveletBands; ++k) {
        buffers[k].assign(size_t(sizes.width[k]) * size_t(sizes.height[k]), 0);
        bands[k].width = uint16_t(sizes.width[k]);
        bands[k].height = uint16_t(sizes.height[k]);
        // The pointer stays valid because the buffer has its final size by now. The stride equals
        // the width, so rows lie without gaps, and both fields are decoded into these same
        // buffers.
        bands[k].plane = buffers[k].data();
        bands[k].stride = sizes.width[k];
    }
    WaveletBitReader reader;
    NullSink sink;
    WaveletPictureHeader header;
    WaveletErrorRecord error;
    for (auto _ : state) {
        for (int f = 0; f < 2; ++f) {
            const int status = DecodeWaveletField(reader, p.fields[f].data(), p.fields[f].size(), bands, {}, sink,
                                                  header, error);
            if (status != kWaveletOk)
                state.SkipWithError("decoding failed");
        }
    }
    // Counts coded input, not pixels, so that the rate can be set beside the JPEG one.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.fields[0].size() + p.fields[1].size()));
    state.counters["coded_bytes"] = double(p.fields[0].size() + p.fields[1].size());
}
BENCHMARK(BM_WaveletBandDecoding)->Unit(benchmark::kMillisecond);

void BM_LibjpegTurboDecoding(benchmark::State& state)
{
    const Pictures& p = GetPictures();
    if (p.jpeg.empty()) {
        state.SkipWithError("ffmpeg made no JPEG");
        return;
    }
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        // libjpeg needs the error handler in place before the decompressor is created, as creation
        // itself may report errors.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, const_cast<unsigned char*>(p.jpeg.data()), static_cast<unsigned long>(p.jpeg.size()));
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * size_t(cinfo.output_width) * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.jpeg.size()));
    state.counters["coded_bytes"] = double(p.jpeg.size());
}
BENCHMARK(BM_LibjpegTurboDecoding)->Unit(benchmark::kMillisecond);

// kind 0 plain, 1 16-bit with the processor's forms, 2 16-bit with the model.
void BM_WaveletPicture(benchmark::State& state)
{
    const Pictures& p = GetPictures();
    if (p.fields[0].empty()) {
        state.SkipWithError("ffmpeg made no picture");
        return;
    }
    const int kind = int(state.range(0));
    // Set before the engine is built and its implementation chosen. Kinds 1 and 2 both select the
    // 16-bit one and differ only in this setting.
    if (kind == 2)
        SetCpuFeatures(FeaturesForLevel(SimdLevel::Plain));
    CWaveletEngine engine(kWidth, kHeight);
    engine.SelectImplementation(kind != 0);
    // Four bytes per pixel, 1,658,880 in all, matching fourBytesPerPixel below.
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        // All inputs are set again before each Decode(), so no iteration depends on what the last
        // one left in them.
        engine.output = out.data();
        engine.outputSize = out.size();
        engine.firstField = p.fields[0].data();
        engine.firstFieldSize = p.fields[0].size();
        engine.secondField = p.fields[1].data();
        engine.secondFieldSize = p.fields[1].size();
        engine.fourBytesPerPixel = true;
        if (!engine.Decode())
            state.SkipWithError("decoding failed");
    }
    // The skip for a missing picture returns before the first change, so this call follows
    // whenever kind 2 has altered the setting.
    if (kind == 2)
        SetCpuFeatures(0);
    state.SetLabel(kind == 0 ? "plain" : kind == 1 ? "16-bit SSE2" : "16-bit model");
}
BENCHMARK(BM_WaveletPicture)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
