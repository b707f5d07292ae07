// Loop filters and the deflash filter: strengths, thresholds, the sample
// operations against slow transcriptions, and the cases of the filters' rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "morvik/decoders/h264/H264Reconstruct.h"
#include "morvik/decoders/h264/ParseHarness.h"
#include "morvik/decoders/h264/SlowKernels.h"

namespace h264_filter_test {

using namespace morvik::h264;

namespace {

// ---- slow transcription of the edge filters, one line at a time
struct SlowLine {
    // Index 0 is the sample touching the edge and index 3 the farthest from it, on both sides.
    // Samples are held as int so that weighted sums and differences cannot wrap before they are
    // shifted back.
    int p[4], q[4];
};

int Abs(int v) { return v < 0 ? -v : v; }
int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Leaves the line as it was unless the step across the edge and the steps beside it are all below
// the thresholds. The strong filter depends on allFour and not on strength, so a segment of
// strength 4 on a mixed edge takes the normal path with tc0[4].
void SlowStandard(SlowLine& l, const H264EdgeThresholds& t, int strength, bool allFour, bool luma)
{
    int* p = l.p;
    int* q = l.q;
    if (!(Abs(p[0] - q[0]) < t.alpha && Abs(p[1] - p[0]) < t.beta && Abs(q[1] - q[0]) < t.beta))
        return;
    // All formulas below read this copy. Without it, p[0] would be overwritten before the formulas
    // for p[1], p[2] and q[0] use it.
    const SlowLine o = l;
    const bool ap = Abs(o.p[2] - o.p[0]) < t.beta, aq = Abs(o.q[2] - o.q[0]) < t.beta;
    if (allFour) {
        // Strong chroma filtering changes only the two samples at the edge and ignores ap and aq.
        if (!luma) {
            p[0] = (2 * o.p[1] + o.p[0] + o.q[1] + 2) >> 2;
            q[0] = (2 * o.q[1] + o.q[0] + o.p[1] + 2) >> 2;
            return;
        }
        // The long filter needs a small step as well. With alpha 15 the limit is (15 >> 2) + 2 =
        // 5, so a step of 4 still qualifies and a step of 5 gets the short filter. Each side then
        // decides for itself through ap or aq.
        const bool small = Abs(o.p[0] - o.q[0]) < (t.alpha >> 2) + 2;
        if (ap && small) {
            p[0] = (o.p[2] + 2 * o.p[1] + 2 * o.p[0] + 2 * o.q[0] + o.q[1] + 4) >> 3;
            p[1] = (o.p[2] + o.p[1] + o.p[0] + o.q[0] + 2) >> 2;
            p[2] = (2 * o.p[3] + 3 * o.p[2] + o.p[1] + o.p[0] + o.q[0] + 4) >> 3;
        } else {
            p[0] = (2 * o.p[1] + o.p[0] + o.q[1] + 2) >> 2;
        }
        if (aq && small) {
            q[0] = (o.q[2] + 2 * o.q[1] + 2 * o.q[0] + 2 * o.p[0] + o.p[1] + 4) >> 3;
            q[1] = (o.q[2] + o.q[1] + o.q[0] + o.p[0] + 2) >> 2;
            q[2] = (2 * o.q[3] + 3 * o.q[2] + o.q[1] + o.q[0] + o.p[0] + 4) >> 3;
        } else {
            q[0] = (2 * o.q[1] + o.q[0] + o.p[1] + 2) >> 2;
        }
        return;
    }
    const int tc0 = t.tc0[strength];
    // The flags count as 0 or 1. With tc0 = 1, luma that is flat on both sides may move by 3,
    // while chroma may move by 2 whatever ap and aq say.
    const int tc = luma ? tc0 + ap + aq : tc0 + 1;
    // For p1 = p0 = 100 and q0 = q1 = 108 this is (32 - 8 + 4) >> 3 = 3. With tc = 3 the edge
    // samples become 103 and 105.
    const int delta = Clamp((4 * (o.q[0] - o.p[0]) + (o.p[1] - o.q[1]) + 4) >> 3, -tc, tc);
    p[0] = h264slow::Clip(o.p[0] + delta);
    q[0] = h264slow::Clip(o.q[0] - delta);
    // The second sample is limited by tc0, not by the widened tc, and is computed from unfiltered
    // samples. It needs no Clip, since it only moves toward a mean of values that are already in
    // range.
    if (luma && ap)
        p[1] = o.p[1] + Clamp((o.p[2] + ((o.p[0] + o.q[0] + 1) >> 1) - 2 * o.p[1]) >> 1, -tc0, tc0);
    if (luma && aq)
        q[1] = o.q[1] + Clamp((o.q[2] + ((o.p[0] + o.q[0] + 1) >> 1) - 2 * o.q[1]) >> 1, -tc0, tc0);
}

// Does no alpha or beta test of its own, so SlowEarly must have passed the line first. It differs
// from the standard normal filter in two ways: chroma gets the same tc0 + ap + aq limit as luma,
// and the second samples are computed from the new edge samples.
void SlowEarlyNormal(SlowLine& l, const H264EdgeThresholds& t, int strength, bool luma)
{
    const SlowLine o = l;
    const bool ap = Abs(o.p[2] - o.p[0]) < t.beta, aq = Abs(o.q[2] - o.q[0]) < t.beta;
    const int tc0 = t.tc0[strength];
    const int tc = tc0 + ap + aq;
    const int delta = Clamp((4 * (o.q[0] - o.p[0]) + (o.p[1] - o.q[1]) + 4) >> 3, -tc, tc);
    l.p[0] = h264slow::Clip(o.p[0] + delta);
    l.q[0] = h264slow::Clip(o.q[0] - delta);
    // Reads l.p[0] after it was filtered, so this must follow the two writes above. With p2 = p1 =
    // p0 = 100 and p0 filtered to 103, the correction before clamping is (103 + 100 - 200) >> 1 =
    // 1. The q side works the same way.
    if (luma && ap)
        l.p[1] = o.p[1] + Clamp((l.p[0] + o.p[2] - 2 * o.p[1]) >> 1, -tc0, tc0);
    if (luma && aq)
        l.q[1] = o.q[1] + Clamp((l.q[0] + o.q[2] - 2 * o.q[1]) >> 1, -tc0, tc0);
}

// The strong filter is taken or refused for both sides together, whereas SlowStandard decides per
// side. A line of an all-4 edge that fails the extra conditions still gets the normal filter.
void SlowEarly(SlowLine& l, const H264EdgeThresholds& t, int strength, bool allFour, bool luma)
{
    const SlowLine o = l;
    if (!(Abs(o.p[0] - o.q[0]) < t.alpha && Abs(o.p[1] - o.p[0]) < t.beta && Abs(o.q[1] - o.q[0]) < t.beta))
        return;
    if (!allFour) {
        SlowEarlyNormal(l, t, strength, luma);
        return;
    }
    const int d = Abs(o.p[0] - o.q[0]);
    // The step must lie strictly between 1 and a quarter of the quantiser. With t.quantiser = 28
    // only steps 2 to 6 qualify; a step of 0 or 1 falls through to the normal filter.
    if (d < (t.quantiser >> 2) && Abs(o.p[2] - o.p[0]) < t.beta && Abs(o.q[2] - o.q[0]) < t.beta && d > 1) {
        l.p[0] = (o.p[2] + 2 * o.p[1] + 2 * o.p[0] + 2 * o.q[0] + o.q[1] + 4) >> 3;
        l.q[0] = (o.p[1] + 2 * o.p[0] + 2 * o.q[0] + 2 * o.q[1] + o.q[2] + 4) >> 3;
        l.p[1] = (o.p[3] + 2 * o.p[2] + 2 * o.p[1] + 2 * o.p[0] + o.q[0] + 4) >> 3;
        l.q[1] = (o.p[0] + 2 * o.q[0] + 2 * o.q[1] + 2 * o.q[2] + o.q[3] + 4) >> 3;
        // Chroma has already had two samples per side changed here, one more than in the standard
        // strong filter. Only the third is reserved for luma.
        if (luma) {
            l.p[2] = (2 * o.p[3] + 3 * o.p[2] + o.p[1] + o.p[0] + o.q[0] + 4) >> 3;
            l.q[2] = (2 * o.q[3] + 3 * o.q[2] + o.q[1] + o.q[0] + o.p[0] + 4) >> 3;
        }
        return;
    }
    // Reached only when all four strengths are 4, so the constant equals the strength passed in.
    SlowEarlyNormal(l, t, 4, luma);
}

// Applies the edges of one macroblock in the filters' order.
void SlowFilterMacroblock(std::vector<uint8_t>& y, std::vector<uint8_t>& cb, std::vector<uint8_t>& cr, int width,
                          int mbX, int mbY, const uint8_t* s, const H264EdgeThresholds& lt,
                          const H264EdgeThresholds& ct, bool early)
{
    // Filters one edge. (x0, y0) is the first sample on the q side, and vertical means that the
    // edge itself runs downward, so that k steps along x.
    auto edge = [&](uint8_t* plane, int stride, int x0, int y0, bool vertical, const uint8_t* st, int lines,
                    int perSegment, const H264EdgeThresholds& t, bool luma) {
        // Decided once for the whole edge. Strengths {4, 4, 4, 0} therefore give the normal filter
        // on three segments and nothing on the last.
        const bool allFour = st[0] == 4 && st[1] == 4 && st[2] == 4 && st[3] == 4;
        for (int i = 0; i < lines; ++i) {
            const int strength = st[i / perSegment];
            // This also keeps the reads inside the plane: an edge on the picture border has no p
            // samples, and its strengths must be 0.
            if (!strength)
                continue;
            auto at = [&](int k) -> uint8_t& {
                return vertical ? plane[(y0 + i) * stride + x0 + k] : plane[(y0 + k) * stride + x0 + i];
            };
            SlowLine l;
            for (int k = 0; k < 4; ++k) {
                l.p[k] = at(-1 - k);
                l.q[k] = at(k);
            }
            if (early)
                SlowEarly(l, t, strength, allFour, luma);
            else
                SlowStandard(l, t, strength, allFour, luma);
            // All eight samples go back, including those the filter left alone, which receive the
            // value they already had.
            for (int k = 0; k < 4; ++k) {
                at(-1 - k) = uint8_t(l.p[k]);
                at(k) = uint8_t(l.q[k]);
            }
        }
    };
    // The order is part of the result, because neighbouring edges share samples: the q samples
    // changed at one edge are the p samples of the next, and the horizontal edges read what the
    // vertical ones wrote. Bytes 0 to 15 of s hold the vertical edges and bytes 16 to 31 the
    // horizontal ones, 4 bytes each.
    for (int e = 0; e < 4; ++e)
        edge(y.data(), width, 16 * mbX + 4 * e, 16 * mbY, true, s + 4 * e, 16, 4, lt, true);
    for (int e = 0; e < 4; ++e)
        edge(y.data(), width, 16 * mbX, 16 * mbY + 4 * e, false, s + 16 + 4 * e, 16, 4, lt, true);
    // Chroma has half the resolution, so only edges 0 and 2 are used. They land at chroma offsets
    // 0 and 4 and reuse the strengths of the luma edges at 0 and 8.
    for (auto* plane : {&cb, &cr}) {
        for (int e = 0; e < 4; e += 2)
            edge(plane->data(), width / 2, 8 * mbX + 2 * e, 8 * mbY, true, s + 4 * e, 8, 2, ct, false);
        for (int e = 0; e < 4; e += 2)
            edge(plane->data(), width / 2, 8 * mbX, 8 * mbY + 2 * e, false, s + 16 + 4 * e, 8, 2, ct, false);
    }
}

// Owns the three planes of a picture with chroma halved in both directions, and supplies its
// strengths through a callback. A copy has its own samples, which lets a test filter the same
// content twice.
struct TestPicture {
    int width, height;
    std::vector<uint8_t> y, cb, cr;
    TestPicture(int w, int h) : width(w), height(h), y(size_t(w * h)), cb(size_t(w * h / 4)), cr(size_t(w * h / 4)) {}
    // Strengths from an array of kStrengthBytes per macroblock.
    H264FilterPicture view(const uint8_t* strengths, const H264EdgeThresholds& l, const H264EdgeThresholds& c)
    {
        // The view returned below points into this object and at the caller's strengths, so both
        // must outlive it. Calling view() again switches the strengths of earlier views too,
        // because FromArray reads them from here.
        m_strengths = strengths;
        m_mbW = width / 16;
        return {y.data(), cb.data(), cr.data(), width, height, &FromArray, this, l, c};
    }
    // Callback of the view; self is the picture that view() passed as this. Macroblocks are stored
    // row by row, so in a picture 3 wide, (1, 1) is entry 4.
    static void FromArray(const void* self, int32_t mbX, int32_t mbY, uint8_t* out)
    {
        const TestPicture* p = static_cast<const TestPicture*>(self);
        std::memcpy(out, p->m_strengths + kStrengthBytes * (mbY * p->m_mbW + mbX), kStrengthBytes);
    }
    const uint8_t* m_strengths = nullptr;
    int m_mbW = 0;
};

// Blocky content: a level per 4x4 block plus small noise, so that edges pass the thresholds.
void FillBlocky(std::mt19937& rng, std::vector<uint8_t>& plane, int width, int spread)
{
    std::uniform_int_distribution<int> base(0, 255), noise(-2, 2), step(-spread, spread);
    const int height = int(plane.size()) / width;
    std::vector<int> level(size_t((width / 4 + 1) * (height / 4 + 1)));
    // One base for the plane and a step per block keep neighbouring blocks within 2 * spread
    // before noise. The sum can leave 0..255 near either end, hence the Clip on writing.
    const int b = base(rng);
    for (auto& l : level)
        l = b + step(rng);
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx)
            plane[size_t(yy * width + xx)] =
                uint8_t(h264slow::Clip(level[size_t((yy / 4) * (width / 4 + 1) + xx / 4)] + noise(rng)));
}

// Strength patterns all-4, all-0 and mixed; edges on the picture border stay 0.
void RandomStrengths(std::mt19937& rng, uint8_t* s, int mbW, int mbH)
{
    std::uniform_int_distribution<int> pattern(0, 3), value(0, 4);
    for (int mb = 0; mb < mbW * mbH; ++mb)
        for (int e = 0; e < 8; ++e) {
            // Values 2 and 3 both mean mixed, so about half of the edges draw each segment
            // separately, a quarter are all 4 and a quarter all 0. Without the all-4 kind the
            // strong filters would rarely run.
            const int kind = pattern(rng);
            // Edge 0 is the left edge and edge 4 the top edge of a macroblock. Beyond them there
            // is no picture in the first column or row.
            const bool border = (e == 0 && mb % mbW == 0) || (e == 4 && mb < mbW);
            for (int k = 0; k < 4; ++k)
                s[kStrengthBytes * mb + 4 * e + k] = uint8_t(border ? 0 : kind == 0 ? 4 : kind == 1 ? 0 : value(rng));
        }
}

} // namespace

