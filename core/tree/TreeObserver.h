// Observers of the settings tree. An observer is attached to nodes (one node
// or a whole subtree); writers queue changed nodes at the observers watching
// them, and CDataTree::flushChanges tells every observer with queued nodes.
// Creation and deletion of list items are reported at once.
//
// Every call-back runs on the thread that holds the tree lock and causes it;
// it must not wait for another thread that may need the tree lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/services/WindowPoster.h"

class CDataTree;
class CTreeNode;
class CTreeObserver;

// One watch of an observer on one node.
struct CTreeObserverEntry {
    CTreeObserver* observer = nullptr;
    // 0 for observers attached with CDataTree::attachObserver; other values
    // belong to the network node client and make depths count.
    int32_t mode = 0;
    // Id of the node where the registration started (0 for mode 0).
    int32_t rootId = 0;
    // Levels below the registration node.
    int32_t depth = 0;
    // List items created later below this node copy the entry.
    bool inherit = false;
};

class CTreeObserver {
public:
    CTreeObserver() = default;
    CTreeObserver(const CTreeObserver&) = delete;
    CTreeObserver& operator=(const CTreeObserver&) = delete;
    // The owner detaches the observer (CDataTree::removeInterface) before it
    // destroys it: once the derived part is gone, another thread must not be
    // able to deliver to it. An observer destroyed while still attached is
    // detached here under the tree lock (so no node keeps a dangling entry),
    // and the tree writes a trace line.
    virtual ~CTreeObserver();

    // Called by CDataTree::flushChanges when pending() is not empty; the
    // observer reads its queued nodes inside the call. It must not delete
    // nodes while it walks pending().
    virtual void valuesChanged() = 0;
    // A list item was created below a watched node.
    virtual void childAdded(int32_t parentId, int32_t childId, const char* name);
    // A watched list item is being deleted. The result is not used by the tree.
    virtual bool nodeRemoved(int32_t nodeId);

    // Appends the node to pending() unless it is queued there already.
    void queueNode(CTreeNode* node);
    // Changed nodes in the order of first queuing, without duplicates.
    const std::vector<CTreeNode*>& pending() const { return m_pending; }

private:
    friend class CDataTree;
    friend class CTreeNode;

    // Takes the node off this queue (the node is being destroyed).
    void dequeue(CTreeNode* node);

    // All members below are guarded by the tree lock, except m_tree.
    std::vector<CTreeNode*> m_pending;
    // Entries of this observer on nodes of m_tree.
    int m_entryCount = 0;
    // Ids of the nodes it was attached at: its entries lie in their subtrees
    // (list items inherit them), so a detach walks those first and the whole
    // tree only when entries are left. Past kMaxAttachPoints the ids are
    // dropped and m_attachPointsLost set; both reset once no entry is left.
    static constexpr size_t kMaxAttachPoints = 1024;
    std::vector<int32_t> m_attachPoints;
    bool m_attachPointsLost = false;
    // True while the tree's interface list holds this observer.
    bool m_registered = false;
    // The tree this observer was attached to; read without the lock by the
    // destructor, so it is atomic. Cleared when that tree is destroyed.
    std::atomic<CDataTree*> m_tree{nullptr};
};

// Posts one message to a window per delivery; the window then reads the tree
// on its own thread under the lock. The owner sets the target before it
// attaches the observer (or under the tree lock).
class CTreeWindowObserver : public CTreeObserver {
public:
    void valuesChanged() override;

    void setTarget(ox::WindowHandle window, uint32_t message, uint64_t wParam = 0, int64_t lParam = 0)
    {
        m_window = window;
        m_message = message;
        m_wParam = wParam;
        m_lParam = lParam;
    }
    ox::WindowHandle window() const { return m_window; }
    uint32_t message() const { return m_message; }
    uint64_t wParam() const { return m_wParam; }
    int64_t lParam() const { return m_lParam; }

private:
    ox::WindowHandle m_window = 0;
    uint32_t m_message = 0;
    uint64_t m_wParam = 0;
    int64_t m_lParam = 0;
};
