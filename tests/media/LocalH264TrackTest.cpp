// A stored track of H.264-kind GOPs opened by the local track player: its
// stream channel takes the pictures to a real stream decoder, which shows
// them on a real Morvik port.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "StreamFeeder.h"
#include "lib_communication/split/stream/CommandSnapshot.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "media/DecoderTrackPlayer.h"
#include "protocol/ValueList.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"
#include "render/picture/PictureOutput.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "support/TestSupport.h"
#include "tests/tracks/H264KindTrackFile.h"

namespace local_h264_track_test {

namespace {

constexpr int kSplit = 3;

// The opening shows the track's first picture: the local track player opens
// the decoder so that it decodes the positions it is sent.
TEST(LocalH264Track, TheOpeningShowsTheFirstPicture)
{
    if (!oxtest::haveStandard("h264.txt"))
        OXTEST_MISSING() << "the H.264 tables";
    oxtest::TempDir dir;
    const std::string path = dir.file("clip.h264");
    ASSERT_TRUE(h264file::writeH264KindTrack(path, 2));
    ox::CNetLiveSource source;
    ox::CH264StreamDecoder::Register(&source);
    {
        CLocalTrackPlayer player;
        CValueList answers;
        ASSERT_TRUE(player.open(kSplit, false, path, &answers));
        ASSERT_TRUE(player.gopMode());
        streamfeed::FakeMpegClock clock;
        ox::CSplitPicture picture;
        ASSERT_TRUE(picture.init(kSplit));
        ox::StreamDecoder decoder(&clock);
        ASSERT_TRUE(decoder.init(kSplit, &picture));
        const auto frame = BuildDecoderAttachFrame(ox::StreamDecoder::kAttach, player.channelHandle());
        decoder.attachStream(frame.data(), frame.size());
        decoder.tick();
        EXPECT_FALSE(decoder.indexMode());
        EXPECT_GE(decoder.currentSlot(), 0);
        // Drawn into the split picture (32 bits a pixel): the first and the
        // last grey bar a third down.
        picture.lock(false);
        const uint8_t* px = picture.pixels();
        const int32_t w = picture.width(), h = picture.height();
        auto luma = [&](int x, int y) { return px ? int(px[(size_t(y) * size_t(w) + size_t(x)) * 4 + 1]) : -1; };
        const int left = luma(w / 14, h / 3), right = luma(w * 13 / 14, h / 3);
        picture.unlock(false);
        EXPECT_NEAR(left, (h264file::kBarLuma[0] - 16) * 255 / 219, 24) << w << "x" << h;
        EXPECT_NEAR(right, (h264file::kBarLuma[6] - 16) * 255 / 219, 24);
        decoder.stopOutput(false);
        player.close();
    }
    ox::CH264StreamDecoder::Register(nullptr);
}

// Counts the pictures that reach the split picture.
class CountingSink : public ox::IPictureSink {
public:
    void newPicture() override
    {
        std::lock_guard hold(lock);
        ++count;
        changed.notify_all();
    }
    // Waits for the next picture, at most one turn of the decoder's thread.
    void waitTurn(int seen)
    {
        std::unique_lock hold(lock);
        changed.wait_for(hold, std::chrono::milliseconds(ox::StreamDecoder::kIdleDueMs),
                         [&] { return count != seen; });
    }
    int counted()
    {
        std::lock_guard hold(lock);
        return count;
    }
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

// Played to its end, a short track shows every picture: the end of the run
// waits until the decoder has shown the GOPs it was handed, and only then
// are "last picture reached" and the halt sent.
TEST(LocalH264Track, PlayingToTheEndShowsEveryPicture)
{
    if (!oxtest::haveStandard("h264.txt"))
        OXTEST_MISSING() << "the H.264 tables";
    constexpr int kGops = 2;
    constexpr int kPictures = kGops * h264file::kGopPictures;
    constexpr int32_t kLastReached = 20;
    oxtest::TempDir dir;
    const std::string path = dir.file("clip.h264");
    ASSERT_TRUE(h264file::writeH264KindTrack(path, kGops));
    ox::CNetLiveSource source;
    ox::CTrackPlayerFactory factory(&source);
    ox::CH264StreamDecoder::Register(&source);
    ox::SetStreamTrackPlayerFactory(&factory);
    {
        CLocalTrackPlayer player;
        CValueList answers;
        ASSERT_TRUE(player.open(kSplit, false, path, &answers));
        streamfeed::FakeMpegClock clock;
        ox::CSplitPicture picture;
        ASSERT_TRUE(picture.init(kSplit));
        CountingSink sink;
        picture.setEventSink(&sink, false);
        ox::StreamDecoder decoder(&clock);
        ASSERT_TRUE(decoder.init(kSplit, &picture));
        auto* trackPlayer = dynamic_cast<ox::CDecoderTrackPlayer*>(decoder.trackPlayer());
        ASSERT_NE(trackPlayer, nullptr);
        const auto frame = BuildDecoderAttachFrame(ox::StreamDecoder::kAttach, player.channelHandle());
        decoder.attachStream(frame.data(), frame.size());
        decoder.tick();

        CCommandSnapshot play;
        play.words[CCommandSnapshot::kCode] = 5;
        play.words[6] = 1;
        ASSERT_TRUE(player.queueCommand(play));
        // The communication thread's and the decoder thread's turns, until
        // the player reports the last picture reached. A turn ends at the
        // next picture or after the decoder's idle time.
        bool lastReached = false;
        int shownAtLastReached = -1;
        for (int turn = 0; turn < 4000 && !lastReached; ++turn) {
            player.process();
            for (int i = 0; i < answers.count(); ++i) {
                const CValue* v = answers.valueAt(i);
                if (v->type == 0 && v->id == kLastReached) {
                    lastReached = true;
                    shownAtLastReached = sink.counted();
                }
            }
            answers.removeAll();
            decoder.tick();
            sink.waitTurn(sink.counted());
        }
        ASSERT_TRUE(lastReached);
        // The halt the run queued for itself then ends the play.
        player.process();
        decoder.tick();
        EXPECT_FALSE(player.playRunActive());
        EXPECT_FALSE(decoder.trackPlayerMode());
        EXPECT_GE(shownAtLastReached, kPictures - 1);
        EXPECT_GE(trackPlayer->player().shown(), uint64_t(kPictures - 1));
        decoder.stopOutput(false);
        picture.setEventSink(nullptr, false);
        player.close();
    }
    ox::SetStreamTrackPlayerFactory(nullptr);
    ox::CH264StreamDecoder::Register(nullptr);
}

} // namespace

}  // namespace local_h264_track_test