// Filters two copies of the same random picture, one with the kernel and one with the slow
// functions, and compares whole planes. A stray write outside the filtered edges therefore fails
// as well.
TEST(H264Filter, EdgeFiltersMatchTheFormulas)
{
    std::mt19937 rng(21);
    constexpr int kW = 48, kH = 48;
    std::vector<uint8_t> strengths(9 * kStrengthBytes);
    for (int c = 0; c < 100000; ++c) {
        const int mode = c % 3;
        // The standard tables are read at q + 12, so this range covers indices 0 to 51.
        const int q = std::uniform_int_distribution<int>(-12, 39)(rng);
        H264EdgeThresholds lt, ct;
        SelectFilterThresholds(mode, q, &lt, &ct);
        TestPicture pic(kW, kH);
        const int spread = std::uniform_int_distribution<int>(0, 30)(rng);
        FillBlocky(rng, pic.y, kW, spread);
        FillBlocky(rng, pic.cb, kW / 2, spread);
        FillBlocky(rng, pic.cr, kW / 2, spread);
        RandomStrengths(rng, strengths.data(), 3, 3);
        // The copy has to be taken before the kernel runs, since both filters work in place.
        TestPicture slow = pic;
        const H264FilterPicture view = pic.view(strengths.data(), lt, ct);
        if (mode == kFilterEarly) {
            // Keeps one in ten of the mode 0 cases. The random draws above have been made by then,
            // so the content of the other cases does not depend on this number.
            if (c % 30 != 0)
                continue; // the whole picture: fewer, larger cases
            H264FilterPictureEarlyPlain(&view);
            // Macroblocks go in raster order, because each one also changes samples of its left
            // and upper neighbours.
            for (int my = 0; my < 3; ++my)
                for (int mx = 0; mx < 3; ++mx)
                    SlowFilterMacroblock(slow.y, slow.cb, slow.cr, kW, mx, my,
                                         strengths.data() + (my * 3 + mx) * kStrengthBytes, lt, ct, true);
        } else {
            // Modes 1 and 2 share this kernel and the standard formulas and differ only in their
            // thresholds. The centre macroblock of the 3 x 3 picture is used because its left and
            // top edges have neighbours.
            H264FilterMacroblockEdgesPlain(&view, 1, 1);
            SlowFilterMacroblock(slow.y, slow.cb, slow.cr, kW, 1, 1, strengths.data() + 4 * kStrengthBytes, lt, ct,
                                 false);
        }
        ASSERT_EQ(pic.y, slow.y) << "case " << c << " mode " << mode << " q " << q;
        ASSERT_EQ(pic.cb, slow.cb) << "case " << c;
        ASSERT_EQ(pic.cr, slow.cr) << "case " << c;
    }
}

