// Milliseconds per picture of the MPEG-4-kind decoder (plain, SSE2, and SSE2
// with the AVX2 forms) and of libavcodec's MPEG-4 decoder (one thread), both on a key
// picture and nine P+B groups of the same ffmpeg-made pictures (testsrc2).
// A yardstick only: the formats differ.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "morvik/decoders/DecoderEntries.h"
#include "morvik/decoders/mpeg4/Mpeg4Dec.h"
#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "tools/mpeg4kind/Mpeg4KindEncoder.h"
#include "tools/mpeg4kind/Mpeg4KindWriter.h"

namespace {

// Must be one more than a multiple of three: one key picture, then groups of an anchor and two
// B-pictures, so 28 = 1 + 9 * 3. With 30, MakeStream would still group only 28 pictures while
// EncodeReference coded all 30, and the two sides would decode different work.
constexpr int kPictures = 28;

// A nonzero pictures marks our groups as built; packets can stay empty on its own when libavcodec
// cannot encode, so each benchmark checks its own half.
struct Stream {
    int width = 0, height = 0, pictures = 0;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> groups; // ours
    std::vector<std::vector<uint8_t>> packets;                      // libavcodec's MPEG-4
};

// Failure shows only as a short or empty result, which MakeStream checks against kPictures.
std::vector<mpeg4kind::ModelPicture> Source(int w, int h)
{
    std::vector<mpeg4kind::ModelPicture> out;
    const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                            ":rate=25 -frames:v " + std::to_string(kPictures) + " -pix_fmt yuv420p -f rawvideo -";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    const size_t luma = size_t(w) * size_t(h);
    // Planar 4:2:0: at 352 x 288 luma is 101376 bytes, Cb ends at 126720 and Cr at 152064, the
    // whole frame.
    std::vector<uint8_t> frame(luma * 3 / 2);
    // A short read ends the loop, so a picture cut off by the end of the pipe is dropped.
    while (out.size() < size_t(kPictures) && fread(frame.data(), 1, frame.size(), f) == frame.size()) {
        mpeg4kind::ModelPicture p(w, h);
        p.y.assign(frame.begin(), frame.begin() + long(luma));
        p.cb.assign(frame.begin() + long(luma), frame.begin() + long(luma * 5 / 4));
        p.cr.assign(frame.begin() + long(luma * 5 / 4), frame.end());
        out.push_back(std::move(p));
    }
    pclose(f);
    return out;
}

// Leaves s.packets empty when the encoder is missing or does not open; Libavcodec then skips its
// row.
void EncodeReference(Stream& s, const std::vector<mpeg4kind::ModelPicture>& src)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = s.width;
    ctx->height = s.height;
    ctx->time_base = {1, 25};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Two B-pictures between anchors, as in our groups, and a GOP as long as the clip.
    ctx->max_b_frames = 2;
    ctx->gop_size = kPictures;
    // 352 x 288 gives 811008 bit/s, about 0.32 bits a pixel at 25 pictures a second.
    ctx->bit_rate = int64_t(s.width) * s.height * 8;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = s.width;
    frame->height = s.height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    // B-pictures wait for their later anchor, so one sent frame may give no packet or several. The
    // bytes are copied out before the unref lets go of them.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            s.packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (size_t i = 0; i < src.size(); ++i) {
        // The encoder may still hold a reference to the last buffer while it reorders; writing
        // into it without this call could change a picture not yet coded.
        av_frame_make_writable(frame);
        for (int p = 0; p < 3; ++p) {
            const int pw = src[i].planeWidth(p), ph = src[i].planeHeight(p);
            // Row by row, as linesize may be wider than the plane.
            for (int y = 0; y < ph; ++y)
                std::copy_n(
                    src[i].plane(p).data() + size_t(y) * size_t(pw), pw, frame->data[p] + y * frame->linesize[p]);
        }
        frame->pts = int64_t(i);
        avcodec_send_frame(ctx, frame);
        drain();
    }
    // A null frame starts the flush; without it the pictures still held back would be lost.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// Builds each size once, since the library may call a benchmark function several times. Map
