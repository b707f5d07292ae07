// The parsers of a recorder's self-description, fed with answers built as
// the recorder builds them: sections, settings, states, camera stream
// answers, track lists and search items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SocketTestSupport.h"
#include "core/data/ByteStream.h"
#include "lib_communication/recorder/KestDeviceExchange.h"
#include "protocol/DeviceInfoTables.h"
#include "protocol/RecorderDeviceInfo.h"
#include "protocol/ValueList.h"
#include "peers/recorder/device/ListBuilder.h"
#include "peers/recorder/device/RecorderDevice.h"

namespace device_exchange_parser_test {

namespace {
using namespace oxpeer;

// Builds a section the way an answer carries it: the name goes in front as item 2089, followed by
// the given items, inside a list tagged 2080. The vector is taken by value, so the insertion does
// not touch the caller's items.
Item section(const std::string& name, std::vector<Item> items)
{
    items.insert(items.begin(), textItem(2089, name));
    return listItem(2080, items);
}

// Wraps items in a group tagged 2100. The same tag nests: a camera's entry holds further entries
// for its stream blocks.
Item entry(std::vector<Item> items)
{
    return listItem(2100, std::move(items));
}

// An owned copy of one result, which stays valid when the result list changes later.
struct Value {
    int32_t type;
    int32_t id;
    Bytes data;
};

// Holds what the parser writes into: the device info, the results and the sequencer state live
// here, while a new parser is made for each section answer. A test that feeds several answers
// therefore sees what the earlier ones left behind, and has to clear or reset whatever must not
// carry over.
class DescriptionParser : public testing::Test {
protected:
    // The parser gets pointers to the fixture's members, but the two version flags and the level
    // are copied. A test has to set the flags before it calls this or sections().
    CDescriptionContext context(int32_t level = 15)
    {
        CDescriptionContext c;
        c.info = &info;
        c.results = &results;
        c.protocolLevel = level;
        c.compressedVersion = compressed;
        c.discardDbVersion = discardDbVersion;
        c.sequencerText = &sequencerText;
        c.sequencerEntry = &sequencerEntry;
        return c;
    }
    // Parses one section answer; the follow-up requests land in `followUps`.
    bool sections(const std::vector<Item>& items, uint32_t ident = 0, int32_t level = 15)
    {
        Bytes payload = buildList(items);
        CDescriptionParser parser(context(level));
        bool ok = parser.parseSection(payload.data(), payload.size(), ident);
        // Copied out because the parser ends with this function. Every call replaces the list, so
        // a test sees the requests of its latest answer and not a sum.
        followUps = parser.followUps();
        return ok;
    }
    std::vector<Value> values() const
    {
        std::vector<Value> out;
        for (int i = 0; i < results.count(); ++i) {
            const CValue* v = results.valueAt(i);
            // A result without data has a null pointer here; it becomes an empty byte vector
            // instead of a range built from null.
            const uint8_t* d = results.dataAt(i);
            out.push_back({v->type, v->id, d ? Bytes(d, d + v->length) : Bytes{}});
        }
        return out;
    }
    // The sections fill in cameras that are already known, so tests add them first. Numbers count
    // from 1, while the index in an answer counts from 0. A failed assertion in here leaves this
    // helper but not the calling test.
    void addCameras(std::initializer_list<int32_t> numbers)
    {
        for (int32_t n : numbers)
            ASSERT_TRUE(info.AddCamera(n, "Kamera " + std::to_string(n), 0));
    }

