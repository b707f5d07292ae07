// The video renderer over a memory picture output on the paint path: the
// picture, labels, bitmaps, rectangles, the info layout and message, the
// time text and the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CanvasSupport.h"
#include "support/TestSupport.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/output/OutputSwitches.h"
#include "core/data/Buffer.h"
#include "core/text/OptionParser.h"
#include "core/data/MediaFormat.h"
#include "core/data/TimeStamp.h"
#include "core/services/WindowPoster.h"
#include "platform/display/MemoryGraphics.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/PictureOutput.h"
#include "render/renderers/VideoRenderer.h"

namespace video_renderer_test {

using namespace ox;

namespace {

// One window number for the repaint counter, the picture output and the renderer, so that a
// repaint posted for the renderer's window is counted.
constexpr uint64_t kWindow = 12;
constexpr uint32_t kGrey = 0x808080;

// A renderer painting grey pictures into a picture output of the same size.
struct Rig {
    // The renderer receives the addresses of canvas and output. Members are destroyed in reverse
    // order, so declaring these two first lets the renderer go before what it points to.
    COsdCanvas canvas;
    CPictureOutput output;
    std::unique_ptr<CVideoRenderer> renderer;
    COsdFont* font = nullptr;
    CVideoFormat format{kMediaMpeg2Video};
    // The planes handed to the buffer as pointers. The golden test changes y after picture() and
    // before paint(), so the vectors must keep their storage for as long as the buffer is painted.
    std::vector<uint8_t> y, u, v;
    CBuffer buffer;
    canvastest::RepaintCounter poster{kWindow};

