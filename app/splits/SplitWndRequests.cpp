// The requests of a split window: connecting, tracks, local media, the
// split-information folders, commands, operation modes, mirroring, the
// Zentrix multi-camera view, tours and relays. Each is a set of writes into
// Runtime/SplitList/<n> under the tree lock, delivered before unlocking; the
// split communication acts on them.
#include "app/splits/SplitWnd.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ui/DialogHost.h"
#include "app/splits/SplitContainer.h"
#include "core/files/SafeFileName.h"
#include "core/services/ApplicationServices.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "core/services/ViewModeGrid.h"
#include "protocol/DeviceInfoTables.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "render/picture/PictureOutput.h"
#include "render/picture/GfxCommand.h"
#include "protocol/SplitCommands.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr int32_t kDecoderReset = 9;
constexpr int32_t kAllCameras = -1;
constexpr int32_t kCameraMask = 0xFFFFFF; // cameras 0-23
// 50 steps of 10 ms limit the wait for a Zentrix connection to close to about half a second.
constexpr int32_t kZentrixWaitSteps = 50;
constexpr int32_t kZentrixWaitMs = 10;
constexpr int32_t kTourPresetWaitMs = 200;
constexpr int32_t kSetCamerasVersion = 5; // servers above this take "SetCameras"
constexpr uint32_t kViewModeMarker = 0xF000;
constexpr size_t kMirrorNameLimit = 249;
constexpr char kMaskedCell = static_cast<char>(0x92);

CDataTree& tree()
{
    return CDataTree::instance();
}

CTreeNode* rootNode(const char* path)
{
    return findNodeByPath(tree().root(), path);
}

// Reads and writes below one folder by slash paths; missing nodes are
// skipped. The caller holds the tree lock.
class Folder {
public:
    explicit Folder(CTreeNode* base) : m_base(base) {}
    CTreeNode* node() const { return m_base; }
    // An empty Folder gives null here, so the setters and announce below do nothing when the
    // folder itself was not found.
    CTreeNode* at(const char* path) const { return m_base ? findNodeByPath(m_base, path) : nullptr; }
    int32_t i(const char* path, int32_t fallback = 0) const { return ox::intAt(m_base, path, fallback); }
    int64_t i64(const char* path) const { return ox::int64At(m_base, path); }
    double d(const char* path) const { return ox::doubleAt(m_base, path); }
    std::string text(const char* path) const { return ox::textAt(m_base, path); }
    // Without announce the value changes silently. The callers use this to fill in several values
    // first and then announce one node for all of them.
    void setI(const char* path, int32_t v, bool announce = false) const
    {
        if (CTreeNode* n = at(path)) {
            n->setInt(v);
            if (announce)
                n->notifyChanged();
        }
    }
    void setI64(const char* path, int64_t v, bool announce = false) const
    {
        if (CTreeNode* n = at(path)) {
            n->setInt64(v);
            if (announce)
                n->notifyChanged();
        }
    }
    void setD(const char* path, double v, bool announce = false) const
    {
        if (CTreeNode* n = at(path)) {
            n->setDouble(v);
            if (announce)
                n->notifyChanged();
        }
    }
    void setText(const char* path, const std::string& v, bool announce = false) const
    {
        if (CTreeNode* n = at(path)) {
            n->setText(v.c_str());
            if (announce)
                n->notifyChanged();
        }
    }
    void announce(const char* path) const
    {
        if (CTreeNode* n = at(path))
            n->notifyChanged();
    }

private:
    // Not owned, and valid only while the tree lock is held. Code that releases the lock has to
    // build a new Folder afterwards.
    CTreeNode* m_base;
};

CTreeNode* findRecorder(const std::string& name)
{
    CTreeNode* list = rootNode("Programm/RecorderList");
    return list ? tree().findItemByText(list, "Name", name.c_str()) : nullptr;
}

// All 32 splits share one number, one bit each, so a change is a read, modify and write that needs
// the caller's tree lock. Split 3 uses 1 << 3 = 8: switching on sets that bit, switching off
// clears it, the others stay. Numbers outside 0 to 31 are ignored, as a shift by them is
// undefined.
void setMirrorBit(int32_t split, bool on)
{
    CTreeNode* mirror = rootNode("Runtime/General/Tracks/Mirror");
    if (!mirror || split < 0 || split > 31)
        return;
    const uint32_t bit = 1u << split;
    const uint32_t v = uintOf(mirror);
    mirror->setIntNotify(static_cast<int32_t>(on ? (v | bit) : (v & ~bit)));
}

void removeSearchRects(const Folder& split)
{
    if (CTreeNode* rects = split.at("SearchFilterRect"))
        rects->removeAllChildren();
}

// The entry's picture settings into the split (deinterlace limit by the
// picture output's abilities).
void applyDisplaySettings(const Folder& split, const Folder& entry, CPictureOutput* picture)
{
    // Without a picture output, or with one that can neither convert colours nor use an overlay,
    // mode 4 is lowered to 3. Smaller values pass unchanged.
    const int32_t limit = picture && (picture->canConvertColour() || picture->hasOverlay()) ? 4 : 3;
    split.setI("View/DeinterlaceMode", std::min(entry.i("DisplaySettings/iDeinterlaceMode"), limit), true);
    const int32_t contrast = entry.i("DisplaySettings/Contrast");
    const int32_t brightness = entry.i("DisplaySettings/Brightness");
    const int32_t colour = entry.i("DisplaySettings/Color");
    // The three values are taken together or not at all; one negative value keeps what the split
    // has now.
    if (contrast >= 0 && brightness >= 0 && colour >= 0) {
        split.setI("View/DisplaySettings/Contrast", contrast);
        split.setI("View/DisplaySettings/Brightness", brightness);
        split.setI("View/DisplaySettings/Color", colour);
    }
    split.setI("View/DisplaySettings/PostProcessingFlags", entry.i("DisplaySettings/PostProcessingFlags"));
    split.setD("View/DisplaySettings/StrengthAdjust", entry.d("DisplaySettings/StrengthAdjust"));
    split.announce("View/DisplaySettings");
}

// Command tells how the value next to it is meant, so the same node also serves the denoise level.
// Callers that set both flush in between, or the second command would replace the first before it
// is delivered.
void setDenoiseStrength(const Folder& split, double strength)
{
    split.setI("View/DenoiseOperation/Command", kDenoiseStrength, true);
    split.setD("View/DenoiseOperation/StrengthAdjust", strength, true);
}

// The first `cells` set bits of the camera mask (lowest cameras first).
int32_t firstCameras(int32_t mask, int32_t cells)
{
    // With mask 0x2D (cameras 0, 2, 3 and 5) and 3 cells, cameras 0, 2 and 3 are kept, giving
    // 0x0D. Bits above camera 23 are dropped, and 0 cells give 0.
    int32_t kept = 0;
    int32_t count = 0;
    for (int i = 0; i < 24 && count < cells; ++i)
        if (mask & (1 << i)) {
            kept |= 1 << i;
            ++count;
        }
    return kept;
}

// The camera number is the position in CameraList, counted from 0.
bool cameraActive(const Folder& entry, int32_t camera)
{
    CTreeNode* list = entry.at("CameraList");
    CTreeNode* item = list ? list->childAt(camera) : nullptr;
    CTreeNode* active = item ? item->findChild("Active") : nullptr;
    return intOf(active) != 0;
}

// Name under which a layout is stored in the recorder's preset list: grid 2 and track 17 give "S=2
// P=0 T=17". storeViewPreset and SetViewMode both build it here, so a change of the format loses
// the presets stored before.
std::string viewPresetName(int32_t grid, int32_t track)
{
    char name[48];
    std::snprintf(name, sizeof name, "S=%d P=%d T=%d", grid, 0, track);
    return name;
}

