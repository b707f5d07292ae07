// The track tab control of the main panel: the local track rows and their
// rights, backup media written as image files and scanned on a worker
// thread, and the recorder track page with its kinds, its one track list
// request per recorder, "Monitor A aufschalten" and refills from the tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tracks/BackupSetWriter.h"
#include "../../tracks/DeviceFileDrives.h"
#include "core/tree/RecorderEntry.h"
#include "ui/FrameCommand.h"
#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Tabs/OxP03TabCtrlTrack.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/FakePanelHost.h"
#include "support/SplitEcho.h"
#include "tracks/drives/BackupDiskAccess.h"

namespace ox_p03_tab_ctrl_track_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using namespace paneltest;

namespace {

// Returns the row texts from top to bottom, so one comparison checks content and order together;
// an empty list gives an empty vector.
std::vector<std::string> rows(const QListWidget& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i)
        out.push_back(list.item(i)->text().toStdString());
    return out;
}

// Calls the button's event handler directly with a press and then a release. No mouse event has to
// pass through the event loop, so the tests can check the effect on the next line.
void click(ox::COxPButton& b)
{
    b.OnButtonEvent(true);
    b.OnButtonEvent(false);
}

// Every state except kDisabled counts as enabled, so a checked button passes as well.
bool enabled(const ox::COxPButton& b)
{
    return b.GetState() != ox::COxPButtonLogic::kDisabled;
}

// Handles events until the condition holds; false when it never does.
template <class F>
bool processUntil(F done)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns true without a
    // single event being handled.
    while (!done()) {
        // After 20 seconds a change that never arrives becomes a failed assertion instead of a
        // test run that hangs.
        if (t.elapsed() > 20000)
            return false;
        // The 20 is the limit in milliseconds for one pass, so the condition and the clock are
        // looked at again even while new events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A track of Rec's TrackList.
void addTrack(const char* child, int id, const char* name, int sort)
{
    CDataTree& tree = CDataTree::instance();
    // The lock is held from the lookup to the notification, so another thread that takes it cannot
    // see a track with only some of its values set. It makes the helper usable from a writer
    // thread too.
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* list = findNodeByPath(tree.root(), (kRec + "TrackList").c_str());
    CTreeNode* t = tree.createChild(list, child);
    // A failed assertion leaves only this helper, not the calling test, which then goes on without
    // the track.
    ASSERT_NE(t, nullptr);
    t->findChild("TrackID")->setInt(id);
    t->findChild("Name")->setText(name);
    t->findChild("Sort")->setInt(sort);
    t->notifyChanged(); // as the recorder's device information writer does
}

// Builds a panel over a freshly loaded tree and a host that records calls as text such as
// "openTrack(5,0)". Tests drive the page objects directly and compare those texts.
class TrackTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        host.resize(1100, 200);
        host.show();
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
        // Drops whatever was recorded while the panel was being created, so a test sees only the
        // calls it caused itself.
        fake.calls.clear();
    }
    ox::COxP03TabCtrlTrack& tab() { return panel->TrackTab(); }

    oxtest::Boxes boxes;
    ox::CQtWindowPoster poster; // the tree observers post through it
    FakePanelHost fake;
    QWidget host;
    // Declared last and therefore destroyed first, while the host widget, the recording host and
    // the poster it works with still exist.
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

TEST_F(TrackTabTest, LocalRowsWithoutTheirRightAreGreyAndDoNotOpen)
{
    // With this one right denied, both row 2 and row 3 are expected grey and closed, not just the
    // row that bears the name of the right.
    fake.deniedRights = {"Recht - Mitschnittspur oeffnen"};
    ox::COxP03TabPanel_LocalTrack& page = tab().LocalPage();
    page.FillList();
    EXPECT_EQ(rows(page.List()), (std::vector<std::string>{"Lokale Spur", "Shootspur", "Mitschnittspur", "Zentrix-Spur"}));
    // One colour per row: 0 for the two rows that can be opened and 0x969696, a grey with 150 in
    // all three channels, for the two that cannot.
    const uint32_t colours[] = {0, 0, 0x969696, 0x969696};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(page.List().ItemColor(r), colours[r]) << r;
    for (int r : {2, 3}) {
        page.List().setCurrentRow(r);
        EXPECT_FALSE(enabled(page.OpenButton())) << r;
        // A double click and a direct OpenSelected do not pass through the disabled button, so
        // each must refuse on its own; the empty call list below covers both.
        emit page.List().itemDoubleClicked(page.List().item(r));
        page.OpenSelected();
    }
    EXPECT_TRUE(fake.calls.empty());
    // Indexed by row: row 0 must send frame command 32712 and row 1 frame command 170.
    const int commands[] = {32712, 170};
    for (int r : {0, 1}) {
        page.List().setCurrentRow(r);
        EXPECT_TRUE(enabled(page.OpenButton())) << r;
        click(page.OpenButton());
        EXPECT_EQ(fake.calls.back(), "frame(" + std::to_string(commands[r]) + ")");
    }
}

