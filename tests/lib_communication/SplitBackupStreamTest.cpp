// A backup from a recorder that streams GOPs (protocol level 20): the
// playback peer program plays an ffmpeg-made MPEG-2 stream, the split's
// DoBackup copies the track through the recorder's stream (command 24 asks
// for it, 26 ends it), and the copy is an "MPEG" track whose GOPs are the
// stream's, byte for byte.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "SplitTestSupport.h"
#include "lib_communication/ComCommandProcessor.h"
#include "lib_communication/ComElement.h"
#include "lib_communication/SplitBackup.h"
#include "peers/recorder/playback/StreamGops.h"
#include "support/TestSupport.h"
#include "tracks/DecoderCommandQueue.h"
#include "tracks/MpegTrackAccess.h"
#include "tracks/ResultEntry.h"
#include "tracks/WinFile.h"

namespace {

using namespace splittest;
using Bytes = std::vector<uint8_t>;

// Runs a whole backup from a separate peer process into a file and compares the result with the
// source. SetUp makes the stream, cuts it into the expected GOPs, starts the peer on the same file
// and points the communication thread at the peer's port. The test then acts only through settings
// written to the tree under its lock and through thread passes, which carry the connection and the
// copy forward. Once the backup has ended, the file is read back GOP by GOP.
class StreamBackup : public ThreadTest {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not available";
        const std::string stream = dir.file("track.m2v");
        // The encoder options give closed GOPs of at most six pictures, and the very high
        // scene-change threshold keeps a picture change from starting a GOP early.
        ASSERT_TRUE(oxtest::makeMpegStream(stream, 176, 144, 18,
                                           "-c:v mpeg2video -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000",
                                           "mpeg2video"));
        // The expected GOPs come from the source file through the peer's own cutter, not from the
        // track code that reads the copy later.
        for (const auto& gop : oxpeer::cutMpeg2(oxtest::readFile(stream)))
            gops.push_back(gop.bytes);
        ASSERT_GE(gops.size(), 3u);
        // Port 0 lets the system choose a free port, so the real number has to be taken from the
        // program's output.
        program = std::make_unique<oxtest::ChildProcess>(
            std::vector<std::string>{OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--version", "MPG1.0.20",
                                     "--password", "geheim", "--stream-file", stream},
            std::map<std::string, std::string>{}, dir.file("peer.txt"));
        ASSERT_TRUE(program->started());
        const std::string listening = "listening on 127.0.0.1:";
        ASSERT_TRUE(program->waitForOutput(listening, 5000)) << program->output();
        const std::string out = program->output();
        const int port = std::stoi(out.substr(out.find(listening) + listening.size()));
        // Must come before the recorder entry is made, since startThread parses the script that
        // fills the tree.
        startThread(nullptr, "/useport:" + std::to_string(port));
        TreeLock lock(tree);
        CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
        CTreeNode* entry = tree.createNumberedChild(list, 0);
        // The same name that the test writes to Connection/Name.
        entry->findChild("Name")->setText("Halle");
    }
    void TearDown() override
    {
        // The thread shuts down while the peer is still running. This also runs after a skipped
        // SetUp, when program is still null.
        ThreadTest::TearDown();
        if (program) {
            program->signal(SIGTERM);
            program->wait(5000);
        }
    }
    void setInt(const char* key, int32_t value)
    {
        write([&] { split(kSplit, key)->setIntNotify(value); });
    }
    bool passUntil(const std::function<bool()>& done)
    {
        // After each pass a new number goes into the queue status, as reports from a decoder
        // would; the rising counter keeps two writes from carrying the same value.
        return passesUntil(done, [this] { write([&] { split(kSplit, "View/DecoderQueueStatus")->setIntNotify(++reports); }); },
                           8000);
    }

