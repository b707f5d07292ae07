// Real-time factor (seconds of audio decoded per second, x_realtime) of our
// MPEG audio layer II decoder next to libavcodec's mp2 decoder, on the same
// ffmpeg-made streams, in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegAudioDecoder.h"
#include "codecs/base/StreamBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Both decoders read the same bytes: ours gets them attached as one stream and uses frames only to
// know how many calls to make, while libavcodec gets one packet for each offset and length. An
// empty frames means that no usable stream was made.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> frames;  // offset, length
    double seconds = 0.0;
};

// Ten seconds of a tone mix, 48 kHz stereo at the given bitrate.
const Stream& stream(int kbps)
{
    // Adding a bitrate may move the entries, so a returned reference holds only until the next new
    // bitrate; each benchmark fetches its own. A failed ffmpeg run is cached too, as an empty
    // stream, and is not tried again.
    static std::vector<std::pair<int, Stream>> cache;
    for (auto& [k, s] : cache)
        if (k == kbps)
            return s;
    const std::string file = "/tmp/oxlen-bench-mpa-" + std::to_string(kbps) + ".mp2";
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)+0.1*random(0)|"
                            "0.4*sin(2*PI*660*t)':sample_rate=48000:duration=10\" -c:a mp2 -b:a " +
                            std::to_string(kbps) + "k -y " + file;
    Stream s;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(file, std::ios::binary);
        s.bytes.assign(std::istreambuf_iterator<char>(in), {});
        std::remove(file.c_str());
    }
    // Walks from header to header and stops at the first word that does not parse or when fewer
    // than four bytes are left.
    for (size_t at = 0; at + 4 <= s.bytes.size();) {
        const uint32_t w = (uint32_t(s.bytes[at]) << 24) | (uint32_t(s.bytes[at + 1]) << 16) |
                           (uint32_t(s.bytes[at + 2]) << 8) | s.bytes[at + 3];
        MpaHeader h;
        if (!ParseMpaHeader(w, &h))
            break;
        // frameBytes leaves out the four header bytes. At 384 kbit/s a frame is 144 * 384000 /
        // 48000 = 1152 bytes, so the second one starts at offset 1152.
        s.frames.emplace_back(at, size_t(h.frameBytes + 4));
        at += size_t(h.frameBytes + 4);
    }
    // A layer II frame holds 1152 samples a channel, so 417 frames count as 10.008 s.
    s.seconds = s.frames.size() * 1152.0 / 48000.0;
    cache.emplace_back(kbps, std::move(s));
    return cache.back().second;
}

// The rate flag divides by the elapsed time: 10 s of audio decoded 50 times in 2 s gives 250.
void reportRealTime(benchmark::State& state, double seconds)
{
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state)
{
    const Stream& s = stream(int(state.range(0)));
    if (s.frames.empty()) {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    std::vector<uint8_t> pcm(CMpegAudioDecoder::kMaxFrameOutputBytes);
    for (auto _ : state) {
        // A new buffer and decoder put every iteration back at the first frame with no state
        // carried over.
        CStreamBuffer buffer;
        buffer.Attach(s.bytes.data(), int32_t(s.bytes.size()) + 1);
        CMpegAudioDecoder decoder;
        decoder.Attach(&buffer, 0, true);
        for (size_t f = 0; f < s.frames.size(); ++f) {
            int32_t bytes = 0;
            // Each frame overwrites the last in pcm, so the buffer needs room for one frame only.
            decoder.DecodeFrame(pcm.data(), &bytes);
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    reportRealTime(state, s.seconds);
}

void BM_Libavcodec(benchmark::State& state)
{
    const Stream& s = stream(int(state.range(0)));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP2);
    // codec is needed to open the context and again for the label at the end.
    if (s.frames.empty() || !codec) {
        state.SkipWithError("no stream or no mp2 decoder");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        // Opened anew in each iteration, as on our side, so both timings include the setup.
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_open2(ctx, codec, nullptr);
        for (const auto& [at, length] : s.frames) {
            packet->data = const_cast<uint8_t*>(s.bytes.data() + at);
            packet->size = int(length);
            avcodec_send_packet(ctx, packet);
            while (avcodec_receive_frame(ctx, frame) == 0)
                benchmark::DoNotOptimize(frame->data[0]);
        }
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    reportRealTime(state, s.seconds);
    // A build may hold more than one decoder for this codec id; the label tells which one was
    // measured.
    state.SetLabel(codec->name);
}

} // namespace

// The argument is the bitrate in kbit/s that stream() hands to ffmpeg.
BENCHMARK(BM_Ours)->Arg(128)->Arg(384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavcodec)->Arg(128)->Arg(384)->Unit(benchmark::kMillisecond);