// Forwards the split container's requests to the split windows.
class CSplitWndRequests : public ISplitRequests {
public:
    void Disconnect(CSplitWnd& s) override { s.Disconnect(); }
    // The window's method reports nothing, so true just says that the request was passed on. The
    // same holds for the two local open requests below.
    bool SendCommand(CSplitWnd& s, int32_t command, int32_t flag) override
    {
        s.SendCommand(command, flag);
        return true;
    }
    void SwitchToLive(CSplitWnd& s, int32_t value) override { s.SwitchToLive(value != 0); }
    void SetLiveQuality(CSplitWnd& s, int32_t quality) override { s.SetLiveQuality(quality); }
    void SetDelay(CSplitWnd& s, int32_t delay) override { s.SetDelay(delay); }
    void SetFastPlayFactor(CSplitWnd& s, double factor) override { s.SetFastPlayFactor(factor); }
    bool OpenLocalDevice(CSplitWnd& s, int32_t device) override
    {
        s.OpenLocalDevice(device);
        return true;
    }
    bool OpenLocalMedium(CSplitWnd& s, const std::string& path) override
    {
        s.OpenLocalMedium(path);
        return true;
    }
    bool Connect(CSplitWnd& s, const std::string& name, bool zentrix, int32_t flags) override
    {
        return s.Connect(name, zentrix, flags);
    }
    bool IsMirrorOn(CSplitWnd& s) override { return s.IsMirrorOn(); }
    void ToggleMirror(CSplitWnd& s, bool on) override { s.ToggleMirror(on); }
    void SetTimePosition(CSplitWnd& s, int64_t timeMs, int64_t offsetMs, int32_t flag) override
    {
        s.SetTimePosition(timeMs, offsetMs, flag);
    }
    void SetOperationMode(CSplitWnd& s, int32_t mode) override { s.SetOperationMode(mode); }
    void SwitchCameraToMonitor(CSplitWnd& s, int32_t monitor, int32_t camera) override
    {
        s.SwitchCameraToMonitor(monitor, camera);
    }
    void SetViewMode(CSplitWnd& s, int32_t mode, int32_t load) override { s.SetViewMode(mode, load != 0, false); }
    void ToggleRelay(CSplitWnd& s, int32_t index) override { s.ToggleRelay(index); }
    void RunTourStep(CSplitWnd& s, int32_t tick) override { s.RunTourStep(tick != 0); }
    bool ValidateOperationMode(CSplitWnd& s) override { return s.ValidateOperationMode(); }
    bool AcceptsPlaybackControl(CSplitWnd& s, bool check) override { return s.AcceptsPlaybackControl(check); }
    bool OpenTrackById(CSplitWnd& s, int32_t trackId, int32_t flag) override
    {
        return s.OpenTrackById(trackId, flag != 0);
    }
};

CSplitWndRequests g_splitWndRequests;
SplitWndServices g_services;

} // namespace

// Returned by reference so that the program can fill in its hooks. A hook may stay unset: the code
// here tests each one before calling it and otherwise skips the step or uses its own way.
SplitWndServices& splitWndServices()
{
    return g_services;
}

void InstallSplitWndRequests()
{
    setSplitRequests(&g_splitWndRequests);
}

// Works in stages: read the recorder entry, end an old Zentrix connection, get a password, then
// write the whole new state under one lock. The lock is free during the wait and the password box,
// so entry and split are looked up again afterwards. False means an unknown recorder, a refused
// password or no split node; after a refusal an earlier Zentrix connection may already be closed.
bool CSplitWnd::Connect(const std::string& name, bool zentrix, int32_t flags)
{
    if (m_picture)
        m_picture->SetSplitTitle(false, CRefString(""));
    if (sideListShown)
        ClearEventList();
    if (g_services.resetSplitMarks)
        g_services.resetSplitMarks(m_splitNumber);

    RecorderCredentials cred;
    std::string ip;
    int32_t passwordMode = 0;
    bool kept = false;
    bool wasZentrix = false;
    {
        TreeLock lock(tree());
        Folder entry(findRecorder(name));
        if (!entry.node())
            return false;
        ip = entry.text("IP");
        cred.user = entry.text("UserName");
        cred.password = entry.text("Password");
        passwordMode = entry.i("PasswordMode");
        Folder split(splitNode());
        if (CTreeNode* picture = split.at("View/Picture"))
            picture->setRaw(nullptr, 0);
        wasZentrix = split.i("State") == kSplitStateZentrix;
        // A Zentrix split that is opened again with the same address and log-in keeps its
        // connection: it is not disconnected, and neither ForceConnect nor State is written again.
        kept = wasZentrix && zentrix && split.text("Connection/IP") == ip &&
               split.text("Connection/UserName") == cred.user && split.text("Connection/Password") == cred.password;
    }
    if (!kept && wasZentrix) {
        Disconnect();
        // Waits until the old connection reports its end, so that its closing does not run into
        // the new one. The lock is taken for each look and released before the sleep, which lets
        // the communication write the flag. After the last step the method goes on even if the
        // flag is still set.
        for (int i = 0; i < kZentrixWaitSteps; ++i) {
            {
                TreeLock lock(tree());
                if (Folder(splitNode()).i("Zentrix/isConnected") == 0)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kZentrixWaitMs));
        }
    } else if (!kept && zentrix) {
        Disconnect();
    }

    // A split already connected to the address lends its log-in, also an
    // empty password that the recorder accepted: no box for it.
    bool lent = false;
    // The first split in number order with this address wins, and its second user and password
    // come along. An empty password lent this way still counts, which is why lent is kept apart
    // from the password test below.
    if (cred.password.empty()) {
        TreeLock lock(tree());
        for (int i = 0; i < 32; ++i) {
            Folder other(splitFolders().GetSplitNode(i));
            const int32_t state = other.i("State");
            if (other.node() && other.text("Connection/IP") == ip && (state == 1 || state == 3)) {
                cred.user = other.text("Connection/UserName");
                cred.password = other.text("Connection/Password");
                cred.secondUser = other.text("Connection/SecondUserName");
                cred.secondPassword = other.text("Connection/SecondPassword");
                lent = true;
                break;
            }
        }
    }
    if (cred.password.empty() && !lent) {
        const bool ok = g_services.askPassword
                            ? g_services.askPassword(*this, passwordMode, cred)
                            : dialogHost().recorderPassword(this, passwordMode, cred, name) == kDialogOk;
        if (!ok)
            return false;
    }

    TreeLock lock(tree());
    Folder entry(findRecorder(name));
    Folder split(splitNode());
    if (!split.node())
        return false;
    // Written before State is announced, so whoever reacts to the new state already finds the
    // flag.
    if (!kept && zentrix) {
        split.setI("Zentrix/ForceConnect", 1);
    }
    if (zentrix) {
        split.setI("Zentrix/TransChanRate", 0);
        split.setI64("Zentrix/SpareTimePos", 0);
    }
    if (!kept)
        split.setI("State", zentrix ? kSplitStateZentrix : kSplitStateRecorder, true);
    if (zentrix) {
        // Two bits of flags are used: 1 sets the delay flag for Zentrix, 2 switches the audio off
        // further down. flags = 3 does both, and flags = 0 gives sound without the delay flag.
        split.setI("Zentrix/DelayFlag", (flags & 1) ? 1 : 0, (flags & 1) != 0);
        split.setI("Zentrix/PauseFlag", 0);
        split.setI("Zentrix/SplitCams", kAllCameras);
    }
    split.setI("Mode", kSplitModeLive, true);
    split.setI("Cameras", kAllCameras, true);
    // User and passwords are written silently and the address is announced after them, so a
    // reaction to the address finds the complete log-in.
    split.setText("Connection/UserName", cred.user);
    split.setText("Connection/Password", cred.password);
    split.setText("Connection/SecondUserName", cred.secondUser);
    split.setText("Connection/SecondPassword", cred.secondPassword);
    split.setText("Connection/IP", ip, true);
    split.setText("Connection/Name", name);
    split.setI("Connection/isAudio", (flags & 2) ? 0 : 1);
    split.setI("Live/Commanding", entry.i("isSlowNetwork"), true);
    split.setI("Live/PreferTCP", entry.i("isNATNetwork"), true);
    split.setI("Live/Quality", 0);
    split.setI("Zentrix/SplitViewMode", 0);
    setMirrorBit(m_splitNumber, false);
    split.setI("View/DecomSyncID", 0, true);
    split.setI("View/ExFieldMode", 0, true);
    split.setI("View/IconFlags", 0, true);
    split.setI("View/TrackingCoord", 0);
    split.setI("View/DecoderCommand", kDecoderReset, true);
    tree().flushChanges();

    // Level and strength share the Command node. The flush after the level delivers it before
    // setDenoiseStrength overwrites the command.
    split.setI("View/DenoiseOperation/Command", kDenoiseLevel, true);
    split.setI("View/DenoiseOperation/Level", entry.i("DenoiseSettings/Level"), true);
    tree().flushChanges();

    setDenoiseStrength(split, 0.0);
    m_stepPlay = false;
    applyDisplaySettings(split, entry, m_picture);
    split.setI("LocalTrackFlags", 0);
    split.setI("Delay", 0, true);
    split.setD("FastPlayFact", 0.0, true);

    // The mirror bit of the former connection was cleared above, so mirroring starts again just
    // where the recorder entry asks for it. Recorder and Zentrix connections have separate
    // settings for this.
    if (zentrix ? entry.i("isAutoMirrorZentrix") != 0 : entry.i("isAutoMirror") != 0)
        ToggleMirror(true);

    // Nothing remembered from the former connection may carry over: the picture area is the whole
    // window again, and the -1 values stand for no tracked camera, no loaded preset and no view to
    // return to.
    m_pictureArea = rect();
    m_trackedCamera = -1;
    m_lastPresetTrack = -1;
    rememberedViewMode = -1;
    tree().flushChanges();
    ApplicationServices().PostMainFrameCommand(IApplicationServices::kPlaceControlPanel);
    return true;
}

