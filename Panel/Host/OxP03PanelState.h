// The main panel's state update without a window: what it gathers from the
// current split's folder, the split container and the rights into one
// record, the change test against the record of the last update, and the
// view the record gives (labels, button states, sound mode, layout buttons,
// search tabs).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Panel/Host/OxP03MainPanelLogic.h"

class CTreeNode;

namespace ox {

class IOxPPanelHost;

// Zentrix flags of a connected server.
enum ZentrixFlag : int {
    kZxNoMpegServer = 1,
    kZxMpegServer = 2,
    kZxAudio = 4,
    kZxSplitFeasible = 8,
    kZxSlave = 0x10,
    kZxTankLogin = 0x20,
    kZxOldOrNoMpeg = 0x40,
};

struct PanelFacts {
    bool haveSplit = false;
    // From the split's folder.
    int echo = 86;
    int mode = 5;
    int state = 4;
    bool mpeg = false;
    bool h264 = false;
    int trackId = 0;
    int cameras = -1;
    int splitCams = -1;
    bool useDB = false;
    bool digitalPtz = false;
    int transChan = -1;
    int localTrackFlags = 0;
    std::string localMedium;
    // From the split container.
    bool mirror = false;
    bool multi = false;
    bool multiSel = false;
    bool hiddenMark = false;
    bool trackPlayerAccess = false;
    // Zentrix.
    int protocolVersion = 10;
    int zentrixFlags = 0;
    int splitViewMode = 0;
    int cameraCount = 24;
    int zentrixVersion = 0;
    bool zentrixPaused = false;
    bool zentrixRecording = false;
    // Derived.
    int deinterlace = -1;
    int opMode = 0;
    int index = -1;
    bool backupRunning = false;
    bool searchAllowed = false;
    const CTreeNode* recorder = nullptr;
    std::string recorderName;
    std::string trackName;
    std::string cameraName; // the current live camera's, when active
    bool relayPresent = false;
    bool relayAllowed = false;
    bool sTrack = false;
    bool layoutAllowed = true;
    int camCodecFlags = 0;
    int cameraDB = 0;
    int cameraHasDB = 0;
    bool allInDB = false;
    int trackCount = 0;
    bool zentrixSlider = false;
    int searchMask = 0;
    bool canUseCameraControl = false;
    int audioMode = 0;
    bool anyConnected = false;  // one of the 32 splits has State 1 or 2
    bool splitBackupOn = false; // "Backup/DoBackup" > 0
    // The echo as the tree holds it now (re-read for some toggles).
    int echoNow = 0;
    bool muted = false;
};

// Reads everything the update needs; `remembered` gives the last update's
// recorder entry and track count and the state for the search mask.
PanelFacts GatherPanelFacts(IOxPPanelHost& host, const PanelFacts& remembered);
// Whether the update acts (force aside).
bool PanelFactsChanged(const PanelFacts& now, const PanelFacts& remembered);

// What the panel shows for the facts.
struct PanelView {
    std::array<std::string, 5> labels;
    std::array<bool, kMainButtonCount> enabled{};
    std::array<bool, kMainButtonCount> on{};
    // Why a greyed button is greyed, in German; null: its own tooltip.
    std::array<const char*, kMainButtonCount> whyDisabled{};
    bool showDatabase = false; // instead of CAMERACONTROL
    bool showPlayback = true;
    bool fastSlidersEnabled = false;
    bool delaySlidersEnabled = false;
    int delayMaximum = 500;
    bool showLayout = false;
    std::array<bool, kLayoutButtonCount> layoutEnabled{};
    std::array<bool, kLayoutButtonCount> layoutOn{};
};

// Panel marks and windows the view depends on.
struct PanelMarks {
    bool firstUpdate = false;
    bool recConfigShown = false;
    bool picProcessingShown = false;
    bool searchTabShown = false;
    bool relayPanelShown = false;
    bool trackTabShown = false;
    bool connectTabShown = false;
};

// `labels` holds the labels as they are and receives the new ones.
PanelView DerivePanelView(const PanelFacts& f, const PanelMarks& marks, IOxPPanelHost& host,
                          const std::array<std::string, 5>& labels);
// The view when there is no current split: only CONNECT enabled.
PanelView DisabledPanelView(const std::array<std::string, 5>& labels);
// The tooltip of shoot and mirror while the split shows an MPEG or H.264 stream.
constexpr const char* kNoShootOnStreamsTip = "Nicht verfuegbar fuer MPEG- und H.264-Bilder";
// CONNECT's enabled state and whether it must be switched off.
struct ConnectState {
    bool enabled;
    bool switchOff;
};
ConnectState ConnectButtonState(const PanelFacts& f, IOxPPanelHost& host);
// The layout button of a Zentrix view mode (6 to 1 ... 9 to 4, else -1).
int ViewModeToLayout(int viewMode);

} // namespace ox