// Checks the 16 blocks of one macroblock at a time. The expected values come from the untouched
// cur, prev and map, so a kernel that used entries it had already replaced would fail.
TEST(H264Filter, DeflashBlocksMatchTheFormula)
{
    std::mt19937 rng(22);
    // The map has 4 blocks per row plus a border entry on each side, and the sample stride is
    // wider than the 16 samples filtered.
    constexpr int kStride = 24, kMapStride = 6;
    for (int c = 0; c < 100000; ++c) {
        std::vector<uint8_t> cur(kStride * 16), prev(kStride * 16);
        std::uniform_int_distribution<int> sample(0, 255), diff(-12, 12), entry(0, 400);
        for (size_t i = 0; i < cur.size(); ++i) {
            prev[i] = uint8_t(sample(rng));
            // Three cases in four stay within 12 of the previous picture, so that blending
            // happens; the fourth makes differences large enough to switch it off.
            cur[i] = uint8_t(h264slow::Clip(prev[i] + (c % 4 == 0 ? sample(rng) - 128 : diff(rng))));
        }
        std::vector<uint16_t> map(kMapStride * 6);
        for (auto& m : map)
            m = c % 7 == 0 ? 0xFFFF : uint16_t(entry(rng));
        const int k = std::uniform_int_distribution<int>(1, 66)(rng);
        const H264DeflashThresholds t{8 * k, 16 * k, 32 * k};
        auto outCur = cur;
        auto outMap = map;
        // The map pointer skips the border row and column, so the kernel can read the neighbours
        // above and to the left of the first block.
        H264DeflashBlocksPlain(outCur.data(), prev.data(), kStride, outMap.data() + kMapStride + 1, kMapStride, &t);
        for (int b = 0; b < 16; ++b) {
            const int by = b / 4, bx = b % 4;
            long long sum = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const int at = (4 * by + i) * kStride + 4 * bx + j;
                    sum += (cur[size_t(at)] - prev[size_t(at)]) * (cur[size_t(at)] - prev[size_t(at)]);
                }
            // The mean squared difference, rounded down. Its maximum is 255 * 255 = 65025, which
            // still fits a 16-bit map entry.
            const long long m = sum / 16;
            const int e = (by + 1) * kMapStride + bx + 1;
            const long long u = map[size_t(e - kMapStride)] + map[size_t(e + kMapStride)] + map[size_t(e - 1)] +
                                map[size_t(e + 1)] + 4 * m;
            // With k = 12 the limits are 96, 192 and 384. Four neighbours of 20 and m = 10 give u
            // = 80 + 40 = 120, so index 2.
            const int index = u <= t.t0 ? 3 : u <= t.t1 ? 2 : u <= t.t2 ? 1 : 0;
            // The weight of the previous sample is (1 << index) - 1, followed by the rounding
            // term. Index 2 gives (cur + 3 * prev + 2) >> 2, and index 0 returns cur unchanged.
            const int weights[4][2] = {{0, 0}, {1, 1}, {3, 2}, {7, 4}};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const int at = (4 * by + i) * kStride + 4 * bx + j;
                    ASSERT_EQ(outCur[size_t(at)],
                              (cur[size_t(at)] + weights[index][0] * prev[size_t(at)] + weights[index][1]) >> index)
                        << "case " << c << " block " << b;
                }
            ASSERT_EQ(outMap[size_t(e)], m) << "case " << c;
        }
    }
}

