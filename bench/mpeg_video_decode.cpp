// Pictures per second of the MPEG-2 video decoder and of libavcodec's
// mpeg2video decoder (thread_count 1) on the same streams: 25 moving test
// pictures, GOPs of 12 with two B-pictures, at 720 x 576 and 1920 x 1080.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AvcodecDecodeBench.h"
#include "codecs/DecoderExceptions.h"
#include "codecs/MpegVideoDecoder.h"
#include "codecs/StreamBuffer.h"

namespace {

constexpr int kPictures = 25;

struct Stream {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> joined;
};

Stream MakeStream(int width, int height)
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
    ctx->gop_size = 12;
    ctx->max_b_frames = 2;
    ctx->bit_rate = int64_t(width) * height * 25 / 8; // about 3 bits a pixel a second
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    out.packets = EncodeMovingPictures(ctx, kPictures);
    for (const auto& p : out.packets)
        out.joined.insert(out.joined.end(), p.begin(), p.end());
    avcodec_free_context(&ctx);
    return out;
}

const Stream& StreamOf(int width, int height)
{
    static std::map<int, Stream> streams;
    auto it = streams.find(width);
    if (it == streams.end())
        it = streams.emplace(width, MakeStream(width, height)).first;
    return it->second;
}

void BM_MpegVideo_Ours(benchmark::State& state)
{
    const Stream& s = StreamOf(int(state.range(0)), int(state.range(1)));
    if (s.joined.empty()) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    int64_t pictures = 0;
    CStreamBuffer buffer;
    for (auto _ : state) {
        CMpegVideoDecoder decoder;
        buffer.Attach(s.joined.data(), int32_t(s.joined.size()) + 1);
        decoder.AttachStream(&buffer, true);
        decoder.SetPictureCount(kPictures);
        decoder.SetPosition(-1);
        decoder.Seek(0, false);
        for (int i = 0; i < kPictures; ++i) {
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

void BM_MpegVideo_Libavcodec(benchmark::State& state)
{
    RunAvcodecDecoder(state, AV_CODEC_ID_MPEG2VIDEO, StreamOf(int(state.range(0)), int(state.range(1))).packets);
}

} // namespace

BENCHMARK(BM_MpegVideo_Ours)->Args({720, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegVideo_Libavcodec)->Args({720, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
