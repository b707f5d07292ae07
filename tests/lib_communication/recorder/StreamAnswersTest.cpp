// Target 2 answers of a logged-in communicator: track lists and search items
// from the recorder peer at the protocol levels, and a table of answers the
// peer sends unasked, with the results and stream entries each must give.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "DeviceExchangeTestSupport.h"
#include "core/data/ByteStream.h"

namespace stream_answers_test {

namespace {
using namespace devicetest;
using namespace oxpeer;
using oxpeer::Reply;
using oxpeer::Rule;

// Checks how a communicator turns Target 2 frames into entries of two lists, results and
// m_streamList. A test logs in with startReady at a version that fixes the protocol level, then
// sends a command or has the peer push a frame, and polls until the wanted entries are there.
// Entries left by the start-up are removed first where a test counts what follows. Most frames are
// covered by a table: an AnswerCase holds one frame with its expected entries, and
// StreamAnswerTable pushes it and compares both lists. u32s() and entries() bring the wanted and
// received sides into comparable form.
Bytes u32s(std::initializer_list<uint32_t> values)
{
    Bytes out;
    ox::ByteWriter writer(out);
    for (uint32_t v : values)
        writer.u32(v);
    return out;
}

// Copies the entries out, so the list may be emptied afterwards. An entry without data and one
// with zero length both become empty Bytes and compare as equal.
std::vector<Result> entries(const CValueList& list)
{
    std::vector<Result> out;
    for (int i = 0; i < list.count(); ++i) {
        const CValue* v = list.valueAt(i);
        const uint8_t* d = list.dataAt(i);
        out.push_back({v->type, v->id, d ? Bytes(d, d + v->length) : Bytes{}});
    }
    return out;
}

class StreamAnswersPeer : public DevicePeerTest {};

TEST_F(StreamAnswersPeer, FlatTrackListAndFixedSearchItemsAtLevel3)
{
    DeviceDescription d = RecorderDevice::defaultDescription();
    // Each item's tag is the track number, and its bytes are the name, a zero and a four-byte mask
    // with the low byte first. Track 3 thus has mask 05 00 00 00, which reads as 5, and the umlaut
    // byte 0x81 has to come out as UTF-8.
    d.rawTrackList = buildList({bytesItem(3, {'K', 0x81, 'c', 'h', 'e', 0, 0x05, 0, 0, 0}),
                                bytesItem(8, {'H', 'o', 'f', 0, 0, 0, 0, 0})});
    startReady(at("2.0.50"), d);
    EXPECT_EQ(comm.protocolLevel(), 3);
    // At this level the tracks are asked for with Com 6 and the search items with Com 8, once
    // each; at level 22 the search items come through Com 2020 instead.
    EXPECT_EQ(sent(2, 6).size(), 1u);
    EXPECT_EQ(sent(2, 8).size(), 1u);
    CRecorderDeviceInfo& info = *comm.stateRecord();
    ASSERT_EQ(info.GetTrackCount(), 2);
    EXPECT_EQ(info.GetTrack(0)->GetNumber(), 3);
    // The literal is split because the c of "che" is a hex digit and would otherwise be read as
    // part of the \xBC escape.
    EXPECT_EQ(info.GetTrack(0)->GetName(), "K\xC3\xBC" "che");
    EXPECT_EQ(info.GetTrack(0)->GetCameraMask(), 5);
    EXPECT_EQ(info.GetTrack(1)->GetCameraMask(), -1);  // 0: all cameras
    ASSERT_EQ(info.GetSearchItemCount(), 2);
    EXPECT_EQ(info.GetSearchItem(0)->GetIdentifier(), 21);
    EXPECT_EQ(info.GetSearchItem(0)->GetOffset(), 12);
    EXPECT_EQ(info.GetSearchItem(0)->GetWidth(), 10);
    EXPECT_EQ(info.GetSearchItem(0)->GetKind(), 1);
    EXPECT_EQ(info.GetSearchItem(1)->GetText(), "Kasse");
    EXPECT_EQ(failedSteps, 0);
}

TEST_F(StreamAnswersPeer, SearchItemTextsFromLevel21)
{
    startReady(at("MPG1.0.24"));
    EXPECT_EQ(comm.protocolLevel(), 22);
    EXPECT_EQ(sent(2, 2020).size(), 1u);
    CRecorderDeviceInfo& info = *comm.stateRecord();
    ASSERT_EQ(info.GetSearchItemCount(), 2);
    // The text answer gives the first item the identifier 10021, where the fixed items at level 3
    // gave 21.
    EXPECT_EQ(info.GetSearchItem(0)->GetIdentifier(), 10021);
    EXPECT_EQ(info.GetSearchItem(1)->GetText(), "Kasse");
    ASSERT_EQ(info.GetTrackCount(), 3);
}

TEST_F(StreamAnswersPeer, BrokenTrackListIsReported)
{
    DeviceDescription d = RecorderDevice::defaultDescription();
    // Two items go in and one track comes out. The fault is posted as the status (0, 13), while
    // the step itself does not count as failed.
    d.rawTrackList = buildList({bytesItem(3, {'A', 0, 1, 0, 0}), bytesItem(4, {1, 2})});
    startReady(at("3.7.11"), d);
    EXPECT_TRUE(hasResult(0, 13));
    EXPECT_EQ(comm.stateRecord()->GetTrackCount(), 1);
    EXPECT_EQ(failedSteps, 0);
}

// A Target 2 answer with Com 1 is resolved as the request type its command
// carried in its first payload word.
TEST_F(StreamAnswersPeer, Com1AnswersAsTheRequestType)
{
    startReady(at("3.7.11"));
    results.removeAll();
    comm.m_streamList.removeAll();
    // Com 1 says nothing about the content, so the 1102 in the payload decides: the answer ends as
    // (1, 3), the same entry the table below expects for a pushed Com 1102 answer with ident 0.
    Bytes request = u32s({1102});
    ASSERT_TRUE(comm.sendCommand(2, 1, 0, 0, request.data(), request.size(), 77));
    ASSERT_TRUE(pollUntil([&] { return results.count() > 0; }));
    const Bytes emptyList = {0x00, 0x00, 0xFF, 0xFF};
    auto got = entries(results);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 1);
    EXPECT_EQ(got[0].id, 3);
    EXPECT_EQ(got[0].data, emptyList);

