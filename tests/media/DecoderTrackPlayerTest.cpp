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
#include "codecs/output/FrameOutput.h"
#include "codecs/output/OutputSwitches.h"
#include "media/DecoderTrackPlayer.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"
#include "platform/display/MemoryGraphics.h"
#include "render/picture/PictureOutput.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "support/TestSupport.h"

namespace decoder_track_player_test {

namespace {

constexpr int kSplit = 2;
constexpr int kPerGop = 5;
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr GraphicWindow kWindow = 92;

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
    // `graphics`: the split shows on a graphics output (the memory device).
    explicit Rig(ox::CMediaClock& mediaClock = ox::CMediaClock::steady(), bool graphics = false)
        : deviceReset{graphics}, factory(&source, ox::CMorvikCalls::library(), mediaClock)
    {
        ox::CH264StreamDecoder::Register(&source);
        ox::SetStreamTrackPlayerFactory(&factory);
        ox::SetUseDirectDraw(graphics);
        if (graphics) {
            CMemoryGraphicManager& manager = MemoryGraphicManager();
            manager.reset();
            made = manager.init(nullptr, 3, false);
            manager.setPresentHook([this](GraphicWindow) {
                std::lock_guard hold(sink.lock);
                ++presents;
                sink.changed.notify_all();
            });
        }
        made = picture.init(kSplit) && (made || !graphics);
        if (graphics) {
            picture.setWindow(kWindow);
            picture.setOverlayAllowed(true);
            picture.lock(false);
            picture.setSize(kWidth, kHeight, 32);
            picture.setSourceSize(kWidth, kHeight, 32);
            picture.allocBuffer(4);
            picture.unlock(false);
        }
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
        MemoryGraphicManager().setPresentHook(nullptr);
        ox::SetUseDirectDraw(true);
        ox::SetStreamTrackPlayerFactory(nullptr);
        ox::CH264StreamDecoder::Register(nullptr);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Fills `gops` slots with GOPs of kPerGop pictures of one track and
    // starts playing them; the last GOP lists `lastListed` of its pictures.
    // `opened` runs after the open. False without the H.264 tables.
    bool startPlaying(int gops, int lastListed = kPerGop, const std::function<void()>& opened = nullptr)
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
        decoder->tick();
        if (opened)
            opened();
        feeder.add(0, false);
        feeder.play(true);
        for (int g = 1; g < gops; ++g)
            feeder.add(g, true);
        decoder->tick();
        return true;
    }

