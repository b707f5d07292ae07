// Image sets over pictures made here: loading and its error codes, borrowing,
// the blend against a reference loop, the back buffer and the regions.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <random>
#include <vector>

#include "core/text/TranslationTable.h"
#include "Panel/Skin/PNGImage.h"
#include "core/data/CpuFeatures.h"
#include "Panel/BlendReference.h"
#include "SkinSupport.h"

namespace png_image_test {

using namespace skintest;
using ox::BackBufferedPNGImage;
using ox::COxPLastError;

namespace {

// Test ids, far from the program's SKINS ids.
enum : int {
    // The values count up from 50001, so kBlue20x10 is 50002 and kNotPng is 50008. The tests refer
    // to the names, not the numbers.
    kRed20x10 = 50001,
    kBlue20x10,
    kRgb20x10,
    kGreen30x10,
    kRandom16,
    kGraded,
    kTransparent,
    kNotPng,
    // This id has a value of its own and is not registered in SetUpTestSuite, which is what makes
    // its lookup fail in the load cases.
    kMissing = 50999,
};

class SkinImages : public ::testing::Test {
protected:
    // gtest runs this once for each suite. The two parameterised suites derive from this fixture,
    // so they run it again and register the same pictures under the same ids.
    static void SetUpTestSuite()
    {
        registerSkin(kRed20x10, solidPicture(20, 10, qRgba(255, 0, 0, 255)));
        registerSkin(kBlue20x10, solidPicture(20, 10, qRgba(0, 0, 255, 128)));
        // RGB888 has no alpha channel, so pngBytes writes a PNG without one. The size equals that
        // of the red and blue pictures, so a load with all three can fail on the pixel depth but
        // not on the size.
        QImage rgb(20, 10, QImage::Format_RGB888);
        rgb.fill(Qt::green);
        registerSkin(kRgb20x10, rgb);
        registerSkin(kGreen30x10, solidPicture(30, 10, qRgba(0, 255, 0, 255)));
        registerSkin(kRandom16, randomPicture(16, 16, 11));
        registerSkin(kGraded, gradedPicture());
        registerSkin(kTransparent, solidPicture(8, 8, qRgba(10, 20, 30, 0)));
        registerSkin(kNotPng, QByteArray("not a picture at all"));
    }

    // Alpha by column: 0, 100, 192, 193, 224, 225, 255, 255 on row 0; the
    // other rows shift it, so runs differ from line to line.
    static QImage gradedPicture()
    {
        // The values sit on both sides of the thresholds tested below: 192 and 193, 224 and 225.
        // Row y starts at entry y, so row 1 begins with alpha 100 and ends with 0, and row 3
        // begins with 193.
        const int alphas[] = {0, 100, 192, 193, 224, 225, 255, 255, 0, 200};
        QImage image(10, 4, QImage::Format_ARGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 10; ++x)
                image.setPixel(x, y, qRgba(50, 60, 70, alphas[(x + y) % 10]));
        return image;
    }

