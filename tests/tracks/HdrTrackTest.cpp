// Header-and-data tracks: GOP records written as the local writer does
// (create, close, open, append, finish), the files they leave, and reading
// them back GOP by GOP.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "HdrTrackSupport.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/data/TimeStamp.h"
#include "support/TestSupport.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/records/ResultEntry.h"

namespace hdr_track_test {

namespace {

namespace fs = std::filesystem;
using hdrtest::RecordFrame;

// Milliseconds between the Windows file time epoch and the Unix epoch. The tests add it to a
// 1970-based time to get the time the track reports.
constexpr int64_t kEpochMs = 11644473600000LL;

// Like the two readers below, it does not check the range: the caller must make sure that the
// whole field lies inside the buffer.
uint16_t u16At(const std::vector<uint8_t>& b, size_t at)
{
    return ox::ByteReader(b.data() + at, 2).u16();
}
uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return ox::ByteReader(b.data() + at, 4).u32();
}
uint64_t u64At(const std::vector<uint8_t>& b, size_t at)
{
    return ox::ByteReader(b.data() + at, 8).u64();
}
// A new CCrc16 for each call, so no state carries over from one range to the next.
uint16_t crc16(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    return CCrc16().compute(b.data() + at, n);
}

// Fixture with one recording in a temporary directory of its own. The members are initialised in
// the order declared, so dir must stay ahead of path, and path ahead of side. An ASSERT that fails
// in one of the void helpers leaves only that helper; the test that called it runs on.
class HdrTrack : public ::testing::Test {
protected:
    oxtest::TempDir dir;
    std::string path = dir.file("Recording.h264");
    std::string side = path + ".hdr";

    // Creates the track and opens it for appending as the local writer does:
    // create, close, reopen the file, open (the track stayed open).
    void create(CHdrTrackAccess& t, CWinFile& file)
    {
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
        TrackCreateParams p;
        p.blockSizeKb = 1;
        p.pictureCount = 1;
        p.formatCode = ox::fourCC("H264");
        ASSERT_TRUE(t.Create(&file, p));
        t.Close();
        file.Close();
        EXPECT_TRUE(fs::exists(side));
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeReadWrite));
        ASSERT_TRUE(t.Open(&file, 0));
        EXPECT_TRUE(t.CanAppend());
    }
    // Appends one record that must be accepted. The written count covers the payload alone,
    // neither the 8192 header bytes nor the set-up block: a record of 8292 bytes reports 100.
    void write(CHdrTrackAccess& t, const std::vector<uint8_t>& record)
    {
        // Starting at -1 shows up a call that succeeds without setting its outputs.
        int32_t wrapped = -1, written = -1;
        ASSERT_EQ(t.WritePicture(record.data(), static_cast<int32_t>(record.size()), true, &wrapped, &written),
                  eTrackWriteOk);
        EXPECT_EQ(wrapped, 0);
        EXPECT_EQ(written, static_cast<int32_t>(record.size()) - 8192);
    }
    // Runs finishing to its end. It returns a result instead of asserting, so that the caller can
    // stop its own test with ASSERT_TRUE.
    static bool finish(CHdrTrackAccess& t)
    {
        if (!t.BeginFinish())
            return false;
        // The limit turns a finish that never completes into a failed test instead of a hang.
        for (int step = 0; step < 1000 && !t.IsFinished(); ++step)
            if (!t.FinishStep())
                return false;
        return t.IsFinished();
    }
    // Opens the recording for reading only. Tests pass a new track object here, so what it reports
    // comes from the file and not from the writer's state.
    void reopen(CHdrTrackAccess& t, CWinFile& file)
    {
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
        ASSERT_TRUE(t.Open(&file, 0));
    }
};

