// GOP messages: one group of pictures (GOP) as it is handed to an MPEG-family
// track's WritePicture. A chunk list ({u32 tag, i32 length, data}, tags as
// four characters) holding
//   "INFO": a chunk list: "CMID" (4, camera number), "CMNM" (camera name,
//           CP850 text), "DVSN" (device name, CP850 text), "PTYP" (4, picture
//           type), "VSTD" (4, video standard), "FPNR" (8, first picture
//           number), "LPNR" (8, last picture number), "DTYP" (4, data type
//           code), "GPOF" (4, GOP offset), and one "PDAT" per picture;
//   "DATA": the pictures' bytes back to back.
// A "PDAT" is a chunk list: "TIME" (8, picture time in ms since 1601),
// "APNR" (8, picture number in the stream), "OFFS" (4, where the picture's
// bytes start in "DATA"), "FRTP" (4, picture kind: 1 or 16 start a GOP),
// "PGOP" (4), "FLDC" (the picture's extension data, at most 182 bytes;
// absent: no extension data), "DTYP" (4, data type code).
// A chunk of a listed tag with another size, and a chunk of another tag, is
// ignored. The pictures' offsets must lie inside "DATA" and must not go back:
// each picture runs from its offset to the next one's (the last to the end
// of "DATA").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tracks/records/GopIndex.h"

class CByteBuffer;

// One picture of a GOP message to be written.
struct GopMessagePicture {
    int64_t timeMs = 0;      // "TIME"
    int64_t number = 0;      // "APNR"
    uint32_t offset = 0;     // "OFFS"
    uint32_t kind = 0;       // "FRTP"
    uint32_t gopValue = 0;   // "PGOP"
    uint32_t dataType = 0;   // "DTYP"
    std::optional<std::vector<uint8_t>> extension; // "FLDC" when set
};

// Results of CGopMessage::Parse.
enum GopMessageResult : int {
    eGopMessageOk = 0,
    eGopMessageBadChunks = 1,     // the outer list or "INFO" does not parse
    eGopMessageNoInfo = 2,        // no "INFO" chunk
    eGopMessageBadPicture = 3,    // a "PDAT" list does not parse
    eGopMessageOffsetPastData = 4, // a picture's offset lies past the end of "DATA"
    eGopMessageOffsetBack = 5,    // a picture's offset lies before the previous one's
    eGopMessageNoMemory = 6,
};

class CGopMessage {
public:
    static constexpr size_t kMaxExtensionBytes = GopFrameEntry::kBlockSize; // 182
    static constexpr uint16_t kNoExtension = 0xFFFF; // at entry byte 56

    // Reads a message. `description` is zeroed first and gets the "INFO"
    // values (names converted from CP850); `data` is emptied and gets
    // "DATA"; `entries` is emptied and gets one entry per "PDAT": kind (0),
    // "PGOP" (4, then replaced by the display order), length (8, up to the
    // next picture), time (16), picture number (24), offset (32), extension
    // data (56, or 0xFFFF there when there is none), data type (250; the
    // first entry's is the message's "DTYP"). A GopMessageResult.
    static int Parse(const void* message, int32_t length, GopDescription& description, CByteBuffer& data,
                     std::vector<GopFrameEntry>& entries);

    // Display order from the pictures' times (entry field `index`): each
    // entry takes the place among the earlier ones that its time gives it
    // (a later time shows later; equal times keep the message order).
    static void SetDisplayOrder(std::vector<GopFrameEntry>& entries);

    // Builds a message (names converted to CP850). Extension data longer
    // than 182 bytes is cut. Offsets are written as given.
    static std::vector<uint8_t> Build(const GopDescription& description,
                                      const std::vector<GopMessagePicture>& pictures, const void* data,
                                      size_t length);

    static const char* ResultText(int result);
};

// Where a loaded GOP's pictures lie in a store: from the first picture's
// position to the end of the last one. False when a picture lies before the
// first one, outside 0..dataEnd, or past the end of the last one.
bool GopDataSpan(const std::vector<GopFrameEntry>& entries, int64_t dataEnd, int64_t& begin, int64_t& length);

// (last - first) / count without overflow; 0 for no count.
int64_t GopMeanInterval(int64_t firstTime, int64_t lastTime, int64_t count);
