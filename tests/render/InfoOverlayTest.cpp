/*
 * Checks where the information overlay puts its texts, banners, icons, masks and frames, mostly by
 * reading single pixels back. place() is plain arithmetic and is tested on its own; drawStyle()
 * draws on the canvas bound by init(), showPicture() first copies a picture into an output buffer,
 * and drawStyleGdi() draws into memory of the caller. OverlayFixture does the setup the drawing
 * calls rely on: a canvas, a font and the font set for each of the five styles. The insertion
 * switch is global state, so the test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CanvasSupport.h"
#include "codecs/output/OutputSwitches.h"
#include "core/data/TimeStamp.h"
#include "protocol/ParamList.h"
#include "render/codec/Codec.h"
#include "render/codec/InfoOverlay.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/PictureOutput.h"
#include "tracks/records/PictureInfo.h"

namespace info_overlay_test {

using canvastest::Picture;
using ox::CInfoOverlay;
using ox::InfoItem;
using ox::InfoPlaced;
using ox::OsdRect;

namespace {

// Resets the insertion switch around a test.
struct InsetGuard {
    InsetGuard(bool on, int count)
    {
        SetOutputSwitch(OutputSwitch::CvbsInsertions, on);
        SetCvbsInsertionCount(count);
    }
    // Goes back to off and 0, not to the values found before, so guards must not be nested.
    ~InsetGuard()
    {
        SetOutputSwitch(OutputSwitch::CvbsInsertions, false);
        SetCvbsInsertionCount(0);
    }
};

// Position and offset carry their own units, so one item can stand one line from the edge and two
// pixels further.
InfoItem item(int32_t anchor, ox::InfoPos x, ox::InfoPos y, ox::InfoPos ox_, ox::InfoPos oy)
{
    InfoItem i;
    i.anchor = anchor;
    i.x = x;
    i.y = y;
    i.offsetX = ox_;
    i.offsetY = oy;
    return i;
}

// Pixels count from the edge that the anchor names, so px(1) at the right edge of a 200 wide
// picture means x 199.
constexpr ox::InfoPos px(int v)
{
    return {ox::kUnitPixels, v};
}
// Lines are multiples of the line height: ln(1) is 12 pixels at a height of 12.
constexpr ox::InfoPos ln(int v)
{
    return {ox::kUnitLines, v};
}
// Percent refers to the picture width for x and to the height for y: pc(10) of 200 is 20, pc(25)
// of 100 is 25.
constexpr ox::InfoPos pc(int v)
{
    return {ox::kUnitPercent, v};
}

CPictureInfo sampleInfo()
{
    CPictureInfo info;
    // Camera numbers count from 0; this one is shown as "03".
    info.cameraNumber = 2;
    info.cameraName = "Einfahrt";
    info.infoLine = "Bewegung Zone 4";
    info.pictureType = 5;
    CTimeStamp stamp;
    // A fixed time keeps the drawn text the same on each run, which the golden pictures depend on.
    stamp.setDate(14, 3, 2026, 9, 41, 7, 250, true);
    info.timeMs = stamp.toMs();
    return info;
}

// A 32-bit picture with a test pattern: colour bars over a gradient.
void fillPattern(Picture& p)
{
    const uint32_t bars[6] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0x0000C0};
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            // Integer division maps x 0 to width - 1 onto the bars 0 to 5, so the index stays
            // inside the array for any positive width.
            uint32_t c = bars[x * 6 / p.width];
            // The lower third turns grey, from 0 at the left to just under 255 at the right,
            // replacing the bar colour.
            if (y > p.height * 2 / 3)
                c = 0x010101u * static_cast<uint32_t>(x * 255 / p.width);
            std::memcpy(p.memory.data() + y * p.pitch + x * 4, &c, 4);
        }
}

// The overlay keeps working on the canvas inside picture, so picture has to be declared first: it
// is then built before the overlay and destroyed after it. The fill value 0x40 gives the
// background 0x404040 that the pixel checks compare with.
struct OverlayFixture {
    explicit OverlayFixture(int32_t w = 352, int32_t h = 288) : picture(canvastest::kind32(), w, h, 0x40)
    {
        font = canvastest::addBuiltInFont(picture.canvas, "ARIAL10");
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(overlay.init(&picture.canvas));
        for (int s = 1; s <= 5; ++s)
            overlay.setLineFont(s, font);
    }
    Picture picture;
    ox::COsdFont* font = nullptr;
    CInfoOverlay overlay;
};

} // namespace

// The anchor names the corner from which position, offset and inset are measured, each moving the
// text further into the picture. For the top right with px(1) and offset px(4) the right edge is
// 200 - 1 - 4 = 195 and the left edge 195 - 30 = 165.
TEST(InfoOverlayPlace, AnchorsAndUnits)
{
    struct Case {
        const char* name;
        InfoItem item;
        int32_t inset;
        // Right and bottom are exclusive: a 30 wide text at left 1 has right 31.
        InfoPlaced expected;
    };
    // Picture 200 x 100, line height 12, a 30 x 12 text.
    const Case cases[] = {
        {"top-left pixels", item(ox::kAnchorTopLeft, px(1), px(1), px(0), px(0)), 0, {1, 1, 31, 13}},
        {"top-left lines and offset", item(ox::kAnchorTopLeft, px(1), ln(1), px(0), px(2)), 0, {1, 14, 31, 26}},
        {"top-right", item(ox::kAnchorTopRight, px(1), px(1), px(0), px(0)), 0, {169, 1, 199, 13}},
        {"top-right offset goes left", item(ox::kAnchorTopRight, px(1), ln(1), px(4), px(2)), 0, {165, 14, 195, 26}},
        {"bottom-left", item(ox::kAnchorBottomLeft, px(1), px(1), px(0), px(0)), 0, {1, 87, 31, 99}},
        {"bottom-left one line up", item(ox::kAnchorBottomLeft, px(1), ln(1), px(0), px(2)), 0, {1, 74, 31, 86}},
        {"bottom-right", item(ox::kAnchorBottomRight, px(1), px(1), px(0), px(0)), 0, {169, 87, 199, 99}},
        {"percent", item(ox::kAnchorTopLeft, pc(10), pc(25), pc(5), pc(1)), 0, {30, 26, 60, 38}},
        {"percent from the right", item(ox::kAnchorBottomRight, pc(10), pc(25), px(0), px(0)), 0, {150, 63, 180, 75}},
        {"inset 25 top-left", item(ox::kAnchorTopLeft, px(1), px(1), px(0), px(0)), 25, {26, 26, 56, 38}},
        {"inset 25 bottom-right", item(ox::kAnchorBottomRight, px(1), px(1), px(0), px(0)), 25, {144, 62, 174, 74}},
    };
    for (const Case& c : cases) {
        // The inset is added on both axes: with 25 at the bottom right, right is 200 - 1 - 25 =
        // 174 and bottom 100 - 1 - 25 = 74.
        const InfoPlaced p = CInfoOverlay::place(c.item, 30, 12, 200, 100, 12, c.inset);
        EXPECT_EQ(p.left, c.expected.left) << c.name;
        EXPECT_EQ(p.top, c.expected.top) << c.name;
        EXPECT_EQ(p.right, c.expected.right) << c.name;
        EXPECT_EQ(p.bottom, c.expected.bottom) << c.name;
    }
}

// A right anchor fixes the right edge at 352 - 1 = 351, and a longer text moves only the left
// edge: 311 for width 40, 261 for width 90.
TEST(InfoOverlayPlace, BottomRightTextGrowsToTheLeft)
{
    const InfoItem date = item(ox::kAnchorBottomRight, px(1), px(1), px(0), px(0));
    const InfoPlaced shortText = CInfoOverlay::place(date, 40, 12, 352, 288, 12, 0);
    const InfoPlaced longText = CInfoOverlay::place(date, 90, 12, 352, 288, 12, 0);
    EXPECT_EQ(shortText.right, 351);
    EXPECT_EQ(longText.right, 351);
    EXPECT_EQ(shortText.left - longText.left, 50);
}

TEST(InfoOverlayPlace, InsertionInsetFromTheSwitch)
{
    struct Case {
        bool on;
        int count;
        int expected;
    };
    // The count has an effect only while the switch is on, and a count of 0 gives no inset even
    // then.
    const Case cases[] = {{false, 25, 0}, {true, 0, 0}, {true, 25, 25}};
    for (const Case& c : cases) {
        // Lives to the end of the loop body, because drawStyle() below must still see the same
        // setting as inset().
        InsetGuard guard(c.on, c.count);
        EXPECT_EQ(CInfoOverlay::inset(), c.expected);
        // Style 1's camera text sits 1 pixel plus the inset from the bottom
        // left corner: its box starts there.
        OverlayFixture f(400, 100);
        CPictureInfo info = sampleInfo();
        f.overlay.setStyleColours(1, 0xFFE000, 0x0000FF);
        f.overlay.drawStyle(400, 100, info, 1, nullptr, "", "", true, false, 0, false);
        const int edge = 1 + c.expected;
        // Bottom is exclusive, so the last row of the box is 99 - edge. With an inset of 25 the
        // edge is 26 and the row 73.
        EXPECT_EQ(f.picture.rgb(edge, 99 - edge), 0x0000FFu) << c.on << " " << c.count;
        // One pixel to the left, and below it one row further down, lie just outside the box;
        // together the three checks pin the corner exactly.
        EXPECT_NE(f.picture.rgb(edge - 1, 99 - edge), 0x0000FFu);
        EXPECT_NE(f.picture.rgb(edge, 100 - edge), 0x0000FFu);
    }
}

TEST(InfoOverlayStyle, BannerOfStyleThreeAndNoneForFourAndFive)
{
    for (int style : {3, 4, 5}) {
        OverlayFixture f(200, 100);
        f.overlay.setStyleColours(style, 0x60F060, 0x2040A0);
        CPictureInfo info; // camera "01: " and no other texts
        f.overlay.drawStyle(200, 100, info, style, nullptr, "", "", false, false, 0, true);
        OsdRect space;
        f.picture.canvas.measureText(f.font, " ", space, 0);
        // The banner height is counted in measured text heights, so the probes follow the font
        // instead of fixed rows.
        const int h = space.bottom;
        // The expected blend of the box colour over the background at 150.
        Picture ref(canvastest::kind32(), 1, 1, 0x40);
        ref.canvas.applyRect(OsdRect{0, 0, 0, 0}, 0x2040A0, 150);
        // Blending one pixel with the canvas itself gives the expected colour with the same
        // rounding as in the banner.
        const uint32_t banner = ref.rgb(0, 0);
        const uint32_t background = 0x404040;
        struct Probe {
            int x, y;
            bool inside;
        };
        // The banner covers columns 1 to 198 and rows 1 to 3 * h - 1. Each edge is probed on both
        // sides, except that the left and right edges are tested near the top only.
        const Probe probes[] = {{1, 1, true},           {198, 1, true},  {100, 3 * h - 1, true}, {0, 1, false},
                                {199, 1, false},        {100, 0, false}, {100, 3 * h, false},    {198, 3 * h - 1, true}};
        for (const Probe& p : probes) {
            // Styles 4 and 5 must show the background at every probe, including those inside the
            // banner of style 3.
            const uint32_t expected = (style == 3 && p.inside) ? banner : background;
            EXPECT_EQ(f.picture.rgb(p.x, p.y), expected) << "style " << style << " at " << p.x << "," << p.y;
        }
    }
}

TEST(InfoOverlayStyle, MarkersAndModifiedText)
{
    struct Case {
        uint16_t type;
        bool modified;
        // For GDI drawing the markers are left out, but the text for a modified picture remains.
        bool gdi;
        const char* expected;
    };
    // The low three bits of the type choose the markers: 1 gives [A], 2 adds [P] and 4 adds [E],
    // so 5 is [A][E]. 0xFFF8 has none of them and gives an empty text. A modified picture shows
    // its own text instead of the markers.
    const Case cases[] = {
        {5, false, false, "[A][E]"},
        {1, false, false, "[A]"},
        {7, false, false, "[A][P][E]"},
        {0xFFF8, false, false, ""},
        {5, true, false, "Bild veraendert"},
        {5, false, true, ""},
        {0, true, true, "Bild veraendert"},
    };
    // sourceText() works without init(), because it only builds a string and needs no canvas.
    CInfoOverlay overlay;
    for (const Case& c : cases) {
        CPictureInfo info;
        info.pictureType = c.type;
        info.setModified(c.modified);
        EXPECT_EQ(overlay.sourceText(ox::kSourceMarkers, info, nullptr, "", "", c.gdi), c.expected) << c.type;
    }
}

// A split title on the output takes the place of number and name in the camera text; the other
// sources ignore it. Without an output the camera text is the number plus 1 in two digits, then
// the name: 2 becomes "03: Einfahrt".
TEST(InfoOverlayStyle, CameraTextOrTitle)
{
    CInfoOverlay overlay;
    CPictureInfo info = sampleInfo();
    EXPECT_EQ(overlay.sourceText(ox::kSourceCamera, info, nullptr, "", "", false), "03: Einfahrt");
    ox::CPictureOutput output;
    output.SetSplitTitle(true, CRefString("Tor Nord"));
    EXPECT_EQ(overlay.sourceText(ox::kSourceCamera, info, &output, "", "", false), "Tor Nord");
    EXPECT_EQ(overlay.sourceText(ox::kSourceInfo, info, &output, "", "", false), "Bewegung Zone 4");
    EXPECT_EQ(overlay.sourceText(ox::kSourceText4, info, &output, "vier", "fuenf", false), "vier");
    EXPECT_EQ(overlay.sourceText(ox::kSourceText5, info, &output, "vier", "fuenf", false), "fuenf");
}

TEST(InfoOverlayStyle, TitleChangeClearsTheTitleAreaOnce)
{
    OverlayFixture f(200, 100);
    ox::CPictureOutput output;
    output.SetSplitTitle(true, CRefString(" ")); // a title that draws nothing
    // Setting the title raises this flag, and the next drawStyle() clears it after wiping the
    // area.
    ASSERT_EQ(output.titleChanged, 1);
    CPictureInfo info;
    // The colour 0x0000FF passed here is the one the title area is cleared with.
    f.overlay.drawStyle(200, 100, info, 2, &output, "", "", false, false, 0x0000FF, true);
    EXPECT_EQ(output.titleChanged, 0);
    OsdRect xy;
    f.picture.canvas.measureText(f.font, "Xy", xy, 0);
    // "Xy" placed bottom-left at (1, 1 px): the area from x 1, up to the row
    // above the last.
    EXPECT_EQ(f.picture.rgb(1, 98), 0x0000FFu);
    // The opposite corner of the area: it is xy.right columns wide from x 1 and xy.bottom rows
    // high up from row 98, so its top row is 99 - xy.bottom.
    EXPECT_EQ(f.picture.rgb(xy.right, 99 - xy.bottom), 0x0000FFu);
    EXPECT_EQ(f.picture.rgb(xy.right + 1, 98), 0x404040u);
    EXPECT_EQ(f.picture.rgb(1, 99), 0x404040u);
    // The flag is spent: the next picture keeps its pixels.
    std::fill(f.picture.memory.begin(), f.picture.memory.end(), 0x40);
    // With the picture refilled and the flag down, a second clearing would turn pixel (1, 98) blue
    // again.
    f.overlay.drawStyle(200, 100, info, 2, &output, "", "", false, false, 0x0000FF, true);
    EXPECT_EQ(f.picture.rgb(1, 98), 0x404040u);
}

// Styles outside 1 to 5 leave the picture as it is, and so does a valid style whose font is
// missing: style 3 then loses its banner as well. Colour queries outside the range return 0
// instead of reading past the table.
TEST(InfoOverlayStyle, NothingWithoutFontOrForStyleZero)
{
    OverlayFixture f(100, 60);
    CPictureInfo info = sampleInfo();
    const auto before = f.picture.memory;
    f.overlay.drawStyle(100, 60, info, 0, nullptr, "a", "b", false, false, 0, true);
    f.overlay.drawStyle(100, 60, info, 6, nullptr, "a", "b", false, false, 0, true);
    f.overlay.setLineFont(3, nullptr);
    f.overlay.drawStyle(100, 60, info, 3, nullptr, "a", "b", false, false, 0, true);
    EXPECT_EQ(f.picture.memory, before);
    EXPECT_EQ(f.overlay.textColour(7), 0u);
    // The default text colour of style 3, as no colours were set in this test.
    EXPECT_EQ(f.overlay.textColour(3), 0x60F060u);
    EXPECT_EQ(f.overlay.boxColour(-1), 0u);
}

TEST(InfoOverlayGolden, StylesOneToFive)
{
    for (int style = 1; style <= 5; ++style) {
        OverlayFixture f(352, 288);
        // Drawn first, so that the blended banner and the texts are compared over changing colours
        // and not over a flat background.
        fillPattern(f.picture);
        CPictureInfo info = sampleInfo();
        f.overlay.drawStyle(352, 288, info, style, nullptr, "Aufzeichnung", "Kanal 7", false, false, 0, true);
        // Each style has its own reference picture, named overlay_style1 to overlay_style5.
        EXPECT_TRUE(canvastest::matchesGolden(f.picture, "overlay_style" + std::to_string(style)));
    }
}

// In the small pictures of the 32-split layout every text of every style
// stays readable: long camera names, times and info lines never cover one
// another and stay inside the picture.
TEST(InfoOverlayStyle, NoTextCoversAnotherInASplitOfTheThirtyTwoLayout)
{
    struct Size {
        int32_t w, h;
    };
    // Two small split sizes, where the texts have to be shortened or wrapped, and one full picture
    // with room for them.
    for (const Size size : {Size{170, 94}, Size{128, 96}, Size{352, 288}}) {
        for (int style = 1; style <= 5; ++style) {
            SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " style " << style);
            OverlayFixture f(size.w, size.h);
            CPictureInfo info = sampleInfo();
            info.cameraNumber = 3;
            info.cameraName = "Lagerhalle Nord Einfahrt Tor 12";
            info.infoLine = "Bewegung Zone 4 Einfahrt Nord";
            f.overlay.drawStyle(size.w, size.h, info, style, nullptr, "Aufzeichnung", "Kanal 7", false, false, 0,
                                true);
            // Belongs to the overlay and describes the last drawStyle() call. Entry 0 is the
            // camera text and entry 1 the time; the checks below depend on that order.
            const std::vector<InfoPlaced>& placed = f.overlay.placedTexts();
            // Camera and time always; on a full picture also both caller
            // texts, the info line and the markers.
            EXPECT_GE(placed.size(), size.w == 352 ? 6u : 2u);
            // A failed EXPECT_GE does not end the test, so the size is checked again before the
            // first two entries are read.
            if (placed.size() >= 2) {
                // Shortening is allowed, but the camera text must keep at least half the width: 85
                // pixels in a 170 wide picture.
                EXPECT_GE(placed[0].right - placed[0].left, size.w / 2) << "the camera text is cut short";
                // The time is whole: on one line, or the date over the time.
                OsdRect whole;
                // Measured with the fixed flag, as the width must match that of the placed time
                // exactly.
                f.picture.canvas.measureText(f.font, info.getTimeText(), whole, ox::kOsdTextFixed);
                // The height of the box tells how many lines the time takes: two when date and
                // time are stacked, one otherwise.
                const int32_t lines = (placed[1].bottom - placed[1].top) / f.font->lineHeight();
                EXPECT_TRUE(lines == 2 || (lines == 1 && placed[1].right - placed[1].left == whole.right))
                    << lines << " lines, " << placed[1].right - placed[1].left << " of " << whole.right << " px";
            }
            for (size_t a = 0; a < placed.size(); ++a) {
                const InfoPlaced& r = placed[a];
                EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= size.w && r.bottom <= size.h)
                    << "text " << a << " at " << r.left << "," << r.top << "-" << r.right << "," << r.bottom;
                // Starting at a + 1 visits each pair once and keeps a text from being compared
                // with itself.
                for (size_t b = a + 1; b < placed.size(); ++b) {
                    // Two boxes overlap when they meet in both directions. The comparisons are
                    // strict, so boxes that only touch, with one's right equal to the other's
                    // left, are accepted.
                    const InfoPlaced& o = placed[b];
                    EXPECT_FALSE(r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom)
                        << "text " << a << " and text " << b << " overlap";
                }
            }
        }
    }
}

namespace {

// An output of the given size with a 32-bit buffer.
void sizeOutput(ox::CPictureOutput& output, int32_t w, int32_t h)
{
    // The size has to be known before the buffer is allocated. ASSERT_TRUE returns from the
    // function, which is why this helper has to stay void.
    output.setSize(w, h, 32);
    ASSERT_TRUE(output.allocBuffer(4));
}

uint32_t outputPixel(ox::CPictureOutput& output, int32_t x, int32_t y)
{
    uint32_t v;
    // lineLength() is in bytes and may be more than four times the width. The mask drops the top
    // byte, which is not part of the colour.
    std::memcpy(&v, output.pixels() + y * output.lineLength() + x * 4, 4);
    return v & 0xFFFFFF;
}

std::vector<uint32_t> solidPicture(int32_t w, int32_t h, uint32_t colour)
{
    return std::vector<uint32_t>(static_cast<size_t>(w * h), colour);
}

// The least that makes CCodec concrete. showPicture() takes a codec pointer, and these tests need
// an object to pass but no decoding.
class PlainCodec : public ox::CCodec {
public:
    bool decode(ox::CFrameSlot&, CPictureInfo&) override { return true; }
    int setDecodeLevel(int, int, int) override { return 0; }
    bool open() override { return true; }
};

} // namespace

TEST(InfoOverlayShow, WidePicturesAreReducedAndCentredOverTheGradient)
{
    OverlayFixture f(8, 8);
    ox::CPictureOutput output;
    sizeOutput(output, 800, 300);
    auto pixels = solidPicture(100, 50, 0x336699);
    // The fourth value is the row length in pixels, not in bytes: 100 for rows of 100 pixels.
    ox::OverlayPicture picture{reinterpret_cast<const uint8_t*>(pixels.data()), 100, 50, 100, ox::kPictureScaled};
    CPictureInfo info;
    PlainCodec codec;
    // The 800 wide output is over the limit of 400 passed here, so the picture area shrinks to 400
    // x 150. That leaves margins of (800 - 400) / 2 = 200 and (300 - 150) / 2 = 75.
    f.overlay.showPicture(picture, 0, "", "", 0, &output, &codec, info, 400, false, false, false);
    // 400 x 150 in the middle; the scaled copy exchanges red and blue.
    EXPECT_EQ(output.sourceRect.left, 200);
    EXPECT_EQ(output.sourceRect.top, 75);
    EXPECT_EQ(output.sourceRect.right, 600);
    EXPECT_EQ(output.sourceRect.bottom, 225);
    EXPECT_EQ(outputPixel(output, 0, 0), 0x101040u);
    // 0x336699 arrives as 0x996633. This corner and the one below are the first and last pixel of
    // the area, as right and bottom are exclusive.
    EXPECT_EQ(outputPixel(output, 200, 75), 0x996633u);
    EXPECT_EQ(outputPixel(output, 599, 224), 0x996633u);
    // The neighbours just outside must still show the gradient, so the scaled copy may not run
    // over its rectangle.
    EXPECT_NE(outputPixel(output, 199, 75), 0x996633u);
    EXPECT_NE(outputPixel(output, 600, 224), 0x996633u);
    EXPECT_NE(outputPixel(output, 300, 74), 0x996633u);
}

TEST(InfoOverlayShow, NarrowPicturesFillFromTheTopLeft)
{
    OverlayFixture f(8, 8);
    ox::CPictureOutput output;
    sizeOutput(output, 120, 90);
    std::vector<uint32_t> pixels(120 * 90);
    // Multiplying the index spreads the values, so a copy shifted by a column or row would not
    // match by accident.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    ox::OverlayPicture picture{reinterpret_cast<const uint8_t*>(pixels.data()), 120, 90, 120, 0};
    CPictureInfo info;
    // The width of 120 is under the limit of 768, so pixels are copied one to one. With flag 0 red
    // and blue keep their places.
    f.overlay.showPicture(picture, 0, "", "", 0, &output, nullptr, info, 768, false, false, false);
    EXPECT_EQ(output.sourceRect.left, 0);
    EXPECT_EQ(output.sourceRect.right, 120);
    for (int y : {0, 45, 89})
        for (int x : {0, 60, 119})
            EXPECT_EQ(outputPixel(output, x, y), pixels[y * 120 + x]);
    // Upside down through the mirror flag.
    f.overlay.setMirror(true);
    f.overlay.showPicture(picture, 0, "", "", 0, &output, nullptr, info, 768, false, false, false);
    // Mirroring reverses the rows only: output row 0 shows source row 89, while column 7 stays
    // column 7.
    EXPECT_EQ(outputPixel(output, 7, 0), pixels[89 * 120 + 7]);
}

// Icon heights 22 and 12 with a gap of 5 make 39 rows, so the stack starts at (288 - 39) / 2 =
// 124. The first icon fills rows 124 to 145 and the second 151 to 162, both from column 5.
TEST(InfoOverlayShow, IconsAreStackedInTheMiddle)
{
    OverlayFixture f(8, 8);
    // White pixels take on the colour given to setIcon(). The smaller icon uses the first 12 rows
    // of the same data.
    std::vector<uint8_t> white(3 * 10 * 22, 0xFF);
    ox::COsdImage* tall = f.picture.canvas.addImage(white.data(), 10, 22, 30, 0, 0, 255);
    ox::COsdImage* small = f.picture.canvas.addImage(white.data(), 10, 12, 30, 0, 0, 255);
    ASSERT_TRUE(tall && small);
    f.overlay.setIcon(0, tall, 0xFF0000);
    f.overlay.setIcon(1, small, 0x00FF00);
    f.overlay.setIcon(2, small, 0x0000FF); // ignored
    ox::CPictureOutput output;
    sizeOutput(output, 64, 288);
    auto pixels = solidPicture(64, 288, 0);
    ox::OverlayPicture picture{reinterpret_cast<const uint8_t*>(pixels.data()), 64, 288, 64, 0};
    CPictureInfo info;
    // Bit 0 of the mask shows the first icon, bit 1 the second. With mask 2 the second icon stays
    // at row 151, so hiding one does not move the other.
    for (uint32_t mask : {3u, 2u}) {
        f.overlay.showPicture(picture, 0, "", "", mask, &output, nullptr, info, 768, false, false, false);
        EXPECT_EQ(outputPixel(output, 5, 123), 0u);
        EXPECT_EQ(outputPixel(output, 5, 124), mask & 1 ? 0xFF0000u : 0u);
        EXPECT_EQ(outputPixel(output, 5, 145), mask & 1 ? 0xFF0000u : 0u);
        EXPECT_EQ(outputPixel(output, 5, 146), 0u);
        EXPECT_EQ(outputPixel(output, 5, 150), 0u);
        EXPECT_EQ(outputPixel(output, 5, 151), 0x00FF00u);
        EXPECT_EQ(outputPixel(output, 5, 162), 0x00FF00u);
        EXPECT_EQ(outputPixel(output, 5, 163), 0u);
        EXPECT_EQ(outputPixel(output, 4, 151), 0u);
    }
}

TEST(InfoOverlayShow, RecRenLinesAreDrawnOnce)
{
    OverlayFixture f(8, 8);
    ox::CPictureOutput output;
    sizeOutput(output, 160, 120);
    auto pixels = solidPicture(160, 120, 0);
    ox::OverlayPicture picture{reinterpret_cast<const uint8_t*>(pixels.data()), 160, 120, 160, 0};
    CPictureInfo info;
    // Counts pure green only. The test asks whether the lines are there, not for their exact
    // shapes.
    auto greenPixels = [&] {
        int n = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                n += outputPixel(output, x, y) == 0x00FF00u;
        return n;
    };
    f.overlay.setRenRec(true, 12.5f, 25.0f);
    // The first picture after setRenRec() draws the lines and clears the pending state.
    f.overlay.showPicture(picture, 0, "", "", 0, &output, nullptr, info, 768, false, false, true);
    EXPECT_GT(greenPixels(), 20);
    EXPECT_FALSE(f.overlay.renRecPending());
    // The new copy of the black picture wipes the old lines, and as nothing is pending no green
    // pixel may be left.
    f.overlay.showPicture(picture, 0, "", "", 0, &output, nullptr, info, 768, false, false, true);
    EXPECT_EQ(greenPixels(), 0);
}

TEST(InfoOverlayShow, RegionMasksFollowTheFlags)
{
    OverlayFixture f(8, 8);
    ox::CPictureOutput output;
    sizeOutput(output, 128, 128);
    auto pixels = solidPicture(128, 128, 0);
    ox::OverlayPicture picture{reinterpret_cast<const uint8_t*>(pixels.data()), 128, 128, 128, 0};
    // An extended header's tagged list with one region of kind 1.
    CParamListWriter kind;
    const uint8_t range[5] = {1, 128, 0, 128, 0};
    const uint8_t rect[9] = {2, 10, 0, 10, 0, 40, 0, 40, 0};
    // Built from the inside out: both entries go into the list of kind 1, that into a region, and
    // the region into the outer list.
    kind.add(ox::kRegionTagEntry, sizeof range, range);
    kind.add(ox::kRegionTagEntry, sizeof rect, rect);
    CParamListWriter region;
    region.addList(ox::kRegionTagKind1, kind);
    CParamListWriter list;
    list.addList(ox::kRegionTagRegion, region);
    CPictureInfo info;
    // The picture info carries the list together with both flags that announce it.
    info.isExtended = true;
    info.hasExtraTags = true;
    info.extraList.assign(list.getData(), list.getLength());
    PlainCodec codec;
    struct Case {
        bool region1, region2;
        uint32_t expected;
    };
    // The second flag decides for this region of kind 1; the first flag alone leaves the pixel
    // black.
    const Case cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0xFFFFFF}, {true, true, 0xFFFFFF}};
    for (const Case& c : cases) {
        // Each call copies the black picture in again, so a mask from an earlier case cannot show
        // up in a later one.
        f.overlay.showPicture(picture, 0, "", "", 0, &output, &codec, info, 768, c.region1, c.region2, false);
        EXPECT_EQ(outputPixel(output, 10, 10), c.expected) << c.region1 << c.region2;
    }
}

TEST(InfoOverlayRectangles, ScaledFramesKeepOffTheEdges)
{
    OverlayFixture f(100, 80);
    CPictureInfo info;
    info.regionWidth = 200;
    info.regionHeight = 160;
    // The coordinate range 200 x 160 is scaled to the 100 x 80 picture, which halves the values:
    // the second rectangle runs from (20, 20) to (50, 40). The first would touch the picture's
    // edges and is held 2 pixels inside, from (2, 2) to (97, 77).
    info.regionRects = {{0, 0, 200, 160}, {40, 40, 100, 80}};
    f.overlay.drawRectangles(info, 100, 80, 0xFF0000);
    EXPECT_EQ(f.picture.rgb(2, 2), 0xFF0000u);
    EXPECT_EQ(f.picture.rgb(1, 2), 0x404040u);
    EXPECT_EQ(f.picture.rgb(97, 77), 0xFF0000u);
    EXPECT_EQ(f.picture.rgb(98, 77), 0x404040u);
    EXPECT_EQ(f.picture.rgb(20, 20), 0xFF0000u);
    EXPECT_EQ(f.picture.rgb(50, 40), 0xFF0000u);
    // Without a coordinate range nothing is drawn.
    OverlayFixture g(100, 80);
    // With a width of 0 there is no scale to convert the rectangles with.
    info.regionWidth = 0;
    const auto before = g.picture.memory;
    g.overlay.drawRectangles(info, 100, 80, 0xFF0000);
    EXPECT_EQ(g.picture.memory, before);
}

TEST(InfoOverlayGdi, AlignmentFollowsTheAnchor)
{
    OverlayFixture f(120, 60);
    std::vector<uint8_t> memory(200 * 100 * 4, 0);
    // Here the row length is in bytes: 200 pixels of 4 bytes are 800.
    ox::GdiTarget target{memory.data(), 200, 100, 800, 0xFFFFFF};
    CPictureInfo info;
    f.overlay.setStyleColours(1, 0xFFE000, 0x0000FF);
    // Draws into the memory above although init() bound the overlay to the fixture's 120 x 60
    // picture, so the canvas is switched for the length of this call.
    f.overlay.drawStyleGdi(target, OsdRect{0, 0, 200, 100}, info, 1, "links", "rechts", false, true);
    auto at = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, memory.data() + y * 800 + x * 4, 4);
        return v & 0xFFFFFF;
    };
    // Text 4 top-left from (1, 1), text 5 ending at x 198, the camera text
    // bottom-left ending at row 98, each on an opaque box.
    EXPECT_EQ(at(1, 1), 0x0000FFu);
    EXPECT_EQ(at(0, 1), 0u);
    // The right anchor with a distance of 1 puts the exclusive edge at 199, which makes 198 the
    // last column of the box.
    EXPECT_EQ(at(198, 1), 0x0000FFu);
    EXPECT_EQ(at(199, 1), 0u);
    EXPECT_EQ(at(1, 98), 0x0000FFu);
    EXPECT_EQ(at(1, 99), 0u);
    // The canvas is bound to its own picture again.
    const auto drawn = memory;
    // Compared after the next drawStyle(): the fixture's picture must change and the target memory
    // must not.
    const auto own = f.picture.memory;
    f.overlay.drawStyle(120, 60, info, 1, nullptr, "links", "", true, false, 0, true);
    EXPECT_EQ(memory, drawn);
    EXPECT_NE(f.picture.memory, own);
    EXPECT_EQ(f.picture.rgb(1, 1), 0x0000FFu);
}

// Here the banner covers rows 1 to 3 * h, with h the font's line height, and columns 1 to 198, in
// the plain box colour without blending. Type 7 would give three markers in drawStyle(), but they
// are left out for GDI, so the whole area can be checked for one colour.
TEST(InfoOverlayGdi, BannerSpansThreeTextHeights)
{
    OverlayFixture f(8, 8);
    std::vector<uint8_t> memory(200 * 100 * 4, 0);
    ox::GdiTarget target{memory.data(), 200, 100, 800, 0xFFFFFF};
    CPictureInfo info;
    info.pictureType = 7;
    f.overlay.setStyleColours(3, 0xFFFFFF, 0x00FF00);
    f.overlay.drawStyleGdi(target, OsdRect{0, 0, 200, 100}, info, 3, "", "", false, false);
    auto at = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, memory.data() + y * 800 + x * 4, 4);
        return v & 0xFFFFFF;
    };
    const int h = f.font->lineHeight();
    EXPECT_EQ(at(1, 1), 0x00FF00u);
    EXPECT_EQ(at(198, 3 * h), 0x00FF00u);
    EXPECT_EQ(at(199, 1), 0u);
    EXPECT_EQ(at(100, 3 * h + 1), 0u);
    // No texts were drawn: the banner is plain.
    for (int y = 1; y <= 3 * h; ++y)
        for (int x = 1; x < 199; ++x)
            ASSERT_EQ(at(x, y), 0x00FF00u) << x << "," << y;
}

}  // namespace info_overlay_test
