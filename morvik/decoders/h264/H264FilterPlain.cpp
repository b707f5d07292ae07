// Plain forms of the loop filters (edge filter of modes 1 and 2, the whole
// picture filter of mode 0) and of the deflash filter of one macroblock area.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "morvik/decoders/h264/H264Kernels.h"

namespace morvik::h264 {

namespace {

// Brings a filtered value back into sample range before the narrowing cast, which alone would
// wrap: 258 would become 2.
inline uint8_t Clip255(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// Samples across an edge: p3 p2 p1 p0 | q0 q1 q2 q3, p[-k * step] and p[(k - 1) * step] of q0's address.
struct Line {
    uint8_t* q0;
    int32_t step;
    // Both accessors count away from the edge: p(0) and q(0) touch it, p(3) lies four steps before
    // q0. A step of 1 crosses a vertical edge, a step of one stride a horizontal one.
    uint8_t& p(int k) const { return q0[-(k + 1) * step]; }
    uint8_t& q(int k) const { return q0[k * step]; }
};

bool EdgeActive(const Line& l, const H264EdgeThresholds& t)
{
    // The comparisons are strict, so an alpha or beta of 0 switches the filter off for the line.
    return std::abs(l.p(0) - l.q(0)) < t.alpha && std::abs(l.p(1) - l.p(0)) < t.beta &&
           std::abs(l.q(1) - l.q(0)) < t.beta;
}

// Normal filter of modes 1 and 2.
void NormalLine(const Line& l, const H264EdgeThresholds& t, int32_t strength, bool luma)
{
    if (!EdgeActive(l, t))
        return;
    // Saved before the first store, because the p1 and q1 corrections below need the unfiltered p0
    // and q0.
    const int32_t p0 = l.p(0), p1 = l.p(1), q0 = l.q(0), q1 = l.q(1);
    const int32_t tc0 = t.tc0[strength];
    int32_t tc = tc0 + 1;
    bool ap = false, aq = false;
    if (luma) {
        ap = std::abs(l.p(2) - p0) < t.beta;
        aq = std::abs(l.q(2) - q0) < t.beta;
        tc = tc0 + int32_t(ap) + int32_t(aq);
    }
    // With p1 = p0 = 100, q0 = q1 = 108 and tc = 3, the sum is (32 - 8 + 4) >> 3 = 3, so the pair
    // becomes 103 and 105.
    const int32_t delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
    l.p(0) = Clip255(p0 + delta);
    l.q(0) = Clip255(q0 - delta);
    // Moves p1 by at most tc0 towards the mean of p2 and the p0/q0 average, so the result fits a
    // byte without clipping. With p2 = 100 and tc0 = 1 in the example above, the step (100 + 104 -
    // 200) >> 1 = 2 is cut to 1.
    if (ap)
        l.p(1) = uint8_t(p1 + std::clamp((l.p(2) + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0));
    if (aq)
        l.q(1) = uint8_t(q1 + std::clamp((l.q(2) + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0));
}

// Strong filter of modes 1 and 2.
void StrongLine(const Line& l, const H264EdgeThresholds& t, bool luma)
{
    if (!EdgeActive(l, t))
        return;
    const int32_t p0 = l.p(0), p1 = l.p(1), q0 = l.q(0), q1 = l.q(1);
    if (!luma) {
        // The weights add up to 4 here and to 4 or 8 in the luma formulas, so each result is an
        // average and needs no clipping.
        l.p(0) = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
        l.q(0) = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
        return;
    }
    const int32_t p2 = l.p(2), p3 = l.p(3), q2 = l.q(2), q3 = l.q(3);
    // With alpha = 40 the step must be under 12. Flatness is then tested per side, so one side can
    // have three samples rewritten while the other changes only its edge sample.
    const bool small = std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
    if (small && std::abs(p2 - p0) < t.beta) {
        l.p(0) = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        l.p(1) = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        l.p(2) = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        l.p(0) = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (small && std::abs(q2 - q0) < t.beta) {
        l.q(0) = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        l.q(1) = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        l.q(2) = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        l.q(0) = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Normal filter of mode 0; the p1/q1 corrections (luma) use the filtered p0/q0.
void EarlyNormalLine(const Line& l, const H264EdgeThresholds& t, int32_t strength, bool luma)
{
    if (!EdgeActive(l, t))
        return;
    const int32_t p0 = l.p(0), p1 = l.p(1), p2 = l.p(2), q0 = l.q(0), q1 = l.q(1), q2 = l.q(2);
    const int32_t tc0 = t.tc0[strength];
    const bool ap = std::abs(p2 - p0) < t.beta, aq = std::abs(q2 - q0) < t.beta;
    // Chroma shares this limit, with no flat + 1 as in NormalLine: tc0 = 0 and two uneven sides
    // leave p0 and q0 unchanged.
    const int32_t tc = tc0 + int32_t(ap) + int32_t(aq);
    const int32_t delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
    const int32_t np0 = Clip255(p0 + delta), nq0 = Clip255(q0 - delta);
    l.p(0) = uint8_t(np0);
    l.q(0) = uint8_t(nq0);
    if (!luma)
        return;
    if (ap)
        l.p(1) = uint8_t(p1 + std::clamp((np0 + p2 - 2 * p1) >> 1, -tc0, tc0));
    if (aq)
        l.q(1) = uint8_t(q1 + std::clamp((nq0 + q2 - 2 * q1) >> 1, -tc0, tc0));
}

// Edge of mode 0 whose strengths are all 4.
void EarlyStrongLine(const Line& l, const H264EdgeThresholds& t, bool luma)
{
    if (!EdgeActive(l, t))
        return;
    const int32_t p0 = l.p(0), p1 = l.p(1), p2 = l.p(2), p3 = l.p(3);
    const int32_t q0 = l.q(0), q1 = l.q(1), q2 = l.q(2), q3 = l.q(3);
    const int32_t d = std::abs(p0 - q0);
    // Both sides must be smooth at once, unlike in StrongLine. With quantiser = 36, steps 2 to 8
    // pass; other lines fall through to the normal filter with tc0[4].
    if (d < (t.quantiser >> 2) && std::abs(p2 - p0) < t.beta && std::abs(q2 - q0) < t.beta && d > 1) {
        l.p(0) = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        l.q(0) = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        l.p(1) = uint8_t((p3 + 2 * p2 + 2 * p1 + 2 * p0 + q0 + 4) >> 3);
        l.q(1) = uint8_t((p0 + 2 * q0 + 2 * q1 + 2 * q2 + q3 + 4) >> 3);
        if (luma) {
            l.p(2) = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
            l.q(2) = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        }
        return;
    }
    EarlyNormalLine(l, t, 4, luma);
}

enum class Ops { Standard, Early };

// One edge of one plane: 'lines' lines starting at q0 of the first line,
// 'along' between lines, 'across' between samples of a line; strength byte s
// covers linesPerSegment lines.
void FilterEdge(uint8_t* q0, int32_t along, int32_t across, int32_t lines, int32_t linesPerSegment,
                const uint8_t* strengths, const H264EdgeThresholds& t, bool luma, Ops ops)
{
    uint32_t word;
    std::memcpy(&word, strengths, 4);
    if (word == 0)
        return;
    // The constant reads the same in either byte order. A 4 beside other strengths goes through
    // the normal filter with tc0[4].
    const bool allStrong = word == 0x04040404u;
    for (int32_t i = 0; i < lines; ++i) {
        const int32_t s = strengths[i / linesPerSegment];
        // More than a shortcut: NormalLine's chroma limit is tc0 + 1, so it could still move
        // samples at strength 0.
        if (s == 0)
            continue;
        const Line l{q0 + i * along, across};
        if (ops == Ops::Standard) {
            if (allStrong)
                StrongLine(l, t, luma);
            else
                NormalLine(l, t, s, luma);
        } else {
            if (allStrong)
                EarlyStrongLine(l, t, luma);
            else
                EarlyNormalLine(l, t, s, luma);
        }
    }
}

void FilterMacroblock(const H264FilterPicture* pic, int32_t mbX, int32_t mbY, Ops ops)
{
    uint8_t s[kStrengthBytes];
    pic->strengthsOf(pic->strengthSource, mbX, mbY, s);
    const int32_t ls = pic->width, cs = pic->width / 2;
    uint8_t* y = pic->y + 16 * mbY * ls + 16 * mbX;
    // Horizontal edges work on the output of the vertical ones, so the order of the loops affects
    // the result. Edge 0 touches the neighbouring macroblock and no border test is made here, so
    // strengthsOf must give 0 along the picture's left and top borders.
    for (int e = 0; e < 4; ++e)
        FilterEdge(y + 4 * e, ls, 1, 16, 4, s + 4 * e, pic->luma, true, ops);
    for (int e = 0; e < 4; ++e)
        FilterEdge(y + 4 * e * ls, 1, ls, 16, 4, s + 16 + 4 * e, pic->luma, true, ops);
    for (uint8_t* plane : {pic->cb, pic->cr}) {
        uint8_t* c = plane + 8 * mbY * cs + 8 * mbX;
        // Chroma edges lie at 0 and 4 and borrow the strengths of luma edges 0 and 2: e = 2 gives
        // offset 4 and strength bytes 8 to 11.
        for (int e = 0; e < 4; e += 2)
            FilterEdge(c + 2 * e, cs, 1, 8, 2, s + 4 * e, pic->chroma, false, ops);
        for (int e = 0; e < 4; e += 2)
            FilterEdge(c + 2 * e * cs, 1, cs, 8, 2, s + 16 + 4 * e, pic->chroma, false, ops);
    }
}

} // namespace

void H264FilterMacroblockEdgesPlain(const H264FilterPicture* picture, int32_t mbX, int32_t mbY)
{
    FilterMacroblock(picture, mbX, mbY, Ops::Standard);
}

void H264FilterPictureEarlyPlain(const H264FilterPicture* picture)
{
    // Raster order matters, since each macroblock's edge 0 works on left and upper neighbours that
    // are already filtered.
    for (int32_t mbY = 0; mbY < picture->height / 16; ++mbY)
        for (int32_t mbX = 0; mbX < picture->width / 16; ++mbX)
            FilterMacroblock(picture, mbX, mbY, Ops::Early);
}

// Blends each 4x4 block of cur in place towards prev, more strongly the less it and its
// surroundings differ. The map needs a readable entry on every side of the area's 4 x 4 entries.
void H264DeflashBlocksPlain(uint8_t* cur, const uint8_t* prev, int32_t stride, uint16_t* map, int32_t mapStride,
                            const H264DeflashThresholds* thresholds)
{
    static constexpr int32_t kWeight[4][2] = {{0, 0}, {1, 1}, {3, 2}, {7, 4}};
    uint16_t m[16];
    for (int b = 0; b < 16; ++b) {
        const int32_t by = b >> 2, bx = b & 3;
        uint8_t* c = cur + 4 * by * stride + 4 * bx;
        const uint8_t* p = prev + 4 * by * stride + 4 * bx;
        uint32_t sum = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const int32_t d = c[i * stride + j] - p[i * stride + j];
                sum += uint32_t(d * d);
            }
        // At most 255 * 255 = 65025, which fits the map's 16 bits.
        m[b] = uint16_t(sum >> 4);
        const uint16_t* e = map + by * mapStride + bx;
        // The block's own value weighs as much as its four neighbours together: neighbours 8, 12,
        // 9, 11 and m[b] = 10 give 80. The thresholds are tried from t0 up, so they are expected
        // in rising order.
        const uint32_t u = uint32_t(e[-mapStride]) + e[mapStride] + e[-1] + e[1] + 4u * m[b];
        const int32_t index = u <= uint32_t(thresholds->t0)   ? 3
                              : u <= uint32_t(thresholds->t1) ? 2
                              : u <= uint32_t(thresholds->t2) ? 1
                                                              : 0;
        // The index is also the shift, as w + 1 equals 1 << index. Index 2 with c = 100 and p =
        // 104 gives (100 + 312 + 2) >> 2 = 103.
        const int32_t w = kWeight[index][0], r = kWeight[index][1];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                c[i * stride + j] = uint8_t((c[i * stride + j] + w * p[i * stride + j] + r) >> index);
    }
    // Stored after the block loop, so the sums above use the neighbours' earlier values, not ones
    // measured in this call.
    for (int b = 0; b < 16; ++b)
        map[(b >> 2) * mapStride + (b & 3)] = m[b];
}

} // namespace morvik::h264
