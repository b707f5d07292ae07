#include "codecs/mpeg/MpegVideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegDemultiplexer.h"
#include "codecs/mpeg/MpegVideoStore.h"
#include "codecs/mpeg/MpegVideoTables.h"
#include "codecs/base/StreamBuffer.h"
#include "core/data/AlignedMemory.h"
#include "core/data/CpuFeatures.h"
#include "core/log/Trace.h"

namespace {

constexpr int kPacketBufferBytes = 16384;
constexpr int kMaxSyntheticEndCodes = 10;
constexpr int kMaxSide = 4096;
constexpr int kVideoStream = 0xE0;
const uint8_t kSequenceEndCode[4] = {0x00, 0x00, 0x01, 0xB7};

enum StartCode : uint32_t {
    kPictureStart = 0x00,
    kUserData = 0xB2,
    kSequenceHeader = 0xB3,
    kExtension = 0xB5,
    kSequenceEnd = 0xB7,
    kGroupStart = 0xB8,
};

enum ExtensionId : int {
    kSequenceExtension = 1,
    kSequenceDisplayExtension = 2,
    kQuantMatrixExtension = 3,
    kCopyrightExtension = 4,
    kSequenceScalableExtension = 5,
    kPictureDisplayExtension = 7,
    kPictureCodingExtension = 8,
    kPictureSpatialScalableExtension = 9,
    kPictureTemporalScalableExtension = 10,
};

} // namespace

CMpegVideoDecoder::CMpegVideoDecoder() : CMpegVideoDecoder(QueryCpuFeatures()) {}

CMpegVideoDecoder::CMpegVideoDecoder(uint32_t cpuFeatures)
    : m_idct(SelectIdct(cpuFeatures)), m_idctDc(SelectIdctDc(cpuFeatures)), m_idctPair(SelectIdctPair(cpuFeatures)),
      m_idctEvenRows(SelectIdctEvenRows(cpuFeatures)), m_idctDcEvenRows(SelectIdctDcEvenRows(cpuFeatures)),
      m_idctPairEvenRows(SelectIdctPairEvenRows(cpuFeatures)),
      m_predict(SelectMotionCompensate(cpuFeatures)),
      m_predictFrame(SelectMotionCompensateFrame(cpuFeatures)),
      m_predictTopField(SelectMotionCompensateTopField(cpuFeatures)),
      m_demux(std::make_unique<CMpegDemultiplexer>()), m_packetBuffer(kPacketBufferBytes),
      m_stores(std::make_unique<Store[]>(3))
{
    m_forward = &m_stores[0];
    m_backward = &m_stores[1];
    m_aux = &m_stores[2];
    // Each block on its own cache lines: the 32-byte loads of the transforms never straddle two.
    m_blocks = static_cast<int16_t*>(AllocAligned(12 * 64 * sizeof(int16_t), 64));
    std::memset(m_blocks, 0, 12 * 64 * sizeof(int16_t));
}

CMpegVideoDecoder::~CMpegVideoDecoder()
{
    if (m_ready)
        releaseStores();
    FreeAligned(m_blocks);
}

void CMpegVideoDecoder::GetPictureSize(int* width, int* height)
{
    // The sequence's display size: the rows and columns that fill the coded
    // macroblocks beyond it are no part of the picture.
    if (width)
        *width = m_ready ? m_storeWidth : m_codedWidth;
    if (height)
        *height = m_ready ? m_storeHeight : m_codedHeight;
}

void CMpegVideoDecoder::SetHalfSizeMode(int mode)
{
    m_halfSizeMode = mode;
    m_output.halfSizeMode = mode;
}

void CMpegVideoDecoder::SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                                        int postProcessingFlags, double sharpness)
{
    m_output.SetOutputParams(brightness, contrast, saturation, adjustEnabled, postProcessingFlags, sharpness);
}

void CMpegVideoDecoder::ClearPictures()
{
    for (int i = 0; i < 3; ++i)
        m_stores[i].record.valid = false;
}

// ---- input -----------------------------------------------------------------

void CMpegVideoDecoder::clearReader()
{
    m_bitBuffer = 0;
    m_bitCount = 0;
    m_padBits = 0;
    m_bytesFed = 0;
    m_feedStart = m_ptr;
    m_packetStartFed = m_prevPacketStartFed = 0;
}

