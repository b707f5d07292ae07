// Milliseconds per picture of Morvik's YV12-to-RGB32 conversion (table,
// 6-bit plain, SSE2 and AVX2 forms) next to libswscale's BT.601 conversion, at
// 352x288 and 704x576; and Morvik's JPEG encoder next to libjpeg-turbo at
// quality 80 on the same ffmpeg-made picture, with size and PSNR as counters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/output/JpegEncoder.h"
#include "morvik/output/PictureConvert.h"

namespace {

// An I420 picture from ffmpeg's testsrc2 (falls back to a synthetic one).
const std::vector<uint8_t>& Source(int w, int h)
{
    // Kept per size, so ffmpeg runs once for each and all the forms work on the same picture.
    static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
    std::vector<uint8_t>& p = cache[{w, h}];
    if (!p.empty())
        return p;
    // Luma plus two quarter-size chroma planes: 352 x 288 takes 101376 + 2 * 25344 = 152064 bytes.
    p.resize(size_t(w * h * 3 / 2));
    const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                            " -frames:v 1 -pix_fmt yuv420p -f rawvideo -";
    FILE* f = popen(cmd.c_str(), "r");
    const size_t got = f ? fread(p.data(), 1, p.size(), f) : 0;
    if (f)
        pclose(f);
    // A missing ffmpeg still gives an open pipe, because the shell starts, so the byte count
    // decides. After a short read the whole picture is overwritten, not just its missing end.
    if (got != p.size())
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i * 7 + i / 333);
    return p;
}

void Ours(benchmark::State& state, morvik::Yv12ToRgb32Fn fn)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& src = Source(w, h);
    std::vector<uint8_t> out(size_t(w * h * 4));
    const uint8_t* y = src.data();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + w * h / 4;
#if defined(__x86_64__)
    // The AVX2 form is registered on every x86-64 build, so the processor is asked here, before a
    // call that would stop on an illegal instruction.
    if (fn == morvik::ConvertYV12ToRGB32Avx2 && !morvik::ProbeCpu().avx2) {
        state.SkipWithError("the processor lacks AVX2");
        return;
    }
#endif
    for (auto _ : state) {
        fn(y, u, v, out.data(), w * 4, w, h);
        benchmark::DoNotOptimize(out.data());
    }
}

