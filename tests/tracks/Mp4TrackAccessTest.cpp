// The MP4 track access over files written by our writer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Mp4TestSupport.h"
#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/MediaFormat.h"
#include "support/TestSupport.h"
#include "tracks/formats/Mp4TrackAccess.h"
#include "tracks/formats/Mp4Writer.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"

namespace mp4_track_access_test {

namespace {

// An MPEG-4 picture: a VOP header of the given coding type and filler bytes.
std::vector<uint8_t> vop(int index, int codingType)
{
    // 00 00 01 B6 is the VOP start code, and the top two bits of the next byte hold the coding
    // type: 0 is intra, 1 is predicted.
    std::vector<uint8_t> v = {0, 0, 1, 0xB6, static_cast<uint8_t>(codingType << 6)};
    // Length and content both depend on the index: picture 0 has 205 bytes and picture 12 has 217,
    // so a picture read from the wrong place or with a neighbour's size is noticed.
    for (int i = 0; i < 200 + index; ++i) v.push_back(static_cast<uint8_t>(index * 3 + i));
    return v;
}

// The tests brace-initialise this in member order: {24, 12, false, true} means 24 pictures, a key
// picture every 12, no audio, but video.
struct FileSpec {
    int pictures = 24;
    int gopLength = 12;   // 1: every picture a key picture
    bool audio = false;
    bool video = true;
};

// Each test writes a real file with write() and reads it through open(). The members are destroyed
// in reverse order, so the files in sources are closed before the temporary folder goes. The
// tracks are locals of the test bodies and therefore end before the files they read from.
class Mp4TrackAccessTest : public ::testing::Test {
protected:
    std::string write(const FileSpec& plan, const char* name = "t.mp4")
    {
        const std::string path = dir.file(name);
        CMp4Writer writer;
        EXPECT_EQ(writer.Open(path.c_str()), 0);
        writer.SetNameAtom("Kamera 7");
        writer.SetTnamAtom("Spur 2");
        CVideoFormat video(kMediaMpeg4Video, 176, 144, 25.0f);
        CAudioFormat audio(kMediaMpegAudio, 8000, 16, 1);
        int videoTrack = -1, audioTrack = -1;
        // Video is added first, so it is the first track whenever both exist. An index left at -1
        // is not used, because the loop checks the same flags.
        if (plan.video) videoTrack = writer.AddTrack(&video);
        if (plan.audio) audioTrack = writer.AddTrack(&audio);
        for (int i = 0; i < plan.pictures; ++i) {
            // Times start at 5000 ms rather than 0, so a reader that loses the start offset fails
            // the time checks. Picture 15 lies at 5600 ms.
            const int64_t t = 5000 + i * 40;
            if (plan.video) {
                const bool key = i % plan.gopLength == 0;
                mp4test::Sample s(vop(i, key ? 0 : 1), t, key ? CBuffer::kSync : 0);
                EXPECT_EQ(writer.WriteSample(s.buffer, videoTrack), 0);
            }
            if (plan.audio) {
                // Each audio sample is 20 bytes that all hold the picture's index, which shows
                // later which sample was read.
                mp4test::Sample a(std::vector<uint8_t>(20, static_cast<uint8_t>(i)), t, CBuffer::kSync);
                EXPECT_EQ(writer.WriteSample(a.buffer, audioTrack), 0);
            }
        }
        EXPECT_EQ(writer.Close(), 0);
        return path;
    }

    // False means either that the file could not be opened or that the track refused it.
    bool open(CMp4TrackAccess& track, const std::string& path)
    {
        auto* file = new CWinFile;
        // Stored before the file is opened, so it is also released when Open fails.
        sources.emplace_back(file);
        if (!file->Open(path.c_str(), CDataSource::eModeRead)) return false;
        return track.Open(file, 0);
    }

