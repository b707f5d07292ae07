/*
 * Draws text, fills, gradients and pictures through a canvas into small surfaces in memory and
 * checks the pixels that come out. The expected values come from golden pictures, from tiny fonts
 * and bitmaps built in the test whose result can be worked out by hand, from formulas restated in
 * the test, or from a second drawing made by another route that must give the same bytes. A font
 * or image pointer works only with the canvas that created it, so a test that draws on two
 * pictures adds its font to both. Rectangles passed for drawing include their right and bottom
 * edges, while measured text areas exclude them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CanvasSupport.h"
#include "core/data/PixelConvert.h"

namespace osd_canvas_test {

using namespace ox;
using namespace canvastest;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
// The three channels differ, so a drawing with red and blue exchanged cannot pass for the right
// one.
constexpr uint32_t kBackground = 0x203040;

// Scenes drawn identically on every RGB kind and compared with golden
// pictures; odd widths on purpose.
struct Scene {
    // Becomes the first part of the golden picture's name, followed by an underscore and the name
    // of the RGB kind. Renaming a scene therefore makes the test look for another picture.
    const char* name;
    int32_t width, height;
    std::function<void(Picture&)> draw;
};

// Builds a packed 1-bit bitmap in memory from rows of text, given top row first, where '#' sets
// the bit and so selects white. The caller must supply at least height rows of at least width
// characters, since nothing here checks the indexes.
std::vector<uint8_t> oneBitDib(int32_t width, int32_t height, const std::vector<std::string>& rows, bool topDown)
{
    // Info header, palette black and white, rows of 1-bit pixels padded to 4.
    const int32_t step = ((width + 7) / 8 + 3) / 4 * 4;
    std::vector<uint8_t> dib(40 + 8 + static_cast<size_t>(step * height), 0);
    putI32(dib, 0, 40);
    putI32(dib, 4, width);
    // A negative height marks rows stored from the top down; a positive one means the bottom row
    // comes first.
    putI32(dib, 8, topDown ? -height : height);
    // Byte 12 is the number of planes and byte 14 the bits per pixel, both 1. They are 16-bit
    // fields whose high bytes stay 0.
    dib[12] = 1;
    dib[14] = 1;
    putI32(dib, 16, 0);
    // The palette starts at byte 40 with 4 bytes an entry, so entry 0 stays black from the zero
    // fill and entry 1 occupies bytes 44 to 47.
    dib[44] = dib[45] = dib[46] = 0xFF; // entry 1 white
    for (int32_t y = 0; y < height; ++y) {
        // In a bottom-up bitmap of height 5, picture row 0 goes to stored row 4 and row 4 to
        // stored row 0.
        const int32_t stored = topDown ? y : height - 1 - y;
        // The leftmost pixel is the highest bit of its byte. For x = 10 the byte is 10 / 8 = 1 and
        // the bit is 0x80 >> 2 = 0x20.
        for (int32_t x = 0; x < width; ++x)
            if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#')
                dib[48 + static_cast<size_t>(stored * step + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return dib;
}

// Must stay 5 rows of 13 characters, because the calls below pass 13 and 5 as separate numbers.
// The pattern is symmetric neither left to right nor top to bottom, so a mirrored or upside-down
// picture shows.
const std::vector<std::string> kMaskRows = {
    "#####.....###",
    "#...#....#...",
    "#...#...#....",
    "#####..######",
    "......#......",
};

// Sizes, colours, texts and the order of the drawing calls all go into the golden pictures, so
// changing one of them here requires a new picture for every RGB kind. Each scene first covers its
// whole surface, which makes the result independent of what the memory held.
std::vector<Scene> scenes()
{
    return {
        {"centred", 61, 31,
         [](Picture& p) {
             // The right and bottom arguments are the last pixels to be filled, hence the minus
             // one.
             p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, kBackground);
             COsdFont* f10 = addBuiltInFont(p.canvas, "ARIAL10");
             COsdFont* f8 = addBuiltInFont(p.canvas, "ARIAL8");
             // In a surface of 61 x 31 the point 30,15 is the exact middle pixel, so this tests
             // how odd and even text sizes round around it.
             p.canvas.drawText(f10, 30, 15, kOsdTextCentreH | kOsdTextCentreV, kWhite, "Hg1");
             p.canvas.drawText(f8, 30, 1, kOsdTextCentreH, 0xFFFF00, "odd");
             // The text starts at the last column and is centred on the last row, so nearly all of
             // it falls outside and has to be cut at the right and bottom edges.
             p.canvas.drawText(f8, 60, 30, kOsdTextCentreV, 0x00FF00, "clip");
         }},
        {"fixedpitch", 101, 41,
         [](Picture& p) {
             p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, 0);
             COsdFont* f12 = addBuiltInFont(p.canvas, "ARIAL12");
             // The pitch belongs to the font, but the two lines below differ in the flag: the
             // first uses cells of equal width, the second the glyphs' own advances.
             p.canvas.setFontPitch(f12, 0.55f);
             p.canvas.drawText(f12, 2, 1, kOsdTextFixed, kWhite, "12:34:56");
             p.canvas.drawText(f12, 2, 21, 0, kWhite, "12:34:56");
         }},
        {"hardedges", 63, 33,
         [](Picture& p) {
             p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, 0x404040);
             COsdFont* f10 = addBuiltInFont(p.canvas, "ARIAL10");
             p.canvas.drawText(f10, 2, 0, kOsdTextHard, 0xFFC000, "Hard Wg");
             p.canvas.drawText(f10, 2, 16, 0, 0xFFC000, "Soft Wg");
         }},
        {"leadinglinefeed", 41, 41,
         [](Picture& p) {
             p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, kBackground);
             COsdFont* f8 = addBuiltInFont(p.canvas, "ARIAL8");
             p.canvas.drawText(f8, 1, 0, 0, kWhite, "\nAb\ncd");
         }},
        {"wrapped", 67, 91,
         [](Picture& p) {
             p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, 0x305030);
             COsdFont* f8 = addBuiltInFont(p.canvas, "ARIAL8");
             OsdRect out;
             // The escapes at the end of the text are UTF-8: two bytes for a-umlaut and three for
             // the euro sign. The rectangle is passed by its inclusive corners, and the area used
             // goes to out, which this scene leaves unread.
             p.canvas.drawTextWrapped(out, f8, OsdRect{3, 2, 60, 88},
                                      "Text with a shadow and Averyveryverylongword\ninside \xC3\xA4\xE2\x82\xAC", kWhite,
                                      true, 0);
         }},
        {"applyrect", 45, 21,
         [](Picture& p) {
             p.canvas.fillRect(0, 0, 21, 20, 0xFF0000);
             // Starts at column 22, right after the red half that ends at 21, so the two fills
             // leave no column of the 45 uncovered.
             p.canvas.fillRect(22, 0, 44, 20, 0x00FF80);
             p.canvas.drawFrame(1, 1, 43, 19, kWhite);
             // The order matters: white is blended over pixels that the black rectangle has
             // already darkened, and both cross the border between the two fills.
             p.canvas.applyRect(OsdRect{4, 4, 40, 16}, 0x000000, 128);
             p.canvas.applyRect(OsdRect{10, 8, 34, 12}, kWhite, 128);
         }},
        {"gradients", 37, 23,
         [](Picture& p) {
             p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, 0);
             // The corner colours are given as top left, top right, bottom left and bottom right.
             // This gradient ends at row 10 and the next starts at row 12, so row 11 keeps the
             // black of the fill.
             p.canvas.fillGradient(OsdRect{0, 0, 36, 10}, 0xFF0000, 0x00FF00, 0x0000FF, kWhite);
             p.canvas.fillGradient(OsdRect{3, 12, 33, 22}, 0x000000, kWhite, 0x808080, 0x102030);
         }},
        {"dibmask", 33, 23,
         [](Picture& p) {
             p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, kBackground);
             const auto dib = oneBitDib(13, 5, kMaskRows, false);
             // The first argument says that the block starts at the info header, without a file
             // header in front. The last two are the alphas for black and white: the unset pixels
             // stay transparent and the set ones become opaque.
             COsdImage* image = p.canvas.addDib(true, dib.data(), dib.size(), 0, 0, 255);
             // A failed assertion returns from this lambda only. The test goes on to compare the
             // unfinished picture and then reports that as well.
             ASSERT_NE(image, nullptr);
             p.canvas.drawImage(image, 2, 2, 0xFF8000);
             const auto half = oneBitDib(13, 5, kMaskRows, true);
             // The same mask again, but stored top-down, mirrored, and with white at alpha 128, so
             // it is blended about half into the background.
             COsdImage* soft = p.canvas.addDib(true, half.data(), half.size(), kOsdImageMirror, 0, 128);
             p.canvas.drawImage(soft, 2, 9, kWhite);
             // The zero bytes inside the literal are pixel data. The extent comes from the 3 and 1
             // passed at the end, so the string's terminator plays no part.
             p.canvas.drawRgbImage(reinterpret_cast<const uint8_t*>("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF"), 20, 20, 3,
                                   1);
         }},
    };
}

} // namespace

// Each combination of kind and scene gets a fresh picture, and the check does not stop the loop,
// so one run reports every picture that differs.
TEST(CanvasGolden, EveryRgbKindMatchesItsPictures)
{
    for (const Kind& kind : kRgbKinds) {
        for (const Scene& scene : scenes()) {
            Picture picture(kind, scene.width, scene.height);
            scene.draw(picture);
            EXPECT_TRUE(matchesGolden(picture, std::string(scene.name) + "_" + kind.name));
        }
    }
}

TEST(CanvasGolden, OpaqueDrawingIsTheSameOnEveryRgbKind)
{
    // Fills, frames and hard-edged text write one colour per pixel, so the
    // 24-bit and 32-bit kinds agree exactly, and 16-bit is their 5:6:5 form.
    auto draw = [](Picture& p) {
        p.canvas.fillRect(0, 0, p.width - 1, p.height - 1, kBackground);
        p.canvas.drawFrame(0, 0, p.width - 1, p.height - 1, 0xF8FCF8);
        COsdFont* f = addBuiltInFont(p.canvas, "ARIAL10");
        p.canvas.drawText(f, p.width / 2, p.height / 2, kOsdTextCentreH | kOsdTextCentreV | kOsdTextHard, 0xF80000,
                          "Oxlen 42");
    };
    // Relies on kRgbKinds listing the 16-bit, 24-bit and 32-bit kinds in this order; other tests
    // index it the same way.
    Picture p16(kRgbKinds[0], 59, 21), p24(kRgbKinds[1], 59, 21), p32(kRgbKinds[2], 59, 21);
    draw(p16);
    draw(p24);
    draw(p32);
    EXPECT_EQ(p24.rgbAll(), p32.rgbAll());
    auto to565 = [](uint32_t c) {
        // Each shift drops the low bits that 5:6:5 cannot hold, 3 for red and blue and 2 for
        // green, and moves the rest to bit 0.
        const uint32_t r = (c >> 19) & 0x1F, g = (c >> 10) & 0x3F, b = (c >> 3) & 0x1F;
        // The top bits are repeated at the bottom so that full intensity becomes 255 again.
        // Background 0x203040 gives red 4, green 12 and blue 8, and these expand to 0x213042.
        const uint32_t r8 = r << 3 | r >> 2, g8 = g << 2 | g >> 4, b8 = b << 3 | b >> 2;
        return r8 << 16 | g8 << 8 | b8;
    };
    const auto all32 = p32.rgbAll(), all16 = p16.rgbAll();
    // Stops at the first difference, because a shifted picture would otherwise print a message for
    // nearly every pixel.
    for (size_t i = 0; i < all32.size(); ++i)
        ASSERT_EQ(all16[i], to565(all32[i])) << i;
}

TEST(CanvasText, CentringMovesLeftByHalfTheWidthRoundedTowardsZero)
{
    FontBlock f;
    // The arguments are the character, its advance, the row at which its picture starts, and one
    // string per pixel row. Each hex digit is the coverage of one pixel; F stands for 15 x 17 =
    // 255.
    f.glyph('a', 7, 0, {"FFFFFFF"}); // width 7, advance 7
    const auto bytes = f.bytes();
    Picture p(kind32(), 40, 20);
    COsdFont* font = p.canvas.addFont(bytes.data(), bytes.size(), false);
    // Filled with 9s so that the check below shows measureText setting all four edges and not
    // merely enlarging what it finds.
    OsdRect r{9, 9, 9, 9};
    p.canvas.measureText(font, "a", r, 0);
    EXPECT_EQ(r, (OsdRect{0, 0, 7, 1}));
    p.canvas.drawText(font, 20, 10, kOsdTextCentreH | kOsdTextCentreV, kWhite, "a");
    // x = 20 - 7 / 2 = 17, y = 10 - 1 / 2 = 10.
    EXPECT_EQ(p.rgb(16, 10), 0u);
    // The seven pixels cover columns 17 to 23; the checks on 16 and 24 prove that nothing spills
    // over on either side.
    EXPECT_EQ(p.rgb(17, 10), kWhite);
    EXPECT_EQ(p.rgb(23, 10), kWhite);
    EXPECT_EQ(p.rgb(24, 10), 0u);
}

// Hard edges turn coverage into a yes or no: digits from 8 upwards give the full colour and lower
// ones nothing. The same glyph drawn soft shows that its coverages are really different.
TEST(CanvasText, HardEdgesDrawCoverageEightAndOmitSeven)
{
    FontBlock f;
    f.glyph('a', 4, 0, {"87F1"});
    const auto bytes = f.bytes();
    Picture hard(kind32(), 8, 2), soft(kind32(), 8, 2);
    COsdFont* fh = hard.canvas.addFont(bytes.data(), bytes.size(), false);
    COsdFont* fs = soft.canvas.addFont(bytes.data(), bytes.size(), false);
    hard.canvas.drawText(fh, 0, 0, kOsdTextHard, 0xFF8040, "a");
    soft.canvas.drawText(fs, 0, 0, 0, 0xFF8040, "a");
    EXPECT_EQ(hard.rgb(0, 0), 0xFF8040u);
    EXPECT_EQ(hard.rgb(1, 0), 0u);
    EXPECT_EQ(hard.rgb(2, 0), 0xFF8040u);
    EXPECT_EQ(hard.rgb(3, 0), 0u);
    // Blended at coverage x 17 over black: (a x new) / 256.
    auto blended = [](uint32_t a) {
        // Digit 8 is coverage 136: red 136 x 255 / 256 = 135, green 136 x 128 / 256 = 68 and blue
        // 136 x 64 / 256 = 34, which is 0x874422.
        return ((a * 0xFF) / 256) << 16 | ((a * 0x80) / 256) << 8 | ((a * 0x40) / 256);
    };
    EXPECT_EQ(soft.rgb(0, 0), blended(136));
    EXPECT_EQ(soft.rgb(1, 0), blended(119));
    // Full coverage writes the colour itself. Through the blending formula red would come out as
    // 255 x 255 / 256 = 254.
    EXPECT_EQ(soft.rgb(2, 0), 0xFF8040u);
    EXPECT_EQ(soft.rgb(3, 0), blended(17));
}

TEST(CanvasText, EmptyGlyphsAdvanceAndLineFeedsStartLines)
{
    FontBlock f;
    f.glyph('a', 3, 1, {"F", "F"}); // line height = 0 + 3
    f.setAdvance(' ', 5);            // height 0
    const auto bytes = f.bytes();
    Picture p(kind32(), 20, 12);
    COsdFont* font = p.canvas.addFont(bytes.data(), bytes.size(), false);
    // The rows expected below are all derived from this height, so the test ends here if it is
    // wrong.
    ASSERT_EQ(font->lineHeight(), 3);
    OsdRect r;
    // The leading line feed counts as a line, giving 2 x 3 = 6 rows. The width is that of the
    // longer line: 3 + 5 + 3 = 11.
    p.canvas.measureText(font, "\na a", r, 0);
    EXPECT_EQ(r, (OsdRect{0, 0, 11, 6}));
    // Line feeds at the end open lines too, even though nothing follows them: three lines of 3
    // make 9.
    p.canvas.measureText(font, "a\n\n", r, 0);
    EXPECT_EQ(r, (OsdRect{0, 0, 3, 9}));
    p.canvas.drawText(font, 1, 0, 0, kWhite, "\na a");
    // One line lower: rows 3 + 1 and 3 + 2; the second "a" at 1 + 3 + 5.
    EXPECT_EQ(p.rgb(1, 4), kWhite);
    EXPECT_EQ(p.rgb(1, 5), kWhite);
    EXPECT_EQ(p.rgb(1, 1), 0u);
    EXPECT_EQ(p.rgb(9, 4), kWhite);
    // The glyph is one pixel wide but advances by 3, and the space by 5, so columns 2 to 8 must
    // stay untouched.
    for (int x = 2; x < 9; ++x)
        EXPECT_EQ(p.rgb(x, 4), 0u) << x;
}

// In fixed pitch every character takes one cell whatever its own advance. A narrower glyph is
// moved right by half the spare width; a wider one starts at the cell's left edge and runs into
// the next.
TEST(CanvasText, FixedPitchCentresNarrowGlyphsInTheirCells)
{
    FontBlock f;
    f.glyph('i', 2, 0, {"F"});        // advance 2, cell wider by 4
    f.glyph('W', 10, 0, {"FFFFFFFFFF"}); // largest advance 10, wider than the cell
    const auto bytes = f.bytes();
    Picture p(kind32(), 40, 2);
    COsdFont* font = p.canvas.addFont(bytes.data(), bytes.size(), false);
    p.canvas.setFontPitch(font, 0.55f);
    ASSERT_EQ(font->cellWidth(), 6); // 10 x 0.55 + 0.5
    OsdRect r;
    p.canvas.measureText(font, "iWi", r, kOsdTextFixed);
    // Three cells of 6 pixels. The W reaches beyond its cell, but that does not change the
    // measured width.
    EXPECT_EQ(r.right, 18);
    p.canvas.drawText(font, 0, 0, kOsdTextFixed, kWhite, "iWi");
    EXPECT_EQ(p.rgb(2, 0), kWhite) << "d = 4: two further right";
    EXPECT_EQ(p.rgb(0, 0), 0u);
    EXPECT_EQ(p.rgb(6, 0), kWhite) << "a glyph wider than its cell starts at the cell";
    // The W starts at 6 and is 10 wide, so its last column is 15. It hides the third cell's i at
    // 14, which is why the second picture uses only narrow glyphs.
    EXPECT_EQ(p.rgb(15, 0), kWhite);
    EXPECT_EQ(p.rgb(16, 0), 0u) << "the third cell starts at 12, its i at 14";
    Picture q(kind32(), 40, 2);
    COsdFont* fq = q.canvas.addFont(bytes.data(), bytes.size(), false);
    q.canvas.setFontPitch(fq, 0.55f);
    q.canvas.drawText(fq, 0, 0, kOsdTextFixed, kWhite, "iii");
    // Cells start at 0, 6 and 12, and each i sits two pixels further right because (6 - 2) / 2 =
    // 2.
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(q.rgb(x, 0), (x == 2 || x == 8 || x == 14) ? kWhite : 0u) << x;
}

TEST(CanvasText, OneBitGlyphsAreCentredOnTheirAdvance)
{
    // Kind -1: 1-bit rows, most significant bit left; drawn at x + (advance - width) / 2.
    std::vector<uint8_t> block(kOsdFontGlyphsEnd + 2, 0);
    putI32(block, 0, -1);
    putI32(block, 16, 4);
    // The glyph records follow a header of 20 bytes and take 20 bytes each, indexed by character
    // code. For 'x', code 120, the record starts at 20 + 2400 = 2420.
    const size_t rec = 20 + 'x' * 20;
    putI32(block, rec, 3);      // width
    putI32(block, rec + 4, 8);  // advance
    putI32(block, rec + 8, 2);  // height
    putI32(block, rec + 12, 0); // top
    putI32(block, rec + 16, 5120);
    // A row of 3 pixels fits into one byte, with the lowest 5 bits unused.
    block[kOsdFontGlyphsEnd] = 0xA0;     // #.#
    block[kOsdFontGlyphsEnd + 1] = 0x40; // .#.
    Picture p(kind32(), 12, 3);
    COsdFont* font = p.canvas.addFont(block.data(), block.size(), false);
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->alpha());
    p.canvas.drawText(font, 0, 0, 0, kWhite, "x");
    // With width 3 and advance 8 the glyph starts at (8 - 3) / 2 = 2, so its three columns are 2,
    // 3 and 4.
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(p.rgb(x, 0), (x == 2 || x == 4) ? kWhite : 0u) << x;
        EXPECT_EQ(p.rgb(x, 1), x == 3 ? kWhite : 0u) << x;
    }
}

TEST(CanvasText, ClipAndSurfaceEdgesCutGlyphs)
{
    FontBlock f;
    f.glyph('a', 4, 0, {"FFFF", "FFFF", "FFFF"});
    const auto bytes = f.bytes();
    Picture p(kind32(), 6, 4);
    COsdFont* font = p.canvas.addFont(bytes.data(), bytes.size(), false);
    // The clip includes its right and bottom edges: columns 1 and 2 of row 1 remain from a glyph
    // of 4 x 3.
    const OsdRect clip{1, 1, 2, 1};
    p.canvas.drawText(font, 0, 0, 0, kWhite, "a", &clip);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(p.rgb(x, y), (y == 1 && (x == 1 || x == 2)) ? kWhite : 0u) << x << "," << y;
    // Partly and wholly outside: only the inside pixels change.
    Picture q(kind32(), 6, 4);
    COsdFont* fq = q.canvas.addFont(bytes.data(), bytes.size(), false);
    // The glyph covers columns -2 to 1 and rows -2 to 0, so just pixels 0 and 1 of the top row are
    // visible. The next call leaves a single pixel in the bottom right corner.
    q.canvas.drawText(fq, -2, -2, 0, kWhite, "a");
    q.canvas.drawText(fq, 5, 3, 0, kWhite, "a");
    // A position far outside must write nothing; the checks below would also notice pixels landing
    // in the wrong place.
    q.canvas.drawText(fq, -100000, 100000, 0, kWhite, "aaaa");
    EXPECT_EQ(q.rgb(0, 0), kWhite);
    EXPECT_EQ(q.rgb(1, 0), kWhite);
    EXPECT_EQ(q.rgb(2, 0), 0u);
    EXPECT_EQ(q.rgb(5, 3), kWhite);
    EXPECT_EQ(q.rgb(4, 3), 0u);
}

// Soft text without a clip is blended a line at a time; every pixel must
// come out as glyph by glyph (drawn here through a clip that cuts nothing):
// glyphs that overlap (a narrow advance) on covered pixels or only on
// uncovered ones, a pixel covered twice only in a lower row, odd widths,
// gaps, several lines, fixed pitch, the surface's edges, bottom-up rows and
// every RGB kind, on a background of varied bytes.
TEST(CanvasText, SoftLinesBlendAsTheirGlyphs)
{
    FontBlock f;
    f.glyph('a', 6, 0, {"1234F", "F0008", "0000A", "9ABCD"});
    f.glyph('b', 2, 1, {"FFFF", "7777", "1111"});  // overlaps what follows
    f.glyph('c', 4, -1, {"F", "0", "8", "4", "2"}); // odd width, above the pen
    f.glyph('d', 3, 2, {"000", "000"});             // no coverage
    f.glyph('e', 2, 0, {"5F00", "F600"});           // overlaps only with uncovered pixels
    f.glyph('g', 2, 0, {"F300", "00F0"});           // covers the next glyph's first column in its second row
    f.setAdvance(' ', 5);
    const auto bytes = f.bytes();
    // Start positions are chosen against the 24 x 14 surface: negative ones cut lines at the left
    // and top, while 20,12 and 21,0 cut them at the right or bottom.
    const struct {
        const char* text;
        int32_t x, y;
        uint32_t flags;
    } cases[] = {
        {"aaca", 2, 3, 0},     {"abac", 1, 2, 0},       {"a c\nca a", 0, 1, 0}, {"acd ac", -3, -1, 0},
        {"aaaaaa", 20, 12, 0}, {"ca\n\nac", 5, 9, 0}, {"acca", 3, 4, kOsdTextFixed},
        {"aca", 8, 0, kOsdTextCentreH | kOsdTextCentreV},
        {"eaeec", 1, 1, 0},    {"gga", 2, 6, 0},        {"egge\nga", -1, 3, 0}, {"ggg", 21, 0, 0},
    };
    for (const Kind& kind : kRgbKinds)
        for (uint8_t bottomUp : {uint8_t{0}, uint8_t{1}})
            for (const auto& c : cases) {
                SCOPED_TRACE(::testing::Message() << kind.name << " bottom-up " << int(bottomUp) << " " << c.text);
                Picture lines(kind, 24, 14), glyphs(kind, 24, 14);
                // Both pictures start from the same bytes. As 37 is odd, the low byte runs through
                // all 256 values before it repeats, so blending meets many different backgrounds.
                for (size_t i = 0; i < lines.memory.size(); ++i)
                    lines.memory[i] = glyphs.memory[i] = static_cast<uint8_t>(i * 37 + 11);
                const std::vector<uint8_t> background = lines.memory;
                lines.canvas.surface()->bottomUp = glyphs.canvas.surface()->bottomUp = bottomUp;
                COsdFont* fl = lines.canvas.addFont(bytes.data(), bytes.size(), false);
                COsdFont* fg = glyphs.canvas.addFont(bytes.data(), bytes.size(), false);
                // Larger than the surface, so it cuts nothing; passing any clip is what selects
                // drawing glyph by glyph.
                const OsdRect everything{-1000, -1000, 1000, 1000};
                lines.canvas.drawText(fl, c.x, c.y, c.flags, 0x3080F0, c.text);
                glyphs.canvas.drawText(fg, c.x, c.y, c.flags, 0x3080F0, c.text, &everything);
                EXPECT_EQ(lines.memory, glyphs.memory);
                // Guards against both routes drawing nothing, which would make them equal without
                // proving anything.
                EXPECT_NE(lines.memory, background);
            }
}

// The same with the program's fonts and the texts a split shows over its
// picture, whose glyph boxes overlap (kerned pairs, italic-like tails).
TEST(CanvasText, SoftLinesOfTheProgramFontsBlendAsTheirGlyphs)
{
    const char* texts[] = {"Halle 1", "Live", "01/01/2024  00:00:11.720", "01: Eingang",
                           "FPS: 25.0", "Q=-1",       "fj Wy AV Ty yy // ff", "Bild veraendert [A][P][E]"};
    for (const char* name : {"ARIAL5", "ARIAL8", "ARIAL10", "ARIAL12"})
        for (const char* text : texts) {
            SCOPED_TRACE(::testing::Message() << name << " " << text);
            Picture lines(kind32(), 260, 24), glyphs(kind32(), 260, 24);
            for (size_t i = 0; i < lines.memory.size(); ++i)
                lines.memory[i] = glyphs.memory[i] = static_cast<uint8_t>(i * 37 + 11);
            COsdFont* fl = addBuiltInFont(lines.canvas, name);
            COsdFont* fg = addBuiltInFont(glyphs.canvas, name);
            // Two pictures without text would compare equal, so both fonts must be there before
            // the comparison means something.
            ASSERT_TRUE(fl && fg);
            const OsdRect everything{-1000, -1000, 1000, 1000};
            lines.canvas.drawText(fl, 3, 2, 0, 0xFFFF00, text);
            glyphs.canvas.drawText(fg, 3, 2, 0, 0xFFFF00, text, &everything);
            EXPECT_EQ(lines.memory, glyphs.memory);
        }
}

// A canvas must recognise pointers it did not create and ignore them, whether for drawing,
// measuring or changing the font. The snapshot taken first is compared at the end, after all the
// calls.
TEST(CanvasText, UnknownFontsAndPicturesDrawNothing)
{
    FontBlock f;
    f.glyph('a', 4, 0, {"FFFF"});
    const auto bytes = f.bytes();
    Picture other(kind32(), 4, 4);
    COsdFont* foreign = other.canvas.addFont(bytes.data(), bytes.size(), false);
    const auto dib = oneBitDib(13, 5, kMaskRows, false);
    COsdImage* foreignImage = other.canvas.addDib(true, dib.data(), dib.size(), 0, 0, 255);

    Picture p(kind32(), 20, 8);
    const std::vector<uint8_t> before = p.memory;
    p.canvas.drawText(foreign, 0, 0, 0, kWhite, "aaa");
    OsdRect r{1, 2, 3, 4};
    p.canvas.measureText(foreign, "aaa", r, 0);
    // Measuring with an unknown font leaves the caller's rectangle as it was, so callers cannot
    // count on it being reset.
    EXPECT_EQ(r, (OsdRect{1, 2, 3, 4}));
    p.canvas.drawTextWrapped(r, foreign, OsdRect{5, 6, 20, 20}, "aaa", kWhite, true, 0);
    // Unlike measuring, wrapped drawing does set the result: an empty area at the top left corner
    // of the given rectangle.
    EXPECT_EQ(r, (OsdRect{5, 6, 5, 6}));
    p.canvas.drawImage(foreignImage, 0, 0, kWhite);
    EXPECT_EQ(p.canvas.imageWidth(foreignImage), 0);
    EXPECT_EQ(p.canvas.imageHeight(nullptr), 0);
    // The font must keep the factor 1.0 it had, since this canvas does not own it.
    p.canvas.setFontPitch(foreign, 0.1f);
    EXPECT_EQ(foreign->pitchFactor(), 1.0f);
    EXPECT_EQ(p.memory, before);
}

TEST(CanvasText, NonLatinCharactersDrawAsQuestionMarks)
{
    FontBlock f;
    f.glyph('?', 3, 0, {"F0F"});
    f.glyph(0xE4, 3, 0, {"0F0"}); // ä
    const auto bytes = f.bytes();
    Picture a(kind32(), 12, 1), b(kind32(), 12, 1);
    COsdFont* fa = a.canvas.addFont(bytes.data(), bytes.size(), false);
    COsdFont* fb = b.canvas.addFont(bytes.data(), bytes.size(), false);
    // The text is read as UTF-8. The first two bytes form one character beyond Latin-1, which
    // becomes a single question mark and not one for each byte; the next two form 0xE4, which the
    // font has.
    a.canvas.drawText(fa, 0, 0, 0, kWhite, "\xD0\x96\xC3\xA4"); // Zhe, ä
    b.canvas.drawText(fb, 0, 0, 0, kWhite, "?\xC3\xA4");
    EXPECT_EQ(a.memory, b.memory);
    // Show that something was drawn: column 0 is the question mark's first pixel, and column 4 is
    // the middle of the second glyph, which starts at 3.
    EXPECT_EQ(a.rgb(0, 0), kWhite);
    EXPECT_EQ(a.rgb(4, 0), kWhite);
}

TEST(CanvasWrapped, WordsWrapAndReportTheAreaUsed)
{
    FontBlock f;
    f.glyph('a', 4, 0, {"FFF", "FFF"}); // line height 2
    f.setAdvance(' ', 2);
    const auto bytes = f.bytes();
    // The expected rectangle holds the left and top of the input, the right end of the longest
    // line and the bottom of the last one. With a shadow, 18 pixels leave 16, so each word of 8
    // stands alone: 3 lines x 2 + 2 = 8 high and 8 + 2 = 10 wide. In the tab case the first letter
    // ends at 7, the second starts at 66 and ends at 70. An empty text still takes one line of
    // height 2.
    struct Case {
        const char* text;
        OsdRect rect;
        bool shadow;
        OsdRect expect;
    } cases[] = {
        // Three words of 8 in 20 pixels: two fit (8 + 2 + 8), the third wraps.
        {"aa aa aa", {0, 0, 20, 50}, false, {0, 0, 18, 4}},
        // With a shadow the limit is 2 less, and the area grows by 2.
        {"aa aa aa", {0, 0, 18, 50}, true, {0, 0, 10, 8}},
        // A word wider than the rectangle stays on the first line.
        {"aaaaaaaa aa", {1, 1, 10, 50}, false, {1, 1, 33, 5}},
        // Line feeds restart at the left without a gap.
        {"aa\naa", {0, 0, 50, 50}, false, {0, 0, 8, 4}},
        // A tab moves to the next multiple of the tab width counted from 0.
        {"a\ta", {3, 0, 200, 50}, false, {3, 0, 70, 2}},
        {"", {3, 4, 50, 50}, false, {3, 4, 3, 6}},
    };
    for (const Case& c : cases) {
        Picture p(kind32(), 80, 12);
        COsdFont* font = p.canvas.addFont(bytes.data(), bytes.size(), false);
        OsdRect out;
        p.canvas.drawTextWrapped(out, font, c.rect, c.text, kWhite, c.shadow, 0x0000FF);
        EXPECT_EQ(out, c.expect) << c.text;
    }
    // Where the words land: the wrapped third word starts the second line.
    Picture p(kind32(), 40, 8);
    COsdFont* font = p.canvas.addFont(bytes.data(), bytes.size(), false);
    OsdRect out;
    // The shadow lowers the limit to 18, which two words with their space fill exactly (8 + 2 +
    // 8), so the third goes to row 2.
    p.canvas.drawTextWrapped(out, font, OsdRect{0, 0, 20, 8}, "aa aa aa", kWhite, true, 0x0000FF);
    // The first line's shadow also falls on rows 2 and 3; the text of the second line has to
    // remain visible over it.
    EXPECT_EQ(p.rgb(0, 2), kWhite);
    EXPECT_EQ(p.rgb(2, 4), 0x0000FFu) << "shadow of the second line at +2, +2 ... under the text";
    EXPECT_EQ(p.rgb(10, 0), kWhite);
}

TEST(CanvasFill, FramesRunsAndBlending)
{
    Picture p(kind32(), 10, 6);
    // Reaches beyond both sides, and must be cut to columns 0 to 9 of row 1.
    p.canvas.fillRect(-5, 1, 100, 1, 0x112233);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(p.rgb(x, 1), 0x112233u);
    p.canvas.drawFrame(2, 2, 5, 5, 0xABCDEF);
    EXPECT_EQ(p.rgb(2, 2), 0xABCDEFu);
    EXPECT_EQ(p.rgb(5, 5), 0xABCDEFu);
    EXPECT_EQ(p.rgb(2, 4), 0xABCDEFu);
    EXPECT_EQ(p.rgb(3, 3), 0u);
    p.canvas.applyRect(OsdRect{0, 0, 9, 0}, 0xFFFFFF, 128);
    EXPECT_EQ(p.rgb(0, 0), 0x7F7F7Fu); // 128 x 255 / 256
    // The 32-bit kind keeps its fourth byte when blending.
    p.memory[3] = 0x5A;
    // Byte 3 is the fourth byte of the first pixel. Blending has to leave it alone, whereas plain
    // writes clear it, which the YUV test further down makes use of.
    p.canvas.applyRect(OsdRect{0, 0, 0, 0}, 0, 128);
    EXPECT_EQ(p.memory[3], 0x5A);
    // Inverted rectangles draw nothing.
    const auto before = p.memory;
    // Here the right edge lies left of the left one. The next two calls are inverted in both
    // directions and in height alone.
    p.canvas.fillRect(5, 0, 4, 3, 0xFF);
    p.canvas.drawFrame(5, 5, 4, 4, 0xFF);
    p.canvas.fillGradient(OsdRect{0, 5, 3, 4}, 1, 2, 3, 4);
    EXPECT_EQ(p.memory, before);
}

namespace {

// Byte layouts of the 32-bit kind's masks: red, green, blue.
struct MaskLayout {
    uint32_t red, green, blue;
};
const MaskLayout kMaskLayouts[] = {
    {0xFF0000, 0x00FF00, 0x0000FF}, // BGRX
    {0x0000FF, 0x00FF00, 0xFF0000}, // RGBX
    {0xFF000000, 0x00FF0000, 0x0000FF00}, // XBGR
    {0x00FF00, 0x00FF00, 0x0000FF}, // two channels in one byte
};

// Runs of pixels on a 13x5 surface: inside, clipped at either edge or both,
// one pixel, and rows above and below.
struct RunAt {
    int32_t x, y, count;
};
// The clipped runs leave different remainders: 6 pixels from -3 leave three, 10 from 9 leave four,
// and 30 from -5 cover the whole row. The last one starts just past the right edge.
const RunAt kRunsAt[] = {{0, 0, 13}, {-3, 1, 6}, {9, 2, 10}, {-5, 3, 30}, {4, 4, 1}, {2, -1, 5}, {2, 5, 5}, {13, 0, 2}};

// Two 13x5 32-bit surfaces with padded rows over the same seeded bytes: one
// drawn by the call under test, one pixel by pixel.
struct TwoSurfaces32 {
    // Each row has 8 bytes of padding after its 52 bytes of pixels. They are part of the
    // comparison, so a run that writes past the end of its row is noticed.
    static constexpr int32_t kWidth = 13, kHeight = 5, kPitch = kWidth * 4 + 8;
    // The two surfaces below point into these vectors, so an object of this type must not be
    // copied: the copy's surfaces would still draw into the first object's memory.
    std::vector<uint8_t> byCall, byPixel;
    COsdSurface32 call, pixel;
    TwoSurfaces32(const MaskLayout& layout, uint8_t bottomUp, uint32_t seed)
        : byCall(static_cast<size_t>(kPitch * kHeight))
    {
        for (uint8_t& b : byCall) {
            // A linear congruential generator; unsigned overflow wraps by definition, so the bytes
            // are the same on each platform. The byte is taken from bit 16 upwards because the low
            // bits of such a generator repeat after few steps.
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        // Copied before anything is drawn, so that both surfaces start from identical bytes.
        byPixel = byCall;
        for (COsdSurface32* s : {&call, &pixel}) {
            // An expectation and not an assertion, because gtest's fatal assertions cannot be used
            // in a constructor.
            EXPECT_TRUE(s->setMasks(layout.red, layout.green, layout.blue));
            s->bottomUp = bottomUp;
        }
        call.setBufferPitch(kWidth, kHeight, byCall.data(), kPitch);
        pixel.setBufferPitch(kWidth, kHeight, byPixel.data(), kPitch);
    }
};

std::string describe(const MaskLayout& layout, uint8_t bottomUp, const RunAt& run)
{
    std::ostringstream out;
    // The byte is converted to int because a stream would print a uint8_t as a character.
    out << "masks " << std::hex << layout.red << " " << layout.green << " " << layout.blue << std::dec
        << ", bottom-up " << int{bottomUp} << ", run at " << run.x << "," << run.y << " of " << run.count;
    return out.str();
}

} // namespace

// A blended run on the 32-bit kind writes what blending its pixels one by
// one writes: for each byte layout of the masks, runs clipped at both
// edges, rows of a bottom-up surface, and the alphas at the ends.
TEST(CanvasFill, ThirtyTwoBitRunBlendsAsItsPixels)
{
    for (const MaskLayout& layout : kMaskLayouts)
        for (const uint8_t bottomUp : {uint8_t{0}, uint8_t{1}})
            for (const uint32_t alpha : {0u, 1u, 128u, 254u, 255u})
                for (const RunAt& run : kRunsAt) {
                    TwoSurfaces32 t(layout, bottomUp, 7);
                    t.call.blendRun(run.x, run.y, 0xC08040, alpha, run.count);
                    // The reference passes every position of the run, also those outside the
                    // surface, so it depends on blendPixel ignoring them.
                    for (int32_t i = 0; i < run.count; ++i)
                        t.pixel.blendPixel(run.x + i, run.y, 0xC08040, alpha);
                    EXPECT_EQ(t.byCall, t.byPixel) << describe(layout, bottomUp, run) << ", alpha " << alpha;
                }
}

// A row of alphas on the 32-bit kind writes what blending its pixels one by
// one writes, pixels of alpha 0 left alone: for each byte layout of the
// masks, rows clipped at both edges, rows of a bottom-up surface and rows
// outside, with alphas 0, 255 and between.
TEST(CanvasFill, ThirtyTwoBitAlphaRowBlendsAsItsPixels)
{
    // Needs as many entries as the longest run in kRunsAt, which is 30.
    const uint8_t alphas[30] = {0, 17, 255, 34, 0, 0, 238, 1, 128, 254, 255, 0, 51, 85, 119,
                                153, 187, 221, 0, 255, 17, 102, 136, 170, 204, 0, 68, 255, 2, 253};
    for (const MaskLayout& layout : kMaskLayouts)
        for (const uint8_t bottomUp : {uint8_t{0}, uint8_t{1}})
            for (const RunAt& row : kRunsAt) {
                TwoSurfaces32 t(layout, bottomUp, 11);
                t.call.blendRow(row.x, row.y, 0xFFC08040, alphas, row.count);
                // An alpha belongs to its place in the row even when the start is clipped: for a
                // row starting at -5, column 1 takes entry 6, which is 238. Entries of 0 are
                // skipped here because the row call must not touch those pixels.
                for (int32_t i = 0; i < row.count; ++i)
                    if (alphas[i] != 0)
                        t.pixel.blendPixel(row.x + i, row.y, 0xFFC08040, alphas[i]);
                EXPECT_EQ(t.byCall, t.byPixel) << describe(layout, bottomUp, row);
            }
}

// A 16-bit pixel is blended on its packed channel fields, so bits that a multiplication moves
// below a field must not end up in the neighbouring channel.
TEST(CanvasFill, SixteenBitBlendingStaysInsideEachChannel)
{
    Picture p(kRgbKinds[0], 2, 1);
    p.canvas.fillRect(0, 0, 1, 0, 0x0000FF); // blue 31
    p.canvas.applyRect(OsdRect{0, 0, 0, 0}, 0xFF0000, 128);
    // The pixel is stored low byte first.
    const uint16_t v = static_cast<uint16_t>(p.memory[0] | p.memory[1] << 8);
    // Red (0xF800 x 128) / 256 = 0x7C00, whose bit 10 is below the red field
    // and is dropped; blue (31 x 127) / 256 = 15; green stays 0.
    EXPECT_EQ(v, 0x7800 | 15);
    EXPECT_EQ((v >> 5) & 0x3F, 0);
}

TEST(CanvasFill, GradientFollowsTheBilinearFormula)
{
    const OsdRect rect{2, 1, 8, 5};
    const uint32_t tl = 0xFF0000, tr = 0x00FF00, bl = 0x0000FF, br = 0xFFFFFF;
    Picture p(kind32(), 12, 8);
    p.canvas.fillGradient(rect, tl, tr, bl, br);
    // Rows and columns of the rectangle, both edges included: 1 to 5 and 2 to 8.
    const int64_t n = 5, m = 7;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < m; ++j) {
            uint32_t expect = 0;
            for (int k = 0; k < 3; ++k) {
                auto ch = [k](uint32_t c) { return static_cast<int64_t>((c >> (8 * k)) & 0xFF); };
                // The two sides are interpolated down first, and then across between them. Both
                // divisions cut off the fraction, so doing it across first could give other
                // values.
                const int64_t left = (ch(tl) * (n - i) + ch(bl) * i) / n;
                const int64_t right = (ch(tr) * (n - i) + ch(br) * i) / n;
                expect |= static_cast<uint32_t>((left * (m - j) + right * j) / m) << (8 * k);
            }
            EXPECT_EQ(p.rgb(static_cast<int32_t>(2 + j), static_cast<int32_t>(1 + i)), expect) << i << "," << j;
        }
    }
    EXPECT_EQ(p.rgb(2, 1), tl);
    // At i = 4 and j = 6 red is 51 on the left and 204 on the right, mixed to (51 + 204 x 6) / 7 =
    // 182. Green comes to 218 and blue to 204, so the corner is 0xB6DACC and not white.
    EXPECT_NE(p.rgb(8, 5), br) << "the last row and column stop one step short";
    // Four equal colours are flat, 2 x 2 included.
    Picture q(kind32(), 2, 2);
    q.canvas.fillGradient(OsdRect{0, 0, 1, 1}, 0x345678, 0x345678, 0x345678, 0x345678);
    EXPECT_EQ(q.rgbAll(), std::vector<uint32_t>(4, 0x345678));
}

TEST(CanvasSurface, CreationChecksFormatAndMasks)
{
    std::vector<uint8_t> mem(64);
    COsdCanvas canvas;
    FontBlock f;
    f.glyph('a', 4, 0, {"FFFF"});
    const auto bytes = f.bytes();
    // Added while the canvas has no surface yet, and used further down after several surfaces have
    // been created.
    COsdFont* font = canvas.addFont(bytes.data(), bytes.size(), false);
    // The masks are valid; it is the format 5 that is refused, and then no surface exists.
    EXPECT_FALSE(canvas.create(4, 4, 4, mem.data(), 5, 0xFF0000, 0xFF00, 0xFF, 0, 4));
    EXPECT_EQ(canvas.surface(), nullptr);
    // A mask is accepted if it is a single unbroken run of bits. An empty mask, one with a gap,
    // and one with bits at both ends of the word are refused.
    struct MaskCase {
        uint32_t r, g, b;
        bool ok;
    } masks[] = {
        {0xFF0000, 0xFF00, 0xFF, true},
        {0xF800, 0x07E0, 0x1F, true},
        {0, 0xFF00, 0xFF, false},
        {0xF0F000, 0xFF00, 0xFF, false}, // two runs
        {0xFF0000, 0xFF00, 0x80000001, false},
        {0xFF000000, 0xFF00, 0xFF, true},
    };
    for (const MaskCase& c : masks) {
        EXPECT_EQ(canvas.createSurface(4, 4, 4, mem.data(), kOsdFormat32, c.r, c.g, c.b, 0, 4), c.ok) << std::hex << c.r;
        EXPECT_NE(canvas.surface(), nullptr) << "the surface stays after a refused mask";
    }
    ASSERT_TRUE(canvas.createSurface(4, 4, 4, mem.data(), kOsdFormat32, 0xFF0000, 0xFF00, 0xFF, 1, 4));
    // Fonts survive a new surface; bottom-up stores row 0 last.
    canvas.drawText(font, 0, 0, 0, 0x010203, "a");
    // Rows are 16 bytes long, so row 0 of four starts at byte 3 x 16 = 48. Blue is the first byte
    // of the pixel and red the third.
    EXPECT_EQ(mem[48], 0x03);
    EXPECT_EQ(mem[50], 0x01);
    EXPECT_EQ(mem[0], 0);
    // The 5:6:5 table follows the masks.
    const uint32_t white565 = 0xFFFF;
    // The table shifts the fields up and leaves the low bits 0, so white becomes 0xF8FCF8 and not
    // 0xFFFFFF.
    EXPECT_EQ(canvas.surface()->tableValue(white565), 0xF8FCF8u);
    ASSERT_TRUE(canvas.createSurface(4, 4, 4, mem.data(), kOsdFormat16, 0x1F, 0x7E0, 0xF800, 0, 4));
    EXPECT_EQ(canvas.surface()->tableValue(0xF800), 0x1Fu) << "red moved to the low bits";
    // Without a buffer nothing is drawn and nothing breaks.
    ASSERT_TRUE(canvas.createSurface(4, 4, 4, nullptr, kOsdFormat24, 0xFF0000, 0xFF00, 0xFF, 0, 4));
    canvas.fillRect(0, 0, 3, 3, 1);
    canvas.drawText(font, 0, 0, 0, 1, "a");
    // Five pixels of 3 bytes make 15, rounded up to 16 by the alignment of 4. An alignment of 0
    // below means no rounding.
    canvas.surface()->setBuffer(4, 4, 5, mem.data(), 4);
    EXPECT_EQ(canvas.surface()->pitch(), 16);
    canvas.surface()->setBuffer(4, 4, 5, mem.data(), 0);
    EXPECT_EQ(canvas.surface()->pitch(), 15);
}

TEST(CanvasSurface, SetPixel565WritesTheTableValue)
{
    for (const Kind& kind : kRgbKinds) {
        Picture p(kind, 4, 1);
        p.canvas.surface()->setPixel565(0, 0, 0xF800);
        p.canvas.surface()->fillRun565(1, 0, 0x07E0, 2);
        // The 24-bit and 32-bit kinds store the table's 0xF80000 as it is. On 16 bits the field is
        // full, and reading it back expands it to 0xFF.
        EXPECT_EQ(p.rgb(0, 0), 0xFF0000u & (kind.format == kOsdFormat16 ? 0xFFFFFFu : 0xF80000u)) << kind.name;
        EXPECT_EQ(p.rgb(2, 0) & 0xFF00, kind.format == kOsdFormat16 ? 0xFF00u : 0xFC00u) << kind.name;
        // The run starts at 1 and has two pixels, so pixel 3 stays black.
        EXPECT_EQ(p.rgb(3, 0), 0u);
    }
}

TEST(CanvasImages, PicturesFromPixelsAndDibs)
{
    COsdCanvas canvas;
    // addImage: grey = mean of the three bytes; alpha between black and white.
    const uint8_t pixels[] = {0, 0, 0, 255, 255, 255, 30, 60, 90, /* row 2 */ 255, 0, 0, 0, 0, 0, 9, 9, 9};
    // Grey is mapped linearly from black to white: 60 between 100 and 200 gives 100 + 60 x 100 /
    // 255 = 123. The limits are used as signed numbers and just the result is clamped: with 300
    // and -100, grey 60 gives 300 - 94 = 206, while grey 9 gives 286 and becomes 255.
    struct Case {
        uint32_t flags;
        uint32_t black, white;
        std::vector<uint8_t> alpha;
    } cases[] = {
        {0, 0, 255, {0, 255, 60, 85, 0, 9}},
        {kOsdImageBottomUp, 0, 255, {85, 0, 9, 0, 255, 60}},
        {kOsdImageMirror, 0, 255, {60, 255, 0, 9, 0, 85}},
        {kOsdImageInvert, 0, 255, {255, 0, 195, 170, 255, 246}},
        {0, 100, 200, {100, 200, 123, 133, 100, 103}},
        {0, 300, static_cast<uint32_t>(-100), {255, 0, 206, 167, 255, 255}},
    };
    for (const Case& c : cases) {
        COsdImage* image = canvas.addImage(pixels, 3, 2, 9, c.flags, c.black, c.white);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(image->alpha(), image->alpha() + 6), c.alpha) << c.flags << " " << c.black;
    }
    EXPECT_EQ(canvas.addImage(pixels, 0, 2, 9, 0, 0, 255), nullptr);
    EXPECT_EQ(canvas.addImage(pixels, 3, 2, 8, 0, 0, 255), nullptr) << "row step shorter than a row";
}

