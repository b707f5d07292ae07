// The RTP decoder stages on frames that ffmpeg sent over loopback RTP and our
// assemblers rebuilt: JPEG against ffmpeg's and libjpeg's own decode, MPEG-2
// against ffmpeg's decode, MPEG audio passed through unchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RtpTestMedia.h"
#include "RtpStageSupport.h"
#include "codecs/DecoderHost.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "render/rtp/JpegAssembler.h"
#include "render/rtp/MpaAssembler.h"
#include "render/rtp/MpegVideoAssembler.h"
#include "render/rtp/PayloadDecoder.h"
#include "support/JpegReference.h"

namespace rtp_decoder_stage_test {

using namespace rtptest;

namespace {

// The picture size of the shared test streams. One 4:2:0 picture of it takes 352 * 288 * 3 / 2 =
// 152064 bytes.
constexpr int kW = 352, kH = 288;

// A frame buffer over bytes with a format.
struct FrameIn {
    // The buffer's data points into this vector, so the object must outlive every use of the
    // buffer and must not be copied: the copy's buffer would still point at the first object's
    // bytes.
    std::vector<uint8_t> bytes;
    CVideoFormat format;
    CBuffer buffer;
    FrameIn(const std::vector<uint8_t>& b, int32_t kind, int32_t w, int32_t h, uint32_t flags = 0)
        : bytes(b), format(kind, w, h)
    {
        buffer.data = bytes.data();
        buffer.length = static_cast<int32_t>(bytes.size());
        buffer.capacity = buffer.length;
        buffer.flags = flags;
        buffer.timeMs = 1000;
        buffer.setFormat(&format);
    }
};

std::vector<uint8_t> OneJpeg(int w, int h, const std::string& pixFmt = "yuvj420p")
{
    // The empty file only provides a path, which ffmpeg then overwrites (-y). The name holds width
    // and pixel format but not the height; the bytes are read back before returning, so a later
    // call with the same name cannot change an earlier result.
    const std::string path = WriteTemp("still" + std::to_string(w) + pixFmt + ".jpg", {});
    RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1", "-pix_fmt", pixFmt,
                "-f", "mjpeg", path});
    return stagetest::ReadBytes(path);
}

// The largest difference between a decoded 4:2:0 picture and ffmpeg's
// (Y, U, V of w x h).
int MaxDifference(const CBuffer& out, const std::vector<uint8_t>& reference, int w, int h)
{
    const size_t area = static_cast<size_t>(w) * h;
    // 256 is more than two 8-bit samples can differ, so a reference that is too short fails any
    // limit instead of being read past its end.
    if (reference.size() < area * 3 / 2)
        return 256;
    int worst = 0;
    // Reads the output without a stride, so it only suits planes whose pitches are exactly w and w
    // / 2.
    for (size_t i = 0; i < area; ++i)
        worst = std::max(worst, std::abs(out.planeY[i] - reference[i]));
    // The reference planes lie packed one after the other: for 352 x 288, U starts at 101376 and V
    // at 126720.
    for (size_t i = 0; i < area / 4; ++i) {
        worst = std::max(worst, std::abs(out.planeU[i] - reference[area + i]));
        worst = std::max(worst, std::abs(out.planeV[i] - reference[area * 5 / 4 + i]));
    }
    return worst;
}

} // namespace

