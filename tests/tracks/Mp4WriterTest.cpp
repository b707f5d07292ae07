// The MP4 writer, checked atom by atom and read back with our reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "Mp4TestSupport.h"
#include "core/data/Crc.h"
#include "core/data/MediaFormat.h"
#include "support/TestSupport.h"
#include "tracks/formats/Mp4Reader.h"
#include "tracks/formats/Mp4Writer.h"

namespace mp4_writer_test {

using mp4test::be16;
using mp4test::be32;
using mp4test::be64;
using mp4test::findAtom;
using mp4test::Sample;

namespace {

// Bytes rise by 7 modulo 256 from seed + 1, so pattern(3, 0) is 1, 8, 15. Different seeds give
// different contents, which lets a comparison tell samples apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    return v;
}

// writeVideo makes a complete one-track file and returns its bytes for checks on atoms. It also
// leaves the location in path, so that a test can open the same file with the reader afterwards.
class Mp4WriterTest : public ::testing::Test {
protected:
    // Writes video samples at the given times (MPEG-4 video unless stated).
    std::vector<uint8_t> writeVideo(const std::string& name, const std::vector<int64_t>& times,
                                    int32_t code = kMediaMpeg4Video, uint32_t flags = CBuffer::kSync)
    {
        CMp4Writer writer;
        path = dir.file(name);
        EXPECT_EQ(writer.Open(path.c_str()), 0);
        CVideoFormat format(code, 176, 144, 25.0f);
        EXPECT_EQ(writer.AddTrack(&format), 0);
        for (size_t i = 0; i < times.size(); ++i) {
            // The sample lives for one pass of the loop only, so the writer must not need its
            // bytes once WriteSample has returned. Sizes grow by one per sample, starting at 100.
            Sample s(pattern(100 + i, static_cast<uint8_t>(i)), times[i], flags);
            EXPECT_EQ(writer.WriteSample(s.buffer, 0), 0);
        }
        EXPECT_EQ(writer.Close(), 0);
        // Read only after Close, when the movie atom and its tables are in the file.
        return oxtest::readFile(path);
    }

    oxtest::TempDir dir;
    std::string path;
};

// One file name with what its extension should lead to. The brands stay unused when hasFtyp is
// false, because such a file starts directly with moov.
struct KindCase {
    const char* name;
    bool hasFtyp;
    const char* brand;
    const char* compatible;
    uint32_t tkhdFlags;
};

class Mp4WriterKindTest : public Mp4WriterTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(Mp4WriterKindTest, FileKindFollowsTheExtension)
{
    const KindCase& c = GetParam();
    auto bytes = writeVideo(c.name, {0, 40, 80});
    auto top = mp4test::topLevelTypes(bytes);
    ASSERT_FALSE(top.empty());
    if (c.hasFtyp) {
        ASSERT_EQ(top[0], "ftyp");
        // Behind the 8-byte atom header come the major brand, the minor version at 12 and the
        // first compatible brand at 16.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[8]), 4), c.brand);
        EXPECT_EQ(be32(bytes, 12), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[16]), 4), c.compatible);
        EXPECT_EQ(top[1], "moov");
    } else {
        EXPECT_EQ(top[0], "moov");
    }
    auto hdlr = findAtom(bytes, "moov/trak/mdia/hdlr");
    ASSERT_TRUE(hdlr.found());
    // Component type: "mhlr" in QuickTime, else 0.
    EXPECT_EQ(be32(bytes, hdlr.payload + 4), c.hasFtyp ? 0u : 0x6D686C72u);
    // The name starts at 24, after version and flags, component type and subtype (4 bytes each)
    // and 12 further bytes. QuickTime puts a length byte before it, while MP4 ends the name with a
    // zero, checked at the atom's last byte.
    if (!c.hasFtyp) EXPECT_EQ(bytes[hdlr.payload + 24], 12); // length byte before the name
    else EXPECT_EQ(bytes[hdlr.end - 1], 0);
    auto tkhd = findAtom(bytes, "moov/trak/tkhd");
    // The top byte of the word is the version, so the mask keeps the 24 flag bits. Value 1 is
    // track enabled; 15 also sets the bits for use in movie, preview and poster.
    EXPECT_EQ(be32(bytes, tkhd.payload) & 0xFFFFFF, c.tkhdFlags);
}

