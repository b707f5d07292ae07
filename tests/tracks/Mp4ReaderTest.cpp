// The MP4 reader on files of our writer, some of them altered.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "Mp4TestSupport.h"
#include "core/data/MediaFormat.h"
#include "support/TestSupport.h"
#include "tracks/formats/Mp4Reader.h"
#include "tracks/formats/Mp4Writer.h"

namespace mp4_reader_test {

using mp4test::findAtom;

namespace {

// Overwrites 4 bytes in MP4's big-endian order: 0x01020304 is stored as 01 02 03 04. The range is
// not checked, so at + 4 must lie within the buffer.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The high half goes first, so all 8 bytes are big-endian.
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    put32(b, at, static_cast<uint32_t>(v >> 32));
    put32(b, at + 4, static_cast<uint32_t>(v));
}

// Inserts bytes at `at` inside the atom at `path` (32-bit sizes), grows it and
// its containers, and moves the chunk offsets of both tracks behind them.
void insertInto(std::vector<uint8_t>& b, const std::string& path, size_t at, const std::vector<uint8_t>& blob)
{
    // The headers are looked up before the insertion, while sizes and contents still agree. Their
    // positions stay valid because the insertion point lies behind them all.
    std::vector<size_t> headers;
    for (size_t slash = 0; slash != std::string::npos;) {
        // Cuts the path at each slash in turn: "a/b/c" gives "a", "a/b" and, once no slash is
        // left, the whole path, which also ends the loop.
        slash = path.find('/', slash + 1);
        headers.push_back(findAtom(b, path.substr(0, slash)).header);
    }
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), blob.begin(), blob.end());
    const auto delta = static_cast<uint32_t>(blob.size());
    // Each atom around the insertion point grows by the same amount. This has to come before the
    // searches below, which walk the atoms by their sizes.
    for (size_t h : headers) put32(b, h, mp4test::be32(b, h) + delta);
    for (const char* stco : {"moov/trak#0/mdia/minf/stbl/stco", "moov/trak#1/mdia/minf/stbl/stco"}) {
        const auto table = findAtom(b, stco);
        // The number of chunks is at byte 4 of the payload and the 32-bit offsets begin at byte 8.
        for (uint32_t i = 0; i < mp4test::be32(b, table.payload + 4); ++i) {
            const size_t entry = table.payload + 8 + 4 * i;
            // The stored offsets still describe the file before the insertion, so they are
            // compared with at directly. Data ahead of that point has not moved and keeps its
            // offset.
            if (mp4test::be32(b, entry) >= at) put32(b, entry, mp4test::be32(b, entry) + delta);
        }
    }
}

// Each test gets a directory of its own, so the default file name can be used again in each of
// them.
class Mp4ReaderTest : public ::testing::Test {
protected:
    // One MPEG-4 video and one MPEG audio track at the given times.
    std::string write(const std::vector<int64_t>& times, const char* name = "r.mp4")
    {
        const std::string path = dir.file(name);
        CMp4Writer writer;
        EXPECT_EQ(writer.Open(path.c_str()), 0);
        CVideoFormat video(kMediaMpeg4Video, 64, 48);
        CAudioFormat audio(kMediaMpegAudio, 8000, 16, 1);
        EXPECT_EQ(writer.AddTrack(&video), 0);
        EXPECT_EQ(writer.AddTrack(&audio), 1);
        for (size_t i = 0; i < times.size(); ++i) {
            // All bytes of a sample hold its number, so a mix of two samples can be recognised.
            // Pictures 0, 3, 6 and so on are key pictures, audio samples are all sync samples.
            mp4test::Sample v(std::vector<uint8_t>(30, static_cast<uint8_t>(i)), times[i], i % 3 ? 0 : CBuffer::kSync);
            mp4test::Sample a(std::vector<uint8_t>(10, static_cast<uint8_t>(i)), times[i], CBuffer::kSync);
            EXPECT_EQ(writer.WriteSample(v.buffer, 0), 0);
            EXPECT_EQ(writer.WriteSample(a.buffer, 1), 0);
        }
        EXPECT_EQ(writer.Close(), 0);
        return path;
    }
    oxtest::TempDir dir;
};

