// The Zentrix mirror-track writer, the record reader, the stream decoder and
// the GSM decoder: writer cases with an injected clock, tracks read back
// through the MPEG track access, and round trips against ffmpeg's decodes.
#include <gtest/gtest.h>

#include <gsm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "ZentrixTestMedia.h"
#include "codecs/DecoderHost.h"
#include "codecs/base/StreamBuffer.h"
#include "core/data/ByteStream.h"
#include "core/services/SharedBlocks.h"
#include "lib_communication/net/SocketContainer.h"
#include "media/zentrix/ZentrixMirrorTrackWriter.h"
#include "media/zentrix/ZentrixSessionWorker.h"
#include "media/zentrix/ZentrixStreamConnection.h"
#include "media/zentrix/ZentrixStreamDecoder.h"
#include "peers/zentrix-server/ZentrixServerPeer.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"
#include "render/picture/PictureOutput.h"
#include "core/data/Buffer.h"
#include "render/rtp/PayloadDecoder.h"
#include "support/SharedBlockScope.h"
#include "support/TestSupport.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"

namespace mirror_track_test {

using namespace ox;
using zxtest::Frame;

namespace {

// These stand in for pictures by their MPEG-4 start codes alone: 0x20 opens a video object layer,
// 0xB3 a group of pictures and 0xB6 a single picture. The writer cases don't decode them, so the
// bytes behind the code are arbitrary. The sizes do matter: several cases push a literal 7 for
// kVol and kVop, and PictureEntries computes record lengths from them.
const Frame kVol = {0, 0, 1, 0x20, 1, 2, 3};
const Frame kGov = {0, 0, 1, 0xB3, 4, 5};
const Frame kVop = {0, 0, 1, 0xB6, 6, 7, 8};

// One record of a GOP's data, parsed here on its own.
struct Record {
    uint8_t code = 0;
    std::vector<uint8_t> payload;
};

// Walks the area record by record: 00 00 01, a code byte, a four-byte big-endian length, then the
// payload. For kVol stored under 0xD0 the length bytes are 00 00 00 07, so the walk moves on by 8
// + 7 = 15. It doesn't share code with the reader under test, so a mistake there can't hide itself
// here.
std::vector<Record> Records(const uint8_t* p, size_t n)
{
    std::vector<Record> out;
    size_t i = 0;
    // A header needs eight bytes. Fewer bytes left at the end stop the loop and are then caught by
    // the check that i has reached n.
    while (i + 8 <= n) {
        EXPECT_EQ(p[i], 0);
        EXPECT_EQ(p[i + 1], 0);
        EXPECT_EQ(p[i + 2], 1);
        const uint32_t len = (uint32_t(p[i + 4]) << 24) | (uint32_t(p[i + 5]) << 16) | (uint32_t(p[i + 6]) << 8) |
                             p[i + 7];
        Record r;
        r.code = p[i + 3];
        // The length is checked before the payload is copied, so a damaged length becomes a test
        // failure and not a read past the area.
        if (i + 8 + len > n) {
            ADD_FAILURE() << "record past the end";
            break;
        }
        r.payload.assign(p + i + 8, p + i + 8 + len);
        out.push_back(r);
        i += 8 + len;
    }
    // The records must fill the area exactly, with no stray bytes between or behind them. After a
    // break this reports a second failure, which is expected.
    EXPECT_EQ(i, n);
    return out;
}

// One GOP as read back: its raw records together with the index entries that describe its
// pictures.
struct Gop {
    std::vector<uint8_t> data;
    std::vector<GopFrameEntry> entries;
};

// Every GOP of a finished track.
std::vector<Gop> ReadTrack(const std::string& path)
{
    std::vector<Gop> gops;
    CWinFile file;
    if (!file.Open(path.c_str(), CDataSource::eModeRead)) {
        // ADD_FAILURE marks the test as failed without returning, which a function with a return
        // value needs, since the ASSERT macros only work in void functions. Callers get an empty
        // list and check its size before they index into it.
        ADD_FAILURE() << "cannot open " << path;
        return gops;
    }
    CMpegTrackAccess track;
    if (!track.Open(&file, 0)) {
        ADD_FAILURE() << "not an MPEG track";
        return gops;
    }
    EXPECT_EQ(track.GetFormatCode() == fourCC("MPR4") || track.GetFormatCode() == fourCC("MPP4"), true);
    int64_t position = 0;
    // Each GOP's end is the start of the next search. The walk stops on an empty summary or when
    // the end doesn't move forward, and the guard bounds it if neither happens.
    for (int guard = 0; guard < 10000; ++guard) {
        CResultEntry gop;
        const GopSummary s = track.ReadGop(position, gop, false);
        if (s.IsEmpty() || s.end <= position)
            break;
        Gop g;
        // The bytes and entries are copied out, because gop is a new object on every turn and the
        // track is closed before the caller looks at the result.
        g.data.assign(gop.data.data(), gop.data.data() + gop.data.length());
        g.entries = gop.entries;
        gops.push_back(g);
        position = s.end;
    }
    track.Close();
    file.Close();
    return gops;
}

// With emptyOnly set, only records without payload count. Those are the fillers the writer puts in
// for sound that did not arrive, so the same call can count all records of a channel or just its
// fillers.
int CountCode(const Gop& g, uint8_t code, bool emptyOnly = false)
{
    int n = 0;
    for (const Record& r : Records(g.data.data(), g.data.size()))
        if (r.code == code && (!emptyOnly || r.payload.empty()))
            ++n;
    return n;
}

// Drives one writer from the test's own thread: every helper sets the clock, pushes, and runs the
// pass itself, so how many fillers appear depends on the times in the test and not on the
// machine's speed.
class MirrorWriterTest : public ::testing::Test {
protected:
    // The clock lambda reads nowMs through the fixture each time it is called, so assigning nowMs
    // is enough to move the writer's time.
    void SetUp() override { writer.setClock([this] { return nowMs; }); }
    bool open(bool mpr4)
    {
        // The single option byte picks the format: 1 gives an MPR4 track, 0 an MPP4 track.
        const uint8_t options = mpr4 ? 1 : 0;
        return writer.StartRecording(path.c_str(), &options, 1);
    }
    void video(const Frame& f, int64_t at)
    {
        nowMs = at;
        // The picture's own time stamp is set a million ahead of the clock. That way
        // PictureEntries can tell that an entry's time comes from the push and not from the clock.
        ASSERT_TRUE(writer.pushData(kMirrorVideo, f.data(), static_cast<int32_t>(f.size()), 1000000 + at));
        ASSERT_TRUE(writer.ProcessQueued());
    }
    void audio(int channel, int count, int64_t at)
    {
        nowMs = at;
        // Only the first byte is set and the other 32 are zero. The content is not decoded in
        // these cases; what counts is the 33-byte size of a GSM frame. The channel number is
        // passed straight on as the data kind.
        const uint8_t frame[33] = {0xD0};
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(writer.pushData(channel, frame, 33, at));
        ASSERT_TRUE(writer.ProcessQueued());
    }

