// Fuzzes the reading of the server clock from a stream server's text
// message (at most 1023 bytes, as the session keeps them): any text gives a
// time or nothing, reading stays inside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/ServerClockText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1023)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t ms = 0;
    int64_t again = 0;
    if (ox::ReadServerClockText(text, ms) && (!ox::ReadServerClockText(text, again) || again != ms))
        __builtin_trap();
    return 0;
}
