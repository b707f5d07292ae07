// One pass of the communication thread over 33 splits, 32 of them connected
// to the streaming recorder peer at protocol level 20 and playing backward by
// stream (GOP requests answered with GOPs of 25 pictures of 2 KB), next to
// the same pass with the 32 splits connected and idle. The benchmark is the
// splits' stream decoders: it gives every GOP back when the next one comes
// and reports its first picture as shown while playing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <log4cxx/logger.h>

#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "peers/recorder/RecorderPeer.h"
#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/PlaybackRecorder.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "peers/recorder/session/RecorderSession.h"
#include "platform/kernel/Mutex.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "support/TestSupport.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Builds a recorder peer, a settings tree and a communication thread in one process and times
// single passes of that thread. The constructor steers the splits by tree writes: it opens the
// tracks, goes to their end and, for one of the two runs, starts play, pumping passes until each
// stage is reached. pass() is both that pump and the timed body, so a timed pass also contains the
// decoder side's tree write and channel handling. A failed setup travels through ready and stage
// to run(), which skips the benchmark with that text.
constexpr int kSplits = 32;
constexpr int kGopPictures = 25;
constexpr int kPictureBytes = 2048;

class StreamSplits {
public:
    // Every early return leaves ready false, with stage naming the step that failed. Both kinds of
    // run fetch first GOPs at the track's end, so the play command is the only difference in their
    // setup.
    explicit StreamSplits(bool play)
    {
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        if (!peer.start())
            return;
        oxpeer::SessionConfig config;
        config.versionText = "MPG1.0.20";
        config.password1 = "geheim";
        session = std::make_unique<oxpeer::RecorderSession>(peer, config);
        device = std::make_unique<oxpeer::RecorderDevice>(*session);
        playback = std::make_unique<oxpeer::PlaybackRecorder>(*session);
        // One track of 4000 GOPs of 25 pictures of 2 KB.
        oxpeer::StreamTrack track;
        // One GOP of 25 x 2048 = 51,200 bytes is built and repeated 4000 times, which gives
        // 100,000 pictures to play back through.
        track.gops = oxpeer::plainGops(1, kGopPictures, kPictureBytes);
        track.first = 1;
        track.repeat = 4000;
        stream = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
        COptionParser::instance().clear();
        // The port is read only after the peer has started. The parser is one shared instance, so
        // it is cleared before this and again in the destructor, and no fixture hands its port to
        // the next.
        COptionParser::instance().parse(("/useport:" + std::to_string(peer.port())).c_str());
        const std::string script(ox::builtInTreeScript());
        if (!parseTreeScript(tree, script.c_str(), script.size()) || !thread.init(33))
            return;
        thread.startUp();
        thread.Signal();
        thread.pass();
        write([&] {
            CTreeNode* entry = tree.createNumberedChild(findNodeByPath(tree.root(), "Programm/RecorderList"), 0);
            entry->findChild("Name")->setText("Halle");
            for (int n = 0; n < kSplits; ++n) {
                split(n, "Connection/Name")->setTextNotify("Halle");
                split(n, "Connection/IP")->setTextNotify("127.0.0.1");
                split(n, "Connection/Password")->setTextNotify("geheim");
                split(n, "Mode")->setIntNotify(1);
                split(n, "Cameras")->setIntNotify(-1);
                split(n, "Live/Commanding")->setIntNotify(0);
                split(n, "Connection/TrackID")->setIntNotify(1);
                split(n, "State")->setIntNotify(1);
            }
        });
        if (!passUntil([&] {
                for (int n = 0; n < kSplits; ++n)
                    if (!processor(n).isTrackOpen())
                        return false;
                return true;
            })) {
            stage = "the tracks did not open";
            return;
        }
        write([&] {
            // The track's end: the play (command 2) runs back through it.
            for (int n = 0; n < kSplits; ++n)
                split(n, "Command")->setIntNotify(8);
        });
        // The count is a sum over all splits: 32 GOPs end the wait, whichever splits they came to.
        if (!passUntil([&] { return gopsShown >= kSplits; })) {
            stage = "the first GOPs did not come";
            return;
        }
        if (play) {
            write([&] {
                for (int n = 0; n < kSplits; ++n)
                    split(n, "Command")->setIntNotify(2);
            });
            const int64_t before = gopsShown;
            // Starting from 32, for example, this waits for 96, an average of two GOPs per split,
            // so the timed loop begins with play under way.
            if (!passUntil([&] { return gopsShown >= before + 2 * kSplits; })) {
                stage = "the splits did not play";
                return;
            }
        }
        ready = true;
    }
    // The thread is detached under the tree lock but shut down after the lock is released. The
    // session goes last of the recorder parts because the device, the playback and the stream were
    // all built on it.
    ~StreamSplits()
    {
        {
            TreeLock lock(tree);
            thread.detachAll();
        }
        thread.shutdown();
        peer.stop();
        stream.reset();
        playback.reset();
        device.reset();
        session.reset();
        COptionParser::instance().clear();
    }
    // One pass of the thread, then each split's decoder tells the thread it
    // took its pictures and takes its messages.
    void pass()
    {
        thread.pass();
        write([&] {
            // A rising number makes each report differ from the one before it.
            ++decoderReports;
            for (int n = 0; n < kSplits; ++n)
                split(n, "View/DecoderQueueStatus")->setIntNotify(decoderReports);
        });
        for (int n = 0; n < kSplits; ++n) {
            CDecoderCommandQueue& channel = processor(n).channel();
            auto report = channel.report();
            // Done once per channel; a currentGop of -1 stands for no GOP held yet.
            if (!report.enabled) {
                report.enabled = 1;
                report.currentGop = -1;
                channel.setReport(report);
            }
            for (const CDecoderCommand& c : channel.take()) {
                if (c.code != CDecoderCommand::kGopReady)
                    continue;
                // Read anew for each command, since an earlier one in the same batch may have
                // changed it. With slots 3 and then 4, the first finds -1 and releases nothing,
                // the second releases 3 and holds 4.
                report = channel.report();
                if (report.currentGop >= 0)
                    channel.setInUse(report.currentGop, false);
                report.currentGop = c.slot;
                report.position = 0;
                report.updated = 1;
                report.playing = processor(n).running() ? 1 : 0;
                channel.setReport(report);
                ++gopsShown;
            }
        }
    }