TEST_F(Mp4ReaderTest, BadTimeScalesAndSampleSizesAreRefused)
{
    // change alters the bytes of a good file and tracks is the number the reader may still offer:
    // a bad movie header costs both, a bad track only itself. In the version 0 mdhd the version
    // and two dates take 12 bytes, so the time scale is at payload + 12 and the duration at
    // payload + 16.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        size_t tracks;
    };
    const Case cases[] = {
        {"unchanged", [](std::vector<uint8_t>&) {}, 2},
        {"movie time scale 0", [](std::vector<uint8_t>& b) { put32(b, findAtom(b, "moov/mvhd").payload + 12, 0); }, 0},
        {"video time scale 0", [](std::vector<uint8_t>& b) { put32(b, findAtom(b, "moov/trak#0/mdia/mdhd").payload + 12, 0); }, 1},
        {"audio duration 0", [](std::vector<uint8_t>& b) { put32(b, findAtom(b, "moov/trak#1/mdia/mdhd").payload + 16, 0); }, 1},
        {"4 bits per sample", [](std::vector<uint8_t>& b) {
             // In a sound entry the bits per sample are the 16-bit value at payload byte 18, set
             // to 4 here.
             auto entry = findAtom(b, "moov/trak#1/mdia/minf/stbl/stsd/mp4a");
             b[entry.payload + 18] = 0;
             b[entry.payload + 19] = 4;
         }, 1},
        {"stsz count past its atom", [](std::vector<uint8_t>& b) { put32(b, findAtom(b, "moov/trak#0/mdia/minf/stbl/stsz").payload + 8, 1000000); }, 1},
        {"stts count past its atom", [](std::vector<uint8_t>& b) { put32(b, findAtom(b, "moov/trak#1/mdia/minf/stbl/stts").payload + 4, 0x7FFFFFFF); }, 1},
        {"stts and stsz disagree", [](std::vector<uint8_t>& b) {
             // Adds one to the sample count of the first stts entry, so the durations cover one
             // sample more than stsz has sizes for.
             auto stts = findAtom(b, "moov/trak#0/mdia/minf/stbl/stts");
             put32(b, stts.payload + 8, mp4test::be32(b, stts.payload + 8) + 1);
         }, 1},
        {"mvhd version 2", [](std::vector<uint8_t>& b) { b[findAtom(b, "moov/mvhd").payload] = 2; }, 0},
    };
    // The file is written once and each case alters its own copy, so the changes do not add up.
    const std::vector<uint8_t> original = oxtest::readFile(write({0, 40, 80, 120, 160, 200}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = original;
        c.change(bytes);
        const std::string path = dir.file("changed.mp4");
        oxtest::writeFile(path, bytes);
        CMp4Reader reader;
        // Open succeeds in each case, even with no track left; refusal shows in the track list
        // alone.
        ASSERT_TRUE(reader.Open(path.c_str()));
        EXPECT_EQ(reader.GetTracks().size(), c.tracks);
    }
}

TEST_F(Mp4ReaderTest, LongRecordingsUseLongAtomsAndKeepTheirTimes)
{
    // More than 2^32 units of the 90 kHz movie time scale.
    const std::vector<int64_t> times = {0, 40, 80, 60000000, 60000040, 60000080};
    // 60000000 ms times 90 is 5.4 billion units, above the 4294967296 that 32 bits can count.
    const std::string path = write(times);
    const std::vector<uint8_t> bytes = oxtest::readFile(path);
    // The first payload byte is the atom's version; version 1 has 64-bit times and durations.
    EXPECT_EQ(bytes[findAtom(bytes, "moov/mvhd").payload], 1);
    EXPECT_EQ(bytes[findAtom(bytes, "moov/trak/tkhd").payload], 1);
    EXPECT_EQ(bytes[findAtom(bytes, "moov/trak/edts/elst").payload], 1);
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    // The last picture starts at 60000080 ms and lasts 40 ms. The duration is in whole seconds, so
    // 60000120 ms give 60000.
    EXPECT_EQ(tracks[0]->GetDuration(), 60000120 / 1000);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(tracks[0]->GetSampleTime(static_cast<int64_t>(i)), times[i]) << i;
}

