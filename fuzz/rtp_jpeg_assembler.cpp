// Fuzzes the CJpegAssembler with runs of packets: frames stay inside their blocks.
#include "fuzz/RtpPacketFeed.h"
#include "render/rtp/JpegAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CJpegAssembler assembler;
    return FeedRtpPackets(assembler, data, size);
}