// entries do not move, so returned references stay valid. After a failure pictures is still 0 and
// the next call tries again.
const Stream& MakeStream(int w, int h)
{
    static std::map<std::pair<int, int>, Stream> streams;
    Stream& s = streams[{w, h}];
    if (s.pictures)
        return s;
    const auto src = Source(w, h);
    if (src.size() < size_t(kPictures))
        return s;
    s.width = w;
    s.height = h;
    mpeg4kind::EncoderSettings settings;
    settings.width = w;
    settings.height = h;
    settings.quarterSample = true;
    mpeg4kind::Mpeg4KindEncoder enc(settings);
    s.groups.emplace_back(morvik::kGroupKey, mpeg4kind::MakeGroup({enc.intra(src[0])}));
    // Coding order, not display order: for p = 3 the anchor 3 goes first, then pictures 1 and 2
    // that lie between it and anchor 0.
    for (int p = 3; p < kPictures; p += 3) {
        std::vector<std::vector<uint8_t>> payloads{enc.p(src[size_t(p)])};
        payloads.push_back(enc.b(src[size_t(p - 2)], 1));
        payloads.push_back(enc.b(src[size_t(p - 1)], 2));
        s.groups.emplace_back(morvik::kGroupAnchorTwoB, mpeg4kind::MakeGroup(payloads));
    }
    // Set before the libavcodec encode, so a failure there does not make our groups be built
    // again.
    s.pictures = 1 + 3 * ((kPictures - 1) / 3);
    EncodeReference(s, src);
    return s;
}

enum class Kernels { Plain, Sse2, Avx2 };

// The kernel choice is not tied to one decoder, so the full set is put back at the end for the
// rows that follow.
void Ours(benchmark::State& state, Kernels kernels)
{
    const Stream& s = MakeStream(int(state.range(0)), int(state.range(1)));
    if (!s.pictures) {
        state.SkipWithError("ffmpeg made no pictures");
        return;
    }
    const uint32_t all = morvik::mpeg4::Mpeg4CpuFlags();
    if (kernels == Kernels::Avx2 && !(all & morvik::mpeg4::kMpeg4CpuAvx2)) {
        state.SkipWithError("the processor lacks AVX2");
        return;
    }
    // Sse2 is whatever the processor offers minus the AVX2 bit; Plain passes no flags at all.
    morvik::mpeg4::Mpeg4SelectKernels(kernels == Kernels::Plain  ? 0
                                      : kernels == Kernels::Sse2 ? all & ~morvik::mpeg4::kMpeg4CpuAvx2
                                                                 : all);
    DecoderCreateParams params;
    params.words[DecoderCreateParams::kPaddedWidth] = s.width;
    params.words[DecoderCreateParams::kPaddedHeight] = s.height;
    params.words[morvik::mpeg4::kWordQpI] = 15;
    params.words[morvik::mpeg4::kWordQpP] = 15;
    params.words[morvik::mpeg4::kWordQpB] = 20;
    // Has to agree with settings.quarterSample in MakeStream.
    params.words[morvik::mpeg4::kWordQuarterSample] = 1;
    params.words[morvik::mpeg4::kWordDeblockB] = 1;
    void* decoder = Mpeg4Dec_Create(&params);
    // Room for three 4:2:0 pictures, the most a group holds: 456192 bytes at 352 x 288.
    std::vector<uint8_t> out(size_t(s.width) * size_t(s.height) * 3 / 2 * 3);
    // One decoder serves every iteration; each pass begins again with the key group.
    for (auto _ : state)
        for (const auto& [type, group] : s.groups)
            benchmark::DoNotOptimize(Mpeg4Dec_Decode(decoder, group.data(), int32_t(group.size()), type, out.data()));
    Mpeg4Dec_Free(decoder);
    // The library multiplies by the iterations, divides by the time and inverts: 28 pictures, 10
    // iterations and 1.4 s give 0.005 s a picture.
    state.counters["per_picture"] = benchmark::Counter(
        double(s.pictures), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    morvik::mpeg4::Mpeg4SelectKernels(all);
}

void Libavcodec(benchmark::State& state)
{
    const Stream& s = MakeStream(int(state.range(0)), int(state.range(1)));
    if (s.packets.empty()) {
        state.SkipWithError("no MPEG-4 encoder");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t pictures = 0;
    for (auto _ : state) {
        // A flushed decoder takes no more packets, so each iteration opens a new one, and that
        // cost is inside the timed loop.
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                benchmark::DoNotOptimize(frame->data[0][0]);
                ++pictures;
            }
        };
        for (const auto& p : s.packets) {
            // The packet only borrows the bytes, which s.packets keeps; the cast is there because
            // the field is not const.
            packet->data = const_cast<uint8_t*>(p.data());
            packet->size = int(p.size());
            avcodec_send_packet(ctx, packet);
            drain();
        }
        // Brings out the pictures the decoder still holds for reordering.
        avcodec_send_packet(ctx, nullptr);
        drain();
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // pictures has grown over all iterations, so it is divided back to one pass before the library
    // multiplies by the iterations again.
    state.counters["per_picture"] = benchmark::Counter(double(pictures) / double(state.iterations()),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// The two arguments arrive as state.range(0) and state.range(1), width then height.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({352, 288});
    b->Args({704, 576});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(Ours, plain, Kernels::Plain)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, sse2, Kernels::Sse2)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, avx2, Kernels::Avx2)->Apply(Sizes);
BENCHMARK(Libavcodec)->Apply(Sizes);
