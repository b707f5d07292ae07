// CMpeg4Assembler: MPEG-4 Visual frames from RTP payload type 99 (whole
// elementary-stream payloads, no payload header). Frames pass only after a
// configuration packet (video object and video object layer headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/rtp/FrameAssembler.h"

class CVideoFormat;

// Width and height of the rectangular video object layer in a configuration
// payload (one that begins with a visual object sequence or a video object
// start code); false when it holds none.
bool ParseMpeg4Configuration(const uint8_t* payload, size_t sizeBytes, int32_t* width, int32_t* height);

class CMpeg4Assembler : public CFrameAssembler {
public:
    // VOP coding types.
    enum : int { kVopI = 0, kVopP = 1, kVopB = 2, kVopS = 3 };

    CMpeg4Assembler();
    ~CMpeg4Assembler() override;
    int addPacket(CBuffer& packet, CBuffer& output) override;
    void reset() override;

private:
    bool isConfiguration(const CBuffer& packet);
    int abandon(int result);
    // Takes the VOP that starts with this packet into the order of display
    // times; false when packets are missing before it that may have held an
    // I, P or S VOP (a reference of what follows).
    bool takeVop(int type, const CBuffer& packet);
    bool onlyBMissing(int type, int64_t time) const;

    std::unique_ptr<CVideoFormat> m_format;
    std::unique_ptr<CPacketList> m_frame;
    bool m_needConfiguration = true;
    bool m_noBSeen = true;
    bool m_waiting = true;
    bool m_skip = true;
    int64_t m_lastFrameNumber = -1;
    // The VOPs' RTP times (their display times) by coding order.
    int64_t m_anchorTime = -1;       // of the last I, P or S VOP (-1: none)
    int64_t m_lastBTime = -1;        // of the last B-VOP after it, or the anchor before it
    int64_t m_anchorSpacing = 0;     // between two anchors (0: not yet seen)
    bool m_leadingBBroken = false;   // B-VOPs before the next P or S VOP refer to a lost one
    bool m_dropFrame = false;        // the frame in progress is such a B-VOP
    int32_t m_counter = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
};
