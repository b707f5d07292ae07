/*
 * Turns parsed macroblocks into samples and prepares what prediction, residual scaling and
 * filtering need. ReconstructMacroblock takes the state that ParseMacroblock has just filled,
 * predicts from the current picture or from bordered references, and lets the kernels add the
 * residual with the scales that SelectDequant chose for the frame. It has to run in raster order,
 * because intra prediction reads macroblocks to the left and above that are already written.
 * ComputeStrengths and the threshold functions supply the edge filter from the same parse state,
 * and StoreReference then gives a finished picture the borders that LumaSource and ChromaSource
 * rely on. RunDeflash is a separate pass over a run of luma pictures that carries the last picture
 * and a threshold map from one call to the next.
 */
#include "morvik/decoders/h264/H264Reconstruct.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace morvik::h264 {

namespace {

// normAdjust4x4 by QP mod 6 (both even, both odd, mixed).
constexpr int32_t kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// normAdjust8x8 by QP mod 6, by position class.
constexpr int32_t kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                          {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                          {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
// Early scale base rows by (q + 8) mod 6.
constexpr int32_t kEarlyBase[6][3] = {{16, 26, 20}, {18, 29, 23}, {20, 32, 25},
                                      {22, 36, 28}, {25, 40, 32}, {28, 45, 36}};
// Early chroma quantisers for q = 17 to 39.
constexpr uint8_t kEarlyChroma[23] = {17, 17, 18, 19, 20, 20, 21, 22, 22, 23, 23, 24,
                                      24, 25, 25, 26, 26, 26, 27, 27, 27, 28, 28};
// Chroma quantiser of the standard for QPY 30 to 51.
constexpr uint8_t kStandardChroma[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                         36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
// Standard alpha and beta for indexA/indexB 16 to 51 (0 below).
constexpr uint8_t kStandardAlpha[36] = {4,  4,  5,  6,  7,  8,  9,  10,  12,  13,  15,  17,
                                        20, 22, 25, 28, 32, 36, 40, 45,  50,  56,  63,  71,
                                        80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kStandardBeta[36] = {2, 2, 2, 3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9,
                                       10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Standard tC0 for indexA 17 to 51, strengths 1 to 3 (0 below).
constexpr uint8_t kStandardTc0[35][3] = {
    {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 1, 1},   {0, 1, 1},   {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},   {1, 1, 2},   {1, 1, 2},
    {1, 2, 3},   {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},   {2, 3, 4},   {3, 3, 5},
    {3, 4, 6},   {3, 4, 6},   {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10},  {6, 8, 11},
    {6, 8, 13},  {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
};
// Early alpha and beta, 40 entries by quantiser.
constexpr uint8_t kEarlyAlpha[40] = {0,  0,  0,  0,  0,  0,  0,   0,   4,   4,   5,   6,   7,   9,
                                     10, 12, 14, 17, 20, 24, 28,  33,  39,  46,  55,  65,  76,  90,
                                     106, 126, 148, 175, 207, 245, 255, 255, 255, 255, 255, 255};
constexpr uint8_t kEarlyBeta[40] = {0, 0, 0, 0,  0,  0,  0,  0,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,
                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

// Fills the thresholds from the standard tables for an index clamped to 0 to 51. The tables leave
// out their leading zero rows, so alpha and beta start at index 16 and tC0 at 17; lower indexes
// get 0. Index 32 gives alpha 20 + 0 from no rounding, read directly from entry 16, and tC0 from
// row 15.
void StandardThresholds(int32_t index, H264EdgeThresholds* t)
{
    index = std::clamp(index, 0, 51);
    t->alpha = index >= 16 ? kStandardAlpha[index - 16] : 0;
    t->beta = index >= 16 ? kStandardBeta[index - 16] : 0;
    t->tc0[0] = 0;
    for (int s = 1; s <= 3; ++s)
        t->tc0[s] = index >= 17 ? kStandardTc0[index - 17][s - 1] : 0;
    // Strengths run from 0 to 4 in ComputeStrengths, so entry 4 is filled as well and repeats the
    // value of strength 3.
    t->tc0[4] = t->tc0[3];
    t->quantiser = index;
}

// Fills the thresholds for the early filter, whose index is clamped to 0 to 39. Index 20 gives
// alpha 28 and beta 9 from the early tables, with tC0 values 1, 2, 3 from standard index 32.
void EarlyThresholds(int32_t index, H264EdgeThresholds* t)
{
    index = std::clamp(index, 0, 39);
    StandardThresholds(index + 12, t); // tC0 of entry k is the standard row k + 12
    // These three assignments must follow the call above, which writes the same fields from the
    // standard tables; of its results only tC0 is kept.
    t->alpha = kEarlyAlpha[index];
    t->beta = kEarlyBeta[index];
    t->quantiser = index;
}

// Vectors are in quarter samples, so a difference of 4 in either component is one whole luma
// sample. A difference of 3 does not count.
bool VectorsDiffer(const int8_t* a, const int8_t* b)
{
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4;
}

// Vector flag of the edge between macroblocks cur and n.
int32_t VectorFlag(const H264ParseState* ps, int32_t cur, int32_t n)
{
    // Callers ask only when neither macroblock is intra. Outside B pictures there is a single
    // vector per macroblock to compare.
    if (ps->pictureType != kPictureB)
        return VectorsDiffer(ps->forwardVectors + 2 * cur, ps->forwardVectors + 2 * n);
    // The kind of cur alone selects the arrays, also for the neighbour. StartPictureArrays zeroes
    // all four B arrays, so a neighbour of the other kind, or a direction it did not code, takes
    // part as a zero vector.
    if (ps->mbInfo[cur].kind == kKindSkippedOrDirect)
        return VectorsDiffer(ps->directForward + 2 * cur, ps->directForward + 2 * n) ||
               VectorsDiffer(ps->directBackward + 2 * cur, ps->directBackward + 2 * n);
    return VectorsDiffer(ps->bForward + 2 * cur, ps->bForward + 2 * n) ||
           VectorsDiffer(ps->bBackward + 2 * cur, ps->bBackward + 2 * n);
}

// Tests the bit 4 * row + col that codedMask holds for a 4x4 luma block; row and col must be 0 to
// 3.
inline bool Coded(uint16_t mask, int32_t row, int32_t col) { return (mask >> (4 * row + col)) & 1u; }

// ---------------------------------------------------------------- intra

struct IntraEdges {
    bool above, left;
};

// Rounded mean of the available edges, each n samples long. n must be 4 or 8, since every value
// other than 4 gets the shift for 8. For n = 4 with 10s above and 13s on the left, the sum 92
// gives (92 + 4) >> 3 = 12. With the 10s alone it is (40 + 2) >> 2 = 10.
int32_t DcValue(const uint8_t* above, const uint8_t* left, int32_t leftStride, int32_t n, bool useAbove,
                bool useLeft)
{
    int32_t sum = 0;
    if (useAbove)
        for (int32_t i = 0; i < n; ++i)
            sum += above[i];
    if (useLeft)
        for (int32_t i = 0; i < n; ++i)
            sum += left[i * leftStride];
    const int32_t shift = n == 4 ? 2 : 3;
    if (useAbove && useLeft)
        return (sum + n) >> (shift + 1);
    if (useAbove || useLeft)
        return (sum + n / 2) >> shift;
    // No edge is available in the top-left block of the picture, which starts from mid-grey.
    return 128;
}

// Intra prediction of an N x N luma block at out (stride) into pred (stride
// predStride; pred may be the block itself, as no predictor reads inside it).
// N is fixed so that each row is one move.
template <int32_t N>
void PredictIntraBlock(uint8_t* pred, int32_t predStride, const uint8_t* out, int32_t stride, int32_t mode,
                       bool aboveAvail, bool leftAvail)
{
    // Both pointers lie just outside the block, and for a block on the picture edge they may point
    // outside the plane. They are therefore read only behind the availability flags.
    const uint8_t* above = out - stride;
    const uint8_t* left = out - 1;
    // Mode 2 repeats the row above and mode 4 the column on the left. When the edge a mode needs
    // is missing, control falls through to DC, which uses whichever edge remains.
    if (mode == 2 && aboveAvail) {
        for (int32_t y = 0; y < N; ++y)
            std::memcpy(pred + y * predStride, above, N);
        return;
    }
    if (mode == 4 && leftAvail) {
        for (int32_t y = 0; y < N; ++y)
            std::memset(pred + y * predStride, left[y * stride], N);
        return;
    }
    // DC, and the modes that have no predictor of their own.
    const int32_t dc = DcValue(above, left, stride, N, aboveAvail, leftAvail);
    for (int32_t y = 0; y < N; ++y)
        std::memset(pred + y * predStride, dc, N);
}

void CopyBlock(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(dst + y * dstStride, src + y * srcStride, size_t(w));
}

// Copies H rows of W bytes (fixed sizes: each row is one move).
template <int32_t W, int32_t H>
inline void CopyRows(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride)
{
    for (int32_t y = 0; y < H; ++y)
        std::memcpy(dst + y * dstStride, src + y * srcStride, W);
}

// Chroma DC prediction of the four 4x4 blocks of one component (8 x 8 packed).
void PredictChromaDc(uint8_t* pred, const uint8_t* out, int32_t stride, bool aboveAvail, bool leftAvail)
{
    // Each block reads the row above the whole component and the column left of it, never a sample
    // of another block here, so the four can be predicted before any chroma residual is added.
    for (int b = 0; b < 4; ++b) {
        const int32_t xo = 4 * (b & 1), yo = 4 * (b >> 1);
        const uint8_t* above = out - stride + xo;
        const uint8_t* left = out + yo * stride - 1;
        int32_t dc;
        // The top-left and bottom-right blocks average both edges when both exist.
        if (xo == yo) {
            dc = DcValue(above, left, stride, 4, aboveAvail, leftAvail);
        } else if (xo > 0) {
            // The top-right block prefers the edge above and takes the left one only when there is
            // nothing above.
            dc = aboveAvail ? DcValue(above, left, stride, 4, true, false)
                            : DcValue(above, left, stride, 4, false, leftAvail);
        } else {
            // The bottom-left block mirrors that: left edge first, then above. If neither exists,
            // DcValue yields 128.
            dc = leftAvail ? DcValue(above, left, stride, 4, false, true)
                           : DcValue(above, left, stride, 4, aboveAvail, false);
        }
        for (int y = 0; y < 4; ++y)
            std::memset(pred + (yo + y) * kChromaBlockStride + xo, dc, 4);
    }
}

// ---------------------------------------------------------------- inter

// Reference region that covers every tap of a block: the block size plus 2
// before and 3 after (luma), or 1 after (chroma).
constexpr int32_t kLumaScratchStride = 32;
constexpr int32_t kChromaScratchStride = 16;

// Source address for a luma block at integer position (ix, iy); positions
// outside the stored border read the nearest stored sample (through scratch).
const uint8_t* LumaSource(const uint8_t* plane, int32_t width, int32_t height, int32_t ix, int32_t iy,
                          uint8_t* scratch, int32_t* stride)
{
    // plane points at sample (0, 0) inside the bordered picture, so negative coordinates down to
    // the border width are valid addresses.
    const int32_t planeStride = width + 2 * kLumaBorder;
    // The filters may touch columns ix - 2 to ix + 18, which is 2 before, 16 in the block and 3
    // after, and rows alike. The plane is used directly only if that whole window is stored.
    if (ix - 2 >= -kLumaBorder && ix + 18 <= width + kLumaBorder - 1 && iy - 2 >= -kLumaBorder &&
        iy + 18 <= height + kLumaBorder - 1) {
        *stride = planeStride;
        return plane + iy * planeStride + ix;
    }
    for (int32_t r = 0; r < 21; ++r) {
        // Clamping to the picture itself gives the same samples as the border would, because
        // StoreReference fills the border with the nearest edge sample.
        const int32_t y = std::clamp(iy - 2 + r, 0, height - 1);
        for (int32_t c = 0; c < 21; ++c) {
            const int32_t x = std::clamp(ix - 2 + c, 0, width - 1);
            scratch[r * kLumaScratchStride + c] = plane[y * planeStride + x];
        }
    }
    *stride = kLumaScratchStride;
    // The returned address is two rows and two columns into scratch, so the taps before the block
    // find their samples. It stays valid only until scratch is written again.
    return scratch + 2 * kLumaScratchStride + 2;
}

// Chroma counterpart of LumaSource. Interpolation needs a 9 x 9 window with nothing before the
// block, so the test starts at ix and iy and the scratch copy is returned from its first sample.
const uint8_t* ChromaSource(const uint8_t* plane, int32_t width, int32_t height, int32_t ix, int32_t iy,
                            uint8_t* scratch, int32_t* stride)
{
    const int32_t planeStride = width + 2 * kChromaBorder;
    if (ix >= -kChromaBorder && ix + 8 <= width + kChromaBorder - 1 && iy >= -kChromaBorder &&
        iy + 8 <= height + kChromaBorder - 1) {
        *stride = planeStride;
        return plane + iy * planeStride + ix;
    }
    for (int32_t r = 0; r < 9; ++r) {
        const int32_t y = std::clamp(iy + r, 0, height - 1);
        for (int32_t c = 0; c < 9; ++c) {
            const int32_t x = std::clamp(ix + c, 0, width - 1);
            scratch[r * kChromaScratchStride + c] = plane[y * planeStride + x];
        }
    }
    *stride = kChromaScratchStride;
    return scratch;
}

// Predicts a macroblock from one reference. With `direct` set, a luma
// prediction at a whole-sample position (every routine copies there) is
// written straight to direct (stride directStride); returns whether it was.
bool PredictInter(const H264ParseState* ps, const H264ReconstructContext* rc, const H264RefPicture& ref,
                  const int8_t* vector, uint8_t* lumaPred, uint8_t* cbPred, uint8_t* crPred,
                  uint8_t* direct = nullptr, int32_t directStride = 0)
{
    // Sized for the luma window of 21 rows. The chroma windows reuse it, so each source must be
    // consumed by its kernel before the next source is fetched.
    alignas(16) uint8_t scratch[21 * kLumaScratchStride];
    const H264KernelTable& k = *rc->kernels;
    // The vector is in quarter luma samples. The shift rounds down and the mask keeps a
    // nonnegative fraction, so negative vectors split correctly: -5 becomes whole part -2 and
    // fraction 3, which is -2 + 3/4 = -1.25 samples.
    const int32_t mx = vector[0], my = vector[1];
    const int32_t x = 16 * ps->mbCol, y = 16 * ps->mbRow;
    int32_t stride;
    const uint8_t* src = LumaSource(ref.y, ps->width, ps->height, x + (mx >> 2), y + (my >> 2), scratch, &stride);
    const H264PredictLumaFn luma = rc->lumaRoutine == kLumaFourTap ? k.predictLumaFourTap
                                   : rc->lumaRoutine == kLumaSixTap ? k.predictLumaSixTap
                                                                    : k.predictLumaBilinear;
    // Both fractions must be zero for the plain copy. When it is taken, lumaPred is left
    // unwritten, and the return value tells the caller so.
    const bool copied = direct && (mx & 3) == 0 && (my & 3) == 0;
    if (copied)
        CopyRows<16, 16>(direct, directStride, src, stride);
    else
        luma(lumaPred, src, stride, mx & 3, my & 3);
    // Chroma has half the resolution, so the same vector counts in eighths of a chroma sample: -5
    // becomes whole part -1 and fraction 3, which is -5/8.
    const int32_t cx = x / 2 + (mx >> 3), cy = y / 2 + (my >> 3);
    src = ChromaSource(ref.cb, ps->width / 2, ps->height / 2, cx, cy, scratch, &stride);
    k.predictChroma(cbPred, src, stride, mx & 7, my & 7);
    src = ChromaSource(ref.cr, ps->width / 2, ps->height / 2, cx, cy, scratch, &stride);
    k.predictChroma(crPred, src, stride, mx & 7, my & 7);
    return copied;
}

} // namespace

// Maps the luma quantiser of the early scale to its chroma quantiser. Values up to 16, negative
// ones included, pass unchanged; above that the table grows more slowly, so 30 becomes 25.
int32_t EarlyChromaQuantiser(int32_t q)
{
    if (q <= 16)
        return q;
    return kEarlyChroma[std::min(q, kScaleHighest) - 17];
}

// Maps a luma quantiser, clamped to 0 to 51, to the chroma one. Below 30 they are equal; 40 reads
// table entry 10 and becomes 36.
int32_t StandardChromaQuantiser(int32_t qpy)
{
    qpy = std::clamp(qpy, 0, 51);
    return qpy < 30 ? qpy : kStandardChroma[qpy - 30];
}

// Derives the residual scales of a frame from its header quantiser and flags. It returns false
// when the quantiser has no scale under those flags, and dq must then not be used, as some of its
// fields may already be overwritten.
bool SelectDequant(int32_t q, int32_t flags, H264Dequant* dq)
{
    const bool transform8x8 = (flags & kFlagTransform8x8) != 0;
    int32_t qpy8x8;
    if (flags & kFlagStandardScale) {
        if (q < kStandardScaleLowest || q > kScaleHighest)
            return false;
        // The standard scale counts 12 steps above the header value.
        const int32_t qpy = q + 12;
        const int32_t qpc = StandardChromaQuantiser(qpy);
        if (qpc < 6)
            return false;
        for (int i = 0; i < 3; ++i) {
            // The remainder picks the row and every six steps double the scale. For q = 20, qpy is
            // 32, so luma[0] is 13 << 5 = 416.
            dq->luma[i] = kNormAdjust4x4[qpy % 6][i] << (qpy / 6);
            dq->chroma[i] = kNormAdjust4x4[qpc % 6][i] << (qpc / 6);
        }
        dq->lumaQuantiser = qpy;
        dq->chromaQuantiser = qpc;
        qpy8x8 = qpy;
    } else {
        if (q < kEarlyScaleLowest || q > kScaleHighest)
            return false;
        // The offset of 8 aligns the early base rows. k and kc must not be negative, since they
        // give both a row index and a shift count. For q = 10, k is 18, and luma[0] is 16 << 3 =
        // 128.
        const int32_t k = q + 8;
        const int32_t kc = EarlyChromaQuantiser(q) + 8;
        for (int i = 0; i < 3; ++i) {
            dq->luma[i] = kEarlyBase[k % 6][i] << (k / 6);
            dq->chroma[i] = kEarlyBase[kc % 6][i] << (kc / 6);
        }
        dq->lumaQuantiser = q;
        dq->chromaQuantiser = EarlyChromaQuantiser(q);
        // The early scale matches the standard one 12 steps up; its 8x8 scales are those.
        qpy8x8 = q + 12;
    }
    if (transform8x8) {
        // Below 12 the shift count qpy8x8 / 6 - 2 would be negative. At 32 it is 3, and the first
        // scale becomes 26 << 3 = 208.
        if (qpy8x8 < 12)
            return false;
        for (int i = 0; i < 6; ++i)
            dq->luma8x8[i] = kNormAdjust8x8[qpy8x8 % 6][i] << (qpy8x8 / 6 - 2);
    } else {
        // Cleared so that no 8x8 scales of an earlier frame stay behind.
        std::fill(dq->luma8x8, dq->luma8x8 + 6, 0);
    }
    return true;
}

// Luma and chroma get their own thresholds, chroma from its mapped quantiser. For q = 20 the
// standard mode uses indexes 32 and 31, while every other mode uses early indexes 20 and 19.
void SelectFilterThresholds(int32_t mode, int32_t q, H264EdgeThresholds* luma, H264EdgeThresholds* chroma)
{
    if (mode == kFilterEdgeStandard) {
        StandardThresholds(q + 12, luma);
        StandardThresholds(StandardChromaQuantiser(q + 12), chroma);
        return;
    }
    // The early tables start at quantiser 0.
    const int32_t lq = std::max(q, 0);
    EarlyThresholds(lq, luma);
    EarlyThresholds(std::max(EarlyChromaQuantiser(q), 0), chroma);
}

// Writes the edge strengths of macroblock (mx, my). Bytes 0 to 15 are the vertical edges, four
// segments for each edge from left to right; bytes 16 to 31 are the horizontal edges from top to
// bottom. source must point to an H264ParseState whose arrays still hold this picture.
void ComputeStrengths(const void* source, int32_t mx, int32_t my, uint8_t* s)
{
    const H264ParseState* ps = static_cast<const H264ParseState*>(source);
    const int32_t mbW = ps->width / 16;
    const bool transform8x8 = (ps->flags & kFlagTransform8x8) != 0;
    const int32_t mb = my * mbW + mx;
    // The outer edges on the left and top of the picture are not visited below and keep this 0.
    std::memset(s, 0, kStrengthBytes);
    const H264MacroblockInfo& cur = ps->mbInfo[mb];
    const bool intra = cur.kind == kKindIntra;
    if (intra) {
        // Skips the four bytes of the outer edge and gives the twelve segments of the inner edges
        // strength 3.
        std::memset(s + 4, 3, 12);
        std::memset(s + 20, 3, 12);
    } else {
        // Bit 4 r + c of `across`: block (r, c) or (r, c - 1) coded; of `down`: (r, c) or (r - 1, c).
        const uint32_t m = cur.codedMask, across = m | (m << 1), down = m | (m << 4);
        // Starting at 1 matters: m << 1 also carries column 3 of one row into column 0 of the
        // next, and those bits are never read here.
        for (int e = 1; e < 4; ++e)
            for (int sg = 0; sg < 4; ++sg) {
                // An inner segment gets 2 when the block on either side has levels, otherwise 0.
                // With only block (1, 1) coded, across has bits 5 and 6, so segment 1 of vertical
                // edges 1 and 2 becomes 2.
                s[4 * e + sg] = uint8_t(((across >> (4 * sg + e)) & 1u) << 1);
                s[16 + 4 * e + sg] = uint8_t(((down >> (4 * e + sg)) & 1u) << 1);
            }
    }
    if (mx > 0) {
        const int32_t n = mb - 1;
        const H264MacroblockInfo& nb = ps->mbInfo[n];
        const bool strong = intra || nb.kind == kKindIntra;
        // The vector flag covers the whole edge, since a macroblock has one vector per direction.
        // It is not computed next to an intra macroblock, where strength 4 applies regardless.
        const int32_t flag = strong ? 0 : VectorFlag(ps, mb, n);
        // Priority is intra 4, then levels on either side 2, then the vector flag as 1 or 0.
        // Column 0 of this macroblock meets column 3 of its left neighbour.
        for (int sg = 0; sg < 4; ++sg)
            s[sg] = strong ? 4 : (Coded(cur.codedMask, sg, 0) || Coded(nb.codedMask, sg, 3)) ? 2 : uint8_t(flag);
    }
    if (my > 0) {
        const int32_t n = mb - mbW;
        const H264MacroblockInfo& nb = ps->mbInfo[n];
        const bool strong = intra || nb.kind == kKindIntra;
        const int32_t flag = strong ? 0 : VectorFlag(ps, mb, n);
        // Same priority for the top edge, where row 0 of this macroblock meets row 3 of the one
        // above.
        for (int sg = 0; sg < 4; ++sg)
            s[16 + sg] =
                strong ? 4 : (Coded(cur.codedMask, 0, sg) || Coded(nb.codedMask, 3, sg)) ? 2 : uint8_t(flag);
    }
    // Edges 1 and 3 run through the middle of 8x8 transform blocks, so they are not filtered. This
    // comes last because the steps above may have set them.
    if (transform8x8)
        for (int e : {1, 3}) {
            std::memset(s + 4 * e, 0, 4);
            std::memset(s + 16 + 4 * e, 0, 4);
        }
}

// The early mode hands the whole picture to one kernel. Other modes go through the macroblocks in
// raster order, so the left and upper neighbours have had their edges filtered first.
void FilterPicture(const H264KernelTable& k, int32_t mode, const H264FilterPicture* picture)
{
    if (mode == kFilterEarly) {
        k.filterPictureEarly(picture);
        return;
    }
    for (int32_t my = 0; my < picture->height / 16; ++my)
        for (int32_t mx = 0; mx < picture->width / 16; ++mx)
            k.filterMacroblockEdges(picture, mx, my);
}

// The four-tap flag wins when both flags are set; with neither, prediction is bilinear.
int32_t LumaRoutine(int32_t flags)
{
    if (flags & kFlagFourTap)
        return kLumaFourTap;
    if (flags & kFlagSixTap)
        return kLumaSixTap;
    return kLumaBilinear;
}

// Writes the macroblock at (mbRow, mbCol) into the output planes. It must be called before the
// next macroblock is parsed, since the levels, cbp, direction and dirtyBlocks in ps belong to the
// current one. parseResult must not be kParseError.
void ReconstructMacroblock(const H264ParseState* ps, const H264ReconstructContext* rc, int32_t parseResult)
{
    const H264KernelTable& k = *rc->kernels;
    const int32_t W = ps->width, cw = W / 2;
    const int32_t mb = ps->mbRow * (W / 16) + ps->mbCol;
    const int32_t x = 16 * ps->mbCol, y = 16 * ps->mbRow;
    // The output planes are packed without borders, so their strides are W and cw, unlike those of
    // the references.
    uint8_t* outY = rc->outY + y * W + x;
    uint8_t* outCb = rc->outCb + (y / 2) * cw + x / 2;
    uint8_t* outCr = rc->outCr + (y / 2) * cw + x / 2;
    const int16_t* levels = ps->coefficients;
    const H264MacroblockInfo& info = ps->mbInfo[mb];

    // A skipped P macroblock has a zero vector and no residual, so it is the same area of refB.
    // The reference strides include the border on both sides.
    if (parseResult == kParseCopy) {
        const int32_t rs = W + 2 * kLumaBorder, crs = cw + 2 * kChromaBorder;
        CopyRows<16, 16>(outY, W, rc->refB.y + y * rs + x, rs);
        CopyRows<8, 8>(outCb, cw, rc->refB.cb + (y / 2) * crs + x / 2, crs);
        CopyRows<8, 8>(outCr, cw, rc->refB.cr + (y / 2) * crs + x / 2, crs);
        return;
    }

    alignas(16) uint8_t lumaPred[256];
    alignas(16) uint8_t cbPred[64];
    alignas(16) uint8_t crPred[64];
    const bool transform8x8 = (ps->flags & kFlagTransform8x8) != 0;

    if (info.kind == kKindIntra) {
        if (transform8x8)
            for (int32_t q = 0; q < 4; ++q) {
                // Prediction and residual alternate block by block, because a later quadrant
                // predicts from the finished samples of earlier ones.
                const int32_t by = 8 * (q >> 1), bx = 8 * (q & 1);
                uint8_t* out = outY + by * W + bx;
                // The map has one entry per 4x4 block. ReadModePair gives all four entries of an
                // 8x8 block the same mode, so its top-left entry is enough.
                const int32_t mode = ps->intraModes[((y + by) / 4) * (W / 4) + (x + bx) / 4];
                // An uncoded block is predicted in place (each predictor reads only
                // samples above and left of the block).
                if ((ps->cbp & (1 << q)) && (ps->dirtyBlocks & (15u << (4 * q)))) {
                    PredictIntraBlock<8>(lumaPred, 16, out, W, mode, y + by > 0, x + bx > 0);
                    k.reconstructLuma8x8(out, W, lumaPred, 16, levels + 64 * q, rc->dq.luma8x8);
                } else {
                    PredictIntraBlock<8>(out, W, out, W, mode, y + by > 0, x + bx > 0);
                }
            }
        else
            for (int32_t block = 0; block < 16; ++block) {
                // Blocks go in raster order, which is sufficient because the predictors read only
                // directly above and directly left.
                const int32_t by = 4 * (block >> 2), bx = 4 * (block & 3);
                uint8_t* out = outY + by * W + bx;
                const int32_t mode = ps->intraModes[((y + by) / 4) * (W / 4) + (x + bx) / 4];
                // codedMask numbers the blocks in the same raster order as this loop and as the
                // groups of 16 levels.
                if (info.codedMask & (1u << block)) {
                    PredictIntraBlock<4>(lumaPred, 16, out, W, mode, y + by > 0, x + bx > 0);
                    k.reconstructLuma4x4(out, W, lumaPred, 16, levels + 16 * block, rc->dq.luma);
                } else {
                    PredictIntraBlock<4>(out, W, out, W, mode, y + by > 0, x + bx > 0);
                }
            }
        // Chroma is predicted into buffers, and the shared end of the function adds the residual
        // or copies them out.
        PredictChromaDc(cbPred, outCb, cw, y > 0, x > 0);
        PredictChromaDc(crPred, outCr, cw, y > 0, x > 0);
    } else {
        const H264RefPicture* first;
        const int8_t* firstVector;
        const H264RefPicture* second = nullptr;
        const int8_t* secondVector = nullptr;
        // Forward prediction in B pictures reads refA and backward prediction refB. P pictures
        // also take their single prediction from refB.
        if (ps->pictureType != kPictureB) {
            first = &rc->refB;
            firstVector = ps->forwardVectors + 2 * mb;
        } else if (info.kind == kKindSkippedOrDirect) {
            // Direct macroblocks combine both references, using the vectors that
            // ComputeDirectVectors scaled while parsing.
            first = &rc->refA;
            firstVector = ps->directForward + 2 * mb;
            second = &rc->refB;
            secondVector = ps->directBackward + 2 * mb;
        } else if (ps->direction == kDirectionBackward) {
            first = &rc->refB;
            firstVector = ps->bBackward + 2 * mb;
        } else {
            first = &rc->refA;
            firstVector = ps->bForward + 2 * mb;
            if (ps->direction == kDirectionBoth) {
                second = &rc->refB;
                secondVector = ps->bBackward + 2 * mb;
            }
        }
        // A single prediction without luma residual may go straight to the picture.
        const bool lumaDone = PredictInter(ps, rc, *first, firstVector, lumaPred, cbPred, crPred,
                                           !second && !(ps->cbp & 15) ? outY : nullptr, W);
        // With a second reference the first call got no direct target, so lumaDone is false and
        // the average formed in lumaPred is still used below.
        if (second) {
            alignas(16) uint8_t lumaPred2[256];
            alignas(16) uint8_t cbPred2[64];
            alignas(16) uint8_t crPred2[64];
            PredictInter(ps, rc, *second, secondVector, lumaPred2, cbPred2, crPred2);
            k.averageLuma(lumaPred, lumaPred2);
            k.averageChroma(cbPred, cbPred2);
            k.averageChroma(crPred, crPred2);
        }
        // Without luma residual the prediction is the macroblock: whole rows.
        if (!(ps->cbp & 15)) {
            if (!lumaDone)
                CopyRows<16, 16>(outY, W, lumaPred, 16);
        } else {
            for (int q = 0; q < 4; ++q) {
                const int32_t qy = 8 * (q >> 1), qx = 8 * (q & 1);
                uint8_t* out = outY + qy * W + qx;
                const uint8_t* pred = lumaPred + qy * 16 + qx;
                // A quadrant whose blocks hold no level is its prediction.
                const uint32_t quadrantBlocks = transform8x8 ? 15u << (4 * q) : 0x33u << (8 * (q >> 1) + 2 * (q & 1));
                // The mask follows the level layout. With 4x4 blocks in raster order, quadrant 3
                // holds blocks 10, 11, 14 and 15, mask 0xCC00, and its levels start at block 10.
                // With the 8x8 transform each quadrant has 64 consecutive levels, so quadrant 3 is
                // mask 0xF000.
                if (!(ps->cbp & (1 << q)) || !(ps->dirtyBlocks & quadrantBlocks))
                    CopyRows<8, 8>(out, W, pred, 16);
                else if (transform8x8)
                    k.reconstructLuma8x8(out, W, pred, 16, levels + 64 * q, rc->dq.luma8x8);
                else
                    k.reconstructLumaQuadrant(out, W, pred, 16, levels + 16 * (2 * (q >> 1) * 4 + 2 * (q & 1)),
                                              rc->dq.luma);
            }
        }
    }
    // A component whose four blocks hold no level is its prediction.
    const bool cbLevels = ps->cbp >= 16 && (ps->dirtyBlocks & (15u << (kCbOffset / 16)));
    // The low four bits of cbp are the luma quadrants, so 16 or more means coded chroma. Cb owns
    // dirty bits 16 to 19 and Cr bits 20 to 23.
    const bool crLevels = ps->cbp >= 16 && (ps->dirtyBlocks & (15u << (kCrOffset / 16)));
    if (cbLevels)
        k.reconstructChroma(outCb, cw, cbPred, levels + kCbOffset, rc->dq.chroma);
    else
        CopyRows<8, 8>(outCb, cw, cbPred, kChromaBlockStride);
    if (crLevels)
        k.reconstructChroma(outCr, cw, crPred, levels + kCrOffset, rc->dq.chroma);
    else
        CopyRows<8, 8>(outCr, cw, crPred, kChromaBlockStride);
}

// Copies a packed picture into a reference and extends its edges. The pointers in ref address
// sample (0, 0), so each plane needs its full border allocated before and after them.
void StoreReference(const H264RefPicture& ref, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    int32_t width, int32_t height)
{
    struct Plane {
        uint8_t* dst;
        const uint8_t* src;
        int32_t w, h, border;
    } planes[3] = {{ref.y, y, width, height, kLumaBorder},
                   {ref.cb, cb, width / 2, height / 2, kChromaBorder},
                   {ref.cr, cr, width / 2, height / 2, kChromaBorder}};
    for (const Plane& p : planes) {
        const int32_t stride = p.w + 2 * p.border;
        for (int32_t r = 0; r < p.h; ++r) {
            uint8_t* row = p.dst + r * stride;
            std::memcpy(row, p.src + r * p.w, size_t(p.w));
            // Repeats the first and last sample of the row into the side borders.
            std::memset(row - p.border, row[0], size_t(p.border));
            std::memset(row + p.w, row[p.w - 1], size_t(p.border));
        }
        // Runs after the side borders are filled, because whole strides are copied and the corners
        // take their samples from those borders.
        for (int32_t r = 1; r <= p.border; ++r) {
            std::memcpy(p.dst - r * stride - p.border, p.dst - p.border, size_t(stride));
            std::memcpy(p.dst + (p.h - 1 + r) * stride - p.border, p.dst + (p.h - 1) * stride - p.border,
                        size_t(stride));
        }
    }
}

bool DeflashThresholds(int32_t q, H264DeflashThresholds* t)
{
    // Below 7 the pass is off. From 7 on, k is at least 3 * 1 / 2 = 1, so the thresholds are
    // nonzero.
    if (q < 7)
        return false;
    // factor 1.5, 1.75 or 2 times (q - 6), truncated.
    const int32_t k = q < 15 ? 3 * (q - 6) / 2 : q < 20 ? 7 * (q - 6) / 4 : 2 * (q - 6);
    // For q = 10, k is 3 * 4 / 2 = 6 and the thresholds are 48, 96 and 192. For q = 16, k is 7 *
    // 10 / 4 = 17, giving 136, 272 and 544.
    t->t0 = 8 * k;
    t->t1 = 16 * k;
    t->t2 = 32 * k;
    return true;
}

// Processes count luma pictures in place and in order. The map holds one entry per 4x4 block plus
// a frame of one entry on each side, and it carries over between pictures and calls.
void RunDeflash(const H264KernelTable& k, uint8_t* const* luma, int32_t count, int32_t lumaStride, int32_t width,
                int32_t height, int32_t quantiser, bool keyGroup, const H264DeflashState& state)
{
    H264DeflashThresholds t;
    // On this return the pictures, the map and previousLuma all stay unchanged.
    if (count <= 0 || !DeflashThresholds(quantiser, &t))
        return;
    const int32_t mbW = width / 16, mbH = height / 16;
    const int32_t mapStride = width / 4 + 2, mapRows = height / 4 + 2;
    uint16_t* map = state.map;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* cur = luma[i];
        // The first picture follows the one saved by the previous call, which is packed with
        // stride width. Later ones follow their predecessor in this run, which has already been
        // processed.
        const uint8_t* prev = i == 0 ? state.previousLuma : luma[i - 1];
        const int32_t prevStride = i == 0 ? width : lumaStride;
        for (int32_t my = 0; my < mbH; ++my)
            for (int32_t mx = 0; mx < mbW; ++mx) {
                const int32_t mb = my * mbW + mx;
                uint16_t* entry = map + (4 * my + 1) * mapStride + 4 * mx + 1;
                const int8_t* v = state.forwardVectors + 2 * mb;
                // Still means that both components are under one whole sample. The same vectors
                // serve every picture of the run, and keyGroup makes them irrelevant.
                const bool still = state.availability[mb] == kVectorAvailable && std::abs(v[0]) <= 3 &&
                                   std::abs(v[1]) <= 3;
                if (keyGroup || still) {
                    // prev and cur can be passed in place only when they share a stride; this can
                    // differ only for the first picture.
                    if (prevStride == lumaStride) {
                        k.deflashBlocks(cur + 16 * my * lumaStride + 16 * mx, prev + 16 * my * prevStride + 16 * mx,
                                        lumaStride, entry, mapStride, &t);
                    } else {
                        // The kernel takes one stride; bring the previous area to it.
                        alignas(16) uint8_t area[16 * 16];
                        CopyRows<16, 16>(area, 16, prev + 16 * my * prevStride + 16 * mx, prevStride);
                        alignas(16) uint8_t curArea[16 * 16];
                        CopyRows<16, 16>(curArea, 16, cur + 16 * my * lumaStride + 16 * mx, lumaStride);
                        k.deflashBlocks(curArea, area, 16, entry, mapStride, &t);
                        // The kernel worked on the copy, so its result has to be written back to
                        // the picture.
                        CopyRows<16, 16>(cur + 16 * my * lumaStride + 16 * mx, lumaStride, curArea, 16);
                    }
                } else {
                    // A moving macroblock is left unfiltered, and its sixteen entries are set to
                    // the highest threshold, 192 for quantiser 10.
                    for (int r = 0; r < 4; ++r)
                        for (int c = 0; c < 4; ++c)
                            entry[r * mapStride + c] = uint16_t(t.t2);
                }
            }
        // Border refresh: rows first, then the first and last entry of every row.
        std::memcpy(map, map + mapStride, size_t(mapStride) * 2);
        // The byte count is twice the stride because entries are 16 bits wide.
        std::memcpy(map + (mapRows - 1) * mapStride, map + (mapRows - 2) * mapStride, size_t(mapStride) * 2);
        for (int32_t r = 0; r < mapRows; ++r) {
            // Coming after the row copies, this also gives the four corners the value of the
            // nearest inner entry.
            map[r * mapStride] = map[r * mapStride + 1];
            map[r * mapStride + mapStride - 1] = map[r * mapStride + mapStride - 2];
        }
    }
    // Saves the last processed picture, packed, as the predecessor of the first picture in the
    // next call.
    CopyBlock(state.previousLuma, width, luma[count - 1], lumaStride, width, height);
}

} // namespace morvik::h264
