// The communication element: its unit state machine (the edge cases as a
// table), the recorder connection against the playing recorder peer (live
// start, pushed and pulled pictures, a dropped connection), the command
// lists and the playback step with a test handler and a test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "../tracks/HdrTrackSupport.h"
#include "LocalTrackTestSupport.h"
#include "SplitTestSupport.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/element/ComElementArray.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "lib_communication/net/SocketContainer.h"
#include "peers/recorder/RecorderPeer.h"
#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/PlaybackRecorder.h"
#include "peers/recorder/session/RecorderSession.h"
#include "support/TestSupport.h"

namespace com_element_test {

namespace {

using oxpeer::Bytes;
using Bit = CUnitState::Bit;

// A handler that takes every command and plays an open track.
class TestHandler : public CComElementBase {
public:
    // Marks the inherited track flag as open, because the playback step is tested with a handler
    // whose track is ready to take commands.
    TestHandler() { m_trackOpen = true; }
    int64_t playPosition() override { return 0; }
    // Empties the inherited command queue in one pass and keeps a copy of each snapshot in arrival
    // order. Tests read `taken` to see what the element really forwarded, which can differ in code
    // and number from what they queued.
    bool process() override
    {
        ++passes;
        while (!m_commands.empty()) {
            taken.push_back(m_commands.front().snapshot);
            m_commands.pop_front();
        }
        return true;
    }
    int32_t trackId() override { return 1; }
    // A value that is easy to recognise: the follow-up tests look for 77 in word 6 of a position
    // command to prove that the element asked the handler for it.
    int64_t trackPosition() override { return 77; }
    int32_t trackLength() override { return 1000; }
    int64_t averagePictureSize() override { return 0; }
    int64_t pictureTime() override { return 0; }
    bool isBusy() override { return false; }
    // Keeps the bare pointer, so the list must live as long as the handler is in use. The tests
    // pass the element's own answer list, so handler and element write to one place.
    void answerWith(CValueList* answers) { m_answers = answers; }

