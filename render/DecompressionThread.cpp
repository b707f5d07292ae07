/*
 * Connects the data tree with the split pictures. Writes to watched nodes arrive in onTreeChanged,
 * which marks them under the thread lock, queues picture operations and signals; Run then applies
 * the marks through applyChanges, lets m_set process, draws held messages and writes results back
 * in publishPass. Where both locks are held, the tree lock is taken before the thread lock, and
 * new code has to keep that order. init builds the splits, the watcher list and the per-split
 * records, all of which must exist before this thread runs.
 */
#include "render/DecompressionThread.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/tree/DataTree.h"
#include "core/files/ResourceTable.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "protocol/RecorderCodes.h"
#include "platform/kernel/Mutex.h"
#include "render/stream/CodecMPEG.h"
#include "render/codec/CodecWavelet.h"
#include "render/codec/DecoderBoards.h"
#include "render/picture/GfxCommand.h"
#include "render/codec/InfoOverlay.h"
#include "render/stream/INetLiveSource.h"
#include "render/picture/PictureAdjustment.h"
#include "render/picture/RenderResources.h"
#include "render/stream/StreamDecoder.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

// The longest wait for a change in one pass: without a signal, Run still processes the pictures
// after 10 ms.
constexpr unsigned kPassMs = 10;
constexpr int kDefinitionCount = 6;
constexpr const char* kDefaultFontName = "ARIAL10";
constexpr const char* kDefinitionsPath = "Programm/Configuration/Misc/DataView/Definitions";
constexpr const char* kMpegLoadPath = "Runtime/General/MPEG/Load";
constexpr const char* kDualHeadActivePath = "Programm/Configuration/Misc/DualHead/Activ";
constexpr const char* kDualHeadSplitTypePath = "Programm/Configuration/Misc/DualHead/SplitTyp";
constexpr const char* kSplitFolderFormat = "Runtime/SplitList/%08d";
// A split's keys read on every pass, by CDecompressionThread::KeptKey.
constexpr const char* kKeptPaths[] = {"View/PictureMode", "View/InfoDisplay", "View/Picture", "View/DecoderQueueStatus"};

// The split watchers, in order.
constexpr const char* kSplitKeys[kSplitWatchers] = {
    "View/PictureMode",   "View/TrackName",     "Connection/Name", "View/DecomSyncID",
    "View/DecoderCommand", "View/IconFlags",    "View/RGBLevel",   "View/GfxOperation/Command",
    "View/DenoiseOperation/Command", "View/DeinterlaceMode", "View/DisplaySettings", "View/ExFieldMode",
    "Delay",
};
// The values index kSplitKeys and the watcher block of a split, so a new key has to take the same
// position in both lists: kWatchSync is 3 and stands for View/DecomSyncID.
enum SplitWatcher : int {
    kWatchPictureMode = 0,
    kWatchTrackName,
    kWatchConnection,
    kWatchSync,
    kWatchDecoderCommand,
    kWatchIconFlags,
    kWatchRgb,
    kWatchGfx,
    kWatchDenoise,
    kWatchDeinterlace,
    kWatchDisplay,
    kWatchFieldMode,
    kWatchDelay,
};
constexpr const char* kProgramKeys[kProgramWatchers] = {
    "Runtime/General/WaveletBoard/Split",
    kDefinitionsPath,
    "Programm/Configuration/Misc/PictureInfoDisplay",
};
// Indexes kProgramKeys in the same way; these watchers lie behind the blocks of all splits.
enum ProgramWatcher : int { kWatchBoard = 0, kWatchDefinitions, kWatchInfoDisplay };

constexpr uint32_t kSplitColours[4] = {0x2D81DF, 0x7AABDF, 0xFDFDFD, 0xCFE5FF};
constexpr const char* kFontNames[] = {"ARIAL5", "ARIAL6", "ARIAL8", "ARIAL10", "ARIAL12"};
constexpr const char* kIconNames[] = {"ICONALARM", "ICONVMS"};

using moxial::errorFrameMode;
using moxial::pictureFrameMode;
bool holdsAttachFrame(const CTreeNode* picture)
{
    // A negative length is raised to 0 first, because the cast to size_t would make it a huge one.
    return IsDecoderAttachFrame(picture->value(), static_cast<size_t>(std::max(picture->valueLength(), 0)));
}
// DeinterlaceMode holds two ranges: values from 4 up are for the wavelet side, less this base, and
// lower ones are sent as the field mode command.
constexpr int kDeinterlaceWaveletBase = 4;
constexpr int kCommandFieldMode = 7;