    // With the live option the same answer is stream data of Com 3102.
    comm.m_liveOption = true;
    results.removeAll();
    ASSERT_TRUE(comm.sendCommand(2, 1, 0, 0, request.data(), request.size(), 78));
    // Stream data takes two entries, a mark of type 12 and then the data, so the wait is for two.
    ASSERT_TRUE(pollUntil([&] { return comm.m_streamList.count() >= 2; }));
    auto stream = entries(comm.m_streamList);
    ASSERT_EQ(stream.size(), 2u);
    EXPECT_EQ(stream[0].type, 12);
    // The mark holds the ident and the tag of the answered command, here 0 and the 78 passed to
    // sendCommand.
    EXPECT_EQ(stream[0].data, u32s({0, 78}));
    EXPECT_EQ(stream[1].type, 1);
    EXPECT_EQ(stream[1].id, 3102);
    EXPECT_EQ(stream[1].data, emptyList);
    EXPECT_EQ(results.count(), 0);
}

// ---- answers the recorder sends ----

struct Expected {
    int32_t type;
    int32_t id;
    std::optional<Bytes> data;  // unchecked when empty
};

// One frame for the peer to push and what must come of it. The two entry lists are compared
// separately, so a case fixes the order within each list but not between them.
struct AnswerCase {
    // Becomes part of the gtest name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    uint16_t com, ident, ack;
    uint32_t lParam;
    Bytes payload;
    std::vector<Expected> results;
    // Stream list entries; the type 12 mark's data is checked by the test.
    std::vector<Expected> stream;
    bool liveOption = false;
    // Whether a sendReceive step must report failure while the frame is handled. The check works
    // both ways: a failed step in a case without this flag is an error too.
    bool fails = false;
};

// The 18 header bytes of the case's answer, as a stream entry carries them.
Bytes headerOf(const AnswerCase& c)
{
    Bytes frame = RecorderPeer::frame(2, c.com, c.ident, c.ack, c.lParam, c.payload);
    return Bytes(frame.begin(), frame.begin() + 18);
}

// Stands in the table for data that depends on the case itself; the test replaces it by
// headerOf(). Only data of exactly these four bytes is replaced, so Com25Refused, whose twelve
// bytes begin with the same value, is compared as written.
constexpr uint32_t kHeaderMark = 0xFFFFFFFF;

class StreamAnswerTable : public DevicePeerTest, public testing::WithParamInterface<AnswerCase> {
protected:
    // The start-up requests leave entries of their own. Both lists and the failure count are
    // cleared after the log-in, so what the test finds comes from the pushed frame.
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        startReady(at("3.7.11"));
        results.removeAll();
        comm.m_streamList.removeAll();
        failedSteps = 0;
    }
};

