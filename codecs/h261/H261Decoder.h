// The H.261 decoder for RTP payloads (4-byte payload header, then the H.261
// bits): the bitstream decoder in a full and an intra-only variant, the packet
// decoder around it with statistics and block-change marks, and the renderer
// that converts changed 8 x 8 blocks of the decoded picture into 0x00RRGGBB.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/CpuFeatures.h"

namespace h261 {
// 8 x 8 inverse transform of a column-major block whose present entries are
// flagged in `mask`; adds to `prediction` when given (pitch 8), writes `out`.
// Blocks with coefficients in their first column or row only take one pass.
void InverseDct(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction);
// The transform of a block whose coefficients all lie in its first column or
// its first row (one 1-D pass, the result spread over the block); false, and
// nothing written, for other blocks.
bool InverseDctSparse(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction);
// The full transform in 64-bit sums throughout (any coefficients).
void InverseDctWide(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction);
#if OX_SIMD_X86
bool InverseDctSparseSse2(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction);
void InverseDctSse2(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction);
void InverseDctAvx2(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction);
#endif
using InverseDctFn = void (*)(const int16_t* block, uint64_t mask, uint8_t* out, int stride,
                              const uint8_t* prediction);
// The form for a processor feature word.
InverseDctFn SelectInverseDct(uint32_t features);
// The loop filter on an 8 x 8 block (pitch 8 both).
void LoopFilter(const uint8_t* in, uint8_t* out);
#if OX_SIMD_X86
void LoopFilterSse2(const uint8_t* in, uint8_t* out);
#endif
using LoopFilterFn = void (*)(const uint8_t* in, uint8_t* out);
LoopFilterFn SelectLoopFilter(uint32_t features);
// Two rows of `pairs` 2 x 2 squares to 0x00RRGGBB (see CBlockRgbRenderer::
// Pixel): luma rows y0 and y1, one Cb and Cr sample per square, the chroma
// table of (Cb << 8) | Cr.
void ConvertRowPair(uint32_t* out0, uint32_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                    const uint8_t* cr, int pairs, const uint32_t* chroma);
#if OX_SIMD_X86
void ConvertRowPairSse2(uint32_t* out0, uint32_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                        const uint8_t* cr, int pairs, const uint32_t* chroma);
void ConvertRowPairAvx2(uint32_t* out0, uint32_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                        const uint8_t* cr, int pairs, const uint32_t* chroma);
#endif
using ConvertRowPairFn = void (*)(uint32_t* out0, uint32_t* out1, const uint8_t* y0, const uint8_t* y1,
                                  const uint8_t* cb, const uint8_t* cr, int pairs, const uint32_t* chroma);
ConvertRowPairFn SelectConvertRowPair(uint32_t features);
} // namespace h261

// Millisecond clock; tests inject their own.
using H261ClockMs = std::function<int64_t()>;
H261ClockMs H261SteadyClock();

// What the packet decoder needs of an RTP header.
struct CRtpHeader {
    int version = 0;
    bool padding = false, extension = false, marker = false;
    int csrcCount = 0, payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0, ssrc = 0;
    uint32_t csrc[15] = {};
};

// Converts the marked blocks of a 4:2:0 frame into 32-bit RGB.
class CBlockRgbRenderer {
public:
    static constexpr int kStoreBytes = 352 * 288 * 4;
    struct Rect {
        int32_t left, top, right, bottom;
    };

    CBlockRgbRenderer();
    // Converts the blocks marked after the last render (within 128 counts).
    void Render(uint8_t counter, const uint8_t* frame, int width, int height, const uint8_t* marks);
    uint32_t* Picture() { return m_store.get(); }
    const uint32_t* Picture() const { return m_store.get(); }
    int ListSize() const { return int(m_rects.size()); }
    // Four zeros for index 0 and for indexes outside the list.
    Rect ListEntry(int index) const;
    uint8_t LastCounter() const { return m_last; }
    void SetLastCounter(uint8_t last) { m_last = last; }
    // One pixel: luma with the chroma table's entry for (Cb << 8) | Cr.
    static uint32_t Pixel(uint8_t y, uint32_t chromaEntry);
    uint32_t ChromaEntry(uint8_t cb, uint8_t cr) const { return m_chroma[size_t(cb) << 8 | cr]; }

private:
    void ConvertRun(const uint8_t* frame, int width, int height, int x0, int x1, int y);

