// Stream mode end to end: a split of the headless communication thread,
// connected through its settings folder to the streaming recorder peer at
// protocol level 20, which answers GOP requests with GOP messages. Commands written to
// the split's folder become GOP requests; the positions of the GOPs come back
// into the split's TrackInfo.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "SplitTestSupport.h"
#include "StreamGopMessages.h"
#include "core/TraceCapture.h"
#include "lib_communication/split/element/ComElement.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "core/data/TimeStamp.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "lib_communication/split/stream/SplitBackup.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"
#include "support/TestSupport.h"

namespace stream_split_test {

namespace {

using namespace splittest;

constexpr int kSplit = 3;
constexpr int64_t kGopPictures = 5;
constexpr int32_t kSearchTrack = 7;

class StreamSplit : public ThreadTest {
protected:

    void SetUp() override { begin("MPG1.0.20", false); }
    // The recorder at this version; with `searchTrack` it also lists a
    // search track, which it streams through its stream extension.
    // `gops` (repeated `repeat` times) replace the stand-in track.
    void begin(const char* version, bool searchTrack, std::vector<oxpeer::CutGop> gops = {}, int repeat = 1)
    {
        ASSERT_TRUE(rec.start(version)) << rec.peer.lastError();
        // A track of 200 GOPs of five pictures, 1 to 1000.
        oxpeer::StreamTrack track;
        const bool standIn = gops.empty();
        track.gops = standIn ? oxpeer::plainGops(200, static_cast<int>(kGopPictures), 10) : std::move(gops);
        track.repeat = repeat;
        track.first = first;
        track.extension = searchTrack;
        track.number = kSearchTrack;
        if (searchTrack)
            rec.device->setDescription(streamtest::withSearchTrack(kSearchTrack));
        stream = std::make_unique<oxpeer::StreamRecorder>(rec.peer, *rec.session, track);
        if (standIn) {
            ASSERT_EQ(stream->track().last(), last);
        }
        startThread(nullptr, "/useport:" + std::to_string(rec.peer.port()));
        TreeLock lock(tree);
        CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
        CTreeNode* entry = tree.createNumberedChild(list, 0);
        entry->findChild("Name")->setText("Halle");
    }
    void TearDown() override
    {
        ThreadTest::TearDown();
        // The peer's thread stops before the stream extension it calls goes.
        rec.peer.stop();
        stream.reset();
        rec.stop();
    }
    void connect(int32_t track = 1)
    {
        write([&] {
            split(kSplit, "Connection/Name")->setTextNotify("Halle");
            split(kSplit, "Connection/IP")->setTextNotify("127.0.0.1");
            split(kSplit, "Connection/Password")->setTextNotify("geheim");
            split(kSplit, "Mode")->setIntNotify(1);
            split(kSplit, "Cameras")->setIntNotify(-1);
            split(kSplit, "Live/Commanding")->setIntNotify(0);
            split(kSplit, "Connection/TrackID")->setIntNotify(track);
            split(kSplit, "State")->setIntNotify(1);
        });
    }
    CComCommandProcessor& processor() { return thread.elements().at(kSplit)->processor(); }
    // Runs the thread's passes; the test is the split's stream decoder: it
    // attaches to the channel, reports the picture each position command
    // shows and gives a GOP back when the next one comes.
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 8000)
    {
        return passesUntil(done, [this] { decode(); }, timeoutMs);
    }
    void decode()
    {
        write([&] { split(kSplit, "View/DecoderQueueStatus")->setIntNotify(++m_decoderReports); });
        CDecoderCommandQueue& channel = processor().channel();
        if (!channel.report().enabled) {
            auto report = channel.report();
            report.enabled = 1;
            report.currentGop = -1;
            channel.setReport(report);
        }
        for (const CDecoderCommand& c : channel.take()) {
            if (c.code == CDecoderCommand::kGopReady) {
                if (m_slot >= 0)
                    channel.setInUse(m_slot, false);
                m_slot = c.slot;
            } else if ((c.code == CDecoderCommand::kPosition || c.code == CDecoderCommand::kPositionSkippable) &&
                       m_slot >= 0) {
                // These GOPs show their pictures in stream order.
                auto report = channel.report();
                report.updated = 1;
                report.currentGop = m_slot;
                report.position = c.index;
                channel.setReport(report);
            }
        }
    }
    int32_t intAt(const char* path)
    {
        TreeLock lock(tree);
        return split(kSplit, path)->getInt();
    }
    std::vector<uint32_t> codes()
    {
        std::vector<uint32_t> out;
        for (const oxpeer::StreamLogEntry& e : stream->log())
            out.push_back(e.code);
        return out;
    }

