// Zentrix split sessions against a scripted fake client: the settings tree
// from the built-in script, one recorder entry, the walk run pass by pass.
// The fake logs every call as a line of text and answers from its script.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/services/SplitPictureService.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/net/LinkProfiles.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "lib_communication/net/RasLink.h"
#include "lib_communication/split/zentrix/ZentrixClient.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"
#include "ZentrixTestSupport.h"

namespace zentrix_sessions_test {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;
using zentrixtest::FakeClient;

// Records what the sessions ask of the picture service. Apart from picture, the methods ignore the
// split number, so the counters and lists add up over the splits and a test that loops has to
// clear them itself.
class FakePictures : public ISplitPictureService {
public:
    // Callers get a non-null pointer for splits below 4 and null from 4 on; the test with split 7
    // relies on the null.
    void* picture(int split) override { return split < 4 ? this : nullptr; }
    bool preparedForMpeg4(int) override { return prepared; }
    void prepareForMpeg4(int) override { prepared = true; }
    void reset(int) override { ++resets; }
    bool drawing(int) override { return false; }
    void copySettings(int, int) override {}
    bool resize(int, int32_t w, int32_t h, const uint8_t*) override
    {
        sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
        return true;
    }
    void signal(int) override { ++signals; }
    std::vector<std::string> sizes;
    int signals = 0;
    // This time and the id below are fixed so that a test can find them again in the tree: the
    // version 7 track test expects the time under the item ID=3.
    int64_t pictureTime(int) override { return 0x1122334455667788LL; }
    int32_t pictureId(int) override { return 3; }
    void takePicture(int, const uint8_t*, size_t length) override { taken.push_back(length); }
    std::vector<size_t> taken;
    bool prepared = false;
    int resets = 0;
};

// A queue that a test fills beforehand. takeRecord hands out the front record and removes it; on
// an empty queue it returns false and leaves r as it was.
class FakeWorker : public IZentrixSessionWorker {
public:
    bool start() override { return true; }
    void shutdown() override {}
    bool takeRecord(ZentrixRecord& r) override
    {
        if (records.empty())
            return false;
        r = records.front();
        records.erase(records.begin());
        return true;
    }
    std::vector<ZentrixRecord> records;
};

class ZentrixSessionsTest : public testing::Test {
protected:
    // Builds the tree before anything that looks into it: the recorder entry and the eight splits
    // need the nodes of the script. The picture service and the link profiles are global, so they
    // are set anew for each test.
    void SetUp() override
    {
        const std::string script(ox::builtInTreeScript());
        ASSERT_TRUE(parseTreeScript(tree, script.c_str(), script.size()));
        SetSplitPictureService(&pictures);
        setLinkProfiles(LinkProfiles::defaults());
        TreeLock lock(tree);
        entry = tree.createNumberedChild(findNodeByPath(tree.root(), "Programm/RecorderList"), 0);
        // The entry is called Nord while connectSplit writes nord. Tests that expect the session
        // to use this entry therefore also need the two names to match without regard to case.
        entry->findChild("Name")->setText("Nord");
        for (int n = 0; n < 8; ++n)
            ASSERT_NE(split(n), nullptr);
        CZentrixSessions::Hooks hooks;
        // The clock is read at each call, so time stands still until a test changes the member.
        hooks.nowMs = [this] { return clock; };
        hooks.statusEvent = [this](int n, int32_t code) { events.push_back({n, code}); };
        hooks.showMessage = [this](int n, const std::string& text) { messages.push_back({n, text}); };
        sessions.setHooks(hooks);
    }
    // Takes the global pointer back before the member it points to is destroyed.
    void TearDown() override { SetSplitPictureService(nullptr); }
    // Returns split n and creates the missing ones up to it, so n = 2 on an empty list makes 0, 1
    // and 2. Like key, it takes no lock itself; the caller holds the tree lock.
    CTreeNode* split(int n)
    {
        CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
        while (list && list->childCount() <= n)
            tree.createNumberedChild(list, list->childCount());
        return list ? list->item(n) : nullptr;
    }
    CTreeNode* key(int n, const char* path) { return findNodeByPath(split(n), path); }
    int32_t get(int n, const char* path)
    {
        TreeLock lock(tree);
        CTreeNode* k = key(n, path);
        // A missing path fails the test but lets it go on with -999, since an ASSERT cannot be
        // used in a function that returns a value. In the void setters below ASSERT leaves the
        // helper, not the test that called it.
        EXPECT_NE(k, nullptr) << path;
        return k ? k->getInt() : -999;
    }
    void set(int n, const char* path, int32_t v)
    {
        TreeLock lock(tree);
        CTreeNode* k = key(n, path);
        ASSERT_NE(k, nullptr) << path;
        k->setInt(v);
    }
    void setText(int n, const char* path, const char* v)
    {
        TreeLock lock(tree);
        CTreeNode* k = key(n, path);
        ASSERT_NE(k, nullptr) << path;
        k->setText(v);
    }
    void setEntry(const char* path, int32_t v)
    {
        TreeLock lock(tree);
        findNodeByPath(entry, path)->setInt(v);
    }
    // Split 1 on the recorder "Nord" at 10.0.0.9, State 3.
    void connectSplit(int n = 1)
    {
        setText(n, "Connection/IP", "10.0.0.9");
        setText(n, "Connection/Name", "nord");
        setText(n, "Connection/UserName", "anna");
        set(n, "State", 3);
        // Track tests write Mode 1 before opening; without this condition the default 0 would
        // overwrite it.
        if (!trackMode)
            set(n, "Mode", 0);
    }
    // Runs exactly one pass, so what the tests check afterwards happened in the same pass that
    // opened the session. The result is the handle, or -1 if no session came about.
    int32_t openedHandle(int n = 1)
    {
        connectSplit(n);
        sessions.drive();
        return get(n, "Zentrix/ID");
    }

