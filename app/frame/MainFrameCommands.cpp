// The main frame's commands on the splits: disconnect, mirror, information,
// picture processing, relays, full pictures, sensor grid, wavelet-board and
// decoder-channel outputs, track recording, camera control and the playback
// control of external control events.
#include <QDesktopServices>
#include <QUrl>

#include <cmath>
#include <iterator>
#include <string>

#include "ui/DialogHost.h"
#include "core/tree/SplitState.h"
#include "app/frame/MainFrame.h"
#include "ui/FrameCommand.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/external/PluginHost.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "protocol/SplitCommands.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/PictureOutput.h"
#include "tracks/records/GopIndex.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Decoder channel commands are numbered in blocks of this size, one block per output mode, so the
// offset of an id divides into mode and channel.
constexpr int32_t kChannelCount = 10;

// The kinds of an external playback control past the panel's buttons.
enum ExternalPlayback : int32_t {
    kPlaybackSeekBy = 9,          // milliseconds from the shown picture
    kPlaybackPreviousChange = 10,
    kPlaybackNextChange = 11,
    kPlaybackDelay = 12,          // the play delay of the split
    kPlaybackSeekTo = 13,         // a time in milliseconds
    kPlaybackSpeed = 14,          // fast play speed, 0 to 100
};

// Exponent per unit of external speed, counted from the middle value 50. The range 0 to 100
// therefore covers factors from exp(-2), about 0.14, to exp(2), about 7.4.
constexpr double kFastPlayStep = 0.04;

CDataTree& tree()
{
    return CDataTree::instance();
}

bool hasRight(const char* right)
{
    return CSecurity::instance().hasRight(right);
}

// Writes an integer below base and notifies in one step. A null base or a path that does not exist
// is passed over silently, so callers need not check the split node first. The callers hold the
// tree lock.
void setNotify(CTreeNode* base, const char* path, int32_t v)
{
    if (CTreeNode* n = base ? findNodeByPath(base, path) : nullptr)
        n->setIntNotify(v);
}

// The playback delay step of a stream connection for a delay value.
int32_t streamDelayStep(int32_t value)
{
    // The rows are sorted by rising upper bound and the first one that fits wins, so a new row has
    // to keep that order. A value of 20 passes 4, 7 and 15 and stops at 30, giving -1. Anything up
    // to 4, negative values included, gives -4, and anything above 410 gives 4.
    static const struct {
        int32_t upTo, step;
    } steps[] = {{4, -4}, {7, -3}, {15, -2}, {30, -1}, {60, 0}, {120, 1}, {240, 2}, {410, 3}};
    for (const auto& s : steps)
        if (value <= s.upTo)
            return s.step;
    return 4;
}

} // namespace

// Tells whether a running backup of the current split forbids the action, and shows the user the
// message itself when it does. Callers put it last in their conditions, so the message does not
// appear when a right is already missing. A split in backup mode whose DoBackup is not positive
// does not block.
bool CMainFrame::CheckBackupRunning()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current || current->operationMode != kModeBackup)
        return false;
    {
        // The lock ends with this block, before the message box opens. The dialogs of this code
        // follow the same pattern: copy what is needed under the lock, release it, then wait for
        // the user, so the tree is not blocked meanwhile.
        TreeLock lock(tree());
        if (ox::intAt(m_splits.GetCurrentSplitNode(), "Backup/DoBackup") <= 0)
            return false;
    }
    showMessage(Translate("Es wird gerade ein Backup durchgefuehrt!\nBeenden Sie zuerst das Backup."),
                Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    return true;
}

// Switches picture processing of the current split on or off. On the way in, the running picture
// source is halted first: a live split loses its camera, a playing one gets a stop command. On the
// way out nothing is restarted here, the split just goes back to normal mode.
void CMainFrame::ToggleOperationMode3()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (current && current->operationMode == kModePictureProcessing) {
        SetOperationMode(kModeNormal);
        return;
    }
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        if (ox::intAt(split, "Mode") == kSplitModeLive)
            setNotify(split, "Cameras", -1);
        else if (ox::intAt(split, "Mode") == kSplitModePlayback)
            setNotify(split, "Command", moxial::eCmdStop);
        // Flushed while the lock is still held, so the halt is on its way before the operation
        // mode changes.
        tree().flushChanges();
    }
    SetOperationMode(kModePictureProcessing);
}