    // The order of these members matters. path is built from dir, so dir must come first, and
    // writer comes last so that it is destroyed before the directory that holds its file and the
    // nowMs that its clock reads.
    oxtest::TempDir dir;
    std::string path = dir.file("mirror.mpg");
    int64_t nowMs = 5000;
    CZentrixMirrorTrackWriter writer;
};

// The sound flag is left unset, so both channels consist of fillers alone. One record stands for
// 20 ms of sound, which makes 50 for the second between the two VOLs.
TEST_F(MirrorWriterTest, WithoutSoundFiftyRecordsPerChannelPerSecond)
{
    ASSERT_TRUE(open(true));
    video(kVol, 0);
    video(kVop, 500); // 20 fillers each so far: trunc(510 x 0.05) - 5
    // The second VOL ends the first GOP at 1000 ms. It belongs to the next GOP itself, which is
    // why the first one holds two video records and not three.
    video(kVol, 1000);
    ASSERT_TRUE(writer.FinishRecording());
    const auto gops = ReadTrack(path);
    ASSERT_GE(gops.size(), 1u);
    EXPECT_EQ(CountCode(gops[0], 0xD1, true), 50);
    EXPECT_EQ(CountCode(gops[0], 0xD2, true), 50);
    EXPECT_EQ(CountCode(gops[0], 0xD0), 2);
}

// With the flag set, small gaps are left alone. Of the 50 records due in a second, 40 leave a gap
// of ten, which is filled up to 50, while 46 leave a gap of four and stay 46.
TEST_F(MirrorWriterTest, WithSoundOnlyMissingTenthsAreFilled)
{
    struct Case {
        int records;
        int total;
    };
    for (const Case c : {Case{40, 50}, Case{46, 46}}) {
        SCOPED_TRACE(c.records);
        const std::string name = dir.file("sound" + std::to_string(c.records) + ".mpg");
        // Each case has its own writer and file, so the counts of one case can't leak into the
        // next. The fixture supplies only the directory here.
        CZentrixMirrorTrackWriter w;
        int64_t t = 0;
        w.setClock([&t] { return t; });
        w.setSoundFlag(true);
        const uint8_t options = 1;
        ASSERT_TRUE(w.StartRecording(name.c_str(), &options, 1));
        const uint8_t gsmFrame[33] = {0xD0};
        ASSERT_TRUE(w.pushData(kMirrorVideo, kVol.data(), 7, 1));
        for (int i = 0; i < c.records; ++i)
            ASSERT_TRUE(w.pushData(kMirrorAudio1, gsmFrame, 33, 1));
        // The second channel gets the full 50 records, so it must end up with no filler at all.
        // This shows that the channels are counted apart from each other.
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(w.pushData(kMirrorAudio2, gsmFrame, 33, 1));
        ASSERT_TRUE(w.ProcessQueued());
        // All sound is taken while the clock stands at 0. Only then does the clock jump a full
        // second, so the gap is measured once, when the next VOL closes the GOP.
        t = 1000;
        ASSERT_TRUE(w.pushData(kMirrorVideo, kVol.data(), 7, 2));
        ASSERT_TRUE(w.ProcessQueued());
        ASSERT_TRUE(w.FinishRecording());
        const auto gops = ReadTrack(name);
        ASSERT_GE(gops.size(), 1u);
        EXPECT_EQ(CountCode(gops[0], 0xD1), c.total);
        EXPECT_EQ(CountCode(gops[0], 0xD1, true), c.total - c.records);
        EXPECT_EQ(CountCode(gops[0], 0xD2, true), 0);
    }
}

// Checks where the writer cuts, by the number of pictures in each GOP. In the MPR4 case the frames
// split as VOL VOP VOP, GOV VOP, VOL VOP, which gives 3, 2 and 2.
TEST_F(MirrorWriterTest, GopCuts)
{
    struct Case {
        const char* what;
        bool mpr4;
        std::vector<Frame> frames;
        std::vector<size_t> gopSizes;
    };
    // One VOL and 30 VOPs make 31 pictures without a second start. The cut after 25 has to be
    // forced by the count, and the 6 left over form the last GOP.
    std::vector<Frame> many = {kVol};
    for (int i = 0; i < 30; ++i)
        many.push_back(kVop);
    const Case cases[] = {
        {"MPR4: a GOP per VOL or GOV", true, {kVol, kVop, kVop, kGov, kVop, kVol, kVop}, {3, 2, 2}},
        {"MPP4: two starts first, then one", false, {kVol, kVop, kGov, kVop, kGov, kVop, kGov}, {4, 2, 1}},
        {"MPP4: cut after 25 pictures", false, many, {25, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name joins the format letter and the frame count, giving r7, p7 and p31, so no case
        // writes over another's file.
        const std::string name = dir.file(std::string(c.mpr4 ? "r" : "p") + std::to_string(c.frames.size()) + ".mpg");
        CZentrixMirrorTrackWriter w;
        int64_t t = 0;
        w.setClock([&t] { return t; });
        const uint8_t options = c.mpr4 ? 1 : 0;
        ASSERT_TRUE(w.StartRecording(name.c_str(), &options, 1));
        for (const Frame& f : c.frames) {
            t += 40;
            ASSERT_TRUE(w.pushData(kMirrorVideo, f.data(), static_cast<int32_t>(f.size()), t));
            ASSERT_TRUE(w.ProcessQueued());
        }
        ASSERT_TRUE(w.FinishRecording());
        // writtenGops includes the GOP that was still open at the end, since FinishRecording
        // writes it out. In the second case that is the lone GOV counted as 1.
        EXPECT_EQ(w.writtenGops(), c.gopSizes);
        // Read back, a GOP begins at each key picture (type 1 or 16).
        const auto gops = ReadTrack(name);
        // The forced cut puts a plain VOP at the head of a GOP. It gets kind 16 so that a reader
        // can still find the GOP's start, while the VOP behind it keeps the ordinary kind 2.
        if (std::string(c.what).find("25") != std::string::npos && gops.size() == 2) {
            EXPECT_EQ(gops[1].entries[0].kind, 16u); // first picture after the forced cut
            EXPECT_EQ(gops[1].entries[1].kind, 2u);
        }
    }
}

// Checks the index entry of each picture against what was pushed: kind, running index, time,
// format, and positions that follow on from each other without gaps.
TEST_F(MirrorWriterTest, PictureEntries)
{
    ASSERT_TRUE(open(true));
    // With the sound flag set, the few records due in 80 ms cause no fillers. Without it, fillers
    // would be added and the exact lengths below would not hold.
    writer.setSoundFlag(true);
    video(kVol, 0);
    audio(1, 2, 0);
    video(Frame{0, 0, 1}, 40); // shorter than 4 bytes of start code: type 8
    video(kVop, 80);
    ASSERT_TRUE(writer.FinishRecording());
    const auto gops = ReadTrack(path);
    ASSERT_EQ(gops.size(), 1u);
    const auto& e = gops[0].entries;
    ASSERT_EQ(e.size(), 3u);
    const uint32_t types[] = {1, 8, 2};
    int64_t position = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].kind, types[i]);
        EXPECT_EQ(e[i].index, i);
        // The times are those given to pushData, 1000000, 1000040 and 1000080, so they must
        // survive the way through the queue and the file unchanged.
        EXPECT_EQ(e[i].timeMs, 1000000 + int64_t(i) * 40);
        EXPECT_EQ(e[i].reserved52, 0u);
        EXPECT_EQ(e[i].dataType, fourCC("MPR4"));
        // Positions are compared relative to the first entry, so the test doesn't depend on what
        // the track puts in front of the GOP's data.
        EXPECT_EQ(e[i].position - e[0].position, position);
        position += e[i].length;
    }
    // The first picture's size covers its two sound records.
    EXPECT_EQ(e[0].length, 8u + 7 + 2 * (8 + 33));
    EXPECT_EQ(e[1].length, 8u + 3);
}

// A close can come before the writer's pass has taken what was pushed (the
// writer thread runs every 10 ms, later on a loaded machine): every frame
// pushed before the close is in the track, processed or still queued.
TEST_F(MirrorWriterTest, FramesStillQueuedAtTheCloseAreWritten)
{
    struct Case {
        int processed; // frames taken by a pass before the close
        int queued;    // frames still queued at the close
    };
    // The four cases always add up to six frames. With {0, 6} no pass has run before the close, so
    // FinishRecording must start the GOP itself as well as fill and write it.
    for (const Case c : {Case{6, 0}, Case{3, 3}, Case{1, 5}, Case{0, 6}}) {
        SCOPED_TRACE(std::to_string(c.processed) + " processed, " + std::to_string(c.queued) + " queued");
        const std::string name = dir.file("queued" + std::to_string(c.queued) + ".mpg");
        CZentrixMirrorTrackWriter w;
        int64_t t = 0;
        w.setClock([&t] { return t; });
        w.setSoundFlag(true);
        const uint8_t options = 1;
        ASSERT_TRUE(w.StartRecording(name.c_str(), &options, 1));
        for (int i = 0; i < c.processed + c.queued; ++i) {
            t += 40;
            // Only the first frame is a VOL, so all six frames belong to a single GOP. A lost
            // frame would show as a smaller count and not as a different cut.
            const Frame& f = i == 0 ? kVol : kVop;
            ASSERT_TRUE(w.pushData(kMirrorVideo, f.data(), static_cast<int32_t>(f.size()), t));
            if (i < c.processed) {
                ASSERT_TRUE(w.ProcessQueued());
            }
        }
        ASSERT_TRUE(w.FinishRecording());
        // The same number is checked three ways: in the writer's own list, in the index entries,
        // and in the video records found in the data.
        EXPECT_EQ(w.writtenGops(), std::vector<size_t>{6u});
        const auto gops = ReadTrack(name);
        ASSERT_EQ(gops.size(), 1u);
        EXPECT_EQ(gops[0].entries.size(), 6u);
        EXPECT_EQ(CountCode(gops[0], 0xD0), 6);
    }
}

// Nothing can be stored before a VOL or GOV has opened a GOP. Frames pushed earlier are accepted
// by pushData but leave no trace in the counts or in the track.
TEST_F(MirrorWriterTest, AudioBeforeTheFirstGopStartIsDropped)
{
    ASSERT_TRUE(open(true));
    writer.setSoundFlag(true);
    audio(1, 5, 0);
    audio(2, 5, 0);
    video(kVop, 10); // no GOP start yet: dropped too
    EXPECT_EQ(writer.audioCount(1), 0);
    EXPECT_EQ(writer.audioCount(2), 0);
    video(kVol, 20);
    audio(1, 1, 20);
    EXPECT_EQ(writer.audioCount(1), 1);
    ASSERT_TRUE(writer.FinishRecording());
    const auto gops = ReadTrack(path);
    ASSERT_EQ(gops.size(), 1u);
    // One entry is left, the VOL. A stored early VOP would have made it two.
    EXPECT_EQ(gops[0].entries.size(), 1u);
}

// A recording that held no GOP leaves no file behind, though FinishRecording still reports
// success. The second half opens the same writer on the same path again, so it also shows that a
// finished writer can be reused.
TEST_F(MirrorWriterTest, TrackWithoutGopIsDeletedOtherwiseKept)
{
    ASSERT_TRUE(open(true));
    video(kVop, 0);
    ASSERT_TRUE(writer.FinishRecording());
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(open(true));
    video(kVol, 0);
    ASSERT_TRUE(writer.FinishRecording());
    EXPECT_TRUE(std::filesystem::exists(path));
}

// While a recording runs, the state is 2 and another StartRecording is refused with kMirrorBusy.
TEST_F(MirrorWriterTest, SecondOpenIsBusy)
{
    ASSERT_TRUE(open(true));
    EXPECT_EQ(writer.GetState(), 2);
    EXPECT_FALSE(open(true));
    EXPECT_EQ(writer.GetError(), kMirrorBusy);
}

// A file whose writes can be made to fail in the middle of a recording. It holds a pointer to the
// flag, not a copy, and looks at it on every Write, so the test can flip the flag after the track
// was opened normally.
class FailingFile : public CWinFile {
public:
    explicit FailingFile(bool* fail) : m_fail(fail) {}
    bool Write(const void* buffer, size_t count) override
    {
        return *m_fail ? false : CWinFile::Write(buffer, count);
    }

private:
    bool* m_fail;
};

TEST_F(MirrorWriterTest, WriteFailureStopsTheWriter)
{
    bool fail = false;
    // The maker must be set before the open, since that is when the writer needs its file.
    writer.setFileMaker([&fail] { return std::make_unique<FailingFile>(&fail); });
    ASSERT_TRUE(open(true));
    video(kVol, 0);
    fail = true;
    nowMs = 40;
    // The second VOL closes the GOP opened by the first, which brings the write that fails. The
    // push itself still succeeds, because it only queues the frame; the error appears in the pass
    // that follows.
    ASSERT_TRUE(writer.pushData(kMirrorVideo, kVol.data(), 7, 40));
    EXPECT_FALSE(writer.ProcessQueued());
    EXPECT_EQ(writer.GetError(), kMirrorWriteFailed);
    // Later pushes are dropped and reported as taken.
    EXPECT_TRUE(writer.pushData(kMirrorVideo, kVop.data(), 7, 80));
    EXPECT_TRUE(writer.ProcessQueued());
    // A count of zero shows that the late frame was thrown away and not kept for a later attempt.
    EXPECT_EQ(writer.videoCount(), 0);
    fail = false;
}

// --- record reader and decoders ---

std::vector<uint8_t> RecordBytes(uint8_t code, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> r = {0, 0, 1, code, static_cast<uint8_t>(payload.size() >> 24),
                              static_cast<uint8_t>(payload.size() >> 16), static_cast<uint8_t>(payload.size() >> 8),
                              static_cast<uint8_t>(payload.size())};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// The reader must step over records of other channels and over bytes that are no record at all,
// and hand back a pointer into the attached area instead of a copy.
TEST(ZentrixRecordReader, FindsVideoPastAudioAndGarbage)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> area;
        int64_t payloadStart;
    };
    std::vector<uint8_t> audioFirst = RecordBytes(0xD1, {1, 2});
    const auto a2 = RecordBytes(0xD2, {3});
    audioFirst.insert(audioFirst.end(), a2.begin(), a2.end());
    const auto v = RecordBytes(0xD0, {0, 0, 1, 0xB6, 9});
    audioFirst.insert(audioFirst.end(), v.begin(), v.end());
    // The garbage holds a false start on purpose: 00 00 01 followed by 0xC0, which is not a record
    // code here. Taken as a header, its length would read 00 01 02 03 = 66051 and lead far past
    // the area, so the search has to go on byte by byte.
    std::vector<uint8_t> garbage = {7, 0, 0, 1, 0xC0, 0, 1, 2, 3};
    garbage.insert(garbage.end(), v.begin(), v.end());
    // The expected offsets count whole records plus the video header: 8 + 2 and 8 + 1 bytes of
    // sound, then 8, gives 27. With nine bytes of garbage in front it is 9 + 8 = 17.
    const Case cases[] = {{"two audio records, then video", audioFirst, 10 + 9 + 8},
                          {"garbage before the record", garbage, 9 + 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStreamBuffer buffer;
        buffer.Attach(c.area.data(), static_cast<int32_t>(c.area.size()) + 1);
        CZentrixRecordReader reader;
        reader.attach(&buffer);
        const uint8_t* data = nullptr;
        int32_t length = 0;
        ASSERT_TRUE(reader.nextVideoRecord(&data, &length));
        EXPECT_EQ(length, 5);
        EXPECT_EQ(data, c.area.data() + c.payloadStart);
        // Once the only video record has been taken, the next call fails and resets the length to
        // 0, so a caller doesn't go on with the old size.
        EXPECT_FALSE(reader.nextVideoRecord(&data, &length));
        EXPECT_EQ(length, 0);
    }
}

TEST(ZentrixRecordReader, RecordRunningPastTheEndEndsTheSearch)
{
    std::vector<uint8_t> area = RecordBytes(0xD0, {1, 2, 3, 4});
    // Byte 7 is the lowest byte of the length, so the header now claims 200 bytes while four
    // follow. The record must be refused whole, not cut down to what is there.
    area[7] = 200; // claims 200 bytes
    CStreamBuffer buffer;
    buffer.Attach(area.data(), static_cast<int32_t>(area.size()) + 1);
    CZentrixRecordReader reader;
    reader.attach(&buffer);
    const uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_FALSE(reader.nextVideoRecord(&data, &length));
    EXPECT_EQ(length, 0);
}

TEST(ZentrixRecordReader, AdvanceStaysInsideTheRecord)
{
    const auto area = RecordBytes(0xD0, {1, 2, 3, 4});
    CStreamBuffer buffer;
    buffer.Attach(area.data(), static_cast<int32_t>(area.size()) + 1);
    CZentrixRecordReader reader;
    reader.attach(&buffer);
    const uint8_t* data = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(reader.nextVideoRecord(&data, &length));
    // Five bytes are more than the four in the payload, so nothing moves: the call returns 4, as
    // many as the payload still has, and the position stays at 8, right behind the header. Three
    // bytes fit, so that call returns 0 and the position becomes 8 + 3 = 11.
    EXPECT_EQ(reader.advance(5), 4);
    EXPECT_EQ(reader.readPosition(), 8);
    EXPECT_EQ(reader.advance(3), 0);
    EXPECT_EQ(reader.readPosition(), 11);
}

// Gives each case one real GSM frame that is not silent, so that decoded sound can be told from a
// filler's zeros.
class GsmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gsm g = gsm_create();
        gsm_signal pcm[160];
        for (int i = 0; i < 160; ++i)
            pcm[i] = static_cast<gsm_signal>(3000 * ((i / 20) % 2 ? 1 : -1));
        gsm_encode(g, pcm, frame);
        gsm_destroy(g);
    }
    gsm_byte frame[33];
};