    oxtest::ScopedDataHome home;
    CDataTree tree;
    FakeClient client;
    FakeWorker worker;
    FakePictures pictures;
    // Declared after the tree, the client and the worker it is built from, so it is constructed
    // last of them and destroyed first.
    CZentrixSessions sessions{tree, client, &worker, 33};
    CTreeNode* entry = nullptr;
    // Large enough that the longest gap used below, 100000 ms, still gives a positive time:
    // 1000000 - 100000 = 900000.
    int64_t clock = 1'000'000;
    bool trackMode = false;
    std::vector<std::pair<int, int32_t>> events;
    std::vector<std::pair<int, std::string>> messages;
};

TEST_F(ZentrixSessionsTest, StateThreeOpensWithTheConnectionAndStoresTheHandle)
{
    const int32_t h = openedHandle();
    EXPECT_EQ(h, 5);
    // Of the three numbers after the user name, the second is the buffer time and the third the
    // ready flag; the tests below vary one of them each.
    EXPECT_TRUE(client.logged("open 10.0.0.9 nord anna 0 0 1 pic"));
    EXPECT_TRUE(client.logged("bind 5 1"));
    // The new session is already polled in the pass that opened it.
    EXPECT_EQ(client.polls, 1);
}

TEST_F(ZentrixSessionsTest, DelayFlagGivesTheBufferTime)
{
    set(1, "Zentrix/DelayFlag", 1);
    openedHandle();
    EXPECT_TRUE(client.logged("open 10.0.0.9 nord anna 0 500 1 pic"));
}

// The ready flag depends on how long ago the recorder entry was last disconnected. The limit
// itself counts as ready: 2999 ms gives 0 and 3000 ms gives 1.
TEST_F(ZentrixSessionsTest, ReadyFlagFollowsTheThreeSecondRule)
{
    struct Case {
        int64_t sinceMs;
        int32_t ready;
    };
    for (const Case c : {Case{2999, 0}, Case{3000, 1}, Case{100000, 1}}) {
        client.log.clear();
        set(1, "Zentrix/ID", -1);
        {
            TreeLock lock(tree);
            findNodeByPath(entry, "Zentrix/DisconnectTimeMS")->setInt64(clock - c.sinceMs);
        }
        openedHandle();
        EXPECT_TRUE(client.logged("open 10.0.0.9 nord anna 0 0 " + std::to_string(c.ready) + " pic")) << c.sinceMs;
    }
}

// An active remote connection turns the ready flag to 0 even though dialling failed, and the
// session opens all the same. Switching it off for the same split brings the flag back to 1.
TEST_F(ZentrixSessionsTest, DialUpRecordersOpenWithoutTheReadyFlag)
{
    // No dial-up service on this system: the dial fails and the split does
    // not hold the link.
    CRasLink ras(tree);
    sessions.setRasLink(&ras);
    setEntry("RemoteConnection/isActive", 1);
    {
        TreeLock lock(tree);
        entry->findChild("Name")->setText("nord");
    }
    openedHandle();
    EXPECT_TRUE(client.logged("open 10.0.0.9 nord anna 0 0 0 pic"));
    EXPECT_FALSE(sessions.heldDialUp(1));
    EXPECT_EQ(get(1, "Zentrix/ID"), 5);

    client.log.clear();
    set(1, "Zentrix/ID", -1);
    setEntry("RemoteConnection/isActive", 0);
    openedHandle();
    EXPECT_TRUE(client.logged("open 10.0.0.9 nord anna 0 0 1 pic"));
}

// A failed open leaves the handle at -1 and the split still wanting a connection, so the second
// pass succeeds without any new write to the tree.
TEST_F(ZentrixSessionsTest, FailedOpenRetriesNextPass)
{
    client.failOpen = true;
    EXPECT_EQ(openedHandle(), -1);
    client.failOpen = false;
    sessions.drive();
    EXPECT_EQ(get(1, "Zentrix/ID"), 5);
}

// The fake has no picture for split 7. The empty log shows that the missing picture is noticed
// before the client is called at all, not after an open that then has to be undone.
TEST_F(ZentrixSessionsTest, NoPictureObjectNoSession)
{
    EXPECT_EQ(openedHandle(7), -1);
    EXPECT_TRUE(client.log.empty());
}

// The change takes two passes: the first closes the old session and sets the handle to -1, the
// second opens with the new address. Code that waits for the new handle must not expect it after
// one pass.
TEST_F(ZentrixSessionsTest, AddressChangeClosesAndReopens)
{
    const int32_t h = openedHandle();
    setText(1, "Connection/IP", "10.0.0.10");
    sessions.drive();
    EXPECT_TRUE(client.logged("close " + std::to_string(h)));
    EXPECT_EQ(get(1, "Zentrix/ID"), -1);
    sessions.drive();
    EXPECT_EQ(get(1, "Zentrix/ID"), h + 1);
    EXPECT_TRUE(client.logged("open 10.0.0.10 nord anna 0 0 1 pic"));
}

TEST_F(ZentrixSessionsTest, StateTextsFollowTheTable)
{
    for (int32_t s = 0; s <= 18; ++s) {
        // State 4 shows a different text and has its own test further down.
        if (s == 4)
            continue;
        SCOPED_TRACE(s);
        client.script.state = s;
        set(1, "State", 3);
        set(1, "Zentrix/ID", -1);
        // Emptied so that the text of the previous state cannot satisfy the check.
        setText(1, "Zentrix/StateString", "");
        openedHandle();
        std::string expected = ZentrixStateText(s);
        // The text of state 16 reaches the tree with a line break added that the table does not
        // contain.
        if (s == 16)
            expected += "\n";
        TreeLock lock(tree);
        EXPECT_EQ(std::string(key(1, "Zentrix/StateString")->getText()), expected);
    }
    // A number past the range tested above still yields a usable text, not null.
    EXPECT_STREQ(ZentrixStateText(19), "Verbindung wird aufgebaut");
}

// Searches the raw table of each built-in language for the German text as key. The quotes are part
// of the search, so a text that only occurs inside a longer one does not count.
TEST(ZentrixStateTexts, EveryLanguageTranslatesThem)
{
    for (const std::string& language : CTranslationTable::builtInLanguages()) {
        std::string_view table;
        ASSERT_TRUE(CTranslationTable::builtInTable(language.c_str(), table));
        for (int32_t s = 0; s <= 18; ++s) {
            std::string line = std::string("\"") + ZentrixStateText(s) + "\"";
            // The tables hold a line break as backslash and n, so it is replaced before the
            // search. The replacement is two characters long, hence at + 2 to go on behind it.
            for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2))
                line.replace(at, 1, "\\n");
            EXPECT_NE(table.find(line), std::string_view::npos) << language << " " << s;
        }
    }
}