    PlayingRecorder rec;
    std::unique_ptr<oxpeer::StreamRecorder> stream;
    const int64_t first = 1;
    const int64_t last = 1000;

private:
    int32_t m_decoderReports = 0;
    int m_slot = -1;
};

TEST_F(StreamSplit, CommandWritesBecomeRequestsAndTheGopPositionsLandInTrackInfo)
{
    connect();
    ASSERT_TRUE(passUntil([&] { return processor().isTrackOpen(); })) << "track not opened";
    ASSERT_TRUE(processor().streamMode());
    struct Case {
        const char* name;
        int32_t command;
        int32_t trackPos;  // written before the command (code 13)
        uint32_t request;
        int32_t expected;  // TrackInfo/TrackPos after the GOP
    } cases[] = {
        {"last", 8, 0, 2001, 999},
        {"first", 1, 0, 2000, 0},
        {"position", 13, 512, 2002, 512},
        {"step inside the GOP", 5, 0, 0, 513},
    };
    for (const Case& c : cases) {
        const size_t before = codes().size();
        write([&] {
            if (c.command == 13) {
                split(kSplit, "TrackInfo/TrackPos")->setInt(c.trackPos);
                split(kSplit, "TrackInfo/TrackMaxPos")->setInt(999);
            }
            split(kSplit, "Command")->setIntNotify(c.command);
        });
        EXPECT_TRUE(passUntil(
            [&] {
                return (!c.request || codes().size() > before) && processor().requestedPosition() == first + c.expected &&
                       intAt("TrackInfo/TrackPos") == c.expected;
            },
            3000))
            << c.name << ": TrackPos " << intAt("TrackInfo/TrackPos");
        const auto seen = codes();
        if (c.request) {
            ASSERT_GT(seen.size(), before) << c.name;
            EXPECT_EQ(seen.back(), c.request) << c.name;
        } else {
            EXPECT_EQ(seen.size(), before) << c.name << ": a step inside the GOP asks for nothing";
        }
        EXPECT_EQ(intAt("TrackInfo/TrackMaxPos"), 999) << c.name;
    }
}

// At exit the channel a decoder consumes is marked unattached before the
// threads stop (the receive step then discards what still arrives); channels
// without a consumer stay as they are.
TEST_F(StreamSplit, ExitDetachesTheChannelOfTheSplitThatHasAConsumer)
{
    connect();
    ASSERT_TRUE(passUntil([&] { return processor().isTrackOpen(); })) << "track not opened";
    write([&] { split(kSplit, "Command")->setIntNotify(8); });
    ASSERT_TRUE(passUntil([&] { return intAt("TrackInfo/TrackPos") == 999; }, 3000));
    ASSERT_TRUE(processor().stream().started);
    ASSERT_EQ(processor().channel().report().enabled, 1);

    EXPECT_EQ(thread.elements().stopPartnerProcessing(), 1) << "only split 3 has a consumer";
    EXPECT_EQ(processor().channel().report().enabled, 0);
    EXPECT_EQ(thread.elements().stopPartnerProcessing(), 0);
}

// The data of every GOP of an MPEG track file.
std::vector<std::vector<uint8_t>> readGops(const std::string& path)
{
    std::vector<std::vector<uint8_t>> out;
    CWinFile file;
    if (!file.Open(path.c_str(), CDataSource::eModeRead))
        return out;
    CMpegTrackAccess track;
    if (!track.Open(&file, 0))
        return out;
    int64_t position = 0;
    while (position < track.GetPictureCount()) {
        CResultEntry gop;
        const GopSummary s = track.ReadGop(position, gop, false);
        if (s.IsEmpty())
            break;
        out.emplace_back(gop.data.data(), gop.data.data() + gop.data.length());
        position = s.end - track.GetFirst();
    }
    track.Close();
    return out;
}

// A track of real MPEG-2 GOPs as ffmpeg makes them, open GOPs with B
// pictures (a GOP's key picture comes first but is not shown first): 24
// pictures, repeated to 768.
class StreamBackupSplit : public StreamSplit {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        const std::string file = home.path().string() + "/bars.m2v";
        ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 24, "-c:v mpeg2video -g 12 -bf 2", "mpeg2video"));
        auto gops = oxpeer::cutMpeg2(oxtest::readFile(file));
        ASSERT_GE(gops.size(), 2u);
        begin("MPG1.0.20", false, std::move(gops), kRepeat);
    }
    int64_t pictures() const { return stream->track().pictureCount(); }
    // The track's GOPs that hold pictures `from` to `to`.
    std::vector<std::vector<uint8_t>> gopsOf(int64_t from, int64_t to) const
    {
        std::vector<std::vector<uint8_t>> out;
        const oxpeer::StreamTrack& t = stream->track();
        for (size_t g = 0; g < t.gopCount(); ++g)
            if (t.gopBase(g) <= to && t.gopBase(g) + static_cast<int64_t>(t.gop(g).offsets.size()) > from)
                out.push_back(t.gop(g).bytes);
        return out;
    }
    static constexpr int kRepeat = 32;
};

