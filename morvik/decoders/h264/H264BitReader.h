// Checked bit reader of the H.264-kind macroblock layer: a 64-bit cache whose
// most significant bit is the next bit, holding at least 33 valid bits (the
// longest universal code) after every step. A refill loads the eight payload
// bytes around the bit position at once; near the end of the payload they are
// gathered one at a time. Past the end it delivers zero bits and never touches
// memory outside the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvik::h264 {

// Longest universal-code prefix accepted; longer ones are a parse error.
inline constexpr int kMaxCodeZeros = 16;
// Valid bits the cache never drops below: the longest accepted universal code.
inline constexpr int kReaderLeastValid = 2 * kMaxCodeZeros + 1;

struct H264BitReader {
    const uint8_t* data = nullptr;
    size_t length = 0;   // payload bytes
    size_t fastBits = 0; // below this position eight bytes can be loaded inside the payload
    size_t position = 0; // bits consumed; grows past 8 * length
    uint64_t cache = 0;  // the next bits, most significant first
    int32_t valid = 0;   // valid bits in the cache
};

// The 64 bits from byte offset `byte` of the payload on, zero past its end.
[[gnu::noinline]] inline uint64_t ReaderGather(const uint8_t* data, size_t length, size_t byte)
{
    if (byte >= length)
        return 0;
    const size_t have = length - byte; // 1 to 7 here, unless the payload is shorter than 8 bytes
    if (length >= 8 && have < 8) {
        // The payload's last eight bytes, moved up to the byte asked for.
        uint64_t w;
        std::memcpy(&w, data + length - 8, 8);
        return __builtin_bswap64(w) << (8 * (8 - have));
    }
    uint64_t w = 0;
    const size_t n = have < 8 ? have : 8;
    for (size_t k = 0; k < n; ++k)
        w |= uint64_t(data[byte + k]) << (56 - 8 * k);
    return w;
}

// Loads the cache at the bit position: 57 to 64 valid bits.
[[gnu::always_inline]] inline void ReaderRefill(H264BitReader* r)
{
    const size_t byte = r->position >> 3;
    uint64_t w;
    if (__builtin_expect(r->position < r->fastBits, 1)) {
        std::memcpy(&w, r->data + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        w = ReaderGather(r->data, r->length, byte);
    }
    const int offset = int(r->position & 7);
    r->cache = w << offset;
    r->valid = 64 - offset;
}

inline void ReaderStart(H264BitReader* r, const uint8_t* data, size_t length)
{
    r->data = data;
    r->length = data ? length : 0;
    r->fastBits = r->length >= 8 ? 8 * (r->length - 7) : 0;
    r->position = 0;
    ReaderRefill(r);
}

// Drops n (at most 33) bits.
[[gnu::always_inline]] inline void ReaderSkip(H264BitReader* r, int n)
{
    r->position += size_t(n);
    r->valid -= n;
    if (r->valid < kReaderLeastValid)
        ReaderRefill(r);
    else
        r->cache <<= n;
}

// Reads n (0 to 32) bits.
inline uint32_t ReaderRead(H264BitReader* r, int n)
{
    if (n <= 0)
        return 0;
    const uint32_t v = uint32_t(r->cache >> (64 - n));
    ReaderSkip(r, n);
    return v;
}

// Bits consumed so far.
inline size_t ReaderBitPosition(const H264BitReader* r) { return r->position; }

// Offset of the byte a 32-bit cache kept above 24 valid bits would load next:
// four bytes beyond the byte holding the next bit. The early end of a picture
// is measured by it.
inline size_t ReaderNextByte(const H264BitReader* r) { return r->position / 8 + 4; }

// A universal code: z zero bits, a 1, z information bits. Returns false
// (consuming nothing) when more than kMaxCodeZeros zero bits lead.
[[gnu::always_inline]] inline bool ReaderCode(H264BitReader* r, int* zeros, uint32_t* info)
{
    const uint64_t w = r->cache;
    if ((w >> (63 - kMaxCodeZeros)) == 0)
        return false;
    const int z = __builtin_clzll(w);
    const int len = 2 * z + 1;
    *zeros = z;
    *info = uint32_t(w >> (64 - len)) - (1u << z);
    ReaderSkip(r, len);
    return true;
}

// ue: 2^z - 1 + info, or -1 for an over-long code.
[[gnu::always_inline]] inline int32_t ReaderUe(H264BitReader* r)
{
    const uint64_t w = r->cache;
    if ((w >> (63 - kMaxCodeZeros)) == 0)
        return -1;
    const int len = 2 * __builtin_clzll(w) + 1;
    ReaderSkip(r, len);
    return int32_t(uint32_t(w >> (64 - len)) - 1u);
}

// se from code k: (k + 1) / 2 for odd k, -k / 2 for even k. Returns false on an over-long code.
[[gnu::always_inline]] inline bool ReaderSe(H264BitReader* r, int32_t* value)
{
    const int32_t k = ReaderUe(r);
    if (k < 0)
        return false;
    const int32_t magnitude = (k + 1) >> 1;
    const int32_t negative = (k & 1) - 1; // -1 for even codes
    *value = (magnitude ^ negative) - negative;
    return true;
}

} // namespace morvik::h264
