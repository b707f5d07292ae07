// A wavelet engine for tests: yields known 16-bit planes for each field and
// records what the codec asked of it.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "render/codec/IWaveletEngine.h"

namespace wavelettest {

// A test sets the upper members before decoding, and the engine fills in the lower ones. Factory
// and engine hold the script by reference, so it has to outlive both.
struct Script {
    int width = 64;
    int rows = 48;
    bool precision = false;
    bool secondField = false;
    bool blendRows = false;
    bool reversed = false;
    int cropX = 0;
    int cropY = 0;
    bool decodeOk = true;
    int errorCode = 0;
    std::vector<int16_t> planes[2][3]; // per field: Y, U, V (packed rows)

    // What happened.
    int made = 0;
    int fullHeight = 0;
    int directDecodes = 0;
    int prepares[2] = {0, 0};
    int adjusted = 0;
    int callbackRuns = 0;
    // -1 means that SetCropY hasn't been called.
    int setCropYTo = -1;
    // Copied when the implementation is released; until then it holds defaults.
    ox::WaveletParams seen;

    // Fills both fields with seeded samples in the range the engine gives.
    void fill(uint32_t seed)
    {
        // The sizes come from width and rows as they are now, so set those first. 64 by 48 gives
        // 3072 Y samples and 1536 each for U and V.
        for (int f = 0; f < 2; ++f)
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? width : width / 2;
                planes[f][p].resize(static_cast<size_t>(w) * rows);
                // A different start for each of the six planes lets a test notice swapped planes
                // or fields.
                uint32_t s = seed + static_cast<uint32_t>(f * 3 + p) * 7919u;
                for (auto& v : planes[f][p]) {
                    s = s * 1103515245u + 12345u;
                    // Values run from -4500 to 4499. The shift drops the generator's low bits,
                    // which repeat quickly.
                    v = static_cast<int16_t>(static_cast<int32_t>((s >> 8) % 9000) - 4500);
                }
            }
    }
};

class Engine : public ox::IWaveletEngine {
public:
    explicit Engine(Script& script) : m_s(script) {}
    void SelectImplementation(int) override {}
    void ReleaseImplementation() override { m_s.seen = m_params; }
    ox::WaveletParams& Params() override { return m_params; }
    int Decode() override { return WaveletDecode() ? 1 : 0; }
    bool WaveletDecode() override
    {
        ++m_s.directDecodes;
        if (m_params.planeFilter && m_params.filterObject) {
            // The filter gets field 0 only. Pitches are in bytes: two per sample, so a half-width
            // colour plane has a pitch equal to the width.
            auto& f = m_s.planes[0];
            m_params.planeFilter(m_params.filterObject, f[0].data(), m_s.width * 2, f[1].data(), m_s.width,
                                 f[2].data(), m_s.width, m_s.width, m_s.rows, false, m_s.precision);
            ++m_s.callbackRuns;
        }
        if (m_params.output && m_params.outputSize >= 4)
            std::memset(m_params.output, 0x5A, 4);
        m_field = 0;
        // A second field takes both the script's consent and data from the codec.
        m_second = m_s.secondField && m_params.secondData != nullptr;
        m_params.errorCode = m_s.errorCode;
        return m_s.decodeOk;
    }
    bool Prepare(int field) override
    {
        ++m_s.prepares[field ? 1 : 0];
        m_field = field;
        // Stays set until the next Decode, and doubles PictureHeight: 48 rows become 96.
        if (field == 1)
            m_second = true;
        m_params.errorCode = m_s.errorCode;
        return m_s.decodeOk;
    }
    bool GetPlanes(ox::WaveletFieldPlanes& out) override
    {
        auto& f = m_s.planes[m_field ? 1 : 0];
        // These point into the script without a copy, so changes made through them alter its
        // planes.
        out.y = f[0].data();
        out.yPitch = m_s.width * 2;
        out.u = f[1].data();
        out.uPitch = m_s.width;
        out.v = f[2].data();
        out.vPitch = m_s.width;
        out.width = m_s.width;
        out.rows = m_s.rows;
        out.precision = m_s.precision;
        out.secondField = m_s.secondField && m_params.secondData != nullptr;
        // A horizontal crop switches the blending off.
        out.blendRows = m_s.blendRows && m_cropX == 0;
        out.reversed = m_s.reversed;
        return true;
    }
    int GetCropX() override { return m_cropX; }
    int GetCropY() override { return m_cropY; }
    void SetCropX(int v) override { m_cropX = v; }
    void SetCropY(int v) override
    {
        m_cropY = v;
        m_s.setCropYTo = v;
    }
    void AdjustHeight() override { ++m_s.adjusted; }
    int PictureWidth() override { return m_s.width; }
    int PictureHeight() override { return m_second ? 2 * m_s.rows : m_s.rows; }
    int VerticalShift() override { return m_second ? 0 : 1; }

private:
    Script& m_s;
    ox::WaveletParams m_params;
    int m_field = 0;
    bool m_second = false;
    // Has to stay below m_s, since members are initialised in the order of declaration.
    int m_cropX = m_s.cropX;
    int m_cropY = m_s.cropY;
};

inline ox::WaveletEngineFactory factoryFor(Script& script)
{
    // Each call counts in made and keeps the height; the first argument is ignored, as the width
    // comes from the script.
    return [&script](int, int fullHeight) -> std::unique_ptr<ox::IWaveletEngine> {
        ++script.made;
        script.fullHeight = fullHeight;
        return std::make_unique<Engine>(script);
    };
}

} // namespace wavelettest
