/*
 * Links changed nodes and observers in both directions: queueNode records the pair on both sides,
 * dequeue clears only the observer's side because the node is going away, and the destructor
 * detaches under the tree lock.
 */
#include "core/tree/TreeObserver.h"

#include <algorithm>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"

CTreeObserver::~CTreeObserver()
{
    if (CDataTree* tree = m_tree.load()) {
        tree->lock();
        tree->observerDestroyed(this);
        tree->unlock();
    }
}

void CTreeObserver::childAdded(int32_t, int32_t, const char*)
{
}

bool CTreeObserver::nodeRemoved(int32_t)
{
    return true;
}

void CTreeObserver::queueNode(CTreeNode* node)
{
    if (!node)
        return;
    // The node's own list is searched, which avoids a walk over all pending nodes.
    for (const CTreeObserver* o : node->m_queuedAt)
        if (o == this)
            return;
    m_pending.push_back(node);
    node->m_queuedAt.push_back(this);
}

void CTreeObserver::dequeue(CTreeNode* node)
{
    std::erase(m_pending, node);
}

void CTreeWindowObserver::valuesChanged()
{
    ox::postToWindow(m_window, m_message, m_wParam, m_lParam);
}
