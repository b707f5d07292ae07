// The H.264 stream decoder over real Morvik ports: pictures equal the
// H.264-kind decoder's own output of the same groups for forward, backward
// and seek requests; restarts decode key frames only; wait times, B-frame
// throwing, size changes, sound blocks; a time-out or a reset while Morvik's
// thread waits in the hand-over leaves no thread blocked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "H264TrackStreams.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/DecoderHost.h"
#include "codecs/base/StreamBuffer.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"

namespace h264_stream_decoder_test {

namespace {

using ox::CH264StreamDecoder;

// Waits without a time-out unless told to let the time run out; records
// every wait time.
class FakeClock : public ox::CMediaClock {
public:
    int64_t nowMs() override { return m_now; }
    void sleepMs(int32_t ms) override { m_now += ms; }
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int32_t timeoutMs,
                 const std::function<bool()>& ready) override
    {
        waits.push_back(timeoutMs);
        if (beforeExpiry) {
            lock.unlock();
            beforeExpiry();
            lock.lock();
        }
        if (expire) {
            m_now += timeoutMs;
            return ready();
        }
        cv.wait(lock, ready);
        return true;
    }
    std::vector<int32_t> waits;
    bool expire = false;
    // Runs at each wait, without the lock, before the time runs out.
    std::function<void()> beforeExpiry;

private:
    int64_t m_now = 1000;
};

// Real Morvik, with the calls that matter recorded with their thread.
class RecordingCalls : public ox::CMorvikCalls {
public:
    struct Call {
        std::string name;
        int64_t value;
        bool callerThread;
    };
    explicit RecordingCalls(std::thread::id caller) : m_caller(caller) {}
    int32_t ThrowBFrameNum(int32_t port, int32_t n) override
    {
        note("throw", n);
        return CMorvikCalls::ThrowBFrameNum(port, n);
    }
    int32_t SetDecodeFrameType(int32_t port, int32_t type) override
    {
        note("type", type);
        return CMorvikCalls::SetDecodeFrameType(port, type);
    }
    int32_t InputData(int32_t port, const uint8_t* data, int32_t length) override
    {
        note("input", length);
        return CMorvikCalls::InputData(port, data, length);
    }
    int32_t Stop(int32_t port) override
    {
        note("stop", 0);
        return CMorvikCalls::Stop(port);
    }
    // A slow Morvik: its decode thread spends `slowSizeMs` in the picture size
    // query once armed; `slowEntered` says it is in there (relaxed, so that it
    // orders nothing for the thread sanitizer).
    int32_t GetPictureSize(int32_t port, int32_t* width, int32_t* height) override
    {
        if (std::this_thread::get_id() != m_caller && slowSizeMs.load() > 0) {
            const int ms = slowSizeMs.exchange(0);
            slowEntered.store(true, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        return CMorvikCalls::GetPictureSize(port, width, height);
    }
    std::atomic<int> slowSizeMs{0};
    std::atomic<bool> slowEntered{false};
    int32_t Play(int32_t port) override
    {
        const int32_t played = CMorvikCalls::Play(port);
        if (played && afterPlay)
            afterPlay();
        return played;
    }
    // Runs on the caller's thread when a play succeeded.
    std::function<void()> afterPlay;
    std::vector<Call> take()
    {
        std::lock_guard hold(m_lock);
        return std::exchange(m_calls, {});
    }
    // The first value the caller's thread gave `name`, -1 when none.
    static int64_t firstByCaller(const std::vector<Call>& calls, const std::string& name)
    {
        for (const Call& c : calls)
            if (c.callerThread && c.name == name)
                return c.value;
        return -1;
    }

private:
    void note(const char* name, int64_t value)
    {
        std::lock_guard hold(m_lock);
        m_calls.push_back({name, value, std::this_thread::get_id() == m_caller});
    }
    std::thread::id m_caller;
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

class H264StreamDecoderTest : public ::testing::Test {
protected:
    void open(const std::vector<h264track::Part>& parts = {{176, 144, 15}})
    {
        track = h264track::makeTrack(parts);
        if (!track.ok())
            return;
        decoder = std::make_unique<CH264StreamDecoder>(track.header.data(), int(track.header.size()), &registries,
                                                       calls, clock);
        buffer.Attach(track.data.data(), int32_t(track.data.size()) + 1);
        decoder->AttachStream(&buffer, true);
        decoder->SetPictureCount(int(track.pictures.size()));
    }
    void TearDown() override { decoder.reset(); }

    // The decoder's picture equals reference picture `index`, plane by plane.
    ::testing::AssertionResult pictureIs(size_t index)
    {
        const auto& ref = track.pictures[index];
        const int w = track.widths[index], h = track.heights[index];
        if (decoder->bufferWidth() != w || decoder->bufferHeight() != h)
            return ::testing::AssertionFailure() << "size " << decoder->bufferWidth() << "x" << decoder->bufferHeight();
        uint8_t* const* planes = decoder->GetPlanes();
        const size_t luma = size_t(w) * size_t(h);
        // The reference is YV12 too: Y, V, U.
        if (std::memcmp(planes[0], ref.data(), luma) != 0) {
            size_t first = 0, count = 0;
            for (size_t i = 0; i < luma; ++i)
                if (planes[0][i] != ref[i] && count++ == 0)
                    first = i;
            int match = -1;
            for (size_t k = 0; k < track.pictures.size(); ++k)
                if (track.pictures[k].size() >= luma && std::memcmp(planes[0], track.pictures[k].data(), luma) == 0)
                    match = int(k);
            return ::testing::AssertionFailure() << "Y of picture " << index << " differs in " << count
                                                 << " samples from " << first << ": " << int(planes[0][first])
                                                 << " for " << int(ref[first]) << "; it is picture " << match;
        }
        if (std::memcmp(planes[2], ref.data() + luma, luma / 4) != 0)
            return ::testing::AssertionFailure() << "V of picture " << index << " differs";
        if (std::memcmp(planes[1], ref.data() + luma * 5 / 4, luma / 4) != 0)
            return ::testing::AssertionFailure() << "U of picture " << index << " differs";
        return ::testing::AssertionSuccess();
    }

    int request(int target, bool continuous = true, bool force = false)
    {
        return decoder->DecodeUpTo(target, &surface, false, continuous, force, false);
    }

    ox::CNetLiveRegistries registries;
    FakeClock clock;
    RecordingCalls calls{std::this_thread::get_id()};
    h264track::Track track;
    CStreamBuffer buffer;
    std::unique_ptr<CH264StreamDecoder> decoder;
    OutputSurface surface;
};

#define NEED_TRACK()                                                                 \
    do {                                                                             \
        if (!track.ok())                                                             \
            OXTEST_MISSING() << "the H.264 tables (../shared/standards/h264.txt)"; \
    } while (0)

// Sequences of requests over one track: every answer is the wanted picture,
// identical to the direct decode of the same groups.
TEST_F(H264StreamDecoderTest, PicturesEqualTheDirectDecode)
{
    open();
    NEED_TRACK();
    ASSERT_TRUE(decoder->ok());
    struct Case {
        const char* name;
        std::vector<int> targets;
    };
    const Case cases[] = {
        {"forward", {0, 1, 2, 3, 4, 5, 6}},
        {"forward in steps", {2, 7, 14}},
        {"backward", {12, 9, 4, 0}},
        {"seek about", {6, 6, 13, 1, 10, 11, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int t : c.targets) {
            SCOPED_TRACE(t);
            ASSERT_EQ(request(t), t);
            EXPECT_TRUE(pictureIs(size_t(t)));
        }
    }
    // Output in Morvik's order: an I420 surface gets U where the reference has it.
    const int w = 176, h = 144;
    std::vector<uint8_t> i420(size_t(w) * h * 3 / 2, 0);
    OutputSurface out;
    out.memory = i420.data();
    out.width = w;
    out.height = h;
    out.pitch = w;
    out.lumaRows = h;
    out.format = kSurfaceI420;
    decoder->RepostPicture(&out);
    const auto& ref = track.pictures[3];
    EXPECT_EQ(std::memcmp(i420.data(), ref.data(), size_t(w) * h), 0);
    EXPECT_EQ(std::memcmp(i420.data() + w * h, ref.data() + w * h * 5 / 4, size_t(w) * h / 4), 0) << "U";
    EXPECT_EQ(std::memcmp(i420.data() + w * h * 5 / 4, ref.data() + w * h, size_t(w) * h / 4), 0) << "V";
}

// The current picture again returns at once, without a wait or a new
// picture, unless forced; forced, it is decoded anew from the start.
TEST_F(H264StreamDecoderTest, CurrentPictureReturnsAtOnceUnlessForced)
{
    open();
    NEED_TRACK();
    ASSERT_EQ(request(4), 4);
    const auto pictures = decoder->pictureCount();
    const size_t waits = clock.waits.size();
    EXPECT_EQ(request(4), 4);
    EXPECT_EQ(decoder->pictureCount(), pictures);
    EXPECT_EQ(clock.waits.size(), waits);
    calls.take();
    EXPECT_EQ(request(4, true, true), 4);
    EXPECT_EQ(decoder->pictureCount(), pictures + 1);
    EXPECT_EQ(clock.waits.size(), waits + 1);
    EXPECT_EQ(RecordingCalls::firstByCaller(calls.take(), "type"), 1) << "a forced restart decodes key frames first";
    EXPECT_TRUE(pictureIs(4));
}

// Key frames only after a restart from byte 0, until Morvik took new data.
TEST_F(H264StreamDecoderTest, RestartsDecodeKeyFramesOnlyUntilMorvikTookData)
{
    open();
    NEED_TRACK();
    struct Case {
        const char* name;
        int before; // picture decoded first (-1: none, fresh attach)
        int target;
        bool continuous;
        bool keyOnly;
    };
    const Case cases[] = {
        {"first request after attach", -1, 3, false, true},
        {"first request after attach, continuing", -1, 3, true, false},
        {"backward, continuing", 8, 2, true, true},
        {"forward", 2, 6, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder->AttachStream(&buffer, true);
        if (c.before >= 0) {
            ASSERT_EQ(request(c.before), c.before);
            EXPECT_TRUE(pictureIs(size_t(c.before)));
        }
        calls.take();
        ASSERT_EQ(request(c.target, c.continuous), c.target);
        EXPECT_TRUE(pictureIs(size_t(c.target)));
        const auto log = calls.take();
        EXPECT_EQ(RecordingCalls::firstByCaller(log, "type"), c.keyOnly ? 1 : -1);
        if (c.keyOnly) {
            // Morvik's thread turned all frames back on at the first picture after new data.
            bool allAgain = false;
            for (const auto& call : log)
                allAgain = allAgain || (!call.callerThread && call.name == "type" && call.value == 0);
            EXPECT_TRUE(allAgain);
            EXPECT_FALSE(decoder->keyOnlyPending());
        }
    }
}

// Morvik's thread may hand the wanted picture over before the caller waits
// for it (a loaded machine): that picture is the answer, and Morvik keeps
// waiting with it until the next request, so the next count starts there.
TEST_F(H264StreamDecoderTest, PictureReadyBeforeTheWaitIsKeptUntilTheNextRequest)
{
    open();
    NEED_TRACK();
    // Play returns only once Morvik's thread waits in the hand-over.
    calls.afterPlay = [this] {
        while (!decoder->handOverWaiting())
            std::this_thread::yield();
    };
    struct Case {
        const char* name;
        std::vector<int> targets;
    };
    const Case cases[] = {
        {"forward", {2, 6, 7}},
        {"backward restart", {8, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder->AttachStream(&buffer, true);
        for (int t : c.targets) {
            SCOPED_TRACE(t);
            ASSERT_EQ(request(t), t);
            EXPECT_TRUE(pictureIs(size_t(t)));
            ASSERT_TRUE(decoder->handOverWaiting()) << "Morvik was let go before the next request";
        }
    }
    calls.afterPlay = nullptr;
}

// Wait times and B-frame throwing by the pictures still to come.
TEST_F(H264StreamDecoderTest, WaitTimeAndThrowingFollowThePicturesToGo)
{
    open();
    NEED_TRACK();
    struct Case {
        int from;   // current picture before (-1: fresh)
        int target;
        int32_t waitMs;
        int64_t throwing;
    };
    const Case cases[] = {
        {-1, 9, 2000, 2}, // 10 to go
        {-1, 0, 500, 0},  // 1
        {0, 2, 500, 0},   // 2
        {2, 5, 600, 2},   // 3
        {5, 6, 500, 0},   // 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        if (c.from < 0)
            decoder->AttachStream(&buffer, true);
        calls.take();
        clock.waits.clear();
        ASSERT_EQ(request(c.target), c.target);
        ASSERT_EQ(clock.waits.size(), 1u);
        EXPECT_EQ(clock.waits[0], c.waitMs);
        EXPECT_EQ(RecordingCalls::firstByCaller(calls.take(), "throw"), c.throwing);
        EXPECT_TRUE(pictureIs(size_t(c.target)));
    }
}

// A new picture size reallocates the copy and configures the output again.
TEST_F(H264StreamDecoderTest, NewPictureSizeReconfigures)
{
    open({{176, 144, 5}, {128, 96, 5}});
    NEED_TRACK();
    ASSERT_EQ(request(2), 2);
    EXPECT_TRUE(pictureIs(2));
    const auto reconfigures = decoder->reconfigureCount();
    ASSERT_EQ(request(7), 7);
    EXPECT_TRUE(pictureIs(7));
    EXPECT_EQ(decoder->reconfigureCount(), reconfigures + 1);
    EXPECT_EQ(decoder->GetFrameOutput()->quantiserColumns(), 128 / 16);
    ASSERT_EQ(request(8), 8);
    EXPECT_EQ(decoder->reconfigureCount(), reconfigures + 1);
    int w = 0, h = 0;
    decoder->GetPictureSize(&w, &h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 96);
}

// Blocks that are no YV12 picture (sound) never count as pictures.
TEST_F(H264StreamDecoderTest, SoundBlocksNeverCount)
{
    open();
    NEED_TRACK();
    ASSERT_EQ(request(1), 1);
    const int32_t toGo = decoder->framesToGo();
    std::vector<uint8_t> pcm(1280, 0);
    for (int32_t type : {100, 101, 0, 2}) {
        SCOPED_TRACE(type);
        const MorvikFrameInfo info{0, 0, 40, type, 0};
        decoder->handOver(pcm.data(), int32_t(pcm.size()), info);
        EXPECT_EQ(decoder->framesToGo(), toGo);
    }
    ASSERT_EQ(request(2), 2);
    EXPECT_TRUE(pictureIs(2));
}

// A time-out resets the decoder (the next request starts afresh), and no
// Morvik thread stays in the hand-over.
TEST_F(H264StreamDecoderTest, TimeOutResetsWithoutBlockingMorvik)
{
    open();
    NEED_TRACK();
    ASSERT_EQ(request(2), 2);
    EXPECT_TRUE(decoder->handOverWaiting());
    clock.expire = true;
    // Picture 3 may already be in the hand-over when the time runs out:
    // then it is the answer; else the decoder resets and answers -1.
    const int answer = request(12);
    clock.expire = false;
    if (answer == -1) {
        EXPECT_FALSE(decoder->playing());
        EXPECT_FALSE(decoder->handOverWaiting());
    } else {
        EXPECT_EQ(answer, 12);
    }
    ASSERT_EQ(request(5), 5);
    EXPECT_TRUE(pictureIs(5));
}

// A slow Morvik: its thread is still handing the wanted picture over when the
// caller's time runs out and Morvik's stop gives up waiting for it. The late
// picture leaves the picture copy alone, and the time-out shows the old one.
TEST_F(H264StreamDecoderTest, ALatePictureAfterATimeOutLeavesThePictureCopyAlone)
{
    open();
    NEED_TRACK();
    ASSERT_EQ(request(2), 2);
    const uint64_t pictures = decoder->pictureCount();
    calls.slowSizeMs = 700; // longer than Morvik's stop waits for its thread
    clock.expire = true;
    clock.beforeExpiry = [this] {
        while (!calls.slowEntered.load(std::memory_order_relaxed))
            std::this_thread::yield();
    };
    EXPECT_EQ(request(3), -1);
    clock.beforeExpiry = nullptr;
    clock.expire = false;
    EXPECT_EQ(decoder->pictureCount(), pictures);
    EXPECT_TRUE(pictureIs(2));
}

// A reset while Morvik's decode thread waits in the hand-over lets it go
// before the stop: the thread is out of the hand-over when reset returns.
TEST_F(H264StreamDecoderTest, ResetReleasesAWaitingHandOver)
{
    open();
    NEED_TRACK();
    ASSERT_EQ(request(3), 3);
    ASSERT_TRUE(decoder->handOverWaiting());
    EXPECT_TRUE(decoder->reset());
    EXPECT_FALSE(decoder->handOverWaiting());
    EXPECT_TRUE(decoder->ok());
    ASSERT_EQ(request(4), 4);
    EXPECT_TRUE(pictureIs(4));
}

// More bytes waiting in Morvik than the fill limit: nothing is fed.
TEST_F(H264StreamDecoderTest, FullSourceBufferTakesNothing)
{
    open();
    NEED_TRACK();
    struct Case {
        uint32_t held;
        bool fed;
    };
    for (const Case c : {Case{0, true}, Case{1048573, true}, Case{1048574, false}, Case{1048576, false}}) {
        SCOPED_TRACE(c.held);
        decoder->Seek(0, false);
        calls.take();
        decoder->feed(c.held);
        const auto log = calls.take();
        int64_t fed = 0;
        for (const auto& call : log)
            if (call.name == "input")
                fed += call.value;
        EXPECT_EQ(fed > 0, c.fed);
        EXPECT_GE(fed, 0);
    }
    EXPECT_TRUE(decoder->ok());
}

// Without a free port the decoder is unopened and answers every target unchanged.
TEST(H264StreamDecoder, WithoutAPortAnswersTheTarget)
{
    const std::vector<uint8_t> header(40, 0);
    CH264StreamDecoder decoder(header.data(), 40, nullptr);
    EXPECT_FALSE(decoder.IsReady());
    EXPECT_EQ(decoder.port(), -1);
    OutputSurface s;
    for (int t : {0, 5, 2})
        EXPECT_EQ(decoder.DecodeUpTo(t, &s, false, false, false, false), t);
    int w = 0, h = 0;
    decoder.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    EXPECT_EQ(decoder.GetFramePeriod(), 40000);
}

// A refused stream header leaves ok clear: every request throws.
TEST(H264StreamDecoder, RefusedHeaderThrows)
{
    ox::CNetLiveRegistries registries;
    const std::vector<uint8_t> header(40, 0x5A);
    CH264StreamDecoder decoder(header.data(), 40, &registries);
    EXPECT_TRUE(decoder.IsReady());
    EXPECT_FALSE(decoder.ok());
    OutputSurface s;
    EXPECT_THROW(decoder.DecodeUpTo(3, &s, false, false, false, false), DemuxExcept);
}

// Registered for kind 9, the decoder host makes it for H.264 GOPs.
TEST(H264StreamDecoder, HostMakesItForKind9)
{
    ox::CNetLiveSource source;
    CH264StreamDecoder::Register(&source);
    CDecoderHost host;
    const auto track = h264track::makeTrack({{176, 144, 3}});
    if (!track.ok())
        OXTEST_MISSING() << "the H.264 tables";
    host.SetH264Header(track.header.data(), int(track.header.size()));
    EXPECT_EQ(host.DecodeVideo(track.data.data(), int(track.data.size()), 9, 3), kHostOk);
    EXPECT_NE(dynamic_cast<CH264StreamDecoder*>(host.video()), nullptr);
    CH264StreamDecoder::Register(nullptr);
    CDecoderHost other;
    EXPECT_EQ(other.DecodeVideo(track.data.data(), int(track.data.size()), 9, 3), kHostUnknownStream);
}

} // namespace

}  // namespace h264_stream_decoder_test
