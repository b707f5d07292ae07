// Fuzzes the client's reading of server replies and relay answers: the
// input is what a server sent on the main connection. Replies are taken one
// after another by their length field, as the client thread does; the first
// 128 bytes are also read as a relay answer. Nothing may be read outside the
// input, and what is accepted must be whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "talnor/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    size_t at = 0;
    for (int replies = 0; replies < 1000 && at < size; ++replies) {
        talnor::Reply reply;
        size_t consumed = 0;
        const talnor::ReplyParse r = talnor::parseReply(data + at, size - at, reply, consumed);
        if (r != talnor::ReplyParse::eOk)
            break;
        if (consumed < talnor::kReplyHeadBytes || consumed > talnor::kReplyMaxBytes || consumed > size - at)
            __builtin_trap();
        if (talnor::headerLengthValid(reply) &&
            (reply.header.size() != size_t(reply.headerLength) || reply.header.size() > consumed - 8))
            __builtin_trap();
        (void)talnor::headerVersionValid(reply.header);
        at += consumed;
    }
    std::vector<uint8_t> header;
    const size_t answerBytes = size < talnor::kRelayAnswerBytes ? size : talnor::kRelayAnswerBytes;
    const talnor::RelayAnswer a = talnor::parseRelayAnswer(data, answerBytes, header);
    if (a == talnor::RelayAnswer::eOk && (header.size() < 40 || header.size() > 100))
        __builtin_trap();
    return 0;
}
