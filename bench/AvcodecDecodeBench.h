// The reference side of the decoder benchmarks: libavcodec's decoder of a
// codec (one thread) over the same packets, one picture count per run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

inline void RunAvcodecDecoder(benchmark::State& state, AVCodecID id, const std::vector<std::vector<uint8_t>>& packets)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec || packets.empty()) {
        state.SkipWithError("libavcodec lacks the codec");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t pictures = 0;
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        for (const auto& p : packets) {
            av_new_packet(pkt, int(p.size()));
            std::memcpy(pkt->data, p.data(), p.size());
            if (avcodec_send_packet(ctx, pkt) == 0)
                while (avcodec_receive_frame(ctx, frame) == 0)
                    ++pictures;
            av_packet_unref(pkt);
        }
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) == 0)
            ++pictures;
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