// Two decoders share one buffer but each keeps its own read position. Decoder one runs to the end
// first, and decoder two still finds its record at the very front.
TEST_F(GsmTest, RecordsOfItsChannelOnly)
{
    const std::vector<uint8_t> f(frame, frame + 33);
    std::vector<uint8_t> sixtySix = f;
    sixtySix.insert(sixtySix.end(), f.begin(), f.end());
    std::vector<uint8_t> area;
    for (const auto& r : {RecordBytes(0xD2, f), RecordBytes(0xD1, {}), RecordBytes(0xD1, sixtySix),
                          RecordBytes(0xD0, {0, 0, 1, 0xB6}), RecordBytes(0xD2, {})})
        area.insert(area.end(), r.begin(), r.end());
    CStreamBuffer buffer;
    buffer.Attach(area.data(), static_cast<int32_t>(area.size()) + 1);
    CGsmAudioDecoder one, two;
    one.Attach(&buffer, 1, false);
    two.Attach(&buffer, 2, false);
    uint8_t pcm[2048];
    int32_t bytes = -1;
    // Channel 1: an empty record (silence), then one frame of the 66 bytes.
    std::memset(pcm, 0x55, sizeof pcm);
    ASSERT_TRUE(one.DecodeFrame(pcm, &bytes));
    // 160 samples of two bytes each make 320. The silence for an empty record is cleared over 640
    // bytes, although only 320 are reported.
    EXPECT_EQ(bytes, 320);
    for (int i = 0; i < 640; ++i)
        ASSERT_EQ(pcm[i], 0) << i;
    ASSERT_TRUE(one.DecodeFrame(pcm, &bytes));
    EXPECT_EQ(bytes, 320);
    // The 66-byte record has been used up by the one call above. Its second 33 bytes don't come
    // out as another frame, so the channel is finished here.
    EXPECT_FALSE(one.DecodeFrame(pcm, &bytes));
    EXPECT_EQ(bytes, 0);
    // Channel 2: a frame, then an empty record; never channel 1's.
    ASSERT_TRUE(two.DecodeFrame(pcm, &bytes));
    EXPECT_EQ(bytes, 320);
    ASSERT_TRUE(two.DecodeFrame(pcm, &bytes));
    EXPECT_EQ(pcm[0], 0);
    EXPECT_FALSE(two.DecodeFrame(pcm, &bytes));
    EXPECT_EQ(one.GetSampleRate(), 8000);
}

