/*
 * Runs the thread that joins the settings tree to the split elements, which talk to recorders and
 * servers. The tree reports changes through valuesChanged, which counts them per watched key and
 * stores commands as snapshots; each pass turns the counters into flags, applies changed settings,
 * dispatches commands, steps the elements and writes their answers back to the tree. Counters and
 * queue are guarded by the thread mutex, and where both locks are needed the tree lock comes
 * first. init has to size the per-split arrays before the thread runs; startUp attaches the
 * observers, and the end of Run or the destructor detaches them.
 */
#include "lib_communication/split/CommunicationThread.h"

#include <strings.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/data/ChunkBlock.h"
#include "core/data/TimeStamp.h"
#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/net/LinkProfiles.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "lib_communication/recorder/LoginSeal.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "lib_communication/split/status/SplitStatusObserver.h"
#include "core/tree/TreeValues.h"
#include "lib_communication/split/zentrix/ZentrixClient.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"
#include "tracks/records/PictureInfo.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Paths.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace {

// Status codes and list codes the event handlers branch on.
constexpr int32_t kStatusAccessDenied = 16;
constexpr int32_t kStatusSessionEnded = 17;
constexpr int32_t kStatusConnected = 37;
constexpr int32_t kListRelays = 4;
constexpr int32_t kListRelayStates = 5;
constexpr int32_t kListDevice = 15;
constexpr int32_t kCodeAttach = moxial::ePictureKindStream;

// A stream decoder attach frame in View/Picture that the decompression
// thread has not taken yet (it clears the value once taken).
bool holdsAttachFrame(const CTreeNode* picture)
{
    // A negative length would turn into a huge size_t, so it is raised to 0 before the cast.
    return picture && IsDecoderAttachFrame(picture->value(), static_cast<size_t>(std::max(picture->valueLength(), 0)));
}
// The keep-alive idle time of a recorder connection, in seconds.
constexpr int32_t kKeepAliveSeconds = 60;

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr const char* kSplitList = "Runtime/SplitList";

// The key of every split slot, below the split folder.
constexpr const char* kSplitSlotPaths[CCommunicationThread::kSplitSlots] = {
    "State",
    "Mode",
    "LocalMedium",
    "Command",
    "Connection/TrackID",
    "Connection/IP",
    "Cameras",
    "Live/Commanding",
    "Live/Exclusive",
    "View/DecoderQueueStatus",
    "Live/Quality",
    "Delay",
    "SearchFilter",
    "MoxialData/FilterData",
    "Backup/DoBackup",
    "TrackMinTime",
    "View/DecomSyncID",
    "useDB",
    "FastPlayFact",
    "Live/Streaming",
    "Live/PreferTCP",
};

// The order has to match the global slot constants. The first two entries also serve as track
// kinds: writeLocalTrack passes its kind, 0 or 1, straight to globalChanged.
constexpr const char* kGlobalSlotPaths[CCommunicationThread::kGlobalSlots] = {
    "Programm/Configuration/Shoot",
    "Programm/Configuration/Mirror",
    "Runtime/General/Tracks/Shoot",
    "Runtime/General/Tracks/Mirror",
    "Runtime/General/Retranslate",
    "Programm/Configuration/Misc/CountFastPlay",
    "Runtime/General/DecoderBoards/DisplayChannels",
};

// The configuration folders of the shoot (0) and mirror (1) tracks.
constexpr const char* kLocalTrackConfig[2] = {"Programm/Configuration/Shoot", "Programm/Configuration/Mirror"};

// Socket protocol options and the mode each sets.
struct ProtocolOption {
    const char* name;
    int32_t mode;
};
constexpr ProtocolOption kProtocolOptions[] = {{"proto_short", 1}, {"proto_full", 2}, {"proto_bin", 3}};

// A socket protocol mode that leaves the log as it is.
constexpr int32_t kProtocolLogUnchanged = 4;
// The decoder-queue report.
constexpr int32_t kStatusDecoderQueue = 37;
// Picture modes of a split whose View/Picture is a picture to shoot.
constexpr int32_t kShootModes[] = {1, 3, 4, 8, 9, 10};
// View/DecoderCommand after a camera change in live mode, and the denoise
// command after a stop.
constexpr int32_t kDecoderCommandCamera = 6;
constexpr int32_t kDenoiseStop = 2;
// Backup/DoBackup values.
constexpr int32_t kBackupStart = 1, kBackupStop = 0, kBackupCancel = -1;
// Backup flags.
constexpr int32_t kBackupFlagNoCommanding = 8, kBackupFlagTimes = 16;

// Packs four characters with the first in the lowest byte, so "NAME" becomes 0x454D414E and its
// bytes read as the text in little-endian memory. The array size of 5 includes the NUL, so a
// literal of another length does not compile.
constexpr uint32_t chunkTag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
// The chunk that keeps a new shoot or mirror track from being changed.
constexpr uint32_t kNoChangeTag = 1212370766;

// Tolerates a null node, so callers can pass a lookup result straight in and a key the tree lacks
// is skipped.
void setIntNotify(CTreeNode* n, int32_t value)
{
    if (n)
        n->setIntNotify(value);
}

} // namespace

CCommunicationThread::CCommunicationThread(CDataTree& tree, COxlenNetClient& netClient)
    : m_tree(tree), m_netClient(netClient), m_elements(tree), m_pictureParser(std::make_unique<CPictureInfo>())
{
}

CCommunicationThread::~CCommunicationThread()
{
    // The thread has to end before anything else, because a running pass works on the slots and
    // elements taken down below. When Run has already detached the observers, detachAll finds
    // nothing to do.
    Stop(0xFFFFFFFFu);
    {
        TreeLock lock(m_tree);
        detachAll();
    }
    m_elements.stop();
}

// Sizes all per-split arrays and gives every split a status observer bound to its element.
// valuesChanged and the passes index these arrays up to m_count, so they must have their final
// size before the thread starts. A negative count is treated as 0.
bool CCommunicationThread::init(int count, CComElementArray::ElementFactory factory)
{
    m_rebuildTexts = true;
    m_count = count > 0 ? count : 0;
    m_splitSlots.assign(static_cast<size_t>(m_count), {});
    m_splitFlags.assign(static_cast<size_t>(m_count), {});
    m_shownStatus.assign(static_cast<size_t>(m_count), {});
    const bool created = m_elements.create(m_count, &m_netClient.client().container(), factory);
    m_statusObservers.clear();
    for (int n = 0; n < m_count; ++n) {
        m_statusObservers.push_back(std::make_unique<CSplitStatusObserver>(m_tree));
        m_statusObservers.back()->bind(m_elements.at(n), n);
    }
    m_netClient.setSignalThread(this);
    // initRemoteSessions stands first in the expression, so the sessions are set up even when
    // creating the elements failed; the result is true only when both succeeded.
    return initRemoteSessions() && created;
}

void CCommunicationThread::shutdown()
{
    m_elements.stop();
    // The queue is emptied under the mutex because a tree writer may still be adding to it through
    // valuesChanged as long as the observers are attached.
    Lock();
    m_commandQueue.clear();
    Unlock();
    m_netClient.setSignalThread(nullptr);
    shutdownRemoteSessions();
}

size_t CCommunicationThread::queuedCommands()
{
    Lock();
    const size_t n = m_commandQueue.size();
    Unlock();
    return n;
}

// Reads the flags made by the last drain, which stay set until applySplitSettings clears them. An
// index out of range counts as unchanged.
bool CCommunicationThread::splitChanged(int n, int slot) const
{
    if (n < 0 || n >= m_count || slot < 0 || slot >= kSplitSlots)
        return false;
    return m_splitFlags[static_cast<size_t>(n)][static_cast<size_t>(slot)] != 0;
}

CTreeNode* CCommunicationThread::node(const char* path) const
{
    return findNodeByPath(m_tree.root(), path);
}

// Finds a key below the split's folder and needs the tree lock. Before startUp has filled
// m_splitFolders, or for a split outside the range, the answer is null.
CTreeNode* CCommunicationThread::splitNode(int n, const char* path) const
{
    if (n < 0 || n >= static_cast<int>(m_splitFolders.size()) || !m_splitFolders[static_cast<size_t>(n)])
        return nullptr;
    return findNodeByPath(m_splitFolders[static_cast<size_t>(n)], path);
}

// Does the work of splitNode through a cache per split and key, for keys that are read often.
// kPaths must stay in the order of CachedKey, because the key is used as the index for both the
// path and the cache entry.
CTreeNode* CCommunicationThread::cachedSplitNode(int n, CachedKey key)
{
    static constexpr const char* kPaths[kCachedKeys] = {"State", "Connection/SocketProtocolMode", "CommandEcho",
                                                        "Zentrix/Version"};
    if (n < 0 || n >= static_cast<int>(m_splitFolders.size()) || !m_splitFolders[static_cast<size_t>(n)])
        return nullptr;
    // The cache follows the folder list, which is still empty until startUp assigns it, so its
    // size is brought into line here at use.
    if (m_keyCache.size() != m_splitFolders.size())
        m_keyCache.resize(m_splitFolders.size());
    return m_keyCache[static_cast<size_t>(n)][key].find(m_tree, m_splitFolders[static_cast<size_t>(n)], kPaths[key]);
}

// The link between a split and its recorder entry is the connection name alone; changing
// Connection/Name therefore changes which entry supplies the camera list and the recorder options.
CTreeNode* CCommunicationThread::recorderEntryOfSplit(int n) const
{
    const std::string name = ox::textOf(splitNode(n, "Connection/Name"));
    return m_recordersByName.find(m_tree, node("Programm/RecorderList"), name.c_str());
}

// Starts at the parent, so a node is not its own ancestor. valuesChanged relies on this: a change
// of the folder itself and a change below it are two separate tests and do not both count for one
// node.
bool CCommunicationThread::isAncestor(const CTreeNode* ancestor, const CTreeNode* n)
{
    for (const CTreeNode* p = n ? n->parent() : nullptr; p; p = p->parent())
        if (p == ancestor)
            return true;
    return false;
}

