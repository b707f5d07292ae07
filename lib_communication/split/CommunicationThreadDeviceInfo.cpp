// The recorder's device description written into the split's recorder
// entry of Programm/RecorderList when its connection is established.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/services/ApplicationServices.h"
#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/net/SerialChannel.h"
#include "lib_communication/split/status/SplitStatusObserver.h"
#include "core/tree/TreeValues.h"
#include "protocol/DeviceInfoTables.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "core/tree/SplitState.h"
#include "platform/kernel/Mutex.h"

namespace {
using TreeLock = oxp::ScopedLock<CDataTree>;

// A mask, not a level or a count: it picks bit 3 out of the word that FeatureBitsForLevel returns.
constexpr int32_t kRelayCyclingFeature = 8;
// A negative Contrast, Brightness or Color counts as not yet set; this value then replaces all
// three.
constexpr int32_t kDisplayDefault = 128;
// Recorders that offer the transparent serial channel.
constexpr int32_t kFirstChannelLevel = 14;
// Both ends belong to the range: openTransparentChannel turns down 13 and 20 but accepts 14 and
// 19.
constexpr int32_t kLastChannelLevel = 19;
// Takes effect after the transparent port has opened, and just for a split whose
// mightBeShortTimeOut is nonzero.
constexpr int32_t kShortKeepAliveSeconds = 2;
// RelaisList holds at least this many items after a relay list.
constexpr int kMinRelayItems = 5;
// A recorder's time in ms since 1601 is shown from 1601 up to the largest
// one whose microseconds still fit in 64 bits with the zone's offset added.
constexpr int64_t kLatestShownMs = INT64_MAX / 10000;

// A null parent or a path without a node is skipped and nothing is created, so callers can pass on
// lookups unchecked. The value goes in through setInt rather than setIntNotify; callers usually
// notify the item, list or entry once after a group of writes.
void setChildInt(CTreeNode* parent, const char* path, int32_t value)
{
    if (CTreeNode* node = parent ? findNodeByPath(parent, path) : nullptr)
        node->setInt(value);
}

// Follows the same rule as setChildInt: a missing parent or node means the text is dropped
// silently.
void setChildText(CTreeNode* parent, const char* path, const std::string& value)
{
    if (CTreeNode* node = parent ? findNodeByPath(parent, path) : nullptr)
        node->setText(value.c_str());
}
// The state fields of a TrackList item from its track: Active (0/1), Flags,
// Type, Sort, CameraDB, CameraHasDB, CameraTracking.
void setTrackState(CTreeNode* item, const CTrackEntry& track, bool notify)
{
    // One table serves both new items and items updated in place, so a field added here reaches
    // both paths. Active is reduced to 0 or 1, whatever nonzero value the track's flag has.
    const std::pair<const char*, int32_t> fields[] = {
        {"Active", track.GetFlag() != 0 ? 1 : 0},
        {"Flags", static_cast<int32_t>(track.GetNinthWord())},
        {"Type", track.GetEighthWord()},
        {"Sort", track.GetDisplayKind()},
        {"CameraDB", static_cast<int32_t>(track.GetFirstMask())},
        {"CameraHasDB", static_cast<int32_t>(track.GetSecondMask())},
        {"CameraTracking", static_cast<int32_t>(track.GetThirdMask())},
    };
    for (const auto& [path, value] : fields) {
        CTreeNode* node = findNodeByPath(item, path);
        if (!node)
            continue;
        // A freshly built item is announced as a whole by rebuildTrackList, so its fields are set
        // quietly. An item that is already in the list announces each field by itself.
        if (notify)
            node->setIntNotify(value);
        else
            node->setInt(value);
    }
}

// A new TrackList item per track of the description.
void rebuildTrackList(CDataTree& tree, CTreeNode* tracks, CRecorderDeviceInfo& info, CTreeObserver* observer)
{
    // The old items go first because the new ones are numbered from 0 again. This discards
    // whatever was stored in them, unlike the camera list, which is updated in place.
    tracks->removeAllChildren(observer);
    for (int j = 0; j < info.GetTrackCount(); ++j) {
        const CTrackEntry* track = info.GetTrack(j);
        // A missing track creates no item, so an item's position need not equal its track's index.
        // Later updates therefore find the track through the item's TrackID.
        CTreeNode* item = track ? tree.createNumberedChild(tracks, j) : nullptr;
        if (!item)
            continue;
        setChildText(item, "Name", track->GetName());
        setChildInt(item, "TrackID", track->GetNumber());
        setChildInt(item, "Cameras", track->GetCameraMask());
        setTrackState(item, *track, false);
        // Comes after the last field, so that an observer reading the item on this call finds it
        // completely filled.
        item->notifyChanged();
    }
}

// A RelaisList item from its relay: ID (the relay number), Function (its
// kind), OnOff (its switch state), IsInverse (option bit 0).
void setRelay(CTreeNode* item, const CRelayEntry& relay)
{
    // The ID is the key for later switch-state updates: the device states event reads it back from
    // the item and looks the relay up by it.
    setChildInt(item, "ID", relay.GetNumber());
    setChildInt(item, "Function", relay.GetKind());
    setChildInt(item, "OnOff", relay.GetSwitchState() != 0 ? 1 : 0);
    setChildInt(item, "IsInverse", relay.GetBit0() != 0 ? 1 : 0);
}

// The recording limits of an H.264 camera, and its live settings clamped
// to them: the live resolution to 4 (recording up to format 2), 2 (3 or 4)
// or 1, the live picture rate to what that resolution allows.
void writeStreamLimits(CTreeNode* item, const CCameraEntry& camera, const CRecorderDeviceInfo& info)
{
    CTreeNode* streaming = findNodeByPath(item, "Streaming");
    if (!streaming)
        return;
    const CStreamParams& recording = camera.GetStreamParams(0);
    const int32_t maxRes = camera.GetLargestFormat();
    const int32_t maxFps = camera.GetLargestTenthParam();
    setChildInt(streaming, "RecMaxRes", maxRes);
    setChildInt(streaming, "RecMaxFPS", maxFps);
    setChildInt(streaming, "RecRes", recording.formatCode);
    setChildInt(streaming, "RecFPS", recording.pictureRate);
    setChildInt(streaming, "RecBitRate", static_cast<int32_t>(recording.bitRate));
    setChildInt(streaming, "RecFlags", recording.constantBitRate);
    // For example, a largest format of 3 gives k = 2: a stored LiveRes of 4 is lowered to 2, while
    // a stored 1 stays 1.
    const int32_t k = maxRes <= 2 ? 4 : maxRes <= 4 ? 2 : 1;
    // The minimum can only lower the stored setting, so a choice below the limit survives a
    // reconnect.
    const int32_t liveRes = std::min(ox::intOf(streaming->findChild("LiveRes")), k);
    setChildInt(streaming, "LiveRes", liveRes);
    // Uses the resolution just clamped, not the one stored before, since the allowed rate depends
    // on it. The last argument is true when the NTSC flag is 0, the same test that sets isPAL in
    // writeListEvent.
    const int32_t fps = GetMaxPictureRate(liveRes, maxRes, maxFps, info.GetNtscFlag() == 0);
    setChildInt(streaming, "LiveFPS", std::min(ox::intOf(streaming->findChild("LiveFPS")), fps));
    // Bit 0 of the live flags is stored as the value 2, not 1; the other bits are ignored here.
    setChildInt(streaming, "LiveFlags", (info.GetLiveFlags() & 1u) != 0 ? 2 : 0);
}

// Item `index` of `list`, created (with the items before it) when missing.
CTreeNode* itemAt(CDataTree& tree, CTreeNode* list, int index)
{
    // With two items and index 4, the items 2, 3 and 4 are created in turn. A failed creation must
    // leave the loop, as the count would no longer grow. The index must not be negative; callers
    // that start from a relay number check that it is at least 1.
    while (list->childCount() <= index)
        if (!tree.createNumberedChild(list, list->childCount()))
            return nullptr;
    return list->item(index);
}
}  // namespace

