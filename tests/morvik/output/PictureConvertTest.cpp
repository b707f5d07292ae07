// The picture routines: the cases of their rules as tables, the selection of
// forms, the SSE2 forms against the plain ones (padded pitches, guard pages),
// refused arguments, and the conversions against libswscale.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/output/PictureConvert.h"
#include "support/TestSupport.h"
#include "morvik/port/devices/PictureRoutines.h"

namespace picture_convert_test {

using namespace morvik;

namespace {

// A YV12 picture of one colour, as separate planes.
struct Yv12 {
    int w, h;
    std::vector<uint8_t> y, u, v;
    // The chroma planes hold width * height / 4 bytes each, which is exact only for even sizes.
    Yv12(int width, int height, uint8_t yy, uint8_t uu, uint8_t vv)
        : w(width), h(height), y(size_t(width * height), yy), u(size_t(width * height / 4), uu),
          v(size_t(width * height / 4), vv)
    {
    }
};

// Bytes placed so that their end touches an inaccessible page.
class Guarded {
public:
    // The data is pushed against the end of its last usable page. With 4096-byte pages, 100 bytes
    // give rounded = 4096, a mapping of 8192 and data at offset 3996, so touching byte 100 faults.
    // Only running past the end is caught; the bytes before the data in the same page can be
    // accessed.
    explicit Guarded(size_t size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t rounded = (size + page - 1) / page * page;
        m_len = rounded + page;
        void* base = mmap(nullptr, m_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = static_cast<uint8_t*>(base);
        // The extra page at the end loses all access, so a read past the data faults just as a
        // write does.
        mprotect(m_base + rounded, page, PROT_NONE);
        // The start is aligned only as far as the size allows: 4 bytes of chroma begin 4 bytes
        // before a page border. The SIMD forms thus also meet unaligned pointers.
        m_data = m_base + rounded - size;
    }
    // Unmaps from the base of the mapping, not from the data pointer, and includes the guard page.
    ~Guarded() { munmap(m_base, m_len); }
    // A copy would unmap the same pages a second time.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    uint8_t* data() { return m_data; }

private:
    uint8_t* m_base;
    uint8_t* m_data;
    size_t m_len;
};

void Fill(std::mt19937& rng, uint8_t* p, size_t n)
{
    // The kind is drawn once per call, so a whole buffer is either noise, only 0 and 255, or
    // values from 100 to 139. The second kind drives clamping and the third the range where
    // nothing clamps.
    const int kind = int(rng() % 3);
    for (size_t i = 0; i < n; ++i)
        p[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t((rng() & 1) ? 255 : 0) : uint8_t(100 + rng() % 40);
}

} // namespace

// ---- YV12 to RGB32 ----------------------------------------------------------

struct ColourCase {
    uint8_t y, u, v;
    uint8_t table[3]; // blue, green, red
    // The 6-bit form has coarser coefficients, so its expected values may lie a little below those
    // of the table form.
    uint8_t sixBit[3];
};

class Yv12ToRgb : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Yv12ToRgb, BothExactFormsGiveTheirValues)
{
    const ColourCase& c = GetParam();
    // One colour over the whole picture makes each pixel alike, so reading the first one is
    // enough.
    Yv12 pic(16, 2, c.y, c.u, c.v);
    std::vector<uint8_t> out(16 * 2 * 4);
    ConvertYV12ToRGB32Table(pic.y.data(), pic.u.data(), pic.v.data(), out.data(), 64, 16, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(out[size_t(k)], c.table[k]) << "table form, byte " << k;
    // Writes over the table form's result in the same buffer, which has been checked by then.
    ConvertYV12ToRGB32SixBit(pic.y.data(), pic.u.data(), pic.v.data(), out.data(), 64, 16, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(out[size_t(k)], c.sixBit[k]) << "6-bit form, byte " << k;
}

// Luma 16 and 235 with neutral chroma 128 are black and white in limited range. The table form
// maps them to 0 and 255, the 6-bit form to 0 and 253. The other rows push single channels past
// 255 or below 0.
INSTANTIATE_TEST_SUITE_P(Colours, Yv12ToRgb,
                         ::testing::Values(ColourCase{235, 128, 128, {255, 255, 255}, {253, 253, 253}},
                                           ColourCase{16, 128, 128, {0, 0, 0}, {0, 0, 0}},
                                           // Blue past the 768-entry clamp table of the table form.
                                           ColourCase{255, 255, 128, {255, 228, 255}, {255, 226, 255}},
                                           ColourCase{255, 255, 0, {255, 255, 74}, {255, 255, 72}},
                                           ColourCase{81, 90, 240, {0, 0, 255}, {0, 0, 253}},
                                           ColourCase{128, 128, 253, {130, 28, 255}, {129, 27, 255}}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("y", c.y, "u", c.u, "v", c.v); });

TEST(PictureSelection, FeatureBitsChooseTheForms)
{
    struct Case {
        // Combination of kPicture bits handed to the selection.
        uint32_t features;
        Yv12ToRgb32Fn rgb;
        BrightContrastFn bc;
        SharpenFn sharpen;
        DeinterlaceFn deinterlace;
    };
    // SSE2 alone is enough for deinterlacing, but the RGB32 conversion, brightness and sharpening
    // fall back to the plain or table form without the MMX bit. MMX alone changes only the RGB32
    // conversion, to its 6-bit form.
    const Case cases[] = {
        {0, ConvertYV12ToRGB32Table, AdjustBrightContrastPlain, FilterSharpenPlain, DeinterlacePlain},
#if defined(__SSE2__)
        {kPictureMmx, ConvertYV12ToRGB32SixBit, AdjustBrightContrastPlain, FilterSharpenPlain, DeinterlacePlain},
        {kPictureMmx | kPictureSse | kPictureSse2, ConvertYV12ToRGB32Sse2, AdjustBrightContrastSse2, FilterSharpenSse2,
         DeinterlaceSse2},
        {kPictureSse2, ConvertYV12ToRGB32Table, AdjustBrightContrastPlain, FilterSharpenPlain, DeinterlaceSse2},
#endif
    };
    for (const Case& c : cases) {
        const PictureForms f = PictureFormsFor(c.features);
        EXPECT_EQ(f.yv12ToRgb32, c.rgb) << c.features;
        EXPECT_EQ(f.brightContrast, c.bc) << c.features;
        EXPECT_EQ(f.sharpen, c.sharpen) << c.features;
        EXPECT_EQ(f.deinterlace, c.deinterlace) << c.features;
    }
    EXPECT_EQ(PictureFormsFor(0).scaleRgb32, &ScaleRGB32Plain);
#if defined(__SSE2__)
    // Scaling takes its SSE2 form with the MMX and SSE2 bits, without the SSE bit.
    EXPECT_EQ(PictureFormsFor(kPictureMmx | kPictureSse2).scaleRgb32, &ScaleRGB32Sse2);
#endif
#if defined(__x86_64__)
    // The AVX2 bit stands for the SSE2 form of the RGB32 conversion only.
    const uint32_t all = kPictureMmx | kPictureSse | kPictureSse2;
    EXPECT_EQ(PictureFormsFor(all | kPictureAvx2).yv12ToRgb32, &ConvertYV12ToRGB32Avx2);
    // Scaling follows the AVX2 bit as well, provided the lower bits are set.
    EXPECT_EQ(PictureFormsFor(all | kPictureAvx2).scaleRgb32, &ScaleRGB32Avx2);
    // Without the MMX bit the AVX2 bit has no effect, and scaling stays plain.
    EXPECT_EQ(PictureFormsFor(kPictureSse2 | kPictureAvx2).scaleRgb32, &ScaleRGB32Plain);
    // Deinterlacing stays with SSE2 when the AVX2 bit is set.
    EXPECT_EQ(PictureFormsFor(all | kPictureAvx2).deinterlace, &DeinterlaceSse2);
    // Without the SSE2 bit the AVX2 bit is passed over and the choice is the same as for MMX
    // alone.
    EXPECT_EQ(PictureFormsFor(kPictureMmx | kPictureAvx2).yv12ToRgb32, &ConvertYV12ToRGB32SixBit);
    EXPECT_EQ(PictureFormsFor(kPictureSse2 | kPictureAvx2).yv12ToRgb32, &ConvertYV12ToRGB32Table);
#endif
    // The checks below read the global feature bits, so they are set here first and do not depend
    // on what an earlier test left.
    SetCPUFeature(-1);
#if defined(__x86_64__)
    // MMX, SSE and SSE2 belong to the x86-64 baseline and must all be present; AVX2 is optional
    // and is compared with the probe.
    EXPECT_EQ(PictureFeatures() & all, all);
    EXPECT_EQ(PictureFeatures() & kPictureAvx2, ProbeCpu().avx2 ? kPictureAvx2 : 0u);
    EXPECT_EQ(PictureFormsFor(PictureFeatures()).yv12ToRgb32,
              ProbeCpu().avx2 ? &ConvertYV12ToRGB32Avx2 : &ConvertYV12ToRGB32Sse2);
    EXPECT_EQ(PictureFormsFor(PictureFeatures()).yv12ToUyvy, &ConvertYV12ToUYVYSse2);
    EXPECT_EQ(PictureFormsFor(PictureFeatures()).yv12ToUyvyHalf, &ConvertYV12ToUYVYHalfSse2);
    EXPECT_EQ(PictureFormsFor(PictureFeatures()).rgb32ToRgb565, &ConvertRGB32ToRGB565Sse2);
#endif
}

// ---- adjustments, sharpening, scaling, packing ------------------------------

struct BrightCase {
    // Contrast is in sixteenths, so 16 leaves a value as it is; brightness is added as it stands.
    int32_t brightness, contrast;
    uint8_t in, out;
};

class BrightContrast : public ::testing::TestWithParam<BrightCase> {};

// Contrast is applied before brightness: 100 with contrast 8 and brightness 10 gives 100 * 8 / 16
// + 10 = 60, while the other order would give 55. Results are clamped, so 200 * 2 becomes 255 and
// 255 - 256 becomes 0.
TEST_P(BrightContrast, MapsEveryChannel)
{
    const BrightCase& c = GetParam();
    std::vector<uint8_t> pic(8 * 2 * 4, c.in);
    AdjustBrightContrastPlain(pic.data(), 8, 2, 32, c.brightness, c.contrast);
    // Covers each byte of the buffer, the fourth one of a pixel included.
    for (uint8_t v : pic)
        ASSERT_EQ(v, c.out);
}

INSTANTIATE_TEST_SUITE_P(Values, BrightContrast,
                         ::testing::Values(BrightCase{0, 16, 77, 77}, BrightCase{0, 16, 255, 255},
                                           BrightCase{0, 32, 100, 200}, BrightCase{0, 32, 200, 255},
                                           BrightCase{-256, 16, 255, 0}, BrightCase{256, 0, 0, 255},
                                           BrightCase{10, 8, 100, 60}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("b", c.brightness, "c", c.contrast, "in", c.in); });

struct SharpenCase {
    // Strength from 0 to 6; 0 and below leave the row as it is, and values above 6 act as 6.
    int32_t level;
    // Left neighbour, centre and right neighbour of the filtered pixel.
    uint8_t l, c, r;
    uint8_t out;
};

class Sharpen : public ::testing::TestWithParam<SharpenCase> {};

TEST_P(Sharpen, FiltersFromTheRowsOldValues)
{
    const SharpenCase& s = GetParam();
    // Three pixels in one row, so the middle one has a real neighbour on both sides.
    uint8_t row[3] = {s.l, s.c, s.r};
    FilterSharpenPlain(row, 3, 1, s.level);
    EXPECT_EQ(row[1], s.out);
}

// For 90, 100, 104 level 6 gives 300 - 90 - 104 = 106, while level 5 adds half as much to the
// centre and gives 103. The rows with 0, 200, 0 and 200, 10, 200 reach 600 and -370 and are
// clamped to 255 and 0.
INSTANTIATE_TEST_SUITE_P(Levels, Sharpen,
                         ::testing::Values(SharpenCase{6, 90, 100, 104, 106}, // 3c - l - r
                                           SharpenCase{9, 90, 100, 104, 106}, // above 6 counts as 6
                                           SharpenCase{5, 90, 100, 104, 103}, SharpenCase{0, 90, 100, 104, 100},
                                           SharpenCase{-1, 90, 100, 104, 100}, SharpenCase{6, 0, 200, 0, 255},
                                           SharpenCase{6, 200, 10, 200, 0}, SharpenCase{1, 90, 100, 104, 101}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("level", c.level, c.l, c.c, c.r); });

TEST(Sharpen, EdgesRepeatTheirPixel)
{
    uint8_t row[4] = {50, 60, 70, 80};
    FilterSharpenPlain(row, 4, 1, 6);
    // The missing left neighbour is replaced by the pixel itself, giving 40.
    EXPECT_EQ(row[0], 3 * 50 - 50 - 60);
    // 180 - 50 - 70 = 60. The left neighbour must be the old 50: taking the 40 just written would
    // give 70, so a filter working in place has to keep the old value.
    EXPECT_EQ(row[1], 3 * 60 - 50 - 70);
    EXPECT_EQ(row[3], 3 * 80 - 70 - 80);
}

TEST(Scale, DoubleSizeRepeatsTheThirdLastPixel)
{
    std::mt19937 rng(3);
    // The source step is 352 / 704 = 0.5 pixel per destination pixel.
    std::vector<uint8_t> src(352 * 288 * 4), dst(704 * 576 * 4);
    Fill(rng, src.data(), src.size());
    ASSERT_TRUE(ScaleRGB32(src.data(), 352, 288, dst.data(), 704, 576));
    for (int r = 0; r < 576; ++r) {
        const uint8_t* row = dst.data() + size_t(r) * 704 * 4;
        // Column 701 lies at source position 350.5, between the last two source pixels. Columns
        // 702 and 703 would need a pixel to the right of 351, so they repeat column 701.
        ASSERT_EQ(std::memcmp(row + 702 * 4, row + 701 * 4, 4), 0) << r;
        ASSERT_EQ(std::memcmp(row + 703 * 4, row + 701 * 4, 4), 0) << r;
    }
    // Even destination pixels of even rows sit on source pixels.
    EXPECT_EQ(std::memcmp(dst.data() + 2 * 704 * 4 + 8 * 4, src.data() + 352 * 4 + 4 * 4, 4), 0);
    // Between two source pixels: the rounded-down mean of the weights.
    std::vector<uint8_t> two = {0, 0, 0, 0, 100, 100, 100, 100, 0, 0, 0, 0, 100, 100, 100, 100};
    // Both source rows are equal, so the vertical weights cannot change the result and only the
    // horizontal step is measured.
    std::vector<uint8_t> out(4 * 1 * 4);
    ScaleRGB32Plain(two.data(), 2, 2, out.data(), 4, 1);
    EXPECT_EQ(out[4], 50); // x 0.5: (0 * 64 + 100 * 64) >> 7
}

TEST(Packing, UyvyFullAndHalf)
{
    // Luma runs from 0 to 63, U from 200 to 215 and V from 100 to 115. Nothing wraps, so each
    // output byte names the plane and the position it came from.
    Yv12 pic(16, 4, 0, 0, 0);
    for (size_t i = 0; i < pic.y.size(); ++i)
        pic.y[i] = uint8_t(i);
    for (size_t i = 0; i < pic.u.size(); ++i) {
        pic.u[i] = uint8_t(200 + i);
        pic.v[i] = uint8_t(100 + i);
    }
    std::vector<uint8_t> full(16 * 2 * 4 + 64, 0xEE);
    // A pitch of 40 for rows of 32 bytes leaves a gap of 8 bytes after each row.
    ConvertYV12ToUYVYPlain(pic.y.data(), pic.u.data(), pic.v.data(), full.data(), 40, 16, 4);
    // Pixels 2 and 3 of row 3 share the chroma sample in row 1, column 1. With chroma rows of 8
    // samples that is index 9, so the bytes are 209, 50, 109, 51.
    const uint8_t row3[4] = {uint8_t(200 + 8 + 1), 16 * 3 + 2, uint8_t(100 + 8 + 1), 16 * 3 + 3};
    EXPECT_EQ(std::memcmp(full.data() + 3 * 40 + 4, row3, 4), 0);
    EXPECT_EQ(full[32], 0xEE); // the pitch's gap is left alone
    std::vector<uint8_t> half(8 * 2 * 2);
    // The last two arguments are the output size, half of the source each way.
    ConvertYV12ToUYVYHalfPlain(pic.y.data(), pic.u.data(), pic.v.data(), half.data(), 8, 2);
    // Output row 1, pixel 3: Y rows 2 and 3, columns 6 and 7; chroma row 1 (width 8), V at 2.
    const int a = (32 + 6 + 48 + 6 + 1) >> 1, b = (32 + 7 + 48 + 7 + 1) >> 1;
    // a = (38 + 54 + 1) >> 1 = 46 and b = (39 + 55 + 1) >> 1 = 47, so the luma is (46 + 47 + 1) >>
    // 1 = 47. The columns are averaged over the two rows first and then with each other, rounding
    // up both times.
    EXPECT_EQ(half[16 + 7], (a + b + 1) >> 1);
    // Chroma is picked, not averaged: the second output pair takes sample 2 of the chroma row, and
    // sample 3 is not used.
    EXPECT_EQ(half[16 + 6], 100 + 8 + 2);
    EXPECT_EQ(half[16 + 4], 200 + 8 + 2);
}

TEST(Packing, Rgb24And565KeepTheUpperBits)
{
    // Two pixels in the order blue, green, red, unused. The 0x55 in the fourth byte must not turn
    // up in any output.
    const uint8_t px[8] = {0x1F, 0xE3, 0x9C, 0x55, 0xFF, 0x00, 0x08, 0};
    uint8_t rgb24[6], rgb565[4];
    ConvertRGB32ToRGB24Plain(px, 8, rgb24, 6, 2, 1);
    EXPECT_EQ(std::memcmp(rgb24, "\x1F\xE3\x9C\xFF\x00\x08", 6), 0);
    ConvertRGB32ToRGB565Plain(px, 8, rgb565, 4, 2, 1);
    // Red takes the top five bits, green six, blue five, and the low byte is stored first: 0x9800
    // | 0x0700 | 0x0003 = 0x9F03.
    EXPECT_EQ(rgb565[0] | rgb565[1] << 8, (0x9C >> 3) << 11 | (0xE3 >> 2) << 5 | 0x1F >> 3);
    EXPECT_EQ(rgb565[2] | rgb565[3] << 8, (0x08 >> 3) << 11 | 0 << 5 | 0xFF >> 3);
}

// ---- deinterlacing ------------------------------------------------------------

TEST(DeinterlaceRows, KeepOneFieldAndRebuildTheOther)
{
    const int w = 16, h = 12;
    // Each field holds h / 2 = 6 rows, and the output takes both.
    std::vector<uint8_t> f1(size_t(w * h / 2)), f2(f1.size()), out(size_t(w * h));
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w; ++c) {
            f1[size_t(r * w + c)] = uint8_t(10 * r + c);
            f2[size_t(r * w + c)] = uint8_t(100 + 7 * r + ((c * 13) % 11));
        }
    auto at1 = [&](int r, int c) { return int(f1[size_t(r * w + c)]); };
    auto at2 = [&](int r, int c) { return int(f2[size_t(r * w + c)]); };
    // The missing row is the mean of the kept field's rows above and below, plus 5/16 of how far
    // the other field's own row stands out from its neighbours, clamped to a byte. In mode 0, row
    // 3, column 0, that is (8 * (10 + 20) + 5 * (214 - 100 - 114)) >> 4 = 15.
    auto rebuilt = [](int a, int b, int c, int ca, int cb) {
        const int v = (8 * (a + b) + 5 * (2 * c - ca - cb)) >> 4;
        return v < 0 ? 0 : v > 255 ? 255 : v;
    };
    // Number of rebuilt rows. The last one reads field row n + 1 = 5, which is the last row of a
    // field, so the filter stays inside the input.
    const int n = ((h - 5) >> 1) + 1; // 4
    // Mode 0 keeps the first field in the even rows and rebuilds the odd ones.
    DeinterlacePlain(f1.data(), f2.data(), out.data(), w, h, w, w, 0);
    for (int c = 0; c < w; ++c) {
        // Rows 0 and 1 are copied from the two fields, because a rebuilt row 1 would need a row of
        // the second field before its first.
        EXPECT_EQ(out[size_t(c)], at1(0, c));
        EXPECT_EQ(out[size_t(w + c)], at2(0, c));
        for (int k = 1; k <= n; ++k) {
            EXPECT_EQ(out[size_t(2 * k * w + c)], at1(k, c));
            EXPECT_EQ(out[size_t((2 * k + 1) * w + c)],
                      rebuilt(at1(k, c), at1(k + 1, c), at2(k, c), at2(k - 1, c), at2(k + 1, c)));
        }
        // Rows 10 and 11 are copied too, as there is no further field row to interpolate with.
        EXPECT_EQ(out[size_t((2 * n + 2) * w + c)], at1(n + 1, c));
        EXPECT_EQ(out[size_t((2 * n + 3) * w + c)], at2(n + 1, c));
    }
    // Mode 1 keeps the second field in the odd rows and rebuilds the even ones, 2 to 8; row 0 and
    // the last three rows are plain copies.
    DeinterlacePlain(f1.data(), f2.data(), out.data(), w, h, w, w, 1);
    for (int c = 0; c < w; ++c) {
        EXPECT_EQ(out[size_t(c)], at1(0, c));
        for (int k = 1; k <= n; ++k) {
            EXPECT_EQ(out[size_t((2 * k - 1) * w + c)], at2(k - 1, c));
            EXPECT_EQ(out[size_t(2 * k * w + c)],
                      rebuilt(at2(k - 1, c), at2(k, c), at1(k, c), at1(k - 1, c), at1(k + 1, c)));
        }
        EXPECT_EQ(out[size_t((2 * n + 1) * w + c)], at2(n, c));
        EXPECT_EQ(out[size_t((2 * n + 2) * w + c)], at1(n + 1, c));
        EXPECT_EQ(out[size_t((2 * n + 3) * w + c)], at2(n + 1, c));
    }
}

// ---- checked entries ----------------------------------------------------------

TEST(PictureEntries, RefuseUnfitArguments)
{
    // One buffer serves as every plane and as the output, since the refused calls are judged by
    // their result alone.
    std::vector<uint8_t> buf(64 * 64 * 4);
    uint8_t* p = buf.data();
    EXPECT_FALSE(ConvertYV12ToRGB32(p, p, p, p, 64, 12, 2));   // width not a multiple of 8
    EXPECT_FALSE(ConvertYV12ToRGB32(p, p, p, p, 64, 16, 3));   // odd height
    EXPECT_FALSE(ConvertYV12ToRGB32(p, p, p, p, 63, 16, 2));   // pitch below the row
    EXPECT_FALSE(ConvertYV12ToRGB32(nullptr, p, p, p, 64, 16, 2));
    // A UYVY row of 16 pixels takes 32 bytes, so a pitch of 31 is one short.
    EXPECT_FALSE(ConvertYV12ToUYVY(p, p, p, p, 31, 16, 2));
    // UYVY stores pixels in pairs, so an odd output width cannot be packed.
    EXPECT_FALSE(ConvertYV12ToUYVYHalf(p, p, p, p, 7, 2));
    // Here the destination pitch is one below the 48 bytes of a row; in the next call it is the
    // source pitch that is too small.
    EXPECT_FALSE(ConvertRGB32ToRGB24(p, 64, p, 47, 16, 2));
    EXPECT_FALSE(ConvertRGB32ToRGB565(p, 60, p, 64, 16, 2));
    EXPECT_FALSE(ScaleRGB32(p, 0, 2, p, 4, 4));
    EXPECT_FALSE(ScaleRGB32(p, 0x20000000, 2, p, 4, 4)); // row bytes past 31 bits
    EXPECT_FALSE(AdjustBrightContrast(p, 16, 2, 63, 0, 16));
    EXPECT_FALSE(FilterSharpen(nullptr, 16, 2, 3));
    // The three refusals are a height of 3, a mode other than 0 or 1, and a source pitch below the
    // width.
    EXPECT_FALSE(Deinterlace(p, p, p, 16, 3, 16, 16, 0));
    EXPECT_FALSE(Deinterlace(p, p, p, 16, 8, 16, 16, 2));
    EXPECT_FALSE(Deinterlace(p, p, p, 16, 8, 15, 16, 0));
    // The accepted calls use a pitch of exactly one row, which shows that the limit itself is
    // allowed.
    EXPECT_TRUE(ConvertYV12ToRGB32(p, p, p, p, 64, 16, 2));
    EXPECT_TRUE(AdjustBrightContrast(p, 16, 2, 64, 0, 16));
}

// ---- SSE2 forms against the plain ones -----------------------------------------

#if defined(__SSE2__)

// The SIMD forms of the RGB32 conversion, each called by name; the AVX2 form
// only where the processor has it.
struct RgbForm {
    const char* name;
    Yv12ToRgb32Fn fn;
    // False if the processor lacks the instructions; the form is then skipped with a message.
    bool runs;
};

std::vector<RgbForm> RgbForms()
{
    std::vector<RgbForm> forms{{"sse2", ConvertYV12ToRGB32Sse2, true}};
#if defined(__x86_64__)
    // The build target decides whether the form exists, and the probe decides whether it may run.
    forms.push_back({"avx2", ConvertYV12ToRGB32Avx2, ProbeCpu().avx2});
#endif
    return forms;
}

TEST(PictureSimd, RgbConversionOfOddHeightsEqualsPlain)
{
    // The last row of an odd height has its chroma row to itself; widths
    // cover whole 32-pixel steps and every 8-pixel tail after them.
    for (const RgbForm& form : RgbForms()) {
        if (!form.runs) {
            std::printf("%s form: the processor lacks it\n", form.name);
            continue;
        }
        std::mt19937 rng(10);
        for (int w : {8, 16, 24, 32, 40, 56, 64, 72, 88, 136})
            for (int h : {1, 2, 3, 5, 9}) {
                // The chroma rows are rounded up: 5 luma rows need 3 chroma rows, the last of
                // which serves a single luma row.
                const size_t luma = size_t(w * h), chroma = size_t(w / 2) * size_t((h + 1) / 2);
                Guarded gy(luma), gu(chroma), gv(chroma);
                Fill(rng, gy.data(), luma);
                Fill(rng, gu.data(), chroma);
                Fill(rng, gv.data(), chroma);
                // Adds 0, 8 or 16 bytes of gap to each row.
                const int pitch = 4 * w + 8 * int(rng() % 3);
                Guarded a(size_t(pitch * h)), b(size_t(pitch * h));
                // Both outputs start with the same fill and are compared over the whole pitch, so
                // a form that writes into the gap is caught.
                std::memset(a.data(), 1, size_t(pitch * h));
                std::memset(b.data(), 1, size_t(pitch * h));
                // The SIMD forms are held to the 6-bit form and not to the table form, whose
                // values differ slightly.
                ConvertYV12ToRGB32SixBit(gy.data(), gu.data(), gv.data(), a.data(), pitch, w, h);
                form.fn(gy.data(), gu.data(), gv.data(), b.data(), pitch, w, h);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), size_t(pitch * h)), 0) << form.name << " " << w << "x" << h;
            }
    }
}

