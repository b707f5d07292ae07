// The half-size picture converted straight into a window of another size:
// every form against the half-size conversion followed by the nearest
// scaling it replaces, byte for byte, in guarded memory; the route of the
// frame output that takes it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/output/HalfNearest.h"
#include "core/data/CpuFeatures.h"
#include "platform/display/MemoryGraphics.h"
#include "video/convert/YuvToRgb.h"

namespace half_nearest_test {

using oxtest::makeSurface;
using oxtest::randomPicture;
using oxtest::TestPicture;

namespace {

struct Settings {
    double brightness, contrast, saturation;
    int matrix;
};

// Neutral, each setting pushed, the other matrices, and settings whose
// coefficients leave the 16-bit arithmetic (the SIMD form runs the plain one).
const Settings kSettings[] = {
    {0.0, 0.0, 0.0, 5}, {0.4, 0.0, 0.0, 5}, {-0.7, 2.0, 0.0, 5}, {0.0, 0.0, 3.0, 1},
    {0.2, -0.5, -1.0, 7}, {1.0, 10.0, 10.0, 4}, {-1.0, -1.0, 10.0, 5},
};

// The old route: the half-size picture, then scaled by nearest neighbour.
std::vector<uint8_t> convertThenScale(TestPicture& p, bool is420, const Settings& s, int dw, int dh)
{
    YuvToRgbParams params;
    params.layout = is420 ? 0 : 1;
    params.structure = 2;
    params.brightness = s.brightness;
    params.contrast = s.contrast;
    params.saturation = s.saturation;
    params.matrix = s.matrix;
    const int hw = p.width / 2, hh = p.height / 2;
    std::vector<uint8_t> half(static_cast<size_t>(hw) * hh * 4);
    EXPECT_EQ(ConvertYuvToRgb(half.data(), hw * 4, p.plane(0), p.pitch[0], p.plane(1), p.pitch[1], p.plane(2),
                              p.pitch[2], p.width, p.height, params),
              YuvToRgbOk);
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    ScaleNearestRgb32(half.data(), hw, hh, hw * 4, out.data(), dw, dh, dw * 4);
    return out;
}

struct Form {
    const char* name;
    HalfNearestForm form;
};

// Every form this processor runs.
std::vector<Form> forms()
{
    std::vector<Form> f{{"plain", SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Plain))}};
#if OX_SIMD_X86
    const SimdLevel level = SimdLevelFor(QueryCpuFeatures());
    if (level != SimdLevel::Plain)
        f.push_back({"Sse2", SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Sse2))});
    if (level == SimdLevel::Avx2)
        f.push_back({"Avx2", SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Avx2))});
#endif
    return f;
}

} // namespace

TEST(HalfNearest, DispatchPicksTheFormOfTheLevel)
{
    EXPECT_EQ(SelectHalfNearestRow(FeaturesForLevel(SimdLevel::Plain)), &ConvertHalfNearestRow);
#if OX_SIMD_X86
    EXPECT_EQ(SelectHalfNearestRow(FeaturesForLevel(SimdLevel::Sse2)), &ConvertHalfNearestRowSse2);
    EXPECT_EQ(SelectHalfNearestRow(FeaturesForLevel(SimdLevel::Avx2)), &ConvertHalfNearestRowAvx2);
    EXPECT_EQ(SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Sse2)).gather, &GatherHalfNearestPairs);
    EXPECT_EQ(SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Avx2)).gather, &GatherHalfNearestPairsAvx2);
#endif
    EXPECT_EQ(SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Plain)).gather, &GatherHalfNearestPairs);
}

// Down, up, odd and equal window sizes, 4:2:0 and 4:2:2, every setting and
// form: the window holds exactly what converting then scaling gave.
TEST(HalfNearest, WindowEqualsTheHalfSizePictureScaledByNearestNeighbour)
{
    struct Case {
        int width, height;
        bool is420;
        int dw, dh;
    };
    const Case cases[] = {
        {720, 576, true, 160, 128}, {720, 576, true, 159, 127}, {720, 576, true, 360, 288},
        {720, 576, true, 500, 401}, {704, 576, true, 1, 1},     {352, 288, true, 17, 3},
        {104, 72, false, 37, 50},   {720, 576, false, 240, 190}, {1920, 1080, true, 318, 266},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        TestPicture p = randomPicture(c.width, c.height, c.is420 ? 1 : 2, seed++, 24);
        for (const Settings& s : kSettings) {
            const std::vector<uint8_t> want = convertThenScale(p, c.is420, s, c.dw, c.dh);
            const YuvToRgbCoefficients k =
                SetYuvToRgbCoefficients(s.brightness, s.contrast, s.saturation, s.matrix);
            for (const Form& f : forms()) {
                auto window = makeSurface(kSurfaceRgb32, c.dw, c.dh, 12);
                ASSERT_EQ(ConvertHalfNearestRgb32(window->desc.memory, window->desc.pitch, c.dw, c.dh, p.plane(0),
                                                  p.pitch[0], p.plane(1), p.pitch[1], p.plane(2), p.pitch[2],
                                                  c.width, c.height, c.is420, k, f.form),
                          YuvToRgbOk);
                EXPECT_EQ(window->bytes(), want) << f.name << " " << c.width << "x" << c.height << " -> " << c.dw
                                                 << "x" << c.dh << " brightness " << s.brightness << " contrast "
                                                 << s.contrast << " saturation " << s.saturation;
            }
        }
    }
}

