// The send queue and the two answer reassemblers, without a socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "lib_communication/net/OxlenSocket.h"

namespace oxlen_socket_queue_test {

namespace {
using Bytes = std::vector<uint8_t>;

// Checks the send queue and the answer readers on bytes built in memory. The first half appends
// units to CCommandSendQueue, sends them through advance and follows when the next one may go:
// after finishUnit, or at once for a unit that expects no answer. The second half feeds the same
// bytes to CAnswerBuffer and CRingAnswerReader and mostly demands equal results, so a change to
// one reader usually needs the same change in the other. Requests and answers share one 18-byte
// header, so the same helper builds the expected output and the input.
CMoxialCommand command(uint32_t target, uint32_t com, uint32_t ident, uint32_t dataLen = 0, uint32_t ack = 0)
{
    CMoxialCommand c;
    c.set(target, com, ident, 0, dataLen, ack);
    return c;
}

// The payload is appended whatever length the command states, so a test can announce more bytes
// than it delivers, as the length cap test does.
Bytes wire(const CMoxialCommand& c, const Bytes& payload = {})
{
    Bytes out(18);
    c.writeHeader(out.data(), false);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Sends the whole current unit and returns its bytes.
Bytes sendAll(CCommandSendQueue& q)
{
    int n = q.remaining();
    const uint8_t* p = q.currentData();
    // Copied before advance, which can finish the unit and move the queue on. An empty queue has
    // no current data and gives no bytes.
    Bytes sent = p ? Bytes(p, p + n) : Bytes();
    if (n)
        q.advance(n);
    return sent;
}
}

TEST(OxlenSocketQueue, UnitLayoutIsByteExact)
{
    CCommandSendQueue q;
    // The stated length of 5 counts the 3 payload bytes and the 2 extra bytes filled in later.
    CMoxialCommand header = command(4, 5, 0x1234, 5);
    const uint8_t payload[] = {0xAB, 0xCD, 0x01};
    uint8_t* extra = q.appendUnit(0xA1B2C3D4, &header, payload, 3, 2, true);
    ASSERT_NE(extra, nullptr);
    extra[0] = 0x77;  // filled in by the caller after queueing
    extra[1] = 0x88;

    const CByteBuffer& b = q.buffer();
    // A 16-byte record that stays local, then header, payload and extra bytes: 39 in total.
    ASSERT_EQ(b.length(), 16 + 18 + 3 + 2);
    Bytes unit(b.data(), b.data() + b.length());
    // Little-endian record: the tag, the first two payload bytes, the progress mark, the no-wait
    // flag, the ident 0x1234 and the unit's total length of 39, which includes the record itself.
    Bytes expected = {0xD4, 0xC3, 0xB2, 0xA1, 0xAB, 0xCD, 0x01, 0x01, 0x34, 0x12, 0x00, 0x00, 39, 0, 0, 0};
    Bytes onWire = wire(header, {0xAB, 0xCD, 0x01, 0x77, 0x88});
    expected.insert(expected.end(), onWire.begin(), onWire.end());
    EXPECT_EQ(unit, expected);
    EXPECT_EQ(q.currentProgressMark(), 1);
    EXPECT_EQ(q.unitCount(), 1);

    // Only the bytes after the record go out.
    EXPECT_EQ(sendAll(q), onWire);
    EXPECT_EQ(q.lastTag(), 0xA1B2C3D4u);
    EXPECT_EQ(q.lastFirstWord(), 0xCDAB);
    EXPECT_EQ(q.lastIdent(), 0x1234u);
}

TEST(OxlenSocketQueue, RecordFieldsForShortPayloads)
{
    // The first word needs two payload bytes: 0x42 and 0x43 read as 0x4342, while a single byte
    // leaves 0. The mark is 1 for target 4 with com 5; the other cases change at least one of the
    // two and get 0.
    struct Case {
        const char* name;
        uint32_t target, com;
        Bytes payload;
        bool nullPayload;
        uint16_t firstWord;
        uint8_t mark;
    } cases[] = {
        {"NoPayload", 4, 5, {}, false, 0, 1},
        {"OneByte", 4, 6, {0x42}, false, 0, 0},
        {"TwoBytes", 3, 5, {0x42, 0x43}, false, 0x4342, 0},
        {"NullPayloadCountsAsEmpty", 1, 1, {1, 2, 3}, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCommandSendQueue q;
        CMoxialCommand h = command(c.target, c.com, 9);
        // For the null case the size passed is still 3. The queue has to ignore it, so the unit is
        // 34 bytes long and not 37.
        ASSERT_NE(q.appendUnit(1, &h, c.nullPayload ? nullptr : c.payload.data(), static_cast<int>(c.payload.size()),
                               0, false),
                  nullptr);
        ox::ByteReader r(q.buffer().data(), 16);
        // Steps over the tag to reach the fields under test.
        r.u32();
        EXPECT_EQ(r.u16(), c.firstWord);
        EXPECT_EQ(r.u8(), c.mark);
        EXPECT_EQ(r.u8(), 0);
        EXPECT_EQ(r.u32(), 9u);
        // 16 record bytes and 18 header bytes come before the payload.
        EXPECT_EQ(r.u32(), 34u + (c.nullPayload ? 0 : c.payload.size()));
    }
}

TEST(OxlenSocketQueue, RefusesUnitsItCannotHold)
{
    CCommandSendQueue q;
    CMoxialCommand h = command(1, 1, 1);
    // Three grounds for refusal: no header, a negative extra size, and a total that no longer fits
    // an int.
    EXPECT_EQ(q.appendUnit(1, nullptr, nullptr, 0, 0, false), nullptr);
    EXPECT_EQ(q.appendUnit(1, &h, nullptr, 0, -1, false), nullptr);
    Bytes p(4);
    EXPECT_EQ(q.appendUnit(1, &h, p.data(), 4, 0x7FFFFFF0, false), nullptr);
    // A refused unit leaves nothing behind in the buffer, not even its record.
    EXPECT_EQ(q.buffer().length(), 0);
    EXPECT_EQ(q.remaining(), 0);
    EXPECT_EQ(q.currentData(), nullptr);
    EXPECT_FALSE(q.advance(5));
}

TEST(OxlenSocketQueue, OneRequestOneAnswer)
{
    CCommandSendQueue q;
    CMoxialCommand first = command(1, 6, 12), second = command(2, 9, 3);
    q.appendUnit(10, &first, nullptr, 0, 0, false);
    q.appendUnit(11, &second, nullptr, 0, 0, false);
    EXPECT_TRUE(q.isReady());
    EXPECT_EQ(q.unitCount(), 2);

    // Partial sends count up; the unit is complete with its last byte.
    EXPECT_EQ(q.remaining(), 18);
    EXPECT_FALSE(q.advance(10));
    EXPECT_EQ(q.remaining(), 8);
    EXPECT_FALSE(q.matchesAnswer(first));  // not sent completely yet
    EXPECT_TRUE(q.advance(8));
    EXPECT_FALSE(q.isReady());
    EXPECT_EQ(q.lastTag(), 10u);

    // A different answer leaves it waiting.
    q.finishUnit();  // its answer was taken
    // Sending alone does not remove a unit that waits for an answer; finishUnit does, and it makes
    // room for the second.
    EXPECT_EQ(q.unitCount(), 1);
    EXPECT_TRUE(q.isReady());
    EXPECT_EQ(sendAll(q), wire(second));
    EXPECT_FALSE(q.matchesAnswer(command(2, 8, 3)));
    EXPECT_FALSE(q.matchesAnswer(command(3, 9, 3)));
    // Target and com decide the match. Ident 99 instead of 3 and ack 5 make no difference.
    EXPECT_TRUE(q.matchesAnswer(command(2, 9, 99, 0, 5)));
    q.finishUnit();
    EXPECT_TRUE(q.isReady());
    EXPECT_EQ(q.unitCount(), 0);
    EXPECT_EQ(q.remaining(), 0);
}

TEST(OxlenSocketQueue, BusyAnswerNeverMatches)
{
    // The neighbours 1025 and 1027 show that 1026 is a single special value and not the start of a
    // range.
    struct Case {
        const char* name;
        uint32_t target, com, ack;
        bool match;
    } cases[] = {
        {"Busy", 1, 7, 1026, false},
        {"Ack1025", 1, 7, 1025, true},
        {"Ack1027", 1, 7, 1027, true},
        {"Ack0", 1, 7, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCommandSendQueue q;
        CMoxialCommand h = command(1, 7, 0);
        q.appendUnit(0, &h, nullptr, 0, 0, false);
        sendAll(q);
        EXPECT_EQ(q.matchesAnswer(command(c.target, c.com, 0, 0, c.ack)), c.match);
    }
}

TEST(OxlenSocketQueue, NoWaitUnitReleasesAtOnce)
{
    CCommandSendQueue q;
    CMoxialCommand a = command(5, 1, 1), b = command(5, 2, 2);
    q.appendUnit(1, &a, nullptr, 0, 0, true);
    q.appendUnit(2, &b, nullptr, 0, 0, false);
    EXPECT_EQ(sendAll(q), wire(a));
    // The last byte of a no-wait unit releases the queue without finishUnit. The second unit was
    // queued with waiting, so it blocks the queue after sending.
    EXPECT_TRUE(q.isReady());
    EXPECT_EQ(q.lastTag(), 1u);
    EXPECT_EQ(sendAll(q), wire(b));
    EXPECT_FALSE(q.isReady());
}

TEST(OxlenSocketQueue, DropNextRewindAndDropLast)
{
    CCommandSendQueue q;
    CMoxialCommand a = command(1, 1, 1), b = command(1, 2, 2), c = command(1, 3, 3);
    q.appendUnit(1, &a, nullptr, 0, 0, false);
    q.appendUnit(2, &b, nullptr, 0, 0, false);
    q.appendUnit(3, &c, "xyz", 3, 0, false);

    // The unit in flight is sent again from its start after a rewind.
    EXPECT_FALSE(q.advance(7));
    // Takes back the 7 bytes already counted, so the full 18 go out again.
    q.rewind();
    EXPECT_EQ(sendAll(q), wire(a));
    q.finishUnit();

    // The next unit goes unsent.
    q.dropNextUnit();
    EXPECT_TRUE(q.isReady());
    // The dropped unit still counts as the last one handled, so its tag is reported although none
    // of its bytes were sent.
    EXPECT_EQ(q.lastTag(), 2u);
    EXPECT_EQ(q.unitCount(), 1);

    // Dropping the last unit: first a queued one, then the one in flight.
    CMoxialCommand d = command(1, 4, 4);
    q.appendUnit(4, &d, nullptr, 0, 0, false);
    q.dropLast();
    // The newest unit goes first: the one with tag 4 is gone and the one with tag 3 remains.
    EXPECT_EQ(q.unitCount(), 1);
    // 10 of its 21 bytes are out when the unit is dropped. The progress has to go with it, or the
    // next unit would start in the middle.
    EXPECT_FALSE(q.advance(10));
    q.dropLast();
    EXPECT_EQ(q.unitCount(), 0);
    EXPECT_EQ(q.remaining(), 0);
    EXPECT_TRUE(q.isReady());
    q.dropLast();  // empty: nothing happens
    q.dropNextUnit();
    EXPECT_EQ(q.buffer().length(), 0);

    q.appendUnit(5, &d, nullptr, 0, 0, false);
    // The full unit comes out, so no progress is left over from the dropped one.
    EXPECT_EQ(sendAll(q), wire(d));
    // Clears while a unit is still waiting for its answer; readiness and last tag go back to their
    // starting values too.
    q.clear();
    EXPECT_TRUE(q.isReady());
    EXPECT_EQ(q.lastTag(), 0u);
    EXPECT_EQ(q.buffer().length(), 0);
}

// ---- answer reassembly: both forms fed the same bytes ----

namespace {
class AnswerFeed {
public:
    void feed(const Bytes& bytes)
    {
        CByteBuffer& s = flat.storage();
        ASSERT_TRUE(s.reserve(static_cast<int>(bytes.size())));
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty())
            std::memcpy(s.end(), bytes.data(), bytes.size());
        // The bytes lie behind the used part and belong to the buffer only once the length is
        // added.
        s.addLength(static_cast<int>(bytes.size()));
        CRingBuffer& r = ring.ring();
        // The ring starts at 32 bytes, so an answer of 58 bytes fed at once makes it grow; a write
        // without enough room would fail.
        if (r.freeBytes() < static_cast<int>(bytes.size())) {
            ASSERT_TRUE(r.grow(static_cast<int>(bytes.size())));
        }
        ASSERT_TRUE(r.write(bytes.data(), static_cast<int>(bytes.size())));
    }
    CAnswerBuffer flat;
    CRingAnswerReader ring{32};
};

// Owns a copy of the payload, so answers can be compared after the readers have removed theirs.
struct Answer {
    uint16_t target, com, ident;
    Bytes payload;
    bool operator==(const Answer&) const = default;
};

// Takes every complete answer out of both forms and checks they agree.
std::vector<Answer> drain(AnswerFeed& f)
{
    std::vector<Answer> out;
    while (f.flat.isComplete()) {
        EXPECT_TRUE(f.ring.isComplete());
        const CMoxialCommand* h = f.flat.header();
        // Copied before removeAnswer, since the payload pointer leads into the reader's memory.
        Answer a{h->getTarget(), h->getCom(), h->getIdent(),
                 Bytes(f.flat.payload(), f.flat.payload() + f.flat.payloadLength())};
        const uint8_t* rp = f.ring.payload();
        Answer b{f.ring.header()->getTarget(), f.ring.header()->getCom(), f.ring.header()->getIdent(),
                 rp ? Bytes(rp, rp + f.ring.payloadLength()) : Bytes()};
        EXPECT_EQ(a, b);
        out.push_back(a);
        f.flat.removeAnswer();
        f.ring.removeAnswer();
    }
    // The loop follows the flat reader, so this catches a ring that still has an answer when the
    // flat one has none.
    EXPECT_FALSE(f.ring.isComplete());
    return out;
}
}

TEST(OxlenSocketAnswer, ReassemblesAcrossChunks)
{
    Bytes stream = wire(command(1, 6, 12, 5), {'h', 'e', 'l', 'l', 'o'});
    Bytes second = wire(command(2, 9, 7, 0));
    Bytes third = wire(command(4, 5, 3, 40), Bytes(40, 0x5A));
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), third.begin(), third.end());