// The layout of two small GOPs, before and after finishing.
TEST_F(HdrTrack, TwoGopsWhileRecordingAndFinished)
{
    const std::vector<uint8_t> setup(10, 0x5A);
    hdrtest::RecordOptions o;
    const std::vector<uint8_t> first = hdrtest::buildRecord(setup, hdrtest::patternFrames({60, 40}, 1), o);
    o.gopNumber = 1;
    o.firstSequence = 2;
    const std::vector<uint8_t> second = hdrtest::buildRecord({}, hdrtest::patternFrames({200}, 2), o);
    ASSERT_EQ(first.size(), 8192u + 100);
    ASSERT_EQ(second.size(), 8192u + 200);

    // The track keeps working on this file after Open, so the file is declared first and destroyed
    // last.
    CWinFile file;
    CHdrTrackAccess t;
    create(t, file);
    EXPECT_EQ(t.GetPictureCount(), 0);
    write(t, first);
    write(t, second);
    // Three pictures were written, numbered 0 to 2, so the current position is the number the next
    // one would get.
    EXPECT_EQ(t.GetCurrent(), 3);
    EXPECT_EQ(t.GetGopCount(), 2);

    // Side file: the two headers, with the payload offsets and first picture
    // numbers set and both CRCs right.
    const std::vector<uint8_t> headers = oxtest::readFile(side);
    ASSERT_EQ(headers.size(), 2u * 8192);
    // The first record's 10 set-up bytes are stored ahead of its payload, which therefore starts
    // at 10. The second record has no set-up block, so its payload follows at 10 + 100 = 110.
    const uint64_t expectedBase[] = {10, 110};
    const uint64_t expectedFirst[] = {0, 2};
    for (size_t g = 0; g < 2; ++g) {
        std::vector<uint8_t> h(headers.begin() + g * 8192, headers.begin() + (g + 1) * 8192);
        EXPECT_EQ(u64At(h, 68), expectedBase[g]);
        EXPECT_EQ(u64At(h, 372), expectedFirst[g]);
        // The CRC at 6 covers bytes 8 to 511 and the one at 4 covers bytes 8 to 8191. Both start
        // behind the two CRC fields, so storing one does not invalidate the other.
        EXPECT_EQ(u16At(h, 6), crc16(h, 8, 504));
        EXPECT_EQ(u16At(h, 4), crc16(h, 8, 8184));
    }
    std::vector<uint8_t> data = oxtest::readFile(path);
    std::vector<uint8_t> expectedData = setup;
    expectedData.insert(expectedData.end(), first.begin() + 8192, first.end());
    expectedData.insert(expectedData.end(), second.begin() + 8192, second.end());
    EXPECT_EQ(data, expectedData);
    ASSERT_EQ(data.size(), 310u);

    // The side file is gone after this, which is why its headers were read above; they are
    // compared with the copy in the data file below.
    ASSERT_TRUE(finish(t));
    EXPECT_FALSE(fs::exists(side));
    EXPECT_FALSE(t.CanAppend());
    t.Close();
    file.Close();

    // Padded to 512, header area at 512 (A = 1), tail at 512 x (1 + 32).
    data = oxtest::readFile(path);
    // In order: the padded data, two headers, the tail block, and 8 bytes holding the tail's
    // offset.
    ASSERT_EQ(data.size(), 512u + 2 * 8192 + 512 + 8);
    for (size_t i = 310; i < 512; ++i)
        ASSERT_EQ(data[i], 0) << i;
    EXPECT_TRUE(std::equal(headers.begin(), headers.end(), data.begin() + 512));
    const size_t tailAt = 512 * 33;
    EXPECT_EQ(u64At(data, data.size() - 8), tailAt);
    std::vector<uint8_t> tail(data.begin() + tailAt, data.begin() + tailAt + 512);
    // The tail holds two descriptions 96 bytes apart, each with its own CRC: the one at 6 covers
    // bytes 8 to 99, the one at 102 covers bytes 104 to 195.
    EXPECT_EQ(u16At(tail, 6), crc16(tail, 8, 92));
    EXPECT_EQ(u16At(tail, 8), 5);
    EXPECT_EQ(u64At(tail, 16), 2u);
    EXPECT_EQ(u64At(tail, 24), 0u);
    // Counted in blocks of 512: 1 of data, 32 of headers and 1 of tail make 34, the whole file
    // without its last 8 bytes.
    EXPECT_EQ(u64At(tail, 32), 34u);
    EXPECT_EQ(u32At(tail, 48), 163u);
    EXPECT_EQ(u16At(tail, 54), 5);
    EXPECT_EQ(u16At(tail, 56), 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail.data() + 80)), "Recording.h264");
    EXPECT_EQ(u16At(tail, 102), crc16(tail, 104, 92));
    EXPECT_EQ(u16At(tail, 104), 5);
    EXPECT_EQ(u64At(tail, 112), 2u);
    // The header area in the same unit: it starts at block 1 and takes 2 x 8192 / 512 = 32 blocks.
    EXPECT_EQ(u64At(tail, 120), 1u);
    EXPECT_EQ(u64At(tail, 128), 32u);
    EXPECT_EQ(u32At(tail, 144), 163u);
    EXPECT_EQ(u16At(tail, 150), 5);
    EXPECT_EQ(u16At(tail, 152), 8);
    // The picture count sits at the end of the tail block, outside both CRC ranges.
    EXPECT_EQ(u64At(tail, 504), 3u);

    CHdrTrackAccess r;
    reopen(r, file);
    EXPECT_EQ(r.GetPictureCount(), 3);
    EXPECT_EQ(r.GetGopCount(), 2);
    EXPECT_EQ(r.GetHeaderAreaOffset(), 512);
    EXPECT_EQ(r.GetEntry().GetName(), "Recording.h264");
    EXPECT_EQ(r.GetUserData(), -1);
    EXPECT_FALSE(r.CanAppend());

    CResultEntry gop;
    // The later GOP is read first, so the reader has to move forward here and back again for
    // picture 1. The end is exclusive: a GOP holding only picture 2 gives 2 and 3.
    GopSummary s = r.ReadGop(2, gop, false);
    EXPECT_EQ(s.first, 2);
    EXPECT_EQ(s.end, 3);
    ASSERT_EQ(gop.entries.size(), 1u);
    EXPECT_EQ(gop.data.length(), 200);
    EXPECT_TRUE(std::equal(second.begin() + 8192, second.end(), gop.data.data()));
    EXPECT_EQ(gop.setupLength, 0);

    // The same result object is used again, so nothing of the previous GOP may remain in it: the
    // entries go from one to two and the set-up length from 0 to 10.
    s = r.ReadGop(1, gop, true);
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(s.end, 2);
    EXPECT_EQ(s.keyOnly, 1);
    EXPECT_EQ(s.meanInterval, 20); // 40 ms apart, two pictures
    ASSERT_EQ(gop.entries.size(), 2u);
    // Positions count from the start of the GOP's payload, not of the file: the second frame
    // follows the 60 bytes of the first.
    EXPECT_EQ(gop.entries[1].position, 60);
    EXPECT_EQ(gop.setupLength, 10);
    // Only the first setupLength bytes are meaningful, so the comparison stops there.
    EXPECT_EQ(std::vector<uint8_t>(gop.setup.begin(), gop.setup.begin() + 10), setup);
    // 2 GOPs read: 300 data bytes plus the overhead of each read.
    EXPECT_EQ(r.GetMeanPictureSize(), (300 + 2 * 8476) / 3);
}

