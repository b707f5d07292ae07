// The type codes of the stream: each name pinned to the number the stream
// carries, one table per field, and the tests built on the group and frame
// types, checked across each range and its neighbours.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "morvik/StreamCodes.h"
#include "morvik/port/stream/StreamFormat.h"

namespace stream_codes_test {

using namespace morvik;

namespace {

// Pins the numeric codes of the stream format and checks the small functions that classify them.
// PIN_CODE turns a constant into a CodeCase holding its spelling, its value and the number
// expected, and expectCodes compares such a list for one field. The later tests build on these
// numbers: they run the group and frame type checks over each range and the values just outside
// it, and finally send a type through a stored group header. A wrong constant thus shows up by
// name before its effects on the classifiers have to be untangled.
struct CodeCase {
    const char* name;
    int64_t code;
    int64_t number;
};

// The # operator keeps the constant's spelling for the failure message. Both values are widened to
// int64_t, so constants of different integer or enum types fit one list and compare without sign
// trouble.
#define PIN_CODE(name, number) CodeCase{#name, int64_t(name), int64_t(number)}

void expectCodes(const char* field, std::initializer_list<CodeCase> cases)
{
    // EXPECT_EQ lets the loop go on, so one run reports all wrong codes of a field.
    for (const CodeCase& c : cases)
        EXPECT_EQ(c.code, c.number) << field << ": " << c.name;
}

} // namespace

TEST(MorvikStreamCodes, EachNameHasItsNumber)
{
    // The last two rows pin the ends of the range to the same numbers as kGroupKey and
    // kGroupStandalone2. A type added behind 0x1007 would have to move kGroupTypeLast too.
    expectCodes("group type", {
                                  PIN_CODE(kGroupKey, 0x1001),
                                  PIN_CODE(kGroupKeyTriple, 0x1002),
                                  PIN_CODE(kGroupAnchor, 0x1003),
                                  PIN_CODE(kGroupAnchorOneB, 0x1004),
                                  PIN_CODE(kGroupAnchorTwoB, 0x1005),
                                  PIN_CODE(kGroupStandalone1, 0x1006),
                                  PIN_CODE(kGroupStandalone2, 0x1007),
                                  PIN_CODE(kGroupTypeFirst, 0x1001),
                                  PIN_CODE(kGroupTypeLast, 0x1007),
                              });
    // Numbers repeat between fields, so a code means nothing without its field: 0x1003 is a key
    // picture here, an anchor among the group types and video with audio as a system format.
    // kFrameNextGroup, with 1, lies far below the other frame types.
    expectCodes("frame type", {
                                  PIN_CODE(kFrameNextGroup, 1),
                                  PIN_CODE(kFrameAudioFirst, 0x1001),
                                  PIN_CODE(kFrameAudio, 0x1002),
                                  PIN_CODE(kFrameVideoKey, 0x1003),
                                  PIN_CODE(kFrameVideoP, 0x1004),
                                  PIN_CODE(kFrameVideoB, 0x1005),
                              });
    // kBias is what a stored count has added to it: a count of 1 is written as 0x1001.
    expectCodes("sub-number", {PIN_CODE(kSubOrdinary, 0), PIN_CODE(kSubOlderKey, 1), PIN_CODE(kBias, 0x1000)});
    expectCodes("system format", {
                                     PIN_CODE(kSystemVideo, 0x1001),
                                     PIN_CODE(kSystemAudio, 0x1002),
                                     PIN_CODE(kSystemVideoAudio, 0x1003),
                                 });
    expectCodes("video standard", {PIN_CODE(kStandardPal, 0x1001)});
    // The codes are not contiguous; they jump from 0x1002 to 0x1011, so a plain range check would
    // not do.
    expectCodes("audio format", {
                                    PIN_CODE(kAudioAdpcm, 0x1001),
                                    PIN_CODE(kAudioG729, 0x1002),
                                    PIN_CODE(kAudioG7221_16k, 0x1011),
                                    PIN_CODE(kAudioG7221_24k, 0x1012),
                                    PIN_CODE(kAudioG7221_32k, 0x1013),
                                });
    expectCodes("picture format", {
                                      PIN_CODE(kPictureBase, 0x1001),
                                      PIN_CODE(kPictureHalf, 0x1002),
                                      PIN_CODE(kPictureDouble, 0x1003),
                                      PIN_CODE(kPictureDoubleWidth, 0x1004),
                                      PIN_CODE(kPictureQuarter, 0x1005),
                                      PIN_CODE(kPicture320x240, 0x1006),
                                      PIN_CODE(kPicture160x120, 0x1007),
                                      PIN_CODE(kPicture528, 0x1008),
                                  });
}

TEST(MorvikStreamCodes, GroupTypesAndWhatTheyYield)
{
    struct Case {
        int32_t type;
        bool group;   // a group header may carry it
        // True for a subset of the group types; a key group is handed to the decoder as well.
        bool key;     // fixes the time base, ends waiting for a key
        bool decoder; // handed to the video decoder
        // Counts the anchor or key together with its B pictures, so kGroupAnchorTwoB gives 1 + 2 =
        // 3. Types that are no group give 0.
        int32_t pictures;
    };
    // 0x1000 and 0x1008 are the neighbours of the range, and -1 checks that a negative value does
    // not slip in. The two standalone types yield a picture although they do not go to the
    // decoder, so neither column can be derived from the other.
    const Case cases[] = {
        {0, false, false, false, 0},
        {0x1000, false, false, false, 0},
        {kGroupKey, true, true, true, 1},
        {kGroupKeyTriple, true, true, true, 3},
        {kGroupAnchor, true, false, true, 1},
        {kGroupAnchorOneB, true, false, true, 2},
        {kGroupAnchorTwoB, true, false, true, 3},
        {kGroupStandalone1, true, false, false, 1},
        {kGroupStandalone2, true, false, false, 1},
        {0x1008, false, false, false, 0},
        {-1, false, false, false, 0},
    };
    for (const Case& c : cases) {
        // With std::hex the type -1 is printed as 0xffffffff.
        SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << c.type);
        EXPECT_EQ(isGroupType(c.type), c.group);
        EXPECT_EQ(isKeyGroup(c.type), c.key);
        EXPECT_EQ(isDecoderGroupType(c.type), c.decoder);
        EXPECT_EQ(picturesOfGroup(c.type), c.pictures);
    }
}

