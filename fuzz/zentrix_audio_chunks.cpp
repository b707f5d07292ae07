// The walk over mailbox sound chunks that another process writes: every
// chunk handed on lies inside the bytes given.
#include <cstddef>
#include <cstdint>

#include "media/zentrix/ZentrixSessionWorker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    ox::WalkAudioChunks(data, static_cast<int32_t>(size), [&](int32_t, const uint8_t* bytes, int32_t n) {
        if (n <= 0 || bytes < data || bytes + n > data + size)
            __builtin_trap();
    });
    return 0;
}
