// The motion-JPEG decoder and the JPEG picture functions, on pictures that
// ffmpeg (and cjpeg, for samplings ffmpeg does not write) makes at test time.
// References: ffmpeg's decode of the same files, and djpeg (libjpeg's own
// program) for luma and RGB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/output/FrameOutput.h"
#include "codecs/jpeg/JpegDecoder.h"
#include "codecs/jpeg/JpegFile.h"
#include "codecs/base/StreamBuffer.h"
#include "core/data/OutputSurface.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"
#include "video/GuardedPlane.h"

namespace jpeg_decoder_test {

namespace {

bool haveTools() { return oxtest::haveProgram("ffmpeg") && oxtest::haveProgram("djpeg"); }

// One JPEG picture made by ffmpeg: moving test pictures, frame `frame`.
std::vector<uint8_t> makeJpeg(const oxtest::TempDir& dir, int width, int height, const char* pixFmt,
                              const char* huffman = "default", int frame = 0)
{
    const std::string file = dir.file("p" + std::to_string(width) + "x" + std::to_string(height) + pixFmt + huffman +
                                      std::to_string(frame) + ".jpg");
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                            std::to_string(height) + ":rate=25 -vf 'select=eq(n\\," + std::to_string(frame) +
                            ")' -frames:v 1 -c:v mjpeg -q:v 3 -pix_fmt " + pixFmt + " -huffman " + huffman +
                            " -y '" + file + "'";
    EXPECT_EQ(oxtest::runCachedCommand(cmd, {}, {file}), 0) << cmd;
    return oxtest::readFile(file);
}

// Offset of the first marker segment `marker` (its 0xFF), or -1.
long findSegment(const std::vector<uint8_t>& jpeg, uint8_t marker)
{
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        if (jpeg[i + 1] == marker)
            return long(i);
        if (jpeg[i + 1] == 0xDA)
            break;
        i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    return -1;
}

std::vector<uint8_t> withoutSegment(std::vector<uint8_t> jpeg, uint8_t marker)
{
    const long at = findSegment(jpeg, marker);
    if (at >= 0) {
        const size_t length = 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        jpeg.erase(jpeg.begin() + at, jpeg.begin() + at + long(length));
    }
    return jpeg;
}

// The pixels of a binary PNM file (magic, width, height, maximum, one blank).
std::vector<uint8_t> pnmPixels(const std::vector<uint8_t>& file)
{
    int fields = 0;
    size_t i = 0;
    while (i < file.size() && fields < 4) {
        while (i < file.size() && std::isspace(file[i]))
            ++i;
        while (i < file.size() && !std::isspace(file[i]))
            ++i;
        ++fields;
    }
    return {file.begin() + long(std::min(i + 1, file.size())), file.end()};
}

// djpeg's output of a JPEG: "-grayscale" gives luma, else RGB.
std::vector<uint8_t> djpeg(const oxtest::TempDir& dir, const std::vector<uint8_t>& jpeg, bool grey)
{
    const std::string in = dir.file("djpeg-in.jpg"), out = dir.file("djpeg-out.pnm");
    oxtest::writeFile(in, jpeg);
    const std::string cmd = std::string("djpeg ") + (grey ? "-grayscale " : "") + "-pnm -outfile '" + out + "' '" +
                            in + "'";
    EXPECT_EQ(oxtest::runCommand(cmd), 0) << cmd;
    return pnmPixels(oxtest::readFile(out));
}

// ffmpeg's decode as planes of pixFmt.
std::vector<uint8_t> ffmpegPlanes(const oxtest::TempDir& dir, const std::vector<uint8_t>& jpeg, const char* pixFmt)
{
    const std::string in = dir.file("ff-in.jpg"), out = dir.file("ff-out.yuv");
    oxtest::writeFile(in, jpeg);
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + in + "' -f rawvideo -pix_fmt " + pixFmt + " -y '" +
                            out + "'";
    EXPECT_EQ(oxtest::runCachedCommand(cmd, {in}, {out}), 0) << cmd;
    return oxtest::readFile(out);
}

double psnr(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int width, int height)
{
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = double(a[y * aPitch + x]) - double(b[y * bPitch + x]);
            sum += d * d;
        }
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * width * height / sum);
}

