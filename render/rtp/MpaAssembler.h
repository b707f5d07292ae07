// CMpaAssembler: MPEG audio frames from RTP payload type 14 (a 4-byte header
// with the fragment offset, then whole frames or the fragments of one frame).
#pragma once

#include <cstdint>

#include "core/data/MediaFormat.h"
#include "render/rtp/FrameAssembler.h"

// Finds MPEG audio frame headers, confirming each by the header that follows.
class CMpaHeaderParser {
public:
    enum Result : int {
        kConfirmed = 0,   // the next header follows where it should
        kPlausible = 1,   // the frame reaches the end, or the header matches the reference
        kNotFound = -3,
    };
    struct Header {
        int32_t layer = 0;        // 1, 2 or 3
        int32_t channels = 0;
        int32_t frameBits = 0;    // frame length in bits
        int32_t samples = 0;      // samples per frame
        int32_t bitrateKbps = 0;
        double sampleRate = 0.0;
        size_t position = 0;      // where in the data the header stands
    };

    int findFrame(const uint8_t* data, size_t sizeBytes);
    void reset() { m_refSet = false; }
    const Header& header() const { return m_found; }
    bool hasReference() const { return m_refSet; }

private:
    bool m_refSet = false;
    int32_t m_refId = 0;
    int32_t m_refLayerBits = 0;
    double m_refRate = 0.0;
    Header m_found;
};

class CMpaAssembler : public CFrameAssembler {
public:
    static constexpr size_t kBlockBytes = 4096;

    CMpaAssembler();
    ~CMpaAssembler() override;
    int addPacket(CBuffer& packet, CBuffer& output) override;
    void reset() override;
    const CAudioFormat& format() const { return m_format; }

private:
    int assemble(CBuffer& packet, CBuffer& output);
    void dropPartial(CBuffer& output);
    // Copies bytes to output position pos; false when the frame would pass
    // the block limit.
    bool append(CBuffer& output, size_t pos, const uint8_t* bytes, size_t n);

    bool m_partial = false;
    bool m_outputStarted = false;
    size_t m_frameSize = 0;
    size_t m_partialStart = 0;
    size_t m_partialBytes = 0;
    int64_t m_frameTime = 0;
    int64_t m_savedTime = 0;
    int64_t m_lastFrameNumber = -1;
    int32_t m_counter = 0;
    CAudioFormat m_format;
    CMpaHeaderParser m_parser;
};
