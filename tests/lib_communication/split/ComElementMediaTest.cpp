// Live cameras of an H.264 recorder through the split's media source,
// against the recorder peer: the source logs in beside the recorder, a
// media-source camera starts on it, new stream settings go out after five
// live passes, a camera the recorder streams itself is announced by
// (18, 84-86), and switching the camera off stops the source and the
// recorder's camera stream. Without a media source the recorder's own live
// request serves the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "SplitTestSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/split/stream/SplitMediaSource.h"
#include "protocol/RecorderDeviceInfo.h"
#include "protocol/ValueList.h"
#include "platform/kernel/Mutex.h"

namespace com_element_media_test {

namespace {

using oxpeer::Request;

class FakeSource : public ISplitMediaSource {
public:
    void setAddress(const std::string& address) override { log.push_back("address " + address); }
    // The first user and password are logged and the second pair is ignored. An empty user leaves
    // two spaces in the line, as in "login  geheim".
    int32_t login(const std::string& user0, const std::string& password0, const std::string&,
                  const std::string&) override
    {
        log.push_back("login " + user0 + " " + password0);
        return 0;
    }
    bool connect(uint32_t flags) override
    {
        log.push_back("connect " + std::to_string(flags));
        return true;
    }
    bool startCamera(int32_t camera, const std::string&, const std::string& server, uint32_t flags, int32_t,
                     int32_t) override
    {
        log.push_back("start " + std::to_string(camera) + " " + std::to_string(flags) + " " + server);
        return startResult;
    }
    void stop(bool restart) override { log.push_back("stop " + std::to_string(restart)); }
    // Hands out the oldest queued answer and remembers it in m_current, because passAnswer gets no
    // value of its own. The data is emptied, so these answers carry an id and nothing else.
    bool nextAnswer(CValue& value, std::string& data) override
    {
        if (queued.empty())
            return false;
        m_current = queued.front();
        queued.pop_front();
        value = m_current;
        data.clear();
        return true;
    }
    // Forwards the answer last taken by nextAnswer, so it has a meaning only after that call
    // returned true.
    void passAnswer(CValueList& answers) override { answers.add(m_current.type, m_current.id, 0, nullptr); }
    uint32_t capabilities() const override { return caps; }
    int32_t queueLength() const override { return 0; }
    void process() override { ++processed; }

    bool logged(const std::string& line) const
    {
        for (const std::string& l : log)
            if (l == line)
                return true;
        return false;
    }
    // rfind with position 0 matches at the start of the line alone, which makes this a prefix
    // test.
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& l : log)
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::string> log;
    std::deque<CValue> queued;
    // Read afresh on each capabilities() call, so a test can change it between two passes.
    uint32_t caps = 0;
    bool startResult = true;
    int processed = 0;

private:
    CValue m_current{};
};

class MediaSourceLive : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rec.start("3.15.2")) << rec.peer.lastError(); }
    void TearDown() override
    {
        // The element lets go of its connection first, then its socket leaves the container, and
        // the recorder it talked to is stopped last.
        element.reset();
        container.RemoveSocket(element.communicator().mainSocket());
        rec.stop();
    }
    // State 1, live on `camera`, with or without the media source.
    void connect(int32_t camera, bool withSource = true, int32_t camerasFlags = 0)
    {
        element.attach(nullptr, nullptr, 2);
        // The source has to be known before the element is sent to the recorder, because the login
        // to it is expected by the time connect() returns.
        if (withSource)
            element.setMediaSource(&source);
        splittest::toPeer(element, container, rec.peer.port(), 0, camera);
        // Sets the camera a second time, now with its flags, which toPeer is not given.
        element.next().setCamera(camera, camerasFlags);
        // A ready session is not enough for the tests: settling lets the passes that follow it,
        // such as the start of the camera, finish before anything is counted.
        ASSERT_TRUE(runUntil([&] { return element.communicator().isSessionReady(); }));
        ASSERT_TRUE(settle());
    }
    bool pass() { return passes.pass(); }
    bool runUntil(const std::function<bool()>& done) { return passes.runUntil(done); }
    bool settle() { return passes.settle(); }
    size_t requests(uint16_t target, uint16_t com)
    {
        size_t n = 0;
        for (const Request& r : rec.peer.requests())
            n += r.target == target && r.com == com ? 1 : 0;
        return n;
    }
    // Searches the answers without removing them, so a test empties the list first when it wants
    // to know what one pass posted.
    bool answered(int32_t type, int32_t id)
    {
        for (int i = 0; i < element.answers().count(); ++i)
            if (element.answers().valueAt(i)->type == type && element.answers().valueAt(i)->id == id)
                return true;
        return false;
    }

    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    CSocketContainer container;
    CComElement element;
    FakeSource source;
    splittest::ElementPasses passes{container, element, rec.peer};
};

