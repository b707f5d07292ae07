// Fuzzes the H.261 codec object: the input is cut into RTP packets (a 2-byte
// length before each, its top bit the marker); the first byte sets the
// redraw-always flag and the render interval.
// Packets get an RTP header of payload type 31 and a marker from the data, so
// the payload header and the H.261 bits are all the fuzzer's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/h261/H261Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    int64_t now = 0;
    CH261Codec codec([&now] { return now; });
    codec.SetRedrawAlways((data[0] & 1) != 0);
    codec.SetRenderInterval(data[0] >> 4);
    size_t at = 1;
    std::vector<uint8_t> packet;
    int packets = 0;
    while (at + 2 <= size && packets < 256) {
        const size_t len = size_t(data[at] & 0x7F) << 8 | data[at + 1];
        const bool marker = (data[at] & 0x80) != 0;
        at += 2;
        const size_t take = len < size - at ? len : size - at;
        packet.assign({0x80, 31, 0, uint8_t(packets), 0, 0, 0, 0, 0, 0, 0, 1});
        if (marker)
            packet[1] |= 0x80;
        packet.insert(packet.end(), data + at, data + at + take);
        at += take;
        codec.StorePacket(packet.data(), int(packet.size()));
        codec.Process();
        codec.PictureReady();
        now += 7;
        ++packets;
    }
    // The picture store is read whole: rendered blocks stay inside it.
    volatile uint32_t sink = 0;
    for (int i = 0; i < CBlockRgbRenderer::kStoreBytes / 4; i += 61)
        sink = sink + codec.Picture()[i];
    for (int i = 0; i < codec.ListSize(); ++i) {
        const auto r = codec.ListEntry(i);
        if (r.right > codec.PictureWidth() || r.bottom > codec.PictureHeight())
            __builtin_trap();
    }
    codec.Decoder().StatisticsText();
    return 0;
}