CTreeNode* at(CTreeNode* start, const char* path)
{
    // A null start gives null, so a missing folder makes the lookups below it come back null too,
    // and callers test the final node alone.
    return start ? findNodeByPath(start, path) : nullptr;
}

} // namespace

CDecompressionThread::CDecompressionThread(CDataTree& tree) : m_tree(tree), m_observer(*this) {}

CDecompressionThread::~CDecompressionThread()
{
    StopAndWait(10000);
    // Another service may have been set in the meantime, so it is withdrawn only while it is still
    // this object's.
    if (&SplitPictureService() == &m_access)
        SetSplitPictureService(nullptr);
    oxp::ScopedLock<CDataTree> lock(m_tree);
    m_tree.removeInterface(&m_observer);
}

CTreeNode* CDecompressionThread::splitNode(int split) const
{
    char path[48];
    // Split 3 gives Runtime/SplitList/00000003. The callers hold the tree lock during the lookup
    // and while they use the node.
    std::snprintf(path, sizeof path, kSplitFolderFormat, split);
    return at(m_tree.root(), path);
}

CTreeNode* CDecompressionThread::keptFolder(int split)
{
    // The index is not checked: split must lie from 0 to m_splitCount - 1, the size init gives
    // m_kept. A split number from elsewhere goes through splitNode.
    KeptSplit& kept = m_kept[static_cast<size_t>(split)];
    return kept.folder.find(m_tree, m_tree.root(), kept.path.c_str());
}

CTreeNode* CDecompressionThread::keptKey(int split, KeptKey key)
{
    // Ties the path list to the KeptKey values, so adding a key to one of them alone does not
    // compile.
    static_assert(std::size(kKeptPaths) == kKeptKeys);
    CTreeNode* folder = keptFolder(split);
    return folder ? m_kept[static_cast<size_t>(split)].keys[key].find(m_tree, folder, kKeptPaths[key]) : nullptr;
}

// Builds everything the passes rely on, in an order that matters: resources, picture set, splits,
// then the lists sized by the split count, then the tree entries, and the MPEG thread last. False
// can come from a late step, with the earlier ones left in place.
bool CDecompressionThread::init(int splitCount)
{
    if (splitCount < 0 || splitCount > kMaxDecompressionSplits)
        return false;
    // The lookups below search the registered resources, so this comes first.
    RegisterRenderResources();
    std::vector<SplitFont> fonts;
    for (const char* name : kFontNames) {
        const auto r = findResource(kResourceTypeBinData, name);
        // A font that is not found is left out, so positions in `fonts` need not match kFontNames;
        // each entry carries its name for that reason.
        if (!r.empty())
            fonts.push_back({name, r.data(), r.size(), nullptr});
    }
    std::vector<SplitBitmap> icons;
    for (const char* name : kIconNames) {
        const auto r = findResource(kResourceTypeIconData, name);
        if (!r.empty())
            icons.push_back({r.data(), r.size()});
    }
    const auto logo = findResource(kResourceTypeBitmap, kLogoBitmapId);
    const SplitBitmap logoBitmap{logo.data(), logo.size()};
    if (!m_set.init(fonts, logo.empty() ? nullptr : &logoBitmap, icons, plainBackground ? nullptr : kSplitColours))
        return false;
    if (resourcesLoaded)
        resourcesLoaded(fonts, logo.empty() ? nullptr : &logoBitmap);
    for (int i = 0; i < splitCount; ++i) {
        const int index = m_set.addSplitPicture();
        if (index < 0)
            return false;
        // The decoder of a split gets the same fonts, logo and icons as the picture set, as it
        // draws its own output. A split without a decoder is passed over.
        if (StreamDecoder* decoder = m_set.mpeg() ? m_set.mpeg()->decoder(index) : nullptr)
            decoder->loadResources(fonts, logo.empty() ? nullptr : &logoBitmap, icons);
    }
    m_splitCount = splitCount;
    SetSplitPictureService(&m_access);
    // Layout: kSplitWatchers entries per split, then the program entries. With 13 keys, entry 3 of
    // split 2 is at 2 * 13 + 3 = 29.
    m_watchers.assign(static_cast<size_t>(splitCount) * kSplitWatchers + kProgramWatchers, Watcher{});
    m_held.assign(static_cast<size_t>(splitCount), HeldMessage{});
    m_kept.assign(static_cast<size_t>(splitCount), KeptSplit{});
    for (int s = 0; s < splitCount; ++s) {
        char path[48];
        std::snprintf(path, sizeof path, kSplitFolderFormat, s);
        m_kept[static_cast<size_t>(s)].path = path;
    }
    createDefinitions();
    publishDecoderBoards();
    refreshDualHead();
    // The decoders were made by the loop above; once their thread runs, the codec takes no further
    // ones.
    if (!m_set.mpeg() || !m_set.mpeg()->startThread())
        return false;
    if (CSplitPicture* first = m_set.getSplitPicture(0))
        first->border = 1;
    return true;
}

