// The Zentrix video pipeline's playout step with an injected clock: target
// depth, depth correction, quality states, the show decision and the frame
// queue, over ffmpeg-made streams into a real picture output.
#include <gtest/gtest.h>

#include "ZentrixTestMedia.h"
#include "media/zentrix/ZentrixVideoPipeline.h"
#include "platform/display/MemoryGraphics.h"
#include "render/picture/PictureOutput.h"
#include "support/TestSupport.h"

namespace zentrix_video_pipeline_test {

using namespace ox;
using zxtest::Frame;

namespace {

// Counts notifications from the picture output. Comparing count with pipeline.presents() shows
// that a present really reached the output and that a skipped picture did not.
class CountingSink : public IPictureSink {
public:
    void newPicture() override { ++count; }
    int count = 0;
};

// Member order matters here: the pipeline is declared last, so it is destroyed before the output
// it was bound to and the sink that output points to. Each test gets a fresh set.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        output.setEventSink(&sink, false);
        // Time moves only when a test adds to nowMs. Steps taken without touching it happen at the
        // same moment, which makes the due-time checks repeatable.
        pipeline.setClock([this] { return nowMs; });
    }
    void TearDown() override
    {
        // The pipeline lets go of the output first, while the sink is still attached and both
        // objects exist. Only then is the sink pointer cleared.
        pipeline.release();
        output.setEventSink(nullptr, false);
    }
    // Frames of a stream, the headers joined to the first picture.
    std::vector<Frame> frames(int width, int height, int count, int rate = 25)
    {
        const std::string path = zxtest::MakeStream("m4v", width, height, count, rate);
        EXPECT_FALSE(path.empty());
        return zxtest::CutMpeg4Joined(zxtest::ReadAll(path));
    }
    void push(const Frame& f) { pipeline.pushFrame(f.data(), static_cast<int32_t>(f.size())); }
    // Binds, pushes the first picture and `more` frames after it, steps once.
    void start(const std::vector<Frame>& all, int32_t intervalMs, size_t more)
    {
        ASSERT_TRUE(pipeline.bind(&output, intervalMs));
        ASSERT_GT(all.size(), more);
        // The loop runs to i == more, so more + 1 frames go in. The step takes the first one,
        // which leaves `more` frames queued: start(all, 200, 2) ends with two.
        for (size_t i = 0; i <= more; ++i)
            push(all[i]);
        ASSERT_TRUE(pipeline.step());
    }

    int64_t nowMs = 100000;
    CPictureOutput output;
    CountingSink sink;
    CZentrixVideoPipeline pipeline;
};

TEST_F(PipelineTest, TargetDepthFromRateAndDisplayInterval)
{
    struct Case {
        int rate;
        int32_t intervalMs;
        int32_t depth;
        int64_t pictureUs;
    };
    // The picture time is 1000000 / rate, so 25 gives 40000 us. The depth is not a plain quotient
    // in every row: 200 / 40 gives the expected 5, but 40 / 40 is expected to give 2, and 40 ms
    // against pictures of 100 ms gives 0.
    const Case cases[] = {{25, 200, 5, 40000}, {25, 40, 2, 40000}, {10, 40, 0, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate * 1000 + c.intervalMs);
        // Each case needs its own pipeline, because the depth follows from the interval given to
        // bind and the rate of the stream. It shares the fixture's output, so it is released
        // before the next case binds.
        CZentrixVideoPipeline p;
        p.setClock([this] { return nowMs; });
        ASSERT_TRUE(p.bind(&output, c.intervalMs));
        const auto all = frames(176, 144, 30, c.rate);
        p.pushFrame(all[0].data(), static_cast<int32_t>(all[0].size()));
        ASSERT_TRUE(p.step());
        EXPECT_EQ(p.targetDepth(), c.depth);
        EXPECT_EQ(p.intervalUs(), c.pictureUs);
        p.release();
    }
}

TEST_F(PipelineTest, DepthCorrectionMovesTheClock)
{
    const auto all = frames(176, 144, 30);
    start(all, 200, 0);
    ASSERT_EQ(pipeline.targetDepth(), 5);
    // One queued frame of five: 0.4 intervals later.
    push(all[1]);
    ASSERT_TRUE(pipeline.step());
    // Both corrections in this test fit (1 - r) / 2 picture intervals, with r as queued over
    // target depth. One of five gives r = 0.2 and 0.4 * 40000 = 16000; r = 2 gives -0.5 * 40000 =
    // -20000.
    EXPECT_EQ(pipeline.lastCorrectionUs(), 16000);
    // Ten queued (r = 2): half an interval earlier.
    for (int i = 2; i < 12; ++i)
        push(all[static_cast<size_t>(i)]);
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.lastCorrectionUs(), -20000);
}

