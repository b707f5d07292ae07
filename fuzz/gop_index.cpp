// Fuzzes the GOP index: frame table, frame blocks and the offsets of the
// extended header. The fuzzer's input is made into a valid extended header
// (its CRC-16 fixed) so the search reaches past the header check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "tracks/records/GopIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    std::vector<uint8_t> frame(data, data + size);
    if (frame.size() >= CPictureInfo::kHeaderSize && (frame[0] & 1)) {
        // Half of the inputs get a matching header CRC.
        uint16_t crc = CCrc16().compute(frame.data() + 8, CPictureInfo::kHeaderSize - 8);
        ox::ByteWriter(frame.data() + 6, 2).u16(crc);
    }
    const uint8_t* begin = frame.data();
    const uint8_t* end = begin + frame.size();

    CGopIndex index;
    GopDescription description;
    std::vector<GopFrameEntry> entries;
    GopPayload payload;
    payload.entries = &entries;
    int r = index.buildFrameList(description, payload, begin, frame.size());
    if (r != kGopBuilt) {
        if (!entries.empty())
            __builtin_trap();
        return 0;
    }
    if (payload.data < begin || payload.dataLength < 0 || payload.data + payload.dataLength != end)
        __builtin_trap();
    if (payload.setupLength > CPictureInfo::kSetupMaxBytes || payload.setupData + payload.setupLength > end)
        __builtin_trap();
    if (entries.size() != index.frameCount)
        __builtin_trap();
    for (const GopFrameEntry& e : entries) {
        if (index.dataBase == 0 &&
            (e.position < 0 || uint64_t(e.position) + e.length > uint64_t(payload.dataLength)))
            __builtin_trap();
        // Entries travel as 258 bytes and come back the same.
        auto bytes = e.toBytes();
        ox::ByteReader reader(bytes.data(), bytes.size());
        GopFrameEntry back;
        if (!back.readFrom(reader) || back.toBytes() != bytes)
            __builtin_trap();
    }
    return 0;
}