namespace {
// The address a command 56 gives the recorder, and its mask.
constexpr const char* kPrivateAddress = "192.168.0.200";
constexpr const char* kPrivateMask = "255.255.255.0";

// Replaces one byte of a snapshot word and keeps the other three: word 0x11223344 with byte 1 set
// to 0xAB becomes 0x1122AB44. The work is done unsigned, so shifting into the top byte causes no
// signed overflow.
void setByte(CCommandSnapshot& s, int word, int byte, uint32_t value)
{
    uint32_t w = static_cast<uint32_t>(s.words[static_cast<size_t>(word)]);
    w = (w & ~(0xFFu << (8 * byte))) | ((value & 0xFF) << (8 * byte));
    s.words[static_cast<size_t>(word)] = static_cast<int32_t>(w);
}

// The same for a 16-bit half, 0 being the low one. A negative number passed in keeps its low 16
// bits, so -5 is stored as 0xFFFB.
void setHalf(CCommandSnapshot& s, int word, int half, uint32_t value)
{
    uint32_t w = static_cast<uint32_t>(s.words[static_cast<size_t>(word)]);
    w = (w & ~(0xFFFFu << (16 * half))) | ((value & 0xFFFF) << (16 * half));
    s.words[static_cast<size_t>(word)] = static_cast<int32_t>(w);
}

// Copies the bytes, because the snapshot is used after the tree lock under which it was taken has
// been released. A missing or empty key gives an empty block.
std::vector<uint8_t> rawOf(const CTreeNode* n)
{
    if (!n || n->valueLength() <= 0)
        return {};
    return std::vector<uint8_t>(n->value(), n->value() + n->valueLength());
}
}  // namespace

// Accepts the key only when it holds exactly 8 bytes. Anything else is replaced by the present
// time, so a go-to-time without a stored position aims at now and not at time 0.
int64_t CCommunicationThread::rawTime(int n, const char* path) const
{
    const CTreeNode* key = splitNode(n, path);
    if (key && key->valueLength() == 8)
        return ox::int64Of(key);
    return NowMs();
}

// Moves the search texts from the tree to the snapshot, packed to the front, with the item number
// of each in the words from 10 on. Texts in items 0 and 3 give words 10 and 11 the values 0 and 3,
// while words 12 and 13 stay -1 for "no text".
void CCommunicationThread::takeSearchFilter(int n, CCommandSnapshot& s) const
{
    for (int e = 0; e < CCommandSnapshot::kFilterTexts; ++e)
        s.words[static_cast<size_t>(10 + e)] = -1;
    CComElement* element = m_elements.at(n);
    const int items = element ? element->searchItemCount() : 0;
    CTreeNode* filter = splitNode(n, "SearchFilter");
    const int present = filter ? filter->childCount() : 0;
    int taken = 0;
    int i = 0;
    // The element decides how many items are searched; the tree may hold fewer, and those missing
    // are passed over. i ends at the element's count, where the clean-up loop below takes over.
    for (; i < items; ++i) {
        if (i >= present)
            continue;
        CTreeNode* item = findNodeByPath(filter->item(i), "Item");
        const std::string value = ox::textOf(item);
        if (value.empty())
            continue;
        // Room for four texts; the items are emptied in any case.
        if (taken < CCommandSnapshot::kFilterTexts) {
            s.filterTexts[static_cast<size_t>(taken)] = value;
            s.words[static_cast<size_t>(10 + taken)] = i;
            ++taken;
        }
        item->setText("");
    }
    // With at least one text the search uses the database and takes the time limits along, the
    // maximum at word 14 and the minimum at word 16. The limits are then cleared in the tree, so
    // they hold for this one command.
    if (taken > 0) {
        s.setWide(14, ox::int64Of(splitNode(n, "TrackMaxTime")));
        s.setWide(16, ox::int64Of(splitNode(n, "TrackMinTime")));
        s.words[CCommandSnapshot::kUseDb] = 1;
        if (CTreeNode* useDb = splitNode(n, "useDB"))
            useDb->setIntNotify(1);
        clearTrackTimes(n);
    }
    // Items beyond those the element searches are emptied too, so an old text cannot turn up in a
    // later command if the element's item count grows.
    for (int j = i; j < present; ++j) {
        CTreeNode* item = findNodeByPath(filter->item(j), "Item");
        if (item && !ox::textOf(item).empty())
            item->setText("");
    }
}

// Fills the two words that the serial and camera commands share: the timeout in word 7, and in
// word 6 a flag byte with a 16-bit number in the upper half. Port 4 sets the flag and puts the
// camera in place of the port. Port 4 with camera 12 gives flag 1 and number 12; port 2 gives flag
// 0 and number 2.
void CCommunicationThread::takeSerialTail(int n, CCommandSnapshot& s) const
{
    s.words[7] = ox::intOf(splitNode(n, "MoxialData/UTCTimeOutMS"));
    const int32_t port = ox::intOf(splitNode(n, "MoxialData/SerialComPort"));
    setByte(s, 6, 0, port == 4 ? 1 : 0);
    setHalf(s, 6, 1, static_cast<uint32_t>(port == 4 ? ox::intOf(splitNode(n, "MoxialData/Camera")) : port));
}

void CCommunicationThread::clearTrackTimes(int n) const
{
    if (CTreeNode* t = splitNode(n, "TrackMinTime"))
        t->setInt64(0);
    if (CTreeNode* t = splitNode(n, "TrackMaxTime"))
        t->setInt64(0);
}

// Copies all that a command needs out of the tree at the moment the command is delivered, because
// the thread carries it out later, when the keys may hold something else. From word 6 on the
// layout depends on the command code, so the reader of a snapshot has to use the same case. Needs
// the tree lock, which the delivering thread holds.
CCommandSnapshot CCommunicationThread::takeSnapshot(int n) const
{
    CCommandSnapshot s;
    const int32_t code = ox::intOf(splitNode(n, "Command"));
    s.words[CCommandSnapshot::kCode] = code;
    s.words[CCommandSnapshot::kFlag] = ox::intOf(splitNode(n, "CommandFlag"));
    s.words[CCommandSnapshot::kCameras] = ox::intOf(splitNode(n, "Cameras"));
    s.words[CCommandSnapshot::kUseDb] = ox::intOf(splitNode(n, "useDB")) != 0 ? 1 : 0;
    // The flag belongs to this one command. It is reset once read, so the next command does not
    // inherit it.
    if (CTreeNode* flag = splitNode(n, "CommandFlag"))
        flag->setInt(0);
    auto i32 = [&](const char* path) { return ox::intOf(splitNode(n, path)); };
    auto i64 = [&](const char* path) { return ox::int64Of(splitNode(n, path)); };
    auto text = [&](const char* path) { return ox::textOf(splitNode(n, path)); };
    switch (code) {
    case moxial::eCmdTrackBegin:
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward:
    case moxial::eCmdTrackEnd:
        takeSearchFilter(n, s);
        break;
    case moxial::eCmdFastPlay: case moxial::eCmdFastPlayForward:
        s.words[6] = i32("FastPlayMultiplicator");
        break;
    case moxial::eCmdGoToTime: case moxial::eCmdGoToTimeFields: {
        // With a sync id of 1 or more the split's delay is added to the time: position 10000 with
        // a delay of 250 asks for 10250.
        int64_t t = rawTime(n, "TrackInfo/TimePosition");
        if (i32("View/DecomSyncID") >= 1)
            t += i32("View/DecomSyncDelay");
        s.setWide(6, t);
        break;
    }
    case moxial::eCmdGoToPosition:
    case moxial::eCmdGoToPosition14:
    case moxial::eCmdGoToPosition21:
    case moxial::eCmdGoToPositionForward:
    case moxial::eCmdGoToPositionBack:
        // Limits the position to the end of the track, so position 500 in a track whose maximum is
        // 300 goes to 300.
        s.words[6] = std::min(i32("TrackInfo/TrackPos"), i32("TrackInfo/TrackMaxPos"));
        break;
    case moxial::eCmdShowPicture:
        s.setWide(6, i64("TrackInfo/TimePosition"));
        s.setWide(8, i64("TrackInfo/TrackPosPhys"));
        s.words[10] = i32("TrackInfo/FrameOffset");
        break;
    case moxial::eCmdMonitor:
        s.words[6] = i32("MoxialData/Monitor");
        s.words[7] = i32("MoxialData/Camera");
        break;
    case moxial::eCmdSetRecorderTime:
        s.setWide(6, rawTime(n, "MoxialData/KestTime"));
        break;
    case moxial::eCmdSourcePath:
        s.sourcePath = text("MoxialData/PathSource");
        break;
    case moxial::eCmdSourceAndTarget:
        s.sourcePath = text("MoxialData/PathSource");
        s.targetPath = text("MoxialData/PathTarget");
        break;
    case moxial::eCmdRestart:
        s.words[6] = i32("MoxialData/RestartMode");
        break;
    case moxial::eCmdTrackActivate:
        s.words[6] = i32("MoxialData/TrackID");
        setByte(s, 7, 0, i32("MoxialData/TrackActivate") != 0);
        break;
    case moxial::eCmdDeleteTrack:
        s.words[6] = i32("MoxialData/TrackID");
        break;
    case moxial::eCmdPassword:
        s.words[6] = i32("MoxialData/User");
        s.newPassword = text("MoxialData/NewPwd");
        break;
    case moxial::eCmdEnableRecording:
        s.words[6] = i32("MoxialData/TrackID");
        setByte(s, 7, 0, i32("MoxialData/EnableRecording") != 0);
        break;
    case moxial::eCmdRelay:
        s.words[6] = i32("MoxialData/RelaisID");
        setByte(s, 7, 0, i32("MoxialData/RelaisSet") != 0);
        break;
    case moxial::eCmdSerialData:
        // The data is copied whole and its size is kept in word 8, apart from the port and the
        // channel choice, which share the low two bytes of word 6.
        s.block = rawOf(splitNode(n, "MoxialData/SerialData"));
        setByte(s, 6, 0, static_cast<uint32_t>(i32("MoxialData/SerialComPort")));
        setByte(s, 6, 1, static_cast<uint32_t>(i32("useTransChannel")));
        s.words[8] = static_cast<int32_t>(s.block.size());
        break;
    case moxial::eCmdDirectRead:
        s.setWide(6, i64("DirectAccess/ReadPosition"));
        s.words[8] = i32("DirectAccess/ReadSize");
        break;
    case moxial::eCmdSeries:
        s.words[6] = i32("MoxialData/InvalidateMode");
        s.words[7] = i32("MoxialData/InvalidateCnt");
        break;
    case moxial::eCmdSetPrivateAddress:
        // The code itself is replaced, so from here on the command is a plain set-address command
        // with fixed values, and dispatchCommands does not see the private variant.
        s.words[CCommandSnapshot::kCode] = moxial::eCmdSetAddress;
        s.address = kPrivateAddress;
        s.netMask = kPrivateMask;
        break;
    case moxial::eCmdResultListNavigation:
        s.filterData = rawOf(splitNode(n, "MoxialData/FilterData"));
        s.words[7] = static_cast<int32_t>(s.filterData.size());
        // Here the time limits sit at words 8 and 10, not at 14 and 16 as for a text search, again
        // with the maximum first. They are cleared below, after they have been copied.
        s.setWide(8, i64("TrackMaxTime"));
        s.setWide(10, i64("TrackMinTime"));
        if (CTreeNode* useDb = splitNode(n, "useDB"))
            useDb->notifyChanged();
        clearTrackTimes(n);
        break;
    case moxial::eCmdSerialDevice: case moxial::eCmdSerialDevice74: case moxial::eCmdStoreMenu:
        takeSerialTail(n, s);
        break;
    case moxial::eCmdPanTiltZoom:
        setHalf(s, 8, 0, static_cast<uint32_t>(i32("Velkor/Pan")));
        // The tilt changes its sign before it is cut to 16 bits: a tilt of 10 is stored as 0xFFF6,
        // which is -10.
        setHalf(s, 8, 1, static_cast<uint32_t>(-i32("Velkor/Tilt")));
        setHalf(s, 9, 0, static_cast<uint32_t>(i32("Velkor/Zoom")));
        takeSerialTail(n, s);
        break;
    case moxial::eCmdUtcValue:
    case moxial::eCmdDigitalZoom:
    case moxial::eCmdMenuValue:
    case moxial::eCmdDigitalZoomStep1:
    case moxial::eCmdDigitalZoomStep2:
    case moxial::eCmdCameraAddress:
    case moxial::eCmdUtcValue78:
    case moxial::eCmdUtcValue81:
        setByte(s, 8, 0, static_cast<uint32_t>(i32("MoxialData/UTCVal")));
        takeSerialTail(n, s);
        break;
    case moxial::eCmdUtcData:
        s.block = rawOf(splitNode(n, "MoxialData/UTCData"));
        s.words[8] = static_cast<int32_t>(s.block.size());
        takeSerialTail(n, s);
        break;
    case moxial::eCmdSerialClose: case moxial::eCmdSerialOpen:
        // Carried out by the communication thread at its next dispatch.
        s.words[6] = i32("MoxialData/SerialComPort");
        break;
    default:
        break;
    }
    return s;
}

