// Every frame command and external event that a menu item, panel button or
// page offers only with a right: a user without the right gets nothing from
// it (no dialog, no box, no change of the settings tree or the splits), a
// user with it gets the action. The commands come from the hot-key table, so
// a command added there must be placed in one of the lists below.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/frame/MainFrame.h"
#include "app/external/SharedPublishers.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/services/SharedBlocks.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "ui/DialogHost.h"
#include "ui/HotKeyTable.h"
#include "ui/SplitOperationMode.h"
#include "tests/app/MessageBoxes.h"
#include "tests/app/SplitTreeSupport.h"
#include "tests/support/SharedBlockScope.h"

namespace command_rights_test {

using namespace ox;
using oxtest::SplitPath;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

CDataTree& tree()
{
    return CDataTree::instance();
}

// What a user can see of an action: the dialogs asked for, the boxes shown,
// the settings tree and the splits' layout, selection and modes.
struct Effect {
    std::vector<std::string> dialogs;
    std::vector<std::string> boxes;
    std::vector<uint8_t> image;
    std::vector<int> view;
    bool operator==(const Effect&) const = default;
};

enum class Path { eCommand, eEvent, eHotKeyEvent };

struct Guarded {
    Path path;
    int32_t id;          // command, or event code
    const char* text;    // the event's text (preset, tour, path or hot-key keyword)
    const char* right;   // the right the menu, button or page checks
    const char* second;  // a second right the same item checks, or null
    bool probeGranted;   // with the rights the action shows on this fixture
};

constexpr const char* kTransfer = "Recht - Rekorder Dateien Transfer";

void PrintTo(const Guarded& g, std::ostream* os)
{
    *os << (g.path == Path::eCommand ? "command " : "event ") << g.id << " " << g.text << " (" << g.right << ")";
}

// The right each guarded command and event needs.
const Guarded kGuarded[] = {
    // These two wait for idle splits as well (the table below).
    {Path::eCommand, 32713, "", "Recht - Benutzerverwaltung", nullptr, false},
    {Path::eCommand, 172, "", "Recht - Virtueller Rundgang bearbeiten", nullptr, false},
    {Path::eCommand, 171, "", "Recht - Protokoll oeffnen", nullptr, true},
    {Path::eCommand, 204, "", "Recht - Drucken", nullptr, true},
    {Path::eCommand, 205, "", "Recht - In Datei exportieren", nullptr, true},
    {Path::eCommand, 192, "", "Recht - Voreinstellung laden", nullptr, true},
    {Path::eCommand, 193, "", "Recht - Voreinstellung speichern", nullptr, true},
    {Path::eCommand, 194, "", "Recht - Voreinstellung loeschen", nullptr, true},
    {Path::eCommand, 226, "", "Recht - Autobackup konfigurieren", nullptr, true},
    {Path::eCommand, 103, "", "Recht - Zu Rekorder verbinden", nullptr, true},
    {Path::eCommand, 219, "", "Recht - Zentrix Verbindung zulassen", nullptr, true},
    {Path::eCommand, 32712, "", "Recht - Spur von Festplatte oeffnen", nullptr, false},
    {Path::eCommand, 169, "", "Recht - Mitschnittspur oeffnen", nullptr, true},
    {Path::eCommand, 170, "", "Recht - Shootspur oeffnen", nullptr, true},
    {Path::eCommand, 183, "", "Recht - SCSI-Geraet oeffnen", nullptr, true},
    {Path::eCommand, 199, "", "Recht - Rekorder Spur loeschen", nullptr, true},
    {Path::eCommand, 167, "", "Recht - Backup erstellen", nullptr, true},
    // Camera control is for live splits; the fixture's split plays a track.
    {Path::eCommand, 180, "", "Recht - Kamerasteuerung", nullptr, false},
    {Path::eCommand, 179, "", "Recht - Virtuellen Rundgang starten", nullptr, true},
    {Path::eCommand, 185, "", "Recht - Relais abfragen", nullptr, true},
    {Path::eCommand, 189, "", "Recht - Relais abfragen", nullptr, true},
    {Path::eCommand, 195, "", "Recht - Rekorder Zeit setzen", nullptr, true},
    {Path::eCommand, 196, "", "Recht - Rekorder neu starten", nullptr, true},
    {Path::eCommand, 197, "", kTransfer, "Recht - Rekorder Datei holen", true},
    {Path::eCommand, 198, "", kTransfer, "Recht - Rekorder Datei senden", true},
    {Path::eCommand, 207, "", kTransfer, "Recht - Rekorder Konfiguration holen", true},
    {Path::eCommand, 208, "", kTransfer, "Recht - Rekorder Konfiguration senden", true},
    {Path::eCommand, 206, "", kTransfer, "Recht - Rekorder Protokoll holen", true},
    {Path::eCommand, 201, "", "Recht - Rekorder Spuraufzeichnung starten", nullptr, true},
    {Path::eCommand, 209, "", "Recht - Rekorder Spuraufzeichnung stoppen", nullptr, true},
    {Path::eCommand, 244, "", "Recht - Rekorder Spuraufzeichnung starten", nullptr, true},
    {Path::eCommand, 245, "", "Recht - Rekorder Spuraufzeichnung stoppen", nullptr, true},
    {Path::eCommand, 117, "", "Recht - Shoot ausfuehren", nullptr, true},
    // A track event opens a recorder track: neither right alone does it.
    {Path::eEvent, 1, "", "Recht - Zu Rekorder verbinden", "Recht - Rekorderspur oeffnen", true},
    {Path::eEvent, 1, "", "Recht - Rekorderspur oeffnen", "Recht - Zu Rekorder verbinden", true},
    {Path::eEvent, 2, "", "Recht - Zu Rekorder verbinden", nullptr, true},
    {Path::eEvent, 3, "Night", "Recht - Voreinstellung laden", nullptr, true},
    {Path::eEvent, 4, "", "Recht - Mitschnittspur oeffnen", nullptr, true},
    {Path::eEvent, 5, "", "Recht - Shootspur oeffnen", nullptr, true},
    {Path::eEvent, 17, "Walk", "Recht - Virtuellen Rundgang starten", nullptr, true},
    {Path::eEvent, 18, "", "Recht - Relais abfragen", nullptr, true},
    {Path::eEvent, 22, "/nonexistent/track.ox", "Recht - Spur von Festplatte oeffnen", nullptr, true},
    {Path::eHotKeyEvent, 12, "EXPORT", "Recht - In Datei exportieren", nullptr, true},
    {Path::eHotKeyEvent, 12, "PRINT", "Recht - Drucken", nullptr, true},
    {Path::eHotKeyEvent, 12, "PRESETLOAD", "Recht - Voreinstellung laden", nullptr, true},
    {Path::eHotKeyEvent, 12, "PRESETSAVE", "Recht - Voreinstellung speichern", nullptr, true},
    {Path::eHotKeyEvent, 12, "USERMANAGMENT", "Recht - Benutzerverwaltung", nullptr, false},
    {Path::eHotKeyEvent, 12, "RELAIS1", "Recht - Relais abfragen", nullptr, true},
};

// Frame commands of the hot-key table whose menu item, button or page tests
// no right: the configuration, the view and the playback of a split.
const std::set<int32_t> kFreeCommands = {
    32711, 173, 203, 184, 1759, 214, 262, 248, 32714,
    // Layout buttons.
    32710, 32716, 32772, 32774, 32779, 32789, 32787, 32788, 32791, 32790, 32792,
    // No handler of the frame.
    176, 177, 200,
};

// Rights a user of this fixture may hold, and the program's global list.
std::vector<std::string> allRights()
{
    std::vector<std::string> rights;
    for (const Guarded& g : kGuarded) {
        rights.emplace_back(g.right);
        if (g.second)
            rights.emplace_back(g.second);
    }
    std::sort(rights.begin(), rights.end());
    rights.erase(std::unique(rights.begin(), rights.end()), rights.end());
    return rights;
}

class CommandRights : public ::testing::TestWithParam<Guarded> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scope.ok());
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        {
            Lock lock(tree());
            CTreeNode* root = tree().root();
            CTreeNode* gate = tree().createChild(findNodeByPath(root, "Programm/RecorderList"), "Gate");
            ASSERT_NE(gate, nullptr);
            gate->findChild("Name")->setText("Gate");
            gate->findChild("IP")->setText("10.0.0.5");
            gate->findChild("Password")->setText("p");
            for (int i = 0; i < 5; ++i) {
                CTreeNode* relay = tree().createNumberedChildByPath("Programm/RecorderList/Gate/RelaisList", i);
                ASSERT_NE(relay, nullptr);
                relay->findChild("ID")->setInt(40 + i);
            }
            CTreeNode* walk = tree().createChild(findNodeByPath(root, "Programm/VirtualWalkList"), "Walk");
            ASSERT_NE(walk, nullptr);
            walk->findChild("LastCommand")->setText("1 Gate 0");
            // Every right is known to the program; the user holds none.
            for (const std::string& right : allRights())
                ASSERT_NE(tree().createChild(findNodeByPath(root, "Programm/Security/RightsList"), right.c_str()),
                          nullptr);
            ASSERT_NE(tree().createChild(findNodeByPath(root, "Programm/PreSetsList"), "Night"), nullptr);
        }
        InstallSplitWndRequests();
        setDialogHost(&dialogs);
        blocks = std::make_unique<CFrameSharedBlocks>();
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        frame->SetSharedBlocks(blocks.get(), nullptr);
        ASSERT_TRUE(frame->OpenMessageSocket());
        // A preset of another layout and current split than the view.
        splits.SetLayout(2, false);
        splits.SelectSplit(3);
        frame->StorePreset(findNodeByPath(tree().root(), "Programm/PreSetsList/Night"));
        splits.SetLayout(1, false);
        splits.SelectSplit(1);
        // The current split plays a recorder track of Gate.
        setI(SplitPath(1, "State"), 1);
        setI(SplitPath(1, "Mode"), 1);
        {
            Lock lock(tree());
            findNodeByPath(tree().root(), SplitPath(1, "Connection/Name").c_str())->setText("Gate");
        }
        drain();
    }
    void TearDown() override
    {
        frame.reset();
        blocks.reset();
        setSplitRequests(nullptr);
        setDialogHost(nullptr);
    }
    static void setI(const std::string& path, int64_t v) { ASSERT_TRUE(oxtest::SetTreeValue(path, v)) << path; }
    static void grant(const char* right)
    {
        Lock lock(tree());
        ASSERT_NE(tree().createChild(findNodeByPath(tree().root(), "Runtime/CurrentUser/RightsList"), right), nullptr);
    }
    // Handles posted messages and queued events until none is left.
    void drain()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (blocks->notification().GetCount() == 0) {
                QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "events left in the queue";
    }
    Effect effect()
    {
        Effect e;
        e.dialogs = dialogs.defaultCalls();
        e.boxes = boxes.texts;
        {
            Lock lock(tree());
            EXPECT_TRUE(tree().writeImage(e.image, nullptr));
        }
        e.view.push_back(splits.layoutType());
        e.view.push_back(splits.GetCurrentIndex());
        for (int i = 0; i < kSplitWindowCount; ++i) {
            e.view.push_back(splits.GetSplit(i)->operationMode);
            e.view.push_back(splits.GetSplit(i)->selected() ? 1 : 0);
        }
        return e;
    }
    // An event that finds no hot key: what every event does besides its own
    // action (the connection list mirrored, the window raised).
    void settle()
    {
        CNotificationRecord r;
        r.code = 12;
        r.SetArgText("NOSUCHKEY");
        ASSERT_TRUE(blocks->notification().Append(r));
        drain();
    }
    void run(const Guarded& g)
    {
        if (g.path == Path::eCommand) {
            frame->OnCommand(g.id);
        } else {
            CNotificationRecord r;
            r.code = g.id;
            if (g.path == Path::eEvent) { // on the current split
                r.hasSplit = 1;
                r.split = 1;
            }
            if (g.id == 18) {
                r.SetArgInt(212, 1);
                r.SetArgInt(216, 1);
            } else if (g.id == 1 || g.id == 2) {
                r.recorderName = "Gate";
            } else {
                r.SetArgText(g.text);
            }
            ASSERT_TRUE(blocks->notification().Append(r));
        }
        drain();
    }

    oxtest::SharedBlockScope scope;
    CQtWindowPoster poster;
    oxtest::Boxes boxes;
    IDialogHost dialogs; // answers every dialog with cancel and records it
    CSplitContainer splits;
    std::unique_ptr<CFrameSharedBlocks> blocks;
    std::unique_ptr<CMainFrame> frame;
};

