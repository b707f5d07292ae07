/*
 * Tests the event list dialog on one split whose events are written straight into the data tree.
 * The fixture loads the built-in tree, creates the split and makes it the current one through
 * setSplitFolders; the dialog's Refill then turns the events into lines. Choosing a line writes a
 * command and a picture position back into the split, where the tests read them.
 */
#include <gtest/gtest.h>

#include <QListWidget>

#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/eventlog/DialogEventList.h"
#include "platform/kernel/Mutex.h"

namespace dialog_event_list_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// One split folder made from the built-in template.
class OneSplit : public CTreeSplitFolders {
public:
    // Holds the node without owning it; the tree keeps it.
    explicit OneSplit(CTreeNode* split) : CTreeSplitFolders(CDataTree::instance()), m_split(split) {}
    CTreeNode* GetCurrentSplitNode() override { return m_split; }

private:
    CTreeNode* m_split;
};

class EventList : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        loadBuiltInTreeScript(tree);
        // Needs the built-in tree loaded first, as the path to the split list comes from it.
        split = tree.createChild(findNodeByPath(tree.root(), "Runtime/SplitList"), "Split1");
        ASSERT_NE(split, nullptr);
        folders = std::make_unique<OneSplit>(split);
        setSplitFolders(folders.get());
    }
    // Takes the pointer back before the fixture destroys the folders object.
    void TearDown() override { setSplitFolders(nullptr); }
    void addEvent(const char* name, int type, int picture, const char* text)
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* e = tree.createChild(findNodeByPath(split, "TrackInfo/EventList"), name);
        e->child("EventType")->setInt(type);
        e->child("Picture")->setInt(picture);
        e->child("CamID")->setInt(3);
        // The list prints this value unsigned, so -1 appears as 4294967295, which is 2^32 - 1.
        e->child("Event")->setInt(-1);
        e->child("EventText")->setText(text);
        CTimeStamp t;
        t.setDate(5, 3, 2024, 14, 7, 9, 0, false);
        e->child("EventTime")->setInt64(t.toMs());
    }
    CTreeNode* split = nullptr;
    std::unique_ptr<OneSplit> folders;
};

TEST_F(EventList, LinesAndTheJumpToAPicture)
{
    addEvent("a", 11, 77, "Tor");
    addEvent("b", 3, 99, "Tuer");
    CDialogEventList d;
    d.Refill();
    ASSERT_EQ(d.list()->count(), 2);
    const std::string first = d.list()->item(0)->text().toStdString();
    EXPECT_EQ(first.substr(0, 8), "14:07:09");
    EXPECT_NE(first.find("   <Tor>  3  4294967295  Lesezeichen"), std::string::npos) << first;
    // Nothing may be selected after filling. The jump hangs on a change of selection, so a
    // preselected line would start it unasked.
    EXPECT_EQ(d.list()->selectedItems().size(), 0);
    d.list()->setCurrentRow(1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    CDataTree& tree = CDataTree::instance();
    TreeLock lock(tree);
    EXPECT_EQ(split->child("Command")->getInt(), 13);
    // 99 is the picture of the second event, the line that was chosen.
    EXPECT_EQ(findNodeByPath(split, "TrackInfo/TrackPos")->getInt(), 99);
}

TEST_F(EventList, AnEmptyListDoesNothing)
{
    CDialogEventList d;
    d.Refill();
    EXPECT_EQ(d.list()->count(), 0);
    // Called by hand with no line to select; the split's command must stay untouched.
    d.OnSelChange();
    CDataTree& tree = CDataTree::instance();
    TreeLock lock(tree);
    EXPECT_EQ(split->child("Command")->getInt(), 0);
}

} // namespace

}  // namespace dialog_event_list_test