// The tree calls this on the thread that delivers the changes, with the changed nodes in
// pending(). A change of a watched key raises its counter, so repeated changes merge into one. A
// change of the command key is queued as a full snapshot instead, so each delivered command is
// kept and their order holds.
void CCommunicationThread::valuesChanged()
{
    // Tree lock held by the delivering thread; the thread mutex second.
    Lock();
    // Set for any delivered change, watched by a slot or not. It holds dispatchCommands back until
    // the next drain has turned the counters into flags.
    m_changesPending = true;
    for (CTreeNode* changed : pending()) {
        for (int n = 0; n < m_count; ++n) {
            auto& slots = m_splitSlots[static_cast<size_t>(n)];
            for (int s = 0; s < kSplitSlots; ++s) {
                WatchSlot& slot = slots[static_cast<size_t>(s)];
                if (!slot.node)
                    continue;
                if (slot.node == changed) {
                    if (s == kSlotCommand)
                        m_commandQueue.push_back({takeSnapshot(n), n});
                    else
                        ++slot.counter;
                }
                // For a subtree slot a change anywhere below the node counts as well, as with the
                // text of a single search filter item.
                if (slot.subtree && isAncestor(slot.node, changed))
                    ++slot.counter;
            }
        }
        for (WatchSlot& slot : m_globalSlots) {
            if (!slot.node)
                continue;
            if (slot.node == changed)
                ++slot.counter;
            if (slot.subtree && isAncestor(slot.node, changed))
                ++slot.counter;
        }
    }
    // Signalled with the mutex still held, so a drain woken by it has to wait until all counters
    // and commands of this delivery are in place.
    Signal();
    Unlock();
}

// Turns the counters into flags for the coming pass and sets them back to 0 in one step under the
// mutex. A change that arrives afterwards raises its counter again and is seen by the next drain.
// Without a signal nothing is touched and the result is false.
bool CCommunicationThread::drain(bool wait)
{
    if (!WaitSignal(wait ? 10 : 0))
        return false;
    Lock();
    for (int n = 0; n < m_count; ++n)
        for (int s = 0; s < kSplitSlots; ++s) {
            WatchSlot& slot = m_splitSlots[static_cast<size_t>(n)][static_cast<size_t>(s)];
            // Only whether something changed is kept: five changes of one key give the same flag
            // as one, and the value is read from the tree when the setting is applied.
            m_splitFlags[static_cast<size_t>(n)][static_cast<size_t>(s)] = slot.counter != 0 ? 1 : 0;
            slot.counter = 0;
        }
    for (int s = 0; s < kGlobalSlots; ++s) {
        m_globalFlags[static_cast<size_t>(s)] = m_globalSlots[static_cast<size_t>(s)].counter != 0 ? 1 : 0;
        m_globalSlots[static_cast<size_t>(s)].counter = 0;
    }
    // Cleared together with the counters. From here the waiting commands may run, as the settings
    // given before them are now in the flags.
    m_changesPending = false;
    Unlock();
    return true;
}

// Sets the log mode of the splits named on the command line. The value is "all" or one split
// number: with 4 splits, "2" reaches split 2 alone, while "4" is ignored. The options are applied
// in table order, so the later one wins when two name the same split.
void CCommunicationThread::applyProtocolOptions()
{
    const COptionParser& options = COptionParser::instance();
    for (const ProtocolOption& option : kProtocolOptions) {
        if (!options.hasOption(option.name))
            continue;
        const std::string value = options.value(option.name).str();
        if (value.empty())
            continue;
        int first = 0, last = -1;
        if (::strcasecmp(value.c_str(), "all") == 0) {
            last = m_count - 1;
        } else {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            // Refuses a value without digits, one with anything behind the number such as "2x",
            // and numbers outside the existing splits.
            if (end == value.c_str() || *end != 0 || n < 0 || n >= m_count)
                continue;  // out of range: ignored
            first = last = static_cast<int>(n);
        }
        for (int n = first; n <= last; ++n)
            if (CTreeNode* mode = splitNode(n, "Connection/SocketProtocolMode"))
                mode->setIntNotify(option.mode);
    }
}

// Runs once at the start of the thread. It finds the node of every watched key, attaches the
// observers and applies all settings a first time. The tree lock is held throughout the set-up, so
// no change can slip in between finding a node and watching it.
void CCommunicationThread::startUp()
{
    Trace("Communication started.\n");
    loadLinkProfiles();
    {
        TreeLock lock(m_tree);
        // Sealed log-ins need the certificate; without it they are not offered.
        const std::string certificate = oxp::findReadOnlyFile("cert.pem");
        if (!certificate.empty())
            LoadCertificatePublicKey(certificate.c_str());

        m_splitFolders.assign(static_cast<size_t>(m_count), nullptr);
        setIntNotify(node("Runtime/General/isTransChan"), -1);
        setIntNotify(node("Programm/Configuration/ExternControlPanel/ComPortRecorder"), -1);
        CTreeNode* list = node(kSplitList);
        const int32_t countFastPlay = ox::intOf(node("Programm/Configuration/Misc/CountFastPlay"));
        for (int n = 0; n < m_count && list; ++n) {
            CTreeNode* folder = list->item(n);
            // A split that the list does not have yet gets its folder here. Should that fail, the
            // null folder makes applySplitSettings pass over the split.
            if (!folder)
                folder = m_tree.createNumberedChild(list, n);
            m_splitFolders[static_cast<size_t>(n)] = folder;
            if (!folder)
                continue;
            // Answers are collected as children of this node by dispatchTreeEvents, so those left
            // from before are removed first.
            if (CTreeNode* answers = splitNode(n, "MoxialData/SerialAnswer"))
                answers->removeAllChildren();
            setIntNotify(splitNode(n, "useTransChannel"), 0);
            auto& slots = m_splitSlots[static_cast<size_t>(n)];
            // valuesChanged reads the slots under the mutex, so they are filled under it too,
            // inside the tree lock as the lock order demands.
            Lock();
            for (int s = 0; s < kSplitSlots; ++s) {
                // A key that the tree lacks leaves a null node; valuesChanged passes over such a
                // slot and no observer is attached for it.
                slots[static_cast<size_t>(s)].node = splitNode(n, kSplitSlotPaths[s]);
                slots[static_cast<size_t>(s)].counter = 1;
                slots[static_cast<size_t>(s)].subtree = s == kSlotSearchFilter;
                // The flag is set along with the counter, because the first application at the end
                // of startUp reads flags before any drain has made them. The counters still stand
                // at 1 then, so the first woken pass goes through the keys once more.
                m_splitFlags[static_cast<size_t>(n)][static_cast<size_t>(s)] = 1;
            }
            Unlock();
            // No slot belongs to this key. Its change still signals the thread, and
            // applySplitSettings reads the log mode whether or not a slot has changed.
            if (CTreeNode* wake = splitNode(n, "Connection/SocketProtocolMode"))
                m_tree.attachObserver(wake, this, true, nullptr, kWakeObserverName);
            for (int s = 0; s < kSplitSlots; ++s)
                if (CTreeNode* watched = slots[static_cast<size_t>(s)].node)
                    m_tree.attachObserver(watched, this, true, nullptr, kSplitObserverName);
            if (CComElement* element = m_elements.at(n))
                element->setFastPlayCount(countFastPlay);
        }
        Lock();
        for (int s = 0; s < kGlobalSlots; ++s) {
            WatchSlot& slot = m_globalSlots[static_cast<size_t>(s)];
            slot.node = node(kGlobalSlotPaths[s]);
            // Unlike the split slots, the global ones begin as unchanged, so starting the thread
            // neither shoots a picture nor creates a track. What is needed at once, the fast-play
            // count and the track paths, is read directly in this method.
            slot.counter = 0;
            // The two configuration folders are watched with all that lies below them, since path,
            // picture count, picture size and ring flag are separate keys inside.
            slot.subtree = s == kGlobalShootConfig || s == kGlobalMirrorConfig;
            m_globalFlags[static_cast<size_t>(s)] = 0;
        }
        Unlock();
        for (WatchSlot& slot : m_globalSlots)
            if (slot.node)
                m_tree.attachObserver(slot.node, this, true, nullptr, kGlobalObserverName);
        // Tells detachAll that there is something to detach; without it the observers would stay
        // registered on a thread object that is going away.
        m_watching = true;
        for (int kind = 0; kind < 2; ++kind) {
            m_localTrackPaths[static_cast<size_t>(kind)] =
                ox::textOf(findNodeByPath(node(kLocalTrackConfig[kind]), "Path"));
            m_elements.setWriterTrackName(kind, m_localTrackPaths[static_cast<size_t>(kind)]);
        }
        applyProtocolOptions();
        m_tree.flushChanges();
    }
    const COptionParser& options = COptionParser::instance();
    const bool logSearchItems = options.hasOption("backuplogsearchitems");
    const bool usePort = options.hasOption("useport");
    const int port = usePort ? std::atoi(options.value("useport").c_str()) : 0;
    for (int n = 0; n < m_count; ++n) {
        CComElement* element = m_elements.at(n);
        if (!element)
            continue;
        if (logSearchItems)
            element->setBackupSearchItemLog(true);
        // atoi gives 0 for a text without a number. That, like a number above 65535, leaves the
        // ports as they are.
        if (usePort && port > 0 && port <= 65535) {
            element->communicator().setPort(static_cast<uint16_t>(port));
            element->setPortOverride(port);
        }
    }
    // Every counter starts at 1: the first application takes every key.
    for (int n = 0; n < m_count; ++n)
        applySplitSettings(n);
}

