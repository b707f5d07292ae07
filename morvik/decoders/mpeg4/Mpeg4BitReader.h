// Bit reader of the MPEG-4-kind macroblock layer: the H.264-kind decoder's
// checked reader (a 64-bit cache holding at least 33 valid bits, zero bits
// past the payload) with this format's code numbers, which count at most 16
// leading zeros and keep 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvik/decoders/h264/H264BitReader.h"

namespace morvik::mpeg4 {

using Mpeg4BitReader = h264::H264BitReader;

// Longest counted run of leading zeros of a code number.
inline constexpr int32_t kMaxLeadingZeros = 16;

inline void StartReader(Mpeg4BitReader* r, const uint8_t* data, size_t length) { h264::ReaderStart(r, data, length); }

// Drops n (at most 33) bits and loads the cache at the new position: the
// coefficient lists take this form, where a refill after every few codes
// is a branch the processor cannot foresee.
[[gnu::always_inline]] inline void SkipReloading(Mpeg4BitReader* r, int32_t n)
{
    r->position += size_t(n);
    h264::ReaderRefill(r);
}

// Code number: z leading zeros (at most 16), their end bit, z information
// bits; info + 2^z - 1 in 16 bits.
inline uint32_t ReadCodeNumber(Mpeg4BitReader* r)
{
    int32_t z = r->cache ? __builtin_clzll(r->cache) : 64;
    if (z > kMaxLeadingZeros)
        z = kMaxLeadingZeros;
    // The whole code (at most 33 bits) lies in the cache: one step.
    const int32_t len = 2 * z + 1;
    const uint32_t info = uint32_t(r->cache >> (64 - len)) & ((1u << z) - 1);
    h264::ReaderSkip(r, len);
    return (info + (1u << z) - 1) & 0xFFFFu;
}

// Signed value of code number k: 0, 1, -1, 2, -2, ...
inline int32_t SignedOf(uint32_t k)
{
    const int32_t h = int32_t((k + 1) / 2);
    return (k & 1) ? h : -h;
}

inline int32_t ReadSigned(Mpeg4BitReader* r) { return SignedOf(ReadCodeNumber(r)); }

} // namespace morvik::mpeg4
