// Playback, stream and event-list requests against the recorder session
// peer: exact bytes by protocol level, and the event list answer.
#include <gtest/gtest.h>

#include "ControlRequestsTestSupport.h"
#include "core/ByteStream.h"
#include "core/Crc.h"

namespace {
using namespace reqtest;

// Runs communicator requests against the recorder peer and compares what arrives. Simple requests
// are rows of this table: the fixture starts a session at the row's version, runs op, then checks
// the return value and the sent commands. Tests that need a prepared answer, a reported message or
// a second step stand on their own below. The event tests add a rule to the peer before they send,
// and the last test feeds a hand-built picture record straight to the parser.
struct PlayCase {
    const char* name;
    const char* version;
    std::function<bool(CKestCommunicator&)> op;
    bool result;
    // An empty list means that nothing may be sent. The return value is independent of it: a stop
    // without live returns true and an unknown kind returns false, both with no command.
    std::vector<Sent> expected;
};

class PlaybackWire : public RequestSession, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlaybackWire, SendsExactBytes)
{
    const PlayCase& c = GetParam();
    startAt(c.version);
    // Starts as the opposite of the expected value, so a run that never stores a result fails the
    // comparison.
    bool result = !c.result;
    auto sent = run(c.op, c.expected.size(), &result);
    EXPECT_EQ(result, c.result);
    expectSentAsExpected(sent, c.expected);
}

CPlaybackRequest kind(int32_t k, uint32_t value = 0)
{
    CPlaybackRequest r;
    r.kind = k;
    r.setValue(value);
    return r;
}

// Puts the low half first: 0x0102030405060708 becomes u32(0x05060708) followed by u32(0x01020304).
Bytes u64(uint64_t v)
{
    return cat({u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32))});
}

// The version decides the form of the same request. At 2.0.30 the command is 1 and the payload
// starts with 1100; at 2.0.70 the command number itself is in the header, with a flat payload;
// from 3.4.0 the payload is an item list, where 2133 carries index and 16-bit value and 2143 index
// and 32-bit value. In the stream rows the three flags form a mask: true, false, true gives 5 and
// false, true, false gives 2. The value 0x100000009 is cut to its low 32 bits, 9.
INSTANTIATE_TEST_SUITE_P(
    Levels, PlaybackWire,
    testing::Values(
        PlayCase{"PlayBinaryAtLevel2", "2.0.30", [](CKestCommunicator& c) { return c.playbackCommand(kind(1), 3, nullptr, 0); },
                 true, {{2, 1, 0, 0, cat({u32(1100), u16(3), u32(0)})}}},
        PlayCase{"PlayListAtLevel12", "3.4.0", [](CKestCommunicator& c) { return c.playbackCommand(kind(1), 3, nullptr, 0); },
                 true, {{2, 1100, 0, 0, list({item(2133, cat({u16(1), u16(1100)})), item(2133, cat({u16(2), u16(3)}))})}}},
        PlayCase{"JumpListAtLevel15", "3.7.11",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(13, 4711), 0, nullptr, 0); }, true,
                 {{2, 1108, 0, 0,
                   list({item(2133, cat({u16(1), u16(1108)})), item(2133, cat({u16(2), u16(0)})),
                         item(2143, cat({u16(1), u32(4711)}))})}}},
        PlayCase{"JumpBinaryAtLevel5", "2.0.70",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(13, 4711), 0, nullptr, 0); }, true,
                 {{2, 1108, 0, 0, cat({u32(1108), u16(0), u32(4711)})}}},
        PlayCase{"Ident21IsSentAsZero", "3.7.11", [](CKestCommunicator& c) { return c.playbackCommand(kind(8), 0, nullptr, 21); },
                 true, {{2, 1101, 0, 0, list({item(2133, cat({u16(1), u16(1101)})), item(2133, cat({u16(2), u16(0)}))})}}},
        PlayCase{"UnknownKindSendsNothing", "3.7.11", [](CKestCommunicator& c) { return c.playbackCommand(kind(7), 0, nullptr, 0); },
                 false, {}},
        PlayCase{"StopWithoutLiveSendsNothing", "2.1.0",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(0), 0, nullptr, 0); }, true, {}},
        PlayCase{"StreamRequestGop", "3.7.11",
                 [](CKestCommunicator& c) { return c.sendStreamRequest(2002, 0, 3, true, false, true, 5000); }, true,
                 {{2, 2002, 3, 1, cat({u32(2002), u16(5), u32(5000), u64(5000)})}}},
        PlayCase{"StreamRequestValue", "3.7.11",
                 [](CKestCommunicator& c) { return c.sendStreamRequest(2006, 0, 0, false, true, false, 0x100000009); },
                 true, {{2, 2006, 0, 0, cat({u32(2006), u16(2), u32(9)})}}},
        PlayCase{"StreamRequestOutOfRange", "3.7.11",
                 [](CKestCommunicator& c) { return c.sendStreamRequest(2007, 0, 0, false, false, false, 0); }, false, {}},
        PlayCase{"LiveSwitchPlain", "3.7.11", [](CKestCommunicator& c) { return c.switchLiveStream(4, 1, 1, 0); }, true,
                 {{2, 19, 4, 1, {}}}},
        PlayCase{"EventList", "3.7.11",
                 [](CKestCommunicator& c) {
                     // Must precede the request, because the camera number is written into it as
                     // item 2034.
                     c.setLiveCameraNumber(3);
                     return c.requestEventList(0x24);
                 },
                 true,
                 {{2, 1119, 0, 0,
                   list({item(2000, list({item(2034, u32(3)),
                                          item(2140, list({item(2011, bytesOf({2})), item(2133, cat({u16(1), u16(10)})),
                                                           item(2133, cat({u16(2), u16(10)}))}))}))})}}},
        PlayCase{"Request1051", "3.7.11", [](CKestCommunicator& c) { return c.sendRequest1051(7); }, true,
                 {{2, 1051, 0, 0,
                   list({item(2133, cat({u16(1), u16(1051)})),
                         item(2020, list({item(2042, u16(1)), item(2143, cat({u16(1), u32(7)}))}))})}}},
        PlayCase{"T2Com22", "3.7.11", [](CKestCommunicator& c) { return c.sendT2Com22(0x0102030405060708, 9); }, true,
                 {{2, 22, 0, 0, list({item(2045, u64(0x0102030405060708)), item(2074, u32(9))})}}}),
    [](const testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// Both steps start from position 0. The step of 3 with kind 5 becomes command 1104 with the value
// 4; its header carries ident 10 while the second 2133 item stays 0.
TEST_F(RequestSession, StepForwardRepositionsFromTheCurrentPicture)
{
    startAt("3.4.0");  // level 12
    CPlaybackRequest r;
    r.kind = 4;
    r.setStep(0, 0, 5, 0);
    // At position 0 a step back is not possible: status 19 and a plain play.
    auto sent = run([&](CKestCommunicator& c) { return c.playbackCommand(r, 0, nullptr, 0); }, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].com, 1100);
    EXPECT_EQ(sent[0].ident, 0);
    auto t = taken();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].type, 0);
    EXPECT_EQ(t[0].id, 19);

    r.kind = 5;
    r.setStep(0, 0, 3, 0);
    sent = run([&](CKestCommunicator& c) { return c.playbackCommand(r, 0, nullptr, 0); }, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].com, 1104);
    EXPECT_EQ(sent[0].ident, 10);
    EXPECT_EQ(sent[0].payload, list({item(2133, cat({u16(1), u16(1104)})), item(2133, cat({u16(2), u16(0)})),
                                     item(2143, cat({u16(1), u32(4)}))}));
}

