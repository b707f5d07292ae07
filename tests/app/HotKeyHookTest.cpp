// The message hook of the main frame: key events on the offscreen frame's
// window and posted picture-information messages, recorded through the
// dialog host, the main panel, the sub-panels and the settings tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/DialogHost.h"
#include "ui/HotKeyTable.h"
#include "app/frame/MainFrame.h"
#include "ui/MainPanel.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "tests/app/SplitTreeSupport.h"

namespace hot_key_hook_test {

using namespace ox;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// One button command as a panel received it. The defaulted comparison lets a whole vector of
// presses be checked in a single expectation, order included.
struct Press {
    int32_t code;
    bool down;
    bool operator==(const Press&) const = default;
};

// Kept outside the panel because the frame creates the panel through a plain factory, so the tests
// have no pointer to it. SetUp empties the list, since it would otherwise carry presses from one
// test to the next.
std::vector<Press> g_panelPresses;

// Main panel that records each button command and ignores every other call. It reports ZoomSwitch
// as off.
class RecordingPanel : public IMainPanel {
public:
    // The widget is a child of host, so Qt deletes it with its parent; the panel must not delete
    // it as well.
    explicit RecordingPanel(QWidget* host) : m_widget(new QWidget(host)) {}
    QWidget* widget() override { return m_widget; }
    int DoButtonCommand(int32_t code, bool down) override
    {
        g_panelPresses.push_back({code, down});
        return 1;
    }
    void UpdatePanelState(bool) override {}
    void RefreshIfPending(bool) override {}
    void ResetSplitMarks(int32_t) override {}
    void UpdateConnectButton() override {}
    void Retranslate() override {}
    bool ZoomSwitch() const override { return false; }

private:
    QWidget* m_widget;
};

// Keeps backup and camera commands in separate lists, so a test sees which of the two routes a key
// took and that the other stayed empty.
class RecordingSubPanels : public ISubPanels {
public:
    int BackupDoButtonCommand(int32_t code, bool down) override
    {
        backup.push_back({code, down});
        return 1;
    }
    int CameraDoButtonCommand(int32_t code, bool down) override
    {
        camera.push_back({code, down});
        return 1;
    }
    void LoadCameraCommandFile() override {}
    void ChosePreset(int32_t) override {}
    void SetPreset(int32_t) override {}
    void SetBackupRange(int64_t, int64_t, int32_t) override {}
    std::vector<Press> backup, camera;
};

// A split's information window: what it was last told.
class RecordingListView : public IListViewDialog {
public:
    void insertRow(int row, const std::string& first, const std::string& second) override
    {
        rows.insert(rows.begin() + row, {first, second});
    }
    // The row must already exist: the index is not checked, and only insertRow makes the list
    // longer.
    void setRow(int row, const std::string& first, const std::string& second) override
    {
        rows[static_cast<size_t>(row)] = {first, second};
    }
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void deleteRowsFrom(int row) override { rows.resize(static_cast<size_t>(row)); }
    void setColumnWidths(int, int) override {}
    void setTitle(const std::string& text) override
    {
        title = text;
        // Counts the calls, not the changes of text, so a test can tell a refresh that sets the
        // same title from no refresh at all.
        ++titles;
    }
    bool isVisible() const override { return true; }
    void centreOver(int, int, int, int) override {}
    std::vector<std::pair<std::string, std::string>> rows;
    std::string title;
    int titles = 0;
};

// Dialog host that shows nothing: it counts the configuration sheets asked for and keeps each list
// view it hands out, in order of creation.
class Sheets : public IDialogHost {
public:
    int runConfigurationSheet(const std::string&) override
    {
        ++opened;
        return 1;
    }
    IListViewDialog* createListView() override
    {
        views.push_back(new RecordingListView);
        return views.back();
    }
    int opened = 0;
    std::vector<RecordingListView*> views; // owned by the split windows
};

class HotKeys : public ::testing::Test {
protected:
    // The panel factory, sub-panels and dialog host are installed before the frame is created, so
    // whatever the frame asks for while it is built already comes from the recorders.
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        g_panelPresses.clear();
        setMainPanelFactory([](QWidget* host) -> IMainPanel* { return new RecordingPanel(host); });
        setSubPanels(&subs);
        setDialogHost(&sheets);
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        frame->show();
        // Key events are sent to the native window, so the test must not go on before that window
        // exists and is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        pump();
    }
    // The frame goes first, while the recorders it may still call are registered. The global
    // pointers are then cleared because subs and sheets die with the fixture.
    void TearDown() override
    {
        frame.reset();
        setMainPanelFactory(nullptr);
        setSubPanels(nullptr);
        setDialogHost(nullptr);
        CHotKeyTable::instance() = CHotKeyTable(); // no binding outlives the test
    }
    // Handling one event may post another, so a single pass over the queue could return too early.
    // Call this before checking anything that arrives through a posted message.
    static void pump()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Keys go to the window and not to a widget, so they enter Qt where the platform's key events
    // do.
    QWindow* window() const { return frame->windowHandle(); }

