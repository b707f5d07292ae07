// The reference side of the decoder benchmarks: libavcodec's decoder of a
// codec (one thread) over the same packets, one picture count per run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

// onPicture, when given, runs on every decoded picture (a conversion that
// belongs to the reference's work); configure, when given, sets up each
// decoder before it is opened.
inline void RunAvcodecDecoder(benchmark::State& state, AVCodecID id, const std::vector<std::vector<uint8_t>>& packets,
                              const std::function<void(const AVFrame*)>& onPicture = {},
                              const std::function<void(AVCodecContext*)>& configure = {})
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
        if (configure)
            configure(ctx);
        avcodec_open2(ctx, codec, nullptr);
        for (const auto& p : packets) {
            av_new_packet(pkt, int(p.size()));
            std::memcpy(pkt->data, p.data(), p.size());
            if (avcodec_send_packet(ctx, pkt) == 0)
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    if (onPicture)
                        onPicture(frame);
                    ++pictures;
                }
            av_packet_unref(pkt);
        }
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (onPicture)
                onPicture(frame);
            ++pictures;
        }
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// The same decoder, each picture then converted by libswscale to the
// renders' 32-bit layout (0x00RRGGBB words, blue first in memory).
inline void RunAvcodecDecoderRgb32(benchmark::State& state, AVCodecID id,
                                   const std::vector<std::vector<uint8_t>>& packets, int width, int height)
{
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    if (!sws) {
        state.SkipWithError("libswscale cannot convert to 32-bit RGB");
        return;
    }
    std::vector<uint8_t> rgb(size_t(width) * height * 4);
    uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int pitches[4] = {width * 4, 0, 0, 0};
    RunAvcodecDecoder(state, id, packets, [&](const AVFrame* frame) {
        sws_scale(sws, frame->data, frame->linesize, 0, height, planes, pitches);
        benchmark::DoNotOptimize(rgb.data());
    });
    sws_freeContext(sws);
}

// Encodes `count` moving yuv420p test pictures (a rippling disc over a
// sloping ramp) with an opened encoder and returns its packets in order.
// noise > 0 adds to every sample a new pseudo-random amount in
// [-noise, noise] each picture, as a camera's sensor noise.
inline std::vector<std::vector<uint8_t>> EncodeMovingPictures(AVCodecContext* ctx, int count, int noise = 0)
{
    std::vector<std::vector<uint8_t>> packets;
    const int width = ctx->width, height = ctx->height;
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    for (int t = 0; t <= count; ++t) {
        AVFrame* send = nullptr;
        if (t < count) {
            av_frame_make_writable(frame);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const double d = std::hypot(x - width / 2 - 80 * std::sin(t * 0.2), y - height / 2);
                    frame->data[0][y * frame->linesize[0] + x] =
                        uint8_t(d < height / 4 ? 128 + 100 * std::sin(d * 0.1 + t) : (x + 2 * y + 3 * t) & 255);
                }
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < height / 2; ++y)
                    for (int x = 0; x < width / 2; ++x)
                        frame->data[p][y * frame->linesize[p] + x] = uint8_t(128 + 40 * std::sin((x + y * p + t) * 0.05));
            if (noise > 0) {
                uint32_t seed = 12345u + uint32_t(t);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < (p ? height / 2 : height); ++y)
                        for (int x = 0; x < (p ? width / 2 : width); ++x) {
                            seed = seed * 1103515245u + 12345u;
                            uint8_t& v = frame->data[p][y * frame->linesize[p] + x];
                            const int n = int((seed >> 16) % uint32_t(2 * noise + 1)) - noise;
                            v = uint8_t(std::min(255, std::max(0, v + n)));
                        }
            }
            frame->pts = t;
            send = frame;
        }
        avcodec_send_frame(ctx, send);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    return packets;
}