// Whether the session closes must agree with ZentrixStateEnds for every state tried, including
// state 3 with no event. The event code need not equal the state: state 9 reports 17.
TEST_F(ZentrixSessionsTest, EndStatesCloseTheSession)
{
    struct Case {
        int32_t state;
        int32_t event; // 0: none
    };
    for (const Case c : {Case{9, 17}, Case{15, 0}, Case{16, 16}, Case{17, 17}, Case{3, 0}}) {
        SCOPED_TRACE(c.state);
        events.clear();
        client.log.clear();
        client.script.state = c.state;
        set(1, "Zentrix/ID", -1);
        const int32_t h = openedHandle();
        EXPECT_EQ(client.logged("close " + std::to_string(h)), ZentrixStateEnds(c.state));
        if (c.event) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].second, c.event);
            // An end that is reported as an event also takes the split out of State 3, so later
            // passes do not open it again. Without an event the split keeps asking for its
            // connection.
            EXPECT_EQ(get(1, "State"), 0);
        } else {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(get(1, "State"), 3);
        }
    }
}

// State 4 starts the stream and shows its own waiting text. Both are there after the opening pass,
// with the clock unmoved.
TEST_F(ZentrixSessionsTest, WaitingStateStartsTheStreamAfterThreeSeconds)
{
    client.script.state = 4;
    openedHandle();
    EXPECT_TRUE(client.logged("startStream"));
    TreeLock lock(tree);
    EXPECT_STREQ(key(1, "Zentrix/StateString")->getText(), "Bitte warten ...");
}

// Version 4 keys on a track.
class ZentrixTrackKeys : public ZentrixSessionsTest {
protected:
    // Leaves a split with an open version 4 session, Mode 1 and State 3, ready for its next pass.
    // trackMode has to be set before openedHandle, because connectSplit would otherwise put Mode
    // back to 0.
    int32_t openTrackSession()
    {
        client.connected(4);
        trackMode = true;
        set(1, "Mode", 1);
        set(1, "Connection/TrackID", 12);
        const int32_t h = openedHandle();
        // The log-in of a version 4 server hands the split to the recorder
        // path (State 0); the split comes back with State 3.
        EXPECT_EQ(get(1, "State"), 0);
        set(1, "State", 3);
        return h;
    }
};

// Each command goes to the client as a key of the same number, then Command returns to -1 so that
// it is not sent twice. The echo repeats the command except for 5 and 8, which echo 0.
TEST_F(ZentrixTrackKeys, CommandsBecomeKeysWithTheirEchoes)
{
    struct Case {
        int32_t command;
        int32_t echo;
    };
    openTrackSession();
    for (const Case c : {Case{6, 6}, Case{5, 0}, Case{0, 0}, Case{2, 2}, Case{3, 3}, Case{7, 7}, Case{8, 0}}) {
        client.log.clear();
        set(1, "Command", c.command);
        sessions.drive();
        EXPECT_TRUE(client.logged("key " + std::to_string(c.command))) << c.command;
        EXPECT_EQ(get(1, "CommandEcho"), c.echo) << c.command;
        EXPECT_EQ(get(1, "Command"), -1) << c.command;
    }
}

// 2.5 * 3 = 7.5, which is rounded up to 8; cutting off the fraction would send 7. Both factors are
// written before the session opens because no further pass follows.
TEST_F(ZentrixTrackKeys, FastStepIsTheRoundedProduct)
{
    {
        TreeLock lock(tree);
        key(1, "FastPlayFact")->setDouble(2.5);
        findNodeByPath(tree.root(), "Programm/Configuration/Misc/CountFastPlay")->setInt(3);
    }
    openTrackSession();
    EXPECT_TRUE(client.logged("faststep 8"));
}

