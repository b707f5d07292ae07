/*
 * Runs the remote sessions of the splits by carrying settings and commands from the data tree to
 * the client, and the session's state, lists, positions and pictures back. `drive` is one round:
 * under the tree lock it drains the worker's records, passes the splits to `driveSplit` and
 * flushes the changes, then polls the client with the lock released. The handle in Zentrix/ID
 * picks the path: -1 opens a session, another value is first checked for a changed address. Later
 * steps read nodes that earlier ones wrote, so their order matters. `m_dialUp` marks splits
 * holding a dial-up link, which both places that end sessions release.
 */
#include "lib_communication/split/zentrix/ZentrixSessions.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/tree/DataTree.h"
#include "core/log/DebugSwitches.h"
#include "core/log/Trace.h"
#include "core/services/SplitPictureService.h"
#include "core/text/TranslationTable.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeNode.h"
#include "core/services/ViewModeGrid.h"
#include "lib_communication/net/LinkProfiles.h"
#include "lib_communication/net/RasLink.h"
#include "core/tree/TreeValues.h"
#include "lib_communication/split/zentrix/ZentrixClient.h"
#include "platform/kernel/Mutex.h"
#include "protocol/RecorderCodes.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// A plain pointer without a lock, so it has to be installed before another thread reads it.
ZentrixFactory g_factory = nullptr;

CTreeNode* at(CTreeNode* base, const char* path)
{
    // Null in gives null out, so a lookup below a missing folder can be nested without a check,
    // for example when no recorder entry matches the split's name.
    return base ? findNodeByPath(base, path) : nullptr;
}

// Writes (and notifies) only when the value differs; false when unchanged.
bool putInt(CTreeNode* node, int32_t value, bool notify = true)
{
    // The comparison keeps a round that brings nothing new from raising change notices. A missing
    // node counts as unchanged, so callers that notify a list on true stay quiet for it.
    if (!node || ox::intOf(node) == value)
        return false;
    // Callers pass false when they notify the whole item or list themselves, or when the value is
    // to be stored silently.
    if (notify)
        node->setIntNotify(value);
    else
        node->setInt(value);
    return true;
}

// Works like `putInt` but gives no result; a caller that needs to know of a change compares the
// text first.
void putText(CTreeNode* node, const std::string& text, bool notify = true)
{
    if (!node || ox::textOf(node) == text)
        return;
    if (notify)
        node->setTextNotify(text.c_str());
    else
        node->setText(text.c_str());
}

void notify(CTreeNode* node)
{
    // Accepts null so that lists and items looked up by path can be passed straight in.
    if (node)
        node->notifyChanged();
}

// The integer key `name` of `folder`, made with `value` when missing.
CTreeNode* intKey(CDataTree& tree, CTreeNode* folder, const char* name, int32_t value)
{
    if (!folder)
        return nullptr;
    // An existing key keeps its value; `value` is used for a new key alone.
    if (CTreeNode* k = folder->findChild(name))
        return k;
    CTreeNode* k = tree.newNode(TreeKind::eInteger, CRefString(name));
    if (!k)
        return nullptr;
    k->setInt(value);
    // The node belongs to this function until the folder has taken it, so a refused child is
    // deleted here.
    if (!folder->addChild(k)) {
        delete k;
        return nullptr;
    }
    return k;
}

// Gives an empty vector for a missing node or one without a value, which callers can use as
// "nothing there".
std::vector<uint8_t> rawBytes(const CTreeNode* node)
{
    std::vector<uint8_t> bytes;
    if (node && node->valueLength() > 0) {
        bytes.resize(static_cast<size_t>(node->valueLength()));
        node->getRaw(bytes.data());
    }
    return bytes;
}

// The split's camera set of its layout: Zentrix/SplitCams, else the split
// folder's SplitCams.
CTreeNode* splitCams(CTreeNode* split)
{
    if (CTreeNode* k = at(split, "Zentrix/SplitCams"))
        return k;
    return at(split, "SplitCams");
}

// Grows the list until `index` exists: index 2 on an empty list creates three children. A failed
// creation gives null and also ends the loop, which would otherwise run forever.
CTreeNode* itemAt(CDataTree& tree, CTreeNode* list, int index)
{
    if (!list)
        return nullptr;
    while (list->childCount() <= index)
        if (!tree.createNumberedChild(list, 0))
            return nullptr;
    return list->item(index);
}

// `ends` marks states after which the session is over and `stateText` closes it; the text is the
// key for `Translate`.
struct StateRow {
    const char* text;
    bool ends;
};

// Indexed directly by the client's state, so the 19 rows have to stay in the order 0 to 18. The
// ending states are 9, 15, 16 and 17.
const StateRow kStates[] = {
    {"Verbindung wird aufgebaut", false},
    {"Verbindung wird aufgebaut", false},
    {"Verbindung wird aufgebaut", false},
    {"Verbindung besteht", false},
    {"Bitte warten ...", false},
    {"Verbindungsaufbau...", false},
    {"Verbindungsaufbau...", false},
    {"Keine weiter Zentrix Verbindung moeglich", false},
    {"Das Login ist Fehlgeschlagen!", false},
    {"Der Rekorder trennte die Verbindung!", true},
    {"Fehler beim Aufbauen der Verbindung!", false},
    {"Auf das Netzwerk kann nicht zugegriffen werden!", false},
    {"Verbindungsanfrage wurde abgelehnt!", false},
    {"Es konnte keine Verbindung aufgebaut werden!", false},
    {"Unbekannter Fehler bei der Socket-Verbindung.", false},
    {"Verbindung wurde beendet.", true},
    {"Der Zugriff auf das System ist fuer den angemeldeten Benutzer nicht gestattet.\nVerbindung beendet.", true},
    {"Verbindung wurde beendet.", true},
    {"Erweiterte Anmeldung wird nicht unterstuetzt!", false},
};

} // namespace

void SetZentrixFactory(ZentrixFactory factory)
{
    g_factory = factory;
}

ZentrixFactory GetZentrixFactory()
{
    return g_factory;
}

// Both pointers come back null. `CZentrixSessions` takes its client by reference, so a caller has
// to test the client before it builds one.
ZentrixParts NoZentrixClient()
{
    Trace("Zentrix: no remote-server client in this build; State 3 splits stay idle\n");
    return {};
}

// A state outside 0 to 18 gets the text of state 0 instead of reading past the table.
const char* ZentrixStateText(int32_t state)
{
    if (state < 0 || state > 18)
        return kStates[0].text;
    return kStates[state].text;
}

// An unknown state does not count as an end, so the session stays open for it.
bool ZentrixStateEnds(int32_t state)
{
    return state >= 0 && state <= 18 && kStates[state].ends;
}

// Keeps the lowest set camera bits, as many as the grid has fields, and returns true when it
// removed one. With a grid size of 2, four cameras fit, so 0x3F becomes 0x0F. A grid with fewer
// than two fields leaves the set alone. Bits 24 to 31 are not looked at and pass unchanged.
bool LimitCamerasToGrid(int32_t& cameras, int32_t viewMode)
{
    const int32_t grid = GridSizeOfViewMode(viewMode);
    const int32_t keep = grid * grid;
    if (keep < 2)
        return false;
    uint32_t mask = static_cast<uint32_t>(cameras);
    int32_t seen = 0;
    bool cleared = false;
    for (int bit = 0; bit < 24; ++bit) {
        const uint32_t b = 1u << bit;
        if (!(mask & b))
            continue;
        // The count includes the current bit, so the first camera removed is number `keep` + 1.
        if (++seen > keep) {
            mask &= ~b;
            cleared = true;
        }
    }
    cameras = static_cast<int32_t>(mask);
    return cleared;
}

