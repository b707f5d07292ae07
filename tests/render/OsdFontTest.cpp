/*
 * Checks the built-in OSD fonts and pictures found through findResource, and the parsing that
 * COsdCanvas::addFont does on a font block. The resource tests compare metrics and sizes with
 * fixed values and, where a generator is built in, the font files with freshly generated ones. The
 * loading tests build small blocks with FontBlock, damage them or hand over their memory, then
 * look at the returned pointer and at fontCount. A null font means refusal, and a refused block
 * leaves nothing in the canvas.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "CanvasSupport.h"
#include "core/files/ResourceTable.h"
#include "render/picture/RenderResources.h"
#include "support/TestSupport.h"

namespace osd_font_test {

using namespace ox;
using namespace canvastest;

TEST(FontResources, EveryFontHasItsMetrics)
{
    struct Case {
        const char* name;
        int32_t maxAdvance, lineHeight, advanceA, advanceSpace;
    } cases[] = {
        {"ARIAL5", 8, 10, 6, 3},  {"ARIAL6", 8, 10, 6, 3},   {"ARIAL8", 11, 13, 8, 4},
        {"ARIAL10", 13, 16, 9, 5}, {"ARIAL12", 16, 19, 11, 6},
    };
    COsdCanvas canvas;
    for (const Case& c : cases) {
        COsdFont* font = addBuiltInFont(canvas, c.name);
        ASSERT_NE(font, nullptr) << c.name;
        EXPECT_EQ(font->maxAdvance(), c.maxAdvance) << c.name;
        EXPECT_EQ(font->lineHeight(), c.lineHeight) << c.name;
        EXPECT_EQ(font->glyph('A').advance, c.advanceA) << c.name;
        EXPECT_EQ(font->glyph(' ').advance, c.advanceSpace) << c.name;
        // A space has an advance but no rows, so it moves the text on without needing a bitmap.
        EXPECT_EQ(font->glyph(' ').height, 0) << c.name;
        EXPECT_TRUE(font->alpha());
        EXPECT_EQ(font->headerValues()[0], 16);
        EXPECT_EQ(font->headerValues()[1], 19);
        EXPECT_EQ(font->headerValues()[2], 16);
        auto block = findResource(kResourceTypeBinData, c.name);
        // Stops the test before block[16] is read from a block shorter than the 20-byte header.
        ASSERT_GE(block.size(), 20u);
        EXPECT_EQ(block[0], 20);
        EXPECT_EQ(block[16], 4);
        // Every printable glyph is there.
        for (int code = 0x21; code < 0x7F; ++code)
            EXPECT_GT(font->glyph(static_cast<uint8_t>(code)).height, 0) << c.name << " " << code;
    }
    auto five = findResource(kResourceTypeBinData, "ARIAL5");
    auto six = findResource(kResourceTypeBinData, "ARIAL6");
    // std::equal reads as many bytes from the second range as the first one holds, so the sizes
    // have to agree before it runs.
    ASSERT_EQ(five.size(), six.size());
    EXPECT_TRUE(std::equal(five.begin(), five.end(), six.begin()));
}

TEST(FontResources, PicturesAreRegistered)
{
    RegisterRenderResources();
    COsdCanvas canvas;
    for (const char* name : {"ICONALARM", "ICONVMS"}) {
        auto block = findResource(kResourceTypeIconData, name);
        ASSERT_FALSE(block.empty()) << name;
        COsdImage* image = canvas.addDib(false, block.data(), block.size(), 0, 0, 255);
        ASSERT_NE(image, nullptr) << name;
        EXPECT_EQ(canvas.imageWidth(image), 16);
    }
    auto logo = findResource(kResourceTypeBitmap, kLogoBitmapId);
    ASSERT_FALSE(logo.empty());
    COsdImage* image = canvas.addDib(true, logo.data(), logo.size(), 0, 0, 255);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(canvas.imageWidth(image), 42);
    EXPECT_EQ(canvas.imageHeight(image), 29);
    // A DIB resource starts with its BITMAPINFOHEADER, without a file header, which puts the low
    // byte of biBitCount at offset 14.
    EXPECT_EQ(logo[14], 24) << "24 bits a pixel";
}

#ifdef OXLEN_FONTGEN
TEST(FontResources, GeneratorReproducesCommittedFonts)
{
    oxtest::TempDir dir;
    const std::string command = std::string(OXLEN_FONTGEN) + " " + dir.path().string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string source = oxtest::sourceDir().string();
    for (const char* name : {"ARIAL5", "ARIAL6", "ARIAL8", "ARIAL10", "ARIAL12"}) {
        const std::string made = oxtest::readFileString(dir.file(std::string(name) + ".bin"));
        const std::string committed =
            oxtest::readFileString(std::string(source) + "/render/resources/" + name + ".bin");
        // Two empty strings would compare equal below, so the generated file must have content for
        // the comparison to mean anything.
        EXPECT_FALSE(made.empty());
        EXPECT_EQ(made, committed) << name << ": remake with tools/fontgen";
    }
}
#endif

TEST(FontLoading, RefusesBadBlocks)
{
    FontBlock f;
    f.glyph('a', 4, 1, {"F0F", "0F0"});
    const std::vector<uint8_t> good = f.bytes();
    // The header takes 20 bytes and one record 20, so the record of 'a' (97) starts at 20 + 97 *
    // 20 = 1960. Within it the cases below write the width at 0, advance at 4, height at 8, top at
    // 12 and bitmap offset at 16.
    const size_t recA = 20 + 'a' * 20;
    // Header and 256 records take 20 + 256 * 20 = 5140 bytes, so the block cut to 5139 is one byte
    // short of a whole table.
    struct Case {
        const char* what;
        size_t at;        // where to write, SIZE_MAX for none
        int32_t value;
        size_t cutBytes;  // bytes removed from the end
        bool accepted;
    } cases[] = {
        {"good", SIZE_MAX, 0, 0, true},
        {"bits per pixel 8", 16, 8, 0, false},
        {"bits per pixel 1", 16, 1, 0, false},
        {"last bitmap byte missing", SIZE_MAX, 0, 1, false},
        {"records cut", SIZE_MAX, 0, good.size() - 5139, false},
        {"header only", SIZE_MAX, 0, good.size() - 20, false},
        {"offset past the end", recA + 16, 1 << 20, 0, false},
        {"negative offset", recA + 16, -4, 0, false},
        {"huge height", recA + 8, 0x40000000, 0, false},
        {"negative width", recA, -3, 0, false},
        {"huge advance", recA + 4, 1325400064, 0, false},
        {"huge negative top", recA + 12, -(1 << 30), 0, false},
        {"height 0 needs no bitmap", recA + 8, 0, 3, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block = good;
        if (c.at != SIZE_MAX)
            putI32(block, c.at, c.value);
        block.resize(block.size() - c.cutBytes);
        COsdCanvas canvas;
        // Ownership stays with the test here; block is declared before canvas and is therefore
        // destroyed after it.
        COsdFont* font = canvas.addFont(block.data(), block.size(), false);
        EXPECT_EQ(font != nullptr, c.accepted) << c.what;
        EXPECT_EQ(canvas.fontCount(), c.accepted ? 1u : 0u) << c.what;
    }
    COsdCanvas canvas;
    EXPECT_EQ(canvas.addFont(nullptr, 6000, false), nullptr);
}

TEST(FontLoading, OwnedBlocksAreFreedWithTheFont)
{
    FontBlock f;
    f.glyph('a', 4, 1, {"F0F"});
    const std::vector<uint8_t> bytes = f.bytes();
    COsdCanvas canvas;
    auto* owned = new uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), owned);
    // Passing true hands the array over, so the test must not delete it, whether the block is
    // accepted or refused.
    ASSERT_NE(canvas.addFont(owned, bytes.size(), true), nullptr);
    // A refused owned block is freed at once (the leak checker watches).
    auto* refused = new uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), refused);
    refused[16] = 8;
    EXPECT_EQ(canvas.addFont(refused, bytes.size(), true), nullptr);
    canvas.clear();
    EXPECT_EQ(canvas.fontCount(), 0u);
}

TEST(FontLoading, ScansMetricsOverAllRecords)
{
    // The extremes are spread over the glyphs: the largest advance and smallest top come from 'b',
    // the largest width and bottom from 'c'. A scan that stopped early or looked at one record
    // would miss some of them.
    FontBlock f;
    f.glyph('a', 5, 2, {"F", "F", "F"});   // bottom 5
    f.glyph('b', 9, -1, {"FF"});            // top -1, width 2
    f.glyph('c', 3, 4, {"FFFF", "FFFF"});  // bottom 6, width 4
    const auto bytes = f.bytes();
    COsdCanvas canvas;
    COsdFont* font = canvas.addFont(bytes.data(), bytes.size(), false);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->maxAdvance(), 9);
    EXPECT_EQ(font->maxWidth(), 4);
    EXPECT_EQ(font->maxBottom(), 6);
    EXPECT_EQ(font->minTop(), -1);
    EXPECT_EQ(font->lineHeight(), 5);
    EXPECT_EQ(font->tabWidth(), 64);
}

}  // namespace osd_font_test
