// SSE2 form of the H.261 inverse transform; gives the plain form's bytes.
#include "codecs/h261/H261Decoder.h"

#include "codecs/h261/H261IdctPass.h"
#include "codecs/h261/H261Tables.h"
#include "core/data/CpuFeatures.h"

#if OX_SIMD_X86

#include <emmintrin.h>

namespace {

// Largest input of either pass that keeps every step within 32 bits (the
// same bound as the plain 32-bit form).
constexpr int32_t kBound = 1 << 24;

// Low 32 bits of each lane's product, which equal the signed product here.
inline __m128i mulLo(__m128i a, __m128i k)
{
    // SSE2 has no 32-bit low multiply, so lanes 0 and 2 are multiplied first, then lanes 1 and 3
    // shifted down into their places; the shuffles gather the low halves and the unpack restores
    // lane order.
    const __m128i even = _mm_mul_epu32(a, k);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(k, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// The shift is split around the product to keep it within 32 bits, and the split must match Idct1d
// exactly: 100 with k = 724 gives 3 * 724 >> 5 = 67, where 100 * 724 >> 10 would give 70.
inline __m128i mulShift(__m128i a, int k) { return _mm_srai_epi32(mulLo(_mm_srai_epi32(a, 5), _mm_set1_epi32(k)), 5); }

// Lanes outside -kBound..kBound.
inline __m128i outside(__m128i a)
{
    // Exactly kBound or -kBound still passes.
    return _mm_or_si128(_mm_cmpgt_epi32(a, _mm_set1_epi32(kBound)), _mm_cmplt_epi32(a, _mm_set1_epi32(-kBound)));
}

// The 1-D pass on four independent lanes.
[[gnu::always_inline]] inline void idct1d(const __m128i* x, __m128i* y)
{
    // Same steps as Idct1d, lane by lane. Sums are formed before mulShift drops their low five
    // bits: d17 = 31 and d53 = 1 give 32 >> 5 = 1, while shifting each alone would give 0 and
    // change the output bytes.
    const __m128i d17 = _mm_sub_epi32(x[1], x[7]), d53 = _mm_sub_epi32(x[5], x[3]);
    const __m128i s17 = _mm_add_epi32(x[1], x[7]), s35 = _mm_add_epi32(x[3], x[5]);
    const __m128i c = mulShift(_mm_add_epi32(d17, d53), 391);
    const __m128i b = _mm_sub_epi32(mulShift(d17, 1337), c);
    const __m128i a = _mm_add_epi32(_mm_add_epi32(s17, s35), b);
    const __m128i t = mulShift(_mm_sub_epi32(s17, s35), 724);
    const __m128i c2 = _mm_add_epi32(c, mulShift(d53, 554));
    const __m128i w = _mm_add_epi32(t, c2);
    const __m128i b2 = _mm_add_epi32(b, t);
    const __m128i d = mulShift(_mm_sub_epi32(x[2], x[6]), 724);
    const __m128i s04 = _mm_add_epi32(x[0], x[4]), d04 = _mm_sub_epi32(x[0], x[4]);
    const __m128i s26 = _mm_add_epi32(x[2], x[6]);
    const __m128i e0 = _mm_add_epi32(_mm_add_epi32(s04, s26), d);
    const __m128i e1 = _mm_add_epi32(d04, d);
    const __m128i e2 = _mm_sub_epi32(d04, d);
    const __m128i e3 = _mm_sub_epi32(_mm_sub_epi32(s04, s26), d);
    // Outputs k and 7 - k share an even part and differ in the sign of the odd part. With only
    // x[0] set, all eight outputs equal x[0].
    y[0] = _mm_add_epi32(e0, a);
    y[1] = _mm_add_epi32(e1, b2);
    y[2] = _mm_add_epi32(e2, w);
    y[3] = _mm_add_epi32(e3, c2);
    y[4] = _mm_sub_epi32(e3, c2);
    y[5] = _mm_sub_epi32(e2, w);
    y[6] = _mm_sub_epi32(e1, b2);
    y[7] = _mm_sub_epi32(e0, a);
}

// Transposes a 4 x 4 block in place; all four interleaves are taken before the first reference is
// overwritten.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// r[i] = row i of an 8 x 8 block of 16-bit values; becomes column i.
inline void transpose8x16(__m128i* r)
{
    // Three rounds of interleaving, by 16, 32 and 64 bits: a0 starts r0[0] r1[0], b0 starts with
    // lane 0 of rows 0 to 3, and the new r[0] is lane 0 of all eight rows.
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Scale factors with v first, so one load covers four neighbouring columns u. The alignment is
// needed by the aligned loads in InverseDctSse2, for both halves of a row.
struct ScaleByRow {
    alignas(16) int32_t at[8][8]; // [v][u]
};

// Reorders idctScale once, on the first call; later calls return the same table.
const ScaleByRow& TransposedScale()
{
    static const ScaleByRow table = [] {
        ScaleByRow t{};
        const int32_t* scale = h261::GetTables().idctScale;
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v)
                t.at[v][u] = scale[u * 8 + v];
        return t;
    }();
    return table;
}

} // namespace

namespace h261 {

// Handles blocks that need one pass at most, for the SSE2 and AVX2 forms alike. False means
// nothing was written and the caller must do the full transform; true means all 64 pixels are
// done. An empty mask counts as a first column of zero offsets, so the output is the prediction,
// or zeros without one.
bool InverseDctSparseSse2(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction)
{
    alignas(16) int16_t offset[8];
    const SparseKind kind = SparseOffsets(block, mask, offset);
    if (kind == SparseKind::None)
        return false;
    const __m128i offsets = _mm_load_si128(reinterpret_cast<const __m128i*>(offset));
    const __m128i zero = _mm_setzero_si128();
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        // A first row adds its offsets across every row; a first column adds
        // offset r to all of row r.
        __m128i row = kind == SparseKind::FirstRow ? offsets : _mm_set1_epi16(offset[r]);
        // The prediction is packed eight bytes to a row, whatever the output stride. Offsets are
        // within +-256, so sums lie in -256..511 and the saturating pack clips them to 0..255.
        if (prediction)
            row = _mm_add_epi16(
                row, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + r * 8)), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), _mm_packus_epi16(row, row));
    }
    return true;
}

