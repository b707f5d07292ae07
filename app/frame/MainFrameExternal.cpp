// Events that other local processes queue in the notification block: each
// message takes one record and carries out what its code asks.
#include <QApplication>
#include <QMetaObject>
#include <QScreen>
#include <QSocketNotifier>

#include <log4cxx/logger.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <strings.h>

#include "ui/HotKeyTable.h"
#include "core/tree/SplitState.h"
#include "app/external/ExternalControl.h"
#include "app/external/InstanceInfo.h"
#include "app/frame/MainFrame.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/external/SharedPublishers.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/text/TranslationTable.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "core/security/Security.h"
#include "core/services/SharedBlocks.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/net/RasLink.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/SharedMapping.h"
#include "windowing/X11Windows.h"
#include "render/picture/GfxCommand.h"
#include "render/picture/PictureOutput.h"
#include "core/tree/TreeValues.h"
#include "protocol/SplitCommands.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr uint32_t kShareRecorderMessage = 3; // "WM_SHARERECORDER"

// The function-local static is set up on first use, so logging does not depend on the order in
// which other globals are initialised.
log4cxx::LoggerPtr sdkLogger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("sdk");
    return logger;
}

void sdk(const std::string& line)
{
    LOG4CXX_INFO(sdkLogger(), line);
}

CDataTree& tree()
{
    return CDataTree::instance();
}

// A null start node gives null back. Lookups can therefore be chained, and the caller tests just
// the last result.
CTreeNode* node(CTreeNode* from, const char* path)
{
    return from ? findNodeByPath(from, path) : nullptr;
}

// Writes a 32- or 64-bit value, announced when asked.
template <typename T>
void setValueAt(CTreeNode* from, const char* path, T value, bool announce)
{
    CTreeNode* n = node(from, path);
    // A path that does not exist is skipped without a message, and the lookup does not create it.
    if (!n)
        return;
    // The branch is picked at compile time from the size of T, so an int64_t goes through setInt64
    // and an int32_t through setInt.
    if constexpr (sizeof(T) == 8)
        n->setInt64(value);
    else
        n->setInt(value);
    // Writing and announcing are separate so that a caller can store several related values first
    // and announce them once all are in place.
    if (announce)
        n->notifyChanged();
}

void setIntAt(CTreeNode* from, const char* path, int32_t value, bool announce)
{
    setValueAt<int32_t>(from, path, value, announce);
}

void setInt64At(CTreeNode* from, const char* path, int64_t value, bool announce)
{
    setValueAt<int64_t>(from, path, value, announce);
}

// Stores the text without announcing it. A caller whose listeners must react follows up with
// announce() on the same path.
void setTextAt(CTreeNode* from, const char* path, const std::string& value)
{
    if (CTreeNode* n = node(from, path))
        n->setText(value.c_str());
}

void announce(CTreeNode* from, const char* path)
{
    if (CTreeNode* n = node(from, path))
        n->notifyChanged();
}

CTreeNode* foreignPrograms()
{
    return node(tree().root(), "Programm/Configuration/ForeignProgramms");
}

void showNotFound(const std::string& name)
{
    // The translated text is not used as a format: the name replaces its %s.
    std::string text = Translate("Aufschaltung fehlgeschlagen!\nRecorder %s wurde nicht gefunden.");
    // A translation without %s is shown as it stands, without the recorder name.
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, name);
    showMessage(text, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
}

// Pads the index with zeros to eight digits, so 3 becomes "00000003". The same function names the
// items on creation and on lookup, which keeps the two in step.
std::string itemName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08d", i);
    return name;
}

// Copies split i's values into item i of Instance/Runtime/ConnectionList.
void refreshConnectionList(CSplitContainer& splits)
{
    TreeLock lock(tree());
    CTreeNode* list = node(tree().root(), "Instance/Runtime/ConnectionList");
    if (!list)
        return;
    // A list with too few items is rebuilt from scratch instead of being topped up, so that the
    // names run from item 0 without gaps or doubles. The new items are filled by the loop below.
    if (list->childCount() < kSplitWindowCount) {
        list->removeAllChildren();
        for (int i = 0; i < kSplitWindowCount; ++i)
            tree().createChild(list, itemName(i).c_str());
    }
    // Comparing first matters because this runs on every external event: an unchanged value causes
    // no notification.
    const auto copyInt = [](CTreeNode* from, CTreeNode* to) {
        if (from && to && intOf(from) != intOf(to))
            to->setIntNotify(intOf(from));
    };
    // The comparison ignores case, so a text that differs just in upper and lower case counts as
    // unchanged and is not copied.
    const auto copyText = [](CTreeNode* from, CTreeNode* to) {
        if (from && to && strcasecmp(textOf(from).c_str(), textOf(to).c_str()) != 0)
            to->setTextNotify(textOf(from).c_str());
    };
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CTreeNode* split = splits.GetSplitNode(i);
        CTreeNode* item = list->findChild(itemName(i).c_str());
        if (!split || !item)
            continue;
        copyInt(split->findChild("Cameras"), item->findChild("Cameras"));
        copyInt(split->findChild("State"), node(item, "Connection/State"));
        copyInt(split->findChild("Mode"), node(item, "Connection/Mode"));
        copyText(node(split, "Connection/IP"), node(item, "Recorder/IP"));
        copyText(node(split, "Connection/Name"), node(item, "Recorder/Name"));
    }
    // Changes are flushed once after all splits are copied, while the lock is still held.
    tree().flushChanges();
}

