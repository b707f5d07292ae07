// A random sequence of the commands a user gives the splits, from a seeded
// generator: four splits of the headless communication thread, two live and
// two playing a track, connected over loopback to one recorder peer at
// protocol level 20 that streams ffmpeg-made MPEG-2 GOPs, live and stored.
// The splits' pictures are made by the real decompression thread and its
// stream decoders, which attach to each split's stream channel as in the
// program. The commands are written to the split folders as the panel and
// the split windows write them: live restarts, selections, layouts,
// reconnects and a switch between live and playback, play, pause, steps
// both ways, fast play, go to start and end, set time, backup start and
// abort. After every step every shown live split receives new pictures,
// the split given a playback command answers it, and no connected split is
// left without its stream decoder.
//
// OXLEN_SEED runs that one seed instead of the table; OXLEN_STEPS sets the
// number of steps (default kDefaultSteps); on a failure OXLEN_SEQUENCE_TRACE
// names a file for the whole trace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "SplitTestSupport.h"
#include "core/TraceCapture.h"
#include "core/tree/TreeObserver.h"
#include "lib_communication/split/element/ComElement.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "peers/recorder/stream/LiveGops.h"
#include "render/DecompressionThread.h"
#include "platform/display/MemoryGraphics.h"
#include "render/stream/SplitPicture.h"
#include "support/TestSupport.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace split_command_sequence_test {

namespace {

using namespace splittest;
using Clock = std::chrono::steady_clock;

constexpr int kSplits = 4;
// The recorder's active cameras.
constexpr int kCameras = 3;
constexpr int kDefaultSteps = 70;
// Seeds run in CI: the default first, then seeds that once showed a fault.
constexpr uint32_t kSeeds[] = {20261213};
// The longest a step may take to show its effect.
constexpr int kStepLimitMs = 6000;

// The panel's command codes and the cancel flag its stop sends first.
enum Code : int32_t {
    kStop = 0,
    kTrackBegin = 1,
    kFastReverse = 2,
    kReverse = 3,
    kPicBack = 4,
    kPicForward = 5,
    kForward = 6,
    kFastForward = 7,
    kTrackEnd = 8,
    kGoToTime = 11,
    kEnterBackup = 16,
    kCancel = 61,
};
constexpr int32_t kFlagCancel = 11;
// Backup/DoBackup: start, and the cancel of the backup panel.
constexpr int32_t kBackupStart = 1;
constexpr int32_t kBackupCancel = -1;

enum Action {
    kLiveRestart,
    kSelect,
    kLayout,
    kReconnect,
    kSwitchRole,
    kPlay,
    kPause,
    kStepForward,
    kStepBack,
    kFastPlay,
    kGoToStart,
    kGoToEnd,
    kSetTime,
    kBackup,
    kActionCount
};
const char* const kActionNames[kActionCount] = {"live restart", "select",     "layout",  "reconnect",   "switch role",
                                                "play",         "pause",      "step forward", "step back", "fast play",
                                                "go to start",  "go to end",  "set time", "backup"};

// One recorder on loopback at level 20: track 1 streamed as GOPs, its
// pictures 1 to 384 named alike in the track list, and a live camera, both
// of the same GOPs.
struct Recorder {
    bool start(const std::vector<oxpeer::CutGop>& gops)
    {
        if (!peer.start())
            return false;
        oxpeer::SessionConfig config;
        config.versionText = "MPG1.0.20";
        config.password1 = "geheim";
        session = std::make_unique<oxpeer::RecorderSession>(peer, config);
        device = std::make_unique<oxpeer::RecorderDevice>(*session);
        oxpeer::StreamTrack track;
        track.gops = gops;
        track.repeat = 8;
        track.first = 1;
        std::vector<oxpeer::PlaybackTrack> tracks = oxpeer::PlaybackRecorder::defaultTracks();
        for (oxpeer::PlaybackTrack& t : tracks)
            if (t.number == 1) {
                t.first = static_cast<uint32_t>(track.first);
                t.last = static_cast<uint32_t>(track.last());
            }
        playback = std::make_unique<oxpeer::PlaybackRecorder>(*session, tracks);
        stream = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
        live = std::make_unique<oxpeer::LiveGops>(peer, *session, gops, "MPG2", 40);
        return true;
    }
    // The peer stops first, so no answer runs while the layers go.
    void stop()
    {
        peer.stop();
        live.reset();
        stream.reset();
        playback.reset();
        device.reset();
        session.reset();
    }
    oxpeer::RecorderPeer peer;
    std::unique_ptr<oxpeer::RecorderSession> session;
    std::unique_ptr<oxpeer::RecorderDevice> device;
    std::unique_ptr<oxpeer::PlaybackRecorder> playback;
    std::unique_ptr<oxpeer::StreamRecorder> stream;
    std::unique_ptr<oxpeer::LiveGops> live;
};

// What the test knows of a split.
struct SplitModel {
    bool live = true;
    bool connected = false;
    bool shown = true;
    bool backupMode = false;  // in the split window's backup operation
    int32_t camera = 0;
};

// Counts the writes of each split's CommandEcho, where the split tells the
// panel which command it took and that a play ended.
class EchoCounter : public CTreeObserver {
public:
    void attach(CDataTree& tree, CTreeNode* const (&echoes)[kSplits])
    {
        for (int n = 0; n < kSplits; ++n) {
            m_nodes[n] = echoes[n];
            tree.attachObserver(echoes[n], this, false, nullptr, "SplitCommandSequence");
        }
    }
    void valuesChanged() override
    {
        for (CTreeNode* node : pending())
            for (int n = 0; n < kSplits; ++n)
                if (node == m_nodes[n])
                    ++m_counts[n];
    }
    int count(int n) const { return m_counts[n]; }

private:
    CTreeNode* m_nodes[kSplits] = {};
    std::atomic<int> m_counts[kSplits] = {};
};

// The peer, the decompression thread and the model of one run over the
// fixture's communication thread; it goes after that thread.
class SequenceRun {
public:
    SequenceRun(CDataTree& tree, CCommunicationThread& thread, uint32_t seed, std::string backupFolder)
        : m_tree(tree), m_thread(thread), m_random(seed), m_seed(seed), m_backupFolder(std::move(backupFolder))
    {
    }
    ~SequenceRun()
    {
        {
            TreeLock lock(m_tree);
            m_tree.removeInterface(&m_echoes);
        }
        if (m_decompression)
            m_decompression->Stop(10000);
        m_decompression.reset();
        m_recorder.stop();
    }