TEST_F(Mp4ReaderTest, TimeToSampleAndKeySamples)
{
    const std::string path = write({0, 40, 100, 140, 180, 220});
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    CMp4TrackReader* video = tracks[0];
    struct Case {
        double seconds;
        int32_t sample;
    };
    // Sample starts: 0, 40, 100, 140, 180, 220 ms.
    for (const Case& c : {Case{-0.001, -1}, Case{0.0, 0}, Case{0.02, 0}, Case{0.1, 2}, Case{0.12, 2}, Case{0.14, 3},
                          Case{0.2, 4}, Case{5.0, 5}}) {
        // A time between two starts belongs to the earlier sample: 0.12 s lies between 100 and 140
        // ms and gives sample 2. A time before the first start gives -1, one behind the end gives
        // the last sample.
        EXPECT_EQ(video->TimeToSample(c.seconds), c.sample) << c.seconds;
    }
    // Key samples 0 and 3: the sync map gives the key sample at or before.
    const int64_t keys[] = {0, 0, 0, 3, 3, 3};
    for (int64_t p = 0; p < 6; ++p) EXPECT_EQ(reader.FindKeySample(p), keys[p]) << p;
    // Positions outside the track, 6 and -1, come back unchanged.
    EXPECT_EQ(reader.FindKeySample(6), 6);
    EXPECT_EQ(reader.FindKeySample(-1), -1);
    EXPECT_DOUBLE_EQ(reader.GetCurrentTime(2), 0.1);
    CBuffer buffer;
    video->SetTarget(1);
    video->ReadSample(buffer);
    EXPECT_EQ(buffer.flags & CBuffer::kSync, 0u);
    EXPECT_EQ(buffer.timeMs, 40);
    // The duration runs to the next sample's start: 100 - 40 = 60 ms.
    EXPECT_EQ(buffer.durationMs, 60);
    video->SetReadable(false);
    video->ReadSample(buffer);
    // A track switched off answers a read with the error flag alone.
    EXPECT_EQ(buffer.flags, CBuffer::kReadError);
}

TEST_F(Mp4ReaderTest, TwoThreadsReadOneTrack)
{
    std::vector<int64_t> times;
    for (int i = 0; i < 100; ++i) times.push_back(i * 40);
    const std::string path = write(times);
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    ASSERT_EQ(reader.GetTracks().size(), 2u);
    CMp4TrackReader* video = reader.GetTracks()[0];
    // Each thread has its own block and buffer, but both use the same track and so the same read
    // target. The check is therefore that a picture is whole, not that it is picture i.
    auto readAll = [video](int* wrong) {
        std::vector<uint8_t> block(64);
        CBuffer buffer;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 100; ++i) {
                buffer.data = block.data();
                buffer.capacity = static_cast<int32_t>(block.size());
                video->SetTarget(i);
                video->ReadSample(buffer);
                // Another thread may move the target in between, also past
                // the last picture (an empty read); any picture read is whole
                // and consistent.
                if (buffer.length == 0) continue;
                // Each picture is 30 equal bytes, so a wrong length or a first byte unlike the
                // last means that two reads got mixed.
                if (buffer.length != 30 || buffer.data[0] != buffer.data[29]) ++*wrong;
            }
        }
    };
    // Each thread counts into a variable of its own, read only after both joins, so the counters
    // need no lock.
    int wrongA = 0, wrongB = 0;
    std::thread a(readAll, &wrongA);
    std::thread b(readAll, &wrongB);
    a.join();
    b.join();
    EXPECT_EQ(wrongA + wrongB, 0);
}

