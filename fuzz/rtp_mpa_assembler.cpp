// Fuzzes the CMpaAssembler with runs of packets: frames stay inside their blocks.
#include "fuzz/RtpPacketFeed.h"
#include "render/rtp/MpaAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMpaAssembler assembler;
    return FeedRtpPackets(assembler, data, size);
}
