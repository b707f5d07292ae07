// The recorder handler against the playing recorder peer at protocol level
// 12: track open, the recorder-mode command table, filtered navigation
// (galloping, bracketed run ends, end of track, result lists, filtered
// pictures) and the stream channel it shares with the stream decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SplitTestSupport.h"
#include "core/data/ByteStream.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/net/SocketContainer.h"
#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/PlaybackRecorder.h"
#include "peers/recorder/session/RecorderSession.h"
#include "support/TestSupport.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace command_processor_test {

namespace {

using oxpeer::Bytes;

// A playback command as the handler asked for it.
struct Call {
    // Holds the request's own kind, while `kind` below holds the ident argument passed beside it;
    // the two are easy to swap when reading an expected call.
    int32_t code;
    int mode;
    bool withFilter;
    int32_t cameras;  // the filter's camera mask; 0 without a filter
    uint32_t kind;
    // Comes from the request's secondTime(), so a position, a time and a plain 0 share this field:
    // 500 for a go-to-position case, 21000 for a gallop.
    int64_t value;

    bool operator==(const Call& o) const
    {
        return code == o.code && mode == o.mode && withFilter == o.withFilter && cameras == o.cameras &&
               kind == o.kind && value == o.value;
    }
};

// Lets gtest show a failed comparison of calls in readable form. It has to sit in the same
// namespace as Call to be found by argument lookup. The switch back to decimal matters because hex
// sticks to the stream and would otherwise colour kind and value.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    return os << "{code " << c.code << ", mode " << c.mode << ", filter " << c.withFilter << " 0x" << std::hex
              << c.cameras << std::dec << ", kind " << c.kind << ", value " << c.value << "}";
}

// The real communicator; it notes each playback command and each cancel,
// and can refuse the playback commands of one code (false, nothing sent).
class SpyCommunicator : public CKestCommunicator {
public:
    using CKestCommunicator::playbackCommand;
    // Overriding one overload hides its namesakes, hence the using declaration above it.
    bool playbackCommand(const CPlaybackRequest& request, int mode, const CSearchFilter* filter,
                         uint32_t ident) override
    {
        // Recorded before the refusal check, so a refused command still shows up in `calls`. The
        // table relies on that: a refused filter gives one call and an empty recorder log.
        calls.push_back({request.kind, mode, filter != nullptr, filter ? filter->cameraMask() : 0, ident,
                         request.secondTime()});
        if (request.kind == refuseCode)
            return false;
        return CKestCommunicator::playbackCommand(request, mode, filter, ident);
    }
    bool cancelPending(uint32_t ident) override
    {
        ++cancels;
        return CKestCommunicator::cancelPending(ident);
    }

    std::vector<Call> calls;
    // A value that no command in these tests uses, so by default nothing is refused. The refusal
    // is not one-shot; it lasts until the field is changed.
    int32_t refuseCode = -1000;
    int cancels = 0;
};

// The handler with its navigation state open to the tests.
class TestProcessor : public CComCommandProcessor {
public:
    using CComCommandProcessor::m_nav;
    using CComCommandProcessor::m_sentFilter;
    using CComCommandProcessor::scanAnswer;
    using CComElementBase::m_filter;
    using CComElementBase::m_sTrackMode;
};

// An owned copy of one answer-list entry. The bytes are copied because pass() empties the list
// before a test looks at them.
struct Value {
    int32_t type, id;
    Bytes data;
};

// Builds a queued command. The -1 defaults for cameras and useDb mean "leave the filter as it is",
// so a test that passes neither changes only what the code itself changes.
CCommandSnapshot command(int32_t code, int32_t flag = 0, int32_t cameras = -1, int32_t useDb = -1, int64_t value = 0)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.words[CCommandSnapshot::kFlag] = flag;
    s.words[CCommandSnapshot::kCameras] = cameras;
    s.words[CCommandSnapshot::kUseDb] = useDb;
    s.setValue(value);
    return s;
}

const oxpeer::PlaybackTrack& alarmTrack()
{
    // Static, so the tracks are built once and the returned reference stays valid for the whole
    // run. Tests that need other events copy the track instead of editing this one.
    static const auto tracks = oxpeer::PlaybackRecorder::defaultTracks();
    return tracks[0];
}

// A picture record as the recorder would send it, at position n of the first track: picture(1000)
// makes the handler compute its next distance from 1000.
Bytes picture(uint32_t n)
{
    return oxpeer::PlaybackRecorder::pictureRecord(alarmTrack(), n);
}

