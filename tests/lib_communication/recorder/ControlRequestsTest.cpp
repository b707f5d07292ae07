// Control requests against the recorder session peer: the exact header and
// payload of every operation, file transfer with progress, control-frame
// chunks, and requests refused before sending.
#include <gtest/gtest.h>

#include <fstream>

#include "ControlRequestsTestSupport.h"
#include "core/data/ByteStream.h"
#include "support/TestSupport.h"

namespace control_requests_test {

namespace {
using namespace reqtest;

// One row of the request table: op makes a single call on the communicator, and expected lists the
// requests the peer must then receive, in order. A Sent initialiser holds target, com, ident,
// lParam and payload, so {2, 11, 8, 5, {}} is target 2, com 11, ident 8, lParam 5 without payload.
// One call may give two requests, as the track state and chunk rows show.
struct WireCase {
    const char* name;
    std::function<bool(CKestCommunicator&)> op;
    std::vector<Sent> expected;
};

// Joins the live session with the row parameter, so a row runs against its own fresh connection.
class ControlWire : public RequestSession, public testing::WithParamInterface<WireCase> {};

TEST_P(ControlWire, SendsExactBytes)
{
    const WireCase& c = GetParam();
    // The rows hold for level 15; at level 12 the same kind of key and frame calls send nothing,
    // so the level is asserted before a mismatch can be blamed on the bytes.
    startAt("3.7.11");  // level 15
    ASSERT_EQ(comm.protocolLevel(), 15);
    bool result = false;
    // The expected count is passed in, so the row states how many requests to wait for; result
    // receives what the call itself returned.
    auto sent = run(c.op, c.expected.size(), &result);
    EXPECT_TRUE(result);
    expectSentAsExpected(sent, c.expected);
}

// Builds a block whose values differ, so a swapped field shows in the expected payload: address 9
// comes back in item 2031, value 77 behind key 1 in item 2143, and ident 6 in the request header
// instead of the list.
CTransparentData transparent()
{
    // Static, because the struct is given the array and a separate length: the bytes have to
    // outlive this function until the request is built.
    static const uint8_t data[] = {1, 2, 3};
    CTransparentData t;
    t.data = data;
    t.length = 3;
    t.address = 9;
    t.x = 4;
    t.flag = 1;
    t.value = 77;
    t.ident = 6;
    return t;
}

// Builds a frame for bus address 3. Sent as a list, the address follows key 1 in item 2133; sent
// in chunks over the transparent channel, it is the single byte of item 2031.
CControlFrameRequest frame(int32_t code, uint8_t mode, uint16_t p1)
{
    CControlFrameRequest f;
    f.letterCode = code;
    f.mode = mode;
    f.busAddress = 3;
    f.p1 = p1;
    return f;
}

// A file command names its file under tag 1. The upload below uses the same tag and adds the
// length under tag 2.
const Bytes kFileList = list({item(1, text("x.cfg"))});

// Several rows pin derived values. Track state 12 on is 0x10000 | 12 = 0x1000C, and off adds the
// top bit, giving 0x8001000C. The T6 value 0xAB123456 with 7 loses its top byte to the 7 and
// becomes 0x07123456. A camera request with 5 sends 2 under key 1 and 5 under key 2, while -1
// sends 1 under key 1 and leaves key 2 out. Text goes out in CP850 with a closing zero.
INSTANTIATE_TEST_SUITE_P(
    Level15, ControlWire,
    testing::Values(
        WireCase{"T2Com18", [](CKestCommunicator& c) { return c.sendT2Com18(); }, {{2, 18, 0, 0, {}}}},
        WireCase{"T4Com3", [](CKestCommunicator& c) { return c.sendT4Com3(7); }, {{4, 3, 0, 7, {}}}},
        WireCase{"TrackStateTwoIdents", [](CKestCommunicator& c) { return c.requestTrackState(5); },
                 {{2, 11, 8, 5, {}}, {2, 11, 9, 5, {}}}},
        WireCase{"TrackStateOff", [](CKestCommunicator& c) { return c.setTrackState(12, false); },
                 {{2, 11, 0, 0x8001000C, {}}}},
        WireCase{"TrackStateOn", [](CKestCommunicator& c) { return c.setTrackState(12, true); },
                 {{2, 11, 0, 0x1000C, {}}}},
        WireCase{"T2Com7", [](CKestCommunicator& c) { return c.sendT2Com7(9); }, {{2, 7, 0, 9, {}}}},
        WireCase{"T4Com7TextInCp850", [](CKestCommunicator& c) { return c.sendT4Com7(2, "Ä1"); },
                 {{4, 7, 0, 2, bytesOf({0x8E, '1', 0})}}},
        WireCase{"OnNegative", [](CKestCommunicator& c) { return c.sendOnOffRequest(true, -1); },
                 {{1, 2, 0, 0xFFFFFFFF, {}}}},
        WireCase{"OffValue", [](CKestCommunicator& c) { return c.sendOnOffRequest(false, 3); }, {{2, 13, 0, 3, {}}}},
        WireCase{"OnValue", [](CKestCommunicator& c) { return c.sendOnOffRequest(true, 3); }, {{2, 14, 0, 3, {}}}},
        WireCase{"T4Com121", [](CKestCommunicator& c) { return c.sendT4Com121("ü", "b"); },
                 {{4, 121, 0, 0, list({item(2109, bytesOf({0x81, 0})), item(2109, text("b"))})}}},
        WireCase{"T6Key", [](CKestCommunicator& c) { return c.sendT6Key(2, 3); }, {{6, 1, 0, (2 << 8) | 101, {}}}},
        WireCase{"T6Com1", [](CKestCommunicator& c) { return c.sendT6Com1(44); }, {{6, 1, 0, 44, {}}}},
        WireCase{"T6Value", [](CKestCommunicator& c) { return c.sendT6Value(0xAB123456, 7); },
                 {{6, 1, 0, 63, list({item(2064, u32(0x07123456))})}}},
        WireCase{"T6ItemList",
                 [](CKestCommunicator& c) {
                     // The value keeps its low 24 bits and the 4 takes the top byte: 0x04010203.
                     CItemListRequest r;
                     r.value = 0x010203;
                     r.top = 4;
                     // The middle number of an entry becomes bit 15 of its tag: {5, 1} is sent as
                     // 0x8005, while {6, 0} stays 6 and has no data.
                     r.entries.push_back({5, 1, {9, 8}});
                     r.entries.push_back({6, 0, {}});
                     bool ok = c.sendT6ItemList(r);
                     // The call empties the caller's entries once it has sent them, so a request
                     // object cannot be sent twice with the same list.
                     return ok && r.entries.empty();
                 },
                 {{6, 1, 0, 64,
                   list({item(2064, u32(0x04010203)),
                         item(2130, list({item(0x8005, bytesOf({9, 8})), item(6, {})}))})}}},
        WireCase{"OpenPort", [](CKestCommunicator& c) { return c.openTransparentPort(5); },
                 {{1, 10, 0, 0, list({item(2133, cat({u16(1), u16(5)}))})}}},
        WireCase{"ClosePort", [](CKestCommunicator& c) { return c.closeTransparentPort(5); },
                 {{1, 11, 0, 0, list({item(2133, cat({u16(1), u16(5)}))})}}},
        WireCase{"CameraRequest", [](CKestCommunicator& c) { return c.sendCameraRequest(2, 5); },
                 {{7, 1, 0, 0,
                   list({item(2020, list({item(2042, u16(2)), item(2133, cat({u16(1), u16(2)})),
                                          item(2133, cat({u16(2), u16(5)}))}))})}}},
        WireCase{"CameraRequestOff", [](CKestCommunicator& c) { return c.sendCameraRequest(2, -1); },
                 {{7, 1, 0, 0, list({item(2020, list({item(2042, u16(2)), item(2133, cat({u16(1), u16(1)}))}))})}}},
        WireCase{"FileCommand", [](CKestCommunicator& c) { return c.sendFileCommand("x.cfg"); },
                 {{4, 6, 0, 0, kFileList}}},
        WireCase{"TransparentData", [](CKestCommunicator& c) { return c.sendTransparentData(transparent()); },
                 {{1, 7, 6, 0,
                   list({item(2045, bytesOf({1, 2, 3})), item(2031, bytesOf({9})), item(2022, u16(4)),
                         item(2054, u32(2)), item(2143, cat({u16(1), u32(77)}))})}}},
        WireCase{"KeyB", [](CKestCommunicator& c) { return c.sendT16Key('B'); }, {{16, 1, 0, 0, {}}}},
        WireCase{"FrameAsList", [](CKestCommunicator& c) { return c.sendControlFrame(frame(81, 1, 5), nullptr, 0); },
                 {{16, 3, 0, 0,
                   list({item(2153, bytesOf({1, 0, 0x23, 9, 1, 5, 240, 0x22})),
                         item(2133, cat({u16(1), u16(3)}))})}}},
        WireCase{"FrameIdent22", [](CKestCommunicator& c) { return c.sendControlFrame(frame(70, 1, 0), nullptr, 0); },
                 {{16, 3, 22, 0,
                   list({item(2153, bytesOf({1, 0, 0x25, 6, 3, 0, 0, 0, 246, 0x24})),
                         item(2133, cat({u16(1), u16(3)}))})}}},
        WireCase{"FrameChunksOverTransparentChannel",
                 [](CKestCommunicator& c) {
                     // Twelve bytes do not fit one chunk: eight go first and the other four follow
                     // in a second request. Each chunk ends with a sum over its lead byte and
                     // data, so the first closes with 0x6F + (1 + ... + 8) = 0x6F + 36 and the
                     // second with 0x63 + (9 + 10 + 11 + 12) = 0x63 + 42.
                     const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
                     return c.sendControlFrame(frame(79, 0, 0), data, 12);
                 },
                 {{1, 7, 0, 0,
                   list({item(2045, bytesOf({0x6F, 1, 2, 3, 4, 5, 6, 7, 8, 0x6F + 36})), item(2031, bytesOf({3})),
                         item(2143, cat({u16(1), u32(100)}))})},
                  {1, 7, 0, 0,
                   list({item(2045, bytesOf({0x63, 9, 10, 11, 12, 0x63 + 42})), item(2031, bytesOf({3})),
                         item(2143, cat({u16(1), u32(100)}))})}}}),
    [](const testing::TestParamInfo<WireCase>& info) { return info.param.name; });

// Sending nothing does not fix the return value. The key 'E' and the two frames return false,
// while the negative text index returns true and reports its refusal as a result entry instead.
TEST_F(RequestSession, RefusedRequestsSendNothing)
{
    startAt("3.7.11");
    // Starts as true so that the first expected false must come from the call.
    bool result = true;
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.sendT16Key('E'); }, 0, &result).empty());
    EXPECT_FALSE(result);
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.sendT4Com7(-1, "x"); }, 0, &result).empty());
    EXPECT_TRUE(result);
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.sendControlFrame(frame(79, 1, 0), nullptr, 0); }, 0, &result)
                    .empty());
    EXPECT_FALSE(result);
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.sendControlFrame(frame(82, 1, 0), nullptr, 0); }, 0, &result)
                    .empty());
    EXPECT_FALSE(result);
    // Nothing waits for an answer: the cancel sends nothing.
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.cancelPending(5); }, 0, &result).empty());
    EXPECT_TRUE(result);
    // One entry after five calls: the text index left status 43, and the calls that returned
    // false, like the cancel, left nothing.
    auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].type, 0);
    EXPECT_EQ(t[0].id, 43);
}

