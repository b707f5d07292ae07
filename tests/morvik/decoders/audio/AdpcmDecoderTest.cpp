// IMA ADPCM decoder: the algorithm's fixed cases, payload checks, and flite
// speech bit-exact against ffmpeg's decode of the same codes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AudioTestSupport.h"
#include "morvik/decoders/audio/AudioDecoders.h"
#include "support/TestSupport.h"

namespace adpcm_decoder_test {

namespace {

struct StateDeleter {
    void operator()(AdpcmState* s) const { AdpcmDec_Free(s); }
};
using StatePtr = std::unique_ptr<AdpcmState, StateDeleter>;

constexpr uint16_t kReset = 0x1001;
constexpr uint16_t kContinue = 0x1002;

std::vector<int16_t> decodeBlock(AdpcmState* s, const std::vector<uint8_t>& block, uint16_t type)
{
    std::vector<int16_t> out(320);
    EXPECT_EQ(AdpcmDec_Decode(s, block.data(), static_cast<uint32_t>(block.size()), type, out.data()), 1);
    return out;
}

} // namespace

TEST(AdpcmDecoder, ZeroCodesAfterAResetGiveSilence)
{
    StatePtr s(AdpcmDec_Create());
    ASSERT_NE(s, nullptr);
    // Move the predictor away from zero first; the reset must bring it back.
    decodeBlock(s.get(), std::vector<uint8_t>(160, 0x34), kContinue);
    const auto out = decodeBlock(s.get(), std::vector<uint8_t>(160, 0x00), kReset);
    EXPECT_EQ(out, std::vector<int16_t>(320, 0));
}

TEST(AdpcmDecoder, LargestPositiveCodeRisesByGrowingStepsAndClamps)
{
    // Code 7 adds step + step/2 + step/4 + step/8 with the step from before
    // its index adjustment (+8 per code): indices 0, 8, 16, ... 88.
    constexpr int kStepsEvery8[12] = {7, 16, 34, 73, 157, 337, 724, 1552, 3327, 7132, 15289, 32767};
    StatePtr s(AdpcmDec_Create());
    const auto out = decodeBlock(s.get(), std::vector<uint8_t>(160, 0x77), kReset);
    int expected = 0;
    for (int i = 0; i < 320; ++i) {
        const int step = kStepsEvery8[std::min(i, 11)];
        expected = std::min(expected + step + (step >> 1) + (step >> 2) + (step >> 3), 32767);
        ASSERT_EQ(out[i], expected) << i;
    }
    EXPECT_EQ(out.back(), 32767);
}

TEST(AdpcmDecoder, ContinuingFrameCarriesOnAndResetFrameRestarts)
{
    std::vector<uint8_t> a(160), b(160);
    for (int i = 0; i < 160; ++i) {
        a[i] = static_cast<uint8_t>(i * 37 + 5);
        b[i] = static_cast<uint8_t>(i * 91 + 2);
    }
    StatePtr whole(AdpcmDec_Create());
    decodeBlock(whole.get(), a, kReset);
    const auto continued = decodeBlock(whole.get(), b, kContinue);
    StatePtr fresh(AdpcmDec_Create());
    EXPECT_NE(decodeBlock(fresh.get(), b, kReset), continued);
    // After a reset the same block decodes as on a fresh state.
    StatePtr again(AdpcmDec_Create());
    decodeBlock(again.get(), a, kReset);
    StatePtr fresh2(AdpcmDec_Create());
    EXPECT_EQ(decodeBlock(again.get(), b, kReset), decodeBlock(fresh2.get(), b, kContinue));
}

TEST(AdpcmDecoder, ShortPayloadsAndNullStatesAreRefused)
{
    StatePtr s(AdpcmDec_Create());
    std::vector<uint8_t> block(161, 0x77);
    std::vector<int16_t> out(320, 99);
    struct Case {
        uint32_t length;
        int result;
    };
    for (const Case c : {Case{0, 0}, Case{159, 0}, Case{160, 1}, Case{161, 1}}) {
        SCOPED_TRACE(c.length);
        StatePtr t(AdpcmDec_Create());
        EXPECT_EQ(AdpcmDec_Decode(t.get(), block.data(), c.length, kReset, out.data()), c.result);
    }
    std::fill(out.begin(), out.end(), 99);
    EXPECT_EQ(AdpcmDec_Decode(s.get(), block.data(), 159, kReset, out.data()), 0);
    EXPECT_EQ(out, std::vector<int16_t>(320, 99));
    // A refused call did not change the state: a continuing block decodes as on a fresh state.
    StatePtr fresh(AdpcmDec_Create());
    EXPECT_EQ(decodeBlock(s.get(), std::vector<uint8_t>(160, 0x2a), kContinue),
              decodeBlock(fresh.get(), std::vector<uint8_t>(160, 0x2a), kContinue));
    EXPECT_EQ(AdpcmDec_Decode(nullptr, block.data(), 160, kReset, out.data()), 0);
    AdpcmDec_Free(nullptr);
}

TEST(AdpcmDecoder, SpeechMatchesFfmpegBitForBitWithResets)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "needs ffmpeg";
    oxtest::TempDir dir;
    const auto pcm = audiotest::speech("Camera two lost its signal at ten past nine. Please check the cable.", 8000);
    ASSERT_GT(pcm.size(), 8000u);
    audiotest::writeSamples(dir.file("speech.s16"), pcm);
    // Whole frames only: the encoder is fed 320-sample frames, the last one padded.
    ASSERT_TRUE(audiotest::runFfmpeg("-f s16le -ar 8000 -ac 1 -i " + dir.file("speech.s16")
                                     + " -af asetnsamples=n=320:p=1 -c:a adpcm_ima_ssi -f kvag "
                                     + dir.file("speech.kvag")));
    const std::vector<uint8_t> file = oxtest::readFile(dir.file("speech.kvag"));
    constexpr size_t kHeader = 14;
    ASSERT_GT(file.size(), kHeader + 160 * 4);
    const std::vector<uint8_t> header(file.begin(), file.begin() + kHeader);
    const std::vector<uint8_t> codes(file.begin() + kHeader, file.end());
    const size_t blocks = codes.size() / 160;