TEST_P(StreamAnswerTable, GivesItsEntries)
{
    const AnswerCase& c = GetParam();
    comm.m_liveOption = c.liveOption;
    comm.m_currentTrack = 2;
    peer.push(RecorderPeer::frame(2, c.com, c.ident, c.ack, c.lParam, c.payload));
    size_t wanted = c.results.size() + c.stream.size();
    // With entries to come, this waits up to 3 s for their number. With none, it ends at the first
    // failed step, as in Com27NoList, or runs out after 100 ms, as in Com18. The outcome is not
    // tested here because check() reports missing entries by name.
    pollUntil([&] { return static_cast<size_t>(results.count() + comm.m_streamList.count()) >= wanted &&
                           (wanted > 0 || failedSteps > 0); },
              wanted ? 3000 : 100);
    pollUntil([] { return false; }, 30);  // nothing more follows

    auto check = [&](const std::vector<Result>& got, const std::vector<Expected>& want, const char* where) {
        // A fatal failure leaves only this lambda. That keeps the loop from indexing past the
        // shorter list, and the other list is still checked.
        ASSERT_EQ(got.size(), want.size()) << where;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, want[i].type) << where << " " << i;
            EXPECT_EQ(got[i].id, want[i].id) << where << " " << i;
            if (!want[i].data)
                continue;
            // Works on a copy, since the wanted data may have to be replaced. The tag in a type 12
            // mark is known only at run time, so the mark's data is built here: Com15Data, with
            // ident 4, wants the words 4 and lastTag().
            Bytes data = *want[i].data;
            if (data == u32s({kHeaderMark}))
                data = headerOf(c);
            else if (want[i].type == 12)
                data = u32s({c.ident, comm.activeSendQueue().lastTag()});
            EXPECT_EQ(got[i].data, data) << where << " " << i;
        }
    };
    check(entries(results), c.results, "results");
    check(entries(comm.m_streamList), c.stream, "stream list");
    EXPECT_EQ(failedSteps > 0, c.fails);
}

const Bytes P = {1, 2, 3, 4, 5};
const Bytes H = u32s({kHeaderMark});

// Leaving out the data means it is not compared, whereas Bytes{} demands an entry without bytes.
// Com2Refused uses the first form and Com5Refused the second.
Expected e(int32_t type, int32_t id, std::optional<Bytes> data = std::nullopt)
{
    return {type, id, std::move(data)};
}

// The stream mark: request type and tag of the answered command.
Expected mark()
{
    // The single byte is never compared. It only makes the optional hold a value, so that the test
    // does not skip the entry and puts the real ident and tag in its place.
    return {12, 0, Bytes{0}};
}

// The results have no default, so a row that expects only stream entries writes {} for them. A row
// that must fail also has to spell out the stream list and the live option to reach the last
// argument.
AnswerCase answer(const char* name, uint16_t com, uint16_t ident, uint16_t ack, uint32_t lParam, Bytes payload,
                  std::vector<Expected> results, std::vector<Expected> stream = {}, bool liveOption = false,
                  bool fails = false)
{
    return {name, com, ident, ack, lParam, std::move(payload), std::move(results), std::move(stream), liveOption,
            fails};
}