// Switches camera control of the current split on or off. Entering decides from the camera's
// serial command file whether digital PTZ applies, and leaving stops a dome that is under such
// control.
void CMainFrame::OpenCameraControl()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current)
        return;
    if (current->operationMode == kModeCameraControl) {
        bool stop = false;
        int32_t state = 0;
        {
            TreeLock lock(tree());
            CTreeNode* split = m_splits.GetCurrentSplitNode();
            // Both conditions are needed for a stop: digital PTZ is switched on and UTCState
            // differs from -1.
            stop = ox::intAt(split, "Velkor/DigitalPTZ") > 0 && ox::intAt(split, "Velkor/UTCState") != -1;
            state = ox::intAt(split, "State");
        }
        if (stop)
            current->StopDomeControl(true);
        // The mode to return to depends on the connection, as a Zentrix split has its own basic
        // mode.
        SetOperationMode(state == kSplitStateZentrix ? kModeZentrix : kModeNormal);
        return;
    }
    bool reset = false;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        const int32_t camera = ox::intAt(split, "Cameras");
        CTreeNode* entry = m_splits.GetRecorderEntry(m_splits.GetCurrentIndex(), false);
        CTreeNode* list = entry ? entry->findChild("CameraList") : nullptr;
        // The camera index is checked before it is used on the list, because it can be -1, for
        // instance after picture processing was entered from live mode. Without an item there is
        // no command file, and the PTZ setting stays as it was.
        CTreeNode* item = list && camera >= 0 && camera <= 23 ? list->childAt(camera) : nullptr;
        CTreeNode* file = item ? item->findChild("SerialCommandFile") : nullptr;
        if (file) {
            // The text of the command file decides: if it contains this word, digital PTZ is
            // switched on and the zoom set to -1, otherwise PTZ is switched off. A camera without
            // a command file entry changes neither value.
            if (ox::textOf(file).find("Tamrin") != std::string::npos) {
                if (CTreeNode* n = findNodeByPath(split, "Velkor/DigitalPTZ"))
                    n->setInt(1);
                if (CTreeNode* n = findNodeByPath(split, "Velkor/Zoom"))
                    n->setInt(-1);
                reset = true;
            } else if (CTreeNode* n = findNodeByPath(split, "Velkor/DigitalPTZ")) {
                n->setInt(0);
            }
        }
    }
    // The reset waits until the tree lock is released, and comes before the mode change so that
    // camera control starts from a fresh dome state.
    if (reset)
        current->ResetDomeState();
    SetOperationMode(kModeCameraControl);
}

// Sends the current split to the wavelet board, or takes it off again when the same split and mode
// are already shown. With split 2 and mode 1 stored, choosing mode 1 on split 2 writes -1 as the
// split, while mode 0 keeps split 2 and just changes the mode.
void CMainFrame::SetWaveletBoardOutput(int32_t mode)
{
    TreeLock lock(tree());
    CTreeNode* board = findNodeByPath(tree().root(), "Runtime/General/WaveletBoard");
    if (!board)
        return;
    // The old pair is read before anything is written, since the comparison below needs both
    // former values.
    const int32_t split = ox::intAt(board, "Split");
    const int32_t oldMode = ox::intAt(board, "Mode");
    const int32_t current = m_splits.GetCurrentIndex();
    setNotify(board, "Mode", mode);
    setNotify(board, "Split", split == current && oldMode == mode ? -1 : current);
    tree().flushChanges();
}

// Works like the wavelet board output, but for one of several display channels, and keeps the
// former assignment in PrevMode and PrevSplit. A channel without an entry in the tree is ignored.
void CMainFrame::SetDecoderChannelOutput(int32_t channel, int32_t mode)
{
    TreeLock lock(tree());
    CTreeNode* channels = findNodeByPath(tree().root(), "Runtime/General/DecoderBoards/DisplayChannels");
    CTreeNode* item = channels ? channels->childAt(channel) : nullptr;
    if (!item)
        return;
    const int32_t split = ox::intAt(item, "Split");
    const int32_t oldMode = ox::intAt(item, "Mode");
    const int32_t current = m_splits.GetCurrentIndex();
    if (CTreeNode* n = item->findChild("PrevMode"))
        n->setInt(oldMode);
    if (CTreeNode* n = item->findChild("PrevSplit"))
        n->setInt(split);
    if (CTreeNode* n = item->findChild("Split"))
        n->setInt(split == current && oldMode == mode ? -1 : current);
    if (CTreeNode* n = item->findChild("Mode"))
        n->setInt(mode);
    // The values above are set without notification, and the list and the item are announced
    // afterwards. Whoever reacts then finds split, mode and former values complete, not half of a
    // change.
    channels->notifyChanged();
    item->notifyChanged();
    tree().flushChanges();
}

// Starts or stops recording of one track, or of all tracks when trackId is -1. The command itself
// carries no track, so the track and the on/off value must be in the tree and flushed before it is
// sent.
void CMainFrame::setTrackRecording(int32_t trackId, int32_t enable)
{
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        setNotify(split, "MoxialData/TrackID", trackId);
        setNotify(split, "MoxialData/EnableRecording", enable);
        tree().flushChanges();
    }
    m_splits.SendCommandSelected(moxial::eCmdEnableRecording, 0);
}

