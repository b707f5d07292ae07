/*
 * Keeps the camera buttons in step with the current split and turns presses into changes of that
 * split's tree values. SetControlState reads the split and recorder under the tree lock, compares
 * them with the remembered values, and on a change rebuilds the entries and the display mode, from
 * which RefreshButtons draws. The press handlers update the remembered camera values first, then
 * write them to the tree and notify its observers. Init has to supply the buttons and the message
 * target before anything can be drawn or reported. What the camera value means depends on the
 * mode: a camera index in live view, a bit mask in playback.
 */
#include "Panel/Main/OxP03CamBtnsManager.h"

#include <QApplication>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Host/OxP03PanelHost.h"
#include "ui/SplitOperationMode.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Skin/ImageServer.h"
#include "core/log/Trace.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/services/ViewModeGrid.h"
#include "protocol/DeviceInfoTables.h"
#include "platform/kernel/Mutex.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

constexpr int kUnknownOperationMode = 8; // no operation mode: the first refresh always acts
// Image-server positions of the camera buttons' pictures.
constexpr int kImgNormal = 37;
constexpr int kImgHover = 39;
constexpr int kImgOn = 40;
constexpr int kImgOnLive = 41;
constexpr int kImgTrackNormal = 42;
// Position 43 serves twice: as the hover picture of a track camera and as the pressed picture in
// the Zentrix view.
constexpr int kImgTrackHover = 43;
constexpr int kImgOnZentrix = 43;
constexpr const char* kRightLive = "Recht - Livebild aufschalten";

bool showsButtons(int operationMode)
{
    return operationMode == kModeNormal || operationMode == kModeZentrix || operationMode == kModeZentrixTrack;
}

// The split's track entry in the recorder's track list, null when none.
CTreeNode* trackOf(const CTreeNode* recorder, int trackId)
{
    // The cast lets callers with a const recorder use the non-const child lookup; nothing is
    // changed here.
    CTreeNode* tracks = recorder ? const_cast<CTreeNode*>(recorder)->findChild("TrackList") : nullptr;
    for (int i = 0; tracks && i < tracks->childCount(); ++i)
        if (intAt(tracks->childAt(i), "TrackID", -1) == trackId)
            return tracks->childAt(i);
    return nullptr;
}

} // namespace

COxP03CamBtnsManager::COxP03CamBtnsManager(IOxPPanelHost& host) : m_host(host) {}

COxPButton& COxP03CamBtnsManager::button(int i)
{
    return m_buttons[i];
}

// The tree outlives this object, so an observer still attached has to be taken out before the
// object goes.
COxP03CamBtnsManager::~COxP03CamBtnsManager()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    if (m_attached)
        tree.removeInterface(this);
}

// The buttons are one contiguous array of kButtonCount elements with consecutive control ids from
// firstId; the handlers get the camera index by subtracting firstId. The array is kept as a
// pointer and must stay valid while this object is used.
void COxP03CamBtnsManager::Init(COxPButton* buttons, int firstId, COxP03MainPanel* owner, WindowHandle ownerHandle)
{
    m_buttons = buttons;
    m_firstId = firstId;
    m_owner = owner;
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    setTarget(ownerHandle, COxP03MainPanel::kMsgCameraButtons, 0, 0);
}

// Takes no lock itself; SetControlState calls it with the tree locked. The result -1 means that no
// mask is known and must be tested before single bits are, since -1 has every bit set.
int COxP03CamBtnsManager::GetTrackCameraMask(const CTreeNode* recorder) const
{
    if (!recorder)
        return -1;
    CTreeNode* track = trackOf(recorder, intAt(m_host.GetCurrentSplitNode(), "Connection/TrackID", -1));
    return track ? intAt(track, "Cameras", -1) : -1;
}