    CRecorderDeviceInfo info;
    CValueList results;
    std::string sequencerText;
    // Kept outside the parser, so an entry number read in one answer still applies to an entry
    // without a number in the next.
    int32_t sequencerEntry = 0;
    bool compressed = false;
    bool discardDbVersion = false;
    std::vector<DescriptionFollowUp> followUps;
};

// The names of the sections a follow-up asks for, with their entry indexes.
std::string describe(const DescriptionFollowUp& request)
{
    std::string out = "T" + std::to_string(request.target) + " C" + std::to_string(request.com) + " I" +
                      std::to_string(request.ident) + ":";
    // The payload is a list of sections. Inside a section, item 2089 gives the name and a group
    // 2100 gives entry indexes, which are printed in wire order. A request to target 3, com 8,
    // ident 1 for entries 2 and 18 of STrackS reads "T3 C8 I1: STrackS 2 18".
    for (const ReadItem& s : readList(request.payload))
        for (const ReadItem& item : readList(s.data)) {
            if (item.tag == 2089)
                out += " " + item.text();
            else if (item.tag == 2100)
                for (const ReadItem& index : readList(item.data))
                    out += " " + std::to_string(index.value());
        }
    return out;
}

// ---- sections ----

TEST_F(DescriptionParser, RelaysOfTheLastRelaisSectionOnly)
{
    // The 3 in item 2054 has bits 0 and 1 set, which come back as the two separate bits below; the
    // 40 in item 2024 comes back as the relay's value.
    auto relay = [](uint8_t number, uint8_t kind) {
        return entry({u8Item(2061, number), u8Item(2051, kind), u32Item(2054, 3), u32Item(2024, 40)});
    };
    // The second section replaces the first: relays 1 and 2 are gone and relay 7 alone remains.
    // Kind 12 is still accepted, while the next test shows 13 refused.
    ASSERT_TRUE(sections({section("Relais", {relay(1, 2), relay(2, 3)}), section("Relais", {relay(7, 12)})}));
    ASSERT_EQ(info.GetRelayCount(), 1);
    CRelayEntry* r = info.GetRelay(0);
    EXPECT_EQ(r->GetNumber(), 7);
    EXPECT_EQ(r->GetKind(), 12);
    EXPECT_EQ(r->GetBit0(), 1);
    EXPECT_EQ(r->GetBit1(), 1);
    EXPECT_EQ(r->GetValue(), 40);
}

// A bad entry costs just itself. Kind 13 and the entry without item 2061 are skipped with a
// warning apiece, relay 3 with kind 0 is taken, and the section as a whole still succeeds.
TEST_F(DescriptionParser, RelayOfUnknownKindOrWithoutNumberIsRefusedAndLogged)
{
    sockettest::LogCapture log("kestcommunicator");
    ASSERT_TRUE(sections({section("Relais", {entry({u8Item(2061, 1), u8Item(2051, 13)}),
                                             entry({u8Item(2051, 2)}), entry({u8Item(2061, 3), u8Item(2051, 0)})})}));
    ASSERT_EQ(info.GetRelayCount(), 1);
    EXPECT_EQ(info.GetRelay(0)->GetNumber(), 3);
    EXPECT_EQ(log.at("WARN").size(), 2u);
}

TEST_F(DescriptionParser, SearchItemsNeedTextAndActiveFlag)
{
    // Keys 1, 3 and 4 carry kind, offset and width; item 2054 is the active flag. The text is
    // CP850 on the wire and UTF-8 in the info, so byte 0x81 comes back as the two bytes C3 BC.
    auto item = [](uint16_t id, bool text, uint32_t active) {
        std::vector<Item> items = {u16Item(2042, id), u32Item(2054, active), keyU16(1, 4), keyU16(3, 20),
                                   keyU16(4, 6)};
        if (text)
            items.push_back(textItem(2109, "Kasse \x81"));  // CP850 u-umlaut
        return entry(items);
    };
    // Item 10021 lacks the text and 10022 is not active. Item 10030 has both and is left out all
    // the same, as it is in the text list further down. That leaves 10041.
    ASSERT_TRUE(sections({section("SearchItems", {item(10021, false, 1), item(10022, true, 0),
                                                  item(10030, true, 1), item(10041, true, 1)})}));
    ASSERT_EQ(info.GetSearchItemCount(), 1);
    CSearchItem* s = info.GetSearchItem(0);
    EXPECT_EQ(s->GetIdentifier(), 10041);
    EXPECT_EQ(s->GetKind(), 4);
    EXPECT_EQ(s->GetOffset(), 20);
    EXPECT_EQ(s->GetWidth(), 6);
    EXPECT_EQ(s->GetText(), "Kasse \xC3\xBC");
}

// Follows the three levels of a Grabber section: an outer entry, camera entries inside it, and
// stream blocks inside those. A block number counts from 1 and lands at index number - 1.
TEST_F(DescriptionParser, GrabberFillsTheStreamBlocksOfKnownCameras)
{
    addCameras({1, 2});
    sockettest::LogCapture log("kestcommunicator");
    Item camera1 = entry({u16Item(2042, 1), u16Item(2082, 0x8001),
                          entry({u16Item(2042, 2), keyText(1, "CIFD"), keyText(2, "CONSTANT"), keyText(3, "Audio"),
                                 keyU32(1, 4000), keyU16(1, 5), keyU16(2, 6), keyU16(3, 7), keyU16(11, 8),
                                 keyU16(12, 9), keyU16(14, 10)}),
                          // Without a number: the block before's number.
                          entry({keyText(1, "CIF4"), keyText(2, "Variable")}),
                          // No such block: refused.
                          entry({u16Item(2042, 4), keyText(1, "CIFQQ")})});
    Item camera2 = entry({u16Item(2042, 2), entry({u16Item(2042, 1), keyText(1, "NOPE"), keyText(3, "AVSync")})});
    Item unknown = entry({u16Item(2042, 9), entry({u16Item(2042, 1), keyText(1, "CIFQ")})});
    // Camera 9 is not in the info and the block name NOPE is unknown, yet the section succeeds.
    // Between these two and the refused block 4, a single warning is logged.
    ASSERT_TRUE(sections({section("Grabber", {entry({camera1, camera2, unknown})})}));

    CCameraEntry* c1 = info.FindCamera(1);
    // Index 1 is block number 2. The second block came without a number, so it fell on the same
    // place; its "Variable" also removes the constant bit rate that the first block had set.
    const CStreamParams& block = c1->GetStreamParams(1);
    EXPECT_EQ(block.formatCode, ePicCif4);  // the second block of number 2 replaced the first
    EXPECT_EQ(block.constantBitRate, 0);
    EXPECT_EQ(c1->GetStreamParams(2).formatCode, ePicCif);  // block 4 did not land in block 3
    // The flag comes from item 2082 with 0x8001 in the camera's own entry. Camera 2 has no such
    // item and keeps 0.
    EXPECT_EQ(c1->GetStreamFlag(), 1);
    EXPECT_EQ(c1->GetFlags() & CCameraEntry::eFlagStream, CCameraEntry::eFlagStream);
    EXPECT_EQ(log.at("WARN").size(), 1u);

    // The unknown format does not spoil the rest of the block: "AVSync" under text key 3 is still
    // taken as content kind 2.
    const CStreamParams& c2 = info.FindCamera(2)->GetStreamParams(0);
    EXPECT_EQ(c2.formatCode, ePicCif);  // unknown name: the default stays
    EXPECT_EQ(c2.contentKind, 2);
    EXPECT_EQ(info.FindCamera(2)->GetStreamFlag(), 0);
}

// The key number alone does not name a field. Key 1 occurs three times, as the text "CIFD", as the
// 32-bit 4000 and as the 16-bit 5, and fills the format code, the bit rate and the first sub key.
// The value's type and key have to be matched together.
TEST_F(DescriptionParser, GrabberBlockValuesAsSent)
{
    addCameras({3});
    ASSERT_TRUE(sections({section(
        "Grabber", {entry({entry({u16Item(2042, 3),
                                  entry({u16Item(2042, 1), keyText(1, "CIFD"), keyText(2, "CONSTANT"),
                                         keyText(3, "Audio"), keyU32(1, 4000), keyU16(1, 5), keyU16(2, 6),
                                         keyU16(3, 7), keyU16(11, 8), keyU16(12, 9), keyU16(14, 10)})})})})}));
    const CStreamParams& b = info.FindCamera(3)->GetStreamParams(0);
    EXPECT_EQ(b.formatCode, 4);
    EXPECT_EQ(b.contentKind, 1);
    EXPECT_EQ(b.constantBitRate, 1);
    EXPECT_EQ(b.bitRate, 4000u);
    EXPECT_EQ(b.subKey1, 5);
    EXPECT_EQ(b.subKey2, 6);
    EXPECT_EQ(b.subKey3, 7);
    EXPECT_EQ(b.subKey11, 8);
    EXPECT_EQ(b.subKey12, 9);
    EXPECT_EQ(b.pictureRate, 10);
}

// One row puts tracks into the info, feeds a single section and names the masks the tracks must
// have afterwards. Tracks that should stay untouched are listed with zeros, so a mark on the wrong
// type fails too.
struct TrackSectionCase {
    const char* name;
    const char* section;
    // Tracks: number, type, camera mask.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> tracks;
    std::vector<Item> entries;
    // Track number -> first, second, third mask expected (untouched: 0).
    std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t>> masks;
};

class TrackSections : public DescriptionParser, public testing::WithParamInterface<TrackSectionCase> {};

TEST_P(TrackSections, MarkTheTracksOfTheirType)
{
    const TrackSectionCase& c = GetParam();
    // AddTrack takes the camera mask ahead of the type, while the row's tuple has the type first.
    for (const auto& [number, type, mask] : c.tracks)
        ASSERT_TRUE(info.AddTrack(number, "T", mask, type, 0));
    ASSERT_TRUE(sections({section(c.section, c.entries)}));
    for (const auto& [number, first, second, third] : c.masks) {
        CTrackEntry* t = info.FindTrack(number);
        // Asserted, because the lines below read through the pointer.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetFirstMask(), first) << number;
        EXPECT_EQ(t->GetSecondMask(), second) << number;
        EXPECT_EQ(t->GetThirdMask(), third) << number;
    }
}

// The index counts cameras from 0 and becomes the bit in a mask: index 2 marks 0x4. With pre set,
// the entry also carries key 1 with the value 3.
Item trackEntry(uint8_t index, uint32_t flags, bool pre = false)
{
    std::vector<Item> items = {u8Item(2042, index), u32Item(2054, flags)};
    if (pre)
        items.push_back(keyU32(1, 3));
    return listItem(2100, items);
}

// In the TrackL row, entry 0 with 0x11 marks the first and second mask. Entry 2 has the same flags
// plus the extra key and marks the second alone, giving 0x1 | 0x4 = 0x5. Entry 3 with 0x81 marks
// bit 3 of the third, 0x8. In the STrackS row, track 1 takes both entry bits, 0x5, although its
// own camera mask is 0x4. In the last row, index 31 is the highest that fits; 32 and 200 must be
// dropped before the shift, which a 32-bit value does not define.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackSections,
    testing::Values(
        TrackSectionCase{"TrackLMarksType13",
                         "TrackL",
                         {{1, 13, -1}, {2, 12, -1}},
                         {trackEntry(0, 0x11), trackEntry(2, 0x11, true), trackEntry(3, 0x81)},
                         {{1, 0x1, 0x5, 0x8}, {2, 0, 0, 0}}},
        TrackSectionCase{"STrackTMarksType50", "STrackT", {{5, 50, -1}}, {trackEntry(4, 0x11)}, {{5, 0x10, 0x10, 0}}},
        TrackSectionCase{"STrackSMarksSharedTracksWithTheCamera",
                         "STrackS",
                         {{1, 4, 0x4}, {2, 4, 0x1}, {3, 31, -1}},
                         {trackEntry(0, 0x11), trackEntry(2, 0x11)},
                         {{1, 0, 0x5, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}},
        TrackSectionCase{"TrackSHasNoFirstMask", "TrackS", {{1, 4, -1}}, {trackEntry(1, 0x11)}, {{1, 0, 0x2, 0}}},
        TrackSectionCase{"UnknownLetterMarksNothing", "TrackQ", {{1, 0, -1}}, {trackEntry(1, 0x11)}, {{1, 0, 0, 0}}},
        TrackSectionCase{"CameraIndexBeyondTheMaskIsRefused",
                         "TrackA",
                         {{1, 1, -1}},
                         {trackEntry(200, 0x11), trackEntry(32, 0x11), trackEntry(31, 0x11)},
                         {{1, 0x80000000u, 0x80000000u, 0}}}),
    [](const testing::TestParamInfo<TrackSectionCase>& info) { return std::string(info.param.name); });

TEST_F(DescriptionParser, SearchTrackSectionsMarkCamerasAndStreams)
{
    addCameras({1, 2, 3});
    // Entry 0 is camera 1. With flags 0x05 it gets search type 31 from STrackS; entry 1 has 0x04,
    // without bit 0, so camera 2 stays at -1. STrackC gives camera 3 type 34, while camera 1 keeps
    // its 31 although this section names it too.
    ASSERT_TRUE(sections({section("STrackS", {trackEntry(0, 0x05), trackEntry(1, 0x04)}),
                          section("STrackC", {u32Item(2054, 2), trackEntry(2, 0x05), trackEntry(0, 0x01)})}));
    EXPECT_EQ(info.FindCamera(1)->GetSTrackType(), 31);
    EXPECT_EQ(info.FindCamera(2)->GetSTrackType(), -1);
    EXPECT_EQ(info.FindCamera(3)->GetSTrackType(), 34);
    // The section's stream bit with an entry's stream marker.
    EXPECT_EQ(info.FindCamera(1)->GetMultiStream(), 1);
    EXPECT_EQ(info.FindCamera(3)->GetMultiStream(), 1);
    EXPECT_EQ(info.FindCamera(2)->GetMultiStream(), 0);
}

// A camera section answered under ident 1 leads to requests for the search tracks of its cameras,
// grouped by section name so that one request can name several entries.
TEST_F(DescriptionParser, CameraSectionWithIdent1AsksForTheSearchTracks)
{
    addCameras({1, 3, 19, 30});
    // Without this flag the same answer gives no follow-ups, as the next test shows.
    info.SetH264Flag(1);
    sockettest::LogCapture log("kestcommunicator");
    // Key 1 is the camera's kind and key 1000 its option byte. Kind is 0 here, so the option byte
    // alone decides: 2 asks for the search tracks, 0 does not.
    auto camera = [](uint16_t index, uint8_t option) {
        return entry({u16Item(2042, index), keyU16(1, 0), keyBytes(1000, {option})});
    };
    ASSERT_TRUE(sections({section("camera", {camera(0, 0), camera(2, 2), camera(18, 2), camera(29, 2)})}, 1));
    // Index 0 has option 0 and appears nowhere. Index 2 is asked for in STrackS and STrackC, and
    // index 18 in STrackS and STrackT. Index 29, camera 30, is in none of the three and is the one
    // warning.
    ASSERT_EQ(followUps.size(), 3u);
    EXPECT_EQ(describe(followUps[0]), "T3 C8 I1: STrackS 2 18");
    EXPECT_EQ(describe(followUps[1]), "T3 C8 I1: STrackC 2");
    EXPECT_EQ(describe(followUps[2]), "T3 C8 I1: STrackT 18");
    for (const DescriptionFollowUp& f : followUps)
        EXPECT_TRUE(f.counted);
    // Camera 30 has no search track letter.
    EXPECT_EQ(log.at("WARN").size(), 1u);
}

// Takes away one condition at a time: the streaming flag, then ident 1, then the camera section as
// the last one in the answer. Just the final call meets the three together.
TEST_F(DescriptionParser, SearchTracksOnlyForIdent1WithStreamingAfterACameraSection)
{
    addCameras({1});
    auto answer = [] { return section("camera", {entry({u16Item(2042, 0), keyU16(1, 2)})}); };
    ASSERT_TRUE(sections({answer()}, 1));
    EXPECT_TRUE(followUps.empty());  // not streaming
    info.SetH264Flag(1);
    ASSERT_TRUE(sections({answer()}, 0));
    EXPECT_TRUE(followUps.empty());
    // The same camera section is present, but an Info section follows it, and that is enough to
    // hold the requests back.
    ASSERT_TRUE(sections({answer(), section("Info", {})}, 1));
    EXPECT_TRUE(followUps.empty());
    ASSERT_TRUE(sections({answer()}, 1));
    EXPECT_EQ(followUps.size(), 2u);  // kind 2 counts like the option bit
}

// One answer with four entries: kinds 1, 2 and 0, and an index 40 that has no camera and gives the
// single warning.
TEST_F(DescriptionParser, CameraSectionKindsOptionAndChannelTexts)
{
    addCameras({1, 2, 3});
    // Cameras 1 to 3 start active, so that leaving the set can be seen: 0x7 without bit 0 (kind 1)
    // and bit 2 (kind 2) is 0x2.
    info.SetActiveCameras(0x7);
    // Has to be set before sections() builds the context. It is what makes cameras of kind 1 and 2
    // leave the active set.
    compressed = true;
    sockettest::LogCapture log("kestcommunicator");
    ASSERT_TRUE(sections({section(
        "camera",
        {entry({u16Item(2042, 0), keyU16(1, 1), keyBytes(1000, {0x06}),
                listItem(2020, {u16Item(2042, 9), keyText(1, "falsch")}),
                listItem(2020, {u16Item(2042, 10), keyU32(1, 77), keyText(1, "PTZ \x84"), keyText(2, "Dome")})}),
         entry({u16Item(2042, 2), keyU16(1, 2)}), entry({u16Item(2042, 40), keyU16(1, 1)}),
         entry({u16Item(2042, 1), keyU16(1, 0)})})}));
    CCameraEntry* c1 = info.FindCamera(1);
    EXPECT_EQ(c1->GetFlags(), CCameraEntry::eFlagKind1);
    EXPECT_EQ(c1->GetOptionByte(), 0x06);
    // The extra value and both texts come from the group numbered 10. The group numbered 9 in
    // front of it also has a text under key 1, which must not be taken.
    EXPECT_EQ(c1->GetExtraValue(), 77u);
    EXPECT_EQ(c1->GetText(), "PTZ \xC3\xA4");
    EXPECT_EQ(c1->GetText2(), "Dome");
    EXPECT_EQ(info.FindCamera(3)->GetFlags(), CCameraEntry::eFlagKind2);
    EXPECT_EQ(info.FindCamera(2)->GetFlags(), 0);
    // At version 30004 the cameras of kind 1 and 2 leave the active set.
    EXPECT_EQ(info.GetActiveCameras(), 0x2u);
    EXPECT_EQ(log.at("WARN").size(), 1u);
}

// Both the key and the whole text count: "Stream" under key 19 is too short, and the right text
// under key 18 is in the wrong place. The info is not cleared in between, so the accepted case has
// to come last.
TEST_F(DescriptionParser, InfoSectionReportsStreaming)
{
    ASSERT_TRUE(sections({section("Info", {keyText(19, "RecordingType: Stream")})}));
    EXPECT_EQ(info.GetH264Flag(), 0);
    ASSERT_TRUE(sections({section("Info", {keyText(18, "RecordingType: Streaming")})}));
    EXPECT_EQ(info.GetH264Flag(), 0);
    ASSERT_TRUE(sections({section("Info", {keyText(19, "RecordingType: Streaming")})}));
    EXPECT_EQ(info.GetH264Flag(), 1);
}

TEST_F(DescriptionParser, SequencerMaskTextAndEntryNumber)
{
    // The five mask bytes give 0x5, bits 0 and 2: neither the 2 at position 1 nor the 1 at
    // position 4 sets a bit. The text is taken because its entry carries number 0.
    ASSERT_TRUE(sections({section("Sequenzer", {bytesItem(2029, {1, 2, 3, 0, 1}),
                                                entry({u8Item(2061, 0), textItem(2029, "00 01 02")})})}));
    EXPECT_EQ(info.GetSequencerMask(), 0x5u);
    EXPECT_EQ(sequencerText, "00 01 02");
    // The entry number of the last entry holds into the next answer.
    ASSERT_TRUE(sections({section("Sequenzer", {entry({u8Item(2061, 1)})})}));
    // This entry has no number of its own, so the 1 of the previous answer still applies and the
    // text "05" is passed over. The earlier text must survive.
    ASSERT_TRUE(sections({section("Sequenzer", {entry({textItem(2029, "05")})})}));
    EXPECT_EQ(sequencerText, "00 01 02");
    // A text of 2000 characters is cut to the limit, not refused.
    ASSERT_TRUE(sections({section("Sequenzer", {entry({u8Item(2061, 0), textItem(2029, std::string(2000, '7'))})})}));
    EXPECT_EQ(sequencerText.size(), CDescriptionParser::kMaxSequencerText);
}

TEST_F(DescriptionParser, SensorSectionPortsChannelAndBlocks)
{
    sockettest::LogCapture log("kestcommunicator");
    // Filled with 1 to 84, without a zero, so a block that was copied cannot be mistaken for one
    // that stayed empty.
    Bytes block(84), shortBlock(78);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i + 1);
    // "Chan2" gives channel index 1. In item 2082 the top bit is the state and the low bits are
    // the port, counted from 1: 0x8001 switches port 1 on, 0x0002 leaves port 2 off, and 0x8009
    // names port 9.
    ASSERT_TRUE(sections({section(
        "SensorSK6",
        {listItem(2090, {u32Item(2054, 5), u16Item(2072, 7),
                         entry({textItem(2089, "Chan2"), u16Item(2082, 0x8001), u16Item(2082, 0x0002),
                                u16Item(2082, 0x8009), keyBytes(2, block), keyBytes(3, shortBlock),
                                keyBytes(5, block)})})})}));
    auto all = values();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, 8);
    EXPECT_EQ(all[0].id, 7);
    ASSERT_EQ(all[0].data.size(), CSensorConfig::kSerializedBytes);
    // The result holds the configuration in serialized form, so it is read back through ReadFrom;
    // its size has to match first.
    ox::ByteReader reader(all[0].data);
    CSensorConfig config;
    ASSERT_TRUE(config.ReadFrom(reader));
    EXPECT_EQ(config.GetValueA(), 5u);
    EXPECT_EQ(config.GetValueB(), 7u);
    EXPECT_EQ(config.GetChannelIndex(), 1u);
    EXPECT_EQ(config.GetPortByte(0), 1);
    EXPECT_EQ(config.GetPortByte(1), 0);
    EXPECT_EQ(Bytes(config.GetPortBlock(1), config.GetPortBlock(1) + 84), block);
    // 78 bytes plus the two of the key make an item too short for a block. It is dropped without a
    // warning, and the block keeps its zeros.
    EXPECT_EQ(Bytes(config.GetPortBlock(2), config.GetPortBlock(2) + 84), Bytes(84, 0));  // item of 80 bytes
    // Port 9 and port block 5 lie outside the four ports.
    EXPECT_EQ(log.at("WARN").size(), 2u);
}

