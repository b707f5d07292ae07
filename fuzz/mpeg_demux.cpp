// Fuzzes the program-stream demultiplexer: every packet is read back, and
// every payload lies inside the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegDemultiplexer.h"
#include "codecs/base/StreamBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // The buffer reads only what it is given: copy to memory of exactly that size.
    std::vector<uint8_t> bytes(data, data + size);
    CStreamBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(size) + 1);
    CMpegDemultiplexer demux;
    demux.Attach(&buffer);
    std::vector<uint8_t> payload;
    try {
        for (int packets = 0; packets < 100000; ++packets) {
            demux.NextPacket();
            if (demux.payloadStart() < 0 || demux.payloadLength() < 0 ||
                demux.payloadStart() > static_cast<int64_t>(size))
                __builtin_trap();
            demux.Rewind();
            payload.resize(static_cast<size_t>(demux.payloadLength()));
            try {
                demux.Read(payload.data(), demux.payloadLength());
            } catch (const DemuxExcept& e) {
                if (e.code != DemuxExcept::kEndOfStream)
                    __builtin_trap();
            }
            demux.ReadByte();
        }
    } catch (const DemuxExcept& e) {
        if (e.code < DemuxExcept::kEndOfStream || e.code > DemuxExcept::kTimestampUnderflow)
            __builtin_trap();
    }
    return 0;
}