    // The presenter installs itself when it is built and removes itself when it is destroyed, so
    // each test starts with an empty list and error boxes land here instead of on the screen.
    RecordingPresenter boxes;
};

TEST_F(SkinImages, EmptyListLoadsToAnEmptySet)
{
    // An empty list counts as success, with no box. Borrowing is stricter: ShareImages with an
    // empty list fails with code 6 in BorrowingRules.
    BackBufferedPNGImage set;
    EXPECT_TRUE(set.LoadResources({}, false));
    EXPECT_EQ(set.GetCount(), 0);
    EXPECT_EQ(set.GetSize(), QSize(0, 0));
    EXPECT_TRUE(boxes.boxes.empty());
}

struct LoadCase {
    const char* name;
    // The order matters, because a failure that concerns one picture is reported with its position
    // in this list, counted from 0.
    std::vector<int> ids;
    bool skipSizeCheck;
    int code;
    // Holds the position of the failing id for code 6 and -1 where the code carries no position,
    // as for success and for codes 4 and 5.
    int param;
};

// The red and green pictures are both 10 high but 20 and 30 wide, so the pair gives code 5 unless
// the size check is skipped. The last case skips that check and still fails, so the flag waives
// the size comparison and not the decoding.
const LoadCase kLoadCases[] = {
    {"SameSizes", {kRed20x10, kBlue20x10}, false, 0, -1},
    {"ThirdPictureNot32Bits", {kRed20x10, kBlue20x10, kRgb20x10}, false, 4, -1},
    {"DifferentSizes", {kRed20x10, kGreen30x10}, false, 5, -1},
    {"DifferentSizesSkipped", {kRed20x10, kGreen30x10}, true, 0, -1},
    {"MissingResourceAtPosition1", {kRed20x10, kMissing}, false, 6, 1},
    {"UndecodableAtPosition2", {kRed20x10, kBlue20x10, kNotPng}, true, 6, 2},
};

// Deriving from SkinImages gives each case the registered pictures and a fresh recording
// presenter.
class SkinImagesLoad : public SkinImages, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SkinImagesLoad, CodeBoxAndContents)
{
    const LoadCase& c = GetParam();
    BackBufferedPNGImage set;
    // The return value and the code must agree: true goes with code 0 and false with any other
    // code.
    EXPECT_EQ(set.LoadResources(c.ids, c.skipSizeCheck), c.code == 0);
    EXPECT_EQ(set.GetCode(), c.code);
    EXPECT_EQ(set.GetParam(), c.param);
    if (c.code == 0) {
        EXPECT_EQ(set.GetCount(), int(c.ids.size()));
        EXPECT_TRUE(boxes.boxes.empty());
        return;
    }
    // Pictures loaded before the failure are given up too. With kRed20x10 followed by kMissing,
    // position 0 is a good picture and the count is still 0.
    EXPECT_EQ(set.GetCount(), 0) << "a failed load leaves the set empty";
    EXPECT_EQ(set.GetSize(), QSize(0, 0));
    // An ASSERT, because the next lines read boxes[0], which must exist. Exactly one box also
    // means that a failed load reports once and not once per picture.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              std::string("BackBufferedPNGImage: ") + Translate("Die Grafik ist unvollstaendig!"));
    EXPECT_EQ(boxes.boxes[0].title, "Fatal error!");
    EXPECT_EQ(boxes.boxes[0].icon, ox::MsgIcon::eError);
    // Later draws of the empty set fail quietly with error 3.
    QImage canvas(4, 4, QImage::Format_RGB32);
    // The failed draw replaces the code left by the load, so a caller who wants the reason for a
    // failed load must read it before the next call.
    EXPECT_FALSE(set.DrawOpaque(0, canvas, 0, 0));
    EXPECT_EQ(set.GetCode(), 3);
}

// gtest allows only letters, digits and underscores in these names, so the name field of a new
// case must keep to them and be unique.
INSTANTIATE_TEST_SUITE_P(Lists, SkinImagesLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkinImages, DecodedPixelsAreThePicture)
{
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kRandom16}, false));
    // The generator is seeded with 11 as in SetUpTestSuite, so this is the registered picture
    // again. Its pixel at 0,0 has alpha 0 with a random colour; a set that kept premultiplied
    // pixels would lose that colour and fail here.
    const QImage want = randomPicture(16, 16, 11);
    const QImage* got = set.GetBitmap(0);
    ASSERT_NE(got, nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(got->pixel(x, y), want.pixel(x, y)) << x << "," << y;
}

