// The RTP video client end to end: ffmpeg sends over loopback RTP, the client
// decodes into a memory picture output or plays into a fake sound channel,
// records into MP4, and changes its pipeline with the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CanvasSupport.h"
#include "RtpStageSupport.h"
#include "RtpTestMedia.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "core/services/WindowPoster.h"
#include "platform/display/MemoryGraphics.h"
#include "render/renderers/AudioRenderer.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/PictureOutput.h"
#include "render/renderers/VideoRenderer.h"
#include "render/rtp/MpaAssembler.h"
#include "render/rtp/PayloadDecoder.h"
#include "render/rtp/RtpVideoClient.h"
#include "render/rtp/RtpVideoSession.h"
#include "support/TestSupport.h"
#include "tracks/formats/Mp4Writer.h"

namespace rtp_video_client_test {

using namespace ox;
using namespace rtptest;
using namespace std::chrono_literals;

namespace {

// Plays real RTP streams into a CRtpVideoClient and checks what comes out at its far ends:
// repaints and pixels, bytes in a sound channel, or an MP4 file. ClientRig wires one client to a
// decoder host, a canvas, a memory picture output and the recording sound. A test that needs a
// stream starts the client and then calls send, which blocks until the frames have been consumed,
// so the checks after it need no sleeps. Other tests build pipelines directly, without a running
// client. The rig changes the process-wide window poster and DirectDraw switch, so only one rig
// may exist at a time.
constexpr uint64_t kWindow = 31;


// A channel that holds what was written; its fill level follows the writes
// (one MPEG audio frame of 44.1 kHz is 26 ms) unless the test sets it.
class RecordingChannel : public IRendererSoundChannel {
public:
    bool setMpegInput(int32_t) override { return true; }
    void setVolume(double) override {}
    void setMute(bool) override {}
    bool isMuted() override { return false; }
    void stop() override { ++stops; }
    void play() override { ++plays; }
    void reset() override {}
    int64_t getFreeMs() override { return freeMs; }
    // Accepts the whole block, so the caller sees no partial write. Each call takes 26 ms off the
    // free time, down to 0 at the lowest: from 2000, twenty writes leave 1480, which is 520 ms
    // buffered.
    int32_t write(const uint8_t* data, int32_t length) override
    {
        // The test holds this lock too when it compares the bytes, because the audio client is
        // still running then.
        std::lock_guard<std::mutex> hold(lock);
        bytes.insert(bytes.end(), data, data + length);
        ++writes;
        freeMs = std::max<int64_t>(0, freeMs - 26);
        return length;
    }
    std::mutex lock;
    std::vector<uint8_t> bytes;
    // Atomic because the test reads and sets these without the lock while a client is running.
    std::atomic<int64_t> freeMs{2000};
    std::atomic<int> writes{0}, plays{0}, stops{0};
};

// Hands out its one member channel on each call, so releasing it has nothing to free and what was
// recorded outlives the client that wrote it. Clients given the same sound share that channel.
class RecordingSound : public IRendererSound {
public:
    IRendererSoundChannel* createChannel() override { return &channel; }
    void releaseChannel(IRendererSoundChannel*) override {}
    RecordingChannel channel;
};

// A client drawing into a 352 x 288 memory picture output.
struct ClientRig {
    // The client holds pointers to the members above it. It is declared last so that it is
    // destroyed first.
    CDecoderHost host;
    ox::COsdCanvas canvas;
    ox::CPictureOutput output;
    canvastest::RepaintCounter poster{kWindow};
    RecordingSound sound;
    ox::COsdFont* font = nullptr;
    uint16_t port = 0;
    CRtpVideoClient client;