// Without force it acts only when one of the compared values has changed. Without a current split
// it returns at once and leaves both the buttons and the remembered values as they are.
void COxP03CamBtnsManager::SetControlState(bool force)
{
    CDataTree& tree = CDataTree::instance();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        if (!m_host.GetCurrentSplitNode())
            return;
    }
    if (m_owner && m_owner->IsCameraAreaCovered()) {
        HideAll();
        // Once uncovered, the next refresh shows them again.
        m_operationMode = kUnknownOperationMode;
        return;
    }
    int cameras, splitCams, mode, state, mpeg;
    bool slave = false;
    CTreeNode* recorder;
    int trackCameras;
    int heldCameras;
    {
        // One lock spans all these reads, so the values belong to the same moment of the tree.
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* s = m_host.GetCurrentSplitNode();
        cameras = intAt(s, "Cameras", -1);
        splitCams = intAt(s, "SplitCams", -1);
        mode = intAt(s, "Mode");
        state = intAt(s, "State");
        // The stream kind arrives after the connect; a local MPEG medium
        // changes the mode with it.
        mpeg = intAt(s, "Connection/isMPEG");
        if (state == kSplitStateZentrix)
            slave = intAt(s, "Zentrix/isConnected") && intAt(s, "Zentrix/isMpeg4") &&
                    intAt(s, "Zentrix/isSlaveConnection");
        recorder = m_host.GetCurrentRecorderEntry();
        trackCameras = GetTrackCameraMask(recorder);
        // A local track names the cameras it holds; 0 when it does not.
        heldCameras = !recorder && state == kSplitStateLocal ? intAt(s, "TrackInfo/Cameras") & 0xFFFFFF : 0;
    }
    const bool multi = m_host.HasMultipleSelected();
    const bool synchronised = m_host.UpdateSelectionCount() != 0;
    const int index = m_host.GetCurrentIndex();
    const int operationMode = m_host.CurrentSplitOperationMode();
    // The live right, the slave flag and the track's camera mask are not compared. A change in one
    // of them alone shows only after a call with force or together with another change.
    if (!force && recorder == m_recorderEntry && mode == m_splitMode && state == m_splitState &&
        cameras == m_cameras && splitCams == m_splitCams && mpeg == m_splitMpeg && multi == m_multiSelected &&
        synchronised == m_synchronised && index == m_currentIndex && operationMode == m_operationMode &&
        heldCameras == m_heldCameras)
        return;
    bool cameraChange;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        // This must run before the members below are overwritten, because it compares with the
        // previous recorder and split. Observers move along with either of them; m_attached is
        // true when at least one of the two is set.
        if (recorder != m_recorderEntry || index != m_currentIndex) {
            if (m_attached)
                tree.removeInterface(this);
            m_attached = false;
            if (CTreeNode* list = recorder ? recorder->findChild("CameraList") : nullptr) {
                tree.attachObserver(list, this, true, nullptr,
                                    "(MainPanel => ) COxP03CamBtnsManager::SetControlState");
                m_attached = true;
            }
            // A local track names its cameras after it opened.
            if (CTreeNode* held = findNodeByPath(m_host.GetCurrentSplitNode(), "TrackInfo/Cameras")) {
                tree.attachObserver(held, this, false, nullptr,
                                    "(MainPanel => ) COxP03CamBtnsManager::SetControlState");
                m_attached = true;
            }
        }
        // Also needs the old members. The same split index is required so that switching to
        // another split does not count as a camera change. A mask set by the press handlers is
        // already in m_cameras and does not count either.
        cameraChange = m_recorderEntry && mode == kSplitModePlayback && cameras != m_cameras && index == m_currentIndex;
        m_recorderEntry = recorder;
        m_splitMode = mode;
        m_splitState = state;
        m_splitMpeg = mpeg;
        m_cameras = cameras;
        m_splitCams = splitCams;
        m_trackCameras = trackCameras;
        m_heldCameras = heldCameras;
        m_multiSelected = multi;
        m_synchronised = synchronised;
        m_currentIndex = index;
        m_operationMode = operationMode;
    }
    if (showsButtons(operationMode)) {
        // Has to follow the assignments above, since UpdateUseDB works with m_cameras.
        if (cameraChange)
            UpdateUseDB();
        const bool live = m_host.HasRight(kRightLive);
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* s = m_host.GetCurrentSplitNode();
        const bool splitMpeg = intAt(s, "Connection/isMPEG") != 0;
        if (recorder) {
            CTreeNode* list = recorder->findChild("CameraList");
            // Every camera the recorder's device description lists, also for
            // a recorder that streams MPEG: its live request names the camera.
            m_count = list ? std::min(list->childCount(), kButtonCount) : 0;
            // The loop runs over all buttons, not just m_count, so that entries of a longer
            // previous list do not stay enabled.
            for (int i = 0; i < kButtonCount; ++i) {
                Entry& e = m_entries[static_cast<size_t>(i)];
                CTreeNode* camera = i < m_count ? list->childAt(i) : nullptr;
                e.name = textAt(camera, {"Name"});
                // A camera can be pressed only if it is listed and active, the user holds the live
                // right and the split is not a slave connection.
                e.enabled = camera && !slave && intAt(camera, "Active") != 0 && live;
            }
            if (mode == kSplitModePlayback) {
                CTreeNode* track = trackOf(recorder, intAt(s, "Connection/TrackID", -1));
                const int type = track ? intAt(track, "Type", -1) : -1;
                m_mode = track && (IsSVariantTrackType(type) || IsSTrackType(type)) ? kSTrack : kPlayback;
            } else {
                // A paused Zentrix split, or one with a view mode above 1, shows several cameras
                // as a mask. With view mode 0 or 1 and no pause it counts as live, where one
                // camera is chosen.
                m_mode = state == kSplitStateZentrix &&
                                 (intAt(s, "Zentrix/PauseFlag") != 0 || intAt(s, "Zentrix/SplitViewMode") > 1)
                             ? kZentrixView
                             : kLive;
            }
        } else {
            // Without a recorder there is no camera list, so every button counts and the names are
            // made from the position: index 0 becomes "Kamera: 1".
            m_count = kButtonCount;
            m_mode = state != 0 && mode == kSplitModePlayback ? kPlayback : kIdle;
            for (int i = 0; i < kButtonCount; ++i) {
                Entry& e = m_entries[static_cast<size_t>(i)];
                e.enabled = m_mode == kPlayback && !notHeld(i);
                if (e.enabled) {
                    char text[64];
                    // The translated text serves as the format string, so a translation must keep
                    // exactly one integer placeholder.
                    std::snprintf(text, sizeof text, Translate("Kamera: %d"), i + 1);
                    e.name = text;
                } else {
                    e.name.clear();
                }
            }
        }
        // Comes after both branches because it overrides their choice: in this mode only cameras
        // in the mask can be pressed.
        if (m_mode != kSTrack && state == kSplitStateLocal && mode == kSplitModePlayback && splitMpeg)
            m_mode = kSTrack;
    }
    // A multiple selection wins over any mode found above; RefreshButtons then hides the buttons.
    if (multi)
        m_mode = kHidden;
    RefreshButtons();
}

