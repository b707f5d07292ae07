// Snapshots through the exports: BMP layout and rows, the JPEG stream's
// segments, its quality against libjpeg-turbo's own encode, the 120-line
// pictures, refused arguments and their error entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "morvik/Morvik.h"
#include "morvik/output/JpegEncoder.h"
#include "morvik/output/PictureConvert.h"
#include "support/TestSupport.h"

namespace snapshot_test {

namespace {

// Feeds YV12 and other pictures, synthetic or drawn by ffmpeg, to the exported JPEG and BMP
// converters and checks the bytes they return or write. JPEG streams are walked segment by segment
// or decoded by other programs and libraries, then compared by PSNR, line means or sampled pixels,
// because the coding is lossy; BMP rows are compared exactly. A quality set through the export
// holds for later conversions, so the order of those calls matters. A refused call leaves its code
// in the error entry with the index below, which is read right after the call.
constexpr int32_t kNoPort = 100;

// Returns an empty vector when ffmpeg is absent or its command fails, which the caller takes as a
// missing tool and not as a failed conversion.
std::vector<uint8_t> FfmpegPicture(int w, int h)
{
    std::vector<uint8_t> out;
    if (!oxtest::haveProgram("ffmpeg"))
        return out;
    oxtest::TempDir dir;
    const std::string file = (dir.path() / "src.yuv").string();
    if (oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                           std::to_string(h) + " -frames:v 1 -pix_fmt yuv420p -f rawvideo " + file) != 0)
        return out;
    // The raw file holds Y, then U, then V. For 352x288 the luma takes 101376 bytes and each
    // chroma plane 25344, so U starts at 101376 and V at 126720.
    const auto i420 = oxtest::readFile(file);
    // YV12: Y, then V, then U.
    const size_t luma = size_t(w * h), q = luma / 4;
    out.assign(i420.begin(), i420.begin() + long(luma));
    // The file's tail is V and goes in first; the middle part, U, follows. Swapping these two
    // lines would exchange the colours in every test that uses this picture.
    out.insert(out.end(), i420.begin() + long(luma + q), i420.end());
    out.insert(out.end(), i420.begin() + long(luma), i420.begin() + long(luma + q));
    return out;
}

// A synthetic YV12 picture with bands and texture.
std::vector<uint8_t> Synthetic(int w, int h)
{
    // Luma runs from 30 to 229 and chroma from 90 to 159, so the picture has detail in all planes.
    // At x = 10, y = 4 the luma is 30 + 50 % 200 = 80.
    std::vector<uint8_t> p(size_t(w * h * 3 / 2));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y * w + x)] = uint8_t(30 + (x * 3 + y * 5) % 200);
    for (size_t i = size_t(w * h); i < p.size(); ++i)
        p[i] = uint8_t(90 + i % 70);
    return p;
}

