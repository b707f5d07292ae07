// The decoded-picture output: surface formats, routes, filters, switches,
// the shared picture buffer and the errors it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "CodecTestSupport.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/output/OutputSwitches.h"
#include "codecs/output/ScaleRows.h"
#include "core/services/MessagePresenter.h"
#include "video/filters/LineInterpolation.h"
#include "video/convert/PictureAdjust.h"
#include "video/convert/YuvToRgb.h"

namespace frame_output_test {

using oxtest::makeSurface;
using oxtest::randomPicture;
using oxtest::TestPicture;
using oxtest::TestSurface;

namespace {

// Takes the place of the message box: it keeps each text for the test to count and answers OK at
// once, so no test waits for a user.
class RecordingPresenter : public ox::IMessagePresenter {
public:
    ox::MsgAnswer show(const std::string& text, const std::string&, ox::MsgButtons, ox::MsgIcon) override
    {
        texts.push_back(text);
        return ox::MsgAnswer::eOk;
    }
    std::vector<std::string> texts;
};

// Macroblock counts and chroma sizes are rounded up, so a width of 706 gives 45 macroblocks and
// 353 chroma samples. The rate is 25, the chroma format 4:2:0 and row interpolation off.
void setup420(CFrameOutput& out, int width, int height, int matrix = 5)
{
    out.Setup((width + 15) / 16, (height + 15) / 16, width, height, (width + 1) / 2, (height + 1) / 2, 25.0, 1, matrix,
              0);
}

// Posts with the picture's own size. The 7 is the value lastQuantiser() returns once a picture has
// been accepted.
void post(CFrameOutput& out, TestPicture& p, TestSurface& s, bool progressive = true, bool plain = false)
{
    out.PostFrame(p.planes, p.pitch, &s.desc, p.width, p.height, progressive, nullptr, 0, 7, plain);
}

// Rows r0 .. r0 + rows - 1 of a plane, packed.
std::vector<uint8_t> planeBytes(const uint8_t* plane, int pitch, int width, int rows)
{
    // Leaves the row padding out, so planes with different pitches can be compared directly.
    std::vector<uint8_t> out;
    for (int r = 0; r < rows; ++r)
        out.insert(out.end(), plane + static_cast<ptrdiff_t>(r) * pitch, plane + static_cast<ptrdiff_t>(r) * pitch + width);
    return out;
}

// Switches off after every test.
class FrameOutputTest : public ::testing::Test {
protected:
    // The switches and the presenter are global, not part of an output, so they would carry over
    // into the next test. The presenter is also a local of the test that set it, and its pointer
    // must not be used after that test.
    void TearDown() override
    {
        SetOutputSwitch(OutputSwitch::ForceDeinterlace, false);
        SetOutputSwitch(OutputSwitch::MpegPostProcessing, false);
        SetOutputSwitch(OutputSwitch::CvbsInsertions, false);
        ox::setMessagePresenter(nullptr);
    }
};

// Every filter of the output on.
void allFilters(CFrameOutput& out)
{
    // All but the last of these settings belong to this output. The switch at the end is global
    // and stays on for other outputs until it is turned off.
    out.adjustEnabled = true;
    out.brightness = 0.1;
    out.contrast = 0.3;
    out.saturation = 0.5;
    out.postProcessingFlags = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING | PP_SHARPEN;
    out.sharpness = 0.5;
    out.noiseFilterMode = 2;
    out.deinterlaceMode = 3;
    SetOutputSwitch(OutputSwitch::MpegPostProcessing, true);
}

} // namespace

TEST_F(FrameOutputTest, PictureSizeFollowsSetupAndRelease)
{
    CFrameOutput out;
    int w = 0, h = 0;
    // An output that was never set up reports 352 x 288, and it goes back to that after Release().
    out.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    setup420(out, 704, 576);
    out.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(out.lastQuantiser(), -1);
    out.Release();
    out.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 352);
    EXPECT_FALSE(out.configured());
}

