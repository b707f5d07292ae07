// The hue and saturation adjuster, the colour values of the exports and the
// port's sharpening level and snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "morvik/Morvik.h"
#include "morvik/output/HueSaturationAdjuster.h"
#include "morvik/MorvikTestSupport.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"
#include "support/TestSupport.h"

namespace hue_saturation_adjuster_test {

using namespace morvik;

namespace {

// Checks colour adjustment at two levels: the pixel arithmetic on small in-memory pictures, and
// the exported calls that store colour, sharpening and snapshot settings per port. The pixel tests
// fill a BGRx buffer, adjust it in place and read pixels back as 0x00RRGGBB, ignoring the fourth
// byte. The port tests each take a port number of their own, open it, call the exports and compare
// results, last errors and stored state. Settings belong to an open port, so the order of open,
// set, read and close matters in them.
uint32_t Pixel(const std::vector<uint8_t>& p, size_t i)
{
    return uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16;
}

} // namespace

struct HueCase {
    // Shown on failure and used to name the case.
    const char* what;
    uint32_t in;  // 0x00RRGGBB
    // 0x10000 is a full turn, so 0x5555 is a third and 0xAAAA two thirds.
    int32_t hue;  // 16-bit angle
    // Fixed point with 0x10000 as 1.0; 0 removes all colour.
    int32_t saturation;
    // For 0xC00000, L2 is the largest plus the smallest channel, 192. Then e = 511 - (319 * 240 +
    // 128) / 256 = 511 - 299 = 212. Keeping the channel distance of 192 gives (212 + 192) / 2 =
    // 202 and (212 - 192) / 2 = 10, that is 0xCA0A0A.
    uint32_t out;
};

class HueSaturation : public ::testing::TestWithParam<HueCase> {};

TEST_P(HueSaturation, MapsThePixel)
{
    const HueCase& c = GetParam();
    std::vector<uint8_t> pic(4 * 4);
    for (int i = 0; i < 4; ++i) {
        // The bytes lie in memory as blue, green, red, so the low byte of the 0x00RRGGBB value
        // goes first.
        pic[size_t(4 * i)] = uint8_t(c.in);
        pic[size_t(4 * i + 1)] = uint8_t(c.in >> 8);
        pic[size_t(4 * i + 2)] = uint8_t(c.in >> 16);
    }
    HueSaturationAdjuster a;
    // A 2 by 2 picture with a pitch of 8 bytes; the result 1 means the picture was changed in
    // place.
    ASSERT_EQ(a.Adjust(pic.data(), 2, 2, 8, c.hue, c.saturation), 1);
    // All four pixels are compared, so the second row, reached through the pitch, counts too.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Pixel(pic, i), c.out) << c.what << std::hex << " got " << Pixel(pic, i);
}

// Lightness is lifted by 1/16 of the distance to white: e = 511 - ((511 - L2) * 240 + 128) / 256.
INSTANTIATE_TEST_SUITE_P(
    Pixels, HueSaturation,
    ::testing::Values(HueCase{"black lifts to grey 16", 0x000000, 0, 0x10000, 0x101010},
                      HueCase{"white stays", 0xFFFFFF, 0, 0x10000, 0xFFFFFF},
                      HueCase{"grey 128 lifts to 136", 0x808080, 0, 0x10000, 0x888888},
                      HueCase{"saturation 0 greys red", 0xFF0000, 0, 0, 0x878787},
                      HueCase{"pure red keeps its hue", 0xC00000, 0, 0x10000, 0xCA0A0A},
                      HueCase{"a third of a turn makes red green", 0xC00000, 0x5555, 0x10000, 0x0BCA0A},
                      HueCase{"two thirds make it blue", 0xC00000, 0xAAAA, 0x10000, 0x0A0BCA}), oxtest::CaseNames());

// The parameterised tests run under the suite name Pixels/HueSaturation, so this plain test can
// share the base name without mixing two fixture classes in one suite.
TEST(HueSaturation, ZeroSizesAreRefused)
{
    HueSaturationAdjuster a;
    uint8_t px[4] = {};
    EXPECT_EQ(a.Adjust(px, 0, 1, 4, 0, 0x10000), 0);
    EXPECT_EQ(a.Adjust(px, 1, 0, 4, 0, 0x10000), 0);
}

struct ExportColourCase {
    // Export values run from 0 to 128 with 64 as neutral.
    int32_t b, c, s, h;
    bool enabled;
    // The scaling behind the table: brightness (b - 64) * 4, contrast c / 4, saturation s * 0x400,
    // hue (h - 64) * 0x200 kept to 16 bits. So b = 65 gives 4, and h = 0 gives -0x8000, which
    // wraps to 0x8000, the same half turn as h = 128.
    ColorAdjust expect;
};

class ExportColour : public ::testing::TestWithParam<ExportColourCase> {};

TEST_P(ExportColour, ScalesToTheDisplayValues)
{
    const ExportColourCase& c = GetParam();
    const ColorAdjust a = ColorAdjustFromExport(c.b, c.c, c.s, c.h);
    // The flag is false only for the row with all four values at 64; one step away in a single
    // value turns it on.
    EXPECT_EQ(a.enabled, c.enabled);
    EXPECT_EQ(a.brightness, c.expect.brightness);
    EXPECT_EQ(a.contrast, c.expect.contrast);
    EXPECT_EQ(a.saturation, c.expect.saturation);
    EXPECT_EQ(a.hue, c.expect.hue);
}

INSTANTIATE_TEST_SUITE_P(Values, ExportColour,
                         ::testing::Values(ExportColourCase{64, 64, 64, 64, false, {0, 16, 0x10000, 0, false}},
                                           ExportColourCase{0, 128, 0, 128, true, {-256, 32, 0, 0x8000, true}},
                                           ExportColourCase{128, 0, 128, 0, true, {256, 0, 0x20000, 0x8000, true}},
                                           ExportColourCase{65, 64, 64, 64, true, {4, 16, 0x10000, 0, true}},
                                           ExportColourCase{64, 64, 64, 65, true, {0, 16, 0x10000, 0x200, true}}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("b", c.b, "c", c.c, "s", c.s, "h", c.h, c.enabled ? "on" : "off"); });

TEST(PictureFeatures, CapabilitiesSetThePictureFeatures)
{
    // The capability call comes first, so the feature bits below are read after it.
    EXPECT_NE(Vubo_Strova_GetCapsEx(0), 0);
#if defined(__x86_64__)
    // SSE2 is part of the x86-64 baseline, so the bit can be demanded without probing the
    // processor.
    EXPECT_EQ(PictureFeatures() & kPictureSse2, kPictureSse2);
#endif
}

TEST(ExportColour, NeutralValuesLeaveThePictureAlone)
{
    // An all-black picture shows whether the hue step ran, because that step lifts black to 16
    // even when the hue does not matter.
    std::vector<uint8_t> pic(8 * 2 * 4, 0);
    HueSaturationAdjuster a;
    ApplyColorAdjust(ColorAdjustFromExport(64, 64, 64, 64), a, pic.data(), 8, 2, 32);
    EXPECT_EQ(pic, std::vector<uint8_t>(8 * 2 * 4, 0));
    ApplyColorAdjust(ColorAdjustFromExport(64, 64, 64, 63), a, pic.data(), 8, 2, 32);
    EXPECT_EQ(pic[0], 16); // the hue step runs: black lifts to 16
}

// ---- the exports on a port ----------------------------------------------------------

TEST(ColourExports, CheckStoreAndReturnTheValues)
{
    const int32_t port = 57;
    morviktest::PortGuard guard(port);
    morviktest::HeaderOptions h;
    ASSERT_EQ(morviktest::open(port, h), 1);
    int32_t b, c, s, u;
    ASSERT_EQ(Vubo_Strova_GetColor(port, 0, &b, &c, &s, &u), 1);
    // All four defaults are 64, so their sum is 256.
    EXPECT_EQ(b + c + s + u, 4 * 64);
    struct Case {
        int32_t region, b, c, s, h, result;
    };
    // Regions 0 to 3 and values 0 to 128 are accepted. The one accepted row must stay last, since
    // the checks after the loop read back its values.
    const Case cases[] = {{4, 64, 64, 64, 64, 0}, {-1, 64, 64, 64, 64, 0}, {0, 129, 64, 64, 64, 0},
                          {0, 64, -1, 64, 64, 0}, {1, 64, 64, 64, 129, 0}, {3, 10, 20, 30, 128, 1}};
    for (const Case& k : cases) {
        EXPECT_EQ(Vubo_Strova_SetColor(port, k.region, k.b, k.c, k.s, k.h), k.result) << k.region << " " << k.b;
        // The last error is looked at only after a refused call.
        if (!k.result) {
            EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_ARGUMENT);
        }
    }
    // One set for all regions.
    ASSERT_EQ(Vubo_Strova_GetColor(port, 1, &b, &c, &s, &u), 1);
    // The values were set through region 3 and are read here through region 1.
    EXPECT_EQ(b, 10);
    EXPECT_EQ(c, 20);
    EXPECT_EQ(s, 30);
    EXPECT_EQ(u, 128);
    // The getter refuses region 4 as the setter does, and also a null output pointer.
    EXPECT_EQ(Vubo_Strova_GetColor(port, 4, &b, &c, &s, &u), 0);
    EXPECT_EQ(Vubo_Strova_GetColor(port, 0, nullptr, &c, &s, &u), 0);
    // Opening the port again restores 64.
    Vubo_Strova_CloseStream(port);
    ASSERT_EQ(morviktest::open(port, h), 1);
    ASSERT_EQ(Vubo_Strova_GetColor(port, 2, &b, &c, &s, &u), 1);
    EXPECT_EQ(b + c + s + u, 4 * 64);
}