// These values are the same for all splits, so a pass reads them once and hands them to each
// split.
CCommunicationThread::SplitGlobals CCommunicationThread::readSplitGlobals() const
{
    SplitGlobals globals;
    globals.exactTimePosition = ox::intOf(node("Programm/Configuration/Misc/PymRecorder/ExactTimePos")) != 0;
    globals.waveletLiveFramerate = ox::intOf(node("Programm/Configuration/Misc/WaveletLiveFramerate"));
    return globals;
}

// For a single split, as at start-up: fetches the shared values under its own short lock and
// passes them on. A full pass calls the two-argument form directly.
void CCommunicationThread::applySplitSettings(int n)
{
    SplitGlobals globals;
    {
        TreeLock lock(m_tree);
        globals = readSplitGlobals();
    }
    applySplitSettings(n, globals);
}

// True when the split is connected through Zentrix, is not the slave side, and the version is
// above 0 and not 5. The version is filled in either way, so the caller can choose the mode by it.
bool CCommunicationThread::zentrixRelay(int n, int32_t& version) const
{
    version = ox::intOf(splitNode(n, "Zentrix/Version"));
    return ox::intOf(splitNode(n, "Zentrix/isConnected")) != 0 &&
           ox::intOf(splitNode(n, "Zentrix/isSlaveConnection")) == 0 && version > 0 && version != 5;
}

// Carries the State key over to the unit state the element is to reach, together with the log-in
// data and the recorder's options. State 0 ends the work in hand, state 3 may become state 1 when
// the connection is relayed, and other values pass through as they are. The caller holds the tree
// lock.
void CCommunicationThread::applyStateSetting(int n, CComElement* element, int32_t state, bool stopReport)
{
    CUnitState& next = element->next();
    element->communicator().mainSocket()->protocolLog().logEvent("State Invalidate received.");
    if (state == 0) {
        // Only a real change to 0 drops the commands, demands a stop report and stops the
        // denoiser. A repeated 0 keeps the report setting that the caller passed in.
        if (next.state() != 0) {
            element->clearCommands();
            stopReport = true;
            setIntNotify(splitNode(n, "View/DenoiseOperation/Command"), kDenoiseStop);
        }
        setIntNotify(splitNode(n, "View/IconFlags"), 0);
        next.setState(0, stopReport);
    } else if (state == 3) {
        int32_t version = 0;
        // A relayed split is run as a recorder connection, state 1, if it comes from 0 or 3;
        // otherwise it is set to 3 like a split without a relay.
        if (zentrixRelay(n, version) && (next.state() == 0 || next.state() == 3)) {
            next.setState(1, stopReport);
            const int32_t mode = ox::intOf(splitNode(n, "Mode"));
            // Below version 6 the mode is 2 whatever the tree says. From version 6 on, playback
            // becomes 4 and every other mode 3.
            next.setMode(version < 6 ? 2 : (mode == ox::kSplitModePlayback ? 4 : 3));
        } else {
            next.setState(3, stopReport);
        }
    } else {
        next.setState(state, stopReport);
    }
    next.setUserName(0, ox::textOf(splitNode(n, "Connection/UserName")));
    next.setUserName(1, ox::textOf(splitNode(n, "Connection/SecondUserName")));
    next.setPassword(0, ox::textOf(splitNode(n, "Connection/Password")));
    next.setPassword(1, ox::textOf(splitNode(n, "Connection/SecondPassword")));
    CTreeNode* name = splitNode(n, "Connection/Name");
    if (name) {
        // States other than 1 and 3 have no remote partner, so the name is replaced by the
        // translated word for local. The notification goes out in both cases.
        if (state != 1 && state != 3)
            name->setText(Translate("Lokal"));
        name->notifyChanged();
    }
    // Comes after the name was settled above, because the entry is found by that name: a split
    // that has just become local is looked up under its local name.
    if (CTreeNode* entry = recorderEntryOfSplit(n)) {
        next.setHybrid(ox::intOf(entry->findChild("isHybrid")) != 0);
        next.setExclusiveMode(ox::intOf(entry->findChild("isExclusiveMode")) != 0);
        // The recorder's own setting is not enough; the program has to be started with the
        // SetSystemTime option as well.
        next.setSystemTime(COptionParser::instance().hasOption("SetSystemTime") &&
                           ox::intOf(entry->findChild("isSystemTime")) != 0);
    } else {
        next.setExclusiveMode(false);
        next.setSystemTime(false);
    }
}

// Hands the chosen camera to the element. On an H.264 connection it first copies the streaming
// values stored for that camera in the recorder list to the split's Live keys, so each camera
// brings its own quality, resolution, bit rate and frame rate.
void CCommunicationThread::applyCameraSetting(int n, CUnitState& next)
{
    const int32_t camera = ox::intOf(splitNode(n, "Cameras"));
    // Flags count only for H.264; on other connections the camera is set with 0, whatever
    // CamerasFlags holds.
    int32_t flags = 0;
    if (ox::intOf(splitNode(n, "Connection/isH264")) != 0) {
        flags = ox::intOf(splitNode(n, "CamerasFlags"));
        // Control over the stream is given up with the camera change. dispatchTreeEvents sets the
        // key to 1 again when the stream is reported as opened.
        setIntNotify(splitNode(n, "Live/Streaming/IsControl"), 0);
        CTreeNode* entry = recorderEntryOfSplit(n);
        CTreeNode* cameras = entry ? entry->findChild("CameraList") : nullptr;
        CTreeNode* item = cameras ? cameras->item(camera) : nullptr;
        if (item && camera >= 0) {
            CTreeNode* fpsNode = findNodeByPath(item, "Streaming/LiveFPS");
            int32_t fps = ox::intOf(fpsNode);
            // A missing or zero frame rate becomes 1, and the recorder's entry is corrected too,
            // so the list and the split show the same number.
            if (fps < 1) {
                fps = 1;
                setIntNotify(fpsNode, 1);
            }
            setIntNotify(splitNode(n, "Live/Quality"), ox::intOf(findNodeByPath(item, "Streaming/LiveQuality")));
            setIntNotify(splitNode(n, "Live/Streaming/Res"), ox::intOf(findNodeByPath(item, "Streaming/LiveRes")));
            setIntNotify(splitNode(n, "Live/Streaming/BitRate"),
                         ox::intOf(findNodeByPath(item, "Streaming/LiveBitRate")));
            setIntNotify(splitNode(n, "Live/Streaming/FPS"), fps);
            setIntNotify(splitNode(n, "Live/Streaming/Flags"),
                         ox::intOf(findNodeByPath(item, "Streaming/LiveFlags")));
        }
    }
    next.setAudio(ox::intOf(splitNode(n, "Connection/isAudio")) != 0);
    next.setCamera(camera, flags);
}

// Collects the backup keys into one request while the caller holds the tree lock, and returns the
// raw DoBackup value. The caller starts or stops the backup after it has released the lock.
int32_t CCommunicationThread::readBackupRequest(int n, CComElement::BackupRequest& backup) const
{
    const int32_t doBackup = ox::intOf(splitNode(n, "Backup/DoBackup"));
    backup.path = ox::textOf(splitNode(n, "Backup/Path"));
    const int64_t startPicture = ox::int64Of(splitNode(n, "Backup/StartPicture"));
    const int64_t stopPicture = ox::int64Of(splitNode(n, "Backup/StopPicture"));
    backup.startTime = ox::int64Of(splitNode(n, "Backup/BackupStartTime"));
    backup.endTime = ox::int64Of(splitNode(n, "Backup/BackupEndTime"));
    backup.cameras = ox::intOf(splitNode(n, "Cameras"));
    const bool commanding = ox::intOf(splitNode(n, "Live/Commanding")) != 0;
    backup.partSize = ox::int64Of(splitNode(n, "Backup/BackupPartSize"));
    const int32_t format = ox::intOf(splitNode(n, "Backup/iFormat"));
    const bool timeRange = ox::intOf(splitNode(n, "Backup/iTimeNoNumber")) != 0;
    // The format holds for one backup: it has been read into a local already and goes back to 1
    // for the next.
    setIntNotify(splitNode(n, "Backup/iFormat"), 1);
    // Format and flags share one number. Format 1 without commanding and with a time range gives 1
    // + 8 + 16 = 25; with commanding and a picture range it stays 1.
    backup.flags = format | (commanding ? 0 : kBackupFlagNoCommanding) | (timeRange ? kBackupFlagTimes : 0);
    // The backup panel checks a picture range exactly when it clears
    // iTimeNoNumber; otherwise the whole track goes, by its times.
    if (!timeRange) {
        backup.firstPicture = startPicture;
        backup.lastPicture = stopPicture;
    } else {
        backup.firstPicture = 0;
        backup.lastPicture = ox::int64Of(splitNode(n, "TrackInfo/TrackMaxPos"));
    }
    return doBackup;
}