TEST_F(Mp4ReaderTest, SecondOpenForgetsTheFirstFile)
{
    const std::string first = write({0, 40, 80}, "a.mp4");
    const std::string second = write({0, 40, 80, 120, 160}, "b.mp4");
    CMp4Reader reader;
    // A missing file and a null name are both refused, and neither keeps the reader from opening a
    // file afterwards.
    EXPECT_FALSE(reader.Open(dir.file("missing.mp4").c_str()));
    EXPECT_FALSE(reader.Open(nullptr));
    ASSERT_TRUE(reader.Open(first.c_str()));
    ASSERT_EQ(reader.GetTracks().size(), 2u);
    EXPECT_EQ(reader.GetTracks()[0]->GetSampleCount(), 3);
    ASSERT_TRUE(reader.Open(second.c_str()));
    ASSERT_EQ(reader.GetTracks().size(), 2u);
    // The second Open comes without a close in between. 5 samples, and not 3 or 8, show that the
    // tables were replaced and not extended.
    EXPECT_EQ(reader.GetTracks()[0]->GetSampleCount(), 5);
}

TEST_F(Mp4ReaderTest, FileWithoutMediaDataHasNoTracks)
{
    std::vector<uint8_t> bytes = oxtest::readFile(write({0, 40, 80}));
    // Rename the media data atom: only the movie is left.
    auto mdat = findAtom(bytes, "mdat");
    ASSERT_TRUE(mdat.found());
    // The type follows the 4-byte size in the header. The size is left alone, so the atoms behind
    // this one are still found.
    bytes[mdat.header + 4] = 'f';
    bytes[mdat.header + 5] = 'r';
    bytes[mdat.header + 6] = 'e';
    bytes[mdat.header + 7] = 'e';
    const std::string path = dir.file("nomdat.mp4");
    oxtest::writeFile(path, bytes);
    CMp4Reader reader;
    // The movie itself can be read, so Open succeeds; the empty track list and IsUsable tell that
    // there is nothing to play.
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_TRUE(reader.GetTracks().empty());
    EXPECT_FALSE(reader.IsUsable());
}

TEST_F(Mp4ReaderTest, DeeplyNestedSoundEntryAtomsAreNotFollowed)
{
    // 2 MB of "wave" atoms, each inside the one before, ahead of the entry's
    // descriptor atom.
    constexpr size_t kLevels = 256 * 1024;
    std::vector<uint8_t> nest(8 * kLevels);
    for (size_t i = 0; i < kLevels; ++i) {
        // Atom i contains all those after it, so its size is 8 bytes for each level left: 2097152
        // for the outermost and 8, a bare header, for the innermost. Following them by recursion
        // would take 262144 nested calls.
        put32(nest, 8 * i, static_cast<uint32_t>(8 * (kLevels - i)));
        std::memcpy(&nest[8 * i + 4], "wave", 4);
    }
    std::vector<uint8_t> bytes = oxtest::readFile(write({0, 40, 80}));
    const std::string entry = "moov/trak#1/mdia/minf/stbl/stsd/mp4a";
    // The fixed fields of the sound entry take 28 bytes and its child atoms start behind them, so
    // the nest comes before the descriptor.
    insertInto(bytes, entry, findAtom(bytes, entry).payload + 28, nest);
    const std::string path = dir.file("nested.mp4");
    oxtest::writeFile(path, bytes);
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    // The descriptor behind the nest still names MPEG audio.
    ASSERT_NE(tracks[1]->GetFormat(), nullptr);
    EXPECT_EQ(tracks[1]->GetFormat()->GetCode(), kMediaMpegAudio);
    CBuffer buffer;
    tracks[1]->SetStart(0, 0);
    tracks[1]->ReadSample(buffer);
    // A readable sample shows that the audio can still be read with the nest in its sample entry.
    EXPECT_EQ(buffer.flags & CBuffer::kReadError, 0u);
    EXPECT_GT(buffer.length, 0);
}

