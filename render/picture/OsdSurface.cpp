/*
 * Turns requests for single pixels, runs of one colour and rows of coverage values into bytes of a
 * caller's buffer, laid out as 16, 24 or 32-bit pixels or as three YUV planes. A surface first
 * needs its buffer, and for blending or 16-bit drawing its channel masks too. A draw call then
 * maps y to a stored row, cuts the run to the picture width and writes what is left, so drawing
 * outside the picture does nothing. The base class reduces its calls to fillRun and blendPixel,
 * which each format supplies; formats override more where a whole run can be done faster.
 */
#include "render/picture/OsdSurface.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/data/CpuFeatures.h"
#include "core/data/PixelConvert.h"

#if OX_SIMD_X86
#include <emmintrin.h>
#endif

namespace ox {

namespace {

// 5:6:5 source fields of red, green and blue: position, bits, mask.
constexpr int32_t kRedPos = 11, kRedBits = 5;
constexpr int32_t kGreenPos = 5, kGreenBits = 6;
constexpr int32_t kBluePos = 0, kBlueBits = 5;
constexpr uint32_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F;

// A negative count shifts left, so one signed number covers both directions. Counts of 64 or more
// give 0 here because C++ leaves such a shift of a 64-bit value undefined.
inline uint32_t shiftBy(uint64_t v, int32_t right)
{
    if (right >= 0)
        return right >= 64 ? 0 : static_cast<uint32_t>(v >> right);
    return -right >= 64 ? 0 : static_cast<uint32_t>(v << -right);
}

// The divisor is 256, not 255, so neither end of the alpha range is exact: alpha 255 over black
// turns 255 into 254, and alpha 0 turns an old 200 into 199. Callers therefore write alpha 255 as
// a plain fill, and the row functions skip alpha 0. The faster paths below must give these same
// rounded-down results.
inline uint32_t blend8(uint32_t newValue, uint32_t oldValue, uint32_t alpha)
{
    return (alpha * newValue + (255 - alpha) * oldValue) / 256;
}

} // namespace

// Works out how a 5:6:5 field and an 8-bit value reach this channel's place in a pixel. The fields
// are assigned only after the mask has passed the checks, so a refused mask leaves the channel as
// it was.
bool CColorChannel::set(uint32_t channelMask, int32_t sourcePosition, int32_t sourceBits, uint32_t channelSourceMask)
{
    if (channelMask == 0)
        return false;
    const int32_t low = std::countr_zero(channelMask);
    const uint32_t run = channelMask >> low;
    // Adding 1 to an unbroken run of ones clears all of them, so the AND is zero: 0x3F & 0x40 is
    // 0. A gap leaves a bit standing: 0x2F & 0x30 is 0x20.
    if ((run & (run + 1)) != 0) // not one contiguous run of bits
        return false;
    const int32_t width = std::popcount(channelMask);
    if (low + width > 32)
        return false;
    lowBit = low;
    bits = width;
    mask = channelMask;
    // Both differences may be negative, which shiftBy takes as a left shift. Red from 5:6:5 into
    // mask 0xFF0000 gives shift 11 - 16 = -5 and widthDiff 5 - 8 = -3.
    shift = sourcePosition - low;
    widthDiff = sourceBits - width;
    sourceMask = channelSourceMask;
    return true;
}

// Scales the field to the channel's width first, then moves it into place. Full red 0xF800 for
// mask 0xFF0000 becomes 0x7C000, then 0xF80000; the added low bits stay zero, so it does not reach
// 0xFF. When the channel is narrower than the field, the final mask drops the bits that fell below
// it.
uint32_t CColorChannel::from565(uint32_t v) const
{
    uint64_t t = v & sourceMask;
    t = shiftBy(t, widthDiff);
    return shiftBy(t, shift) & mask;
}

// Narrow channels keep the top bits of the value: 0x80 in 5 bits is 16, which mask 0xF800 places
// as 0x8000. Channels wider than 8 bits get zeros below, so 0xFF in 10 bits is 0x3FC.
uint32_t CColorChannel::from8(uint32_t value) const
{
    const uint64_t v = bits <= 8 ? (value & 0xFF) >> (8 - bits) : static_cast<uint64_t>(value & 0xFF) << (bits - 8);
    return static_cast<uint32_t>(v << lowBit) & mask;
}

// The 5:6:5 table starts as zeros and gets its values from the first setMasks that succeeds.
COsdSurface::COsdSurface(int32_t bytesPerPixel) : m_bytesPerPixel(bytesPerPixel), m_table(65536, 0) {}

COsdSurface::~COsdSurface() = default;

// The channels are built in locals and copied only when all three masks are accepted, so a refusal
// leaves the former channels and table in use together. The table then holds the converted pixel
// for each of the 65,536 possible 5:6:5 values.
bool COsdSurface::setMasks(uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    CColorChannel r, g, b;
    if (!r.set(redMask, kRedPos, kRedBits, kRed565) || !g.set(greenMask, kGreenPos, kGreenBits, kGreen565)
        || !b.set(blueMask, kBluePos, kBlueBits, kBlue565))
        return false;
    m_red = r;
    m_green = g;
    m_blue = b;
    for (uint32_t v = 0; v < 65536; ++v)
        m_table[v] = r.from565(v) | g.from565(v) | b.from565(v);
    return true;
}

void COsdSurface::setBufferPitch(int32_t width, int32_t height, void* buffer, int32_t pitchBytes)
{
    // A negative size becomes 0, which makes clipRun refuse every run. The buffer pointer is only
    // stored, so the memory must outlive the drawing.
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_buffer = buffer;
    m_pitch = pitchBytes;
}

void COsdSurface::setBuffer(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t alignmentBytes)
{
    // The pitch is rounded up to a multiple of the alignment: 5 pixels of 3 bytes are 15 bytes,
    // and alignment 4 makes that 16. An alignment of 0 or less leaves the rows packed.
    int64_t pitch = static_cast<int64_t>(rowLengthPx) * m_bytesPerPixel;
    if (alignmentBytes > 0)
        pitch = (pitch + alignmentBytes - 1) / alignmentBytes * alignmentBytes;
    setBufferPitch(width, height, buffer, static_cast<int32_t>(pitch));
}

// Cuts a run to the columns 0 to width - 1 and changes x and count in place: at width 100, x = -3
// with count 10 becomes x = 0 with count 7. When it returns false both are unchanged and nothing
// may be written. It also catches the missing buffer, so callers must ask it before they form an
// address.
bool COsdSurface::clipRun(int32_t& x, int32_t& count) const
{
    if (!m_buffer || count <= 0)
        return false;
    // 64-bit sums keep x + count from overflowing when both are large.
    int64_t begin = x;
    int64_t end = begin + count;
    begin = std::max<int64_t>(begin, 0);
    end = std::min<int64_t>(end, m_width);
    if (begin >= end)
        return false;
    x = static_cast<int32_t>(begin);
    count = static_cast<int32_t>(end - begin);
    return true;
}

// Null means the pixel lies outside the picture or there is no buffer; the blend functions return
// on it.
uint8_t* COsdSurface::pixelAddress(int32_t x, int32_t y) const
{
    const int32_t r = row(y);
    int32_t count = 1;
    if (r < 0 || !clipRun(x, count))
        return nullptr;
    return rowAddress(r) + static_cast<int64_t>(x) * m_bytesPerPixel;
}

// The plain version works for every format: blendPixel clips each pixel by itself, so the run
// needs no clipping here.
void COsdSurface::blendRun(int32_t x, int32_t y, uint32_t colour, uint32_t alpha, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        blendPixel(x + i, y, colour, alpha);
}

void COsdSurface::blendRow(int32_t x, int32_t y, uint32_t colour, const uint8_t* alphas, int32_t count)
{
    // Zero coverage must be skipped, since blending with alpha 0 would still darken the pixel
    // slightly.
    for (int32_t i = 0; i < count; ++i)
        if (alphas[i] != 0)
            blendPixel(x + i, y, colour, alphas[i]);
}

void COsdSurface::setPixel(int32_t x, int32_t y, uint32_t colour)
{
    fillRun(x, y, colour, 1);
}

void COsdSurface::setPixel565(int32_t x, int32_t y, uint32_t colour565)
{
    fillRun565(x, y, colour565, 1);
}

void COsdSurface::fillRun565(int32_t x, int32_t y, uint32_t colour565, int32_t count)
{
    // The table value goes on as an ordinary 0x00RRGGBB colour, which fits formats whose fillRun
    // takes the colour's bytes as they are.
    fillRun(x, y, tableValue(colour565), count);
}

// ---- 16-bit ----

uint16_t COsdSurface16::pixelOf(uint32_t colour) const
{
    // from8 looks at the low 8 bits only, so the shifted colour needs no masking. With 5:6:5 masks
    // 0xFF8040 gives 0xF800 | 0x0400 | 0x0008 = 0xFC08.
    return static_cast<uint16_t>(m_red.from8(colour >> 16) | m_green.from8(colour >> 8) | m_blue.from8(colour));
}

void COsdSurface16::fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count)
{
    const int32_t r = row(y);
    if (r < 0 || !clipRun(x, count))
        return;
    const uint16_t value = pixelOf(colour);
    uint8_t* p = rowAddress(r) + static_cast<int64_t>(x) * 2;
    for (int32_t i = 0; i < count; ++i, p += 2)
        std::memcpy(p, &value, 2);
}

