// The small wire formats beside the stream: the datagram stream's sequence
// filter and heartbeat, short commands, the channel query, user commands and
// the messages servers send to the client. Integers little-endian, addresses
// in network byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talnor {

inline constexpr size_t kHeartbeatBytes = 20;
inline constexpr size_t kShortCommandBytes = 13;
inline constexpr size_t kChannelQueryBytes = 8;
inline constexpr size_t kUserPayloadMaxBytes = 900;
inline constexpr size_t kUserCommandDirectExtra = 11;
inline constexpr size_t kUserCommandRelayExtra = 19;
inline constexpr size_t kServerMessageMaxBytes = 1000;
inline constexpr size_t kMessageRingEntries = 100;
inline constexpr uint8_t kHeartbeatMarker = 'D';
inline constexpr uint8_t kEventMarker = '<';
inline constexpr uint8_t kUserMessageMarker = 'A';
inline constexpr uint8_t kChannelAnswerMarker = 0x0A;
// Sequence numbers this far behind the last accepted one are old.
inline constexpr uint32_t kSequenceWindow = 40000;

// Short command numbers.
inline constexpr uint8_t kCommandStopMulticast = 2;
inline constexpr uint8_t kCommandStopUdp = 5;
inline constexpr uint8_t kCommandChannelQuery = 10;
inline constexpr uint8_t kCommandUser = 11;
inline constexpr uint8_t kCommandShut = 12;
inline constexpr uint8_t kCommandStopMulticastRelay = 22;
inline constexpr uint8_t kCommandCleanBuffer = 26;

// Drops repeated and old RTP packets. The first packet of a stream is taken
// whatever its number, and a new SSRC (a restarted server) starts again.
class SequenceFilter {
public:
    bool accept(uint32_t ssrc, uint16_t sequence);

private:
    bool m_started = false;
    uint32_t m_ssrc = 0;
    uint32_t m_last = 0;
};

std::array<uint8_t, kHeartbeatBytes> buildHeartbeat(uint32_t serverAddress, uint8_t channel, uint8_t clientIndex);
// True for exactly 20 bytes whose word at 16 is 1.
bool heartbeatAnswered(const uint8_t* bytes, size_t size);

std::array<uint8_t, kShortCommandBytes> buildShortCommand(uint8_t command, uint8_t first, uint8_t second,
                                                          uint32_t localAddress);
std::array<uint8_t, kChannelQueryBytes> buildChannelQuery();
// The channel count of an answer, when its length fits and its marker is right.
std::optional<int8_t> parseChannelAnswer(const uint8_t* bytes, size_t size);

// Empty when the payload is empty or longer than 900 bytes.
std::vector<uint8_t> buildUserCommand(const uint8_t* payload, size_t size, uint32_t localAddress);
std::vector<uint8_t> buildUserCommandRelay(const uint8_t* payload, size_t size, uint32_t localAddress,
                                           uint32_t deviceAddress, uint32_t secondRelay);

struct ServerMessage {
    enum class Kind { eEvent, eUser } kind = Kind::eEvent;
    uint8_t code = 0;
    int8_t channel = 0;
    std::vector<uint8_t> payload;  // user message
};
// One block a server sent: an event needs 7 bytes, a user message 1 to 900
// payload bytes; the length field may not exceed what was read.
std::optional<ServerMessage> parseServerMessage(const uint8_t* bytes, size_t size);

// The ring of user messages: the oldest unread one is read first; when it
// wraps, unread entries are overwritten.
class MessageRing {
public:
    void store(const std::string& sender, const uint8_t* payload, size_t size);
    // False when the entry at the read position is empty.
    bool read(std::string* sender, uint8_t* payload, uint16_t* size);

private:
    struct Entry {
        std::string sender;
        std::vector<uint8_t> payload;  // empty: nothing unread
    };
    std::mutex m_lock;  // guards everything below
    std::array<Entry, kMessageRingEntries> m_entries;
    size_t m_write = 0;
    size_t m_read = 0;
};

} // namespace talnor