TEST_F(DescriptionParser, SearchFlagsGroup)
{
    struct Case {
        std::vector<Item> items;
        int32_t flags;
    };
    // The groups count only under number 14. Accepted ones give 7, and port-like value 0x8001
    // raises that to 7 + 16 = 23. The last of two values for the same number decides, so 0x8001
    // followed by 0x0001 falls back to 7. A lone 0x8002 changes nothing.
    const Case cases[] = {
        {{listItem(2020, {u16Item(2042, 14), listItem(2020, {u16Item(2082, 0x8001)})})}, 23},
        {{listItem(2020, {u16Item(2042, 14), listItem(2020, {u16Item(2082, 0x0004)})})}, 7},
        {{listItem(2020, {u16Item(2042, 14), listItem(2020, {u16Item(2042, 1)})})}, 7},
        {{listItem(2020, {u16Item(2042, 14), listItem(2020, {u16Item(2082, 0x8002)})})}, -1},
        {{listItem(2020, {u16Item(2042, 13), listItem(2020, {u16Item(2082, 0x8001)})})}, -1},
        {{listItem(2020, {u16Item(2042, 14), listItem(2020, {u16Item(2082, 0x8001), u16Item(2082, 0x0001)})})}, 7},
    };
    for (const Case& c : cases) {
        // -1 marks "not touched", which separates the rows that must leave the flags alone from
        // those that set them to 7.
        info.SetSearchFlags(-1);
        ASSERT_TRUE(sections(c.items));
        EXPECT_EQ(info.GetSearchFlags(), c.flags);
    }
}