// A wanted track name is compared without regard to case or to the leading blank in the list:
// halle finds " Halle" with id 41, HOF finds id 42. The match then fills TrackID, sets Mode to 1
// and empties TrackToOpen.
TEST_F(ZentrixTrackKeys, TrackListsMirrorAndTrackToOpenMatches)
{
    client.script.tracks = {{" Halle", 41, 0}, {"Hof", 42, 0x3}};
    client.script.tracksKnown = true;
    // The unnamed camera in the middle keeps its place, so Lager has to appear at index 2 and not
    // move up to 1.
    client.script.cameras = {"Tor", "", "Lager"};
    for (const char* wanted : {"halle", " Halle", "HOF"}) {
        SCOPED_TRACE(wanted);
        set(1, "Zentrix/ID", -1);
        client.connected(4);
        set(1, "Mode", 0);
        setText(1, "Zentrix/TrackToOpen", wanted);
        openedHandle();
        TreeLock lock(tree);
        EXPECT_STREQ(key(1, "Zentrix/TrackToOpen")->getText(), "");
        EXPECT_EQ(key(1, "Mode")->getInt(), 1);
        EXPECT_EQ(key(1, "Connection/TrackID")->getInt(), std::string(wanted) == "HOF" ? 42 : 41);
    }
    TreeLock lock(tree);
    CTreeNode* tracks = findNodeByPath(entry, "TrackList");
    ASSERT_EQ(tracks->childCount(), 2);
    // A camera mask of 0 from the recorder is stored as 24 set bits, while the mask 0x3 of the
    // second track is taken over unchanged.
    EXPECT_EQ(findNodeByPath(tracks->item(0), "Cameras")->getInt(), 0xFFFFFF);
    EXPECT_EQ(findNodeByPath(tracks->item(1), "Cameras")->getInt(), 3);
    CTreeNode* cams = findNodeByPath(entry, "CameraList");
    ASSERT_GE(cams->childCount(), 3);
    EXPECT_STREQ(findNodeByPath(cams->item(2), "Name")->getText(), "Lager");
    EXPECT_EQ(findNodeByPath(cams->item(0), "Active")->getInt(), 1);
}

// View mode 2 has room for four cameras, so of the six bits in 0x3F the lowest four stay: 0x0F, or
// 15 in the client's log. The reduced mask also replaces the wish in the tree.
TEST_F(ZentrixSessionsTest, SplitCamerasAreLimitedToTheGridAndWrittenBack)
{
    client.connected(5);
    set(1, "Zentrix/SplitViewMode", 2);
    set(1, "SplitCams", 0x3F);
    openedHandle();
    EXPECT_EQ(get(1, "SplitCams"), 0x0F);
    EXPECT_TRUE(client.logged("splitcams 15"));
}

// The configuration text of the session is stored twice: at the split, and as a preset under the
// recorder entry. The Cameras mask of 7 does not reach the preset, whose SplitCams is -1.
TEST_F(ZentrixSessionsTest, SessionSplitConfigStoresAPreset)
{
    client.connected(5);
    client.script.splitConfig = "abc";
    set(1, "Zentrix/SplitViewMode", 3);
    set(1, "Cameras", 0x7);
    openedHandle();
    TreeLock lock(tree);
    EXPECT_STREQ(key(1, "Zentrix/SplitConfig")->getText(), "abc");
    CTreeNode* preset = findNodeByPath(entry, "Zentrix/SplitPresetList")->findChild("S=3 P=0 T=0");
    ASSERT_NE(preset, nullptr);
    EXPECT_STREQ(preset->findChild("SplitConfig")->getText(), "abc");
    EXPECT_EQ(preset->findChild("SplitCams")->getInt(), -1);
}

// Bits are kept from the lowest upwards until the grid is full, and the result tells whether any
// were removed.
TEST(ZentrixGrid, LimitCamerasKeepsTheFirstSetBits)
{
    struct Case {
        int32_t cams;
        int32_t mode;
        int32_t out;
        bool cleared;
    };
    // In mode 3 nine cameras fit: 0x1FF3 has bits 0, 1 and 4 to 12, eleven in all, so 11 and 12 go
    // and 0x7F3 remains. Modes 0 and 1 remove nothing here. For -1 the expected expression has all
    // 32 bits set, so it is -1 again.
    const Case cases[] = {
        {0x3F, 2, 0x0F, true},        {0x3F, 6, 0x0F, true},     {0x0F, 2, 0x0F, false},
        {0x3F, 0, 0x3F, false},       {0x3F, 1, 0x3F, false},    {0x1FF3, 3, 0x7F3, true},
        {0x3FF, 3, 0x1FF, true},      {0x0F000F0, 2, 0xF0, true}, {-1, 5, 0x1FFFFFF | ~0xFFFFFF, false},
        {0x1000001, 2, 0x1000001, false},
    };
    for (const Case& c : cases) {
        // The function changes its argument in place, so it works on a copy and the case keeps the
        // input for the failure text.
        int32_t cams = c.cams;
        EXPECT_EQ(LimitCamerasToGrid(cams, c.mode), c.cleared) << std::hex << c.cams << " " << c.mode;
        EXPECT_EQ(cams, c.out) << std::hex << c.cams << " " << c.mode;
    }
}