// Runs a recorder, a communicator and a handler on the test's own thread. The communicator and the
// handler share `results`: the network side adds answers, pass() lets the handler consume them and
// copies what is left into `posted`. Nothing moves on the connection unless pollUntil() or
// settle() is called, so a test decides exactly when an answer can arrive.
class ProcessorPeer : public testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override
    {
        // Only the recorder starts here; connecting is left to the tests, since one of them needs
        // a communicator that is not ready. If this fails, gtest skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(rec.start("3.4.0")) << peer.lastError();  // protocol level 12
        processor.setUnit(2);
    }
    void TearDown() override
    {
        // Torn down from the inside out: the handler closes while its communicator still exists,
        // then the connection ends, then its socket leaves the container, and the recorder goes
        // last.
        processor.close();
        comm.disconnect();
        // A test that never called connect() has no registered socket, so the removal depends on
        // this check.
        if (container.isRegistered(comm.mainSocket()))
            container.RemoveSocket(comm.mainSocket());
        rec.stop();
    }
    // An ASSERT that fails in here returns from this helper alone; the calling test carries on
    // with its next line.
    void connect()
    {
        comm.setPort(peer.port());
        // Registered before connecting, because the session becomes ready through traffic that
        // container.poll() has to deliver.
        container.AddSocket(comm.mainSocket());
        ASSERT_TRUE(comm.connect("127.0.0.1", "", "geheim", "", "", &results, 0));
        ASSERT_TRUE(pollUntil([&] { return comm.isSessionReady(); })) << "session not ready";
        // Login leaves requests in flight; letting them finish keeps them from mixing with what a
        // test sends.
        settle();
        ASSERT_EQ(comm.protocolLevel(), 12);
    }
    // Connects, opens track 1 and runs the pass that takes the track-open answer.
    void openTrack()
    {
        connect();
        ASSERT_TRUE(processor.openTrack(1, &comm, &results));
        // The answer has type 3 and the track's number as its id. It only waits in the list at
        // this point; the handler counts the track as open after the pass that consumes it.
        ASSERT_TRUE(pollUntil([&] { return has(3, 1); })) << "no track-open answer";
        pass();
        ASSERT_TRUE(processor.isTrackOpen());
        // Settling comes before the clearing. In the reverse order, a late request from opening
        // the track could land in the logs afterwards and break tests that compare them exactly.
        settle();
        results.removeAll();
        comm.calls.clear();
        playback->clearLog();
    }
    // Pumps the connection until `done` holds. The condition is tested first, so one that already
    // holds costs no polling, and the timeout covers the whole wait rather than one round. On
    // timeout it returns false and leaves it to the caller to fail the test.
    bool pollUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            container.poll(false, true);
            comm.sendReceive();
        }
        return true;
    }
    // Lets every request be answered.
    void settle()
    {
        // The result is ignored on purpose of the flow: a queue still busy after two seconds does
        // not fail the test here, but shows in the checks that follow.
        pollUntil([&] { return comm.activeSendQueue().buffer().length() == 0 && comm.activeSendQueue().isReady(); },
                  2000);
        // An empty, ready queue says nothing about follow-up traffic, so a few more rounds let
        // late answers and the requests they trigger move.
        for (int i = 0; i < 5; ++i) {
            container.poll(false, true);
            comm.sendReceive();
        }
    }
    // One pass; what the answer list held afterwards is kept in `posted`,
    // then the list is drained as the communication thread does.
    bool pass()
    {
        bool result = processor.process();
        posted.clear();
        for (int i = 0; i < results.count(); ++i) {
            const CValue* v = results.valueAt(i);
            const uint8_t* d = results.dataAt(i);
            // An entry without data has a null pointer; it becomes an empty byte string instead of
            // being read.
            posted.push_back({v->type, v->id, d ? Bytes(d, d + v->length) : Bytes{}});
        }
        // Has to follow the loop, as `v` and `d` point into the list.
        results.removeAll();
        return result;
    }
    // Looks at the live list, meaning answers that still wait for a pass. After pass() the list is
    // empty, so use posts() to see what a pass produced.
    bool has(int32_t type, int32_t id) const
    {
        for (int i = 0; i < results.count(); ++i)
            if (results.valueAt(i)->type == type && results.valueAt(i)->id == id)
                return true;
        return false;
    }
    // Looks at the copy kept by the latest pass; the next pass overwrites it.
    bool posts(int32_t type, int32_t id) const
    {
        for (const Value& v : posted)
            if (v.type == type && v.id == id)
                return true;
        return false;
    }
    // Feeds one answer into the list and runs a pass.
    void answer(int32_t type, int32_t id, const Bytes& data = {})
    {
        // Empty data is handed over as null with length 0, since data() of an empty vector need
        // not be null. Anything already waiting in the list is consumed by the same pass.
        results.add(type, id, static_cast<int32_t>(data.size()), data.empty() ? nullptr : data.data());
        pass();
    }
    // Navigation armed, searching forward from a gallop.
    void arm(int32_t adjust, int32_t direction, int32_t exponent)
    {
        // Writes the state directly instead of queueing a command with useDb 1, so arming sends no
        // request of its own. Callers pass direction 3 for forward and 1 for backward. With adjust
        // 0 the next picture leads to a gallop; with adjust 1 it is listed as a run end.
        processor.m_filter.useDb = 1;
        processor.m_nav.armed = true;
        processor.m_filter.direction = direction;
        processor.m_filter.setAdjust(adjust);
        processor.m_nav.exponent = exponent;
    }

    // Declared first, so it exists before the recorder and the communicator are built and outlives
    // both.
    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    // These references alias members of `rec` and therefore must be declared after it. The two
    // below refer to the owning pointers rather than to the objects, so they follow whatever `rec`
    // holds at the time.
    oxpeer::RecorderPeer& peer = rec.peer;
    std::unique_ptr<oxpeer::RecorderSession>& session = rec.session;
    std::unique_ptr<oxpeer::PlaybackRecorder>& playback = rec.playback;
    CSocketContainer container;
    CValueList results;
    // Makes the send queue reachable, because settle() reads its buffer and ready state.
    class Spy : public SpyCommunicator {
    public:
        using CKestCommunicator::activeSendQueue;
    } comm;
    // Declared after the communicator and the list whose addresses it receives in openTrack(), so
    // it is destroyed before them.
    TestProcessor processor;
    std::vector<Value> posted;
};