    // The switch and the window poster are process-wide, so they are set before the output and the
    // renderer exist. picture() comes last because it calls into the renderer.
    explicit Rig(int32_t w = 704, int32_t h = 576)
    {
        SetUseDirectDraw(false);
        setWindowPoster(&poster);
        output.setWindow(kWindow);
        renderer = std::make_unique<CVideoRenderer>(kWindow, &canvas, &output);
        font = canvastest::addBuiltInFont(canvas, "ARIAL8");
        renderer->setFontObject(font);
        picture(w, h);
    }
    // The body runs before the members are destroyed, so the poster is deregistered while it still
    // exists. DirectDraw goes back on for tests that follow in the same process.
    ~Rig()
    {
        setWindowPoster(nullptr);
        SetUseDirectDraw(true);
    }
    // Planes are 4:2:0: each chroma plane has a quarter of the luma samples, for 352 x 288 that is
    // 101376 and 25344. Value 128 in all three gives a neutral grey. May be called again to change
    // the size in mid-test; the vectors may then move, so the pointers are handed over anew.
    void picture(int32_t w, int32_t h)
    {
        format.width = w;
        format.height = h;
        y.assign(static_cast<size_t>(w * h), 128);
        u.assign(static_cast<size_t>(w * h / 4), 128);
        v.assign(static_cast<size_t>(w * h / 4), 128);
        uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        buffer.setYUVData(planes);
        buffer.setFormat(&format);
        output.setSize(w, h, 32);
        renderer->setClientRect(nullptr);
    }
    // The flags are assigned, not added, so kCommitted from one paint does not carry over to the
    // next. By default the picture is not a still one.
    void paint(int64_t timeMs = 1000, uint32_t flags = 0)
    {
        buffer.timeMs = timeMs;
        buffer.flags = flags;
        renderer->process(buffer);
    }
    // Reads B, G, R from four bytes per pixel and returns 0xRRGGBB, leaving out the fourth byte.
    // Rows follow each other without padding: at width 352, pixel (35, 28) starts at byte (28 *
    // 352 + 35) * 4 = 39564. Coordinates are not checked, so they must lie inside the output.
    uint32_t pixel(int32_t x, int32_t yy)
    {
        const uint8_t* p = output.pixels() + (static_cast<size_t>(yy) * output.width() + x) * 4;
        return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
    }
    OsdRect measure(const char* text)
    {
        OsdRect r;
        canvas.measureText(font, text, r, 0);
        return r;
    }
};

// Accepts 121 to 135 in each channel, which leaves room for the rounding and range of the YUV
// conversion. Red is taken without a mask, so the top byte must be zero; callers reading the front
// image mask with 0xFFFFFF first.
bool IsGrey(uint32_t c)
{
    const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return std::abs(r - 0x80) < 8 && std::abs(g - 0x80) < 8 && std::abs(b - 0x80) < 8;
}

} // namespace

TEST(VideoRenderer, PositionCodes)
{
    // One axis at a time: picture and object are the extents along it, width or height alike.
    struct Case {
        int32_t code, picture, object;
        bool bitmapX;
        int32_t position;
    };
    // Codes up to 0 count back from the far edge: 704 - 50 = 654 for 0, and 10 less for -10. 1999
    // is still a plain position, while 2000 means the near edge. 3000 centres with both halves
    // rounded down, 352 - 25 = 327. 4000 is the far edge less one pixel, 576 - 20 - 1 = 555,
    // except for a bitmap's x, which gets no extra pixel: 704 - 50 = 654.
    const Case cases[] = {
        {10, 704, 50, false, 10},    {0, 704, 50, false, 654},   {-10, 704, 50, false, 644},
        {1999, 704, 50, false, 1999}, {2000, 704, 50, false, 0}, {3000, 704, 51, false, 352 - 25},
        {4000, 576, 20, false, 555}, {4000, 704, 50, true, 654},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RendererPosition(c.code, c.picture, c.object, c.bitmapX), c.position) << c.code;
}

TEST(VideoRenderer, PaintPathDrawsAtTheOutputSizeAndPostsTheRepaint)
{
    Rig rig(352, 288);
    rig.renderer->setOverlayMode(0);
    // Set to true beforehand so that the false after painting can only come from the paint.
    rig.output.setBackgroundValid(true);
    rig.paint();
    EXPECT_EQ(rig.output.width(), 352);
    EXPECT_EQ(rig.output.height(), 288);
    EXPECT_FALSE(rig.output.backgroundValid());
    EXPECT_EQ(rig.poster.repaints, 1);
    EXPECT_TRUE(IsGrey(rig.pixel(176, 144)));
    // The last pixel of the last row shows that the picture fills the output completely.
    EXPECT_TRUE(IsGrey(rig.pixel(351, 287)));
    EXPECT_EQ(rig.renderer->eraseCountdown(), CVideoRenderer::kEraseCountdown - 1);
    // Without a window nothing is painted.
    CPictureOutput windowless;
    // Window 0 makes process() return without painting. The empty time text is the evidence, since
    // a paint would have written one.
    CVideoRenderer none(0, &rig.canvas, &windowless);
    rig.buffer.timeMs = 5;
    none.process(rig.buffer);
    EXPECT_EQ(none.timeText(), "");
}

TEST(VideoRenderer, RectangleFollowsThePictureSize)
{
    Rig rig(704, 576);
    // Rectangle values are thousandths of the picture, given as x, y, width and height. At 704 x
    // 576 the left edge is 100 * 704 / 1000 = 70, the top 57, the right edge 300 * 704 / 1000 =
    // 211 and the bottom 172, all rounded down.
    rig.renderer->addRect(100, 100, 200, 200, 0xFF0000);
    rig.paint();
    EXPECT_EQ(rig.pixel(70, 57), 0xFF0000u);
    EXPECT_EQ(rig.pixel(211, 100), 0xFF0000u);
    EXPECT_EQ(rig.pixel(100, 172), 0xFF0000u);
    EXPECT_TRUE(IsGrey(rig.pixel(69, 100)));
    // A point inside the rectangle stays grey, as only the outline is drawn.
    EXPECT_TRUE(IsGrey(rig.pixel(140, 114)));
    EXPECT_TRUE(IsGrey(rig.pixel(212, 100)));

    rig.picture(352, 288);
    rig.paint();
    // The same thousandths at half the size: left 35, top 28, right 105, bottom 86. The two points
    // of the old outline checked below lie outside this one, so the new drawing cannot cover them.
    EXPECT_EQ(rig.pixel(35, 28), 0xFF0000u);
    EXPECT_EQ(rig.pixel(105, 60), 0xFF0000u);
    EXPECT_EQ(rig.pixel(60, 86), 0xFF0000u);
    // The old outline, at 704 x 576, is erased in the erase colour.
    EXPECT_EQ(rig.pixel(70, 120), 0u);
    EXPECT_EQ(rig.pixel(150, 57), 0u);

    rig.paint(); // drawn at the new size only from now on
    EXPECT_TRUE(IsGrey(rig.pixel(70, 120)));
    EXPECT_EQ(rig.pixel(35, 28), 0xFF0000u);
}

TEST(VideoRenderer, LabelCentredOnePixelAboveTheBottom)
{
    Rig rig(352, 288);
    // Mode 0 leaves out the info layout, whose camera name would otherwise stand near the bottom
    // edge where this label goes.
    rig.renderer->setOverlayMode(0);
    rig.renderer->addLabel(kLabelOwnText, "Hallo", 3000, 4000);
    rig.paint();
    const OsdRect size = rig.measure("Hallo");
    const int32_t tw = size.right - size.left, th = size.bottom - size.top;
    // Code 3000 centres in x and 4000 puts the label at the bottom. The far corner belongs to the
    // box, so it covers x to x + tw and ends in row y + th = 287.
    const int32_t x = 352 / 2 - tw / 2, y = 288 - th - 1;
    // The text stands at y = 288 - height - 1; its box (corners inclusive)
    // reaches the bottom row.
    EXPECT_FALSE(IsGrey(rig.pixel(x, y)));
    EXPECT_TRUE(IsGrey(rig.pixel(x, y - 1)));
    EXPECT_TRUE(IsGrey(rig.pixel(x - 1, y)));
    EXPECT_FALSE(IsGrey(rig.pixel(x + tw, 287)));
    EXPECT_TRUE(IsGrey(rig.pixel(x + tw + 1, y)));
}

TEST(VideoRenderer, ChangingALabelTwiceKeepsOnlyTheFirstPreviousState)
{
    Rig rig(352, 288);
    const int label = rig.renderer->addLabel(kLabelOwnText, "AAAA", 10, 10);
    rig.paint();
    EXPECT_EQ(rig.renderer->changeLabel(label, 0, "BBBB", 100, 10), 0);
    // kKeepCode leaves y at 10, which is why the label is looked for at (201, 11). This second
    // change comes before any paint, so the state to erase is still "AAAA" at 10, not "BBBB" at
    // 100.
    EXPECT_EQ(rig.renderer->changeLabel(label, 0, "CCCC", 200, CVideoRenderer::kKeepCode), 0);
    rig.paint();
    EXPECT_EQ(rig.pixel(11, 11), 0u);            // the painted state erased
    EXPECT_TRUE(IsGrey(rig.pixel(101, 11)));     // the state never painted is not
    EXPECT_FALSE(IsGrey(rig.pixel(201, 11)));    // the label now
    rig.paint();
    EXPECT_TRUE(IsGrey(rig.pixel(11, 11)));
    // 99 lies beyond the list and is refused with -1. Index 5 is within the first twenty places,
    // so changing it succeeds without effect although no label is there.
    EXPECT_EQ(rig.renderer->changeLabel(99, 0, "x", 0, 0), -1);
    EXPECT_EQ(rig.renderer->changeLabel(5, 0, "x", 0, 0), 0); // an empty entry
    EXPECT_EQ(rig.renderer->removeLabel(-1), -1);
    // Removal takes two paints to disappear: the first fills the old box with the erase colour,
    // the second shows the picture again.
    EXPECT_EQ(rig.renderer->removeLabel(label), 0);
    rig.paint();
    EXPECT_EQ(rig.pixel(201, 11), 0u);           // erased once
    rig.paint();
    EXPECT_TRUE(IsGrey(rig.pixel(201, 11)));
}

TEST(VideoRenderer, ListsGrowByTwentyAndLabelTextsAreCutAtACharacter)
{
    Rig rig(64, 64);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(rig.renderer->addLabel(kLabelOwnText, "x", 1, 1), i);
    // The twenty-first label, index 20, no longer fits the first twenty places, so the list grows
    // once to 40.
    EXPECT_EQ(rig.renderer->labelCapacity(), 40u);
    std::string longText(129, 'a');
    longText += "\xC3\xA4\xC3\xA4"; // 133 bytes, "ä" from byte 129
    const int label = rig.renderer->addLabel(kLabelOwnText, longText.c_str(), 1, 1);
    // Texts hold up to 130 bytes. The first "ä" takes bytes 129 and 130 and would be split at that
    // limit, so it is dropped whole and 129 bytes remain.
    EXPECT_EQ(rig.renderer->labelTextAt(label), std::string(129, 'a'));
    std::string fits(128, 'b');
    // 128 + 2 = 130 bytes just fit, so the last character is kept.
    fits += "\xC3\xA4";
    rig.renderer->changeLabel(label, 0, fits.c_str(), 1, 1);
    EXPECT_EQ(rig.renderer->labelTextAt(label), fits);
}

TEST(VideoRenderer, OverlayModesAndTheMessage)
{
    struct Case {
        int mode;
        bool infoDrawn;
        bool messageBox;
    };
    // One mode for each outcome: 1 draws the info layout and the message, 0 the message alone, 7
    // neither. Labels, bitmaps and rectangles are expected in all three.
    const Case cases[] = {{1, true, true}, {0, false, true}, {7, false, false}};
    for (const Case& c : cases) {
        Rig rig(352, 288);
        rig.renderer->setCameraName("Kamera 1");
        rig.renderer->setOverlayMode(c.mode);
        rig.renderer->addLabel(kLabelOwnText, "L", 100, 100);
        // Bitmap pixels are three bytes with red first, so setting every third byte from 0 gives
        // pure red.
        std::vector<uint8_t> red(4 * 4 * 3, 0);
        for (size_t i = 0; i < red.size(); i += 3)
            red[i] = 0xFF;
        rig.renderer->addBitmap(red.data(), 300, 20, 4, 4);
        // At 352 x 288 this outline runs from x 35 to 70 and from y 201 to 230, so (35, 210) is on
        // its left edge.
        rig.renderer->addRect(100, 700, 100, 100, 0x00FF00);
        rig.buffer.timeMs = 1000;
        EXPECT_TRUE(rig.renderer->reDraw(&rig.buffer, "Meldung", true));
        // Camera name at the bottom left in list B (modes 1, 2).
        const OsdRect cam = rig.measure("Kamera 1");
        // The text starts at 288 - 1 - height; adding half the height gives a row through the
        // middle of the letters. For a height of 14 that is row 280. One pixel that is not grey
        // along the row counts as drawn.
        const int32_t camY = 288 - 1 - (cam.bottom - cam.top) + (cam.bottom - cam.top) / 2;
        bool camDrawn = false;
        for (int32_t x = 1; x < 1 + cam.right; ++x)
            camDrawn = camDrawn || !IsGrey(rig.pixel(x, camY));
        EXPECT_EQ(camDrawn, c.infoDrawn) << "mode " << c.mode;
        // The message box in the middle: black (mode 0 draws black on black).
        EXPECT_EQ(!IsGrey(rig.pixel(176, 144)), c.messageBox) << "mode " << c.mode;
        // Labels (on black), bitmaps and rectangles in every mode.
        const OsdRect l = rig.measure("L");
        EXPECT_FALSE(IsGrey(rig.pixel(100, 100 + (l.bottom - l.top) - 1))) << "mode " << c.mode;
        EXPECT_EQ(rig.pixel(301, 21), 0xFF0000u) << "mode " << c.mode;
        EXPECT_EQ(rig.pixel(35, 210), 0x00FF00u) << "mode " << c.mode;
        // The message is one-shot.
        rig.paint();
        EXPECT_TRUE(IsGrey(rig.pixel(176, 144))) << "mode " << c.mode;
    }
}

TEST(VideoRenderer, StillPicturesRewriteTheTimeTextOnlyPastTwoSeconds)
{
    struct Step {
        int64_t timeMs;
        uint32_t flags;
        bool rewritten;
    };
    const int64_t t0 = CTimeStamp::kUnixEpochMs + 1700000000000LL;
    // The comparison is with the time last written, not last painted: t0 - 2001 is just 1 ms older
    // than the step before it, yet it rewrites because it is 2001 ms older than t0. The text then
    // stands at t0 - 2001, which makes t0 - 1500 newer, and t0 - 1600 is only 100 ms older than
    // that.
    const Step steps[] = {
        {t0, CBuffer::kCommitted, true},
        {t0 - 2000, CBuffer::kCommitted, false},   // exactly 2000 ms older
        {t0 - 2001, CBuffer::kCommitted, true},    // more than 2000 ms older
        {t0 - 1500, CBuffer::kCommitted, true},    // newer
        {t0 - 1600, CBuffer::kCommitted, false},
        {t0 - 1700, 0, true},                      // not still: always
    };
    Rig rig(64, 64);
    std::string last;
    for (const Step& s : steps) {
        rig.paint(s.timeMs, s.flags);
        const std::string now = rig.renderer->timeText();
        const CTimeStamp stamp(s.timeMs);
        // The time text is the date, two spaces and the time.
        const std::string expected = std::string(stamp.formatDate(0).c_str()) + "  " + stamp.formatTime(true).c_str();
        if (s.rewritten)
            EXPECT_EQ(now, expected) << s.timeMs - t0;
        else
            EXPECT_EQ(now, last) << s.timeMs - t0;
        last = now;
    }
}

TEST(VideoRenderer, ClockFollowsTheAnchor)
{
    Rig rig(64, 64);
    // Without an anchor the proposed time comes back unchanged.
    EXPECT_EQ(rig.renderer->getTime(123), 123); // no anchor yet
    rig.paint(100000);
    const int64_t wall = rig.renderer->wallAnchorMs();
    ASSERT_NE(wall, 0);
    EXPECT_EQ(rig.renderer->streamAnchorMs(), 100000);
    // The clock is the stream anchor plus the wall time passed since it was set. Time goes on
    // between the calls, hence the tolerance of 50 ms in the comparisons.
    const int64_t now = 100000 + (NowMs() - wall);
    EXPECT_NEAR(static_cast<double>(rig.renderer->getTime(50)), static_cast<double>(now), 50.0);       // behind
    // A proposal 4.9 s ahead is still answered with the clock. At 6 s ahead the proposal itself is
    // returned and the anchor is cleared, so the next paint has to set a new one.
    EXPECT_NEAR(static_cast<double>(rig.renderer->getTime(now + 4900)), static_cast<double>(now), 50.0);
    EXPECT_EQ(rig.renderer->getTime(now + 6000), now + 6000); // too far ahead: the anchor goes
    EXPECT_EQ(rig.renderer->wallAnchorMs(), 0);
    rig.paint(200000);
    // In reverse the clock runs down from the anchor at 200000. The lower bound allows ten seconds
    // for a slow machine.
    rig.renderer->setReverse(true);
    EXPECT_LE(rig.renderer->getTime(0), 200000);
    EXPECT_GT(rig.renderer->getTime(0), 190000);
    rig.paint(300000, CBuffer::kCommitted); // still: the proposed time
    EXPECT_EQ(rig.renderer->getTime(77), 77);
}

TEST(VideoRenderer, BitmapResizedWithoutPixelsIsZeroFilled)
{
    Rig rig(64, 64);
    // Every byte is 0xFF, so the original pixels are white and black at (10, 10) means that they
    // were not kept.
    std::vector<uint8_t> red(2 * 2 * 3, 0xFF);
    const int b = rig.renderer->addBitmap(red.data(), 10, 10, 2, 2);
    // A null pixel pointer with a new size gives a black 8 x 8 bitmap. It stays at 10, 10, so its
    // last pixel is 10 + 8 - 1 = 17 in both directions.
    EXPECT_EQ(rig.renderer->changeBitmap(b, nullptr, 0, 0, 8, 8), 0);
    rig.paint();
    EXPECT_EQ(rig.pixel(10, 10), 0u);
    EXPECT_EQ(rig.pixel(17, 17), 0u);
    EXPECT_EQ(rig.renderer->changeBitmap(77, nullptr, 0, 0, 1, 1), -1);
    EXPECT_EQ(rig.renderer->removeBitmap(b), 0);
    rig.paint();
    EXPECT_EQ(rig.pixel(12, 12), 0u); // erased
    rig.paint();
    EXPECT_TRUE(IsGrey(rig.pixel(12, 12)));
}

TEST(VideoRenderer, SettersOnAnotherThreadWhilePainting)
{
    Rig rig(352, 288);
    // Both flags are shared while the threads run and so are atomic. The plain integers last and
    // lastLabel are read only after join(), which makes the thread's writes visible.
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    int last = -1, lastLabel = -1;
    std::thread setters([&] {
        for (int i = 0; !done && i < 5000; ++i) {
            const int label = rig.renderer->addLabel(kLabelOwnText, "x", i % 300, 10);
            last = i;
            lastLabel = label;
            // Set after last and lastLabel, so whoever sees it true knows that one round has
            // recorded its values.
            started = true;
            rig.renderer->changeLabel(label, 0, "yy", 20, 20);
            rig.renderer->setCameraName(i % 2 ? "A" : "B");
            rig.renderer->setOverlayMode(i % 6);
            rig.renderer->setEraseBackground(true);
            rig.renderer->setBackColor(static_cast<uint32_t>(i));
            rig.renderer->timeText();
            const int rect = rig.renderer->addRect(10, 10, 100, 100, 0xFF);
            rig.renderer->changeRect(rect, 20, 20, 50, 50);
            rig.renderer->removeRect(rect);
            rig.renderer->removeLabel(label);
        }
    });
    for (int i = 0; i < 25; ++i)
        rig.paint(1000 + 40 * i);
    // The 25 paints may be over before the thread has run at all. Raising done then would end its
    // loop before the first round and leave last at -1.
    while (!started)
        std::this_thread::yield();
    done = true;
    setters.join();
    // The last values set hold; every label was removed, so once painted the
    // next label takes the first place again.
    ASSERT_GE(last, 0);
    // A round that has begun runs to its end even when done is raised, so the mode and colour
    // belong to the same i. For last = 7 they are mode 1 and colour 7.
    EXPECT_EQ(rig.renderer->overlayMode(), last % 6);
    EXPECT_EQ(rig.renderer->backColor(), static_cast<uint32_t>(last));
    EXPECT_GE(lastLabel, 0);
    // Removed labels keep their places until a paint has dealt with them; this paint frees them.
    rig.paint(3000);
    EXPECT_EQ(rig.renderer->addLabel(kLabelOwnText, "z", 1, 1), 0);
}

TEST(VideoRenderer, InfoLayoutsMatchTheirGoldenPictures)
{
    // The layouts show the time as text, so the time zone is fixed to make the pictures the same
    // on every machine.
    oxtest::ScopedTimeZone utc("UTC");
    // Each mode gets a new rig, so no erase state or text from one layout reaches the next
    // picture.
    for (int mode = 1; mode <= 5; ++mode) {
        Rig rig(352, 288);
        // A diagonal ramp, so that boxes, blends and shadows show.
        for (int32_t yy = 0; yy < 288; ++yy)
            for (int32_t x = 0; x < 352; ++x)
                rig.y[static_cast<size_t>(yy * 352 + x)] = static_cast<uint8_t>(40 + (x + yy) * 160 / 640);
        rig.renderer->setOverlayMode(mode);
        rig.renderer->setCameraName("Kamera 1");
        rig.renderer->setSystemName("Rekorder Süd");
        rig.renderer->setTrackName("Spur 2");
        // 2024-03-05 12:34:56.789 UTC
        rig.paint(CTimeStamp::kUnixEpochMs + 1709642096789LL);
        canvastest::Picture picture(canvastest::kind32(), 352, 288);
        // Copied row by row because the picture has its own pitch, while the output's rows are
        // exactly 352 * 4 bytes apart.
        for (int32_t yy = 0; yy < 288; ++yy)
            std::memcpy(picture.memory.data() + static_cast<size_t>(yy) * picture.pitch,
                        rig.output.pixels() + static_cast<size_t>(yy) * 352 * 4, 352 * 4);
        EXPECT_TRUE(canvastest::matchesGolden(picture, "renderer_layout_mode" + std::to_string(mode)));
    }
}

TEST(VideoRenderer, OwnCanvasWithoutOutputAndDisplaySettings)
{
    CVideoRenderer own(kWindow, false);
    CBuffer b;
    b.timeMs = 1;
    own.process(b); // no picture output: nothing painted
    EXPECT_EQ(own.timeText(), "");
    own.setDisplaySettings(200, 200, 200); // no frame output yet: nothing

    Rig rig(64, 64);
    // The frame output is created by painting, so one paint has to come before it can be asked
    // for.
    rig.paint();
    ASSERT_NE(rig.renderer->frameOutput(), nullptr);
    struct Case {
        int b, c, s;
        double brightness, contrast;
        bool enabled;
    };
    // 128 is neutral and leaves the adjustment off. Brightness is (b - 128) / 128, so 192 gives
    // 0.5 and 0 gives -1. Contrast is not linear: with x = (c - 128) / 128 the expected values
    // follow x / 2 * (1 + x² * ((1 + x)² + 1)), which is 0.453125 for 192 and -1 for 0.
    const Case cases[] = {
        {128, 128, 128, 0.0, 0.0, false},
        {192, 128, 128, 0.5, 0.0, true},
        {128, 192, 128, 0.0, 0.5 * 0.5 * (1 + 0.25 * (2.25 + 1)), true},
        {0, 0, 128, -1.0, -0.5 * (1 + 1 * (0 + 1)), true},
    };
    for (const Case& c : cases) {
        rig.renderer->setDisplaySettings(c.b, c.c, c.s);
        EXPECT_DOUBLE_EQ(rig.renderer->frameOutput()->brightness, c.brightness);
        EXPECT_DOUBLE_EQ(rig.renderer->frameOutput()->contrast, c.contrast);
        EXPECT_EQ(rig.renderer->frameOutput()->adjustEnabled, c.enabled);
    }
}

namespace {

// Paints a grey 352 x 288 picture with a red rectangle through a graphics
// output of the memory graphics manager; returns the front image.
struct GraphicsPaint {
    // Rows of 352 pixels, so (x, y) is at y * 352 + x. Stays empty when there was no graphics
    // output or the front image had another width; callers check the size before indexing.
    std::vector<uint32_t> shown;
    int presents = 0;
    int eraseCountdown = 0;
};
GraphicsPaint PaintThroughGraphicsOutput(uint64_t window, bool overlayAllowed)
{
    GraphicsPaint result;
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    // The manager is shared by the whole process, so it is reset before and after use.
    manager.reset();
    EXPECT_TRUE(manager.init(nullptr, 3, false));
    std::atomic<int> presents{0};
    // The hook refers to a local counter and must be taken out before this function returns.
    manager.setPresentHook([&](GraphicWindow) { ++presents; });
    SetUseDirectDraw(true);
    {
        // The inner scope ends the renderer, the output and the canvas before the manager that
        // supplies the graphics output is reset.
        COsdCanvas canvas;
        CPictureOutput output;
        CVideoRenderer renderer(window, &canvas, &output);
        output.setOverlayAllowed(overlayAllowed);
        EXPECT_TRUE(output.usesDirectDraw());
        IGraphicOutput* g = output.graphicOutput();
        if (g) {
            g->setWindowSize(352, 288);
            renderer.setFontObject(canvastest::addBuiltInFont(canvas, "ARIAL8"));
            renderer.setOverlayMode(0);
            renderer.addRect(100, 100, 200, 200, 0xFF0000);
            CVideoFormat format(kMediaMpeg2Video, 352, 288);
            std::vector<uint8_t> y(352 * 288, 128), u(352 * 288 / 4, 128), v(352 * 288 / 4, 128);
            uint8_t* planes[3] = {y.data(), u.data(), v.data()};
            CBuffer buffer;
            buffer.setYUVData(planes);
            buffer.setFormat(&format);
            buffer.timeMs = 1000;
            renderer.process(buffer);
            result.eraseCountdown = renderer.eraseCountdown();
            // The image is copied inside the callback, so the result does not depend on the front
            // buffer afterwards.
            static_cast<CMemoryGraphicOutput*>(g)->readFront([&](const GraphicFrontImage& f) {
                if (f.width == 352)
                    result.shown.assign(reinterpret_cast<const uint32_t*>(f.pixels),
                                        reinterpret_cast<const uint32_t*>(f.pixels) + f.width * f.height);
            });
        }
    }
    manager.setPresentHook(nullptr);
    manager.reset();
    result.presents = presents;
    return result;
}

} // namespace

TEST(VideoRenderer, GraphicsOutputPathPresentsPictureAndOverlays)
{
    const GraphicsPaint paint = PaintThroughGraphicsOutput(77, false);
    EXPECT_EQ(paint.presents, 1);
    EXPECT_EQ(paint.eraseCountdown, CVideoRenderer::kEraseCountdown - 1);
    ASSERT_EQ(paint.shown.size(), 352u * 288u);
    EXPECT_TRUE(IsGrey(paint.shown[144 * 352 + 176] & 0xFFFFFF));
    // The rectangle of thousandths again at 352 x 288: (35, 28) is its top left corner and (105,
    // 60) a point on the right edge.
    EXPECT_EQ(paint.shown[28 * 352 + 35] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(paint.shown[60 * 352 + 105] & 0xFFFFFF, 0xFF0000u);
    EXPECT_TRUE(IsGrey(paint.shown[29 * 352 + 50] & 0xFFFFFF)); // the row under the top edge
}

TEST(VideoRenderer, AnalogueOutputInsertionComposesBeforeTheConversion)
{
    // The switch and the conversion buffers are global. Both must be in place before the paint and
    // are undone right after it, so that other tests take the ordinary path.
    SetOutputSwitch(OutputSwitch::CvbsInsertions, true);
    ASSERT_TRUE(InitPostFrameBuffers(768, 576));
    const GraphicsPaint paint = PaintThroughGraphicsOutput(78, true);
    FreePostFrameBuffers();
    SetOutputSwitch(OutputSwitch::CvbsInsertions, false);
    ASSERT_EQ(paint.shown.size(), 352u * 288u);
    EXPECT_TRUE(IsGrey(paint.shown[144 * 352 + 176] & 0xFFFFFF));
    // The outline went through the 4:2:0 picture: reddish, as near as a
    // one-pixel line keeps its colour there.
    const uint32_t c = paint.shown[60 * 352 + 105] & 0xFFFFFF;
    EXPECT_FALSE(IsGrey(c)) << std::hex << c;
    EXPECT_GT(c >> 16, (c >> 8) & 0xFF) << std::hex << c;
    // Composed into the 4:2:0 picture, the top edge (row 28) shares its
    // colour with row 29; drawn after the conversion it would not.
    const uint32_t below = paint.shown[29 * 352 + 50] & 0xFFFFFF;
    EXPECT_FALSE(IsGrey(below)) << std::hex << below;
}

TEST(VideoRenderer, ShowFpsDrawsTheQuantiser)
{
    // The option is process-wide. It is set before the paint and cleared before the checks, so a
    // failing check cannot leave it on.
    COptionParser::instance().parse("/ShowFPS");
    Rig rig(352, 288);
    rig.renderer->setOverlayMode(0);
    rig.paint();
    COptionParser::instance().clear();
    bool green = false;
    // Looks for the exact text colour anywhere in a 50 x 20 area instead of at fixed pixels, so
    // the check does not depend on the value drawn or the shape of its digits. The grey picture
    // cannot supply that colour.
    for (int32_t yy = 20; yy < 40; ++yy)
        for (int32_t x = 10; x < 60; ++x)
            green = green || rig.pixel(x, yy) == 0x00E000u;
    EXPECT_TRUE(green);
}

}  // namespace video_renderer_test