void CDecompressionThread::postStreamStops()
{
    if (CCodecMPEG* mpeg = m_set.mpeg())
        for (int s = 0; s < mpeg->decoderCount(); ++s)
            mpeg->decoder(s)->postCommands3And5();
}

void CDecompressionThread::refreshDualHead()
{
    oxp::ScopedLock<CDataTree> lock(m_tree);
    // Sets the values once during init. Later passes read the same two paths again in applyLocked.
    SetDualHeadValues(ox::intAt(m_tree.root(), kDualHeadActivePath), ox::intAt(m_tree.root(), kDualHeadSplitTypePath));
}

void CDecompressionThread::publishDecoderBoards()
{
    // The boards are asked before the tree is locked, so a slow answer does not hold up other
    // users of the tree.
    const std::vector<DecoderBoardInfo> list = (decoderBoards ? *decoderBoards : NoDecoderBoards()).boards();
    oxp::ScopedLock<CDataTree> lock(m_tree);
    CTreeNode* boards = at(m_tree.root(), "Runtime/General/DecoderBoards");
    if (!boards)
        return;
    int32_t decode = 0, display = 0;
    for (const DecoderBoardInfo& b : list) {
        // Two boards with 4 and 8 decode channels give a total of 12. The display total also sets
        // how many DisplayChannels entries are made below.
        decode += b.decodeChannels;
        display += b.displayChannels;
    }
    if (CTreeNode* n = at(boards, "TotalDecodeChannels"))
        n->setInt(decode);
    if (CTreeNode* n = at(boards, "TotalDisplayChannels"))
        n->setInt(display);
    if (CTreeNode* details = at(boards, "BoardDetails")) {
        // The old entries go first, or boards from an earlier run would remain beside the present
        // ones.
        details->removeAllChildren();
        for (size_t i = 0; i < list.size(); ++i) {
            CTreeNode* item = m_tree.createNumberedChild(details, static_cast<int32_t>(i));
            const DecoderBoardInfo& b = list[i];
            const std::pair<const char*, int32_t> values[] = {
                {"DecodeChannelCount", b.decodeChannels},        {"DisplayChannelCount", b.displayChannels},
                {"DspCount", b.dspCount},                        {"FirstDecodeChannelIndex", b.firstDecodeChannel},
                {"FirstDisplayChannelIndex", b.firstDisplayChannel}, {"Type", b.type}};
            for (const auto& [name, value] : values)
                if (CTreeNode* n = at(item, name))
                    n->setInt(value);
        }
    }
    if (CTreeNode* channels = at(boards, "DisplayChannels")) {
        channels->removeAllChildren();
        for (int32_t i = 0; i < display; ++i)
            if (CTreeNode* item = m_tree.createNumberedChild(channels, i))
                for (const char* name : {"PrevMode", "Mode", "PrevSplit", "Split"})
                    if (CTreeNode* n = at(item, name))
                        n->setInt(-1);
    }
}

void CDecompressionThread::createDefinitions()
{
    oxp::ScopedLock<CDataTree> lock(m_tree);
    CTreeNode* definitions = at(m_tree.root(), kDefinitionsPath);
    if (!definitions)
        return;
    // Defaults are written into an empty list only, which leaves definitions already in the tree
    // as they are. The colours come from the overlay, or are 0 for the background and 0xFFFFFF for
    // the text without one.
    if (definitions->childCount() == 0) {
        CInfoOverlay* overlay = m_set.overlay();
        for (int i = 0; i < kDefinitionCount; ++i) {
            CTreeNode* item = m_tree.createNumberedChild(definitions, i);
            if (!item)
                continue;
            if (CTreeNode* n = at(item, "BackGnd"))
                n->setInt(static_cast<int32_t>(overlay ? overlay->boxColour(i) : 0));
            if (CTreeNode* n = at(item, "ForeGnd"))
                n->setInt(static_cast<int32_t>(overlay ? overlay->textColour(i) : 0xFFFFFF));
            if (CTreeNode* n = at(item, "FontRessource"))
                n->setText(kDefaultFontName);
            item->notifyChanged();
        }
    }
    definitions->notifyChanged();
    m_tree.flushChanges();
}

CSplitPicture* CDecompressionThread::getSplitPicture(int index)
{
    // Run releases the picture set after the stop, so no picture is handed out once a stop is
    // requested. Callers have to expect null.
    if (IsStopRequested())
        return nullptr;
    return m_set.getSplitPicture(index);
}

