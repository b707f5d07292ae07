// The stream decoder end to end: an ffmpeg MPEG-2 stream with mp2 audio
// (720 x 576, 25 fps, GOP 12) is cut into GOP slots by the test feeder and
// attached, opened, added and played on a fake clock. Every picture is
// presented in display order, 40 ms after the one before, and is the
// picture ffmpeg decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "StreamFeeder.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/GopDecoder.h"
#include "codecs/output/OutputSwitches.h"
#include "core/TraceCapture.h"
#include "core/data/Crc.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "support/TestSupport.h"
#include "video/filters/DeblockPicture.h"

namespace stream_decoder_playback_test {

namespace {

using namespace streamfeed;

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kPictures = 36;
constexpr int kPitch = kWidth * 4;
constexpr int64_t kFirstTimeMs = 13'000'000'000'000;

// The streams, made once for all cases.
struct Media {
    std::vector<Gop> video;
    std::vector<uint8_t> mp2;
    std::vector<oxtest::YuvPicture> reference;
    bool ok = false;
};

// GOP 12 without bidirectional pictures, closed GOPs of 13 with them, or
// open GOPs of 12 whose leading bidirectional pictures refer to the GOP
// before.
constexpr const char* kGop12 = "-g 12 -bf 0";
constexpr const char* kGop13Bidirectional = "-g 13 -bf 2 -flags +cgop";
constexpr const char* kGop12Open = "-g 12 -bf 2";

const Media& media(const std::string& gopOptions)
{
    static std::map<std::string, Media> made;
    auto found = made.find(gopOptions);
    if (found != made.end())
        return found->second;
    Media& m = made[gopOptions];
    m = [&] {
        Media out;
        if (!oxtest::haveProgram("ffmpeg"))
            return out;
        static oxtest::TempDir dir;
        const std::string m2v = dir.file("stream.m2v");
        const std::string mp2 = dir.file("stream.mp2");
        if (!oxtest::makeMpegStream(m2v, kWidth, kHeight, kPictures,
                                    "-c:v mpeg2video " + gopOptions + " -sc_threshold 1000000000 -b:v 4M",
                                    "mpeg2video"))
            return out;
        const std::string audio = "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.44 "
                                  "-c:a mp2 -b:a 128k -ar 48000 -f mp2 -y '" + mp2 + "'";
        if (oxtest::runCommand(audio) != 0)
            return out;
        out.reference = oxtest::ffmpegDecode(m2v, kWidth, kHeight, 1, "xvid");
        out.video = cutVideoGops(oxtest::readFile(m2v));
        out.mp2 = oxtest::readFile(mp2);
        out.ok = out.reference.size() == kPictures && out.video.size() >= 3;
        return out;
    }();
    return m;
}

// What our GOP decoder draws for each picture (32-bit RGB), in display
// order and decoding on from GOP to GOP, with its planes checked against
// ffmpeg's on the way.
std::vector<std::vector<uint8_t>> referencePictures(const Media& media, const std::vector<Gop>& gops,
                                                    const char* fourCC)
{
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> rgb(static_cast<size_t>(kPitch) * kHeight);
    CGopDecoder decoder;
    for (const Gop& gop : gops) {
        std::vector<int32_t> kinds(gop.kinds.begin(), gop.kinds.end());
        GopInput in;
        in.data = gop.bytes.data();
        in.length = static_cast<int32_t>(gop.bytes.size());
        in.kinds = kinds.data();
        in.count = static_cast<int32_t>(kinds.size());
        std::memcpy(in.fourCC, fourCC, 4);
        in.videoLength = gop.videoLength;
        EXPECT_EQ(decoder.selectDecoder(&in, true), kHostOk);
        for (int i = 0; i < in.count; ++i) {
            EXPECT_EQ(decoder.DecodeTo(i, true, true), i);
            CDecoderBase* video = decoder.host().video();
            if (!video)
                return pictures;
            const oxtest::YuvPicture& want = media.reference[static_cast<size_t>(gop.base + i)];
            std::vector<uint8_t> luma;
            for (int y = 0; y < kHeight; ++y)
                luma.insert(luma.end(), video->GetPlanes()[0] + y * video->GetPlanePitches()[0],
                            video->GetPlanes()[0] + y * video->GetPlanePitches()[0] + kWidth);
            EXPECT_EQ(luma, want.planes[0]) << "picture " << gop.base + i;
            OutputSurface s;
            s.memory = rgb.data();
            s.width = kWidth;
            s.height = kHeight;
            s.pitch = kPitch;
            s.lumaRows = kHeight;
            s.format = kSurfaceRgb32;
            video->RepostPicture(&s);
            pictures.push_back(rgb);
        }
    }
    return pictures;
}

std::vector<uint32_t> hashesOf(const std::vector<std::vector<uint8_t>>& pictures)
{
    std::vector<uint32_t> hashes;
    for (const auto& rgb : pictures)
        hashes.push_back(CCrc32().compute(rgb.data(), rgb.size()));
    return hashes;
}

// PSNR of the colour bytes of two 32-bit RGB pictures (99 when equal).
double rgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++count;
    }
    if (sum == 0.0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / sum);
}