std::string caseName(const ::testing::TestParamInfo<Guarded>& info)
{
    const Guarded& g = info.param;
    std::string name = g.path == Path::eCommand ? "Command" : "Event";
    name += std::to_string(g.id);
    for (const char* c = g.text; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name + "_" + std::to_string(info.index);
}

TEST_P(CommandRights, NothingWithoutTheRightAndTheActionWithIt)
{
    const Guarded& g = GetParam();
    // The second right alone does not open the item.
    if (g.second)
        grant(g.second);
    settle();
    const Effect before = effect();
    run(g);
    const Effect without = effect();
    EXPECT_TRUE(without == before) << "acted without \"" << g.right << "\"; dialogs "
                                   << without.dialogs.size() - before.dialogs.size() << ", boxes "
                                   << without.boxes.size() - before.boxes.size()
                                   << (without.image != before.image ? ", tree changed" : "")
                                   << (without.view != before.view ? ", view changed" : "");
    if (!g.probeGranted)
        return;
    grant(g.right);
    settle();
    const Effect granted = effect();
    run(g);
    EXPECT_FALSE(effect() == granted) << "no action with \"" << g.right << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, CommandRights, ::testing::ValuesIn(kGuarded), caseName);

// What the "Programm" menu greys while a split is connected or in another
// operation mode: the configuration, the user management and the tour
// editing. Reached by the menu or a hot key (a frame command) or by a
// control event's keyword, each waits for idle splits even with every right.
const Guarded kIdleSplitRoutes[] = {
    {Path::eCommand, 32711, "", "", nullptr, true},
    {Path::eCommand, 32713, "", "", nullptr, true},
    {Path::eCommand, 172, "", "", nullptr, true},
    {Path::eHotKeyEvent, 12, "CONFIG", "", nullptr, true},
    {Path::eHotKeyEvent, 12, "USERMANAGMENT", "", nullptr, true},
    {Path::eHotKeyEvent, 12, "VIRTUALWALK", "", nullptr, true},
};

class IdleSplitRoutes : public CommandRights {};

TEST_P(IdleSplitRoutes, NothingWhileASplitIsConnectedAndTheDialogWhenNoneIs)
{
    const Guarded& g = GetParam();
    for (const std::string& right : allRights())
        grant(right.c_str());
    for (int mode : {kModeNormal, kModeZentrixTrack}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(splits.GetSplit(1));
        splits.GetSplit(1)->operationMode = mode;
        settle();
        const Effect before = effect();
        run(g);
        EXPECT_TRUE(effect() == before) << "acted while split 1 is connected";
    }
    // Connected nowhere, but in camera control: still busy.
    setI(SplitPath(1, "State"), 0);
    splits.GetSplit(1)->operationMode = kModeCameraControl;
    settle();
    Effect before = effect();
    run(g);
    EXPECT_TRUE(effect() == before) << "acted while split 1 is in camera control";
    splits.GetSplit(1)->operationMode = kModeNormal;
    settle();
    before = effect();
    run(g);
    const Effect idle = effect();
    ASSERT_GT(idle.dialogs.size(), before.dialogs.size()) << "no dialog with every split idle";
}

INSTANTIATE_TEST_SUITE_P(Table, IdleSplitRoutes, ::testing::ValuesIn(kIdleSplitRoutes), caseName);

// Every frame command of the hot-key table is either guarded above or free.
TEST(CommandRightsTable, CoversEveryFrameCommandOfTheHotKeyTable)
{
    std::set<int32_t> guarded;
    for (const Guarded& g : kGuarded)
        if (g.path == Path::eCommand)
            guarded.insert(g.id);
    const CHotKeyTable& table = CHotKeyTable::instance();
    int checked = 0;
    for (int group : {0, 1, 2, 6})
        for (int n = 0; n < table.CountInGroup(group); ++n) {
            const int32_t command = table.GetCommandInGroup(n, group);
            if (command >= 186 && command <= 188) // relays 2 to 4, as 1 and 5
                continue;
            ++checked;
            EXPECT_TRUE(guarded.count(command) || kFreeCommands.count(command))
                << "command " << command << " of group " << group << " is in neither list";
        }
    EXPECT_GT(checked, 50);
}

} // namespace

}  // namespace command_rights_test