    // Peer, threads, recorder entry, layout 2x2, splits 0 and 1 live on
    // cameras 0 and 1, splits 2 and 3 playing track 1.
    void start(const std::vector<oxpeer::CutGop>& gops, const std::function<void(const std::string&)>& startThread)
    {
        ASSERT_TRUE(m_recorder.start(gops)) << m_recorder.peer.lastError();
        startThread("/useport:" + std::to_string(m_recorder.peer.port()));
        {
            TreeLock lock(m_tree);
            CTreeNode* list = findNodeByPath(m_tree.root(), "Programm/RecorderList");
            CTreeNode* entry = m_tree.createNumberedChild(list, 0);
            entry->findChild("Name")->setText("Halle");
            CTreeNode* echoes[kSplits] = {};
            for (int n = 0; n < kSplits; ++n)
                echoes[n] = split(n, "CommandEcho");
            m_echoes.attach(m_tree, echoes);
        }
        // The program's graphics: the memory device the split windows show.
        const GraphicWindow main = 0x100;
        ASSERT_TRUE(GetGraphicManager()->init(&main, 3, true));
        m_decompression = std::make_unique<ox::CDecompressionThread>(m_tree);
        ASSERT_TRUE(m_decompression->init(kSplits));
        // Each picture draws into the window of its split.
        for (int n = 0; n < kSplits; ++n)
            m_decompression->getSplitPicture(n)->setWindow(static_cast<ox::WindowHandle>(0x101 + n));
        ASSERT_TRUE(m_decompression->Start("Decompression"));
        layout(2);
        for (int n = 0; n < kSplits; ++n) {
            m_splits[n].live = n < 2;
            m_splits[n].camera = n % kCameras;
            connect(n);
        }
        for (int n = 0; n < kSplits; ++n)
            ASSERT_TRUE(settled(n)) << "split " << n << " did not start: " << state(n);
    }