// Files the split's present layout in the recorder entry under a name made of grid size and track,
// such as "S=2 P=0 T=0" for a live split with grid size 2. Outside live mode T carries the track
// ID, so layouts of different tracks get different names.
void StoreSplitPreset(CDataTree& tree, CTreeNode* split, CTreeNode* entry, int32_t viewMode)
{
    CTreeNode* list = at(entry, "Zentrix/SplitPresetList");
    if (!split || !list)
        return;
    const bool track = ox::intOf(at(split, "Mode")) != ox::kSplitModeLive;
    char name[64];
    std::snprintf(name, sizeof name, "S=%d P=%d T=%d", GridSizeOfViewMode(viewMode), 0,
                  track ? ox::intOf(at(split, "Connection/TrackID")) : 0);
    CTreeNode* item = tree.createChild(list, name);
    if (!item)
        return;
    if (CTreeNode* itemName = item->findChild("Name"))
        itemName->setText(name);
    if (CTreeNode* config = item->findChild("SplitConfig"))
        config->copyValue(at(split, "Zentrix/SplitConfig"));
    // A track takes its set from the split's Cameras; live takes the layout's own set, with -1
    // when there is none.
    const int32_t cams = track ? ox::intOf(at(split, "Cameras")) : ox::intOf(splitCams(split), -1);
    // `intKey` does not touch the value of a key that is already there, so the following set is
    // what updates it.
    if (CTreeNode* k = intKey(tree, item, "SplitCams", cams))
        k->setInt(cams);
}

// Copies bit rate, frame rate and resolution modes from the link profile chosen by ConnectionMode
// into `connection`, without notices. `lock` is for callers that do not hold the tree; it has no
// effect without `tree`.
void ApplyResModeTable(CTreeNode* connection, CTreeNode* info, bool lock, CDataTree* tree)
{
    if (!connection || !info)
        return;
    if (lock && tree)
        tree->lock();
    // A missing or out-of-range mode leaves the stored values as they are.
    const int32_t mode = ox::intOf(connection->findChild("ConnectionMode"), -1);
    if (mode >= 0 && mode < kLinkModeCount) {
        const LinkProfile& row = linkProfiles().rows[static_cast<size_t>(mode)];
        const bool pal = ox::intOf(info->findChild("isPAL")) != 0;
        int32_t bps = row.bitRate;
        int32_t fps = row.frameRate;
        // MPEG-4 replaces both rates, with separate values for sound on and off. PAL or NTSC
        // changes the frame rate here alone; the bit rate and the resolution modes do not depend
        // on it.
        if (ox::intOf(info->findChild("isMpeg4")) != 0) {
            if (ox::intOf(info->findChild("isAudioOn")) != 0) {
                bps = row.mp4BitRateAudio;
                fps = pal ? row.mp4FrameRateAudio : row.mp4FrameRateNtscAudio;
            } else {
                bps = row.mp4BitRate;
                fps = pal ? row.mp4FrameRate : row.mp4FrameRateNtsc;
            }
        }
        putInt(connection->findChild("Bps"), bps, false);
        putInt(connection->findChild("Fps"), fps, false);
        putInt(connection->findChild("ResMode"), row.resolutionMode, false);
        putInt(connection->findChild("ResModeSplit"), row.resolutionModeSplit, false);
    }
    if (lock && tree)
        tree->unlock();
}

// A negative count is taken as 0. The size of `m_dialUp` also serves `drive` as the number of
// splits to visit.
CZentrixSessions::CZentrixSessions(CDataTree& tree, IZentrixClient& client, IZentrixSessionWorker* worker,
                                   int count)
    : m_tree(tree), m_client(client), m_worker(worker), m_dialUp(static_cast<size_t>(std::max(count, 0)), 0)
{
}

