// The noise-filter kernels in every form the processor runs: worked examples
// that each form must reproduce, and each SIMD form against the plain form on
// noisy video and on guarded planes of many sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "GuardedPlane.h"
#include "PictureSource.h"
#include "video/filters/PlaneFilter.h"
#include "support/TestSupport.h"

namespace noise_filter_kernels_test {

using oxtest::GuardedPlane;

namespace {

// The four kernels of one level, as the selectors return them.
struct Forms {
    SimdLevel level;
    PlaneSpatialFilterFn spatial1, spatial2;
    PlaneRecursiveFilterFn recursive;
    PlaneBlendPreviousSpatialFn blend;
    PlaneSpatialFilterFn spatial(int mode) const { return mode == SPATIAL_CROSS ? spatial1 : spatial2; }
};

Forms formsFor(SimdLevel level)
{
    const uint32_t features = FeaturesForLevel(level);
    return {level, SelectPlaneSpatialFilter1(features), SelectPlaneSpatialFilter2(features),
            SelectPlaneRecursiveFilter(features), SelectPlaneBlendPreviousSpatial(features)};
}

// The forms each level must select, named.
Forms namedForms(SimdLevel level)
{
    switch (level) {
#if OX_SIMD_X86
    case SimdLevel::Avx2:
        return {level, &PlaneSpatialFilter1Avx2, &PlaneSpatialFilter2Avx2, &PlaneRecursiveFilterSse2,
                &PlaneBlendPreviousSpatialAvx2};
    case SimdLevel::Sse2:
        return {level, &PlaneSpatialFilter1Sse2, &PlaneSpatialFilter2Sse2, &PlaneRecursiveFilterSse2,
                &PlaneBlendPreviousSpatialSse2};
#endif
    default:
        return {level, &PlaneSpatialFilter1, &PlaneSpatialFilter2, &PlaneRecursiveFilter, &PlaneBlendPreviousSpatial};
    }
}

// The plain level and every SIMD level this processor runs.
std::string levelName(const ::testing::TestParamInfo<SimdLevel>& info)
{
    return SimdLevelName(info.param);
}

class NoiseFilterKernels : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override
    {
        forms = formsFor(GetParam());
        const Forms named = namedForms(GetParam());
        // A fallback to a lower form would make the comparisons below
        // compare a form with itself.
        ASSERT_EQ(forms.spatial1, named.spatial1);
        ASSERT_EQ(forms.spatial2, named.spatial2);
        ASSERT_EQ(forms.recursive, named.recursive);
        ASSERT_EQ(forms.blend, named.blend);
    }
    Forms forms{};
};

// A plane as a vector with its width as pitch.
struct Plane {
    int width, height;
    std::vector<uint8_t> data;
    Plane(int w, int h, uint8_t value) : width(w), height(h), data(static_cast<size_t>(w) * h, value) {}
    uint8_t& at(int x, int y) { return data[static_cast<size_t>(y) * width + x]; }
    uint8_t* first() { return data.data(); }
};

} // namespace

