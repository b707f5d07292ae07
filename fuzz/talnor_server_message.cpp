// Fuzzes the reading of blocks servers send to the client: server messages
// (events and user messages, which go into the message ring) and the channel
// answer. What is taken must lie inside the block and fit the ring's payload.
#include <cstddef>
#include <cstdint>

#include "talnor/CommandWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace talnor;
    if (size > kServerMessageMaxBytes)
        return 0;
    static MessageRing ring;
    if (const auto m = parseServerMessage(data, size)) {
        if (m->payload.size() > kUserPayloadMaxBytes || m->payload.size() + 6 > size)
            __builtin_trap();
        if (m->kind == ServerMessage::Kind::eUser) {
            if (m->payload.empty())
                __builtin_trap();
            ring.store("127.0.0.1", m->payload.data(), m->payload.size());
            uint8_t out[kUserPayloadMaxBytes];
            uint16_t got = 0;
            while (ring.read(nullptr, out, &got))
                if (got > kUserPayloadMaxBytes)
                    __builtin_trap();
        }
    }
    (void)parseChannelAnswer(data, size);
    return 0;
}
