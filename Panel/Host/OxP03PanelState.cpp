/*
 * Takes a snapshot of the current split from the data tree and the host, tells whether it differs
 * from the remembered one, and turns it into label texts and button states. GatherPanelFacts fills
 * a PanelFacts, PanelFactsChanged compares two of them, and DerivePanelView computes a PanelView
 * from one without reading the tree itself. Tree values are read under the tree lock, while user
 * rights are asked for after it is released. Label texts are carried from one view to the next, so
 * the derivation starts from the labels it is given.
 */
#include "Panel/Host/OxP03PanelState.h"

#include <cstdio>

#include "Panel/Host/OxP03PanelHost.h"
#include "ui/SplitOperationMode.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "codecs/SoundDevice.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "protocol/DeviceInfoTables.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

// Number of split nodes looked through for a connection when several splits are selected.
constexpr int kSplitCount = 32;

// These strings are lookup keys for HasRight and go there untranslated, so changing a letter asks
// for a different right.
constexpr const char* kRightLive = "Recht - Livebild aufschalten";
constexpr const char* kRightZentrix = "Recht - Zentrix Verbindung zulassen";
constexpr const char* kRightRecorderTrack = "Recht - Rekorderspur oeffnen";
constexpr const char* kRightBackup = "Recht - Backup erstellen";
constexpr const char* kRightShoot = "Recht - Shoot ausfuehren";
constexpr const char* kRightMirror = "Recht - Mitschnitt ausfuehren";
constexpr const char* kRightRelay = "Recht - Relais abfragen";
constexpr const char* kRightConnect = "Recht - Zu Rekorder verbinden";
constexpr const char* kRightPreset = "Recht - Voreinstellung laden";
constexpr const char* kRightTour = "Recht - Virtuellen Rundgang starten";
constexpr const char* kRightCameraControl = "Recht - Kamerasteuerung";

std::string T(const char* german)
{
    return Translate(german);
}

// Inserted text is not scanned again, so a recorder name that contains %s stays as it is. A third
// %s in the pattern is copied literally, and without b the second one becomes empty.
std::string format(const std::string& pattern, const std::string& a, const std::string& b = std::string())
{
    // Patterns with one or two %s.
    std::string out;
    int used = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && used < 2) {
            out += used++ == 0 ? a : b;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can match at the very start only, so the rest of the
    // text is not scanned.
    return text.rfind(prefix, 0) == 0;
}

// Packs the connection's properties into one bit set. One of the two MPEG server bits is set in
// each result, which lets the callers read a value of 0 as "no Zentrix connection".
int zentrixFlagsOf(const CTreeNode* split)
{
    const bool mpeg4 = intAt(split, "Zentrix/isMpeg4") != 0;
    const int version = intAt(split, "Zentrix/Version");
    int flags = mpeg4 ? kZxMpegServer : kZxNoMpegServer;
    // Audio counts only together with MPEG4; the tree value alone does not set the bit.
    if (mpeg4 && intAt(split, "Zentrix/isAudio"))
        flags |= kZxAudio;
    if (intAt(split, "Zentrix/isSplitFeasible"))
        flags |= kZxSplitFeasible;
    if (intAt(split, "Zentrix/isSlaveConnection"))
        flags |= kZxSlave;
    // The login bit needs version 6. A version 5 MPEG4 server with isTankLogin set gets
    // kZxOldOrNoMpeg from the next test instead.
    if (version >= 6 && intAt(split, "Zentrix/isTankLogin"))
        flags |= kZxTankLogin;
    if (version < 6 || !mpeg4)
        flags |= kZxOldOrNoMpeg;
    return flags;
}

// The camera entry of the recorder's camera list, null when none.
CTreeNode* cameraEntry(const CTreeNode* recorder, int camera)
{
    CTreeNode* list = nodeAt(recorder, "CameraList");
    // The range check makes camera -1, the value for no camera, end in null like an index past the
    // list.
    return list && camera >= 0 && camera < list->childCount() ? list->childAt(camera) : nullptr;
}