// A decoder fed one unit, as the host feeds it.
struct Fed {
    CJpegDecoder decoder;
    CStreamBuffer buffer;
    std::vector<uint8_t> unit;
    explicit Fed(std::vector<uint8_t> bytes) : unit(std::move(bytes))
    {
        buffer.Attach(unit.data(), int32_t(unit.size()) + 1);
        decoder.AttachStream(&buffer, true);
        decoder.SetPictureCount(1);
        decoder.SetPosition(-1);
    }
    void feed(std::vector<uint8_t> bytes)
    {
        unit = std::move(bytes);
        buffer.Attach(unit.data(), int32_t(unit.size()) + 1);
        decoder.SetPosition(-1);
        decoder.Seek(0, true);
    }
};

} // namespace

// The built-in Huffman block is byte for byte the DHT segment that ffmpeg
// writes with the standard tables.
TEST(JpegDecoder, DefaultHuffmanBlockIsTheStandardTables)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const auto jpeg = makeJpeg(dir, 64, 48, "yuvj420p");
    const long at = findSegment(jpeg, 0xC4);
    ASSERT_GE(at, 0);
    ASSERT_LE(size_t(at) + kDefaultHuffmanBlockBytes, jpeg.size());
    EXPECT_EQ(std::vector<uint8_t>(jpeg.begin() + at, jpeg.begin() + at + kDefaultHuffmanBlockBytes),
              std::vector<uint8_t>(DefaultHuffmanBlock(), DefaultHuffmanBlock() + kDefaultHuffmanBlockBytes));

    // A new decompressor holds them.
    CJpegPictureDecoder picture;
    jpeg_decompress_struct* cinfo = picture.Create();
    ASSERT_NE(cinfo, nullptr);
    const uint8_t* p = DefaultHuffmanBlock() + 4;
    for (int t = 0; t < 4; ++t) {
        const JHUFF_TBL* table = (p[0] & 0x10) ? cinfo->ac_huff_tbl_ptrs[p[0] & 15] : cinfo->dc_huff_tbl_ptrs[p[0] & 15];
        ASSERT_NE(table, nullptr) << t;
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            EXPECT_EQ(table->bits[i], p[i]) << t << " " << i;
            count += p[i];
        }
        EXPECT_EQ(std::memcmp(table->huffval, p + 17, size_t(count)), 0) << t;
        p += 17 + count;
    }
    EXPECT_EQ(p, DefaultHuffmanBlock() + kDefaultHuffmanBlockBytes);
}

// One JPEG picture made by cjpeg from ffmpeg's test picture, for the
// samplings ffmpeg's encoder does not write: "grey", a luma sampling such as
// "4x1" (4:1:1) or "1x2" (4:4:0), or all three ("1x1,2x2,1x1").
std::vector<uint8_t> makeCjpeg(const oxtest::TempDir& dir, int width, int height, const std::string& sampling)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string name = sampling;
    std::replace(name.begin(), name.end(), ',', '-');
    const std::string ppm = dir.file("c" + size + ".ppm"), file = dir.file("c" + size + name + ".jpg");
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + size +
                            ":rate=25 -frames:v 1 -pix_fmt rgb24 -y '" + ppm + "' && cjpeg -quality 90 " +
                            (sampling == "grey"                           ? std::string("-grayscale")
                             : sampling.find(',') != std::string::npos ? "-sample " + sampling
                                                                       : "-sample " + sampling + ",1x1,1x1") +
                            " -outfile '" + file + "' '" + ppm + "'";
    EXPECT_EQ(oxtest::runCachedCommand(cmd, {}, {file}), 0) << cmd;
    return oxtest::readFile(file);
}

