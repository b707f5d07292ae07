// CMpegVideoAssembler: MPEG-1/2 video frames from RTP payload type 32 (a
// 4-byte video-specific header per packet). Rebuilds the sequence, GOP and
// picture headers a sender may leave out and drops pictures whose references
// were lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/data/MediaFormat.h"
#include "render/rtp/FrameAssembler.h"

namespace ox {
class ByteWriter;
}

// The video-specific header of one packet.
struct MpegVideoHeader {
    int32_t temporalReference = 0;
    bool sequenceHeader = false;   // S
    bool beginOfSlice = false;     // B
    bool endOfSlice = false;       // E
    int32_t pictureType = 0;       // 1 I, 2 P, 3 B, 4 D
    int32_t fbv = 0, bfc = 0, ffv = 0, ffc = 0;
};
// False when the payload is shorter than the header.
bool ReadMpegVideoHeader(const uint8_t* payload, size_t sizeBytes, MpegVideoHeader* header);

class CMpegVideoAssembler : public CFrameAssembler {
public:
    static constexpr size_t kPayloadHeaderBytes = 4;
    static constexpr size_t kPrefixBytes = 1024;

    CMpegVideoAssembler();
    ~CMpegVideoAssembler() override;
    int addPacket(CBuffer& packet, CBuffer& output) override;
    void reset() override;
    void noteFramesDropped() override;

    const CVideoFormat& format() const { return m_format; }

private:
    bool isPictureStart(CBuffer& packet);
    // Takes the packet's number; true when packets are missing before it
    // and the one before them ended a picture.
    bool noteNumber(const CBuffer& packet);
    void noteLoss(int pictureType);
    void dropFrameWithLoss();
    int startFrame(CBuffer& packet, CBuffer& output);
    // Writes the frame into the output; false when it cannot go out.
    bool complete(CBuffer& output);
    void insertGop(ox::ByteWriter& w);

    std::optional<int64_t> m_rejectedTime;
    int64_t m_lastNumber = -1;            // of the last packet taken (-1: none)
    bool m_lastEnded = false;             // that packet had the marker
    std::unique_ptr<CPacketList> m_frame;
    CVideoFormat m_format;
    bool m_waiting = true;
    bool m_sequenceSeen = false;
    bool m_headerSent = false;
    bool m_noBSeen = true;
    std::vector<uint8_t> m_sequenceBlock; // first sequence header up to its GOP header
    uint8_t m_prefix[kPrefixBytes] = {};
    size_t m_prefixBytes = 0;
    uint8_t m_closedGop = 0;              // 0x40 or 0, from the last GOP header seen
    int32_t m_lastIP = -1;                // last I/P temporal reference
    int32_t m_lastB = -1;                 // last B temporal reference
    int32_t m_sequenceWidth = 352;
    int32_t m_sequenceHeight = 240;
    bool m_iLost = false;
    bool m_pLost = false;
    bool m_leadingBBroken = false;         // B pictures before the next P are dropped
    bool m_anchorSeen = false;             // an I picture went out since the start
    int32_t m_counter = 0;
};
