/*
 * Checks two byte layouts built from chunks, each a 4-byte tag, a 4-byte little-endian length and
 * the data. CChunkSequence builds a plain run of chunks, and CChunkParser hands each one to the
 * targets registered for its tag beforehand. CChunkWriter puts an outer head of 8 bytes in front,
 * whose length field bounds the walk that CChunkReader makes with HasChunk and Next. Handmade byte
 * arrays cover lengths that are negative, too large or close to overflow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/ChunkBlock.h"
#include "core/data/ChunkMessage.h"

namespace chunk_test {

namespace {
std::vector<uint8_t> bytesOf(const CChunkSequence& s)
{
    return std::vector<uint8_t>(s.data(), s.data() + s.size());
}

// Notes the tag and cookie of each call in order. The cookie is the number given at registration,
// so it shows which registration was served.
struct Recorder : CChunkCallback {
    std::vector<std::pair<uint32_t, int>> seen;
    void onChunk(uint32_t tag, int cookie, int, const uint8_t*) override { seen.emplace_back(tag, cookie); }
};
}

TEST(ChunkMessage, OneChunkIsByteExact)
{
    CChunkSequence s;
    uint32_t value = 0x11223344;
    // The tag's first character lands in the lowest byte, so "CNID" reads as 0x44494E43 but is
    // stored as 43 4E 49 44. The value's bytes are taken from memory as they lie, here lowest byte
    // first.
    ASSERT_TRUE(s.addChunk(ox::fourCC("CNID"), &value, 4));
    static const uint8_t expected[] = {0x43, 0x4E, 0x49, 0x44, 0x04, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11};
    static_assert(sizeof expected == 12);
    EXPECT_EQ(bytesOf(s), std::vector<uint8_t>(expected, expected + 12));
    EXPECT_EQ(ox::fourCC("CNID"), 0x44494E43u);
}

TEST(ChunkMessage, TargetsOfEveryKind)
{
    CChunkSequence s;
    uint32_t id = 77;
    s.addChunk(ox::fourCC("CNID"), &id, 4);
    // 13 counts the 12 characters and the closing NUL.
    s.addChunk(ox::fourCC("PATH"), "Local/Server", 13);
    s.addChunk(ox::fourCC("DATA"), "\x01\x02\x03", 3);
    s.addChunk(ox::fourCC("NONE"), nullptr, 0);
    // No target is registered for this tag; the parser must pass over it and still succeed.
    s.addChunk(ox::fourCC("SKIP"), "zz", 2);

    uint32_t fixed = 0, wrongSize = 5;
    CRefString path;
    CByteBuffer buffer;
    const uint8_t* ptr = nullptr;
    int ptrLength = -1;
    uint8_t zeroTarget = 9;
    Recorder cb;

    CChunkParser p;
    p.addFixed(ox::fourCC("CNID"), &fixed, 4);
    // Several targets may share a tag and each is judged alone: the 4-byte one takes the value,
    // while this 2-byte one does not match the chunk's length.
    p.addFixed(ox::fourCC("CNID"), &wrongSize, 2);
    p.addString(ox::fourCC("PATH"), &path);
    p.addBuffer(ox::fourCC("DATA"), &buffer);
    p.addPointer(ox::fourCC("DATA"), &ptr, &ptrLength);
    // A target of size 0 matches the empty chunk, but nothing may be written through it, so the 9
    // has to survive.
    p.addFixed(ox::fourCC("NONE"), &zeroTarget, 0);
    p.addCallback(ox::fourCC("PATH"), &cb, 5);
    p.addCallback(ox::fourCC("NONE"), &cb, 6);
    ASSERT_TRUE(p.parse(s.data(), s.size()));

    EXPECT_EQ(fixed, 77u);
    EXPECT_EQ(wrongSize, 5u);  // size differs: untouched
    EXPECT_STREQ(path.c_str(), "Local/Server");
    ASSERT_EQ(buffer.length(), 3);
    EXPECT_EQ(buffer.data()[2], 3);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(ptrLength, 3);
    EXPECT_EQ(ptr[0], 1);
    EXPECT_EQ(zeroTarget, 9);
    EXPECT_EQ(cb.seen, (std::vector<std::pair<uint32_t, int>>{{ox::fourCC("PATH"), 5}, {ox::fourCC("NONE"), 6}}));
}

TEST(ChunkMessage, MalformedMessages)
{
    // Fewer than 8 bytes at the end cannot hold a head and are ignored, so they do not fail the
    // parse. A length that is negative or exceeds the remaining bytes does. For 0x7FFFFFF8, adding
    // the 8-byte head gives 2^31, which overflows a signed 32-bit int, so the length has to be
    // compared with what remains.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"empty", {}, true},
        {"seven stray bytes", {1, 2, 3, 4, 5, 6, 7}, true},
        {"length -1", {'A', 'B', 'C', 'D', 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"length past the end", {'A', 'B', 'C', 'D', 5, 0, 0, 0, 1, 2, 3, 4}, false},
        {"length near 2^31", {'A', 'B', 'C', 'D', 0xF8, 0xFF, 0xFF, 0x7F, 1}, false},
        {"exact fit then 7 stray", {'A', 'B', 'C', 'D', 1, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7}, true},
    };
    for (const auto& c : cases) {
        CChunkParser p;
        CRefString s;
        p.addString(ox::fourCC("ABCD"), &s);
        EXPECT_EQ(p.parse(c.bytes.data(), static_cast<int>(c.bytes.size())), c.ok) << c.name;
    }
}

TEST(ChunkMessage, StringWithoutNulStopsAtChunkEnd)
{
    // The first NUL comes only after the next chunk's tag, so a reader that trusted the terminator
    // would return "abcTAIL".
    std::vector<uint8_t> msg = {'T', 'E', 'X', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 'T', 'A', 'I', 'L', 0, 0, 0, 0};
    CChunkParser p;
    CRefString s;
    p.addString(ox::fourCC("TEXT"), &s);
    ASSERT_TRUE(p.parse(msg.data(), static_cast<int>(msg.size())));
    EXPECT_STREQ(s.c_str(), "abc");
}

TEST(ChunkBlock, AttachShortBuffers)
{
    uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    CChunkReader r;
    // Attach returns the first four bytes as a little-endian number. Six bytes are enough for that
    // although a full outer head takes 8; with three bytes the result is 0.
    EXPECT_EQ(r.Attach(six, 6), 0x04030201u);
    EXPECT_EQ(r.ReadableLength(), 6);
    EXPECT_EQ(r.Position(), 0);
    EXPECT_EQ(r.Attach(six, 3), 0u);
}

TEST(ChunkBlock, WriteAndWalk)
{
    CChunkWriter w;
    ASSERT_TRUE(w.Begin(3));
    ASSERT_TRUE(w.AddChunk(ox::fourCC("NAME"), 4, "abc"));
    ASSERT_TRUE(w.AddChunk(ox::fourCC("SIZE"), 2, "\x10\x20"));
    auto& b = w.GetBuffer();
    // 8 bytes of outer head, 8 + 4 for NAME and 8 + 2 for SIZE. The outer length leaves out its
    // own head: 12 + 10 = 22.
    ASSERT_EQ(b.length(), 8 + 12 + 10);
    EXPECT_EQ(b.data()[4], 22);  // outer length: everything after the head

    // The writer can walk its own buffer; attaching returns the number given to Begin and stands
    // at the first chunk.
    EXPECT_EQ(w.AttachOwn(), 3u);
    ASSERT_TRUE(w.HasChunk());
    EXPECT_EQ(w.GetTag(), 0x454D414Eu);
    EXPECT_STREQ(reinterpret_cast<const char*>(w.GetData()), "abc");
    w.Next();
    ASSERT_TRUE(w.HasChunk());
    EXPECT_EQ(w.GetLength(), 2u);
    w.Next();
    EXPECT_FALSE(w.HasChunk());
}

TEST(ChunkBlock, EmptyChunkReturnsFalseAndKeepsOuterLength)
{
    CChunkWriter w;
    w.Begin(1);
    w.AddChunk(ox::fourCC("AAAA"), 1, "x");
    // False does not mean that the buffer is unchanged: the 8-byte head is still appended, giving
    // 25 bytes in all. The outer length stays at 9, the size of the AAAA chunk alone, so the empty
    // chunk lies outside the block.
    ASSERT_FALSE(w.AddChunk(ox::fourCC("ZERO"), 0, nullptr));
    auto& b = w.GetBuffer();
    EXPECT_EQ(b.length(), 8 + 9 + 8);
    EXPECT_EQ(b.data()[4], 9);
}

TEST(ChunkBlock, HugeChunkLengthDoesNotOverflow)
{
    // Outer head, then a chunk claiming 0xFFFFFFF8 bytes.
    std::vector<uint8_t> block = {1, 0, 0, 0, 12, 0, 0, 0, 'B', 'I', 'G', '!', 0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    CChunkReader r;
    // In 32 bits 0xFFFFFFF8 + 8 wraps to 0, which would look like a chunk that fits. HasChunk must
    // refuse it, and Next must not move past the readable end.
    EXPECT_EQ(r.Attach(block.data(), static_cast<int>(block.size())), 1u);
    EXPECT_FALSE(r.HasChunk());
    r.Next();
    EXPECT_FALSE(r.HasChunk());
    EXPECT_LE(r.Position(), r.ReadableLength());
}

TEST(ChunkBlock, OuterLengthLimitsTheBlock)
{
    CChunkWriter w;
    w.Begin(2);
    w.AddChunk(ox::fourCC("ONE_"), 1, "1");
    std::vector<uint8_t> bytes(w.GetBuffer().data(), w.GetBuffer().data() + w.GetBuffer().length());
    bytes.insert(bytes.end(), {'T', 'W', 'O', '_', 1, 0, 0, 0, '2'});  // beyond the outer length
    CChunkReader r;
    r.Attach(bytes.data(), static_cast<int>(bytes.size()));
    // The outer head and the 9 bytes it announces make 17, although 26 were attached, so the walk
    // must stop before TWO_.
    EXPECT_EQ(r.ReadableLength(), 17);
    int chunks = 0;
    for (; r.HasChunk(); r.Next())
        ++chunks;
    EXPECT_EQ(chunks, 1);
}

}  // namespace chunk_test