void COxP03CamBtnsManager::HideAll()
{
    for (int i = 0; m_buttons && i < kButtonCount; ++i)
        button(i).hide();
}

// Draws from the members alone and makes no change test, so the handlers also call it to undo the
// look of a press that had no effect.
void COxP03CamBtnsManager::RefreshButtons()
{
    if (!m_buttons)
        return;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* s = m_host.GetCurrentSplitNode();
        // In this phase of a series command the buttons keep what they show.
        if (intAt(s, "Command") == moxial::eCmdSeries && intAt(s, "MoxialData/InvalidateMode") == moxial::eSeriesLoggedIn)
            return;
    }
    if (!showsButtons(m_operationMode)) {
        HideAll();
        return;
    }
    BackBufferedPNGImage& server = ImageServer();
    const int onImage = m_mode == kLive ? kImgOnLive : m_mode == kZentrixView ? kImgOnZentrix : kImgOn;
    // The pictures are set anew on every pass, because the track case below replaces them and a
    // button would otherwise keep them in another mode.
    for (int i = 0; i < kButtonCount; ++i) {
        button(i).ReplaceImage(server, kImgNormal, 0);
        button(i).ReplaceImage(server, kImgHover, 2);
        button(i).ReplaceImage(server, onImage, 3);
    }
    if (m_mode == kHidden) {
        HideAll();
        return;
    }
    std::string pressable;
    for (int i = 0; i < kButtonCount; ++i) {
        COxPButton& b = button(i);
        const Entry& e = m_entries[static_cast<size_t>(i)];
        b.show();
        auto set = [&](bool enabled, bool on) {
            if (enabled)
                pressable += (pressable.empty() ? "\"" : ", \"") + e.name + "\"";
            b.SetState(enabled ? COxPButtonLogic::kNormal : COxPButtonLogic::kDisabled, false);
            if (enabled)
                b.SetCheck(on, false);
        };
        // The value 3 means the fourth camera in live mode, compared as an index, but the first
        // and second camera in playback, tested bit by bit. The sign test keeps -1, no camera,
        // from appearing as all bits set.
        const bool bit = m_cameras >= 0 && ((m_cameras >> i) & 1);
        if (m_mode == kIdle || i >= m_count || notHeld(i)) {
            set(false, false);
        } else if (m_mode == kLive) {
            set(e.enabled, i == m_cameras);
        } else if (m_mode == kZentrixView) {
            // Taken as a mask, -1 would show every camera as on, so it becomes an empty mask.
            if (m_splitCams == -1)
                m_splitCams = 0;
            set(e.enabled, (m_splitCams >> i) & 1);
        } else if (m_mode == kSTrack) {
            set(bit, bit);
        } else if (bit) {
            set(true, true);
        } else if (m_trackCameras != -1 && ((m_trackCameras >> i) & 1)) {
            // The track contains this camera but it is not selected now. It gets pictures of its
            // own and can still be pressed to add it.
            b.ReplaceImage(server, kImgTrackNormal, 0);
            b.ReplaceImage(server, kImgTrackHover, 2);
            b.ReplaceImage(server, kImgTrackHover, 3);
            set(true, false);
        } else {
            set(true, false);
        }
        b.SetWindowText(QString::fromStdString(e.name));
        b.update();
    }
    // The buttons a user can press, traced when they change.
    if (pressable != m_tracedButtons) {
        m_tracedButtons = pressable;
        Trace("Camera buttons: %s\n", pressable.empty() ? "none" : pressable.c_str());
    }
}

