// A split in state 2 through the communication thread: its local medium is
// opened by the split's element, commands written to the split's folder
// deliver the track's pictures into View/Picture (a GOP track announces its
// stream channel there instead), and Backup/DoBackup copies the picture
// range StartPicture ... StopPicture into a file. Backups from a recorder:
// in picture mode, and through the stream of a recorder at protocol level 20.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "LocalTrackTestSupport.h"
#include "SplitTestSupport.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/stream/SplitBackup.h"
#include "peers/recorder/playback/StreamGops.h"
#include "support/TestSupport.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/records/GopMessage.h"
#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"

namespace local_track_thread_test {

namespace {

using namespace splittest;
using localtest::Bytes;

class LocalSplit : public ThreadTest {
protected:
    void SetUp() override
    {
        startThread(nullptr);
        path = dir.file("track.wlt");
        for (int i = 0; i < 8; ++i)
            records.push_back(localtest::pictureRecord(i));
        ASSERT_TRUE(localtest::writeTrack(path, "WLET", records));
    }
    void setInt(const char* key, int32_t value)
    {
        write([&] { split(kSplit, key)->setIntNotify(value); });
    }
    void open(const std::string& medium)
    {
        write([&] {
            split(kSplit, "LocalMedium")->setTextNotify(medium.c_str());
            split(kSplit, "LocalDevice")->setIntNotify(0);
            split(kSplit, "State")->setIntNotify(2);
        });
    }
    // The split's decoder keeps up: it reports its queue each pass.
    bool passUntil(const std::function<bool()>& done)
    {
        return passesUntil(done, [this] { setInt("View/DecoderQueueStatus", ++reports); }, 8000);
    }
    Bytes picture()
    {
        TreeLock lock(tree);
        CTreeNode* node = split(kSplit, "View/Picture");
        if (!node || node->valueLength() <= 0)
            return {};
        return Bytes(node->value(), node->value() + node->valueLength());
    }
    int32_t intAt(const char* key)
    {
        TreeLock lock(tree);
        return split(kSplit, key)->getInt();
    }

