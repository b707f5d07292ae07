/*
 * Directs user actions and configuration to the right split windows, either by writing data-tree
 * nodes or by handing the windows to the installed ISplitRequests. The selected flag of each
 * window, m_selectedCount and m_current together form the selection, which the forwarding methods
 * read back through forSelected. Where an action needs tree values and then a request, dialog or
 * redraw, the values are gathered in an inner locked block and the rest follows after the lock is
 * released. Layouts come from m_tables: SetLayout has a plan computed from them and applies it to
 * the windows, while the user layout's table is also kept in the tree.
 */
#include "app/splits/SplitContainer.h"

#include <QGuiApplication>
#include <QMenu>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "ui/DialogHost.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "protocol/SplitCommands.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "render/picture/PictureOutput.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Values that ToggleSensorGridSelected writes to View/DecoderCommand after it has flipped the
// grid.
constexpr int32_t kDecoderGridOn = 2;
constexpr int32_t kDecoderGridOff = 3;
// Values of ForeignProgramms/Mode that GetForeignSplit tells apart. A mode without a constant
// here, such as 2, takes its default branch: the lowest free split or -1.
constexpr int32_t kForeignSplit = 0;
constexpr int32_t kForeignFreeElseSplit = 1;
constexpr int32_t kForeignCurrent = 3;
// A Zentrix version below this makes ChooseTrack start the track through tree values instead of
// OpenTrackById; 5 counts as old, 6 does not.
constexpr int32_t kZentrixOldVersion = 6;
// A bit that ConnectCurrent ORs into the caller's connection flags.
constexpr int32_t kConnectWithoutAudio = 2;

// Stands in while nothing is installed, so splitRequests can return a reference without its
// callers checking for null.
ISplitRequests g_defaultRequests;
ISplitRequests* g_requests = nullptr;
SplitContainerHooks g_hooks;

CDataTree& tree()
{
    return CDataTree::instance();
}

CTreeNode* userLayoutList()
{
    return findNodeByPath(tree().root(), "Programm/Configuration/Windowing/UserDefinedSplitMode");
}

bool fileExists(const char* path)
{
    struct stat info{};
    return path[0] != '\0' && ::stat(path, &info) == 0;
}

} // namespace

ISplitRequests& splitRequests()
{
    return g_requests ? *g_requests : g_defaultRequests;
}

// Only the pointer is kept, so the object must live until another one or null is installed here.
void setSplitRequests(ISplitRequests* requests)
{
    g_requests = requests;
}

SplitContainerHooks& splitContainerHooks()
{
    return g_hooks;
}

CSplitContainer::CSplitContainer()
{
    // The user layout starts from its built-in table too; LoadUserLayout replaces it later with
    // the cells stored in the tree.
    for (int i = 0; i < kLayoutTypeCount; ++i)
        m_tables[static_cast<size_t>(i)] = BuiltInSplitLayout(i);
    for (auto& split : m_splits)
        split = std::make_unique<CSplitWnd>();
    // Matches the member defaults m_current = 0 and m_selectedCount = 1; the three must agree from
    // the start.
    m_splits[0]->Select(true);
}

// Defined here and not in the header, because the unique_ptr members need the complete CSplitWnd
// and QMenu types to delete them.
CSplitContainer::~CSplitContainer() = default;

CTreeNode* CSplitContainer::GetSplitNode(int index)
{
    CTreeSplitFolders folders(tree());
    return folders.GetSplitNode(index);
}

// Callers in this class that already hold the tree lock pass takeLock as false.
CTreeNode* CSplitContainer::GetRecorderEntry(int index, bool takeLock)
{
    CTreeSplitFolders folders(tree());
    return folders.GetRecorderEntry(index, takeLock);
}

// The range check that the other lookups build on: an index outside 0-31 gives null, which they
// turn into 0, -1 or false.
CSplitWnd* CSplitContainer::GetSplit(int i) const
{
    return i >= 0 && i < kSplitWindowCount ? m_splits[static_cast<size_t>(i)].get() : nullptr;
}

WindowHandle CSplitContainer::GetSplitHwnd(int i) const
{
    CSplitWnd* split = GetSplit(i);
    return split ? split->handle() : 0;
}

int CSplitContainer::GetSplitNumber(int i) const
{
    CSplitWnd* split = GetSplit(i);
    return split ? split->splitNumber() : -1;
}

CSplitWnd* CSplitContainer::FindSplitByHwnd(WindowHandle hwnd) const
{
    // GetSplitHwnd returns 0 for no split, so 0 must not be matched against the windows.
    if (hwnd == 0)
        return nullptr;
    for (const auto& split : m_splits)
        if (split->handle() == hwnd)
            return split.get();
    return nullptr;
}

// GetSplitNode is not const, hence the cast; the value is only read here. The tree lock is not
// taken, so each caller must hold it around the call.
int32_t CSplitContainer::splitInt(int i, const char* path) const
{
    return ox::intAt(const_cast<CSplitContainer*>(this)->GetSplitNode(i), path);
}

