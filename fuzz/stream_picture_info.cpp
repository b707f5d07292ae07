// Picture information from a stream GOP entry: the input is the GOP's data
// followed by one entry's fields (length, offset, CRC, camera index) and its
// 182-byte tagged area, as the stream channel hands them over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "render/stream/StreamPictureInfo.h"
#include "tracks/records/ResultEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kFields = 4 + 4 + 8 + 4 + 4 + GopFrameEntry::kBlockSize;
    if (size < kFields || size > (1 << 16))
        return 0;
    ox::ByteReader r(data, kFields);
    GopFrameEntry e;
    e.kind = 1;
    e.length = r.u32();
    e.frameNumber = r.u32();
    e.position = r.i64();
    e.dataCrc = r.u32();
    e.reserved52 = r.u32();
    std::memcpy(e.block.data(), data + 24, GopFrameEntry::kBlockSize);

    CResultEntry gop;
    if (size > kFields)
        gop.data.append(data + kFields, static_cast<int>(size - kFields));
    gop.entries.push_back(e);
    gop.entries.push_back(e);
    static const std::vector<std::string> names = {"Eins", "Zwei"};
    CStreamPictureInfo info;
    info.fromGopEntry(gop, 0, (e.frameNumber & 1) ? &names : nullptr);
    info.fromGopEntry(gop, 1, nullptr);
    CStreamPictureInfo other;
    other.fromGopEntry(gop, 1, &names);
    return info.differsFrom(&other) ? 0 : 0;
}
