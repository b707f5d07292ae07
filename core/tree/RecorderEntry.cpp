/*
 * Each function finds the list folder by its path anew, so no node pointer is kept between calls.
 * Without that folder, creating gives null and removing gives false.
 */
#include "core/tree/RecorderEntry.h"

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"

namespace ox {

CTreeNode* recorderList(CDataTree& tree)
{
    return findNodeByPath(tree.root(), kRecorderListPath);
}

CTreeNode* createRecorderEntry(CDataTree& tree)
{
    CTreeNode* list = recorderList(tree);
    return list ? tree.createNumberedChild(list, list->childCount()) : nullptr;
}

CTreeNode* findRecorderEntry(CDataTree& tree, const char* name)
{
    return tree.findItemByText(recorderList(tree), "Name", name ? name : "");
}

bool removeRecorderEntry(CDataTree& tree, CTreeNode* entry)
{
    CTreeNode* list = recorderList(tree);
    // The parent test matters because removeChild() falls back to a child of the same name when
    // the pointer itself is not in the list.
    return list && entry && entry->parent() == list && list->removeChild(entry);
}

int32_t storedPasswordMode(int32_t mode, const char* password)
{
    // Only the plain value 1 is reset: mode 3 without a password stays 3.
    return mode == kPasswordModeAuto && (!password || !*password) ? 0 : mode;
}

bool recorderVisibleToGroup(int64_t groups, int32_t group)
{
    if (group == -1)
        return true;
    if (group < 1 || group > 64)
        return false;
    return (static_cast<uint64_t>(groups) >> (group - 1)) & 1u;
}

bool isRemoteServerRecorder(const CTreeNode* entry)
{
    return intAt(entry, {"isZentrix"}) != 0 && intAt(entry, {"isHybrid"}) == 0;
}

} // namespace ox
