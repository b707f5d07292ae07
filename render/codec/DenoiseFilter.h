// CDenoiseFilter: the noise filter of one split's wavelet pictures. Turns the
// split's mode and strength and the picture's compression level into the
// strengths of a temporal plane filter, keeps one filter per video field, and
// restarts a filter's history when the camera changes or the picture time
// jumps by more than an hour. Used only on the decompression thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/filters/PlaneFilter.h"

namespace ox {

// Strengths and modes of one picture.
struct DenoiseSettings {
    int32_t strength1 = 0, strength2 = 0, strength3 = 0;
    int32_t filterMode = 0; // temporal mode of the plane filter
    int32_t lineMode = 0;   // spatial mode of the plane filter
};

constexpr int64_t kDenoiseRestartMs = 3600000;

// Planes in the scratch block that the wavelet codec and its filters share
// start at the first 8-byte boundary.
inline uint8_t* ScratchStart(uint8_t* block)
{
    const auto a = reinterpret_cast<uintptr_t>(block);
    return block + ((8 - (a & 7)) & 7);
}

class CDenoiseFilter {
public:
    CDenoiseFilter();
    virtual ~CDenoiseFilter();
    CDenoiseFilter(const CDenoiseFilter&) = delete;
    CDenoiseFilter& operator=(const CDenoiseFilter&) = delete;

    // Both filters unallocated, mode, strength and level 0, no source.
    void clear();
    // Frees the filters' buffers, then clear().
    void release();
    // Restarts the history of each allocated filter.
    void restart();
    // release(), then the shared scratch block (the codec's) is kept.
    bool setScratch(std::vector<uint8_t>* scratch);

    // Filters three 8-bit 4:2:2 planes in place.
    bool process(uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch, int width, int height,
                 bool secondField);
    // Filters three 16-bit planes in place through an 8-bit copy in the given
    // scratch, or in the shared block when that is too small.
    bool processWide(int16_t* y, int yPitch, int16_t* u, int uPitch, int16_t* v, int vPitch, int width, int height,
                     bool secondField, bool precision, uint8_t* scratch, size_t scratchSize);

    void setMode(int32_t mode) { m_mode = mode; }
    // Followed by a restart.
    void setStrength(double strength);
    void setLevel(int32_t level) { m_level = level; }
    void setSource(uint8_t source) { m_source = source; }
    void setPictureTime(int64_t timeMs) { m_timeMs = timeMs; }

    int32_t mode() const { return m_mode; }
    double strength() const { return m_strength; }
    int32_t level() const { return m_level; }
    // The strengths and modes for a mode, level and strength.
    static DenoiseSettings settingsFor(int32_t mode, int32_t level, double strength);
    const CPictureFilter& filter(int field) const { return m_filters[field ? 1 : 0]; }
    bool allocated(int field) const { return m_allocated[field ? 1 : 0] != 0; }
    int64_t lastProcessMs() const { return m_lastProcessMs; }
    // Times a field's history was restarted or set up (tests).
    int32_t restarts(int field) const { return m_restarts[field ? 1 : 0]; }

private:
    int32_t m_mode = 0;
    double m_strength = 0.0;
    int32_t m_level = 0;
    uint8_t m_source = 255;
    int64_t m_timeMs = 0;
    CPictureFilter m_filters[2];
    uint8_t m_allocated[2] = {0, 0};
    uint8_t m_lastSource[2] = {255, 255};
    int64_t m_lastTimeMs[2] = {0, 0};
    std::vector<uint8_t>* m_scratch = nullptr;
    int64_t m_lastProcessMs = -1;
    int32_t m_counters[4] = {0, 0, 0, 0};
    int32_t m_restarts[2] = {0, 0};
};

} // namespace ox