TEST_F(SkinImages, BorrowingRules)
{
    // Declared before the borrower and so destroyed after it, because the borrower holds pointers
    // to the pictures of this set.
    BackBufferedPNGImage owner;
    ASSERT_TRUE(owner.LoadResources({kRed20x10, kBlue20x10}, false));
    EXPECT_FALSE(owner.IsShared());
    // A set that loaded its own pictures refuses to swap one, even with valid positions, since
    // swapping belongs to sets that borrow.
    EXPECT_FALSE(owner.ReplaceImage(owner, 0, 1));
    EXPECT_EQ(owner.GetCode(), COxPLastError::kWrongMode);

    BackBufferedPNGImage borrower;
    EXPECT_FALSE(borrower.ShareImages({}));
    EXPECT_EQ(borrower.GetCode(), 6);
    EXPECT_EQ(borrower.GetParam(), 1);
    // One null pointer refuses the whole list. The valid first picture is not taken either, so the
    // count stays 0.
    EXPECT_FALSE(borrower.ShareImages({owner.GetImage(0), nullptr}));
    EXPECT_EQ(borrower.GetCode(), 6) << "a picture an empty server did not give";
    EXPECT_EQ(borrower.GetCount(), 0);
    EXPECT_FALSE(borrower.ShareAll(nullptr));
    EXPECT_EQ(borrower.GetParam(), 1);
    ASSERT_TRUE(borrower.ShareAll(&owner));
    EXPECT_TRUE(borrower.IsShared());
    // Equal pointers, not just equal pixels: the borrower uses the owner's picture itself and
    // holds no copy.
    EXPECT_EQ(borrower.GetImage(0), owner.GetImage(0));
    // The first number is the position in the server and the second the position in the borrower.
    // The server holds two pictures, so position 2 is one past its end; the call below fails on
    // the borrower's side with -1 instead. Both give code 6 with parameter 2.
    EXPECT_FALSE(borrower.ReplaceImage(owner, 2, 0));
    EXPECT_EQ(borrower.GetCode(), 6);
    EXPECT_EQ(borrower.GetParam(), 2);
    EXPECT_FALSE(borrower.ReplaceImage(owner, 0, -1));
    EXPECT_EQ(borrower.GetParam(), 2);
    EXPECT_TRUE(borrower.ReplaceImage(owner, 1, 0));
    EXPECT_EQ(borrower.GetImage(0), owner.GetImage(1));
    EXPECT_FALSE(borrower.LoadResources({kRed20x10}, false));
    EXPECT_EQ(borrower.GetCode(), COxPLastError::kWrongMode);
    EXPECT_EQ(borrower.GetImage(0), owner.GetImage(1)) << "a borrowing set never loads";
    // Two pictures are held, so 2 is the first bad position. The getter answers with null and sets
    // the code, and IsValidIndex also refuses negative positions.
    EXPECT_EQ(borrower.GetImage(2), nullptr);
    EXPECT_EQ(borrower.GetCode(), COxPLastError::kBadIndex);
    EXPECT_FALSE(borrower.IsValidIndex(-1));
}

TEST_F(SkinImages, ProgressHookStepsOncePerAddedPicture)
{
    int steps = 0;
    // The hook is global and the lambda refers to the local counter, so it is taken out again at
    // the end of the test, before the counter goes away.
    ox::SetSkinProgressHook([&] { ++steps; });
    BackBufferedPNGImage owner, borrower, all;
    // The red picture is named twice and counts twice, giving three steps for two distinct
    // pictures. The two borrowed pictures below bring the total to 5.
    ASSERT_TRUE(owner.LoadResources({kRed20x10, kBlue20x10, kRed20x10}, false));
    EXPECT_EQ(steps, 3);
    ASSERT_TRUE(borrower.ShareImages({owner.GetImage(0), owner.GetImage(2)}));
    EXPECT_EQ(steps, 5);
    ASSERT_TRUE(all.ShareAll(&owner));
    EXPECT_EQ(steps, 5) << "ShareAll does not step";
    ox::SetSkinProgressHook(nullptr);
}

TEST_F(SkinImages, DrawAlphaMatchesTheReferenceForEveryAlpha)
{
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kRandom16}, false));
    const QImage source = randomPicture(16, 16, 11);
    for (uint32_t seed : {1u, 2u, 3u}) {
        // Conversion to RGB32 makes the canvas opaque. The 16 x 16 source holds each alpha from 0
        // to 255 once, so one draw covers them all, and the three seeds vary the colours
        // underneath.
        QImage canvas = randomPicture(24, 20, seed).convertToFormat(QImage::Format_RGB32);
        const QImage before = canvas.copy();
        ASSERT_TRUE(set.DrawAlpha(0, canvas, 5, 3));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                // The picture drawn at 5,3 covers columns 5 to 20 and rows 3 to 18. Pixels outside
                // must keep their old value, which catches a draw that writes too far.
                const bool inside = x >= 5 && x < 21 && y >= 3 && y < 19;
                const QRgb want = inside ? referenceBlend(source.pixel(x - 5, y - 3), before.pixel(x, y))
                                         : before.pixel(x, y);
                ASSERT_EQ(canvas.pixel(x, y), want) << "seed " << seed << " at " << x << "," << y;
            }
    }
}