TEST(H264Filter, Thresholds)
{
    struct Case {
        int mode, q;
        // tc0 is indexed by strength; element 0 belongs to strength 0, which the filters skip.
        int alpha, beta, tc0[5];
        int chromaAlpha;
    } cases[] = {
        // mode 2: standard tables at q + 12; chroma by the standard chroma quantiser.
        {2, 14, 15, 6, {0, 1, 1, 1, 1}, 15}, // index 26
        {2, 39, 255, 18, {0, 13, 17, 25, 25}, 71},
        {2, -12, 0, 0, {0, 0, 0, 0, 0}, 0},
        // modes 1 and 0: early tables; negative quantisers read entry 0.
        {1, 20, 28, 9, {0, 1, 2, 3, 3}, 24},
        {1, -3, 0, 0, {0, 0, 0, 0, 0}, 0},
        {0, -3, 0, 0, {0, 0, 0, 0, 0}, 0},
        {0, 39, 255, 18, {0, 13, 17, 25, 25}, 106},
    };
    for (const Case& c : cases) {
        H264EdgeThresholds l, ch;
        SelectFilterThresholds(c.mode, c.q, &l, &ch);
        EXPECT_EQ(l.alpha, c.alpha) << c.mode << " " << c.q;
        EXPECT_EQ(l.beta, c.beta) << c.mode << " " << c.q;
        for (int s = 0; s < 5; ++s)
            EXPECT_EQ(l.tc0[s], c.tc0[s]) << c.mode << " " << c.q << " strength " << s;
        EXPECT_EQ(ch.alpha, c.chromaAlpha) << c.mode << " " << c.q;
    }
}