TEST_F(ProcessorPeer, WithoutAReadyCommunicatorEveryPassPostsStatus5AndKeepsTheCommands)
{
    // No connection was made, so opening fails at once and the failure is posted as type 0, id 5.
    EXPECT_FALSE(processor.openTrack(1, &comm, &results));
    EXPECT_TRUE(has(0, 5));
    // Removes the status from the failed open, so that the ones seen below come from the passes.
    results.removeAll();
    ASSERT_TRUE(processor.queueCommand(command(5)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(pass());
        EXPECT_TRUE(posts(0, 5)) << "pass " << i;
    }
    // The failed passes leave the command queued; it is neither dropped nor handed to the
    // communicator.
    EXPECT_EQ(processor.commandCount(), 1u);
    EXPECT_TRUE(comm.calls.empty());
}

TEST_F(ProcessorPeer, TrackOpenAnswerOpensTheTrackAndBindsBothFilters)
{
    connect();
    ASSERT_TRUE(processor.openTrack(1, &comm, &results));
    // A true result from openTrack() means the request went out. The track counts as open once a
    // pass has consumed the recorder's (3, 1) answer.
    EXPECT_FALSE(processor.isTrackOpen());
    EXPECT_FALSE(processor.streamMode());
    ASSERT_TRUE(pollUntil([&] { return has(3, 1); }));
    EXPECT_TRUE(pass());
    EXPECT_TRUE(processor.isTrackOpen());
    EXPECT_EQ(processor.trackId(), 1);
    EXPECT_EQ(processor.filter().criterionCount(), 2);  // the recorder's two search items
    EXPECT_EQ(processor.sentFilter().criterionCount(), 2);
    // The active filter already carries camera 1 while the sent one still has mask 0. This
    // difference is why the first go-to-position after opening sends the filter before the
    // position.
    EXPECT_EQ(processor.sentFilter().cameraMask(), 0);
    // The gallop tests stay below this length (at most 1000 + 160000 = 161000), while the
    // end-of-track test steps to 200001.
    EXPECT_EQ(processor.trackLength(), 199999);
}

TEST_F(ProcessorPeer, AnEmptyQueueWithNoOpenTrackSendsNothing)
{
    connect();
    comm.calls.clear();
    // The answer is deliberately not awaited, so the pass below runs with the open request made
    // but the track not yet open.
    processor.openTrack(1, &comm, &results);
    comm.calls.clear();
    results.removeAll();
    EXPECT_TRUE(pass());
    EXPECT_TRUE(comm.calls.empty());
}

// One command in recorder mode: what the handler asks the communicator for
// and what reaches the recorder.
struct CommandCase {
    const char* name;
    CCommandSnapshot snapshot;
    int32_t statusBefore;         // a recorder status seen before the command (0: none)
    int32_t refuseCode;           // the communicator refuses this code
    // What process() is expected to return; false in the cases where a request is refused.
    bool result;
    std::vector<Call> calls;      // cameras of the active filter: 1 (the track's number)
    // Compared in full, so an empty list demands that the recorder logs nothing. It can differ in
    // length from `calls`: one go-to-time call becomes the three requests 1106, 1100 and 1106.
    std::vector<uint16_t> wire;   // request codes the recorder logs, in order
    std::vector<uint16_t> modes;  // their modes (checked when given)
};

// Sets the two words that command() does not offer. With 0x100 in word 6, picture forward goes out
// in mode 0 instead of 1 and with 0x100 as its value.
CCommandSnapshot withWords(CCommandSnapshot s, int32_t word6, int32_t word7)
{
    s.words[6] = word6;
    s.words[7] = word7;
    return s;
}

// Gives gtest the case name to print; without it, a failure would dump the struct's raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandTable : public ProcessorPeer, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, SendsTheRequestsOfTheCommandTable)
{
    const CommandCase& c = GetParam();
    openTrack();
    // Runs a pass of its own before the command is queued. Status 19 turns a following picture
    // forward into track begin, and status 20 turns picture back into track end.
    if (c.statusBefore != 0)
        answer(0, c.statusBefore);
    // Set after openTrack(), so the refusal cannot disturb the opening.
    comm.refuseCode = c.refuseCode;
    ASSERT_TRUE(processor.queueCommand(c.snapshot));
    EXPECT_EQ(pass(), c.result);
    EXPECT_TRUE(processor.commandsEmpty()) << "the command is consumed";
    EXPECT_EQ(comm.calls, c.calls);
    settle();
    // Waits for at least the expected number of entries. A timeout is not checked, because the
    // comparison below then fails and shows the difference; surplus entries fail there too.
    pollUntil([&] { return playback->log().size() >= c.wire.size(); }, 1000);
    std::vector<uint16_t> wire, modes;
    for (const oxpeer::PlaybackLogEntry& e : playback->log()) {
        wire.push_back(static_cast<uint16_t>(e.code));
        modes.push_back(e.mode);
    }
    EXPECT_EQ(wire, c.wire);
    if (!c.modes.empty()) {
        EXPECT_EQ(modes, c.modes);
    }
}

// With this flag, track begin and picture forward go out with ident 21 instead of 0.
constexpr int32_t kRaw = CCommandSnapshot::kFlagRawPosition;

// Each row gives name, snapshot, earlier status, refused code, result, calls, recorder log and
// modes. Take go-to-position 500: the sent filter has mask 0 and the active one mask 1, so code 10
// goes out with the filter and then code 13 with value 500, logged as 1106 and 1108. If code 10 is
// refused, code 13 is not attempted and the pass returns false.
INSTANTIATE_TEST_SUITE_P(
    RecorderMode, CommandTable,
    testing::Values(
        CommandCase{"StopSendsNothingOnAPlainTrack", command(0), 0, -1000, true, {{0, 0, false, 0, 0, 0}}, {}, {}},
        CommandCase{"TrackBegin", command(1), 0, -1000, true, {{1, 3, true, 1, 0, 0}}, {1100}, {3}},
        CommandCase{"TrackBeginByRawPosition", command(1, kRaw), 0, -1000, true, {{1, 3, true, 1, 21, 0}}, {1100}, {3}},
        CommandCase{"PictureForward", command(5), 0, -1000, true, {{5, 1, false, 0, 0, 0}}, {1102}, {1}},
        CommandCase{"PictureForwardWithModeFlag", withWords(command(5), 0x100, 0), 0, -1000, true,
                    {{5, 0, false, 0, 0, 0x100}}, {1102}, {0}},
        CommandCase{"PictureForwardByRawPosition", command(5, kRaw), 0, -1000, true, {{5, 1, false, 0, 21, 0}},
                    {1102}, {1}},
        CommandCase{"ForwardAfterFirstPictureIsTrackBegin", command(5), 19, -1000, true, {{1, 3, true, 1, 0, 0}},
                    {1100}, {3}},
        CommandCase{"BackAfterLastPictureIsTrackEnd", command(4), 20, -1000, true, {{8, 3, true, 1, 0, 0}}, {1101},
                    {3}},
        CommandCase{"PictureBack", command(4), 0, -1000, true, {{4, 1, false, 0, 0, 0}}, {1103}, {1}},
        CommandCase{"TrackEnd", command(8), 0, -1000, true, {{8, 3, true, 1, 0, 0}}, {1101}, {3}},
        CommandCase{"GoToPositionSendsTheChangedFilterFirst", command(13, 0, -1, -1, 500), 0, -1000, true,
                    {{10, 1, true, 1, 0, 0}, {13, 1, false, 0, 0, 500}}, {1106, 1108}, {0, 1}},
        CommandCase{"GoToPositionRefusedFilterEndsTheCommand", command(13, 0, -1, -1, 500), 0, 10, false,
                    {{10, 1, true, 1, 0, 0}}, {}, {}},
        CommandCase{"GoToPositionWithCameraFilterFirst", command(13, 6, 4, -1, 700), 0, -1000, true,
                    {{10, 0, true, 4, 0, 0}, {13, 0, false, 0, 20, 700}}, {1106, 1108}, {0, 0}},
        CommandCase{"RawPositionWithCameraFilterFirst", command(21, 6, 2, -1, 800), 0, -1000, true,
                    {{10, 0, true, 2, 0, 0}, {21, 0, false, 0, 20, 800}}, {1106, 1104}, {0, 0}},
        // The connection drops the step queued behind a position of kind 7
        // once the recorder answers the position.
        CommandCase{"PositionThenForwardAreTwoRequests", command(22, 0, -1, -1, 300), 0, -1000, true,
                    {{21, 1, false, 0, 7, 300}, {5, 1, false, 0, 0, 0}}, {1104}, {1}},
        CommandCase{"PositionThenBackAreTwoRequests", command(23, 0, -1, -1, 300), 0, -1000, true,
                    {{21, 1, false, 0, 7, 300}, {4, 1, false, 0, 0, 0}}, {1104}, {1}},
        CommandCase{"RefusedPositionEndsTheCommand", command(22, 0, -1, -1, 300), 0, 21, false,
                    {{21, 1, false, 0, 7, 300}}, {}, {}},
        CommandCase{"FreshFilterThenRestart", command(16), 0, -1000, true,
                    {{10, 0, true, -1, 0, 0}, {1, 0, false, 0, 3, 0}, {8, 0, false, 0, 3, 0}, {13, 0, false, 0, 3, 1}},
                    {1106, 1100, 1101, 1108}, {}},
        // Go to time: the filter from the time (or to it, flag 9), the
        // search, and the filter again without bounds.
        CommandCase{"GoToTime", command(11, 0, -1, -1, 13000000000000LL), 0, -1000, true, {{1, 1, true, 1, 0, 0}},
                    {1106, 1100, 1106}, {0, 1, 0}},
        CommandCase{"GoToTimeStep", command(12, 0, -1, -1, 13000000000000LL), 0, -1000, true,
                    {{1, 0, true, 1, 6, 0}}, {1106, 1100, 1106}, {0, 0, 0}},
        CommandCase{"GoToTimeAsUpperBound", command(11, 9, -1, -1, 13000000000000LL), 0, -1000, true,
                    {{8, 1, true, 1, 0, 0}}, {1106, 1101, 1106}, {0, 1, 0}},
        CommandCase{"CameraStepForward", command(17), 0, -1000, true, {{17, 1, true, 1, 0, 0}}, {1013}, {}},
        CommandCase{"ResultListArmsNavigation", command(63), 0, -1000, true, {{1, 0, true, -1, 19, 0}},
                    {1106, 1100}, {}},
        CommandCase{"Code2IsConsumed", command(2), 0, -1000, true, {}, {}, {}},
        CommandCase{"Code3IsConsumed", command(3), 0, -1000, true, {}, {}, {}},
        CommandCase{"Code6IsConsumed", command(6), 0, -1000, true, {}, {}, {}},
        CommandCase{"Code7IsConsumed", command(7), 0, -1000, true, {}, {}, {}},
        CommandCase{"Code10IsConsumed", command(10), 0, -1000, true, {}, {}, {}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(ProcessorPeer, TimeRangeAndResultListCancelReachTheCommunicator)
{
    openTrack();
    processor.queueCommand(command(26));
    processor.queueCommand(command(61));
    // Both commands are queued at once and two passes run with a settle between them, so the test
    // does not depend on which pass takes which command.
    EXPECT_TRUE(pass());
    settle();
    EXPECT_TRUE(pass());
    settle();
    // Counted on the session, because this request does not travel as a playback command; neither
    // does the cancel, which is why `calls` stays empty.
    EXPECT_EQ(session->count(2, 18), 1);
    EXPECT_EQ(comm.cancels, 1);
    EXPECT_TRUE(comm.calls.empty());
}

TEST_F(ProcessorPeer, FilterWordsOfTheSnapshot)
{
    openTrack();
    // -1 leaves both.
    processor.queueCommand(command(5, 0, -1, -1));
    pass();
    // Still the value that opening track 1 gave it, which shows that -1 did not overwrite it.
    EXPECT_EQ(processor.filter().identifier(), 1);
    EXPECT_EQ(processor.filter().useDb, 0);
    // Cameras set the identifier.
    processor.queueCommand(command(5, 0, 6, -1));
    pass();
    EXPECT_EQ(processor.filter().identifier(), 6);
    // Code 9 takes the low word of its value.
    processor.queueCommand(command(9, 0, -1, -1, 0x100000005LL));
    // 0x100000005 has 1 in its high word and 5 in its low word; the high word is dropped and the
    // identifier becomes 5.
    pass();
    EXPECT_EQ(processor.filter().identifier(), 5);
    // useDB 1 arms, 0 switches navigation off again.
    processor.queueCommand(command(5, 0, -1, 1));
    pass();
    EXPECT_EQ(processor.filter().useDb, 1);
    processor.queueCommand(command(5, 0, -1, 0));
    // The armed pass before this sent a request of its own; clearing here leaves just the call of
    // the pass under test.
    comm.calls.clear();
    pass();
    EXPECT_EQ(processor.filter().useDb, 0);
    // With navigation off again, the command goes out as a plain picture forward without a filter,
    // not as a filtered search.
    EXPECT_EQ(comm.calls, (std::vector<Call>{{5, 1, false, 0, 0, 0}}));
    // Flag 7 arms the database navigation.
    processor.queueCommand(command(0, CCommandSnapshot::kFlagArmDatabase));
    // Code 0 is enough here: the flag arms navigation whatever search the command itself would
    // start.
    pass();
    EXPECT_EQ(processor.filter().useDb, 1);
    EXPECT_TRUE(processor.navigation().armed);
}

// The galloping distance by exponent: the request for the picture at the
// found picture's position plus the distance.
class Galloping : public ProcessorPeer, public testing::WithParamInterface<std::pair<int32_t, int64_t>> {};

TEST_P(Galloping, AsksForThePictureAtTheDistance)
{
    // The distance is 10000 doubled once per exponent and capped at 160000. Exponent 3 gives
    // 80000, so from picture 1000 the request is for 81000; exponent 5 would give 320000 and stays
    // at 160000.
    openTrack();
    const auto [exponent, distance] = GetParam();
    arm(0, 3, exponent);
    answer(14, 0, picture(1000));
    ASSERT_FALSE(comm.calls.empty());
    // Compares the last call, which leaves room for other requests before the jump.
    EXPECT_EQ(comm.calls.back(), (Call{21, 0, true, -1, 19, 1000 + distance}));
    // The exponent keeps counting after the distance has reached its cap: 12 becomes 13 although
    // the jump is still 160000.
    EXPECT_EQ(processor.navigation().exponent, exponent + 1);
    settle();
    ASSERT_FALSE(playback->log().empty());
    EXPECT_EQ(playback->log().back().code, 1104u);
    EXPECT_EQ(playback->log().back().value, static_cast<uint32_t>(1000 + distance));
    EXPECT_EQ(playback->log().back().ident, 19);
}

// Exponents 5, 9 and 12 lie beyond the cap; uncapped, 12 would mean a jump of 40960000. With the
// cap, each target stays inside the track, so the end-of-track path is not entered.
INSTANTIATE_TEST_SUITE_P(Exponents, Galloping,
                         testing::Values(std::pair<int32_t, int64_t>{1, 20000}, std::pair<int32_t, int64_t>{2, 40000},
                                         std::pair<int32_t, int64_t>{3, 80000}, std::pair<int32_t, int64_t>{4, 160000},
                                         std::pair<int32_t, int64_t>{5, 160000}, std::pair<int32_t, int64_t>{9, 160000},
                                         std::pair<int32_t, int64_t>{12, 160000}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("exponent", c.first); });

TEST_F(ProcessorPeer, ArmedPictureForwardStartsFromTheCurrentPictureAndGallopsOnTheAnswer)
{
    openTrack();
    processor.queueCommand(command(5, 0, -1, 1));
    ASSERT_TRUE(pass());
    // The bound only, then the first match after it.
    ASSERT_EQ(comm.calls.size(), 1u);
    EXPECT_EQ(comm.calls[0].code, 1);
    EXPECT_EQ(comm.calls[0].kind, 19u);
    EXPECT_EQ(processor.navigation().exponent, 1);
    settle();
    // A copy, so the checks work on a fixed state of the log. The single call above produced two
    // entries: the filter with its lower bound, then the search.
    const auto log = playback->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code, 1106u);
    EXPECT_TRUE(log[0].hasFrom);
    EXPECT_EQ(log[1].code, 1100u);
    // The recorder found the event at 1000 (camera 1); the handler gallops.
    ASSERT_TRUE(pollUntil([&] { return has(14, 0); }));
    // Drops the search call, so that what follows is the reaction to the recorder's answer: 1000 +
    // 20000 = 21000 at exponent 1.
    comm.calls.clear();
    pass();
    ASSERT_FALSE(comm.calls.empty());
    EXPECT_EQ(comm.calls.back(), (Call{21, 0, true, -1, 19, 21000}));
}

TEST_F(ProcessorPeer, ABracketedRunEndIsListedAndTheFilterRestarts)
{
    openTrack();
    arm(1, 3, 2);
    // No command was queued in this test, so the last command that the restart refers to is
    // planted by hand.
    processor.m_nav.lastCommand = command(5, 33);
    answer(14, 0, picture(5000));
    ASSERT_TRUE(posts(8, 3));
    // Returns a reference into `posted`, valid until the next pass. The assertion above guarantees
    // a match; the final return merely gives the lambda a value on that path.
    const Value& result = [&]() -> const Value& {
        for (const Value& v : posted)
            if (v.type == 8 && v.id == 3)
                return v;
        return posted.front();
    }();
    // Four bytes of an i32 followed by eight bytes of an i64, read below in that order.
    ASSERT_EQ(result.data.size(), 12u);
    ox::ByteReader r(result.data.data(), result.data.size());
    EXPECT_EQ(r.i32(), 20);
    CPictureInfo info;
    // The expected time is parsed from the same record rather than written as a constant, so it
    // follows the record's content.
    ASSERT_EQ(info.parse(picture(5000).data(), picture(5000).size()), kPictureParsed);
    EXPECT_EQ(r.i64(), info.timeMs);
    EXPECT_TRUE(processor.filter().hasRequestTo());
    // The found picture becomes the new upper bound, by time and by position (5000), before the
    // restarted search goes out.
    EXPECT_EQ(processor.filter().requestTo(), info.timeMs);
    EXPECT_EQ(processor.filter().requestToValue(), 5000);
    // restartFilter: the whole filter, then track begin with the command's flag, mode 3.
    ASSERT_FALSE(comm.calls.empty());
    EXPECT_EQ(comm.calls.back(), (Call{1, 3, true, 1, 0, 0}));
    EXPECT_EQ(processor.filter().adjust(), 2);
}

TEST_F(ProcessorPeer, AForwardSearchPastTheLastPictureEndsTheTrackAndReArmsTheFilter)
{
    openTrack();
    arm(2, 3, 1);
    processor.m_filter.setTimeEnable(true);
    processor.m_filter.setRequestTo(123456, 7, true);
    // Called directly instead of through an answer. 200001 lies beyond the track length of 199999.
    // True means the step dealt with the situation itself, so the command that led here is not
    // run.
    EXPECT_TRUE(processor.navigationStep(200001));
    EXPECT_FALSE(processor.filter().hasRequestTo());
    EXPECT_EQ(processor.filter().adjust(), 2);
    CSearchFilter copy;
    copy.assign(processor.filter());
    // After the restart the sent filter matches the active one; a filter left different would
    // count as changed at the next step.
    EXPECT_TRUE(copy.equals(processor.m_sentFilter));
    EXPECT_EQ(comm.calls, (std::vector<Call>{{1, 3, true, 1, 0, 0}}));
}

TEST_F(ProcessorPeer, WithNavigationOffAndAnUnchangedFilterTheStepLetsTheCommandRun)
{
    openTrack();
    processor.m_filter.setAdjust(2);
    // Opening leaves the two filters with different camera masks, so they are made equal here.
    // Otherwise the step would see a changed filter and this would test another path.
    processor.m_sentFilter.assign(processor.filter());
    EXPECT_FALSE(processor.navigationStep(5000));
    EXPECT_TRUE(comm.calls.empty());
}

TEST_F(ProcessorPeer, ResultListMovesOnBelow500AndEndsAt500)
{
    openTrack();
    arm(0, 3, 1);
    processor.m_nav.resultListMode = true;
    processor.m_filter.setTimeEnable(true);
    processor.m_filter.setRequestTo(1000000, 40000, true);
    Bytes chunk(8, 0);
    // The count sits in the first four bytes of the chunk; the rest stays zero.
    ox::ByteWriter(chunk.data(), chunk.size()).i32(499);
    answer(14, 71, chunk);
    EXPECT_FALSE(posts(8, 12));
    EXPECT_EQ(processor.navigation().resultTotal, 499);
    // The old upper bound of 1000000 becomes the new lower bound, moved on by 2.
    EXPECT_EQ(processor.filter().requestFrom(), 1000002);
    ASSERT_FALSE(comm.calls.empty());
    // d = 1 x 5000000 / (2 x 499) = 5010 -> at least 10000; tag 40000 + 10000.
    processor.m_filter.setRequestTo(2000000, 40000, true);
    // The first chunk moved the search on, so the upper bound and the adjust value are put back
    // before the second one.
    processor.m_filter.setAdjust(0);
    // The counts add up across chunks: 499 + 1 = 500 reaches the limit, which posts (8, 12),
    // clears the total and leaves result-list mode.
    ox::ByteWriter(chunk.data(), chunk.size()).i32(1);
    answer(14, 71, chunk);
    EXPECT_TRUE(posts(8, 12));
    EXPECT_EQ(processor.navigation().resultTotal, 0);
    EXPECT_FALSE(processor.navigation().resultListMode);
}

TEST_F(ProcessorPeer, ResultChunkDistanceIsSafeWithoutResultsAndAfterManyChunks)
{
    openTrack();
    // No results yet: the smallest distance, no division.
    arm(2, 3, 1);
    processor.m_filter.setTimeEnable(true);
    processor.m_filter.setRequestTo(1000000, 40000, true);
    Bytes zero(4, 0);
    answer(14, 71, zero);
    ASSERT_FALSE(comm.calls.empty());
    // The upper bound's position 40000 plus the smallest distance 10000 gives 50000.
    EXPECT_EQ(comm.calls.back(), (Call{21, 0, true, -1, 19, 50000}));
    // 2000 chunks for one result: 5e9 picture numbers, past the track's end.
    comm.calls.clear();
    processor.m_filter.setAdjust(2);
    processor.m_filter.setRequestTo(1000000, 40000, true);
    // The next chunk makes it the 2000th with a total of 1: 2000 x 5000000 / (2 x 1) = 5000000000.
    // That exceeds 32 bits, so the arithmetic needs 64; a wrapped result could land inside the
    // track and be requested.
    processor.m_nav.resultChunks = 1999;
    processor.m_nav.resultTotal = 0;
    Bytes one(4, 0);
    one[0] = 1;
    answer(14, 71, one);
    ASSERT_FALSE(comm.calls.empty());
    EXPECT_EQ(comm.calls.back().code, 1) << "end of track, the filter restarts";
    // A chunk shorter than its count word is ignored.
    const int32_t chunks = processor.navigation().resultChunks;
    // Two bytes cannot hold the four-byte count. The chunk counter stays as it was, so such an
    // answer does not affect later distances.
    answer(14, 71, Bytes{1, 0});
    EXPECT_EQ(processor.navigation().resultChunks, chunks);
}

TEST_F(ProcessorPeer, FilteredPictureIsRequestedOnlyForACameraOfTheFilter)
{
    openTrack();
    // The picture header names its camera by index (camera 1 is 0); the
    // filter identifier holds bit i for camera index i.
    const struct {
        uint8_t camera;  // the camera's number, 1 for the first
        int32_t identifier;
        bool requested;
    } cases[] = {
        {3, 0b0110, true}, {3, 0b0011, false}, {1, 0b0001, true},
        {1, 0b0010, false}, {2, 0b0001, false}, {24, 0x800000, true},
    };
    for (const auto& c : cases) {
        // The cast is needed because a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << "camera " << int{c.camera} << " identifier 0x" << std::hex << c.identifier);
        // A copy, since the events are replaced and the shared track must stay as it is for the
        // other tests.
        oxpeer::PlaybackTrack track = alarmTrack();
        track.events = {{5000, c.camera, "", 0}};
        comm.calls.clear();
        posted.clear();
        // Camera 3 has index 2 and so needs bit 2: 0b0110 contains it, 0b0011 does not. Camera 24
        // has index 23, which is 0x800000.
        processor.m_filter.setIdentifier(c.identifier);
        answer(15, 0, oxpeer::PlaybackRecorder::pictureRecord(track, 5000));
        if (c.requested) {
            // A match is fetched by its position, 5000, and without a filter, since the handler
            // has already checked the camera itself.
            EXPECT_EQ(comm.calls, (std::vector<Call>{{21, 1, false, 0, 0, 5000}}));
            EXPECT_FALSE(posts(0, 21));
        } else {
            EXPECT_TRUE(comm.calls.empty());
            EXPECT_TRUE(posts(0, 21));
        }
    }
    // A record that does not parse is no picture of any camera.
    answer(15, 0, Bytes(20, 0x55));
    EXPECT_TRUE(posts(0, 21));
}

TEST_F(ProcessorPeer, ChangedNavigationPostsCommand62OnReset)
{
    openTrack();
    processor.m_nav.changed = true;
    processor.m_filter.setIdentifier(6);
    // An answer of type 1 resets the navigation: the identifier goes back to -1, and the change is
    // announced as (13, 0).
    answer(1, 0);
    EXPECT_TRUE(posts(13, 0));
    EXPECT_FALSE(processor.navigation().changed);
    EXPECT_EQ(processor.filter().identifier(), -1);
    // The first reset cleared the changed flag, so a second one announces nothing.
    answer(1, 0);
    EXPECT_FALSE(posts(13, 0));
}

TEST_F(ProcessorPeer, NoFurtherMatchBackwardReportsTheFirstPicture)
{
    openTrack();
    arm(0, 1, 1);
    // Id 21 without data stands for no further match. Searching backward, that means the first
    // picture was reached, reported as status 19; the exponent returns to 0 so a later search
    // starts with small steps.
    answer(14, 21);
    EXPECT_TRUE(posts(0, 19));
    EXPECT_EQ(processor.navigation().exponent, 0);
}

TEST_F(ProcessorPeer, UnparsablePictureEndsTheNavigationWithStatus21)
{
    openTrack();
    arm(0, 3, 3);
    // Forty bytes that do not parse as a picture. The gallop has no position to go on from, so it
    // ends instead of sending another request.
    answer(14, 0, Bytes(40, 1));
    EXPECT_TRUE(posts(0, 21));
    EXPECT_EQ(processor.navigation().exponent, 0);
}

TEST_F(ProcessorPeer, PendingFilterSkipsTheNextFilterAnswer)
{
    openTrack();
    arm(0, 3, 1);
    processor.markFilterPending();
    // Without the pending mark, this answer would start a gallop to 21000. The mark swallows one
    // answer and is cleared by it.
    answer(14, 0, picture(1000));
    EXPECT_TRUE(comm.calls.empty());
    EXPECT_FALSE(processor.navigation().filterPending);
    EXPECT_EQ(processor.sentFilter().cameraMask(), -1);
}

// The stream channel.

TEST(StreamChannel, CloseAndFlushGoIntoTheChannelAndSignalIt)
{
    TestProcessor processor;
    processor.setUnit(3);
    CDecoderCommandQueue& channel = processor.channel();
    // The argument reaches the close command inverted: false gives option 1, true gives option 0.
    // A halt follows the close in both cases.
    processor.flushStream(false);
    // A timeout of 0 only asks whether the channel is already signalled, so the test cannot block.
    EXPECT_TRUE(channel.wait(0));
    auto taken = channel.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].code, CDecoderCommand::kClose);
    EXPECT_EQ(taken[0].option, 1);
    EXPECT_EQ(taken[1].code, CDecoderCommand::kHalt);
    EXPECT_EQ(taken[1].option, 0);
    processor.flushStream(true);
    EXPECT_TRUE(channel.wait(0));
    taken = channel.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].option, 0);
    // close: nothing for a plain track below level 20, a close message in STrack mode.
    processor.close();
    // The earlier wait and take() left the channel unsignalled and empty, so a signal here could
    // only come from this close.
    EXPECT_FALSE(channel.wait(0));
    EXPECT_TRUE(channel.take().empty());
    processor.m_sTrackMode = true;
    processor.close();
    EXPECT_TRUE(channel.wait(0));
    taken = channel.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].code, CDecoderCommand::kClose);
    // Closing also leaves STrack mode, so the mode must be set again before another close message
    // can be expected from it.
    EXPECT_FALSE(processor.sTrackMode());
}