// A blended draw is the picture blended over the backdrop's part under it,
// whole on the canvas and clipped at each side of it.
TEST_F(SkinImages, DrawBlendedMatchesTheReferenceOverTheBackdrop)
{
    const QImage source = randomPicture(16, 16, 11);
    const QImage backdrop = randomPicture(40, 30, 4).convertToFormat(QImage::Format_RGB32);
    const struct {
        int x, y;
    } places[] = {{5, 3}, {-4, 10}, {12, -6}, {0, 0}};
    // Two of the places clip all four sides between them: -4,10 loses 4 columns on the left and 6
    // rows at the bottom, and 12,-6 loses 4 columns on the right and 6 rows at the top.
    for (const auto& at : places) {
        // Each place needs a new set, because a set keeps its back buffer from one blended draw to
        // the next.
        BackBufferedPNGImage set;
        ASSERT_TRUE(set.LoadResources({kRandom16}, false));
        set.SetBackdrop(&backdrop, 7, 9);
        QImage canvas = randomPicture(24, 20, 2).convertToFormat(QImage::Format_RGB32);
        const QImage before = canvas.copy();
        ASSERT_TRUE(set.DrawBlended(0, canvas, at.x, at.y));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                // The backdrop is addressed by the picture's own pixel, not by the canvas. At
                // place -4,10 canvas column 0 shows picture column 4, which lies over backdrop
                // column 7 + 4 = 11.
                const int px = x - at.x, py = y - at.y;
                const bool inside = px >= 0 && px < 16 && py >= 0 && py < 16;
                const QRgb want = inside ? referenceBlend(source.pixel(px, py), backdrop.pixel(7 + px, 9 + py))
                                         : before.pixel(x, y);
                ASSERT_EQ(canvas.pixel(x, y), want) << "at " << at.x << "," << at.y << ": " << x << "," << y;
            }
    }
}

TEST_F(SkinImages, AlphaZeroScalesTheDestinationBy255Over256)
{
    // The first source pixel is white with alpha 0, and its colour must add nothing. The
    // destination still darkens slightly: 192 * 255 / 256 is 191.25, cut to 191 or 0xBF. The
    // second pixel is opaque black and replaces the destination exactly.
    const uint32_t source[] = {0x00FFFFFFu, 0xFF000000u};
    uint32_t destination[] = {0xFF80C0FFu, 0xFF80C0FFu};
    ox::BlendSkinPixels(source, destination, 2);
    EXPECT_EQ(destination[0], 0xFF7FBFFEu) << "0x80 -> 0x7F, 0xC0 -> 0xBF, 0xFF -> 0xFE";
    EXPECT_EQ(destination[1], 0xFF000000u);
}

// Each SIMD form of the blend against the plain form on the same seeded
// pixels, every count from 0 to 70 (the step's tail included) and offsets
// off the vector alignment, over the destination itself and over other
// pixels (the pixels past the count untouched); the feature word picks the
// form.
TEST(SkinBlendForms, EqualThePlainFormAndAreSelectedByTheFeatureWord)
{
    EXPECT_EQ(ox::SelectBlendSkinPixels(FeaturesForLevel(SimdLevel::Plain)), &ox::BlendSkinPixelsPlain);
    const struct {
        SimdLevel level;
        ox::BlendSkinPixelsFn form;
    } forms[] = {{SimdLevel::Sse2, &ox::BlendSkinPixelsSse2}, {SimdLevel::Avx2, &ox::BlendSkinPixelsAvx2}};
    std::mt19937 rng(11);
    for (const auto& f : forms) {
        SCOPED_TRACE(SimdLevelName(f.level));
        // The skip leaves the whole test, not just this round of the loop. The Sse2 form comes
        // first in the list, so it has been checked by the time the Avx2 form is skipped.
        if (SimdLevelFor(QueryCpuFeatures()) < f.level) {
            GTEST_SKIP() << "the processor lacks this form";
        }
        EXPECT_EQ(ox::SelectBlendSkinPixels(FeaturesForLevel(f.level)), f.form);
        for (int count = 0; count <= 70; ++count)
            for (int offset : {0, 1, 3}) {
                // Nine pixels or more stay free behind the count. Whole vectors are compared
                // afterwards, so a form that writes before the offset or past the count is caught,
                // and a count of 0 must change nothing.
                const size_t n = size_t(count + offset + 9);
                std::vector<uint32_t> source(n), under(n), destination(n);
                for (size_t i = 0; i < n; ++i) {
                    source[i] = rng();
                    under[i] = rng();
                    destination[i] = rng();
                    // Alpha 0 and 255 as often as any other pair of values.
                    if (i % 5 == 0)
                        source[i] &= 0x00FFFFFFu;
                    else if (i % 5 == 1)
                        source[i] |= 0xFF000000u;
                }
                std::vector<uint32_t> want = destination, got = destination;
                ox::BlendSkinPixelsPlain(source.data() + offset, want.data() + offset, want.data() + offset, count);
                f.form(source.data() + offset, got.data() + offset, got.data() + offset, count);
                ASSERT_EQ(got, want) << "in place, count " << count << " offset " << offset;
                // Both buffers go back to the untouched destination, since the blend in place has
                // just overwritten them.
                want = destination;
                got = destination;
                ox::BlendSkinPixelsPlain(source.data() + offset, under.data() + offset, want.data() + offset, count);
                f.form(source.data() + offset, under.data() + offset, got.data() + offset, count);
                ASSERT_EQ(got, want) << "over other pixels, count " << count << " offset " << offset;
            }
    }
}