    // One step: a random action, then the checks.
    void step(int index)
    {
        const Action action = static_cast<Action>(pick(kActionCount));
        const int n = pick(kSplits);
        perform(index, action, n);
    }
    // One action on split n, then the checks.
    void perform(int index, Action action, int n)
    {
        std::ostringstream what;
        what << "step " << index << ": " << kActionNames[action] << " on split " << n;
        const int64_t picturesBefore = pictures(n);
        const int32_t positionBefore = intAt(n, "TrackInfo/TrackPos");
        const int textsBefore = texts(n);
        const int echoesBefore = m_echoes.count(n);
        bool answerDue = false;  // a playback command the split must answer
        const SplitModel& s = m_splits[n];
        switch (action) {
        case kLiveRestart:
            if (s.live) {
                // The current camera's button again: the live restart.
                write([&] { split(n, "Cameras")->setIntNotify(s.camera); });
            } else {
                // LIVE on a playing split: with several active cameras the
                // split asks for none; then a camera's button.
                m_splits[n].live = true;
                m_splits[n].camera = pick(kCameras);
                write([&] {
                    split(n, "Cameras")->setIntNotify(-1);
                    split(n, "CamerasFlags")->setInt(0);
                    split(n, "Mode")->setIntNotify(0);
                    split(n, "View/DecomSyncID")->setIntNotify(0);
                    split(n, "View/ExFieldMode")->setIntNotify(0);
                });
                ASSERT_TRUE(passesUntil([&] { return m_thread.elements().at(n)->current().mode() == 0; }))
                    << "split " << n << " does not leave its track\n"
                    << report();
                write([&] { split(n, "Cameras")->setIntNotify(m_splits[n].camera); });
            }
            break;
        case kSelect: {
            // A sweep over some splits: their borders change and they repaint.
            const uint32_t mask = static_cast<uint32_t>(1 + pick((1 << kSplits) - 1));
            what << " (mask " << mask << ")";
            for (int k = 0; k < kSplits; ++k) {
                ox::CSplitPicture* p = m_decompression->getSplitPicture(k);
                p->border = (mask >> k) & 1u;
                p->repaintRequested = 1;
            }
            break;
        }
        case kLayout: {
            const int size = 1 + pick(3);
            what << " (" << size << "x" << size << ")";
            layout(size);
            break;
        }
        case kReconnect:
            disconnect(n);
            connect(n);
            break;
        case kSwitchRole:
            m_splits[n].live = !s.live;
            disconnect(n);
            connect(n);
            break;
        default:
            if (s.live) {
                what << " (live: ignored by the model)";
                break;
            }
            answerDue = playback(n, action, what);
            break;
        }
        m_history.push_back(what.str());
        if (m_history.size() > 12)
            m_history.pop_front();
        m_splitHistory[n].push_back(what.str());
        if (m_splitHistory[n].size() > 8)
            m_splitHistory[n].pop_front();
        check(n, answerDue, picturesBefore, positionBefore, textsBefore, echoesBefore);
    }

    uint32_t seed() const { return m_seed; }
    // Seeds the generator again, as a run of `seed` starts.
    void reseed(uint32_t seed) { m_random.seed(seed); }
    bool runsBackup(int n) { return m_thread.elements().at(n)->runsBackup(); }
    // Passes until split n runs no backup (false at the time limit).
    bool backupEnds(int n)
    {
        return passesUntil([&] { return !m_thread.elements().at(n)->runsBackup(); });
    }
    int32_t trackPosition(int n) { return intAt(n, "TrackInfo/TrackPos"); }
    // Passes until split n stands at another position than `from` (false at the time limit).
    bool leavesPosition(int n, int32_t from)
    {
        return passesUntil([&] { return intAt(n, "TrackInfo/TrackPos") != from; });
    }


private:
    int pick(int count) { return static_cast<int>(m_random() % static_cast<uint32_t>(count)); }