    // No test calls this object directly. As the first member it is constructed before the others
    // and destroyed after them.
    CQtWindowPoster poster;
    RecordingSubPanels subs;
    Sheets sheets;
    CSplitContainer splits;
    // Declared after splits, from which it is built, so that even without TearDown the frame would
    // be destroyed before them.
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(HotKeys, CtrlF5OpensTheConfigurationOncePerPress)
{
    ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 32711, 0x74, CHotKeyTable::kCtrl));
    // With the count compared after each full click, a release that opened a second sheet would
    // show as 2 in the first round, and a binding that works only once would fail in the second.
    for (int press = 1; press <= 2; ++press) {
        QTest::keyClick(window(), Qt::Key_F5, Qt::ControlModifier);
        pump();
        EXPECT_EQ(sheets.opened, press);
    }
    // The click releases Ctrl too. A modifier bit left behind would make the bare F5 below count
    // as Ctrl+F5.
    EXPECT_EQ(frame->modifierState(), 0);
    // Without Ctrl the key is not bound.
    QTest::keyClick(window(), Qt::Key_F5);
    pump();
    EXPECT_EQ(sheets.opened, 2);
}

TEST_F(HotKeys, GroupsActByTheCurrentSplitsMode)
{
    CHotKeyTable& table = CHotKeyTable::instance();
    ASSERT_TRUE(table.SetKey(5, 137, 'B', 0));   // backup: start
    ASSERT_TRUE(table.SetKey(3, 107, 'L', 0));   // main panel: live
    ASSERT_TRUE(table.SetKey(1, 180, 'K', 0));   // camera control button
    ASSERT_TRUE(table.SetKey(4, 149, 'H', 0));   // camera: left
    // One row per try: the mode of the current split, the key, and what each recorder must hold
    // after key down and key up. With mode 1 and 'B', the backup list gets {137, true} and then
    // {137, false}, while the panel and camera lists stay empty. The same key in mode 0 reaches
    // nobody.
    struct Case {
        int mode;
        uint16_t key;
        std::vector<Press> panel, backup, camera;
    } cases[] = {
        {0, 'B', {}, {}, {}},
        {1, 'B', {}, {{137, true}, {137, false}}, {}},
        {0, 'L', {{107, true}, {107, false}}, {}, {}},
        {1, 'L', {}, {}, {}},
        {0, 'K', {{180, true}, {180, false}}, {}, {}},
        {0, 'H', {}, {}, {}},
        {2, 'H', {}, {}, {{149, true}, {149, false}}},
    };
    for (const Case& c : cases) {
        g_panelPresses.clear();
        subs.backup.clear();
        subs.camera.clear();
        // The table of bindings stays the same for all rows, so the mode has to be looked up when
        // the key arrives, not when it is bound.
        splits.GetCurrentSplit()->operationMode = c.mode;
        // Bound keys are consumed in every mode.
        EXPECT_TRUE(frame->HookMessage(0x100, c.key, 1)) << c.mode << " " << char(c.key);
        // 0x100, 0x101 and 0x102 are the Windows numbers for key down, key up and character.
        EXPECT_TRUE(frame->HookMessage(0x101, c.key, 1));
        EXPECT_EQ(g_panelPresses, c.panel) << c.mode << " " << char(c.key);
        EXPECT_EQ(subs.backup, c.backup) << c.mode << " " << char(c.key);
        EXPECT_EQ(subs.camera, c.camera) << c.mode << " " << char(c.key);
    }
    EXPECT_FALSE(frame->HookMessage(0x100, 'Q', 1)); // unbound
    EXPECT_FALSE(frame->HookMessage(0x102, 'B', 1)); // characters pass
}