// Copies the communicator's device record into the recorder entry and the split's own nodes. With
// an entry the method ends inside the locked block; without one it sets the state of the element's
// next connection to 0 and goes on to reflectUnitState after the lock is released.
void CCommunicationThread::writeDeviceInfo(int n)
{
    CComElement* element = m_elements.at(n);
    if (!element)
        return;
    CRecorderDeviceInfo* info = element->communicator().stateRecord();
    {
        // Held over the whole update including the flush, so other users of this lock don't meet a
        // half-written entry. The call to reflectUnitState stands outside the block and runs
        // without it.
        TreeLock lock(m_tree);
        CTreeNode* entry = recorderEntryOfSplit(n);
        if (!entry) {
            m_tree.flushChanges();
            element->next().setState(0, false);
        } else {
            // Cameras: every existing item inactive first; items beyond the
            // recorder's cameras are kept with Active 0, so nothing the user
            // set for them is lost.
            CTreeNode* cameras = entry->findChild("CameraList");
            if (cameras) {
                for (int i = 0; i < cameras->childCount(); ++i) {
                    setChildInt(cameras->item(i), "Active", 0);
                    setChildInt(cameras->item(i), "Flags", 0);
                }
                for (int j = 0; j < info->GetCameraCount(); ++j) {
                    const CCameraEntry* camera = info->GetCamera(j);
                    // An existing item is reused so that its other settings stay; a new one is
                    // created just for cameras beyond the current end of the list.
                    CTreeNode* item = j < cameras->childCount() ? cameras->item(j) : m_tree.createNumberedChild(cameras, j);
                    if (!camera || !item)
                        continue;
                    setChildText(item, "Name", camera->GetName());
                    // Camera j is active when bit j of the mask is set: a mask of 5 (binary 101)
                    // makes cameras 0 and 2 active and leaves camera 1 inactive.
                    setChildInt(item, "Active", static_cast<int32_t>((info->GetActiveCameras() >> j) & 1u));
                    setChildInt(item, "Flags", static_cast<int32_t>(camera->GetFlags()));
                    if (info->GetH264Flag())
                        writeStreamLimits(item, *camera, *info);
                }
                cameras->notifyChanged();
            }
            setChildInt(entry, "iSearchFlags", info->GetSearchFlags());
            if (CTreeNode* tracks = entry->findChild("TrackList"))
                rebuildTrackList(m_tree, tracks, *info, this);
            CTreeNode* items = entry->findChild("SearchItemList");
            // The filter belongs to the split and the item list to the recorder entry. Both are
            // cleared and refilled together, because an entry in one corresponds to the entry with
            // the same number in the other.
            CTreeNode* filter = splitNode(n, "SearchFilter");
            if (items)
                items->removeAllChildren(this);
            if (filter)
                filter->removeAllChildren(this);
            if (CTreeNode* sensor = splitNode(n, "Connection/mightBeSensor"))
                sensor->setInt(1);
            for (int j = 0; j < info->GetSearchItemCount(); ++j) {
                const CSearchItem* field = info->GetSearchItem(j);
                if (!field)
                    continue;
                // Either list may be missing without stopping the other. A null field is skipped
                // for both, so they keep the same numbering.
                if (CTreeNode* item = items ? m_tree.createNumberedChild(items, j) : nullptr) {
                    setChildText(item, "Name", field->GetText());
                    setChildInt(item, "Len", field->GetWidth());
                    setChildInt(item, "ID", field->GetIdentifier());
                    setChildInt(item, "Pos", field->GetOffset());
                    setChildInt(item, "Type", field->GetKind());
                }
                Trace("Got Searchitem <%s> (%d)\n", field->GetText().c_str(), j);
                // The filter text starts out empty for each search field, so a filter entered for
                // an earlier connection is not carried over.
                if (CTreeNode* item = filter ? m_tree.createNumberedChild(filter, j) : nullptr)
                    setChildText(item, "Item", "");
            }
            if (CTreeNode* relays = entry->findChild("RelaisList")) {
                for (int j = 0; j < info->GetRelayCount(); ++j) {
                    const CRelayEntry* relay = info->GetRelay(j);
                    // Relay numbers start at 1 and list items at 0: relay 3 goes into item 2, and
                    // itemAt creates items 0 and 1 first if they are missing. Numbers below 1 have
                    // no place in the list and are skipped.
                    if (relay && relay->GetNumber() >= 1)
                        if (CTreeNode* item = itemAt(m_tree, relays, relay->GetNumber() - 1))
                            setRelay(item, *relay);
                }
                relays->notifyChanged();
            }
            setChildInt(entry, "ProtocolVersion", element->communicator().protocolLevel());
            // The record may have no serial number; the null pointer must be replaced before a
            // std::string is made from it.
            const char* serial = info->GetSerialNumber();
            setChildText(entry, "SerialNumber", serial ? serial : "");
            setChildInt(entry, "isH264", info->GetH264Flag());
            setChildInt(entry, "CamCodecFlags", info->GetCodecFlags());
            CTreeNode* display = entry->findChild("DisplaySettings");
            // One negative value resets all three: Contrast -1 with Brightness 90 and Color 70
            // ends as 128 for each. The same defaults go into the split's view, which would
            // otherwise keep its earlier values.
            if (display && (ox::intOf(display->findChild("Contrast")) < 0 || ox::intOf(display->findChild("Brightness")) < 0 ||
                            ox::intOf(display->findChild("Color")) < 0)) {
                for (const char* key : {"Contrast", "Brightness", "Color"}) {
                    setChildInt(display, key, kDisplayDefault);
                    if (CTreeNode* view = splitNode(n, "View/DisplaySettings"))
                        setChildInt(view, key, kDisplayDefault);
                }
                if (CTreeNode* view = splitNode(n, "View/DisplaySettings"))
                    view->notifyChanged();
            }
            entry->notifyChanged();
            // Two conditions must hold: the entry has isRelais set, and the protocol level offers
            // relay cycling. Command 57 then carries the entry's cycle time in word 6 and a 1 in
            // word 7.
            if (ox::intOf(entry->findChild("isRelais")) != 0 &&
                (FeatureBitsForLevel(element->communicator().protocolLevel()) & kRelayCyclingFeature)) {
                CCommandSnapshot cycle;
                cycle.words[CCommandSnapshot::kCode] = 57;
                cycle.words[6] = ox::intOf(entry->findChild("RelaisCycleTime"));
                cycle.words[7] = 1;
                element->queueCommand(cycle, 1, false);
            }
            // Level 19 still gives 0 and level 20 gives 1. These two connection nodes are set with
            // notification because they lie under the split, where the notification of the entry
            // above does not name them.
            if (CTreeNode* mpeg = splitNode(n, "Connection/isMPEG"))
                mpeg->setIntNotify(element->communicator().protocolLevel() > 19 ? 1 : 0);
            if (CTreeNode* h264 = splitNode(n, "Connection/isH264"))
                h264->setIntNotify(info->GetH264Flag() ? 1 : 0);
            // Must follow the filling of RelaisList, since it reads a relay's ID from that list.
            // It runs with the tree lock still held.
            openTransparentChannel(n, entry);
            m_tree.flushChanges();
            return;
        }
    }
    reflectUnitState(n, kReflectState);
}