TEST(CanvasImages, DibsOfEveryDepthAndBadDibs)
{
    COsdCanvas canvas;
    // A 1-bit black-and-white DIB is opaque (alpha for white) on its white pixels.
    const auto dib = oneBitDib(13, 5, kMaskRows, false);
    COsdImage* image = canvas.addDib(true, dib.data(), dib.size(), 0, 7, 200);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            EXPECT_EQ(image->alpha()[y * 13 + x], kMaskRows[y][x] == '#' ? 200 : 7) << x << "," << y;
    // Top-down and with a file header in front give the same mask.
    const auto topDown = oneBitDib(13, 5, kMaskRows, true);
    // Of the 14 bytes of the file header only the two letters are set. The bitmap has to load
    // although the other fields are 0.
    std::vector<uint8_t> file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    file.insert(file.end(), dib.begin(), dib.end());
    for (COsdImage* same : {canvas.addDib(true, topDown.data(), topDown.size(), 0, 7, 200),
                            canvas.addDib(false, file.data(), file.size(), 0, 7, 200)}) {
        ASSERT_NE(same, nullptr);
        EXPECT_TRUE(std::equal(image->alpha(), image->alpha() + 65, same->alpha()));
    }
    // 4-bit and 8-bit through their palettes; 24-bit in place.
    std::vector<uint8_t> dib4(40 + 64 + 4, 0);
    putI32(dib4, 0, 40);
    putI32(dib4, 4, 3);
    // One row, stored top-down. The pixels start at 40 + 16 x 4 = 104, after the full palette of
    // 16 entries.
    putI32(dib4, 8, -1);
    dib4[14] = 4;
    dib4[40 + 4 * 2] = dib4[41 + 4 * 2] = dib4[42 + 4 * 2] = 150; // entry 2 grey 150
    dib4[40 + 4 * 15 + 2] = 255;                                  // entry 15 red: grey 85
    // The left pixel is the high half of the byte: entry 2, then entry 15. The third pixel comes
    // from the next byte and is entry 0, which is black.
    dib4[104] = 0x2F;
    dib4[105] = 0x00;
    COsdImage* four = canvas.addDib(true, dib4.data(), dib4.size(), 0, 0, 255);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(four->alpha(), four->alpha() + 3), (std::vector<uint8_t>{150, 85, 0}));
    // There is no palette at this depth, so the pixels follow the header directly; a row of 2 x 3
    // = 6 bytes is padded to 8.
    std::vector<uint8_t> dib24(40 + 8, 0);
    putI32(dib24, 0, 40);
    putI32(dib24, 4, 2);
    putI32(dib24, 8, 1);
    dib24[14] = 24;
    dib24[40] = 30;
    dib24[41] = 30;
    dib24[42] = 30;
    COsdImage* deep = canvas.addDib(true, dib24.data(), dib24.size(), 0, 0, 255);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->alpha()[0], 30);

    struct Bad {
        const char* what;
        std::vector<uint8_t> block;
    };
    // Copies the good bitmap and overwrites one 32-bit header field, so each bad block differs
    // from an accepted one in a single value. Offset 0 is the header size, 4 the width, 8 the
    // height and 16 the compression.
    auto with = [&](size_t at, int32_t value) {
        auto b = dib;
        putI32(b, at, value);
        return b;
    };
    auto cut = [&](size_t bytes) { return std::vector<uint8_t>(dib.begin(), dib.end() - static_cast<long>(bytes)); };
    // Each block must be refused without reading past its end. The most negative height is a case
    // of its own because its sign cannot be reversed in 32 bits.
    std::vector<Bad> bad = {
        {"compressed", with(16, 1)},
        {"rows cut", cut(3)}, // the last row needs 2 of its 4 bytes
        {"palette cut", std::vector<uint8_t>(dib.begin(), dib.begin() + 44)},
        {"header cut", std::vector<uint8_t>(dib.begin(), dib.begin() + 39)},
        {"header size beyond the block", with(0, 1000)},
        {"header size too small", with(0, 12)},
        {"zero width", with(4, 0)},
        {"negative width", with(4, -13)},
        {"zero height", with(8, 0)},
        {"huge", with(4, 0x10000)},
        {"16 bits", [&] { auto b = dib; b[14] = 16; return b; }()},
        {"most negative height", with(8, INT32_MIN)},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(canvas.addDib(true, b.block.data(), b.block.size(), 0, 0, 255), nullptr) << b.what;
    // Ten bytes are fewer than the file header that the first argument announces.
    EXPECT_EQ(canvas.addDib(false, dib.data(), 10, 0, 0, 255), nullptr);
    // The last row's 13 pixels need two bytes, so leaving out its two padding bytes is allowed.
    // One byte less is the case refused above.
    EXPECT_NE(canvas.addDib(true, dib.data(), dib.size() - 2, 0, 0, 255), nullptr);
}

