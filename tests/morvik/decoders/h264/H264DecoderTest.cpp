// The decoder interface: memory budget, creation, group framing, frame header
// checks, user data, and analytic streams that show which reference every
// picture was predicted from.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "morvik/decoders/h264/DecoderFixture.h"

namespace h264_decoder_test {

using namespace h264test;
using h264kind::AppendFrame;
using K = h264kind::MacroblockDecision;

namespace {

constexpr int kW = 32, kH = 32;

std::vector<uint8_t> Group(std::initializer_list<std::pair<h264kind::FrameHeaderFields, std::vector<uint8_t>>> frames)
{
    std::vector<uint8_t> g;
    for (const auto& [h, payload] : frames)
        AppendFrame(&g, h, payload);
    return g;
}

// I picture of 128 everywhere.
std::vector<uint8_t> IntraFlat(int w = kW, int h = kH)
{
    h264kind::H264KindWriter writer;
    return FlatPicture(writer, h264kind::kI, w, h, {FlatDecision(K::Intra, 0, 0)});
}

// P picture: its reference plus 4 x level on every sample.
std::vector<uint8_t> InterFlat(int level, int w = kW, int h = kH)
{
    h264kind::H264KindWriter writer;
    return FlatPicture(writer, h264kind::kP, w, h, {FlatDecision(K::Inter, level, 2 * level)});
}

std::vector<uint8_t> Bpicture(std::vector<h264kind::MacroblockDecision> rows, int groupSize, int bNumber)
{
    h264kind::H264KindWriter writer;
    writer.beginPicture({h264kind::kP, kW, kH, kFlatFlags, kFlatQuantiser, 1, 0});
    writer.finishPicture(); // zero anchor vectors
    return FlatPicture(writer, h264kind::kB, kW, kH, rows, groupSize, bNumber);
}

} // namespace

TEST(H264Decoder, MemorySizeAndCreation)
{
    struct Case {
        int w, h;
        bool fields;
        int32_t size; // 0: not checked
        bool created;
    } cases[] = {
        {704, 576, false, 1908864, true}, {352, 288, false, 532160, true}, {704, 576, true, 1908864, true},
        {704, 288, true, 0, false},       {720, 480, true, 0, true},       {40, 32, false, 0, false},
        {32, 40, false, 0, false},        {0, 32, false, 0, false},        {-16, 32, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " fields " << c.fields);
        DecoderCreateParams p;
        p.words[DecoderCreateParams::kPaddedWidth] = c.w;
        p.words[DecoderCreateParams::kPaddedHeight] = c.h;
        p.words[DecoderCreateParams::kFieldFlag] = c.fields;
        H264Dec_GetMemSize(&p);
        const int32_t size = p.words[DecoderCreateParams::kMemorySize];
        if (c.size) {
            EXPECT_EQ(size, c.size);
        }
        std::vector<uint8_t> block(size_t(std::max(size, 1)));
        p.memory = block.data();
        EXPECT_EQ(H264Dec_Create(&p) != nullptr, c.created);
        if (!c.created || size <= 0)
            continue;
        // One byte less is refused, and nothing is written into the block.
        p.words[DecoderCreateParams::kMemorySize] = size - 1;
        std::fill(block.begin(), block.end(), 0x5A);
        EXPECT_EQ(H264Dec_Create(&p), nullptr);
        EXPECT_EQ(block[100], 0x5A);
    }
    DecoderCreateParams p;
    EXPECT_EQ(H264Dec_Create(nullptr), nullptr);
    p.words[DecoderCreateParams::kPaddedWidth] = 32;
    p.words[DecoderCreateParams::kPaddedHeight] = 32;
    H264Dec_GetMemSize(&p);
    EXPECT_EQ(H264Dec_Create(&p), nullptr); // no block
    // A null handle: setters and getters return 0.
    EXPECT_EQ(H264Dec_SetOption1(nullptr, 1), 0);
    EXPECT_EQ(H264Dec_SetOption2(nullptr, 1), 0);
    EXPECT_EQ(H264Dec_SetThrowLevel(nullptr, 1), 0);
    EXPECT_EQ(H264Dec_EnableUserData(nullptr, 1), 0);
    const uint8_t* block = nullptr;
    EXPECT_EQ(H264Dec_GetUserData(nullptr, &block), 0);
    EXPECT_EQ(H264Dec_Decode(nullptr, nullptr, 0, 0x1001, nullptr), 0);
}

TEST(H264Decoder, GroupsAndSlots)
{
    const auto key = Group({{Header(h264kind::kFrameI), IntraFlat()}});
    const auto p = Group({{Header(h264kind::kFrameP), InterFlat(5)},
                          {Header(h264kind::kFrameB), Bpicture({FlatDecision(K::Forward, 0, 0)}, 3, 1)},
                          {Header(h264kind::kFrameB), Bpicture({FlatDecision(K::Both, 0, 0)}, 3, 2)}});
    struct Case {
        int throwLevel, groupType, result;
        std::vector<int> slotValues;
    } cases[] = {
        {2, h264kind::kGroupTwoB, 3, {128, 138, 148}}, // B1 from A, B2 the average, the anchor last
        {-3, h264kind::kGroupTwoB, 1, {148}},          // stored as 0: the anchor alone in slot 0
        {1, h264kind::kGroupTwoB, 2, {128, 148}},
        {2, h264kind::kGroupOneB, 2, {128, 148}},
        {2, h264kind::kGroupAnchor, 1, {148}},
        {2, 0x1002, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "throw " << c.throwLevel << " group " << std::hex << c.groupType);
        DecoderBox box(kW, kH);
        ASSERT_NE(box.handle, nullptr);
        EXPECT_EQ(H264Dec_SetThrowLevel(box.handle, c.throwLevel), 1);
        ASSERT_EQ(box.decode(key, h264kind::kGroupKey), 1);
        EXPECT_TRUE(box.lumaRowsAre(0, 0, kH, 128));
        EXPECT_EQ(box.decode(p, c.groupType), c.result);
        for (size_t s = 0; s < c.slotValues.size(); ++s) {
            EXPECT_TRUE(box.lumaRowsAre(int(s), 0, kH, c.slotValues[s])) << "slot " << s;
            EXPECT_EQ(box.cb(int(s))[0], c.slotValues[s]) << "slot " << s;
            EXPECT_EQ(box.cr(int(s))[kW * kH / 4 - 1], c.slotValues[s]) << "slot " << s;
        }
    }
}

TEST(H264Decoder, RefusedInput)
{
    const auto intra = IntraFlat();
    auto frame = [&](h264kind::FrameHeaderFields h) { return Group({{h, intra}}); };
    h264kind::FrameHeaderFields h = Header(h264kind::kFrameI);
    struct Case {
        const char* name;
        std::vector<uint8_t> group;
        int result;
    };
    std::vector<Case> cases;
    h.bytes23 = 5;
    cases.push_back({"bytes 2-3 hold 5", frame(h), 1});
    h.bytes23 = 6;
    cases.push_back({"bytes 2-3 hold 6", frame(h), 0});
    h = Header(h264kind::kFrameI, kFlatFlags | h264kind::kFieldPair);
    cases.push_back({"field pair to a frame decoder", frame(h), 0});
    h = Header(h264kind::kFrameI, kFlatFlags | 0x10);
    cases.push_back({"bare slice", frame(h), 0});
    h = Header(0x1006);
    cases.push_back({"frame type", frame(h), 0});
    h = Header(h264kind::kFrameI, kFlatFlags, -7);
    cases.push_back({"standard scale QPC 5", frame(h), 0});
    h = Header(h264kind::kFrameI, kFlatFlags, -6);
    cases.push_back({"standard scale QPC 6", frame(h), 1});
    auto cut = frame(Header(h264kind::kFrameI));
    cut.pop_back();
    cases.push_back({"payload past the group", cut, 0});
    cases.push_back({"header cut", std::vector<uint8_t>(cut.begin(), cut.begin() + 19), 0});
    auto longFrame = frame(Header(h264kind::kFrameI));
    longFrame[16] = 0x01;
    longFrame[17] = 0x00;
    longFrame[18] = 0x04; // 262145
    longFrame.resize(20 + 262145, 0);
    cases.push_back({"payload above 262144", longFrame, 0});
    h = Header(h264kind::kFrameI);
    h.firstFieldLength = uint32_t(intra.size() + 1);
    cases.push_back({"first field longer than the payload", frame(h), 0});
    cases.push_back({"B frame before any group", Group({{Header(h264kind::kFrameB), Bpicture({FlatDecision(K::Forward, 0, 0)}, 1, 1)}}), 0});
    for (const Case& c : cases) {
        DecoderBox box(kW, kH);
        EXPECT_EQ(box.decode(c.group, h264kind::kGroupKey), c.result) << c.name;
    }
    // A misaligned output writes nothing.
    DecoderBox box(kW, kH);
    std::vector<uint8_t> out(box.slotBytes() + 64, 0x11);
    uint8_t* misaligned = out.data() + (16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16 + 8;
    const auto g = frame(Header(h264kind::kFrameI));
    EXPECT_EQ(H264Dec_Decode(box.handle, g.data(), int32_t(g.size()), h264kind::kGroupKey, misaligned), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x11), std::ptrdiff_t(out.size()));
}

TEST(H264Decoder, ReferenceMarking)
{
    const int kKeep = h264kind::kKeepReference;
    struct Step {
        int frameType, flags, level; // level 0 and type P: all skipped
        int expected;                // luma value of the picture
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int forwardB, backwardB; // a B frame after the last step: its forward (A) and backward (B) pictures
    } cases[] = {
        {"without marking P2 predicts from P1", {{h264kind::kFrameI, 0, 0, 128}, {h264kind::kFrameP, 0, 5, 148}, {h264kind::kFrameP, 0, 2, 156}}, 148, 156},
        {"marked I stays in A", {{h264kind::kFrameI, kKeep, 0, 128}, {h264kind::kFrameP, 0, 5, 148}, {h264kind::kFrameP, 0, 2, 156}}, 128, 156},
        {"marked P predicts from the kept picture", {{h264kind::kFrameI, kKeep, 0, 128}, {h264kind::kFrameP, 0, 5, 148}, {h264kind::kFrameP, kKeep, 2, 136}, {h264kind::kFrameP, 0, 1, 140}}, 136, 140},
        {"skipped P copies the newer reference", {{h264kind::kFrameI, 0, 0, 128}, {h264kind::kFrameP, 0, 5, 148}, {h264kind::kFrameP, 0, 0, 148}}, 148, 148},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderBox box(kW, kH);
        for (const Step& s : c.steps) {
            std::vector<uint8_t> payload;
            if (s.frameType == h264kind::kFrameI) {
                payload = IntraFlat();
            } else if (s.level) {
                payload = InterFlat(s.level);
            } else {
                h264kind::H264KindWriter w;
                payload = FlatPicture(w, h264kind::kP, kW, kH, {FlatDecision(K::Skip, 0, 0)});
            }
            ASSERT_EQ(box.decode(Group({{Header(s.frameType, kFlatFlags | s.flags), payload}}),
                                 h264kind::kGroupAnchor),
                      1);
            EXPECT_TRUE(box.lumaRowsAre(0, 0, kH, s.expected)) << "got " << int(box.luma(0)[0]);
        }
        // A B picture inside the last anchor's group: row 0 forward, row 1 backward.
        h264kind::H264KindWriter w;
        const auto b = FlatPicture(w, h264kind::kB, kW, kH, {FlatDecision(K::Forward, 0, 0), FlatDecision(K::Backward, 0, 0)}, 2, 1);
        // Decode the B frame as the first frame of its own group (its group size is known now).
        ASSERT_EQ(box.decode(Group({{Header(h264kind::kFrameB), b}}), h264kind::kGroupAnchor), 1);
        EXPECT_TRUE(box.lumaRowsAre(0, 0, 16, c.forwardB)) << "got " << int(box.luma(0)[0]);
        EXPECT_TRUE(box.lumaRowsAre(0, 16, 32, c.backwardB)) << "got " << int(box.luma(0)[16 * kW]);
    }
}

TEST(H264Decoder, FieldPairs)
{
    constexpr int kFW = 32, kFH = 576;
    DecoderBox box(kFW, kFH, true);
    ASSERT_NE(box.handle, nullptr);
    // I frame: first field 128, second field predicted from it plus 20.
    auto first = IntraFlat(kFW, kFH / 2);
    h264kind::H264KindWriter w;
    auto second = FlatPicture(w, h264kind::kP, kFW, kFH / 2, {FlatDecision(K::Inter, 5, 10)});
    auto payload = first;
    payload.insert(payload.end(), second.begin(), second.end());
    auto h = Header(h264kind::kFrameI, kFlatFlags | h264kind::kFieldPair);
    h.firstFieldLength = uint32_t(first.size());
    ASSERT_EQ(box.decode(Group({{h, payload}}), h264kind::kGroupKey), 1);
    EXPECT_TRUE(box.lumaRowsAre(0, 0, kFH / 2, 128));
    EXPECT_TRUE(box.lumaRowsAre(0, kFH / 2, kFH, 148));
    EXPECT_EQ(box.cb(0)[0], 128);
    EXPECT_EQ(box.cb(0)[kFW / 2 * kFH / 4], 148); // first sample of the second field's chroma
    // P frame: each field from its own set, plus 4.
    h264kind::H264KindWriter w1, w2;
    first = FlatPicture(w1, h264kind::kP, kFW, kFH / 2, {FlatDecision(K::Inter, 1, 2)});
    second = FlatPicture(w2, h264kind::kP, kFW, kFH / 2, {FlatDecision(K::Inter, 1, 2)});
    payload = first;
    payload.insert(payload.end(), second.begin(), second.end());
    h = Header(h264kind::kFrameP, kFlatFlags | h264kind::kFieldPair);
    h.firstFieldLength = uint32_t(first.size());
    ASSERT_EQ(box.decode(Group({{h, payload}}), h264kind::kGroupAnchor), 1);
    EXPECT_TRUE(box.lumaRowsAre(0, 0, kFH / 2, 132));
    EXPECT_TRUE(box.lumaRowsAre(0, kFH / 2, kFH, 152));
}

TEST(H264Decoder, TruncatedPayloads)
{
    DecoderBox box(kW, kH);
    ASSERT_EQ(box.decode(Group({{Header(h264kind::kFrameI), IntraFlat()}}), h264kind::kGroupKey), 1);
    // A P picture cut after its first half: the macroblocks before the cut are
    // decoded, the rest of the slot keeps what it held, and it becomes reference B.
    auto p = InterFlat(5);
    p.resize(p.size() / 2);
    std::fill(box.output.get(), box.output.get() + box.slotBytes() * 3, uint8_t(0xEE));
    ASSERT_EQ(box.decode(Group({{Header(h264kind::kFrameP), p}}), h264kind::kGroupAnchor), 1);
    EXPECT_EQ(box.luma(0)[0], 148);
    EXPECT_EQ(box.luma(0)[kW * kH - 1], 0xEE);
    // The next P copies it all (skip run over the whole picture past the payload's end).
    h264kind::H264KindWriter w;
    const auto skipAll = FlatPicture(w, h264kind::kP, kW, kH, {FlatDecision(K::Skip, 0, 0)});
    ASSERT_EQ(box.decode(Group({{Header(h264kind::kFrameP), skipAll}}), h264kind::kGroupAnchor), 1);
    EXPECT_EQ(box.luma(0)[0], 148);
    EXPECT_EQ(box.luma(0)[kW * kH - 1], 0xEE);
    // A parse error inside the payload fails the picture and stores nothing.
    h264kind::BitWriter bits;
    bits.ue(0);
    bits.ue(3); // P type code 3: an error
    bits.put(0xFFFF, 16);
    bits.alignZero();
    EXPECT_EQ(box.decode(Group({{Header(h264kind::kFrameP), bits.bytes()}}), h264kind::kGroupAnchor), 0);
    ASSERT_EQ(box.decode(Group({{Header(h264kind::kFrameP), skipAll}}), h264kind::kGroupAnchor), 1);
    EXPECT_EQ(box.luma(0)[kW * kH - 1], 0xEE);
}

TEST(H264Decoder, LoopFilterModeByte)
{
    // A picture with strong random content so that the two tables filter differently.
    std::mt19937 rng(8);
    h264kind::H264KindWriter w;
    w.beginPicture({h264kind::kI, 64, 64, kFlatFlags, 20, 1, 0});
    for (int mb = 0; mb < 16; ++mb) {
        h264kind::MacroblockDecision d;
        d.kind = K::Intra;
        d.cbp = 15;
        for (int i = 0; i < 256; ++i)
            if (rng() % 3 == 0)
                d.levels[size_t(i)] = int16_t(int(rng() % 9) - 4);
        w.writeMacroblock(d);
    }
    const auto intra = w.finishPicture();
    auto decodeWith = [&](std::vector<int> modes) {
        DecoderBox box(64, 64);
        for (int m : modes)
            EXPECT_EQ(box.decode(Group({{Header(h264kind::kFrameI, kFlatFlags, 20, int8_t(m)), intra}}), h264kind::kGroupKey), 1);
        return std::vector<uint8_t>(box.luma(0), box.luma(0) + 64 * 64);
    };
    const auto mode1 = decodeWith({1});
    const auto mode2 = decodeWith({2});
    const auto mode0 = decodeWith({0});
    EXPECT_NE(mode1, mode2);
    EXPECT_NE(mode0, mode1);
    EXPECT_EQ(decodeWith({2, 7}), mode1); // 7 after mode 2: mode 1
    EXPECT_EQ(decodeWith({0, 7}), mode0); // 7 after mode 0 stays mode 0
    EXPECT_EQ(decodeWith({7}), mode1);    // before any choice: mode 1
}

TEST(H264Decoder, UserData)
{
    // Four intra macroblocks whose chroma parities spell the block, four bytes each.
    auto picture = [](const std::vector<uint8_t>& bytes, int codedMacroblocks) {
        h264kind::H264KindWriter w;
        w.beginPicture({h264kind::kI, kW, kH, kFlatFlags, kFlatQuantiser, 1, 0});
        for (int mb = 0; mb < 4; ++mb) {
            h264kind::MacroblockDecision d;
            d.kind = K::Intra;
            if (mb < codedMacroblocks) {
                d.cbp = 32;
                for (int k = 0; k < 4; ++k) {
                    const uint8_t byte = size_t(4 * mb + k) < bytes.size() ? bytes[size_t(4 * mb + k)] : 0;
                    const int base = 256 + 32 * k; // Cb 0-1, Cb 2-3, Cr 0-1, Cr 2-3
                    for (int half = 0; half < 2; ++half) {
                        const int n = (byte >> (4 * half)) & 15;
                        if (n) // one odd level at the position whose index row + 4 x column is n
                            d.levels[size_t(base + 16 * half + 4 * (n % 4) + n / 4)] = 1;
                    }
                }
            }
            w.writeMacroblock(d);
        }
        return Group({{Header(h264kind::kFrameI), w.finishPicture()}});
    };
    const std::vector<uint8_t> good = {'V', 'W', 'M', 'I', 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int coded;
        int collect;
        int result;
    } cases[] = {
        {"a block of 8", good, 4, 1, 8},
        {"collection off", good, 4, 0, 0},
        {"no VWMI", {'V', 'W', 'M', 'X', 8, 0}, 4, 1, 0},
        {"length above (W x H / 256) x 4 - 8", {'V', 'W', 'M', 'I', 9, 0}, 4, 1, 0},
        {"length beyond the bytes collected", good, 2, 1, 0},
    };
    for (const Case& c : cases) {
        DecoderBox box(kW, kH, false, 0, c.collect);
        ASSERT_EQ(box.decode(picture(c.bytes, c.coded), h264kind::kGroupKey), 1) << c.name;
        const uint8_t* block = nullptr;
        EXPECT_EQ(H264Dec_GetUserData(box.handle, &block), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(0, std::memcmp(block, good.data() + 6, 8));
        }
    }
    // Enabling afterwards takes effect with the next group.
    DecoderBox box(kW, kH);
    const uint8_t* block = nullptr;
    ASSERT_EQ(box.decode(picture(good, 4), h264kind::kGroupKey), 1);
    EXPECT_EQ(H264Dec_GetUserData(box.handle, &block), 0);
    EXPECT_EQ(H264Dec_EnableUserData(box.handle, 1), 1);
    ASSERT_EQ(box.decode(picture(good, 4), h264kind::kGroupKey), 1);
    EXPECT_EQ(H264Dec_GetUserData(box.handle, &block), 8);
}

TEST(H264Decoder, DeflashOption)
{
    DecoderBox box(kW, kH, false, 1);
    // Quantiser 6: nothing changes.
    const auto intra = IntraFlat();
    ASSERT_EQ(box.decode(Group({{Header(h264kind::kFrameI, kFlatFlags, 6), intra}}), h264kind::kGroupKey), 1);
    EXPECT_TRUE(box.lumaRowsAre(0, 0, kH, 128));
    // The first filtered picture after creation passes unchanged.
    ASSERT_EQ(box.decode(Group({{Header(h264kind::kFrameI, kFlatFlags, 20), intra}}), h264kind::kGroupKey), 1);
    EXPECT_TRUE(box.lumaRowsAre(0, 0, kH, 128));
    EXPECT_EQ(H264Dec_SetOption2(box.handle, 0), 1);
}

}  // namespace h264_decoder_test
