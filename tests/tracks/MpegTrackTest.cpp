// MPEG tracks: GOP messages appended through the side files, finishing,
// finished files made by the tests' own writer, and MPEG-2 and MPEG-4
// streams from ffmpeg written, finished and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "HdrTrackSupport.h"
#include "MpegTrackStreams.h"
#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "support/TestSupport.h"
#include "tracks/records/GopMessage.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/ResultEntry.h"

namespace mpeg_track_test {

namespace {

namespace fs = std::filesystem;

// Reads little-endian: the bytes 00 00 01 B1 come back as 0xB1010000, which FinishedFileLayout
// relies on. The length is not checked, so b must hold at least at + 4 bytes.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return ox::ByteReader(b.data() + at, 4).u32();
}
uint64_t u64At(const std::vector<uint8_t>& b, size_t at)
{
    return ox::ByteReader(b.data() + at, 8).u64();
}
uint32_t crc32(const uint8_t* p, size_t n)
{
    return CCrc32().compute(p, n);
}

// A GOP message of `sizes.size()` pictures (the first a key picture) with
// the given times; picture i's bytes depend on the seed.
std::vector<uint8_t> gopMessage(const std::vector<size_t>& sizes, const std::vector<int64_t>& times, uint8_t seed,
                                const std::string& cameraName = "Tor")
{
    // times needs an entry for each size, as times[i] is not checked. Picture numbers start at 0
    // whatever the track already holds, so a test can see that the track assigns its own.
    GopDescription d;
    d.cameraNumber = 2;
    d.cameraName = cameraName.c_str();
    d.deviceName = "Rekorder";
    d.pictureType = 1;
    d.fourCC = ox::fourCC("MPG4");
    std::vector<GopMessagePicture> pictures;
    std::vector<uint8_t> data;
    for (size_t i = 0; i < sizes.size(); ++i) {
        GopMessagePicture p;
        p.timeMs = times[i];
        p.number = static_cast<int64_t>(i);
        p.offset = static_cast<uint32_t>(data.size());
        p.kind = i == 0 ? 1 : 2;
        p.dataType = ox::fourCC("MPG4");
        // Even pictures get 10 + i extension bytes of value seed + i. Five pictures thus give
        // three extension records, and the counts expected in the tests below follow from this.
        if (i % 2 == 0)
            p.extension = std::vector<uint8_t>(10 + i, static_cast<uint8_t>(seed + i));
        pictures.push_back(p);
        for (size_t k = 0; k < sizes[i]; ++k)
            data.push_back(static_cast<uint8_t>(seed * 3 + i * 11 + k));
    }
    // A stream start, so a finished file opens as one.
    if (!data.empty() && data.size() >= 3) {
        data[0] = 0;
        data[1] = 0;
        data[2] = 1;
    }
    return CGopMessage::Build(d, pictures, data.data(), data.size());
}

// Parses the message again to get its bare picture bytes. The parse result is not looked at, so
// the message must be well formed.
std::vector<uint8_t> dataOf(const std::vector<uint8_t>& message)
{
    GopDescription d;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;
    CGopMessage::Parse(message.data(), static_cast<int32_t>(message.size()), d, data, entries);
    return std::vector<uint8_t>(data.data(), data.data() + data.length());
}

std::vector<int64_t> timesFrom(int64_t start, size_t n)
{
    std::vector<int64_t> t;
    for (size_t i = 0; i < n; ++i)
        t.push_back(start + 40 * static_cast<int64_t>(i));
    return t;
}

// Fixture for a recording in a temporary folder with its index and extension side files. The usual
// round trip is create, write for each message, finish, then reopen and expectGops. A failed
// ASSERT_ inside a helper ends that helper, not the test calling it.
class MpegTrack : public ::testing::Test {
protected:
    // path needs dir, and the side file names need path, so the declaration order must stay.
    oxtest::TempDir dir;
    std::string path = dir.file("Recording.mpg");
    std::string indexName = path + ".mpg_index";
    std::string extName = path + ".mpg_extdata";