// Runs a control event that comes from outside the panel. Button kinds are sent on directly, delay
// and speed are written to the tree under the lock, and seeks and change searches run after the
// lock is released. Unknown kinds do nothing.
void CMainFrame::ExternalPlaybackControl(int32_t kind, int32_t value, int64_t timeMs)
{
    // Kinds 0 to 8 are the panel's playback buttons.
    static const int32_t kCommands[] = {moxial::eCmdStop,       moxial::eCmdTrackBegin,  moxial::eCmdTrackEnd,
                                        moxial::eCmdFastPlay,   moxial::eCmdFastPlayForward,   moxial::eCmdPlayReverse,
                                        moxial::eCmdPlayForward, moxial::eCmdPictureBack, moxial::eCmdPictureForward};
    // The position in the table is the external number, so reordering or inserting entries would
    // change what callers get. The table has nine entries, which makes 9, kPlaybackSeekBy, the
    // first kind handled further down.
    if (kind >= 0 && kind < static_cast<int32_t>(std::size(kCommands))) {
        m_splits.SendCommandSelected(kCommands[kind], 0);
        return;
    }
    auto seek = [this](int64_t ms) {
        // Control events count in milliseconds, time stamps are built from microseconds.
        m_splits.SeekSelected(CTimeStamp::fromUs(ms * 1000), 0);
    };
    int64_t position = 0;
    bool playing = false;
    bool stream = false;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        // Playing here means connected and in playback mode. A stopped picture in playback mode
        // counts as well, since the running command is not looked at.
        playing = ox::intAt(split, "State") != 0 && ox::intAt(split, "Mode") == kSplitModePlayback;
        stream = ox::intAt(split, "Connection/isMPEG") != 0 || ox::intAt(split, "Connection/isH264") != 0;
        if (CTreeNode* n = findNodeByPath(split, "TrackInfo/PosTime"))
            position = ox::int64Of(n);
        // For streams the value is reduced to a step, so 20 becomes -1, while other connections
        // get the value as it is. If the split is not playing, the kind falls through to the
        // switch below and has no effect.
        if (kind == kPlaybackDelay && playing) {
            setNotify(split, "Delay", stream ? streamDelayStep(value) : value);
            tree().flushChanges();
            return;
        }
        if (kind == kPlaybackSpeed && playing) {
            const int32_t v = value < 0 ? 0 : (value > 100 ? 100 : value);
            if (CTreeNode* n = findNodeByPath(split, "FastPlayFact")) {
                // The scale is exponential, so equal steps multiply the speed equally: 50 gives
                // exp(0) = 1, 75 gives exp(1), about 2.7, and 25 gives about 0.37. The clamp above
                // keeps the factor within the intended span.
                n->setDouble(std::exp((v - 50) * kFastPlayStep));
                n->notifyChanged();
            }
            tree().flushChanges();
            return;
        }
    }
    switch (kind) {
    case kPlaybackSeekBy:
        // A relative seek needs a shown picture to count from. At position 60000 a value of -5000
        // seeks to 55000. The absolute seek below has no such condition.
        if (playing)
            seek(position + value);
        break;
    case kPlaybackPreviousChange: m_splits.SendCommandSelected(moxial::eCmdPreviousChange, 0); break;
    case kPlaybackNextChange: m_splits.SendCommandSelected(moxial::eCmdNextChange, 0); break;
    case kPlaybackSeekTo: seek(timeMs); break;
    default: break;
    }
}

