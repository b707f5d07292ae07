// SSE2 form of the G.722.1 inverse transform. Every step gives exactly the
// plain form's result, saturation included: sums of two products are formed
// exactly with madd and then rounded and saturated the way the plain form's
// chain of saturating operators ends up; the ten-point transforms keep the
// plain form's saturating 32-bit accumulation.
#include "morvik/decoders/audio/G7221Decoder.h"

#include <algorithm>
#include <cstring>

#include "morvik/decoders/DecoderEntries.h"
#include "morvik/decoders/audio/FixedPoint.h"
#include "morvik/decoders/audio/G7221Tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace g7221 {

#if defined(__SSE2__)

namespace {

using namespace fixedpoint;

constexpr int kCore = 10;
constexpr int kLengthLog = 6;
constexpr int kHalf = kFrameSamples / 2;

inline __m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i reverse16(__m128i v)
{
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Even and odd lanes of 16 interleaved values.
inline void deinterleave(__m128i a, __m128i b, __m128i* even, __m128i* odd)
{
    *even = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    *odd = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

inline __m128i negate16(__m128i v) { return _mm_subs_epi16(_mm_setzero_si128(), v); }

// Saturating 32-bit addition.
inline __m128i addSat32(__m128i a, __m128i b)
{
    const __m128i s = _mm_add_epi32(a, b);
    const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, s), _mm_xor_si128(b, s)), 31);
    const __m128i sat = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7fffffff));
    return _mm_or_si128(_mm_and_si128(overflow, sat), _mm_andnot_si128(overflow, s));
}

// Rounded products of two-term sums: sat16((m + (1 << (shift - 1))) >> shift).
inline __m128i roundPack(__m128i m0, __m128i m1, int shift)
{
    const __m128i r = _mm_set1_epi32(1 << (shift - 1));
    const __m128i c = _mm_cvtsi32_si128(shift);
    return _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(m0, r), c), _mm_sra_epi32(_mm_add_epi32(m1, r), c));
}

inline Word16 roundScalar(Word32 m, int shift)
{
    return saturate((m + (1 << (shift - 1))) >> shift);
}

void butterflies(const int16_t* input, int16_t* bufA, int16_t* bufB, const int16_t** result)
{
    const int16_t* in = input;
    int16_t* out = bufA;
    for (int level = 0; level <= kLengthLog - 2; ++level) {
        const int span = kFrameSamples >> level;
        const int sets = 1 << level;
        const int pairs = span / 2;
        for (int s = 0; s < sets; ++s) {
            const int16_t* ip = in + s * span;
            int16_t* low = out + s * span;
            int16_t* high = low + span;
            int j = 0;
            for (; j + 8 <= pairs; j += 8) {
                __m128i a, b;
                deinterleave(load(ip + 2 * j), load(ip + 2 * j + 8), &a, &b);
                __m128i lo, hi;
                if (level == 0) {
                    __m128i d0, d1;
                    deinterleave(load(kDither + 2 * j), load(kDither + 2 * j + 8), &d0, &d1);
                    const __m128i one = _mm_set1_epi16(1);
                    const __m128i bHalf = _mm_srai_epi16(b, 1);
                    // (x + b) >> 1 and (x - b) >> 1 without leaving 16 bits.
                    const __m128i x0 = _mm_adds_epi16(a, d0);
                    lo = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(x0, 1), bHalf),
                                       _mm_and_si128(_mm_and_si128(x0, b), one));
                    const __m128i x1 = _mm_adds_epi16(a, d1);
                    hi = _mm_sub_epi16(_mm_sub_epi16(_mm_srai_epi16(x1, 1), bHalf),
                                       _mm_and_si128(_mm_andnot_si128(x1, b), one));
                } else {
                    lo = _mm_adds_epi16(a, b);
                    hi = _mm_adds_epi16(a, negate16(b));
                }
                store(low + j, lo);
                store(high - j - 8, reverse16(hi));
            }
            for (; j < pairs; ++j) {
                const Word16 a = ip[2 * j], b = ip[2 * j + 1];
                if (level == 0) {
                    low[j] = extract_l(L_shr(L_add(add(a, kDither[2 * j]), b), 1));
                    high[-j - 1] = extract_l(L_shr(L_add(add(a, kDither[2 * j + 1]), -static_cast<Word32>(b)), 1));
                } else {
                    low[j] = add(a, b);
                    high[-j - 1] = add(a, negate(b));
                }
            }
        }
        in = out;
        out = (out == bufA) ? bufB : bufA;
    }
    *result = in;
}

