#include "app/external/SharedPublishers.h"

#include <unistd.h>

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

} // namespace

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
    std::vector<CRecorderListEntry> entries;
    {
        TreeLock lock(tree());
        if (CTreeNode* list = rootFolder("Programm/RecorderList")) {
            for (CTreeNode* item : list->children()) {
                CRecorderListEntry e;
                e.name = ox::textAt(item, "Name");
                e.hybrid = intAt(item, {"isHybrid"}) != 0;
                e.ip = ox::textAt(item, "IP");
                if (CTreeNode* tracks = item->findChild("TrackList"))
                    for (CTreeNode* t : tracks->children()) e.tracks.push_back(ox::textAt(t, "Name"));
                if (CTreeNode* cameras = item->findChild("CameraList"))
                    for (CTreeNode* c : cameras->children()) e.camerasActive.push_back(intAt(c, {"Active"}) != 0);
                entries.push_back(std::move(e));
            }
        }
    }
    return m_recorders->PublishBytes(BuildRecorderList(entries));
}

bool CFrameSharedBlocks::PublishPresetList()
{
    std::vector<std::string> names;
    {
        TreeLock lock(tree());
        if (CTreeNode* list = rootFolder("Programm/PreSetsList"))
            for (CTreeNode* item : list->children()) names.push_back(item->name().str());
    }
    return m_presets->PublishBytes(BuildPresetList(names));
}

} // namespace ox