// Uses two bad payloads: bytes that do not form a list, and a well-formed list with an unexpected
// item on top. The functions that return a number report failure as -1, because their other
// results are numbers too, 0 included.
TEST_F(DescriptionParser, PayloadsThatAreNoListFail)
{
    CDescriptionParser parser(context());
    const Bytes notAList = {0, 0, 0, 0, 1, 2};
    const Bytes wrongTop = buildList({u16Item(2042, 1)});
    for (const Bytes* p : {&notAList, &wrongTop}) {
        EXPECT_FALSE(parser.parseSection(p->data(), p->size(), 0));
        EXPECT_EQ(parser.parseStreamCapability(p->data(), p->size()), -1);
        EXPECT_EQ(parser.parseSettings(p->data(), p->size()), -1);
        EXPECT_EQ(parser.parseStates(p->data(), p->size()), -1);
        EXPECT_FALSE(parser.parseCameraStreamAnswer(p->data(), p->size()));
        EXPECT_FALSE(parser.parseStreamParamsAnswer(p->data(), p->size()));
    }
    // An answer without data is an empty list, not a refused one.
    EXPECT_TRUE(parser.parseSection(nullptr, 0, 0));
    EXPECT_TRUE(parser.readTrackList(nullptr, 0, 0));
    const Bytes firstItemRefused = {0, 0, 0, 0, 0};
    EXPECT_FALSE(parser.readTrackList(firstItemRefused.data(), firstItemRefused.size(), 0));
    EXPECT_FALSE(parser.readSearchItems(notAList.data(), notAList.size()));
}

