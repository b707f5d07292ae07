// The split windows' requests, checked by what a tree observer sees at each
// delivery: the announced keys, their values then, and the delivery group.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/recorder/RecorderPasswordDlg.h"
#include "app/splits/SplitWnd.h"
#include "dialogs/PrintPage.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "protocol/DeviceInfoTables.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "render/picture/PictureOutput.h"
#include "tests/app/SplitTreeSupport.h"
#include "tests/app/TreeDeliveryRecorder.h"

namespace split_requests_test {

using namespace ox;
using oxtest::SplitPath;
using oxtest::TreeValue;
using oxtest::Recorder;
using oxtest::Seen;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// The one tree that the fixture's helpers and the split windows share. SetUp loads it again for
// each test, so nothing written by one test may be relied on in the next.
CDataTree& tree()
{
    return CDataTree::instance();
}

// Gives the short form in which the recorder lists a split's keys: key(2, "Command") is
// "2:Command". SplitPath, by contrast, builds the path for reading or writing the node itself.
std::string key(int split, const char* rest)
{
    return std::to_string(split) + ":" + rest;
}

// The tests follow one pattern: put values into the tree, call a request on a split window, then
// compare two views of the result. rec holds what was announced, with value and delivery group;
// val, text and dbl read what the tree holds now. A value can be right in the tree and still have
// been written silently, so the two are checked apart.
class SplitRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loading comes before the observer is attached, so building the tree records no delivery.
        // If it fails, the assertion leaves SetUp here and gtest skips the test body, though
        // TearDown still runs.
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        Lock lock(tree());
        tree().attachObserver(tree().root(), &rec, true, nullptr, "test recorder");
        // Starts from default services, so a callback set by an earlier test cannot answer in this
        // one.
        splitWndServices() = SplitWndServices();
        setDialogHost(&dialogs);
        // Stands in for the password box. It notes the mode it was asked with, then acts as a
        // cancelled box while answer is empty and as a confirmed one once a test fills it. An
        // empty askedModes therefore proves that no question came up.
        splitWndServices().askPassword = [this](CSplitWnd&, int32_t mode, RecorderCredentials& c) {
            askedModes.push_back(mode);
            if (!answer)
                return false;
            c = *answer;
            return true;
        };
    }
    // The callbacks capture the fixture and locals of the test, and the tree holds the address of
    // rec. All of them must be let go here, because the members are destroyed right after
    // TearDown.
    void TearDown() override
    {
        splitWndServices() = SplitWndServices();
        setDialogHost(nullptr);
        setFileChooser(nullptr);
        Lock lock(tree());
        tree().removeInterface(&rec);
    }
    // Makes window n at its first use and returns the same one afterwards, so the operation mode
    // and the stepping state carry over between calls within a test. The picture is set before
    // Create. n must lie in 0 to 7: the array access does not check it.
    CSplitWnd& split(int n)
    {
        auto& w = windows[static_cast<size_t>(n)];
        if (!w) {
            w = std::make_unique<CSplitWnd>();
            w->SetPicture(&pictures[static_cast<size_t>(n)]);
            w->Create(&frame, n);
        }
        return *w;
    }
    // Returns a bare node pointer and takes no lock itself, so the callers hold a Lock around the
    // look-up.
    static CTreeNode* at(const std::string& path)
    {
        return findNodeByPath(tree().root(), path.c_str());
    }
    // wide is for times such as 123456789012, which do not fit into 32 bits. Some tests count
    // deliveries from zero straight after calling this, so a write made here must not reach the
    // recorder as a delivery. A failed assertion ends just this helper; the test goes on with the
    // failure noted.
    static void setI(const std::string& path, int64_t v, bool wide = false)
    {
        ASSERT_TRUE(oxtest::SetTreeValue(path, v, wide)) << path;
    }
    static void setText(const std::string& path, const char* text)
    {
        ASSERT_TRUE(oxtest::SetTreeText(path, text)) << path;
    }
    static std::string text(const std::string& path) { return oxtest::TreeText(path); }
    // A missing node reads as -999.0, a value no test expects, so a wrong path shows up as a
    // failed comparison and not as a crash.
    static double dbl(const std::string& path)
    {
        Lock lock(tree());
        CTreeNode* n = at(path);
        return n ? n->getDouble() : -999.0;
    }
    static void setD(const std::string& path, double v)
    {
        Lock lock(tree());
        CTreeNode* n = at(path);
        ASSERT_NE(n, nullptr) << path;
        n->setDouble(v);
    }
    // A list item below the list at path, with the named values.
    static std::string addItem(const char* list, const char* name)
    {
        // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions returning
        // void. The path is returned even if the item could not be created, and the caller's next
        // write then reports it.
        Lock lock(tree());
        CTreeNode* l = at(list);
        EXPECT_NE(l, nullptr) << list;
        EXPECT_NE(tree().createChild(l, name), nullptr) << name;
        return std::string(list) + "/" + name;
    }
    static std::string addRecorder(const char* name, const char* ip, const char* user, const char* password,
                                   int mode = 0)
    {
        // The node's name and its "Name" value are the same here, but they are separate things:
        // the mirror tests give an entry a "Name" that differs from its node.
        const std::string r = addItem("Programm/RecorderList", name);
        setText(r + "/Name", name);
        setText(r + "/IP", ip);
        setText(r + "/UserName", user);
        setText(r + "/Password", password);
        setI(r + "/PasswordMode", mode);
        return r;
    }
    // Split n as if connected to the recorder.
    static void connected(int n, const char* name, const char* ip, int state = 1, int mode = 0)
    {
        // As the tests use them, State 0 is unconnected, 1 a recorder, 2 a local medium and 3 a
        // Zentrix server; Mode 0 is live and 1 playback. The credentials are left as they were, so
        // a test that depends on them writes them itself.
        setI(SplitPath(n, "State"), state);
        setI(SplitPath(n, "Mode"), mode);
        setText(SplitPath(n, "Connection/Name"), name);
        setText(SplitPath(n, "Connection/IP"), ip);
    }
    static int64_t val(int n, const char* rest, bool wide = false) { return TreeValue(SplitPath(n, rest), wide); }
    // Resets the group counter along with the list, so the next delivery is group 1 again and
    // "groups == 0" means that nothing was delivered since this call.
    void clearSeen()
    {
        rec.seen.clear();
        rec.groups = 0;
    }

    // The program's dialogs: the password dialog comes through them.
    CPrintDialogHost dialogs;
    Recorder rec;
    QWidget frame;
    std::array<CPictureOutput, 8> pictures;
    // Declared after frame and pictures on purpose to be kept so: members are destroyed in reverse
    // order, and the windows hold pointers to both, so they have to go first.
    std::array<std::unique_ptr<CSplitWnd>, 8> windows;
    std::vector<int32_t> askedModes;
    // Empty means that the password question is cancelled.
    std::optional<RecorderCredentials> answer;
};

// ---- Connect

