// G.722.1-family decoder: the entries, coefficients against frames written by
// an independent frame writer, the inverse transform against a floating-point
// DCT-IV, the SIMD form against the plain one, and the decoded samples
// against libavcodec's floating-point siren decoder at 16 kbit/s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "G7221Frames.h"
#include "morvik/decoders/audio/AudioDecoders.h"
#include "morvik/decoders/audio/G7221Decoder.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace g7221_decoder_test {

namespace {

struct DecoderDeleter {
    void operator()(G7221Decoder* d) const { G7221Dec_Free(d); }
};
using DecoderPtr = std::unique_ptr<G7221Decoder, DecoderDeleter>;

const g7221test::FrameWriter& writer()
{
    static const g7221test::FrameWriter w((oxtest::sourceDir() / "../shared/standards/g7221.txt").string());
    return w;
}

struct Rate {
    int bitRate;
    int bitsPerFrame;
    int wordsPerFrame;
};
constexpr Rate kRates[] = {{16000, 320, 20}, {24000, 480, 30}, {32000, 640, 40}};

std::vector<uint8_t> payloadOf(const g7221test::Frame& a, const g7221test::Frame& b)
{
    std::vector<uint8_t> p = a.bytes;
    p.insert(p.end(), b.bytes.begin(), b.bytes.end());
    return p;
}

} // namespace

TEST(G7221Entries, CreateTakesTheThreeRatesOnly)
{
    for (const Rate& r : kRates) {
        DecoderPtr d(G7221Dec_Create(r.bitRate));
        ASSERT_NE(d, nullptr) << r.bitRate;
        EXPECT_EQ(d->bitsPerFrame, r.bitsPerFrame);
        EXPECT_EQ(d->wordsPerFrame, r.wordsPerFrame);
    }
    for (int rate : {0, -16000, 8000, 15999, 16001, 48000})
        EXPECT_EQ(G7221Dec_Create(rate), nullptr) << rate;
    G7221Dec_Free(nullptr);
}

TEST(G7221Entries, PayloadsShorterThanTwoFramesAreRefused)
{
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.bitRate);
        const uint32_t two = static_cast<uint32_t>(r.wordsPerFrame) * 4;
        std::vector<uint8_t> payload(two + 1, 0x5a);
        std::vector<int16_t> out(640, 7);
        DecoderPtr d(G7221Dec_Create(r.bitRate));
        EXPECT_EQ(G7221Dec_Decode(d.get(), payload.data(), 0, out.data()), 0);
        EXPECT_EQ(G7221Dec_Decode(d.get(), payload.data(), two - 1, out.data()), 0);
        EXPECT_EQ(out, std::vector<int16_t>(640, 7));
        EXPECT_EQ(G7221Dec_Decode(d.get(), payload.data(), two, out.data()), 1);
        EXPECT_EQ(G7221Dec_Decode(d.get(), payload.data(), two + 1, out.data()), 1);
        EXPECT_EQ(G7221Dec_Decode(nullptr, payload.data(), two, out.data()), 0);
    }
}

TEST(G7221Entries, SecondFrameFollowsTheFirstAndSamplesAreMultiplesOfFour)
{
    if (!oxtest::haveStandard("g7221.txt"))
        OXTEST_MISSING() << "the G.722.1 tables are not beside the source tree";
    ASSERT_TRUE(writer().ok());
    std::mt19937 rng(7221);
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.bitRate);
        DecoderPtr d(G7221Dec_Create(r.bitRate));
        // The same frames through the decoding steps one at a time.
        g7221::NoiseState noise;
        int16_t overlap[160] = {};
        for (int call = 0; call < 20; ++call) {
            const auto a = writer().randomFrame(rng, r.bitsPerFrame);
            const auto b = writer().randomFrame(rng, r.bitsPerFrame);
            ASSERT_EQ(a.bytes.size(), static_cast<size_t>(r.wordsPerFrame) * 2);
            const auto payload = payloadOf(a, b);
            std::vector<int16_t> out(640);
            ASSERT_EQ(G7221Dec_Decode(d.get(), payload.data(), static_cast<uint32_t>(payload.size()), out.data()), 1);
            for (int f = 0; f < 2; ++f) {
                int16_t coefs[320], shift = 0, samples[320];
                g7221::decodeCoefficients(payload.data() + f * r.wordsPerFrame * 2, r.bitsPerFrame, noise, coefs,
                                          &shift);
                g7221::inverseTransformPlain(coefs, shift, overlap, samples);
                for (int i = 0; i < 320; ++i)
                    ASSERT_EQ(out[f * 320 + i], samples[i] & ~3) << f << " " << i;
            }
            for (int16_t v : out)
                ASSERT_EQ(v % 4, 0);
        }
    }
}