// The ten-point transform matrix, a column per lane, padded to 12 columns;
// and the same as pairs of rows (rows 2p and 2p + 1 of a column in one 32-bit
// lane) for sums that cannot saturate.
struct CoreColumns {
    alignas(16) int32_t c[kCore][12];
    alignas(16) int16_t pairs[kCore / 2][24];
    // A block whose largest magnitude is at most this cannot saturate the
    // accumulation at any step, the rounding bias included.
    int safeMagnitude;
    CoreColumns()
    {
        int widest = 0;
        for (int k = 0; k < 12; ++k) {
            int sum = 0;
            for (int i = 0; i < kCore; ++i) {
                const int v = k < kCore ? kDctCore[i][k] : 0;
                c[i][k] = v & 0xffff;
                pairs[i / 2][2 * k + (i & 1)] = static_cast<int16_t>(v);
                sum += v < 0 ? -v : v;
            }
            widest = std::max(widest, sum);
        }
        safeMagnitude = int((0x7fffffffLL - 0x8000) / (2LL * widest));
    }
};

// One block with the plain form's saturating accumulation.
void coreBlockSaturating(const CoreColumns& cols, const int16_t* x, int16_t* out)
{
    const __m128i roundBias = _mm_set1_epi32(0x8000);
    __m128i sum[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int i = 0; i < kCore; ++i) {
        const __m128i xi = _mm_set1_epi32(x[i] & 0xffff);
        for (int g = 0; g < 3; ++g) {
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(&cols.c[i][4 * g]));
            const __m128i product2 = _mm_slli_epi32(_mm_madd_epi16(xi, c), 1); // L_mult
            sum[g] = addSat32(sum[g], product2);
        }
    }
    alignas(16) int16_t result[16];
    for (int g = 0; g < 3; ++g)
        sum[g] = _mm_srai_epi32(addSat32(sum[g], roundBias), 16);
    store(result, _mm_packs_epi32(sum[0], sum[1]));
    store(result + 8, _mm_packs_epi32(sum[2], sum[2]));
    std::memcpy(out, result, kCore * sizeof(int16_t));
}

// One block whose sums stay within 32 bits: two rows per multiply-add, the
// doubling and rounding at the end give the same values.
void coreBlockExact(const CoreColumns& cols, const int16_t* x, int16_t* out)
{
    __m128i s0 = _mm_set1_epi32(0x4000), s1 = s0, s2 = s0; // 0x8000 before the doubling
    for (int p = 0; p < kCore / 2; ++p) {
        const __m128i xp = _mm_set1_epi32(int32_t(uint16_t(x[2 * p])) | int32_t(uint32_t(uint16_t(x[2 * p + 1])) << 16));
        const int16_t* c = cols.pairs[p];
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(xp, load(c)));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(xp, load(c + 8)));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(xp, load(c + 16)));
    }
    alignas(16) int16_t result[16];
    store(result, _mm_packs_epi32(_mm_srai_epi32(s0, 15), _mm_srai_epi32(s1, 15)));
    store(result + 8, _mm_packs_epi32(_mm_srai_epi32(s2, 15), _mm_srai_epi32(s2, 15)));
    std::memcpy(out, result, kCore * sizeof(int16_t));
}

void coreTransforms(const int16_t* in, int16_t* out)
{
    static const CoreColumns cols;
    for (int block = 0; block < kFrameSamples / kCore; ++block) {
        const int16_t* x = in + block * kCore;
        int largest = 0;
        for (int i = 0; i < kCore; ++i)
            largest = std::max(largest, x[i] < 0 ? -int(x[i]) : int(x[i]));
        if (largest <= cols.safeMagnitude)
            coreBlockExact(cols, x, out + block * kCore);
        else
            coreBlockSaturating(cols, x, out + block * kCore);
    }
}

const int16_t (*rotationTable(int span))[2]
{
    switch (span) {
    case 20:
        return kCosMsin2;
    case 40:
        return kCosMsin4;
    case 80:
        return kCosMsin8;
    case 160:
        return kCosMsin16;
    default:
        return kCosMsin32;
    }
}

// Coefficient pairs of the rotations, in the lane order of the interleaved
// (low, high) inputs: for the low outputs (cos, -msin) on even and
// (cos, msin) on odd positions, for the high ones (msin, cos) and (msin, -cos).
struct RotationCoefficients {
    alignas(16) int16_t low[5][320];
    alignas(16) int16_t high[5][320];
    RotationCoefficients()
    {
        for (int t = 0; t < 5; ++t) {
            const int span = 20 << t;
            const auto* table = rotationTable(span);
            for (int p = 0; p < span / 2; ++p) {
                const int16_t c = table[p][0], ms = table[p][1];
                const bool even = (p % 2) == 0;
                low[t][2 * p] = c;
                low[t][2 * p + 1] = even ? negate(ms) : ms;
                high[t][2 * p] = ms;
                high[t][2 * p + 1] = even ? c : negate(c);
            }
        }
    }
};