// Works in two stages: the tree is updated under the lock, while messages, the main frame command
// and the state change are only noted and carried out after it is released. For the codes that
// store raw data, value is the number of bytes in data; for eResultCommandDone it is the length
// that commandDoneEvent checks.
void CCommunicationThread::writeListEvent(int n, int32_t code, int32_t value, const uint8_t* data)
{
    CComElement* element = m_elements.at(n);
    if (!element)
        return;
    std::string text;
    bool refreshTrackLists = false;
    bool redrawPicture = false;
    bool statusPicture = false;  // the text is a status picture of the recorder
    CRecorderDeviceInfo* info = element->communicator().stateRecord();
    {
        TreeLock lock(m_tree);
        CTreeNode* entry = recorderEntryOfSplit(n);
        // With null data the length passed is 0 whatever value says, so no bytes are claimed that
        // don't exist. The node is notified even then.
        auto setRaw = [&](const char* path) {
            if (CTreeNode* node = splitNode(n, path)) {
                node->setRaw(data, data ? value : 0);
                node->notifyChanged();
            }
        };
        switch (code) {
        case moxial::eResultDateTime:
            setRaw("MoxialData/KestTime");
            break;
        case moxial::eResultFileContents:
            setRaw("MoxialData/ReceivedFile");
            break;
        case moxial::eResultCommandDone:
            commandDoneEvent(n, value, data, text, refreshTrackLists, redrawPicture, statusPicture);
            break;
        case moxial::eResultSectionChanged:
            if (CTreeNode* tracks = entry ? entry->findChild("TrackList") : nullptr) {
                for (int i = 0; i < tracks->childCount(); ++i) {
                    CTreeNode* item = tracks->item(i);
                    // An item without a TrackID is looked up as -1. If no track is found the item
                    // keeps its old state; name and camera mask are not touched in either case.
                    if (const CTrackEntry* track = info->FindTrack(ox::intOf(findNodeByPath(item, "TrackID"), -1)))
                        setTrackState(item, *track, true);
                }
                tracks->notifyChanged();
            }
            break;
        case moxial::eResultSectionRead:
            if (CTreeNode* relays = entry ? entry->findChild("RelaisList") : nullptr) {
                // Two relays give 5 items and seven give 7. Items beyond this length, left from a
                // longer list, are not reset here.
                const int length = std::max(kMinRelayItems, info->GetRelayCount());
                for (int i = 0; i < length; ++i) {
                    CTreeNode* item = itemAt(m_tree, relays, i);
                    // Each item is first marked as empty with ID and Function -1, so a relay the
                    // recorder no longer reports doesn't linger. The loop below then fills in the
                    // reported ones.
                    setChildInt(item, "ID", -1);
                    setChildInt(item, "Function", -1);
                    setChildInt(item, "OnOff", 0);
                    setChildInt(item, "IsInverse", 0);
                }
                for (int j = 0; j < info->GetRelayCount(); ++j) {
                    const CRelayEntry* relay = info->GetRelay(j);
                    // The upper bound keeps the index within the items just prepared: with two
                    // relays numbered 1 and 6 the length is 5, so relay 6 is passed over.
                    if (relay && relay->GetNumber() >= 1 && relay->GetNumber() <= length)
                        setRelay(relays->item(relay->GetNumber() - 1), *relay);
                }
                relays->notifyChanged();
            }
            break;
        case moxial::eResultDeviceStates:
            if (CTreeNode* relays = entry ? entry->findChild("RelaisList") : nullptr) {
                for (int i = 0; i < relays->childCount(); ++i) {
                    CTreeNode* onOff = findNodeByPath(relays->item(i), "OnOff");
                    // Goes from the list to the record, by the ID stored in the item; an ID of -1
                    // marks an item without a relay.
                    const CRelayEntry* relay = info->FindRelay(ox::intOf(findNodeByPath(relays->item(i), "ID"), -1));
                    const int32_t on = relay && relay->GetSwitchState() != 0 ? 1 : 0;
                    // Notifies just the switches that really changed. An item whose relay is not
                    // found keeps its last value rather than going to 0.
                    if (relay && onOff && ox::intOf(onOff) != on)
                        onOff->setIntNotify(on);
                }
            }
            break;
        case moxial::eResultTrackList:
            if (CTreeNode* tracks = entry ? entry->findChild("TrackList") : nullptr)
                if (ox::intOf(splitNode(n, "State")) == ox::kSplitStateRecorder) {
                    rebuildTrackList(m_tree, tracks, *info, this);
                    tracks->notifyChanged();
                }
            break;
        case moxial::eResult1051:
            // Each result part gets the next item, so the page reads them in
            // turn and an empty part (the end) loses none before it.
            if (CTreeNode* results = splitNode(n, "TrackInfo/ResultListArray"))
                if (CTreeNode* item = itemAt(m_tree, results, results->childCount()))
                    if (CTreeNode* part = findNodeByPath(item, "ResultListPart")) {
                        part->setRaw(data, data ? value : 0);
                        part->notifyChanged();
                    }
            break;
        case moxial::eResultDeviceSettings:
            // What the recorder's device settings answer brought: its live
            // monitors (the quota count), its video norm and the live options
            // it grants (the release flags).
            setChildInt(entry, "Monitors", info->GetQuotaValue());
            setChildInt(entry, "isPAL", info->GetNtscFlag() == 0 ? 1 : 0);
            setChildInt(entry, "ReleaseFlags", static_cast<int32_t>(info->GetLiveFlags()));
            if (entry)
                entry->notifyChanged();
            break;
        case moxial::eResultEventList:
            writeEventList(n, element);
            break;
        default:
            break;
        }
        // Still under the lock, and before any message is shown, so the tree changes of this event
        // go out ahead of what follows below.
        m_tree.flushChanges();
    }
    // Reads the result code a second time because the state change has to wait until the lock is
    // released. The length and null checks come first, as the reader takes four bytes.
    if (code == moxial::eResultCommandDone && value > 3 && data && ox::ByteReader(data, 4).i32() == moxial::eDoneRestarting)
        reflectUnitState(n, kReflectState);
    if (refreshTrackLists)
        ApplicationServices().PostMainFrameCommand(IApplicationServices::kPlaceControlPanel);
    if (!text.empty() && text.rfind("Suche bis", 0) != 0)
        text = Translate(text.c_str());
    // The recorder's status pictures go over the split's last picture.
    if (!text.empty())
        if (CSplitStatusObserver* status = statusObserver(n))
            status->showMessage(text, statusPicture ? CSplitStatusObserver::kStatusPicture
                                                    : CSplitStatusObserver::kMessagePage);
    // Passes an empty text on purpose, to draw the picture without one. The case that sets this
    // flag leaves text empty, so the message branch above has not run.
    if (redrawPicture)
        if (CSplitStatusObserver* status = statusObserver(n))
            status->showMessage("", CSplitStatusObserver::kMessageOverPicture);
}

