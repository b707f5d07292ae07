/*
 * Checks the JPEG codec against independent decoders and against hand-made byte sequences. The
 * fixture has ffmpeg make test pictures, oldRecord wraps them in the frame layout the codec takes,
 * and outputRgb brings the codec's 32-bit pixels into the byte order that readNetpbm produces for
 * the references. The output must equal djpeg's byte for byte, while ffmpeg's only has to be
 * close, measured by psnr. The last test needs no outside program: it looks at the state after
 * open() and at the component count of short headers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "render/codec/CodecJpeg.h"
#include "support/TestSupport.h"
#include "tracks/records/PictureInfo.h"

namespace codec_jpeg_test {

using ox::CCodecJpeg;

namespace {

// An old picture header (no version word) that parses, then the length
// field and the JPEG.
std::vector<uint8_t> oldRecord(const std::vector<uint8_t>& jpeg, int64_t lengthField = -1)
{
    // 512 header bytes and a 4-byte length make 516, so the JPEG starts at byte 516. Header bytes
    // not set below stay zero.
    std::vector<uint8_t> r(516, 0);
    r[1] = 9;   // hour
    r[2] = 41;  // minute
    r[3] = 14;  // day
    r[4] = 3;   // month
    r[5] = 126; // 2026
    r[6] = 7;   // second
    // A negative lengthField means the true size; other values let a test lie about it. The low
    // byte goes first: 100000 is stored as A0 86 01 00.
    const uint32_t n = static_cast<uint32_t>(lengthField < 0 ? static_cast<int64_t>(jpeg.size()) : lengthField);
    for (int i = 0; i < 4; ++i)
        r[512 + i] = static_cast<uint8_t>(n >> (8 * i));
    r.resize(516 + jpeg.size());
    // An empty vector may hand out a null pointer, which memcpy must not get; the record then ends
    // right after its length field.
    if (!jpeg.empty())
        std::memcpy(r.data() + 516, jpeg.data(), jpeg.size());
    return r;
}

// A binary PPM or PGM as rows of RGB bytes.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Returns an empty Rgb for an unknown magic or too few pixel bytes, so callers notice a bad file
// by its width of 0.
Rgb readNetpbm(const std::vector<uint8_t>& file)
{
    Rgb out;
    // The text header fits well within 64 bytes; pixel bytes caught in the piece are not read as
    // numbers, because the maximum value ends at whitespace.
    std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int maxValue = 0;
    in >> magic >> out.width >> out.height >> maxValue;
    // Exactly one whitespace byte separates the maximum value from the pixels: after "P6\n16
    // 16\n255" the position is 12 and the pixels start at 13. For an empty file tellg gives -1,
    // the offset wraps to 0, and the magic check below rejects it.
    const size_t offset = static_cast<size_t>(in.tellg()) + 1;
    const bool grey = magic == "P5";
    const size_t count = static_cast<size_t>(out.width * out.height);
    if ((magic != "P6" && !grey) || file.size() < offset + count * (grey ? 1 : 3))
        return Rgb{};
    // A grey byte is written three times, so the result holds three bytes per pixel for both file
    // types.
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            out.pixels.push_back(file[offset + (grey ? i : 3 * i + static_cast<size_t>(c))]);
    return out;
}

class JpegPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg") || !oxtest::haveProgram("djpeg"))
            OXTEST_MISSING() << "ffmpeg and djpeg make and check the pictures";
    }
    // A JPEG of ffmpeg's test picture.
    std::vector<uint8_t> make(int w, int h, const char* pixelFormat = "yuvj420p")
    {
        const std::string file = dir.file("p" + std::to_string(w) + "x" + std::to_string(h) + pixelFormat + ".jpg");
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                std::to_string(h) + " -frames:v 1 -pix_fmt " + pixelFormat + " -q:v 3 " + file;
        EXPECT_EQ(oxtest::runCommand(cmd), 0) << cmd;
        return oxtest::readFile(file);
    }
    Rgb djpeg(const std::vector<uint8_t>& jpeg)
    {
        // Both reference decoders overwrite the same in.jpg, so they must run one after the other.
        // The result is already in memory when the call returns.
        oxtest::writeFile(dir.file("in.jpg"), jpeg);
        EXPECT_EQ(oxtest::runCommand("djpeg -ppm -outfile " + dir.file("out.pnm") + " " + dir.file("in.jpg")), 0);
        return readNetpbm(oxtest::readFile(dir.file("out.pnm")));
    }
    Rgb ffmpegDecode(const std::vector<uint8_t>& jpeg)
    {
        oxtest::writeFile(dir.file("in.jpg"), jpeg);
        // The scaler flags ask for exact rounding and full chroma interpolation, which keeps
        // ffmpeg's own conversion error small in the comparison.
        EXPECT_EQ(oxtest::runCommand("ffmpeg -v error -y -i " + dir.file("in.jpg") +
                                     " -pix_fmt rgb24 -sws_flags accurate_rnd+full_chroma_int -f image2 -c:v ppm " +
                                     dir.file("ff.ppm")),
                  0);
        return readNetpbm(oxtest::readFile(dir.file("ff.ppm")));
    }
    oxtest::TempDir dir;
};

// The codec's 32-bit output as RGB bytes.
std::vector<uint8_t> outputRgb(CCodecJpeg& codec)
{
    // Needs a successful decode first, since it reads width * height * 4 bytes from the codec.
    // Pixels lie there as blue, green, red and a zero byte, which is checked too.
    std::vector<uint8_t> out;
    const size_t count = static_cast<size_t>(codec.pictureWidth() * codec.pictureHeight());
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = codec.pictureData() + 4 * i;
        EXPECT_EQ(p[3], 0);
        out.insert(out.end(), {p[2], p[1], p[0]});
    }
    return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    // Equal pictures would divide by zero, so they get 99. A difference of 1 in every byte gives
    // about 48.1 dB; the floor of 35 dB used below allows a root mean square difference of about
    // 4.5 levels.
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

} // namespace

TEST_F(JpegPictures, DecodesLikeDjpegAndCloseToFfmpeg)
{
    // The chroma upsampling differs from ffmpeg's, so only a floor is held;
    // the small picture is nearly all edges.
    struct Case {
        int w, h;
        double floorDb;
    };
    // 34x18 is no multiple of the 16x16 blocks of 4:2:0 coding: it is coded as 48x32, and the
    // surplus must not show up in the output.
    for (const Case& c : {Case{352, 288, 35.0}, Case{720, 576, 35.0}, Case{34, 18, 28.0}}) {
        const int w = c.w, h = c.h;
        const auto jpeg = make(w, h);
        ASSERT_FALSE(jpeg.empty());
        const auto frame = oldRecord(jpeg);
        CPictureInfo info;
        ASSERT_EQ(info.parse(frame.data(), frame.size()), kPictureParsed);
        EXPECT_FALSE(info.hasVersionHeader); // an old header
        CCodecJpeg codec;
        ASSERT_TRUE(codec.open());
        ASSERT_TRUE(codec.decodeBytes(frame.data(), frame.size())) << w << "x" << h;
        EXPECT_EQ(codec.pictureWidth(), w);
        EXPECT_EQ(codec.pictureHeight(), h);
        const auto got = outputRgb(codec);
        const Rgb reference = djpeg(jpeg);
        ASSERT_EQ(reference.width, w);
        EXPECT_TRUE(got == reference.pixels) << w << "x" << h << " differs from djpeg";
        const Rgb ff = ffmpegDecode(jpeg);
        // psnr walks both vectors by the length of the first, so unequal sizes must end the test
        // here.
        ASSERT_EQ(ff.pixels.size(), got.size());
        const double db = psnr(got, ff.pixels);
        EXPECT_GE(db, c.floorDb) << w << "x" << h;
        std::printf("JPEG %dx%d against ffmpeg: %.1f dB\n", w, h, db);
    }
}

TEST_F(JpegPictures, LevelsAreAddedAndClamped)
{
    const auto jpeg = make(352, 288);
    const Rgb reference = djpeg(jpeg);
    for (int level : {10, -10}) {
        CCodecJpeg codec;
        ASSERT_TRUE(codec.open());
        codec.setRgbLevels(level, level, level);
        const auto frame = oldRecord(jpeg);
        ASSERT_TRUE(codec.decodeBytes(frame.data(), frame.size()));
        const auto got = outputRgb(codec);
        ASSERT_EQ(got.size(), reference.pixels.size());
        size_t clamped = 0;
        bool same = true;
        for (size_t i = 0; i < got.size(); ++i) {
            // The expected value is djpeg's plus the level, held to a byte: 250 + 10 becomes 255
            // and 5 - 10 becomes 0.
            const int want = std::clamp(reference.pixels[i] + level, 0, 255);
            same = same && got[i] == want;
            // Counts the values the clamp changed. Without at least one, the test would pass even
            // for a codec that wraps around.
            clamped += want != reference.pixels[i] + level;
        }
        EXPECT_TRUE(same) << level;
        EXPECT_GT(clamped, 0u) << "the picture has pixels at the ends of the range";
    }
    // One level per channel: red into bits 16-23.
    CCodecJpeg codec;
    ASSERT_TRUE(codec.open());
    codec.setRgbLevels(10, 0, -10);
    const auto frame = oldRecord(jpeg);
    ASSERT_TRUE(codec.decodeBytes(frame.data(), frame.size()));
    // Only the first pixel is compared. The reference starts with red, the codec's pixel with
    // blue, hence the crossed indexes.
    const uint8_t* p = codec.pictureData();
    EXPECT_EQ(p[2], std::clamp(reference.pixels[0] + 10, 0, 255));
    EXPECT_EQ(p[1], reference.pixels[1]);
    EXPECT_EQ(p[0], std::clamp(reference.pixels[2] - 10, 0, 255));
}

TEST_F(JpegPictures, GreyPicturesFillAllThreeChannels)
{
    // cjpeg writes a one-component JPEG of ffmpeg's picture.
    const std::string ppm = dir.file("grey.ppm");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 -c:v ppm " + ppm), 0);
    ASSERT_EQ(oxtest::runCommand("cjpeg -grayscale -quality 80 -outfile " + dir.file("grey.jpg") + " " + ppm), 0);
    const auto jpeg = oxtest::readFile(dir.file("grey.jpg"));
    // Confirms that the input really has one component; djpeg then writes a PGM, whose grey values
    // readNetpbm triples.
    EXPECT_EQ(ox::JpegComponentCount(jpeg.data(), jpeg.size()), 1);
    const Rgb reference = djpeg(jpeg);
    CCodecJpeg codec;
    ASSERT_TRUE(codec.open());
    const auto frame = oldRecord(jpeg);
    ASSERT_TRUE(codec.decodeBytes(frame.data(), frame.size()));
    EXPECT_TRUE(outputRgb(codec) == reference.pixels);
}

TEST_F(JpegPictures, FramingAndSizes)
{
    const auto small = make(16, 16);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool ok;
        int result;
    };
    auto cut = oldRecord(small);
    // One byte less than the header and length field need together.
    cut.resize(515);
    // A length beyond the frame still decodes, while one that cuts into the JPEG's header does
    // not. The size cases stand in pairs 16 pixels apart, the last size accepted and the first
    // refused: 1920 and 1936 wide, 1088 and 1104 high.
    const Case cases[] = {
        {"515 bytes", cut, false, ox::kJpegFrameTooShort},
        {"516 bytes", oldRecord({}), false, ox::kJpegUnreadable},
        {"length beyond the frame", oldRecord(small, 100000), true, ox::kJpegDecoded},
        {"length cuts the header", oldRecord(small, 10), false, ox::kJpegUnreadable},
        {"not a JPEG", oldRecord(std::vector<uint8_t>(300, 0x55)), false, ox::kJpegUnreadable},
        {"1920 wide", oldRecord(make(1920, 16)), true, ox::kJpegDecoded},
        {"1936 wide", oldRecord(make(1936, 16)), false, ox::kJpegTooLarge},
        {"1088 high", oldRecord(make(16, 1088)), true, ox::kJpegDecoded},
        {"1104 high", oldRecord(make(16, 1104)), false, ox::kJpegTooLarge},
    };
    for (const Case& c : cases) {
        // A new codec for each case, so that lastResult() cannot stem from the case before.
        CCodecJpeg codec;
        ASSERT_TRUE(codec.open());
        EXPECT_EQ(codec.decodeBytes(c.frame.data(), c.frame.size()), c.ok) << c.name;
        EXPECT_EQ(codec.lastResult(), c.result) << c.name;
    }
}

TEST(JpegCodec, OpensAtHalfHeightAndCountsComponents)
{
    CCodecJpeg codec;
    ASSERT_TRUE(codec.open());
    // Nothing has been decoded yet, so these are the values open() itself sets.
    EXPECT_EQ(codec.outputBytes(), ox::kJpegOutputBytes);
    EXPECT_EQ(codec.pictureWidth(), 768);
    EXPECT_EQ(codec.pictureHeight(), 288);
    EXPECT_EQ(codec.formatCode(), 5);
    const ox::CodecGeometry g = codec.getGeometry();
    EXPECT_EQ(g.fullWidth, 768);
    EXPECT_EQ(g.x, 0);
    // A frame header cut short, a segment running past the data.
    const uint8_t cut[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 16};
    // The segment claims 0x4000 = 16384 bytes, but the whole array has 8.
    const uint8_t longSegment[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 1, 2};
    // The length 0x0B = 11 covers itself (2), the precision (1), height and width (2 each), the
    // component count (1) and one component (3).
    const uint8_t sof[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0, 16, 0, 16, 1, 1, 0x11, 0};
    EXPECT_EQ(ox::JpegComponentCount(cut, sizeof cut), 0);
    EXPECT_EQ(ox::JpegComponentCount(longSegment, sizeof longSegment), 0);
    EXPECT_EQ(ox::JpegComponentCount(sof, sizeof sof), 1);
}

}  // namespace codec_jpeg_test
