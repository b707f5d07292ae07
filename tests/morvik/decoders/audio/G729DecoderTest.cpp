// G.729 decoder: the entries' contract, the frame packing, and the decoded
// speech against ffmpeg's independent decoder of the same frames.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "AudioTestSupport.h"
#include "G729Frames.h"
#include "morvik/decoders/audio/AudioDecoders.h"
#include "morvik/decoders/audio/G729Decoder.h"
#include "support/TestSupport.h"

namespace g729_decoder_test {

namespace {

struct DecoderDeleter {
    void operator()(G729Decoder* d) const { G729Dec_Destroy(d); }
};
using DecoderPtr = std::unique_ptr<G729Decoder, DecoderDeleter>;

DecoderPtr makeDecoder()
{
    DecoderPtr d(G729Dec_Create());
    EXPECT_NE(d, nullptr);
    return d;
}

using Payload = std::array<uint8_t, 40>;

Payload payloadOf(const std::vector<g729test::Frame>& frames, size_t first)
{
    Payload p{};
    for (int f = 0; f < 4; ++f) {
        const auto b = g729test::toStream(frames[first + f]);
        std::memcpy(p.data() + f * 10, b.data(), 10);
    }
    return p;
}

// Decodes every whole group of four frames, in the stream's packing.
std::vector<int16_t> decodeAll(G729Decoder* d, const std::vector<g729test::Frame>& frames)
{
    std::vector<int16_t> out;
    for (size_t at = 0; at + 4 <= frames.size(); at += 4) {
        const Payload p = payloadOf(frames, at);
        int16_t pcm[320];
        uint32_t count = 0;
        EXPECT_EQ(G729Dec_Decode(d, p.data(), 40, pcm, &count), 1);
        EXPECT_EQ(count, 320u);
        out.insert(out.end(), pcm, pcm + 320);
    }
    return out;
}

std::vector<g729test::Frame> randomFrames(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<g729test::Frame> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(g729test::randomFrame(rng));
    return frames;
}

// ffmpeg's decode of the frames, written in RFC 3551 order.
std::vector<int16_t> ffmpegDecode(const std::vector<g729test::Frame>& frames)
{
    oxtest::TempDir dir;
    std::vector<uint8_t> bytes;
    for (const auto& f : frames) {
        const auto b = g729test::toRfc(f);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    oxtest::writeFile(dir.file("in.g729"), bytes);
    if (!audiotest::runFfmpeg("-f g729 -i " + dir.file("in.g729") + " -f s16le -ac 1 " + dir.file("out.s16")))
        return {};
    return audiotest::readSamples(dir.file("out.s16"));
}

} // namespace

TEST(G729Entries, PayloadsOfAnyOtherLengthAreRefusedAndLeaveTheStateAlone)
{
    const auto frames = randomFrames(8, 11);
    const Payload first = payloadOf(frames, 0);
    const Payload second = payloadOf(frames, 4);

    auto plain = makeDecoder();
    std::vector<int16_t> expected = decodeAll(plain.get(), frames);

    auto d = makeDecoder();
    std::vector<uint8_t> longer(first.begin(), first.end());
    longer.push_back(0x55);
    for (uint32_t length : {0u, 39u, 41u, 80u}) {
        SCOPED_TRACE(length);
        int16_t pcm[320] = {};
        uint32_t count = 12345;
        EXPECT_EQ(G729Dec_Decode(d.get(), longer.data(), length, pcm, &count), 0);
        EXPECT_EQ(count, 0u);
        for (int16_t v : pcm)
            ASSERT_EQ(v, 0);
    }
    // The refused calls did not move the decoder on.
    int16_t pcm[640];
    uint32_t count = 0;
    ASSERT_EQ(G729Dec_Decode(d.get(), first.data(), 40, pcm, &count), 1);
    ASSERT_EQ(G729Dec_Decode(d.get(), second.data(), 40, pcm + 320, &count), 1);
    EXPECT_EQ(std::vector<int16_t>(pcm, pcm + 640), expected);
}

TEST(G729Entries, NullDecoderIsRefused)
{
    Payload p{};
    int16_t pcm[320];
    uint32_t count = 7;
    EXPECT_EQ(G729Dec_Decode(nullptr, p.data(), 40, pcm, &count), 0);
    EXPECT_EQ(count, 7u); // no decoder, nothing written
    EXPECT_EQ(G729Dec_Destroy(nullptr), 0);
    G729Decoder* d = G729Dec_Create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(G729Dec_Destroy(d), 1);
}

TEST(G729Entries, ZeroPayloadFailsEveryParityCheckAndStillDecodes)
{
    // P1 = 0 needs P0 = 1; all-zero frames fail the check.
    EXPECT_EQ(g729::parityError(0, 0), 1);
    EXPECT_EQ(g729::parityError(0, 1), 0);
    for (int p1 = 0; p1 < 256; ++p1) {
        const uint16_t good = g729test::goodParity(static_cast<uint16_t>(p1));
        EXPECT_EQ(g729::parityError(static_cast<int16_t>(p1), static_cast<int16_t>(good)), 0) << p1;
        EXPECT_EQ(g729::parityError(static_cast<int16_t>(p1), static_cast<int16_t>(good ^ 1)), 1) << p1;
    }

    auto d = makeDecoder();
    Payload zero{};
    int16_t pcm[320];
    uint32_t count = 0;
    EXPECT_EQ(G729Dec_Decode(d.get(), zero.data(), 40, pcm, &count), 1);
    EXPECT_EQ(count, 320u);
}

TEST(G729Entries, LongestDelayCarriedIntoADamagedFrameDecodes)
{
    // Subframe 2 of the first frame reaches delay 144 (one past the largest
    // first-subframe delay); the next frame's damaged P1 reuses it, and the
    // post-filter then searches around 144.
    g729test::Frame first{};
    first[g729test::kP1] = 255; // delay 143
    first[g729test::kP0] = g729test::goodParity(255);
    first[g729test::kP2] = 31; // 143 - 9 + 10
    first[g729test::kG1] = first[g729test::kG2] = 0x7f;
    g729test::Frame damaged = first;
    damaged[g729test::kP0] ^= 1;
    std::vector<g729test::Frame> frames = {first, damaged, damaged, first, first, damaged, damaged, damaged};
    auto d = makeDecoder();
    const auto out = decodeAll(d.get(), frames);
    EXPECT_EQ(out.size(), 640u);
}

TEST(G729Entries, StateCarriesOverFromCallToCall)
{
    const auto frames = randomFrames(4, 5);
    const Payload p = payloadOf(frames, 0);
    auto d = makeDecoder();
    int16_t a[320], b[320];
    uint32_t count = 0;
    ASSERT_EQ(G729Dec_Decode(d.get(), p.data(), 40, a, &count), 1);
    ASSERT_EQ(G729Dec_Decode(d.get(), p.data(), 40, b, &count), 1);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(G729Entries, DecodersShareNoState)
{
    // What one decoder has decoded before never changes another's samples
    // (the gain predictor's memory belongs to each decoder).
    const auto streamA = randomFrames(40, 21);
    const auto streamB = randomFrames(40, 22);
    auto alone = makeDecoder();
    const auto expected = decodeAll(alone.get(), streamB);

    auto other = makeDecoder();
    decodeAll(other.get(), streamA);
    auto second = makeDecoder();
    EXPECT_EQ(decodeAll(second.get(), streamB), expected);
}

TEST(G729Entries, DecodersOnTwoThreadsGiveWhatEachGivesAlone)
{
    const auto streamA = randomFrames(400, 31);
    const auto streamB = randomFrames(400, 32);
    std::vector<int16_t> aloneA, aloneB;
    {
        auto d = makeDecoder();
        aloneA = decodeAll(d.get(), streamA);
    }
    {
        auto d = makeDecoder();
        aloneB = decodeAll(d.get(), streamB);
    }
    std::vector<int16_t> threadA, threadB;
    std::thread ta([&] {
        auto d = makeDecoder();
        threadA = decodeAll(d.get(), streamA);
    });
    std::thread tb([&] {
        auto d = makeDecoder();
        threadB = decodeAll(d.get(), streamB);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(threadA, aloneA);
    EXPECT_EQ(threadB, aloneB);
}

// Where each field of a frame lies in the stream's packing: bytes 0 and 1,
// then little-endian words W1 (bytes 2-3) to W4 (bytes 8-9).
struct Segment {
    int field;
    int fieldHigh, fieldLow; // bits of the field
    int word;                // 0: byte 0, 1: byte 1, 2..5: W1..W4
    int wordHigh;            // bit of the word the field's high bit lands in
};
constexpr Segment kStreamLayout[] = {
    {g729test::kL01, 7, 0, 1, 7},  {g729test::kL23, 9, 0, 2, 15}, {g729test::kP1, 7, 0, 0, 7},
    {g729test::kP0, 0, 0, 2, 5},   {g729test::kC1, 12, 0, 3, 15}, {g729test::kS1, 3, 1, 3, 2},
    {g729test::kS1, 0, 0, 4, 15},  {g729test::kG1, 6, 0, 4, 14},  {g729test::kP2, 4, 0, 2, 4},
    {g729test::kC2, 12, 5, 4, 7},  {g729test::kC2, 4, 0, 5, 15},  {g729test::kS2, 3, 0, 5, 10},
    {g729test::kG2, 6, 0, 5, 6},
};

TEST(G729Packing, EverySingleBitLandsWhereTheLayoutSays)
{
    int covered = 0;
    for (const Segment& s : kStreamLayout) {
        for (int bit = s.fieldHigh; bit >= s.fieldLow; --bit) {
            SCOPED_TRACE(testing::Message() << "field " << s.field << " bit " << bit);
            g729test::Frame f{};
            f[s.field] = static_cast<uint16_t>(1u << bit);
            const auto bytes = g729test::toStream(f);
            const int wordBit = s.wordHigh - (s.fieldHigh - bit);
            int byteIndex, byteBit;
            if (s.word < 2) {
                byteIndex = s.word;
                byteBit = wordBit;
            } else {
                byteIndex = 2 * (s.word - 1) + (wordBit >= 8 ? 1 : 0);
                byteBit = wordBit % 8;
            }
            g729test::Bytes expected{};
            expected[byteIndex] = static_cast<uint8_t>(1u << byteBit);
            EXPECT_EQ(bytes, expected);
            EXPECT_EQ(g729test::fromStream(bytes), f);
            // The decoder reads the same field back.
            const g729::Parameters p = g729::unpackFrame(bytes.data());
            for (int i = 0; i < g729test::kFields; ++i)
                EXPECT_EQ(static_cast<uint16_t>(p[i]), f[i]) << i;
            // RFC 3551 order: the same bit, counted from the frame's first bit.
            int rfcBit = 0;
            for (int i = 0; i < s.field; ++i)
                rfcBit += g729test::kFieldBits[i];
            rfcBit += g729test::kFieldBits[s.field] - 1 - bit;
            g729test::Bytes rfc{};
            rfc[rfcBit / 8] = static_cast<uint8_t>(0x80 >> (rfcBit % 8));
            EXPECT_EQ(g729test::toRfc(f), rfc);
            ++covered;
        }
    }
    EXPECT_EQ(covered, 80);
}

TEST(G729Packing, RandomFramesRoundTripBetweenBothPackings)
{
    std::mt19937 rng(3551);
    for (int i = 0; i < 2000; ++i) {
        const g729test::Frame f = g729test::randomFrame(rng);
        const auto rfc = g729test::toRfc(f);
        const auto stream = g729test::toStream(f);
        ASSERT_EQ(g729test::fromRfc(rfc), f);
        ASSERT_EQ(g729test::fromStream(stream), f);
        ASSERT_EQ(g729test::toRfc(g729test::fromStream(stream)), rfc);
        ASSERT_EQ(g729test::toStream(g729test::fromRfc(rfc)), stream);
    }
}

// Segmental SNR floors against ffmpeg's decoder (measured values are higher;
// the floors leave room for the two decoders' different post-filter arithmetic).
// Measured: 32.4 dB for the speech, 35.1 dB for the random frames.
constexpr double kSpeechSnrFloorDb = 29.0;
constexpr double kRandomSnrFloorDb = 31.0;

TEST(G729Reference, SpeechEncodedByBcg729MatchesFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg") || !g729test::haveEncoder())
        OXTEST_MISSING() << "needs ffmpeg and bcg729";
    const auto pcm = audiotest::speech(
        "Recording started on camera four. The quick brown fox jumps over the lazy dog, twice.", 8000);
    ASSERT_GT(pcm.size(), 8000u);
    std::vector<g729test::Frame> frames;
    for (const auto& b : g729test::encodeSpeech(pcm))
        frames.push_back(g729test::fromRfc(b));
    frames.resize(frames.size() / 4 * 4);
    ASSERT_GE(frames.size(), 100u);

    auto d = makeDecoder();
    const auto ours = decodeAll(d.get(), frames);
    const auto ref = ffmpegDecode(frames);
    ASSERT_EQ(ref.size(), ours.size());
    const double snr = audiotest::segmentalSnr(ref, ours, 80);
    RecordProperty("segmental_snr_db", std::to_string(snr));
    EXPECT_GT(snr, kSpeechSnrFloorDb);
    // And it is speech: the decoded signal follows the input.
    EXPECT_GT(audiotest::segmentalSnr(pcm, ours, 80), -10.0);
}

TEST(G729Reference, RandomValidFramesMatchFfmpegAndDriveTheStabilityGuard)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "needs ffmpeg";
    const auto frames = randomFrames(800, 1729);
    G729Decoder* raw = G729Dec_Create();
    DecoderPtr d(raw);
    const auto ours = decodeAll(d.get(), frames);
    const auto ref = ffmpegDecode(frames);
    ASSERT_EQ(ref.size(), ours.size());
    const double snr = audiotest::segmentalSnr(ref, ours, 80);
    RecordProperty("segmental_snr_db", std::to_string(snr));
    EXPECT_GT(snr, kRandomSnrFloorDb);

    // The same frames through the frame decoder count the LSP corrections.
    g729::Decoder frameDecoder;
    int16_t out[80];
    for (const auto& f : frames) {
        g729::Parameters p;
        for (int i = 0; i < g729test::kFields; ++i)
            p[i] = static_cast<int16_t>(f[i]);
        p[g729::kParamParity] = g729::parityError(p[g729::kParamPitch1], p[g729::kParamParity]);
        frameDecoder.decodeFrame(p, out);
    }
    EXPECT_GT(frameDecoder.stabilityCorrections(), 0);
    RecordProperty("limit_corrections",
                   frameDecoder.lowStabilityCorrections() + frameDecoder.highStabilityCorrections());
}

TEST(G729Reference, RandomFramesGiveTheRecordedSamples)
{
    // 4000 random frames whose filters take both the plain and the
    // saturating sums; the samples hash to what the decoder gave with
    // saturating arithmetic throughout.
    std::mt19937 rng(729);
    auto d = makeDecoder();
    uint64_t hash = 1469598103934665603ull;
    for (int group = 0; group < 1000; ++group) {
        std::vector<g729test::Frame> frames;
        for (int f = 0; f < 4; ++f)
            frames.push_back(g729test::randomFrame(rng));
        for (int16_t s : decodeAll(d.get(), frames)) {
            hash ^= static_cast<uint16_t>(s);
            hash *= 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 0x6c8d1c8157228167ull);
}

}  // namespace g729_decoder_test