// A payload of 20 bytes is shorter than a 33-byte GSM frame and can't be decoded. The decoder
// reports no bytes and stays in front of the record.
TEST_F(GsmTest, ShortRecordIsRefusedAndNotConsumed)
{
    const auto area = RecordBytes(0xD1, std::vector<uint8_t>(20, 1));
    CStreamBuffer buffer;
    buffer.Attach(area.data(), static_cast<int32_t>(area.size()) + 1);
    CGsmAudioDecoder one;
    one.Attach(&buffer, 1, false);
    uint8_t pcm[2048];
    int32_t bytes = -1;
    EXPECT_FALSE(one.DecodeFrame(pcm, &bytes));
    EXPECT_EQ(bytes, 0);
    // Still there: refused again, not skipped.
    EXPECT_FALSE(one.DecodeFrame(pcm, &bytes));
    // A second reader, starting from the front of the same buffer, confirms that the record is
    // intact and still has its 20 bytes.
    CZentrixRecordReader reader;
    reader.attach(&buffer);
    const uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(reader.nextChannelRecord(1, &data, &length));
    EXPECT_EQ(length, 20);
}

// Decodes a GOP's data through the stream decoder as the host does.
std::vector<std::string> DecodeGop(CZentrixStreamDecoder& d, CStreamBuffer& buffer, const Gop& g)
{
    std::vector<std::string> md5;
    // The decoder was given this buffer earlier through AttachStream, so the new data must be in
    // place before the Seek. The buffer refers to the GOP's bytes without copying them, so g has
    // to outlive the decoding.
    buffer.Attach(g.data.data(), static_cast<int32_t>(g.data.size()) + 1);
    d.SetPictureCount(static_cast<int>(g.entries.size()));
    // The position is set back to -1 for each GOP, because picture indexes start again at 0. With
    // the old position kept, index 0 could be taken for a picture already decoded.
    d.SetPosition(-1);
    d.Seek(0, true);
    for (int i = 0; i < static_cast<int>(g.entries.size()); ++i) {
        const int before = d.outputs();
        const int got = d.DecodeUpTo(i, nullptr, false, true, false, false);
        EXPECT_EQ(got, i);
        // A picture is hashed only when the output counter has moved. currentPicture may still be
        // the one from the call before, and counting that twice would spoil the comparison with
        // ffmpeg.
        if (d.outputs() > before && d.currentPicture())
            md5.push_back(zxtest::PictureMd5(*d.currentPicture()));
    }
    return md5;
}