// Without a hook this is wall-clock time since the epoch. DisconnectTimeMS and SpareTimePos are
// written and later compared with this clock, so a replacement has to serve both sides.
int64_t CZentrixSessions::now() const
{
    if (m_hooks.nowMs)
        return m_hooks.nowMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Empties the worker's queue. `mirrorMask` is passed by reference so that a recording ended here
// is already missing from the mask when `applyStreamSettings` runs in the same round and does not
// start it again.
void CZentrixSessions::drainRecords(CTreeNode* mirror, uint32_t& mirrorMask)
{
    if (!m_worker)
        return;
    ZentrixRecord record;
    while (m_worker->takeRecord(record)) {
        if (record.kind == 0 || record.kind == 1) {
            m_client.mirrorNotice(record.key, record.kind);
            continue;
        }
        if (record.kind != 2)
            continue;
        m_client.stopMirror(record.key);
        m_client.mirrorNotice(record.key, 1);
        const int32_t i = m_client.sessionHandle(record.key);
        // A record whose session has no split still stops the recording, but there is nobody to
        // tell and no mask bit to clear.
        if (i < 0)
            continue;
        // The hook runs while `drive` holds the tree lock, since the file name is read from the
        // tree.
        if (m_hooks.showMessage) {
            CTreeNode* list = findNodeByPath(m_tree.root(), "Runtime/SplitList");
            CTreeNode* split = list ? list->item(i) : nullptr;
            m_hooks.showMessage(i, std::string(Translate("Mitschnitt")) + " " +
                                       ox::textOf(at(split, "Zentrix/MirrorFileName")));
        }
        // The mask has 32 bits, and a shift by 32 or more is undefined, so splits from 32 on have
        // no bit.
        if (i < 32) {
            mirrorMask &= ~(1u << i);
            if (mirror)
                mirror->setIntNotify(static_cast<int32_t>(mirrorMask));
        }
    }
}

void CZentrixSessions::drive()
{
    {
        TreeLock lock(m_tree);
        // The default -1 matches no split index, so without the key no split gives up bit rate.
        const int32_t transChan = ox::intOf(m_transChanKey.find(m_tree, m_tree.root(), "Runtime/General/isTransChan"), -1);
        CTreeNode* mirror = m_mirrorKey.find(m_tree, m_tree.root(), "Runtime/General/Tracks/Mirror");
        uint32_t mirrorMask = static_cast<uint32_t>(ox::intOf(mirror));
        // Has to come before the split loop, which works with the mask as changed here.
        drainRecords(mirror, mirrorMask);
        CTreeNode* list = m_splitListKey.find(m_tree, m_tree.root(), "Runtime/SplitList");
        const int count = static_cast<int>(m_dialUp.size());
        // One set of keys per split; `driveSplit` indexes it by split number without a further
        // check.
        if (m_splitKeys.size() != m_dialUp.size())
            m_splitKeys.resize(m_dialUp.size());
        for (int n = 0; list && n < count; ++n)
            if (CTreeNode* split = list->item(n))
                driveSplit(n, split, mirrorMask, transChan);
        // Flushed while the lock is still held, so the round's changes go out together.
        m_tree.flushChanges();
    }
    // Outside the inner block on purpose: the tree is free for other threads while the client
    // works.
    m_client.pollAll();
}

// Ends a session and returns its split's nodes to the state without one. When the client refuses
// to close, it returns false with the handle still in Zentrix/ID, so a later round can try again.
bool CZentrixSessions::endSession(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h, bool wasConnected)
{
    // The time is kept for sessions that were connected; `openSession` and `stateText` use it to
    // hold back the next connection for three seconds.
    if (wasConnected)
        if (CTreeNode* t = at(entryZ, "DisconnectTimeMS"))
            t->setInt64(now());
    if (!m_client.close(h))
        return false;
    putInt(at(split, "Zentrix/isConnected"), 0);
    // The flag is cleared together with the release, so the link is given back once per dial.
    if (m_dialUp[static_cast<size_t>(n)]) {
        m_dialUp[static_cast<size_t>(n)] = 0;
        if (m_ras)
            m_ras->release(false);
    }
    // With -1 here the next round opens a new session if State is still 3.
    putInt(at(split, "Zentrix/ID"), -1);
    putInt(at(split, "Zentrix/isAudioOn"), 0);
    putInt(at(split, "Zentrix/isRecordingEnabled"), 0);
    putText(at(split, "Zentrix/StateString"), std::string());
    SplitPictureService().reset(n);
    return true;
}

namespace {

// The track of the split's TrackToOpen by its name (or the name with a
// leading blank) into Connection/TrackID and the split into mode 1; true
// when found.
bool OpenNamedTrack(CTreeNode* split, CTreeNode* toOpen, CTreeNode* zList, const std::vector<ZentrixTrack>& tracks)
{
    bool openTrack = false;
    const std::string wanted = ox::textOf(toOpen);
    if (!wanted.empty() && zList) {
        const std::string blank = " " + wanted;
        for (size_t j = 0; j < tracks.size(); ++j) {
            // `trackListIntoSplit` has just filled the tree list and `tracks` in the same order,
            // so index j means the same track in both. Case is ignored: "Tor 1" finds "tor 1" as
            // well as " TOR 1".
            const std::string itemName = ox::textOf(at(zList->item(static_cast<int>(j)), "Name"));
            if (::strcasecmp(itemName.c_str(), wanted.c_str()) == 0 ||
                ::strcasecmp(itemName.c_str(), blank.c_str()) == 0) {
                putInt(at(split, "Connection/TrackID"), tracks[j].id);
                // Clearing the wish makes it work once. When no name matches it stays, and is
                // tried again after the client has learned more tracks.
                putText(toOpen, std::string());
                putInt(at(split, "Mode"), ox::kSplitModePlayback);
                openTrack = true;
                break;
            }
        }
    }
    return openTrack;
}

} // namespace

// One round for one split. A split without a picture is treated like one whose State is not 3: it
// gets no session, and an open one is no longer served.
void CZentrixSessions::driveSplit(int n, CTreeNode* split, uint32_t mirrorMask, int32_t transChan)
{
    ISplitPictureService& pictures = SplitPictureService();
    void* picture = pictures.picture(n);
    auto& keys = m_splitKeys[static_cast<size_t>(n)];
    const int32_t state = ox::intOf(keys[0].find(m_tree, split, "State"));
    CTreeNode* idNode = keys[1].find(m_tree, split, "Zentrix/ID");
    int32_t h = ox::intOf(idNode, -1);
    // A split without a session that wants none (every split of another
    // kind, on every round) needs nothing more from the tree.
    if ((state != 3 || !picture) && h == -1)
        return;
    const std::string name = ox::textOf(at(split, "Connection/Name"));
    // The split's recorder entry; looked up only where it is used, since a
    // split of another kind without a session passes here on every round.
    auto recorderEntry = [&]() -> CTreeNode* {
        // Names are compared without regard to case and the first match wins. Null is a valid
        // result; the nodes looked up below it are then null too.
        if (CTreeNode* list = findNodeByPath(m_tree.root(), "Programm/RecorderList"))
            for (CTreeNode* e : list->children())
                if (::strcasecmp(ox::textOf(e->findChild("Name")).c_str(), name.c_str()) == 0)
                    return e;
        return nullptr;
    };

    if (state != 3 || !picture) {
        // A session nobody wants stays open while the hook reports the recorder connected, because
        // `loginIntoSplit` sets State to 0 when it hands the split over to the recorder
        // connection. Without the hook, or when it says no, the session ends.
        if (h != -1 && !(m_hooks.recorderConnected && m_hooks.recorderConnected(n)))
            endSession(n, split, at(recorderEntry(), "Zentrix"), h, m_client.state(h) == 3);
        return;
    }
    CTreeNode* entry = recorderEntry();
    CTreeNode* entryZ = at(entry, "Zentrix");
    const bool delayWanted = ox::intOf(at(split, "Zentrix/DelayFlag")) != 0;
    const bool relais = ox::intOf(at(entry, "isRelais")) != 0;
    // 0 stands for no delay, so the same value can both set and remove it in
    // `endSessionForChange`.
    const int32_t bufferMs = delayWanted ? linkProfiles().bufferTimeMs : 0;

    // A freshly opened session goes through the rest of the round at once; a failed opening is
    // tried again in the next round.
    if (h == -1) {
        h = openSession(n, split, entryZ, idNode, picture, name, relais, bufferMs);
        if (h == -1)
            return;
    } else if (endSessionForChange(n, split, entryZ, h, delayWanted, bufferMs)) {
        // The old session is gone and `h` no longer valid, so the new one is opened in the next
        // round.
        return;
    }

    // The session into the Zentrix folder.
    const auto [mpeg4, stream, version] = sessionIntoSplit(pictures, n, split, entry, h);

    // Log-in and slave sessions.
    const bool loggedIn = m_client.loggedIn(h);
    const bool slave = m_client.slave(h);
    loginIntoSplit(split, entryZ, h, version, loggedIn, slave);

    // Transmission values.
    int32_t fps = ox::intOf(at(entryZ, "Fps"));
    int32_t bps = ox::intOf(at(entryZ, "Bps"));
    // `sessionIntoSplit` wrote this limit earlier in the same round, so it has to run before this
    // step.
    const int32_t upper = ox::intOf(at(split, "Zentrix/UpperBoundBPS"));
    // The lowered rate is also stored in the entry: with a limit of 1000 a stored 2000 becomes
    // 1000 and stays there when the limit rises later.
    if (upper < bps) {
        bps = upper;
        putInt(at(entryZ, "Bps"), bps, false);
    }
    // The stored scale runs the other way round: a stored 10 is passed on as 20, and 0 as 30.
    const int32_t quality = 30 - ox::intOf(at(entryZ, "Quality"));

    // Relays.
    if (relais)
        relaysIntoEntry(split, entry, h, version, slave);

    // The stream settings.
    if (loggedIn && stream)
        applyStreamSettings(n, split, entryZ, h, stream, version, mirrorMask, transChan, fps, bps, quality);

    // Cameras and tracks, then the live or the track step.
    if (m_client.state(h) == 3 && !slave)
        sessionStep(n, split, entry, h, version);

    // Pause, picture settings, mouse and pictures.
    picturesStep(pictures, n, split, h, mpeg4);
    // Comes last because it may close the session, after which the steps above could no longer use
    // `h`.
    stateText(n, split, entryZ, h);
}

// Opens a session for the split, dialling first where the link needs it, and returns its handle or
// -1. The handle goes into Zentrix/ID, where later rounds find it.
int32_t CZentrixSessions::openSession(int n, CTreeNode* split, CTreeNode* entryZ, CTreeNode* idNode, void* picture,
                                      const std::string& name, bool relais, int32_t bufferMs)
{
    int32_t h = -1;
    putInt(at(split, "Connection/isMPEG"), 0);
    putInt(at(split, "Connection/isH264"), 0);
    const std::string ip = ox::textOf(at(split, "Connection/IP"));
    auto open = [&](int32_t ready) {
        return m_client.open(ip, name, ox::textOf(at(split, "Connection/UserName")),
                             ox::textOf(at(split, "Connection/Password")),
                             ox::textOf(at(split, "Connection/SecondUserName")),
                             ox::textOf(at(split, "Connection/SecondPassword")), picture, relais, bufferMs, ready);
    };
    // With dial-up the session is opened as not ready, since the link is not up yet; `stateText`
    // starts the stream once the link is connected.
    if (m_ras && m_ras->needsDial(name.c_str())) {
        h = open(0);
        m_dialUp[static_cast<size_t>(n)] = 1;
        // After a failed dial the session stays open, but without the flag `stateText` treats it
        // like one that needs no dial-up and `endSession` releases nothing.
        if (!m_ras->connect(name.c_str()))
            m_dialUp[static_cast<size_t>(n)] = 0;
    } else {
        const CTreeNode* last = at(entryZ, "DisconnectTimeMS");
        const int64_t lastMs = ox::int64Of(last, 0);
        // Ready once three seconds have passed since the last disconnect. After 2000 ms the
        // session opens as not ready and waits in `stateText`; a missing time counts as 0 and so
        // as long ago.
        h = open(now() - lastMs >= 3000 ? 1 : 0);
    }
    if (h == -1)
        return h;
    m_client.bindIndex(h, n);
    putInt(idNode, h);
    putInt(at(split, "Zentrix/isAudioOn"),
           ox::intOf(findNodeByPath(m_tree.root(), "Programm/Configuration/Misc/Zentrix/AudioOn")));
    putInt(at(split, "Zentrix/isRecordingEnabled"), 0);
    // The wish for a new connection is used up by this opening; left set, it would end the session
    // again before it reaches state 3.
    putInt(at(split, "Zentrix/ForceConnect"), 0);
    return h;
}

// Returns true when the session was ended and has to be opened anew. If the client refuses to
// close it, the result is false and the round goes on with the old session.
bool CZentrixSessions::endSessionForChange(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h, bool delayWanted,
                                           int32_t bufferMs)
{
    const int32_t s = m_client.state(h);
    // A changed address ends a session in whatever state it is, while ForceConnect is ignored in
    // state 3, where the connection already stands.
    if (m_client.address(h) != ox::textOf(at(split, "Connection/IP")) ||
        (ox::intOf(at(split, "Zentrix/ForceConnect")) != 0 && s != 3)) {
        if (endSession(n, split, entryZ, h, s == 3))
            return true;
    } else if (delayWanted != (m_client.delay(h) != 0)) {
        // A changed delay needs no new session. `bufferMs` is 0 when no delay is wanted, so this
        // call also switches it off.
        m_client.setDelay(h, bufferMs);
    }
    return false;
}

// Writes what the client knows of the session into the Zentrix folder, for the user interface and
// for later steps of the round. The three values returned are used again there, which saves asking
// the client twice.
CZentrixSessions::SessionValues CZentrixSessions::sessionIntoSplit(ISplitPictureService& pictures, int n,
                                                                  CTreeNode* split, CTreeNode* entry, int32_t h)
{
    const bool mpeg4 = m_client.mpeg4(h);
    putInt(at(split, "Zentrix/isMpeg4"), mpeg4 ? 1 : 0);
    // Asks first, so that the picture is prepared once and not on every round of an MPEG-4
    // session.
    if (mpeg4 && !pictures.preparedForMpeg4(n))
        pictures.prepareForMpeg4(n);
    putInt(at(split, "Zentrix/isAudio"), m_client.audio(h) ? 1 : 0);
    putInt(at(split, "Zentrix/isSplitFeasible"), m_client.splitFeasible(h) ? 1 : 0);
    putInt(at(split, "Zentrix/CntCams"), m_client.cameraCount(h));
    putInt(at(split, "Zentrix/isTankLogin"), m_client.tankLogin(h) ? 1 : 0);
    putInt(at(split, "Zentrix/UpperBoundBPS"), m_client.upperBoundBps(h));
    const int32_t recording = m_client.recordingEnabled(h) ? 1 : 0;
    putInt(at(split, "Zentrix/isRecordingEnabled"), recording);
    putInt(at(split, "Zentrix/isKestMk2"), m_client.modelFlag(h) ? 1 : 0);
    IZentrixStreamSettings* stream = m_client.streamSettings(h);
    // The hook is told 1 when the session has no stream settings.
    if (m_hooks.elementValue)
        m_hooks.elementValue(n, stream ? stream->elementValue() : 1);
    putInt(at(entry, "isZentrixRecordingEnabled"), recording);
    const int32_t version = m_client.version(h);
    // Below version 6 the session alone is enough to count as initialized. From 6 on the recorder
    // connection has to stand as well, and the session takes over its name.
    if (version < 6) {
        putInt(at(split, "Zentrix/isInitialized"), 1);
    } else {
        putInt(at(split, "Zentrix/isInitialized"),
               m_hooks.recorderConnected && m_hooks.recorderConnected(n) ? 1 : 0);
        if (m_hooks.connectionName)
            m_client.setConnectionName(h, m_hooks.connectionName(n));
    }
    putInt(at(split, "Zentrix/Version"), version);
    return {mpeg4, stream, version};
}

// Carries log-in and slave changes into the split. The old values in the tree show the change, so
// each comparison has to come before its node is overwritten.
void CZentrixSessions::loginIntoSplit(CTreeNode* split, CTreeNode* entryZ, int32_t h, int32_t version, bool loggedIn,
                                      bool slave)
{
    // Setting State to 0 ends the serving of this session: the next round takes the branch for
    // State values other than 3. The session's picture mode and status text are cleared so that
    // they do not remain on the split.
    auto toRecorderPath = [&] {
        if (CTreeNode* st = at(split, "State"))
            st->setIntNotify(0);
        putInt(at(split, "View/PictureMode"), moxial::ePictureModeNone);
        putText(at(split, "View/ZentrixInfo"), std::string());
        putInt(at(split, "View/ZentrixGFX"), 0);
    };
    // A session that was a slave and no longer is one goes to the recorder, except for versions 0
    // and 5.
    if (loggedIn && ox::intOf(at(split, "Zentrix/isSlaveConnection")) != 0 && !slave && version > 0 && version != 5)
        toRecorderPath();
    putInt(at(split, "Zentrix/isSlaveConnection"), slave ? 1 : 0);
    if (ox::intOf(at(split, "Zentrix/isConnected")) != (loggedIn ? 1 : 0)) {
        if (CTreeNode* c = at(split, "Zentrix/isConnected"))
            c->setIntNotify(loggedIn ? 1 : 0);
        // `ApplyResModeTable` reads isPAL, so it has to be written first; isMpeg4 is already there
        // from `sessionIntoSplit`.
        putInt(at(split, "Zentrix/isPAL"), m_client.pal(h) ? 1 : 0);
        // No locking here, because `drive` already holds the tree.
        ApplyResModeTable(entryZ, at(split, "Zentrix"), false);
        // This runs on log-in as well as on log-off, since both change isConnected.
        if (version > 0 && version != 5)
            toRecorderPath();
    }
}

// Brings the relay table and states into the recorder entry, and for version 5 carries out a
// waiting relay command.
void CZentrixSessions::relaysIntoEntry(CTreeNode* split, CTreeNode* entry, int32_t h, int32_t version, bool slave)
{
    std::vector<ZentrixRelay> relays;
    CTreeNode* relayList = at(entry, "RelaisList");
    if (m_client.relayTable(h, relays) && relayList) {
        for (int i = 0; i < IZentrixClient::kRelays && i < static_cast<int>(relays.size()); ++i) {
            // Missing items are created, up to the five relays a session can have.
            CTreeNode* item = itemAt(m_tree, relayList, i);
            putInt(at(item, "ID"), relays[static_cast<size_t>(i)].id, false);
            putInt(at(item, "Function"), relays[static_cast<size_t>(i)].functionFlag ? 12 : 1, false);
            putInt(at(item, "OnOff"), relays[static_cast<size_t>(i)].onOff, false);
            putInt(at(item, "IsInverse"), relays[static_cast<size_t>(i)].isInverse, false);
        }
        // The fields were written silently; one notice covers the whole table.
        notify(relayList);
    }
    std::vector<int32_t> states;
    // States come separately from the table and are notified one by one. Items are not created
    // here, and a missing one is skipped by `putInt`.
    if (m_client.relayStates(h, states) && relayList)
        for (int i = 0; i < IZentrixClient::kRelays && i < static_cast<int>(states.size()); ++i)
            putInt(at(relayList->item(i), "OnOff"), states[static_cast<size_t>(i)]);
    // Command 40 switches one relay. It is echoed and then set to -1, or the relay would be
    // switched again on the next round.
    if (version == 5 && !slave && ox::intOf(at(split, "Command")) == 40) {
        m_client.setRelay(h, ox::intOf(at(split, "MoxialData/RelaisID")),
                          ox::intOf(at(split, "MoxialData/RelaisSet")) != 0);
        putInt(at(split, "CommandEcho"), 40);
        putInt(at(split, "Command"), -1);
    }
}

// Sends the entry's transmission and picture values to the session. The split that matches
// `transChan` first gives up part of its bit rate.
void CZentrixSessions::applyStreamSettings(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h,
                                           IZentrixStreamSettings* stream, int32_t version, uint32_t mirrorMask,
                                           int32_t transChan, int32_t fps, int32_t bps, int32_t quality)
{
    const LinkProfiles& lp = linkProfiles();
    bool spare = false;
    CTreeNode* spareNode = at(split, "Zentrix/SpareTimePos");
    if (n == transChan) {
        // Saving starts when the split's own rate is at or below one threshold while the
        // transparent channel's rate is above the other. The time noted is that of the latest such
        // round.
        if (lp.spareBpsThreshold >= bps && ox::intOf(at(split, "Zentrix/TransChanRate")) > lp.bitRateThreshold) {
            spare = true;
            if (spareNode)
                spareNode->setInt64(now());
        }
        if (bps < 512)
            bps -= lp.reduceBps;
        // Taking off `reduceBps` can bring a small rate to zero or below, so 15 is the lowest
        // value sent.
        bps = std::max(bps, 15);
        const int64_t sparePos = ox::int64Of(spareNode, 0);
        // The lower rates outlast the last busy round by `spareTimeoutMs`, which keeps them from
        // jumping back and forth. A time of 0 means that saving has not started yet.
        if (spare || (sparePos != 0 && now() - sparePos < lp.spareTimeoutMs)) {
            bps = std::min(bps, lp.spareBps);
            fps = std::min(fps, lp.spareFps);
        }
        if (version > 4) {
            // The picture size follows `spare` alone, so it is back at 720 x 576 while the rates
            // are still held down.
            if (spare)
                stream->setMaxResolution(lp.spareWidth, lp.spareHeight);
            else
                stream->setMaxResolution(720, 576);
        }
    }
    m_client.setFrameRate(h, fps);
    stream->setBitrate(bps);
    stream->setQuality(quality);
    stream->setFilter(ox::intOf(at(entryZ, "Filter")));
    stream->setSaturation(ox::intOf(at(entryZ, "Color")));
    stream->setContrast(ox::intOf(at(entryZ, "Contrast")));
    stream->setBrightness(ox::intOf(at(entryZ, "Brightness")));
    stream->setResolutionMode(ox::intOf(at(entryZ, "ResMode")));
    stream->setAltResolutionMode(ox::intOf(at(entryZ, "ResModeSplit")));
    const CTreeNode* strength = at(entryZ, "StrengthAdjust");
    stream->setPostProcessing(ox::intOf(at(entryZ, "PostProcessingFlags")), ox::doubleOf(strength));
    // The mask decides on every round, so clearing the split's bit is enough to stop the
    // recording. The test for 32 keeps the shift within the mask.
    if (n < 32 && (mirrorMask & (1u << n)))
        m_client.startMirror(h, ox::textOf(at(split, "Zentrix/MirrorFileName")));
    else
        m_client.stopMirror(h);
    m_client.setStreamFlag(h, ox::intOf(at(split, "Zentrix/isAudioOn")));
}

// Decides between live and track for a logged-in session of its own. Up to version 5 the split's
// Mode decides and the camera and track lists are kept current; from 6 on, a track wish brings one
// round of `remoteTrackStep`, and other rounds go to `liveStep`.
void CZentrixSessions::sessionStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h, int32_t version)
{
    bool openTrack = false;
    CTreeNode* toOpen = at(split, "Zentrix/TrackToOpen");
    if (version > 5) {
        // The name itself is not looked up here: a text that is not empty is enough, and
        // `remoteTrackStep` takes the track from Connection/TrackID.
        if (!ox::textOf(toOpen).empty()) {
            putText(toOpen, std::string());
            putInt(at(split, "Mode"), ox::kSplitModePlayback);
            openTrack = true;
        }
    } else {
        cameraListIntoEntry(entry, h);
        std::vector<ZentrixTrack> tracks;
        CTreeNode* zList = at(split, "Zentrix/TrackList");
        // Has to run before `OpenNamedTrack`, which searches the list and the vector filled here.
        trackListIntoSplit(entry, h, zList, tracks);
        openTrack = OpenNamedTrack(split, toOpen, zList, tracks);
    }
    if (version <= 5) {
        if (!openTrack && ox::intOf(at(split, "Mode")) == ox::kSplitModeLive)
            liveStep(n, split, entry, h, version);
        else
            trackStep(n, split, entry, h);
    } else if (openTrack) {
        remoteTrackStep(n, split, entry, h);
    } else {
        liveStep(n, split, entry, h, version);
    }
}

