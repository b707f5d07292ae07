/*
 * Pins down the results of the colour conversion, the gradient fill, the UTF-8 to code page 1252
 * mapping and the resource look-up, against fixed values or a second calculation made in the test.
 * The tests share no fixture, and the buffers they fill are local. Colours go in as 0xRRGGBB,
 * while gradient pixels lie in memory as blue, green, red. The resource test registers its entries
 * through free functions and does not take them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/text/Cp1252.h"
#include "core/data/PixelConvert.h"
#include "core/files/ResourceTable.h"

namespace pixel_convert_test {

using namespace ox;

namespace {

// Y goes in the low byte, so yuv(76, 84, 255) is 0xFF544C. Nothing is masked: a part above 255
// would run into its neighbour.
uint32_t yuv(uint32_t y, uint32_t cb, uint32_t cr)
{
    return y | cb << 8 | cr << 16;
}

} // namespace

TEST(PixelConvert, RgbToYuvAndBack)
{
    struct Case {
        uint32_t rgb;
        uint32_t yuv;
    } cases[] = {
        {0xFFFFFF, yuv(255, 128, 128)},
        {0x000000, yuv(0, 128, 128)},
        // Red: Y = 19595*255 >> 16 = 76; Cb = (-11058*255 >> 16) + 128 = 84 (arithmetic shift);
        // Cr = (32768*255 >> 16) + 128 = 255.
        {0xFF0000, yuv(76, 84, 255)},
        {0x00FF00, yuv(149, 43, 21)},
        {0x0000FF, yuv(29, 255, 107)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RgbToYuv(c.rgb), c.yuv) << std::hex << c.rgb;
    }
    EXPECT_EQ(YuvToRgb(yuv(0, 128, 128)), 0u);
    EXPECT_EQ(YuvToRgb(yuv(255, 128, 128)), 0xFFFFFFu);
    // Out-of-range results clamp: Y 255 with Cr 255 has red above 255.
    EXPECT_EQ(YuvToRgb(yuv(255, 128, 255)) >> 16, 255u);
    // The lower clamp: red would be about 1.402 * (0 - 128) = -179 here.
    EXPECT_EQ(YuvToRgb(yuv(0, 128, 0)) >> 16, 0u);
    // Grey levels survive the round trip.
    for (uint32_t g = 0; g < 256; ++g) {
        // The factor copies g into all three bytes: 0x7F becomes 0x7F7F7F.
        const uint32_t grey = g * 0x010101;
        EXPECT_EQ(YuvToRgb(RgbToYuv(grey)), grey) << g;
    }
}

TEST(PixelConvert, MatricesAreTheJfifOnes)
{
    float m[18];
    MakeYuvMatrices(m);
    // Nine factors from RGB to Y, Cb and Cr, row by row, then nine for the way back. The first row
    // adds up to 1 and the next two to 0, which is why a grey has no colour part.
    const float expect[18] = {0.299f, 0.587f, 0.114f, -0.16874f, -0.33126f, 0.5f, 0.5f, -0.41869f, -0.08131f,
                              1, 0, 1.402f, 1, -0.34414f, -0.71414f, 1, 1.772f, 0};
    for (int i = 0; i < 18; ++i)
        EXPECT_FLOAT_EQ(m[i], expect[i]) << i;
}

TEST(PixelConvert, GradientOfEqualColoursIsFlat)
{
    for (int bpp : {3, 4}) {
        // Both pixel sizes take 8 bytes a line: 2 * 3 = 6 is rounded up to 8, and 2 * 4 is 8
        // already.
        std::vector<uint8_t> buf(2 * 8, 0xEE);
        FillGradient(buf.data(), 2, 2, 2, 4, bpp, 0x123456, 0x123456, 0x123456, 0x123456, false, false);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                const uint8_t* p = buf.data() + y * 8 + x * bpp;
                EXPECT_EQ(p[0], 0x56);
                EXPECT_EQ(p[1], 0x34);
                EXPECT_EQ(p[2], 0x12);
                if (bpp == 4) {
                    EXPECT_EQ(p[3], 0xEE) << "the fourth byte stays";
                }
            }
        }
    }
}

TEST(PixelConvert, GradientFollowsTheFixedPointSteps)
{
    // 5 x 3 at 3 bytes a pixel, lines rounded up to 16 bytes; blue only.
    const int w = 5, h = 3, line = 16;
    std::vector<uint8_t> buf(line * h, 0);
    FillGradient(buf.data(), w, h, w, 4, 3, 0x000000, 0x0000FF, 0x000064, 0x0000C8, false, false);
    for (int y = 0; y < h; ++y) {
        const int32_t leftStep = (100 * 65536 + h / 2) / h;
        const int32_t rightStep = (200 * 65536 + h / 2 - 255 * 65536) / h;
        const int32_t left = y * leftStep;
        const int32_t right = 255 * 65536 + y * rightStep;
        const int32_t step = (right - left + w / 2) / w;
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(buf[y * line + x * 3], (left + x * step) >> 16) << x << "," << y;
    }
    EXPECT_EQ(buf[0], 0);
    // Swapped and bottom-up: both flips cancel out.
    std::vector<uint8_t> again(line * h, 0);
    FillGradient(again.data(), w, h, w, 4, 3, 0x000064, 0x0000C8, 0x000000, 0x0000FF, true, false);
    EXPECT_EQ(again, buf);
    std::vector<uint8_t> flipped(line * h, 0);
    FillGradient(flipped.data(), w, h, w, 4, 3, 0x000000, 0x0000FF, 0x000064, 0x0000C8, false, true);
    // Whole lines are compared, so the padding byte has to stay 0 as well.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(&flipped[(h - 1 - y) * line], &buf[y * line], line)) << y;
    // Zero sizes write nothing.
    std::vector<uint8_t> untouched(16, 7);
    FillGradient(untouched.data(), 0, 2, 2, 4, 4, 1, 2, 3, 4, false, false);
    FillGradient(untouched.data(), 2, 0, 2, 4, 4, 1, 2, 3, 4, false, false);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 7));
}

TEST(Cp1252, MapsUtf8ToGlyphCodes)
{
    struct Case {
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {"Abc", "Abc"},
        {"\xC3\xA4\xC3\x9F", "\xE4\xDF"},     // ä ß
        {"\xE2\x82\xAC", "\x80"},             // €
        {"\xE2\x80\x94", "\x97"},             // em dash
        {"\xD0\x96", "?"},                    // Cyrillic Zhe: outside
        {"\xF0\x9F\x98\x80x", "?x"},          // emoji
        {"\xC3", "?"},                        // cut sequence
        {"a\nb\tc", "a\nb\tc"},
    };
    // A character without a code gives one '?' however many bytes it takes, and reading goes on
    // right behind it, so the x after the emoji is kept.
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToCp1252(c.utf8), std::string(c.bytes)) << c.utf8;
    EXPECT_EQ(cp1252CodePoint(0x80), 0x20ACu);
    EXPECT_EQ(cp1252CodePoint(0x81), 0u);
    EXPECT_EQ(cp1252CodePoint(0xE4), 0xE4u);
}

TEST(ResourceTable, FindsByTypeAndNameIgnoringCase)
{
    static const uint8_t block[] = {1, 2, 3};
    // The look-up returns the registered address itself, so the block has to outlive its entry;
    // static storage sees to that.
    registerResource("TESTDATA", "Thing", block, sizeof(block));
    registerResource("TESTDATA", resourceIdName(42), block, 2);
    auto found = findResource("testdata", "THING");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.data(), block);
    EXPECT_EQ(findResource("TESTDATA", 42).size(), 2u);
    EXPECT_TRUE(findResource("TESTDATA", "Other").empty());
    EXPECT_TRUE(findResource("OTHER", "Thing").empty());
}

}  // namespace pixel_convert_test
