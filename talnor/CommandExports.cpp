// The exports that send short commands to servers.
#include <cstring>

#include "morvik/Morvik.h"
#include "talnor/Client.h"
#include "talnor/CommandWire.h"
#include "talnor/MessageListener.h"
#include "talnor/ShortCommands.h"
#include "talnor/UserCommands.h"
#include "talnor/Talnor.h"
#include "talnor/Trace.h"
#include "talnor/Wire.h"

using namespace talnor;

namespace {

constexpr size_t kAddressTextLimit = 64;
constexpr int32_t kShutFlagsMax = 0x7F;
constexpr int32_t kSoftwareIndices = 100;

enum CleanKind : int32_t { eCleanLocal = 0, eCleanServer = 1, eCleanBoth = 2 };

// The length is checked before parsing: a terminator must turn up within 64 bytes, so text of up
// to 63 characters reaches parseIpv4 and a longer or unterminated buffer is refused.
bool serverAddress(const char* text, uint32_t& address)
{
    return text && ::strnlen(text, kAddressTextLimit) < kAddressTextLimit && parseIpv4(text, address);
}

// Sends a user command to `device` (directly, or through the pending relays).
int32_t commandToServer(uint32_t device, const uint8_t* payload, uint32_t length)
{
    Settings& s = settings();
    // Taken before the payload is checked, so a call refused for its payload still uses up the
    // relay request and a later command does not inherit those relays.
    const Settings::RelayRequest relay = s.takeRelayRequest();
    if (!payload || length == 0 || length > kUserPayloadMaxBytes)
        return 0;
    const CommandForm direct = [&](uint32_t local) { return buildUserCommand(payload, length, local); };
    if (!relay.pending)
        return sendUserCommand(device, device, s.serverBasePort.load(), direct, direct) ? 1 : 0;
    uint32_t firstRelay = 0, secondRelay = 0;
    // With one relay, secondRelay keeps 0 and that 0 goes into the block; the second text is
    // parsed when the count is 2.
    if (relay.count == 0 || !parseIpv4(relay.first.c_str(), firstRelay) ||
        (relay.count == 2 && !parseIpv4(relay.second.c_str(), secondRelay)))
        return 0;
    const CommandForm viaRelay = [&](uint32_t local) {
        return buildUserCommandRelay(payload, length, local, device, secondRelay);
    };
    return sendUserCommand(device, firstRelay, relay.port, direct, viaRelay) ? 1 : 0;
}

} // namespace

extern "C" {

TALNOR_API int32_t Talnor_ClientCommandtoServer(const char* text, const uint8_t* payload, uint32_t length)
{
    // No C++ exception may leave through the C interface, so a failed allocation, for example,
    // ends as a trace line and 0.
    try {
        uint32_t address = 0;
        if (!serverAddress(text, address)) {
            // A refused address does not get as far as commandToServer, so the relay request is
            // taken here; otherwise it would stay for the next command.
            settings().takeRelayRequest();
            return 0;
        }
        return commandToServer(address, payload, length);
    } catch (...) {
        trace("Talnor: user command failed\n");
        return 0;
    }
}

TALNOR_API int32_t Talnor_ClientCommandtoServer_Handle(int32_t index, const uint8_t* payload, uint32_t length)
{
    try {
        // The range test must come before the table lookup. The shared_ptr keeps the client alive
        // until this call returns, even if the table lets go of it meanwhile.
        const std::shared_ptr<Client> client = index >= 0 && index < kClientCount ? clientTable().at(index) : nullptr;
        if (!client) {
            settings().takeRelayRequest();
            return 0;
        }
        return commandToServer(client->relayForm ? client->deviceAddress : client->serverAddress, payload, length);
    } catch (...) {
        trace("Talnor: user command failed\n");
        return 0;
    }
}

TALNOR_API int32_t Talnor_ClientShut(const char* text, int32_t flags)
{
    try {
        uint32_t address = 0;
        if (flags < 0 || flags > kShutFlagsMax || !serverAddress(text, address))
            return 0;
        return sendShortCommandTo(address, settings().serverBasePort.load(), kCommandShut, uint8_t(flags), 0) ? 1 : 0;
    } catch (...) {
        trace("Talnor: shut failed\n");
        return 0;
    }
}

TALNOR_API uint16_t Talnor_ClientGetServerChanNum(const char* text)
{
    try {
        uint32_t address = 0;
        if (!serverAddress(text, address))
            return 0;
        std::vector<uint8_t> answer;
        if (!sendShortCommand(address, settings().serverBasePort.load(), [](uint32_t) {
                const auto q = buildChannelQuery();
                return std::vector<uint8_t>(q.begin(), q.end());
            }, &answer))
            return 0;
        const auto channels = parseChannelAnswer(answer.data(), answer.size());
        // The signed count is widened with its sign: 16 gives 16, while a byte of 0xFF is -1 and
        // comes back as 65535. A result of 0 can mean a failed query as well as a count of 0.
        return channels ? uint16_t(int16_t(*channels)) : 0;
    } catch (...) {
        trace("Talnor: channel query failed\n");
        return 0;
    }
}

TALNOR_API int32_t Talnor_ClientCleanBuffer(int32_t index, int32_t kind)
{
    try {
        if (index < 0 || index >= kSoftwareIndices || kind < eCleanLocal || kind > eCleanBoth)
            return 0;
        bool local = true;
        if (kind != eCleanServer)
            local = Vubo_Strova_ResetSourceBuffer(index) != 0;
        if (kind == eCleanLocal)
            return local ? 1 : 0;
        const std::shared_ptr<Client> client = clientTable().at(index);
        if (!client)
            return 0;
        // Reached even when the local reset failed, so the server is still asked to clean; the
        // result is then 0, because both halves must succeed.
        const bool sent = sendShortCommandTo(client->serverAddress, settings().serverBasePort.load(),
                                             kCommandCleanBuffer, client->channel, uint8_t(index));
        return sent && local ? 1 : 0;
    } catch (...) {
        trace("Talnor: clean buffer failed\n");
        return 0;
    }
}

TALNOR_API void Talnor_ClientReadLastMessage(char* sender, uint8_t* payload, uint16_t* length)
{
    try {
        std::string from;
        uint16_t got = 0;
        // With nothing unread no output is written and no status is returned, so a caller can
        // preset *length to 0 to tell: a stored message has at least 1 byte. The payload buffer
        // needs room for 900 bytes, and sender for the whole text with its terminator.
        if (!payload || !messageRing().read(&from, payload, &got))
            return;
        if (length)
            *length = got;
        if (sender)
            std::memcpy(sender, from.c_str(), from.size() + 1);
    } catch (...) {
        trace("Talnor: reading a message failed\n");
    }
}

} // extern "C"
