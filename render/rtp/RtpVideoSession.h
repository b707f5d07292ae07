// CRtpVideoSession: the RTP client's session. On the poll thread it turns
// every received packet into a packet buffer, drives the frame assembler of
// the current payload type, commits complete frames to the frame ring with
// times in program milliseconds (anchored by RTCP sender reports) and keeps
// the ring from overflowing.
//
// Lock order: the layer's data-access lock, then the ring's lock (as
// processPackets takes them). No thread takes the data-access lock while it
// holds the ring's lock unless it already held the data-access lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/rtp/FrameAssembler.h"
#include "render/rtp/RtpLayer.h"

class CBuffer;
class CFrameRing;
class CMediaFormat;

class CRtpVideoSession : public RTPSession {
public:
    // RTP payload types with a format.
    // Dynamic types (96 to 127, ffmpeg's first is 96) carry MPEG-4 video when
    // their packets show it.
    enum : int32_t { kPayloadMpegAudio = 14, kPayloadJpeg = 26, kPayloadMpegVideo = 32, kPayloadMpeg4 = 99 };
    static constexpr int64_t kRtpClockHz = 90000;
    // Packets the frames in progress may hold before the assembler is reset.
    static constexpr size_t kMaxKeptPackets = 8192;

    explicit CRtpVideoSession(CFrameRing* ring);
    ~CRtpVideoSession() override;

    void start();
    void stopReceiving() { m_stopped = true; }
    void resetAssembler();
    void resetAll();

    // Maps a 32-bit RTP time stamp to program milliseconds (since 1601).
    int64_t rtpToMs(uint32_t timeStamp);

    bool isStopped() const { return m_stopped; }
    bool isResyncing() const { return m_resync; }
    // Under the data-access lock, as the poll thread changes them.
    int32_t payloadType();
    const CMediaFormat* format();
    int64_t epochOffsetMs() const { return m_epochOffsetMs; }
    int64_t anchorMs() const { return m_anchorMs; }
    int64_t anchorRtp() const { return m_anchorRtp; }
    // Packets the frame in progress holds (poll thread).
    size_t keptPacketCount() const { return m_keptPackets.size(); }
    // Packets waiting in the reorder window, and the numbers it gave up as
    // lost (under the data-access lock).
    size_t reorderHeldCount() const { return m_reorder.heldCount(); }
    uint64_t reorderGivenUp() const { return m_reorder.givenUp(); }

protected:
    void OnPollThreadStep() override;
    int PollWaitMs() override;
    void OnRTCPCompoundPacket(const RTCPCompoundPacket& packet, const RTPIPv4Address& from) override;

private:
    void processPackets();
    // Moves the followed source's queued packets into the reorder window.
    void takeQueuedPackets(int64_t nowMs);
    // False when the packet was refused (the caller deletes it).
    bool feedPacket(RTPPacket* packet);
    void setPayloadType(int32_t payloadType);
    bool createAssembler();
    void assemble(CBuffer& packet);
    void commit(CBuffer& packet, bool withReceiveTime);
    void takeWriteBuffer();
    void releaseKeptPackets();
    void releaseReorderPackets();
    // Hands on the packets due at nowMs, in order (kInOrderOnly: gives
    // nothing up by time).
    void feedDuePackets(int64_t nowMs);
    void discardPackets();
    void resetRing();
    void framesDropped();

    CFrameRing* m_ring;
    CBuffer* m_writeBuffer = nullptr;           // poll thread, under the ring's lock
    std::unique_ptr<CFrameAssembler> m_assembler;
    std::atomic<int64_t> m_anchorMs{0};         // 0: not anchored
    const int64_t m_epochOffsetMs;              // 1601-01-01 to 1900-01-01
    std::atomic<int64_t> m_anchorRtp{0};
    std::unique_ptr<CMediaFormat> m_format;
    std::vector<RTPPacket*> m_keptPackets;      // payloads the frame in progress uses
    CReorderWindow m_reorder;                   // packets not yet due, under the data-access lock
    uint32_t m_reorderSsrc = 0;                 // the sender the window's numbering is of
    int32_t m_payloadType = -1;
    int32_t m_refusedType = -1;                 // the dynamic type last refused (traced once)
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_resync{true};
    bool m_firstReportSeen = false;
    int32_t m_frameCounter = 0;
};
