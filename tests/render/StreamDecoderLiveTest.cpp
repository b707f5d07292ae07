// A live camera through the stream decoder on a fake clock: the GOPs come as
// a recorder sends them, each once the camera has recorded it (GOP k when
// the pictures of the GOPs before it have passed), are handed over the way
// the split communication does (open for the network, the first GOP, its
// first picture, play; then each further GOP appended), and the decoder
// takes its turns whenever it is due. Once it plays, every picture is
// presented once and in order. When the decode lane comes late (its other
// splits took the time), the clock catches up by leaving pictures out, and
// still shows each picture at most once, in order: also when it leaves a
// GOP before its end and the next GOP's first bidirectional pictures need
// the reference that GOP ended with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "StreamFeeder.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/GopDecoder.h"
#include "core/data/Crc.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "support/TestSupport.h"

namespace stream_decoder_live_test {

namespace {

using namespace streamfeed;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPitch = kWidth * 4;
constexpr int kPictures = 12 * 12 + 10;
constexpr int64_t kFirstTimeMs = 13'000'000'000'000;
constexpr int64_t kPictureMs = 40;

struct Media {
    std::vector<Gop> gops;
    std::vector<uint32_t> hashes; // of each picture as drawn, in display order
    bool ok = false;
};

// The 32-bit RGB picture of what our GOP decoder decodes, for each picture
// in display order, decoding on from GOP to GOP.
std::vector<uint32_t> pictureHashes(const std::vector<Gop>& gops)
{
    std::vector<uint32_t> hashes;
    std::vector<uint8_t> rgb(static_cast<size_t>(kPitch) * kHeight);
    CGopDecoder decoder;
    for (const Gop& gop : gops) {
        std::vector<int32_t> kinds(gop.kinds.begin(), gop.kinds.end());
        GopInput in;
        in.data = gop.bytes.data();
        in.length = static_cast<int32_t>(gop.bytes.size());
        in.kinds = kinds.data();
        in.count = static_cast<int32_t>(kinds.size());
        std::memcpy(in.fourCC, "MPG2", 4);
        in.videoLength = gop.videoLength;
        EXPECT_EQ(decoder.selectDecoder(&in, true), kHostOk);
        for (int i = 0; i < in.count; ++i) {
            EXPECT_EQ(decoder.DecodeTo(i, true, true), i);
            CDecoderBase* video = decoder.host().video();
            if (!video)
                return hashes;
            OutputSurface s;
            s.memory = rgb.data();
            s.width = kWidth;
            s.height = kHeight;
            s.pitch = kPitch;
            s.lumaRows = kHeight;
            s.format = kSurfaceRgb32;
            video->RepostPicture(&s);
            hashes.push_back(CCrc32().compute(rgb.data(), rgb.size()));
        }
    }
    return hashes;
}

const Media& media(const std::string& gopOptions)
{
    static std::map<std::string, Media> made;
    auto found = made.find(gopOptions);
    if (found != made.end())
        return found->second;
    Media& m = made[gopOptions];
    if (!oxtest::haveProgram("ffmpeg"))
        return m;
    static oxtest::TempDir dir;
    const std::string m2v = dir.file("live" + std::to_string(made.size()) + ".m2v");
    // A moving, noisy picture: every picture differs from the one before.
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + ":rate=25 -vf noise=alls=12:allf=t -frames:v " +
                             std::to_string(kPictures) + " -c:v mpeg2video " + gopOptions +
                             " -sc_threshold 1000000000 -b:v 1M -f mpeg2video '" + m2v + "'";
    if (oxtest::runCommand(make) != 0)
        return m;
    m.gops = cutVideoGops(oxtest::readFile(m2v));
    m.hashes = pictureHashes(m.gops);
    m.ok = m.hashes.size() == static_cast<size_t>(kPictures) && m.gops.size() >= 6;
    return m;
}

struct Shown {
    std::vector<int> pictures; // display numbers, -1 for a picture not of the stream
    std::vector<int64_t> timesMs;
};

// Plays the GOPs live: GOP 0 at once, GOP k once the pictures of GOPs
// 0..k-1 have passed. Once picture `stallAfter` was presented, the lane
// comes `stallMs` late for its next turn.
Shown playLive(const Media& m, int stallAfter, int64_t stallMs)
{
    Shown out;
    ox::SetUseDirectDraw(false);
    struct Restore {
        ~Restore() { ox::SetUseDirectDraw(true); }
    } restore;
    FakeMpegClock clock;
    ox::CSplitPicture picture;
    EXPECT_TRUE(picture.init(5));
    picture.lock(false);
    picture.setSize(kWidth, kHeight, 32);
    picture.setSourceSize(kWidth, kHeight, 32);
    picture.allocBuffer(4);
    picture.unlock(false);
    ox::StreamDecoder decoder(&clock);
    EXPECT_TRUE(decoder.init(5, &picture));
    Feeder feeder(5);
    const auto frame = feeder.attachFrame(ox::StreamDecoder::kAttach);
    decoder.attachStream(frame.data(), frame.size());
    feeder.open(0, 1);

    std::map<uint32_t, int> numbers;
    for (size_t i = 0; i < m.hashes.size(); ++i)
        numbers.emplace(m.hashes[i], static_cast<int>(i));
    const int64_t start = clock.nowMs();
    size_t next = 0; // the next GOP to send
    int64_t sendAt = start;
    int64_t lastPresent = decoder.lastPresentMs();
    const int64_t end = start + kPictures * kPictureMs + 2000;
    while (clock.nowMs() < end) {
        // The GOPs the recorder has sent by now.
        while (next < m.gops.size() && sendAt <= clock.nowMs()) {
            const int slot = feeder.queue->freeSlot();
            EXPECT_GE(slot, 0) << "no free slot";
            if (slot < 0)
                return out;
            feeder.fill(slot, m.gops[next], "MPG2", kFirstTimeMs);
            if (next == 0) {
                feeder.add(slot, false);
                feeder.position(0);
                feeder.play(true);
            } else {
                feeder.add(slot, true, true);
            }
            sendAt += static_cast<int64_t>(m.gops[next].kinds.size()) * kPictureMs;
            ++next;
        }
        const int64_t before = clock.nowMs();
        decoder.tick();
        if (decoder.playing() && decoder.lastPresentMs() != lastPresent) {
            lastPresent = decoder.lastPresentMs();
            picture.lock(false);
            const uint32_t hash = CCrc32().compute(picture.pixels(),
                                                   static_cast<size_t>(picture.lineLength()) * picture.height());
            picture.unlock(false);
            const auto number = numbers.find(hash);
            out.pictures.push_back(number == numbers.end() ? -1 : number->second);
            out.timesMs.push_back(clock.nowMs());
            // The stream's end: the last picture stays.
            if (out.pictures.back() == kPictures - 1)
                break;
            if (out.pictures.back() == stallAfter)
                clock.advance(decoder.dueMs() - clock.nowMs() + stallMs);
        }
        // Sleep to the next turn or the next GOP, whichever comes first.
        int64_t wake = std::max(decoder.dueMs(), before + 1);
        if (next < m.gops.size())
            wake = std::min(wake, std::max(sendAt, before + 1));
        if (wake > clock.nowMs())
            clock.set(wake);
    }
    return out;
}

struct LiveCase {
    const char* name;
    const char* gopOptions;
    int stallAfter; // the picture after which the lane comes late (-1: never)
    int64_t stallMs;
};

class StreamDecoderLive : public ::testing::TestWithParam<LiveCase> {};

TEST_P(StreamDecoderLive, PresentsEachPictureAtMostOnceInOrder)
{
    const LiveCase& lc = GetParam();
    const Media& m = media(lc.gopOptions);
    if (!m.ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    const Shown shown = playLive(m, lc.stallAfter, lc.stallMs);
    ASSERT_GT(shown.pictures.size(), 40u);
    // From the first picture of the second GOP on: the start shows its first
    // picture longer.
    size_t from = 0;
    while (from < shown.pictures.size() && shown.pictures[from] < 25)
        ++from;
    ASSERT_LT(from + 40, shown.pictures.size());
    int left = 0, reported = 0;
    for (size_t i = from + 1; i < shown.pictures.size(); ++i) {
        const int a = shown.pictures[i - 1], b = shown.pictures[i];
        if (b > a)
            left += b - a - 1;
        if ((b <= a || b < 0) && reported++ < 8)
            ADD_FAILURE() << "presentation " << i << ": picture " << b << " after " << a;
    }
    // Catching up leaves out the pictures of the time the lane was late.
    EXPECT_LE(left, lc.stallMs / kPictureMs + 1);
    if (lc.stallAfter < 0) {
        EXPECT_EQ(left, 0);
    }
    // The last picture of the stream was shown.
    EXPECT_EQ(shown.pictures.back(), kPictures - 1);
}

// GOP k >= 1 of the open GOPs of 12 holds the pictures 12k - 2 to 12k + 9
// in display order; 69 is the final reference of GOP 5 and the two first
// pictures of GOP 6 (70 and 71) are bidirectional pictures that need it. A
// lane 120 ms late after picture 66 or 67 makes the clock leave GOP 5
// before 69 was shown, one 160 ms late after 66 leaves out 70 as well.
const LiveCase kLiveCases[] = {
    {"Gop25WithoutBPictures", "-g 25 -bf 0", -1, 0},
    {"OpenGop12WithBPictures", "-g 12 -bf 2", -1, 0},
    {"Gop25LaneLate", "-g 25 -bf 0", 67, 120},
    {"OpenGop12LaneLateInsideTheGop", "-g 12 -bf 2", 61, 120},
    {"OpenGop12LaneLateBeforeTheFinalReference", "-g 12 -bf 2", 67, 120},
    {"OpenGop12LaneLateBeforeTheLastBPictures", "-g 12 -bf 2", 66, 120},
    {"OpenGop12LaneLateOverTheGopEnd", "-g 12 -bf 2", 66, 160},
};

INSTANTIATE_TEST_SUITE_P(Streams, StreamDecoderLive, ::testing::ValuesIn(kLiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace stream_decoder_live_test
