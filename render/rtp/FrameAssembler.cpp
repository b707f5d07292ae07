/*
 * Orders RTP packets by number and manages the raw blocks that frames are written to. In
 * CReorderWindow, add sorts a packet in and next hands packets out in sequence, or gives up a gap
 * once too many are held or one has waited too long. CPacketList gathers the packets of one frame
 * and compares their numbers through SequenceDistance, so a wrap of the 16-bit range counts as a
 * step forward. The window compares its numbers directly and expects them to be extended beyond 16
 * bits already.
 */
#include "render/rtp/FrameAssembler.h"

#include "core/data/Buffer.h"

#include <algorithm>

CFrameAssembler::~CFrameAssembler() = default;

int64_t SequenceDistance(int64_t a, int64_t b)
{
    // From 65530 to 4 the plain difference is -65526; adding 65536 gives 10.
    if (a > 65435 && b < 100)
        return b - a + 65536;
    return b - a;
}

uint8_t* NewBlock(size_t sizeBytes)
{
    return new uint8_t[sizeBytes];
}

void FreeBlock(uint8_t* block)
{
    delete[] block;
}

void EnsureBlock(CBuffer& output, size_t sizeBytes)
{
    if (output.data && output.capacity >= 0 && static_cast<size_t>(output.capacity) >= sizeBytes)
        return;
    // Allocated before the old block is freed: if the allocation throws, output still holds its
    // valid block and capacity.
    uint8_t* block = NewBlock(sizeBytes);
    FreeBlock(output.data);
    output.data = block;
    output.capacity = static_cast<int32_t>(sizeBytes);
}

PayloadView PacketPayload(const CBuffer& packet)
{
    if (!packet.data || packet.offset < 0 || packet.length <= 0)
        return {};
    return {packet.data + packet.offset, static_cast<size_t>(packet.length)};
}

CPacketList::CPacketList(int64_t timeStamp, int type, int32_t headerBytes)
    : m_time(timeStamp), m_type(type), m_headerBytes(headerBytes)
{
}

CPacketList::~CPacketList() = default;

bool CPacketList::add(const CBuffer& packet)
{
    // A packet of its header alone carries no data but keeps its place in
    // the numbering (a sender may close a slice with one).
    PayloadView payload = PacketPayload(packet);
    if (payload.size < static_cast<size_t>(m_headerBytes))
        return false;
    auto copy = std::make_unique<CBuffer>();
    copy->assign(packet);
    const int64_t number = packet.frameNumber;
    if (m_packets.empty() || SequenceDistance(m_highest, number) > 0) {
        m_packets.push_back(std::move(copy));
        m_highest = number;
    } else {
        // Late or duplicate number. The scan stops at the first packet that follows it: with 5 and
        // 8 held, 6 goes in at index 1 and m_highest stays 8.
        size_t at = m_packets.size();
        for (size_t i = 0; i < m_packets.size(); ++i) {
            if (m_packets[i]->frameNumber == number)
                return false;
            if (SequenceDistance(number, m_packets[i]->frameNumber) > 0) {
                at = i;
                break;
            }
        }
        m_packets.insert(m_packets.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
    }
    m_total += payload.size - static_cast<size_t>(m_headerBytes);
    return true;
}

bool CPacketList::consecutive() const
{
    // An empty list or a single packet passes. Packets missing before the first or after the last
    // do not show here.
    for (size_t i = 1; i < m_packets.size(); ++i)
        if (SequenceDistance(m_packets[i - 1]->frameNumber, m_packets[i]->frameNumber) != 1)
            return false;
    return true;
}

bool CReorderWindow::add(RTPPacket* packet, int64_t number, int64_t nowMs)
{
    // With 100 expected, 3100 is still a gap to wait for, while 3101 restarts the window and
    // becomes the new expected number.
    if (m_expected >= 0 && (number - m_expected > kRestartDistance || m_expected - number > kRestartDistance)) {
        restart();
    }
    if (m_expected < 0)
        m_expected = number;
    if (number < m_expected)
        return false;
    const auto at = std::lower_bound(m_held.begin(), m_held.end(), number,
                                     [](const Held& h, int64_t n) { return h.number < n; });
    if (at != m_held.end() && at->number == number)
        return false;
    m_held.insert(at, Held{number, nowMs, packet});
    return true;
}

void CReorderWindow::restart()
{
    for (const Held& h : m_held)
        m_restarted.push_back(h.packet);
    m_held.clear();
    m_expected = -1;
}

RTPPacket* CReorderWindow::next(int64_t nowMs)
{
    if (!m_restarted.empty()) {
        RTPPacket* packet = m_restarted.front();
        m_restarted.pop_front();
        return packet;
    }
    if (m_held.empty())
        return nullptr;
    const Held& first = m_held.front();
    if (first.number != m_expected) {
        // m_held is sorted by number, not by arrival, so the longest wait has to be searched for.
        int64_t oldest = first.arrivedMs;
        for (const Held& h : m_held)
            oldest = std::min(oldest, h.arrivedMs);
        // kInOrderOnly is tested first because subtracting from INT64_MIN would overflow.
        if (m_held.size() <= kMaxHeldPackets && (nowMs == kInOrderOnly || nowMs - oldest < kMaxWaitMs))
            return nullptr;
        // With 10 expected and 13 in front, three numbers are given up; 14 can then follow without
        // a wait.
        m_givenUp += static_cast<uint64_t>(first.number - m_expected);
    }
    RTPPacket* packet = first.packet;
    // first refers into m_held, so it must be read before pop_front.
    m_expected = first.number + 1;
    m_held.pop_front();
    return packet;
}

int64_t CReorderWindow::waitMs(int64_t nowMs) const
{
    if (!m_restarted.empty())
        return 0;
    if (m_held.empty())
        return -1;
    int64_t oldest = m_held.front().arrivedMs;
    for (const Held& h : m_held)
        oldest = std::min(oldest, h.arrivedMs);
    // Limited to 0 so that an overdue packet is not mistaken for the -1 of an empty window.
    return std::max<int64_t>(0, oldest + kMaxWaitMs - nowMs);
}

std::vector<RTPPacket*> CReorderWindow::takeHeld()
{
    // Worked out before takeAll, which empties m_held and resets m_expected. With 10 expected and
    // 12 and 13 held, the next expected number is 14.
    const int64_t expected = m_held.empty() ? m_expected : std::max(m_expected, m_held.back().number + 1);
    std::vector<RTPPacket*> all = takeAll();
    m_expected = expected;
    return all;
}

std::vector<RTPPacket*> CReorderWindow::takeAll()
{
    std::vector<RTPPacket*> all(m_restarted.begin(), m_restarted.end());
    m_restarted.clear();
    for (const Held& h : m_held)
        all.push_back(h.packet);
    m_held.clear();
    m_expected = -1;
    return all;
}
