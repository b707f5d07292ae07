// Fuzzes picture slot files (the ".cfg" forms, with a first data file for
// the form that probes its slot size) and single picture files. The first
// byte chooses the kind; for slot files the second gives the configuration's
// length (255: the extended form's 1328 bytes) and the rest goes to the
// data file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "tests/tracks/DataSourceMemory.h"
#include "tracks/formats/PictureFileTrackAccess.h"
#include "tracks/formats/SlotFileTrackAccess.h"

namespace {

FuzzFolder& folder()
{
    static FuzzFolder f;
    return f;
}

void readSome(CTrackAccess& track)
{
    CListCursor cursor;
    track.DescribeTo(cursor);
    const int32_t count = track.GetPictureCount();
    for (int i = 0; i < 8 && count > 0; ++i) {
        track.SetPosition(static_cast<int32_t>((int64_t(count) * i) / 8));
        if (track.ReadPicture() && (track.GetLength() > track.GetCapacity() || track.GetLength() < 516))
            __builtin_trap();
        if (track.ReadHeader() && track.GetLength() != 512)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1 << 18) || !folder().ok())
        return 0;
    const uint8_t mode = data[0];
    if (mode & 1) {
        MemoryDataSource source;
        source.bytes.assign(data + 1, data + size);
        if (!source.Open("picture.dat", CDataSource::eModeRead))
            return 0;
        CPictureFileTrackAccess track;
        if (track.Open(&source, 0))
            readSome(track);
        return 0;
    }
    const size_t want = data[1] == 255 ? 1328 : data[1];
    const size_t cfgBytes = std::min(want, size - 2);
    const std::string base = folder().file("fuzz");
    const std::string dataName = base + "000000.dat";
    FuzzFolder::write(dataName, data + 2 + cfgBytes, size - 2 - cfgBytes);

    MemoryDataSource source;
    source.bytes.assign(data + 2, data + 2 + cfgBytes);
    if (source.Open((base + ((mode & 2) ? ".CFG" : ".cfg")).c_str(), CDataSource::eModeRead)) {
        CSlotFileTrackAccess track;
        if (track.Open(&source, 0))
            readSome(track);
    }
    FuzzFolder::remove(dataName);
    return 0;
}
