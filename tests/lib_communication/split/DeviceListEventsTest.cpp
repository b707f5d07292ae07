// List events of a recorder split: track states, relays, relay states, the
// track list rebuild, the result list and the video norm land in the
// split's recorder entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SplitTestSupport.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/element/ComElement.h"
#include "protocol/RecorderDeviceInfo.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

namespace device_list_events_test {

namespace {

using namespace splittest;
using TreeLock = oxp::ScopedLock<CDataTree>;

// Tests change the state record of element 2, fire an event, then read the tree back. The helpers
// that touch the tree take its lock themselves, and the tests let go of their own lock before
// calling them or firing an event.
class DeviceListEvents : public ThreadTest {
protected:
    void SetUp() override
    {
        startThread(makeQuiet);
        TreeLock lock(tree);
        CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
        entry = tree.createNumberedChild(list, 0);
        entry->findChild("Name")->setText("Halle");
        // The same name on both sides ties split 2 to this entry.
        // WithoutARecorderEntryNothingIsWritten breaks the tie by renaming only the split.
        split(2, "Connection/Name")->setText("Halle");
    }
    // Returns the live record, not a copy, so a change made here is what the next event writes.
    CRecorderDeviceInfo& info() { return *thread.elements().at(2)->communicator().stateRecord(); }
    // An empty vector goes out as size 0 with a null pointer, so list(12) stands for an event
    // without data.
    void list(int32_t code, const std::vector<uint8_t>& data = {})
    {
        thread.writeListEvent(2, code, static_cast<int32_t>(data.size()), data.empty() ? nullptr : data.data());
    }
    // i is the position in the list, not a track or relay number, and key may be a path. The item
    // has to exist, as nothing here checks for null.
    int32_t itemInt(const char* list, int i, const char* key)
    {
        TreeLock lock(tree);
        return findNodeByPath(entry->findChild(list)->item(i), key)->getInt();
    }
    int32_t entryInt(const char* key)
    {
        TreeLock lock(tree);
        return entry->findChild(key)->getInt();
    }
    int count(const char* list)
    {
        TreeLock lock(tree);
        return entry->findChild(list)->childCount();
    }
    // TrackList items with the given TrackIDs.
    void trackItems(const std::vector<int32_t>& ids)
    {
        // Position i gets ids[i], so the order of ids decides which item a track's values must
        // land in.
        TreeLock lock(tree);
        CTreeNode* tracks = entry->findChild("TrackList");
        for (size_t i = 0; i < ids.size(); ++i)
            findNodeByPath(tree.createNumberedChild(tracks, static_cast<int>(i)), "TrackID")->setInt(ids[i]);
    }