// Overridden because the table already holds finished pixels in this surface's masks; passing one
// through fillRun would pack it a second time as if it were an RGB colour.
void COsdSurface16::fillRun565(int32_t x, int32_t y, uint32_t colour565, int32_t count)
{
    const int32_t r = row(y);
    if (r < 0 || !clipRun(x, count))
        return;
    const auto value = static_cast<uint16_t>(tableValue(colour565));
    uint8_t* p = rowAddress(r) + static_cast<int64_t>(x) * 2;
    for (int32_t i = 0; i < count; ++i, p += 2)
        std::memcpy(p, &value, 2);
}

void COsdSurface16::blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha)
{
    if (alpha >= 255) {
        setPixel(x, y, colour);
        return;
    }
    uint8_t* p = pixelAddress(x, y);
    if (!p)
        return;
    uint16_t old;
    std::memcpy(&old, p, 2);
    const uint32_t next = pixelOf(colour);
    uint32_t out = 0;
    // Channels are blended where they stand in the pixel, without shifting them down. Full red
    // 0xF800 under black at alpha 128 gives 0xF800 x 127 / 256 = 0x7B08, masked to 0x7800, so
    // level 31 becomes 15. The products are 64-bit because a mask may reach up to bit 31.
    for (const CColorChannel* c : {&m_red, &m_green, &m_blue}) {
        const uint32_t m = c->mask;
        // Each result stays inside its channel; the fraction below it is dropped.
        out |= static_cast<uint32_t>(((static_cast<uint64_t>(old & m) * (255 - alpha)
                                       + static_cast<uint64_t>(next & m) * alpha) / 256))
               & m;
    }
    const auto value = static_cast<uint16_t>(out);
    std::memcpy(p, &value, 2);
}