// Runs with the tree lock held by writeListEvent. It changes split nodes directly but leaves text
// and the three flags to the caller, which acts on them after unlocking. An unknown code changes
// nothing.
void CCommunicationThread::commandDoneEvent(int n, int32_t value, const uint8_t* data, std::string& text,
                                            bool& refreshTrackLists, bool& redrawPicture, bool& statusPicture)
{
    // The result code is a 32-bit number at the start of the data, so fewer than four bytes can't
    // hold one.
    if (value <= 3 || !data)
        return;
    ox::ByteReader r(data, static_cast<size_t>(value));
    switch (r.i32()) {
    case moxial::eDoneTrackDeleted:
        text = "Die Spur wurde geloescht.";
        setSplitInt(n, "MoxialData/TrackDeleteResult", 1);
        break;
    case moxial::eDoneRestarting:
        text = "Das System wird neu gestartet.\nDie Verbindung wurde getrennt.";
        break;
    case moxial::eDonePasswordChanged: text = "Das Passwort wurde geaendert!"; break;
    case moxial::eDoneRecordOn: text = "Die Aufnahme in der Spur wurde aktiviert."; break;
    case moxial::eDoneRecordOff: text = "Die Aufnahme in der Spur wurde deaktiviert."; break;
    case moxial::eDoneRecordAllOn: text = "Die Aufnahme aller Spuren wurde aktiviert."; break;
    case moxial::eDoneRecordAllOff: text = "Die Aufnahme aller Spuren wurde deaktiviert."; break;
    case moxial::eDoneIpAddressChanged: text = "The IP address has been changed."; break;
    case moxial::eDoneOpenedGop:
    case moxial::eDoneOpenedLocalMedium:
    case moxial::eDoneOpenedMpp4:
    case moxial::eDoneOpenedMpr4: {
        // Four codes share this block and the reader has already moved past the code, so its first
        // byte is used to tell them apart.
        const int32_t r3 = static_cast<int32_t>(data[0]);
        setSplitInt(n, "Connection/isMPEG", r3 == moxial::eDoneOpenedLocalMedium ? 0 : 1);
        if (r3 != moxial::eDoneOpenedLocalMedium)
            if (CTreeNode* mirror = node("Runtime/General/Tracks/Mirror"))
                mirror->notifyChanged(this);
        // Gives 1 for eDoneOpenedMpp4, 3 for eDoneOpenedMpr4 and 0 for the other two, which also
        // clears flags left by a track opened before.
        setSplitInt(n, "LocalTrackFlags", r3 == moxial::eDoneOpenedMpp4 ? 1 : r3 == moxial::eDoneOpenedMpr4 ? 3 : 0);
        if (r3 == moxial::eDoneOpenedMpp4)
            setSplitInt(n, "Command", moxial::eCmdTrackBegin);
        if (r3 == moxial::eDoneOpenedMpp4 || r3 == moxial::eDoneOpenedMpr4)
            setSplitInt(n, "View/DeinterlaceMode", 1);
        // The main frame command is posted by writeListEvent after the tree lock is released, not
        // from here.
        refreshTrackLists = true;
        break;
    }
    case moxial::eDoneWaitStarts:
        text = "Bitte warten ...";
        statusPicture = true;
        // This mark is what eDoneWaitEnds checks later to decide whether a wait page may have to
        // be removed.
        setSplitInt(n, "Waiting", 1);
        break;
    case moxial::eDoneCancelled:
        text = "Abgebrochen ...";
        statusPicture = true;
        // In playback mode the mark stays as it is, so a following eDoneWaitEnds can still find it
        // set and ask for the redraw.
        if (ox::intOf(splitNode(n, "Mode")) != ox::kSplitModePlayback)
            setSplitInt(n, "Waiting", 0);
        break;
    case moxial::eDoneWaitEnds: {
        // A decoder that presented its picture before the wait page
        // was drawn leaves the page's text on top: the split draws its
        // last picture again, without the text (a stream split's
        // decoder keeps that picture itself).
        const int32_t mode = ox::intOf(splitNode(n, "View/PictureMode"));
        // Has to be worked out before Waiting is cleared below; in the other order the condition
        // could not be true.
        redrawPicture = ox::intOf(splitNode(n, "Waiting")) != 0 &&
                        (mode == moxial::ePictureModeGraphicsAnnounce ||
                         mode == moxial::ePictureModeGraphicsDrawn);
        setSplitInt(n, "Waiting", 0);
        break;
    }
    // Twelve bytes are needed: 4 for the code already read and 8 for the time. A shorter answer
    // yields -1, fails the range check and shows no text.
    case moxial::eDoneSearchUntil:
        // The time follows in data words 1 and 2: only a whole one
        // inside the calendar is shown.
        if (const int64_t ms = value >= 12 ? r.i64() : -1; ms >= 0 && ms <= kLatestShownMs) {
            const CTimeStamp t(ms);
            text = std::string(Translate("Suche bis")) + " " + t.formatDate(0).c_str() + " " +
                   t.formatTime(false).c_str();
            statusPicture = true;
        }
        break;
    default:
        break;
    }
}