    static constexpr int kSplit = 4;
    oxtest::TempDir dir;
    std::string path;
    std::vector<Bytes> records;
    int32_t reports = 0;
};

TEST_F(LocalSplit, CommandsDeliverTheTracksPictures)
{
    open(path);
    setInt("Command", 1);
    ASSERT_TRUE(passUntil([&] { return picture() == records[0]; })) << "no first picture";
    setInt("Command", 5);
    ASSERT_TRUE(passUntil([&] { return picture() == records[1]; })) << "no step";
    setInt("Command", 8);
    ASSERT_TRUE(passUntil([&] { return picture() == records[7]; })) << "no last picture";
    EXPECT_EQ(intAt("TrackInfo/TrackPos"), 7);
}

TEST_F(LocalSplit, OpeningFillsTheTrackTimesWithoutACommand)
{
    open(path);
    auto timeAt = [&](const char* key) {
        TreeLock lock(tree);
        CTreeNode* node = split(kSplit, key);
        int64_t ms = 0;
        if (node && node->valueLength() == 8)
            std::memcpy(&ms, node->value(), 8);
        return ms;
    };
    ASSERT_TRUE(passUntil([&] { return timeAt("TrackInfo/TimeEnd") != 0; })) << "no track times";
    EXPECT_NE(timeAt("TrackInfo/TimeStart"), 0);
    EXPECT_EQ(timeAt("TrackInfo/TimeEnd") - timeAt("TrackInfo/TimeStart"),
              localtest::recordTime(records.back()) - localtest::recordTime(records.front()));
}

TEST_F(LocalSplit, AGopTrackAnnouncesItsChannel)
{
    // A one-GOP MPEG track of "MPG2" data.
    GopDescription d;
    d.fourCC = ox::fourCC("MPG2");
    std::vector<GopMessagePicture> pics(2);
    pics[0].kind = 1;
    pics[0].timeMs = 13370000000000LL;
    pics[1].kind = 2;
    pics[1].timeMs = 13370000000040LL;
    pics[1].number = 1;
    pics[1].offset = 8;
    const uint8_t data[16] = {0, 0, 1, 0xB3, 1, 2, 3, 4, 0, 0, 1, 0, 5, 6, 7, 8};
    const std::string mpeg = dir.file("track.mpg");
    ASSERT_TRUE(localtest::writeTrack(mpeg, "MPEG", {CGopMessage::Build(d, pics, data, sizeof data)}));
    open(mpeg);
    ASSERT_TRUE(passUntil([&] { return picture().size() == kDecoderAttachFrameSize; }));
    int32_t kind = 0;
    uint32_t handle = 0;
    const Bytes frame = picture();
    ASSERT_TRUE(ParseDecoderAttachFrame(frame.data(), frame.size(), kind, handle));
    EXPECT_EQ(kind, 1);
    EXPECT_NE(CDecoderQueueRegistry::instance().resolve(handle, kSplit), nullptr);
}

// An opened local track names the cameras it holds in TrackInfo/Cameras
// (bit n: camera n + 1) for the panel's camera buttons: a GOP track its
// camera, a picture track the cameras of its pictures, also one that comes
// only near the track's end; each track opened replaces the last one's.
TEST_F(LocalSplit, OpeningATrackNamesTheCamerasItHolds)
{
    const auto pictures = [](int count, const std::function<uint8_t(int)>& cameraOf) {
        std::vector<Bytes> out;
        for (int i = 0; i < count; ++i) {
            localtest::PictureSpec shape;
            shape.index = i;
            shape.camera = cameraOf(i);
            out.push_back(localtest::pictureRecord(shape));
        }
        return out;
    };
    GopDescription d;
    d.fourCC = ox::fourCC("MPG2");
    d.cameraNumber = 4;
    std::vector<GopMessagePicture> pics(1);
    pics[0].kind = 1;
    pics[0].timeMs = 13370000000000LL;
    const uint8_t data[8] = {0, 0, 1, 0xB3, 1, 2, 3, 4};
    const struct {
        const char* name;
        bool mpeg;
        std::vector<Bytes> items;
        int32_t cameras;
    } cases[] = {
        {"one camera", false, pictures(8, [](int) { return 2; }), 1 << 2},
        {"two cameras in turn", false, pictures(8, [](int i) { return i % 2 ? 5 : 0; }), 1 << 0 | 1 << 5},
        {"a camera that comes at the end", false, pictures(300, [](int i) { return i < 290 ? 1 : 23; }),
         1 << 1 | 1 << 23},
        {"an MPEG track of camera 5", true, {CGopMessage::Build(d, pics, data, sizeof data)}, 1 << 4},
        {"again one camera", false, pictures(3, [](int) { return 0; }), 1 << 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string track = dir.file("cameras" + std::to_string(n++) + ".trk");
        ASSERT_TRUE(c.mpeg ? localtest::writeTrack(track, "MPEG", c.items) : localtest::writeTrack(track, "WLET", c.items))
            << c.name;
        setInt("State", 0);
        open(track);
        EXPECT_TRUE(passUntil([&] { return intAt("TrackInfo/Cameras") == c.cameras; }))
            << c.name << ": " << std::hex << intAt("TrackInfo/Cameras");
    }
}

TEST_F(LocalSplit, DoBackupCopiesThePictureRange)
{
    open(path);
    setInt("Command", 1);
    ASSERT_TRUE(passUntil([&] { return picture() == records[0]; }));
    const std::string target = dir.file("range.wlt");
    write([&] {
        split(kSplit, "Backup/Path")->setTextNotify(target.c_str());
        split(kSplit, "Backup/StartPicture")->setInt64Notify(2);
        split(kSplit, "Backup/StopPicture")->setInt64Notify(5);
        split(kSplit, "Backup/iTimeNoNumber")->setIntNotify(0);
        split(kSplit, "Backup/iFormat")->setIntNotify(1);
        split(kSplit, "Backup/DoBackup")->setIntNotify(1);
    });
    ASSERT_TRUE(passUntil([&] { return intAt("Backup/DoBackup") == 0; })) << "the backup did not end";
    CWinFile file;
    ASSERT_TRUE(file.Open(target.c_str(), CDataSource::eModeRead));
    CLocalTrackAccessKest copy;
    ASSERT_TRUE(copy.Open(&file, 0));
    ASSERT_EQ(copy.GetPictureCount(), 4);
    for (int i = 0; i < 4; ++i) {
        copy.SetPosition(i);
        ASSERT_TRUE(copy.ReadPicture());
        EXPECT_TRUE(Bytes(copy.GetBuffer(), copy.GetBuffer() + copy.GetLength()) == records[2 + static_cast<size_t>(i)])
            << i;
    }
    copy.Close();
}

TEST_F(LocalSplit, DoBackupShowsThatTheBackupStarts)
{
    open(path);
    setInt("Command", 1);
    ASSERT_TRUE(passUntil([&] { return picture() == records[0]; }));
    write([&] {
        split(kSplit, "Backup/Path")->setTextNotify(dir.file("shown.wlt").c_str());
        split(kSplit, "Backup/iFormat")->setIntNotify(1);
        split(kSplit, "Backup/DoBackup")->setIntNotify(1);
    });
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return std::string(split(kSplit, "View/ZentrixInfo")->getText()) == "Das Backup wird gestartet.";
    }));
}

