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

struct Neighbour {
    bool available;
    int32_t h, v;
};

Neighbour ReadNeighbour(const int8_t* vectors, const int8_t* avail, int32_t index)
{
    return {avail[index] == kVectorAvailable, vectors[2 * index], vectors[2 * index + 1]};
}

int32_t Median3(int32_t a, int32_t b, int32_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Vector prediction from the left, above and diagonal (above-right, or
// above-left in the last column) macroblocks.
void PredictVector(const H264ParseState* ps, const int8_t* vectors, const int8_t* avail, int32_t* h,
                   int32_t* v)
{
    const int32_t mbW = ps->width / 16;
    const int32_t index = ps->mbRow * mbW + ps->mbCol;
    const Neighbour outside{false, 0, 0};
    const Neighbour left = ps->mbCol > 0 ? ReadNeighbour(vectors, avail, index - 1) : outside;
    Neighbour above = outside;
    Neighbour diagonal = outside;
    if (ps->mbRow > 0) {
        above = ReadNeighbour(vectors, avail, index - mbW);
        if (ps->mbCol < mbW - 1)
            diagonal = ReadNeighbour(vectors, avail, index - mbW + 1);
        else if (ps->mbCol > 0)
            diagonal = ReadNeighbour(vectors, avail, index - mbW - 1);
    }
    const int count = int(left.available) + int(above.available) + int(diagonal.available);
    if (count == 0) {
        *h = 0;
        *v = 0;
    } else if (count == 1) {
        const Neighbour& n = left.available ? left : above.available ? above : diagonal;
        *h = n.h;
        *v = n.v;
    } else {
        *h = Median3(left.h, above.h, diagonal.h);
        *v = Median3(left.v, above.v, diagonal.v);
    }
}

// Reads one coded vector into vectors/avail at the current macroblock; false
// on a parse error or a vector outside its range.
bool ReadVector(H264ParseState* ps, int8_t* vectors, int8_t* avail)
{
    int32_t h, v, dh, dv;
    PredictVector(ps, vectors, avail, &h, &v);
    if (!ReaderSe(&ps->reader, &dh) || !ReaderSe(&ps->reader, &dv))
        return false;
    const int8_t vh = int8_t(uint8_t(h + dh));
    const int8_t vv = int8_t(uint8_t(v + dv));
    const int32_t index = ps->mbRow * (ps->width / 16) + ps->mbCol;
    vectors[2 * index] = vh;
    vectors[2 * index + 1] = vv;
    avail[index] = kVectorAvailable;
    const int32_t x = 4 * (ps->mbCol * 16 + kVectorMargin) + vh;
    const int32_t y = 4 * (ps->mbRow * 16 + kVectorMargin) + vv;
    return x >= 0 && x < 4 * (ps->width + kVectorReach) && y >= 0 && y < 4 * (ps->height + kVectorReach);
}

int32_t ScaleDirect(int32_t numerator, int32_t value, int32_t groupSize, bool makeEven)
{
    int32_t r = numerator * value / groupSize;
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

int8_t ModeAt(const H264ParseState* ps, int32_t blockRow, int32_t blockCol)
{
    if (blockRow < 0 || blockCol < 0)
        return -1;
    return ps->intraModes[blockRow * (ps->width / 4) + blockCol];
}

void SetModes(H264ParseState* ps, int32_t blockRow, int32_t blockCol, int32_t size, int8_t mode)
{
    for (int32_t r = 0; r < size; ++r)
        for (int32_t c = 0; c < size; ++c)
            ps->intraModes[(blockRow + r) * (ps->width / 4) + blockCol + c] = mode;
}

// One pair code: modes of the left block and of the block beside it (both of
// size blocks of 4x4, at 4x4 coordinates blockRow, blockCol).
bool ReadModePair(H264ParseState* ps, int32_t blockRow, int32_t blockCol, int32_t size)
{
    const int32_t code = ReaderUe(&ps->reader);
    if (code < 0 || code > kMaxIntraPairCode)
        return false;
    const int8_t above1 = ModeAt(ps, blockRow - 1, blockCol);
    const int8_t left1 = ModeAt(ps, blockRow, blockCol - 1);
    const int8_t m1 = kIntraModeContext[above1 + 1][left1 + 1][kIntraPairRanks[code][0]];
    SetModes(ps, blockRow, blockCol, size, m1);
    const int8_t above2 = ModeAt(ps, blockRow - 1, blockCol + size);
    const int8_t m2 = kIntraModeContext[above2 + 1][m1 + 1][kIntraPairRanks[code][1]];
    SetModes(ps, blockRow, blockCol + size, size, m2);
    return true;
}

bool ReadIntraModes(H264ParseState* ps)
{
    const int32_t row = ps->mbRow * 4;
    const int32_t col = ps->mbCol * 4;
    if (ps->flags & kFlagTransform8x8) {
        for (int32_t r = 0; r < 4; r += 2)
            if (!ReadModePair(ps, row + r, col, 2))
                return false;
        return true;
    }
    // Pairs in the order (0, 0-1), (1, 0-1), (0, 2-3), (1, 2-3), then the lower half alike.
    static constexpr uint8_t kPairOrder[8][2] = {{0, 0}, {1, 0}, {0, 2}, {1, 2},
                                                 {2, 0}, {3, 0}, {2, 2}, {3, 2}};
    for (const auto& p : kPairOrder)
        if (!ReadModePair(ps, row + p[0], col + p[1], 1))
            return false;
    return true;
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
}

int32_t ParseMacroblock(H264ParseState* ps)
{
    const int32_t mbW = ps->width / 16;
    const int32_t index = ps->mbRow * mbW + ps->mbCol;
    H264MacroblockInfo* info = &ps->mbInfo[index];
    info->codedMask = 0;
    ps->cbp = 0;
    const bool isB = ps->pictureType == kPictureB;
    const bool isP = ps->pictureType == kPictureP;

    // 1. Skip run.
    bool skipped = false;
    if (isB || isP) {
        if (ps->skipRun == -1) {
            ps->skipRun = ReaderUe(&ps->reader);
            if (ps->skipRun < 0)
                return kParseError;
        }
        if (ps->skipRun > 0) {
            --ps->skipRun;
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
        const int32_t code = ReaderUe(&ps->reader);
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
            if (!ReadVector(ps, ps->forwardVectors, ps->availability))
                return kParseError;
        } else {
            if ((direction == kDirectionForward || direction == kDirectionBoth) &&
                !ReadVector(ps, ps->bForward, ps->bForwardAvailability))
                return kParseError;
            if ((direction == kDirectionBackward || direction == kDirectionBoth) &&
                !ReadVector(ps, ps->bBackward, ps->bBackwardAvailability))
                return kParseError;
        }
    }

    // 5. Intra modes.
    if (kind == kKindIntra) {
        if (!ReadIntraModes(ps))
            return kParseError;
    } else {
        SetModes(ps, ps->mbRow * 4, ps->mbCol * 4, 4, 0);
    }

    if (skipped)
        return isP ? kParseCopy : kParseReconstruct;

    // 6. Coded block pattern.
    const int32_t code = ReaderUe(&ps->reader);
    if (code < 0 || code > kMaxCbpCode)
        return kParseError;
    ps->cbp = kind == kKindIntra ? kCbpIntra[code] : kCbpInter[code];

    // 7. Residual.
    if (ps->cbp != 0 && !ParseResidual(ps, info))
        return kParseError;
    return kParseReconstruct;
}

} // namespace morvik::h264