    std::vector<CCommandSnapshot> taken;
    int passes = 0;
};

// Republishes useHandler so that the tests can put a TestHandler in the place of a real track
// handler.
class Element : public CComElement {
public:
    using CComElement::useHandler;
};

// Sets the code word and the value and leaves the other words at their defaults. Tests that need a
// position request, a time range or a count write those words themselves.
CCommandSnapshot command(int32_t code, int64_t value = 0)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.setValue(value);
    return s;
}

// Keeps the ids of type 0 entries in list order. Pictures (type 1) and wait state entries (type 8)
// in the same list therefore do not disturb a comparison of status codes.
std::vector<int32_t> statuses(const CValueList& list)
{
    std::vector<int32_t> out;
    for (int i = 0; i < list.count(); ++i)
        if (list.valueAt(i)->type == 0)
            out.push_back(list.valueAt(i)->id);
    return out;
}

// A clock the tests move by hand.
struct TestClock {
    int64_t ms = 1000000;
    // The function reads `ms` through `this`, so a test can move the time after handing the clock
    // over. The TestClock must stay where it is for as long as an element may call the function.
    CComElement::Clock clock()
    {
        return [this] { return ms; };
    }
};

// --- The state machine, without a network.

class StateMachine : public testing::Test {
protected:
    void SetUp() override { element.setClock(clock.clock()); }
    // Makes `state` current as if it had been applied.
    void current(const std::function<void(CUnitState&)>& set)
    {
        set(element.next());
        // Setters on next() take effect in current() only through updateStates(). The answers of
        // this preparation are then thrown away, so a test sees just what its own change produces.
        element.updateStates();
        element.answers().removeAll();
    }
    Element element;
    TestClock clock;
};

// With state 0 a pass succeeds without any address or camera being set, and it leaves the element
// stopped. restartConnection() is true from the start, so the first real start has to build a
// connection.
TEST_F(StateMachine, AFreshElementIsStoppedAndRestarts)
{
    EXPECT_EQ(element.current().state(), 0);
    EXPECT_TRUE(element.restartConnection());
    EXPECT_TRUE(element.run());
    EXPECT_EQ(element.current().state(), 0);
}

// The deadline itself no longer holds the change back: after 499 ms the camera is still -1, and at
// exactly 500 ms it becomes 3. The change stays in next() meanwhile and is not lost.
TEST_F(StateMachine, WaitUntilHoldsEveryChangeFor500Ms)
{
    element.setWaitUntil(clock.ms + 500);
    element.next().setCamera(3, 0);
    element.updateStates();
    EXPECT_EQ(element.current().camera(), -1);
    clock.ms += 499;
    element.updateStates();
    EXPECT_EQ(element.current().camera(), -1);
    clock.ms += 1;
    element.updateStates();
    EXPECT_EQ(element.current().camera(), 3);
}

// Setting -5 ends as -1 in next() as well as in current(). With both records equal again, a later
// pass finds no camera difference between them. The reset flag tells that a camera, here 2, was
// switched off.
TEST_F(StateMachine, CamerasBelowMinusOneMeanNoneInBothRecords)
{
    current([](CUnitState& s) { s.setCamera(2, 0); });
    element.next().setCamera(-5, 0);
    element.updateStates();
    EXPECT_EQ(element.current().camera(), -1);
    EXPECT_EQ(element.next().camera(), -1);
    EXPECT_TRUE(element.cameraWasReset());
}

TEST_F(StateMachine, APasswordAloneChangesNothing)
{
    current([](CUnitState& s) { s.setCamera(2, 0); });
    // The flag is read before the change because the test is about the change having no effect on
    // it, whichever value it has here.
    const bool restart = element.restartConnection();
    element.next().setPassword(0, "neu");
    element.updateStates();
    EXPECT_EQ(element.current().password(0), "");
    EXPECT_EQ(element.restartConnection(), restart);
    EXPECT_TRUE(element.answers().count() == 0);
}

// One row of the table: a starting mode, one change to the next record, and the command codes that
// this change alone must queue. The element starts each row in state 1 with camera 1.
struct ActionCase {
    const char* name;
    int32_t mode;
    std::function<void(CUnitState&)> change;
    std::vector<int32_t> queued;  // codes queued by the change
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Actions : public StateMachine, public testing::WithParamInterface<ActionCase> {};

TEST_P(Actions, TurnTheChangeIntoOneAction)
{
    const ActionCase& c = GetParam();
    current([&](CUnitState& s) {
        s.setState(1, false);
        s.setMode(c.mode);
        s.setCamera(1, 0);
    });
    c.change(element.next());
    // The queue length is taken after the preparation, since making the mode and camera current
    // may queue commands of its own. Only entries from this index on are compared.
    const auto before = element.commands().size();
    element.updateStates();
    std::vector<int32_t> queued;
    for (size_t i = before; i < element.commands().size(); ++i)
        queued.push_back(element.commands()[i].code());
    EXPECT_EQ(queued, c.queued);
}

// Going from camera 1 to 4 queues a 9 in mode 1 and nothing in mode 0, so the mode decides the
// action, not the camera change alone. The names become part of the test names, which GoogleTest
// requires to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    UnitState, Actions,
    testing::Values(ActionCase{"CameraInPlaybackQueuesCommand9", 1, [](CUnitState& s) { s.setCamera(4, 0); }, {9}},
                    ActionCase{"CameraInLiveQueuesNothing", 0, [](CUnitState& s) { s.setCamera(4, 0); }, {}},
                    ActionCase{"QualityInPlaybackDoesNothing", 1, [](CUnitState& s) { s.setQuality(3); }, {}}),
    [](const testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

// A stop is reported by the change to state 0, not by being in state 0, so the second
// updateStates() adds nothing. Command 54 switches the code of the report from 38 to 68, and 55
// switches it back.
TEST_F(StateMachine, StateZeroReportsTheStopOnceAndCommand54ChangesItsCode)
{
    current([](CUnitState& s) { s.setState(2, false); });
    element.next().setState(0, true);
    element.updateStates();
    EXPECT_EQ(statuses(element.answers()), (std::vector<int32_t>{38}));
    element.answers().removeAll();
    element.updateStates();
    EXPECT_TRUE(element.answers().count() == 0);
    // 54 on a running split makes the next stop report 68.
    current([](CUnitState& s) { s.setState(2, false); });
    // While the split runs, 54 is only remembered: no answer appears until the next stop, which
    // then carries 68.
    element.queueCommand(command(54), 1, false);
    EXPECT_TRUE(element.answers().count() == 0);
    element.next().setState(0, true);
    element.updateStates();
    EXPECT_EQ(statuses(element.answers()), (std::vector<int32_t>{68}));
    // 54 on a stopped split reports at once.
    element.answers().removeAll();
    // Set directly on the current record, without updateStates(), so that the element is stopped
    // with this flag on when 54 arrives. The answer then comes from queueCommand() itself.
    element.current().setStopReport(true);
    element.queueCommand(command(54), 1, false);
    EXPECT_EQ(statuses(element.answers()), (std::vector<int32_t>{68}));
    element.answers().removeAll();
    element.queueCommand(command(55), 1, false);
    EXPECT_EQ(statuses(element.answers()), (std::vector<int32_t>{38}));
}

// --- The command lists.

TEST(CommandLists, ReplacedAndSwallowedCommands)
{
    Element element;
    // State in the next record is enough to keep commands queued without the third argument from
    // being dropped; it need not have been applied yet.
    element.next().setState(1, false);
    CCommandSnapshot a = command(14, 10), b = command(14, 20), c = command(14, 30);
    element.queueCommand(a, 1, false);
    element.queueCommand(b, 1, false);
    // Together with the loop below this makes five 65s in a row, with no other code between them.
    element.queueCommand(command(65), 1, false);
    for (int i = 0; i < 4; ++i)
        element.queueCommand(command(65), 1, false);
    element.queueCommand(c, 1, false);
    element.queueCommand(command(64), 1, false);
    // 14 at 10 and 20 are replaced by the one at 30, but the five 65s are
    // still a run between them.
    CCommandSnapshot first = element.popCommand();
    // The run of five 65s comes out as a single 5, since the very next pop already gives the 13.
    // In the same way the 14 that survives is delivered as 13 with its value 30, and the lone 64
    // as 4.
    EXPECT_EQ(first.code(), 5);
    CCommandSnapshot second = element.popCommand();
    EXPECT_EQ(second.code(), 13);
    EXPECT_EQ(second.value(), 30);
    EXPECT_EQ(element.popCommand().code(), 4);
    EXPECT_FALSE(element.hasPendingCommands());
    EXPECT_EQ(element.popCommand().code(), 0) << "an all-zero snapshot";
}

// queueCommand() returns true for a dropped command too, so its result does not tell whether
// anything was queued; the list has to be looked at. The third argument true gets a command past
// the drop rule, and the second argument ends up in the low byte of word 3.
TEST(CommandLists, DropRuleAndForwardFlag)
{
    Element element;
    EXPECT_TRUE(element.queueCommand(command(5), 1, false));
    EXPECT_TRUE(element.commands().empty()) << "no State in either record";
    EXPECT_TRUE(element.queueCommand(command(5), 0, true));
    ASSERT_EQ(element.commands().size(), 1u);
    EXPECT_EQ(element.commands()[0].words[3] & 0xFF, 0);
    element.next().setState(1, false);
    EXPECT_TRUE(element.queueCommand(command(4), 1, false));
    ASSERT_EQ(element.commands().size(), 2u);
    EXPECT_EQ(element.commands()[1].words[3] & 0xFF, 1);
}

// The expected attribute is a sum of three independent bits built from the lists below. Code 2 is
// in all three and gives 1 + 2 + 4 = 7, code 4 gives 1 + 4 = 5, code 8 gives 1 and code 14 gives
// 0. The range starts at -1 so that a negative code is covered as well.
TEST(CommandLists, AttributeTable)
{
    for (int code = -1; code <= 86; ++code) {
        uint32_t expected = 0;
        for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 15, 16, 17, 18})
            expected |= code == c ? 1u : 0u;
        for (int c : {2, 3, 6, 7})
            expected |= code == c ? 2u : 0u;
        for (int c : {2, 3, 4, 5, 6, 7})
            expected |= code == c ? 4u : 0u;
        EXPECT_EQ(CComElement::commandAttribute(code), expected) << "code " << code;
    }
}

// --- The playback step with a test handler.

class PlaybackStep : public testing::Test {
protected:
    // Brings the element to state 2 with a delay of 200 ms and normal speed before the handler is
    // put in. The decoder is declared ready last, because a stepping command waits for that flag
    // and the first one of each test should go out at once.
    void SetUp() override
    {
        element.setClock(clock.clock());
        element.next().setState(2, false);
        element.next().setDelay(200);
        element.next().setFastPlayFactor(1.0);
        element.updateStates();
        element.useHandler(&handler);
        // The handler shares the element's answer list, so answers from either side are seen in
        // one order.
        handler.answerWith(&element.answers());
        element.setDecoderReady(true);
    }
    Element element;
    TestClock clock;
    TestHandler handler;
};

// One queued 7 keeps producing steps by itself: the handler receives 5s with a step count of 5,
// and the test queues nothing further. Each step needs two things, a ready decoder and the delay
// of 200 ms since the last step.
TEST_F(PlaybackStep, FastForwardStepsFivePicturesEveryDelay)
{
    element.queueCommand(command(7), 1, true);
    EXPECT_TRUE(element.waitState());
    ASSERT_EQ(handler.taken.size(), 1u);
    EXPECT_EQ(handler.taken[0].code(), 5);
    EXPECT_EQ(handler.taken[0].stepCount(), 5);
    // Sending a step uses up the ready flag, so nothing more goes out until the decoder reports
    // again.
    EXPECT_FALSE(element.decoderReady());
    // Ready again, but the delay has not passed.
    element.setDecoderReady(true);
    clock.ms += 199;
    element.waitState();
    // The decoder is ready but only 199 of the 200 ms have passed; one more millisecond releases
    // the step.
    EXPECT_EQ(handler.taken.size(), 1u);
    clock.ms += 1;
    element.waitState();
    ASSERT_EQ(handler.taken.size(), 2u);
    EXPECT_EQ(handler.taken[1].code(), 5);
    EXPECT_EQ(handler.taken[1].stepCount(), 5);
}

// In mode 4 a late step makes up for lost time by stepping further, and the number of steps has a
// lower limit of one and an upper limit set by the size of the count.
TEST_F(PlaybackStep, FastPlayInModeFourStepsOnTimeAtLeastOnce)
{
    element.next().setMode(4);
    element.next().setDelay(40);
    element.updateStates();
    element.queueCommand(command(7), 1, true);
    element.waitState();
    // The next step runs on time: lateness -80 ms.
    for (int64_t late : {0, 39, 41}) {
        element.setDecoderReady(true);
        // Lateness is the time passed less the delay of 40 and a further 80 ms. The rows give 40 -
        // 120 = -80, 79 - 120 = -41 and 81 - 120 = -39, so none is late and each keeps the plain
        // count of 5.
        clock.ms += 40 + late;
        element.waitState();
        ASSERT_FALSE(handler.taken.empty());
        EXPECT_EQ(handler.taken.back().stepCount(), 5) << "late " << late;
    }
    // Late: one step per 40 ms missed.
    element.setDecoderReady(true);
    clock.ms += 9000;
    element.waitState();
    // Here the lateness is 9000 - 40 - 80 = 8880 ms, which is 222 missed steps of 40 ms plus the
    // one due now: 223 steps of 5 pictures, 1115 in all.
    EXPECT_EQ(handler.taken.back().stepCount(), 5 * ((9000 - 40 - 80) / 40 + 1));
    // Very late and fast: never more than a step word holds.
    element.next().setFastPlayFactor(100.0);
    element.updateStates();
    element.setDecoderReady(true);
    clock.ms += 9000;
    element.waitState();
    // The same lateness gave 1115 at factor 1.0, and a hundred times that would be 111500. The
    // count stops at 65535, the largest value of 16 bits, where cutting off the high bits would
    // turn a long jump into an arbitrary one.
    EXPECT_EQ(handler.taken.back().stepCount(), 65535);
}

// In a synchronised group the first mark holds back codes 2, 3 and 4, and the last mark holds back
// 5, 6 and 7. A mark at the opposite end does not hinder a command: 4 runs with only the last mark
// set, 5 with only the first.
TEST_F(PlaybackStep, SyncMarksGateSteppingCommands)
{
    element.setSync(3, 0);
    struct Gate {
        int32_t code;
        bool first, last;
        bool runs;
    };
    for (const Gate& g : {Gate{4, true, false, false}, Gate{4, false, true, true}, Gate{5, false, true, false},
                          Gate{5, true, false, true}, Gate{2, true, false, false}, Gate{2, false, true, true},
                          Gate{3, true, false, false}, Gate{3, false, true, true}, Gate{6, false, true, false},
                          Gate{6, true, false, true}, Gate{7, false, true, false}, Gate{7, true, false, true}}) {
        handler.taken.clear();
        element.setSyncMarks(g.first, g.last);
        element.setDecoderReady(true);
        // A full second is well past the delay of 200 ms, so a command that does not run was held
        // by the marks and not by the pacing.
        clock.ms += 1000;
        element.queueCommand(command(g.code), 1, true);
        element.waitState();
        EXPECT_EQ(!handler.taken.empty(), g.runs) << "code " << g.code << " first " << g.first;
        // End continuous play between cases.
        element.queueCommand(command(0), 0, true);
        element.setDecoderReady(true);
        element.waitState();
    }
}

// The limit is exclusive: 2000 ms without a picture bring no answer, 2001 ms bring one entry of
// type 8 whose first byte is 17. It is given once per wait, and the decoder becoming ready ends
// the wait with a 19.
TEST_F(PlaybackStep, NoPicturesFor2SecondsStartsTheWaitState)
{
    element.queueCommand(command(5), 1, true);
    element.waitState();
    element.answers().removeAll();
    clock.ms += 2000;
    element.waitState();
    EXPECT_EQ(element.answers().count(), 0);
    clock.ms += 1;
    element.waitState();
    ASSERT_EQ(element.answers().count(), 1);
    EXPECT_EQ(element.answers().valueAt(0)->type, 8);
    EXPECT_EQ(element.answers().dataAt(0)[0], 17);
    element.answers().removeAll();
    clock.ms += 5000;
    element.waitState();
    EXPECT_EQ(element.answers().count(), 0) << "once";
    element.setDecoderReady(true);
    element.waitState();
    ASSERT_EQ(element.answers().count(), 1);
    EXPECT_EQ(element.answers().dataAt(0)[0], 19);
}

// Commands the step follows up, or turns into another.
struct FollowUpCase {
    const char* name;
    int32_t code;
    // Goes into word 7. For codes 9, 10 and 26 a 1 here asks for a position command 13 to follow,
    // and a 0 asks for none.
    int32_t word7;
    uint8_t forward;
    std::vector<int32_t> forwarded;  // codes the handler gets, in order
    bool readyAfter;                 // decoderReady stays set
};

void PrintTo(const FollowUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class FollowUps : public PlaybackStep, public testing::WithParamInterface<FollowUpCase> {};

TEST_P(FollowUps, ForwardWhatTheCodeAsksFor)
{
    const FollowUpCase& c = GetParam();
    CCommandSnapshot s = command(c.code, 0);
    s.words[7] = c.word7;
    element.queueCommand(s, c.forward, true);
    element.waitState();
    std::vector<int32_t> codes;
    for (const CCommandSnapshot& t : handler.taken)
        codes.push_back(t.code());
    EXPECT_EQ(codes, c.forwarded);
    for (const CCommandSnapshot& t : handler.taken) {
        // Only the follow-up is checked: it was made by the element, so its word 6 must come from
        // the handler's trackPosition() and not from the queued command.
        if (t.code() == 13) {
            EXPECT_EQ(t.words[6], 77) << "the handler's position";
        }
    }
    EXPECT_EQ(element.decoderReady(), c.readyAfter);
}

// A 9, 10 or 26 without a position leaves the decoder ready, as no picture is awaited; with the
// following 13 the flag is used up. 58 is passed on as 10 when its forward flag is 1 and swallowed
// when it is 0. 60 brings the 13 even with word 7 at 0, and 63 uses up the flag without one.
INSTANTIATE_TEST_SUITE_P(
    Codes, FollowUps,
    testing::Values(FollowUpCase{"CameraWithPosition", 9, 1, 1, {9, 13}, false},
                    FollowUpCase{"CameraAlone", 9, 0, 1, {9}, true},
                    FollowUpCase{"SearchWithPosition", 10, 1, 1, {10, 13}, false},
                    FollowUpCase{"SearchAlone", 10, 0, 1, {10}, true},
                    FollowUpCase{"EventWithPosition", 26, 1, 1, {26, 13}, false},
                    FollowUpCase{"EventAlone", 26, 0, 1, {26}, true},
                    FollowUpCase{"SearchStart", 58, 0, 1, {10}, true},
                    FollowUpCase{"SearchStartNotForward", 58, 0, 0, {}, true},
                    FollowUpCase{"ResultThenPosition", 60, 0, 1, {60, 13}, false},
                    FollowUpCase{"ResultList", 63, 0, 1, {63}, false}),
    [](const testing::TestParamInfo<FollowUpCase>& info) { return std::string(info.param.name); });

// A track opens with two camera commands that ask for no position: no
// picture answers them, so the user's next command goes out without one.
TEST_F(PlaybackStep, CameraCommandsWithoutPositionLeaveTheNextCommandFree)
{
    CCommandSnapshot none = command(9);
    none.words[6] = -1;
    CCommandSnapshot camera = command(9, 2);
    element.queueCommand(none, 1, true);
    element.queueCommand(camera, 1, true);
    // The test does not set the decoder ready between these passes on purpose: if one of the two
    // camera commands used up the flag, the 1 below would stay in the queue.
    element.waitState();
    element.waitState();
    element.queueCommand(command(1), 1, true);
    element.waitState();
    std::vector<int32_t> codes;
    for (const CCommandSnapshot& t : handler.taken)
        codes.push_back(t.code());
    EXPECT_EQ(codes, (std::vector<int32_t>{9, 9, 1}));
    EXPECT_FALSE(element.decoderReady()) << "the track's first picture is awaited";
}

// The counterpart of the ResultThenPosition row: the same 60 is followed by a 13 there, but not
// when continuous play (6) came before it. The last command taken must therefore still be the 60.
TEST_F(PlaybackStep, AfterContinuousPlayNoPositionFollows)
{
    element.queueCommand(command(6), 1, true);
    element.waitState();
    handler.taken.clear();
    // The step sent for the 6 used up the ready flag, so it is given back before the 60 is tried.
    element.setDecoderReady(true);
    CCommandSnapshot s = command(60);
    element.queueCommand(s, 1, true);
    element.waitState();
    ASSERT_FALSE(handler.taken.empty());
    EXPECT_EQ(handler.taken.back().code(), 60);
}

// The two limits cross over on the way: word 10 holds the lower time and becomes limitFrom(), word
// 8 holds the upper one and becomes limitTo(). The three filter bytes go to the handler's filter
// with their length.
TEST_F(PlaybackStep, TheResultListTakesItsTimeRangeAndFilterData)
{
    CCommandSnapshot s = command(63);
    s.setWide(8, 9000);   // TrackMaxTime
    s.setWide(10, 1000);  // TrackMinTime
    s.filterData = {1, 2, 3};
    element.queueCommand(s, 1, true);
    element.waitState();
    EXPECT_EQ(handler.filter().limitFrom(), 1000);
    EXPECT_EQ(handler.filter().limitTo(), 9000);
    EXPECT_EQ(handler.filter().rawLength(), 3u);
}

// The server-relayed step (mode 4) on interlaced recorders and paced by the
// frames per second of the Zentrix walk.
TEST_F(PlaybackStep, ModeFourStepsWholeFramesAndPacesByFramesPerSecond)
{
    element.next().setMode(4);
    // With a delay of 0 the waiting seen below can only come from the frames per second.
    element.next().setDelay(0);
    element.updateStates();
    element.communicator().setFieldFlags(0x10 | 0x1);  // interlaced, forward field first
    element.setRemoteStreamValue(0, 10);
    element.queueCommand(command(6), 1, true);
    element.waitState();
    ASSERT_EQ(handler.taken.size(), 1u);
    EXPECT_EQ(handler.taken[0].stepCount(), 1) << "the first step";
    // The low byte of word 6 marks a step of a single picture. It is 1 for the first step and 0
    // for the later steps of three fields.
    EXPECT_EQ(handler.taken[0].words[6] & 0xFF, 1);
    // 10 frames per second: the next step 100 ms later, of three fields.
    element.setDecoderReady(true);
    // At 10 frames per second a step is due every 1000 / 10 = 100 ms, so 99 ms are not enough
    // although the decoder is ready.
    clock.ms += 99;
    element.waitState();
    EXPECT_EQ(handler.taken.size(), 1u);
    clock.ms += 1;
    element.waitState();
    ASSERT_EQ(handler.taken.size(), 2u);
    EXPECT_EQ(handler.taken[1].stepCount(), 3);
    EXPECT_EQ(handler.taken[1].words[6] & 0xFF, 0) << "not a single picture";
    // Backward against the field order: single pictures.
    element.queueCommand(command(3), 1, true);
    element.setDecoderReady(true);
    clock.ms += 100;
    element.waitState();
    element.setDecoderReady(true);
    clock.ms += 100;
    element.waitState();
    EXPECT_EQ(handler.taken.back().code(), 4);
    EXPECT_EQ(handler.taken.back().stepCount(), 1);
    // Another link type: none of it.
    element.setRemoteStreamValue(2, 10);
    element.queueCommand(command(6), 1, true);
    element.setDecoderReady(true);
    clock.ms += 100;
    element.waitState();
    element.setDecoderReady(true);
    clock.ms += 1;
    element.waitState();
    EXPECT_EQ(handler.taken.back().stepCount(), 1);
    EXPECT_EQ(handler.taken.back().words[6] & 0xFF, 1);
}

TEST_F(PlaybackStep, ModeFourFastPlayStepsAnOddCountInTheFieldOrder)
{
    element.next().setMode(4);
    element.updateStates();
    element.communicator().setFieldFlags(0x10 | 0x1);
    struct Case {
        int32_t code;
        uint16_t count;
    };
    // Five pictures a step: kept odd forward, made even backward.
    for (const Case& c : {Case{7, 5}, Case{2, 6}}) {
        handler.taken.clear();
        // Ends the continuous play left by the row before, so that the next code starts afresh and
        // not as a change of a running one.
        element.queueCommand(command(0), 0, true);
        element.setDecoderReady(true);
        element.waitState();
        element.queueCommand(command(c.code), 1, true);
        element.setDecoderReady(true);
        clock.ms += 1000;
        element.waitState();
        ASSERT_FALSE(handler.taken.empty()) << c.code;
        EXPECT_EQ(handler.taken.back().stepCount(), c.count) << c.code;
    }
}

TEST_F(PlaybackStep, TrackEndsEndContinuousPlay)
{
    element.queueCommand(command(6), 1, true);
    element.waitState();
    EXPECT_EQ(element.lastCommand().code(), 6);
    // Reading the flag also clears it. Without this call the check at the end could be satisfied
    // by the start of play and not by the track ends.
    element.takePlaybackChanged();
    // Puts the three end notices into the list as type 0 entries, as if a handler had reported
    // them. The pass drops the 21, keeps 19 and 20, and adds an 80 after them.
    for (int32_t code : {19, 20, 21})
        element.answers().add(0, code, 0, nullptr);
    element.waitState();
    // The track's ends stay the split's notice; a search's end is not shown.
    EXPECT_EQ(statuses(element.answers()), (std::vector<int32_t>{19, 20, 80}));
    // The ends also stop the 6, so the following passes have no continuous command to go on with.
    EXPECT_EQ(element.lastCommand().code(), 0);
    EXPECT_TRUE(element.takePlaybackChanged());
}

// --- Against the recorder peer.

class ElementPeer : public testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    void SetUp() override
    {
        // The recorder has to be started first, because its port is read below. The override then
        // sends the element to that port in place of the one its mode would choose.
        ASSERT_TRUE(rec.start()) << peer.lastError();
        element.attach(nullptr, nullptr, 2);
        container.AddSocket(element.communicator().mainSocket());
        element.setPortOverride(peer.port());
    }
    void TearDown() override
    {
        element.reset();
        // The element is destroyed before the container, as it is declared after it. Its socket
        // has to leave the container here, or the container would still list a socket that is
        // gone.
        container.RemoveSocket(element.communicator().mainSocket());
        rec.stop();
    }
    // Fills in only the next record; nothing is connected until run() is called. With `commanding`
    // true the pictures are pulled one at a time, otherwise the recorder pushes them.
    void live(int32_t camera, bool commanding)
    {
        CUnitState& next = element.next();
        next.setState(1, false);
        next.setMode(0);
        next.setAddress("127.0.0.1");
        next.setPassword(0, "geheim");
        next.setCamera(camera, 0);
        next.setCommanding(commanding);
    }
    // Runs passes until `done`; false on time-out or a failed pass.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        // Real time, because an actual connection is being waited for; the clock that the tests
        // move by hand plays no part in this limit.
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The condition is tested before each pass, so one that holds already costs no pass, and
        // the loop stops in the very pass that fulfils it. The tests rely on this when they wait
        // for an exact number of requests.
        while (!done()) {
            if (Clock::now() > end)
                return false;
            container.poll(false, true);
            if (!element.run())
                return false;
        }
        return true;
    }
    // Counts the type 1 entries now in the answer list. Nothing in runUntil() removes answers, so
    // the number grows until a test clears the list.
    int pictures()
    {
        int n = 0;
        for (int i = 0; i < element.answers().count(); ++i)
            n += element.answers().valueAt(i)->type == 1 ? 1 : 0;
        return n;
    }