TEST_F(FrameOutputTest, ConfigureRebuildsOnlyWhenTheStreamChanges)
{
    CFrameOutput out;
    out.halfSizeMode = 2;
    out.Configure(44, 36, 704, 576, 352, 288, 25.0, 1, 5, 0);
    EXPECT_TRUE(out.configured());
    EXPECT_EQ(out.halfSizeMode, 0);
    const uint8_t* table = out.defaultQuantiserTable();
    ASSERT_NE(table, nullptr);
    // The table has one entry per macroblock, 44 * 36 = 1584 here, so this reads the last one.
    EXPECT_EQ(table[44 * 36 - 1], 1);

    // Only the matrix and the row interpolation change: the buffers stay.
    out.halfSizeMode = 1;
    out.Configure(44, 36, 704, 576, 352, 288, 25.0, 1, 1, 1);
    EXPECT_EQ(out.defaultQuantiserTable(), table);
    EXPECT_EQ(out.matrixCode(), 1);
    EXPECT_EQ(out.rowInterpolation(), 1);
    EXPECT_EQ(out.halfSizeMode, 1);

    // A new size, rate or chroma format sets the output up again.
    out.Configure(22, 18, 352, 288, 176, 144, 25.0, 1, 1, 1);
    int w = 0, h = 0;
    out.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(out.halfSizeMode, 0);
    // The call before reset the mode, so it has to be set again for the next reset to be visible.
    out.halfSizeMode = 1;
    out.Configure(22, 18, 352, 288, 176, 144, 30.0, 1, 1, 1);
    EXPECT_EQ(out.halfSizeMode, 0);
    EXPECT_EQ(out.pictureRate(), 30.0);
    out.Configure(22, 18, 352, 288, 176, 288, 30.0, 2, 1, 1);
    EXPECT_EQ(out.chromaFormat(), 2);
}

TEST_F(FrameOutputTest, NoiseFilterPresets)
{
    struct Case {
        int mode;
        double factor;
        int s1, s2, s3, temporal, spatial;
    };
    // The base strengths are multiplied by 1 + factor and then limited. Mode 2 starts from 8, 16,
    // 17: a factor of 20 gives 168, 336, 357, and the last two are cut to 255, while -0.5 gives 4,
    // 8 and 8 from 8.5. Modes 3 and 4 have the higher limit 4161600, which 3000 * 2001 exceeds. A
    // factor below -1 would turn the strengths negative, so they become 0.
    const Case cases[] = {
        {4, 0.0, 2000, 2000, 4000, 1, 1},   {1, -3.0, 0, 0, 0, 2, 0},
        {3, 2000.0, 1500750, 3001500, 4161600, 1, 0},
        {2, 20.0, 168, 255, 255, 2, 0},     {1, 0.0, 4, 8, 9, 2, 0},
        {3, 0.0, 750, 1500, 3000, 1, 0},    {7, 0.0, 8, 16, 17, 2, 0}, // unknown modes act as 2
        {2, -0.5, 4, 8, 8, 2, 0},           {4, 1e30, 4161600, 4161600, 4161600, 1, 1},
    };
    for (const Case& c : cases) {
        const CFrameOutput::NoisePreset p = CFrameOutput::NoisePresetFor(c.mode, c.factor);
        EXPECT_EQ(p.strength1, c.s1) << c.mode << " " << c.factor;
        EXPECT_EQ(p.strength2, c.s2) << c.mode << " " << c.factor;
        EXPECT_EQ(p.strength3, c.s3) << c.mode << " " << c.factor;
        EXPECT_EQ(p.temporalMode, c.temporal) << c.mode;
        EXPECT_EQ(p.spatialMode, c.spatial) << c.mode;
    }
}

TEST_F(FrameOutputTest, PlanarSurfacesTakeTheChromaPlanesInTheirOrder)
{
    // The picture's padding of 8 differs from the surface's 16, so a copy that used one pitch for
    // both sides would not match.
    TestPicture p = randomPicture(64, 48, 1, 1, 8);
    for (int format : {kSurfaceYv12, kSurfaceI420}) {
        CFrameOutput out;
        setup420(out, 64, 48);
        auto s = makeSurface(format, 64, 48, 16);
        post(out, p, *s);
        const uint8_t* mem = s->desc.memory;
        const int pitch = s->desc.pitch;
        EXPECT_EQ(planeBytes(mem, pitch, 64, 48), planeBytes(p.plane(0), p.pitch[0], 64, 48));
        const uint8_t* second = mem + pitch * 48;
        // The second plane takes 24 rows of half the pitch, which is 12 full rows, so the third
        // starts at row 60. With a pitch of 80 the chroma planes begin at bytes 3840 and 4800.
        const uint8_t* third = mem + pitch * 48 * 5 / 4;
        // Plane 1 is U and plane 2 is V. I420 stores U first and YV12 stores V first; 3 - first
        // picks the other one.
        const int first = format == kSurfaceI420 ? 1 : 2, last = 3 - first;
        EXPECT_EQ(planeBytes(second, pitch / 2, 32, 24), planeBytes(p.plane(first), p.pitch[first], 32, 24)) << format;
        EXPECT_EQ(planeBytes(third, pitch / 2, 32, 24), planeBytes(p.plane(last), p.pitch[last], 32, 24)) << format;
    }
}

