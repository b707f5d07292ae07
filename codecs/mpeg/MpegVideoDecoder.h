// CMpegVideoDecoder: MPEG-1 and MPEG-2 main-profile video (no scalability).
// It reads an elementary stream straight from a CStreamBuffer, or the video
// packets (stream 0xE0) of a program stream through its own demultiplexer;
// keeps three frame stores (forward and backward anchors, and one for
// B-pictures), puts pictures into display order, stamps each delivered
// picture with a presentation time (27 MHz) and hands it to its frame output.
// Errors are thrown as the exceptions of DecoderExceptions.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/base/DecoderBase.h"
#include "codecs/output/FrameOutput.h"
#include "video/blocks/Idct.h"
#include "video/blocks/MotionCompensation.h"

class CMpegDemultiplexer;

class CMpegVideoDecoder final : public CDecoderBase {
public:
    // What a frame store holds.
    struct Record {
        bool valid = false;
        bool hasPts = false;
        int64_t pts = 0;      // 27 MHz
        int64_t duration = 0; // 27 MHz
        bool progressive = true;
        int codingType = 0;   // 1 I, 2 P, 3 B, 4 D
        bool reduced = false; // a B picture decoded for half-size output: its top field only
    };

    // Kernels chosen from the processor feature word.
    explicit CMpegVideoDecoder(uint32_t cpuFeatures);
    CMpegVideoDecoder();
    ~CMpegVideoDecoder() override;

    void SetPictureCount(int count) override { m_pictureCount = count; }
    void SetPosition(int index) override { m_lastDelivered = index; }
    bool IsAtLastPicture() override { return m_lastDelivered + 1 == m_pictureCount; }
    void SetDeinterlaceMode(int mode) override { m_output.deinterlaceMode = mode % 4; }
    int GetDeinterlaceMode() override { return m_output.deinterlaceMode; }
    bool IsReady() override { return m_ready; }
    void GetPictureSize(int* width, int* height) override;
    int64_t GetFramePeriod() override { return m_framePeriod; }
    bool CanHalfSize() override { return true; }
    void SetHalfSizeMode(int mode) override;
    int GetHalfSizeMode() override { return m_output.halfSizeMode; }
    void AttachStream(CStreamBuffer* buffer, bool direct) override;
    void SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                         int postProcessingFlags, double sharpness) override;
    void ClearPictures() override;
    void Seek(int64_t position, bool keepBackward) override;
    int DecodeUpTo(int target, const OutputSurface* surface, bool noReorder, bool continuous, bool always,
                   bool fresh) override;
    void RepostPicture(const OutputSurface* surface) override;
    bool IsProgressive() override { return m_current ? m_current->progressive : false; }
    const int* GetPlanePitches() override { return m_pitches; }
    uint8_t* const* GetPlanes() override { return m_outPlanes; }
    CFrameOutput* GetFrameOutput() override { return &m_output; }
    int GetStatistic1() override { return 0; }
    int GetStatistic2() override { return 0; }
    int GetStatistic3() override { return -1; }

    // The record of the last delivered picture, or null.
    const Record* current() const { return m_current; }
    IdctFn idctKernel() const { return m_idct; }
    IdctPairFn idctPairKernel() const { return m_idctPair; }
    // The even-row transforms of top-field lines (reduced B pictures).
    IdctFn idctEvenRowsKernel() const { return m_idctEvenRows; }
    IdctDcFn idctDcEvenRowsKernel() const { return m_idctDcEvenRows; }
    IdctPairFn idctPairEvenRowsKernel() const { return m_idctPairEvenRows; }
    MotionCompensateFn predictKernel() const { return m_predict; }
    MotionCompensateFrameFn predictTopFieldKernel() const { return m_predictTopField; }
    bool fastPredict() const { return m_fastPredict; }
    // Tests compare the fast and the per-block prediction.
    void setFastPredictAllowed(bool allowed) { m_fastAllowed = allowed; }
    bool mpeg2() const { return m_mpeg2; }
    int chromaFormat() const { return m_chromaFormat; }
    int displayWidth() const { return m_horizontalSize; }
    int displayHeight() const { return m_verticalSize; }
    double frameRate() const { return m_frameRate; }
    // Slices abandoned on an invalid code since construction.
    int faultCount() const { return m_faultCount; }

    // Duration in 27 MHz ticks of a picture of this frame-rate code; MPEG-2
    // progressive frames with repeat_first_field last longer.
    static int64_t PictureDuration(int frameRateCode, bool mpeg2, bool progressiveSequence, bool progressiveFrame,
                                   bool repeatFirstField, bool topFieldFirst);

    // The dual-prime vector for the opposite parity: vector (mvx, mvy) scaled
    // by m/2 (rounded as the standard gives), plus e vertically and the
    // differential (dmvx, dmvy).
    static void DualPrimeVector(int mvx, int mvy, int m, int e, int dmvx, int dmvy, int out[2]);

    struct Store;

