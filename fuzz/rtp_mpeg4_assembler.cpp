// Fuzzes the CMpeg4Assembler with runs of packets: frames stay inside their blocks.
#include "fuzz/RtpPacketFeed.h"
#include "render/rtp/Mpeg4Assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMpeg4Assembler assembler;
    return FeedRtpPackets(assembler, data, size);
}
