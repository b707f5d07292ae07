// The base renderer's process, finish and reset rules, and the buffer's
// initial state.
#include <gtest/gtest.h>

#include <memory>

#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "render/renderers/BaseRenderer.h"

namespace base_renderer_test {

namespace {

// Checks which state the base renderer keeps or clears in process, finish and reset, using a
// derived class that counts the hooks it receives. Tests plant anchors directly in the protected
// fields, call a public method and read the result through the getters. The last test covers the
// buffer alone: its starting values, its planes and who owns its data.
class RecordingRenderer : public CBaseRenderer {
public:
    int64_t getTime(int64_t proposedMs) override { return proposedMs; }
    void anchor(int64_t wallMs, int64_t streamMs)
    {
        m_wallAnchorMs = wallMs;
        m_streamAnchorMs = streamMs;
        m_lastTimeMs = streamMs;
    }

    int processed = 0;
    int finished = 0;
    int stopped = 0;
    bool result = true;

protected:
    bool onProcess(CBuffer&) override
    {
        ++processed;
        return result;
    }
    void onFinish() override { ++finished; }
    void onStop() override { ++stopped; }
    // An unusual value, so a test can tell that getBufferMS passes on the hook's answer.
    int onGetBufferMS() override { return 321; }
};

} // namespace

// The wall anchor goes to 0 only when the format is video and re-anchoring is on; the stream
// anchor stays at 700 in every case, and a null format counts as not video.
TEST(BaseRenderer, ReanchorDropsTheWallAnchorForVideoOnly)
{
    CVideoFormat video(kMediaMpeg4Video);
    CAudioFormat audio(kMediaMpegAudio);
    struct Case {
        const char* name;
        const CMediaFormat* format;
        int reanchor;
        bool dropped;
    };
    const Case cases[] = {
        {"video, re-anchor on", &video, 1, true},
        {"video, re-anchor off", &video, 0, false},
        {"audio, re-anchor on", &audio, 1, false},
        {"no format, re-anchor on", nullptr, 1, false},
    };
    for (const Case& c : cases) {
        // A new renderer per case, because process clears the first-frame state and raises the
        // counter.
        RecordingRenderer r;
        r.anchor(5000, 700);
        r.setReanchor(c.reanchor);
        CBuffer b;
        b.setFormat(c.format);
        EXPECT_EQ(r.process(b), 0) << c.name;
        EXPECT_EQ(r.wallAnchorMs(), c.dropped ? 0 : 5000) << c.name;
        EXPECT_EQ(r.streamAnchorMs(), 700) << c.name;
        EXPECT_EQ(r.processed, 1) << c.name;
        EXPECT_FALSE(r.isFirst()) << c.name;
    }
}

TEST(BaseRenderer, ProcessFinishResetAndDefaults)
{
    RecordingRenderer r;
    EXPECT_TRUE(r.isFirst());
    EXPECT_FALSE(r.isFinished());
    EXPECT_EQ(r.timeBase(), &r);
    CBuffer b;
    r.result = false;
    EXPECT_EQ(r.process(b), 0); // 0 also when onProcess fails
    // Nonzero values, so the zeros expected after finish can only come from clearing.
    r.anchor(9000, 40);
    r.setReverse(true);
    r.setReanchor(3);
    r.finish();
    EXPECT_TRUE(r.isFinished());
    EXPECT_TRUE(r.isFirst());
    EXPECT_EQ(r.wallAnchorMs(), 0);
    EXPECT_EQ(r.streamAnchorMs(), 0);
    EXPECT_EQ(r.lastTimeMs(), 0);
    EXPECT_EQ(r.finished, 1);
    EXPECT_TRUE(r.isReverse()); // finish keeps the settings
    // One more frame after finish takes the renderer out of the finished state, even though
    // onProcess still returns false.
    r.process(b);
    EXPECT_FALSE(r.isFinished());

    r.anchor(9000, 40);
    // Unlike finish, reset also returns the settings to their defaults: reverse goes off and the
    // re-anchor value drops from 3 to 0.
    r.reset();
    EXPECT_TRUE(r.isFirst());
    EXPECT_FALSE(r.isReverse());
    EXPECT_EQ(r.reanchor(), 0);
    EXPECT_EQ(r.wallAnchorMs(), 0);
    EXPECT_EQ(r.finished, 1); // reset does not call the derived renderer

    r.setMute(true);
    // The base class does not record a mute request, so the getter stays false.
    EXPECT_FALSE(r.getMute());
    r.setVolume(0.5);
    r.drop(100);
    EXPECT_EQ(r.getBufferMS(), 321);
    r.stop();
    EXPECT_EQ(r.stopped, 1);
    RecordingRenderer other;
    r.setTimeBase(&other);
    EXPECT_EQ(r.timeBase(), &other);
}

TEST(Buffer, InitialStateAndPlanes)
{
    auto b = std::make_unique<CBuffer>();
    EXPECT_EQ(b->timeMs, -1);
    EXPECT_EQ(b->receiveTimeMs, -1);
    EXPECT_EQ(b->frameNumber, -1);
    EXPECT_EQ(b->planeY, nullptr);
    uint8_t y = 0, u = 0, v = 0;
    uint8_t* planes[3] = {&y, &u, &v};
    b->setYUVData(planes);
    EXPECT_EQ(b->planeV, &v);
    // A null array is accepted and clears all three planes, rather than being read.
    b->setYUVData(nullptr);
    EXPECT_EQ(b->planeY, nullptr);
    EXPECT_EQ(b->planeU, nullptr);
    EXPECT_EQ(b->planeV, nullptr);
    // Destroying a buffer leaves its block to whoever allocated it.
    auto block = std::make_unique<uint8_t[]>(16);
    block[3] = 42;
    b->data = block.get();
    // This is the smart pointer's reset, which destroys the buffer. The block has its own owner,
    // so the 42 written earlier must still be readable.
    b.reset();
    EXPECT_EQ(block[3], 42);
}

}  // namespace base_renderer_test
