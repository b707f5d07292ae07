// Real-time factor (seconds of audio decoded per second, x_realtime) of our
// audio decoders next to libavcodec's decoders of the same payloads, in one
// run: G.729, G.722.1 at 16 kbit/s (libavcodec's siren, on valid frames) and IMA ADPCM
// (libavcodec's adpcm_ima_ssi).
#include <benchmark/benchmark.h>

#include "InterleavedMain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <cstring>
#include <utility>
#include <random>
#include <vector>

#include "G7221Frames.h"
#include "morvik/StreamCodes.h"
#include "morvik/decoders/audio/AudioDecoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Random G.729 frames with a correct pitch parity bit, in the stream's packing
// and in RFC 3551 order for libavcodec. 400 payloads = 16 seconds.
struct G729Stream {
    // Both vectors hold the same 1600 frames at 10 bytes each, 16000 bytes in all, so an offset
    // divisible by 10 means the same frame in either one.
    std::vector<uint8_t> stream, rfc;
    G729Stream()
    {
        // Field widths in RFC 3551 order. They add up to 80 bits, which fill the 10 bytes of a
        // frame exactly.
        static constexpr int kBits[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
        // The fixed seed gives the same frames on every run, so results of separate runs stay
        // comparable.
        std::mt19937 rng(729);
        for (int frame = 0; frame < 1600; ++frame) {
            uint32_t f[11];
            for (int i = 0; i < 11; ++i)
                f[i] = rng() & ((1u << kBits[i]) - 1);
            // The parity covers the upper six bits of f[2], and f[3] makes the number of ones odd.
            // With one bit set among them f[3] becomes 0, with none set it becomes 1.
            int ones = 0;
            for (int b = 2; b <= 7; ++b)
                ones += (f[2] >> b) & 1;
            f[3] = (ones + 1) & 1;
            uint8_t r[10] = {};
            int bit = 0;
            // Writes the fields one after another, highest bit first, with no padding. The 8-bit
            // f[0] fills r[0]; the 10-bit f[1] then takes r[1] and the top two bits of r[2].
            for (int i = 0; i < 11; ++i)
                for (int b = kBits[i] - 1; b >= 0; --b, ++bit)
                    if ((f[i] >> b) & 1)
                        r[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            rfc.insert(rfc.end(), r, r + 10);
            // The other packing gathers nine of the fields into four full 16-bit words. Two fields
            // straddle words: f[5] leaves its lowest bit to the top of w3, and f[8] puts its upper
            // 8 bits in w3 and its lower 5 in w4.
            const uint32_t w1 = (f[1] << 6) | (f[3] << 5) | f[7];
            const uint32_t w2 = (f[4] << 3) | (f[5] >> 1);
            const uint32_t w3 = ((f[5] & 1) << 15) | (f[6] << 8) | (f[8] >> 5);
            const uint32_t w4 = ((f[8] & 0x1f) << 11) | (f[9] << 7) | f[10];
            // f[2] comes before f[0] here, and each word goes low byte first, so w1 = 0x1234 is
            // stored as 34 12.
            const uint8_t s[10] = {static_cast<uint8_t>(f[2]), static_cast<uint8_t>(f[0]),
                                   static_cast<uint8_t>(w1), static_cast<uint8_t>(w1 >> 8),
                                   static_cast<uint8_t>(w2), static_cast<uint8_t>(w2 >> 8),
                                   static_cast<uint8_t>(w3), static_cast<uint8_t>(w3 >> 8),
                                   static_cast<uint8_t>(w4), static_cast<uint8_t>(w4 >> 8)};
            stream.insert(stream.end(), s, s + 10);
        }
    }
};

const G729Stream& g729Stream()
{
    // Built on the first call and shared afterwards. The benchmarks fetch it before their timed
    // loops, so making the frames is not measured.
    static const G729Stream s;
    return s;
}

// audioSeconds is the audio decoded in one iteration, not in the whole run. The rate counter
// divides the total by the measured time: 16 seconds of audio decoded in 10 ms shows as 1600.
void reportRealTime(benchmark::State& state, double audioSeconds)
{
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// libavcodec decoder fed with packets of the given size.
class AvDecoder {
public:
    AvDecoder(AVCodecID id, int sampleRate, int bitRate, int blockAlign)
    {
        // With no such decoder in the library m_ctx stays null, which is what ok() reports.
        const AVCodec* codec = avcodec_find_decoder(id);
        if (codec == nullptr)
            return;
        m_ctx = avcodec_alloc_context3(codec);
        // The payloads are bare and carry no container header, so the stream's parameters have to
        // be set by hand before the codec is opened.
        m_ctx->sample_rate = sampleRate;
        m_ctx->bit_rate = bitRate;
        m_ctx->block_align = blockAlign;
        av_channel_layout_default(&m_ctx->ch_layout, 1);
        // Freeing the context also sets m_ctx back to null, so a decoder that fails to open looks
        // to ok() like one that does not exist.
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
            avcodec_free_context(&m_ctx);
            return;
        }
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~AvDecoder()
    {
        // The free functions accept null members, so this also works after the constructor has
        // returned early.
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_ctx);
    }
    bool ok() const { return m_ctx != nullptr; }
    // Decodes one packet; returns the samples it gave.
    int decode(const uint8_t* data, int size)
    {
        // av_packet_from_data takes over a buffer that must come from av_malloc and have zeroed
        // padding behind the data, because bit readers may read past the end. The caller's bytes
        // stay untouched. This copy is part of the time measured for the libavcodec rows.
        uint8_t* copy = static_cast<uint8_t*>(av_malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(copy, data, size);
        std::memset(copy + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        av_packet_from_data(m_packet, copy, size);
        int samples = 0;
        // Takes out every frame that is ready before the next packet is sent, so the decoder does
        // not refuse input because its output is still waiting.
        if (avcodec_send_packet(m_ctx, m_packet) == 0) {
            while (avcodec_receive_frame(m_ctx, m_frame) == 0)
                samples += m_frame->nb_samples;
        }
        // Releases the copied buffer whether or not the packet was accepted, and leaves m_packet
        // empty for the next call.
        av_packet_unref(m_packet);
        return samples;
    }

private:
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

void BM_G729_Ours(benchmark::State& state)
{
    const auto& s = g729Stream();
    // A 40-byte payload holds four frames of 80 samples, hence 320.
    int16_t pcm[320];
    for (auto _ : state) {
        // A new decoder for each pass makes every iteration start from the same state. Its
        // creation and destruction are inside the measured time, as they are in the libavcodec
        // rows.
        G729Decoder* d = G729Dec_Create();
        uint32_t count = 0;
        for (size_t at = 0; at + 40 <= s.stream.size(); at += 40)
            G729Dec_Decode(d, s.stream.data() + at, 40, pcm, &count);
        G729Dec_Destroy(d);
        benchmark::DoNotOptimize(pcm);
    }
    // 16000 bytes / 10 = 1600 frames of 10 ms, which is 16 seconds.
    reportRealTime(state, s.stream.size() / 10 * 0.01);
}
BENCHMARK(BM_G729_Ours)->Unit(benchmark::kMillisecond);

void BM_G729_Libavcodec(benchmark::State& state)
{
    const auto& s = g729Stream();
    for (auto _ : state) {
        AvDecoder d(AV_CODEC_ID_G729, 8000, 8000, 10);
        if (!d.ok()) {
            // After an error is set the benchmark must leave the loop without decoding, as the
            // decoder has no context to work with.
            state.SkipWithError("libavcodec has no G.729 decoder");
            return;
        }
        int samples = 0;
        // One frame goes into each packet, so a pass makes 1600 decode calls where the other row
        // makes 400 with four frames each.
        for (size_t at = 0; at + 10 <= s.rfc.size(); at += 10)
            samples += d.decode(s.rfc.data() + at, 10);
        benchmark::DoNotOptimize(samples);
    }
    reportRealTime(state, s.rfc.size() / 10 * 0.01);
}
BENCHMARK(BM_G729_Libavcodec)->Unit(benchmark::kMillisecond);

// G.722.1 at 16 kbit/s: 800 valid 40-byte frames (16 seconds) from the
// test-side frame writer, region powers up to 12 so neither decoder clips;
// libavcodec's siren accepts every one (random bits it refuses in about a
// third of the frames, while ours decodes any bit pattern). Siren reads each
// 16-bit word high byte first. The rows' label compares the outputs: siren
// synthesises in sine phase (a quarter period from the codec's cosine
// phase), so its samples are analysed back into coefficients and synthesised
// in cosine phase at our gain, then compared sample by sample with ours
// (frames 1 to the second-last; the residue is mostly siren's weaker noise
// filling).
struct G7221Stream {
    std::vector<uint8_t> words, swapped;
    G7221Stream()
    {
        // Without the table file both vectors stay empty, and the benchmarks test for that before
        // they use the stream.
        const g7221test::FrameWriter writer(OXLEN_STANDARDS_DIR "/g7221.txt");
        if (!writer.ok())
            return;
        std::mt19937 rng(7221);
        for (int frame = 0; frame < 800; ++frame) {
            const auto f = writer.randomFrame(rng, 320, 12);
            words.insert(words.end(), f.bytes.begin(), f.bytes.end());
            // Both vectors hold the same frames and differ only in the byte order inside each
            // 16-bit word, so equal offsets mean equal frames.
            const auto be = g7221test::bigEndianWords(f.bytes);
            swapped.insert(swapped.end(), be.begin(), be.end());
        }
    }
};

const G7221Stream& g7221Stream()
{
    static const G7221Stream s;
    return s;
}

// Samples in one 20 ms frame at 16 kHz, and also the number of coefficients per frame. A transform
// block spans two frames, 640 samples.
constexpr int kSirenN = 320;

// The gain of our inverse transform (from its tables).
double ourSynthesisGain()
{
    // Comes to about 1.79. Siren's signal is brought to this level before the subtraction, since a
    // difference in gain alone would count as noise in the comparison.
    return 0.9 * std::pow(2.0 * 18427 / 32768, 5) / 2 * 18095.1 * 8 / 65536;
}

// Siren's output frames turned into cosine phase at `gain`; valid from frame 1
// to the second-last.
std::vector<double> sirenInCosinePhase(const std::vector<double>& siren, double gain)
{
    // Sine window over a whole block. The squares of two values 320 samples apart add up to 1, so
    // windowing at analysis and again at synthesis leaves the level unchanged once the blocks
    // overlap.
    auto window = [](int m) { return std::sin(M_PI * (m + 0.5) / (2 * kSirenN)); };
    // One row of 640 samples for each of the 320 coefficients, worked out once so that the frame
    // loop below needs no trigonometry.
    std::vector<double> sine(size_t(kSirenN) * 2 * kSirenN), cosine(sine.size());
    for (int k = 0; k < kSirenN; ++k)
        for (int m = 0; m < 2 * kSirenN; ++m) {
            // Both tables use the same window and the same angles; only sine against cosine
            // differs. That is why coefficients found with the first can be synthesised directly
            // with the second.
            sine[size_t(k) * 2 * kSirenN + size_t(m)] = window(m) * -std::sin(M_PI / kSirenN * (m - 159.5) * (k + 0.5));
            cosine[size_t(k) * 2 * kSirenN + size_t(m)] = window(m) * std::cos(M_PI / kSirenN * (m - 159.5) * (k + 0.5));
        }
    const size_t frames = siren.size() / kSirenN;
    std::vector<double> out(siren.size(), 0.0);
    // A block starts at frame f and reaches through frame f + 1, so the last frame cannot start
    // one. Writing the test as f + 1 < frames also keeps it right for zero frames, where frames -
    // 1 would wrap around.
    for (size_t f = 0; f + 1 < frames; ++f) {
        const double* block = siren.data() + f * kSirenN;
        double coefs[kSirenN];
        for (size_t k = 0; k < size_t(kSirenN); ++k) {
            double sum = 0;
            for (size_t m = 0; m < size_t(2 * kSirenN); ++m)
                sum += block[m] * sine[k * 2 * kSirenN + m];
            coefs[k] = sum * 2.0 / kSirenN;
        }
        for (size_t m = 0; m < size_t(2 * kSirenN); ++m) {
            double sum = 0;
            for (size_t k = 0; k < size_t(kSirenN); ++k)
                sum += coefs[k] * cosine[k * 2 * kSirenN + m];
            // Each block adds to two frames, and the aliasing of neighbouring blocks cancels in
            // the sum. The first and the last frame receive only one block, so their samples are
            // incomplete.
            out[f * kSirenN + m] += gain * sum;
        }
    }
    return out;
}

// Both decoders' outputs of the stream, compared (see above).
std::string g7221Comparison()
{
    // Computed once and used as the label of both G.722.1 rows, outside their timed loops.
    static const std::string text = [] {
        const auto& s = g7221Stream();
        std::vector<double> ours;
        int16_t pcm[kG7221OutputSamples];
        G7221Decoder* d = G7221Dec_Create(16000);
        // Each call takes two 40-byte frames, so the 32000 bytes make 400 calls.
        for (size_t at = 0; at + 80 <= s.words.size(); at += 80) {
            G7221Dec_Decode(d, s.words.data() + at, 80, pcm);
            ours.insert(ours.end(), pcm, pcm + kG7221OutputSamples);
        }
        G7221Dec_Free(d);
        std::vector<double> siren;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SIREN);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = 16000;
        av_channel_layout_default(&ctx->ch_layout, 1);
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int refused = 0;
        for (size_t at = 0; at + 40 <= s.swapped.size(); at += 40) {
            av_new_packet(packet, 40);
            std::memcpy(packet->data, s.swapped.data() + at, 40);
            if (avcodec_send_packet(ctx, packet) != 0)
                ++refused;
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // Siren gives floating-point samples with full scale at 1.0; the factor 32768
                // brings them to the range of our 16-bit samples.
                const float* f = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i)
                    siren.push_back(double(f[i]) * 32768.0);
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
        // The comparison pairs samples by index, so it makes sense only for equal lengths.
        // Otherwise the label reports the two counts.
        if (siren.size() != ours.size())
            return std::string("siren gave ") + std::to_string(siren.size()) + " samples, ours " +
                   std::to_string(ours.size());
        const auto reference = sirenInCosinePhase(siren, ourSynthesisGain());
        double signal = 0, noise = 0;
        // Leaves out the first and the last 320 samples, where the overlap is incomplete.
        for (size_t i = kSirenN; i + kSirenN < reference.size(); ++i) {
            signal += reference[i] * reference[i];
            noise += (reference[i] - ours[i]) * (reference[i] - ours[i]);
        }
        char out[160];
        // The lower limit on noise avoids a division by zero when the outputs are identical. Noise
        // of a hundredth of the signal's energy gives 20 dB.
        std::snprintf(out, sizeof out, "siren refused %d of %zu frames; ours against siren (cosine phase) %.1f dB SNR",
                      refused, s.words.size() / 40, 10 * std::log10(signal / std::max(noise, 1e-9)));
        return std::string(out);
    }();
    return text;
}

void BM_G7221_16k_Ours(benchmark::State& state)
{
    const auto& s = g7221Stream();
    if (s.words.empty()) {
        state.SkipWithError("the G.722.1 tables are not beside the source tree");
        return;
    }
    state.SetLabel(g7221Comparison());
    int16_t pcm[kG7221OutputSamples];
    for (auto _ : state) {
        G7221Decoder* d = G7221Dec_Create(16000);
        for (size_t at = 0; at + 80 <= s.words.size(); at += 80)
            G7221Dec_Decode(d, s.words.data() + at, 80, pcm);
        G7221Dec_Free(d);
        benchmark::DoNotOptimize(pcm);
    }
    // 32000 bytes / 40 = 800 frames of 20 ms, which is 16 seconds.
    reportRealTime(state, s.words.size() / 40 * 0.02);
}
BENCHMARK(BM_G7221_16k_Ours)->Unit(benchmark::kMillisecond);

void BM_G7221_16k_LibavcodecSiren(benchmark::State& state)
{
    const auto& s = g7221Stream();
    if (s.words.empty()) {
        state.SkipWithError("the G.722.1 tables are not beside the source tree");
        return;
    }
    if (!avcodec_find_decoder(AV_CODEC_ID_SIREN)) {
        state.SkipWithError("libavcodec has no siren decoder");
        return;
    }
    state.SetLabel(g7221Comparison());
    for (auto _ : state) {
        // The parameters agree with each other: 16000 bit/s over 20 ms is 320 bits, the 40 bytes
        // of a block.
        AvDecoder d(AV_CODEC_ID_SIREN, 16000, 16000, 40);
        int samples = 0;
        for (size_t at = 0; at + 40 <= s.swapped.size(); at += 40)
            samples += d.decode(s.swapped.data() + at, 40);
        benchmark::DoNotOptimize(samples);
    }
    reportRealTime(state, s.swapped.size() / 40 * 0.02);
}
BENCHMARK(BM_G7221_16k_LibavcodecSiren)->Unit(benchmark::kMillisecond);

// IMA ADPCM: 160-byte blocks of random codes, 8 kHz, 32 seconds.
const std::vector<uint8_t>& adpcmCodes()
{
    // 800 blocks of 160 bytes are 128000 bytes. The fixed seed gives both decoders the same codes
    // on every run.
    static const std::vector<uint8_t> codes = [] {
        std::mt19937 rng(1992);
        std::vector<uint8_t> c(800 * 160);
        for (auto& b : c)
            b = static_cast<uint8_t>(rng());
        return c;
    }();
    return codes;
}

void BM_ImaAdpcm_Ours(benchmark::State& state)
{
    const auto& codes = adpcmCodes();
    int16_t pcm[kAdpcmOutputSamples];
    for (auto _ : state) {
        AdpcmState* a = AdpcmDec_Create();
        // The decoder keeps its state from block to block within a pass. Only the block at offset
        // 0 goes in as kFrameAudioFirst.
        for (size_t at = 0; at + 160 <= codes.size(); at += 160)
            AdpcmDec_Decode(a, codes.data() + at, 160, at == 0 ? morvik::kFrameAudioFirst : morvik::kFrameAudio, pcm);
        AdpcmDec_Free(a);
        benchmark::DoNotOptimize(pcm);
    }
    // Each byte holds two 4-bit codes and each code gives one sample: 128000 x 2 / 8000 = 32
    // seconds.
    reportRealTime(state, codes.size() * 2 / 8000.0);
}
BENCHMARK(BM_ImaAdpcm_Ours)->Unit(benchmark::kMillisecond);

void BM_ImaAdpcm_LibavcodecSsi(benchmark::State& state)
{
    const auto& codes = adpcmCodes();
    for (auto _ : state) {
        // 8000 samples a second at 4 bits each make the 32000 bit/s.
        AvDecoder d(AV_CODEC_ID_ADPCM_IMA_SSI, 8000, 32000, 0);
        if (!d.ok()) {
            state.SkipWithError("libavcodec has no adpcm_ima_ssi decoder");
            return;
        }
        int samples = 0;
        for (size_t at = 0; at + 160 <= codes.size(); at += 160)
            samples += d.decode(codes.data() + at, 160);
        benchmark::DoNotOptimize(samples);
    }
    reportRealTime(state, codes.size() * 2 / 8000.0);
}
BENCHMARK(BM_ImaAdpcm_LibavcodecSsi)->Unit(benchmark::kMillisecond);

} // namespace

// The names are plain strings, so the compiler does not notice when a benchmark above is renamed;
// change them together.
OXLEN_BENCH_MAIN({"BM_G729_Ours", "BM_G729_Libavcodec"}, {"BM_G7221_16k_Ours", "BM_G7221_16k_LibavcodecSiren"},
                 {"BM_ImaAdpcm_Ours", "BM_ImaAdpcm_LibavcodecSsi"})
