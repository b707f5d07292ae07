// Fuzzes finished header-and-data tracks: the tail block, the header area
// and reading GOP by GOP. The first byte chooses which checks are made to
// pass so the search reaches what lies behind them; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "tests/tracks/DataSourceMemory.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/records/ResultEntry.h"

namespace {

// The bits combine freely, and a clear bit leaves the input's own bytes in place, so refusals are
// exercised too.
enum : uint8_t {
    kPlaceTail = 0x01,   // the tail block right before the tail pointer
    kFixTailCrc = 0x02,
    kFixHeaderCrcs = 0x04,
    kManyPositions = 0x08,
};

// Does no bounds check: the caller must make sure that 8 bytes follow the offset.
uint64_t u64(const std::vector<uint8_t>& b, size_t at)
{
    return ox::ByteReader(b.data() + at, 8).u64();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    // 520 is a 512-byte tail block plus the 8-byte pointer that ends the file. With 1000 bytes the
    // pointer lies at 992 and kPlaceTail sets it to 480. Below 520 the unsigned subtractions would
    // wrap.
    if (bytes.size() >= 520) {
        if (mode & kPlaceTail)
            ox::ByteWriter(bytes.data() + bytes.size() - 8, 8).u64(bytes.size() - 520);
        const uint64_t tail = u64(bytes, bytes.size() - 8);
        // Without kPlaceTail the pointer is arbitrary input, so it is checked before anything is
        // written through it.
        if (tail <= bytes.size() - 520) {
            uint8_t* t = bytes.data() + tail;
            if (mode & kFixHeaderCrcs) {
                const uint64_t gops = ox::ByteReader(t + 16, 8).u64();
                const uint64_t area = ox::ByteReader(t + 120, 8).u64() * 512;
                // Headers are 8192 bytes apart and at most 64 are fixed, which bounds the work
                // when the count is huge. With the area at 512, header 2 starts at 16896 and needs
                // a tail at 25088 or later.
                for (uint64_t g = 0; g < std::min<uint64_t>(gops, 64); ++g) {
                    const uint64_t at = area + g * 8192;
                    // The area offset is tested by itself because a value near the 64-bit limit
                    // could wrap the sum to a small number.
                    if (area > tail || at + 8192 > tail)
                        break;
                    ox::ByteWriter(bytes.data() + at + 6, 2).u16(CCrc16().compute(bytes.data() + at + 8, 504));
                }
            }
            if (mode & kFixTailCrc)
                ox::ByteWriter(t + 6, 2).u16(CCrc16().compute(t + 8, 92));
        }
    }
    MemoryDataSource source;
    source.bytes = std::move(bytes);
    if (!source.Open("fuzz.h264", CDataSource::eModeRead))
        return 0;
    CHdrTrackAccess track;
    if (!track.Open(&source, 0))
        return 0;
    CListCursor cursor;
    track.DescribeTo(cursor);

    const int32_t count = track.GetPictureCount();
    const int tries = (mode & kManyPositions) ? 24 : 6;
    for (int i = 0; i < tries && count > 0; ++i) {
        // Spreads the reads evenly and stays below the count: 100 pictures in 6 tries give 0, 16,
        // 33, 50, 66 and 83.
        const int64_t position = (int64_t(count) * i) / tries;
        CResultEntry gop;
        // Bit 0 of the try number sets this flag and bit 1 the one of FindKeyPicture, so four
        // tries in a row cover all pairs.
        const GopSummary s = track.ReadGop(position, gop, (i & 1) != 0);
        if (gop.loaded) {
            if (s.IsEmpty() || gop.entries.empty())
                __builtin_trap();
            for (const GopFrameEntry& e : gop.entries)
                if (e.position < 0 || e.position + int64_t(e.length) > gop.data.length())
                    __builtin_trap();
            std::vector<uint8_t> joined;
            // The joined block must be one 8192-byte header plus the whole payload.
            if (track.JoinHeaderBlock(gop, joined) != 8192 + gop.data.length())
                __builtin_trap();
        }
        track.FindKeyPicture(position, (i & 2) != 0);
        track.ReadIndexEntry(static_cast<int32_t>(position));
        track.ReadHeader();
    }
    track.GetMeanPictureSize();
    track.Close();
    return 0;
}