// A backup started from the split's Backup folder copies the recorder's
// GOPs, one after the other, into an MPEG track: a picture range takes the
// GOPs that hold it, a range of times the GOPs from the one holding its
// start to the last one beginning before its end, the whole track every GOP;
// each backup copies only what it asked for.
TEST_F(StreamBackupSplit, ABackupCopiesEveryGopOfTheRangeOrTrack)
{
    enum Range { kPictures, kTimes, kWhole };
    struct Case {
        const char* name;
        Range range;
        int64_t from, to;  // the range's pictures (track indexes)
    } cases[] = {
        {"a range of 126 pictures", kPictures, 100, 225},
        {"a range of times", kTimes, 300, 425},
        {"the whole track", kWhole, 0, pictures() - 1},
    };
    // The time of a picture as the split has it (UTC).
    const auto timeOf = [&](int64_t index) {
        CTimeStamp t(stream->track().startMs + index * stream->track().intervalMs);
        t.toUtc();
        return t.toMs();
    };
    connect();
    ASSERT_TRUE(passUntil([&] { return processor().isTrackOpen(); })) << "track not opened";
    for (const Case& c : cases) {
        const std::string path = home.path().string() + "/copy_" + std::to_string(c.from) + ".mpg";
        write([&] {
            split(kSplit, "TrackInfo/TrackMaxPos")->setInt(static_cast<int32_t>(pictures() - 1));
            split(kSplit, "Backup/Path")->setText(path.c_str());
            split(kSplit, "Backup/StartPicture")->setInt64(c.from);
            split(kSplit, "Backup/StopPicture")->setInt64(c.to);
            split(kSplit, "Backup/iFormat")->setInt(1);
            split(kSplit, "Backup/iTimeNoNumber")->setInt(c.range == kPictures ? 0 : 1);
            split(kSplit, "Backup/BackupStartTime")->setInt64(c.range == kTimes ? timeOf(c.from) : 0);
            split(kSplit, "Backup/BackupEndTime")->setInt64(c.range == kTimes ? timeOf(c.to) : 0);
            split(kSplit, "Backup/DoBackup")->setIntNotify(1);
        });
        CComElement& element = *thread.elements().at(kSplit);
        ASSERT_TRUE(passUntil([&] { return element.runsBackup(); }, 3000)) << c.name;
        ASSERT_TRUE(passUntil([&] { return !element.runsBackup(); }, 8000)) << c.name << ": the backup stalls";
        const auto copied = readGops(path);
        auto expected = gopsOf(c.from, c.to);
        // The file's first GOP, when open, is marked broken (broken_link):
        // its leading B pictures refer to a GOP the file does not hold.
        if (!expected.empty()) {
            std::vector<uint8_t>& first = expected.front();
            const std::vector<uint8_t> gopStart = {0, 0, 1, 0xB8};
            const auto header = std::search(first.begin(), first.end(), gopStart.begin(), gopStart.end());
            if (first.end() - header >= 8 && !(header[7] & 0x40))
                header[7] |= 0x20;
        }
        ASSERT_EQ(copied.size(), expected.size()) << c.name;
        for (size_t g = 0; g < expected.size(); ++g)
            ASSERT_EQ(copied[g], expected[g]) << c.name << ": GOP " << g;
        EXPECT_EQ(element.backup().lastWriterError(), 0) << c.name;
    }
}

