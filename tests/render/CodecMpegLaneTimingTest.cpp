// One decode lane of the MPEG codec's thread playing live cameras on a
// simulated clock: the thread runs as in the program, the cameras send
// their GOPs (pictures with B pictures, open GOPs of 12) as recorders do,
// each picture the lane decodes takes simulated time, a step into a new GOP
// (its intra picture and the bidirectional picture before it) longer, and
// the lane may lose its core now and then, as on a busy machine. While the
// lane's work fits in its time with room to spare, no split is reached so
// late that its clock leaves pictures out: a split due is presented before
// the lane decodes for the others, and no pause outlasts a due split.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "StreamFeeder.h"
#include "render/picture/FrameSlot.h"
#include "render/stream/CodecMPEG.h"
#include "render/stream/MpegClock.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "support/TestSupport.h"
#include "tracks/records/PictureInfo.h"

namespace codec_mpeg_lane_timing_test {

namespace {

using namespace streamfeed;
using ox::CCodecMPEG;
using ox::StreamDecoder;

constexpr int kPictures = 12 * 12 + 10;
constexpr int64_t kPictureMs = 40;
constexpr int64_t kFirstTimeMs = 13'000'000'000'000;
constexpr int64_t kStartMs = 1'000'000;

const std::vector<Gop>& cameraGops()
{
    static const std::vector<Gop> gops = [] {
        std::vector<Gop> made;
        if (!oxtest::haveProgram("ffmpeg"))
            return made;
        static oxtest::TempDir dir;
        const std::string m2v = dir.file("camera.m2v");
        // A moving, noisy picture: every picture differs from the one before.
        const std::string make =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -vf noise=alls=12:allf=t "
            "-frames:v " +
            std::to_string(kPictures) +
            " -c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 -b:v 1M -f mpeg2video '" + m2v + "'";
        if (oxtest::runCommand(make) == 0)
            made = cutVideoGops(oxtest::readFile(m2v));
        return made;
    }();
    return gops;
}

// A camera feeding one split: its GOPs over and over, each once its
// pictures were recorded, from `sendAt` on.
struct Camera {
    std::unique_ptr<Feeder> feeder;
    int64_t sendAt = 0;
    size_t sent = 0;
};

// The simulated clock. Time passes by the lane's sleeps, by its decodes (a
// decode is seen at the next reading of the clock as a move of the split's
// current picture) and by the times it loses its core. The cameras send at
// the lane's sleeps. Everything but the setup runs on the lane.
class LaneClock : public ox::IMpegClock {
public:
    LaneClock(int64_t stepMs, int64_t newGopStepMs, int64_t warmUpMs, int64_t endMs, int64_t lostMs,
              int64_t lostEveryMs)
        : m_stepMs(stepMs), m_newGopStepMs(newGopStepMs), m_warmUpMs(warmUpMs), m_endMs(endMs), m_lostMs(lostMs),
          m_lostEveryMs(lostEveryMs), m_nextLoss(kStartMs + lostEveryMs)
    {
    }

    void watch(CCodecMPEG* codec, std::vector<Camera>* cameras)
    {
        m_codec = codec;
        m_cameras = cameras;
        m_places.assign(cameras->size(), {-1, -1});
        m_dropsAtWarmUp.assign(cameras->size(), 0);
        m_dropsAtEnd.assign(cameras->size(), 0);
    }
    void startLane() { m_lane.store(true); }

    int64_t nowMs() override
    {
        if (m_lane.load())
            charge();
        return m_now;
    }
    void sleepMs(int64_t ms) override
    {
        if (!m_lane.load())
            return;
        charge();
        m_now += std::max<int64_t>(ms, 0);
        send();
        if (!m_warmedUp && m_now >= m_warmUpMs) {
            m_warmedUp = true;
            m_busyMs = 0;
            for (size_t i = 0; i < m_places.size(); ++i)
                m_dropsAtWarmUp[i] = m_codec->decoder(static_cast<int>(i))->dropCount();
        }
        if (m_warmedUp && !m_ended && m_now >= m_endMs) {
            for (size_t i = 0; i < m_places.size(); ++i)
                m_dropsAtEnd[i] = m_codec->decoder(static_cast<int>(i))->dropCount();
            m_measuredBusyMs = m_busyMs;
            std::lock_guard<std::mutex> hold(m_mutex);
            m_ended = true;
            m_endSignal.notify_all();
        }
    }
    unsigned timerPeriodMs() override { return 1; }

    bool waitForEnd()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_endSignal.wait_for(hold, std::chrono::minutes(3), [this] { return m_ended; });
    }
    // After the end: the pictures each split left out while measured, and
    // the share of the measured time the lane spent decoding.
    int dropped(size_t split) const { return m_dropsAtEnd[split] - m_dropsAtWarmUp[split]; }
    double busyShare() const
    {
        return static_cast<double>(m_measuredBusyMs) / static_cast<double>(m_endMs - m_warmUpMs);
    }

private:
    void charge()
    {
        if (m_lostMs > 0 && m_now >= m_nextLoss) {
            m_now += m_lostMs;
            m_nextLoss += m_lostEveryMs;
        }
        for (size_t i = 0; i < m_places.size(); ++i) {
            StreamDecoder& d = *m_codec->decoder(static_cast<int>(i));
            const std::pair<int, int64_t> place{d.currentSlot(), d.gopDecoder().currentIndex()};
            if (place == m_places[i])
                continue;
            const bool newGop = place.first != m_places[i].first;
            m_places[i] = place;
            const int64_t cost = newGop ? m_newGopStepMs : m_stepMs;
            m_now += cost;
            m_busyMs += cost;
        }
    }
    void send()
    {
        const std::vector<Gop>& gops = cameraGops();
        for (Camera& c : *m_cameras) {
            while (c.sendAt <= m_now) {
                const int slot = c.feeder->queue->freeSlot();
                if (slot < 0)
                    break;
                const Gop& gop = gops[c.sent % gops.size()];
                const int64_t round = static_cast<int64_t>(c.sent / gops.size()) * kPictures * kPictureMs;
                c.feeder->fill(slot, gop, "MPG2", kFirstTimeMs + round);
                if (c.sent == 0) {
                    c.feeder->add(slot, false);
                    c.feeder->position(0);
                    c.feeder->play(true);
                } else {
                    c.feeder->add(slot, true, true);
                }
                c.sendAt += static_cast<int64_t>(gop.kinds.size()) * kPictureMs;
                ++c.sent;
            }
        }
    }

