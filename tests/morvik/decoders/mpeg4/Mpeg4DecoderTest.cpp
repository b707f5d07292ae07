// The decoder's entries: creation sizes, the setters, group types and their
// output orders, unsafe lengths, and macroblock cases worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "morvik/decoders/mpeg4/Mpeg4Fixture.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"
#include "tools/mpeg4kind/Mpeg4KindEncoder.h"
#include "tools/mpeg4kind/Mpeg4KindWriter.h"
#include "support/TestSupport.h"

namespace mpeg4_decoder_test {

using morvik::kGroupAnchor;
using morvik::kGroupAnchorTwoB;
using morvik::kGroupKey;
using morvik::kGroupKeyTriple;
using mpeg4kind::BitWriter;
using mpeg4kind::MakeGroup;
using mpeg4kind::ModelPicture;
using mpeg4test::DecoderBox;

namespace {

// A flat-ish picture whose content tells which one it is.
ModelPicture Marked(int w, int h, int seed)
{
    // Luma is 8 x 8 tiles of three values 20 apart, offset by the seed: 40, 60 and 80 for seed 0,
    // 130, 150 and 170 for seed 3. The chroma planes are flat and move apart with the seed, so a
    // picture taken from the wrong slot or with Cb and Cr swapped compares unequal.
    ModelPicture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.set(0, x, y, 40 + 30 * seed + ((x / 8 + y / 8 + seed) % 3) * 20);
    for (size_t i = 0; i < p.cb.size(); ++i) {
        p.cb[i] = uint8_t(100 + 10 * seed);
        p.cr[i] = uint8_t(150 - 10 * seed);
    }
    return p;
}

// Runs the callback on a fresh writer and returns the finished bytes, which make one frame payload
// for MakeGroup.
std::vector<uint8_t> Bits(const std::function<void(BitWriter&)>& write)
{
    BitWriter w;
    write(w);
    return w.finish();
}

// An intra picture coded by the writer, decoded as the newest reference.
void DecodeKey(DecoderBox& box, mpeg4kind::Mpeg4KindEncoder& enc, const ModelPicture& pic)
{
    // After this call the decoder's newest reference should equal enc.newest(), which is why tests
    // take their expected samples from the encoder. A failed ASSERT returns from this helper
    // alone; the calling test goes on.
    ASSERT_EQ(box.decode(MakeGroup({enc.intra(pic)}), kGroupKey), 1);
}

} // namespace

// ---- creation ----------------------------------------------------------

struct CreateCase {
    // The expected sizes are read only when created is true, so refused cases carry zeros there.
    int width, height;
    bool created;
    int expectWidth, expectHeight;
};

class Mpeg4Create : public ::testing::TestWithParam<CreateCase> {};

TEST_P(Mpeg4Create, SizesAreTakenReplacedOrRefused)
{
    const CreateCase& c = GetParam();
    DecoderBox box(c.width, c.height);
    ASSERT_EQ(box.handle != nullptr, c.created);
    // A refused size leaves a null handle, and d() would then give a null pointer, so the size
    // checks must not be reached.
    if (!c.created)
        return;
    EXPECT_EQ(box.d()->width, c.expectWidth);
    EXPECT_EQ(box.d()->height, c.expectHeight);
}

// Each dimension is judged by itself: 736 x 576 keeps its height but falls back to width 352, and
// 352 x 592 keeps its width but falls back to height 288. A negative width is replaced in the same
// way. 350 and 290 are not multiples of 16, and such sizes are refused instead of replaced.
INSTANTIATE_TEST_SUITE_P(Sizes, Mpeg4Create,
                         ::testing::Values(CreateCase{720, 576, true, 720, 576}, CreateCase{736, 576, true, 352, 576},
                                           CreateCase{350, 288, false, 0, 0}, CreateCase{352, 290, false, 0, 0},
                                           CreateCase{352, 592, true, 352, 288}, CreateCase{-16, 288, true, 352, 288},
                                           CreateCase{16, 16, true, 16, 16}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(c.width, "x", c.height); });

TEST(Mpeg4Entries, NullRecordAndNullDecoderAreRefused)
{
    EXPECT_EQ(Mpeg4Dec_Create(nullptr), nullptr);
    uint8_t byte = 0;
    EXPECT_EQ(Mpeg4Dec_Decode(nullptr, &byte, 1, kGroupKey, &byte), 0);
    EXPECT_EQ(Mpeg4Dec_SetMode(nullptr, 1), 0);
    EXPECT_EQ(Mpeg4Dec_SetOption(nullptr, 1), 0);
    EXPECT_EQ(Mpeg4Dec_SetOutput(nullptr, 1, 2, 3), 0);
    // Free returns nothing to compare, so the check is that the call comes back. DecoderBox relies
    // on this when creation was refused.
    Mpeg4Dec_Free(nullptr);
}

TEST(Mpeg4Entries, SlotsStartBlackAndTakeTheRecordsSettings)
{
    DecoderBox box(32, 32, 7, 8, 9, 1, 0);
    ASSERT_NE(box.handle, nullptr);
    EXPECT_EQ(box.d()->qpI, 7);
    EXPECT_EQ(box.d()->qpP, 8);
    EXPECT_EQ(box.d()->qpB, 9);
    EXPECT_EQ(box.d()->quarterSampleSyntax, 1);
    EXPECT_EQ(box.d()->deblockB, 0);
    // None of the box's arguments sets this count. Two B pictures per group holds until SetMode
    // accepts another mode.
    EXPECT_EQ(box.d()->bPicturesPerGroup, 2);
    // A P group that comes first predicts from the slots: all skipped gives black.
    ASSERT_EQ(box.decode(MakeGroup({Bits([](BitWriter& w) { w.ue(100); })}), kGroupAnchor), 1);
    // A 32 x 32 picture is 1024 luma bytes followed by 512 chroma bytes. The run of 100 is larger
    // than its four macroblocks, so the whole picture is copied from the initial slots: luma 16,
    // chroma 128.
    const auto pic = box.picture(0);
    EXPECT_TRUE(std::all_of(pic.begin(), pic.begin() + 1024, [](uint8_t v) { return v == 16; }));
    EXPECT_TRUE(std::all_of(pic.begin() + 1024, pic.end(), [](uint8_t v) { return v == 128; }));
}

TEST(Mpeg4Entries, QuantiserIndicesAreClampedIntoTheTables)
{
    // Indices are limited to 0..31 at creation: 40 and 99 become 31, and -3 becomes 0.
    // Out-of-range values do not make the creation fail.
    DecoderBox box(32, 32, 40, -3, 99);
    EXPECT_EQ(box.d()->qpI, 31);
    EXPECT_EQ(box.d()->qpP, 0);
    EXPECT_EQ(box.d()->qpB, 31);
    // SetOutput takes the indices in the order I, P, B and clamps them the same way, still
    // returning 1 when it had to change a value.
    EXPECT_EQ(Mpeg4Dec_SetOutput(box.handle, -1, 32, 5), 1);
    EXPECT_EQ(box.d()->qpI, 0);
    EXPECT_EQ(box.d()->qpP, 31);
    EXPECT_EQ(box.d()->qpB, 5);
    EXPECT_EQ(Mpeg4Dec_SetOption(box.handle, 1), 1);
    EXPECT_EQ(box.d()->deblockB, 1);
}

// ---- group types ---------------------------------------------------------

struct ModeCase {
    // An accepted mode m gives m B pictures, and the P picture of the group is counted too, so
    // mode 2 expects 3 pictures.
    int32_t mode;
    int32_t setResult;
    int32_t pictures; // of the next P+B group
};

class Mpeg4SetMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Mpeg4SetMode, ChoosesTheBPicturesOfAGroup)
{
    const ModeCase& c = GetParam();
    DecoderBox box(32, 32);
    EXPECT_EQ(Mpeg4Dec_SetMode(box.handle, c.mode), c.setResult);
    const auto skipAll = Bits([](BitWriter& w) { w.ue(100); });
    // B pictures: every macroblock a coded-0 copy of the backward reference.
    const auto copyB = Bits([](BitWriter& w) {
        // A 32 x 32 picture has four macroblocks. In a B picture each one states its type, here 3
        // for backward, and then 0 for no coded data.
        for (int i = 0; i < 4; ++i) {
            w.ue(3);
            w.ue(0);
        }
    });
    // The group carries two B payloads whatever the mode is, so a smaller return value comes from
    // the mode and not from a lack of input.
    EXPECT_EQ(box.decode(MakeGroup({skipAll, copyB, copyB}), kGroupAnchorTwoB), c.pictures);
}