// A row reads name, Com, ident, ack, lParam, payload, results, stream entries. Com and ident
// together choose the entry: Com 1100 with ident 19 gives (14, 0), with ident 20 (15, 0). For
// refusals, ack and lParam choose it. Com9RefusedAck5 sends lParam 0x103 and wants the words 3, 0
// and 5: the low byte of lParam, a flag and the ack; the flag is 0 for acks 5 and 33 and 1 for ack
// 9. In LiveStreamDataRefused2006Fast only the low half of 0x10007D6 counts, 0x7D6 or 2006.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamAnswerTable,
    testing::Values(
        answer("Com3Ident24", 3, 24, 1, 0, {}, {e(0, 37, Bytes{})}),
        answer("Com5Refused", 5, 0, 3, 0, {}, {e(0, 4, Bytes{})}),
        answer("Com7Done", 7, 0, 1, 0, {}, {e(8, 3, u32s({0}))}),
        answer("Com7RefusedBusy", 7, 0, 24, 0, {}, {e(0, 42, u32s({1}))}),
        answer("Com7Refused", 7, 0, 6, 0, {}, {e(0, 42, u32s({0}))}),
        answer("Com13", 13, 0, 1, 0, {}, {e(8, 3, u32s({4}))}),
        answer("Com14Refused", 14, 0, 2, 0, {}, {e(0, 44, Bytes{})}),
        answer("Com2Refused", 2, 0, 3, 0, {}, {e(0, 13)}, {}, false, true),
        answer("Com8Refused", 8, 0, 3, 0, {}, {e(0, 13)}, {}, false, true),
        answer("Com2020Refused", 2020, 0, 3, 0, {}, {}),
        answer("Com9LiveIdent13", 9, 13, 1, 0, P, {e(1, 8, P)}),
        answer("Com9LiveNoCamera", 9, 0, 1, 0x80000000u, P, {e(1, 7, P)}),
        answer("Com9RefusedAck5", 9, 0, 5, 0x103, {}, {e(0, 26, u32s({3, 0, 5}))}),
        answer("Com9RefusedAck33", 9, 0, 33, 0x104, {}, {e(0, 26, u32s({4, 0, 33}))}),
        answer("Com9RefusedAck9", 9, 0, 9, 0x1, {}, {e(0, 26, u32s({1, 1, 9}))}),
        answer("Com21WithIdent5", 21, 5, 1, 0, u32s({7, 9}), {e(11, 0, u32s({7, 9})), e(2, 2), e(3, 2, Bytes{})}),
        answer("Com21OddPayload", 21, 0, 1, 0, P, {e(11, 0, u32s({0, 0}))}),
        answer("Com21Refused", 21, 0, 3, 0, {}, {e(0, 64, Bytes{})}),
        answer("Com22", 22, 0, 1, 0, P, {e(11, 1, P)}),
        answer("Com22Ack11", 22, 0, 11, 0, {}, {e(11, 3, Bytes{})}),
        answer("Com22Refused", 22, 0, 6, 0, {}, {e(0, 65, Bytes{})}),
        answer("Com23", 23, 0, 6, 0, {}, {e(11, 2, Bytes{})}),
        answer("Com25Opened", 25, 0, 1, 0, {}, {e(18, 83, Bytes{})}),
        answer("Com25Busy", 25, 0, 33, 0, {}, {e(18, 84, Bytes{})}),
        answer("Com25Refused", 25, 0, 7, 0, {}, {e(0, 26, u32s({0xFFFFFFFF, 1, 7}))}),
        answer("Com25List", 25, 0, 1, 0, buildList({listItem(2020, {u16Item(2042, 3), keyU32(1, 1)})}),
               {e(18, 83, u32s({3}))}),
        answer("Com27Empty", 27, 0, 1, 0, {}, {e(18, 85, Bytes{})}),
        answer("Com27Refused", 27, 0, 7, 0, {}, {e(0, 26, u32s({0xFFFFFFFF, 1, 7}))}),
        answer("Com27NoList", 27, 0, 1, 0, {0, 0, 0, 0, 0, 0}, {}, {}, false, true),
        answer("Com15Data", 15, 4, 1, 0, P, {}, {mark(), e(1, 9, P)}),
        answer("Com15Refused", 15, 0, 3, 0, {}, {e(0, 26, Bytes{})}, {e(0, 15, H)}),
        answer("Com24", 24, 2, 1, 0, P, {}, {mark(), e(0, 24, H)}),
        answer("Com32", 32, 0, 1, 0, P, {}, {e(0, 32, H)}),
        answer("Com2004Refused", 2004, 0, 3, 0, {}, {}, {e(0, 2004, H)}),
        answer("Com1051", 1051, 0, 1, 0, P, {e(14, 71, u32s({0})), e(8, 12, P)}),
        answer("Com1106Ident17Refused", 1106, 17, 3, 0, {}, {e(0, 25, Bytes{}), e(8, 13, Bytes{})}),
        answer("Com1119Refused", 1119, 0, 3, 0, {}, {e(0, 59, Bytes{})}),
        answer("StreamData", 2001, 0, 1, 0, P, {}, {mark(), e(1, 2001, P)}),
        answer("StreamDataRefused", 3103, 0, 3, 0, {}, {}, {mark(), e(0, 3103, H)}),
        answer("StreamDataValueRequest", 2002, 19, 1, 0, P, {}, {e(1, 2002, P)}),
        answer("LiveStreamDataValueRequest", 2002, 19, 1, 0, P, {e(14, 0, P)}, {}, true),
        answer("LiveStreamDataFastRequest", 2002, 20, 1, 0, P, {e(15, 0, P)}, {}, true),
        answer("LiveStreamDataType31", 2003, 31, 1, 0, P, {}, {mark(), e(21, 2003, P)}, true),
        answer("LiveStreamDataRefused2102", 2000, 0, 3, 2102, {}, {e(14, 21, Bytes{})}, {mark()}, true),
        answer("LiveStreamDataRefused2014", 2000, 25, 3, 2014, {}, {e(14, 21, Bytes{})}, {}, true),
        answer("LiveStreamDataRefused2006Fast", 2000, 20, 3, 0x10007D6, {}, {e(15, 0, Bytes{})}, {}, true),
        answer("LiveStreamDataRefusedOther", 2000, 0, 3, 7, {}, {}, {mark(), e(0, 2000, H)}, true),
        answer("LiveCom1100IsStreamData", 1100, 0, 1, 0, P, {}, {mark(), e(1, 2000, P)}, true),
        answer("Com1102Ident0", 1102, 0, 1, 0, P, {e(1, 3, P)}),
        answer("Com1103Ident11", 1103, 11, 1, 0, P, {e(1, 4, P), e(0, 20, Bytes{})}),
        answer("Com1100Ident7CountsAs0", 1100, 7, 1, 0, P, {e(1, 1, P)}),
        answer("Com1100Ident5", 1100, 5, 1, 0, P, {e(3, 2, Bytes{})}),
        answer("Com1100Ident6", 1100, 6, 1, 0, P, {e(1, 0, P)}),
        answer("Com1100Ident3WithoutPayload", 1100, 3, 1, 0, {}, {e(0, 28, Bytes{})}),
        answer("Com1101Ident3", 1101, 3, 1, 0, P, {e(2, 2)}),
        answer("Com1100Ident19", 1100, 19, 1, 0, P, {e(14, 0, P)}),
        answer("Com1100Ident25", 1100, 25, 1, 0, P, {e(14, 52, P)}),
        answer("Com1100Ident20", 1100, 20, 1, 0, P, {e(15, 0, P)}),
        answer("Com1100Ident3Refused", 1100, 3, 3, 0, {}, {e(0, 28, Bytes{}), e(2, 2)}),
        answer("Com1100Ident5Refused", 1100, 5, 3, 0, {}, {e(3, 2, Bytes{}), e(0, 22, Bytes{})}),
        answer("Com1100Ack2Lp2000", 1100, 0, 2, 2000, {}, {e(0, 27, Bytes{})}),
        answer("Com1100Ack2Lp2001", 1100, 0, 2, 2001, {}, {e(0, 31, Bytes{})}),
        answer("Com1100Ack2Lp2004", 1100, 0, 2, 2004, {}, {e(0, 21, Bytes{})}),
        answer("Com1100Ack2Lp2004Ident7", 1100, 7, 2, 2004, {}, {}),
        answer("Com1100Ack2Lp2005", 1100, 0, 2, 2005, {}, {e(0, 32, Bytes{})}),
        answer("Com1100Ack2Lp2104", 1100, 0, 2, 2104, {}, {e(0, 23, Bytes{})}),
        answer("Com1103Ack2Lp2012", 1103, 0, 2, 2012, {}, {e(1, 4, Bytes{}), e(0, 19, Bytes{})}),
        answer("Com1102Ack2Lp2013", 1102, 0, 2, 2013, {}, {e(1, 3, Bytes{}), e(0, 20, Bytes{})}),
        answer("Com1100Ack2Lp2013", 1100, 0, 2, 2013, {}, {e(0, 20, Bytes{})}),
        answer("Com1100Ack2Lp2107", 1100, 0, 2, 2107, {}, {e(0, 69, u32s({2107}))}),
        answer("Com1100Ack2Lp2102", 1100, 0, 2, 2102, {}, {e(14, 21, Bytes{})}),
        answer("Com1100Ack2Lp2109", 1100, 0, 2, 2109, {}, {e(0, 70, u32s({2109}))}),
        answer("Com1100Ack2LpMinus3", 1100, 0, 2, 0xFFFFFFFD, {}, {e(0, 81, Bytes{})}),
        answer("Com1100Ack2LpOther", 1100, 0, 2, 9999, {}, {e(0, 22, Bytes{})}),
        answer("Com1114Ack18", 1114, 0, 18, 0, {}, {e(1, 0, Bytes{})}),
        answer("Com1100Ack9", 1100, 0, 9, 0, {}, {e(0, 74, Bytes{})}),
        answer("Com1100AckOther", 1100, 0, 6, 0, {}, {e(0, 22, Bytes{})}),
        answer("Com18", 18, 0, 1, 0, {}, {}),
        answer("UnknownCom", 77, 0, 1, 0, P, {})),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(StreamAnswersPeer, Com11MarksTheTrack)
{
    startReady(at("3.7.11"));
    CRecorderDeviceInfo& info = *comm.stateRecord();
    // lParam carries the track number in its low half; with a high half of 0 the flag is set.
    peer.push(RecorderPeer::frame(2, 11, 0, 1, 4, {}));
    ASSERT_TRUE(pollUntil([&] { return info.FindTrack(4)->GetFlag() == 1; }));
    // High half 1, low half 4: cleared.
    peer.push(RecorderPeer::frame(2, 11, 0, 1, 0x10004, {}));
    ASSERT_TRUE(pollUntil([&] { return info.FindTrack(4)->GetFlag() == 0; }));
    // A refusal or an unknown track changes nothing.
    peer.push(RecorderPeer::frame(2, 11, 0, 3, 4, {}));
    peer.push(RecorderPeer::frame(2, 11, 0, 1, 99, {}));
    // Neither frame leaves anything to wait for, so the client is simply polled for 50 ms. The
    // refused frame names track 4 with a high half of 0, so taking it by mistake would turn the
    // flag back to 1.
    pollUntil([] { return false; }, 50);
    EXPECT_EQ(info.FindTrack(4)->GetFlag(), 0);
    EXPECT_EQ(failedSteps, 0);
}

