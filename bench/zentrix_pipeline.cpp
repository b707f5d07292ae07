// The Zentrix video path per picture next to libavcodec's MPEG-4 decoder,
// on the same moving 352 x 288 and 704 x 576 pictures that libavcodec's
// encoder makes at start-up: VideoDec alone, VideoDec with the pipeline's
// post-processing, and the pipeline's whole step (decode, post-processing,
// conversion into the picture output). VideoDec hands out each picture with
// its table of macroblock quantisers (the post-processing's input), so its
// reference asks libavcodec for the quantisers too and fills the same table;
// libavcodec alone is the bare decoder.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <map>

#include "bench/AvcodecDecodeBench.h"

extern "C" {
#include <libavutil/video_enc_params.h>
}

#include "media/zentrix/VideoDec.h"
#include "media/zentrix/ZentrixVideoPipeline.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"
#include "render/picture/PictureOutput.h"
#include "video/filters/PostProcessor.h"

namespace {

// Every run of a row makes a new decoder whose frame buffers come from the
// heap. By default the heap hands large freed blocks back to the system or
// not depending on what ran before, so a row's pictures fault their pages in
// anew in some orders of the rows and not in others. The heap keeps its
// blocks here: every row reuses its memory in every order.
const bool kHeapKeepsBlocks = [] {
    return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
}();

constexpr int kPictures = 50;

const std::vector<std::vector<uint8_t>>& Packets(int width)
{
    static std::map<int, std::vector<std::vector<uint8_t>>> made;
    auto it = made.find(width);
    if (it != made.end())
        return it->second;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = width * 9 / 11;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 25;
    ctx->max_b_frames = 0;
    ctx->bit_rate = width * 2000;
    avcodec_open2(ctx, codec, nullptr);
    auto packets = EncodeMovingPictures(ctx, kPictures);
    avcodec_free_context(&ctx);
    return made[width] = std::move(packets);
}

void LabelTheHeap(benchmark::State& state)
{
    if (!kHeapKeepsBlocks)
        state.SetLabel("the heap did not take the setting to keep its blocks");
}

void BM_Avcodec(benchmark::State& state)
{
    LabelTheHeap(state);
    RunAvcodecDecoder(state, AV_CODEC_ID_MPEG4, Packets(static_cast<int>(state.range(0))));
}

// libavcodec with the macroblock quantisers exported into a table of one
// byte per macroblock, as a libpostproc user takes them.
void BM_AvcodecQuantisers(benchmark::State& state)
{
    LabelTheHeap(state);
    std::vector<uint8_t> table;
    RunAvcodecDecoder(
        state, AV_CODEC_ID_MPEG4, Packets(static_cast<int>(state.range(0))),
        [&table](const AVFrame* frame) {
            const int cols = (frame->width + 15) / 16, rows = (frame->height + 15) / 16;
            table.assign(size_t(cols) * size_t(rows), 1);
            const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
            if (!side)
                return;
            auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
            for (unsigned i = 0; i < params->nb_blocks; ++i) {
                const AVVideoBlockParams* b = av_video_enc_params_block(params, i);
                const unsigned col = unsigned(b->src_x) / 16, row = unsigned(b->src_y) / 16;
                if (col < unsigned(cols) && row < unsigned(rows))
                    table[size_t(row) * size_t(cols) + col] = uint8_t(std::clamp(params->qp + b->delta_qp, 1, 255));
            }
            benchmark::DoNotOptimize(table.data());
        },
        [](AVCodecContext* ctx) { ctx->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS; });
}

void RunVideoDec(benchmark::State& state, bool postProcess)
{
    const auto& packets = Packets(static_cast<int>(state.range(0)));
    PostProcessorParams params;
    InitPostProcessorParams(&params);
    params.flags = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING;
    params.deringRange = 10;
    params.sharpening.sharpenAmount = 3.0;
    params.sharpening.sharpenActivity = 6.0;
    params.sharpening.borderAttenuation = 0.75;
    CPostProcessor post;
    int64_t pictures = 0;
    for (auto _ : state) {
        ox::VideoDec dec;
        dec.create();
        for (const auto& p : packets) {
            dec.decode(p.data(), static_cast<int32_t>(p.size()));
            ZxPicture* pic = nullptr;
            const ox::VideoDec* par = nullptr;
            dec.takePicture(&pic, &par);
            if (!pic)
                continue;
            ++pictures;
            if (!postProcess)
                continue;
            if (!post.allocated() || post.width() != par->width) {
                post.init(params, true, par->width, par->height, 25, 0.9, nullptr);
                post.allocate();
                post.setSharpness(0.5);
            }
            const PostProcessorPlanes in{pic->y, pic->yPitch, pic->u, pic->uPitch, pic->v, pic->vPitch};
            benchmark::DoNotOptimize(post.process(in, pic->quantisers, pic->quantiserStride,
                                                  static_cast<int>(pic->averageQuantiser + 0.5f)));
        }
        dec.flush();
        dec.destroy();
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_VideoDec(benchmark::State& state)
{
    RunVideoDec(state, false);
}

void BM_VideoDecPostProcess(benchmark::State& state)
{
    RunVideoDec(state, true);
}

void BM_PipelineStep(benchmark::State& state)
{
    const auto& packets = Packets(static_cast<int>(state.range(0)));
    int64_t pictures = 0;
    int64_t now = 1000;
    for (auto _ : state) {
        ox::CPictureOutput output;
        ox::CZentrixVideoPipeline pipeline;
        pipeline.setClock([&now] { return now; });
        pipeline.bind(&output, 40);
        for (const auto& p : packets) {
            pipeline.pushFrame(p.data(), static_cast<int32_t>(p.size()));
            now += 40;
            pipeline.step();
        }
        pictures += pipeline.presents();
        pipeline.release();
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Avcodec)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvcodecQuantisers)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoDec)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoDecPostProcess)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineStep)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