// The upper-case "a.MOV" shows that the extension is matched without regard to case. Test names
// are taken from behind "a.", because a test name may not contain a dot.
INSTANTIATE_TEST_SUITE_P(Kinds, Mp4WriterKindTest,
                         ::testing::Values(KindCase{"a.mp4", true, "isom", "mp41", 1},
                                           KindCase{"a.3gp", true, "3gp4", "3gp4", 1},
                                           KindCase{"a.MOV", false, "", "", 15}),
                         [](const auto& info) { return std::string(info.param.name).substr(2); });

TEST_F(Mp4WriterTest, MovInTheFolderNameDoesNotMakeQuickTime)
{
    // Only the folder has ".mov" in its name; a search through the whole path would wrongly choose
    // QuickTime.
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() / "movies.mov"));
    auto bytes = writeVideo("movies.mov/clip.mp4", {0, 40});
    EXPECT_EQ(mp4test::topLevelTypes(bytes)[0], "ftyp");
}

TEST_F(Mp4WriterTest, MediaDataBelow4GiBHasWideAnd32BitHeader)
{
    CMp4Writer writer;
    path = dir.file("w.mp4");
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    CVideoFormat format(kMediaMjpeg, 64, 48);
    // A track without samples still has to close without error. This first round exists only to
    // bring the writer into its second file.
    ASSERT_EQ(writer.AddTrack(&format), 0);
    // Second file of the same writer: no fast start, the movie goes last.
    ASSERT_EQ(writer.Close(), 0);
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    ASSERT_EQ(writer.AddTrack(&format), 0);
    Sample a(pattern(300, 1), 0, CBuffer::kSync), b(pattern(200, 2), 40, CBuffer::kSync);
    ASSERT_EQ(writer.WriteSample(a.buffer, 0), 0);
    ASSERT_EQ(writer.WriteSample(b.buffer, 0), 0);
    ASSERT_EQ(writer.Close(), 0);
    auto bytes = oxtest::readFile(path);
    auto top = mp4test::topLevelTypes(bytes);
    ASSERT_EQ(top, (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
    // The ftyp atom has 20 bytes: header, major brand, minor version and one compatible brand. The
    // 8-byte wide atom follows at 20 and mdat at 28. In QuickTime files wide reserves the room
    // that a 64-bit mdat header would need.
    EXPECT_EQ(be32(bytes, 20), 8u);
    // The mdat size counts its own header: 8 + 300 + 200.
    EXPECT_EQ(be32(bytes, 28), 8u + 500u);
}

TEST_F(Mp4WriterTest, WriterRefusesWhatItCannotStore)
{
    CMp4Writer writer;
    EXPECT_EQ(writer.Open(nullptr), CMp4Writer::kRefused);
    EXPECT_EQ(writer.Open((dir.path() / "no/such/folder/x.mp4").c_str()), CMp4Writer::kRefused);
    path = dir.file("r.mp4");
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    // A writer that is already open refuses a second Open, and the tests below show that the first
    // file stays usable.
    EXPECT_EQ(writer.Open(path.c_str()), CMp4Writer::kRefused);
    CVideoFormat yuv(kMediaYuv);
    CAudioFormat pcm(kMediaPcmSigned, 8000, 16, 1);
    CMediaFormat none;
    // Raw video, raw PCM and a format without a kind are turned down.
    EXPECT_EQ(writer.AddTrack(&yuv), CMp4Writer::kRefused);
    EXPECT_EQ(writer.AddTrack(&pcm), CMp4Writer::kRefused);
    EXPECT_EQ(writer.AddTrack(&none), CMp4Writer::kRefused);
    Sample s(pattern(10, 0), 0, 0);
    // No track has been accepted yet, so even index 0 is invalid. The refused formats have not
    // used up an index either: the MP3 track added next gets 0.
    EXPECT_EQ(writer.WriteSample(s.buffer, 0), CMp4Writer::kRefused);
    CAudioFormat mp3(kMediaMpegAudio, 44100, 16, 2);
    EXPECT_EQ(writer.AddTrack(&mp3), 0);
    EXPECT_EQ(writer.WriteSample(s.buffer, 1), CMp4Writer::kRefused);
    EXPECT_EQ(writer.WriteSample(s.buffer, -1), CMp4Writer::kRefused);
    EXPECT_EQ(writer.WriteSample(s.buffer, 0), 0);
    EXPECT_EQ(writer.Close(), 0);
    // Closing again is harmless and reports success.
    EXPECT_EQ(writer.Close(), 0);
}

TEST_F(Mp4WriterTest, FailedWritesFailTheExport)
{
    // On Linux, /dev/full can be opened but every write to it fails for lack of space. Systems
    // without it skip the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CMp4Writer writer;
    ASSERT_EQ(writer.Open("/dev/full"), 0);
    CVideoFormat format(kMediaMjpeg, 64, 48);
    ASSERT_EQ(writer.AddTrack(&format), 0);
    Sample s(pattern(1000, 0), 0, CBuffer::kSync);
    // The error shows at the sample itself, and Close must report it again, so a caller that only
    // looks at the result of Close also learns of it.
    EXPECT_EQ(writer.WriteSample(s.buffer, 0), CMp4Writer::kWriteFailed);
    EXPECT_EQ(writer.Close(), CMp4Writer::kWriteFailed);
}

// The stts pairs are runs of a sample count and the duration those samples share, in milliseconds.
struct DurationCase {
    const char* name;
    std::vector<int64_t> times;
    std::vector<std::pair<uint32_t, uint32_t>> stts;
};

class Mp4WriterDurationTest : public Mp4WriterTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(Mp4WriterDurationTest, SampleDurationsInMilliseconds)
{
    const DurationCase& c = GetParam();
    auto bytes = writeVideo("d.mp4", c.times);
    auto mdhd = findAtom(bytes, "moov/trak/mdia/mdhd");
    ASSERT_TRUE(mdhd.found());
    // Version and flags, creation time and modification time take 4 bytes each, so the time scale
    // is at 12 and the duration at 16. With a scale of 1000 one unit is a millisecond.
    EXPECT_EQ(be32(bytes, mdhd.payload + 12), 1000u); // time scale
    int64_t total = 0;
    // The track duration has to equal the sum of the runs: for "Varying" 1 * 40 + 1 * 60 + 3 * 40
    // = 220, which is the last time, 180, plus 40 for the last sample.
    for (auto& e : c.stts) total += int64_t{e.first} * e.second;
    EXPECT_EQ(be32(bytes, mdhd.payload + 16), static_cast<uint32_t>(total));
    auto stts = findAtom(bytes, "moov/trak/mdia/minf/stbl/stts");
    ASSERT_TRUE(stts.found());
    ASSERT_EQ(be32(bytes, stts.payload + 4), c.stts.size());
    for (size_t i = 0; i < c.stts.size(); ++i) {
        // The runs begin behind version, flags and run count, with 8 bytes for each: count first,
        // then duration.
        EXPECT_EQ(be32(bytes, stts.payload + 8 + 8 * i), c.stts[i].first) << i;
        EXPECT_EQ(be32(bytes, stts.payload + 12 + 8 * i), c.stts[i].second) << i;
    }
}

// Durations are the gaps between the times in ascending order, so 0, 80, 40, 120 gives four times
// 40. The last sample has no successor and is expected to get 40, as does a single sample. The
// start at 1000 in "OneSample" does not enter the duration.
INSTANTIATE_TEST_SUITE_P(
    Times, Mp4WriterDurationTest,
    ::testing::Values(DurationCase{"ThreeSamples", {0, 40, 80}, {{3, 40}}},
                      DurationCase{"Reordered", {0, 80, 40, 120}, {{4, 40}}},
                      DurationCase{"Varying", {0, 40, 100, 140, 180}, {{1, 40}, {1, 60}, {3, 40}}},
                      DurationCase{"OneSample", {1000}, {{1, 40}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Mp4WriterTest, ReorderedTimeStampsReadBackAscending)
{
    writeVideo("o.mp4", {0, 80, 40, 120});
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 1u);
    // The second sample was written with time 80 but reads back as 40: times are handed out in
    // ascending order, whatever order they came in.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tracks[0]->GetSampleTime(i), i * 40) << i;
}

TEST_F(Mp4WriterTest, PauseAddsTimeOffsetAndTimesSurvive)
{
    // The step from 1120 to 5000 is 3880 ms against the usual 40, which makes it a pause rather
    // than a long sample.
    const std::vector<int64_t> times = {1000, 1040, 1080, 1120, 5000, 5040, 5080};
    auto bytes = writeVideo("g.mp4", times);
    auto toff = findAtom(bytes, "moov/udta/toff");
    ASSERT_TRUE(toff.found());
    EXPECT_EQ(be32(bytes, toff.payload), 0u);     // track index
    ASSERT_EQ(be32(bytes, toff.payload + 4), 2u); // the start and the gap
    // Entries start at 8 and take 12 bytes each: a 4-byte sample index and an 8-byte time. The
    // second one therefore begins at 20.
    EXPECT_EQ(be32(bytes, toff.payload + 8), 0u);
    EXPECT_EQ(be64(bytes, toff.payload + 12), 1000u);
    EXPECT_EQ(be32(bytes, toff.payload + 20), 4u); // the sample after the pause
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 1u);
    // Sample durations alone count from 0, so the original times, including the start at 1000,
    // come back only if the reader applies the offsets.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(tracks[0]->GetSampleTime(static_cast<int64_t>(i)), times[i]) << i;
}

TEST_F(Mp4WriterTest, AlternatingTracksGiveOneSampleChunks)
{
    CMp4Writer writer;
    path = dir.file("alt.mp4");
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    CVideoFormat video(kMediaMjpeg, 64, 48);
    CAudioFormat audio(kMediaMpegAudio, 22050, 16, 1);
    ASSERT_EQ(writer.AddTrack(&video), 0);
    ASSERT_EQ(writer.AddTrack(&audio), 1);
    // The samples are kept until the end so that the stored bytes can be compared with them.
    std::vector<std::unique_ptr<Sample>> samples;
    for (int i = 0; i < 6; ++i) {
        samples.push_back(std::make_unique<Sample>(pattern(50 + i, 3), i * 40, CBuffer::kSync));
        // Even numbers go to video and odd ones to audio. No two neighbours share a track, so no
        // chunk can grow beyond one sample.
        ASSERT_EQ(writer.WriteSample(samples.back()->buffer, i % 2), 0);
    }
    ASSERT_EQ(writer.Close(), 0);
    auto bytes = oxtest::readFile(path);
    for (int t = 0; t < 2; ++t) {
        auto stsc = findAtom(bytes, "moov/trak#" + std::to_string(t) + "/mdia/minf/stbl/stsc");
        ASSERT_TRUE(stsc.found());
        ASSERT_EQ(be32(bytes, stsc.payload + 4), 1u);
        // A single stsc entry describes all chunks: from chunk 1 on, one sample per chunk, sample
        // description 1.
        EXPECT_EQ(be32(bytes, stsc.payload + 8), 1u);
        EXPECT_EQ(be32(bytes, stsc.payload + 12), 1u);
        EXPECT_EQ(be32(bytes, stsc.payload + 16), 1u);
        // Every chunk offset points at its sample.
        auto stco = findAtom(bytes, "moov/trak#" + std::to_string(t) + "/mdia/minf/stbl/stco");
        ASSERT_EQ(be32(bytes, stco.payload + 4), 3u);
        for (int k = 0; k < 3; ++k) {
            // Sample k of track t was written as number 2 * k + t; the last one of the audio track
            // is number 5.
            const auto& expect = samples[static_cast<size_t>(2 * k + t)]->bytes;
            const size_t at = be32(bytes, stco.payload + 8 + 4 * k);
            ASSERT_LE(at + expect.size(), bytes.size());
            EXPECT_EQ(0, std::memcmp(&bytes[at], expect.data(), expect.size())) << t << " " << k;
        }
    }
    // MPEG audio in MP4: mp4a with an esds of object type 0x69 (rate below 32000).
    auto esds = findAtom(bytes, "moov/trak#1/mdia/minf/stbl/stsd/mp4a/esds");
    ASSERT_TRUE(esds.found());
    // Skips version and flags, so that p starts at the first descriptor.
    const uint8_t* p = &bytes[esds.payload + 4];
    ASSERT_EQ(p[0], 3);
    // Tag 3, a length byte, a 2-byte stream ID and a flags byte come before it. Its own length is
    // at 6 and the object type at 7.
    EXPECT_EQ(p[5], 4);       // decoder configuration
    EXPECT_EQ(p[7], 0x69);
    // Stream type 5 (audio) in the upper six bits and a reserved bit set to 1: 5 * 4 + 1 = 0x15.
    EXPECT_EQ(p[8], 0x15);
    // Buffer size (3 bytes) and two bit rates (4 bytes each) end at 20. There, tag 6 follows
    // directly; tag 5 would announce specific information.
    EXPECT_EQ(p[20], 6);      // no specific information for MPEG audio
}

TEST_F(Mp4WriterTest, SyncTableOnlyWhenSyncSamplesExist)
{
    // The same three samples are written twice and differ only in the sync flag.
    auto none = writeVideo("n.mp4", {0, 40, 80}, kMediaMpeg4Video, 0);
    EXPECT_FALSE(findAtom(none, "moov/trak/mdia/minf/stbl/stss").found());
    auto some = writeVideo("s.mp4", {0, 40, 80}, kMediaMpeg4Video, CBuffer::kSync);
    auto stss = findAtom(some, "moov/trak/mdia/minf/stbl/stss");
    ASSERT_TRUE(stss.found());
    EXPECT_EQ(be32(some, stss.payload + 4), 3u);
}

TEST_F(Mp4WriterTest, H264StartCodesBecomeLengthsInACopy)
{
    // SPS (profile 100, constraint flags 0x0C, level 30), PPS, then a slice
    // split in two, the second after a 3-byte start code.
    const std::vector<uint8_t> sample = {0, 0, 0, 1, 0x67, 100, 0x0C, 30, 0xAA, 0xBB,
                                         0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80,
                                         0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21,
                                         0, 0, 1, 0x65, 0x00, 0x11, 0x22};
    // The last start code has 3 bytes but its length field needs 4, so the sample grows from 33 to
    // 34 bytes. It cannot be converted within the caller's buffer.
    std::vector<uint8_t> original = sample;
    CMp4Writer writer;
    path = dir.file("h.mp4");
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    CVideoFormat format(kMediaH264, 32, 32);
    ASSERT_EQ(writer.AddTrack(&format), 0);
    Sample s(original, 0, CBuffer::kSync);
    ASSERT_EQ(writer.WriteSample(s.buffer, 0), 0);
    EXPECT_EQ(s.bytes, sample); // the caller's buffer is untouched
    ASSERT_EQ(writer.Close(), 0);

    const std::vector<uint8_t> stored = {0, 0, 0, 6, 0x67, 100, 0x0C, 30, 0xAA, 0xBB,
                                         0, 0, 0, 4, 0x68, 0xCE, 0x38, 0x80,
                                         0, 0, 0, 4, 0x65, 0x88, 0x84, 0x21,
                                         0, 0, 0, 4, 0x65, 0x00, 0x11, 0x22};
    auto bytes = oxtest::readFile(path);
    auto stsz = findAtom(bytes, "moov/trak/mdia/minf/stbl/stsz");
    // Version and flags, the common size and the sample count come first, so the first sample's
    // size is at 12.
    EXPECT_EQ(be32(bytes, stsz.payload + 12), stored.size());
    auto stco = findAtom(bytes, "moov/trak/mdia/minf/stbl/stco");
    const size_t at = be32(bytes, stco.payload + 8);
    ASSERT_LE(at + stored.size(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + stored.size())), stored);
    auto scrc = findAtom(bytes, "moov/trak/mdia/minf/stbl/scrc");
    // The checksum covers the converted bytes as they lie in the file, not those handed to
    // WriteSample.
    EXPECT_EQ(be32(bytes, scrc.payload + 8), CCrc32().compute(stored.data(), stored.size()));

    auto avcc = findAtom(bytes, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
    ASSERT_TRUE(avcc.found());
    // Version 1, then profile, constraint flags and level from the SPS. 0xFF holds the length size
    // minus one in its low two bits, hence 4 bytes; 0xE1 holds one SPS in its low five bits. Each
    // parameter set follows a 2-byte length, and a count byte of 1 precedes the PPS.
    const std::vector<uint8_t> expectAvcc = {1, 100, 0x0C, 30, 0xFF, 0xE1, 0, 6, 0x67, 100, 0x0C, 30, 0xAA, 0xBB,
                                             1, 0, 4, 0x68, 0xCE, 0x38, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(avcc.payload), bytes.begin() + static_cast<long>(avcc.end)), expectAvcc);

    // The reader gives the H.264 track its media format.
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_NE(tracks[0]->GetFormat(), nullptr);
    EXPECT_EQ(tracks[0]->GetFormat()->GetCode(), kMediaH264);
}

TEST_F(Mp4WriterTest, AacTrackHasItsOwnConfiguration)
{
    CMp4Writer writer;
    path = dir.file("aac.mp4");
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    CVideoFormat video(kMediaMpeg4Video, 176, 144);
    CAudioFormat aac(kMediaAac, 48000, 16, 2);
    ASSERT_EQ(writer.AddTrack(&video), 0);
    ASSERT_EQ(writer.AddTrack(&aac), 1);
    // A VOL header in the first video sample becomes the video's configuration.
    std::vector<uint8_t> vol = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 0x08, 0xC8, 0x0D, 0, 0, 1, 0xB6, 0x10, 0x20};
    Sample v(vol, 0, CBuffer::kSync), a(pattern(30, 9), 0, CBuffer::kSync);
    ASSERT_EQ(writer.WriteSample(v.buffer, 0), 0);
    ASSERT_EQ(writer.WriteSample(a.buffer, 1), 0);
    ASSERT_EQ(writer.Close(), 0);
    auto bytes = oxtest::readFile(path);
    auto videoEsds = findAtom(bytes, "moov/trak#0/mdia/minf/stbl/stsd/mp4v/esds");
    auto audioEsds = findAtom(bytes, "moov/trak#1/mdia/minf/stbl/stsd/mp4a/esds");
    ASSERT_TRUE(videoEsds.found());
    ASSERT_TRUE(audioEsds.found());
    auto specific = [&bytes](const mp4test::AtomSpan& esds) {
        const uint8_t* p = &bytes[esds.payload + 4];
        // That is 20, counted from the first descriptor; each length is taken to be a single byte.
        size_t at = 2 + 3 + 2 + 13; // ES head, decoder configuration head and fields
        EXPECT_EQ(p[at], 5);
        const size_t length = p[at + 1];
        return std::vector<uint8_t>(p + at + 2, p + at + 2 + length);
    };
    // The configuration runs from the start code 00 00 01 20 up to the VOP; the five bytes before
    // it, starting with 00 00 01 B0, are left out.
    EXPECT_EQ(specific(videoEsds), (std::vector<uint8_t>{0, 0, 1, 0x20, 0x08, 0xC8, 0x0D}));
    // In bits 00010 0011 0010 000: object type 2, frequency index 3 and channel count 2.
    EXPECT_EQ(specific(audioEsds), (std::vector<uint8_t>{0x11, 0x90})); // LC, 48000 Hz, 2 channels
    EXPECT_EQ(bytes[audioEsds.payload + 4 + 7], 0x40);
    // The hex escape ends at 'r', which is no hex digit, so the type has exactly four bytes.
    EXPECT_TRUE(findAtom(bytes, "moov/udta/\xA9req").found());
}

TEST_F(Mp4WriterTest, FastStartPutsMovieFirstAndOffsetsOnTheSamples)
{
    CMp4Writer writer;
    path = dir.file("fs.mp4");
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    writer.SetNameAtom("Kamera 1");
    writer.SetTnamAtom("Spur");
    writer.SetSnamAtom("Anlage");
    CVideoFormat format(kMediaMjpeg, 64, 48);
    ASSERT_EQ(writer.AddTrack(&format), 0);
    std::vector<std::unique_ptr<Sample>> samples;
    for (int i = 0; i < 40; ++i) {
        // The 40 samples differ in size, from 5000 to 6443 bytes, and add up to 228860 bytes that
        // have to lie behind the movie atom.
        samples.push_back(std::make_unique<Sample>(pattern(5000 + 37 * i, static_cast<uint8_t>(i)), i * 40, CBuffer::kSync));
        ASSERT_EQ(writer.WriteSample(samples.back()->buffer, 0), 0);
    }
    ASSERT_EQ(writer.Close(), 0);
    auto bytes = oxtest::readFile(path);
    EXPECT_EQ(mp4test::topLevelTypes(bytes), (std::vector<std::string>{"ftyp", "moov", "wide", "mdat"}));
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(reader.ChecksumsPresent());
    EXPECT_FALSE(reader.ChecksumMismatch());
    EXPECT_EQ(reader.GetCameraName(), "Kamera 1");
    EXPECT_EQ(reader.GetTrackName(), "Spur");
    EXPECT_EQ(reader.GetSystemName(), "Anlage");
    CBuffer buffer;
    for (int i = 0; i < 40; ++i) {
        // SetTarget chooses the sample that the next ReadSample delivers. The one buffer serves
        // all reads, so each sample is compared before the next is fetched.
        tracks[0]->SetTarget(i);
        tracks[0]->ReadSample(buffer);
        ASSERT_EQ(buffer.length, static_cast<int32_t>(samples[static_cast<size_t>(i)]->bytes.size()));
        EXPECT_EQ(0, std::memcmp(buffer.data, samples[static_cast<size_t>(i)]->bytes.data(), static_cast<size_t>(buffer.length)));
        // The CRC kept in the file must match the bytes just read, not only the absence of a
        // mismatch reported above.
        EXPECT_EQ(tracks[0]->GetSampleCrc(i), CCrc32().compute(buffer.data, static_cast<size_t>(buffer.length)));
        EXPECT_TRUE(buffer.flags & CBuffer::kSync);
    }
    tracks[0]->SetTarget(40);
    tracks[0]->ReadSample(buffer);
    // Index 40 is one past the last sample. The flags must equal the end mark exactly, so no sync
    // flag may be left from the previous read.
    EXPECT_EQ(buffer.flags, CBuffer::kEndOfStream);
}

TEST_F(Mp4WriterTest, TextSettersAndWritesFromTwoThreads)
{
    CMp4Writer writer;
    path = dir.file("t.mp4");
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    CVideoFormat format(kMediaMjpeg, 64, 48);
    ASSERT_EQ(writer.AddTrack(&format), 0);
    // The names change while this thread writes samples, so the setters and WriteSample have to
    // tolerate each other.
    std::thread names([&writer] {
        for (int i = 0; i < 200; ++i) {
            writer.SetNameAtom(i % 2 ? "Kamera A" : "Kamera B");
            writer.SetTnamAtom("Spur");
        }
    });
    for (int i = 0; i < 200; ++i) {
        Sample s(pattern(64, static_cast<uint8_t>(i)), i * 40, CBuffer::kSync);
        ASSERT_EQ(writer.WriteSample(s.buffer, 0), 0);
    }
    // Joined before Close, so the last name is settled by the time the writer finishes the file.
    names.join();
    ASSERT_EQ(writer.Close(), 0);
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    ASSERT_EQ(reader.GetTracks().size(), 1u);
    // The last pass has i = 199, which is odd, so "Kamera A" is the name that remains.
    EXPECT_EQ(reader.GetCameraName(), "Kamera A");
    EXPECT_EQ(reader.GetTracks()[0]->GetSampleCount(), 200);
}

} // namespace

}  // namespace mp4_writer_test