TEST(G7221Entries, DecodersOnTwoThreadsGiveWhatEachGivesAlone)
{
    // Both threads start at once, so the shared tables and the kernel choice
    // are set up under contention.
    if (!oxtest::haveStandard("g7221.txt"))
        OXTEST_MISSING() << "the G.722.1 tables are not beside the source tree";
    ASSERT_TRUE(writer().ok());
    std::vector<std::vector<uint8_t>> payloads[2];
    std::mt19937 rng(2);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 50; ++i)
            payloads[t].push_back(payloadOf(writer().randomFrame(rng, 480), writer().randomFrame(rng, 480)));
    auto decode = [&](int t) {
        DecoderPtr d(G7221Dec_Create(24000));
        std::vector<int16_t> all;
        for (const auto& p : payloads[t]) {
            std::vector<int16_t> out(640);
            G7221Dec_Decode(d.get(), p.data(), static_cast<uint32_t>(p.size()), out.data());
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    std::vector<int16_t> threaded[2];
    std::thread a([&] { threaded[0] = decode(0); });
    std::thread b([&] { threaded[1] = decode(1); });
    a.join();
    b.join();
    EXPECT_EQ(threaded[0], decode(0));
    EXPECT_EQ(threaded[1], decode(1));
}

TEST(G7221Coefficients, EqualTheFrameWritersAtEveryRate)
{
    if (!oxtest::haveStandard("g7221.txt"))
        OXTEST_MISSING() << "the G.722.1 tables are not beside the source tree";
    ASSERT_TRUE(writer().ok());
    std::mt19937 rng(1);
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.bitRate);
        int categoriesSeen[8] = {};
        for (int n = 0; n < 400; ++n) {
            const auto frame = writer().randomFrame(rng, r.bitsPerFrame);
            g7221::NoiseState noise;
            int16_t coefs[320], shift = 0;
            g7221::decodeCoefficients(frame.bytes.data(), r.bitsPerFrame, noise, coefs, &shift, g7221::NoiseFill::Off);
            ASSERT_EQ(shift, frame.magnitudeShift) << n;
            for (int i = 0; i < 320; ++i)
                ASSERT_EQ(coefs[i], frame.coefs[i]) << "frame " << n << " coefficient " << i;
            for (int c : frame.categories)
                ++categoriesSeen[c];
        }
        // The frames cover every category.
        for (int c = 0; c < 8; ++c)
            EXPECT_GT(categoriesSeen[c], 0) << c;
    }
}

// The table walk against the bit-by-bit walk: writer frames, the same frames
// cut short at every bit count (codes running out of bits, a last word only
// partly in the frame), and random bytes, noise filling on and off.
TEST(G7221Coefficients, TableWalkEqualsTheBitwiseWalk)
{
    if (!oxtest::haveStandard("g7221.txt"))
        OXTEST_MISSING() << "the G.722.1 tables are not beside the source tree";
    ASSERT_TRUE(writer().ok());
    std::mt19937 rng(7);
    auto same = [](const uint8_t* bytes, int bits, g7221::NoiseFill fill) {
        g7221::NoiseState noiseA, noiseB;
        noiseA.seed[1] = noiseB.seed[1] = 5;
        int16_t a[320], b[320], shiftA = 0, shiftB = 0;
        g7221::decodeCoefficients(bytes, bits, noiseA, a, &shiftA, fill);
        g7221::decodeCoefficientsPlain(bytes, bits, noiseB, b, &shiftB, fill);
        return shiftA == shiftB && std::equal(a, a + 320, b) && std::equal(noiseA.seed, noiseA.seed + 4, noiseB.seed);
    };
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.bitRate);
        for (int n = 0; n < 40; ++n) {
            const auto frame = writer().randomFrame(rng, r.bitsPerFrame);
            for (int bits = 0; bits <= r.bitsPerFrame; ++bits)
                for (auto fill : {g7221::NoiseFill::On, g7221::NoiseFill::Off})
                    ASSERT_TRUE(same(frame.bytes.data(), bits, fill)) << "frame " << n << " cut at " << bits;
        }
        std::vector<uint8_t> noise(size_t(r.bitsPerFrame / 8));
        for (int n = 0; n < 2000; ++n) {
            for (auto& byte : noise)
                byte = static_cast<uint8_t>(rng());
            ASSERT_TRUE(same(noise.data(), r.bitsPerFrame, g7221::NoiseFill::On)) << "random frame " << n;
        }
    }
}

