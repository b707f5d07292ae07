// Decoder exceptions and the stream buffer: the byte and bit reader every
// software decoder reads from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/base/StreamBuffer.h"
#include "core/TraceCapture.h"
#include "video/GuardedPlane.h"

namespace stream_buffer_test {

namespace {

// Bytes right against a page that may not be touched.
struct GuardedBytes {
    // The plane is one row exactly as long as the list, with no padding after it, so even a read
    // of one byte too many leaves the data.
    explicit GuardedBytes(std::initializer_list<uint8_t> bytes)
        : plane(static_cast<int>(bytes.size()), 1, static_cast<int>(bytes.size()))
    {
        std::copy(bytes.begin(), bytes.end(), plane.first());
    }
    const uint8_t* data() const { return plane.first(); }
    oxtest::GuardedPlane plane;
};

// Runs the read and turns a DemuxExcept into its code, with -1 when nothing was thrown. An
// exception of another type passes through and fails the calling test.
int endOfStreamCode(const std::function<void()>& read)
{
    try {
        read();
    } catch (const DemuxExcept& e) {
        return e.code;
    }
    return -1;
}

} // namespace

TEST(DecoderExceptions, ComponentsAndMessages)
{
    struct Case {
        std::shared_ptr<Except> e;
        const char* component;
        const char* message;
    };
    // The codes just outside the range, 9 and -1 here, 2 for MPVExcept and 1 for MPAExcept, must
    // fall back to "Unknown error" instead of indexing past the messages.
    const Case cases[] = {
        {std::make_shared<DemuxExcept>(0), "Demultiplexer", "Unknown error"},
        {std::make_shared<DemuxExcept>(1), "Demultiplexer", "Too many files"},
        {std::make_shared<DemuxExcept>(2), "Demultiplexer", "End of stream"},
        {std::make_shared<DemuxExcept>(3), "Demultiplexer", "Error opening file"},
        {std::make_shared<DemuxExcept>(4), "Demultiplexer", "Error accessing file"},
        {std::make_shared<DemuxExcept>(5), "Demultiplexer", "No MPEG program stream"},
        {std::make_shared<DemuxExcept>(6), "Demultiplexer", "MPEG program stream syntax error"},
        {std::make_shared<DemuxExcept>(7), "Demultiplexer", "MPEG program stream muxrate is zero"},
        {std::make_shared<DemuxExcept>(8), "Demultiplexer", "MPEG program stream timestamp underflow"},
        {std::make_shared<DemuxExcept>(9), "Demultiplexer", "Unknown error"},
        {std::make_shared<DemuxExcept>(-1), "Demultiplexer", "Unknown error"},
        {std::make_shared<MPVExcept>(0), "MPEG-Video decoder", "Could not find presentation-timestamp"},
        {std::make_shared<MPVExcept>(1), "MPEG-Video decoder", "Scalable extensions not supported"},
        {std::make_shared<MPVExcept>(2), "MPEG-Video decoder", "Unknown error"},
        {std::make_shared<MPAExcept>(0), "MPEG-Audio decoder", "MPEG audio layer not supported"},
        {std::make_shared<MPAExcept>(1), "MPEG-Audio decoder", "Unknown error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.e->component(), c.component);
        EXPECT_STREQ(c.e->message(), c.message) << c.e->code;
    }
}

TEST(DecoderExceptions, CopiesKeepTheCode)
{
    try {
        throw DemuxExcept(DemuxExcept::kEndOfStream);
    } catch (const DemuxExcept& e) {
        const DemuxExcept copy(e);
        // The literal 2 ties kEndOfStream to its number, which the tests below compare with the
        // result of endOfStreamCode.
        EXPECT_EQ(copy.code, 2);
        EXPECT_STREQ(copy.component(), e.component());
        EXPECT_STREQ(copy.message(), "End of stream");
    }
    const MPVExcept video(1);
    const MPVExcept videoCopy = video;
    EXPECT_EQ(videoCopy.code, 1);
    EXPECT_STREQ(videoCopy.message(), "Scalable extensions not supported");
    const MPAExcept audio(0);
    // The message is asked for through the base type, so it must still be the one of MPAExcept.
    const Except& base = audio;
    EXPECT_STREQ(MPAExcept(audio).message(), base.message());
}

TEST(StreamBuffer, ReadsBitsMostSignificantFirst)
{
    GuardedBytes bytes{0x12, 0x34, 0x56, 0x78};
    CStreamBuffer b;
    b.Attach(bytes.data(), 5);
    EXPECT_EQ(b.PeekBits(32), 0x12345678u);
    EXPECT_EQ(b.GetBits(32), 0x12345678u);
    // All 32 bits are used up, so a single further bit must throw. The position then rests on the
    // end.
    EXPECT_EQ(endOfStreamCode([&] { b.GetBits(1); }), 2);
    EXPECT_EQ(b.position(), b.end());

    b.Attach(bytes.data(), 5);
    EXPECT_EQ(b.GetBits(4), 0x1u);
    EXPECT_EQ(b.GetBits(8), 0x23u); // low nibble of one byte, high nibble of the next
    // Asking for zero bits gives 0 and moves nothing: 12 bits are gone before and after it, so the
    // next 12 are 0x456.
    EXPECT_EQ(b.GetBits(0), 0u);
    EXPECT_EQ(b.GetBits(12), 0x456u);
    EXPECT_EQ(b.ReadByte(), 0x78);
    EXPECT_EQ(endOfStreamCode([&] { b.ReadByte(); }), 2);

    // n = L makes only L - 1 bytes readable.
    b.Attach(bytes.data(), 4);
    EXPECT_EQ(b.GetBits(24), 0x123456u);
    // The byte 0x78 is there in memory but lies outside the attached length, so it must not be
    // handed out.
    EXPECT_EQ(endOfStreamCode([&] { b.GetBits(8); }), 2);
}

TEST(StreamBuffer, SkipSeekAndRemainingStayInsideTheBlock)
{
    GuardedBytes bytes{1, 2, 3, 4, 5, 6, 7, 8};
    CStreamBuffer b;
    b.Attach(bytes.data(), 9);
    const uint8_t* p = nullptr;
    int32_t length = 0;
    EXPECT_EQ(b.GetRemaining(&p, &length), 8);
    EXPECT_EQ(p, bytes.data());
    EXPECT_EQ(length, 8);

    struct Case {
        // Positions are 64 bits wide. Cut to 32 bits, -4294967295 would become 1 and 4294967296 +
        // 2 would become 2, both inside the block, and the wrong byte would be read.
        int64_t seek;
        int skip;
        int expectByte; // -1: End of stream
        int32_t remainingAfter;
    };
    const Case cases[] = {
        {0, 0, 1, 7},           {3, 0, 4, 4},        {7, 0, 8, 0},
        {8, 0, -1, 0},          {0, 100, -1, 0},     // a skip past the end stops on the end
        {-5, 0, 1, 7},          {-4294967295LL, 0, 1, 7}, // before the block: the first byte
        {4294967296LL + 2, 0, -1, 0},                     // bogus position: the end
        {5, -3, 3, 5},          {1, -10, 1, 7},      // never before the start
    };
    // The cases share one buffer, so each Seek must also undo the end state left by the case
    // before. For {5, -3, 3, 5}, the seek to 5 and the skip back to 2 make byte value 3 the next
    // one, and 5 of 8 bytes remain after it.
    for (const Case& c : cases) {
        b.Seek(c.seek);
        b.Skip(c.skip);
        if (c.expectByte < 0) {
            EXPECT_EQ(endOfStreamCode([&] { b.GetBits(8); }), 2) << c.seek << " " << c.skip;
        } else {
            EXPECT_EQ(b.GetBits(8), static_cast<uint32_t>(c.expectByte)) << c.seek << " " << c.skip;
        }
        EXPECT_EQ(b.GetRemaining(&p, &length), c.remainingAfter) << c.seek << " " << c.skip;
        // The position is the index of the last byte taken, so -1, before the first byte, is the
        // lowest legal value.
        EXPECT_GE(b.position(), -1);
        EXPECT_LE(b.position(), b.end());
    }
}

TEST(StreamBuffer, ReadCopiesWhatThereIsThenThrows)
{
    GuardedBytes bytes{1, 2, 3, 4, 5};
    CStreamBuffer b;
    b.Attach(bytes.data(), 6);
    uint8_t out[8] = {};
    b.Read(out, 0);
    b.Read(out, -3);
    // Zero and negative lengths copied nothing, so the position is still where Attach put it.
    EXPECT_EQ(b.position(), -1);
    b.Read(out, 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(b.position(), 1); // on the last byte copied
    std::memset(out, 0, sizeof out);
    // Six bytes are asked for and three are left: 3, 4 and 5 are copied before the throw, and
    // out[3] keeps the zero from the memset.
    EXPECT_EQ(endOfStreamCode([&] { b.Read(out, 6); }), 2);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], 0);
    // A partly read byte is dropped.
    b.Seek(0);
    // Three bits of the first byte are taken, so Read starts at the second byte, whose value is 2.
    b.GetBits(3);
    b.Read(out, 1);
    EXPECT_EQ(out[0], 2);
}

TEST(StreamBuffer, TraceLinesBeforeEndOfStream)
{
    TraceCapture trace;
    GuardedBytes bytes{1};
    CStreamBuffer b;
    b.Attach(bytes.data(), 2);
    b.ReadByte();
    EXPECT_EQ(endOfStreamCode([&] { b.ReadByte(); }), 2);
    uint8_t out[2];
    b.Seek(0);
    // One byte is readable and two are asked for, so the bulk read fails as well.
    EXPECT_EQ(endOfStreamCode([&] { b.Read(out, 2); }), 2);
    const std::string text = trace.text();
    // Only the presence of both marks is checked, not which of the two failed reads wrote them.
    EXPECT_NE(text.find("t2"), std::string::npos);
    EXPECT_NE(text.find("eos"), std::string::npos);
}

}  // namespace stream_buffer_test
