// The recorder and track choosers offscreen, clicked with QTest.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ui/RecorderTreeCtrl.h"
#include "core/tree/SplitFolders.h"
#include "dialogs/recorder/ChooseRecorderDlg.h"
#include "protocol/SplitCommands.h"
#include "windowing/QtWindowPoster.h"
#include "support/RecorderTreeFixture.h"
#include "support/qt/DialogClicks.h"

namespace choose_recorder_dlg_test {

namespace {

using oxtest::rows;

// visualItemRect answers in viewport coordinates, so the click has to go to the viewport and not
// to the list itself. Scrolling first brings the row into the visible area, where the centre of
// its rectangle can be hit.
void clickRow(QListWidget* list, int row)
{
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

class ChoosersTest : public RecorderTreeFixture {
protected:
    // Sets the group of the current user: a number counted from one, or -1 for a user who sees the
    // recorders of all groups.
    void user(int32_t group)
    {
        tree.lock();
        findNodeByPath(tree.root(), "Runtime/CurrentUser/UserGroups")->setInt(group);
        tree.unlock();
    }
    // Sets the recorder's group mask, 64 bits wide, where group n is bit n - 1.
    void groups(CTreeNode* entry, int64_t value)
    {
        tree.lock();
        entry->child("UserGroups")->setInt64(value);
        tree.unlock();
    }

    // Pairs the given state with a callback that counts the disconnects. The callback captures the
    // fixture, so a dialog holding it must not outlive the test body.
    HiddenConnections hidden(bool present)
    {
        return {present, [this] { ++disconnects; }};
    }
    // Adds up over all dialogs of one test, which is why a second dialog brings it to 2.
    int disconnects = 0;
};

TEST_F(ChoosersTest, RecorderListShowsTheUsersRecorders)
{
    // The 64-bit type matters: shifting a plain int by 32 would be undefined.
    const int64_t bit = 1;
    groups(recorder("Zwei"), bit << 2);
    groups(recorder("Eins"), bit << 1);
    groups(recorder("Bit31"), bit << 31);
    groups(recorder("Bit32"), bit << 32);
    const struct {
        int32_t group;
        // Group 3 selects bit 2 and so "Zwei"; group 32 selects bit 31 and must not spill over
        // into bit 32.
        QStringList seen;
    } cases[] = {{3, {"Zwei"}}, {-1, {"Bit31", "Bit32", "Eins", "Zwei"}}, {32, {"Bit31"}}};
    for (const auto& c : cases) {
        // The group is set before the dialog is built, because the list is read straight after
        // construction.
        user(c.group);
        CChooseRecorderDlg dlg(tree, false, hidden(false));
        EXPECT_EQ(rows(dlg.list()), c.seen) << c.group;
    }
}

TEST_F(ChoosersTest, RecorderListOkGivesNameAndIndex)
{
    recorder("Beta");
    recorder("Alpha");
    CTreeNode* hybrid = recorder("Hybrid");
    // A recorder with both flags counts as a hybrid. It is left out when the dialog is opened with
    // true, but listed along with the others when opened with false.
    setInt(hybrid, "isZentrix", 1);
    setInt(hybrid, "isHybrid", 1);
    setInt(recorder("Remote"), "isZentrix", 1);
    {
        CChooseRecorderDlg remote(tree, true, hidden(false));
        EXPECT_EQ(rows(remote.list()), QStringList{"Remote"});
    }
    CChooseRecorderDlg dlg(tree, false, hidden(false));
    // A child of a hidden dialog is never visible, so without this call the check on the audio box
    // below would prove nothing.
    dlg.show();
    EXPECT_EQ(rows(dlg.list()), (QStringList{"Alpha", "Beta", "Hybrid", "Remote"}));
    // Nothing is selected at opening, and OK waits for a row.
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    EXPECT_FALSE(dlg.withoutAudioCheck()->isVisible());
    EXPECT_FALSE(dlg.disconnectButton()->isEnabled());
    clickRow(dlg.list(), 1);
    ASSERT_TRUE(dlg.okButton()->isEnabled());
    QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ChosenName(), "Beta");
    // The index is the position in the tree, not the row: "Beta" was created first and has index
    // 0, although it stands in row 1 of the sorted list.
    EXPECT_EQ(dlg.ChosenIndex(), 0);
    EXPECT_FALSE(dlg.WithoutAudio());
}

TEST_F(ChoosersTest, DisconnectHandsOverAndDisablesItself)
{
    recorder("Rec");
    CChooseRecorderDlg list(tree, false, hidden(true));
    list.show();
    ASSERT_TRUE(list.disconnectButton()->isEnabled());
    EXPECT_TRUE(list.warning()->isEnabled());
    QTest::mouseClick(list.disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(list.disconnectButton()->isEnabled());
    // The list chooser greys its warning together with the button. The tree chooser, checked
    // below, leaves its warning enabled.
    EXPECT_FALSE(list.warning()->isEnabled());

    CChooseRecorderTreeDlg treeDlg(tree, false, hidden(true));
    treeDlg.show();
    ASSERT_TRUE(treeDlg.disconnectButton()->isEnabled());
    QTest::mouseClick(treeDlg.disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(disconnects, 2);
    EXPECT_FALSE(treeDlg.disconnectButton()->isEnabled());
    EXPECT_TRUE(treeDlg.warning()->isEnabled());
}

TEST_F(ChoosersTest, TreeChooserEndsOnlyOnARecorder)
{
    // Backslashes in the name separate folders, so this makes Site, Hall within it and the
    // recorder as the leaf.
    recorder("Site\\Hall\\Rec 7");
    recorder("Site\\Rec 8");
    CChooseRecorderTreeDlg dlg(tree, false, hidden(false));
    dlg.show();
    CRecorderTreeCtrl* ctrl = dlg.tree();
    // Items under a collapsed parent have no rectangle to click, so everything is opened first.
    ctrl->expandAll();
    // Hall comes before "Rec 8" below Site, which makes child(0)->child(0) the recorder inside
    // Hall.
    QTreeWidgetItem* site = ctrl->topLevelItem(0);
    QTreeWidgetItem* rec7 = site->child(0)->child(0);
    ASSERT_EQ(CRecorderTreeCtrl::ItemPath(rec7), "Site\\Hall\\Rec 7");

    QTest::mouseClick(ctrl->viewport(), Qt::LeftButton, {}, ctrl->visualItemRect(site).center());
    ASSERT_EQ(ctrl->currentItem(), site);
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    // OK on a folder does nothing (Enter reaches the default button).
    dlg.okButton()->setEnabled(true);
    QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    // QDialog::Rejected is 0 as well, so this value can't tell an untouched dialog from a rejected
    // one; the visibility check above makes the difference.
    EXPECT_EQ(dlg.result(), 0);

    const QPoint at = ctrl->visualItemRect(rec7).center();
    // The single click selects the recorder and enables OK. The double click that follows then
    // accepts the dialog without the button.
    QTest::mouseClick(ctrl->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(dlg.okButton()->isEnabled());
    QTest::mouseDClick(ctrl->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ChosenName(), "Site\\Hall\\Rec 7");
}

// A split 0 connected to a recorder, and the window poster the track
// chooser's observer posts through.
class TrackChooserTest : public ChoosersTest {
protected:
    // The track chooser gets from split 0 to the tracks by name: the Connection/Name of the split
    // is "Rec", the same as the recorder entry. Both must change together.
    void SetUp() override
    {
        ChoosersTest::SetUp();
        rec = recorder("Rec");
        track(rec, "Track 2", 2);
        track(rec, "Track 10", 10);
        track(rec, "Track 1", 1);
        // The last argument is the sort and decides which filter lists the track. "S:Tor" has the
        // prefix but sort 0, so it appears among the longplay tracks.
        track(rec, "S:Hall", 7, 1);
        track(rec, "S:Tor", 8, 0);
        tree.lock();
        CTreeNode* splits = findNodeByPath(tree.root(), "Runtime/SplitList");
        split = tree.createNumberedChild(splits, 0);
        value(split, "State", TreeKind::eInteger)->setInt(1);
        value(value(split, "Connection", TreeKind::eFolder), "Name", TreeKind::eString)->setText("Rec");
        command = value(split, "Command", TreeKind::eInteger);
        command->setInt(0);
        tree.unlock();
    }

    // Returns the named child, creating it if it is absent, so that calls can be nested to build a
    // path. An existing child is returned as it is, whatever its kind. Callers hold the tree lock.
    CTreeNode* value(CTreeNode* parent, const char* name, TreeKind kind)
    {
        if (CTreeNode* existing = parent->child(name))
            return existing;
        CTreeNode* n = tree.newNode(kind, name);
        parent->addChild(n);
        return n;
    }

    // What the communication thread does on the track-list command: rewrites the list.
    void rewriteTracks(const std::vector<std::pair<const char*, int>>& tracks)
    {
        tree.lock();
        CTreeNode* list = rec->child("TrackList");
        list->removeAllChildren();
        for (const auto& [name, id] : tracks) {
            CTreeNode* item = tree.createNumberedChild(list, 0);
            item->child("Name")->setText(name);
            item->child("TrackID")->setInt(id);
        }
        // Marking the list and flushing hand the change to the observers. The chooser's observer
        // posts to the window, so a test must also run the posted events before it looks at the
        // rows.
        list->notifyChanged();
        tree.flushChanges();
        tree.unlock();
    }

    // Reads the command and sets it back to 0, so a later call tells a new request from one
    // already seen.
    int32_t commandValue()
    {
        tree.lock();
        const int32_t v = command->getInt();
        command->setInt(0);
        tree.unlock();
        return v;
    }

    ox::CQtWindowPoster poster;
    CTreeSplitFolders folders{tree};
    // These three point to nodes inside the tree, which are found or created once in SetUp;
    // nothing in the fixture deletes them.
    CTreeNode* rec = nullptr;
    CTreeNode* split = nullptr;
    CTreeNode* command = nullptr;
};

TEST_F(TrackChooserTest, ListsTracksInNaturalOrderAndFilters)
{
    CChooseTrackDlg dlg(tree, folders, false);
    dlg.show();
    // Digits compare as numbers, which puts "Track 10" after "Track 2". A longplay name keeps its
    // prefix, whereas the S track below is shown as "Hall".
    EXPECT_EQ(rows(dlg.list()), (QStringList{"S:Tor", "Track 1", "Track 2", "Track 10"}));
    EXPECT_TRUE(dlg.filterButton(ox::TrackFilter::eLongplay)->isChecked());
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    QTest::mouseClick(dlg.filterButton(ox::TrackFilter::eSTrack), Qt::LeftButton);
    EXPECT_EQ(rows(dlg.list()), QStringList{"Hall"});
    QTest::mouseClick(dlg.filterButton(ox::TrackFilter::eSaved), Qt::LeftButton);
    EXPECT_TRUE(rows(dlg.list()).isEmpty());
    // Changing the filter refills the list, so the track is back after the empty result and still
    // has to be selected by a click.
    QTest::mouseClick(dlg.filterButton(ox::TrackFilter::eSTrack), Qt::LeftButton);
    clickRow(dlg.list(), 0);
    ASSERT_TRUE(dlg.okButton()->isEnabled());
    QTest::mouseClick(dlg.monitorACheck(), Qt::LeftButton);
    QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ChosenTrackId(), 7);
    EXPECT_EQ(dlg.ChosenName(), "Hall");
    EXPECT_TRUE(dlg.OnMonitorA());
}

TEST_F(TrackChooserTest, OneTrackListRequestPerOpening)
{
    {
        // Opening the dialog sends the request. The filter clicks work on the tracks already in
        // the tree, and therefore the second read finds 0.
        CChooseTrackDlg dlg(tree, folders, false);
        EXPECT_EQ(commandValue(), moxial::eCmdTrackList);
        QTest::mouseClick(dlg.filterButton(ox::TrackFilter::eSTrack), Qt::LeftButton);
        QTest::mouseClick(dlg.filterButton(ox::TrackFilter::eLongplay), Qt::LeftButton);
        EXPECT_EQ(commandValue(), 0);
    }
    // The first dialog is gone by now; a new opening asks again.
    CChooseTrackDlg again(tree, folders, false);
    EXPECT_EQ(commandValue(), moxial::eCmdTrackList);
}

TEST_F(TrackChooserTest, ChangedTrackListRefillsWithTheCurrentFilter)
{
    // Held by pointer so that the test can destroy the dialog halfway and go on changing the tree.
    auto dlg = std::make_unique<CChooseTrackDlg>(tree, folders, false);
    QTest::mouseClick(dlg->filterButton(ox::TrackFilter::eSTrack), Qt::LeftButton);
    rewriteTracks({{"S:Neu", 3}, {"Track 5", 5}});
    // The item templates default Sort to 0: only longplay tracks now.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(rows(dlg->list()).isEmpty());
    QTest::mouseClick(dlg->filterButton(ox::TrackFilter::eLongplay), Qt::LeftButton);
    // The S filter was still active during the rewrite, which is why the list came out empty. With
    // sort 0 both new tracks are longplay, and "S:Neu" keeps its prefix.
    EXPECT_EQ(rows(dlg->list()), (QStringList{"S:Neu", "Track 5"}));
    rewriteTracks({{"Track 3", 3}, {"Track 20", 20}, {"Track 4", 4}});
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rows(dlg->list()), (QStringList{"Track 3", "Track 4", "Track 20"}));
    // Closed, the dialog leaves no observer behind.
    dlg.reset();
    tree.lock();
    EXPECT_EQ(tree.interfaceCount(), 0u);
    tree.unlock();
    // An observer still registered would be notified by this rewrite and post to a dialog that no
    // longer exists.
    rewriteTracks({{"Track 9", 9}});
    QCoreApplication::sendPostedEvents();
}

TEST_F(TrackChooserTest, RemovedRecorderEntryLeavesAnEmptyList)
{
    CChooseTrackDlg dlg(tree, folders, false);
    tree.lock();
    ASSERT_TRUE(ox::removeRecorderEntry(tree, rec));
    tree.flushChanges();
    tree.unlock();
    QCoreApplication::sendPostedEvents();
    // The next fill looks the entry up again and finds none.
    QTest::mouseClick(dlg.filterButton(ox::TrackFilter::eSaved), Qt::LeftButton);
    // Longplay is already checked at opening, so another filter is clicked first to make this
    // click a real change.
    QTest::mouseClick(dlg.filterButton(ox::TrackFilter::eLongplay), Qt::LeftButton);
    EXPECT_TRUE(rows(dlg.list()).isEmpty());
}

TEST_F(TrackChooserTest, RemoteServerModeListsTheSplitsOwnTracks)
{
    tree.lock();
    // With true as its last argument the chooser reads the list below the split itself, whose
    // items carry their number in "ID", not in the "TrackID" of a recorder's list.
    CTreeNode* list = value(value(split, "Zentrix", TreeKind::eFolder), "TrackList", TreeKind::eFolder);
    for (const auto& [name, id] : std::vector<std::pair<const char*, int>>{{"Z 10", 10}, {"Z 9", 9}}) {
        CTreeNode* item = tree.newNode(TreeKind::eFolder, std::to_string(id).c_str());
        list->addChild(item);
        value(item, "Name", TreeKind::eString)->setText(name);
        value(item, "ID", TreeKind::eInteger)->setInt(id);
    }
    tree.unlock();
    CChooseTrackDlg dlg(tree, folders, true);
    // The items were added as 10, 9; the natural order turns them round.
    EXPECT_EQ(rows(dlg.list()), (QStringList{"Z 9", "Z 10"}));
    // This mode sends no track list request.
    EXPECT_EQ(commandValue(), 0);
}

} // namespace

namespace {

// The chooser's list grabbed equals a plain list of the expected texts in the
// same size and state.
TEST_F(ChoosersTest, GrabbedRecorderListShowsTheRecorders)
{
    recorder("Tor");
    recorder("Kasse 10");
    recorder("Kasse 2");
    CChooseRecorderDlg dlg(tree, false, hidden(false));
    dlg.show();
    QListWidget expected;
    // Recorder names sort as plain text, so "Kasse 10" stands before "Kasse 2", unlike the track
    // list with its natural order.
    expected.addItems({"Kasse 10", "Kasse 2", "Tor"});
    // The images are compared pixel by pixel, so both lists need the same size.
    expected.resize(dlg.list()->size());
    expected.show();
    const QImage grabbed = dlg.list()->viewport()->grab().toImage();
    EXPECT_FALSE(grabbed.isNull());
    EXPECT_EQ(grabbed, expected.viewport()->grab().toImage());
}

TEST_F(ChoosersTest, GrabbedTreeChooserShowsFoldersAndRecorders)
{
    recorder("Site\\Rec 1");
    recorder("Site\\Rec 2");
    recorder("Lager");
    CChooseRecorderTreeDlg dlg(tree, false, hidden(false));
    dlg.show();
    dlg.tree()->expandAll();
    // The same items, built by hand with the strip's images.
    QPixmap strip(QStringLiteral(":/controls/bitmap425.png"));
    // White becomes transparent, as the expected icons need it for the comparison with the
    // chooser's.
    strip.setMask(strip.createMaskFromColor(Qt::white));
    // Cuts two 16 pixel tiles out of the strip, one for the normal and one for the selected state.
    // A folder uses tile 1, starting at x = 16, and tile 0 when selected; a recorder uses tile 3,
    // at x = 48, for both.
    const auto icon = [&](int normal, int selected) {
        QIcon i;
        i.addPixmap(strip.copy(normal * 16, 0, 16, 16), QIcon::Normal);
        i.addPixmap(strip.copy(selected * 16, 0, 16, 16), QIcon::Selected);
        return i;
    };
    QTreeWidget expected;
    expected.setHeaderHidden(true);
    expected.setIconSize(QSize(16, 16));
    auto* site = new QTreeWidgetItem(&expected, QStringList{"Site"});
    site->setIcon(0, icon(1, 0));
    for (const char* name : {"Rec 1", "Rec 2"})
        (new QTreeWidgetItem(site, QStringList{name}))->setIcon(0, icon(3, 3));
    (new QTreeWidgetItem(&expected, QStringList{"Lager"}))->setIcon(0, icon(3, 3));
    expected.expandAll();
    expected.resize(dlg.tree()->size());
    expected.show();
    EXPECT_EQ(dlg.tree()->viewport()->grab().toImage(), expected.viewport()->grab().toImage());
}

} // namespace

}  // namespace choose_recorder_dlg_test