// Brings the element's next unit state into line with the keys flagged as changed. Everything that
// reads or writes the tree happens in one block under the tree lock; the log mode and the backup
// are only noted there and carried out after it. The order inside the block matters, since later
// steps use the state, mode and camera set by earlier ones.
void CCommunicationThread::applySplitSettings(int n, const SplitGlobals& globals)
{
    CComElement* element = m_elements.at(n);
    if (!element || n >= static_cast<int>(m_splitFolders.size()) || !m_splitFolders[static_cast<size_t>(n)])
        return;
    CUnitState& next = element->next();
    auto changed = [&](int slot) { return splitChanged(n, slot); };
    bool anyChanged = false;
    for (uint8_t flag : m_splitFlags[static_cast<size_t>(n)])
        anyChanged = anyChanged || flag != 0;

    int32_t protocolMode = kProtocolLogUnchanged;
    int32_t doBackup = 0;
    CComElement::BackupRequest backup;
    {
        TreeLock lock(m_tree);
        element->communicator().setExactTimePosition(globals.exactTimePosition);
        next.setWaveletLiveFramerate(globals.waveletLiveFramerate);

        // Only the changed keys below read the state.
        const int32_t state = anyChanged ? ox::intOf(cachedSplitNode(n, kKeyState)) : 0;
        // For state 0 a stop report already asked for is kept; for any other state it starts as
        // false. applyStateSetting may still raise it.
        bool stopReport = state == 0 ? next.stopReport() : false;
        if (changed(kSlotState))
            applyStateSetting(n, element, state, stopReport);
        if (changed(kSlotMode)) {
            const int32_t mode = ox::intOf(splitNode(n, "Mode"));
            if (state == 3) {
                int32_t version = 0;
                // On a relayed connection the tree's mode is translated: 2 below version 6,
                // otherwise 3 for live and 4 for playback, with other modes unchanged. In state 3
                // without a relay the element keeps its mode.
                if (zentrixRelay(n, version))
                    next.setMode(version < 6                        ? 2
                                 : mode == ox::kSplitModeLive     ? 3
                                 : mode == ox::kSplitModePlayback ? 4
                                                                  : mode);
            } else {
                next.setMode(mode);
            }
            if (next.mode() == 0)
                if (CTreeNode* trackName = splitNode(n, "View/TrackName"))
                    trackName->setTextNotify(Translate("Live"));
            next.setTrackPlayerAccess(ox::intOf(splitNode(n, "TrackPlayerAccess")) != 0);
        }
        if (changed(kSlotLocalMedium)) {
            next.setLocalMedium(ox::textOf(splitNode(n, "LocalMedium")));
            next.setLocalDevice(ox::intOf(splitNode(n, "LocalDevice")));
        }
        if (changed(kSlotAddress)) {
            next.setAddress(ox::textOf(splitNode(n, "Connection/IP")));
            next.setConnectionName(ox::textOf(splitNode(n, "Connection/Name")));
            next.setAudio(ox::intOf(splitNode(n, "Connection/isAudio")) != 0);
        }
        if (changed(kSlotTrackId))
            next.setTrackId(ox::intOf(splitNode(n, "Connection/TrackID")));
        // Comes before the quality and streaming slots below: when these are flagged in the same
        // pass, they pick up the values that the new camera has just written.
        if (changed(kSlotCameras))
            applyCameraSetting(n, next);
        if (changed(kSlotCommanding))
            next.setCommanding(ox::intOf(splitNode(n, "Live/Commanding")) != 0);
        if (changed(kSlotPreferTcp))
            next.setPreferTcp(ox::intOf(splitNode(n, "Live/PreferTCP")) != 0);
        if (changed(kSlotQuality))
            next.setQuality(ox::intOf(splitNode(n, "Live/Quality")));
        if (changed(kSlotDelay))
            next.setDelay(ox::intOf(splitNode(n, "Delay")));
        // The node is tested first, so a split without this key keeps the factor it has.
        if (changed(kSlotFastPlay))
            if (const CTreeNode* fact = splitNode(n, "FastPlayFact"))
                next.setFastPlayFactor(ox::doubleOf(fact));
        if (changed(kSlotStreaming))
            next.setStreaming({ox::intOf(splitNode(n, "Live/Streaming/Res")), ox::intOf(splitNode(n, "Live/Streaming/FPS")),
                               ox::intOf(splitNode(n, "Live/Streaming/BitRate")),
                               ox::intOf(splitNode(n, "Live/Streaming/Flags"))});
        protocolMode = ox::intOf(cachedSplitNode(n, kKeyProtocolMode));
        if (changed(kSlotDecoderQueue))
            element->setDecoderReady(true);
        // The element asks for this report and gets it once: the request is withdrawn and a status
        // entry is added to its own answers, to be handled with the others later in the pass.
        if (changed(kSlotDecoderQueue) && element->decoderQueueReport()) {
            element->setDecoderQueueReport(false);
            element->answers().add(0, kStatusDecoderQueue, 0, nullptr);
            element->markWork();
        }
        if (changed(kSlotDoBackup))
            doBackup = readBackupRequest(n, backup);
        // Tested after state and mode have been applied, so a camera change that arrives together
        // with a switch to live already counts as one in live mode.
        if (changed(kSlotCameras) && next.state() == 1 && next.mode() == 0)
            setIntNotify(splitNode(n, "View/DecoderCommand"), kDecoderCommandCamera);
        if (changed(kSlotSyncId))
            element->setSync(ox::intOf(splitNode(n, "View/DecomSyncID")), ox::intOf(splitNode(n, "View/DecomSyncDelay")));
        if (changed(kSlotUseDb))
            element->setUseDb(ox::intOf(splitNode(n, "useDB")));
        m_tree.flushChanges();
    }
    if (protocolMode != kProtocolLogUnchanged)
        element->setProtocolLog(protocolMode, n, "");
    // Done without the tree lock, which showing a status message takes for itself. doBackup was
    // read under the lock above, so it belongs to the same moment as the rest of the request.
    if (changed(kSlotDoBackup)) {
        if (doBackup == kBackupStart) {
            if (CSplitStatusObserver* status = statusObserver(n))
                status->showMessage(Translate("Das Backup wird gestartet."), CSplitStatusObserver::kMessageOverPicture);
            element->startBackup(backup);
        } else if (doBackup == kBackupStop) {
            element->stopBackup();
        } else if (doBackup == kBackupCancel) {
            // A cancel, unlike a stop, acts on a backup that is running and then puts the key back
            // to 0, so that it does not go on reading as a cancel.
            element->stopBackupIfRunning();
            TreeLock lock(m_tree);
            if (CTreeNode* node = splitNode(n, "Backup/DoBackup"))
                node->setInt(0);
        }
    }
    // Clears all flags of the split in one go, including those of slots that have no step here, so
    // the next pass starts from what its own drain finds.
    m_splitFlags[static_cast<size_t>(n)].fill(0);
}

// Creates the shoot (0) or mirror (1) track when its configuration has changed, or when its file
// is gone. The settings travel as one create block to the writer of that track. The path is taken
// over even when nothing is created, as shootPictures uses it.
void CCommunicationThread::writeLocalTrack(int kind, bool anyGlobalChange)
{
    // Tree lock held.
    CTreeNode* config = node(kLocalTrackConfig[kind]);
    const std::string path = ox::textOf(findNodeByPath(config, "Path"));
    m_localTrackPaths[static_cast<size_t>(kind)] = path;
    // Without a path there is no track to make.
    if (path.empty())
        return;
    bool missing = false;
    // The file is opened only to learn whether it exists. This is tried when some global key has
    // changed, so passes without such a change cost no file access.
    if (anyGlobalChange) {
        FILE* file = std::fopen(path.c_str(), "rb");
        missing = file == nullptr;
        if (file)
            std::fclose(file);
    }
    if (!globalChanged(kind) && !missing)
        return;
    CChunkWriter block;
    const int32_t count = ox::intOf(findNodeByPath(config, "PictureCount"));
    const int32_t size = ox::intOf(findNodeByPath(config, "PictureSize"));
    const uint8_t ring = ox::intOf(findNodeByPath(config, "RingBuffer")) != 0 ? 1 : 0;
    const uint8_t noChange = 1;
    block.Begin(CLocalTrackWriter::kCreate);
    // The length counts the NUL, so the name in the block is a complete C string.
    block.AddChunk(chunkTag("NAME"), static_cast<uint32_t>(path.size() + 1), path.c_str());
    block.AddChunk(chunkTag("PICS"), 4, &count);
    block.AddChunk(chunkTag("PSIZ"), 4, &size);
    block.AddChunk(chunkTag("RING"), 1, &ring);
    block.AddChunk(kNoChangeTag, 1, &noChange);
    block.AddChunk(chunkTag("TYPE"), 4, "WLET");
    m_elements.pushWriterCommands(kind, block.GetBuffer().data(), block.GetBuffer().length());
    m_elements.setWriterTrackName(kind, path);
    // The writer is drained here, before applyGlobalChanges goes on to shootPictures, which opens
    // the track by its name.
    m_elements.drainWriter(kind);
}

