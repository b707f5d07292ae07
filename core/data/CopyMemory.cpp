/*
 * Copies byte runs and picture planes with a routine picked from the processor feature word.
 * CopyMemory() and CopyPlane() query the word on each call, so a changed word takes effect at the
 * next copy. The vector routines move 64-byte blocks and leave the rest to copyTail(). Source and
 * destination must not overlap.
 */
#include "core/data/CopyMemory.h"

#include <cstring>

#if OX_SIMD_X86
#include <emmintrin.h>
#endif

void* CopyMemoryPlain(void* dst, const void* src, size_t count)
{
    // memcpy must not get null pointers even for zero bytes, so an empty copy skips it.
    if (count)
        std::memcpy(dst, src, count);
    return dst;
}

#if OX_SIMD_X86
namespace {

// The last count mod 64 bytes: 8-byte words, then single bytes.
void copyTail(uint8_t* d, const uint8_t* s, size_t count)
{
    // The 8-byte store writes nothing beyond its word; 13 bytes take one word and five single
    // bytes.
    for (; count >= 8; count -= 8, d += 8, s += 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
    for (; count; --count)
        *d++ = *s++;
}

} // namespace

void* CopyMemorySse2(void* dst, const void* src, size_t count)
{
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    // Loads and stores here accept any alignment. For 100 bytes, one block runs and 36 bytes go to
    // copyTail().
    for (; count >= 64; count -= 64, d += 64, s += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    copyTail(d, s, count);
    return dst;
}

void* CopyMemorySse2Stream(void* dst, const void* src, size_t count)
{
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    // Non-temporal stores need an aligned destination; short copies are not
    // worth the fence.
    if (count < 256)
        return CopyMemorySse2(dst, src, count);
    // Distance to the next 16-byte boundary: an address ending in 5 gives 11, an aligned one gives
    // 0.
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    copyTail(d, s, head);
    d += head;
    s += head;
    count -= head;
    _mm_prefetch(reinterpret_cast<const char*>(s), _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(s + 32), _MM_HINT_NTA);
    // Steps of 64 keep the destination aligned, which the streaming stores require; the source may
    // still be unaligned, hence the loadu loads.
    for (; count >= 64; count -= 64, d += 64, s += 64) {
        // A prefetch never faults, even past the end of the source.
        _mm_prefetch(reinterpret_cast<const char*>(s + 64), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char*>(s + 96), _MM_HINT_NTA);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    // Streaming stores are weakly ordered. The fence puts them before any later store, such as a
    // flag telling another thread that the data is ready.
    _mm_sfence();
    copyTail(d, s, count);
    return dst;
}
#endif

CopyMemoryFn ChooseCopyMemory(uint32_t features)
{
#if OX_SIMD_X86
    if (features & CPU_SSE2) {
        // Checked only inside the CPU_SSE2 branch because the streaming copy also uses SSE2
        // instructions; CPU_SSE alone gets the plain copy.
        if (features & (CPU_SSE | CPU_AMD_MMX_EXT))
            return &CopyMemorySse2Stream;
        return &CopyMemorySse2;
    }
#else
    (void)features;
#endif
    return &CopyMemoryPlain;
}

void* CopyMemory(void* dst, const void* src, size_t count)
{
    return ChooseCopyMemory(QueryCpuFeatures())(dst, src, count);
}

void CopyPlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const CopyMemoryFn copy = ChooseCopyMemory(QueryCpuFeatures());
    // Without padding between rows the plane is one run, so even narrow rows can reach the 256
    // bytes needed for streaming. The product is formed in size_t to avoid int overflow.
    if (dstPitch == width && srcPitch == width) {
        copy(dst, src, static_cast<size_t>(width) * static_cast<size_t>(height));
        return;
    }
    // The signed, pointer-wide row keeps negative pitches correct: the pointers then start at the
    // highest row in memory and move down. Padding bytes beyond width are not written.
    for (ptrdiff_t row = 0; row < height; ++row)
        copy(dst + row * dstPitch, src + row * srcPitch, static_cast<size_t>(width));
}
