// The decoding rules shared by the MPEG audio decoder and the sound channel's
// MPEG mode: the frame header, layer I and layer II frame bodies and the
// polyphase synthesis filter bank, producing 16-bit PCM (interleaved left,
// right for two channels). Each user owns its own MpaSynthesis and bit
// reader, so several decoders may run on different threads at once.
#pragma once

#include <cstdint>

// The fields of one 4-byte frame header.
struct MpaHeader {
    int32_t channels = 0;      // 1 for single channel, else 2
    int32_t jointBound = 0;    // subbands coded separately per channel
    int32_t lsf = 0;           // 1 for the lower sampling rates
    int32_t mpeg25 = 0;        // never set: the 0xFFE sync is refused
    int32_t layer = 0;         // 4 - the two layer bits: 1 layer I, 2 layer II, 3 layer III, 4 reserved
    int32_t crc = 0;           // a 16-bit check word follows the header
    int32_t bitrateIndex = 0;
    int32_t rateIndex = 0;     // 0-2 MPEG-1, 3-5 lower sampling rates
    int32_t sampleRate = 0;    // Hz
    int32_t padding = 0;
    int32_t privateBit = 0;
    int32_t mode = 0;          // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t modeExtension = 0;
    int32_t copyright = 0;
    int32_t original = 0;
    int32_t emphasis = 0;
    int32_t frameBytes = 0;    // frame length after the 4-byte header
    int32_t subbandLimit = 0;  // layer II
    int32_t allocTable = 0;    // layer II: 0-3 the MPEG-1 tables, 4 the lower-rate table
};

enum : int32_t { kMpaLayer1 = 1, kMpaLayer2 = 2, kMpaLayer3 = 3 };

// Bitrate in kbit/s; 0 for free format and the forbidden index.
int32_t MpaBitrate(int32_t lsf, int32_t layer, int32_t index);

// Parses a header word. False when the sync, layer, bitrate or sampling index
// is invalid or the frame length would not be positive.
bool ParseMpaHeader(uint32_t word, MpaHeader* header);

// The first position in bytes[0 .. length) where a valid layer II header
// starts, or -1; fills the header record when found.
int32_t FindLayer2Header(const uint8_t* bytes, int32_t length, MpaHeader* header);

// Length of the MPEG-1 layer II frame whose header starts at bytes[0]:
// 0 without such a header (or fewer than 3 bytes), -1 for a bad bitrate or
// sampling index.
int32_t RawLayer2FrameLength(const uint8_t* bytes, int32_t length);

// Converts a filter-bank sum to a 16-bit sample: truncates toward zero and
// limits to -32768..32767.
int16_t MpaToSample(float sum);

// The synthesis history of both channels; carried from frame to frame.
struct MpaSynthesis {
    float v[2][1024];
    int32_t offset = 0;
    MpaSynthesis() { Clear(); }
    void Clear();
};

// Decodes one frame body (the bytes after the header, and after the check
// word when there is one) into out. Returns the PCM bytes written: 384 or
// 1152 samples per channel, 2 bytes each. Layer III and reserved layers
// return -1. A body shorter than its content reads zeros past its end.
int32_t DecodeMpaFrame(const MpaHeader& header, const uint8_t* body, int32_t bodyBytes, MpaSynthesis* synthesis,
                       int16_t* out);

// Largest PCM output of one frame in bytes.
constexpr int32_t kMpaMaxFrameOutputBytes = 1152 * 2 * 2;
