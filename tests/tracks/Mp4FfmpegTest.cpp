// The MP4 reader and writer against ffmpeg: files made by ffmpeg are read
// back packet by packet, copied through our writer and checked with ffprobe
// and ffmpeg's frame hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "Mp4TestSupport.h"
#include "core/data/ByteStream.h"
#include "core/data/MediaFormat.h"
#include "support/TestSupport.h"
#include "tracks/drives/WinFile.h"
#include "tracks/formats/Mp4Reader.h"
#include "tracks/formats/Mp4TrackAccess.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/formats/Mp4Writer.h"

namespace mp4_ffmpeg_test {

using mp4test::findAtom;

namespace {

// Both programs are required together: ffmpeg makes the sources and the frame hashes, ffprobe
// lists streams and packets.
bool haveFfmpeg() { return oxtest::haveProgram("ffmpeg") && oxtest::haveProgram("ffprobe"); }

// Runs the command afresh each time, unlike readingRun, so it suits commands that write a file. A
// non-zero exit is a non-fatal failure and the output is still returned; callers end the command
// with 2>&1 so that ffmpeg's error text shows in the failure message.
std::string run(const std::string& command)
{
    std::string out;
    EXPECT_EQ(oxtest::runCommand(command, &out), 0) << command << "\n" << out;
    return out;
}

// What a command that only reads `file` prints, once per build for the
// file's bytes.
std::string readingRun(const std::string& command, const std::string& file)
{
    std::string out;
    EXPECT_EQ(oxtest::runCachedCommand(command, {file}, {}, &out), 0) << command << "\n" << out;
    return out;
}

// Splits text at newlines and drops empty lines, so a caller may look at the first character of an
// entry without a check and empty output gives an empty list.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The hash column of ffmpeg's framemd5 output (side data left out), by
// stream: the decoded pictures of the video stream (0) and the packets of
// the audio stream (1), from one run.
std::array<std::vector<std::string>, 2> frameHashes(const std::string& file)
{
    std::array<std::vector<std::string>, 2> out;
    for (const std::string& line :
         lines(readingRun("ffmpeg -v error -i '" + file + "' -map 0:v -map 0:a -c:a copy -f framemd5 - 2>&1", file))) {
        // The framemd5 header lines start with '#'; reading line[0] is allowed because lines()
        // returns no empty string.
        if (line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash[, side data]
        std::istringstream in(line);
        // The first read takes the stream number and five more leave the sixth column in field.
        // From "0, 3, 3, 1, 38016, <hash>" (38016 bytes being 176 x 144 x 1.5 for one yuv420p
        // picture) stream is 0 and field ends as the hash. Its leading blank stays, which does no
        // harm as both files' hashes are cut the same way.
        std::string field;
        std::getline(in, field, ',');
        const int stream = std::atoi(field.c_str());
        for (int i = 1; i < 6; ++i) std::getline(in, field, ',');
        if (stream == 0 || stream == 1)
            out[static_cast<size_t>(stream)].push_back(field);
        else
            ADD_FAILURE() << "a third stream in " << file << ": " << line;
    }
    return out;
}

// One stream as ffprobe reports it; duration is in seconds. A value that ffprobe prints as N/A
// turns into 0 through atof or atol.
struct StreamInfo {
    std::string codec;
    long frames = 0;
    double duration = 0;
};

std::vector<StreamInfo> probe(const std::string& file)
{
    std::vector<StreamInfo> out;
    for (const std::string& line :
         lines(readingRun("ffprobe -v error -show_entries stream=codec_name,nb_frames,duration -of csv=p=0 '" + file + "'", file))) {
        StreamInfo s;
        std::istringstream in(line);
        std::string field;
        std::getline(in, s.codec, ',');
        std::getline(in, field, ',');
        // ffprobe prints fields in its own order, not in the order they are asked for, so duration
        // comes second and the frame count last, though the command names nb_frames first.
        s.duration = std::atof(field.c_str());
        std::getline(in, field, ',');
        s.frames = std::atol(field.c_str());
        out.push_back(s);
    }
    return out;
}

// The name does more than label the file: its extension makes ffmpeg choose the container, and the
// tests take the expected codecs from it ("h264" at the start, "aac" anywhere). A new entry has to
// keep to this pattern.
struct Source {
    const char* name;
    const char* video; // ffmpeg options
    const char* audio;
};

// No source has B-frames (-bf 0), so time order is also decoding order, which copyThroughWriter
// needs because it sorts by time. repeat-headers and dump_extra put the decoder configuration into
// the stream itself. slices=2 gives each H.264 picture several units, so the 3-byte start codes
// get used.
const Source kSources[] = {
    {"h264_aac.mp4", "-c:v libx264 -bf 0 -g 12 -x264-params repeat-headers=1:slices=2 -pix_fmt yuv420p", "-c:a aac -b:a 64k"},
    {"h264_mp3.mp4", "-c:v libx264 -bf 0 -g 10 -x264-params repeat-headers=1 -pix_fmt yuv420p", "-c:a libmp3lame -b:a 64k"},
    {"mpeg4_aac.mov", "-c:v mpeg4 -bf 0 -g 12 -bsf:v dump_extra", "-c:a aac -b:a 64k"},
    {"mpeg4_mp3.mp4", "-c:v mpeg4 -bf 0 -g 8 -bsf:v dump_extra", "-c:a libmp3lame -b:a 64k"},
};

// The tests share one directory for the whole suite, so a source made by one test is found by the
// next. Output names must therefore differ from the source names and from each other.
class Mp4FfmpegTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the programs s_dir stays null. The test bodies use it unchecked and rely on
        // SetUp to stop them first.
        if (haveFfmpeg()) s_dir = new oxtest::TempDir;
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, which covers the run in which no directory was
        // made.
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        if (!haveFfmpeg()) OXTEST_MISSING() << "ffmpeg or ffprobe not installed";
    }
    // A source file, made by ffmpeg on first use.
    static std::string source(const char* name)
    {
        // A file already in the directory is returned as it is. A name that is not in kSources
        // runs no command and a failed command only records a failure; either way the path comes
        // back and the caller's Open has to notice the missing file.
        const std::string path = s_dir->file(name);
        if (std::filesystem::exists(path)) return path;
        for (const Source& src : kSources) {
            if (std::strcmp(src.name, name) != 0) continue;
            // One second at 25 pictures a second makes 25 pictures of 40 ms each, beside one
            // second of 44.1 kHz tone.
            const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=1 ") +
                                    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 " + src.video + " " +
                                    src.audio + " '" + path + "' 2>&1";
            std::string out;
            if (oxtest::runCachedCommand(cmd, {}, {path}, &out) != 0) ADD_FAILURE() << cmd << "\n" << out;
        }
        return path;
    }