// Luma equals libjpeg's own decode; every plane is within 1 of ffmpeg's
// decode (the inverse DCTs round differently), chroma the stored samples.
TEST(JpegFrameDecoder, PlanesMatchFfmpegAndLumaMatchesLibjpeg)
{
    CJpegAssembler assembler;
    const AssembleRun run = Assemble(assembler, MediaPackets(Media::Mjpeg));
    ASSERT_GE(run.frames.size(), 20u);
    std::vector<uint8_t> all;
    for (const Frame& f : run.frames)
        all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    const std::vector<std::vector<uint8_t>> reference =
        stagetest::FfmpegPictures(WriteTemp("assembled.mjpeg", all), "mjpeg", "yuvj420p", kW, kH);
    // With equal counts, reference picture i belongs to frame i in the loop below.
    ASSERT_EQ(reference.size(), run.frames.size());

    // One stage and one output buffer serve all frames, so anything left over from an earlier
    // frame would show up as a difference.
    CJpegFrameDecoder stage;
    CBuffer out;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        FrameIn in(run.frames[i].bytes, kMediaMjpeg, kW, kH);
        ASSERT_EQ(stage.decode(in.buffer, out), 0) << i;
        // Each plane starts a full kW * kH after the one before, U at 101376 and V at 202752,
        // although a chroma plane fills only 176 * 144 = 25344 bytes of its place. Code that takes
        // the output for packed 4:2:0 would read the wrong V.
        ASSERT_EQ(out.planeU - out.planeY, kW * kH);
        ASSERT_EQ(out.planeV - out.planeY, 2 * kW * kH);
        const auto* f = static_cast<const CVideoFormat*>(out.format);
        ASSERT_EQ(f->pitches[0], kW);
        ASSERT_EQ(f->pitches[1], kW / 2);
        EXPECT_LE(MaxDifference(out, reference[i], kW, kH), 1) << i;

        int w = 0, h = 0;
        // The reference holds three interleaved samples for each pixel, so luma is every third
        // byte. Its chroma is at full resolution and has no direct counterpart in the 4:2:0
        // output, which leaves luma for the exact check.
        const std::vector<uint8_t> ycc = oxtest::libjpegYcc(run.frames[i].bytes, &w, &h);
        ASSERT_EQ(w, kW);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(out.planeY[y * kW + x], ycc[(y * kW + x) * 3]) << i;
    }
    int32_t w = 0, h = 0;
    stage.getPictureSize(w, h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
}

TEST(JpegFrameDecoder, SizeChangeRebuildsBlockAndDecompressor)
{
    const std::vector<uint8_t> small = OneJpeg(kW, kH), large = OneJpeg(704, 576);
    CJpegFrameDecoder stage;
    CBuffer out;
    FrameIn first(small, kMediaMjpeg, kW, kH);
    ASSERT_EQ(stage.decode(first.buffer, out), 0);
    // Remembered after the first decode: a second frame of the same size must reuse both the
    // decompressor and the picture block.
    const void* decompressor = stage.decompressor();
    const uint8_t* block = stage.block();
    ASSERT_EQ(stage.decode(first.buffer, out), 0);
    EXPECT_EQ(stage.decompressor(), decompressor);
    EXPECT_EQ(stage.block(), block);
    FrameIn second(large, kMediaMjpeg, 704, 576);
    ASSERT_EQ(stage.decode(second.buffer, out), 0);
    // Only its presence is checked. A new decompressor may be placed at the address of the freed
    // one, so a comparison of pointers would prove nothing.
    EXPECT_NE(stage.decompressor(), nullptr);
    EXPECT_EQ(stage.format().width, 704);
    EXPECT_EQ(static_cast<const CVideoFormat*>(out.format)->pitches[1], 352);
    const auto reference = stagetest::FfmpegPictures(WriteTemp("large.jpg", large), "", "yuvj420p", 704, 576);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_LE(MaxDifference(out, reference[0], 704, 576), 1);
}