// Adds the present pictures of the marked splits to the shoot track, as one open command, an
// append per picture and one close. Bit i of the mask stands for split i, so a mask of 5 takes
// splits 0 and 2.
void CCommunicationThread::shootPictures()
{
    // Tree lock held.
    const int32_t marked = ox::intOf(node("Runtime/General/Tracks/Shoot"));
    // When the next picture is wanted as well, the marked splits are noted as waiting. Those that
    // can be served below leave the waiting set at once; for the rest showPicture writes the mask
    // again when a picture comes.
    if (ox::intOf(node("Runtime/General/Tracks/bShootNextPicture")) != 0)
        m_shootPending |= static_cast<uint32_t>(marked);
    const std::string& path = m_localTrackPaths[CComElementArray::kShootWriter];
    CChunkWriter block;
    block.Begin(CLocalTrackWriter::kOpen);
    block.AddChunk(chunkTag("NAME"), static_cast<uint32_t>(path.size() + 1), path.c_str());
    m_elements.pushWriterCommands(CComElementArray::kShootWriter, block.GetBuffer().data(),
                                  block.GetBuffer().length());
    // The mask has 32 bits, so splits from 32 on cannot be marked, and shifting by 32 or more
    // would be undefined.
    for (int i = 0; i < m_count && i < 32; ++i) {
        if ((static_cast<uint32_t>(marked) & (1u << i)) == 0)
            continue;
        const int32_t pictureMode = ox::intOf(splitNode(i, "View/PictureMode"));
        if (std::find(std::begin(kShootModes), std::end(kShootModes), pictureMode) == std::end(kShootModes))
            continue;
        // Reached only in a mode that shows a picture. A split skipped above for its mode keeps
        // its waiting bit and is served when a picture arrives.
        m_shootPending &= ~(1u << i);
        const CTreeNode* picture = splitNode(i, "View/Picture");
        if (!picture || picture->valueLength() <= 0)
            continue;
        CChunkWriter append;
        append.Begin(CLocalTrackWriter::kAppendFixed);
        append.AddChunk(chunkTag("APPN"), static_cast<uint32_t>(picture->valueLength()), picture->value());
        m_elements.pushWriterCommands(CComElementArray::kShootWriter, append.GetBuffer().data(),
                                      append.GetBuffer().length());
    }
    CChunkWriter close;
    close.Begin(CLocalTrackWriter::kCloseTrack);
    m_elements.pushWriterCommands(CComElementArray::kShootWriter, close.GetBuffer().data(),
                                  close.GetBuffer().length());
}

// Moves decoder channels between splits where the list shows a difference between the former and
// the present assignment. If channel 2 goes from split 1 to split 3, split 1 is told -1, -1 and
// split 3 gets channel 2 with its mode. A channel with both values unchanged is left alone.
void CCommunicationThread::applyDisplayChannels()
{
    // Tree lock held.
    const int32_t total = ox::intOf(node("Runtime/General/DecoderBoards/TotalDisplayChannels"));
    CTreeNode* channels = node("Runtime/General/DecoderBoards/DisplayChannels");
    for (int i = 0; channels && i < total; ++i) {
        const CTreeNode* item = channels->item(i);
        if (!item)
            break;
        const int32_t prevSplit = ox::intOf(item->findChild("PrevSplit"), -1);
        const int32_t prevMode = ox::intOf(item->findChild("PrevMode"), -1);
        const int32_t split = ox::intOf(item->findChild("Split"), -1);
        const int32_t mode = ox::intOf(item->findChild("Mode"), -1);
        if (prevSplit == split && prevMode == mode)
            continue;
        // The former split is released only when the split differs. When just the mode changed,
        // the call below overwrites it without a release in between.
        if (prevSplit >= 0 && prevSplit != split)
            if (CComElement* element = m_elements.at(prevSplit))
                element->next().setDisplayChannel(-1, -1);
        if (CComElement* element = m_elements.at(split))
            element->next().setDisplayChannel(i, mode);
    }
}

// Applies the changes that concern all splits. The local tracks come first, so a new path is in
// force before pictures are written to it. The mirror mask, the fast-play count and the display
// channels follow under the same tree lock.
void CCommunicationThread::applyGlobalChanges(bool anyGlobalChange)
{
    {
        TreeLock lock(m_tree);
        for (int kind = 0; kind < 2; ++kind)
            writeLocalTrack(kind, anyGlobalChange);
        if (globalChanged(kGlobalShoot))
            shootPictures();
        if (globalChanged(kGlobalMirror))
            m_elements.setRecordMask(static_cast<uint32_t>(ox::intOf(node("Runtime/General/Tracks/Mirror"))));
        if (globalChanged(kGlobalRetranslate))
            m_rebuildTexts = true;
        if (globalChanged(kGlobalCountFastPlay)) {
            const int32_t countFastPlay = ox::intOf(node("Programm/Configuration/Misc/CountFastPlay"));
            for (int n = 0; n < m_count; ++n)
                if (CComElement* element = m_elements.at(n))
                    element->setFastPlayCount(countFastPlay);
        }
        if (globalChanged(kGlobalDisplayChannels))
            applyDisplayChannels();
    }
    // Kept in a local because the flags are cleared next, while the shown messages can only be
    // rebuilt after the tree lock has been released.
    const bool retranslate = globalChanged(kGlobalRetranslate);
    m_globalFlags.fill(0);
    // The status pages take the tree lock themselves.
    if (retranslate)
        retranslateShownMessages();
}

// Takes the waiting commands as one batch and passes them to their elements in the order given.
// The tree lock is held for the whole batch, since the decoder command and the state are looked up
// for each entry.
void CCommunicationThread::dispatchCommands()
{
    // The commands wait while a change is undelivered, so they act on the
    // settings they were given with. Tree lock first, then the mutex.
    TreeLock lock(m_tree);
    std::vector<QueuedCommand> commands;
    Lock();
    // Swapping empties the queue in one short step under the mutex; commands that arrive from now
    // on form the batch of a later pass.
    if (!m_changesPending)
        commands.swap(m_commandQueue);
    Unlock();
    // The transparent channel commands first: they were taken on the
    // writer's thread and are carried out here, on the communicator's own.
    for (const QueuedCommand& entry : commands) {
        const int32_t code = entry.snapshot.code();
        CComElement* element = m_elements.at(entry.split);
        if (!element || (code != moxial::eCmdSerialClose && code != moxial::eCmdSerialOpen))
            continue;
        const uint16_t port = static_cast<uint16_t>(entry.snapshot.words[6]);
        if (code == moxial::eCmdSerialClose)
            element->communicator().closeTransparentPort(port);
        else
            element->communicator().openTransparentPort(port);
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        const QueuedCommand& entry = commands[i];
        const int n = entry.split;
        const int32_t code = entry.snapshot.code();
        CComElement* element = m_elements.at(n);
        if (!element || code == moxial::eCmdSerialClose || code == moxial::eCmdSerialOpen)
            continue;
        // The texts are taken before any command is skipped, so they reach the element even from a
        // position command that a later one replaces.
        element->takeCommandTexts(entry.snapshot);
        // Of several such commands for one split in a batch only the last is queued. With three
        // waiting, the first two are dropped and the split goes straight to the newest position;
        // commands for other splits do not matter here.
        if (code == moxial::eCmdGoToPosition14) {
            bool later = false;
            for (size_t j = i + 1; j < commands.size() && !later; ++j)
                later = commands[j].split == n && commands[j].snapshot.code() == moxial::eCmdGoToPosition14;
            if (later)
                continue;
        }
        // Attribute bit 4 marks commands that leave the decoder command alone; for all others it
        // is set to 1.
        if (!(CComElement::commandAttribute(code) & 4))
            if (CTreeNode* decoder = splitNode(n, "View/DecoderCommand"))
                decoder->setIntNotify(1);
        // dispatchTreeEvents writes this code into the command key when a search is done. It
        // stands for "no command", so nothing is queued for it.
        if (code == moxial::eCmdNavigationReset)
            continue;
        if (code == moxial::eCmdCancel) {
            element->cancelCommand(entry.snapshot.flag());
        } else if (code == moxial::eCmdSeries) {
            element->queueCommand(entry.snapshot, 1, true);
        } else {
            // Queuing is forced for a split in state 3 that still has a Zentrix track to open.
            // Apart from that, only the series command above is forced.
            const bool force = ox::intOf(splitNode(n, "State")) == 3 && !ox::textOf(splitNode(n, "Zentrix/TrackToOpen")).empty();
            element->queueCommand(entry.snapshot, 1, force);
        }
        // The key goes back to 0 once the restart has been handed on, so it does not keep showing
        // a restart.
        if (code == moxial::eCmdRestart)
            if (CTreeNode* command = splitNode(n, "Command"))
                command->setInt(0);
    }
    m_tree.flushChanges();
}

// An event of a pass, taken out of the answer list with its bytes.
struct CCommunicationThread::Later {
    std::unique_ptr<CValueItem> item;
    const CValue& value() const { return item->value(); }
    // Null whenever there are no bytes to read, and length() then gives 0, so a handler that tests
    // either one is covered.
    const uint8_t* data() const { return item->data() && value().length > 0 ? item->data() : nullptr; }
    int32_t length() const { return data() ? value().length : 0; }
};

// Handles the answers of one split in two rounds over the same list. The first deals with status,
// backup and progress events, the second writes the rest to the tree under a single lock. As all
// events keep their index, the first round can tell the second which pictures came before a status
// page.
void CCommunicationThread::dispatchEvents(int n, bool woken, bool zentrix)
{
    CComElement* element = m_elements.at(n);
    if (!element)
        return;
    CValueList& answers = element->answers();
    // Status codes and status pages take the tree lock themselves: they are
    // handled first, in their order, before the lock is taken for the rest.
    // The items are taken out of the list with their bytes.
    std::vector<Later> later;
    while (std::unique_ptr<CValueItem> item = answers.takeFirst())
        later.push_back({std::move(item)});
    if (later.empty()) {
        // takePlaybackChanged stands first so that the mark is consumed even when the pass was
        // woken and the state is reflected anyway. The same holds for the test at the end of the
        // method.
        if (element->takePlaybackChanged() || woken)
            reflectUnitState(n, kReflectCommand);
        return;
    }
    const size_t lastPage = dispatchStatusEvents(n, element, later, zentrix);
    const bool secondMarker = dispatchTreeEvents(n, element, later, lastPage, zentrix);
    if (secondMarker)
        element->markWork();
    if (element->takePlaybackChanged() || woken)
        reflectUnitState(n, kReflectCommand);
}