// With deliver false the change is only noted, and the caller has to flush once its other changes
// are made. A missing node is skipped without an error.
void COxP03CamBtnsManager::writeSplit(const char* key, int value, bool deliver)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    if (CTreeNode* n = findNodeByPath(m_host.GetCurrentSplitNode(), key))
        n->setIntNotify(value);
    if (deliver)
        tree.flushChanges();
}

// Only an unpaused Zentrix split with a view mode above 1 has a limit, the number of tiles. With
// grid size 2 a mask of 0b1011 holds three cameras and leaves room for one more; 0b1111 holds four
// and gives false. The button index plays no part in the decision.
bool COxP03CamBtnsManager::MayAddCamera(int, int mask) const
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* s = m_host.GetCurrentSplitNode();
    const int view = intAt(s, "Zentrix/SplitViewMode");
    if (m_splitState != kSplitStateZentrix || view <= 1 || intAt(s, "Zentrix/PauseFlag") != 0)
        return true;
    const int n = GridSizeOfViewMode(view);
    return std::popcount(static_cast<uint32_t>(mask) & 0xffffffu) < n * n;
}

// Writes with setInt rather than setIntNotify. The callers notify on "Cameras" afterwards, when
// the view values already fit the new camera.
void COxP03CamBtnsManager::ResetZentrixView()
{
    if (m_splitState != kSplitStateZentrix)
        return;
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* s = m_host.GetCurrentSplitNode();
    for (const char* key : {"View/PictureMode", "Zentrix/PauseFlag", "Zentrix/SplitViewMode"})
        if (CTreeNode* n = findNodeByPath(s, key))
            n->setInt(0);
    m_host.ResetZentrixViewMarker();
}

