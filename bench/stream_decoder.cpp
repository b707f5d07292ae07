// The stream decoder on 720 x 576 MPEG-2 GOPs (closed GOPs with two
// B-pictures, made by libavcodec at start-up) fed through its queue:
// - BM_StreamDecoder_Play: pictures per second played through attach, open,
//   add, position and play on a fake clock (decode and presentation only);
//   it also reports how many such 25 fps streams one "CCodecMPEG" thread
//   serves before its load level reaches 2 (work share x (P + 1) > 0.8);
// - BM_StreamDecoder_Libavcodec: libavcodec's mpeg2video decoder, one
//   thread, on the same GOPs;
// - BM_StreamDecoder_LibavcodecRgb32: the same, each picture then converted
//   to 32-bit RGB at full size by libswscale, as the stream decoder converts
//   every picture it presents into its RGB output (the like-for-like
//   reference of the play row);
// - BM_StreamDecoder_Jitter: 200 pictures on the real clock, each turn
//   followed by the decode thread's wait for the due time; median and worst
//   distance of a presentation from 40 ms steps after the first;
// - BM_StreamDecoder_Splits/N: N splits served by one decode thread on the
//   real clock for 4 s, the thread pinned to two cores: pictures shown per
//   second from its first picture by the slowest and the median split, the
//   longest gap between two pictures of a split, and the thread's CPU share
//   of one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "AvcodecDecodeBench.h"
#include "StreamFeeder.h"
#include "render/stream/CodecMPEG.h"
#include "render/stream/MpegClock.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"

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

void BM_StreamDecoder_LibavcodecRgb32(benchmark::State& state)
{
    RunAvcodecDecoderRgb32(state, AV_CODEC_ID_MPEG2VIDEO, TheStream().packets, kWidth, kHeight);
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

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Pins the calling thread to the first two processors it may run on; the
// destructor gives the old set back.
struct TwoCorePin {
    TwoCorePin()
    {
        pinned = sched_getaffinity(0, sizeof(old), &old) == 0;
        if (!pinned)
            return;
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &old)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        pinned = sched_setaffinity(0, sizeof(two), &two) == 0;
    }
    ~TwoCorePin()
    {
        if (pinned)
            sched_setaffinity(0, sizeof(old), &old);
    }
    cpu_set_t old{};
    bool pinned = false;
};

void BM_StreamDecoder_Splits(benchmark::State& state)
{
    if (TheStream().gops.size() < 2) {
        state.SkipWithError("libavcodec has no mpeg2video encoder");
        return;
    }
    constexpr double kRunSeconds = 4.0;
    const size_t splits = size_t(state.range(0));
    TwoCorePin pin;
    std::vector<double> rates, gaps;
    double cpuShare = 0;
    for (auto _ : state) {
        ox::IMpegClock& clock = ox::SystemMpegClock();
        ox::CCodecMPEG codec(&clock);
        std::vector<std::unique_ptr<Player>> players;
        for (size_t i = 0; i < splits; ++i) {
            players.push_back(std::make_unique<Player>(&clock));
            players.back()->start();
        }
        const auto steps = ox::MpegSleepStepsFor(clock.timerPeriodMs());
        std::vector<int64_t> last(splits), shown(splits);
        std::vector<double> firstAt(splits, 0.0), lastAt(splits, 0.0), longest(splits, 0.0);
        for (size_t i = 0; i < splits; ++i)
            last[i] = players[i]->decoder.lastPresentMs();
        const auto begin = std::chrono::steady_clock::now();
        const double cpuBegin = ThreadCpuSeconds();
        double elapsed = 0;
        while (elapsed < kRunSeconds) {
            int64_t due = INT64_MAX;
            for (size_t i = 0; i < splits; ++i) {
                Player& p = *players[i];
                p.decoder.tick();
                p.feed();
                elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                if (p.decoder.lastPresentMs() != last[i]) {
                    last[i] = p.decoder.lastPresentMs();
                    if (shown[i]++ == 0)
                        firstAt[i] = elapsed;
                    else
                        longest[i] = std::max(longest[i], elapsed - lastAt[i]);
                    lastAt[i] = elapsed;
                }
                due = std::min(due, p.decoder.dueMs());
            }
            codec.waitForDue(due, clock.nowMs(), steps);
        }
        cpuShare = (ThreadCpuSeconds() - cpuBegin) / elapsed;
        // From each split's first picture on: start-up is not counted.
        for (size_t i = 0; i < splits; ++i) {
            const double span = elapsed - firstAt[i];
            rates.push_back(shown[i] > 1 && span > 0 ? double(shown[i] - 1) / span : 0.0);
            gaps.push_back(shown[i] > 0 ? std::max(longest[i], elapsed - lastAt[i]) : elapsed);
        }
    }
    std::sort(rates.begin(), rates.end());
    std::sort(gaps.begin(), gaps.end());
    state.counters["slowest_split_pictures/s"] = rates.empty() ? 0.0 : rates.front();
    state.counters["median_split_pictures/s"] = rates.empty() ? 0.0 : rates[rates.size() / 2];
    state.counters["longest_gap_ms"] = gaps.empty() ? 0.0 : gaps.back() * 1000.0;
    state.counters["decode_thread_cpu_%"] = cpuShare * 100.0;
    state.counters["pinned_two_cores"] = pin.pinned ? 1 : 0;
}

} // namespace

BENCHMARK(BM_StreamDecoder_Play)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecoder_Libavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecoder_LibavcodecRgb32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecoder_Jitter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDecoder_Splits)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);