    // Writes a playback command of `action` as the panel does; true when
    // the split must show that it took it.
    bool playback(int n, Action action, std::ostringstream& what)
    {
        switch (action) {
        case kPlay: {
            // Play towards an end the split stands at shows nothing new.
            const bool forward = pick(2) != 0;
            sendCommand(n, forward ? kForward : kReverse);
            return forward ? !atEnd(n) : !atStart(n);
        }
        case kPause:
            sendCommand(n, kCancel, kFlagCancel);
            sendCommand(n, kStop);
            return false;
        case kStepForward:
            sendCommand(n, kPicForward);
            return !atEnd(n);
        case kStepBack:
            sendCommand(n, kPicBack);
            return !atStart(n);
        case kFastPlay: {
            const bool forward = pick(2) != 0;
            write([&] { split(n, "FastPlayMultiplicator")->setIntNotify(0); });
            sendCommand(n, forward ? kFastForward : kFastReverse);
            return forward ? !atEnd(n) : !atStart(n);
        }
        case kGoToStart:
            sendCommand(n, kTrackBegin);
            return !atStart(n);
        case kGoToEnd:
            sendCommand(n, kTrackEnd);
            return !atEnd(n);
        case kSetTime: {
            int64_t first = 0, last = 0;
            {
                TreeLock lock(m_tree);
                first = split(n, "TrackInfo/TimeStart")->getInt64();
                last = split(n, "TrackInfo/TimeEnd")->getInt64();
            }
            if (first <= 0 || last <= first) {
                what << " (no track range yet)";
                return false;
            }
            const int64_t time = first + static_cast<int64_t>(m_random() % static_cast<uint64_t>(last - first));
            what << " (" << time - first << " ms in)";
            write([&] {
                split(n, "TrackInfo/TimePosition")->setInt64Notify(time);
                split(n, "Command")->setIntNotify(kGoToTime);
                split(n, "CommandFlag")->setIntNotify(0);
            });
            return true;
        }
        case kBackup: {
            CComElement& element = *m_thread.elements().at(n);
            if (element.runsBackup()) {
                what << " (abort)";
                write([&] { split(n, "Backup/DoBackup")->setIntNotify(kBackupCancel); });
                return false;
            }
            if (!m_splits[n].backupMode) {
                // BAK: the split window's backup operation; the copy starts
                // with a later backup step.
                what << " (backup operation)";
                m_splits[n].backupMode = true;
                write([&] {
                    split(n, "Command")->setIntNotify(kEnterBackup);
                    split(n, "CommandFlag")->setInt(0);
                    split(n, "Backup/Path")->setTextNotify("");
                });
                return false;
            }
            const int64_t from = pick(200);
            what << " (pictures " << from << " to " << from + 60 << ")";
            const std::string path = m_backupFolder + "/copy_" + std::to_string(++m_backups) + ".mpg";
            write([&] {
                split(n, "Backup/Path")->setText(path.c_str());
                split(n, "Backup/StartPicture")->setInt64(from);
                split(n, "Backup/StopPicture")->setInt64(from + 60);
                split(n, "Backup/iFormat")->setInt(1);
                split(n, "Backup/iTimeNoNumber")->setInt(0);
                split(n, "Backup/DoBackup")->setIntNotify(kBackupStart);
            });
            return false;
        }
        default:
            return false;
        }
    }

    void sendCommand(int n, int32_t code, int32_t flag = 0)
    {
        write([&] {
            split(n, "Command")->setIntNotify(code);
            split(n, "CommandFlag")->setIntNotify(flag);
        });
    }

    bool atStart(int n) { return intAt(n, "TrackInfo/TrackPos") <= 0; }
    bool atEnd(int n)
    {
        const int32_t max = intAt(n, "TrackInfo/TrackMaxPos");
        return max > 0 && intAt(n, "TrackInfo/TrackPos") >= max;
    }

    // The split windows' sizes and what the layout hides: size x size
    // cells of a 352 x 288 area; splits beyond the cells are hidden.
    void layout(int size)
    {
        for (int n = 0; n < kSplits; ++n) {
            const bool shown = n < size * size;
            m_splits[n].shown = shown;
            ox::CSplitPicture* p = m_decompression->getSplitPicture(n);
            p->lock(false);
            p->setSize(352 / size, 288 / size, 32);
            p->hidden = shown ? 0 : 1;
            p->repaintRequested = 1;
            p->unlock(false);
        }
    }