    // Waits until the graphics output presented `count` frames.
    bool presented(uint64_t count)
    {
        std::unique_lock hold(sink.lock);
        return sink.changed.wait_for(hold, std::chrono::seconds(20), [&] { return presents >= count; });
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

    // Forgets the memory device after the split picture is gone, so that
    // later tests start without a graphics device.
    struct DeviceReset {
        bool on;
        ~DeviceReset()
        {
            if (on)
                MemoryGraphicManager().reset();
        }
    } deviceReset;
    ox::CNetLiveSource source;
    ox::CTrackPlayerFactory factory;
    streamfeed::FakeMpegClock clock;
    ox::CSplitPicture picture;
    CountingSink sink;
    std::unique_ptr<ox::StreamDecoder> decoder;
    ox::CDecoderTrackPlayer* player = nullptr;
    bool made = false;
    uint64_t presents = 0; // under sink.lock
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

// The reference picture `index` converted to RGB32 (width x height of the
// picture halved by `mode` as the player's output does it).
// Brightness, contrast and saturation of the pictures (adjusted when any is set).
struct Look {
    double brightness = 0.0, contrast = 0.0, saturation = 0.0;
    bool adjusted() const { return brightness != 0.0 || contrast != 0.0 || saturation != 0.0; }
};

std::vector<uint8_t> referenceRgb(const h264track::Track& track, size_t index, int32_t mode, int* width, int* height,
                                  const Look& look = {})
{
    const int w = track.widths[index], h = track.heights[index];
    *width = w >> (mode > 1 ? 1 : 0);
    *height = h >> (mode > 0 ? 1 : 0);
    std::vector<uint8_t> rgb(size_t(*width) * size_t(*height) * 4, 0);
    CFrameOutput out;
    out.Configure(w / 16, h / 16, w, h, w / 2, h / 2, 25.0, 1, 0, 1);
    out.halfSizeMode = mode;
    out.SetOutputParams(look.brightness, look.contrast, look.saturation, look.adjusted(), 0, 0.0);
    uint8_t* b = const_cast<uint8_t*>(track.pictures[index].data());
    const size_t luma = size_t(w) * size_t(h);
    uint8_t* planes[3] = {b, b + luma * 5 / 4, b + luma};
    const int pitches[3] = {w, w / 2, w / 2};
    OutputSurface s;
    s.memory = rgb.data();
    s.width = *width;
    s.height = *height;
    s.pitch = *width * 4;
    s.format = kSurfaceRgb32;
    out.PostFrame(planes, pitches, &s, w, h, true, nullptr, 0, -1, false);
    return rgb;
}

// Equal colour bytes of two RGB32 pictures of the same size, in per cent.
double samePercent(const uint8_t* a, int pitchA, const uint8_t* b, int pitchB, int width, int height)
{
    int64_t same = 0, all = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x) {
            if (x % 4 == 3)
                continue;
            same += a[y * pitchA + x] == b[y * pitchB + x] ? 1 : 0;
            ++all;
        }
    return all ? 100.0 * double(same) / double(all) : 0.0;
}

// The best match of an RGB32 picture among the reference pictures: index
// and share of equal bytes.
std::pair<int, double> bestMatch(const h264track::Track& track, int32_t mode, const uint8_t* pixels, int pitch,
                                 int width, int height, const Look& look = {})
{
    std::pair<int, double> best{-1, 0.0};
    for (size_t i = 0; i < track.pictures.size(); ++i) {
        int w = 0, h = 0;
        const auto ref = referenceRgb(track, i, mode, &w, &h, look);
        if (w != width || h != height)
            continue;
        const double same = samePercent(pixels, pitch, ref.data(), w * 4, w, h);
        if (same > best.second)
            best = {int(i), same};
    }
    return best;
}

// On a graphics output the pictures go to the surface at the scale mode the
// window allows, with the split's display settings; with "CVBSInsertions"
// through the shared 4:2:0 buffer; a buffer copy asked for while playing
// reaches the own buffer too.
TEST(DecoderTrackPlayer, PicturesOnAGraphicsSurface)
{
    struct Case {
        const char* name;
        int32_t windowWidth, windowHeight;
        bool insertions;
        bool copy;
        int32_t mode;
        Look look;
    };
    const Case cases[] = {
        {"full size", kWidth, kHeight, false, false, 0, {}},
        {"half size", kWidth / 2, kHeight / 2, false, false, 2, {}},
        {"insertions", kWidth, kHeight, true, false, 0, {}},
        {"buffer copy", kWidth, kHeight, false, true, 0, {}},
        {"display settings", kWidth, kHeight, false, true, 0, {0.2, 0.3, -0.4}},
    };
    ASSERT_TRUE(InitPostFrameBuffers(kWidth, kHeight));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetOutputSwitch(OutputSwitch::CvbsInsertions, c.insertions);
        Rig r(ox::CMediaClock::steady(), true);
        ASSERT_TRUE(r.made);
        const bool played = r.startPlaying(3, kPerGop, [&] {
            ASSERT_TRUE(r.picture.usesDirectDraw());
            r.picture.graphicOutput()->setWindowSize(c.windowWidth, c.windowHeight);
            if (c.look.adjusted())
                r.decoder->setDisplaySettings(c.look.brightness, c.look.contrast, c.look.saturation, true, 0, 0.0);
        });
        if (!played)
            OXTEST_MISSING() << "the H.264 tables";
        ASSERT_TRUE(r.decoder->trackPlayerMode());
        ASSERT_TRUE(r.presented(4));
        if (c.copy) {
            r.picture.lock(false);
            std::memset(r.picture.pixels(), 0, size_t(kWidth) * kHeight * 4);
            r.picture.snapshotRequest = 1;
            r.picture.unlock(false);
        }
        ASSERT_TRUE(r.presented(8));
        // The display thread sets the scale mode under the split picture's lock.
        r.picture.lock(false);
        const int32_t mode = r.player->owner().frameOutput()->halfSizeMode;
        r.picture.unlock(false);
        EXPECT_EQ(mode, c.mode);
        std::vector<uint8_t> front;
        int pitch = 0, width = 0, height = 0;
        static_cast<CMemoryGraphicOutput*>(r.picture.graphicOutput())->readFront([&](const GraphicFrontImage& f) {
            front.assign(f.pixels, f.pixels + size_t(f.pitch) * size_t(f.height));
            pitch = f.pitch;
            width = f.width;
            height = f.height;
        });
        ASSERT_EQ(width, c.windowWidth);
        ASSERT_EQ(height, c.windowHeight);
        const auto shown = bestMatch(r.track, c.mode, front.data(), pitch, width, height, c.look);
        EXPECT_GE(shown.second, 99.0) << "picture " << shown.first;
        // Nothing went to the own buffer on the way.
        EXPECT_EQ(r.counted(), 0);
        if (c.insertions) {
            // The shared buffer holds a picture as I420: Y, U, V.
            std::lock_guard hold(PostFrameBufferMutex());
            const uint8_t* yuv = GetPostFrameBuffer();
            const size_t luma = size_t(kWidth) * kHeight;
            int match = -1;
            for (size_t i = 0; i < r.track.pictures.size() && match < 0; ++i)
                if (std::memcmp(yuv, r.track.pictures[i].data(), luma) == 0)
                    match = int(i);
            ASSERT_GE(match, 0);
            const uint8_t* ref = r.track.pictures[size_t(match)].data(); // YV12: Y, V, U
            EXPECT_EQ(std::memcmp(yuv + luma, ref + luma * 5 / 4, luma / 4), 0) << "U";
            EXPECT_EQ(std::memcmp(yuv + luma * 5 / 4, ref + luma, luma / 4), 0) << "V";
        }
        if (c.copy) {
            r.picture.lock(false);
            EXPECT_EQ(r.picture.snapshotRequest, -1);
            const auto copied = bestMatch(r.track, 0, r.picture.pixels(), kWidth * 4, kWidth, kHeight, c.look);
            r.picture.unlock(false);
            EXPECT_GE(copied.second, 99.0) << "picture " << copied.first;
        }
    }
    SetOutputSwitch(OutputSwitch::CvbsInsertions, false);
    FreePostFrameBuffers();
}

// A window beyond 10,000 pixels either way gets no picture, nor does the
// own buffer, while the player goes on.
TEST(DecoderTrackPlayer, AWindowBeyondTheLimitGetsNoPicture)
{
    for (const auto& [w, h] : {std::pair{10001, 8}, std::pair{8, 10001}}) {
        SCOPED_TRACE(w);
        Rig r(ox::CMediaClock::steady(), true);
        ASSERT_TRUE(r.made);
        const bool played =
            r.startPlaying(2, kPerGop, [&, w = w, h = h] { r.picture.graphicOutput()->setWindowSize(w, h); });
        if (!played)
            OXTEST_MISSING() << "the H.264 tables";
        ASSERT_TRUE(r.decoder->trackPlayerMode());
        uint64_t before = 0; // the open's status
        {
            std::lock_guard hold(r.sink.lock);
            before = r.presents;
        }
        // The player counts each picture before it hands it on.
        while (r.player->player().shown() < 6)
            std::this_thread::yield();
        std::lock_guard hold(r.sink.lock);
        EXPECT_EQ(r.presents, before);
        EXPECT_EQ(r.sink.count, 0);
    }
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

}  // namespace decoder_track_player_test