TEST(MorvikStreamCodes, FrameTypesSplitIntoAudioAndVideo)
{
    struct Case {
        int32_t type;
        bool audio;
        bool video;
    };
    // The border between the kinds runs between 0x1002 and 0x1003; 0x1000 and 0x1006 are the outer
    // neighbours and belong to neither.
    const Case cases[] = {
        {kFrameNextGroup, false, false}, {0x1000, false, false},      {kFrameAudioFirst, true, false},
        {kFrameAudio, true, false},      {kFrameVideoKey, false, true}, {kFrameVideoP, false, true},
        {kFrameVideoB, false, true},     {0x1006, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << c.type);
        EXPECT_EQ(isAudioFrame(c.type), c.audio);
        EXPECT_EQ(isVideoFrame(c.type), c.video);
    }
}

TEST(MorvikStreamCodes, GroupHeaderSearchTakesOnlyGroupTypes)
{
    // A stored header: marker 1, frame count 1 (biased), the type at offset 24.
    for (const int32_t type : {0x1000, int32_t(kGroupKey), int32_t(kGroupStandalone2), 0x1008}) {
        // Going through store and raw bytes tests the check on the layout the stream carries, not
        // on the struct.
        uint8_t bytes[kGroupHeaderBytes] = {};
        GroupHeader g;
        // Marker and count are valid in each round, so the type alone decides the result.
        g.marker = kGroupMarker;
        g.frameCount = kBias + 1;
        g.type = type;
        g.store(bytes);
        // isGroupType serves as the expected value because the table above pins it: 0x1001 and
        // 0x1007 pass, 0x1000 and 0x1008 do not.
        EXPECT_EQ(GroupHeader::looksValid(bytes), isGroupType(type)) << std::hex << type;
    }
}

#undef PIN_CODE

} // namespace stream_codes_test