// Sends real video and sound through writer, file, track reader and decoders, and compares the
// result with ffmpeg's own decode of the same input, once for each track format.
TEST(ZentrixStreamDecoder, MirrorTrackRoundTrip)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string m4v = zxtest::MakeStream("m4v", 352, 288, 60);
    ASSERT_FALSE(m4v.empty());
    const auto frames = zxtest::CutMpeg4Joined(zxtest::ReadAll(m4v));
    const auto expected = zxtest::FfmpegFrameMd5(m4v);
    oxtest::TempDir dir;
    // Sound: ffmpeg's GSM encode of a tone, two channels.
    const std::string gsmFile = dir.file("tone.gsm");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=3 "
                                 "-ar 8000 -ac 1 -c:a libgsm -f gsm '" + gsmFile + "'"),
              0);
    const auto gsmBytes = zxtest::ReadAll(gsmFile);
    // Three seconds at 8000 samples a second are 24000 samples, or 150 frames of 160 samples and
    // 33 bytes.
    ASSERT_GE(gsmBytes.size(), 33u * 150);
    std::string pcmOut;
    const std::string pcmFile = dir.file("tone.raw");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -loglevel error -c:a libgsm -f gsm -i '" + gsmFile +
                                 "' -f s16le -acodec pcm_s16le '" + pcmFile + "'"),
              0);
    const auto reference = zxtest::ReadAll(pcmFile);

    for (bool mpr4 : {true, false}) {
        SCOPED_TRACE(mpr4 ? "MPR4" : "MPP4");
        const std::string track = dir.file(mpr4 ? "r.mpg" : "p.mpg");
        CZentrixMirrorTrackWriter w;
        int64_t t = 0;
        w.setClock([&t] { return t; });
        w.setSoundFlag(true);
        const uint8_t options = mpr4 ? 1 : 0;
        ASSERT_TRUE(w.StartRecording(track.c_str(), &options, 1));
        size_t gsmAt = 0;
        for (const Frame& f : frames) {
            ASSERT_TRUE(w.pushData(kMirrorVideo, f.data(), static_cast<int32_t>(f.size()), t));
            // Two GSM frames of 20 ms go with each 40 ms picture, so the sound keeps up with the
            // injected clock. No fillers are due, which is why the decoded size can be checked
            // exactly below.
            for (int k = 0; k < 2 && gsmAt + 33 <= gsmBytes.size(); ++k, gsmAt += 33) {
                ASSERT_TRUE(w.pushData(kMirrorAudio1, gsmBytes.data() + gsmAt, 33, t));
                ASSERT_TRUE(w.pushData(kMirrorAudio2, gsmBytes.data() + gsmAt, 33, t));
            }
            ASSERT_TRUE(w.ProcessQueued());
            t += 40;
        }
        ASSERT_TRUE(w.FinishRecording());
        const auto gops = ReadTrack(track);
        ASSERT_FALSE(gops.empty());
        CStreamBuffer buffer;
        CZentrixStreamDecoder decoder(mpr4 ? 1 : 0);
        decoder.AttachStream(&buffer, false);
        std::vector<std::string> md5;
        std::vector<uint8_t> pcm1, pcm2;
        // The sound decoders keep their state from GOP to GOP, as in the host.
        CGsmAudioDecoder one, two;
        for (const Gop& g : gops) {
            const auto part = DecodeGop(decoder, buffer, g);
            md5.insert(md5.end(), part.begin(), part.end());
            // The sound decoders walk the same bytes through a buffer of their own. It lives for
            // one turn only, so both are attached again at the start of each turn before they are
            // used.
            CStreamBuffer audio;
            audio.Attach(g.data.data(), static_cast<int32_t>(g.data.size()) + 1);
            one.Attach(&audio, 1, false);
            two.Attach(&audio, 2, false);
            uint8_t out[2048];
            int32_t bytes = 0;
            while (one.DecodeFrame(out, &bytes))
                pcm1.insert(pcm1.end(), out, out + bytes);
            while (two.DecodeFrame(out, &bytes))
                pcm2.insert(pcm2.end(), out, out + bytes);
        }
        EXPECT_EQ(md5, expected);
        // Every 33-byte frame that was pushed must come back as 320 bytes of samples. The tone is
        // longer than the video, so the reference is compared only over the part that was pushed.
        ASSERT_EQ(pcm1.size(), gsmAt / 33 * 320);
        EXPECT_TRUE(std::equal(pcm1.begin(), pcm1.end(), reference.begin()));
        EXPECT_EQ(pcm1, pcm2);
    }
}

// A decoder without a stream still has its 40 ms frame period, but it is not ready, returns -1 and
// counts no output.
TEST(ZentrixStreamDecoder, SmallPictureAndFailedDecoder)
{
    CZentrixStreamDecoder d(2);
    EXPECT_EQ(d.GetFramePeriod(), 40000);
    EXPECT_FALSE(d.IsReady());
    // Nothing attached: no output.
    EXPECT_EQ(d.DecodeUpTo(0, nullptr, false, false, false, false), -1);
    EXPECT_EQ(d.outputs(), 0);
}

