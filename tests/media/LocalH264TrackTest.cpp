// A stored track of H.264-kind GOPs opened by the local track player: its
// stream channel takes the pictures to a real stream decoder, which shows
// them on a real Morvik port.
#include <gtest/gtest.h>

#include "StreamFeeder.h"
#include "lib_communication/LocalTrackPlayer.h"
#include "lib_communication/protocol/ValueList.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"
#include "render/SplitPicture.h"
#include "render/StreamDecoder.h"
#include "support/TestSupport.h"
#include "tests/tracks/H264KindTrackFile.h"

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

} // namespace