TEST(G7221Transform, MatchesAFloatingPointDctIv)
{
    // The fixed-point transform's gain: 0.9 in the ten-point core, 2 x 18427/32768
    // per rotation stage (five) and 1/2 in the first butterflies.
    const double gain = 0.9 * std::pow(2.0 * 18427 / 32768, 5) / 2;
    constexpr double kMaxError = 24.0; // output units, rounding and dither
    std::mt19937 rng(4);
    for (int amplitude : {1, 30, 300, 700}) {
        SCOPED_TRACE(amplitude);
        int16_t in[320], out[320];
        for (auto& v : in)
            v = static_cast<int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
        g7221::dctIv(in, out);
        for (int k = 0; k < 320; ++k) {
            double s = 0;
            for (int n = 0; n < 320; ++n)
                s += in[n] * std::cos(M_PI / 320 * (n + 0.5) * (k + 0.5));
            ASSERT_NEAR(out[k], gain * s, kMaxError) << k;
        }
    }
}

TEST(G7221Transform, SimdFormEqualsThePlainForm)
{
    if (!g7221::simdAvailable())
        GTEST_SKIP() << "no SIMD form on this processor";
    EXPECT_EQ(g7221::inverseTransformKernel(), &g7221::inverseTransformSimd);
    std::mt19937 rng(99);
    // 200 to 500 put the ten-point blocks on both sides of the largest
    // magnitude whose sums cannot saturate.
    for (int amplitude : {0, 1, 100, 200, 300, 400, 500, 3000, 32767}) {
        for (int shift = -17; shift <= 16; ++shift) {
            SCOPED_TRACE(testing::Message() << "amplitude " << amplitude << " shift " << shift);
            int16_t overlapPlain[160], overlapSimd[160];
            for (int i = 0; i < 160; ++i)
                overlapPlain[i] = overlapSimd[i] = static_cast<int16_t>(rng());
            for (int call = 0; call < 3; ++call) {
                int16_t coefs[320], plain[320], simd[320];
                for (auto& v : coefs)
                    v = static_cast<int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
                g7221::inverseTransformPlain(coefs, shift, overlapPlain, plain);
                g7221::inverseTransformSimd(coefs, shift, overlapSimd, simd);
                ASSERT_EQ(std::memcmp(plain, simd, sizeof plain), 0);
                ASSERT_EQ(std::memcmp(overlapPlain, overlapSimd, sizeof overlapPlain), 0);
            }
        }
    }
}

// libavcodec's siren decoder synthesises every coefficient k of a frame with
// the sine-phase basis -sin(pi/320 (m - 159.5)(k + 0.5)) over the frame's 640
// samples (m from 0), sine window, gain 1. The codec's decoder, and this one,
// runs a type-IV DCT and lays its output out as the cosine-phase basis
// cos(pi/320 (m - 159.5)(k + 0.5)), the inverse of the cosine-phase analysis
// (see InvertsTheCosinePhaseLappedTransform); no layout of a DCT-IV of the
// coefficients gives a sine-phase basis. So each of siren's basis functions is
// a quarter period away from ours, and its gain is 1/1.79 of ours. Both bases
// are lapped transforms with perfect reconstruction: siren's output is turned
// back into the coefficients it decoded by the sine-phase analysis, those are
// synthesised in cosine phase at this decoder's gain, and the result is
// compared sample by sample with ours. Siren fills noise at about 1/22 of the
// level the region's standard deviation and the noise-fill factors give, so
// the comparison is made with our noise filling off (the residue is siren's
// faint noise; measured 45.3 dB) and through the decoder's entry (measured
// 29.1 dB). Siren is not used at 24 and 32 kbit/s: it categorises 480- and
// 640-bit frames with all their available bits instead of counting those
// above 320 at 5/8, so it reads most of their vector codes with the wrong
// tables and refuses or silences most frames.
constexpr double kSirenQuietSnrFloorDb = 40.0;
constexpr double kSirenDecodedSnrFloorDb = 24.0;

