// The default split-folder accessors over a settings tree, and the installed
// implementation taking their place.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeNode.h"

namespace split_folders_test {

namespace {

// Root/Programm/RecorderList/{Alpha, beta}, Root/Runtime/SplitList/00000000..02
struct SplitTree {
    // The pointers below keep the nodes that the tests compare by address, so an expected result
    // is the very node and not an equal one.
    CDataTree tree;
    CTreeNode* root = nullptr;
    CTreeNode* recorders = nullptr;
    CTreeNode* alpha = nullptr;
    CTreeNode* beta = nullptr;
    CTreeNode* splits[3] = {};

    // Returns the new child, not the parent, so calls can be nested to build a path downwards.
    CTreeNode* add(CTreeNode* parent, TreeKind kind, const char* name)
    {
        CTreeNode* n = tree.newNode(kind, name);
        parent->addChild(n);
        return n;
    }
    // Needs recorders to be set already. The folder and its "Name" child get the same text.
    CTreeNode* recorder(const char* name)
    {
        CTreeNode* item = add(recorders, TreeKind::eFolder, name);
        add(item, TreeKind::eString, "Name")->setText(name);
        return item;
    }

    SplitTree()
    {
        // The order matters: recorders must point to its folder before recorder() adds Alpha and
        // beta beneath it.
        root = tree.newNode(TreeKind::eFolder, "Root");
        tree.setRoot(root);
        CTreeNode* programm = add(root, TreeKind::eFolder, "Programm");
        recorders = add(programm, TreeKind::eFolder, "RecorderList");
        alpha = recorder("Alpha");
        beta = recorder("beta");
        CTreeNode* list = add(add(root, TreeKind::eFolder, "Runtime"), TreeKind::eFolder, "SplitList");
        for (int i = 0; i < 3; ++i) {
            char name[16];
            // Split folders are named by their number, padded to eight digits: 2 becomes
            // "00000002".
            std::snprintf(name, sizeof name, "%08d", i);
            splits[i] = add(list, TreeKind::eFolder, name);
            // State and connection name get no value here; setSplit fills them in for each case.
            add(splits[i], TreeKind::eInteger, "State");
            add(add(splits[i], TreeKind::eFolder, "Connection"), TreeKind::eString, "Name");
        }
    }
    // Valid for i from 0 to 2, with no check. The callers hold the tree's lock while it changes
    // the nodes.
    void setSplit(int i, int state, const char* recorderName)
    {
        splits[i]->findChild("State")->setInt(state);
        findNodeByPath(splits[i], "Connection/Name")->setText(recorderName);
    }
};

TEST(SplitFolders, SplitNodesByNumber)
{
    SplitTree t;
    CTreeSplitFolders folders(t.tree);
    oxp::ScopedLock<CDataTree> lock(t.tree);
    EXPECT_EQ(folders.GetSplitNode(-1), nullptr);
    EXPECT_EQ(folders.GetSplitNode(0), t.splits[0]);
    EXPECT_EQ(folders.GetSplitNode(2), t.splits[2]);
    EXPECT_EQ(folders.GetSplitNode(3), nullptr);

    EXPECT_EQ(folders.GetCurrentIndex(), 0);
    EXPECT_EQ(folders.GetCurrentSplitNode(), t.splits[0]);
    folders.SetCurrentIndex(2);
    EXPECT_EQ(folders.GetCurrentSplitNode(), t.splits[2]);
    // A negative index is kept as -1, so -7 reads back as -1 and there is no current split.
    folders.SetCurrentIndex(-7);
    EXPECT_EQ(folders.GetCurrentIndex(), -1);
    EXPECT_EQ(folders.GetCurrentSplitNode(), nullptr);

    // A tree that was never given a root must give null too.
    CDataTree empty;
    CTreeSplitFolders none(empty);
    EXPECT_EQ(none.GetSplitNode(0), nullptr);
}

TEST(SplitFolders, RecorderEntryForConnectedStatesOnly)
{
    SplitTree t;
    CTreeSplitFolders folders(t.tree);
    struct Case {
        int state;
        const char* name;
        // A pointer to member, because the table names a node of whichever SplitTree the test
        // built. States 1 and 3 count as connected, and the recorder name is matched without
        // regard to case: "alpha" finds Alpha. An unknown or empty name finds nothing even in
        // state 1.
        CTreeNode* SplitTree::*expected; // null member: no entry
    };
    const Case cases[] = {
        {1, "Alpha", &SplitTree::alpha}, {3, "alpha", &SplitTree::alpha}, {1, "BETA", &SplitTree::beta},
        {0, "Alpha", nullptr},           {2, "Alpha", nullptr},           {4, "Alpha", nullptr},
        {1, "Gamma", nullptr},           {1, "", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.state) + " " + k.name);
        t.tree.lock();
        t.setSplit(1, k.state, k.name);
        // The lock is released before the call with true and taken again for the call with false;
        // both must find the same entry.
        t.tree.unlock();
        CTreeNode* expected = k.expected ? t.*(k.expected) : nullptr;
        EXPECT_EQ(folders.GetRecorderEntry(1, true), expected);
        t.tree.lock();
        EXPECT_EQ(folders.GetRecorderEntry(1, false), expected);
        t.tree.unlock();
    }
    EXPECT_EQ(folders.GetRecorderEntry(-1, true), nullptr);
    EXPECT_EQ(folders.GetRecorderEntry(9, true), nullptr);

