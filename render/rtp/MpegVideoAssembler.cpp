#include "render/rtp/MpegVideoAssembler.h"

#include <cstring>
#include <new>

#include "core/data/Buffer.h"
#include "core/data/ByteStream.h"

namespace {

constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kFirstSystemCode = 0xB0;
constexpr uint8_t kSequenceStart = 0xB3;
constexpr uint8_t kUserPrefix = 0xB6;
constexpr uint8_t kGopStart = 0xB8;
constexpr uint8_t kClosedGopBit = 0x40;
constexpr uint8_t kBrokenLinkBit = 0x20;
constexpr size_t kGopFlagsOffset = 7;    // from the GOP start code to its flag byte
constexpr size_t kMinPictureStartBytes = 12;
// Keeps the GOP flag byte, 7 bytes past the start of the code, inside the data during the scan.
constexpr size_t kScanTailBytes = 9;
constexpr size_t kMaxPrefixData = 1020;
constexpr int kTypeI = 1, kTypeP = 2, kTypeB = 3;

bool StartCode(const uint8_t* p, size_t size, size_t at)
{
    return at + 4 <= size && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

MpegVideoHeader HeaderOf(const CBuffer& packet)
{
    const PayloadView p = PacketPayload(packet);
    MpegVideoHeader h;
    ReadMpegVideoHeader(p.bytes, p.size, &h);
    return h;
}

// The payload header of a frame's first packet, with the picture's type and
// temporal reference from its picture header when that packet holds one:
// some senders (ffmpeg) leave both 0 in the payload header of B pictures.
MpegVideoHeader PictureHeaderOf(const CPacketList& frame)
{
    MpegVideoHeader h = HeaderOf(frame.at(0));
    const PayloadView p = PacketPayload(frame.at(0));
    if (p.size > CMpegVideoAssembler::kPayloadHeaderBytes) {
        const uint8_t* d = p.bytes + CMpegVideoAssembler::kPayloadHeaderBytes;
        const size_t n = p.size - CMpegVideoAssembler::kPayloadHeaderBytes;
        for (size_t i = 0; i + 6 <= n; ++i) {
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == kPictureStart) {
                // The bytes 0x01 0x50 after the start code give temporal reference 5 and type 2, a
                // P picture.
                h.temporalReference = (d[i + 4] << 2) | (d[i + 5] >> 6);
                h.pictureType = (d[i + 5] >> 3) & 7;
                return h;
            }
        }
    }
    // With no picture header in the first packet and no type in its payload header, the last
    // packet's payload header is asked.
    if (h.pictureType == 0)
        h.pictureType = HeaderOf(frame.at(frame.count() - 1)).pictureType;
    return h;
}

} // namespace

bool ReadMpegVideoHeader(const uint8_t* p, size_t size, MpegVideoHeader* h)
{
    if (!p || size < CMpegVideoAssembler::kPayloadHeaderBytes)
        return false;
    h->temporalReference = ((p[0] & 3) << 8) | p[1];
    h->sequenceHeader = p[2] & 0x20;
    h->beginOfSlice = p[2] & 0x10;
    h->endOfSlice = p[2] & 0x08;
    h->pictureType = p[2] & 7;
    h->fbv = p[3] >> 7;
    h->bfc = (p[3] >> 4) & 7;
    h->ffv = (p[3] >> 3) & 1;
    h->ffc = p[3] & 7;
    return true;
}

CMpegVideoAssembler::CMpegVideoAssembler() : m_format(kMediaMpeg2Video, -1, -1, -1.0f) {}

CMpegVideoAssembler::~CMpegVideoAssembler() = default;

void CMpegVideoAssembler::reset()
{
    m_frame.reset();
    m_lastNumber = -1;
    m_lastEnded = false;
    // With no anchor seen, the B pictures that lead the next open GOP are dropped again.
    m_anchorSeen = false;
    m_waiting = true;
    m_sequenceSeen = false;
    m_headerSent = false;
    m_sequenceBlock.clear();
    m_sequenceBlock.shrink_to_fit();
    m_prefixBytes = 0;
}

void CMpegVideoAssembler::noteFramesDropped()
{
    // As a lost anchor: nothing but an I picture goes out, and the B pictures
    // that lead its open GOP are dropped.
    m_pLost = true;
}

// A B picture or an unknown type (0) sets no loss flag. In each case the frame is freed and
// m_waiting set, so gathering begins again only with a packet that starts a picture.
void CMpegVideoAssembler::noteLoss(int pictureType)
{
    if (pictureType == kTypeI)
        m_iLost = true;
    else if (pictureType == kTypeP)
        m_pLost = true;
    m_waiting = true;
    m_frame.reset();
}