// PSNR of the luma (BT.601 weights) of two 32-bit RGB pictures.
double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    auto luma = [](const uint8_t* p) { return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]; };
    double sum = 0.0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        const double d = luma(&a[i]) - luma(&b[i]);
        sum += d * d;
    }
    if (sum == 0.0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size() / 4) / sum);
}

// Post-processing settings of a playback: the program's switch, the noise
// filter preset and the deblocking flags.
struct PostSettings {
    bool on = false;
    int32_t noiseFilter = 0;
    int32_t deblockFlags = 0;
};

// Attaches, opens, adds the GOPs and plays them on a fake clock; returns
// each presented picture (32-bit RGB) and when it was presented.
struct Played {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int64_t> timesMs;
    int needData = 0;
    int currentSlot = -1;
    bool firstSlotInUse = true;
};

// The decoder of split 3 on the own-buffer path and a fake clock, with the
// GOPs in its slots: the first shown from its first picture, the others
// appended.
struct Rig {
    Rig(const std::vector<Gop>& gops, const char* fourCC, const PostSettings& post) : switches(post.on)
    {
        EXPECT_TRUE(picture.init(3));
        picture.lock(false);
        picture.setSize(kWidth, kHeight, 32);
        picture.setSourceSize(kWidth, kHeight, 32);
        picture.allocBuffer(4);
        picture.unlock(false);
        EXPECT_TRUE(decoder.init(3, &picture));
        if (post.noiseFilter)
            decoder.setOutputFlag(post.noiseFilter);
        if (post.deblockFlags)
            decoder.setDisplaySettings(0.0, 0.0, 0.0, false, post.deblockFlags, -0.3);
        const auto frame = feeder.attachFrame(ox::StreamDecoder::kAttach);
        decoder.attachStream(frame.data(), frame.size());
        EXPECT_TRUE(decoder.attached());
        for (size_t g = 0; g < gops.size(); ++g)
            feeder.fill(static_cast<int>(g), gops[g], fourCC, kFirstTimeMs);
        feeder.open(0);
        feeder.add(0, false);
        feeder.position(0);
        for (size_t g = 1; g < gops.size(); ++g)
            feeder.add(static_cast<int>(g), true);
    }
    // Turns at the times the decoder is due, until `wanted` pictures were
    // presented while playing (or 2000 turns); `played` gets each one.
    void run(size_t wanted, Played& played)
    {
        int64_t lastPresent = decoder.lastPresentMs();
        for (int turn = 0; turn < 2000 && played.pictures.size() < wanted; ++turn) {
            this->turn();
            if (decoder.playing() && decoder.lastPresentMs() != lastPresent) {
                lastPresent = decoder.lastPresentMs();
                picture.lock(false);
                const size_t bytes = static_cast<size_t>(picture.lineLength()) * picture.height();
                played.pictures.emplace_back(picture.pixels(), picture.pixels() + bytes);
                picture.unlock(false);
                played.timesMs.push_back(clock.nowMs());
            }
        }
    }
    void turn()
    {
        if (decoder.dueMs() > clock.nowMs())
            clock.set(decoder.dueMs());
        decoder.tick();
    }

