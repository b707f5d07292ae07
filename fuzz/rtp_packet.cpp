// Fuzzes the RTP packet parser and the sequence tracker: the payload lies
// inside the datagram, and every byte of it can be read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/rtp/RtpLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    auto packet = RTPPacket::Parse(bytes.data(), bytes.size());
    if (!packet)
        return 0;
    if (packet->GetPayloadLength() > size)
        __builtin_trap();
    unsigned sum = 0;
    const uint8_t* payload = packet->GetPayloadData();
    for (size_t i = 0; i < packet->GetPayloadLength(); ++i)
        sum += payload[i];
    // The payload's bytes, taken as a run of sequence numbers.
    RTPSequenceTracker tracker;
    uint32_t extended = 0;
    for (size_t i = 0; i + 1 < packet->GetPayloadLength(); i += 2)
        tracker.update(static_cast<uint16_t>(payload[i] << 8 | payload[i + 1]), &extended);
    return static_cast<int>(sum & 0);
}