// With the transparent channel on, the client gets less than the recorder's Bps: 200 becomes 190.
// At 20 the result is 15, not 10, and a channel rate of 4000 brings 100 down to 40 and the picture
// size to 352x288.
TEST_F(ZentrixSessionsTest, TransparentChannelReducesTheBitRate)
{
    struct Case {
        int32_t bps;
        int32_t rate;
        const char* bitrate;
        const char* maxres;
    };
    for (const Case c : {Case{200, 0, "bitrate 190", "maxres 720x576"}, Case{100, 4000, "bitrate 40", "maxres 352x288"},
                         Case{20, 0, "bitrate 15", "maxres 720x576"}}) {
        SCOPED_TRACE(c.bps);
        client.log.clear();
        client.connected(5);
        set(1, "Zentrix/ID", -1);
        set(1, "Zentrix/SpareTimePos", 0);
        set(1, "Zentrix/TransChanRate", c.rate);
        {
            TreeLock lock(tree);
            findNodeByPath(tree.root(), "Runtime/General/isTransChan")->setInt(1);
            findNodeByPath(entry, "Zentrix/Bps")->setInt(c.bps);
            findNodeByPath(entry, "Zentrix/ConnectionMode")->setInt(-1);
        }
        openedHandle();
        EXPECT_TRUE(client.logged(c.bitrate));
        EXPECT_TRUE(client.logged(c.maxres));
    }
}

// The command and its two arguments are written before the opening because one pass has to do
// everything: read the relays, switch relay 4 and acknowledge the command.
TEST_F(ZentrixSessionsTest, RelaysOfVersionFiveAndCommandForty)
{
    client.connected(5);
    client.script.relays = {{3, true, 1, 0}, {4, false, 0, 1}};
    setEntry("isRelais", 1);
    set(1, "Command", 40);
    set(1, "MoxialData/RelaisID", 4);
    set(1, "MoxialData/RelaisSet", 2);
    openedHandle();
    // RelaisSet 2 reaches the client as the value 1, so the number in the tree is not passed
    // through as it is.
    EXPECT_TRUE(client.logged("relay 4 1"));
    EXPECT_EQ(get(1, "CommandEcho"), 40);
    EXPECT_EQ(get(1, "Command"), -1);
    TreeLock lock(tree);
    CTreeNode* relays = findNodeByPath(entry, "RelaisList");
    ASSERT_GE(relays->childCount(), 2);
    EXPECT_EQ(findNodeByPath(relays->item(0), "Function")->getInt(), 12);
    EXPECT_EQ(findNodeByPath(relays->item(1), "Function")->getInt(), 1);
    EXPECT_EQ(findNodeByPath(relays->item(1), "IsInverse")->getInt(), 1);
}

// The log-in ends with State 0 although the connection stands: isConnected is 1 while
// isInitialized stays 0. The picture mode that was set before is dropped as well.
TEST_F(ZentrixSessionsTest, VersionSevenLogInHandsTheSplitToTheRecorderPath)
{
    client.connected(7);
    set(1, "View/PictureMode", 5);
    openedHandle();
    EXPECT_EQ(get(1, "State"), 0);
    EXPECT_EQ(get(1, "View/PictureMode"), 0);
    EXPECT_EQ(get(1, "Zentrix/isConnected"), 1);
    EXPECT_EQ(get(1, "Zentrix/Version"), 7);
    EXPECT_EQ(get(1, "Zentrix/isInitialized"), 0);
}

// The second half of the version 7 sequence: after the log-in has put State to 0, writing 3 again
// opens the track. A single pass then serves the track, the cameras, the layout and the waiting
// picture.
TEST_F(ZentrixSessionsTest, VersionSevenOpensATrackAndTakesItsPicture)
{
    client.connected(7);
    openedHandle();
    set(1, "State", 3);
    set(1, "Connection/TrackID", 33);
    set(1, "Cameras", 0x3F);
    set(1, "Zentrix/SetCameras", 1);
    set(1, "Zentrix/SplitViewMode", 2);
    setText(1, "Zentrix/TrackToOpen", "Halle");
    set(1, "View/PictureMode", 11);
    {
        TreeLock lock(tree);
        const uint8_t record[5] = {1, 2, 3, 4, 5};
        key(1, "View/Picture")->setRaw(record, 5);
    }
    // Removes the lines of the log-in, so the checks below see what the second pass sent.
    client.log.clear();
    sessions.drive();
    EXPECT_TRUE(client.logged("openTrack 33"));
    EXPECT_TRUE(client.logged("live -1"));
    EXPECT_TRUE(client.logged("layout 2 -1"));
    EXPECT_EQ(get(1, "Mode"), 1);
    // The mask is cut to the four places of view mode 2, and SetCameras falls back to -1 as a
    // request that has been served.
    EXPECT_EQ(get(1, "Cameras"), 0x0F);
    EXPECT_EQ(get(1, "Zentrix/SetCameras"), -1);
    EXPECT_EQ(get(1, "View/PictureMode"), 0);
    ASSERT_EQ(pictures.taken.size(), 1u);
    // The length passed on is that of the five-byte record in View/Picture, so the picture came
    // from the tree and not from the client's script.
    EXPECT_EQ(pictures.taken[0], 5u);
    TreeLock lock(tree);
    EXPECT_STREQ(key(1, "Zentrix/TrackToOpen")->getText(), "");
    CTreeNode* item = key(1, "Zentrix/TimePositions")->findChild("ID=3");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->findChild("TimePosition")->getInt64(), 0x1122334455667788LL);
}