TEST_F(MediaSourceLive, AMediaSourceCameraStartsOnTheSourceBesideTheRecorder)
{
    connect(1);
    ASSERT_TRUE(element.communicator().stateRecord()->GetH264Flag());
    EXPECT_TRUE(source.logged("address 127.0.0.1"));
    // The two spaces are intended: the user is empty and the password follows it.
    EXPECT_TRUE(source.logged("login  geheim"));
    EXPECT_TRUE(element.isH264Camera());
    EXPECT_EQ(element.liveCameraKind(1), CComElement::LiveCamera::kMediaSource);
    // An assert on exactly one start, so a camera started again in a later pass would fail here.
    // The flags below are 2 + 128 = 130.
    ASSERT_EQ(source.count("start "), 1u);
    // Video (2) of a camera whose stream carries no sound (128).
    EXPECT_TRUE(source.logged("start 1 130 127.0.0.1")) << source.log.back();
    EXPECT_EQ(requests(2, 4), 0u) << "no live request of the recorder's own";
    EXPECT_GT(source.processed, 0) << "the source works each live pass";
}

TEST_F(MediaSourceLive, WithoutAMediaSourceTheRecorderServesTheCamera)
{
    connect(1, false);
    EXPECT_FALSE(element.isH264Camera());
    EXPECT_EQ(element.liveCameraKind(1), CComElement::LiveCamera::kPlain);
    // The fixture's source exists but was not handed to the element, so an empty log shows that
    // nothing reached it.
    EXPECT_TRUE(source.log.empty());
}

TEST_F(MediaSourceLive, NewStreamSettingsGoOutAfterFiveLivePasses)
{
    connect(1);
    // The description counts cameras from 1, the split from 0: camera 1 of connect() is number 2
    // here.
    const CCameraEntry* camera = element.communicator().stateRecord()->FindCamera(2);
    ASSERT_NE(camera, nullptr);
    const CStreamParams& now = camera->GetStreamParams(0);
    // The same settings as the camera's: (18, 86), nothing sent.
    CUnitState::Streaming same{now.formatCode, now.pictureRate, static_cast<int32_t>(now.bitRate), 0};
    element.next().setStreaming(same);
    // The countdown starts at five and loses one per live pass. Four passes leave 1 with the
    // settings still pending, and the fifth brings the decision.
    for (int i = 0; i < 4; ++i) {
        element.answers().removeAll();
        ASSERT_TRUE(pass());
        EXPECT_TRUE(element.streamSettingsPending()) << i;
    }
    EXPECT_EQ(element.streamSettingsCountdown(), 1);
    // Emptied once more, so the (18, 86) found below must come from the fifth pass.
    element.answers().removeAll();
    ASSERT_TRUE(pass());
    EXPECT_TRUE(answered(18, 86));
    EXPECT_EQ(requests(2, 27), 0u);
    // Other settings: sent as the camera's new stream parameters.
    CUnitState::Streaming other = same;
    // A different bit rate is enough to make the settings differ from the camera's, so this time a
    // (2, 27) request goes out instead of the (18, 86) answer.
    other.bitRate += 500;
    element.next().setStreaming(other);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pass());
    EXPECT_FALSE(element.streamSettingsPending());
    ASSERT_TRUE(rec.peer.waitForRequests(rec.peer.requestCount(), 2000));
    ASSERT_TRUE(runUntil([&] { return requests(2, 27) == 1; }));
}