// A first GOP without a set-up block starts at offset 0 of the data file
// (its header holds data base 0); it reads back like any other.
TEST_F(HdrTrack, FirstGopAtTheStartOfTheDataFile)
{
    CWinFile file;
    CHdrTrackAccess t;
    create(t, file);
    hdrtest::RecordOptions o;
    const std::vector<uint8_t> first = hdrtest::buildRecord({}, hdrtest::patternFrames({30, 20, 10}, 9), o);
    o.gopNumber = 1;
    o.firstSequence = 3;
    const std::vector<uint8_t> second = hdrtest::buildRecord({}, hdrtest::patternFrames({25, 15}, 11), o);
    write(t, first);
    write(t, second);
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();

    CHdrTrackAccess r;
    reopen(r, file);
    CResultEntry gop;
    GopSummary s = r.ReadGop(0, gop, false);
    ASSERT_EQ(gop.loaded, 1);
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(s.end, 3);
    ASSERT_EQ(gop.entries.size(), 3u);
    // The third frame follows 30 + 20 bytes.
    EXPECT_EQ(gop.entries[2].position, 50);
    EXPECT_TRUE(std::equal(first.begin() + 8192, first.end(), gop.data.data()));
    // Picture 4 is the second picture of the GOP that starts at 3; asking for any picture gives
    // the whole GOP around it.
    s = r.ReadGop(4, gop, false);
    EXPECT_EQ(s.first, 3);
    EXPECT_TRUE(std::equal(second.begin() + 8192, second.end(), gop.data.data()));
    // And back again: the window walks down.
    s = r.ReadGop(1, gop, false);
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(r.GetGopIndex(), 0);
}

