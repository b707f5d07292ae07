// The main frame's commands on the splits: disconnect, mirror, information,
// picture processing, relays, full pictures, sensor grid, wavelet-board and
// decoder-channel outputs, track recording, camera control and the playback
// control of external control events.
#include <cmath>
#include <string>

#include "app/DialogHost.h"
#include "app/MainFrame.h"
#include "app/MainPanel.h"
#include "app/MainPanelHost.h"
#include "app/SplitContainer.h"
#include "app/SplitWnd.h"
#include "app/TreeValues.h"
#include "core/DataTree.h"
#include "core/MessagePresenter.h"
#include "core/Security.h"
#include "core/TimeStamp.h"
#include "core/TranslationTable.h"
#include "core/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr int32_t kCmdDisconnectSelected = 32714;
constexpr int32_t kCmdConfiguration = 32711;
constexpr int32_t kCmdMirror = 1058;
constexpr int32_t kCmdInfoWindow = 1724;
constexpr int32_t kCmdCentreSearch = 1736;
constexpr int32_t kCmdPictureProcessing = 259;
constexpr int32_t kCmdRelayFirst = 185;
constexpr int32_t kCmdRelayLast = 189;
constexpr int32_t kCmdFullPicture = 214;
constexpr int32_t kCmdDeinterlacedFullPicture = 262;
constexpr int32_t kCmdSend61 = 122;
constexpr int32_t kCmdSensorGrid = 248;
constexpr int32_t kCmdWaveletOut0 = 210;
constexpr int32_t kCmdWaveletOut1 = 211;
constexpr int32_t kCmdChannelFirst = 268;
constexpr int32_t kCmdChannelLast = 287;
// The 20 ids from 268 to 287 are two runs of ten channels, the first for mode 0 and the second for
// mode 1.
constexpr int32_t kChannelCount = 10;
constexpr int32_t kCmdRecordAll = 201;
constexpr int32_t kCmdStopAll = 209;
constexpr int32_t kCmdRecordTrack = 244;
constexpr int32_t kCmdStopTrack = 245;
constexpr int32_t kCmdAutoBackup = 226;
constexpr int32_t kCmdCameraControl = 180;
constexpr int32_t kCmdNothing = 202;
constexpr int32_t kCmdNothingVisible = 267;
constexpr int32_t kCmdShowSplitState = 178;
// These three are numbers for SendCommandSelected, a different range from the command ids above
// that OnSplitCommand receives.
constexpr int32_t kSplitCmdRecording = 37;
constexpr int32_t kSplitCmdFullPicture = 15;
constexpr int32_t kSplitCmd61 = 61;

// Exponent per unit of distance from the middle value 50 when ExternalPlaybackControl works out
// the fast-play factor.
constexpr double kFastPlayStep = 0.04;

CDataTree& tree()
{
    return CDataTree::instance();
}

bool hasRight(const char* right)
{
    return CSecurity::instance().hasRight(right);
}

// Does nothing when the base is null or the path is not found, so callers need not check the split
// node first. They hold the tree lock around the call.
void setNotify(CTreeNode* base, const char* path, int32_t v)
{
    if (CTreeNode* n = base ? findNodeByPath(base, path) : nullptr)
        n->setIntNotify(v);
}

// A missing node reads as 0 and cannot be told from a stored 0. Callers that need the difference
// must look up the node themselves.
int32_t intOf(CTreeNode* base, const char* path)
{
    CTreeNode* n = base ? findNodeByPath(base, path) : nullptr;
    return n ? n->getInt() : 0;
}

// The playback delay step of a stream connection for a delay value.
int32_t streamDelayStep(int32_t value)
{
    // The bounds are inclusive and must stay in ascending order, because the first match wins: 4
    // gives -4, 5 gives -3, 60 gives 0 and 61 gives 1. Values above 410 fall through to 4.
    static const struct {
        int32_t upTo, step;
    } steps[] = {{4, -4}, {7, -3}, {15, -2}, {30, -1}, {60, 0}, {120, 1}, {240, 2}, {410, 3}};
    for (const auto& s : steps)
        if (value <= s.upTo)
            return s.step;
    return 4;
}

} // namespace

// True means that the caller must give up its action, and that the user has already been told why.
// Both the window's operation mode and a positive DoBackup in the tree are needed for that.
bool CMainFrame::CheckBackupRunning()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current || current->operationMode != kModeBackup)
        return false;
    {
        // The inner block releases the tree before the message box opens; otherwise the tree would
        // stay locked until the user answers.
        TreeLock lock(tree());
        if (intOf(m_splits.GetCurrentSplitNode(), "Backup/DoBackup") <= 0)
            return false;
    }
    showMessage(Translate("Es wird gerade ein Backup durchgefuehrt!\nBeenden Sie zuerst das Backup."),
                Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    return true;
}