// The facts about the old connection are read first. The dome control is then stopped and the view
// stored while the split still has its state and log-in, because the writes further down blank
// them.
void CSplitWnd::Disconnect()
{
    CloseInfoWindow();
    bool zentrix = false;
    bool dome = false;
    int32_t viewMode = 0;
    {
        TreeLock lock(tree());
        Folder split(splitNode());
        dome = split.i("Velkor/DigitalPTZ") > 1;
        zentrix = split.i("State") == kSplitStateZentrix;
        viewMode = split.i("Zentrix/SplitViewMode");
    }
    if (dome)
        StopDomeControl(false);
    // Passing the current view mode with store set changes no grid; it is done to save the camera
    // layout under the recorder before it is lost.
    if (zentrix)
        SetViewMode(viewMode, false, true);
    {
        TreeLock lock(tree());
        Folder split(splitNode());
        CTreeNode* transChan = rootNode("Runtime/General/isTransChan");
        // The node holds the number of the split that owns the serial channel, or -1. Only the
        // owner gives it back, so closing another split leaves the channel alone.
        if (transChan && intOf(transChan) == m_splitNumber) {
            transChan->setInt(-1);
            if (CTreeNode* port = rootNode("Programm/Configuration/ExternControlPanel/ComPortRecorder"))
                port->setInt(-1);
            split.setI("useTransChannel", 0);
            if (g_services.releaseSerialChannel && split.at("MoxialData/SerialAnswer"))
                g_services.releaseSerialChannel(split.at("MoxialData/SerialAnswer"));
        }
        split.setI("State", 0, true);
        split.setI("Mode", kSplitModeLive, true);
        split.setText("Connection/UserName", "");
        split.setText("Connection/Password", "");
        split.setText("Connection/SecondUserName", "");
        split.setText("Connection/SecondPassword", "");
        split.setI("Connection/mightBeShortTimeOut", 0);
        split.setI("Cameras", kAllCameras, true);
        // Has to come before operationMode is set to normal below, or the tour would end without
        // its end command.
        if (operationMode == kModeTour)
            split.setI("Command", moxial::eCmdTourEnd, true);
        split.setText("VirtualWalk/Name", "", true);
        // -1 marks "no tour": RunTourStep stops at it and ValidateOperationMode rejects tour mode.
        split.setI("VirtualWalk/CommandLine", -1, true);
        split.setI("VirtualWalk/CommandDelay", 0);
        split.setI("View/DecomSyncID", 0, true);
        split.setI("View/IconFlags", 0, true);
        setMirrorBit(m_splitNumber, false);
        operationMode = kModeNormal;
        removeSearchRects(split);
        tree().flushChanges();
    }
    ApplicationServices().PostMainFrameCommand(IApplicationServices::kPlaceControlPanel);
    if (sideListShown)
        ClearEventList();
}

// The track a split opens tells its time range once it is open; the range
// of the track shown before is not its.
static void forgetTrackRange(Folder& split)
{
    split.setI64("TrackInfo/TimeStart", 0, true);
    split.setI64("TrackInfo/TimeEnd", 0, true);
}

// The recorder entry is checked before anything changes, so a split without one keeps its event
// list. It is looked up again after ClearEventList, because the lock was released in between.
// Returns false without an entry or a split node.
bool CSplitWnd::OpenTrackById(int32_t trackId, bool trackPlayerAccess)
{
    {
        TreeLock lock(tree());
        if (!GetRecorderEntry())
            return false;
    }
    if (sideListShown)
        ClearEventList();
    TreeLock lock(tree());
    Folder split(splitNode());
    Folder entry(GetRecorderEntry());
    if (!split.node() || !entry.node())
        return false;
    // Modes other than these three, such as camera control or a tour, do not fit an opened track
    // and are left for the basic mode of the connection.
    if (operationMode != kModeNormal && operationMode != kModeZentrix && operationMode != kModeZentrixTrack)
        SetOperationMode(split.i("State") == kSplitStateZentrix ? kModeZentrix : kModeNormal);
    split.setI("Connection/TrackID", trackId, true);
    if (CTreeNode* tracks = entry.at("TrackList"))
        if (CTreeNode* track = tracks->FindNodeByChildInt("TrackID", trackId)) {
            Folder t(track);
            // A mask of -1 does not name a camera, but for an S track type the type does, and its
            // bit is used instead. If the track is not in the list, Cameras and useDB stay as they
            // are.
            int32_t cameras = t.i("Cameras");
            if (cameras == -1 && IsSTrackType(t.i("Type")))
                cameras = STrackTypeBit(t.i("Type"));
            split.setI("Cameras", cameras);
            split.setI("useDB", 0, true);
        }
    const bool wasPlayback = split.i("Mode") == kSplitModePlayback;
    split.setI("Mode", kSplitModePlayback, true);
    split.setI("Zentrix/PauseFlag", 0);
    split.setI("Zentrix/SplitViewMode", 0);
    if (operationMode == kModeZentrix) {
        split.setI("View/PictureMode", moxial::ePictureModeNone);
        split.setText("View/ZentrixInfo", "");
        split.setI("View/ZentrixGFX", 0);
    }
    // PosTime is where the split stands, TimePosition is where it should go. A split already in
    // playback opens the new track at the moment it was showing, which lets the user change tracks
    // and stay at the same time. Coming from live there is no such moment, so the track opens at
    // its end.
    if (wasPlayback) {
        split.setI64("TrackInfo/TimePosition", split.i64("TrackInfo/PosTime"), true);
        split.setI("Command", moxial::eCmdGoToTime, true);
    } else {
        split.setI("Command", moxial::eCmdTrackEnd, true);
    }
    split.setI("TrackPlayerAccess", trackPlayerAccess ? 1 : 0, true);
    split.setI("CommandFlag", 0);
    // The mask was written silently above and is announced here, after mode, track and command are
    // in place.
    split.announce("Cameras");
    split.setI("View/IconFlags", 0, true);
    split.setI64("TrackMinTime", 0, true);
    split.setI64("TrackMaxTime", 0, true);
    forgetTrackRange(split);
    split.setI("View/ExFieldMode", 0, true);
    split.setI("LocalTrackFlags", 0);
    split.setI("Delay", 0, true);
    split.setD("FastPlayFact", 0.0, true);
    // -1.0 is the strength SendCommand also sets for a stop; live pictures get 0.0 in Connect.
    setDenoiseStrength(split, -1.0);
    m_stepPlay = false;
    tree().flushChanges();
    // Makes the next SetViewMode in playback load the preset of the new track, even if its number
    // equals the last one.
    m_lastPresetTrack = -1;
    return true;
}