// The track item of the recorder by name: exact, " name", then "-ame".
CTreeNode* findTrack(CTreeNode* recorder, const std::string& name)
{
    CTreeNode* list = node(recorder, "TrackList");
    // The empty name has to be turned away here, because the code below overwrites the first
    // character.
    if (!list || name.empty())
        return nullptr;
    // For the name "Door" the texts tried are "Door", " Door" and "-oor", in that order. The dash
    // replaces the first character, and the first hit wins.
    std::string dashed = name;
    dashed[0] = '-';
    for (const std::string& wanted : {name, " " + name, dashed})
        if (CTreeNode* item = tree().findItemByText(list, "Name", wanted.c_str()))
            return item;
    return nullptr;
}

// The 64-bit value at a record offset within the argument area.
int64_t argInt64(const CNotificationRecord& record, int offset)
{
    // Bytes are stored lowest first, so the loop runs from the highest byte down. The argument
    // area starts at record offset 212: offset 220 reads arg[8] to arg[15], and the bytes 01 02
    // followed by six zeros give 0x0201 = 513.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | record.arg[offset - 212 + i];
    return static_cast<int64_t>(v);
}

double argDouble(const CNotificationRecord& record, int offset)
{
    // The eight bytes are a double's bit pattern, not a number to convert. memcpy carries the bits
    // over without breaking the aliasing rules.
    const uint64_t bits = static_cast<uint64_t>(argInt64(record, offset));
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

bool CMainFrame::OpenMessageSocket()
{
    // The notifier exists once opening has succeeded, so a repeated call changes nothing and
    // reports success.
    if (m_messageNotifier)
        return true;
    m_messageSocket = std::make_unique<oxp::MessageSocket>();
    if (!m_messageSocket->open()) {
        // Dropping the socket that failed to open leaves both members empty, and a later call can
        // try again from the start.
        m_messageSocket.reset();
        return false;
    }
    m_messageNotifier = std::make_unique<QSocketNotifier>(m_messageSocket->fd(), QSocketNotifier::Read);
    // One activation may stand for several waiting messages, so the loop reads until receive()
    // reports none. The socket pointer is tested again in each round because HookMessage runs in
    // between. Passing this as the context object ends the connection together with the frame.
    QObject::connect(m_messageNotifier.get(), &QSocketNotifier::activated, this, [this] {
        uint32_t code = 0;
        uint32_t wParam = 0;
        uint32_t lParam = 0;
        while (m_messageSocket && m_messageSocket->receive(code, wParam, lParam))
            HookMessage(kMsgRegistered + code, wParam, static_cast<int32_t>(lParam));
    });
    return true;
}

void CMainFrame::RepublishLists()
{
    if (!m_sharedBlocks)
        return;
    m_sharedBlocks->RepublishInSlices();
}

// Keeps plain pointers and takes no ownership, so both objects must outlive their use here. With
// null blocks, event handling stops after the connection list is refreshed; with null info, window
// registrations are ignored.
void CMainFrame::SetSharedBlocks(CFrameSharedBlocks* blocks, CInstanceInfo* info)
{
    m_sharedBlocks = blocks;
    m_instanceInfo = info;
}

// True if the current split is not in playback, has a single camera chosen, and that camera's
// entry in the recorder's list names a serial command file. Anything missing on the way gives
// false.
bool CMainFrame::cameraControlFlag()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current)
        return false;
    TreeLock lock(tree());
    CTreeNode* split = m_splits.GetCurrentSplitNode();
    // The default of -1 makes a missing value look the same as no chosen camera.
    const int32_t camera = ox::intAt(split, "Cameras", -1);
    if (ox::intAt(split, "Mode") == kSplitModePlayback || camera == -1)
        return false;
    CTreeNode* entry = current->GetRecorderEntry();
    CTreeNode* cameras = node(entry, "CameraList");
    if (!cameras)
        return false;
    // The loop doubles as the range check: with four cameras in the list, camera 5 matches no
    // index and the result is false.
    for (int i = 0; i < cameras->childCount(); ++i)
        if (i == camera)
            return !ox::textAt(cameras->childAt(i), "SerialCommandFile").empty();
    return false;
}

