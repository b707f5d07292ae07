// The wavelet picture decompressor: one picture of one or two coded fields
// into three 16-bit planes (Prepare, GetPlanes) or into a grey, 24-bit or
// 32-bit picture in the caller's buffer (Decode). The public fields are the
// engine's parameter record; an engine is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/wavelet/WaveletFieldDecoder.h"

class CWaveletCodec;

// Called with the planes of a single field to interpolate it to the other
// parity; is525 tells the video standard.
using WaveletFieldHook = void (*)(int16_t* const planes[3], const int pitchBytes[3], int width, int rows, bool is525,
                                  void* user);
// Called with each field's planes before output; outputSize is 0 when the
// picture has two fields.
using WaveletPlaneHook = void (*)(int16_t* const planes[3], const int pitchBytes[3], int width, int rows, int parity,
                                  int implementationKind, uint8_t* output, size_t outputSize, void* user);

struct WaveletPlanes {
    int16_t* plane[3] = {};
    int pitchBytes[3] = {};
    int width = 0;
    int rows = 0;
    bool scale16 = false;      // 6 fractional bits (the 16-bit implementation), else 5
    bool interleave = false;   // two fields fill every other picture row
    bool interpolate = false;  // a single field is interpolated by the field hook
    bool startsAtRow1 = false; // the field's lines start at picture row 1
};

// Implementation kinds.
enum : int {
    kWaveletImplementationPlain = 0,
    kWaveletImplementation16 = 1,
};

class CWaveletEngine {
public:
    static constexpr int kMaxCodedWidth = 4096;

    CWaveletEngine(int codedWidth, int codedHeight);
    ~CWaveletEngine();
    CWaveletEngine(const CWaveletEngine&) = delete;
    CWaveletEngine& operator=(const CWaveletEngine&) = delete;

    // The 16-bit implementation (its SSE2 form where the processor has SSE2,
    // else its plain model) or the plain one. The constructor picks the
    // 16-bit one where SSE2 is present. Always true.
    bool SelectImplementation(bool use16Bit);
    void ReleaseImplementation();
    int ImplementationKind() const { return m_kind; }
    // The implementation object (tests look at its planes and kernels).
    CWaveletCodec* Implementation() const { return m_codec.get(); }

    // The whole picture into the output buffer: 1, or 0 with the status set.
    int Decode();
    // Flag 0: set-up and the first field decoded and transformed; flag 1: the
    // second field. False with grey output or on failure (status set).
    bool Prepare(int secondField);
    WaveletPlanes GetPlanes() const;
    // Final output height: halved for a single field, divided by the scale,
    // or the single field's lines doubled in the output buffer.
    bool AdjustHeight();

    int GetFieldParity() const;
    void SetFieldParity(int parity);
    int GetReferenceParity() const;
    void SetReferenceParity(int parity);
    void GetCropX(int& left, int& right) const;
    void SetCropX(int left, int right);
    void GetCropY(int& top, int& bottom) const;
    void SetCropY(int top, int bottom);
    // The video standard of the coded height (525 lines).
    bool Is525() const;

    // ---- parameter record
    int codedWidth = 0;
    int codedHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    int cropTop = 0, cropBottom = 0, cropRight = 0, cropLeft = 0;
    int scaleShift = 0;
    uint8_t fieldMode = 1;
    uint8_t luminanceOnly = 0;
    const uint8_t* firstField = nullptr;
    size_t firstFieldSize = 0;
    const uint8_t* secondField = nullptr;
    size_t secondFieldSize = 0;
    uint8_t* output = nullptr;
    size_t outputSize = 0; // in: the buffer's size; out: bytes produced
    bool lineFlag = false;
    bool parityCorrection = false;
    bool singleField = false;
    bool halfHeightResult = false;
    bool planeHookEnabled = false;
    bool tolerateTruncatedLastBand = false;
    WaveletFieldHook fieldHook = nullptr;
    WaveletPlaneHook planeHook = nullptr;
    uint32_t optionFlags = 0;
    void* hookUser = nullptr;
    double secondsTotal = 0, secondsDecode = 0, secondsTransform = 0, secondsOutput = 0;
    WaveletErrorRecord error;
    int status = kWaveletOk;
    int colourOffsets[3] = {}; // red, green, blue (16-bit implementation)
    bool fourBytesPerPixel = false;
    int greyStepX = 0, greyStepY = 0; // step - 1
    int greyCutRight = 0, greyCutLeft = 0, greyCutTop = 0, greyCutBottom = 0;
    bool greyOutput = false;
    bool bottomUp = true;
    bool rangeExpansion = true;
    bool swapColourDifference = false;

private:
    int SetUp();
    bool HasSecondField() const { return secondField != nullptr && secondFieldSize != 0; }
    int BytesPerPixel() const { return greyOutput ? 1 : fourBytesPerPixel ? 4 : 3; }
    int FieldRows() const;
    int StartRow() const;
    bool Interleaves() const;
    int FinalHeight() const;
    bool DecodeAndTransform(const uint8_t* data, size_t sizeBytes);
    void CallFieldHook();
    void CallPlaneHook(bool twoFields);
    void OutputField();
    void PlanesAtOrigin(int16_t* planes[3], int pitchBytes[3], int& width, int& rows) const;
    void DoubleLines();
    uint8_t* BufferRow(int pictureRow) const;

    std::unique_ptr<CWaveletCodec> m_codec;
    int m_kind = kWaveletImplementationPlain;
    int m_rowBytes = 0;
    int m_finalHeight = 0;
};

// The same as CWaveletEngine::Decode.
bool WaveletDecode(CWaveletEngine& engine);