// ---- YUV surfaces ----

namespace {

// A canvas over three separate planes: brightness at full size, and two colour planes at half
// width, which in 4:2:0 also have half the rows. The planes start as black, with 128 as neutral
// colour. The canvas draws into the vectors, so they must not be resized, nor the object copied,
// once it is built.
struct YuvPicture {
    YuvPicture(int32_t format, int32_t w, int32_t h) : format(format), width(w), height(h)
    {
        pitch = (w + 3) / 4 * 4;
        y.assign(static_cast<size_t>(pitch * h), 0);
        // An odd height is rounded up, so that the last row has colour samples too: 29 rows need
        // 15.
        const int32_t chromaRows = format == kOsdFormatYuv422 ? h : (h + 1) / 2;
        // In 4:2:2 the colour rows are as far apart as the brightness rows, although just half of
        // each is used.
        const int32_t chromaPitch = format == kOsdFormatYuv422 ? pitch : pitch / 2;
        u.assign(static_cast<size_t>(chromaPitch * chromaRows), 128);
        v.assign(static_cast<size_t>(chromaPitch * chromaRows), 128);
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        EXPECT_TRUE(canvas.create(w, h, w, planes, format, 0xFF0000, 0xFF00, 0xFF, 0, 4));
    }
    // Gives the index, in both colour planes, of the sample that a pixel shares with its
    // neighbours. In 4:2:0 with a pitch of 8, pixel 5,3 uses 4 x 1 + 2 = 6.
    size_t chroma(int32_t x, int32_t row) const
    {
        if (format == kOsdFormatYuv422)
            return static_cast<size_t>(row * pitch + x / 2);
        return static_cast<size_t>((pitch / 2) * (row / 2) + x / 2);
    }
    uint32_t yuvAt(int32_t x, int32_t row) const
    {
        const size_t c = chroma(x, row);
        // Packed like the result of RgbToYuv, brightness in the low byte, so the two can be
        // compared directly.
        return y[static_cast<size_t>(row * pitch + x)] | static_cast<uint32_t>(u[c]) << 8
               | static_cast<uint32_t>(v[c]) << 16;
    }
    int32_t format, width, height, pitch;
    std::vector<uint8_t> y, u, v;
    uint8_t* planes[3];
    COsdCanvas canvas;
};

// One opaque drawing step in one colour.
struct Step {
    // Kept apart from the drawing function so that the test can work out the expected colour
    // samples from it.
    uint32_t colour;
    std::function<void(COsdCanvas&, COsdFont*, uint32_t)> draw;
};

// Every step writes its colour unblended, which is why the text is hard-edged. The first one
// covers the whole surface, and several later edges lie at odd positions, where they split a
// shared colour sample.
std::vector<Step> opaqueSteps()
{
    return {
        {0x203040, [](COsdCanvas& c, COsdFont*, uint32_t col) { c.fillRect(0, 0, 100, 100, col); }},
        {0xF0E0D0, [](COsdCanvas& c, COsdFont*, uint32_t col) { c.drawFrame(1, 1, 45, 26, col); }},
        {0x00A000, [](COsdCanvas& c, COsdFont*, uint32_t col) { c.fillRect(3, 3, 20, 12, col); }},
        {0xFF2000, [](COsdCanvas& c, COsdFont* f, uint32_t col) { c.drawText(f, 4, 2, kOsdTextHard, col, "Yuv"); }},
        {0x2040FF, [](COsdCanvas& c, COsdFont* f, uint32_t col) { c.drawText(f, 23, 13, kOsdTextHard | kOsdTextCentreH, col, "4:2"); }},
        {0xFFFF00, [](COsdCanvas& c, COsdFont*, uint32_t col) { c.drawFrame(9, 9, 30, 24, col); }},
    };
}

} // namespace