// Narrows the recorder's search flags to the bits the current connection can offer. The cases are
// tried in order and the first match decides, so a multiple selection overrides the connection
// type.
int searchMaskOf(const PanelFacts& f, const CTreeNode* recorder, const CTreeNode* track, int rememberedState,
                 int shownCamera)
{
    // Without a recorder all bits are set, so the masks below then yield their full value, for
    // example 3 for a multiple selection.
    const int flags = recorder ? intAt(recorder, "iSearchFlags") : -1;
    if (f.multi)
        return flags & 3;
    if (f.mpeg && f.state != kSplitStateLocal) {
        const std::string serial = textAt(recorder, "SerialNumber");
        // The full, unmasked flags need protocol version 23 or later and a serial number without
        // either of these prefixes; other MPEG connections keep the lowest three bits.
        if (f.protocolVersion >= 23 && recorder && !startsWith(serial, "TOV1-") && !startsWith(serial, "TOV2-"))
            return flags;
        return flags & 7;
    }
    if (f.state == kSplitStateLocal) {
        if (f.opMode == kModeZentrixTrack)
            return flags & 3;
        // 0xb keeps bits 0, 1 and 3 and drops bit 2, whereas H.264 keeps bits 0 to 2.
        return f.h264 ? flags & 7 : flags & 0xb;
    }
    // CameraTracking holds one bit per camera. With a Zentrix view of several tiles, f.cameras is
    // taken as a bit set too and one common bit among the lower 24 is enough. Otherwise the bit of
    // the shown camera decides: mask 5 with camera 2 is tracked, with camera 1 it is not. The
    // range test keeps the shift within 32 bits.
    bool tracked = false;
    if (CTreeNode* tracking = nodeAt(track, "CameraTracking")) {
        const int mask = intOf(tracking);
        if (rememberedState == kSplitStateZentrix && f.splitViewMode > 1)
            tracked = (f.cameras & mask & 0xffffff) != 0;
        else
            tracked = shownCamera >= 0 && shownCamera < 32 && (mask >> shownCamera) & 1;
    }
    // Bits 4 to 7 need tracking, and bit 3 is dropped for H.264 without a camera database. Flags
    // of 0xff thus become 0xff or 0xf7 when tracked, and 0xf or 7 when not.
    const bool noDB = f.h264 && f.cameraHasDB == 0;
    if (tracked)
        return noDB ? flags & 0xf7 : flags & 0xff;
    return noDB ? flags & 7 : flags & 0xf;
}

// The result is 0, 2 or 3, and DerivePanelView enables the audio button for a nonzero one. The
// function reads sTrack and camCodecFlags, so GatherPanelFacts has to fill those first.
int audioModeOf(const PanelFacts& f, const CTreeNode* split, const CTreeNode* recorder)
{
    if (f.state == kSplitStateZentrix)
        return 0;
    if ((f.state == kSplitStateRecorder || f.state == kSplitStateLocal) && (f.mpeg || f.sTrack))
        return 2;
    // Here f.cameras is a single camera index, and the range test before the shift keeps it from 0
    // to 31.
    if (f.state == kSplitStateRecorder && f.h264 && f.mode == kSplitModeLive && f.cameras >= 0 && f.cameras < 32 &&
        ((f.camCodecFlags >> f.cameras) & 1)) {
        CTreeNode* camera = cameraEntry(recorder, f.cameras);
        // A camera whose codec bit is set but which has no list entry counts as having sound.
        if (!camera)
            return 3;
        // Bit 0 of the camera's Flags selects the live stream's flags unless bit 0 of the split's
        // CamerasFlags is set; then the recording stream's flags are read. Bit 1 of the chosen
        // value means sound. With Flags 1, CamerasFlags 0 and LiveFlags 2 the result is 3.
        const bool live = (intAt(camera, "Flags") & 1) && !(intAt(split, "CamerasFlags") & 1);
        return intAt(camera, live ? "Streaming/LiveFlags" : "Streaming/RecFlags") & 2 ? 3 : 0;
    }
    return 0;
}

} // namespace

int ViewModeToLayout(int viewMode)
{
    // Modes 6 to 9 give buttons 1 to 4 and mode 1 gives button 0. Modes 2 to 5 also give 1 to 4,
    // and mode 0 gives -1, which matches no button.
    return viewMode >= 6 && viewMode <= 9 ? viewMode - 5 : viewMode - 1;
}