    ClientRig()
    {
        // Process-wide switch. A test that wants DirectDraw has to turn it on after it has built
        // the rig.
        SetUseDirectDraw(false);
        setWindowPoster(&poster);
        output.setWindow(kWindow);
        output.setSize(352, 288, 32);
        font = canvastest::addBuiltInFont(canvas, "ARIAL8");
        client.setDecoderHost(&host);
        client.setCanvas(&canvas);
        client.setPictureOutput(&output);
        client.setPaintWindow(kWindow);
        client.setFont(font);
        client.setSound(&sound);
        client.setCameraName("Gate");
        port = FreePortPair();
        client.setPort(port, true);
        client.setAddress("127.0.0.1");
    }
    ~ClientRig()
    {
        // The client is closed while the poster is still installed, since its controller may post
        // repaints until then. The global pointer is cleared next, before the poster member goes
        // away.
        client.close();
        setWindowPoster(nullptr);
        SetUseDirectDraw(true);
    }
    // ffmpeg sends the stream to the RTP sender peer, which relays it here;
    // returns once the client has taken and handled every frame of it.
    void send(Media media)
    {
        // The order matters. Relay returns when ffmpeg and the relay have ended, but packets may
        // still wait in the session's socket. With no lines to send, SendHexAndWait only adds the
        // two foreign datagrams, whose refusal proves that all earlier packets were handled. Only
        // then does an emptied ring mean that the stream is finished.
        Relay(media, port);
        EXPECT_TRUE(SendHexAndWait(*client.session(), port, "")) << "the session did not take the stream";
        EXPECT_TRUE(WaitUntilRingTaken(client.ring())) << "the controller did not take the frames";
    }
    // ffmpeg sends the stream to the RTP sender peer, which relays it to `target`.
    static void Relay(Media media, uint16_t target)
    {
        RelayPeer relay(target, {"--idle-ms", "60000"});
        // A failed ASSERT leaves only this function, which must return void for it. The caller
        // goes on to its own waits and reports those as well.
        ASSERT_NE(relay.port(), 0) << "the relay does not listen: " << relay.end();
        // Returns once ffmpeg has exited, so the relay is told to end only after the last packet
        // was sent to it.
        RunProgram(RtpSendArgs(media, relay.port()));
        relay.end();
    }
    // The idle controller repaints the last picture once asked to.
    bool redraw()
    {
        // The count is read before the request. Read afterwards, it could already include the
        // repaint, and the wait would run into its time-out.
        const int before = poster.repaints;
        client.setEraseBackground(true, 0);
        // Wakes the controller from its wait for frames, as no new frame will do it.
        client.ring().event().set();
        return WaitUntil([&] { return poster.repaints > before; });
    }
    // The bottom-left corner, where the info layout puts the camera name.
    std::vector<uint32_t> corner()
    {
        std::vector<uint32_t> v;
        const auto* p = reinterpret_cast<const uint32_t*>(output.pixels());
        // Takes 64 x 16 pixels, at a height of 288 the rows 272 to 287. The mask drops the top
        // byte, so only the colour is compared.
        for (int32_t y = output.height() - 16; y < output.height(); ++y)
            for (int32_t x = 0; x < 64; ++x)
                v.push_back(p[y * output.width() + x] & 0xFFFFFF);
        return v;
    }
    // Distinct 32-bit colours in the picture.
    size_t colours()
    {
        std::set<uint32_t> seen;
        const auto* p = reinterpret_cast<const uint32_t*>(output.pixels());
        // Every seventh pixel is enough: about 14,500 of the 101,376. As 352 is not a multiple of
        // 7, the sampled columns shift from row to row and are not the same few stripes.
        for (int32_t i = 0; i < output.width() * output.height(); i += 7)
            seen.insert(p[i] & 0xFFFFFF);
        return seen.size();
    }
};

} // namespace

TEST(RtpVideoClient, AddressesAsNumbers)
{
    struct Case {
        const char* text;
        uint32_t number;
    };
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001},    {"192.168.1.20", 0xC0A80114}, {"1.2.3.4", 0x01020304},
        {"255.255.255.255", 0xFFFFFFFF}, {"10.0.0", 0},            {"no address", 0},
        {"1.2.3.256", 0},             {"", 0},
    };
    CRtpVideoClient client;
    for (const Case& c : cases) {
        EXPECT_EQ(client.setAddress(c.text), c.number) << c.text;
        EXPECT_EQ(client.address(), c.number) << c.text;
    }
}

TEST(RtpVideoClient, StartRefusesWithoutPortOrAddress)
{
    struct Case {
        const char* name;
        bool setPort;
        const char* address;
    };
    // Each case has a single fault, the other setting being valid, so each refusal is tested on
    // its own.
    const Case cases[] = {{"port 0", false, "127.0.0.1"}, {"bad address", true, "127.0.0.256"}};
    for (const Case& c : cases) {
        CRtpVideoClient client;
        if (c.setPort)
            client.setPort(FreePortPair(), false);
        else
            client.setPort(0, false);
        client.setAddress(c.address);
        EXPECT_FALSE(client.start()) << c.name;
        EXPECT_FALSE(client.isActive()) << c.name;
        // IsRunning and isRunning are two different methods that differ only in case. After a
        // refused start both must say no.
        EXPECT_FALSE(client.IsRunning()) << c.name;
        EXPECT_FALSE(client.isRunning()) << c.name;
    }
}