    // Creates the track with picture count 1 and opens it for appending as
    // the local writer does.
    void create(CMpegTrackAccess& t, CWinFile& file)
    {
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
        TrackCreateParams p;
        p.blockSizeKb = 1;
        p.pictureCount = 1;
        p.formatCode = ox::fourCC("MPEG");
        ASSERT_TRUE(t.Create(&file, p));
        // Closing and opening again drops the slot counted by Create: appended to this way a track
        // has 3 slots for 3 pictures, while AppendedRightAfterCreate leaves the step out and gets
        // 3 for 2.
        t.Close();
        file.Close();
        reopen(t, file, CDataSource::eModeReadWrite);
        EXPECT_TRUE(t.IsSideFileTrack());
        EXPECT_TRUE(t.CanAppend());
    }
    // The track goes on using file after this call, so tests declare the file before the track:
    // locals are destroyed in reverse order and the file outlives the track.
    void reopen(CMpegTrackAccess& t, CWinFile& file, int32_t mode = CDataSource::eModeRead)
    {
        ASSERT_TRUE(file.Open(path.c_str(), mode));
        ASSERT_TRUE(t.Open(&file, 0));
    }
    void write(CMpegTrackAccess& t, const std::vector<uint8_t>& message, int32_t pictures)
    {
        // Starting at -1 makes an output that WritePicture leaves untouched fail the checks below.
        int32_t wrapped = -1, written = -1;
        ASSERT_EQ(t.WritePicture(message.data(), static_cast<int32_t>(message.size()), true, &wrapped, &written),
                  eTrackWriteOk);
        EXPECT_EQ(wrapped, 0);
        EXPECT_EQ(written, pictures);
    }
    static bool finish(CMpegTrackAccess& t)
    {
        if (!t.BeginFinish())
            return false;
        // The limit of 1000 steps turns a finish that never ends into a false result instead of a
        // hanging test.
        for (int step = 0; step < 1000 && !t.IsFinished(); ++step)
            if (!t.FinishStep())
                return false;
        return t.IsFinished();
    }
    // Reads GOP after GOP from the start and compares each with its message.
    void expectGops(CMpegTrackAccess& r, const std::vector<std::vector<uint8_t>>& messages)
    {
        // Track number of the current GOP's first picture. It grows by the size of each GOP, so
        // messages must begin with the track's first GOP and leave none out.
        int64_t first = 0;
        for (size_t g = 0; g < messages.size(); ++g) {
            SCOPED_TRACE("GOP " + std::to_string(g));
            GopDescription d;
            CByteBuffer data;
            std::vector<GopFrameEntry> expected;
            ASSERT_EQ(CGopMessage::Parse(messages[g].data(), static_cast<int32_t>(messages[g].size()), d, data,
                                         expected),
                      eGopMessageOk);
            CResultEntry gop;
            // Asks for the GOP's last picture, so ReadGop has to find the way back to the key
            // picture. With GOPs of 4 and 3 pictures the requests are 3 and 6.
            const GopSummary s = r.ReadGop(first + static_cast<int64_t>(expected.size()) - 1, gop, false);
            ASSERT_EQ(gop.loaded, 1);
            EXPECT_EQ(s.first, first);
            EXPECT_EQ(s.end, first + static_cast<int64_t>(expected.size()));
            ASSERT_EQ(gop.data.length(), data.length());
            EXPECT_TRUE(std::equal(data.data(), data.data() + data.length(), gop.data.data()));
            ASSERT_EQ(gop.entries.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                const GopFrameEntry& e = gop.entries[i];
                EXPECT_EQ(e.kind, expected[i].kind);
                EXPECT_EQ(e.index, expected[i].index);
                EXPECT_EQ(e.length, expected[i].length);
                EXPECT_EQ(e.timeMs, expected[i].timeMs);
                // Not compared with the message, because numbers from gopMessage restart at 0
                // while the track's run on across GOPs.
                EXPECT_EQ(e.frameNumber, first + static_cast<int64_t>(i));
                EXPECT_EQ(e.position, expected[i].position);
                EXPECT_EQ(e.crcMismatch, 0);
                EXPECT_EQ(e.block, expected[i].block);
                EXPECT_EQ(e.dataType, expected[i].dataType);
            }
            first += static_cast<int64_t>(expected.size());
        }
    }
};

TEST_F(MpegTrack, CreateWritesTheInfoBlock)
{
    CWinFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
    TrackCreateParams p;
    p.blockSizeKb = 2;
    p.pictureCount = 1;
    CMpegTrackAccess t;
    t.SetUserData(17);
    ASSERT_TRUE(t.Create(&file, p));
    EXPECT_EQ(t.GetCapacity(), 2048);
    EXPECT_EQ(t.GetEntry().GetNumber(), -1);
    EXPECT_EQ(t.GetEntry().GetName(), path);
    EXPECT_EQ(t.GetEntry().GetCameraMask(), 17);
    EXPECT_EQ(t.GetSlotCount(), 1);
    EXPECT_EQ(t.GetPictureCount(), 0);
    t.Close();

    // The whole index file is compared, so chunk order counts too. NAME holds the bare file name,
    // 13 characters and a closing zero, although the open track's entry reports the full path.
    std::vector<uint8_t> expected;
    std::vector<uint8_t> list;
    recwrite::addChunkU32(list, "PCNT", 1);
    recwrite::addChunkU32(list, "FLAG", 33);
    recwrite::addChunk(list, "NAME", "Recording.mpg", 14);
    recwrite::addChunkU32(list, "VERS", 3);
    recwrite::addChunk(expected, "MPG2", list.data(), list.size());
    EXPECT_EQ(oxtest::readFile(indexName), expected);
    EXPECT_EQ(fs::file_size(extName), 0u);
}

// The refusal has to come before the index file is made, so that a failed Create leaves none
// behind.
TEST_F(MpegTrack, CreateRefusesARing)
{
    CWinFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
    TrackCreateParams p;
    p.blockSizeKb = 1;
    p.ring = 1;
    CMpegTrackAccess t;
    EXPECT_FALSE(t.Create(&file, p));
    EXPECT_FALSE(fs::exists(indexName));
}

// A GOP of 3 pictures appended to 5 gets numbers 5, 6, 7 and its records
// at 10000 + 5 x 64 on.
TEST_F(MpegTrack, AppendedGopContinuesTheNumbers)
{
    CWinFile file;
    CMpegTrackAccess t;
    create(t, file);
    const std::vector<uint8_t> first = gopMessage({30, 20, 20, 20, 10}, timesFrom(1000, 5), 1);
    const std::vector<uint8_t> second = gopMessage({40, 15, 25}, {1200, 1280, 1240}, 2);
    write(t, first, 5);
    write(t, second, 3);
    // The current position is the place of the next append, one past the last picture.
    EXPECT_EQ(t.GetCurrent(), 8);
    EXPECT_EQ(t.GetLast(), 7);
    EXPECT_EQ(t.GetExtensionCount(), 5); // pictures 0, 2, 4 and 0, 2
    EXPECT_EQ(t.GetDescription().cameraName, "Tor");
    EXPECT_EQ(t.GetFormatCode(), ox::fourCC("MPG4"));
    // The side files are read from disk while the track is still open, so its state has to be
    // saved first.
    ASSERT_TRUE(t.SaveState());

    const std::vector<uint8_t> index = oxtest::readFile(indexName);
    const std::vector<uint8_t> ext = oxtest::readFile(extName);
    ASSERT_EQ(index.size(), 10000u + 8 * 64);
    ASSERT_EQ(ext.size(), 5u * 194);
    const std::vector<uint8_t> data = dataOf(second);
    const uint32_t offsets[] = {0, 40, 55};
    const uint32_t lengths[] = {40, 15, 25};
    // Places by time within the GOP: 1200, 1280 and 1240 rank 0, 2 and 1.
    const uint32_t order[] = {0, 2, 1};
    // Extension records are numbered through the track: the first GOP used 0, 1 and 2, so this one
    // gets 3 and 4. 0xFFFFFFFF stands for a picture without one.
    const uint32_t extNumbers[] = {3, 0xFFFFFFFF, 4};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // A copy, because the checksum field is zeroed further down. The second GOP's first record
        // starts at 10000 + 320.
        std::vector<uint8_t> rec(index.begin() + 10000 + (5 + i) * 64, index.begin() + 10000 + (6 + i) * 64);
        EXPECT_EQ(u32At(rec, 0), i == 0 ? 1u : 2u);
        EXPECT_EQ(u32At(rec, 4), order[i]);
        EXPECT_EQ(u32At(rec, 8), lengths[i]);
        EXPECT_EQ(u64At(rec, 24), 5 + i);
        EXPECT_EQ(u64At(rec, 32), 100 + offsets[i]); // the first GOP took 100 bytes
        EXPECT_EQ(u32At(rec, 44), crc32(data.data() + offsets[i], lengths[i]));
        EXPECT_EQ(u32At(rec, 48), 0u);
        EXPECT_EQ(u32At(rec, 56), extNumbers[i]);
        EXPECT_EQ(u32At(rec, 60), ox::fourCC("MPG4"));
        const uint32_t stored = u32At(rec, 40);
        // Offset 40 holds the checksum of the record itself, worked out with that field at zero;
        // offset 44 holds the checksum of the picture's bytes.
        ox::ByteWriter(rec.data() + 40, 4).u32(0);
        EXPECT_EQ(stored, crc32(rec.data(), 64));
    }
    // Extension record 4: picture 7's data, its number, its CRC.
    std::vector<uint8_t> e(ext.begin() + 4 * 194, ext.begin() + 5 * 194);
    EXPECT_EQ(e[0], 4);
    // The second GOP's picture 2 has 10 + 2 = 12 bytes of value 2 + 2 = 4, so byte 11 is the last
    // of them and byte 12 is filler. The 182 data bytes are followed by the 8-byte picture number
    // and the 4-byte checksum, 194 in total.
    EXPECT_EQ(e[11], 4);
    EXPECT_EQ(e[12], 0);
    EXPECT_EQ(u64At(e, 182), 7u);
    const uint32_t stored = u32At(e, 190);
    ox::ByteWriter(e.data() + 190, 4).u32(0);
    EXPECT_EQ(stored, crc32(e.data(), 194));
}

