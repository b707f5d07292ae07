// Pictures per second of the MPEG-2 video decoder and of libavcodec's
// mpeg2video decoder (thread_count 1) on the same streams: 25 moving test
// pictures at 720 x 576 and 1920 x 1080 (GOPs of 12 with two B-pictures,
// about 3 bits a pixel a second), and a recorder's 2 Mbit/s 720 x 576 live
// stream (GOPs of 25, no B-pictures, 100 pictures), and the same at 4 Mbit/s;
// the noisy rows add a camera's grain to the 4 Mbit/s live stream and the
// 1920 x 1080 stream (and the live-GOPs form on the former). The half-size rows run our decoder in
// its reduced mode (B-pictures in their top-field lines) beside libavcodec at
// full size followed by libswscale to half size, and beside our own full-size
// decode of the same stream (the ratio of that pair is full time / half
// time). The shown rows decode and draw each picture into a 32-bit RGB
// surface of the size the program gives the decoder, half size (mode 2)
// beside full size on the same stream, also on the 4 Mbit/s live stream in
// GOPs of 12 with two B-pictures (fourth argument 1); the Shown32 rows do the
// same for 32 decoders of the noisy live stream with B-pictures, taking their
// pictures in turn as the program's 32 splits do, and the Shown8 rows for 8
// decoders of the noisy 12 Mbit/s 1920 x 1080 stream with B-pictures, as one
// of the program's two decode lanes takes 16 such splits. The live-GOPs row keeps one
// decoder host across the live stream's GOPs, as the program does.
// libavcodec runs twice on every stream: with its default inverse transform
// (whose pictures differ a little from ours) and with the xvid transform,
// whose pictures equal ours bit for bit; each of its rows is labelled with
// the largest difference of any sample from ours on that stream.
#include <benchmark/benchmark.h>

#include "InterleavedMain.h"

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "AvcodecDecodeBench.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/DecoderHost.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "core/data/OutputSurface.h"

namespace {

// Each run of either side makes a new decoder. Ours takes its frame stores
// from its pool; libavcodec's frame buffers come from the heap, which by
// default hands large freed blocks back to the system or not depending on
// what ran before, so its 1080-line pictures faulted their pages in anew in
// some orders of the rows and not in others. The heap keeps its blocks here:
// both sides reuse their memory in every order.
const bool kHeapKeepsBlocks = [] {
    return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
}();

constexpr int kPictures = 25;
constexpr int kLivePictures = 100; // four GOPs of the live stream

struct Stream {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> joined;
    int pictures = 0;
};

// kbitPerSecond 0: the default rate, GOPs of 12 with two B-pictures; else a
// live stream at that rate, GOPs of 25 without B-pictures, or with
// bPictures GOPs of 12 with two B-pictures (as many recorders send). noise:
// the largest sensor noise added to each sample (0 none).
Stream MakeStream(int width, int height, int kbitPerSecond, int noise, bool bPictures = false)
{
    Stream out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    if (kbitPerSecond == 0) {
        ctx->gop_size = 12;
        ctx->max_b_frames = 2;
        ctx->bit_rate = int64_t(width) * height * 25 / 8; // about 3 bits a pixel a second
    } else {
        ctx->gop_size = bPictures ? 12 : 25;
        ctx->max_b_frames = bPictures ? 2 : 0;
        ctx->bit_rate = int64_t(kbitPerSecond) * 1000;
        ctx->rc_max_rate = ctx->bit_rate;
        ctx->rc_buffer_size = int(ctx->bit_rate / 2);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    out.pictures = kbitPerSecond == 0 ? kPictures : kLivePictures;
    out.packets = EncodeMovingPictures(ctx, out.pictures, noise);
    for (const auto& p : out.packets)
        out.joined.insert(out.joined.end(), p.begin(), p.end());
    avcodec_free_context(&ctx);
    return out;
}

// The noise of the noisy rows: a camera's grain, which leaves many small
// coefficients in every block, so reading them weighs more than in the clean
// streams.
constexpr int kCameraNoise = 12;

// The stream of a benchmark's arguments: width, height, rate (0 default),
// with the given noise, and at a live rate with or without B-pictures.
const Stream& StreamOf(const benchmark::State& state, int noise = 0, bool bPictures = false)
{
    static std::map<std::tuple<int, int, int, int, bool>, Stream> streams;
    const auto key = std::make_tuple(int(state.range(0)), int(state.range(1)), int(state.range(2)), noise, bPictures);
    auto it = streams.find(key);
    if (it == streams.end())
        it = streams
                 .emplace(key, MakeStream(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key),
                                          std::get<4>(key)))
                 .first;
    return it->second;
}

namespace oxtest_bench {

struct Gop {
    std::vector<uint8_t> bytes;
    int pictures = 0;
};

// Cuts an elementary stream before each sequence header (the encoder writes
// one per GOP); a GOP's pictures are its picture start codes.
std::vector<Gop> CutAtSequenceHeaders(const std::vector<uint8_t>& es)
{
    std::vector<Gop> gops;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        if (es[i + 3] == 0xB3)
            gops.emplace_back();
        else if (es[i + 3] == 0x00 && !gops.empty())
            ++gops.back().pictures;
    }
    size_t start = 0;
    size_t g = 0;
    for (size_t i = 0; i + 3 < es.size() && g < gops.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) {
            if (i > start && g > 0)
                gops[g - 1].bytes.assign(es.begin() + std::ptrdiff_t(start), es.begin() + std::ptrdiff_t(i));
            start = i;
            ++g;
        }
    if (g > 0)
        gops[g - 1].bytes.assign(es.begin() + std::ptrdiff_t(start), es.end());
    return gops;
}

} // namespace oxtest_bench

