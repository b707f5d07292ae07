#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/data/ByteBuffer.h"
#include "protocol/ValueList.h"

namespace value_list_test {

TEST(ValueList, AddCopiesTheData)
{
    CValueList list;
    EXPECT_TRUE(list.add(0, 14, 0, nullptr));
    int32_t ten = 10;
    EXPECT_TRUE(list.add(8, 3, 4, &ten));
    ten = 11;  // the item keeps its own copy
    EXPECT_TRUE(list.add(1, 2, 5, nullptr));  // no data: length 0
    EXPECT_TRUE(list.add(1, 2, -3, &ten));    // negative length: length 0
    ASSERT_EQ(list.count(), 4);

    CValueItem* status = list.itemAt(0);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->value().type, 0);
    EXPECT_EQ(status->value().id, 14);
    EXPECT_EQ(status->value().length, 0);
    EXPECT_EQ(status->data(), nullptr);

    const CValue* v = list.valueAt(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, 8);
    EXPECT_EQ(v->id, 3);
    ASSERT_EQ(v->length, 4);
    int32_t stored = 0;
    std::memcpy(&stored, list.dataAt(1), 4);
    EXPECT_EQ(stored, 10);

    EXPECT_EQ(list.valueAt(2)->length, 0);
    EXPECT_EQ(list.dataAt(2), nullptr);
    EXPECT_EQ(list.valueAt(3)->length, 0);

    EXPECT_EQ(list.itemAt(list.count()), nullptr);
    EXPECT_EQ(list.itemAt(-1), nullptr);
    EXPECT_EQ(list.valueAt(9), nullptr);
    EXPECT_EQ(list.dataAt(9), nullptr);
}

TEST(ValueList, RemovesInOrder)
{
    CValueList list;
    EXPECT_FALSE(list.removeFirst());
    for (int i = 0; i < 5; ++i)
        list.add(1, i, 1, "x");
    CValue ready;
    ready.init(2, 99, 3);
    list.addCopy(ready, "abc");
    ASSERT_EQ(list.count(), 6);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(list.first()->value().id, i);
        ASSERT_TRUE(list.removeFirst());
    }
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(std::memcmp(list.dataAt(0), "abc", 3), 0);
    EXPECT_TRUE(list.removeFirst());
    EXPECT_FALSE(list.removeFirst());
    EXPECT_EQ(list.count(), 0);
    // Appending after the list ran empty starts a new chain.
    list.add(0, 1, 0, nullptr);
    list.add(0, 2, 0, nullptr);
    EXPECT_EQ(list.itemAt(1)->value().id, 2);
    list.removeAll();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.first(), nullptr);
}

// takeFirst hands the head over with its own bytes: the list goes on with
// the next item, and the taken bytes outlive the list.
TEST(ValueList, TakeFirstHandsTheHeadOver)
{
    std::unique_ptr<CValueItem> taken;
    {
        CValueList list;
        EXPECT_EQ(list.takeFirst(), nullptr);
        list.add(1, 7, 4, "abcd");
        list.add(2, 8, 0, nullptr);
        list.add(3, 9, 2, "xy");
        taken = list.takeFirst();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->next(), nullptr);
        EXPECT_EQ(list.count(), 2);
        EXPECT_EQ(list.first()->value().id, 8);
        std::unique_ptr<CValueItem> empty = list.takeFirst();
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->data(), nullptr);
        EXPECT_EQ(list.takeFirst()->value().id, 9);
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(list.first(), nullptr);
        EXPECT_EQ(list.last(), nullptr);
        EXPECT_EQ(list.takeFirst(), nullptr);
        // The list starts again after it ran empty.
        list.add(4, 10, 1, "z");
        EXPECT_EQ(list.first(), list.last());
    }
    EXPECT_EQ(taken->value().id, 7);
    EXPECT_EQ(std::memcmp(taken->data(), "abcd", 4), 0);
}

// addTaking moves an item's bytes into a new value of another list: the
// same block, under the new type and id, and the old item keeps nothing
// (both lists end without freeing it twice).
TEST(ValueList, AddTakingMovesTheBytes)
{
    CValueList posted;
    {
        CValueList received;
        received.add(1, 7, 4, "abcd");
        received.add(2, 8, 0, nullptr);
        CValueItem& from = *received.first();
        const uint8_t* bytes = from.data();
        ASSERT_TRUE(posted.addTaking(1, 3, from));
        EXPECT_EQ(from.data(), nullptr);
        EXPECT_EQ(from.value().length, 0);
        EXPECT_EQ(from.value().id, 7);
        ASSERT_EQ(posted.count(), 1);
        EXPECT_EQ(posted.first()->data(), bytes);
        EXPECT_EQ(posted.first()->value().type, 1);
        EXPECT_EQ(posted.first()->value().id, 3);
        EXPECT_EQ(posted.first()->value().length, 4);
        // An item without bytes gives a value without bytes.
        ASSERT_TRUE(posted.addTaking(1, 4, *received.last()));
        EXPECT_EQ(posted.last()->data(), nullptr);
        EXPECT_EQ(posted.last()->value().length, 0);
        EXPECT_EQ(received.count(), 2);
    }
    EXPECT_EQ(std::memcmp(posted.first()->data(), "abcd", 4), 0);
}

TEST(ValueList, AddFromRing)
{
    CRingBuffer ring(64);
    uint8_t bytes[50];
    for (int i = 0; i < 50; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(ring.write(bytes, 50));

    CValueList list;
    // More than the ring holds: an empty item, the ring untouched.
    EXPECT_TRUE(list.addFromRing(1, 7, 100, ring));
    EXPECT_EQ(list.valueAt(0)->length, 0);
    EXPECT_EQ(list.dataAt(0), nullptr);
    EXPECT_EQ(ring.usedBytes(), 50);

    EXPECT_TRUE(list.addFromRing(1, 8, 30, ring));
    ASSERT_EQ(list.valueAt(1)->length, 30);
    EXPECT_EQ(std::memcmp(list.dataAt(1), bytes, 30), 0);
    EXPECT_EQ(ring.usedBytes(), 20);

    EXPECT_TRUE(list.addFromRing(1, 9, 20, ring));
    EXPECT_EQ(std::memcmp(list.dataAt(2), bytes + 30, 20), 0);
    EXPECT_EQ(ring.usedBytes(), 0);
    EXPECT_EQ(list.count(), 3);
}

}  // namespace value_list_test
