/*
 * Encodes planar pictures with halved chroma as baseline JPEG into a caller's buffer.
 * JpegEnc_Encode scales the quantiser tables by quality, derives their reciprocals, writes the
 * header segments and then codes macroblocks of four luminance blocks and one block from each
 * chroma plane. EncodeBlock takes a block through the transform and quantiser picked for the
 * processor and sends Huffman codes and magnitude bits to one ByteSink, which carries pending bits
 * and the overflow flag from block to block. The DC predictors also run through the whole picture,
 * so blocks must be coded in stream order.
 */
#include "morvik/output/JpegEncoder.h"

#include "morvik/decoders/cpu/CpuProbe.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace morvik {

namespace {

const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Typical quantiser tables, raster order.
const uint8_t kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Typical Huffman tables: code counts by length 1..16, then the values.
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr char kComment[] = "keldorant";

// Code and length of every symbol of one table.
struct HuffmanCodes {
    uint16_t code[256] = {};
    uint8_t length[256] = {};
    // Assigns canonical codes: consecutive within a length, with a zero bit appended on moving to
    // the next length. With kDcLumaBits, value 0 gets 00, values 1..5 get 010..110 and value 6
    // gets 1110. Symbols not listed keep length 0 and would write nothing, so callers must keep to
    // the listed ones.
    HuffmanCodes(const uint8_t* bits, const uint8_t* values)
    {
        uint32_t code0 = 0;
        int32_t k = 0;
        for (int32_t len = 1; len <= 16; ++len) {
            for (int32_t i = 0; i < bits[len - 1]; ++i, ++k) {
                code[values[k]] = uint16_t(code0++);
                length[values[k]] = uint8_t(len);
            }
            code0 <<= 1;
        }
    }
};

// This and the next three getters build from the same arrays that WriteHuffmanTable sends; the two
// uses must stay paired or a decoder would derive other codes.
const HuffmanCodes& DcLuma()
{
    static const HuffmanCodes h(kDcLumaBits, kDcValues);
    return h;
}
const HuffmanCodes& DcChroma()
{
    static const HuffmanCodes h(kDcChromaBits, kDcValues);
    return h;
}
const HuffmanCodes& AcLuma()
{
    static const HuffmanCodes h(kAcLumaBits, kAcLumaValues);
    return h;
}
const HuffmanCodes& AcChroma()
{
    static const HuffmanCodes h(kAcChromaBits, kAcChromaValues);
    return h;
}

// The basis and its transpose ([x][u]).
struct DctBasis {
    // t is indexed [u][x] for the column pass; byInput holds the same numbers as [x][u], so the
    // row pass can add one sample's share to all eight outputs from consecutive memory.
    int16_t t[8][8];
    int16_t byInput[8][8];
    DctBasis()
    {
        for (int32_t u = 0; u < 8; ++u)
            for (int32_t x = 0; x < 8; ++x) {
                const double c = u == 0 ? std::sqrt(0.5) : 1.0;
                t[u][x] = int16_t(std::lround(8192.0 * 0.5 * c * std::cos((2 * x + 1) * u * M_PI / 16.0)));
                byInput[x][u] = t[u][x];
            }
    }
};

const DctBasis& Basis()
{
    static const DctBasis b;
    return b;
}

// Writer of the entropy-coded data: checked against the area's end, 0xFF stuffed.
class ByteSink {
public:
    ByteSink(uint8_t* out, int32_t capacity) : m_out(out), m_capacity(capacity) {}
    // Writes raw, without stuffing, so headers and markers may use it only while no bits are
    // pending. Past the capacity nothing is stored, but m_pos still counts on and the overflow
    // flag stays set.
    void byte(uint8_t b)
    {
        if (m_pos < m_capacity)
            m_out[m_pos] = b;
        else
            m_overflow = true;
        ++m_pos;
    }
    void word(uint16_t w)
    {
        byte(uint8_t(w >> 8));
        byte(uint8_t(w));
    }
    void bytes(const uint8_t* p, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            byte(p[i]);
    }
    // Up to 24 bits; whole bytes leave four at a time.
    void bits(uint32_t value, int32_t count)
    {
        // Fewer than 32 bits are pending on entry, so 24 more fit the 64-bit accumulator; bits
        // already sent are shifted out at the top. The mask is what lets Magnitude pass negative
        // values.
        m_acc = (m_acc << count) | (value & ((1u << count) - 1));
        m_accBits += count;
        if (m_accBits >= 32)
            emit(32);
    }
    // Pads with one bits to the byte boundary.
    void flush()
    {
        // With 13 bits pending, pad is 3; with whole bytes pending it is 0 and nothing is added.
        // Afterwards no bits remain, so a raw marker may follow.
        const int32_t pad = (8 - m_accBits % 8) % 8;
        m_acc = (m_acc << pad) | ((1u << pad) - 1);
        m_accBits += pad;
        emit(m_accBits);
    }
    // Bytes written so far, the whole bytes of pending bits included.
    int32_t position()
    {
        emit(m_accBits & ~7);
        return m_pos;
    }
    bool overflow() const { return m_overflow; }

private:
    // The oldest `count` bits (a multiple of 8) as bytes, 0xFF stuffed.
    void emit(int32_t count)
    {
        for (; count >= 8; count -= 8) {
            m_accBits -= 8;
            const uint8_t b = uint8_t(m_acc >> m_accBits);
            byte(b);
            // The zero after 0xFF keeps a decoder from taking entropy-coded data for a marker.
            if (b == 0xFF)
                byte(0);
        }
    }

