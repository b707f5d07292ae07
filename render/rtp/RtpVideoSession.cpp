#include "render/rtp/RtpVideoSession.h"

#include <chrono>

#include "core/data/Buffer.h"
#include "core/log/Trace.h"
#include "core/data/MediaFormat.h"
#include "core/data/TimeStamp.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/JpegAssembler.h"
#include "render/rtp/Mpeg4Assembler.h"
#include "render/rtp/MpaAssembler.h"
#include "render/rtp/MpegVideoAssembler.h"

namespace {

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kGopStartCode = 0xB8;
constexpr uint8_t kClosedGopBit = 0x40; // in the GOP header's last byte

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t EpochOffsetMs()
{
    return (DaysFromCivil(1900, 1, 1) - DaysFromCivil(1601, 1, 1)) * 86400 * 1000;
}

// Milliseconds of the steady clock: the reorder window's waits.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// RTP payload types without a fixed format.
bool IsDynamicPayload(int32_t type)
{
    return type >= 96 && type <= 127;
}

// A packet that begins with an MPEG-4 visual start code: a visual object
// sequence, visual object, video object or its layer, a GOV or a VOP.
bool StartsMpeg4Video(const CBuffer& packet)
{
    const PayloadView p = PacketPayload(packet);
    if (p.size < 4 || p.bytes[0] != 0 || p.bytes[1] != 0 || p.bytes[2] != 1)
        return false;
    const uint8_t code = p.bytes[3];
    return code <= 0x2F || code == 0xB0 || code == 0xB3 || code == 0xB5 || code == 0xB6;
}

bool IsVideoKind(int32_t kind)
{
    return kind >= 0 && kind < 8;
}

void ClearFrame(CBuffer& b)
{
    b.length = 0;
    b.offset = 0;
    b.flags = 0;
}

// An MPEG-1/2 frame whose GOP header (before its picture) says the GOP is
// closed: its B pictures refer to nothing before it.
bool ClosedGop(const CBuffer& frame)
{
    if (!frame.data || frame.length <= 0)
        return false;
    const uint8_t* p = frame.data + frame.offset;
    const size_t n = static_cast<size_t>(frame.length);
    for (size_t i = 0; i + 8 <= n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        if (p[i + 3] == kPictureStartCode)
            return false;
        if (p[i + 3] == kGopStartCode)
            return (p[i + 7] & kClosedGopBit) != 0;
    }
    return false;
}

} // namespace

CRtpVideoSession::CRtpVideoSession(CFrameRing* ring) : m_ring(ring), m_epochOffsetMs(EpochOffsetMs()) {}

CRtpVideoSession::~CRtpVideoSession()
{
    m_stopped = true;
    // The poll thread calls into this object: it ends before anything here goes.
    Destroy();
    releaseKeptPackets();
    releaseReorderPackets();
}

void CRtpVideoSession::resetRing()
{
    if (!m_ring)
        return;
    CFrameRingLock hold(*m_ring);
    m_ring->reset();
    m_writeBuffer = nullptr;
}

// After video frames went from the head of a full ring: the pictures that
// referred to them are not whole. Up to the next key frame the
// resynchronisation drops what comes; the B pictures that lead the open GOP
// of a key frame left at the head refer to the anchor before it and go too
// (they stay in the ring, empty and without a format, and are skipped).
void CRtpVideoSession::framesDropped()
{
    if (m_assembler)
        m_assembler->noteFramesDropped();
    CBuffer* head = m_ring->at(0);
    if (!head || !(head->flags & CBuffer::kSync) || !m_format || m_format->GetCode() != kMediaMpeg2Video ||
        ClosedGop(*head))
        return;
    head->flags |= CBuffer::kLeadingBDropped;
    const int32_t filled = m_ring->filledCount();
    for (int32_t k = 1; k < filled; ++k) {
        CBuffer* b = m_ring->at(k);
        if (!b || !(b->flags & CBuffer::kBPicture))
            break;
        ClearFrame(*b);
        b->setFormat(nullptr);
    }
}