void CMpegVideoAssembler::dropFrameWithLoss()
{
    // The type is read from the frame before noteLoss frees it.
    noteLoss(m_frame && m_frame->count() ? PictureHeaderOf(*m_frame).pictureType : 0);
}

// Besides answering, this takes the picture size, the closed GOP bit and the first sequence block
// from the packet and edits its GOP flags. It must therefore run before startFrame puts the packet
// into the list and complete uses those values.
bool CMpegVideoAssembler::isPictureStart(CBuffer& packet)
{
    const PayloadView payload = PacketPayload(packet);
    if (payload.size < kMinPictureStartBytes)
        return false;
    MpegVideoHeader h;
    ReadMpegVideoHeader(payload.bytes, payload.size, &h);
    // The packet data is ours to edit: the GOP flags are rewritten in place.
    uint8_t* data = packet.data + packet.offset + kPayloadHeaderBytes;
    const size_t size = payload.size - kPayloadHeaderBytes;
    if (h.sequenceHeader && StartCode(data, size, 0) && data[3] == kSequenceStart) {
        // Twelve bits each: the bytes 0x2D 0x01 0xE0 give 720 by 480.
        m_sequenceWidth = (data[4] << 4) | (data[5] >> 4);
        m_sequenceHeight = ((data[5] & 0x0F) << 8) | data[6];
        if (!m_sequenceSeen) {
            m_sequenceSeen = true;
            for (size_t g = 0; g + kGopFlagsOffset < size; ++g) {
                if (StartCode(data, size, g) && data[g + 3] == kGopStart) {
                    m_closedGop = data[g + kGopFlagsOffset] & kClosedGopBit;
                    data[g + kGopFlagsOffset] &= kBrokenLinkBit;
                    // What stands ahead of the GOP header is kept, to be sent again before GOPs
                    // that come without a sequence header.
                    m_sequenceBlock.assign(data, data + g);
                    return true;
                }
            }
        }
    }
    if (!m_sequenceSeen || !h.beginOfSlice)
        return false;
    for (size_t i = 0; i + kScanTailBytes <= size; ++i) {
        if (!StartCode(data, size, i))
            continue;
        const uint8_t code = data[i + 3];
        if (code == kPictureStart)
            return true;
        if (code == kGopStart) {
            m_closedGop = data[i + kGopFlagsOffset] & kClosedGopBit;
            data[i + kGopFlagsOffset] |= kBrokenLinkBit;
            return true;
        }
        // Codes from 0x01 to 0xAF are slices: data that reaches one first goes on with a picture
        // already begun. Higher codes, such as a sequence header or an extension, are passed over.
        if (code < kFirstSystemCode)
            return false;
    }
    return false;
}

bool CMpegVideoAssembler::noteNumber(const CBuffer& packet)
{
    // True only for a gap right behind a marker; a gap inside a picture is found by consecutive()
    // in complete.
    const bool missingAfterEnd =
        m_lastNumber >= 0 && m_lastEnded && SequenceDistance(m_lastNumber, packet.frameNumber) != 1;
    m_lastNumber = packet.frameNumber;
    m_lastEnded = packet.flags & CBuffer::kRtpMarker;
    return missingAfterEnd;
}

int CMpegVideoAssembler::startFrame(CBuffer& packet, CBuffer& output)
{
    m_waiting = false;
    m_frame = std::make_unique<CPacketList>(packet.timeMs, HeaderOf(packet).pictureType,
                                            static_cast<int32_t>(kPayloadHeaderBytes));
    m_frame->add(packet);
    if ((packet.flags & CBuffer::kRtpMarker) && complete(output))
        return kFrameComplete;
    return kNeedMore;
}