TEST_F(FrameOutputTest, PackedSurfacesInterleaveEachChromaSampleIntoTwoRows)
{
    TestPicture p = randomPicture(32, 16, 1, 2);
    for (int format : {kSurfaceYuy2, kSurfaceYvyu}) {
        CFrameOutput out;
        setup420(out, 32, 16);
        auto s = makeSurface(format, 32, 16, 4);
        post(out, p, *s);
        const int c1 = format == kSurfaceYuy2 ? 1 : 2, c2 = 3 - c1;
        for (int r = 0; r < 16; ++r)
            for (int i = 0; i < 16; ++i) {
                // Four bytes hold two pixels: luma, first chroma, luma, second chroma. Rows r and
                // r + 1 of an even r read the same chroma row r / 2, so chroma is repeated and not
                // interpolated between rows.
                const uint8_t* px = s->memory->row(r) + 4 * i;
                ASSERT_EQ(px[0], p.data[0][r * 32 + 2 * i]);
                ASSERT_EQ(px[1], p.data[c1][(r / 2) * 16 + i]) << format;
                ASSERT_EQ(px[2], p.data[0][r * 32 + 2 * i + 1]);
                ASSERT_EQ(px[3], p.data[c2][(r / 2) * 16 + i]) << format;
            }
    }
}

// Runs the output and the converter on the same picture and expects identical bytes, which checks
// that PostFrame translates format, direction, mode and adjustments into the right converter
// parameters when the surface has the picture's size.
TEST_F(FrameOutputTest, ExactRgbRouteEqualsTheConverter)
{
    struct Case {
        int format, expectOutput;
        bool progressive;
        int mode;
        bool bottomUp;
        double b, c, s;
    };
    const Case cases[] = {
        {0, 0, true, 1, false, 0, 0, 0},      {1, 1, true, 1, false, 0.2, 0.1, 0.3},
        {2, 2, false, 2, false, 0, 0, 0},     {9, 3, true, 1, false, 0, 0, 0},
        {0, 0, false, 2, true, -0.1, 0.5, 1}, // line interpolation, adjustment, bottom-up
        {0, 0, false, 1, false, 0, 0, 0},     // mode 1: no line interpolation
    };
    TestPicture p = randomPicture(96, 64, 1, 3, 16);
    for (const Case& c : cases) {
        CFrameOutput out;
        setup420(out, 96, 64, 1);
        out.deinterlaceMode = c.mode;
        out.brightness = c.b;
        out.contrast = c.c;
        out.saturation = c.s;
        auto s = makeSurface(c.format, 96, 64, 12, c.bottomUp);
        if (c.format == 9) {
            s->desc.format = 9;
            // 16-bit pixels as for format 2.
            s = makeSurface(2, 96, 64, 12);
            s->desc.format = 9;
        }
        post(out, p, *s, c.progressive);

        YuvToRgbParams params;
        params.output = c.expectOutput;
        params.bottomUp = c.bottomUp;
        // Line interpolation needs both an interlaced picture and mode 2 or higher, so the last
        // case, interlaced but mode 1, must come out like a progressive picture.
        params.lineInterpolation = !c.progressive && c.mode >= 2;
        params.brightness = c.b;
        params.contrast = c.c;
        params.saturation = c.s;
        params.matrix = 1;
        // This surface is left top-down because the converter takes the direction from
        // params.bottomUp and not from a surface description. The comparison is of the raw memory
        // rows.
        auto want = makeSurface(c.format == 9 ? 2 : c.format, 96, 64, 12);
        ASSERT_EQ(ConvertYuvToRgb(want->desc.memory, want->desc.pitch, p.plane(0), p.pitch[0], p.plane(1), p.pitch[1],
                                  p.plane(2), p.pitch[2], 96, 64, params),
                  0);
        EXPECT_EQ(s->bytes(), want->bytes()) << "format " << c.format;
    }
}

TEST_F(FrameOutputTest, BottomUpSurfaceGetsTheFirstRowLast)
{
    TestPicture p = randomPicture(40, 30, 1, 4);
    CFrameOutput out;
    setup420(out, 40, 30);
    auto up = makeSurface(kSurfaceRgb32, 40, 30, 0, true);
    auto down = makeSurface(kSurfaceRgb32, 40, 30, 0, false);
    post(out, p, *up);
    post(out, p, *down);
    // Compares 40 pixels of 4 bytes, 160 per row: row 0 of the top-down surface must equal row 29
    // of the bottom-up one. The 16-bit surfaces below have 80 bytes per row.
    for (int r = 0; r < 30; ++r)
        ASSERT_EQ(0, std::memcmp(up->memory->row(29 - r), down->memory->row(r), 160)) << r;
    // The scaling route as well (format 3).
    auto up3 = makeSurface(kSurfaceRgb16Masks, 40, 30, 0, true, 0x7C00, 0x3E0, 0x1F);
    auto down3 = makeSurface(kSurfaceRgb16Masks, 40, 30, 0, false, 0x7C00, 0x3E0, 0x1F);
    post(out, p, *up3);
    post(out, p, *down3);
    for (int r = 0; r < 30; ++r)
        ASSERT_EQ(0, std::memcmp(up3->memory->row(29 - r), down3->memory->row(r), 80)) << r;
}

