// The stored-track player on a real Morvik port: three GOPs of H.264-kind
// groups play through, every picture is shown once, in order, equal to the
// direct decode, and the owner's current GOP follows. A stream decoder
// refused on that port before leaves no callbacks behind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "H264TrackStreams.h"
#include "media/H264StreamDecoder.h"
#include "media/StreamTrackPlayer.h"

namespace stream_track_player_morvik_test {

namespace {

using ox::TrackGop;

// The track in this test holds three GOPs of five pictures, 15 in all, and a picture's running
// number is its GOP number times 5 plus its position in the GOP.
constexpr int kPerGop = 5;

// Stands in for the player's owner and records what is shown. The current GOP and the position are
// atomics because the player's callbacks and the test body both use them. The list of shown
// pictures is guarded by its own mutex, separate from the slot lock, so waiting for pictures does
// not hold up GOP slot work.
class TrackOwner : public ox::ITrackPlayerOwner {
public:
    std::vector<TrackGop*>& gopQueue() override { return queue; }
    TrackGop* currentGop() override { return current.load(); }
    int64_t position() override { return pos.load(); }
    void setPosition(int64_t index) override { pos.store(index); }
    CFrameOutput* frameOutput() override { return &output; }
    bool decoderPictureSize(int32_t*, int32_t*) override { return false; }
    int selectGop(TrackGop* gop) override
    {
        current.store(gop);
        return 0;
    }
    void releaseGop(TrackGop*) override {}
    void requestNextGop() override {}
    void openSource() override {}
    void syncPosition() override {}
    void lockSlots() override { slotLock.lock(); }
    void unlockSlots() override { slotLock.unlock(); }
    bool splitSelected() override { return true; }
    void showPicture(uint8_t* const planes[3], const int pitches[3], int32_t width, int32_t height) override
    {
        std::lock_guard hold(lock);
        TrackGop* gop = current.load();
        Shown s;
        // Relies on the player having set the GOP and the position before it shows the picture.
        // GOP 2 at position 3 gives 2 * 5 + 3 = 13.
        s.picture = gop->gopNumber * kPerGop + int(pos.load());
        s.width = width;
        s.height = height;
        // Copied because the planes belong to the caller. Whole rows are taken including the
        // pitch, so the later compare with the packed reference needs a pitch equal to the width;
        // then the copy is 176 * 144 = 25344 bytes.
        s.y.assign(planes[0], planes[0] + size_t(pitches[0]) * size_t(height));
        s.u.assign(planes[1], planes[1] + size_t(pitches[1]) * size_t(height / 2));
        shown.push_back(std::move(s));
        changed.notify_all();
    }
    uint16_t volumeWord() override { return 0; }

    struct Shown {
        int picture = 0;
        int32_t width = 0, height = 0;
        std::vector<uint8_t> y, u;
    };
    std::mutex slotLock;
    std::vector<TrackGop*> queue;
    std::atomic<TrackGop*> current{nullptr};
    std::atomic<int64_t> pos{0};
    CFrameOutput output;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Shown> shown;
};

TEST(StreamTrackPlayerMorvik, GopsPlayThroughInOrder)
{
    const auto track = h264track::makeTrack({{176, 144, 3 * kPerGop}}, kPerGop);
    if (!track.ok())
        OXTEST_MISSING() << "the H.264 tables";
    const auto& starts = track.groupOffsets;
    // One group offset for each picture is what lets the loop below use a picture number as an
    // index into the offsets.
    ASSERT_EQ(starts.size(), track.pictures.size());
    std::vector<TrackGop> gops(3);
    for (int g = 0; g < 3; ++g) {
        const size_t from = starts[size_t(g * kPerGop)];
        // A GOP ends where the next one starts: GOP 1 covers offsets 5 up to 10. The last GOP has
        // no successor and runs to the end of the data.
        const size_t to = g == 2 ? track.data.size() : starts[size_t((g + 1) * kPerGop)];
        // Points into the track's buffer without copying, so the track has to outlive the GOPs and
        // the player.
        gops[size_t(g)].data = track.data.data() + from;
        gops[size_t(g)].length = int32_t(to - from);
        gops[size_t(g)].entryCount = kPerGop;
        gops[size_t(g)].gopNumber = g;
        gops[size_t(g)].header = track.header;
    }
    ox::CNetLiveRegistries registries;
    {
        // A stream decoder refused on the same port before leaves nothing behind.
        const std::vector<uint8_t> bad(40, 0x5A);
        ox::CH264StreamDecoder refused(bad.data(), 40, &registries);
        ASSERT_FALSE(refused.ok());
    }
    TrackOwner owner;
    owner.current = &gops[0];
    owner.queue = {&gops[1], &gops[2]};
    owner.pos = -1; // nothing shown yet
    {
        ox::CStreamTrackPlayer player(owner, &registries);
        ASSERT_TRUE(player.open(false));
        ASSERT_TRUE(player.ok());
        std::unique_lock hold(owner.lock);
        // The predicate runs with the lock held, so it cannot race with the callback appending a
        // picture. The time limit turns a stalled player into a failure that prints the count
        // reached.
        ASSERT_TRUE(owner.changed.wait_for(hold, std::chrono::seconds(20),
                                           [&] { return owner.shown.size() >= track.pictures.size(); }))
            << owner.shown.size();
        // Released before the close, because a callback still inside showPicture needs this lock
        // to finish.
        hold.unlock();
        player.close();
    }
    EXPECT_EQ(owner.current.load(), &gops[2]);
    for (size_t i = 0; i < owner.shown.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = owner.shown[i];
        EXPECT_EQ(s.picture, int(i));
        ASSERT_EQ(s.width, 176);
        const auto& ref = track.pictures[i];
        // The reference is one packed buffer: 25344 bytes of Y, then 6336 of V, so U begins at 176
        // * 144 * 5 / 4 = 31680.
        EXPECT_EQ(std::memcmp(s.y.data(), ref.data(), s.y.size()), 0);
        // The U plane comes after Morvik's V plane.
        EXPECT_EQ(std::memcmp(s.u.data(), ref.data() + 176 * 144 * 5 / 4, s.u.size()), 0);
    }
}

} // namespace

}  // namespace stream_track_player_morvik_test