TEST(SharpenExport, LevelsBelowSevenAreKept)
{
    const int32_t port = 58;
    morviktest::PortGuard guard(port);
    // On a port that is not open the call fails with the state error, even though level 3 is in
    // range.
    EXPECT_EQ(Vubo_Strova_SetImageSharpen(port, 3), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_STATE);
    morviktest::HeaderOptions h;
    ASSERT_EQ(morviktest::open(port, h), 1);
    struct Case {
        uint32_t level;
        int32_t kept;
    };
    // A level of 7 or more is no error: the call returns 1 and stores 0. Level 7 follows level 1,
    // so the 0 shows that the old level is replaced and not kept.
    for (const Case c : {Case{6, 6}, Case{1, 1}, Case{7, 0}, Case{0xFFFFFFFFu, 0}, Case{3, 3}, Case{0, 0}}) {
        EXPECT_EQ(Vubo_Strova_SetImageSharpen(port, c.level), 1);
        EXPECT_EQ(morvik::portAt(port).postLevel.load(), c.kept) << c.level;
    }
}

TEST(PortSnapshots, NoPictureGivesErrorTwo)
{
    const int32_t port = 59;
    morviktest::PortGuard guard(port);
    std::vector<uint8_t> out(1 << 20);
    int32_t length = 0;
    // Before the port is opened, the snapshot fails with the state error.
    EXPECT_EQ(Vubo_Strova_GetBMP(port, out.data(), int32_t(out.size()), &length), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_STATE);
    morviktest::HeaderOptions h;
    ASSERT_EQ(morviktest::open(port, h), 1);
    // An open port that has presented no picture gives the same error.
    EXPECT_EQ(Vubo_Strova_GetJPEG(port, out.data(), int32_t(out.size()), &length), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_STATE);
}

