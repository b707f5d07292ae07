// Live stream start and stop, track selection and stream channels against
// the recorder session peer, and the free-port search on real UDP ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ControlRequestsTestSupport.h"
#include "core/EventLogHook.h"

namespace {
using namespace reqtest;

// Checks which requests the live, track and channel operations send and what they leave behind in
// the communicator. Each LiveWire case runs one operation in a new logged-in session and compares
// the return value and the recorded requests with the table. The other tests look at the answer
// list, the event log, the current track and the dual state. Since run() does the polling, the
// state can be read as soon as it returns.
struct LiveCase {
    const char* name;
    const char* version;
    std::function<bool(CKestCommunicator&)> op;
    bool result;
    std::vector<Sent> expected;
};

class LiveWire : public RequestSession, public testing::WithParamInterface<LiveCase> {};

TEST_P(LiveWire, SendsExactBytes)
{
    const LiveCase& c = GetParam();
    startAt(c.version);
    // Starts as the opposite of the expected value, so the check passes only if run() stores the
    // operation's own return value.
    bool result = !c.result;
    // The table's size sets how many requests run() waits for; with an empty list it expects none.
    auto sent = run(c.op, c.expected.size(), &result);
    EXPECT_EQ(result, c.result);
    expectSentAsExpected(sent, c.expected);
}

// The data is a two-byte key, low byte first, then the text with its closing zero. For key 4 and
// "STREAM" that is 2 + 7 = 9 bytes, so the item takes 13 and begins 09 00 7D 08.
Bytes textPair(uint16_t key, const std::string& s)
{
    return item(2173, cat({u16(key), text(s)}));
}

// lParam packs the startLive arguments. In StartAllFlags the second argument 3 is the low byte,
// the fifth, 2, the byte above it, and the third, 4, starts at bit 16; with both flags true, bits
// 30 and 31 are set, which gives 0xC0040203. In the clamping case 9 is sent as 4 and -5 as 0. The
// ident is 13 for the value 4 but 0 for the value 2. For channels, 513 goes with ident 28 and 515
// with 27.
INSTANTIATE_TEST_SUITE_P(
    Levels, LiveWire,
    testing::Values(
        LiveCase{"StartAllFlags", "3.7.11",
                 [](CKestCommunicator& c) { return c.startLive(0, 3, 4, true, 2, true, 0, false, false); }, true,
                 {{2, 9, 13, 0xC0040203, {}}}},
        LiveCase{"StartClampsQualityAndSecondValue", "3.7.11",
                 [](CKestCommunicator& c) { return c.startLive(0, 1, 9, false, -5, false, 0, false, false); }, true,
                 {{2, 9, 13, 0x00040001, {}}}},
        LiveCase{"StartLowQuality", "3.7.11",
                 [](CKestCommunicator& c) { return c.startLive(0, 1, 2, false, 0, false, 0, false, false); }, true,
                 {{2, 9, 0, 0x00020001, {}}}},
        LiveCase{"StopWithFlag", "3.7.11", [](CKestCommunicator& c) { return c.stopLive(true); }, true,
                 {{2, 3, 24, 0, {}}}},
        LiveCase{"StopPlain", "3.7.11", [](CKestCommunicator& c) { return c.stopLive(false); }, true,
                 {{2, 3, 0, 0, {}}}},
        LiveCase{"Com15", "3.7.11", [](CKestCommunicator& c) { return c.sendCom15(0, 6, 2, 1); }, true,
                 {{2, 15, 0, 0,
                   list({item(2021, bytesOf({6})), item(2041, bytesOf({0})), item(2011, bytesOf({2})),
                         item(2024, u32(1))})}}},
        LiveCase{"ReleaseWithNoneSelected", "3.7.11", [](CKestCommunicator& c) { return c.selectTrack(-1, true, 0, 0); },
                 true, {}},
        LiveCase{"ChannelWithoutSelector", "3.7.11", [](CKestCommunicator& c) { return c.openStreamChannel(513, 18000); },
                 true,
                 {{200, 2, 28, 0,
                   list({textPair(1, ""), item(2133, cat({u16(2), u16(18000)})), item(2133, cat({u16(3), u16(513)})),
                         textPair(4, "STREAM"), item(2133, cat({u16(5), u16(1)})), item(2133, cat({u16(7), u16(64)})),
                         item(2133, cat({u16(8), u16(1)}))})}}},
        LiveCase{"AudioChannel", "3.7.11", [](CKestCommunicator& c) { return c.openStreamChannel(515, 18002); }, true,
                 {{200, 2, 27, 0,
                   list({textPair(1, ""), item(2133, cat({u16(2), u16(18002)})), item(2133, cat({u16(3), u16(515)})),
                         textPair(4, "STREAM"), item(2133, cat({u16(5), u16(1)})), item(2133, cat({u16(7), u16(64)})),
                         item(2133, cat({u16(8), u16(1)}))})}}}),
    [](const testing::TestParamInfo<LiveCase>& info) { return info.param.name; });

TEST_F(RequestSession, UnknownTrackIsReportedAndNoneSelected)
{
    std::vector<std::string> notes;
    // Installed before the login, so the single note expected below also means that logging in
    // writes none.
    ox::setEventLogWriter([&](const char* kind, const char* text) { notes.push_back(std::string(kind) + " " + text); });
    startAt("3.7.11");
    bool result = false;
    auto sent = run([](CKestCommunicator& c) { return c.selectTrack(99, false, 0, 0); }, 0, &result);
    // The writer refers to the local notes, so it is taken out before any ASSERT can leave the
    // test early.
    ox::setEventLogWriter({});
    // An unknown track is not a failed call: it returns true, sends nothing and reports through
    // the answer list and the log.
    EXPECT_TRUE(result);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(comm.currentTrack(), -1);
    auto t = taken();
    // startAt clears the list after login, so this one entry comes from selectTrack. Its data is
    // the track number in four bytes, 63 00 00 00 for 99.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].id, 58);
    EXPECT_EQ(t[0].data, u32(99));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("99"), std::string::npos);
}