// ---- 24-bit ----

void COsdSurface24::fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count)
{
    const int32_t r = row(y);
    if (r < 0 || !clipRun(x, count))
        return;
    uint8_t* p = rowAddress(r) + static_cast<int64_t>(x) * 3;
    for (int32_t i = 0; i < count; ++i, p += 3) {
        // The order is blue, green, red whatever the masks are; blendPixel finds the same order
        // from masks 0xFF, 0xFF00 and 0xFF0000.
        p[0] = static_cast<uint8_t>(colour);
        p[1] = static_cast<uint8_t>(colour >> 8);
        p[2] = static_cast<uint8_t>(colour >> 16);
    }
}

void COsdSurface24::blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha)
{
    if (alpha >= 255) {
        setPixel(x, y, colour);
        return;
    }
    uint8_t* p = pixelAddress(x, y);
    if (!p)
        return;
    const int32_t positions[3] = {m_blue.lowBit / 8, m_green.lowBit / 8, m_red.lowBit / 8};
    for (int k = 0; k < 3; ++k) {
        // A channel above the third byte is left out, because its write would land in the next
        // pixel.
        if (positions[k] > 2)
            continue;
        uint8_t& b = p[positions[k]];
        b = static_cast<uint8_t>(blend8((colour >> (8 * k)) & 0xFF, b, alpha));
    }
}

