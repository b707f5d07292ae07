// Decoding of one coded wavelet field into 16-bit band coefficients: the
// picture header, then 42 band segments in the fixed band order, each band
// written in raster order into the caller's plane at the caller's size.
#pragma once

#include <cstddef>
#include <cstdint>

class WaveletBitReader;

constexpr int kWaveletBands = 42;
constexpr int kWaveletBandsPerComponent = 14;

// Band kinds of a band segment.
enum : uint8_t {
    kWaveletKindW1a = 0x81,
    kWaveletKindW1b = 0x82,
    kWaveletKindW23a = 0x83,
    kWaveletKindW23b = 0x84,
    kWaveletKindEmpty = 0x8F,
};

// Picture statuses.
enum WaveletStatus : int {
    kWaveletOk = 0,
    kWaveletUnsupportedHeight = 1,
    kWaveletBandFailed = 4,
    kWaveletTooSmall = 5,
    kWaveletBadData = 6,
    kWaveletNoOutput = 9,
};

// One sub-band: where it lies in its component plane and how big it is.
// Band k belongs to component k % 3 at position k / 3 in that component.
struct WaveletBand {
    uint16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    uint16_t component = 0;
    int16_t* plane = nullptr; // the band's first sample; null: not decoded
    int stride = 0;           // samples
    uint16_t level = 0;
    int16_t quantiser = 0;
};

struct WaveletErrorRecord {
    int kind = 0;
    int band = 0;
    uint32_t byteOffset = 0;
};

struct WaveletPictureHeader {
    int parity = 0;
    int referenceParity = 0;
    uint8_t extension[14] = {};
};

struct WaveletFieldOptions {
    int scaleShift = 0;
    bool luminanceOnly = false;
    bool tolerateTruncatedLastBand = false;
};

// Told of the picture's progress: the planes are to be cleared once the
// header is read, and each decoded band is handed over (dequantisation).
class IWaveletBandSink {
public:
    virtual void ClearPlanes() {}
    virtual void BandDecoded(const WaveletBand&) {}

protected:
    ~IWaveletBandSink() = default;
};

// The band number at each position of the data.
extern const uint8_t kWaveletBandOrder[kWaveletBands];

// Level of a band position m (0..13) within its component: 0 for m = 0,
// 1..4 for the detail bands of levels 1..4, 5 for the lowest band.
inline int WaveletBandLevel(int m)
{
    return m == 0 ? 0 : m == 13 ? 5 : (m + 2) / 3;
}

// Decodes one field: 0 or a status (4 with the error record, 6 for missing
// data or a bad header). Band quantisers are stored in bands[].
int DecodeWaveletField(WaveletBitReader& reader, const uint8_t* data, size_t sizeBytes, WaveletBand* bands,
                       const WaveletFieldOptions& options, IWaveletBandSink& sink, WaveletPictureHeader& header,
                       WaveletErrorRecord& error);

// Decodes the coefficients of one band of w x h (kind 0x81..0x84) from the
// reader; false with the reader's error set.
bool DecodeWaveletBand(WaveletBitReader& reader, int kind, int component, int16_t* plane, int stride, int width,
                       int height);
