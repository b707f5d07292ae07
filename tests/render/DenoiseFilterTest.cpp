/*
 * Checks that the denoise filter picks the right strengths, restarts its history when it must and
 * filters 8-bit planes in place. Several tests build a random Planes picture, set mode, source or
 * time on a fresh filter, call run() and then read the filter's state or the samples. The mode has
 * to be set first, because a fresh filter is in mode 0 and passes pictures through unchanged. The
 * wide test sends 16-bit samples through the same filter and compares them with a conversion done
 * step by step.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/codec/DenoiseFilter.h"
#include "video/convert/PlaneConvert.h"

namespace denoise_filter_test {

using ox::CDenoiseFilter;

namespace {

// A random picture whose chroma planes have half the width and the full height: 64 x 32 gives 2048
// luma samples and 1024 in each chroma plane. The fixed seed makes a failure repeatable.
struct Planes {
    Planes(int w, int h, uint32_t seed) : width(w), height(h)
    {
        std::mt19937 rng(seed);
        y.resize(static_cast<size_t>(w * h));
        u.resize(static_cast<size_t>(w / 2 * h));
        v.resize(u.size());
        // Samples lie between 100 and 139, well away from 0 and 255.
        for (auto* p : {&y, &u, &v})
            for (auto& s : *p)
                s = static_cast<uint8_t>(100 + rng() % 40);
    }
    // Filters in place, so the vectors hold the result afterwards. Rows are packed, which is why
    // the strides equal the plane widths; second selects the field whose filter is used.
    bool run(CDenoiseFilter& f, bool second = false)
    {
        return f.process(y.data(), width, u.data(), width / 2, v.data(), width / 2, width, height, second);
    }
    int width, height;
    std::vector<uint8_t> y, u, v;
};

// In milliseconds, the unit of the picture times.
constexpr int64_t kMinute = 60000;

} // namespace

TEST(DenoiseFilter, StrengthsPerModeLevelAndStrength)
{
    struct Case {
        int mode, level;
        double strength;
        int s1, s2, s3, filterMode, lineMode;
    };
    // The expected values fit a factor of 1 + strength with truncation: at -0.5 the base 8, 16, 17
    // becomes 4, 8, 8 (from 8.5). A factor below zero, as with -3.0, ends at 0. The upper limit
    // depends on the filter mode: 255 for blending, 4161600 for the recursive filter.
    const Case cases[] = {
        {2, 4, 0.0, 2000, 4000, 8000, TEMPORAL_RECURSIVE, 0},
        {2, 3, 0.0, 2000, 4000, 8000, TEMPORAL_RECURSIVE, 0},
        {2, 1, 0.0, 1500, 3000, 6000, TEMPORAL_RECURSIVE, 0},
        {2, 0, 0.0, 1000, 2000, 4000, TEMPORAL_RECURSIVE, 0},
        {3, 0, 0.0, 1500, 3000, 6000, TEMPORAL_RECURSIVE, 1},
        {4, 2, 0.0, 2500, 5000, 10000, TEMPORAL_RECURSIVE, 2},
        {1, 0, 0.0, 8, 16, 17, TEMPORAL_BLEND, 0},
        {1, 0, -0.5, 4, 8, 8, TEMPORAL_BLEND, 0},
        {7, 4, 0.0, 12, 32, 33, TEMPORAL_BLEND, 0},
        {1, 0, -3.0, 0, 0, 0, TEMPORAL_BLEND, 0},
        {2, 4, -3.0, 0, 0, 0, TEMPORAL_RECURSIVE, 0},
        {1, 0, -0.95, 0, 0, 0, TEMPORAL_BLEND, 0},   // 0.4 truncates to 0: below 1 is 0
        {1, 4, 20.0, 252, 255, 255, TEMPORAL_BLEND, 0}, // limited to 255
        {4, 4, 1000.0, 3003000, 4161600, 4161600, TEMPORAL_RECURSIVE, 2},
    };
    for (const Case& c : cases) {
        const ox::DenoiseSettings s = CDenoiseFilter::settingsFor(c.mode, c.level, c.strength);
        EXPECT_EQ(s.strength1, c.s1) << c.mode << "/" << c.level << "/" << c.strength;
        EXPECT_EQ(s.strength2, c.s2) << c.mode << "/" << c.level << "/" << c.strength;
        EXPECT_EQ(s.strength3, c.s3) << c.mode << "/" << c.level << "/" << c.strength;
        EXPECT_EQ(s.filterMode, c.filterMode);
        EXPECT_EQ(s.lineMode, c.lineMode);
    }
}

TEST(DenoiseFilter, HistoryRestartsOnLongJumpsAndOtherCameras)
{
    struct Case {
        const char* name;
        uint8_t source;
        int64_t timeMs;
        bool restarts;
    };
    // Jumps count in both directions, and exactly 60 minutes still continues the history. Another
    // camera restarts it even when the time is unchanged.
    const Case cases[] = {
        {"next picture", 3, 1 * kMinute, false},
        {"30 minutes later", 3, 30 * kMinute, false},
        {"60 minutes later", 3, 60 * kMinute, false},
        {"90 minutes later", 3, 90 * kMinute, true},
        {"90 minutes earlier", 3, -90 * kMinute, true},
        {"another camera", 4, 0, true},
    };
    for (const Case& c : cases) {
        CDenoiseFilter f;
        f.setMode(2);
        f.setSource(3);
        f.setPictureTime(0);
        Planes p(64, 32, 1);
        ASSERT_TRUE(p.run(f));
        ASSERT_TRUE(f.allocated(0));
        // Read after the first picture, so a restart counted during setup does not enter the
        // difference.
        const int before = f.restarts(0);
        f.setSource(c.source);
        f.setPictureTime(c.timeMs);
        ASSERT_TRUE(p.run(f));
        EXPECT_EQ(f.restarts(0) - before, c.restarts ? 1 : 0) << c.name;
        EXPECT_FALSE(f.allocated(1)) << c.name; // the second field's filter is set up on its own
    }
}

TEST(DenoiseFilter, FieldsHaveTheirOwnFiltersAndSizeChangesSetThemUpAgain)
{
    CDenoiseFilter f;
    f.setMode(1);
    Planes big(64, 32, 2), small(32, 16, 3);
    ASSERT_TRUE(big.run(f));
    // The second field gets a different size; the first field's filter must keep its 64 wide
    // planes.
    ASSERT_TRUE(small.run(f, true));
    EXPECT_EQ(f.filter(0).plane(0).width(), 64);
    EXPECT_EQ(f.filter(1).plane(0).width(), 32);
    ASSERT_TRUE(small.run(f));
    EXPECT_EQ(f.filter(0).plane(0).width(), 32);
    EXPECT_EQ(f.filter(0).plane(0).height(), 16);
    EXPECT_EQ(f.filter(0).plane(1).width(), 16);
    EXPECT_GE(f.lastProcessMs(), 0);
    f.setStrength(0.5); // restarts
    // -1 stands for no picture processed since the restart.
    EXPECT_EQ(f.lastProcessMs(), -1);
    ASSERT_TRUE(small.run(f));
    // Mode 1 starts from 8 here, and a strength of 0.5 makes it 8 * 1.5 = 12.
    EXPECT_EQ(f.filter(0).plane(0).strength1(), 12);
    f.release();
    EXPECT_FALSE(f.allocated(0));
    // Releasing also resets the mode, so a caller has to set it again before the filter works.
    EXPECT_EQ(f.mode(), 0);
}

TEST(DenoiseFilter, ModeZeroTouchesNothing)
{
    CDenoiseFilter f;
    Planes p(64, 32, 4);
    const auto y = p.y, u = p.u, v = p.v;
    ASSERT_TRUE(p.run(f));
    std::vector<int16_t> wide(64 * 32, 1234);
    std::vector<int16_t> wideC(32 * 32, -77);
    auto wideC2 = wideC;
    // Strides are in bytes, twice the sample widths of 64 and 32. Mode 0 succeeds without scratch
    // memory, so null with size 0 is accepted.
    EXPECT_TRUE(f.processWide(wide.data(), 128, wideC.data(), 64, wideC2.data(), 64, 64, 32, false, true, nullptr, 0));
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.u, u);
    EXPECT_EQ(p.v, v);
    EXPECT_EQ(wide, std::vector<int16_t>(64 * 32, 1234));
    EXPECT_FALSE(f.allocated(0));
}

TEST(DenoiseFilter, WidePlanesGoThroughBytesAndBack)
{
    for (bool precision : {false, true}) {
        std::mt19937 rng(9);
        const int w = 48, h = 24;
        std::vector<int16_t> y(static_cast<size_t>(w * h)), u(static_cast<size_t>(w / 2 * h)), v(u.size());
        // Values run from -1000 to 999, so negative samples take the trip through bytes too.
        for (auto* p : {&y, &u, &v})
            for (auto& s : *p)
                s = static_cast<int16_t>(static_cast<int>(rng() % 2000) - 1000);
        // By hand: to bytes, filtered by a second filter, back to samples.
        auto down = precision ? ConvertS16ToU8Shift6 : ConvertS16ToU8Shift5;
        auto up = precision ? ConvertU8ToS16Shift6 : ConvertU8ToS16Shift5;
        std::vector<uint8_t> y8(y.size()), u8(u.size()), v8(v.size());
        down(y8.data(), w, y.data(), 2 * w, w, h);
        down(u8.data(), w / 2, u.data(), w, w / 2, h);
        down(v8.data(), w / 2, v.data(), w, w / 2, h);
        // A separate instance, so both filters see this picture as their first and neither brings
        // history into the comparison.
        CDenoiseFilter reference;
        reference.setMode(1);
        ASSERT_TRUE(reference.process(y8.data(), w, u8.data(), w / 2, v8.data(), w / 2, w, h, false));
        std::vector<int16_t> ey(y.size()), eu(u.size()), ev(v.size());
        up(ey.data(), 2 * w, y8.data(), w, w, h);
        up(eu.data(), w, u8.data(), w / 2, w / 2, h);
        up(ev.data(), w, v8.data(), w / 2, w / 2, h);

        std::vector<uint8_t> shared(16); // too small: grown
        CDenoiseFilter f;
        f.setScratch(&shared);
        f.setMode(1);
        uint8_t tiny[8];
        ASSERT_TRUE(f.processWide(y.data(), 2 * w, u.data(), w, v.data(), w, w, h, false, precision, tiny, sizeof tiny));
        // The three byte planes take 48 * 24 + 2 * (24 * 24) = 2304 bytes; with 8 more the shared
        // block must reach at least 2312.
        EXPECT_GE(shared.size(), static_cast<size_t>(2 * w * h + 8));
        EXPECT_EQ(y, ey);
        EXPECT_EQ(u, eu);
        EXPECT_EQ(v, ev);
        // Without a shared block a small scratch fails and leaves the planes.
        CDenoiseFilter lonely;
        lonely.setMode(1);
        // y already holds filtered samples at this point; the copy shows that the failed call
        // writes nothing into them.
        const auto kept = y;
        EXPECT_FALSE(lonely.processWide(y.data(), 2 * w, u.data(), w, v.data(), w, w, h, false, precision, tiny,
                                        sizeof tiny));
        EXPECT_EQ(y, kept);
    }
}

}  // namespace denoise_filter_test
