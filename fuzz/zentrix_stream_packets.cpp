// The Zentrix stream framing over any bytes, delivered in reads of sizes the
// input chooses: every complete packet lies inside what was received, and a
// header above the payload limit stops the framing at once.
#include <cstddef>
#include <cstdint>

#include "media/zentrix/ZentrixStreamConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    ox::CZentrixStreamSocket socket;
    const size_t chunk = 1 + data[0] % 64;
    size_t at = 1;
    while (at < size) {
        const size_t n = size - at < chunk ? size - at : chunk;
        if (!socket.wantsReceive())
            break;
        socket.receiveBytes(data + at, static_cast<int32_t>(n));
        at += n;
        while (socket.packetComplete()) {
            if (socket.payloadLength() > ox::kZentrixMaxPayload ||
                static_cast<int64_t>(socket.payloadLength()) + 8 > socket.bufferedBytes())
                __builtin_trap();
            socket.takePacket();
        }
        if (socket.oversize() && socket.packetComplete())
            __builtin_trap();
    }
    return 0;
}