// Without activate the frame is neither raised nor given the focus, but in full view it still gets
// the stay-on-top flag.
void CMainFrame::bringToTop(bool activate)
{
    if (activate) {
        raise();
        activateWindow();
    }
    // Outside full view the window only ends at the top; in full view it
    // stays above the others.
    if (m_fullView && !(windowFlags() & Qt::WindowStaysOnTopHint)) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        show(); // changing the flags hides the window
    }
}

// Brings the frame forward for an event, unless its split is shown in a window outside the frame.
// The ActivateOxlen setting, on when absent, decides whether the frame also takes the focus.
void CMainFrame::activateForEvent(int split)
{
    if (m_splits.IsShownOutside(split))
        return;
    const bool activate = ox::intAt(foreignPrograms(), "ActivateOxlen", 1) != 0;
    // The window is restored before it is raised, since raising alone does not bring back a
    // minimised window.
    if (!m_fullView && isMinimized())
        showNormal();
    bringToTop(activate);
    if (!m_fullView && activate)
        setFocus();
}

// Opens a live camera or a recorded track in a split: choose the split, find the recorder,
// connect, then write the view settings into the split's node. The tree lock is taken by hand
// because it has to be released around calls that connect, change the mode or wait, so each early
// return must pair with the lock state at that point.
void CMainFrame::externalConnect(const CNotificationRecord& record)
{
    const bool live = record.code == eOxCE_Live;
    sdk("eOxCE_Live or eOxCE_Track Recorder (" + record.recorderName + ") wanted Split (" +
        std::to_string(record.SplitIndex()) + ")");
    // A track event opens a recorder track: it needs that right too.
    if (!CSecurity::instance().hasRight("Recht - Zu Rekorder verbinden") ||
        (!live && !CSecurity::instance().hasRight("Recht - Rekorderspur oeffnen")))
        return;
    CDataTree& t = tree();
    t.lock();
    int split = m_splits.GetForeignSplit();
    // A negative foreign split ends the event here, even when the record names a split of its own.
    if (split < 0) {
        t.unlock();
        return;
    }
    if (record.hasSplit)
        split = record.SplitIndex();
    if (split < 0) {
        t.unlock();
        return;
    }
    m_splits.SelectSplit(split);
    std::string name = record.recorderName;
    // A trailing "$$" is not part of the name under which the recorder is listed: "North$$" is
    // looked up as "North".
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "$$") == 0)
        name.resize(name.size() - 2);
    CTreeNode* recorder = t.findItemByText(node(t.root(), "Programm/RecorderList"), "Name", name.c_str());
    if (!recorder) {
        // The lock is given back before the message is shown, so that the tree is not held while
        // the user reads it.
        t.unlock();
        showNotFound(name);
        return;
    }
    // An incoming alarm: a recorder that has to be dialled keeps the dial-up
    // line for itself (the recorder called, the line is up).
    bool dialUpReserved = false;
    if (record.flag) {
        CRasLink* link = CRasLink::instance();
        if (link && link->needsDial(name.c_str()))
            dialUpReserved = link->reserve(name.c_str());
    }
    const bool zentrix = ox::intAt(recorder, "Zentrix/PreferZentrix") == 1 && ox::intAt(recorder, "isHybrid") == 0;
    CTreeNode* splitNode = m_splits.GetCurrentSplitNode();
    CSplitWnd* current = m_splits.GetCurrentSplit();
    // A backup in progress in this split is ended before the split is reused: DoBackup is set to
    // -1 and flushed first, and then the backup command runs with the tree unlocked.
    if (current && current->operationMode == kModeBackup && ox::intAt(splitNode, "Backup/DoBackup") > 0) {
        setIntAt(splitNode, "Backup/DoBackup", -1, true);
        t.flushChanges();
        t.unlock();
        OnCommand(kCmdBackup);
        t.lock();
    }
    if (zentrix) {
        const std::string ip = ox::textAt(recorder, "IP");
        // If a split already holds a Zentrix connection to the same IP, the first such split is
        // used in place of the one asked for.
        for (int i = 0; i < kSplitWindowCount; ++i) {
            CTreeNode* other = m_splits.GetSplitNode(i);
            if (ox::textAt(other, "Connection/IP") == ip && ox::intAt(other, "State") == kSplitStateZentrix) {
                m_splits.SelectSplit(i);
                break;
            }
        }
    }
    // The selection may have moved in the loop above, so the node and the window are fetched
    // again.
    splitNode = m_splits.GetCurrentSplitNode();
    current = m_splits.GetCurrentSplit();
    sdk(std::string(live ? "eOxCE_Live" : "eOxCE_Track") + " in Split (" + std::to_string(m_splits.GetCurrentIndex()) +
        ") Recorder (" + name + ") Zentrix (" + std::to_string(zentrix ? 1 : 0) + ")");
    // This must be read before Connect, which replaces the connection that the comparison is
    // about. It is used at the very end of the track branch.
    const bool sameRecorder = ox::intAt(splitNode, "State") == kSplitStateRecorder && ox::textAt(splitNode, "Connection/Name") == name;
    if (!zentrix && dialUpReserved)
        setIntAt(splitNode, "Connection/mightBeShortTimeOut", 1, false);
    t.unlock();
    sdk("##### ConnectToRecorder: " + name + " (pr=" + std::to_string(zentrix ? 1 : 0) + ")");
    // Connect runs without the tree lock. On failure the method returns with the lock already
    // released, so there is nothing to undo here.
    if (!current || !current->Connect(name, zentrix, 0)) {
        showNotFound(name);
        return;
    }
    t.lock();
    splitNode = m_splits.GetCurrentSplitNode();
    if (!live) {
        setIntAt(splitNode, "View/DenoiseOperation/Command", kDenoiseStrength, true);
        if (CTreeNode* n = node(splitNode, "View/DenoiseOperation/StrengthAdjust")) {
            n->setDouble(-1.0);
            n->notifyChanged();
        }
    }
    if (record.flag)
        setIntAt(splitNode, "View/IconFlags", 5, true);
    // SetOperationMode is called unlocked too; the split's values are written after it, under a
    // fresh lock.
    t.unlock();
    SetOperationMode(zentrix ? kModeZentrix : kModeNormal);
    t.lock();
    if (zentrix) {
        setIntAt(splitNode, "View/PictureMode", moxial::ePictureModeNone, false);
        setTextAt(splitNode, "View/ZentrixInfo", "");
        setIntAt(splitNode, "View/ZentrixGFX", 0, false);
    }
    if (live) {
        sdk("eOxCE_Live Live Camera (" + std::to_string(record.number) + ")");
        const bool mpeg = ox::intAt(splitNode, "Connection/isMPEG") != 0;
        // On an MPEG connection camera -1 is turned into camera 0, while other connections keep
        // the -1. Camera and mode are stored quietly here and announced later, when both are set.
        setIntAt(splitNode, "Cameras", mpeg && record.number == -1 ? 0 : record.number, false);
        setIntAt(splitNode, "Mode", kSplitModeLive, false);
        setIntAt(splitNode, "Live/Quality", ox::intAt(foreignPrograms(), "Quality"), true);
        const int32_t recordMode = ox::intAt(foreignPrograms(), "RecordMode");
        if (recordMode == 1 && split >= 0 && split < 32) {
            const int index = m_splits.GetCurrentIndex();
            // The mask has one bit for each split: index 3 gives 1 << 3 = 8. It uses the index now
            // selected, which may differ from the requested split after the Zentrix search.
            setIntAt(t.root(), "Runtime/General/Tracks/Shoot", static_cast<int32_t>(1u << index), true);
            setIntAt(t.root(), "Runtime/General/Tracks/bShootNextPicture", 1, true);
        } else if (recordMode == 2) {
            // Mirroring is switched on outside the lock, which is taken again for the writes that
            // follow.
            t.unlock();
            current->ToggleMirror(true);
            t.lock();
        }
        CTreeNode* cameras = node(recorder, "CameraList");
        if (record.flag && cameras && record.number >= 0 && record.number < cameras->childCount()) {
            // The stored preset counts from one, so 5 becomes index 4, and 0 becomes -1, which
            // means that no preset is driven to.
            const int32_t preset = ox::intAt(cameras->childAt(record.number), "Preset") - 1;
            if (preset >= 0) {
                // Camera and mode are announced and flushed before the wait, so that the change to
                // the live camera is under way when the preset command follows half a second
                // later. The tree is unlocked meanwhile, but the calling thread is blocked.
                announce(splitNode, "Cameras");
                announce(splitNode, "Mode");
                t.flushChanges();
                t.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                current->GoToCameraPreset(preset);
                t.lock();
            }
        }
    } else {
        // A track ID of -1 means the track is given by name. The stored ID is first set to -1, so
        // a name that is not found does not leave an older track's ID behind.
        if (record.trackId == -1) {
            sdk("eOxCE_Track Track by name (" + record.trackName + ")");
            setIntAt(splitNode, "Connection/TrackID", -1, false);
            if (CTreeNode* track = findTrack(recorder, record.trackName))
                setIntAt(splitNode, "Connection/TrackID", ox::intAt(track, "TrackID"), false);
            if (zentrix)
                setTextAt(splitNode, "Zentrix/TrackToOpen", record.trackName);
        } else {
            sdk("eOxCE_Track Track TrackID (" + std::to_string(record.trackId) + ")");
            setIntAt(splitNode, "Connection/TrackID", record.trackId, false);
        }
        sdk("eOxCE_Track Track camera (" + std::to_string(record.number) + ")");
        if (record.time != 0) {
            const CTimeStamp time(record.time);
            sdk("eOxCE_Track Track time (" + std::string(time.formatDate(0).str()) + " " +
                time.formatTime(true).str() + ")");
        } else {
            sdk("eOxCE_Track Track time (last)");
        }
        setIntAt(splitNode, "TrackPlayerAccess", zentrix ? 1 : 0, false);
        setIntAt(splitNode, "useDB", 0, false);
        // Cameras are a bit mask here, not a number as in the live branch: -1 selects all 24
        // (0xFFFFFF), camera 5 gives 32, and a number of 24 or more gives 0.
        const int32_t cameras = record.number == -1                         ? 0xFFFFFF
                                : record.number >= 0 && record.number < 24 ? (1 << record.number)
                                                                            : 0;
        setIntAt(splitNode, "Cameras", cameras, false);
        if (zentrix)
            setIntAt(splitNode, "Zentrix/SetCameras", cameras, false);
        setIntAt(splitNode, "Mode", kSplitModePlayback, false);
        // Time 0 stands for no given time, and playback then goes to the end of the track.
        setIntAt(splitNode, "Command", record.time != 0 ? moxial::eCmdGoToTime : moxial::eCmdTrackEnd, true);
        if (zentrix)
            setInt64At(splitNode, "Zentrix/SetTrackTimePos", record.time, false);
        setInt64At(splitNode, "TrackInfo/TimePosition", record.time, false);
        setInt64At(splitNode, "TrackMinTime", 0, true);
        setInt64At(splitNode, "TrackMaxTime", 0, true);
        setIntAt(splitNode, "CommandFlag", 0, false);
        // Track ID and time position were stored without notice above; they are announced now that
        // the values belonging to them are complete.
        announce(splitNode, "Connection/TrackID");
        announce(splitNode, "TrackInfo/TimePosition");
        if (sameRecorder)
            announce(splitNode, "SearchFilter");
    }
    // Both branches end here. A live event that drove to a preset has announced these two once
    // already.
    announce(splitNode, "Cameras");
    announce(splitNode, "Mode");
    t.flushChanges();
    t.unlock();
}

