// GOP messages: reading them, writing them, and the display order that the
// pictures' times give.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PictureInfoRecords.h"
#include "core/data/ByteBuffer.h"
#include "core/data/ByteStream.h"
#include "tracks/records/GopMessage.h"

namespace gop_message_test {

namespace {

using recwrite::addChunk;
using recwrite::addChunkU32;
using recwrite::addChunkU64;

// Yields the body of one picture entry without its own head, so a caller can append or damage
// chunks before infoWith wraps it as PDAT. TIME and APNR are written as 64-bit values, the others
// as 32-bit ones.
std::vector<uint8_t> pdat(uint64_t time, uint32_t offset, uint32_t kind = 2)
{
    std::vector<uint8_t> p;
    addChunkU64(p, "TIME", time);
    addChunkU64(p, "APNR", 77);
    addChunkU32(p, "OFFS", offset);
    addChunkU32(p, "FRTP", kind);
    addChunkU32(p, "PGOP", 5);
    addChunkU32(p, "DTYP", ox::fourCC("MPG4"));
    return p;
}

// INFO goes first, so its length field sits at bytes 4 to 7 of the result. The cases that damage
// that length rely on this order.
std::vector<uint8_t> message(const std::vector<uint8_t>& info, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> m;
    addChunk(m, "INFO", info.data(), info.size());
    addChunk(m, "DATA", data.data(), data.size());
    return m;
}

// Each PDAT gets its length from the picture's real size, so a picture damaged inside still sits
// in a well-formed list.
std::vector<uint8_t> infoWith(const std::vector<std::vector<uint8_t>>& pictures)
{
    std::vector<uint8_t> info;
    addChunkU32(info, "DTYP", ox::fourCC("MPG2"));
    for (const auto& p : pictures)
        addChunk(info, "PDAT", p.data(), p.size());
    return info;
}

int parse(const std::vector<uint8_t>& m, GopDescription& d, CByteBuffer& data, std::vector<GopFrameEntry>& entries)
{
    return CGopMessage::Parse(m.data(), static_cast<int32_t>(m.size()), d, data, entries);
}

TEST(GopMessage, WrittenAndReadBack)
{
    GopDescription d;
    d.cameraNumber = 12;
    // The literal is split because a hex escape takes in every hex digit that follows, and the "d"
    // would otherwise become part of \xBC.
    d.cameraName = "Einfahrt S\xC3\xBC" "d";
    d.deviceName = "Rekorder";
    d.pictureType = 3;
    d.isVariant0 = 1;
    d.firstFrame = 1000;
    d.lastFrame = 2000;
    d.fourCC = ox::fourCC("MPG4");
    d.gopOffset = 9;
    std::vector<GopMessagePicture> pictures(3);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint32_t offsets[] = {0, 4, 7};
    // The second and third times are swapped against the storage order, so that display order and
    // storage order differ.
    const int64_t times[] = {1000, 1080, 1040};
    for (size_t i = 0; i < 3; ++i) {
        pictures[i].timeMs = times[i];
        pictures[i].number = 500 + static_cast<int64_t>(i);
        pictures[i].offset = offsets[i];
        pictures[i].kind = i == 0 ? 1 : 4;
        pictures[i].gopValue = 9;
        // Differs from the description's MPG4, so the checks below can tell which of the two
        // values an entry received.
        pictures[i].dataType = ox::fourCC("MPP4");
    }
    pictures[0].extension = std::vector<uint8_t>{0xAA, 0xBB};
    pictures[2].extension = std::vector<uint8_t>(200, 0x11); // cut to 182
    const std::vector<uint8_t> m = CGopMessage::Build(d, pictures, data.data(), data.size());

    GopDescription r;
    CByteBuffer bytes;
    std::vector<GopFrameEntry> entries;
    ASSERT_EQ(parse(m, r, bytes, entries), eGopMessageOk);
    EXPECT_EQ(r.cameraNumber, 12);
    EXPECT_EQ(r.cameraName, d.cameraName);
    EXPECT_EQ(r.deviceName, "Rekorder");
    EXPECT_EQ(r.pictureType, 3);
    EXPECT_EQ(r.isVariant0, 1);
    EXPECT_EQ(r.firstFrame, 1000);
    EXPECT_EQ(r.lastFrame, 2000);
    EXPECT_EQ(r.fourCC, ox::fourCC("MPG4"));
    EXPECT_EQ(r.gopOffset, 9u);
    // The length must be settled before the comparison, since std::equal reads ten bytes from the
    // buffer without knowing its size.
    ASSERT_EQ(bytes.length(), 10);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.data()));