TEST(PictureSimd, ScaleFormsEqualPlain)
{
    // Each SIMD form by name; the source ends at a guard page, so a read past
    // the last pixel of the last row faults.
    struct Form {
        const char* name;
        ScaleFn fn;
        bool runs;
    };
    std::vector<Form> forms{{"sse2", ScaleRGB32Sse2, true}};
#if defined(__x86_64__)
    forms.push_back({"avx2", ScaleRGB32Avx2, ProbeCpu().avx2});
#endif
    struct Size {
        int sw, sh, dw, dh;
    };
    // Covers growing, shrinking and equal sizes. A source of 1 by 1 has no neighbour to
    // interpolate with, and widths such as 3, 9 and 13 leave a remainder after whole SIMD steps.
    const Size sizes[] = {
        {352, 288, 200, 150}, {352, 288, 704, 576}, {352, 288, 352, 288}, {1, 1, 9, 3},   {2, 2, 17, 5},
        {3, 7, 40, 2},        {16, 16, 15, 15},     {9, 4, 8, 4},         {13, 5, 100, 9}, {100, 9, 13, 5},
        {8, 2, 8, 1},         {64, 3, 3, 64},
    };
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("%s form: the processor lacks it\n", form.name);
            continue;
        }
        std::mt19937 rng(12);
        for (const Size& z : sizes) {
            const size_t in = size_t(z.sw * z.sh * 4), out = size_t(z.dw * z.dh * 4);
            Guarded src(in), a(out), b(out);
            Fill(rng, src.data(), in);
            ScaleRGB32Plain(src.data(), z.sw, z.sh, a.data(), z.dw, z.dh);
            // Twice: the second call reuses the plan of the first.
            for (int run = 0; run < 2; ++run) {
                // Refilled before each run, so the second run cannot pass on the output of the
                // first.
                std::memset(b.data(), 7, out);
                form.fn(src.data(), z.sw, z.sh, b.data(), z.dw, z.dh);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), out), 0)
                    << form.name << " " << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh;
            }
        }
    }
}

