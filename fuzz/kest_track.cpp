// Fuzzes the recorder track format over made-up track files: the header
// forms, the chunk area, reading, appending, saving, finishing and the state
// recovery. The first byte chooses the kind of store and what is done; the
// rest is the store's bytes. Header checks can be made to pass so the search
// reaches what lies behind them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "tests/tracks/DataSourceMemory.h"
#include "tracks/formats/LocalTrackAccessKest.h"

namespace {

enum : uint8_t {
    kInsideMedium = 0x01, // header at 4, data at 100
    kRecovery = 0x02,
    kWritable = 0x04,
    kAppend = 0x08,
    kFinish = 0x10,
    kGrow = 0x20,
    kFixCrc8 = 0x40,
    kFixCrc16 = 0x80,
};

// Slot sizes are capped at 1 MB (both header forms) so that one input does
// not spend its time zeroing a 64 MB picture buffer; then the checks are
// fixed when asked.
void fixChecks(std::vector<uint8_t>& bytes, size_t headerAt, uint8_t mode)
{
    if (bytes.size() < headerAt + 96)
        return;
    uint8_t* h = bytes.data() + headerAt;
    for (size_t at : {size_t(8), size_t(52)})
        h[at + 1] &= 0x03;
    if (mode & kFixCrc16)
        ox::ByteWriter(h + 2, 2).u16(CCrc16(0x8005, 0, 0).compute(h + 4, 92));
    if (mode & kFixCrc8)
        h[95] = CCrc8(0x85, 0, 0).compute(h, 94);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const uint8_t mode = data[0];
    MemoryDataSource source;
    source.bytes.assign(data + 1, data + size);
    source.maxBytes = 4u << 20;
    source.recovery = (mode & kRecovery) != 0;
    if (mode & kInsideMedium) {
        source.headerOffset = 4;
        source.dataOffset = 100;
    }
    fixChecks(source.bytes, 4, mode); // the header lies at 4 in both kinds
    if (!source.Open("fuzz.trk", (mode & kWritable) ? CDataSource::eModeReadWrite : CDataSource::eModeRead))
        return 0;

    CLocalTrackAccessKest track;
    if (!track.Open(&source, 0))
        return 0;
    if (track.GetCapacity() <= 0 || !track.GetBuffer())
        __builtin_trap();
    CListCursor cursor;
    track.DescribeTo(cursor);
    for (int i = 0; i < cursor.GetCount(); ++i)
        cursor.GetAt(i);

    const int count = std::min(track.GetPictureCount(), 16);
    for (int i = 0; i < count; ++i) {
        track.SetPosition(i);
        if (track.ReadPicture() && (track.GetLength() < 516 || track.GetLength() > track.GetCapacity()))
            __builtin_trap();
        track.ReadHeader();
    }
    if (mode & kAppend) {
        const size_t n = std::min<size_t>(size - 1, 3000);
        int32_t wrapped = 0, written = 0;
        track.WritePicture(data + 1, static_cast<int32_t>(n), (mode & kGrow) != 0, &wrapped, &written);
        track.WritePicture(data + 1, static_cast<int32_t>(n / 2), (mode & kGrow) != 0, &wrapped, &written);
        track.SaveState();
    }
    // Finishing moves up to 32 slots at a time; large slots are left out.
    if ((mode & kFinish) && track.GetCapacity() <= (256 << 10) && track.BeginFinish()) {
        for (int step = 0; step < 8 && !track.IsFinished(); ++step)
            if (!track.FinishStep())
                break;
    }
    CLocalTrackAccessKest reader;
    track.CopyStateTo(reader);
    reader.AddProgress(1, 1, track);
    track.Close();
    return 0;
}
