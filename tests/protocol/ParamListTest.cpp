/*
 * Drives the tagged parameter list from both ends, with bytes given to the reader and bytes
 * produced by the writer. An item is a 16-bit length, a 16-bit tag and the data, low bytes first,
 * and a list closes with length 0 and tag 0xFFFF. The reader is a cursor over the caller's bytes:
 * attach counts the items and puts it on the first, next moves it on, and past the last item it
 * reads as the end. Some writer tests feed their output back through the reader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/data/ByteStream.h"
#include "protocol/ParamList.h"

namespace param_list_test {

namespace {
using Bytes = std::vector<uint8_t>;
using Walk = std::vector<std::pair<uint16_t, uint16_t>>;  // tag, length per item

Bytes bytesOf(const CParamListWriter& w)
{
    return Bytes(w.getData(), w.getData() + w.getLength());
}

// Walks the list from the current item to the end, the last (end) step included.
Walk walk(CParamList& list)
{
    Walk seen;
    // The bound keeps a next that never returns false from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        seen.emplace_back(list.getTag(), list.getItemLength());
        if (!list.next())
            break;
    }
    return seen;
}

// items counts end items too, dataItems leaves them out: the list with an end item in its middle
// has 3 and 1. A list with no bytes still counts one item, its end.
struct ReaderCase {
    const char* name;
    Bytes bytes;
    std::vector<uint16_t> tags;  // empty: no tag list
    bool attached;
    int items;
    int dataItems;
    Walk walk;
};

// GoogleTest picks this up to print a failing case by its name instead of its raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParamListReader : public testing::TestWithParam<ReaderCase> {};
}

TEST_P(ParamListReader, AttachesCountsAndWalks)
{
    const ReaderCase& c = GetParam();
    CParamList list;
    // A null tag pointer switches the tag check off. With a tag list the check limits attach and
    // the counts but not the walk: in ListedThenUnlisted the count stops before tag 2022, yet the
    // walk still returns it.
    bool ok = list.attach(c.bytes.data(), c.bytes.size(), c.tags.empty() ? nullptr : c.tags.data(),
                          static_cast<int>(c.tags.size()));
    EXPECT_EQ(ok, c.attached);
    EXPECT_EQ(list.itemCount(), c.items);
    EXPECT_EQ(list.dataItemCount(), c.dataItems);
    EXPECT_EQ(list.position(), 0u);
    // Compared for refused lists as well, where the cursor reads as the end from the start.
    EXPECT_EQ(walk(list), c.walk);
    // The walk never leaves the list, and after the end it stays at the end.
    EXPECT_LE(list.position(), c.bytes.size());
    EXPECT_EQ(list.getTag(), 0xFFFF);
    EXPECT_EQ(list.getItemLength(), 0);
    EXPECT_EQ(list.getItemData(), nullptr);
    EXPECT_FALSE(list.next());
}

// In SecondLengthPastEnd the item at byte 5 claims 0xFFFF bytes with four left; it counts as an
// end, which gives two items and one data item. The case names become part of the test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamListReader,
    testing::Values(
        ReaderCase{"OneItemAndEnd", {0x03, 0x00, 0x10, 0x00, 'A', 'B', 'C', 0x00, 0x00, 0xFF, 0xFF}, {}, true, 2, 1,
                   {{16, 3}, {0xFFFF, 0}}},
        ReaderCase{"EndItemOnly", {0x00, 0x00, 0xFF, 0xFF}, {}, true, 1, 0, {{0xFFFF, 0}}},
        ReaderCase{"Empty", {}, {}, true, 1, 0, {{0xFFFF, 0}}},
        ReaderCase{"TwoItems",
                   {0x02, 0x00, 0x55, 0x08, 0x01, 0x00, 0x04, 0x00, 0xDD, 0x07, 1, 2, 3, 4, 0x00, 0x00, 0xFF, 0xFF},
                   {}, true, 3, 2, {{2133, 2}, {2013, 4}, {0xFFFF, 0}}},
        ReaderCase{"EmptyDataItem", {0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {}, true, 2, 1,
                   {{7, 0}, {0xFFFF, 0}}},
        // Tag 0 with length 0 stops the count at once.
        ReaderCase{"ZeroItemFirst", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {}, false, 0, 0,
                   {{0xFFFF, 0}}},
        ReaderCase{"ZeroItemSecond",
                   {0x01, 0x00, 0x09, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {}, true, 1, 1,
                   {{9, 1}, {0, 0}, {0xFFFF, 0}}},
        // With a tag list the first unlisted tag ends the count.
        ReaderCase{"UnlistedFirstTag", {0x02, 0x00, 0xE6, 0x07, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {2031, 2045},
                   false, 0, 0, {{0xFFFF, 0}}},
        ReaderCase{"ListedThenUnlisted",
                   {0x01, 0x00, 0xEF, 0x07, 0x05, 0x02, 0x00, 0xE6, 0x07, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF},
                   {2031, 2045}, true, 1, 1, {{2031, 1}, {2022, 2}, {0xFFFF, 0}}},
        ReaderCase{"ListedAndEnd", {0x01, 0x00, 0xEF, 0x07, 0x05, 0x00, 0x00, 0xFF, 0xFF}, {2031, 2045}, true, 2, 1,
                   {{2031, 1}, {0xFFFF, 0}}},
        // An end item in the middle does not stop the count; only the last four bytes end the walk.
        ReaderCase{"EndItemInTheMiddle",
                   {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x09, 0x00, 0x00, 0xFF, 0xFF}, {}, true, 3, 1,
                   {{0xFFFF, 0}, {2, 1}, {0xFFFF, 0}}},
        // Items whose data runs past the list are refused: they read as the end.
        ReaderCase{"LengthPastEnd", {0x10, 0x00, 0x10, 0x00, 'A', 0x00, 0x00, 0xFF, 0xFF}, {}, true, 1, 0,
                   {{0xFFFF, 0}}},
        ReaderCase{"SecondLengthPastEnd",
                   {0x01, 0x00, 0x10, 0x00, 'A', 0xFF, 0xFF, 0x11, 0x00, 0x01, 0x02, 0x03, 0x04}, {}, true, 2, 1,
                   {{16, 1}, {0xFFFF, 0}}},
        // Data ending exactly at the end of the list, no end item: still read.
        ReaderCase{"LastItemFitsExactly", {0x03, 0x00, 0x10, 0x00, 'A', 'B', 'C'}, {}, true, 1, 1, {{16, 3}}},
        ReaderCase{"LastItemOneByteShort", {0x04, 0x00, 0x10, 0x00, 'A', 'B', 'C'}, {}, true, 1, 0, {{0xFFFF, 0}}},
        // A head shorter than four bytes is no item.
        ReaderCase{"ShortHead", {0x03, 0x00, 0x10}, {}, true, 1, 0, {{0xFFFF, 0}}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(ParamList, ItemDataPointsIntoTheList)
{
    static const uint8_t bytes[] = {0x03, 0x00, 0x10, 0x00, 'A', 'B', 'C', 0x00, 0x00, 0xFF, 0xFF};
    static_assert(sizeof bytes == 11);
    CParamList list;
    ASSERT_TRUE(list.attach(bytes, sizeof bytes));
    // The reader hands out pointers into the caller's buffer, here just past the 4-byte head, so
    // the buffer must outlive the list.
    EXPECT_EQ(list.getItemData(), bytes + 4);
    EXPECT_EQ(list.totalLength(), 11u);
    list.clear();
    EXPECT_EQ(list.getTag(), 0xFFFF);
    EXPECT_EQ(list.totalLength(), 0u);
    // After clear the count is 0, whereas an attached empty list counts 1.
    EXPECT_EQ(list.itemCount(), 0);
}

TEST(ParamList, NullDataAttachesAsEmpty)
{
    CParamList list;
    // With a null pointer the length of 100 is dropped, so nothing is read through it.
    EXPECT_TRUE(list.attach(nullptr, 100));
    EXPECT_EQ(list.totalLength(), 0u);
    EXPECT_EQ(list.dataItemCount(), 0);
    EXPECT_EQ(list.getItemData(), nullptr);
}

TEST(ParamListWriter, ByteExactPayloads)
{
    CParamListWriter w;
    EXPECT_EQ(w.getLength(), 0u);
    // A new writer holds no bytes at all; reset is what writes the bare end item.
    EXPECT_EQ(w.getData(), nullptr);

    w.reset();
    EXPECT_EQ(bytesOf(w), (Bytes{0x00, 0x00, 0xFF, 0xFF}));

    static const uint8_t value[] = {1, 0};
    // The item takes the place of the old end item and a new one follows: 4 + 2 + 4 = 10 bytes.
    ASSERT_TRUE(w.add(2133, 2, value));
    EXPECT_EQ(bytesOf(w), (Bytes{0x02, 0x00, 0x55, 0x08, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF}));

    // reset keeps the buffer and starts over.
    w.reset();
    EXPECT_EQ(bytesOf(w), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
}

TEST(ParamListWriter, AddWithoutResetStartsAtZero)
{
    CParamListWriter w;
    // Three bytes are passed, so the literal's closing zero is not stored, unlike with addText.
    ASSERT_TRUE(w.add(16, 3, "ABC"));
    EXPECT_EQ(bytesOf(w), (Bytes{0x03, 0x00, 0x10, 0x00, 'A', 'B', 'C', 0x00, 0x00, 0xFF, 0xFF}));
}

TEST(ParamListWriter, TypedItems)
{
    CParamListWriter w;
    w.reset();
    ASSERT_TRUE(w.addU8(2031, 5));
    ASSERT_TRUE(w.addU16(2022, 0x1234));
    ASSERT_TRUE(w.addU32(2013, 0xA1B2C3D4));
    ASSERT_TRUE(w.addI64(2100, -2));
    ASSERT_TRUE(w.addText(2020, "ab"));
    // A null text is stored like an empty one, as a single zero byte with length 1. The text above
    // stores its closing zero too and so has length 3.
    ASSERT_TRUE(w.addText(2021, nullptr));
    const Bytes expected = {
        0x01, 0x00, 0xEF, 0x07, 0x05,                                                  //
        0x02, 0x00, 0xE6, 0x07, 0x34, 0x12,                                            //
        0x04, 0x00, 0xDD, 0x07, 0xD4, 0xC3, 0xB2, 0xA1,                                //
        0x08, 0x00, 0x34, 0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,        //
        0x03, 0x00, 0xE4, 0x07, 'a', 'b', 0x00,                                        //
        0x01, 0x00, 0xE5, 0x07, 0x00,                                                  //
        0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(bytesOf(w), expected);
}

TEST(ParamListWriter, ItemLengthLimits)
{
    struct Case {
        size_t length;
        bool ok;
    } cases[] = {{0xFFFE, true}, {0xFFFF, true}, {0x10000, false}, {0x10001, false}};
    Bytes data(0x10001, 0xAB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CParamListWriter w;
        w.reset();
        ASSERT_TRUE(w.addU8(1, 7));
        Bytes before = bytesOf(w);
        // The length field has 16 bits, so 0xFFFF is the last value that fits; cut to 16 bits,
        // 0x10000 would turn into an empty item.
        EXPECT_EQ(w.add(2, c.length, data.data()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(bytesOf(w), before);  // unchanged, never truncated to 16 bits
            continue;
        }
        // The old end item is overwritten and written again after the data, so the list grows by
        // the 4-byte head and the data: 9 + 4 + 65535 = 65548 for 0xFFFF.
        ASSERT_EQ(w.getLength(), before.size() + 4 + c.length);
        CParamList list;
        ASSERT_TRUE(list.attach(w.getData(), w.getLength()));
        ASSERT_TRUE(list.next());
        EXPECT_EQ(list.getTag(), 2);
        EXPECT_EQ(list.getItemLength(), c.length);
        EXPECT_EQ(std::memcmp(list.getItemData(), data.data(), c.length), 0);
    }
}

TEST(ParamListWriter, NullDataForNonEmptyItemFails)
{
    CParamListWriter w;
    w.reset();
    // A refused add leaves the list as it was. With length 0 no pointer is needed.
    EXPECT_FALSE(w.add(5, 3, nullptr));
    EXPECT_EQ(bytesOf(w), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_TRUE(w.add(5, 0, nullptr));
    EXPECT_EQ(bytesOf(w), (Bytes{0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
}

// Many items force the buffer to grow repeatedly; the reader gets every one back.
TEST(ParamListWriter, GrowsAndReadsBack)
{
    CParamListWriter w;
    w.reset();
    for (uint16_t i = 0; i < 500; ++i) {
        Bytes item(i % 300, static_cast<uint8_t>(i));
        // Tags start at 1 because the first item is empty, and tag 0 with length 0 would stop the
        // count. At i = 0 and 300 the vector is empty and its data pointer may be null, which add
        // accepts for length 0.
        ASSERT_TRUE(w.add(static_cast<uint16_t>(i + 1), item.size(), item.data()));
    }
    CParamList list;
    ASSERT_TRUE(list.attach(w.getData(), w.getLength()));
    EXPECT_EQ(list.itemCount(), 501);
    EXPECT_EQ(list.dataItemCount(), 500);
    for (uint16_t i = 0; i < 500; ++i) {
        ASSERT_EQ(list.getTag(), i + 1);
        ASSERT_EQ(list.getItemLength(), i % 300);
        // An empty item has no last byte to look at.
        if (i % 300) {
            ASSERT_EQ(list.getItemData()[i % 300 - 1], static_cast<uint8_t>(i));
        }
        ASSERT_TRUE(list.next());
    }
    EXPECT_EQ(list.getTag(), 0xFFFF);
    EXPECT_FALSE(list.next());
}

TEST(ParamListWriter, NestedList)
{
    CParamListWriter inner;
    inner.reset();
    inner.addU16(2042, 3);
    CParamListWriter outer;
    outer.reset();
    ASSERT_TRUE(outer.addList(2020, inner));
    // The source is the writer's own buffer, which may have to grow during the call; what is
    // stored must be the 18 bytes from before it.
    ASSERT_TRUE(outer.addList(2021, outer));  // itself, as it stood before

    CParamList list;
    ASSERT_TRUE(list.attach(outer.getData(), outer.getLength()));
    EXPECT_EQ(list.dataItemCount(), 2);
    ASSERT_EQ(list.getTag(), 2020);
    CParamList nested;
    // An item's data can itself be a complete list, so a second reader is attached to it without
    // copying.
    ASSERT_TRUE(nested.attach(list.getItemData(), list.getItemLength()));
    EXPECT_EQ(nested.getTag(), 2042);
    ox::ByteReader value(nested.getItemData(), nested.getItemLength());
    EXPECT_EQ(value.u16(), 3);
    ASSERT_TRUE(list.next());
    EXPECT_EQ(list.getTag(), 2021);
    EXPECT_EQ(list.getItemLength(), 18);  // 4 + the first item's 10 + 4
}

}  // namespace param_list_test
