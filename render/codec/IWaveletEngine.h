// The wavelet picture decompressor as the wavelet codec reaches it: one
// engine per picture, made for an output of 720 pixels by the full height of
// the video standard (576 or 486 lines). The decoders' engine implements it;
// tests give the codec an engine of their own that yields known planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace ox {

// Averages every row of three 16-bit planes with the next, (a + b + 1) >> 1,
// chroma at half width; from the last row upwards with reverse.
using WaveletRowBlendFn = void (*)(int16_t* y, int yPitch, int16_t* u, int uPitch, int16_t* v, int vPitch,
                                   int width, int rows, bool reverse);
// Filters three 16-bit planes of 4:2:2 in place; false when it could not.
using WaveletPlaneFilterFn = bool (*)(void* object, int16_t* y, int yPitch, int16_t* u, int uPitch, int16_t* v,
                                      int vPitch, int width, int rows, bool secondField, bool precision);

// The parameter record of one picture.
struct WaveletParams {
    uint8_t* output = nullptr; // 32-bit pixels
    size_t outputSize = 0;
    int32_t red = 0, green = 0, blue = 0; // additive levels
    WaveletRowBlendFn rowBlend = nullptr;
    WaveletPlaneFilterFn planeFilter = nullptr;
    void* filterObject = nullptr;
    int32_t filterMode = 0; // the split's noise-filter mode; above 2 it changes the engine's decoding
    int32_t level = 0;      // decode level 0-4: 720 / 2^level pixels wide
    bool bottomUp = false;  // the first picture row goes to the last buffer row
    bool quiet = true;      // no error pictures
    const uint8_t* data = nullptr;
    size_t length = 0;
    const uint8_t* secondData = nullptr; // second field, or null
    size_t secondLength = 0;
    int32_t errorCode = 0; // set by the engine
};

// Three 16-bit planes of one field: Y full width, U and V half width.
// Pitches in bytes.
struct WaveletFieldPlanes {
    int16_t* y = nullptr;
    int yPitch = 0;
    int16_t* u = nullptr;
    int uPitch = 0;
    int16_t* v = nullptr;
    int vPitch = 0;
    int width = 0;
    int rows = 0;
    bool precision = false;   // samples carry 6 fraction bits, else 5
    bool secondField = false; // a second field was decoded
    bool blendRows = false;   // the rows are to be blended
    bool reversed = false;    // the rows run bottom to top
};

class IWaveletEngine {
public:
    virtual ~IWaveletEngine() = default;
    virtual void SelectImplementation(int choice) = 0;
    virtual void ReleaseImplementation() = 0;
    virtual WaveletParams& Params() = 0;
    // Decodes the picture (and the second field) into the output; non-zero
    // on success.
    virtual int Decode() = 0;
    // The same, straight into the output buffer.
    virtual bool WaveletDecode() = 0;
    // Decodes field 0 or 1 into planes.
    virtual bool Prepare(int field) = 0;
    virtual bool GetPlanes(WaveletFieldPlanes& out) = 0;
    virtual int GetCropX() = 0;
    virtual int GetCropY() = 0;
    virtual void SetCropX(int value) = 0;
    virtual void SetCropY(int value) = 0;
    virtual void AdjustHeight() = 0;
    // After decoding.
    virtual int PictureWidth() = 0;
    virtual int PictureHeight() = 0;
    virtual int VerticalShift() = 0;
};

// Makes an engine for an implementation choice and a full picture height;
// null when none can be had.
using WaveletEngineFactory = std::function<std::unique_ptr<IWaveletEngine>(int choice, int fullHeight)>;

} // namespace ox