    uint8_t* m_out;
    int32_t m_capacity;
    int32_t m_pos = 0;
    bool m_overflow = false;
    uint64_t m_acc = 0;
    int32_t m_accBits = 0;
};

// The length covers its own two bytes and the payload but not the marker, as in 67 = 2 + 1 + 64
// for a quantiser table.
void Segment(ByteSink& s, uint8_t marker, int32_t length)
{
    s.byte(0xFF);
    s.byte(marker);
    s.word(uint16_t(length));
}

void WriteHuffmanTable(ByteSink& s, uint8_t classId, const uint8_t* bits, const uint8_t* values)
{
    int32_t n = 0;
    for (int32_t i = 0; i < 16; ++i)
        n += bits[i];
    Segment(s, 0xC4, 19 + n);
    s.byte(classId);
    s.bytes(bits, 16);
    s.bytes(values, n);
}

int32_t SizeOf(int32_t v)
{
    return int32_t(std::bit_width(uint32_t(std::abs(v))));
}

// A negative value goes out as the low bits of v - 1, which leaves its top bit clear: at size 2, 3
// is sent as 11 and -3 as 00. Size 0 sends nothing, as the Huffman symbol already says the value
// is zero.
void Magnitude(ByteSink& s, int32_t v, int32_t size)
{
    if (size)
        s.bits(uint32_t(v < 0 ? v - 1 : v), size);
}

// Level shift, transform, quantisation (zig-zag order, DC + 1) and coding of one block.
void EncodeBlock(ByteSink& s, const uint8_t* p, int32_t stride, const JpegBlockForms& forms,
                 const uint16_t* reciprocal, const uint16_t* round, const HuffmanCodes& dc, const HuffmanCodes& ac,
                 int32_t* predictor)
{
    alignas(16) int16_t in[64], f[64], q[64];
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            in[8 * r + c] = int16_t(p[r * stride + c] - 128);
    forms.dct(in, f);
    // Bit k set for each nonzero coefficient k of 1..63; runs are the gaps.
    uint64_t nonzero = forms.quantise(f, reciprocal, round, q) & ~uint64_t(1);
    // The predictor holds values with the same 1 added, so the offset enters the stream only in a
    // component's first difference, taken from 0, and every decoded DC ends one quantiser step
    // higher.
    const int32_t dcValue = q[0] + 1;
    const int32_t diff = dcValue - *predictor;
    *predictor = dcValue;
    const int32_t ds = SizeOf(diff);
    s.bits(dc.code[ds], dc.length[ds]);
    Magnitude(s, diff, ds);
    int32_t last = 0;
    while (nonzero) {
        const int32_t k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        // For k = 20 after last = 0 the run is 19: one 0xF0 symbol stands for 16 zeros, and the
        // remaining 3 go into the high four bits of the next symbol.
        int32_t run = k - last - 1;
        while (run > 15) {
            s.bits(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        const int32_t size = SizeOf(q[k]);
        const int32_t symbol = (run << 4) | size;
        s.bits(ac.code[symbol], ac.length[symbol]);
        Magnitude(s, q[k], size);
        last = k;
    }
    // Trailing zeros collapse into the end-of-block symbol; a block whose position 63 is nonzero
    // is already complete and must not carry it.
    if (last < 63)
        s.bits(ac.code[0x00], ac.length[0x00]);
}

} // namespace

// Quality 50 keeps the base tables; 80 gives s = 40 and turns 16 into (640 + 50) / 100 = 6. From
// 100 up s is 0 and all entries become 1; 0 and below act like 1.
void JpegScaledTables(int32_t quality, uint8_t luma[64], uint8_t chroma[64])
{
    int32_t s;
    if (quality <= 0)
        s = 5000;
    else if (quality < 50)
        s = 5000 / quality;
    else if (quality <= 100)
        s = 200 - 2 * quality;
    else
        s = 0;
    // The lower bound also keeps JpegReciprocals from dividing by 0, and the upper one keeps
    // entries within a byte.
    auto scale = [s](int32_t base) {
        const int32_t v = (base * s + 50) / 100;
        return uint8_t(v < 1 ? 1 : v > 255 ? 255 : v);
    };
    for (int32_t i = 0; i < 64; ++i) {
        luma[i] = scale(kLumaBase[i]);
        chroma[i] = scale(kChromaBase[i]);
    }
}

// Transforms the rows first, then the columns of the row results. For a block of samples all at
// -128, each row's first output is -1448 and the DC becomes -1024, the sum divided by 8.
void JpegForwardDct(const int16_t in[64], int16_t out[64])
{
    // The same integer sums as the matrix products, taken across the eight
    // outputs of a row or column at once so that they vectorise.
    const DctBasis& b = Basis();
    int16_t rows[64];
    // Rows: 13 fraction bits in, two kept.
    for (int32_t r = 0; r < 8; ++r) {
        int32_t sum[8] = {};
        for (int32_t x = 0; x < 8; ++x) {
            const int16_t v = in[8 * r + x];
            for (int32_t u = 0; u < 8; ++u)
                sum[u] += int32_t(b.byInput[x][u]) * v;
        }
        for (int32_t u = 0; u < 8; ++u)
            rows[8 * r + u] = int16_t((sum[u] + (1 << 10)) >> 11);
    }
    // Columns: 13 + 2 fraction bits out.
    for (int32_t v = 0; v < 8; ++v) {
        int32_t sum[8] = {};
        for (int32_t y = 0; y < 8; ++y) {
            const int16_t c = b.t[v][y];
            for (int32_t u = 0; u < 8; ++u)
                sum[u] += int32_t(c) * rows[8 * y + u];
        }
        for (int32_t u = 0; u < 8; ++u)
            out[8 * v + u] = int16_t((sum[u] + (1 << 14)) >> 15);
    }
}

const JpegBasis& JpegDctBasis() { return Basis().t; }

// Replaces division by q with multiplication by about 65536 / q, adding half of q first to round:
// q = 16 gives 4097 and 8, so 24 becomes (32 * 4097) >> 16 = 2 and 23 becomes 1. Table entries
// must not be 0.
void JpegReciprocals(const uint8_t table[64], uint16_t reciprocal[64], uint16_t round[64])
{
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t q = table[i];
        // 65536 does not fit 16 bits, so q = 1 takes 65535 with a rounding term of 1; ((a + 1) *
        // 65535) >> 16 is then exactly a.
        reciprocal[i] = uint16_t(q == 1 ? 65535 : 65536 / q + 1);
        round[i] = uint16_t(q == 1 ? 1 : q >> 1);
    }
}

const uint8_t* JpegZigzag() { return kZigzag; }

uint64_t JpegQuantise(const int16_t f[64], const uint16_t reciprocal[64], const uint16_t round[64], int16_t q[64])
{
    uint64_t nonzero = 0;
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t i = kZigzag[k];
        const int32_t a = std::abs(int32_t(f[i]));
        int32_t m = int32_t(((uint32_t(a) + round[i]) * reciprocal[i]) >> 16);
        m = f[i] < 0 ? -m : m;
        // The typical AC tables code sizes up to 10.
        if (k > 0)
            m = m > 1023 ? 1023 : m < -1023 ? -1023 : m;
        q[k] = int16_t(m);
        nonzero |= uint64_t(m != 0) << k;
    }
    return nonzero;
}