// ---- 32-bit ----

void COsdSurface32::fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count)
{
    const int32_t r = row(y);
    if (r < 0 || !clipRun(x, count))
        return;
    uint8_t* p = rowAddress(r) + static_cast<int64_t>(x) * 4;
    // All four bytes are written, so a 0x00RRGGBB colour sets the fourth to 0. The blends below
    // alpha 255 leave the byte that no channel uses alone.
    const uint8_t bytes[4] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                              static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 24)};
    for (int32_t i = 0; i < count; ++i, p += 4)
        std::memcpy(p, bytes, 4);
}

void COsdSurface32::blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha)
{
    if (alpha >= 255) {
        setPixel(x, y, colour);
        return;
    }
    uint8_t* p = pixelAddress(x, y);
    if (!p)
        return;
    const int32_t positions[3] = {m_blue.lowBit / 8, m_green.lowBit / 8, m_red.lowBit / 8};
    for (int k = 0; k < 3; ++k) {
        // The byte is read afresh for each channel, so two channels in one byte build on each
        // other's result. The faster versions blend from the old value once and must hand that
        // case to the base class.
        uint8_t& b = p[positions[k] & 3];
        b = static_cast<uint8_t>(blend8((colour >> (8 * k)) & 0xFF, b, alpha));
    }
}