// Modes 3 and -1 are refused and must leave the initial two B pictures in force, hence 3 pictures.
// Mode 0 gives the P picture alone.
INSTANTIATE_TEST_SUITE_P(Counts, Mpeg4SetMode,
                         ::testing::Values(ModeCase{3, 0, 3}, ModeCase{-1, 0, 3}, ModeCase{0, 1, 1},
                                           ModeCase{1, 1, 2}, ModeCase{2, 1, 3}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("mode", c.mode); });

TEST(Mpeg4Groups, ThreeIntraPicturesComeWithTheFirstLast)
{
    DecoderBox box(48, 32);
    mpeg4kind::EncoderSettings s;
    s.width = 48;
    s.height = 32;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::vector<uint8_t>> recon;
    for (int i = 0; i < 3; ++i) {
        // A new encoder for each picture keeps the three intra pictures independent of each other,
        // and newest() then holds the reconstruction to compare with.
        mpeg4kind::Mpeg4KindEncoder enc(s);
        payloads.push_back(enc.intra(Marked(48, 32, i)));
        recon.push_back(enc.newest().yv12());
    }
    ASSERT_EQ(box.decode(MakeGroup(payloads), kGroupKeyTriple), 3);
    // The payloads go in as 0, 1, 2 and the pictures come out as 1, 2, 0.
    EXPECT_EQ(box.picture(0), recon[1]);
    EXPECT_EQ(box.picture(1), recon[2]);
    EXPECT_EQ(box.picture(2), recon[0]);
    // The first picture is the reference: an all-skip P picture copies it.
    ASSERT_EQ(box.decode(MakeGroup({Bits([](BitWriter& w) { w.ue(6); })}), kGroupAnchor), 1);
    // A 48 x 32 picture has 3 x 2 = 6 macroblocks, so a run of 6 skips exactly the whole picture.
    // If the last decoded picture had become the reference, recon[2] would appear here instead.
    EXPECT_EQ(box.picture(0), recon[0]);
}