TEST(PictureSimd, EveryFormEqualsItsPlainReference)
{
    std::mt19937 rng(9);
    for (int w = 8; w <= 80; w += 8)
        for (int h : {2, 4, 6, 10}) {
            // The same gap of 0, 8 or 16 bytes is added to the RGB32, 565 and UYVY pitches.
            const int pad = int(rng() % 3) * 8;
            const size_t luma = size_t(w * h), chroma = luma / 4;
            // Every input plane ends at a guard page too.
            Guarded gy(luma), gu(chroma), gv(chroma);
            Fill(rng, gy.data(), luma);
            Fill(rng, gu.data(), chroma);
            Fill(rng, gv.data(), chroma);
            const uint8_t* y = gy.data();
            const uint8_t* u = gu.data();
            const uint8_t* v = gv.data();
            const int pitch = 4 * w + pad;
            {
                Guarded a(size_t(pitch * h)), b(size_t(pitch * h));
                std::memset(a.data(), 1, size_t(pitch * h));
                std::memset(b.data(), 1, size_t(pitch * h));
                ConvertYV12ToRGB32SixBit(y, u, v, a.data(), pitch, w, h);
                ConvertYV12ToRGB32Sse2(y, u, v, b.data(), pitch, w, h);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), size_t(pitch * h)), 0) << "rgb " << w << "x" << h;
                // The RGB32 picture feeds the other forms.
                Guarded c(size_t(pitch * h)), d(size_t(pitch * h));
                // The adjustment works in place, so each form gets its own copy, and a stays as it
                // was for the 565 conversion below.
                std::memcpy(c.data(), a.data(), size_t(pitch * h));
                std::memcpy(d.data(), a.data(), size_t(pitch * h));
                // Brightness from -256 to 256 and contrast from 0 to 32, the span that
                // ColorAdjustFromExport yields for 0 to 128.
                const int32_t bright = int32_t(rng() % 513) - 256, contrast = int32_t(rng() % 33);
                AdjustBrightContrastPlain(c.data(), w, h, pitch, bright, contrast);
                AdjustBrightContrastSse2(d.data(), w, h, pitch, bright, contrast);
                ASSERT_EQ(std::memcmp(c.data(), d.data(), size_t(pitch * h)), 0) << "bright/contrast " << w;
                const int p565 = 2 * w + pad;
                Guarded e(size_t(p565 * h)), f(size_t(p565 * h));
                std::memset(e.data(), 2, size_t(p565 * h));
                std::memset(f.data(), 2, size_t(p565 * h));
                ConvertRGB32ToRGB565Plain(a.data(), pitch, e.data(), p565, w, h);
                ConvertRGB32ToRGB565Sse2(a.data(), pitch, f.data(), p565, w, h);
                ASSERT_EQ(std::memcmp(e.data(), f.data(), size_t(p565 * h)), 0) << "565 " << w;
            }
            {
                const int upitch = 2 * w + pad;
                Guarded a(size_t(upitch * h)), b(size_t(upitch * h));
                std::memset(a.data(), 3, size_t(upitch * h));
                std::memset(b.data(), 3, size_t(upitch * h));
                ConvertYV12ToUYVYPlain(y, u, v, a.data(), upitch, w, h);
                ConvertYV12ToUYVYSse2(y, u, v, b.data(), upitch, w, h);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), size_t(upitch * h)), 0) << "uyvy " << w;
                const int ow = w / 2, oh = h / 2;
                Guarded c(size_t(ow * oh * 2)), d(size_t(ow * oh * 2));
                // A UYVY group covers two pixels, so the half form needs an even output width.
                // Heights of 2, 6 and 10 give odd output heights of 1, 3 and 5.
                if (ow % 2 == 0) {
                    ConvertYV12ToUYVYHalfPlain(y, u, v, c.data(), ow, oh);
                    ConvertYV12ToUYVYHalfSse2(y, u, v, d.data(), ow, oh);
                    ASSERT_EQ(std::memcmp(c.data(), d.data(), size_t(ow * oh * 2)), 0) << "uyvy half " << w;
                }
            }
            {
                // Scaling to sizes around the source, both ways.
                const int dw = 8 + int(rng() % 200), dh = 1 + int(rng() % 40);
                // Uses a fresh source with tight rows, because the scaler takes no pitch.
                Guarded rgbSrc(size_t(w * h * 4));
                Fill(rng, rgbSrc.data(), size_t(w * h * 4));
                Guarded a(size_t(dw * dh * 4)), b(size_t(dw * dh * 4));
                ScaleRGB32Plain(rgbSrc.data(), w, h, a.data(), dw, dh);
                ScaleRGB32Sse2(rgbSrc.data(), w, h, b.data(), dw, dh);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), size_t(dw * dh * 4)), 0) << "scale " << w << "x" << h
                                                                                  << " to " << dw << "x" << dh;
            }
            // Level 0 must leave the plane as it is, and level 7 lies above the strongest level,
            // so both limits are compared as well.
            for (int level = 0; level <= 7; ++level) {
                Guarded a(luma), b(luma);
                std::memcpy(a.data(), y, luma);
                std::memcpy(b.data(), y, luma);
                FilterSharpenPlain(a.data(), w, h, level);
                FilterSharpenSse2(b.data(), w, h, level);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), luma), 0) << "sharpen " << w << " level " << level;
            }
            // With a height of 2 a field has a single row and there is nothing to interpolate
            // between.
            if (h >= 4)
                for (int mode = 0; mode < 2; ++mode) {
                    // The pitches of source and destination differ, so a form that confuses them
                    // does not match.
                    const int fpitch = w + pad, dpitch = w + 8;
                    Guarded fields(size_t(fpitch * h));
                    Fill(rng, fields.data(), size_t(fpitch * h));
                    Guarded a(size_t(dpitch * h)), b(size_t(dpitch * h));
                    std::memset(a.data(), 4, size_t(dpitch * h));
                    std::memset(b.data(), 4, size_t(dpitch * h));
                    const uint8_t* f1 = fields.data();
                    // The second field follows the first in the same buffer and ends at the guard
                    // page.
                    const uint8_t* f2 = f1 + fpitch * (h / 2);
                    DeinterlacePlain(f1, f2, a.data(), w, h, fpitch, dpitch, mode);
                    DeinterlaceSse2(f1, f2, b.data(), w, h, fpitch, dpitch, mode);
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), size_t(dpitch * h)), 0) << "deinterlace " << w;
                }
        }
}