// A video-range YV12 picture as the JPEG snapshot holds it: luma 16-235 and
// chroma 16-240 widened to 0-255.
std::vector<uint8_t> FullRange(const std::vector<uint8_t>& yv12, int w, int h)
{
    std::vector<uint8_t> out(yv12.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // Luma 81 becomes 65 * 255 / 219 = 75.7, stored as 76. Chroma 240 becomes 128 + 127.5 =
        // 255.5, which rounds to 256, so the clamp is needed even for samples inside the video
        // range.
        const double v = i < size_t(w * h) ? (yv12[i] - 16) * 255.0 / 219.0 : 128 + (yv12[i] - 128) * 255.0 / 224.0;
        out[i] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
    return out;
}

// Decoded YCbCr planes (full-size, chroma not interpolated) of a JPEG by libjpeg-turbo.
bool DecodeYcc(const std::vector<uint8_t>& jpeg, int* w, int* h, std::vector<uint8_t>* ycc)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // The error manager has to be in place before the create call, since creating the object can
    // already report an error through it.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Reading the header sets default output parameters, so these two overrides must come after it
    // and before the start. Staying in YCbCr keeps RGB rounding out of the comparison, and plain
    // upsampling repeats each chroma sample over its 2x2 pixels, so the even positions give it
    // back unchanged.
    d.out_color_space = JCS_YCbCr;
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    *w = int(d.output_width);
    *h = int(d.output_height);
    ycc->resize(size_t(*w) * size_t(*h) * 3);
    while (d.output_scanline < d.output_height) {
        // The library advances output_scanline with each line read, so the target row is worked
        // out anew on each pass.
        JSAMPROW row = ycc->data() + size_t(d.output_scanline) * size_t(*w) * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// libjpeg-turbo's own encode of the same YCbCr samples at a quality.
std::vector<uint8_t> EncodeReference(const std::vector<uint8_t>& yv12, int w, int h, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer with size 0 makes the library allocate the output and enlarge it as needed.
    // Both variables must outlive the compressor, which writes the final address and size into
    // them.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    // The defaults depend on the input colour space, so that is set first. They also reset the
    // quantization tables, so the quality has to follow. For YCbCr input they give 2x2 chroma
    // subsampling, the same as the encoder under test.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    // V comes directly after the luma in YV12 and U comes last, although the interleaved row below
    // takes U before V.
    const uint8_t* v = yv12.data() + w * h;
    const uint8_t* u = v + w * h / 4;
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            row[size_t(3 * x)] = yv12[size_t(y * w + x)];
            // Each chroma sample is repeated over its 2x2 pixels. The library's own downsampling
            // then averages four equal values and gets the original sample back, so the reference
            // loses nothing before the transform.
            row[size_t(3 * x + 1)] = u[(y / 2) * (w / 2) + x / 2];
            row[size_t(3 * x + 2)] = v[(y / 2) * (w / 2) + x / 2];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied before the buffer is released. It came from the library's malloc, so
    // free is its counterpart.
    std::vector<uint8_t> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

// PSNR of decoded YCbCr against the YV12 source: luma and the chroma samples.
double Psnr(const std::vector<uint8_t>& yv12, int w, int h, const std::vector<uint8_t>& ycc)
{
    // Errors of all three planes go into one sum. Luma counts at every pixel and chroma once per
    // 2x2 block, so n ends at w * h * 3 / 2, the number of samples in the source.
    const uint8_t* v = yv12.data() + w * h;
    const uint8_t* u = v + w * h / 4;
    double se = 0;
    size_t n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = ycc.data() + size_t(y * w + x) * 3;
            const double d = double(p[0]) - yv12[size_t(y * w + x)];
            se += d * d;
            ++n;
            if (x % 2 == 0 && y % 2 == 0) {
                const double du = double(p[1]) - u[(y / 2) * (w / 2) + x / 2];
                const double dv = double(p[2]) - v[(y / 2) * (w / 2) + x / 2];
                se += du * du + dv * dv;
                n += 2;
            }
        }
    // A mean squared error of 6.5025 gives 10 * log10(65025 / 6.5025) = 40 dB. Identical pictures
    // have se = 0, and the result is then infinity, which still passes a lower bound.
    return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Gives the JPEG cut to its reported length, or an empty vector on refusal. The output area is as
// large as the picture, 152064 bytes for 352x288, and the refusal test relies on that limit to
// make the encoder run out of room.
std::vector<uint8_t> ToJpeg(const std::vector<uint8_t>& pic, int w, int h, int32_t* error = nullptr)
{
    std::vector<uint8_t> out(pic.size());
    int32_t length = 0;
    const int32_t r = Vubo_Strova_ConvertToJpeg(pic.data(), int32_t(pic.size()), w, h, 3, out.data(),
                                                int32_t(out.size()), &length);
    // The code is fetched before any other export is called; success is reported as 0 without
    // asking.
    if (error)
        *error = r ? 0 : Vubo_Strova_GetLastError(kNoPort);
    out.resize(r ? size_t(length) : 0);
    return out;
}

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, so a top byte of 128 or more does not run
    // into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

TEST(JpegSnapshot, SegmentsAreThoseOfTheLayout)
{
    ASSERT_EQ(Vubo_Strova_SetJpegQuality(80), 1);
    const auto pic = Synthetic(352, 288);
    const auto j = ToJpeg(pic, 352, 288);
    // The checked headers and the end marker take 620 bytes together, so this bound keeps the
    // direct indexing below inside the stream.
    ASSERT_GT(j.size(), 700u);
    size_t p = 0;
    // Matches the bytes at p and moves past them. An ASSERT in here leaves only the lambda, not
    // the test, so p stays at the mismatch and later segments are then compared out of step; the
    // first failure is the one to read.
    auto expect = [&](std::initializer_list<uint8_t> bytes, const char* what) {
        for (uint8_t b : bytes) {
            ASSERT_LT(p, j.size()) << what;
            ASSERT_EQ(j[p], b) << what << " at " << p;
            ++p;
        }
    };
    expect({0xFF, 0xD8}, "SOI");
    // Length 11 counts its own two bytes and the nine letters.
    expect({0xFF, 0xFE, 0, 11, 'k', 'e', 'l', 'd', 'o', 'r', 'a', 'n', 't'}, "COM");
    uint8_t luma[64], chroma[64];
    morvik::JpegScaledTables(80, luma, chroma);
    // Quality 80 scales the standard's first luma step of 16 to 40 percent: (16 * 40 + 50) / 100 =
    // 6.
    EXPECT_EQ(luma[0], 6);
    for (int t = 0; t < 2; ++t) {
        expect({0xFF, 0xDB, 0, 67, uint8_t(t)}, "DQT");
        EXPECT_EQ(j[p], t ? chroma[0] : 6); // DC first in zig-zag order
        // The computed tables are in row order while the stream is in zig-zag order. The second
        // value is column 1 of row 0, index 1, and the third is column 0 of row 1, index 8.
        EXPECT_EQ(j[p + 1], t ? chroma[1] : luma[1]);
        EXPECT_EQ(j[p + 2], t ? chroma[8] : luma[8]);
        p += 64;
    }
    // Height comes before width, each high byte first: 288 is 1, 32 and 352 is 1, 96. Sampling
    // 0x22 for the first component against 0x11 for the others is what makes the chroma half size
    // both ways.
    expect({0xFF, 0xC0, 0, 17, 8, 288 >> 8, 288 & 255, 352 >> 8, 352 & 255, 3, 0, 0x22, 0, 1, 0x11, 1, 2, 0x11, 1},
           "SOF0");
    const uint8_t classes[4] = {0x00, 0x10, 0x01, 0x11};
    const int lengths[4] = {31, 181, 31, 181};
    for (int t = 0; t < 4; ++t) {
        expect({0xFF, 0xC4, uint8_t(lengths[t] >> 8), uint8_t(lengths[t]), classes[t]}, "DHT");
        // The segment length includes its own two bytes and the class byte, which expect has
        // already passed, so 3 are taken off.
        p += size_t(lengths[t] - 3);
    }
    expect({0xFF, 0xDA, 0, 12, 3, 0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0}, "SOS");
    EXPECT_EQ(j[j.size() - 2], 0xFF);
    EXPECT_EQ(j[j.size() - 1], 0xD9);
    // No marker inside the coded data: every 0xFF is stuffed.
    for (size_t i = p; i + 2 < j.size(); ++i) {
        // The loop bound stops short of the closing marker, whose 0xFF is rightly followed by
        // 0xD9. A restart marker in the data would fail here as well.
        if (j[i] == 0xFF) {
            ASSERT_EQ(j[i + 1], 0) << i;
        }
    }
}

TEST(JpegSnapshot, QualityEightyIsNearLibjpegTurbosOwn)
{
    const auto pic = FfmpegPicture(352, 288);
    if (pic.empty())
        OXTEST_MISSING() << "ffmpeg is not available";
    ASSERT_EQ(Vubo_Strova_SetJpegQuality(80), 1);
    const auto ours = ToJpeg(pic, 352, 288);
    ASSERT_FALSE(ours.empty());
    int w = 0, h = 0;
    std::vector<uint8_t> ycc;
    ASSERT_TRUE(DecodeYcc(ours, &w, &h, &ycc));
    ASSERT_EQ(w, 352);
    ASSERT_EQ(h, 288);
    // Both against the samples widened to the full range.
    const auto full = FullRange(pic, 352, 288);
    const double oursPsnr = Psnr(full, w, h, ycc);
    // This decode overwrites w, h and ycc, so our own PSNR has to be taken before it.
    ASSERT_TRUE(DecodeYcc(EncodeReference(full, 352, 288, 80), &w, &h, &ycc));
    const double refPsnr = Psnr(full, w, h, ycc);
    // The encoder may be up to 1.5 dB below the reference; being better is not limited.
    EXPECT_GE(oursPsnr, refPsnr - 1.5) << "ours " << oursPsnr << " dB, libjpeg-turbo " << refPsnr << " dB";
    // ffmpeg reads it too: its planes give the same quality.
    oxtest::TempDir dir;
    const std::string jpg = (dir.path() / "s.jpg").string(), raw = (dir.path() / "s.yuv").string();
    oxtest::writeFile(jpg, ours);
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -i " + jpg + " -f rawvideo -pix_fmt yuvj420p " + raw), 0);
    const auto planes = oxtest::readFile(raw);
    // The size must match before the loop below indexes the planes by fixed offsets.
    ASSERT_EQ(planes.size(), pic.size());
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 352; ++x) {
            // The planes go into the interleaved layout that Psnr expects, in the reused buffer.
            // ffmpeg writes U at 352 * 288 and V a quarter plane later, the reverse of YV12. The
            // yuvj420p format is full range, so its samples need no widening.
            uint8_t* p = ycc.data() + size_t(y * 352 + x) * 3;
            p[0] = planes[size_t(y * 352 + x)];
            p[1] = planes[size_t(352 * 288 + (y / 2) * 176 + x / 2)];
            p[2] = planes[size_t(352 * 288 * 5 / 4 + (y / 2) * 176 + x / 2)];
        }
    // Decoders may round the inverse transform differently, hence a tolerance instead of equality.
    EXPECT_NEAR(Psnr(full, 352, 288, ycc), oursPsnr, 0.5);
}

TEST(JpegSnapshot, OneHundredTwentyLinesAreCentredIn128)
{
    const int w = 176, h = 128;
    std::vector<uint8_t> pic(size_t(w * h * 3 / 2), 128);
    // Luma climbs by 2 a line from 10 to 248. The last eight lines are white, so any of them
    // leaking into the output would raise the line means near the bottom.
    for (int y = 0; y < h; ++y)
        std::memset(pic.data() + y * w, y < 120 ? 10 + 2 * y : 255, size_t(w)); // lines 120..127 are not used
    const auto j = ToJpeg(pic, w, h);
    int dw = 0, dh = 0;
    std::vector<uint8_t> ycc;
    ASSERT_TRUE(DecodeYcc(j, &dw, &dh, &ycc));
    ASSERT_EQ(dh, 128);
    // Averages the luma of one decoded line, leaving out 8 pixels at each side.
    auto lineMean = [&](int y) {
        double s = 0;
        for (int x = 8; x < w - 8; ++x)
            s += ycc[size_t(y * w + x) * 3];
        return s / (w - 16);
    };
    // The luma as widened to the full range.
    auto full = [](int v) { return std::clamp((v - 16) * 255.0 / 219.0, 0.0, 255.0); };
    // The first source line is repeated above the picture. Its luma 10 lies below video black and
    // is expected as 0.
    for (int y = 0; y < 4; ++y)
        EXPECT_NEAR(lineMean(y), full(10), 3) << y;
    for (int y = 4; y < 124; ++y)
        EXPECT_NEAR(lineMean(y), full(10 + 2 * (y - 4)), 3) << y;
    for (int y = 124; y < 128; ++y)
        EXPECT_NEAR(lineMean(y), full(10 + 2 * 119), 3) << y;
}

TEST(JpegSnapshot, BarsOfVideoRangeShowAsInTheBmp)
{
    if (!oxtest::haveProgram("djpeg"))
        OXTEST_MISSING() << "djpeg is not available";
    // Six bars 48 pixels wide in video range: white, black, red, green,
    // blue and grey (Y, U, V).
    const int w = 352, h = 288;
    const int bars[6][3] = {{235, 128, 128}, {16, 128, 128}, {81, 90, 240},
                            {145, 54, 34},   {41, 240, 110}, {126, 128, 128}};
    std::vector<uint8_t> pic(size_t(w * h * 3 / 2), 128);
    uint8_t* v = pic.data() + w * h;
    uint8_t* u = v + w * h / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // x / 48 reaches 7 at the right edge, so it is capped at 5 and the grey bar takes the
            // remaining 112 pixels. The bar edges are multiples of 16, so no 2x2 chroma sample and
            // no 16x16 coding block mixes two bars.
            const int* b = bars[std::min(x / 48, 5)];
            pic[size_t(y * w + x)] = uint8_t(b[0]);
            if (x % 2 == 0 && y % 2 == 0) {
                u[(y / 2) * (w / 2) + x / 2] = uint8_t(b[1]);
                v[(y / 2) * (w / 2) + x / 2] = uint8_t(b[2]);
            }
        }
    ASSERT_EQ(Vubo_Strova_SetJpegQuality(80), 1);
    oxtest::TempDir dir;
    const std::string jpg = (dir.path() / "s.jpg").string(), bmp = (dir.path() / "s.bmp").string(),
                      ppm = (dir.path() / "s.ppm").string();
    ASSERT_EQ(Vubo_Strova_ConvertToJpegFile(pic.data(), int32_t(pic.size()), w, h, 3, jpg.c_str()), 1);
    ASSERT_EQ(Vubo_Strova_ConvertToBmpFile(pic.data(), int32_t(pic.size()), w, h, 3, bmp.c_str()), 1);
    // An independent decoder does the conversion to RGB, so a JPEG holding unwidened video-range
    // samples would show up as washed-out bars.
    ASSERT_EQ(oxtest::runCommand("djpeg -pnm -outfile " + ppm + " " + jpg), 0);
    const auto image = oxtest::readFile(ppm);
    const auto rows = oxtest::readFile(bmp);
    const std::string head = "P6\n352 288\n255\n";
    // The PNM header is 15 bytes long and the pixels take 304128, three bytes each without row
    // padding.
    ASSERT_EQ(image.size(), head.size() + size_t(w * h * 3));
    ASSERT_EQ(std::string(image.begin(), image.begin() + long(head.size())), head);
    ASSERT_EQ(rows.size(), size_t(54 + w * h * 4));
    for (int bar = 0; bar < 6; ++bar)
        for (const int y : {20, 144, 270}) {
            // Samples are taken in the middle of a 48-pixel bar, x = 24 for the first and 264 for
            // the last.
            const int x = bar * 48 + 24;
            const uint8_t* p = image.data() + head.size() + size_t(y * w + x) * 3;
            const uint8_t* q = rows.data() + 54 + size_t((h - 1 - y) * w + x) * 4; // blue, green, red
            // Index 2 - c pairs red, green and blue with the reversed order in the BMP. The
            // tolerance of 4 covers coding loss and rounding in two different colour conversions.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], q[2 - c], 4) << "bar " << bar << " row " << y << " channel " << c;
        }
}

TEST(JpegSnapshot, RefusalsAndTheirErrors)
{
    const auto pic = Synthetic(352, 288);
    int32_t error = 0;
    EXPECT_FALSE(ToJpeg(pic, 352, 288, &error).empty());
    // Width 360: refused in memory (error 1), failed encoding to a file (error 26), no file left.
    const auto wide = Synthetic(360, 288);
    EXPECT_TRUE(ToJpeg(wide, 360, 288, &error).empty());
    EXPECT_EQ(error, MORVIK_ERR_ARGUMENT);
    oxtest::TempDir dir;
    const std::string file = (dir.path() / "w.jpg").string();
    EXPECT_EQ(Vubo_Strova_ConvertToJpegFile(wide.data(), int32_t(wide.size()), 360, 288, 3, file.c_str()), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kNoPort), MORVIK_ERR_JPEG);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Vubo_Strova_ConvertToJpegFile(pic.data(), int32_t(pic.size()), 352, 288, 3, file.c_str()), 1);
    const auto written = oxtest::readFile(file);
    // The file has to hold exactly the bytes of the in-memory conversion. This stream also serves
    // as the yardstick for the quality check at the end.
    EXPECT_EQ(written, ToJpeg(pic, 352, 288));
    // One byte less than 352 * 288 * 3 / 2 is an argument error, unlike the unsupported width,
    // which the file export reports as an encoder error.
    EXPECT_EQ(Vubo_Strova_ConvertToJpegFile(pic.data(), int32_t(pic.size()) - 1, 352, 288, 3, file.c_str()), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kNoPort), MORVIK_ERR_ARGUMENT);
    // The directory "no" does not exist, so the arguments are valid and only the writing can fail.
    EXPECT_EQ(Vubo_Strova_ConvertToJpegFile(pic.data(), int32_t(pic.size()), 352, 288, 3,
                                            (dir.path() / "no" / "such.jpg").string().c_str()),
              0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kNoPort), MORVIK_ERR_FILE);
    // An output area too small for the image (noise at quality 100): encoder failure.
    ASSERT_EQ(Vubo_Strova_SetJpegQuality(100), 1);
    std::vector<uint8_t> noisy(size_t(352 * 288 * 3 / 2));
    uint32_t seed = 1;
    // A fixed seed gives the same noise on every run, and unsigned overflow wraps by definition.
    // The first byte comes from 1103527590 >> 16 = 16838, whose low byte is 198. The shift skips
    // the low bits, which repeat quickly in such a generator.
    for (auto& b : noisy)
        b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    EXPECT_TRUE(ToJpeg(noisy, 352, 288, &error).empty());
    EXPECT_EQ(error, MORVIK_ERR_JPEG);
    // Quality outside 0..100: error 1 in entry 100, the quality stays.
    ASSERT_EQ(Vubo_Strova_SetJpegQuality(80), 1);
    for (int32_t q : {101, -1}) {
        EXPECT_EQ(Vubo_Strova_SetJpegQuality(q), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kNoPort), MORVIK_ERR_ARGUMENT);
    }
    // Equal bytes show that neither refused value changed the quality in force.
    EXPECT_EQ(ToJpeg(pic, 352, 288), written);
}

