// Zentrix control reply lines over any bytes, delivered in reads of sizes the
// input chooses, in a session whose state and flags the input chooses (a
// stream started or not, the session closing or not): the state stays a known
// one and every list entry has a name. Then split layouts
// of the input's view mode and camera mask place the cameras into the text
// the replies left, with a requested text cut from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/zentrix/ZentrixControlSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 16))
        return 0;
    ox::CZentrixSession session;
    session.state = data[0] % 19;
    session.serverVersion = data[1] % 12;
    session.slave = (data[1] & 0x10) != 0;
    session.streaming = (data[1] & 0x20) != 0;
    session.relayOption = (data[1] & 0x40) != 0;
    session.streamOpened = (data[1] & 0x80) != 0;
    session.closing = (data[0] & 0x80) != 0;
    ox::CZentrixControlSocket control(&session);
    const size_t chunk = 1 + data[2] % 250;
    size_t at = 3;
    while (at < size) {
        const size_t n = size - at < chunk ? size - at : chunk;
        control.receiveBytes(data + at, static_cast<int32_t>(n));
        at += n;
        if (session.state < 0 || session.state > 18)
            __builtin_trap();
    }
    for (const auto& e : control.cameraList())
        if (e.name.empty())
            __builtin_trap();
    for (const auto& e : control.trackList())
        if (e.name.empty())
            __builtin_trap();
    const int32_t viewMode = data[2] % 12;
    const int32_t mask = static_cast<int32_t>(data[0] | (data[1] << 8) | (data[size - 1] << 16));
    const std::string requested(reinterpret_cast<const char*>(data + 3), (size - 3) % 30);
    control.setSplitLayout(viewMode, true, mask, nullptr);
    control.updateSplitCameras(mask >> 3);
    if (requested.find('\0') == std::string::npos)
        control.setSplitLayout(viewMode, true, mask, requested.c_str());
    if (control.splitPositions() < 1 || control.splitPositions() > 25)
        __builtin_trap();
    return 0;
}
