// The program registers the H.264 stream decoder for kind 9: while it runs,
// a decoder host makes one on a port of the program's live source; after
// the exit, kind 9 is unserved again.
#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/OxlenApp.h"
#include "codecs/DecoderHost.h"
#include "media/DecoderTrackPlayer.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"
#include "render/stream/INetLiveSource.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"

namespace app_h264_decoder_test {

using AppH264Decoder = oxtest::AppFixture;

TEST_F(AppH264Decoder, Kind9DecodesOnAPortOfTheLiveSource)
{
    ASSERT_TRUE(start());
    auto* source = dynamic_cast<ox::CNetLiveSource*>(ox::GetNetStreamBackEnd());
    ASSERT_NE(source, nullptr);
    const std::vector<uint8_t> data(64, 0);
    {
        CDecoderHost host;
        EXPECT_EQ(host.DecodeVideo(data.data(), int(data.size()), 9, 1), kHostOk);
        auto* decoder = dynamic_cast<ox::CH264StreamDecoder*>(host.video());
        ASSERT_NE(decoder, nullptr);
        EXPECT_GE(decoder->port(), 0);
        // The port is taken from the live source's registries.
        EXPECT_NE(source->findFreePort(), decoder->port());
    }
    EXPECT_EQ(app.ExitInstance(), 0);
    CDecoderHost after;
    EXPECT_EQ(after.DecodeVideo(data.data(), int(data.size()), 9, 1), kHostUnknownStream);
}

// While the program runs, a stream decoder gets the stored-track player on
// the live source's ports; after the exit, the default one again.
TEST_F(AppH264Decoder, StreamDecodersGetTheTrackPlayerWhileItRuns)
{
    const auto playerOfNewDecoder = [](bool* isTrackPlayer) {
        ox::CSplitPicture picture;
        ASSERT_TRUE(picture.init(5));
        ox::StreamDecoder decoder;
        ASSERT_TRUE(decoder.init(5, &picture));
        *isTrackPlayer = dynamic_cast<ox::CDecoderTrackPlayer*>(decoder.trackPlayer()) != nullptr;
    };
    ASSERT_TRUE(start());
    bool running = false;
    playerOfNewDecoder(&running);
    EXPECT_TRUE(running);
    EXPECT_EQ(app.ExitInstance(), 0);
    bool after = true;
    playerOfNewDecoder(&after);
    EXPECT_FALSE(after);
}

}  // namespace app_h264_decoder_test
