// GOPs as a streaming recorder sends them, written byte by byte with the
// peer's own code:
// - the GOP message of protocol level 20 and above: a chunk list {u32 tag,
//   i32 length, data} with "INFO" (the GOP's description and one "PDAT" per
//   picture) and "DATA";
// - the GOP record of the stream extension: the extended picture header,
//   the frame table at 512 and the pictures' data from 8192.
// Also cuts ffmpeg-made MPEG-2 and MPEG-4 elementary streams into GOPs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers/recorder/RecorderPeer.h"

namespace oxpeer {

void putLe32(Bytes& b, uint32_t v);
void putLe64(Bytes& b, int64_t v);
uint32_t chunkTag(const char* t);
void putChunk(Bytes& out, const char* t, const Bytes& body);

// One picture of a GOP message, in stream order.
struct GopPicture {
    int64_t time;                // "TIME": local milliseconds
    int64_t number;              // "APNR"
    uint32_t offset;             // "OFFS"
    uint32_t kind = 2;           // "FRTP": 1 I, 2 P, 4 B
    size_t timeBytes = 8;        // a "TIME" of another size is malformed
    std::optional<size_t> fldc;  // "FLDC" bytes, when present
};

struct GopAnswer {
    std::string type = "MPG2";  // "DTYP"
    std::vector<GopPicture> pictures;
    Bytes data;
    int32_t gpof = 0;  // minus the picture to show first
    int64_t first = 1000;
    int64_t last = 1999;
    uint32_t camera = 3;     // "CMID": the camera's index
    std::string cameraName;  // "CMNM", when not empty
};

Bytes gopMessage(const GopAnswer& gop);

// One GOP cut out of a stream: its bytes and its pictures in stream order.
struct CutGop {
    Bytes bytes;
    std::vector<uint32_t> offsets;      // the first picture's span starts with the GOP's headers
    std::vector<uint32_t> kinds;        // 1 I, 2 P, 4 B
    std::vector<int64_t> displayIndex;  // position in display order inside the GOP
    int64_t base = 0;                   // display number of its first picture in the stream
};

// MPEG-2: GOPs start at each sequence header; the display index is the
// picture's temporal reference.
std::vector<CutGop> cutMpeg2(const Bytes& es);
// MPEG-4 part 2: GOPs start at the sequence header and at each group
// header; pictures count in stream order.
std::vector<CutGop> cutMpeg4(const Bytes& es);
// `count` GOPs of `pictures` pictures of `bytesPerPicture` bytes each, an I
// picture and P pictures, without a real codec behind them.
std::vector<CutGop> plainGops(int count, int pictures, size_t bytesPerPicture);

// The stream-extension record of GOP `gopNumber` of a track of `gopCount`
// GOPs with `identifier` as its GOP identifier. Picture n of the GOP is
// picture gopNumber x pictures + n of the track; the key-picture mask marks
// its I pictures unless given; times run `intervalMs` apart from
// `startMs1970`.
struct GopRecordSpec {
    char formatCode = '2';  // '2' MPEG-2, '4' MPEG-4
    uint32_t gopNumber = 0;
    uint32_t gopCount = 1;
    uint32_t identifier = 0;
    std::optional<uint32_t> keyMask;
    uint64_t startMs1970 = 1'700'000'000'000;
    uint32_t intervalMs = 40;
};
Bytes gopRecord(const CutGop& gop, const GopRecordSpec& shape);

}  // namespace oxpeer
