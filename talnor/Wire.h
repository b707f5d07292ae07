// The wire formats between a client and a stream server: the start request,
// the reply with its stream header, the relay step and its answer, and the
// audio request of the second connection. Integers are little-endian,
// addresses in network byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talnor {

inline constexpr size_t kStartRequestBytes = 113;
inline constexpr size_t kRelayStepBytes = 13;
inline constexpr size_t kRelayAnswerBytes = 128;
inline constexpr size_t kAudioRequestBytes = 8;
inline constexpr size_t kReplyHeadBytes = 8;     // length, kind, result, unused, header length
inline constexpr size_t kReplyMaxBytes = 209;    // the longest reply a server sends
inline constexpr int32_t kHeaderMinBytes = 40;
inline constexpr int32_t kHeaderMaxBytes = 100;
inline constexpr uint32_t kOldestHeaderVersion = 0x20020204;
inline constexpr uint8_t kRequestMarker = '<';
inline constexpr size_t kUserBlockBytes = 48;

// Reply kinds.
inline constexpr int8_t kReplyMulticast = 1;
inline constexpr int8_t kReplyUdp = 4;
inline constexpr int8_t kReplyTcp = 7;
inline constexpr int8_t kReplyRefused = 13;
inline constexpr int8_t kReplyRelay = 21;

// Protocol codes of the start request.
inline constexpr uint8_t kCodeMulticast = 0;
inline constexpr uint8_t kCodeUdp = 3;
inline constexpr uint8_t kCodeTcp = 6;
inline constexpr uint8_t kCodeServerChoice = 14;
inline constexpr uint8_t kCodeRelay = 20;

// Link modes a client asks for (TalnorClientInfo::linkMode).
enum LinkMode : uint8_t {
    kLinkUdp = 0,
    kLinkTcp = 1,
    kLinkMulticast = 2,
    kLinkTcp3 = 3,
    kLinkSecondConnection = 4,  // TCP with the sound on a second connection
    kLinkServerChoice = 5,
};

// Relay transports.
inline constexpr uint8_t kRelayTransportTcp = 6;
inline constexpr uint8_t kRelayTransportMulticast = 0;

struct UserBlock {
    std::array<uint8_t, kUserBlockBytes> data{};
    int16_t length = 0;
};

struct StartRequest {
    uint8_t streamKind = 0;
    uint8_t protocolCode = kCodeTcp;
    uint8_t channel = 0;
    uint8_t clientIndex = 0;
    uint32_t localAddress = 0; // network byte order
    UserBlock user1;
    UserBlock user2;
};

std::array<uint8_t, kStartRequestBytes> buildStartRequest(const StartRequest& request);

// The protocol code and relay transport a link mode asks for.
struct LinkChoice {
    uint8_t protocolCode = kCodeTcp;
    uint8_t relayTransport = kRelayTransportTcp;
    bool secondConnection = false;
};
LinkChoice linkChoice(uint8_t linkMode, bool relayForm);

// A reply as read by its length field.
struct Reply {
    uint32_t length = 0;
    int8_t kind = 0;
    int8_t result = 0;
    int8_t headerLength = 0;
    std::vector<uint8_t> header; // headerLength bytes when they fit the reply
};

enum class ReplyParse {
    eNeedMore, // fewer bytes than the length field (or the length field itself)
    eOk,
    eBadLength, // the length field is below 8 or above 209
};

// Reads one reply from the start of `bytes`; on eOk `consumed` is its length.
ReplyParse parseReply(const uint8_t* bytes, size_t size, Reply& out, size_t& consumed);

// True when the header length fits the stream-header rule and the reply.
bool headerLengthValid(const Reply& reply);
// True when the stream header's version (at offset 8) is recent enough.
bool headerVersionValid(const std::vector<uint8_t>& header);

std::array<uint8_t, kRelayStepBytes> buildRelayStep(uint32_t deviceAddress, uint32_t secondRelay, uint8_t transport);

enum class RelayAnswer { eOk, eBadLength, eRefused, eBadHeaderLength, eOldHeader };
// Checks a 128-byte relay answer; on eOk (and eOldHeader) `header` holds the
// stream header.
RelayAnswer parseRelayAnswer(const uint8_t* bytes, size_t size, std::vector<uint8_t>& header);

std::array<uint8_t, kAudioRequestBytes> buildAudioRequest(uint8_t channel);

// Dotted IPv4 text to a network-order address; false for anything else.
bool parseIpv4(const char* text, uint32_t& address);

} // namespace talnor
