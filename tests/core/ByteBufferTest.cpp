/*
 * Checks two byte containers with small, hand-traceable amounts of data. The first part covers
 * CByteBuffer, a linear buffer that appends at the back, consumes from the front and rounds its
 * capacity up to a growth step. The rest covers CRingBuffer, whose content can run over the end of
 * its storage and continue at the start. Those tests first write and read a few bytes so that both
 * positions leave offset 0, since otherwise the next write would not wrap. Refused operations are
 * checked together with the content they must leave alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "core/data/ByteBuffer.h"

namespace byte_buffer_test {

// The amount given to reserve is counted on top of the current length. With step 4096, reserve(5)
// on an empty buffer gives 4096. The append then fills that space exactly without growing, and
// reserve(1) needs 4097 bytes, which rounds up to 8192. The last check proves that growing keeps
// the old content.
TEST(ByteBuffer, ReserveRoundsToGrowthStep)
{
    CByteBuffer b;
    b.setGrowthStep(4096);
    ASSERT_TRUE(b.reserve(5));
    EXPECT_EQ(b.capacity(), 4096);
    std::vector<uint8_t> fill(4096, 7);
    ASSERT_EQ(b.append(fill.data(), 4096), 4096);
    EXPECT_EQ(b.capacity(), 4096);
    ASSERT_TRUE(b.reserve(1));
    EXPECT_EQ(b.capacity(), 8192);
    EXPECT_EQ(b.data()[4095], 7);
}

TEST(ByteBuffer, AppendConsumeAssign)
{
    CByteBuffer b;
    // A null second piece counts as nothing even with a length of 5, so the result is 3 and not 8.
    EXPECT_EQ(b.append("abc", 3, nullptr, 5), 3);
    EXPECT_EQ(b.append("de", 2, "fg", 2), 4);
    EXPECT_EQ(std::memcmp(b.data(), "abcdefg", 7), 0);
    // Dropping bytes from the front makes data() start at the first byte that is left, here 'c'.
    b.consume(2);
    EXPECT_EQ(b.length(), 5);
    EXPECT_EQ(std::memcmp(b.data(), "cdefg", 5), 0);
    b.consume(5);
    EXPECT_EQ(b.length(), 0);
    b.append("xy", 2);
    // Asking for more than is held empties the buffer: 100 is cut to the 2 bytes present and the
    // length does not go negative.
    b.consume(100);
    EXPECT_EQ(b.length(), 0);
    EXPECT_TRUE(b.assign("hello", 5));
    CByteBuffer copy(b);
    EXPECT_EQ(copy.length(), 5);
    EXPECT_EQ(std::memcmp(copy.data(), "hello", 5), 0);
    // Compacting leaves one byte more than the content: 5 bytes held, capacity 6.
    EXPECT_TRUE(copy.compact());
    EXPECT_EQ(copy.capacity(), 6);
    b.free();
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_EQ(b.data(), nullptr);
}

namespace {
// Consecutive values make a misplaced or swapped byte visible in a comparison; seq(3, 50) gives
// 50, 51, 52.
std::vector<uint8_t> seq(int n, int start = 1)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(start));
    return v;
}
}

TEST(RingBuffer, FullAndEmpty)
{
    CRingBuffer r(8);
    auto in = seq(8);
    // A full ring ends at the same offset where it begins, just as an empty one does, so the two
    // states must be told apart by usedBytes and freeBytes.
    ASSERT_TRUE(r.write(in.data(), 8));
    EXPECT_EQ(r.usedBytes(), 8);
    EXPECT_EQ(r.freeBytes(), 0);
    EXPECT_TRUE(r.isWrapped());
    std::vector<uint8_t> out(8);
    ASSERT_TRUE(r.read(out.data(), 8));
    EXPECT_EQ(out, in);
    EXPECT_EQ(r.usedBytes(), 0);
    EXPECT_EQ(r.freeBytes(), 8);
}

TEST(RingBuffer, WrapSplitsTheCopy)
{
    CRingBuffer r(8);
    std::vector<uint8_t> tmp(8);
    auto five = seq(5);
    // Five bytes in and out leave the ring empty with both positions at offset 5, so only 3 bytes
    // remain before the end.
    ASSERT_TRUE(r.write(five.data(), 5));
    ASSERT_TRUE(r.read(tmp.data(), 5));
    EXPECT_EQ(r.contiguousFree(), 3);
    auto six = seq(6, 10);
    // 10, 11, 12 go to offsets 5 to 7 and 13, 14, 15 to offsets 0 to 2. The content therefore lies
    // in two runs of 3 bytes, and peek and read have to join them.
    ASSERT_TRUE(r.write(six.data(), 6));
    EXPECT_EQ(r.usedBytes(), 6);
    EXPECT_EQ(r.contiguousUsed(), 3);
    std::vector<uint8_t> out(6);
    ASSERT_TRUE(r.peek(out.data(), 6));
    EXPECT_EQ(out, six);
    ASSERT_TRUE(r.read(out.data(), 6));
    EXPECT_EQ(out, six);
}

TEST(RingBuffer, PeekBackAcrossTheEnd)
{
    CRingBuffer r(8);
    std::vector<uint8_t> tmp(8);
    auto seven = seq(7);
    ASSERT_TRUE(r.write(seven.data(), 7));
    // Only the value 7 is left, at offset 6, with one free byte behind it before the end.
    ASSERT_TRUE(r.read(tmp.data(), 6));
    auto two = seq(2, 20);  // 20 goes to the last byte, 21 wraps to the start
    ASSERT_TRUE(r.write(two.data(), 2));
    std::vector<uint8_t> back(3);
    ASSERT_TRUE(r.peekBack(back.data(), 3));
    EXPECT_EQ(back, (std::vector<uint8_t>{7, 20, 21}));
    std::vector<uint8_t> tooMany(4);
    EXPECT_FALSE(r.peekBack(tooMany.data(), 4));  // only 3 bytes are used
}

TEST(RingBuffer, OverfullWriteLeavesRingUnchanged)
{
    CRingBuffer r(8);
    auto six = seq(6);
    ASSERT_TRUE(r.write(six.data(), 6));
    auto three = seq(3, 50);
    // A write is all or nothing: 3 bytes do not fit into the 2 free ones, so none is stored, not
    // even the first two.
    EXPECT_FALSE(r.write(three.data(), 3));
    EXPECT_EQ(r.usedBytes(), 6);
    std::vector<uint8_t> out(6);
    ASSERT_TRUE(r.read(out.data(), 6));
    EXPECT_EQ(out, six);
    EXPECT_FALSE(r.read(out.data(), 1));
    EXPECT_FALSE(r.skip(1));
}

TEST(RingBuffer, GrowAndShrinkKeepContentInOrder)
{
    CRingBuffer r(8);
    std::vector<uint8_t> tmp(8);
    auto a = seq(6);
    r.write(a.data(), 6);
    r.read(tmp.data(), 4);
    auto b = seq(5, 30);
    ASSERT_TRUE(r.write(b.data(), 5));  // wrapped content: 5 6 30..34
    // The argument is added to the size, 8 + 8 = 16. Before the call 5, 6, 30, 31 sit at offsets 4
    // to 7 and 32, 33, 34 at 0 to 2, so copying the storage as it lies would break the order.
    ASSERT_TRUE(r.grow(8));
    EXPECT_EQ(r.size(), 16);
    EXPECT_EQ(r.usedBytes(), 7);
    std::vector<uint8_t> out(7);
    ASSERT_TRUE(r.peek(out.data(), 7));
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 6, 30, 31, 32, 33, 34}));
    ASSERT_TRUE(r.shrinkToContent());
    EXPECT_EQ(r.size(), 7);
    EXPECT_EQ(r.freeBytes(), 0);
    ASSERT_TRUE(r.read(out.data(), 7));
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 6, 30, 31, 32, 33, 34}));
    r.write(a.data(), 3);
    EXPECT_FALSE(r.resize(2));  // does not hold the content
    EXPECT_EQ(r.usedBytes(), 3);
}

TEST(RingBuffer, FillFromMovesBytes)
{
    CRingBuffer src(16), dst(8);
    auto a = seq(10);
    src.write(a.data(), 10);
    std::vector<uint8_t> tmp(8);
    // Six bytes in and out put the positions at offset 6, so the 8 bytes that follow must be split
    // into 2 and 6.
    dst.write(a.data(), 6);
    dst.read(tmp.data(), 6);
    ASSERT_TRUE(dst.fillFrom(src, 8));
    EXPECT_EQ(src.usedBytes(), 2);
    std::vector<uint8_t> out(8);
    ASSERT_TRUE(dst.read(out.data(), 8));
    EXPECT_EQ(out, seq(8));
    // The source is the limit here: it holds 2 bytes, while the destination has all 8 free.
    EXPECT_FALSE(dst.fillFrom(src, 3));
}

}  // namespace byte_buffer_test