TEST_F(SplitRequests, RecorderConnectWritesItsKeysInThreeDeliveries)
{
    const std::string r = addRecorder("Rec", "10.0.0.1", "anna", "secret");
    setI(r + "/isSlowNetwork", 1);
    setI(r + "/isNATNetwork", 1);
    setI(r + "/DenoiseSettings/Level", 3);
    // Above the limit that applies here, so the value must not be copied as it is: the row for
    // DeinterlaceMode below expects 3.
    setI(r + "/DisplaySettings/iDeinterlaceMode", 9);
    setI(r + "/DisplaySettings/Contrast", 100);
    setI(r + "/DisplaySettings/Brightness", 110);
    setI(r + "/DisplaySettings/Color", 120);
    // One bit per split: 0x3 has splits 0 and 1 mirroring. Connecting split 1 must clear its own
    // bit and no other, so 0x3 without 0x2 leaves the 0x1 expected below.
    setI("Runtime/General/Tracks/Mirror", 0x3);
    setI(SplitPath(1, "View/DecoderCommand"), 0);
    bool marksReset = false;
    splitWndServices().resetSplitMarks = [&](int32_t s) { marksReset = s == 1; };

    // "rec" has to find the entry "Rec", so the look-up ignores case; the name stored later is the
    // spelling given here. The flags value 2 has just bit 1 set, which is checked further down
    // through isAudio.
    ASSERT_TRUE(split(1).Connect("rec", false, 2));
    EXPECT_TRUE(marksReset);
    EXPECT_TRUE(askedModes.empty());

    struct Row {
        const char* path;
        int group;
        int32_t value;
    };
    // The group is as much a part of the contract as the value: an observer that reacts to the
    // first delivery must already find the connection and view keys written, while the denoise
    // level follows in the second and the deinterlace mode and delay in the third.
    const Row rows[] = {
        {"1:State", 1, 1},           {"1:Mode", 1, 0},
        {"1:Cameras", 1, -1},        {"1:Live/Commanding", 1, 1},
        {"1:Live/PreferTCP", 1, 1},  {"Runtime/General/Tracks/Mirror", 1, 0x1},
        {"1:View/DecomSyncID", 1, 0}, {"1:View/ExFieldMode", 1, 0},
        {"1:View/IconFlags", 1, 0},  {"1:View/DecoderCommand", 1, 9},
        {"1:View/DenoiseOperation/Level", 2, 3},
        {"1:View/DeinterlaceMode", 3, 3}, // the limit without colour conversion or overlay
        {"1:Delay", 3, 0},
    };
    // last gives the latest announcement of a key, so a key announced twice is judged by its final
    // value and group. The null check has to be fatal because the next lines read through the
    // pointer.
    for (const Row& row : rows) {
        const Seen* s = rec.last(row.path);
        ASSERT_NE(s, nullptr) << row.path;
        EXPECT_EQ(s->group, row.group) << row.path;
        EXPECT_EQ(s->i, row.value) << row.path;
    }
    ASSERT_TRUE(rec.announced("1:Connection/IP"));
    EXPECT_EQ(rec.last("1:Connection/IP")->text, "10.0.0.1");
    EXPECT_EQ(rec.last("1:Connection/IP")->group, 1);
    // The denoise command goes 0 in the second delivery, 1 in the third.
    ASSERT_EQ(rec.count("1:View/DenoiseOperation/Command"), 2);
    // Nothing was delivered before Connect, so the first record belongs to group 1.
    EXPECT_EQ(rec.seen[0].group, 1);
    EXPECT_EQ(rec.last("1:View/DenoiseOperation/Command")->i, 1);
    EXPECT_EQ(rec.last("1:View/DenoiseOperation/StrengthAdjust")->group, 3);
    EXPECT_TRUE(rec.announced("1:View/DisplaySettings"));
    EXPECT_TRUE(rec.announced("1:FastPlayFact"));
    // Silent values.
    for (const char* silent : {"1:Connection/Name", "1:Connection/UserName", "1:Connection/isAudio",
                               "1:Live/Quality", "1:View/TrackingCoord", "1:Zentrix/ForceConnect"})
        EXPECT_FALSE(rec.announced(silent)) << silent;
    // Silent does not mean unwritten: the values are read back from the tree to show that they
    // arrived without an announcement.
    EXPECT_EQ(text(SplitPath(1, "Connection/Name")), "rec");
    EXPECT_EQ(text(SplitPath(1, "Connection/UserName")), "anna");
    EXPECT_EQ(text(SplitPath(1, "Connection/Password")), "secret");
    EXPECT_EQ(val(1, "Connection/isAudio"), 0); // flags bit 1
    EXPECT_EQ(val(1, "View/DisplaySettings/Contrast"), 100);
    EXPECT_EQ(val(1, "View/DisplaySettings/Color"), 120);
    EXPECT_EQ(val(1, "Zentrix/ForceConnect"), 0);
}

// The connection is kept when the split is already on a Zentrix server and address, user and
// password all match the recorder entry. Connect then still writes the mode and the address, and
// raises DelayFlag, but leaves State alone and does not force a new connect.
TEST_F(SplitRequests, SameZentrixServerKeepsTheConnection)
{
    addRecorder("Zen", "10.0.0.9", "u", "p");
    connected(2, "Zen", "10.0.0.9", 3);
    setText(SplitPath(2, "Connection/UserName"), "u");
    setText(SplitPath(2, "Connection/Password"), "p");
    // A marker: Disconnect sets this key to -1, so a 4 that survives shows that Disconnect did not
    // run.
    setI(SplitPath(2, "VirtualWalk/CommandLine"), 4);
    clearSeen();
    ASSERT_TRUE(split(2).Connect("Zen", true, 1));
    EXPECT_FALSE(rec.announced("2:State"));
    EXPECT_EQ(val(2, "State"), 3);
    EXPECT_EQ(val(2, "Zentrix/ForceConnect"), 0);
    EXPECT_EQ(val(2, "VirtualWalk/CommandLine"), 4); // no disconnect
    EXPECT_TRUE(rec.announced("2:Mode"));
    EXPECT_TRUE(rec.announced("2:Connection/IP"));
    ASSERT_TRUE(rec.announced("2:Zentrix/DelayFlag"));
    EXPECT_EQ(rec.last("2:Zentrix/DelayFlag")->i, 1);
}

TEST_F(SplitRequests, ZentrixConnectionsThatAreNotKeptDisconnectFirstAndForceTheConnect)
{
    // Two rules are told apart here. A disconnect comes first as soon as a Zentrix connection is
    // involved on either side and cannot be kept; ForceConnect becomes 1 just where the new
    // connection is a Zentrix one. So leaving Zentrix for a recorder disconnects but keeps
    // ForceConnect at 0.
    struct Case {
        int state;
        const char* user; // the split's user before
        bool zentrix;
        bool disconnects;
        int forceConnect;
    } cases[] = {
        {3, "other", true, true, 1}, // another user on the same server
        {3, "u", false, true, 0},    // a Zentrix split becomes a recorder split
        {1, "u", true, true, 1},     // a recorder split becomes a Zentrix split
        {1, "u", false, false, 0},   // recorder to recorder: no disconnect
    };
    addRecorder("Zen", "10.0.0.9", "u", "p");
    for (const Case& c : cases) {
        // Each pass leaves the split connected with the recorder's credentials, so the state, the
        // credentials, ForceConnect and the CommandLine marker are all put back before the next
        // one.
        connected(2, "Zen", "10.0.0.9", c.state);
        setText(SplitPath(2, "Connection/UserName"), c.user);
        setText(SplitPath(2, "Connection/Password"), "p");
        setI(SplitPath(2, "Zentrix/ForceConnect"), 0);
        setI(SplitPath(2, "VirtualWalk/CommandLine"), 4);
        clearSeen();
        ASSERT_TRUE(split(2).Connect("Zen", c.zentrix, 0));
        // CommandLine turns from 4 to -1 exactly when Disconnect ran.
        EXPECT_EQ(val(2, "VirtualWalk/CommandLine") == -1, c.disconnects) << c.state << c.user;
        EXPECT_EQ(val(2, "Zentrix/ForceConnect"), c.forceConnect) << c.state << c.user;
        EXPECT_EQ(val(2, "State"), c.zentrix ? 3 : 1);
    }
}

// The recorder entry has neither user nor password. Split 5 is connected to the same address, so
// all four of its credentials, the second pair included, go to split 0, and this happens before
// the password question would be asked.
TEST_F(SplitRequests, EmptyPasswordBorrowsTheCredentialsOfASplitOnTheSameAddress)
{
    addRecorder("Rec", "10.0.0.5", "", "");
    connected(5, "Rec", "10.0.0.5", 1);
    setText(SplitPath(5, "Connection/UserName"), "u5");
    setText(SplitPath(5, "Connection/Password"), "p5");
    setText(SplitPath(5, "Connection/SecondUserName"), "s5");
    setText(SplitPath(5, "Connection/SecondPassword"), "q5");
    ASSERT_TRUE(split(0).Connect("Rec", false, 0));
    EXPECT_TRUE(askedModes.empty());
    EXPECT_EQ(text(SplitPath(0, "Connection/UserName")), "u5");
    EXPECT_EQ(text(SplitPath(0, "Connection/Password")), "p5");
    EXPECT_EQ(text(SplitPath(0, "Connection/SecondUserName")), "s5");
    EXPECT_EQ(text(SplitPath(0, "Connection/SecondPassword")), "q5");
}

// A recorder that took an empty password from one split takes it from the
// next: a split on the same address, connected live or playing, means no box;
// only a split on another address, or one no longer connected, lends nothing.
TEST_F(SplitRequests, ASplitConnectedWithoutAPasswordLendsItsLogInAndNoBoxComes)
{
    // In the fourth row split 0 bears the recorder's name but another address, and lends nothing:
    // the match goes by address, not by name. In the last row the address matches but State is 0.
    struct Case {
        const char* ip;
        int state;
        int mode;
        bool asks;
    } cases[] = {
        {"10.0.0.5", 1, 0, false},
        {"10.0.0.5", 1, 1, false},
        {"10.0.0.5", 3, 0, false},
        {"10.0.0.6", 1, 0, true},
        {"10.0.0.5", 0, 0, true},
    };
    addRecorder("Rec", "10.0.0.5", "", "");
    for (const Case& c : cases) {
        askedModes.clear();
        // Without this, split 3 would still be connected from the pass before, and the check for
        // State 1 below would prove nothing.
        setI(SplitPath(3, "State"), 0);
        connected(0, "Rec", c.ip, c.state, c.mode);
        setText(SplitPath(0, "Connection/UserName"), "u0");
        setText(SplitPath(0, "Connection/Password"), "");
        // answer stays empty in this test, so a pass that asks ends as a cancelled box and Connect
        // returns false.
        EXPECT_EQ(split(3).Connect("Rec", false, 0), !c.asks) << c.ip << " " << c.state;
        EXPECT_EQ(askedModes.size(), c.asks ? 1u : 0u) << c.ip << " " << c.state;
        if (!c.asks) {
            EXPECT_EQ(val(3, "State"), 1);
            EXPECT_EQ(text(SplitPath(3, "Connection/UserName")), "u0");
        }
    }
}