void CMpegVideoDecoder::AttachStream(CStreamBuffer* buffer, bool direct)
{
    m_input = buffer;
    m_direct = direct;
    if (direct) {
        m_data = buffer ? buffer->data() : nullptr;
        m_dataLength = buffer && m_data ? buffer->end() : 0;
        const int64_t start = buffer ? buffer->nextPosition() : 0;
        m_ptr = m_data ? m_data + std::clamp<int64_t>(start, 0, m_dataLength) : nullptr;
        m_end = m_data ? m_data + m_dataLength : nullptr;
        m_changeCount = buffer ? buffer->changeCount() : 0;
        m_runningPts = 0;
        m_runningPtsKnown = true;
    } else {
        m_demux->Attach(buffer);
        m_ptr = m_end = nullptr;
    }
    m_demuxEnded = false;
    m_lastPayloadStart = -1;
    clearReader();
}

// Direct input: when the buffer got new data or a new position since the
// decoder took its pointers, it reads on from the buffer's position, keeping
// its pictures (a stream fed block by block without a seek of the decoder).
void CMpegVideoDecoder::followInput()
{
    if (!m_direct || !m_input || m_input->changeCount() == m_changeCount)
        return;
    m_changeCount = m_input->changeCount();
    m_data = m_input->data();
    m_dataLength = m_data ? m_input->end() : 0;
    const int64_t at = std::clamp<int64_t>(m_input->nextPosition(), 0, m_dataLength);
    m_ptr = m_data ? m_data + at : nullptr;
    m_end = m_data ? m_data + m_dataLength : nullptr;
    clearReader();
}

void CMpegVideoDecoder::Seek(int64_t position, bool keepBackward)
{
    if (m_direct) {
        // The host attaches each GOP's data to the same buffer.
        if (m_input) {
            m_input->Seek(position);
            m_data = m_input->data();
            m_dataLength = m_data ? m_input->end() : 0;
            m_changeCount = m_input->changeCount();
        }
        const int64_t at = std::clamp<int64_t>(position, 0, m_dataLength);
        m_ptr = m_data ? m_data + at : nullptr;
        m_end = m_data ? m_data + m_dataLength : nullptr;
        m_runningPts = 0;
        m_runningPtsKnown = true;
    } else {
        m_demux->Reset(position);
        m_runningPtsKnown = false;
        m_ptr = m_end = nullptr;
        m_demuxEnded = false;
        m_lastPayloadStart = -1;
    }
    clearReader();
    m_forward->record.valid = false;
    if (!keepBackward)
        m_backward->record.valid = false;
    // A kept reference is the GOP before's: the next GOP refers to it but
    // never hands it out, also when that GOP was left before its last
    // picture, which the reference is.
    m_backward->delivered = true;
    m_aux->record.valid = false;
    m_secondField = false;
}

void CMpegVideoDecoder::endOfData()
{
    Trace("t2\n");
    throw DemuxExcept(DemuxExcept::kEndOfStream);
}

// Moves the next span of bytes into m_ptr..m_end; false at the end of direct data.
bool CMpegVideoDecoder::fetch()
{
    if (m_direct)
        return false;
    // The bytes taken from the span that ends are counted before it goes.
    m_bytesFed = bytesFed();
    m_feedStart = m_ptr;
    for (;;) {
        try {
            if (m_demuxEnded)
                throw DemuxExcept(DemuxExcept::kEndOfStream);
            m_demux->NextPacket();
        } catch (const DemuxExcept& e) {
            if (e.code != DemuxExcept::kEndOfStream || m_endCodeCount >= kMaxSyntheticEndCodes) {
                m_current = nullptr;
                throw DemuxExcept(DemuxExcept::kEndOfStream);
            }
            // The stream ends: a sequence end code lets the last anchor out.
            m_prevPacketPts = m_packetPts;
            m_prevPacketPtsUsed = m_packetPtsUsed;
            m_packetPtsUsed = true;
            m_prevPacketStartFed = m_packetStartFed;
            m_packetStartFed = m_bytesFed;
            ++m_endCodeCount;
            m_ptr = m_feedStart = kSequenceEndCode;
            m_end = kSequenceEndCode + sizeof kSequenceEndCode;
            return true;
        }
        // A packet at or before the last one: the data goes no further.
        if (m_demux->payloadStart() <= m_lastPayloadStart) {
            m_demuxEnded = true;
            continue;
        }
        m_lastPayloadStart = m_demux->payloadStart();
        if (m_demux->streamId() != kVideoStream)
            continue;
        m_prevPacketPts = m_packetPts;
        m_prevPacketPtsUsed = m_packetPtsUsed;
        m_prevPacketStartFed = m_packetStartFed;
        m_packetStartFed = m_bytesFed;
        m_endCodeCount = 0;
        if (m_demux->ptsDtsFlags() & CMpegDemultiplexer::kPtsBit) {
            m_packetPts = m_demux->pts();
            m_packetPtsUsed = false;
        } else {
            m_packetPtsUsed = true;
        }
        // A packet cut off by the end of the data gives what there is and ends it.
        int32_t length = std::max(m_demux->payloadLength(), 0);
        const int64_t available = m_input ? int64_t(m_input->end()) - m_demux->payloadStart() : 0;
        if (length > available) {
            length = int32_t(std::max<int64_t>(available, 0));
            m_demuxEnded = true;
        }
        // A packet larger than the buffer grows it.
        if (static_cast<size_t>(length) > m_packetBuffer.size())
            m_packetBuffer.resize(static_cast<size_t>(length));
        m_demux->Rewind();
        m_demux->Read(m_packetBuffer.data(), length);
        m_ptr = m_feedStart = m_packetBuffer.data();
        m_end = m_ptr + length;
        if (length > 0)
            return true;
    }
}