TEST_F(StreamAnswersPeer, LivePicturesFromLevel20GoToTheStreamList)
{
    startReady(at("MPG1.0.24"));
    comm.m_streamList.removeAll();
    results.removeAll();
    // At 3.7.11 the same Com and ident give a single (1, 8) in the results, as the row
    // Com9LiveIdent13 shows. Here the picture becomes a mark and a (1, 9) entry in the stream
    // list.
    peer.push(RecorderPeer::frame(2, 9, 13, 1, 0, {9, 8, 7}));
    ASSERT_TRUE(pollUntil([&] { return comm.m_streamList.count() == 2; }));
    auto stream = entries(comm.m_streamList);
    EXPECT_EQ(stream[0].type, 12);
    EXPECT_EQ(stream[0].data, u32s({13, comm.activeSendQueue().lastTag()}));
    EXPECT_EQ(stream[1].type, 1);
    EXPECT_EQ(stream[1].id, 9);
    EXPECT_EQ(stream[1].data, (Bytes{9, 8, 7}));

    // A refusal naming the values the recorder could offer instead.
    comm.m_streamList.removeAll();
    Bytes offer = buildList({keyU32(1, 4), keyU32(2, 6)});
    peer.push(RecorderPeer::frame(2, 9, 0, 15, 0x102, offer));
    // The refusal shows in both lists: the offer as (0, 66) with the values of keys 1 and 2, here
    // 4 and 6, and one stream entry with id 9. The general refusal (0, 26) must not come as well.
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 66) && comm.m_streamList.count() == 1; }));
    EXPECT_EQ(find(0, 66)[0].data, u32s({4, 6}));
    EXPECT_EQ(entries(comm.m_streamList)[0].id, 9);
    EXPECT_FALSE(hasResult(0, 26));

    // Without both values: the refusal record.
    peer.push(RecorderPeer::frame(2, 9, 0, 15, 0x102, buildList({keyU32(1, 4)})));
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 26); }));
    EXPECT_EQ(find(0, 26)[0].data, u32s({2, 1, 15}));
}

