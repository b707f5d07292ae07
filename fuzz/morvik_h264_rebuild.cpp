// Fuzzes the H.264 byte-stream rebuild with arbitrary groups, into an
// output buffer of the exact size the input asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "morvik/port/play/H264Rebuild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 18))
        return 0;
    // The first two bytes choose the output size; the rest is the group.
    const int32_t capacity = int32_t(data[0] | data[1] << 8) + 64;
    const uint8_t* group = data + 2;
    const int32_t length = int32_t(size - 2);
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    const morvik::RebuildOutcome r = morvik::rebuildGroup(group, length, out.data(), capacity, 352, 288);
    if (r.length < 0 || r.length > capacity || (r.error && r.length != 0) || (!r.call && r.length != 0))
        __builtin_trap();
    return 0;
}