TEST(ZentrixStreamDecoder, PlainDataRepeatsLastAndForce)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    struct Case {
        int height;
        bool small;
    };
    // The width follows from the height: 288 x 11 / 9 = 352 and 576 x 11 / 9 = 704. The smaller
    // picture must be reported as progressive, the larger one not.
    for (const Case c : {Case{288, true}, Case{576, false}}) {
        SCOPED_TRACE(c.height);
        const std::string path = zxtest::MakeStream("m4v", c.height * 11 / 9, c.height, 5);
        ASSERT_FALSE(path.empty());
        const auto data = zxtest::ReadAll(path);
        const auto expected = zxtest::FfmpegFrameMd5(path);
        CStreamBuffer buffer;
        buffer.Attach(data.data(), static_cast<int32_t>(data.size()) + 1);
        CZentrixStreamDecoder d(2);
        // The data here is the bare MPEG-4 stream without record headers, and it is attached with
        // true where the track tests pass false.
        d.AttachStream(&buffer, true);
        d.SetPictureCount(5);
        d.SetPosition(-1);
        d.Seek(0, false);
        EXPECT_EQ(d.IsProgressive(), c.small);
        EXPECT_EQ(d.GetFramePeriod(), 40000);
        // Index 2 is asked for straight away. Pictures depend on the ones before them, so 0 and 1
        // have to be decoded on the way for the hash to match ffmpeg's third frame.
        ASSERT_EQ(d.DecodeUpTo(2, nullptr, false, true, false, false), 2);
        EXPECT_EQ(zxtest::PictureMd5(*d.currentPicture()), expected[2]);
        const int outputs = d.outputs();
        // The same index again returns at once; forced, it is decoded again.
        EXPECT_EQ(d.DecodeUpTo(2, nullptr, false, true, false, false), 2);
        EXPECT_EQ(d.outputs(), outputs);
        // The fifth argument forces the decode. It must add exactly one output and give the same
        // picture, so decoding again may not disturb the state that picture 4 is built on.
        EXPECT_EQ(d.DecodeUpTo(2, nullptr, false, true, true, false), 2);
        EXPECT_EQ(d.outputs(), outputs + 1);
        EXPECT_EQ(zxtest::PictureMd5(*d.currentPicture()), expected[2]);
        // The last picture.
        EXPECT_EQ(d.DecodeUpTo(4, nullptr, false, false, false, false), 4);
        EXPECT_EQ(zxtest::PictureMd5(*d.currentPicture()), expected[4]);
    }
}

// Checks which decoder the host makes for each stream kind: kind 5 gets variant 0, kind 6 variant
// 1, and kinds 1 and 3 the plain variant 2.
TEST(ZentrixStreamDecoder, HostMakesTheRegisteredDecoders)
{
    RegisterZentrixDecoders();
    CDecoderHost host;
    const uint8_t vop[] = {0, 0, 1, 0xB6, 1, 2, 3, 4};
    for (int kind : {1, 3, 5, 6}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(host.DecodeVideo(vop, sizeof vop, kind, 1), kHostOk);
        auto* d = dynamic_cast<CZentrixStreamDecoder*>(host.video());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->variant(), kind == 5 ? 0 : kind == 6 ? 1 : 2);
    }
    EXPECT_EQ(host.DecodeAudio(vop, sizeof vop, 5), kHostOk);
    auto* a1 = dynamic_cast<CGsmAudioDecoder*>(host.audio1());
    auto* a2 = dynamic_cast<CGsmAudioDecoder*>(host.audio2());
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    // The channels are crossed: the host's first sound decoder plays channel 2 and its second one
    // channel 1.
    EXPECT_EQ(a1->channel(), 2);
    EXPECT_EQ(a2->channel(), 1);
    // The makers are registered outside the host object, so they are set back to null here for the
    // sake of later tests in the same process.
    for (int kind : {1, 3, 5, 6})
        RegisterVideoDecoderMaker(kind, nullptr);
    RegisterAudioDecoderMaker(nullptr);
    EXPECT_EQ(host.DecodeVideo(vop, sizeof vop, 9, 1), kHostUnknownStream);
}

} // namespace

namespace {

// Plain MPEG-4 GOPs through the decoder host as the GOP decoder drives it:
// every picture reaches the host's target surface.
TEST(ZentrixStreamDecoder, HostDecodesPlainGopsIntoTheTarget)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string path = zxtest::MakeStream("m4v", 352, 288, 24);
    ASSERT_FALSE(path.empty());
    const auto data = zxtest::ReadAll(path);
    // GOPs cut at each VOS (ffmpeg repeats the headers before every I picture).
    std::vector<std::vector<uint8_t>> gops;
    // The first pass only counts the start codes, adding one empty GOP for each. The second pass
    // then hands out the bytes.
    for (size_t i = 0; i + 4 <= data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB0)
            gops.emplace_back();
    ASSERT_FALSE(gops.empty());
    size_t g = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        // The stream has to begin with such a header. The i > 0 test keeps the one at offset 0 in
        // gops[0], and each later one moves g on by one, so three headers fill the indexes 0, 1
        // and 2.
        if (i + 4 <= data.size() && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB0 &&
            i > 0)
            ++g;
        gops[g].push_back(data[i]);
    }
    RegisterZentrixDecoders();
    CDecoderHost host;
    std::vector<uint8_t> pixels(352 * 288 * 4);
    host.target.memory = pixels.data();
    host.target.width = 352;
    host.target.height = 288;
    // The pitch is in bytes: four for each of the 352 pixels, so 1408 a row, which matches the
    // size of the pixel vector.
    host.target.pitch = 352 * 4;
    host.target.lumaRows = 288;
    host.target.format = kSurfaceRgb32;
    int shown = 0;
    for (const auto& gop : gops) {
        int count = 0;
        // The host needs the number of pictures, so the 0xB6 start codes in the GOP are counted.
        // Each comparison adds 0 or 1.
        for (size_t i = 0; i + 4 <= gop.size(); ++i)
            count += gop[i] == 0 && gop[i + 1] == 0 && gop[i + 2] == 1 && gop[i + 3] == 0xB6;
        ASSERT_EQ(host.DecodeVideo(gop.data(), static_cast<int>(gop.size()), 1, count), kHostOk);
        for (int p = 0; p < count; ++p) {
            std::fill(pixels.begin(), pixels.end(), 0);
            const bool last = p == count - 1;
            EXPECT_EQ(host.DecodeUpTo(p, true, p > 0 && !last, false, p == 0), p);
            // The picture is drawn again on request (the present path).
            std::fill(pixels.begin(), pixels.end(), 0);
            host.video()->RepostPicture(&host.target);
            long sum = 0;
            // Three of the four bytes of every pixel are added up and the fourth is left out, so a
            // picture counts as shown only if some colour was drawn.
            for (size_t k = 0; k < pixels.size(); k += 4)
                sum += pixels[k] + pixels[k + 1] + pixels[k + 2];
            shown += sum > 0;
        }
    }
    EXPECT_EQ(shown, 24);
    for (int kind : {1, 3, 5, 6})
        RegisterVideoDecoderMaker(kind, nullptr);
    RegisterAudioDecoderMaker(nullptr);
}

} // namespace


