/*
 * Builds wavelet-coded test bitstreams from coefficient arrays, so that a decoder can be fed input
 * with known contents. A field goes out as one header and then 42 bands in kWaveletBandOrder, each
 * band being a short word-aligned header followed by variable-length codes for nonzero values and
 * zero runs. Everything passes through one bit writer, whose word position also records where
 * markers were placed on purpose. The layout helpers compute band sizes and positions by repeated
 * halving and supply an all-zero field for tests to fill in.
 */
#include "WaveletTestEncoder.h"

#include <cstdlib>
#include <stdexcept>

#include "codecs/wavelet/WaveletFieldDecoder.h"

namespace oxtest {

// Bits enter a 32-bit word highest first, but the full word is stored lowest byte first. Bits of
// value above the given count are dropped, and a count of 0 writes nothing.
void WaveletBitWriter::Put(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        m_word = m_word << 1 | ((value >> i) & 1);
        if (++m_used == 32) {
            for (int b = 0; b < 4; ++b)
                m_bytes.push_back(uint8_t(m_word >> (8 * b)));
            m_word = 0;
            m_used = 0;
        }
    }
}

// Pads with zero bits; an aligned writer is left unchanged, so repeated calls add nothing.
void WaveletBitWriter::AlignWord()
{
    if (m_used != 0)
        Put(0, 32 - m_used);
}

void WaveletBitWriter::Word(uint32_t word)
{
    AlignWord();
    Put(word, 32);
}

// Derives the code from the count of codes per length, with symbols listed in code order. With
// counts 0, 1, 2 the codes are 00, 010 and 011. A returned length of 0 means the symbol has no
// code.
std::pair<uint32_t, int> WaveletTestCode(WaveletCode code, int symbol)
{
    const WaveletCodeDefinition& definition = WaveletCodeTables::Definition(code);
    uint32_t value = 0;
    size_t next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < definition.counts[length - 1]; ++i, ++next, ++value) {
            if (next < definition.symbols.size() && definition.symbols[next] == symbol)
                return {value, length};
        }
        // Moving to the next length appends a zero bit, which keeps longer codes from starting
        // with a shorter one.
        value <<= 1;
    }
    return {0, 0};
}