#endif

// ---- against libswscale ------------------------------------------------------

class AgainstSwscale : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(AgainstSwscale, BothFormsStayNearTheBt601Conversion)
{
    const auto [w, h] = GetParam();
    // The source picture is made by the ffmpeg program, so the test cannot run without it.
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = (dir.path() / "src.yuv").string();
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                 std::to_string(h) + " -frames:v 1 -pix_fmt yuv420p -f rawvideo " + file),
              0);
    const std::vector<uint8_t> src = oxtest::readFile(file);
    // Checked before the plane pointers are formed, since a short file would put them past the
    // end.
    ASSERT_EQ(src.size(), size_t(w * h * 3 / 2));
    const uint8_t* y = src.data();
    // The yuv420p layout puts U before V, unlike YV12.
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + w * h / 4;
    // libswscale: BT.601, limited range in, full range out, chroma by nearest sample.
    SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT | SWS_ACCURATE_RND,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
    // The 0 marks limited range on the input and the 1 full range on the output. Brightness stays
    // 0, and contrast and saturation are 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(ctx, coeffs, 0, coeffs, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> ref(size_t(w * h * 4));
    const uint8_t* in[3] = {y, u, v};
    const int inStride[3] = {w, w / 2, w / 2};
    uint8_t* out[1] = {ref.data()};
    const int outStride[1] = {w * 4};
    sws_scale(ctx, in, inStride, 0, h, out, outStride);
    sws_freeContext(ctx);
    struct Form {
        const char* name;
        Yv12ToRgb32Fn fn;
        int maxDiff;     // recorded: table 3, 6-bit 2
        double meanDiff; // recorded: table 0.63, 6-bit 0.18
    };
    // The limits sit just above the recorded means and at the recorded maxima, so a small loss of
    // accuracy in either form fails the test.
    const Form forms[] = {{"table", ConvertYV12ToRGB32Table, 3, 0.7}, {"6-bit", ConvertYV12ToRGB32SixBit, 2, 0.25}};
    for (const Form& f : forms) {
        std::vector<uint8_t> ours(size_t(w * h * 4));
        f.fn(y, u, v, ours.data(), w * 4, w, h);
        int maxDiff = 0;
        double sum = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The fourth byte is not a colour and stays out of both figures.
            if (i % 4 == 3)
                continue;
            const int d = std::abs(int(ours[i]) - int(ref[i]));
            maxDiff = std::max(maxDiff, d);
            sum += d;
        }
        // Three colour bytes per pixel were summed, hence the factor 3.
        const double mean = sum / double(w * h * 3);
        EXPECT_LE(maxDiff, f.maxDiff) << f.name;
        EXPECT_LE(mean, f.meanDiff) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AgainstSwscale, ::testing::Values(std::make_pair(352, 288), std::make_pair(704, 576)),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(c.first, "x", c.second); });