TEST(RtpVideoClient, StopEndsAnIdleClientAtOnce)
{
    CRtpVideoClient client;
    client.setPort(FreePortPair(), false);
    client.setAddress("127.0.0.1");
    // Repeated because stop has to leave the client ready for another start, with exactly one
    // controller thread each time and none left over from the cycle before.
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(client.start());
        EXPECT_TRUE(client.isActive());
        // The controller waits for frames, up to its time-out.
        ASSERT_TRUE(oxtest::waitUntilThreadsSleep("RtpVideoClient")) << cycle;
        EXPECT_TRUE(client.isRunning());
        EXPECT_EQ(oxtest::threadsNamed("RtpVideoClient"), 1) << cycle;
        // Stop wakes it: it returns before that time-out would have ended the wait.
        const auto begin = std::chrono::steady_clock::now();
        client.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(CRtpVideoClient::kWaitMs))
            << cycle;
        EXPECT_FALSE(client.IsRunning());
        EXPECT_EQ(oxtest::threadsNamed("RtpVideoClient"), 0) << cycle;
        EXPECT_TRUE(client.isActive()); // stop keeps the session
    }
    // Unlike stop, close ends the session too. The client must still start again from there, and
    // the last close comes without a stop before it.
    client.close();
    EXPECT_FALSE(client.isActive());
    ASSERT_TRUE(client.start());
    client.close();
}

// Builds each pipeline directly, with no thread or stream involved. H.264 and GSM are refused and
// must leave neither a stage nor a video renderer; MPEG audio has a stage but no video renderer.
TEST(RtpVideoClient, PipelinePerKind)
{
    struct Case {
        int32_t kind;
        bool built, video;
    };
    const Case cases[] = {
        {kMediaMpeg2Video, true, true}, {kMediaMpeg4Video, true, true}, {kMediaMjpeg, true, true},
        {kMediaH264, false, false},     {kMediaMpegAudio, true, false}, {kMediaGsm, false, false},
    };
    ClientRig rig;
    for (const Case& c : cases) {
        EXPECT_EQ(rig.client.createPipeline(c.kind), c.built) << c.kind;
        rig.client.inspect([&](CPayloadDecoder* stage, CBaseRenderer* renderer, CVideoRenderer* video) {
            EXPECT_EQ(stage != nullptr, c.built) << c.kind;
            EXPECT_EQ(video != nullptr, c.video) << c.kind;
            if (c.video) {
                EXPECT_EQ(renderer, video);
                // The rig sets neither an overlay mode nor a time base, so these are the defaults:
                // mode 1, and the renderer as its own clock.
                EXPECT_EQ(video->overlayMode(), 1);
                EXPECT_EQ(video->timeBase(), video);
            }
        });
        if (c.built) {
            EXPECT_EQ(rig.client.currentKind(), c.kind);
        }
        // Also called after a refused kind, so teardown has to cope with a pipeline that was never
        // built.
        rig.client.teardown();
    }
}

struct StreamCase {
    Media media;
    int32_t kind;
};

class RtpVideoClientStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RtpVideoClientStreams, PicturesReachTheOutput)
{
    ClientRig rig;
    rig.client.setOverlayMode(1);
    ASSERT_TRUE(rig.client.start());
    rig.send(GetParam().media);
    EXPECT_EQ(rig.client.currentKind(), GetParam().kind);
    // The stream has 25 pictures. The limit leaves room for some that cause no repaint of their
    // own.
    EXPECT_GE(rig.poster.repaints, 15);
    EXPECT_EQ(rig.output.width(), 352);
    EXPECT_EQ(rig.output.height(), 288);
    // testsrc's colour bars, not a plain picture.
    EXPECT_GT(rig.colours(), 50u);
    rig.client.inspect([](CPayloadDecoder*, CBaseRenderer*, CVideoRenderer* video) {
        ASSERT_NE(video, nullptr);
        EXPECT_FALSE(video->timeText().empty());
    });
    // The info layout: the camera name drawn over the last picture.
    rig.client.setOverlayMode(0);
    ASSERT_TRUE(rig.redraw());
    // Both corners are taken after the stream has ended, over the same last picture, so a
    // difference can only come from the overlay.
    const std::vector<uint32_t> plain = rig.corner();
    rig.client.setOverlayMode(1);
    ASSERT_TRUE(rig.redraw());
    EXPECT_NE(rig.corner(), plain);
    // The cast is unchecked. It holds because both parameter sets are video streams.
    const auto* format = static_cast<const CVideoFormat*>(rig.client.output().format);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->width, 352);
    EXPECT_EQ(format->height, 288);
}