TEST_F(TrackTabTest, TrackSelectOpensTheTabWithTheAllowedPages)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    click(panel->Button(ox::kBtnTrackSelect));
    EXPECT_FALSE(tab().isHidden());
    // One bit per page: 7 is 1 + 2 + 4, so all three pages are allowed and the first one is shown.
    // Bit 0 is the recorder track page, bit 1 the local page and bit 2 the SCSI page.
    EXPECT_EQ(tab().EnabledMask(), 7);
    EXPECT_EQ(tab().GetCurrentTab(), 0);
    // The same button closes the open tab. The rights are changed while it is closed, and the next
    // opening must pick them up.
    click(panel->Button(ox::kBtnTrackSelect));
    EXPECT_TRUE(tab().isHidden());
    // No recorder tracks without the right; no SCSI page without its own.
    fake.deniedRights = {"Recht - Rekorderspur oeffnen", "Recht - SCSI-Geraet oeffnen"};
    click(panel->Button(ox::kBtnTrackSelect));
    // Only bit 1 is left, so the tab must open on page 1 instead of the page 0 it showed before.
    EXPECT_EQ(tab().EnabledMask(), 2);
    EXPECT_EQ(tab().GetCurrentTab(), 1);
}

// A user without any track right, by the TRACKSELECT button and by its hot
// key (the frame hands the key, or the control event's keyword, to the
// panel as a button command): the tab shows its headers only, the recorder
// is not asked for its tracks and nothing opens, by double click or by the
// open button; with the recorder track right the page is back.
TEST_F(TrackTabTest, WithoutAnyTrackRightNothingIsListedOrOpened)
{
    // The ways to the same command. The lambdas capture nothing, so they convert to plain function
    // pointers, and the loop below runs identical checks for each route.
    struct Route {
        const char* name;
        void (*press)(ox::COxP03MainPanel&);
    };
    const Route routes[] = {
        {"button", [](ox::COxP03MainPanel& p) { click(p.Button(ox::kBtnTrackSelect)); }},
        {"hot key",
         [](ox::COxP03MainPanel& p) {
             // A key arrives as two commands, pressed and released, and the panel must answer 0 to
             // both.
             EXPECT_EQ(p.DoButtonCommand(ox::kCmdChooseTrack, true), 0);
             EXPECT_EQ(p.DoButtonCommand(ox::kCmdChooseTrack, false), 0);
         }},
    };
    AddRecorder(2); // with "Spur A", id 5
    Connect(1, 0, 0);
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        fake.deniedRights = {"Recht - Rekorderspur oeffnen", "Recht - Shootspur oeffnen",
                             "Recht - Mitschnittspur oeffnen", "Recht - Spur von Festplatte oeffnen",
                             "Recht - SCSI-Geraet oeffnen"};
        fake.calls.clear();
        // Created before the press, so that a track list request caused by opening the tab would
        // be recorded.
        oxtest::SplitEcho echo(2);
        route.press(*panel);
        ASSERT_FALSE(tab().isHidden());
        EXPECT_EQ(tab().EnabledMask(), 0);
        ox::COxP03TabPanel_RecTrack& rec = tab().RecTrackPage();
        EXPECT_FALSE(rec.isVisible());
        EXPECT_FALSE(tab().LocalPage().isVisible());
        EXPECT_FALSE(tab().ScsiPage().isVisible());
        EXPECT_EQ(rec.List().count(), 0);
        EXPECT_TRUE(echo.Commands().empty());
        // Even a row put there by hand does not open.
        rec.List().addItem(QStringLiteral("Spur A"));
        // The user role of a row carries the track id. With 5, the id of "Spur A", the row looks
        // exactly like a real one, so only the missing right can stop it.
        rec.List().item(0)->setData(Qt::UserRole, 5);
        rec.List().setCurrentRow(0);
        emit rec.List().itemDoubleClicked(rec.List().item(0));
        click(rec.OpenButton());
        rec.OpenSelected();
        EXPECT_TRUE(fake.calls.empty());
        route.press(*panel);
        EXPECT_TRUE(tab().isHidden());
        // Gives back the recorder track right alone; the other four stay denied, which is why the
        // mask becomes 1 and not 7.
        fake.deniedRights.erase("Recht - Rekorderspur oeffnen");
        route.press(*panel);
        EXPECT_EQ(tab().EnabledMask(), 1);
        EXPECT_TRUE(rec.isVisible());
        // The list holds "Spur A" once, so opening the tab refilled it and dropped the row added
        // by hand.
        EXPECT_EQ(rows(rec.List()), std::vector<std::string>{"Spur A"});
        rec.List().setCurrentRow(0);
        emit rec.List().itemDoubleClicked(rec.List().item(0));
        EXPECT_EQ(fake.calls, std::vector<std::string>{"openTrack(5,0)"});
        // The route toggles the tab. It is pressed only if opening the track left the tab open,
        // because each round has to start with a closed tab.
        if (!tab().isHidden())
            route.press(*panel);
        ASSERT_TRUE(tab().isHidden());
    }
}