// A camera's slot number is its place in the entry's list. Items are compared before writing, so
// an unchanged camera raises no notice.
void CZentrixSessions::cameraListIntoEntry(CTreeNode* entry, int32_t h)
{
    const std::vector<std::string> cams = m_client.cameras(h);
    CTreeNode* camList = at(entry, "CameraList");
    for (int i = 0; camList && i < static_cast<int>(cams.size()) && i < IZentrixClient::kCameraSlots; ++i) {
        const std::string& cam = cams[static_cast<size_t>(i)];
        if (!cam.empty()) {
            CTreeNode* item = itemAt(m_tree, camList, i);
            if (ox::intOf(at(item, "Active")) == 1 && ox::textOf(at(item, "Name")) == cam)
                continue;
            putInt(at(item, "Active"), 1, false);
            putText(at(item, "Name"), cam, false);
            notify(item);
        } else if (CTreeNode* item = camList->item(i)) {
            // An empty slot switches an existing item off but keeps its name, and does not create
            // an item.
            if (ox::intOf(at(item, "Active")) != 0) {
                putInt(at(item, "Active"), 0, false);
                notify(item);
            }
        }
    }
}

// Copies the client's tracks into the split's list and the recorder entry's list, and leaves them
// in `tracks`. When the client does not know the tracks yet, both lists stay as they are.
void CZentrixSessions::trackListIntoSplit(CTreeNode* entry, int32_t h, CTreeNode* zList,
                                          std::vector<ZentrixTrack>& tracks)
{
    if (zList && m_client.tracks(h, tracks)) {
        // A different count rebuilds the split's list; with the same count items are updated in
        // place, so their nodes stay valid.
        if (zList->childCount() != static_cast<int>(tracks.size())) {
            zList->removeAllChildren();
            for (size_t j = 0; j < tracks.size(); ++j)
                m_tree.createNumberedChild(zList, 0);
        }
        CTreeNode* eList = at(entry, "TrackList");
        for (size_t j = 0; j < tracks.size(); ++j) {
            const ZentrixTrack& t = tracks[j];
            CTreeNode* item = zList->item(static_cast<int>(j));
            // The result is kept because the ID is written silently: a changed ID under the same
            // name still needs a notice.
            const bool a = putInt(at(item, "ID"), t.id, false);
            if (ox::textOf(at(item, "Name")) != t.name) {
                putText(at(item, "Name"), t.name, false);
                notify(zList);
            } else if (a) {
                notify(zList);
            }
            // The entry's list grows when needed but is not shortened here.
            if (CTreeNode* e = itemAt(m_tree, eList, static_cast<int>(j))) {
                bool changed = putInt(at(e, "ID"), t.id, false);
                if (ox::textOf(at(e, "Name")) != t.name) {
                    putText(at(e, "Name"), t.name, false);
                    changed = true;
                }
                // `putInt` stands on the left of the || so that it runs even when a change was
                // already found. A track that names no cameras gets 0xFFFFFF, the full 24.
                changed = putInt(at(e, "Cameras"), t.cameras ? static_cast<int32_t>(t.cameras) : 0xFFFFFF,
                                 false) || changed;
                if (changed)
                    notify(eList);
            }
        }
    }
}