// Runs columns, then rows, in 32-bit lanes, four at a time. Nothing is written to out before the
// range check, so a block that fails it can be handed to InverseDctWide from the start.
void InverseDctSse2(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction)
{
    if (InverseDctSparseSse2(block, mask, out, stride, prediction))
        return;
    const ScaleByRow& scale = TransposedScale();
    // The arguments run from the highest lane down, so lane v tests bit v.
    const __m128i bits = _mm_set_epi16(128, 64, 32, 16, 8, 4, 2, 1);
    // Present coefficients, one column u per vector, then one v per vector.
    __m128i rows[8];
    #pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
        // Byte u of the mask covers column u: 0x05 keeps v = 0 and v = 2 and clears the rest, so
        // stale values in block do no harm. All 64 entries are still read.
        const __m128i m = _mm_and_si128(_mm_set1_epi16(int16_t((mask >> (u * 8)) & 0xFF)), bits);
        rows[u] =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + u * 8)), _mm_cmpeq_epi16(m, bits));
    }
    transpose8x16(rows);
    __m128i over = _mm_setzero_si128();
    __m128i cols[8][2]; // [pixel row k][column group]: lanes are columns u
    #pragma GCC unroll 8
    for (int g = 0; g < 2; ++g) {
        __m128i x[8];
        #pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) {
            // Doubling each 16-bit value and shifting right by 16 sign-extends it, as SSE2 has no
            // widening instruction for this.
            const __m128i half = g ? _mm_unpackhi_epi16(rows[v], rows[v]) : _mm_unpacklo_epi16(rows[v], rows[v]);
            // The product cannot wrap before it is checked: the largest scale is 53809, and 32768
            // * 53809 is about 1.76e9, below 2^31.
            x[v] =
                mulLo(_mm_srai_epi32(half, 16), _mm_load_si128(reinterpret_cast<const __m128i*>(&scale.at[v][g * 4])));
            over = _mm_or_si128(over, outside(x[v]));
        }
        __m128i y[8];
        idct1d(x, y);
        #pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            cols[k][g] = y[k];
            // These are the inputs of the second pass, which has the same bound. If an x was out
            // of range y may have wrapped, but that x has already set its flag.
            over = _mm_or_si128(over, outside(y[k]));
        }
    }
    // One test covers both column groups and both sets of inputs.
    if (_mm_movemask_epi8(over))
        return InverseDctWide(block, mask, out, stride, prediction);
    // [column u][row group]: lanes are pixel rows.
    #pragma GCC unroll 8
    for (int i = 0; i < 2; ++i)
        #pragma GCC unroll 8
        for (int j = 0; j < 2; ++j)
            transpose4(cols[4 * i][j], cols[4 * i + 1][j], cols[4 * i + 2][j], cols[4 * i + 3][j]);
    #pragma GCC unroll 8
    // The transposes above worked inside each 4 x 4 block; after this swap cols[u][h] holds column
    // u for pixel rows 4h to 4h + 3.
    for (int i = 0; i < 4; ++i) { // swap the off-diagonal 4 x 4 blocks
        const __m128i t = cols[i][1];
        cols[i][1] = cols[4 + i][0];
        cols[4 + i][0] = t;
    }
    __m128i result[8][2];
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
        __m128i x[8], y[8];
        #pragma GCC unroll 8
        for (int u = 0; u < 8; ++u)
            x[u] = cols[u][h];
        idct1d(x, y);
        #pragma GCC unroll 8
        // Adding half of 2^15 rounds to nearest. A lone first coefficient of 80 becomes 327680,
        // then 344064 >> 15 = 10.
        for (int k = 0; k < 8; ++k)
            result[k][h] = _mm_srai_epi32(_mm_add_epi32(y[k], _mm_set1_epi32(16384)), 15);
    }
    // The bound comes from 13.6 * 2^24 >> 15, about 6963, which leaves room to add a prediction of
    // 255.
    __m128i pixels[8]; // [column k], lanes rows; below 2^13 in size, so 16 bits
                       // hold them
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        pixels[k] = _mm_packs_epi32(result[k][0], result[k][1]);
    // Turns columns back into rows, so pixels[r] can be stored as row r.
    transpose8x16(pixels);
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        __m128i row = pixels[r];
        if (prediction)
            row = _mm_add_epi16(row,
                                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + r * 8)),
                                                  _mm_setzero_si128()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), _mm_packus_epi16(row, row));
    }
}

} // namespace h261

#endif

namespace h261 {

// Defined outside the SIMD guard, so builds without it still link and get the plain form.
InverseDctFn SelectInverseDct(uint32_t features)
{
#if OX_SIMD_X86
    // AVX2 must be tested first, because the next test accepts any level but Plain.
    if (SimdLevelFor(features) == SimdLevel::Avx2)
        return &InverseDctAvx2;
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &InverseDctSse2;
#endif
    (void)features;
    return &InverseDct;
}

} // namespace h261
