// CJpegDecoder: the software decoder of "MJPG" streams. Every unit attached to
// it holds one JPEG picture; it is decoded with the JPEG library into planar
// 4:2:0 samples (the chroma samples the picture stores, one for each 2 x 2
// square of pixels) and delivered through the decoder's frame output. CJpegPictureDecoder
// wraps the library; pictures without Huffman tables decode with the
// standard tables it loads when its decompressor is created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/base/DecoderBase.h"
#include "codecs/output/FrameOutput.h"
#include "core/data/CpuFeatures.h"

struct jpeg_decompress_struct;

class CJpegPictureDecoder {
public:
    CJpegPictureDecoder() = default;
    virtual ~CJpegPictureDecoder();
    CJpegPictureDecoder(const CJpegPictureDecoder&) = delete;
    CJpegPictureDecoder& operator=(const CJpegPictureDecoder&) = delete;

    virtual void GetSize(int32_t* width, int32_t* height);
    virtual int32_t GetWidth() { return m_width; }
    virtual int32_t GetHeight() { return m_height; }
    // Y plane (width x height) at 0, U at width x height, V at 2 x width x
    // height, each chroma plane ChromaPitch() x (height + 1) / 2 samples;
    // null before a picture. Grey pictures have chroma 128.
    virtual uint8_t* GetPicture() { return m_picture; }
    virtual bool IsCreated() { return m_state != nullptr; }
    // The chroma planes' width and pitch: (width + 1) / 2.
    int32_t ChromaPitch() const { return (m_width + 1) / 2; }

    // Creates the decompressor with the memory source and the standard
    // Huffman tables; null when the library fails.
    jpeg_decompress_struct* Create();
    void DestroyDecompressor();
    // Decodes one JPEG; 0, or -1 (no data, a picture above 4096 x 4096, or a
    // library error, which also destroys the decompressor).
    int Decode(const uint8_t* data, int32_t length);

    jpeg_decompress_struct* decompressor();

    struct State;

private:
    State* m_state = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint8_t* m_picture = nullptr;
    // The next picture is decoded here and swapped in only when it succeeds.
    uint8_t* m_scratch = nullptr;
    size_t m_pictureBytes = 0, m_scratchBytes = 0;
};

// The standard Huffman tables as one DHT marker segment (418 + 2 bytes).
const uint8_t* DefaultHuffmanBlock();
constexpr int kDefaultHuffmanBlockBytes = 0x01A2 + 2;
// Loads the tables of a DHT segment into the decompressor; runs under the
// caller's recovery point.
void LoadHuffmanTables(jpeg_decompress_struct* cinfo, const uint8_t* block);

class CJpegDecoder final : public CDecoderBase {
public:
    CJpegDecoder();
    ~CJpegDecoder() override;

    void SetPictureCount(int count) override { m_count = count; }
    void SetPosition(int index) override { m_last = index; }
    bool IsAtLastPicture() override { return m_count == m_last + 1; }
    void SetDeinterlaceMode(int mode) override { m_output.deinterlaceMode = mode % 4; }
    int GetDeinterlaceMode() override { return m_output.deinterlaceMode; }
    bool IsReady() override { return m_width != 0; }
    void GetPictureSize(int* width, int* height) override;
    int64_t GetFramePeriod() override { return 40000; }
    bool CanHalfSize() override { return true; }
    void SetHalfSizeMode(int mode) override { m_output.halfSizeMode = mode; }
    int GetHalfSizeMode() override { return m_output.halfSizeMode; }
    void AttachStream(CStreamBuffer* buffer, bool direct) override;
    void SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                         int postProcessingFlags, double sharpness) override;
    void ClearPictures() override;
    void Seek(int64_t position, bool keepBackward) override;
    int DecodeUpTo(int target, const OutputSurface* surface, bool noReorder, bool continuous, bool always,
                   bool fresh) override;
    void RepostPicture(const OutputSurface* surface) override;
    bool IsProgressive() override { return true; }
    const int* GetPlanePitches() override { return m_pitches; }
    uint8_t* const* GetPlanes() override { return m_planes; }
    CFrameOutput* GetFrameOutput() override { return &m_output; }
    int GetStatistic1() override { return 0; }
    int GetStatistic2() override { return 0; }
    int GetStatistic3() override { return 0; }

    CJpegPictureDecoder& pictureDecoder() { return m_picture; }

private:
    void deliver(const OutputSurface* surface);

    CJpegPictureDecoder m_picture;
    int m_width = 0;
    int m_height = 0;
    CFrameOutput m_output;
    int m_count = 0;
    int m_last = -1;
    int m_pitches[3] = {};
    uint8_t* m_planes[3] = {};
    CStreamBuffer* m_stream = nullptr;
};

// Where a decompression's rows go: columns x rows of luma at y, and
// chromaColumns x chromaRows of 4:2:0 chroma (one sample for each 2 x 2
// square of pixels) at u and v.
struct JpegPlanes {
    uint8_t* y = nullptr;
    int yPitch = 0;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int chromaPitch = 0;
    int columns = 0, rows = 0, chromaColumns = 0, chromaRows = 0;
};

// Before the decompression starts: a grey picture, or a YCbCr picture at full
// scale whose luma has the largest sampling factors and whose chroma is 1, 2
// or 4 times coarser in each direction, is read as the stored samples (raw
// planes). True when it will be.
bool ChooseRawPlanes(jpeg_decompress_struct* cinfo);

// Reads the rows of a started raw decompression into the planes: luma as
// stored; chroma stored at one sample per 2 x 2 pixels copied, finer chroma
// averaged (two rows of 4:2:2, 2 x 2 of 4:4:4, inside the picture only),
// coarser chroma repeated; grey pictures get chroma 128. work keeps the raw
// rows. Runs under the caller's recovery point; the caller finishes the
// decompression.
void ReadRawPlanes(jpeg_decompress_struct* cinfo, const JpegPlanes& planes, std::vector<uint8_t>& work);

// Reads the rows of a started YCbCr decompression (pictures not read raw):
// luma, and chroma as the mean of each 2 x 2 square of the library's
// full-size output. Runs under the caller's recovery point; the caller
// finishes the decompression.
void ReadYccRows(jpeg_decompress_struct* cinfo, const JpegPlanes& planes, std::vector<uint8_t>& work);

// One chroma row from two stored rows: the rounded-up mean of each pair.
void AverageChromaRows(uint8_t* out, const uint8_t* first, const uint8_t* second, int count);
#if OX_SIMD_X86
void AverageChromaRowsSse2(uint8_t* out, const uint8_t* first, const uint8_t* second, int count);
#endif
using AverageChromaRowsFn = void (*)(uint8_t* out, const uint8_t* first, const uint8_t* second, int count);
AverageChromaRowsFn SelectAverageChromaRows(uint32_t features);