// Handles what goes on with the picture in either mode: pause, decoder settings, mouse and the
// newest picture.
void CZentrixSessions::picturesStep(ISplitPictureService& pictures, int n, CTreeNode* split, int32_t h, bool mpeg4)
{
    if (mpeg4) {
        // A split that is not being drawn is paused too, which applies to MPEG-4 sessions alone.
        const bool pause = ox::intOf(at(split, "Zentrix/PauseFlag")) != 0 || !pictures.drawing(n);
        m_client.setPause(h, pause ? 1 : 0);
    }
    CTreeNode* decCmd = at(split, "View/DecoderCommand");
    const int32_t dc = ox::intOf(decCmd);
    if (dc == 4 || dc == 5)
        pictures.copySettings(ox::intOf(at(split, "View/DecoderComValue")), n);
    // Cleared whatever its value, so a decoder command lasts one round.
    putInt(decCmd, 0, false);
    const int32_t buttons = ox::intOf(at(split, "Zentrix/MouseButtons"));
    putInt(at(split, "Zentrix/MouseButtonEcho"), buttons, false);
    m_client.sendMouse(h, ox::intOf(at(split, "Zentrix/MouseX")), ox::intOf(at(split, "Zentrix/MouseY")), buttons);
    int32_t w = 0;
    int32_t ht = 0;
    std::vector<uint8_t> pixels;
    if (m_client.takePicture(h, w, ht, pixels)) {
        notify(at(split, "CommandEcho"));
        // The data must hold four bytes per pixel, 1,658,880 for 720 x 576, before it is handed on
        // by bare pointer. The factors are widened before multiplying so that large sizes do not
        // overflow an int. The split is signalled only after the picture was taken over.
        if (w > 0 && ht > 0 && pixels.size() >= static_cast<size_t>(w) * static_cast<size_t>(ht) * 4 &&
            pictures.resize(n, w, ht, pixels.data()))
            pictures.signal(n);
    }
}

