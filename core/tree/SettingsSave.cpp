/*
 * Both nodes are touched under one tree lock and before a single flushChanges(); a node that does
 * not exist is skipped and the result stays true.
 */
#include "core/tree/SettingsSave.h"

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

bool RequestSettingsSave()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    if (CTreeNode* save = findNodeByPath(tree.root(), "Runtime/General/SaveTree"))
        save->notifyChanged();
    if (CTreeNode* copy = findNodeByPath(tree.root(), "Runtime/General/CopyTreeFile"))
        copy->setInt(1);
    tree.flushChanges();
    return true;
}