TEST_P(NoiseFilterKernels, WorkedExamples)
{
    // An impulse of 255 in zeros, at places inside and across vector steps.
    struct Impulse {
        int mode, centre, direct, diagonal;
    } impulses[] = {{SPATIAL_CROSS, 128, 32, 0}, {SPATIAL_BINOMIAL, 64, 32, 16}};
    for (const auto& c : impulses)
        for (int x : {1, 15, 16, 17, 31, 32, 33, 47, 62}) {
            Plane p(64, 5, 0);
            p.at(x, 2) = 255;
            std::vector<uint8_t> line(66);
            forms.spatial(c.mode)(p.first(), 64, p.first(), 64, line.data(), 64, 5);
            Plane expected(64, 5, 0);
            expected.at(x, 2) = static_cast<uint8_t>(c.centre);
            for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
                expected.at(x + dx, 2 + dy) = static_cast<uint8_t>(c.direct);
            for (auto [dx, dy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}})
                expected.at(x + dx, 2 + dy) = static_cast<uint8_t>(c.diagonal);
            ASSERT_EQ(p.data, expected.data) << "mode " << c.mode << " impulse at " << x;
        }

    // The recursive filter on p 100 over q 90 (block measure 6400; after a
    // reset a lone block's neighbours count 0, so v is 3200), one band each.
    struct Band {
        int s1, s2, s3;
        uint8_t result;
    } bands[] = {{3201, 3201, 3201, 91}, {0, 3201, 3201, 92}, {0, 0, 3201, 95}, {0, 0, 0, 100}};
    for (const auto& b : bands) {
        Plane p(8, 8, 100), q(8, 8, 90);
        std::vector<int32_t> table(static_cast<size_t>(RecursiveFilterTableEntries(8, 8)));
        forms.recursive(p.first(), 8, q.first(), 8, table.data(), 8, 8, b.s1, b.s2, b.s3);
        EXPECT_EQ(p.data, Plane(8, 8, b.result).data) << "band " << int(b.result);
        EXPECT_EQ(q.data, Plane(8, 8, b.result).data) << "band " << int(b.result);
        EXPECT_EQ(table[static_cast<size_t>(RecursiveFilterTableStride(8))], 6400);
    }
    // Over a wide plane every block takes the strongest band.
    {
        Plane p(72, 16, 100), q(72, 16, 90);
        std::vector<int32_t> table(static_cast<size_t>(RecursiveFilterTableEntries(72, 16)));
        forms.recursive(p.first(), 72, q.first(), 72, table.data(), 72, 16, 1 << 30, 1 << 30, 1 << 30);
        EXPECT_EQ(p.data, Plane(72, 16, 91).data);
    }

    // The blend, with and without a fused spatial filter (a flat plane stays
    // flat under it).
    struct Blend {
        uint8_t p, q;
        int s1, s2;
        uint8_t result;
    } blends[] = {{100, 90, 4, 8, 100}, {100, 90, 8, 16, 97}, {100, 96, 8, 16, 97}, {100, 100, 0, 0, 100}};
    for (const auto& b : blends)
        for (int spatial = SPATIAL_NONE; spatial <= SPATIAL_BINOMIAL; ++spatial) {
            Plane p(70, 4, b.p), q(70, 4, b.q);
            std::vector<uint8_t> line(72);
            forms.blend(p.first(), 70, q.first(), 70, line.data(), 70, 4, b.s1, b.s2, spatial);
            EXPECT_EQ(p.data, Plane(70, 4, b.result).data) << int(b.p) << "/" << int(b.q) << " spatial " << spatial;
            EXPECT_EQ(q.data, Plane(70, 4, b.result).data) << int(b.p) << "/" << int(b.q) << " spatial " << spatial;
        }

    // strength3 0 only copies into the history; equal plane and history keep
    // their values.
    std::mt19937 rng(71);
    Plane noise(40, 24, 0);
    for (auto& v : noise.data)
        v = static_cast<uint8_t>(rng());
    {
        Plane p = noise, q(40, 24, 7);
        std::vector<int32_t> table(static_cast<size_t>(RecursiveFilterTableEntries(40, 24)));
        forms.recursive(p.first(), 40, q.first(), 40, table.data(), 40, 24, 0, 0, 0);
        EXPECT_EQ(p.data, noise.data);
        EXPECT_EQ(q.data, noise.data);
    }
    {
        Plane p = noise, q = noise;
        std::vector<int32_t> table(static_cast<size_t>(RecursiveFilterTableEntries(40, 24)));
        forms.recursive(p.first(), 40, q.first(), 40, table.data(), 40, 24, 1, 2, 3);
        EXPECT_EQ(p.data, noise.data);
        EXPECT_EQ(q.data, noise.data);
        EXPECT_EQ(table, std::vector<int32_t>(table.size(), 0));
    }
    for (auto [s1, s2] : {std::pair{0, 0}, {4, 8}}) {
        Plane p = noise, q = noise;
        forms.blend(p.first(), 40, q.first(), 40, nullptr, 40, 24, s1, s2, SPATIAL_NONE);
        EXPECT_EQ(p.data, noise.data);
        EXPECT_EQ(q.data, noise.data);
    }
}

namespace {

// One plane filtered through a sequence by the temporal modes 1 and 2, with
// the kernels of one level: what the plane filter does from its second
// picture on (the first only fills the history).
struct Pipeline {
    int temporal, spatial;
    Forms forms;
    int width, height;
    std::vector<uint8_t> history, line;
    std::vector<int32_t> table;
    bool first = true;