// Shared by local media and local devices: the medium text, the device flag
// and, for media, the camera mask of all cameras.
static void openLocal(CTreeNode* node, int32_t number, const std::string& medium, int32_t device, bool allCameras)
{
    Folder split(node);
    split.setI("State", kSplitStateLocal, true);
    split.setI("Mode", kSplitModePlayback, true);
    split.setI("Command", moxial::eCmdTrackEnd, true);
    split.setText("LocalMedium", medium, true);
    split.setI("LocalDevice", device, true);
    if (allCameras)
        split.setI("Cameras", kCameraMask, true);
    // The track names its cameras once it is open.
    split.setI("TrackInfo/Cameras", 0, true);
    split.setI64("TrackMinTime", 0, true);
    split.setI64("TrackMaxTime", 0, true);
    forgetTrackRange(split);
    split.setI("View/IconFlags", 0, true);
    split.setI("View/ExFieldMode", 0, true);
    setMirrorBit(number, false);
    split.setI("View/DenoiseOperation/Command", kDenoiseLevel, true);
    split.setI("View/DenoiseOperation/Level", 1, true);
    // Delivers the denoise level before the strength below reuses the same command node.
    tree().flushChanges();
    setDenoiseStrength(split, -1.0);
    // A local track has no recorder entry to take picture settings from, so fixed values are
    // written where Connect uses applyDisplaySettings.
    split.setI("View/DeinterlaceMode", 2, true);
    split.setI("View/DisplaySettings/Contrast", 128);
    split.setI("View/DisplaySettings/Brightness", 128);
    split.setI("View/DisplaySettings/Color", 128);
    split.setI("View/DisplaySettings/PostProcessingFlags", 0);
    split.setD("View/DisplaySettings/StrengthAdjust", -0.3);
    split.announce("View/DisplaySettings");
    split.setI("LocalTrackFlags", 0);
    split.setI("Delay", 0, true);
    split.setD("FastPlayFact", 0.0, true);
    tree().flushChanges();
}

void CSplitWnd::OpenLocalMedium(const std::string& medium)
{
    if (sideListShown)
        ClearEventList();
    TreeLock lock(tree());
    m_stepPlay = false;
    openLocal(splitNode(), m_splitNumber, medium, 0, true);
}

void CSplitWnd::OpenLocalDevice(int32_t device)
{
    TreeLock lock(tree());
    m_stepPlay = false;
    // The device number travels as text in LocalMedium, with the device flag set: device 2 is
    // stored as "2" and 1. The camera mask is left untouched, unlike for a medium.
    openLocal(splitNode(), m_splitNumber, std::to_string(device), 1, false);
}

// Writes the split into a folder that ApplySplitInfo can read back. For a drag and drop the result
// is simplified: a Zentrix split is handed over as a plain recorder split, without its view mode,
// its Zentrix operation mode or its track player access.
void CSplitWnd::StoreSplitInfo(CTreeNode* folderNode, bool dragDrop)
{
    TreeLock lock(tree());
    Folder split(splitNode());
    Folder info(folderNode);
    if (!split.node() || !info.node())
        return;
    const int32_t state = split.i("State");
    const int32_t mode = split.i("Mode");
    info.setI("SplitInfo/isSelected", m_selected ? 1 : 0);
    info.setI("State", state);
    info.setI("Mode", mode);
    info.setI("SplitInfo/State", 0);
    if (state == kSplitStateRecorder) {
        info.setText("RecorderName", split.text("Connection/Name"));
    } else if (state == kSplitStateLocal) {
        info.setI("TrackInfo/LocalDevice", split.i("LocalDevice"));
        info.setText("TrackInfo/LocalMedium", split.text("LocalMedium"));
    } else if (state == kSplitStateZentrix) {
        info.setText("RecorderName", split.text("Connection/Name"));
        if (dragDrop) {
            info.setI("State", kSplitStateRecorder);
        } else {
            const int32_t viewMode = split.i("Zentrix/SplitViewMode");
            info.setI("Zentrix/SplitViewMode", viewMode);
            // Saves the current camera layout as a preset. The call also clears the pause flag and
            // the search rectangles of the split being stored.
            SetViewMode(viewMode, false, true);
        }
    }
    if (mode == kSplitModePlayback) {
        info.setI("TrackInfo/ID", split.i("Connection/TrackID"));
        info.setI64("TrackInfo/TimePos", split.i64("TrackInfo/PosTime"));
        if (state == kSplitStateZentrix) {
            info.setText("Zentrix/TrackToOpen", split.text("Zentrix/TrackToOpen"));
            info.setI("SplitInfo/TrackPlayerAccess", dragDrop ? 0 : split.i("TrackPlayerAccess"));
        }
    }
    // Backup, picture processing and search end up as 0 through the default branch, so they are
    // not carried over.
    switch (operationMode) {
    case kModeTour:
        info.setI("SplitInfo/State", kModeTour);
        info.setI("VirtualWalk/CommandDelay", split.i("VirtualWalk/CommandDelay"));
        info.setI("VirtualWalk/CommandLine", split.i("VirtualWalk/CommandLine"));
        info.setText("VirtualWalk/Name", split.text("VirtualWalk/Name"));
        break;
    case kModeNormal:
    case kModeCameraControl:
    case kModeZentrixTrack:
        info.setI("SplitInfo/State", operationMode);
        break;
    case kModeZentrix:
        info.setI("SplitInfo/State", dragDrop ? 0 : kModeZentrix);
        break;
    default:
        info.setI("SplitInfo/State", 0);
        break;
    }
    info.setI("Cameras", split.i("Cameras"));
    // A folder may lack this node, and the write below would then be skipped without notice, so
    // the node is created first.
    if (!info.at("SplitInfo/useDB"))
        if (CTreeNode* sub = info.at("SplitInfo")) {
            CTreeNode* useDB = tree().newNode(TreeKind::eInteger, CRefString("useDB"));
            if (useDB) {
                useDB->setInt(0);
                sub->addChild(useDB);
            }
        }
    info.setI("SplitInfo/useDB", split.i("useDB"));
    info.setI("LiveQuality", split.i("Live/Quality"));
    const int32_t syncId = split.i("View/DecomSyncID");
    const int32_t syncDelay = split.i("View/DecomSyncDelay");
    // A split that runs behind its sync group stores the position of the group's first member in
    // split order, and its own delay separately. With the first member at 100000 and a delay of
    // 3000 it stores 100000 and 3000, not 103000. With an ID or a delay of 0 its own position
    // stays.
    if (syncId != 0 && syncDelay != 0)
        for (int i = 0; i < 32; ++i) {
            Folder member(splitFolders().GetSplitNode(i));
            if (member.node() && member.i("View/DecomSyncID") == syncId) {
                info.setI64("TrackInfo/TimePos", member.i64("TrackInfo/PosTime"));
                break;
            }
        }
    info.setI("SplitInfo/SyncDelay", syncDelay);
    info.setI("SplitInfo/SyncID", syncId);
}