TEST_F(MediaSourceLive, ABrokenStreamSendsItsSettingsAgainWhenTheSourceAllowsIt)
{
    connect(1);
    struct Case {
        uint32_t caps;
        bool restarts;
    };
    // The case without a restart comes first, while the countdown still stands at 0; the second
    // case leaves it running. The capability that decides is bit 4, value 16.
    for (const Case c : {Case{0, false}, Case{1u << 4, true}}) {
        SCOPED_TRACE(c.caps);
        source.caps = c.caps;
        CValue broken{};
        broken.type = 0;
        broken.id = 26;
        // The source reports (0, 26) in the next pass. Without the capability the element hands it
        // on through passAnswer, so it shows up among the answers; with it, the element keeps the
        // answer and starts the countdown.
        source.queued.push_back(broken);
        element.answers().removeAll();
        ASSERT_TRUE(pass());
        // The value is read after the pass that took the answer, with 3 still to go.
        EXPECT_EQ(element.streamSettingsCountdown(), c.restarts ? 3 : 0);
        EXPECT_EQ(answered(0, 26), !c.restarts) << "passed on unless it restarts";
    }
}

TEST_F(MediaSourceLive, ACameraTheRecorderStreamsItselfIsAnnouncedFirst)
{
    // Camera 0 streams through the recorder (its stream flag) and the split
    // does not ask for the flag's exception.
    connect(0);
    // Idle here means that the recorder has been asked for the stream but nothing has been started
    // on the source yet. The announcement ends this state.
    ASSERT_TRUE(element.streamPlayerIdle());
    // The recorder gets one (2, 25) request, and until it announces the stream the source must see
    // no start.
    ASSERT_TRUE(runUntil([&] { return requests(2, 25) == 1; }));
    EXPECT_EQ(source.count("start "), 0u);
    struct Case {
        int32_t id;
        const char* flags;
    };
    // Camera 0's stream carries no sound: 130 for an announced stream.
    for (const Case c : {Case{85, "133"}, Case{84, "130"}}) {
        SCOPED_TRACE(c.id);
        element.answers().removeAll();
        // The announcement is put straight into the element's answers, as if the recorder had sent
        // it, and the next pass acts on it.
        element.answers().add(18, c.id, 0, nullptr);
        ASSERT_TRUE(pass());
        // Only the beginning of the line is compared, so the server at its end does not matter.
        EXPECT_EQ(source.log.back().rfind(std::string("start 0 ") + c.flags, 0), 0u) << source.log.back();
        EXPECT_FALSE(element.streamPlayerIdle());
        // Another announcement is not taken while nothing waits for one.
        element.answers().removeAll();
        element.answers().add(18, 86, 0, nullptr);
        // Taken before the pass, because the number of starts grows with each case; what counts is
        // that the pass adds none.
        const size_t starts = source.count("start ");
        ASSERT_TRUE(pass());
        EXPECT_EQ(source.count("start "), starts);
        // The camera switched on again is asked of the recorder anew.
        element.next().setCamera(0, 0);
        // Setting the same camera again brings the element back to waiting, which the next case
        // needs. The answers are emptied on each check so that the (18, 86) added above cannot
        // linger and be taken as the new announcement.
        ASSERT_TRUE(runUntil([&] {
            element.answers().removeAll();
            return element.streamPlayerIdle();
        }));
    }
}