TEST_F(Mp4ReaderTest, TimesFarBeyondTheTrackGiveTheLastSample)
{
    // One sample per millisecond: a time of 10^17 s lies 10^20 samples on.
    std::vector<int64_t> times;
    // Six samples starting at 0 to 5 ms, so the last one has index 5.
    for (int64_t t = 0; t < 6; ++t) times.push_back(t);
    const std::string path = write(times);
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]->TimeToSample(0.003), 3);
    // 10^20 is more than the 9.2 x 10^18 a 64-bit integer holds, so the time has to be limited
    // before it becomes an integer.
    EXPECT_EQ(tracks[0]->TimeToSample(1e17), 5);
    EXPECT_EQ(tracks[0]->TimeToSample(1e300), 5);
}

TEST_F(Mp4ReaderTest, TimeOffsetsAtTheEndOfTheTimeRangeDoNotOverflow)
{
    std::vector<uint8_t> bytes = oxtest::readFile(write({0, 40, 80}));
    // The video track's first time offset entry: sample 0 at the largest time.
    const auto toff = findAtom(bytes, "moov/udta/toff");
    ASSERT_TRUE(toff.found());
    // Confirms the leading zero word before the entry is patched. The first entry starts at
    // payload + 8 with a 4-byte sample number, so its 8-byte time is at payload + 12.
    ASSERT_EQ(mp4test::be32(bytes, toff.payload), 0u);
    put64(bytes, toff.payload + 12, static_cast<uint64_t>(INT64_MAX));
    const std::string path = dir.file("late.mp4");
    oxtest::writeFile(path, bytes);
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    auto& tracks = reader.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]->GetSampleTime(0), INT64_MAX);
    CBuffer buffer;
    // Samples 1 and 2 come after a sample that already has the largest time there is; their data
    // must be readable all the same.
    for (int64_t i = 0; i < 3; ++i) {
        tracks[0]->SetTarget(i);
        tracks[0]->ReadSample(buffer);
        EXPECT_EQ(buffer.length, 30) << i;
    }
}

TEST_F(Mp4ReaderTest, TwoTimeOffsetsForTheFirstSampleAgreeBetweenTimeAndLookup)
{
    // The gap after sample 1 gives the video track a second offset entry
    // (sample 2); it is turned into a second entry for sample 0.
    std::vector<uint8_t> bytes = oxtest::readFile(write({0, 40, 5000, 5040}));
    const auto toff = findAtom(bytes, "moov/udta/toff");
    ASSERT_TRUE(toff.found());
    ASSERT_EQ(mp4test::be32(bytes, toff.payload), 0u);
    // Two entries are needed, one for sample 0 and one for the sample behind the gap. An entry is
    // 12 bytes, so the second has its sample number at payload + 20 and its time at payload + 24.
    ASSERT_EQ(mp4test::be32(bytes, toff.payload + 4), 2u);
    put32(bytes, toff.payload + 20, 0);
    // The negative time is stored as its 64-bit two's complement.
    put64(bytes, toff.payload + 24, static_cast<uint64_t>(-5000));
    const std::string path = dir.file("twice.mp4");
    oxtest::writeFile(path, bytes);
    CMp4Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    CMp4TrackReader* video = reader.GetTracks()[0];
    const int64_t first = video->GetTrackTimeMs(0);
    // Both entries now claim sample 0, one with time 0 and one with -5000. The time reported is 0,
    // and looking that time up must lead back to sample 0.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(video->TimeToSample(static_cast<double>(first) / 1000.0), 0);
    // For the other samples the lookup only has to stay within the track; it need not return the
    // same sample.
    for (int64_t i = 0; i < video->GetSampleCount(); ++i) {
        const int32_t s = video->TimeToSample(static_cast<double>(video->GetTrackTimeMs(i)) / 1000.0);
        EXPECT_GE(s, 0) << i;
        EXPECT_LT(s, video->GetSampleCount()) << i;
    }
}

} // namespace

}  // namespace mp4_reader_test