// The frame's size and the JPEG's own size disagree: only the rows and columns
// both allow are written, each plane with its own stride, within 1 of
// ffmpeg's decode; a 4:2:2 picture gives the mean of its two chroma rows.
TEST(JpegFrameDecoder, WritesOnlyWhatBothSizesAllow)
{
    struct Case {
        int jpegW, jpegH, frameW, frameH;
        const char* pixFmt;
    };
    // The JPEG is larger than the frame, smaller, wider or narrower in one direction only, and
    // much larger; the last two store 4:2:2 chroma. With a 352 x 288 JPEG in a 360 x 200 frame,
    // the picture limits the columns to 352 and the frame limits the rows to 200.
    const Case cases[] = {{704, 576, 352, 288, "yuvj420p"}, {352, 288, 704, 576, "yuvj420p"},
                          {352, 288, 360, 200, "yuvj420p"}, {352, 288, 16, 16, "yuvj420p"},
                          {352, 288, 352, 288, "yuvj422p"}, {704, 576, 352, 288, "yuvj422p"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameW) + "x" + std::to_string(c.frameH) + " " + c.pixFmt);
        const std::vector<uint8_t> jpeg = OneJpeg(c.jpegW, c.jpegH, c.pixFmt);
        // ffmpeg's planes in the picture's own sampling.
        const int storedRows = std::string(c.pixFmt) == "yuvj422p" ? c.jpegH : c.jpegH / 2;
        const std::string raw = RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                                            WriteTemp("sized.jpg", jpeg), "-f", "rawvideo", "-pix_fmt", c.pixFmt,
                                            "-"});
        const size_t area = static_cast<size_t>(c.jpegW) * c.jpegH;
        // For 352 x 288 this is 101376 + 2 * 176 * 288 = 202752 bytes in 4:2:2 and 152064 in
        // 4:2:0. It must hold before the loops index into the raw planes.
        ASSERT_EQ(raw.size(), area + 2 * static_cast<size_t>(c.jpegW / 2) * storedRows);
        const auto* ff = reinterpret_cast<const uint8_t*>(raw.data());
        CJpegFrameDecoder stage;
        CBuffer out;
        FrameIn in(jpeg, kMediaMjpeg, c.frameW, c.frameH);
        ASSERT_EQ(stage.decode(in.buffer, out), 0);
        const int cols = std::min(c.jpegW, c.frameW), rows = std::min(c.jpegH, c.frameH);
        int worst = 0;
        for (int y = 0; y < c.frameH; ++y)
            for (int x = 0; x < c.frameW; ++x) {
                // Samples outside the common area must be exactly 0, not merely close: in the 360
                // x 200 case those are columns 352 to 359.
                const bool inside = y < rows && x < cols;
                const int got = out.planeY[y * c.frameW + x];
                if (!inside)
                    ASSERT_EQ(got, 0) << x << "," << y;
                else
                    worst = std::max(worst, std::abs(got - ff[static_cast<size_t>(y) * c.jpegW + x]));
            }
        // The output always has half the chroma rows, so a 4:2:2 source gives two stored rows for
        // each output row and a 4:2:0 source gives one.
        const int factor = storedRows == c.jpegH ? 2 : 1;
        for (int y = 0; y < c.frameH / 2; ++y)
            for (int x = 0; x < c.frameW / 2; ++x) {
                // A chroma sample counts as inside when its top left luma pixel is: with 352
                // common columns, x = 175 maps to 350 and is inside, x = 176 maps to 352 and must
                // be 0.
                const bool inside = 2 * y < rows && 2 * x < cols;
                const int got = out.planeU[y * (c.frameW / 2) + x];
                if (!inside) {
                    ASSERT_EQ(got, 0) << x << "," << y;
                    continue;
                }
                const uint8_t* u = ff + area + static_cast<size_t>(factor * y) * (c.jpegW / 2) + x;
                // The mean of the two rows is rounded up at a half: 100 and 103 give (203 + 1) >>
                // 1 = 102. The row below exists for every sample inside, as the JPEG heights used
                // here are even.
                const int want = factor == 2 ? (u[0] + u[c.jpegW / 2] + 1) >> 1 : u[0];
                worst = std::max(worst, std::abs(got - want));
            }
        EXPECT_LE(worst, 1);
    }
}

TEST(JpegFrameDecoder, BadFramesFailAndTheNextDecodes)
{
    const std::vector<uint8_t> good = OneJpeg(kW, kH);
    std::vector<uint8_t> notJpeg = good;
    notJpeg[1] = 0x00; // no SOI
    std::vector<uint8_t> badFrame = good;
    // Starts at 2 so that the start of image marker stays whole, which sets this case apart from
    // the one above.
    for (size_t i = 2; i < 200 && i < badFrame.size(); ++i)
        badFrame[i] = 0xFF; // the headers destroyed
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    };
    // The results keep the failures apart: 1 for bytes that do not decode, -1 for a frame with
    // nothing in it. Half a JPEG still counts as a picture and gives 0.
    const Case cases[] = {
        {"no start of image", notJpeg, 1},
        {"destroyed headers", badFrame, 1},
        // Ends in the made-up end of image; nothing is read past the frame.
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), 0},
        {"empty", {}, -1},
    };
    for (const Case& c : cases) {
        // A new stage for each case makes the bad frame its very first, so the good frame that
        // follows must succeed with no earlier success to build on.
        CJpegFrameDecoder stage;
        CBuffer out;
        FrameIn bad(c.bytes, kMediaMjpeg, kW, kH);
        EXPECT_EQ(stage.decode(bad.buffer, out), c.result) << c.name;
        FrameIn next(good, kMediaMjpeg, kW, kH);
        EXPECT_EQ(stage.decode(next.buffer, out), 0) << c.name;
        EXPECT_NE(out.planeY, nullptr);
    }
    // Without a size in the frame's format there is nothing to decode into.
    CJpegFrameDecoder stage;
    CBuffer out;
    FrameIn sizeless(good, kMediaMjpeg, -1, -1);
    EXPECT_EQ(stage.decode(sizeless.buffer, out), -1);
}

