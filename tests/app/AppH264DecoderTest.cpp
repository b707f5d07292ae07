// The program registers the H.264 stream decoder for kind 9: while it runs,
// a decoder host makes one on a port of the program's live source; after
// the exit, kind 9 is unserved again.
#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/OxlenApp.h"
#include "codecs/DecoderHost.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"
#include "render/NetLiveSource.h"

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