TEST_F(HotKeys, NoHotKeyWhileADialogIsActiveAndShiftIsForgotten)
{
    ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 32711, 0x74, CHotKeyTable::kShift));
    // 0x10 is the virtual key of Shift. The hook consumes it and remembers the bit until a later
    // message changes it.
    EXPECT_TRUE(frame->HookMessage(0x100, 0x10, 1));
    EXPECT_EQ(frame->modifierState(), CHotKeyTable::kShift);
    QDialog dialog(frame.get());
    dialog.setModal(true);
    dialog.show();
    pump();
    // Without an active modal widget the next expectations would not test the dialog case, so the
    // test stops here.
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    // The key matches the binding together with the remembered Shift, so only the dialog can make
    // the hook refuse it. The bit is dropped as well: the release of Shift may go to the dialog,
    // and a kept bit would then be stale.
    EXPECT_FALSE(frame->HookMessage(0x100, 0x74, 1));
    EXPECT_EQ(frame->modifierState(), 0);
    // The sheet opens through the event queue, so a count of zero means something only once the
    // queue has been emptied.
    pump();
    EXPECT_EQ(sheets.opened, 0);
    dialog.hide();
}

// Reads Runtime/Input/Keyboard each time the folder is delivered.
class KeyboardRecords : public CTreeObserver {
public:
    struct Record {
        int32_t message, wParam, lParam;
        bool operator==(const Record&) const = default;
    };
    void valuesChanged() override
    {
        // The values are copied on delivery because the next message overwrites the same three
        // nodes.
        for (CTreeNode* n : pending())
            if (n->name().str() == "Keyboard")
                records.push_back({n->findChild("message")->getInt(), n->findChild("wParam")->getInt(),
                                   n->findChild("lParam")->getInt()});
    }
    std::vector<Record> records;
};

TEST_F(HotKeys, UnboundEscapeIsRecordedForDownCharacterAndUp)
{
    KeyboardRecords rec;
    {
        // The lock covers only the attaching and ends with the block, before the key click changes
        // the tree.
        Lock lock(CDataTree::instance());
        CDataTree::instance().attachObserver(findNodeByPath(CDataTree::instance().root(), "Runtime/Input/Keyboard"),
                                             &rec, false, nullptr, "escape test");
    }
    QTest::keyClick(window(), Qt::Key_Escape);
    pump();
    {
        // The observer is a local object, so it must be detached before it goes out of scope, or
        // the tree would keep a pointer to it.
        Lock lock(CDataTree::instance());
        CDataTree::instance().removeInterface(&rec);
    }
    // The lParam of a Windows key-up: repeat count 1 in the low bits, with bits 30 and 31 set for
    // "was down" and "is being released". As a signed number it is -1073741823.
    const int32_t up = static_cast<int32_t>(0xC0000001u);
    // 27 is both the virtual key and the character code of Escape, so wParam is the same in all
    // three records.
    const std::vector<KeyboardRecords::Record> expected = {{0x100, 27, 1}, {0x102, 27, 1}, {0x101, 27, up}};
    EXPECT_EQ(rec.records, expected);
}

