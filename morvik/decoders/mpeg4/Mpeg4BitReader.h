// Bit reader of the MPEG-4-kind macroblock layer: a 32-bit cache whose most
// significant bit is the next bit, topped up a byte at a time to more than 24
// valid bits. Past the end of the payload it delivers zero bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik::mpeg4 {

// Longest counted run of leading zeros of a code number.
inline constexpr int32_t kMaxLeadingZeros = 16;

struct Mpeg4BitReader {
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t next = 0;
    uint32_t cache = 0;
    int32_t valid = 0;
};

inline void ReaderFill(Mpeg4BitReader* r)
{
    while (r->valid <= 24) {
        const uint32_t byte = r->next < r->length ? r->data[r->next] : 0u;
        r->cache |= byte << (24 - r->valid);
        ++r->next;
        r->valid += 8;
    }
}

inline void ReaderStart(Mpeg4BitReader* r, const uint8_t* data, size_t length)
{
    r->data = data;
    r->length = data ? length : 0;
    r->next = 0;
    r->cache = 0;
    r->valid = 0;
    ReaderFill(r);
}

// Reads n (1 to 24) bits.
inline uint32_t ReaderBits(Mpeg4BitReader* r, int32_t n)
{
    const uint32_t v = r->cache >> (32 - n);
    r->cache = n == 32 ? 0 : r->cache << n;
    r->valid -= n;
    ReaderFill(r);
    return v;
}

// Code number: z leading zeros (at most 16), their end bit, z information
// bits; info + 2^z - 1 in 16 bits.
inline uint32_t ReaderUe(Mpeg4BitReader* r)
{
    int32_t z = r->cache ? __builtin_clz(r->cache) : 32;
    if (z > kMaxLeadingZeros)
        z = kMaxLeadingZeros;
    ReaderBits(r, z + 1);
    const uint32_t info = z ? ReaderBits(r, z) : 0u;
    return (info + (1u << z) - 1) & 0xFFFFu;
}

// Signed value of code number k: 0, 1, -1, 2, -2, ...
inline int32_t SignedOf(uint32_t k)
{
    const int32_t h = int32_t((k + 1) / 2);
    return (k & 1) ? h : -h;
}

inline int32_t ReaderSe(Mpeg4BitReader* r) { return SignedOf(ReaderUe(r)); }

} // namespace morvik::mpeg4