bool CSplitContainer::ShownByLayout(int i) const
{
    CSplitWnd* split = GetSplit(i);
    return split && (m_tables[static_cast<size_t>(m_layoutType)][static_cast<size_t>(i)].active || split->secondHead());
}

// Replaces the selection with split i, or with its whole synchronised group when View/DecomSyncID
// is not 0. For example, if splits 3 and 7 both have group 1, selecting 3 selects both, sets the
// count to 2 and makes 3 current. An index out of range changes nothing.
void CSplitContainer::SelectSplit(int i)
{
    if (i < 0 || i >= kSplitWindowCount)
        return;
    {
        TreeLock lock(tree());
        const int32_t group = splitInt(i, "View/DecomSyncID");
        m_selectedCount = 0;
        m_multiSelection = false;
        // Every split is visited, so the flags of the former selection are cleared in the same
        // pass and the count is exact afterwards.
        for (int j = 0; j < kSplitWindowCount; ++j) {
            const bool on = group != 0 ? splitInt(j, "View/DecomSyncID") == group : j == i;
            m_splits[static_cast<size_t>(j)]->Select(on);
            m_selectedCount += on ? 1 : 0;
        }
    }
    // Must come after the flags are set, since SetCurrentSplit accepts only a selected split.
    SetCurrentSplit(i);
    RedrawAll();
}

// Adds or removes a single split, while a split in a synchronised group brings in its whole group
// through SelectSplit, because group members are selected together.
void CSplitContainer::ToggleSelectSplit(int i)
{
    if (i < 0 || i >= kSplitWindowCount)
        return;
    int32_t group = 0;
    {
        TreeLock lock(tree());
        group = splitInt(i, "View/DecomSyncID");
    }
    // Cleared before the visibility check, so the flag is reset even when the split is not shown
    // and the selection stays as it is.
    m_multiSelection = false;
    if (!ShownByLayout(i))
        return;
    if (group != 0) {
        SelectSplit(i);
        return;
    }
    CSplitWnd& split = *m_splits[static_cast<size_t>(i)];
    // The last selected split cannot be switched off: with a count of 1 neither branch applies,
    // which keeps at least one split selected.
    if (!split.selected()) {
        split.Select(true);
        ++m_selectedCount;
    } else if (m_selectedCount > 1) {
        split.Select(false);
        --m_selectedCount;
    }
    // Makes the lowest selected split current first, in case i has just been deselected;
    // finishSelection(i) then prefers i if it is selected. With 2 and 5 selected, switching 5 off
    // leaves 2 current, while switching 9 on makes 9 current.
    for (int j = 0; j < kSplitWindowCount; ++j)
        if (m_splits[static_cast<size_t>(j)]->selected()) {
            m_current = j;
            break;
        }
    finishSelection(i);
}

// Bit i of the mask stands for split i, so 0x5 adds splits 0 and 2. Splits that the layout does
// not show are skipped, and an empty mask leaves even m_multiSelection alone.
void CSplitContainer::AddToSelection(uint32_t mask)
{
    if (mask == 0)
        return;
    m_multiSelection = false;
    bool groupSelected = false;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        if (!((mask >> i) & 1u) || !ShownByLayout(i))
            continue;
        int32_t group = 0;
        {
            TreeLock lock(tree());
            group = splitInt(i, "View/DecomSyncID");
        }
        if (group != 0) {
            // SelectSplit replaces the selection, so it runs only for the first grouped split of
            // the mask; running it again would drop ungrouped splits added since.
            if (!groupSelected)
                SelectSplit(i);
            groupSelected = true;
            continue;
        }
        CSplitWnd& split = *m_splits[static_cast<size_t>(i)];
        if (!split.selected()) {
            split.Select(true);
            ++m_selectedCount;
        }
    }
    // The current split stays current while selected, else the lowest
    // selected split takes its place.
    int current = m_current;
    if (!m_splits[static_cast<size_t>(current)]->selected())
        for (int j = 0; j < kSplitWindowCount; ++j)
            if (m_splits[static_cast<size_t>(j)]->selected()) {
                current = j;
                break;
            }
    finishSelection(current);
}

// Common end of ToggleSelectSplit and AddToSelection, both of which clear m_multiSelection
// beforehand. It is set again only if a selected split is in a mode other than kModeNormal and
// more than one split is selected.
void CSplitContainer::finishSelection(int i)
{
    bool modal = false;
    for (const auto& split : m_splits)
        modal = modal || (split->selected() && split->operationMode != kModeNormal);
    if (modal)
        m_multiSelection = m_selectedCount > 1;
    SetCurrentSplit(i);
    if (g_hooks.updateInfoBlock)
        g_hooks.updateInfoBlock();
    RedrawAll();
}

// Ignores an index that is out of range or not selected, so m_current keeps its value;
// ToggleSelectSplit relies on that. The information block is updated in either case.
void CSplitContainer::SetCurrentSplit(int i)
{
    CSplitWnd* split = GetSplit(i);
    if (split && split->selected())
        m_current = i;
    if (g_hooks.updateInfoBlock)
        g_hooks.updateInfoBlock();
}