    static oxtest::TempDir* s_dir;
};

oxtest::TempDir* Mp4FfmpegTest::s_dir = nullptr;

// Holds the reader's sample tables against ffprobe's packet list for each source, then reads the
// audio track through to its end and compares the data with the raw file.
TEST_F(Mp4FfmpegTest, SampleSizesAndOffsetsMatchFfprobe)
{
    for (const Source& src : kSources) {
        SCOPED_TRACE(src.name);
        const std::string file = source(src.name);
        CMp4Reader reader;
        ASSERT_TRUE(reader.Open(file.c_str()));
        auto& tracks = reader.GetTracks();
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_FALSE(reader.ChecksumsPresent());
        EXPECT_FALSE(reader.ChecksumMismatch());
        bool severalPerChunk = false;
        for (size_t t = 0; t < tracks.size(); ++t) {
            // The same number t selects ffprobe's stream and the reader's track, so the reader has
            // to list its tracks in file order: video first, then audio.
            auto packets = lines(readingRun("ffprobe -v error -select_streams " + std::to_string(t) +
                                                " -show_entries packet=size,pos -of csv=p=0 '" + file + "'",
                                            file));
            ASSERT_EQ(static_cast<size_t>(tracks[t]->GetSampleCount()), packets.size());
            for (size_t k = 0; k < packets.size(); ++k) {
                long size = 0, pos = 0;
                // Both numbers must parse; a packet without a known position would print N/A and
                // stop the test here.
                ASSERT_EQ(std::sscanf(packets[k].c_str(), "%ld,%ld", &size, &pos), 2) << packets[k];
                ASSERT_EQ(tracks[t]->GetSampleSize(static_cast<int64_t>(k)), size) << t << " " << k;
                ASSERT_EQ(tracks[t]->GetSampleOffset(static_cast<int64_t>(k)), pos) << t << " " << k;
            }
            // Fewer chunks than samples means that some chunk holds several. Only then does a
            // sample offset depend on adding up the sizes before it in the chunk, so the test
            // insists that at least one track is laid out this way.
            if (tracks[t]->GetChunkCount() < tracks[t]->GetSampleCount()) severalPerChunk = true;
        }
        EXPECT_STREQ(tracks[0]->GetHandlerType(), "vide");
        EXPECT_STREQ(tracks[1]->GetHandlerType(), "soun");
        ASSERT_NE(tracks[0]->GetFormat(), nullptr);
        ASSERT_NE(tracks[1]->GetFormat(), nullptr);
        // The expected codec follows from the file name: h264_mp3.mp4 must give kMediaH264 and
        // kMediaMpegAudio.
        const bool h264 = std::strncmp(src.name, "h264", 4) == 0;
        EXPECT_EQ(tracks[0]->GetFormat()->GetCode(), h264 ? kMediaH264 : kMediaMpeg4Video);
        const bool aac = std::strstr(src.name, "aac") != nullptr;
        EXPECT_EQ(tracks[1]->GetFormat()->GetCode(), aac ? kMediaAac : kMediaMpegAudio);
        EXPECT_TRUE(severalPerChunk);

        // Audio reads return whole chunks: the bytes of all their samples.
        CMp4TrackReader* audio = tracks[1];
        std::vector<uint8_t> file_bytes = oxtest::readFile(file);
        CBuffer buffer;
        int64_t sample = 0;
        for (int64_t c = 0; c < audio->GetChunkCount(); ++c) {
            // No target is set, so each read carries on where the one before stopped, and the loop
            // makes one read per chunk.
            audio->ReadSample(buffer);
            ASSERT_EQ(buffer.flags, 0u);
            // sample is the first sample of the current chunk here, so its offset is also where
            // the chunk starts in the file.
            const int64_t offset = audio->GetSampleOffset(sample);
            ASSERT_EQ(0, std::memcmp(buffer.data, &file_bytes[static_cast<size_t>(offset)], static_cast<size_t>(buffer.length)));
            // Adds sample sizes until they reach the length read. Ending exactly on it proves that
            // the chunk stops at a sample boundary: with sizes 200 and 210 a read of 410 bytes
            // passes, one of 400 overshoots to 410 and fails. sample is left at the start of the
            // next chunk.
            int64_t bytes = 0;
            while (bytes < buffer.length) bytes += audio->GetSampleSize(sample++);
            ASSERT_EQ(bytes, buffer.length);
        }
        EXPECT_EQ(sample, audio->GetSampleCount());
        // One read more than there are chunks must report the end of the stream and no other flag.
        audio->ReadSample(buffer);
        EXPECT_EQ(buffer.flags, CBuffer::kEndOfStream);
        // Video times come from the sample durations: 25 pictures a second.
        EXPECT_EQ(tracks[0]->GetSampleTime(10) - tracks[0]->GetSampleTime(0), 400);
        // An index one past the last sample has no time, and the answer is -1.
        EXPECT_EQ(tracks[0]->GetSampleTime(tracks[0]->GetSampleCount()), -1);
    }
}

// Copies a file through our reader and writer: H.264 gets start codes (the
// later units of a sample 3-byte ones), samples go in in time order.
void copyThroughWriter(const std::string& from, const std::string& to)
{
    // Samples are cut out of the file's bytes by offset and size, since ReadSample would hand out
    // audio by the chunk. A failed ASSERT leaves only this function, so a caller has to check
    // HasFatalFailure before it uses the target.
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(from.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    const std::vector<uint8_t> bytes = oxtest::readFile(from);
    CMp4Writer writer;
    ASSERT_EQ(writer.Open(to.c_str()), 0);
    struct Item {
        int64_t timeMs;
        int track;
        int64_t index;
    };
    std::vector<Item> items;
    // The earliest time of both tracks. It is taken off each sample's time, so the copy starts at
    // 0 and the distance between sound and picture stays: with a base of -20 the times -20 and 0
    // become 0 and 20.
    int64_t base = INT64_MAX;
    for (int t = 0; t < 2; ++t) {
        // The writer must number its tracks as the reader does, because item.track later indexes
        // both.
        ASSERT_EQ(writer.AddTrack(tracks[static_cast<size_t>(t)]->GetFormat()), t);
        for (int64_t k = 0; k < tracks[static_cast<size_t>(t)]->GetSampleCount(); ++k) {
            items.push_back({tracks[static_cast<size_t>(t)]->GetTrackTimeMs(k), t, k});
            base = std::min(base, items.back().timeMs);
        }
    }
    // Items were added video first and in sample order. The stable sort keeps that order for equal
    // times, so samples of one track never change places and a picture goes ahead of sound of the
    // same millisecond.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.timeMs < b.timeMs; });
    const auto& syncs = tracks[0]->Record().syncSamples;
    for (const Item& item : items) {
        CMp4TrackReader* track = tracks[static_cast<size_t>(item.track)];
        const size_t offset = static_cast<size_t>(track->GetSampleOffset(item.index));
        const size_t size = static_cast<size_t>(track->GetSampleSize(item.index));
        std::vector<uint8_t> data(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
        uint32_t flags = 0;
        if (item.track == 0) {
            // The sync table counts samples from 1 and index counts from 0, so the first picture
            // is looked up as 1.
            if (std::find(syncs.begin(), syncs.end(), static_cast<uint32_t>(item.index + 1)) != syncs.end()) flags = CBuffer::kSync;
            if (track->GetFormat()->GetCode() == kMediaH264) {
                std::vector<uint8_t> annexB;
                // In an MP4 each H.264 unit follows a 4-byte big-endian length, which is replaced
                // by a start code. Two units of 5 and 3 bytes, stored as 00 00 00 05 ... 00 00 00
                // 03 ..., become 00 00 00 01 ... 00 00 01 ...
                ox::ByteReader r(data);
                bool first = true;
                while (r.remaining() >= 4) {
                    const uint32_t n = r.u32BE();
                    const uint8_t* nal = r.span(n);
                    // Stops before the copy below would read through a null pointer when the
                    // length does not fit the sample.
                    ASSERT_NE(nal, nullptr);
                    // The additional zero makes the first start code 4 bytes long.
                    if (first) annexB.push_back(0);
                    annexB.insert(annexB.end(), {0, 0, 1});
                    annexB.insert(annexB.end(), nal, nal + n);
                    first = false;
                }
                data = annexB;
            }
        } else {
            // Audio samples do not depend on earlier ones, so each is marked as a sync sample.
            flags = CBuffer::kSync;
        }
        mp4test::Sample sample(std::move(data), item.timeMs - base, flags);
        ASSERT_EQ(writer.WriteSample(sample.buffer, item.track), 0);
    }
    ASSERT_EQ(writer.Close(), 0);
}

// Copies each source and expects the same codecs, frame counts, decoded pictures and audio
// packets, then opens the copy with our own reader. The targets cover the three extensions .mp4,
// .mov and .3gp.
TEST_F(Mp4FfmpegTest, FilesWeWritePlayLikeTheSource)
{
    struct Case {
        const char* source;
        const char* target;
    };
    const Case cases[] = {
        {"h264_aac.mp4", "out_h264_aac.mp4"}, {"h264_mp3.mp4", "out_h264_mp3.mov"},
        {"mpeg4_aac.mov", "out_mpeg4_aac.3gp"}, {"mpeg4_mp3.mp4", "out_mpeg4_mp3.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string from = source(c.source);
        const std::string to = s_dir->file(c.target);
        copyThroughWriter(from, to);
        // An ASSERT in copyThroughWriter ends only that function; without this check the test
        // would go on with a partial file.
        if (HasFatalFailure()) return;

        const std::vector<uint8_t> written = oxtest::readFile(to);
        const auto top = mp4test::topLevelTypes(written);
        const bool mov = std::strstr(c.target, ".mov") != nullptr;
        ASSERT_GE(top.size(), 2u);
        // A .mov target must begin with "moov", the others have one atom ahead of it. The size
        // check before this keeps index 1 in range.
        EXPECT_EQ(top[mov ? 0 : 1], "moov");

        const auto want = probe(from);
        const auto got = probe(to);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].codec, want[i].codec) << i;
            EXPECT_EQ(got[i].frames, want[i].frames) << i;
            // Durations may be 50 ms apart, a little more than one 40 ms picture, while the frame
            // counts must be equal.
            EXPECT_NEAR(got[i].duration, want[i].duration, 0.05) << i;
        }
        const auto wantedHashes = frameHashes(from), writtenHashes = frameHashes(to);
        // Two empty lists would compare as equal, so a run that yields no hashes has to fail here.
        EXPECT_FALSE(wantedHashes[0].empty());
        EXPECT_FALSE(wantedHashes[1].empty());
        EXPECT_EQ(writtenHashes[0], wantedHashes[0]) << "pictures";
        EXPECT_EQ(writtenHashes[1], wantedHashes[1]) << "audio packets";

        CMp4Reader reader;
        ASSERT_TRUE(reader.Open(to.c_str()));
        ASSERT_EQ(reader.GetTracks().size(), 2u);
        // Our writer stores checksums, which the files straight from ffmpeg lack; on an unaltered
        // copy they must match.
        EXPECT_TRUE(reader.ChecksumsPresent());
        EXPECT_FALSE(reader.ChecksumMismatch());
    }
}

// An MP4 as ffmpeg and cameras write it: the MPEG-4 configuration (the
// object layer header) stands in the "esds" only. The GOPs handed to the
// decoder start with it, so their pictures decode.
TEST_F(Mp4FfmpegTest, Mpeg4ConfigurationFromTheEsdsLeadsTheGops)
{
    // Made here and not through source(), whose MPEG-4 entries use dump_extra and would carry the
    // configuration in the stream as well.
    const std::string path = s_dir->file("mpeg4_esds.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v mpeg4 -bf 0 -g 10 '" + path +
        "' 2>&1");
    CWinFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
    CMp4TrackAccess track;
    ASSERT_TRUE(track.Open(&file, 0));
    std::vector<uint8_t> stream;
    int64_t position = 0;
    int gops = 0;
    // Each GOP read gives the position at which the next one starts, so the loop walks the 25
    // pictures from GOP to GOP.
    while (position < 25) {
        CResultEntry gop;
        const GopSummary s = track.ReadGop(position, gop, false);
        ASSERT_EQ(gop.loaded, 1) << position;
        // The end has to lie beyond the start, or the loop would not finish.
        ASSERT_GT(s.end, position);
        ASSERT_GE(gop.data.length(), 4);
        // u32 reads little-endian, so 0xB0010000 stands for the bytes 00 00 01 B0, the start code
        // that opens an MPEG-4 visual object sequence.
        EXPECT_EQ(ox::ByteReader(gop.data.data(), 4).u32(), 0xB0010000u) << "GOP at " << position;
        // The entry lengths must cover the data completely, so the configuration put in front has
        // to be counted in an entry too; otherwise offsets added up from the lengths would be off.
        uint32_t total = 0;
        for (const GopFrameEntry& e : gop.entries)
            total += e.length;
        EXPECT_EQ(total, static_cast<uint32_t>(gop.data.length()));
        stream.insert(stream.end(), gop.data.data(), gop.data.data() + gop.data.length());
        position = s.end;
        ++gops;
    }
    // A key picture every 10 pictures splits 25 into 0-9, 10-19 and 20-24.
    EXPECT_EQ(gops, 3);
    const std::string es = s_dir->file("mpeg4_esds.m4v");
    oxtest::writeFile(es, stream);
    std::string out;
    // framecrc prints one line starting with "0," per decoded picture and grep counts them. The
    // exit status of the pipe is grep's and says nothing about ffmpeg, hence the second run
    // without a pipe for ffmpeg's own status and messages.
    EXPECT_EQ(oxtest::runCommand("ffmpeg -v error -f m4v -i '" + es + "' -f framecrc - 2>&1 | grep -c '^0,'", &out), 0);
    EXPECT_EQ(out, "25\n");
    out.clear();
    EXPECT_EQ(oxtest::runCommand("ffmpeg -v error -f m4v -i '" + es + "' -f null - 2>&1", &out), 0);
    EXPECT_EQ(out, "") << "no error line";
}

TEST_F(Mp4FfmpegTest, ChangedTableByteSetsTheMismatchFlag)
{
    const std::string from = source("mpeg4_mp3.mp4");
    const std::string to = s_dir->file("crc.mp4");
    copyThroughWriter(from, to);
    std::vector<uint8_t> bytes = oxtest::readFile(to);
    auto stsz = findAtom(bytes, "moov/trak#1/mdia/minf/stbl/stsz");
    ASSERT_TRUE(stsz.found());
    // The payload holds version and flags, the common size and the count, 4 bytes each, so the
    // first size takes bytes 12 to 15. Flipping a bit is certain to change the value, which
    // writing a constant is not.
    bytes[stsz.payload + 15] ^= 0x01; // the low byte of the first size
    const std::string changed = s_dir->file("crc_changed.mp4");
    oxtest::writeFile(changed, bytes);
    CMp4Reader reader;
    // A mismatch is only reported: the altered file still opens and keeps both tracks.
    ASSERT_TRUE(reader.Open(changed.c_str()));
    ASSERT_EQ(reader.GetTracks().size(), 2u);
    EXPECT_TRUE(reader.ChecksumsPresent());
    EXPECT_TRUE(reader.ChecksumMismatch());
}

// A file over 4 GiB built directly: "moov" first with 64-bit chunk offsets,
// then a sparse media data atom with a 64-bit size.
TEST(Mp4LargeFileTest, SamplesBeyond4GiBReadBack)
{
    oxtest::TempDir dir;
    const std::string path = dir.file("large.mp4");
    // Distances from the start of the media data: its first byte, 16 bytes past 4 GiB, and 4.5
    // GiB. Cut to 32 bits the last two would be 0x10 and 0x20000000, where the file holds none of
    // these samples, so a reader that truncates fails the comparison.
    const uint64_t offsets[3] = {0, 0x100000010ull, 0x120000000ull};
    const std::vector<uint8_t> samples[3] = {{1, 2, 3, 4, 5}, {6, 7, 8}, {9, 10, 11, 12}};

    std::vector<uint8_t> moov;
    // Start positions of the atoms begun but not yet ended, innermost last. Each begin() needs its
    // end(), in nesting order.
    std::vector<size_t> open;
    ox::ByteWriter w(moov);
    auto begin = [&](const char* type) {
        open.push_back(moov.size());
        // The size is not known yet; end() fills it in.
        w.u32BE(0);
        w.bytes(type, 4);
    };
    auto end = [&]() {
        const size_t at = open.back();
        open.pop_back();
        // Counts from the atom's own header to the current end of the buffer, so child atoms are
        // included. It is stored big-endian: 20 bytes give 00 00 00 14.
        const uint32_t size = static_cast<uint32_t>(moov.size() - at);
        for (int i = 0; i < 4; ++i) moov[at + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    };
    begin("moov");
    begin("mvhd");
    // Version 1 makes the two dates and the duration 8 bytes wide; the time scale between them
    // stays at 4.
    w.u32BE(0x01000000); // version 1
    w.u64BE(0);
    w.u64BE(0);
    w.u32BE(1000);
    // 120 units at 1000 a second, which is three samples of 40 ms. The track and media headers
    // below repeat this duration.
    w.u64BE(120);
    w.zeros(80);
    end();
    begin("trak");
    begin("tkhd");
    // Version 0 with the flag that marks the track as enabled.
    w.u32BE(1);
    w.zeros(8);
    w.u32BE(1);
    w.u32BE(0);
    w.u32BE(120);
    w.zeros(60);
    end();
    begin("mdia");
    begin("mdhd");
    w.u32BE(0);
    w.zeros(8);
    w.u32BE(1000);
    w.u32BE(120);
    w.u32BE(0);
    end();
    begin("hdlr");
    w.u32BE(0);
    w.u32BE(0);
    w.bytes("vide", 4);
    // 12 reserved bytes and the terminating zero of an empty name.
    w.zeros(13);
    end();
    begin("minf");
    begin("vmhd");
    w.u32BE(1);
    w.zeros(8);
    end();
    begin("stbl");
    begin("stsd");
    w.u32BE(0);
    w.u32BE(1);
    // A video sample entry: reserved bytes, data reference 1, then the 64 x 48 picture size and
    // the depth after their fixed padding. The test expects the reader to map this type to
    // kMediaMjpeg.
    begin("mjpa");
    w.zeros(6);
    w.u16BE(1);
    w.zeros(16);
    w.u16BE(64);
    w.u16BE(48);
    w.zeros(46);
    w.u16BE(24);
    w.u16BE(0xFFFF);
    end();
    end();
    begin("stts");
    w.u32BE(0);
    w.u32BE(1);
    // One run of 3 samples lasting 40 units each; the count has to agree with the size table.
    w.u32BE(3);
    w.u32BE(40);
    end();
    begin("stsc");
    w.u32BE(0);
    // One entry: from chunk 1 on, one sample per chunk with description 1. Each sample thus has a
    // chunk offset of its own and can lie anywhere in the file.
    w.u32BE(1);
    w.u32BE(1);
    w.u32BE(1);
    w.u32BE(1);
    end();
    begin("stsz");
    w.u32BE(0);
    // A common size of 0 means that a size for each sample follows: 5, 3 and 4.
    w.u32BE(0);
    w.u32BE(3);
    for (auto& s : samples) w.u32BE(static_cast<uint32_t>(s.size()));
    end();
    begin("co64");
    w.u32BE(0);
    w.u32BE(3);
    const uint64_t mdatPayload = 8 + 0; // placeholder, patched below
    (void)mdatPayload;
    // The offsets depend on the final size of "moov", which is known only after the last end().
    // Zeros hold their place, so filling them in does not move anything.
    const size_t co64At = moov.size();
    for (int i = 0; i < 3; ++i) w.u64BE(0);
    end();
    end(); // stbl
    end(); // minf
    end(); // mdia
    end(); // trak
    end(); // moov

    const uint64_t dataStart = moov.size() + 16; // behind the 64-bit mdat header
    for (int i = 0; i < 3; ++i) {
        const uint64_t at = dataStart + offsets[i];
        for (int b = 0; b < 8; ++b) moov[co64At + 8 * static_cast<size_t>(i) + static_cast<size_t>(b)] = static_cast<uint8_t>(at >> (56 - 8 * b));
    }
    // The file ends with the last byte of the third sample.
    const uint64_t fileSize = dataStart + offsets[2] + samples[2].size();
    std::vector<uint8_t> mdatHead;
    ox::ByteWriter h(mdatHead);
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. That size includes
    // this 16-byte header, so it is all of the file behind "moov".
    h.u32BE(1);
    h.bytes("mdat", 4);
    h.u64BE(fileSize - moov.size());

    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing far behind the end leaves a hole, so the file takes up little disk space in spite of
    // its length. After a failed write ok stays false and the remaining ones are skipped, but the
    // descriptor is closed in either case.
    bool ok = ::pwrite(fd, moov.data(), moov.size(), 0) == static_cast<ssize_t>(moov.size()) &&
              ::pwrite(fd, mdatHead.data(), mdatHead.size(), static_cast<off_t>(moov.size())) == 16;
    for (int i = 0; i < 3; ++i)
        ok = ok && ::pwrite(fd, samples[i].data(), samples[i].size(), static_cast<off_t>(dataStart + offsets[i])) ==
                       static_cast<ssize_t>(samples[i].size());
    ::close(fd);
    // A file system that refuses such a file is no fault of the reader, so the test is skipped and
    // does not fail.
    if (!ok) GTEST_SKIP() << "the file system holds no sparse file of this size";

    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 1u);
    // The media data size leaves out the 16 header bytes.
    EXPECT_EQ(reader.GetMediaDataSize(), fileSize - moov.size() - 16);
    ASSERT_NE(tracks[0]->GetFormat(), nullptr);
    EXPECT_EQ(tracks[0]->GetFormat()->GetCode(), kMediaMjpeg);
    CBuffer buffer;
    for (int i = 0; i < 3; ++i) {
        tracks[0]->SetTarget(i);
        tracks[0]->ReadSample(buffer);
        ASSERT_EQ(buffer.length, static_cast<int32_t>(samples[i].size())) << i;
        EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + buffer.length), samples[i]) << i;
        EXPECT_EQ(tracks[0]->GetSampleOffset(i), static_cast<int64_t>(dataStart + offsets[i]));
    }
}

} // namespace