// At level 0 the index goes out reduced by one, so 1 arrives as lParam 0. At level 15 the table
// above sends index 2 unchanged.
TEST_F(RequestSession, LevelZeroIndexIsReducedAndChecked)
{
    startAt("1.1.0");  // level 0
    ASSERT_EQ(comm.protocolLevel(), 0);
    auto sent = run([](CKestCommunicator& c) { return c.sendT4Com7(1, "a"); }, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].lParam, 0u);
    // The values lie on both sides of the accepted 1: 0 would be reduced to -1, and 3 to 2. Both
    // are answered with status 43 although the call returns true.
    for (int index : {0, 3}) {
        // Drops the entry of the previous pass, so the count of one below belongs to this index.
        results.clear();
        bool result = false;
        EXPECT_TRUE(run([index](CKestCommunicator& c) { return c.sendT4Com7(index, "a"); }, 0, &result).empty());
        EXPECT_TRUE(result);
        auto t = taken();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].id, 43);
    }
}

// The frame is the one the FrameAsList row sends at level 15. At level 12 nothing reaches the
// wire, yet the calls return true, unlike the frames refused above for their content.
TEST_F(RequestSession, KeysAndFramesOutsideTheCameraLevelsAreAnsweredLocally)
{
    startAt("3.4.0");  // level 12
    bool result = false;
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.sendT16Key('C'); }, 0, &result).empty());
    EXPECT_TRUE(result);
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.sendControlFrame(frame(81, 1, 5), nullptr, 0); }, 0, &result)
                    .empty());
    EXPECT_TRUE(result);
}