void COsdSurface32::blendRun(int32_t x, int32_t y, uint32_t colour, uint32_t alpha, int32_t count)
{
    if (alpha >= 255) {
        fillRun(x, y, colour, count);
        return;
    }
    const int32_t r = row(y);
    if (r < 0 || !clipRun(x, count))
        return;
    const int32_t positions[3] = {(m_blue.lowBit / 8) & 3, (m_green.lowBit / 8) & 3, (m_red.lowBit / 8) & 3};
    if (positions[0] == positions[1] || positions[0] == positions[2] || positions[1] == positions[2]) {
        // Channels sharing a byte blend one after the other, as blendPixel does.
        COsdSurface::blendRun(x, y, colour, alpha, count);
        return;
    }
    // Each byte of the run: the colour's share, plus the old value's; the
    // byte no channel uses keeps its value (no share, 256/256 of the old).
    uint32_t share[4] = {0, 0, 0, 0};
    uint32_t keep[4] = {256, 256, 256, 256};
    for (int k = 0; k < 3; ++k) {
        // The colour's part is the same for the whole run, so it is multiplied once. Alpha 128
        // with colour 200 over 100 gives a share of 25,600 and a keep of 127: (25,600 + 12,700) /
        // 256 = 149.
        share[positions[k]] = alpha * ((colour >> (8 * k)) & 0xFF);
        keep[positions[k]] = 255 - alpha;
    }
    uint8_t* p = rowAddress(r) + static_cast<int64_t>(x) * 4;
#if OX_SIMD_X86
    // Four pixels a step, each byte a 16-bit lane: share + keep x byte stays
    // below 65,536 (keep 256 leaves the unused byte as it was), the same
    // sums as below.
    {
        auto lanes = [](const uint32_t* v) {
            // Shares above 32,767 turn negative in the cast but keep their 16 bits. The low-half
            // multiply, the add and the logical shift in mix treat them as unsigned, so the sum
            // comes out right.
            return _mm_setr_epi16(static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2]),
                                  static_cast<int16_t>(v[3]), static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]),
                                  static_cast<int16_t>(v[2]), static_cast<int16_t>(v[3]));
        };
        const __m128i keeps = lanes(keep), shares = lanes(share), zero = _mm_setzero_si128();
        auto mix = [&](__m128i bytes) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(bytes, keeps), shares), 8);
        };
        // The loop moves p and count together and leaves 0 to 3 pixels for the code below. Rows
        // need no 16-byte alignment, hence the unaligned load and store.
        for (; count >= 4; count -= 4, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i mixed = _mm_packus_epi16(mix(_mm_unpacklo_epi8(v, zero)), mix(_mm_unpackhi_epi8(v, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), mixed);
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // A pixel's four bytes in four 16-bit lanes of one word (bytes 0, 2,
        // 1, 3 from the low end): every lane's share + keep x byte stays
        // below 65,536, so one multiply blends all of them. The unused
        // byte is then put back as it was.
        const uint64_t shares = uint64_t{share[0]} | uint64_t{share[2]} << 16 | uint64_t{share[1]} << 32 |
                                uint64_t{share[3]} << 48;
        const uint64_t k = 255 - alpha;
        uint32_t unused = 0;
        // The three positions differ, so exactly one byte still has keep 256; a used byte has at
        // most 255.
        for (int b = 0; b < 4; ++b)
            if (keep[b] == 256)
                unused = 0xFFu << (8 * b);
        for (int32_t i = 0; i < count; ++i, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            // The mask holds bytes 0 and 2 in their lanes, and the shift by 24 moves byte 1 to bit
            // 32 and byte 3 to bit 48. The shares above are packed in that same order, and the two
            // must change together.
            const uint64_t lanes = (v & 0x00FF00FFu) | uint64_t{v & 0xFF00FF00u} << 24;
            // The shift divides all lanes by 256 at once but pulls the low byte of each higher
            // lane into the one below; the mask removes it.
            const uint64_t mixed = ((lanes * k + shares) >> 8) & 0x00FF00FF00FF00FFu;
            const uint32_t out = (static_cast<uint32_t>(mixed) & 0x00FF00FFu) |
                                 (static_cast<uint32_t>(mixed >> 24) & 0xFF00FF00u);
            v = (out & ~unused) | (v & unused);
            std::memcpy(p, &v, 4);
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i, p += 4)
        for (int b = 0; b < 4; ++b)
            p[b] = static_cast<uint8_t>((share[b] + keep[b] * p[b]) / 256);
}

void COsdSurface32::blendRow(int32_t x, int32_t y, uint32_t colour, const uint8_t* alphas, int32_t count)
{
    const int32_t r = row(y);
    const int32_t start = x;
    if (r < 0 || !clipRun(x, count))
        return;
    // Clipping on the left moves x, so the coverage pointer must move as far: a run from x = -3
    // starts at its fourth alpha. Without this the row would be drawn shifted.
    alphas += x - start;
    const int32_t positions[3] = {(m_blue.lowBit / 8) & 3, (m_green.lowBit / 8) & 3, (m_red.lowBit / 8) & 3};
    if (positions[0] == positions[1] || positions[0] == positions[2] || positions[1] == positions[2]) {
        // Channels sharing a byte blend one after the other, as blendPixel does.
        COsdSurface::blendRow(x, y, colour, alphas, count);
        return;
    }
    const uint8_t bytes[4] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                              static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 24)};
    const uint32_t channel[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
    uint8_t* p = rowAddress(r) + static_cast<int64_t>(x) * 4;
    int32_t i = 0;
#if OX_SIMD_X86
    // Four pixels a step, each byte a 16-bit lane: a used byte gets
    // (alpha x colour + (255 - alpha) x byte) / 256, the unused one keeps its
    // value (256 x byte / 256); then alpha 0 keeps the pixel and alpha 255
    // takes the colour's bytes, as below.
    {
        // The -1 has all 16 bits set, so used serves as a lane mask that separates channel bytes
        // from the spare one.
        int16_t used[4] = {0, 0, 0, 0}, value[4] = {0, 0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            used[positions[k]] = -1;
            value[positions[k]] = static_cast<int16_t>(channel[k]);
        }
        const __m128i usedLanes =
            _mm_setr_epi16(used[0], used[1], used[2], used[3], used[0], used[1], used[2], used[3]);
        const __m128i values =
            _mm_setr_epi16(value[0], value[1], value[2], value[3], value[0], value[1], value[2], value[3]);
        uint32_t colourBytes;
        std::memcpy(&colourBytes, bytes, 4);
        const __m128i full = _mm_set1_epi32(static_cast<int32_t>(colourBytes));
        const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c256 = _mm_set1_epi16(256);
        const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
        auto mix = [&](__m128i pixels, __m128i alpha) {
            // Used lanes get 255 - alpha and the spare lane 256 with no share, so the shift by 8
            // returns the spare byte unchanged.
            const __m128i keep = _mm_or_si128(_mm_and_si128(usedLanes, _mm_sub_epi16(c255, alpha)),
                                              _mm_andnot_si128(usedLanes, c256));
            const __m128i share = _mm_and_si128(usedLanes, _mm_mullo_epi16(alpha, values));
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(pixels, keep), share), 8);
        };
        for (; i + 4 <= count; i += 4, p += 16) {
            uint32_t four;
            std::memcpy(&four, alphas + i, 4);
            // Four uncovered pixels need no write; the loop header still advances i and p.
            if (four == 0)
                continue;
            const __m128i a = _mm_cvtsi32_si128(static_cast<int32_t>(four));
            const __m128i a2 = _mm_unpacklo_epi8(a, a);
            const __m128i each = _mm_unpacklo_epi16(a2, a2); // every pixel's alpha in its four bytes
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i mixed = _mm_packus_epi16(mix(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(each, zero)),
                                                   mix(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(each, zero)));
            const __m128i none = _mm_cmpeq_epi8(each, zero), whole = _mm_cmpeq_epi8(each, all);
            // The selection is needed because mixed is off by the 256 division at both ends.
            // Pixels with alpha 255 take all four colour bytes, the spare one included, just as
            // the single-pixel loop does.
            const __m128i out = _mm_or_si128(_mm_and_si128(none, v),
                                             _mm_andnot_si128(none, _mm_or_si128(_mm_and_si128(whole, full),
                                                                                 _mm_andnot_si128(whole, mixed))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
        }
    }
#endif
    // Handles the last 0 to 3 pixels after the vector loop, or the whole run where that loop is
    // not built.
    for (; i < count; ++i, p += 4) {
        const uint32_t alpha = alphas[i];
        if (alpha == 0)
            continue;
        if (alpha >= 255) {
            std::memcpy(p, bytes, 4); // as setPixel
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            uint8_t& b = p[positions[k]];
            b = static_cast<uint8_t>(blend8(channel[k], b, alpha));
        }
    }
}