// Pictures of every sampling and odd sizes against ffmpeg's decode of the
// same file in the picture's own sampling (no conversion by ffmpeg): the
// planes are the stored samples, brought to one chroma sample per 2 x 2
// pixels by the mean of the samples of the square's pixels inside the
// picture. The two decoders' inverse DCTs round differently: no sample
// differs by more than 1. Luma also equals djpeg's (the same library) byte
// for byte.
TEST(JpegDecoder, PlanesAreTheStoredSamplesAsFfmpegDecodesThem)
{
    if (!haveTools() || !oxtest::haveProgram("cjpeg"))
        OXTEST_MISSING() << "ffmpeg, djpeg or cjpeg is not available";
    struct Case {
        int width, height;
        const char* pixFmt;   // ffmpeg's encoder, or null: cjpeg
        const char* sampling; // cjpeg's sampling, or the Huffman tables for ffmpeg
        const char* native;   // ffmpeg's output format that keeps the stored samples
        int shiftX, shiftY;   // chroma stored 1 << shift times coarser than luma
    };
    const Case cases[] = {
        {352, 288, "yuvj420p", "default", "yuvj420p", 1, 1},
        {721, 577, "yuvj420p", "optimal", "yuvj420p", 1, 1},
        {17, 9, "yuvj420p", "default", "yuvj420p", 1, 1},
        {6, 34, "yuvj420p", "default", "yuvj420p", 1, 1},
        {4, 4, "yuvj420p", "default", "yuvj420p", 1, 1},
        {1, 1, "yuvj420p", "default", "yuvj420p", 1, 1},
        {720, 576, "yuvj422p", "default", "yuvj422p", 1, 0},
        {351, 239, "yuvj422p", "optimal", "yuvj422p", 1, 0},
        {351, 239, "yuvj444p", "optimal", "yuvj444p", 0, 0},
        {17, 9, "yuvj444p", "default", "yuvj444p", 0, 0},
        {203, 77, nullptr, "4x1", "yuvj411p", 2, 0},
        {99, 37, nullptr, "1x2", "yuvj440p", 0, 1},
        {721, 577, nullptr, "grey", "gray", 0, 0},
    };
    oxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.native + " " + c.sampling);
        const auto jpeg = c.pixFmt ? makeJpeg(dir, c.width, c.height, c.pixFmt, c.sampling)
                                   : makeCjpeg(dir, c.width, c.height, c.sampling);
        ASSERT_FALSE(jpeg.empty());
        Fed fed(jpeg);
        EXPECT_FALSE(fed.decoder.IsReady());
        ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
        ASSERT_TRUE(fed.decoder.IsReady());
        const int w = c.width, h = c.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        int gotW = 0, gotH = 0;
        fed.decoder.GetPictureSize(&gotW, &gotH);
        ASSERT_EQ(gotW, w);
        ASSERT_EQ(gotH, h);
        uint8_t* const* planes = fed.decoder.GetPlanes();
        const int* pitches = fed.decoder.GetPlanePitches();
        ASSERT_NE(planes[0], nullptr);
        EXPECT_EQ(pitches[0], w);
        EXPECT_EQ(pitches[1], cw);
        EXPECT_EQ(pitches[2], cw);
        EXPECT_EQ(fed.decoder.pictureDecoder().ChromaPitch(), cw);

        const auto luma = djpeg(dir, jpeg, true);
        ASSERT_EQ(luma.size(), size_t(w) * size_t(h));
        EXPECT_EQ(std::memcmp(luma.data(), planes[0], luma.size()), 0);

        const bool grey = std::string(c.native) == "gray";
        const auto ff = ffmpegPlanes(dir, jpeg, c.native);
        const int sw = grey ? 0 : -(-w >> c.shiftX), sh = grey ? 0 : -(-h >> c.shiftY);
        ASSERT_EQ(ff.size(), size_t(w) * size_t(h) + 2 * size_t(sw) * size_t(sh));
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                worst = std::max(worst, std::abs(planes[0][y * w + x] - ff[size_t(y) * size_t(w) + size_t(x)]));
        long wrong = 0;
        for (int p = 0; p < 2; ++p) {
            const uint8_t* stored = ff.data() + size_t(w) * size_t(h) + size_t(p) * size_t(sw) * size_t(sh);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    int want = 128;
                    if (!grey) {
                        const int cols[2] = {2 * x >> c.shiftX, std::min(2 * x + 1, w - 1) >> c.shiftX};
                        const int rows[2] = {2 * y >> c.shiftY, std::min(2 * y + 1, h - 1) >> c.shiftY};
                        int sum = 2;
                        for (int r : rows)
                            for (int q : cols)
                                sum += stored[r * sw + q];
                        want = sum >> 2;
                    }
                    const int d = std::abs(planes[1 + p][y * cw + x] - want);
                    worst = std::max(worst, d);
                    wrong += d > 1;
                }
        }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(wrong, 0);
    }
}