void rotations(const int16_t* in, int16_t* bufA, int16_t* bufB, int16_t* output)
{
    static const RotationCoefficients coefs;
    const int16_t* rin = in;
    int16_t* rout = bufA;
    for (int level = kLengthLog - 2, t = 0; level >= 0; --level, ++t) {
        const int span = kFrameSamples >> level;
        const int sets = 1 << level;
        const int half = span / 2;
        int16_t* dest = level == 0 ? output : rout;
        for (int s = 0; s < sets; ++s) {
            const int16_t* inLow = rin + s * span;
            const int16_t* inHigh = inLow + half;
            int16_t* low = dest + s * span;
            int16_t* high = low + span;
            int j = 0;
            for (; j + 8 <= half; j += 8) {
                const __m128i l = load(inLow + j), h = load(inHigh + j);
                const __m128i p0 = _mm_unpacklo_epi16(l, h), p1 = _mm_unpackhi_epi16(l, h);
                const __m128i lowOut =
                    roundPack(_mm_madd_epi16(p0, load(&coefs.low[t][2 * j])),
                              _mm_madd_epi16(p1, load(&coefs.low[t][2 * j + 8])), 14);
                const __m128i highOut =
                    roundPack(_mm_madd_epi16(p0, load(&coefs.high[t][2 * j])),
                              _mm_madd_epi16(p1, load(&coefs.high[t][2 * j + 8])), 14);
                store(low + j, lowOut);
                store(high - j - 8, reverse16(highOut));
            }
            for (; j < half; ++j) {
                const Word32 a = inLow[j], b = inHigh[j];
                low[j] = roundScalar(a * coefs.low[t][2 * j] + b * coefs.low[t][2 * j + 1], 14);
                high[-j - 1] = roundScalar(a * coefs.high[t][2 * j] + b * coefs.high[t][2 * j + 1], 14);
            }
        }
        if (level != 0) {
            rin = rout;
            rout = (rout == bufA) ? bufB : bufA;
        }
    }
}

// Window pairs: (w[j], w[319 - j]) for the first half, (w[160 + j], -w[159 - j])
// for the second.
struct WindowPairs {
    alignas(16) int16_t first[2 * kHalf];
    alignas(16) int16_t second[2 * kHalf];
    WindowPairs()
    {
        for (int j = 0; j < kHalf; ++j) {
            first[2 * j] = kWindow[j];
            first[2 * j + 1] = kWindow[kFrameSamples - 1 - j];
            second[2 * j] = kWindow[kHalf + j];
            second[2 * j + 1] = negate(kWindow[kHalf - 1 - j]);
        }
    }
};

} // namespace

bool simdAvailable()
{
    return (GetCpuFeatures(nullptr) & kCpuSse2) != 0;
}

void inverseTransformSimd(const int16_t* coefficients, int magShift, int16_t* overlap, int16_t* out)
{
    static const WindowPairs win;
    alignas(16) int16_t bufA[kFrameSamples], bufB[kFrameSamples], bufC[kFrameSamples];
    alignas(16) int16_t samples[kFrameSamples];
    const int16_t* stage;
    butterflies(coefficients, bufA, bufB, &stage);
    coreTransforms(stage, bufC);
    rotations(bufC, bufA, bufB, samples);

    if (magShift > 0) {
        const __m128i c = _mm_cvtsi32_si128(magShift);
        for (int i = 0; i < kFrameSamples; i += 8)
            store(samples + i, _mm_sra_epi16(load(samples + i), c));
    } else if (magShift < 0) {
        // Doubling with saturation, as often as the shift says (saturated
        // values stay saturated, so 16 doublings cover every larger shift).
        const int times = -magShift > 16 ? 16 : -magShift;
        for (int i = 0; i < kFrameSamples; i += 8) {
            __m128i v = load(samples + i);
            for (int n = 0; n < times; ++n)
                v = _mm_adds_epi16(v, v);
            store(samples + i, v);
        }
    }

    for (int j = 0; j < kHalf; j += 8) {
        // First half: new samples backwards from 159, kept samples forwards.
        const __m128i s = reverse16(load(samples + kHalf - 8 - j));
        const __m128i o = load(overlap + j);
        const __m128i m0 = _mm_madd_epi16(_mm_unpacklo_epi16(s, o), load(win.first + 2 * j));
        const __m128i m1 = _mm_madd_epi16(_mm_unpackhi_epi16(s, o), load(win.first + 2 * j + 8));
        store(out + j, roundPack(m0, m1, 13));
    }
    for (int j = 0; j < kHalf; j += 8) {
        // Second half: new samples forwards from 0, kept samples backwards from 159.
        const __m128i s = load(samples + j);
        const __m128i o = reverse16(load(overlap + kHalf - 8 - j));
        const __m128i m0 = _mm_madd_epi16(_mm_unpacklo_epi16(s, o), load(win.second + 2 * j));
        const __m128i m1 = _mm_madd_epi16(_mm_unpackhi_epi16(s, o), load(win.second + 2 * j + 8));
        store(out + kHalf + j, roundPack(m0, m1, 13));
    }
    std::memcpy(overlap, samples + kHalf, kHalf * sizeof(int16_t));
}

#else

bool simdAvailable()
{
    return false;
}

void inverseTransformSimd(const int16_t* coefficients, int magShift, int16_t* overlap, int16_t* out)
{
    inverseTransformPlain(coefficients, magShift, overlap, out);
}

#endif

} // namespace g7221