    Pipeline(int t, int s, const Forms& f, int w, int h)
        : temporal(t), spatial(s), forms(f), width(w), height(h), history(static_cast<size_t>(w) * h),
          line(static_cast<size_t>(w) + 2), table(static_cast<size_t>(RecursiveFilterTableEntries(w, h)))
    {
    }
    void process(uint8_t* plane)
    {
        if (first || temporal == TEMPORAL_RECURSIVE) {
            if (spatial != SPATIAL_NONE)
                forms.spatial(spatial)(plane, width, plane, width, line.data(), width, height);
        }
        if (first) {
            std::copy_n(plane, history.size(), history.begin());
            first = false;
            return;
        }
        if (temporal == TEMPORAL_RECURSIVE)
            forms.recursive(plane, width, history.data(), width, table.data(), width, height, 400, 1600, 6400);
        else
            forms.blend(plane, width, history.data(), width, line.data(), width, height, 6, 14, spatial);
    }
};

} // namespace

TEST_P(NoiseFilterKernels, TiersMatchPlain)
{
    if (GetParam() == SimdLevel::Plain)
        GTEST_SKIP() << "the plain form is the reference";
    // A noisy moving sequence: every plane of every picture, each mode.
    const int w = 350, h = 286;
    const auto frames = oxtest::ffmpegFrames("testsrc2=size=350x286:rate=25", "noise=alls=20:allf=t", 50, w, h);
    if (frames.size() < 50)
        OXTEST_MISSING() << "ffmpeg not available";
    const Forms plain = formsFor(SimdLevel::Plain);
    for (int temporal : {TEMPORAL_RECURSIVE, TEMPORAL_BLEND})
        for (int spatial = SPATIAL_NONE; spatial <= SPATIAL_BINOMIAL; ++spatial)
            for (int plane = 0; plane < 3; ++plane) {
                const int pw = plane == 0 ? w : (w + 1) / 2, ph = plane == 0 ? h : (h + 1) / 2;
                Pipeline a(temporal, spatial, plain, pw, ph), b(temporal, spatial, forms, pw, ph);
                for (size_t i = 0; i < frames.size(); ++i) {
                    const auto& source = plane == 0 ? frames[i].y : plane == 1 ? frames[i].u : frames[i].v;
                    std::vector<uint8_t> pa = source, pb = source;
                    a.process(pa.data());
                    b.process(pb.data());
                    ASSERT_EQ(pa, pb) << "temporal " << temporal << " spatial " << spatial << " plane " << plane
                                      << " picture " << i;
                    ASSERT_EQ(a.history, b.history) << "picture " << i;
                    ASSERT_EQ(a.table, b.table) << "picture " << i;
                }
            }

    // Guarded planes of every small size, padded and negative pitches, in
    // place and out of place; nothing outside plane, history, line buffer
    // or table is touched.
    std::mt19937 rng(72);
    std::vector<int> widths;
    for (int x = 1; x <= 131; ++x)
        widths.push_back(x);
    widths.insert(widths.end(), {2048, 2056});
    const std::pair<int, int> strengths[] = {{3, 7}, {0, 0}, {-1, 300}, {255, 255}, {12, 40}};
    for (int width : widths)
        for (int height = 1; height <= 20; ++height) {
            const int pitch = oxtest::pitchesFor(width)[(width + height) % 4];
            const std::string where = std::to_string(width) + "x" + std::to_string(height) + " pitch " +
                                      std::to_string(pitch);
            GuardedPlane a(width, height, pitch), b(width, height, pitch, oxtest::GuardSide::Before);
            GuardedPlane ha(width, height, width), hb(width, height, width);
            GuardedPlane la(width, 1, width), lb(width, 1, width);
            a.fill(rng);
            b.setBytes(a.bytes());
            // A history close to the picture reaches every threshold.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ha.row(y)[x] =
                        static_cast<uint8_t>(std::clamp(a.row(y)[x] + static_cast<int>(rng() % 41) - 20, 0, 255));
            hb.setBytes(ha.bytes());
            for (int mode = SPATIAL_CROSS; mode <= SPATIAL_BINOMIAL; ++mode) {
                // Out of place into a plane of another pitch, then in place.
                const int outPitch = oxtest::pitchesFor(width)[(width + height + 1) % 4];
                GuardedPlane oa(width, height, outPitch), ob(width, height, outPitch, oxtest::GuardSide::Before);
                oa.fill(0x5A);
                ob.fill(0x5A);
                plain.spatial(mode)(oa.first(), outPitch, a.first(), pitch, la.first(), width, height);
                forms.spatial(mode)(ob.first(), outPitch, b.first(), pitch, lb.first(), width, height);
                ASSERT_EQ(oa.bytes(), ob.bytes()) << "out of place, spatial " << mode << " " << where;
                ASSERT_EQ(a.bytes(), b.bytes()) << "source changed, spatial " << mode << " " << where;
                plain.spatial(mode)(a.first(), pitch, a.first(), pitch, la.first(), width, height);
                forms.spatial(mode)(b.first(), pitch, b.first(), pitch, lb.first(), width, height);
                ASSERT_EQ(a.bytes(), b.bytes()) << "in place, spatial " << mode << " " << where;
                ASSERT_EQ(oa.rows(), a.rows()) << "in place and out of place differ, spatial " << mode << " "
                                               << where;
            }
            for (int spatial = SPATIAL_NONE; spatial <= SPATIAL_BINOMIAL; ++spatial) {
                const auto [s1, s2] = strengths[(width + height + spatial) % 5];
                plain.blend(a.first(), pitch, ha.first(), width, la.first(), width, height, s1, s2, spatial);
                forms.blend(b.first(), pitch, hb.first(), width, lb.first(), width, height, s1, s2, spatial);
                ASSERT_EQ(a.bytes(), b.bytes()) << "blend, spatial " << spatial << " " << s1 << "/" << s2 << " "
                                                << where;
                ASSERT_EQ(ha.bytes(), hb.bytes()) << "blend history, spatial " << spatial << " " << where;
            }
            std::vector<int32_t> ta(static_cast<size_t>(RecursiveFilterTableEntries(width, height)));
            for (auto& e : ta)
                e = static_cast<int32_t>(rng() % 20000);
            std::vector<int32_t> tb = ta;
            for (int round = 0; round < 2; ++round) {
                plain.recursive(a.first(), pitch, ha.first(), width, ta.data(), width, height, 300, 1200, 5000);
                forms.recursive(b.first(), pitch, hb.first(), width, tb.data(), width, height, 300, 1200, 5000);
                ASSERT_EQ(a.bytes(), b.bytes()) << "recursive " << where;
                ASSERT_EQ(ha.bytes(), hb.bytes()) << "recursive history " << where;
                ASSERT_EQ(ta, tb) << "recursive table " << where;
            }
        }
}