// Each step changes one property of the middle macroblock and recomputes all three, because the
// strengths of an edge are stored with the macroblock to its right or below it.
TEST(H264Filter, StrengthRules)
{
    // 3 x 1 macroblocks of a P picture.
    h264test::ParseHarness h(48, 16);
    h.ps.pictureType = kPictureP;
    std::vector<uint8_t> s(3 * kStrengthBytes);
    auto ComputeStrengthsAll = [&](const H264ParseState* ps, uint8_t* out) {
        for (int mb = 0; mb < 3; ++mb)
            ComputeStrengths(ps, mb, 0, out + kStrengthBytes * mb);
    };
    // Vectors are two bytes per macroblock, and bit 0 of mask marks the block at (0,0) as coded.
    auto set = [&](int mb, int16_t kind, uint16_t mask, int8_t vh, int8_t vv) {
        h.mbInfo[size_t(mb)] = {kind, mask};
        h.forward[size_t(2 * mb)] = vh;
        h.forward[size_t(2 * mb + 1)] = vv;
    };
    // No coefficients, equal vectors: nothing is filtered.
    set(0, 1, 0, 5, 5);
    set(1, 1, 0, 5, 5);
    set(2, 0, 0, 5, 5);
    ComputeStrengthsAll(&h.ps, s.data());
    // Macroblock 2 has another kind than its neighbour but the same vector, so a change between
    // these two kinds does not raise a strength by itself.
    EXPECT_EQ(s, std::vector<uint8_t>(s.size(), 0));

    // Intra next to inter: the strong filter on the shared edge, 3 inside the intra one.
    set(1, kKindIntra, 0, 0, 0);
    ComputeStrengthsAll(&h.ps, s.data());
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s[kStrengthBytes + k], 4);        // left edge of the intra macroblock
        EXPECT_EQ(s[2 * kStrengthBytes + k], 4);    // left edge of the inter one after it
        EXPECT_EQ(s[kStrengthBytes + 4 + k], 3);    // internal edge
        EXPECT_EQ(s[kStrengthBytes + 16 + k], 0);   // top edge on the picture border
    }
    // Vectors differing by 4, and coded blocks beside an edge.
    set(1, 1, 0x0001, 9, 5); // block (0,0) coded
    ComputeStrengthsAll(&h.ps, s.data());
    // The vectors differ here too, which alone would give 1; the coded block takes precedence.
    EXPECT_EQ(s[kStrengthBytes + 0], 2); // segment 0 of the left edge: coded block
    EXPECT_EQ(s[kStrengthBytes + 1], 1); // vectors 5 and 9 differ by 4
    EXPECT_EQ(s[kStrengthBytes + 4], 2); // internal edge 1, segment 0: block (0,0) beside it
    EXPECT_EQ(s[kStrengthBytes + 5], 0);
    // Horizontal edges start at byte 16, so this is edge 1, segment 0.
    EXPECT_EQ(s[kStrengthBytes + 16 + 4 * 1 + 0], 2); // horizontal edge 1 below block (0,0)
    set(1, 1, 0x0001, 8, 5);
    ComputeStrengthsAll(&h.ps, s.data());
    EXPECT_EQ(s[kStrengthBytes + 1], 0); // differ by 3

    // 8x8 mode: internal edges 1 and 3 are not filtered.
    h.ps.flags = kFlagTransform8x8;
    set(1, kKindIntra, 0, 0, 0);
    ComputeStrengthsAll(&h.ps, s.data());
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s[kStrengthBytes + 4 + k], 0);
        EXPECT_EQ(s[kStrengthBytes + 8 + k], 3);
        EXPECT_EQ(s[kStrengthBytes + 12 + k], 0);
        EXPECT_EQ(s[kStrengthBytes + 16 + 12 + k], 0);
    }
}