namespace {

constexpr int kN = 320;

// The inverse transform's gain from its tables: 0.9 in the ten-point core,
// 2 x 18427/32768 per rotation stage (five), 1/2 in the first butterflies, and
// the window (peak 18095.1) times 2 x 4 / 65536 in the overlap-add.
double ourSynthesisGain()
{
    return 0.9 * std::pow(2.0 * 18427 / 32768, 5) / 2 * 18095.1 * 8 / 65536;
}

double window(int m)
{
    return std::sin(M_PI * (m + 0.5) / (2 * kN));
}

// Siren's output frames (concatenated) to the same frames in cosine phase.
// Output frame f holds the first half of frame f's 640-sample block and the
// second half of frame f-1's; the result is valid from frame 1 to the
// second-last.
std::vector<double> sirenInCosinePhase(const std::vector<double>& siren, double gain)
{
    static const std::vector<double> sine = [] {
        std::vector<double> b(kN * 2 * kN);
        for (int k = 0; k < kN; ++k)
            for (int m = 0; m < 2 * kN; ++m)
                b[k * 2 * kN + m] = window(m) * -std::sin(M_PI / kN * (m - 159.5) * (k + 0.5));
        return b;
    }();
    static const std::vector<double> cosine = [] {
        std::vector<double> b(kN * 2 * kN);
        for (int k = 0; k < kN; ++k)
            for (int m = 0; m < 2 * kN; ++m)
                b[k * 2 * kN + m] = window(m) * std::cos(M_PI / kN * (m - 159.5) * (k + 0.5));
        return b;
    }();
    const size_t frames = siren.size() / kN;
    std::vector<double> out(siren.size(), 0.0);
    for (size_t f = 0; f + 1 < frames; ++f) {
        const double* block = siren.data() + f * kN;
        double coefs[kN];
        for (int k = 0; k < kN; ++k) {
            double s = 0;
            for (int m = 0; m < 2 * kN; ++m)
                s += block[m] * sine[k * 2 * kN + m];
            coefs[k] = s * 2.0 / kN;
        }
        for (int m = 0; m < 2 * kN; ++m) {
            double s = 0;
            for (int k = 0; k < kN; ++k)
                s += coefs[k] * cosine[k * 2 * kN + m];
            out[f * kN + m] += gain * s;
        }
    }
    return out;
}

struct Snr {
    double segmental = 0; // mean of the per-frame SNRs
    double overall = 0;
    double gain = 0; // least-squares gain of test onto reference
};

// SNR of test against reference over frames 1 .. last-1.
Snr sampleSnr(const std::vector<double>& reference, const std::vector<double>& test)
{
    Snr r;
    const size_t frames = reference.size() / kN;
    double signal = 0, noise = 0, cross = 0, testEnergy = 0;
    int counted = 0;
    for (size_t f = 1; f + 1 < frames; ++f) {
        double s = 0, n = 0;
        for (size_t i = f * kN; i < (f + 1) * kN; ++i) {
            s += reference[i] * reference[i];
            n += (reference[i] - test[i]) * (reference[i] - test[i]);
            cross += reference[i] * test[i];
            testEnergy += test[i] * test[i];
        }
        signal += s;
        noise += n;
        if (s > 0) {
            r.segmental += std::clamp(10 * std::log10(s / std::max(n, 1e-9)), -10.0, 80.0);
            ++counted;
        }
    }
    r.segmental /= std::max(counted, 1);
    r.overall = 10 * std::log10(signal / std::max(noise, 1e-9));
    r.gain = testEnergy > 0 ? cross / testEnergy : 0;
    return r;
}

} // namespace