namespace {

// A mirror recording of a stream from the Zentrix server peer, with the sound
// of both channels left in the mailbox by the test (as the phone process
// does): the track reads back through the stream decoder and the GSM decoders.
TEST(ZentrixSessionWorkerMirror, MailboxSoundAndStreamMakeATrack)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    // The scope and the directory come before the peer and the worker, so they are destroyed after
    // them.
    oxtest::SharedBlockScope scope;
    oxtest::TempDir dir;
    const std::string m4v = zxtest::MakeStream("m4v", 176, 144, 30);
    ASSERT_FALSE(m4v.empty());
    const std::string gsmFile = dir.file("tone.gsm");
    const std::string pcmFile = dir.file("tone.raw");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=300:duration=2 "
                                 "-ar 8000 -ac 1 -c:a libgsm -f gsm '" + gsmFile + "'"),
              0);
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -loglevel error -c:a libgsm -f gsm -i '" + gsmFile +
                                 "' -f s16le -acodec pcm_s16le '" + pcmFile + "'"),
              0);
    const auto gsmBytes = zxtest::ReadAll(gsmFile);
    const auto reference = zxtest::ReadAll(pcmFile);

    oxpeer::ZentrixServerPeer peer;
    oxpeer::ZentrixServerPeer::Options options;
    options.streamFile = m4v;
    // The peer does not send the file by itself. The test sends each frame, which lets it keep
    // video and sound in step.
    options.feed = false;
    ASSERT_TRUE(peer.start(options));
    CZentrixSessionWorker worker;
    worker.setStreamPort(peer.port());
    ASSERT_TRUE(worker.setUp());
    // The phone process's side of the mailbox, its flag set.
    CSharedMailbox phone("ZentrixGSM", 849);
    ASSERT_TRUE(phone.IsMapped());
    const int32_t one = 1;
    phone.Write(&one, 8, 4);

    CPictureOutput output;
    std::atomic<int32_t> word{0};
    ZentrixCommand c;
    c.code = kZxStartStream;
    c.handle = 3;
    c.text = "127.0.0.1";
    c.display = &output;
    c.stateWord = &word;
    c.w4 = 40;
    worker.postCommand(c);
    // The command is reset before reuse, so that the text, display and numbers of the one before
    // are not sent along. The handle ties all of them to the same connection.
    c = ZentrixCommand{};
    c.code = kZxConnect;
    c.handle = 3;
    c.stateWord = &word;
    worker.postCommand(c);
    worker.step();
    CZentrixStreamConnection* conn = worker.connection(3);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer.waitForClient());
    // The test calls step itself, so nothing moves forward between the calls. Every wait is a
    // bounded loop followed by an assertion, and a hang turns into a failure.
    for (int i = 0; i < 2000 && conn->socket().status() != kStreamStatusConnected; ++i)
        worker.step();
    ASSERT_EQ(conn->socket().status(), kStreamStatusConnected);
    conn->pipeline().outputSelected = true; // the split with the sound
    const std::string track = dir.file("mirror.mpg");
    c = ZentrixCommand{};
    c.code = kZxStartMirror;
    c.handle = 3;
    c.text = track;
    c.w1 = 1; // "MPR4"
    worker.postCommand(c);
    ZentrixResult result;
    bool opened = false;
    for (int i = 0; i < 5000 && !opened; ++i) {
        worker.step();
        // All waiting results are taken even after the right one was seen. Kind 0 reports that the
        // mirror was opened, and kind 1, further down, that it was closed.
        while (worker.takeResult(result))
            opened = opened || (result.kind == 0 && result.handle == 3);
    }
    ASSERT_TRUE(opened);
    ASSERT_NE(conn->mirror(), nullptr);

    size_t gsmAt = 0;
    const auto& frames = peer.frames();
    for (const auto& frame : frames) {
        ASSERT_TRUE(peer.sendRaw(oxpeer::ZentrixServerPeer::packet("DATA", frame)));
        std::vector<uint8_t> chunks;
        for (int k = 0; k < 2 && gsmAt + 33 <= gsmBytes.size(); ++k, gsmAt += 33)
            for (uint8_t kind : {1, 2}) {
                // Each chunk has an eight-byte head, with the size 33 in its first byte and the
                // channel in its fifth, followed by the GSM frame. Two frames for two channels
                // make 4 x 41 = 164 bytes in one Send.
                const uint8_t head[8] = {33, 0, 0, 0, kind, 0, 0, 0};
                chunks.insert(chunks.end(), head, head + 8);
                chunks.insert(chunks.end(), gsmBytes.begin() + static_cast<long>(gsmAt),
                              gsmBytes.begin() + static_cast<long>(gsmAt) + 33);
            }
        ASSERT_TRUE(phone.Send(chunks.data(), static_cast<int>(chunks.size())));
        bool data = false;
        // The next frame waits until the worker has seen this one and emptied the mailbox. The
        // packet count is remembered in data, because a later step may bring it back to 0 while
        // the mailbox is still being drained.
        for (int i = 0; i < 2000 && !(data && phone.GetLength() == 0); ++i) {
            worker.step();
            data = data || conn->lastDataPackets() > 0;
        }
        ASSERT_TRUE(data);
        ASSERT_EQ(phone.GetLength(), 0);
    }
    c = ZentrixCommand{};
    c.code = kZxStopMirror;
    c.handle = 3;
    worker.postCommand(c);
    bool closed = false;
    for (int i = 0; i < 5000 && !closed; ++i) {
        worker.step();
        while (worker.takeResult(result))
            closed = closed || (result.kind == 1 && result.handle == 3);
    }
    ASSERT_TRUE(closed);
    worker.shutdown();
    peer.stop();

    const auto gops = ReadTrack(track);
    ASSERT_FALSE(gops.empty());
    CStreamBuffer buffer;
    CZentrixStreamDecoder decoder(1);
    decoder.AttachStream(&buffer, false);
    CGsmAudioDecoder one1, two2;
    std::vector<std::string> md5;
    std::vector<uint8_t> pcm[2];
    for (const Gop& g : gops) {
        const auto part = DecodeGop(decoder, buffer, g);
        md5.insert(md5.end(), part.begin(), part.end());
        CStreamBuffer audio;
        audio.Attach(g.data.data(), static_cast<int32_t>(g.data.size()) + 1);
        one1.Attach(&audio, 1, false);
        two2.Attach(&audio, 2, false);
        uint8_t out[2048];
        int32_t bytes = 0;
        CGsmAudioDecoder* decoders[2] = {&one1, &two2};
        for (int ch = 0; ch < 2; ++ch)
            while (decoders[ch]->DecodeFrame(out, &bytes)) {
                // Fillers (silence) where the clock ran ahead of the sound are left out.
                if (!std::all_of(out, out + bytes, [](uint8_t b) { return b == 0; }))
                    pcm[ch].insert(pcm[ch].end(), out, out + bytes);
            }
    }
    EXPECT_EQ(md5, zxtest::FfmpegFrameMd5(m4v));
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch + 1);
        // Two GSM frames went along with each picture, so 30 pictures give 60 frames, or 60 x 320
        // = 19200 bytes for each channel.
        ASSERT_EQ(pcm[ch].size(), gsmAt / 33 * 320);
        EXPECT_TRUE(std::equal(pcm[ch].begin(), pcm[ch].end(), reference.begin()));
    }
}

} // namespace