    // The own-buffer path, whatever graphics manager earlier tests set up,
    // until the decoder is gone.
    struct Switches {
        explicit Switches(bool postProcessing)
        {
            ox::SetUseDirectDraw(false);
            SetOutputSwitch(OutputSwitch::MpegPostProcessing, postProcessing);
        }
        ~Switches()
        {
            ox::SetUseDirectDraw(true);
            SetOutputSwitch(OutputSwitch::MpegPostProcessing, false);
        }
    } switches;
    FakeMpegClock clock;
    ox::CSplitPicture picture;
    ox::StreamDecoder decoder{&clock};
    Feeder feeder{3};
};

Played play(const std::vector<Gop>& gops, const char* fourCC, size_t wanted, const PostSettings& post)
{
    Played out;
    Rig rig(gops, fourCC, post);
    rig.feeder.play(true);
    rig.run(wanted, out);
    out.needData = rig.feeder.queue->report().needData;
    out.currentSlot = rig.decoder.currentSlot();
    out.firstSlotInUse = rig.feeder.queue->inUse(0);
    return out;
}

struct PlaybackCase {
    const char* name;
    const char* gopOptions;
    const char* fourCC;
    bool withAudio;
    bool programStream;
};

class StreamDecoderPlayback : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(StreamDecoderPlayback, PresentsFfmpegPicturesEvery40Ms)
{
    const PlaybackCase& pc = GetParam();
    const Media& m = media(pc.gopOptions);
    if (!m.ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    std::vector<Gop> gops = m.video;
    if (pc.withAudio)
        appendAudio(gops, m.mp2, 384, 24, 40);
    if (pc.programStream)
        wrapProgramStream(gops);
    const std::vector<uint32_t> expected = hashesOf(referencePictures(m, gops, pc.fourCC));
    ASSERT_EQ(expected.size(), static_cast<size_t>(kPictures));

    const Played played = play(gops, pc.fourCC, expected.size(), PostSettings());
    const std::vector<uint32_t> shown = hashesOf(played.pictures);
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], expected[i]) << "picture " << i;
    for (size_t i = 1; i < played.timesMs.size(); ++i)
        EXPECT_EQ(played.timesMs[i] - played.timesMs[i - 1], 40) << "picture " << i;
    // The last GOP ran out: the decoder asks for data and holds its slots.
    EXPECT_EQ(played.needData, 1);
    EXPECT_EQ(played.currentSlot, static_cast<int>(gops.size()) - 1);
    EXPECT_FALSE(played.firstSlotInUse);
}

const PlaybackCase kPlaybackCases[] = {
    {"VideoOnly", kGop12, "MPG2", false, false},
    {"ProgramStream", kGop12, "MPG2", false, true},
    {"VideoAndAudioParts", kGop12, "MP2V", true, false},
    {"BidirectionalVideoOnly", kGop13Bidirectional, "MPG2", false, false},
    {"BidirectionalProgramStream", kGop13Bidirectional, "MPG2", false, true},
    {"BidirectionalWithAudio", kGop13Bidirectional, "MP2V", true, false},
    {"OpenGopsVideoOnly", kGop12Open, "MPG2", false, false},
    {"OpenGopsProgramStream", kGop12Open, "MPG2", false, true},
    {"OpenGopsWithAudio", kGop12Open, "MP2V", true, false},
};

