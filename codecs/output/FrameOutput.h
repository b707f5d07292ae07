// CFrameOutput: puts one decoded picture (8-bit Y, U, V planes) into the memory
// an OutputSurface describes, as 32-, 24- or 16-bit RGB, planar 4:2:0 or packed
// 4:2:2. On the way it can post-process against block artefacts, filter noise,
// adjust brightness, contrast and saturation, deinterlace and scale to the
// surface's size. Each output owns its work planes, so outputs on different
// threads share nothing; one output is used by one thread at a time.
//
// The process also keeps one picture buffer for the playback pipeline
// (InitPostFrameBuffers / GetPostFrameBuffer / FreePostFrameBuffers), guarded
// by PostFrameBufferMutex(). PostFrame never uses that buffer itself, so a
// picture drawn into it can be posted from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/data/AlignedMemory.h"
#include "core/data/OutputSurface.h"
#include "video/filters/PlaneFilter.h"
#include "video/filters/PostProcessor.h"

// Allocates the shared picture buffer: room for a 4:2:0 picture of width x
// height (3 x width x height bytes). False, with nothing kept, when the size is
// not positive or the memory cannot be had. A second call replaces the buffer.
bool InitPostFrameBuffers(int width, int height);
// The shared buffer (the analogue-output insertion buffer with the switch
// "CVBSInsertions"), or null before InitPostFrameBuffers.
uint8_t* GetPostFrameBuffer();
// Its size in bytes (0 without one); read under PostFrameBufferMutex().
size_t PostFrameBufferBytes();
// Frees the buffer.
void FreePostFrameBuffers();
// Taken by whoever draws into or reads the shared buffer.
std::mutex& PostFrameBufferMutex();

// The shared buffer as a planar 4:2:0 copy of the even part of a picture.
struct PostFrameCopy {
    OutputSurface surface; // the copy as an I420 surface, to convert into
    uint8_t* planes[3];    // its Y, U and V planes
    int pitches[3];
    int width;
    int height;
};
// Hands the copy of a width x height picture to `use` under
// PostFrameBufferMutex(). False, with nothing done, when the buffer is missing
// or too small, or the even part is empty.
bool WithPostFrameCopy(int width, int height, const std::function<void(const PostFrameCopy&)>& use);

class CFrameOutput {
public:
    // Noise-filter settings of a preset.
    struct NoisePreset {
        int strength1 = 0, strength2 = 0, strength3 = 0;
        int temporalMode = 0, spatialMode = 0;
    };
    // The preset of a noise-filter mode 1 to 4 (other nonzero modes as 2), its
    // strengths scaled by (factor + 1), factors below -1 counting as -1.
    // The noise filter's modes: off, or a preset.
    enum NoiseMode : int32_t {
        kNoiseOff = 0,
        kNoiseLight = 1,
        kNoiseBlend = 2,           // the preset of any mode not named
        kNoiseRecursive = 3,
        kNoiseRecursiveCross = 4,  // recursive in time, a cross in space
    };
    static NoisePreset NoisePresetFor(int mode, double factor);

    CFrameOutput();
    ~CFrameOutput();
    CFrameOutput(const CFrameOutput&) = delete;
    CFrameOutput& operator=(const CFrameOutput&) = delete;

    void Destroy() { Release(); }
    // chromaPitch and chromaRows are not used. chromaFormat 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4;
    // matrixCode the MPEG-2 matrix_coefficients; rowInterpolation nonzero:
    // two-tap chroma doubling in the scaling route, else three-tap.
    void Setup(int qpCols, int qpRows, int width, int height, int chromaPitch, int chromaRows, double rate,
               int chromaFormat, int matrixCode, int rowInterpolation);
    // Setup again only when the quantiser columns, the size, the rate or the
    // chroma format changed; else only the matrix and row interpolation.
    void Configure(int qpCols, int qpRows, int width, int height, int chromaPitch, int chromaRows, double rate,
                   int chromaFormat, int matrixCode, int rowInterpolation);
    void Release();
    // The size the post-processor is set up for; 352 x 288 when not configured.
    void GetPictureSize(int* width, int* height) const;

    // Draws a width x height picture. qpTable: one quantiser per 16 x 16
    // macroblock (row length qpStride), or null; quantiser: the picture's, or
    // -1. plain skips adjustment, post-processing, noise filter and
    // deinterlacing. A missing surface, surface memory or plane draws nothing.
    void PostFrame(uint8_t* const planes[3], const int pitches[3], const OutputSurface* surface, int width,
                   int height, bool progressive, const uint8_t* qpTable, int qpStride, int quantiser, bool plain);
    // The scaling route: RGB surfaces (formats 0 to 3) of any size, pictures
    // of any chroma format.
    void ScaleToSurface(const uint8_t* const planes[3], const int pitches[3], const OutputSurface* surface,
                        int width, int height, bool progressive);