// Counterpart of StoreSplitInfo: it reads the folder, connects if necessary and then writes mode,
// track, time and cameras over the live state that Connect leaves behind. Returns false without a
// folder, without a split node or when Connect fails; selection and operation mode have changed by
// then.
bool CSplitWnd::ApplySplitInfo(CTreeNode* folderNode, int32_t timeKind, int64_t timeMs)
{
    int32_t st = 0;
    int32_t md = 0;
    int32_t om = 0;
    std::string name;
    {
        TreeLock lock(tree());
        Folder info(folderNode);
        if (!info.node())
            return false;
        st = info.i("State");
        md = info.i("Mode");
        Select(info.i("SplitInfo/isSelected") != 0);
        om = info.i("SplitInfo/State");
        // Connect may disconnect first, and in tour mode Disconnect would send the tour's end
        // command. The stored mode is therefore set after Connect, which also keeps Disconnect's
        // own reset from wiping it.
        operationMode = kModeNormal;
        name = info.text("RecorderName");
    }
    {
        TreeLock lock(tree());
        // Has to be tested before Connect, which sets the mode to live. A split that is not in
        // playback has no position of its own to keep, so it gets no time at all.
        if (timeKind == kTimeOwnPosition && Folder(splitNode()).i("Mode") != kSplitModePlayback)
            timeKind = kTimeNone;
    }
    // A tour is not connected here; its steps name their recorders and RunTourStep writes those
    // connections.
    if ((st == kSplitStateRecorder || st == kSplitStateZentrix) && om != kModeTour)
        if (!Connect(name, st == kSplitStateZentrix, 0))
            return false;

    TreeLock lock(tree());
    Folder info(folderNode);
    Folder split(splitNode());
    if (!split.node())
        return false;
    operationMode = om;
    if (st != kSplitStateRecorder)
        split.setI("State", st, true);
    split.setI("Mode", md, true);
    split.setI64("TrackMinTime", 0, true);
    split.setI64("TrackMaxTime", 0, true);
    if ((om == kModeNormal || om == kModeZentrix || om == kModeZentrixTrack) && md == kSplitModePlayback) {
        if (st == kSplitStateLocal) {
            split.setI("LocalDevice", info.i("TrackInfo/LocalDevice"), true);
            split.setText("LocalMedium", info.text("TrackInfo/LocalMedium"), true);
        } else {
            split.setI("Connection/TrackID", info.i("TrackInfo/ID"), true);
            split.setI("TrackPlayerAccess", info.i("SplitInfo/TrackPlayerAccess"));
        }
        // kTimePicked with timeMs = 5000 goes to 5000, and with -1 to the source's time. If the
        // result is still negative, or the kind asks for no time, the track opens at its end. The
        // command is written silently in both branches and announced once afterwards.
        bool haveTime = true;
        int64_t t = -1;
        switch (timeKind) {
        case kTimeOfSource: t = info.i64("TrackInfo/TimePos"); break;
        case kTimeOwnPosition: t = split.i64("TrackInfo/PosTime"); break;
        case kTimePicked: t = timeMs >= 0 ? timeMs : info.i64("TrackInfo/TimePos"); break;
        default: haveTime = false; break;
        }
        if (haveTime && t >= 0) {
            split.setI64("TrackInfo/TimePosition", t, true);
            split.setI("Command", moxial::eCmdGoToTime);
        } else {
            split.setI("Command", moxial::eCmdTrackEnd);
        }
        split.announce("Command");
        split.setI("Delay", 0, true);
        split.setD("FastPlayFact", 0.0, true);
    } else if (om == kModeTour) {
        split.setI("VirtualWalk/CommandDelay", info.i("VirtualWalk/CommandDelay"));
        split.setI("VirtualWalk/CommandLine", info.i("VirtualWalk/CommandLine"));
        split.setText("VirtualWalk/Name", info.text("VirtualWalk/Name"));
        // With a command delay of 0 this makes the next RunTourStep due at once; with a longer
        // delay the countdown goes on where the source stood.
        split.setI("InvalidateMe", 1);
    }
    split.setI("Cameras", info.i("Cameras"), true);
    // Without the node in the folder the split keeps its own value, instead of taking a 0 that
    // nobody stored.
    if (info.at("SplitInfo/useDB"))
        split.setI("useDB", info.i("SplitInfo/useDB"), true);
    split.setI("View/DecomSyncDelay", info.i("SplitInfo/SyncDelay"), true);
    split.setI("View/DecomSyncID", info.i("SplitInfo/SyncID"), true);
    split.setI("Live/Quality", info.i("LiveQuality"), true);
    split.setI("View/IconFlags", 0, true);
    if (md == kSplitModePlayback)
        setDenoiseStrength(split, -1.0);
    if (st == kSplitStateZentrix) {
        // Comes after mode, track and cameras are written, because SetViewMode reads all three to
        // find the preset and to limit the cameras to the cells.
        SetViewMode(info.i("Zentrix/SplitViewMode"), true, false);
        if (md == kSplitModePlayback)
            split.setText("Zentrix/TrackToOpen", info.text("Zentrix/TrackToOpen"));
    }
    tree().flushChanges();
    return true;
}

// Three outcomes: a target in a sync group is shifted in time against the group, a time-only drop
// moves the target's position, and any other drop replaces the target through ApplySplitInfo. That
// last step runs after the lock is released, since Connect may wait and ask for a password.
void CSplitWnd::ApplyDragDropSplitInfo(CSplitWnd& source, int32_t camera, bool timeOnly, int32_t timeKind,
                                       int64_t timeMs)
{
    CTreeNode* folderNode = nullptr;
    {
        TreeLock lock(tree());
        folderNode = rootNode("Runtime/GUI/DragDropSplitInfo");
    }
    if (!folderNode)
        return;
    bool takeOver = false;
    {
    // The drop folder is shared by all splits, so the lock is held from filling it to the last
    // change of it.
    TreeLock outer(tree());
    source.StoreSplitInfo(folderNode, true);
    Folder info(folderNode);
    Folder target(splitNode());
    if (!target.node())
        return;
    const int32_t groupId = target.i("View/DecomSyncID");
    if (groupId != 0 && info.i("State") != 0 && info.i("Mode") == kSplitModePlayback) {
        int64_t t = info.i64("TrackInfo/TimePos");
        // The folder may hold the position of the source's group, so the source's delay is added
        // to get the time it really shows.
        if (info.i("SplitInfo/SyncID") != 0)
            t += info.i("SplitInfo/SyncDelay");
        const int64_t ownDelay = target.i("View/DecomSyncDelay");
        bool first = true;
        int64_t p = 0;
        int64_t d = 0;
        for (int i = 0; i < 32; ++i) {
            Folder member(splitFolders().GetSplitNode(i));
            if (!member.node() || member.i("View/DecomSyncID") != groupId)
                continue;
            // The group's first member sets the base p, and each member that takes part is sent to
            // p. With p = 100000, t = 107000 and an own delay of 5000, the target's delay becomes
            // 7000 and d is 2000; a later member with 8000 gets 10000 and so keeps its distance of
            // 3000. Members before the target keep their delays. A time before p ends the loop
            // with nothing changed.
            if (first) {
                p = member.i64("TrackInfo/PosTime");
                if (t - p < 0)
                    break;
                d = t - p - ownDelay;
                first = false;
            } else if (i == m_splitNumber) {
                member.setI("View/DecomSyncDelay", static_cast<int32_t>(t - p));
            } else if (i > m_splitNumber) {
                member.setI("View/DecomSyncDelay", static_cast<int32_t>(member.i("View/DecomSyncDelay") + d));
            }
            member.setI64("TrackInfo/TimePosition", p, true);
            member.setI("Command", moxial::eCmdGoToTime, true);
            member.announce("View/DecomSyncID");
            member.announce("View/DecomSyncDelay");
            member.setI64("TrackMinTime", 0, true);
            member.setI64("TrackMaxTime", 0, true);
        }
    } else if (timeOnly) {
        target.setI64("TrackInfo/TimePosition", info.i64("TrackInfo/TimePos"), true);
        target.setI("Command", moxial::eCmdGoToTime, true);
    } else {
        // ApplySplitInfo selects the split as the folder says, so the source's mark is replaced by
        // the target's own and a drop does not change the selection.
        info.setI("SplitInfo/isSelected", m_selected ? 1 : 0);
        // Playback wants a mask and live a number: camera 3 becomes 8 or stays 3. The & 31 keeps
        // the shift within 32 bits.
        if (camera != -1)
            info.setI("Cameras", info.i("Mode") == kSplitModePlayback ? (1 << (camera & 31)) : camera);
        Folder src(source.splitNode());
        // The target must not join the source's group, so ID and delay are cleared. The delay is
        // added to the time instead: 100000 with a delay of 3000 becomes 103000, the moment the
        // source shows.
        if (src.i("View/DecomSyncID") != 0) {
            info.setI("SplitInfo/SyncDelay", 0);
            info.setI("SplitInfo/SyncID", 0);
            info.setI64("TrackInfo/TimePos", info.i64("TrackInfo/TimePos") + src.i("View/DecomSyncDelay"));
        }
        takeOver = true;
    }
    tree().flushChanges();
    }
    if (takeOver)
        ApplySplitInfo(folderNode, timeKind, timeMs);
}