void CMainFrame::externalVirtualWalk(const CNotificationRecord& record)
{
    const std::string name = record.ArgText();
    sdk("eOxCE_SetVirtualWalk (" + name + ")");
    if (!CSecurity::instance().hasRight("Recht - Virtuellen Rundgang starten"))
        return;
    if (record.hasSplit && record.SplitIndex() >= 0)
        m_splits.SelectSplit(record.SplitIndex());
    // The split is disconnected before the name is looked up, so it ends up disconnected even if
    // there is no such tour.
    m_splits.DisconnectSelected();
    {
        TreeLock lock(tree());
        CTreeNode* tour = node(node(tree().root(), "Programm/VirtualWalkList"), name.c_str());
        // The lookup takes a path, so a name containing '/' could reach a node deeper than the
        // tours themselves. Such names and empty ones are refused.
        if (!tour || name.empty() || name.find('/') != std::string::npos)
            return;
        CTreeNode* splitNode = m_splits.GetCurrentSplitNode();
        setTextAt(splitNode, "VirtualWalk/Name", name);
        setTextAt(splitNode, "VirtualWalk/CommandLine", ox::textAt(tour, "LastCommand"));
        setIntAt(splitNode, "InvalidateMe", 1, true);
        announce(splitNode, "VirtualWalk/Name");
        announce(splitNode, "VirtualWalk/CommandLine");
        tree().flushChanges();
    }
    // The block above has released the lock by now, and the tour's name and command line are in
    // the tree before the mode changes and step 0 runs.
    SetOperationMode(kModeTour);
    m_splits.RunTourStep(m_splits.GetCurrentIndex(), 0);
}