void CRtpVideoSession::start()
{
    BeginDataAccess();
    releaseKeptPackets();
    releaseReorderPackets();
    EndDataAccess();
    resetRing();
    discardPackets();
    BeginDataAccess();
    if (m_assembler)
        m_assembler->reset();
    m_stopped = false;
    m_resync = true;
    EndDataAccess();
}

void CRtpVideoSession::resetAssembler()
{
    BeginDataAccess();
    releaseKeptPackets();
    m_assembler.reset();
    resetRing();
    EndDataAccess();
}

void CRtpVideoSession::resetAll()
{
    BeginDataAccess();
    releaseReorderPackets();
    EndDataAccess();
    resetAssembler();
    m_anchorMs = 0;
    m_anchorRtp = 0;
    discardPackets();
    m_stopped = true;
}

int32_t CRtpVideoSession::payloadType()
{
    BeginDataAccess();
    const int32_t type = m_payloadType;
    EndDataAccess();
    return type;
}

const CMediaFormat* CRtpVideoSession::format()
{
    BeginDataAccess();
    const CMediaFormat* f = m_format.get();
    EndDataAccess();
    return f;
}

void CRtpVideoSession::releaseKeptPackets()
{
    for (auto it = m_keptPackets.rbegin(); it != m_keptPackets.rend(); ++it)
        DeletePacket(*it);
    m_keptPackets.clear();
}

void CRtpVideoSession::releaseReorderPackets()
{
    for (RTPPacket* p : m_reorder.takeAll())
        DeletePacket(p);
}

void CRtpVideoSession::discardPackets()
{
    BeginDataAccess();
    for (RTPPacket* p : m_reorder.takeHeld())
        DeletePacket(p);
    while (GotoFirstSourceWithData())
        while (RTPPacket* p = GetNextPacket())
            DeletePacket(p);
    EndDataAccess();
}

void CRtpVideoSession::OnPollThreadStep()
{
    if (!m_stopped && m_ring)
        processPackets();
    if (m_stopped)
        discardPackets();
}

int CRtpVideoSession::PollWaitMs()
{
    BeginDataAccess();
    const int64_t waitMs = m_reorder.waitMs(SteadyMs());
    EndDataAccess();
    return waitMs < 0 ? -1 : static_cast<int>(waitMs) + 1;
}

void CRtpVideoSession::processPackets()
{
    // The time is taken before the sockets are read once more: a missing
    // packet is given up only when it had not come by then, however late
    // this step runs on a busy machine.
    const int64_t nowMs = SteadyMs();
    BeginDataAccess();
    takeQueuedPackets(nowMs);
    if (m_reorder.waitMs(nowMs) == 0) {
        // A missing packet's wait has passed: what came since the sockets
        // were read is taken before it is given up. The packets of this
        // round go on first, as far as they are in order, so that a first
        // sender report read now drops only what the window holds, as in
        // the next round.
        feedDuePackets(CReorderWindow::kInOrderOnly);
        ReadWaitingDatagrams();
        takeQueuedPackets(nowMs);
    }
    feedDuePackets(nowMs);
    EndDataAccess();
}

void CRtpVideoSession::takeQueuedPackets(int64_t nowMs)
{
    if (!GotoFirstSourceWithData())
        return;
    GetCurrentSourceInfo();
    // The packets taken go into the reorder window before any is due by
    // time: one that came early waits there for those before it, taken in
    // the same step. A full window hands on at once.
    while (RTPPacket* p = GetNextPacket()) {
        if (p->GetSSRC() != m_reorderSsrc) {
            m_reorder.restart();
            m_reorderSsrc = p->GetSSRC();
        }
        if (!m_reorder.add(p, p->GetExtendedSequenceNumber(), SteadyMs()))
            DeletePacket(p);
        if (m_reorder.heldCount() > CReorderWindow::kMaxHeldPackets)
            feedDuePackets(nowMs);
    }
}

void CRtpVideoSession::feedDuePackets(int64_t nowMs)
{
    while (RTPPacket* p = m_reorder.next(nowMs)) {
        if (!feedPacket(p)) {
            DeletePacket(p);
            continue;
        }
        m_keptPackets.push_back(p);
        // Frames that never finish must not hold packets without end.
        if (m_keptPackets.size() > kMaxKeptPackets) {
            if (m_assembler)
                m_assembler->reset();
            releaseKeptPackets();
            m_resync = true;
        }
    }
}