    // The split's connection as the split window's Connect writes it.
    void connect(int n)
    {
        SplitModel& s = m_splits[n];
        s.connected = true;
        s.backupMode = false;
        write([&] {
            split(n, "View/Picture")->setRaw(nullptr, 0);
            split(n, "Connection/Name")->setTextNotify("Halle");
            split(n, "Connection/IP")->setTextNotify("127.0.0.1");
            split(n, "Connection/Password")->setTextNotify("geheim");
            split(n, "Mode")->setIntNotify(s.live ? 0 : 1);
            split(n, "Cameras")->setIntNotify(s.live ? s.camera : -1);
            split(n, "Live/Commanding")->setIntNotify(0);
            split(n, "Connection/TrackID")->setIntNotify(1);
            split(n, "State")->setIntNotify(1);
        });
    }
    void disconnect(int n)
    {
        m_splits[n].connected = false;
        write([&] {
            split(n, "State")->setIntNotify(0);
            split(n, "Mode")->setIntNotify(0);
        });
    }

    template <class F>
    void write(F change)
    {
        TreeLock lock(m_tree);
        change();
        m_tree.flushChanges();
    }
    CTreeNode* split(int n, const char* path)
    {
        CTreeNode* list = findNodeByPath(m_tree.root(), "Runtime/SplitList");
        CTreeNode* folder = list ? list->item(n) : nullptr;
        return folder ? findNodeByPath(folder, path) : nullptr;
    }
    int32_t intAt(int n, const char* path)
    {
        TreeLock lock(m_tree);
        return split(n, path)->getInt();
    }
    // The pictures the split's output presented, as the split window
    // counts them, and those its decoder copied or listed.
    int64_t pictures(int n)
    {
        ox::CSplitPicture* p = m_decompression->getSplitPicture(n);
        p->lock(false);
        int64_t count = p->pictureCount;
        const auto* memory = dynamic_cast<const CMemoryGraphicOutput*>(p->graphicOutput());
        p->unlock(false);
        if (memory)
            memory->readFront([&](const GraphicFrontImage& f) { count += static_cast<int64_t>(f.presents); });
        return count;
    }
    // The texts the split showed so far, as it traces them.
    int texts(int n) { return m_trace.count("Split " + std::to_string(n) + " shows: "); }
    CComCommandProcessor& processor(int n) { return m_thread.elements().at(n)->processor(); }
    // The split's stream decoder is attached to its channel.
    bool attached(int n) { return processor(n).channel().report().enabled != 0; }

    // A connected split is open (live running or track open) with its
    // stream decoder attached.
    bool settled(int n)
    {
        return passesUntil([&] {
            if (!processor(n).streamMode() || !attached(n))
                return false;
            return m_splits[n].live ? processor(n).streamState() == CComCommandProcessor::kStreamLiveRunning
                                    : processor(n).isTrackOpen();
        });
    }

    bool passesUntil(const std::function<bool()>& done, int timeoutMs = kStepLimitMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            m_thread.pass();
        }
        return true;
    }

    std::string state(int n)
    {
        std::ostringstream out;
        out << "split " << n << (m_splits[n].live ? " live" : " playing") << (m_splits[n].shown ? "" : " hidden")
            << ": State " << intAt(n, "State") << ", stream mode " << processor(n).streamMode() << ", stream state "
            << processor(n).streamState() << ", track open " << processor(n).isTrackOpen() << ", attached "
            << attached(n) << ", pictures " << pictures(n) << ", TrackPos " << intAt(n, "TrackInfo/TrackPos")
            << " of " << intAt(n, "TrackInfo/TrackMaxPos") << ", \"MPEG Com not active\" "
            << m_trace.count("MPEG Com not active");
        return out.str();
    }
    std::string report()
    {
        std::ostringstream out;
        out << "seed " << m_seed << " (OXLEN_SEED=" << m_seed << " repeats it); the last steps:\n";
        for (const std::string& h : m_history)
            out << "  " << h << "\n";
        for (int n = 0; n < kSplits; ++n) {
            out << "  " << state(n) << "\n";
            for (const std::string& h : m_splitHistory[n])
                out << "    " << h << "\n";
        }
        out << "  live GOPs sent " << m_recorder.live->gopsSent() << "; live starts and stops:";
        for (int32_t r : m_recorder.live->liveRequests())
            out << " " << r;
        out << "\n";
        const auto log = m_recorder.stream->log();
        for (size_t i = log.size() > 8 ? log.size() - 8 : 0; i < log.size(); ++i)
            out << "  recorder: " << log[i].text() << "\n";
        const std::string trace = m_trace.text();
        if (const char* file = std::getenv("OXLEN_SEQUENCE_TRACE")) {
            std::ofstream(file) << trace;
            out << "  the whole trace is in " << file << "\n";
        }
        out << trace.substr(trace.size() > 6000 ? trace.size() - 6000 : 0);
        return out.str();
    }