// ---- BMP -----------------------------------------------------------------------

TEST(BmpSnapshot, MemoryImageIsBottomUpAfterItsHeaders)
{
    const int w = 32, h = 16;
    const auto pic = Synthetic(w, h);
    // Four bytes a pixel plus 54 header bytes, 2102 in all. The capacity is exactly that, so an
    // exact fit must be accepted.
    const int32_t need = w * h * 4 + 54;
    std::vector<uint8_t> out(static_cast<size_t>(need));
    int32_t length = 0;
    ASSERT_EQ(Vubo_Strova_ConvertToBmp(pic.data(), int32_t(pic.size()), w, h, 3, out.data(), need, &length), 1);
    EXPECT_EQ(length, need);
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    EXPECT_EQ(Le32(out.data() + 2), uint32_t(need));
    EXPECT_EQ(Le32(out.data() + 10), 54u);
    EXPECT_EQ(Le32(out.data() + 14), 40u);
    EXPECT_EQ(Le32(out.data() + 18), uint32_t(w));
    // A positive height is what marks a BMP as stored bottom-up.
    EXPECT_EQ(Le32(out.data() + 22), uint32_t(h));
    EXPECT_EQ(out[26] | out[27] << 8, 1);
    EXPECT_EQ(out[28] | out[29] << 8, 32);
    std::vector<uint8_t> rgb(size_t(w * h * 4));
    // The conversion takes Y, U, V in that order, while YV12 stores V first: here V is at 512 and
    // U at 640.
    ASSERT_TRUE(morvik::ConvertYV12ToRGB32(pic.data(), pic.data() + w * h * 5 / 4, pic.data() + w * h, rgb.data(),
                                           w * 4, w, h));
    // Stored row r is line h - 1 - r. Rows of 4-byte pixels are already multiples of four bytes,
    // so there is no padding to skip.
    for (int r = 0; r < h; ++r)
        ASSERT_EQ(std::memcmp(out.data() + 54 + r * w * 4, rgb.data() + (h - 1 - r) * w * 4, size_t(w * 4)), 0) << r;
}