// Works as a switch: a split already in picture processing goes back to mode 0, any other is
// prepared in the tree and then put into the mode.
void CMainFrame::ToggleOperationMode3()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (current && current->operationMode == kModePictureProcessing) {
        SetOperationMode(0);
        return;
    }
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        // What is written depends on the split's mode: 0 sets Cameras to -1, 1 sets Command to 0,
        // and other modes are left as they are. The flush comes before the operation mode changes.
        if (intOf(split, "Mode") == 0)
            setNotify(split, "Cameras", -1);
        else if (intOf(split, "Mode") == 1)
            setNotify(split, "Command", 0);
        tree().flushChanges();
    }
    SetOperationMode(kModePictureProcessing);
}

// Also a switch. Leaving the mode stops a running dome control if need be; entering it first sets
// up digital control from the command file of the split's camera.
void CMainFrame::OpenCameraControl()
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current)
        return;
    if (current->operationMode == kModeCameraControl) {
        bool stop = false;
        int32_t state = 0;
        {
            // The tree values are copied to locals here so that StopDomeControl and
            // SetOperationMode are called after this lock is released.
            TreeLock lock(tree());
            CTreeNode* split = m_splits.GetCurrentSplitNode();
            stop = intOf(split, "Velkor/DigitalPTZ") > 0 && intOf(split, "Velkor/UTCState") != -1;
            state = intOf(split, "State");
        }
        if (stop)
            current->StopDomeControl(true);
        // A split in the Zentrix state returns to its own operation mode, every other one to 0.
        SetOperationMode(state == kSplitStateZentrix ? kModeZentrix : 0);
        return;
    }
    bool reset = false;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        const int32_t camera = intOf(split, "Cameras");
        CTreeNode* entry = m_splits.GetRecorderEntry(m_splits.GetCurrentIndex(), false);
        CTreeNode* list = entry ? entry->findChild("CameraList") : nullptr;
        // The camera number is the position in the recorder's CameraList. The range check keeps a
        // negative number, or one above 23, from being used as an index.
        CTreeNode* item = list && camera >= 0 && camera <= 23 ? list->childAt(camera) : nullptr;
        CTreeNode* file = item ? item->findChild("SerialCommandFile") : nullptr;
        if (file) {
            // The text of the command file decides: with the marker, digital control is switched
            // on, Zoom is set to -1 and a reset is requested; with another text it is switched
            // off. Without a SerialCommandFile node the previous setting stays.
            if (std::string(file->getText()).find("Tamrin") != std::string::npos) {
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
    // Runs after the tree is released and before the mode is entered, so camera control starts
    // from the reset state.
    if (reset)
        current->ResetDomeState();
    SetOperationMode(kModeCameraControl);
}

// Choosing the same output twice switches it off. With split 3 current and the board at split 3,
// mode 0, a call with mode 0 stores split -1, while mode 1 keeps split 3 and changes the mode.
void CMainFrame::SetWaveletBoardOutput(int32_t mode)
{
    TreeLock lock(tree());
    CTreeNode* board = findNodeByPath(tree().root(), "Runtime/General/WaveletBoard");
    if (!board)
        return;
    // Both old values must be read before the writes below, since the comparison that decides on
    // -1 needs them.
    const int32_t split = intOf(board, "Split");
    const int32_t oldMode = intOf(board, "Mode");
    const int32_t current = m_splits.GetCurrentIndex();
    setNotify(board, "Mode", mode);
    setNotify(board, "Split", split == current && oldMode == mode ? -1 : current);
    tree().flushChanges();
}

// Follows the same on-and-off rule as SetWaveletBoardOutput, for one display channel, and also
// keeps the replaced split and mode in PrevSplit and PrevMode. A channel without a node is
// ignored.
void CMainFrame::SetDecoderChannelOutput(int32_t channel, int32_t mode)
{
    TreeLock lock(tree());
    CTreeNode* channels = findNodeByPath(tree().root(), "Runtime/General/DecoderBoards/DisplayChannels");
    CTreeNode* item = channels ? channels->childAt(channel) : nullptr;
    if (!item)
        return;
    const int32_t split = intOf(item, "Split");
    const int32_t oldMode = intOf(item, "Mode");
    const int32_t current = m_splits.GetCurrentIndex();
    if (CTreeNode* n = item->findChild("PrevMode"))
        n->setInt(oldMode);
    if (CTreeNode* n = item->findChild("PrevSplit"))
        n->setInt(split);
    if (CTreeNode* n = item->findChild("Split"))
        n->setInt(split == current && oldMode == mode ? -1 : current);
    if (CTreeNode* n = item->findChild("Mode"))
        n->setInt(mode);
    // The notifications come after all four values are written, so whoever reacts to them finds
    // the new and the previous output together.
    channels->notifyChanged();
    item->notifyChanged();
    tree().flushChanges();
}

// A trackId of -1 stands for all tracks, as the record-all and stop-all commands pass it. The
// track and the switch are put into the tree and flushed first, and the command goes out after the
// lock is released.
void CMainFrame::setTrackRecording(int32_t trackId, int32_t enable)
{
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        setNotify(split, "MoxialData/TrackID", trackId);
        setNotify(split, "MoxialData/EnableRecording", enable);
        tree().flushChanges();
    }
    m_splits.SendCommandSelected(kSplitCmdRecording, 0);
}

