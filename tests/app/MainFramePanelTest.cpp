// The main frame's use of the main panel (search tabs, the relay button) and
// its busy flag, on an offscreen frame with a recording panel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "tests/app/SplitTreeSupport.h"

namespace main_frame_panel_test {

using namespace ox;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// A panel with a search button that a click toggles and a search tab
// control; it records what the frame asks of it.
class SearchPanel : public IMainPanel {
public:
    // The host becomes the Qt parent of the widget and deletes it, so the panel must not delete it
    // too.
    explicit SearchPanel(QWidget* host) : m_widget(new QWidget(host)) {}
    QWidget* widget() override { return m_widget; }
    int DoButtonCommand(int32_t, bool) override { return 0; }
    // The text tells a forced update from a plain one; the search tab commands are expected to ask
    // for the forced kind.
    void UpdatePanelState(bool force) override { calls.push_back(force ? "update forced" : "update"); }
    void RefreshIfPending(bool) override {}
    void ResetSplitMarks(int32_t) override {}
    void UpdateConnectButton() override {}
    void Retranslate() override {}
    bool ZoomSwitch() const override { return false; }
    // The frame learns from this state whether the search is open, so searchOpen decides if a tab
    // command opens, switches or closes.
    int ButtonState(const char* name) const override
    {
        return std::string(name) == "ID_BUTTON_SEARCH" ? (searchOpen ? kButtonPressed : 1) : -1;
    }
    // The click changes the state before it returns, so a later query sees the new one. The event
    // number ends the noted text, as in "click ID_BUTTON_SEARCH 0".
    bool ClickButton(const char* name, int event) override
    {
        calls.push_back(std::string("click ") + name + " " + std::to_string(event));
        if (std::string(name) == "ID_BUTTON_SEARCH")
            searchOpen = !searchOpen;
        return true;
    }
    int CurrentSearchTab() const override { return tab; }
    void SelectSearchTabPage(int page) override
    {
        calls.push_back("tab " + std::to_string(page));
        tab = page;
    }

    std::vector<std::string> calls;
    bool searchOpen = false;
    int tab = 0;

private:
    QWidget* m_widget; // owned by the host window
};

// Records whether the frame was busy while each dialog ran.
class BusyDialogs : public IDialogHost {
public:
    int runConfigurationSheet(const std::string&) override { return record(); }
    int runUserManagementSheet(const std::string&) override { return record(); }
    int virtualWalkList() override { return record(); }
    // Runs inside the frame's command, at the moment a real dialog would be open, so busy() is
    // read while the command is still at work. Without a frame it notes false.
    int record()
    {
        busyWhileOpen.push_back(frame && frame->busy());
        return kDialogOk;
    }
    // Set once the frame has been created; it does not own the frame.
    CMainFrame* frame = nullptr;
    std::vector<bool> busyWhileOpen;
};

// The panel factory and the dialog host are installed before the frame is created, and the panel
// is fetched only after the event queue has run.
class FramePanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        InstallSplitWndRequests();
        setMainPanelFactory([](QWidget* host) -> IMainPanel* { return new SearchPanel(host); });
        setDialogHost(&dialogs);
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        dialogs.frame = frame.get();
        splits.SelectSplit(2);
        // Handling an event can post further ones, so the queue is run several times before the
        // panel is fetched.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // The cast relies on the factory set above, which makes nothing but SearchPanel objects.
        panel = static_cast<SearchPanel*>(frame->host()->panel());
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override
    {
        // The frame is destroyed while the factory, dialog host and split requests are still set.
        // The pointers in panel and dialogs.frame must not be used after this.
        frame.reset();
        setMainPanelFactory(nullptr);
        setDialogHost(nullptr);
        setSplitRequests(nullptr);
    }

    CQtWindowPoster poster;
    BusyDialogs dialogs;
    CSplitContainer splits;
    std::unique_ptr<CMainFrame> frame;
    SearchPanel* panel = nullptr;
};