// One refused call. The reported length is the size the image would need even when something else
// is wrong, and 0 where the dimensions give no usable size.
struct BmpRefusal {
    const char* what;
    int32_t size, width, height, type, capacity;
    int32_t reported; // the out length
};

class BmpRefused : public ::testing::TestWithParam<BmpRefusal> {};

TEST_P(BmpRefused, WithErrorOneAndTheNeededLength)
{
    const BmpRefusal& c = GetParam();
    // The buffers are larger than the sizes and capacities the cases claim, so a call that wrongly
    // went ahead with a 32x16 picture would stay inside them.
    std::vector<uint8_t> pic(64 * 64 * 2, 100), out(64 * 64 * 4 + 64);
    // No conversion yields -5, so a leftover value would show that the refusal did not write the
    // length.
    int32_t length = -5;
    EXPECT_EQ(Vubo_Strova_ConvertToBmp(pic.data(), c.size, c.width, c.height, c.type, out.data(), c.capacity, &length),
              0)
        << c.what;
    EXPECT_EQ(Vubo_Strova_GetLastError(kNoPort), MORVIK_ERR_ARGUMENT) << c.what;
    EXPECT_EQ(length, c.reported) << c.what;
}

// The capacity case offers 2101 bytes where 2102 are needed. The other 32x16 cases offer 4096, so
// capacity cannot be the reason for their refusal. At 65536x65536 the image would take 2^34 bytes,
// past the range of the 32-bit length.
INSTANTIATE_TEST_SUITE_P(
    Cases, BmpRefused,
    ::testing::Values(BmpRefusal{"capacity one short", 32 * 16 * 3 / 2, 32, 16, 3, 32 * 16 * 4 + 53, 32 * 16 * 4 + 54},
                      BmpRefusal{"picture too small", 32 * 16 * 3 / 2 - 1, 32, 16, 3, 4096, 32 * 16 * 4 + 54},
                      BmpRefusal{"size 0", 0, 32, 16, 3, 4096, 32 * 16 * 4 + 54},
                      BmpRefusal{"negative size", -1, 32, 16, 3, 4096, 32 * 16 * 4 + 54},
                      BmpRefusal{"type 1", 32 * 16 * 2, 32, 16, 1, 4096, 32 * 16 * 4 + 54},
                      BmpRefusal{"width 24", 24 * 16 * 3 / 2, 24, 16, 3, 4096, 24 * 16 * 4 + 54},
                      BmpRefusal{"negative height", 4096, 32, -16, 3, 4096, 0},
                      BmpRefusal{"length past 32 bits", 4096, 65536, 65536, 3, 4096, 0}), oxtest::CaseNames());