void CSplitContainer::Deselect(int i)
{
    CSplitWnd* split = GetSplit(i);
    if (!split || !split->selected() || m_selectedCount <= 1)
        return;
    split->Select(false);
    --m_selectedCount;
    // A current split must be a selected one, so when the current split leaves the selection the
    // lowest remaining one takes over. The count check above ensures that one remains.
    if (m_current == i)
        for (int j = 0; j < kSplitWindowCount; ++j)
            if (m_splits[static_cast<size_t>(j)]->selected()) {
                m_current = j;
                break;
            }
    RedrawAll();
}

// Recounts m_selectedCount from the windows' flags, but returns the state of the synchronisation
// and not that count.
int CSplitContainer::UpdateSelectionCount()
{
    TreeLock lock(tree());
    m_selectedCount = 0;
    for (const auto& split : m_splits)
        m_selectedCount += split->selected() ? 1 : 0;
    int first = -1;
    for (int i = 0; i < kSplitWindowCount && first < 0; ++i)
        if (splitInt(i, "View/DecomSyncID") != 0)
            first = i;
    if (first < 0)
        return 0;
    // With groups on splits 4 and 6, a delay on 6 gives 2, while a delay on split 2 is not looked
    // at because it comes before the first grouped split.
    for (int i = first; i < kSplitWindowCount; ++i)
        if (splitInt(i, "View/DecomSyncDelay") != 0)
            return 2;
    return 1;
}

void CSplitContainer::RedrawAll()
{
    for (const auto& split : m_splits)
        split->update();
}

void CSplitContainer::SetCurrentOperationMode(int32_t mode)
{
    // m_current is assigned only from checked indices and loop counters, so it can index m_splits
    // directly here and in the calls below.
    splitRequests().SetOperationMode(*m_splits[static_cast<size_t>(m_current)], mode);
}

void CSplitContainer::SwitchCameraToMonitor(int32_t a, int32_t b)
{
    splitRequests().SwitchCameraToMonitor(*m_splits[static_cast<size_t>(m_current)], a, b);
}

void CSplitContainer::SetCurrentViewMode(int32_t a, int32_t b)
{
    splitRequests().SetViewMode(*m_splits[static_cast<size_t>(m_current)], a, b);
}

void CSplitContainer::ToggleRelay(int32_t n)
{
    splitRequests().ToggleRelay(*m_splits[static_cast<size_t>(m_current)], n);
}

void CSplitContainer::RunTourStep(int i, int32_t tick)
{
    if (CSplitWnd* split = GetSplit(i))
        splitRequests().RunTourStep(*split, tick);
}

bool CSplitContainer::ValidateOperationMode(int i)
{
    CSplitWnd* split = GetSplit(i);
    return split ? splitRequests().ValidateOperationMode(*split) : false;
}

bool CSplitContainer::AcceptsPlaybackControl(WindowHandle hwnd, bool check)
{
    CSplitWnd* split = FindSplitByHwnd(hwnd);
    return split ? splitRequests().AcceptsPlaybackControl(*split, check) : false;
}

namespace {

// Runs op on every selected split in split order; the last result counts.
template <typename Op>
auto forSelected(const std::array<std::unique_ptr<CSplitWnd>, kSplitWindowCount>& splits, Op op)
{
    using Result = decltype(op(*splits[0]));
    // An operation without a result needs its own branch, since there is no value to store or
    // return.
    if constexpr (std::is_void_v<Result>) {
        for (const auto& split : splits)
            if (split->selected())
                op(*split);
    } else {
        // Starts as false or zero, which is what callers get when no split is selected. A later
        // split overwrites an earlier result: if Connect succeeds on split 1 and fails on split 4,
        // the outcome is false, though split 1 was connected.
        Result result{};
        for (const auto& split : splits)
            if (split->selected())
                result = op(*split);
        return result;
    }
}

} // namespace

void CSplitContainer::DisconnectSelected()
{
    forSelected(m_splits, [](CSplitWnd& s) { splitRequests().Disconnect(s); });
}

bool CSplitContainer::SendCommandSelected(int32_t command, int32_t flag)
{
    return forSelected(m_splits, [&](CSplitWnd& s) { return splitRequests().SendCommand(s, command, flag); });
}

void CSplitContainer::SwitchToLiveSelected(int32_t value)
{
    forSelected(m_splits, [&](CSplitWnd& s) { splitRequests().SwitchToLive(s, value); });
}

void CSplitContainer::SetLiveQualitySelected(int32_t quality)
{
    forSelected(m_splits, [&](CSplitWnd& s) { splitRequests().SetLiveQuality(s, quality); });
}

void CSplitContainer::SetDelaySelected(int32_t delay)
{
    forSelected(m_splits, [&](CSplitWnd& s) { splitRequests().SetDelay(s, delay); });
}