// Samplings the stored samples do not serve (chroma 3 times coarser, chroma
// finer than luma): luma as stored and chroma the mean of each 2 x 2 square
// of the library's full-size YCbCr pixels inside the picture, byte for byte.
TEST(JpegDecoder, OtherSamplingsAreTheMeanOfTheLibrarysPixels)
{
    if (!oxtest::haveProgram("ffmpeg") || !oxtest::haveProgram("cjpeg"))
        OXTEST_MISSING() << "ffmpeg or cjpeg is not available";
    struct Case {
        int width, height;
        const char* sampling;
    };
    const Case cases[] = {{101, 37, "3x1"}, {101, 37, "1x1,2x2,1x1"}, {64, 48, "3x1"}};
    oxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.sampling);
        const auto jpeg = makeCjpeg(dir, c.width, c.height, c.sampling);
        ASSERT_FALSE(jpeg.empty());
        Fed fed(jpeg);
        ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
        const int w = c.width, h = c.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        int gotW = 0, gotH = 0;
        fed.decoder.GetPictureSize(&gotW, &gotH);
        ASSERT_EQ(gotW, w);
        ASSERT_EQ(gotH, h);
        uint8_t* const* planes = fed.decoder.GetPlanes();
        ASSERT_NE(planes[0], nullptr);
        int rw = 0, rh = 0;
        const auto ycc = oxtest::libjpegYcc(jpeg, &rw, &rh);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        long wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += planes[0][y * w + x] != ycc[(size_t(y) * size_t(w) + size_t(x)) * 3];
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    int sum = 2;
                    for (int r : {2 * y, std::min(2 * y + 1, h - 1)})
                        for (int q : {2 * x, std::min(2 * x + 1, w - 1)})
                            sum += ycc[(size_t(r) * size_t(w) + size_t(q)) * 3 + size_t(p)];
                    wrong += planes[p][y * cw + x] != sum >> 2;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// Pictures without Huffman tables decode with the standard ones; a picture
// with its own tables replaces the tables of the numbers it defines.
TEST(JpegDecoder, HuffmanTables)
{
    if (!haveTools())
        OXTEST_MISSING() << "ffmpeg or djpeg is not available";
    oxtest::TempDir dir;
    const auto standard = makeJpeg(dir, 176, 144, "yuvj420p", "default");
    const auto bare = withoutSegment(standard, 0xC4);
    ASSERT_EQ(findSegment(bare, 0xC4), -1);
    ASSERT_LT(bare.size(), standard.size());

    Fed fed(standard);
    fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true);
    const std::vector<uint8_t> first(fed.decoder.GetPlanes()[0], fed.decoder.GetPlanes()[0] + 176 * 144);
    fed.feed(bare);
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_EQ(std::memcmp(first.data(), fed.decoder.GetPlanes()[0], first.size()), 0);

    // Optimal tables of their own, then the AC luminance table is theirs.
    const auto own = makeJpeg(dir, 176, 144, "yuvj420p", "optimal", 5);
    const long at = findSegment(own, 0xC4);
    ASSERT_GE(at, 0);
    fed.feed(own);
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    const auto luma = djpeg(dir, own, true);
    EXPECT_EQ(std::memcmp(luma.data(), fed.decoder.GetPlanes()[0], luma.size()), 0);
    jpeg_decompress_struct* cinfo = fed.decoder.pictureDecoder().decompressor();
    ASSERT_NE(cinfo, nullptr);
    // Walk the file's DHT records and compare each with the decompressor's table.
    const size_t end = size_t(at) + 2 + (size_t(own[at + 2]) << 8 | own[at + 3]);
    size_t p = size_t(at) + 4;
    int records = 0;
    bool differsFromStandard = false;
    while (p + 17 <= end) {
        const uint8_t id = own[p];
        const JHUFF_TBL* t = (id & 0x10) ? cinfo->ac_huff_tbl_ptrs[id & 15] : cinfo->dc_huff_tbl_ptrs[id & 15];
        ASSERT_NE(t, nullptr);
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            EXPECT_EQ(t->bits[i], own[p + size_t(i)]);
            count += own[p + size_t(i)];
        }
        const long std = id == 0x10 ? 4 + 29 + 29 : -1;
        if (std >= 0)
            differsFromStandard = std::memcmp(DefaultHuffmanBlock() + std + 1, &own[p + 1], 16) != 0;
        p += 17 + size_t(count);
        ++records;
    }
    EXPECT_GT(records, 0);
    EXPECT_TRUE(differsFromStandard);
}

