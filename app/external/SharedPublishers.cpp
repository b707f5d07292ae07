/*
 * Publishes the recorder and preset lists from the settings tree into named shared blocks and
 * attaches the program to the notification queue. Data is copied out of the tree under its lock,
 * then built into bytes and published after the lock is released. The direct publish functions
 * gather a whole list in one hold, while RepublishInSlices spreads the recorders over several
 * timer calls that share m_gathering. The preset names are read in the same hold as the last
 * recorder slice.
 */
#include "app/external/SharedPublishers.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>

#include <QTimer>

#include "core/tree/DataTree.h"
#include "core/text/FileVersion.h"
#include "core/services/SharedBlocks.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/SharedMapping.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

CDataTree& tree()
{
    return CDataTree::instance();
}

CTreeNode* rootFolder(const char* path)
{
    return tree().root() ? findNodeByPath(tree().root(), path) : nullptr;
}

// Copies one recorder item into plain values, so the entry can be used after the tree lock is
// released. A missing TrackList or CameraList leaves that vector empty.
CRecorderListEntry entryOf(CTreeNode* item)
{
    CRecorderListEntry e;
    e.name = ox::textAt(item, "Name");
    e.hybrid = intAt(item, {"isHybrid"}) != 0;
    e.ip = ox::textAt(item, "IP");
    if (CTreeNode* tracks = item->findChild("TrackList"))
        for (CTreeNode* t : tracks->children())
            e.tracks.push_back(ox::textAt(t, "Name"));
    if (CTreeNode* cameras = item->findChild("CameraList"))
        for (CTreeNode* c : cameras->children())
            e.camerasActive.push_back(intAt(c, {"Active"}) != 0);
    return e;
}

std::vector<std::string> presetNames()
{
    std::vector<std::string> names;
    if (CTreeNode* list = rootFolder("Programm/PreSetsList"))
        for (CTreeNode* item : list->children())
            names.push_back(item->name().str());
    return names;
}

// Items gathered under one hold of the tree lock, and the wait before the
// lock is tried again.
constexpr size_t kSliceItems = 2000;
constexpr int kLockRetryMs = 5;

} // namespace

bool CRecorderListGathering::step(CDataTree& tree, size_t maxItems)
{
    CTreeNode* list = tree.root() ? findNodeByPath(tree.root(), "Programm/RecorderList") : nullptr;
    // Two things discard the work so far: another list node than before, or a change below the
    // list since the gathering began. Without this the entries could mix two states of the list,
    // and m_next could point past a removed item.
    if (m_started && (list != m_list || (list && tree.lastChangeBelow(list) != m_listChange))) {
        ++m_restarts;
        m_started = false;
    }
    if (!m_started) {
        m_entries.clear();
        m_next = 0;
        m_list = list;
        if (list) {
            // The watch is set before the change mark is read, so the mark compared in later steps
            // belongs to a watched list.
            tree.watchChangesBelow(list);
            m_listChange = tree.lastChangeBelow(list);
        }
        m_started = true;
    }
    // No list counts as finished with no entries, so an empty list is published.
    if (!list)
        return true;
    const std::vector<CTreeNode*>& items = list->children();
    // At least one item is taken per call, so a maxItems of 0 still makes progress. With 4500
    // items and slices of 2000 the ends are 2000, 4000 and 4500, and the third call returns true.
    const size_t end = std::min(items.size(), m_next + std::max<size_t>(maxItems, 1));
    for (; m_next < end; ++m_next)
        m_entries.push_back(entryOf(items[m_next]));
    return m_next >= items.size();
}

CFrameSharedBlocks::CFrameSharedBlocks()
    : m_notification(std::make_unique<COxlenNotification>()),
      m_recorders(std::make_unique<CListBlockPublisher>("OxRL", "OxRLM")),
      m_presets(std::make_unique<CListBlockPublisher>("OxSHM_PRESETLIST_MAPOBJECT", "OxSHM_PRESETLIST_MUTEX"))
{
    PublishRecorderList();
    // The program's "window" is its process.
    m_notification->Attach(COxlenNotification::kParticipantProgram, static_cast<int32_t>(getpid()));
    CFileVersion version;
    version.load(nullptr);
    m_notification->SetVersionWord(static_cast<uint32_t>(version.productVersionBytes()));
    PublishPresetList();
}

CFrameSharedBlocks::~CFrameSharedBlocks()
{
    // The lists are the program's own; the queue goes with the last user.
    const bool alone = m_notification->GetParticipant(COxlenNotification::kParticipantOther) == 0 &&
                       m_notification->GetParticipant(COxlenNotification::kParticipantSharer) == 0;
    m_notification->Detach();
    m_recorders.reset();
    m_presets.reset();
    for (const char* name : {"OxRL", "OxRLM", "OxSHM_PRESETLIST_MAPOBJECT", "OxSHM_PRESETLIST_MUTEX"})
        oxp::NamedMapping::unlink(name);
    if (alone) {
        oxp::NamedMapping::unlink("OxPG");
        oxp::NamedMapping::unlink("OxPGMutex");
    }
}

bool CFrameSharedBlocks::PublishRecorderList()
{
    CRecorderListGathering gathering;
    {
        TreeLock lock(tree());
        // SIZE_MAX takes the whole list in one step. The gathering is new, so m_next is 0 and the
        // sum in step cannot overflow.
        gathering.step(tree(), SIZE_MAX);
    }
    return m_recorders->PublishBytes(BuildRecorderList(gathering.entries()));
}

bool CFrameSharedBlocks::PublishPresetList()
{
    std::vector<std::string> names;
    {
        TreeLock lock(tree());
        names = presetNames();
    }
    return m_presets->PublishBytes(BuildPresetList(names));
}

void CFrameSharedBlocks::RepublishInSlices()
{
    if (!m_sliceTimer) {
        m_sliceTimer = std::make_unique<QTimer>();
        m_sliceTimer->setSingleShot(true);
        QObject::connect(m_sliceTimer.get(), &QTimer::timeout, [this] { republishSlice(); });
    }
    // Only the flag is reset; the entries are cleared by the next step. Starting a timer that is
    // already running starts its wait again, so there is still just one run.
    m_gathering.restart();
    m_sliceTimer->start(0);
}

bool CFrameSharedBlocks::republishing() const
{
    return m_sliceTimer && m_sliceTimer->isActive();
}

void CFrameSharedBlocks::republishSlice()
{
    // The event loop must not block on the tree, so a held lock only means another try after
    // kLockRetryMs, with the gathering left as it is.
    if (!tree().tryLock()) {
        m_sliceTimer->start(kLockRetryMs);
        return;
    }
    const bool done = m_gathering.step(tree(), kSliceItems);
    std::vector<std::string> presets;
    if (done)
        presets = presetNames();
    tree().unlock();
    if (!done) {
        // A zero wait returns to the event loop between slices, which lets waiting events and
        // other users of the lock have their turn.
        m_sliceTimer->start(0);
        return;
    }
    m_recorders->PublishBytes(BuildRecorderList(m_gathering.entries()));
    m_presets->PublishBytes(BuildPresetList(presets));
}

} // namespace ox