TEST_F(MediaSourceLive, SwitchingTheCameraOffStopsTheSourceAndTheCameraStream)
{
    connect(1);
    // Camera -1 stands for no camera.
    element.next().setCamera(-1, 0);
    ASSERT_TRUE(pass());
    // The 1 is the restart argument, a true written as a number.
    EXPECT_TRUE(source.logged("stop 1"));
    // Settings still waiting for their countdown are dropped together with the camera.
    EXPECT_FALSE(element.streamSettingsPending());
    ASSERT_TRUE(runUntil([&] { return requests(2, 26) == 1; })) << "the recorder stops camera 1's stream";
}

}  // namespace

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// The answers that tie the element to the transparent serial channel of the
// external control panel: an opened channel queues the serial data command
// (and the relay to close on connect), a lost or released port gives the
// channel up. Only the split that owns the channel acts.
class TransparentChannelAnswers : public testing::Test {
protected:
    // Builds the full tree from the built-in script and makes split 3 the owner of the channel,
    // the same number the element is attached with. Each test starts from this owned state and
    // changes the owner when it needs a foreign channel.
    void SetUp() override
    {
        const std::string script(ox::builtInTreeScript());
        ASSERT_TRUE(parseTreeScript(tree, script.c_str(), script.size()));
        element.attach(nullptr, nullptr, 3);
        element.setTree(&tree);
        // Takes and releases the tree lock itself, so it is called before the lock below is held.
        owner(3);
        TreeLock lock(tree);
        CTreeNode* splits = value("Runtime/SplitList");
        // The children are numbered from 0, so the list grows until number 3 exists. The child
        // count serves as the next free number.
        while (splits->childCount() <= 3)
            ASSERT_NE(tree.createNumberedChild(splits, splits->childCount()), nullptr);
        ASSERT_NE(useChannel(), nullptr);
        value("Programm/Configuration/ExternControlPanel/ComPortRecorder")->setInt(2);
        useChannel()->setInt(1);
    }
    CTreeNode* value(const char* path) { return findNodeByPath(tree.root(), path); }
    CTreeNode* useChannel() { return findNodeByPath(value("Runtime/SplitList")->item(3), "useTransChannel"); }
    // Writes the split that holds the channel. When the channel is given up, the element sets this
    // value to -1.
    void owner(int32_t split)
    {
        TreeLock lock(tree);
        value("Runtime/General/isTransChan")->setInt(split);
    }
    int32_t read(CTreeNode* node)
    {
        TreeLock lock(tree);
        return node->getInt();
    }
    // Runs one pass on a single answer and returns the queued commands as pairs of code and word
    // 6. Commands and answers are cleared beforehand and not afterwards, so the result belongs to
    // this answer alone and the caller can still look at element.commands().
    std::vector<std::pair<int32_t, int32_t>> answer(int32_t type, int32_t id)
    {
        element.clearCommands();
        element.answers().removeAll();
        element.answers().add(type, id, 0, nullptr);
        EXPECT_TRUE(element.run());
        std::vector<std::pair<int32_t, int32_t>> queued;
        for (const CCommandSnapshot& c : element.commands())
            queued.emplace_back(c.code(), c.words[6]);
        return queued;
    }

    oxtest::ScopedDataHome home;
    CDataTree tree;
    CComElement element;
};

TEST_F(TransparentChannelAnswers, AnOpenedChannelQueuesTheSerialDataAndTheRelay)
{
    using Queued = std::vector<std::pair<int32_t, int32_t>>;
    element.setRelayOnConnect(4);
    // The shift binds before the or, so the word is 2 + 256 = 258. Command 42 comes first and the
    // relay command 40 second, with relay number 4 in its word 6.
    EXPECT_EQ(answer(16, 72), (Queued{{42, 2 | 1 << 8}, {40, 4}}));
    // Guards the index below, which reads the commands left by the last answer() call.
    ASSERT_EQ(element.commands().size(), 2u);
    EXPECT_EQ(element.commands()[1].words[7], 1) << "relay on";
    EXPECT_EQ(answer(16, 5), (Queued{{42, 2 | 1 << 8}})) << "the relay only when the channel opens";
    // With -1 no relay is set, so an opened channel queues the serial data alone.
    element.setRelayOnConnect(-1);
    EXPECT_EQ(answer(16, 72), (Queued{{42, 2 | 1 << 8}}));
    // The element is still attached as split 3, so with owner 1 the same answer must queue
    // nothing.
    owner(1);
    EXPECT_TRUE(answer(16, 72).empty()) << "another split's channel";
}

// Runs each code twice, first with a foreign owner and then with this split as owner. These
// answers have type 0: a 72 of type 16 opens the channel, a 72 of type 0 gives it up, so the type
// decides as much as the id.
TEST_F(TransparentChannelAnswers, ALostOrReleasedPortGivesTheChannelUp)
{
    for (int32_t code : {72, 73}) {
        SCOPED_TRACE(code);
        owner(1);
        {
            TreeLock lock(tree);
            // The round before ended with this at 0, so it is set again; otherwise the check that
            // it stays at 1 would fail for the second code.
            useChannel()->setInt(1);
        }
        answer(0, code);
        EXPECT_EQ(read(value("Runtime/General/isTransChan")), 1) << "another split's channel stays";
        EXPECT_EQ(read(useChannel()), 1);
        owner(3);
        answer(0, code);
        // Giving up clears both places: the shared owner goes to -1 and the split's own
        // useTransChannel to 0.
        EXPECT_EQ(read(value("Runtime/General/isTransChan")), -1);
        EXPECT_EQ(read(useChannel()), 0);
    }
}

}  // namespace