// A picture of another size whose rows fail (a second scan where the
// library expects the end of the image) leaves the last good picture, in its
// own size; the next good picture decodes.
TEST(JpegDecoder, FailedRowsAfterASizeChangeKeepTheLastGoodPicture)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg or djpeg is not available";
    oxtest::TempDir dir;
    const auto first = makeJpeg(dir, 176, 144, "yuvj420p");
    const auto other = makeJpeg(dir, 96, 64, "yuvj420p");
    const long sos = findSegment(other, 0xDA);
    ASSERT_GT(sos, 0);
    ASSERT_GE(other.size(), 4u);
    ASSERT_EQ(other[other.size() - 1], 0xD9);
    std::vector<uint8_t> failing(other.begin(), other.end() - 2);
    const size_t sosLength = 2 + (size_t(other[size_t(sos) + 2]) << 8 | other[size_t(sos) + 3]);
    failing.insert(failing.end(), other.begin() + sos, other.begin() + sos + long(sosLength));
    failing.insert(failing.end(), {0xFF, 0xD9});

    Fed fed(first);
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    const std::vector<uint8_t> good(fed.decoder.GetPlanes()[0], fed.decoder.GetPlanes()[0] + 176 * 144);
    EXPECT_EQ(good, djpeg(dir, first, true));
    fed.feed(failing);
    fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true);
    int w = 0, h = 0;
    fed.decoder.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    ASSERT_NE(fed.decoder.GetPlanes()[0], nullptr);
    EXPECT_EQ(std::vector<uint8_t>(fed.decoder.GetPlanes()[0], fed.decoder.GetPlanes()[0] + 176 * 144), good);

    fed.feed(other);
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    fed.decoder.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(std::vector<uint8_t>(fed.decoder.GetPlanes()[0], fed.decoder.GetPlanes()[0] + 96 * 64),
              djpeg(dir, other, true));
}