TEST_F(RequestSession, LiveStartAndStopReachTheRecorder)
{
    startAt("3.7.11");
    // The && sends the stop only if the start returned true, so two requests in this order show
    // that both ran.
    auto sent = run([](CKestCommunicator& c) {
        return c.startLive(7, 0, 1, false, 0, false, 0, false, false) && c.stopLive(false);
    }, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].com, 9);
    EXPECT_EQ(sent[1].com, 3);
    // The state is still DualStart after the stop.
    EXPECT_EQ(comm.dualState(), CKestCommunicator::DualStart);
}

// A UDP port taken on the loopback address makes the search move on by 128.
TEST_F(RequestSession, FreePortSearchSkipsATakenPort)
{
    startAt("3.7.11");
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is zero, so the system picks a free one, and getsockname reads it
    // back. The socket stays open during the search to keep that port taken.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int taken = ntohs(a.sin_port);
    int found = comm.findFreePort(taken);
    ::close(fd);
    // With 40000 taken the next candidate is 40128, and a higher one may be found if that is busy
    // too. With 65300 taken the next would be 65428, above 65406, so the search gives -1.
    if (taken + 128 > 65406)
        EXPECT_EQ(found, -1);
    else
        EXPECT_GE(found, taken + 128);
    // A found port lies a whole number of 128 steps above the start, such as 40128 - 40000 = 128.
    // For -1 both sides are the same expression.
    EXPECT_EQ((found - taken) % 128, found < 0 ? (found - taken) % 128 : 0);
    // Beyond the last port the search ends at once.
    EXPECT_EQ(comm.findFreePort(65500), -1);
    // A start of 0 gives -1 too.
    EXPECT_EQ(comm.findFreePort(0), -1);
}

}  // namespace
