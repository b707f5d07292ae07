// Fuzzes the CMpegVideoAssembler with runs of packets: frames stay inside their blocks.
#include "fuzz/RtpPacketFeed.h"
#include "render/rtp/MpegVideoAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMpegVideoAssembler assembler;
    return FeedRtpPackets(assembler, data, size);
}