TEST(H264Filter, PictureCasesOfTheModes)
{
    std::mt19937 rng(5);
    TestPicture pic(32, 32);
    FillBlocky(rng, pic.y, 32, 6);
    FillBlocky(rng, pic.cb, 16, 6);
    FillBlocky(rng, pic.cr, 16, 6);
    // Every edge strong, except those on the picture border.
    std::vector<uint8_t> s(4 * kStrengthBytes, 4);
    // In this 2 x 2 picture, even macroblocks touch the left border and the first two touch the
    // top.
    for (int mb = 0; mb < 4; ++mb) {
        if (mb % 2 == 0)
            std::memset(&s[size_t(kStrengthBytes * mb)], 0, 4);
        if (mb < 2)
            std::memset(&s[size_t(kStrengthBytes * mb + 16)], 0, 4);
    }
    const TestPicture before = pic;
    // Mode 0 at quantiser -3: alpha 0, nothing changes.
    H264EdgeThresholds l, c;
    SelectFilterThresholds(kFilterEarly, -3, &l, &c);
    H264FilterPicture view = pic.view(s.data(), l, c);
    // The sample tests are strict, so with alpha 0 even a step of 0 fails and strength 4 has no
    // effect.
    FilterPicture(H264Kernels(), kFilterEarly, &view);
    EXPECT_EQ(pic.y, before.y);
    EXPECT_EQ(pic.cb, before.cb);
    // Mode 1 with a negative quantiser reads the first entry of the early tables: nothing either.
    SelectFilterThresholds(kFilterEdgeEarly, -8, &l, &c);
    view = pic.view(s.data(), l, c);
    FilterPicture(H264Kernels(), kFilterEdgeEarly, &view);
    EXPECT_EQ(pic.y, before.y);
    // Mode 2 at a high quantiser filters.
    SelectFilterThresholds(kFilterEdgeStandard, 30, &l, &c);
    view = pic.view(s.data(), l, c);
    FilterPicture(H264Kernels(), kFilterEdgeStandard, &view);
    // Comparing with before is still valid, because the two earlier runs left pic as it was. The
    // exact values are covered by EdgeFiltersMatchTheFormulas.
    EXPECT_NE(pic.y, before.y);
}

