// Test-side G.722.1 frames: writes valid frames from random parameters
// (region powers in their differential codes, rate-control value,
// categorisation, vector codes per category within the bit budget, unused
// bits 1) together with the transform coefficients they stand for. Written
// from the codec's description and its table file, apart from the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace g7221test {

constexpr int kCoefficients = 320;

struct Frame {
    std::vector<uint8_t> bytes;               // 16-bit little-endian words
    std::array<int16_t, kCoefficients> coefs; // with noise filling off
    int magnitudeShift = 0;
    int rateControl = 0;
    std::array<int, 14> categories{};
};

class FrameWriter {
public:
    // Reads the codes and tables from the standard's table file; ok() tells
    // whether that worked.
    explicit FrameWriter(const std::string& tableFile);
    bool ok() const { return m_ok; }

    // A valid frame of bitsPerFrame bits (320, 480 or 640) whose region
    // powers lie in -6..maxPower (the decoder's full range is -6..22).
    Frame randomFrame(std::mt19937& rng, int bitsPerFrame, int maxPower = 22) const;

private:
    struct Code {
        std::string bits;
        std::vector<int> magnitudes; // vector codes only
        int nonZero = 0;
    };
    bool m_ok = false;
    std::vector<Code> m_power[14];  // regions 1..13, by differential index 0..23
    std::vector<Code> m_vectors[7]; // encodable codes per category
    int m_dimension[8] = {}, m_vectorsPerRegion[8] = {}, m_maxBin[8] = {}, m_expectedBits[8] = {};
    int m_centroid[8][16] = {};
    int m_stdDev[64] = {};

    bool tryFrame(std::mt19937& rng, int bitsPerFrame, int maxPower, Frame& out) const;
    void categories(const int* power, int availableBits, int* cats, int* order) const;
};

// The frame's words with the high byte first (libavcodec's siren reads them so).
std::vector<uint8_t> bigEndianWords(const std::vector<uint8_t>& bytes);

} // namespace g7221test