void CMpegVideoDecoder::refillBytes()
{
    while (m_bitCount <= 56) {
        if (m_ptr == m_end && !fetch()) {
            m_padBits += 8;
            m_bitCount += 8;
            continue;
        }
        m_bitBuffer |= static_cast<uint64_t>(*m_ptr++) << (56 - m_bitCount);
        m_bitCount += 8;
    }
}

uint32_t CMpegVideoDecoder::nextStartCode()
{
    alignToByte();
    for (;;) {
        if (m_bitCount <= 32)
            refill();
        if (peekBits(24) == 1) {
            skipBits(24);
            return getBits(8);
        }
        // Start codes begin with two zero bytes: step past bytes that cannot start one.
        if ((m_bitBuffer >> 40) & 0xFF00)
            skipBits((m_bitBuffer >> 40) & 0xFF ? 24 : 16);
        else
            skipBits(8);
    }
}

// Moves to the next start code and returns its value without taking it.
uint32_t CMpegVideoDecoder::peekStartCode()
{
    alignToByte();
    for (;;) {
        if (m_bitCount <= 32)
            refill();
        if (peekBits(24) == 1)
            return static_cast<uint32_t>(m_bitBuffer >> 32) & 0xFF;
        skipBits(8);
    }
}

// ---- headers ---------------------------------------------------------------

bool CMpegVideoDecoder::acceptPicture() const
{
    if (!m_ready || !storesFitSequence() || m_pictureStructure == 0 || m_pictureCodingType < 1 ||
        m_pictureCodingType > 4)
        return false;
    if (m_forward->record.valid || m_backward->record.valid)
        return true;
    return m_pictureCodingType == 1 && (m_direct || m_picturePtsValid);
}

int CMpegVideoDecoder::readHeaders()
{
    if (m_formatChange) {
        // The pending picture of the old format is out: lay the stores out anew.
        m_formatChange = false;
        if (m_ready)
            releaseStores();
        if (m_sequenceValid)
            initialiseSequence();
    }
    for (;;) {
        const uint32_t code = nextStartCode();
        switch (code) {
        case kPictureStart:
            pictureHeader();
            if (acceptPicture())
                return 1;
            break;
        case kSequenceHeader:
            sequenceHeader();
            if (m_ready && !storesFitSequence()) {
                // A new format without an end code ends the old sequence
                // first, so that its last anchor is still delivered.
                m_formatChange = true;
                return 0;
            }
            if (!m_ready && m_sequenceValid)
                initialiseSequence();
            break;
        case kSequenceEnd:
            return 0;
        case kGroupStart:
            gopHeader();
            break;
        default:
            break;
        }
    }
}