// Handles the queued events in order. The first call is made even with an empty queue, which still
// refreshes the connection list.
void CMainFrame::OnExternalControlEvents()
{
    OnExternalControlEvent();
    for (int taken = 1; m_sharedBlocks && m_sharedBlocks->notification().GetCount() > 0; ++taken) {
        // After kCapacity events the rest is left to a queued call of this method, so a sender
        // that keeps refilling the queue cannot hold up the event loop. Counting starts at 1
        // because one event was handled before the loop.
        if (taken >= COxlenNotification::kCapacity) {
            QMetaObject::invokeMethod(this, &CMainFrame::OnExternalControlEvents, Qt::QueuedConnection);
            return;
        }
        OnExternalControlEvent();
    }
}

// Takes one record from the queue, brings the frame forward if the code asks for it, and hands the
// record to the handler for its subject.
void CMainFrame::OnExternalControlEvent()
{
    refreshConnectionList(m_splits);
    if (!m_sharedBlocks)
        return;
    COxlenNotification& block = m_sharedBlocks->notification();
    if (block.GetCount() <= 0)
        return;
    if (block.PeekEventCode(0) == eOxCE_ForeignNotify) {
        // A run of equal notifications at the head is reduced to its last one: of three in a row,
        // two are removed and the third is taken below. The run ends at the first different code,
        // so the order of other events is kept.
        while (block.GetCount() > 1 && block.PeekEventCode(1) == eOxCE_ForeignNotify) {
            block.RemoveFirst();
            sdk("removed Foreign Notify");
        }
    }
    CNotificationRecord record;
    if (!block.TakeFirst(record))
        return;
    // The short-circuit saves the camera check and its tree lock for codes that do not need it.
    const bool control = ExternalCodeNeedsCameraControl(record.code) && cameraControlFlag();
    int split = m_splits.GetForeignSplit();
    // A split named in the record replaces the foreign split, even when its index is out of range
    // and comes back as -1.
    if (record.hasSplit)
        split = record.SplitIndex();
    if (ExternalCodeActivates(record.code))
        activateForEvent(split);
    switch (ExternalSubjectOf(record.code)) {
    case ExternalSubject::eConnection: externalConnection(record, split); break;
    case ExternalSubject::eWindow: externalWindow(record); break;
    case ExternalSubject::eLayout: externalLayout(record); break;
    case ExternalSubject::eSelection: externalSelection(record); break;
    case ExternalSubject::eCamera: externalCamera(record, control); break;
    case ExternalSubject::ePanels: externalPanels(record); break;
    case ExternalSubject::eNotify: externalNotify(record); break;
    case ExternalSubject::eNone: break;
    }
}