    bool ready = false;
    const char* stage = "the recorder or the thread did not start";
    int64_t gopsShown = 0;
    int32_t decoderReports = 0;

private:
    CComCommandProcessor& processor(int n) { return thread.elements().at(n)->processor(); }
    CTreeNode* split(int n, const char* path)
    {
        // The nodes are looked up on every call, and the callers do so inside write(), with the
        // tree locked.
        CTreeNode* folder = findNodeByPath(tree.root(), "Runtime/SplitList")->item(n);
        return findNodeByPath(folder, path);
    }
    // Changes and their delivery share one lock, so observers are told of the whole group before
    // another thread can take the tree.
    template <class F>
    void write(F change)
    {
        TreeLock lock(tree);
        change();
        tree.flushChanges();
    }
    // Tests the condition before the first pass, so one that already holds costs none. The 20
    // seconds apply to each wait separately and are checked between passes; a pass in progress is
    // not cut short.
    template <class F>
    bool passUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pass();
        }
        return true;
    }

    oxtest::ScopedDataHome home;
    oxpeer::RecorderPeer peer;
    std::unique_ptr<oxpeer::RecorderSession> session;
    std::unique_ptr<oxpeer::RecorderDevice> device;
    std::unique_ptr<oxpeer::PlaybackRecorder> playback;
    std::unique_ptr<oxpeer::StreamRecorder> stream;
    // The order of these three matters: net and thread take references to the tree, so it must be
    // built before them and destroyed after them.
    CDataTree tree;
    COxlenNetClient net{tree};
    CCommunicationThread thread{tree, net};
};

void run(benchmark::State& state, bool play)
{
    StreamSplits splits(play);
    if (!splits.ready) {
        state.SkipWithError(splits.stage);
        return;
    }
    // Taken after setup, so the counter leaves out the GOPs that came while the constructor was
    // waiting. It is a total for the run, not a rate.
    const int64_t before = splits.gopsShown;
    for (auto _ : state)
        splits.pass();
    state.counters["GOPs"] = static_cast<double>(splits.gopsShown - before);
}

void BM_PassWith32SplitsStreaming(benchmark::State& state) { run(state, true); }
void BM_PassWith32SplitsIdle(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_PassWith32SplitsStreaming)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassWith32SplitsIdle)->Unit(benchmark::kMicrosecond);
