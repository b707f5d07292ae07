// Pictures per second of the motion-JPEG decoder (one JPEG per unit to planar
// 4:2:0) and of a plain libjpeg-turbo decode to RGB, on the same 720 x 576
// pictures that libjpeg compresses at start-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "JpegBenchCompress.h"
#include "codecs/jpeg/JpegDecoder.h"
#include "codecs/base/StreamBuffer.h"

namespace {

// Draws ten moving RGB pictures, compresses each once, and times two decoders on the same JPEG
// bytes. Both benchmarks fetch the pictures before their loops, so neither drawing nor compression
// is timed. One iteration decodes all ten, so the milliseconds shown are per ten pictures, while
// the counter is per picture.
constexpr int kWidth = 720, kHeight = 576, kPictures = 10;

std::vector<std::vector<uint8_t>> MakePictures()
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (int t = 0; t < kPictures; ++t) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
                // Distance from a centre that swings 80 pixels left and right: (360, 288) at t =
                // 0, about x = 384 at t = 1.
                const double d = std::hypot(x - 360 - 80 * std::sin(t * 0.3), y - 288);
                // Inside the disc the rings run from 28 to 228, so the cast cannot wrap; outside,
                // the ramp wraps at 256.
                p[0] = uint8_t(d < 150 ? 128 + 100 * std::sin(d * 0.1 + t) : (x + 2 * y + 3 * t) & 255);
                p[1] = uint8_t((x * 3 + y + t * 5) & 255);
                p[2] = uint8_t(128 + 60 * std::sin((x + y + t) * 0.02));
            }
        out.push_back(CompressRgbJpeg(rgb, kWidth, kHeight, 85));
    }
    return out;
}

const std::vector<std::vector<uint8_t>>& Pictures()
{
    static const auto pictures = MakePictures();
    return pictures;
}

void BM_Mjpeg_Ours(benchmark::State& state)
{
    const auto& pictures = Pictures();
    CJpegDecoder decoder;
    CStreamBuffer buffer;
    decoder.AttachStream(&buffer, true);
    int64_t count = 0;
    for (auto _ : state) {
        for (const auto& p : pictures) {
            // One decoder serves all the pictures, so each JPEG is attached as a new unit and the
            // position put back to -1 before picture 0 is asked for.
            buffer.Attach(p.data(), int32_t(p.size()) + 1);
            decoder.SetPictureCount(1);
            decoder.SetPosition(-1);
            decoder.DecodeUpTo(0, nullptr, true, false, false, true);
            benchmark::DoNotOptimize(decoder.GetPlanes()[0][1000]);
            ++count;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}

void BM_Mjpeg_Libjpeg(benchmark::State& state)
{
    const auto& pictures = Pictures();
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    int64_t count = 0;
    for (auto _ : state) {
        for (const auto& p : pictures) {
            // The decompressor is made and destroyed for each picture, so its set-up is timed too,
            // unlike that of the decoder above.
            jpeg_decompress_struct cinfo{};
            jpeg_error_mgr err{};
            cinfo.err = jpeg_std_error(&err);
            jpeg_create_decompress(&cinfo);
            jpeg_mem_src(&cinfo, p.data(), static_cast<unsigned long>(p.size()));
            jpeg_read_header(&cinfo, TRUE);
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                // Rows are decoded straight into the picture, without a copy; row 2 starts at byte
                // 2 * 720 * 3 = 4320.
                JSAMPROW row = &rgb[size_t(cinfo.output_scanline) * kWidth * 3];
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            benchmark::DoNotOptimize(rgb[1000]);
            ++count;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Mjpeg_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_Libjpeg)->Unit(benchmark::kMillisecond);
