// Fuzzes the RTCP compound packet parser.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/rtp/RtpLayer.h"

// Parses a copy of the datagram and traps if an accepted compound holds no packet; a refused one
// simply ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    RTCPCompoundPacket compound;
    if (compound.Parse(bytes.data(), bytes.size()) && compound.packets().empty())
        __builtin_trap();
    return 0;
}