// The flag is set when CameraDB covers every selected camera and the selection leaves out part of
// the track. With CameraDB 0b0111 and track cameras 0b1111, the selection 0b0011 gives true;
// 0b1111 gives false on both counts. Callers must set m_cameras first.
void COxP03CamBtnsManager::UpdateUseDB()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* track = m_host.GetCurrentTrackEntry();
    const int cameraDB = intAt(track, "CameraDB");
    const int trackCameras = intAt(track, "Cameras");
    const bool useDB = (m_cameras & cameraDB) == m_cameras && (m_cameras & trackCameras) != trackCameras;
    CTreeNode* n = findNodeByPath(m_host.GetCurrentSplitNode(), "useDB");
    // Writing only a real difference avoids a needless notification.
    if (n && intOf(n) != (useDB ? 1 : 0)) {
        n->setIntNotify(useDB ? 1 : 0);
        tree.flushChanges();
    }
}

// UpdateUseDB locks the tree again inside this lock, so the lock must allow nesting in one thread.
// The last flush delivers the mask even when useDB stays as it was.
void COxP03CamBtnsManager::SetCameraMask(int mask)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    m_cameras = mask;
    if (CTreeNode* n = findNodeByPath(m_host.GetCurrentSplitNode(), "Cameras"))
        n->setIntNotify(mask);
    UpdateUseDB();
    tree.flushChanges();
}

void COxP03CamBtnsManager::ActivateAll(bool on)
{
    // The count is -1 before the first refresh and may exceed the buttons.
    const int count = std::clamp(m_count, 0, kButtonCount);
    // Sets the lowest count bits: 4 cameras give 0b1111. The shift needs a button count below 32.
    const int mask = on ? static_cast<int>((1u << count) - 1u) : 0;
    m_cameras = mask;
    writeSplit("Cameras", mask);
    UpdateUseDB();
}

void COxP03CamBtnsManager::OnSwitchedOn(int ctrlId, QWidget*, const OxPMessage& msg)
{
    const int i = ctrlId - m_firstId;
    if (i < 0 || i >= kButtonCount)
        return;
    const int bit = 1 << i;
    const bool shift = msg.modifiers & Qt::ShiftModifier;
    if (m_mode == kPlayback || m_mode == kSTrack) {
        // A press toggles the camera: 0b0101 with button 0 becomes 0b0100. When this camera is the
        // only one selected the mask stays, since toggling would leave playback without a camera.
        if (m_cameras != bit) {
            if (MayAddCamera(i, m_cameras))
                m_cameras ^= bit;
            else
                RefreshButtons();
        }
        writeSplit("Cameras", m_cameras);
        UpdateUseDB();
    } else if (m_mode == kZentrixView && !shift) {
        // When the grid is full the mask stays as it was and the redraw takes back the press.
        if (MayAddCamera(i, m_splitCams))
            m_splitCams ^= bit;
        else
            RefreshButtons();
        writeSplit("SplitCams", m_splitCams);
    } else if (m_mode == kLive || m_mode == kZentrixView) {
        {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            CTreeNode* cameras = findNodeByPath(m_host.GetCurrentSplitNode(), "Cameras");
            // In live view the value is an index. On a Zentrix split, pressing the camera already
            // chosen switches it off with -1. A press with Shift in the Zentrix view also comes
            // here and picks one camera.
            m_cameras = m_splitState == kSplitStateZentrix && cameras && intOf(cameras) == i ? -1 : i;
            if (cameras)
                cameras->setInt(m_cameras);
        }
        if (m_splitState == kSplitStateZentrix)
            ResetZentrixView();
        // The new camera is stored first without a notification, then the view and flags are
        // reset, and only then are observers told, so they do not act on the new camera with the
        // old view.
        writeSplit("CamerasFlags", 0, false);
        {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            // The node is looked up again because the lock was released in between.
            if (CTreeNode* cameras = findNodeByPath(m_host.GetCurrentSplitNode(), "Cameras"))
                cameras->notifyChanged();
            tree.flushChanges();
        }
    }
}