// ---- YUV ----

COsdSurfaceYuv::~COsdSurfaceYuv() = default;

void COsdSurfaceYuv::setBufferPitch(int32_t width, int32_t height, void* buffer, int32_t pitchBytes)
{
    // Here buffer points to an array of plane pointers, not to pixels. The pointers are copied, so
    // the array may go after the call, but the planes must stay.
    if (buffer) {
        std::memcpy(m_planes, buffer, sizeof(m_planes));
    } else {
        m_planes[0] = m_planes[1] = m_planes[2] = nullptr;
    }
    // The base class gets the first plane as its buffer, or null when the planes are not usable,
    // and clipRun then refuses every run.
    COsdSurface::setBufferPitch(width, height, hasPlanes() ? m_planes[0] : nullptr, pitchBytes);
}

void COsdSurfaceYuv::setBuffer(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t alignmentBytes)
{
    // The pitch counts bytes of the first plane, which has one byte per pixel, so the row length
    // is not multiplied: 720 at alignment 32 becomes 736.
    int64_t pitch = rowLengthPx;
    if (alignmentBytes > 0)
        pitch = (pitch + alignmentBytes - 1) / alignmentBytes * alignmentBytes;
    setBufferPitch(width, height, buffer, static_cast<int32_t>(pitch));
}