struct RefusedCase {
    const char* name;
    std::vector<uint8_t> message;
    bool sideFiles;
    int32_t result;
};

// GoogleTest finds PrintTo through the argument's namespace and uses it in failure output; without
// it the parameter would be dumped as raw bytes. The later case structs have one for the same
// reason.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<RefusedCase> refusedCases()
{
    std::vector<RefusedCase> cases;
    {
        std::vector<uint8_t> m;
        recwrite::addChunk(m, "DATA", "abcd", 4);
        cases.push_back({"NoInfo", m, true, eTrackNoRoom});
    }
    {
        GopDescription d;
        std::vector<GopMessagePicture> p(2);
        // Offset 9 lies past the 4 data bytes given to Build, so it is WritePicture that has to
        // notice.
        p[1].offset = 9;
        cases.push_back({"OffsetPastTheData", CGopMessage::Build(d, p, "abcd", 4), true, eTrackNoRoom});
    }
    {
        GopDescription d;
        // A message with data but no pictures has its own result, not the eTrackNoRoom of the two
        // cases above.
        cases.push_back({"NoPictures", CGopMessage::Build(d, {}, "abcd", 4), true, eTrackWriteFailed});
    }
    cases.push_back({"NoSideFiles", gopMessage({10, 10}, {0, 40}, 1), false, eTrackNoSideFile});
    return cases;
}

