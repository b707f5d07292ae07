// The device description exchange of a logged-in communicator against the
// recorder peer that describes itself: the start-up sections fill the
// description, the streaming recorder's follow-up requests, device states,
// the requests' exact bytes, and what the recorder sends out of range.
#include <gtest/gtest.h>

#include <algorithm>

#include "DeviceExchangeTestSupport.h"
#include "SocketTestSupport.h"
#include "core/data/ByteStream.h"

namespace device_exchange_peer_test {

namespace {
using namespace devicetest;
using namespace oxpeer;

// The section names a Target 3 Com 8 request asks for.
std::string sectionNames(const Request& r)
{
    // Only 2089 items lying directly in a 2080 item count. A name nested deeper is not seen: for a
    // sensor port request this gives "SensorSK6" but not the "SensorSK6.Com2" inside its 2090
    // list. Several names are joined by one space.
    std::string out;
    for (const ReadItem& item : readList(r.payload))
        if (item.tag == 2080)
            for (const ReadItem& inner : readList(item.data))
                if (inner.tag == 2089)
                    out += (out.empty() ? "" : " ") + inner.text();
    return out;
}

class DeviceExchangePeer : public DevicePeerTest {};

TEST_F(DeviceExchangePeer, StartUpSectionsFillTheDescription)
{
    // The checks below read the description without polling, so they depend on startReady
    // returning only after the start-up sections have been answered.
    startReady(at("3.7.11"));
    EXPECT_EQ(failedSteps, 0);
    CRecorderDeviceInfo& info = *comm.stateRecord();

    // The count is asserted, not just expected, because the lines below dereference entries 0 and
    // 1 by position.
    ASSERT_EQ(info.GetRelayCount(), 2);
    EXPECT_EQ(info.GetRelay(0)->GetNumber(), 1);
    EXPECT_EQ(info.GetRelay(0)->GetKind(), 2);
    EXPECT_EQ(info.GetRelay(0)->GetValue(), 100);
    EXPECT_EQ(info.GetRelay(1)->GetBit1(), 1);

    ASSERT_EQ(info.GetSearchItemCount(), 2);
    EXPECT_EQ(info.GetSearchItem(0)->GetText(), "Kennzeichen");
    EXPECT_EQ(info.GetSearchItem(0)->GetIdentifier(), 10021);
    EXPECT_EQ(info.GetSearchItem(1)->GetOffset(), 30);

    EXPECT_EQ(comm.m_sequencerText, "00 01 02");
    // Bit n stands for number n in the sequencer text, counted from zero: 00, 01 and 02 give 1 + 2
    // + 4 = 7.
    EXPECT_EQ(info.GetSequencerMask(), 0x7u);

    ASSERT_EQ(info.GetTrackCount(), 3);
    EXPECT_EQ(info.GetTrack(0)->GetName(), "- Alarm  24.12.2005 10:30:05");
    EXPECT_EQ(info.GetTrack(1)->GetName(), "Dauer");
    EXPECT_EQ(info.GetTrack(2)->GetName(), "- Suche");

    EXPECT_EQ(info.GetQuotaValue(), 7);
    EXPECT_EQ(info.GetLiveFlags(), 1u);
    EXPECT_EQ(info.GetAllowedCameras(), 0x7u);
    EXPECT_EQ(info.GetSearchFlags(), 1);

    // Three sections with Ident 1, the settings; nothing failed.
    EXPECT_EQ(find(8, 4).size(), 3u);
    EXPECT_EQ(find(8, 15).size(), 1u);
    EXPECT_FALSE(hasResult(0, 13));
    // Comparing whole vectors checks order and count as well as names, so a repeated, additional
    // or reordered section request fails the test.
    std::vector<std::string> asked;
    for (const Request& r : sent(3, 8))
        asked.push_back(sectionNames(r));
    EXPECT_EQ(asked, (std::vector<std::string>{"Sequenzer", "Relais", "SearchItems"}));
}

TEST_F(DeviceExchangePeer, StreamingRecorderAsksForGrabberCameraAndSearchTracks)
{
    // The pool has to be in place before the session starts. The isPooled assertion then ends the
    // test early if the communicator came up without it, since the expectations below hold for the
    // pooled case.
    usePool();
    startReady(at("3.16.1"));  // level 18: pooled, streaming capability
    ASSERT_TRUE(comm.isPooled());
    EXPECT_EQ(failedSteps, 0);
    CRecorderDeviceInfo& info = *comm.stateRecord();
    EXPECT_EQ(info.GetH264Flag(), 1);
    EXPECT_EQ(info.GetCodecFlags(), 0xFFFFFF);

    std::vector<std::string> asked;
    for (const Request& r : sent(3, 8))
        asked.push_back(sectionNames(r));
    // After the start-up sections: Grabber and camera (Ident 1), then the
    // search tracks of cameras 1 (option bit) and 3 (kind 2).
    std::vector<std::string> expected = {"Sequenzer", "Relais",  "SearchItems", "Grabber",
                                         "camera",    "STrackS", "STrackA",     "STrackC"};
    EXPECT_EQ(asked, expected);
    for (const Request& r : sent(3, 8))
        EXPECT_EQ(r.ident, 1);
    // The session was ready only once every one of them was answered.
    EXPECT_EQ(comm.pendingAnswers(), 0);
    EXPECT_EQ(find(0, 37).size(), 1u);

    // FindCamera takes the camera's number, whereas GetTrack and GetRelay take a position starting
    // at 0.
    CCameraEntry* c1 = info.FindCamera(1);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->GetStreamParams(0).formatCode, ePicCif4);
    EXPECT_EQ(c1->GetStreamParams(0).bitRate, 2000u);
    EXPECT_EQ(c1->GetStreamParams(0).pictureRate, 25);
    EXPECT_EQ(c1->GetStreamFlag(), 1);
    EXPECT_EQ(c1->GetOptionByte(), 0x02);
    EXPECT_EQ(c1->GetText(), "PTZ");
    EXPECT_EQ(c1->GetExtraValue(), 77u);
    EXPECT_EQ(c1->GetSTrackType(), 32);
    EXPECT_TRUE(c1->IsTypeUsable());
    // The expected types are 31 plus the camera number, 32 for camera 1 and 34 for camera 3, in
    // step with the letters of STrackA and STrackC.
    EXPECT_EQ(info.FindCamera(3)->GetSTrackType(), 34);
    EXPECT_EQ(info.FindCamera(3)->GetStreamParams(0).formatCode, ePicCif2);
    // No STrackB is among the requests above, so camera 2 has no search track and its type reads
    // -1.
    EXPECT_EQ(info.FindCamera(2)->GetSTrackType(), -1);
    // The shared track 4 with camera mask 5 holds cameras 1 and 3.
    EXPECT_EQ(info.FindTrack(4)->GetSecondMask(), 0x5u);
}

TEST_F(DeviceExchangePeer, DeviceStatesSwitchRelaysAndRefreshATrack)
{
    startReady(at("3.7.11"));
    CRecorderDeviceInfo& info = *comm.stateRecord();
    // Results left from start-up are cleared so that the polls below can be satisfied only by
    // answers to the requests made here.
    results.removeAll();
    ASSERT_TRUE(comm.requestDeviceStates());
    ASSERT_TRUE(pollUntil([&] { return hasResult(8, 5); }));
    EXPECT_EQ(info.FindRelay(1)->GetSwitchState(), 1);
    EXPECT_EQ(info.FindRelay(2)->GetSwitchState(), 0);

    // One call leads to three results under (8, 2): one for the state and one for each of the two
    // section answers. Waiting for all three ensures the masks below are read after the last
    // answer.
    ASSERT_TRUE(comm.requestTrackStateList(1, 0));
    // The state, then the track's section asked for twice (Idents 26, 19).
    ASSERT_TRUE(pollUntil([&] { return find(8, 2).size() == 3; }));
    EXPECT_EQ(info.FindTrack(1)->GetNinthWord(), 3u);
    // The list still holds the start-up requests, so the two new ones are looked up from its end.
    // The size check also keeps size() - 2 from wrapping around, as it is unsigned.
    auto again = sent(3, 8);
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(sectionNames(again[again.size() - 2]), "TrackA");
    EXPECT_EQ(again[again.size() - 2].ident, 26);
    EXPECT_EQ(again.back().ident, 19);
    // TrackA: cameras 1 and 2 recorded, camera 3 in the third mask.
    EXPECT_EQ(info.FindTrack(1)->GetFirstMask(), 0x3u);
    // Camera n sits at bit n - 1: cameras 1 and 2 give 1 + 2 = 3, and camera 3 alone gives 4 in
    // the third mask.
    EXPECT_EQ(info.FindTrack(1)->GetSecondMask(), 0x3u);
    EXPECT_EQ(info.FindTrack(1)->GetThirdMask(), 0x4u);
    EXPECT_EQ(failedSteps, 0);
}

TEST_F(DeviceExchangePeer, OutOfRangeIndicesAreRefusedAndLogged)
{
    // Each bad entry is added to a copy of the default description, which must be complete before
    // startReady hands it to the peer. The valid entries of Relais, TrackA and camera stay, so the
    // test also shows that one bad entry does not spoil its neighbours.
    DeviceDescription d = RecorderDevice::defaultDescription();
    d.sections["Relais"].push_back(listItem(2100, {u8Item(2061, 3), u8Item(2051, 13)}));
    d.sections["TrackA"].push_back(listItem(2100, {u8Item(2042, 200), u32Item(2054, 0x11)}));
    d.sections["camera"].push_back(listItem(2100, {u16Item(2042, 40), keyU16(1, 1)}));
    // This section is assigned as a whole instead of extended. It holds two faults: the channel
    // name "Chan" has no number, unlike "Chan3", and 0x8009 is the flag 0x8000 with port 9, while
    // a sensor configuration has ports 1 to 4.
    d.sections["SensorSK6"] = {listItem(2090, {listItem(2100, {textItem(2089, "Chan"), u16Item(2082, 0x8009)})})};
    startReady(at("3.7.11"), d);
    // The capture begins after start-up on purpose: the relay of kind 13 is dropped during
    // startReady and must not add to the five warnings counted below.
    sockettest::LogCapture log("kestcommunicator");
    ASSERT_TRUE(comm.requestCameraSection(0));
    ASSERT_TRUE(comm.requestSensorPort(0, 0));
    ASSERT_TRUE(comm.requestTrackStateList(1, 0));
    // Both conditions are needed before the log is read. TrackA is fetched twice per state
    // request, so its camera index 200 is refused twice, and the second refusal comes only with
    // the third (8, 2) result.
    ASSERT_TRUE(pollUntil([&] { return hasResult(8, 7) && find(8, 2).size() == 3; }));
    EXPECT_EQ(failedSteps, 0);
    // Refused entries show up as warnings only; they neither count as failed steps nor raise the
    // failure result.
    EXPECT_FALSE(hasResult(0, 13));

    std::vector<std::string> refused;
    for (const sockettest::LogRecord& r : log.at("WARN"))
        refused.push_back(r.message);
    // Camera index 40, channel "Chan", sensor port 9, twice camera index 200.
    ASSERT_EQ(refused.size(), 5u) << testing::PrintToString(refused);
    for (const std::string& m : refused)
        EXPECT_NE(m.find("refused"), std::string::npos) << m;
    CRecorderDeviceInfo& info = *comm.stateRecord();
    EXPECT_EQ(info.GetRelayCount(), 2);  // relay kind 13 left out at start-up
    // The mask is the same as with the default description, so the entry for camera index 200 left
    // no bits behind.
    EXPECT_EQ(info.FindTrack(1)->GetSecondMask(), 0x3u);
}

// ---- requests ----

struct RequestCase {
    // Used as the suffix of the generated test name, so it must be unique among the cases and
    // consist of characters valid in a googletest name.
    const char* name;
    std::function<bool(CKestCommunicator&)> send;
    // Target and com select which of the recorded requests to look at; ident and payload are what
    // that request must carry.
    uint16_t target, com, ident;
    std::vector<Item> payload;
};

CSensorConfig sensorConfig()
{
    // Ports 0 and 2 are switched on, while the block goes to port 1, so a mix-up between flags and
    // blocks becomes visible. The block bytes run from 1 to 84, all different and non-zero, which
    // exposes a shifted or truncated copy.
    CSensorConfig config;
    config.SetPortByte(0, 1);
    config.SetPortByte(2, 1);
    uint8_t block[84];
    for (int i = 0; i < 84; ++i)
        block[i] = static_cast<uint8_t>(i + 1);
    config.SetPortBlock(1, block);
    return config;
}

Item sensorPorts(std::vector<Item> entry)
{
    // The names count from 1 and the communicator's arguments from 0: requestSensorPort(1, 2) asks
    // for "SensorSK6.Com2" and "Chan3".
    return listItem(2080, {textItem(2089, "SensorSK6"),
                           listItem(2090, {textItem(2089, "SensorSK6.Com2"), listItem(2100, std::move(entry))})});
}

// A 2173 item whose text lies in a NUL-padded field of 128 bytes.
Item textField(uint16_t key, const std::string& text)
{
    // The copy below does not check the length, so the text must not exceed 128 bytes.
    Bytes out(128, 0);
    std::copy(text.begin(), text.end(), out.begin());
    Item item = keyBytes(key, out);
    item.tag = 2173;
    return item;
}

std::vector<Item> streamParams(uint16_t camera, const char* format)
{
    // This is the wire form of params(): constantBitRate 0 appears as "Variable", contentKind 1 as
    // "Audio", and pictureRate 10 under key 14. The order of the items matters because the payload
    // is compared byte by byte.
    return {listItem(2020, {u16Item(2042, camera), textField(1, format), textField(2, "Variable"),
                            textField(3, "Audio"), keyU32(1, 4000), keyU16(1, 5), keyU16(2, 6), keyU16(3, 7),
                            keyU16(11, 8), keyU16(12, 9), keyU16(14, 10)})};
}

CStreamParams params(int32_t format)
{
    // The numbers 4000 and 5 to 10 are all different, so two swapped fields cannot cancel out in
    // the comparison.
    CStreamParams p;
    p.formatCode = format;
    p.contentKind = 1;
    p.constantBitRate = 0;
    p.bitRate = 4000;
    p.subKey1 = 5;
    p.subKey2 = 6;
    p.subKey3 = 7;
    p.subKey11 = 8;
    p.subKey12 = 9;
    p.pictureRate = 10;
    return p;
}

std::vector<Item> sensorBlocks()
{
    CSensorConfig c = sensorConfig();
    std::vector<Item> items = {textItem(2089, "Chan3")};
    // Ports are numbered from 1 here but indexed from 0 in the config. With ports 0 and 2 on, the
    // 2082 values are 0x8001, 0x0002, 0x8003 and 0x0004, each followed by that port's 84 bytes.
    for (uint16_t n = 1; n <= 4; ++n) {
        items.push_back(u16Item(2082, static_cast<uint16_t>(n | (c.GetPortByte(n - 1) ? 0x8000 : 0))));
        items.push_back(keyBytes(n, Bytes(c.GetPortBlock(n - 1), c.GetPortBlock(n - 1) + 84)));
    }
    return items;
}

class DeviceExchangeRequests : public DevicePeerTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(DeviceExchangeRequests, GoOutAsTheRecorderReadsThem)
{
    const RequestCase& c = GetParam();
    startReady(at("3.7.11"));
    // Start-up may already have sent requests of the same kind, three for (3, 8), so the count is
    // taken first. Once it has grown, the last entry is the request under test.
    size_t before = sent(c.target, c.com).size();
    ASSERT_TRUE(c.send(comm));
    ASSERT_TRUE(pollUntil([&] { return sent(c.target, c.com).size() > before; }));
    const Request r = sent(c.target, c.com).back();
    EXPECT_EQ(r.ident, c.ident);
    EXPECT_EQ(r.lParam, 0u);
    EXPECT_EQ(r.payload, buildList(c.payload));
}

// Arguments differ from case to case in where they land. For requestTrackStateList(9, 4), 9 goes
// into item 2034 and 4 into both item 2042 and the ident; openCameraStream(3, 7) puts 3 in the
// payload and 7 only in the ident. Opening and closing share one payload and differ in com 25 or
// 26.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceExchangeRequests,
    testing::Values(
        RequestCase{"SensorPort", [](CKestCommunicator& k) { return k.requestSensorPort(1, 2); }, 3, 8, 0,
                    {sensorPorts({textItem(2089, "Chan3")})}},
        RequestCase{"SetSensorPort",
                    [](CKestCommunicator& k) { return k.setSensorPort(1, 2, sensorConfig()); }, 3, 7, 0,
                    {sensorPorts(sensorBlocks())}},
        RequestCase{"DeviceStates", [](CKestCommunicator& k) { return k.requestDeviceStates(); }, 4, 100, 0,
                    {listItem(2110, {u16Item(2042, 1)})}},
        RequestCase{"TrackStateList", [](CKestCommunicator& k) { return k.requestTrackStateList(9, 4); }, 4, 100, 4,
                    {listItem(2110, {u16Item(2042, 4), listItem(2000, {u32Item(2034, 9)})})}},
        RequestCase{"OpenCameraStream", [](CKestCommunicator& k) { return k.openCameraStream(3, 7); }, 2, 25, 7,
                    {listItem(2020, {u16Item(2042, 3)})}},
        RequestCase{"CloseCameraStream", [](CKestCommunicator& k) { return k.closeCameraStream(3, 7); }, 2, 26, 7,
                    {listItem(2020, {u16Item(2042, 3)})}},
        RequestCase{"CameraStreamParams",
                    [](CKestCommunicator& k) { return k.setCameraStreamParams(2, params(ePicCifD), 8); }, 2, 27, 8,
                    streamParams(2, "CIFD")},
        RequestCase{"UnknownFormatGoesAsCifQ",
                    [](CKestCommunicator& k) { return k.setCameraStreamParams(2, params(8), 8); }, 2, 27, 8,
                    streamParams(2, "CIFQ")},
        RequestCase{"SequencerSection",
                    [](CKestCommunicator& k) { return k.setSequencerSection(2, "04 05", 3); }, 3, 7, 3,
                    {listItem(2080, {textItem(2089, "Sequenzer"),
                                     listItem(2100, {u8Item(2061, 2), textItem(2029, "04 05")})})}}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---- the sequencer ----

std::string writtenSequencerText(const Bytes& write)
{
    // Returns the first 2029 text found inside a 2100 item, without checking the section's name,
    // so it suits only writes known to be sequencer writes. With no such item the result is an
    // empty string.
    for (const ReadItem& s : readList(write))
        for (const ReadItem& item : readList(s.data))
            if (item.tag == 2100)
                for (const ReadItem& inner : readList(item.data))
                    if (inner.tag == 2029)
                        return inner.text();
    return {};
}

TEST_F(DeviceExchangePeer, ChangedSequencerIsWrittenBackAtTheEnd)
{
    startReady(at("3.7.11"));
    results.removeAll();
    ASSERT_TRUE(comm.setSequencerSection(0, "02 01", 0));
    // The write must be answered before disconnecting, so that exactly one write is on record and
    // the second can only come from the disconnect.
    ASSERT_TRUE(pollUntil([&] { return hasResult(8, 3); }));
    ASSERT_EQ(device->writes().size(), 1u);
    EXPECT_EQ(writtenSequencerText(device->writes()[0]), "02 01");
    comm.disconnect();
    // The write-back goes out during disconnect, so the peer must have seen the link close before
    // its list of writes is final.
    ASSERT_TRUE(peer.waitForClosed(1, 3000));
    ASSERT_EQ(device->writes().size(), 2u);
    EXPECT_EQ(writtenSequencerText(device->writes()[1]), "00 01 02");
}

TEST_F(DeviceExchangePeer, UnchangedSequencerIsNotWrittenBack)
{
    startReady(at("3.7.11"));
    ASSERT_TRUE(comm.setSequencerSection(0, "00 01 02", 0));
    // Section 1 really gets a new text, yet no third write follows at the end: only a change to
    // section 0 leads to a write-back.
    ASSERT_TRUE(comm.setSequencerSection(1, "09", 0));
    ASSERT_TRUE(pollUntil([&] { return device->writes().size() == 2; }));
    comm.disconnect();
    ASSERT_TRUE(peer.waitForClosed(1, 3000));
    EXPECT_EQ(device->writes().size(), 2u);
}

TEST_F(DeviceExchangePeer, RelayingLinkDropsCamerasTheUserMayNotSee)
{
    SessionConfig config = at("3.7.11");
    config.compressed = true;
    DeviceDescription d = RecorderDevice::defaultDescription();
    // The values 701 and 703 with the flag 0x8000 allow cameras 1 and 3, which gives the mask 1 +
    // 4 = 5 checked below.
    d.quota = {listItem(2020, {u16Item(2042, 1), listItem(2020, {u16Item(2042, 8), u16Item(2082, 0x8000 | 701),
                                                                 u16Item(2082, 0x8000 | 703)})})};
    startReady(config, d, CKestCommunicator::kCompressedVersion);
    // The test asks for no write itself; the communicator sends this one on its own after
    // start-up. Camera 2 is entry 01 in the text, so "00 01 02" shrinks to "00 02".
    ASSERT_TRUE(pollUntil([&] { return device->writes().size() == 1; }));
    EXPECT_EQ(writtenSequencerText(device->writes()[0]), "00 02");
    EXPECT_EQ(comm.stateRecord()->GetAllowedCameras(), 0x5u);
    EXPECT_EQ(session->inflateErrors(), 0);
    comm.disconnect();
    ASSERT_TRUE(peer.waitForClosed(1, 3000));
    // The shortened text differs from the one read at start-up, so disconnecting restores the full
    // sequencer just as after an explicit change.
    ASSERT_EQ(device->writes().size(), 2u);
    EXPECT_EQ(writtenSequencerText(device->writes()[1]), "00 01 02");
}

}  // namespace

}  // namespace device_exchange_peer_test
