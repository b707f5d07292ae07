// Test tool: cuts H.264 (Annex B) and MPEG-4 part 2 elementary streams into
// groups of pictures and builds GOP picture records from them (extended header,
// frame table, tagged list with one block per frame, set-up block, data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gopstream {

enum class Codec { H264, Mpeg4 };

// Frame kind codes written to the frame table: a key frame, a forward
// predicted and a bidirectional frame. The two codecs use different code
// sets so both spellings of the key and predicted kinds get exercised.
struct KindCodes {
    uint16_t key, predicted, bidirectional;
};
KindCodes kindCodesFor(Codec codec);

struct Frame {
    std::vector<uint8_t> bytes; // the access unit, start codes included
    uint16_t kindCode = 0;
};

struct Gop {
    std::vector<uint8_t> setup; // stream headers in front of the GOP's key frame
    std::vector<Frame> frames;  // decoding order
};

// Splits a whole stream; false with a reason when it cannot be cut into GOPs
// (no stream headers, no key frame first, stream headers longer than 72 bytes).
bool splitStream(const std::vector<uint8_t>& stream, Codec codec, std::vector<Gop>& gops, std::string& error);

struct RecordOptions {
    Codec codec = Codec::H264;
    uint16_t version = 1;
    uint8_t recordSize = 36;
    int32_t zoneSeconds = 0;
    uint64_t startTimeMs1970 = 1700000000000ull;
    uint32_t frameMs = 40;
    bool withBlocks = true;   // one 2020 item per frame in the tagged list
    uint32_t lastGopNumber = 0;
};

// Builds the record of GOP number `gopNumber` (also its GOP position); frame
// sequence numbers continue from `firstSequence`. Empty with a reason when the
// offsets would not fit their 16-bit fields.
std::vector<uint8_t> buildRecord(const Gop& gop, uint32_t gopNumber, uint32_t firstSequence,
                                 const RecordOptions& options, std::string& error);

// Text of the 10020 item of frame i, as the tool writes it.
std::string blockText(uint32_t gopNumber, uint32_t frameIndex);

} // namespace gopstream