// One thread converts the pictures of many splits in turn: a window of the
// same size after a picture of another width, or the same picture after a
// window of another width, picks its columns afresh.
TEST(HalfNearest, EachPictureAndWindowWidthPicksItsOwnColumns)
{
    struct Step {
        int width, height, dw, dh;
    };
    const Step steps[] = {{720, 576, 160, 128}, {704, 576, 160, 128}, {704, 576, 161, 128},
                          {720, 576, 161, 128}, {720, 576, 160, 64},  {352, 288, 160, 128}};
    const Settings& s = kSettings[0];
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(s.brightness, s.contrast, s.saturation, s.matrix);
    for (const Form& f : forms()) {
        uint32_t seed = 40;
        for (const Step& c : steps) {
            TestPicture p = randomPicture(c.width, c.height, 1, seed++, 24);
            const std::vector<uint8_t> want = convertThenScale(p, true, s, c.dw, c.dh);
            auto window = makeSurface(kSurfaceRgb32, c.dw, c.dh, 12);
            ASSERT_EQ(ConvertHalfNearestRgb32(window->desc.memory, window->desc.pitch, c.dw, c.dh, p.plane(0),
                                              p.pitch[0], p.plane(1), p.pitch[1], p.plane(2), p.pitch[2], c.width,
                                              c.height, true, k, f.form),
                      YuvToRgbOk);
            EXPECT_EQ(window->bytes(), want) << f.name << " " << c.width << "x" << c.height << " -> " << c.dw << "x"
                                             << c.dh;
        }
    }
}

// The picking reads inside the rows it uses: planes holding just those rows
// (the last one read ends at a page that faults), rows exactly as wide as
// the picture, windows whose last columns lie near the row's end.
TEST(HalfNearest, ReadsStayInsideTheRowsItUses)
{
    struct Case {
        int width, height;
        bool is420;
        int dw, dh;
    };
    const Case cases[] = {
        {720, 576, true, 360, 288}, {720, 576, true, 160, 128}, {1920, 1080, true, 318, 266},
        {720, 576, false, 359, 100}, {104, 72, false, 37, 50},
    };
    const Settings s{0.0, 0.0, 0.0, 5};
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(s.brightness, s.contrast, s.saturation, s.matrix);
    uint32_t seed = 40;
    for (const Case& c : cases) {
        TestPicture p = randomPicture(c.width, c.height, c.is420 ? 1 : 2, seed++);
        const std::vector<uint8_t> want = convertThenScale(p, c.is420, s, c.dw, c.dh);
        // The first field's last rows: luma height - 2, chroma the last even one.
        const int lumaRows = c.height - 1;
        const int chromaRows = p.chromaHeight() - 1;
        oxtest::GuardedPlane y(c.width, lumaRows, c.width);
        oxtest::GuardedPlane u(c.width / 2, chromaRows, c.width / 2);
        oxtest::GuardedPlane v(c.width / 2, chromaRows, c.width / 2);
        auto copyRows = [&](oxtest::GuardedPlane& to, int plane, int rows, int bytes) {
            for (int r = 0; r < rows; ++r)
                std::memcpy(to.row(r), p.plane(plane) + static_cast<ptrdiff_t>(r) * p.pitch[plane],
                            static_cast<size_t>(bytes));
        };
        copyRows(y, 0, lumaRows, c.width);
        copyRows(u, 1, chromaRows, c.width / 2);
        copyRows(v, 2, chromaRows, c.width / 2);
        for (const Form& f : forms()) {
            auto window = makeSurface(kSurfaceRgb32, c.dw, c.dh);
            ASSERT_EQ(ConvertHalfNearestRgb32(window->desc.memory, window->desc.pitch, c.dw, c.dh, y.first(), y.pitch(),
                                              u.first(), u.pitch(), v.first(), v.pitch(), c.width, c.height, c.is420,
                                              k, f.form),
                      YuvToRgbOk);
            EXPECT_EQ(window->bytes(), want) << f.name << " " << c.width << "x" << c.height << " -> " << c.dw << "x"
                                             << c.dh;
        }
    }
}