TEST_F(PipelineTest, QualityFromQueuedFrames)
{
    struct Case {
        int32_t intervalMs;
        size_t queued;
        int32_t quality;
    };
    // D = 8 counts frames; D = 4 (below R / 4) counts queued time.
    const Case cases[] = {{320, 16, 0}, {320, 17, 1}, {320, 33, 2}, {320, 65, 3},
                          {160, 2, 0},  {160, 3, 1},  {160, 9, 2},  {160, 51, 3}};
    const auto all = frames(176, 144, 70);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.intervalMs) + " ms, " + std::to_string(c.queued) + " queued");
        CZentrixVideoPipeline p;
        p.setClock([this] { return nowMs; });
        ASSERT_TRUE(p.bind(&output, c.intervalMs));
        // One frame more than c.queued is pushed because the step below consumes one before the
        // queue is counted.
        for (size_t i = 0; i <= c.queued; ++i)
            p.pushFrame(all[i].data(), static_cast<int32_t>(all[i].size()));
        ASSERT_TRUE(p.step());
        EXPECT_EQ(p.queuedFrames(), c.queued);
        EXPECT_EQ(p.quality, c.quality);
        p.release();
    }
}

TEST_F(PipelineTest, WhileFarBehindOnePicturePerSecondOfStream)
{
    const auto all = frames(176, 144, 80);
    // All 80 frames are queued at once. The 27 steps of this test leave 53, still above the 51 for
    // which the quality table expects 3, so the state cannot recover halfway through.
    start(all, 160, 79);
    EXPECT_EQ(pipeline.quality, 3);
    EXPECT_EQ(pipeline.presents(), 0);
    // nowMs stands still, yet notShown grows with each step: at quality 3 frames are taken without
    // waiting for their time. The step in start() and these 25 make 26 pictures not shown.
    for (int k = 2; k <= 26; ++k)
        ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.quality, 3);
    EXPECT_EQ(pipeline.presents(), 0);
    EXPECT_EQ(pipeline.notShown(), 26);
    ASSERT_TRUE(pipeline.step()); // more than 25 skipped
    EXPECT_EQ(pipeline.presents(), 1);
    EXPECT_EQ(pipeline.notShown(), 0);
    EXPECT_EQ(sink.count, 1);
}

TEST_F(PipelineTest, GateWaitsForTheMediaClock)
{
    const auto all = frames(176, 144, 30);
    start(all, 200, 2);
    EXPECT_EQ(pipeline.quality, 0);
    EXPECT_EQ(pipeline.presents(), 1);
    ASSERT_TRUE(pipeline.step()); // same moment: not due
    EXPECT_EQ(pipeline.queuedFrames(), 2u);
    // 40 ms is one picture at 25 per second, so one of the two waiting frames becomes due and the
    // other stays.
    nowMs += 40;
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.queuedFrames(), 1u);
}

TEST_F(PipelineTest, EmptyQueueLetsTheClockFollowRealTime)
{
    const auto all = frames(176, 144, 30);
    start(all, 200, 0);
    // The queue is empty during this second. The step still succeeds and carries the media clock
    // along to 1000000 us, so the next frame is not held back by a clock that stopped at the gap.
    nowMs += 1000;
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.mediaClockUs(), 1000 * 1000);
    // The first frame after the gap is due at once.
    push(all[1]);
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.queuedFrames(), 0u);
    EXPECT_EQ(pipeline.presents(), 2);
}

TEST_F(PipelineTest, PartlyConsumedFrameStaysAtTheHead)
{
    const auto all = frames(176, 144, 30);
    ASSERT_TRUE(pipeline.bind(&output, 200));
    Frame both = all[0];
    // Two coded pictures travel in one pushed frame. A step decodes one picture, so the first step
    // must leave the bytes of the second at the head as a shorter frame, still counted as one.
    both.insert(both.end(), all[1].begin(), all[1].end());
    push(both);
    ASSERT_TRUE(pipeline.step());
    ASSERT_EQ(pipeline.queuedFrames(), 1u);
    EXPECT_EQ(pipeline.headLength(), static_cast<int32_t>(all[1].size()));
    // The extra 4 are the zero bytes kept behind a queued frame. They count in queuedBytes but not
    // in headLength.
    EXPECT_EQ(pipeline.queuedBytes(), all[1].size() + 4);
    nowMs += 40;
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.queuedFrames(), 0u);
    EXPECT_EQ(pipeline.presents(), 2);
}