// Each half-size mode is checked against a direct call of the route it should take, with a surface
// of exactly the reduced size.
TEST_F(FrameOutputTest, HalfSizeModesChooseTheRoute)
{
    TestPicture p = randomPicture(704, 576, 1, 5);
    // Mode 2 into 352 x 288: the converter's half-size picture.
    CFrameOutput out;
    setup420(out, 704, 576);
    out.halfSizeMode = 2;
    auto half = makeSurface(kSurfaceRgb32, 352, 288);
    post(out, p, *half);
    YuvToRgbParams params;
    // Structure 2 makes the converter halve both directions, so it is given the full 704 x 576 and
    // fills 352 x 288.
    params.structure = 2;
    params.matrix = 5;
    auto want = makeSurface(kSurfaceRgb32, 352, 288);
    ASSERT_EQ(ConvertYuvToRgb(want->desc.memory, want->desc.pitch, p.plane(0), p.pitch[0], p.plane(1), p.pitch[1],
                              p.plane(2), p.pitch[2], 704, 576, params),
              0);
    EXPECT_EQ(half->bytes(), want->bytes());

    // Mode 1 into 704 x 288: the scaling route draws the first field.
    out.halfSizeMode = 1;
    auto wide = makeSurface(kSurfaceRgb32, 704, 288);
    post(out, p, *wide);
    CFrameOutput reference;
    setup420(reference, 704, 576);
    // Doubling the pitches steps over every second row, so the 288 rows read are rows 0, 2, 4 and
    // so on of the picture, its first field.
    const int fieldPitches[3] = {2 * p.pitch[0], 2 * p.pitch[1], 2 * p.pitch[2]};
    auto scaled = makeSurface(kSurfaceRgb32, 704, 288);
    reference.ScaleToSurface(p.planes, fieldPitches, &scaled->desc, 704, 288, true);
    EXPECT_EQ(wide->bytes(), scaled->bytes());
}