// AVX2 replaces only the transform, so the quantiser stays the SSE2 one; avx2 without sse2 leaves
// the plain forms in place.
JpegBlockForms JpegBlockFormsFor(bool sse2, bool avx2)
{
    JpegBlockForms forms{JpegForwardDct, JpegQuantise};
#if defined(__SSE2__)
    if (sse2)
        forms = {JpegForwardDctSse2, JpegQuantiseSse2};
#endif
#if defined(__x86_64__)
    if (sse2 && avx2)
        forms.dct = JpegForwardDctAvx2;
#endif
    (void)sse2;
    (void)avx2;
    return forms;
}

// Reads the planes without row padding: rows lie width bytes apart in y and width / 2 in cb and
// cr. A return of 0 may leave a partial stream in out.
int32_t JpegEnc_Encode(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width, int32_t height,
                       int32_t quality, uint8_t* out, int32_t capacity)
{
    if (!y || !cb || !cr || !out || width <= 0 || height <= 0 || width % 16 || height % 16 || width > 65535 ||
        height > 65535 || capacity <= 0)
        return 0;
    uint8_t qt[2][64];
    JpegScaledTables(quality, qt[0], qt[1]);
    alignas(16) uint16_t reciprocal[2][64];
    alignas(16) uint16_t round[2][64];
    for (int32_t t = 0; t < 2; ++t)
        JpegReciprocals(qt[t], reciprocal[t], round[t]);
    static const JpegBlockForms forms = JpegBlockFormsFor(ProbeCpu().sse2, ProbeCpu().avx2);
    ByteSink s(out, capacity);
    s.byte(0xFF);
    s.byte(0xD8);
    Segment(s, 0xFE, 2 + int32_t(sizeof kComment) - 1);
    s.bytes(reinterpret_cast<const uint8_t*>(kComment), int32_t(sizeof kComment) - 1);
    for (int32_t t = 0; t < 2; ++t) {
        Segment(s, 0xDB, 67);
        s.byte(uint8_t(t));
        // The segment carries zig-zag order, whereas qt is in raster order.
        for (int32_t k = 0; k < 64; ++k)
            s.byte(qt[t][kZigzag[k]]);
    }
    Segment(s, 0xC0, 17);
    s.byte(8);
    s.word(uint16_t(height));
    s.word(uint16_t(width));
    s.byte(3);
    // Per component the id, sampling factors and quantiser table; 0x22 gives luminance two blocks
    // each way per macroblock, which the four-block loop below must match.
    const uint8_t components[9] = {0, 0x22, 0, 1, 0x11, 1, 2, 0x11, 1};
    s.bytes(components, 9);
    WriteHuffmanTable(s, 0x00, kDcLumaBits, kDcValues);
    WriteHuffmanTable(s, 0x10, kAcLumaBits, kAcLumaValues);
    WriteHuffmanTable(s, 0x01, kDcChromaBits, kDcValues);
    WriteHuffmanTable(s, 0x11, kAcChromaBits, kAcChromaValues);
    Segment(s, 0xDA, 12);
    s.byte(3);
    // Pairs each component id with its DC and AC tables, which must agree with the class bytes
    // given to WriteHuffmanTable, then selects coefficients 0..63.
    const uint8_t scan[9] = {0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0};
    s.bytes(scan, 9);
    int32_t predictor[3] = {0, 0, 0};
    const int32_t cw = width / 2;
    for (int32_t my = 0; my < height; my += 16)
        for (int32_t mx = 0; mx < width; mx += 16) {
            for (int32_t b = 0; b < 4; ++b)
                EncodeBlock(s, y + (my + (b / 2) * 8) * width + mx + (b % 2) * 8, width, forms, reciprocal[0], round[0],
                            DcLuma(), AcLuma(), &predictor[0]);
            EncodeBlock(s, cb + (my / 2) * cw + mx / 2, cw, forms, reciprocal[1], round[1], DcChroma(), AcChroma(),
                        &predictor[1]);
            EncodeBlock(s, cr + (my / 2) * cw + mx / 2, cw, forms, reciprocal[1], round[1], DcChroma(), AcChroma(),
                        &predictor[2]);
            // Checking after each macroblock ends the work early once space runs short, and the
            // margin leaves room for the final padding and end marker. A capacity of 1000 allows
            // 488 bytes, less than the headers alone, and returns 0.
            if (s.overflow() || s.position() > capacity - kJpegCapacityMargin)
                return 0;
        }
    // Must come before the end marker, which would otherwise land ahead of the pending bits.
    s.flush();
    s.byte(0xFF);
    s.byte(0xD9);
    return s.overflow() ? 0 : s.position();
}

} // namespace morvik