// The name function calls everything but Mjpeg "Mpeg2". A third medium needs a name of its own
// here, as GoogleTest wants unique names within a suite.
INSTANTIATE_TEST_SUITE_P(Streams, RtpVideoClientStreams,
                         ::testing::Values(StreamCase{Media::Mjpeg, kMediaMjpeg},
                                           StreamCase{Media::Mpeg2, kMediaMpeg2Video}),
                         [](const auto& info) { return info.param.media == Media::Mjpeg ? "Mjpeg" : "Mpeg2"; });

// As the stream decoder runs them: a video client and an audio client, each
// on a decoder host of its own, the video client on the audio renderer's clock.
TEST(RtpVideoClient, MpegAudioOnASecondClientReachesTheChannel)
{
    ClientRig rig;
    CRtpVideoClient audio;
    audio.setSound(&rig.sound);
    const uint16_t audioPort = FreePortPair();
    audio.setPort(audioPort, false);
    audio.setAddress("127.0.0.1");
    ASSERT_TRUE(rig.client.start());
    ASSERT_TRUE(audio.start());
    // Both streams are sent in real time, so the video goes out on a second thread to make them
    // overlap. It is joined before the video client's results are read.
    std::thread video([&] { rig.send(Media::Mpeg2); });
    ClientRig::Relay(Media::Mp2, audioPort);
    EXPECT_TRUE(SendHexAndWait(*audio.session(), audioPort, ""));
    EXPECT_TRUE(WaitUntilRingTaken(audio.ring()));
    video.join();
    EXPECT_EQ(audio.currentKind(), kMediaMpegAudio);
    EXPECT_EQ(rig.client.currentKind(), kMediaMpeg2Video);
    EXPECT_GE(rig.poster.repaints, 20);
    RecordingChannel& channel = rig.sound.channel;
    // Played once 500 ms were buffered.
    EXPECT_GE(channel.plays, 1);
    {
        // Whole frames, byte for byte and in order; nearly all of them (the
        // session drops what comes before the sender's first report).
        CMpaAssembler assembler;
        // The expected frames come from the captured packets of the same encoded file, put
        // together by the assembler class directly.
        const AssembleRun frames = Assemble(assembler, MediaPackets(Media::Mp2));
        std::lock_guard<std::mutex> hold(channel.lock);
        size_t at = 0, matched = 0;
        // The position moves on only when a frame matches, so frames the channel never got are
        // skipped. With frames A B C D and a channel holding C D, A and B fail at 0, C and D
        // match, and the position ends at the channel's size. A foreign or torn frame would stop
        // it short of that.
        for (const Frame& f : frames.frames)
            if (at + f.bytes.size() <= channel.bytes.size() &&
                std::equal(f.bytes.begin(), f.bytes.end(), channel.bytes.begin() + static_cast<long>(at))) {
                at += f.bytes.size();
                ++matched;
            }
        EXPECT_EQ(at, channel.bytes.size());
        // Integer arithmetic: of 40 frames at least 36 must have arrived.
        EXPECT_GE(matched, frames.frames.size() * 9 / 10);
    }
    // The audio renderer becomes the video client's clock.
    audio.inspect([&](CPayloadDecoder*, CBaseRenderer* renderer, CVideoRenderer* videoRenderer) {
        EXPECT_EQ(videoRenderer, nullptr);
        // Done inside the audio client's inspect, which is where the renderer pointer is handed
        // out.
        rig.client.setTimeBase(renderer);
        rig.client.inspect([&](CPayloadDecoder*, CBaseRenderer*, CVideoRenderer* v) {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->timeBase(), renderer);
        });
    });
    // An audio-only client stops the sound once less than 20 ms are buffered.
    const int stops = channel.stops;
    // Of 2000 ms, 1990 free means 10 ms buffered, which is under the limit of 20.
    channel.freeMs = 1990;
    EXPECT_TRUE(WaitUntil([&] { return channel.stops > stops; }));
    // The video client goes first, because its clock is a renderer that belongs to the audio
    // client.
    rig.client.close();
    audio.close();
}

