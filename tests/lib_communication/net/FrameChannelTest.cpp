// Frame reassembly and the send queue without a socket. The peer's frame
// writer (OpenSSL directly, not our cipher class) is the reference.
#include <gtest/gtest.h>

#include <numeric>

#include "core/data/ByteStream.h"
#include "lib_communication/net/FrameChannel.h"
#include "peers/mgmt-server/MgmtServerPeer.h"

namespace frame_channel_test {

using oxpeer::Bytes;
using oxpeer::MgmtServerPeer;
using Fault = MgmtServerPeer::Fault;

namespace {

// Both the code under test and the reference writer get this key, and each call returns the same
// 32 bytes.
oxpeer::Key testKey()
{
    oxpeer::Key key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0xC3 ^ (i * 29));
    return key;
}

// 37 is odd, so the values repeat only after 256 bytes, more than the longest payload built here.
// A different seed makes frames of equal length differ.
Bytes pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 37);
    return b;
}

// Copied out because next() gives the frame up.
Bytes payloadOf(const CFrameReceiveBuffer& r)
{
    return Bytes(r.payload(), r.payload() + r.payloadLength());
}

// Everything the queue would send, record by record.
Bytes drain(CFrameSendQueue& q, int piece = 1 << 30)
{
    Bytes out;
    while (q.hasData()) {
        int length = 0;
        const uint8_t* p = q.pending(length);
        // The pointer is fetched again for each piece, since sent() moves the queue on. With the
        // default limit of 1 << 30 a whole record goes at once; a small limit imitates a socket
        // that takes only part of it.
        const int n = std::min(length, piece);
        out.insert(out.end(), p, p + n);
        q.sent(n);
    }
    return out;
}

} // namespace

TEST(FrameReassembly, PlainFrameSplitOverThreeReceivesCompletesAfterTheThird)
{
    const Bytes wire = MgmtServerPeer::plainFrame(9, pattern(10));
    ASSERT_EQ(wire.size(), 18u);
    CFrameReceiveBuffer r;
    // Three bytes are less than the 8-byte header, so no length is known yet. After six more the
    // header is complete and one payload byte is there, with nine still to come.
    EXPECT_EQ(r.feed(wire.data(), 3), CFrameReceiveBuffer::eOk);
    EXPECT_FALSE(r.headerKnown());
    EXPECT_EQ(r.feed(wire.data() + 3, 6), CFrameReceiveBuffer::eOk);
    EXPECT_TRUE(r.headerKnown());
    EXPECT_FALSE(r.isComplete());
    EXPECT_EQ(r.feed(wire.data() + 9, 9), CFrameReceiveBuffer::eOk);
    ASSERT_TRUE(r.isComplete());
    EXPECT_EQ(r.command(), 9);
    EXPECT_EQ(payloadOf(r), pattern(10));
}

TEST(FrameReassembly, TwoFramesInOneReceiveCompleteOneAfterTheOther)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        CFrameReceiveBuffer r;
        Bytes wire;
        for (int command : {5, 6}) {
            // Length and seed follow from the command, 15 bytes for 5 and 18 for 6, so a mix-up of
            // the two frames shows in the command, the length and the content.
            const Bytes payload = pattern(static_cast<size_t>(command * 3), static_cast<uint8_t>(command));
            const Bytes one = encrypted ? MgmtServerPeer::encryptedFrame(testKey(), command, payload)
                                        : MgmtServerPeer::plainFrame(command, payload);
            wire.insert(wire.end(), one.begin(), one.end());
        }
        if (encrypted) {
            ASSERT_TRUE(r.setKey(testKey().data()));
        }
        ASSERT_EQ(r.feed(wire.data(), static_cast<int>(wire.size())), CFrameReceiveBuffer::eOk);
        ASSERT_TRUE(r.isComplete());
        EXPECT_EQ(r.command(), 5);
        EXPECT_EQ(payloadOf(r), pattern(15, 5));
        // No bytes are fed in between: next() drops the first frame and has to find the second in
        // what is already buffered.
        ASSERT_EQ(r.next(), CFrameReceiveBuffer::eOk);
        ASSERT_TRUE(r.isComplete());
        EXPECT_EQ(r.command(), 6);
        EXPECT_EQ(payloadOf(r), pattern(18, 6));
        // Moving on from the last frame is no error; it leaves an empty buffer and no complete
        // frame.
        ASSERT_EQ(r.next(), CFrameReceiveBuffer::eOk);
        EXPECT_FALSE(r.isComplete());
        EXPECT_EQ(r.bufferedLength(), 0);
    }
}