// Sends the command and brings the display settings in line with it. The commands fall into three
// groups: stops, jumps to a single picture, and play. m_stepPlay records whether play is running,
// and SetDelay and the double click rely on it. A code outside the groups is sent without further
// changes.
void CSplitWnd::SendCommand(int32_t code, int32_t flag)
{
    TreeLock lock(tree());
    Folder split(splitNode());
    split.setI("Command", code, true);
    split.setI("CommandFlag", flag, true);
    const bool zentrixPlayback = split.i("State") == kSplitStateZentrix && split.i("Mode") == kSplitModePlayback &&
                                 split.i("Zentrix/Version") > kSetCamerasVersion;
    const double strength = split.d("View/DenoiseOperation/StrengthAdjust");
    using namespace moxial;
    switch (code) {
    case eCmdStop:
    case eCmdTimeRange:
        // A stop out of running play keeps the strength, since m_stepPlay is still true here. A
        // stop on a standing picture sets -1.0, unless it is set already, and has the picture
        // drawn anew. The flag must therefore be cleared after this test.
        if (strength > -0.999 && !m_stepPlay) {
            setDenoiseStrength(split, -1.0);
            split.announce("View/PictureMode");
        }
        split.setI("View/ExFieldMode", 0, true);
        m_stepPlay = false;
        if (zentrixPlayback)
            split.setI("Zentrix/SetCameras", -1);
        break;
    case eCmdTrackBegin:
    case eCmdPictureBack:
    case eCmdPictureForward:
    case eCmdTrackEnd:
    case eCmdGoToTime:
    case eCmdGoToPosition:
    case eCmdGoToPosition14:
    case eCmdFilterSearch:
    case eCmdNextChange:
    case eCmdPreviousChange:
    case eCmdNeighbourSearch:
    case eCmdShowPicture:
    case eCmdGoToPosition21:
    case eCmdGoToPositionForward:
    case eCmdGoToPositionBack:
    case eCmdWheelBack:
    case eCmdWheelForward:
        // The tolerance stands in for a comparison with 0.0 and avoids announcing a strength that
        // is already set.
        if (std::fabs(strength) > 0.001)
            setDenoiseStrength(split, 0.0);
        split.setI("View/ExFieldMode", 0, true);
        m_stepPlay = false;
        if (zentrixPlayback)
            split.setI("Zentrix/SetCameras", 1);
        break;
    case eCmdFastPlay:
    case eCmdPlayReverse:
    case eCmdPlayForward:
    case eCmdFastPlayForward:
    case eCmdPlayStream:
    case eCmdPlayStreamBackward:
        if (std::fabs(strength) > 0.001)
            setDenoiseStrength(split, 0.0);
        // Field mode belongs to undelayed play. With a delay of 40, eCmdPlayForward gives 0, while
        // the two fast commands give 1 whatever the delay.
        split.setI("View/ExFieldMode", (split.i("Delay") == 0 || code == eCmdFastPlay || code == eCmdFastPlayForward) ? 1 : 0,
                   true);
        m_stepPlay = true;
        if (zentrixPlayback)
            split.setI("Zentrix/SetCameras", 1);
        break;
    default:
        break;
    }
    tree().flushChanges();
}

void CSplitWnd::SetLiveQuality(int32_t quality)
{
    TreeLock lock(tree());
    Folder(splitNode()).setI("Live/Quality", quality, true);
    tree().flushChanges();
}

void CSplitWnd::SetDelay(int32_t delay)
{
    TreeLock lock(tree());
    Folder split(splitNode());
    split.setI("Delay", delay, true);
    // Repeats the rule of SendCommand for a delay changed during play: going from 40 to 0 switches
    // field mode on, and going back switches it off.
    split.setI("View/ExFieldMode", delay == 0 && m_stepPlay ? 1 : 0, true);
    tree().flushChanges();
}

void CSplitWnd::SetFastPlayFactor(double factor)
{
    TreeLock lock(tree());
    Folder(splitNode()).setD("FastPlayFact", factor, true);
    tree().flushChanges();
}

void CSplitWnd::SetTimePosition(int64_t timeMs, int64_t offsetMs, int32_t flag)
{
    TreeLock lock(tree());
    Folder split(splitNode());
    if (split.i("Mode") != kSplitModePlayback)
        return;
    // The offset is taken off the wanted time: 100000 with an offset of 3000 goes to 97000.
    // Outside playback the request is dropped.
    split.setI64("TrackInfo/TimePosition", timeMs - offsetMs, true);
    split.setI("Command", moxial::eCmdGoToTime, true);
    split.setI("CommandFlag", flag);
    m_stepPlay = false;
    tree().flushChanges();
}

// Leaves whatever mode the split is in and returns it to live. resume matters for Zentrix servers
// above version 5: true clears the pause flag, false sets it.
void CSplitWnd::SwitchToLive(bool resume)
{
    if (sideListShown)
        ClearEventList();
    bool remoteStream = false;
    {
        TreeLock lock(tree());
        Folder split(splitNode());
        // Depends on backup mode, so it has to be read before SetOperationMode below ends that
        // mode.
        remoteStream = operationMode == kModeBackup && split.i("State") == kSplitStateZentrix &&
                       split.i("Zentrix/isMpeg4") != 0;
    }
    if (remoteStream) {
        if (m_picture) {
            m_picture->lock(false);
            m_picture->remoteStream = 1;
            m_picture->unlock(false);
        }
        TreeLock lock(tree());
        Folder(splitNode()).setI("View/PictureMode", moxial::ePictureModeNone);
    }
    SetOperationMode(kModeNormal);
    TreeLock lock(tree());
    Folder split(splitNode());
    const int32_t state = split.i("State");
    int32_t c = split.i("Cameras");
    // From playback, or with all cameras already on, a recorder with exactly one active camera
    // shows that one directly; with none or several it shows all. A recorder showing a single live
    // camera goes back to all cameras instead. active holds the last active camera found, which is
    // why it is used just for a count of 1.
    if (state == kSplitStateRecorder && (split.i("Mode") == kSplitModePlayback || c == kAllCameras)) {
        if (Folder entry(GetRecorderEntry()); entry.node()) {
            CTreeNode* list = entry.at("CameraList");
            int32_t active = -1;
            int32_t count = 0;
            for (int i = 0; list && i < list->childCount(); ++i)
                if (cameraActive(entry, i)) {
                    active = i;
                    ++count;
                }
            c = count == 1 ? active : -1;
        }
    } else {
        c = kAllCameras;
    }
    if (state == kSplitStateZentrix && split.i("Zentrix/Version") > kSetCamerasVersion) {
        if (resume) {
            split.setI("Zentrix/PauseFlag", 0);
            split.setI("View/PictureMode", moxial::ePictureModeNone);
        } else {
            split.setI("Zentrix/PauseFlag", 1);
        }
    }
    split.setI("Cameras", c, true);
    split.setI("CamerasFlags", 0);
    split.setI("Mode", kSplitModeLive, true);
    split.setI("Zentrix/SplitViewMode", 0);
    split.setI("View/IconFlags", 0, true);
    split.setI("View/DecomSyncID", 0, true);
    split.setI("View/ExFieldMode", 0, true);
    setDenoiseStrength(split, 0.0);
    m_lastPresetTrack = -1;
    tree().flushChanges();
}

