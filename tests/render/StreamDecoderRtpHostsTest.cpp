// The stream decoder's RTP play between threads: the video client, the audio
// client and the stream decoder each decode on a decoder host of their own,
// and the stream decoder's picture settings reach the video client through
// its mutex. MPEG-2 video that changes its size mid-stream and MPEG audio
// come over loopback RTP while another thread changes the settings (run it
// under TSan to see the threads). The window sets the split's title meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "CanvasSupport.h"
#include "RtpTestMedia.h"
#include "StreamFeeder.h"
#include "codecs/DecoderHost.h"
#include "core/data/MediaFormat.h"
#include "core/text/RefString.h"
#include "core/services/WindowPoster.h"
#include "render/renderers/AudioRenderer.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "render/rtp/RtpVideoClient.h"
#include "support/TestSupport.h"

namespace stream_decoder_rtp_hosts_test {

namespace {

using namespace std::chrono_literals;
using ox::StreamDecoder;

constexpr ox::WindowHandle kWindow = 45;

// A channel that counts what it is given and always has room.
class CountingChannel : public IRendererSoundChannel {
public:
    bool setMpegInput(int32_t) override { return true; }
    void setVolume(double) override {}
    void setMute(bool) override {}
    bool isMuted() override { return false; }
    void stop() override {}
    void play() override {}
    void reset() override {}
    int64_t getFreeMs() override { return 1000; }
    int32_t write(const uint8_t*, int32_t length) override
    {
        bytes += length;
        return length;
    }
    std::atomic<int64_t> bytes{0};
};

class CountingSound : public IRendererSound {
public:
    IRendererSoundChannel* createChannel() override { return &channel; }
    void releaseChannel(IRendererSoundChannel*) override {}
    CountingChannel channel;
};

bool NeedFfmpeg()
{
    if (oxtest::haveProgram("ffmpeg"))
        return true;
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
        ADD_FAILURE() << "ffmpeg is missing";
    return false;
}

// One MPEG-2 stream whose picture size changes after its first part.
std::string ResizingMpeg2(const oxtest::TempDir& dir)
{
    std::string joined;
    for (const char* size : {"352x288", "176x144"}) {
        const std::string part = dir.file(std::string(size) + ".m2v");
        rtptest::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             std::string("testsrc=size=") + size + ":rate=25", "-t", "0.8", "-c:v", "mpeg2video",
                             "-g", "12", "-bf", "2", "-f", "mpeg2video", part});
        joined += oxtest::readFileString(part);
    }
    const std::string file = dir.file("resizing.m2v");
    oxtest::writeFile(file, joined);
    return file;
}

void SendRtp(const std::string& file, uint16_t port)
{
    rtptest::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-fflags", "+genpts", "-i", file, "-c",
                         "copy", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
}

const CDecoderHost* HostOf(CRtpVideoClient& client)
{
    const CDecoderHost* host = nullptr;
    client.withHost([&](CDecoderHost& h) { host = &h; });
    return host;
}

struct Split {
    Split()
    {
        ox::SetUseDirectDraw(false);
        ox::setWindowPoster(&poster);
        EXPECT_TRUE(picture.init(9));
        picture.setWindow(kWindow);
        picture.lock(false);
        picture.setSize(352, 288, 32);
        picture.unlock(false);
    }
    ~Split()
    {
        ox::setWindowPoster(nullptr);
        ox::SetUseDirectDraw(true);
    }
    canvastest::RepaintCounter poster{kWindow};
    ox::CSplitPicture picture;
};

} // namespace

TEST(StreamDecoderRtpHosts, EachClientAndTheDecoderHaveAHostOfTheirOwn)
{
    Split split;
    StreamDecoder decoder;
    ASSERT_TRUE(decoder.init(9, &split.picture));
    const CDecoderHost* video = HostOf(*decoder.rtpClient(0));
    const CDecoderHost* audio = HostOf(*decoder.rtpClient(1));
    EXPECT_NE(video, audio);
    EXPECT_NE(video, &decoder.gopDecoder().host());
    EXPECT_NE(audio, &decoder.gopDecoder().host());
}

TEST(StreamDecoderRtpHosts, SettingsReachTheVideoClientsHost)
{
    Split split;
    StreamDecoder decoder;
    ASSERT_TRUE(decoder.init(9, &split.picture));
    decoder.setOutputFlag(3);
    decoder.setFieldModeDirect(2);
    decoder.tick();
    decoder.rtpClient(0)->withHost([](CDecoderHost& host) { EXPECT_EQ(host.deinterlaceMode, 2); });
    decoder.rtpClient(1)->withHost([](CDecoderHost& host) { EXPECT_EQ(host.deinterlaceMode, 0); });
}

TEST(StreamDecoderRtpHosts, VideoAndAudioPlayWhileTheSizeAndSettingsChange)
{
    if (!NeedFfmpeg())
        GTEST_SKIP() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string video = ResizingMpeg2(dir);
    const std::string& audio = rtptest::MediaFile(rtptest::Media::Mp2);
    Split split;
    CountingSound sound;
    {
        StreamDecoder decoder;
        ASSERT_TRUE(decoder.init(9, &split.picture));
        decoder.rtpClient(1)->setSound(&sound);
        streamfeed::Feeder feeder(9);
        const auto frame = feeder.attachFrame(StreamDecoder::kAttach);
        decoder.attachStream(frame.data(), frame.size());
        const uint16_t videoPort = rtptest::FreePortPair();
        const uint16_t audioPort = rtptest::FreePortPair();
        feeder.open(0, 1, videoPort, audioPort, "127.0.0.1");
        decoder.tick();
        decoder.tick();
        ASSERT_TRUE(decoder.rtpClient(0)->isRunning());
        ASSERT_TRUE(decoder.rtpClient(1)->isRunning());

        // The decompression thread's part: settings while both play.
        std::atomic<bool> done{false};
        std::thread settings([&] {
            for (int i = 0; !done; ++i) {
                decoder.setDisplaySettings(100 + i % 50, 128, 128, i % 2 == 0, i % 4, 0.5);
                decoder.setOutputFlag(i % 3);
                decoder.setFieldModeDirect(i % 4);
                // The window's title, which the decoder passes to the video client.
                split.picture.SetSplitTitle(i % 2 == 0, CRefString(("Gate " + std::to_string(i % 7)).c_str()));
                std::this_thread::yield();
            }
        });
        // The "CCodecMPEG" thread's part: the decoder's turns.
        std::thread turns([&] {
            while (!done) {
                decoder.tick();
                std::this_thread::sleep_for(5ms);
            }
        });
        std::thread audioSender([&] { SendRtp(audio, audioPort); });
        SendRtp(video, videoPort);
        audioSender.join();
        // The clients take the last frames from their rings.
        rtptest::WaitUntil([&] { return split.poster.repaints >= 12 && sound.channel.bytes > 0; });
        done = true;
        settings.join();
        turns.join();

        EXPECT_GE(split.poster.repaints, 12);
        EXPECT_GT(sound.channel.bytes, 0);
        EXPECT_EQ(decoder.rtpClient(0)->currentKind(), kMediaMpeg2Video);
        EXPECT_EQ(decoder.rtpClient(1)->currentKind(), kMediaMpegAudio);
        decoder.rtpClient(1)->withHost([](CDecoderHost& host) { EXPECT_NE(host.audio1(), nullptr); });
        feeder.stop(true);
        feeder.close();
        decoder.tick();
        EXPECT_FALSE(decoder.rtpMode());
    }
}

}  // namespace stream_decoder_rtp_hosts_test