    ASSERT_EQ(entries.size(), 3u);
    // No length is passed to Build; each one follows from the offsets: 4 - 0 = 4, 7 - 4 = 3, and
    // for the last picture the data size 10 - 7 = 3.
    const uint32_t lengths[] = {4, 3, 3};
    // These are ranks by time: 1000 comes first (0), 1080 last (2) and 1040 between them (1). The
    // entries themselves stay in stored order.
    const uint32_t order[] = {0, 2, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].timeMs, times[i]);
        EXPECT_EQ(entries[i].frameNumber, 500 + static_cast<int64_t>(i));
        EXPECT_EQ(entries[i].position, offsets[i]);
        EXPECT_EQ(entries[i].length, lengths[i]);
        EXPECT_EQ(entries[i].index, order[i]);
        EXPECT_EQ(entries[i].kind, i == 0 ? 1u : 4u);
    }
    // The first picture carries the message's data type.
    EXPECT_EQ(entries[0].dataType, ox::fourCC("MPG4"));
    EXPECT_EQ(entries[1].dataType, ox::fourCC("MPP4"));
    EXPECT_EQ(entries[0].block[0], 0xAA);
    EXPECT_EQ(entries[0].block[1], 0xBB);
    // A short extension is followed by zero, whereas a picture without one has 0xFF in its block.
    EXPECT_EQ(entries[0].block[2], 0);
    EXPECT_EQ(entries[1].block[0], 0xFF); // no extension data
    EXPECT_EQ(entries[1].block[1], 0xFF);
    // Index 181 is the last byte of the 182 that are kept from the 200 given.
    EXPECT_EQ(entries[2].block[181], 0x11);
}

// The value order[i] is the display rank of the picture stored at position i, not the number of
// the picture shown i-th. For times 80, 0, 40, 200, 120, 160 the ranks are 2, 0, 1, 5, 3, 4; the
// inverse list would be 1, 2, 0, 4, 5, 3.
struct OrderCase {
    const char* name;
    std::vector<int64_t> times;
    std::vector<uint32_t> order;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of OrderCase.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class GopMessageOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(GopMessageOrder, FollowsTheTimes)
{
    std::vector<GopFrameEntry> entries(GetParam().times.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].timeMs = GetParam().times[i];
        // No case has a rank of 99, so an entry that SetDisplayOrder left untouched would show up
        // in the comparison.
        entries[i].index = 99;
    }
    CGopMessage::SetDisplayOrder(entries);
    std::vector<uint32_t> order;
    for (const GopFrameEntry& e : entries)
        order.push_back(e.index);
    EXPECT_EQ(order, GetParam().order);
}

// Equal times are ranked in stored order: 10, 10, 5 gives 1, 2, 0. Negative times must compare as
// signed, so -10 comes before -5 and 3.
const OrderCase kOrders[] = {
    {"OneBefore", {40, 0, 80}, {1, 0, 2}},
    {"Rising", {0, 40, 80}, {0, 1, 2}},
    {"Falling", {80, 40, 0}, {2, 1, 0}},
    {"TwoBidirectional", {80, 0, 40, 200, 120, 160}, {2, 0, 1, 5, 3, 4}},
    {"EqualTimesKeepTheirOrder", {10, 10, 5}, {1, 2, 0}},
    {"SignedTimes", {-5, 3, -10}, {1, 2, 0}},
    {"Single", {7}, {0}},
    {"Empty", {}, {}},
};
// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Times, GopMessageOrder, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Apart from NoInfo, the cases start from well-formed parts and carry a single defect, so the
// expected code can be traced to that defect.
std::vector<BadCase> badCases()
{
    std::vector<BadCase> cases;
    // These 30 bytes are the limit that the offsets in the last two cases are measured against.
    const std::vector<uint8_t> data(30, 1);
    {
        std::vector<uint8_t> m;
        addChunk(m, "DATA", data.data(), data.size());
        cases.push_back({"NoInfo", m, eGopMessageNoInfo});
    }
    {
        std::vector<uint8_t> m = message(infoWith({pdat(0, 0)}), data);
        // Still positive as a signed 32-bit number, so it has to be caught by comparison with the
        // message size and not by its sign.
        ox::ByteWriter(m.data() + 4, 4).u32(0x7FFFFFF0); // "INFO" longer than the message
        cases.push_back({"InfoPastTheEnd", m, eGopMessageBadChunks});
    }
    {
        std::vector<uint8_t> m = message(infoWith({pdat(0, 0)}), data);
        // Tag and length take eight bytes, so a reader that stepped on by head plus -8 would never
        // leave this chunk.
        ox::ByteWriter(m.data() + 4, 4).i32(-8);
        cases.push_back({"NegativeLength", m, eGopMessageBadChunks});
    }
    {
        std::vector<uint8_t> info = infoWith({pdat(0, 0)});
        std::vector<uint8_t> broken;
        addChunkU32(broken, "CMID", 1);
        // The chunk claims 100 bytes but holds 4. INFO is sized after the insertion and is itself
        // correct, so the fault lies in the inner list, yet the code is the same as for a broken
        // outer list.
        ox::ByteWriter(broken.data() + 4, 4).u32(100);
        info.insert(info.end(), broken.begin(), broken.end());
        cases.push_back({"InfoListBroken", message(info, data), eGopMessageBadChunks});
    }
    {
        std::vector<uint8_t> p = pdat(0, 0);
        // Overwrites the length of TIME, the picture's first chunk. A fault at this depth has a
        // result of its own, separate from eGopMessageBadChunks.
        ox::ByteWriter(p.data() + 4, 4).u32(1000);
        cases.push_back({"PictureListBroken", message(infoWith({p}), data), eGopMessageBadPicture});
    }
    // Offset 31 lies beyond the 30 data bytes.
    cases.push_back({"OffsetPastTheData", message(infoWith({pdat(0, 0), pdat(40, 31)}), data),
                     eGopMessageOffsetPastData});
    // Both 20 and 10 lie inside the data, so the refusal comes from the step backwards alone.
    // Equal neighbouring offsets are accepted, as PicturesWithoutDataHaveNoLength shows.
    cases.push_back({"OffsetGoingBack", message(infoWith({pdat(0, 0), pdat(40, 20), pdat(80, 10)}), data),
                     eGopMessageOffsetBack});
    return cases;
}

class GopMessageBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(GopMessageBad, IsRefusedAndLeavesNothing)
{
    GopDescription d;
    CByteBuffer data;
    // Both outputs start out filled, because empty ones could not show whether a refused message
    // clears them or leaves them as they were.
    data.append("old", 3);
    std::vector<GopFrameEntry> entries(2);
    EXPECT_EQ(parse(GetParam().bytes, d, data, entries), GetParam().result);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(data.length(), 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, GopMessageBad, ::testing::ValuesIn(badCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// Each call has one bad argument: a null pointer with a plausible length, then a valid pointer
// with a negative length.
TEST(GopMessage, NullAndNegativeLengthAreRefused)
{
    GopDescription d;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;
    EXPECT_EQ(CGopMessage::Parse(nullptr, 10, d, data, entries), eGopMessageBadChunks);
    const uint8_t bytes[8] = {};
    EXPECT_EQ(CGopMessage::Parse(bytes, -1, d, data, entries), eGopMessageBadChunks);
}

// Chunks of another size or an unknown tag are passed over.
TEST(GopMessage, OddChunksAreIgnored)
{
    std::vector<uint8_t> p = pdat(40, 0);
    // One byte more than the 182 an extension may have. Here it is ignored whole, while Build cuts
    // an over-long one down.
    std::vector<uint8_t> longExtension(183, 9);
    addChunk(p, "FLDC", longExtension.data(), longExtension.size());
    addChunk(p, "XTRA", "abc", 3);
    // TIME is expected with eight bytes. This second one has four and comes after the good one, so
    // the time must remain 40.
    const uint8_t shortTime[4] = {1, 2, 3, 4};
    addChunk(p, "TIME", shortTime, sizeof shortTime);
    std::vector<uint8_t> info = infoWith({p});
    const uint8_t threeBytes[3] = {1, 2, 3};
    // One byte short of the four that CMID takes, so cameraNumber keeps its 0.
    addChunk(info, "CMID", threeBytes, 3);
    std::vector<uint8_t> m = message(info, {5, 6, 7});
    m.push_back(0); // too little for another chunk head

    GopDescription d;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;
    // The single leftover byte at the end does not turn the result into eGopMessageBadChunks.
    ASSERT_EQ(parse(m, d, data, entries), eGopMessageOk);
    EXPECT_EQ(d.cameraNumber, 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].timeMs, 40);
    EXPECT_EQ(entries[0].block[0], 0xFF); // the over-long extension was not taken
    EXPECT_EQ(entries[0].length, 3u);
}

// Without a DATA chunk the data size is 0, and an offset of 0 is not past it. The message is
// therefore accepted, and both lengths come out as 0 - 0.
TEST(GopMessage, PicturesWithoutDataHaveNoLength)
{
    std::vector<uint8_t> m;
    const std::vector<uint8_t> info = infoWith({pdat(0, 0), pdat(40, 0)});
    addChunk(m, "INFO", info.data(), info.size());
    GopDescription d;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;
    ASSERT_EQ(parse(m, d, data, entries), eGopMessageOk);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].length, 0u);
    EXPECT_EQ(entries[1].length, 0u);
    EXPECT_EQ(data.length(), 0);
}

} // namespace

}  // namespace gop_message_test