    void check(int n, bool answerDue, int64_t picturesBefore, int32_t positionBefore, int textsBefore,
               int echoesBefore)
    {
        // Every connected split comes back open with its decoder attached.
        for (int k = 0; k < kSplits; ++k) {
            if (m_splits[k].connected) {
                ASSERT_TRUE(settled(k)) << "split " << k << " is left without its picture stream\n" << report();
            }
        }
        // The commanded split shows it took its command: a new picture, a
        // new position, a text it shows or the command's echo.
        if (answerDue) {
            ASSERT_TRUE(passesUntil([&] {
                return pictures(n) != picturesBefore || intAt(n, "TrackInfo/TrackPos") != positionBefore ||
                       texts(n) != textsBefore || m_echoes.count(n) != echoesBefore;
            })) << "split "
                << n << " does not answer its command\n"
                << report();
        }
        // Every shown live split receives new pictures.
        int64_t seen[kSplits] = {};
        for (int k = 0; k < kSplits; ++k)
            seen[k] = pictures(k);
        for (int k = 0; k < kSplits; ++k) {
            if (m_splits[k].live && m_splits[k].connected && m_splits[k].shown) {
                ASSERT_TRUE(passesUntil([&] { return pictures(k) >= seen[k] + 2; }))
                    << "live split " << k << " receives no pictures\n"
                    << report();
            }
        }
    }

    CDataTree& m_tree;
    CCommunicationThread& m_thread;
    std::mt19937 m_random;
    uint32_t m_seed;
    Recorder m_recorder;
    std::unique_ptr<ox::CDecompressionThread> m_decompression;
    SplitModel m_splits[kSplits];
    std::deque<std::string> m_history;
    std::deque<std::string> m_splitHistory[kSplits];
    TraceCapture m_trace;
    EchoCounter m_echoes;
    const std::string m_backupFolder;
    int m_backups = 0;
};

class SplitCommandSequence : public ThreadTest, public testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        const std::string file = home.path().string() + "/bars.m2v";
        ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 48, "-c:v mpeg2video -g 12 -bf 2", "mpeg2video"));
        gops = oxpeer::cutMpeg2(oxtest::readFile(file));
        ASSERT_GE(gops.size(), 2u);
    }
    void TearDown() override
    {
        ThreadTest::TearDown();
        sequence.reset();
    }

    std::vector<oxpeer::CutGop> gops;
    std::unique_ptr<SequenceRun> sequence;
};

int envInt(const char* name, int otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? static_cast<int>(std::strtoul(text, nullptr, 10)) : otherwise;
}