INetLiveSession* CDecompressionThread::getLiveSource(int index)
{
    // As with the pictures, a requested stop ends access; a negative index is turned away before
    // it reaches the live source.
    if (IsStopRequested() || index < 0)
        return nullptr;
    return m_set.liveSource().sessionAt(index);
}

// Looks up the nodes behind the watcher entries and attaches the observer. A key missing from the
// tree leaves a null node and is not watched; it is not looked up again later.
void CDecompressionThread::attachWatchers()
{
    oxp::ScopedLock<CDataTree> lock(m_tree);
    for (int s = 0; s < m_splitCount; ++s) {
        CTreeNode* folder = splitNode(s);
        for (int k = 0; k < kSplitWatchers; ++k) {
            Watcher& w = m_watchers[static_cast<size_t>(s * kSplitWatchers + k)];
            w.node = at(folder, kSplitKeys[k]);
            w.changed = 0;
            if (w.node)
                m_tree.attachObserver(w.node, &m_observer, false, nullptr, "CDecompressionThread::ThreadLoop1");
        }
        // These keys are announced once so that values already in the tree take effect without a
        // new write. The other split keys wait for their first change.
        for (int k : {kWatchPictureMode, kWatchIconFlags, kWatchRgb})
            if (CTreeNode* n = m_watchers[static_cast<size_t>(s * kSplitWatchers + k)].node)
                n->notifyChanged();
    }
    for (int k = 0; k < kProgramWatchers; ++k) {
        Watcher& w = m_watchers[static_cast<size_t>(m_splitCount * kSplitWatchers + k)];
        w.node = at(m_tree.root(), kProgramKeys[k]);
        w.changed = 0;
        if (w.node) {
            m_tree.attachObserver(w.node, &m_observer, true, nullptr, "CDecompressionThread::ThreadLoop2");
            w.node->notifyChanged();
        }
    }
    m_tree.flushChanges();
}

// Records changes for the thread, on whichever thread delivers them. Most keys just get a mark,
// and applyLocked reads their latest value; graphics and denoise operations are copied with their
// values instead, since two of them before the next pass must both be carried out, in order.
void CDecompressionThread::onTreeChanged()
{
    Lock();
    for (CTreeNode* node : m_observer.pending()) {
        for (size_t i = 0; i < m_watchers.size(); ++i) {
            Watcher& w = m_watchers[i];
            if (w.node != node)
                continue;
            w.changed = 1;
            const int split = static_cast<int>(i / kSplitWatchers);
            const int key = static_cast<int>(i % kSplitWatchers);
            // Program entries start at m_splitCount * kSplitWatchers, so their quotient is
            // m_splitCount: they are marked and need nothing more.
            if (split >= m_splitCount)
                continue;
            CTreeNode* folder = splitNode(split);
            if (key == kWatchPictureMode) {
                if (CSplitPicture* p = m_set.getSplitPicture(split))
                    p->countReceived();
                // The mode is passed on now, because the mark alone would show the thread only the
                // last of several modes.
                holdMessage(split, intOf(node));
            } else if (key == kWatchGfx) {
                QueuedGfx q;
                q.split = split;
                q.op.command = ox::intAt(folder, "View/GfxOperation/Command");
                // The position of a name is the slot in op.values that its number goes to; a null
                // entry leaves the slot alone. For the matrix, slot 0 is read as an integer and
                // slot 1 through the list.
                const char* keys[4] = {};
                switch (q.op.command) {
                case ox::kGfxLevels:
                    keys[0] = "Bright", keys[1] = "Contrast", keys[2] = "Gamma";
                    break;
                case ox::kGfxMatrix:
                    q.op.values[0] = ox::intAt(folder, "View/GfxOperation/FilterMatrix");
                    keys[1] = "FilterValue";
                    break;
                case ox::kGfxCrop:
                    keys[0] = "StartX", keys[1] = "StartY", keys[2] = "EndX", keys[3] = "EndY";
                    break;
                case ox::kGfxZoomIn:
                case ox::kGfxZoomOut:
                    keys[0] = "ZoomX", keys[1] = "ZoomY";
                    break;
                case ox::kGfxRepaint:
                    q.op.values[0] = ox::intAt(folder, "View/GfxOperation/RepaintFlags");
                    break;
                default:
                    break;
                }
                for (int v = 0; v < 4; ++v)
                    if (keys[v])
                        q.op.values[v] = doubleAt(folder, ("View/GfxOperation/" + std::string(keys[v])).c_str());
                m_gfxQueue.push_back(std::move(q));
            } else if (key == kWatchDenoise) {
                QueuedDenoise q;
                q.split = split;
                q.op.command = ox::intAt(folder, "View/DenoiseOperation/Command");
                if (q.op.command == ox::kDenoiseLevel)
                    q.op.level = ox::intAt(folder, "View/DenoiseOperation/Level");
                else if (q.op.command == ox::kDenoiseStrength)
                    q.op.strength = doubleAt(folder, "View/DenoiseOperation/StrengthAdjust");
                m_denoiseQueue.push_back(q);
            }
        }
    }
    // Signalled after the marks and queues are complete, so the woken thread finds the whole set
    // of changes once it gets the lock.
    Signal();
    Unlock();
}