// A blend over other pixels is the blend over those pixels copied to the
// destination first.
TEST(SkinBlendForms, OverOtherPixelsEqualsOverACopy)
{
    std::mt19937 rng(5);
    // The length 37 is odd, so a form that takes pixels in steps of 4 or 8 is left with a
    // remainder to handle singly.
    std::vector<uint32_t> source(37), under(37), destination(37);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = rng();
        under[i] = rng();
        destination[i] = rng();
    }
    std::vector<uint32_t> copy = under;
    ox::BlendSkinPixels(source.data(), copy.data(), int(copy.size()));
    ox::SelectBlendSkinPixels(QueryCpuFeatures())(source.data(), under.data(), destination.data(), 37);
    EXPECT_EQ(destination, copy);
}

TEST_F(SkinImages, DrawsClipToTheCanvas)
{
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kRed20x10}, false));
    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    // The picture is 20 wide, so at x = -15 only its last five columns show, in canvas columns 0
    // to 4. Its rows start at 4 and are cut off at the canvas's bottom edge.
    EXPECT_TRUE(set.DrawOpaque(0, canvas, -15, 4));
    EXPECT_EQ(canvas.pixel(4, 4), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(5, 4), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(4, 3), qRgb(255, 255, 255));
    EXPECT_TRUE(set.DrawPart(0, canvas, 2, 2, 3, 3, 0, 0));
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(255, 255, 255));
}

TEST_F(SkinImages, BlendedDrawKeepsItsBackBufferUntilDropped)
{
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kBlue20x10}, false));
    QImage backdrop(40, 30, QImage::Format_RGB32);
    backdrop.fill(qRgb(200, 100, 0));
    // The set reads the backdrop through this pointer: after the fill further down, dropping the
    // back buffer is enough to show the new colour without another SetBackdrop. The image must
    // therefore stay alive as long as draws may use it.
    set.SetBackdrop(&backdrop, 10, 5);
    QImage canvas(20, 10, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    ASSERT_TRUE(set.DrawBlended(0, canvas, 0, 0));
    const QRgb first = referenceBlend(qRgba(0, 0, 255, 128), qRgb(200, 100, 0));
    EXPECT_EQ(canvas.pixel(7, 7), first);
    EXPECT_TRUE(set.HasBackBuffer());
    // The backdrop changes: the kept back buffer still shows the old one.
    backdrop.fill(qRgb(0, 255, 0));
    // Black again, so that a draw that wrote nothing could not pass on the pixels of the one
    // before.
    canvas.fill(Qt::black);
    ASSERT_TRUE(set.DrawBlended(0, canvas, 0, 0));
    EXPECT_EQ(canvas.pixel(7, 7), first);
    set.DropBackBuffer();
    ASSERT_TRUE(set.DrawBlended(0, canvas, 0, 0));
    EXPECT_EQ(canvas.pixel(7, 7), referenceBlend(qRgba(0, 0, 255, 128), qRgb(0, 255, 0)));
}

// A parent that paints one colour, with a child of its own over the area the
// blended window lies on.
class PaintedParent : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(40, 80, 120)); }
};

TEST_F(SkinImages, WithoutBackdropTheBackBufferIsTheParentsOwnPainting)
{
    PaintedParent parent;
    parent.resize(100, 60);
    QWidget sibling(&parent);
    // The yellow sibling covers the whole parent, including the area under the window. A back
    // buffer taken from the parent together with its children would be yellow, and the expected
    // colour below would not match.
    sibling.setAutoFillBackground(true);
    sibling.setPalette(QPalette(Qt::yellow));
    sibling.setGeometry(0, 0, 100, 60);
    QWidget window(&parent);
    window.setGeometry(30, 20, 20, 10);
    parent.show();
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kBlue20x10}, false));
    QImage canvas(20, 10, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    ASSERT_TRUE(set.DrawBlended(0, canvas, 0, 0, &window));
    const QRgb want = referenceBlend(qRgba(0, 0, 255, 128), qRgb(40, 80, 120));
    EXPECT_EQ(canvas.pixel(0, 0), want);
    EXPECT_EQ(canvas.pixel(19, 9), want);
}

