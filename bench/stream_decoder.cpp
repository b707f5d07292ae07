// The stream decoder on 720 x 576 MPEG-2 GOPs (closed GOPs with two
// B-pictures, made by libavcodec at start-up) fed through its queue:
// - BM_StreamDecoder_Play: pictures per second played through attach, open,
//   add, position and play on a fake clock (decode and presentation only);
//   it also reports how many such 25 fps streams one "CCodecMPEG" thread
//   serves before its load level reaches 2 (work share x (P + 1) > 0.8);
// - BM_StreamDecoder_Libavcodec: libavcodec's mpeg2video decoder, one
//   thread, on the same GOPs;
// - BM_StreamDecoder_Jitter: 200 pictures on the real clock, each turn
//   followed by the decode thread's wait for the due time; median and worst
//   distance of a presentation from 40 ms steps after the first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "AvcodecDecodeBench.h"
#include "StreamFeeder.h"
#include "render/CodecMPEG.h"
#include "render/MpegClock.h"
#include "render/SplitPicture.h"
#include "render/StreamDecoder.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kPictures = 200;
constexpr int64_t kFirstTimeMs = 13'000'000'000'000;

struct Stream {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<streamfeed::Gop> gops;
};

const Stream& TheStream()
{
    static Stream s = [] {
        Stream out;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
        if (!codec)
            return out;
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->width = kWidth;
        ctx->height = kHeight;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = {1, 25};
        ctx->gop_size = 12;
        ctx->max_b_frames = 2;
        ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        ctx->bit_rate = int64_t(kWidth) * kHeight * 25 / 8;
        // Closed GOPs need the scene-change detection off.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "sc_threshold", "1000000000", 0);
        const int opened = avcodec_open2(ctx, codec, &options);
        av_dict_free(&options);
        if (opened == 0) {
            out.packets = EncodeMovingPictures(ctx, kPictures);
            std::vector<uint8_t> joined;
            for (const auto& p : out.packets)
                joined.insert(joined.end(), p.begin(), p.end());
            out.gops = streamfeed::cutVideoGops(joined);
        }
        avcodec_free_context(&ctx);
        return out;
    }();
    return s;
}

// One split playing the stream from its queue: slots are refilled as the
// decoder gives them back.
struct Player {
    explicit Player(ox::IMpegClock* clock) : decoder(clock)
    {
        picture.init(0);
        picture.lock(false);
        picture.setSize(kWidth, kHeight, 32);
        picture.setSourceSize(kWidth, kHeight, 32);
        picture.allocBuffer(4);
        picture.unlock(false);
        decoder.init(0, &picture);
        const auto frame = feeder.attachFrame(ox::StreamDecoder::kAttach);
        decoder.attachStream(frame.data(), frame.size());
    }
    // Starts playing; the rest of the GOPs are added by feed().
    void start()
    {
        const auto& gops = TheStream().gops;
        next = 0;
        feeder.fill(0, gops[0], "MPG2", kFirstTimeMs);
        feeder.open(0);
        feeder.add(0, false);
        feeder.position(0);
        feeder.play(true);
        next = 1;
        feed();
    }
    // Keeps up to four GOPs queued ahead.
    void feed()
    {
        const auto& gops = TheStream().gops;
        while (next < gops.size() && decoder.pendingSlots().size() < 4) {
            const int slot = feeder.queue->freeSlot();
            if (slot < 0)
                return;
            feeder.fill(slot, gops[next], "MPG2", kFirstTimeMs);
            feeder.add(slot, true);
            ++next;
            decoder.tick();
        }
    }
    bool done() const { return next >= TheStream().gops.size() && feeder.queue->report().needData; }

    ox::CSplitPicture picture;
    ox::StreamDecoder decoder;
    streamfeed::Feeder feeder{0};
    size_t next = 0;
};

void BM_StreamDecoder_Play(benchmark::State& state)
{
    if (TheStream().gops.size() < 2) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    int64_t pictures = 0;
    double seconds = 0;
    for (auto _ : state) {
        streamfeed::FakeMpegClock clock;
        Player player(&clock);
        player.start();
        int64_t last = player.decoder.lastPresentMs();
        const auto begin = std::chrono::steady_clock::now();
        for (int turn = 0; turn < 20 * kPictures && !player.done(); ++turn) {
            clock.set(std::max(clock.nowMs(), player.decoder.dueMs()));
            player.decoder.tick();
            player.feed();
            if (player.decoder.lastPresentMs() != last) {
                last = player.decoder.lastPresentMs();
                ++pictures;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    // Work share of one 25 fps stream, and the most streams whose load
    // stays below level 2.
    const double share = pictures > 0 ? seconds / double(pictures) * 25.0 : 1.0;
    int streams = 0;
    while (share * (streams + 2) <= 0.8)
        ++streams;
    state.counters["streams_below_load_2"] = streams;
}

void BM_StreamDecoder_Libavcodec(benchmark::State& state)
{
    RunAvcodecDecoder(state, AV_CODEC_ID_MPEG2VIDEO, TheStream().packets);
}

void BM_StreamDecoder_Jitter(benchmark::State& state)
{
    if (TheStream().gops.size() < 2) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    std::vector<double> late;
    for (auto _ : state) {
        ox::IMpegClock& clock = ox::SystemMpegClock();
        ox::CCodecMPEG codec(&clock);
        Player player(&clock);
        player.start();
        const auto steps = ox::MpegSleepStepsFor(clock.timerPeriodMs());
        int64_t last = player.decoder.lastPresentMs();
        auto start = std::chrono::steady_clock::now();
        int shown = 0;
        while (shown < kPictures && !player.done()) {
            player.decoder.tick();
            player.feed();
            if (player.decoder.lastPresentMs() != last) {
                last = player.decoder.lastPresentMs();
                const double nowMs =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (shown == 0)
                    start = std::chrono::steady_clock::now();
                else
                    late.push_back(nowMs - 40.0 * shown);
                ++shown;
            }
            codec.waitForDue(player.decoder.dueMs(), clock.nowMs(), steps);
        }
    }
    for (double& v : late)
        v = std::abs(v);
    std::sort(late.begin(), late.end());
    state.counters["median_jitter_ms"] = late.empty() ? 0.0 : late[late.size() / 2];
    state.counters["worst_jitter_ms"] = late.empty() ? 0.0 : late.back();
}

} // namespace

BENCHMARK(BM_StreamDecoder_Play)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecoder_Libavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecoder_Jitter)->Iterations(1)->Unit(benchmark::kMillisecond);