TEST_F(DescriptionParser, SequencerRefilterKeepsTheAllowedCameras)
{
    std::string out;
    // Camera numbers are two-digit fields, and bit n of the mask allows camera n: with bits 0 and
    // 17 set, "05" falls out and the separating blanks close up.
    ASSERT_TRUE(CDescriptionParser::refilterSequencerText("00 05 17", (1u << 0) | (1u << 17), out));
    EXPECT_EQ(out, "00 17");
    // The return value tells whether the text changed. With the 24 camera bits set nothing is
    // removed, so it is false even though the text is valid.
    EXPECT_FALSE(CDescriptionParser::refilterSequencerText("00 05 17", 0xFFFFFF, out));
    ASSERT_TRUE(CDescriptionParser::refilterSequencerText("03 ", 0, out));
    EXPECT_EQ(out, "");
    // A field outside 0-23 is not a camera: it stays.
    ASSERT_TRUE(CDescriptionParser::refilterSequencerText("24 01", 0, out));
    EXPECT_EQ(out, "24");
}

// ---- settings, capability, states ----

TEST_F(DescriptionParser, SettingsAndQuota)
{
    // The return value tells the two kinds of answer apart: 1 for the settings, 2 for the quota.
    // The allowed cameras keep their default until the quota answer narrows them to 0x7.
    Bytes payload = buildList(RecorderDevice::defaultDescription().settings);
    CDescriptionParser parser(context());
    EXPECT_EQ(parser.parseSettings(payload.data(), payload.size()), 1);
    EXPECT_EQ(info.GetLiveFlags(), 1u);  // 322 granted, 323 not
    EXPECT_EQ(info.GetNtscFlag(), 0);
    EXPECT_EQ(info.GetQuotaValue(), 7);  // 5 + 2 with right 306
    EXPECT_EQ(info.GetAllowedCameras(), CRecorderDeviceInfo::kAllCameras);

    payload = buildList(RecorderDevice::defaultDescription().quota);
    EXPECT_EQ(parser.parseSettings(payload.data(), payload.size()), 2);
    EXPECT_EQ(info.GetAllowedCameras(), 0x7u);
    EXPECT_EQ(info.GetSearchFlags(), 1);

    // Without right 306 the quota is 2, and the quota value is not taken.
    payload = buildList({listItem(2020, {u16Item(2042, 4),
                                         listItem(2020, {textItem(2089, "Extensions"), u16Item(2082, 306),
                                                         u16Item(2082, 0x8000 | 323), u16Item(2082, 322)}),
                                         listItem(2020, {textItem(2089, "DEVICE"), keyU32(1, 3), keyU32(1, 0)}),
                                         listItem(2020, {textItem(2089, "Quotas"), keyU32(3, 9)})})});
    // The same info takes this answer, so the old values have to be overwritten. The top bit
    // grants a right: 0x8000 | 323 sets live flag 2, while the bare 322 clears flag 1. The bare
    // 306 grants nothing, so the quota drops from 7 to 2 and the offered 9 is ignored.
    EXPECT_EQ(parser.parseSettings(payload.data(), payload.size()), 1);
    EXPECT_EQ(info.GetQuotaValue(), 2);
    EXPECT_EQ(info.GetLiveFlags(), 2u);
    EXPECT_EQ(info.GetNtscFlag(), 1);
}

