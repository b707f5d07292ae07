// Presets: named snapshots of the split view under Programm/PreSetsList.
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainPanelHost.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/SettingsSave.h"
#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/security/Security.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Used when the option is given without a positive number.
constexpr int kDefaultPresetDelayMs = 250;
// Upper limit of one sleep, so the windows are repainted several times during a pause.
constexpr int kPresetPauseStepMs = 20;

CDataTree& tree()
{
    return CDataTree::instance();
}

// The caller holds the tree lock while it calls this and uses the result. Null when the folder
// does not exist.
CTreeNode* presetList()
{
    return findNodeByPath(tree().root(), "Programm/PreSetsList");
}

// The preset's FullScreenMode, added with 0 when an older preset lacks it.
CTreeNode* fullScreenMode(CTreeNode* preset)
{
    CTreeNode* mode = preset->findChild("FullScreenMode");
    // The new node is created inside the condition, so a failed creation skips the block and the
    // function returns null. It can change the tree, so the caller holds the lock.
    if (!mode && (mode = tree().newNode(TreeKind::eInteger, CRefString("FullScreenMode")))) {
        mode->setInt(0);
        preset->addChild(mode);
    }
    return mode;
}

} // namespace

int PresetPauseMs(COptionParser& options)
{
    if (!options.hasOption("PresetDelay"))
        return 0;
    // atoi returns 0 for text that is no number, so "abc" and "-5" both lead to 250, while "40"
    // gives 40.
    const int delay = std::atoi(options.value("PresetDelay").c_str());
    return delay > 0 ? delay : kDefaultPresetDelayMs;
}

// Blocks the calling thread instead of running the event loop, so no input or posted message is
// handled in between. repaint() draws at once and needs no event loop.
void CMainFrame::presetPause()
{
    const int delay = PresetPauseMs(COptionParser::instance());
    if (delay <= 0)
        return;
    // Only the host window and its splits are served meanwhile.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < delay) {
        if (m_host)
            m_host->repaint();
        for (int i = 0; i < kSplitWindowCount; ++i)
            if (CSplitWnd* split = m_splits.GetSplit(i); split && split->isVisible())
                split->repaint();
        // Measured again after the repaints, which may have used up the time. With 5 ms left it
        // sleeps 5, not 20.
        const int64_t left = delay - timer.elapsed();
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, kPresetPauseStepMs)));
    }
}

// Restores layout first, then the splits' contents, the current split, the mode and full screen
// last. The tree is locked only in short blocks and not during the calls into the splits. The
// preset node is used across these blocks, so it must stay in the tree until the method returns.
// False means a missing right or an unknown name.
bool CMainFrame::ApplyPreset(const std::string& name, PresetOrigin origin)
{
    if (origin == PresetOrigin::eUser && !CSecurity::instance().hasRight("Recht - Voreinstellung laden")) {
        Trace("Preset \"%s\" not loaded: the user lacks the right\n", name.c_str());
        return false;
    }
    // Runs before the preset is looked up, so an unknown name has this effect too.
    if (m_splitFullScreen && !m_fullView)
        ToggleFullScreenSplit(-1);
    CTreeNode* preset = nullptr;
    int32_t layout = 0;
    {
        TreeLock lock(tree());
        CTreeNode* list = presetList();
        preset = list ? list->findChild(name.c_str()) : nullptr;
        if (!preset)
            return false;
        layout = ox::intAt(preset, "SplitMode");
    }
    m_splits.SyncSplits(0, true);
    // A stored layout outside the known types leaves the present one in place.
    if (layout >= 0 && layout < kLayoutTypeCount)
        m_splits.SetLayout(layout, false);
    PlaceControlPanel();
    TraceLayout();
    int count = 0;
    {
        TreeLock lock(tree());
        CTreeNode* items = preset->findChild("SplitList");
        count = items ? items->childCount() : 0;
    }
    // Only the 32 splits take items; further items are left alone.
    for (int i = 0; i < count && i < kSplitWindowCount; ++i) {
        CTreeNode* item = nullptr;
        {
            // The item is fetched anew for each split because the lock is dropped between them. If
            // the list has become shorter meanwhile, the null item is skipped.
            TreeLock lock(tree());
            CTreeNode* items = preset->findChild("SplitList");
            item = items ? items->childAt(i) : nullptr;
        }
        CSplitWnd* split = m_splits.GetSplit(i);
        if (!item || !split)
            continue;
        // The pause follows visible splits only, so the whole wait grows with their number: nine
        // at 250 ms take at least 2.25 s.
        split->ApplySplitInfo(item, kTimeOwnPosition, -1);
        if (split->isVisible())
            presetPause();
    }
    m_splits.UpdateSelectionCount();
    int32_t primary = 0;
    int32_t fullScreen = 0;
    {
        TreeLock lock(tree());
        primary = ox::intAt(preset, "PrimarySplit");
    }
    // A primary split outside the 32 leaves the current split.
    if (primary >= 0 && primary < kSplitWindowCount)
        m_splits.SetCurrentSplit(primary);
    // Read after the primary split was set, so the frame's mode follows the split that is now
    // current.
    CSplitWnd* current = m_splits.GetCurrentSplit();
    SetOperationMode(current ? current->operationMode : kModeNormal);
    {
        TreeLock lock(tree());
        if (CTreeNode* mirror = findNodeByPath(tree().root(), "Runtime/General/Tracks/Mirror"))
            mirror->setIntNotify(ox::intAt(preset, "Mirror"));
        // Loading an older preset therefore adds the missing node to it.
        CTreeNode* mode = fullScreenMode(preset);
        fullScreen = ox::intOf(mode, 0);
        tree().flushChanges();
    }
    // 1 enlarges the current split, which is why it had to be selected before; 2 passes -1 instead
    // of an index. Other values change nothing.
    if (!m_fullView) {
        if (fullScreen == 1)
            ToggleFullScreenSplit(m_splits.GetCurrentIndex());
        else if (fullScreen == 2)
            ToggleFullScreenSplit(-1);
    }
    return true;
}