void CSplitContainer::SetFastPlayFactorSelected(double factor)
{
    forSelected(m_splits, [&](CSplitWnd& s) { splitRequests().SetFastPlayFactor(s, factor); });
}

bool CSplitContainer::OpenLocalDeviceSelected(int32_t device)
{
    return forSelected(m_splits, [&](CSplitWnd& s) { return splitRequests().OpenLocalDevice(s, device); });
}

bool CSplitContainer::OpenTrackPathSelected(const std::string& path)
{
    // Each selected split gets the same path, so one medium can be opened in several splits at
    // once.
    return forSelected(m_splits, [&](CSplitWnd& s) { return splitRequests().OpenLocalMedium(s, path); });
}

void CSplitContainer::ShowInfoWindowSelected()
{
    forSelected(m_splits, [](CSplitWnd& s) { s.ShowInfoWindow(); });
}

bool CSplitContainer::ConnectSelected(const std::string& name, bool zentrix, int32_t flags)
{
    return forSelected(m_splits, [&](CSplitWnd& s) { return splitRequests().Connect(s, name, zentrix, flags); });
}

bool CSplitContainer::IsMirrorOnSelected()
{
    return forSelected(m_splits, [](CSplitWnd& s) { return splitRequests().IsMirrorOn(s); });
}

// The state of the last selected split decides for all of them, so they end up alike: if split 2
// is mirrored and split 5 is not, both are told to switch it on.
void CSplitContainer::ToggleMirrorSelected()
{
    const bool on = !IsMirrorOnSelected();
    forSelected(m_splits, [&](CSplitWnd& s) { splitRequests().ToggleMirror(s, on); });
}

void CSplitContainer::SeekSelected(const CTimeStamp& time, int32_t flag)
{
    // Holds what a request needs, so that the requests can run after the tree lock is released.
    struct Target {
        CSplitWnd* split;
        int64_t offsetMs;
    };
    std::vector<Target> targets;
    {
        TreeLock lock(tree());
        // The delay of the current split serves every grouped target; splits without a group get
        // offset 0 and go to the plain time.
        const int32_t delay = splitInt(m_current, "View/DecomSyncDelay");
        for (int i = 0; i < kSplitWindowCount; ++i)
            if (m_splits[static_cast<size_t>(i)]->selected())
                targets.push_back({m_splits[static_cast<size_t>(i)].get(),
                                   splitInt(i, "View/DecomSyncID") != 0 ? static_cast<int64_t>(delay) : 0});
    }
    for (const Target& t : targets)
        splitRequests().SetTimePosition(*t.split, time.toMs(), t.offsetMs, flag);
}

// Passes the selection on as a bit mask in one tree value instead of a request for each split:
// splits 0 and 3 give 1 + 8 = 9. The unsigned 1u lets split 31 use the top bit.
void CSplitContainer::ShootSelected()
{
    uint32_t mask = 0;
    for (int i = 0; i < kSplitWindowCount; ++i)
        if (m_splits[static_cast<size_t>(i)]->selected())
            mask |= 1u << i;
    TreeLock lock(tree());
    if (CTreeNode* shoot = findNodeByPath(tree().root(), "Runtime/General/Tracks/Shoot"))
        shoot->setIntNotify(static_cast<int32_t>(mask));
    tree().flushChanges();
}

void CSplitContainer::ToggleSensorGridSelected()
{
    TreeLock lock(tree());
    // The current split's grid decides for the whole selection, so splits that differed before are
    // alike afterwards. A value of 1 gives 0 with kDecoderGridOff, and 0 gives 1 with
    // kDecoderGridOn.
    const int32_t grid = splitInt(m_current, "View/SensorGrid");
    for (int i = 0; i < kSplitWindowCount; ++i) {
        if (!m_splits[static_cast<size_t>(i)]->selected())
            continue;
        CTreeNode* view = findNodeByPath(GetSplitNode(i), "View");
        if (!view)
            continue;
        if (CTreeNode* n = view->findChild("SensorGrid"))
            n->setInt(1 - grid);
        if (CTreeNode* n = view->findChild("DecoderCommand"))
            n->setIntNotify(grid == 1 ? kDecoderGridOff : kDecoderGridOn);
        // The picture mode keeps its value; only its change notification is sent.
        if (CTreeNode* n = view->findChild("PictureMode"))
            n->notifyChanged();
    }
    tree().flushChanges();
}

// Looks up the track of the current split in the recorder's link list, first as the high track and
// then as the low one. The flag tells which partner was found: 0 means id is the low track, 1 the
// high one. Both outputs stay untouched when the result is false.
bool CSplitContainer::FindLinkedTrack(int32_t& id, int32_t& flag)
{
    TreeLock lock(tree());
    CTreeNode* recorder = GetRecorderEntry(m_current, false);
    CTreeNode* links = recorder ? recorder->findChild("TrackLinkList") : nullptr;
    if (!links)
        return false;
    const int32_t track = splitInt(m_current, "Connection/TrackID");
    // The default track + 1 can never equal track, so an item without the field is not taken for a
    // match.
    for (CTreeNode* item : links->children())
        if (intAt(item, {"TrackIDHigh"}, track + 1) == track) {
            flag = 0;
            id = intAt(item, {"TrackIDLow"});
            return true;
        }
    for (CTreeNode* item : links->children())
        if (intAt(item, {"TrackIDLow"}, track + 1) == track) {
            flag = 1;
            id = intAt(item, {"TrackIDHigh"});
            return true;
        }
    return false;
}

