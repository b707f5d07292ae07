#include "render/codec/WaveletEngineAdapter.h"

#include <utility>

#include "codecs/wavelet/WaveletEngine.h"

namespace ox {

namespace {

constexpr int kCodedWidth = 720;
// A filter mode above this runs the split's filter on the engine's planes.
constexpr int kPlaneFilterModeAbove = 2;

class CWaveletEngineAdapter final : public IWaveletEngine {
public:
    explicit CWaveletEngineAdapter(int fullHeight) : m_engine(kCodedWidth, fullHeight)
    {
        // The codec's own path and the engine's output agree on the row
        // order of 576-line pictures whose field parity moved.
        m_engine.parityCorrection = fullHeight == 576;
    }

    void SelectImplementation(int choice) override { m_engine.SelectImplementation(choice != 0); }
    void ReleaseImplementation() override { m_engine.ReleaseImplementation(); }
    WaveletParams& Params() override { return m_params; }

    int Decode() override
    {
        load();
        const int result = m_engine.Decode();
        m_params.errorCode = m_engine.status;
        m_width = m_engine.outputWidth;
        return result;
    }
    bool WaveletDecode() override { return Decode() != 0; }

    bool Prepare(int field) override
    {
        if (field == 0)
            load();
        bool ok = m_engine.Prepare(field);
        // The caller puts the first field on the even rows: when the first
        // one belongs on the odd rows, the two change places.
        if (ok && field == 0 && hasSecondField() && m_engine.GetPlanes().startsAtRow1) {
            std::swap(m_engine.firstField, m_engine.secondField);
            std::swap(m_engine.firstFieldSize, m_engine.secondFieldSize);
            m_engine.outputSize = m_params.outputSize;
            ok = m_engine.Prepare(0);
        }
        m_params.errorCode = m_engine.status;
        if (ok && field == 0)
            m_width = m_engine.GetPlanes().width;
        return ok;
    }

    bool GetPlanes(WaveletFieldPlanes& out) override
    {
        const ::WaveletPlanes p = m_engine.GetPlanes();
        if (!p.plane[0])
            return false;
        out.y = p.plane[0];
        out.yPitch = p.pitchBytes[0];
        out.u = p.plane[1];
        out.uPitch = p.pitchBytes[1];
        out.v = p.plane[2];
        out.vPitch = p.pitchBytes[2];
        out.width = p.width;
        out.rows = p.rows;
        out.precision = p.scale16;
        out.secondField = hasSecondField() && m_engine.scaleShift == 0;
        // The field hook's blending, left to the caller: a single field of
        // parity 0 at the first two levels.
        out.blendRows = p.interpolate && m_engine.GetFieldParity() == 0 && m_engine.scaleShift <= 1;
        out.reversed = p.startsAtRow1;
        return true;
    }

    // The codec's two crop values are the field parity and the reference
    // parity: when they differ the field starts one row lower.
    int GetCropX() override { return m_engine.GetFieldParity(); }
    int GetCropY() override { return m_engine.GetReferenceParity(); }
    void SetCropX(int value) override { m_engine.SetFieldParity(value); }
    void SetCropY(int value) override { m_engine.SetReferenceParity(value); }
    void AdjustHeight() override { m_engine.AdjustHeight(); }

    int PictureWidth() override { return m_width; }
    int PictureHeight() override { return m_engine.outputHeight; }
    int VerticalShift() override { return m_engine.halfHeightResult ? 1 : 0; }

private:
    bool hasSecondField() const { return m_params.secondData != nullptr && m_params.secondLength != 0; }

    // The parameter record into the engine's fields.
    void load()
    {
        CWaveletEngine& e = m_engine;
        e.output = m_params.output;
        e.outputSize = m_params.outputSize;
        e.colourOffsets[0] = m_params.red;
        e.colourOffsets[1] = m_params.green;
        e.colourOffsets[2] = m_params.blue;
        e.fourBytesPerPixel = true;
        e.bottomUp = m_params.bottomUp;
        e.scaleShift = m_params.level;
        e.firstField = m_params.data;
        e.firstFieldSize = m_params.length;
        e.secondField = m_params.secondData;
        e.secondFieldSize = m_params.secondLength;
        // A lone field is shown at its own height; the row blend
        // interpolates it to the other parity. Two fields interleave.
        e.singleField = !hasSecondField();
        e.hookUser = this;
        e.fieldHook = m_params.rowBlend ? &CWaveletEngineAdapter::fieldHook : nullptr;
        e.planeHook = m_params.planeFilter ? &CWaveletEngineAdapter::planeHook : nullptr;
        e.planeHookEnabled = m_params.planeFilter && m_params.filterObject &&
                             m_params.filterMode > kPlaneFilterModeAbove;
        m_planeCalls = 0;
    }

    static void fieldHook(int16_t* const planes[3], const int pitchBytes[3], int width, int rows, bool is525,
                          void* user)
    {
        const WaveletParams& p = static_cast<CWaveletEngineAdapter*>(user)->m_params;
        // A 525-line field of parity 0 lies on the odd rows: each row blends
        // with the one above.
        p.rowBlend(planes[0], pitchBytes[0], planes[1], pitchBytes[1], planes[2], pitchBytes[2], width, rows, is525);
    }

    static void planeHook(int16_t* const planes[3], const int pitchBytes[3], int width, int rows, int,
                          int implementationKind, uint8_t*, size_t, void* user)
    {
        auto* self = static_cast<CWaveletEngineAdapter*>(user);
        const WaveletParams& p = self->m_params;
        const bool second = self->m_planeCalls++ > 0;
        p.planeFilter(p.filterObject, planes[0], pitchBytes[0], planes[1], pitchBytes[1], planes[2], pitchBytes[2],
                      width, rows, second, implementationKind == kWaveletImplementation16);
    }

    CWaveletEngine m_engine;
    WaveletParams m_params;
    int m_width = 0;
    int m_planeCalls = 0;
};

} // namespace

std::unique_ptr<IWaveletEngine> MakeWaveletEngine(int choice, int fullHeight)
{
    if (fullHeight != 576 && fullHeight != 486)
        return nullptr;
    auto engine = std::make_unique<CWaveletEngineAdapter>(fullHeight);
    engine->SelectImplementation(choice);
    return engine;
}

WaveletEngineFactory ProgramWaveletEngineFactory()
{
    return &MakeWaveletEngine;
}

} // namespace ox
