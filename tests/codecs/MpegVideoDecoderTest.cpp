// The MPEG-1/2 video decoder on streams that ffmpeg makes at test time,
// compared picture by picture with ffmpeg's decode of the same files, and on
// crafted headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "core/data/CpuFeatures.h"
#include "support/TestSupport.h"

namespace mpeg_video_decoder_test {

namespace {

bool haveFfmpeg() { return oxtest::haveProgram("ffmpeg") && oxtest::haveProgram("ffprobe"); }

struct StreamCase {
    const char* name;
    int width, height, frames;
    const char* options;
    int chroma;          // 1 4:2:0, 2 4:2:2
    double psnrFloor;    // per picture and plane, against ffmpeg's default inverse DCT
};

// The streams of the comparison: every coding tool ffmpeg's encoders use.
const StreamCase kStreams[] = {
    {"mpeg1-g15", 176, 144, 30, "-c:v mpeg1video -g 15 -bf 2", 1, 50.0},
    {"mpeg1-bf0", 160, 120, 12, "-c:v mpeg1video -g 12 -bf 0", 1, 50.0},
    {"mpeg2-bf2-g12", 176, 144, 25, "-c:v mpeg2video -g 12 -bf 2", 1, 50.0},
    {"mpeg2-bf0-g1", 176, 144, 6, "-c:v mpeg2video -g 1 -bf 0", 1, 50.0},
    {"mpeg2-422", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -pix_fmt yuv422p", 2, 50.0},
    {"mpeg2-interlaced-tff", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -top 1", 1, 50.0},
    {"mpeg2-interlaced-bff", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -top 0", 1, 50.0},
    {"mpeg2-422-interlaced", 176, 144, 7, "-c:v mpeg2video -g 6 -bf 1 -pix_fmt yuv422p -flags +ildct+ilme", 2,
     50.0},
    {"mpeg2-ntsc", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -r 30000/1001", 1, 50.0},
    {"mpeg2-odd-size", 350, 238, 13, "-c:v mpeg2video -g 12 -bf 2", 1, 50.0},
    {"mpeg2-intra-vlc", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -intra_vlc 1", 1, 50.0},
    {"mpeg2-alternate-scan", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -alternate_scan 1", 1, 50.0},
    {"mpeg2-non-linear-q", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -non_linear_quant 1 -qmax 28 -qscale:v 12", 1, 50.0},
    {"mpeg2-q2", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -qscale:v 2", 1, 45.0},
    {"mpeg2-q31", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -qscale:v 31", 1, 50.0},
    {"mpeg2-300", 96, 64, 300, "-c:v mpeg2video -g 300 -bf 2", 1, 45.0},
    // Noisy pictures at 4 Mbit/s: the longest codes back to back and escapes, both coefficient tables.
    {"mpeg2-noise-4M", 720, 576, 13,
     "-c:v mpeg2video -vf noise=alls=24:allf=t -g 12 -bf 2 -b:v 4M -maxrate 4M -bufsize 2M -intra_vlc 1", 1, 40.0},
    {"mpeg1-noise-4M", 720, 576, 13,
     "-c:v mpeg1video -vf noise=alls=24:allf=t -g 12 -bf 2 -b:v 4M -maxrate 4M -bufsize 2M", 1, 40.0},
};

std::string makeStream(const oxtest::TempDir& dir, const StreamCase& c, const char* format)
{
    const std::string file = dir.file(std::string(c.name) + "." + format);
    EXPECT_TRUE(oxtest::makeMpegStream(file, c.width, c.height, c.frames, c.options, format)) << c.name;
    return file;
}

// ffprobe's frames of a file: picture types (1 I, 2 P, 3 B) and stamps (the
// packet's, else the previous one plus a picture period).
struct ProbeFrame {
    int type = 0;
    int64_t pts = -1; // 90 kHz, -1 unknown
};

std::vector<ProbeFrame> probeFrames(const std::string& file)
{
    std::string out;
    oxtest::runCachedCommand("ffprobe -v error -show_entries frame=pict_type,best_effort_timestamp -of csv=p=0 '" + file + "'",
                             {file}, {}, &out);
    std::vector<ProbeFrame> frames;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        ProbeFrame f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) {
            if (field == "I" || field == "P" || field == "B")
                f.type = field == "I" ? 1 : field == "P" ? 2 : 3;
            else if (!field.empty() && field != "N/A")
                f.pts = std::stoll(field);
        }
        frames.push_back(f);
    }
    return frames;
}

} // namespace

// Elementary streams: every picture close to ffmpeg's default decode (its
// inverse DCT differs from ours), and bit-exact against ffmpeg's decode with
// the xvid inverse DCT, which computes the same row/column transform; both
// prediction paths give the same pictures.
class MpegVideoStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(MpegVideoStreams, ElementaryStreamMatchesFfmpeg)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    {
        const StreamCase& c = GetParam();
        const std::string file = makeStream(dir, c, c.options[6] == '1' ? "mpeg1video" : "mpeg2video");
        const auto data = oxtest::readFile(file);
        const auto reference = oxtest::ffmpegDecode(file, c.width, c.height, c.chroma, "");
        const auto exact = oxtest::ffmpegDecode(file, c.width, c.height, c.chroma, "xvid");
        const auto probe = probeFrames(file);
        ASSERT_EQ(reference.size(), size_t(c.frames));
        ASSERT_EQ(probe.size(), size_t(c.frames));

        CMpegVideoDecoder fast;
        const auto ours = oxtest::decodeAll(fast, data, true, c.width, c.height, c.frames);
        CMpegVideoDecoder perBlock;
        perBlock.setFastPredictAllowed(false);
        const auto ours2 = oxtest::decodeAll(perBlock, data, true, c.width, c.height, c.frames);
        ASSERT_EQ(ours.size(), size_t(c.frames));
        ASSERT_EQ(ours2.size(), size_t(c.frames));
        EXPECT_EQ(fast.faultCount(), 0);
        double worst = 99.0;
        int notExact = 0;
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(ours[i].codingType, probe[i].type) << i;
            for (int p = 0; p < 3; ++p) {
                const double psnr = oxtest::planePsnr(ours[i].planes[p], reference[i].planes[p]);
                worst = std::min(worst, psnr);
                EXPECT_GE(psnr, c.psnrFloor) << "picture " << i << " plane " << p;
                EXPECT_EQ(ours[i].planes[p], ours2[i].planes[p]) << "picture " << i << " plane " << p;
                if (ours[i].planes[p] != exact[i].planes[p])
                    ++notExact;
            }
        }
        EXPECT_EQ(notExact, 0);
        std::printf("%-22s worst PSNR %.2f dB, planes not bit-exact against xvid: %d\n", c.name, worst, notExact);
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MpegVideoStreams, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// Program streams: the same pictures, and the stamps of ffprobe.
TEST(MpegVideoDecoder, ProgramStreamsMatchFfprobe)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    for (const StreamCase& c : kStreams) {
        const std::string name = c.name;
        if (name != "mpeg2-bf2-g12" && name != "mpeg2-ntsc" && name != "mpeg2-odd-size" && name != "mpeg2-bf0-g1" &&
            name != "mpeg2-interlaced-tff")
            continue;
        SCOPED_TRACE(c.name);
        const std::string file = makeStream(dir, c, "vob");
        const auto data = oxtest::readFile(file);
        const auto exact = oxtest::ffmpegDecode(file, c.width, c.height, c.chroma, "xvid");
        const auto probe = probeFrames(file);
        ASSERT_EQ(probe.size(), size_t(c.frames));
        CMpegVideoDecoder decoder;
        const auto ours = oxtest::decodeAll(decoder, data, false, c.width, c.height, c.frames);
        ASSERT_EQ(ours.size(), size_t(c.frames));
        const int64_t base = ours[0].pts - probe[0].pts * 300;
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(ours[i].codingType, probe[i].type) << i;
            EXPECT_TRUE(ours[i].hasPts) << i;
            if (probe[i].pts >= 0) { // ffprobe knows no stamp for a last picture without one
                EXPECT_EQ(ours[i].pts - base, probe[i].pts * 300) << i;
            }
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(ours[i].planes[p], exact[i].planes[p]) << "picture " << i << " plane " << p;
        }
    }
}

// Decoding on (continuous) to the end of a program stream: the last picture
// is delivered once, then the end of the stream is an error; the count of
// delivered pictures is ffprobe's.
TEST(MpegVideoDecoder, ProgramStreamEndIsReportedOnce)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not available";
    oxtest::TempDir dir;
    for (const StreamCase& c : kStreams) {
        const std::string name = c.name;
        if (name != "mpeg2-bf2-g12" && name != "mpeg2-bf0-g1")
            continue;
        SCOPED_TRACE(c.name);
        const std::string file = makeStream(dir, c, "vob");
        const auto data = oxtest::readFile(file);
        const size_t probed = probeFrames(file).size();
        CMpegVideoDecoder decoder;
        CStreamBuffer buffer;
        buffer.Attach(data.data(), int32_t(data.size()) + 1);
        decoder.AttachStream(&buffer, false);
        decoder.SetPictureCount(c.frames + 20);
        decoder.SetPosition(-1);
        decoder.Seek(0, false);
        size_t delivered = 0;
        for (int i = 0; i < c.frames + 20; ++i) {
            try {
                if (decoder.DecodeUpTo(i, nullptr, false, true, false, true) != i)
                    break;
            } catch (const Except&) {
                break;
            }
            ++delivered;
        }
        EXPECT_EQ(delivered, probed);
    }
}

// Chroma blocks take the chroma matrices: a 4:2:2 stream of ffmpeg's (it
// writes no chroma matrices) given, after each picture coding extension, a
// quant matrix extension whose chroma intra and non-intra matrices differ
// from the luma ones, decodes bit for bit as ffmpeg decodes it.
TEST(MpegVideoDecoder, ChromaMatricesOfAQuantMatrixExtension)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const StreamCase c = {"mpeg2-422-q4", 176, 144, 13, "-c:v mpeg2video -g 12 -bf 2 -pix_fmt yuv422p -qscale:v 4", 2,
                          50.0};
    const std::vector<uint8_t> plain = oxtest::readFile(makeStream(dir, c, "mpeg2video"));
    oxtest::MpegBitWriter w;
    w.startCode(0xB5);
    w.put(3, 4);    // quant matrix extension
    w.put(0, 2);    // the luma matrices stay
    w.put(1, 1);    // chroma intra matrix, in scan order
    for (int i = 0; i < 64; ++i)
        w.put(i == 0 ? 8 : 12 + 5 * (i % 7), 8);
    w.put(1, 1);    // chroma non-intra matrix
    for (int i = 0; i < 64; ++i)
        w.put(40 - 3 * (i % 9), 8);
    w.align();
    const std::vector<uint8_t> extension = w.bytes();
    // Each picture coding extension followed by the quant matrix extension.
    std::vector<uint8_t> data;
    int inserted = 0;
    for (size_t i = 0; i < plain.size();) {
        const bool codingExtension = i + 4 < plain.size() && plain[i] == 0 && plain[i + 1] == 0 && plain[i + 2] == 1 &&
                                     plain[i + 3] == 0xB5 && (plain[i + 4] >> 4) == 8;
        if (!codingExtension) {
            data.push_back(plain[i++]);
            continue;
        }
        size_t end = i + 4;
        while (end + 2 < plain.size() && !(plain[end] == 0 && plain[end + 1] == 0 && plain[end + 2] == 1))
            ++end;
        data.insert(data.end(), plain.begin() + std::ptrdiff_t(i), plain.begin() + std::ptrdiff_t(end));
        data.insert(data.end(), extension.begin(), extension.end());
        ++inserted;
        i = end;
    }
    ASSERT_EQ(inserted, c.frames);
    const std::string file = dir.file("chroma-matrices.m2v");
    oxtest::writeFile(file, data);
    const auto exact = oxtest::ffmpegDecode(file, c.width, c.height, c.chroma, "xvid");
    const auto unchanged = oxtest::ffmpegDecode(dir.file(std::string(c.name) + ".mpeg2video"), c.width, c.height,
                                                c.chroma, "xvid");
    ASSERT_EQ(exact.size(), size_t(c.frames));
    ASSERT_EQ(unchanged.size(), size_t(c.frames));
    // The matrices show in the chroma planes alone.
    EXPECT_EQ(exact[0].planes[0], unchanged[0].planes[0]);
    EXPECT_NE(exact[0].planes[1], unchanged[0].planes[1]);
    CMpegVideoDecoder decoder;
    const auto ours = oxtest::decodeAll(decoder, data, true, c.width, c.height, c.frames);
    ASSERT_EQ(ours.size(), size_t(c.frames));
    EXPECT_EQ(decoder.faultCount(), 0);
    for (int i = 0; i < c.frames; ++i)
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(ours[i].planes[p], exact[i].planes[p]) << "picture " << i << " plane " << p;
}

// Half-size output: B-pictures are reconstructed in their top-field lines
// only (the bottom-field lines of the B store are never written), anchors in
// full, so the even lines of every plane equal the full decode; with the
// fast prediction kernel and with the per-block prediction.
TEST(MpegVideoDecoder, HalfSizeModeReducesBPictures)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    for (const char* flags : {"", "-flags +ildct+ilme", "-flags +ildct+ilme -pix_fmt yuv422p"})
        for (bool fast : {true, false}) {
            SCOPED_TRACE(std::string(flags) + (fast ? " fast" : " per block"));
            const bool chroma422 = std::strstr(flags, "422") != nullptr;
            const std::string file = dir.file("half.m2v");
            ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 7,
                                               std::string("-c:v mpeg2video -g 12 -bf 2 ") + flags, "mpeg2video"));
            const auto data = oxtest::readFile(file);
            CMpegVideoDecoder full;
            const auto reference = oxtest::decodeAll(full, data, true, 176, 144, 7);
            CMpegVideoDecoder half;
            half.setFastPredictAllowed(fast);
            half.SetHalfSizeMode(1);
            const auto reduced = oxtest::decodeAll(half, data, true, 176, 144, 7);
            ASSERT_EQ(reduced.size(), 7u);
            EXPECT_EQ(half.GetHalfSizeMode(), 1);
            int bPictures = 0;
            for (size_t i = 0; i < 7; ++i) {
                const bool b = reduced[i].codingType == 3;
                bPictures += b;
                for (int p = 0; p < 3; ++p) {
                    const int width = p ? 88 : 176, height = p && !chroma422 ? 72 : 144;
                    const uint8_t untouched = p ? 128 : 0; // what the store held before
                    for (int y = 0; y < height; ++y) {
                        const uint8_t* ours = &reduced[i].planes[p][size_t(y) * width];
                        const uint8_t* all = &reference[i].planes[p][size_t(y) * width];
                        if (!b || y % 2 == 0) {
                            ASSERT_EQ(std::memcmp(ours, all, width), 0) << "picture " << i << " plane " << p
                                                                        << " line " << y;
                        } else {
                            ASSERT_EQ(std::count(ours, ours + width, untouched), width)
                                << "picture " << i << " plane " << p << " line " << y;
                        }
                    }
                }
            }
            EXPECT_EQ(bPictures, 4);
        }
}

// Half-size decoding of a camera-like stream (moving, noisy, 720 x 576 at
// 4 Mbit/s, two GOPs of 12) with and without B pictures, progressive and
// interlaced, in both reduced modes: the reduced decode shows the top field
// of the full decode, so its drift from it is nil (largest error 0, PSNR of
// the shown field 99) on every picture of every GOP, and only B pictures
// leave lines out.
TEST(MpegVideoDecoder, HalfSizeDecodeOfAMovingNoisyStreamHasNoDrift)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    struct Case {
        const char* name;
        const char* options;
        bool withB; // most pictures are B (the stream ends on a P)
    };
    const Case cases[] = {
        {"with B", "-bf 2", true},
        {"without B", "-bf 0", false},
        {"with B, interlaced", "-bf 2 -flags +ildct+ilme -top 1", true},
        {"without B, interlaced", "-bf 0 -flags +ildct+ilme -top 1", false},
    };
    constexpr int kWidth = 720, kHeight = 576, kPictures = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("moving.m2v");
        const std::string cmd = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25,") +
                                "noise=alls=24:allf=t -frames:v 24 -c:v mpeg2video -g 12 -b:v 4M -maxrate 4M " +
                                "-bufsize 2M " + c.options + " -f mpeg2video -y '" + file + "'";
        ASSERT_EQ(oxtest::runCachedCommand(cmd, {}, {file}), 0);
        const auto data = oxtest::readFile(file);
        CMpegVideoDecoder full;
        const auto reference = oxtest::decodeAll(full, data, true, kWidth, kHeight, kPictures);
        ASSERT_EQ(reference.size(), size_t(kPictures));
        for (int mode : {1, 2}) {
            SCOPED_TRACE(mode);
            CMpegVideoDecoder half;
            half.SetHalfSizeMode(mode);
            const auto reduced = oxtest::decodeAll(half, data, true, kWidth, kHeight, kPictures);
            ASSERT_EQ(reduced.size(), size_t(kPictures));
            int bPictures = 0;
            for (int gop = 0; gop < kPictures / 12; ++gop) {
                int largest = 0;
                double lowestPsnr = 99;
                for (int i = 12 * gop; i < 12 * gop + 12; ++i) {
                    bPictures += reduced[size_t(i)].codingType == 3;
                    for (int p = 0; p < 3; ++p) {
                        const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
                        std::vector<uint8_t> shown, wanted;
                        for (int y = 0; y < h; y += 2) {
                            const size_t at = size_t(y) * size_t(w);
                            shown.insert(shown.end(), &reduced[size_t(i)].planes[p][at],
                                         &reduced[size_t(i)].planes[p][at] + w);
                            wanted.insert(wanted.end(), &reference[size_t(i)].planes[p][at],
                                          &reference[size_t(i)].planes[p][at] + w);
                        }
                        for (size_t k = 0; k < shown.size(); ++k)
                            largest = std::max(largest, std::abs(int(shown[k]) - int(wanted[k])));
                        lowestPsnr = std::min(lowestPsnr, oxtest::planePsnr(shown, wanted));
                    }
                }
                EXPECT_EQ(largest, 0) << "GOP " << gop;
                EXPECT_EQ(lowestPsnr, 99) << "GOP " << gop;
            }
            if (c.withB)
                EXPECT_GE(bPictures, 14);
            else
                EXPECT_EQ(bPictures, 0);
        }
    }
}