// Spans the tracks of all selected splits in playback mode: ranges 100-300 and 200-500 give
// 100-500. Without such a split the outputs are left as they were.
bool CSplitContainer::GetSelectedTimeRange(int64_t& start, int64_t& end)
{
    TreeLock lock(tree());
    bool found = false;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        if (!m_splits[static_cast<size_t>(i)]->selected() || splitInt(i, "Mode") != kSplitModePlayback)
            continue;
        CTreeNode* info = findNodeByPath(GetSplitNode(i), "TrackInfo");
        const int64_t s = int64At(info, {"TimeStart"});
        const int64_t e = int64At(info, {"TimeEnd"});
        // The first match overwrites whatever the caller passed in; only later ones are merged by
        // minimum and maximum.
        start = found ? std::min(start, s) : s;
        end = found ? std::max(end, e) : e;
        found = true;
    }
    return found;
}

// Types other than 0, 1 and 2 change no group and end in a flush and a redraw. The seek argument
// has no effect for type 0.
void CSplitContainer::SyncSplits(int32_t type, bool seek)
{
    {
        TreeLock lock(tree());
        if (type == 0) {
            for (int i = 0; i < kSplitWindowCount; ++i)
                if (CTreeNode* n = findNodeByPath(GetSplitNode(i), "View/DecomSyncID"))
                    n->setIntNotify(0);
        } else if (type == 1 || type == 2) {
            // Type 1 measures against the current split, type 2 against the lowest selected one,
            // which may be a different split.
            int reference = m_current;
            if (type == 2)
                for (int i = 0; i < kSplitWindowCount; ++i)
                    if (m_splits[static_cast<size_t>(i)]->selected()) {
                        reference = i;
                        break;
                    }
            // Read once before the loop, so every split is compared with the same time whatever
            // the loop writes.
            const int64_t referenceMs = int64At(GetSplitNode(reference), {"TrackInfo", "PosTime"});
            for (int i = 0; i < kSplitWindowCount; ++i) {
                CTreeNode* split = GetSplitNode(i);
                CTreeNode* group = findNodeByPath(split, "View/DecomSyncID");
                CTreeNode* delay = findNodeByPath(split, "View/DecomSyncDelay");
                if (!split || !group || !delay)
                    continue;
                if (m_splits[static_cast<size_t>(i)]->selected()) {
                    group->setInt(1);
                    const int64_t offset = int64At(split, {"TrackInfo", "PosTime"}) - referenceMs;
                    // With the reference at 10000 ms and this split at 12500 ms, type 2 stores
                    // 2500 and type 1 stores 0.
                    delay->setInt(type == 2 ? static_cast<int32_t>(static_cast<uint32_t>(offset)) : 0);
                    // The position is written before the command, so that it is in place when the
                    // command is handled. Each split gets the same reference time here; its own
                    // offset stays in DecomSyncDelay.
                    if (seek) {
                        if (CTreeNode* n = findNodeByPath(split, "TrackInfo/TimePosition"))
                            n->setInt64Notify(referenceMs);
                        if (CTreeNode* n = split->findChild("Command"))
                            n->setIntNotify(moxial::eCmdGoToTime);
                    }
                } else {
                    // A split outside the selection leaves the group but keeps its stored delay.
                    group->setInt(0);
                }
                // Both values are set before either notification goes out, so a listener does not
                // see a new group with an old delay.
                delay->notifyChanged();
                group->notifyChanged();
            }
        }
        tree().flushChanges();
    }
    RedrawAll();
}

int CSplitContainer::GetForeignSplit()
{
    TreeLock lock(tree());
    CTreeNode* foreign = findNodeByPath(tree().root(), "Programm/Configuration/ForeignProgramms");
    int n = intAt(foreign, {"SplitNumber"});
    const int32_t mode = intAt(foreign, {"Mode"});
    // A configured number that is out of range or names a hidden split falls back to split 0.
    if (n < 0 || n >= kSplitWindowCount || m_splits[static_cast<size_t>(n)]->isHidden())
        n = 0;
    int freeSplit = -1;
    for (int i = 0; i < kSplitWindowCount && freeSplit < 0; ++i) {
        const CSplitWnd& split = *m_splits[static_cast<size_t>(i)];
        // A free split has State 0, is not running a tour and is not hidden; the loop condition
        // stops at the lowest one.
        if (splitInt(i, "State") == 0 && split.operationMode != kModeTour && !split.isHidden())
            freeSplit = i;
    }
    // With configured split 5 and lowest free split 2, mode 0 gives 5, mode 1 gives 2 and an
    // unlisted mode gives 2. If no split is free, mode 1 gives 5 and an unlisted mode gives -1.
    switch (mode) {
    case kForeignSplit: return n;
    case kForeignFreeElseSplit: return freeSplit >= 0 ? freeSplit : n;
    case kForeignCurrent: return m_current;
    default: return freeSplit;
    }
}