void WaveletTestEncoder::Header(uint8_t parityByte, uint8_t referenceByte, uint8_t secondByte)
{
    // The index counts only completed words, so it is right only while no bits are pending.
    m_markerWords.push_back(m_writer.Bytes().size() / 4);
    m_writer.Word(kMarker);
    const uint8_t head[16] = {parityByte, secondByte, 'h', 'e', 'a', 'd', referenceByte, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (uint8_t b : head)
        m_writer.Put(b, 8);
}

void WaveletTestEncoder::BeginBand(int kind, int quantiser, bool marker)
{
    // Must come before the marker index is taken, since pending bits are not yet in the byte
    // count.
    m_writer.AlignWord();
    // The first band has no marker of its own because it follows the header's marker.
    if (!m_firstBand && marker) {
        m_markerWords.push_back(m_writer.Bytes().size() / 4);
        m_writer.Word(kMarker);
    }
    m_firstBand = false;
    m_writer.Put(uint32_t(kind), 8);
    m_writer.Put(uint32_t(quantiser) & 0xFFFF, 16);
}

void WaveletTestEncoder::Symbol(WaveletCode code, int symbol)
{
    const auto [value, length] = WaveletTestCode(code, symbol);
    if (length == 0)
        throw std::logic_error("symbol not in code");
    m_writer.Put(value, length);
}

void WaveletTestEncoder::RawWord(uint32_t word)
{
    m_writer.Word(word);
}

// The value must be nonzero; Band turns zeros into runs before calling this.
void WaveletTestEncoder::Coefficient(WaveletCode code, int v)
{
    if (code == WaveletCode::W1) {
        const int a = std::abs(v);
        if (a >= 1 && a <= 123) {
            Symbol(code, v + 128);
        } else if (a <= 251) {
            Symbol(code, 0);
            // Positive values fill the lower half of the extra bits and negative ones the upper
            // half: 124 to 251 give 0 to 127, and -251 to -124 give 128 to 255. The wider escapes
            // split the same way.
            Bits(uint32_t(v > 0 ? v - 124 : v + 379), 8);
        } else if (a <= 2299) {
            Symbol(code, 1);
            Bits(uint32_t(v > 0 ? v - 252 : v + 4347), 12);
        } else if (a <= 35067) {
            Symbol(code, 128);
            Bits(uint32_t(v > 0 ? v - 2300 : v + 67835), 16);
        } else {
            throw std::logic_error("coefficient out of range");
        }
        return;
    }
    const int a = std::abs(v);
    if (a >= 1 && a <= 32) {
        // Symbols 0 to 64 result, with 32 left out because it would stand for zero.
        Symbol(code, v + 32);
    } else if (a <= 544) {
        Symbol(code, 255);
        Bits(uint32_t(v > 0 ? v - 33 : v + 1056), 10);
    } else if (a <= 8736) {
        Symbol(code, 254);
        Bits(uint32_t(v > 0 ? v - 545 : v + 16928), 14);
    } else {
        throw std::logic_error("coefficient out of range");
    }
}

// Splits a run too long for one symbol into several; a run of 0 writes nothing.
void WaveletTestEncoder::ZeroRun(WaveletCode code, int n)
{
    static const int bits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 16};
    static const int base[12] = {60, 62, 66, 74, 90, 122, 186, 314, 570, 1082, 2106, 18490};
    while (n > 0) {
        if (code == WaveletCode::W1) {
            if (n <= 4) {
                Symbol(code, 251 + n);
                n = 0;
            } else if (n <= 20) {
                Symbol(code, 2);
                Bits(uint32_t(n - 5), 4);
                n = 0;
            } else if (n <= 276) {
                Symbol(code, 3);
                Bits(uint32_t(n - 21), 8);
                n = 0;
            } else {
                // 4372 is 277 plus the largest 12-bit number. A run of 5000 becomes 4372, then 628
                // on the next pass.
                const int take = n < 4372 ? n : 4372;
                Symbol(code, 4);
                Bits(uint32_t(take - 277), 12);
                n -= take;
            }
            continue;
        }
        if (n <= 59) {
            Symbol(code, 64 + n);
            n = 0;
            continue;
        }
        // Picks the largest base not above n. A run of 100 gets class 4 (base 90), so symbol 246
        // followed by 10 in 5 bits.
        int cls = 11;
        while (cls > 0 && base[cls] > n)
            --cls;
        int take = n - base[cls] < (1 << bits[cls]) ? n : base[cls] + (1 << bits[cls]) - 1;
        if (take > 65535)
            take = 65535;
        Symbol(code, 250 - cls);
        Bits(uint32_t(take - base[cls]) & ((1u << bits[cls]) - 1), bits[cls]);
        n -= take;
    }
}

void WaveletTestEncoder::Band(int kind, int component, const int16_t* c, int width, int height)
{
    // The kind decides first; the component matters only for kinds other than the two W1 ones.
    const WaveletCode code = (kind == kWaveletKindW1a || kind == kWaveletKindW1b) ? WaveletCode::W1
                             : component == 0                                   ? WaveletCode::W2
                                                                                : WaveletCode::W3;
    const int n = width * height;
    int zeros = 0;
    // Coefficients are read as one contiguous array, so a zero run may continue across row ends.
    for (int i = 0; i < n; ++i) {
        if (c[i] == 0) {
            ++zeros;
            continue;
        }
        ZeroRun(code, zeros);
        zeros = 0;
        Coefficient(code, c[i]);
    }
    // Zeros after the last nonzero value are written out too, so the codes cover exactly width *
    // height coefficients.
    ZeroRun(code, zeros);
}

std::vector<uint8_t> WaveletTestEncoder::Finish()
{
    m_writer.AlignWord();
    return m_writer.Bytes();
}