// ---- the routines of the decode thread ----------------------------------------


TEST(DecodeThreadRoutines, FieldsAreDeinterlacedAndTheFilterSharpens)
{
    const int w = 32, h = 16;
    std::mt19937 rng(17);
    std::vector<uint8_t> picture(size_t(w * h * 3 / 2));
    Fill(rng, picture.data(), picture.size());
    // Scratch space handed to the routine, which rewrites the picture in place while it still
    // needs the old rows.
    std::vector<uint8_t> line(static_cast<size_t>(kLineBufferBytes));
    for (const bool second : {false, true}) {
        // want starts as a full copy and only its luma is replaced, so comparing the whole buffers
        // also proves that the chroma planes are left alone.
        std::vector<uint8_t> got = picture, want = picture;
        pictureRoutines().separateFields(got.data(), w, h, line.data(), second);
        // First field in the upper half of the luma plane, the second in the lower half.
        DeinterlacePlain(picture.data(), picture.data() + w * h / 2, want.data(), w, h, w, w, second ? 1 : 0);
        EXPECT_EQ(got, want) << second;
    }
    std::vector<uint8_t> got = picture, want = picture;
    // Level 0 must change nothing, so got still equals the source when level 4 is applied to it
    // next.
    pictureRoutines().filter(got.data(), w, h, 0);
    EXPECT_EQ(got, picture);
    pictureRoutines().filter(got.data(), w, h, 4);
    FilterSharpenPlain(want.data(), w, h, 4);
    EXPECT_EQ(got, want);
    // A picture larger than the line buffer is left alone.
    std::vector<uint8_t> big(size_t(720 * 576 * 3 / 2), 9);
    pictureRoutines().separateFields(big.data(), 720, 576, line.data(), false);
    EXPECT_EQ(big, std::vector<uint8_t>(big.size(), 9));
}

}  // namespace picture_convert_test