namespace {

// The RTP client's MPEG-4 stage (host kind 3) with the decoders registered:
// frame by frame, every picture equals ffmpeg's decode.
TEST(ZentrixStreamDecoder, RtpStageDecodesMpeg4FrameByFrame)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string path = zxtest::MakeStream("m4v", 352, 288, 30);
    ASSERT_FALSE(path.empty());
    const auto frames = zxtest::CutMpeg4Joined(zxtest::ReadAll(path));
    const auto expected = zxtest::FfmpegFrameMd5(path);
    RegisterZentrixDecoders();
    CDecoderHost host;
    // The stage maps the media type to host kind 3 and decodes through this host, so the decoder
    // it used can be looked up in the host afterwards.
    CMpegDecoderAdapter stage(kMediaMpeg4Video, &host);
    EXPECT_EQ(stage.hostKind(), 3);
    std::vector<std::string> md5;
    // Each frame is copied because the input buffer takes a pointer to bytes it could change.
    // Every call must deliver its picture at once, or the list would not match ffmpeg's frame by
    // frame.
    for (auto frame : frames) {
        CVideoFormat format(kMediaMpeg4Video, 352, 288);
        CBuffer in;
        in.data = frame.data();
        in.length = static_cast<int32_t>(frame.size());
        in.capacity = in.length;
        in.setFormat(&format);
        CBuffer out;
        ASSERT_EQ(stage.decode(in, out), 0);
        auto* decoder = dynamic_cast<CZentrixStreamDecoder*>(host.video());
        ASSERT_NE(decoder, nullptr);
        ASSERT_NE(decoder->currentPicture(), nullptr);
        // The output points straight at the decoder's picture and is not a copy. It is therefore
        // hashed now, before the next decode can change it.
        ASSERT_EQ(out.planeY, decoder->currentPicture()->y);
        md5.push_back(zxtest::PictureMd5(*decoder->currentPicture()));
        // Both buffers only borrow their memory: the planes belong to the decoder, the input bytes
        // to frame, and the format is a local. They are detached here so that neither buffer still
        // holds these pointers when it is destroyed.
        out.setYUVData(nullptr);
        out.setFormat(nullptr);
        in.setFormat(nullptr);
        in.data = nullptr;
    }
    EXPECT_EQ(md5, expected);
    for (int kind : {1, 3, 5, 6})
        RegisterVideoDecoderMaker(kind, nullptr);
    RegisterAudioDecoderMaker(nullptr);
}

// Stopping a mirror once its stream connection has ended, or is deleted,
// still closes the writer: the track is complete and reads back.
TEST(ZentrixSessionWorkerMirror, StopAfterTheConnectionIsGoneClosesTheWriter)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string m4v = zxtest::MakeStream("m4v", 176, 144, 30);
    ASSERT_FALSE(m4v.empty());
    struct Case {
        const char* what;
        bool deleteConnection; // command 2, else the server ends the stream
    };
    for (const Case& k : {Case{"the server ended the stream", false}, Case{"command 2 deleted the connection", true}}) {
        SCOPED_TRACE(k.what);
        oxtest::SharedBlockScope scope;
        oxtest::TempDir dir;
        oxpeer::ZentrixServerPeer peer;
        oxpeer::ZentrixServerPeer::Options options;
        options.streamFile = m4v;
        options.feed = false;
        ASSERT_TRUE(peer.start(options));
        CZentrixSessionWorker worker;
        worker.setStreamPort(peer.port());
        ASSERT_TRUE(worker.setUp());
        CPictureOutput output;
        std::atomic<int32_t> word{0};
        // Every command carries the same handle, display and state word; only the code and the
        // text differ. The worker gets plain pointers to output and word, which stay in scope
        // until after the shutdown.
        auto post = [&](int32_t code, const std::string& text = {}) {
            ZentrixCommand c;
            c.code = code;
            c.handle = 4;
            c.text = text;
            c.display = &output;
            c.stateWord = &word;
            c.w4 = 40;
            worker.postCommand(c);
        };
        post(kZxStartStream, "127.0.0.1");
        post(kZxConnect);
        worker.step();
        CZentrixStreamConnection* conn = worker.connection(4);
        ASSERT_NE(conn, nullptr);
        ASSERT_TRUE(peer.waitForClient());
        for (int i = 0; i < 2000 && conn->socket().status() != kStreamStatusConnected; ++i)
            worker.step();
        ASSERT_EQ(conn->socket().status(), kStreamStatusConnected);
        const std::string track = dir.file("mirror.mpg");
        post(kZxStartMirror, track);
        ZentrixResult result;
        int opened = 0, closed = 0;
        // Takes all waiting results and counts the openings and closings for this handle.
        // Counting, where a flag would do for one event, lets the end of the test notice a second
        // close.
        auto take = [&] {
            while (worker.takeResult(result))
                if (result.handle == 4) {
                    opened += result.kind == 0 ? 1 : 0;
                    closed += result.kind == 1 ? 1 : 0;
                }
        };
        for (int i = 0; i < 5000 && opened == 0; ++i) {
            worker.step();
            take();
        }
        ASSERT_EQ(opened, 1);
        // All frames are delivered before the connection goes away, so the writer has pictures to
        // keep when the stop arrives.
        for (const auto& frame : peer.frames()) {
            ASSERT_TRUE(peer.sendRaw(oxpeer::ZentrixServerPeer::packet("DATA", frame)));
            bool data = false;
            for (int i = 0; i < 2000 && !data; ++i) {
                worker.step();
                data = conn->lastDataPackets() > 0;
            }
            ASSERT_TRUE(data);
        }
        if (k.deleteConnection) {
            // After this step conn points to a deleted connection and must not be used again. The
            // stop below reaches the worker by handle alone.
            post(kZxClose);
            worker.step();
            EXPECT_EQ(worker.connection(4), nullptr);
        } else {
            peer.closeClient();
            // The state word is what tells the outside that the stream is over. The stop is posted
            // only after it reads kStreamStopped, so it really meets an ended connection.
            for (int i = 0; i < 5000 && word.load() != kStreamStopped; ++i)
                worker.step();
            ASSERT_EQ(word.load(), kStreamStopped);
        }
        post(kZxStopMirror);
        for (int i = 0; i < 5000 && closed == 0; ++i) {
            worker.step();
            take();
        }
        EXPECT_EQ(closed, 1);
        worker.shutdown();
        // Results are collected once more after the shutdown, since the shutdown must not report a
        // writer as closed that the stop command has closed already.
        take();
        EXPECT_EQ(closed, 1) << "closed once";
        peer.stop();
        // Reading the track back shows that the file was completed and not just let go: ReadTrack
        // must be able to open it and find at least one GOP.
        EXPECT_FALSE(ReadTrack(track).empty());
    }
}

} // namespace

}  // namespace mirror_track_test