namespace {

// From protocol level 20 the live camera's stream answers reach the
// processor's receive step in each live pass.
TEST(LiveStreamLevels, StreamAnswersOfALiveCameraReachTheProcessor)
{
    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    ASSERT_TRUE(rec.start("MPG1.0.20")) << rec.peer.lastError();
    CSocketContainer container;
    {
        // The inner block ends the element and its passes while the container and the recorder
        // they refer to still exist.
        CComElement element;
        splittest::ElementPasses passes{container, element, rec.peer};
        element.attach(nullptr, nullptr, 2);
        element.next().setCommanding(false);
        splittest::toPeer(element, container, rec.peer.port(), 0, 0);
        ASSERT_TRUE(passes.runUntil([&] { return element.communicator().isSessionReady(); }));
        ASSERT_TRUE(passes.settle());
        ASSERT_GE(element.communicator().protocolLevel(), 20);
        // The leading 7 is what the processor has to show as its answer kind after the pass.
        const uint8_t answer[8] = {7, 0, 0, 0, 1, 0, 0, 0};
        element.communicator().streamList().add(12, 0, sizeof answer, answer);
        ASSERT_TRUE(passes.pass());
        // An empty list shows that the receive step took the answer out, and the kind below shows
        // that it was read as well.
        EXPECT_EQ(element.communicator().streamList().count(), 0);
        EXPECT_EQ(element.processor().stream().answerKind, 7);
        // The same order as in the fixture's TearDown, done by hand because a plain TEST has none.
        element.reset();
        container.RemoveSocket(element.communicator().mainSocket());
    }
    rec.stop();
}

}  // namespace

namespace {

// How a live camera reaches the split, by the recorder's description.
TEST(LiveCameraKinds, TheDescriptionAndTheMediaSourceDecide)
{
    using Kind = CComElement::LiveCamera;
    struct Case {
        const char* name;
        uint8_t h264;
        int32_t codecFlags;
        // 0xFF is a marker of this table and is not passed on: with it no camera entry is added,
        // and the camera still counts as a media-source camera.
        uint32_t entryFlags;  // of camera number 3 (index 2); 0xFF: no entry
        bool source;
        Kind kind;
        bool h264Camera;
    };
    // Each row changes one thing against the second one. The mask 0x3 has just its two lowest bits
    // set, so camera index 2 falls outside it, while 0xFFFFFF covers it. Entry flag 0x4 turns the
    // camera into one the recorder streams itself, which still counts as an H.264 camera.
    const Case cases[] = {
        {"no H.264 recorder", 0, 0xFFFFFF, 0, true, Kind::kPlain, false},
        {"media-source camera", 1, 0xFFFFFF, 0, true, Kind::kMediaSource, true},
        {"without a media source", 1, 0xFFFFFF, 0, false, Kind::kPlain, false},
        {"camera outside the mask", 1, 0x3, 0, true, Kind::kPlain, false},
        {"stream camera", 1, 0xFFFFFF, 0x4, true, Kind::kStream, true},
        {"camera without entry", 1, 0xFFFFFF, 0xFF, true, Kind::kMediaSource, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new element per case, so that no description or source is left from the row before.
        CComElement element;
        FakeSource source;
        if (c.source)
            element.setMediaSource(&source);
        CRecorderDeviceInfo& info = *element.communicator().stateRecord();
        info.SetH264Flag(c.h264);
        info.SetCodecFlags(c.codecFlags);
        if (c.entryFlags != 0xFF) {
            ASSERT_TRUE(info.AddCamera(3, "Tor", c.entryFlags));
        }
        // Set in the current state, not the next one: no pass runs here that would carry it over,
        // and isH264Camera takes no camera argument.
        element.current().setCamera(2, 0);
        EXPECT_EQ(element.liveCameraKind(2), c.kind);
        EXPECT_EQ(element.isH264Camera(), c.h264Camera);
        // Holds in each row, even where the recorder and the source would allow a media-source
        // camera.
        EXPECT_EQ(element.liveCameraKind(-1), Kind::kPlain) << "no camera";
    }
}

}  // namespace

}  // namespace com_element_media_test