TEST_F(FrameOutputTest, PlainCopiesUnchangedAndNothingWaitsForTheSharedBuffer)
{
    TestPicture p = randomPicture(64, 48, 1, 6);
    CFrameOutput out;
    setup420(out, 64, 48);
    // Every filter is on and the picture is posted as interlaced, so unchanged bytes below can
    // come only from the plain flag.
    allFilters(out);
    auto s = makeSurface(kSurfaceI420, 64, 48);
    auto packed = makeSurface(kSurfaceYuy2, 64, 48);
    // The shared buffer's mutex is held the whole time.
    std::lock_guard held(PostFrameBufferMutex());
    // The posts run on another thread because this one holds the mutex. If one of them tried to
    // take it, it would stall, and the wait below would run out its 60 seconds instead of finding
    // the result ready.
    auto run = std::async(std::launch::async, [&] {
        post(out, p, *s, false, true);
        post(out, p, *packed, false, true);
        auto rgb = makeSurface(kSurfaceRgb32, 64, 48);
        post(out, p, *rgb, false, false);
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const uint8_t* mem = s->desc.memory;
    EXPECT_EQ(planeBytes(mem, 64, 64, 48), planeBytes(p.plane(0), 32 * 2, 64, 48));
    EXPECT_EQ(planeBytes(mem + 64 * 48, 32, 32, 24), planeBytes(p.plane(1), 32, 32, 24));
    // Row 60 is 48 luma rows plus the 32 * 24 = 768 bytes of the first chroma plane, which are 12
    // rows of 64.
    EXPECT_EQ(planeBytes(mem + 64 * 60, 32, 32, 24), planeBytes(p.plane(2), 32, 32, 24));
    // The first luma sample of row 1 is enough here: an odd row is where deinterlacing would have
    // changed the picture.
    EXPECT_EQ(packed->memory->row(1)[0], p.data[0][64]);
}

TEST_F(FrameOutputTest, ForceDeinterlaceTreatsProgressivePicturesAsInterlaced)
{
    // Combed picture: even rows dark, odd rows bright.
    TestPicture p = randomPicture(64, 48, 1, 7);
    for (int r = 0; r < 48; ++r)
        std::memset(p.plane(0) + r * 64, r % 2 ? 200 : 40, 64);
    for (int mode : {2, 3})
        for (bool force : {false, true}) {
            SetOutputSwitch(OutputSwitch::ForceDeinterlace, force);
            CFrameOutput out;
            setup420(out, 64, 48);
            out.deinterlaceMode = mode;
            auto s = makeSurface(kSurfaceI420, 64, 48);
            // The picture is declared progressive, so without the switch it must arrive as it is
            // in both modes.
            post(out, p, *s, true);
            std::vector<uint8_t> want(64 * 48);
            // Mode 2 is expected to interpolate lines and mode 3 to use the edge-directed filter,
            // each computed here straight from the source plane.
            if (!force)
                want = p.data[0];
            else if (mode == 2)
                InterpolateLinesCopy(want.data(), 64, p.plane(0), 64, 64, 48);
            else
                DeinterlaceEdgeDirectedCopy(want.data(), 64, p.plane(0), 64, 64, 48, 5);
            EXPECT_EQ(planeBytes(s->desc.memory, 64, 64, 48), want) << mode << " " << force;
            if (force) {
                // Makes sure the filter really changes this picture; otherwise the comparison
                // above would pass even if the switch did nothing.
                EXPECT_NE(want, p.data[0]);
            }
        }
}

// Line interpolation of an interlaced picture whose chroma planes have an
// odd number of rows (720 x 486): every plane of the surface is written.
TEST_F(FrameOutputTest, LineInterpolationWritesOddHeightChroma)
{
    constexpr int kWidth = 720, kHeight = 486;
    TestPicture p = randomPicture(kWidth, kHeight, 1, 11);
    CFrameOutput out;
    setup420(out, kWidth, kHeight);
    out.deinterlaceMode = 2;
    auto s = makeSurface(kSurfaceI420, kWidth, kHeight);
    std::memset(s->desc.memory, 0xEE, size_t(s->desc.pitch) * kHeight * 3 / 2);
    post(out, p, *s, false);
    const int cw = kWidth / 2, ch = kHeight / 2;
    // The pitch is multiplied in before the division by 4. 720 * 486 * 5 / 4 is 437400, exactly
    // 243 chroma rows of 360 bytes behind the first chroma plane; 486 * 5 / 4 alone would be cut
    // to 607 and land one chroma row too early.
    const uint8_t* chroma[2] = {s->desc.memory + size_t(s->desc.pitch) * kHeight,
                                s->desc.memory + size_t(s->desc.pitch) * kHeight * 5 / 4};
    for (int c = 0; c < 2; ++c) {
        std::vector<uint8_t> want(size_t(cw) * ch);
        InterpolateLinesCopy(want.data(), cw, p.plane(1 + c), p.pitch[1 + c], cw, ch);
        EXPECT_EQ(planeBytes(chroma[c], s->desc.pitch / 2, cw, ch), want) << "chroma " << c;
        // The expected plane differs from the fill value, so a match above means the surface's
        // plane was really written.
        EXPECT_NE(want, std::vector<uint8_t>(want.size(), 0xEE));
    }
    std::vector<uint8_t> luma(size_t(kWidth) * kHeight);
    InterpolateLinesCopy(luma.data(), kWidth, p.plane(0), p.pitch[0], kWidth, kHeight);
    EXPECT_EQ(planeBytes(s->desc.memory, s->desc.pitch, kWidth, kHeight), luma);
}

TEST_F(FrameOutputTest, MismatchIsShownOncePerSizeThenTraced)
{
    RecordingPresenter presenter;
    ox::setMessagePresenter(&presenter);
    TestPicture p = randomPicture(64, 48, 1, 8);
    CFrameOutput out;
    setup420(out, 64, 48);
    // The surface has the picture's width but 32 rows instead of 48. Planar and packed surfaces
    // are not scaled to fit, so this is reported and nothing is drawn.
    auto planar = makeSurface(kSurfaceYv12, 64, 32);
    post(out, p, *planar);
    post(out, p, *planar);
    ASSERT_EQ(presenter.texts.size(), 1u);
    EXPECT_EQ(presenter.texts[0], "Grafikfehler (Code 1)");
    EXPECT_TRUE(planar->memory->paddingEquals(0xEE));
    EXPECT_EQ(planar->bytes(), std::vector<uint8_t>(planar->bytes().size(), 0xEE));

    auto packed = makeSurface(kSurfaceYvyu, 32, 48);
    post(out, p, *packed);
    post(out, p, *packed);
    // The packed surface is too narrow instead of too short and has its own code. Its first post
    // is shown although the planar mismatch was shown before, and its second is not.
    ASSERT_EQ(presenter.texts.size(), 2u);
    EXPECT_EQ(presenter.texts[1], "Grafikfehler (Code 2)");
    EXPECT_EQ(packed->bytes(), std::vector<uint8_t>(packed->bytes().size(), 0xEE));
    // Another size is shown again; a second output shows its own.
    post(out, p, *planar);
    EXPECT_EQ(presenter.texts.size(), 3u);
    CFrameOutput other;
    setup420(other, 64, 48);
    post(other, p, *planar);
    EXPECT_EQ(presenter.texts.size(), 4u);
}

TEST_F(FrameOutputTest, MissingSurfaceOrPlanesDrawNothing)
{
    TestPicture p = randomPicture(16, 16, 1, 9);
    CFrameOutput out;
    setup420(out, 16, 16);
    auto s = makeSurface(kSurfaceRgb32, 16, 16);
    out.PostFrame(p.planes, p.pitch, nullptr, 16, 16, true, nullptr, 0, 3, false);
    uint8_t* noU[3] = {p.planes[0], nullptr, p.planes[2]};
    out.PostFrame(noU, p.pitch, &s->desc, 16, 16, true, nullptr, 0, 4, false);
    // Neither the missing surface nor the missing U plane let the picture count as posted. The
    // check stands before the post with null surface memory, so it says nothing about that case.
    EXPECT_EQ(out.lastQuantiser(), -1);
    OutputSurface empty = s->desc;
    empty.memory = nullptr;
    out.PostFrame(p.planes, p.pitch, &empty, 16, 16, true, nullptr, 0, 5, false);
    EXPECT_EQ(s->bytes(), std::vector<uint8_t>(s->bytes().size(), 0xEE));
    post(out, p, *s);
    EXPECT_EQ(out.lastQuantiser(), 7);
}

TEST_F(FrameOutputTest, FailedConversionDropsThePicture)
{
    // Half size needs a width divisible by 4.
    TestPicture p = randomPicture(706, 64, 1, 10);
    CFrameOutput out;
    setup420(out, 706, 64);
    out.halfSizeMode = 2;
    // 706 / 2 = 353, the exact half size, so the picture goes to the converter, which refuses it
    // because 706 is not divisible by 4. The surface must keep its fill value, with no half-drawn
    // rows.
    auto s = makeSurface(kSurfaceRgb32, 353, 32);
    post(out, p, *s);
    EXPECT_EQ(s->bytes(), std::vector<uint8_t>(s->bytes().size(), 0xEE));
}

TEST_F(FrameOutputTest, SharedBufferIsNeverScratch)
{
    // A zero width is refused and leaves no buffer behind.
    EXPECT_FALSE(InitPostFrameBuffers(0, 576));
    EXPECT_EQ(GetPostFrameBuffer(), nullptr);
    ASSERT_TRUE(InitPostFrameBuffers(768, 576));
    uint8_t* shared = GetPostFrameBuffer();
    ASSERT_NE(shared, nullptr);
    SetOutputSwitch(OutputSwitch::CvbsInsertions, true);
    EXPECT_EQ(GetPostFrameBuffer(), shared);

    // A 4:2:0 picture drawn into the shared buffer and posted from it with
    // every filter on: the buffer keeps the picture, and the output equals
    // that of the same picture posted from elsewhere.
    TestPicture p = randomPicture(768, 576, 1, 11);
    // The planes lie one behind the other without padding: 442368 luma bytes, then twice 110592
    // chroma bytes, together 768 * 576 * 3 / 2.
    std::memcpy(shared, p.plane(0), 768 * 576);
    std::memcpy(shared + 768 * 576, p.plane(1), 384 * 288);
    std::memcpy(shared + 768 * 576 + 384 * 288, p.plane(2), 384 * 288);
    const std::vector<uint8_t> before(shared, shared + 768 * 576 * 3 / 2);
    uint8_t* planes[3] = {shared, shared + 768 * 576, shared + 768 * 576 + 384 * 288};
    const int pitches[3] = {768, 384, 384};
    for (int format : {kSurfaceRgb32, kSurfaceRgb16Masks, kSurfaceI420, kSurfaceYuy2}) {
        // Both outputs are new for each format, so they start alike whatever their filters keep
        // from one picture to the next. The only difference left is where the source planes lie.
        CFrameOutput a, b;
        for (CFrameOutput* o : {&a, &b}) {
            setup420(*o, 768, 576);
            allFilters(*o);
        }
        auto fromShared = makeSurface(format, 768, 576);
        auto fromCopy = makeSurface(format, 768, 576);
        a.PostFrame(planes, pitches, &fromShared->desc, 768, 576, false, nullptr, 0, 4, false);
        b.PostFrame(p.planes, p.pitch, &fromCopy->desc, 768, 576, false, nullptr, 0, 4, false);
        EXPECT_EQ(fromShared->bytes(), fromCopy->bytes()) << format;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), shared)) << format;
    }
    // The buffer is global and would otherwise remain for the tests that follow.
    FreePostFrameBuffers();
    EXPECT_EQ(GetPostFrameBuffer(), nullptr);
}