TEST(RtpVideoClient, ChangeOfKindBuildsANewPipeline)
{
    ClientRig rig;
    ASSERT_TRUE(rig.client.start());
    rig.send(Media::Mjpeg);
    ASSERT_EQ(rig.client.currentKind(), kMediaMjpeg);
    const CBaseRenderer* first = nullptr;
    rig.client.inspect([&](CPayloadDecoder* stage, CBaseRenderer* renderer, CVideoRenderer*) {
        EXPECT_NE(dynamic_cast<CJpegFrameDecoder*>(stage), nullptr);
        first = renderer;
    });
    // Taken between the streams, so the repaints of the first one do not count for the second.
    const int repaints = rig.poster.repaints;
    rig.send(Media::Mpeg2);
    EXPECT_EQ(rig.client.currentKind(), kMediaMpeg2Video);
    rig.client.inspect([&](CPayloadDecoder* stage, CBaseRenderer* renderer, CVideoRenderer* video) {
        EXPECT_NE(dynamic_cast<CMpegDecoderAdapter*>(stage), nullptr);
        EXPECT_NE(video, nullptr);
        EXPECT_NE(renderer, nullptr);
        (void)first;
    });
    EXPECT_GE(rig.poster.repaints - repaints, 15);
}

TEST(RtpVideoClient, RecordsTheFramesIntoMp4)
{
    struct Case {
        Media media;
        const char* codec;
    };
    const Case cases[] = {{Media::Mjpeg, "mjpeg"}, {Media::Mpeg2, "mpeg2video"}};
    for (const Case& c : cases) {
        oxtest::TempDir dir;
        const std::string file = dir.path().string() + "/rec.mp4";
        // Declared outside the rig's block, so the writer outlives the client that records into
        // it. The client is closed before the file is, so no frame can arrive while the writer
        // finishes.
        CMp4Writer writer;
        ASSERT_EQ(writer.Open(file.c_str()), CMp4Writer::kOk);
        {
            ClientRig rig;
            rig.client.setRecorder(&writer);
            rig.client.setTrackName("Track 1");
            ASSERT_TRUE(rig.client.start());
            rig.send(c.media);
            rig.client.close();
        }
        ASSERT_EQ(writer.Close(), CMp4Writer::kOk);
        const std::string probe = RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                                              "-show_entries", "stream=codec_name,nb_read_packets", "-of",
                                              "csv=p=0", file});
        // Every frame of the stream, as ffprobe reads the file.
        std::string line = probe.substr(0, probe.find('\n'));
        // ffprobe may end the line with a separator, so "mjpeg,25," is cut to "mjpeg,25". The
        // count is exact: a lost or doubled frame fails the test.
        while (!line.empty() && line.back() == ',')
            line.pop_back();
        EXPECT_EQ(line, std::string(c.codec) + ",25") << probe;
    }
}

TEST(RtpVideoClient, LargeMpegPictureInASmallOutputAsksForReduction)
{
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    // Written empty just to get a path in the temporary folder; ffmpeg overwrites it because of
    // -y.
    const std::string file = WriteTemp("large.m2v", {});
    RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=704x576",
                "-frames:v", "1", "-c:v", "mpeg2video", "-f", "mpeg2video", file});
    const std::vector<uint8_t> picture = stagetest::ReadBytes(file);
    ClientRig rig;
    // Must follow the rig, whose constructor turns DirectDraw off.
    SetUseDirectDraw(true);
    IGraphicOutput* graphics = rig.output.attachOutput();
    ASSERT_NE(graphics, nullptr);
    graphics->setWindowSize(352, 288);
    rig.output.setOverlayAllowed(true);
    ASSERT_TRUE(rig.output.usesDirectDraw());
    // The host decodes the 704 x 576 picture once.
    ASSERT_EQ(rig.host.DecodeVideo(picture.data(), static_cast<int>(picture.size()), 2, 1), kHostOk);
    rig.host.DecodeUpTo(0, true, true, false, false);
    ASSERT_NE(rig.host.video(), nullptr);
    ASSERT_TRUE(rig.host.video()->IsReady());
    struct Case {
        bool running;
        int32_t windowW, windowH;
        int level;
    };
    // Not running: no reduction; running: 704 x 576 in 352 x 288 is level 2
    // (the memory output neither converts colours nor has an overlay).
    const Case cases[] = {{false, 352, 288, 0}, {true, 352, 288, 2}};
    for (const Case& c : cases) {
        if (c.running) {
            rig.client.setPort(rig.port, false);
            ASSERT_TRUE(rig.client.start());
            EXPECT_TRUE(WaitUntil([&] { return rig.client.isRunning(); }));
        }
        rig.client.chooseReduction();
        EXPECT_EQ(rig.host.video()->GetHalfSizeMode(), c.level) << c.running;
    }
    // Taken down from the user to the resource: first the controller thread, then the decoded
    // picture, then the output's graphics, and last the manager.
    rig.client.stop();
    rig.host.Reset();
    rig.output.releaseOutput();
    manager.reset();
}