    // Declared first, so it is in place before the recorder and the element are built and is taken
    // down after both.
    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    oxpeer::RecorderPeer& peer = rec.peer;
    // A reference to the pointer, not to the session, so it shows whichever session the recorder
    // holds at that moment. These references have to be declared after `rec`.
    std::unique_ptr<oxpeer::RecorderSession>& session = rec.session;
    std::unique_ptr<oxpeer::PlaybackRecorder>& playback = rec.playback;
    CSocketContainer container;
    Element element;
};

TEST_F(ElementPeer, LiveConnectsLogsInAndRequestsTheCamera)
{
    live(2, false);
    ASSERT_TRUE(runUntil([&] { return !playback->liveRequests().empty(); }));
    EXPECT_EQ(element.communicator().port(), peer.port());
    // The camera number is in the low byte of the request word.
    EXPECT_EQ(playback->liveRequests()[0] & 0xFF, 2u);
    EXPECT_EQ(session->logins().size(), 1u);
    ASSERT_TRUE(runUntil([&] { return pictures() >= 1; }));
    EXPECT_EQ(statuses(element.answers()).front(), 33) << "the connect is reported first";
}

TEST_F(ElementPeer, QualityRenewsTheLiveRequest)
{
    live(2, false);
    ASSERT_TRUE(runUntil([&] { return !playback->liveRequests().empty(); }));
    element.next().setQuality(3);
    ASSERT_TRUE(runUntil([&] { return playback->liveRequests().size() == 2; }));
    // The quality is in bits 16 to 23, next to the camera in the low byte. The second request must
    // carry both, quality 3 and camera 2, since it replaces the first one as a whole.
    EXPECT_EQ((playback->liveRequests()[1] >> 16) & 0xFF, 3u);
    EXPECT_EQ(playback->liveRequests()[1] & 0xFF, 2u);
}