void CMpegVideoDecoder::sequenceHeader()
{
    m_horizontalSize = static_cast<int>(getBits(12));
    m_verticalSize = static_cast<int>(getBits(12));
    m_aspectRatio = static_cast<int>(getBits(4));
    m_frameRateCode = static_cast<int>(getBits(4));
    m_bitRateValue = getBits(18);
    getBits(1);
    m_vbvBufferSize = static_cast<int>(getBits(10));
    getBits(1); // constrained parameters
    if (getBits(1)) {
        for (int i = 0; i < 64; ++i)
            m_intraMatrix[0][oxmpv::kScan[0][i]] = static_cast<uint8_t>(getBits(8));
    } else {
        std::memcpy(m_intraMatrix[0], oxmpv::kDefaultIntraMatrix, 64);
    }
    if (getBits(1)) {
        for (int i = 0; i < 64; ++i)
            m_nonIntraMatrix[0][oxmpv::kScan[0][i]] = static_cast<uint8_t>(getBits(8));
    } else {
        std::memset(m_nonIntraMatrix[0], 16, 64);
    }
    std::memcpy(m_intraMatrix[1], m_intraMatrix[0], 64);
    std::memcpy(m_nonIntraMatrix[1], m_nonIntraMatrix[0], 64);
    matricesChanged();
    m_mpeg2 = false;
    m_chromaFormat = 1;
    m_progressiveSequence = true;
    m_frameRateExtN = m_frameRateExtD = 0;
    m_bitRate = m_bitRateValue * 400.0;
    const int rateCode = m_frameRateCode >= 1 && m_frameRateCode <= 8 ? m_frameRateCode : 0;
    m_frameRate = double(oxmpv::kFrameRates[rateCode][0]) / oxmpv::kFrameRates[rateCode][1];
    m_framePeriod = static_cast<int64_t>(1000000.0 / m_frameRate);
    m_inSequenceHeader = true;
    try {
        extensionsAndUserData();
    } catch (...) {
        // A header cut short leaves no sequence the stores could serve.
        m_inSequenceHeader = false;
        m_sequenceValid = false;
        if (m_ready)
            releaseStores();
        throw;
    }
    m_inSequenceHeader = false;

    m_sequenceValid = m_horizontalSize >= 1 && m_horizontalSize <= kMaxSide && m_verticalSize >= 1 &&
                      m_verticalSize <= kMaxSide && m_chromaFormat >= 1;
    if (!m_sequenceValid) {
        Trace("MPEG video: sequence size %d x %d refused\n", m_horizontalSize, m_verticalSize);
        if (m_ready)
            releaseStores();
        return;
    }
}

// Whether the frame stores were laid out for the sequence last read.
bool CMpegVideoDecoder::storesFitSequence() const
{
    return m_horizontalSize == m_storeWidth && m_verticalSize == m_storeHeight && m_chromaFormat == m_storeChroma &&
           m_mpeg2 == m_storeMpeg2 && sequenceMbRows() == m_mbHeight && m_framePeriod == m_storePeriod;
}

// Macroblock rows of the sequence last read: interlaced MPEG-2 ones in pairs.
int CMpegVideoDecoder::sequenceMbRows() const
{
    return !m_mpeg2 || m_progressiveSequence ? (m_verticalSize + 15) / 16 : 2 * ((m_verticalSize + 31) / 32);
}

void CMpegVideoDecoder::sequenceExtension()
{
    m_mpeg2 = true;
    m_profileLevel = static_cast<int>(getBits(8));
    // 4:2:2 profile at main level is the escape value 0x85, kept as it is.
    m_progressiveSequence = getBits(1) != 0;
    m_chromaFormat = static_cast<int>(getBits(2));
    m_horizontalSize |= static_cast<int>(getBits(2)) << 12;
    m_verticalSize |= static_cast<int>(getBits(2)) << 12;
    m_bitRateValue |= getBits(12) << 18;
    getBits(1);
    m_vbvBufferSize |= static_cast<int>(getBits(8)) << 10;
    m_lowDelay = getBits(1) != 0;
    m_frameRateExtN = static_cast<int>(getBits(2));
    m_frameRateExtD = static_cast<int>(getBits(5));
    m_bitRate = m_bitRateValue * 400.0;
    const int rateCode = m_frameRateCode >= 1 && m_frameRateCode <= 8 ? m_frameRateCode : 0;
    m_frameRate = double(oxmpv::kFrameRates[rateCode][0]) / oxmpv::kFrameRates[rateCode][1] * (m_frameRateExtN + 1) /
                  (m_frameRateExtD + 1);
    m_framePeriod = static_cast<int64_t>(1000000.0 / m_frameRate);
}

void CMpegVideoDecoder::sequenceDisplayExtension()
{
    getBits(3); // video format
    if (getBits(1)) {
        getBits(8);
        getBits(8);
        m_matrixCoefficients = static_cast<int>(getBits(8));
    }
    getBits(14);
    getBits(1);
    getBits(14);
}

void CMpegVideoDecoder::quantMatrixExtension()
{
    uint8_t* matrices[4] = {m_intraMatrix[0], m_nonIntraMatrix[0], m_intraMatrix[1], m_nonIntraMatrix[1]};
    for (int m = 0; m < 4; ++m) {
        if (!getBits(1))
            continue;
        for (int i = 0; i < 64; ++i)
            matrices[m][oxmpv::kScan[0][i]] = static_cast<uint8_t>(getBits(8));
        // A luma matrix also stands for chroma until a chroma matrix comes.
        if (m < 2)
            std::memcpy(m == 0 ? m_intraMatrix[1] : m_nonIntraMatrix[1], matrices[m], 64);
    }
    matricesChanged();
}