TEST_F(SplitRequests, WithoutCredentialsTheDialogAsksWithThePasswordMode)
{
    addRecorder("Rec", "10.0.0.5", "", "", 6);
    connected(5, "Rec", "10.0.0.5", 0); // not connected: lends nothing
    setText(SplitPath(5, "Connection/Password"), "p5");
    // The first attempt is cancelled, as answer is still empty. It must hand the recorder's
    // password mode 6 to the question and leave the split unconnected.
    EXPECT_FALSE(split(0).Connect("Rec", false, 0));
    ASSERT_EQ(askedModes, std::vector<int32_t>{6});
    EXPECT_EQ(val(0, "State"), 0);
    // The order is user, password, second user, second password, as the four checks below show.
    answer = RecorderCredentials{"a", "b", "c", "d"};
    EXPECT_TRUE(split(0).Connect("Rec", false, 0));
    EXPECT_EQ(text(SplitPath(0, "Connection/UserName")), "a");
    EXPECT_EQ(text(SplitPath(0, "Connection/Password")), "b");
    EXPECT_EQ(text(SplitPath(0, "Connection/SecondUserName")), "c");
    EXPECT_EQ(text(SplitPath(0, "Connection/SecondPassword")), "d");
}

TEST_F(SplitRequests, CancellingThePasswordDialogFailsTheConnect)
{
    addRecorder("Rec", "10.0.0.5", "", "", 0);
    // With no callback set, Connect goes through the dialog host from SetUp to the real box.
    splitWndServices().askPassword = nullptr; // the real dialog
    bool sawDialog = false;
    QString title;
    // Has to be queued before Connect, which blocks in the dialog's own event loop. The timer
    // fires inside that loop, finds the modal box and rejects it; without that, Connect would not
    // return. sawDialog keeps the test from passing when no box came up at all.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        sawDialog = dialog != nullptr;
        if (dialog) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    EXPECT_FALSE(split(0).Connect("Rec", false, 0));
    EXPECT_TRUE(sawDialog);
    // The box names the recorder that asks.
    EXPECT_EQ(title.toStdString(), "Passwort: Rec");
    EXPECT_EQ(val(0, "State"), 0);
}

TEST_F(SplitRequests, UnknownRecorderResetsTitleAndMarksAndFails)
{
    bool marksReset = false;
    splitWndServices().resetSplitMarks = [&](int32_t) { marksReset = true; };
    // The window is created before the picture's values are set, so its creation cannot be what
    // changes them.
    CSplitWnd& s = split(3);
    // Both fields start as the opposite of what is expected, so the checks can pass only if
    // Connect itself resets them.
    pictures[3].titleSet = 1;
    pictures[3].titleChanged = 0;
    EXPECT_FALSE(s.Connect("nobody", false, 0));
    EXPECT_EQ(pictures[3].titleSet, 0);
    EXPECT_EQ(pictures[3].titleChanged, 1);
    EXPECT_TRUE(marksReset);
    // The unknown recorder is noticed before anything is announced, so observers hear nothing of
    // the failed attempt.
    EXPECT_EQ(rec.groups, 0);
}

// The mode works as bits: 2 brings the second password and 4 the user name, while the second user
// name needs both. Mode 6, being 4 + 2, therefore shows all the fields, and the first password is
// there in each mode tested.
TEST(RecorderPasswordDialog, ShowsTheFieldsOfThePasswordMode)
{
    struct Case {
        int mode;
        bool user, secondUser, secondPassword;
    } cases[] = {
        {0, false, false, false},
        {2, false, false, true},
        {4, true, false, false},
        {6, true, true, true},
    };
    for (const Case& c : cases) {
        CRecorderPasswordDlg dialog(nullptr, c.mode);
        dialog.Initialise();
        // Qt reports a child as visible only while its window is shown, so without this call the
        // checks for visible fields would fail.
        dialog.show();
        EXPECT_TRUE(dialog.passwordEdit()->isVisible()) << c.mode;
        EXPECT_EQ(dialog.userEdit()->isVisible(), c.user) << c.mode;
        EXPECT_EQ(dialog.secondUserEdit()->isVisible(), c.secondUser) << c.mode;
        EXPECT_EQ(dialog.secondPasswordEdit()->isVisible(), c.secondPassword) << c.mode;
        // In modes 0 and 2 the user field is hidden, yet Take must return its text all the same.
        dialog.passwordEdit()->setText("pw");
        dialog.userEdit()->setText("me");
        RecorderCredentials out;
        dialog.Take(out);
        EXPECT_EQ(out.password, "pw");
        EXPECT_EQ(out.user, "me");
    }
}

// ---- Disconnect

TEST_F(SplitRequests, DisconnectInTourModeWritesCode55AndReleasesTheTransparentChannel)
{
    connected(4, "Rec", "1.2.3.4");
    // Names the split that holds the transparent channel. It matches the split being disconnected,
    // so the channel is given back and the entry goes to -1.
    setI("Runtime/General/isTransChan", 4);
    setI("Programm/Configuration/ExternControlPanel/ComPortRecorder", 2);
    setI(SplitPath(4, "useTransChannel"), 1);
    CTreeNode* released = nullptr;
    splitWndServices().releaseSerialChannel = [&](CTreeNode* n) { released = n; };
    CSplitWnd& s = split(4);
    // Set directly and not through SetOperationMode, which would write keys of its own. The tour
    // mode is what makes Disconnect send code 55; the second half of the test shows that it stays
    // away otherwise.
    s.operationMode = kModeTour;
    s.Disconnect();
    ASSERT_TRUE(rec.announced("4:Command"));
    EXPECT_EQ(rec.last("4:Command")->i, 55);
    EXPECT_EQ(TreeValue("Runtime/General/isTransChan"), -1);
    EXPECT_EQ(TreeValue("Programm/Configuration/ExternControlPanel/ComPortRecorder"), -1);
    EXPECT_EQ(val(4, "useTransChannel"), 0);
    {
        Lock lock(tree());
        // The channel must be released with this split's own SerialAnswer node, so the pointers
        // themselves are compared.
        EXPECT_EQ(released, at(SplitPath(4, "MoxialData/SerialAnswer")));
    }
    // Disconnect also ends the tour mode, which is why the second Disconnect below announces no
    // Command.
    EXPECT_EQ(s.operationMode, kModeNormal);
    EXPECT_EQ(rec.last("4:State")->i, 0);
    EXPECT_EQ(rec.last("4:VirtualWalk/CommandLine")->i, -1);

    // Another split's channel stays.
    setI("Runtime/General/isTransChan", 7);
    // Cleared together with the recorder, so that what the first Disconnect left behind cannot be
    // taken for the work of the second.
    released = nullptr;
    clearSeen();
    split(4).Disconnect();
    EXPECT_EQ(TreeValue("Runtime/General/isTransChan"), 7);
    EXPECT_EQ(released, nullptr);
    EXPECT_FALSE(rec.announced("4:Command"));
}

// ---- Tracks and local media

TEST_F(SplitRequests, OpenTrackStartsFromLiveAndKeepsThePositionInPlayback)
{
    const std::string r = addRecorder("Rec", "1.2.3.4", "u", "p");
    const std::string t = addItem((r + "/TrackList").c_str(), "T1");
    setI(t + "/TrackID", 7);
    setI(t + "/Cameras", 0x30);
    // From live the track is opened with command 8, from playback with 11, which goes with a time
    // position.
    struct Case {
        int mode;
        int command;
    } cases[] = {{0, 8}, {1, 11}};
    for (const Case& c : cases) {
        connected(0, "Rec", "1.2.3.4", 1, c.mode);
        // The source and the target of the copy get different values. Opened from playback,
        // TimePosition must become 123456789012; opened from live it must stay 0. The number is
        // too large for 32 bits, so a shortened copy would show as well.
        setI(SplitPath(0, "TrackInfo/PosTime"), 123456789012LL, true);
        setI(SplitPath(0, "TrackInfo/TimePosition"), 0, true);
        clearSeen();
        ASSERT_TRUE(split(0).OpenTrackById(7, true));
        ASSERT_TRUE(rec.announced("0:Command"));
        EXPECT_EQ(rec.last("0:Command")->i, c.command);
        EXPECT_EQ(rec.last("0:Mode")->i, 1);
        EXPECT_EQ(rec.last("0:Cameras")->i, 0x30);
        EXPECT_EQ(rec.last("0:TrackPlayerAccess")->i, 1);
        EXPECT_EQ(rec.last("0:Connection/TrackID")->i, 7);
        EXPECT_EQ(rec.last("0:View/DenoiseOperation/StrengthAdjust")->d, -1.0);
        EXPECT_EQ(val(0, "TrackInfo/TimePosition", true), c.mode == 1 ? 123456789012LL : 0);
    }
}