TEST_F(RequestSession, UploadQueuesTheFileBehindItsListAndReportsProgress)
{
    oxtest::TempDir dir;
    std::string path = dir.file("up.bin");
    std::string contents(3000, 'z');
    oxtest::writeFile(path, contents);
    startAt("3.7.11");
    bool result = false;
    // One request is awaited: the list with the name and the length 3000. The file's bytes are not
    // part of this payload, which is why it can be compared whole.
    auto sent = run([&](CKestCommunicator& c) { return c.uploadFile(path.c_str(), "up.bin"); }, 1, &result);
    EXPECT_TRUE(result);
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, 4);
    EXPECT_EQ(sent[0].com, 5);
    EXPECT_EQ(sent[0].payload, list({item(1, text("up.bin")), item(2, u32(3000))}));
    // The first entry counts the file's bytes; later ones the whole unit on the wire.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // The list is rebuilt on each poll, so an entry that several polls hand back is counted once
    // and the order stays that of arrival.
    pollUntil([&] {
        entries.clear();
        for (const Taken& t : taken())
            if (t.type == 10 && t.id == 1 && t.data.size() == 16) {
                // A progress entry has 16 bytes, of which the first two words are total and done;
                // the rest is not looked at here.
                ox::ByteReader r(t.data.data(), t.data.size());
                uint32_t total = r.u32(), done = r.u32();
                entries.emplace_back(total, done);
            }
        // Two entries are needed, because the opening one (3000, 0) is not finished and the
        // closing one has done equal to total.
        return entries.size() >= 2 && entries.back().first == entries.back().second;
    });
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front(), std::make_pair(3000u, 0u));
    EXPECT_GT(entries.back().first, 3000u);
    EXPECT_EQ(entries.back().second, entries.back().first);
}