// Dispatches a menu or panel command for the splits. The number ranges come first, then the two
// command tables, then the switch. True means that the id belongs here, even when a right was
// missing, the user cancelled or there was nothing to do. False is left for ids that nobody here
// knows.
bool CMainFrame::OnSplitCommand(int32_t id)
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (id >= kCmdRelayFirst && id <= kCmdRelayLast) {
        if (hasRight("Recht - Relais abfragen"))
            m_splits.ToggleRelay(id - kCmdRelayFirst);
        return true;
    }
    if (id >= kCmdChannelFirst && id <= kCmdChannelLast) {
        // An offset of 23 means channel 3 in mode 2: 23 % 10 = 3 and 23 / 10 = 2.
        const int32_t n = id - kCmdChannelFirst;
        SetDecoderChannelOutput(n % kChannelCount, n / kChannelCount);
        return true;
    }
    // Both return true as soon as the id is in their tables, so these ids must not be expected in
    // the switch below.
    if (onOpenCommand(id) || onDialogCommand(id))
        return true;
    switch (id) {
    case kCmdDisconnect:
        if (CheckBackupRunning())
            return true;
        m_splits.DisconnectSelected();
        // The panel keeps marks per split, which would otherwise outlive the connection they
        // belong to. Just the selected splits are reset.
        if (m_host && m_host->panel())
            for (int i = 0; i < kSplitWindowCount; ++i)
                if (m_splits.GetSplit(i)->selected())
                    m_host->panel()->ResetSplitMarks(i);
        SetOperationMode(kModeNormal);
        return true;
    case kCmdMirror: m_splits.ToggleMirrorSelected(); return true;
    case kCmdPictureInfo: m_splits.ShowInfoWindowSelected(); return true;
    case kCmdCentreSearch: {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        if (CTreeNode* n = split ? split->findChild("useCOG") : nullptr)
            n->setInt(ox::intOf(n) ? 0 : 1);
        return true;
    }
    case kCmdPictureProcessing: ToggleOperationMode3(); return true;
    case kCmdFullPicture:
    case kCmdDeinterlacedFullPicture: {
        {
            TreeLock lock(tree());
            // The mode must be in the tree before the command is sent, because the new fetch reads
            // it from there.
            setNotify(m_splits.GetCurrentSplitNode(), "View/DeinterlaceMode", id == kCmdFullPicture ? 4 : 5);
            tree().flushChanges();
        }
        // The split fetches its picture again, at its deinterlace mode.
        m_splits.SendCommandSelected(moxial::eCmdFilterSearch, 0);
        return true;
    }
    case kCmdCancelBackup: m_splits.SendCommandSelected(moxial::eCmdCancel, 0); return true;
    case kCmdSensorGrid: m_splits.ToggleSensorGridSelected(); return true;
    case kCmdWaveletOut0:
    case kCmdWaveletOut1: SetWaveletBoardOutput(id == kCmdWaveletOut0 ? 0 : 1); return true;
    case kCmdRecordAll:
        if (hasRight("Recht - Rekorder Spuraufzeichnung starten"))
            setTrackRecording(-1, 1);
        return true;
    // Stopping all tracks has its own right and asks for confirmation with the recorder's name.
    // Starting them, above, does without the question.
    case kCmdStopAll: {
        if (!hasRight("Recht - Rekorder Spuraufzeichnung stoppen"))
            return true;
        std::string name;
        {
            TreeLock lock(tree());
            if (CTreeNode* n = findNodeByPath(m_splits.GetCurrentSplitNode(), "Connection/Name"))
                name = ox::textOf(n);
        }
        // The name stays empty if the split has no connection name, and the question is then asked
        // without it.
        const std::string text = std::string(Translate("Rekorder")) + " " + name + ":\n" +
                                 Translate("Wollen Sie wirklich die Aufzeichnung in allen Spuren beenden?");
        if (showMessage(text, Translate("Loeschen"), MsgButtons::eYesNo, MsgIcon::eQuestion) == MsgAnswer::eYes)
            setTrackRecording(-1, 0);
        return true;
    }
    case kCmdRecordTrack:
    case kCmdStopTrack: {
        const bool enable = id == kCmdRecordTrack;
        // Starting and stopping are separate rights, so the one tested follows the command.
        if (!hasRight(enable ? "Recht - Rekorder Spuraufzeichnung starten"
                             : "Recht - Rekorder Spuraufzeichnung stoppen"))
            return true;
        std::string recorder;
        {
            TreeLock lock(tree());
            if (CTreeNode* entry = m_splits.GetRecorderEntry(m_splits.GetCurrentIndex(), false))
                if (CTreeNode* n = entry->findChild("Name"))
                    recorder = ox::textOf(n);
        }
        // Starts at -1 so that a dialog confirmed without a choice can be told apart. The test for
        // track >= 0 matters, because -1 passed on would switch recording for all tracks.
        int track = -1;
        if (dialogHost().enableTempTrackRecording(enable ? 1 : 0, recorder, track) == 1 && track >= 0)
            setTrackRecording(track, enable ? 1 : 0);
        return true;
    }
    case kCmdAutoBackup:
        if (hasRight("Recht - Autobackup konfigurieren"))
            dialogHost().autoBackup();
        return true;
    case kCmdCameraControl:
        if (hasRight("Recht - Kamerasteuerung"))
            OpenCameraControl();
        return true;
    case kCmdShowSplitState:
        showMessage("Splitstate: " + std::to_string(current ? current->operationMode : 0), Translate("Fehler"));
        return true;
    case kCmdNothing:
    case kCmdNothingVisible:
        return true;
    case kCmdShoot:
        if (hasRight("Recht - Shoot ausfuehren"))
            m_splits.ShootSelected();
        return true;
    case kCmdLoadPreset: LoadPreset(); return true;
    case kCmdSavePreset:
        if (hasRight("Recht - Voreinstellung speichern"))
            SavePreset();
        return true;
    case kCmdDeletePreset:
        if (hasRight("Recht - Voreinstellung loeschen"))
            DeletePreset();
        return true;
    case kCmdStreamDump: CGopIndex::toggleRawDump(); return true;
    case kCmdPrintPicture: RequestPrintOrExport(true); return true;
    case kCmdExportPicture: RequestPrintOrExport(false); return true;
    case kCmdQuickSearch: dialogHost().quickSearch(); return true;
    case kCmdSearchTabSimple: SelectSearchTab(0); return true;
    case kCmdSearchTabIndex: SelectSearchTab(2); return true;
    case kCmdSearchTabExtended: SelectSearchTab(3); return true;
    case kCmdSearchTabPicture: SelectSearchTab(4); return true;
    case kCmdRelayButton:
        if (m_host && m_host->panel())
            m_host->panel()->ClickButton("ID_BUTTON_RELAY", 0);
        return true;
    case kCmdFilter: dialogHost().searchFilter(); return true;
    // The value returned here is compared with the mode that this command sets, so choosing it
    // again switches back: 1 leads to 0, anything else to 1. The next command does the same with
    // 2.
    case kCmdSyncToSplit: m_splits.SyncSplits(m_splits.UpdateSelectionCount() == 1 ? 0 : 1, true); return true;
    case kCmdSyncKeepOffset: m_splits.SyncSplits(m_splits.UpdateSelectionCount() == 2 ? 0 : 2, true); return true;
    case kCmdSyncEditOffset: {
        int index = 0;
        // After the dialog the group is lined up again from its first split, whose own position
        // replaces the 0 given here.
        if (dialogHost().syncDelay(index) == 1)
            seekGroupTo(0, true);
        return true;
    }
    case kCmdSyncUseTime: {
        // The position is read in its own block and handed over, since seekGroupTo takes the tree
        // lock itself.
        int64_t position = 0;
        {
            TreeLock lock(tree());
            if (CTreeNode* n = findNodeByPath(m_splits.GetCurrentSplitNode(), "TrackInfo/PosTime"))
                position = ox::int64Of(n);
        }
        seekGroupTo(position, false);
        return true;
    }
    case kCmdSetTime: SetTimePoint(); return true;
    case kCmdLinkedQuality: {
        int32_t track = 0;
        int32_t low = 0;
        // The second result, low, is required by the call but not used for this command or the
        // next.
        if (m_splits.FindLinkedTrack(track, low) && current)
            current->OpenTrackById(track, false);
        return true;
    }
    // Brings the linked track of split 1 into split 0. Without a linked track, nothing is changed.
    case kCmdToMainSplit: {
        int32_t track = 0;
        int32_t low = 0;
        CSplitWnd* first = m_splits.GetSplit(0);
        CSplitWnd* second = m_splits.GetSplit(1);
        if (!m_splits.FindLinkedTrack(track, low) || !first || !second)
            return true;
        bool playing = false;
        {
            TreeLock lock(tree());
            CTreeNode* split = m_splits.GetSplitNode(0);
            playing = ox::intAt(split, "State") == kSplitStateRecorder && ox::intAt(split, "Mode") == kSplitModePlayback;
        }
        // Split 0 must first take over from split 1 if it is not already playing from a recorder,
        // as the track is opened on its connection. The second transfer, with true, comes after
        // the track is open and is made in both cases.
        if (!playing)
            first->ApplyDragDropSplitInfo(*second, -1, false, kTimeNone, -1);
        first->OpenTrackById(track, false);
        first->ApplyDragDropSplitInfo(*second, -1, true, kTimeNone, -1);
        return true;
    }
    case kCmdPluginFirst:
    case kCmdPluginFirst + 1:
    case kCmdPluginFirst + 2:
    case kCmdPluginLast: {
        CPluginHost& plugins = CPluginHost::instance();
        // The offset of the id is the index of the plug-in. With one plug-in loaded, the first id
        // opens its configuration and the others are accepted without effect.
        if (id - kCmdPluginFirst < plugins.GetPluginCount()) {
            Trace("Configuring plug-in %s\n", plugins.GetPluginName(id - kCmdPluginFirst).c_str());
            plugins.ConfigurePlugin(id - kCmdPluginFirst);
        }
        return true;
    }
    case kCmdDocumentation:
        OpenDocumentation();
        return true;
    case kCmdConfiguration:
        // The flag is held for as long as the sheet is open and must be cleared again before the
        // views are rebuilt.
        m_busy = true;
        dialogHost().runConfigurationSheet(Translate("Konfiguration"));
        m_busy = false;
        // Lists, layout and control panel are set up again however the sheet was closed, since its
        // result is not examined. The layout type stays the same.
        RepublishLists();
        m_splits.SetLayout(m_splits.layoutType(), false);
        PlaceControlPanel();
        update();
        return true;
    default:
        return false;
    }
}

} // namespace ox