TEST_F(DescriptionParser, StreamCapability)
{
    struct Case {
        uint16_t key;
        Bytes data;
        uint8_t h264;
    };
    // Streaming depends on bit 0x20 of the first byte in the group numbered 1. 0x1F has the five
    // bits below it set and still does not count; group 2 and empty data do not either. The answer
    // itself is accepted in all four cases.
    const Case cases[] = {{1, {0x20}, 1}, {1, {0x1F}, 0}, {2, {0x20}, 0}, {1, {}, 0}};
    for (const Case& c : cases) {
        // The first case sets the flag, so it is cleared here or the later cases would see it
        // still set.
        info.Clear();
        Bytes payload = buildList({listItem(2020, {u16Item(2042, c.key), keyBytes(1, c.data)})});
        CDescriptionParser parser(context());
        EXPECT_EQ(parser.parseStreamCapability(payload.data(), payload.size()), 0);
        EXPECT_EQ(info.GetH264Flag(), c.h264);
        EXPECT_EQ(info.GetCodecFlags(), c.h264 ? 0xFFFFFF : 0);
    }
}

// Bit n - 1 belongs to relay n: 0x80000005 has bits 0, 2 and 31 set, which switches on relays 1, 3
// and 32. Eight relays lie beyond the value, and they are reported in one warning instead of
// eight.
TEST_F(DescriptionParser, RelayStatesTakeOneBitEach)
{
    for (int n = 1; n <= 40; ++n)
        ASSERT_TRUE(info.AddRelay(n, 1, 0, 0, 0));
    sockettest::LogCapture log("kestcommunicator");
    Bytes payload = buildList({listItem(2110, {u16Item(2042, 1), u32Item(2054, 0x80000005)})});
    CDescriptionParser parser(context());
    EXPECT_EQ(parser.parseStates(payload.data(), payload.size()), 1);
    EXPECT_EQ(info.FindRelay(1)->GetSwitchState(), 1);
    EXPECT_EQ(info.FindRelay(2)->GetSwitchState(), 0);
    EXPECT_EQ(info.FindRelay(3)->GetSwitchState(), 1);
    EXPECT_EQ(info.FindRelay(32)->GetSwitchState(), 1);
    EXPECT_EQ(info.FindRelay(33)->GetSwitchState(), 0);  // no bit 32 in a 32-bit value
    EXPECT_EQ(log.at("WARN").size(), 1u);
}

// One row for the follow-ups of a track state: the protocol level, the discard flag and the
// track's type together decide whether two requests are made or none.
struct TrackStateCase {
    const char* name;
    int32_t level;
    bool discard;
    int32_t type;
    size_t followUps;
};

class TrackStates : public DescriptionParser, public testing::WithParamInterface<TrackStateCase> {};

TEST_P(TrackStates, AskForTheTracksSectionAgain)
{
    const TrackStateCase& c = GetParam();
    // Set before context() copies it into the parser.
    discardDbVersion = c.discard;
    // Camera mask 0x5 has bits 0 and 2, which become the entry indexes "0 2" in both follow-ups.
    ASSERT_TRUE(info.AddTrack(4, "Alarm", 0x5, c.type, 0));
    Bytes payload = buildList({listItem(
        2110, {u16Item(2042, 4), listItem(2000, {u32Item(2034, 4), keyU16(1, static_cast<uint16_t>(c.type)),
                                                 u32Item(2054, 0x30)})})});
    CDescriptionParser parser(context(c.level));
    EXPECT_EQ(parser.parseStates(payload.data(), payload.size()), 4);
    // The state itself is stored for every row; the level and the type affect the requests alone.
    EXPECT_EQ(info.FindTrack(4)->GetNinthWord(), 0x30u);
    ASSERT_EQ(parser.followUps().size(), c.followUps);
    if (c.followUps) {
        std::string name = TrackTypeSectionName(c.type);
        // The same section is asked for twice, first under ident 26 and then under 19. The first
        // is not counted, unlike the search track requests above.
        EXPECT_EQ(describe(parser.followUps()[0]), "T3 C8 I26: " + name + " 0 2");
        EXPECT_EQ(describe(parser.followUps()[1]), "T3 C8 I19: " + name + " 0 2");
        EXPECT_FALSE(parser.followUps()[0].counted);
    }
}