// Remembers the last conversion, so repeated fills in one colour convert it once. The top byte is
// removed first, or equal colours could fail to match.
uint32_t COsdSurfaceYuv::toYuv(uint32_t colour)
{
    colour &= 0xFFFFFF;
    if (colour != m_lastRgb) {
        m_lastRgb = colour;
        m_lastYuv = RgbToYuv(colour);
    }
    return m_lastYuv;
}

// In the 4:2:2 format each row has its own chroma row, spaced at the full pitch; otherwise two
// rows share one at half the pitch. With pitch 720, x = 101 and row 51 this gives 36,770 or 9,050.
// The row must be the stored row, not y.
int64_t COsdSurfaceYuv::chromaOffset(int32_t x, int32_t storedRow) const
{
    if (m_format == kOsdFormatYuv422)
        return static_cast<int64_t>(storedRow) * m_pitch + x / 2;
    return static_cast<int64_t>(m_pitch / 2) * (storedRow / 2) + x / 2;
}

void COsdSurfaceYuv::writeYuv(int32_t x, int32_t storedRow, uint32_t yuv)
{
    m_planes[0][static_cast<int64_t>(storedRow) * m_pitch + x] = static_cast<uint8_t>(yuv);
    // Neighbouring pixels share a chroma sample, so the last one written sets it for all of them.
    // Neither index is checked here; callers clip first.
    const int64_t c = chromaOffset(x, storedRow);
    m_planes[1][c] = static_cast<uint8_t>(yuv >> 8);
    m_planes[2][c] = static_cast<uint8_t>(yuv >> 16);
}

void COsdSurfaceYuv::fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count)
{
    const int32_t r = row(y);
    if (r < 0 || !hasPlanes() || !clipRun(x, count))
        return;
    const uint32_t yuv = toYuv(colour);
    for (int32_t i = 0; i < count; ++i)
        writeYuv(x + i, r, yuv);
}

void COsdSurfaceYuv::blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha)
{
    if (alpha >= 255) {
        setPixel(x, y, colour);
        return;
    }
    const int32_t r = row(y);
    int32_t count = 1;
    if (r < 0 || !hasPlanes() || !clipRun(x, count))
        return;
    const int64_t c = chromaOffset(x, r);
    const uint32_t oldYuv = m_planes[0][static_cast<int64_t>(r) * m_pitch + x]
                            | static_cast<uint32_t>(m_planes[1][c]) << 8 | static_cast<uint32_t>(m_planes[2][c]) << 16;
    // Blending is done in RGB, as in the other formats, so the old pixel is converted there and
    // the result back. RgbToYuv is called directly because mixed colours vary by pixel and would
    // push the fill colour out of toYuv's memory.
    const uint32_t oldRgb = YuvToRgb(oldYuv);
    uint32_t mixed = 0;
    for (int k = 0; k < 3; ++k)
        mixed |= blend8((colour >> (8 * k)) & 0xFF, (oldRgb >> (8 * k)) & 0xFF, alpha) << (8 * k);
    writeYuv(x, r, RgbToYuv(mixed));
}

} // namespace ox
