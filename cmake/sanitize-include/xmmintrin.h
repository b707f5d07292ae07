/* Under clang's sanitizers: the scalar single-precision loads and stores
 * dereference their float pointer, as GCC's header has them, so that
 * UndefinedBehaviorSanitizer reports a misaligned one (clang's own header
 * reads and writes through a packed struct, which it never checks). */
#ifndef OXLEN_SANITIZE_XMMINTRIN_H
#define OXLEN_SANITIZE_XMMINTRIN_H

#include_next <xmmintrin.h>

static inline __attribute__((__always_inline__)) __m128 oxlen_checked_load_ss(const float* p)
{
    return _mm_set_ss(*p);
}
static inline __attribute__((__always_inline__)) __m128 oxlen_checked_load1_ps(const float* p)
{
    return _mm_set1_ps(*p);
}
static inline __attribute__((__always_inline__)) void oxlen_checked_store_ss(float* p, __m128 a)
{
    *p = a[0];
}

#define _mm_load_ss(p) oxlen_checked_load_ss(p)
#define _mm_load1_ps(p) oxlen_checked_load1_ps(p)
#define _mm_store_ss(p, a) oxlen_checked_store_ss((p), (a))

#endif