// The first request goes out with the decoder not ready and leaves the flag untouched. From then
// on each request needs the flag: 20 passes without it bring none, and setting it once brings
// exactly one.
TEST_F(ElementPeer, PullModeAsksForOnePicturePerDecoderReady)
{
    live(1, true);
    // The first picture is asked for as the camera starts, without waiting
    // for a decoder to say it is ready: none has a picture to take yet.
    element.setDecoderReady(false);
    ASSERT_TRUE(runUntil([&] { return playback->liveRequests().size() == 1; }));
    EXPECT_FALSE(element.decoderReady());
    ASSERT_TRUE(runUntil([&] { return pictures() >= 1; }));
    // No second request until the decoder took the picture.
    for (int i = 0; i < 20; ++i) {
        container.poll(false, true);
        element.run();
    }
    EXPECT_EQ(playback->liveRequests().size(), 1u);
    element.setDecoderReady(true);
    ASSERT_TRUE(runUntil([&] { return playback->liveRequests().size() == 2; }));
}

TEST_F(ElementPeer, ASeriesOfTenPicturesStopsLiveAndReportsOnceDrained)
{
    live(1, true);
    // The series is queued only once the login is through, so it meets a live connection that is
    // already running.
    ASSERT_TRUE(runUntil([&] { return element.communicator().isSessionReady(); }));
    CCommandSnapshot series;
    series.words[0] = 53;
    series.words[6] = 0;
    // Word 7 is the number of pictures wanted.
    series.words[7] = 10;
    element.queueCommand(series, 1, true);
    int received = 0, reports = 0;
    element.setDecoderReady(true);
    // The thread's part: take the answers each pass; the decoder takes each
    // picture at once and is ready again.
    auto pass = [&] {
        container.poll(false, true);
        EXPECT_TRUE(element.run());
        // The entry is read fully before removeFirst(), since the pointer belongs to the list and
        // must not be used after the removal.
        while (const CValueItem* item = element.answers().first()) {
            if (item->value().type == 1) {
                ++received;
                element.setDecoderReady(true);
            }
            reports += item->value().type == 0 && item->value().id == 67 ? 1 : 0;
            element.answers().removeFirst();
        }
    };
    // runUntil() is not used here because it leaves the answers in the list, and the closing
    // report 67 comes only after the pictures have been taken out.
    auto end = Clock::now() + std::chrono::seconds(5);
    while (reports == 0 && Clock::now() < end)
        pass();
    EXPECT_EQ(reports, 1);
    EXPECT_GE(received, 10);
    EXPECT_EQ(element.current().camera(), -1) << "live is off";
    const size_t requests = playback->liveRequests().size();
    // Room for one request beyond the ten of the series, as live in pull mode asks for a picture
    // as soon as its camera starts.
    EXPECT_LE(requests, 11u);
    // Further passes show that the end is final: no new request goes out and the report is not
    // repeated.
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_EQ(playback->liveRequests().size(), requests);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(element.series().active);
}

