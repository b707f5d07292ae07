#include "render/rtp/FrameAssembler.h"

#include "core/data/Buffer.h"

CFrameAssembler::~CFrameAssembler() = default;

int64_t SequenceDistance(int64_t a, int64_t b)
{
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
    PayloadView payload = PacketPayload(packet);
    if (payload.size == 0 || payload.size <= static_cast<size_t>(m_headerBytes))
        return false;
    auto copy = std::make_unique<CBuffer>();
    copy->assign(packet);
    const int64_t number = packet.frameNumber;
    if (m_packets.empty() || SequenceDistance(m_highest, number) > 0) {
        m_packets.push_back(std::move(copy));
        m_highest = number;
    } else {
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
    for (size_t i = 1; i < m_packets.size(); ++i)
        if (SequenceDistance(m_packets[i - 1]->frameNumber, m_packets[i]->frameNumber) != 1)
            return false;
    return true;
}