// Builds one event item. The indexed 2143 items hold position (1, fixed at 40), value (2) and kind
// (3); the six time bytes are the same as in pictureRecord.
Bytes eventRecord(uint8_t camera, uint32_t value, uint32_t kindValue, const Bytes& textBytes)
{
    return item(2150, list({item(2011, bytesOf({camera})),
                            item(2063, cat({bytesOf({14, 7, 5, 3, 109, 9}), u16(250)})), item(2109, textBytes),
                            item(2143, cat({u16(1), u32(40)})), item(2143, cat({u16(2), u32(value)})),
                            item(2143, cat({u16(3), u32(kindValue)}))}));
}

// Three records go in and two come out. The record with value 0 is dropped, the one with kind 25
// is kept with kind 0, and the text byte 0x84 arrives as "ä".
TEST_F(RequestSession, EventListAnswerFillsTheList)
{
    oxpeer::SessionConfig config;
    // Leaves this command to the rule added below, which has to be in place before the request is
    // sent.
    config.leaveToRules.insert({2, 1119});
    startAt("3.7.11", config);
    oxpeer::Rule rule;
    rule.target = 2;
    rule.com = 1119;
    oxpeer::Reply reply;
    reply.ack = 1;
    reply.payload = list({item(2000, list({item(2034, u32(3)), eventRecord(1, 5, 25, bytesOf({0x84, 0})),
                                           eventRecord(2, 0, 3, text("kein Wert")),
                                           eventRecord(0, 6, 4, text("Tor"))}))});
    rule.replies = {reply};
    peer.addRule(rule);
    // Has to equal item 2034 of the answer; the next test shows that a different number leaves the
    // list empty.
    comm.setLiveCameraNumber(3);
    ASSERT_TRUE(comm.requestEventList(1));
    // The request returns before its answer is handled, so the list is read only after message
    // type 8 with id 11 has been reported.
    ASSERT_TRUE(pollUntil([&] {
        for (const Taken& t : taken())
            if (t.type == 8 && t.id == 11)
                return true;
        return false;
    }));
    const auto& events = comm.eventList();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].camera, 1);
    EXPECT_EQ(events[0].kind, 0);  // 25 is no event kind
    EXPECT_EQ(events[0].text, "ä");
    EXPECT_EQ(events[0].value, 5u);
    EXPECT_EQ(events[0].position, 40);
    EXPECT_EQ(events[1].kind, 4);
    EXPECT_EQ(events[1].text, "Tor");
}