// The wait page comes only when the connection stops delivering: a slow
// link that still brings bytes does not get it.
TEST_F(ElementPeer, TheWaitStateTimesOutFromTheLastReceiveWhileConnected)
{
    live(1, false);
    ASSERT_TRUE(runUntil([&] { return pictures() >= 1; }));
    TestClock clock;
    // The test clock takes over only after the pictures have arrived, so connecting and logging in
    // ran on real time. From here on the wait time-out moves only when the test moves it.
    element.setClock(clock.clock());
    TestHandler handler;
    handler.answerWith(&element.answers());
    element.useHandler(&handler);
    element.answers().removeAll();
    element.setDecoderReady(true);
    element.queueCommand(command(5), 1, true);
    element.waitState();
    ASSERT_EQ(handler.taken.size(), 1u);
    // Counts the wait pages in the list. The data is read only for type 8 entries, as the left
    // side of the condition is checked first.
    auto waitPages = [&] {
        int n = 0;
        for (int i = 0; i < element.answers().count(); ++i)
            n += element.answers().valueAt(i)->type == 8 && element.answers().dataAt(i)[0] == 17 ? 1 : 0;
        return n;
    };
    // Bytes keep arriving (a picture asked for each time) while the clock
    // runs past the time-out.
    for (int i = 0; i < 3; ++i) {
        // Each round stays below the time-out of 2000 ms, but the three add up to 4500 ms since
        // the command. The absence of a wait page after the second round therefore depends on the
        // bytes received in between.
        clock.ms += 1500;
        const uint64_t before = element.communicator().receivedByteCount();
        ASSERT_TRUE(element.communicator().startLive(1, 1, 0, false, 0, true, 2, true, false));
        auto end = Clock::now() + std::chrono::seconds(5);
        while (element.communicator().receivedByteCount() == before && Clock::now() < end) {
            container.poll(false, true);
            // Drives the connection directly and not through run(), so the playback step is
            // evaluated only at the waitState() below, after the bytes are in. The test clock
            // stands still meanwhile.
            element.communicator().sendReceive();
        }
        ASSERT_NE(element.communicator().receivedByteCount(), before);
        element.waitState();
        EXPECT_EQ(waitPages(), 0) << "pass " << i;
    }
    // Nothing more received: the wait page after the time-out.
    clock.ms += 2001;
    // The bytes of the third round were noted at the current time of the test clock, so the 2001
    // ms count from there and pass the limit by 1 ms.
    element.waitState();
    EXPECT_EQ(waitPages(), 1);
    // The handler is a local of this test and the element belongs to the fixture, so the pointer
    // is withdrawn before the handler goes out of scope.
    element.useHandler(nullptr);
}