// Sends view mode and layout to the session and, for a live grid, settles the cameras. It returns
// the view mode, which the caller passes on to `storeSplitConfig`.
int32_t CZentrixSessions::splitLayout(CTreeNode* split, CTreeNode* entry, int32_t h, int32_t layoutCams,
                                      bool liveCams)
{
    CTreeNode* viewNode = at(split, "Zentrix/SplitViewMode");
    const int32_t viewMode = ox::intOf(viewNode);
    // The marks are read and then cleared, so the session hears of a changed configuration once.
    const bool marked = viewNode && viewNode->hasFlags(CTreeNode::kSplitViewMarks);
    if (marked)
        viewNode->clearFlags(CTreeNode::kSplitViewMarks);
    CTreeNode* setConfig = at(split, "Zentrix/SetSplitConfig");
    const std::string configText = ox::textOf(setConfig);
    // An empty text becomes null, meaning no configuration to set. The text is held in a local, so
    // the pointer stays valid during the call.
    m_client.setSplitLayout(h, viewMode, marked, layoutCams, configText.empty() ? nullptr : configText.c_str());
    const bool grid = viewMode != 0 && viewMode != 1;
    if (grid && liveCams && ox::intOf(at(split, "Zentrix/PauseFlag")) == 0 && configText.empty()) {
        CTreeNode* camsNode = splitCams(split);
        int32_t cams = ox::intOf(camsNode, -1);
        // A set in the tree wins and is sent to the session. With -1 there is none, and the
        // session's own set is taken into the tree instead.
        if (cams != -1) {
            if (LimitCamerasToGrid(cams, viewMode)) {
                // The reduced set is written back, so the tree shows the cameras the session gets.
                putInt(camsNode, cams);
                notify(at(entry, "CameraList"));
            }
            m_client.setSplitCameras(h, cams);
        } else {
            const int32_t own = m_client.splitCameras(h);
            if (own != -1) {
                putInt(camsNode, own);
                notify(at(entry, "CameraList"));
            }
        }
    }
    return viewMode;
}