// Returns the index just behind the last event that changed the shown page, or 0 when none did.
// For picture, status, picture with a page from the status, the result is 2: the picture at index
// 0 lies before the page, the one at index 2 after it.
size_t CCommunicationThread::dispatchStatusEvents(int n, CComElement* element, const std::vector<Later>& later,
                                                  bool zentrix)
{
    CSplitStatusObserver* status = statusObserver(n);
    // The split's page and picture mode, as a status page or message writes
    // them (read only when the pass holds a picture).
    const bool anyPicture = std::any_of(later.begin(), later.end(),
                                        [](const Later& item) { return item.value().type == moxial::eValuePicture; });
    // Compares the mode and the message bytes, so a new message in an unchanged mode is noticed
    // too. Each call takes the lock for itself and copies the bytes, because the handlers between
    // two calls need the lock.
    auto shownPage = [&] {
        TreeLock lock(m_tree);
        std::pair<int32_t, std::vector<uint8_t>> page{ox::intOf(splitNode(n, "View/PictureMode")), {}};
        if (const CTreeNode* info = splitNode(n, "View/ErrorInformation"); info && info->value())
            page.second.assign(info->value(), info->value() + std::max(info->valueLength(), 0));
        return page;
    };
    // The last event of the pass that gave the split a page or message: the
    // pictures before it in the pass came before it.
    size_t lastPage = 0;
    for (size_t index = 0; index < later.size(); ++index) {
        const CValue& v = later[index].value();
        if (v.type == moxial::eValuePicture)
            continue;
        const uint8_t* data = later[index].data();
        const int32_t length = later[index].length();
        std::pair<int32_t, std::vector<uint8_t>> before;
        if (anyPicture)
            before = shownPage();
        if (v.type == moxial::eValueStatus) {
            element->markWork();
            onStatusEvent(n, v.id, length, data, zentrix);
        } else if (v.type == moxial::eValueBackup && status) {
            status->showBackup(v.id, length, data);
            if (v.id == moxial::eBackupFinished)
                backupFinished(n, element);
        } else if (v.type == moxial::eValueSendProgress && status && length == 16) {
            ox::ByteReader r(data, 16);
            CSplitStatusObserver::Transfer t;
            t.total = r.i32();
            t.done = r.i32();
            t.startMs = r.i64();
            status->showTransfer(v.id, t);
        } else if (v.type == moxial::eValueStreamInfo && status) {
            status->showDirectAccess(v.id, length, data);
        } else if (v.type == moxial::eValueResult) {
            writeListEvent(n, v.id, length, data);
        }
        if (anyPicture && shownPage() != before)
            lastPage = index + 1;
    }
    return lastPage;
}

// Carries out a disconnect that was asked for with the backup. The wish is read and cleared under
// the tree lock, so it holds for this backup alone. State 0 is then set and reflected without the
// lock.
void CCommunicationThread::backupFinished(int n, CComElement* element)
{
    bool disconnect = false;
    {
        TreeLock lock(m_tree);
        if (CTreeNode* flag = splitNode(n, "Backup/bDisconnect")) {
            disconnect = ox::intOf(flag) != 0;
            flag->setInt(0);
        }
        m_tree.flushChanges();
    }
    if (disconnect) {
        element->next().setState(0, false);
        reflectUnitState(n, kReflectState);
        element->endSeries(1);
    }
}

void CCommunicationThread::setSplitInt(int n, const char* path, int32_t value)
{
    if (CTreeNode* node = splitNode(n, path))
        node->setIntNotify(value);
}

// Stores the bytes and announces the change in a separate call. Like setSplitInt, it ignores a key
// the split does not have, and it needs the tree lock.
void CCommunicationThread::setSplitRaw(int n, const char* path, const uint8_t* data, int32_t length)
{
    if (CTreeNode* node = splitNode(n, path)) {
        node->setRaw(data, length);
        node->notifyChanged();
    }
}

// Writes the remaining events to the tree in their order, with one lock and one flush for the
// whole list. Payloads of a fixed size are used only when their length fits exactly. The result is
// true when a picture held nothing but a header with extra tags, which makes the caller mark the
// element for more work.
bool CCommunicationThread::dispatchTreeEvents(int n, CComElement* element, const std::vector<Later>& later,
                                              size_t lastPage, bool zentrix)
{
    bool secondMarker = false;
    TreeLock lock(m_tree);
    for (size_t index = 0; index < later.size(); ++index) {
        const CValue& v = later[index].value();
        const uint8_t* data = later[index].data();
        const int32_t length = later[index].length();
        switch (v.type) {
        case moxial::eValuePicture:
            showPicture(n, element, later[index], index >= lastPage, zentrix, secondMarker);
            break;
        case moxial::eValuePositionTime:
            if (length == 16) {
                setSplitRaw(n, "TrackInfo/TimeStart", data, 8);
                setSplitRaw(n, "TrackInfo/TimeEnd", data + 8, 8);
            }
            element->markWork();
            break;
        case moxial::eValueTrack:
            showTrack(n, element, v.id, data, length);
            break;
        case moxial::eValueTrackStart:
            showTrackStart(n, element, data, length);
            break;
        case moxial::eValueTrackPosition:
            if (length == 8) {
                ox::ByteReader r(data, 8);
                if (CTreeNode* node = splitNode(n, "TrackInfo/TrackPos"))
                    node->setInt(r.i32());
                setSplitInt(n, "TrackInfo/TrackMaxPos", r.i32());
            }
            break;
        case moxial::eValueProtocolLevel:
            // Levels from 20 up count as MPEG and levels 17 to 19 as H.264; level 18 gives 0 and
            // 1. Below 17 both keys are 0, so the two are not set together.
            setSplitInt(n, "Connection/isMPEG", v.id >= 20 ? 1 : 0);
            setSplitInt(n, "Connection/isH264", v.id >= 17 && v.id <= 19 ? 1 : 0);
            break;
        case moxial::eValueDeviceData:
            // A serial answer: a new raw child of MoxialData/SerialAnswer.
            if (CTreeNode* answer = splitNode(n, "MoxialData/SerialAnswer")) {
                if (CTreeNode* child = m_tree.createChild(answer, "SerialData")) {
                    child->setRaw(data, length);
                    answer->notifyChanged();
                }
            }
            break;
        case moxial::eValueSearchDone:
            // The write comes back as a change of the command key and is queued like any other;
            // dispatchCommands recognises the code and goes no further with it.
            setSplitInt(n, "Command", moxial::eCmdNavigationReset);
            setSplitInt(n, "CommandFlag", 0);
            break;
        case moxial::eValueCameraNotice:
            // Dome time control: on or off.
            if (v.id == moxial::eNoticeDomeTimeOn || v.id == moxial::eNoticeDomeTimeOff) {
                const int32_t state = v.id == moxial::eNoticeDomeTimeOn ? 1 : -1;
                setSplitInt(n, "Velkor/UTCState", state);
                element->setDomeTimeState(state);
            }
            break;
        case moxial::eValueSearchResult:
            if (v.id == moxial::eCameraStreamOpened || v.id == moxial::eCameraStreamRunning) {
                if (CTreeNode* control = splitNode(n, "Live/Streaming/IsControl"))
                    control->setInt(v.id == moxial::eCameraStreamOpened ? 1 : 0);
                // The notification on the folder raises the streaming slot, so a later pass hands
                // resolution, frame rate, bit rate and flags to the element. A stream that was
                // already running only sets IsControl to 0.
                if (v.id == moxial::eCameraStreamOpened)
                    if (CTreeNode* streaming = splitNode(n, "Live/Streaming"))
                        streaming->notifyChanged();
            }
            break;
        case moxial::eValueDataFormat:
            setSplitInt(n, "Connection/Format", v.id);
            break;
        default:
            break;
        }
    }
    m_tree.flushChanges();
    return secondMarker;
}

// Shows one picture event, unless it is information only or an attach frame is still waiting.
// afterPage tells whether the picture may set the mode, and secondMarker is only ever raised here,
// so one such picture in the pass is enough. Needs the tree lock.
void CCommunicationThread::showPicture(int n, CComElement* element, const Later& event, bool afterPage, bool zentrix,
                                       bool& secondMarker)
{
    const CValue& v = event.value();
    const uint8_t* data = event.data();
    const int32_t length = event.length();
    // A picture that is only a header gets code 0 and is not shown. An event that arrives with id
    // 0 ends the same way.
    const int32_t code = checkPicture(data, static_cast<size_t>(length)) ? 0 : v.id;
    if (m_pictureSecondMarker)
        secondMarker = true;
    if (code == 0) {
        element->markWork();
        return;
    }
    // A picture does not replace an attach frame that is still
    // waiting: the stream would never start. The picture is dropped.
    const bool attachWaiting = code != kCodeAttach && holdsAttachFrame(splitNode(n, "View/Picture"));
    // A Zentrix split is finished here. A recorder split goes on, because the picture size and the
    // waiting shoot request below do not depend on this picture being stored.
    if (zentrix && attachWaiting) {
        element->markWork();
        return;
    }
    if (zentrix) {
        // The session's picture path shows the picture.
        setSplitInt(n, "View/PictureMode", moxial::ePictureModeFrame);
        if (code == moxial::ePictureKindFrame || code == moxial::ePictureKindStepForward ||
            code == moxial::ePictureKindStepBackward) {
            if (CTreeNode* node = splitNode(n, "View/Picture"))
                node->setRaw(data, length);
            setSplitInt(n, "View/PictureMode", moxial::ePictureModeSession);
        } else if (code == kCodeAttach) {
            setSplitRaw(n, "View/Picture", data, length);
            setSplitInt(n, "View/PictureMode", moxial::ePictureModeFrame);
        }
        element->markWork();
        return;
    }
    if (!attachWaiting) {
        // The "keep" kind and an empty picture leave the stored bytes as they are, while the mode
        // below may still change.
        if (code != moxial::ePictureKindKeep && length > 0)
            setSplitRaw(n, "View/Picture", data, length);
        // A picture that came before a page or message of this pass
        // goes under it: it leaves the page's mode, as it would have
        // had it been handled first (the decompression thread reads
        // the mode when it comes to it, and would take the picture's
        // mode for the page's and never draw the page).
        if (const int32_t mode = moxial::pictureModeOfKind(code); mode >= 0 && afterPage)
            setSplitInt(n, "View/PictureMode", mode);
    }
    if (const int32_t kb = element->maxPictureSizeKb(); kb != 0)
        setSplitInt(n, "Backup/MaxPictureSize", kb);
    // A picture to shoot has come.
    if (n < 32 && (m_shootPending & (1u << n))) {
        m_shootPending &= ~(1u << n);
        if (CTreeNode* shoot = node("Runtime/General/Tracks/Shoot"))
            shoot->setIntNotify(static_cast<int32_t>(1u << n));
        if (CTreeNode* next = node("Runtime/General/Tracks/bShootNextPicture"))
            next->setIntNotify(0);
    }
}

