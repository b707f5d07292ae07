/*
 * Drives CLocalTrackWriter the way a caller would: commands are built as tagged byte blocks,
 * queued with PushCommands and carried out by calls to Process, after which the tests look at
 * return value, last error, state and files. A recording goes through separate commands: create,
 * which leaves the writer idle again, then open, appends, and finally close or finish. Finished or
 * saved files are read back through the matching track reader classes, so the check does not rest
 * on the writer's own account. A subclass of the writer supplies a settable clock and failing
 * writes where a test needs timing or errors under control.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/ChunkBlock.h"
#include "support/TestSupport.h"
#include "PictureInfoRecords.h"
#include "tracks/records/GopMessage.h"
#include "tracks/formats/LocalTrackWriter.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/formats/TrackListenerList.h"

namespace local_track_writer_test {

namespace {

using Bytes = std::vector<uint8_t>;

// One command block.
class Block {
public:
    // The block is begun here, so chunks can be added at once and land in the block in call order.
    // That order matters to the writer: an open block whose NAME comes second is refused.
    explicit Block(uint32_t tag) { m_writer.Begin(tag); }
    // The tag parameter is a reference to an array of five chars, so only a four-letter literal
    // with its terminating zero fits; a shorter or longer literal does not compile.
    Block& Add(const char (&tag)[5], const void* data, size_t length)
    {
        m_writer.AddChunk(ox::fourCC(tag), static_cast<uint32_t>(length), data);
        return *this;
    }
    // The terminating zero is sent as part of the chunk, so the text "x" makes a chunk of two
    // bytes.
    Block& Text(const char (&tag)[5], const std::string& text) { return Add(tag, text.c_str(), text.size() + 1); }
    // Number chunks are exactly four bytes long; the writer refuses a PSIZ chunk of two.
    Block& U32(const char (&tag)[5], uint32_t value)
    {
        uint8_t b[4];
        ox::ByteWriter w(b, 4);
        w.u32(value);
        return Add(tag, b, 4);
    }
    Block& Format(const char (&code)[5]) { return U32("TYPE", ox::fourCC(code)); }
    // Copies the block out of the chunk writer's buffer, because most callers build the Block as a
    // temporary that is gone at the end of the statement.
    Bytes bytes()
    {
        CByteBuffer& b = m_writer.GetBuffer();
        return Bytes(b.data(), b.data() + b.length());
    }

private:
    CChunkWriter m_writer;
};

// Builds a full create command. The defaults ask for a single picture of the smallest size, so
// tests that append with kAppendGrow start from a track that has to grow.
Bytes CreateBlock(const std::string& name, const char (&format)[5], uint32_t pictures = 1, uint32_t kb = 1)
{
    Block b(CLocalTrackWriter::kCreate);
    b.Text("NAME", name).U32("PICS", pictures).U32("PSIZ", kb);
    uint8_t ring = 0;
    b.Add("RING", &ring, 1).Format(format);
    return b.bytes();
}

Bytes NameBlock(uint32_t tag, const std::string& name)
{
    return Block(tag).Text("NAME", name).bytes();
}

// All of data goes into one APPN chunk, so a single append command can carry two picture records,
// or one record and some trailing bytes.
Bytes AppendBlock(uint32_t tag, const Bytes& data)
{
    return Block(tag).Add("APPN", data.data(), data.size()).bytes();
}

// Blocks need no separator in the queue, so joined blocks form a batch of commands. The same join
// puts two picture records next to each other inside one append.
Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A picture record stamped with the given second and picture number.
Bytes Picture(uint8_t second, uint32_t number, size_t dataBytes = 100)
{
    recwrite::FixedHeader h;
    h.second = second;
    h.pictureNumber = number;
    Bytes data(dataBytes);
    // The fill starts at the picture number and counts up, wrapping after 255, so pictures with
    // different numbers carry different data.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(number + i);
    return recwrite::withData(recwrite::writeFixedHeader(h), data);
}

// Writer whose file writes can be made to fail, and whose clock is set by
// the test.
class TestWriter : public CLocalTrackWriter {
public:
    // Counts down one planned failure per call and writes nothing for it; once the count is zero,
    // calls go through to the real write. With failWrites = 1 exactly the next write fails and
    // later ones work again.
    bool Write(const void* buffer, size_t count) override
    {
        if (failWrites > 0) {
            --failWrites;
            return false;
        }
        return CLocalTrackWriter::Write(buffer, count);
    }
    int failWrites = 0; // writes still to fail
    // Stands still until a test moves it, so the save interval can be hit to the millisecond
    // without waiting.
    int64_t nowMs = 1000000;

protected:
    int64_t CurrentTimeMs() override { return nowMs; }
};

// The size is handed on as a signed 32-bit number, which is ample for the blocks built here, as
// the queue limit is about ten million bytes.
bool Push(CLocalTrackWriter& w, const Bytes& bytes)
{
    return w.PushCommands(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Runs Process until the writer has nothing left; false when a call failed.
bool RunAll(CLocalTrackWriter& w)
{
    bool ok = true;
    // The bound of 2000 calls keeps a writer that never runs out of work from hanging the test.
    // Process stands to the left of the && so that it still runs after an earlier call has failed.
    for (int i = 0; i < 2000 && w.HasWork(); ++i)
        ok = w.Process() && ok;
    return ok && !w.HasWork();
}

// Picture times of a finished recorder-format track, in stored order.
std::vector<int64_t> ReadTimes(const std::string& name)
{
    CWinFile file;
    CLocalTrackAccessKest track;
    std::vector<int64_t> times;
    // A file that cannot be opened gives an empty list, so the callers' size checks fail cleanly
    // instead of reading from a closed track.
    if (!file.Open(name.c_str(), CDataSource::eModeRead) || !track.Open(&file, 0))
        return times;
    // Stops at the first picture that cannot be read or parsed. The list is then shorter than the
    // picture count, and a comparison of its size shows the damage.
    for (int32_t i = 0; i < track.GetPictureCount(); ++i) {
        track.SetPosition(i);
        if (!track.ReadPicture())
            break;
        CPictureInfo info;
        if (info.parse(track.GetBuffer(), static_cast<size_t>(track.GetLength())) != kPictureParsed)
            break;
        times.push_back(info.timeMs);
    }
    track.Close();
    return times;
}

// GOP message g of an MPEG-4 recording of perGop pictures a GOP.
Bytes MpegGop(int g, int perGop)
{
    GopDescription d;
    d.cameraNumber = 2;
    d.cameraName = "Kamera";
    d.deviceName = "Rekorder";
    d.fourCC = ox::fourCC("MPG4");
    // Picture numbers run on across GOPs: with four pictures a GOP, GOP 1 covers 4 to 7, both ends
    // included.
    d.firstFrame = g * perGop;
    d.lastFrame = g * perGop + perGop - 1;
    std::vector<GopMessagePicture> pictures;
    Bytes data;
    for (int p = 0; p < perGop; ++p) {
        GopMessagePicture pic;
        // Pictures lie 40 ms apart over the whole recording, so picture 1 of GOP 1 with four a GOP
        // is number 5, 200 ms after the base time.
        pic.timeMs = 13000000000000LL + (g * perGop + p) * 40;
        pic.number = g * perGop + p;
        // Taken before the picture's bytes are added, so it is the position where that picture
        // starts in the payload.
        pic.offset = static_cast<uint32_t>(data.size());
        pic.kind = p == 0 ? 1 : 2;
        pictures.push_back(pic);
        const uint8_t startCode[] = {0, 0, 1, 0xB6};
        data.insert(data.end(), startCode, startCode + 4);
        // Each picture is one byte longer than the one before it. Four pictures take 54, 55, 56
        // and 57 bytes with their start codes, which makes 222 bytes of payload a GOP.
        data.insert(data.end(), 50u + p, static_cast<uint8_t>(p + 1));
    }
    return CGopMessage::Build(d, pictures, data.data(), data.size());
}

class LocalTrackWriterTest : public ::testing::Test {
protected:
    // A new recorder-format track, sized and idle.
    void MakeTrack(CLocalTrackWriter& w, const std::string& name, uint32_t pictures = 1, uint32_t kb = 1)
    {
        // A failing ASSERT returns from this helper only; the calling test carries on, and its own
        // assertions then fail in turn.
        ASSERT_TRUE(Push(w, CreateBlock(name, "WLET", pictures, kb)));
        ASSERT_TRUE(RunAll(w)) << w.GetLastError();
        ASSERT_TRUE(std::filesystem::exists(name));
    }

    oxtest::TempDir dir;
};

} // namespace

// Blocks the writer refuses or skips, each in a fresh idle writer.
TEST_F(LocalTrackWriterTest, RefusedBlocksAreConsumed)
{
    const std::string longDir = dir.path().string() + "/";
    // Pads the path to exactly 259 characters. The subtraction is unsigned, so the temporary
    // directory's path must itself be no longer than that.
    const std::string name259 = longDir + std::string(259 - longDir.size(), 'n');
    // One character beyond the longest name accepted. With its terminating zero the 259-character
    // name fills 260 bytes, and this one needs 261.
    const std::string name260 = name259 + "n";
    struct Case {
        const char* what;
        Bytes block;
        int32_t error; // expected last error; -1: the prior error stays
        bool processOk;
    };
    Bytes noSize = Block(CLocalTrackWriter::kCreate).Text("NAME", dir.file("a")).U32("PICS", 1).Format("WLET").bytes();
    Bytes badFormat = CreateBlock(dir.file("b"), "AVI ");
    Bytes zeroPictures = CreateBlock(dir.file("c"), "WLET", 0);
    // The length is given by hand because the data contains a zero byte; the chunk is present and
    // well formed, only two bytes too short for a number.
    Bytes wrongSizeChunk = Block(CLocalTrackWriter::kCreate).Text("NAME", dir.file("d")).U32("PICS", 1)
                               .Add("PSIZ", "\1\0", 2).Format("WLET").bytes();
    Bytes noName = Block(CLocalTrackWriter::kCreate).U32("PICS", 1).U32("PSIZ", 1).Format("WLET").bytes();
    // An unknown tag is skipped without an error, unlike tag 0 below, which is refused as a bad
    // chunk.
    Bytes tag9 = Block(9).Text("NAME", "x").bytes();
    Bytes tag0 = Block(0).Text("NAME", "x").bytes();
    Bytes shortTail = {1, 0, 0, 0, 0};
    // The name is there but not as the first chunk, so the case tests the order and not a missing
    // name.
    Bytes openWithoutName = Block(CLocalTrackWriter::kOpen).U32("PICS", 1).Text("NAME", dir.file("a")).bytes();
    Bytes closeIdle = Block(CLocalTrackWriter::kCloseTrack).bytes();
    Bytes appendIdle = AppendBlock(CLocalTrackWriter::kAppendGrow, Picture(1, 1));
    Bytes finishIdle = Block(CLocalTrackWriter::kFinish).bytes();
    Bytes restartIdle = Block(CLocalTrackWriter::kRestart).bytes();
    Bytes openMissing = NameBlock(CLocalTrackWriter::kOpen, dir.file("missing"));
    Bytes deleteMissing = NameBlock(CLocalTrackWriter::kDelete, dir.file("missing"));
    const Case cases[] = {
        {"create without PSIZ", noSize, eWriterBadChunk, false},
        {"unknown format", badFormat, eWriterBadChunk, false},
        {"picture count 0", zeroPictures, eWriterBadChunk, false},
        {"PSIZ of 2 bytes", wrongSizeChunk, eWriterBadChunk, false},
        {"create without name", noName, eWriterBadChunk, false},
        {"name of 260 bytes", CreateBlock(name260, "WLET"), eWriterBadChunk, false},
        {"name of 259 bytes", CreateBlock(name259, "WLET"), eWriterOk, true},
        {"tag 9", tag9, -1, true},
        {"tag 0", tag0, eWriterBadChunk, false},
        {"5 bytes", shortTail, eWriterBadChunk, false},
        {"open, NAME not first", openWithoutName, eWriterBadChunk, false},
        {"open, no such file", openMissing, eWriterOpenFailed, false},
        {"delete, no such file", deleteMissing, eWriterDeleteFailed, false},
        {"close while idle", closeIdle, eWriterWrongState, false},
        {"append while idle", appendIdle, eWriterWrongState, false},
        {"finish while idle", finishIdle, eWriterWrongState, false},
        {"restart while idle", restartIdle, eWriterWrongState, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLocalTrackWriter w;
        // A prior error that only a block without effect leaves in place.
        ASSERT_TRUE(Push(w, closeIdle));
        // Closing an idle writer fails with eWriterWrongState, which gives the block under test a
        // known error to replace or leave alone.
        EXPECT_FALSE(w.Process());
        ASSERT_EQ(w.GetLastError(), eWriterWrongState);
        ASSERT_TRUE(Push(w, c.block));
        EXPECT_EQ(w.Process(), c.processOk);
        // A successful create sets the error back to eWriterOk, while the unknown tag leaves it as
        // it was. For the four idle cases the expected code equals the prior one, so there the
        // false return of Process is what shows the refusal.
        EXPECT_EQ(w.GetLastError(), c.error < 0 ? eWriterWrongState : c.error);
        // The accepted create may need further calls to finish, so the writer is run until it has
        // no work before its state is checked. The result is of no interest here.
        RunAll(w);
        // A refused block must leave the queue as well, or it would be met again on the next call
        // and hold up the commands behind it.
        EXPECT_FALSE(w.HasQueuedData());
        EXPECT_EQ(w.GetState(), CLocalTrackWriter::eIdle);
    }
    EXPECT_TRUE(std::filesystem::exists(name259));
    EXPECT_FALSE(std::filesystem::exists(name260));
    EXPECT_FALSE(std::filesystem::exists(name260.substr(0, 259) + "n"));
}

TEST_F(LocalTrackWriterTest, QueueLimitIsTenMegabytes)
{
    struct Case {
        int32_t bytes;
        bool ok;
    } const cases[] = {{CLocalTrackWriter::kMaxQueuedBytes - 1, true},
                       {CLocalTrackWriter::kMaxQueuedBytes, true},
                       {CLocalTrackWriter::kMaxQueuedBytes + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CLocalTrackWriter w;
        // All but the last byte go in first, and this push is accepted even in the third case,
        // where it fills the queue exactly to the limit. The single byte that follows then
        // decides: the limit itself is still allowed, one more is not.
        Bytes first(static_cast<size_t>(c.bytes - 1));
        ASSERT_TRUE(Push(w, first));
        const uint8_t one = 0;
        EXPECT_EQ(w.PushCommands(&one, 1), c.ok);
        EXPECT_EQ(w.GetLastError(), c.ok ? eWriterOk : eWriterQueueFull);
        EXPECT_TRUE(w.HasQueuedData()); // the bytes stay queued
    }
}

TEST_F(LocalTrackWriterTest, StateRules)
{
    const std::string name = dir.file("rules.trk");
    TestWriter w;
    MakeTrack(w, name, 4, 1);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(w.Process());
    EXPECT_TRUE(w.IsOpen());
    // Create while open: error 1; open while open: error 2; delete: error 2.
    ASSERT_TRUE(Push(w, CreateBlock(dir.file("other"), "WLET")));
    // None of the three refusals that follow may disturb the open track; IsOpen is checked after
    // the last of them.
    EXPECT_FALSE(w.Process());
    EXPECT_EQ(w.GetLastError(), eWriterNotIdle);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    EXPECT_FALSE(w.Process());
    EXPECT_EQ(w.GetLastError(), eWriterWrongState);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kDelete, name)));
    EXPECT_FALSE(w.Process());
    EXPECT_EQ(w.GetLastError(), eWriterWrongState);
    EXPECT_TRUE(w.IsOpen());
    // Appending without "APPN" first.
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kAppendGrow).Text("NAME", "x").bytes()));
    EXPECT_FALSE(w.Process());
    EXPECT_EQ(w.GetLastError(), eWriterBadChunk);
    // Two appends queued back to back run in one call while open.
    Bytes two = Concat(AppendBlock(CLocalTrackWriter::kAppendFixed, Picture(1, 1)),
                       AppendBlock(CLocalTrackWriter::kAppendFixed, Picture(2, 2)));
    ASSERT_TRUE(Push(w, two));
    ASSERT_TRUE(w.Process());
    EXPECT_FALSE(w.HasQueuedData());
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kCloseTrack).bytes()));
    ASSERT_TRUE(w.Process());
    EXPECT_EQ(w.GetState(), CLocalTrackWriter::eIdle);
    // Just the two good appends are in the file; the refused one has left no picture behind.
    EXPECT_EQ(ReadTimes(name).size(), 2u);
    // Idle: two deletes back to back need two calls.
    const std::string other = dir.file("other2");
    // Deleting works by name alone, so a one-byte file that is no track serves as the second
    // target.
    oxtest::writeFile(other, std::string("x"));
    ASSERT_TRUE(Push(w, Concat(NameBlock(CLocalTrackWriter::kDelete, name), NameBlock(CLocalTrackWriter::kDelete, other))));
    ASSERT_TRUE(w.Process());
    EXPECT_FALSE(std::filesystem::exists(name));
    // The second delete is still queued at this point. An idle writer stops after one such
    // command, whereas an open one went through both appends in a single call.
    EXPECT_TRUE(std::filesystem::exists(other));
    ASSERT_TRUE(w.Process());
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(LocalTrackWriterTest, SinglePictureIntoFixedSlots)
{
    const std::string name = dir.file("shoot.trk");
    CLocalTrackWriter w;
    MakeTrack(w, name, 4, 2);
    // The caller's sequence for one picture: open, append, close, queued at once.
    Bytes seq = Concat(NameBlock(CLocalTrackWriter::kOpen, name), AppendBlock(CLocalTrackWriter::kAppendFixed, Picture(5, 1)));
    seq = Concat(seq, Block(CLocalTrackWriter::kCloseTrack).bytes());
    ASSERT_TRUE(Push(w, seq));
    // One call is enough for all three commands: the open makes the writer busy with a track, and
    // it then goes on through the append and the close.
    ASSERT_TRUE(w.Process()) << w.GetLastError();
    EXPECT_FALSE(w.HasWork());
    EXPECT_EQ(ReadTimes(name).size(), 1u);
}

TEST_F(LocalTrackWriterTest, OversizedPictureFailsInFixedSlotsAndGrowsOtherwise)
{
    const std::string name = dir.file("big.trk");
    CLocalTrackWriter w;
    MakeTrack(w, name, 1, 1);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(w.Process());
    const int32_t capacity = w.GetOpenCapacity();
    ASSERT_GT(capacity, 0);
    // The picture data alone is as large as the slot, so the record with its header in front is
    // sure to be too long.
    const Bytes big = Picture(1, 1, static_cast<size_t>(capacity));
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendFixed, big)));
    EXPECT_FALSE(w.Process());
    EXPECT_EQ(w.GetLastError(), eWriterNoRoom);
    EXPECT_TRUE(w.IsOpen()); // a failing append leaves the track open
    // The very same bytes are accepted by the growing append, which raises the capacity instead of
    // failing.
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, big)));
    EXPECT_TRUE(w.Process()) << w.GetLastError();
    EXPECT_GT(w.GetOpenCapacity(), capacity);
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kFinish).bytes()));
    ASSERT_TRUE(RunAll(w)) << w.GetLastError();
    // One picture and not two: the failed fixed append wrote nothing that a reader would count.
    EXPECT_EQ(ReadTimes(name).size(), 1u);
}

TEST_F(LocalTrackWriterTest, TwoRecordsInOneAppendAreWrittenOldestFirst)
{
    const std::string name = dir.file("pair.trk");
    CLocalTrackWriter w;
    MakeTrack(w, name);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    // Newer then older, older then newer, and one record with trailing bytes
    // too short for a second record.
    Bytes newerOlder = Concat(Picture(20, 1), Picture(10, 2));
    Bytes olderNewer = Concat(Picture(30, 3), Picture(40, 4));
    Bytes trailing = Picture(50, 5);
    trailing.resize(trailing.size() + 516, 0);
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, newerOlder)));
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, olderNewer)));
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, trailing)));
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kFinish).bytes()));
    ASSERT_TRUE(RunAll(w)) << w.GetLastError();
    const std::vector<int64_t> times = ReadTimes(name);
    ASSERT_EQ(times.size(), 5u);
    // The five records are stored with seconds 10, 20, 30, 40 and 50, so each step is 10000 ms.
    // Had the first pair been kept in the order it was sent, 20 then 10, this difference would be
    // -10000.
    EXPECT_EQ(times[1] - times[0], 10000);
    EXPECT_EQ(times[2] - times[1], 10000);
    EXPECT_EQ(times[3] - times[2], 10000);
    EXPECT_EQ(times[4] - times[3], 10000);
}

TEST_F(LocalTrackWriterTest, SecondWriterOfAFileIsRefused)
{
    const std::string name = dir.file("shared.trk");
    // Both writers must share one list, since it is through the list that the second learns of the
    // first. It is declared before them so that it is destroyed after them; the second still has
    // the track open when the test ends.
    CTrackListenerList list;
    CLocalTrackWriter first, second;
    first.SetListener(&list);
    second.SetListener(&list);
    MakeTrack(first, name);
    ASSERT_TRUE(Push(first, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(first.Process());
    ASSERT_TRUE(Push(second, NameBlock(CLocalTrackWriter::kOpen, name)));
    EXPECT_FALSE(second.Process());
    EXPECT_EQ(second.GetLastError(), eWriterListenerRefused);
    EXPECT_EQ(second.GetState(), CLocalTrackWriter::eIdle);
    // Creating is refused as well, otherwise the second writer could replace the file while the
    // first is recording into it.
    ASSERT_TRUE(Push(second, CreateBlock(name, "WLET")));
    EXPECT_FALSE(second.Process());
    EXPECT_EQ(second.GetLastError(), eWriterListenerRefused);
    // Once the first has closed, the second may write.
    ASSERT_TRUE(Push(first, Block(CLocalTrackWriter::kCloseTrack).bytes()));
    ASSERT_TRUE(first.Process());
    // The list is empty once the first has closed, which also shows that the two refused attempts
    // left no entry of their own.
    EXPECT_EQ(list.FirstEntry(), nullptr);
    ASSERT_TRUE(Push(second, NameBlock(CLocalTrackWriter::kOpen, name)));
    EXPECT_TRUE(second.Process()) << second.GetLastError();
    EXPECT_TRUE(second.IsOpen());
}

TEST_F(LocalTrackWriterTest, ReadersHearOfNewPictures)
{
    const std::string name = dir.file("live.trk");
    CTrackListenerList list;
    TestWriter w;
    w.SetListener(&list);
    MakeTrack(w, name, 8, 1);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(w.Process());
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendFixed, Picture(1, 1))));
    // The clock is moved before Process runs, so the call that appends the picture also finds the
    // interval passed and saves.
    w.nowMs += CLocalTrackWriter::kSaveIntervalMs + 1; // saved, so a reader sees picture 1
    ASSERT_TRUE(w.Process());
    ASSERT_FALSE(w.GetOpenTrack()->IsDirty());

    CWinFile file;
    CLocalTrackAccessKest reader;
    ASSERT_TRUE(file.Open(name.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(reader.Open(&file, 0));
    // A reader may register for a file that a writer has open; only a second writer is turned
    // away.
    ASSERT_NE(list.Register(name.c_str(), 0, &reader), nullptr);
    const int32_t before = reader.GetPictureCount();
    // Clears any earlier mark, so that a modified state seen below can come only from the next
    // append.
    reader.ClearModified();
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendFixed, Concat(Picture(2, 2), Picture(3, 3)))));
    ASSERT_TRUE(w.Process()) << w.GetLastError();
    EXPECT_TRUE(reader.IsModified());
    // The reader was not reopened and the clock has not moved since the last save, so the two new
    // pictures reach it by way of the list and not through the timed save.
    EXPECT_EQ(reader.GetPictureCount(), before + 2);
    reader.SetPosition(reader.GetPictureCount() - 1);
    ASSERT_TRUE(reader.ReadPicture());
    CPictureInfo info;
    ASSERT_EQ(info.parse(reader.GetBuffer(), static_cast<size_t>(reader.GetLength())), kPictureParsed);
    EXPECT_EQ(info.pictureNumber, 3u);
    // The reader leaves the list before it closes, while the writer is still open and could
    // otherwise report to it.
    list.ReleaseTrack(&reader);
    reader.Close();
}

TEST_F(LocalTrackWriterTest, DirtyStateIsSavedAfterTenSeconds)
{
    const std::string name = dir.file("save.trk");
    TestWriter w;
    MakeTrack(w, name, 8, 1);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(w.Process());
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendFixed, Picture(1, 1))));
    ASSERT_TRUE(w.Process());
    ASSERT_TRUE(w.GetOpenTrack()->IsDirty());
    w.nowMs += CLocalTrackWriter::kSaveIntervalMs;
    // Process has no command to run here but still looks at the clock. At exactly the interval the
    // track stays dirty; only one millisecond more brings the save.
    ASSERT_TRUE(w.Process());
    EXPECT_TRUE(w.GetOpenTrack()->IsDirty());
    w.nowMs += 1;
    ASSERT_TRUE(w.Process());
    EXPECT_FALSE(w.GetOpenTrack()->IsDirty());
    // What was saved reads back while the writer still holds the file.
    EXPECT_EQ(ReadTimes(name).size(), 1u);
}

TEST_F(LocalTrackWriterTest, FailedFinishLeavesTheWriterReady)
{
    const std::string name = dir.file("fail.trk");
    TestWriter w;
    MakeTrack(w, name);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    // The pictures carry 100, 800 and 1500 bytes of data. The open and the three appends are then
    // run by one Process call, before any write is made to fail.
    for (uint8_t i = 0; i < 3; ++i)
        ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, Picture(i, i, 100 + 700u * i))));
    ASSERT_TRUE(w.Process()) << w.GetLastError();
    w.failWrites = 1; // the first finishing write fails
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kFinish).bytes()));
    bool failed = false;
    // A failure is remembered, not acted on, and Process is called first in the expression so that
    // it runs on every pass. The writer must come to rest by itself within 100 calls.
    for (int i = 0; i < 100 && w.HasWork(); ++i)
        failed = !w.Process() || failed;
    EXPECT_TRUE(failed);
    EXPECT_EQ(w.GetLastError(), eWriterWriteFailed);
    EXPECT_EQ(w.GetState(), CLocalTrackWriter::eIdle);
    // The unfinished track keeps its pictures.
    EXPECT_EQ(ReadTimes(name).size(), 3u);
    // The next commands run: a new recording is made and finished.
    const std::string next = dir.file("next.trk");
    // The same writer object is used again. Its planned failure is used up by now, so these writes
    // go through.
    MakeTrack(w, next);
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, next)));
    ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, Picture(1, 1))));
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kFinish).bytes()));
    EXPECT_TRUE(RunAll(w)) << w.GetLastError();
    EXPECT_EQ(ReadTimes(next).size(), 1u);
}

TEST_F(LocalTrackWriterTest, MpegRecordingReadsBack)
{
    const std::string name = dir.file("rec.mpg");
    CLocalTrackWriter w;
    ASSERT_TRUE(Push(w, CreateBlock(name, "MPEG")));
    ASSERT_TRUE(RunAll(w)) << w.GetLastError();
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(w.Process()) << w.GetLastError();
    ASSERT_TRUE(w.IsOpen());
    constexpr int kGops = 3, kPerGop = 4;
    for (int g = 0; g < kGops; ++g) {
        ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, MpegGop(g, kPerGop))));
        ASSERT_TRUE(w.Process()) << w.GetLastError();
    }
    EXPECT_GT(w.GetWrittenSize(), 0);
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kFinish).bytes()));
    ASSERT_TRUE(RunAll(w)) << w.GetLastError();
    // The index file beside the recording exists only while it is unfinished; finishing removes
    // it, and the track must open without it below.
    EXPECT_FALSE(std::filesystem::exists(name + CMpegTrackAccess::kIndexSuffix));

    CWinFile file;
    CMpegTrackAccess track;
    ASSERT_TRUE(file.Open(name.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(track.Open(&file, 0));
    EXPECT_EQ(track.GetPictureCount(), kGops * kPerGop);
    track.Close();
}

TEST_F(LocalTrackWriterTest, HeaderAndDataRecordingReadsBack)
{
    const std::string name = dir.file("rec.264");
    CLocalTrackWriter w;
    ASSERT_TRUE(Push(w, CreateBlock(name, "H264")));
    ASSERT_TRUE(RunAll(w)) << w.GetLastError();
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(w.Process()) << w.GetLastError();
    ASSERT_TRUE(w.IsOpen());
    constexpr uint32_t kFramesPerGop[] = {5, 3, 7};
    uint32_t frames = 0;
    for (uint32_t count : kFramesPerGop) {
        // A GOP record: the 8192-byte header (frame count at 40, no set-up
        // block), then the payload.
        Bytes record(CHdrTrackAccess::kHeaderBytes + 300, 0);
        // The writer gets just the four bytes of the count, so the rest of the header stays zero.
        ox::ByteWriter(record.data() + 40, 4).u32(count);
        for (size_t i = CHdrTrackAccess::kHeaderBytes; i < record.size(); ++i)
            record[i] = static_cast<uint8_t>(i);
        ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, record)));
        ASSERT_TRUE(w.Process()) << w.GetLastError();
        frames += count;
    }
    // Only payload counts: three records of 300 bytes give 900, although each was sent with an
    // 8192-byte header in front.
    EXPECT_EQ(w.GetWrittenSize(), 3 * 300);
    ASSERT_TRUE(Push(w, Block(CLocalTrackWriter::kFinish).bytes()));
    ASSERT_TRUE(RunAll(w)) << w.GetLastError();
    EXPECT_FALSE(std::filesystem::exists(name + CHdrTrackAccess::kSideSuffix));

    CWinFile file;
    CHdrTrackAccess track;
    ASSERT_TRUE(file.Open(name.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(track.Open(&file, 0));
    // The reader must add up the counts from the headers, 5 + 3 + 7 = 15 frames.
    EXPECT_EQ(track.GetPictureCount(), static_cast<int32_t>(frames));
    track.Close();
}

// A recording whose program was killed while it wrote: the side files keep
// the index records of the state saved last, the data file lost its end.
// Reopened for reading, the track ends before the first GOP whose data is
// cut, and every picture it counts lies in a GOP that reads.
TEST_F(LocalTrackWriterTest, AKilledRecordingReopensUpToItsLastWholeGop)
{
    const std::string name = dir.file("killed.mpg");
    TestWriter w;
    ASSERT_TRUE(Push(w, CreateBlock(name, "MPEG")));
    ASSERT_TRUE(RunAll(w)) << w.GetLastError();
    ASSERT_TRUE(Push(w, NameBlock(CLocalTrackWriter::kOpen, name)));
    ASSERT_TRUE(w.Process()) << w.GetLastError();
    constexpr int kGops = 3, kPerGop = 4;
    for (int g = 0; g < kGops; ++g) {
        ASSERT_TRUE(Push(w, AppendBlock(CLocalTrackWriter::kAppendGrow, MpegGop(g, kPerGop))));
        ASSERT_TRUE(w.Process()) << w.GetLastError();
    }
    // Brings the side files up to date without closing or finishing, since finishing would remove
    // the index file that a reopened recording depends on.
    w.nowMs += CLocalTrackWriter::kSaveIntervalMs + 1;
    ASSERT_TRUE(w.Process());
    ASSERT_FALSE(w.GetOpenTrack()->IsDirty());
    struct Case {
        uintmax_t cut;  // bytes lost at the data file's end
        int32_t pictures;
    };
    // A GOP has 222 bytes of payload. Losing 30 bytes damages the last of the three GOPs and
    // leaves 8 pictures, while losing 300 reaches back into the second and leaves 4.
    for (const Case& c : {Case{0, 12}, Case{30, 8}, Case{300, 4}}) {
        // The files as the killed program left them.
        const std::string copy = dir.file("cut" + std::to_string(c.cut) + ".mpg");
        // The data file and its two side files are copied under one new name, because the side
        // files are found by adding their suffix to it. Copying also leaves the writer's own files
        // whole for the next case.
        for (const char* suffix : {"", CMpegTrackAccess::kIndexSuffix, CMpegTrackAccess::kExtensionSuffix})
            std::filesystem::copy_file(name + suffix, copy + suffix);
        std::filesystem::resize_file(copy, std::filesystem::file_size(copy) - c.cut);
        CWinFile file;
        CMpegTrackAccess track;
        ASSERT_TRUE(file.Open(copy.c_str(), CDataSource::eModeRead));
        ASSERT_TRUE(track.Open(&file, 0)) << c.cut;
        EXPECT_EQ(track.GetPictureCount(), c.pictures) << c.cut;
        CResultEntry gop;
        const GopSummary last = track.ReadGop(track.GetPictureCount() - 1, gop, false);
        // The end is exclusive: with 8 pictures the last GOP must run from 4 to 8, so no counted
        // picture lies in a GOP that was cut.
        EXPECT_EQ(last.first, c.pictures - kPerGop) << c.cut;
        EXPECT_EQ(last.end, c.pictures) << c.cut;
        track.Close();
    }
    // The writer stays open until every copy has been taken, so all of them show a recording that
    // was never closed.
    w.CloseWriter();
}

}  // namespace local_track_writer_test