// Reports whether coded data happens to contain the marker at a word boundary. It pads the stream
// through Finish, so call it once the bands are written.
bool WaveletTestEncoder::AccidentalMarker()
{
    const std::vector<uint8_t> bytes = Finish();
    const size_t words = bytes.size() / 4;
    auto word = [&](size_t i) {
        return uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
    };
    size_t nextMarker = 0;
    for (size_t i = 0; i + 1 < words; ++i) {
        // Marker indices were recorded in ascending order, so one cursor is enough to skip the
        // deliberate ones.
        const bool ours = nextMarker < m_markerWords.size() && m_markerWords[nextMarker] == i;
        if (ours) {
            ++nextMarker;
            continue;
        }
        // In a run of equal marker words, only the last can count.
        if (word(i) == kMarker && word(i + 1) != kMarker)
            return true;
    }
    return false;
}

WaveletTestGeometry WaveletTestLayout(int width, int height, bool align4, int scaleShift)
{
    auto A = [align4](int n) { return align4 ? (n + 3) / 4 * 4 : n; };
    WaveletTestGeometry g;
    g.band[0] = {0, 0, width / 2, height, 0};
    // Band 0 takes half the width at full height; the rest is halved four times, with the low part
    // keeping the odd sample. A 720x243 field leaves 23x16 for band 13.
    int w = width - width / 2, h = height;
    for (int j = 1; j <= 4; ++j) {
        g.band[3 * j - 2] = {0, 0, w / 2, h / 2, j};     // HH
        g.band[3 * j - 1] = {0, 0, w / 2, h - h / 2, j}; // HL
        g.band[3 * j] = {0, 0, w - w / 2, h / 2, j};     // LH
        w -= w / 2;
        h -= h / 2;
    }
    g.band[13] = {0, 0, w, h, 5};
    int cw = w, ch = h;
    // Positions are built from the smallest level outwards, because each level's offsets depend on
    // the size of the area already assembled inside it.
    for (int j = 4; j >= 1; --j) {
        const int X = A(cw), Y = A(ch);
        WaveletTestBand& hl = g.band[3 * j - 1];
        WaveletTestBand& lh = g.band[3 * j];
        WaveletTestBand& hh = g.band[3 * j - 2];
        hl.x = X;
        lh.y = Y;
        hh.x = X;
        hh.y = Y;
        cw = X + hl.width;
        ch = Y + lh.height;
    }
    g.stride = A(cw);
    g.rows = A(ch);
    // Only at shift 0 does band 0 get a place to the right of the others and widen the stride.
    if (scaleShift == 0) {
        g.band[0].x = cw;
        g.stride = A(cw + g.band[0].width);
    }
    return g;
}

WaveletTestField WaveletTestEmptyField(int width, int height)
{
    WaveletTestField f;
    for (int k = 0; k < 42; ++k) {
        // Index k interleaves components within a band: k = 3 * band + component. Components 1 and
        // 2 have half the width, rounded up, but full height.
        const int comp = k % 3, m = k / 3;
        const int w = comp == 0 ? width : (width + 1) / 2;
        const WaveletTestGeometry g = WaveletTestLayout(w, height, false, 0);
        f.width[k] = g.band[m].width;
        f.height[k] = g.band[m].height;
        f.kind[k] = m == 13 ? kWaveletKindW1a : kWaveletKindW23a;
        f.quantiser[k] = 8;
        f.coefficients[k].assign(size_t(f.width[k]) * size_t(f.height[k]), 0);
    }
    return f;
}

// Each coefficient array must hold at least width * height values for its band, unless its kind is
// kWaveletKindEmpty, which writes just the band header.
std::vector<uint8_t> EncodeWaveletTestField(const WaveletTestField& f, bool* accidentalMarker)
{
    WaveletTestEncoder e;
    e.Header(f.parityByte, f.referenceByte);
    for (int position = 0; position < 42; ++position) {
        const int k = kWaveletBandOrder[position];
        e.BeginBand(f.kind[k], f.quantiser[k]);
        if (f.kind[k] != kWaveletKindEmpty)
            e.Band(f.kind[k], k % 3, f.coefficients[k].data(), f.width[k], f.height[k]);
    }
    if (accidentalMarker)
        *accidentalMarker = e.AccidentalMarker();
    return e.Finish();
}

} // namespace oxtest