void CMpegVideoDecoder::pictureCodingExtension()
{
    m_fCode[0][0] = static_cast<int>(getBits(4));
    m_fCode[0][1] = static_cast<int>(getBits(4));
    m_fCode[1][0] = static_cast<int>(getBits(4));
    m_fCode[1][1] = static_cast<int>(getBits(4));
    m_intraDcPrecision = static_cast<int>(getBits(2));
    m_pictureStructure = static_cast<int>(getBits(2));
    m_topFieldFirst = getBits(1) != 0;
    m_framePredFrameDct = getBits(1) != 0;
    m_concealmentVectors = getBits(1) != 0;
    m_qScaleType = getBits(1) != 0;
    m_intraVlcFormat = getBits(1) != 0;
    m_alternateScan = getBits(1) != 0;
    m_repeatFirstField = getBits(1) != 0;
    getBits(1); // chroma_420_type
    m_progressiveFrame = getBits(1) != 0;
    if (getBits(1))
        getBits(20); // composite display
}

void CMpegVideoDecoder::extensionsAndUserData()
{
    for (;;) {
        // Look at the next start code without taking it unless it is ours.
        const uint32_t code = peekStartCode();
        if (code == kUserData) {
            skipBits(32);
            continue; // skipped up to the next start code
        }
        if (code != kExtension)
            return;
        skipBits(32);
        const int id = static_cast<int>(getBits(4));
        switch (id) {
        case kSequenceExtension:
            // Only right behind a sequence header: the frame stores are laid
            // out from what the sequence says.
            if (m_inSequenceHeader)
                sequenceExtension();
            break;
        case kSequenceDisplayExtension:
            if (m_inSequenceHeader)
                sequenceDisplayExtension();
            break;
        case kQuantMatrixExtension:
            quantMatrixExtension();
            break;
        case kPictureCodingExtension:
            if (m_mpeg2)
                pictureCodingExtension();
            break;
        case kSequenceScalableExtension:
            Trace("t5\n");
            throw MPVExcept(MPVExcept::kScalableExtension);
        case kPictureSpatialScalableExtension:
            Trace("t6\n");
            throw MPVExcept(MPVExcept::kScalableExtension);
        case kPictureTemporalScalableExtension:
            Trace("t7\n");
            throw MPVExcept(MPVExcept::kScalableExtension);
        default:
            break; // copyright, picture display and others: skipped
        }
    }
}

void CMpegVideoDecoder::gopHeader()
{
    m_timeCode = getBits(25);
    m_closedGop = getBits(1) != 0;
    m_brokenLink = getBits(1) != 0;
    extensionsAndUserData();
}

void CMpegVideoDecoder::pictureHeader()
{
    m_picturePtsValid = false;
    if (!m_direct) {
        // The stamp of the packet in which the start code began.
        const int64_t startCodeAt = consumedBytes() - 4;
        if (startCodeAt >= m_packetStartFed) {
            if (!m_packetPtsUsed) {
                m_picturePts = m_packetPts;
                m_picturePtsValid = true;
                m_packetPtsUsed = true;
            }
        } else if (!m_prevPacketPtsUsed) {
            m_picturePts = m_prevPacketPts;
            m_picturePtsValid = true;
            m_prevPacketPtsUsed = true;
        }
    }
    m_temporalReference = static_cast<int>(getBits(10));
    m_pictureCodingType = static_cast<int>(getBits(3));
    m_vbvDelay = static_cast<int>(getBits(16));
    if (m_pictureCodingType == 2 || m_pictureCodingType == 3) {
        m_fullPel[0] = getBits(1) != 0;
        m_fCode[0][0] = m_fCode[0][1] = static_cast<int>(getBits(3));
    }
    if (m_pictureCodingType == 3) {
        m_fullPel[1] = getBits(1) != 0;
        m_fCode[1][0] = m_fCode[1][1] = static_cast<int>(getBits(3));
    }
    while (getBits(1))
        getBits(8);
    if (m_mpeg2) {
        m_fullPel[0] = m_fullPel[1] = false;
        // Defaults in case the coding extension is missing.
        m_pictureStructure = 3;
    }
    extensionsAndUserData();
}

// ---- sequence --------------------------------------------------------------