// A recorder that answers a GOP request inside the range as past the
// track's end, while its GOPs name the whole track, cuts the copy short: the
// split reports the backup as aborted by an error, never as finished. A
// range that the cut leaves whole still finishes.
TEST_F(StreamBackupSplit, ABackupTheRecorderCutsShortIsReportedAsFailed)
{
    struct Case {
        const char* name;
        int64_t from, to;  // picture range; -1: the whole track
        bool whole;  // the copy holds the whole range
    } cases[] = {
        {"a range across the cut", 100, 225, false},
        {"the whole track", 0, -1, false},
        {"a range before the cut", 20, 70, true},
    };
    // The texts the split shows, as it traces them.
    const std::string finished = "Das Backup ist beendet.";
    const std::string failed = "Das Backup wurde wegen eines Fehlers abgebrochen!";
    TraceCapture trace;
    connect();
    ASSERT_TRUE(passUntil([&] { return processor().isTrackOpen(); })) << "track not opened";
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return split(kSplit, "TrackInfo/TimeEnd")->getInt64() != 0;
    })) << "no track range";
    stream->cutFrom(10);  // picture 120 of 768
    for (const Case& c : cases) {
        const int finishedBefore = trace.count(finished);
        const int failedBefore = trace.count(failed);
        const std::string path = home.path().string() + "/cut_" + std::to_string(c.from) + ".mpg";
        write([&] {
            split(kSplit, "TrackInfo/TrackMaxPos")->setInt(static_cast<int32_t>(pictures() - 1));
            split(kSplit, "Backup/Path")->setText(path.c_str());
            split(kSplit, "Backup/StartPicture")->setInt64(c.from);
            split(kSplit, "Backup/StopPicture")->setInt64(c.to < 0 ? pictures() - 1 : c.to);
            split(kSplit, "Backup/iFormat")->setInt(1);
            split(kSplit, "Backup/iTimeNoNumber")->setInt(0);
            split(kSplit, "Backup/BackupStartTime")->setInt64(0);
            split(kSplit, "Backup/BackupEndTime")->setInt64(0);
            split(kSplit, "Backup/DoBackup")->setIntNotify(1);
        });
        CComElement& element = *thread.elements().at(kSplit);
        ASSERT_TRUE(passUntil([&] { return element.runsBackup(); }, 3000)) << c.name;
        ASSERT_TRUE(passUntil(
            [&] { return trace.count(finished) > finishedBefore || trace.count(failed) > failedBefore; }, 8000))
            << c.name << ": the backup reports no end";
        EXPECT_EQ(trace.count(finished) - finishedBefore, c.whole ? 1 : 0) << c.name;
        EXPECT_EQ(trace.count(failed) - failedBefore, c.whole ? 0 : 1) << c.name;
        ASSERT_TRUE(passUntil([&] { return !element.runsBackup(); }, 3000)) << c.name;
    }
}

// At level 15 the split's track is the recorder's search track: the
// element's track open selects it through the stream extension, the GOP
// that comes with the selection opens it, and a position asks for its GOP
// by number (record 1108).
class StreamSearchTrackSplit : public StreamSplit {
protected:
    void SetUp() override { begin("3.7.11", true); }
};

TEST_F(StreamSearchTrackSplit, TheTrackOpensThroughTheStreamExtensionAndAPositionAsksForItsGop)
{
    connect(kSearchTrack);
    ASSERT_TRUE(passUntil([&] { return processor().isTrackOpen(); })) << "track not opened";
    EXPECT_TRUE(processor().sTrackMode());
    EXPECT_TRUE(processor().streamMode());
    EXPECT_TRUE(thread.elements().at(kSplit)->communicator().getStreamExtension());
    ASSERT_FALSE(stream->log().empty());
    EXPECT_EQ(stream->log().front().com, 5);
    EXPECT_EQ(stream->log().front().value, kSearchTrack);

    const size_t before = stream->log().size();
    write([&] {
        split(kSplit, "TrackInfo/TrackPos")->setInt(512);
        split(kSplit, "TrackInfo/TrackMaxPos")->setInt(999);
        split(kSplit, "Command")->setIntNotify(13);
    });
    ASSERT_TRUE(passUntil([&] { return stream->log().size() > before && stream->log().back().gop >= 0; }, 3000));
    EXPECT_EQ(stream->log().back().com, 1108);
    EXPECT_EQ(stream->log().back().value, 512 / kGopPictures);
}

}  // namespace

}  // namespace stream_split_test