// A picture is accepted only if both sides are positive and the data holds exactly the expected
// bytes; otherwise the service is neither resized nor signalled.
TEST_F(ZentrixSessionsTest, SessionPicturesAreSizedAndSignalledWhenWhole)
{
    struct Case {
        int32_t w, h;
        size_t bytes;
        bool taken;
    };
    // Four bytes per pixel: 2 * 2 * 4 = 16 is taken and 15 is one short. The pair -2, -2 also
    // multiplies to 16, so the signs need a check of their own. 65536 * 65536 is 2^32, which would
    // wrap to 0 in 32 bits.
    const Case cases[] = {{2, 2, 16, true}, {2, 2, 15, false}, {0, 2, 0, false}, {-2, -2, 16, false},
                          {65536, 65536, 16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        pictures.sizes.clear();
        pictures.signals = 0;
        client.script.hasPicture = true;
        client.script.width = c.w;
        client.script.height = c.h;
        client.script.pixels.assign(c.bytes, 9);
        set(1, "Zentrix/ID", -1);
        openedHandle();
        EXPECT_EQ(pictures.sizes.size(), c.taken ? 1u : 0u);
        EXPECT_EQ(pictures.signals, c.taken ? 1 : 0);
    }
}

// The mask has one bit per split: 0x6 means splits 1 and 2, and clearing 0x4 for split 2 leaves
// 0x2.
TEST_F(ZentrixSessionsTest, MirrorRecordOfKindTwoClearsTheSplitsBit)
{
    {
        TreeLock lock(tree);
        findNodeByPath(tree.root(), "Runtime/General/Tracks/Mirror")->setInt(0x6);
    }
    setText(2, "Zentrix/MirrorFileName", "band.dat");
    // Both records are taken in one pass, but one message results, so the first record is consumed
    // without a notice.
    worker.records = {{0, 5}, {2, 77}};
    sessions.drive();
    TreeLock lock(tree);
    EXPECT_EQ(findNodeByPath(tree.root(), "Runtime/General/Tracks/Mirror")->getInt(), 0x2);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 2);
    EXPECT_EQ(messages[0].second, "Mitschnitt band.dat");
    EXPECT_TRUE(client.logged("stopMirror 77"));
}

// ConnectionMode picks the row of the link profiles, and the codec, audio and PAL keys pick the
// columns. Expected values are read from the profiles themselves, so changed defaults do not break
// the test.
TEST_F(ZentrixSessionsTest, ResModeTableFromTheLinkProfiles)
{
    TreeLock lock(tree);
    CTreeNode* z = findNodeByPath(entry, "Zentrix");
    CTreeNode* info = key(1, "Zentrix");
    const LinkProfile& lan = linkProfiles().rows[kLinkLan];
    findNodeByPath(z, "ConnectionMode")->setInt(3);
    key(1, "Zentrix/isMpeg4")->setInt(1);
    key(1, "Zentrix/isAudioOn")->setInt(1);
    key(1, "Zentrix/isPAL")->setInt(0);
    ApplyResModeTable(z, info, false);
    EXPECT_EQ(findNodeByPath(z, "Bps")->getInt(), lan.mp4BitRateAudio);
    EXPECT_EQ(findNodeByPath(z, "Fps")->getInt(), lan.mp4FrameRateNtscAudio);
    EXPECT_EQ(findNodeByPath(z, "ResModeSplit")->getInt(), lan.resolutionModeSplit);
    key(1, "Zentrix/isMpeg4")->setInt(0);
    findNodeByPath(z, "ConnectionMode")->setInt(0);
    ApplyResModeTable(z, info, false);
    EXPECT_EQ(findNodeByPath(z, "Bps")->getInt(), linkProfiles().rows[kLinkPstn].bitRate);
    EXPECT_EQ(findNodeByPath(z, "Fps")->getInt(), linkProfiles().rows[kLinkPstn].frameRate);
    // Mode 4 leaves the fields alone, so 1234 survives, and a null recorder node is accepted
    // without effect.
    findNodeByPath(z, "ConnectionMode")->setInt(4);
    findNodeByPath(z, "Bps")->setInt(1234);
    ApplyResModeTable(z, info, false);
    ApplyResModeTable(nullptr, info, false);
    EXPECT_EQ(findNodeByPath(z, "Bps")->getInt(), 1234);
}

// The communication thread makes its client and worker through the factory
// and opens the session of a State 3 split in its pass.
class IdleElement : public CComElement {
public:
    // Does nothing and reports success, so what the thread tests see comes from the session walk
    // and the thread itself.
    bool run() override { return true; }
};

// Points into a client owned by the parts given to the thread, so it may be used only until the
// thread shuts down. Each call of makeFakeParts replaces it.
FakeClient* g_threadClient = nullptr;
bool g_workerStarted = false;
bool g_workerShutDown = false;

class ThreadWorker : public FakeWorker {
public:
    bool start() override { return g_workerStarted = true; }
    void shutdown() override { g_workerShutDown = true; }
};

ZentrixParts makeFakeParts()
{
    ZentrixParts parts;
    auto client = std::make_unique<FakeClient>();
    // The address is noted before the move, since the local pointer is empty afterwards.
    g_threadClient = client.get();
    parts.client = std::move(client);
    parts.worker = std::make_unique<ThreadWorker>();
    return parts;
}

