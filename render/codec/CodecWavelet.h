// CCodecWavelet: the codec of wavelet pictures (kind 2). Frames are a picture
// record (512-byte header, u32 length, data), optionally followed by a second
// record with the second field. Checks the data against the header's CRC-32,
// decodes through a wavelet engine, and either lets the engine write the
// output straight away or takes its planes through noise filter, row
// blending, crop repair, deblocking and deinterlacing into RGB. Owns one
// noise filter per split.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/codec/Codec.h"
#include "render/codec/IWaveletEngine.h"
#include "video/filters/PlaneDeblocker.h"

namespace ox {

class CDenoiseFilter;

constexpr size_t kWaveletOutputBytes = 0x1B0000; // 768 x 576 x 4
constexpr size_t kWaveletRecordHead = 516;       // header and length
constexpr size_t kWaveletSecondFieldGap = 1544;  // more than this after the data: a second record
constexpr int kWaveletLevels = 5;

struct CropRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Where the shown picture lies in the output at a decode level.
struct CropPlace {
    int64_t offsetBytes = 0; // of the first pixel shown
    int width = 0;
    int height = 0;
};

// The data of a wavelet frame: the first record's data, cut to the frame,
// and the second record's (the second field) when one lies whole in the
// bytes after the first.
struct WaveletFrameParts {
    const uint8_t* data = nullptr;
    size_t length = 0;
    const uint8_t* secondData = nullptr;
    size_t secondLength = 0;
};
// The frame holds at least kWaveletRecordHead bytes.
WaveletFrameParts SplitWaveletFrame(const uint8_t* frame, size_t length);

// The program-wide wavelet level (-1 until one is chosen); written only on
// the decompression thread.
int WaveletLevel();

class CCodecWavelet : public CCodec {
public:
    CCodecWavelet();
    ~CCodecWavelet() override;

    bool decode(CFrameSlot& frame, CPictureInfo& info) override;
    int setDecodeLevel(int level, int width, int height) override;
    bool open() override;
    int formatCode() override { return kCodecFormatWavelet; }
    uint8_t* pictureData() override;
    int pictureWidth() override;
    int pictureHeight() override;
    CodecGeometry getGeometry() override;

    // Decodes one frame's bytes for the current split.
    bool decodeBytes(const uint8_t* frame, size_t length, CPictureInfo& info);
    void showNoPicture();
    bool addFilter();
    void setFilterMode(int split, int mode);
    void setFilterStrength(int split, double strength);
    void releaseFilter(int split);
    CDenoiseFilter* filter(int split);
    size_t filterCount() const { return m_filters.size(); }

    void setEngineFactory(WaveletEngineFactory factory) { m_factory = std::move(factory); }
    void setDeinterlace(bool on) { m_deinterlace = on ? 1 : 0; }
    int implementationChoice() const { return m_choice; }
    int level() const { return m_level; }
    int standard() const { return m_standard; }
    int verticalShift() const { return m_shift; }
    bool deblockerReady() const { return m_deblockReady != 0; }
    static const CropRect& crop(int standard, int level);
    // r(k, m) of the crop geometry: k for m = 0, else ((1 << (m - 1)) + k) >> m.
    static int cropRound(int k, int m);
    // The shown picture of standard s at level L with vertical shift v in an
    // output of lineLength pixels per row.
    static CropPlace cropPlace(int standard, int level, int shift, int lineLength);
    // The scratch block the planes and the filters share.
    const std::vector<uint8_t>& scratch() const { return m_scratch; }

    // The engine's row-blend callback.
    static void BlendRows16(int16_t* y, int yPitch, int16_t* u, int uPitch, int16_t* v, int vPitch, int width,
                            int rows, bool reverse);

private:
    struct Field;
    bool decodeFields(IWaveletEngine& engine, bool hasSecond, CPictureInfo& info, size_t dataLength);
    bool fieldPlanes(IWaveletEngine& engine, int field, bool combine, bool deinterlace, bool is576, Field& out);
    void releaseAll();

    std::vector<std::unique_ptr<CDenoiseFilter>> m_filters;
    int m_widths[kWaveletLevels] = {720, 360, 180, 90, 45};
    int m_heights576[kWaveletLevels] = {576, 288, 144, 72, 36};
    int m_heights486[kWaveletLevels] = {486, 243, 122, 61, 30};
    int m_thresholds[kWaveletLevels] = {720, 360, 180, 90, 45};
    int m_fullWidth = 720;
    int m_choice = 1;
    int m_standard = 0;
    int m_level = -1;
    int m_shift = 0;
    uint8_t m_deinterlace = 0;
    std::vector<uint8_t> m_scratch;
    CPlaneDeblocker m_deblocker;
    PlaneDeblockerParams m_deblockParams;
    uint8_t m_deblockReady = 0;
    WaveletEngineFactory m_factory;
};

} // namespace ox
