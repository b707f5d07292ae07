// Coefficient lists, the three macroblock kinds and the picture loops of the
// MPEG-4-kind format.
#include <cstring>

#include "morvik/decoders/mpeg4/Mpeg4Dec.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

namespace morvik::mpeg4 {

namespace {

constexpr uint32_t kMaxPatternCode = 31;
constexpr uint32_t kMaxSampleCode = 8;
constexpr uint32_t kMbTypeIntra = 1;

// One list: codes until an end code or until the position passes `last`.
// False when the list is empty (coef untouched).
[[gnu::always_inline]] inline bool ReadList(Mpeg4BitReader* reader, const LevelRunTable& t, const uint8_t* scan,
                                            int32_t p, int32_t last, int16_t* coef)
{
    // The reader's state stays in registers for the list.
    Mpeg4BitReader r = *reader;
    const int32_t first = p;
    for (;;) {
        // The end code is the single bit 1: found without the look-up.
        if (int64_t(r.cache) < 0) {
            SkipReloading(&r, 1);
            break;
        }
        // Short codes in one look-up by the next bits, longer ones by their number.
        const ShortCode s = t.shortCode[r.cache >> (64 - kShortCodeBits)];
        LevelRunEntry e;
        if (s.length) {
            SkipReloading(&r, s.length);
            e = LevelRunEntry{s.level, s.run, 0};
        } else {
            e = t.entry[ReadCodeNumber(&r)];
        }
        coef[scan[(p + e.run) & 15]] = e.level;
        p += e.run + 1;
        if (p > last)
            break;
    }
    *reader = r;
    // Every code moves the position on.
    return p != first;
}

// Fixed sizes, so the row copies are single moves.
template <int32_t N>
void CopyRect(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride)
{
    for (int32_t j = 0; j < N; ++j)
        std::memcpy(dst + j * dstStride, src + j * srcStride, size_t(N));
}

// The co-located macroblock of `from` into cur: skipped and corrupt macroblocks.
void CopyColocated(const Mpeg4PictureContext& c, const Mpeg4Planes* from, int32_t x, int32_t y)
{
    const int32_t w = c.cur->width, cw = w / 2, co = y / 2 * cw + x / 2;
    CopyRect<16>(c.cur->y + y * w + x, w, from->y + y * w + x, w);
    CopyRect<8>(c.cur->cb + co, cw, from->cb + co, cw);
    CopyRect<8>(c.cur->cr + co, cw, from->cr + co, cw);
}

// Full-sample block of a reference at a clamped origin into the macroblock
// at (x, y) of cur.
void PredictCopy(const Mpeg4PictureContext& c, const Mpeg4Planes* from, int32_t x, int32_t y, int32_t fromX,
                 int32_t fromY)
{
    const int32_t w = from->width, cw = w / 2;
    fromX = ClampOrigin(fromX, w - 16);
    fromY = ClampOrigin(fromY, from->height - 16);
    const int32_t fo = fromY / 2 * cw + fromX / 2, co = y / 2 * cw + x / 2;
    CopyRect<16>(c.cur->y + y * w + x, w, from->y + fromY * w + fromX, w);
    CopyRect<8>(c.cur->cb + co, cw, from->cb + fo, cw);
    CopyRect<8>(c.cur->cr + co, cw, from->cr + fo, cw);
}

int32_t PatternOf(uint32_t k) { return int32_t(kMaxPatternCode) - int32_t(k); }

// Residual of an inter macroblock over its prediction, already in the
// picture (P and B).
void InterResidual(Mpeg4BitReader* reader, const Mpeg4PictureContext& c, int32_t x, int32_t y, int32_t pattern)
{
    // The reader's state stays in registers for the macroblock.
    Mpeg4BitReader local = *reader;
    Mpeg4BitReader* const r = &local;
    const Mpeg4KernelTable& k = *c.kernels;
    const int32_t w = c.cur->width, cw = w / 2, co = y / 2 * cw + x / 2;
    const LevelRunTable& inter = *c.inter;
    alignas(16) int16_t coef[64] = {};
    // Coded blocks add their residual to the prediction in place.
    uint8_t* const luma = c.cur->y + y * w + x;
    // The four lists of an 8x8 block, then its blocks with codes (an empty
    // list leaves the prediction as it is).
    auto quadrant = [&](uint8_t* dst, int32_t stride, int32_t qp) __attribute__((always_inline)) {
        uint32_t coded = 0;
        for (int32_t b = 0; b < 4; ++b)
            coded |= uint32_t(ReadList(r, inter, kSingleScan, 0, 15, coef + 16 * b)) << b;
        if (coded)
            k.reconstructInterQuadrant(dst, stride, coef, coded, qp);
    };
    for (int32_t q = 0; q < 4; ++q)
        if ((pattern >> q) & 1)
            quadrant(luma + (q >> 1) * 8 * w + (q & 1) * 8, w, c.qpInter);
    // Chroma likewise, an 8x8 block of four sub-blocks per plane.
    const int32_t qpc = kChromaQp[c.qpInter];
    for (int32_t plane = 0; plane < 2; ++plane) {
        uint8_t* dst = (plane == 0 ? c.cur->cb : c.cur->cr) + co;
        if (pattern / 16)
            quadrant(dst, cw, qpc);
    }
    *reader = local;
}

// The four chroma DC values of the 8x8 block at (cx, cy).
void PredictChromaDc(const uint8_t* plane, int32_t cw, int32_t cx, int32_t cy, int32_t* dc)
{
    int32_t t0 = 0, t1 = 0, l0 = 0, l1 = 0;
    if (cy > 0)
        for (int32_t i = 0; i < 4; ++i) {
            t0 += plane[(cy - 1) * cw + cx + i];
            t1 += plane[(cy - 1) * cw + cx + 4 + i];
        }
    if (cx > 0)
        for (int32_t j = 0; j < 4; ++j) {
            l0 += plane[(cy + j) * cw + cx - 1];
            l1 += plane[(cy + 4 + j) * cw + cx - 1];
        }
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

int32_t LumaDc(const uint8_t* plane, int32_t w, int32_t bx, int32_t by)
{
    int32_t t = 0, l = 0;
    if (by > 0)
        for (int32_t i = 0; i < 4; ++i)
            t += plane[(by - 1) * w + bx + i];
    if (bx > 0)
        for (int32_t j = 0; j < 4; ++j)
            l += plane[(by + j) * w + bx - 1];
    if (bx > 0 && by > 0)
        return (t + l + 4) >> 3;
    if (by > 0)
        return (t + 2) >> 2;
    if (bx > 0)
        return (l + 2) >> 2;
    return 128;
}

int32_t MotionIndex(const Mpeg4PictureContext& c, int32_t x, int32_t y) { return (y / 16) * c.mbWidth + x / 16; }

} // namespace

void ReadInterBlock(Mpeg4BitReader* r, int16_t* coef)
{
    ReadList(r, InterLevelRuns(), kSingleScan, 0, 15, coef);
}

void ReadIntraBlock(Mpeg4BitReader* r, int16_t* coef)
{
    const LevelRunTable& t = IntraLevelRuns();
    ReadList(r, t, kDoubleScan, 0, 7, coef);
    ReadList(r, t, kDoubleScan, 8, 15, coef);
}

namespace {

// ReadIntraBlock telling whether either list held a code.
bool ReadIntraLists(Mpeg4BitReader* r, const LevelRunTable& t, int16_t* coef)
{
    const bool first = ReadList(r, t, kDoubleScan, 0, 7, coef);
    return ReadList(r, t, kDoubleScan, 8, 15, coef) || first;
}

void FillDc4x4(uint8_t* dst, int32_t stride, int32_t dc)
{
    // Four bytes of dc (0..255) in one word per row.
    const uint32_t row = uint32_t(dc & 0xFF) * 0x01010101u;
    for (int32_t j = 0; j < 4; ++j)
        std::memcpy(dst + j * stride, &row, 4);
}

} // namespace

bool DecodeIntraMacroblock(Mpeg4BitReader* r, const Mpeg4PictureContext& c, int32_t x, int32_t y, int32_t qp)
{
    const uint32_t code = ReadCodeNumber(r);
    if (code > kMaxPatternCode) {
        // Corrupt: the newest reference's block stands in (in every picture type).
        CopyColocated(c, c.bwd, x, y);
        return false;
    }
    const int32_t pattern = PatternOf(code);
    const Mpeg4KernelTable& k = *c.kernels;
    const int32_t w = c.cur->width, cw = w / 2;
    const LevelRunTable& intra = *c.intra;
    alignas(16) int16_t coef[64] = {};
    for (int32_t q = 0; q < 4; ++q)
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t bx = x + (q & 1) * 8 + (b & 1) * 4, by = y + (q >> 1) * 8 + (b >> 1) * 4;
            uint8_t* dst = c.cur->y + by * w + bx;
            const int32_t dc = LumaDc(c.cur->y, w, bx, by);
            // Without codes the block is its DC value.
            if (((pattern >> q) & 1) && ReadIntraLists(r, intra, coef))
                k.reconstructIntraLuma4x4(dst, w, dc, coef, qp);
            else
                FillDc4x4(dst, w, dc);
        }
    const int32_t cx = x / 2, cy = y / 2;
    for (int32_t plane = 0; plane < 2; ++plane) {
        uint8_t* pl = plane == 0 ? c.cur->cb : c.cur->cr;
        int32_t dc[4];
        PredictChromaDc(pl, cw, cx, cy, dc);
        uint8_t* dst = pl + cy * cw + cx;
        // Sub-blocks without codes are their DC value.
        for (int32_t s = 0; s < 4; ++s) {
            uint8_t* block = dst + (s >> 1) * 4 * cw + (s & 1) * 4;
            if (pattern / 16 && ReadList(r, *c.inter, kSingleScan, 0, 15, coef))
                k.reconstructIntraLuma4x4(block, cw, dc[s], coef, kChromaQp[qp]);
            else
                FillDc4x4(block, cw, dc[s]);
        }
    }
    return pattern != 0;
}

bool DecodePMacroblock(Mpeg4BitReader* r, const Mpeg4PictureContext& c, int32_t x, int32_t y)
{
    const int32_t mi = MotionIndex(c, x, y);
    if (ReadCodeNumber(r) == kMbTypeIntra) {
        c.mvX[mi] = 0;
        c.mvY[mi] = 0;
        return DecodeIntraMacroblock(r, c, x, y, c.qpI);
    }
    const uint32_t code = ReadCodeNumber(r);
    const uint32_t g = ReadCodeNumber(r);
    const uint32_t f = c.quarterSampleSyntax ? ReadCodeNumber(r) : 0;
    const int32_t dy = ReadSigned(r);
    const int32_t dx = ReadSigned(r);
    if (code > kMaxPatternCode || g > kMaxSampleCode || f > kMaxSampleCode) {
        c.mvX[mi] = 0;
        c.mvY[mi] = 0;
        CopyColocated(c, c.fwd, x, y);
        return false;
    }
    const int32_t pattern = PatternOf(code);
    const int32_t xp = ClampOrigin(x + dx, c.cur->width - 16), yp = ClampOrigin(y + dy, c.cur->height - 16);
    c.mvX[mi] = int8_t(xp - x);
    c.mvY[mi] = int8_t(yp - y);
    // The prediction goes straight into the picture.
    const int32_t w = c.cur->width, cw = w / 2, co = y / 2 * cw + x / 2;
    if (f == 0)
        c.kernels->predictLumaHalfSample(c.cur->y + y * w + x, w, c.fwd, xp, yp, int32_t(g));
    else
        c.kernels->predictLumaQuarterSample(c.cur->y + y * w + x, w, c.fwd, xp, yp, int32_t(g), int32_t(f));
    c.kernels->predictChromaHalfSample(c.cur->cb + co, c.cur->cr + co, cw, c.fwd, xp, yp, int32_t(g));
    InterResidual(r, c, x, y, pattern);
    return pattern != 0;
}

bool DecodeBMacroblock(Mpeg4BitReader* r, const Mpeg4PictureContext& c, int32_t x, int32_t y)
{
    const uint32_t bType = ReadCodeNumber(r);
    if (bType == kBIntra) {
        DecodeIntraMacroblock(r, c, x, y, c.qpI);
        return true;
    }
    if (bType > kBIntra) {
        CopyColocated(c, c.bwd, x, y);
        return false;
    }
    // Direct origins from the co-located displacement of the last P picture.
    const int32_t mi = MotionIndex(c, x, y);
    const int32_t m = c.mvX[mi], n = c.mvY[mi], i = c.bIndex;
    int32_t fx = x, fy = y, bx = x, by = y;
    if (bType == kBDirect) {
        fx = x + DirectOffset(i, m, kTemporalDistance);
        fy = y + DirectOffset(i, n, kTemporalDistance);
        bx = x + DirectOffset(i - kTemporalDistance, m, kTemporalDistance);
        by = y + DirectOffset(i - kTemporalDistance, n, kTemporalDistance);
    }
    if (ReadCodeNumber(r) == 0) {
        c.kernels->predictBWithoutResidual(c.cur, x, y, c.fwd, c.bwd, int32_t(bType), fx, fy, bx, by);
        return false;
    }
    const uint32_t code = ReadCodeNumber(r);
    if (bType == kBBidirectional || bType == kBForward) {
        fy = y + ReadSigned(r);
        fx = x + ReadSigned(r);
    }
    if (bType == kBBidirectional || bType == kBBackward) {
        by = y + ReadSigned(r);
        bx = x + ReadSigned(r);
    }
    if (code > kMaxPatternCode) {
        CopyColocated(c, c.bwd, x, y);
        return false;
    }
    const int32_t pattern = PatternOf(code);
    // The prediction goes straight into the picture.
    if (bType == kBForward) {
        PredictCopy(c, c.fwd, x, y, fx, fy);
    } else if (bType == kBBackward) {
        PredictCopy(c, c.bwd, x, y, bx, by);
    } else {
        const int32_t w = c.cur->width, cw = w / 2, co = y / 2 * cw + x / 2;
        c.kernels->predictBidirectional(c.cur->y + y * w + x, w, c.cur->cb + co, c.cur->cr + co, cw, c.fwd, fx, fy,
                                        c.bwd, bx, by);
    }
    InterResidual(r, c, x, y, pattern);
    return pattern != 0;
}

void DecodeIntraPicture(Mpeg4BitReader* r, const Mpeg4PictureContext& c)
{
    for (int32_t y = 0; y < c.cur->height; y += 16)
        for (int32_t x = 0; x < c.cur->width; x += 16)
            if (DecodeIntraMacroblock(r, c, x, y, c.qpI) && c.deblock)
                c.kernels->deblockMacroblock(c.cur, x, y, c.qpDeblock);
}

void DecodePPicture(Mpeg4BitReader* r, const Mpeg4PictureContext& c)
{
    const int32_t mbCount = c.mbWidth * (c.cur->height / 16);
    std::memset(c.mvX, 0, size_t(mbCount));
    std::memset(c.mvY, 0, size_t(mbCount));
    uint32_t skip = 0;
    bool readRun = true;
    for (int32_t y = 0; y < c.cur->height; y += 16)
        for (int32_t x = 0; x < c.cur->width; x += 16) {
            if (readRun)
                skip = ReadCodeNumber(r);
            if (skip > 0) {
                CopyColocated(c, c.fwd, x, y);
                --skip;
                readRun = false;
                continue;
            }
            if (DecodePMacroblock(r, c, x, y) && c.deblock)
                c.kernels->deblockMacroblock(c.cur, x, y, c.qpDeblock);
            readRun = true;
        }
}

void DecodeBPicture(Mpeg4BitReader* r, const Mpeg4PictureContext& c)
{
    for (int32_t y = 0; y < c.cur->height; y += 16)
        for (int32_t x = 0; x < c.cur->width; x += 16)
            if (DecodeBMacroblock(r, c, x, y) && c.deblock)
                c.kernels->deblockMacroblock(c.cur, x, y, c.qpDeblock);
}

} // namespace morvik::mpeg4