TEST_F(PipelineTest, ThirteenStepsWithoutPictureGiveQuality3)
{
    ASSERT_TRUE(pipeline.bind(&output, 200));
    const Frame userData = {0, 0, 1, 0xB2, 'x', 'y', 'z'};
    // One frame is pushed for each of the 13 steps, so no step meets an empty queue. The frames
    // hold user data and no picture, which is what noPictureSteps counts; the thirteenth step sets
    // quality 3 and starts the count again at 0.
    for (int i = 0; i < 13; ++i)
        push(userData);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.quality, 0);
    EXPECT_EQ(pipeline.noPictureSteps(), 12);
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.quality, 3);
    EXPECT_EQ(pipeline.noPictureSteps(), 0);
}

TEST_F(PipelineTest, FrameTakenNothingOfIsDropped)
{
    // 00 00 01 30 is not decoded; it must not stick at the head.
    const auto all = frames(176, 144, 30);
    ASSERT_TRUE(pipeline.bind(&output, 200));
    const Frame notPicture = {0, 0, 1, 0x30, 1, 2, 3, 4};
    push(notPicture);
    push(all[0]);
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.queuedFrames(), 1u);
    // The clock has not moved since the dropped frame, yet the real picture is taken and shown. A
    // dropped frame must therefore not use up a picture interval.
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.queuedFrames(), 0u);
    EXPECT_EQ(pipeline.presents(), 1);
}

TEST_F(PipelineTest, PushKeepsFourZeroBytesBehindTheFrame)
{
    // The frame's own bytes only are read (an exactly sized heap block).
    auto* exact = new uint8_t[5]{0, 0, 1, 0xB2, 7};
    // The block is freed before the checks, so the queue must hold its own copy. The 9 queued
    // bytes are the 5 pushed and 4 zeros, and the pipeline accepts the frame without having been
    // bound.
    pipeline.pushFrame(exact, 5);
    delete[] exact;
    EXPECT_EQ(pipeline.queuedBytes(), 9u);
    EXPECT_EQ(pipeline.headLength(), 5);
}

TEST_F(PipelineTest, TheQueueBoundDropsTheOldestFramesBehindTheHeadNonKeyFirst)
{
    // Frames pushed with no step: I or P VOPs of a given size, a key frame every `keyEvery`.
    struct Case {
        const char* what;
        int frames;
        int bytes;
        int keyEvery; // 0: none after the head
        size_t keysLeft;
    };
    // keysLeft is the least number of key frames that must survive. With 2000 frames and a key
    // every 10 there are 200 keys, and all of them have to stay while P frames are dropped; with
    // key frames only, even keys must go.
    const Case cases[] = {
        {"small P frames", 2000, 100, 0, 1},
        {"a key frame every 10", 2000, 100, 10, 200},
        {"key frames only", 2000, 100, 1, CZentrixVideoPipeline::kMaxQueuedFrames * 3 / 4},
        {"1 MiB P frames", 60, 1 << 20, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZentrixVideoPipeline p;
        p.setClock([this] { return nowMs; });
        for (int i = 0; i < c.frames; ++i) {
            Frame f(static_cast<size_t>(c.bytes), 0x5A);
            const bool key = i == 0 || (c.keyEvery > 0 && i % c.keyEvery == 0);
            f[0] = 0, f[1] = 0, f[2] = 1, f[3] = 0xB6, f[4] = key ? 0x00 : 0x40;
            p.pushFrame(f.data(), static_cast<int32_t>(f.size()));
            // The limits are checked after each push and no step runs, so pushFrame itself has to
            // make room.
            ASSERT_LE(p.queuedFrames(), CZentrixVideoPipeline::kMaxQueuedFrames);
            ASSERT_LE(p.queuedBytes(), size_t(CZentrixVideoPipeline::kMaxQueuedBytes));
        }
        // A pushed frame is either still queued or counted as dropped, so none may vanish
        // uncounted.
        EXPECT_EQ(p.droppedFrames() + int64_t(p.queuedFrames()), c.frames);
        EXPECT_GE(p.queuedKeyFrames(), std::min(c.keysLeft, p.queuedFrames()));
        EXPECT_EQ(p.headLength(), c.bytes); // the head is never dropped
    }
}

TEST_F(PipelineTest, DeepTargetDefersThePresent)
{
    const auto all = frames(176, 144, 30);
    start(all, 480, 0);
    ASSERT_EQ(pipeline.targetDepth(), 12);
    // 480 ms at 40 ms a picture gives depth 12. The first step decodes but holds the present back,
    // and the next step makes it even though nowMs has not moved.
    EXPECT_TRUE(pipeline.presentDeferred());
    EXPECT_EQ(pipeline.presents(), 0);
    push(all[1]);
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.presents(), 1);
}