// A record without a usable split leaves the selection as it is, so the event then applies to the
// split already selected.
void CMainFrame::selectGivenSplit(const CNotificationRecord& record)
{
    if (record.hasSplit && record.SplitIndex() >= 0)
        m_splits.SelectSplit(record.SplitIndex());
}

void CMainFrame::externalConnection(const CNotificationRecord& record, int split)
{
    switch (record.code) {
    case eOxCE_Track:
    case eOxCE_Live: externalConnect(record); break;
    case eOxCE_Preset:
        sdk("eOxCE_Preset (" + record.ArgText() + ")");
        ApplyPreset(record.ArgText());
        break;
    case eOxCE_TrackMirror:
    case eOxCE_TrackShoot: {
        const bool mirror = record.code == eOxCE_TrackMirror;
        sdk(std::string(mirror ? "eOxCE_TrackMirror (" : "eOxCE_TrackShoot (") + std::to_string(split) + ")");
        if (split >= 0) {
            m_splits.SelectSplit(split);
            OpenStoredTrack(mirror ? StoredTrack::eMirror : StoredTrack::eShoot);
        }
        break;
    }
    case eOxCE_SetTrackCommand:
        sdk("eOxCE_SetTrackCommand (" + std::to_string(record.ArgInt(212)) + ", " + std::to_string(record.ArgInt(216)) +
            ")");
        // The split is selected first because the playback call is not told which split to act on.
        // The close event below relies on the same order.
        selectGivenSplit(record);
        ExternalPlaybackControl(record.ArgInt(212), record.ArgInt(216), record.time);
        break;
    case eOxCE_CloseConnection:
        sdk("eOxCE_CloseConnection");
        selectGivenSplit(record);
        m_splits.DisconnectSelected();
        break;
    case eOxCE_SetVirtualWalk: externalVirtualWalk(record); break;
    case eOxCE_OpenFileTrack:
        sdk("eOxCE_OpenFileTrack (" + record.ArgText() + ")");
        if (CSecurity::instance().hasRight("Recht - Spur von Festplatte oeffnen"))
            m_splits.OpenTrackPathSelected(record.ArgText());
        break;
    default: break;
    }
}

void CMainFrame::externalWindow(const CNotificationRecord& record)
{
    switch (record.code) {
    case eOxCE_OxlenOnTop:
        sdk("eOxCE_OxlenOnTop");
        if (isMinimized())
            showNormal();
        // An explicit request to come to the top activates the frame whatever the ActivateOxlen
        // setting says.
        bringToTop(true);
        break;
    case eOxCE_SetOxlenMode: {
        // arg[1] is record offset 213, since the argument area starts at 212. The four window
        // values follow as 32-bit numbers from offset 216.
        const bool borderless = record.arg[1] != 0;
        sdk("eOxCE_SetOxlenMode fullView (" + std::to_string(borderless ? 1 : 0) + ")");
        SetWindowMode(borderless, record.ArgInt(216), record.ArgInt(220), record.ArgInt(224),
                      record.ArgInt(228));
        break;
    }
    case eOxCE_SetOxlenToBack:
        sdk("eOxCE_SetOxlenToBack");
        lower();
        break;
    case eOxCE_CloseOxlen:
        sdk("eOxCE_CloseOxlen");
        PostFrameCommand(kCmdCloseApp);
        break;
    case eOxCE_RegisterInfoWindow:
        if (m_instanceInfo)
            m_instanceInfo->registerWindow(record.number);
        break;
    default: break;
    }
}

