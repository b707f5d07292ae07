// Pictures per second of the RTP client's JPEG stage (one frame to planar
// 4:2:0 with the chroma of the even pixels of the even rows), of a plain
// libjpeg-turbo decode to YCbCr rows, and of libavcodec's mjpeg decoder, on
// the same pictures that libjpeg compresses at start-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <vector>

#include <jpeglib.h>

#include "AvcodecDecodeBench.h"
#include "JpegBenchCompress.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "render/rtp/PayloadDecoder.h"

namespace {

constexpr int kPictures = 10;

// Each size is compressed once, on its first use. The key is the width alone, which is enough to
// tell the registered sizes (352 and 704 wide) apart.
const std::vector<std::vector<uint8_t>>& Pictures(int w, int h)
{
    static std::map<int, std::vector<std::vector<uint8_t>>> cache;
    auto& pictures = cache[w];
    if (pictures.empty()) {
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        for (int t = 0; t < kPictures; ++t) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                    // The product of sine and cosine stays within -1 to 1, so red stays within 28
                    // to 228 and the cast cannot wrap. The other two channels wrap through the
                    // mask. t shifts the pattern, so the ten pictures differ.
                    p[0] = uint8_t(128 + 100 * std::sin((x + t * 4) * 0.05) * std::cos(y * 0.03));
                    p[1] = uint8_t((x + 2 * y + 5 * t) & 255);
                    p[2] = uint8_t((3 * x + y) & 255);
                }
            pictures.push_back(CompressRgbJpeg(rgb, w, h, 80));
        }
    }
    return pictures;
}

void BM_RtpJpeg_Stage(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    // A copy, so frame.data gets writable bytes that belong to this row. format is declared before
    // the two buffers and therefore outlives them.
    auto pictures = Pictures(w, h);
    CJpegFrameDecoder stage;
    CVideoFormat format(kMediaMjpeg, w, h);
    CBuffer frame, out;
    frame.setFormat(&format);
    int64_t count = 0;
    for (auto _ : state) {
        for (auto& p : pictures) {
            frame.data = p.data();
            frame.length = int32_t(p.size());
            if (stage.decode(frame, out) != 0)
                state.SkipWithError("decode failed");
            // Touching the output keeps the compiler from dropping the decode as unused work.
            benchmark::DoNotOptimize(out.planeV[100]);
            ++count;
        }
    }
    // One iteration decodes ten pictures, so the rate is taken from count and not from the
    // iterations.
    state.counters["pictures/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}

void BM_RtpJpeg_Libjpeg(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& pictures = Pictures(w, h);
    std::vector<uint8_t> rows(size_t(w) * h * 3);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the decompressor is created. The standard one
    // ends the process on a fatal error, so no return codes are checked below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    int64_t count = 0;
    for (auto _ : state) {
        for (const auto& p : pictures) {
            jpeg_mem_src(&cinfo, p.data(), static_cast<unsigned long>(p.size()));
            jpeg_read_header(&cinfo, TRUE);
            // jpeg_read_header chooses the default output colours and jpeg_start_decompress fixes
            // them, so the override has to stand between the two. YCbCr output leaves out the
            // conversion to RGB.
            cinfo.out_color_space = JCS_YCbCr;
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = &rows[size_t(cinfo.output_scanline) * w * 3];
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            // Finishing returns cinfo to its idle state, which lets the next picture reuse it
            // without a new create.
            jpeg_finish_decompress(&cinfo);
            benchmark::DoNotOptimize(rows[100]);
            ++count;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    state.counters["pictures/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}

void BM_RtpJpeg_Libavcodec(benchmark::State& state)
{
    RunAvcodecDecoder(state, AV_CODEC_ID_MJPEG, Pictures(int(state.range(0)), int(state.range(1))));
}

} // namespace

BENCHMARK(BM_RtpJpeg_Stage)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpJpeg_Libjpeg)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpJpeg_Libavcodec)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