TEST(H264Deflash, ThresholdsAndGroupRules)
{
    H264DeflashThresholds t;
    EXPECT_FALSE(DeflashThresholds(6, &t));
    ASSERT_TRUE(DeflashThresholds(14, &t));
    // The three limits are 8, 16 and 32 times one factor, which is 12 for quantiser 14.
    EXPECT_EQ(t.t0, 96);
    EXPECT_EQ(t.t1, 192);
    EXPECT_EQ(t.t2, 384);
    ASSERT_TRUE(DeflashThresholds(20, &t));
    EXPECT_EQ(t.t0, 8 * 28);
    ASSERT_TRUE(DeflashThresholds(19, &t));
    // The division truncates: 7 * 13 / 4 is 22, so t0 is 176.
    EXPECT_EQ(t.t0, 8 * (7 * 13 / 4));
    ASSERT_TRUE(DeflashThresholds(7, &t));
    EXPECT_EQ(t.t0, 8 * 1);

    constexpr int kW = 32, kH = 32;
    std::mt19937 rng(3);
    std::vector<uint8_t> previous(kW * kH), slot(kW * kH);
    std::vector<uint16_t> map((kW / 4 + 2) * (kH / 4 + 2), 0xFFFF);
    std::vector<int8_t> avail(4, 0), vectors(8, 0);
    for (auto& v : previous)
        v = uint8_t(rng() % 256);
    // Flipping the lowest bit changes each sample by exactly 1, so each block measures 1 without
    // any clipping.
    for (size_t i = 0; i < slot.size(); ++i)
        slot[i] = uint8_t(previous[i] ^ 1);
    const auto storedBefore = previous;
    const auto slotBefore = slot;
    uint8_t* luma[1] = {slot.data()};
    const H264DeflashState state{avail.data(), vectors.data(), previous.data(), map.data()};

    // Quantiser 6: nothing happens, not even the store of the previous picture.
    RunDeflash(H264Kernels(), luma, 1, kW, kW, kH, 6, true, state);
    EXPECT_EQ(slot, slotBefore);
    EXPECT_EQ(previous, storedBefore);

    // The first picture after creation: every neighbour entry is 0xFFFF, so nothing changes.
    RunDeflash(H264Kernels(), luma, 1, kW, kW, kH, 20, true, state);
    EXPECT_EQ(slot, slotBefore);
    // A single 0xFFFF neighbour already exceeds T2, which is 32 * 28 = 896 at quantiser 20, so the
    // picture is stored as it came in.
    EXPECT_EQ(previous, slotBefore); // stored for the next group
    // The map now holds the block measures (1 per sample difference of 1), its border refreshed.
    EXPECT_EQ(map[0], 1u);
    // The two corners belong to no block, so a 1 there can only come from the border refresh.
    EXPECT_EQ(map[size_t(kW / 4 + 2) * size_t(kH / 4 + 2) - 1], 1u);

    // A second group close to the first is blended toward it.
    for (size_t i = 0; i < slot.size(); ++i)
        slot[i] = uint8_t(previous[i] ^ 2);
    // Flipping bit 1 gives differences of 2 and a measure of 4. With neighbours between 1 and 4, u
    // is at most 16 + 16 = 32, far below T0 = 224, so the strongest blend applies: 102 over 100
    // becomes (102 + 700 + 4) >> 3 = 100.
    RunDeflash(H264Kernels(), luma, 1, kW, kW, kH, 20, true, state);
    size_t changed = 0;
    // The input is rebuilt from slotBefore, which was the stored picture when this group was made;
    // previous may have been replaced by the run.
    for (size_t i = 0; i < slot.size(); ++i)
        changed += slot[i] != uint8_t(slotBefore[i] ^ 2) ? 1 : 0;
    EXPECT_GT(changed, 0u);

    // Outside a key group, moving macroblocks are not filtered and their entries become T2.
    vectors = {4, 0, 0, 0, 0, 0, 0, 0};
    // Macroblock 0 has a vector of 4 and macroblock 1 an avail of -1. Both are expected to stay
    // unfiltered, so either property is enough.
    avail = {0, -1, 0, 0};
    const H264DeflashState moving{avail.data(), vectors.data(), previous.data(), map.data()};
    for (size_t i = 0; i < slot.size(); ++i)
        slot[i] = uint8_t(previous[i] ^ 2);
    const auto moved = slot;
    RunDeflash(H264Kernels(), luma, 1, kW, kW, kH, 20, false, moving);
    // These 16 rows cover the two upper macroblocks; the lower two are not checked.
    for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 32; ++xx)
            EXPECT_EQ(slot[size_t(yy * kW + xx)], moved[size_t(yy * kW + xx)]);
    // Entry (1, 1) is the first block inside the border, and 32 * 28 is T2 at quantiser 20.
    EXPECT_EQ(map[size_t(kW / 4 + 2) + 1], 32 * 28);
}

}  // namespace h264_filter_test