TEST(Mpeg4Groups, PAndBGroupGivesTheBPicturesFirst)
{
    DecoderBox box(32, 32);
    mpeg4kind::EncoderSettings s;
    s.width = s.height = 32;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    DecodeKey(box, enc, Marked(32, 32, 0));
    // This copy has to be taken before enc.p runs, because that call puts the P picture in the
    // place of newest().
    const auto older = enc.newest().yv12();
    const auto pPayload = enc.p(Marked(32, 32, 1));
    const auto newest = enc.newest().yv12();
    // Coded-0 B pictures: forward copy, then backward copy.
    auto copyFrom = [](int type) {
        return Bits([type](BitWriter& w) {
            for (int i = 0; i < 4; ++i) {
                w.ue(uint32_t(type));
                w.ue(0);
            }
        });
    };
    // The P payload comes first since both B pictures predict from it, but its picture is given
    // last. Type 2 copies the older reference and type 3 the newer, so the first B equals the key
    // picture and the second equals the P picture.
    ASSERT_EQ(box.decode(MakeGroup({pPayload, copyFrom(2), copyFrom(3)}), kGroupAnchorTwoB), 3);
    EXPECT_EQ(box.picture(0), older);
    EXPECT_EQ(box.picture(1), newest);
    EXPECT_EQ(box.picture(2), newest);
}

struct RefusedCase {
    const char* what;
    int32_t groupType;
    std::vector<uint8_t> group;
};

class Mpeg4Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Mpeg4Refused, ReturnsZeroAndWritesNothing)
{
    const RefusedCase& c = GetParam();
    DecoderBox box(32, 32);
    // The box fills its output with 0xEE, so a picture written before the refusal would show up in
    // the comparison.
    const auto before = box.output;
    EXPECT_EQ(box.decode(c.group, c.groupType), 0) << c.what;
    EXPECT_EQ(box.output, before) << c.what;
}