void CRtpVideoSession::setPayloadType(int32_t payloadType)
{
    m_format.reset();
    switch (payloadType) {
    case kPayloadMpegAudio: m_format = std::make_unique<CAudioFormat>(kMediaMpegAudio); break;
    case kPayloadJpeg: m_format = std::make_unique<CVideoFormat>(kMediaMjpeg); break;
    case kPayloadMpegVideo: m_format = std::make_unique<CVideoFormat>(kMediaMpeg2Video); break;
    default:
        if (IsDynamicPayload(payloadType))
            m_format = std::make_unique<CVideoFormat>(kMediaMpeg4Video);
        break;
    }
}

bool CRtpVideoSession::feedPacket(RTPPacket* packet)
{
    CBuffer buffer;
    buffer.data = packet->GetPayloadData();
    buffer.length = static_cast<int32_t>(packet->GetPayloadLength());
    buffer.capacity = buffer.length;
    buffer.offset = 0;
    buffer.receiveTimeMs = packet->GetReceiveSeconds() * 1000 + packet->GetReceiveMicroseconds() / 1000;
    buffer.timeMs = packet->GetTimestamp();
    buffer.frameNumber = static_cast<int32_t>(packet->GetExtendedSequenceNumber());
    const int32_t type = packet->GetPayloadType();
    if (!m_format || type != m_payloadType) {
        // A dynamic payload type names its format in the session's
        // description, which this client does not get: the content tells.
        // MPEG-4 video is taken once a packet begins with one of its start
        // codes; a packet of another content is refused (once in the trace).
        if (IsDynamicPayload(type) && !StartsMpeg4Video(buffer)) {
            if (type != m_refusedType) {
                Trace("RTP: payload type %d refused: its packets hold no MPEG-4 video\n", type);
                m_refusedType = type;
            }
            return false;
        }
        resetRing();
        resetAssembler();
        setPayloadType(type);
        m_payloadType = type;
    }
    buffer.setFormat(m_format.get());
    if (packet->HasMarker())
        buffer.flags |= CBuffer::kRtpMarker;
    if (m_ring)
        assemble(buffer);
    return true;
}

bool CRtpVideoSession::createAssembler()
{
    m_assembler.reset();
    m_resync = true;
    switch (m_format->GetCode()) {
    case kMediaMpeg2Video: m_assembler = std::make_unique<CMpegVideoAssembler>(); break;
    case kMediaMpeg4Video: m_assembler = std::make_unique<CMpeg4Assembler>(); break;
    case kMediaMjpeg: m_assembler = std::make_unique<CJpegAssembler>(); break;
    case kMediaMpegAudio: m_assembler = std::make_unique<CMpaAssembler>(); break;
    case kMediaH264:
        Trace("Format H264 not supported\n");
        return false;
    default: return false;
    }
    return true;
}

void CRtpVideoSession::takeWriteBuffer()
{
    m_writeBuffer = m_ring->acquireWrite();
    if (m_writeBuffer)
        ClearFrame(*m_writeBuffer);
}

void CRtpVideoSession::commit(CBuffer& packet, bool withReceiveTime)
{
    m_writeBuffer->flags |= CBuffer::kCommitted;
    m_writeBuffer->timeMs = rtpToMs(static_cast<uint32_t>(packet.timeMs));
    m_writeBuffer->frameNumber = m_frameCounter++;
    if (withReceiveTime)
        m_writeBuffer->receiveTimeMs = packet.receiveTimeMs;
    m_ring->commitWrite();
}