private:
    // Input.
    // Tops the bit buffer up to more than 32 bits: whole bytes by one 64-bit
    // load while the span has eight, else byte by byte.
    void refill()
    {
        if (m_end - m_ptr >= 8) {
            m_ptr += fillFrom(m_bitBuffer, m_bitCount, m_ptr);
            return;
        }
        refillBytes();
    }
    // The eight bytes at p put after the `count` bits of `bits` (count <
    // 64): the whole bytes that fit are counted (count becomes 56..63) and
    // their number returned. The bits of the byte in part loaded lie past
    // the count: they are that byte's own, put there again by the next
    // refill, so that bits past the count are the stream's next bits or zero.
    static int fillFrom(uint64_t& bits, int& count, const uint8_t* p)
    {
        uint64_t v;
        std::memcpy(&v, p, 8);
        bits |= __builtin_bswap64(v) >> count;
        const int n = (63 - count) >> 3;
        count |= 56;
        return n;
    }
    void refillBytes();
    bool fetch();
    void endOfData();
    uint32_t peekBits(int n) const { return static_cast<uint32_t>(m_bitBuffer >> (64 - n)); }
    void skipBits(int n)
    {
        if (m_bitCount <= 32)
            refill();
        m_bitBuffer <<= n;
        m_bitCount -= n;
        if (m_bitCount < m_padBits)
            endOfData();
    }
    uint32_t getBits(int n)
    {
        if (n == 0)
            return 0;
        if (m_bitCount <= 32)
            refill();
        const uint32_t v = peekBits(n);
        m_bitBuffer <<= n;
        m_bitCount -= n;
        if (m_bitCount < m_padBits)
            endOfData();
        return v;
    }
    // Slice data reads: no end-of-data test per read. Past the end the
    // buffer fills with zero bits, which end a slice within a few codes;
    // checkSliceEnd() tests once per macroblock, before it is reconstructed.
    void skipSliceBits(int n)
    {
        if (m_bitCount <= 32)
            refill();
        m_bitBuffer <<= n;
        m_bitCount -= n;
    }
    uint32_t getSliceBits(int n) // n >= 1
    {
        if (m_bitCount <= 32)
            refill();
        const uint32_t v = peekBits(n);
        m_bitBuffer <<= n;
        m_bitCount -= n;
        return v;
    }
    void checkSliceEnd()
    {
        if (m_bitCount < m_padBits)
            endOfData();
    }
    void clearReader();
    void followInput();
    void alignToByte() { skipBits(m_bitCount & 7); }
    uint32_t nextStartCode();
    uint32_t peekStartCode();
    // Bytes moved into the bit buffer since the reader was cleared.
    int64_t bytesFed() const { return m_bytesFed + (m_ptr - m_feedStart); }
    int64_t consumedBytes() const { return bytesFed() - (m_bitCount >> 3); }

    // Headers.
    int readHeaders();
    void sequenceHeader();
    void gopHeader();
    void pictureHeader();
    void extensionsAndUserData();
    void sequenceExtension();
    void sequenceDisplayExtension();
    void quantMatrixExtension();
    void pictureCodingExtension();
    void initialiseSequence();
    void releaseStores();
    bool storesFitSequence() const;
    int sequenceMbRows() const;
    bool acceptPicture() const;

    // Pictures.
    int decodePictures(const OutputSurface* surface, bool noReorder, bool continuous, int skip);
    void rotate();
    void clearStore(Store& store);
    void clearUnwritten();
    bool decodePicture(bool frame);
    void passOver(bool frame, int& passed, int& skip);
    void deliver(Store* store, const OutputSurface* surface);
    int64_t pictureDuration() const;

    // Slices.
    void decodePictureData();
    int decodeSlice(int mbCount);
    int readIncrement();
    bool decodeMacroblock(int address, int& type, int& motionType, bool& fieldDct);
    void decodeMotion(int s, int motionType);
    int motionDelta(int fCode);
    int motionDeltaLong(int fCode);
    void readVector(int r, int s, bool fieldVector);
    int frameVectorComponent(int s, int t);
    void readFrameVector(int s);
    void dualPrime();
    bool readEscape(int* run, int* level);
    // 0 on a bad code; kDcBlock when the block holds only its DC (and
    // coefficient 63 as the mismatch control left it); else 1.
    static constexpr int kDcBlock = 2;
    // A scan position's product scale * W and its raster place.
    struct QuantEntry {
        uint16_t scale;
        uint16_t place;
    };
    template <bool Mpeg2, bool Clamp>
    int decodeIntraBlock(int b, int16_t* block, const QuantEntry* quant);
    template <bool Mpeg2, bool Intra, bool Clamp>
    int decodeBlocks(int cbp, const QuantEntry* luma, const QuantEntry* chroma);
    template <bool Mpeg2, bool Intra, bool Clamp>
    int decodeCoefficients(int16_t* block, const QuantEntry* quant, int parity);
    const QuantEntry* quantTable(int matrix);
    // The matrices changed: every quantTable() is made anew.
    void matricesChanged() { m_quantKey[0] = m_quantKey[1] = m_quantKey[2] = m_quantKey[3] = -1; }
    int quantiserScale(int code) const;
    // The lines a prediction forms: all, or the top-field lines of a frame.
    enum class Lines { All, Top };
    // Reduced B frame pictures for half-size output keep only their top-field
    // (even) lines: predictions over every second line, bottom-field
    // predictions and bottom-field blocks skipped, frame-DCT blocks added to the
    // even lines only. Bottom-field B pictures are not decoded at all
    // (decodePicture). 3: a frame picture.
    bool topLinesOnly() const
    {
        return m_pictureCodingType == 3 && m_output.halfSizeMode != 0 && m_pictureStructure == 3;
    }
    void idctEvenRows(int16_t* block, uint8_t* dst, int pitch, int add, bool dcOnly);
    // luma: the macroblock's first luma sample; chroma: its place in the chroma planes.
    void evenLineBlocks(uint8_t* luma, ptrdiff_t chroma, bool intra, bool fieldDct, int cbp);
    // Zeroes every coefficient block.
    void clearBlocks();
    void reconstruct(int address, int type, int motionType, bool fieldDct, int cbp);
    void predict(int x, int y, int type, int motionType, Lines lines);
    // A frame vector of the macroblock: its reference and the luma and chroma
    // vectors in half samples (chroma halved towards zero).
    struct FrameVector {
        const Store* ref;
        int mvx, mvy, cmvx, cmvy;
    };
    // Direction s (0 forward, 1 backward) when the macroblock type has it.
    bool frameVector(int type, int s, FrameVector& v) const;
    // Whether the reference area of n macroblocks from (x, y) along v lies in
    // the picture, to the luma and chroma lines lumaLast and chromaLast below.
    bool referenceInside(const FrameVector& v, int x, int y, int n, int lumaLast, int chromaLast) const;
    template <bool TopLines>
    [[gnu::always_inline]] void predictFrameVectors(int x, int y, int type, uint8_t* dstY, ptrdiff_t dstChroma);
    void predictSkippedTopLines(int address, int count, int type);
    void predictOne(const Store* ref, int refField, int mvx, int mvy, int x, int y, int rows, int destField,
                    bool average, bool fieldPrediction, Lines lines = Lines::All);
    void resetDcPredictors() { m_dcPredictor[0] = m_dcPredictor[1] = m_dcPredictor[2] = 0; }

    CFrameOutput m_output;
    int m_halfSizeMode = 0;
    IdctFn m_idct = nullptr;
    IdctDcFn m_idctDc = nullptr;
    IdctPairFn m_idctPair = nullptr;
    IdctFn m_idctEvenRows = nullptr;
    IdctDcFn m_idctDcEvenRows = nullptr;
    IdctPairFn m_idctPairEvenRows = nullptr;
    int m_dcBlocks = 0; // the macroblock's blocks that hold only their DC (bit b: block b)
    // The last reconstructed macroblock's address and place (a picture starts with none).
    int m_lastAddress = -2;
    int m_lastMbx = 0;
    int m_lastMby = 0;
    // A frame decoded into an undefined store marks the macroblocks it
    // reconstructs; the others take the cleared picture once it is done.
    Store* m_tracked = nullptr;
    uint8_t* m_written = nullptr; // per macroblock address; null while no store is tracked
    std::vector<uint8_t> m_writtenMbs;
    // The post-processor's quantiser table of the picture being decoded.
    uint8_t* m_quantiserTable = nullptr;
    int m_quantiserColumns = 0;
    int m_quantiserRows = 0;
    MotionCompensateFn m_predict = nullptr;
    MotionCompensateFrameFn m_predictFrame = nullptr;
    MotionCompensateFrameFn m_predictTopField = nullptr; // frame vectors of top-field lines
    bool m_fastPredict = false;
    bool m_fastAllowed = true;
    // Of the picture being decoded: a 4:2:0 frame picture; the same with the
    // fast prediction; decoded in its top-field lines (topLinesOnly()).
    bool m_frame420 = false;
    bool m_fastFrame = false;
    bool m_topLines = false;
    int m_pictureCount = 0;
    int m_lastDelivered = -1;
    int m_endCodeCount = 0;
    int m_faultCount = 0;

    // Input: the attached buffer (direct) or the demultiplexer's packets.
    std::unique_ptr<CMpegDemultiplexer> m_demux;
    CStreamBuffer* m_input = nullptr;
    bool m_direct = true;
    const uint8_t* m_data = nullptr; // direct: the attached data
    uint32_t m_changeCount = 0;      // the buffer's change count m_data was taken at
    int64_t m_dataLength = 0;
    std::vector<uint8_t> m_packetBuffer;
    bool m_demuxEnded = false;       // no further packet can come from the data
    int64_t m_lastPayloadStart = -1; // of the last packet fetched
    const uint8_t* m_ptr = nullptr; // bytes not yet in the bit buffer
    const uint8_t* m_end = nullptr;
    uint64_t m_bitBuffer = 0; // next bit highest
    int m_bitCount = 0;
    int m_padBits = 0;        // zero bits past the end of the data
    // Bytes moved into the bit buffer since the reader was cleared, up to
    // m_feedStart in the span m_ptr is in (bytesFed() counts the rest).
    int64_t m_bytesFed = 0;
    const uint8_t* m_feedStart = nullptr;
    int64_t m_packetStartFed = 0, m_prevPacketStartFed = 0;

    // Time stamps.
    int64_t m_prevPacketPts = 0, m_packetPts = 0;
    bool m_prevPacketPtsUsed = true, m_packetPtsUsed = true;
    int64_t m_runningPts = 0;
    bool m_runningPtsKnown = false;
    int64_t m_picturePts = 0;
    bool m_picturePtsValid = false;

    bool m_ready = false;
    bool m_ended = false;
    Store* m_forward = nullptr;
    Store* m_backward = nullptr;
    Store* m_aux = nullptr;
    Record* m_current = nullptr;
    bool m_fault = false;
    bool m_mpeg2 = false;

    std::unique_ptr<Store[]> m_stores;
    uint8_t* m_currentFrame[3] = {};
    uint8_t* m_outPlanes[3] = {};
    int m_pitches[3] = {};
    int m_codedWidth = 0, m_codedHeight = 0, m_chromaWidth = 0, m_chromaHeight = 0, m_blockCount = 6;
    bool m_secondField = false;
    int m_mbWidth = 0, m_mbHeight = 0;
    double m_bitRate = 0, m_frameRate = 25.0;
    int64_t m_framePeriod = 40000;
    int16_t* m_blocks = nullptr; // 12 x 64, 64-byte aligned; all zero between macroblocks

    // Sequence.
    int m_horizontalSize = 0, m_verticalSize = 0, m_aspectRatio = 0, m_frameRateCode = 0;
    uint32_t m_bitRateValue = 0;
    int m_vbvBufferSize = 0;
    bool m_sequenceValid = false;
    // The sequence the frame stores were laid out for.
    int m_storeWidth = 0, m_storeHeight = 0, m_storeChroma = 0;
    bool m_storeMpeg2 = false;
    int64_t m_storePeriod = 0;
    bool m_inSequenceHeader = false;
    bool m_formatChange = false; // stores to lay out anew once the pending picture is out
    uint8_t m_intraMatrix[2][64] = {};    // luma, chroma (raster order)
    uint8_t m_nonIntraMatrix[2][64] = {};
    // quantTable(): scale * W and the raster place in scan order by matrix,
    // and the scale and scan each was made for.
    alignas(64) QuantEntry m_quant[4][64] = {};
    int m_quantKey[4] = {-1, -1, -1, -1};
    bool m_quantInRange[4] = {};
    int m_profileLevel = 0;
    bool m_progressiveSequence = true;
    int m_chromaFormat = 1;
    bool m_lowDelay = false;
    int m_frameRateExtN = 0, m_frameRateExtD = 0;
    int m_matrixCoefficients = 5;
    // GOP.
    bool m_closedGop = false, m_brokenLink = false;
    uint32_t m_timeCode = 0;
    // Picture.
    int m_temporalReference = 0, m_pictureCodingType = 0, m_vbvDelay = 0;
    bool m_fullPel[2] = {};
    int m_fCode[2][2] = {{15, 15}, {15, 15}};
    int m_intraDcPrecision = 0, m_pictureStructure = 3;
    bool m_topFieldFirst = false, m_framePredFrameDct = true, m_concealmentVectors = false, m_qScaleType = false;
    bool m_intraVlcFormat = false, m_alternateScan = false, m_repeatFirstField = false, m_progressiveFrame = true;
    // Macroblock state.
    int m_quantiserScaleCode = 1;
    int m_quantiserScale = 1;
    int m_dcPredictor[3] = {};
    int m_pmv[2][2][2] = {};      // [r][s][t]
    int m_vector[2][2][2] = {};   // the macroblock's vectors [r][s][t]
    int m_fieldSelect[2][2] = {};
    int m_dmvector[2] = {};
    int m_dualPrimeVectors[2][2] = {}; // derived opposite-parity vectors
    bool m_dualPrimeActive = false;
};
