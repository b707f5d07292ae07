// The stream decoder's software path end to end with an ffmpeg MPEG-2
// stream: mp2 sound reaches the sound channel in stream order, and the
// graphics-output path shows the picture the own buffer gets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "StreamFeeder.h"
#include "StreamSyncFakes.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/GopDecoder.h"
#include "core/log/DebugSwitches.h"
#include "core/files/ResourceTable.h"
#include "platform/display/MemoryGraphics.h"
#include "render/picture/RenderResources.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"
#include "render/stream/StreamDecoder.h"
#include "support/TestSupport.h"

namespace stream_sync_playback_test {

namespace {

using namespace streamfeed;

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kPictures = 24;
constexpr int64_t kFirstTimeMs = 13'000'000'000'000;
constexpr GraphicWindow kWindow = 91;

struct Media {
    std::vector<Gop> gops; // "MP2V": video, then its mp2 frames
    bool ok = false;
};

const Media& media()
{
    static const Media made = [] {
        Media out;
        if (!oxtest::haveProgram("ffmpeg"))
            return out;
        static oxtest::TempDir dir;
        const std::string m2v = dir.file("sync.m2v");
        const std::string mp2 = dir.file("sync.mp2");
        if (!oxtest::makeMpegStream(m2v, kWidth, kHeight, kPictures,
                                    "-c:v mpeg2video -g 12 -bf 0 -sc_threshold 1000000000 -b:v 4M", "mpeg2video"))
            return out;
        const std::string audio = "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=660:sample_rate=48000 -t 0.96 "
                                  "-c:a mp2 -b:a 128k -ar 48000 -f mp2 -y '" + mp2 + "'";
        if (oxtest::runCommand(audio) != 0)
            return out;
        out.gops = cutVideoGops(oxtest::readFile(m2v));
        appendAudio(out.gops, oxtest::readFile(mp2), 384, 24, 40);
        out.ok = out.gops.size() == 2;
        return out;
    }();
    return made;
}

// A split picture, its decoder on a fake clock, and the feeder.
struct Rig {
    explicit Rig(bool graphicsOutput)
    {
        ox::SetUseDirectDraw(graphicsOutput);
        if (graphicsOutput) {
            CMemoryGraphicManager& manager = MemoryGraphicManager();
            manager.reset();
            EXPECT_TRUE(manager.init(nullptr, 3, false));
        }
        EXPECT_TRUE(picture.init(3));
        picture.setWindow(kWindow);
        picture.setOverlayAllowed(true);
        picture.lock(false);
        picture.setSize(kWidth, kHeight, 32);
        picture.setSourceSize(kWidth, kHeight, 32);
        picture.allocBuffer(4);
        picture.unlock(false);
        EXPECT_TRUE(decoder.init(3, &picture));
        decoder.setSoundDevice(&sound);
        const auto frame = feeder.attachFrame(ox::StreamDecoder::kAttach);
        decoder.attachStream(frame.data(), frame.size());
    }
    ~Rig()
    {
        decoder.setSoundDevice(nullptr);
        ox::SetUseDirectDraw(true);
    }

    void fillAll(const char* fourCC)
    {
        for (size_t g = 0; g < media().gops.size(); ++g)
            feeder.fill(static_cast<int>(g), media().gops[g], fourCC, kFirstTimeMs);
    }
    // One turn at the decoder's due time; running channels play in real time.
    void turn()
    {
        if (decoder.dueMs() > clock.nowMs())
            clock.set(decoder.dueMs());
        for (FakeSoundChannel* c : sound.live)
            c->played = clock.nowMs() - decoder.startTimeMs();
        decoder.tick();
    }
    void fieldMode(int32_t mode)
    {
        CDecoderCommand c = Feeder::command(7);
        c.option = mode;
        feeder.post(c);
    }

