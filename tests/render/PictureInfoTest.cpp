/*
 * Checks how a picture's description is built from a GOP, and the decisions a stream player takes
 * about showing it. makeGop builds a consistent GOP, the tests alter entries, and
 * CStreamPictureInfo::fromGopEntry derives time, numbers, names, texts and regions while checking
 * the data CRC. That call can write to the GOP, marking its entries after a mismatch, and the info
 * object carries station texts from one call to the next. The second half feeds plain inputs to
 * the presentation rules; where these need state, as for the dual-head list and the frame rate, it
 * lives in the caller's variables.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/data/Crc.h"
#include "core/data/TimeStamp.h"
#include "protocol/ParamList.h"
#include "render/picture/PictureOutput.h"
#include "render/stream/StreamPictureInfo.h"
#include "render/stream/StreamPresent.h"
#include "tracks/records/ResultEntry.h"

namespace picture_info_test {

namespace {

// A GOP of `count` entries of 10 bytes each, with data CRCs.
CResultEntry makeGop(int count)
{
    CResultEntry gop;
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 10);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    gop.data.append(bytes.data(), static_cast<int>(bytes.size()));
    for (int i = 0; i < count; ++i) {
        GopFrameEntry e;
        e.kind = i == 0 ? 1 : 2;
        e.length = 10;
        e.position = i * 10;
        // Entry times count from CTimeStamp's own epoch, so Unix milliseconds are shifted by
        // kUnixEpochMs; 40 ms between pictures makes 25 a second.
        e.timeMs = CTimeStamp::kUnixEpochMs + 1700000000000LL + i * 40;
        e.frameNumber = 1000 + i;
        e.dataCrc = CCrc32().compute(bytes.data() + i * 10, 10);
        // Read as a 16-bit length, 0xFFFF is far more than the list area holds, so the entry
        // counts as having no list.
        e.block[0] = 0xFF; // no tagged list
        e.block[1] = 0xFF;
        gop.entries.push_back(e);
    }
    gop.description.cameraNumber = 3;
    gop.description.cameraName = CRefString("Hof");
    gop.description.deviceName = CRefString("Rekorder 1");
    gop.description.firstFrame = 1000;
    gop.description.lastFrame = 1000 + count - 1;
    gop.description.pictureType = 2;
    return gop;
}

// Puts a tagged list at the start of the entry's block and zeroes the rest, including the bytes
// after the list area. A list that is too long fails the assertion, but that leaves only this
// helper; the calling test goes on with the old block.
void setList(GopFrameEntry& e, const CParamListWriter& list)
{
    ASSERT_LE(list.getLength(), CStreamPictureInfo::kEntryListBytes);
    e.block.fill(0);
    std::memcpy(e.block.data(), list.getData(), list.getLength());
}

TEST(StreamPictureInfo, FillsFromTheEntry)
{
    CResultEntry gop = makeGop(3);
    CStreamPictureInfo info;
    info.fromGopEntry(gop, 1, nullptr);
    SystemTime local;
    // The expected fields go through the same local-time conversion, so the test does not depend
    // on the time zone it runs in.
    CTimeStamp(gop.entries[1].timeMs).toLocalSystemTime(local);
    EXPECT_EQ(info.day, local.day);
    EXPECT_EQ(info.second, local.second);
    EXPECT_EQ(info.millisecond, local.milliseconds);
    EXPECT_EQ(info.timeMs, gop.entries[1].timeMs);
    EXPECT_EQ(info.version, 119);
    EXPECT_EQ(info.flags, 4);
    EXPECT_FALSE(info.modified);
    EXPECT_EQ(info.pictureNumber, 1001u);
    EXPECT_EQ(info.cameraNumber, 3);
    EXPECT_EQ(info.firstNumber, 1000u);
    EXPECT_EQ(info.lastNumber, 1002u);
    EXPECT_EQ(info.width, 720);
    EXPECT_EQ(info.height, 576);
    EXPECT_EQ(info.pictureType, 2);
    EXPECT_EQ(info.cameraName, "Hof");
    EXPECT_EQ(info.deviceName, "Rekorder 1");
}

TEST(StreamPictureInfo, TimesOutsideTheCalendarShowItsEnds)
{
    CResultEntry gop = makeGop(1);
    CStreamPictureInfo info;
    // This is about 29 million years in milliseconds. The raw time is kept as it is, while the
    // calendar fields stop at the end of their range; INT64_MIN does the same at the lower end.
    gop.entries[0].timeMs = INT64_MAX / 10;
    info.fromGopEntry(gop, 0, nullptr);
    EXPECT_EQ(info.timeMs, INT64_MAX / 10);
    EXPECT_GE(info.year, 9999);
    gop.entries[0].timeMs = INT64_MIN;
    info.fromGopEntry(gop, 0, nullptr);
    EXPECT_LE(info.year, 1601);
}

TEST(StreamPictureInfo, DataChecks)
{
    struct Case {
        const char* name;
        int64_t position;
        uint32_t length;
        bool corruptData;
        bool expectModified;
        bool expectAllMarked;
    };
    // The GOP holds 30 bytes, so 20 + 10 ends exactly at its end and is accepted, while 21 + 10 is
    // one too many. A range outside the data makes the picture modified without marking entries; a
    // real CRC mismatch marks the whole GOP.
    const Case cases[] = {
        {"matching data", 10, 10, false, false, false},
        {"mismatch marks every entry", 10, 10, true, true, true},
        {"last byte of the GOP", 20, 10, false, false, false},
        {"one byte past the GOP", 21, 10, false, true, false},
        {"offset past the GOP", 4000, 10, false, true, false},
        {"length past the GOP", 0, 0xFFFFFFF0u, false, true, false},
        {"negative offset", -5, 10, false, true, false},
    };
    for (const Case& c : cases) {
        CResultEntry gop = makeGop(3);
        gop.entries[1].position = c.position;
        gop.entries[1].length = c.length;
        // Ranges that fit get a fresh CRC, so a moved entry does not fail because of its contents.
        // The sum is 64-bit, so a length of 0xFFFFFFF0 does not wrap round to a small end.
        if (c.position >= 0 && c.position + c.length <= 30)
            gop.entries[1].dataCrc = CCrc32().compute(gop.data.data() + c.position, c.length);
        // Byte 12 belongs to entry 1 (bytes 10 to 19) and is flipped after the CRC is taken, which
        // gives the mismatch.
        if (c.corruptData)
            gop.data.data()[12] ^= 1;
        CStreamPictureInfo info;
        info.fromGopEntry(gop, 1, nullptr);
        EXPECT_EQ(info.modified, c.expectModified) << c.name;
        for (const GopFrameEntry& e : gop.entries)
            EXPECT_EQ((e.crcMismatch & 0xFF) != 0, c.expectAllMarked) << c.name;
    }
    // No CRC, or no data: nothing is checked.
    CResultEntry gop = makeGop(2);
    // A CRC of 0 means that there is none, so the byte flipped next goes unnoticed.
    gop.entries[0].dataCrc = 0;
    gop.data.data()[0] ^= 1;
    CStreamPictureInfo info;
    info.fromGopEntry(gop, 0, nullptr);
    EXPECT_FALSE(info.modified);
    // The entry's own mark carries over.
    gop.entries[0].crcMismatch = 1;
    info.fromGopEntry(gop, 0, nullptr);
    EXPECT_TRUE(info.modified);
}

TEST(StreamPictureInfo, CameraNameFromTheList)
{
    const std::vector<std::string> names = {"Einfahrt", "Lager", "Ein sehr langer Kameraname ueber 31 Zeichen"};
    struct Case {
        int32_t index;
        const char* expect;
    };
    // Names are cut to 31 characters. An index outside the list, on either side, gives "noname"
    // and not the "Hof" of the GOP's description; negative ones pass through an unsigned field, -1
    // as 0xFFFFFFFF.
    const Case cases[] = {{0, "Einfahrt"}, {1, "Lager"}, {2, "Ein sehr langer Kameraname uebe"},
                          {3, "noname"},   {-1, "noname"}, {-2147483647, "noname"}};
    for (const Case& c : cases) {
        CResultEntry gop = makeGop(1);
        gop.entries[0].reserved52 = static_cast<uint32_t>(c.index);
        CStreamPictureInfo info;
        info.fromGopEntry(gop, 0, &names);
        EXPECT_EQ(info.cameraName, c.expect) << c.index;
    }
}

TEST(StreamPictureInfo, StationTextsAndRegionsFromTheTaggedList)
{
    CResultEntry gop = makeGop(30);
    CParamListWriter texts;
    texts.addText(10050, "Kasse 3");
    CParamListWriter regions;
    // The first byte tells the kind, 1 for a size and 2 for a rectangle, and 16-bit values follow,
    // low byte first: 0x40, 0x01 is 0x0140 = 320. A rectangle needs 1 + 4 * 2 = 9 bytes; the short
    // one has 7.
    const uint8_t range[] = {1, 0x40, 0x01, 0xF0, 0x00};             // 320 × 240
    const uint8_t rect[] = {2, 10, 0, 20, 0, 110, 0, 120, 0};         // 10,20 - 110,120
    const uint8_t shortRect[] = {2, 1, 0, 2, 0, 3, 0};               // too short: ignored
    regions.add(2153, sizeof range, range);
    regions.add(2153, sizeof rect, rect);
    regions.add(2153, sizeof shortRect, shortRect);
    CParamListWriter list;
    list.addList(2140, regions);
    list.addList(2130, texts);
    setList(gop.entries[0], list);

    CStreamPictureInfo info;
    info.fromGopEntry(gop, 0, nullptr);
    EXPECT_EQ(info.infoLine, "Kasse 3");
    EXPECT_EQ(info.stationNumber, 1000);
    EXPECT_EQ(info.regionWidth, 320);
    EXPECT_EQ(info.regionHeight, 240);
    ASSERT_EQ(info.regionRects.size(), 1u);
    EXPECT_EQ(info.regionRects[0], (std::array<int32_t, 4>{10, 20, 110, 120}));

    // Station texts stay for 20 pictures, then go; regions are per picture.
    info.fromGopEntry(gop, 20, nullptr);
    EXPECT_EQ(info.infoLine, "Kasse 3");
    EXPECT_TRUE(info.regionRects.empty());
    info.fromGopEntry(gop, 21, nullptr);
    EXPECT_EQ(info.infoLine, "");
    EXPECT_TRUE(info.infoTexts.empty());
}

TEST(StreamPictureInfo, TaggedListStaysInsideItsArea)
{
    // An item that would run into the 16-bit value after the 180 bytes.
    CResultEntry gop = makeGop(1);
    GopFrameEntry& e = gop.entries[0];
    e.block.fill(0);
    const uint16_t length = 178; // 4 + 178 = 182 > 180
    // An item starts with its length and its tag, both 16-bit with the low byte first, so 178 is
    // 0xB2, 0x00. A length of 176 would just fill the area; with 178 the item would reach bytes
    // 180 and 181 and has to be ignored.
    e.block[0] = length & 0xFF;
    e.block[1] = length >> 8;
    e.block[2] = 2130 & 0xFF;
    e.block[3] = 2130 >> 8;
    CStreamPictureInfo info;
    info.fromGopEntry(gop, 0, nullptr);
    EXPECT_EQ(info.stationNumber, 0);
    EXPECT_TRUE(info.infoTexts.empty());
}

TEST(StreamPictureInfo, Differences)
{
    CResultEntry gop = makeGop(2);
    CStreamPictureInfo a, b;
    a.fromGopEntry(gop, 0, nullptr);
    b.fromGopEntry(gop, 1, nullptr);
    EXPECT_FALSE(a.differsFrom(nullptr));
    EXPECT_FALSE(a.differsFrom(&b)); // time and number alone do not count
    // Each change starts from a new copy of b, so the altered field is the only possible reason
    // for a difference.
    CStreamPictureInfo c = b;
    c.cameraNumber = 4;
    EXPECT_TRUE(a.differsFrom(&c));
    c = b;
    c.cameraName = "X";
    EXPECT_TRUE(a.differsFrom(&c));
    c = b;
    c.infoLine = "Y";
    EXPECT_TRUE(a.differsFrom(&c));
    c = b;
    c.flags = 0;
    EXPECT_TRUE(a.differsFrom(&c));
    c = b;
    c.modified = true;
    EXPECT_TRUE(a.differsFrom(&c));
    EXPECT_TRUE(CStreamPictureInfo().isEmpty());
    EXPECT_FALSE(a.isEmpty());
}

// ---- presentation rules ----

TEST(StreamPresent, ReductionLevel)
{
    struct Case {
        const char* name;
        StreamReductionInput in;
        int32_t expect;
    };
    StreamReductionInput base;
    base.playing = true;
    base.pictureWidth = 720;
    base.pictureHeight = 576;
    base.clientRight = 352;
    base.clientBottom = 288;
    base.overlayAllowed = true;
    base.fieldMode = 1;
    base.decoderCanReduce = true;
    base.canStretch = true;
    // Applies one change to a copy of base. The rows of the table are built at once, so base has
    // to be complete by then.
    auto with = [&](auto change) {
        StreamReductionInput in = base;
        change(in);
        return in;
    };
    // Result 0 means no reduction, 1 half height, and 2 is the level used with stretching alone. A
    // height of 574 is 2 over a multiple of 4, which rules out level 2 but still allows level 1
    // with colour conversion. Being stopped prevents the reduction in field mode 1, not in field
    // mode 0.
    const Case cases[] = {
        {"small output, stretch only", base, 2},
        {"colour conversion gives half height", with([](auto& i) { i.canConvertColour = true; }), 1},
        {"an overlay gives half height", with([](auto& i) { i.hasOverlay = true; }), 1},
        {"output of three quarters", with([](auto& i) { i.clientRight = 540, i.clientBottom = 432; }), 0},
        {"large output without overlay", with([](auto& i) { i.clientRight = 720, i.overlayAllowed = false; }), 2},
        {"stopped", with([](auto& i) { i.playing = false; }), 0},
        {"stopped, field mode 0", with([](auto& i) { i.playing = false, i.fieldMode = 0; }), 2},
        {"CIF picture", with([](auto& i) { i.pictureWidth = 352, i.pictureHeight = 288; }), 0},
        {"no stretching", with([](auto& i) { i.canStretch = false; }), 0},
        {"decoder cannot reduce", with([](auto& i) { i.decoderCanReduce = false; }), 0},
        {"width not a multiple of 4", with([](auto& i) { i.pictureWidth = 718; }), 0},
        {"height not a multiple of 4", with([](auto& i) { i.pictureHeight = 574; }), 0},
        {"height not a multiple of 4, converting",
         with([](auto& i) { i.pictureHeight = 574, i.canConvertColour = true; }), 1},
        {"post-processing through the overlay",
         with([](auto& i) { i.postProcessing = true, i.usesDirectDraw = true; }), 0},
        {"post-processing without overlay permission",
         with([](auto& i) { i.postProcessing = true, i.usesDirectDraw = true, i.overlayAllowed = false; }), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseStreamReduction(c.in), c.expect) << c.name;
}

// The track player's pictures: reduced only on a client of at most half the
// picture's size both ways.
TEST(StreamPresent, TrackScaleMode)
{
    struct Case {
        const char* name;
        StreamReductionInput in;
        int32_t expect;
    };
    StreamReductionInput base;
    base.pictureWidth = 704;
    base.pictureHeight = 576;
    base.clientRight = 352;
    base.clientBottom = 288;
    base.canStretch = true;
    auto with = [&](auto change) {
        StreamReductionInput in = base;
        change(in);
        return in;
    };
    // Half of 704 x 576 is 352 x 288 and the limit is inclusive, so 353 or 289 already gives 0.
    // For widths of 706 and heights of 578 the client still fits into the half size (353 and 289),
    // so those rows depend on the multiple-of-4 rule alone.
    const Case cases[] = {
        {"half the size both ways", base, 2},
        {"colour conversion gives half height", with([](auto& i) { i.canConvertColour = true; }), 1},
        {"an overlay gives half height", with([](auto& i) { i.hasOverlay = true; }), 1},
        {"one pixel wider than half", with([](auto& i) { i.clientRight = 353; }), 0},
        {"one pixel higher than half", with([](auto& i) { i.clientBottom = 289; }), 0},
        {"empty client", with([](auto& i) { i.clientRight = 0, i.clientBottom = 0; }), 2},
        {"no stretching", with([](auto& i) { i.canStretch = false; }), 0},
        {"width not a multiple of 4", with([](auto& i) { i.pictureWidth = 706; }), 0},
        {"height not a multiple of 4", with([](auto& i) { i.pictureHeight = 578; }), 0},
        {"height not a multiple of 4, converting",
         with([](auto& i) { i.pictureHeight = 578, i.canConvertColour = true; }), 1},
        {"stopped and field mode make no difference", with([](auto& i) { i.fieldMode = 1, i.playing = false; }), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTrackScaleMode(c.in), c.expect) << c.name;
}

std::vector<GopFrameEntry> entriesAt(std::initializer_list<int64_t> times)
{
    std::vector<GopFrameEntry> v;
    for (int64_t t : times) {
        GopFrameEntry e;
        e.timeMs = t;
        // Marks the entry so that it can be recognised later: 200 fits a byte unchanged, and bytes
        // 180 and 181 make 0x1234, low byte first.
        e.block[0] = static_cast<uint8_t>(t);
        e.block[180] = 0x34;
        e.block[181] = 0x12;
        v.push_back(e);
    }
    return v;
}

TEST(StreamPresent, DualHeadListByGopNumberStep)
{
    struct Case {
        int64_t last;
        int64_t number;
        uint8_t backwardsBefore;
        uint8_t expectBackwards;
        uint8_t expectReset;
        size_t expectSize; // the list held 2 records before
    };
    // Here d is the new GOP number minus the last one. Steps of -1, 0 and 1 add to the list; a
    // larger step empties it first and sets reset, but leaves the direction as it was.
    const Case cases[] = {
        {7, 8, 1, 0, 0, 5}, // d = 1: forward
        {7, 6, 0, 1, 0, 5}, // d = -1: backward
        {7, 7, 1, 1, 0, 5}, // d = 0: same direction
        {7, 9, 1, 1, 1, 3}, // jump: list emptied
        {7, 2, 0, 0, 1, 3},
        {-1, 4, 1, 1, 1, 5}, // no last number: nothing changes
    };
    for (const Case& c : cases) {
        std::vector<ox::PictureListEntry> list(2);
        list[0].timeMs = 50;
        list[1].timeMs = 250;
        uint8_t backwards = c.backwardsBefore;
        // Starts at 1, so that a neighbouring step has to clear it and the row without a last
        // number has to leave it alone.
        uint8_t reset = 1;
        int64_t last = c.last;
        // The times come in unsorted and have to be merged with the records at 50 and 250, giving
        // 50, 100, 200, 250, 300, or 100, 200, 300 after a jump. The last number is updated in
        // each case, jumps included.
        UpdateDualHeadList({&list, &backwards, &reset}, last, c.number, entriesAt({300, 100, 200}));
        EXPECT_EQ(last, c.number);
        EXPECT_EQ(backwards, c.expectBackwards) << c.number;
        EXPECT_EQ(reset, c.expectReset) << c.number;
        ASSERT_EQ(list.size(), c.expectSize) << c.number;
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_LE(list[i - 1].timeMs, list[i].timeMs);
        const auto it = std::find_if(list.begin(), list.end(), [](auto& r) { return r.timeMs == 200; });
        ASSERT_NE(it, list.end());
        EXPECT_EQ(it->parameters[0], 200);
        EXPECT_EQ(it->value, 0x1234);
    }
}

TEST(StreamPresent, PreRollSkipsLeadingKindFourEntries)
{
    auto gop = [](std::initializer_list<std::pair<uint32_t, int64_t>> kinds) {
        std::vector<GopFrameEntry> v;
        for (auto [kind, time] : kinds) {
            GopFrameEntry e;
            e.kind = kind;
            e.timeMs = time;
            v.push_back(e);
        }
        return v;
    };
    // Two kind 4 entries directly follow the key picture with times before its 100, which gives 2.
    // The one at 140 is later than the key picture and comes after another kind, so it does not
    // count.
    const auto open = gop({{1, 100}, {4, 20}, {4, 60}, {2, 220}, {4, 140}});
    EXPECT_EQ(PreRollPosition(0, true, open), 2);
    EXPECT_EQ(PreRollPosition(0, false, open), 0);
    EXPECT_EQ(PreRollPosition(3, true, open), 3);
    EXPECT_EQ(PreRollPosition(0, true, gop({{2, 100}, {4, 20}})), 0);  // first not a key picture
    EXPECT_EQ(PreRollPosition(0, true, gop({{1, 100}, {4, 120}})), 0); // later B pictures stay
    EXPECT_EQ(PreRollPosition(0, true, {}), 0);
}

TEST(StreamPresent, DebugTexts)
{
    auto texts = [](StreamDebugInput in) {
        std::vector<std::string> out;
        for (const StreamStatusText& t : StreamDebugTexts(in))
            out.push_back(t.text);
        return out;
    };
    // One input is changed step by step, so earlier settings stay in force: sound state 1 gives
    // "NA" even though the missing channel alone gave "No Sound".
    StreamDebugInput in;
    in.pendingGops = 3;
    in.dropCount = 7;
    EXPECT_EQ(texts(in), (std::vector<std::string>{"Buf: 3", "DC: 7"})); // stopped: no sound line
    in.playing = true;
    in.hasChannel = true;
    in.channelHasBuffer = true;
    EXPECT_EQ(texts(in)[1], "Sound: OK");
    in.channelHasBuffer = false;
    EXPECT_EQ(texts(in)[1], "Sound: No StrBuf");
    in.hasChannel = false;
    EXPECT_EQ(texts(in)[1], "Sound: No Sound");
    in.soundState = 1;
    EXPECT_EQ(texts(in)[1], "Sound: NA");
    in.soundState = 2;
    in.network = true;
    in.netBufferedPictures = 14;
    in.netLastAdjustMs = 35;
    EXPECT_EQ(texts(in)[1], "Sound: Drop (14 / 35 ms)");
    const auto all = StreamDebugTexts(in);
    // Lines are 15 apart. While playing, the sound line takes index 1 and moves the DC line to
    // index 2.
    EXPECT_EQ(all[0].y, 20);
    EXPECT_EQ(all[1].y, 35);
    EXPECT_EQ(all[1].colour, 0x00FF00u);
    EXPECT_EQ(all[2].y, 50);
    EXPECT_EQ(all[2].colour, 0xFFFF00u);
}

TEST(StreamPresent, FpsMeterWeighsRecentPresentations)
{
    int64_t last = 0;
    double count = 0, time = 0, rate = 0;
    for (int i = 0; i < 200; ++i)
        rate = StreamFpsTick(last, count, time, 1000 + i * 40);
    EXPECT_NEAR(rate, 25.0, 0.2);
    // The first run ended at 1000 + 199 * 40 = 8960, so the change to 20 ms comes without a pause.
    // A plain mean over both runs would be about 33 (400 pictures in 12 s); getting near 50 needs
    // the older pictures to lose their weight.
    for (int i = 0; i < 200; ++i)
        rate = StreamFpsTick(last, count, time, 9000 + i * 20);
    EXPECT_NEAR(rate, 50.0, 0.5);
}

} // namespace

}  // namespace picture_info_test