// The time-out runs from the later of the command and the last bytes: a
// step that the decoder answers from the GOP it holds sends nothing to the
// recorder, and a link that has been quiet for a while before it does not
// put the wait page over the picture at once.
TEST_F(ElementPeer, TheWaitStateTimesOutFromTheCommandOnAQuietLink)
{
    struct Case {
        const char* name;
        int64_t quietMs;         // since the last bytes, before the command
        int64_t afterCommandMs;  // the command unanswered this long
        int pages;
    };
    // The third row shows the rule best: 11000 ms have passed since the last bytes but only 1000
    // since the command, so no page is due. In the first row both times are 5001 ms and the page
    // comes.
    const Case cases[] = {
        {"just after the last bytes, unanswered past the time-out", 0, 5001, 1},
        {"long after the last bytes, answered at once", 10000, 20, 0},
        {"long after the last bytes, answered within the time-out", 10000, 1000, 0},
        {"long after the last bytes, unanswered past the time-out", 10000, 5001, 1},
    };
    live(1, false);
    ASSERT_TRUE(runUntil([&] { return pictures() >= 1; }));
    TestClock clock;
    element.setClock(clock.clock());
    TestHandler handler;
    handler.answerWith(&element.answers());
    element.useHandler(&handler);
    auto waitPages = [&] {
        int n = 0;
        for (int i = 0; i < element.answers().count(); ++i)
            n += element.answers().valueAt(i)->type == 8 && element.answers().dataAt(i)[0] == 17 ? 1 : 0;
        return n;
    };
    for (const Case& c : cases) {
        // Bytes arrive now (a picture asked for); the element notes them.
        const uint64_t before = element.communicator().receivedByteCount();
        ASSERT_TRUE(element.communicator().startLive(1, 1, 0, false, 0, true, 2, true, false));
        auto end = Clock::now() + std::chrono::seconds(5);
        while (element.communicator().receivedByteCount() == before && Clock::now() < end) {
            container.poll(false, true);
            element.communicator().sendReceive();
        }
        ASSERT_NE(element.communicator().receivedByteCount(), before) << c.name;
        // Ends the wait that the row before may have left open. The answers are cleared after the
        // pass, so a page from that row is not counted again.
        element.setDecoderReady(true);
        element.waitState();
        element.answers().removeAll();
        // Then nothing more arrives.
        clock.ms += c.quietMs;
        element.queueCommand(command(5), 1, true);
        element.waitState();
        // The used-up flag proves that the command went out and is now unanswered; without this a
        // row expecting no page would prove nothing.
        ASSERT_FALSE(element.decoderReady()) << c.name;
        clock.ms += c.afterCommandMs;
        element.waitState();
        EXPECT_EQ(waitPages(), c.pages) << c.name;
    }
    element.useHandler(nullptr);
}

