// Fuzzes the stream header check: arbitrary headers into OpenStream, then
// the port's picture size and a close.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "morvik/Morvik.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const int32_t port = 20;
    uint8_t header[64] = {};
    if (size)
        std::memcpy(header, data, size < sizeof header ? size : sizeof header);
    const uint32_t length = size < sizeof header ? uint32_t(size) : uint32_t(sizeof header);
    if (Vubo_Strova_OpenStream(port, header, length, 51200)) {
        int32_t width = 0, height = 0;
        Vubo_Strova_GetPictureSize(port, &width, &height);
        if (width < 1 || width > 704 || height < 1 || height > 576)
            __builtin_trap();
        Vubo_Strova_CloseStream(port);
    } else if (Vubo_Strova_GetLastError(port) < 0) {
        __builtin_trap();
    }
    return 0;
}