    // The three answers take 23 + 18 + 58 = 99 bytes. The sizes cut them byte by byte, just below,
    // at and above the header length, exactly after the first answer, and not at all.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{17}, size_t{18}, size_t{19}, size_t{23}, stream.size()}) {
        SCOPED_TRACE(chunk);
        AnswerFeed f;
        // Before anything has arrived, the need is one header.
        EXPECT_EQ(f.flat.bytesNeeded(), 18);
        EXPECT_EQ(f.ring.bytesNeeded(), 18);
        std::vector<Answer> got;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            f.feed(Bytes(stream.begin() + static_cast<long>(at),
                         stream.begin() + static_cast<long>(std::min(stream.size(), at + chunk))));
            auto more = drain(f);
            got.insert(got.end(), more.begin(), more.end());
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], (Answer{1, 6, 12, {'h', 'e', 'l', 'l', 'o'}}));
        EXPECT_EQ(got[1], (Answer{2, 9, 7, {}}));
        EXPECT_EQ(got[2], (Answer{4, 5, 3, Bytes(40, 0x5A)}));
        EXPECT_EQ(f.flat.storage().length(), 0);
        EXPECT_EQ(f.ring.ring().usedBytes(), 0);
    }
}

TEST(OxlenSocketAnswer, NeededBytesCountDown)
{
    AnswerFeed f;
    Bytes stream = wire(command(1, 2, 3, 10), Bytes(10, 1));
    f.feed(Bytes(stream.begin(), stream.begin() + 5));
    // 18 - 5 = 13: until the header is whole, only its missing part is asked for.
    EXPECT_EQ(f.flat.bytesNeeded(), 13);
    EXPECT_EQ(f.ring.bytesNeeded(), 13);
    EXPECT_EQ(f.flat.header(), nullptr);
    EXPECT_EQ(f.flat.payload(), nullptr);
    EXPECT_EQ(f.flat.payloadLength(), 0u);
    f.feed(Bytes(stream.begin() + 5, stream.begin() + 22));
    // The 22 bytes so far are the header and 4 of 10 payload bytes, so 6 are missing.
    EXPECT_EQ(f.flat.bytesNeeded(), 6);
    EXPECT_EQ(f.ring.bytesNeeded(), 6);
    EXPECT_FALSE(f.flat.isComplete());
    EXPECT_EQ(f.ring.payload(), nullptr);  // not all there yet
    ASSERT_NE(f.flat.header(), nullptr);
    // The length stated in the header, not the 4 bytes that have arrived.
    EXPECT_EQ(f.flat.payloadLength(), 10u);
    f.feed(Bytes(stream.begin() + 22, stream.end()));
    EXPECT_EQ(f.flat.bytesNeeded(), 0);
    EXPECT_EQ(f.ring.bytesNeeded(), 0);
    EXPECT_EQ(drain(f).size(), 1u);
}