TEST(StreamChannel, HandlesResolveOnlyForTheirSplitAndWhileTheChannelLives)
{
    auto owner = std::make_unique<TestProcessor>();
    owner->setUnit(4);
    const uint32_t handle = owner->channelHandle();
    ASSERT_NE(handle, 0u);
    auto& registry = CDecoderQueueRegistry::instance();
    // Resolving takes the handle and the unit together; either one being wrong gives null, as the
    // next checks show.
    EXPECT_EQ(registry.resolve(handle, 4).get(), &owner->channel());
    EXPECT_EQ(registry.resolve(handle, 5), nullptr) << "a foreign split";
    // Flips one bit of the handle, which is enough for it to be refused under the correct unit.
    EXPECT_EQ(registry.resolve(handle ^ 0x100, 4), nullptr) << "another generation";
    EXPECT_EQ(registry.resolve(0, 0), nullptr);
    // A new unit makes the old handle stale.
    owner->setUnit(6);
    EXPECT_EQ(registry.resolve(handle, 4), nullptr);
    const uint32_t second = owner->channelHandle();
    EXPECT_EQ(registry.resolve(second, 6).get(), &owner->channel());
    // The frame that announces it carries the handle.
    const auto frame = BuildDecoderAttachFrame(1, second);
    int32_t kind = 0;
    uint32_t parsed = 0;
    ASSERT_TRUE(ParseDecoderAttachFrame(frame.data(), frame.size(), kind, parsed));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(parsed, second);
    // One length check and one content check: a frame cut to 15 bytes and a frame with byte 4
    // altered are both rejected.
    EXPECT_FALSE(ParseDecoderAttachFrame(frame.data(), 15, kind, parsed));
    Bytes wrong(frame.begin(), frame.end());
    wrong[4] = 'X';
    EXPECT_FALSE(ParseDecoderAttachFrame(wrong.data(), wrong.size(), kind, parsed));
    // A consumer keeps the queue it resolved; once the owner is gone the handle is dead.
    auto held = registry.resolve(second, 6);
    owner.reset();
    EXPECT_EQ(registry.resolve(second, 6), nullptr);
    held->post(CDecoderCommand{});
    EXPECT_EQ(held->take().size(), 1u);
}

