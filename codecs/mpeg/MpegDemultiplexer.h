// CMpegDemultiplexer: reads an MPEG-1 system stream or an MPEG-2 program
// stream from a CStreamBuffer one packet at a time. For each packet with
// elementary-stream data it reports the stream id, the time stamps on one
// continuous 27 MHz time line and where the payload lies; the caller reads
// the payload through Read and ReadByte after Rewind. It does not own the
// buffer. Errors are thrown as DemuxExcept (see DecoderExceptions.h).
#pragma once

#include <cstdint>

class CStreamBuffer;

class CMpegDemultiplexer {
public:
    // 27 MHz ticks by which a presentation time may lie below the clock
    // reference of its pack (5 s).
    static constexpr int64_t kMaxPtsLag = 135000000;

    // Takes the buffer and searches the first pack from its next byte.
    void Attach(CStreamBuffer* input);
    void Reset(int64_t position);
    // Puts the buffer where reading goes on: the search start while the first
    // pack has not been found, else the next payload byte.
    void Rewind();
    // The next packet with payload. Throws DemuxExcept 2 at the end of the
    // data (and at the program end code), 5 without a pack header, 6 for a
    // malformed packet header, 7 for a mux rate of 0, 8 for a presentation
    // time more than 5 s below the clock reference (MPEG-2).
    void NextPacket();
    // Copies n payload bytes when that many are left, else nothing.
    void Read(uint8_t* destination, int32_t n);
    // The next payload byte; 0 when the payload is used up.
    uint8_t ReadByte();

    bool mpeg2() const { return m_mpeg2; }
    bool searching() const { return m_searching; }
    int streamId() const { return m_streamId; }
    int subStreamId() const { return m_subStreamId; }
    int64_t pts() const { return m_pts; }
    int64_t dts() const { return m_dts; }
    // The time stamps a packet header carries; bit 1 set: a PTS.
    enum StampFlags : int32_t { kNoStamps = 0, kPtsBit = 2, kPtsOnly = 2, kPtsAndDts = 3 };
    int ptsDtsFlags() const { return m_ptsDtsFlags; }
    int64_t scr() const { return m_scr; }
    int32_t muxRate() const { return m_muxRate; }
    int64_t payloadStart() const { return m_payloadStart; }
    int32_t payloadLength() const { return m_payloadLength; }
    int64_t readPosition() const { return m_readPosition; }
    int64_t timeBase() const { return m_timeBase; }
    int64_t timeOffset() const { return m_timeOffset; }
    int frameCount() const { return m_frameCount; }
    int firstAccessUnit() const { return m_firstAccessUnit; }
    int lpcmInfo() const { return m_lpcmInfo; }

private:
    uint32_t startCode();
    void packHeader();
    void mpeg1Header(int32_t length);
    void mpeg2Header(int32_t length);
    void privateStreamHeader();
    int64_t readStamp();
    void checkLag(int64_t pts27, const char* trace);
    void payloadShrinks(int32_t bytes, const char* field);
    int64_t convert(int64_t ticks) const { return ticks - m_timeBase + m_timeOffset; }

    bool m_mpeg2 = false;
    bool m_searching = true;
    CStreamBuffer* m_input = nullptr;
    int64_t m_timeOffset = 0;
    int64_t m_timeBase = 0;
    int64_t m_scr = 0;
    int64_t m_packPosition = 0;
    int32_t m_muxRate = 1;
    int64_t m_pts = 0, m_dts = 0;
    int32_t m_ptsDtsFlags = kNoStamps;
    int32_t m_streamId = 0;
    int32_t m_subStreamId = 0;
    int64_t m_payloadStart = 0;
    int64_t m_readPosition = 0;
    int32_t m_payloadLength = 0;
    int64_t m_startPosition = 0;
    int32_t m_frameCount = 0, m_firstAccessUnit = 0, m_lpcmInfo = 0;
};