INSTANTIATE_TEST_SUITE_P(Forms, StreamDecoderPlayback, ::testing::ValuesIn(kPlaybackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the program's post-processing switch on, the noise filter and the
// deblocking change the pictures only slightly: every presented picture stays
// within a PSNR floor of ffmpeg's decode, in order and 40 ms apart.
struct PostCase {
    const char* name;
    PostSettings post;
    double floorDb;     // colour bytes
    double lumaFloorDb; // luma
};

class StreamDecoderPostProcessing : public ::testing::TestWithParam<PostCase> {};

TEST_P(StreamDecoderPostProcessing, StaysCloseToFfmpegPictures)
{
    const PostCase& pc = GetParam();
    const Media& m = media(kGop12);
    if (!m.ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::vector<std::vector<uint8_t>> expected = referencePictures(m, m.video, "MPG2");
    ASSERT_EQ(expected.size(), static_cast<size_t>(kPictures));

    const Played played = play(m.video, "MPG2", expected.size(), pc.post);
    ASSERT_EQ(played.pictures.size(), expected.size());
    double worst = 99.0, worstLuma = 99.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double psnr = rgbPsnr(played.pictures[i], expected[i]);
        worst = std::min(worst, psnr);
        const double lumaDb = lumaPsnr(played.pictures[i], expected[i]);
        worstLuma = std::min(worstLuma, lumaDb);
        EXPECT_GE(psnr, pc.floorDb) << "picture " << i;
        EXPECT_GE(lumaDb, pc.lumaFloorDb) << "picture " << i;
    }
    RecordProperty("worst_psnr_db", std::to_string(worst));
    std::printf("%s: worst PSNR %.2f dB (RGB), %.2f dB (luma)\n", pc.name, worst, worstLuma);
    for (size_t i = 1; i < played.timesMs.size(); ++i)
        EXPECT_EQ(played.timesMs[i] - played.timesMs[i - 1], 40) << "picture " << i;
}

// Floors recorded from the 4 Mbit/s stream, about 1 dB below what was
// measured; the strong presets smooth the moving pictures visibly.
const PostCase kPostCases[] = {
    {"NoiseFilterMild", {true, 1, 0}, 47.0, 50.0},
    {"NoiseFilterStrong", {true, 4, 0}, 31.0, 35.0},
    {"Deblocking", {true, 0, PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING}, 45.0, 50.5},
    {"NoiseFilterAndDeblocking", {true, 2, PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL}, 42.5, 44.5},
};

INSTANTIATE_TEST_SUITE_P(Settings, StreamDecoderPostProcessing, ::testing::ValuesIn(kPostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a play stops, the split's trace names the picture it stands on,
// the one on the screen: after the user's stop, and after the halt that
// keeps the picture, which ends a play at the track's end once the decoder
// has played all it had (its last picture was drawn while it still played,
// so no drawing after the halt names it).
struct HaltCase {
    const char* name;
    size_t played;     // pictures presented before the halt
    bool keepPicture;  // the halt of the track's end; else the user's stop
    int64_t standsOn;
};

class StreamDecoderHalt : public ::testing::TestWithParam<HaltCase> {};

TEST_P(StreamDecoderHalt, TheSplitNamesThePictureItStandsOn)
{
    const HaltCase& hc = GetParam();
    const Media& m = media(kGop12Open);
    if (!m.ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::vector<uint32_t> expected = hashesOf(referencePictures(m, m.video, "MPG2"));
    ASSERT_EQ(expected.size(), static_cast<size_t>(kPictures));

    TraceCapture trace;
    Played played;
    Rig rig(m.video, "MPG2", PostSettings());
    rig.feeder.play(true);
    rig.run(hc.played, played);
    ASSERT_EQ(played.pictures.size(), hc.played);
    if (hc.played == expected.size()) {
        // Ran dry: the decoder asks for more and still plays.
        for (int i = 0; i < 5; ++i)
            rig.turn();
        ASSERT_EQ(rig.feeder.queue->report().needData, 1);
        ASSERT_TRUE(rig.decoder.playing());
    }
    rig.feeder.stop(hc.keepPicture);
    rig.turn();
    ASSERT_FALSE(rig.decoder.playing());

    const std::string text = trace.text();
    const std::string line = "MPEG: split 3 stands on picture ";
    const size_t at = text.rfind(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(std::atoll(text.c_str() + at + line.size()), hc.standsOn) << text.substr(at);
    rig.picture.lock(false);
    const uint32_t shown = CCrc32().compute(rig.picture.pixels(),
                                            static_cast<size_t>(rig.picture.lineLength()) * rig.picture.height());
    rig.picture.unlock(false);
    EXPECT_EQ(shown, expected[static_cast<size_t>(hc.standsOn)]) << "the screen shows another picture";
}

const HaltCase kHaltCases[] = {
    {"EndOfTheTrack", kPictures, true, kPictures - 1},
    {"HaltKeepingThePictureWhilePlaying", 20, true, 19},
    {"UsersStop", 20, false, 19},
};

INSTANTIATE_TEST_SUITE_P(Halts, StreamDecoderHalt, ::testing::ValuesIn(kHaltCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

}  // namespace stream_decoder_playback_test