// Builds one frame of a group: a 20-byte header whose bytes 16 to 19 hold the length, then the
// payload. The stated length and the real payload size are separate arguments, so a case can make
// them disagree.
std::vector<uint8_t> WithLength(int32_t length, size_t payloadBytes)
{
    std::vector<uint8_t> g(20 + payloadBytes, 0xFF);
    // The length is stored low byte first: 262145 is 0x40001 and becomes 01 00 04 00. The cast to
    // unsigned makes -1 come out as four FF bytes.
    for (int i = 0; i < 4; ++i)
        g[size_t(16 + i)] = uint8_t(uint32_t(length) >> (8 * i));
    return g;
}

// Each input breaks one rule while the rest fits. The unknown group types have a proper length of
// 8, 262145 really has that many bytes behind it and so fails on the limit alone, 65 is one byte
// more than is present, and 19 bytes are one short of a header.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Mpeg4Refused,
    ::testing::Values(RefusedCase{"group type 0x1004", 0x1004, WithLength(8, 8)},
                      RefusedCase{"group type 0", 0, WithLength(8, 8)},
                      RefusedCase{"length 262145", kGroupKey, WithLength(262145, 262145)},
                      RefusedCase{"length -1", kGroupKey, WithLength(-1, 64)},
                      RefusedCase{"payload past the group", kGroupKey, WithLength(65, 64)},
                      RefusedCase{"header past the group", kGroupKey, std::vector<uint8_t>(19, 0)},
                      RefusedCase{"empty group", kGroupAnchor, {}}), oxtest::CaseNames());

TEST(Mpeg4Groups, LengthLimitIsInclusive)
{
    DecoderBox box(32, 32);
    // Together with the refused 262145 this pins the limit from both sides. The payload of 1 bits
    // is a decodable intra picture, so nothing but the length could refuse it.
    EXPECT_EQ(box.decode(WithLength(262144, 262144), kGroupKey), 1);
}

TEST(Mpeg4Groups, ABadLaterFrameEndsTheGroupWithZero)
{
    DecoderBox box(32, 32);
    auto g = MakeGroup({Bits([](BitWriter& w) { w.ue(100); })});
    // The second frame states 1000 bytes and has 4. The P picture before it is valid, yet the call
    // returns 0 and not a count of 1.
    const auto bad = WithLength(1000, 4);
    g.insert(g.end(), bad.begin(), bad.end());
    EXPECT_EQ(box.decode(g, kGroupAnchorTwoB), 0);
}

// ---- macroblocks by hand -------------------------------------------------

TEST(Mpeg4Macroblocks, AllOnesIntraPayloadIsFlat128)
{
    DecoderBox box(64, 48);
    // A lone 1 bit is code number 0, which also ends a coefficient list, so no block gets a
    // residual. The 128 that the corner is predicted from then spreads over all 4 x 3 macroblocks.
    ASSERT_EQ(box.decode(MakeGroup({std::vector<uint8_t>(2048, 0xFF)}), kGroupKey), 1);
    const auto pic = box.picture(0);
    EXPECT_TRUE(std::all_of(pic.begin(), pic.end(), [](uint8_t v) { return v == 128; }));
}

TEST(Mpeg4Macroblocks, RunZeroAndTypeOneMakeAnIntraMacroblockWithoutMotion)
{
    DecoderBox box(32, 32);
    // The vectors of the four macroblocks start at 9, so a zero afterwards proves that the intra
    // macroblock cleared its entry.
    std::fill(box.d()->mvX, box.d()->mvX + 4, int8_t(9));
    std::fill(box.d()->mvY, box.d()->mvY + 4, int8_t(9));
    const auto payload = Bits([](BitWriter& w) {
        w.ue(0);  // run 0
        w.ue(1);  // intra
        w.ue(31); // pattern 0: DC 128 at the corner
        w.ue(100);
    });
    ASSERT_EQ(box.decode(MakeGroup({payload}), kGroupAnchor), 1);
    EXPECT_EQ(box.d()->mvX[0], 0);
    EXPECT_EQ(box.d()->mvY[0], 0);
    const auto pic = box.picture(0);
    // The two luma samples are the first and last of macroblock 0, at (0, 0) and (15, 15). Sample
    // (16, 0) belongs to macroblock 1, which the run of 100 skips.
    EXPECT_EQ(pic[0], 128);
    EXPECT_EQ(pic[15 * 32 + 15], 128);
    EXPECT_EQ(pic[16], 16); // the skipped neighbour: black slot content
}

