// The AVX2 form of the JPEG encoder's transform: the same integer sums as the
// plain form, two rows or two outputs per register. Only functions marked with
// the target attribute use AVX2; the encoder calls it only when the processor
// has it.
#if defined(__x86_64__)

#include <immintrin.h>

#include "morvik/output/JpegEncoder.h"

#define JPEG_AVX2 __attribute__((target("avx2")))

namespace morvik {

namespace {

// Basis pairs for 16-bit multiply-adds, as the SSE2 form lays them out.
struct DctPairs {
    alignas(32) int16_t rows[4][2][16]; // input pair k, outputs 0-3 / 4-7, both halves alike
    int32_t columns[8][4];              // output v, input row pair k
    DctPairs()
    {
        const JpegBasis& t = JpegDctBasis();
        for (int k = 0; k < 4; ++k)
            for (int h = 0; h < 2; ++h)
                for (int j = 0; j < 8; ++j) {
                    rows[k][h][2 * j] = t[4 * h + j % 4][2 * k];
                    rows[k][h][2 * j + 1] = t[4 * h + j % 4][2 * k + 1];
                }
        for (int v = 0; v < 8; ++v)
            for (int k = 0; k < 4; ++k)
                columns[v][k] = int32_t(uint32_t(uint16_t(t[v][2 * k])) | uint32_t(uint16_t(t[v][2 * k + 1])) << 16);
    }
};

const DctPairs& Pairs()
{
    static const DctPairs p;
    return p;
}

JPEG_AVX2 inline __m256i Load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// One row pass step: rows 2r and 2r + 1 (one per 128-bit half) transformed.
JPEG_AVX2 inline __m256i RowPair(const int16_t* in, const DctPairs& p)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i pairs[4] = {_mm256_shuffle_epi32(x, 0x00), _mm256_shuffle_epi32(x, 0x55),
                              _mm256_shuffle_epi32(x, 0xAA), _mm256_shuffle_epi32(x, 0xFF)};
    const __m256i round = _mm256_set1_epi32(1 << 10);
    __m256i lo = round, hi = round;
    for (int k = 0; k < 4; ++k) {
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(pairs[k], Load(p.rows[k][0])));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(pairs[k], Load(p.rows[k][1])));
    }
    // Packing within the halves keeps each row's outputs 0-3 then 4-7.
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 11), _mm256_srai_epi32(hi, 11));
}

// Column sums of output v over the interleaved row pairs, outputs 0-3 and 4-7 in the halves.
JPEG_AVX2 inline __m256i ColumnSum(const __m256i* interleaved, const int32_t* columns)
{
    __m256i sum = _mm256_set1_epi32(1 << 14);
    for (int k = 0; k < 4; ++k)
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(interleaved[k], _mm256_set1_epi32(columns[k])));
    return _mm256_srai_epi32(sum, 15);
}

} // namespace

JPEG_AVX2 void JpegForwardDctAvx2(const int16_t in[64], int16_t out[64])
{
    const DctPairs& p = Pairs();
    // Rows: 13 fraction bits in, two kept; rows 2k and 2k + 1 in one register.
    __m256i rows[4];
    for (int k = 0; k < 4; ++k)
        rows[k] = RowPair(in + 16 * k, p);
    // Columns: rows 2k and 2k + 1 side by side, samples 0-3 in the low half and 4-7 in the high half.
    __m256i interleaved[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i x = _mm256_permute4x64_epi64(rows[k], 0xD8);
        interleaved[k] = _mm256_unpacklo_epi16(x, _mm256_shuffle_epi32(x, 0x4E));
    }
    // 13 + 2 fraction bits out, two outputs per store.
    for (int v = 0; v < 8; v += 2) {
        const __m256i packed = _mm256_packs_epi32(ColumnSum(interleaved, p.columns[v]),
                                                  ColumnSum(interleaved, p.columns[v + 1]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * v), _mm256_permute4x64_epi64(packed, 0xD8));
    }
}

} // namespace morvik

#endif