TEST(MpegDecoderAdapter, Mpeg2PicturesMatchFfmpeg)
{
    CMpegVideoAssembler assembler;
    const AssembleRun run = Assemble(assembler, MediaPackets(Media::Mpeg2));
    ASSERT_GE(run.frames.size(), 20u);
    const std::vector<std::vector<uint8_t>> reference =
        stagetest::FfmpegPictures(MediaFile(Media::Mpeg2), "", "yuv420p", kW, kH);
    // Declared outside the block below so that it outlives the adapter, which keeps using it and
    // is destroyed at the block's end; only then can the host be checked for the reset.
    CDecoderHost host;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int32_t> frameNumbers;
    {
        CMpegDecoderAdapter stage(kMediaMpeg2Video, &host);
        EXPECT_EQ(stage.hostKind(), 2);
        CBuffer out;
        // Copies the luma at once, because the next call writes to the same output buffer, and row
        // by row, because the pitch may be wider than the picture. A failed ASSERT leaves only
        // this lambda, but then no picture is stored and the count check after the block fails
        // too.
        auto keep = [&] {
            frameNumbers.push_back(out.frameNumber);
            const auto* format = static_cast<const CVideoFormat*>(out.format);
            ASSERT_EQ(format->width, kW);
            ASSERT_EQ(format->height, kH);
            std::vector<uint8_t> y(static_cast<size_t>(kW) * kH);
            for (int r = 0; r < kH; ++r)
                std::memcpy(&y[static_cast<size_t>(r) * kW], out.planeY + static_cast<size_t>(r) * format->pitches[0],
                            kW);
            pictures.push_back(std::move(y));
        };
        // Nothing is drained after the last frame, so every picture still waiting has to come out
        // during this loop or the count below falls short.
        for (const Frame& f : run.frames) {
            FrameIn in(f.bytes, kMediaMpeg2Video, kW, kH, f.flags);
            in.buffer.frameNumber = f.frameNumber;
            // A frame lets out its own picture, or an I or P picture that
            // waited, and maybe one more.
            for (int result = stage.decode(in.buffer, out); result == 0; result = stage.nextPicture(out))
                keep();
        }
    }
    // The adapter resets its host when it goes.
    EXPECT_EQ(host.video(), nullptr);
    // Every frame gives its picture once, with its frame number, in display
    // order: ffmpeg's pictures one after the other.
    ASSERT_EQ(pictures.size(), run.frames.size());
    // Frame numbers follow the order of the stream, pictures the order of display, so B pictures
    // mix them: frames I0 P1 B2 come out as 0, 2, 1. Sorted, they must be the frames' own numbers
    // with none lost or repeated.
    std::vector<int32_t> sortedNumbers = frameNumbers;
    std::sort(sortedNumbers.begin(), sortedNumbers.end());
    for (size_t i = 0; i < sortedNumbers.size(); ++i)
        EXPECT_EQ(sortedNumbers[i], run.frames[i].frameNumber);
    for (size_t i = 0; i < pictures.size(); ++i) {
        size_t best = 0;
        double bestPsnr = 0;
        // Searches all references for the closest one instead of comparing with number i alone, so
        // a wrong order can be told from a bad decode. For 8-bit samples 50 dB means a mean
        // squared error of about 0.65.
        for (size_t k = 0; k < reference.size(); ++k) {
            const double p = stagetest::Psnr(pictures[i].data(), reference[k].data(), kW * kH);
            if (p > bestPsnr) {
                bestPsnr = p;
                best = k;
            }
        }
        EXPECT_GE(bestPsnr, 50.0) << i;
        EXPECT_EQ(best, i) << "picture " << i << " out of display order";
    }
}