TEST_F(RequestSession, EventListOfAnotherCameraFails)
{
    oxpeer::SessionConfig config;
    config.leaveToRules.insert({2, 1119});
    startAt("3.7.11", config);
    oxpeer::Rule rule;
    rule.target = 2;
    rule.com = 1119;
    oxpeer::Reply reply;
    reply.ack = 1;
    reply.payload = list({item(2000, list({item(2034, u32(8)), eventRecord(1, 5, 2, text("x"))}))});
    rule.replies = {reply};
    peer.addRule(rule);
    comm.setLiveCameraNumber(3);
    // Still true: the return value covers the sending, not the later rejection of camera 8 where 3
    // was asked for.
    ASSERT_TRUE(comm.requestEventList(1));
    pollUntil([&] { return session->requests().size() > 0 && !taken().empty(); }, 2000);
    // The predicate never holds, so this polls until the time-out and gives a late success message
    // the chance to show up.
    pollUntil([] { return false; }, 50);
    EXPECT_TRUE(comm.eventList().empty());
    for (const Taken& t : taken())
        EXPECT_FALSE(t.type == 8 && t.id == 11);
}

}  // namespace

namespace {
using namespace reqtest;

// A picture record with a version-1 header: picture numbers, a time and
// `values` per-camera values.
Bytes pictureRecord(uint32_t number, uint32_t first, uint32_t last, uint16_t values)
{
    Bytes r(512 + 4, 0);
    auto put8 = [&](size_t at, uint8_t v) { r[at] = v; };
    auto put16 = [&](size_t at, uint16_t v) { put8(at, static_cast<uint8_t>(v)); put8(at + 1, static_cast<uint8_t>(v >> 8)); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, static_cast<uint16_t>(v)); put16(at + 2, static_cast<uint16_t>(v >> 16)); };
    put8(1, 14);   // hour
    put8(2, 7);    // minute
    put8(3, 5);    // day
    put8(4, 3);    // month
    put8(5, 109);  // year - 1900
    put8(6, 9);    // second
    put32(10, number);
    put16(38, 119);
    // Must follow the 16-bit write at 38, which sets byte 39 to 0. Together they leave the bytes
    // 119 and 1.
    put8(39, 1);
    put32(40, first);
    put32(44, last);
    put16(368, values);
    // The count at 368 is stored uncapped, but at most 32 values are written. The last one ends at
    // byte 497, before the field at 500.
    for (uint16_t i = 0; i < values && i < 32; ++i)
        put32(370 + 4 * i, 1000u + i);
    put16(500, 1);
    // Has to be the last write, since the checksum covers bytes 0 to 501 and any later change
    // there would invalidate the record.
    put16(502, CCrc16().compute(r.data(), 502));
    return r;
}

TEST_F(RequestSession, PictureAnswerUpdatesPictureNumbersAndCopiesAtMostEveryCamera)
{
    startAt("3.7.11");
    Bytes record = pictureRecord(150, 100, 400, 30);
    ASSERT_TRUE(comm.parsePictureAnswer(record.data(), record.size()));
    EXPECT_EQ(comm.currentPicture(), 150u);
    EXPECT_EQ(comm.firstPicture(), 100u);
    EXPECT_EQ(comm.lastPicture(), 400u);
    EXPECT_EQ(comm.cameraPictureNumber(0), 1000u);
    EXPECT_EQ(comm.cameraPictureNumber(23), 1023u);
    auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].type, 5);
    ASSERT_EQ(t[0].data.size(), 32u);
    ox::ByteReader r(t[0].data.data(), t[0].data.size());
    // The report counts from the first picture: 150 - 100 = 50 and 400 - 100 = 300.
    EXPECT_EQ(r.u32(), 50u);
    EXPECT_EQ(r.u32(), 300u);

    // A record that does not parse changes nothing and is no failure.
    Bytes broken = record;
    // One flipped bit inside the checksummed range is enough, as the stored checksum no longer
    // matches.
    broken[100] ^= 1;
    ASSERT_TRUE(comm.parsePictureAnswer(broken.data(), broken.size()));
    EXPECT_EQ(comm.currentPicture(), 150u);
    // taken() keeps earlier messages, so a count of still one shows that the broken record
    // reported nothing.
    EXPECT_EQ(taken().size(), 1u);
}

}  // namespace