    // The current variant has no number of its own and follows the index set here.
    folders.SetCurrentIndex(1);
    t.tree.lock();
    t.setSplit(1, 1, "beta");
    t.tree.unlock();
    EXPECT_EQ(folders.GetCurrentRecorderEntry(true), t.beta);
}

TEST(SplitFolders, InstalledImplementationReplacesTheDefault)
{
    struct Fixed : ISplitFolders {
        CTreeNode* node = nullptr;
        CTreeNode* GetSplitNode(int) override { return node; }
        int GetCurrentIndex() override { return 5; }
        CTreeNode* GetCurrentSplitNode() override { return node; }
        CTreeNode* GetRecorderEntry(int, bool) override { return nullptr; }
        CTreeNode* GetCurrentRecorderEntry(bool) override { return nullptr; }
    } fixed;
    // Taken before the replacement, so that the end of the test can tell whether the same default
    // object is back.
    ISplitFolders& fallback = splitFolders();
    // Only the address of a local object is passed, so it has to be withdrawn before this test
    // returns.
    setSplitFolders(&fixed);
    EXPECT_EQ(&splitFolders(), &fixed);
    EXPECT_EQ(splitFolders().GetCurrentIndex(), 5);
    // Null brings the default back. This must run while fixed still exists, since other users of
    // splitFolders() would otherwise reach a dead object.
    setSplitFolders(nullptr);
    EXPECT_EQ(&splitFolders(), &fallback);
}

TEST(SplitFolders, SilentPathLookUp)
{
    SplitTree t;
    oxp::ScopedLock<CDataTree> lock(t.tree);
    struct Case {
        const char* path;
        bool found;
    };
    // Parts must match a node name in full. An empty part, from a leading, doubled or trailing
    // slash, finds nothing, while a wholly empty path means the start node itself.
    const Case cases[] = {
        {"Runtime/SplitList/00000001", true}, {"Programm/RecorderList/beta/Name", true},
        {"Runtime/SplitList/00000009", false}, {"Runtime//SplitList", false},
        {"Runtime/", false}, {"/Runtime", false}, {"", true},
        // A part that is a prefix or an extension of a name finds nothing.
        {"Runtime/Split", false}, {"Runtime/SplitLists", false}, {"Programm/RecorderList/bet/Name", false},
        {"Programm/RecorderList/beta/Nam", false}, {"Programm/RecorderList/beta/Name/", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(findNodeByPath(t.root, k.path) != nullptr, k.found) << k.path;
    EXPECT_EQ(findNodeByPath(t.root, ""), t.root);
    EXPECT_EQ(findNodeByPath(nullptr, "Runtime"), nullptr);
    // A null path is not the same as an empty one: it finds nothing.
    EXPECT_EQ(findNodeByPath(t.root, nullptr), nullptr);
}

TEST(SplitFolders, ModesKeepTheTreeNumbers)
{
    // A split folder's "Mode" as the windows, the panel and the split
    // communication write and read it.
    struct Case {
        // The constant is compared with a literal number because the value is stored in the tree,
        // where its readers and writers have to agree on it.
        int32_t value;
        int32_t number;
        const char* name;
    };
    const Case cases[] = {
        {ox::kSplitModeLive, 0, "live"},
        {ox::kSplitModePlayback, 1, "playback"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.value, k.number) << k.name;
}

} // namespace

}  // namespace split_folders_test
