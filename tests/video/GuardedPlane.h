// Planes for picture-routine tests: each sits right against a page that may
// not be touched, so any access outside the plane faults. Pitches may be
// negative; the plane's extent is |pitch| * (rows - 1) + rowBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/data/CpuFeatures.h"

namespace oxtest {

enum class GuardSide { After, Before };

class GuardedPlane {
public:
    GuardedPlane(int rowBytes, int rows, int pitch, GuardSide side = GuardSide::After);
    ~GuardedPlane();
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;

    // Row 0 (the pointer passed to a routine) and the pitch to pass with it.
    uint8_t* first() const { return m_first; }
    int pitch() const { return m_pitch; }
    uint8_t* row(int r) const { return m_first + static_cast<ptrdiff_t>(r) * m_pitch; }
    template <class T>
    T* as() const { return reinterpret_cast<T*>(m_first); }

    // Every byte of the extent, padding included, in memory order.
    std::vector<uint8_t> bytes() const { return {m_low, m_low + m_extent}; }
    // The bytes of the rows only, row by row.
    std::vector<uint8_t> rows() const;
    void fill(std::mt19937& rng);
    void fill(uint8_t value);
    void setBytes(const std::vector<uint8_t>& extent);
    bool paddingEquals(uint8_t value) const;

private:
    int m_rowBytes, m_rows, m_pitch;
    size_t m_extent = 0;
    uint8_t* m_map = nullptr;
    size_t m_mapSize = 0;
    uint8_t* m_low = nullptr;
    uint8_t* m_first = nullptr;
};

// Every SIMD level this processor runs (the plain level not included).
inline std::vector<SimdLevel> simdLevels()
{
    std::vector<SimdLevel> levels;
    for (SimdLevel l : {SimdLevel::Sse2, SimdLevel::Avx2})
        if (SimdLevelFor(QueryCpuFeatures()) >= l && SimdLevelFor(FeaturesForLevel(l)) == l)
            levels.push_back(l);
    return levels;
}

// The plain level followed by every SIMD level this processor runs.
inline std::vector<SimdLevel> allLevels()
{
    std::vector<SimdLevel> levels{SimdLevel::Plain};
    for (SimdLevel l : simdLevels())
        levels.push_back(l);
    return levels;
}

// Pitch variants for a row of rowBytes: exact, padded, negative exact and
// negative padded (the padding keeps 16-bit rows even).
inline std::vector<int> pitchesFor(int rowBytes)
{
    return {rowBytes, rowBytes + 14, -rowBytes, -(rowBytes + 6)};
}

// Widths for the SIMD sweeps: every width up to a few vector steps, then some
// larger ones.
inline std::vector<int> sweepWidths()
{
    std::vector<int> widths;
    for (int w = 1; w <= 40; ++w)
        widths.push_back(w);
    for (int w : {47, 64, 65, 100, 131})
        widths.push_back(w);
    return widths;
}

// Random bytes from a seeded generator.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t count);

} // namespace oxtest