    auto ffmpegFrom = [&](size_t block) {
        std::vector<uint8_t> part = header;
        part.insert(part.end(), codes.begin() + block * 160, codes.begin() + blocks * 160);
        oxtest::writeFile(dir.file("part.kvag"), part);
        EXPECT_TRUE(audiotest::runFfmpeg("-f kvag -i " + dir.file("part.kvag") + " -f s16le " + dir.file("part.s16")));
        return audiotest::readSamples(dir.file("part.s16"));
    };

    // Continuing frames against ffmpeg's decode of the whole file.
    const auto reference = ffmpegFrom(0);
    ASSERT_GE(reference.size(), blocks * 320);
    StatePtr s(AdpcmDec_Create());
    for (size_t k = 0; k < blocks; ++k) {
        const std::vector<uint8_t> block(codes.begin() + k * 160, codes.begin() + (k + 1) * 160);
        const auto out = decodeBlock(s.get(), block, k == 0 ? kReset : kContinue);
        ASSERT_EQ(out, std::vector<int16_t>(reference.begin() + k * 320, reference.begin() + (k + 1) * 320)) << k;
    }
    // A reset frame in the middle against ffmpeg's decode of a file starting there.
    for (size_t k : {blocks / 3, blocks / 2}) {
        const auto fromK = ffmpegFrom(k);
        StatePtr t(AdpcmDec_Create());
        decodeBlock(t.get(), std::vector<uint8_t>(160, 0x5c), kReset); // any history
        for (size_t j = k; j < std::min(blocks, k + 3); ++j) {
            const std::vector<uint8_t> block(codes.begin() + j * 160, codes.begin() + (j + 1) * 160);
            const auto out = decodeBlock(t.get(), block, j == k ? kReset : kContinue);
            ASSERT_EQ(out, std::vector<int16_t>(fromK.begin() + (j - k) * 320, fromK.begin() + (j - k + 1) * 320))
                << k << " " << j;
        }
    }
}

}  // namespace adpcm_decoder_test