TEST(G7221Reference, SirenDecoderAgreesAt16kbit)
{
    if (!oxtest::haveStandard("g7221.txt"))
        OXTEST_MISSING() << "the G.722.1 tables are not beside the source tree";
    ASSERT_TRUE(writer().ok());
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SIREN);
    if (codec == nullptr)
        GTEST_SKIP() << "libavcodec has no siren decoder";
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 16000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    // Region powers up to 12 keep both decoders clear of clipping.
    std::mt19937 rng(16000);
    DecoderPtr d(G7221Dec_Create(16000));
    g7221::NoiseState noise;
    int16_t overlap[160] = {};
    std::vector<double> decoded, quiet, siren;
    for (int call = 0; call < 100; ++call) {
        const auto a = writer().randomFrame(rng, 320, 12);
        const auto b = writer().randomFrame(rng, 320, 12);
        const auto payload = payloadOf(a, b);
        std::vector<int16_t> out(640);
        ASSERT_EQ(G7221Dec_Decode(d.get(), payload.data(), static_cast<uint32_t>(payload.size()), out.data()), 1);
        decoded.insert(decoded.end(), out.begin(), out.end());
        for (const auto* f : {&a, &b}) {
            // The same frame through the decoding steps with noise filling off.
            int16_t coefs[320], shift = 0, samples[320];
            g7221::decodeCoefficients(f->bytes.data(), 320, noise, coefs, &shift, g7221::NoiseFill::Off);
            g7221::inverseTransformPlain(coefs, shift, overlap, samples);
            quiet.insert(quiet.end(), samples, samples + 320);

            const auto be = g7221test::bigEndianWords(f->bytes);
            ASSERT_EQ(av_new_packet(packet, static_cast<int>(be.size())), 0);
            std::memcpy(packet->data, be.data(), be.size());
            ASSERT_EQ(avcodec_send_packet(ctx, packet), 0);
            av_packet_unref(packet);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLT);
                const float* s = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i)
                    siren.push_back(s[i] * 32768.0);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    ASSERT_EQ(siren.size(), decoded.size());

    const auto reference = sirenInCosinePhase(siren, ourSynthesisGain());
    const Snr quietSnr = sampleSnr(reference, quiet);
    const Snr decodedSnr = sampleSnr(reference, decoded);
    // Siren's samples as they come, against ours: a quarter period apart.
    const Snr rawSnr = sampleSnr(siren, quiet);
    RecordProperty("quiet_segmental_snr_db", std::to_string(quietSnr.segmental));
    RecordProperty("quiet_snr_db", std::to_string(quietSnr.overall));
    RecordProperty("decoded_segmental_snr_db", std::to_string(decodedSnr.segmental));
    RecordProperty("decoded_snr_db", std::to_string(decodedSnr.overall));
    RecordProperty("raw_siren_snr_db", std::to_string(rawSnr.overall));
    EXPECT_GT(quietSnr.segmental, kSirenQuietSnrFloorDb);
    EXPECT_GT(decodedSnr.segmental, kSirenDecodedSnrFloorDb);
    // Our samples carry the gain the tables give.
    EXPECT_NEAR(quietSnr.gain, 1.0, 0.01);
}

TEST(G7221Transform, InvertsTheCosinePhaseLappedTransform)
{
    // Frames of 640 samples, one frame apart, analysed with the sine window
    // and the cosine-phase basis, come back as the signal one frame later
    // only if the transform, the window and the order of the overlapped
    // halves are right; a sine-phase or time-reversed synthesis leaves the
    // aliasing of each half in place.
    constexpr int kFrames = 40;
    std::mt19937 rng(640);
    std::normal_distribution<double> white(0.0, 1200.0);
    std::vector<double> x((kFrames + 1) * kN);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = 8000 * std::sin(0.031 * n) + 3600 * std::cos(0.77 * n + 1) + white(rng);
    const double gain = ourSynthesisGain();
    int16_t overlap[160] = {};
    std::vector<double> out;
    for (int f = 0; f < kFrames; ++f) {
        int16_t coefs[kN], samples[kN];
        for (int k = 0; k < kN; ++k) {
            double s = 0;
            for (int m = 0; m < 2 * kN; ++m)
                s += x[f * kN + m] * window(m) * std::cos(M_PI / kN * (m - 159.5) * (k + 0.5));
            coefs[k] = static_cast<int16_t>(std::lround(s * 2.0 / kN / gain));
        }
        g7221::inverseTransformPlain(coefs, 0, overlap, samples);
        out.insert(out.end(), samples, samples + kN);
    }
    // Output frame f is the first half of frame f's block plus the second
    // half of frame f-1's: the signal's samples from f * 320.
    std::vector<double> reference(x.begin(), x.begin() + kFrames * kN);
    const Snr snr = sampleSnr(reference, out);
    RecordProperty("reconstruction_snr_db", std::to_string(snr.overall));
    EXPECT_GT(snr.segmental, 45.0);
    EXPECT_NEAR(snr.gain, 1.0, 0.01);
}

}  // namespace g7221_decoder_test
