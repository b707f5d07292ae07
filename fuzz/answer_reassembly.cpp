// Fuzzes answer reassembly: the same received bytes, cut into the same
// chunks, go through the contiguous answer buffer and the ring reader; both
// must deliver the same answers, and every payload must lie in what arrived.
// Input: byte 0 picks the chunk sizes, the rest is the received stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/QuietLogs.h"

#include "lib_communication/net/OxlenSocket.h"

namespace {
struct Answer {
    uint16_t target, com, ident, ack;
    uint32_t lParam;
    std::vector<uint8_t> payload;
    bool operator==(const Answer&) const = default;
};

Answer take(const CMoxialCommand& h, const uint8_t* payload)
{
    Answer a{h.getTarget(), h.getCom(), h.getIdent(), h.getAck(), h.getLParam(), {}};
    if (h.getDataLen())
        a.payload.assign(payload, payload + h.getDataLen());
    return a;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Header lines would only slow the run down.
    QuietLogs({"Quillo"});
    if (size < 1 || size > 1 << 16)
        return 0;
    const size_t chunk = 1 + (data[0] & 0x3F) * 3;
    const uint8_t* stream = data + 1;
    size_t left = size - 1;

    CAnswerBuffer flat;
    CRingAnswerReader ring(64);
    std::vector<Answer> fromFlat, fromRing;

    while (left > 0) {
        int n = static_cast<int>(left < chunk ? left : chunk);
        CByteBuffer& storage = flat.storage();
        if (!storage.reserve(n))
            return 0;
        std::memcpy(storage.end(), stream, static_cast<size_t>(n));
        storage.addLength(n);
        CRingBuffer& r = ring.ring();
        if (r.freeBytes() < n && !r.grow(n))
            return 0;
        if (!r.write(stream, n))
            __builtin_trap();
        stream += n;
        left -= static_cast<size_t>(n);

        for (int guard = 0; guard < 1000; ++guard) {
            bool a = flat.isComplete();
            bool b = ring.isComplete();
            if (a != b || flat.protocolError() != ring.protocolError())
                __builtin_trap();
            if (!a)
                break;
            fromFlat.push_back(take(*flat.header(), flat.payload()));
            const uint8_t* p = ring.payload();
            if (!p && ring.payloadLength())
                __builtin_trap();
            fromRing.push_back(take(*ring.header(), p));
            flat.removeAnswer();
            ring.removeAnswer();
        }
        if (flat.protocolError())
            break;
    }
    if (!(fromFlat == fromRing))
        __builtin_trap();
    return 0;
}