class MpegTrackRefused : public MpegTrack, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MpegTrackRefused, WritesNothing)
{
    const RefusedCase& c = GetParam();
    CWinFile file;
    CMpegTrackAccess t;
    if (c.sideFiles)
        create(t, file);
    EXPECT_EQ(t.WritePicture(c.message.data(), static_cast<int32_t>(c.message.size()), true, nullptr, nullptr),
              c.result);
    if (c.sideFiles) {
        EXPECT_EQ(t.GetPictureCount(), 0);
        // Track and file are closed before the size is taken, so that bytes held back until
        // closing would show up too.
        t.Close();
        file.Close();
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Messages, MpegTrackRefused, ::testing::ValuesIn(refusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Closing and opening a recording again continues after its last picture:
// nothing is lost and nothing is overwritten.
TEST_F(MpegTrack, ReopenedRecordingContinues)
{
    // Times run on across the messages: 4 pictures from 0, 3 from 160, 2 from 280. Their even
    // pictures give 2, 2 and 1 extension records, hence the totals 4 and 5 below.
    std::vector<std::vector<uint8_t>> messages = {
        gopMessage({30, 20, 20, 20}, timesFrom(0, 4), 1),
        gopMessage({25, 15, 10}, timesFrom(160, 3), 2),
        gopMessage({50, 12}, timesFrom(280, 2), 3),
    };
    {
        // The scope ends without Close or SaveState: destroying the track has to leave side files
        // that the next opening can continue from.
        CWinFile file;
        CMpegTrackAccess t;
        create(t, file);
        write(t, messages[0], 4);
    }
    for (size_t g = 1; g < messages.size(); ++g) {
        CWinFile file;
        CMpegTrackAccess t;
        reopen(t, file, CDataSource::eModeReadWrite);
        ASSERT_TRUE(t.IsSideFileTrack());
        const int32_t before = g == 1 ? 4 : 7;
        EXPECT_EQ(t.GetPictureCount(), before);
        EXPECT_EQ(t.GetCurrent(), before);
        EXPECT_EQ(t.GetSlotCount(), before);
        EXPECT_EQ(t.GetDescription().cameraName, "Tor"); // from the saved info block
        write(t, messages[g], g == 1 ? 3 : 2);
        EXPECT_EQ(t.GetExtensionCount(), g == 1 ? 4 : 5);
    }
    {
        // The recording reads while it is recorded.
        CWinFile file;
        CMpegTrackAccess t;
        reopen(t, file);
        expectGops(t, messages);
    }
    CWinFile file;
    CMpegTrackAccess t;
    reopen(t, file, CDataSource::eModeReadWrite);
    // The finish runs in a fresh opening, so what it puts into the file comes from the saved side
    // files and not from state kept since the writes.
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();
    EXPECT_FALSE(fs::exists(indexName));
    EXPECT_FALSE(fs::exists(extName));

    CMpegTrackAccess r;
    reopen(r, file);
    EXPECT_FALSE(r.IsSideFileTrack());
    EXPECT_EQ(r.GetPictureCount(), 9);
    // The finished file gives the bare name, unlike the full path reported right after Create.
    EXPECT_EQ(r.GetEntry().GetName(), "Recording.mpg");
    EXPECT_EQ(r.GetEntry().GetNumber(), 0);
    EXPECT_EQ(r.GetDescription().cameraNumber, 2);
    EXPECT_EQ(r.GetDescription().deviceName, "Rekorder");
    expectGops(r, messages);
}

// Restart empties the track; opened again it holds only what followed.
TEST_F(MpegTrack, RestartDropsTheOldPictures)
{
    // Times start at 0 again and expectGops counts from picture 0, so the numbers and the
    // extension data must have restarted as well.
    const std::vector<uint8_t> after = gopMessage({12, 12}, timesFrom(0, 2), 5);
    {
        CWinFile file;
        CMpegTrackAccess t;
        create(t, file);
        write(t, gopMessage({10, 10, 10}, timesFrom(0, 3), 4), 3);
        ASSERT_TRUE(t.Restart());
        EXPECT_EQ(t.GetPictureCount(), 0);
        write(t, after, 2);
    }
    CWinFile file;
    CMpegTrackAccess t;
    reopen(t, file);
    EXPECT_EQ(t.GetPictureCount(), 2);
    expectGops(t, {after});
}

TEST_F(MpegTrack, FinishedFileLayout)
{
    const std::vector<uint8_t> message = gopMessage({30, 20, 20}, timesFrom(0, 3), 1);
    CWinFile file;
    CMpegTrackAccess t;
    create(t, file);
    write(t, message, 3);
    // Read now, because finishing deletes the side file.
    const std::vector<uint8_t> ext = oxtest::readFile(extName);
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();

    // 70 bytes of pictures, the MPEG-4 end code, the records.
    const std::vector<uint8_t> f = oxtest::readFile(path);
    // The parts are 70 picture bytes and 4 of end code, 3 x 64 = 192 of records from 74, 2 x 194 =
    // 388 of extensions from 266, the info block from 654, and a 24-byte trailer at the end. The
    // check also guards the reads below.
    ASSERT_GE(f.size(), 74u + 3 * 64 + 2 * 194 + 24);
    EXPECT_EQ(u32At(f, 70), 0xB1010000u);
    EXPECT_EQ(u64At(f, f.size() - 16), 74u);                     // index part
    EXPECT_EQ(u64At(f, f.size() - 24), 74u + 3 * 64);            // extension part
    const size_t info = u64At(f, f.size() - 8);
    EXPECT_EQ(info, 74u + 3 * 64 + 2 * 194);
    EXPECT_TRUE(std::equal(ext.begin(), ext.end(), f.begin() + 74 + 3 * 64));
    EXPECT_EQ(u32At(f, info), ox::fourCC("MPG4"));
    const uint32_t listLength = u32At(f, info + 4);
    // A chunk is a 4-byte tag, a 4-byte length and the content, so HCRC starts 8 + listLength
    // bytes after info. Its checksum covers the list alone, without the tag and length in front.
    const size_t hcrc = info + 8 + listLength;
    EXPECT_EQ(u32At(f, hcrc), ox::fourCC("HCRC"));
    EXPECT_EQ(u32At(f, hcrc + 4), 4u);
    EXPECT_EQ(u32At(f, hcrc + 8), crc32(f.data() + info + 8, listLength));
    EXPECT_EQ(hcrc + 12, f.size() - 24);
    // "PCNT" is the pictures stored.
    EXPECT_EQ(u32At(f, info + 8), ox::fourCC("PCNT"));
    EXPECT_EQ(u32At(f, info + 16), 3u);
}

// Appending right after Create (without closing first) keeps the created
// picture count in the saved count; the finished file holds the pictures.
TEST_F(MpegTrack, AppendedRightAfterCreate)
{
    CWinFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
    TrackCreateParams p;
    p.blockSizeKb = 1;
    p.pictureCount = 1;
    CMpegTrackAccess t;
    ASSERT_TRUE(t.Create(&file, p));
    const std::vector<uint8_t> message = gopMessage({20, 20}, timesFrom(0, 2), 7);
    write(t, message, 2);
    // 1 slot from Create plus 2 appended; the finished file must still report 2 pictures.
    EXPECT_EQ(t.GetSlotCount(), 3);
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();
    CMpegTrackAccess r;
    reopen(r, file);
    EXPECT_EQ(r.GetPictureCount(), 2);
    expectGops(r, {message});
}

TEST_F(MpegTrack, ReadingGopsAndKeyPictures)
{
    const std::vector<std::vector<uint8_t>> messages = {
        gopMessage({20, 10, 10}, {40, 0, 80}, 1), // display order 1, 0, 2
        gopMessage({20, 10}, timesFrom(120, 2), 2),
    };
    CWinFile file;
    CMpegTrackAccess t;
    create(t, file);
    // The picture count is told from the data size: 20 + 10 + 10 = 40 bytes is the GOP of three,
    // 30 the GOP of two.
    for (const auto& m : messages)
        write(t, m, static_cast<int32_t>(dataOf(m).size() == 40 ? 3 : 2));
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();

    CMpegTrackAccess r;
    reopen(r, file);
    CResultEntry gop;
    GopSummary s = r.ReadGop(1, gop, false);
    ASSERT_EQ(gop.entries.size(), 3u);
    EXPECT_EQ(gop.entries[0].index, 1u);
    EXPECT_EQ(gop.entries[1].index, 0u);
    EXPECT_EQ(gop.entries[2].index, 2u);
    // firstTime and lastTime go by decoding order: 40 belongs to the key picture, although the
    // second picture is shown earlier, at 0.
    EXPECT_EQ(s.firstTime, 40);
    EXPECT_EQ(s.lastTime, 80); // the time of the GOP's last picture
    // (80 - 40) / 3 pictures, cut to a whole number.
    EXPECT_EQ(s.meanInterval, 13);
    EXPECT_EQ(r.GetCurrent(), 1);
    EXPECT_EQ(gop.description.fourCC, ox::fourCC("MPG4"));
    // The number of the track's last picture, not of this GOP's, which is 2.
    EXPECT_EQ(gop.description.lastFrame, 4);

    // Key-only reading of picture 4 goes back to its GOP's key picture 3 and returns that one
    // alone, so end is 4 and the data are its 20 bytes.
    s = r.ReadGop(4, gop, true);
    EXPECT_EQ(s.first, 3);
    EXPECT_EQ(s.end, 4);
    EXPECT_EQ(s.keyOnly, 1);
    EXPECT_EQ(gop.entries.size(), 1u);
    EXPECT_EQ(gop.data.length(), 20);

    // Forward from 2 the next key picture is 3, backward it is 0. There is none after 4, and a
    // start outside the track finds nothing even backward.
    EXPECT_EQ(r.FindKeyPicture(2, true), 3);
    EXPECT_EQ(r.FindKeyPicture(2, false), 0);
    EXPECT_EQ(r.FindKeyPicture(4, true), -1);
    EXPECT_EQ(r.FindKeyPicture(9, false), -1);
    EXPECT_EQ(r.GetMeanPictureSize(), 70 / 5);
    EXPECT_TRUE(r.ReadGop(-1, gop, false).IsEmpty());
}

TEST_F(MpegTrack, EmptyTrack)
{
    CWinFile file;
    CMpegTrackAccess t;
    create(t, file);
    // Without pictures the mean has nothing to divide by and must be 0, before finishing and
    // after.
    EXPECT_EQ(t.GetMeanPictureSize(), 0);
    CResultEntry gop;
    EXPECT_TRUE(t.ReadGop(0, gop, false).IsEmpty());
    EXPECT_EQ(t.FindKeyPicture(0, true), -1);
    ASSERT_TRUE(finish(t));
    EXPECT_EQ(t.GetMeanPictureSize(), 0);
}

// Long camera and device names are cut so the info block stays below the
// index records.
TEST_F(MpegTrack, InfoBlockStaysBelowTheIndex)
{
    const std::string longName(6000, 'k');
    CWinFile file;
    CMpegTrackAccess t;
    create(t, file);
    const std::vector<uint8_t> message = gopMessage({10, 10}, timesFrom(0, 2), 1, longName);
    write(t, message, 2);
    ASSERT_TRUE(t.SaveState());
    t.Close();
    file.Close();
    const std::vector<uint8_t> index = oxtest::readFile(indexName);
    // The info chunk's size is the length at offset 4 plus 8 bytes of tag and length. It must end
    // before 10000, where the first record lies.
    EXPECT_LT(u32At(index, 4) + 8u, 10000u);

    CMpegTrackAccess r;
    reopen(r, file);
    EXPECT_EQ(r.GetDescription().cameraName, std::string(255, 'k'));
    expectGops(r, {message});
}

// Side files copied from Windows with their names in capitals are found.
TEST_F(MpegTrack, SideFilesInCapitals)
{
    const std::vector<uint8_t> message = gopMessage({10, 10}, timesFrom(0, 2), 1);
    {
        CWinFile file;
        CMpegTrackAccess t;
        create(t, file);
        write(t, message, 2);
    }
    fs::rename(indexName, path + ".MPG_INDEX");
    fs::rename(extName, path + ".MPG_EXTDATA");
    CWinFile file;
    CMpegTrackAccess t;
    reopen(t, file, CDataSource::eModeReadWrite);
    ASSERT_TRUE(t.IsSideFileTrack());
    EXPECT_EQ(t.GetPictureCount(), 2);
    ASSERT_TRUE(finish(t));
    // Finishing must delete the files under the names it found, not under the spelling that Create
    // uses.
    EXPECT_FALSE(fs::exists(path + ".MPG_INDEX"));
    EXPECT_FALSE(fs::exists(path + ".MPG_EXTDATA"));
}

// ---- finished files from the tests' own writer ----

struct Parts {
    std::vector<uint8_t> data;
    std::vector<uint8_t> records;
    std::vector<uint8_t> extensions;
    std::vector<uint8_t> list;
    uint32_t formatCode = ox::fourCC("MPG2");
    bool withCrc = true;
};

std::vector<uint8_t> infoList(uint32_t pictures, int version)
{
    std::vector<uint8_t> list;
    recwrite::addChunkU32(list, "PCNT", pictures);
    recwrite::addChunkU32(list, "FLAG", 33);
    recwrite::addChunk(list, "NAME", "made.mpg", 9);
    recwrite::addChunkU32(list, "CMID", 6);
    recwrite::addChunkText(list, "CMNM", "Hof");
    if (version >= 0)
        recwrite::addChunkU32(list, "VERS", static_cast<uint32_t>(version));
    return list;
}

// Notes where each part starts while appending, since the trailer names them: extensions, index,
// info, which puts these fields 24, 16 and 8 bytes before the end. BadFileCase counts on that
// order.
std::vector<uint8_t> finishedFile(const Parts& p)
{
    std::vector<uint8_t> f = p.data;
    const uint64_t indexPart = f.size();
    f.insert(f.end(), p.records.begin(), p.records.end());
    const uint64_t extPart = f.size();
    f.insert(f.end(), p.extensions.begin(), p.extensions.end());
    const uint64_t info = f.size();
    recwrite::addChunk(f, "MPG2", p.list.data(), p.list.size());
    // Overwrites the tag addChunk wrote. HCRC covers the list alone, so another code does not
    // upset the check.
    ox::ByteWriter(f.data() + info, 4).u32(p.formatCode);
    if (p.withCrc)
        recwrite::addChunkU32(f, "HCRC", crc32(p.list.data(), p.list.size()));
    ox::ByteWriter w(f);
    w.u64(extPart);
    w.u64(indexPart);
    w.u64(info);
    return f;
}

// An index record of the given version for picture n at `offset`.
std::vector<uint8_t> record(int version, uint32_t kind, int64_t n, uint64_t offset, uint32_t length, uint32_t ext)
{
    // The fields written come to 56 bytes, 60 with the extension number from version 2 on and 64
    // with the code from version 3 on.
    const size_t size = static_cast<size_t>(CMpegTrackAccess::RecordSizeOf(version));
    std::vector<uint8_t> r(size, 0);
    ox::ByteWriter w(r.data(), r.size());
    w.u32(kind);
    w.u32(0);
    w.u32(length);
    w.u32(0);
    w.i64(1000 + 40 * n);
    w.i64(n);
    w.u64(offset);
    // Bytes 40 to 55 stay zero for now. The picture checksum at 44 is not filled in later either,
    // and the tests still expect such pictures unmarked.
    w.zeros(16);
    if (version >= 2)
        w.u32(ext);
    if (version >= 3)
        w.u32(ox::fourCC("MPG2"));
    // Version 0 records get no checksum. For the others it is computed while its own field is
    // still zero, so this must come after the other writes to r.
    if (version != 0)
        ox::ByteWriter(r.data() + 40, 4).u32(crc32(r.data(), size));
    return r;
}

// A small valid file: 10 bytes of data cut into a key picture at 0 and a predicted one at 5,
// neither with an extension record. The data begin with a start code so that the track opens.
Parts twoPictures(int version)
{
    Parts p;
    p.data = {0, 0, 1, 0xB3, 5, 6, 7, 8, 9, 10};
    for (int n = 0; n < 2; ++n) {
        std::vector<uint8_t> r = record(version, n == 0 ? 1 : 2, n, 5u * n, 5, 0xFFFFFFFF);
        p.records.insert(p.records.end(), r.begin(), r.end());
    }
    p.list = infoList(2, version);
    return p;
}

class MpegTrackFile : public MpegTrack {
protected:
    // Opening the file itself is checked apart from the result, so false means that the track
    // refused the content.
    bool opens(const std::vector<uint8_t>& bytes, CMpegTrackAccess& t, CWinFile& file)
    {
        oxtest::writeFile(path, bytes);
        EXPECT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
        return t.Open(&file, 0);
    }
};

struct StartCase {
    const char* name;
    std::vector<uint8_t> start;
    bool opens;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class MpegTrackStart : public MpegTrackFile, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MpegTrackStart, DecidesWhetherTheFileOpens)
{
    Parts p = twoPictures(3);
    // Replaces the first three bytes alone; the index, the info block and the trailer stay valid,
    // so the start by itself decides.
    std::copy(GetParam().start.begin(), GetParam().start.end(), p.data.begin());
    CWinFile file;
    CMpegTrackAccess t;
    EXPECT_EQ(opens(finishedFile(p), t, file), GetParam().opens);
    if (GetParam().opens) {
        EXPECT_EQ(t.GetPictureCount(), 2);
        EXPECT_EQ(t.GetDescription().cameraName, "Hof");
        EXPECT_EQ(t.GetEntry().GetName(), "made.mpg");
    }
}

const StartCase kStarts[] = {
    {"StartCode", {0, 0, 1}, true},
    {"JpegStart", {0xFF, 0xD8, 0xFF}, true},
    {"NoStartCode", {0, 0, 2}, false},
    {"FfButNoJpeg", {0xFF, 0x00, 0x01}, false},
};
INSTANTIATE_TEST_SUITE_P(Starts, MpegTrackStart, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(MpegTrackFile, StartCodeBehindATwelveByteLead)
{
    Parts p = twoPictures(3);
    // The start code sits at 12 to 14, behind the lead. The data are 16 bytes now while the
    // records still cover the first 10, which must not keep the file from opening.
    p.data = {'L', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 1, 0xB3};
    CWinFile file;
    CMpegTrackAccess t;
    EXPECT_TRUE(opens(finishedFile(p), t, file));
    // Breaks the start code's last byte, so there is none at 0 or at 12.
    p.data[14] = 2;
    CWinFile file2;
    CMpegTrackAccess t2;
    EXPECT_FALSE(opens(finishedFile(p), t2, file2));
}

TEST_F(MpegTrackFile, InfoListIsCheckedFromVersionOne)
{
    Parts p = twoPictures(3);
    std::vector<uint8_t> bytes = finishedFile(p);
    const size_t info = u64At(bytes, bytes.size() - 8);
    // PCNT takes bytes 0 to 11 of the list and FLAG's tag and length 12 to 19, so this turns
    // FLAG's 33 into 32. The list keeps its form and the checksum has to give the change away.
    bytes[info + 8 + 20] ^= 0x01; // inside "FLAG"
    CWinFile file;
    CMpegTrackAccess t;
    EXPECT_FALSE(opens(bytes, t, file));

    // Version 0 has no check (and no "HCRC").
    Parts v0 = twoPictures(0);
    v0.withCrc = false;
    bytes = finishedFile(v0);
    bytes[u64At(bytes, bytes.size() - 8) + 8 + 20] ^= 0x01;
    CWinFile file2;
    CMpegTrackAccess t2;
    ASSERT_TRUE(opens(bytes, t2, file2));
    EXPECT_EQ(t2.GetVersion(), 0);
    t2.SetPosition(1);
    ASSERT_TRUE(t2.ReadHeader());
    EXPECT_EQ(t2.GetLength(), 40);
    // A version 0 record ends before offset 60, so the code found there was filled in on reading.
    EXPECT_EQ(ox::ByteReader(t2.GetBuffer() + 60, 4).u32(), ox::fourCC("MPG2")); // the track's code
}

TEST_F(MpegTrackFile, RecordWithAWrongCrcIsMarked)
{
    Parts p = twoPictures(3);
    // Record 1 starts at 64 and its time 16 bytes into it. The stored checksum is left as it was
    // and no longer fits.
    p.records[64 + 16] ^= 0x10; // picture 1's time
    CWinFile file;
    CMpegTrackAccess t;
    ASSERT_TRUE(opens(finishedFile(p), t, file));
    t.SetPosition(1);
    ASSERT_TRUE(t.ReadHeader());
    // Offset 48 of the record buffer is the mismatch mark. Picture 0 is read after picture 1,
    // which shows that the mark does not carry over.
    EXPECT_EQ(ox::ByteReader(t.GetBuffer() + 48, 4).u32(), 1u);
    t.SetPosition(0);
    ASSERT_TRUE(t.ReadHeader());
    EXPECT_EQ(ox::ByteReader(t.GetBuffer() + 48, 4).u32(), 0u);
    CResultEntry gop;
    ASSERT_EQ(t.ReadGop(1, gop, false).end, 2);
    EXPECT_EQ(gop.entries[0].crcMismatch, 0);
    EXPECT_EQ(gop.entries[1].crcMismatch, 1);
}

TEST_F(MpegTrackFile, ExtensionRecordsAreCheckedAndBoundsKept)
{
    Parts p = twoPictures(2);
    p.records.clear();
    std::vector<uint8_t> r0 = record(2, 1, 0, 0, 5, 0);
    std::vector<uint8_t> r1 = record(2, 2, 1, 5, 5, 7); // no such extension record
    p.records.insert(p.records.end(), r0.begin(), r0.end());
    p.records.insert(p.records.end(), r1.begin(), r1.end());
    // Fills the picture number at 182 with 0x21 as well; the checksum at 190 is then zeroed and
    // computed as for an index record.
    p.extensions.assign(194, 0x21);
    ox::ByteWriter(p.extensions.data() + 190, 4).u32(0);
    ox::ByteWriter(p.extensions.data() + 190, 4).u32(crc32(p.extensions.data(), 194));
    CWinFile file;
    CMpegTrackAccess t;
    ASSERT_TRUE(opens(finishedFile(p), t, file));
    CResultEntry gop;
    ASSERT_EQ(t.ReadGop(0, gop, false).end, 2);
    ASSERT_EQ(gop.entries.size(), 2u);
    EXPECT_EQ(gop.entries[0].crcMismatch, 0);
    EXPECT_EQ(gop.entries[0].block[5], 0x21);
    // An extension number out of range marks the picture and leaves a block starting with 0xFF, as
    // for a picture without extension data.
    EXPECT_EQ(gop.entries[1].crcMismatch, 1);
    EXPECT_EQ(gop.entries[1].block[0], 0xFF);
    EXPECT_EQ(gop.description.fourCC, ox::fourCC("MPG2"));
}

// Puts a wrong value into one trailer field. In the unchanged file the index starts at 10, and the
// empty extension part and the info block both at 138.
struct BadFileCase {
    const char* name;
    size_t fromEnd; // the trailer field to change: 24, 16 or 8 bytes before the end
    uint64_t value;
};

void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class MpegTrackBadFile : public MpegTrackFile, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(MpegTrackBadFile, IsRefused)
{
    std::vector<uint8_t> bytes = finishedFile(twoPictures(3));
    ox::ByteWriter(bytes.data() + bytes.size() - GetParam().fromEnd, 8).u64(GetParam().value);
    CWinFile file;
    CMpegTrackAccess t;
    EXPECT_FALSE(opens(bytes, t, file));
    // A refused Open must leave the caller's file open.
    EXPECT_TRUE(file.IsOpen());
}

// Measured against 10, 138 and 138: 300 puts the extensions after the info block, 200 the index
// after the extensions, and 100 leaves 138 - 100 = 38 bytes for two records of 64. An info offset
// of 0 lands on picture data instead of a tag.
const BadFileCase kBadFiles[] = {
    {"InfoPastTheTrailer", 8, 1000},
    {"ExtensionAfterTheInfo", 24, 300},
    {"IndexAfterTheExtension", 16, 200},
    {"IndexTooShortForTheCount", 16, 100}, // 10 + 128 bytes of records leave 38
    {"InfoOnAWrongTag", 8, 0},
};
INSTANTIATE_TEST_SUITE_P(Trailers, MpegTrackBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

TEST_F(MpegTrackFile, UnknownVersionAndFormatCodes)
{
    Parts p = twoPictures(3);
    // One above the version Create writes, while the records keep their version 3 form.
    p.list = infoList(2, 4);
    CWinFile f1;
    CMpegTrackAccess t1;
    EXPECT_FALSE(opens(finishedFile(p), t1, f1));

    p = twoPictures(3);
    // The list and its checksum do not change with the code, so the code alone decides.
    p.formatCode = ox::fourCC("MJPG"); // finished files only
    CWinFile f2;
    CMpegTrackAccess t2;
    EXPECT_TRUE(opens(finishedFile(p), t2, f2));
    EXPECT_EQ(t2.GetFormatCode(), ox::fourCC("MJPG"));

    p.formatCode = ox::fourCC("XVID");
    CWinFile f3;
    CMpegTrackAccess t3;
    EXPECT_FALSE(opens(finishedFile(p), t3, f3));
}

// A finished file of a track appended to right after it was created holds
// one record more than pictures, never written: it is not taken for one.
TEST_F(MpegTrackFile, TrailingEmptyRecordIsNoPicture)
{
    Parts p = twoPictures(3);
    // A record of zeros, with the list's count raised to 3: slots follow that count, while the
    // picture count leaves the empty record out.
    p.records.resize(p.records.size() + 64, 0);
    p.list = infoList(3, 3);
    CWinFile file;
    CMpegTrackAccess t;
    ASSERT_TRUE(opens(finishedFile(p), t, file));
    EXPECT_EQ(t.GetSlotCount(), 3);
    EXPECT_EQ(t.GetPictureCount(), 2);
    CResultEntry gop;
    EXPECT_EQ(t.ReadGop(1, gop, false).end, 2);
    EXPECT_EQ(gop.data.length(), 10);
}

// Records pointing outside the GOP data are refused when read.
TEST_F(MpegTrackFile, PicturesOutsideTheDataAreRefused)
{
    Parts p = twoPictures(3);
    p.records.clear();
    std::vector<uint8_t> r0 = record(3, 1, 0, 0, 5, 0xFFFFFFFF);
    // 500 bytes from offset 5 run past the 10 bytes of data. The record's checksum is right, so
    // its range has to be the reason for refusing.
    std::vector<uint8_t> r1 = record(3, 2, 1, 5, 500, 0xFFFFFFFF);
    p.records.insert(p.records.end(), r0.begin(), r0.end());
    p.records.insert(p.records.end(), r1.begin(), r1.end());
    CWinFile file;
    CMpegTrackAccess t;
    ASSERT_TRUE(opens(finishedFile(p), t, file));
    CResultEntry gop;
    EXPECT_TRUE(t.ReadGop(1, gop, false).IsEmpty());
    EXPECT_EQ(gop.loaded, 0);
    EXPECT_EQ(t.ReadGop(0, gop, true).end, 1); // the key picture alone is fine
}

// ---- finishing cut short ----

struct FailureCase {
    const char* name;
    int64_t writesBeforeFailure; // data file writes after BeginFinish
    bool reopen;                 // close, cut the partial copy off, open again
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class MpegTrackFinishFailure : public MpegTrack, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MpegTrackFinishFailure, KeepsTheSideFilesAndCanBeFinished)
{
    const FailureCase& c = GetParam();
    std::vector<std::vector<uint8_t>> messages;
    hdrtest::FailingFile file;
    // Held by pointer, because the reopen cases replace the track with a new one while the file
    // object stays.
    auto t = std::make_unique<CMpegTrackAccess>();
    {
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
        TrackCreateParams p;
        p.blockSizeKb = 1;
        p.pictureCount = 1;
        ASSERT_TRUE(t->Create(&file, p));
        t->Close();
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeReadWrite));
        ASSERT_TRUE(t->Open(&file, 0));
    }
    // Enough pictures for an index copy of several steps.
    int64_t time = 0;
    // 100 GOPs of 50 pictures give 5000 records, 320000 bytes of index, and 25 extension records
    // per GOP, 2500 x 194 = 485000 bytes. The pictures themselves take 15000.
    for (uint8_t g = 0; g < 100; ++g) {
        std::vector<size_t> sizes(50, 3);
        messages.push_back(gopMessage(sizes, timesFrom(time, 50), g));
        time += 2000;
        write(*t, messages.back(), 50);
    }
    // Taken before BeginFinish, to know where the pictures end once a partial copy lies behind
    // them.
    const uintmax_t dataBytes = fs::file_size(path);

    ASSERT_TRUE(t->BeginFinish());
    // Set after BeginFinish, so that the count starts with the writes of the steps; -1 further
    // down turns the failure off again.
    file.writesLeft = c.writesBeforeFailure;
    bool failed = false;
    for (int step = 0; step < 100 && !failed && !t->IsFinished(); ++step)
        failed = !t->FinishStep();
    // A finish that ran through without failing would leave the case testing nothing.
    ASSERT_TRUE(failed);
    EXPECT_FALSE(t->IsFinished());
    EXPECT_TRUE(fs::exists(indexName));
    EXPECT_TRUE(fs::exists(extName));
    file.writesLeft = -1;

    if (c.reopen) {
        t->Close();
        file.Close();
        fs::resize_file(path, dataBytes);
        t = std::make_unique<CMpegTrackAccess>();
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeReadWrite));
        ASSERT_TRUE(t->Open(&file, 0));
        ASSERT_TRUE(t->IsSideFileTrack());
        EXPECT_EQ(t->GetPictureCount(), 5000);
        ASSERT_TRUE(finish(*t));
    } else {
        // There is no second BeginFinish: the same track must take up the step that failed and go
        // on.
        for (int step = 0; step < 100 && !t->IsFinished(); ++step)
            ASSERT_TRUE(t->FinishStep());
        ASSERT_TRUE(t->IsFinished());
    }
    t->Close();
    file.Close();
    EXPECT_FALSE(fs::exists(indexName));

    CWinFile reader;
    CMpegTrackAccess r;
    ASSERT_TRUE(reader.Open(path.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(r.Open(&reader, 0));
    EXPECT_EQ(r.GetPictureCount(), 5000);
    expectGops(r, messages);
}

// The counts go by the order of the writes: 0 and 1 fall in the index copy, 2 and 3 in the
// extension copy, 4 at the trailer. They fit the amounts written by this test; other amounts or
// another step length would move the failure elsewhere.
const FailureCase kFailures[] = {
    {"IndexCopyResumed", 0, false},
    {"SecondIndexStepResumed", 1, false},
    {"ExtensionCopyResumed", 2, false},
    {"SecondExtensionStepResumed", 3, false},
    {"TrailerResumed", 4, false},
    {"IndexCopyReopened", 0, true},
    {"ExtensionCopyReopened", 2, true},
    {"TrailerReopened", 4, true},
};
INSTANTIATE_TEST_SUITE_P(Writes, MpegTrackFinishFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(MpegTrack, ProgressBetweenMpegTracks)
{
    CWinFile file;
    CMpegTrackAccess writer, reader;
    create(writer, file);
    write(writer, gopMessage({10, 10, 10}, timesFrom(0, 3), 1), 3);
    writer.CopyStateTo(reader);
    EXPECT_EQ(reader.GetFirst(), 0);
    EXPECT_EQ(reader.GetLast(), 2);
    EXPECT_EQ(reader.GetSlotCount(), 3);
    // First moves on by 1, from 0 to 1, and last by 2, from 2 to 4; the current position is then
    // the new first.
    reader.AddProgress(1, 2, writer);
    EXPECT_EQ(reader.GetFirst(), 1);
    EXPECT_EQ(reader.GetLast(), 4);
    EXPECT_EQ(reader.GetCurrent(), 1);
    EXPECT_TRUE(reader.IsModified());
    // Through the track interface the notices do not reach MPEG tracks.
    CTrackAccess& other = reader;
    other.AddProgress(5, 5, writer);
    EXPECT_EQ(reader.GetLast(), 4);
}

// ---- MPEG-2 and MPEG-4 from ffmpeg ----

struct StreamCase {
    const char* name;
    mpegstream::Codec codec;
    const char* encoder;
    const char* format;      // ffmpeg's muxer
    const char* inputFormat; // and demuxer
    const char* size;
    uint8_t endCode;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class MpegTrackStream : public MpegTrack, public ::testing::WithParamInterface<StreamCase> {
protected:
    // The case's stream of `frames` pictures, made by ffmpeg.
    void makeStream(int frames, std::vector<uint8_t>& stream)
    {
        const StreamCase& c = GetParam();
        // A skip or failure recorded here ends this helper alone, so callers check for a fatal
        // failure and for IsSkipped before they use the stream.
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not installed";
        const std::string source = dir.file("source.es");
        std::string log;
        ASSERT_TRUE(hdrtest::makeStream(source, c.size, frames, c.encoder, c.format, log)) << log;
        stream = oxtest::readFile(source);
    }
};

TEST_P(MpegTrackStream, WrittenFinishedAndReadBack)
{
    const StreamCase& c = GetParam();
    std::vector<uint8_t> stream;
    ASSERT_NO_FATAL_FAILURE(makeStream(40, stream));
    if (IsSkipped())
        return;
    std::string log;
    std::vector<mpegstream::Gop> gops;
    std::string error;
    ASSERT_TRUE(mpegstream::split(stream, c.codec, gops, error)) << error;
    // The -g option limits a GOP to 12 or 10 pictures, so 40 pictures need at least 4 GOPs.
    ASSERT_GE(gops.size(), 3u);

    CWinFile file;
    CMpegTrackAccess t;
    create(t, file);
    std::vector<std::vector<uint8_t>> messages;
    int64_t first = 0;
    for (uint32_t g = 0; g < gops.size(); ++g) {
        messages.push_back(mpegstream::buildMessage(gops[g], g, first, c.codec));
        write(t, messages.back(), static_cast<int32_t>(gops[g].pictures.size()));
        first += static_cast<int64_t>(gops[g].pictures.size());
    }
    ASSERT_EQ(first, 40);
    const uint32_t code = ox::fourCC(c.codec == mpegstream::Codec::Mpeg2 ? "MPG2" : "MPG4");
    EXPECT_EQ(t.GetFormatCode(), code);
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();

    CMpegTrackAccess r;
    reopen(r, file);
    ASSERT_EQ(r.GetPictureCount(), 40);
    EXPECT_EQ(r.GetFormatCode(), code);
    EXPECT_EQ(r.GetDescription().cameraNumber, 3);
    EXPECT_EQ(r.GetDescription().cameraName, "Kamera S\xC3\xBC" "d");
    EXPECT_EQ(r.GetDescription().deviceName, "Rekorder 7");
    expectGops(r, messages);

    // Display order from the pictures' times; times come back as sent.
    int64_t start = 0;
    for (uint32_t g = 0; g < gops.size(); ++g) {
        CResultEntry gop;
        r.ReadGop(start, gop, false);
        ASSERT_EQ(gop.entries.size(), gops[g].pictures.size());
        for (size_t i = 0; i < gop.entries.size(); ++i) {
            // The track ranks pictures by their times, and buildMessage made those from display,
            // so the two must agree for reordered pictures too.
            EXPECT_EQ(gop.entries[i].index, gops[g].pictures[i].display);
            // start counts the pictures of earlier GOPs: place 2 in a GOP starting at 12 would be
            // 14 x 40 = 560 ms after the base time.
            EXPECT_EQ(gop.entries[i].timeMs,
                      mpegstream::kBaseTimeMs + (start + gops[g].pictures[i].display) * mpegstream::kFrameMs);
            EXPECT_EQ(gop.entries[i].kind, gops[g].pictures[i].kind);
            const bool ext = mpegstream::hasExtension(g, static_cast<uint32_t>(i));
            const std::vector<uint8_t> expected = mpegstream::extensionOf(g, static_cast<uint32_t>(i));
            // Just the bytes sent are compared, not what fills the rest of the block; a leading
            // 0xFF means no extension data.
            if (ext)
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), gop.entries[i].block.begin()));
            else
                EXPECT_EQ(gop.entries[i].block[0], 0xFF);
        }
        start += static_cast<int64_t>(gop.entries.size());
    }

    // The data part is the stream itself and its end code. The stream
    // decodes without an error; the whole file read as a stream gives the
    // same pictures: the decoder ends the last one at the end code instead
    // of taking the index for its data (the index bytes after it may still
    // hold start codes a decoder complains about).
    const std::vector<uint8_t> bytes = oxtest::readFile(path);
    const uint64_t indexPart = u64At(bytes, bytes.size() - 16);
    ASSERT_EQ(indexPart, stream.size() + 4);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), bytes.begin()));
    const uint8_t endCode[4] = {0, 0, 1, c.endCode};
    EXPECT_TRUE(std::equal(endCode, endCode + 4, bytes.begin() + static_cast<long>(stream.size())));
    const std::string dataPart = dir.file("data.es");
    oxtest::writeFile(dataPart, stream);
    EXPECT_EQ(hdrtest::decodedPictures(dataPart, c.inputFormat, log), 40) << log;
    std::string errors;
    const std::vector<std::string> data = hdrtest::pictureCrcs(dataPart, c.inputFormat, errors);
    const std::vector<std::string> whole = hdrtest::pictureCrcs(path, c.inputFormat, errors);
    ASSERT_EQ(data.size(), 40u);
    // Index bytes may be taken for further pictures, so the whole file may give more than 40; the
    // first 40 have to match.
    ASSERT_GE(whole.size(), data.size()) << errors;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), whole.begin())) << errors;
}