// With OXLEN_SEED the first case runs that seed and the others stand by.
TEST_P(SplitCommandSequence, EveryLiveSplitKeepsItsPicturesAndEveryPlayingSplitAnswers)
{
    uint32_t seed = GetParam();
    if (std::getenv("OXLEN_SEED")) {
        if (seed != kSeeds[0])
            GTEST_SKIP() << "OXLEN_SEED runs one seed";
        seed = static_cast<uint32_t>(envInt("OXLEN_SEED", 0));
    }
    const int steps = envInt("OXLEN_STEPS", kDefaultSteps);
    sequence = std::make_unique<SequenceRun>(tree, thread, seed, home.path().string());
    sequence->start(gops, [&](const std::string& options) { startThread(nullptr, options); });
    if (HasFatalFailure())
        return;
    for (int i = 0; i < steps && !HasFatalFailure(); ++i)
        sequence->step(i);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SplitCommandSequence, testing::ValuesIn(kSeeds),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

// Sequences a seed once showed to leave a playing split without an answer,
// shortened to the steps that matter: a backup of a range from a split
// standing at the track's end, then steps, after the backup or while it
// runs; the backup operation's restart on a split at the track's start,
// then steps; a backup started while the split plays, whose positions
// supersede the play's requests, then a pause and a go to end; a reverse
// play the recorder ends at once (2012) followed by a fast reverse before
// the play has run dry, then set time; a backup started during a fast
// forward, whose copy requests the fast forward's steps meet; a reverse
// play at the start of a track just opened, which the recorder refuses
// before any GOP was shown, then steps; a backup on a track just opened,
// whose restart and copied GOPs the decoder never gets, then a step once
// it is over or while it runs. A case with
// a seed seeds the generator again first (the direction of a play, the
// backup's range); 0 goes on from the case before.
struct FoundSequence {
    const char* what;
    int split;
    bool waitForBackup;
    uint32_t seed;
    std::vector<Action> actions;
    // The last action must move the split to another picture.
    bool lastActionMoves = false;
};

TEST_F(SplitCommandSequence, FoundSequencesKeepThePlayingSplitAnswering)
{
    const FoundSequence cases[] = {
        // First, while the split's decoder has shown only the track's first GOP.
        {"seed 16, steps 219 to 241: reverse play from a track just opened, refused as before the first "
         "picture (2012), at once a fast reverse, then set time",
         3, false, 3, {kPlay, kFastPlay, kSetTime}, true},
        {"seed 4, steps 87 to 110: steps after a backup", 2, true, kSeeds[0],
         {kBackup, kGoToEnd, kBackup, kStepForward, kGoToStart, kStepForward}},
        {"seed 4, steps 87 to 110: a step while a backup runs", 3, false, 0,
         {kBackup, kGoToEnd, kBackup, kStepForward, kGoToStart, kStepForward}},
        {"seed 1: the backup operation's restart at the track's start, then steps", 2, false, 1,
         {kReconnect, kGoToStart, kBackup, kStepBack, kFastPlay, kGoToEnd}},
        {"seed 8, steps 12 to 48: a backup started while the split plays, a pause, then go to end", 2, false,
         120, {kGoToStart, kPlay, kBackup, kPause, kGoToEnd}, true},
        // Split 3 is in the backup operation since the second case.
        {"seed 11, steps 173 to 192: a backup started during a fast forward, then steps back", 3, false, 1,
         {kGoToStart, kFastPlay, kSelect, kSelect, kSelect, kSelect, kBackup, kStepBack, kStepBack}, true},
        {"seed 1, steps 265 to 296: a reverse play at the start of a track just opened, then steps", 2, false, 2,
         {kSwitchRole, kSwitchRole, kPause, kPlay, kStepBack, kSetTime, kGoToStart, kStepForward}, true},
        {"seed 3, steps 236 to 256: a backup on a track just opened, then a step once it is over", 3, true, 0,
         {kSwitchRole, kSwitchRole, kBackup, kBackup, kStepForward}, true},
        {"seed 3, steps 236 to 256: a backup on a track just opened, then a step while it runs", 2, false, 0,
         {kSwitchRole, kSwitchRole, kBackup, kBackup, kStepForward}, true},
    };
    sequence = std::make_unique<SequenceRun>(tree, thread, kSeeds[0], home.path().string());
    sequence->start(gops, [&](const std::string& options) { startThread(nullptr, options); });
    if (HasFatalFailure())
        return;
    int index = 0;
    for (const FoundSequence& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.seed != 0)
            sequence->reseed(c.seed);
        int32_t before = 0;
        for (Action a : c.actions) {
            before = sequence->trackPosition(c.split);
            sequence->perform(index++, a, c.split);
            if (HasFatalFailure())
                return;
            if (a == kBackup && c.waitForBackup && sequence->runsBackup(c.split)) {
                ASSERT_TRUE(sequence->backupEnds(c.split)) << "the backup does not end";
            }
        }
        if (c.lastActionMoves) {
            EXPECT_TRUE(sequence->leavesPosition(c.split, before))
                << "split " << c.split << " stays at picture " << before;
        }
    }
}

}  // namespace

}  // namespace split_command_sequence_test