void CMpegVideoDecoder::initialiseSequence()
{
    if (!m_direct)
        m_runningPtsKnown = false;
    m_secondField = false;
    if (!m_mpeg2) {
        m_progressiveSequence = true;
        m_progressiveFrame = true;
        m_pictureStructure = 3;
        m_framePredFrameDct = true;
        m_chromaFormat = 1;
        m_matrixCoefficients = 5;
        m_concealmentVectors = false;
        m_intraDcPrecision = 0;
        m_qScaleType = false;
        m_intraVlcFormat = false;
        m_alternateScan = false;
        m_repeatFirstField = false;
        m_topFieldFirst = false;
    }
    m_mbWidth = (m_horizontalSize + 15) / 16;
    m_mbHeight = sequenceMbRows();
    m_codedWidth = 16 * m_mbWidth;
    m_codedHeight = 16 * m_mbHeight;
    m_chromaWidth = m_chromaFormat == 3 ? m_codedWidth : m_codedWidth / 2;
    m_chromaHeight = m_chromaFormat == 1 ? m_codedHeight / 2 : m_codedHeight;
    m_blockCount = m_chromaFormat == 1 ? 6 : m_chromaFormat == 2 ? 8 : 12;

    const size_t lumaBytes = size_t(m_codedWidth) * size_t(m_codedHeight);
    const size_t chromaBytes = size_t(m_chromaWidth) * size_t(m_chromaHeight);
    for (int i = 0; i < 3; ++i) {
        Store& s = m_stores[i];
        // A store of the same size is reused: its pages are in already.
        if (!s.memory.fit(lumaBytes + 2 * chromaBytes))
            throw std::bad_alloc();
        // Cleared when first read or decoded into (rotate): a store written
        // whole by its first picture is not written twice.
        s.undefined = true;
        s.planes[0] = s.memory.get();
        s.planes[1] = s.planes[0] + lumaBytes;
        s.planes[2] = s.planes[1] + chromaBytes;
        s.record = Record{};
    }
    m_tracked = nullptr;
    m_written = nullptr;
    m_pitches[0] = m_codedWidth;
    m_pitches[1] = m_pitches[2] = m_chromaWidth;
    m_current = nullptr;
    m_output.Setup(m_mbWidth, m_mbHeight, m_codedWidth, m_codedHeight, m_chromaWidth, m_chromaHeight, m_frameRate,
                   m_chromaFormat, m_matrixCoefficients, m_mpeg2 ? 1 : 0);
    m_output.halfSizeMode = m_halfSizeMode;
    m_ended = false;
    m_storeWidth = m_horizontalSize;
    m_storeHeight = m_verticalSize;
    m_storeChroma = m_chromaFormat;
    m_storeMpeg2 = m_mpeg2;
    m_storePeriod = m_framePeriod;
    m_ready = true;
    m_fastPredict = m_chromaFormat == 1;
}

// The stores' memory stays for the next sequence (the destructor hands it to
// the pool); the pictures in it are dropped.
void CMpegVideoDecoder::releaseStores()
{
    m_output.Release();
    for (int i = 0; i < 3; ++i) {
        m_stores[i].planes[0] = m_stores[i].planes[1] = m_stores[i].planes[2] = nullptr;
        m_stores[i].record.valid = false;
    }
    m_outPlanes[0] = m_outPlanes[1] = m_outPlanes[2] = nullptr;
    m_current = nullptr;
    m_ready = false;
    m_tracked = nullptr;
    m_written = nullptr;
}

// ---- pictures --------------------------------------------------------------

int64_t CMpegVideoDecoder::PictureDuration(int frameRateCode, bool mpeg2, bool progressiveSequence,
                                           bool progressiveFrame, bool repeatFirstField, bool topFieldFirst)
{
    static constexpr int64_t kDurations[9] = {1080000, 1126125, 1125000, 1080000, 900900,
                                              900000,  540000,  450450,  450000};
    int64_t d = kDurations[frameRateCode >= 1 && frameRateCode <= 8 ? frameRateCode : 0];
    if (mpeg2 && progressiveFrame && repeatFirstField) {
        if (progressiveSequence)
            d *= topFieldFirst ? 3 : 2;
        else
            d += d / 2;
    }
    return d;
}

int64_t CMpegVideoDecoder::pictureDuration() const
{
    return PictureDuration(m_frameRateCode, m_mpeg2, m_progressiveSequence, m_progressiveFrame, m_repeatFirstField,
                           m_topFieldFirst);
}