class ScsiTest : public TrackTabTest {
protected:
    // The found tracks are dropped by a static call after each test, since the fixture does not
    // own them and a later test could otherwise meet them.
    void TearDown() override { CBackupDiskAccess::ForgetFoundTracks(); }
    // A complete rule instead of a zone name: one hour ahead of UTC, two in summer, from the last
    // Sunday in March to the last Sunday in October.
    oxtest::ScopedTimeZone zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    drivetest::DriveFolder drives;
};

TEST_F(ScsiTest, ListsABackupSetAndOpensTheDoubleClickedRow)
{
    const backupwrite::BackupSet set = backupwrite::writeTwoDiskSet();
    drives.addDrive(1, set.disks[0]);
    drives.addDrive(2, set.disks[1]);
    ox::COxP03TabPanel_Scsi& page = tab().ScsiPage();
    // Scans are counted relative to this value, because the page may have shown a scan before the
    // test starts one.
    const int before = page.ScansShown();
    page.ScanMedia();
    // The scan runs on a worker thread and its result reaches the page through the event loop, so
    // the test must handle events while it waits.
    ASSERT_TRUE(processUntil([&] { return page.ScansShown() > before; }));
    ASSERT_EQ(page.RowCount(), 2);
    ASSERT_EQ(page.List().topLevelItemCount(), 2);
    auto texts = [&](int row) {
        std::vector<std::string> t;
        for (int c = 0; c < 4; ++c)
            t.push_back(page.List().topLevelItem(row)->text(c).toStdString());
        return t;
    };
    // Local time: winter and summer.
    EXPECT_EQ(texts(0), (std::vector<std::string>{"1/2", "14:07:09 05.03.2024", "55", "Kamera 1"}));
    // The literal is split after \x9F because the following "e" is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(texts(1), (std::vector<std::string>{"1/2", "22:45:00 30.06.2024", "20", "Au\xC3\x9F" "en"}));
    // Rows alone do not enable the button; a row has to be clicked first.
    EXPECT_FALSE(enabled(page.OpenButton()));
    emit page.List().itemDoubleClicked(page.List().topLevelItem(1), 0);
    EXPECT_EQ(page.OpenedRow(), 1);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"openDevice(1)"});
    // A refresh scans again and forgets the clicked row.
    page.ScanMedia();
    // The clicked and opened rows are reset as soon as the scan starts, not when its result
    // arrives, so a click in between cannot open a row of the old list.
    EXPECT_EQ(page.ClickedRow(), -1);
    EXPECT_EQ(page.OpenedRow(), -1);
    click(page.OpenButton());
    EXPECT_EQ(fake.calls.size(), 1u);
    // Waits for the second scan to end, which also keeps it from running on when the drive folder
    // is removed with the fixture.
    ASSERT_TRUE(processUntil([&] { return !page.Scanning(); }));
    EXPECT_EQ(page.RowCount(), 2);
}

