// MPEG-4 over RTP end to end: ffmpeg sends over loopback through the RTP
// sender peer, the RTP video client decodes with the Zentrix decoder made
// for host kind 3 and draws into a memory picture output.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RtpStageSupport.h"
#include "RtpTestMedia.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "core/services/WindowPoster.h"
#include "media/zentrix/ZentrixStreamDecoder.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/PictureOutput.h"
#include "render/rtp/Mpeg4Assembler.h"
#include "render/rtp/PayloadDecoder.h"
#include "render/rtp/RtpVideoClient.h"
#include "render/rtp/RtpVideoSession.h"
#include "support/TestSupport.h"

namespace rtp_mpeg4_client_test {

using namespace ox;
using namespace rtptest;

namespace {

// The id is only compared by the counting poster below, and the client and the output are both
// given this one, so a message for some other window does not count as a repaint.
constexpr uint64_t kWindow = 31;
constexpr int kW = 352, kH = 288;

// Stands in for the window system. It counts only paint messages addressed to kWindow, and the
// counter is atomic because the test polls it while posts can arrive from another thread.
class RepaintCounter : public IWindowPoster {
public:
    void post(WindowHandle window, uint32_t message, uint64_t, int64_t) override
    {
        if (window == kWindow && message == kMsgPaintPicture)
            ++repaints;
    }
    std::atomic<int> repaints{0};
};

// Luma (BT.601 weights) of a 32-bit RGB picture.
std::vector<double> Luma(const uint8_t* rgb, size_t pixels)
{
    std::vector<double> y(pixels);
    // The weights fix the byte order as blue, green, red, with the fourth byte ignored. They add
    // up to 1, so a grey pixel of 200, 200, 200 gives a luma of 200.
    for (size_t i = 0; i < pixels; ++i)
        y[i] = 0.114 * rgb[4 * i] + 0.587 * rgb[4 * i + 1] + 0.299 * rgb[4 * i + 2];
    return y;
}

// Peak is 255 and the error is averaged over the size of a, so b must be at least as long.
// Identical pictures would divide by zero and answer 99 instead. A mean square error of 1 gives
// about 48.1 dB, and the 50 dB asked for below allows about 0.65.
double LumaPsnr(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace

TEST(RtpMpeg4Client, PicturesReachTheOutputThroughTheZentrixDecoder)
{
    if (MediaFile(Media::Mpeg4).empty())
        OXTEST_MISSING() << "ffmpeg is not available";
    RegisterZentrixDecoders();
    // A kind-3 frame now has a decoder: the stream's first picture decodes.
    {
        // The probe has a host of its own in an inner scope, so the client's host further down
        // starts without a decoder left over from here.
        const std::vector<uint8_t> stream = stagetest::ReadBytes(MediaFile(Media::Mpeg4));
        CDecoderHost host;
        EXPECT_EQ(host.DecodeVideo(stream.data(), static_cast<int>(stream.size()), 3, 1), kHostOk);
        EXPECT_NE(host.video(), nullptr);
    }
    const std::vector<std::vector<uint8_t>> reference =
        stagetest::FfmpegPictures(MediaFile(Media::Mpeg4), "", "yuv420p", kW, kH);
    // The checks below rely on this number: picture 24 is the last one, both here and in the RGB
    // decode.
    ASSERT_EQ(reference.size(), 25u);

    RepaintCounter poster;
    CDecoderHost host;
    COsdCanvas canvas;
    CPictureOutput output;
    // This setting and the window poster are process-wide and not part of the client, which is why
    // the end of the test puts them back.
    SetUseDirectDraw(false);
    setWindowPoster(&poster);
    output.setWindow(kWindow);
    output.setSize(kW, kH, 32);
    CRtpVideoClient client;
    client.setDecoderHost(&host);
    client.setCanvas(&canvas);
    client.setPictureOutput(&output);
    client.setPaintWindow(kWindow);
    client.setOverlayMode(0);
    const uint16_t port = FreePortPair();
    client.setPort(port, true);
    client.setAddress("127.0.0.1");
    ASSERT_TRUE(client.start());

    // ffmpeg sends to the relay, the relay to the client.
    {
        RelayPeer relay(port, {"--idle-ms", "60000"});
        // The text after the assertion is evaluated only when it fails, so relay.end() there does
        // not stop a relay that works.
        ASSERT_NE(relay.port(), 0) << "the relay does not listen: " << relay.end();
        RunProgram(RtpSendArgs(Media::Mpeg4, relay.port()));
        relay.end();
    }
    // The two waits follow the data: first the session has to take what was sent, then the
    // controller has to empty the ring. Looking at the output earlier could find a picture before
    // the last.
    EXPECT_TRUE(SendHexAndWait(*client.session(), port, "")) << "the session did not take the stream";
    EXPECT_TRUE(WaitUntilRingTaken(client.ring())) << "the controller did not take the frames";

    EXPECT_EQ(client.currentKind(), kMediaMpeg4Video);
    // This is only a lower bound on the way through the stream. Which picture came last is settled
    // by the comparison below.
    EXPECT_GE(poster.repaints, 15);
    // The last decoded picture is ffmpeg's last one.
    std::vector<uint8_t> lastY(static_cast<size_t>(kW) * kH);
    // A failed ASSERT inside the lambda leaves only the lambda. The test then goes on with lastY
    // still all zero.
    client.inspect([&](CPayloadDecoder* stage, CBaseRenderer*, CVideoRenderer* video) {
        const auto* adapter = dynamic_cast<CMpegDecoderAdapter*>(stage);
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(adapter->hostKind(), 3);
        EXPECT_NE(video, nullptr);
        const CBuffer& out = client.output();
        const auto* format = static_cast<const CVideoFormat*>(out.format);
        ASSERT_NE(format, nullptr);
        ASSERT_EQ(format->width, kW);
        ASSERT_EQ(format->height, kH);
        ASSERT_NE(out.planeY, nullptr);
        // A row in the decoder's plane takes pitches[0] bytes, which may be more than the width,
        // so rows are copied one at a time to get the packed 352 x 288 layout of the reference.
        for (int r = 0; r < kH; ++r)
            std::memcpy(&lastY[static_cast<size_t>(r) * kW], out.planeY + static_cast<size_t>(r) * format->pitches[0],
                        kW);
    });
    // The length is that of lastY, 101376 bytes, so only the Y plane at the front of each yuv420p
    // reference takes part.
    const double lastDb = stagetest::Psnr(lastY.data(), reference.back().data(), lastY.size());
    std::printf("last picture Y PSNR %.2f dB\n", lastDb);
    EXPECT_GE(lastDb, 50.0);
    // Pictures 0 to 23 must all miss the limit that the last one reaches. Without this, a clip
    // with little motion could pass with an earlier picture on show.
    for (size_t k = 0; k + 1 < reference.size(); ++k)
        EXPECT_LT(stagetest::Psnr(lastY.data(), reference[k].data(), lastY.size()), 50.0) << k;

    // Redrawn, the picture output shows it: its luma against ffmpeg's RGB decode.
    const int before = poster.repaints;
    client.setEraseBackground(true, 0);
    client.ring().event().set();
    ASSERT_TRUE(WaitUntil([&] { return poster.repaints > before; }));
    ASSERT_EQ(output.width(), kW);
    ASSERT_EQ(output.height(), kH);
    const std::string rgb = RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", MediaFile(Media::Mpeg4),
                                        "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    const size_t pictureBytes = static_cast<size_t>(kW) * kH * 4;
    ASSERT_EQ(rgb.size(), 25 * pictureBytes);
    // Picture 24 begins at 24 x 405504 = 9732096 bytes. Both sides are reduced to luma first, so a
    // colour difference that leaves the luma alone does not lower the result.
    const double db = LumaPsnr(Luma(output.pixels(), static_cast<size_t>(kW) * kH),
                               Luma(reinterpret_cast<const uint8_t*>(rgb.data()) + 24 * pictureBytes,
                                    static_cast<size_t>(kW) * kH));
    std::printf("picture output luma PSNR %.2f dB\n", db);
    EXPECT_GE(db, 50.0);

    // The client is closed while the poster is still installed. The poster is a local object, so
    // the global pointer to it is cleared before the test returns.
    client.close();
    setWindowPoster(nullptr);
    SetUseDirectDraw(true);
}

// ffmpeg's MPEG-4 with B pictures, as its RTP packets give it: the decoder
// stage hands on every picture once, in display order, the first and the
// last included (the last when the stream ends).
TEST(RtpMpeg4Client, BPicturesOnceInDisplayOrderTheLastIncluded)
{
    if (MediaFile(Media::Mpeg4B).empty())
        OXTEST_MISSING() << "ffmpeg is not available";
    RegisterZentrixDecoders();
    const std::vector<std::vector<uint8_t>> reference =
        stagetest::FfmpegPictures(MediaFile(Media::Mpeg4B), "", "yuv420p", kW, kH);
    ASSERT_EQ(reference.size(), 25u);
    CMpeg4Assembler assembler;
    const AssembleRun run = Assemble(assembler, MediaPackets(Media::Mpeg4B));
    // One assembled frame for each reference picture, so a picture absent from the list later was
    // lost in the decoder stage and not in the assembler.
    ASSERT_EQ(run.frames.size(), 25u);

    CDecoderHost host;
    CMpegDecoderAdapter stage(kMediaMpeg4Video, &host);
    CVideoFormat format(kMediaMpeg4Video, kW, kH);
    CBuffer output;
    std::vector<int> shown;
    // Takes the result of decode or flush and keeps asking nextPicture until it no longer answers
    // kDecoded, so one call may add no picture, one or several. The same output is refilled each
    // time, so its luma is copied out before the next request.
    const auto keep = [&](int result) {
        for (; result == CPayloadDecoder::kDecoded; result = stage.nextPicture(output)) {
            const auto* f = static_cast<const CVideoFormat*>(output.format);
            ASSERT_NE(f, nullptr);
            ASSERT_NE(output.planeY, nullptr);
            std::vector<uint8_t> y(static_cast<size_t>(kW) * kH);
            for (int r = 0; r < kH; ++r)
                std::memcpy(&y[static_cast<size_t>(r) * kW], output.planeY + static_cast<size_t>(r) * f->pitches[0],
                            kW);
            // Which of ffmpeg's pictures it is: the closest, and close.
            int best = -1;
            double bestDb = 0;
            for (size_t k = 0; k < reference.size(); ++k) {
                const double db = stagetest::Psnr(y.data(), reference[k].data(), y.size());
                if (db > bestDb) {
                    bestDb = db;
                    best = static_cast<int>(k);
                }
            }
            // A picture whose best match stays under 40 dB is noted as -1, which is not in the
            // expected list. A best match of number 7 at 38 dB therefore fails the test and does
            // not pass as 7.
            shown.push_back(bestDb >= 40.0 ? best : -1);
        }
    };
    for (const Frame& frame : run.frames) {
        // The stage reads from a copy that lives for this one round, and the assembled frames stay
        // unchanged.
        std::vector<uint8_t> bytes = frame.bytes;
        CBuffer in;
        in.data = bytes.data();
        in.length = static_cast<int32_t>(bytes.size());
        in.capacity = in.length;
        in.flags = frame.flags;
        in.timeMs = frame.timeMs;
        in.frameNumber = frame.frameNumber;
        in.setFormat(&format);
        keep(stage.decode(in, output));
        // The vector owns these bytes, so the buffer lets go of the pointer before it is
        // destroyed.
        in.data = nullptr;
    }
    // With the input at its end, this draws out what the stage still holds. Without it the last
    // picture would be absent from the list.
    keep(stage.flush(output));
    std::vector<int> all;
    for (int k = 0; k < 25; ++k)
        all.push_back(k);
    std::string listed;
    for (int n : shown)
        listed += std::to_string(n) + " ";
    std::printf("MPEG-4 with B pictures: %zu handed on: %s\n", shown.size(), listed.c_str());
    // Comparing the whole list with 0 to 24 catches a lost picture, a repeated one and a wrong
    // order alike.
    EXPECT_EQ(shown, all) << listed;
}

}  // namespace rtp_mpeg4_client_test
