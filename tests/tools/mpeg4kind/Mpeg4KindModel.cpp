/*
 * Slow reference arithmetic for the format, computed sample by sample. Predictions are returned as
 * three integer arrays of 256, 64 and 64 values, to which a caller adds the output of
 * InverseTransform before storing the clipped sum. LumaDc and ChromaDc read the picture under
 * construction, and Deblock changes it in place, so results depend on the order in which
 * macroblocks are finished.
 */
#include "tools/mpeg4kind/Mpeg4KindModel.h"

#include <algorithm>
#include <cstdlib>

namespace mpeg4kind {

ModelPicture::ModelPicture(int width, int height, uint8_t luma, uint8_t chroma)
    : w(width), h(height), y(size_t(width) * size_t(height), luma), cb(size_t(width) * size_t(height) / 4, chroma),
      cr(size_t(width) * size_t(height) / 4, chroma)
{
}

// The Cr plane goes before Cb, as YV12 requires; the opposite order would swap the colours.
std::vector<uint8_t> ModelPicture::yv12() const
{
    std::vector<uint8_t> out(y);
    out.insert(out.end(), cr.begin(), cr.end());
    out.insert(out.end(), cb.begin(), cb.end());
    return out;
}

namespace model {

// Scale by qp, about doubling every six steps: 3881, 7761, 15523 at 0, 6 and 12. ForwardQuantise
// derives its step from the same table, so the two stay matched.
const int kFactor[32] = {3881,  4351,  4890,  5481,  6154,  6914,  7761,  8718,  9781,  10987, 12339,
                         13828, 15523, 17435, 19561, 21873, 24552, 27656, 30847, 34870, 38807, 43747,
                         49103, 54683, 61694, 68745, 77615, 89113, 100253, 109366, 126635, 141533};
const int kChromaQp[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                           16, 17, 17, 18, 19, 20, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25};

namespace {

const int kAlpha[32] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 5, 6, 8, 10,
                        13, 17, 21, 26, 30, 35, 43, 48, 55, 64, 77, 96, 128, 128, 192, 192};
// The first eight entries are 0, and the filter tests for differences strictly below them, so
// deblocking does nothing for k under 8.
const int kBeta[32] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 5, 5, 5, 7, 7,
                       7, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15};
const int kC0[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6};

// (ox, oy, q) by G and F = 1..8.
const int kQuarter[9][8][3] = {
    {{1, 0, 3}, {0, 0, 1}, {0, 1, 12}, {0, 0, 4}, {1, 1, 15}, {0, 1, 13}, {1, 0, 7}, {0, 0, 5}},
    {{1, 0, 1}, {1, 0, 3}, {1, 1, 14}, {1, 0, 6}, {1, 1, 13}, {1, 1, 15}, {1, 0, 5}, {1, 0, 7}},
    {{0, 0, 1}, {0, 0, 3}, {0, 1, 14}, {0, 0, 6}, {0, 1, 13}, {0, 1, 15}, {0, 0, 5}, {0, 0, 7}},
    {{1, 1, 11}, {0, 1, 9}, {0, 1, 4}, {0, 1, 12}, {1, 1, 7}, {0, 1, 5}, {1, 1, 15}, {0, 1, 13}},
    {{1, 0, 11}, {0, 0, 9}, {0, 0, 4}, {0, 0, 12}, {1, 0, 7}, {0, 0, 5}, {1, 0, 15}, {0, 0, 13}},
    {{1, 1, 9}, {1, 1, 11}, {1, 1, 6}, {1, 1, 14}, {1, 1, 5}, {1, 1, 7}, {1, 1, 13}, {1, 1, 15}},
    {{0, 1, 9}, {0, 1, 11}, {0, 1, 6}, {0, 1, 14}, {0, 1, 5}, {0, 1, 7}, {0, 1, 13}, {0, 1, 15}},
    {{1, 0, 9}, {1, 0, 11}, {1, 0, 6}, {1, 0, 14}, {1, 0, 5}, {1, 0, 7}, {1, 0, 13}, {1, 0, 15}},
    {{0, 0, 9}, {0, 0, 11}, {0, 0, 6}, {0, 0, 14}, {0, 0, 5}, {0, 0, 7}, {0, 0, 13}, {0, 0, 15}},
};

// Basis of the transform: output row i of a column = sum over a of kM[i][a] * c_a.
const int kM[4][4] = {{13, 17, 13, 7}, {13, 7, -13, -17}, {13, -7, -13, 17}, {13, -17, 13, -7}};

int F6(int a, int b, int c, int d, int e, int f)
{
    // The weights add up to 32, so flat areas keep their value. For 0, 0, 0, 255, 255, 255 the sum
    // is 16 x 255 + 16 = 4096, giving 128; overshoot at sharp edges is clipped.
    return Clip255((a - 5 * b + 20 * c + 20 * d - 5 * e + f + 16) >> 5);
}

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Kind of block of the quarter recipes.
int Sample(const ModelPicture& r, char kind, int x, int y)
{
    switch (kind) {
    case 'I': return r.at(0, x, y);
    case 'H': return Hor(r, 0, x, y);
    case 'V': return Ver(r, 0, x, y);
    default: return Centre(r, 0, x, y);
    }
}

} // namespace

int Clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Each residual is a double sum over all 16 coefficients, scaled and rounded. A single k[0] = 1 at
// qp 15 gives 169 x 21873 = 3696537, which rounds to 4 in every position; -1 gives -4, as negative
// values are rounded by magnitude.
void InverseTransform(const int k[16], int qp, int residual[16])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            long long v = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    v += (long long)kM[i][a] * k[4 * a + b] * kM[j][b];
            // Sum and product are both cut to 32 bits, so very large levels wrap around as in
            // 32-bit arithmetic instead of saturating.
            const int vi = int(uint32_t(uint64_t(v)));
            const int m = int(uint32_t(uint64_t((long long)vi * kFactor[qp])));
            residual[4 * i + j] = vi >= 0 ? int(uint32_t(m) + (1u << 19)) >> 20 : -(int((1u << 19) - uint32_t(m)) >> 20);
        }
}

// Averages the four samples above and the four to the left, as far as they lie in the picture.
// Sums of 400 and 440 give 844 >> 3 = 105; with one side missing the other is used alone, and the
// top left block gets 128.
int LumaDc(const ModelPicture& cur, int bx, int by)
{
    int t = 0, l = 0;
    for (int i = 0; i < 4; ++i) {
        if (by > 0)
            t += cur.at(0, bx + i, by - 1);
        if (bx > 0)
            l += cur.at(0, bx - 1, by + i);
    }
    if (bx > 0 && by > 0)
        return (t + l + 4) >> 3;
    if (by > 0)
        return (t + 2) >> 2;
    if (bx > 0)
        return (l + 2) >> 2;
    return 128;
}

void ChromaDc(const ModelPicture& cur, int p, int cx, int cy, int dc[4])
{
    int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
    for (int i = 0; i < 4; ++i) {
        if (cy > 0) {
            t0 += cur.at(p, cx + i, cy - 1);
            t1 += cur.at(p, cx + 4 + i, cy - 1);
        }
        if (cx > 0) {
            l0 += cur.at(p, cx - 1, cy + i);
            l1 += cur.at(p, cx - 1, cy + 4 + i);
        }
    }
    // The diagonal sub-blocks 0 and 3 average both sides. Sub-block 1 uses just the row above it
    // and sub-block 2 just the column to its left, although the other side exists too.
    if (cx > 0 && cy > 0) {
        dc[0] = (t0 + l0 + 4) >> 3;
        dc[1] = (t1 + 2) >> 2;
        dc[2] = (l1 + 2) >> 2;
        dc[3] = (t1 + l1 + 4) >> 3;
    } else if (cy > 0) {
        dc[0] = dc[2] = (t0 + 2) >> 2;
        dc[1] = dc[3] = (t1 + 2) >> 2;
    } else if (cx > 0) {
        dc[0] = dc[1] = (l0 + 2) >> 2;
        dc[2] = dc[3] = (l1 + 2) >> 2;
    } else {
        dc[0] = dc[1] = dc[2] = dc[3] = 128;
    }
}

int Hor(const ModelPicture& r, int p, int x, int y)
{
    const int w = r.planeWidth(p);
    // Near the side borders the plain sample replaces the half-sample value. Four columns are left
    // out on each side, more than the filter reads, so in a width of 352 it runs for x from 4 to
    // 347.
    if (x < 4 || x >= w - 4)
        return r.at(p, x, y);
    return F6(r.at(p, x - 2, y), r.at(p, x - 1, y), r.at(p, x, y), r.at(p, x + 1, y), r.at(p, x + 2, y),
              r.at(p, x + 3, y));
}

int Ver(const ModelPicture& r, int p, int x, int y)
{
    const int h = r.planeHeight(p);
    // Unlike Hor, the limits here are exactly the filter's reach of two rows up and three down.
    if (y < 2 || y >= h - 3)
        return r.at(p, x, y);
    return F6(r.at(p, x, y - 2), r.at(p, x, y - 1), r.at(p, x, y), r.at(p, x, y + 1), r.at(p, x, y + 2),
              r.at(p, x, y + 3));
}

