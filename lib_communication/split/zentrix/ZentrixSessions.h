// Zentrix split sessions: once per pass the communication thread walks all
// splits and keeps the session of each split whose State is 3 in step with
// its folder: open and close, the session mirrored into Zentrix, the
// transmission values, relays, camera and track lists, the live and track
// steps, pictures, mouse and the state text. The walk holds the tree lock;
// the client's calls queue work and do not block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"

class CDataTree;
class CRasLink;
class CTreeNode;
class ISplitPictureService;
class IZentrixClient;
class IZentrixStreamSettings;
class IZentrixSessionWorker;
struct ZentrixTrack;

// Keeps the first t set bits of the low 24 bits (t the square of the view
// mode's grid size, when 2 or more) and clears every further set bit. True
// when bits were cleared.
bool LimitCamerasToGrid(int32_t& cameras, int32_t viewMode);
// The split's layout as the preset "S=%d P=%d T=%d" of the recorder entry.
void StoreSplitPreset(CDataTree& tree, CTreeNode* split, CTreeNode* entry, int32_t viewMode);
// Bps, Fps, ResMode and ResModeSplit of `connection` (a recorder entry's
// Zentrix folder, by its ConnectionMode) from the link profiles, with
// isMpeg4, isAudioOn and isPAL of `info`. Nothing for a missing folder or
// a ConnectionMode outside 0 to 3.
void ApplyResModeTable(CTreeNode* connection, CTreeNode* info, bool lock, CDataTree* tree = nullptr);
// The untranslated text of a session state, and whether it ends the session.
const char* ZentrixStateText(int32_t state);
bool ZentrixStateEnds(int32_t state);

class CZentrixSessions {
public:
    struct Hooks {
        // The status event 16 or 17 of split n on the Zentrix path.
        std::function<void(int, int32_t)> statusEvent;
        // The recorder communicator of split n is connected (and initialised).
        std::function<bool(int)> recorderConnected;
        // The connection name of split n's current unit state.
        std::function<std::string(int)> connectionName;
        // Shows a recording text on split n's status page.
        std::function<void(int, const std::string&)> showMessage;
        // The stream value and 0 into element n.
        std::function<void(int, int32_t)> elementValue;
        // Element n keeps the split view mode and the grid size of a track
        // on a server above version 5 ...
        std::function<void(int, int32_t, int32_t)> splitView;
        // ... and whether its panel is 2.
        std::function<void(int, bool)> panelIsTwo;
        std::function<int64_t()> nowMs;
    };

    CZentrixSessions(CDataTree& tree, IZentrixClient& client, IZentrixSessionWorker* worker, int count);

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    void setRasLink(CRasLink* ras) { m_ras = ras; }
    bool heldDialUp(int n) const { return m_dialUp[static_cast<size_t>(n)] != 0; }

    // One walk over all splits.
    void drive();

private:
    void drainRecords(CTreeNode* mirror, uint32_t& mirrorMask);
    // The values of a session that the later steps of a split's walk read.
    struct SessionValues {
        bool mpeg4;
        IZentrixStreamSettings* stream;
        int32_t version;
    };

    void driveSplit(int n, CTreeNode* split, uint32_t mirrorMask, int32_t transChan);
    // Opens the split's session (dialling up first where needed); -1 when
    // it could not be opened.
    int32_t openSession(int n, CTreeNode* split, CTreeNode* entryZ, CTreeNode* idNode, void* picture,
                        const std::string& name, bool relais, int32_t bufferMs);
    // Ends the session when its address changed or a new connection is
    // forced (true when ended); else keeps its delay in step.
    bool endSessionForChange(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h, bool delayWanted,
                             int32_t bufferMs);
    // The session's values into the split's Zentrix folder.
    SessionValues sessionIntoSplit(ISplitPictureService& pictures, int n, CTreeNode* split, CTreeNode* entry,
                                   int32_t h);
    // Log-in and slave state into the split; back to the recorder path
    // where the server's version asks for it.
    void loginIntoSplit(CTreeNode* split, CTreeNode* entryZ, int32_t h, int32_t version, bool loggedIn, bool slave);
    // The relay table and states into the entry's RelaisList, and the
    // split's relay command to the session.
    void relaysIntoEntry(CTreeNode* split, CTreeNode* entry, int32_t h, int32_t version, bool slave);
    // Frame rate, bit rate (reduced on the transmission channel), picture
    // values and mirroring to the session's stream.
    void applyStreamSettings(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h, IZentrixStreamSettings* stream,
                             int32_t version, uint32_t mirrorMask, int32_t transChan, int32_t fps, int32_t bps,
                             int32_t quality);
    // Cameras and tracks of a connected master session, then the live or
    // the track step.
    void sessionStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h, int32_t version);
    void cameraListIntoEntry(CTreeNode* entry, int32_t h);
    // The session's tracks into the split's TrackList (zList) and the
    // entry's TrackList; `tracks` receives them.
    void trackListIntoSplit(CTreeNode* entry, int32_t h, CTreeNode* zList, std::vector<ZentrixTrack>& tracks);
    // Pause, the picture settings' copy, mouse and the session's picture.
    void picturesStep(ISplitPictureService& pictures, int n, CTreeNode* split, int32_t h, bool mpeg4);
    bool endSession(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h, bool wasConnected);
    void liveStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h, int32_t version);
    // The split layout to the session; the layout's camera set limited to
    // the grid when liveCams. Returns the view mode.
    int32_t splitLayout(CTreeNode* split, CTreeNode* entry, int32_t h, int32_t layoutCams, bool liveCams);
    void storeSplitConfig(CTreeNode* split, CTreeNode* entry, int32_t h, int32_t viewMode);
    void statusPicture(CTreeNode* split, int32_t h);
    void remoteTrackStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h);
    void trackStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h);
    void stateText(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h);
    int64_t now() const;

    CDataTree& m_tree;
    IZentrixClient& m_client;
    IZentrixSessionWorker* m_worker;
    CRasLink* m_ras = nullptr;
    Hooks m_hooks;
    std::vector<uint8_t> m_dialUp;
    // The keys each walk reads: the global ones, and State and Zentrix/ID of
    // every split.
    CTreePathCache m_transChanKey, m_mirrorKey, m_splitListKey;
    std::vector<std::array<CTreePathCache, 2>> m_splitKeys;
};