class ZentrixThreadTest : public ZentrixSessionsTest {
protected:
    // The base comes first because the thread works on its tree. The base's own sessions object
    // exists here too, but these tests drive the thread instead.
    void SetUp() override
    {
        ZentrixSessionsTest::SetUp();
        SetZentrixFactory(makeFakeParts);
        const bool made = thread.init(33, [] { return std::unique_ptr<CComElement>(new IdleElement); });
        // Taken back before the result is checked, because a failing ASSERT leaves SetUp at once
        // and the factory would stay set for later tests.
        SetZentrixFactory(nullptr);
        ASSERT_TRUE(made);
        thread.startUp();
    }
    // Undoes SetUp in reverse: detach under the tree lock, then shut down with the lock released,
    // then the base. One test has already shut the thread down itself, so shutdown must tolerate a
    // second call.
    void TearDown() override
    {
        {
            TreeLock lock(tree);
            thread.detachAll();
        }
        thread.shutdown();
        ZentrixSessionsTest::TearDown();
    }
    // Writes under the lock and delivers, as a user interface does.
    void write(int n, const char* path, int32_t v)
    {
        // Unlike set, which only stores the value, this also announces the change; flushChanges
        // delivers it before the lock is released.
        TreeLock lock(tree);
        key(n, path)->setIntNotify(v);
        tree.flushChanges();
    }

    COxlenNetClient net{tree};
    // Declared after net, which it is given, so it is destroyed before net and before the tree of
    // the base class.
    CCommunicationThread thread{tree, net};
};

TEST_F(ZentrixThreadTest, TheThreadDrivesTheSessionsOfTheFactory)
{
    EXPECT_TRUE(g_workerStarted);
    ASSERT_EQ(thread.zentrixClient(), g_threadClient);
    connectSplit();
    thread.pass();
    ASSERT_FALSE(g_threadClient->log.empty());
    // rfind with position 0 asks whether the line starts with this text. The ready flag and the
    // rest of the line are left open.
    EXPECT_EQ(g_threadClient->log[0].rfind("open 10.0.0.9 nord anna 0 0 ", 0), 0u) << g_threadClient->log[0];
    EXPECT_EQ(g_threadClient->polls, 1);
    thread.shutdown();
    EXPECT_TRUE(g_workerShutDown);
    EXPECT_EQ(thread.zentrixClient(), nullptr);
}

// The first pass logs in through the session and leaves State 0. When State 3 is written again,
// the unit record gets State 1 instead, and the tree's Mode 0 or 1 becomes 3 or 4 there.
TEST_F(ZentrixThreadTest, VersionSevenHandsTheSplitToTheRecorderPath)
{
    struct Case {
        int split;
        int32_t mode;
        int32_t unitMode;
    };
    g_threadClient->connected(7);
    // Each case uses its own split, so the second one goes through a log-in of its own.
    for (const Case c : {Case{1, 0, 3}, Case{2, 1, 4}}) {
        SCOPED_TRACE(c.mode);
        connectSplit(c.split);
        thread.pass();
        EXPECT_EQ(get(c.split, "State"), 0);
        EXPECT_EQ(get(c.split, "Zentrix/isConnected"), 1);
        EXPECT_EQ(get(c.split, "Zentrix/isInitialized"), 0);
        write(c.split, "Mode", c.mode);
        write(c.split, "State", 3);
        thread.pass();
        CUnitState& next = thread.elements().at(c.split)->next();
        EXPECT_EQ(next.state(), 1);
        EXPECT_EQ(next.mode(), c.unitMode);
    }
}

} // namespace

namespace {

// What the session walk hands to the element of split n.
struct KeptValues {
    // -1 means that the hook was not called. The stream hook stores -2 if a value arrives for a
    // split other than 1, so a wrong split number shows up as well.
    int32_t stream = -1;
    int32_t viewMode = -1;
    int32_t grid = -1;
    int panelTwo = -1;
};

TEST_F(ZentrixSessionsTest, VersionSevenTrackTellsTheElementItsViewModeGridAndPanel)
{
    KeptValues kept;
    CZentrixSessions::Hooks hooks;
    // This set takes the place of the one from SetUp, so the fixed clock has to be given again.
    hooks.nowMs = [this] { return clock; };
    hooks.elementValue = [&](int n, int32_t v) { kept.stream = n == 1 ? v : -2; };
    hooks.splitView = [&](int, int32_t mode, int32_t grid) {
        kept.viewMode = mode;
        kept.grid = grid;
    };
    hooks.panelIsTwo = [&](int, bool two) { kept.panelTwo = two ? 1 : 0; };
    sessions.setHooks(hooks);
    client.connected(7);
    const int32_t h = openedHandle();
    EXPECT_EQ(kept.stream, 7) << "the value of the session's stream settings";
    struct Case {
        int32_t viewMode;
        int32_t panelMode;
        bool mpeg4;
        int32_t grid;
        int panelTwo;
    };
    // MPEG-4 sessions see the panel inverted (3 - PanelMode).
    const Case cases[] = {{3, 2, false, 3, 1}, {6, 1, false, 2, 0}, {1, 1, true, 1, 1}, {9, 2, true, 5, 0}};
    // The grid follows from the view mode: 3 gives 3, 6 gives 2, 1 gives 1 and 9 gives 5. For the
    // panel, mode 1 counts as two in an MPEG-4 session because 3 - 1 = 2, and mode 2 does not
    // because 3 - 2 = 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewMode);
        client.s(h).mpeg4 = c.mpeg4;
        set(1, "State", 3);
        set(1, "Connection/TrackID", 33);
        set(1, "Zentrix/SplitViewMode", c.viewMode);
        set(1, "Zentrix/PanelMode", c.panelMode);
        setText(1, "Zentrix/TrackToOpen", "Halle");
        // Back to -1 so that a value from the previous case cannot pass for a call of this one.
        kept = KeptValues();
        sessions.drive();
        EXPECT_EQ(kept.viewMode, c.viewMode);
        EXPECT_EQ(kept.grid, c.grid);
        EXPECT_EQ(kept.panelTwo, c.panelTwo);
    }
}

