// Pictures per second of the H.261 decoder (with and without the RGB render)
// and of libavcodec's h261 decoder (bare, and followed by libswscale's
// conversion to the same 32-bit RGB as the render's), on one CIF stream that
// libavcodec's encoder makes from moving test pictures. Each picture travels
// whole in one RTP payload.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AvcodecDecodeBench.h"
#include "codecs/h261/H261Codec.h"

namespace {

constexpr int kWidth = 352, kHeight = 288, kPictures = 50;

std::vector<std::vector<uint8_t>> MakePictures()
{
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H261);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    ctx->gop_size = 25;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 6;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    out = EncodeMovingPictures(ctx, kPictures);
    avcodec_free_context(&ctx);
    return out;
}

const std::vector<std::vector<uint8_t>>& Pictures()
{
    static const auto pictures = MakePictures();
    return pictures;
}

// One RTP packet per picture: the payload header says "starts at a picture".
std::vector<std::vector<uint8_t>> RtpPackets()
{
    std::vector<std::vector<uint8_t>> out;
    uint16_t seq = 0;
    for (const auto& pic : Pictures()) {
        std::vector<uint8_t> p = {0x80, 0x80 | 31, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0, 0, 1,
                                  0x01, 0, 0, 0};
        ++seq;
        p.insert(p.end(), pic.begin(), pic.end());
        out.push_back(std::move(p));
    }
    return out;
}

void RunOurs(benchmark::State& state, bool render)
{
    const auto packets = RtpPackets();
    if (packets.empty()) {
        state.SkipWithError("libavcodec has no h261 encoder");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state) {
        CH261Codec codec;
        codec.SetRenderInterval(render ? 0 : (1 << 30));
        for (const auto& p : packets) {
            codec.StorePacket(p.data(), int(p.size()));
            codec.Process();
        }
        benchmark::DoNotOptimize(codec.Picture()[1000]);
        pictures += int64_t(packets.size());
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_H261_Ours(benchmark::State& state) { RunOurs(state, false); }
void BM_H261_OursWithRgb(benchmark::State& state) { RunOurs(state, true); }

void BM_H261_Libavcodec(benchmark::State& state) { RunAvcodecDecoder(state, AV_CODEC_ID_H261, Pictures()); }

// The render's layout: 0x00RRGGBB words, blue first in memory.
void BM_H261_LibavcodecRgb32(benchmark::State& state)
{
    RunAvcodecDecoderRgb32(state, AV_CODEC_ID_H261, Pictures(), kWidth, kHeight);
}

} // namespace

BENCHMARK(BM_H261_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261_OursWithRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261_Libavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261_LibavcodecRgb32)->Unit(benchmark::kMillisecond);
