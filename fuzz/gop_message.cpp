// Fuzzes the GOP message reader, and writes back what it read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "tracks/records/GopMessage.h"

// An accepted message makes a round trip: Parse, bounds checks on each entry, Build, then Parse
// again. The second result must agree in entry count, payload length and each entry's index and
// length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    GopDescription d;
    CByteBuffer bytes;
    std::vector<GopFrameEntry> entries;
    if (CGopMessage::Parse(data, static_cast<int32_t>(size), d, bytes, entries) != eGopMessageOk) {
        // A refusal must leave both outputs empty, so that a caller never sees half of a message.
        if (!entries.empty() || bytes.length() != 0)
            __builtin_trap();
        return 0;
    }
    std::vector<GopMessagePicture> pictures;
    for (const GopFrameEntry& e : entries) {
        // The length is widened to 64 bits first, so a huge one cannot wrap the sum back inside
        // the payload.
        if (e.position < 0 || e.position + int64_t(e.length) > bytes.length() || e.index >= entries.size())
            __builtin_trap();
        GopMessagePicture p;
        p.timeMs = e.timeMs;
        p.number = e.frameNumber;
        // Only the offset is handed over, no length, so the comparison at the end also tests the
        // lengths that come back.
        p.offset = static_cast<uint32_t>(e.position);
        p.kind = e.kind;
        p.dataType = e.dataType;
        pictures.push_back(p);
    }
    const std::vector<uint8_t> again = CGopMessage::Build(d, pictures, bytes.data(), static_cast<size_t>(bytes.length()));
    GopDescription d2;
    CByteBuffer bytes2;
    std::vector<GopFrameEntry> entries2;
    if (CGopMessage::Parse(again.data(), static_cast<int32_t>(again.size()), d2, bytes2, entries2) != eGopMessageOk ||
        entries2.size() != entries.size() || bytes2.length() != bytes.length())
        __builtin_trap();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries2[i].index != entries[i].index || entries2[i].length != entries[i].length)
            __builtin_trap();
    return 0;
}
