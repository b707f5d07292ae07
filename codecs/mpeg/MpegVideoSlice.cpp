// Slices, macroblocks and blocks of the MPEG video decoder.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/mpeg/MpegVideoStore.h"
#include "codecs/mpeg/MpegVideoVlc.h"
#include "core/data/CpuFeatures.h"

#if OX_SIMD_X86
#include <emmintrin.h>
#endif

using oxmpv::Table;
using oxmpv::Vlc;

namespace {

enum MotionType : int {
    kFieldBased = 1, // frame pictures: two field vectors; field pictures: one field vector
    kFrameBased = 2, // frame pictures: one frame vector; field pictures: 16x8 (two vectors)
    kDualPrime = 3,
};

constexpr int kFramePicture = 3;
constexpr int kBottomField = 2;

inline int clampCoefficient(int v) { return std::clamp(v, -2048, 2047); }

// The six bits of a coded block pattern in reverse order (bit b: block b).
constexpr auto kReversedPattern = [] {
    std::array<uint8_t, 64> t{};
    for (int code = 0; code < 64; ++code)
        for (int b = 0; b < 6; ++b)
            if (code & (1 << (5 - b)))
                t[code] |= uint8_t(1 << b);
    return t;
}();

// Clears one 16-byte aligned coefficient block with vector stores (a memset
// of this size becomes a string store that costs more than the block).
inline void clearBlock(int16_t* block)
{
#if OX_SIMD_X86
    const __m128i zero = _mm_setzero_si128();
    __m128i* v = reinterpret_cast<__m128i*>(block);
    _mm_store_si128(v, zero);
    _mm_store_si128(v + 1, zero);
    _mm_store_si128(v + 2, zero);
    _mm_store_si128(v + 3, zero);
    _mm_store_si128(v + 4, zero);
    _mm_store_si128(v + 5, zero);
    _mm_store_si128(v + 6, zero);
    _mm_store_si128(v + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

// Asks for the cache lines of a 4:2:0 frame macroblock area Ahead luma
// samples (eight macroblocks by default) to the right of (y, u, v), its
// top-left samples: each macroblock asks for four of the sixteen luma rows
// and two of the eight chroma rows, by its place modulo 4, so four
// macroblocks in a row ask for every row of the 64-byte column the later
// ones read or write. The caller keeps the area inside its planes. Always
// inlined: a function of prefetches alone counts as one without effects, and
// its calls are dropped.
template <int Write, int Ahead = 8 * 16>
[[gnu::always_inline]] inline void prefetchAhead(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaPitch,
                                                int chromaPitch, int mbx)
{
    constexpr int kAhead = Ahead;
    const uint8_t* const luma = y + ptrdiff_t(4 * (mbx & 3)) * lumaPitch + kAhead;
    __builtin_prefetch(luma, Write);
    __builtin_prefetch(luma + lumaPitch, Write);
    __builtin_prefetch(luma + 2 * ptrdiff_t(lumaPitch), Write);
    __builtin_prefetch(luma + 3 * ptrdiff_t(lumaPitch), Write);
    const ptrdiff_t chroma = ptrdiff_t(2 * (mbx & 3)) * chromaPitch + kAhead / 2;
    __builtin_prefetch(u + chroma, Write);
    __builtin_prefetch(u + chroma + chromaPitch, Write);
    __builtin_prefetch(v + chroma, Write);
    __builtin_prefetch(v + chroma + chromaPitch, Write);
}

// As prefetchAhead for writing, of the top-field lines alone (the even rows,
// all that a picture decoded in its top-field lines writes): each
// macroblock asks for two of the eight even luma rows by its place modulo
// 4, and for one of the four even chroma rows of Cb or Cr by its place
// modulo 8, where eight macroblocks share a 64-byte chroma column.
template <int Ahead = 8 * 16>
[[gnu::always_inline]] inline void prefetchTopLinesAhead(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                        int lumaPitch, int chromaPitch, int mbx)
{
    const uint8_t* const luma = y + ptrdiff_t(4 * (mbx & 3)) * lumaPitch + Ahead;
    __builtin_prefetch(luma, 1);
    __builtin_prefetch(luma + 2 * ptrdiff_t(lumaPitch), 1);
    const uint8_t* const chroma = (mbx & 1) ? v : u;
    __builtin_prefetch(chroma + ptrdiff_t(2 * ((mbx >> 1) & 3)) * chromaPitch + Ahead / 2, 1);
}

// A plane seen as frame or field: first sample, pitch, width, rows.
struct View {
    const uint8_t* base;
    int pitch;
    int width;
    int rows;
};

// Per-block prediction of a w x h block from reference position (rx, ry),
// half-sample flags hx and hy; destination row y comes from reference row
// ry + rowStep * y (and the row below it); samples outside the view repeat
// its edge.
void predictBlock(uint8_t* dst, int dstPitch, const View& ref, int rx, int ry, int rowStep, int hx, int hy, int w,
                  int h, bool average)
{
    const bool inside = rx >= 0 && ry >= 0 && rx + w + hx <= ref.width && ry + rowStep * (h - 1) + hy < ref.rows;
    auto sample = [&](int x, int y) -> int {
        if (!inside) {
            x = std::clamp(x, 0, ref.width - 1);
            y = std::clamp(y, 0, ref.rows - 1);
        }
        return ref.base[y * ref.pitch + x];
    };
    for (int y = 0; y < h; ++y) {
        uint8_t* d = dst + y * dstPitch;
        const int sy = ry + rowStep * y;
        for (int x = 0; x < w; ++x) {
            const int a = sample(rx + x, sy);
            int p;
            if (!hx && !hy) {
                p = a;
            } else if (!hx) {
                p = (a + sample(rx + x, sy + 1) + 1) >> 1;
            } else if (!hy) {
                p = (a + sample(rx + x + 1, sy) + 1) >> 1;
            } else {
                p = (a + sample(rx + x + 1, sy) + sample(rx + x, sy + 1) + sample(rx + x + 1, sy + 1) + 2) >> 2;
            }
            d[x] = static_cast<uint8_t>(average ? (p + d[x] + 1) >> 1 : p);
        }
    }
}

} // namespace

int CMpegVideoDecoder::quantiserScale(int code) const
{
    if (!m_mpeg2)
        return code;
    return m_qScaleType ? oxmpv::kNonLinearQuantiserScale[code] : code * 2;
}

void CMpegVideoDecoder::clearBlocks()
{
    for (int b = 0; b < 12; ++b)
        clearBlock(m_blocks + 64 * b);
}

void CMpegVideoDecoder::decodePictureData()
{
    // A picture that ended inside a macroblock (an exception) left its blocks.
    clearBlocks();
    // A field holds whole macroblock rows of its own (none when the frame has one row).
    const int mbCount = m_pictureStructure == kFramePicture ? m_mbWidth * m_mbHeight : m_mbWidth * (m_mbHeight / 2);
    m_lastAddress = -2;
    m_frame420 = m_pictureStructure == kFramePicture && m_chromaFormat == 1;
    m_fastFrame = m_frame420 && m_fastPredict && m_fastAllowed;
    m_topLines = topLinesOnly();
    m_quantiserTable = m_output.defaultQuantiserTable();
    m_quantiserColumns = m_output.quantiserColumns();
    m_quantiserRows = m_output.quantiserRows();
    try {
        while (decodeSlice(mbCount) >= 0) {
        }
    } catch (const DemuxExcept& e) {
        if (e.code != DemuxExcept::kEndOfStream)
            throw;
    }
}

// A macroblock address increment: escapes add 33 each, MPEG-1 stuffing is
// passed over; -1 for an invalid code.
int CMpegVideoDecoder::readIncrement()
{
    // "1", the next macroblock, without the table.
    if (m_bitCount <= 32)
        refill();
    if (m_bitBuffer >> 63) {
        m_bitBuffer <<= 1;
        --m_bitCount;
        return 1;
    }
    int increment = 0;
    for (;;) {
        if (m_bitCount <= 32)
            refill();
        const oxmpv::VlcEntry& e = Table(Vlc::AddressIncrement).lookupFirst<11>(peekBits(11));
        if (!e.length)
            return -1;
        skipSliceBits(e.length);
        if (e.value == oxmpv::kIncrementEscape)
            increment += 33;
        else if (e.value != oxmpv::kIncrementStuffing)
            return increment + e.value;
    }
}

int CMpegVideoDecoder::decodeSlice(int mbCount)
{
    // The next start code must be a slice's.
    const uint32_t code = peekStartCode();
    if (code == 0 || code > 0xAF)
        return -1;
    skipBits(32);
    int extension = 0;
    if (m_mpeg2 && m_verticalSize > 2800)
        extension = static_cast<int>(getBits(3));
    m_quantiserScaleCode = static_cast<int>(getBits(5));
    m_quantiserScale = quantiserScale(m_quantiserScaleCode);
    if (m_mpeg2 && getBits(1)) {
        getBits(1); // intra_slice
        getBits(7);
        while (getBits(1))
            getBits(8);
    } else if (!m_mpeg2) {
        while (getBits(1))
            getBits(8);
    }
    resetDcPredictors();
    std::memset(m_pmv, 0, sizeof m_pmv);
    m_fault = false;

    int increment = readIncrement();
    if (increment < 0) {
        checkSliceEnd();
        ++m_faultCount;
        return 0;
    }
    int address = (extension * 128 + static_cast<int>(code) - 1) * m_mbWidth + increment - 1;
    if (address < 0 || address >= mbCount) {
        ++m_faultCount;
        return 0;
    }
    int type = 0, motionType = 0;
    bool fieldDct = false;
    for (;;) {
        decodeMacroblock(address, type, motionType, fieldDct);
        if (m_fault) {
            checkSliceEnd(); // bits past the end: the data ended, no fault

            ++m_faultCount;
            m_fault = false;
            return 0;
        }
        ++address;
        if (address >= mbCount)
            return -1;
        if (m_bitCount <= 32)
            refill();
        if (peekBits(23) == 0)
            return 0;
        // "1", the next macroblock, here; longer increments by the table.
        if (m_bitBuffer >> 63) {
            m_bitBuffer <<= 1;
            --m_bitCount;
            increment = 1;
        } else {
            increment = readIncrement();
        }
        checkSliceEnd();
        if (increment < 0) {
            ++m_faultCount;
            return 0;
        }
        // Skipped macroblocks.
        if (increment > 2 && m_pictureCodingType == 3 && topLinesOnly() && m_chromaFormat == 1 && m_fastPredict &&
            m_fastAllowed) {
            // A run in a reduced B frame picture: every macroblock takes the
            // same directions and vectors, predicted as one run per row.
            const int run = std::min(increment - 1, mbCount - address);
            resetDcPredictors();
            type &= oxmpv::kMbForward | oxmpv::kMbBackward;
            motionType = kFrameBased;
            for (int s = 0; s < 2; ++s) {
                m_vector[0][s][0] = m_pmv[0][s][0];
                m_vector[0][s][1] = m_pmv[0][s][1];
                m_fieldSelect[0][s] = 0;
            }
            predictSkippedTopLines(address, run, type);
            address += run;
            increment = 1; // none left for the loop below
        }
        for (int k = 1; k < increment; ++k) {
            if (address >= mbCount)
                return -1;
            resetDcPredictors();
            if (m_pictureCodingType == 2) {
                std::memset(m_pmv, 0, sizeof m_pmv);
                std::memset(m_vector, 0, sizeof m_vector);
                type = oxmpv::kMbForward;
                motionType = m_pictureStructure == kFramePicture ? kFrameBased : kFieldBased;
                const int parity = m_pictureStructure == kBottomField ? 1 : 0;
                m_fieldSelect[0][0] = parity;
            } else {
                // The previous directions, with the vector predictors as
                // frame vectors (frame pictures) or same-parity field vectors.
                type &= oxmpv::kMbForward | oxmpv::kMbBackward;
                motionType = m_pictureStructure == kFramePicture ? kFrameBased : kFieldBased;
                for (int s = 0; s < 2; ++s) {
                    m_vector[0][s][0] = m_pmv[0][s][0];
                    m_vector[0][s][1] = m_pmv[0][s][1];
                    m_fieldSelect[0][s] = m_pictureStructure == kBottomField ? 1 : 0;
                }
            }
            reconstruct(address, type, motionType, false, 0);
            ++address;
        }
        if (address >= mbCount)
            return -1;
    }
}

// Reads and reconstructs one coded macroblock; sets m_fault on a bad code.
bool CMpegVideoDecoder::decodeMacroblock(int address, int& type, int& motionType, bool& fieldDct)
{
    if (m_bitCount <= 32)
        refill();
    if (m_pictureCodingType == 4) {
        type = oxmpv::kMbIntra;
        getSliceBits(1);
    } else {
        const Vlc table = m_pictureCodingType == 1   ? Vlc::MacroblockTypeI
                          : m_pictureCodingType == 2 ? Vlc::MacroblockTypeP
                                                     : Vlc::MacroblockTypeB;
        const oxmpv::VlcEntry& e = Table(table).lookupFirst<6>(peekBits(6));
        if (!e.length) {
            m_fault = true;
            return false;
        }
        skipSliceBits(e.length);
        type = e.value;
    }
    const bool intra = type & oxmpv::kMbIntra;
    const bool frame = m_pictureStructure == kFramePicture;
    motionType = frame ? kFrameBased : kFieldBased;
    if (type & (oxmpv::kMbForward | oxmpv::kMbBackward)) {
        if (!frame)
            motionType = static_cast<int>(getSliceBits(2));
        else if (!m_framePredFrameDct)
            motionType = static_cast<int>(getSliceBits(2));
        if (motionType == 0) {
            m_fault = true;
            return false;
        }
    }
    fieldDct = false;
    if (frame && !m_framePredFrameDct && (intra || (type & oxmpv::kMbPattern)))
        fieldDct = getSliceBits(1) != 0;
    if (type & oxmpv::kMbQuant) {
        m_quantiserScaleCode = static_cast<int>(getSliceBits(5));
        m_quantiserScale = quantiserScale(m_quantiserScaleCode);
    }

    if (intra) {
        if (m_concealmentVectors) {
            decodeMotion(0, frame ? kFrameBased : kFieldBased);
            getSliceBits(1);
        } else {
            std::memset(m_pmv, 0, sizeof m_pmv);
        }
        if (m_fault)
            return false;
    } else {
        resetDcPredictors();
        if (frame && motionType == kFrameBased) {
            // Frame vectors of a frame picture, read here without a call.
            if (type & oxmpv::kMbForward)
                readFrameVector(0);
            if (type & oxmpv::kMbBackward)
                readFrameVector(1);
        } else {
            if (type & oxmpv::kMbForward)
                decodeMotion(0, motionType);
            if (type & oxmpv::kMbBackward)
                decodeMotion(1, motionType);
        }
        if (m_fault)
            return false;
        if (m_pictureCodingType == 2 && !(type & oxmpv::kMbForward)) {
            // No motion in a P-picture: zero vector from the same parity.
            std::memset(m_pmv, 0, sizeof m_pmv);
            std::memset(m_vector, 0, sizeof m_vector);
            motionType = frame ? kFrameBased : kFieldBased;
            m_fieldSelect[0][0] = m_pictureStructure == kBottomField ? 1 : 0;
            type |= oxmpv::kMbForward;
        }
    }

    int cbp = 0;
    if (intra) {
        cbp = (1 << m_blockCount) - 1;
    } else if (type & oxmpv::kMbPattern) {
        if (m_bitCount <= 32)
            refill();
        const oxmpv::VlcEntry& e = Table(Vlc::CodedBlockPattern).lookupFirst<9>(peekBits(9));
        if (!e.length) {
            m_fault = true;
            return false;
        }
        skipSliceBits(e.length);
        // Bit b of cbp: block b coded (block 0 is the highest code bit).
        int code = e.value;
        int extra = 0;
        if (m_chromaFormat == 2)
            extra = static_cast<int>(getSliceBits(2));
        else if (m_chromaFormat == 3)
            extra = static_cast<int>(getSliceBits(6));
        cbp = kReversedPattern[code & 63];
        const int extraBlocks = m_blockCount - 6;
        for (int b = 0; b < extraBlocks; ++b)
            if (extra & (1 << (extraBlocks - 1 - b)))
                cbp |= 1 << (6 + b);
    }

    // The blocks are all zero here: the transforms leave them so, and
    // reconstruct() clears what the DC-only transform and skipped blocks leave.
    // The quantiser tables and the form of the block reads are taken once for
    // the macroblock's blocks.
    int dcBlocks = 0;
    if (cbp) {
        const int lumaMatrix = intra ? 0 : 2;
        const QuantEntry* const luma = quantTable(lumaMatrix);
        const bool chromaCoded = (cbp >> 4) != 0;
        const QuantEntry* const chroma = chromaCoded ? quantTable(lumaMatrix + 1) : luma;
        const bool clamp = !m_quantInRange[lumaMatrix] || (chromaCoded && !m_quantInRange[lumaMatrix + 1]);
        if (intra)
            dcBlocks = m_mpeg2 ? (clamp ? decodeBlocks<true, true, true>(cbp, luma, chroma)
                                        : decodeBlocks<true, true, false>(cbp, luma, chroma))
                               : (clamp ? decodeBlocks<false, true, true>(cbp, luma, chroma)
                                        : decodeBlocks<false, true, false>(cbp, luma, chroma));
        else
            dcBlocks = m_mpeg2 ? (clamp ? decodeBlocks<true, false, true>(cbp, luma, chroma)
                                        : decodeBlocks<true, false, false>(cbp, luma, chroma))
                               : (clamp ? decodeBlocks<false, false, true>(cbp, luma, chroma)
                                        : decodeBlocks<false, false, false>(cbp, luma, chroma));
        if (dcBlocks < 0) {
            clearBlocks();
            m_fault = true;
            return false;
        }
    }
    m_dcBlocks = dcBlocks;
    if (m_pictureCodingType == 4)
        getSliceBits(1); // end of macroblock
    checkSliceEnd();

    reconstruct(address, type, motionType, fieldDct, cbp);
    return true;
}

// ---- motion vectors ---------------------------------------------------------

// A motion code longer than the short table's, or bits that begin none.
[[gnu::noinline]] int CMpegVideoDecoder::motionDeltaLong(int fCode)
{
    const oxmpv::VlcEntry& e = Table(Vlc::MotionCode).lookupFirst<11>(peekBits(11));
    if (!e.length) {
        m_fault = true;
        return 0;
    }
    skipSliceBits(e.length);
    const int code = e.value;
    const int rSize = fCode - 1;
    if (rSize <= 0 || code == 0)
        return code;
    const int residual = static_cast<int>(getSliceBits(rSize));
    const int delta = ((std::abs(code) - 1) << rSize) + residual + 1;
    return code < 0 ? -delta : delta;
}

// The motion code and its residual (fCode 1..9): a short code by one
// lookup, its residual taken from the same bits, and the zero code's
// missing residual masked off, without a test of the code.
[[gnu::always_inline]] inline int CMpegVideoDecoder::motionDelta(int fCode)
{
    if (m_bitCount <= 32)
        refill();
    const uint64_t bits = m_bitBuffer;
    const oxmpv::MotionShortEntry e = oxmpv::kMotionShort.entries[bits >> (64 - oxmpv::kMotionShortBits)];
    if (__builtin_expect(!e.length, 0))
        return motionDeltaLong(fCode);
    const int rSize = fCode - 1;
    const int code = e.value;
    const int coded = -static_cast<int>(code != 0); // all ones for a code with a residual
    // The rSize bits after the code (none for rSize 0: the last shift takes the one bit left).
    const unsigned residual = static_cast<unsigned>(((bits << e.length) >> (63 - rSize)) >> 1);
    const int sign = code >> 31;
    const unsigned magnitude = ((static_cast<unsigned>((code ^ sign) - sign) - 1u) << rSize) + residual + 1u;
    const int used = e.length + (rSize & coded);
    m_bitBuffer = bits << used;
    m_bitCount -= used;
    return ((static_cast<int>(magnitude) ^ sign) - sign) & coded;
}

// One vector r of direction s: the predictor, the delta and the wrap.
void CMpegVideoDecoder::readVector(int r, int s, bool fieldVector)
{
    const bool frame = m_pictureStructure == kFramePicture;
    for (int t = 0; t < 2; ++t) {
        int fCode = m_fCode[s][t];
        if (fCode < 1 || fCode > 9) {
            m_fault = true;
            return;
        }
        const int delta = motionDelta(fCode);
        if (m_fault)
            return;
        if (m_dualPrimeActive) {
            if (m_bitCount <= 32)
                refill();
            const oxmpv::VlcEntry& d = Table(Vlc::DmVector).lookupFirst<2>(peekBits(2));
            if (!d.length) {
                m_fault = true;
                return;
            }
            skipSliceBits(d.length);
            m_dmvector[t] = d.value;
        }
        const int f = 1 << (fCode - 1);
        const int high = 16 * f - 1, low = -16 * f, range = 32 * f;
        int prediction = m_pmv[r][s][t];
        const bool halve = fieldVector && frame && t == 1;
        if (halve)
            prediction >>= 1;
        int v = prediction + delta;
        if (v < low)
            v += range;
        if (v > high)
            v -= range;
        m_vector[r][s][t] = v;
        m_pmv[r][s][t] = halve ? v * 2 : v;
    }
}

// Component t of the frame vector of direction s in a frame picture. m_fault
// is set on a bad code.
[[gnu::always_inline]] inline int CMpegVideoDecoder::frameVectorComponent(int s, int t)
{
    const int fCode = m_fCode[s][t];
    if (fCode < 1 || fCode > 9) {
        m_fault = true;
        return 0;
    }
    const int delta = motionDelta(fCode);
    const int f = 1 << (fCode - 1);
    int v = m_pmv[0][s][t] + delta;
    if (v < -16 * f)
        v += 32 * f;
    if (v > 16 * f - 1)
        v -= 32 * f;
    return v;
}

// The frame vector of direction s in a frame picture (readVector's common case).
[[gnu::always_inline]] inline void CMpegVideoDecoder::readFrameVector(int s)
{
    // Both components stay in registers and are stored once to each place
    // (a pair read back as one load right after its two stores waits for them).
    const int x = frameVectorComponent(s, 0);
    if (m_fault)
        return;
    const int y = frameVectorComponent(s, 1);
    if (m_fault)
        return;
    for (int r = 0; r < 2; ++r) {
        m_vector[r][s][0] = m_pmv[r][s][0] = x;
        m_vector[r][s][1] = m_pmv[r][s][1] = y;
    }
}

void CMpegVideoDecoder::decodeMotion(int s, int motionType)
{
    const bool frame = m_pictureStructure == kFramePicture;
    if (frame && motionType == kFrameBased) {
        readFrameVector(s);
        return;
    }
    m_dualPrimeActive = motionType == kDualPrime;
    const bool twoVectors = frame ? motionType == kFieldBased : motionType == kFrameBased;
    const bool fieldFormat = !frame || motionType != kFrameBased;
    if (!twoVectors) {
        if (fieldFormat && !m_dualPrimeActive)
            m_fieldSelect[0][s] = static_cast<int>(getSliceBits(1));
        readVector(0, s, fieldFormat);
        if (m_fault)
            return;
        m_pmv[1][s][0] = m_pmv[0][s][0];
        m_pmv[1][s][1] = m_pmv[0][s][1];
        m_vector[1][s][0] = m_vector[0][s][0];
        m_vector[1][s][1] = m_vector[0][s][1];
        if (m_dualPrimeActive)
            dualPrime();
    } else {
        m_fieldSelect[0][s] = static_cast<int>(getSliceBits(1));
        readVector(0, s, true);
        if (m_fault)
            return;
        m_fieldSelect[1][s] = static_cast<int>(getSliceBits(1));
        readVector(1, s, true);
    }
    m_dualPrimeActive = false;
}

void CMpegVideoDecoder::DualPrimeVector(int mvx, int mvy, int m, int e, int dmvx, int dmvy, int out[2])
{
    out[0] = ((mvx * m + (mvx > 0)) >> 1) + dmvx;
    out[1] = ((mvy * m + (mvy > 0)) >> 1) + e + dmvy;
}

// The derived vectors of dual-prime prediction for the opposite parity.
void CMpegVideoDecoder::dualPrime()
{
    const int mvx = m_vector[0][0][0], mvy = m_vector[0][0][1];
    auto derive = [&](int m, int e, int* out) { DualPrimeVector(mvx, mvy, m, e, m_dmvector[0], m_dmvector[1], out); };
    if (m_pictureStructure == kFramePicture) {
        // [0]: predicts the top field from the bottom; [1]: the bottom from the top.
        if (m_topFieldFirst) {
            derive(1, -1, m_dualPrimeVectors[0]);
            derive(3, 1, m_dualPrimeVectors[1]);
        } else {
            derive(3, -1, m_dualPrimeVectors[0]);
            derive(1, 1, m_dualPrimeVectors[1]);
        }
    } else {
        // The opposite parity of the current field.
        if (m_pictureStructure == kBottomField)
            derive(1, 1, m_dualPrimeVectors[0]);
        else
            derive(1, -1, m_dualPrimeVectors[0]);
    }
}

// ---- blocks -------------------------------------------------------------------

// The run and level after an escape code; false for a forbidden level.
bool CMpegVideoDecoder::readEscape(int* run, int* level)
{
    *run = static_cast<int>(getSliceBits(6));
    if (m_mpeg2) {
        int v = static_cast<int>(getSliceBits(12));
        if (v >= 2048)
            v -= 4096;
        *level = v;
        return v != 0 && v != -2048;
    }
    int v = static_cast<int>(getSliceBits(8));
    if (v >= 128)
        v -= 256;
    if (v == 0)
        v = static_cast<int>(getSliceBits(8)); // 128 .. 255
    else if (v == -128)
        v = static_cast<int>(getSliceBits(8)) - 256; // -255 .. -128
    *level = v;
    return true;
}

// More than a block's coefficients can reach in the span: 64 escapes of up
// to 28 bits and one more code (under 230 bytes), the bytes the reader
// holds ahead (up to eight) and the eight a top-up reads.
constexpr ptrdiff_t kRoomForBlockBytes = 256;

// The AC coefficients of a block up to its end code, dequantised into their
// raster places. Intra: level * scale * W / 16 (MPEG-2) or / 8 (MPEG-1);
// non-intra: (2 level + sign) * scale * W / 32 (MPEG-2) or / 16 (MPEG-1);
// MPEG-1 makes each value odd towards zero; both limit it to -2048..2047.
// quant: scale * W and raster place by scan position. MPEG-2 inverts the
// lowest bit of coefficient 63 when the sum of all (the parity given, and
// what is added here) is even. 0 on a bad code. Clamp false: no code of the
// table can pass the limit with these products (only escapes are tested).
// Inlined with the block reads into the macroblock's loop over its blocks.
template <bool Mpeg2, bool Intra, bool Clamp>
[[gnu::always_inline]] inline int CMpegVideoDecoder::decodeCoefficients(int16_t* block, const QuantEntry* quant,
                                                                        int parity)
{
    const oxmpv::CoefficientTable& table = oxmpv::kCoefficientTables[Intra && Mpeg2 && m_intraVlcFormat ? 1 : 0];
    constexpr int kShift = Mpeg2 ? 5 : 4;
    // The coefficient at scan position i; sign: 0 or -1; limit: the value
    // may pass the limit.
    auto put = [&](ptrdiff_t i, int magnitude, int sign, bool limit) __attribute__((always_inline)) {
        const QuantEntry q = quant[i];
        int m = ((Intra ? 2 * magnitude : 2 * magnitude + 1) * q.scale) >> kShift;
        if (!Mpeg2) {
            const int nonZero = m != 0;
            m = (m - nonZero) | nonZero;
        }
        // The magnitude is limited before the sign: 2048 for a negative
        // value. A branch (taken almost never) costs less than a select.
        if (limit && m > 2047) [[unlikely]] {
            asm volatile("" : "+r"(m)); // keeps the branch
            m = 2047 - sign;
        }
        const int v = (m ^ sign) - sign;
        block[q.place] = static_cast<int16_t>(v);
        parity ^= v;
    };
    // The reader in registers for the loop; the members again around calls.
    uint64_t bits = m_bitBuffer;
    int count = m_bitCount;
    const uint8_t* ptr = m_ptr;
    auto store = [&]() __attribute__((always_inline)) {
        m_bitBuffer = bits;
        m_bitCount = count;
        m_ptr = ptr;
    };
    auto load = [&]() __attribute__((always_inline)) {
        bits = m_bitBuffer;
        count = m_bitCount;
        ptr = m_ptr;
    };
    // With room in the span for the longest block, every code tops the
    // reader up without a test (a test on the bits left is taken at random
    // with noisy pictures' code lengths); else only when it runs low.
    const bool roomy = m_end - ptr >= kRoomForBlockBytes;
    auto topUp = [&]() __attribute__((always_inline)) {
        if (roomy) {
            ptr += fillFrom(bits, count, ptr);
        } else if (count <= 32) {
            if (m_end - ptr >= 8) {
                ptr += fillFrom(bits, count, ptr);
            } else {
                store();
                refillBytes();
                load();
            }
        }
    };
    bool ok = true;
    // The scan position after the last coefficient.
    ptrdiff_t i = Intra ? 1 : 0;
    // A non-intra block's first code "1s" is run 0, level 1 (later it would
    // be the end code): its own table for the first lookup.
    const oxmpv::CoefficientTable* t = Intra ? &table : &oxmpv::kCoefficientTables[2];
    using P = oxmpv::PackedCoefficient;
    // Each lookup takes the bits before the top-up after it: the reader
    // holds more than 32 bits after a top-up, and a pass takes at most 17
    // (a 16-bit code and its sign; an escape tops up again after it), so
    // the first kBits are there, and a top-up only adds bits past them.
    // The next lookup then waits on the code's length alone. The block's
    // first lookup takes the bits left from before it too: the macroblock's
    // header, the DC or the block before leave at least 12. With room in
    // the span a top-up leaves 64 of the stream's bits, enough for two
    // passes: every second pass tops up (TopUp false: the other, which tops
    // up only without that room). Returns true when the block's codes end.
    auto pass = [&]<bool TopUp>() __attribute__((always_inline)) -> bool {
        constexpr int kBits = oxmpv::CoefficientTable::kBits;
        static_assert(kBits <= 33 - 17);
        const uint32_t c = t->first[bits >> (64 - kBits)];
        t = &table;
        if (TopUp || !roomy)
            topUp();
        // End, escape, a code of many zero bits first and bits that start no
        // code advance past 64, as does a run past the block's end: one test
        // for all.
        const int advance = P::advance(c);
        i += advance;
        if (i > 64) [[unlikely]] {
            i -= advance;
            if (advance == oxmpv::kAdvanceEndOfBlock) {
                bits <<= P::skip(c);
                count -= P::skip(c);
                return true;
            }
            if (advance == oxmpv::kAdvanceLong) {
                // A coefficient code of 12 to 16 bits, or bits that start no
                // code (the table of a non-intra block's first code has the
                // same codes here).
                constexpr int kZeroBits = oxmpv::CoefficientTable::kZeroBits;
                const oxmpv::CoefficientEntry& l =
                    table.zeroPrefix[static_cast<uint32_t>(bits >> 48) & ((1u << (16 - kZeroBits)) - 1)];
                i += l.advance;
                if (i > 64) {
                    i -= l.advance;
                    if (l.advance < oxmpv::kAdvanceEndOfBlock) {
                        bits <<= l.skip;
                        count -= l.skip;
                    }
                    ok = false;
                    return true;
                }
                put(i - 1, l.level, int(int64_t(bits << l.length) >> 63), Clamp);
                bits <<= l.skip;
                count -= l.skip;
                return false;
            }
            if (advance != oxmpv::kAdvanceEscape) {
                // Bits that start no code, or a run past the block (its code passed over).
                if (advance < oxmpv::kAdvanceEndOfBlock) {
                    bits <<= P::skip(c);
                    count -= P::skip(c);
                }
                ok = false;
                return true;
            }
            bits <<= P::skip(c);
            count -= P::skip(c);
            int run, level;
            if constexpr (Mpeg2) {
                // Run (6 bits) and level (12 bits, two's complement) from
                // the reader's registers: at least 27 bits are left here.
                run = static_cast<int>(bits >> 58);
                level = static_cast<int>(int64_t(bits << 6) >> 52);
                bits <<= 18;
                count -= 18;
                ok = level != 0 && level != -2048;
            } else {
                store();
                ok = readEscape(&run, &level);
                load();
            }
            if (!ok)
                return true;
            topUp();
            i += run + 1;
            if (i > 64) {
                ok = false;
                return true;
            }
            put(i - 1, level < 0 ? -level : level, level < 0 ? -1 : 0, true);
            return false;
        }
        // The code, then its sign bit.
        put(i - 1, P::level(c), int(int64_t(bits << P::length(c)) >> 63), Clamp);
        // The second code in the same lookup: a coefficient, the end code,
        // or none (the first again, stored once more and left out of the parity).
        const int advance2 = P::advance2(c);
        i += advance2;
        if (i > 64) [[unlikely]] {
            i -= advance2;
            bits <<= P::skip(c);
            count -= P::skip(c);
            if (advance2 == oxmpv::kAdvanceEndOfBlock)
                return true;
            ok = false; // a run past the block
            return true;
        }
        {
            const QuantEntry q = quant[i - 1];
            // The second sign is the last bit passed over (skip is at least 3 here).
            const int sign = int(int64_t(bits << ((c - 1) & 63)) >> 63);
            const int level2 = P::level2(c);
            int m = ((Intra ? 2 * level2 : 2 * level2 + 1) * q.scale) >> kShift;
            if (!Mpeg2) {
                const int nonZero = m != 0;
                m = (m - nonZero) | nonZero;
            }
            if (Clamp && m > 2047) [[unlikely]] {
                asm volatile("" : "+r"(m));
                m = 2047 - sign;
            }
            const int v = (m ^ sign) - sign;
            block[q.place] = static_cast<int16_t>(v);
            parity ^= v & -int(advance2 != 0);
        }
        bits <<= P::skip(c);
        count -= P::skip(c);
        return false;
    };
    for (;;) {
        if (pass.template operator()<true>())
            break;
        if (pass.template operator()<false>())
            break;
    }
    store();
    if (!ok)
        return 0;
    // Without a branch: the parity is taken at random.
    if (Mpeg2)
        block[63] = static_cast<int16_t>(block[63] ^ (~parity & 1));
    // Nothing past scan position 0 (the DC in both scans): coefficient 63 is 0 or 1.
    static_assert(kDcBlock == 2);
    return 1 + (i <= 1);
}

// The products scale * W and the raster places in scan order of one matrix
// (0 intra luma, 1 intra chroma, 2 non-intra luma, 3 non-intra chroma) for
// the quantiser scale, scan and standard in force, made anew when one
// changed. m_quantInRange[matrix]: no code of the tables (level 1..40) can
// pass the coefficient limit with these products.
[[gnu::always_inline]] inline const CMpegVideoDecoder::QuantEntry* CMpegVideoDecoder::quantTable(int matrix)
{
    const bool alternate = m_mpeg2 && m_alternateScan;
    const int key = 4 * m_quantiserScale + (m_mpeg2 ? 2 : 0) + (alternate ? 1 : 0);
    if (m_quantKey[matrix] != key) {
        const uint8_t* w = matrix < 2 ? m_intraMatrix[matrix] : m_nonIntraMatrix[matrix - 2];
        const uint8_t* scan = oxmpv::kScan[alternate ? 1 : 0];
        int largest = 0;
        for (int i = 0; i < 64; ++i) {
            const int product = m_quantiserScale * w[scan[i]];
            largest = std::max(largest, product);
            m_quant[matrix][i] = {static_cast<uint16_t>(product), scan[i]};
        }
        // The largest value before the division: (2 * 40 + 1) * product.
        m_quantInRange[matrix] = (2 * 40 + 1) * largest < (2048 << (m_mpeg2 ? 5 : 4));
        m_quantKey[matrix] = key;
    }
    return m_quant[matrix];
}

template <bool Mpeg2, bool Clamp>
[[gnu::always_inline]] inline int CMpegVideoDecoder::decodeIntraBlock(int b, int16_t* block, const QuantEntry* quant)
{
    const int cc = b < 4 ? 0 : (b & 1) ? 2 : 1;
    if (m_bitCount <= 32)
        refill();
    const oxmpv::VlcEntry& e = (cc == 0 ? Table(Vlc::DcSizeLuma).lookupFirst<9>(peekBits(9))
                                                   : Table(Vlc::DcSizeChroma).lookupFirst<10>(peekBits(10)));
    if (!e.length || e.value > (Mpeg2 ? 11 : 8))
        return 0;
    skipSliceBits(e.length);
    const int size = e.value;
    int diff = 0;
    if (size) {
        diff = static_cast<int>(getSliceBits(size));
        if (diff < (1 << (size - 1)))
            diff -= (1 << size) - 1;
    }
    m_dcPredictor[cc] = std::clamp(m_dcPredictor[cc] + diff, -65536, 65536);
    int dc = Mpeg2 ? m_dcPredictor[cc] * (1 << (3 - m_intraDcPrecision)) : m_dcPredictor[cc] * 8;
    dc = clampCoefficient(dc);
    block[0] = static_cast<int16_t>(dc);
    if (m_pictureCodingType == 4)
        return kDcBlock;
    return decodeCoefficients<Mpeg2, true, Clamp>(block, quant, dc);
}

// The coded blocks of cbp (bit b: block b), luma blocks with the luma
// table, the others with the chroma one: the blocks that hold only their DC
// (bit b: block b), or -1 on a bad code.
template <bool Mpeg2, bool Intra, bool Clamp>
[[gnu::always_inline]] inline int CMpegVideoDecoder::decodeBlocks(int cbp, const QuantEntry* luma,
                                                                 const QuantEntry* chroma)
{
    int dcBlocks = 0;
    for (int left = cbp; left; left &= left - 1) {
        const int b = __builtin_ctz(static_cast<unsigned>(left));
        int16_t* const block = m_blocks + 64 * b;
        const QuantEntry* const quant = b < 4 ? luma : chroma;
        const int kind = Intra ? decodeIntraBlock<Mpeg2, Clamp>(b, block, quant)
                               : decodeCoefficients<Mpeg2, false, Clamp>(block, quant, 0);
        if (!kind)
            return -1;
        // Without a branch: whether a block is DC only is taken at random.
        static_assert(kDcBlock == 2);
        dcBlocks |= (kind >> 1) << b;
    }
    return dcBlocks;
}

// ---- reconstruction ---------------------------------------------------------

// The inverse DCT of a frame-DCT block into the even lines of its area: the
// even rows of the transform only, each added to (or stored in) its line.
// dcOnly: the block holds only its DC and coefficient 63, which the DC form
// takes.
[[gnu::always_inline]] inline void CMpegVideoDecoder::idctEvenRows(int16_t* block, uint8_t* dst, int pitch, int add,
                                                                  bool dcOnly)
{
    if (dcOnly) {
        m_idctDcEvenRows(block[0], block[63], dst, 2 * pitch, add);
        block[0] = block[63] = 0;
    } else {
        m_idctEvenRows(block, dst, 2 * pitch, add);
    }
}

// The coded blocks of a reduced 4:2:0 frame macroblock at (x, y): the
// top-field lines of each block. Field-DCT luma blocks 0 and 1 are those
// lines, 2 and 3 the bottom field's, which is not drawn. Kept out of
// reconstruct(), whose full-size path it would crowd.
[[gnu::noinline]] void CMpegVideoDecoder::evenLineBlocks(uint8_t* luma, ptrdiff_t chroma, bool intra, bool fieldDct,
                                                          int cbp)
{
    const int lumaPitch = m_pitches[0], chromaPitch = m_pitches[1];
    uint8_t* const dsts[6] = {luma, luma + 8, luma + 8 * ptrdiff_t(lumaPitch), luma + 8 * ptrdiff_t(lumaPitch) + 8,
                              m_currentFrame[1] + chroma, m_currentFrame[2] + chroma};
    const int add = intra ? 0 : 1;
    // Pairs of coded blocks that are not DC only in one call, as
    // reconstruct() takes them (bit b of pairs: blocks b and b + 1). Field
    // DCT: luma blocks 0 and 1 are the top-field lines, whole.
    const int full = cbp & ~m_dcBlocks;
    const int pairs = full & (full >> 1) & (fieldDct ? 0x10 : 0x15);
    if (fieldDct && (full & 3) == 3) {
        m_idctPair(m_blocks, luma, luma + 8, 2 * lumaPitch, add);
        cbp &= ~3;
    }
    for (int left = pairs; left; left &= left - 1) {
        const int b = __builtin_ctz(static_cast<unsigned>(left));
        m_idctPairEvenRows(m_blocks + 64 * b, dsts[b], dsts[b + 1], 2 * (b < 4 ? lumaPitch : chromaPitch), add);
    }
    cbp &= ~(pairs | pairs << 1);
    for (int left = cbp; left; left &= left - 1) {
        const int b = __builtin_ctz(static_cast<unsigned>(left));
        int16_t* const block = m_blocks + 64 * b;
        const bool dcOnly = (m_dcBlocks >> b) & 1;
        if (!fieldDct || b >= 4) {
            idctEvenRows(block, dsts[b], b < 4 ? lumaPitch : chromaPitch, add, dcOnly);
        } else if (b >= 2) {
            clearBlock(block);
        } else if (dcOnly) {
            m_idctDc(block[0], block[63], luma + 8 * b, 2 * lumaPitch, add);
            block[0] = block[63] = 0;
        } else {
            m_idct(block, luma + 8 * b, 2 * lumaPitch, add);
        }
    }
}

void CMpegVideoDecoder::reconstruct(int address, int type, int motionType, bool fieldDct, int cbp)
{
    const bool frame = m_pictureStructure == kFramePicture;
    // The place of the next macroblock in the row follows without a division.
    int mbx = m_lastMbx + 1, mby = m_lastMby;
    if (address != m_lastAddress + 1 || mbx >= m_mbWidth) {
        mbx = address % m_mbWidth;
        mby = address / m_mbWidth;
    }
    m_lastAddress = address;
    m_lastMbx = mbx;
    m_lastMby = mby;
    if (m_written)
        m_written[address] = 1;
    const int x = 16 * mbx, y = 16 * mby; // in picture lines (field lines for field pictures)
    const bool intra = type & oxmpv::kMbIntra;
    const bool topLines = m_topLines;
    const int lumaPitch = frame ? m_pitches[0] : 2 * m_pitches[0];
    const int chromaPitch = frame ? m_pitches[1] : 2 * m_pitches[1];
    // A 4:2:0 frame macroblock's luma and its place in the chroma planes,
    // for the prediction and the blocks.
    uint8_t* const luma = m_currentFrame[0] + ptrdiff_t(y) * lumaPitch + x;
    const ptrdiff_t chroma = ptrdiff_t(y >> 1) * chromaPitch + (x >> 1);
    // The frame a large picture is decoded into is mostly out of the cache;
    // a picture decoded in its top-field lines asks only for those.
    if (m_frame420 && x + 9 * 16 <= m_codedWidth) {
        if (topLines)
            prefetchTopLinesAhead(luma, m_currentFrame[1] + chroma, m_currentFrame[2] + chroma, lumaPitch,
                                  chromaPitch, mbx);
        else
            prefetchAhead<1>(luma, m_currentFrame[1] + chroma, m_currentFrame[2] + chroma, lumaPitch, chromaPitch,
                             mbx);
    }
    if (!intra) {
        if (m_fastFrame && motionType == kFrameBased && !topLines)
            predictFrameVectors<false>(x, y, type, luma, chroma);
        else if (m_fastFrame && motionType == kFrameBased)
            predictFrameVectors<true>(x, y, type, luma, chroma);
        else
            predict(x, y, type, motionType, topLines ? Lines::Top : Lines::All);
    }

    if (cbp && m_frame420 && !topLines) {
        // 4:2:0 frame macroblocks: the four luma blocks, then Cb and Cr, each
        // block's place found when it is coded. The members stay in
        // registers across the transforms' calls.
        uint8_t* const cb = m_currentFrame[1] + chroma;
        uint8_t* const cr = m_currentFrame[2] + chroma;
        const int blockPitch = fieldDct ? 2 * lumaPitch : lumaPitch;
        const ptrdiff_t lowerRows = fieldDct ? lumaPitch : 8 * ptrdiff_t(lumaPitch);
        const int add = intra ? 0 : 1;
        const IdctFn idct = m_idct;
        const IdctDcFn idctDc = m_idctDc;
        const IdctPairFn idctPair = m_idctPair;
        int16_t* const blocks = m_blocks;
        const int dcBlocks = m_dcBlocks;
        // By block, without a branch (which blocks are coded is taken at random).
        uint8_t* const dsts[6] = {luma, luma + 8, luma + lowerRows, luma + lowerRows + 8, cb, cr};
        // Blocks 0 and 1, 2 and 3, Cb and Cr both coded and not DC only: one
        // call for the two (bit b of pairs: blocks b and b + 1), by one loop
        // over the pairs as over the blocks.
        const int full = cbp & ~dcBlocks;
        const int pairs = full & (full >> 1) & 0x15;
        for (int left = pairs; left; left &= left - 1) {
            const int b = __builtin_ctz(static_cast<unsigned>(left));
            idctPair(blocks + 64 * b, dsts[b], dsts[b + 1], b < 4 ? blockPitch : chromaPitch, add);
        }
        cbp &= ~(pairs | pairs << 1);
        for (int left = cbp; left; left &= left - 1) {
            const int b = __builtin_ctz(static_cast<unsigned>(left));
            int16_t* const block = blocks + 64 * b;
            uint8_t* const dst = dsts[b];
            const int pitch = b < 4 ? blockPitch : chromaPitch;
            if ((dcBlocks >> b) & 1) {
                idctDc(block[0], block[63], dst, pitch, add);
                block[0] = block[63] = 0;
            } else {
                idct(block, dst, pitch, add);
            }
        }
        cbp = 0;
    }
    if (cbp && m_frame420 && topLines) {
        evenLineBlocks(luma, chroma, intra, fieldDct, cbp);
        cbp = 0;
    }
    for (int left = cbp; left; left &= left - 1) {
        const int b = __builtin_ctz(static_cast<unsigned>(left));
        uint8_t* dst;
        int pitch;
        bool bottomField = false; // a field-DCT block of the bottom field
        if (b < 4) {
            if (fieldDct) {
                dst = m_currentFrame[0] + (y + (b >> 1)) * lumaPitch + x + 8 * (b & 1);
                pitch = 2 * lumaPitch;
                bottomField = b >> 1;
            } else {
                dst = m_currentFrame[0] + (y + 8 * (b >> 1)) * lumaPitch + x + 8 * (b & 1);
                pitch = lumaPitch;
            }
        } else {
            const int plane = (b & 1) ? 2 : 1;
            const int k = (b - 4) >> 1; // chroma block index within its plane
            int cx, cy, row = 0, col = 0;
            if (m_chromaFormat == 1) {
                cx = x / 2;
                cy = y / 2;
            } else if (m_chromaFormat == 2) {
                cx = x / 2;
                cy = y;
                row = k;
            } else {
                // 4:4:4: each plane's blocks lie down the left half, then the right.
                cx = x;
                cy = y;
                col = k >> 1;
                row = k & 1;
            }
            if (fieldDct && m_chromaFormat != 1) {
                dst = m_currentFrame[plane] + (cy + row) * chromaPitch + cx + 8 * col;
                pitch = 2 * chromaPitch;
                bottomField = row;
            } else {
                dst = m_currentFrame[plane] + (cy + 8 * row) * chromaPitch + cx + 8 * col;
                pitch = chromaPitch;
            }
        }
        int16_t* const block = m_blocks + 64 * b;
        if (!topLines && ((m_dcBlocks >> b) & 1)) {
            m_idctDc(block[0], block[63], dst, pitch, intra ? 0 : 1);
            block[0] = block[63] = 0;
        } else if (!topLines) {
            m_idct(block, dst, pitch, intra ? 0 : 1);
        } else if (pitch == (b < 4 ? lumaPitch : chromaPitch)) {
            idctEvenRows(block, dst, pitch, intra ? 0 : 1, (m_dcBlocks >> b) & 1);
        } else if (!bottomField && ((m_dcBlocks >> b) & 1)) {
            m_idctDc(block[0], block[63], dst, pitch, intra ? 0 : 1);
            block[0] = block[63] = 0;
        } else if (!bottomField) {
            m_idct(block, dst, pitch, intra ? 0 : 1);
        } else {
            clearBlock(block); // a bottom-field block of a reduced picture: not drawn
        }
    }
    // The quantiser for the post-processor, at the macroblock's place in the frame.
    if (m_quantiserTable) {
        const int row = frame ? mby : 2 * mby + (m_pictureStructure == kBottomField ? 1 : 0);
        if (mbx < m_quantiserColumns && row < m_quantiserRows)
            m_quantiserTable[row * m_quantiserColumns + mbx] = static_cast<uint8_t>(m_quantiserScaleCode);
    }
}

// `count` skipped macroblocks from `address` of a reduced 4:2:0 B frame
// picture, with the vectors of m_vector: each row's part as one run. A
// direction whose run lies inside the reference takes the top-field kernel
// once per macroblock with the same modes, the others go macroblock by
// macroblock as reconstruct() would take them.
void CMpegVideoDecoder::predictSkippedTopLines(int address, int count, int type)
{
    const int lumaPitch = m_pitches[0], chromaPitch = m_pitches[1];
    while (count > 0) {
        const int mbx = address % m_mbWidth, mby = address / m_mbWidth;
        const int n = std::min(count, m_mbWidth - mbx);
        if (m_written)
            std::memset(m_written + address, 1, size_t(n));
        if (m_quantiserTable && mby < m_quantiserRows) {
            const int end = std::min(mbx + n, m_quantiserColumns);
            for (int c = mbx; c < end; ++c)
                m_quantiserTable[mby * m_quantiserColumns + c] = static_cast<uint8_t>(m_quantiserScaleCode);
        }
        const int x = 16 * mbx, y = 16 * mby, cx = x >> 1, cy = y >> 1;
        bool inside = true;
        for (int s = 0; s < 2; ++s) {
            FrameVector v;
            if (!frameVector(type, s, v))
                continue;
            inside = inside && referenceInside(v, x, y, n, 14, 6);
        }
        uint8_t* const dstY = m_currentFrame[0] + ptrdiff_t(y) * lumaPitch + x;
        const ptrdiff_t dstChroma = ptrdiff_t(cy) * chromaPitch + cx;
        if (inside) {
            int average = 0;
            for (int s = 0; s < 2; ++s) {
                FrameVector v;
                if (!frameVector(type, s, v))
                    continue;
                const auto [ref, mvx, mvy, cmvx, cmvy] = v;
                const uint8_t* const refY = ref->planes[0] + ptrdiff_t(y + (mvy >> 1)) * lumaPitch + x + (mvx >> 1);
                const ptrdiff_t refChroma = ptrdiff_t(cy + (cmvy >> 1)) * chromaPitch + cx + (cmvx >> 1);
                const int lumaMode = (mvy & 1) | ((mvx & 1) << 1) | average;
                const int chromaMode = (cmvy & 1) | ((cmvx & 1) << 1) | average;
                for (int k = 0; k < n; ++k)
                    m_predictTopField(dstY + 16 * k, m_currentFrame[1] + dstChroma + 8 * k,
                                      m_currentFrame[2] + dstChroma + 8 * k, refY + 16 * k,
                                      ref->planes[1] + refChroma + 8 * k, ref->planes[2] + refChroma + 8 * k,
                                      lumaPitch, chromaPitch, lumaMode, chromaMode);
                average = 4;
            }
        } else {
            for (int k = 0; k < n; ++k)
                predictFrameVectors<true>(x + 16 * k, y, type, dstY + 16 * k, dstChroma + 8 * k);
        }
        m_lastAddress = address + n - 1;
        m_lastMbx = mbx + n - 1;
        m_lastMby = mby;
        address += n;
        count -= n;
    }
}

// The prediction of one macroblock into the current frame.
void CMpegVideoDecoder::predict(int x, int y, int type, int motionType, Lines lines)
{
    const bool frame = m_pictureStructure == kFramePicture;
    const int currentParity = m_pictureStructure == kBottomField ? 1 : 0;
    bool average = false;
    for (int s = 0; s < 2; ++s) {
        if (!(type & (s == 0 ? oxmpv::kMbForward : oxmpv::kMbBackward)))
            continue;
        const Store* ref = s == 0 ? m_forward : m_backward;
        const int scale = !m_mpeg2 && m_fullPel[s] ? 2 : 1;
        if (frame) {
            // Top lines only: the bottom field is left out.
            const int fields = lines == Lines::Top ? 1 : 2;
            if (motionType == kFrameBased) {
                if (lines == Lines::Top)
                    predictOne(ref, -1, m_vector[0][s][0] * scale, m_vector[0][s][1] * scale, x, y, 8, -1, average,
                               false, Lines::Top);
                else
                    predictOne(ref, -1, m_vector[0][s][0] * scale, m_vector[0][s][1] * scale, x, y, 16, -1,
                               average, false);
            } else if (motionType == kFieldBased) {
                for (int r = 0; r < fields; ++r)
                    predictOne(ref, m_fieldSelect[r][s], m_vector[r][s][0], m_vector[r][s][1], x, y / 2, 8, r,
                               average, true);
            } else {
                // Dual prime: each field from the same parity, averaged with the opposite one.
                for (int field = 0; field < fields; ++field) {
                    predictOne(ref, field, m_vector[0][s][0], m_vector[0][s][1], x, y / 2, 8, field, false, true);
                    predictOne(ref, 1 - field, m_dualPrimeVectors[field][0], m_dualPrimeVectors[field][1], x, y / 2,
                               8, field, true, true);
                }
            }
        } else {
            // Field pictures: the second field of an anchor may refer to the first.
            auto fieldRef = [&](int select) -> const Store* {
                if (s == 0 && m_pictureCodingType != 3 && m_secondField && select != currentParity)
                    return m_backward;
                return ref;
            };
            if (motionType == kFieldBased) {
                predictOne(fieldRef(m_fieldSelect[0][s]), m_fieldSelect[0][s], m_vector[0][s][0], m_vector[0][s][1],
                           x, y, 16, currentParity, average, true);
            } else if (motionType == kFrameBased) {
                for (int r = 0; r < 2; ++r)
                    predictOne(fieldRef(m_fieldSelect[r][s]), m_fieldSelect[r][s], m_vector[r][s][0],
                               m_vector[r][s][1], x, y + 8 * r, 8, currentParity, average, true);
            } else {
                predictOne(fieldRef(currentParity), currentParity, m_vector[0][s][0], m_vector[0][s][1], x, y, 16,
                           currentParity, false, true);
                predictOne(fieldRef(1 - currentParity), 1 - currentParity, m_dualPrimeVectors[0][0],
                           m_dualPrimeVectors[0][1], x, y, 16, currentParity, true, true);
            }
        }
        average = true;
    }
}

[[gnu::always_inline]] inline bool CMpegVideoDecoder::frameVector(int type, int s, FrameVector& v) const
{
    if (!(type & (s == 0 ? oxmpv::kMbForward : oxmpv::kMbBackward)))
        return false;
    const int scale = !m_mpeg2 && m_fullPel[s] ? 2 : 1;
    v.ref = s == 0 ? m_forward : m_backward;
    v.mvx = m_vector[0][s][0] * scale;
    v.mvy = m_vector[0][s][1] * scale;
    // Chroma vectors are halved towards zero.
    v.cmvx = v.mvx / 2;
    v.cmvy = v.mvy / 2;
    return true;
}

[[gnu::always_inline]] inline bool CMpegVideoDecoder::referenceInside(const FrameVector& v, int x, int y, int n,
                                                                      int lumaLast, int chromaLast) const
{
    const int lx = x + (v.mvx >> 1), ly = y + (v.mvy >> 1);
    const int chx = (x >> 1) + (v.cmvx >> 1), chy = (y >> 1) + (v.cmvy >> 1);
    return (lx | ly | chx | chy) >= 0 && lx + 16 * n + (v.mvx & 1) <= m_codedWidth &&
           ly + lumaLast + (v.mvy & 1) < m_codedHeight && chx + 8 * n + (v.cmvx & 1) <= m_chromaWidth &&
           chy + chromaLast + (v.cmvy & 1) < m_chromaHeight;
}

// predict() for frame vectors of a 4:2:0 frame picture, with the fast kernel
// allowed: a direction whose blocks lie inside the reference takes one call
// of the frame form, any other the general predictOne. TopLines: top-field
// lines only, one call of the top-field form (every second line, each with
// the line below it for the vertical half sample).
template <bool TopLines>
[[gnu::always_inline]] inline void CMpegVideoDecoder::predictFrameVectors(int x, int y, int type, uint8_t* dstY,
                                                                          ptrdiff_t dstChroma)
{
    const int lumaPitch = m_pitches[0], chromaPitch = m_pitches[1];
    const int cx = x >> 1, cy = y >> 1;
    // The last luma and chroma lines read below the vector's place.
    constexpr int lumaLast = TopLines ? 14 : 15, chromaLast = TopLines ? 6 : 7;
    // The reference areas two macroblock rows below, in each reference of
    // the picture: a row of macroblocks asks for every line the vectors of
    // the row after next read within 16 lines of their place, and the lines
    // wait in the cache while the row between is decoded. The vectors of
    // noisy pictures differ too much between neighbours for one macroblock's
    // vector to tell where the next ones read.
    constexpr int kBandBelow = 32;
    if (y + kBandBelow + 16 <= m_codedHeight) {
        const ptrdiff_t band = ptrdiff_t(y + kBandBelow) * lumaPitch + x;
        const ptrdiff_t chromaBand = ptrdiff_t(cy + kBandBelow / 2) * chromaPitch + cx;
        prefetchAhead<0, 0>(m_forward->planes[0] + band, m_forward->planes[1] + chromaBand,
                            m_forward->planes[2] + chromaBand, lumaPitch, chromaPitch, x >> 4);
        if (m_pictureCodingType == 3)
            prefetchAhead<0, 0>(m_backward->planes[0] + band, m_backward->planes[1] + chromaBand,
                                m_backward->planes[2] + chromaBand, lumaPitch, chromaPitch, x >> 4);
    }
    int average = 0;
    for (int s = 0; s < 2; ++s) {
        FrameVector v;
        if (!frameVector(type, s, v))
            continue;
        const auto [ref, mvx, mvy, cmvx, cmvy] = v;
        const int lx = x + (mvx >> 1), ly = y + (mvy >> 1);
        // The chroma vector split into whole and half samples.
        const int chx = cx + (cmvx >> 1), chy = cy + (cmvy >> 1);
        if (!referenceInside(v, x, y, 1, lumaLast, chromaLast)) {
            if constexpr (TopLines)
                predictOne(ref, -1, mvx, mvy, x, y, 8, -1, average != 0, false, Lines::Top);
            else
                predictOne(ref, -1, mvx, mvy, x, y, 16, -1, average != 0, false);
        } else {
            const ptrdiff_t refChroma = ptrdiff_t(chy) * chromaPitch + chx;
            const uint8_t* const refY = ref->planes[0] + ptrdiff_t(ly) * lumaPitch + lx;
            const int lumaMode = (mvy & 1) | ((mvx & 1) << 1) | average;
            const int chromaMode = (cmvy & 1) | ((cmvx & 1) << 1) | average;
            if constexpr (TopLines) {
                m_predictTopField(dstY, m_currentFrame[1] + dstChroma, m_currentFrame[2] + dstChroma, refY,
                                  ref->planes[1] + refChroma, ref->planes[2] + refChroma, lumaPitch, chromaPitch,
                                  lumaMode, chromaMode);
            } else {
                m_predictFrame(dstY, m_currentFrame[1] + dstChroma, m_currentFrame[2] + dstChroma, refY,
                               ref->planes[1] + refChroma, ref->planes[2] + refChroma, lumaPitch, chromaPitch,
                               lumaMode, chromaMode);
            }
        }
        average = 4;
    }
}

// One prediction: the block at (x, y) of `rows` luma rows, in the frame or in
// field destField (-1: frame), from the frame or field refField of ref.
void CMpegVideoDecoder::predictOne(const Store* ref, int refField, int mvx, int mvy, int x, int y, int rows,
                                   int destField, bool average, bool fieldPrediction, Lines lines)
{
    const bool frame = m_pictureStructure == kFramePicture;
    // Destination: in a frame picture a field is every second line of the
    // frame; a field picture's current planes already are its field. Top
    // lines only: every second frame line, each with the frame line below it
    // for the vertical half sample.
    const int rowStep = lines == Lines::Top ? 2 : 1;
    const int dstLineStep = (frame && destField < 0 ? 1 : 2) * rowStep;
    const int dstFirstLine = frame && destField >= 0 ? destField : 0;
    const int refLineStep = fieldPrediction ? 2 : 1;
    const int refFirstLine = fieldPrediction ? refField : 0;

    const int lumaPitch = m_pitches[0];
    const int lx = x + (mvx >> 1), ly = y + (mvy >> 1);
    const int lumaMode = (mvy & 1) | ((mvx & 1) << 1) | (average ? 4 : 0);
    const int refRows = m_codedHeight / refLineStep;
    const bool lumaInside = lx >= 0 && ly >= 0 && lx + 16 + (mvx & 1) <= m_codedWidth &&
                            ly + rowStep * (rows - 1) + (mvy & 1) < refRows;
    uint8_t* const dstY = m_currentFrame[0] + (dstFirstLine + y * (dstLineStep / rowStep)) * lumaPitch + x;
    const uint8_t* const refY = ref->planes[0] + (refFirstLine + ly * refLineStep) * lumaPitch + lx;

    // Chroma vectors and block sizes.
    const int chromaPitch = m_pitches[1];
    const int cw = m_chromaFormat == 3 ? 16 : 8;
    const int ch = m_chromaFormat == 1 ? rows / 2 : rows;
    const int cmvx = m_chromaFormat == 3 ? mvx : mvx / 2;
    const int cmvy = m_chromaFormat == 1 ? mvy / 2 : mvy;
    const int cx = m_chromaFormat == 3 ? x : x / 2;
    const int cy = m_chromaFormat == 1 ? y / 2 : y;
    const int chx = cx + (cmvx >> 1), chy = cy + (cmvy >> 1);
    const int chromaMode = (cmvy & 1) | ((cmvx & 1) << 1) | (average ? 4 : 0);
    const int chromaRefRows = m_chromaHeight / refLineStep;
    const bool chromaInside = chx >= 0 && chy >= 0 && chx + cw + (cmvx & 1) <= m_chromaWidth &&
                              chy + rowStep * (ch - 1) + (cmvy & 1) < chromaRefRows;
    const ptrdiff_t dstChroma = ptrdiff_t(dstFirstLine + cy * (dstLineStep / rowStep)) * chromaPitch + cx;
    const ptrdiff_t refChroma = ptrdiff_t(refFirstLine + chy * refLineStep) * chromaPitch + chx;

    if (m_fastPredict && m_fastAllowed && lumaInside && chromaInside) {
        m_predict(dstY, dstLineStep * lumaPitch, m_currentFrame[1] + dstChroma, dstLineStep * chromaPitch,
                  m_currentFrame[2] + dstChroma, dstLineStep * chromaPitch, refY, rowStep * refLineStep * lumaPitch,
                  refLineStep * lumaPitch, ref->planes[1] + refChroma, rowStep * refLineStep * chromaPitch,
                  refLineStep * chromaPitch, ref->planes[2] + refChroma, rowStep * refLineStep * chromaPitch,
                  refLineStep * chromaPitch, lumaMode, chromaMode, rows);
        return;
    }
    // Samples outside the picture repeat its edge.
    auto view = [&](int p) -> View {
        const int pitch = m_pitches[p];
        return {ref->planes[p] + refFirstLine * pitch, refLineStep * pitch, p ? m_chromaWidth : m_codedWidth,
                p ? chromaRefRows : refRows};
    };
    predictBlock(dstY, dstLineStep * lumaPitch, view(0), lx, ly, rowStep, mvx & 1, mvy & 1, 16, rows, average);
    for (int p = 1; p < 3; ++p)
        predictBlock(m_currentFrame[p] + dstChroma, dstLineStep * chromaPitch, view(p), chx, chy, rowStep, cmvx & 1,
                     cmvy & 1, cw, ch, average);
}