void CCommunicationThread::showTrack(int n, CComElement* element, int32_t id, const uint8_t* data, int32_t length)
{
    element->markWork();
    std::string name = Translate("No Name");
    // The name comes from the device description by track id; an id it does not know keeps the
    // translated "No Name".
    if (CTrackEntry* track = element->communicator().stateRecord()->FindTrack(id))
        name = track->GetName();
    if (CTreeNode* node = splitNode(n, "View/TrackName"))
        node->setTextNotify(name.c_str());
    // Announced without a new value: the change raises the useDB slot, and the element is given
    // the setting again for the new track.
    if (CTreeNode* node = splitNode(n, "useDB"))
        node->notifyChanged();
    // A local medium may hold sensor pictures.
    if (element->current().state() == 2)
        setSplitInt(n, "Connection/mightBeSensor", 1);
    // A local track names the cameras it holds (0: it does not tell).
    if (length == static_cast<int32_t>(sizeof(int32_t)))
        setSplitInt(n, "TrackInfo/Cameras", ox::ByteReader(data, sizeof(int32_t)).i32());
}

// Accepts two layouts that differ in alignment. Both begin with position, maximum and flag; in the
// 32-byte form 4 unused bytes follow, so the 64-bit time lies at offset 16 and not at 12. Other
// lengths skip this part.
void CCommunicationThread::showTrackStart(int n, CComElement* element, const uint8_t* data, int32_t length)
{
    if (length == 24 || length == 32) {
        ox::ByteReader r(data, static_cast<size_t>(length));
        const int32_t pos = r.i32();
        const int32_t maxPos = r.i32();
        const int32_t flag = r.i32();
        if (length == 32)
            r.u32();
        const int64_t time = r.i64();
        if (CTreeNode* node = splitNode(n, "TrackInfo/TrackPos"))
            node->setInt(pos);
        setSplitInt(n, "TrackInfo/TrackMaxPos", maxPos);
        setSplitInt(n, "TrackInfo/PositionFlag", flag);
        // The time is copied as raw bytes from the offset where it was read above. A time of 0
        // means that none was sent and leaves the old one in place.
        if (time != 0)
            setSplitRaw(n, "TrackInfo/PosTime", data + (length == 32 ? 16 : 12), 8);
    }
    // The size limit is taken over only for an open recorder connection of level 20 or higher, and
    // a size of 0 is not written.
    if (element->current().state() == 1 && element->communicator().isConnectionOpen() &&
        element->communicator().protocolLevel() >= 20)
        if (const int32_t kb = element->maxPictureSizeKb(); kb != 0)
            setSplitInt(n, "Backup/MaxPictureSize", kb);
}

// True means there is no picture to show, only information. Bytes that are too short or do not
// parse give false, so showPicture treats them by their event id. The parse result stays in
// m_pictureParser, and the marker is reset on each call so that it speaks for this picture alone.
bool CCommunicationThread::checkPicture(const uint8_t* data, size_t length)
{
    m_pictureSecondMarker = false;
    if (!data || length < CPictureInfo::kHeaderSize || m_pictureParser->parse(data, length) <= 0)
        return false;
    // A picture header whose data length (the u32 behind it) is 0, or that
    // ends with the header, carries information only; its tagged list is
    // the second marker.
    uint32_t dataBytes = 0;
    // Bytes that end before the length field is complete leave the length at 0, and so count as
    // information only.
    if (length >= CPictureInfo::kHeaderSize + 4)
        dataBytes = ox::ByteReader(data + CPictureInfo::kHeaderSize, 4).u32();
    if (dataBytes != 0)
        return false;
    m_pictureSecondMarker = m_pictureParser->hasExtraTags;
    return true;
}

// Chooses how a split's answers are handled. The plain recorder way needs both the element's
// present state and the tree's State to differ from 3, so a split on its way into or out of state
// 3 is already, or still, handled as a remote one. There, version 6 and up uses the recorder
// events with the session's picture path, 0 to 5 the old server's, and a negative version none.
CCommunicationThread::EventHandler CCommunicationThread::eventHandlerOf(int n)
{
    CComElement* element = m_elements.at(n);
    if (!element)
        return EventHandler::kNone;
    TreeLock lock(m_tree);
    if (element->current().state() != 3 && ox::intOf(cachedSplitNode(n, kKeyState)) != 3)
        return EventHandler::kRecorder;
    const int32_t version = ox::intOf(splitNode(n, "Zentrix/Version"));
    if (version >= 6)
        return EventHandler::kRecorderZentrix;
    return version >= 0 ? EventHandler::kOldServer : EventHandler::kNone;
}

// Empties the answers of a split on an old server. Just a few kinds are used: a refused or ended
// session, a new connection and three lists; everything else is removed without effect, so the
// list cannot grow.
void CCommunicationThread::dispatchRemoteEvents(int n)
{
    CComElement* element = m_elements.at(n);
    if (!element)
        return;
    CValueList& answers = element->answers();
    while (const CValueItem* item = answers.first()) {
        const CValue v = item->value();
        // The bytes are copied before removeFirst, because the item that owns them leaves the list
        // there.
        const std::vector<uint8_t> bytes(item->data(), item->data() ? item->data() + v.length : item->data());
        answers.removeFirst();
        const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
        const int32_t length = static_cast<int32_t>(bytes.size());
        if (v.type == 0 && (v.id == kStatusAccessDenied || v.id == kStatusSessionEnded)) {
            TreeLock lock(m_tree);
            // -1 stands for a split without a session handle. The state is passed on only while
            // the tree still has the split in state 3.
            const int32_t handle = ox::intOf(splitNode(n, "Zentrix/ID"), -1);
            if (m_zentrixClient && ox::intOf(splitNode(n, "State")) == 3 && handle != -1)
                m_zentrixClient->setState(handle, v.id);
        } else if (v.type == 0 && v.id == kStatusConnected) {
            element->communicator().setKeepAliveSeconds(kKeepAliveSeconds);
            writeDeviceInfo(n);
        } else if (v.type == 8 && (v.id == kListRelays || v.id == kListRelayStates || v.id == kListDevice)) {
            writeListEvent(n, v.id, length, data);
        }
    }
}

// Copies one waiting command without taking it out, so the queue can be looked at while it waits.
// When the index is beyond the end, snapshot and split stay untouched.
bool CCommunicationThread::queuedCommand(size_t index, CCommandSnapshot& snapshot, int& split)
{
    Lock();
    const bool found = index < m_commandQueue.size();
    if (found) {
        snapshot = m_commandQueue[index].snapshot;
        split = m_commandQueue[index].split;
    }
    Unlock();
    return found;
}

// One round of the thread. Settings go before commands, so that a command finds the settings given
// ahead of it in force. The elements, the network client and the remote sessions then do their
// work, and their answers are written to the tree last, in the same round.
void CCommunicationThread::pass()
{
    const bool woken = drain(false);
    if (woken) {
        // Settings are gone through only when a signal came. Commands, elements and answers are
        // served in every round, since they also move on without a change in the tree.
        SplitGlobals globals;
        {
            TreeLock lock(m_tree);
            globals = readSplitGlobals();
        }
        for (int n = 0; n < m_count; ++n)
            applySplitSettings(n, globals);
        bool anyGlobal = false;
        for (uint8_t flag : m_globalFlags)
            anyGlobal = anyGlobal || flag != 0;
        applyGlobalChanges(anyGlobal);
    }
    dispatchCommands();
    m_elements.step();
    m_netClient.process();
    driveRemoteSessions();
    for (int n = 0; n < m_count; ++n) {
        switch (eventHandlerOf(n)) {
        case EventHandler::kRecorder:
            dispatchEvents(n, woken, false);
            break;
        case EventHandler::kRecorderZentrix:
            dispatchEvents(n, woken, true);
            break;
        case EventHandler::kOldServer:
            dispatchRemoteEvents(n);
            break;
        case EventHandler::kNone:
            // Nothing is written; the events must not pile up either.
            if (CComElement* element = m_elements.at(n))
                element->answers().removeAll();
            break;
        }
    }
    // The elements can change the mirror mask themselves; it is written back here so that the tree
    // shows the mask in use.
    if (m_elements.takeMirrorMaskChanged()) {
        TreeLock lock(m_tree);
        if (CTreeNode* mirror = node("Runtime/General/Tracks/Mirror"))
            mirror->setIntNotify(static_cast<int32_t>(m_elements.mirrorMask()));
        m_tree.flushChanges();
    }
}

void CCommunicationThread::detachAll()
{
    // Tree lock held.
    if (!m_watching)
        return;
    // The observers go first, under the tree lock, so no further change is delivered while the
    // slots are emptied. Clearing m_watching makes a second call, from the destructor after Run
    // has ended, return at once.
    m_tree.removeInterface(this);
    m_watching = false;
    Lock();
    for (auto& slots : m_splitSlots)
        for (WatchSlot& slot : slots)
            slot = WatchSlot{};
    for (WatchSlot& slot : m_globalSlots)
        slot = WatchSlot{};
    Unlock();
}

// Reports itself alive only after startUp is through. A stop request is looked at between passes,
// so a pass that has begun is finished, and the observers are then detached under the tree lock.
void CCommunicationThread::Run()
{
    startUp();
    SetAlive(true);
    while (!IsStopRequested())
        pass();
    SetAlive(false);
    TreeLock lock(m_tree);
    detachAll();
}