namespace ox {

namespace {

// Links a command id to the rights it needs. The table that holds the row also decides which
// function runs the command, so an id belongs in one table.
struct RightCommand {
    int32_t id;
    const char* right;
    const char* second; // a second right, or null
};

// Connecting and opening: each tests its right and refuses during a backup.
constexpr RightCommand kOpenCommands[] = {
    {kCmdConnect, "Recht - Zu Rekorder verbinden", nullptr},
    {kCmdZentrixConnect, "Recht - Zentrix Verbindung zulassen", nullptr},
    {kCmdZentrixTrack, "Recht - Spur von Festplatte oeffnen", nullptr},
    {kCmdLocalTrack, "Recht - Spur von Festplatte oeffnen", nullptr},
    {kCmdChooseTrack, "Recht - Rekorderspur oeffnen", nullptr},
    {kCmdScsiDevice, "Recht - SCSI-Geraet oeffnen", nullptr},
};

// Dialogs of other subsystems behind a right.
constexpr RightCommand kDialogCommands[] = {
    {kCmdUserManagement, "Recht - Benutzerverwaltung", nullptr},
    {kCmdVirtualWalk, "Recht - Virtueller Rundgang bearbeiten", nullptr},
    {kCmdProtocol, "Recht - Protokoll oeffnen", nullptr},
    {kCmdSetRecorderTime, "Recht - Rekorder Zeit setzen", nullptr},
    {kCmdRecorderRestart, "Recht - Rekorder neu starten", nullptr},
    {kCmdRequestFile, "Recht - Rekorder Dateien Transfer", "Recht - Rekorder Datei holen"},
    {kCmdSendFile, "Recht - Rekorder Dateien Transfer", "Recht - Rekorder Datei senden"},
    {kCmdRequestConfig, "Recht - Rekorder Dateien Transfer", "Recht - Rekorder Konfiguration holen"},
    {kCmdSendConfig, "Recht - Rekorder Dateien Transfer", "Recht - Rekorder Konfiguration senden"},
    {kCmdRequestProtocol, "Recht - Rekorder Dateien Transfer", "Recht - Rekorder Protokoll holen"},
    {kCmdDeleteTrack, "Recht - Rekorder Spur loeschen", nullptr},
    {kCmdBackup, "Recht - Backup erstellen", nullptr},
    {kCmdStartVirtualWalk, "Recht - Virtuellen Rundgang starten", nullptr},
};

// Returns the row for an id, or null when the table does not have it. The callers take null as a
// sign that the command is not theirs.
const RightCommand* findCommand(const RightCommand* table, size_t count, int32_t id)
{
    for (size_t i = 0; i < count; ++i)
        if (table[i].id == id)
            return &table[i];
    return nullptr;
}

// If a second right is named, both are needed: fetching a file asks for the general transfer right
// and for the one of that direction.
bool allowed(const RightCommand& c)
{
    return CSecurity::instance().hasRight(c.right) && (!c.second || CSecurity::instance().hasRight(c.second));
}

// Builds the connection flags for Zentrix. Bit 0 is set when low delay is switched off in the
// configuration, bit 1 when panelFlag is false. With low delay off and panelFlag false the result
// is 3, with both on it is 0.
int32_t zentrixFlags(bool panelFlag)
{
    TreeLock lock(CDataTree::instance());
    const bool lowDelay =
        intAt(findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/Zentrix"), {"LowDelay"}) != 0;
    return (lowDelay ? 0 : 1) | (panelFlag ? 0 : 2);
}

// Returns a copy of the text, so the caller can use it after the lock is gone.
std::string textAtRoot(const char* path)
{
    TreeLock lock(CDataTree::instance());
    return ox::textAt(CDataTree::instance().root(), path);
}

} // namespace

// Connects the selected splits to the named recorder. The operation mode changes after a success
// alone, while the event list is refreshed either way when the side list exists. Returns false for
// a missing right, a running backup or a failed connection.
bool CMainFrame::ConnectRecorder(const std::string& name, bool flag)
{
    if (!CSecurity::instance().hasRight("Recht - Zu Rekorder verbinden") || CheckBackupRunning())
        return false;
    // A false flag passes 2, the same bit that zentrixFlags sets for a false panelFlag.
    const bool ok = m_splits.ConnectSelected(name, false, flag ? 0 : 2);
    if (ok)
        SetOperationMode(kModeNormal);
    if (m_sideList)
        refreshEventListSink();
    return ok;
}

bool CMainFrame::ConnectZentrix(const std::string& name, bool flag)
{
    if (!CSecurity::instance().hasRight("Recht - Zentrix Verbindung zulassen") || CheckBackupRunning())
        return false;
    const bool ok = m_splits.ConnectSelected(name, true, zentrixFlags(flag));
    if (ok)
        SetOperationMode(kModeZentrix);
    if (m_sideList)
        refreshEventListSink();
    return ok;
}

// Opens the mirror or the shoot track from its configured path. Right and path both depend on the
// kind and have to be chosen together.
bool CMainFrame::OpenStoredTrack(StoredTrack track)
{
    const bool mirror = track == StoredTrack::eMirror;
    if (!CSecurity::instance().hasRight(mirror ? "Recht - Mitschnittspur oeffnen" : "Recht - Shootspur oeffnen") ||
        CheckBackupRunning())
        return false;
    const bool ok = m_splits.OpenTrackPathSelected(
        textAtRoot(mirror ? "Programm/Configuration/Mirror/Path" : "Programm/Configuration/Shoot/Path"));
    if (ok)
        SetOperationMode(kModeNormal);
    if (m_sideList)
        refreshEventListSink();
    return ok;
}

// Handles the commands that connect or open something. The result says whether the id is one of
// them, not whether opening worked.
bool CMainFrame::onOpenCommand(int32_t id)
{
    // These two are not in the table, because OpenStoredTrack tests their rights and the backup
    // itself.
    if (id == kCmdOpenMirrorTrack || id == kCmdOpenShootTrack) {
        OpenStoredTrack(id == kCmdOpenMirrorTrack ? StoredTrack::eMirror : StoredTrack::eShoot);
        return true;
    }
    const RightCommand* c = findCommand(kOpenCommands, std::size(kOpenCommands), id);
    if (!c)
        return false;
    if (!allowed(*c) || CheckBackupRunning())
        return true;
    bool ok = false;
    // Stays 0 unless a case names another mode, and is applied only if the opening succeeded, so a
    // failed attempt leaves the current mode alone.
    int32_t mode = 0;
    switch (id) {
    case kCmdConnect: ok = m_splits.ConnectCurrent(false, 0); break;
    case kCmdZentrixConnect:
        // Just the low delay bit is passed on here. With true as panelFlag bit 1 is clear anyway,
        // and the mask holds the value to 0 or 1.
        ok = m_splits.ConnectCurrent(true, zentrixFlags(true) & 1);
        mode = kModeZentrix;
        break;
    case kCmdZentrixTrack:
        // The same call as for a local track; what differs is the operation mode set afterwards.
        ok = m_splits.OpenTrackFileSelected();
        mode = kModeZentrixTrack;
        break;
    case kCmdLocalTrack: ok = m_splits.OpenTrackFileSelected(); break;
    case kCmdChooseTrack: ok = m_splits.ChooseTrack(); break;
    case kCmdScsiDevice: {
        int device = 0;
        // The device is opened only after the dialog was confirmed, as the second call is skipped
        // otherwise.
        ok = dialogHost().chooseScsiDevice(device) == 1 && m_splits.OpenLocalDeviceSelected(device);
        break;
    }
    default: break;
    }
    if (ok)
        SetOperationMode(mode);
    if (m_sideList && id != kCmdScsiDevice)
        refreshEventListSink();
    return true;
}

// Enters backup mode, or leaves it if no backup is running. The part size is set back to 0 on
// entry, so a value from an earlier backup does not carry over.
void CMainFrame::ToggleBackupMode()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current)
        return;
    if (current->operationMode != kModeBackup) {
        {
            TreeLock lock(tree());
            if (CTreeNode* n = findNodeByPath(m_splits.GetCurrentSplitNode(), "Backup/BackupPartSize"))
                n->setInt64Notify(0);
            tree().flushChanges();
        }
        SetOperationMode(kModeBackup);
        return;
    }
    // The user has already seen the message at this point. The split stays in backup mode, and the
    // panel's backup button is set to match.
    if (CheckBackupRunning()) {
        if (m_host && m_host->panel())
            m_host->panel()->DoButtonCommand(kCmdBackup, true);
        return;
    }
    int32_t state = 0;
    bool remote = false;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        state = ox::intAt(split, "State");
        remote = state == kSplitStateZentrix && ox::intAt(split, "Zentrix/isMpeg4") != 0;
    }
    if (remote) {
        // The picture lock is released before the tree lock is taken, so this function does not
        // hold both at once and cannot add a lock order of its own.
        if (CPictureOutput* picture = current->picture()) {
            picture->lock(false);
            picture->remoteStream = 1;
            picture->unlock(false);
        }
        TreeLock lock(tree());
        if (CTreeNode* n = findNodeByPath(m_splits.GetCurrentSplitNode(), "View/PictureMode"))
            n->setInt(moxial::ePictureModeNone);
    }
    SetOperationMode(state == kSplitStateZentrix ? kModeZentrix : kModeNormal);
}