// Writes the present view into an existing preset node and replaces its split list. Fields the
// preset lacks are skipped, except FullScreenMode, which is added.
void CMainFrame::StorePreset(CTreeNode* preset)
{
    if (!preset)
        return;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CTreeNode* item = nullptr;
        {
            TreeLock lock(tree());
            CTreeNode* items = preset->findChild("SplitList");
            if (!items)
                return;
            // The old items are removed in the first pass only; later passes would delete what was
            // just stored.
            if (i == 0)
                items->removeAllChildren();
            item = tree().createNumberedChild(items, i);
        }
        // Called with the tree unlocked, like the split calls in ApplyPreset.
        if (item)
            m_splits.GetSplit(i)->StoreSplitInfo(item, false);
    }
    {
        TreeLock lock(tree());
        if (CTreeNode* n = preset->findChild("SplitMode"))
            n->setInt(m_splits.layoutType());
        if (CTreeNode* n = preset->findChild("PrimarySplit"))
            n->setInt(m_splits.GetCurrentIndex());
        CTreeNode* mirror = findNodeByPath(tree().root(), "Runtime/General/Tracks/Mirror");
        if (CTreeNode* n = preset->findChild("Mirror"))
            n->setInt(ox::intOf(mirror, 0));
    }
    RequestSettingsSave();
    // Counting stops at two, because only "exactly one" is told apart from the rest.
    int visible = 0;
    for (int i = 0; i < kSplitWindowCount && visible < 2; ++i)
        if (m_splits.GetSplit(i)->isVisible())
            ++visible;
    TreeLock lock(tree());
    // Stores the values ApplyPreset reads: 0 without split full screen, 1 with a single visible
    // split, 2 otherwise.
    if (CTreeNode* mode = fullScreenMode(preset))
        mode->setInt(!m_splitFullScreen ? 0 : (visible == 1 ? 1 : 2));
}

void CMainFrame::LoadPreset()
{
    if (!CSecurity::instance().hasRight("Recht - Voreinstellung laden"))
        return;
    std::string name;
    if (dialogHost().presets(0, name) == 1)
        ApplyPreset(name);
    // Runs after a cancelled dialog as well.
    RepublishLists();
}

void CMainFrame::SavePreset()
{
    std::string name;
    // An empty name is treated like a cancel, so no nameless preset is created.
    if (dialogHost().presets(1, name) != 1 || name.empty())
        return;
    CTreeNode* preset = nullptr;
    {
        TreeLock lock(tree());
        if (CTreeNode* list = presetList())
            preset = tree().createChild(list, name.c_str());
    }
    // The preset is still null when the list folder is missing; StorePreset then returns at once.
    StorePreset(preset);
    RepublishLists();
}

void CMainFrame::DeletePreset()
{
    std::string name;
    // Neither the result nor the name is used here; the lists are republished whatever the dialog
    // did.
    dialogHost().presets(2, name);
    RepublishLists();
}

} // namespace ox
