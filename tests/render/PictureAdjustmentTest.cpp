// Picture adjustments: the four filters, pending settings and steps, undo by
// replay, zoom and the visible part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/picture/PictureAdjustment.h"

namespace picture_adjustment_test {

using namespace ox;

namespace {

// A picture of 32-bit pixels (blue, green, red, fourth byte).
struct Picture {
    // The bytes start at zero, so a picture without fillPattern is black; the grey test relies on
    // this for its pure red pixel.
    Picture(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(4 * w * h)) {}
    // Rows are packed here, 4 * width bytes each, while the adjusted picture may pad its rows and
    // has to be read through pixelOf.
    uint8_t* at(int x, int y) { return bytes.data() + 4 * (static_cast<size_t>(y) * width + x); }
    // Each channel follows its own formula, so swapped channels or flipped rows change the values.
    // The fourth byte is 200 and not 0, so a mask that clears it can be told from an untouched
    // pixel.
    void fillPattern()
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = at(x, y);
                p[0] = static_cast<uint8_t>(x * 17 + y * 3);
                p[1] = static_cast<uint8_t>(x * 5 + y * 29);
                p[2] = static_cast<uint8_t>((x * y * 7) & 0xFF);
                p[3] = 200;
            }
    }
    int width, height;
    std::vector<uint8_t> bytes;
};

const uint8_t* pixelOf(const CPictureAdjustment& a, int x, int y)
{
    return a.current() + static_cast<size_t>(y) * a.lineBytes() + 4 * static_cast<size_t>(x);
}

// Loads a patterned picture with a zoom factor of 1.25, at most 12 zoom steps and a row alignment
// of 4. A row of 32-bit pixels is always a multiple of 4 bytes, so the rows have no padding and
// whole buffers can be compared directly. The check is EXPECT_TRUE because the fatal ASSERT macros
// cannot be used in a constructor.
struct Loaded {
    explicit Loaded(int w = 16, int h = 12) : picture(w, h)
    {
        picture.fillPattern();
        EXPECT_TRUE(adjust.load(1.25, 12, picture.bytes.data(), w, w, h, 4, true, 0));
    }
    Picture picture;
    CPictureAdjustment adjust;
};

// The colour bytes of two pictures agree (the filters leave the fourth byte
// of a work buffer as it was).
bool sameColours(const uint8_t* a, const uint8_t* b, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        if (i % 4 != 3 && a[i] != b[i])
            return false;
    return true;
}

struct Progress : IUndoProgress {
    void undoProgress(int step, int count) override { calls.push_back({step, count}); }
    std::vector<std::pair<int, int>> calls;
};

} // namespace

TEST(PictureAdjustment, LoadConvertsRowsAndChannels)
{
    struct Case {
        uint32_t flags;
        bool swap, flip;
    };
    const Case cases[] = {{0, false, false}, {kAdjustSwapRedBlue, true, false}, {kAdjustBottomUp, false, true},
                          {kAdjustSwapRedBlue | kAdjustBottomUp, true, true}};
    for (const Case& c : cases) {
        Picture p(5, 3);
        p.fillPattern();
        CPictureAdjustment a;
        // Width 5 gives 20 bytes a row, which an alignment of 8 has to pad; an alignment of 4
        // would leave no gap to test.
        ASSERT_TRUE(a.load(1.25, 12, p.bytes.data(), 5, 5, 3, 8, true, c.flags));
        EXPECT_TRUE(a.active());
        EXPECT_EQ(a.lineBytes(), 24); // 20 rounded up to the alignment
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // A flip takes the source row from the other end: row 0 of the result is source
                // row 2, and the middle row stays.
                const uint8_t* want = p.at(x, c.flip ? 2 - y : y);
                const uint8_t* got = pixelOf(a, x, y);
                EXPECT_EQ(got[0], want[c.swap ? 2 : 0]);
                EXPECT_EQ(got[2], want[c.swap ? 0 : 2]);
                EXPECT_EQ(got[1], want[1]);
            }
    }
    CPictureAdjustment a;
    EXPECT_FALSE(a.load(1.25, 12, nullptr, 5, 5, 3, 4, true, 0));
    EXPECT_FALSE(a.active());
}