TEST_F(LocalSplit, DoBackupMinusOneStopsARunningBackup)
{
    // A long track so the backup is still running when it is cancelled.
    const std::string longTrack = dir.file("long.wlt");
    std::vector<Bytes> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(localtest::pictureRecord(i % 20));
    ASSERT_TRUE(localtest::writeTrack(longTrack, "WLET", many));
    open(longTrack);
    setInt("Command", 1);
    ASSERT_TRUE(passUntil([&] { return picture() == many[0]; }));
    write([&] {
        split(kSplit, "Backup/Path")->setTextNotify(dir.file("cancelled.wlt").c_str());
        split(kSplit, "Backup/iFormat")->setIntNotify(1);
        split(kSplit, "Backup/DoBackup")->setIntNotify(1);
    });
    thread.pass();
    thread.pass();
    setInt("Backup/DoBackup", -1);
    ASSERT_TRUE(passUntil([&] { return intAt("Backup/DoBackup") == 0; }));
    // The split goes on playing.
    setInt("Command", 8);
    ASSERT_TRUE(passUntil([&] { return picture() == many.back(); }));
}

}  // namespace

namespace {

// A split on a recorder peer that listens on `port`.
class RecorderSplit : public ThreadTest {
protected:
    void startOn(int port)
    {
        startThread(nullptr, "/useport:" + std::to_string(port));
        TreeLock lock(tree);
        CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
        CTreeNode* entry = tree.createNumberedChild(list, 0);
        entry->findChild("Name")->setText("Halle");
    }
    bool passUntil(const std::function<bool()>& done)
    {
        return passesUntil(done, [this] { setInt("View/DecoderQueueStatus", ++reports); }, 8000);
    }
    void setInt(const char* key, int32_t value)
    {
        write([&] { split(kSplit, key)->setIntNotify(value); });
    }
    int32_t intAt(const char* key)
    {
        TreeLock lock(tree);
        return split(kSplit, key)->getInt();
    }
    // Connects the split in playback mode and opens the recorder's track 1.
    void openTrack(bool commanding)
    {
        write([&] {
            split(kSplit, "Connection/Name")->setTextNotify("Halle");
            split(kSplit, "Connection/IP")->setTextNotify("127.0.0.1");
            split(kSplit, "Connection/Password")->setTextNotify("geheim");
            split(kSplit, "Mode")->setIntNotify(1);
            split(kSplit, "Cameras")->setIntNotify(-1);
            split(kSplit, "Live/Commanding")->setIntNotify(commanding ? 1 : 0);
            split(kSplit, "Connection/TrackID")->setIntNotify(1);
            split(kSplit, "State")->setIntNotify(1);
        });
        ASSERT_TRUE(passUntil([&] {
            TreeLock lock(tree);
            return std::string(split(kSplit, "View/TrackName")->getText()).find("Alarm") != std::string::npos;
        })) << "track not opened";
    }
    // Starts a backup of the whole track (StartPicture ... StopPicture when
    // `last` is given) into `target` in the recorder's format.
    void startBackup(const std::string& target, int64_t first = 0, int64_t last = 0)
    {
        write([&] {
            split(kSplit, "Backup/Path")->setTextNotify(target.c_str());
            if (last != 0) {
                split(kSplit, "Backup/StartPicture")->setInt64Notify(first);
                split(kSplit, "Backup/StopPicture")->setInt64Notify(last);
            }
            split(kSplit, "Backup/iTimeNoNumber")->setIntNotify(0);
            split(kSplit, "Backup/iFormat")->setIntNotify(1);
            split(kSplit, "Backup/DoBackup")->setIntNotify(1);
        });
    }