// ---- pictures sent raw on a compressed link ----

// Bytes that are no deflate stream: inflating them fails or garbles them.
const Bytes kGopRecord = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                          0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00};

// Sets only the peer's side; the tests pass kCompressedVersion to startReady as well, so that both
// ends agree on a compressed link.
oxpeer::SessionConfig compressedAt(const char* version)
{
    oxpeer::SessionConfig config = at(version);
    config.compressed = true;
    return config;
}

TEST_F(StreamAnswersPeer, LivePictureFromLevel22AtTheCompressedVersionIsTakenRaw)
{
    usePool();
    startReady(compressedAt("MPG1.0.24"), RecorderDevice::defaultDescription(), CKestCommunicator::kCompressedVersion);
    ASSERT_EQ(comm.protocolLevel(), 22);
    ASSERT_TRUE(comm.isPooled());
    comm.m_streamList.removeAll();
    // The frame is pushed as it stands although the link is a compressed one. The data must arrive
    // byte for byte, which it would not if the client inflated it.
    peer.push(RecorderPeer::frame(2, 9, 13, 1, 0, kGopRecord));
    ASSERT_TRUE(pollUntil([&] { return comm.m_streamList.count() == 2; }));
    auto stream = entries(comm.m_streamList);
    EXPECT_EQ(stream[0].type, 12);
    EXPECT_EQ(stream[1].type, 1);
    EXPECT_EQ(stream[1].id, 9);
    EXPECT_EQ(stream[1].data, kGopRecord);
    EXPECT_EQ(failedSteps, 0);
}