// A tab command behaves like a toggle: on a closed search it clicks the button and then picks the
// tab, on another tab it only switches, and on the tab already shown it clicks the button to
// close.
TEST_F(FramePanel, SearchTabCommandsOpenSwitchAndClose)
{
    const std::string click = "click ID_BUTTON_SEARCH 0";
    // The tab is the command less 1758, so 1760 stands for tab 2 and 1762 for tab 4. Closing on
    // tab 4 sets the split back to normal mode, while closing on tab 2 leaves the mode alone.
    struct Case {
        const char* what;
        bool open;
        int tab;
        int32_t mode;
        int32_t command;
        std::vector<std::string> calls;
        bool openAfter;
        int32_t modeAfter;
    } cases[] = {
        {"closed: opens on the tab", false, 0, kModeNormal, 1760, {click, "tab 2", "update forced"}, true, kModeNormal},
        {"closed, first tab", false, 3, kModeNormal, 1758, {click, "tab 0", "update forced"}, true, kModeNormal},
        {"open on that tab: closes", true, 2, kModeSearch, 1760, {click, "update forced"}, false, kModeSearch},
        {"open on another tab: switches", true, 2, kModeSearch, 1761, {"tab 3", "update forced"}, true, kModeSearch},
        {"tab 4 closing ends the search mode", true, 4, kModeSearch, 1762, {click, "update forced"}, false,
         kModeNormal},
        {"tab 4 opening keeps the mode", false, 0, kModeSearch, 1762, {click, "tab 4", "update forced"}, true,
         kModeSearch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel->searchOpen = c.open;
        panel->tab = c.tab;
        // Drops what the previous case noted, since the whole list is compared, order included.
        panel->calls.clear();
        splits.GetCurrentSplit()->operationMode = c.mode;
        ASSERT_TRUE(frame->OnCommand(c.command));
        EXPECT_EQ(panel->calls, c.calls);
        EXPECT_EQ(panel->searchOpen, c.openAfter);
        EXPECT_EQ(splits.GetCurrentSplit()->operationMode, c.modeAfter);
    }
}

// The list is not cleared first, so the comparison also shows that creating the frame noted no
// calls and that this command asks for no update.
TEST_F(FramePanel, RelayCommandClicksTheRelayButton)
{
    ASSERT_TRUE(frame->OnCommand(1757));
    EXPECT_EQ(panel->calls, std::vector<std::string>{"click ID_BUTTON_RELAY 0"});
}

// The stand-in panel has no buttons and no search tabs.
TEST(MainPanel, StandInAnswersNone)
{
    QWidget host;
    // No factory is set here, as the fixture's TearDown clears it. The host is declared first so
    // that it outlives the panel.
    std::unique_ptr<IMainPanel> panel(createMainPanel(&host));
    EXPECT_EQ(panel->ButtonState("ID_BUTTON_SEARCH"), -1);
    EXPECT_FALSE(panel->ClickButton("ID_BUTTON_RELAY", 0));
    EXPECT_EQ(panel->CurrentSearchTab(), -1);
}

// The busy flag must be up while each of the three dialogs runs and down again once the commands
// are done.
TEST_F(FramePanel, BusyWhileConfigurationUsersAndToursAreOpen)
{
    {
        // The lock ends with this block, so it is not held while the commands run.
        Lock lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        for (const char* list : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
            for (const char* right : {"Recht - Benutzerverwaltung", "Recht - Virtueller Rundgang bearbeiten"})
                ASSERT_NE(tree.createChild(findNodeByPath(tree.root(), list), right), nullptr) << list;
    }
    for (int32_t command : {32711, 32713, 172})
        ASSERT_TRUE(frame->OnCommand(command)) << command;
    // Three entries also prove that each command got past its check for rights, since a refused
    // one would have noted nothing.
    EXPECT_EQ(dialogs.busyWhileOpen, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(frame->busy());
}

} // namespace

}  // namespace main_frame_panel_test
