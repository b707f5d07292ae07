// The Morvik stream format: a 40-byte stream header, then groups of a 48-byte
// group header and frames of a 20-byte frame header and a payload. All fields
// little-endian; some group fields are stored with kBias added.
#pragma once

#include <cstdint>

#include "morvik/StreamCodes.h"
#include "morvik/port/support/Bytes.h"

namespace morvik {

inline constexpr int32_t kStreamHeaderBytes = 40;
inline constexpr int32_t kGroupHeaderBytes = 48;
inline constexpr int32_t kFrameHeaderBytes = 20;
inline constexpr int32_t kBias = 0x1000;

inline constexpr uint32_t kMagicH264 = 0x51564834;  // "4HVQ"
inline constexpr uint32_t kMagicMpeg4 = 0x51564D34; // "4MVQ"

inline constexpr uint32_t kVersionFirst = 0x20020202;
inline constexpr uint32_t kVersionLast = 0x20040309;
inline constexpr uint32_t kVersionOldQcif = 0x20020202;
inline constexpr uint32_t kVersionFormatWord1 = 0x20020305; // group carries a format word
inline constexpr uint32_t kVersionFormatWord2 = 0x20020306;
inline constexpr uint32_t kVersionFormatWord3 = 0x20020308;
inline constexpr uint32_t kVersionSizeInHeader = 0x20040308; // width and height instead of a code
inline constexpr uint32_t kVersionD1Fields = 0x20040309;

// System format (stream header, offset 16): which media the stream carries.
enum SystemFormat : int32_t {
    kSystemVideo = 0x1001,
    kSystemAudio = 0x1002,
    kSystemVideoAudio = 0x1003,
};

// Video standard (stream header, offset 18): this value gives 625-line
// picture heights, every other value 525-line heights.
enum VideoStandard : int32_t {
    kStandardPal = 0x1001,
};

// Audio format (stream header, offset 32); 0 stands for kAudioAdpcm, and so
// does every value not listed.
enum AudioFormat : int32_t {
    kAudioAdpcm = 0x1001,
    kAudioG729 = 0x1002,
    kAudioG7221_16k = 0x1011,
    kAudioG7221_24k = 0x1012,
    kAudioG7221_32k = 0x1013,
};

// Picture format (stream header, offset 28, and the group's format word) of
// the versions before kVersionSizeInHeader. The base picture is 352 wide and
// 288 (625 lines) or 240 (525 lines) high.
enum PictureFormat : uint32_t {
    kPictureBase = 0x1001,        // the base picture
    kPictureHalf = 0x1002,        // half width and height
    kPictureDouble = 0x1003,      // double width and height, 704 wide
    kPictureDoubleWidth = 0x1004, // 704 wide, base height
    kPictureQuarter = 0x1005,     // a quarter of width and height, 88 wide
    kPicture320x240 = 0x1006,
    kPicture160x120 = 0x1007,
    kPicture528 = 0x1008,         // 528 x 384 (625 lines) or 528 x 320
};

// Sub-number (group header, offset 12, stored with kBias).
enum SubNumber : int32_t {
    kSubOrdinary = 0, // the ordinary stream
    kSubOlderKey = 1, // a group of the older key kind
};

inline constexpr uint32_t kFlagInterlaced = 0x1;
inline constexpr uint32_t kFlagUserData = 0x4;
inline constexpr uint32_t kFlagSignedUserData = 0x8;

inline constexpr uint32_t kGroupMarker = 1;
inline constexpr uint32_t kFrameCountLimit = 0x1014; // stored frame counts at or above: no group header
inline constexpr int32_t kSpecialMarker = 0x1111;
inline constexpr int32_t kUserDataGroup = -1; // special word 3

// Sums and differences of stream fields wrap like the 32-bit words they are
// stored in: numbers and stamps may cross the int32 limit.
inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

inline int32_t wrapSub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

inline bool isVersionWithFormatWord(uint32_t v)
{
    return v == kVersionFormatWord1 || v == kVersionFormatWord2 || v == kVersionFormatWord3;
}

// The stream header's fields.
struct StreamHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    int32_t systemFormat = 0;
    int32_t videoStandard = 0;
    int32_t channelsField = 0;
    int32_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint32_t pictureFormat = 0; // code, or width | height << 16
    uint32_t audioFormat = 0;
    uint32_t flags = 0;