TEST_F(StreamAnswersPeer, Com15PictureFromLevel19AtTheCompressedVersionIsTakenRaw)
{
    oxpeer::SessionConfig config = compressedAt("3.17.0");
    // Takes Target 2 Com 15 from the simulated session, so that the rule added below answers the
    // request.
    config.leaveToRules = {{2, 15}};
    Rule rule;
    rule.target = 2;
    rule.com = 15;
    Reply picture;
    picture.kind = Reply::Raw;
    // A raw reply is sent as given, so the payload has to be a whole frame with its header and not
    // just the picture.
    picture.payload = RecorderPeer::frame(2, 15, 0, 1, 0, kGopRecord);
    rule.replies = {picture};
    peer.addRule(rule);
    startReady(config, RecorderDevice::defaultDescription(), CKestCommunicator::kCompressedVersion);
    ASSERT_EQ(comm.protocolLevel(), 19);
    comm.m_streamList.removeAll();
    results.removeAll();
    ASSERT_TRUE(comm.sendCom15(0, 6, 2, 1));
    ASSERT_TRUE(pollUntil([&] { return comm.m_streamList.count() == 2; }));
    auto stream = entries(comm.m_streamList);
    EXPECT_EQ(stream[0].type, 12);
    EXPECT_EQ(stream[1].type, 1);
    // The picture is filed under id 9, the id live pictures have, although it was asked for with
    // Com 15.
    EXPECT_EQ(stream[1].id, 9);
    EXPECT_EQ(stream[1].data, kGopRecord);
    // Answered with a picture: the stop flag is left as it was.
    EXPECT_EQ(failedSteps, 0);
}