    CTreeNode* entry = nullptr;
};

// Items are matched by TrackID, not by position: the record holds 7 then 9, the tree 9, 7, 8.
TEST_F(DeviceListEvents, TrackStatesGoToTheItemsOfTheSameTrack)
{
    ASSERT_TRUE(info().AddTrack(7, "Alarm", 3, 12, 1));
    ASSERT_TRUE(info().AddTrack(9, "Tag", 1, 4, 2));
    CTrackEntry* alarm = info().FindTrack(7);
    alarm->SetFlag(1);
    alarm->SetNinthWord(0x40);
    // Three different values, so that a mix-up shows: 1 is expected in CameraDB, 2 in CameraHasDB
    // and 4 in CameraTracking.
    alarm->SetSectionMasks(1, 2, 4);
    trackItems({9, 7, 8});
    list(2);
    struct Row {
        int item;
        int32_t active, flags, type, sort, db, hasDb, tracking;
    };
    // Item 0 is track 9 with only its type and sort set, item 1 is track 7 with every value set,
    // and item 2 is track 8, which the record lacks, so all its values read 0.
    for (const Row& r : {Row{0, 0, 0, 4, 2, 0, 0, 0}, Row{1, 1, 0x40, 12, 1, 1, 2, 4}, Row{2, 0, 0, 0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(r.item);
        EXPECT_EQ(itemInt("TrackList", r.item, "Active"), r.active);
        EXPECT_EQ(itemInt("TrackList", r.item, "Flags"), r.flags);
        EXPECT_EQ(itemInt("TrackList", r.item, "Type"), r.type);
        EXPECT_EQ(itemInt("TrackList", r.item, "Sort"), r.sort);
        EXPECT_EQ(itemInt("TrackList", r.item, "CameraDB"), r.db);
        EXPECT_EQ(itemInt("TrackList", r.item, "CameraHasDB"), r.hasDb);
        EXPECT_EQ(itemInt("TrackList", r.item, "CameraTracking"), r.tracking);
    }
}

TEST_F(DeviceListEvents, RelaysFillAtLeastFiveItemsByNumber)
{
    // Relay n belongs in item n - 1, so relay 2 fills item 1. Two relays still give the minimum of
    // five items, and relay 7 would need item 6, so it appears nowhere.
    ASSERT_TRUE(info().AddRelay(2, 4, 1, 0, 0));
    ASSERT_TRUE(info().AddRelay(7, 5, 0, 0, 0));  // beyond the five items
    {
        TreeLock lock(tree);
        CTreeNode* relays = entry->findChild("RelaisList");
        // A leftover ID in item 0. As there is no relay 1, the event has to replace 33 with -1.
        findNodeByPath(tree.createNumberedChild(relays, 0), "ID")->setInt(33);
    }
    list(4);
    ASSERT_EQ(count("RelaisList"), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(itemInt("RelaisList", i, "ID"), i == 1 ? 2 : -1);
        EXPECT_EQ(itemInt("RelaisList", i, "Function"), i == 1 ? 4 : -1);
        EXPECT_EQ(itemInt("RelaisList", i, "IsInverse"), i == 1 ? 1 : 0);
        EXPECT_EQ(itemInt("RelaisList", i, "OnOff"), 0);
    }
    // Eight relays: eight items, relay 7 in item 6.
    info().ClearRelays();
    for (int32_t number = 1; number <= 8; ++number)
        ASSERT_TRUE(info().AddRelay(number, number == 7 ? 5 : 1, 0, 0, 0));
    list(4);
    EXPECT_EQ(count("RelaisList"), 8);
    EXPECT_EQ(itemInt("RelaisList", 6, "ID"), 7);
    EXPECT_EQ(itemInt("RelaisList", 6, "Function"), 5);
}

// Code 4 has to come first, because it gives the items the IDs by which code 5 finds their relays.
TEST_F(DeviceListEvents, RelayStatesSetOnOffOfTheNamedRelays)
{
    ASSERT_TRUE(info().AddRelay(1, 2, 0, 0, 0));
    ASSERT_TRUE(info().AddRelay(2, 2, 0, 0, 0));
    list(4);
    // Changes the record only; the tree follows with the next code 5.
    info().FindRelay(2)->SetSwitchState(1);
    list(5);
    EXPECT_EQ(itemInt("RelaisList", 0, "OnOff"), 0);
    EXPECT_EQ(itemInt("RelaisList", 1, "OnOff"), 1);
    EXPECT_EQ(itemInt("RelaisList", 2, "OnOff"), 0) << "ID -1 names no relay";
    // Switching back shows that a 0 is written too, not just a 1.
    info().FindRelay(2)->SetSwitchState(0);
    list(5);
    EXPECT_EQ(itemInt("RelaisList", 1, "OnOff"), 0);
}

TEST_F(DeviceListEvents, TheTrackListIsRebuiltOnlyOnARecorderSplit)
{
    ASSERT_TRUE(info().AddTrack(4, "Nacht", 1, 0, 0));
    // None of these IDs is 4, so a rebuilt list can't be mistaken for the old one.
    trackItems({1, 2, 3});
    list(6);
    EXPECT_EQ(count("TrackList"), 3) << "State 0 keeps the list";
    {
        TreeLock lock(tree);
        // State is all that differs between the two code 6 events. With 1 the three old items give
        // way to the record's single track.
        split(2, "State")->setInt(1);
    }
    list(6);
    ASSERT_EQ(count("TrackList"), 1);
    EXPECT_EQ(itemInt("TrackList", 0, "TrackID"), 4);
    TreeLock lock(tree);
    EXPECT_STREQ(findNodeByPath(entry->findChild("TrackList")->item(0), "Name")->getText(), "Nacht");
}

TEST_F(DeviceListEvents, ResultListAndVideoNorm)
{
    list(12, {1, 2, 3});
    {
        TreeLock lock(tree);
        CTreeNode* results = split(2, "TrackInfo/ResultListArray");
        ASSERT_EQ(results->childCount(), 1);
        CTreeNode* part = findNodeByPath(results->item(0), "ResultListPart");
        // Stops the test before the next line reads byte 2 of a value that may be shorter.
        ASSERT_EQ(part->valueLength(), 3);
        EXPECT_EQ(static_cast<const uint8_t*>(part->value())[2], 3);
    }
    // The next part and the empty end follow in items of their own.
    list(12, {4, 5});
    // Even an event without data adds an item, with a value of length 0.
    list(12);
    {
        TreeLock lock(tree);
        CTreeNode* results = split(2, "TrackInfo/ResultListArray");
        // One item per event, with lengths 3, 2 and 0: parts are neither joined nor overwritten.
        ASSERT_EQ(results->childCount(), 3);
        EXPECT_EQ(findNodeByPath(results->item(0), "ResultListPart")->valueLength(), 3);
        EXPECT_EQ(findNodeByPath(results->item(1), "ResultListPart")->valueLength(), 2);
        EXPECT_EQ(findNodeByPath(results->item(2), "ResultListPart")->valueLength(), 0);
    }
    // The flag is inverted on its way into the tree: 1 gives isPAL 0, and 0 gives isPAL 1.
    info().SetNtscFlag(1);
    list(15);
    EXPECT_EQ(entryInt("isPAL"), 0);
    info().SetNtscFlag(0);
    list(15);
    EXPECT_EQ(entryInt("isPAL"), 1);
}

// Code 15 follows the recorder's device settings answer: its monitor count
// (the quota count), video norm and granted live options.
TEST_F(DeviceListEvents, DeviceSettingsFillMonitorsVideoNormAndReleaseFlags)
{
    struct Case {
        int32_t quota;
        uint8_t ntsc;
        uint32_t liveFlags;
    };
    // The cases share one entry, so each must replace the values of the one before. From the
    // second to the third, isPAL returns from 0 to 1 and ReleaseFlags drops from 3 to 2, which
    // merging the bits would leave at 3.
    for (const Case c : {Case{2, 0, 0}, Case{5, 1, 3}, Case{3, 0, 2}}) {
        SCOPED_TRACE(c.quota);
        info().SetQuotaValue(c.quota);
        info().SetNtscFlag(c.ntsc);
        info().SetLiveFlags(c.liveFlags);
        list(15);
        EXPECT_EQ(entryInt("Monitors"), c.quota);
        EXPECT_EQ(entryInt("isPAL"), c.ntsc == 0 ? 1 : 0);
        EXPECT_EQ(entryInt("ReleaseFlags"), static_cast<int32_t>(c.liveFlags));
    }
}

TEST_F(DeviceListEvents, WithoutARecorderEntryNothingIsWritten)
{
    {
        TreeLock lock(tree);
        // No entry has this name, so the split no longer leads to one. The entry pointer of the
        // fixture stays valid for the check below.
        split(2, "Connection/Name")->setText("Unbekannt");
    }
    // With a matching name, code 4 would make five items out of this one relay, so a count of 0
    // shows that the lookup failed.
    ASSERT_TRUE(info().AddRelay(1, 2, 0, 0, 0));
    for (int32_t code : {2, 4, 5, 6, 15})
        list(code);
    EXPECT_EQ(count("RelaisList"), 0);
}

}  // namespace

namespace {

// An H.264 camera's live settings are clamped to its recording limits.
struct ClampCase {
    // The two resolutions count on different scales: in the table a recMaxRes of 1 limits LiveRes
    // to 4, 3 limits it to 2 and 5 limits it to 1.
    int32_t recMaxRes, liveRes, expectedRes;
};

class StreamClamps : public DeviceListEvents, public testing::WithParamInterface<ClampCase> {};

TEST_P(StreamClamps, LiveResolutionAndRateFollowTheRecording)
{
    const ClampCase& c = GetParam();
    info().SetH264Flag(1);
    info().SetLiveFlags(1);
    ASSERT_TRUE(info().AddCamera(1, "Tor", 0));
    // Stream 0 supplies the recording limits: formatCode arrives as RecMaxRes, pictureRate as
    // RecMaxFPS and bitRate as RecBitRate.
    CStreamParams& recording = info().GetCamera(0)->GetStreamParams(0);
    recording.formatCode = c.recMaxRes;
    recording.pictureRate = 25;
    recording.bitRate = 4000;
    {
        TreeLock lock(tree);
        CTreeNode* item = tree.createNumberedChild(entry->findChild("CameraList"), 0);
        findNodeByPath(item, "Streaming/LiveRes")->setInt(c.liveRes);
        // Far above the accepted range, so the rate has to be lowered whatever the resolution. The
        // checks below accept 1 to 60, as the exact limit varies with the case.
        findNodeByPath(item, "Streaming/LiveFPS")->setInt(1000);
    }
    thread.writeDeviceInfo(2);
    TreeLock lock(tree);
    CTreeNode* streaming = findNodeByPath(entry->findChild("CameraList")->item(0), "Streaming");
    EXPECT_EQ(findNodeByPath(streaming, "RecMaxRes")->getInt(), c.recMaxRes);
    EXPECT_EQ(findNodeByPath(streaming, "RecMaxFPS")->getInt(), 25);
    EXPECT_EQ(findNodeByPath(streaming, "RecBitRate")->getInt(), 4000);
    EXPECT_EQ(findNodeByPath(streaming, "LiveRes")->getInt(), c.expectedRes);
    const int32_t fps = findNodeByPath(streaming, "LiveFPS")->getInt();
    EXPECT_GT(fps, 0);
    EXPECT_LE(fps, 60) << "clamped to what the resolution allows";
    // The recorder's live flags were set to 1 above, so this 2 is not a plain copy of them.
    EXPECT_EQ(findNodeByPath(streaming, "LiveFlags")->getInt(), 2);
}

// In the cases 3/4, 1/6 and 5/3 the live resolution is too high and drops to 2, 4 and 1. In 2/3
// and 4/1 it is within the limit and stays.
INSTANTIATE_TEST_SUITE_P(Table, StreamClamps,
                         testing::Values(ClampCase{3, 4, 2}, ClampCase{1, 6, 4}, ClampCase{2, 3, 3}, ClampCase{5, 3, 1},
                                         ClampCase{4, 1, 1}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("rec", c.recMaxRes, "live", c.liveRes); });

TEST_F(DeviceListEvents, CamerasOfOtherRecordersKeepTheirLiveSettings)
{
    ASSERT_TRUE(info().AddCamera(1, "Tor", 0));
    // With the H.264 flag set, a recording code of 5 would cut the live resolution to 1, as in the
    // table above. The flag is left out here, so the 4 must survive.
    info().GetCamera(0)->GetStreamParams(0).formatCode = 5;
    {
        TreeLock lock(tree);
        CTreeNode* item = tree.createNumberedChild(entry->findChild("CameraList"), 0);
        findNodeByPath(item, "Streaming/LiveRes")->setInt(4);
    }
    thread.writeDeviceInfo(2);
    TreeLock lock(tree);
    EXPECT_EQ(findNodeByPath(entry->findChild("CameraList")->item(0), "Streaming/LiveRes")->getInt(), 4);
}

}  // namespace

namespace {

// The dome's time control switches by code; other codes change nothing.
TEST_F(DeviceListEvents, DomeTimeControlReachesTreeAndElement)
{
    CComElement& element = *thread.elements().at(2);
    struct Step {
        int32_t code, expected;
    };
    // 77 switches to 1 and 78 to -1. 76 and 79 each follow a switch, so the value must stay as
    // that switch left it, and the last 77 shows that switching back on works.
    for (const Step& s : {Step{77, 1}, Step{76, 1}, Step{78, -1}, Step{79, -1}, Step{77, 1}}) {
        SCOPED_TRACE(s.code);
        // The code travels as the second argument of a queued answer without data; dispatchEvents
        // then handles it before the tree is locked for the checks.
        element.answers().add(17, s.code, 0, nullptr);
        thread.dispatchEvents(2);
        TreeLock lock(tree);
        EXPECT_EQ(split(2, "Velkor/UTCState")->getInt(), s.expected);
        EXPECT_EQ(element.domeTimeState(), s.expected);
    }
}

}  // namespace

}  // namespace device_list_events_test
