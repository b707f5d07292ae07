// Access to the settings folders of the split views for code below the
// window layer. The split container of the main frame installs its own
// implementation at start-up; until then (and in tests) the default works on
// the settings tree alone and keeps the current split index itself.
//
// Every call may come from any thread. The node accessors expect the caller
// to hold the tree lock, except where a lock flag says otherwise.
#pragma once

#include <atomic>

class CDataTree;
class CTreeNode;

class ISplitFolders {
public:
    virtual ~ISplitFolders() = default;

    // The settings folder Runtime/SplitList/<i> of split i ("%08d"), or null
    // for i < 0 and for a split without a folder.
    virtual CTreeNode* GetSplitNode(int index) = 0;
    // Index of the current split, -1 when there is none.
    virtual int GetCurrentIndex() = 0;
    // The folder of the current split, or null.
    virtual CTreeNode* GetCurrentSplitNode() = 0;
    // The item of Programm/RecorderList whose Name equals split i's
    // Connection/Name (without regard to case), when the split's State is 1
    // or 3; otherwise null. With takeLock the look-up runs under the tree
    // lock; otherwise the caller holds it.
    virtual CTreeNode* GetRecorderEntry(int index, bool takeLock) = 0;
    // The recorder entry of the current split.
    virtual CTreeNode* GetCurrentRecorderEntry(bool takeLock) = 0;
};

// The default, over a settings tree.
class CTreeSplitFolders : public ISplitFolders {
public:
    // Split 0 is current at first, as in the split container.
    explicit CTreeSplitFolders(CDataTree& tree);

    CTreeNode* GetSplitNode(int index) override;
    int GetCurrentIndex() override { return m_current.load(std::memory_order_relaxed); }
    CTreeNode* GetCurrentSplitNode() override { return GetSplitNode(GetCurrentIndex()); }
    CTreeNode* GetRecorderEntry(int index, bool takeLock) override;
    CTreeNode* GetCurrentRecorderEntry(bool takeLock) override { return GetRecorderEntry(GetCurrentIndex(), takeLock); }

    // -1 for no current split.
    void SetCurrentIndex(int index) { m_current.store(index < 0 ? -1 : index, std::memory_order_relaxed); }

private:
    CTreeNode* recorderEntryLocked(int index);

    CDataTree& m_tree;
    std::atomic<int> m_current{0};
};

// The installed implementation, else a default over CDataTree::instance().
ISplitFolders& splitFolders();
// Installs an implementation (not owned); null restores the default. Set at
// start-up before other threads use it, reset at shut-down after they ended.
void setSplitFolders(ISplitFolders* folders);