    int32_t width() const { return int32_t(pictureFormat & 0xFFFF); }
    int32_t height() const { return int32_t(pictureFormat >> 16); }
    static StreamHeader parse(const uint8_t* p)
    {
        StreamHeader h;
        h.magic = le32(p);
        h.version = le32(p + 8);
        h.systemFormat = le16(p + 16);
        h.videoStandard = le16(p + 18);
        h.channelsField = le16(p + 20);
        h.bitsPerSample = le16(p + 22);
        h.sampleRate = le32(p + 24);
        h.pictureFormat = le32(p + 28);
        h.audioFormat = le32(p + 32);
        h.flags = le32(p + 36);
        return h;
    }
};

// A group header as stored (biased) or after the parser removed the biases.
struct GroupHeader {
    uint32_t marker = 0;
    int32_t frameNumber = 0;
    int32_t stamp = 0;
    int32_t subNumber = 0;
    int32_t frameCount = 0;
    uint32_t sizeWord = 0; // width | height << 16, or the format word
    int32_t type = 0;
    int32_t frameRate = 0;
    int32_t specialMarker = 0;
    int32_t special1 = 0;
    int32_t special2 = 0;
    int32_t special3 = 0;

    int32_t width() const { return int32_t(sizeWord & 0xFFFF); }
    int32_t height() const { return int32_t(sizeWord >> 16); }
    static GroupHeader parse(const uint8_t* p)
    {
        GroupHeader g;
        g.marker = le32(p);
        g.frameNumber = int32_t(le32(p + 4));
        g.stamp = int32_t(le32(p + 8));
        g.subNumber = int32_t(le32(p + 12));
        g.frameCount = int32_t(le32(p + 16));
        g.sizeWord = le32(p + 20);
        g.type = int32_t(le32(p + 24));
        g.frameRate = int32_t(le32(p + 28));
        g.specialMarker = int32_t(le32(p + 32));
        g.special1 = int32_t(le32(p + 36));
        g.special2 = int32_t(le32(p + 40));
        g.special3 = int32_t(le32(p + 44));
        return g;
    }
    void store(uint8_t* p) const
    {
        putLe32(p, marker);
        putLe32(p + 4, uint32_t(frameNumber));
        putLe32(p + 8, uint32_t(stamp));
        putLe32(p + 12, uint32_t(subNumber));
        putLe32(p + 16, uint32_t(frameCount));
        putLe32(p + 20, sizeWord);
        putLe32(p + 24, uint32_t(type));
        putLe32(p + 28, uint32_t(frameRate));
        putLe32(p + 32, uint32_t(specialMarker));
        putLe32(p + 36, uint32_t(special1));
        putLe32(p + 40, uint32_t(special2));
        putLe32(p + 44, uint32_t(special3));
    }
    // Sub-number, frame count and frame rate without and with kBias.
    void removeBiases()
    {
        subNumber = wrapSub(subNumber, kBias);
        frameCount = wrapSub(frameCount, kBias);
        frameRate = wrapSub(frameRate, kBias);
    }
    void restoreBiases()
    {
        subNumber = wrapAdd(subNumber, kBias);
        frameCount = wrapAdd(frameCount, kBias);
        frameRate = wrapAdd(frameRate, kBias);
    }
    // The marker and the two plausibility tests of the search.
    static bool looksValid(const uint8_t* p)
    {
        if (le32(p) != kGroupMarker)
            return false;
        const uint32_t count = le32(p + 16);
        const uint32_t type = le32(p + 24);
        return count < kFrameCountLimit && isGroupType(int32_t(type));
    }
};

struct FrameHeader {
    int32_t type = 0;
    uint32_t flags = 0;
    uint32_t payloadLength = 0;
    static FrameHeader parse(const uint8_t* p)
    {
        FrameHeader f;
        f.type = le16(p);
        f.flags = le32(p + 8);
        f.payloadLength = le32(p + 16);
        return f;
    }
};

} // namespace morvik
