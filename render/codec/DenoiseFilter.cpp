/*
 * Reduces noise in YUV pictures by running them through one of two CPictureFilter objects, one per
 * field, so that each field keeps its own history. process works on 8-bit planes and creates or
 * adapts the filter as needed, with thresholds from settingsFor; processWide wraps it for 16-bit
 * planes. A change of source, a jump in time or a new strength restarts the history. setScratch
 * has to come before the other settings, because it resets them.
 */
#include "render/codec/DenoiseFilter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/data/CpuFeatures.h"
#include "core/data/TimeStamp.h"
#include "video/convert/PlaneConvert.h"

namespace ox {

namespace {

constexpr int32_t kBlendLimit = 255;        // thresholds on a sample difference
constexpr int32_t kRecursiveLimit = 4161600; // 2040 squared, on a block measure

} // namespace

CDenoiseFilter::CDenoiseFilter()
{
    clear();
}

CDenoiseFilter::~CDenoiseFilter()
{
    release();
}

// Mode 0 switches the filter off until a mode is set. The scratch pointer is dropped too, so
// processWide then depends on a buffer from its caller or a new setScratch.
void CDenoiseFilter::clear()
{
    m_allocated[0] = m_allocated[1] = 0;
    m_mode = 0;
    m_strength = 0.0;
    m_level = 0;
    m_source = 255;
    m_lastSource[0] = m_lastSource[1] = 255;
    m_lastTimeMs[0] = m_lastTimeMs[1] = 0;
    m_scratch = nullptr;
    DetectCpuFeatures();
}

void CDenoiseFilter::release()
{
    for (int i = 0; i < 2; ++i)
        if (m_allocated[i])
            m_filters[i].destroy();
    clear();
}

// Forgets past pictures but keeps the allocated planes and the settings.
void CDenoiseFilter::restart()
{
    for (int i = 0; i < 2; ++i)
        if (m_allocated[i]) {
            m_filters[i].reset();
            ++m_restarts[i];
        }
    std::fill(m_counters, m_counters + 4, 0);
    m_lastProcessMs = -1;
}

bool CDenoiseFilter::setScratch(std::vector<uint8_t>* scratch)
{
    release();
    m_scratch = scratch;
    return true;
}

void CDenoiseFilter::setStrength(double strength)
{
    m_strength = strength;
    restart();
}

// Modes 2-4 select the recursive filter and any other value the blend. Mode 3 at level 4 gives t =
// 1000 + 1000 + 500 = 2500, then 5000 and 10000; mode 1 at level 4 gives 12, 32 and 33. These are
// the results at strength 0, where the factor is 1.
DenoiseSettings CDenoiseFilter::settingsFor(int32_t mode, int32_t level, double strength)
{
    int64_t t, u, v;
    DenoiseSettings s;
    const int64_t step = int64_t{(level + 1) >> 1} * 500;
    if (mode >= 2 && mode <= 4) {
        t = step + 1000 + 500 * (mode - 2);
        u = 2 * t;
        v = 4 * t;
        s.lineMode = mode - 2;
        s.filterMode = TEMPORAL_RECURSIVE;
    } else {
        t = level + 8;
        u = 4 * int64_t{level} + 16;
        v = 4 * int64_t{level} + 17;
        s.lineMode = SPATIAL_NONE;
        s.filterMode = TEMPORAL_BLEND;
    }
    // A strength of -1 or less makes the factor 0 and so turns all three thresholds to 0; 0.5
    // raises them by half.
    const double f = std::max(strength, -1.0) + 1.0;
    const int64_t limit = s.filterMode == TEMPORAL_BLEND ? kBlendLimit : kRecursiveLimit;
    // Truncated products, clamped below the limit before narrowing.
    auto scaled = [&](int64_t x) {
        const double p = std::trunc(f * static_cast<double>(x));
        return static_cast<int64_t>(std::min(p, static_cast<double>(limit)));
    };
    int64_t p = scaled(t);
    if (p < 1)
        p = 0;
    // Each threshold is at least as large as the one before, even after truncation and clamping.
    const int64_t q = std::max(scaled(u), p);
    const int64_t r = std::max(scaled(v), q);
    s.strength1 = static_cast<int32_t>(std::min(p, limit));
    s.strength2 = static_cast<int32_t>(std::min(q, limit));
    s.strength3 = static_cast<int32_t>(std::min(r, limit));
    return s;
}

// Filters the planes in place. Mode 0 counts as success and leaves them alone, whatever the
// pointers are.
bool CDenoiseFilter::process(uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch, int width,
                             int height, bool secondField)
{
    if (m_mode == 0)
        return true;
    if (!y || !u || !v || width <= 0 || height <= 0)
        return false;
    const DenoiseSettings s = settingsFor(m_mode, m_level, m_strength);
    const int f = secondField ? 1 : 0;
    CPictureFilter& filter = m_filters[f];

    // The filter's planes are tied to one picture size, so a new size discards them and their
    // history and allocates again below.
    if (m_allocated[f] && (filter.plane(0).width() != width || filter.plane(0).height() != height)) {
        filter.destroy();
        m_allocated[f] = 0;
    }
    if (m_allocated[f]) {
        filter.setStrengths(s.strength1, s.strength2, s.strength3);
        if (filter.plane(0).temporalMode() != s.filterMode || filter.plane(0).spatialMode() != s.lineMode)
            filter.setModes(s.filterMode, s.lineMode);
        bool restartHistory = false;
        // Time is compared with the last picture filtered for this field, in both directions, so a
        // jump backwards restarts the history as well. Without that, old pictures would blend into
        // unrelated ones.
        if (m_source == m_lastSource[f]) {
            const int64_t jump = m_timeMs - m_lastTimeMs[f];
            restartHistory = jump > kDenoiseRestartMs || jump < -kDenoiseRestartMs;
        } else {
            restartHistory = true;
            m_lastSource[f] = m_source;
        }
        if (restartHistory) {
            filter.reset();
            ++m_restarts[f];
        }
        m_lastTimeMs[f] = m_timeMs;
    } else {
        filter.init422(s.filterMode, s.lineMode, s.strength1, s.strength2, s.strength3, width, height);
        // On failure m_allocated stays 0, so the next picture tries again.
        if (filter.allocate() != PictureFilterOk)
            return false;
        m_allocated[f] = 1;
        m_lastSource[f] = m_source;
        m_lastTimeMs[f] = m_timeMs;
        std::fill(m_counters, m_counters + 4, 0);
        ++m_restarts[f];
    }
    m_lastProcessMs = NowMs();
    filter.process(y, yPitch, u, uPitch, v, vPitch);
    return true;
}

// Copies the planes to 8 bits, filters the copies and writes them back. If filtering fails, the
// 16-bit planes keep their content.
bool CDenoiseFilter::processWide(int16_t* y, int yPitch, int16_t* u, int uPitch, int16_t* v, int vPitch, int width,
                                 int height, bool secondField, bool precision, uint8_t* scratch, size_t scratchSize)
{
    if (m_mode == 0)
        return true;
    if (!y || !u || !v || width <= 0 || height <= 0)
        return false;
    // Full-width luma plus two half-width chroma planes make 2 * width * height bytes: 414720 for
    // 720 x 288, plus 8.
    const size_t needed = 2 * static_cast<size_t>(width) * static_cast<size_t>(height) + 8;
    if (!scratch || scratchSize < needed) {
        if (!m_scratch)
            return false;
        try {
            if (m_scratch->size() < needed)
                m_scratch->resize(needed);
        } catch (const std::bad_alloc&) {
            return false;
        }
        scratch = m_scratch->data();
    }
    const int half = width / 2;
    uint8_t* y8 = ScratchStart(scratch);
    uint8_t* u8 = y8 + static_cast<size_t>(width) * height;
    uint8_t* v8 = u8 + static_cast<size_t>(half) * height;
    const uint32_t features = QueryCpuFeatures();
    const SampleToByteFn down =
        precision ? SelectConvertS16ToU8Shift6(features) : SelectConvertS16ToU8Shift5(features);
    down(y8, width, y, yPitch, width, height);
    down(u8, half, u, uPitch, half, height);
    down(v8, half, v, vPitch, half, height);
    if (!process(y8, width, u8, half, v8, half, width, height, secondField))
        return false;
    // The way back must use the same precision as the way down, or the samples would return at a
    // different scale.
    const ByteToSampleFn up = precision ? SelectConvertU8ToS16Shift6(features) : SelectConvertU8ToS16Shift5(features);
    up(y, yPitch, y8, width, width, height);
    up(u, uPitch, u8, half, half, height);
    up(v, vPitch, v8, half, half, height);
    return true;
}

} // namespace ox