int CMpegVideoAssembler::addPacket(CBuffer& packet, CBuffer& output)
{
    try {
        // Runs before the early returns, so packets that carry no picture data still count in the
        // sequence.
        const bool missingAfterEnd = noteNumber(packet);
        const PayloadView payload = PacketPayload(packet);
        if (payload.size < kPayloadHeaderBytes)
            return kNeedMore;
        const uint8_t* data = payload.bytes + kPayloadHeaderBytes;
        const size_t size = payload.size - kPayloadHeaderBytes;
        if ((packet.flags & CBuffer::kRtpMarker) && StartCode(data, size, 0) && data[3] == kUserPrefix) {
            if (size <= kMaxPrefixData) {
                std::memcpy(m_prefix, data, size);
                std::memset(m_prefix + size, 0, 4);
                m_prefixBytes = size + 4;
                return kNeedMore;
            }
            m_prefixBytes = 0;
        }
        // A picture begins with the packet that holds its header, whatever
        // its time stamp: senders may stamp the I and P pictures alike.
        const bool pictureStart = isPictureStart(packet);
        // Packets missing between a picture's last packet and the next
        // picture's first held whole pictures; which ones is unknown, so
        // it is as after a lost anchor.
        if (missingAfterEnd && pictureStart)
            m_pLost = true;
        if (m_rejectedTime) {
            // The rest of a rejected picture passes unseen; any other packet
            // is of the pictures after it.
            if (*m_rejectedTime == packet.timeMs && !pictureStart) {
                output.setFormat(&m_format);
                return kNeedMore;
            }
            m_rejectedTime.reset();
        }
        if (!m_waiting && m_frame) {
            if (pictureStart) {
                // The frame in progress lost its end.
                dropFrameWithLoss();
                return startFrame(packet, output);
            }
            if (m_frame->timeStamp() != packet.timeMs) {
                // Two pictures are damaged: the one in progress has no end, and this packet's has
                // no start. The rest of the second is then recognised by its time and passed over.
                m_rejectedTime = packet.timeMs;
                dropFrameWithLoss();
                noteLoss(HeaderOf(packet).pictureType);
                return kFrameError;
            }
            m_frame->add(packet);
            if ((packet.flags & CBuffer::kRtpMarker) && complete(output))
                return kFrameComplete;
            return kNeedMore;
        }
        if (!m_waiting || pictureStart)
            return startFrame(packet, output);
        // Between frames a packet without data loses nothing.
        if (size == 0)
            return kNeedMore;
        // This packet comes from a picture whose start was lost. Its time is kept so that the
        // packets after it don't report the same loss again.
        noteLoss(HeaderOf(packet).pictureType);
        m_rejectedTime = packet.timeMs;
        return kFrameError;
    } catch (const std::bad_alloc&) {
        m_frame.reset();
        m_waiting = true;
        return kFrameError;
    }
}

void CMpegVideoAssembler::insertGop(ox::ByteWriter& w)
{
    if (!m_sequenceBlock.empty()) {
        w.bytes(m_sequenceBlock.data(), m_sequenceBlock.size());
        m_headerSent = true;
    }
    const uint8_t gop[] = {0x00, 0x00, 0x01, kGopStart, 0x80, 0x08, 0x00,
                           static_cast<uint8_t>(m_closedGop | kBrokenLinkBit)};
    w.bytes(gop, sizeof gop);
    // Temporal references count from 0 again after a GOP header.
    m_lastIP = 0;
    m_lastB = -1;
}