// Brightness is checked pixel by pixel against the converted RGB picture. Colour samples are
// shared by several pixels, so for them the test first records which step last wrote each pixel.
TEST(CanvasYuv, OpaqueDrawingMatchesTheRgbPicture)
{
    const int32_t w = 47, h = 29;
    // The 32-bit picture, and per step the pixels it wrote: plain writes
    // clear the fourth byte, which is set before each step.
    Picture ref(kind32(), w, h);
    COsdFont* refFont = addBuiltInFont(ref.canvas, "ARIAL10");
    std::vector<int> lastStep(static_cast<size_t>(w * h), -1);
    const auto steps = opaqueSteps();
    for (size_t s = 0; s < steps.size(); ++s) {
        for (size_t i = 3; i < ref.memory.size(); i += 4)
            ref.memory[i] = 0xFF;
        steps[s].draw(ref.canvas, refFont, steps[s].colour);
        // A cleared fourth byte shows that this step wrote the pixel, even if the colour did not
        // change. Later steps overwrite the number of earlier ones.
        for (int32_t yy = 0; yy < h; ++yy)
            for (int32_t xx = 0; xx < w; ++xx)
                if (ref.memory[static_cast<size_t>(yy * ref.pitch + xx * 4 + 3)] == 0)
                    lastStep[static_cast<size_t>(yy * w + xx)] = static_cast<int>(s);
    }
    for (int32_t format : {kOsdFormatYuv422, kOsdFormatYuv420}) {
        YuvPicture p(format, w, h);
        COsdFont* font = addBuiltInFont(p.canvas, "ARIAL10");
        for (const Step& s : steps)
            s.draw(p.canvas, font, s.colour);
        // The chroma sample of a cell is that of the last step that wrote into it.
        std::map<size_t, int> cellStep;
        for (int32_t yy = 0; yy < h; ++yy) {
            for (int32_t xx = 0; xx < w; ++xx) {
                EXPECT_EQ(p.y[static_cast<size_t>(yy * p.pitch + xx)], RgbToYuv(ref.rgb(xx, yy)) & 0xFF)
                    << format << " " << xx << "," << yy;
                const size_t cell = p.chroma(xx, yy);
                // A cell seen for the first time starts at 0 in the map. That fits, since step 0
                // has written every pixel.
                cellStep[cell] = std::max(cellStep[cell], lastStep[static_cast<size_t>(yy * w + xx)]);
            }
        }
        for (const auto& [cell, step] : cellStep) {
            ASSERT_GE(step, 0);
            const uint32_t expect = RgbToYuv(steps[static_cast<size_t>(step)].colour);
            EXPECT_EQ(p.u[cell], (expect >> 8) & 0xFF) << format << " cell " << cell;
            EXPECT_EQ(p.v[cell], (expect >> 16) & 0xFF) << format << " cell " << cell;
        }
    }
}