    oxtest::TempDir dir;
    std::vector<std::unique_ptr<CWinFile>> sources;
};

TEST_F(Mp4TrackAccessTest, GopFourCCFollowsTheTracks)
{
    struct Case {
        bool audio;
        };
    for (const Case& c : {Case{false}, Case{true}}) {
        CMp4TrackAccess track;
        // The two cases use different names because the first file is still held open by sources
        // while the second is written.
        ASSERT_TRUE(open(track, write({24, 12, c.audio, true}, c.audio ? "a.mp4" : "v.mp4")));
        EXPECT_EQ(track.GetFirst(), 0);
        EXPECT_EQ(track.GetLast(), 23);
        EXPECT_EQ(track.GetEntry().GetName(), "Spur 2");
        EXPECT_STREQ(track.GetDescription().cameraName.c_str(), "Kamera 7");
        CResultEntry gop;
        // Picture 15 belongs to the GOP that begins at key picture 12. The summary's end is
        // exclusive, so 12 to 24 covers 12 pictures.
        GopSummary summary = track.ReadGop(15, gop, false);
        EXPECT_EQ(gop.description.fourCC, c.audio ? ox::fourCC("MP4V") : ox::fourCC("MPG4"));
        EXPECT_EQ(summary.first, 12);
        EXPECT_EQ(summary.end, 24);
        ASSERT_EQ(gop.entries.size(), 12u);
        EXPECT_EQ(gop.entries[0].kind, GopFrameEntry::kKey);
        EXPECT_EQ(gop.entries[1].kind, GopFrameEntry::kPredicted);
        EXPECT_EQ(summary.firstTime, 5000 + 12 * 40);
        EXPECT_EQ(summary.lastTime, 5000 + 23 * 40);
        // The span between the first and last picture is 440 ms, but it is divided by the 12
        // pictures, not by the 11 gaps: the integer result is 36, not 40.
        EXPECT_EQ(summary.meanInterval, 11 * 40 / 12);
        EXPECT_EQ(gop.loaded, 1);
        // The position is the picture asked for, not the key picture where reading began.
        EXPECT_EQ(track.GetPosition(), 15);
        // Pictures first, then the audio of the GOP's span.
        int64_t videoBytes = 0;
        for (size_t i = 0; i < gop.entries.size(); ++i) {
            EXPECT_EQ(gop.entries[i].frameNumber, static_cast<int64_t>(12 + i));
            EXPECT_EQ(gop.entries[i].index, i);
            EXPECT_EQ(gop.entries[i].crcMismatch, 0);
            const auto expect = vop(static_cast<int>(12 + i), i ? 1 : 0);
            ASSERT_EQ(gop.entries[i].length, expect.size());
            EXPECT_EQ(0, std::memcmp(gop.data.data() + videoBytes, expect.data(), expect.size()));
            videoBytes += static_cast<int64_t>(expect.size());
        }
        // With audio, the 12 samples that go with pictures 12 to 23 add 240 bytes behind the
        // video.
        EXPECT_EQ(gop.data.length(), videoBytes + (c.audio ? 12 * 20 : 0));
        EXPECT_EQ(gop.description.firstNumber, static_cast<uint32_t>(gop.data.length()));
        if (c.audio) {
            // The first audio byte is 12, so the audio starts with the sample written alongside
            // the key picture and not with the file's first one.
            EXPECT_EQ(gop.data.data()[videoBytes], 12);
        }
        EXPECT_EQ(track.FindKeyPicture(15, true), 12);
        EXPECT_DOUBLE_EQ(track.GetPictureTime(15), (5000 + 15 * 40) / 1000.0);
    }
}

TEST_F(Mp4TrackAccessTest, KeyPicturesOnlyGiveOnePictureGops)
{
    CMp4TrackAccess track;
    ASSERT_TRUE(open(track, write({10, 1, false, true})));
    CResultEntry gop;
    // With a GOP length of 1 picture 4 is its own key picture, so the range is 4 to 5.
    GopSummary summary = track.ReadGop(4, gop, false);
    EXPECT_EQ(summary.first, 4);
    EXPECT_EQ(summary.end, 5);
    ASSERT_EQ(gop.entries.size(), 1u);
    EXPECT_EQ(gop.entries[0].kind, GopFrameEntry::kKey);
    EXPECT_EQ(track.FindKeyPicture(4, false), 4);
    // 5000 + 4 * 40 = 5160 ms, given in seconds.
    EXPECT_DOUBLE_EQ(track.GetPictureTime(4), 5.16);
}

TEST_F(Mp4TrackAccessTest, KeyOnlyReadsOnePicture)
{
    CMp4TrackAccess track;
    ASSERT_TRUE(open(track, write({24, 12, true, true})));
    CResultEntry gop;
    // The GOP of picture 20 starts at 12. Reading only the key picture moves the end to 13 instead
    // of 24.
    GopSummary summary = track.ReadGop(20, gop, true);
    EXPECT_EQ(summary.first, 12);
    EXPECT_EQ(summary.end, 13);
    EXPECT_EQ(summary.keyOnly, 1);
    ASSERT_EQ(gop.entries.size(), 1u);
}

TEST_F(Mp4TrackAccessTest, AlteredFifthPictureMarksTheEntriesFromIt)
{
    const std::string path = write({12, 12, false, true});
    std::vector<uint8_t> bytes = oxtest::readFile(path);
    auto stco = mp4test::findAtom(bytes, "moov/trak/mdia/minf/stbl/stco");
    ASSERT_TRUE(stco.found());
    // One chunk: picture 4 lies behind pictures 0..3.
    size_t at = mp4test::be32(bytes, stco.payload + 8);
    // Coding type 0 serves for every picture here because it does not affect the size: 205 + 206 +
    // 207 + 208 = 826 bytes.
    for (int i = 0; i < 4; ++i) at += vop(i, 0).size();
    // Byte 10 lies in the filler behind the 5-byte VOP header, so the picture keeps its start code
    // and coding type and only its checksum is off.
    bytes[at + 10] ^= 0xFF;
    oxtest::writeFile(path, bytes);

    CMp4TrackAccess track;
    ASSERT_TRUE(open(track, path));
    CResultEntry gop;
    track.ReadGop(0, gop, false);
    ASSERT_EQ(gop.entries.size(), 12u);
    // Only picture 4 was changed, yet the entries after it are marked as well; those before it
    // stay at 0.
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(gop.entries[i].crcMismatch, i >= 4 ? 1 : 0) << i;
}

TEST_F(Mp4TrackAccessTest, FilesWithoutVideoAreNotOpened)
{
    CMp4TrackAccess track;
    // An audio track alone is not enough. The same refusal is expected for a null source and for a
    // file that holds plain text.
    EXPECT_FALSE(open(track, write({10, 1, true, false})));
    EXPECT_FALSE(track.Open(nullptr, 0));
    oxtest::writeFile(dir.file("junk.mp4"), std::string("not a movie at all"));
    EXPECT_FALSE(open(track, dir.file("junk.mp4")));
}

using recwrite::addChunk;
using recwrite::addChunkU32;
using recwrite::addChunkU64;

TEST_F(Mp4TrackAccessTest, GopMessagesAreKeptInMemory)
{
    std::vector<uint8_t> info;
    addChunkU32(info, "CMID", 3);
    // Length 4 includes the terminating zero of "Tor".
    addChunk(info, "CMNM", "Tor", 4);
    addChunkU32(info, "DTYP", ox::fourCC("MPG4"));
    addChunkU64(info, "FPNR", 100);
    // The times are deliberately out of order while the offsets rise, so storage order and display
    // order differ.
    const int64_t times[3] = {40, 0, 80};
    const uint32_t offsets[3] = {0, 10, 25};
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> pdat;
        addChunkU64(pdat, "TIME", static_cast<uint64_t>(times[i]));
        addChunkU64(pdat, "APNR", static_cast<uint64_t>(100 + i));
        addChunkU32(pdat, "OFFS", offsets[i]);
        addChunkU32(pdat, "FRTP", i == 0 ? 1u : 2u);
        addChunk(info, "PDAT", pdat.data(), pdat.size());
    }
    std::vector<uint8_t> message;
    addChunk(message, "INFO", info.data(), info.size());
    std::vector<uint8_t> data(40, 0x5A);
    addChunk(message, "DATA", data.data(), data.size());

