// Milliseconds per picture of the H.264-kind decoder (plain and SIMD kernels)
// and of libavcodec's H.264 decoder (one thread) on the standard twin of the
// same I/P/B pictures, which carries the same decisions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/H264KindDecoding.h"
#include "bench/MovingPicture.h"
#include "morvik/decoders/h264/H264Dec.h"
#include "morvik/decoders/h264/H264Kernels.h"
#include "tools/h264kind/H264KindEncoder.h"

namespace {

struct Stream {
    int width = 0, height = 0, pictures = 0;
    // Each entry pairs a group's type with the encoded frames of that group in coding order. The
    // twin carries the same pictures as one continuous H.264 stream.
    std::vector<std::pair<int, std::vector<uint8_t>>> groups;
    std::vector<uint8_t> twin;
};

const Stream& MakeStream(int w, int h, int qp)
{
    // Streams are kept by size and QP, so each one is encoded once and shared by all benchmarks
    // with these arguments. A std::map does not move its elements, so references handed out
    // earlier stay valid when others are added.
    static std::map<std::tuple<int, int, int>, Stream> streams;
    Stream& s = streams[{w, h, qp}];
    // A picture count above zero marks a finished stream. If the encoder cannot start, the count
    // stays 0 and the callers skip their benchmark.
    if (s.pictures)
        return s;
    s.width = w;
    s.height = h;
    h264kind::H264KindEncoder encoder(w, h, qp, 7, std::string(OXLEN_SOURCE_DIR) + "/../shared/standards/h264.txt");
    if (!encoder.ok())
        return s;
    // The headers have to stand before the first picture, since the decoder needs them to read it.
    s.twin = encoder.twinHeaders();
    // Key group, then groups of an anchor and two B pictures.
    int display = 0;
    // One key picture and nine groups of three make 28 pictures.
    for (int g = 0; g < 10; ++g) {
        std::vector<uint8_t> group;
        // Encodes one test picture and appends its two forms to the group and to the twin, which
        // keeps both streams in the same order.
        auto add = [&](int type, int index, int size, int b) {
            const auto e = encoder.encode(type, MovingPicture(w, h, index).data(), index, size, b);
            group.insert(group.end(), e.frame.begin(), e.frame.end());
            s.twin.insert(s.twin.end(), e.twin.begin(), e.twin.end());
            ++s.pictures;
        };
        if (g == 0) {
            add(h264kind::kI, 0, 1, 0);
            s.groups.emplace_back(h264kind::kGroupKey, group);
            display = 1;
            continue;
        }
        // The anchor is coded first although it is shown last, because the B pictures also refer
        // to it. With display = 1, the P picture is number 3, followed by B pictures 1 and 2, and
        // the next group starts at 4.
        add(h264kind::kP, display + 2, 3, 0);
        add(h264kind::kB, display, 3, 1);
        add(h264kind::kB, display + 1, 3, 2);
        display += 3;
        s.groups.emplace_back(h264kind::kGroupTwoB, group);
    }
    return s;
}

void Ours(benchmark::State& state, bool simd)
{
    const Stream& s = MakeStream(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!s.pictures) {
        state.SkipWithError("no standard tables");
        return;
    }
    // The selection outlasts this call. Flags of 0 choose the plain kernels, and the processor's
    // own are put back after the run so that later benchmarks do not inherit the plain ones.
    morvik::h264::H264SelectKernels(simd ? morvik::h264::H264GetCpuFlags() : 0);
    DecodeH264KindGroups(state, s.width, s.height, s.groups, s.pictures);
    // The inverted rate gives seconds per picture: 28 pictures in 56 ms show as 0.002.
    state.counters["per_picture"] =
        benchmark::Counter(double(s.pictures), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    morvik::h264::H264SelectKernels(morvik::h264::H264GetCpuFlags());
}

void Libavcodec(benchmark::State& state)
{
    const Stream& s = MakeStream(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!s.pictures) {
        state.SkipWithError("no standard tables");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        // Must be set before the codec is opened. One thread keeps the figure a per-core cost.
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        const uint8_t* data = s.twin.data();
        int left = int(s.twin.size());
        // Runs after each packet, so that waiting output does not make the decoder refuse the next
        // one.
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0)
                benchmark::DoNotOptimize(frame->data[0][0]);
        };
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            // The parser cuts the byte stream into pictures. It may consume bytes without giving a
            // picture yet, so the position moves by used while a packet is sent only when outSize
            // is not 0.
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            data += used;
            left -= used;
            if (outSize) {
                // The packet only borrows the parser's bytes and owns no buffer, so freeing the
                // packet later does not free them.
                packet->data = out;
                packet->size = outSize;
                avcodec_send_packet(ctx, packet);
                drain();
            }
        }
        uint8_t* out = nullptr;
        int outSize = 0;
        // The parser sees the end of a picture only when the next one begins, so it still holds
        // the last one. Empty input makes it hand that over.
        av_parser_parse2(parser, ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize) {
            packet->data = out;
            packet->size = outSize;
            avcodec_send_packet(ctx, packet);
        }
        // A null packet marks the end of the stream and releases the pictures the decoder held
        // back for display order.
        avcodec_send_packet(ctx, nullptr);
        drain();
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.counters["per_picture"] =
        benchmark::Counter(double(s.pictures), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // Two sizes at two QPs give four rows per benchmark. The order width, height, QP is what
    // range(0) to range(2) expect.
    for (int qp : {26, 40}) {
        b->Args({704, 576, qp});
        b->Args({352, 288, qp});
    }
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(Ours, plain, false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, simd, true)->Apply(Sizes);
BENCHMARK(Libavcodec)->Apply(Sizes);
