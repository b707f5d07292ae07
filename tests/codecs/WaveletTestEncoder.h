// Test-side writer of wavelet picture data: canonical codes built from the
// counts and symbol lists, the picture header, markers, band segments and any
// chosen symbols, each band padded to a word. Also the band sizes of a
// component, computed here on their own for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "codecs/wavelet/WaveletCodeTables.h"

namespace oxtest {

// Bits written from the top of 32-bit words, stored little-endian.
class WaveletBitWriter {
public:
    void Put(uint32_t value, int bits);
    void AlignWord();
    void Word(uint32_t word); // at a word boundary
    size_t BitCount() const { return m_bytes.size() * 8 + size_t(m_used); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_word = 0;
    int m_used = 0;
};

// {code, length} of a symbol in a code; length 0 when the code lacks it.
std::pair<uint32_t, int> WaveletTestCode(WaveletCode code, int symbol);

class WaveletTestEncoder {
public:
    static constexpr uint32_t kMarker = 0xFFFFFFFFu;

    // Marker and the 16-byte header: byte 0 parity character, byte 1, and
    // byte 6 (the reference parity character).
    void Header(uint8_t parityByte = 0x40, uint8_t referenceByte = 0x40, uint8_t secondByte = 0);
    // Pads the previous band, writes a marker unless this is the first band,
    // then the kind and the 16-bit quantiser.
    void BeginBand(int kind, int quantiser, bool marker = true);
    // Raw pieces.
    void Symbol(WaveletCode code, int symbol);
    void Bits(uint32_t value, int bits) { m_writer.Put(value, bits); }
    void RawWord(uint32_t word);
    // A coefficient (nonzero) with the shortest form the code has.
    void Coefficient(WaveletCode code, int value);
    // n zeros as the fewest runs.
    void ZeroRun(WaveletCode code, int n);
    // A whole band in raster order (kinds 0x81/0x82 take W1, 0x83/0x84 W2 for
    // component 0 else W3); trailing zeros as a run past the end.
    void Band(int kind, int component, const int16_t* coefficients, int width, int height);

    // The picture so far, padded to a word.
    std::vector<uint8_t> Finish();
    // True when a band's data held a word that reads as a marker.
    bool AccidentalMarker();

private:
    WaveletBitWriter m_writer;
    bool m_firstBand = true;
    std::vector<size_t> m_markerWords; // word indices of the markers we wrote
};

// One band's place and size in a component plane.
struct WaveletTestBand {
    int x = 0, y = 0, width = 0, height = 0, level = 0;
};

// Bands m = 0..13 of a component of width x height; align4 rounds the
// positions up to a multiple of 4; shift 0 places band 0.
struct WaveletTestGeometry {
    WaveletTestBand band[14];
    int stride = 0, rows = 0;
};
WaveletTestGeometry WaveletTestLayout(int width, int height, bool align4, int scaleShift);

// The coefficients of the 42 bands of one field and how to code them.
struct WaveletTestField {
    std::vector<int16_t> coefficients[42];
    int width[42] = {}, height[42] = {};
    int kind[42] = {};
    int quantiser[42] = {};
    uint8_t parityByte = 0x40, referenceByte = 0x40;
};
// Sizes from the layout for a picture field of width x height; kinds 0x81 for
// the lowest bands, 0x83 for the others; quantiser 8; coefficients zero.
WaveletTestField WaveletTestEmptyField(int width, int height);
std::vector<uint8_t> EncodeWaveletTestField(const WaveletTestField& field, bool* accidentalMarker = nullptr);

} // namespace oxtest
