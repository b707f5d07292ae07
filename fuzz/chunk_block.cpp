// Fuzzes the chunk-block reader: every chunk it reports lies inside the input.
#include <cstdint>
#include <cstddef>

#include "core/data/ChunkBlock.h"

// Walks the input chunk by chunk and reads each reported byte, so a wrong length shows as a trap
// or a bad read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    CChunkReader r;
    r.Attach(data, static_cast<int>(size));
    size_t sum = 0;
    for (int guard = 0; r.HasChunk() && guard < 100000; ++guard) {
        const uint8_t* p = r.GetData();
        uint32_t n = r.GetLength();
        if (p < data || p + n > data + size)
            __builtin_trap();
        for (uint32_t i = 0; i < n; ++i)
            sum += p[i];
        int before = r.Position();
        r.Next();
        // A position that does not grow ends the walk quietly.
        if (r.Position() <= before)
            break;
    }
    // The mask makes the result 0, as libFuzzer expects.
    return static_cast<int>(sum & 0);
}
