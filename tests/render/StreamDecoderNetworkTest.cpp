// A network open: the stream decoder receives ffmpeg's RTP stream over
// loopback through its first RTP video client and shows it in the split.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "CanvasSupport.h"
#include "RtpTestMedia.h"
#include "StreamFeeder.h"
#include "core/services/WindowPoster.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "render/rtp/RtpVideoClient.h"
#include "support/TestSupport.h"

namespace stream_decoder_network_test {

namespace {

using namespace std::chrono_literals;
using ox::StreamDecoder;

// Given to both the repaint counter and the picture, so that the repaints counted belong to this
// picture's window.
constexpr ox::WindowHandle kWindow = 44;

TEST(StreamDecoderNetwork, PlaysFfmpegRtpThroughTheFirstClient)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    ox::SetUseDirectDraw(false);
    canvastest::RepaintCounter poster(kWindow);
    // Only a pointer to a local object is handed over, so the block below ends the decoder and the
    // picture first, and the poster is unset before it goes out of scope.
    ox::setWindowPoster(&poster);
    {
        ox::CSplitPicture picture;
        ASSERT_TRUE(picture.init(6));
        picture.setWindow(kWindow);
        picture.lock(false);
        picture.setSize(352, 288, 32);
        picture.unlock(false);
        StreamDecoder decoder;
        ASSERT_TRUE(decoder.init(6, &picture));
        streamfeed::Feeder feeder(6);
        const auto frame = feeder.attachFrame(StreamDecoder::kAttach);
        decoder.attachStream(frame.data(), frame.size());
        const uint16_t port = rtptest::FreePortPair();
        // The port before the address is the audio port; 0 asks for video only.
        feeder.open(0, 1, port, 0, "127.0.0.1");
        decoder.tick();
        EXPECT_TRUE(decoder.playing());
        EXPECT_TRUE(decoder.rtpMode());
        // The first turn takes up the open and enters RTP mode; started() is checked only after a
        // second one.
        decoder.tick();
        EXPECT_TRUE(decoder.started());
        ASSERT_TRUE(decoder.rtpClient(0)->isRunning());
        EXPECT_EQ(decoder.rtpClient(0)->port(), port);

        // Atomic because the sender thread sets it, once the program has returned, while this
        // thread polls it.
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            rtptest::RunProgram(rtptest::RtpSendArgs(rtptest::Media::Mpeg2, port));
            sent = true;
        });
        // The decoder has no thread of its own here: this loop gives it its turns, about 10 ms
        // apart in real time, while the stream arrives.
        while (!sent) {
            decoder.tick();
            std::this_thread::sleep_for(10ms);
        }
        sender.join();
        // About 200 ms more of turns, for what is still on its way when the sender ends.
        for (int i = 0; i < 20; ++i) {
            decoder.tick();
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(poster.repaints, 15);
        // testsrc's colour bars, not a plain picture.
        std::set<uint32_t> colours;
        picture.lock(false);
        const auto* p = reinterpret_cast<const uint32_t*>(picture.pixels());
        // Every 7th pixel is enough: 352 x 288 gives 101376 pixels, so 14483 samples. The mask
        // drops the top byte, leaving only the colour to tell pixels apart.
        for (int32_t i = 0; i < picture.width() * picture.height(); i += 7)
            colours.insert(p[i] & 0xFFFFFF);
        picture.unlock(false);
        EXPECT_GT(colours.size(), 50u);
        // Stop and close end RTP mode and stop the client.
        feeder.stop(true);
        feeder.close();
        // Stop and close are both waiting by now, and this single turn has to carry out the two of
        // them.
        decoder.tick();
        EXPECT_FALSE(decoder.rtpMode());
        EXPECT_FALSE(decoder.rtpClient(0)->isRunning());
        EXPECT_FALSE(decoder.attached());
    }
    ox::setWindowPoster(nullptr);
    ox::SetUseDirectDraw(true);
}

TEST(StreamDecoderNetwork, AnAudioPortStartsTheSecondClient)
{
    ox::CSplitPicture picture;
    ASSERT_TRUE(picture.init(7));
    StreamDecoder decoder;
    ASSERT_TRUE(decoder.init(7, &picture));
    streamfeed::Feeder feeder(7);
    const auto frame = feeder.attachFrame(StreamDecoder::kAttach);
    decoder.attachStream(frame.data(), frame.size());
    const uint16_t video = rtptest::FreePortPair();
    const uint16_t audio = rtptest::FreePortPair();
    // Nothing is sent to either port: the clients have to run as soon as the open is handled.
    feeder.open(0, 1, video, audio, "127.0.0.1");
    decoder.tick();
    decoder.tick();
    EXPECT_TRUE(decoder.started());
    EXPECT_EQ(decoder.rtpClient(0)->port(), video);
    EXPECT_EQ(decoder.rtpClient(1)->port(), audio);
    EXPECT_TRUE(decoder.rtpClient(0)->isRunning());
    EXPECT_TRUE(decoder.rtpClient(1)->isRunning());
    // Closed without a stop before it, which must still end both clients.
    feeder.close();
    decoder.tick();
    EXPECT_FALSE(decoder.rtpClient(0)->isRunning());
    EXPECT_FALSE(decoder.rtpClient(1)->isRunning());
    EXPECT_FALSE(decoder.rtpMode());
}

TEST(StreamDecoderNetwork, TheConnectionAddressServesWithoutAnAddressText)
{
    ox::CSplitPicture picture;
    ASSERT_TRUE(picture.init(8));
    StreamDecoder decoder;
    ASSERT_TRUE(decoder.init(8, &picture));
    // Set before the turn that handles the open, since the client's address is read right after
    // that turn.
    decoder.setInfoText(2, "127.0.0.9");
    streamfeed::Feeder feeder(8);
    const auto frame = feeder.attachFrame(StreamDecoder::kAttach);
    decoder.attachStream(frame.data(), frame.size());
    feeder.open(0, 1, rtptest::FreePortPair(), 0);
    decoder.tick();
    EXPECT_EQ(decoder.rtpClient(0)->address(), 0x7F000009u);
    feeder.close();
    decoder.tick();
}

} // namespace

}  // namespace stream_decoder_network_test