int Centre(const ModelPicture& r, int p, int x, int y)
{
    const int h = r.planeHeight(p);
    // Filters six rows horizontally, then those rounded and clipped results vertically. Close to
    // the top and bottom only the horizontal step remains; near the sides Hor returns plain
    // samples, which leaves only the vertical one.
    if (y < 2 || y >= h - 3)
        return Hor(r, p, x, y);
    return F6(Hor(r, p, x, y - 2), Hor(r, p, x, y - 1), Hor(r, p, x, y), Hor(r, p, x, y + 1), Hor(r, p, x, y + 2),
              Hor(r, p, x, y + 3));
}

void PredictP(const ModelPicture& ref, int x, int y, int g, int f, std::vector<int> out[3])
{
    const int xm = std::max(x - 1, 0), ym = std::max(y - 1, 0);
    // Kind and origin of each half-sample code.
    auto half = [&](int p, int ox, int oy, int i, int j) {
        switch (g) {
        case 0: return ref.at(p, ox + i, oy + j);
        case 1:
        case 2: return Hor(ref, p, ox + i, oy + j);
        case 3:
        case 4: return Ver(ref, p, ox + i, oy + j);
        default: return Centre(ref, p, ox + i, oy + j);
        }
    };
    // Codes 1 to 8 name half-sample positions around (x, y). One to the left or above is the
    // filter result of the previous column or row, hence the shifted origin, held at 0 by the
    // borders.
    const bool left = g == 1 || g == 5 || g == 7, up = g == 3 || g == 5 || g == 6;
    const int lx = left ? xm : x, ly = up ? ym : y;
    out[0].assign(256, 0);
    if (f == 0) {
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i)
                out[0][size_t(16 * j + i)] = half(0, lx, ly, i, j);
    } else {
        // Each entry gives a step back from (x, y) and a recipe. g = 0, f = 1 is {1, 0, 3}: origin
        // x - 1, then the mean of the full sample at x and the half sample to its left.
        const int* e = kQuarter[g][f - 1];
        const int bx = std::max(x - e[0], 0), by = std::max(y - e[1], 0);
        // Recipes by q: (kind, dx, dy) parts.
        struct P {
            char k;
            int dx, dy;
        };
        std::vector<P> parts;
        // The low two bits of the recipe number are the horizontal quarter and the next two the
        // vertical one: 11 is three quarters right and half down, so V one column on is averaged
        // with C. The default serves 15.
        switch (e[2]) {
        case 1: parts = {{'I', 0, 0}, {'H', 0, 0}}; break;
        case 3: parts = {{'I', 1, 0}, {'H', 0, 0}}; break;
        case 4: parts = {{'I', 0, 0}, {'V', 0, 0}}; break;
        case 12: parts = {{'I', 0, 1}, {'V', 0, 0}}; break;
        case 6: parts = {{'H', 0, 0}, {'C', 0, 0}}; break;
        case 14: parts = {{'H', 0, 1}, {'C', 0, 0}}; break;
        case 9: parts = {{'V', 0, 0}, {'C', 0, 0}}; break;
        case 11: parts = {{'V', 1, 0}, {'C', 0, 0}}; break;
        case 5: parts = {{'I', 0, 0}, {'H', 0, 0}, {'V', 0, 0}, {'C', 0, 0}}; break;
        case 7: parts = {{'I', 1, 0}, {'H', 0, 0}, {'V', 1, 0}, {'C', 0, 0}}; break;
        case 13: parts = {{'I', 0, 1}, {'H', 0, 1}, {'V', 0, 0}, {'C', 0, 0}}; break;
        default: parts = {{'I', 1, 1}, {'H', 0, 1}, {'V', 1, 0}, {'C', 0, 0}}; break;
        }
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                int s = 0;
                for (const P& part : parts) {
                    // Each part is clamped on its own, so at the right border an offset of 1 falls
                    // back to the same column as 0.
                    const int ox = Clamp(bx + part.dx, 0, ref.w - 16), oy = Clamp(by + part.dy, 0, ref.h - 16);
                    s += Sample(ref, part.k, ox + i, oy + j);
                }
                out[0][size_t(16 * j + i)] = parts.size() == 2 ? (s + 1) >> 1 : (s + 2) >> 2;
            }
    }
    // Chroma ignores f. It applies the filter kind of g at half the shifted luma origin, and an
    // odd origin is cut down: 17 becomes 8.
    for (int p = 1; p < 3; ++p) {
        out[p].assign(64, 0);
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                out[p][size_t(8 * j + i)] = half(p, lx / 2, ly / 2, i, j);
    }
}