void CMpegVideoDecoder::rotate()
{
    const bool isB = m_pictureCodingType == 3;
    const bool first = m_pictureStructure == 3 || !m_secondField;
    Store* target = nullptr;
    if (isB) {
        target = m_aux;
    } else {
        if (first)
            std::swap(m_forward, m_backward);
        target = m_backward;
    }
    // References of a P or B picture that never got a picture show the cleared one.
    if ((m_pictureCodingType == 2 || m_pictureCodingType == 3) && m_forward != target && m_forward->undefined)
        clearStore(*m_forward);
    if (m_pictureCodingType == 3 && m_backward->undefined)
        clearStore(*m_backward);
    if (target->undefined) {
        // A whole frame clears only the macroblocks it misses (clearUnwritten);
        // a field or a reduced B picture leaves lines of its own, so the store
        // is cleared first.
        if (m_pictureStructure == 3 && !topLinesOnly()) {
            m_writtenMbs.assign(size_t(m_mbWidth) * size_t(m_mbHeight), 0);
            m_written = m_writtenMbs.data();
            m_tracked = target;
        } else {
            clearStore(*target);
        }
    }
    for (int p = 0; p < 3; ++p)
        m_currentFrame[p] = target->planes[p] + (m_pictureStructure == 2 ? m_pitches[p] : 0);
    if (first) {
        target->delivered = false;
        Record& r = target->record;
        r.valid = true;
        r.hasPts = m_picturePtsValid;
        r.pts = m_picturePts;
        r.duration = pictureDuration();
        r.progressive = m_progressiveFrame;
        r.codingType = m_pictureCodingType;
        r.reduced = isB && m_output.halfSizeMode != 0;
    }
}

void CMpegVideoDecoder::clearStore(Store& store)
{
    const size_t lumaBytes = size_t(m_codedWidth) * size_t(m_codedHeight);
    const size_t chromaBytes = size_t(m_chromaWidth) * size_t(m_chromaHeight);
    std::memset(store.planes[0], 0, lumaBytes);
    std::memset(store.planes[1], 128, 2 * chromaBytes); // both chroma planes, one after the other
    store.undefined = false;
}

// The tracked store's macroblocks that the frame did not reconstruct take
// the cleared picture.
void CMpegVideoDecoder::clearUnwritten()
{
    if (!m_tracked)
        return;
    Store& store = *m_tracked;
    const int chromaColumns = m_chromaWidth / m_mbWidth, chromaRows = m_chromaHeight / m_mbHeight;
    for (int mby = 0; mby < m_mbHeight; ++mby)
        for (int mbx = 0; mbx < m_mbWidth; ++mbx) {
            if (m_written[size_t(mby) * size_t(m_mbWidth) + size_t(mbx)])
                continue;
            for (int r = 0; r < 16; ++r)
                std::memset(store.planes[0] + ptrdiff_t(16 * mby + r) * m_pitches[0] + 16 * mbx, 0, 16);
            for (int p = 1; p < 3; ++p)
                for (int r = 0; r < chromaRows; ++r)
                    std::memset(store.planes[p] + ptrdiff_t(chromaRows * mby + r) * m_pitches[p] + chromaColumns * mbx,
                                128, size_t(chromaColumns));
        }
    store.undefined = false;
    m_tracked = nullptr;
    m_written = nullptr;
}

void CMpegVideoDecoder::deliver(Store* store, const OutputSurface* surface)
{
    Record& r = store->record;
    store->delivered = true;
    m_output.PostFrame(store->planes, m_pitches, surface, m_storeWidth, m_storeHeight, r.progressive, nullptr, 0, -1,
                       false);
    for (int p = 0; p < 3; ++p)
        m_outPlanes[p] = store->planes[p];
    m_current = &r;
    if (r.hasPts) {
        m_runningPts = r.pts + r.duration;
        m_runningPtsKnown = true;
    } else if (!m_runningPtsKnown) {
        Trace("t9\n");
        throw MPVExcept(MPVExcept::kNoPresentationTime);
    } else {
        r.pts = m_runningPts;
        r.hasPts = true;
        m_runningPts += r.duration;
    }
}

// Rotates the stores and decodes the picture's slices; true when a frame is
// complete (a frame picture or the second field of a pair).
bool CMpegVideoDecoder::decodePicture(bool frame)
{
    rotate();
    // The macroblocks a frame missed are cleared even when its data throws.
    struct ClearUnwritten {
        CMpegVideoDecoder* decoder;
        ~ClearUnwritten() { decoder->clearUnwritten(); }
    } clearUnwritten{this};
    // Half-size output shows the top field: a bottom-field B picture is not decoded.
    if (!(m_pictureCodingType == 3 && m_output.halfSizeMode != 0 && m_pictureStructure == 2))
        decodePictureData();
    if (frame)
        return true;
    m_secondField = !m_secondField;
    return !m_secondField;
}