TEST_F(FrameOutputTest, UnconfiguredOutputMakesItsOwnQuantiserTable)
{
    // Set up for a small picture, then released: the chroma format stays, the
    // table is gone; pictures larger than the set-up size still filter.
    TestPicture p = randomPicture(1920, 1080, 1, 12);
    CFrameOutput out;
    setup420(out, 352, 288);
    // Release drops the table made for 22 x 18 macroblocks. The picture posted below needs 120 x
    // 68 = 8160 entries.
    out.Release();
    out.postProcessingFlags = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING;
    auto s = makeSurface(kSurfaceRgb32, 1920, 1080);
    post(out, p, *s);
    EXPECT_TRUE(out.postProcessor().allocated());
    // The post-processor takes its size from the posted picture and not from the earlier set-up.
    EXPECT_EQ(out.postProcessor().width(), 1920);

    // This output still has its table, but with 396 entries it is far too short for the picture.
    // Equal results show that a missing table and a short one are handled the same way.
    CFrameOutput small;
    setup420(small, 352, 288);
    small.postProcessingFlags = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING;
    auto s2 = makeSurface(kSurfaceRgb32, 1920, 1080);
    post(small, p, *s2);
    EXPECT_EQ(s->bytes(), s2->bytes());
}

TEST_F(FrameOutputTest, NoiseFilterIsMadeOnFirstUseAndRemadeForANewSize)
{
    SetOutputSwitch(OutputSwitch::MpegPostProcessing, true);
    TestPicture p = randomPicture(64, 48, 1, 13);
    CFrameOutput out;
    setup420(out, 64, 48);
    auto s = makeSurface(kSurfaceRgb32, 64, 48);
    post(out, p, *s);
    // The switch alone does not make a filter; a noise filter mode has to be chosen as well.
    EXPECT_EQ(out.noiseFilter(), nullptr);
    out.noiseFilterMode = 4;
    post(out, p, *s);
    ASSERT_NE(out.noiseFilter(), nullptr);
    EXPECT_EQ(out.noiseFilter()->plane(0).temporalMode(), TEMPORAL_RECURSIVE);
    EXPECT_EQ(out.noiseFilter()->plane(0).spatialMode(), SPATIAL_CROSS);
    EXPECT_EQ(out.noiseFilter()->plane(0).strength3(), 4000);
    // A new mode takes effect with the next picture, without setting the output up again.
    out.noiseFilterMode = 1;
    post(out, p, *s);
    EXPECT_EQ(out.noiseFilter()->plane(0).temporalMode(), TEMPORAL_BLEND);
    out.halfSizeMode = 1;
    auto half = makeSurface(kSurfaceRgb32, 64, 24);
    post(out, p, *half);
    // Half-size mode 1 filters one field of the 48 rows, so the filter must now be 24 rows high.
    EXPECT_EQ(out.noiseFilter()->plane(0).height(), 24);
    // Without the switch the filter is not used.
    SetOutputSwitch(OutputSwitch::MpegPostProcessing, false);
    // A new output is needed here, because the first one already holds a filter and could not show
    // that none is made.
    CFrameOutput off;
    setup420(off, 64, 48);
    off.noiseFilterMode = 2;
    post(off, p, *s);
    EXPECT_EQ(off.noiseFilter(), nullptr);
}