// ---- answers without data are empty lists ----

struct EmptyListCase {
    const char* name;
    uint16_t target, com, ident;
    // A result that must follow, or {-1, -1}.
    int32_t type, id;
    // The status a refused list would post.
    int32_t refusal = 13;
};

class EmptyListAnswers : public DevicePeerTest, public testing::WithParamInterface<EmptyListCase> {};

TEST_P(EmptyListAnswers, AreTakenAsListsWithoutItems)
{
    const EmptyListCase& c = GetParam();
    startReady(at("3.7.11"));
    // The default device has tracks. Without any, the later check that an empty list clears them
    // would pass without showing anything.
    ASSERT_GT(comm.stateRecord()->GetTrackCount(), 0);
    results.removeAll();
    failedSteps = 0;
    peer.push(RecorderPeer::frame(c.target, c.com, c.ident, 1, 0, {}));
    if (c.type >= 0) {
        ASSERT_TRUE(pollUntil([&] { return hasResult(c.type, c.id); }));
    }
    // Gives a late refusal time to arrive. For rows without a wanted result this is also the only
    // time in which the pushed frame gets handled.
    pollUntil([] { return false; }, 100);
    EXPECT_EQ(failedSteps, 0);
    EXPECT_FALSE(hasResult(0, c.refusal)) << "refused as no list";
    // Com 2 and Com 6 both bring the track list, so an empty answer to either one replaces the
    // known tracks by none.
    if (c.target == 2 && (c.com == 2 || c.com == 6)) {
        EXPECT_EQ(comm.stateRecord()->GetTrackCount(), 0);  // the tracks are cleared
    }
    if (c.target == 2 && c.com == 8) {
        EXPECT_EQ(comm.stateRecord()->GetSearchItemCount(), 0);
    }
}

// A row reads name, target, Com, ident, then the type and id to wait for and, where it is not 13,
// the refusal status. TrackList pushes Target 2 Com 6 and waits for (8, 6).
INSTANTIATE_TEST_SUITE_P(
    Resolvers, EmptyListAnswers,
    testing::Values(EmptyListCase{"TrackList", 2, 6, 0, 8, 6}, EmptyListCase{"TrackListIdent3", 2, 2, 3, -1, -1},
                    EmptyListCase{"SearchItems", 2, 8, 0, -1, -1},
                    EmptyListCase{"DeviceParameters", 4, 2, 1, -1, -1},
                    EmptyListCase{"CameraList", 3, 2, 0, -1, -1},
                    EmptyListCase{"DeviceSection", 3, 8, 0, 8, 4},
                    EmptyListCase{"StreamCapability", 4, 34, 0, -1, -1, 48},
                    EmptyListCase{"DeviceStates", 4, 100, 0, -1, -1, 48}),
    [](const testing::TestParamInfo<EmptyListCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stream_answers_test