// The decoder interface's contract for one-picture units.
TEST(JpegDecoder, DecodeUpToContract)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const auto a = makeJpeg(dir, 64, 48, "yuvj420p", "default", 0);
    const auto b = makeJpeg(dir, 64, 48, "yuvj420p", "default", 20);
    Fed fed(a);
    EXPECT_EQ(fed.decoder.GetFramePeriod(), 40000);
    EXPECT_TRUE(fed.decoder.CanHalfSize());
    EXPECT_TRUE(fed.decoder.IsProgressive());
    EXPECT_EQ(fed.decoder.GetStatistic1() + fed.decoder.GetStatistic2() + fed.decoder.GetStatistic3(), 0);
    fed.decoder.SetDeinterlaceMode(-5);
    EXPECT_EQ(fed.decoder.GetDeinterlaceMode(), -1);
    fed.decoder.SetDeinterlaceMode(6);
    EXPECT_EQ(fed.decoder.GetDeinterlaceMode(), 2);
    EXPECT_FALSE(fed.decoder.IsAtLastPicture());

    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_TRUE(fed.decoder.IsAtLastPicture());
    EXPECT_EQ(fed.buffer.GetRemaining(nullptr, nullptr), 0);
    const std::vector<uint8_t> pictureA(fed.decoder.GetPlanes()[0], fed.decoder.GetPlanes()[0] + 64 * 48);

    // The current index decodes nothing (the data stays used up).
    fed.buffer.Seek(0);
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_EQ(fed.buffer.GetRemaining(nullptr, nullptr), int32_t(a.size()));

    // Beyond the data: no picture, the last good one is delivered again.
    fed.buffer.Seek(int64_t(a.size()));
    ASSERT_EQ(fed.decoder.DecodeUpTo(1, nullptr, true, true, false, true), 1);
    EXPECT_TRUE(fed.decoder.pictureDecoder().IsCreated());
    EXPECT_EQ(std::memcmp(pictureA.data(), fed.decoder.GetPlanes()[0], pictureA.size()), 0);

    // A smaller index seeks to the start and decodes again.
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_EQ(fed.buffer.GetRemaining(nullptr, nullptr), 0);

    // A new unit: the next picture replaces the planes.
    fed.feed(b);
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_NE(std::memcmp(pictureA.data(), fed.decoder.GetPlanes()[0], pictureA.size()), 0);

    // A damaged unit: the decompressor is made again, the last picture stays.
    const std::vector<uint8_t> pictureB(fed.decoder.GetPlanes()[0], fed.decoder.GetPlanes()[0] + 64 * 48);
    fed.feed({0xFF, 0xD8, 0xFF, 0xC0, 0x00});
    ASSERT_EQ(fed.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_TRUE(fed.decoder.pictureDecoder().IsCreated());
    EXPECT_EQ(std::memcmp(pictureB.data(), fed.decoder.GetPlanes()[0], pictureB.size()), 0);

    // Without a stream or before any picture: nothing delivered.
    CJpegDecoder empty;
    EXPECT_EQ(empty.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_EQ(empty.GetPlanes()[0], nullptr);
    EXPECT_FALSE(empty.IsReady());
}

// Delivery configures the frame output for the picture size (720 x 576: 45 x
// 36 quantiser cells, chroma pitch 360), and the picture reaches a planar
// surface unchanged; a size change reconfigures it.
TEST(JpegDecoder, DeliveryConfiguresTheFrameOutput)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    struct Case {
        int width, height;
    };
    const Case cases[] = {{720, 576}, {352, 288}};
    Fed fed(makeJpeg(dir, 16, 16, "yuvj420p"));
    for (const Case& c : cases) {
        fed.feed(makeJpeg(dir, c.width, c.height, "yuvj420p"));
        std::vector<uint8_t> memory(size_t(c.width) * size_t(c.height) * 3 / 2, 0);
        OutputSurface surface;
        surface.memory = memory.data();
        surface.width = c.width;
        surface.height = c.height;
        surface.pitch = c.width;
        surface.lumaRows = c.height;
        surface.format = kSurfaceI420;
        ASSERT_EQ(fed.decoder.DecodeUpTo(0, &surface, true, false, false, true), 0);
        CFrameOutput* output = fed.decoder.GetFrameOutput();
        ASSERT_TRUE(output->configured());
        int w = 0, h = 0;
        output->GetPictureSize(&w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(output->chromaFormat(), 1);
        EXPECT_EQ(output->quantiserColumns(), c.width / 16);
        EXPECT_EQ(output->quantiserRows(), c.height / 16);
        EXPECT_EQ(output->rowInterpolation(), 1);
        EXPECT_EQ(fed.decoder.GetPlanePitches()[1], c.width / 2);
        uint8_t* const* planes = fed.decoder.GetPlanes();
        EXPECT_EQ(planes[1] - planes[0], c.width * c.height);
        EXPECT_EQ(planes[2] - planes[0], 2 * c.width * c.height);
        const size_t area = size_t(c.width) * size_t(c.height);
        EXPECT_EQ(std::memcmp(memory.data(), planes[0], area), 0);
        EXPECT_EQ(std::memcmp(memory.data() + area, planes[1], area / 4), 0);
        EXPECT_EQ(std::memcmp(memory.data() + area * 5 / 4, planes[2], area / 4), 0);
        std::fill(memory.begin(), memory.end(), 0);
        fed.decoder.RepostPicture(&surface);
        EXPECT_EQ(std::memcmp(memory.data(), planes[0], area), 0);
    }
}

// A request to skip beyond the data ends the data instead of leaving it.
TEST(JpegDecoder, SkipBeyondTheDataEndsIt)
{
    struct Case {
        size_t left;
        long skip;
        size_t expectedOffset; // next byte, from the data's start; 99: the end marker
        size_t expectedLeft;
    };
    const Case cases[] = {
        {10, 0, 0, 10}, {10, -3, 0, 10}, {10, 4, 4, 6}, {10, 10, 10, 0}, {10, 11, 99, 2}, {0, 1, 99, 2},
    };
    static const JOCTET kEnd[2] = {0xFF, 0xD9};
    for (const Case& c : cases) {
        std::vector<JOCTET> data(16, 0x11);
        jpeg_decompress_struct cinfo{};
        jpeg_source_mgr src{};
        src.next_input_byte = data.data();
        src.bytes_in_buffer = c.left;
        src.fill_input_buffer = [](j_decompress_ptr ci) -> boolean {
            ci->src->next_input_byte = kEnd;
            ci->src->bytes_in_buffer = 2;
            return TRUE;
        };
        cinfo.src = &src;
        ox::JpegMemSkipInputData(&cinfo, c.skip);
        if (c.expectedOffset == 99)
            EXPECT_EQ(src.next_input_byte, kEnd) << c.skip;
        else
            EXPECT_EQ(src.next_input_byte, data.data() + c.expectedOffset) << c.skip;
        EXPECT_EQ(src.bytes_in_buffer, c.expectedLeft) << c.skip;
    }

    // An application segment that claims more bytes than follow.
    const std::vector<uint8_t> claim = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 1, 2, 3, 4};
    CJpegPictureDecoder picture;
    ASSERT_NE(picture.Create(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(picture.Decode(claim.data(), int32_t(claim.size())), -1);
    ox::JpegMemorySource source{claim.data(), int32_t(claim.size())};
    ox::JpegMemoryDestination destination;
    int32_t size[2] = {-1, -1};
    EXPECT_EQ(ox::DecodeJpegFromMemory(&source, &destination, size), 0);
    testing::internal::GetCapturedStderr();
    std::free(destination.buffer);
}

// DecodeJpegFromMemory: size only, exact and short buffers, a buffer of its
// own, truncated data, missing input, pictures too large.
TEST(JpegDecoder, DecodeFromMemory)
{
    if (!haveTools())
        OXTEST_MISSING() << "ffmpeg or djpeg is not available";
    oxtest::TempDir dir;
    const int w = 99, h = 37;
    const auto jpeg = makeJpeg(dir, w, h, "yuvj444p");
    const auto rgb = djpeg(dir, jpeg, false);
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
    const ox::JpegMemorySource source{jpeg.data(), int32_t(jpeg.size())};

    int32_t size[2] = {0, 0};
    EXPECT_EQ(ox::DecodeJpegFromMemory(&source, nullptr, size), 1);
    EXPECT_EQ(size[0], w);
    EXPECT_EQ(size[1], h);

    struct Case {
        int32_t capacity;
        int32_t result;
    };
    const Case cases[] = {{w * h * 3 - 1, 0}, {w * h * 3, 1}, {w * h * 3 + 1, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(size_t(c.capacity), 0);
        ox::JpegMemoryDestination destination{buffer.data(), c.capacity};
        size[0] = size[1] = 0;
        EXPECT_EQ(ox::DecodeJpegFromMemory(&source, &destination, size), c.result) << c.capacity;
        EXPECT_EQ(destination.buffer, buffer.data());
        if (c.result) {
            EXPECT_EQ(size[0], w);
            EXPECT_EQ(std::memcmp(buffer.data(), rgb.data(), rgb.size()), 0);
        }
    }

    ox::JpegMemoryDestination own;
    ASSERT_EQ(ox::DecodeJpegFromMemory(&source, &own, size), 1);
    ASSERT_NE(own.buffer, nullptr);
    EXPECT_EQ(own.capacity, w * h * 3);
    EXPECT_EQ(std::memcmp(own.buffer, rgb.data(), rgb.size()), 0);

    // Truncated: the premature-end warning, then an end marker; the rows
    // before the cut are intact.
    const ox::JpegMemorySource cut{jpeg.data(), int32_t(jpeg.size() * 2 / 3)};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ox::DecodeJpegFromMemory(&cut, &own, size), 1);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Premature end of JPEG file"), std::string::npos) << messages;
    EXPECT_EQ(std::memcmp(own.buffer, rgb.data(), size_t(w) * 3 * 8), 0);
    std::free(own.buffer);

    // Missing input.
    EXPECT_EQ(ox::DecodeJpegFromMemory(nullptr, nullptr, size), 0);
    const ox::JpegMemorySource none{nullptr, 10};
    EXPECT_EQ(ox::DecodeJpegFromMemory(&none, nullptr, size), 0);

    // A frame header of 4097 x 16: its size can be read, it is not decoded.
    auto wide = jpeg;
    const long sof = findSegment(wide, 0xC0);
    ASSERT_GE(sof, 0);
    wide[size_t(sof) + 7] = 0x10;
    wide[size_t(sof) + 8] = 0x01;
    wide[size_t(sof) + 5] = 0;
    wide[size_t(sof) + 6] = 16;
    const ox::JpegMemorySource large{wide.data(), int32_t(wide.size())};
    EXPECT_EQ(ox::DecodeJpegFromMemory(&large, nullptr, size), 1);
    EXPECT_EQ(size[0], 4097);
    ox::JpegMemoryDestination unallocated;
    EXPECT_EQ(ox::DecodeJpegFromMemory(&large, &unallocated, size), 0);
    EXPECT_EQ(unallocated.buffer, nullptr);
    CJpegPictureDecoder picture;
    ASSERT_NE(picture.Create(), nullptr);
    EXPECT_EQ(picture.Decode(wide.data(), int32_t(wide.size())), -1);
    EXPECT_EQ(picture.GetPicture(), nullptr);
}

// A file written by CompressJpegToFile decodes in ffmpeg close to the source.
TEST(JpegDecoder, CompressedFileDecodesInFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const int size[2] = {161, 83};
    std::vector<uint8_t> pixels(size_t(size[0]) * size[1] * 3);
    for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
            uint8_t* p = &pixels[(size_t(y) * size[0] + x) * 3];
            p[0] = uint8_t(x * 255 / size[0]);
            p[1] = uint8_t(y * 255 / size[1]);
            p[2] = uint8_t(128 + 100 * std::sin((x + y) * 0.05));
        }
    const std::string file = dir.file("out.jpg");
    ASSERT_TRUE(ox::CompressJpegToFile(file.c_str(), 90, pixels.data(), size));
    const std::string raw = dir.file("out.rgb");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 -y '" + raw +
                                 "'"),
              0);
    const auto decoded = oxtest::readFile(raw);
    ASSERT_EQ(decoded.size(), pixels.size());
    EXPECT_GE(psnr(decoded.data(), size[0] * 3, pixels.data(), size[0] * 3, size[0] * 3, size[1]), 35.0);
    EXPECT_FALSE(ox::CompressJpegToFile((dir.file("missing") + "/x.jpg").c_str(), 90, pixels.data(), size));
}