// Wire sizes of encrypted frames at block limits, fed one byte at a time:
// complete exactly with the last byte.
TEST(FrameReassembly, EncryptedFramesCompleteWithTheirLastBlock)
{
    // The header takes one 16-byte block and the payload is rounded up to whole blocks. For 17
    // bytes that is 16 + 32 = 48; an empty payload leaves the header alone.
    const struct {
        int payload;
        size_t wire;
    } cases[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {32, 48}, {33, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const Bytes payload = pattern(static_cast<size_t>(c.payload));
        const Bytes wire = MgmtServerPeer::encryptedFrame(testKey(), 11, payload);
        ASSERT_EQ(wire.size(), c.wire);
        CFrameReceiveBuffer r;
        ASSERT_TRUE(r.setKey(testKey().data()));
        for (size_t i = 0; i < wire.size(); ++i) {
            // Checked before each byte, so completing at the last payload byte instead of the last
            // padding byte would fail. With a payload of 1 the frame must stay open until byte 32.
            EXPECT_FALSE(r.isComplete());
            ASSERT_EQ(r.feed(&wire[i], 1), CFrameReceiveBuffer::eOk);
        }
        ASSERT_TRUE(r.isComplete());
        // The frame length counts the header and the padding, not just the payload.
        EXPECT_EQ(r.frameLength(), static_cast<int32_t>(c.wire));
        EXPECT_EQ(r.command(), 11);
        EXPECT_EQ(payloadOf(r), payload);
    }
}

TEST(FrameReassembly, FailedChecksEmptyTheBuffer)
{
    const struct {
        const char* name;
        Fault fault;
        int payload;
    } cases[] = {
        {"header CRC-16", Fault::HeaderCrc, 20},
        {"payload CRC-32", Fault::PayloadCrc, 20},
        {"payload CRC-32 of an empty payload", Fault::PayloadCrc, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameReceiveBuffer r;
        ASSERT_TRUE(r.setKey(testKey().data()));
        Bytes wire = MgmtServerPeer::encryptedFrame(testKey(), 3, pattern(static_cast<size_t>(c.payload)), c.fault);
        // A good frame behind the bad one goes too: nothing buffered is kept.
        const Bytes good = MgmtServerPeer::encryptedFrame(testKey(), 4, pattern(5));
        wire.insert(wire.end(), good.begin(), good.end());
        EXPECT_EQ(r.feed(wire.data(), static_cast<int>(wire.size())), CFrameReceiveBuffer::eCheckFailed);
        EXPECT_FALSE(r.isComplete());
        EXPECT_FALSE(r.headerKnown());
        EXPECT_EQ(r.bufferedLength(), 0);
        // The next whole frame is read normally.
        EXPECT_EQ(r.feed(good.data(), static_cast<int>(good.size())), CFrameReceiveBuffer::eOk);
        EXPECT_TRUE(r.isComplete());
        // This frame is encrypted too, so the key must have survived the failed check; only the
        // buffered bytes were dropped.
        EXPECT_EQ(r.command(), 4);
    }
}

TEST(FrameReassembly, LengthsOutOfRangeAreRefusedOnTheHeader)
{
    const int32_t cap = ox::kMaxFramePayloadBytes;
    const struct {
        // 64 bits, so that cap + 1LL does not overflow before it is cast to the 32-bit field.
        int64_t length;
        bool encrypted;
        CFrameReceiveBuffer::Result result;
    } cases[] = {
        {-1, false, CFrameReceiveBuffer::eBadLength},
        {INT32_MIN, false, CFrameReceiveBuffer::eBadLength},
        {cap + 1LL, false, CFrameReceiveBuffer::eBadLength},
        {INT32_MAX, false, CFrameReceiveBuffer::eBadLength},
        {cap, false, CFrameReceiveBuffer::eOk},
        {-16, true, CFrameReceiveBuffer::eBadLength},
        {cap + 1LL, true, CFrameReceiveBuffer::eBadLength},
        {cap, true, CFrameReceiveBuffer::eOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.encrypted ? " encrypted" : " plain"));
        CFrameReceiveBuffer r;
        Bytes head;
        if (c.encrypted) {
            ASSERT_TRUE(r.setKey(testKey().data()));
            head = MgmtServerPeer::encryptedFrame(testKey(), 2, {}, Fault::None, static_cast<int32_t>(c.length));
        } else {
            head = MgmtServerPeer::plainHeader(static_cast<int32_t>(c.length), 2);
        }
        EXPECT_EQ(r.feed(head.data(), static_cast<int>(head.size())), c.result);
        // A refused header must not be reported as known, or a caller could go on to use its
        // length.
        EXPECT_EQ(r.headerKnown(), c.result == CFrameReceiveBuffer::eOk);
        EXPECT_FALSE(r.isComplete());
        // Nothing was allocated for the announced length.
        EXPECT_LT(r.bufferedLength(), 64);
    }
}

// Our queue writes exactly what the reference writer writes (padding and
// spare header bytes are zero), in pieces of any size.
TEST(FrameSendQueue, WritesTheReferenceFramesInEitherForm)
{
    for (bool encrypted : {false, true}) {
        // One byte is the smallest step, 7 does not line up with headers or blocks, and 1 << 20 is
        // larger than any record here, so each goes out whole.
        for (int piece : {1, 7, 1 << 20}) {
            SCOPED_TRACE(testing::Message() << (encrypted ? "encrypted" : "plain") << ", pieces of " << piece);
            CFrameSendQueue q;
            if (encrypted) {
                ASSERT_TRUE(q.setKey(testKey().data()));
            }
            Bytes expected;
            for (int length : {0, 1, 16, 17, 100}) {
                const Bytes payload = pattern(static_cast<size_t>(length), static_cast<uint8_t>(length));
                // The lengths cover an empty payload and both sides of a block limit. Adding 1000
                // keeps command and length different, so swapped header fields would be noticed.
                ASSERT_TRUE(q.add(length + 1000, payload.data(), length));
                const Bytes one = encrypted ? MgmtServerPeer::encryptedFrame(testKey(), length + 1000, payload)
                                            : MgmtServerPeer::plainFrame(length + 1000, payload);
                expected.insert(expected.end(), one.begin(), one.end());
            }
            // Each add() makes one record, even for an empty payload, and a record is gone once
            // its last byte was reported as sent.
            EXPECT_EQ(q.recordCount(), 5);
            EXPECT_EQ(drain(q, piece), expected);
            EXPECT_EQ(q.recordCount(), 0);
        }
    }
}

TEST(FrameSendQueue, QueuedFramesKeepTheirFormAndBadLengthsAreRefused)
{
    CFrameSendQueue q;
    const Bytes payload = pattern(20);
    ASSERT_TRUE(q.add(1, payload.data(), 20));
    // A frame takes its form when it is added. The first stays plain although the key is set
    // before anything is drained, and the second stays encrypted although the key is cleared
    // again.
    ASSERT_TRUE(q.setKey(testKey().data()));
    ASSERT_TRUE(q.add(2, payload.data(), 20));
    q.clearKey();
    ASSERT_TRUE(q.add(3, payload.data(), 20));
    Bytes expected = MgmtServerPeer::plainFrame(1, payload);
    for (const Bytes& b : {MgmtServerPeer::encryptedFrame(testKey(), 2, payload), MgmtServerPeer::plainFrame(3, payload)})
        expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(drain(q), expected);

    EXPECT_FALSE(q.add(1, payload.data(), -1));
    EXPECT_FALSE(q.add(1, nullptr, 4));
    // The buffer holds only 20 bytes, so the length must be refused before the payload is read. A
    // refused frame leaves nothing in the queue.
    EXPECT_FALSE(q.add(1, payload.data(), ox::kMaxFramePayloadBytes + 1));
    EXPECT_FALSE(q.hasData());
}

// Whatever the queue writes, the reassembly reads back, across many frames
// and key changes, with bytes arriving in odd pieces.
TEST(FrameReassembly, ReadsBackWhatTheQueueWrote)
{
    CFrameSendQueue q;
    CFrameReceiveBuffer r;
    std::vector<std::pair<int32_t, Bytes>> sent;
    for (int i = 0; i < 60; ++i) {
        // The lengths run from 0 to 70 in a mixed order: frame 14 has 70 bytes, frame 15 has 75 -
        // 71 = 4.
        const Bytes payload = pattern(static_cast<size_t>(i * 5 % 71), static_cast<uint8_t>(i));
        ASSERT_TRUE(q.add(i, payload.data(), static_cast<int32_t>(payload.size())));
        sent.emplace_back(i, payload);
    }
    // Set while the first 60 frames are still queued; they go out in plain form and the next 60
    // encrypted.
    ASSERT_TRUE(q.setKey(testKey().data()));
    for (int i = 60; i < 120; ++i) {
        const Bytes payload = pattern(static_cast<size_t>(i * 5 % 71), static_cast<uint8_t>(i));
        ASSERT_TRUE(q.add(i, payload.data(), static_cast<int32_t>(payload.size())));
        sent.emplace_back(i, payload);
    }
    const Bytes wire = drain(q);
    size_t at = 0;
    size_t piece = 1;
    size_t received = 0;
    while (received < sent.size()) {
        if (r.isComplete()) {
            EXPECT_EQ(r.command(), sent[received].first);
            EXPECT_EQ(payloadOf(r), sent[received].second);
            ++received;
            // The plain frames come first; the key applies from frame 60 on.
            if (received == 60) {
                // Set after frame 59 has been compared and before any byte of frame 60 is fed,
                // since that header can only be read with the key.
                ASSERT_TRUE(r.setKey(testKey().data()));
            }
            ASSERT_EQ(r.next(), CFrameReceiveBuffer::eOk);
            continue;
        }
        // Ends the test if the bytes run out while frames are missing; the loop would otherwise
        // read past the end.
        ASSERT_LT(at, wire.size());
        // Up to the next frame boundary only, so the key switch lands between frames.
        const size_t n = std::min({piece, wire.size() - at});
        const int headBytes = r.isEncrypted() ? 16 : 8;
        // With the header known, this is the rest of the frame, otherwise the rest of the header.
        // With 3 bytes of a plain header buffered it is 5.
        const size_t limit = r.headerKnown() ? static_cast<size_t>(r.frameLength() - r.bufferedLength())
                                             : static_cast<size_t>(headBytes - r.bufferedLength());
        // At least one byte is taken, so the loop always moves forward.
        const size_t take = std::max<size_t>(1, std::min(n, limit));
        ASSERT_EQ(r.feed(wire.data() + at, static_cast<int>(take)), CFrameReceiveBuffer::eOk);
        at += take;
        // The sizes run 1, 4, 7 and so on up to 25, then 5, 8 and onwards, which moves the cuts to
        // different places in the frames.
        piece = piece % 23 + 3;
    }
    // Every byte written belongs to one of the frames read back, with nothing left over.
    EXPECT_EQ(at, wire.size());
}

}  // namespace frame_channel_test
