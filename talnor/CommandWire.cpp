/*
 * Builds and checks the small byte blocks exchanged with a server, and holds user messages until
 * they are read. The builders start from zeroed blocks, so a byte they do not set goes out as 0. A
 * refused payload gives an empty vector, which the caller has to test for before sending. The
 * parsers compare the length field with the bytes received before they rely on it. MessageRing
 * locks itself, but SequenceFilter does not, so calls on one filter must not overlap.
 */
#include "talnor/CommandWire.h"

#include <algorithm>
#include <cstring>

namespace talnor {
namespace {

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putAddress(uint8_t* p, uint32_t networkOrder) { std::memcpy(p, &networkOrder, 4); }

// Puts the payload after `extra` header bytes and counts both in the length field: 5 payload bytes
// with the direct header of 11 give a block of 16. The callers fill in the addresses from byte 7
// on, which just fit: one ends at 11, three end at 19.
std::vector<uint8_t> userCommand(const uint8_t* payload, size_t size, size_t extra)
{
    if (!payload || size == 0 || size > kUserPayloadMaxBytes)
        return {};
    std::vector<uint8_t> v(size + extra, 0);
    putLe32(v.data(), uint32_t(v.size()));
    v[4] = kEventMarker;
    v[6] = kCommandUser;
    std::memcpy(v.data() + extra, payload, size);
    return v;
}

} // namespace

bool SequenceFilter::accept(uint32_t ssrc, uint16_t sequence)
{
    if (!m_started || ssrc != m_ssrc) {
        m_started = true;
        m_ssrc = ssrc;
        m_last = sequence;
        return true;
    }
    // The window tells a late packet from a wrapped counter. After 100, number 90 is 10 behind and
    // is dropped, as is a second 100. After 65535, number 0 is 65535 behind, more than 40000, so
    // it is taken as the next one. A higher number is accepted however large the gap.
    if (m_last >= sequence && m_last - sequence <= kSequenceWindow)
        return false;
    m_last = sequence;
    return true;
}

std::array<uint8_t, kHeartbeatBytes> buildHeartbeat(uint32_t serverAddress, uint8_t channel, uint8_t clientIndex)
{
    std::array<uint8_t, kHeartbeatBytes> b{};
    b[0] = kHeartbeatMarker;
    putAddress(b.data() + 4, serverAddress);
    b[8] = channel;
    b[9] = clientIndex;
    return b;
}

bool heartbeatAnswered(const uint8_t* bytes, size_t size)
{
    // The request leaves this word 0, so a plain echo of it does not count as an answer.
    return bytes && size == kHeartbeatBytes && le32(bytes + 16) == 1;
}

std::array<uint8_t, kShortCommandBytes> buildShortCommand(uint8_t command, uint8_t first, uint8_t second,
                                                          uint32_t localAddress)
{
    std::array<uint8_t, kShortCommandBytes> b{};
    putLe32(b.data(), kShortCommandBytes);
    b[4] = kEventMarker;
    b[6] = command;
    b[7] = first;
    b[8] = second;
    putAddress(b.data() + 9, localAddress);
    return b;
}

std::array<uint8_t, kChannelQueryBytes> buildChannelQuery()
{
    std::array<uint8_t, kChannelQueryBytes> b{};
    putLe32(b.data(), kChannelQueryBytes);
    b[4] = kEventMarker;
    b[6] = kCommandChannelQuery;
    return b;
}

std::optional<int8_t> parseChannelAnswer(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 6 || le32(bytes) < 6 || le32(bytes) > size || bytes[4] != kChannelAnswerMarker)
        return std::nullopt;
    return int8_t(bytes[5]);
}

std::vector<uint8_t> buildUserCommand(const uint8_t* payload, size_t size, uint32_t localAddress)
{
    std::vector<uint8_t> v = userCommand(payload, size, kUserCommandDirectExtra);
    if (!v.empty())
        putAddress(v.data() + 7, localAddress);
    return v;
}

std::vector<uint8_t> buildUserCommandRelay(const uint8_t* payload, size_t size, uint32_t localAddress,
                                           uint32_t deviceAddress, uint32_t secondRelay)
{
    std::vector<uint8_t> v = userCommand(payload, size, kUserCommandRelayExtra);
    if (!v.empty()) {
        putAddress(v.data() + 7, localAddress);
        putAddress(v.data() + 11, deviceAddress);
        putAddress(v.data() + 15, secondRelay);
    }
    return v;
}

std::optional<ServerMessage> parseServerMessage(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 5 || size > kServerMessageMaxBytes)
        return std::nullopt;
    const uint32_t length = le32(bytes);
    if (length > size)
        return std::nullopt;
    ServerMessage m;
    if (bytes[4] == kEventMarker) {
        if (length < 7)
            return std::nullopt;
        m.kind = ServerMessage::Kind::eEvent;
        m.code = bytes[5];
        m.channel = int8_t(bytes[6]);
        return m;
    }
    if (bytes[4] == kUserMessageMarker) {
        // The test against 7 comes first because length is unsigned: with 5, length - 6 would wrap
        // to a huge value. The longest block accepted here is 906 bytes, 6 of header and 900 of
        // payload.
        if (length < 7 || length - 6 > kUserPayloadMaxBytes)
            return std::nullopt;
        m.kind = ServerMessage::Kind::eUser;
        m.payload.assign(bytes + 6, bytes + length);
        return m;
    }
    return std::nullopt;
}

void MessageRing::store(const std::string& sender, const uint8_t* payload, size_t size)
{
    size = std::min(size, kUserPayloadMaxBytes);
    if (!payload || size == 0)
        return;
    std::lock_guard hold(m_lock);
    if (m_write >= kMessageRingEntries)
        m_write = 0;
    // Overwriting the oldest unread message: reading goes on with the next oldest.
    if (!m_entries[m_write].payload.empty() && (m_read >= kMessageRingEntries ? 0 : m_read) == m_write)
        m_read = m_write + 1;
    m_entries[m_write].sender = sender;
    m_entries[m_write].payload.assign(payload, payload + size);
    ++m_write;
}

bool MessageRing::read(std::string* sender, uint8_t* payload, uint16_t* size)
{
    if (!payload)
        return false;
    std::lock_guard hold(m_lock);
    if (m_read >= kMessageRingEntries)
        m_read = 0;
    Entry& e = m_entries[m_read];
    if (e.payload.empty())
        return false;
    std::memcpy(payload, e.payload.data(), e.payload.size());
    if (size)
        *size = uint16_t(e.payload.size());
    if (sender)
        *sender = e.sender;
    // The empty payload marks the slot as read; without it the same message would be delivered
    // again after a full turn of the ring.
    e.payload.clear();
    ++m_read;
    return true;
}

} // namespace talnor
