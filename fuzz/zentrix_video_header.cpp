// The Zentrix video wrapper's header parser and start-code search over any
// bytes: MPEG-4 sequence, visual object, video object and VOL headers, and
// H.263 picture headers.
#include <cstddef>
#include <cstdint>

#include "media/zentrix/VideoDec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32_t length = size > 1 << 20 ? 1 << 20 : static_cast<int32_t>(size);
    ox::FindStartCodeKind(data, length);
    ox::VideoDec dec;
    dec.resetStream();
    if (dec.parseHeader(data, length) == 0) {
        // A parsed header gives a usable rate and interval.
        if (dec.timeResolution <= 0 || dec.timeIncrement <= 0)
            __builtin_trap();
        (void)dec.pictureIntervalUs();
    }
    // Parsing the same bytes again changes nothing.
    dec.changed = 0;
    dec.parseHeader(data, length);
    if (dec.changed)
        __builtin_trap();
    return 0;
}