// A blended pixel is converted to RGB, mixed there and converted back, so the expected value has
// to start from the colour after a round trip through YUV and not from the one given to fillRect.
TEST(CanvasYuv, BlendingGoesThroughRgb)
{
    struct Case {
        uint32_t under, over, alpha;
    } cases[] = {
        {0x203040, 0xFFFFFF, 128}, {0xFF0000, 0x00FF00, 17}, {0x808080, 0x000000, 254}, {0x10E0F0, 0xF01020, 1},
    };
    for (int32_t format : {kOsdFormatYuv422, kOsdFormatYuv420}) {
        for (const Case& c : cases) {
            YuvPicture p(format, 4, 4);
            p.canvas.fillRect(0, 0, 3, 3, c.under);
            p.canvas.applyRect(OsdRect{1, 1, 1, 1}, c.over, c.alpha);
            const uint32_t old = YuvToRgb(RgbToYuv(c.under));
            uint32_t mixed = 0;
            for (int k = 0; k < 3; ++k) {
                const uint32_t o = (old >> (8 * k)) & 0xFF, n = (c.over >> (8 * k)) & 0xFF;
                // The weights add up to 255 but the sum is divided by 256, so results come out
                // slightly low: black at alpha 254 leaves at most 255 / 256, which is 0.
                mixed |= ((c.alpha * n + (255 - c.alpha) * o) / 256) << (8 * k);
            }
            EXPECT_EQ(p.yuvAt(1, 1), RgbToYuv(mixed)) << format << " " << std::hex << c.under;
            // A neighbour outside the rectangle keeps its brightness.
            EXPECT_EQ(p.yuvAt(2, 2) & 0xFF, RgbToYuv(c.under) & 0xFF);
            // Alpha 255 writes the colour.
            p.canvas.applyRect(OsdRect{3, 3, 3, 3}, c.over, 255);
            EXPECT_EQ(p.yuvAt(3, 3), RgbToYuv(c.over));
        }
    }
}