    // Index of the split in the tree's SplitList and of its element in the thread's element array;
    // both must be the same.
    static constexpr int kSplit = 5;
    // Declared before program and so destroyed after it: the child process object is gone before
    // the directory with its files.
    oxtest::TempDir dir;
    std::unique_ptr<oxtest::ChildProcess> program;
    std::vector<Bytes> gops;
    int32_t reports = 0;
};

TEST_F(StreamBackup, TheStreamCopyWritesTheRecordersGopsIntoAnMpegTrack)
{
    // One write holds the lock across these settings and flushes once at the end, so the thread
    // can't act on a half-filled connection.
    write([&] {
        split(kSplit, "Connection/Name")->setTextNotify("Halle");
        split(kSplit, "Connection/IP")->setTextNotify("127.0.0.1");
        split(kSplit, "Connection/Password")->setTextNotify("geheim");
        split(kSplit, "Mode")->setIntNotify(1);
        split(kSplit, "Cameras")->setIntNotify(-1);
        // With commanding the copy runs through the recorder's stream.
        split(kSplit, "Live/Commanding")->setIntNotify(1);
        split(kSplit, "Connection/TrackID")->setIntNotify(1);
        split(kSplit, "State")->setIntNotify(1);
    });
    ASSERT_TRUE(passUntil([&] {
        // passesUntil calls the condition without holding the lock, so a condition that reads the
        // tree has to take it itself.
        TreeLock lock(tree);
        return std::string(split(kSplit, "View/TrackName")->getText()).find("Alarm") != std::string::npos;
    })) << "track not opened\n" << program->output();
    // The split's stream decoder attaches to the channel.
    CComElement& element = *thread.elements().at(kSplit);
    element.processor().channel().updateReport([](CDecoderCommandQueue::Report& r) { r.enabled = 1; });
    const std::string target = dir.file("stream.mpg");
    write([&] {
        split(kSplit, "Backup/Path")->setTextNotify(target.c_str());
        split(kSplit, "Backup/iTimeNoNumber")->setIntNotify(0);
        split(kSplit, "Backup/iFormat")->setIntNotify(1);
        split(kSplit, "Backup/DoBackup")->setIntNotify(1);
    });
    // The copy runs through the recorder's stream; once the writer holds
    // its first GOP the backup is stopped.
    ASSERT_TRUE(passUntil([&] { return element.backup().copiedCount() > 0; })) << program->output();
    setInt("Backup/DoBackup", 0);
    // Waits for the backup to end and the command queue to empty before the file is opened, so
    // that it isn't read while still being written.
    ASSERT_TRUE(passUntil([&] { return !element.runsBackup() && element.processor().commandsEmpty(); }))
        << program->output();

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
        // s.end counts from the track's first picture number, while position counts from 0. With a
        // first picture of 1000 and a GOP ending at 1006, the next read starts at 6.
        position = s.end - copy.GetFirst();
    }
    copy.Close();
    ASSERT_FALSE(copied.empty());
    // The backup was stopped early, so the copy may hold fewer GOPs than the source. More would
    // make the loop below index past the end of gops.
    ASSERT_LE(copied.size(), gops.size());
    for (size_t g = 0; g < copied.size(); ++g)
        EXPECT_TRUE(copied[g] == gops[g]) << "GOP " << g << ": " << copied[g].size() << " bytes, expected " << gops[g].size();
    // The stream copy was started (2003) and stopped (2004).
    EXPECT_TRUE(passUntil([&] { return program->output().find("Cmd(2004)") != std::string::npos; }));
    // Comes after the wait for the stop command, which needs further thread passes and a living
    // peer to arrive.
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(5000), std::optional<int>(0));
    // Taken after the process has ended, so the log includes its last output.
    const std::string log = program->output();
    EXPECT_NE(log.find("code 2003"), std::string::npos) << log;
    EXPECT_NE(log.find("code 2004"), std::string::npos) << log;
    // Leaves program null, so TearDown doesn't signal a process that has already ended.
    program.reset();
}

}  // namespace