TEST_F(SplitRequests, OpenTrackOfASearchTrackWithAllCamerasGivesTheTypesCameraBit)
{
    // Picks the first type from 0 to 255 that the device tables count as a search track with a
    // camera bit above 0. Taking it from the tables keeps the test valid if the type numbers
    // change.
    int32_t type = -1;
    for (int32_t t = 0; t < 256 && type < 0; ++t)
        if (IsSTrackType(t) && STrackTypeBit(t) > 0)
            type = t;
    ASSERT_GE(type, 0);
    const std::string r = addRecorder("Rec", "1.2.3.4", "u", "p");
    const std::string t = addItem((r + "/TrackList").c_str(), "T1");
    setI(t + "/TrackID", 3);
    // -1 stands for all cameras. Such a mask says nothing about a search track, so the split takes
    // the bit that belongs to the track's type instead.
    setI(t + "/Cameras", -1);
    setI(t + "/Type", type);
    connected(0, "Rec", "1.2.3.4");
    ASSERT_TRUE(split(0).OpenTrackById(3, false));
    EXPECT_EQ(val(0, "Cameras"), STrackTypeBit(type));
    // A track missing from the list keeps the cameras.
    setI(SplitPath(0, "Cameras"), 0x11);
    // Track 99 is not in the list, yet opening it succeeds: just the cameras cannot be looked up,
    // so the 0x11 stays.
    ASSERT_TRUE(split(0).OpenTrackById(99, false));
    EXPECT_EQ(val(0, "Cameras"), 0x11);
}

TEST_F(SplitRequests, OpenTrackWithoutRecorderEntryChangesNothing)
{
    connected(0, "Gone", "1.2.3.4");
    // Unlike an unknown track, an unknown recorder makes the call fail, and it must do so before
    // the first write: no delivery, and the split is still live.
    EXPECT_FALSE(split(0).OpenTrackById(3, false));
    EXPECT_EQ(rec.groups, 0);
    EXPECT_EQ(val(0, "Mode"), 0);
}