TEST(MpegDecoderAdapter, WithoutPictureOrHost)
{
    CMpegVideoAssembler assembler;
    const AssembleRun run = Assemble(assembler, MediaPackets(Media::Mpeg2));
    ASSERT_FALSE(run.frames.empty());
    CBuffer out;
    // No host.
    CMpegDecoderAdapter hostless(kMediaMpeg2Video, nullptr);
    FrameIn frame(run.frames[0].bytes, kMediaMpeg2Video, kW, kH);
    EXPECT_EQ(hostless.decode(frame.buffer, out), -1);
    // An empty frame.
    CDecoderHost host;
    CMpegDecoderAdapter stage(kMediaMpeg2Video, &host);
    FrameIn empty({}, kMediaMpeg2Video, kW, kH);
    EXPECT_EQ(stage.decode(empty.buffer, out), -1);
    // MPEG-4 (host kind 3) has no decoder until one is registered: 1, planes cleared.
    CMpegDecoderAdapter mpeg4(kMediaMpeg4Video, &host);
    EXPECT_EQ(mpeg4.hostKind(), 3);
    // The planes are set to something first, so that null pointers afterwards prove that the
    // failed decode cleared them.
    uint8_t dummy[3] = {};
    uint8_t* planes[3] = {dummy, dummy + 1, dummy + 2};
    out.setYUVData(planes);
    const std::vector<uint8_t> vop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x30, 0x40};
    FrameIn m4(vop, kMediaMpeg4Video, kW, kH);
    // Asked directly, the host reports the stream kind as unknown. The adapter turns that into 1,
    // distinct from the -1 it gives without a host or without data.
    EXPECT_EQ(host.DecodeVideo(vop.data(), static_cast<int>(vop.size()), 3, 1), kHostUnknownStream);
    EXPECT_EQ(mpeg4.decode(m4.buffer, out), 1);
    EXPECT_EQ(out.planeY, nullptr);
    EXPECT_EQ(out.planeU, nullptr);
    EXPECT_EQ(out.planeV, nullptr);
}

TEST(MpaPassThrough, FramesReachTheOutputUnchanged)
{
    CMpaAssembler assembler;
    const AssembleRun run = Assemble(assembler, MediaPackets(Media::Mp2));
    ASSERT_GE(run.frames.size(), 20u);
    CDecoderHost host;
    CMpaPassThrough stage(kMediaMpegAudio, &host);
    CAudioFormat format(kMediaMpegAudio);
    CBuffer out;
    for (const Frame& f : run.frames) {
        // The stage gets a copy, and its output is compared with f.bytes, so a change made in
        // place would be noticed as well.
        std::vector<uint8_t> bytes = f.bytes;
        CBuffer in;
        in.data = bytes.data();
        in.length = static_cast<int32_t>(bytes.size());
        in.timeMs = f.timeMs;
        in.setFormat(&format);
        ASSERT_EQ(stage.decode(in, out), 0);
        ASSERT_EQ(out.length, in.length);
        EXPECT_EQ(std::memcmp(out.data, f.bytes.data(), f.bytes.size()), 0);
        // The capacity is the fixed kBlockBytes whatever the frame's length; only length tells how
        // much of it is valid.
        EXPECT_EQ(out.capacity, CMpaPassThrough::kBlockBytes);
        // The output carries the caller's own format pointer, not a copy, so the format must live
        // as long as the output is in use.
        EXPECT_EQ(out.format, &format);
        EXPECT_EQ(out.timeMs, f.timeMs);
    }
    EXPECT_NE(host.audio1(), nullptr);
    // Nothing to pass: no host, or an empty frame.
    CMpaPassThrough hostless(kMediaMpegAudio, nullptr);
    std::vector<uint8_t> bytes = run.frames[0].bytes;
    CBuffer in;
    in.data = bytes.data();
    in.length = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(hostless.decode(in, out), -1);
    // The same stage has just passed whole frames, so the failure can only come from the length of
    // 0.
    in.length = 0;
    EXPECT_EQ(stage.decode(in, out), -1);
}