void CRtpVideoSession::assemble(CBuffer& packet)
{
    if (!m_format) {
        discardPackets();
        return;
    }
    if (!m_assembler && !createAssembler())
        return;
    const int32_t kind = m_format->GetCode();
    const bool video = IsVideoKind(kind);
    CFrameRingLock hold(*m_ring);
    if (!m_ring->hasFree() && !m_writeBuffer) {
        // Overflow: drop what is not a key frame from the head (audio: one frame).
        const int32_t filled = m_ring->filledCount();
        int32_t droppedCount = 0;
        for (int32_t i = 0; i < filled; ++i) {
            CBuffer* head = m_ring->at(0);
            if (head && (head->flags & CBuffer::kSync))
                continue;
            CBuffer* dropped = m_ring->acquireRead();
            if (dropped)
                ClearFrame(*dropped);
            m_ring->releaseRead();
            ++droppedCount;
            if (!video)
                break;
        }
        if (video) {
            m_resync = true;
            if (droppedCount > 0)
                framesDropped();
        }
        if (m_ring->hasData())
            m_ring->event().set();
        if (!m_ring->hasFree()) {
            resetRing();
            discardPackets();
            m_resync = true;
            if (video && m_assembler)
                m_assembler->noteFramesDropped();
            return;
        }
    }
    if (!m_writeBuffer)
        takeWriteBuffer();
    if (!m_writeBuffer)
        return;
    int result = CFrameAssembler::kNeedMore;
    int reported = CFrameAssembler::kNeedMore; // what the assembler said, before resync masks it
    for (;;) {
        reported = m_assembler->addPacket(packet, *m_writeBuffer);
        result = reported;
        if ((m_writeBuffer->flags & CBuffer::kSync) || !video)
            m_resync = false;
        if (m_resync) {
            ClearFrame(*m_writeBuffer);
            result &= CFrameAssembler::kFeedAgain;
        }
        if (result == CFrameAssembler::kFeedAgain && !m_resync) {
            commit(packet, false);
            m_writeBuffer = nullptr;
            takeWriteBuffer();
            if (!m_writeBuffer)
                break;
        }
        if (!(result & CFrameAssembler::kFeedAgain))
            break;
    }
    if (m_writeBuffer && result == CFrameAssembler::kFrameComplete) {
        if (!m_resync) {
            commit(packet, true);
            m_writeBuffer = nullptr;
        }
        // A frame still in progress uses its packets: they go only when the
        // assembler is done with them.
        if (reported != CFrameAssembler::kNeedMore)
            releaseKeptPackets();
        if (video && m_ring->freeCount() <= 1) {
            while (m_ring->hasData()) {
                CBuffer* head = m_ring->at(0);
                if (!head || !(head->flags & CBuffer::kBPicture))
                    break;
                ClearFrame(*m_ring->acquireRead());
                m_ring->releaseRead();
            }
        }
    } else if (m_writeBuffer && result == CFrameAssembler::kFrameError) {
        ClearFrame(*m_writeBuffer);
        m_resync = false;
        releaseKeptPackets();
    }
    if (m_ring->hasData())
        m_ring->event().set();
}

int64_t CRtpVideoSession::rtpToMs(uint32_t timeStamp)
{
    if (!m_format)
        return timeStamp;
    if (m_anchorMs == 0) {
        m_anchorMs = NowMs();
        m_anchorRtp = timeStamp;
    }
    // The signed 32-bit distance from the anchor: stamps before it map
    // earlier, and a wrap of the 32-bit clock is continuous.
    const int32_t ticks = static_cast<int32_t>(timeStamp - static_cast<uint32_t>(m_anchorRtp.load()));
    return static_cast<int64_t>(ticks) * 1000 / kRtpClockHz + m_anchorMs;
}

void CRtpVideoSession::OnRTCPCompoundPacket(const RTCPCompoundPacket& compound, const RTPIPv4Address&)
{
    BeginDataAccess();
    const RTCPPacketInfo& first = compound.packets().front();
    if (first.type == RTCPPacketInfo::kSenderReport) {
        if (!m_firstReportSeen) {
            discardPackets();
            m_firstReportSeen = true;
        }
        m_anchorRtp = first.rtpTimeStamp;
        const int64_t fractionMs = static_cast<int64_t>((static_cast<uint64_t>(first.ntpFraction) * 1000) >> 32);
        m_anchorMs = static_cast<int64_t>(first.ntpSeconds) * 1000 + fractionMs + m_epochOffsetMs;
    }
    EndDataAccess();
}