// A track opened in a split has its own time range, told once it is open:
// the range of the track shown before is gone at once (the date dialog
// would check the new track's time against it), whether the split showed a
// recorder track or a local one, and whichever it opens now.
TEST_F(SplitRequests, OpeningATrackForgetsTheRangeOfTheTrackShownBefore)
{
    const std::string r = addRecorder("Rec", "1.2.3.4", "u", "p");
    const std::string t = addItem((r + "/TrackList").c_str(), "T1");
    setI(t + "/TrackID", 7);
    // Each case carries its own way of opening, so one loop covers recorder tracks and local ones.
    // An ASSERT inside a lambda leaves just the lambda, and the checks in the loop still run.
    const struct {
        const char* name;
        int mode;
        std::function<void(CSplitWnd&)> open;
    } cases[] = {
        {"a recorder track after live", 0, [](CSplitWnd& s) { ASSERT_TRUE(s.OpenTrackById(7, false)); }},
        {"a recorder track after another track", 1, [](CSplitWnd& s) { ASSERT_TRUE(s.OpenTrackById(7, false)); }},
        {"a local medium", 1, [](CSplitWnd& s) { s.OpenLocalMedium("/media/clip.trk"); }},
        {"a local device", 1, [](CSplitWnd& s) { s.OpenLocalDevice(3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connected(0, "Rec", "1.2.3.4", 1, c.mode);
        // Written anew in each pass, because the pass before left both ends at 0 and the check
        // would then succeed without any work done.
        setI(SplitPath(0, "TrackInfo/TimeStart"), 1'797'459'506'000LL, true);
        setI(SplitPath(0, "TrackInfo/TimeEnd"), 1'797'459'544'000LL, true);
        c.open(split(0));
        EXPECT_EQ(val(0, "TrackInfo/TimeStart", true), 0);
        EXPECT_EQ(val(0, "TrackInfo/TimeEnd", true), 0);
    }
}

TEST_F(SplitRequests, LocalMediumResetsThePictureSettings)
{
    // Any value other than 128 will do; it makes the reset visible.
    setI(SplitPath(0, "View/DisplaySettings/Contrast"), 7);
    split(0).OpenLocalMedium("/media/clip.trk");
    EXPECT_EQ(val(0, "State"), 2);
    EXPECT_EQ(val(0, "Mode"), 1);
    EXPECT_EQ(rec.last("0:Command")->i, 8);
    // The low 24 bits, that is cameras 0 to 23, are switched on for a medium whose real cameras
    // are not known yet.
    EXPECT_EQ(rec.last("0:Cameras")->i, 0xFFFFFF);
    EXPECT_EQ(rec.last("0:LocalMedium")->text, "/media/clip.trk");
    EXPECT_EQ(rec.last("0:LocalDevice")->i, 0);
    for (const char* k : {"View/DisplaySettings/Contrast", "View/DisplaySettings/Brightness",
                          "View/DisplaySettings/Color"})
        EXPECT_EQ(val(0, k), 128) << k;
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/DisplaySettings/StrengthAdjust")), -0.3);
    EXPECT_EQ(rec.last("0:View/DeinterlaceMode")->i, 2);
    // The picture settings reach the observer in a fixed order: the denoise level with the first
    // delivery, the deinterlace mode with the second.
    EXPECT_EQ(rec.last("0:View/DeinterlaceMode")->group, 2);
    EXPECT_EQ(rec.last("0:View/DenoiseOperation/Level")->group, 1);

    // A local device keeps the cameras.
    setI(SplitPath(1, "Cameras"), 5);
    split(1).OpenLocalDevice(3);
    // The device number travels as text in the same key as a medium's path, so LocalDevice is what
    // tells the two apart: 1 here, 0 for the file above.
    EXPECT_EQ(text(SplitPath(1, "LocalMedium")), "3");
    EXPECT_EQ(val(1, "LocalDevice"), 1);
    EXPECT_EQ(val(1, "Cameras"), 5);
}

// ---- Split-information folders

TEST_F(SplitRequests, PresetStoreAndApplyRoundTrip)
{
    // Split 0 plays track 7 at position 5000 and is stored into a preset item; split 3 is then
    // given that item with each kind of start. The values checked at the end of the loop were not
    // set on split 3 by the test, so they must have come from the item.
    addRecorder("Rec", "1.2.3.4", "u", "p");
    connected(0, "Rec", "1.2.3.4", 1, 1);
    setI(SplitPath(0, "Connection/TrackID"), 7);
    setI(SplitPath(0, "TrackInfo/PosTime"), 5000, true);
    setI(SplitPath(0, "Cameras"), 0x6);
    setI(SplitPath(0, "Live/Quality"), 2);
    setI(SplitPath(0, "useDB"), 1);
    const std::string preset = addItem("Programm/PreSetsList", "P");
    const std::string item = addItem((preset + "/SplitList").c_str(), "00000000");
    {
        Lock lock(tree());
        // The lock is held over the call because the node found by at is handed in directly.
        split(0).StoreSplitInfo(at(item), false);
    }
    EXPECT_EQ(TreeValue(item + "/State"), 1);
    EXPECT_EQ(text(item + "/RecorderName"), "Rec");
    // The stored time comes from the split's PosTime, under a different key name in the folder.
    EXPECT_EQ(TreeValue(item + "/TrackInfo/TimePos", true), 5000);

    // kind chooses the starting point: 0 the beginning, 1 the stored position, 2 the position the
    // split has now, 3 the time passed in. With kind 3 and a time of -1 the stored position is
    // used again. A start from the beginning goes out as command 8, the others as 11.
    struct Case {
        int kind;
        int64_t time;
        int command;
        int64_t position;
    } cases[] = {
        {0, -1, 8, 0},
        {1, -1, 11, 5000},
        {2, -1, 11, 9000}, // the split's own position
        {3, 7777, 11, 7777},
        {3, -1, 11, 5000},
    };
    for (const Case& c : cases) {
        connected(3, "Rec", "1.2.3.4", 1, 1);
        // Unlike the stored 5000, so the result tells which source was used: kind 2 must give
        // 9000, kind 1 must give 5000.
        setI(SplitPath(3, "TrackInfo/PosTime"), 9000, true);
        setI(SplitPath(3, "TrackInfo/TimePosition"), 0, true);
        clearSeen();
        CTreeNode* folder = nullptr;
        {
            Lock lock(tree());
            folder = at(item);
        }
        ASSERT_TRUE(split(3).ApplySplitInfo(folder, c.kind, c.time)) << c.kind;
        EXPECT_EQ(rec.last("3:Command")->i, c.command) << c.kind;
        EXPECT_EQ(val(3, "TrackInfo/TimePosition", true), c.position) << c.kind;
        EXPECT_EQ(val(3, "Connection/TrackID"), 7);
        EXPECT_EQ(val(3, "Mode"), 1);
        EXPECT_EQ(val(3, "Cameras"), 0x6);
        EXPECT_EQ(val(3, "Live/Quality"), 2);
        EXPECT_EQ(val(3, "useDB"), 1);
    }
    // A live split turns kind 2 into a start from the beginning.
    connected(3, "Rec", "1.2.3.4", 1, 0);
    clearSeen();
    CTreeNode* folder = nullptr;
    {
        Lock lock(tree());
        folder = at(item);
    }
    // In live the split has no playing position to keep, so the same item that gave command 11
    // above now gives 8.
    ASSERT_TRUE(split(3).ApplySplitInfo(folder, 2, -1));
    EXPECT_EQ(rec.last("3:Command")->i, 8);
}

TEST_F(SplitRequests, ZentrixSplitIsStoredAsRecorderForDropAndAsZentrixForPresets)
{
    addRecorder("Zen", "1.2.3.4", "u", "p");
    connected(0, "Zen", "1.2.3.4", 3, 0);
    split(0).operationMode = kModeZentrix;
    const std::string preset = addItem("Programm/PreSetsList", "P");
    const std::string item = addItem((preset + "/SplitList").c_str(), "00000000");
    // Held to the end of the test, since both the storing and the checks work on bare node
    // pointers.
    Lock lock(tree());
    // The second argument is what differs. With false the Zentrix state 3 is kept and
    // SplitInfo/State is 5; with true the same split is written as a recorder split, with 1 and 0,
    // so that the split it is dropped on connects to the recorder.
    split(0).StoreSplitInfo(at(item), false);
    split(0).StoreSplitInfo(at("Runtime/GUI/DragDropSplitInfo"), true);
    EXPECT_EQ(at(item + "/State")->getInt(), 3);
    EXPECT_EQ(at(item + "/SplitInfo/State")->getInt(), 5);
    EXPECT_EQ(at("Runtime/GUI/DragDropSplitInfo/State")->getInt(), 1);
    EXPECT_EQ(at("Runtime/GUI/DragDropSplitInfo/SplitInfo/State")->getInt(), 0);
    EXPECT_STREQ(at("Runtime/GUI/DragDropSplitInfo/RecorderName")->getText(), "Zen");
}

TEST_F(SplitRequests, DropOntoALiveSplitCopiesRecorderTrackAndPosition)
{
    addRecorder("Rec", "1.2.3.4", "u", "p");
    connected(0, "Rec", "1.2.3.4", 1, 1);
    setI(SplitPath(0, "Connection/TrackID"), 7);
    setI(SplitPath(0, "TrackInfo/PosTime"), 4242, true);
    // The first three rows take over the whole connection and differ in the starting point, as
    // with a preset: 4242 is the source's position, 1000 the time passed in. The last row moves
    // the time alone, so the target stays at State 0.
    struct Case {
        bool timeOnly;
        int kind;
        int64_t time;
        int command;
        int64_t position;
        int targetState;
    } cases[] = {
        {false, 1, -1, 11, 4242, 1},
        {false, 0, -1, 8, 0, 1},
        {false, 3, 1000, 11, 1000, 1},
        {true, 1, -1, 11, 4242, 0}, // only the time moves
    };
    for (const Case& c : cases) {
        // The target goes back to an unconnected split at position 0, otherwise the last row would
        // find the State 1 left by the rows before it.
        setI(SplitPath(2, "State"), 0);
        setI(SplitPath(2, "Mode"), 0);
        setI(SplitPath(2, "TrackInfo/TimePosition"), 0, true);
        clearSeen();
        // The -1 stands for no particular camera; the call after the loop passes a real one.
        split(2).ApplyDragDropSplitInfo(split(0), -1, c.timeOnly, c.kind, c.time);
        EXPECT_EQ(rec.last("2:Command")->i, c.command) << c.kind;
        EXPECT_EQ(val(2, "TrackInfo/TimePosition", true), c.position) << c.kind;
        EXPECT_EQ(val(2, "State"), c.targetState);
        if (!c.timeOnly) {
            EXPECT_EQ(val(2, "Mode"), 1);
            EXPECT_EQ(val(2, "Connection/TrackID"), 7);
            EXPECT_EQ(text(SplitPath(2, "Connection/Name")), "Rec");
        }
    }
    // A camera replaces the cameras by its mask for a playing source.
    split(2).ApplyDragDropSplitInfo(split(0), 4, false, 1, -1);
    EXPECT_EQ(val(2, "Cameras"), 1 << 4);
}

TEST_F(SplitRequests, DropOntoASynchronisedGroupResynchronisesIt)
{
    addRecorder("Rec", "1.2.3.4", "u", "p");
    connected(5, "Rec", "1.2.3.4", 1, 1);
    setI(SplitPath(5, "TrackInfo/PosTime"), 10000, true); // T
    // The three splits form a group because they carry the same DecomSyncID. Their delays are 0,
    // 100 and 200, and the first member, split 0, is the one the others are measured against.
    const int group[] = {0, 1, 2};
    for (int n : group) {
        setI(SplitPath(n, "View/DecomSyncID"), 7);
        setI(SplitPath(n, "View/DecomSyncDelay"), 100 * n);
    }
    setI(SplitPath(0, "TrackInfo/PosTime"), 6000, true); // P
    split(1).ApplyDragDropSplitInfo(split(5), -1, false, 1, -1);
    // d = T - P - D(target) = 10000 - 6000 - 100.
    EXPECT_EQ(val(0, "View/DecomSyncDelay"), 0);
    // The target's own 100 plus the shift of 3900 gives 4000, which is just T - P: when split 0
    // stands at 6000, split 1 shows 10000, the dropped position. Split 2 is moved by the same
    // 3900, so its distance to split 1 stays 100.
    EXPECT_EQ(val(1, "View/DecomSyncDelay"), 4000);
    EXPECT_EQ(val(2, "View/DecomSyncDelay"), 200 + 3900);
    for (int n : group) {
        // Not just the target but the whole group is sent to the first member's position, 6000, so
        // that all start together with the new delays.
        EXPECT_EQ(rec.last(key(n, "Command"))->i, 11) << n;
        EXPECT_EQ(val(n, "TrackInfo/TimePosition", true), 6000) << n;
        EXPECT_TRUE(rec.announced(key(n, "View/DecomSyncID"))) << n;
    }
    // A source earlier than the first member changes nothing.
    setI(SplitPath(5, "TrackInfo/PosTime"), 1000, true);
    clearSeen();
    // The source is now at 1000 and the first member at 6000. The shift would come out negative,
    // so no command goes out and the delay of 4000 from the first drop stays.
    split(1).ApplyDragDropSplitInfo(split(5), -1, false, 1, -1);
    EXPECT_FALSE(rec.announced("0:Command"));
    EXPECT_EQ(val(1, "View/DecomSyncDelay"), 4000);
}

// ---- Commands

TEST_F(SplitRequests, SendCommandGroups)
{
    // Codes 6, 7 and 2 switch stepping on and set the strength to 0. ExFieldMode depends on the
    // delay for code 6 alone: 0 with a delay of 500, 1 with none, while 7 and 2 give 1 even with
    // 500. Codes 0, 26 and 1 end stepping and set ExFieldMode to 0.
    struct Case {
        int code;
        int delay;
        bool stepBefore;
        double strengthBefore;
        int exField;
        bool stepAfter;
        double strengthAfter;
    } cases[] = {
        {6, 500, false, 0.0, 0, true, 0.0},
        {6, 0, false, 0.0, 1, true, 0.0},
        {7, 500, false, 0.0, 1, true, 0.0},
        {2, 500, false, 0.5, 1, true, 0.0},
        {0, 0, true, 0.5, 0, false, 0.5},   // a stop after stepping keeps the strength
        {0, 0, false, 0.5, 0, false, -1.0}, // a stop otherwise resets it
        {26, 0, false, -1.0, 0, false, -1.0},
        {1, 0, true, 0.5, 0, false, 0.0},
        {33, 0, true, 0.5, -7, true, 0.5}, // another code touches nothing else
    };
    for (const Case& c : cases) {
        CSplitWnd& s = split(0);
        // The stepping state can only be read from outside, so it is brought about by commands: 3
        // switches it on and 1 switches it off.
        if (c.stepBefore)
            s.SendCommand(3, 0);
        else
            s.SendCommand(1, 0);
        // Has to come after the preparing command, which changes some of the same keys; code 1,
        // for one, sets the strength to 0.
        setI(SplitPath(0, "Delay"), c.delay);
        setD(SplitPath(0, "View/DenoiseOperation/StrengthAdjust"), c.strengthBefore);
        // A marker outside the values the commands write. It survives just for code 33, which
        // shows that this code leaves the key alone.
        setI(SplitPath(0, "View/ExFieldMode"), -7);
        clearSeen();
        s.SendCommand(c.code, 5);
        EXPECT_EQ(rec.last("0:Command")->i, c.code);
        EXPECT_EQ(rec.last("0:CommandFlag")->i, 5);
        EXPECT_EQ(val(0, "View/ExFieldMode"), c.exField) << c.code;
        EXPECT_EQ(s.stepPlay(), c.stepAfter) << c.code;
        EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/DenoiseOperation/StrengthAdjust")), c.strengthAfter) << c.code;
        // The command, its flag and the values that depend on it must arrive in a single delivery,
        // so an observer does not see a new command with old settings.
        EXPECT_EQ(rec.groups, 1);
    }
}

TEST_F(SplitRequests, SetCamerasIsWrittenOnlyForNewerZentrixServersInPlayback)
{
    // 99 means that the key was not touched. It stays for version 5, in live and for code 33. With
    // version 6 in playback the stopping codes 0 and 26 write -1, while codes 1 and 6 write 1.
    struct Case {
        int version;
        int mode;
        int code;
        int setCameras;
    } cases[] = {
        {5, 1, 0, 99}, {6, 1, 0, -1}, {6, 1, 26, -1}, {6, 1, 1, 1}, {6, 1, 6, 1}, {6, 0, 1, 99}, {6, 1, 33, 99},
    };
    for (const Case& c : cases) {
        connected(0, "Z", "1.1.1.1", 3, c.mode);
        setI(SplitPath(0, "Zentrix/Version"), c.version);
        setI(SplitPath(0, "Zentrix/SetCameras"), 99);
        split(0).SendCommand(c.code, 0);
        EXPECT_EQ(val(0, "Zentrix/SetCameras"), c.setCameras) << c.version << " " << c.mode << " " << c.code;
    }
}

TEST_F(SplitRequests, DelayFactorQualityPositionAndMonitor)
{
    CSplitWnd& s = split(0);
    // SetDelay is tried while stepping. A delay of 0 then gives ExFieldMode 1 and a delay of 40
    // gives 0, the same rule that code 6 follows in the test above.
    s.SendCommand(3, 0); // stepping
    s.SetDelay(0);
    EXPECT_EQ(val(0, "View/ExFieldMode"), 1);
    s.SetDelay(40);
    EXPECT_EQ(rec.last("0:Delay")->i, 40);
    EXPECT_EQ(val(0, "View/ExFieldMode"), 0);
    s.SetFastPlayFactor(2.5);
    EXPECT_DOUBLE_EQ(rec.last("0:FastPlayFact")->d, 2.5);
    s.SetLiveQuality(3);
    EXPECT_EQ(rec.last("0:Live/Quality")->i, 3);
    // A time position only in playback.
    setI(SplitPath(0, "Mode"), 0);
    clearSeen();
    s.SetTimePosition(100000, 250, 4);
    EXPECT_FALSE(rec.announced("0:Command"));
    setI(SplitPath(0, "Mode"), 1);
    s.SetTimePosition(100000, 250, 4);
    // The second argument is taken off the first: 100000 - 250 = 99750.
    EXPECT_EQ(rec.last("0:TrackInfo/TimePosition")->i64, 99750);
    EXPECT_EQ(rec.last("0:Command")->i, 11);
    EXPECT_EQ(val(0, "CommandFlag"), 4);
    // Jumping to a time ends the stepping begun at the top of the test.
    EXPECT_FALSE(s.stepPlay());
    s.SwitchCameraToMonitor(2, 9);
    EXPECT_EQ(rec.last("0:Command")->i, 27);
    EXPECT_EQ(rec.last("0:MoxialData/Monitor")->i, 2);
    EXPECT_EQ(rec.last("0:MoxialData/Camera")->i, 9);
}

TEST_F(SplitRequests, SwitchToLiveChoosesTheCamera)
{
    const std::string r = addRecorder("Rec", "1.2.3.4", "u", "p");
    for (const char* cam : {"00", "01", "02", "03"})
        addItem((r + "/CameraList").c_str(), cam);
    {
        Lock lock(tree());
        // The choice of camera depends on how many entries are active, so the list must hold
        // exactly the four made here and none that came with the new recorder.
        CTreeNode* list = at(r + "/CameraList");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->childCount(), 4);
    }
    setI(r + "/CameraList/02/Active", 1);
    // Cameras holds a camera number in live but a mask in playback, so the 0x4 of the second row
    // is camera 2 as a bit. The expected 2 is a number again and comes from the list's only active
    // entry, "02". Going live from a single camera widens the view to all, -1.
    struct Case {
        int mode;
        int cameras;
        int expected;
    } cases[] = {
        {0, 3, -1},  // live on one camera: all cameras
        {1, 0x4, 2}, // playback: the only active camera
        {0, -1, 2},  // live on all cameras: the only active camera
    };
    for (const Case& c : cases) {
        connected(0, "Rec", "1.2.3.4", 1, c.mode);
        setI(SplitPath(0, "Cameras"), c.cameras);
        split(0).SwitchToLive(true);
        EXPECT_EQ(rec.last("0:Cameras")->i, c.expected) << c.mode << " " << c.cameras;
        EXPECT_EQ(rec.last("0:Mode")->i, 0);
    }
    // Two active cameras: all.
    setI(r + "/CameraList/00/Active", 1);
    // With cameras 0 and 2 both active there is no single one to choose, so the playback case that
    // gave 2 above now gives -1.
    connected(0, "Rec", "1.2.3.4", 1, 1);
    split(0).SwitchToLive(true);
    EXPECT_EQ(val(0, "Cameras"), -1);
}

TEST_F(SplitRequests, OperationModes)
{
    CSplitWnd& s = split(0);
    s.SetOperationMode(kModeBackup);
    EXPECT_EQ(rec.last("0:Command")->i, 16);
    EXPECT_TRUE(rec.announced("0:Backup/Path"));
    clearSeen();
    s.SetOperationMode(kModeBackup); // already there: nothing written
    EXPECT_FALSE(rec.announced("0:Command"));

    // Backup needs a connected split in playback and camera control a live one. A tour needs a
    // command line of 0 or more but no connection, because between two rounds it rests
    // unconnected. Picture processing is valid even on an empty split.
    struct Case {
        int mode;
        int state;
        int splitMode;
        int commandLine;
        bool valid;
    } cases[] = {
        {kModeBackup, 1, 1, -1, true},      {kModeBackup, 1, 0, -1, false},
        {kModeCameraControl, 1, 0, -1, true}, {kModeCameraControl, 1, 1, -1, false},
        {kModeTour, 0, 0, -1, false},       {kModeTour, 0, 0, 0, true},
        {kModeZentrix, 0, 0, -1, false},    {kModeSearch, 3, 1, -1, true},
        {kModePictureProcessing, 0, 0, -1, true},
    };
    for (const Case& c : cases) {
        setI(SplitPath(0, "State"), c.state);
        setI(SplitPath(0, "Mode"), c.splitMode);
        setI(SplitPath(0, "VirtualWalk/CommandLine"), c.commandLine);
        s.operationMode = c.mode;
        EXPECT_EQ(s.ValidateOperationMode(), c.valid) << c.mode;
        // Validating is not a pure question: a mode that no longer fits is replaced by kModeNormal
        // in the same call.
        EXPECT_EQ(s.operationMode, c.valid ? c.mode : kModeNormal) << c.mode;
    }
    // Backup is not valid for one of several selected splits.
    splitWndServices().severalSelected = [] { return true; };
    // The same values that made backup valid in the first row, so the failure below can come only
    // from the selection.
    setI(SplitPath(0, "State"), 1);
    setI(SplitPath(0, "Mode"), 1);
    s.operationMode = kModeBackup;
    s.Select(true);
    EXPECT_FALSE(s.ValidateOperationMode());

    // Backup, picture processing, tour and Zentrix refuse playback control whatever the state.
    // Without the check a normal split accepts even when unconnected; with it the split must be
    // both connected and in playback, and each of the two last false rows lacks one of these.
    struct Accept {
        int mode;
        bool check;
        int state, splitMode;
        bool accepts;
    } accepts[] = {
        {kModeBackup, false, 1, 1, false}, {kModePictureProcessing, false, 1, 1, false},
        {kModeTour, false, 1, 1, false},   {kModeZentrix, false, 1, 1, false},
        {kModeNormal, false, 0, 0, true},  {kModeNormal, true, 0, 1, false},
        {kModeSearch, true, 1, 1, true},   {kModeNormal, true, 1, 0, false},
    };
    for (const Accept& a : accepts) {
        setI(SplitPath(0, "State"), a.state);
        setI(SplitPath(0, "Mode"), a.splitMode);
        s.operationMode = a.mode;
        EXPECT_EQ(s.AcceptsPlaybackControl(a.check), a.accepts) << a.mode << a.check;
    }
}

// ---- Mirror, view, tour, relays

TEST_F(SplitRequests, AutomaticMirrorNameKeepsTheTime)
{
    connected(1, "Zen", "1.1.1.1", 3);
    // With the automatic on, the name is put together from the base path, the recorder's name if
    // the template asks for it, the time and the extension, and no file dialog comes up.
    setI("Programm/Configuration/ZentrixRecording/ZentrixAuto", 1);
    setI("Programm/Configuration/ZentrixRecording/FileNameTemplate", 0);
    const std::string base(260, 'a');
    setText("Programm/Configuration/ZentrixRecording/ZentrixAutoPath", base.c_str());
    split(1).ToggleMirror(true);
    const std::string name = text(SplitPath(1, "Zentrix/MirrorFileName"));
    // 260 characters of base, 23 of time and 4 for ".trk" make 287. A fixed buffer or a cut at the
    // end would lose part of the time.
    EXPECT_EQ(name.size(), 260u + 23u + 4u) << "the time is not cut away";
    EXPECT_EQ(name.substr(0, 260), base);
    EXPECT_EQ(name.substr(260 + 23), ".trk");
    EXPECT_TRUE(split(1).IsMirrorOn());
    // Bit 1 stands for split 1.
    EXPECT_EQ(TreeValue("Runtime/General/Tracks/Mirror"), 0x2);

    // A short base with the recorder's name after its last backslash.
    addRecorder("site\\cam", "1.1.1.1", "u", "p");
    setText(SplitPath(1, "Connection/Name"), "site\\cam");
    setText("Programm/Configuration/ZentrixRecording/ZentrixAutoPath", "/rec/");
    setI("Programm/Configuration/ZentrixRecording/FileNameTemplate", 1);
    // Mirroring is already on here; switching it on again must still build a new name from the
    // changed settings.
    split(1).ToggleMirror(true);
    const std::string named = text(SplitPath(1, "Zentrix/MirrorFileName"));
    // rfind with position 0 looks at the start alone, so this is a test for the prefix. Of
    // "site\cam" just "cam" may remain.
    EXPECT_EQ(named.rfind("/rec/cam_", 0), 0u) << named;
    EXPECT_EQ(named.size(), std::strlen("/rec/cam_") + 23 + 4);
}

// A recorder name with path parts and characters FAT refuses: the Zentrix
// recording stays in the chosen folder, named as the backup names it, with
// the time whole however long the folder.
TEST_F(SplitRequests, AutomaticMirrorNameStaysInTheFolder)
{
    connected(1, "Zen", "1.1.1.1", 3);
    setI("Programm/Configuration/ZentrixRecording/ZentrixAuto", 1);
    setI("Programm/Configuration/ZentrixRecording/FileNameTemplate", 1);
    // In the first row just the part behind the last separator is left. In the second the colon
    // also becomes an underscore, so "evil:x" gives "evil_x_". The last row has no prefix to
    // compare, because with a folder this long the recorder's name may be shortened.
    const struct {
        const char* recorder;
        size_t folderLength;
        const char* wantPrefix;
    } cases[] = {
        {"../../evil", 5, "evil_"},
        {"site\\../../evil:x", 5, "evil_x_"},
        {"Kamera", 240, nullptr},
    };
    int entry = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorder);
        // The entry is found by its "Name" value, which may hold any text.
        const std::string r = addItem("Programm/RecorderList", ("Hostile" + std::to_string(entry++)).c_str());
        setText(r + "/Name", c.recorder);
        setText(SplitPath(1, "Connection/Name"), c.recorder);
        // Two slashes and a filling of r in between give exactly the wanted length: 5 makes
        // "/rrr/".
        const std::string folder = "/" + std::string(c.folderLength - 2, 'r') + "/";
        setText("Programm/Configuration/ZentrixRecording/ZentrixAutoPath", folder.c_str());
        split(1).ToggleMirror(true);
        const std::string name = text(SplitPath(1, "Zentrix/MirrorFileName"));
        ASSERT_EQ(name.rfind(folder, 0), 0u) << name;
        const std::string file = name.substr(folder.size());
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
        EXPECT_EQ(file.find(':'), std::string::npos) << name;
        // Must be fatal: the positions below are counted back from the end, and with a shorter
        // name size() - 27 would wrap round to a huge number.
        ASSERT_GE(file.size(), 23u + 4);
        EXPECT_EQ(file.substr(file.size() - 4), ".trk");
        // The time begins 27 characters before the end, 23 of its own and 4 of the extension, and
        // starts with the year. Had the front of the time been cut to make room, other characters
        // would stand here.
        EXPECT_EQ(file.substr(file.size() - 27, 2), "20") << "the time stays whole: " << file;
        if (c.wantPrefix) {
            EXPECT_EQ(file.substr(0, file.size() - 27), c.wantPrefix);
        }
        // The next pass should begin with mirroring off.
        split(1).ToggleMirror(false);
    }
}