bool CMpegVideoAssembler::complete(CBuffer& output)
{
    // This refers into m_frame, which dropFrameWithLoss frees, so each drop below must return at
    // once.
    const CBuffer& last = m_frame->at(m_frame->count() - 1);
    const MpegVideoHeader fh = PictureHeaderOf(*m_frame);
    const int t = fh.pictureType;
    if (t == kTypeB)
        m_noBSeen = false;
    if (t > kTypeI && (m_iLost || m_pLost)) {
        dropFrameWithLoss();
        return false;
    }
    if (t == kTypeI) {
        // The B pictures that lead an open GOP refer to the anchor before
        // its I picture: after a loss that anchor is gone or damaged.
        m_leadingBBroken = (m_iLost || m_pLost || !m_anchorSeen) && !m_closedGop;
        m_anchorSeen = true;
        m_iLost = false;
        m_pLost = false;
    } else if (t == kTypeP) {
        m_leadingBBroken = false;
    } else if (t == kTypeB && m_leadingBBroken) {
        dropFrameWithLoss();
        return false;
    }
    if (!(last.flags & CBuffer::kRtpMarker) || !m_frame->consecutive()) {
        dropFrameWithLoss();
        return false;
    }
    // Room for the slices, the sequence block, the prefix, an inserted GOP
    // header (8), a synthesised picture header (9) and the closing zeros (4).
    const size_t needed = m_frame->totalBytes() + m_sequenceBlock.size() + m_prefixBytes + 8 + 9 + 4;
    EnsureBlock(output, needed);
    ox::ByteWriter w(output.data, static_cast<size_t>(output.capacity));
    w.bytes(m_prefix, m_prefixBytes);
    output.flags = 0;
    output.offset = 0;
    // The prefix is spent here; a picture dropped by the tests above leaves it for the next one.
    m_prefixBytes = 0;

    const CBuffer& first = m_frame->at(0);
    const PayloadView fp = PacketPayload(first);
    const uint8_t* fdata = fp.bytes + kPayloadHeaderBytes;
    // addPacket turns away payloads shorter than the header, so this can't wrap below zero.
    const size_t fsize = fp.size - kPayloadHeaderBytes;
    const bool startsWithCode = StartCode(fdata, fsize, 0);
    if (fh.beginOfSlice && fp.size > 7 && startsWithCode && fdata[3] == kSequenceStart) {
        m_headerSent = true;
        m_lastIP = fh.temporalReference;
        m_lastB = -1;
    } else if (fh.beginOfSlice && fp.size > 7 && startsWithCode && fdata[3] == kGopStart) {
        if (!m_sequenceBlock.empty()) {
            w.bytes(m_sequenceBlock.data(), m_sequenceBlock.size());
            m_headerSent = true;
        }
        m_lastIP = fh.temporalReference;
        m_lastB = -1;
    } else {
        // Both counters rise with each picture that gets here and hold the lowest reference
        // expected next. In the coding order I0 P3 B1 B2 P6, m_lastIP goes from 3 through 4 and 5
        // to 6, so P6 passes. A lower reference means that the count has restarted without a GOP
        // header in front, and insertGop supplies one.
        ++m_lastIP;
        ++m_lastB;
        const int32_t tr = fh.temporalReference;
        if (fh.pictureType > kTypeP) {
            if (tr < m_lastB)
                insertGop(w);
            m_lastB = tr;
        } else {
            if (tr < m_lastIP)
                insertGop(w);
            m_lastIP = tr;
        }
        if (!(startsWithCode && fdata[3] == kPictureStart)) {
            const int type = fh.pictureType;
            // For a P picture with temporal reference 5, bytes five and six are 0x01 and 0x50, the
            // reverse of what PictureHeaderOf reads.
            const uint8_t head[] = {0x00, 0x00, 0x01, kPictureStart, static_cast<uint8_t>(tr >> 2),
                                    static_cast<uint8_t>(((tr & 3) << 6) | ((type & 7) << 3)), 0x00};
            w.bytes(head, sizeof head);
            if (type == kTypeI) {
                w.u8(0x00);
            } else {
                // The three bits of ffc lie across two bytes: with ffv 0, an ffc of 3 puts 0x01
                // here and 0x80 in the next byte. In a B picture with fbv 0 and bfc 2 that next
                // byte becomes 0x90.
                w.u8(static_cast<uint8_t>((fh.ffv << 2) | (fh.ffc >> 1)));
                uint8_t tail = static_cast<uint8_t>((fh.ffc & 1) << 7);
                if (type == kTypeB)
                    tail = static_cast<uint8_t>(tail | (fh.fbv << 6) | (fh.bfc << 3));
                w.u8(tail);
            }
        }
    }
    // A decoder can't start without a sequence header, so no picture goes out until one has been
    // written.
    if (!m_headerSent) {
        dropFrameWithLoss();
        return false;
    }
    bool copied = false;
    bool inGroup = false;
    for (size_t i = 0; i < m_frame->count(); ++i) {
        const CBuffer& packet = m_frame->at(i);
        const MpegVideoHeader h = HeaderOf(packet);
        const PayloadView p = PacketPayload(packet);
        // Copying starts at a packet that begins a slice and goes on through the one that ends it,
        // so a begin, a middle and an end are copied together. A packet outside such a group is
        // skipped.
        if (!inGroup && !h.beginOfSlice)
            continue;
        inGroup = true;
        w.bytes(p.bytes + kPayloadHeaderBytes, p.size - kPayloadHeaderBytes);
        if (h.endOfSlice) {
            inGroup = false;
            copied = true;
        }
    }
    if (m_format.width != m_sequenceWidth || m_format.height != m_sequenceHeight) {
        m_format.width = m_sequenceWidth;
        m_format.height = m_sequenceHeight;
    }
    uint32_t flags = 0;
    if (m_noBSeen)
        flags |= CBuffer::kNoBSeen;
    if (t == kTypeI)
        flags |= CBuffer::kSync;
    if (t == kTypeB)
        flags |= CBuffer::kBPicture;
    if (t == kTypeI && m_leadingBBroken)
        flags |= CBuffer::kLeadingBDropped;
    output.flags = flags;
    w.zeros(4);
    output.length = static_cast<int32_t>(w.position());
    output.setFormat(&m_format);
    output.timeMs = m_frame->timeStamp();
    output.frameNumber = m_counter++;
    // The picture is over even when the result is false, as it is when no slice was finished or
    // the writer failed, so the state is cleared in both cases.
    m_waiting = true;
    m_frame.reset();
    return copied && w.ok();
}