// The rows stand at the edges. Without the discard flag levels 15 and 19 ask and 14 and 20 do not;
// with it level 11 asks and 10 does not. Type 27 has no section name, so there is nothing to ask
// for even at level 15.
INSTANTIATE_TEST_SUITE_P(Cases, TrackStates,
                         testing::Values(TrackStateCase{"Level15", 15, false, 1, 2},
                                         TrackStateCase{"Level19", 19, false, 31, 2},
                                         TrackStateCase{"Level14", 14, false, 1, 0},
                                         TrackStateCase{"Level11WithDiscard", 11, true, 1, 2},
                                         TrackStateCase{"Level10WithDiscard", 10, true, 1, 0},
                                         TrackStateCase{"Level20", 20, false, 1, 0},
                                         TrackStateCase{"TypeWithoutSection", 15, false, 27, 0}),
                         [](const testing::TestParamInfo<TrackStateCase>& info) {
                             return std::string(info.param.name);
                         });

// A state answer changes just the fields it has. Flags alone leave type 2 in place, and a type
// byte then replaces it by 3. Without a track number the result is -1. An unknown track still
// returns its number 77, so the return value does not prove that the track exists.
TEST_F(DescriptionParser, TrackStateReplacesOnlyWhatItCarries)
{
    ASSERT_TRUE(info.AddTrack(9, "Dauer", 0, 2, 0));
    CDescriptionParser parser(context());
    Bytes flagsOnly = buildList({u32Item(2034, 9), u32Item(2054, 0x11)});
    EXPECT_EQ(parser.parseTrackState(flagsOnly.data(), flagsOnly.size()), 9);
    EXPECT_EQ(info.FindTrack(9)->GetEighthWord(), 2);
    EXPECT_EQ(info.FindTrack(9)->GetNinthWord(), 0x11u);
    Bytes typeByte = buildList({u8Item(2021, 3), u32Item(2034, 9)});
    EXPECT_EQ(parser.parseTrackState(typeByte.data(), typeByte.size()), 9);
    EXPECT_EQ(info.FindTrack(9)->GetEighthWord(), 3);
    Bytes none = buildList({u32Item(2054, 1)});
    EXPECT_EQ(parser.parseTrackState(none.data(), none.size()), -1);
    Bytes unknown = buildList({u32Item(2034, 77), u8Item(2021, 5)});
    EXPECT_EQ(parser.parseTrackState(unknown.data(), unknown.size()), 77);
}

// ---- camera stream answers ----

struct CameraStreamCase {
    const char* name;
    Bytes payload;
    // Expected values: type, id, data as u32 words.
    std::vector<std::tuple<int32_t, int32_t, std::vector<uint32_t>>> values;
};

// Reads whole 32-bit words and leaves out a tail shorter than four bytes.
std::vector<uint32_t> words(const Bytes& data)
{
    std::vector<uint32_t> out;
    ox::ByteReader reader(data);
    while (reader.remaining() >= 4)
        out.push_back(reader.u32());
    return out;
}

class CameraStreamAnswers : public DescriptionParser, public testing::WithParamInterface<CameraStreamCase> {};

TEST_P(CameraStreamAnswers, BecomeResults)
{
    const CameraStreamCase& c = GetParam();
    CDescriptionParser parser(context());
    ASSERT_TRUE(parser.parseCameraStreamAnswer(c.payload.data(), c.payload.size()));
    auto all = values();
    // Asserted, because the loop reads the expected rows by the same index.
    ASSERT_EQ(all.size(), c.values.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].type, std::get<0>(c.values[i]));
        EXPECT_EQ(all[i].id, std::get<1>(c.values[i]));
        EXPECT_EQ(words(all[i].data), std::get<2>(c.values[i]));
    }
}

// The id does not follow the camera: value 1 gives 83 and value 33 gives 84, with the camera
// number as data, and cameras 3 and 4 match by chance. The row without a number shows it, giving
// 83 with 0xFFFFFFFF. Another value, here 7, becomes status 26 with that value as the last word.
// An empty group and an empty list count as opened, while a group with a camera but no value is a
// status without data.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraStreamAnswers,
    testing::Values(
        CameraStreamCase{"OpenedRefusedAndOther",
                         buildList({listItem(2020, {u16Item(2042, 3), keyU32(1, 1)}),
                                    listItem(2020, {u16Item(2042, 4), keyU32(1, 33)}),
                                    listItem(2020, {u16Item(2042, 5), keyU32(1, 7)})}),
                         {{18, 83, {3}}, {18, 84, {4}}, {0, 26, {4, 1, 7}}}},
        CameraStreamCase{"WithoutCameraNumber", buildList({listItem(2020, {keyU32(1, 1)})}), {{18, 83, {0xFFFFFFFF}}}},
        CameraStreamCase{"EmptyGroup", buildList({listItem(2020, {})}), {{18, 83, {}}}},
        CameraStreamCase{"GroupWithoutValue", buildList({listItem(2020, {u16Item(2042, 2)})}), {{0, 26, {}}}},
        CameraStreamCase{"NoGroupAtAll", buildList({}), {{18, 83, {}}}}),
    [](const testing::TestParamInfo<CameraStreamCase>& info) { return std::string(info.param.name); });

// An empty answer and one whose values are 1 and 33 both give id 85. In the third answer the 9
// under key 1 is enough for status 26, although key 2 holds an accepted 1; the 9 is reported as
// the last word.
TEST_F(DescriptionParser, StreamParameterAnswers)
{
    CDescriptionParser parser(context());
    Bytes empty = buildList({});
    ASSERT_TRUE(parser.parseStreamParamsAnswer(empty.data(), empty.size()));
    Bytes fine = buildList({listItem(2020, {u16Item(2042, 2), keyU32(1, 1), keyU32(2, 33)})});
    ASSERT_TRUE(parser.parseStreamParamsAnswer(fine.data(), fine.size()));
    Bytes refused = buildList({listItem(2020, {u16Item(2042, 2), keyU32(1, 9), keyU32(2, 1)})});
    ASSERT_TRUE(parser.parseStreamParamsAnswer(refused.data(), refused.size()));
    auto all = values();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, 85);
    EXPECT_EQ(all[1].id, 85);
    EXPECT_EQ(all[2].type, 0);
    EXPECT_EQ(all[2].id, 26);
    EXPECT_EQ(words(all[2].data), (std::vector<uint32_t>{1, 1, 9}));
}

// ---- track list and search items ----