    bool configured() const { return m_configured; }
    int chromaFormat() const { return m_chromaFormat; }
    int matrixCode() const { return m_matrixCode; }
    int rowInterpolation() const { return m_rowInterpolation; }
    int lastQuantiser() const { return m_lastQuantiser; }
    double pictureRate() const { return m_rate; }
    const uint8_t* defaultQuantiserTable() const { return m_defaultTable.data(); }
    // The same table for a decoder to fill (qpCols x qpRows; null when not set up).
    uint8_t* defaultQuantiserTable() { return m_defaultTable.data(); }
    int quantiserColumns() const { return m_qpStride; }
    int quantiserRows() const { return m_qpRows; }
    const CPostProcessor& postProcessor() const { return m_postProcessor; }
    // The noise filter, or null while none exists.
    const CPictureFilter* noiseFilter() const { return m_filterExists ? &m_filter : nullptr; }

    // Stores the picture adjustment, post-processing and sharpness settings.
    void SetOutputParams(double brightnessValue, double contrastValue, double saturationValue, bool adjust,
                         int postProcessing, double sharpnessValue)
    {
        brightness = brightnessValue;
        contrast = contrastValue;
        saturation = saturationValue;
        adjustEnabled = adjust;
        postProcessingFlags = postProcessing;
        sharpness = sharpnessValue;
    }

    // Owner's settings.
    int32_t deinterlaceMode = 1; // 0 one field, 1 none, 2 line interpolation, other: edge-directed
    double brightness = 0.0, contrast = 0.0, saturation = 0.0;
    bool adjustEnabled = false;
    int32_t postProcessingFlags = 0; // PP_* flags; 0 is off
    double sharpness = 0.0;
    int32_t noiseFilterMode = kNoiseOff;  // NoiseMode
    double noiseFilterFactor = 0.0;
    int32_t halfSizeMode = 0;        // nonzero: filters on the first field; exact RGB route at half size

private:
    // The working picture: planes, their row steps (rows of the picture that
    // is filtered: every row, or every second in half-size mode) and which
    // work set holds them (-1: none of ours).
    struct Planes {
        uint8_t* p[3] = {};
        int step[3] = {};
        int set = -1;
    };

    void releaseBuffers();
    const uint8_t* quantiserTable(const uint8_t* qpTable, int* qpStride, int width, int height, int s, int* qpCols,
                                  int* qpRows);
    void postProcess(Planes& cur, int width, int rows, int s, bool progressive, const uint8_t* table, int stride,
                     int tableCols, int tableRows, int quantiser);
    void filterNoise(Planes& cur, int width, int rows);
    bool workSet(int width, int height, int s, int set, Planes* out);
    bool toWork(Planes& cur, int width, int rows, int height, int s, bool adjust);
    void deinterlacePlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int rows) const;
    void rgbRoute(const Planes& cur, const OutputSurface& surface, int width, int height, int s, bool progressive,
                  bool plain);
    void scalingRoute(Planes cur, const OutputSurface& surface, int width, int height, int s, bool progressive,
                      bool plain);
    void planarRoute(Planes cur, const OutputSurface& surface, int width, int height, int s, bool progressive,
                     bool plain, const uint8_t* table, int stride, int quantiser);
    void packedRoute(Planes cur, const OutputSurface& surface, int width, int height, int s, bool progressive,
                     bool plain);
    void scale(const uint8_t* const planes[3], const int steps[3], const OutputSurface& surface, int width,
               int height, bool progressive, bool singleField);
    void reportMismatch(int code, const OutputSurface& surface, int width, int rows);
    void reportOnce(const char* what);

    bool m_configured = false;
    int m_chromaFormat = -1;
    int m_matrixCode = -1;
    int m_qpStride = -1;
    int m_qpRows = 0;
    int m_rowInterpolation = 0;
    int m_lastQuantiser = -1;
    double m_rate = 25.0;
    bool m_adaptive = true;

    CAlignedBuffer m_defaultTable; // qpCols x qpRows quantisers, all 1
    std::vector<uint8_t> m_pictureTable; // built from the picture size when m_defaultTable does not cover it
    int m_pictureTableStride = 0;

    CPostProcessor m_postProcessor;
    PostProcessorParams m_ppParams;
    std::vector<uint8_t> m_ppBuffer; // the post-processor's output picture
    const uint8_t* m_ppGiven = nullptr;

    CPictureFilter m_filter;
    bool m_filterExists = false;

    std::vector<uint8_t> m_work;       // two work sets of three planes
    size_t m_workSetBytes = 0;
    int m_workKey[3] = {};             // width, height, s the sets are laid out for

    // Scaling route.
    std::vector<uint8_t> m_rowBlock;   // two BGRX rows and the comb mask
    std::vector<uint8_t> m_chromaPlanes; // up-sampled U and V of a 4:2:0 picture
    std::vector<uint8_t> m_chromaLines;  // doubled U and V rows

    int m_mismatch[5] = {}; // code and sizes of the last mismatch shown
    int m_notServed = 0;    // chroma format and surface format last traced as not served
};