// Sends the synchronised splits, those with a nonzero DecomSyncID, to one time. With fromFirst,
// the first of them supplies the time and stays where it is. If splits 0, 2 and 3 are grouped and
// split 0 shows 5000, then 2 and 3 go to 5000. Without it, all of them go to positionMs.
void CMainFrame::seekGroupTo(int64_t positionMs, bool fromFirst)
{
    TreeLock lock(tree());
    bool first = true;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CTreeNode* split = m_splits.GetSplitNode(i);
        if (ox::intAt(split, "View/DecomSyncID") == 0)
            continue;
        if (first && fromFirst) {
            if (CTreeNode* n = findNodeByPath(split, "TrackInfo/PosTime"))
                positionMs = ox::int64Of(n);
            first = false;
            continue;
        }
        // The target is written before the command, which has no time of its own and depends on
        // this value.
        if (CTreeNode* n = findNodeByPath(split, "TrackInfo/TimePosition"))
            n->setInt64Notify(positionMs);
        setNotify(split, "Command", moxial::eCmdGoToTime);
    }
    tree().flushChanges();
}

// Works the search button and its pages as one control. A closed search is opened on the page, a
// second call for the shown page closes it, and a call for another page just changes over. Without
// a panel nothing happens.
void CMainFrame::SelectSearchTab(int tab)
{
    IMainPanel* panel = m_host ? m_host->panel() : nullptr;
    if (!panel)
        return;
    static constexpr const char* kSearchButton = "ID_BUTTON_SEARCH";
    if (panel->ButtonState(kSearchButton) != IMainPanel::kButtonPressed) {
        panel->ClickButton(kSearchButton, 0);
        panel->SelectSearchTabPage(tab);
    } else if (panel->CurrentSearchTab() == tab) {
        panel->ClickButton(kSearchButton, 0);
        // Closing the picture search page also ends the operation mode that goes with it.
        if (tab == 4)
            SetOperationMode(kModeNormal);
    } else {
        panel->SelectSearchTabPage(tab);
    }
    panel->UpdatePanelState(true);
}