// A B-picture passed over without decoding; a field pair counts once.
void CMpegVideoDecoder::passOver(bool frame, int& passed, int& skip)
{
    if (!frame) {
        m_secondField = !m_secondField;
        if (m_secondField)
            return;
    }
    ++passed;
    --skip;
}

int CMpegVideoDecoder::decodePictures(const OutputSurface* surface, bool noReorder, bool continuous, int skip)
{
    if (!m_direct)
        m_demux->Rewind();
    if (m_ready && m_ended)
        releaseStores();
    int passed = 0;
    // A GOP's data may end without a sequence end code (a recorder's last
    // GOP ends with a picture): outside continuous play the end of the data
    // counts as one, once, so that the last anchor still comes out.
    bool endOfGop = false;
    for (;;) {
        int header = 0;
        try {
            header = readHeaders();
        } catch (const DemuxExcept& e) {
            if (!m_direct || continuous || e.code != DemuxExcept::kEndOfStream || endOfGop)
                throw;
            endOfGop = true;
        }
        if (header == 0) {
            m_ended = true;
            if (!m_ready)
                continue;
            if (noReorder) {
                m_ended = false;
                continue;
            }
            // The last anchor, once: a program stream's end repeats the end code.
            if (m_backward->record.valid && !m_backward->delivered) {
                deliver(m_backward, surface);
                if (skip < 1) {
                    if (continuous)
                        m_ended = false;
                    return passed;
                }
            }
            if (!continuous) {
                releaseStores();
                continue;
            }
            m_ended = false;
            continue;
        }
        const bool frame = m_pictureStructure == 3;
        if (frame)
            m_secondField = false;
        const bool isB = m_pictureCodingType == 3;
        if (isB && (!m_backward->record.valid || (!m_forward->record.valid && !m_closedGop))) {
            passOver(frame, passed, skip);
            continue;
        }
        if (skip < 1) {
            if (!decodePicture(frame))
                continue; // the first field of a pair
            Store* out = nullptr;
            if (isB)
                out = m_aux;
            else if (!noReorder)
                out = m_forward->record.valid && !m_forward->delivered ? m_forward : nullptr;
            else
                out = m_backward->record.valid ? m_backward : nullptr;
            if (out && out->record.valid) {
                deliver(out, surface);
                return passed;
            }
            continue;
        }
        if (isB) {
            passOver(frame, passed, skip);
            continue;
        }
        if (!decodePicture(frame))
            continue;
        if (noReorder ? m_backward->record.valid : m_forward->record.valid && !m_forward->delivered) {
            ++passed;
            --skip;
        }
    }
}

int CMpegVideoDecoder::DecodeUpTo(int target, const OutputSurface* surface, bool noReorder, bool continuous,
                                  bool always, bool)
{
    followInput();
    // Only the GOP's pictures (any index while the count is not yet known).
    if (target < 0 || (m_pictureCount > 0 && target >= m_pictureCount)) {
        Trace("MPEG video: picture %d outside the GOP's %d refused\n", target, m_pictureCount);
        return -1;
    }
    if (target == m_lastDelivered && !always)
        return target;
    if (target <= m_lastDelivered || m_lastDelivered < -1) {
        Seek(0, false);
        m_lastDelivered = -1;
    }
    if (m_lastDelivered == -1 && !continuous)
        m_backward->record.valid = false;
    if (!noReorder && !continuous && target == m_pictureCount - 1) {
        if (!(target == m_lastDelivered + 1 && m_backward->record.valid))
            decodePictures(nullptr, noReorder, continuous, target - m_lastDelivered - 2);
        if (m_backward->record.valid)
            deliver(m_backward, surface);
        m_lastDelivered = target;
        return target;
    }
    const int passed = decodePictures(surface, noReorder, continuous, target - m_lastDelivered - 1);
    m_lastDelivered += passed + 1;
    return m_lastDelivered;
}

void CMpegVideoDecoder::RepostPicture(const OutputSurface* surface)
{
    if (!m_current || !m_outPlanes[0])
        return;
    // A picture decoded with its top field only is drawn from that field:
    // the other lines of its store were never written.
    const int mode = m_output.halfSizeMode;
    if (m_current->reduced && mode == 0)
        m_output.halfSizeMode = 1;
    m_output.PostFrame(m_outPlanes, m_pitches, surface, m_storeWidth, m_storeHeight, m_current->progressive, nullptr,
                       0, -1, false);
    m_output.halfSizeMode = mode;
}