void CMainFrame::ExternalPlaybackControl(int32_t kind, int32_t value, int64_t timeMs)
{
    // Kinds 0 to 8 are indexes into this table, not split commands themselves: kind 3 sends 2 and
    // kind 4 sends 7. They need no tree values and return at once.
    static const int32_t kCommands[] = {0, 1, 8, 2, 7, 3, 6, 4, 5};
    if (kind >= 0 && kind <= 8) {
        m_splits.SendCommandSelected(kCommands[kind], 0);
        return;
    }
    // Takes milliseconds, while the time stamp is built from microseconds: 1500 becomes 1500000.
    auto seek = [this](int64_t ms) {
        m_splits.SeekSelected(CTimeStamp::fromUs(ms * 1000), 0);
    };
    int64_t position = 0;
    bool playing = false;
    bool stream = false;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        playing = intOf(split, "State") != 0 && intOf(split, "Mode") == 1;
        stream = intOf(split, "Connection/isMPEG") != 0 || intOf(split, "Connection/isH264") != 0;
        if (CTreeNode* n = findNodeByPath(split, "TrackInfo/PosTime"))
            position = n->getInt64();
        // Stream connections store a step from -4 to 4, others the value as it came: a value of 20
        // is stored as -1 for a stream and as 20 otherwise. When the split is not playing, kinds
        // 12 and 14 reach the switch below and do nothing.
        if (kind == 12 && playing) {
            setNotify(split, "Delay", stream ? streamDelayStep(value) : value);
            tree().flushChanges();
            return;
        }
        if (kind == 14 && playing) {
            // Limited to 0 to 100 and then mapped exponentially around 50: 50 gives factor 1, 75
            // about 2.72, 100 about 7.39 and 0 about 0.14. Equal distances on both sides are
            // therefore reciprocal speeds.
            const int32_t v = value < 0 ? 0 : (value > 100 ? 100 : value);
            if (CTreeNode* n = findNodeByPath(split, "FastPlayFact")) {
                n->setDouble(std::exp((v - 50) * kFastPlayStep));
                n->notifyChanged();
            }
            tree().flushChanges();
            return;
        }
    }
    switch (kind) {
    // A jump relative to the position read above, in milliseconds; a negative value goes back.
    // Kind 13 jumps to timeMs instead and does not ask whether the split is playing.
    case 9:
        if (playing)
            seek(position + value);
        break;
    case 10: m_splits.SendCommandSelected(18, 0); break;
    case 11: m_splits.SendCommandSelected(17, 0); break;
    case 13: seek(timeMs); break;
    default: break;
    }
}