TEST_F(SplitRequests, CancellingTheMirrorFileDialogTurnsMirroringOff)
{
    CRecordingFileChooser chooser;
    setFileChooser(&chooser);
    connected(1, "Zen", "1.1.1.1", 3);
    // Mirroring is on beforehand, so the cancelled dialog is seen to switch it off and not merely
    // to leave it off.
    setI("Runtime/General/Tracks/Mirror", 0x2);
    split(1).ToggleMirror(true);
    EXPECT_FALSE(split(1).IsMirrorOn());
    ASSERT_EQ(chooser.calls.size(), 1u);
    EXPECT_EQ(chooser.calls[0].kind, "save");
    // The chooser had no answer ready for the first call, which counted as a cancel; the second
    // call takes this one.
    chooser.pathAnswers.push_back("/tmp/m.trk");
    split(1).ToggleMirror(true);
    EXPECT_TRUE(split(1).IsMirrorOn());
    EXPECT_EQ(text(SplitPath(1, "Zentrix/MirrorFileName")), "/tmp/m.trk");
    // A recorder split in playback chooses no file.
    connected(2, "Rec", "1.1.1.2", 1, 1);
    split(2).ToggleMirror(true);
    EXPECT_TRUE(split(2).IsMirrorOn());
    // Still the two calls made for split 1.
    EXPECT_EQ(chooser.calls.size(), 2u);
}