TEST(Mpeg4Macroblocks, ARunPastThePictureSkipsTheRest)
{
    DecoderBox box(32, 32);
    mpeg4kind::EncoderSettings s;
    s.width = s.height = 32;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    DecodeKey(box, enc, Marked(32, 32, 2));
    // Run 1, macroblock 1 copies with vector 0, then a run of 70000 & 0xFFFF.
    const auto payload = Bits([](BitWriter& w) {
        w.ue(1);
        w.ue(0);
        w.ue(31);
        w.ue(0);
        w.se(0);
        w.se(0);
        w.ue(4464);
    });
    ASSERT_EQ(box.decode(MakeGroup({payload}), kGroupAnchor), 1);
    // Macroblock 0 is skipped, 1 is copied with a zero vector, and 2 and 3 fall under the long run
    // although it is far larger than what is left. Each path gives the co-located samples, so the
    // picture equals the key picture.
    EXPECT_EQ(box.picture(0), enc.newest().yv12());
}

struct VectorCase {
    int mbIndex; // in a 32 x 64 picture, two macroblocks a row
    int dx, dy;
    int storedX, storedY;
};

class Mpeg4Vectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(Mpeg4Vectors, AreClampedIntoThePictureAndStored)
{
    const VectorCase& c = GetParam();
    DecoderBox box(32, 64);
    // A coded macroblock without quarter-sample syntax is type, pattern code, half-sample code,
    // then the vertical difference before the horizontal one. Pattern code 31 means no residual.
    // The macroblocks before it are skipped, and the differences here are the full vector.
    const auto payload = Bits([&](BitWriter& w) {
        w.ue(uint32_t(c.mbIndex)); // the run reaches the macroblock, which is then coded
        w.ue(0);
        w.ue(31);
        w.ue(0);
        w.se(c.dy);
        w.se(c.dx);
        w.ue(100);
    });
    ASSERT_EQ(box.decode(MakeGroup({payload}), kGroupAnchor), 1);
    EXPECT_EQ(box.d()->mvX[c.mbIndex], c.storedX);
    EXPECT_EQ(box.d()->mvY[c.mbIndex], c.storedY);
}

// The block origin is clamped to 0..16 across and 0..48 down, and the stored vector is the clamped
// origin minus the macroblock's own. Macroblock 3 is at (16, 16): (-20, 100) leads to (-4, 116),
// which clamps to (0, 48) and is stored as (-16, 32).
INSTANTIATE_TEST_SUITE_P(Cases, Mpeg4Vectors,
                         ::testing::Values(VectorCase{0, -5, 0, 0, 0}, VectorCase{4, 0, 40, 0, 16},
                                           VectorCase{5, 3, -3, 0, -3}, VectorCase{3, -20, 100, -16, 32},
                                           VectorCase{2, 7, -40, 7, -16}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("mb", c.mbIndex, "dx", c.dx, "dy", c.dy); });