    CMp4TrackAccess track;
    int32_t written = -1;
    // The track has been neither opened nor created, so the GOP can be inspected only through the
    // getters below.
    EXPECT_EQ(track.WritePicture(message.data(), static_cast<int32_t>(message.size()), false, nullptr, &written), 0);
    ASSERT_EQ(track.GetGopEntries().size(), 3u);
    EXPECT_EQ(track.GetGopBuffer().length(), 40);
    EXPECT_EQ(track.GetLastGopDescription().cameraNumber, 3);
    EXPECT_STREQ(track.GetLastGopDescription().cameraName.c_str(), "Tor");
    EXPECT_EQ(track.GetLastGopDescription().firstFrame, 100);
    // A picture reaches to the next offset and the last one to the end of the 40 data bytes: 10 -
    // 0, 25 - 10 and 40 - 25.
    const uint32_t lengths[3] = {10, 15, 15};
    // The index is the rank by time, while the entries stay in storage order: 40 ms is second, 0
    // ms first and 80 ms third.
    const uint32_t order[3] = {1, 0, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(track.GetGopEntries()[i].length, lengths[i]) << i;
        EXPECT_EQ(track.GetGopEntries()[i].index, order[i]) << i;
    }
    EXPECT_EQ(track.GetGopEntries()[0].dataType, ox::fourCC("MPG4"));

