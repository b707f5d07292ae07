// A stream decoder with the program's track-player factory plays H.264-kind
// GOPs through the stored-track player on a real Morvik port, and the
// pictures reach the split picture. Commands and settings that arrive on the
// decoder's thread while Morvik's display thread moves the GOP decoder are
// clean under TSan.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "H264TrackStreams.h"
#include "StreamFeeder.h"
#include "media/DecoderTrackPlayer.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"
#include "render/PictureOutput.h"
#include "render/SplitPicture.h"
#include "render/StreamDecoder.h"
#include "support/TestSupport.h"

namespace {

constexpr int kSplit = 2;
constexpr int kPerGop = 5;

class CountingSink : public ox::IPictureSink {
public:
    void newPicture() override
    {
        std::lock_guard hold(lock);
        ++count;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

// A split picture with its stream decoder on the program's track-player
// factory, and the test's side of the decoder's command queue.
struct Rig {
    explicit Rig(ox::CMediaClock& mediaClock = ox::CMediaClock::steady())
        : factory(&source, ox::CMorvikCalls::library(), mediaClock)
    {
        ox::CH264StreamDecoder::Register(&source);
        ox::SetStreamTrackPlayerFactory(&factory);
        made = picture.init(kSplit);
        picture.setEventSink(&sink, false);
        decoder = std::make_unique<ox::StreamDecoder>(&clock);
        made = made && decoder->init(kSplit, &picture);
        player = dynamic_cast<ox::CDecoderTrackPlayer*>(decoder->trackPlayer());
        made = made && player;
    }
    ~Rig()
    {
        decoder->stopOutput(false);
        decoder.reset();
        picture.setEventSink(nullptr, false);
        ox::SetStreamTrackPlayerFactory(nullptr);
        ox::CH264StreamDecoder::Register(nullptr);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Fills `gops` slots with GOPs of kPerGop pictures of one track and
    // starts playing them; the last GOP lists `lastListed` of its pictures.
    // False without the H.264 tables.
    bool startPlaying(int gops, int lastListed = kPerGop)
    {
        track = h264track::makeTrack({{176, 144, gops * kPerGop}}, kPerGop);
        if (!track.ok())
            return false;
        const auto frame = feeder.attachFrame(ox::StreamDecoder::kAttach);
        decoder->attachStream(frame.data(), frame.size());
        const auto& starts = track.groupOffsets;
        for (int g = 0; g < gops; ++g) {
            const size_t from = starts[size_t(g * kPerGop)];
            const size_t to = g == gops - 1 ? track.data.size() : starts[size_t((g + 1) * kPerGop)];
            CDecoderCommandQueue::Slot& s = feeder.queue->slot(g);
            s.entry.Clear();
            s.entry.data.assign(track.data.data() + from, int(to - from));
            for (int i = 0; i < (g == gops - 1 ? lastListed : kPerGop); ++i) {
                GopFrameEntry e;
                e.kind = i == 0 ? GopFrameEntry::kKey : GopFrameEntry::kPredicted;
                e.index = uint32_t(i);
                e.timeMs = 100'000 + 40 * (g * kPerGop + i);
                e.position = uint32_t(starts[size_t(g * kPerGop + i)] - from);
                s.entry.entries.push_back(e);
            }
            std::memcpy(&s.entry.description.fourCC, "H264", 4);
            s.entry.SetSetup(track.header.data(), int(track.header.size()));
            s.entry.loaded = 1;
            s.index = g;
            feeder.queue->setInUse(g, true);
        }
        feeder.open(0);
        feeder.add(0, false);
        feeder.play(true);
        for (int g = 1; g < gops; ++g)
            feeder.add(g, true);
        decoder->tick();
        return true;
    }

    // The decoder's turns, as its thread runs them, until the split counted
    // `pictures` pictures; a turn follows every new picture.
    bool tickUntil(int pictures)
    {
        std::unique_lock hold(sink.lock);
        while (sink.count < pictures) {
            const int seen = sink.count;
            hold.unlock();
            decoder->tick();
            hold.lock();
            if (!sink.changed.wait_for(hold, std::chrono::seconds(20), [&] { return sink.count != seen; }))
                return false;
        }
        return true;
    }

    int counted()
    {
        std::lock_guard hold(sink.lock);
        return sink.count;
    }

    ox::CNetLiveSource source;
    ox::CTrackPlayerFactory factory;
    streamfeed::FakeMpegClock clock;
    ox::CSplitPicture picture;
    CountingSink sink;
    std::unique_ptr<ox::StreamDecoder> decoder;
    ox::CDecoderTrackPlayer* player = nullptr;
    bool made = false;
    streamfeed::Feeder feeder{kSplit};
    h264track::Track track;
};

TEST(DecoderTrackPlayer, H264GopsPlayThroughTheTrackPlayerIntoTheSplitPicture)
{
    constexpr int kGops = 3;
    Rig r;
    ASSERT_TRUE(r.made);
    auto& decoder = r.decoder;
    auto& player = r.player;
    auto& sink = r.sink;
    auto& picture = r.picture;
    if (!r.startPlaying(kGops))
        OXTEST_MISSING() << "the H.264 tables";
    ASSERT_TRUE(decoder->trackPlayerMode());
    ASSERT_TRUE(player->hasOpenStream());
    {
        std::unique_lock hold(sink.lock);
        ASSERT_TRUE(sink.changed.wait_for(hold, std::chrono::seconds(20),
                                          [&] { return sink.count >= kGops * kPerGop - 1; }))
            << sink.count;
    }
    // The last GOP became the decoder's current one, and nothing waits any more.
    picture.lock(false);
    const uint8_t* px = picture.pixels();
    bool drawn = false;
    for (int i = 0; i < 176 * 4 && !drawn; ++i)
        drawn = px[i] != 0;
    const int current = decoder->currentSlot();
    const size_t waiting = decoder->pendingSlots().size();
    picture.unlock(false);
    EXPECT_TRUE(drawn);
    // Every picture the split counted came from the player.
    EXPECT_GE(player->player().shown(), uint64_t(kGops * kPerGop - 1));
    EXPECT_EQ(uint64_t(r.counted()), player->player().shown());
    EXPECT_EQ(current, kGops - 1);
    EXPECT_EQ(waiting, 0u);
    decoder->stopOutput(false);
    EXPECT_FALSE(decoder->trackPlayerMode());
}

// While Morvik's display thread takes the next GOPs over and moves the
// position, the decoder's thread runs its turns and a command or setting
// arrives. Commands that end the playback close the player first; the
// others leave it playing. Clean under TSan.
TEST(DecoderTrackPlayer, CommandsWhilePlaying)
{
    constexpr int kGops = 6;
    struct Case {
        const char* name;
        std::function<void(Rig&)> act;
        bool keepsPlaying;
        std::function<void(Rig&)> check;
    };
    const Case cases[] = {
        {"position", [](Rig& t) { t.feeder.position(2); }, false,
         [](Rig& t) {
             EXPECT_EQ(t.decoder->positionCount(), 1);
             EXPECT_EQ(t.decoder->gopDecoder().currentIndex(), 2);
             EXPECT_GE(t.decoder->currentSlot(), 1) << "the player had taken the next GOP over";
         }},
        {"stop", [](Rig& t) { t.feeder.stop(false); }, false,
         [](Rig& t) { EXPECT_FALSE(t.decoder->playing()); }},
        {"close", [](Rig& t) { t.feeder.close(); }, false,
         [](Rig& t) {
             EXPECT_EQ(t.decoder->currentSlot(), -1);
             EXPECT_FALSE(t.decoder->attached());
         }},
        {"field mode", [](Rig& t) { EXPECT_TRUE(t.decoder->postFieldMode(1)); }, true,
         [](Rig& t) { EXPECT_EQ(t.decoder->gopDecoder().host().deinterlaceMode, 1); }},
        {"display settings",
         [](Rig& t) { t.decoder->setDisplaySettings(0.1, 1.2, 0.9, true, 0, 0.0); }, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.made);
        if (!r.startPlaying(kGops))
            OXTEST_MISSING() << "the H.264 tables";
        ASSERT_TRUE(r.decoder->trackPlayerMode());
        // Past the first GOP border: the display thread has moved the GOP decoder.
        ASSERT_TRUE(r.tickUntil(kPerGop + 2)) << r.counted();
        c.act(r);
        r.decoder->tick();
        EXPECT_EQ(r.decoder->trackPlayerMode(), c.keepsPlaying);
        if (c.keepsPlaying) {
            EXPECT_TRUE(r.player->isPlaying());
            ASSERT_TRUE(r.tickUntil(r.counted() + 3)) << "the player goes on";
        } else {
            EXPECT_EQ(r.player->player().port(), -1);
            EXPECT_FALSE(r.player->isPlaying());
        }
        if (c.check)
            c.check(r);
    }
}

// Steady time; the sleeps of the hand-over wait are counted, and the first
// one lasts until `release` holds.
class HandOverClock : public ox::CMediaClock {
public:
    void sleepMs(int32_t) override
    {
        int count = 0;
        {
            std::lock_guard hold(lock);
            count = ++sleeps;
            changed.notify_all();
        }
        if (count == 1)
            while (!release())
                std::this_thread::yield();
    }
    std::mutex lock;
    std::condition_variable changed;
    int sleeps = 0; // under lock
    std::function<bool()> release;
};

// Morvik shows a picture past the last GOP's listed ones: the display thread
// waits for the next GOP. A close command from the decoder's thread ends the
// wait at its next attempt, and the player is closed.
TEST(DecoderTrackPlayer, CloseWhileWaitingForTheNextGop)
{
    HandOverClock handOver;
    Rig r(handOver);
    ASSERT_TRUE(r.made);
    handOver.release = [&r] { return !r.player->isPlaying(); };
    if (!r.startPlaying(3, 3))
        OXTEST_MISSING() << "the H.264 tables";
    ASSERT_TRUE(r.decoder->trackPlayerMode());
    {
        std::unique_lock hold(handOver.lock);
        ASSERT_TRUE(handOver.changed.wait_for(hold, std::chrono::seconds(20), [&] { return handOver.sleeps > 0; }));
    }
    r.feeder.close();
    r.decoder->tick();
    EXPECT_FALSE(r.decoder->trackPlayerMode());
    EXPECT_EQ(r.player->player().port(), -1);
    EXPECT_EQ(r.decoder->currentSlot(), -1);
    std::lock_guard hold(handOver.lock);
    EXPECT_EQ(handOver.sleeps, 1) << "the wait ends at the attempt after the close";
    EXPECT_LE(handOver.sleeps, ox::CStreamTrackPlayer::kHandOverTries);
}

} // namespace