void Swscale(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& src = Source(w, h);
    // Input and output have the same size and point sampling is chosen, so conversion is timed
    // without a scaling filter.
    SwsContext* ctx =
        sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
    // BT.601 on both sides, from limited-range YCbCr (0) to full-range RGB (1), with brightness 0
    // and contrast and saturation at 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(ctx, coeffs, 0, coeffs, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> out(size_t(w * h * 4));
    const uint8_t* in[3] = {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4};
    const int inStride[3] = {w, w / 2, w / 2};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {w * 4};
    for (auto _ : state) {
        sws_scale(ctx, in, inStride, 0, h, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(ctx);
}

// PSNR of decoded YCbCr (libjpeg-turbo, no chroma interpolation) against the source.
double Psnr(const std::vector<uint8_t>& i420, int w, int h, const uint8_t* jpeg, size_t size)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg, (unsigned long)size);
    jpeg_read_header(&d, TRUE);
    // Staying in YCbCr keeps the rounding of a colour conversion out of the error. Both settings
    // must come after the header is read, which sets the defaults, and before decompression
    // starts.
    d.out_color_space = JCS_YCbCr;
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> row(size_t(w * 3));
    double se = 0;
    size_t n = 0;
    while (d.output_scanline < d.output_height) {
        const int y = int(d.output_scanline);
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (int x = 0; x < w; ++x) {
            const double dy = double(row[size_t(3 * x)]) - i420[size_t(y * w + x)];
            se += dy * dy;
            ++n;
            // Each chroma sample covers 2 x 2 pixels and is compared once, at the top left one.
            // Four luma and two chroma samples per square bring n to 1.5 * w * h. At x = 2, y = 2
            // in 352 x 288, the U sample is at 101376 + 176 + 1 = 101553.
            if (x % 2 == 0 && y % 2 == 0) {
                const double du = double(row[size_t(3 * x + 1)]) - i420[size_t(w * h + (y / 2) * (w / 2) + x / 2)];
                const double dv =
                    double(row[size_t(3 * x + 2)]) - i420[size_t(w * h * 5 / 4 + (y / 2) * (w / 2) + x / 2)];
                se += du * du + dv * dv;
                n += 2;
            }
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // One figure over all three planes: a mean squared error of 1 gives about 48.1 dB, and
    // identical pictures give infinity.
    return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

void JpegOurs(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& src = Source(w, h);
    // The room for the JPEG is the size of the raw picture, and the encoder is told this limit.
    std::vector<uint8_t> out(src.size());
    int32_t n = 0;
    for (auto _ : state)
        n = morvik::JpegEnc_Encode(src.data(), src.data() + w * h, src.data() + w * h * 5 / 4, w, h, 80, out.data(),
                                   int32_t(out.size()));
    state.counters["bytes"] = double(n);
    // A length of 0 means there is no JPEG to decode, so the PSNR is reported as 0.
    state.counters["psnr_dB"] = n ? Psnr(src, w, h, out.data(), size_t(n)) : 0;
}

void JpegLibjpegTurbo(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& src = Source(w, h);
    std::vector<uint8_t> row(size_t(w * 3));
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        // The library allocates the output with malloc and leaves it to the caller. The last
        // round's buffer is freed here, and the null pointer and zero size make the library
        // allocate a new one; the final buffer outlives the loop for the PSNR.
        std::free(mem);
        mem = nullptr;
        size = 0;
        jpeg_mem_dest(&c, &mem, &size);
        c.image_width = JDIMENSION(w);
        c.image_height = JDIMENSION(h);
        c.input_components = 3;
        // Set before the defaults, which derive the file's colour space from it; the quality comes
        // after them, as they set their own.
        c.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 80, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            const int y = int(c.next_scanline);
            for (int x = 0; x < w; ++x) {
                row[size_t(3 * x)] = src[size_t(y * w + x)];
                // Each chroma sample is repeated over 2 x 2 pixels. The default 4:2:0 downsampling
                // averages four equal values back to the same one, so the encoder works on the
                // source's own chroma.
                row[size_t(3 * x + 1)] = src[size_t(w * h + (y / 2) * (w / 2) + x / 2)];
                row[size_t(3 * x + 2)] = src[size_t(w * h * 5 / 4 + (y / 2) * (w / 2) + x / 2)];
            }
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        // Finishing writes the last bytes and sets the buffer's final address and size; destroying
        // the compressor does not free that buffer.
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
    }
    state.counters["bytes"] = double(size);
    state.counters["psnr_dB"] = Psnr(src, w, h, mem, size);
    std::free(mem);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // Width, then height; both are even, as the halved chroma planes need.
    b->Args({352, 288});
    b->Args({704, 576});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(Ours, table, morvik::ConvertYV12ToRGB32Table)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, sixbit_plain, morvik::ConvertYV12ToRGB32SixBit)->Apply(Sizes);
#if defined(__SSE2__)
BENCHMARK_CAPTURE(Ours, sixbit_sse2, morvik::ConvertYV12ToRGB32Sse2)->Apply(Sizes);
#endif
#if defined(__x86_64__)
BENCHMARK_CAPTURE(Ours, sixbit_avx2, morvik::ConvertYV12ToRGB32Avx2)->Apply(Sizes);
#endif
BENCHMARK(Swscale)->Apply(Sizes);
BENCHMARK(JpegOurs)->Apply(Sizes);
BENCHMARK(JpegLibjpegTurbo)->Apply(Sizes);
