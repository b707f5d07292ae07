/*
 * Computes MD2, MD4, MD5 and SHA-1 digests piece by piece and checks RSA signatures made over the
 * first three. A DigestContext goes through DigestInit, any number of DigestUpdate calls and one
 * DigestFinal, and needs DigestInit again before the next message. FinalCheck finishes the digest,
 * recovers the signed block with RsaPublicDecrypt and compares the two; VerifyWatermark runs that
 * whole chain with MD5. The RSA part works on fixed arrays of 33 words, which limits keys to 1024
 * bits. The key is passed in by the caller, and watermarkPublicKey() supplies the built-in one or
 * a test key.
 */
#include "morvik/port/support/Digest.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace morvik {
namespace {

// RFC 1319: the permutation of 0..255 built from the digits of pi.
constexpr uint8_t kMd2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// n must lie between 1 and 31: a count of 0 would shift by 32, which is undefined for a 32-bit
// word.
uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

uint32_t le32At(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t be32At(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Works on 48 bytes: the running state, the block, and the XOR of the two. Only the first 16 bytes
// carry over to the next block, as the other 32 are rewritten at the start of each call.
void md2Block(DigestContext& c, const uint8_t* block)
{
    uint8_t* x = c.md2State;
    for (int i = 0; i < 16; ++i) {
        x[16 + i] = block[i];
        x[32 + i] = uint8_t(x[16 + i] ^ x[i]);
    }
    // t runs on from byte to byte and from round to round, so each byte depends on all those
    // before it and the loop order cannot change.
    uint8_t t = 0;
    for (int round = 0; round < 18; ++round) {
        for (int k = 0; k < 48; ++k)
            t = x[k] ^= kMd2S[t];
        t = uint8_t(t + round);
    }
    // The checksum is chained through its own last byte, from block to block; DigestFinal feeds it
    // in as the last block.
    uint8_t l = c.md2Checksum[15];
    for (int i = 0; i < 16; ++i)
        l = c.md2Checksum[i] ^= kMd2S[block[i] ^ l];
}

// Mixes one 64-byte block into four state words in three passes of 16 steps. The variables are
// rotated after each step, so one expression serves all steps; after 16 of them each variable is
// back in its own role.
void md4Block(uint32_t* s, const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = le32At(block + 4 * i);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto h = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };
    static constexpr int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = rotl(a + f(b, c, d) + x[i], r1[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static constexpr int r2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        // Reads the message words column by column: i = 0, 1, 2, 3, 4 gives k = 0, 4, 8, 12, 1.
        const int k = (i % 4) * 4 + i / 4;
        const uint32_t t = rotl(a + g(b, c, d) + x[k] + 0x5A827999u, r2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static constexpr int r3[4] = {3, 9, 11, 15};
    static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = rotl(a + h(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, r3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // The old state is added to the result, so the step cannot simply be run backwards; this also
    // chains the blocks.
    s[0] += a, s[1] += b, s[2] += c, s[3] += d;
}

// Mixes one 64-byte block into four state words in 64 steps. Every 16 steps the mixing function
// and the order of the message words change, while the table constant differs at each step.
void md5Block(uint32_t* s, const uint8_t* block)
{
    static constexpr int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static const uint32_t* k = [] {
        // K[i] = floor(abs(sin(i + 1)) * 2^32), written out by RFC 1321.
        static const uint32_t table[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        return table;
    }();
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = le32At(block + 4 * i);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f = 0;
        int g = 0;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The word order starts 1, 6, 11, 0 here: for i = 16, 5 * 16 + 1 = 81 and 81 % 16 = 1.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            // The word order starts 5, 8, 11, 14 here: for i = 32, 3 * 32 + 5 = 101 and 101 % 16 =
            // 5.
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            // The word order starts 0, 7, 14, 5 here: for i = 48, 7 * 48 = 336, a multiple of 16.
            g = (7 * i) % 16;
        }
        // The old d is saved for a, which must keep its value until the sum for b has used it.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + x[g], r[i]);
        a = t;
    }
    s[0] += a, s[1] += b, s[2] += c, s[3] += d;
}

// Unlike MD4 and MD5, SHA-1 reads its words big-endian and keeps a fifth state word.
void sha1Block(uint32_t* s, const uint8_t* block)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = be32At(block + 4 * i);
    // The 16 message words are stretched to 80, each from four earlier ones. The rotation by 1 is
    // what sets SHA-1 apart from SHA-0.
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f = 0, k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    s[0] += a, s[1] += b, s[2] += c, s[3] += d, s[4] += e;
}

void runBlock(DigestContext& c, const uint8_t* block)
{
    switch (c.type) {
    case kDigestMd2:
        md2Block(c, block);
        break;
    case kDigestMd4:
        md4Block(c.state, block);
        break;
    case kDigestMd5:
        md5Block(c.state, block);
        break;
    // SHA-1 can be the default case because DigestUpdate, the only caller, has already turned
    // unknown types away.
    default:
        sha1Block(c.state, block);
        break;
    }
}

uint32_t blockBytes(const DigestContext& c)
{
    return c.type == kDigestMd2 ? 16 : 64;
}

} // namespace

int32_t DigestInit(DigestContext& c, int32_t type)
{
    // The context is cleared even when the type is then refused, so a failed call still loses an
    // earlier digest.
    c = DigestContext{};
    switch (type) {
    case kDigestMd2:
        break;
    case kDigestMd4:
    case kDigestMd5:
    case kDigestSha1:
        c.state[0] = 0x67452301u;
        c.state[1] = 0xEFCDAB89u;
        c.state[2] = 0x98BADCFEu;
        c.state[3] = 0x10325476u;
        // Only SHA-1 uses the fifth word; MD4 and MD5 share the first four start values and leave
        // this one alone.
        c.state[4] = 0xC3D2E1F0u;
        break;
    default:
        return kSigBadDigest;
    }
    c.type = type;
    return kSigOk;
}

// Collects the input in c.buffer and runs each block as it fills, so the result does not depend on
// how a message is cut. With 60 bytes held and 10 more in MD5, 4 complete the block and 6 stay. On
// return c.used is below the block size, on which the padding in DigestFinal relies.
int32_t DigestUpdate(DigestContext& c, const uint8_t* data, size_t length)
{
    if (c.type != kDigestMd2 && c.type != kDigestMd4 && c.type != kDigestMd5 && c.type != kDigestSha1)
        return kSigBadDigest;
    const uint32_t block = blockBytes(c);
    c.length += length;
    while (length > 0) {
        const size_t n = std::min<size_t>(length, block - c.used);
        std::memcpy(c.buffer + c.used, data, n);
        c.used += uint32_t(n);
        data += n;
        length -= n;
        if (c.used == block) {
            runBlock(c, c.buffer);
            c.used = 0;
        }
    }
    return kSigOk;
}

int32_t DigestFinal(DigestContext& c, uint8_t* out, size_t capacity, size_t* outLength)
{
    const size_t size = c.type == kDigestSha1 ? 20 : 16;
    if (c.type != kDigestMd2 && c.type != kDigestMd4 && c.type != kDigestMd5 && c.type != kDigestSha1)
        return kSigBadDigest;
    // This test comes before any padding, so after a too small buffer the call can be repeated
    // with a larger one.
    if (capacity < size)
        return kSigLength;
    if (c.type == kDigestMd2) {
        // The padding is 1 to 16 bytes, each holding the count: 13 held bytes get three bytes of
        // value 3, and a full last block is followed by 16 bytes of value 16.
        const uint8_t pad = uint8_t(16 - c.used);
        uint8_t padding[16];
        std::memset(padding, pad, pad);
        DigestUpdate(c, padding, pad);
        // The checksum is read only after the padding has gone in, because it covers the padded
        // message.
        uint8_t checksum[16];
        std::memcpy(checksum, c.md2Checksum, 16);
        DigestUpdate(c, checksum, 16);
        std::memcpy(out, c.md2State, 16);
    } else {
        // The length is taken before padding, since the DigestUpdate calls below add to c.length.
        const uint64_t bits = c.length * 8;
        const uint8_t one = 0x80;
        DigestUpdate(c, &one, 1);
        const uint8_t zero = 0;
        // Zeros fill the block up to its last 8 bytes, passing into another block if needed: a
        // 55-byte message needs none, a 56-byte one needs 63.
        while (c.used != 56)
            DigestUpdate(c, &zero, 1);
        // The bit length and the state words are written big-endian for SHA-1 and little-endian
        // for MD4 and MD5. For 3 message bytes the 24 (0x18) is the last tail byte in SHA-1 and
        // the first in the others.
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i)
            tail[i] = c.type == kDigestSha1 ? uint8_t(bits >> (56 - 8 * i)) : uint8_t(bits >> (8 * i));
        DigestUpdate(c, tail, 8);
        for (size_t i = 0; i < size / 4; ++i) {
            const uint32_t v = c.state[i];
            for (int b = 0; b < 4; ++b)
                out[4 * i + size_t(b)] = c.type == kDigestSha1 ? uint8_t(v >> (24 - 8 * b)) : uint8_t(v >> (8 * b));
        }
    }
    if (outLength)
        *outLength = size;
    return kSigOk;
}

namespace {

// Numbers of up to 1024 bits in 33 little-endian 32-bit words (one spare).
constexpr int kWords = 33;
using Big = uint32_t[kWords];

// Reads a big-endian number. Of 128 bytes, the first lands in word 31 shifted by 24 and the last
// in word 0 unshifted. The length must not exceed the 132 bytes of a Big.
void fromBytes(Big out, const uint8_t* bytes, size_t length)
{
    std::memset(out, 0, sizeof(Big));
    for (size_t i = 0; i < length; ++i) {
        const size_t bit = (length - 1 - i) * 8;
        out[bit / 32] |= uint32_t(bytes[i]) << (bit % 32);
    }
}

int compare(const Big a, const Big b)
{
    for (int i = kWords - 1; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

void subtract(Big a, const Big b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < kWords; ++i) {
        const uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        a[i] = uint32_t(d);
        // A negative difference wraps to a 64-bit value with its top bit set: 0 - 1 leaves
        // 0xFFFFFFFF in the word and borrows 1.
        borrow = (d >> 63) & 1;
    }
}

void add(Big a, const Big b)
{
    uint64_t carry = 0;
    for (int i = 0; i < kWords; ++i) {
        const uint64_t s = uint64_t(a[i]) + b[i] + carry;
        a[i] = uint32_t(s);
        carry = s >> 32;
    }
}

void shiftLeft1(Big a)
{
    // It goes from the top word down, so that each word takes the top bit of its lower neighbour
    // before that one is shifted.
    for (int i = kWords - 1; i > 0; --i)
        a[i] = a[i] << 1 | a[i - 1] >> 31;
    a[0] <<= 1;
}

int topBit(const Big a)
{
    for (int i = kWords - 1; i >= 0; --i)
        if (a[i])
            return i * 32 + 31 - __builtin_clz(a[i]);
    return -1;
}

// r = a * b mod n (a, b < n; n below 2^1024), by doubling and adding.
void mulMod(Big r, const Big a, const Big b, const Big n)
{
    // The product is built in a local, so r may be the same array as a or b, as the squaring in
    // RsaPublicDecrypt needs.
    Big acc = {};
    for (int bit = topBit(b); bit >= 0; --bit) {
        // acc stays below n, so doubling it or adding a gives less than 2n: one subtraction is
        // enough, and the spare word takes the carry bit.
        shiftLeft1(acc);
        if (compare(acc, n) >= 0)
            subtract(acc, n);
        if (b[bit / 32] >> (bit % 32) & 1) {
            add(acc, a);
            if (compare(acc, n) >= 0)
                subtract(acc, n);
        }
    }
    std::memcpy(r, acc, sizeof(Big));
}

} // namespace

int32_t RsaPublicDecrypt(const RsaPublicKey& key, const uint8_t* signature, size_t signatureLength, uint8_t* content,
                         size_t capacity, size_t* contentLength)
{
    // The key length in bytes, rounded up: 512 bits give 64. The limit of 128 is the size of the
    // block array below.
    const size_t k = (size_t(key.bits) + 7) / 8;
    if (k == 0 || k > 128 || signatureLength > k)
        return kSigLength;
    Big n, e, s;
    // All 128 bytes are read whatever key.bits says, so the modulus and exponent of a shorter key
    // must stand at the end of their arrays behind zeros.
    fromBytes(n, key.modulus, 128);
    fromBytes(e, key.exponent, 128);
    fromBytes(s, signature, signatureLength);
    if (topBit(n) < 0)
        return kSigPublicKey;
    // mulMod needs its factors below n, so a larger signature value is refused, not reduced.
    if (compare(s, n) >= 0)
        return kSigBadData;
    Big m = {};
    m[0] = 1;
    // Zero was refused above, so this catches a modulus of 1.
    if (compare(m, n) >= 0)
        return kSigPublicKey;
    // Square and multiply from the top bit of the exponent: 65537 has its bits 16 and 0 set, which
    // makes 17 squarings and 2 multiplications.
    for (int bit = topBit(e); bit >= 0; --bit) {
        mulMod(m, m, m, n);
        if (e[bit / 32] >> (bit % 32) & 1)
            mulMod(m, m, s, n);
    }
    uint8_t block[128];
    for (size_t i = 0; i < k; ++i) {
        const size_t bit = (k - 1 - i) * 8;
        block[i] = uint8_t(m[bit / 32] >> (bit % 32));
    }
    int32_t result = kSigBadData;
    // The block must be 00 01, at least eight FF bytes, 00 and then the content, as in PKCS #1
    // block type 1; 11 bytes are the least that can hold this.
    if (k >= 11 && block[0] == 0 && block[1] == 1) {
        size_t i = 2;
        while (i < k - 1 && block[i] == 0xFF)
            ++i;
        if (block[i] == 0 && i - 2 >= 8) {
            // With a 64-byte block and 34 bytes of content there are 27 FF bytes, so i stops at 29
            // and 64 - 29 - 1 = 34.
            const size_t length = k - i - 1;
            if (length <= capacity) {
                std::memcpy(content, block + i + 1, length);
                *contentLength = length;
                result = kSigOk;
            } else {
                result = kSigLength;
            }
        }
    }
    std::memset(block, 0, sizeof block);
    std::memset(m, 0, sizeof m);
    return result;
}

int32_t FinalCheck(DigestContext& c, const uint8_t* signature, size_t signatureLength, const RsaPublicKey& key)
{
    if (signatureLength > 128)
        return kSigLength;
    // The expected block below has room for a 16-byte digest only, which rules out SHA-1.
    if (c.type == kDigestSha1)
        return kSigBadDigest;
    uint8_t digest[20] = {};
    size_t digestLength = 0;
    if (const int32_t r = DigestFinal(c, digest, sizeof digest, &digestLength))
        return r;
    static constexpr uint8_t kPrefix[13] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A,
                                            0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};
    uint8_t expected[34];
    std::memcpy(expected, kPrefix, 13);
    // The type value itself becomes the last byte of the algorithm identifier, so the numeric
    // values of the digest constants matter here. The full block is 18 bytes and a 16-byte digest,
    // 34 in all.
    expected[13] = uint8_t(c.type);
    expected[14] = 0x05;
    expected[15] = 0x00;
    expected[16] = 0x04;
    expected[17] = 0x10;
    std::memcpy(expected + 18, digest, 16);
    uint8_t decrypted[128] = {};
    size_t length = 0;
    int32_t result = kSigOk;
    // Whatever made the decryption fail, a bad signature included, is reported as kSigPublicKey;
    // kSigMismatch means that a well-formed block came out with other contents.
    if (RsaPublicDecrypt(key, signature, signatureLength, decrypted, sizeof decrypted, &length) != kSigOk)
        result = kSigPublicKey;
    else if (length != 34 || decrypted[13] != expected[13] || std::memcmp(decrypted, expected, 34) != 0)
        result = kSigMismatch;
    const int32_t type = c.type;
    // Leaves the context ready for the next message of the same type. The early returns above do
    // not do this.
    DigestInit(c, type);
    std::memset(digest, 0, sizeof digest);
    std::memset(expected, 0, sizeof expected);
    std::memset(decrypted, 0, sizeof decrypted);
    return result;
}

// Returns 1 for a matching signature and 0 for every failure, so the caller cannot tell the
// reasons apart.
int32_t VerifyWatermark(const RsaPublicKey& key, const uint8_t* data, size_t dataLength, const uint8_t* signature,
                        size_t signatureLength)
{
    DigestContext c;
    if (DigestInit(c, kDigestMd5) != kSigOk)
        return 0;
    for (size_t at = 0; at < dataLength; at += 16)
        if (DigestUpdate(c, data + at, std::min<size_t>(16, dataLength - at)) != kSigOk)
            return 0;
    return FinalCheck(c, signature, signatureLength, key) == kSigOk ? 1 : 0;
}

namespace {

// The public half of the 512-bit key made for this project (exponent 65537).
RsaPublicKey builtInKey()
{
    static constexpr uint8_t kModulus[64] = {
        0xAC, 0xAF, 0x9E, 0xAE, 0xCF, 0x73, 0x11, 0xB6, 0xB8, 0x36, 0x68, 0x26, 0xD4, 0xCE, 0xC9, 0xA3,
        0xFC, 0x3B, 0x5D, 0x92, 0x7C, 0xBC, 0x9A, 0x66, 0xCD, 0x78, 0xC5, 0x1B, 0xF4, 0x40, 0x4D, 0xC1,
        0x07, 0xEA, 0xE0, 0xF9, 0x79, 0x75, 0x7F, 0x0A, 0xFD, 0x5B, 0x2A, 0x4F, 0x3E, 0xEF, 0x28, 0x81,
        0x5A, 0xAB, 0x0B, 0xC6, 0xCC, 0xDE, 0x9A, 0x22, 0x8A, 0x44, 0x7A, 0x96, 0x7E, 0x39, 0x9B, 0x2D};
    RsaPublicKey key;
    key.bits = 512;
    // The modulus fills the last 64 of the 128 bytes, the place where fromBytes looks for the
    // low-order end of a number.
    std::memcpy(key.modulus + 64, kModulus, 64);
    key.exponent[125] = 0x01;
    key.exponent[126] = 0x00;
    key.exponent[127] = 0x01;
    return key;
}

std::atomic<const RsaPublicKey*> g_testKey{nullptr};

} // namespace

// The reference may point to the test key, which therefore must outlive its use by callers.
const RsaPublicKey& watermarkPublicKey()
{
    if (const RsaPublicKey* k = g_testKey.load())
        return *k;
    static const RsaPublicKey key = builtInKey();
    return key;
}

// Only the pointer is stored, and the key stays the caller's; null brings the built-in key back.
void setWatermarkPublicKeyForTest(const RsaPublicKey* key)
{
    g_testKey.store(key);
}

} // namespace morvik