    static constexpr int kSplit = 3;
    oxtest::TempDir dir;
    int32_t reports = 0;
};

// A backup from the playing recorder (picture mode, below protocol level 20).
class RecorderBackup : public RecorderSplit {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rec.start("3.4.0"));
        startOn(rec.peer.port());
    }
    void TearDown() override
    {
        ThreadTest::TearDown();
        rec.stop();
    }

    PlayingRecorder rec;
};

TEST_F(RecorderBackup, DoBackupWritesAWletTrackOfTheRange)
{
    openTrack(false);
    const std::string target = dir.file("recorder.wlt");
    startBackup(target, 1, 4);
    ASSERT_TRUE(passUntil([&] { return intAt("Backup/DoBackup") == 0; })) << "the backup did not end";
    CWinFile file;
    ASSERT_TRUE(file.Open(target.c_str(), CDataSource::eModeRead));
    CLocalTrackAccessKest copy;
    ASSERT_TRUE(copy.Open(&file, 0));
    ASSERT_EQ(copy.GetPictureCount(), 4);
    uint32_t previous = 0;
    for (int i = 0; i < 4; ++i) {
        copy.SetPosition(i);
        ASSERT_TRUE(copy.ReadPicture());
        CPictureInfo info;
        ASSERT_EQ(info.parse(copy.GetBuffer(), static_cast<size_t>(copy.GetLength())), kPictureParsed);
        if (i > 0) {
            EXPECT_EQ(info.pictureNumber, previous + 1);
        }
        previous = info.pictureNumber;
    }
    copy.Close();
}