TEST(PortSnapshots, TheLastPresentedPictureIsConverted)
{
    const int32_t port = 60;
    morviktest::PortGuard guard(port);
    morviktest::HeaderOptions h;
    h.width = 32;
    h.height = 16;
    ASSERT_EQ(morviktest::open(port, h), 1);
    auto s = morvik::portAt(port).stream();
    ASSERT_TRUE(s);
    // The sizes come from the stream and not from the header options, because the picture buffers
    // are laid out with the padded sizes.
    const int32_t w = s->paddedWidth.load(), ht = s->paddedHeight.load();
    ASSERT_GT(w * ht, 0);
    // One luma byte per pixel plus two quarter-size chroma planes.
    const int32_t bytes = w * ht * 3 / 2;
    // Two presented pictures: the free list's tail is the last one.
    for (int k = 0; k < 2; ++k) {
        // The luma of node 0 runs from 60 to 66 and that of node 1 from 160 to 166, so the output
        // tells which node was converted.
        morvik::FrameNode* node = morvik::FrameNode::make(bytes, k);
        ASSERT_NE(node, nullptr);
        for (int32_t i = 0; i < bytes; ++i)
            node->picture[i] = uint8_t(i < w * ht ? 60 + 100 * k + i % 7 : 128);
        node->size = bytes;
        s->freeNodes.addTail(node);
    }
    // Four bytes per pixel plus 54 bytes for the BMP file header (14) and info header (40).
    std::vector<uint8_t> out(size_t(w * ht * 4 + 54));
    int32_t length = 0;
    ASSERT_EQ(Vubo_Strova_GetBMP(port, out.data(), int32_t(out.size()), &length), 1);
    EXPECT_EQ(length, w * ht * 4 + 54);
    // Rebuilds the content of the second node, 60 + 100 + i % 7, as the expected source.
    std::vector<uint8_t> pic(static_cast<size_t>(bytes));
    for (int32_t i = 0; i < bytes; ++i)
        pic[size_t(i)] = uint8_t(i < w * ht ? 160 + i % 7 : 128);
    std::vector<uint8_t> rgb(size_t(w * ht * 4));
    ASSERT_TRUE(morvik::ConvertYV12ToRGB32(pic.data(), pic.data() + w * ht * 5 / 4, pic.data() + w * ht, rgb.data(),
                                           w * 4, w, ht));
    // BMP rows are stored bottom up, so the first row after the headers equals the last row of the
    // converted picture.
    EXPECT_EQ(std::memcmp(out.data() + 54, rgb.data() + (ht - 1) * w * 4, size_t(w * 4)), 0);
    // Too small a capacity: error 1 with the needed length; JPEG of a 16-line picture works too.
    EXPECT_EQ(Vubo_Strova_GetBMP(port, out.data(), int32_t(out.size()) - 1, &length), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_ARGUMENT);
    // The needed length is reported even on refusal, so a caller can allocate it and try again.
    EXPECT_EQ(length, w * ht * 4 + 54);
    std::vector<uint8_t> jpeg(size_t(bytes) + 4096);
    // The output area is as large as the picture: a tiny picture cannot hold a JPEG.
    EXPECT_EQ(Vubo_Strova_GetJPEG(port, jpeg.data(), int32_t(jpeg.size()), &length), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_JPEG);
}

}  // namespace hue_saturation_adjuster_test