// A B picture decoded for half-size output, drawn again after the output
// went back to full size (a split's snapshot), is drawn from its top field
// as it was shown, never from the lines its store did not get.
TEST(MpegVideoDecoder, AReducedBPictureIsDrawnAgainFromItsTopField)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("half.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 7, "-c:v mpeg2video -g 12 -bf 2", "mpeg2video"));
    const auto data = oxtest::readFile(file);
    CMpegVideoDecoder decoder;
    CStreamBuffer buffer;
    buffer.Attach(data.data(), int32_t(data.size()) + 1);
    decoder.AttachStream(&buffer, true);
    decoder.SetPictureCount(7);
    decoder.SetPosition(-1);
    decoder.Seek(0, false);
    decoder.SetHalfSizeMode(1);
    int i = 0;
    for (; i < 7; ++i) {
        ASSERT_EQ(decoder.DecodeUpTo(i, nullptr, false, false, false, true), i);
        if (decoder.current() && decoder.current()->codingType == 3)
            break;
    }
    ASSERT_LT(i, 7) << "no B picture";
    auto draw = [&decoder] {
        std::vector<uint8_t> rgb(size_t(176) * 4 * 144);
        OutputSurface s;
        s.memory = rgb.data();
        s.width = 176;
        s.height = 144;
        s.pitch = 176 * 4;
        s.lumaRows = 144;
        s.format = kSurfaceRgb32;
        decoder.RepostPicture(&s);
        return rgb;
    };
    const std::vector<uint8_t> shown = draw();
    decoder.SetHalfSizeMode(0);
    EXPECT_EQ(draw(), shown);
    EXPECT_EQ(decoder.GetHalfSizeMode(), 0);
}

