// The type codes of Morvik's group and frame headers, read by the video and
// audio decoders and by the port. The two fields are separate code spaces
// whose numbers overlap: group type 0x1001 is a key group, frame type 0x1001
// an audio frame.
#pragma once

#include <cstdint>

namespace morvik {

// Group type (32 bits at offset 24 of a group header): the pictures the group
// yields and whether it is a key group. Any other value means the bytes are
// not a group header.
enum GroupType : int32_t {
    kGroupKey = 0x1001,         // one key picture
    kGroupKeyTriple = 0x1002,   // three key pictures (MPEG-4 kind)
    kGroupAnchor = 0x1003,      // one anchor picture, no B pictures
    kGroupAnchorOneB = 0x1004,  // anchor and one B picture (H.264 kind)
    kGroupAnchorTwoB = 0x1005,  // anchor and up to two B pictures
    kGroupStandalone1 = 0x1006, // one picture, decoded even while waiting for a key
    kGroupStandalone2 = 0x1007, // the same
};
inline constexpr int32_t kGroupTypeFirst = kGroupKey;
inline constexpr int32_t kGroupTypeLast = kGroupStandalone2;

// Frame type (16 bits at offset 0 of a frame header).
enum FrameType : int32_t {
    kFrameNextGroup = 1,       // the next group's marker: the group ended early
    kFrameAudioFirst = 0x1001, // audio, first of a sequence: restarts the ADPCM predictor
    kFrameAudio = 0x1002,      // audio, continues the sequence
    kFrameVideoKey = 0x1003,   // video key (I) picture
    kFrameVideoP = 0x1004,     // video P picture
    kFrameVideoB = 0x1005,     // video B picture
};

inline bool isKeyGroup(int32_t type)
{
    return type == kGroupKey || type == kGroupKeyTriple;
}

inline bool isGroupType(int32_t type)
{
    return type >= kGroupTypeFirst && type <= kGroupTypeLast;
}

// The group types the video decoders take.
inline bool isDecoderGroupType(int32_t type)
{
    return type >= kGroupKey && type <= kGroupAnchorTwoB;
}

inline bool isAudioFrame(int32_t type)
{
    return type == kFrameAudioFirst || type == kFrameAudio;
}

inline bool isVideoFrame(int32_t type)
{
    return type >= kFrameVideoKey && type <= kFrameVideoB;
}

// Pictures a group type yields (0 for an unknown type).
inline int32_t picturesOfGroup(int32_t type)
{
    switch (type) {
    case kGroupKey:
    case kGroupAnchor:
    case kGroupStandalone1:
    case kGroupStandalone2:
        return 1;
    case kGroupAnchorOneB:
        return 2;
    case kGroupKeyTriple:
    case kGroupAnchorTwoB:
        return 3;
    default:
        return 0;
    }
}

} // namespace morvik