// The missing file is found before a request is made. The call still returns true; the failure
// arrives as status 40 with the word 1 as data, so a caller has to watch the results.
TEST_F(RequestSession, UploadOfAMissingFileIsStatus40)
{
    startAt("3.7.11");
    bool result = false;
    EXPECT_TRUE(run([](CKestCommunicator& c) { return c.uploadFile("/nonexistent/file", "f"); }, 0, &result).empty());
    EXPECT_TRUE(result);
    auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].id, 40);
    EXPECT_EQ(t[0].data, u32(1));
}

TEST_F(RequestSession, DownloadReportsProgressOfTheAnswer)
{
    // The peer answers target 4, com 6, the header sendFileCommand uses, with 5000 bytes. Download
    // progress carries id 0, where the upload above has id 1.
    startAnswering("3.7.11", 4, 6, {accepted(Bytes(5000, 'q'))});
    ASSERT_TRUE(comm.sendFileCommand("x.cfg"));
    bool complete = false;
    pollUntil([&] {
        for (const Taken& t : taken())
            if (t.type == 10 && t.id == 0 && t.data.size() == 16) {
                ox::ByteReader r(t.data.data(), t.data.size());
                uint32_t total = r.u32(), done = r.u32();
                // Latched, so the finished state counts even if a later entry shows other numbers.
                complete = complete || (total == 5000 && done == 5000);
            }
        return complete;
    });
    EXPECT_TRUE(complete);
    EXPECT_GT(comm.transferProgress().startMs, 0);
}

