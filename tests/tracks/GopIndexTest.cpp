/*
 * Feeds hand-made picture records to CGopIndex::buildFrameList and compares the description, the
 * frame entries and the payload pointers with values worked out by hand. gopRecord lays out a
 * consistent record and lets a test falsify header fields afterwards; build runs the parser and
 * gathers its outputs in one struct. The later tests cover the raw dump, whose switch and files
 * are shared by the whole process. They therefore use a temporary data home and a guard that turns
 * the dump off and runs one more build, since it is that build which closes the files.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "support/TestSupport.h"
#include "tracks/records/GopIndex.h"

namespace gop_index_test {

using namespace recwrite;

namespace {

// Milliseconds between the starts of 1601 and 1970. Records carry times counted from 1970, while
// the parsed times count from 1601.
constexpr int64_t kEpochMs = 11644473600000LL;

// The table fields the tests vary; gopRecord writes the rest of an entry as zeros.
struct TableRecord {
    uint32_t offset, sequence, length;
    uint64_t time1970;
    uint16_t kindCode;
};

// A GOP record: header, frame table at 512, tagged list, data. `adjust` may
// change header fields after the offsets are laid out.
std::vector<uint8_t> gopRecord(ExtHeader h, const std::vector<TableRecord>& table, const std::vector<uint8_t>& list,
                               const std::vector<uint8_t>& data,
                               const std::function<void(ExtHeader&)>& adjust = nullptr)
{
    std::vector<uint8_t> body;
    ox::ByteWriter w(body);
    for (const TableRecord& t : table) {
        w.u32(t.offset);
        w.u32(t.sequence);
        w.u32(t.length);
        w.u64(t.time1970);
        w.zeros(12);
        w.u16(t.kindCode);
        // The fields written above take 34 bytes. For a smaller record size the difference would
        // be negative, hence the test before subtracting.
        w.zeros(h.recordSize > 34 ? h.recordSize - 34u : 0u);
    }
    h.tableOffset = 512;
    h.frameCount = static_cast<uint32_t>(table.size());
    // Each offset is read from the body's size just before its part is appended. With three
    // 36-byte entries the list starts at 512 + 108 = 620.
    h.listOffset = static_cast<uint16_t>(512 + body.size());
    h.listLength = static_cast<uint16_t>(list.size());
    w.bytes(list.data(), list.size());
    h.dataOffset = static_cast<uint16_t>(512 + body.size());
    w.bytes(data.data(), data.size());
    // Runs after the body is complete, so a changed field contradicts the real layout and leaves
    // the record's size alone.
    if (adjust)
        adjust(h);
    std::vector<uint8_t> frame = writeExtHeader(h);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Three frames of 10 bytes each, back to back.
std::vector<TableRecord> threeFrames(uint16_t k0 = 1, uint16_t k1 = 2, uint16_t k2 = 3)
{
    // Sequence numbers 7 to 9, times 40 ms apart, and offsets that cover thirtyBytes exactly.
    return {{0, 7, 10, 1000, k0}, {10, 8, 10, 1040, k1}, {20, 9, 10, 1080, k2}};
}

std::vector<uint8_t> thirtyBytes()
{
    std::vector<uint8_t> d(30);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<uint8_t>(i);
    return d;
}

struct Built {
    int result;
    GopDescription description;
    GopPayload payload;
    std::vector<GopFrameEntry> entries;
};

// The payload pointers lead into the given frame, so they are of use only while it lives. Several
// tests pass a temporary and look at the entries and the description alone.
Built build(CGopIndex& index, const std::vector<uint8_t>& frame)
{
    Built b;
    b.payload.entries = &b.entries;
    b.result = index.buildFrameList(b.description, b.payload, frame.data(), frame.size());
    return b;
}

using oxtest::ScopedTimeZone;

} // namespace

TEST(GopIndex, FixedHeaderIsNoGop)
{
    // A fixed header parses as a picture but has no frame table, which is reported by its own
    // result and not as a parse error.
    CGopIndex index;
    Built b = build(index, withData(writeFixedHeader(FixedHeader()), {1, 2, 3}));
    EXPECT_EQ(b.result, kPictureNoFrame);
    EXPECT_TRUE(b.entries.empty());
    // Parse errors are passed on unchanged.
    ExtHeader h;
    h.spoilCrc = true;
    EXPECT_EQ(build(index, writeExtHeader(h)).result, kPictureCrcMismatch);
    EXPECT_EQ(build(index, std::vector<uint8_t>(100, 0)).result, kPictureNoHeader);
}

TEST(GopIndex, DescriptionAndFrameNumbers)
{
    ExtHeader h;
    h.gopPosition = 10;
    h.pictureNumber = 100;
    h.firstNumber = 90;
    h.lastNumber = 120;
    // Read as a signed byte, 200 becomes 200 - 256 = -56. In the same way 0xFFFE becomes -2 as a
    // signed 16-bit value.
    h.camera = 200;        // sign-extended
    h.pictureType = 0xFFFE; // sign-extended
    h.sourceValue = 0xABCD;
    h.frameMask = 0x5;
    h.formatCode = '2';
    h.variant = 0;
    h.cameraName = "Hof";
    h.deviceName = "Rec 1";
    h.setup = {9, 8, 7};
    CGopIndex index;
    std::vector<uint8_t> frame = gopRecord(h, threeFrames(), ListWriter().bytes(), thirtyBytes());

    // Filled by hand and not through build, so that the spare fields can be preset: the parser has
    // to leave them alone.
    Built b;
    b.description.spare1 = 11;
    b.description.spare2 = 22;
    b.payload.entries = &b.entries;
    b.result = index.buildFrameList(b.description, b.payload, frame.data(), frame.size());
    ASSERT_EQ(b.result, kGopBuilt);
    const GopDescription& d = b.description;
    EXPECT_EQ(d.firstFrame, 0);
    // The numbers 90 to 120 are 31 GOPs of three frames, so frames run from 0 to 31 * 3 - 1 = 92.
    // This GOP is the tenth after the first and starts at frame 30.
    EXPECT_EQ(d.lastFrame, 92);
    EXPECT_EQ(d.cameraNumber, -56);
    EXPECT_EQ(d.pictureType, -2);
    EXPECT_EQ(d.cameraName, "Hof");
    EXPECT_EQ(d.deviceName, "Rec 1");
    EXPECT_EQ(d.isVariant0, 1);
    EXPECT_EQ(d.fourCC, ox::fourCC("MPG2"));
    EXPECT_EQ(d.gopPosition, 10u);
    EXPECT_EQ(d.sourceValue, 0xABCDu);
    EXPECT_EQ(d.firstNumber, 90u);
    EXPECT_EQ(d.frameMask, 0x5u);
    EXPECT_EQ(d.spare1, 11);
    EXPECT_EQ(d.spare2, 22u);
    EXPECT_EQ(d.minSequence, 7u);
    EXPECT_EQ(d.maxSequence, 9u);
    EXPECT_TRUE(d.isComplete);
    ASSERT_EQ(b.entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.entries[i].frameNumber, 30 + i);
        EXPECT_EQ(b.entries[i].index, uint32_t(i));
        EXPECT_EQ(b.entries[i].position, 10 * i);
        EXPECT_EQ(b.entries[i].length, 10u);
        EXPECT_EQ(b.entries[i].sequence, 7u + i);
    }
    // The payload and set-up block point into the frame.
    EXPECT_EQ(b.payload.data, frame.data() + frame.size() - 30);
    EXPECT_EQ(b.payload.dataLength, 30);
    EXPECT_EQ(b.payload.setupData, frame.data() + 286);
    EXPECT_EQ(b.payload.setupLength, 3);
    EXPECT_EQ(std::memcmp(b.payload.setupData, "\x09\x08\x07", 3), 0);
    EXPECT_EQ(index.pictureCursor, 0);
}

TEST(GopIndex, FourCCOfEveryFormatCode)
{
    struct Case {
        uint8_t code;
        const char* fourCC;
    };
    for (Case c : {Case{'2', "MPG2"}, Case{'4', "MPG4"}, Case{'j', "MJPG"}, Case{'h', "H264"}}) {
        SCOPED_TRACE(c.fourCC);
        ExtHeader h;
        h.formatCode = c.code;
        CGopIndex index;
        // An empty table is still a valid GOP. It is not complete, and its last frame is one less
        // than zero frames, which is -1.
        Built b = build(index, gopRecord(h, {}, ListWriter().bytes(), {}));
        ASSERT_EQ(b.result, kGopBuilt);
        EXPECT_EQ(b.description.fourCC, ox::ByteReader(c.fourCC, 4).u32());
        // No frames: nothing to count.
        EXPECT_FALSE(b.description.isComplete);
        EXPECT_EQ(b.description.minSequence, 0u);
        EXPECT_EQ(b.description.lastFrame, -1);
    }
}

TEST(GopIndex, EntryKinds)
{
    struct Case {
        uint16_t code;
        uint32_t kind;
    };
    // Codes are compared whole and not as bit flags: 1025 contains the bits of 1024 and 1, yet
    // falls to kind 4 like other unknown codes.
    const Case cases[] = {{1, 1}, {1024, 1}, {2, 2}, {2048, 2}, {3, 4}, {0, 4}, {1025, 4}, {0xFFFF, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CGopIndex index;
        Built b = build(index, gopRecord(ExtHeader(), {{0, 1, 30, 0, c.code}}, ListWriter().bytes(), thirtyBytes()));
        ASSERT_EQ(b.result, kGopBuilt);
        EXPECT_EQ(b.entries.at(0).kind, c.kind);
    }
}

TEST(GopIndex, SequenceNumbersAndCompleteness)
{
    struct Case {
        uint32_t s0, s1, s2;
        uint32_t min, max;
        bool complete;
    };
    // Three frames are complete when lowest and highest number span exactly three: 7 to 9 does in
    // any order, 7 to 10 spans four. A run that wraps past 0xFFFFFFFF does not count as complete.
    const Case cases[] = {
        {7, 8, 9, 7, 9, true},
        {7, 9, 10, 7, 10, false},
        {9, 7, 8, 7, 9, true},
        {0xFFFFFFFF, 0, 1, 0, 0xFFFFFFFF, false}, // compared unsigned
    };
    for (const Case& c : cases) {
        CGopIndex index;
        std::vector<TableRecord> t = threeFrames();
        t[0].sequence = c.s0;
        t[1].sequence = c.s1;
        t[2].sequence = c.s2;
        Built b = build(index, gopRecord(ExtHeader(), t, ListWriter().bytes(), thirtyBytes()));
        ASSERT_EQ(b.result, kGopBuilt);
        EXPECT_EQ(b.description.minSequence, c.min);
        EXPECT_EQ(b.description.maxSequence, c.max);
        EXPECT_EQ(b.description.isComplete, c.complete);
    }
}

// A 2020 item becomes the block of the frame its 2042 item names: its 10020
// data under 2140, then the other items (2042 and 10000 left out) under 2130.
TEST(GopIndex, FrameBlocks)
{
    ListWriter item;
    item.addU16(2042, 1).addText(10020, "data").addText(10000, "dropped").addU16(2173, 5).addText(3, "x");
    // Without a 2042 item there is no frame to attach the block to, so this one is discarded.
    ListWriter noIndex;
    noIndex.addText(10020, "orphan");
    ListWriter list;
    // The 2042 item outside the 2020 items is not a frame index; 77 would be out of range for
    // three frames.
    list.addU16(2042, 77).addList(2020, item).addList(2020, noIndex);

    CGopIndex index;
    Built b = build(index, gopRecord(ExtHeader(), threeFrames(), list.bytes(), thirtyBytes()));
    ASSERT_EQ(b.result, kGopBuilt);
    ASSERT_EQ(b.entries.size(), 3u);

    ListWriter rest;
    rest.addU16(2173, 5).addText(3, "x");
    ListWriter expected;
    expected.addText(2140, "data").addList(2130, rest);
    std::vector<uint8_t> block = expected.bytes();
    // A block has a fixed size, and the part behind its items is zero.
    block.resize(GopFrameEntry::kBlockSize, 0);
    EXPECT_EQ(std::vector<uint8_t>(b.entries[1].block.begin(), b.entries[1].block.end()), block);
    std::array<uint8_t, GopFrameEntry::kBlockSize> zeros{};
    EXPECT_EQ(b.entries[0].block, zeros);
    EXPECT_EQ(b.entries[2].block, zeros);
    EXPECT_TRUE(index.frameBlocks.empty()); // taken by the entries
    EXPECT_EQ(index.blockIndex, -1);          // the last 2020 item had no index
    EXPECT_TRUE(index.infoTexts.empty());
}

// A block longer than 182 bytes is cut; a later block for the same frame wins.
TEST(GopIndex, LongAndRepeatedBlocks)
{
    ListWriter first;
    first.addU16(2042, 0).addText(10020, "first");
    ListWriter second;
    // 300 letters and a closing zero byte make a stored length of 301. The length keeps that value
    // although the block is cut, so a reader of the block has to limit itself to kBlockSize: 4
    // bytes of item header and 178 letters remain.
    second.addU16(2042, 0).addText(10020, std::string(300, 'L'));
    ListWriter list;
    list.addList(2020, first).addList(2020, second);
    CGopIndex index;
    Built b = build(index, gopRecord(ExtHeader(), threeFrames(), list.bytes(), thirtyBytes()));
    ASSERT_EQ(b.result, kGopBuilt);
    ox::ByteReader r(b.entries[0].block.data(), GopFrameEntry::kBlockSize);
    EXPECT_EQ(r.u16(), 301);
    EXPECT_EQ(r.u16(), 2140);
    EXPECT_EQ(b.entries[0].block[GopFrameEntry::kBlockSize - 1], 'L');
}

// Frame times: version 1 takes them as they are; from version 2 on, the
// recorder's zone offset less this computer's present one is added.
TEST(GopIndex, FrameTimeBase)
{
    struct Case {
        const char* zone;
        uint16_t version;
        int32_t zoneSeconds;
        int64_t shiftMs;
    };
    // The shift is the recorder's offset minus the computer's. POSIX zone names count westwards,
    // so EST5 is -5 h and the last case gives 1 h - (-5 h) = 6 h; CET-1 is +1 h, and a recorder at
    // 0 gives -1 h.
    const Case cases[] = {
        {"UTC0", 1, 3600, 0},
        {"UTC0", 0x0101, 3600, 0},          // only the low byte of the version counts
        {"UTC0", 2, 3600, 3600000},
        {"UTC0", 0x0102, -1800, -1800000},
        {"CET-1", 2, 3600, 0},              // zone offset equal to the computer's
        {"CET-1", 1, 0, 0},
        {"CET-1", 3, 0, -3600000},
        {"EST5", 2, 3600, 6 * 3600000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " version " + std::to_string(c.version));
        // Made anew for each case, as the zone has to be in place before the build.
        ScopedTimeZone tz(c.zone);
        ExtHeader h;
        h.version = c.version;
        h.zoneSeconds = c.zoneSeconds;
        CGopIndex index;
        Built b = build(index, gopRecord(h, threeFrames(), ListWriter().bytes(), thirtyBytes()));
        ASSERT_EQ(b.result, kGopBuilt);
        EXPECT_EQ(b.entries[0].timeMs, 1000 + kEpochMs + c.shiftMs);
        EXPECT_EQ(b.entries[2].timeMs, 1080 + kEpochMs + c.shiftMs);
    }
}

// The header's picture time and the frame times of the same GOP use
// different bases: for the same 1970-based value T, the picture time is
// T - zone - 1 h, the frame time of version 1 is T, and from version 2 on it
// is T + zone - this computer's offset.
TEST(GopIndex, PictureTimeAndFrameTimesUseDifferentBases)
{
    // Makes this computer's offset zero, so that what remains comes from the header's zone alone.
    ScopedTimeZone tz("UTC0");
    const uint64_t t = 1709640001250ull;
    for (uint16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        ExtHeader h;
        h.version = version;
        h.timeMs1970 = t;
        h.zoneSeconds = 3600;
        std::vector<TableRecord> table = {{0, 1, 30, t, 1}};
        CGopIndex index;
        Built b = build(index, gopRecord(h, table, ListWriter().bytes(), thirtyBytes()));
        ASSERT_EQ(b.result, kGopBuilt);
        // One hour for zoneSeconds and one fixed hour, for both versions.
        EXPECT_EQ(index.timeMs, int64_t(t) + kEpochMs - 3600000 - 3600000);
        int64_t frameShift = version >= 2 ? 3600000 : 0;
        EXPECT_EQ(b.entries[0].timeMs, int64_t(t) + kEpochMs + frameShift);
        // The gap is 2 h for version 1, where only the picture time moves, and 3 h for version 2,
        // where the frame time moves the other way as well.
        EXPECT_EQ(b.entries[0].timeMs - index.timeMs, 2 * 3600000 + frameShift);
    }
}

TEST(GopIndex, UnitLength)
{
    std::vector<uint8_t> data(49, 0);
    // The value at byte 28 is returned less 4096: 5000 gives 904.
    ox::ByteWriter(data.data() + 28, 4).u32(5000);
    // More than 48 bytes are needed, although the value itself ends at byte 32.
    EXPECT_EQ(CGopIndex::unitLength(data.data(), 48), -1);
    EXPECT_EQ(CGopIndex::unitLength(data.data(), 49), 904);
    EXPECT_EQ(CGopIndex::unitLength(nullptr, 100), -1);
    ox::ByteWriter(data.data() + 28, 4).u32(0);
    // A value below 4096 gives a negative length that is passed on as it is, so -1 is not the only
    // negative result.
    EXPECT_EQ(CGopIndex::unitLength(data.data(), 49), -4096);

    std::vector<uint8_t> payload(48, 0);
    CGopIndex index;
    Built b = build(index, gopRecord(ExtHeader(), {{0, 1, 48, 0, 1}}, ListWriter().bytes(), payload));
    ASSERT_EQ(b.result, kGopBuilt);
    // A payload too short for a unit length does not stop the GOP from being built.
    EXPECT_EQ(b.description.unitLength, -1);
}

// With a data base the positions point into a track, not into the payload.
TEST(GopIndex, DataBaseMovesPositions)
{
    ExtHeader h;
    // Any base other than 0 makes a position base + offset. The bytes are then not expected in
    // this record, so the check against its payload does not apply.
    h.dataBase = 1ull << 40;
    std::vector<TableRecord> t = threeFrames();
    t[2].offset = 5000000; // outside the payload, but inside the track
    CGopIndex index;
    Built b = build(index, gopRecord(h, t, ListWriter().bytes(), thirtyBytes()));
    ASSERT_EQ(b.result, kGopBuilt);
    EXPECT_EQ(b.entries[1].position, (int64_t(1) << 40) + 10);
    EXPECT_EQ(b.entries[2].position, (int64_t(1) << 40) + 5000000);
}

// Everything the header points at is checked against the frame; a refused GOP
// leaves the caller's description and entries as they were.
TEST(GopIndex, OffsetsCheckedAgainstFrame)
{
    // The function adjust falsifies the finished header, while table changes the entries before
    // they are written; a null function leaves its part as built.
    struct Case {
        const char* name;
        std::function<void(ExtHeader&)> adjust;
        std::function<void(std::vector<TableRecord>&)> table;
        int result;
    };
    // Some accepted cases set a data base because the moved table or changed record size makes
    // other bytes read as entries, whose offsets would fail the payload check. The count 119304647
    // is chosen by its product: times 36 it is 4294967292, and adding the table offset 512 in 32
    // bits would wrap to 508, which looks as if it fitted. The sum therefore needs 64 bits.
    const Case cases[] = {
        {"as built", nullptr, nullptr, kGopBuilt},
        {"record size 33", [](ExtHeader& h) { h.recordSize = 33; }, nullptr, kGopRecordSizeTooSmall},
        {"record size 0", [](ExtHeader& h) { h.recordSize = 0; }, nullptr, kGopRecordSizeTooSmall},
        {"record size 34", [](ExtHeader& h) { h.recordSize = 34; h.dataBase = 1; }, nullptr, kGopBuilt},
        // The frame is 654 bytes; a table of 3 × 36 bytes fits from 546 on.
        {"table one byte past the end", [](ExtHeader& h) { h.tableOffset = 547; h.dataBase = 1; }, nullptr,
         kGopTablePastFrame},
        {"table ending at the frame's end", [](ExtHeader& h) { h.tableOffset = 546; h.dataBase = 1; }, nullptr,
         kGopBuilt},
        {"table offset past the frame", [](ExtHeader& h) { h.tableOffset = 0xFFFF; }, nullptr, kGopTablePastFrame},
        {"frame count huge", [](ExtHeader& h) { h.frameCount = 0xFFFFFFFF; }, nullptr, kGopTablePastFrame},
        {"frame count 119 million", [](ExtHeader& h) { h.frameCount = 119304647; }, nullptr, kGopTablePastFrame},
        {"data offset at the end", [](ExtHeader& h) { h.dataOffset = static_cast<uint16_t>(512 + 3 * 36 + 4 + 30); },
         [](std::vector<TableRecord>& t) { for (auto& r : t) r.length = 0, r.offset = 0; }, kGopBuilt},
        {"data offset past the end", [](ExtHeader& h) { h.dataOffset = static_cast<uint16_t>(512 + 3 * 36 + 4 + 31); },
         nullptr, kGopDataPastFrame},
        {"frame data one byte past the payload", nullptr, [](std::vector<TableRecord>& t) { t[2].length = 11; },
         kGopFramePastPayload},
        {"frame offset past the payload", nullptr, [](std::vector<TableRecord>& t) { t[1].offset = 0xFFFFFFF0; },
         kGopFramePastPayload},
        {"frame length huge", nullptr, [](std::vector<TableRecord>& t) { t[0].length = 0xFFFFFFFF; },
         kGopFramePastPayload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TableRecord> t = threeFrames();
        if (c.table)
            c.table(t);
        std::vector<uint8_t> frame = gopRecord(ExtHeader(), t, ListWriter().bytes(), thirtyBytes(), c.adjust);
        // Holds for each case, since the changes touch values and not the number of entries. It is
        // the 654 bytes on which the limits above are based.
        ASSERT_EQ(frame.size(), 512u + 3 * 36 + 4 + 30);
        CGopIndex index;
        Built b;
        // Marks the outputs, so that a refused build which had already written to them would be
        // noticed.
        b.description.cameraNumber = 99;
        b.entries.resize(1);
        b.payload.entries = &b.entries;
        b.result = index.buildFrameList(b.description, b.payload, frame.data(), frame.size());
        EXPECT_EQ(b.result, c.result);
        if (c.result != kGopBuilt) {
            EXPECT_EQ(b.entries.size(), 1u);
            EXPECT_EQ(b.description.cameraNumber, 99);
            EXPECT_EQ(b.payload.data, nullptr);
        }
    }
}

// A tagged list outside the frame is left out; the GOP itself is kept.
TEST(GopIndex, ListPastFrameGivesNoBlocks)
{
    ListWriter item;
    item.addU16(2042, 0).addText(10020, "data");
    ListWriter list;
    list.addList(2020, item);
    // Behind the list only the 30 data bytes follow, so 200 more reach 170 bytes past the end of
    // the frame.
    auto longList = [](ExtHeader& h) { h.listLength = static_cast<uint16_t>(h.listLength + 200); };
    CGopIndex index;
    Built b = build(index, gopRecord(ExtHeader(), threeFrames(), list.bytes(), thirtyBytes(), longList));
    ASSERT_EQ(b.result, kGopBuilt);
    ASSERT_EQ(b.entries.size(), 3u);
    EXPECT_EQ(b.entries[0].block[0], 0);
    EXPECT_FALSE(index.hasExtraTags);
}

TEST(GopIndex, EntryBytesAtFixedOffsets)
{
    // Distinct values per field, so that two fields swapped in the byte layout cannot go
    // unnoticed.
    GopFrameEntry e;
    e.kind = 1;
    e.index = 2;
    e.length = 3;
    e.timeMs = 0x0102030405060708LL;
    e.frameNumber = 9;
    e.position = -1;
    e.crcMismatch = 1;
    e.block[0] = 0xAA;
    e.block[181] = 0xBB;
    e.blockNumber = 0x1122;
    e.dataType = ox::fourCC("MPG4");
    e.sequence = 0xCAFEBABE;
    std::array<uint8_t, GopFrameEntry::kSize> b = e.toBytes();
    ox::ByteReader r(b.data(), b.size());
    // Seeks before each read, which makes the checks below independent of their order and of the
    // gaps between fields.
    auto at = [&](size_t offset) -> ox::ByteReader& {
        r.seek(offset);
        return r;
    };
    EXPECT_EQ(at(0).u32(), 1u);
    EXPECT_EQ(at(4).u32(), 2u);
    EXPECT_EQ(at(8).u32(), 3u);
    // Filler between the 32-bit length and the 64-bit time at 16.
    EXPECT_EQ(at(12).u32(), 0u);
    EXPECT_EQ(at(16).i64(), 0x0102030405060708LL);
    EXPECT_EQ(at(24).i64(), 9);
    EXPECT_EQ(at(32).i64(), -1);
    EXPECT_EQ(at(48).i32(), 1);
    EXPECT_EQ(b[56], 0xAA);
    EXPECT_EQ(b[237], 0xBB);
    // The block takes 182 bytes from 56 to 237, so this 64-bit field starts at an uneven position
    // and has to be read bytewise.
    EXPECT_EQ(at(238).u64(), 0x1122u);
    EXPECT_EQ(at(250).u32(), ox::fourCC("MPG4"));
    EXPECT_EQ(at(254).u32(), 0xCAFEBABEu);

    GopFrameEntry back;
    ox::ByteReader in(b.data(), b.size());
    ASSERT_TRUE(back.readFrom(in));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(back.toBytes(), b);

    GopFrameEntry untouched;
    // One byte short: the read has to fail as a whole and not leave a half-filled entry behind, of
    // which kind would be the first field.
    ox::ByteReader shortReader(b.data(), b.size() - 1);
    EXPECT_FALSE(untouched.readFrom(shortReader));
    EXPECT_TRUE(shortReader.failed());
    EXPECT_EQ(untouched.kind, 0u);
}

// ---- raw dump ----

namespace {
uint32_t u32At(const std::vector<uint8_t>& b, size_t offset)
{
    ox::ByteReader r(b.data() + offset, 4);
    return r.u32();
}

// One frame that fills the payload with a single byte value, so the dump shows which GOP a byte
// came from and where its block ends.
std::vector<uint8_t> dumpGop(uint8_t fill, size_t dataBytes)
{
    ExtHeader h;
    h.setup = {0x51, 0x52, 0x53, 0x54};
    std::vector<uint8_t> data(dataBytes, fill);
    return gopRecord(h, {{0, 1, static_cast<uint32_t>(dataBytes), 0, 1}}, ListWriter().bytes(), data);
}

// The extra build is needed because the switch alone leaves the files open. Tests declare this
// guard after the data home, so it runs before the home goes away.
struct DumpOff {
    ~DumpOff()
    {
        CGopIndex::setRawDump(false);
        CGopIndex index;
        build(index, dumpGop(0, 1)); // closes the files
    }
};
}

TEST(GopIndex, RawDumpOfTwoGops)
{
    oxtest::ScopedDataHome home;
    DumpOff off;
    CGopIndex index;
    // The switch outlives a single test, so this also depends on earlier tests having turned it
    // off.
    ASSERT_FALSE(CGopIndex::rawDumpEnabled());
    build(index, dumpGop(1, 5)); // switch off: nothing
    EXPECT_FALSE(std::filesystem::exists(home.path() / "stream.idx"));

    CGopIndex::toggleRawDump();
    ASSERT_TRUE(CGopIndex::rawDumpEnabled());
    ASSERT_EQ(build(index, dumpGop(2, 6)).result, kGopBuilt);
    // Continues the files begun through index: the set-up block is not written a second time.
    CGopIndex other; // the dump is process-wide
    ASSERT_EQ(build(other, dumpGop(3, 7)).result, kGopBuilt);
    CGopIndex::toggleRawDump();
    build(index, dumpGop(4, 8)); // closes, dumps nothing

    std::vector<uint8_t> idx = oxtest::readFile((home.path() / "stream.idx").string());
    std::vector<uint8_t> dat = oxtest::readFile((home.path() / "stream.dat").string());
    // Three 32-bit lengths: the set-up block, then the two GOPs dumped while the switch was on.
    ASSERT_EQ(idx.size(), 12u);
    EXPECT_EQ(u32At(idx, 0), 4u);
    EXPECT_EQ(u32At(idx, 4), 6u);
    EXPECT_EQ(u32At(idx, 8), 7u);
    std::vector<uint8_t> expected = {0x51, 0x52, 0x53, 0x54};
    expected.insert(expected.end(), 6, 2);
    expected.insert(expected.end(), 7, 3);
    EXPECT_EQ(dat, expected);
}

// When the files cannot be created, nothing is dumped until the switch has
// been turned off and on again; the builds themselves succeed.
TEST(GopIndex, RawDumpThatCannotStart)
{
    oxtest::ScopedDataHome home;
    DumpOff off;
    std::filesystem::create_directory(home.path() / "stream.dat"); // a folder where the file should go
    CGopIndex index;
    CGopIndex::setRawDump(true);
    EXPECT_EQ(build(index, dumpGop(1, 5)).result, kGopBuilt);
    std::filesystem::remove(home.path() / "stream.dat");
    // The obstacle is gone, but the failed start is remembered and not tried again for each GOP.
    EXPECT_EQ(build(index, dumpGop(2, 5)).result, kGopBuilt);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "stream.dat"));

    // No build runs in between; the change of the switch is enough to allow a new attempt.
    CGopIndex::setRawDump(false);
    CGopIndex::setRawDump(true);
    EXPECT_EQ(build(index, dumpGop(3, 5)).result, kGopBuilt);
    CGopIndex::setRawDump(false);
    build(index, dumpGop(4, 5));
    std::vector<uint8_t> idx = oxtest::readFile((home.path() / "stream.idx").string());
    // Set-up block and one GOP: the two that arrived after the failure are not made up for.
    ASSERT_EQ(idx.size(), 8u);
    EXPECT_EQ(u32At(idx, 4), 5u);
    EXPECT_EQ(oxtest::readFile((home.path() / "stream.dat").string()).back(), 3);
}

// Receiving threads of several splits dump at once: every block lands whole.
TEST(GopIndex, RawDumpFromSeveralThreads)
{
    oxtest::ScopedDataHome home;
    DumpOff off;
    CGopIndex::setRawDump(true);
    constexpr int kThreads = 4, kGops = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The index is not shared between threads, so what they compete for is the dump alone.
            CGopIndex index;
            for (int g = 0; g < kGops; ++g)
                build(index, dumpGop(static_cast<uint8_t>(t + 1), 10 + t));
        });
    for (auto& th : threads)
        th.join();
    // Only after the joins, or GOPs still being built would be missing from the files.
    CGopIndex::setRawDump(false);
    CGopIndex index;
    build(index, dumpGop(0, 1));

    std::vector<uint8_t> idx = oxtest::readFile((home.path() / "stream.idx").string());
    std::vector<uint8_t> dat = oxtest::readFile((home.path() / "stream.dat").string());
    ASSERT_EQ(idx.size(), 4u * (1 + kThreads * kGops));
    // Starts behind the set-up block, then follows the index through the data. The order of the
    // threads is open, so each block is identified by its first byte.
    size_t pos = u32At(idx, 0);
    for (size_t i = 4; i < idx.size(); i += 4) {
        uint32_t n = u32At(idx, i);
        ASSERT_LE(pos + n, dat.size());
        uint8_t fill = dat[pos];
        EXPECT_EQ(n, 9u + fill);
        // Bytes of another thread inside a block would show up as a different value.
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_EQ(dat[pos + k], fill);
        pos += n;
    }
    // No data may remain that the index does not account for: 4 + 25 * (10 + 11 + 12 + 13) = 1154
    // bytes in all.
    EXPECT_EQ(pos, dat.size());
}

}  // namespace gop_index_test
