// The main frame's shared blocks: the notification queue it attaches to as
// the program and the recorder and preset lists it publishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/services/SharedBlocks.h"

class CDataTree;
class CTreeNode;
class QTimer;

namespace ox {

class COxlenNotification;
class CListBlockPublisher;

// The recorder list gathered from the settings tree a slice of items at a
// time, so that the tree lock is held for one slice only: a change in the
// list between slices starts the gathering again, and the entries are the
// list as it stood at one moment.
class CRecorderListGathering {
public:
    // The next step starts from the first item.
    void restart() { m_started = false; }
    // Gathers up to maxItems more items; the caller holds the tree lock.
    // True once every item is gathered.
    bool step(CDataTree& tree, size_t maxItems);
    const std::vector<CRecorderListEntry>& entries() const { return m_entries; }
    // Diagnostics: how often a change in the list started it again.
    int restarts() const { return m_restarts; }

private:
    std::vector<CRecorderListEntry> m_entries;
    const CTreeNode* m_list = nullptr;
    uint64_t m_listChange = 0; // CDataTree::lastChangeBelow of the list at the start
    size_t m_next = 0;
    bool m_started = false;
    int m_restarts = 0;
};

class CFrameSharedBlocks {
public:
    // Publishes both lists, attaches as the program and writes its version.
    CFrameSharedBlocks();
    ~CFrameSharedBlocks();

    bool PublishRecorderList();
    bool PublishPresetList();
    // Publishes both lists again from the event loop, the recorders a slice
    // at a time: the tree lock is tried, never waited for (a save may hold
    // it for long), and held for one slice. A request while one runs starts
    // it again.
    void RepublishInSlices();
    // Diagnostics: the sliced publishing has not ended yet.
    bool republishing() const;
    COxlenNotification& notification() { return *m_notification; }

private:
    void republishSlice();

    std::unique_ptr<COxlenNotification> m_notification;
    std::unique_ptr<CListBlockPublisher> m_recorders;
    std::unique_ptr<CListBlockPublisher> m_presets;
    CRecorderListGathering m_gathering;
    std::unique_ptr<QTimer> m_sliceTimer;
};

} // namespace ox