TEST_F(SplitRequests, ViewModeKeepsTheFirstCamerasOfTheGridAndMarksTheNode)
{
    connected(0, "Zen", "1.1.1.1", 3, 1);
    // Five cameras, 0 to 4. The 2 x 2 view has four cells, so the lowest four bits stay and 0x1F
    // becomes 0xF.
    setI(SplitPath(0, "Cameras"), 0x1F);
    split(0).SetViewMode(2, false, false);
    EXPECT_EQ(rec.last("0:Cameras")->i, 0xF);
    EXPECT_EQ(val(0, "Zentrix/SplitViewMode"), 2);
    Lock lock(tree());
    EXPECT_TRUE(at(SplitPath(0, "Zentrix/SplitViewMode"))->hasFlags(0xF000));
}

TEST_F(SplitRequests, ViewPresetMasksInactiveCamerasInEveryCell)
{
    const std::string r = addRecorder("Zen", "1.1.1.1", "u", "p");
    for (const char* cam : {"00", "01", "02", "03"})
        addItem((r + "/CameraList").c_str(), cam);
    // Camera 3 is left out and so stays inactive, which is what the preset has to be corrected
    // for.
    for (const char* cam : {"00", "01", "02"})
        setI(r + "/CameraList/" + cam + "/Active", 1);
    const std::string preset = addItem((r + "/Zentrix/SplitPresetList").c_str(), "S=2 P=0 T=0");
    // One character for each cell, holding the camera's number plus one, so "1234" shows cameras 0
    // to 3.
    setText(preset + "/SplitConfig", "1234");
    setI(preset + "/SplitCams", 0xF);
    connected(0, "Zen", "1.1.1.1", 3, 0);
    split(0).SetViewMode(2, true, false);
    const std::string cfg = text(SplitPath(0, "Zentrix/SetSplitConfig"));
    ASSERT_EQ(cfg.size(), 4u);
    EXPECT_EQ(cfg.substr(0, 3), "123");
    // The cast is needed because char may be signed, and the value would then compare as a
    // negative number.
    EXPECT_EQ(static_cast<unsigned char>(cfg[3]), 0x92u); // camera 3 is inactive, in the lower row
    // The preset's 0xF loses the bit of the inactive camera: 0xF & 0x7 = 0x7.
    EXPECT_EQ(val(0, "SplitCams"), 0x7);
    EXPECT_EQ(val(0, "Cameras"), -1);

    // Leaving the 2 x 2 view stores it as the recorder's preset.
    setText(SplitPath(0, "Zentrix/SplitConfig"), "4321");
    setI(SplitPath(0, "SplitCams"), 0x9);
    // The values written just above differ from the preset's "1234" and 0xF, so finding them there
    // afterwards shows that the split's current layout was stored.
    split(0).SetViewMode(1, false, false);
    EXPECT_EQ(text(preset + "/SplitConfig"), "4321");
    EXPECT_EQ(TreeValue(preset + "/SplitCams"), 0x9);
}