// True means that the id belongs here, even if a right is missing, a backup blocks the action or
// the user declines. False is left for unknown ids.
bool CMainFrame::OnSplitCommand(int32_t id)
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (id >= kCmdRelayFirst && id <= kCmdRelayLast) {
        if (hasRight("Recht - Relais abfragen"))
            m_splits.ToggleRelay(id - kCmdRelayFirst);
        return true;
    }
    if (id >= kCmdChannelFirst && id <= kCmdChannelLast) {
        // The remainder is the channel and the quotient the mode: id 283 gives n = 15, thus
        // channel 5 with mode 1.
        const int32_t n = id - kCmdChannelFirst;
        SetDecoderChannelOutput(n % kChannelCount, n / kChannelCount);
        return true;
    }
    switch (id) {
    case kCmdDisconnectSelected:
        // Asked before anything is disconnected, so a running backup leaves the splits, their
        // marks and the operation mode untouched.
        if (CheckBackupRunning())
            return true;
        m_splits.DisconnectSelected();
        if (m_host && m_host->panel())
            for (int i = 0; i < kSplitWindowCount; ++i)
                if (m_splits.GetSplit(i)->selected())
                    m_host->panel()->ResetSplitMarks(i);
        SetOperationMode(0);
        return true;
    case kCmdMirror: m_splits.ToggleMirrorSelected(); return true;
    case kCmdInfoWindow: m_splits.ShowInfoWindowSelected(); return true;
    case kCmdCentreSearch: {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        if (CTreeNode* n = split ? split->findChild("useCOG") : nullptr)
            n->setInt(n->getInt() ? 0 : 1);
        return true;
    }
    case kCmdPictureProcessing: ToggleOperationMode3(); return true;
    case kCmdFullPicture:
    case kCmdDeinterlacedFullPicture: {
        {
            // The deinterlace mode must be in the tree before the full-picture command is sent;
            // the block ends first so that the tree is not held during the sending.
            TreeLock lock(tree());
            setNotify(m_splits.GetCurrentSplitNode(), "View/DeinterlaceMode", id == kCmdFullPicture ? 4 : 5);
            tree().flushChanges();
        }
        m_splits.SendCommandSelected(kSplitCmdFullPicture, 0);
        return true;
    }
    case kCmdSend61: m_splits.SendCommandSelected(kSplitCmd61, 0); return true;
    case kCmdSensorGrid: m_splits.ToggleSensorGridSelected(); return true;
    case kCmdWaveletOut0:
    case kCmdWaveletOut1: SetWaveletBoardOutput(id == kCmdWaveletOut0 ? 0 : 1); return true;
    case kCmdRecordAll:
        if (hasRight("Recht - Rekorder Spuraufzeichnung starten"))
            setTrackRecording(-1, 1);
        return true;
    case kCmdStopAll: {
        if (!hasRight("Recht - Rekorder Spuraufzeichnung stoppen"))
            return true;
        std::string name;
        {
            // The name is copied so that the question below can wait for its answer without the
            // tree lock. It stays empty if the node is missing.
            TreeLock lock(tree());
            if (CTreeNode* n = findNodeByPath(m_splits.GetCurrentSplitNode(), "Connection/Name"))
                name = n->getText();
        }
        const std::string text = std::string(Translate("Rekorder")) + " " + name + ":\n" +
                                 Translate("Wollen Sie wirklich die Aufzeichnung in allen Spuren beenden?");
        if (showMessage(text, Translate("Loeschen"), MsgButtons::eYesNo, MsgIcon::eQuestion) == MsgAnswer::eYes)
            setTrackRecording(-1, 0);
        return true;
    }
    case kCmdRecordTrack:
    case kCmdStopTrack: {
        const bool enable = id == kCmdRecordTrack;
        if (!hasRight(enable ? "Recht - Rekorder Spuraufzeichnung starten"
                             : "Recht - Rekorder Spuraufzeichnung stoppen"))
            return true;
        std::string recorder;
        {
            TreeLock lock(tree());
            if (CTreeNode* entry = m_splits.GetRecorderEntry(m_splits.GetCurrentIndex(), false))
                if (CTreeNode* n = entry->findChild("Name"))
                    recorder = n->getText();
        }
        // The preset -1 matters: setTrackRecording would take it as all tracks. Recording
        // therefore changes only if the dialog answers 1 and has also supplied a track number of 0
        // or more.
        int track = -1;
        if (dialogHost().enableTempTrackRecording(enable ? 1 : 0, recorder, track) == 1 && track >= 0)
            setTrackRecording(track, enable ? 1 : 0);
        return true;
    }
    case kCmdAutoBackup:
        hasRight("Recht - Autobackup konfigurieren"); // no window of its own
        return true;
    case kCmdCameraControl:
        if (hasRight("Recht - Kamerasteuerung"))
            OpenCameraControl();
        return true;
    case kCmdShowSplitState:
        showMessage("Splitstate: " + std::to_string(current ? current->operationMode : 0), Translate("Fehler"));
        return true;
    // Accepted without any action, so that they are not reported as unknown.
    case kCmdNothing:
    case kCmdNothingVisible:
        return true;
    case kCmdDocumentation:
        OpenDocumentation();
        return true;
    case kCmdConfiguration:
        dialogHost().runConfigurationSheet(Translate("Konfiguration"));
        // Done whatever the sheet returned: the current layout type is set again, the control
        // panel placed anew and the frame repainted, so changed settings can take effect.
        m_splits.SetLayout(m_splits.layoutType(), false);
        PlaceControlPanel();
        update();
        return true;
    default:
        return false;
    }
}

} // namespace ox