// A file conversion that succeeds; rowsWritten can be less than the height given, 120 for the
// 128-line pictures.
struct BmpFileCase {
    const char* what;
    int32_t type;
    int32_t width, height;
    int32_t rowsWritten;
};

class BmpFile : public ::testing::TestWithParam<BmpFileCase> {};

TEST_P(BmpFile, HeightFieldAndRowsAgree)
{
    const BmpFileCase& c = GetParam();
    // Counting per two pixels keeps the 1.5 bytes of YV12 a whole number. A 176x128 picture of
    // type 1 takes 176 * 128 * 4 / 2 = 45056 bytes.
    const int bytesPer = c.type == 3 ? 3 : c.type == 1 ? 4 : 8; // per two pixels
    std::vector<uint8_t> pic(size_t(c.width * c.height * bytesPer / 2));
    // i * 7 alone repeats every 256 bytes; the slow i / 97 term breaks that, so a row taken from
    // the wrong place is noticed.
    for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = uint8_t(i * 7 + i / 97);
    oxtest::TempDir dir;
    const std::string file = (dir.path() / "p.bmp").string();
    ASSERT_EQ(Vubo_Strova_ConvertToBmpFile(pic.data(), int32_t(pic.size()), c.width, c.height, c.type, file.c_str()), 1)
        << c.what;
    const auto bmp = oxtest::readFile(file);
    // For 176x128 this is 54 + 176 * 120 * 4 = 84534 bytes, so the unused lines must be absent
    // from the file as well as from the height field.
    ASSERT_EQ(bmp.size(), size_t(54 + c.width * c.rowsWritten * 4)) << c.what;
    EXPECT_EQ(Le32(bmp.data() + 22), uint32_t(c.rowsWritten)) << c.what;
    if (c.type == 7) {
        // Rows as given: the buffer's last rows are the picture's top lines.
        const int first = c.height - c.rowsWritten;
        // With 128 rows given and 120 written, the file starts at buffer row 8. The 40x6 picture
        // is written whole and starts at row 0.
        EXPECT_EQ(std::memcmp(bmp.data() + 54, pic.data() + first * c.width * 4, size_t(c.width * 4)), 0);
    }
    if (c.type == 3) {
        // The first stored row is the bottom line of what is shown.
        std::vector<uint8_t> rgb(size_t(c.width * c.height * 4));
        ASSERT_TRUE(morvik::ConvertYV12ToRGB32(pic.data(), pic.data() + c.width * c.height * 5 / 4,
                                               pic.data() + c.width * c.height, rgb.data(), c.width * 4, c.width,
                                               c.height));
        EXPECT_EQ(std::memcmp(bmp.data() + 54, rgb.data() + (c.rowsWritten - 1) * c.width * 4, size_t(c.width * 4)),
                  0);
        // ffmpeg reads the file back to the pixels of the conversion.
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        {
            const std::string raw = (dir.path() / "p.rgb").string();
            // ffmpeg turns the rows top-down again, so its output lines up with the conversion
            // byte for byte from the start. Lines past rowsWritten are not in it and are not
            // compared.
            ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -i " + file + " -f rawvideo -pix_fmt bgra " + raw), 0);
            const auto back = oxtest::readFile(raw);
            ASSERT_EQ(back.size(), size_t(c.width * c.rowsWritten * 4));
            for (size_t i = 0; i < back.size(); ++i) {
                // The fourth byte of a pixel carries no colour, and a reader may fill it as alpha,
                // so it is left out.
                if (i % 4 != 3) {
                    ASSERT_EQ(back[i], rgb[i]) << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpFile,
                         ::testing::Values(BmpFileCase{"YV12 176x128", 3, 176, 128, 120},
                                           BmpFileCase{"YV12 352x288", 3, 352, 288, 288},
                                           BmpFileCase{"UYVY 176x128", 1, 176, 128, 120},
                                           BmpFileCase{"RGB32 176x128", 7, 176, 128, 120},
                                           BmpFileCase{"RGB32 40x6", 7, 40, 6, 6}), oxtest::CaseNames());

TEST(BmpFile, RefusedCallsLeaveNoFile)
{
    oxtest::TempDir dir;
    const std::string file = (dir.path() / "r.bmp").string();
    // Four bytes a pixel is the most any format here needs, so the claimed sizes stay inside the
    // buffer.
    std::vector<uint8_t> pic(32 * 16 * 4);
    struct Case {
        int32_t size, type;
    };
    // Type 5 comes with a size that would suit YV12. The others have a wrong size: 769 bytes
    // instead of 768 for type 3, 1022 instead of 1024 for type 1, and 2044 instead of 2048 for
    // type 7. For YV12 even a surplus byte is refused.
    for (const Case c : {Case{32 * 16 * 3 / 2, 5}, Case{32 * 16 * 3 / 2 + 1, 3}, Case{32 * 16 * 2 - 2, 1},
                         Case{32 * 16 * 4 - 4, 7}}) {
        EXPECT_EQ(Vubo_Strova_ConvertToBmpFile(pic.data(), c.size, 32, 16, c.type, file.c_str()), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kNoPort), MORVIK_ERR_ARGUMENT);
        EXPECT_FALSE(std::filesystem::exists(file)) << c.type;
    }
    EXPECT_EQ(Vubo_Strova_ConvertToBmpFile(nullptr, 1, 32, 16, 3, file.c_str()), 0);
    EXPECT_EQ(Vubo_STrova_ConvertToBmpFile(pic.data(), 32 * 16 * 3 / 2, 32, 16, 3, nullptr), 0);
    // The picture and its size are valid, so the missing directory "x" is the cause and the code
    // is the file error, not the argument one.
    EXPECT_EQ(Vubo_Strova_ConvertToBmpFile(pic.data(), 32 * 16 * 3 / 2, 32, 16, 3,
                                           (dir.path() / "x" / "y.bmp").string().c_str()),
              0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kNoPort), MORVIK_ERR_FILE);
    EXPECT_EQ(Vubo_STrova_ConvertToBmpFile(pic.data(), 32 * 16 * 3 / 2, 32, 16, 3, file.c_str()), 1);
}

}  // namespace snapshot_test
