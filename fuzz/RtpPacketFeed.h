// Feeds fuzz input to a payload assembler as a run of packets, as the RTP
// session does. Each packet: a control byte (bit 0 marker, bit 1 end of
// stream, bits 2-7 the step of the sequence number), a time-stamp step byte,
// a 16-bit length and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/data/Buffer.h"
#include "render/rtp/FrameAssembler.h"

inline int FeedRtpPackets(CFrameAssembler& assembler, const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Packets stay alive until the end, as the session keeps them for the frame.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> kept;
    CBuffer output;
    int64_t sequence = 65500;
    int64_t time = 1000;
    size_t pos = 0;
    unsigned checksum = 0;
    while (size - pos >= 4 && kept.size() < 4000) {
        const uint8_t control = data[pos];
        time += data[pos + 1];
        const size_t len = (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
        pos += 4;
        const size_t n = len < size - pos ? len : size - pos;
        // Exactly the payload's bytes, so any read past them is caught.
        kept.push_back(std::make_unique<std::vector<uint8_t>>(data + pos, data + pos + n));
        pos += n;
        sequence += control >> 2;
        CBuffer packet;
        packet.data = kept.back()->empty() ? nullptr : kept.back()->data();
        packet.length = static_cast<int32_t>(n);
        packet.offset = 0;
        packet.timeMs = time;
        packet.frameNumber = static_cast<int32_t>(sequence);
        packet.flags = (control & 1 ? CBuffer::kRtpMarker : 0) | (control & 2 ? CBuffer::kEndOfStream : 0);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int r = assembler.addPacket(packet, output);
            if (r == CFrameAssembler::kFrameComplete) {
                if (output.length < 0 || output.offset < 0 ||
                    (output.length > 0 && (!output.data || output.offset + output.length > output.capacity)))
                    __builtin_trap();
                for (int32_t i = 0; i < output.length; ++i)
                    checksum += output.data[output.offset + i];
            }
            if (r != CFrameAssembler::kNeedMore) {
                output.length = 0;
                output.offset = 0;
                output.flags = 0;
            }
            if (r != CFrameAssembler::kFeedAgain)
                break;
        }
    }
    FreeBlock(output.data);
    return static_cast<int>(checksum & 0);
}