// Keeps a copy of a message page until it is clear whether the message gets drawn. An announcement
// stores the page as kWritten; a picture mode or the drawn mode leaves the record for applyLocked
// to decide on; any other mode drops it. Callers hold the thread lock.
void CDecompressionThread::holdMessage(int split, int32_t mode)
{
    // The mode as the writer left it (the tree is locked while it is told):
    // a later write may replace it before the thread reads it.
    HeldMessage& held = m_held[static_cast<size_t>(split)];
    if (mode == moxial::ePictureModeGraphicsAnnounce) {
        held.state = HeldMessage::kWritten;
        const CTreeNode* info = at(splitNode(split), "View/ErrorInformation");
        if (info && info->value())
            held.page.assign(info->value(), info->value() + std::max(info->valueLength(), 0));
        else
            held.page.clear();
    } else if (mode != moxial::ePictureModeGraphicsDrawn && !pictureFrameMode(mode)) {
        held = HeldMessage{};
    }
}

void CDecompressionThread::drawHeldMessages()
{
    // The pages are moved out under the lock and drawn after it, so drawing does not block a
    // thread that delivers changes.
    std::vector<std::pair<int, std::vector<uint8_t>>> due;
    Lock();
    for (int s = 0; s < m_splitCount; ++s) {
        HeldMessage& held = m_held[static_cast<size_t>(s)];
        CSplitPicture* p = m_set.getSplitPicture(s);
        // While the split still has a valid head, the picture that replaced the message is
        // waiting; drawing now would let that picture cover the page.
        if (held.state == HeldMessage::kAfterPicture && p && !p->head().valid()) {
            due.emplace_back(s, std::move(held.page));
            held = HeldMessage{};
        }
    }
    Unlock();
    for (const auto& [split, page] : due) {
        Trace("Split %d: the message goes over the picture written after it.\n", split);
        m_set.showPage(split, page.data(), page.size(), true);
    }
}

// Passes the colours and fonts of the definitions on to the overlay and the picture set, entry by
// entry. Needs the tree lock, which applyChanges holds.
void CDecompressionThread::applyDefinitions()
{
    CTreeNode* definitions = at(m_tree.root(), kDefinitionsPath);
    if (!definitions)
        return;
    CInfoOverlay* overlay = m_set.overlay();
    for (int i = 0; i < definitions->childCount(); ++i) {
        CTreeNode* item = definitions->childAt(i);
        if (overlay)
            overlay->setStyleColours(i, static_cast<uint32_t>(ox::intAt(item, "ForeGnd")),
                                     static_cast<uint32_t>(ox::intAt(item, "BackGnd")));
        m_set.setLineFont(i, ox::textAt(item, "FontRessource"));
    }
    if (definitions->childCount() > 0) {
        // The stream decoders and the live source take one font, that of definition 0, whatever
        // the other entries name.
        const std::string font = ox::textAt(definitions->childAt(0), "FontRessource");
        if (CCodecMPEG* mpeg = m_set.mpeg())
            for (int s = 0; s < mpeg->decoderCount(); ++s)
                mpeg->decoder(s)->selectFont(font);
        m_set.liveSource().selectFont(font);
    }
}

void CDecompressionThread::applyChanges()
{
    bool board = false;
    int boardSplit = -1, boardMode = 0;
    {
        oxp::ScopedLock<CDataTree> treeLock(m_tree);
        // Board changes come back through the arguments and are carried out after the tree lock is
        // released, so the board call does not run under it.
        applyLocked(board, boardSplit, boardMode);
        m_tree.flushChanges();
    }
    if (board)
        m_set.setWaveletBoardSplit(boardSplit, boardMode);
}

