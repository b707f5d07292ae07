// Pictures per second of the MPEG-2 video decoder and of libavcodec's
// mpeg2video decoder (thread_count 1) on the same streams: 25 moving test
// pictures at 720 x 576 and 1920 x 1080 (GOPs of 12 with two B-pictures,
// about 3 bits a pixel a second), and a recorder's 2 Mbit/s 720 x 576 live
// stream (GOPs of 25, no B-pictures, 100 pictures). The half-size rows run our decoder in
// its reduced mode (B-pictures in their top-field lines) beside libavcodec at
// full size followed by libswscale to half size. The live-GOPs row keeps one
// decoder host across the live stream's GOPs, as the program does.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "AvcodecDecodeBench.h"
#include "codecs/DecoderExceptions.h"
#include "codecs/DecoderHost.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/StreamBuffer.h"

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
// live stream at that rate, GOPs of 25 without B-pictures.
Stream MakeStream(int width, int height, int kbitPerSecond)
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
        ctx->gop_size = 25;
        ctx->max_b_frames = 0;
        ctx->bit_rate = int64_t(kbitPerSecond) * 1000;
        ctx->rc_max_rate = ctx->bit_rate;
        ctx->rc_buffer_size = int(ctx->bit_rate / 2);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    out.pictures = kbitPerSecond == 0 ? kPictures : kLivePictures;
    out.packets = EncodeMovingPictures(ctx, out.pictures);
    for (const auto& p : out.packets)
        out.joined.insert(out.joined.end(), p.begin(), p.end());
    avcodec_free_context(&ctx);
    return out;
}

// The stream of a benchmark's arguments: width, height, rate (0 default).
const Stream& StreamOf(const benchmark::State& state)
{
    static std::map<std::tuple<int, int, int>, Stream> streams;
    const auto key = std::make_tuple(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    auto it = streams.find(key);
    if (it == streams.end())
        it = streams.emplace(key, MakeStream(std::get<0>(key), std::get<1>(key), std::get<2>(key))).first;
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

void RunOurs(benchmark::State& state, int halfSizeMode)
{
    const Stream& s = StreamOf(state);
    if (s.joined.empty()) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    int64_t pictures = 0;
    CStreamBuffer buffer;
    for (auto _ : state) {
        CMpegVideoDecoder decoder;
        decoder.SetHalfSizeMode(halfSizeMode);
        buffer.Attach(s.joined.data(), int32_t(s.joined.size()) + 1);
        decoder.AttachStream(&buffer, true);
        decoder.SetPictureCount(s.pictures);
        decoder.SetPosition(-1);
        decoder.Seek(0, false);
        for (int i = 0; i < s.pictures; ++i) {
            try {
                decoder.DecodeUpTo(i, nullptr, false, false, false, true);
            } catch (const Except&) {
                break;
            }
            ++pictures;
        }
        benchmark::DoNotOptimize(decoder.GetPlanes()[0][100]);
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// One decoder host kept across the GOPs of the live stream, each GOP fed as
// the program feeds a live camera's GOPs (its own sequence header; the last
// picture ends the stream).
void BM_MpegVideo_Ours_LiveGops(benchmark::State& state)
{
    static std::map<int, std::vector<oxtest_bench::Gop>> cuts;
    const Stream& s = StreamOf(state);
    if (s.joined.empty()) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    auto it = cuts.find(int(state.range(2)));
    if (it == cuts.end())
        it = cuts.emplace(int(state.range(2)), oxtest_bench::CutAtSequenceHeaders(s.joined)).first;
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

void BM_MpegVideo_Ours(benchmark::State& state) { RunOurs(state, 0); }
void BM_MpegVideo_Ours_Half(benchmark::State& state) { RunOurs(state, 1); }

void BM_MpegVideo_Libavcodec(benchmark::State& state)
{
    if (!kHeapKeepsBlocks)
        state.SetLabel("the heap did not take the setting to keep its blocks");
    RunAvcodecDecoder(state, AV_CODEC_ID_MPEG2VIDEO, StreamOf(state).packets);
}

// libavcodec's picture scaled to half size by libswscale (bilinear).
void BM_MpegVideo_Libavcodec_Half(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width / 2, height / 2, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> half(size_t(width / 2) * (height / 2) * 3 / 2);
    uint8_t* planes[3] = {half.data(), half.data() + (width / 2) * (height / 2),
                          half.data() + (width / 2) * (height / 2) * 5 / 4};
    const int pitches[3] = {width / 2, width / 4, width / 4};
    RunAvcodecDecoder(state, AV_CODEC_ID_MPEG2VIDEO, StreamOf(state).packets, [&](const AVFrame* frame) {
        sws_scale(sws, frame->data, frame->linesize, 0, height, planes, pitches);
    });
    sws_freeContext(sws);
}

} // namespace

BENCHMARK(BM_MpegVideo_Ours)->Args({720, 576, 0})->Args({1920, 1080, 0})->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_LiveGops)->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Libavcodec)->Args({720, 576, 0})->Args({1920, 1080, 0})->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Ours_Half)->Args({720, 576, 0})->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Libavcodec_Half)->Args({720, 576, 0})->Args({720, 576, 2000})->Unit(benchmark::kMillisecond);