// Has to follow `splitLayout`: that reads SetSplitConfig, and this clears it once it was sent.
void CZentrixSessions::storeSplitConfig(CTreeNode* split, CTreeNode* entry, int32_t h, int32_t viewMode)
{
    const bool grid = viewMode != 0 && viewMode != 1;
    const std::string sessionConfig = grid ? m_client.splitConfig(h) : std::string();
    CTreeNode* configNode = at(split, "Zentrix/SplitConfig");
    if (!sessionConfig.empty() && sessionConfig != ox::textOf(configNode)) {
        // Written before the preset is stored, because `StoreSplitPreset` copies the configuration
        // from this node.
        putText(configNode, sessionConfig);
        StoreSplitPreset(m_tree, split, entry, viewMode);
    }
    CTreeNode* setConfig = at(split, "Zentrix/SetSplitConfig");
    if (!ox::textOf(setConfig).empty())
        putText(setConfig, std::string());
}

void CZentrixSessions::statusPicture(CTreeNode* split, int32_t h)
{
    const std::string info = ox::textOf(at(split, "View/ZentrixInfo"));
    // "Bereit" is compared in its translated form, so a ready message gets no status picture; an
    // empty text with 0 is sent in its place.
    if (ox::intOf(at(split, "View/PictureMode")) == moxial::ePictureModeErrorInformation && info != Translate("Bereit"))
        m_client.setStatusPicture(h, info, ox::intOf(at(split, "View/ZentrixGFX")));
    else
        m_client.setStatusPicture(h, std::string(), 0);
}

// Shows a track on a session of version 6 or later: opens it, sends cameras, layout and panel, and
// files the picture's time.
void CZentrixSessions::remoteTrackStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h)
{
    const int32_t id = ox::intOf(at(split, "Connection/TrackID"));
    if (id != m_client.track(h))
        m_client.openTrack(h, id);
    if (m_client.modelFlag(h) && m_client.positionRequestPending(h)) {
        // Set directly and not through `putInt`, whose comparison would drop a second request with
        // the same command value.
        if (CTreeNode* c = at(split, "Command"))
            c->setIntNotify(21);
        if (CTreeNode* f = at(split, "CommandFlag"))
            f->setIntNotify(13);
    }
    m_client.selectLiveCamera(h, -1);
    CTreeNode* cameras = at(split, "Cameras");
    m_client.setCameraMask(h, ox::intOf(cameras));
    // No layout cameras are given and the live exchange is off, since a track uses the mask set
    // just before.
    const int32_t viewMode = splitLayout(split, entry, h, -1, false);
    const bool grid = viewMode != 0 && viewMode != 1;
    CTreeNode* setCameras = at(split, "Zentrix/SetCameras");
    if (ox::intOf(setCameras) == 1 && grid) {
        int32_t cams = ox::intOf(cameras);
        if (LimitCamerasToGrid(cams, viewMode) && cameras)
            cameras->setIntNotify(cams);
    }
    // Reset even when the grid branch did not run, so the wish does not wait for a later grid.
    putInt(setCameras, -1);
    storeSplitConfig(split, entry, h, viewMode);
    if (m_hooks.splitView)
        m_hooks.splitView(n, viewMode, GridSizeOfViewMode(viewMode));
    const int32_t panelMode = ox::intOf(at(split, "Zentrix/PanelMode"));
    int32_t panel = 0;
    if (m_client.modelFlag(h)) {
        panel = panelMode != 0 ? 3 : 0;
    } else {
        // For MPEG-4 the panel number is mirrored: PanelMode 1 gives panel 2, and 0 gives 3.
        panel = m_client.mpeg4(h) ? 3 - panelMode : panelMode;
        if (m_hooks.panelIsTwo)
            m_hooks.panelIsTwo(n, panel == 2);
    }
    if (panel != m_client.panel(h))
        m_client.setPanel(h, panel);
    const int32_t pictureMode = ox::intOf(at(split, "View/PictureMode"));
    if (pictureMode == moxial::ePictureModeErrorInformation || pictureMode == moxial::ePictureModeGraphicsDrawn ||
        pictureMode == moxial::ePictureModeGraphicsAnnounce) {
        m_client.setStatusPicture(h, ox::textOf(at(split, "View/ZentrixInfo")), ox::intOf(at(split, "View/ZentrixGFX")));
    } else if (pictureMode == moxial::ePictureModeSession) {
        // Resetting the mode marks the delivered picture as taken, so it is not decoded again on
        // the next round.
        putInt(at(split, "View/PictureMode"), moxial::ePictureModeNone);
        ISplitPictureService& pictures = SplitPictureService();
        if (ox::intOf(at(split, "Connection/isH264")) == 0) {
            const std::vector<uint8_t> bytes = rawBytes(at(split, "View/Picture"));
            if (!bytes.empty()) {
                pictures.takePicture(n, bytes.data(), bytes.size());
                pictures.signal(n);
            }
        }
        if (grid) {
            int32_t cams = ox::intOf(cameras);
            if (LimitCamerasToGrid(cams, viewMode) && cameras)
                cameras->setIntNotify(cams);
        }
        // The time is filed under the picture's ID, for example "ID=7". ID and time are asked for
        // after the picture was handed over, so that they can belong to it.
        char name[32];
        std::snprintf(name, sizeof name, "ID=%d", pictures.pictureId(n));
        if (CTreeNode* item = m_tree.createChild(at(split, "Zentrix/TimePositions"), name)) {
            const int64_t time = pictures.pictureTime(n);
            if (CTreeNode* t = item->findChild("TimePosition"))
                t->setRaw(&time, sizeof time);
        }
    }
    statusPicture(split, h);
    // The values combine as bits: 9 for the sensor grid, 2 for tracking, 4 for the debug switch,
    // and 15 when the three are on.
    int32_t overlay = 0;
    if (ox::intOf(at(split, "View/SensorGrid")) != 0)
        overlay = 9;
    if (ox::intOf(at(split, "View/TrackingCoord")) != 0)
        overlay |= 2;
    if (DebugSwitchOn(DebugSwitch::Object))
        overlay |= 4;
    m_client.setOverlayFlags(h, overlay);
}

// Shows live cameras: leaves track control, then sends camera, layout and overlay.
void CZentrixSessions::liveStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h, int32_t version)
{
    (void)n;
    m_client.keyClose(h);
    m_client.selectLiveCamera(h, ox::intOf(at(split, "Cameras")));
    const int32_t viewMode = splitLayout(split, entry, h, ox::intOf(splitCams(split), -1), true);
    storeSplitConfig(split, entry, h, viewMode);
    if (version > 5) {
        statusPicture(split, h);
    } else {
        // On the older versions a command has no effect in live mode here but is still echoed, so
        // that whoever set it gets an answer.
        const int32_t command = ox::intOf(at(split, "Command"), -1);
        if (command != -1)
            putInt(at(split, "CommandEcho"), command);
    }
    m_client.setOverlayFlags(h, 0);
    if (version == 5 && !m_client.slave(h) && ox::intOf(at(split, "Command")) == 42) {
        // Command 42 sends the serial data once; the -1 afterwards keeps it from being sent again.
        m_client.sendTransparentData(h, ox::intOf(at(split, "MoxialData/SerialComPort")),
                                     rawBytes(at(split, "MoxialData/SerialData")));
        putInt(at(split, "Command"), -1);
    }
}