// A window in m_setAside is the only mark that a split is shown outside, so AttachOutsideWindow
// must fill and empty that slot together with the one in m_splits.
bool CSplitContainer::IsShownOutside(int i) const
{
    return i >= 0 && i < kSplitWindowCount && m_setAside[static_cast<size_t>(i)] != nullptr;
}

// Shows split i in a new CSplitWnd placed inside the foreign window and keeps the regular one in
// m_setAside until window 0 brings it back. A second foreign window for the same split is ignored,
// as is taking back a split that is not outside.
void CSplitContainer::AttachOutsideWindow(QWidget* owner, int i, WindowHandle window)
{
    if (i < 0 || i >= kSplitWindowCount)
        return;
    const size_t slot = static_cast<size_t>(i);
    if (window != 0) {
        if (IsShownOutside(i))
            return;
        // The handle is an X11 window id, which means nothing to Qt's other platform plugins such
        // as Wayland.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            Trace("AttachOutsideWindow: unsupported on the platform %s\n",
                  QGuiApplication::platformName().toUtf8().constData());
            return;
        }
        QWindow* foreign = QWindow::fromWinId(static_cast<WId>(window));
        if (!foreign) {
            Trace("AttachOutsideWindow: window %llu unsupported\n", static_cast<unsigned long long>(window));
            return;
        }
        auto outside = std::make_unique<CSplitWnd>();
        outside->SetPicture(m_splits[slot]->picture());
        outside->Create(owner, i);
        // Forces the native window to be created; before that windowHandle() may return null and
        // there would be nothing to put into the foreign window.
        outside->winId();
        if (QWindow* own = outside->windowHandle()) {
            own->setParent(foreign);
            own->setGeometry(QRect(QPoint(0, 0), foreign->geometry().size()));
        }
        outside->show();
        m_splits[slot]->hide();
        // The regular window must move out before the new one takes its slot, or the assignment
        // would destroy it. From here on GetSplit and the selection loops reach the outside window
        // under the same index.
        m_setAside[slot] = std::move(m_splits[slot]);
        m_splits[slot] = std::move(outside);
        return;
    }
    if (!IsShownOutside(i))
        return;
    std::unique_ptr<CSplitWnd> outside = std::move(m_splits[slot]);
    m_splits[slot] = std::move(m_setAside[slot]);
    // The picture is detached before the outside window is destroyed and then handed to the
    // regular window, so it never stays attached to a window that is gone.
    CPictureOutput* picture = outside->picture();
    outside->SetPicture(nullptr);
    outside.reset();
    m_splits[slot]->SetPicture(picture);
    m_splits[slot]->show();
    // Comes last, when the regular window already has the picture and is shown again.
    if (picture)
        picture->releaseOutput();
    if (g_hooks.placeControlPanel)
        g_hooks.placeControlPanel();
}

bool CSplitContainer::ConnectCurrent(bool zentrix, int32_t flags)
{
    bool folders = false;
    {
        TreeLock lock(tree());
        // One recorder name with a backslash marks a list arranged in folders, and then the tree
        // chooser is used instead of the flat one.
        if (CTreeNode* list = findNodeByPath(tree().root(), "Programm/RecorderList"))
            for (CTreeNode* item : list->children())
                if (textAt(item, {"Name"}).find('\\') != std::string::npos)
                    folders = true;
    }
    std::string name;
    if (folders) {
        if (dialogHost().chooseRecorderTree(name) != kDialogOk)
            return false;
    } else {
        RecorderChoice choice;
        if (dialogHost().chooseRecorder(m_hiddenConnections, choice) != kDialogOk)
            return false;
        name = choice.name;
        // Added to the caller's flags without replacing them. Only the flat chooser offers this
        // option.
        if (choice.withoutAudio)
            flags |= kConnectWithoutAudio;
    }
    return ConnectSelected(name, zentrix, flags);
}

// Copies what it needs from the tree first, because the lock must not be held while the dialog
// waits for the user. Without a recorder entry for the current split no dialog opens.
bool CSplitContainer::ChooseTrack()
{
    std::string recorder;
    bool zentrix = false;
    bool oldMode = false;
    {
        TreeLock lock(tree());
        CTreeNode* entry = GetRecorderEntry(m_current, false);
        if (!entry)
            return false;
        CTreeNode* name = entry->findChild("Name");
        recorder = textOf(name);
        zentrix = splitInt(m_current, "State") == kSplitStateZentrix;
        oldMode = zentrix && splitInt(m_current, "Zentrix/Version") < kZentrixOldVersion;
    }
    int trackId = 0;
    bool option = false;
    if (dialogHost().chooseTrack(recorder, oldMode, trackId, option) != kDialogOk)
        return false;
    // For an old Zentrix version the track is opened by setting playback mode and track number in
    // the tree. True then means only that the values were passed on, even if a node was not found.
    if (oldMode) {
        TreeLock lock(tree());
        CTreeNode* split = GetSplitNode(m_current);
        if (CTreeNode* n = findNodeByPath(split, "Mode"))
            n->setIntNotify(kSplitModePlayback);
        if (CTreeNode* n = findNodeByPath(split, "Connection/TrackID"))
            n->setInt(trackId);
        tree().flushChanges();
        return true;
    }
    // A Zentrix split passes flag 1 whatever the user chose; for other splits the dialog's option
    // decides.
    return splitRequests().OpenTrackById(*m_splits[static_cast<size_t>(m_current)], trackId,
                                         option || zentrix ? 1 : 0);
}