void CSplitWnd::SetOperationMode(int32_t mode)
{
    const int32_t before = operationMode;
    operationMode = mode;
    // Only entering backup mode asks for the picture times and empties the target path. Setting
    // the mode again while it is on leaves a chosen path alone.
    if (mode == kModeBackup && before != kModeBackup) {
        TreeLock lock(tree());
        Folder split(splitNode());
        split.setI("Command", moxial::eCmdPictureTimes, true);
        split.setI("CommandFlag", 0);
        split.setText("Backup/Path", "", true);
        tree().flushChanges();
    }
}

// Falls back to normal mode when the split no longer meets the needs of its mode, and returns
// false then. Backup needs playback and must not run in a selected split while several are
// selected; camera control needs live; a tour needs a current line; Zentrix and search need a
// connection.
bool CSplitWnd::ValidateOperationMode()
{
    bool valid = true;
    {
        TreeLock lock(tree());
        Folder split(splitNode());
        const int32_t state = split.i("State");
        const int32_t mode = split.i("Mode");
        switch (operationMode) {
        case kModeBackup:
            valid = state != 0 && mode == kSplitModePlayback &&
                    !(m_selected && g_services.severalSelected && g_services.severalSelected());
            break;
        case kModeCameraControl: valid = state != 0 && mode == kSplitModeLive; break;
        case kModeTour: valid = split.i("VirtualWalk/CommandLine") != -1; break;
        case kModeZentrix:
        case kModeSearch: valid = state != 0; break;
        default: break;
        }
    }
    if (!valid)
        operationMode = kModeNormal;
    return valid;
}

// Without check the operation mode alone decides. With check the split must also be connected and
// in playback. Drag and drop passes the Ctrl state as check, because a time-only drop needs a
// target that already plays a track.
bool CSplitWnd::AcceptsPlaybackControl(bool check)
{
    if (operationMode == kModeBackup || operationMode == kModePictureProcessing || operationMode == kModeTour ||
        operationMode == kModeZentrix)
        return false;
    if (!check)
        return true;
    TreeLock lock(tree());
    Folder split(splitNode());
    return split.i("State") != 0 && split.i("Mode") == kSplitModePlayback;
}

bool CSplitWnd::IsMirrorOn() const
{
    TreeLock lock(tree());
    CTreeNode* mirror = rootNode("Runtime/General/Tracks/Mirror");
    // The range test comes first, as a shift by 32 or more, or by a negative number, is undefined.
    return mirror && m_splitNumber >= 0 && m_splitNumber < 32 &&
           (uintOf(mirror) >> m_splitNumber & 1u) != 0;
}

// Settles the file name before the bit is set. Zentrix with automatic recording gets a name from
// the settings; other Zentrix splits and live MPEG recorders ask the user; the rest need no name.
// Switching off goes straight to the bit.
void CSplitWnd::ToggleMirror(bool on)
{
    if (on) {
        bool ask = false;
        {
            TreeLock lock(tree());
            Folder split(splitNode());
            const int32_t state = split.i("State");
            Folder recording(rootNode("Programm/Configuration/ZentrixRecording"));
            if (state == kSplitStateZentrix && recording.i("ZentrixAuto") != 0) {
                std::string name = recording.text("ZentrixAutoPath");
                CTimeStamp now;
                now.setNow();
                const std::string time = now.formatFileName().str();
                // The recorder's name stays inside the chosen folder and
                // leaves room for the time.
                if (recording.i("FileNameTemplate") == 1 && name.size() + time.size() + 1 < kMirrorNameLimit) {
                    // The room left is passed on as the limit: with a path of 30 and a time of 15
                    // characters it is 249 - 30 - 15 - 1 = 203, the 1 being the underscore. The
                    // path is joined as it stands, with no separator added.
                    name += SourceFileNamePart(Folder(GetRecorderEntry()).text("Name"),
                                             kMirrorNameLimit - name.size() - time.size() - 1) +
                            "_";
                }
                name += time;
                name += ".trk";
                split.setText("Zentrix/MirrorFileName", name);
            } else if (state == kSplitStateZentrix ||
                       (state == kSplitStateRecorder && split.i("Mode") == kSplitModeLive &&
                        split.i("Connection/isMPEG") != 0)) {
                ask = true;
            }
        }
        // The file dialog opens after the inner lock is released. Cancelling turns the request
        // into switching off, so a mirror without a file is not started.
        if (ask) {
            FileChoice choice;
            choice.filters = {"(*.*)"};
            const std::optional<std::string> path = fileChooser().save(choice);
            if (path) {
                TreeLock lock(tree());
                Folder(splitNode()).setText("Zentrix/MirrorFileName", *path);
            } else {
                on = false;
            }
        }
    }
    TreeLock lock(tree());
    // Announced last, so whoever reacts to the bit finds the file name already written.
    setMirrorBit(m_splitNumber, on);
    tree().flushChanges();
}

void CSplitWnd::SwitchCameraToMonitor(int32_t monitor, int32_t camera)
{
    TreeLock lock(tree());
    Folder split(splitNode());
    split.setI("Command", moxial::eCmdMonitor, true);
    split.setI("MoxialData/Monitor", monitor, true);
    split.setI("MoxialData/Camera", camera, true);
    tree().flushChanges();
}

// Saves the layout being left: g0 is the grid before the change, and the caller calls this before
// it overwrites the settings. Playback keeps its choice in Cameras and live in SplitCams, but both
// are stored under SplitCams.
void CSplitWnd::storeViewPreset(CTreeNode* splitNode_, CTreeNode* entryNode, int32_t g0, int32_t track)
{
    Folder split(splitNode_);
    Folder entry(entryNode);
    CTreeNode* list = entry.at("Zentrix/SplitPresetList");
    if (!list)
        return;
    CTreeNode* item = tree().createChild(list, viewPresetName(g0, track).c_str());
    if (!item)
        return;
    Folder preset(item);
    preset.setText("SplitConfig", split.text("Zentrix/SplitConfig"));
    preset.setI("SplitCams", split.i("Mode") == kSplitModePlayback ? split.i("Cameras") : split.i("SplitCams"));
}