// Every surface format, half-size mode and filter set on a 1920 x 1080 picture
// and a 4:2:2 one, into surfaces of the exact and of another size: nothing is
// written outside the surfaces, and the decoder's planes never change.
TEST_F(FrameOutputTest, EveryRouteStaysInsideItsSurfaceAndLeavesThePictureAlone)
{
    struct Source {
        int width, height, chroma, padding;
    };
    // Rows without padding narrower than our work planes' rows (100 -> 112) as well.
    for (const Source& src : {Source{1920, 1080, 1, 32}, Source{100, 48, 1, 0}, Source{720, 576, 2, 32},
                              Source{360, 288, 3, 32}}) {
        TestPicture p = randomPicture(src.width, src.height, src.chroma, 14, src.padding);
        // Whole vectors are kept, padding included, so a write between the rows is noticed too.
        const std::vector<uint8_t> original[3] = {p.data[0], p.data[1], p.data[2]};
        for (int halfSize : {0, 1, 2})
            for (bool filters : {false, true})
                for (int format = 0; format <= 7; ++format)
                    for (bool otherSize : {false, true}) {
                        CFrameOutput out;
                        const int cp = src.chroma == 3 ? src.width : src.width / 2;
                        // The last argument switches row interpolation on for odd formats, so both
                        // settings are covered without another loop.
                        out.Setup((src.width + 15) / 16, (src.height + 15) / 16, src.width, src.height, cp,
                                  src.height, 25.0, src.chroma, 5, format & 1);
                        if (filters)
                            allFilters(out);
                        out.halfSizeMode = halfSize;
                        const int w = halfSize == 2 ? src.width / 2 : src.width;
                        const int h = halfSize ? src.height / 2 : src.height;
                        // The other size is 1441 x 1087 for a full 1920 x 1080 picture: narrower,
                        // higher and odd both ways.
                        auto s = makeSurface(format, otherSize ? w * 3 / 4 + 1 : w, otherSize ? h + 7 : h, 8);
                        // The surface's content is not compared. Its guarded memory faults on a
                        // write outside it, so getting past this call is the check.
                        out.PostFrame(p.planes, p.pitch, &s->desc, src.width, src.height, false, nullptr, 0, 4,
                                      false);
                        // allFilters turned this global switch on; without the reset, the rounds
                        // meant to run without filters would have it on as well.
                        SetOutputSwitch(OutputSwitch::MpegPostProcessing, false);
                        for (int i = 0; i < 3; ++i)
                            ASSERT_EQ(p.data[i], original[i]) << src.width << " " << format;
                    }
    }
}