TEST_F(ElementPeer, ADroppedConnectionFailsThePassAndTheArrayResetsTheElement)
{
    live(0, false);
    ASSERT_TRUE(runUntil([&] { return !playback->liveRequests().empty(); }));
    peer.closeConnection();
    // The condition is never true, so the call returns when a pass fails or after two seconds at
    // the latest. That the connection is closed is checked separately below.
    const bool failed = !runUntil([&] { return false; }, 2000);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(element.communicator().isConnectionOpen());
    // After reset() the element is like a fresh one: stopped, and due to build a new connection.
    element.reset();
    EXPECT_EQ(element.current().state(), 0);
    EXPECT_TRUE(element.restartConnection());
}

// The recorder port by mode and hybrid flag, and the saved port coming back.
TEST(ElementPorts, ModeAndHybridChooseThePort)
{
    Element element;
    element.attach(nullptr, nullptr, 1);
    // Makes one start with the given mode and hybrid flag and returns the port chosen for it. The
    // port is read before the disconnect, and the element goes back to state 0 so that the next
    // call is a new start. What stays between calls is the saved port.
    auto connectOnce = [&](int32_t mode, bool hybrid) {
        CUnitState& next = element.next();
        next.setState(1, false);
        next.setMode(mode);
        next.setHybrid(hybrid);
        next.setAddress("192.0.2.1");  // nobody answers
        element.run();
        const int port = element.communicator().port();
        element.communicator().disconnect();
        element.next().setState(0, true);
        element.run();
        return port;
    };
    // The order of the calls matters. Hybrid moves from 30000 to 40000 and saves 30000; the next
    // plain start takes that back and leaves -1, meaning nothing saved. Mode 3 uses 30004 and
    // saves 30000 again, which mode 1 then returns to.
    EXPECT_EQ(connectOnce(0, false), 30000);
    EXPECT_EQ(connectOnce(0, true), 40000);
    EXPECT_EQ(element.savedPort(), 30000);
    EXPECT_EQ(connectOnce(0, false), 30000) << "the saved port comes back";
    EXPECT_EQ(element.savedPort(), -1);
    EXPECT_EQ(connectOnce(3, false), 30004);
    EXPECT_EQ(element.savedPort(), 30000);
    EXPECT_EQ(connectOnce(1, false), 30000);
    element.setPortOverride(31234);
    EXPECT_EQ(connectOnce(0, true), 31234) << "useport wins";
}

}  // namespace

