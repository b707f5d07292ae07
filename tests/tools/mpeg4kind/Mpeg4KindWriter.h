// Writer of the MPEG-4-kind syntax, written from the format's rules: code
// numbers, the level/run codes of both mappings, coefficient lists with their
// end rules, and frames with their 20-byte headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpeg4kind {

class BitWriter {
public:
    void bits(uint32_t value, int count);
    // Code number k (0..65535): z zeros, a one, z information bits.
    void ue(uint32_t k);
    // Signed value: 0, 1, -1, 2, -2, ... as code numbers 0, 1, 2, 3, 4, ...
    void se(int v);
    // A list of coefficients (raster order) in the single scan with the inter
    // mapping; the end code only when the last position used is below 15.
    void interList(const int coef[16]);
    // The double scan with the intra mapping, two halves.
    void intraList(const int coef[16]);
    size_t bitCount() const { return m_bits; }
    // The bytes, the last one padded with zero bits.
    std::vector<uint8_t> finish() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_bits = 0;
};

enum class LevelMap { Inter, Intra };

// (level, run) of code number k (k >= 1) under a mapping.
void LevelRunOfCode(LevelMap map, uint32_t k, int* level, int* run);
// The smallest code number of (level, run), or 0 when the pair has none.
uint32_t CodeOfLevelRun(LevelMap map, int level, int run);
// Largest level magnitude every run of the mapping can carry.
inline constexpr int kMaxWrittenLevel = 2000;

extern const uint8_t kWriterSingleScan[16];
extern const uint8_t kWriterDoubleScan[16];

// Frames back to back, each a 20-byte header (payload length at bytes 16..19)
// and its payload.
std::vector<uint8_t> MakeGroup(const std::vector<std::vector<uint8_t>>& payloads);

} // namespace mpeg4kind