TEST_F(FrameOutputTest, TwoOutputsConvertAtOnceWithTheirOwnMatrices)
{
    TestPicture p = randomPicture(352, 288, 1, 15);
    // Each round draws through both routes: 500 x 300 has to be scaled, 352 x 288 is converted
    // directly. The result holds the last round's bytes, first the scaled surface and then the
    // exact one.
    auto runOutput = [&](int matrix, int format, int rounds, std::vector<uint8_t>* result) {
        CFrameOutput out;
        setup420(out, 352, 288, matrix);
        out.adjustEnabled = matrix == 1;
        out.contrast = 0.2;
        for (int i = 0; i < rounds; ++i) {
            auto s = makeSurface(format, 500, 300, 0, false, 0x7C00, 0x3E0, 0x1F);
            auto exact = makeSurface(kSurfaceRgb32, 352, 288);
            // Even rounds are progressive. One round ends with i = 0 and five end with i = 4, so
            // both last pictures are progressive and can be compared; an even number of rounds
            // would end on an interlaced one.
            post(out, p, *s, i % 2 == 0);
            post(out, p, *exact, i % 2 == 0);
            *result = s->bytes();
            const auto e = exact->bytes();
            result->insert(result->end(), e.begin(), e.end());
        }
    };
    std::vector<uint8_t> alone1, alone7, together1, together7;
    // The results of each output running alone are the reference. If the two shared conversion
    // tables or work memory, the different matrices and formats would disturb each other in the
    // threads below.
    runOutput(1, kSurfaceRgb16Masks, 1, &alone1);
    runOutput(7, kSurfaceRgb16, 1, &alone7);
    std::thread a([&] { runOutput(1, kSurfaceRgb16Masks, 5, &together1); });
    std::thread b([&] { runOutput(7, kSurfaceRgb16, 5, &together7); });
    a.join();
    b.join();
    EXPECT_EQ(alone1, together1);
    EXPECT_EQ(alone7, together7);
}

TEST_F(FrameOutputTest, AbsurdSetupValuesLeaveAWorkingOutput)
{
    CFrameOutput out;
    EXPECT_NO_THROW(out.Setup(0, -1, 100000, -5, 1 << 30, 0, std::nan(""), 1, 5, 0));
    // 2^20 times 2^20 macroblocks are 2^40, more than a 32-bit integer holds, so the table size
    // must not be taken from that product unchecked. The picture size itself is sensible, and the
    // post below uses it.
    EXPECT_NO_THROW(out.Setup(1 << 20, 1 << 20, 64, 48, 1 << 30, 0, 1e300, 1, 99, 0));
    TestPicture p = randomPicture(64, 48, 1, 16);
    out.postProcessingFlags = PP_DEBLOCK_HORIZONTAL;
    auto s = makeSurface(kSurfaceRgb16Masks, 70, 50, 0, false, 0x7C00, 0x3E0, 0x1F);
    post(out, p, *s);
    // The exact picture is left open after such a set-up; it is enough that something was drawn.
    EXPECT_NE(s->bytes(), std::vector<uint8_t>(s->bytes().size(), 0xEE));
}

}  // namespace frame_output_test