// A local GOP track's pictures go through the stream channel, never through
// the split's frame queue: the position that the channel reports after a
// command is what lets the next command go out.
TEST(LocalGopTrack, TheReportedPositionLetsTheNextCommandGo)
{
    oxtest::TempDir dir;
    std::vector<std::vector<uint8_t>> records;
    hdrtest::RecordOptions o;
    for (uint32_t g = 0; g < 3; ++g) {
        o.gopNumber = g;
        // Three records of three frames each, starting at 0, 3 and 6, so the positions run from 0
        // to 8 and the track end is 8.
        o.firstSequence = g * 3;
        records.push_back(hdrtest::buildRecord(std::vector<uint8_t>(8, 1),
                                               hdrtest::patternFrames({200, 90, 80}, static_cast<uint8_t>(g + 1)), o));
    }
    const std::string path = dir.file("track.h264");
    ASSERT_TRUE(localtest::writeTrack(path, "H264", records));
    Element element;
    element.next().setState(2, false);
    element.next().setLocalMedium(path);
    element.run();
    CLocalTrackPlayer& player = element.localPlayer();
    // Without GOP mode the pictures would not use the stream channel and the rest of the test
    // would say nothing about it.
    ASSERT_TRUE(player.gopMode());
    // The decoder: takes the GOPs and reports the picture each position shows.
    int slot = -1;
    // Plays the decoder's part. A GOP that is not appended sets the slot being shown, and each
    // position command is answered with that slot and the position asked for. Before the first
    // such GOP there is nothing to show, so positions are left unanswered.
    auto decode = [&] {
        for (const CDecoderCommand& c : player.channel().take()) {
            if (c.code == CDecoderCommand::kGopReady && !c.append)
                slot = c.slot;
            if (c.code == CDecoderCommand::kPosition && slot >= 0) {
                // The present report is copied, changed and set again, so its other fields keep
                // their values.
                auto report = player.channel().report();
                report.updated = 1;
                report.currentGop = slot;
                report.position = static_cast<int32_t>(c.index);
                player.channel().setReport(report);
            }
        }
    };
    // The opening's own commands, then the track end: each waits for the
    // decoder's word on the one before.
    element.queueCommand(command(8), 1, true);
    // The pass limit turns a command that is stuck into a failed check and not an endless loop. In
    // each pass the element sends first and the decoder answers after, so the next pass can send
    // the following command.
    for (int pass = 0; pass < 20 && player.trackPosition() != 8; ++pass) {
        element.run();
        decode();
        element.answers().removeAll();
    }
    EXPECT_EQ(player.trackPosition(), 8) << "the track end was never sent";
}

}  // namespace com_element_test