TEST_F(ScsiTest, RefreshDuringAScanScansAgainAfterIt)
{
    ox::COxP03TabPanel_Scsi& page = tab().ScsiPage();
    // Lets an earlier scan finish first; otherwise its result could raise the counter and be taken
    // for the one started below.
    ASSERT_TRUE(processUntil([&] { return !page.Scanning(); }));
    const int before = page.ScansShown();
    page.ScanMedia();
    page.ScanMedia();
    ASSERT_TRUE(processUntil([&] { return page.ScansShown() > before; }));
    // Two calls give one shown result: the counter rises by 1, not 2, and nothing is running
    // afterwards. The scan that was overtaken is not shown.
    EXPECT_EQ(page.ScansShown(), before + 1);
    EXPECT_EQ(page.RowCount(), 0);
    EXPECT_FALSE(page.Scanning());
    // Qt stacks override cursors, so a single missing restore would leave the wait cursor over the
    // whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(RecorderTrackRows, KindsListTheirSortOnly)
{
    struct Case {
        const char* name;
        int sort, kind;
        const char* text;
    };
    // A name gives text only when its sort equals the kind. Sorts 1 and 2 lose their first two
    // characters, so "S-Band A" becomes "Band A", while sort 0 keeps the name whole. "G" is
    // shorter than that prefix and gives an empty text.
    const Case cases[] = {
        {"S-Band A", 1, 1, "Band A"}, {"S-Band A", 1, 0, ""}, {"S-Band A", 1, 2, ""}, {"Lang", 0, 0, "Lang"},
        {"G-Tor", 2, 2, "Tor"},       {"G", 2, 2, ""},        {"", 0, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ox::TrackRowText(c.name, c.sort, c.kind), c.text) << c.name << " " << c.kind;
}

// Adds a recorder with four tracks, three of sort 0 and one of sort 1, so kinds 0 and 1 have rows
// and kind 2 has none.
class RecTrackTest : public TrackTabTest {
protected:
    void SetUp() override
    {
        TrackTabTest::SetUp();
        AddRecorder(2); // with "Spur A", id 5, sort 0
        addTrack("01", 7, "Spur 10", 0);
        addTrack("02", 8, "Spur 9", 0);
        addTrack("03", 9, "S-Sicherung 1", 1);
        Connect(1, 0, 0);
    }
    ox::COxP03TabPanel_RecTrack& page() { return tab().RecTrackPage(); }
};

TEST_F(RecTrackTest, KindButtonsChooseTheTracksInNaturalOrder)
{
    page().Refresh(0);
    // Digits compare as numbers, so 9 comes before 10, and the letter follows the digits. The
    // track of sort 1 is absent.
    EXPECT_EQ(rows(page().List()), (std::vector<std::string>{"Spur 9", "Spur 10", "Spur A"}));
    click(page().KindButton(1));
    EXPECT_EQ(page().Kind(), 1);
    // The kind buttons exclude each other: choosing kind 1 must also release button 0.
    EXPECT_TRUE(page().KindButton(1).GetCheck());
    EXPECT_FALSE(page().KindButton(0).GetCheck());
    EXPECT_EQ(rows(page().List()), std::vector<std::string>{"Sicherung 1"});
    click(page().KindButton(2));
    EXPECT_TRUE(rows(page().List()).empty());
}

TEST_F(RecTrackTest, TheTrackListIsAskedForOncePerRecorder)
{
    oxtest::SplitEcho echo(1);
    page().Refresh(0);
    page().Refresh(0);
    // Both refreshes fill the page for the same recorder, but only the first may send command 41.
    ASSERT_EQ(echo.Commands().size(), 1u);
    EXPECT_EQ(echo.Commands()[0].command, 41);
    EXPECT_FALSE(enabled(page().OpenButton()));
}

// The configuration deletes the shown recorder's entry and adds another
// one meanwhile: the page looks its recorder up by name, so a refill finds
// no entry, and the new recorder is asked for its own track list.
TEST_F(RecTrackTest, AnEntryReplacedMeanwhileIsLookedUpByName)
{
    oxtest::SplitEcho echo(1);
    page().Refresh(0);
    ASSERT_EQ(echo.Commands().size(), 1u);
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        ASSERT_TRUE(ox::removeRecorderEntry(tree, ox::findRecorderEntry(tree, "Rec")));
        CTreeNode* entry = tree.createChild(findNodeByPath(tree.root(), "Programm/RecorderList"), "Neu");
        ASSERT_NE(entry, nullptr);
        entry->findChild("Name")->setText("Neu");
        CTreeNode* t = tree.createChild(entry->findChild("TrackList"), "00");
        t->findChild("TrackID")->setInt(6);
        t->findChild("Name")->setText("Spur N");
    }
    // Called directly instead of through a posted message, so the refill has happened when the
    // next line runs.
    page().OnTreeChanged();
    EXPECT_EQ(page().List().count(), 0) << "the shown recorder is gone";
    setText(SplitPath(0, "Connection/Name"), "Neu");
    page().Refresh(0);
    ASSERT_EQ(echo.Commands().size(), 2u) << "the new recorder was not asked for its tracks";
    EXPECT_EQ(echo.Commands()[1].command, 41);
    EXPECT_EQ(rows(page().List()), std::vector<std::string>{"Spur N"});
}

TEST_F(RecTrackTest, MonitorAPassesTrueOnceAndARefillClearsIt)
{
    setI(kRec + "AllowRedirection", 1);
    page().Refresh(0);
    page().List().setCurrentRow(0);
    EXPECT_TRUE(enabled(page().OpenButton()));
    EXPECT_TRUE(page().RedirectionAllowed());
    page().OnListRightClick(Qt::RightButton, {}, 10, 10);
    ASSERT_NE(page().ContextMenu(), nullptr);
    // value(0) gives a null pointer for an empty menu, which the assertion below catches, where
    // at(0) would be out of range.
    QAction* monitorA = page().ContextMenu()->actions().value(0);
    ASSERT_NE(monitorA, nullptr);
    EXPECT_EQ(monitorA->text(), "Monitor A aufschalten");
    EXPECT_TRUE(monitorA->isEnabled());
    monitorA->trigger();
    page().ContextMenu()->close();
    EXPECT_EQ(page().MonitorA(), 1);
    click(page().OpenButton());
    // Row 0 is "Spur 9" with id 8, and the second number is the Monitor A flag chosen in the menu.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"openTrack(8,1)"});
    // Opening a track detaches the page from the tree; the next Refresh starts over and clears the
    // flag, so row 1, id 7, opens with 0.
    EXPECT_FALSE(page().ObserverAttached());
    page().Refresh(0);
    EXPECT_EQ(page().MonitorA(), 0);
    page().List().setCurrentRow(1);
    fake.calls.clear();
    emit page().List().itemDoubleClicked(page().List().item(1));
    EXPECT_EQ(fake.calls, std::vector<std::string>{"openTrack(7,0)"});
}

TEST_F(RecTrackTest, WithoutRedirectionTheMenuEntryIsGreyAndWithoutASelectionNothingOpens)
{
    page().Refresh(0);
    page().OnListRightClick(Qt::RightButton, {}, 10, 10);
    ASSERT_NE(page().ContextMenu(), nullptr);
    // The menu still appears without a selection and without AllowRedirection being set here; just
    // its entry is grey.
    EXPECT_FALSE(page().ContextMenu()->actions().value(0)->isEnabled());
    page().ContextMenu()->close();
    page().OpenSelected();
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(RecTrackTest, ATrackListWrittenByAnotherThreadRefillsAndKeepsTheSelection)
{
    page().Refresh(0);
    ASSERT_TRUE(page().ObserverAttached());
    page().List().setCurrentRow(1);
    // The writer delivers the change on its own thread.
    std::thread writer([] {
        // The helper takes the lock and releases it when it returns; the thread then takes it
        // again to deliver the change.
        addTrack("04", 11, "Spur 8", 0);
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        tree.flushChanges();
    });
    writer.join();
    // After join the change has been delivered, yet the list still has its old 3 rows, because the
    // refill is waiting as a posted event on this thread.
    EXPECT_EQ(page().List().count(), 3); // not yet: the page refills on its own thread
    ASSERT_TRUE(processUntil([&] { return page().List().count() == 4; }));
    EXPECT_EQ(rows(page().List()), (std::vector<std::string>{"Spur 8", "Spur 9", "Spur 10", "Spur A"}));
    // The row number is what is kept: row 1 was "Spur 10" before the refill and is "Spur 9" now
    // that "Spur 8" stands first.
    EXPECT_EQ(page().List().currentRow(), 1);
}

TEST_F(RecTrackTest, WithoutARecorderEntryTheListIsEmpty)
{
    // A connection name that matches no recorder entry must give an empty list, not an error.
    setText(SplitPath(0, "Connection/Name"), "Unknown");
    page().Refresh(0);
    EXPECT_EQ(page().List().count(), 0);
}

} // namespace

}  // namespace ox_p03_tab_ctrl_track_test
