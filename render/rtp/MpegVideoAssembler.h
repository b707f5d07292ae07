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

// The order of the pictures as their first packets show it, to judge what a
// gap in the numbering before a picture took: only B pictures, or maybe an
// I or P picture that later pictures refer to.
class CMpegPictureOrder {
public:
    // What the first packet of a picture tells.
    struct Start {
        int type = 0;                // 1 I, 2 P, 3 B; 0 unknown
        int32_t temporalReference = 0;
        bool gop = false;            // a GOP (or sequence) header comes first
    };
    // Takes the next picture; `missing` packets are missing before it (-1:
    // an unknown number), and the packet before the first of them ended a
    // picture (`endedBefore`). True when the
    // missing packets can have held only B pictures (or the end of the
    // picture before), none that a later picture refers to.
    bool take(const Start& picture, int64_t missing, bool endedBefore);
    void reset() { *this = CMpegPictureOrder(); }

private:
    bool onlyBMissing(const Start& picture, int64_t missing, bool endedBefore) const;

    int32_t m_anchor = -1;        // temporal reference of the last I or P picture
    int32_t m_anchorBefore = -1;  // of the one before it in its GOP (-1: none)
    int32_t m_lastB = -1;         // of the last B picture after the anchor
    int32_t m_spacing = 0;        // between two anchors of a GOP (0: not yet seen)
    int32_t m_gopLastAnchor = -1; // of the last anchor of the last GOP seen whole
    bool m_anchorMaybeLost = false; // in this GOP
};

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
    void noteNumber(const CBuffer& packet);
    void noteLoss(int pictureType);
    void dropFrameWithLoss();
    int startFrame(CBuffer& packet, CBuffer& output);
    // Writes the frame into the output; false when it cannot go out.
    bool complete(CBuffer& output);
    void insertGop(ox::ByteWriter& w);

    std::optional<int64_t> m_rejectedTime;
    CMpegPictureOrder m_order;
    int64_t m_lastNumber = -1;      // the highest packet number taken (-1: none)
    bool m_lastEnded = false;       // that packet had the marker
    int64_t m_missing = 0;          // numbers missing since the last picture start (-1: unknown)
    bool m_endedBeforeGap = true;   // the packet before the first of them had the marker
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
