/*
 * Joins RTP payloads into MPEG-4 Visual frames and holds back those whose references may be lost.
 * addPacket opens a frame at a configuration packet or a VOP start, gathers packets of the same
 * time until the RTP marker, then copies their payloads into the output. takeVop judges from
 * sequence numbers and display times whether a gap can have cost more than B-VOPs. If it can,
 * m_skip refuses further VOPs until the next configuration packet.
 */
#include "render/rtp/Mpeg4Assembler.h"

#include <cstring>
#include <new>

#include "core/data/BitReader.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"

namespace {

constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kVop = 0xB6;
constexpr uint8_t kVideoObjectFirst = 0x00, kVideoObjectLast = 0x1F;
constexpr uint8_t kVolFirst = 0x20, kVolLast = 0x2F;

bool StartCodeAt(const uint8_t* p, size_t size, size_t at)
{
    return at + 4 <= size && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

// Position of the first start code whose last byte lies in [first, last], from `from` on.
size_t FindStartCode(const uint8_t* p, size_t size, size_t from, uint8_t first, uint8_t last)
{
    for (size_t i = from; i + 4 <= size; ++i)
        if (StartCodeAt(p, size, i) && p[i + 3] >= first && p[i + 3] <= last)
            return i;
    return size;
}

// Bits needed for the values 0 to r - 1: 25 gives 5, 30000 gives 15, and 1 gives 0, which the
// caller raises to 1.
int CeilLog2(uint32_t r)
{
    int n = 0;
    while (n < 32 && (uint64_t{1} << n) < r)
        ++n;
    return n;
}

} // namespace

bool ParseMpeg4Configuration(const uint8_t* p, size_t size, int32_t* width, int32_t* height)
{
    if (!p || !StartCodeAt(p, size, 0) || (p[3] != kVisualObjectSequence && p[3] != kVideoObjectFirst))
        return false;
    const size_t vo = FindStartCode(p, size, 0, kVideoObjectFirst, kVideoObjectLast);
    if (vo >= size)
        return false;
    const size_t vol = FindStartCode(p, size, vo + 4, kVolFirst, kVolLast);
    if (vol >= size)
        return false;
    ox::BitReader r(p, size);
    r.seekBits((vol + 4) * 8);
    r.skipBits(1 + 8);                  // random_accessible_vol, video_object_type_indication
    if (r.bit())                        // is_object_layer_identifier: verid, priority
        r.skipBits(7);
    if (r.bits(4) == 15)                // aspect_ratio_info: extended PAR
        r.skipBits(16);
    if (r.bit()) {                      // vol_control_parameters
        r.skipBits(3);                  // chroma_format, low_delay
        if (r.bit())                    // vbv_parameters
            r.skipBits(79);
    }
    if (r.bits(2) != 0)                 // video_object_layer_shape: rectangular only
        return false;
    // Marker bits stand between the numeric fields here and below; leaving one unskipped would
    // shift each value after it.
    r.skipBits(1);
    const uint32_t resolution = r.bits(16);
    r.skipBits(1);
    if (r.failed() || resolution == 0)
        return false;
    if (r.bit()) {                      // fixed_vop_rate
        const int n = CeilLog2(resolution);
        r.skipBits(static_cast<size_t>(n == 0 ? 1 : n));
    }
    r.skipBits(1);
    const uint32_t w = r.bits(13);
    r.skipBits(1);
    const uint32_t h = r.bits(13);
    // Width and height are written only past this test, so a header that is cut off leaves the
    // caller's values as they were.
    if (r.failed())
        return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}

CMpeg4Assembler::CMpeg4Assembler() : m_format(std::make_unique<CVideoFormat>(kMediaMpeg4Video, -1, -1)) {}

CMpeg4Assembler::~CMpeg4Assembler() = default;

void CMpeg4Assembler::reset()
{
    // After this a VOP passes only once a new configuration packet has come. m_counter and
    // m_noBSeen are left alone: frame numbers run on, and B-VOPs once seen stay seen.
    m_needConfiguration = true;
    m_waiting = true;
    m_skip = true;
    m_lastFrameNumber = -1;
    m_anchorTime = -1;
    m_lastBTime = -1;
    m_anchorSpacing = 0;
    m_leadingBBroken = false;
    m_dropFrame = false;
    m_frame.reset();
}

bool CMpeg4Assembler::isConfiguration(const CBuffer& packet)
{
    const PayloadView payload = PacketPayload(packet);
    int32_t w = 0;
    int32_t h = 0;
    if (!ParseMpeg4Configuration(payload.bytes, payload.size, &w, &h))
        return false;
    m_width = w;
    m_height = h;
    return true;
}

namespace {

// From RTP time a to b, across the wrap of the 32-bit times.
int64_t TimeDistance(int64_t a, int64_t b)
{
    // The 32-bit difference is read as signed: from 0xFFFFFF00 to 0x100 is 512, and a b earlier
    // than a gives a negative value.
    return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
}

} // namespace

// In the coding order I 0, P 9000, B 3000, B 6000, losing B 3000 leaves m_lastBTime at 0, and 6000
// lies between 0 and 9000, so only B-VOPs are missing. With a spacing of 9000, a P at 18000 after
// a gap passes too, while one at 27000 may hide a lost anchor.
bool CMpeg4Assembler::onlyBMissing(int type, int64_t time) const
{
    if (m_anchorTime < 0)
        return false;
    // A B-VOP shown between the last B-VOP and the last anchor has both its
    // references; an anchor one spacing after the last follows it directly.
    if (type == kVopB)
        return TimeDistance(m_lastBTime, time) > 0 && TimeDistance(time, m_anchorTime) > 0;
    return m_anchorSpacing > 0 && TimeDistance(m_anchorTime, time) == m_anchorSpacing;
}

bool CMpeg4Assembler::takeVop(int type, const CBuffer& packet)
{
    const bool gap = m_lastFrameNumber >= 0 && SequenceDistance(m_lastFrameNumber, packet.frameNumber) != 1;
    const bool onlyB = !gap || onlyBMissing(type, packet.timeMs);
    if (type == kVopB) {
        m_lastBTime = packet.timeMs;
        return onlyB;
    }
    // The spacing is learned only where no anchor can be missing; measured across a lost one it
    // would come out too long.
    if (onlyB && m_anchorTime >= 0 && TimeDistance(m_anchorTime, packet.timeMs) > 0)
        m_anchorSpacing = TimeDistance(m_anchorTime, packet.timeMs);
    // The old anchor's time becomes the lower bound for the B-VOPs to come, so it must be saved
    // before m_anchorTime is replaced.
    m_lastBTime = m_anchorTime;
    m_anchorTime = packet.timeMs;
    return onlyB;
}

// Frees the frame in progress after a loss; a lost B-VOP leaves the stream usable.
int CMpeg4Assembler::abandon(int result)
{
    if (m_frame && m_frame->type() != kVopB)
        m_skip = true;
    m_frame.reset();
    m_waiting = true;
    return result;
}

int CMpeg4Assembler::addPacket(CBuffer& packet, CBuffer& output)
{
    try {
        if (!m_waiting && m_frame) {
            // The time changed before a marker came, so the frame has no end. The packet is not
            // taken here, and m_lastFrameNumber stays as it is, so takeVop can measure the gap
            // when the packet is fed again.
            if (packet.timeMs != m_frame->timeStamp())
                return abandon(kFeedAgain);
            m_frame->add(packet);
            m_lastFrameNumber = packet.frameNumber;
        } else if (PacketPayload(packet).size == 0) {
            // Nothing between frames: it only keeps the numbering going.
            if (SequenceDistance(m_lastFrameNumber, packet.frameNumber) == 1)
                m_lastFrameNumber = packet.frameNumber;
            return kNeedMore;
        } else if (isConfiguration(packet)) {
            // The B-VOPs after an I-VOP are shown before it and refer to the
            // anchor before it too: after a loss they may not be whole.
            const bool whole = takeVop(kVopI, packet) && !m_skip;
            // The I-VOP itself is usable after a loss, so only the B-VOPs that lead up to it are
            // marked. m_skip may be cleared below because whole has already used it.
            m_leadingBBroken = !whole;
            m_dropFrame = false;
            m_frame = std::make_unique<CPacketList>(packet.timeMs, kVopI, 0);
            m_frame->add(packet);
            m_waiting = false;
            m_skip = false;
            m_lastFrameNumber = packet.frameNumber;
            m_format->width = m_width;
            m_format->height = m_height;
            output.setFormat(m_format.get());
            output.flags |= CBuffer::kSync;
        } else {
            if (m_skip)
                return kFrameError;
            const PayloadView payload = PacketPayload(packet);
            int t = kVopI;
            // The top two bits of the byte after the start code are the type: 0x90 gives 2, a
            // B-VOP. A payload without a VOP start keeps kVopI and is refused below, like an I-VOP
            // that comes without a configuration.
            if (payload.size >= 5 && StartCodeAt(payload.bytes, payload.size, 0) && payload.bytes[3] == kVop)
                t = payload.bytes[4] >> 6;
            if (t == kVopI || m_needConfiguration) {
                m_skip = true;
                return kFrameError;
            }
            if (t == kVopB)
                m_noBSeen = false;
            // Packets missing before the VOP: it goes on when they can have
            // held B-VOPs only.
            if (!takeVop(t, packet)) {
                m_skip = true;
                return kFrameError;
            }
            if (t != kVopB)
                m_leadingBBroken = false;
            // Such a B-VOP is still gathered up to its marker and then dropped without setting
            // m_skip, as no later VOP refers to it.
            m_dropFrame = t == kVopB && m_leadingBBroken;
            m_frame = std::make_unique<CPacketList>(packet.timeMs, t, 0);
            m_frame->add(packet);
            m_waiting = false;
            m_lastFrameNumber = packet.frameNumber;
        }
        if (!(packet.flags & CBuffer::kRtpMarker))
            return kNeedMore;
        m_frame->add(packet);
        if (!m_frame->consecutive())
            return abandon(kFrameError);
        if (m_dropFrame) {
            m_frame.reset();
            m_waiting = true;
            return kFrameError;
        }
        const size_t total = m_frame->totalBytes();
        if (!output.data || output.capacity < 0 || static_cast<size_t>(output.capacity) < total)
            EnsureBlock(output, total + 8);
        output.offset = 0;
        output.flags = m_frame->type() == kVopI ? CBuffer::kSync : 0;
        size_t at = 0;
        for (size_t i = 0; i < m_frame->count(); ++i) {
            const PayloadView part = PacketPayload(m_frame->at(i));
            if (part.size)
                std::memcpy(output.data + at, part.bytes, part.size);
            at += part.size;
        }
        output.length = static_cast<int32_t>(total);
        output.frameNumber = m_counter++;
        output.timeMs = packet.timeMs;
        output.receiveTimeMs = packet.receiveTimeMs;
        output.setFormat(m_format.get());
        // Only a finished frame clears this, so a P-VOP that follows a first configuration frame
        // that broke off is still refused.
        m_needConfiguration = false;
        m_waiting = true;
        if (m_noBSeen)
            output.flags |= CBuffer::kNoBSeen;
        m_frame.reset();
        return kFrameComplete;
    } catch (const std::bad_alloc&) {
        m_frame.reset();
        m_waiting = true;
        return kFrameError;
    }
}