// A stream that turns interlaced at the same size: the coded height grows
// (352 x 300: 19 macroblock rows progressive, 20 interlaced) and the decoder
// must take new picture memory though the frame format's size stays.
TEST(MpegDecoderAdapter, SequenceTurningInterlacedAtTheSameSize)
{
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::string> files;
    // An empty string stands for the progressive stream, and flags[0] tests for it. The other
    // string turns on ffmpeg's interlaced DCT and motion estimation.
    for (const char* flags : {"", "+ildct+ilme"}) {
        const std::string file = WriteTemp(std::string("turn") + (flags[0] ? "i" : "p") + ".m2v", {});
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=352x300:rate=25", "-frames:v", "1", "-c:v", "mpeg2video"};
        if (flags[0])
            args.insert(args.end(), {"-flags", flags, "-top", "1"});
        args.insert(args.end(), {"-f", "mpeg2video", file});
        RunProgram(args);
        streams.push_back(stagetest::ReadBytes(file));
        files.push_back(file);
    }
    CDecoderHost host;
    // One adapter takes both streams with no reset between them. Progressive needs 300 / 16
    // rounded up, 19 rows or 304 lines; interlaced needs 150 / 16 rounded up for each field, 2 *
    // 10 rows or 320 lines. Memory kept from the first stream would be 16 lines short.
    CMpegDecoderAdapter stage(kMediaMpeg2Video, &host);
    CBuffer out;
    for (size_t i = 0; i < streams.size(); ++i) {
        FrameIn in(streams[i], kMediaMpeg2Video, 352, 300, CBuffer::kSync | CBuffer::kNoBSeen);
        // Each stream holds a single picture, which must come out of this very call and not wait
        // for a later frame.
        ASSERT_EQ(stage.decode(in.buffer, out), 0) << i;
        const auto* format = static_cast<const CVideoFormat*>(out.format);
        const auto reference = stagetest::FfmpegPictures(files[i], "", "yuv420p", 352, 300);
        ASSERT_EQ(reference.size(), 1u);
        std::vector<uint8_t> y(352 * 300);
        for (int r = 0; r < 300; ++r)
            std::memcpy(&y[static_cast<size_t>(r) * 352], out.planeY + static_cast<size_t>(r) * format->pitches[0], 352);
        EXPECT_GE(stagetest::Psnr(y.data(), reference[0].data(), y.size()), 50.0) << i;
    }
}

// A stream that changes its picture size: the adapter starts a new decoder.
TEST(MpegDecoderAdapter, SizeChangeStartsANewDecoder)
{
    struct Part {
        int w, h;
    };
    // Goes down in size and back up, so the return to the first size is tested as a change as
    // well.
    const Part parts[] = {{352, 288}, {176, 144}, {352, 288}};
    CDecoderHost host;
    CMpegDecoderAdapter stage(kMediaMpeg2Video, &host);
    CBuffer out;
    for (const Part& p : parts) {
        const std::string size = std::to_string(p.w) + "x" + std::to_string(p.h);
        const std::string file = WriteTemp("size" + size + ".m2v", {});
        RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=" + size + ":rate=25", "-frames:v", "1", "-c:v", "mpeg2video", "-f", "mpeg2video",
                    file});
        // FrameIn copies the bytes it is given, so the temporary vector may go at the end of this
        // statement.
        FrameIn in(stagetest::ReadBytes(file), kMediaMpeg2Video, p.w, p.h, CBuffer::kSync | CBuffer::kNoBSeen);
        ASSERT_EQ(stage.decode(in.buffer, out), 0) << size;
        const auto* format = static_cast<const CVideoFormat*>(out.format);
        // The output's format must follow the new size at once, as the row copy below takes its
        // pitch from it.
        EXPECT_EQ(format->width, p.w) << size;
        EXPECT_EQ(format->height, p.h) << size;
        const auto reference = stagetest::FfmpegPictures(file, "", "yuv420p", p.w, p.h);
        ASSERT_EQ(reference.size(), 1u);
        std::vector<uint8_t> y(static_cast<size_t>(p.w * p.h));
        for (int r = 0; r < p.h; ++r)
            std::memcpy(&y[static_cast<size_t>(r * p.w)], out.planeY + static_cast<size_t>(r) * format->pitches[0],
                        static_cast<size_t>(p.w));
        EXPECT_GE(stagetest::Psnr(y.data(), reference[0].data(), y.size()), 50.0) << size;
    }
}

}  // namespace rtp_decoder_stage_test