// A backup from a recorder that streams GOPs (protocol level 20): the
// playback peer program plays an ffmpeg-made MPEG-2 stream, and the split's
// DoBackup copies the track through the recorder's stream (command 24 asks
// for it, 26 ends it) into an "MPEG" track whose GOPs are the stream's,
// byte for byte.
class StreamBackup : public RecorderSplit {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        const std::string stream = dir.file("track.m2v");
        ASSERT_TRUE(oxtest::makeMpegStream(stream, 176, 144, 18, localtest::kClosedGopMpeg2, "mpeg2video"));
        for (const auto& gop : oxpeer::cutMpeg2(oxtest::readFile(stream)))
            gops.push_back(gop.bytes);
        ASSERT_GE(gops.size(), 3u);
        program = std::make_unique<oxtest::ChildProcess>(
            std::vector<std::string>{OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--version", "MPG1.0.20",
                                     "--password", "geheim", "--stream-file", stream},
            std::map<std::string, std::string>{}, dir.file("peer.txt"));
        ASSERT_TRUE(program->started());
        const std::string listening = "listening on 127.0.0.1:";
        ASSERT_TRUE(program->waitForOutput(listening, 5000)) << program->output();
        const std::string out = program->output();
        startOn(std::stoi(out.substr(out.find(listening) + listening.size())));
    }
    void TearDown() override
    {
        ThreadTest::TearDown();
        if (program) {
            program->signal(SIGTERM);
            program->wait(5000);
        }
    }

    // Backs the whole track up into `target` and waits until the backup
    // ends by itself.
    void backUpToTheEnd(const std::string& target)
    {
        // The split's stream decoder attaches to the channel.
        CComElement& element = *thread.elements().at(kSplit);
        element.processor().channel().updateReport([](CDecoderCommandQueue::Report& r) { r.enabled = 1; });
        startBackup(target);
        ASSERT_TRUE(passUntil([&] { return intAt("Backup/DoBackup") == 2; })) << "the backup did not start";
        ASSERT_TRUE(passUntil([&] { return intAt("Backup/DoBackup") == 0; })) << program->output();
        ASSERT_TRUE(passUntil([&] { return !element.runsBackup() && element.processor().commandsEmpty(); }))
            << program->output();
        TreeLock lock(tree);
        EXPECT_STREQ(split(kSplit, "View/ZentrixInfo")->getText(), "Das Backup ist beendet.");
    }
    // The copy holds the recorder's GOPs, each once, to the end of the track.
    void expectTheTracksGops(const std::string& target)
    {
        CWinFile file;
        ASSERT_TRUE(file.Open(target.c_str(), CDataSource::eModeRead));
        CMpegTrackAccess copy;
        ASSERT_TRUE(copy.Open(&file, 0));
        std::vector<Bytes> copied;
        int64_t position = 0;
        while (position < copy.GetPictureCount()) {
            CResultEntry gop;
            const GopSummary s = copy.ReadGop(position, gop, false);
            ASSERT_FALSE(s.IsEmpty());
            copied.emplace_back(gop.data.data(), gop.data.data() + gop.data.length());
            position = s.end - copy.GetFirst();
        }
        copy.Close();
        ASSERT_EQ(copied.size(), gops.size());
        for (size_t g = 0; g < copied.size(); ++g)
            EXPECT_TRUE(copied[g] == gops[g]) << "GOP " << g << ": " << copied[g].size() << " bytes, expected "
                                              << gops[g].size();
    }
    // The peer's request log, once it has ended.
    std::string peerLog()
    {
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(5000), std::optional<int>(0));
        const std::string log = program->output();
        program.reset();
        return log;
    }

    std::unique_ptr<oxtest::ChildProcess> program;
    std::vector<Bytes> gops;
};

TEST_F(StreamBackup, TheStreamCopyWritesTheRecordersGopsIntoAnMpegTrack)
{
    // With commanding the copy runs through the recorder's stream.
    openTrack(true);
    const std::string target = dir.file("stream.mpg");
    backUpToTheEnd(target);
    expectTheTracksGops(target);
    // The stream copy was started (2003), ran to the end (2013) and was
    // stopped (2004).
    EXPECT_TRUE(passUntil([&] { return program->output().find("Cmd(2004)") != std::string::npos; }));
    const std::string log = peerLog();
    const size_t started = log.find("code 2003");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_NE(log.find("reason 2013", started), std::string::npos) << log;
    EXPECT_NE(log.find("code 2004", started), std::string::npos) << log;
}

TEST_F(StreamBackup, WithoutAStreamCopyTheBackupAsksForTheRecordersGopsOneByOne)
{
    // Without commanding and without the recorder's stream copy feature a
    // picture step would only seek inside the GOP just received: the backup
    // asks for each next GOP by its first picture instead, up to the end.
    openTrack(false);
    const std::string target = dir.file("gops.mpg");
    backUpToTheEnd(target);
    expectTheTracksGops(target);
    const std::string log = peerLog();
    EXPECT_EQ(log.find("code 2003"), std::string::npos) << log;
    size_t requests = 0;
    for (size_t at = log.find("code 2002"); at != std::string::npos; at = log.find("code 2002", at + 1))
        ++requests;
    // One request per GOP after the first, and one past the end.
    EXPECT_EQ(requests, gops.size()) << log;
    EXPECT_NE(log.find("reason 2013"), std::string::npos) << log;
}

}  // namespace

}  // namespace local_track_thread_test
