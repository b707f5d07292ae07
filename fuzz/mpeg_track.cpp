// Fuzzes MPEG tracks: finished files (trailer, info block, index and
// extension records) and recordings in side files (the index side file's
// info block and records), with GOP messages appended and finishing.
// The first byte chooses the kind and what is done; the rest is cut into
// the files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "tests/tracks/DataSourceMemory.h"
#include "tracks/records/GopMessage.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"

namespace {

// Runs a track through one of two routes picked by the first input byte. Without kSideFiles the
// rest is one finished file in memory, which is opened and read. With it, the rest is cut into
// three files on disk, and the track is read, optionally appended to and finished, then reopened
// read-only if finishing completed. Both routes share readAll, which traps on inconsistent
// results.
enum : uint8_t {
    kSideFiles = 0x01,
    // Has an effect only without kSideFiles.
    kFixInfoCrc = 0x02,
    kAppend = 0x04,
    kFinish = 0x08,
    // Has an effect only together with kAppend.
    kRawMessage = 0x10,
};

FuzzFolder& folder()
{
    // One folder serves all inputs of the process, so each run has to remove its files.
    static FuzzFolder f;
    return f;
}

// Makes the "HCRC" of a finished file's info block match its list.
void fixInfoCrc(std::vector<uint8_t>& b)
{
    if (b.size() < 24)
        return;
    // The last 8 bytes give the offset of the info block, which must end before the 24-byte
    // trailer.
    const uint64_t info = ox::ByteReader(b.data() + b.size() - 8, 8).u64();
    const uint64_t end = b.size() - 24;
    // Comparing info with end first keeps the unsigned subtraction from wrapping.
    if (info > end || end - info < 8)
        return;
    const uint32_t n = ox::ByteReader(b.data() + info + 4, 4).u32();
    // The list needs 12 bytes behind it for tag, length and checksum. With 100 bytes and info at
    // 40, end is 76, so n may be at most 16; the record then fills 64 to 75.
    if (n > end - info - 8 || end - info - 8 - n < 12)
        return;
    const size_t hcrc = static_cast<size_t>(info + 8 + n);
    ox::ByteWriter w(b.data() + hcrc, 12);
    w.u32(ox::fourCC("HCRC"));
    w.u32(4);
    // The checksum covers the n list bytes only, not the 8 bytes in front of them.
    w.u32(CCrc32().compute(b.data() + info + 8, n));
}

void readAll(CMpegTrackAccess& track)
{
    CListCursor cursor;
    track.DescribeTo(cursor);
    const int32_t count = track.GetPictureCount();
    for (int i = 0; i < 8 && count > 0; ++i) {
        // Spreads eight probes over the track: 100 pictures give 0, 12, 25 up to 87, while 3
        // pictures repeat some positions. The 64-bit product cannot overflow.
        const int64_t position = (int64_t(count) * i) / 8;
        CResultEntry gop;
        track.ReadGop(position, gop, (i & 1) != 0);
        if (gop.loaded) {
            if (gop.entries.empty())
                __builtin_trap();
            // Each entry must lie wholly inside the loaded data; the sum is made in 64 bits.
            for (const GopFrameEntry& e : gop.entries)
                if (e.position < 0 || e.position + int64_t(e.length) > gop.data.length())
                    __builtin_trap();
        }
        track.FindKeyPicture(position, (i & 2) != 0);
        track.SetPosition(static_cast<int32_t>(position));
        if (track.ReadHeader() && track.GetLength() > track.GetCapacity())
            __builtin_trap();
    }
    track.GetMeanPictureSize();
}

// Wraps the bytes in a well-formed message of three pictures, so that appending gets past the
// message format. For 100 bytes the offsets are 0, 33 and 66. The times fall, 80, 40, 0, and the
// middle picture has no extension, so both cases occur in one message.
std::vector<uint8_t> validMessage(const uint8_t* data, size_t size)
{
    GopDescription d;
    d.fourCC = ox::fourCC("MPG4");
    std::vector<GopMessagePicture> pictures(3);
    const uint32_t third = static_cast<uint32_t>(size / 3);
    for (uint32_t i = 0; i < 3; ++i) {
        pictures[i].offset = third * i;
        pictures[i].kind = i == 0 ? 1 : 2;
        pictures[i].timeMs = 40 * (2 - i);
        if (i != 1)
            pictures[i].extension = std::vector<uint8_t>(data, data + std::min<size_t>(size, 60));
    }
    return CGopMessage::Build(d, pictures, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 18) || !folder().ok())
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;