// Called with the tree lock held. Replaces the whole list with the communicator's current events,
// so an empty result leaves an empty list; without the EventList node the events are not written.
void CCommunicationThread::writeEventList(int n, CComElement* element)
{
    CTreeNode* list = splitNode(n, "TrackInfo/EventList");
    if (!list)
        return;
    list->removeAllChildren(this);
    const auto& events = element->communicator().eventList();
    for (size_t i = 0; i < events.size(); ++i) {
        CTreeNode* item = m_tree.createNumberedChild(list, static_cast<int>(i));
        if (!item)
            continue;
        setChildInt(item, "CamID", events[i].camera);
        setChildInt(item, "Event", static_cast<int32_t>(events[i].value));
        setChildInt(item, "Picture", events[i].position);
        setChildText(item, "EventText", events[i].text);
        // The time in milliseconds needs 64 bits, so it can't go through setChildInt, which takes
        // 32.
        if (CTreeNode* time = findNodeByPath(item, "EventTime"))
            time->setInt64(events[i].timeMs);
        setChildInt(item, "EventType", events[i].kind);
    }
    list->notifyChanged(this);
}

// Gives the one transparent serial channel to this split if it is free. The node isTransChan holds
// the number of the owning split, or -1 for none. The entry must not be null and the caller holds
// the tree lock.
void CCommunicationThread::openTransparentChannel(int n, CTreeNode* entry)
{
    CComElement* element = m_elements.at(n);
    const int32_t level = element->communicator().protocolLevel();
    CTreeNode* transChan = node("Runtime/General/isTransChan");
    CTreeNode* port = node("Programm/Configuration/ExternControlPanel/ComPortRecorder");
    const int32_t owner = ox::intOf(transChan, -1);
    // A split may claim a free channel or open its own again: with owner 2, split 2 goes on and
    // split 0 is turned back. The control panel must also be active, the level in range and
    // isTransChanBack set in the entry.
    if (ox::intOf(node("Programm/Configuration/ExternControlPanel/isActive")) == 0 || level < kFirstChannelLevel ||
        level > kLastChannelLevel || ox::intOf(entry->findChild("isTransChanBack")) == 0 || (owner != -1 && owner != n))
        return;
    const int32_t comPort = ox::intOf(entry->findChild("TransChanComPort"));
    // Keeps owner, port and the split's use mark in step: (n, port, 1) claims the channel and (-1,
    // -1, 0) gives it back.
    auto setBoth = [&](int32_t chan, int32_t com, int32_t use) {
        if (transChan)
            transChan->setIntNotify(chan);
        if (port)
            port->setIntNotify(com);
        if (CTreeNode* useNode = splitNode(n, "useTransChannel"))
            useNode->setIntNotify(use);
    };
    // The claim is entered before the port is opened and taken back if opening fails, so a failed
    // attempt doesn't block other splits.
    setBoth(n, comPort, 1);
    if (!element->communicator().openTransparentPort(static_cast<uint16_t>(comPort))) {
        // The failure is reported through the element's answer queue as a failed command, not by a
        // return value.
        element->answers().add(0, moxial::eStatusCommandFailed, 0, nullptr);
        setBoth(-1, -1, 0);
        return;
    }
    if (m_serialThread)
        if (CTreeNode* answer = splitNode(n, "MoxialData/SerialAnswer"))
            m_tree.attachObserver(answer, &m_serialThread->observer(), false, nullptr, CSerialThread::kObserverName);
    if (ox::intOf(splitNode(n, "Connection/mightBeShortTimeOut")) != 0)
        element->communicator().setKeepAliveSeconds(kShortKeepAliveSeconds);
    // RelayOnConnect is a position in RelaisList counted from 0, while the element gets the
    // relay's ID: position 2 usually yields ID 3. An index outside the list leaves -1, meaning no
    // relay.
    int32_t relay = -1;
    if (ox::intOf(entry->findChild("isCloseRelayOnConnect")) != 0)
        if (CTreeNode* relays = entry->findChild("RelaisList")) {
            const int32_t index = ox::intOf(entry->findChild("RelayOnConnect"), -1);
            if (index >= 0 && index < relays->childCount())
                relay = ox::intOf(findNodeByPath(relays->item(index), "ID"), -1);
        }
    // Called even with -1, so a relay chosen for an earlier connection is replaced.
    element->setRelayOnConnect(relay);
}
