// Checked bit reader of the H.264-kind macroblock layer: a 32-bit cache whose
// most significant bit is the next bit, topped up a byte at a time to more
// than 24 valid bits. Past the end of the payload it delivers zero bits and
// never touches memory outside the payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik::h264 {

// Longest universal-code prefix accepted; longer ones are a parse error.
inline constexpr int kMaxCodeZeros = 16;

struct H264BitReader {
    const uint8_t* data = nullptr;
    size_t length = 0;  // payload bytes
    size_t next = 0;    // offset of the next byte to load; grows past length
    uint32_t cache = 0; // bits below the valid ones are zero
    int32_t valid = 0;  // valid bits in the cache
};

inline void ReaderFill(H264BitReader* r)
{
    while (r->valid <= 24) {
        const uint32_t byte = r->next < r->length ? r->data[r->next] : 0u;
        r->cache |= byte << (24 - r->valid);
        ++r->next;
        r->valid += 8;
    }
}

inline void ReaderStart(H264BitReader* r, const uint8_t* data, size_t length)
{
    r->data = data;
    r->length = data ? length : 0;
    r->next = 0;
    r->cache = 0;
    r->valid = 0;
    ReaderFill(r);
}

// Drops n (at most 24) bits.
inline void ReaderSkip(H264BitReader* r, int n)
{
    r->cache = n >= 32 ? 0 : r->cache << n;
    r->valid -= n;
    ReaderFill(r);
}

// Reads n (0 to 24) bits.
inline uint32_t ReaderRead(H264BitReader* r, int n)
{
    if (n <= 0)
        return 0;
    const uint32_t v = r->cache >> (32 - n);
    ReaderSkip(r, n);
    return v;
}

// Bits consumed so far.
inline size_t ReaderBitPosition(const H264BitReader* r) { return r->next * 8 - size_t(r->valid); }

// A universal code: z zero bits, a 1, z information bits. Returns false
// (consuming nothing) when more than kMaxCodeZeros zero bits lead.
inline bool ReaderCode(H264BitReader* r, int* zeros, uint32_t* info)
{
    const uint32_t c = r->cache;
    const int z = c ? __builtin_clz(c) : 32;
    if (z > kMaxCodeZeros)
        return false;
    if (z <= 12) {
        // 2z + 1 <= 25 bits are all in the cache.
        const int len = 2 * z + 1;
        const uint32_t v = c >> (32 - len);
        ReaderSkip(r, len);
        *zeros = z;
        *info = v - (1u << z);
        return true;
    }
    ReaderSkip(r, z);
    *zeros = z;
    *info = ReaderRead(r, z + 1) - (1u << z);
    return true;
}

// ue: 2^z - 1 + info, or -1 for an over-long code.
inline int32_t ReaderUe(H264BitReader* r)
{
    int z;
    uint32_t info;
    if (!ReaderCode(r, &z, &info))
        return -1;
    return int32_t((1u << z) - 1 + info);
}

// se from code k: (k + 1) / 2 for odd k, -k / 2 for even k. Returns false on an over-long code.
inline bool ReaderSe(H264BitReader* r, int32_t* value)
{
    const int32_t k = ReaderUe(r);
    if (k < 0)
        return false;
    *value = (k & 1) ? (k + 1) / 2 : -(k / 2);
    return true;
}

} // namespace morvik::h264