// Turns the marks and queues into calls on the pictures, decoders and live sessions. It needs the
// tree lock and holds the thread lock throughout, so no mark can arrive between being read and
// being cleared at the end.
void CDecompressionThread::applyLocked(bool& board, int& boardSplit, int& boardMode)
{
    CCodecMPEG* mpeg = m_set.mpeg();
    SetDualHeadValues(ox::intOf(m_keptDualHead[0].find(m_tree, m_tree.root(), kDualHeadActivePath)),
                      ox::intOf(m_keptDualHead[1].find(m_tree, m_tree.root(), kDualHeadSplitTypePath)));
    Lock();
    for (int s = 0; s < m_splitCount; ++s) {
        CSplitPicture* p = m_set.getSplitPicture(s);
        CTreeNode* folder = keptFolder(s);
        if (!p || !folder)
            continue;
        // Tells whether a key of this split was marked since the last pass.
        auto flag = [&](int key) { return m_watchers[static_cast<size_t>(s * kSplitWatchers + key)].changed != 0; };
        if (flag(kWatchPictureMode)) {
            const int32_t mode = ox::intOf(keptKey(s, kKeptPictureMode));
            const int32_t display = ox::intOf(keptKey(s, kKeptInfoDisplay));
            // A message not drawn yet whose mode a later picture replaced
            // goes over that picture; mode 6 draws the message now.
            HeldMessage& held = m_held[static_cast<size_t>(s)];
            if (mode == moxial::ePictureModeGraphicsDrawn)
                held = HeldMessage{};
            else if (held.state == HeldMessage::kWritten && mode != moxial::ePictureModeGraphicsAnnounce &&
                     pictureFrameMode(mode))
                held.state = HeldMessage::kAfterPicture;
            // An attach frame is taken even when a status page has changed
            // the mode since: the stream decoder must still get it.
            if (!pictureFrameMode(mode))
                if (CTreeNode* n = keptKey(s, kKeptPicture); n && holdsAttachFrame(n)) {
                    m_set.putFrame(s, moxial::ePictureModeFrame, n->value(), static_cast<size_t>(n->valueLength()),
                                   display);
                    // Emptied once handed over, so that a later change of the mode does not attach
                    // the same stream again.
                    n->setRaw(nullptr, 0);
                }
            // The mode decides where the bytes are: picture modes use View/Picture, error modes
            // View/ErrorInformation, and for the rest nothing is put.
            CTreeNode* n = pictureFrameMode(mode) ? keptKey(s, kKeptPicture)
                           : errorFrameMode(mode) ? at(folder, "View/ErrorInformation")
                                                  : nullptr;
            if (n) {
                const uint8_t* data = n->value();
                // Missing data counts as length 0 whatever the node reports; the frame is still
                // put, so the mode reaches the split.
                const size_t length = data ? static_cast<size_t>(std::max(n->valueLength(), 0)) : 0;
                m_set.putFrame(s, mode, data, length, display);
                if (pictureFrameMode(mode) && holdsAttachFrame(n))
                    n->setRaw(nullptr, 0);
            }
        }
        if (flag(kWatchTrackName)) {
            const std::string track = ox::textAt(folder, "View/TrackName");
            p->setTrackName(track);
            if (INetLiveSession* session = m_set.liveSource().sessionAt(s))
                session->setTrackName(track);
        }
        if (flag(kWatchConnection)) {
            const std::string name = ox::textAt(folder, "Connection/Name");
            p->setConnectionName(name);
            p->setConnectionAddress(ox::textAt(folder, "Connection/IP"));
            if (INetLiveSession* session = m_set.liveSource().sessionAt(s))
                session->setConnectionName(name);
        }
        if (flag(kWatchSync)) {
            p->syncGroup = ox::intAt(folder, "View/DecomSyncID");
            p->syncDelay = ox::intAt(folder, "View/DecomSyncDelay");
            // Group 0 means no synchronisation: ID 0 clears the mark, and ID 4 sets it and joins
            // group 4. The decoder gets the same group and delay, since it keeps its own copy.
            p->synchronised = p->syncGroup != 0 ? 1 : 0;
            if (mpeg)
                mpeg->setSyncGroup(s, p->syncGroup, p->syncDelay);
        }
        if (flag(kWatchDecoderCommand))
            p->applyDecoderCommand(ox::intAt(folder, "View/DecoderCommand"), ox::intAt(folder, "View/DecoderComValue"),
                                   &m_set);
        if (flag(kWatchIconFlags))
            p->iconFlags = static_cast<uint32_t>(ox::intAt(folder, "View/IconFlags"));
        if (flag(kWatchRgb))
            p->setRgbLevels(ox::intAt(folder, "View/RGBLevel/Red"), ox::intAt(folder, "View/RGBLevel/Green"),
                            ox::intAt(folder, "View/RGBLevel/Blue"));
        if (flag(kWatchDisplay)) {
            // 128 is used where the tree has no value; the flags and the strength have no such
            // default given here.
            const int32_t brightness = ox::intAt(folder, "View/DisplaySettings/Brightness", 128);
            const int32_t contrast = ox::intAt(folder, "View/DisplaySettings/Contrast", 128);
            const int32_t colour = ox::intAt(folder, "View/DisplaySettings/Color", 128);
            const auto postFlags = static_cast<uint32_t>(ox::intAt(folder, "View/DisplaySettings/PostProcessingFlags"));
            const double strength = doubleAt(folder, "View/DisplaySettings/StrengthAdjust");
            p->setDisplaySettings(brightness, contrast, colour, postFlags, strength);
            m_set.liveSource().applyDisplaySettings(s, brightness, contrast, colour, postFlags, strength);
        }
        if (flag(kWatchDeinterlace)) {
            const int32_t mode = ox::intAt(folder, "View/DeinterlaceMode");
            // Mode 6 sets waveletDeinterlace to 6 - 4 = 2; mode 3 goes out as command 7 with the
            // value 3.
            if (mode >= kDeinterlaceWaveletBase)
                p->waveletDeinterlace = mode - kDeinterlaceWaveletBase;
            else
                p->applyDecoderCommand(kCommandFieldMode, mode, &m_set);
        }
        if (flag(kWatchFieldMode))
            p->setExFieldMode(ox::intAt(folder, "View/ExFieldMode"));
        if (flag(kWatchDelay))
            if (StreamDecoder* decoder = mpeg ? mpeg->decoder(s) : nullptr)
                decoder->setSpeed(ox::intAt(folder, "Delay"));
    }
    // The first program entry follows the last split block, as laid out in init.
    const size_t program = static_cast<size_t>(m_splitCount) * kSplitWatchers;
    // The overlay and fonts are used while drawing: definitions are applied
    // here on the thread, not on the thread that delivers the change.
    if (m_watchers[program + kWatchDefinitions].changed)
        applyDefinitions();
    board = m_watchers[program + kWatchBoard].changed != 0;
    if (board) {
        // A missing node gives -1 here, since 0 would name the first split.
        boardSplit = ox::intAt(m_tree.root(), "Runtime/General/WaveletBoard/Split", -1);
        boardMode = ox::intAt(m_tree.root(), "Runtime/General/WaveletBoard/Mode");
    }
    if (m_watchers[program + kWatchInfoDisplay].changed) {
        m_infoDisplay = ox::intAt(m_tree.root(), kProgramKeys[kWatchInfoDisplay]);
        // One program setting is copied to all splits. The decoders are told directly because
        // View/InfoDisplay is not among the watched split keys; putFrame gets the new value with
        // the next picture.
        for (int s = 0; s < m_splitCount; ++s) {
            if (CTreeNode* n = at(splitNode(s), "View/InfoDisplay"))
                n->setIntNotify(m_infoDisplay, &m_observer);
            if (mpeg)
                mpeg->setInfoDisplay(s, m_infoDisplay);
        }
    }
    // Cleared while the lock is still held; a change that comes afterwards sets its mark anew and
    // signals another pass.
    for (Watcher& w : m_watchers)
        w.changed = 0;
    for (QueuedGfx& q : m_gfxQueue) {
        CSplitPicture* p = m_set.getSplitPicture(q.split);
        if (!p)
            continue;
        // An operation needs a picture to work on. On an idle split a first crop queues load, then
        // crop; a second crop finds the split busy and is queued alone.
        if (!p->adjustment().active() && p->queuedGfxOperations() == 0) {
            // The picture to edit comes first.
            GfxOperation load;
            load.command = ox::kGfxLoad;
            CTreeNode* folder = splitNode(q.split);
            // Mode and bytes are copied from the tree at this moment, so the queued load does not
            // depend on what is written to the node later.
            load.frameMode = ox::intAt(folder, "View/PictureMode");
            if (CTreeNode* n = at(folder, "View/Picture"); n && n->value())
                load.frame.assign(n->value(), n->value() + std::max(n->valueLength(), 0));
            p->queueGfxOperation(std::move(load));
        }
        p->queueGfxOperation(std::move(q.op));
    }
    m_gfxQueue.clear();
    for (const QueuedDenoise& q : m_denoiseQueue)
        if (CSplitPicture* p = m_set.getSplitPicture(q.split))
            p->applyDenoiseOperation(q.op);
    m_denoiseQueue.clear();
    Unlock();
}