bool CSplitContainer::OpenTrackFileSelected()
{
    FileChoice choice;
    {
        TreeLock lock(tree());
        CTreeNode* medium = findNodeByPath(GetSplitNode(m_current), "LocalMedium");
        // The current split's medium is suggested only if its path still exists, otherwise the
        // chooser starts without a file name. The chosen file is then opened in every selected
        // split.
        if (medium && fileExists(textOf(medium).c_str()))
            choice.fileName = textOf(medium);
    }
    choice.title = Translate("Oeffnen");
    choice.filters = {"(*.*)"};
    const std::optional<std::string> path = fileChooser().open(choice);
    return path ? OpenTrackPathSelected(*path) : false;
}

bool CSplitContainer::InitDrawDib()
{
    // Windows are drawn by Qt; only the user's layout is loaded here.
    LoadUserLayout();
    return true;
}

void CSplitContainer::SetLayout(int type, bool keepSync)
{
    if (type < 0 || type >= kLayoutTypeCount) {
        Trace("SetLayout: layout type %d refused\n", type);
        return;
    }
    // Set before anything else, since ShownByLayout and the selection methods called further down
    // read it.
    m_layoutType = type;
    if (g_hooks.updateInstanceInfo)
        g_hooks.updateInstanceInfo(type);
    // Changing the layout dissolves the synchronised groups unless the caller wants to keep them.
    // SyncSplits takes the tree lock itself, so this stands before the locked block.
    if (!keepSync)
        SyncSplits(0, true);
    SplitLayoutInput in;
    in.type = type;
    {
        TreeLock lock(tree());
        CTreeNode* dual = findNodeByPath(tree().root(), "Programm/Configuration/Misc/DualHead");
        in.dualHead = intAt(dual, {"Activ"}) != 0;
        in.secondType = intAt(dual, {"SplitTyp"});
        for (int i = 0; i < kSplitWindowCount; ++i) {
            in.state[static_cast<size_t>(i)] = splitInt(i, "State");
            in.outside[static_cast<size_t>(i)] = IsShownOutside(i);
        }
    }
    const SplitLayoutPlan plan = PlanSplitLayout(in, m_tables);
    m_hiddenConnections = plan.hiddenConnections;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        const SplitLayoutSlot& slot = plan.placements[static_cast<size_t>(i)];
        // A split in a foreign window keeps the size of that window and takes no cell.
        if (slot.outside)
            continue;
        CSplitWnd& split = *m_splits[static_cast<size_t>(i)];
        // The position is set before show(), so the window appears in its new place, and hidden
        // splits get their cell values as well.
        split.SetLayout(slot.cell.centreX, slot.cell.centreY, slot.cell.width, slot.secondHead);
        if (slot.cell.active) {
            split.show();
            split.SetLayoutFlags(slot.main, false);
            continue;
        }
        split.hide();
        split.SetLayoutFlags(slot.main, true);
        if (split.selected() && !keepSync) {
            if (m_selectedCount > 1)
                ToggleSelectSplit(i);
            else
                SelectSplit(0);
        }
    }
}

void CSplitContainer::DisconnectInvisible()
{
    const SplitLayout& table = m_tables[static_cast<size_t>(m_layoutType)];
    int first = 0;
    while (first < kSplitWindowCount && table[static_cast<size_t>(first)].active)
        ++first;
    // Pointers are collected under the lock and disconnected after it is released, as a request
    // may take the tree lock itself.
    std::vector<CSplitWnd*> connected;
    {
        TreeLock lock(tree());
        for (int i = first; i < kSplitWindowCount; ++i)
            if (splitInt(i, "State") != 0)
                connected.push_back(m_splits[static_cast<size_t>(i)].get());
    }
    for (CSplitWnd* split : connected)
        splitRequests().Disconnect(*split);
    m_hiddenConnections = false;
}