void COxP03CamBtnsManager::OnSwitchedOff(int ctrlId, QWidget*, const OxPMessage& msg)
{
    const int i = ctrlId - m_firstId;
    if (i < 0 || i >= kButtonCount)
        return;
    const int bit = 1 << i;
    const bool shift = msg.modifiers & Qt::ShiftModifier;
    CDataTree& tree = CDataTree::instance();
    if (m_mode == kLive) {
        {
            oxp::ScopedLock<CDataTree> lock(tree);
            CTreeNode* s = m_host.GetCurrentSplitNode();
            CTreeNode* cameras = findNodeByPath(s, "Cameras");
            // Outside Zentrix the index stays, is written again and is notified, so releasing the
            // button repeats the choice of the same camera; the redraw below shows it pressed
            // again.
            if (m_splitState == kSplitStateZentrix && cameras && intOf(cameras) == m_cameras)
                m_cameras = -1;
            if (cameras)
                cameras->setInt(m_cameras);
            if (CTreeNode* flags = findNodeByPath(s, "CamerasFlags"))
                flags->setIntNotify(0);
            if (cameras)
                cameras->notifyChanged();
            tree.flushChanges();
        }
        if (m_splitState != kSplitStateZentrix)
            RefreshButtons();
    } else if (m_mode == kPlayback || m_mode == kSTrack) {
        // The last selected camera cannot be removed: for mask 0b0100 and button 2 nothing would
        // remain, so the mask is kept and the redraw shows the button on again.
        if ((m_cameras & bit) && (m_cameras & ~bit) != 0) {
            m_cameras &= ~bit;
            writeSplit("Cameras", m_cameras);
            UpdateUseDB();
        }
        RefreshButtons();
    } else if (m_mode == kZentrixView && m_splitCams != -1) {
        // Shift leaves the grid for this one camera. The index is stored before the view is reset
        // and notified after it, and the mode changes at once so that the redraw treats m_cameras
        // as an index.
        if (shift) {
            m_cameras = i;
            {
                oxp::ScopedLock<CDataTree> lock(tree);
                if (CTreeNode* cameras = findNodeByPath(m_host.GetCurrentSplitNode(), "Cameras"))
                    cameras->setInt(i);
            }
            ResetZentrixView();
            writeSplit("Cameras", i);
            m_mode = kLive;
            RefreshButtons();
        } else if (m_splitCams != 0 && (m_splitCams & bit)) {
            // Unlike in playback, the last camera may go here, which leaves an empty mask.
            m_splitCams &= ~bit;
            writeSplit("SplitCams", m_splitCams);
        }
    }
}

// Acts only at the end of a drag that started on a camera button. The control must be a
// COxPButton, as the cast does not check it. The drop target gets the camera's index counted from
// 0; a release outside the program's windows finds no widget and does nothing.
void COxP03CamBtnsManager::OnReleased(int ctrlId, QWidget* control, const OxPMessage& msg)
{
    auto* b = static_cast<COxPButton*>(control);
    if (!b || !b->IsDragCaptured() || ctrlId < m_firstId || ctrlId >= m_firstId + kButtonCount)
        return;
    QWidget* target = QApplication::widgetAt(msg.globalPos);
    if (target && m_host.AcceptsPlaybackControl(target))
        m_host.ApplyDragDropSplitInfo(target, ctrlId - m_firstId);
}

} // namespace ox
