// A stream decoder with the program's track-player factory plays H.264-kind
// GOPs through the stored-track player on a real Morvik port, and the
// pictures reach the split picture.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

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
constexpr int kGops = 3;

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

TEST(DecoderTrackPlayer, H264GopsPlayThroughTheTrackPlayerIntoTheSplitPicture)
{
    const auto track = h264track::makeTrack({{176, 144, kGops * kPerGop}}, kPerGop);
    if (!track.ok())
        OXTEST_MISSING() << "the H.264 tables";
    ox::CNetLiveSource source;
    ox::CH264StreamDecoder::Register(&source);
    ox::CTrackPlayerFactory factory(&source);
    ox::SetStreamTrackPlayerFactory(&factory);
    {
        streamfeed::FakeMpegClock clock;
        ox::CSplitPicture picture;
        ASSERT_TRUE(picture.init(kSplit));
        CountingSink sink;
        picture.setEventSink(&sink, false);
        ox::StreamDecoder decoder(&clock);
        ASSERT_TRUE(decoder.init(kSplit, &picture));
        auto* player = dynamic_cast<ox::CDecoderTrackPlayer*>(decoder.trackPlayer());
        ASSERT_NE(player, nullptr);

        streamfeed::Feeder feeder(kSplit);
        const auto frame = feeder.attachFrame(ox::StreamDecoder::kAttach);
        decoder.attachStream(frame.data(), frame.size());
        const auto& starts = track.groupOffsets;
        for (int g = 0; g < kGops; ++g) {
            const size_t from = starts[size_t(g * kPerGop)];
            const size_t to = g == kGops - 1 ? track.data.size() : starts[size_t((g + 1) * kPerGop)];
            CDecoderCommandQueue::Slot& s = feeder.queue->slot(g);
            s.entry.Clear();
            s.entry.data.assign(track.data.data() + from, int(to - from));
            for (int i = 0; i < kPerGop; ++i) {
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
        feeder.add(1, true);
        feeder.add(2, true);
        decoder.tick();
        ASSERT_TRUE(decoder.trackPlayerMode());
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
        const int current = decoder.currentSlot();
        const size_t waiting = decoder.pendingSlots().size();
        picture.unlock(false);
        EXPECT_TRUE(drawn);
        // Every picture the split counted came from the player.
        EXPECT_GE(player->player().shown(), uint64_t(kGops * kPerGop - 1));
        {
            std::lock_guard hold(sink.lock);
            EXPECT_EQ(uint64_t(sink.count), player->player().shown());
        }
        EXPECT_EQ(current, kGops - 1);
        EXPECT_EQ(waiting, 0u);
        decoder.stopOutput(false);
        EXPECT_FALSE(decoder.trackPlayerMode());
        picture.setEventSink(nullptr, false);
    }
    ox::SetStreamTrackPlayerFactory(nullptr);
    ox::CH264StreamDecoder::Register(nullptr);
}

} // namespace

namespace {

// A stream decoder's slots as the owner of the track player sees them.
class SlotHost : public ox::IStreamTrackHost {
public:
    std::vector<int>& trackPendingSlots() override { return pending; }
    int trackCurrentSlot() override { return current; }
    const CResultEntry* trackSlotEntry(int slot) override { return slot >= 0 && slot < 2 ? &slots[size_t(slot)] : nullptr; }
    bool trackSelectSlot(int slot) override
    {
        current = slot;
        return true;
    }
    void trackReleaseSlot(int) override {}
    int64_t trackPosition() override { return 0; }
    void trackSetPosition(int64_t) override {}
    bool trackPictureSize(int32_t*, int32_t*) override { return false; }
    void trackRequestNextGop() override {}
    void trackOpenSource() override {}
    void trackSyncPosition() override {}
    void trackLockSlots() override {}
    void trackUnlockSlots() override {}
    bool trackSplitSelected() override { return true; }
    void trackShowPicture(CFrameOutput&, uint8_t* const[3], const int[3], int32_t, int32_t) override {}

    // Fills the slot's GOP in place: `bytes` bytes of `fill`, three pictures from `firstMs` on.
    void fill(int slot, int32_t bytes, uint8_t fill, int64_t firstMs, uint64_t gopPosition)
    {
        CResultEntry& e = slots[size_t(slot)];
        if (e.data.length() != bytes) {
            e.data.clear();
            ASSERT_TRUE(e.data.reserve(bytes));
            e.data.addLength(bytes);
        }
        std::memset(e.data.data(), fill, size_t(bytes));
        e.entries.clear();
        for (int i = 0; i < 3; ++i) {
            GopFrameEntry f;
            f.kind = i == 0 ? GopFrameEntry::kKey : GopFrameEntry::kPredicted;
            f.timeMs = firstMs + 40 * i;
            f.frameNumber = firstMs / 40 + i;
            e.entries.push_back(f);
        }
        e.description.gopPosition = gopPosition;
    }

    std::array<CResultEntry, 2> slots;
    std::vector<int> pending;
    int current = 0;
};

} // namespace

// A slot filled again with a GOP of the same size keeps its buffer, so data,
// length and picture count are the same as before: the owner still sees a
// new GOP, numbered on and held, or the player would wait for it in vain.
TEST(DecoderTrackPlayer, ASlotFilledAgainWithAGopOfTheSameSizeIsANewGop)
{
    SlotHost host;
    ox::CDecoderTrackOwner owner(host, nullptr);
    host.fill(0, 1000, 1, 100'000, 0);
    ox::TrackGop* first = owner.currentGop();
    ASSERT_NE(first, nullptr);
    const int32_t number = first->gopNumber;
    const uint8_t* data = first->data;
    owner.releaseGop(first);
    EXPECT_FALSE(first->held);
    // Asked again for the same GOP: the same record, still let go.
    EXPECT_EQ(owner.currentGop()->gopNumber, number);
    EXPECT_FALSE(owner.currentGop()->held);

    host.fill(0, 1000, 2, 100'120, 1);
    ox::TrackGop* next = owner.currentGop();
    ASSERT_EQ(next->data, data) << "the slot's buffer was not kept: the case is not shown";
    EXPECT_EQ(next->gopNumber, number + 1);
    EXPECT_TRUE(next->held);
}