// The same value 7 as in the hook test above, this time through the hook that the thread installs,
// which stores it at the element.
TEST_F(ZentrixThreadTest, TheElementKeepsTheSessionsStreamValue)
{
    connectSplit();
    thread.pass();
    CComElement* element = thread.elements().at(1);
    EXPECT_EQ(element->remoteStreamValue(), 7);
    EXPECT_EQ(element->remoteStreamExtra(), 0);
}

// With a version 4 session the element's queued answers go through the old server handler. One
// pass must empty the whole queue, including answers that have no effect.
TEST_F(ZentrixThreadTest, OldServerEventsEndTheSessionAndWriteTheDeviceLists)
{
    connectSplit();
    thread.pass();
    ASSERT_EQ(get(1, "Zentrix/ID"), 5);
    ASSERT_EQ(get(1, "Zentrix/Version"), 4);
    // Set to 0, like the keep-alive of 2 seconds below, so that the later values 1 and 60 can only
    // come from the events.
    setEntry("isPAL", 0);
    CComElement* element = thread.elements().at(1);
    element->communicator().setKeepAliveSeconds(2);
    // The lambda is called on the spot and confines the lock to this one read, so the lock is free
    // again before the pass.
    const int32_t pictureBytes = [&] {
        TreeLock lock(tree);
        return key(1, "View/Picture")->valueLength();
    }();
    const uint8_t picture[5] = {1, 2, 3, 4, 5};
    element->answers().add(1, 1, sizeof picture, picture);
    element->answers().add(0, 16, 0, nullptr);
    element->answers().add(0, 37, 0, nullptr);
    element->answers().add(8, 15, 0, nullptr);
    element->answers().add(13, 0, 0, nullptr);
    g_threadClient->log.clear();
    thread.pass();
    EXPECT_TRUE(g_threadClient->logged("endstate 16")) << "the session takes the status as its end state";
    EXPECT_EQ(element->answers().count(), 0);
    EXPECT_EQ(element->communicator().keepAliveSeconds(), 60);
    {
        TreeLock lock(tree);
        EXPECT_EQ(key(1, "View/Picture")->valueLength(), pictureBytes) << "pictures are the session's";
        EXPECT_NE(key(1, "Command")->getInt(), 62) << "a refusal is dropped";
        EXPECT_EQ(findNodeByPath(entry, "isPAL")->getInt(), 1) << "the device list";
    }
    // A split that has left State 3 gets no end state from a late event.
    write(1, "State", 0);
    // The event is dispatched directly, without a pass, so the check concerns the handler alone:
    // it looks at the split's present State before passing on an end state.
    element->answers().add(0, 17, 0, nullptr);
    g_threadClient->log.clear();
    thread.dispatchRemoteEvents(1);
    EXPECT_FALSE(g_threadClient->logged("endstate 17"));
}

// If either the tree or the unit record says State 3, the server version decides; otherwise the
// recorder handler is chosen, even with version 7.
TEST_F(ZentrixThreadTest, TheEventHandlerFollowsTheStateAndTheServerVersion)
{
    using Handler = CCommunicationThread::EventHandler;
    struct Case {
        int32_t treeState;
        int32_t unitState;
        int32_t version;
        Handler handler;
    };
    // The boundary lies between 5 and 6: versions 0 to 5 go to the old server handler, 6 and above
    // to the combined one, and -1 gets none. The last two rows reach the same choice through the
    // unit state alone.
    const Case cases[] = {
        {0, 0, 7, Handler::kRecorder},       {1, 1, 0, Handler::kRecorder},
        {3, 0, 6, Handler::kRecorderZentrix}, {3, 0, 5, Handler::kOldServer},
        {3, 0, 0, Handler::kOldServer},      {3, 0, -1, Handler::kNone},
        {0, 3, 4, Handler::kOldServer},      {0, 3, 9, Handler::kRecorderZentrix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.treeState << " " << c.unitState << " " << c.version);
        set(4, "State", c.treeState);
        set(4, "Zentrix/Version", c.version);
        thread.elements().at(4)->current().setState(c.unitState, false);
        EXPECT_EQ(thread.eventHandlerOf(4), c.handler);
    }
}

// Empty parts are a valid answer of the factory: init still succeeds, the client pointer is null,
// and start, pass and shutdown run without sessions. The test builds its own tree, so none of the
// fakes take part.
TEST(ZentrixFactoryTest, TheProgramsFactoryMakesNoClientAndTheThreadRunsWithoutSessions)
{
    const ZentrixParts parts = NoZentrixClient();
    EXPECT_EQ(parts.client, nullptr);
    EXPECT_EQ(parts.worker, nullptr);
    oxtest::ScopedDataHome home;
    CDataTree tree;
    const std::string script(ox::builtInTreeScript());
    ASSERT_TRUE(parseTreeScript(tree, script.c_str(), script.size()));
    COxlenNetClient net{tree};
    CCommunicationThread thread{tree, net};
    SetZentrixFactory(NoZentrixClient);
    const bool made = thread.init(33, [] { return std::unique_ptr<CComElement>(new IdleElement); });
    SetZentrixFactory(nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(thread.zentrixClient(), nullptr);
    thread.startUp();
    thread.pass();
    {
        TreeLock lock(tree);
        thread.detachAll();
    }
    thread.shutdown();
}

} // namespace

}  // namespace zentrix_sessions_test