void CMainFrame::externalLayout(const CNotificationRecord& record)
{
    const int given = record.SplitIndex(); // -1 without a split or out of range
    switch (record.code) {
    case eOxCE_SetUDSMNumber:
        sdk("eOxCE_SetUDSMNumber Idx(" + std::to_string(record.number) + ")");
        m_splits.SetUserLayoutCount(record.number);
        PlaceControlPanel();
        // The current split's mode is set again to the same value, so that what depends on it is
        // applied to the new layout.
        if (CSplitWnd* current = m_splits.GetCurrentSplit())
            SetOperationMode(current->operationMode);
        break;
    case eOxCE_SetUDSMAbsolute: {
        const int cell = record.ArgInt(228);
        sdk("eOxCE_SetUDSMAbsolute Idx(" + std::to_string(cell) + ")");
        // Positions refer to the frame's own area, or to the whole primary screen when splits may
        // lie outside the frame.
        QRect r = rect();
        if (COptionParser::instance().hasOption("SplitOutside"))
            if (QScreen* screen = QGuiApplication::primaryScreen())
                r = screen->geometry();
        // QRect::right() and bottom() are the last pixel inside, so 1 is added to get the outer
        // edge: a width of 1920 from 0 has right() 1919 and passes 1920. The layout is applied
        // again just when the cell was accepted.
        if (m_splits.SetUserSplitAbsolute(cell, record.ArgInt(216), record.ArgInt(220), record.ArgInt(224), r.left(),
                                          r.top(), r.right() + 1, r.bottom() + 1))
            m_splits.SetLayout(m_splits.layoutType(), false);
        PlaceControlPanel();
        break;
    }
    case eOxCE_SetUDSMRelative:
        sdk("eOxCE_SetUDSMRelative Idx(" + std::to_string(record.number) + ")");
        // The three doubles lie back to back, eight bytes each, at offsets 212, 220 and 228.
        if (m_splits.SetUserSplitRelative(record.number, argDouble(record, 212), argDouble(record, 220), argDouble(record, 228)))
            m_splits.SetLayout(m_splits.layoutType(), false);
        break;
    case eOxCE_SetSplitHandle:
        sdk("eOxCE_SetSplitHandle " + std::to_string(given));
        if (!record.hasSplit || given < 0)
            break;
        // The window belongs to another process and may have closed while the record waited, so
        // its existence is checked at the time of use.
        if (!oxp::x11WindowExists(static_cast<uint32_t>(record.number))) {
            sdk("eOxCE_SetSplitHandle invalid handle");
            break;
        }
        // The cast through uint32_t keeps a window ID with its top bit set from being
        // sign-extended in a wider handle type.
        m_splits.AttachOutsideWindow(m_host, given, static_cast<WindowHandle>(static_cast<uint32_t>(record.number)));
        break;
    case eOxCE_ReleaseSplitHandle:
        sdk("eOxCE_ReleaseSplitHandle " + std::to_string(given));
        if (!record.hasSplit || given < 0)
            break;
        m_splits.SelectSplit(given);
        // Handle 0 ends the split's tie to the outside window.
        m_splits.AttachOutsideWindow(m_host, given, 0);
        break;
    default: break;
    }
}

void CMainFrame::externalSelection(const CNotificationRecord& record)
{
    switch (record.code) {
    case eOxCE_SetSingleSelection:
        sdk("eOxCE_SetSingleSelection (" + std::to_string(record.SplitIndex()) + ")");
        selectGivenSplit(record);
        break;
    case eOxCE_SetMultiSelection:
        sdk("eOxCE_SetMultiSelection (" + std::to_string(record.number) + ")");
        m_splits.AddToSelection(static_cast<uint32_t>(record.number));
        break;
    case eOxCE_SetSplitSync:
        sdk("eOxCE_SetSplitSync " + std::to_string(record.number));
        m_splits.SyncSplits(record.number != 0 ? 1 : 0, true);
        break;
    default: break;
    }
}

