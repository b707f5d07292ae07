/*
 * Requests a settings save through the settings tree and forwards placement requests to one
 * atomically held hook, which may be absent.
 */
#include "core/AppServices.h"

#include <atomic>

#include "core/DataTree.h"
#include "core/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace {

std::atomic<void (*)()> g_placementHook{nullptr};

} // namespace

bool RequestSettingsSave()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    // A missing node is skipped and the result is still true; the tree stays locked until the
    // changes are flushed.
    if (CTreeNode* save = findNodeByPath(tree.root(), "Runtime/General/SaveTree"))
        save->notifyChanged();
    if (CTreeNode* copy = findNodeByPath(tree.root(), "Runtime/General/CopyTreeFile"))
        copy->setInt(1);
    tree.flushChanges();
    return true;
}

void RequestControlPanelPlacement()
{
    if (void (*hook)() = g_placementHook.load())
        hook();
}

void setControlPanelPlacementHook(void (*hook)())
{
    g_placementHook.store(hook);
}