// A bound panel key presses its button while the key is held and releases it
// with the key, as a click would; the camera-control button of group 1 too.
TEST_F(HotKeys, PanelButtonsFollowTheKeyDownAndUp)
{
    CHotKeyTable& table = CHotKeyTable::instance();
    ASSERT_TRUE(table.SetKey(3, 107, 'L', 0));
    ASSERT_TRUE(table.SetKey(1, 180, 'K', 0));
    const struct {
        Qt::Key key;
        int32_t command;
    } cases[] = {{Qt::Key_L, 107}, {Qt::Key_K, 180}};
    for (const auto& c : cases) {
        g_panelPresses.clear();
        QTest::keyPress(window(), c.key);
        pump();
        // Checked between press and release: a hook that sent both commands on key down would
        // already show two entries here.
        EXPECT_EQ(g_panelPresses, (std::vector<Press>{{c.command, true}})) << c.command;
        QTest::keyRelease(window(), c.key);
        pump();
        EXPECT_EQ(g_panelPresses, (std::vector<Press>{{c.command, true}, {c.command, false}})) << c.command;
    }
}

// The picture-information message that a split's picture output posts
// (from the thread that decodes) reaches that split's UpdateSplitInfo
// through the frame's hook: the split's information window shows the new
// picture, the other splits' windows stay as they were.
TEST_F(HotKeys, RepaintSinkOfASplitsPictureUpdatesThatSplitsInformation)
{
    // The pictures come after the frame, as when a split gets its picture again.
    CPictureOutput pictures[2];
    const int numbers[2] = {3, 5};
    // Detaches the pictures on every way out, a failed ASSERT included. Being declared after the
    // pictures, it is destroyed before them, so no split is left pointing at a dead one.
    struct Given {
        CSplitContainer& splits;
        ~Given()
        {
            for (int n : {3, 5})
                splits.GetSplit(n)->SetPicture(nullptr);
        }
    } given{splits};
    RecordingListView* views[2] = {};
    for (int k = 0; k < 2; ++k) {
        splits.GetSplit(numbers[k])->SetPicture(&pictures[k]);
        pictures[k].pictureInfo.timeMs = 1000;
        pictures[k].pictureInfo.cameraName = "Start";
        splits.GetSplit(numbers[k])->ShowInfoWindow();
        // Each information window asks for exactly one list view, so the last one created belongs
        // to the split just opened.
        ASSERT_EQ(sheets.views.size(), static_cast<size_t>(k + 1));
        views[k] = sheets.views.back();
        ASSERT_EQ(views[k]->titles, 1);
    }
    EXPECT_EQ(views[0]->title, "SplitInfo -3- ");

    pictures[0].lock(true);
    pictures[0].pictureInfo.timeMs = 2000;
    pictures[0].pictureInfo.cameraName = "Door";
    pictures[0].unlock(true);
    // The notice comes from another thread and with the picture locked, as it would from a
    // decoder. The window itself is refreshed later, when the main thread handles the posted
    // message.
    std::thread decoder([&pictures] {
        pictures[0].lock(true);
        ASSERT_NE(pictures[0].repaintSink(), nullptr);
        pictures[0].repaintSink()->newPicture();
        pictures[0].unlock(true);
    });
    // Joining first makes sure the message is already queued when pump runs. The title count then
    // goes from 1, set on opening, to 2.
    decoder.join();
    pump();
    EXPECT_EQ(views[0]->titles, 2);
    ASSERT_FALSE(views[0]->rows.empty());
    EXPECT_EQ(views[0]->rows[0].second, "Door");
    EXPECT_EQ(views[1]->titles, 1);

    // The hook goes by wParam, the split number; numbers outside 0-31 do nothing.
    pictures[1].pictureInfo.timeMs = 3000;
    // The last value has all bits set and would turn into -1 if it were narrowed to a signed int,
    // so it tests the lower bound too.
    for (uint64_t wParam : {uint64_t{32}, uint64_t{99}, ~uint64_t{0}})
        EXPECT_FALSE(frame->HookMessage(kMsgImageInfo, wParam, 0));
    EXPECT_EQ(views[1]->titles, 1);
    // A valid number returns false as well, so the return value does not tell whether a split was
    // updated; the title count does.
    EXPECT_FALSE(frame->HookMessage(kMsgImageInfo, 5, 0));
    EXPECT_EQ(views[1]->titles, 2);

}

} // namespace

}  // namespace hot_key_hook_test
