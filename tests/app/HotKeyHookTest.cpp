// The hot keys of the main frame: key events on the offscreen frame's
// window, recorded through the dialog host, the main panel, the sub-panels
// and the settings tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWindow>

#include <memory>
#include <vector>

#include "app/DialogHost.h"
#include "app/HotKeyTable.h"
#include "app/MainFrame.h"
#include "app/MainPanel.h"
#include "app/SplitContainer.h"
#include "app/SplitWnd.h"
#include "core/DataTree.h"
#include "core/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "platform/ui/QtWindowPoster.h"
#include "tests/app/SplitTreeSupport.h"
#include "tests/app/TreeDeliveryRecorder.h"

using namespace ox;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

struct Press {
    int32_t code;
    bool down;
    bool operator==(const Press&) const = default;
};

std::vector<Press> g_panelPresses;

class RecordingPanel : public IMainPanel {
public:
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
    void StartAutoBackup() override {}
    std::vector<Press> backup, camera;
};

class Sheets : public IDialogHost {
public:
    int runConfigurationSheet(const std::string&) override
    {
        ++opened;
        return 1;
    }
    int opened = 0;
};

class HotKeys : public ::testing::Test {
protected:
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        pump();
    }
    void TearDown() override
    {
        frame.reset();
        setMainPanelFactory(nullptr);
        setSubPanels(nullptr);
        setDialogHost(nullptr);
        CHotKeyTable::instance() = CHotKeyTable(); // no binding outlives the test
    }
    static void pump()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QWindow* window() const { return frame->windowHandle(); }

    CQtWindowPoster poster;
    RecordingSubPanels subs;
    Sheets sheets;
    CSplitContainer splits;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(HotKeys, CtrlF5OpensTheConfigurationOncePerPress)
{
    ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 32711, 0x74, CHotKeyTable::kCtrl));
    for (int press = 1; press <= 2; ++press) {
        QTest::keyClick(window(), Qt::Key_F5, Qt::ControlModifier);
        pump();
        EXPECT_EQ(sheets.opened, press);
    }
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
        splits.GetCurrentSplit()->operationMode = c.mode;
        // Bound keys are consumed in every mode.
        EXPECT_TRUE(frame->HookMessage(0x100, c.key, 1)) << c.mode << " " << char(c.key);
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
    EXPECT_TRUE(frame->HookMessage(0x100, 0x10, 1));
    EXPECT_EQ(frame->modifierState(), CHotKeyTable::kShift);
    QDialog dialog(frame.get());
    dialog.setModal(true);
    dialog.show();
    pump();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(frame->HookMessage(0x100, 0x74, 1));
    EXPECT_EQ(frame->modifierState(), 0);
    pump();
    EXPECT_EQ(sheets.opened, 0);
    dialog.hide();
}

TEST_F(HotKeys, UnboundEscapeIsRecordedForDownCharacterAndUp)
{
    oxtest::Recorder rec;
    {
        Lock lock(CDataTree::instance());
        CDataTree::instance().attachObserver(CDataTree::instance().root(), &rec, true, nullptr, "escape test");
    }
    QTest::keyClick(window(), Qt::Key_Escape);
    pump();
    std::vector<int32_t> messages;
    for (const oxtest::Seen& s : rec.seen)
        if (s.path == "Runtime/Input/Keyboard")
            messages.push_back(rec.groups); // one delivery each
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(oxtest::TreeValue("Runtime/Input/Keyboard/message"), 0x101);
    EXPECT_EQ(oxtest::TreeValue("Runtime/Input/Keyboard/wParam"), 27);
    Lock lock(CDataTree::instance());
    CDataTree::instance().removeInterface(&rec);
}

} // namespace