TEST(HalfNearest, SizesTheHalfSizeConversionRefusesAreRefused)
{
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0, 0, 0, 5);
    struct Case {
        int width, height;
        bool is420;
        int dw, dh;
        int result;
    };
    const Case cases[] = {
        {6, 4, true, 4, 4, YuvToRgbBadSize},  {8, 6, true, 4, 4, YuvToRgbBadSize}, {8, 6, false, 4, 4, YuvToRgbOk},
        {-4, 4, true, 4, 4, YuvToRgbBadSize}, {8, 8, true, -1, 4, YuvToRgbBadSize},
        {8, 8, true, 0, 4, YuvToRgbOk},
    };
    const std::vector<uint8_t> source(64 * 64, 0x80);
    for (const Case& c : cases) {
        std::vector<uint8_t> window(64 * 64 * 4, 0xAB);
        EXPECT_EQ(ConvertHalfNearestRgb32(window.data(), 64 * 4, c.dw, c.dh, source.data(), 16, source.data(), 8,
                                          source.data(), 8, c.width, c.height, c.is420, k,
                                          SelectHalfNearestForm(FeaturesForLevel(SimdLevel::Plain))),
                  c.result)
            << c.width << "x" << c.height;
        // Nothing drawn where nothing was converted.
        if (c.result != YuvToRgbOk || c.dw == 0) {
            EXPECT_EQ(window, std::vector<uint8_t>(64 * 64 * 4, 0xAB)) << c.width << "x" << c.height;
        }
    }
}

// The frame output in half-size mode draws a surface that names its window
// straight into the window, and says so, when the window has at most a
// quarter of the half-size pixels; a larger window, or a bottom-up surface,
// gets the half-size picture as before.
TEST(HalfNearest, FrameOutputDrawsTheShownPixelsStraightIntoTheWindow)
{
    TestPicture p = randomPicture(720, 576, 1, 99);
    const Settings s{0.1, 0.3, 0.5, 5};
    for (const bool adjusted : {false, true}) {
        CFrameOutput out;
        out.Setup(45, 36, 720, 576, 360, 288, 25.0, 1, 5, 0);
        out.halfSizeMode = 2;
        out.SetOutputParams(adjusted ? s.brightness : 0.0, adjusted ? s.contrast : 0.0,
                            adjusted ? s.saturation : 0.0, adjusted, 0, 0.0);
        const Settings used = adjusted ? s : Settings{0.0, 0.0, 0.0, 5};
        auto picture = makeSurface(kSurfaceRgb32, 360, 288);
        auto window = makeSurface(kSurfaceRgb32, 161, 131, 8);
        uint8_t drawn = 7;
        picture->desc.shownMemory = window->desc.memory;
        picture->desc.shownWidth = 161;
        picture->desc.shownHeight = 131;
        picture->desc.shownPitch = window->desc.pitch;
        picture->desc.shownDrawn = &drawn;
        const std::vector<uint8_t> untouched = picture->bytes();
        out.PostFrame(p.planes, p.pitch, &picture->desc, 720, 576, true, nullptr, 0, 7, false);
        EXPECT_EQ(drawn, 1);
        EXPECT_EQ(window->bytes(), convertThenScale(p, true, used, 161, 131)) << adjusted;
        EXPECT_EQ(picture->bytes(), untouched) << "the picture layer is left alone";

        // A window of more than a quarter of the half-size pixels: the
        // half-size picture, the flag cleared.
        auto large = makeSurface(kSurfaceRgb32, 181, 145);
        auto same = makeSurface(kSurfaceRgb32, 360, 288);
        picture->desc.shownMemory = large->desc.memory;
        picture->desc.shownWidth = 181;
        picture->desc.shownHeight = 145;
        picture->desc.shownPitch = large->desc.pitch;
        out.PostFrame(p.planes, p.pitch, &picture->desc, 720, 576, true, nullptr, 0, 7, false);
        EXPECT_EQ(drawn, 0);
        same->desc.shownDrawn = nullptr;
        out.PostFrame(p.planes, p.pitch, &same->desc, 720, 576, true, nullptr, 0, 7, false);
        EXPECT_EQ(picture->bytes(), same->bytes()) << "the whole half-size picture";

        // Bottom-up: the half-size picture, the flag cleared.
        auto upside = makeSurface(kSurfaceRgb32, 360, 288, 0, true);
        upside->desc.shownMemory = window->desc.memory;
        upside->desc.shownWidth = 161;
        upside->desc.shownHeight = 131;
        upside->desc.shownPitch = window->desc.pitch;
        upside->desc.shownDrawn = &drawn;
        out.PostFrame(p.planes, p.pitch, &upside->desc, 720, 576, true, nullptr, 0, 7, false);
        EXPECT_EQ(drawn, 0);
        EXPECT_NE(upside->bytes(), untouched);
    }
}

} // namespace half_nearest_test