// Attaches the whole stream to `decoder` through `buffer` and seeks to its
// first picture.
void StartOurs(CMpegVideoDecoder& decoder, CStreamBuffer& buffer, const Stream& s)
{
    buffer.Attach(s.joined.data(), int32_t(s.joined.size()) + 1);
    decoder.AttachStream(&buffer, true);
    decoder.SetPictureCount(s.pictures);
    decoder.SetPosition(-1);
    decoder.Seek(0, false);
}

// Decodes picture i at full quality; false where the decoder gives up.
bool DecodeOurs(CMpegVideoDecoder& decoder, int i)
{
    try {
        decoder.DecodeUpTo(i, nullptr, false, false, false, true);
    } catch (const Except&) {
        return false;
    }
    return true;
}

// Decodes the row's stream with our decoder once an iteration, `decode`
// taking picture i (false: the stream ends there), and counts the pictures a
// second; the row is skipped when libavcodec could not encode the stream.
template <typename Decode>
void RunOurDecoder(benchmark::State& state, const Stream& s, int halfSizeMode, Decode decode)
{
    if (s.joined.empty()) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    int64_t pictures = 0;
    CStreamBuffer buffer;
    for (auto _ : state) {
        CMpegVideoDecoder decoder;
        decoder.SetHalfSizeMode(halfSizeMode);
        StartOurs(decoder, buffer, s);
        for (int i = 0; i < s.pictures && decode(decoder, i); ++i)
            ++pictures;
        benchmark::DoNotOptimize(decoder.GetPlanes()[0][100]);
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void RunOurs(benchmark::State& state, int halfSizeMode, int noise = 0)
{
    RunOurDecoder(state, StreamOf(state, noise), halfSizeMode,
                  [](CMpegVideoDecoder& decoder, int i) { return DecodeOurs(decoder, i); });
}

// A 32-bit RGB surface over `pixels` (sized here) of the size the program
// gives the decoder of the row's stream in `halfSizeMode`.
OutputSurface ShownSurface(const benchmark::State& state, int halfSizeMode, std::vector<uint8_t>& pixels)
{
    const int width = int(state.range(0)) >> (halfSizeMode > 1 ? 1 : 0);
    const int height = int(state.range(1)) >> (halfSizeMode > 0 ? 1 : 0);
    pixels.assign(size_t(width) * height * 4, 0);
    OutputSurface surface;
    surface.memory = pixels.data();
    surface.width = width;
    surface.height = height;
    surface.pitch = width * 4;
    surface.lumaRows = height;
    surface.format = kSurfaceRgb32;
    return surface;
}

// Decoded and drawn into a 32-bit RGB surface of the size the program gives
// the decoder: the whole picture at full size, half width and half height in
// half-size mode 2 (the picture of a small split). The fourth argument 1:
// the live stream with B-pictures.
void RunOursShown(benchmark::State& state, int halfSizeMode)
{
    std::vector<uint8_t> pixels;
    const OutputSurface surface = ShownSurface(state, halfSizeMode, pixels);
    RunOurDecoder(state, StreamOf(state, 0, state.range(3) != 0), halfSizeMode, [&](CMpegVideoDecoder& decoder, int i) {
        try {
            decoder.DecodeUpTo(i, &surface, false, false, false, true);
        } catch (const Except&) {
            return false;
        }
        benchmark::DoNotOptimize(pixels[100]);
        return true;
    });
}

// As the shown rows, but `splits` decoders of the noisy live stream with
// B-pictures take their pictures in turn, each drawing into its own surface:
// the working set of many live splits, whose pictures no longer sit in the
// caches.
void RunOursShownMany(benchmark::State& state, int halfSizeMode, int splits)
{
    const Stream& s = StreamOf(state, kCameraNoise, true);
    if (s.joined.empty()) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    std::vector<std::vector<uint8_t>> pixels(splits);
    std::vector<OutputSurface> surfaces;
    for (auto& p : pixels)
        surfaces.push_back(ShownSurface(state, halfSizeMode, p));
    int64_t pictures = 0;
    std::vector<CStreamBuffer> buffers(splits);
    for (auto _ : state) {
        std::vector<std::unique_ptr<CMpegVideoDecoder>> decoders;
        for (int k = 0; k < splits; ++k) {
            decoders.push_back(std::make_unique<CMpegVideoDecoder>());
            decoders.back()->SetHalfSizeMode(halfSizeMode);
            StartOurs(*decoders.back(), buffers[k], s);
        }
        for (int i = 0; i < s.pictures; ++i)
            for (int k = 0; k < splits; ++k) {
                try {
                    decoders[k]->DecodeUpTo(i, &surfaces[k], false, false, false, true);
                } catch (const Except&) {
                    continue;
                }
                ++pictures;
            }
        benchmark::DoNotOptimize(pixels[0][100]);
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_MpegVideo_Ours_Shown32(benchmark::State& state) { RunOursShownMany(state, 0, 32); }
void BM_MpegVideo_Ours_Half_Shown32(benchmark::State& state) { RunOursShownMany(state, 2, 32); }
void BM_MpegVideo_Ours_Shown8(benchmark::State& state) { RunOursShownMany(state, 0, 8); }
void BM_MpegVideo_Ours_Half_Shown8(benchmark::State& state) { RunOursShownMany(state, 2, 8); }
void BM_MpegVideo_Ours_Shown(benchmark::State& state) { RunOursShown(state, 0); }
void BM_MpegVideo_Ours_Half_Shown(benchmark::State& state) { RunOursShown(state, 2); }

// One decoder host kept across the GOPs of the live stream, each GOP fed as
// the program feeds a live camera's GOPs (its own sequence header; the last
// picture ends the stream).
void RunOursLiveGops(benchmark::State& state, int noise)
{
    static std::map<const Stream*, std::vector<oxtest_bench::Gop>> cuts;
    const Stream& s = StreamOf(state, noise);
    if (s.joined.empty()) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    auto it = cuts.find(&s);
    if (it == cuts.end())
        it = cuts.emplace(&s, oxtest_bench::CutAtSequenceHeaders(s.joined)).first;
    const auto& gops = it->second;
    constexpr int kMpegVideo = 0;
    int64_t pictures = 0;
    CDecoderHost host;
    for (auto _ : state) {
        for (const auto& gop : gops) {
            host.DecodeVideo(gop.bytes.data(), int(gop.bytes.size()), kMpegVideo, gop.pictures);
            for (int i = 0; i < gop.pictures; ++i)
                if (host.DecodeUpTo(i, false, i + 1 < gop.pictures, false, i == 0) == i)
                    ++pictures;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_MpegVideo_Ours_LiveGops(benchmark::State& state) { RunOursLiveGops(state, 0); }
void BM_MpegVideo_Ours_LiveGops_Noisy(benchmark::State& state) { RunOursLiveGops(state, kCameraNoise); }

// Our full-size pictures of a stream in display order, each its three planes
// packed without padding.
std::vector<std::vector<uint8_t>> OurPictures(const Stream& s, int width, int height)
{
    std::vector<std::vector<uint8_t>> pictures;
    CStreamBuffer buffer;
    CMpegVideoDecoder decoder;
    StartOurs(decoder, buffer, s);
    for (int i = 0; i < s.pictures && DecodeOurs(decoder, i); ++i) {
        std::vector<uint8_t> picture;
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = decoder.GetPlanes()[p] + std::ptrdiff_t(y) * decoder.GetPlanePitches()[p];
                picture.insert(picture.end(), row, row + w);
            }
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// The largest difference of a sample of libavcodec's pictures (with the given
// inverse transform) from ours; -1 when the picture counts differ.
int ComputeLargestDifference(const Stream& s, int width, int height, int idctAlgo)
{
    const auto ours = OurPictures(s, width, height);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->idct_algo = idctAlgo;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t index = 0;
    int largest = 0;
    auto compare = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (index >= ours.size()) {
                largest = -1;
                continue;
            }
            const uint8_t* mine = ours[index++].data();
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
                for (int y = 0; y < h; ++y, mine += w)
                    for (int x = 0; x < w; ++x)
                        largest = std::max(largest, std::abs(int(frame->data[p][y * frame->linesize[p] + x]) - mine[x]));
            }
        }
    };
    for (const auto& p : s.packets) {
        av_new_packet(pkt, int(p.size()));
        std::memcpy(pkt->data, p.data(), p.size());
        if (avcodec_send_packet(ctx, pkt) == 0)
            compare();
        av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    compare();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return largest < 0 || index != ours.size() ? -1 : largest;
}

// The same, worked out once per stream and transform: the bench calls a row
// again for every repetition.
int LargestDifference(const Stream& s, int width, int height, int idctAlgo)
{
    static std::map<std::pair<const Stream*, int>, int> known;
    const auto key = std::make_pair(&s, idctAlgo);
    auto it = known.find(key);
    if (it == known.end())
        it = known.emplace(key, ComputeLargestDifference(s, width, height, idctAlgo)).first;
    return it->second;
}

void RunLibavcodec(benchmark::State& state, int idctAlgo, int noise = 0)
{
    const Stream& s = StreamOf(state, noise);
    const int width = int(state.range(0)), height = int(state.range(1));
    std::string label = idctAlgo == FF_IDCT_AUTO ? "default transform" : "xvid transform";
    if (!s.packets.empty()) {
        const int largest = LargestDifference(s, width, height, idctAlgo);
        label += largest < 0 ? ", picture count differs from ours"
                             : ", largest difference from ours " + std::to_string(largest);
    }
    if (!kHeapKeepsBlocks)
        label += "; the heap did not take the setting to keep its blocks";
    state.SetLabel(label);
    RunAvcodecDecoder(state, AV_CODEC_ID_MPEG2VIDEO, s.packets, {},
                      [idctAlgo](AVCodecContext* ctx) { ctx->idct_algo = idctAlgo; });
}

void BM_MpegVideo_Ours(benchmark::State& state) { RunOurs(state, 0); }
void BM_MpegVideo_Ours_Half(benchmark::State& state) { RunOurs(state, 1); }

void BM_MpegVideo_Libavcodec(benchmark::State& state) { RunLibavcodec(state, FF_IDCT_AUTO); }
void BM_MpegVideo_LibavcodecXvidIdct(benchmark::State& state) { RunLibavcodec(state, FF_IDCT_XVID); }

void BM_MpegVideo_Ours_Noisy(benchmark::State& state) { RunOurs(state, 0, kCameraNoise); }
void BM_MpegVideo_Libavcodec_Noisy(benchmark::State& state) { RunLibavcodec(state, FF_IDCT_AUTO, kCameraNoise); }
void BM_MpegVideo_LibavcodecXvidIdct_Noisy(benchmark::State& state)
{
    RunLibavcodec(state, FF_IDCT_XVID, kCameraNoise);
}

// libavcodec's picture scaled to half size by libswscale (bilinear).
void RunLibavcodecHalf(benchmark::State& state, int idctAlgo)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width / 2, height / 2, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> half(size_t(width / 2) * (height / 2) * 3 / 2);
    uint8_t* planes[3] = {half.data(), half.data() + (width / 2) * (height / 2),
                          half.data() + (width / 2) * (height / 2) * 5 / 4};
    const int pitches[3] = {width / 2, width / 4, width / 4};
    state.SetLabel(idctAlgo == FF_IDCT_AUTO ? "default transform" : "xvid transform");
    RunAvcodecDecoder(
        state, AV_CODEC_ID_MPEG2VIDEO, StreamOf(state).packets,
        [&](const AVFrame* frame) { sws_scale(sws, frame->data, frame->linesize, 0, height, planes, pitches); },
        [idctAlgo](AVCodecContext* ctx) { ctx->idct_algo = idctAlgo; });
    sws_freeContext(sws);
}

void BM_MpegVideo_Libavcodec_Half(benchmark::State& state) { RunLibavcodecHalf(state, FF_IDCT_AUTO); }
void BM_MpegVideo_LibavcodecXvidIdct_Half(benchmark::State& state) { RunLibavcodecHalf(state, FF_IDCT_XVID); }

} // namespace

BENCHMARK(BM_MpegVideo_Ours)->Args({720, 576, 0})->Args({1920, 1080, 0})->Args({720, 576, 2000})->Args({720, 576, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_LiveGops)->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Libavcodec)->Args({720, 576, 0})->Args({1920, 1080, 0})->Args({720, 576, 2000})->Args({720, 576, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_LibavcodecXvidIdct)->Args({720, 576, 0})->Args({1920, 1080, 0})->Args({720, 576, 2000})->Args({720, 576, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Noisy)->Args({720, 576, 4000})->Args({1920, 1080, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_LiveGops_Noisy)->Args({720, 576, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Libavcodec_Noisy)->Args({720, 576, 4000})->Args({1920, 1080, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_LibavcodecXvidIdct_Noisy)->Args({720, 576, 4000})->Args({1920, 1080, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Half)->Args({720, 576, 0})->Args({1920, 1080, 0})->Args({720, 576, 2000})->Args({720, 576, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Shown)->Args({1920, 1080, 0, 0})->Args({720, 576, 4000, 0})->Args({720, 576, 4000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Half_Shown)->Args({1920, 1080, 0, 0})->Args({720, 576, 4000, 0})->Args({720, 576, 4000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Shown32)->Args({720, 576, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Half_Shown32)->Args({720, 576, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Shown8)->Args({1920, 1080, 12000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Half_Shown8)->Args({1920, 1080, 12000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Libavcodec_Half)->Args({720, 576, 0})->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_LibavcodecXvidIdct_Half)->Args({720, 576, 0})->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);

OXLEN_BENCH_MAIN({"BM_MpegVideo_Ours", "BM_MpegVideo_Libavcodec"}, {"BM_MpegVideo_Ours", "BM_MpegVideo_LibavcodecXvidIdct"},
                 {"BM_MpegVideo_Ours_LiveGops", "BM_MpegVideo_Libavcodec"},
                 {"BM_MpegVideo_Ours_LiveGops", "BM_MpegVideo_LibavcodecXvidIdct"},
                 {"BM_MpegVideo_Ours_Noisy", "BM_MpegVideo_Libavcodec_Noisy"},
                 {"BM_MpegVideo_Ours_Noisy", "BM_MpegVideo_LibavcodecXvidIdct_Noisy"},
                 {"BM_MpegVideo_Ours_LiveGops_Noisy", "BM_MpegVideo_Libavcodec_Noisy"},
                 {"BM_MpegVideo_Ours_LiveGops_Noisy", "BM_MpegVideo_LibavcodecXvidIdct_Noisy"},
                 {"BM_MpegVideo_Ours_Half", "BM_MpegVideo_Libavcodec_Half"},
                 {"BM_MpegVideo_Ours_Half", "BM_MpegVideo_LibavcodecXvidIdct_Half"},
                 {"BM_MpegVideo_Ours_Half", "BM_MpegVideo_Ours"},
                 {"BM_MpegVideo_Ours_Half_Shown", "BM_MpegVideo_Ours_Shown"},
                 {"BM_MpegVideo_Ours_Half_Shown32", "BM_MpegVideo_Ours_Shown32"},
                 {"BM_MpegVideo_Ours_Half_Shown8", "BM_MpegVideo_Ours_Shown8"})
