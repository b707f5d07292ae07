// G.722.1-family decoder: the entries, coefficients against frames written by
// an independent frame writer, the inverse transform against a floating-point
// DCT-IV, the SIMD form against the plain one, and the decoded signal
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
    for (int amplitude : {0, 1, 100, 3000, 32767}) {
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

// libavcodec's siren decoder builds its output from sine-modulated basis
// functions where this decoder (as the codec's fixed-point decoder) uses
// cosine-modulated ones, a quarter period apart, and scales by another
// constant: the waveforms are not comparable sample by sample. The check is
// therefore on short-time magnitude spectra (Hann window, 320 samples) after
// fitting one gain; measured 22.7 dB.
constexpr double kSirenSpectralSnrFloorDb = 18.0;

namespace {

std::vector<double> magnitudeSpectrum(const double* x)
{
    std::vector<double> m(161);
    for (int f = 0; f <= 160; ++f) {
        double re = 0, im = 0;
        for (int n = 0; n < 320; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (n + 0.5) / 320);
            re += w * x[n] * std::cos(2 * M_PI * f * n / 320);
            im -= w * x[n] * std::sin(2 * M_PI * f * n / 320);
        }
        m[f] = std::sqrt(re * re + im * im);
    }
    return m;
}

} // namespace

TEST(G7221Reference, SirenDecoderAgreesAt16kbit)
{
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
    std::vector<double> ours, theirs;
    for (int call = 0; call < 100; ++call) {
        const auto a = writer().randomFrame(rng, 320, 12);
        const auto b = writer().randomFrame(rng, 320, 12);
        const auto payload = payloadOf(a, b);
        std::vector<int16_t> out(640);
        ASSERT_EQ(G7221Dec_Decode(d.get(), payload.data(), static_cast<uint32_t>(payload.size()), out.data()), 1);
        ours.insert(ours.end(), out.begin(), out.end());
        for (const auto* f : {&a, &b}) {
            const auto be = g7221test::bigEndianWords(f->bytes);
            ASSERT_EQ(av_new_packet(packet, static_cast<int>(be.size())), 0);
            std::memcpy(packet->data, be.data(), be.size());
            ASSERT_EQ(avcodec_send_packet(ctx, packet), 0);
            av_packet_unref(packet);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLT);
                const float* s = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i)
                    theirs.push_back(s[i] * 32768.0);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    ASSERT_EQ(theirs.size(), ours.size());

    double energyOurs = 0, energyTheirs = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        energyOurs += ours[i] * ours[i];
        energyTheirs += theirs[i] * theirs[i];
    }
    ASSERT_GT(energyOurs, 0);
    const double gain = std::sqrt(energyTheirs / energyOurs);
    double sum = 0;
    int frames = 0;
    for (size_t f = 1; f + 1 < ours.size() / 320; ++f) {
        std::vector<double> a(ours.begin() + f * 320, ours.begin() + (f + 1) * 320);
        for (auto& v : a)
            v *= gain;
        const auto ma = magnitudeSpectrum(a.data());
        const auto mb = magnitudeSpectrum(theirs.data() + f * 320);
        double signal = 0, noise = 0;
        for (int k = 0; k <= 160; ++k) {
            signal += mb[k] * mb[k];
            noise += (ma[k] - mb[k]) * (ma[k] - mb[k]);
        }
        if (signal > 0) {
            sum += 10 * std::log10(signal / std::max(noise, 1e-9));
            ++frames;
        }
    }
    ASSERT_GT(frames, 100);
    const double snr = sum / frames;
    RecordProperty("spectral_snr_db", std::to_string(snr));
    RecordProperty("gain", std::to_string(gain));
    EXPECT_GT(snr, kSirenSpectralSnrFloorDb);
}