// Runs of pixels whose alpha is above the threshold, found plainly.
std::vector<QRect> referenceRuns(const QImage& image, int threshold)
{
    // For row 0 at threshold 224 the alphas 225, 255 and 255 stand at columns 5 to 7, which gives
    // the one run (5, 0, 3, 1). Runs come out row by row and left to right.
    std::vector<QRect> runs;
    for (int y = 0; y < image.height(); ++y) {
        int x = 0;
        while (x < image.width()) {
            if (qAlpha(image.pixel(x, y)) <= threshold) {
                ++x;
                continue;
            }
            const int start = x;
            // The width is tested before the pixel is read, so a run that reaches the right edge
            // ends there without reading outside the picture.
            while (x < image.width() && qAlpha(image.pixel(x, y)) > threshold)
                ++x;
            runs.emplace_back(start, y, x - start, 1);
        }
    }
    return runs;
}

class SkinImagesRegion : public SkinImages, public ::testing::WithParamInterface<int> {};

TEST_P(SkinImagesRegion, RegionIsTheRunsAboveTheThreshold)
{
    const int threshold = GetParam();
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kGraded}, false));
    const std::vector<QRect> want = referenceRuns(gradedPicture(), threshold);
    // This compares the lists themselves, so AlphaRuns must also give the same order and the same
    // cuts. The region below is compared by area, because QRegion may join the runs into other
    // rectangles.
    EXPECT_EQ(ox::AlphaRuns(*set.GetImage(0), threshold), want);
    QRegion wantRegion;
    for (const QRect& r : want)
        wantRegion += r;
    EXPECT_TRUE(sameRegion(set.GetRegion(0, threshold), wantRegion));
    // A pixel whose alpha equals the threshold lies outside.
    const QImage graded = gradedPicture();
    for (int y = 0; y < graded.height(); ++y)
        for (int x = 0; x < graded.width(); ++x)
            if (qAlpha(graded.pixel(x, y)) == threshold) {
                EXPECT_FALSE(wantRegion.contains(QPoint(x, y)));
            }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, SkinImagesRegion, ::testing::Values(0, 192, 224),
                         [](const auto& info) { return "Threshold" + std::to_string(info.param); });

TEST_F(SkinImages, ThresholdsGiveDifferentRegions)
{
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kGraded}, false));
    const QRegion r0 = set.GetRegion(0, 0), r192 = set.GetRegion(0, 192), r224 = set.GetRegion(0, 224);
    EXPECT_FALSE(sameRegion(r0, r192));
    EXPECT_FALSE(sameRegion(r192, r224));
    // A higher threshold may only take pixels away, so each region must lie inside the one for the
    // threshold below it.
    EXPECT_TRUE(sameRegion(r0.intersected(r192), r192));
    EXPECT_TRUE(sameRegion(r192.intersected(r224), r224));
}

TEST_F(SkinImages, TransparentPictureMakesTheWindowTakeNothing)
{
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kTransparent}, false));
    EXPECT_TRUE(set.GetRegion(0, 0).isEmpty());
    QWidget window;
    window.resize(8, 8);
    ASSERT_TRUE(set.ApplyWindowRegion(&window, 0, 0, false));
    EXPECT_FALSE(window.mask().isEmpty()) << "an empty mask would mean no mask at all";
    // The mask has some area, but none of it lies in the window, so no point of the window is left
    // to take the mouse.
    EXPECT_TRUE(window.mask().intersected(window.rect()).isEmpty());
}

TEST_F(SkinImages, WindowRegionIsTheMask)
{
    BackBufferedPNGImage set;
    ASSERT_TRUE(set.LoadResources({kGraded}, false));
    QWidget window;
    window.resize(10, 4);
    ASSERT_TRUE(set.ApplyWindowRegion(&window, 0, 224, true));
    EXPECT_TRUE(sameRegion(window.mask(), set.GetRegion(0, 224)));
    // The set holds one picture, so position 3 is refused and the code is set.
    EXPECT_FALSE(set.ApplyWindowRegion(&window, 3, 0, true));
    EXPECT_EQ(set.GetCode(), COxPLastError::kBadIndex);
}

} // namespace

}  // namespace png_image_test