// A header with a wrong checksum drops it and everything buffered with it;
// the next answer that arrives on its own is read.
TEST(OxlenSocketAnswer, BadChecksumDropsBufferedBytes)
{
    AnswerFeed f;
    Bytes bad = wire(command(1, 6, 12, 0));
    // Byte 16 lies inside the 18-byte header; one flipped bit is enough for the checksum not to
    // fit.
    bad[16] ^= 0x01;
    Bytes lost = wire(command(2, 2, 2, 3), {'a', 'b', 'c'});
    Bytes batch = bad;
    batch.insert(batch.end(), lost.begin(), lost.end());
    f.feed(batch);
    EXPECT_EQ(drain(f).size(), 0u);
    // The second answer was valid, yet it is gone too: with the header in doubt, its length cannot
    // show where the next answer starts.
    EXPECT_EQ(f.flat.storage().length(), 0);
    EXPECT_EQ(f.ring.ring().usedBytes(), 0);

    f.feed(wire(command(3, 3, 3, 1), {'z'}));
    auto got = drain(f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Answer{3, 3, 3, {'z'}}));
}

TEST(OxlenSocketAnswer, LengthCap)
{
    // The cap itself is still allowed, one more is not. 0xFFFFFFFF would be -1 as a signed number,
    // so the comparison must not let it pass as small.
    struct Case {
        const char* name;
        uint32_t dataLen;
        bool error;
    } cases[] = {
        {"AtCap", kMaxAnswerLength, false},
        {"AboveCap", kMaxAnswerLength + 1, true},
        {"Huge", 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerFeed f;
        f.feed(wire(command(1, 1, 1, c.dataLen), {1, 2, 3}));
        // Three payload bytes are already there, so a permitted length needs 3 fewer. An error is
        // reported as -1, which callers have to tell apart from 0 for complete.
        int expected = c.error ? -1 : static_cast<int>(c.dataLen - 3);
        EXPECT_EQ(f.flat.bytesNeeded(), expected);
        EXPECT_EQ(f.ring.bytesNeeded(), expected);
        EXPECT_EQ(f.flat.protocolError(), c.error);
        EXPECT_EQ(f.ring.protocolError(), c.error);
        EXPECT_FALSE(f.flat.isComplete());
        EXPECT_FALSE(f.ring.isComplete());
        // No buffer grew towards the stated length.
        EXPECT_LT(f.flat.storage().capacity(), 1 << 20);
        EXPECT_LT(f.ring.ring().size(), 1 << 20);
        // Clearing ends the error state, and the readers ask for a fresh header again.
        f.flat.clear();
        f.ring.reset();
        EXPECT_FALSE(f.flat.protocolError());
        EXPECT_FALSE(f.ring.protocolError());
        EXPECT_EQ(f.flat.bytesNeeded(), 18);
        EXPECT_EQ(f.ring.bytesNeeded(), 18);
    }
}

TEST(OxlenSocketAnswer, ExtendLetsThePayloadContinue)
{
    AnswerFeed f;
    EXPECT_FALSE(f.flat.extend(4));  // no header yet
    EXPECT_FALSE(f.ring.extend(4));
    f.feed(wire(command(1, 1, 1, 2), {'a', 'b'}));
    ASSERT_TRUE(f.flat.isComplete());
    ASSERT_TRUE(f.ring.isComplete());
    EXPECT_TRUE(f.flat.extend(100));
    EXPECT_TRUE(f.ring.extend(100));
    // The ring makes room at once, so the announced 100 bytes can be written without another grow.
    EXPECT_GE(f.ring.ring().freeBytes(), 100);
    // 2 bytes from the header's length and 100 from the extension.
    EXPECT_EQ(f.flat.payloadLength(), 102u);
    EXPECT_FALSE(f.flat.isComplete());
    EXPECT_EQ(f.flat.bytesNeeded(), 100);
    // 102 bytes plus the cap would go beyond the cap. The refusal leaves the length at 102, as the
    // drained answer shows.
    EXPECT_FALSE(f.flat.extend(static_cast<int>(kMaxAnswerLength)));
    EXPECT_FALSE(f.ring.extend(static_cast<int>(kMaxAnswerLength)));
    f.feed(Bytes(100, 'c'));
    auto got = drain(f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload.size(), 102u);
    EXPECT_EQ(got[0].payload[1], 'b');
    EXPECT_EQ(got[0].payload[101], 'c');
}

// In the ring, a header or payload that wraps around the end is copied out.
TEST(OxlenSocketAnswer, RingWrapsHeaderAndPayload)
{
    CRingAnswerReader reader(64);
    CRingBuffer& r = reader.ring();
    Bytes filler(50, 0);
    // Writing and skipping 50 bytes leaves the ring empty but moves its position to 50 of 64, with
    // 14 bytes left before the end.
    ASSERT_TRUE(r.write(filler.data(), 50));
    ASSERT_TRUE(r.skip(50));
    Bytes a = wire(command(7, 7, 7, 20), Bytes(20, 0x33));  // header wraps at 14
    // 14 header bytes fit before the end and 4 go to the start. The 38 bytes then leave the
    // position at 24.
    ASSERT_TRUE(r.write(a.data(), static_cast<int>(a.size())));
    ASSERT_TRUE(reader.isComplete());
    EXPECT_EQ(reader.header()->getCom(), 7);
    const uint8_t* p = reader.payload();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 20), Bytes(20, 0x33));
    reader.removeAnswer();

    Bytes b = wire(command(8, 8, 8, 40), Bytes(40, 0x44));  // payload wraps
    // The header takes 24 to 41, so the payload starts at 42: 22 bytes up to the end and 18 from
    // the start.
    ASSERT_TRUE(r.write(b.data(), static_cast<int>(b.size())));
    ASSERT_TRUE(reader.isComplete());
    // Asked for again, because the earlier pointer belonged to the removed answer.
    p = reader.payload();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 40), Bytes(40, 0x44));
    reader.removeAnswer();
    EXPECT_EQ(r.usedBytes(), 0);
    EXPECT_TRUE(reader.compact());

    reader.reset();
    // A reset also gives up the ring's storage, so it has to grow before the next write.
    EXPECT_EQ(reader.ring().size(), 0);
    EXPECT_EQ(reader.bytesNeeded(), 18);
}

}  // namespace oxlen_socket_queue_test