// One record that WritePicture must refuse, with the result code expected for it.
struct BadRecordCase {
    const char* name;
    int setupLength;   // stored at 284
    int frames;
    int cutTo;         // record length (0: whole)
    // False leaves out create(), so the record goes to a track that was never opened.
    bool sideFile;
    int32_t result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failure messages then show the case name instead of raw bytes.
void PrintTo(const BadRecordCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the fixture's paths and helpers with the test parameter.
class HdrTrackBadRecord : public HdrTrack, public ::testing::WithParamInterface<BadRecordCase> {};

TEST_P(HdrTrackBadRecord, IsRefusedAndNothingIsWritten)
{
    const BadRecordCase& c = GetParam();
    std::vector<size_t> sizes(static_cast<size_t>(c.frames), 16);
    std::vector<uint8_t> record = hdrtest::buildRecord(std::vector<uint8_t>(8, 1), hdrtest::patternFrames(sizes, 3), {});
    // Overwrites only the stored length; the set-up block itself stays 8 bytes long. This way a
    // case can claim a length that buildRecord was not given.
    ox::ByteWriter(record.data() + 284, 2).u16(static_cast<uint16_t>(c.setupLength));
    if (c.cutTo)
        record.resize(static_cast<size_t>(c.cutTo));

    CWinFile file;
    CHdrTrackAccess t;
    if (!c.sideFile) {
        EXPECT_EQ(t.WritePicture(record.data(), static_cast<int32_t>(record.size()), true, nullptr, nullptr),
                  c.result);
        return;
    }
    create(t, file);
    EXPECT_EQ(t.WritePicture(record.data(), static_cast<int32_t>(record.size()), true, nullptr, nullptr), c.result);
    // A refused record must leave the counts alone, or the next good record would get wrong
    // picture numbers.
    EXPECT_EQ(t.GetGopCount(), 0);
    EXPECT_EQ(t.GetPictureCount(), 0);
    t.Close();
    file.Close();
    // create() already made the side file, so it exists, but no header may have reached it.
    EXPECT_EQ(fs::file_size(side), 0u);
}

// The values sit right at the limits: 8191 is one byte less than a header, and 73 is one more than
// the 72 set-up bytes accepted in the test below. Without frames the record is exactly its
// 8192-byte header.
const BadRecordCase kBadRecords[] = {
    {"ShorterThanItsHeader", 8, 2, 8191, true, eTrackWriteFailed},
    {"SetupLongerThanItsField", 73, 2, 0, true, eTrackWriteFailed},
    {"NoPictures", 8, 0, 0, true, eTrackWriteFailed},
    {"NoSideFile", 8, 2, 0, false, eTrackNoSideFile},
};
// GoogleTest needs unique names of letters, digits and underscores here, so the name field of a
// new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Records, HdrTrackBadRecord, ::testing::ValuesIn(kBadRecords),
                         [](const ::testing::TestParamInfo<BadRecordCase>& info) { return info.param.name; });

// The largest set-up block that is accepted. With a single frame of 5 bytes the data file holds 72
// + 5 = 77 bytes.
TEST_F(HdrTrack, SetupOfSeventyTwoBytesIsTaken)
{
    CWinFile file;
    CHdrTrackAccess t;
    create(t, file);
    write(t, hdrtest::buildRecord(std::vector<uint8_t>(72, 7), hdrtest::patternFrames({5}, 1), {}));
    EXPECT_EQ(fs::file_size(path), 77u);
}

// Finished files with one thing wrong are refused.
struct BadFileCase {
    const char* name;
    size_t at;        // offset into the tail block (or from the file's end with fromEnd)
    // Written over the field at that place, using as many bytes as width says.
    uint64_t value;
    int width;
    // Recomputes the CRC over tail bytes 8 to 99, so that a changed field in that range is not
    // refused for its checksum alone.
    bool fixCrc;
    bool fromEnd;
};

void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HdrTrackBadFile : public HdrTrack, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(HdrTrackBadFile, IsRefused)
{
    const BadFileCase& c = GetParam();
    {
        CWinFile file;
        CHdrTrackAccess t;
        create(t, file);
        // The data is 3 + 40 + 30 = 73 bytes, padded to 512. One header follows, so the tail
        // starts at 512 + 8192 = 8704 and the file ends at 9224.
        write(t, hdrtest::buildRecord({1, 2, 3}, hdrtest::patternFrames({40, 30}, 1), {}));
        ASSERT_TRUE(finish(t));
    }
    std::vector<uint8_t> data = oxtest::readFile(path);
    const size_t tailAt = u64At(data, data.size() - 8);
    // An offset of 8 from the end is the tail pointer itself; the other cases count from the start
    // of the tail block.
    const size_t at = c.fromEnd ? data.size() - c.at : tailAt + c.at;
    // Least significant byte first, the order in which the file stores its numbers.
    for (int i = 0; i < c.width; ++i)
        data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(c.value >> (8 * i));
    if (c.fixCrc)
        ox::ByteWriter(data.data() + tailAt + 6, 2).u16(crc16(data, tailAt + 8, 92));
    oxtest::writeFile(path, data);

    CWinFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
    CHdrTrackAccess r;
    EXPECT_FALSE(r.Open(&file, 0));
    EXPECT_TRUE(file.IsOpen()); // a refused store stays the caller's
}

// Two cases traced for the 9224-byte file: a tail pointer of 8804 lies inside the file, but a
// 512-byte block from there would end at 9316. A GOP count of 3 needs 24576 bytes of headers where
// only 8192 exist. The CRC case changes byte 20 and leaves the old checksum in place.
const BadFileCase kBadFiles[] = {
    {"TailCrcMismatch", 20, 0x77, 1, false, false},
    {"TailPointerPastTheFile", 8, 1u << 20, 8, false, true},
    {"TailPointerIntoTheLastBytes", 8, 8192 + 512 + 100, 8, false, true},
    {"MoreGopsThanTheAreaHolds", 16, 3, 8, true, false},
    {"HeaderAreaPastTheTail", 120, 40, 8, true, false},
    {"PicturesWithoutGops", 16, 0, 8, true, false},
    {"PictureCountPastInt32", 504, 0x80000000ull, 8, true, false},
};
INSTANTIATE_TEST_SUITE_P(Files, HdrTrackBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

TEST_F(HdrTrack, FindKeyPicture)
{
    CWinFile file;
    CHdrTrackAccess t;
    create(t, file);
    // Three GOPs of four pictures, so the key pictures are 0, 4 and 8 and the last picture is 11.
    for (uint32_t g = 0; g < 3; ++g) {
        hdrtest::RecordOptions o;
        o.gopNumber = g;
        o.firstSequence = 4 * g;
        write(t, hdrtest::buildRecord({}, hdrtest::patternFrames({10, 10, 10, 10}, 1), o));
    }
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();

    CHdrTrackAccess r;
    reopen(r, file);
    CResultEntry gop;
    ASSERT_EQ(r.ReadGop(5, gop, false).first, 4);
    EXPECT_EQ(r.FindKeyPicture(6, true), 6);   // inside the loaded GOP: unchanged
    EXPECT_EQ(r.FindKeyPicture(9, true), 8);   // the next GOP's first picture
    // Loads the middle GOP again, because a search that finds another GOP also moves the track's
    // position, as the GetCurrent check below shows.
    EXPECT_EQ(r.ReadGop(5, gop, false).first, 4);
    EXPECT_EQ(r.FindKeyPicture(2, false), 0);  // the GOP before
    EXPECT_EQ(r.GetCurrent(), 0);
    ASSERT_EQ(r.ReadGop(10, gop, false).first, 8);
    // The direction counts from the loaded GOP, not from the picture asked for: 7 lies before the
    // loaded pictures 8 to 11, yet a forward search does not turn back for it.
    EXPECT_EQ(r.FindKeyPicture(7, true), -1);  // nothing after the last GOP
    EXPECT_EQ(r.FindKeyPicture(12, true), -1); // outside the track
    EXPECT_EQ(r.FindKeyPicture(-1, false), -1);
}

// A GOP whose frame table reaches past the data written is refused when
// read; the GOPs around it still read.
TEST_F(HdrTrack, GopReachingPastItsDataIsRefused)
{
    CWinFile file;
    CHdrTrackAccess t;
    create(t, file);
    hdrtest::RecordOptions o;
    write(t, hdrtest::buildRecord({}, hdrtest::patternFrames({10, 10}, 1), o));
    o.gopNumber = 1;
    o.firstSequence = 2;
    std::vector<uint8_t> bad = hdrtest::buildRecord({}, hdrtest::patternFrames({10, 10}, 2), o);
    // The second frame claims a million bytes; the header CRC still matches.
    ox::ByteWriter(bad.data() + 512 + 36 + 8, 4).u32(1000000);
    ox::ByteWriter(bad.data() + 6, 2).u16(CCrc16().compute(bad.data() + 8, 504));
    // Writing accepts the record and reports its 20 payload bytes; the false length is noticed
    // only when the GOP is read.
    write(t, bad);
    o.gopNumber = 2;
    o.firstSequence = 4;
    write(t, hdrtest::buildRecord({}, hdrtest::patternFrames({10, 10}, 3), o));
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();

    CHdrTrackAccess r;
    reopen(r, file);
    CResultEntry gop;
    // Picture 3 belongs to the damaged GOP, which holds pictures 2 and 3. The refusal must also
    // clear the result object, so that a caller cannot take old entries for this GOP's.
    EXPECT_TRUE(r.ReadGop(3, gop, false).IsEmpty());
    EXPECT_EQ(gop.loaded, 0);
    EXPECT_TRUE(gop.entries.empty());
    // Reading on both sides shows that the failed read did not leave the reader stuck.
    EXPECT_EQ(r.ReadGop(4, gop, false).first, 4);
    EXPECT_EQ(r.ReadGop(1, gop, false).first, 0);
}

// A tail claiming more pictures than the GOP headers hold: the window stops
// at the last GOP instead of walking past the header area.
TEST_F(HdrTrack, WindowStaysInsideTheGopTable)
{
    {
        CWinFile file;
        CHdrTrackAccess t;
        create(t, file);
        write(t, hdrtest::buildRecord({}, hdrtest::patternFrames({10, 10}, 1), {}));
        ASSERT_TRUE(finish(t));
    }
    std::vector<uint8_t> data = oxtest::readFile(path);
    const size_t tailAt = u64At(data, data.size() - 8);
    // Replaces the picture count of 2. No checksum needs changing, since offset 504 lies outside
    // both CRC ranges of the tail, and so the file still opens.
    ox::ByteWriter(data.data() + tailAt + 504, 8).u64(50);
    oxtest::writeFile(path, data);

    CWinFile file;
    CHdrTrackAccess r;
    reopen(r, file);
    EXPECT_EQ(r.GetPictureCount(), 50);
    CResultEntry gop;
    // Picture 30 passes a check against the claimed count of 50, but no GOP header covers it.
    // Reading, searching and the index entry each have to report that in their own way: an empty
    // summary, -1 and 0.
    EXPECT_TRUE(r.ReadGop(30, gop, false).IsEmpty());
    EXPECT_EQ(r.FindKeyPicture(30, true), -1);
    EXPECT_EQ(r.ReadIndexEntry(30), 0);
    EXPECT_EQ(r.ReadGop(1, gop, false).first, 0);
}

// A GOP header claiming no pictures is corrupt: its window must not claim
// every picture from its first on (and call each one a key picture); the
// GOPs before it stay readable.
TEST_F(HdrTrack, GopHeaderWithoutPicturesIsPassedOver)
{
    // Kept outside the block below, because the file is changed only after the writer and the
    // reader in there are gone.
    int64_t headerArea = 0;
    {
        CWinFile file;
        CHdrTrackAccess t;
        create(t, file);
        hdrtest::RecordOptions o;
        for (int g = 0; g < 3; ++g) {
            o.gopNumber = g;
            o.firstSequence = 2 * g;
            write(t, hdrtest::buildRecord({}, hdrtest::patternFrames({10, 10}, g + 1), o));
        }
        ASSERT_TRUE(finish(t));
        t.Close();
        file.Close();
        CHdrTrackAccess r;
        reopen(r, file);
        headerArea = r.GetHeaderAreaOffset();
        ASSERT_GT(headerArea, 0);
    }
    std::vector<uint8_t> data = oxtest::readFile(path);
    // Skips the first GOP's header to reach the frame count, at offset 40, in the header of the
    // second.
    const size_t countAt = static_cast<size_t>(headerArea) + CHdrTrackAccess::kHeaderBytes + 40;
    ASSERT_LT(countAt + 4, data.size());
    ox::ByteWriter(data.data() + countAt, 4).u32(0);
    oxtest::writeFile(path, data);

    CWinFile file;
    CHdrTrackAccess r;
    reopen(r, file);
    CResultEntry gop;
    EXPECT_EQ(r.ReadGop(1, gop, false).first, 0);
    // Picture 2 would be the first of the GOP whose count is now 0.
    EXPECT_TRUE(r.ReadGop(2, gop, false).IsEmpty());
    // Picture 5 is in the third GOP, behind the corrupt header, and the forward search does not
    // get that far.
    EXPECT_EQ(r.FindKeyPicture(5, true), -1);
}

// With no pictures there is nothing to pad or copy, so the finished file is just the 512-byte tail
// and its 8-byte pointer, 520 in all. The mean size must be 0 rather than a division by the
// picture count.
TEST_F(HdrTrack, EmptyTrackFinishesAndOpensEmpty)
{
    CWinFile file;
    CHdrTrackAccess t;
    create(t, file);
    EXPECT_EQ(t.GetMeanPictureSize(), 0);
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();
    EXPECT_EQ(fs::file_size(path), 520u);

    CHdrTrackAccess r;
    reopen(r, file);
    EXPECT_EQ(r.GetPictureCount(), 0);
    EXPECT_EQ(r.GetMeanPictureSize(), 0);
    CResultEntry gop;
    EXPECT_TRUE(r.ReadGop(0, gop, false).IsEmpty());
    // Even picture 0 is outside a track whose count is 0.
    EXPECT_EQ(r.FindKeyPicture(0, true), -1);
}

// A ring is refused on creation, and the refusal must come before a side file is left on disk.
TEST_F(HdrTrack, CreateRefusesARing)
{
    CWinFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
    TrackCreateParams p;
    p.blockSizeKb = 1;
    p.ring = 1;
    CHdrTrackAccess t;
    EXPECT_FALSE(t.Create(&file, p));
    EXPECT_FALSE(fs::exists(side));
}

// A write that fails while finishing leaves the track unfinished with its
// ".hdr" file; finishing resumed, or begun again after the partial copy was
// cut off, gives a track that reads back whole.
struct FailureCase {
    const char* name;
    // That many writes succeed and each later one fails until writesLeft is reset, so 0 makes the
    // very first write fail.
    int64_t writesBeforeFailure; // counted from BeginFinish
    bool beginAgain;              // else FinishStep resumes
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class HdrTrackFinishFailure : public HdrTrack, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HdrTrackFinishFailure, LeavesTheSideFileAndCanBeFinished)
{
    const FailureCase& c = GetParam();
    hdrtest::FailingFile file;
    CHdrTrackAccess t;
    {
        // Unlike create(), this keeps the file open throughout and opens the track directly after
        // creating it.
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
        TrackCreateParams p;
        p.blockSizeKb = 1;
        ASSERT_TRUE(t.Create(&file, p));
        ASSERT_TRUE(t.Open(&file, 0));
    }
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t g = 0; g < 70; ++g) { // three steps of headers
        hdrtest::RecordOptions o;
        o.gopNumber = g;
        o.firstSequence = 2 * g;
        // Each GOP adds 3 set-up bytes and 30 + g payload bytes. Seventy of them make 4725 bytes,
        // which is no multiple of 512, so finishing really has to write padding. The growing
        // second frame gives each GOP a length of its own.
        records.push_back(hdrtest::buildRecord({9, 9, 9}, hdrtest::patternFrames({13, 17 + g}, static_cast<uint8_t>(g)), o));
        write(t, records.back());
    }
    // The length before finishing adds anything; the file is cut back to it when finishing begins
    // again.
    const int64_t dataBytes = static_cast<int64_t>(fs::file_size(path));

    // Set only now, so that the writes made while recording do not count.
    file.writesLeft = c.writesBeforeFailure;
    // The failure may come from BeginFinish itself or from a later step, depending on the case,
    // and both ways must end here.
    bool failed = !t.BeginFinish();
    for (int step = 0; step < 100 && !failed && !t.IsFinished(); ++step)
        failed = !t.FinishStep();
    ASSERT_TRUE(failed);
    // Makes sure that finishing stopped because of the injected failure and not for some other
    // reason.
    EXPECT_GT(file.failures, 0);
    EXPECT_FALSE(t.IsFinished());
    EXPECT_TRUE(fs::exists(side));
    // The headers must all still be there, since finishing copies them from this file.
    EXPECT_EQ(fs::file_size(side), 70u * 8192);

    file.writesLeft = -1;
    if (c.beginAgain) {
        // BeginFinish starts from the end of the recorded data, so the partly written padding,
        // headers or tail must be removed first.
        fs::resize_file(path, static_cast<uintmax_t>(dataBytes));
        ASSERT_TRUE(finish(t));
    } else {
        // Resuming calls FinishStep alone; the step that failed is repeated without another
        // BeginFinish.
        for (int step = 0; step < 100 && !t.IsFinished(); ++step)
            ASSERT_TRUE(t.FinishStep());
        ASSERT_TRUE(t.IsFinished());
    }
    EXPECT_FALSE(fs::exists(side));
    t.Close();
    file.Close();

    CWinFile reader;
    CHdrTrackAccess r;
    ASSERT_TRUE(reader.Open(path.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(r.Open(&reader, 0));
    ASSERT_EQ(r.GetPictureCount(), 140);
    for (uint32_t g = 0; g < 70; ++g) {
        CResultEntry gop;
        // Asks for the second picture of each GOP and expects the first one's number back: for g =
        // 5, picture 11 gives 10.
        GopSummary s = r.ReadGop(2 * g + 1, gop, false);
        ASSERT_EQ(s.first, 2 * g) << g;
        ASSERT_EQ(static_cast<size_t>(gop.data.length()), records[g].size() - 8192) << g;
        EXPECT_TRUE(std::equal(records[g].begin() + 8192, records[g].end(), gop.data.data())) << g;
    }
}

// The numbers follow the order of the writes: padding is write 0, the three steps of headers are 1
// to 3, the tail block is 4 and its pointer 5. A change in how finishing groups its writes shifts
// them.
const FailureCase kFailures[] = {
    {"PaddingBegunAgain", 0, true},
    {"FirstHeadersResumed", 1, false},
    {"LaterHeadersResumed", 2, false},
    {"TailResumed", 4, false},
    {"TailPointerResumed", 5, false},
    {"HeadersBegunAgain", 2, true},
    {"TailBegunAgain", 4, true},
};
INSTANTIATE_TEST_SUITE_P(Writes, HdrTrackFinishFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// H.264 from ffmpeg: every GOP reads back with its payload, set-up block,
// frames and header as written, and the GOP records rebuilt from the track
// decode like the source.
TEST_F(HdrTrack, FfmpegH264RoundTrip)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not installed";
    const std::string source = dir.file("source.h264");
    std::string log;
    // A key picture every 12 pictures gives 48 / 12 = 4 GOPs. Scene cut detection is off because
    // it could add key pictures and change that number.
    ASSERT_TRUE(hdrtest::makeStream(source, "176x144", 48,
                                    "-c:v libx264 -preset veryfast -g 12 -bf 2 -x264-params b-adapt=0:scenecut=0",
                                    "h264", log))
        << log;
    std::vector<gopstream::Gop> gops;
    std::string error;
    ASSERT_TRUE(gopstream::splitStream(oxtest::readFile(source), gopstream::Codec::H264, gops, error)) << error;
    ASSERT_EQ(gops.size(), 4u);

    CWinFile file;
    CHdrTrackAccess t;
    create(t, file);
    std::vector<std::vector<uint8_t>> records;
    std::vector<int64_t> firstPicture;
    // Runs on over all GOPs, so it is both the record's first sequence number and the track's
    // number for its first picture.
    uint32_t sequence = 0;
    for (uint32_t g = 0; g < gops.size(); ++g) {
        hdrtest::RecordOptions o;
        o.gopNumber = g;
        o.firstSequence = sequence;
        records.push_back(hdrtest::buildRecord(gops[g], o));
        firstPicture.push_back(sequence);
        write(t, records.back());
        sequence += static_cast<uint32_t>(gops[g].frames.size());
    }
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();

    CHdrTrackAccess r;
    reopen(r, file);
    ASSERT_EQ(r.GetPictureCount(), 48);
    std::vector<uint8_t> rebuilt;
    const gopstream::KindCodes codes = gopstream::kindCodesFor(gopstream::Codec::H264);
    for (uint32_t g = 0; g < gops.size(); ++g) {
        SCOPED_TRACE("GOP " + std::to_string(g));
        const size_t frames = gops[g].frames.size();
        CResultEntry gop;
        // Asks for the last picture of the GOP, so the reader must find the start by itself.
        const GopSummary s = r.ReadGop(firstPicture[g] + static_cast<int64_t>(frames) - 1, gop, false);
        ASSERT_EQ(gop.loaded, 1);
        EXPECT_EQ(s.first, firstPicture[g]);
        EXPECT_EQ(s.end, firstPicture[g] + static_cast<int64_t>(frames));
        // The record's start time plus 40 ms per picture, moved to the track's epoch. Picture 12,
        // for example, comes 480 ms after the start.
        const int64_t firstTime = kEpochMs + 1700000000000LL + firstPicture[g] * 40;
        EXPECT_EQ(s.firstTime, firstTime);
        EXPECT_EQ(s.lastTime, firstTime + static_cast<int64_t>(frames - 1) * 40);
        EXPECT_EQ(gop.description.fourCC, ox::fourCC("H264"));
        EXPECT_EQ(gop.description.gopPosition, g);
        // These two describe the whole track, 0 to 47, and not the GOP just read.
        EXPECT_EQ(gop.description.firstFrame, 0);
        EXPECT_EQ(gop.description.lastFrame, 47);

        // Payload and set-up block as the source's.
        ASSERT_EQ(static_cast<size_t>(gop.data.length()), records[g].size() - 8192);
        EXPECT_TRUE(std::equal(records[g].begin() + 8192, records[g].end(), gop.data.data()));
        ASSERT_EQ(static_cast<size_t>(gop.setupLength), gops[g].setup.size());
        EXPECT_TRUE(std::equal(gops[g].setup.begin(), gops[g].setup.end(), gop.setup.begin()));
        rebuilt.insert(rebuilt.end(), gops[g].setup.begin(), gops[g].setup.end());

        ASSERT_EQ(gop.entries.size(), frames);
        for (size_t i = 0; i < frames; ++i) {
            const GopFrameEntry& e = gop.entries[i];
            const gopstream::Frame& f = gops[g].frames[i];
            EXPECT_EQ(e.frameNumber, firstPicture[g] + static_cast<int64_t>(i));
            // The track has its own kinds: 1 for key, 2 for predicted and 4 for the rest, whatever
            // codes the record used.
            EXPECT_EQ(e.kind, f.kindCode == codes.key ? 1u : f.kindCode == codes.predicted ? 2u : 4u);
            ASSERT_EQ(e.length, f.bytes.size());
            // Must hold before the comparison below, which would otherwise read past the payload.
            ASSERT_LE(e.position + e.length, static_cast<uint64_t>(gop.data.length()));
            EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), gop.data.data() + e.position));
            // The block's text starts behind its first 4 bytes.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.block.data() + 4)),
                      gopstream::blockText(g, static_cast<uint32_t>(i)));
            EXPECT_EQ(e.index, i); // times rise in decoding order here
            rebuilt.insert(rebuilt.end(), f.bytes.begin(), f.bytes.end());
        }