TEST_F(PipelineTest, PresentFillsThePictureOutput)
{
    const auto all = frames(352, 288, 30);
    start(all, 200, 0);
    ASSERT_EQ(pipeline.presents(), 1);
    output.lock(false);
    EXPECT_EQ(output.width(), 352);
    EXPECT_EQ(output.height(), 288);
    EXPECT_EQ(output.pictureCount, 1);
    const uint8_t* px = output.pixels();
    ASSERT_NE(px, nullptr);
    // ffmpeg's test picture: colour bars, not a black frame.
    long sum = 0;
    // Three bytes of each four-byte pixel are summed and the fourth is left out, so a filled
    // fourth byte cannot make a black picture pass.
    for (int i = 0; i < 352 * 288 * 4; i += 4)
        sum += px[i] + px[i + 1] + px[i + 2];
    EXPECT_GT(sum, 352L * 288 * 100);
    EXPECT_TRUE(output.checkGuards());
    output.unlock(false);
    EXPECT_EQ(sink.count, 1);
}

// A window whose output draws directly: the picture is scaled into the
// layer the window shows, and the window is told to show that layer rather
// than its background.
TEST_F(PipelineTest, DirectDrawShowsThePictureInTheWindowsFrontImage)
{
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    // The graphic manager and the direct draw switch are shared by the process. The test resets
    // the manager at both ends and puts the switch back to its earlier value, so other tests do
    // not inherit either.
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    const bool directBefore = UseDirectDraw();
    SetUseDirectDraw(true);
    const auto all = frames(352, 288, 5);
    output.setWindow(77);
    ASSERT_TRUE(pipeline.bind(&output, 200));
    ASSERT_TRUE(output.usesDirectDraw());
    // The window size differs from the 352 x 288 picture, so a front image of 300 x 200 shows that
    // scaling took place.
    output.graphicOutput()->setWindowSize(300, 200);
    // Set to true first, so that the false read after the step can only come from the present.
    output.setBackgroundValid(true);
    push(all[0]);
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.presents(), 1);
    EXPECT_FALSE(output.backgroundValid());
    int32_t width = 0, height = 0;
    long sum = 0;
    static_cast<CMemoryGraphicOutput*>(output.graphicOutput())->readFront([&](const GraphicFrontImage& f) {
        width = f.width;
        height = f.height;
        // With no pixels the loop does not run and the sum stays 0, so the check below fails
        // instead of a null pointer being read. Rows are f.pitch bytes apart, which need not be
        // width * 4.
        for (int y = 0; f.pixels && y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint8_t* p = f.pixels + y * f.pitch + x * 4;
                sum += p[0] + p[1] + p[2];
            }
    });
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    EXPECT_GT(sum, 300L * 200 * 100) << "the window shows a black picture";
    pipeline.release();
    output.releaseOutput();
    SetUseDirectDraw(directBefore);
    manager.reset();
}

TEST_F(PipelineTest, DecodeErrorClosesAndGivesQuality3)
{
    const std::string path = zxtest::MakeStream("h263", 176, 144, 30);
    ASSERT_FALSE(path.empty());
    const auto all = zxtest::CutH263(zxtest::ReadAll(path));
    start(all, 40, 0);
    ASSERT_EQ(pipeline.videoDec().open, 1);
    // A picture start code whose type field lacks its marker bit.
    Frame bad = {0, 0, 0x80};
    bad.resize(32, 0);
    push(bad);
    nowMs += 40;
    ASSERT_TRUE(pipeline.step());
    // The bad frame leaves the queue together with the error. Left at the head, it would be
    // decoded again and block the pictures behind it.
    EXPECT_EQ(pipeline.queuedFrames(), 0u);
    EXPECT_EQ(pipeline.videoDec().open, 0);
    EXPECT_EQ(pipeline.quality, 3);
    // The next picture header opens it again.
    push(all[1]);
    nowMs += 40;
    ASSERT_TRUE(pipeline.step());
    EXPECT_EQ(pipeline.videoDec().open, 1);
}

} // namespace

}  // namespace zentrix_video_pipeline_test
