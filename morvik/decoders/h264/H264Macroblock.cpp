#include "morvik/decoders/h264/H264Macroblock.h"

#include <algorithm>
#include <cstring>

namespace morvik::h264 {

namespace {

constexpr int32_t kMaxIntraPairCode = 35;
constexpr int32_t kMaxCbpCode = 47;
constexpr int32_t kBIntraCode = 23;
constexpr int32_t kPIntraKind = 6;
constexpr int32_t kPMaxInterKind = 3;
// Range test margin: a block's top-left sample lies between -16 and W + 12.
constexpr int32_t kVectorMargin = 16;
constexpr int32_t kVectorReach = 28;

int32_t Median3(int32_t a, int32_t b, int32_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// What the steps of one macroblock share: the reader (kept in registers while
// the macroblock is read) and the macroblock's place.
struct Place {
    H264ParseState* ps;
    H264BitReader r;
    int32_t mbW;
    int32_t row, col, index;
    int32_t modeStride; // 4x4 blocks in a row of the picture
};

// Vector prediction from the left, above and diagonal (above-right, or
// above-left in the last column) macroblocks.
[[gnu::always_inline]] inline void PredictVector(const Place& m, const int8_t* vectors, const int8_t* avail,
                                                 int32_t* h, int32_t* v)
{
    // Each neighbour: its index, or -1 outside the picture.
    const int32_t left = m.col > 0 ? m.index - 1 : -1;
    int32_t above = -1, diagonal = -1;
    if (m.row > 0) {
        above = m.index - m.mbW;
        diagonal = m.col < m.mbW - 1 ? above + 1 : m.col > 0 ? above - 1 : -1;
    }
    int32_t nh[3], nv[3], count = 0, oneH = 0, oneV = 0;
    const int32_t neighbours[3] = {left, above, diagonal};
    for (int k = 0; k < 3; ++k) {
        const int32_t n = neighbours[k];
        const bool inside = n >= 0;
        const bool available = inside && avail[n] == kVectorAvailable;
        nh[k] = inside ? vectors[2 * n] : 0;
        nv[k] = inside ? vectors[2 * n + 1] : 0;
        count += available;
        // With at most one neighbour available, the sum of the available ones is the prediction.
        oneH += available ? nh[k] : 0;
        oneV += available ? nv[k] : 0;
    }
    if (count >= 2) {
        *h = Median3(nh[0], nh[1], nh[2]);
        *v = Median3(nv[0], nv[1], nv[2]);
    } else {
        *h = oneH;
        *v = oneV;
    }
}

// Reads one coded vector into vectors/avail at the current macroblock; false
// on a parse error or a vector outside its range.
[[gnu::always_inline]] inline bool ReadVector(Place& m, int8_t* vectors, int8_t* avail)
{
    int32_t h, v, dh, dv;
    PredictVector(m, vectors, avail, &h, &v);
    if (!ReaderSe(&m.r, &dh) || !ReaderSe(&m.r, &dv))
        return false;
    const int8_t vh = int8_t(uint8_t(h + dh));
    const int8_t vv = int8_t(uint8_t(v + dv));
    vectors[2 * m.index] = vh;
    vectors[2 * m.index + 1] = vv;
    avail[m.index] = kVectorAvailable;
    const int32_t x = 4 * (m.col * 16 + kVectorMargin) + vh;
    const int32_t y = 4 * (m.row * 16 + kVectorMargin) + vv;
    return x >= 0 && x < 4 * (m.ps->width + kVectorReach) && y >= 0 && y < 4 * (m.ps->height + kVectorReach);
}

// numerator * value / groupSize truncated toward zero; the usual group sizes
// divide by a constant.
int32_t ScaleDirect(int32_t numerator, int32_t value, int32_t groupSize, bool makeEven)
{
    const int32_t p = numerator * value;
    int32_t r;
    switch (groupSize) {
    case 1: r = p; break;
    case 2: r = p / 2; break;
    case 3: r = p / 3; break;
    default: r = p / groupSize; break;
    }
    if (makeEven)
        r = r / 2 * 2;
    return r;
}

void ComputeDirectVectors(H264ParseState* ps, int32_t index)
{
    int32_t fh = 0, fv = 0, bh = 0, bv = 0;
    const int32_t g = ps->groupSize;
    if (g > 0) {
        const int32_t ch = ps->forwardVectors[2 * index];
        const int32_t cv = ps->forwardVectors[2 * index + 1];
        const int32_t n = ps->bNumber;
        const bool makeEven = (ps->flags & (kFlagSixTap | kFlagFourTap)) == 0;
        fh = ScaleDirect(n, ch, g, makeEven);
        fv = ScaleDirect(n, cv, g, makeEven);
        bh = ScaleDirect(n - g, ch, g, makeEven);
        bv = ScaleDirect(n - g, cv, g, makeEven);
    }
    ps->directForward[2 * index] = int8_t(fh);
    ps->directForward[2 * index + 1] = int8_t(fv);
    ps->directBackward[2 * index] = int8_t(bh);
    ps->directBackward[2 * index + 1] = int8_t(bv);
}

// Sets the modes of a square of Size x Size 4x4 blocks from p (row stride stride).
template <int Size>
[[gnu::always_inline]] inline void SetModes(int8_t* p, int32_t stride, int8_t mode)
{
    for (int r = 0; r < Size; ++r)
        std::memset(p + r * stride, mode, Size);
}

// One pair code: modes of the left block and of the block beside it (both of
// Size x Size 4x4 blocks, at 4x4 coordinates blockRow, blockCol).
template <int Size>
[[gnu::always_inline]] inline bool ReadModePair(Place& m, int8_t* modes, int32_t stride, int32_t blockRow,
                                                int32_t blockCol)
{
    const int32_t code = ReaderUe(&m.r);
    if (code < 0 || code > kMaxIntraPairCode)
        return false;
    int8_t* at = modes + blockRow * stride + blockCol;
    const int8_t above1 = blockRow > 0 ? at[-stride] : -1;
    const int8_t left1 = blockCol > 0 ? at[-1] : -1;
    const int8_t above2 = blockRow > 0 ? at[Size - stride] : -1;
    const int8_t m1 = kIntraModeContext[above1 + 1][left1 + 1][kIntraPairRanks[code][0]];
    const int8_t m2 = kIntraModeContext[above2 + 1][m1 + 1][kIntraPairRanks[code][1]];
    SetModes<Size>(at, stride, m1);
    SetModes<Size>(at + Size, stride, m2);
    return true;
}

[[gnu::always_inline]] inline bool ReadIntraModes(Place& m)
{
    const int32_t row = m.row * 4;
    const int32_t col = m.col * 4;
    const int32_t stride = m.modeStride;
    int8_t* modes = m.ps->intraModes;
    if (m.ps->flags & kFlagTransform8x8) {
        for (int32_t r = 0; r < 4; r += 2)
            if (!ReadModePair<2>(m, modes, stride, row + r, col))
                return false;
        return true;
    }
    // Pairs in the order (0, 0-1), (1, 0-1), (0, 2-3), (1, 2-3), then the lower half alike.
    static constexpr uint8_t kPairOrder[8][2] = {{0, 0}, {1, 0}, {0, 2}, {1, 2},
                                                 {2, 0}, {3, 0}, {2, 2}, {3, 2}};
    for (const auto& p : kPairOrder)
        if (!ReadModePair<1>(m, modes, stride, row + p[0], col + p[1]))
            return false;
    return true;
}

// Result of the steps before the residual: a parse result, or this when the
// residual follows.
constexpr int32_t kResidualFollows = 2;

// Steps 1 to 6 of a macroblock; the reader advances in m.r.
[[gnu::always_inline]] inline int32_t ParseHeader(Place& m, H264MacroblockInfo* info)
{
    H264ParseState* ps = m.ps;
    const int32_t index = m.index;
    const bool isB = ps->pictureType == kPictureB;
    const bool isP = ps->pictureType == kPictureP;

    // 1. Skip run.
    bool skipped = false;
    if (isB || isP) {
        int32_t run = ps->skipRun;
        if (run == -1) {
            run = ReaderUe(&m.r);
            if (run < 0) {
                ps->skipRun = run;
                return kParseError;
            }
        }
        if (run > 0) {
            ps->skipRun = run - 1;
            skipped = true;
        } else {
            ps->skipRun = -1;
        }
    }

    // 2. Macroblock type.
    int16_t kind = kKindSkippedOrDirect;
    int32_t direction = kDirectionBoth;
    bool direct = false;
    if (skipped) {
        direct = isB;
        direction = isB ? kDirectionBoth : kDirectionForward;
    } else {
        const int32_t code = ReaderUe(&m.r);
        if (code < 0)
            return kParseError;
        if (ps->pictureType == kPictureI) {
            if (code != 0)
                return kParseError;
            kind = kKindIntra;
            direction = kDirectionIntra;
        } else if (isP) {
            const int32_t k = code + 1;
            if (k <= kPMaxInterKind) {
                kind = int16_t(k);
                direction = kDirectionForward;
            } else if (k == kPIntraKind) {
                kind = kKindIntra;
                direction = kDirectionIntra;
            } else {
                return kParseError;
            }
        } else {
            if (code == 0) {
                direct = true;
            } else if (code <= 3) {
                kind = kKindInter;
                direction = code - 1;
            } else if (code == kBIntraCode) {
                kind = kKindIntra;
                direction = kDirectionIntra;
            } else {
                return kParseError;
            }
        }
    }
    info->kind = kind;
    ps->direction = direction;

    // 3. Skipped and direct macroblocks.
    if (direct)
        ComputeDirectVectors(ps, index);
    if (skipped && isP) {
        ps->forwardVectors[2 * index] = 0;
        ps->forwardVectors[2 * index + 1] = 0;
        ps->availability[index] = kVectorAvailable;
    }

    // 4. Coded vectors.
    if (kind != kKindIntra && kind != kKindSkippedOrDirect) {
        if (isP) {
            if (!ReadVector(m, ps->forwardVectors, ps->availability))
                return kParseError;
        } else {
            if ((direction == kDirectionForward || direction == kDirectionBoth) &&
                !ReadVector(m, ps->bForward, ps->bForwardAvailability))
                return kParseError;
            if ((direction == kDirectionBackward || direction == kDirectionBoth) &&
                !ReadVector(m, ps->bBackward, ps->bBackwardAvailability))
                return kParseError;
        }
    }

    // 5. Intra modes.
    if (kind == kKindIntra) {
        if (!ReadIntraModes(m))
            return kParseError;
    } else {
        SetModes<4>(ps->intraModes + 4 * m.row * m.modeStride + 4 * m.col, m.modeStride, 0);
    }

    if (skipped)
        return isP ? kParseCopy : kParseReconstruct;

    // 6. Coded block pattern.
    const int32_t code = ReaderUe(&m.r);
    if (code < 0 || code > kMaxCbpCode)
        return kParseError;
    ps->cbp = kind == kKindIntra ? kCbpIntra[code] : kCbpInter[code];
    return ps->cbp != 0 ? kResidualFollows : kParseReconstruct;
}

} // namespace

void StartPictureArrays(H264ParseState* ps)
{
    const size_t c = size_t(ps->width / 16) * size_t(ps->height / 16);
    if (ps->pictureType == kPictureB) {
        std::memset(ps->bForward, 0, 2 * c);
        std::memset(ps->bBackward, 0, 2 * c);
        std::memset(ps->directForward, 0, 2 * c);
        std::memset(ps->directBackward, 0, 2 * c);
        std::memset(ps->bForwardAvailability, 0xFF, c);
        std::memset(ps->bBackwardAvailability, 0xFF, c);
    } else {
        std::memset(ps->forwardVectors, 0, 2 * c);
        std::memset(ps->availability, 0xFF, c);
    }
    ps->skipRun = -1;
    ps->dirtyBlocks = kAllCoefficientBlocks;
}

int32_t ParseMacroblock(H264ParseState* ps)
{
    const int32_t mbW = ps->width / 16;
    Place m{ps, ps->reader, mbW, ps->mbRow, ps->mbCol, ps->mbRow * mbW + ps->mbCol, ps->width / 4};
    H264MacroblockInfo* info = &ps->mbInfo[m.index];
    info->codedMask = 0;
    ps->cbp = 0;
    int32_t result = ParseHeader(m, info);
    ps->reader = m.r;
    // 7. Residual.
    if (result == kResidualFollows)
        result = ParseResidual(ps, info) ? kParseReconstruct : kParseError;
    return result;
}

} // namespace morvik::h264