TEST_F(SplitRequests, TourRunsItsStepsAndRestsAfterTheLast)
{
    addRecorder("Rec", "1.2.3.4", "u", "p");
    const std::string tour = addItem("Programm/VirtualWalkList", "Walk");
    for (const char* step : {"00000000", "00000001"}) {
        const std::string s = addItem((tour + "/CommandList").c_str(), step);
        setText(s + "/RecorderName", "rec");
        // The last digit of the step's name plus one, so step 0 shows camera 1 and step 1 camera
        // 2.
        setI(s + "/CamID", step[7] - '0' + 1);
        setI(s + "/Time", 5);
    }
    struct Case {
        int wait;
    } cases[] = {{3}, {0}};
    // Both passes run the same two steps and then part: with a wait of 3 the tour rests
    // unconnected, with 0 it goes straight on. In the end both must stand at the first step again.
    for (const Case& c : cases) {
        setI(tour + "/WaitTime", c.wait);
        CSplitWnd& s = split(0);
        s.operationMode = kModeTour;
        setText(SplitPath(0, "VirtualWalk/Name"), "Walk");
        setI(SplitPath(0, "VirtualWalk/CommandLine"), 0);
        setI(SplitPath(0, "VirtualWalk/CommandDelay"), 0);
        // Marks the step as due. Running a step takes the mark back to 0, so the test sets it by
        // hand before each further step.
        setI(SplitPath(0, "InvalidateMe"), 1);
        clearSeen();
        s.RunTourStep(false);
        EXPECT_EQ(rec.last("0:Command")->i, 53);
        EXPECT_EQ(rec.last("0:Cameras")->i, 1);
        // The step's time of 5, multiplied by 1000.
        EXPECT_EQ(rec.last("0:MoxialData/InvalidateCnt")->i, 5000);
        // CommandLine already points to the step that comes next, not to the one now shown.
        EXPECT_EQ(val(0, "VirtualWalk/CommandLine"), 1);
        EXPECT_EQ(val(0, "InvalidateMe"), 0);
        // Not due: nothing happens.
        clearSeen();
        s.RunTourStep(false);
        EXPECT_EQ(rec.groups, 0);
        setI(SplitPath(0, "InvalidateMe"), 1);
        s.RunTourStep(false);
        EXPECT_EQ(rec.last("0:Cameras")->i, 2);
        EXPECT_EQ(TreeValue(tour + "/LastCommand"), 1);
        // Past the last step.
        setI(SplitPath(0, "InvalidateMe"), 1);
        clearSeen();
        s.RunTourStep(false);
        // There are two steps, so index 2 does not exist: the line returns to 0 and the tour's
        // wait time is loaded into CommandDelay.
        EXPECT_EQ(val(0, "VirtualWalk/CommandLine"), 0);
        EXPECT_EQ(val(0, "VirtualWalk/CommandDelay"), c.wait);
        if (c.wait != 0) {
            EXPECT_EQ(rec.last("0:Command")->i, 54);
            EXPECT_EQ(rec.last("0:State")->i, 0);
            // With a wait of 3 the ticks 1 and 2 pass in silence, and the third, after the loop,
            // starts the first step again.
            for (int tick = 1; tick < c.wait; ++tick) {
                clearSeen();
                s.RunTourStep(true);
                EXPECT_FALSE(rec.announced("0:Command")) << tick;
            }
            s.RunTourStep(true);
        } else {
            // Without a wait there is no command 54 and the connection stays; the next ordinary
            // call runs the first step at once.
            EXPECT_FALSE(rec.announced("0:Command"));
            EXPECT_EQ(val(0, "State"), 1);
            s.RunTourStep(false);
        }
        EXPECT_EQ(rec.last("0:Command")->i, 53) << c.wait;
        EXPECT_EQ(val(0, "Cameras"), 1) << c.wait;
        EXPECT_EQ(val(0, "VirtualWalk/CommandLine"), 1) << c.wait;
    }
}

TEST_F(SplitRequests, MissingTourDisconnectsAndMissingRecorderSkipsTheStep)
{
    const std::string tour = addItem("Programm/VirtualWalkList", "Walk");
    const std::string s0 = addItem((tour + "/CommandList").c_str(), "00000000");
    setText(s0 + "/RecorderName", "gone");
    CSplitWnd& s = split(0);
    s.operationMode = kModeTour;
    setText(SplitPath(0, "VirtualWalk/Name"), "Walk");
    setI(SplitPath(0, "VirtualWalk/CommandLine"), 0);
    setI(SplitPath(0, "InvalidateMe"), 1);
    s.RunTourStep(false);
    // The step stays due, so the tour can move on to the next one without waiting out the time of
    // a step that could not be shown.
    EXPECT_EQ(val(0, "InvalidateMe"), 1);
    EXPECT_EQ(val(0, "VirtualWalk/CommandLine"), 1);
    setText(SplitPath(0, "VirtualWalk/Name"), "Other");
    // Gives Disconnect a connection to end. Code 55 shows that the split was still in tour mode
    // when that happened.
    setI(SplitPath(0, "State"), 1);
    s.RunTourStep(false);
    EXPECT_EQ(val(0, "State"), 0);
    EXPECT_EQ(rec.last("0:Command")->i, 55);
}

TEST_F(SplitRequests, RelaysWriteIdStateAndCommand40)
{
    const std::string r = addRecorder("Rec", "1.2.3.4", "u", "p");
    const std::string a = addItem((r + "/RelaisList").c_str(), "00000000");
    const std::string b = addItem((r + "/RelaisList").c_str(), "00000001");
    // The IDs differ from the list positions, so an index sent in place of an ID would be noticed.
    setI(a + "/ID", 11);
    setI(b + "/ID", 12);
    setI(b + "/OnOff", 1);
    connected(0, "Rec", "1.2.3.4");
    // A toggle sends the opposite of the entry's OnOff: relay 0 is off and gets 1, relay 1 is on
    // and gets 0. SetRelay sends the wanted state as it is, even where it matches what the entry
    // already holds.
    struct Case {
        int index;
        int set; // -1 toggles
        int id;
        int relaisSet;
    } cases[] = {{0, -1, 11, 1}, {1, -1, 12, 0}, {1, 1, 12, 1}, {0, 0, 11, 0}};
    for (const Case& c : cases) {
        clearSeen();
        if (c.set < 0)
            split(0).ToggleRelay(c.index);
        else
            split(0).SetRelay(c.index, c.set != 0);
        EXPECT_EQ(rec.last("0:MoxialData/RelaisID")->i, c.id);
        EXPECT_EQ(rec.last("0:MoxialData/RelaisSet")->i, c.relaisSet);
        EXPECT_EQ(rec.last("0:Command")->i, 40);
    }
    // Outside the list, or without connection: nothing.
    for (int state : {1, 0}) {
        // While connected, index 2 is the first one past the two entries. Without a connection
        // index 0 would be in range, so there the missing connection alone has to stop it.
        setI(SplitPath(0, "State"), state);
        clearSeen();
        split(0).ToggleRelay(state ? 2 : 0);
        split(0).SetRelay(-1, true);
        EXPECT_EQ(rec.groups, 0) << state;
    }
}

} // namespace

}  // namespace split_requests_test
