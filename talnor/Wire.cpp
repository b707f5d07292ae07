/*
 * Builds the fixed-size messages a client sends and reads what a server or relay answers, with no
 * socket and no shared state. The put and get helpers move integers byte by byte, so the result
 * doesn't depend on the host's byte order. A reply goes through parseReply first;
 * headerLengthValid and then headerVersionValid judge the header it copied out. parseRelayAnswer
 * makes these header checks itself.
 */
#include "talnor/Wire.h"

#include <arpa/inet.h>

#include <cstring>

namespace talnor {
namespace {

void put32(uint8_t* p, uint32_t v)
{
    // Lowest byte first: 113 goes out as 71 00 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a byte promoted to int and shifted by 24 could
    // reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Network-order addresses go out as their bytes in memory.
void putAddress(uint8_t* p, uint32_t networkOrder)
{
    std::memcpy(p, &networkOrder, 4);
}

} // namespace

std::array<uint8_t, kStartRequestBytes> buildStartRequest(const StartRequest& r)
{
    // The fields are packed without gaps: 4 + 5 single bytes = 9, + 4 = 13, + 48 = 61, + 2 = 63, +
    // 48 = 111, + 2 = 113.
    std::array<uint8_t, kStartRequestBytes> out{};
    put32(out.data(), uint32_t(kStartRequestBytes));
    out[4] = kRequestMarker;
    out[5] = r.streamKind;
    out[6] = r.protocolCode;
    out[7] = r.channel;
    out[8] = r.clientIndex;
    putAddress(out.data() + 9, r.localAddress);
    std::memcpy(out.data() + 13, r.user1.data.data(), kUserBlockBytes);
    put16(out.data() + 61, uint16_t(r.user1.length));
    std::memcpy(out.data() + 63, r.user2.data.data(), kUserBlockBytes);
    put16(out.data() + 111, uint16_t(r.user2.length));
    return out;
}

LinkChoice linkChoice(uint8_t linkMode, bool relayForm)
{
    // Starts as plain TCP, which the TCP modes and unknown modes keep. In relay form only
    // multicast makes a difference, and secondConnection stays false.
    LinkChoice c;
    if (relayForm) {
        c.protocolCode = kCodeRelay;
        c.relayTransport = linkMode == kLinkMulticast ? kRelayTransportMulticast : kRelayTransportTcp;
        return c;
    }
    switch (linkMode) {
    case kLinkUdp:
        c.protocolCode = kCodeUdp;
        break;
    case kLinkMulticast:
        c.protocolCode = kCodeMulticast;
        break;
    case kLinkSecondConnection:
        c.secondConnection = true;
        break;
    case kLinkServerChoice:
        c.protocolCode = kCodeServerChoice;
        break;
    default:
        break;
    }
    return c;
}

ReplyParse parseReply(const uint8_t* bytes, size_t size, Reply& out, size_t& consumed)
{
    // Zero unless a whole reply was read, so a caller that advances by it keeps partial data.
    consumed = 0;
    if (size < 4)
        return ReplyParse::eNeedMore;
    const uint32_t length = get32(bytes);
    // Checked before waiting for the rest, so a wild length fails after four bytes. The lower
    // bound also keeps the subtraction below from wrapping.
    if (length < kReplyHeadBytes || length > kReplyMaxBytes)
        return ReplyParse::eBadLength;
    if (size < length)
        return ReplyParse::eNeedMore;
    out = Reply{};
    out.length = length;
    out.kind = int8_t(bytes[4]);
    out.result = int8_t(bytes[5]);
    out.headerLength = int8_t(bytes[7]);
    // A header that doesn't fit stays empty though the parse succeeds; headerLengthValid then
    // fails on the size. With a length of 48, a header length of 41 exceeds the 40 bytes left.
    if (out.headerLength > 0 && size_t(out.headerLength) <= length - kReplyHeadBytes)
        out.header.assign(bytes + kReplyHeadBytes, bytes + kReplyHeadBytes + out.headerLength);
    consumed = length;
    return ReplyParse::eOk;
}

bool headerLengthValid(const Reply& reply)
{
    return reply.headerLength >= kHeaderMinBytes && reply.headerLength <= kHeaderMaxBytes &&
           reply.header.size() == size_t(reply.headerLength);
}

bool headerVersionValid(const std::vector<uint8_t>& header)
{
    // The version ends at offset 8 + 4 = 12.
    return header.size() >= 12 && get32(header.data() + 8) >= kOldestHeaderVersion;
}

std::array<uint8_t, kRelayStepBytes> buildRelayStep(uint32_t deviceAddress, uint32_t secondRelay, uint8_t transport)
{
    std::array<uint8_t, kRelayStepBytes> out{};
    put32(out.data(), uint32_t(kRelayStepBytes));
    putAddress(out.data() + 4, deviceAddress);
    putAddress(out.data() + 8, secondRelay);
    out[12] = transport;
    return out;
}

RelayAnswer parseRelayAnswer(const uint8_t* bytes, size_t size, std::vector<uint8_t>& header)
{
    header.clear();
    if (size != kRelayAnswerBytes || get32(bytes) != kRelayAnswerBytes)
        return RelayAnswer::eBadLength;
    if (bytes[5] != 0)
        return RelayAnswer::eRefused;
    const int8_t headerLength = int8_t(bytes[7]);
    // At most 100 bytes from offset 8 end at 108, inside the 128 received.
    if (headerLength < kHeaderMinBytes || headerLength > kHeaderMaxBytes)
        return RelayAnswer::eBadHeaderLength;
    header.assign(bytes + 8, bytes + 8 + headerLength);
    return headerVersionValid(header) ? RelayAnswer::eOk : RelayAnswer::eOldHeader;
}

std::array<uint8_t, kAudioRequestBytes> buildAudioRequest(uint8_t channel)
{
    std::array<uint8_t, kAudioRequestBytes> out{};
    put32(out.data(), uint32_t(kAudioRequestBytes));
    out[4] = kRequestMarker;
    out[5] = 3;
    out[6] = 19;
    out[7] = channel;
    return out;
}

bool parseIpv4(const char* text, uint32_t& address)
{
    if (!text)
        return false;
    // On failure `address` keeps its old value.
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1)
        return false;
    address = a.s_addr;
    return true;
}

} // namespace talnor