// Each band of the recursive filter taken alone (by its strengths), on
// planes and histories at the ends of the byte range, where a band's
// "minus one" would fall below 0 and the averages round at the top.
TEST_P(NoiseFilterKernels, RecursiveBandsMatchPlainAtTheEndsOfTheRange)
{
    if (GetParam() == SimdLevel::Plain)
        GTEST_SKIP() << "the plain form is the reference";
    const Forms plain = formsFor(SimdLevel::Plain);
    constexpr int kAll = 1 << 30;
    const int bands[][3] = {{kAll, kAll, kAll}, {0, kAll, kAll}, {0, 0, kAll}, {0, 0, 0}};
    std::mt19937 rng(73);
    for (const auto& band : bands)
        for (int top : {0, 1}) // near 0, near 255
            for (auto [w, h] : {std::pair{8, 8}, {24, 16}, {72, 17}}) {
                Plane p(w, h, 0), q(w, h, 0);
                for (size_t i = 0; i < p.data.size(); ++i) {
                    const int c = static_cast<int>(rng() % 3), d = static_cast<int>(rng() % 3);
                    p.data[i] = static_cast<uint8_t>(top ? 255 - c : c);
                    q.data[i] = static_cast<uint8_t>(top ? 255 - d : d);
                }
                Plane pa = p, qa = q;
                std::vector<int32_t> ta(static_cast<size_t>(RecursiveFilterTableEntries(w, h))), tb(ta);
                plain.recursive(pa.first(), w, qa.first(), w, ta.data(), w, h, band[0], band[1], band[2]);
                forms.recursive(p.first(), w, q.first(), w, tb.data(), w, h, band[0], band[1], band[2]);
                const std::string where = std::to_string(w) + "x" + std::to_string(h) + " band " +
                                          std::to_string(band[0]) + "/" + std::to_string(band[1]) + "/" +
                                          std::to_string(band[2]) + (top ? " near 255" : " near 0");
                ASSERT_EQ(pa.data, p.data) << where;
                ASSERT_EQ(qa.data, q.data) << where;
                ASSERT_EQ(ta, tb) << where;
            }
}

INSTANTIATE_TEST_SUITE_P(Tiers, NoiseFilterKernels, ::testing::ValuesIn(oxtest::allLevels()), levelName);

}  // namespace noise_filter_kernels_test