// A stream that already ends with its end code gets no second one.
TEST_P(MpegTrackStream, EndCodeOnce)
{
    const StreamCase& c = GetParam();
    std::vector<uint8_t> stream;
    ASSERT_NO_FATAL_FAILURE(makeStream(20, stream));
    if (IsSkipped())
        return;
    // split leaves this code in the last picture: for MPEG-2 because 0xB7 does not end a unit, for
    // MPEG-4 by handing the leftover codes back. Finishing thus finds the end code already in the
    // data.
    stream.insert(stream.end(), {0, 0, 1, c.endCode});
    std::vector<mpegstream::Gop> gops;
    std::string error;
    ASSERT_TRUE(mpegstream::split(stream, c.codec, gops, error)) << error;
    CWinFile file;
    CMpegTrackAccess t;
    create(t, file);
    int64_t first = 0;
    for (uint32_t g = 0; g < gops.size(); ++g) {
        write(t, mpegstream::buildMessage(gops[g], g, first, c.codec), static_cast<int32_t>(gops[g].pictures.size()));
        first += static_cast<int64_t>(gops[g].pictures.size());
    }
    ASSERT_TRUE(finish(t));
    t.Close();
    file.Close();
    const std::vector<uint8_t> bytes = oxtest::readFile(path);
    EXPECT_EQ(u64At(bytes, bytes.size() - 16), stream.size());
}

// With -bf 2 the MPEG-2 stream has bidirectional pictures, so its display order differs from its
// decoding order. The MPEG-4 stream is made without them, because split takes its decoding order
// as display order.
const StreamCase kStreams[] = {
    {"Mpeg2", mpegstream::Codec::Mpeg2, "-c:v mpeg2video -g 12 -bf 2 -q:v 4", "mpeg2video", "mpegvideo", "176x144", 0xB7},
    {"Mpeg4", mpegstream::Codec::Mpeg4, "-c:v mpeg4 -g 10 -bf 0 -q:v 5", "m4v", "m4v", "160x120", 0xB1},
};
INSTANTIATE_TEST_SUITE_P(Ffmpeg, MpegTrackStream, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

} // namespace

}  // namespace mpeg_track_test