// Lets the user enter a time and seeks to it. A Zentrix split gets the time through the tree and
// starts from the present moment, other splits seek directly and start from the shown picture.
void CMainFrame::SetTimePoint()
{
    int32_t state = 0;
    int64_t position = 0;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        state = ox::intAt(split, "State");
        if (CTreeNode* n = findNodeByPath(split, "TrackInfo/PosTime"))
            position = ox::int64Of(n);
    }
    if (state == kSplitStateZentrix) {
        int64_t time = NowMs();
        if (dialogHost().dateTime(time, false, "") == 1) {
            TreeLock lock(tree());
            // The node is looked up again, because the lock was released during the dialog and the
            // earlier pointer may no longer be good.
            if (CTreeNode* n = findNodeByPath(m_splits.GetCurrentSplitNode(), "Zentrix/SetTrackTimePos"))
                n->setInt64(time);
        }
        return;
    }
    int64_t start = 0;
    int64_t end = 0;
    if (!m_splits.GetSelectedTimeRange(start, end))
        return;
    // An empty range is one the track has not reported: no limits to check,
    // and without a position the dialog's date stays empty.
    const bool haveRange = end > start;
    int64_t time = position;
    // A position outside the track is replaced by its start, also when it lies behind the end: for
    // a range of 1000 to 5000, a position of 7000 becomes 1000.
    if (haveRange && (time < start || time > end))
        time = start;
    if (dialogHost().dateTime(time, haveRange, Translate("Zeitpunkt festlegen")) == 1)
        m_splits.SeekSelected(CTimeStamp::fromUs(time * 1000), 0);
}