// Reads in two locked passes with host calls between them, then asks for rights with the lock
// released. `remembered` supplies the previous recorder, track count and state. Later steps use
// fields set by earlier ones, so their order matters.
PanelFacts GatherPanelFacts(IOxPPanelHost& host, const PanelFacts& remembered)
{
    PanelFacts f;
    f.index = host.GetCurrentIndex();
    f.opMode = host.CurrentSplitOperationMode();
    CDataTree& tree = CDataTree::instance();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        const CTreeNode* s = host.GetCurrentSplitNode();
        // Without a current split only the index and the operation mode are set, and haveSplit
        // keeps its default.
        if (!s)
            return f;
        f.haveSplit = true;
        f.echo = intAt(s, "CommandEcho");
        f.mode = intAt(s, "Mode");
        f.state = intAt(s, "State");
        f.mpeg = intAt(s, "Connection/isMPEG") != 0;
        f.h264 = intAt(s, "Connection/isH264") != 0;
        f.trackId = intAt(s, "Connection/TrackID");
        f.cameras = intAt(s, "Cameras", -1);
        f.splitCams = intAt(s, "SplitCams", -1);
        f.useDB = intAt(s, "useDB") == 1;
        f.digitalPtz = intAt(s, "Velkor/DigitalPTZ") > 0;
        // This value belongs to the whole program, so it is read from the tree's root and not from
        // the split; -1 means there is none.
        f.transChan = intAt(tree.root(), "Runtime/General/isTransChan", -1);
        f.localTrackFlags = intAt(s, "LocalTrackFlags");
        f.localMedium = textAt(s, "LocalMedium");
        f.trackPlayerAccess = intAt(s, "TrackPlayerAccess") != 0;
    }
    // These host calls run without the tree lock held here. The tree may change meanwhile, which
    // is why the second pass fetches the split node again instead of keeping the pointer.
    host.UpdateInfoBlock();
    f.mirror = host.IsMirrorOnSelected();
    f.multi = host.HasMultipleSelected();
    f.multiSel = host.IsMultiSelection();
    f.hiddenMark = host.HasHiddenConnections();
    const int shownCamera = host.ShownCamera();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        const CTreeNode* s = host.GetCurrentSplitNode();
        if (f.state == kSplitStateZentrix) {
            if (intAt(s, "Zentrix/isConnected"))
                f.zentrixFlags = zentrixFlagsOf(s);
            // Overrides the H.264 flag read in the first pass. It must come before the
            // deinterlace, codec and track type steps below, which test that flag.
            if (intAt(s, "Zentrix/isKestMk2"))
                f.h264 = true;
            f.splitViewMode = intAt(s, "Zentrix/SplitViewMode");
            f.cameraCount = intAt(s, "Zentrix/CntCams");
        }
        f.zentrixVersion = intAt(s, "Zentrix/Version");
        f.zentrixPaused = intAt(s, "Zentrix/PauseFlag") != 0;
        f.zentrixRecording = intAt(s, "Zentrix/isRecordingEnabled") != 0;
        // The mode is read only when a stream can be on show: MPEG, or H.264 with a known format,
        // in playback or in live with a camera. Otherwise the default stays.
        if ((f.mpeg || (f.h264 && intAt(s, "Connection/Format") > 0)) && f.state != kSplitStateNone &&
            (f.mode == kSplitModePlayback || (f.mode == kSplitModeLive && f.cameras >= 0)))
            f.deinterlace = intAt(s, "View/DeinterlaceMode");
        f.splitBackupOn = intAt(s, "Backup/DoBackup") > 0;
        // Both parts are needed: a backup marked in the tree does not count as running once the
        // split has left backup mode.
        f.backupRunning = f.splitBackupOn && f.opMode == kModeBackup;
        // Echoes 2, 3, 6 and 7 are the ones that light the four play buttons in DerivePanelView,
        // so search is withheld while the split plays in either direction. A Zentrix split also
        // needs the login bit, which is why zentrixFlags is filled earlier.
        f.searchAllowed = (f.state != kSplitStateZentrix || (f.zentrixFlags & kZxTankLogin)) && !f.backupRunning &&
                          f.state != kSplitStateNone && f.opMode != kModePictureProcessing && f.mode == kSplitModePlayback &&
                          f.echo != 2 && f.echo != 3 && f.echo != 6 && f.echo != 7;
        const CTreeNode* recorder = host.GetCurrentRecorderEntry();
        const CTreeNode* track = host.GetCurrentTrackEntry();
        // The pointer serves as an identity: the other functions here compare it or test it for
        // null and do not read through it, as they run without the lock.
        f.recorder = recorder;
        f.trackName = textAt(track, "Name");
        if (recorder) {
            f.protocolVersion = intAt(recorder, "ProtocolVersion");
            f.relayPresent = intAt(recorder, "isRelais") != 0;
            f.recorderName = textAt(recorder, "Name");
            // A recorder with an empty Name is shown under its tree node's own name.
            if (f.recorderName.empty())
                f.recorderName = recorder->name();
            if (f.h264) {
                f.camCodecFlags = intAt(recorder, "CamCodecFlags");
                // The track type is looked at for H.264 playback only, so sTrack keeps its default
                // for MPEG and live pictures.
                if (track && f.mode == kSplitModePlayback)
                    f.sTrack = IsSTrackType(intAt(track, "Type"));
            }
            if (CTreeNode* camera = cameraEntry(recorder, f.cameras); camera && intAt(camera, "Active"))
                f.cameraName = textAt(camera, "Name");
        }
        if (track) {
            f.cameraDB = intAt(track, "CameraDB");
            f.cameraHasDB = intAt(track, "CameraHasDB");
        }
        // True when each bit of cameras is also set in cameraDB: cameras 5 with cameraDB 7 passes,
        // with cameraDB 4 it fails. No cameras at all, a value of 0, passes as well.
        f.allInDB = (f.cameras & f.cameraDB) == f.cameras;
        CTreeNode* tracks = nodeAt(recorder, "TrackList");
        // Tracks are counted only while the recorder is the remembered one. On a switch the old
        // count is carried over, and PanelFactsChanged reports the switch through the recorder
        // pointer.
        f.trackCount = recorder == remembered.recorder ? (tracks ? tracks->childCount() : 0) : remembered.trackCount;
        f.zentrixSlider = f.state == kSplitStateZentrix && (f.zentrixFlags & kZxSplitFeasible) && f.zentrixVersion > 5;
        // The layout is locked in one case: playback over a login connection of a track whose type
        // is an S variant.
        f.layoutAllowed = !(f.mode == kSplitModePlayback && (f.zentrixFlags & kZxTankLogin) && track &&
                            IsSVariantTrackType(intAt(track, "Type")));
        // The two helpers read many fields of f, among them backup, codec, camera and database
        // values, so they have to run after all of those are filled.
        f.searchMask = searchMaskOf(f, recorder, track, remembered.state, shownCamera);
        f.audioMode = audioModeOf(f, s, recorder);
        const CTreeNode* camera = cameraEntry(recorder, f.cameras);
        // First half of the decision, made from tree values: a live camera with a serial command
        // file and a single selection. The user's right is added below, outside the lock.
        f.canUseCameraControl = f.mode == kSplitModeLive && (f.state == kSplitStateRecorder || f.state == kSplitStateZentrix) &&
                                f.cameras != -1 && camera && !textAt(camera, "SerialCommandFile").empty() && !f.multi;
        // With several splits selected, one split connected to a recorder or a local track is
        // enough and ends the search. A single selection accepts any state except none.
        if (f.multi) {
            for (int i = 0; i < kSplitCount && !f.anyConnected; ++i) {
                const int state = intAt(host.GetSplitNode(i), "State");
                f.anyConnected = state == kSplitStateRecorder || state == kSplitStateLocal;
            }
        } else {
            f.anyConnected = f.state != kSplitStateNone;
        }
        f.echoNow = f.echo;
    }
    // Rights take the tree lock themselves. The recorder switches its relays
    // whatever it streams: MPEG recorders offer them too.
    f.relayAllowed = f.relayPresent && !f.multi &&
                     (f.state == kSplitStateRecorder || (f.state == kSplitStateZentrix && !(f.zentrixFlags & kZxSlave))) &&
                     host.HasRight(kRightRelay);
    // The right is asked for only when the tree values already allow camera control.
    f.canUseCameraControl = f.canUseCameraControl && host.HasRight(kRightCameraControl);
    if (CSoundDevice* sound = host.SoundDevice())
        f.muted = sound->IsMuted();
    return f;
}

