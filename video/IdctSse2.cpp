// SSE2 form of the inverse DCT; the same bytes as IdctC.
#include "video/Idct.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstddef>

#include "video/IdctPasses.h"

namespace {

using oxvideo::kIdctRounders;
using oxvideo::kRowMultipliers;
using oxvideo::rowPass;

// Rows r0..r1, each row of the block cleared; a run of zero rows (most rows
// of a decoded block) gives each row its rounder >> 11 without the multiplies.
template <int r0, int r1>
inline void rowPasses(int16_t* block, __m128i* x)
{
    __m128i any = _mm_setzero_si128();
    for (int r = r0; r <= r1; ++r) {
        x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        any = _mm_or_si128(any, x[r]);
    }
    const bool zero = _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
    for (int r = r0; r <= r1; ++r) {
        x[r] = zero ? _mm_set1_epi16(static_cast<int16_t>(kIdctRounders[r] >> 11))
                    : rowPass(x[r], kRowMultipliers[oxvideo::kIdctTableOfRow[r]], kIdctRounders[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), _mm_setzero_si128());
    }
}

using oxvideo::kRow7OfLast;

// Zero rows leave their rounders >> 11: 1 in rows 1 and 2, 0 in rows 3 to 7.
static_assert(kIdctRounders[1] >> 11 == 1 && kIdctRounders[2] >> 11 == 1);
static_assert((kIdctRounders[3] | kIdctRounders[4] | kIdctRounders[5] | kIdctRounders[6] | kIdctRounders[7]) >> 11 ==
              0);
static_assert(oxvideo::kIdctTables[0][0] == 16384 && oxvideo::kIdctTables[0][2] == 16384 &&
              oxvideo::kIdctTables[0][8] == 16384 && oxvideo::kIdctTables[0][10] == 16384);

// After the row pass of a DC block, column j holds (c, 1, 1, 0, 0, 0, 0, k)
// with c from the DC and k row 7's value (0, or kRow7OfLast when coefficient
// 63 is 1). c enters the column pass only through sums that stay far from
// saturation (|c| <= 16408), so output row r is (c + D[r][j]) >> 6, where D
// is the column pass of (0, 1, 1, 0, 0, 0, 0, k) before its last shift.
struct DcOffsets {
    alignas(16) int16_t rows[8][8];
};

constexpr int16_t sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
constexpr int16_t adds(int16_t a, int16_t b) { return sat16(int32_t{a} + b); }
constexpr int16_t subs(int16_t a, int16_t b) { return sat16(int32_t{a} - b); }
constexpr int16_t mulhi(int16_t x, int16_t c) { return static_cast<int16_t>((int32_t{x} * c) >> 16); }

constexpr DcOffsets dcOffsets(bool last)
{
    constexpr int16_t t1 = 13036, t2 = 27146, t3 = -21746, c4 = 23170;
    DcOffsets d{};
    for (int j = 0; j < 8; ++j) {
        const int16_t x[8] = {0, 1, 1, 0, 0, 0, 0, last ? kRow7OfLast.v[j] : int16_t{0}};
        const int16_t tm35 = subs(adds(mulhi(x[3], t3), x[3]), x[5]);
        const int16_t tp35 = adds(adds(mulhi(x[5], t3), x[3]), x[5]);
        const int16_t tp17 = adds(mulhi(x[7], t1), x[1]);
        const int16_t tm17 = subs(mulhi(x[1], t1), x[7]);
        const int16_t b0 = adds(tp17, tp35), b3 = subs(tm17, tm35);
        const int16_t u1 = subs(tp17, tp35), u2 = adds(tm17, tm35);
        const int16_t m1 = mulhi(adds(u1, u2), c4), m2 = mulhi(subs(u1, u2), c4);
        const int16_t b1 = adds(m1, m1), b2 = adds(m2, m2);
        const int16_t tm26 = subs(mulhi(x[2], t2), x[6]), tp26 = adds(mulhi(x[6], t2), x[2]);
        const int16_t tp04 = adds(x[0], x[4]), tm04 = subs(x[0], x[4]);
        const int16_t a0 = adds(tp04, tp26), a3 = subs(tp04, tp26);
        const int16_t a1 = adds(tm04, tm26), a2 = subs(tm04, tm26);
        const int16_t out[8] = {adds(a0, b0), adds(a1, b1), adds(a2, b2), adds(a3, b3),
                                subs(a3, b3), subs(a2, b2), subs(a1, b1), subs(a0, b0)};
        for (int r = 0; r < 8; ++r)
            d.rows[r][j] = out[r];
    }
    return d;
}

constexpr DcOffsets kDcOffsets[2] = {dcOffsets(false), dcOffsets(true)};

} // namespace

void IdctDcSse2(int dc, int last, uint8_t* dst, int stride, int add)
{
    if (dc < -2048 || dc > 2047 || (last != 0 && last != 1)) {
        IdctDcC(dc, last, dst, stride, add);
        return;
    }
    // Row 0 after the row pass: DC * 16384 with its rounder, >> 11, in every column.
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>((dc * 16384 + kIdctRounders[0]) >> 11));
    const DcOffsets& d = kDcOffsets[last];
    __m128i out[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        out[r] = _mm_srai_epi16(_mm_add_epi16(c, _mm_load_si128(reinterpret_cast<const __m128i*>(d.rows[r]))), 6);
    oxvideo::idctOutput(out, dst, stride, add);
}

void IdctSse2(int16_t* block, uint8_t* dst, int stride, int add)
{
    __m128i x[8];
    rowPasses<0, 0>(block, x);
    rowPasses<1, 3>(block, x);
    rowPasses<4, 6>(block, x);
    rowPasses<7, 7>(block, x);

    oxvideo::idctColumns(x, dst, stride, add);
}

#endif