// The SIMD form of the chroma row averaging against the plain form, by
// name: every width across whole 16-sample steps and the tail, rows against
// guard pages, extremes included.
TEST(JpegDecoder, ChromaAveragingFormsEqualThePlainForm)
{
#if OX_SIMD_X86
    struct Form {
        const char* name;
        AverageChromaRowsFn fn;
    };
    const Form forms[] = {{"sse2", &AverageChromaRowsSse2}};
    struct Fill {
        const char* name;
        int low, high;
    };
    const Fill fills[] = {{"random", 0, 255}, {"white", 255, 255}, {"black", 0, 0}, {"extremes", 0, 1}};
    std::mt19937 rng(422);
    for (const Form& form : forms)
        for (const Fill& fill : fills)
            for (int n = 1; n <= 70; ++n) {
                SCOPED_TRACE(testing::Message() << form.name << " " << fill.name << " width " << n);
                oxtest::GuardedPlane first(n, 1, n), second(n, 1, n);
                std::uniform_int_distribution<int> pick(fill.low, fill.high);
                for (int x = 0; x < n; ++x) {
                    const int a = pick(rng), b = pick(rng);
                    first.first()[x] = uint8_t(fill.high == 1 ? a * 255 : a);
                    second.first()[x] = uint8_t(fill.high == 1 ? b * 255 : b);
                }
                oxtest::GuardedPlane want(n, 1, n), got(n, 1, n);
                AverageChromaRows(want.first(), first.first(), second.first(), n);
                form.fn(got.first(), first.first(), second.first(), n);
                ASSERT_EQ(got.rows(), want.rows());
            }
#endif
}

TEST(JpegDecoder, ChromaAveragingDispatch)
{
    EXPECT_EQ(SelectAverageChromaRows(FeaturesForLevel(SimdLevel::Plain)), &AverageChromaRows);
#if OX_SIMD_X86
    EXPECT_EQ(SelectAverageChromaRows(FeaturesForLevel(SimdLevel::Sse2)), &AverageChromaRowsSse2);
    EXPECT_EQ(SelectAverageChromaRows(FeaturesForLevel(SimdLevel::Avx2)), &AverageChromaRowsSse2);
#endif
}

}  // namespace jpeg_decoder_test