TEST(CanvasYuv, ChromaPositionsAndBottomUp)
{
    YuvPicture p(kOsdFormatYuv420, 8, 4);
    p.canvas.surface()->setPixel(5, 3, 0xFF0000);
    // Colour planes have a pitch of 4 here; column 5 and row 3 are both halved, to 2 and 1.
    EXPECT_EQ(p.u[static_cast<size_t>(4 * 1 + 2)], (RgbToYuv(0xFF0000) >> 8) & 0xFF);
    YuvPicture q(kOsdFormatYuv422, 8, 4);
    q.canvas.surface()->bottomUp = 1;
    q.canvas.surface()->setPixel(5, 0, 0xFF0000);
    // With bottom-up rows, row 0 of four is stored as row 3, in the brightness plane and in the
    // colour planes alike.
    EXPECT_EQ(q.y[static_cast<size_t>(3 * 8 + 5)], RgbToYuv(0xFF0000) & 0xFF);
    EXPECT_EQ(q.v[static_cast<size_t>(3 * 8 + 2)], (RgbToYuv(0xFF0000) >> 16) & 0xFF);
    // The 5:6:5 forms convert the table's RGB value.
    q.canvas.surface()->setPixel565(0, 0, 0xFFFF);
    EXPECT_EQ(q.y[static_cast<size_t>(3 * 8)], RgbToYuv(0xF8FCF8) & 0xFF);
}

TEST(CanvasGolden, CodecGradientOnTheRgbKinds)
{
    // The codecs' four-colour gradient written straight into 24-bit and
    // 32-bit picture memory; its last row and column stop one step short.
    for (const Kind& kind : {kRgbKinds[1], kRgbKinds[2]}) {
        Picture p(kind, 37, 23);
        const int bytes = kind.format == kOsdFormat24 ? 3 : 4;
        // Bypasses the canvas and writes into the picture's memory, so the width of 37 and the row
        // alignment of 4 passed here must agree with the picture's own layout: on 24 bits, 111
        // bytes a row padded to 112.
        FillGradient(p.memory.data(), 37, 23, 37, 4, bytes, 0xFF0000, 0x00FF00, 0x0000FF, kWhite, false, false);
        EXPECT_EQ(p.rgb(0, 0), 0xFF0000u);
        EXPECT_NE(p.rgb(36, 22), kWhite);
        EXPECT_TRUE(matchesGolden(p, std::string("codecgradient_") + kind.name));
    }
}

}  // namespace osd_canvas_test