    std::unique_ptr<uint32_t[], void (*)(void*)> m_store;
    const uint32_t* m_chroma; // the process-wide table
    h261::ConvertRowPairFn m_convert;
    std::vector<Rect> m_rects;
    uint8_t m_last = 0;
};

class CH261PictureDecoder;

// A packet video decoder: statistics, the block-mark map and the rendering
// control (render interval, redraw-always, picture-ready).
class CPacketVideoDecoder {
public:
    explicit CPacketVideoDecoder(H261ClockMs clock);
    virtual ~CPacketVideoDecoder();
    virtual void ColourHistogram(uint32_t* counters) = 0;
    virtual std::string QualityText() const;
    virtual std::string StatisticsText();
    virtual void Resize(int width, int height);
    virtual void Redraw() = 0;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    uint8_t PictureCounter() const { return m_counter; }
    const std::vector<uint8_t>& Marks() const { return m_marks; }
    CBlockRgbRenderer& Renderer() { return m_renderer; }

    // The render step at a picture end: ages the marks, renders when due and
    // advances the picture counter.
    void RenderStep(const uint8_t* frame);
    bool PictureReady();
    void SetRenderInterval(int ms) { m_intervalMs = ms; }
    int RenderInterval() const { return m_intervalMs; }
    void SetRedrawAlways(bool on) { m_redrawAlways = on; }
    bool RedrawAlways() const { return m_redrawAlways; }

    int AddStatistic(const char* name);
    int32_t Statistic(int index) const { return m_stats[size_t(index)].count; }
    int32_t StatisticByName(const std::string& name) const;

protected:
    struct Stat {
        std::string name;
        int32_t count = 0;
    };
    CBlockRgbRenderer m_renderer;
    std::vector<Stat> m_stats;
    int m_width = 0, m_height = 0;
    uint8_t m_counter = 1;
    std::vector<uint8_t> m_marks;
    H261ClockMs m_clock;
    bool m_redrawAlways = false;
    int m_intervalMs = 0;
    int64_t m_renderTimerMs = 0;
    bool m_pictureReady = false;
};

// The H.261 packet decoder: reads the 4-byte H.261 payload header and hands the
// data to the bitstream decoder chosen by the first packet's I bit.
class CH261PacketDecoder : public CPacketVideoDecoder {
public:
    enum Stat : int { kBadPsc, kBadGob, kBadSyntax, kBadFmt, kFmtChange, kBadHeader };

    explicit CH261PacketDecoder(H261ClockMs clock = {});
    ~CH261PacketDecoder() override;
    void ColourHistogram(uint32_t* counters) override;
    std::string QualityText() const override;
    std::string StatisticsText() override;
    void Redraw() override;
    // `payload` points at the 4-byte payload header; `dataLength` counts the
    // bytes after it. Reads up to 8 bytes past the data are harmless when the
    // caller keeps zeros there; the decoder itself never reads past them.
    void Receive(const uint8_t* payload, int dataLength, const CRtpHeader& rtp);

    // Null before the first packet.
    CH261PictureDecoder* Bitstream() { return m_bitstream.get(); }
    bool FieldOrderSwapped() const { return m_swapped; }

private:
    friend class CH261PictureDecoder;
    void FormatChanged();

    std::unique_ptr<CH261PictureDecoder> m_bitstream;
    bool m_swapped = false;
};