    if (!(mode & kSideFiles)) {
        MemoryDataSource source;
        source.bytes.assign(rest, rest + restSize);
        if (mode & kFixInfoCrc)
            fixInfoCrc(source.bytes);
        if (!source.Open("fuzz.mpg", CDataSource::eModeRead))
            return 0;
        CMpegTrackAccess track;
        if (track.Open(&source, 0))
            readAll(track);
        return 0;
    }

    // Side files: index side file, extension side file and data file cut
    // from the input at the two lengths in front of it.
    if (restSize < 4)
        return 0;
    // Each length is clamped to what is left, so the data file gets the remainder, possibly
    // nothing. With restSize 1000 and lengths 300 and 200, it gets 496 bytes.
    const size_t indexBytes = std::min<size_t>(ox::ByteReader(rest, 2).u16(), restSize - 4);
    const size_t extBytes = std::min<size_t>(ox::ByteReader(rest + 2, 2).u16(), restSize - 4 - indexBytes);
    const uint8_t* p = rest + 4;
    const std::string name = folder().file("fuzz.mpg");
    const std::string indexName = name + ".mpg_index";
    const std::string extName = name + ".mpg_extdata";
    // The records go behind the info block area.
    std::vector<uint8_t> index(p, p + std::min<size_t>(indexBytes, 256));
    // Of 300 index bytes, the first 256 stay at the start and the other 44 land at
    // kIndexDataStart; 256 or fewer give a file without records.
    if (indexBytes > 256) {
        index.resize(CMpegTrackAccess::kIndexDataStart, 0);
        index.insert(index.end(), p + 256, p + indexBytes);
    }
    FuzzFolder::write(indexName, index.data(), index.size());
    FuzzFolder::write(extName, p + indexBytes, extBytes);
    const uint8_t* dataPart = p + indexBytes + extBytes;
    const size_t dataBytes = restSize - 4 - indexBytes - extBytes;
    FuzzFolder::write(name, dataPart, dataBytes);

    CWinFile source;
    if (source.Open(name.c_str(), CDataSource::eModeReadWrite)) {
        CMpegTrackAccess track;
        if (track.Open(&source, 0)) {
            readAll(track);
            if (mode & kAppend) {
                // The raw form feeds the data part in as the message itself, to reach the handling
                // of malformed messages.
                const std::vector<uint8_t> message =
                    (mode & kRawMessage) ? std::vector<uint8_t>(dataPart, dataPart + dataBytes)
                                         : validMessage(dataPart, dataBytes);
                int32_t wrapped = 0, written = 0;
                track.WritePicture(message.data(), static_cast<int32_t>(message.size()), true, &wrapped, &written);
                readAll(track);
            }
            if ((mode & kFinish) && track.BeginFinish()) {
                // Stops after 16 steps or at the first failing one, so finishing may remain
                // incomplete.
                for (int step = 0; step < 16 && !track.IsFinished(); ++step)
                    if (!track.FinishStep())
                        break;
            }
            // Asked before Close, since it decides whether the file is read again as a finished
            // one.
            const bool finished = track.IsFinished();
            track.Close();
            if (finished) {
                CWinFile reader;
                CMpegTrackAccess again;
                if (reader.Open(name.c_str(), CDataSource::eModeRead) && again.Open(&reader, 0))
                    readAll(again);
            }
        }
    }
    // Reached whether or not the open succeeded, so the next input does not find these files.
    FuzzFolder::remove(indexName);
    FuzzFolder::remove(extName);
    FuzzFolder::remove(name);
    return 0;
}
