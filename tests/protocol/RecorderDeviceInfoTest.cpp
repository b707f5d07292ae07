/*
 * Exercises the in-memory description of a recorder: its lists of tracks, cameras, search items,
 * relays and owned objects, and the single values beside them. Entries are added first; reading
 * the tracks or search items freezes that list against later adds, and clearing the tracks opens
 * theirs again. Clear puts the values back to those of a new description, except for the service
 * mode.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/RecorderDeviceInfo.h"

namespace recorder_device_info_test {

namespace {

// Counts destructions, to see that the description owns its objects.
struct CountedObject : CDeviceObject {
    // Keeps a reference, so the counter must outlive the object.
    explicit CountedObject(int& destroyed) : m_destroyed(destroyed) {}
    ~CountedObject() override { ++m_destroyed; }
    int& m_destroyed;
};

// Serves a new description and one after Clear, so the service mode, which Clear keeps, is not
// checked here. The two texts are null until set, which differs from a text set to empty.
void expectResetValues(const CRecorderDeviceInfo& d)
{
    EXPECT_EQ(d.GetAllowedCameras(), 0xFFFFFFu);
    EXPECT_EQ(d.GetQuotaValue(), 0);
    EXPECT_EQ(d.GetActiveCameras(), 0u);
    EXPECT_EQ(d.GetActiveCameraMask(), 0u);
    EXPECT_EQ(d.GetSequencerMask(), 0u);
    EXPECT_EQ(d.GetSearchFlags(), -1);
    EXPECT_EQ(d.GetSerialNumber(), nullptr);
    EXPECT_EQ(d.GetProgramVersion(), nullptr);
    EXPECT_EQ(d.GetProtocolLevel(), 6);
    EXPECT_EQ(d.GetH264Flag(), 0);
    EXPECT_EQ(d.GetCodecFlags(), 0);
    EXPECT_EQ(d.GetNtscFlag(), 0);
    EXPECT_EQ(d.GetLiveFlags(), 0u);
}

} // namespace

TEST(RecorderDeviceInfo, StartsReset)
{
    CRecorderDeviceInfo d;
    expectResetValues(d);
    EXPECT_EQ(d.GetServiceMode(), 0);
    EXPECT_EQ(d.GetTrackCount(), 0);
    EXPECT_EQ(d.GetCameraCount(), 0);
    EXPECT_EQ(d.FindCamera(5), nullptr);
}

TEST(RecorderDeviceInfo, TracksKeepAddingOrderAndFreezeOnRead)
{
    CRecorderDeviceInfo d;
    ASSERT_TRUE(d.AddTrack(7, "Track 7", 0, 1, 0));
    ASSERT_TRUE(d.AddTrack(3, "Track 3", 0x3, 32, 1));
    ASSERT_TRUE(d.AddTrack(9, "Track 9", 0x4, 31, 2));
    EXPECT_EQ(d.GetTrack(0)->GetNumber(), 7);
    EXPECT_EQ(d.GetTrack(1)->GetNumber(), 3);
    EXPECT_EQ(d.GetTrack(2)->GetNumber(), 9);
    // Track 7 was added with mask 0, which reads back as -1, all bits set.
    EXPECT_EQ(d.GetTrack(0)->GetCameraMask(), -1);
    EXPECT_EQ(d.GetTrack(1)->GetEighthWord(), 32);
    EXPECT_EQ(d.GetTrack(2)->GetDisplayKind(), 2);
    EXPECT_EQ(d.GetTrack(1)->GetName(), "Track 3");

    // The reads above froze the list, so the add is refused and the count stays 3.
    EXPECT_FALSE(d.AddTrack(11, "late", 0, 1, 0));
    EXPECT_EQ(d.GetTrackCount(), 3);
    EXPECT_EQ(d.FindTrack(11), nullptr);
    EXPECT_EQ(d.FindTrack(9), d.GetTrack(2));

    d.ClearTracks();
    EXPECT_TRUE(d.AddTrack(11, "again", 0, 1, 0));
    EXPECT_EQ(d.GetTrackCount(), 1);
}

TEST(RecorderDeviceInfo, CamerasGetTheirMappedIndex)
{
    CRecorderDeviceInfo d;
    ASSERT_TRUE(d.AddCamera(1, "Einfahrt", 0));
    ASSERT_TRUE(d.AddCamera(5, "Hof", CCameraEntry::eFlagKind2));
    EXPECT_EQ(d.GetCameraCount(), 2);
    CCameraEntry* hof = d.FindCamera(5);
    ASSERT_NE(hof, nullptr);
    EXPECT_EQ(hof->GetName(), "Hof");
    // Camera 5 gets index 4 and camera 1 index 0, one below the number. The STrack type and stream
    // format checked below were not passed in; they are starting values.
    EXPECT_EQ(hof->GetMappedIndex(), 4);
    EXPECT_EQ(hof->GetFlags(), CCameraEntry::eFlagKind2);
    EXPECT_EQ(hof->GetSTrackType(), -1);
    EXPECT_EQ(hof->GetStreamParams(0).formatCode, ePicCif);
    EXPECT_EQ(d.GetCamera(0)->GetMappedIndex(), 0);
    EXPECT_EQ(d.FindCamera(2), nullptr);
}

TEST(RecorderDeviceInfo, SearchItemsSkipUnsearchableFields)
{
    // Identifiers 200 and 201 and the tested ones from 10000 to 10020 are left out, while 10021 is
    // stored again. AddSearchItem returns true either way, so its result does not tell whether an
    // entry was made.
    struct Case {
        int32_t identifier;
        bool stored;
    } cases[] = {
        {200, false},   {201, false},   {202, true},    {9999, true},   {10000, false}, {10009, false},
        {10019, false}, {10020, false}, {10021, true},  {10029, true},  {2109, true},   {0, true},
    };
    for (const auto& c : cases) {
        CRecorderDeviceInfo d;
        EXPECT_TRUE(d.AddSearchItem(c.identifier, 0, 10, 1, "Text", 4)) << c.identifier;
        EXPECT_EQ(d.GetSearchItemCount(), c.stored ? 1 : 0) << c.identifier;
    }
}

TEST(RecorderDeviceInfo, SearchItemsAreConvertedAndFrozen)
{
    CRecorderDeviceInfo d;
    // The literal is split so that the e is not taken as part of the hex escape before it. In
    // CP850 0x94 is ö and 0xE1 is ß; each becomes two bytes of UTF-8.
    const char name[] = "Gr\x94\xE1" "e"; // "Größe" in CP850
    ASSERT_TRUE(d.AddSearchItem(2109, 4, 12, 1, name, sizeof name));
    EXPECT_EQ(d.SearchItems().GetCount(), 1);
    EXPECT_EQ(d.GetSearchItem(0)->GetText(), "Gr\xC3\xB6\xC3\x9F" "e");
    // A skipped identifier still succeeds on a frozen list; a stored one fails.
    EXPECT_TRUE(d.AddSearchItem(10020, 0, 1, 1, "x", 1));
    EXPECT_FALSE(d.AddSearchItem(2110, 0, 1, 1, "x", 1));
    EXPECT_EQ(d.GetSearchItemCount(), 1);
}

TEST(RecorderDeviceInfo, RelaysStartSwitchedOff)
{
    CRecorderDeviceInfo d;
    ASSERT_TRUE(d.AddRelay(2, 12, 1, 0, 300));
    ASSERT_TRUE(d.AddRelay(1, 0, 0, 1, 0));
    CRelayEntry* r = d.FindRelay(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetKind(), 12);
    EXPECT_EQ(r->GetBit0(), 1);
    EXPECT_EQ(r->GetBit1(), 0);
    EXPECT_EQ(r->GetValue(), 300);
    EXPECT_EQ(r->GetSwitchState(), 0);
    // Relays keep the order of adding: number 1 was added second and sits at index 1.
    EXPECT_EQ(d.GetRelay(1)->GetNumber(), 1);
    EXPECT_EQ(d.GetRelayCount(), 2);
    d.ClearRelays();
    EXPECT_EQ(d.GetRelayCount(), 0);
}

TEST(RecorderDeviceInfo, ObjectsAreOwned)
{
    // Declared outside the block so that the count can be read after the description is gone.
    int destroyed = 0;
    {
        CRecorderDeviceInfo d;
        ASSERT_TRUE(d.AddObject(std::make_unique<CountedObject>(destroyed)));
        ASSERT_TRUE(d.AddObject(std::make_unique<CountedObject>(destroyed)));
        EXPECT_FALSE(d.AddObject(nullptr));
        EXPECT_EQ(d.GetObjectCount(), 2);
        d.ClearObjects();
        EXPECT_EQ(destroyed, 2);
        ASSERT_TRUE(d.AddObject(std::make_unique<CountedObject>(destroyed)));
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(RecorderDeviceInfo, VersionTextsFromCp850)
{
    CRecorderDeviceInfo d;
    const char serial[] = "SN-\x9A" "1\0tail"; // "SN-Ü1"
    // The length covers the bytes up to the end of tail, but the text stops at the embedded zero.
    // The literal is split because the 1 would be read as a further digit of the escape.
    ASSERT_TRUE(d.SetSerialNumber(serial, sizeof serial - 1));
    EXPECT_STREQ(d.GetSerialNumber(), "SN-\xC3\x9C" "1");
    ASSERT_TRUE(d.SetProgramVersion("4.2", 3));
    EXPECT_STREQ(d.GetProgramVersion(), "4.2");
    ASSERT_TRUE(d.SetProgramVersion("", 0));
    EXPECT_STREQ(d.GetProgramVersion(), "");
}

TEST(RecorderDeviceInfo, ActiveCameraMaskHonoursAllowedCameras)
{
    CRecorderDeviceInfo d;
    d.SetActiveCameras(0xF0F);
    EXPECT_EQ(d.GetActiveCameraMask(), 0xF0Fu);
    // The mask combines active and allowed cameras on reading, 0xF0F & 0x00F = 0x00F, so narrowing
    // the allowed ones later takes effect without setting the active ones again.
    d.SetAllowedCameras(0x00F);
    EXPECT_EQ(d.GetActiveCameraMask(), 0x00Fu);
}

TEST(RecorderDeviceInfo, ClearEmptiesAllButServiceMode)
{
    CRecorderDeviceInfo d;
    d.AddTrack(1, "a", 1, 1, 0);
    d.AddCamera(1, "b", 0);
    d.AddSearchItem(2109, 0, 1, 1, "c", 1);
    d.AddRelay(1, 0, 0, 0, 0);
    int destroyed = 0;
    d.AddObject(std::make_unique<CountedObject>(destroyed));
    d.GetTrackCount();
    // The values set from here on differ from their reset values, so one that Clear missed would
    // show.
    d.SetSerialNumber("1", 1);
    d.SetProgramVersion("2", 1);
    d.SetServiceMode(1);
    d.SetProtocolLevel(20);
    d.SetSearchFlags(23);
    d.SetAllowedCameras(1);
    d.SetActiveCameras(3);
    d.SetQuotaValue(5);
    d.SetSequencerMask(9);
    d.SetH264Flag(1);
    d.SetCodecFlags(0xFFFFFF);
    d.SetNtscFlag(1);
    d.SetLiveFlags(3);

    d.Clear();
    expectResetValues(d);
    EXPECT_EQ(d.GetServiceMode(), 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(d.GetCameraCount(), 0);
    EXPECT_EQ(d.GetSearchItemCount(), 0);
    EXPECT_EQ(d.GetRelayCount(), 0);
    EXPECT_EQ(d.GetObjectCount(), 0);
    // The cleared track list takes entries again.
    d.ClearTracks();
    EXPECT_TRUE(d.AddTrack(2, "b", 0, 1, 0));
}

}  // namespace recorder_device_info_test