namespace {

// RTP hint tracks: the packets of a hint sample carry the bytes of the
// picture it points at (MPEG-4 video is sent as it is stored).
TEST_F(Mp4FfmpegTest, HintTrackPacketsCarryThePictures)
{
    const std::string file = s_dir->file("hinted.mp4");
    // 0.4 seconds at 25 pictures a second make 10 pictures; rtphint adds a hint track for the
    // video.
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=0.4 -c:v mpeg4 -bf 0 "
        "-movflags rtphint '" + file + "' 2>&1");
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(file.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_NE(tracks[0], nullptr);
    ASSERT_NE(tracks[1], nullptr);
    EXPECT_STREQ(tracks[1]->GetHandlerType(), "hint");
    ASSERT_NE(tracks[1]->GetFormat(), nullptr);
    EXPECT_EQ(tracks[1]->GetFormat()->GetCode(), 1);
    // ffmpeg marks its hint tracks disabled; they are read only on request.
    tracks[1]->SetReadable(true);
    CBuffer picture, packet;
    std::vector<uint8_t> joined;
    int pictures = 0;
    // The limit ends the test even if the reader never reports an end; the count after the loop
    // then shows what is missing.
    for (int guard = 0; guard < 10000; ++guard) {
        packet.data = nullptr;
        packet.capacity = 0;
        tracks[1]->ReadSample(packet);
        if (packet.flags & (CBuffer::kEndOfStream | CBuffer::kReadError)) {
            // Both flags leave the loop, but only a plain end of stream passes.
            EXPECT_EQ(packet.flags, CBuffer::kEndOfStream);
            break;
        }
        // A picture may be spread over several packets. Their bytes are gathered until the marker,
        // which stands on the picture's last packet, and then compared with the stored sample.
        joined.insert(joined.end(), packet.data, packet.data + packet.length);
        if (packet.flags & CBuffer::kRtpMarker) {
            tracks[0]->SetTarget(pictures++);
            tracks[0]->ReadSample(picture);
            ASSERT_EQ(std::vector<uint8_t>(picture.data, picture.data + picture.length), joined) << pictures;
            // The next packet begins a new picture.
            joined.clear();
        }
    }
    // Shows that each picture was completed by a marker, which the comparisons in the loop alone
    // would not.
    EXPECT_EQ(pictures, tracks[0]->GetSampleCount());
}

} // namespace

}  // namespace mp4_ffmpeg_test