// A download whose list names the file length and whose file bytes follow
// the list on the wire: the answer grows to take them, up to the answer cap.
// The rest of the file comes at once or a moment after the list.
class DownloadFollowingList : public RequestSession, public testing::WithParamInterface<int> {};

TEST_P(DownloadFollowingList, ArrivesWhole)
{
    Bytes file(3000);
    // The bytes differ along the file, so a lost or shifted piece shows: index 37 gives 259,
    // stored as 3. The pattern repeats after 256 bytes, and the cut at 1000 is no multiple of
    // that.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7);
    Bytes head = list({item(1, text("x.cfg")), item(2, u32(static_cast<uint32_t>(file.size())))});
    // The first 1000 bytes follow the list directly and the other 2000 come after the parameter's
    // delay in milliseconds, so the answer must stay open until the announced 3000 are in.
    startAnswering("3.7.11", 4, 6,
                   {accepted(head), raw(Bytes(file.begin(), file.begin() + 1000)),
                    raw(Bytes(file.begin() + 1000, file.end()), GetParam())});
    ASSERT_TRUE(comm.sendFileCommand("x.cfg"));
    Bytes received;
    ASSERT_TRUE(pollUntil([&] {
        for (const Taken& t : taken())
            if (t.type == 8 && t.id == 1)
                received = t.data;
        return !received.empty();
    }));
    EXPECT_EQ(received, file);
}

INSTANTIATE_TEST_SUITE_P(RestDelayMs, DownloadFollowingList, testing::Values(0, 100),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("rest", c, "ms"); });

// A list that names a file beyond the answer cap ends the connection with a
// size error instead of growing the answer.
TEST_F(RequestSession, DownloadAnnouncingMoreThanTheCapIsRefused)
{
    // The announced length is 4294967040, just 256 below 2^32, so adding the bytes already
    // received could also wrap a 32-bit sum. No file bytes need to follow for the refusal.
    startAnswering("3.7.11", 4, 6, {accepted(list({item(1, text("x.cfg")), item(2, u32(0xFFFFFF00u))}))});
    ASSERT_TRUE(comm.sendFileCommand("x.cfg"));
    // Separate latches, because the two results may arrive in different polls and in either order.
    bool refused = false, sizeError = false;
    ASSERT_TRUE(pollUntil([&] {
        for (const Taken& t : taken()) {
            refused = refused || (t.type == 0 && t.id == 13);
            sizeError = sizeError || (t.type == 0 && t.data == u32(WSAEMSGSIZE));
        }
        return refused && sizeError;
    }));
}

// Calls the progress step by hand on an idle session; without a transfer it must not report an
// entry such as 0 of 0.
TEST_F(RequestSession, NoTransferMeansNoProgress)
{
    startAt("3.7.11");
    comm.transferProgressStep();
    EXPECT_TRUE(taken().empty());
}

}  // namespace

}  // namespace control_requests_test