// Copies one cell of the user table to its list item. The caller holds the tree lock; a missing
// list or item is skipped, and so is each missing field on its own.
void CSplitContainer::writeUserCell(int cell)
{
    CTreeNode* list = userLayoutList();
    CTreeNode* item = list ? list->childAt(cell) : nullptr;
    if (!item)
        return;
    const CSplitLayoutCell& c = m_tables[kUserLayoutType][static_cast<size_t>(cell)];
    if (CTreeNode* n = item->findChild("bActive"))
        n->setInt(c.active ? 1 : 0);
    if (CTreeNode* n = item->findChild("bMainSplit"))
        n->setInt(c.main ? 1 : 0);
    if (CTreeNode* n = item->findChild("dCenterX"))
        n->setDouble(c.centreX);
    if (CTreeNode* n = item->findChild("dCenterY"))
        n->setDouble(c.centreY);
    if (CTreeNode* n = item->findChild("dWidth"))
        n->setDouble(c.width);
}

void CSplitContainer::LoadUserLayout()
{
    TreeLock lock(tree());
    CTreeNode* list = userLayoutList();
    if (!list)
        return;
    SplitLayout& cells = m_tables[kUserLayoutType];
    // Only a list with exactly one item for each split is read; any other length is treated as
    // unusable and rebuilt below.
    if (list->childCount() == kSplitWindowCount) {
        for (int i = 0; i < kSplitWindowCount; ++i) {
            CTreeNode* item = list->childAt(i);
            CSplitLayoutCell& c = cells[static_cast<size_t>(i)];
            c.active = intAt(item, {"bActive"}) != 0;
            c.main = intAt(item, {"bMainSplit"}) != 0;
            CTreeNode* x = item->findChild("dCenterX");
            CTreeNode* y = item->findChild("dCenterY");
            CTreeNode* w = item->findChild("dWidth");
            // A cell without stored coordinates is centred, as 0.5 is the middle of the area.
            c.centreX = doubleOf(x, 0.5);
            c.centreY = doubleOf(y, 0.5);
            c.width = doubleOf(w);
        }
        return;
    }
    Trace("User layout: %d items instead of %d, rebuilt\n", list->childCount(), kSplitWindowCount);
    // The old items are removed and the table is reset to the built-in cells, so tree and table
    // agree again after the rebuild.
    list->removeAllChildren();
    cells = BuiltInSplitLayout(kUserLayoutType);
    // All items are created before any is written, because writeUserCell finds them by position in
    // the list.
    for (int i = 0; i < kSplitWindowCount; ++i)
        tree().createNumberedChild(list, i);
    for (int i = 0; i < kSplitWindowCount; ++i)
        writeUserCell(i);
}

// Activates the first cells of the user layout: 4 switches on cells 0-3 and off the rest, and 40
// is capped at 32. Centres and widths are kept, so a cell switched on again returns to its old
// place. The windows themselves follow at the next SetLayout.
void CSplitContainer::SetUserLayoutCount(int count)
{
    const int n = std::min<int>(static_cast<uint16_t>(count), kSplitWindowCount);
    TreeLock lock(tree());
    for (int i = 0; i < kSplitWindowCount; ++i) {
        m_tables[kUserLayoutType][static_cast<size_t>(i)].active = i < n;
        writeUserCell(i);
    }
}

bool CSplitContainer::SetUserSplitAbsolute(int cell, int x, int y, int width, int left, int top, int right,
                                           int bottom)
{
    // Only the low 16 bits count, so -1 becomes 65535 and is refused by the range check below.
    const int c = static_cast<uint16_t>(cell);
    // Converted to double before subtracting, so that distant edges cannot overflow an int.
    const double w = static_cast<double>(right) - left;
    const double h = static_cast<double>(bottom) - top;
    // An empty or reversed area is refused here, which also keeps the divisions below from
    // dividing by zero.
    if (c >= kSplitWindowCount || w <= 0 || h <= 0) {
        Trace("SetUserSplitAbsolute: cell %d in %dx%d refused\n", cell, right - left, bottom - top);
        return false;
    }
    const double px = static_cast<uint16_t>(x);
    const double py = static_cast<uint16_t>(y);
    const double pw = static_cast<uint16_t>(width);
    // A cell is three quarters as high as it is wide, so its vertical centre lies 0.5 * 0.75 =
    // 0.375 widths below the top. In an 800x600 area, x 200, y 150 and width 400 give (200 + 200)
    // / 800 = 0.5, (150 + 150) / 600 = 0.5 and a width of 0.5.
    return SetUserSplitRelative(c, (px + 0.5 * pw) / w, (py + 0.375 * pw) / h, pw / w);
}

// Takes fractions of the area and stores them as given; only the cell number is checked. The table
// is changed first because writeUserCell copies from it. No window is moved here; that happens
// when SetLayout applies the user layout.
bool CSplitContainer::SetUserSplitRelative(int cell, double centreX, double centreY, double width)
{
    if (cell < 0 || cell >= kSplitWindowCount) {
        Trace("SetUserSplitRelative: cell %d refused\n", cell);
        return false;
    }
    CSplitLayoutCell& c = m_tables[kUserLayoutType][static_cast<size_t>(cell)];
    c.centreX = centreX;
    c.centreY = centreY;
    c.width = width;
    TreeLock lock(tree());
    writeUserCell(cell);
    return true;
}

} // namespace ox