// Ends a running tour, or lets the user choose one and starts it in the current split.
void CMainFrame::StartVirtualTour()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current)
        return;
    if (current->operationMode == kModeTour) {
        int32_t state = 0;
        {
            TreeLock lock(tree());
            CTreeNode* split = m_splits.GetCurrentSplitNode();
            state = ox::intAt(split, "State");
            // A recorder split can cancel the series and keep its connection, so it returns to
            // normal mode. In other states the tour is ended by disconnecting.
            if (state == kSplitStateRecorder) {
                setNotify(split, "Command", moxial::eCmdSeries);
                setNotify(split, "MoxialData/InvalidateMode", moxial::eSeriesCancel);
                // The values do not change here. They are announced again so that whatever depends
                // on them refreshes after the tour.
                for (const char* path : {"State", "Mode", "Cameras"})
                    if (CTreeNode* n = findNodeByPath(split, path))
                        n->notifyChanged();
                tree().flushChanges();
            }
        }
        if (state == kSplitStateRecorder)
            SetOperationMode(kModeNormal);
        else
            m_splits.DisconnectSelected();
        return;
    }
    int index = 0;
    std::string name;
    // Cancelling leaves the split as it is, which is why the disconnect comes after the dialog.
    if (dialogHost().chooseVirtualWalk(index, name) != 1)
        return;
    m_splits.DisconnectSelected();
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        if (CTreeNode* n = findNodeByPath(split, "VirtualWalk/Name"))
            n->setText(name.c_str());
        CTreeNode* tours = findNodeByPath(tree().root(), "Programm/VirtualWalkList");
        CTreeNode* tour = tours ? tours->findChild(name.c_str()) : nullptr;
        if (CTreeNode* n = findNodeByPath(split, "VirtualWalk/CommandLine"))
            n->setInt(ox::intAt(tour, "LastCommand"));
        if (CTreeNode* n = split ? split->findChild("InvalidateMe") : nullptr)
            n->setInt(1);
        tree().flushChanges();
    }
    SetOperationMode(kModeTour);
    // The first step runs last, when name, command line and tour mode are in place.
    m_splits.RunTourStep(m_splits.GetCurrentIndex(), 0);
}

// Handles the commands of other subsystems. Without the right the id still counts as handled and
// no dialog opens. Unlike the open commands, a running backup does not refuse them in general.
bool CMainFrame::onDialogCommand(int32_t id)
{
    const RightCommand* c = findCommand(kDialogCommands, std::size(kDialogCommands), id);
    if (!c)
        return false;
    if (!allowed(*c))
        return true;
    IDialogHost& host = dialogHost();
    std::string file;
    switch (id) {
    case kCmdUserManagement:
        m_busy = true;
        host.runUserManagementSheet(Translate("Benutzerverwaltung"));
        m_busy = false;
        break;
    case kCmdVirtualWalk:
        m_busy = true;
        host.virtualWalkList();
        m_busy = false;
        break;
    case kCmdProtocol: host.protocol(); break;
    case kCmdSetRecorderTime: host.setRecorderTime(); break;
    case kCmdRecorderRestart: host.recorderRestart(); break;
    // The number selects the kind of transfer: 0 and 2 send a file or a configuration, 1, 3 and 4
    // fetch a file, a configuration or a protocol.
    case kCmdRequestFile: host.recorderFiles(1, file); break;
    case kCmdSendFile: host.recorderFiles(0, file); break;
    case kCmdRequestConfig:
        // A fetched configuration is opened at once with the program the system assigns to it. An
        // empty path, as after a transfer without a file, is skipped.
        if (host.recorderFiles(3, file) == 1 && !file.empty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
        break;
    case kCmdSendConfig: host.recorderFiles(2, file); break;
    case kCmdRequestProtocol: host.recorderFiles(4, file); break;
    case kCmdDeleteTrack: {
        std::string recorder;
        {
            TreeLock lock(tree());
            if (CTreeNode* entry = m_splits.GetRecorderEntry(m_splits.GetCurrentIndex(), false))
                recorder = ox::textAt(entry, {"Name"});
        }
        // Without a recorder entry for the split the name is empty, and there is no recorder to
        // delete a track from.
        if (!recorder.empty())
            host.recorderDeleteTrack(recorder);
        break;
    }
    // This command is also the way out of backup mode, so it must get through while that mode is
    // on. ToggleBackupMode does the test for a running backup itself.
    case kCmdBackup: ToggleBackupMode(); break;
    case kCmdStartVirtualWalk: StartVirtualTour(); break;
    default: break;
    }
    return true;
}

} // namespace ox