// Changes the multi-camera grid in a fixed order: save the old layout, load the preset for the new
// grid, limit the cameras to the cells, then write the mode. load and store choose the first two
// steps. Grid 3 has 9 cells.
void CSplitWnd::SetViewMode(int32_t mode, bool load, bool store)
{
    const int32_t g = GridSizeOfViewMode(mode);
    const int32_t cells = g * g;
    TreeLock lock(tree());
    Folder entry(GetRecorderEntry());
    Folder split(splitNode());
    if (!split.node())
        return;
    const bool playback = split.i("Mode") == kSplitModePlayback;
    // Live layouts are kept under track 0, so they do not mix with those of recorded tracks.
    const int32_t track = playback ? split.i("Connection/TrackID") : 0;
    const int32_t g0 = GridSizeOfViewMode(split.i("Zentrix/SplitViewMode"));
    // A changed grid saves the old layout without being asked; store forces it for an unchanged
    // one. A grid of 1 has no arrangement worth saving.
    if ((g != g0 || store) && g0 > 1 && entry.node())
        storeViewPreset(split.node(), entry.node(), g0, track);

    bool applies = false;
    // Live loads its preset on each request. Playback loads it for another track or another grid,
    // so repeating a request does not undo cameras chosen since. A set pause flag blocks both.
    if (load && split.i("Zentrix/PauseFlag") == 0) {
        if (!playback) {
            applies = true;
        } else if (g >= 2 && (track != m_lastPresetTrack || g != g0)) {
            applies = true;
            m_lastPresetTrack = track;
        }
    }
    CTreeNode* list = entry.at("Zentrix/SplitPresetList");
    CTreeNode* item = applies && g > 1 && list ? list->findChild(viewPresetName(g, track).c_str()) : nullptr;
    if (item) {
        Folder preset(item);
        std::string cfg = preset.text("SplitConfig");
        split.setText("Zentrix/SetSplitConfig", cfg);
        int32_t cams = preset.i("SplitCams") & kCameraMask;
        if (playback) {
            split.setI("Cameras", cams, true);
        } else {
            // Inactive cameras are masked in every cell of the configuration.
            const size_t cellCount = std::min(cfg.size(), static_cast<size_t>(cells));
            // Cells name cameras by character, '1' for camera 0. With "1234", mask 15 and camera 2
            // inactive, the third cell is masked and the mask becomes 11. Cells beyond the grid,
            // or beyond the end of the text, are not touched.
            for (int i = 0; i < 24; ++i) {
                if (!(cams & (1 << i)) || cameraActive(entry, i))
                    continue;
                for (size_t k = 0; k < cellCount; ++k)
                    if (cfg[k] == static_cast<char>('1' + i))
                        cfg[k] = kMaskedCell;
                split.setText("Zentrix/SetSplitConfig", cfg);
                cams &= ~(1 << i);
            }
            split.setI("SplitCams", cams);
        }
    } else {
        split.setI("SplitCams", kAllCameras);
    }
    if (playback && cells > 1) {
        const int32_t cameras = split.i("Cameras");
        // The grid cannot show more cameras than cells: mask 0x1F with 4 cells becomes 0x0F. A
        // mask of -1 counts as all 24 cameras here. The node is announced only if something was
        // cut.
        const int32_t kept = firstCameras(cameras & kCameraMask, cells);
        if (kept != (cameras & kCameraMask))
            split.setI("Cameras", kept, true);
    } else if (!playback) {
        split.setI("Cameras", kAllCameras, true);
        // In live all cameras stay connected and the choice lies in SplitCams. The > 0 test leaves
        // -1, meaning all, and an empty choice as they are.
        const int32_t splitCams = split.i("SplitCams");
        if (splitCams > 0)
            split.setI("SplitCams", firstCameras(splitCams, cells));
    }
    split.setI("Zentrix/PauseFlag", 0);
    split.setI("Zentrix/SplitViewMode", mode);
    if (CTreeNode* viewMode = split.at("Zentrix/SplitViewMode"))
        viewMode->setFlags(kViewModeMarker);
    split.setI("View/PictureMode", moxial::ePictureModeNone);
    // The rectangles are fractions of one cell's picture and would cover something else in the new
    // layout.
    removeSearchRects(split);
    rememberedViewMode = -1;
    tree().flushChanges();
}

void CSplitWnd::RunTourStep(bool tick)
{
    if (operationMode != kModeTour)
        return;
    int32_t presetToGo = 0;
    {
        TreeLock lock(tree());
        Folder split(splitNode());
        if (!split.node())
            return;
        const int32_t delay = split.i("VirtualWalk/CommandDelay");
        // Without a delay a step waits for InvalidateMe. With a delay of 3, three ticks write 2, 1
        // and 0, and the third is due. Calls that are no tick leave the countdown alone.
        bool due = delay == 0 && split.i("InvalidateMe") != 0;
        if (tick && delay != 0) {
            split.setI("VirtualWalk/CommandDelay", delay - 1);
            due = due || delay == 1;
        }
        if (!due)
            return;
        CTreeNode* tours = rootNode("Programm/VirtualWalkList");
        CTreeNode* tourNode = tours ? tours->findChild(split.text("VirtualWalk/Name").c_str()) : nullptr;
        // The tour may have been deleted or renamed while it ran. Disconnect then also ends tour
        // mode, so later calls return at the top.
        if (!tourNode) {
            Disconnect();
            return;
        }
        Folder tour(tourNode);
        CTreeNode* steps = tour.at("CommandList");
        const int32_t line = split.i("VirtualWalk/CommandLine");
        if (!steps || steps->childCount() == 0 || line == -1)
            return;
        if (line >= 0 && line < steps->childCount()) {
            Folder step(steps->childAt(line));
            Folder entry(findRecorder(step.text("RecorderName")));
            if (entry.node()) {
                // Written directly instead of through Connect, which could open a password box and
                // would reset more than a step should.
                split.setI("State", kSplitStateRecorder, true);
                split.setI("Mode", kSplitModeLive, true);
                split.setI("Cameras", step.i("CamID"), true);
                split.setText("Connection/UserName", entry.text("UserName"));
                split.setText("Connection/Password", entry.text("Password"));
                split.setText("Connection/IP", entry.text("IP"), true);
                split.setText("Connection/Name", entry.text("Name"));
                split.setI("Connection/isH264", 0);
                split.setI("Connection/isMPEG", 0);
                split.setI("Live/Commanding", 1, true);
                split.setI("Live/PreferTCP", entry.i("isNATNetwork"), true);
                split.setI("Live/Quality", step.i("Quality"), true);
                split.setI("Command", moxial::eCmdSeries, true);
                split.setI("MoxialData/InvalidateMode", moxial::eSeriesAfterFirst, true);
                // The step's time is multiplied by 1000, so a Time of 10 is written as 10000.
                split.setI("MoxialData/InvalidateCnt", step.i("Time") * 1000, true);
                split.setI("View/DecomSyncID", 0, true);
                split.setI("View/DenoiseOperation/Command", kDenoiseLevel, true);
                split.setI("View/DenoiseOperation/Level", entry.i("DenoiseSettings/Level"), true);
                tree().flushChanges();
                setDenoiseStrength(split, 0.0);
                applyDisplaySettings(split, entry, m_picture);
                setMirrorBit(m_splitNumber, tour.i("AutoMirror") != 0);
                // Cleared so that the next step is not due until the flag is set again.
                split.setI("InvalidateMe", 0);
                tour.setI("LastCommand", line);
            } else {
                // The step's recorder is not in the list. With the flag set, the next call is due
                // at once and goes on to the following step instead of halting the tour.
                split.setI("InvalidateMe", 1);
            }
            split.setI("VirtualWalk/CommandLine", line + 1);
            tree().flushChanges();
            // Numbered from 1, with 0 for no preset: 3 calls GoToCameraPreset(2). It is just noted
            // here, because the wait before it must not hold the tree lock.
            presetToGo = step.i("CameraPresets");
        } else {
            split.setI("VirtualWalk/CommandLine", 0);
            tour.setI("LastCommand", 0);
            const int32_t wait = tour.i("WaitTime");
            split.setI("VirtualWalk/CommandDelay", wait);
            // With a rest the split is disconnected until the delay has run down. Without one,
            // InvalidateMe is still set and the next call starts the tour over.
            if (wait != 0) {
                split.setI("State", 0, true);
                split.setI("Mode", kSplitModeLive, true);
                split.setI("Cameras", kAllCameras, true);
                split.setI("Command", moxial::eCmdTourRest, true);
            }
            tree().flushChanges();
        }
    }
    if (presetToGo >= 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTourPresetWaitMs));
        GoToCameraPreset(presetToGo - 1);
    }
}

// A negative set toggles by the last known state: OnOff 1 sends 0, and OnOff 0 sends 1. Other
// values are sent as given. Relay and value are written before the command, and splits that are
// neither recorder nor Zentrix ignore the request.
void CSplitWnd::relay(int32_t index, int32_t set)
{
    TreeLock lock(tree());
    Folder split(splitNode());
    const int32_t state = split.i("State");
    if (state != kSplitStateRecorder && state != kSplitStateZentrix)
        return;
    Folder entry(GetRecorderEntry());
    CTreeNode* list = entry.at("RelaisList");
    // An index outside the list does nothing.
    CTreeNode* item = list ? list->childAt(index) : nullptr;
    if (!item)
        return;
    Folder relayItem(item);
    split.setI("MoxialData/RelaisID", relayItem.i("ID"), true);
    split.setI("MoxialData/RelaisSet", set < 0 ? (relayItem.i("OnOff") != 0 ? 0 : 1) : set, true);
    split.setI("Command", moxial::eCmdRelay, true);
    tree().flushChanges();
}

void CSplitWnd::ToggleRelay(int32_t index)
{
    relay(index, -1);
}

void CSplitWnd::SetRelay(int32_t index, bool on)
{
    relay(index, on ? 1 : 0);
}

} // namespace ox