// Decides from selected fields whether the panel has to be derived again. Names, audioMode and
// muted are not among them, so a change in those alone returns false. A cameraDB of 0 is not
// counted as a change, and localMedium matters only for a single selection.
bool PanelFactsChanged(const PanelFacts& n, const PanelFacts& r)
{
    return n.recorder != r.recorder || n.trackCount != r.trackCount || n.trackId != r.trackId ||
           n.hiddenMark != r.hiddenMark || n.echo != r.echo || n.state != r.state || n.mode != r.mode ||
           n.mirror != r.mirror || n.multi != r.multi || n.trackPlayerAccess != r.trackPlayerAccess ||
           n.cameras != r.cameras || n.splitCams != r.splitCams || (n.cameraDB != 0 && n.cameraDB != r.cameraDB) ||
           n.opMode != r.opMode || n.index != r.index || n.zentrixFlags != r.zentrixFlags ||
           n.splitViewMode != r.splitViewMode || n.cameraCount != r.cameraCount || n.useDB != r.useDB ||
           n.mpeg != r.mpeg || n.h264 != r.h264 || n.cameraHasDB != r.cameraHasDB || n.digitalPtz != r.digitalPtz ||
           n.transChan != r.transChan || n.localTrackFlags != r.localTrackFlags || n.deinterlace != r.deinterlace ||
           n.backupRunning != r.backupRunning || (!n.multi && n.localMedium != r.localMedium);
}