void CMainFrame::externalCamera(const CNotificationRecord& record, bool control)
{
    switch (record.code) {
    case eOxCE_SetCameraPreset:
    case eOxCE_StoreCameraPreset: {
        const bool recall = record.code == eOxCE_SetCameraPreset;
        sdk(std::string(recall ? "eOxCE_SetCameraPreset (" : "eOxCE_StoreCameraPreset (") +
            std::to_string(record.ArgInt(212)) + ")");
        // Recalling a preset needs camera control alone; storing one also needs the user right. A
        // refused event breaks off before the selection is touched.
        if (!control || (!recall && !CSecurity::instance().hasRight("Recht - Kamerapresets speichern")))
            break;
        selectGivenSplit(record);
        if (recall)
            subPanels().ChosePreset(record.ArgInt(212));
        else
            subPanels().SetPreset(record.ArgInt(212));
        break;
    }
    case eOxCE_SetCameraDirection: {
        const int32_t direction = record.ArgInt(212);
        sdk("eOxCE_SetCameraDirection (" + std::to_string(direction) + ", " + std::to_string(record.ArgInt(216)) + ")");
        if (!control)
            break;
        selectGivenSplit(record);
        // The command file is loaded after the split is selected and before the command is sent,
        // since it has to suit the camera of that split.
        subPanels().LoadCameraCommandFile();
        // A direction with no matching command yields 0, and nothing is sent.
        if (const int32_t command = CameraDirectionCommand(direction))
            subPanels().CameraDoButtonCommand(command, record.ArgInt(216) != 0);
        break;
    }
    case eOxCE_SetRelais:
        sdk("eOxCE_SetRelais (" + std::to_string(record.ArgInt(212)) + ", " + std::to_string(record.ArgInt(216)) + ")");
        // Relays do not depend on the camera control flag; a user right of their own guards them.
        if (!CSecurity::instance().hasRight("Recht - Relais abfragen"))
            break;
        selectGivenSplit(record);
        if (CSplitWnd* current = m_splits.GetCurrentSplit())
            current->SetRelay(record.ArgInt(212), record.ArgInt(216) != 0);
        break;
    default: break;
    }
}

// Looks the keyword up and routes the command by its group. Panel and backup commands are dropped
// when the current split's mode does not fit them, and an unknown keyword has no effect beyond the
// log line.
void CMainFrame::externalHotKey(const std::string& keyword)
{
    sdk("eOxCE_TriggerHotKey " + keyword);
    int32_t group = 0;
    int32_t command = 0;
    if (!CHotKeyTable::instance().FindByKeyword(keyword, group, command))
        return;
    CSplitWnd* current = m_splits.GetCurrentSplit();
    const int32_t mode = current ? current->operationMode : 0;
    IMainPanel* panel = m_host ? m_host->panel() : nullptr;
    switch (group) {
    case kHotKeyProgram:
    case kHotKeyAction:
    case kHotKeyRecorder:
    case kHotKeySplit: PostFrameCommand(command); break;
    case kHotKeyMainPanel:
        if ((mode == kModeNormal || mode == kModeZentrixTrack) && panel)
            panel->DoButtonCommand(command, false);
        break;
    case kHotKeyCamera:
        subPanels().LoadCameraCommandFile();
        // Of the camera group, just the command for leaving the camera view reaches the main
        // panel; for the others the command file is loaded and nothing more happens.
        if (command == kCmdLeaveCamera && panel)
            panel->DoButtonCommand(kCmdLeaveCamera, true);
        break;
    case kHotKeyBackup:
        // Backup commands need backup mode, except the filter command, which also works in the
        // normal and Zentrix track modes.
        if (mode == kModeBackup || ((mode == kModeNormal || mode == kModeZentrixTrack) && command == kCmdFilter))
            subPanels().BackupDoButtonCommand(command, false);
        break;
    default: break;
    }
}

void CMainFrame::externalPanels(const CNotificationRecord& record)
{
    switch (record.code) {
    case eOxCE_TriggerHotKey: externalHotKey(record.ArgText()); break;
    case eOxCE_SetBackupRange:
        // Two 64-bit values at offsets 212 and 220 are followed directly by a 32-bit one at 228.
        subPanels().SetBackupRange(argInt64(record, 212), argInt64(record, 220), record.ArgInt(228));
        break;
    case eOxCE_SetCameraNameExternal: {
        int target = m_splits.GetForeignSplit();
        if (record.hasSplit) {
            // This event carries its split at offset 236 instead of where the others do. A value
            // outside the range becomes -1 and does not fall back to the foreign split.
            const int32_t v = record.ArgInt(236);
            target = v >= 0 && v < kSplitWindowCount ? v : -1;
        }
        sdk("eOxCE_SetCameraNameExternal Split " + std::to_string(target) + " Flag " + std::to_string(record.flag) +
            " Name " + record.recorderName);
        CSplitWnd* wnd = m_splits.GetSplit(target);
        // The title text travels in the record's recorderName field, and flag tells whether it is
        // set or not.
        if (wnd && wnd->picture())
            wnd->picture()->SetSplitTitle(record.flag != 0, CRefString(record.recorderName.c_str()));
        break;
    }
    default: break;
    }
}

void CMainFrame::externalNotify(const CNotificationRecord& record)
{
    sdk("eOxCE_ForeignNotify");
    if (m_host)
        m_host->update();
    if (record.kind == 2 || record.kind == 3) {
        RepublishLists();
        // The blocks are known to be present here, because OnExternalControlEvent returns early
        // without them. The sharing process gets its message after republishing has been started,
        // and an ID of 0 or less means there is nobody to tell.
        const int32_t peer = m_sharedBlocks->notification().GetParticipant(COxlenNotification::kParticipantSharer);
        if (peer > 0)
            oxp::postProcessMessage(peer, kShareRecorderMessage, 0, 0);
    }
}

} // namespace ox
