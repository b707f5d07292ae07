/*
 * Leads from a split index to the split's settings folder and on, through its State and
 * Connection/Name, to the matching recorder entry; a missing link on the way ends in null. It also
 * hands out the implementation in use.
 */
#include "core/tree/SplitFolders.h"

#include <cstdio>
#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeNode.h"

CTreeSplitFolders::CTreeSplitFolders(CDataTree& tree) : m_tree(tree) {}

CTreeNode* CTreeSplitFolders::GetSplitNode(int index)
{
    if (index < 0)
        return nullptr;
    char name[16];
    // Index 7 gives "00000007"; the buffer also holds the ten digits of the largest int.
    std::snprintf(name, sizeof name, "%08d", index);
    CTreeNode* list = findNodeByPath(m_tree.root(), "Runtime/SplitList");
    return list ? list->findChild(name) : nullptr;
}

CTreeNode* CTreeSplitFolders::GetRecorderEntry(int index, bool takeLock)
{
    if (!takeLock)
        return recorderEntryLocked(index);
    // The lock ends on return, so it covers the look-up but not later use of the node.
    oxp::ScopedLock<CDataTree> lock(m_tree);
    return recorderEntryLocked(index);
}

CTreeNode* CTreeSplitFolders::recorderEntryLocked(int index)
{
    CTreeNode* split = GetSplitNode(index);
    if (!split)
        return nullptr;
    const CTreeNode* state = split->findChild("State");
    if (!state || (state->getInt() != ox::kSplitStateRecorder && state->getInt() != ox::kSplitStateZentrix))
        return nullptr;
    const CTreeNode* name = findNodeByPath(split, "Connection/Name");
    if (!name || name->getText()[0] == '\0')
        return nullptr; // an unnamed split has no recorder
    return m_tree.findItemByText(findNodeByPath(m_tree.root(), "Programm/RecorderList"), "Name", name->getText());
}

namespace {

std::atomic<ISplitFolders*> g_installed{nullptr};

} // namespace

ISplitFolders& splitFolders()
{
    // The acquire pairs with the release in setSplitFolders(), so a thread that sees the pointer
    // also sees the object set up behind it.
    if (ISplitFolders* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static CTreeSplitFolders fallback(CDataTree::instance());
    return fallback;
}

void setSplitFolders(ISplitFolders* folders)
{
    g_installed.store(folders, std::memory_order_release);
}