    std::vector<uint8_t> noInfo;
    addChunk(noInfo, "DATA", data.data(), data.size());
    // Data without an INFO chunk is refused, since nothing describes the pictures in it.
    EXPECT_EQ(track.WritePicture(noInfo.data(), static_cast<int32_t>(noInfo.size()), false, nullptr, nullptr), eTrackNoRoom);
    // A picture offset beyond the data is refused, not read past.
    std::vector<uint8_t> badInfo;
    std::vector<uint8_t> pdat;
    // 999 lies far behind the 40 data bytes.
    addChunkU32(pdat, "OFFS", 999);
    addChunk(badInfo, "PDAT", pdat.data(), pdat.size());
    std::vector<uint8_t> bad;
    addChunk(bad, "INFO", badInfo.data(), badInfo.size());
    addChunk(bad, "DATA", data.data(), data.size());
    EXPECT_EQ(track.WritePicture(bad.data(), static_cast<int32_t>(bad.size()), false, nullptr, nullptr), eTrackNoRoom);
}

TEST_F(Mp4TrackAccessTest, CreatedWriterIsClosedAndFinishingEnds)
{
    const std::string path = dir.file("created.mp4");
    CWinFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
    {
        // The inner scope ends the track before its file, which it uses by pointer.
        CMp4TrackAccess track;
        EXPECT_TRUE(track.Create(&file, TrackCreateParams()));
        // Finishing takes two calls: BeginFinish only starts it, and IsFinished stays false until
        // FinishStep has run.
        EXPECT_TRUE(track.BeginFinish());
        EXPECT_FALSE(track.IsFinished());
        EXPECT_TRUE(track.FinishStep());
        EXPECT_TRUE(track.IsFinished());
        track.Close();
    }
    // The writer finished the file: it holds a movie atom.
    const auto bytes = oxtest::readFile(path);
    const auto top = mp4test::topLevelTypes(bytes);
    EXPECT_NE(std::find(top.begin(), top.end(), "moov"), top.end());
}

} // namespace

}  // namespace mp4_track_access_test