// With several splits selected only the preset right enables the button; connecting, Zentrix and
// tours each need a single selection. A running backup overrides all rights, and its second value
// makes DerivePanelView show the button as off even with the connect tab open.
ConnectState ConnectButtonState(const PanelFacts& f, IOxPPanelHost& host)
{
    if (f.opMode == kModeBackup && f.splitBackupOn)
        return {false, true};
    const bool enabled = (!f.multi && (host.HasRight(kRightConnect) || host.HasRight(kRightZentrix))) ||
                         host.HasRight(kRightPreset) || (!f.multi && host.HasRight(kRightTour));
    return {enabled, false};
}

// Keeps the given texts and offers connecting alone; the other buttons stay as a new PanelView has
// them.
PanelView DisabledPanelView(const std::array<std::string, 5>& labels)
{
    PanelView v;
    v.labels = labels;
    v.enabled[kBtnConnect] = true;
    return v;
}

// Labels are written first, then the buttons group by group. A branch that leaves a label alone
// keeps the text passed in, so each state must clear what no longer applies. Later lines reuse
// entries of E set earlier, which fixes the order within a group.
PanelView DerivePanelView(const PanelFacts& f, const PanelMarks& marks, IOxPPanelHost& host,
                          const std::array<std::string, 5>& labels)
{
    PanelView v;
    auto& L = v.labels;
    L = labels;
    std::string tk;
    // Channel 3 puts "TK(3) " in front of the first label. The translated text is used as the
    // format, so each translation must keep exactly one %d; longer results are cut to fit the
    // buffer.
    if (f.transChan != -1) {
        char text[64];
        std::snprintf(text, sizeof text, Translate("TK(%d)"), f.transChan);
        tk = std::string(text) + " ";
    }
    const std::string multiText = T("Mehrfachauswahl");
    // State 4 gets the same idle texts as no connection, although the shoot and mirror rules below
    // treat it like a recorder.
    if (marks.firstUpdate || f.state == kSplitStateNone || f.state == 4) {
        L[0] = tk + T("Bereit");
        L[1] = L[2] = L[3] = L[4] = std::string();
    } else {
        // Drops an old display text once neither a Zentrix connection nor a deinterlace mode can
        // supply a new one.
        if ((f.zentrixFlags == 0 && f.deinterlace == -1) || f.multi)
            L[4].clear();
        if (f.multi) {
            L[0] = tk;
            L[3] = multiText;
        } else if ((f.state == kSplitStateRecorder || f.state == kSplitStateZentrix) && f.recorder) {
            // Beside the search tabs the label has room for the recorder's
            // name alone: it is shown whole there, without its caption.
            L[0] = tk + (marks.searchTabShown ? f.recorderName : format(T("Rekorder: %s"), f.recorderName));
            if (f.mode == kSplitModePlayback) {
                L[1] = T("Spur:");
                L[2] = f.trackName;
                const std::string suffix = f.opMode == kModePictureProcessing ? T("- Bildbearbeitung")
                                           : f.opMode == kModeBackup          ? T("- Backup")
                                                                            : std::string();
                // Without a suffix the text ends in a space, as the pattern's second %s becomes
                // empty.
                L[3] = format(T("Spur-Modus %s %s"), f.trackName, suffix);
            } else if (f.mode == kSplitModeLive && f.cameras == -1) {
                L[1].clear();
                L[2].clear();
                // For a Zentrix split the previous L[3] stays as it was.
                if (f.state == kSplitStateRecorder)
                    L[3].clear();
            } else if (f.mode == kSplitModeLive) {
                L[1] = T("Kamera:");
                L[2] = f.cameraName;
                const std::string suffix = f.opMode == kModeCameraControl ? T(" - Kamerasteuerung") : std::string();
                if (f.state == kSplitStateRecorder) {
                    L[3] = T("Live-Verbindung") + suffix;
                } else {
                    L[3] = T("Zentrix-Verbindung") + suffix;
                    // The tests run from the weakest stream upwards: no MPEG server, then a
                    // secondary connection, then full MPEG4. A deinterlace mode of 0 or more
                    // replaces this text further down.
                    if (f.zentrixFlags != 0)
                        L[4] = !(f.zentrixFlags & kZxMpegServer) ? std::string("(H261)")
                               : (f.zentrixFlags & kZxSlave)     ? T("(Sekundaer MPEG4)")
                                                                 : T("(MPEG4)");
                }
            }
        } else if (f.state == kSplitStateLocal) {
            L[0] = tk + T("Lokaler Spurzugriff");
            // Shows the part after the last backslash, or the whole text when there is none.
            const size_t slash = f.localMedium.find_last_of('\\');
            L[2] = slash == std::string::npos ? f.localMedium : f.localMedium.substr(slash + 1);
            L[1].clear();
            L[3] = f.opMode == kModePictureProcessing ? "Bildbearbeitung" : "";
        }
        if (!f.multi) {
            // L[3] may still hold the multiple selection text from the previous view, since a
            // Zentrix split without a live camera does not write it. Comparing with the translated
            // text removes just that one.
            if (L[3] == multiText)
                L[3].clear();
            static constexpr const char* kDisplay[4] = {
                "Anzeige: Halbbild-Modus", "Anzeige: Vollbild-Modus", "Anzeige: Normaler Deinterlaced-Modus",
                "Anzeige: Erweiterter Deinterlaced-Modus"};
            // Beside the search tabs the label has room for the mode alone.
            static constexpr const char* kMode[4] = {"Halbbild-Modus", "Vollbild-Modus", "Normaler Deinterlaced-Modus",
                                                     "Erweiterter Deinterlaced-Modus"};
            // The remainder keeps the index within the four texts, so mode 5 shows the text of
            // mode 1; a negative mode leaves L[4] alone.
            if (f.deinterlace >= 0)
                L[4] = T((marks.searchTabShown ? kMode : kDisplay)[f.deinterlace % 4]);
        }
    }

    auto right = [&host](const char* name) { return host.HasRight(name); };
    auto& E = v.enabled;
    auto& O = v.on;
    const bool noSlave = !(f.zentrixFlags & kZxSlave);
    // Live switching needs different rights per connection. A recorder needs the live right and,
    // outside live mode, no running backup. A Zentrix split must not be a secondary connection and
    // needs its own right, plus the recorder track right in playback or the live right in live
    // mode.
    bool quality = false;
    if (f.state == kSplitStateRecorder)
        quality = !f.multi && right(kRightLive) && (f.mode == kSplitModeLive || !f.backupRunning);
    else if (f.state == kSplitStateZentrix)
        quality = right(kRightZentrix) && noSlave &&
                  (f.mode == kSplitModePlayback ? !f.multi && !f.backupRunning && right(kRightRecorderTrack)
                   : f.mode == kSplitModeLive   ? right(kRightLive)
                                           : true);
    // multiSel is the container's cached flag, held apart from multi, and it turns the button off
    // whatever the rights say.
    E[kBtnQualityRelay] = quality && !f.multiSel;
    // Lit by what is running and not by whether the button can be pressed: a live recorder camera,
    // or a live Zentrix split that is not paused.
    O[kBtnQualityRelay] = !f.multiSel && ((f.state == kSplitStateRecorder && f.mode == kSplitModeLive && f.cameras != -1) ||
                                          (f.state == kSplitStateZentrix && f.mode == kSplitModeLive && !f.zentrixPaused));
    const ConnectState connect = ConnectButtonState(f, host);
    E[kBtnConnect] = connect.enabled;
    O[kBtnConnect] = !connect.switchOff && marks.connectTabShown;
    E[kBtnTrackSelect] = !f.backupRunning;
    O[kBtnTrackSelect] = marks.trackTabShown;
    E[kBtnRecConfiguration] =
        !f.multi && !f.backupRunning && !f.multiSel &&
        ((f.state == kSplitStateZentrix && right(kRightZentrix) && noSlave) ||
         ((f.state == kSplitStateRecorder || f.state == kSplitStateLocal) &&
          (f.mode == kSplitModePlayback || (f.mode == kSplitModeLive && f.cameras != -1))));
    O[kBtnRecConfiguration] = marks.recConfigShown && !f.multiSel;
    // The range test relies on the numeric order of the state constants between recorder and
    // Zentrix.
    E[kBtnPicProcessing] = f.state >= kSplitStateRecorder && f.state <= kSplitStateZentrix && !f.multi && !f.backupRunning &&
                           f.mode == kSplitModePlayback && !f.multiSel;
    O[kBtnPicProcessing] = marks.picProcessingShown && !f.multiSel;
    // Unlike its neighbours this button is not blocked by a running backup, so it stays available
    // while one runs.
    E[kBtnBackup] = (f.state == kSplitStateRecorder || f.state == kSplitStateLocal ||
                     (f.state == kSplitStateZentrix && (f.zentrixFlags & kZxTankLogin))) &&
                    !f.multi && f.mode == kSplitModePlayback && f.opMode != kModeZentrixTrack && right(kRightBackup) &&
                    !f.multiSel;
    // Reads the entry set just above, so backup mode without the right is not shown as on.
    O[kBtnBackup] = f.opMode == kModeBackup && E[kBtnBackup];
    // The database button shares its place with camera control. It is shown in playback only,
    // while camera control can be used in live mode only, so the two are not needed at once.
    v.showDatabase = (f.state == kSplitStateRecorder && f.mode == kSplitModePlayback) ||
                     (f.state == kSplitStateZentrix && f.mode == kSplitModePlayback && f.zentrixVersion > 5);
    E[kBtnDatabase] = f.allInDB;
    O[kBtnDatabase] = f.useDB;
    E[kBtnCameraControl] = f.canUseCameraControl;
    O[kBtnCameraControl] = f.canUseCameraControl && f.opMode == kModeCameraControl;

    v.showPlayback = f.opMode != kModeCameraControl;
    const bool play = f.opMode != kModeCameraControl && f.state >= kSplitStateRecorder &&
                      f.state <= kSplitStateZentrix && f.mode == kSplitModePlayback && !f.backupRunning &&
                      f.opMode != kModePictureProcessing && !f.multiSel;
    // Fails for a local MPEG track with bit 0 of its flags set and bit 1 clear: flags 1 fails, 0
    // and 3 pass. Failing blocks reverse, both fast buttons, one picture back, track end and
    // search, while forward play, stop and track begin remain.
    const bool localOk =
        !(f.state == kSplitStateLocal && f.mpeg && (f.localTrackFlags & 1) && !(f.localTrackFlags & 2));
    const bool searchAllowed = f.searchAllowed && localOk;
    // Fast play has the strictest conditions: a Zentrix split must also be split feasible and not
    // a secondary connection.
    const bool fast = play && localOk && (f.state != kSplitStateZentrix || (f.zentrixFlags & kZxSplitFeasible)) &&
                      !(f.state == kSplitStateZentrix && !noSlave);
    E[kBtnTrackBegin] = play;
    E[kBtnFastReverse] = fast;
    O[kBtnFastReverse] = f.echoNow == 2;
    E[kBtnReverse] = play && localOk;
    O[kBtnReverse] = f.echoNow == 3;
    E[kBtnPicBack] = play && localOk;
    E[kBtnStop] = play;
    E[kBtnPicForward] = play;
    E[kBtnForward] = play;
    O[kBtnForward] = f.echoNow == 6;
    E[kBtnFastForward] = fast;
    O[kBtnFastForward] = f.echoNow == 7;
    E[kBtnTrackEnd] = play && localOk;
    v.fastSlidersEnabled = play && !f.mpeg;
    // Delay needs one condition more than the fast sliders: an S track over Zentrix leaves only
    // the fast ones enabled.
    v.delaySlidersEnabled = play && !f.mpeg && !(f.state == kSplitStateZentrix && f.sTrack);
    // Streams use a short range of 8 and single pictures the full 500, the value that DelayBase
    // treats as a case of its own.
    v.delayMaximum = f.sTrack || f.mpeg ? 8 : 500;

    const bool shootCase = (f.state == kSplitStateRecorder || f.state == kSplitStateLocal || f.state >= 4) && !f.mpeg && !f.h264;
    E[kBtnShootTrack] = shootCase && right(kRightShoot);
    const bool mirrorRight = right(kRightMirror);
    // Mirroring also works for a Zentrix split of version 6 or later with recording enabled, which
    // shooting does not.
    E[kBtnMirrorTrack] =
        mirrorRight && (shootCase || (f.state == kSplitStateZentrix && f.zentrixVersion > 5 && f.zentrixRecording));
    O[kBtnMirrorTrack] = mirrorRight && f.mirror;
    // Shoot and mirror take single pictures: a stream of GOPs has none to take.
    const bool stream = (f.state == kSplitStateRecorder || f.state == kSplitStateLocal || f.state >= 4) && (f.mpeg || f.h264);
    if (stream && !E[kBtnShootTrack])
        v.whyDisabled[kBtnShootTrack] = kNoShootOnStreamsTip;
    if (stream && !E[kBtnMirrorTrack])
        v.whyDisabled[kBtnMirrorTrack] = kNoShootOnStreamsTip;
    E[kBtnSearch] = searchAllowed;
    O[kBtnSearch] = searchAllowed && marks.searchTabShown;
    E[kBtnRelay] = f.relayAllowed;
    O[kBtnRelay] = f.relayAllowed && marks.relayPanelShown;
    E[kBtnAudioOn] = f.audioMode != 0 && !f.multi;
    // On means that the sound is muted, and it is shown even when the button is disabled.
    O[kBtnAudioOn] = f.muted;
    // With several splits selected there may be something to cancel even if none is connected.
    E[kBtnCancel] = f.multiSel || f.anyConnected;

    v.showLayout = (f.zentrixFlags & kZxSplitFeasible) && noSlave && (f.mode == kSplitModeLive || f.zentrixVersion >= 6);
    if (v.showLayout) {
        // A layout is offered only if the next smaller one cannot hold all cameras. Button i
        // stands for i + 1 tiles a side and needs more than i * i cameras: 5 cameras enable up to
        // 3x3, as 4 < 5 but 9 is not. H.264 counts as 16, which enables up to 4x4, and a count of
        // 0 enables none.
        const int n = f.h264 ? 16 : f.cameraCount;
        const bool usable = f.opMode != kModeCameraControl && f.opMode != kModePictureProcessing &&
                            f.opMode != kModeSearch && !f.backupRunning && f.layoutAllowed && right(kRightLive) &&
                            !f.sTrack;
        for (int i = 0; i < kLayoutButtonCount; ++i) {
            v.layoutEnabled[static_cast<size_t>(i)] = i * i < n && usable;
            // A disabled layout is not shown as on, even when the split's view mode matches it.
            v.layoutOn[static_cast<size_t>(i)] =
                v.layoutEnabled[static_cast<size_t>(i)] && i == ViewModeToLayout(f.splitViewMode);
        }
    }
    return v;
}

} // namespace ox