// Writes the outcome of a pass into the tree. The low 32 bits of `result` are a mask of splits,
// the high 32 bits a split number plus 1: 0x0000000300000005 means splits 0 and 2 in the mask and
// split 2 announced, and a high half of 0 means none.
void CDecompressionThread::publishPass(uint64_t result)
{
    const uint32_t mask = static_cast<uint32_t>(result);
    const int announced = static_cast<int>(result >> 32) - 1;
    bool locked = false;
    // The tree is locked at the first write, so a pass with nothing to report does not touch the
    // lock. Once taken, it is held to the end.
    auto lockTree = [&] {
        if (!locked)
            m_tree.lock();
        locked = true;
    };
    // The mask has 32 bits, and a shift by 32 or more would be undefined, hence the second limit.
    for (int s = 0; s < m_splitCount && s < 32; ++s)
        if (mask & (1u << s)) {
            lockTree();
            CTreeNode* n = keptKey(s, kKeptPictureMode);
            // The mode is tested again under the lock: a writer may have set another one during
            // the pass, and that one must stand.
            if (n && intOf(n) == moxial::ePictureModeGraphicsDrawn)
                n->setInt(moxial::ePictureModeGraphicsAnnounce);
        }
    if (announced >= 0) {
        lockTree();
        // m_kept covers the splits made by init; a number beyond them is looked up by its path.
        CTreeNode* n = announced < m_splitCount ? keptKey(announced, kKeptPictureMode)
                                                : at(splitNode(announced), "View/PictureMode");
        if (n && intOf(n) == moxial::ePictureModeGraphicsAnnounce)
            n->setIntNotify(moxial::ePictureModeGraphicsDrawn);
    }
    for (int s = 0; s < m_splitCount; ++s) {
        CSplitPicture* p = m_set.getSplitPicture(s);
        if (!p)
            continue;
        const bool freed = p->takeQueueFreed();
        // Listeners of the queue status are told that a place is free, except after a single
        // picture or a message. The node's value stays as it is.
        if (freed && p->lastConsumedMode() != moxial::ePictureModeSingle &&
            p->lastConsumedMode() != moxial::ePictureModeGraphicsAnnounce) {
            lockTree();
            if (CTreeNode* n = keptKey(s, kKeptQueueStatus))
                n->notifyChanged(&m_observer);
        }
        if (p->undoStepsChanged()) {
            lockTree();
            if (CTreeNode* n = at(splitNode(s), "View/GfxOperation/UndoSteps"))
                n->setIntNotify(p->adjustment().undoDepth(true), &m_observer);
        }
        StreamDecoder* decoder = m_set.mpeg() ? m_set.mpeg()->decoder(s) : nullptr;
        if (decoder && decoder->takeReannounce())
            p->reannounce = 1;
        // A decoder that gave the output back leaves the page of before:
        // drawn again for the window when the split's size changed since.
        if (p->reannounce && decoder && !decoder->attached())
            m_set.redrawOwnPage(s);
        // The mode is announced again with its value unchanged. The request is cleared first, so
        // one request leads to one announcement.
        if (p->reannounce) {
            lockTree();
            p->reannounce = 0;
            if (CTreeNode* n = keptKey(s, kKeptPictureMode))
                n->notifyChanged();
        }
    }
    if (CCodecMPEG* mpeg = m_set.mpeg(); mpeg && mpeg->takeLoadUpdated()) {
        lockTree();
        CTreeNode* n = at(m_tree.root(), kMpegLoadPath);
        // The flag comes with each statistics period, so the level is compared and the node
        // written only on a difference.
        if (n && intOf(n) != mpeg->loadLevel())
            n->setIntNotify(mpeg->loadLevel(), &m_observer);
    }
    if (locked) {
        // The collected changes are flushed before the lock is given up, so they are delivered
        // together with the values just written.
        m_tree.flushChanges();
        m_tree.unlock();
    }
}

void CDecompressionThread::Run()
{
    Trace("Decompression started.\n");
    if (CCodecWavelet* wavelet = m_set.wavelet())
        wavelet->errorDisplay = showWaveletErrors ? 1 : 0;
    attachWatchers();
    while (!IsStopRequested()) {
        SetAlive(true);
        // A signal brings changes to apply; a timeout skips that step, and the pictures are
        // processed either way.
        if (WaitSignal(kPassMs))
            applyChanges();
        const uint64_t result = m_set.process();
        // Comes after process, which may just have consumed the picture a held message is waiting
        // for.
        drawHeldMessages();
        publishPass(result);
    }
    SetAlive(false);
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        // The observer goes before the picture set is released, because onTreeChanged uses that
        // set.
        m_tree.removeInterface(&m_observer);
    }
    m_set.release();
}

} // namespace ox