// The kernels come from the feature word given at construction: the plain
// forms without SSE2, the SSE2 forms with it; both decode the same pictures.
// The post-processor's quantiser table: every macroblock of the picture,
// coded or skipped, at its place, holds the quantiser code it was decoded
// with (one code for the whole stream here; the table starts at 1).
TEST(MpegVideoDecoder, QuantiserTableHoldsEveryMacroblocksCode)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    struct Case {
        int width, height, frames;
        const char* options;
    };
    const Case cases[] = {{176, 144, 3, "-c:v mpeg2video -g 12 -bf 0 -qscale:v 12"},
                          {350, 238, 4, "-c:v mpeg2video -g 12 -bf 2 -qscale:v 12"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string file = dir.file("quantiser.m2v");
        ASSERT_TRUE(oxtest::makeMpegStream(file, c.width, c.height, c.frames, c.options, "mpeg2video"));
        CMpegVideoDecoder decoder;
        const auto pictures = oxtest::decodeAll(decoder, oxtest::readFile(file), true, c.width, c.height, c.frames);
        ASSERT_EQ(pictures.size(), size_t(c.frames));
        CFrameOutput* output = decoder.GetFrameOutput();
        const int columns = (c.width + 15) / 16, rows = (c.height + 15) / 16;
        ASSERT_GE(output->quantiserColumns(), columns);
        ASSERT_GE(output->quantiserRows(), rows);
        const uint8_t* table = output->defaultQuantiserTable();
        int wrong = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                wrong += table[y * output->quantiserColumns() + x] != 12;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(MpegVideoDecoder, KernelsFollowTheFeatureWord)
{
    CMpegVideoDecoder plain(0);
    EXPECT_EQ(plain.idctKernel(), &IdctC);
    EXPECT_EQ(plain.idctPairKernel(), &IdctPairC);
    EXPECT_EQ(plain.idctPairEvenRowsKernel(), &IdctPairEvenRowsC);
    EXPECT_EQ(plain.idctEvenRowsKernel(), &IdctEvenRowsC);
    EXPECT_EQ(plain.idctDcEvenRowsKernel(), &IdctDcEvenRowsC);
    EXPECT_EQ(plain.predictKernel(), &MotionCompensateC);
    EXPECT_EQ(plain.predictTopFieldKernel(), &MotionCompensateTopFieldC);
#if OX_SIMD_X86
    CMpegVideoDecoder sse2(CPU_MMX | CPU_SSE | CPU_SSE2);
    EXPECT_EQ(sse2.idctKernel(), &IdctSse2);
    EXPECT_EQ(sse2.idctPairKernel(), &IdctPairSse2);
    EXPECT_EQ(sse2.idctPairEvenRowsKernel(), &IdctPairEvenRowsSse2);
    EXPECT_EQ(sse2.idctEvenRowsKernel(), &IdctEvenRowsSse2);
    EXPECT_EQ(sse2.idctDcEvenRowsKernel(), &IdctDcEvenRowsSse2);
    EXPECT_EQ(sse2.predictKernel(), &MotionCompensateSse2);
    EXPECT_EQ(sse2.predictTopFieldKernel(), &MotionCompensateTopFieldSse2);
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("kernels.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 7, "-c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme",
                                       "mpeg2video"));
    const auto data = oxtest::readFile(file);
    const auto a = oxtest::decodeAll(plain, data, true, 176, 144, 7);
    const auto b = oxtest::decodeAll(sse2, data, true, 176, 144, 7);
    ASSERT_EQ(a.size(), 7u);
    ASSERT_EQ(b.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(a[i].planes[p], b[i].planes[p]) << i << " " << p;
    // Half size: the B pictures' top-field lines through the even-row kernels.
    CMpegVideoDecoder plainHalf(0), sse2Half(CPU_MMX | CPU_SSE | CPU_SSE2);
    plainHalf.SetHalfSizeMode(1);
    sse2Half.SetHalfSizeMode(1);
    const auto c = oxtest::decodeAll(plainHalf, data, true, 176, 144, 7);
    const auto d = oxtest::decodeAll(sse2Half, data, true, 176, 144, 7);
    ASSERT_EQ(c.size(), 7u);
    ASSERT_EQ(d.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(c[i].planes[p], d[i].planes[p]) << "half size " << i << " " << p;
#endif
}

// A GOP decoded alone, as a step hands it to the decoder: every anchor comes
// out bit-exact against ffmpeg's decode with the xvid inverse DCT, also in a
// GOP whose data ends with a picture and no sequence end code (a track's last
// GOP: a leading B picture and the I picture it leads to).
TEST(MpegVideoDecoder, EveryAnchorOfAGopDecodedAloneComesOut)
{
    if (!haveFfmpeg())
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    // 24 numbered pictures in GOPs of 12 with two B pictures: ffmpeg ends the
    // stream with a GOP of the B picture 22 and the I picture 23.
    const StreamCase c{"numbered", 176, 144, 24, "-c:v mpeg2video -g 12 -bf 2", 1, 50.0};
    const std::string file = dir.file("numbered.m2v");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 24 "
                                 "-c:v mpeg2video -g 12 -bf 2 -b:v 1M -f mpeg2video '" + file + "'"),
              0);
    const auto exact = oxtest::ffmpegDecode(file, c.width, c.height, c.chroma, "xvid");
    ASSERT_EQ(exact.size(), 24u);
    const auto gops = oxtest::cutGops(oxtest::readFile(file));
    ASSERT_GE(gops.size(), 2u);
    const oxtest::CutGop& last = gops.back();
    ASSERT_EQ(last.kinds, (std::vector<uint32_t>{1, 4})) << "the stream does not end with an I and a B picture";
    struct Case {
        const char* name;
        size_t gop;
    } cases[] = {{"the stream's last GOP", gops.size() - 1}, {"a GOP inside the stream", 1}, {"the first GOP", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const oxtest::CutGop& gop = gops[k.gop];
        const int count = static_cast<int>(gop.kinds.size());
        const int64_t lowest = *std::min_element(gop.displayIndex.begin(), gop.displayIndex.end());
        for (size_t p = 0; p < gop.kinds.size(); ++p) {
            if (gop.kinds[p] == 4)
                continue;
            const int target = static_cast<int>(gop.displayIndex[p] - lowest);
            const int64_t number = gop.base + (gop.displayIndex[p] - lowest);
            SCOPED_TRACE("picture " + std::to_string(number));
            CMpegVideoDecoder decoder;
            CStreamBuffer buffer;
            buffer.Attach(gop.bytes.data(), int32_t(gop.bytes.size()) + 1);
            decoder.AttachStream(&buffer, true);
            decoder.SetPictureCount(count);
            decoder.SetPosition(-1);
            decoder.Seek(0, false);
            int delivered = -1;
            try {
                delivered = decoder.DecodeUpTo(target, nullptr, false, false, true, true);
            } catch (const Except&) {
                delivered = -2;
            }
            ASSERT_EQ(delivered, target);
            ASSERT_NE(decoder.GetPlanes()[0], nullptr);
            int width = 0, height = 0;
            decoder.GetPictureSize(&width, &height);
            uint8_t* const* planes = decoder.GetPlanes();
            const int* pitches = decoder.GetPlanePitches();
            ASSERT_LT(number, static_cast<int64_t>(exact.size()));
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
                std::vector<uint8_t> ours;
                for (int y = 0; y < h; ++y)
                    ours.insert(ours.end(), planes[plane] + size_t(y) * pitches[plane],
                                planes[plane] + size_t(y) * pitches[plane] + w);
                EXPECT_EQ(ours, exact[size_t(number)].planes[plane]) << "plane " << plane;
            }
        }
    }
}

}  // namespace mpeg_video_decoder_test