    FakeMpegClock clock;
    FakeSoundDevice sound;
    ox::CSplitPicture picture;
    ox::StreamDecoder decoder{&clock};
    Feeder feeder{3};
};

TEST(StreamSyncPlayback, SoundReachesTheChannelInStreamOrderFromThePicture)
{
    if (!media().ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    Rig rig(false);
    rig.fillAll("MP2V");
    rig.feeder.open(0);
    rig.feeder.add(0, false);
    rig.feeder.position(5);
    rig.feeder.add(1, true);
    rig.feeder.play(true);
    int turns = 0;
    for (; turns < 400 && rig.feeder.queue->report().needData == 0; ++turns)
        rig.turn();
    ASSERT_LT(turns, 400);
    ASSERT_GE(rig.sound.created, 1);

    std::vector<uint8_t> expected;
    for (const Gop& g : media().gops)
        expected.insert(expected.end(), g.bytes.begin() + g.videoLength, g.bytes.end());
    EXPECT_EQ(rig.sound.written, expected);
    ASSERT_FALSE(rig.sound.live.empty());
    // The first feed moved the sound to picture 5.
    ASSERT_FALSE(rig.sound.live[0]->moves.empty());
    EXPECT_EQ(rig.sound.live[0]->moves[0], 5 * 40);
    EXPECT_EQ(rig.decoder.soundState(), ox::StreamDecoder::kSoundOn);
    EXPECT_EQ(rig.decoder.dropCount(), 0);
}

double interiorPsnr(const uint8_t* a, int pitchA, const uint8_t* b, int pitchB)
{
    double sum = 0;
    int64_t n = 0;
    for (int y = 2; y < kHeight - 2; ++y)
        for (int x = 2 * 4; x < (kWidth - 2) * 4; ++x) {
            if (x % 4 == 3)
                continue;
            const double d = double(a[y * pitchA + x]) - double(b[y * pitchB + x]);
            sum += d * d;
            ++n;
        }
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A rig on the split's own buffer, the first GOP given, in the field mode
// of the graphics output's run.
void openOnOwnBuffer(Rig& rig)
{
    rig.fillAll("MPG2");
    rig.feeder.open(0);
    rig.feeder.add(0, false);
    rig.fieldMode(1);
}

// The picture the own buffer shows now, its rows kept whole.
std::vector<uint8_t> ownPicture(Rig& rig, int& pitch)
{
    rig.picture.lock(false);
    pitch = rig.picture.lineLength();
    std::vector<uint8_t> copy(rig.picture.pixels(), rig.picture.pixels() + static_cast<size_t>(pitch) * kHeight);
    rig.picture.unlock(false);
    return copy;
}

// A rig with its GOPs filled, on the graphics output of the window's size,
// the first GOP given and the field mode of the own buffer's run.
void openFilledOnGraphicsOutput(Rig& rig)
{
    rig.feeder.open(0);
    rig.turn();
    ASSERT_TRUE(rig.picture.usesDirectDraw());
    rig.picture.graphicOutput()->setWindowSize(kWidth, kHeight);
    rig.feeder.add(0, false);
    rig.fieldMode(1);
}

void openOnGraphicsOutput(Rig& rig)
{
    rig.fillAll("MPG2");
    openFilledOnGraphicsOutput(rig);
}

TEST(StreamSyncPlayback, BothPresentationPathsShowTheSamePicture)
{
    if (!media().ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    std::vector<uint8_t> own;
    int ownPitch = 0;
    {
        Rig rig(false);
        openOnOwnBuffer(rig);
        rig.feeder.position(4);
        rig.turn();
        own = ownPicture(rig, ownPitch);
    }
    Rig rig(true);
    openOnGraphicsOutput(rig);
    ASSERT_FALSE(HasFatalFailure());
    rig.feeder.position(4);
    rig.turn();
    std::vector<uint8_t> front;
    int frontPitch = 0, width = 0, height = 0;
    static_cast<CMemoryGraphicOutput*>(rig.picture.graphicOutput())->readFront([&](const GraphicFrontImage& f) {
        front.assign(f.pixels, f.pixels + static_cast<size_t>(f.pitch) * f.height);
        frontPitch = f.pitch;
        width = f.width;
        height = f.height;
    });
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    const double psnr = interiorPsnr(front.data(), frontPitch, own.data(), ownPitch);
    EXPECT_GE(psnr, 45.0);
    RecordProperty("psnr_db", std::to_string(psnr));
}

// Playing on the graphics output at normal speed without sound, the MPEG
// thread's turn (the due presentation, then the decoder's step): each
// presentation shows the picture due then, the one at the decoder's
// position, found by content among the pictures of the first GOP.
TEST(StreamSyncPlayback, APresentationAheadShowsThePictureDueThen)
{
    if (!media().ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    // The first GOP's pictures as the own buffer shows them, stopped on each.
    std::vector<std::vector<uint8_t>> pictures;
    int ownPitch = 0;
    {
        Rig rig(false);
        openOnOwnBuffer(rig);
        for (int i = 0; i < 12; ++i) {
            rig.feeder.position(i);
            rig.turn();
            pictures.push_back(ownPicture(rig, ownPitch));
        }
    }
    Rig rig(true);
    openOnGraphicsOutput(rig);
    ASSERT_FALSE(HasFatalFailure());
    rig.feeder.add(1, true);
    rig.feeder.play(true);
    auto* output = static_cast<CMemoryGraphicOutput*>(rig.picture.graphicOutput());
    int checked = 0;
    for (int turn = 0; turn < 300 && checked < 8; ++turn) {
        if (rig.decoder.dueMs() > rig.clock.nowMs())
            rig.clock.set(rig.decoder.dueMs());
        const int slot = rig.decoder.currentSlot();
        const int64_t due = rig.decoder.gopDecoder().currentIndex();
        if (rig.decoder.presentDue() && slot == 0 && due >= 0 && due < 12) {
            int best = -1;
            double bestPsnr = 0.0;
            output->readFront([&](const GraphicFrontImage& f) {
                ASSERT_EQ(f.width, kWidth);
                ASSERT_EQ(f.height, kHeight);
                for (size_t i = 0; i < pictures.size(); ++i) {
                    const double psnr = interiorPsnr(f.pixels, f.pitch, pictures[i].data(), ownPitch);
                    if (psnr > bestPsnr) {
                        bestPsnr = psnr;
                        best = static_cast<int>(i);
                    }
                }
            });
            EXPECT_EQ(best, due) << "turn " << turn << ", " << bestPsnr << " dB";
            EXPECT_GE(bestPsnr, 45.0);
            ++checked;
        }
        rig.decoder.tick();
    }
    EXPECT_GE(checked, 8);
}

// Two GOPs of 12 pictures with two bidirectional pictures between anchors
// (I B B P ... in display order), as many recorders send.
const std::vector<Gop>& bidirectionalGops()
{
    static const std::vector<Gop> made = [] {
        std::vector<Gop> out;
        if (!oxtest::haveProgram("ffmpeg"))
            return out;
        static oxtest::TempDir dir;
        const std::string m2v = dir.file("bidirectional.m2v");
        if (!oxtest::makeMpegStream(m2v, kWidth, kHeight, kPictures,
                                    "-c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 -b:v 4M", "mpeg2video"))
            return out;
        out = cutVideoGops(oxtest::readFile(m2v));
        return out.size() >= 2 && out[0].kinds.size() >= 9 ? out : std::vector<Gop>();
    }();
    return made;
}

// Live play appends every GOP. Playing on the graphics output, a split
// presented ahead on time whose turn then comes late (its lane decoding the
// other splits) plays on with the next picture; a GOP appended between the
// presentation and the turn changes nothing shown, so it does not make the
// turn judge the lateness afresh and drop a picture. Each row: the picture
// of the first GOP presented ahead, whether a GOP is appended before the
// turn, how late the turn comes.
TEST(StreamSyncPlayback, AnAppendedGopLeavesThePresentationMadeAhead)
{
    if (bidirectionalGops().empty())
        OXTEST_MISSING() << "ffmpeg is not available";
    struct Row {
        int64_t picture;
        bool append;
        int64_t lateMs;
    };
    for (const Row& row : {Row{3, false, 50}, Row{3, true, 50}, Row{6, true, 50}, Row{6, true, 30}}) {
        SCOPED_TRACE(testing::Message() << "picture " << row.picture << (row.append ? ", a GOP appended" : "")
                                        << ", turn " << row.lateMs << " ms late");
        Rig rig(true);
        for (int g = 0; g < 2; ++g)
            rig.feeder.fill(g, bidirectionalGops()[static_cast<size_t>(g)], "MPG2", kFirstTimeMs);
        rig.feeder.fill(2, bidirectionalGops()[0], "MPG2", kFirstTimeMs + 2 * kPictures * 40);
        openFilledOnGraphicsOutput(rig);
        ASSERT_FALSE(HasFatalFailure());
        rig.feeder.add(1, true);
        rig.feeder.play(true);
        bool done = false;
        for (int turn = 0; turn < 300 && !done; ++turn) {
            if (rig.decoder.dueMs() > rig.clock.nowMs())
                rig.clock.set(rig.decoder.dueMs());
            const bool ahead = rig.decoder.presentDue();
            const int64_t index = rig.decoder.gopDecoder().currentIndex();
            if (ahead && rig.decoder.currentSlot() == 0 && index == row.picture) {
                if (row.append)
                    rig.feeder.add(2, true);
                rig.clock.set(rig.clock.nowMs() + row.lateMs);
                rig.decoder.tick();
                EXPECT_EQ(rig.decoder.gopDecoder().currentIndex(), index + 1);
                done = true;
            } else {
                rig.decoder.tick();
            }
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(rig.decoder.dropCount(), 0);
    }
}

TEST(StreamSyncPlayback, SmallOutputDecodesAtReducedSizeWhilePlaying)
{
    if (!media().ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    Rig rig(true);
    rig.fillAll("MPG2");
    rig.feeder.open(0);
    rig.turn();
    ASSERT_TRUE(rig.picture.usesDirectDraw());
    rig.picture.graphicOutput()->setWindowSize(352, 288);
    rig.feeder.add(0, false);
    rig.fieldMode(1);
    rig.feeder.add(1, true);
    rig.feeder.play(true);
    for (int i = 0; i < 6; ++i)
        rig.turn();
    CDecoderBase* video = rig.decoder.gopDecoder().host().video();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetHalfSizeMode(), 2);
    // Full size again once stopped.
    rig.feeder.stop(true);
    rig.feeder.position(3);
    rig.turn();
    EXPECT_EQ(video->GetHalfSizeMode(), 0);
}

} // namespace

namespace {

// Pixels of one colour in the status area of the own buffer.
int countColour(ox::CSplitPicture& p, uint32_t colour)
{
    int n = 0;
    p.lock(false);
    const uint8_t* px = p.pixels();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 260; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, px + y * p.lineLength() + x * 4, 4);
            n += (v & 0xFFFFFF) == colour ? 1 : 0;
        }
    p.unlock(false);
    return n;
}

struct StatusCounts {
    int buffer = 0, sound = 0, drops = 0;
};

void loadStatusFonts(Rig& rig)
{
    ox::RegisterRenderResources();
    std::vector<ox::SplitFont> fonts;
    for (const char* name : {"ARIAL5", "ARIAL6", "ARIAL8", "ARIAL10", "ARIAL12"}) {
        const auto r = ox::findResource(ox::kResourceTypeBinData, name);
        fonts.push_back({name, r.data(), r.size(), nullptr});
    }
    EXPECT_TRUE(rig.decoder.loadResources(fonts, nullptr, {}));
}

StatusCounts statusAfter(bool debug, bool play)
{
    SetDebugSwitch(DebugSwitch::MpegDebug, debug);
    SetDebugSwitch(DebugSwitch::ShowFps, debug);
    Rig rig(false);
    loadStatusFonts(rig);
    rig.decoder.setInfoDisplay(2);
    rig.fillAll("MPG2");
    rig.feeder.open(0);
    rig.feeder.add(0, false);
    rig.feeder.position(2);
    if (play) {
        rig.feeder.add(1, true);
        rig.feeder.play(true);
    }
    for (int i = 0; i < (play ? 4 : 1); ++i)
        rig.turn();
    StatusCounts c;
    c.buffer = countColour(rig.picture, 0x00E000);
    c.sound = countColour(rig.picture, 0x00FF00);
    c.drops = countColour(rig.picture, 0xFFFF00);
    SetDebugSwitch(DebugSwitch::MpegDebug, false);
    SetDebugSwitch(DebugSwitch::ShowFps, false);
    return c;
}

// Bands of rows (top, bottom) holding the colour in the status corner.
std::vector<std::pair<int, int>> colourBands(ox::CSplitPicture& p, uint32_t colour)
{
    std::vector<std::pair<int, int>> bands;
    p.lock(false);
    const uint8_t* px = p.pixels();
    for (int y = 0; y < 120; ++y) {
        bool found = false;
        for (int x = 0; x < 260 && !found; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, px + y * p.lineLength() + x * 4, 4);
            found = (v & 0xFFFFFF) == colour;
        }
        if (found && !bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else if (found)
            bands.push_back({y, y});
    }
    p.unlock(false);
    return bands;
}

TEST(StreamSyncPlayback, ShowFpsDrawsTheRateAndTheQuantiserOnSeparateLines)
{
    if (!media().ok)
        GTEST_SKIP() << "ffmpeg is not available";
    SetDebugSwitch(DebugSwitch::ShowFps, true);
    Rig rig(false);
    loadStatusFonts(rig);
    rig.fillAll("MPG2");
    rig.feeder.open(0);
    rig.feeder.add(0, false);
    rig.feeder.position(2);
    rig.turn();
    const std::vector<std::pair<int, int>> bands = colourBands(rig.picture, 0x00E000);
    SetDebugSwitch(DebugSwitch::ShowFps, false);
    // "FPS:" from row 20, "Q=" on a line of its own below it.
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_GE(bands[0].first, 20);
    EXPECT_GT(bands[1].first, bands[0].second + 1);
}

TEST(StreamSyncPlayback, DebugLinesWhileStoppedHaveNoSoundLine)
{
    if (!media().ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    const StatusCounts plain = statusAfter(false, false);
    const StatusCounts stopped = statusAfter(true, false);
    EXPECT_GT(stopped.buffer, plain.buffer + 20);  // "Buf:" (and "Q=")
    EXPECT_GT(stopped.drops, plain.drops + 20);    // "DC:"
    EXPECT_EQ(stopped.sound, plain.sound);         // no "Sound:"
    const StatusCounts playing = statusAfter(true, true);
    EXPECT_GT(playing.sound, plain.sound + 20);
}

} // namespace

namespace {

uint64_t presents(ox::CSplitPicture& p)
{
    uint64_t n = 0;
    static_cast<CMemoryGraphicOutput*>(p.graphicOutput())->readFront([&](const GraphicFrontImage& f) {
        n = f.presents;
    });
    return n;
}

TEST(StreamSyncPlayback, AnOutputBeyondTheLimitPresentsNothing)
{
    if (!media().ok)
        OXTEST_MISSING() << "ffmpeg is not available";
    struct Case {
        int32_t width, height;
        bool presented;
    };
    for (const Case& c : {Case{10000, 8, true}, Case{10001, 8, false}, Case{8, 10001, false}}) {
        Rig rig(true);
        rig.fillAll("MPG2");
        rig.feeder.open(0);
        rig.turn();
        ASSERT_TRUE(rig.picture.usesDirectDraw());
        rig.picture.graphicOutput()->setWindowSize(c.width, c.height);
        rig.feeder.add(0, false);
        rig.turn();
        const uint64_t before = presents(rig.picture);
        rig.decoder.showPicture(3, true, false, true);
        EXPECT_EQ(presents(rig.picture) > before, c.presented) << c.width << " x " << c.height;
    }
}

} // namespace

namespace {

TEST(StreamSyncPresentation, AFinishedFrameIsShownByTheNextPresent)
{
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    ox::SetUseDirectDraw(true);
    ox::CPictureOutput out;
    out.setWindow(kWindow);
    IGraphicOutput* g = out.attachOutput();
    ASSERT_NE(g, nullptr);
    g->setWindowSize(16, 8);
    auto shown = [&] {
        uint64_t n = 0;
        uint32_t first = 0;
        static_cast<CMemoryGraphicOutput*>(g)->readFront([&](const GraphicFrontImage& f) {
            n = f.presents;
            if (f.pixels)
                std::memcpy(&first, f.pixels + 5 * f.pitch + 5 * 4, 4);
        });
        return std::make_pair(n, first & 0xFFFFFF);
    };
    const GraphicRect rect{0, 0, 16, 8};
    for (uint32_t colour : {0x123456u, 0x654321u}) {
        const OutputSurfaceDesc d = out.beginFrame(false, &rect, false);
        ASSERT_NE(d.buffer, nullptr);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                std::memcpy(d.buffer + y * d.pitch + x * 4, &colour, 4);
        out.beginOsdLayer(false);
        const auto before = shown();
        out.finishFrame();
        EXPECT_EQ(shown().first, before.first); // not shown yet
        // The frame lock is free again: another thread can look at the output.
        std::thread([&] {
            GraphicRect client;
            out.getClientRect(client);
        }).join();
        out.present(false);
        EXPECT_EQ(shown().first, before.first + 1);
        EXPECT_EQ(shown().second, colour);
        out.present(false); // nothing pending: nothing shown again
        EXPECT_EQ(shown().first, before.first + 1);
    }
}

} // namespace

}  // namespace stream_sync_playback_test
