// The Zentrix video path per picture next to libavcodec's MPEG-4 decoder
// alone, on the same moving 352 x 288 and 704 x 576 pictures that
// libavcodec's encoder makes at start-up: VideoDec alone, VideoDec with the
// pipeline's post-processing, and the pipeline's whole step (decode,
// post-processing, conversion into the picture output).
#include <benchmark/benchmark.h>

#include <map>

#include "bench/AvcodecDecodeBench.h"
#include "media/zentrix/VideoDec.h"
#include "media/zentrix/ZentrixVideoPipeline.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"
#include "render/PictureOutput.h"
#include "video/PostProcessor.h"

namespace {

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

void BM_Avcodec(benchmark::State& state)
{
    RunAvcodecDecoder(state, AV_CODEC_ID_MPEG4, Packets(static_cast<int>(state.range(0))));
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
BENCHMARK(BM_VideoDec)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoDecPostProcess)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineStep)->Arg(352)->Arg(704)->Unit(benchmark::kMillisecond);