TEST(PictureAdjustment, LevelsTable)
{
    CLevelsFilter f;
    uint8_t t[256];
    f.table(t);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], i);
    EXPECT_FALSE(f.isActive());
    // A table entry is v scaled by 255.999 and cut, not rounded: 0.5 gives 127.9995 and so 127.
    // Index 64 stands for 64 / 255 = 0.251, so contrast 1 leaves v at about 0.002, which scales to
    // 0.5 and is cut to 0. Gamma 1 acts as the exponent 1 / 2.
    struct Case {
        double b, c, g;
        int index, want;
    };
    const Case cases[] = {
        {0.5, 0, 0, 0, 127},   // brightness lifts black: v = 0.5
        {-1, 0, 0, 255, 0},    // v = 0
        {0, 1, 0, 64, 0},      // contrast: v = 2 (0.25 - 0.5) + 0.5 = 0
        {0, 0, 1, 64, 128},    // gamma: sqrt(0.251) x 255.999 = 128.25
        {0, 0, -1, 200, 255},  // gamma -1: v^inf of v < 1 is 0, table limits
    };
    for (const Case& c : cases) {
        CLevelsFilter l;
        l.brightness = c.b;
        l.contrast = c.c;
        l.gamma = c.g;
        EXPECT_TRUE(l.isActive());
        l.table(t);
        if (c.g == -1)
            EXPECT_EQ(t[c.index], 0) << c.index; // below 1: 0
        else
            EXPECT_EQ(t[c.index], c.want) << c.b << " " << c.c << " " << c.g;
    }
}

TEST(PictureAdjustment, MatrixPresetsAndStrength)
{
    Loaded l;
    const int x = 5, y = 4;
    auto average = [&](int b) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                sum += l.picture.at(x + dx, y + dy)[b];
        return sum;
    };
    for (double strength : {1.0, 0.5}) {
        l.adjust.setFilterPreset(0);
        l.adjust.setFilterStrength(strength);
        EXPECT_TRUE(l.adjust.isAnyPending());
        // Rendering starts from the committed picture, not from the last rendering: the second
        // round at strength 0.5 still blends with the original pixel.
        l.adjust.renderPending();
        for (int b = 0; b < 3; ++b) {
            // 7282 is 65536 / 9 rounded up, so that the shift does not lose a whole step: a sum of
            // 9 gives 65538 >> 16 = 1, where 7281 would give 0.
            const int avg = static_cast<int>((int64_t{7282} * average(b)) >> 16);
            const int s = static_cast<int>(strength * 65536);
            // The blend is in 16.16 fixed point. Strength 0.5 makes s 32768, and a mean of 100
            // over a pixel of 50 gives (3276800 + 1638400) >> 16 = 75.
            const int want = static_cast<int>((int64_t{s} * avg + int64_t{65536 - s} * l.picture.at(x, y)[b]) >> 16);
            EXPECT_EQ(pixelOf(l.adjust, x, y)[b], want) << strength << " " << b;
            EXPECT_NEAR(pixelOf(l.adjust, x, y)[b], strength * average(b) / 9.0 + (1 - strength) * l.picture.at(x, y)[b],
                        1.0);
        }
    }
    // The corner averages the four pixels inside.
    l.adjust.setFilterStrength(1.0);
    l.adjust.renderPending();
    // Five of the nine positions lie outside the picture; dividing by 9 all the same would darken
    // the border.
    const int corner = (l.picture.at(0, 0)[1] + l.picture.at(1, 0)[1] + l.picture.at(0, 1)[1] + l.picture.at(1, 1)[1]) / 4;
    EXPECT_EQ(pixelOf(l.adjust, 0, 0)[1], corner);

    // Preset 5 is never pending; other indices leave the filter reset.
    for (int preset : {5, 6, -1}) {
        l.adjust.setFilterPreset(preset);
        l.adjust.setFilterStrength(1.0);
        EXPECT_FALSE(l.adjust.isAnyPending()) << preset;
    }
    // Strength is kept over a preset change, clamped.
    l.adjust.setFilterStrength(7.0);
    // The strength is set before the preset, so a preset change that reset it would show below;
    // 7.0 has to come back as 1.0.
    l.adjust.setFilterPreset(2);
    EXPECT_EQ(l.adjust.pendingMatrix().strength, 1.0);
    EXPECT_EQ(l.adjust.pendingMatrix().matrix[1][1], 5);
}

