// CGopIndex: reads one group of pictures (GOP) from an extended picture
// record: the description of the GOP, where its payload and decoder set-up
// block are, and one GopFrameEntry per frame of its frame table.
//
// Frame table record i (little-endian) at frame + tableOffset + i × R, R the
// header's record size: u32 data offset (added to dataBase), u32 sequence
// number, u32 data length, u64 time (ms since 1970), 12 bytes not read, u16
// frame kind code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/text/RefString.h"
#include "tracks/records/PictureInfo.h"

namespace ox {
class ByteReader;
class ByteWriter;
}

// One frame of a GOP. Where it is stored or handed on as bytes it takes 258
// bytes at fixed offsets (given beside each field), written and read field by
// field with writeTo/readFrom.
struct GopFrameEntry {
    static constexpr size_t kSize = 258;
    static constexpr size_t kBlockSize = 182;

    // Frame kinds; kKey marks a frame from which decoding can start.
    static constexpr uint32_t kKey = 1;
    static constexpr uint32_t kPredicted = 2;
    static constexpr uint32_t kOther = 4;

    uint32_t kind = 0;            // 0
    uint32_t index = 0;           // 4: index within the GOP (display order for track writers)
    uint32_t length = 0;          // 8: length of the frame's data
    uint32_t reserved12 = 0;      // 12
    int64_t timeMs = 0;           // 16: ms since 1601
    int64_t frameNumber = 0;      // 24: frame number in the stream
    int64_t position = 0;         // 32: position of the frame's data
    uint32_t recordCrc = 0;       // 40: track index records
    uint32_t dataCrc = 0;         // 44: track index records
    int32_t crcMismatch = 0;      // 48: set by track readers
    uint32_t reserved52 = 0;      // 52
    std::array<uint8_t, kBlockSize> block{}; // 56: frame block, zeros when none
    uint64_t blockNumber = 0;     // 238: filled by the MPEG track writer
    uint32_t blockCrc = 0;        // 246: filled by the MPEG track writer
    uint32_t dataType = 0;        // 250: filled by the MPEG track writer
    uint32_t sequence = 0;        // 254: frame sequence number

    void writeTo(ox::ByteWriter& w) const;
    // False (entry unchanged) when fewer than 258 bytes remain.
    bool readFrom(ox::ByteReader& r);
    std::array<uint8_t, kSize> toBytes() const;

    static uint32_t kindFromCode(uint32_t kindCode);
};

// What a GOP is: filled by CGopIndex::buildFrameList; the caller zeroes it
// first (a default-constructed one is zero).
struct GopDescription {
    int32_t cameraNumber = 0;
    CRefString cameraName, deviceName;
    int32_t pictureType = 0;
    int32_t isVariant0 = 0;
    int32_t spare1 = 0;            // left as the caller set it
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    uint32_t fourCC = 0;           // "MPG2", "MPG4", "MJPG" or "H264"
    uint32_t gopOffset = 0;        // 0 here; track readers carry a GOP offset in it
    uint64_t gopPosition = 0;
    uint32_t sourceValue = 0;
    uint32_t firstNumber = 0;
    uint32_t frameMask = 0;        // one bit per frame of the GOP
    uint32_t spare2 = 0;           // left as the caller set it
    uint32_t spare3 = 0;           // 0
    uint32_t minSequence = 0, maxSequence = 0;
    int32_t unitLength = 0;
    bool isComplete = false;       // the sequence numbers leave no gap
};

// Where the payload is; the pointers point into the caller's frame.
struct GopPayload {
    const uint8_t* data = nullptr;
    int32_t dataLength = 0;
    const uint8_t* setupData = nullptr;
    uint16_t setupLength = 0;
    // The caller's entry list; buildFrameList appends to it (none when null).
    std::vector<GopFrameEntry>* entries = nullptr;
};

// Results of buildFrameList besides those of CPictureInfo::parse (passed on
// unchanged; kPictureNoFrame also for a record that is not an extended header).
enum GopBuildResult : int {
    kGopBuilt = 1,
    kGopRecordSizeTooSmall = -51, // frame-table record smaller than the 34 bytes read from it
    kGopTablePastFrame = -52,     // frame table runs past the frame
    kGopDataPastFrame = -53,      // data offset lies past the frame
    kGopFramePastPayload = -54,   // a frame's data lies outside the payload
};

class CGopIndex : public CPictureInfo {
public:
    static constexpr size_t kTableRecordMin = 34;

    CGopIndex();
    ~CGopIndex() override;

    // Parses an extended picture record and appends one entry per frame to
    // payload.entries. kGopBuilt, a parse result, or a GopBuildResult; on
    // failure nothing is appended and the description is left as it was.
    int buildFrameList(GopDescription& description, GopPayload& payload, const void* frame, size_t length);

    // -1 for 48 bytes or fewer, else the u32 at data + 28 minus 4096.
    static int32_t unitLength(const uint8_t* data, int32_t length);

    // The raw dump of GOP payloads to "stream.dat" / "stream.idx" in the data
    // folder (the main window's command toggles it). Any thread.
    static void setRawDump(bool on);
    static void toggleRawDump();
    static bool rawDumpEnabled();

    int32_t pictureCursor = 0; // reset by every build, for the decoders that walk a GOP
    int32_t blockIndex = -1;
    std::map<int, std::vector<uint8_t>> frameBlocks;

private:
    void buildFrameBlocks();
    void makeFrameBlock(const uint8_t* data, size_t length);
    int64_t frameTimeBaseMs() const;
    static void dumpPayload(const GopPayload& payload);
};