TEST_F(DescriptionParser, TrackRecordsWithDisplayTexts)
{
    // The three records take different paths to a display text. The dated one gets "- " in front
    // and its date behind, with display kind 2. Type 4 gets the prefix alone, kind 1, and camera
    // mask -1 in place of the 0 it was sent with. The plain one keeps its name.
    TrackRecord dated{1, 1, 0x3, "Front", true, {24, 12, 2005, 10, 30, 5}};
    TrackRecord shared{4, 4, 0, "Suche \x94", false, {}};  // CP850 o-umlaut
    TrackRecord plain{7, 2, 0x10, "Dauer", false, {}};
    Bytes payload = buildList(RecorderDevice::trackRecords({dated, shared, plain}));
    CDescriptionParser parser(context(15));
    ASSERT_TRUE(parser.readTrackList(payload.data(), payload.size(), 0));
    ASSERT_EQ(info.GetTrackCount(), 3);
    EXPECT_EQ(info.GetTrack(0)->GetName(), "- Front  24.12.2005 10:30:05");
    EXPECT_EQ(info.GetTrack(0)->GetDisplayKind(), 2);
    EXPECT_EQ(info.GetTrack(0)->GetCameraMask(), 0x3);
    EXPECT_EQ(info.GetTrack(0)->GetEighthWord(), 1);
    EXPECT_EQ(info.GetTrack(1)->GetName(), "- Suche \xC3\xB6");
    EXPECT_EQ(info.GetTrack(1)->GetDisplayKind(), 1);
    EXPECT_EQ(info.GetTrack(1)->GetCameraMask(), -1);
    EXPECT_EQ(info.GetTrack(2)->GetName(), "Dauer");
    EXPECT_EQ(info.GetTrack(2)->GetNumber(), 7);
    // Under ident 0 the finished list is announced by one result (8, 6), whatever the number of
    // tracks.
    auto all = values();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, 8);
    EXPECT_EQ(all[0].id, 6);
}

TEST_F(DescriptionParser, TrackListReplacesTheOldOne)
{
    ASSERT_TRUE(info.AddTrack(99, "alt", 0, 0, 0));
    info.GetTrackCount();  // read: frozen until cleared
    // In this flat form the item's tag is the track number. The last four bytes are the camera
    // mask, low byte first, and what stands before them is the name, with or without a closing
    // zero: "Hof" has one and mask 5, "X" has none.
    Bytes payload = buildList({bytesItem(3, {'H', 'o', 'f', 0, 0x05, 0, 0, 0}), bytesItem(5, {'X', 1, 0, 0, 0})});
    CDescriptionParser parser(context(20));
    ASSERT_TRUE(parser.readTrackList(payload.data(), payload.size(), 2));
    ASSERT_EQ(info.GetTrackCount(), 2);
    EXPECT_EQ(info.GetTrack(0)->GetNumber(), 3);
    EXPECT_EQ(info.GetTrack(0)->GetName(), "Hof");
    EXPECT_EQ(info.GetTrack(0)->GetCameraMask(), 5);
    EXPECT_EQ(info.GetTrack(1)->GetName(), "X");
    EXPECT_TRUE(values().empty());  // Ident 2: no (8, 6)
}

// An item needs at least one byte of name besides the four of the mask. The second one has four
// bytes, so reading stops there: track 3 stays in the list and the valid third item is not
// reached.
TEST_F(DescriptionParser, FlatTrackItemShorterThanFiveBytesFails)
{
    Bytes payload = buildList({bytesItem(3, {'A', 0, 1, 0, 0}), bytesItem(4, {1, 0, 0, 0}), bytesItem(5, {'B', 0, 1, 0, 0})});
    CDescriptionParser parser(context());
    EXPECT_FALSE(parser.readTrackList(payload.data(), payload.size(), 1));
    EXPECT_EQ(info.GetTrackCount(), 1);
}

// Below level 20 an item is a record of fixed size. The helper's numbers are identifier, offset,
// width and kind, in that order.
TEST_F(DescriptionParser, SearchItemsBelowLevel20AreFixedRecords)
{
    Bytes payload = buildList({RecorderDevice::fixedSearchItem(21, 12, 10, 1, "Kennzeichen"),
                               RecorderDevice::fixedSearchItem(31, 30, 8, 2, "Kasse")});
    CDescriptionParser parser(context(15));
    ASSERT_TRUE(parser.readSearchItems(payload.data(), payload.size()));
    ASSERT_EQ(info.GetSearchItemCount(), 2);
    CSearchItem* s = info.GetSearchItem(1);
    EXPECT_EQ(s->GetIdentifier(), 31);
    EXPECT_EQ(s->GetOffset(), 30);
    EXPECT_EQ(s->GetWidth(), 8);
    EXPECT_EQ(s->GetKind(), 2);
    EXPECT_EQ(s->GetText(), "Kasse");
}

// The record that is one byte short ends the reading. The good one before it stays in the info and
// the good one after it is not read, so a false return can leave a partial list.
TEST_F(DescriptionParser, SearchItemOf46BytesStopsTheList)
{
    Item good = RecorderDevice::fixedSearchItem(21, 12, 10, 1, "Kennzeichen");
    Item shortItem = good;
    shortItem.data.pop_back();
    Bytes payload = buildList({good, shortItem, good});
    CDescriptionParser parser(context(15));
    EXPECT_FALSE(parser.readSearchItems(payload.data(), payload.size()));
    EXPECT_EQ(info.GetSearchItemCount(), 1);
}

TEST_F(DescriptionParser, SearchItemsFromLevel20AreTexts)
{
    // From level 20 the key is the identifier and the rest is the text. 10030 is left out here as
    // well, while an empty text is accepted, unlike the missing text in a SearchItems section.
    Bytes payload = buildList({keyText(10021, "Kennzeichen"), keyText(10030, "skipped"), keyText(5, "")});
    CDescriptionParser parser(context(20));
    ASSERT_TRUE(parser.readSearchItems(payload.data(), payload.size()));
    ASSERT_EQ(info.GetSearchItemCount(), 2);
    EXPECT_EQ(info.GetSearchItem(0)->GetText(), "Kennzeichen");
    EXPECT_EQ(info.GetSearchItem(1)->GetIdentifier(), 5);
    // The second list replaces the first even though it fails: the count falls from 2 to 1, the
    // item read before the wrong tag.
    Bytes wrongTag = buildList({keyText(1, "a"), u16Item(2042, 3)});
    EXPECT_FALSE(parser.readSearchItems(wrongTag.data(), wrongTag.size()));
    EXPECT_EQ(info.GetSearchItemCount(), 1);
}

}  // namespace

}  // namespace device_exchange_parser_test