// Base of the two bitstream decoder variants.
class CH261PictureDecoder {
public:
    enum Format : int { kQcif = 0, kCif = 1 };
    virtual ~CH261PictureDecoder();
    // 1 when all data were used, 0 when decoding stopped at an error.
    virtual int DecodePacket(const uint8_t* data, int length, int sbit, int ebit, int mbap, int gobn, int quant,
                             int hmvd, int vmvd);
    virtual void EndOfPicture() = 0;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int GobCount() const { return m_gobCount; }
    int Format() const { return m_format; }
    int Quality() const { return m_quality; }
    const uint8_t* Reference() const { return m_reference; }
    // The vector of the last macroblock with MVD.
    int VectorH() const { return m_mvH; }
    int VectorV() const { return m_mvV; }
    const uint8_t* Current() const { return m_current; }
    int BadStartCodes() const { return m_badStartCodes; }
    int SyntaxErrors() const { return m_syntaxErrors; }
    int BadGobs() const { return m_badGobs; }
    int BadFormats() const { return m_badFormats; }
    const std::string& LastDiagnostic() const { return m_lastDiagnostic; }
    int Diagnostics() const { return m_diagnostics; }
    uint8_t MacroblockState(int gob, int mba) const { return m_states[gob][mba]; }
    uint16_t MacroblockPosition(int gob, int mba) const { return m_positions[gob][mba]; }
    int16_t Dequant(int q, uint8_t level) const { return m_dequant[q][level]; }
    void SetMarks(uint8_t* marks) { m_marks = marks; }
    void SetMarkValue(uint8_t value) { m_markValue = value; }
    void SetOwner(CH261PacketDecoder* owner) { m_owner = owner; }

    static void ResetNtscNotice();

protected:
    CH261PictureDecoder();
    void SetFormat(int format);
    virtual void SetUpFrameStore() = 0;
    virtual void Diagnostic(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_format = kCif, m_width = 352, m_height = 288, m_lumaSize = 352 * 288, m_gobCount = 12;
    std::vector<uint8_t> m_store;
    uint8_t* m_current = nullptr;
    uint8_t* m_reference = nullptr;
    uint8_t m_states[16][64] = {};

private:
    // Bit reader.
    void Refill();
    unsigned Peek(int n);
    void Skip(int n);
    unsigned Read(int n);
    int Vlc(const int16_t* table, int bits);
    bool DataRemain() const { return m_consumed < m_totalBits; }
    int64_t BitsLeft() const { return m_totalBits - m_consumed; }

    int GobHeader();
    void PictureHeader();
    int Macroblock(int gob);
    // The block's coefficients; returns the mask of those present.
    uint64_t BlockCoefficients(int16_t* block);
    void ReconstructBlock(bool coded, const int16_t* block, uint64_t mask, int x, int y, int stride,
                          uint8_t* current, const uint8_t* reference, int planeWidth, int planeHeight, int scale);

    h261::InverseDctFn m_idct;
    h261::LoopFilterFn m_filter;
    const uint8_t* m_data = nullptr;
    const uint8_t* m_end = nullptr;
    uint64_t m_bitBuffer = 0;
    int m_bitsInBuffer = 0;
    int64_t m_consumed = 0, m_totalBits = 0;

    int m_mba = -1, m_gob = 0, m_flags = 0;
    int m_quantRow = 0, m_quality = 0;
    int m_predH = 0, m_predV = 0, m_mvH = 0, m_mvV = 0;
    uint16_t m_positions[12][33] = {};
    int16_t m_dequant[32][256];
    uint8_t* m_marks = nullptr;
    uint8_t m_markValue = 0;
    CH261PacketDecoder* m_owner = nullptr;
    int m_badStartCodes = 0, m_syntaxErrors = 0, m_badGobs = 0, m_badFormats = 0;
    std::string m_lastDiagnostic;
    int m_diagnostics = 0;
};

// Current and reference picture in separate frames; skipped macroblocks are
// carried over at the picture end.
class CH261FullDecoder : public CH261PictureDecoder {
public:
    CH261FullDecoder();
    void EndOfPicture() override;

protected:
    void SetUpFrameStore() override;
};

// One frame that is current and reference picture at once.
class CH261IntraDecoder : public CH261PictureDecoder {
public:
    CH261IntraDecoder();
    void EndOfPicture() override {}

protected:
    void SetUpFrameStore() override;
};