void PredictFull(const ModelPicture& ref, int x, int y, std::vector<int> out[3])
{
    // Callers may pass positions outside the picture; clamping happens before the chroma halving,
    // so all planes show the same place.
    x = Clamp(x, 0, ref.w - 16);
    y = Clamp(y, 0, ref.h - 16);
    for (int p = 0; p < 3; ++p) {
        const int n = p ? 8 : 16, ox = p ? x / 2 : x, oy = p ? y / 2 : y;
        out[p].assign(size_t(n * n), 0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                out[p][size_t(n * j + i)] = ref.at(p, ox + i, oy + j);
    }
}

void PredictAverage(const ModelPicture& a, int ax, int ay, const ModelPicture& b, int bx, int by,
                    std::vector<int> out[3])
{
    std::vector<int> pa[3], pb[3];
    PredictFull(a, ax, ay, pa);
    PredictFull(b, bx, by, pb);
    for (int p = 0; p < 3; ++p) {
        out[p].resize(pa[p].size());
        // Halves round up: 100 and 101 give 101.
        for (size_t i = 0; i < pa[p].size(); ++i)
            out[p][i] = (pa[p][i] + pb[p][i] + 1) >> 1;
    }
}

namespace {

// Edges of one n x n block of plane p at (x0, y0): vertical edges every
// `spacing` columns from a copy, then horizontal edges from a new copy.
void DeblockPlane(ModelPicture& pic, int p, int x0, int y0, int n, int spacing, int k)
{
    const int a = kAlpha[k], b = kBeta[k], t = kC0[k];
    const bool chroma = p != 0;
    for (int pass = 0; pass < 2; ++pass) {
        // Copy of the block with four rows above and four columns left of it.
        const int side = n + 4;
        // Within a pass all decisions read this copy, so no edge sees its neighbour's changes. The
        // second pass copies again and therefore works on the output of the first. The four extra
        // rows and columns need x0 and y0 of at least 4.
        std::vector<int> copy(size_t(side * side));
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
                copy[size_t(j * side + i)] = pic.at(p, x0 - 4 + i, y0 - 4 + j);
        for (int e = 0; e < n; e += spacing)
            for (int s = 0; s < n; ++s) {
                // Sample at offset o from the edge (o < 0: p side).
                auto pos = [&](int o, int* xx, int* yy) {
                    *xx = pass == 0 ? x0 + e + o : x0 + s;
                    *yy = pass == 0 ? y0 + s : y0 + e + o;
                };
                auto get = [&](int o) {
                    int xx, yy;
                    pos(o, &xx, &yy);
                    return copy[size_t((yy - y0 + 4) * side + xx - x0 + 4)];
                };
                auto put = [&](int o, int v) {
                    int xx, yy;
                    pos(o, &xx, &yy);
                    pic.set(p, xx, yy, Clip255(v));
                };
                const int p1 = get(-2), p0 = get(-1), q0 = get(0), q1 = get(1);
                // Only small steps are smoothed: a large jump at the edge, or activity beside it,
                // counts as picture content and stays.
                if (!(std::abs(p0 - q0) < a && std::abs(p1 - p0) < b && std::abs(q1 - q0) < b))
                    continue;
                if (chroma) {
                    const int d = Clamp(((q0 - p0) * 4 + p1 - q1 + 4) >> 3, -t - 1, t);
                    put(-1, p0 + d);
                    put(0, q0 - d);
                    continue;
                }
                const int p2 = get(-3), q2 = get(2);
                const int ap = std::abs(p2 - p0) < b, aq = std::abs(q2 - q0) < b;
                const int tc = t + ap + aq;
                // The limit grows by one for each smooth side. At k = 15, with 100 on one side and
                // 108 on the other, t = 2 and tc = 4, so d = 3 gives 103 and 105; chroma is held
                // to t and gives 102 and 106.
                const int d = Clamp(((q0 - p0) * 4 + p1 - q1 + 4) >> 3, -tc - 1, tc);
                put(-1, p0 + d);
                put(0, q0 - d);
                // The second sample is corrected from the unfiltered p0 and within t, not the
                // wider tc.
                if (ap)
                    put(-2, p1 + Clamp((p2 + p0 - 2 * p1) >> 1, -t - 1, t));
                if (aq)
                    put(1, q1 + Clamp((q2 + q0 - 2 * q1) >> 1, -t - 1, t));
            }
    }
}

} // namespace

void Deblock(ModelPicture& pic, int x, int y, int k)
{
    // Macroblocks in the first row or column are left out entirely, inner edges included, since
    // the filter reads and changes samples of the neighbours above and to the left.
    if (x == 0 || y == 0)
        return;
    DeblockPlane(pic, 0, x, y, 16, 4, k);
    // Chroma takes k as given, without the kChromaQp mapping, and has an edge every two samples.
    DeblockPlane(pic, 1, x / 2, y / 2, 8, 2, k);
    DeblockPlane(pic, 2, x / 2, y / 2, 8, 2, k);
}

} // namespace model
} // namespace mpeg4kind