TEST(StreamChannel, AConsumerThreadTakesEveryCommandInOrder)
{
    TestProcessor processor;
    processor.setUnit(7);
    // Resolved and checked before the thread starts, because a failed assertion after that would
    // leave the test with the thread still joinable, which ends the program.
    auto queue = CDecoderQueueRegistry::instance().resolve(processor.channelHandle(), 7);
    ASSERT_TRUE(queue);
    constexpr int kRounds = 500;
    // Written by the consumer alone and read after the join, so it needs no lock.
    std::vector<CDecoderCommand> seen;
    std::thread consumer([&] {
        // Each flush posts two commands, a close and a halt, so 500 rounds make 1000.
        while (static_cast<int>(seen.size()) < 2 * kRounds) {
            // A missing signal ends the loop after a second; the size check then fails instead of
            // the join hanging.
            if (!queue->wait(1000))
                break;
            for (const CDecoderCommand& c : queue->take())
                seen.push_back(c);
            // Reading, changing and storing the report are separate steps, which works here
            // because the consumer is its sole writer.
            auto report = queue->report();
            report.updated = 1;
            queue->setReport(report);
        }
    });
    for (int i = 0; i < kRounds; ++i)
        processor.flushStream(i % 2 == 0);
    consumer.join();
    // Must be fatal, since the loop below indexes up to 2 x 500 - 1.
    ASSERT_EQ(seen.size(), static_cast<size_t>(2 * kRounds));
    for (int i = 0; i < kRounds; ++i) {
        // Round i occupies places 2i and 2i + 1: round 3 is odd, so place 6 holds a close with
        // option 1 and place 7 its halt.
        EXPECT_EQ(seen[static_cast<size_t>(2 * i)].code, CDecoderCommand::kClose);
        EXPECT_EQ(seen[static_cast<size_t>(2 * i)].option, i % 2 == 0 ? 0 : 1);
        EXPECT_EQ(seen[static_cast<size_t>(2 * i + 1)].code, CDecoderCommand::kHalt);
    }
    EXPECT_EQ(queue->report().updated, 1);
}

}  // namespace

}  // namespace command_processor_test