TEST(Mpeg4Macroblocks, WholeSampleVectorGivesAShiftedCopy)
{
    DecoderBox box(64, 64);
    mpeg4kind::EncoderSettings s;
    s.width = s.height = 64;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    ModelPicture ramp(64, 64);
    // Luma steps by 7 across and 3 down, wrapping at 256, so a block fetched one sample off in
    // either direction does not match.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ramp.set(0, x, y, (x * 7 + y * 3) & 255);
    DecodeKey(box, enc, ramp);
    const ModelPicture& ref = enc.newest();
    // Macroblock 5 (x 16, y 16) from (16 + 3, 16 - 2).
    const auto payload = Bits([](BitWriter& w) {
        w.ue(5);
        w.ue(0);
        w.ue(31);
        w.ue(0);
        w.se(-2);
        w.se(3);
        w.ue(100);
    });
    ASSERT_EQ(box.decode(MakeGroup({payload}), kGroupAnchor), 1);
    const auto pic = box.picture(0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(pic[size_t((16 + y) * 64 + 16 + x)], ref.at(0, 19 + x, 14 + y)) << x << "," << y;
    // Chroma takes the luma origin (19, 14) halved with truncation, which is (9, 7). Cb lies after
    // 4096 luma and 1024 Cr bytes with a stride of 32, and macroblock 5 starts at (8, 8) in it.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(pic[size_t(4096 + 1024 + (8 + y) * 32 + 8 + x)], ref.at(1, 9 + x, 7 + y)); // Cb, halved origin
}

TEST(Mpeg4Macroblocks, CodedZeroBAveragesTheCoLocatedBlocksWithoutDeblocking)
{
    // deblockB on at the strongest index: a coded-0 macroblock is still never filtered.
    DecoderBox box(32, 32, 15, 15, 31, 0, 1);
    mpeg4kind::EncoderSettings s;
    s.width = s.height = 32;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    DecodeKey(box, enc, Marked(32, 32, 0));
    const auto pPayload = enc.p(Marked(32, 32, 3));
    // Both references are copied after enc.p, when older() is the key picture and newest() the P
    // picture.
    const ModelPicture older = enc.older(), newest = enc.newest();
    const auto avg = Bits([](BitWriter& w) {
        for (int i = 0; i < 4; ++i) {
            w.ue(1);
            w.ue(0);
        }
    });
    // One B picture per group has to be chosen first, since the group below has a single B
    // payload.
    ASSERT_EQ(Mpeg4Dec_SetMode(box.handle, 1), 1);
    ASSERT_EQ(box.decode(MakeGroup({pPayload, avg}), kGroupAnchorTwoB), 2);
    const auto pic = box.picture(0);
    const auto a = older.yv12(), b = newest.yv12();
    // The average rounds halves up: 40 and 131 give (171 + 1) >> 1 = 86. Both sides are in the
    // same plane order, so the loop covers chroma as well.
    for (size_t i = 0; i < pic.size(); ++i)
        ASSERT_EQ(pic[i], (a[i] + b[i] + 1) >> 1) << i;
}

// The vector (m, n) of the P macroblock is scaled for one B picture: (fx, fy) is the forward
// offset and (bx, by) the backward one.
struct DirectCase {
    int m, n, bIndex;
    int fx, fy, bx, by;
};

class Mpeg4Direct : public ::testing::TestWithParam<DirectCase> {};

TEST_P(Mpeg4Direct, OffsetsTruncateTowardsZero)
{
    const DirectCase& c = GetParam();
    using morvik::mpeg4::DirectOffset;
    EXPECT_EQ(DirectOffset(c.bIndex, c.m, 3), c.fx);
    EXPECT_EQ(DirectOffset(c.bIndex, c.n, 3), c.fy);
    // The backward offset uses bIndex - 3, which is negative for both B pictures, so it points
    // opposite to the vector.
    EXPECT_EQ(DirectOffset(c.bIndex - 3, c.m, 3), c.bx);
    EXPECT_EQ(DirectOffset(c.bIndex - 3, c.n, 3), c.by);
}

// An offset is index * component / 3, cut towards zero. For m = -5 and index 2 the forward offset
// is -10 / 3 = -3, where rounding down would give -4, and the backward one is (2 - 3) * -5 / 3 =
// 1. A component of 1 vanishes in both directions.
INSTANTIATE_TEST_SUITE_P(Cases, Mpeg4Direct,
                         ::testing::Values(DirectCase{3, -3, 1, 1, -1, -2, 2}, DirectCase{1, 1, 1, 0, 0, 0, 0},
                                           DirectCase{1, 1, 2, 0, 0, 0, 0}, DirectCase{-5, 7, 2, -3, 4, 1, -2},
                                           DirectCase{16, -16, 1, 5, -5, -10, 10}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("m", c.m, "n", c.n, "b", c.bIndex); });

TEST(Mpeg4Macroblocks, DirectBUsesTheStoredVectorOfTheGroupsP)
{
    // References: a horizontal ramp of slope 4 in both, so an origin shows in the samples.
    DecoderBox box(64, 64, 0, 15, 20, 0, 0);
    mpeg4kind::EncoderSettings s;
    s.width = s.height = 64;
    s.qpI = 0;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    ModelPicture ramp(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ramp.set(0, x, y, 4 * x);
    DecodeKey(box, enc, ramp);
    // P: macroblock 5 at (16, 16) with vector (3, -3), no residual; the rest skipped.
    const auto pPayload = Bits([](BitWriter& w) {
        w.ue(5);
        w.ue(0);
        w.ue(31);
        w.ue(0);
        w.se(-3);
        w.se(3);
        w.ue(100);
    });
    // B 1: every macroblock direct without residual.
    const auto bPayload = Bits([](BitWriter& w) {
        // Type 0 is direct, which takes its offsets from the P picture's stored vectors, and the
        // second 0 says there is no residual.
        for (int i = 0; i < 16; ++i) {
            w.ue(0);
            w.ue(0);
        }
    });
    ASSERT_EQ(Mpeg4Dec_SetMode(box.handle, 1), 1);
    ASSERT_EQ(box.decode(MakeGroup({pPayload, bPayload}), kGroupAnchorTwoB), 2);
    // These are the vectors the B picture has just used. They must still be those of the P picture
    // after the group, so decoding a B picture does not overwrite them.
    EXPECT_EQ(box.d()->mvX[5], 3);
    EXPECT_EQ(box.d()->mvY[5], -3);
    const auto b = box.picture(0), p = box.picture(1);
    // The P payload was written by hand and not by enc, so newest() is still the key picture.
    const auto old = enc.newest().yv12();
    // Forward (17, 15) from the key picture, backward (14, 18) from the P picture.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // With index 1 and divisor 3 the vector (3, -3) gives (1, -1) forward and (-2, 2)
            // backward. Added to the origin (16, 16) these are the two blocks read here.
            const int f = old[size_t((15 + y) * 64 + 17 + x)], k = p[size_t((18 + y) * 64 + 14 + x)];
            ASSERT_EQ(b[size_t((16 + y) * 64 + 16 + x)], (f + k + 1) >> 1) << x << "," << y;
        }
}

// Corrupt codes: the macroblock becomes a copy of the co-located reference block.
struct CorruptCase {
    const char* what;
    bool bPicture;
    std::function<void(BitWriter&)> write;
};

class Mpeg4Corrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(Mpeg4Corrupt, MacroblockCopiesTheReference)
{
    const CorruptCase& c = GetParam();
    DecoderBox box(32, 32, 15, 15, 20, 1, 1);
    mpeg4kind::EncoderSettings s;
    s.width = s.height = 32;
    s.quarterSample = true;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    DecodeKey(box, enc, Marked(32, 32, 1));
    std::vector<std::vector<uint8_t>> payloads;
    int32_t type = kGroupAnchor;
    if (c.bPicture) {
        // Because this P picture repeats the key picture, both references of the B picture hold
        // the same samples, and it does not matter which one the corrupt macroblock copies.
        payloads.push_back(Bits([](BitWriter& w) { w.ue(100); })); // P: copy of the key picture
        type = kGroupAnchorTwoB;
        ASSERT_EQ(Mpeg4Dec_SetMode(box.handle, 1), 1);
    }
    payloads.push_back(Bits(c.write));
    ASSERT_GT(box.decode(MakeGroup(payloads), type), 0);
    const auto pic = box.picture(0);
    const auto key = enc.newest().yv12();
    // The comparison stops at macroblock 0, where the corrupt code sits. What the later
    // macroblocks read from the remaining bits is left open.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(pic[size_t(y * 32 + x)], key[size_t(y * 32 + x)]) << c.what;
}

// The syntax of each case up to the corrupt code.
void PatternCode32(BitWriter& w) { w.ue(0), w.ue(0), w.ue(32), w.ue(0), w.ue(0), w.se(0), w.se(0); }
// The order with quarter-sample syntax is run, type, pattern code, half-sample code,
// quarter-sample code, vertical and horizontal difference. Half-sample codes go from 0 to 8, so 9
// is the first invalid one.
void HalfSampleCode9(BitWriter& w) { w.ue(0), w.ue(0), w.ue(0), w.ue(9), w.ue(0), w.se(0), w.se(0); }
void QuarterSampleCode9(BitWriter& w) { w.ue(0), w.ue(0), w.ue(0), w.ue(0), w.ue(9), w.se(0), w.se(0); }
void IntraPatternCode40(BitWriter& w) { w.ue(0), w.ue(1), w.ue(40); }
void BType5(BitWriter& w) { w.ue(5); }
// A B macroblock with a vector is type, coded flag, pattern code and the two differences. The flag
// must be 1 here, as with 0 no pattern code is read.
void BPatternCode33(BitWriter& w) { w.ue(2), w.ue(1), w.ue(33), w.se(0), w.se(0); }
// An intra macroblock in a B picture has no coded flag; its pattern code follows the type
// directly.
void BIntraPatternCode40(BitWriter& w) { w.ue(4), w.ue(40); }

INSTANTIATE_TEST_SUITE_P(Codes, Mpeg4Corrupt,
                         ::testing::Values(CorruptCase{"pattern code 32", false, PatternCode32},
                                           CorruptCase{"half-sample code 9", false, HalfSampleCode9},
                                           CorruptCase{"quarter-sample code 9", false, QuarterSampleCode9},
                                           CorruptCase{"intra pattern code 40", false, IntraPatternCode40},
                                           CorruptCase{"B type 5", true, BType5},
                                           CorruptCase{"B pattern code 33", true, BPatternCode33},
                                           CorruptCase{"intra B pattern code 40", true, BIntraPatternCode40}), oxtest::CaseNames());

// Deblocking of whole macroblocks inside pictures.
TEST(Mpeg4Deblocking, IntraBWithPatternZeroIsFilteredOnlyWithTheFlag)
{
    // Intra B macroblock at (16, 16) with pattern 0 next to strong edges.
    auto run = [](int deblockB) {
        DecoderBox box(48, 48, 15, 15, 31, 0, deblockB);
        mpeg4kind::EncoderSettings s;
        s.width = s.height = 48;
        mpeg4kind::Mpeg4KindEncoder enc(s);
        // A checkerboard of 4 x 4 tiles at 60 and 70 gives steps small enough for the filter to
        // act on at index 31.
        ModelPicture steps(48, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                steps.set(0, x, y, 60 + ((x / 4 + y / 4) % 2) * 10);
        DecodeKey(box, enc, steps);
        const auto b = Bits([](BitWriter& w) {
            for (int i = 0; i < 9; ++i) {
                // Index 4 is the middle of the 3 x 3 macroblocks. The other eight are coded-0
                // copies, which are not filtered themselves, so a difference between the two runs
                // can come only from the intra macroblock's edges.
                if (i == 4) {
                    w.ue(4);
                    w.ue(31);
                } else {
                    w.ue(3);
                    w.ue(0);
                }
            }
        });
        // EXPECT is used because an ASSERT returns void, which a lambda that returns a picture
        // cannot do.
        EXPECT_EQ(Mpeg4Dec_SetMode(box.handle, 1), 1);
        EXPECT_EQ(box.decode(MakeGroup({Bits([](BitWriter& w) { w.ue(100); }), b}), kGroupAnchorTwoB), 2);
        return box.picture(0);
    };
    const auto filtered = run(1), plain = run(0);
    EXPECT_NE(filtered, plain);
    // Rows above the macroblock's top edge change only by the filter.
    bool changedAbove = false;
    // Row 15 is the last row of the macroblock above, inside the reach of the filter on the top
    // edge at row 16.
    for (int x = 16; x < 32; ++x)
        changedAbove = changedAbove || filtered[size_t(15 * 48 + x)] != plain[size_t(15 * 48 + x)];
    EXPECT_TRUE(changedAbove);
}

}  // namespace mpeg4_decoder_test
