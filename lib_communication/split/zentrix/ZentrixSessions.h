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
class IZentrixClient;
class IZentrixSessionWorker;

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
    void driveSplit(int n, CTreeNode* split, uint32_t mirrorMask, int32_t transChan);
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