// Plays a track on a session up to version 5. Requests come from tree nodes that are reset after
// use, and a new track or position discards a waiting command before the command is read below.
void CZentrixSessions::trackStep(int n, CTreeNode* split, CTreeNode* entry, int32_t h)
{
    (void)n;
    (void)entry;
    CTreeNode* command = at(split, "Command");
    CTreeNode* echo = at(split, "CommandEcho");
    CTreeNode* cameras = at(split, "Cameras");
    CTreeNode* setCameras = at(split, "Zentrix/SetCameras");
    const int32_t id = ox::intOf(at(split, "Connection/TrackID"));
    // When the client cannot open the track, nothing is changed and the next round tries again.
    if (id != m_client.track(h) && m_client.openTrack(h, id)) {
        putInt(command, -1);
        if (echo)
            echo->setIntNotify(0);
        // An explicit choice in SetCameras comes first, then the cameras the track names, then the
        // full set 0xFFFFFF.
        int32_t cams = ox::intOf(setCameras, -1);
        if (cams == -1) {
            cams = 0xFFFFFF;
            std::vector<ZentrixTrack> tracks;
            if (m_client.tracks(h, tracks))
                for (const ZentrixTrack& t : tracks)
                    if (t.id == id && t.cameras)
                        cams = static_cast<int32_t>(t.cameras);
        }
        if (cameras)
            cameras->setIntNotify(cams);
        putInt(setCameras, -1);
    }
    const bool mpeg4 = m_client.mpeg4(h);
    m_client.setCameraMask(h, ox::intOf(cameras));
    const int32_t panel = ox::intOf(at(split, "Zentrix/PanelMode"));
    m_client.setPanel(h, mpeg4 ? 3 - panel : panel);
    CTreeNode* timePos = at(split, "Zentrix/SetTrackTimePos");
    // The time is cleared only once the client has accepted the search, so a refused one is
    // repeated.
    if (timePos && ox::int64Of(timePos) != 0 && m_client.searchTime(h, ox::int64Of(timePos)))
        timePos->setInt64(0);
    CTreeNode* picPos = at(split, "Zentrix/SetTrackPicPos");
    // -1 means that no position is wanted; 0 is a valid one, the start of the track.
    if (ox::intOf(picPos, -1) >= 0) {
        const int32_t pos = ox::intOf(picPos);
        putInt(picPos, -1);
        putInt(at(split, "TrackInfo/TrackPos"), pos);
        putInt(command, -1);
        putInt(echo, 0);
        m_client.setPosition(h, pos);
    }
    m_client.setPitch(h, ox::intOf(at(split, "Delay")));
    const CTreeNode* fact = at(split, "FastPlayFact");
    const double step = ox::doubleOf(fact, 1.0) *
                        ox::intOf(findNodeByPath(m_tree.root(), "Programm/Configuration/Misc/CountFastPlay"), 1);
    // The factor times the configured count is rounded: 1.5 times 3 is 4.5 and gives 5. A result
    // below 1 is raised to 1.
    m_client.setFastStepSize(h, std::max(1, static_cast<int32_t>(std::lround(step))));
    // Read only here, after a new track or position may have reset it to -1.
    const int32_t code = ox::intOf(command, -1);
    if (code != -1)
        putInt(echo, code);
    int32_t pos = 0;
    int32_t maxPos = 0;
    if (m_client.trackPosition(h, pos, maxPos)) {
        putInt(at(split, "TrackInfo/TrackPos"), pos);
        putInt(at(split, "TrackInfo/TrackMaxPos"), maxPos);
    }
    if (code >= 0 && code <= 8) {
        m_client.key(h, code);
        putInt(command, -1);
        // Codes 2, 3, 6 and 7 keep a movement going and stay in the echo; stop, steps and jumps
        // leave 0.
        const bool echoed = code == 2 || code == 3 || code == 6 || code == 7;
        putInt(echo, echoed ? code : 0);
    } else if (code == -1 && m_client.trackEnded(h)) {
        // At the end of a track, with no command waiting, the split goes back to live with its
        // camera choice reset.
        if (cameras)
            cameras->setIntNotify(-1);
        if (CTreeNode* mode = at(split, "Mode"))
            mode->setIntNotify(ox::kSplitModeLive);
    }
    if (mpeg4)
        notify(echo);
}

// Acts on the session's state and shows its text: starts the stream when its time has come, and
// closes a session that has ended.
void CZentrixSessions::stateText(int n, CTreeNode* split, CTreeNode* entryZ, int32_t h)
{
    const int32_t s = m_client.state(h);
    std::string text = s <= 18 && s >= 0 ? Translate(ZentrixStateText(s)) : Translate(ZentrixStateText(0));
    if (s == 1)
        m_client.startStream(h);
    if (s == 16)
        text += "\n";
    if (s == 4) {
        // Emptied so that a dial-up without a new status message leaves the text on display
        // unchanged.
        text.clear();
        if (m_dialUp[static_cast<size_t>(n)] && m_ras) {
            // With dial-up the stream waits for the link and not for a fixed time.
            if (m_ras->dialState() == CRasLink::eConnected)
                m_client.startStream(h);
            if (auto status = m_ras->takeStatusText())
                text = *status;
        } else {
            const CTreeNode* last = at(entryZ, "DisconnectTimeMS");
            // The wait after the last disconnect: at 2000 ms the text stays on waiting, above 3000
            // ms the stream starts.
            if (now() - (ox::int64Of(last, 0)) > 3000)
                m_client.startStream(h);
            text = Translate("Bitte warten ...");
        }
    }
    if (ZentrixStateEnds(s)) {
        // The time is noted only if the tree still shows a connection, so a failed attempt does
        // not restart the wait.
        if (CTreeNode* t = at(entryZ, "DisconnectTimeMS"); t && ox::intOf(at(split, "Zentrix/isConnected")) != 0)
            t->setInt64(now());
        m_client.close(h);
        if (m_dialUp[static_cast<size_t>(n)]) {
            m_dialUp[static_cast<size_t>(n)] = 0;
            if (m_ras)
                m_ras->release(false);
        }
        // Set after closing, so that the session keeps the reason for its end as its state.
        m_client.setState(h, s);
        // State 15 closes the session too but leaves the split's State alone. With State at 0 the
        // next round goes to the branch that can end the session fully, as Zentrix/ID still holds
        // the handle.
        if (s == 9 || s == 16 || s == 17) {
            if (CTreeNode* st = at(split, "State"))
                st->setIntNotify(0);
            // 16 is reported as itself; 9 and 17 are both reported as 17.
            if (m_hooks.statusEvent)
                m_hooks.statusEvent(n, s == 16 ? 16 : 17);
        }
    }
    CTreeNode* stateString = at(split, "Zentrix/StateString");
    if (!text.empty() && text != ox::textOf(stateString)) {
        // A new text resets the picture, except when the session is connected and the split is
        // already drawing, where it would wipe a running picture.
        if (!(s == 3 && SplitPictureService().drawing(n)))
            SplitPictureService().reset(n);
        putText(stateString, text);
    }
}