TEST(PictureAdjustment, GreyKeepsWhite)
{
    struct Case {
        double r, g, b;
    };
    // The first weights add up to 65535, one short of 65536. Used unchanged they would turn white
    // into 255 * 65535 >> 16 = 254, so setWeights puts the missing one on green, as the 38470
    // below shows.
    const Case cases[] = {{19595, 38469, 7471}, {1, 1, 1}, {0, 0, 0}, {0.299, 0.587, 0.114}};
    for (const Case& c : cases) {
        Picture p(4, 2);
        std::memset(p.bytes.data(), 255, p.bytes.size());
        CPictureAdjustment a;
        ASSERT_TRUE(a.load(1.25, 12, p.bytes.data(), 4, 4, 2, 4, true, 0));
        a.applyGrey(c.r, c.g, c.b);
        EXPECT_EQ(pixelOf(a, 1, 1)[0], 255) << c.r;
        EXPECT_EQ(pixelOf(a, 1, 1)[2], 255) << c.r;
        EXPECT_EQ(a.undoDepth(false), 1);
    }
    CGreyFilter f;
    f.setWeights(19595, 38469, 7471);
    EXPECT_EQ(f.weights[0], 19595);
    EXPECT_EQ(f.weights[1], 38470);
    EXPECT_EQ(f.weights[2], 7471);
    // Pure red through the default weights.
    Picture p(1, 1);
    p.at(0, 0)[2] = 255;
    CPictureAdjustment a;
    ASSERT_TRUE(a.load(1.25, 12, p.bytes.data(), 1, 1, 1, 4, true, 0));
    // Three zero weights select the defaults, whose red part is 19595: 255 * 19595 >> 16 = 76.
    a.applyGrey(0, 0, 0);
    EXPECT_EQ(pixelOf(a, 0, 0)[1], (255 * 19595) >> 16);
}

TEST(PictureAdjustment, MasksAreOrderedAndCut)
{
    struct Case {
        const char* name;
        AdjustRect rect;
        int x0, y0, x1, y1; // the black area, or x0 = -1 for none
    };
    // Mask corners are inclusive: {2, 1, 4, 3} blackens 3 x 3 pixels, and {-5, -5, 0, 0} still
    // covers the pixel at 0,0.
    const Case cases[] = {
        {"ordered", {2, 1, 4, 3}, 2, 1, 4, 3},
        {"right below left", {4, 3, 2, 1}, 2, 1, 4, 3},
        {"beyond the picture", {10, 8, 40, 40}, 10, 8, 15, 11},
        {"before the picture", {-5, -5, 0, 0}, 0, 0, 0, 0},
        {"wholly outside", {20, 20, 30, 30}, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Loaded l;
        l.adjust.addMask(c.rect);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = c.x0 >= 0 && x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                const uint8_t* p = pixelOf(l.adjust, x, y);
                // A mask clears the fourth byte as well, so all four have to be 0.
                if (inside)
                    ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << c.name << " " << x << "," << y;
                else
                    ASSERT_EQ(std::memcmp(p, l.picture.at(x, y), 4), 0) << c.name << " " << x << "," << y;
            }
    }
}

