/* Under clang's sanitizers: the scalar double-precision loads and stores
 * dereference their double pointer, as GCC's header has them, so that
 * UndefinedBehaviorSanitizer reports a misaligned one (clang's own header
 * reads and writes through a packed struct, which it never checks). */
#ifndef OXLEN_SANITIZE_EMMINTRIN_H
#define OXLEN_SANITIZE_EMMINTRIN_H

#include_next <emmintrin.h>

static inline __attribute__((__always_inline__)) __m128d oxlen_checked_load_sd(const double* p)
{
    return _mm_set_sd(*p);
}
static inline __attribute__((__always_inline__)) __m128d oxlen_checked_load1_pd(const double* p)
{
    return _mm_set1_pd(*p);
}
static inline __attribute__((__always_inline__)) void oxlen_checked_store_sd(double* p, __m128d a)
{
    *p = a[0];
}
static inline __attribute__((__always_inline__)) void oxlen_checked_storeh_pd(double* p, __m128d a)
{
    *p = a[1];
}

#define _mm_load_sd(p) oxlen_checked_load_sd(p)
#define _mm_load1_pd(p) oxlen_checked_load1_pd(p)
#define _mm_store_sd(p, a) oxlen_checked_store_sd((p), (a))
#define _mm_storel_pd(p, a) oxlen_checked_store_sd((p), (a))
#define _mm_storeh_pd(p, a) oxlen_checked_storeh_pd((p), (a))

#endif