        // The whole record again: the header as stored, then the payload.
        std::vector<uint8_t> joined;
        ASSERT_EQ(r.JoinHeaderBlock(gop, joined), static_cast<int32_t>(records[g].size()));
        EXPECT_EQ(r.JoinHeaderBlock(gop, joined), -1); // the kept header is released
        // Reading the GOP again brings its header back, so that joining works once more.
        ASSERT_TRUE(r.ReadGop(firstPicture[g], gop, false).first == firstPicture[g]);
        ASSERT_EQ(r.JoinHeaderBlock(gop, joined), static_cast<int32_t>(records[g].size()));
        std::vector<uint8_t> expected = records[g];
        // The expected payload offset: set-up block and payload of every earlier GOP, then this
        // GOP's own set-up block. For the first GOP that is just the length of its set-up block.
        uint64_t base = 0;
        for (uint32_t k = 0; k < g; ++k)
            base += gops[k].setup.size() + records[k].size() - 8192;
        base += gops[g].setup.size();
        EXPECT_EQ(u64At(joined, 68), base);
        EXPECT_EQ(u64At(joined, 372), static_cast<uint64_t>(firstPicture[g]));
        EXPECT_EQ(u16At(joined, 6), crc16(joined, 8, 504));
        EXPECT_EQ(u16At(joined, 4), crc16(joined, 8, 8184));
        // Everything else is as received.
        for (size_t at : {4, 5, 6, 7, 68, 69, 70, 71, 72, 73, 74, 75, 372, 373, 374, 375, 376, 377, 378, 379})
            joined[at] = expected[at];
        // Only three places may differ from the record as built: the two CRCs, the payload offset
        // at 68 and the first picture number at 372. They were checked above and are evened out
        // before this comparison.
        EXPECT_EQ(joined, expected);

        // The time of each picture through the index entry.
        CTimeStamp now;
        now.setNow();
        // Index entries are shifted by the local time offset, cut to whole seconds: an offset of
        // 3600000 ms gives a correction of -3600000. The offset is today's, not the one in force
        // at the recorded time.
        const int64_t correctionMs = -(now.localOffsetMs() / 1000) * 1000;
        // The sum is in milliseconds, while the index entry counts microseconds.
        EXPECT_EQ(r.ReadIndexEntry(static_cast<int32_t>(firstPicture[g] + 1)),
                  (1700000000000LL + (firstPicture[g] + 1) * 40 + correctionMs + kEpochMs) * 1000);
    }
    const std::string rebuiltFile = dir.file("rebuilt.h264");
    oxtest::writeFile(rebuiltFile, rebuilt);
    // Set-up blocks and frames were joined in stored order, so a lost or misplaced piece shows up
    // as a decoding error (-1) or a wrong count.
    EXPECT_EQ(hdrtest::decodedPictures(rebuiltFile, "h264", log), 48) << log;
}

} // namespace

}  // namespace hdr_track_test