TEST(PictureAdjustment, UndoReplaysTheRemainingSteps)
{
    Loaded l;
    l.adjust.addMask({0, 0, 1, 1});
    l.adjust.applyGrey(1, 1, 1);
    const std::vector<uint8_t> afterTwo(l.adjust.current(), l.adjust.current() + 16 * 12 * 4);
    l.adjust.addMask({8, 8, 9, 9});
    l.adjust.setLevels(0.1, 0, 0);
    // With true the pending levels count as a step; with false only the two masks and the grey
    // step do.
    EXPECT_EQ(l.adjust.undoDepth(true), 4);
    EXPECT_EQ(l.adjust.undoDepth(false), 3);
    EXPECT_TRUE(l.adjust.hasWork());

    Progress progress;
    // Pending settings are dropped before any committed step and need no replay, hence no progress
    // call.
    l.adjust.undo(false, &progress); // the pending levels only
    EXPECT_FALSE(l.adjust.isAnyPending());
    EXPECT_EQ(l.adjust.undoDepth(true), 3);
    EXPECT_TRUE(progress.calls.empty());
    l.adjust.undo(false, &progress); // the last mask
    EXPECT_EQ(l.adjust.undoDepth(false), 2);
    EXPECT_TRUE(sameColours(l.adjust.current(), afterTwo.data(), afterTwo.size()));
    // Two steps are left to replay and are reported as 0 to 2 of 2, so there is one call more than
    // steps.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));

    l.adjust.undo(true, &progress);
    EXPECT_EQ(l.adjust.undoDepth(true), 0);
    EXPECT_FALSE(l.adjust.hasWork());
    EXPECT_TRUE(sameColours(l.adjust.current(), l.picture.bytes.data(), l.picture.bytes.size()));

    // Committed settings become steps that undo removes one at a time.
    l.adjust.setLevels(0.2, 0, 0);
    l.adjust.setFilterPreset(2);
    l.adjust.setFilterStrength(0.5);
    l.adjust.renderPending();
    const std::vector<uint8_t> rendered(l.adjust.current(), l.adjust.current() + 16 * 12 * 4);
    // Levels and matrix become one step each, and committing must not change the colours that
    // renderPending already produced.
    EXPECT_TRUE(l.adjust.commitPending());
    EXPECT_EQ(l.adjust.undoDepth(true), 2);
    EXPECT_TRUE(sameColours(l.adjust.current(), rendered.data(), rendered.size()));
    l.adjust.undo(false, nullptr);
    l.adjust.undo(false, nullptr);
    EXPECT_TRUE(sameColours(l.adjust.current(), l.picture.bytes.data(), l.picture.bytes.size()));
}

TEST(PictureAdjustment, ZoomStepsAndTheVisiblePart)
{
    Loaded l(768, 576);
    l.adjust.zoom(false, 0.5, 0.5);
    EXPECT_EQ(l.adjust.zoomStep(), 0);
    EXPECT_EQ(l.adjust.visibleWidth(), 768);
    // Thirteen rounds against a limit of 12: the last one must leave the step at 12.
    for (int i = 0; i < 13; ++i) {
        const AdjustRect before = l.adjust.visibleRect();
        const double cx = (before.left + before.right) / 2.0, cy = (before.top + before.bottom) / 2.0;
        l.adjust.zoom(true, 0.5, 0.5);
        const AdjustRect after = l.adjust.visibleRect();
        EXPECT_NEAR((after.left + after.right) / 2.0, cx, 1.0) << i;
        EXPECT_NEAR((after.top + after.bottom) / 2.0, cy, 1.0) << i;
        EXPECT_GE(after.left, 0);
        EXPECT_LE(after.right, 768);
    }
    EXPECT_EQ(l.adjust.zoomStep(), 12);
    // 768 / 1.25^12 is 768 / 14.55 = 52.8, cut to 52.
    EXPECT_EQ(l.adjust.visibleWidth(), static_cast<int>(768 / std::pow(1.25, 12)));
    const AdjustRect r = l.adjust.visibleRect();
    EXPECT_EQ(l.adjust.visiblePixels(), l.adjust.current() + static_cast<size_t>(r.top) * l.adjust.lineBytes() + 4 * r.left);

    // Zooming at a corner keeps the part inside the picture.
    Loaded c(768, 576);
    c.adjust.zoom(true, 1.0, 1.0);
    const AdjustRect corner = c.adjust.visibleRect();
    // Here right and bottom are exclusive, one past the last pixel, unlike the corners of a mask.
    // One step makes the part about 768 / 1.25 = 614 wide, so at the right edge it starts near
    // 154.
    EXPECT_EQ(corner.right, 768);
    EXPECT_EQ(corner.bottom, 576);
}

}  // namespace picture_adjustment_test