    const int64_t m_stepMs, m_newGopStepMs, m_warmUpMs, m_endMs, m_lostMs, m_lostEveryMs;
    int64_t m_nextLoss;
    int64_t m_now = kStartMs;
    std::atomic<bool> m_lane{false};
    CCodecMPEG* m_codec = nullptr;
    std::vector<Camera>* m_cameras = nullptr;
    std::vector<std::pair<int, int64_t>> m_places;
    int64_t m_busyMs = 0;
    int64_t m_measuredBusyMs = 0;
    bool m_warmedUp = false;
    std::vector<int> m_dropsAtWarmUp, m_dropsAtEnd;
    std::mutex m_mutex; // guards m_ended
    std::condition_variable m_endSignal;
    bool m_ended = false;
};

struct LaneCase {
    const char* name;
    int splits;
    int64_t stepMs;       // a picture's decode
    int64_t newGopStepMs; // the first step into a GOP
    int64_t cameraPhaseMs; // camera k starts sending k * this after the first
    int cameras;           // splits i and i + cameras show the same camera
    int64_t lostMs = 0;     // the lane loses its core for this long
    int64_t lostEveryMs = 0; // every this often
};

class MpegLaneTiming : public ::testing::TestWithParam<LaneCase> {};

TEST_P(MpegLaneTiming, NoSplitLeavesOutPicturesWhileTheLaneHasTime)
{
    const LaneCase& lc = GetParam();
    if (cameraGops().size() < 6)
        OXTEST_MISSING() << "ffmpeg is not available";
    constexpr int64_t kWarmUpMs = 8000;
    constexpr int64_t kMeasuredMs = 10000;
    LaneClock clock(lc.stepMs, lc.newGopStepMs, kStartMs + kWarmUpMs, kStartMs + kWarmUpMs + kMeasuredMs, lc.lostMs,
                    lc.lostEveryMs);
    std::vector<ox::CSplitPicture> pictures(static_cast<size_t>(lc.splits));
    CCodecMPEG codec(&clock);
    ASSERT_TRUE(codec.open());
    std::vector<Camera> cameras(static_cast<size_t>(lc.splits));
    for (int i = 0; i < lc.splits; ++i) {
        ASSERT_TRUE(pictures[static_cast<size_t>(i)].init(i));
        ASSERT_TRUE(codec.addDecoder(i, &pictures[static_cast<size_t>(i)]));
        Camera& c = cameras[static_cast<size_t>(i)];
        c.feeder = std::make_unique<Feeder>(i);
        const auto attach = c.feeder->attachFrame(StreamDecoder::kAttach);
        ox::CFrameSlot frame;
        ASSERT_TRUE(frame.store(9, attach.data(), attach.size()));
        CPictureInfo info;
        codec.splitIndex = i;
        ASSERT_TRUE(codec.decode(frame, info));
        c.feeder->open(0, 1);
        c.sendAt = kStartMs + (i % lc.cameras) * lc.cameraPhaseMs;
    }
    clock.watch(&codec, &cameras);
    codec.setLaneCount(1);
    clock.startLane();
    ASSERT_TRUE(codec.startThread());
    const bool ended = clock.waitForEnd();
    EXPECT_TRUE(codec.Stop(CCodecMPEG::kStopTimeoutMs));
    ASSERT_TRUE(ended) << "the simulated time did not reach its end";
    // The premise: the lane had time to spare.
    EXPECT_LT(clock.busyShare(), 0.8);
    for (int i = 0; i < lc.splits; ++i)
        EXPECT_EQ(clock.dropped(static_cast<size_t>(i)), 0) << "split " << i;
}

const LaneCase kLaneCases[] = {
    {"EightSplitsFourCameras", 8, 3, 9, 110, 4},
    {"EightSplitsInStep", 8, 3, 9, 0, 1},
    {"SixSplitsSlowerDecodes", 6, 4, 12, 70, 6},
    {"NineSplits", 9, 3, 9, 110, 4},
    {"CoreLost20MsEvery200Ms", 8, 3, 9, 110, 4, 20, 200},
    {"CoreLost30MsEvery300Ms", 8, 3, 9, 110, 4, 30, 300},
    {"EightCamerasCoreLost30MsEvery330Ms", 8, 3, 9, 37, 8, 30, 330},
    {"QuickDecodesCoreLost40MsEvery500Ms", 8, 2, 9, 110, 4, 40, 500},
    {"QuickDecodesCoreLost45MsEvery400Ms", 8, 2, 9, 110, 4, 45, 400},
    {"SixteenSplitsCoreLost40MsEvery300Ms", 16, 1, 5, 55, 8, 40, 300},
};

INSTANTIATE_TEST_SUITE_P(Lanes, MpegLaneTiming, ::testing::ValuesIn(kLaneCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace codec_mpeg_lane_timing_test