TEST(RtpVideoClient, SettersReachTheRendererAndTheTimeBase)
{
    ClientRig rig;
    // Serves only as a clock. It is destroyed before the rig, so the client has to have dropped it
    // by then, which the first teardown does.
    CAudioRenderer audio(nullptr, &rig.sound);
    rig.client.setTimeBase(&audio);
    // Set while there is no renderer yet, so the client has to keep the values and apply them when
    // the pipeline is built. The three bytes of each colour differ, so a swapped order would show.
    // The calls after the first inspect test the other path, to a live renderer.
    rig.client.setBackColor(0x102030);
    rig.client.setFrontColor(0x405060);
    rig.client.setOverlayMode(3);
    ASSERT_TRUE(rig.client.createPipeline(kMediaMjpeg));
    rig.client.inspect([&](CPayloadDecoder*, CBaseRenderer*, CVideoRenderer* video) {
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->timeBase(), &audio);
        EXPECT_EQ(video->backColor(), 0x102030u);
        EXPECT_EQ(video->frontColor(), 0x405060u);
        EXPECT_EQ(video->overlayMode(), 3);
    });
    rig.client.setOverlayMode(2);
    rig.client.setFrontColor(0xFFFFFF);
    rig.client.inspect([&](CPayloadDecoder*, CBaseRenderer*, CVideoRenderer* video) {
        EXPECT_EQ(video->overlayMode(), 2);
        EXPECT_EQ(video->frontColor(), 0xFFFFFFu);
    });
    // teardown forgets the time base: the next renderer is its own clock.
    rig.client.teardown();
    ASSERT_TRUE(rig.client.createPipeline(kMediaMpeg2Video));
    rig.client.inspect([&](CPayloadDecoder*, CBaseRenderer*, CVideoRenderer* video) {
        EXPECT_EQ(video->timeBase(), video);
    });
    rig.client.teardown();
}

// The stream decoder's thread sets names and colours while the controller
// changes the pipeline with the stream and the client is stopped and closed.
TEST(RtpVideoClient, SettersWhileThePipelineChanges)
{
    ClientRig rig;
    std::atomic<bool> done{false};
    // Keeps calling setters about every millisecond through pipeline changes, stop, restart and
    // close. The overlay mode runs through 0, 1 and 2, and the erase and mute flags flip each
    // time.
    std::thread setter([&] {
        for (int i = 0; !done; ++i) {
            const std::string name = "Cam " + std::to_string(i);
            rig.client.setCameraName(name.c_str());
            rig.client.setSystemName(name.c_str());
            rig.client.setTrackName(name.c_str());
            rig.client.setBackColor(static_cast<uint32_t>(i));
            rig.client.setOverlayMode(i % 3);
            rig.client.setEraseBackground(i % 2 == 0, static_cast<uint8_t>(i));
            rig.client.setMute(i % 2 == 0);
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(rig.client.start());
    rig.send(Media::Mjpeg);
    rig.send(Media::Mpeg2);
    rig.client.stop();
    ASSERT_TRUE(rig.client.start());
    rig.client.close();
    // Set only after close, so the setters also meet a closed client. The thread is joined before
    // the rig it uses is destroyed.
    done = true;
    setter.join();
    EXPECT_GE(rig.poster.repaints, 30);
}

}  // namespace rtp_video_client_test
