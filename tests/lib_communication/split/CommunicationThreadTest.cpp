// The communication thread headless: the settings tree from the built-in
// script with 33 splits, driven pass by pass on the test's thread (and once
// as the real thread, with a second thread writing split keys). Writes to the
// split folders become next-unit-state fields with their dirty bits; the
// watch slots, the protocol options, commands and backups; the element
// array's sync marks and error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/data/ChunkBlock.h"
#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"
#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/drives/WinFile.h"
#include "tracks/PictureInfoRecords.h"

namespace communication_thread_test {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;
using Bit = CUnitState::Bit;

// An element that records the backups it is asked for and can pretend to
// play (for the sync marks). It leaves its records alone: these tests read
// what the thread writes into them.
class TestElement : public CComElement {
public:
    bool run() override { return true; }
    // Accepts each request and keeps a copy, so a test can read the range, path and flags the
    // thread worked out from the Backup keys.
    bool startBackup(const BackupRequest& request) override
    {
        backups.push_back(request);
        return true;
    }
    // Makes the element look as if it were playing at this position, with no track opened.
    // markSyncGroups compares these positions.
    void play(int64_t positionMs) { setHandlerState(true, positionMs); }
    // Lets a test switch the answer through backupRunning, as the record writer test does to have
    // a split passed over.
    bool runsBackup() const override { return backupRunning; }
    std::vector<BackupRequest> backups;
    bool backupRunning = false;
};

// Factory handed to init(), which makes the elements with it. The cast in element() depends on its
// returning TestElement objects.
std::unique_ptr<CComElement> makeTestElement()
{
    return std::make_unique<TestElement>();
}

// Holds the tree, the network client and the thread, and offers helpers that write keys the way a
// window would. Tests usually call start(), write some keys, run pass() and read what arrived in
// the elements.
class CommunicationThreadTest : public testing::Test {
public:  // the write cases of the table use the helpers
    void SetUp() override
    {
        // The option parser is one object for the whole process. It is cleared here and in
        // TearDown, so options parsed by one test do not reach another.
        COptionParser::instance().clear();
        const std::string script(ox::builtInTreeScript());
        // The tree gets its folders from the script before the thread is set up on it.
        ASSERT_TRUE(parseTreeScript(tree, script.c_str(), script.size()));
        ASSERT_TRUE(thread.init(33, makeTestElement));
    }
    void TearDown() override
    {
        {
            TreeLock lock(tree);
            // Detaching changes the tree's list of observers and so runs under its lock. The block
            // ends before shutdown(), which is called without the lock.
            thread.detachAll();
        }
        thread.shutdown();
        COptionParser::instance().clear();
    }
    // Leaves every split with an empty dirty mask, so bits seen afterwards come from the test's
    // own writes. Keys and options that have to be read at the start must be set before the call.
    void start()
    {
        thread.startUp();
        // The counters start at 1, so the first pass applies every key once
        // more; then each case starts afresh.
        thread.Signal();
        thread.pass();
        for (int n = 0; n < 33; ++n)
            element(n).next().clearDirty();
    }
    // Unchecked cast and dereference: n must be from 0 to 32.
    TestElement& element(int n) { return static_cast<TestElement&>(*thread.elements().at(n)); }
    // Gives null when the split list, the folder or the key is missing. The caller holds the tree
    // lock while it looks the key up and uses it.
    CTreeNode* split(int n, const std::string& path)
    {
        CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
        CTreeNode* folder = list ? list->item(n) : nullptr;
        return folder ? findNodeByPath(folder, path.c_str()) : nullptr;
    }
    // For keys outside the split folders, with the path counted from the root. The lock is needed
    // as for split().
    CTreeNode* node(const char* path) { return findNodeByPath(tree.root(), path); }
    // Writes under the lock and delivers, as a user interface does.
    void write(const std::function<void()>& change)
    {
        TreeLock lock(tree);
        change();
        // Still under the lock, so no other thread can change the tree between the write and its
        // delivery.
        tree.flushChanges();
    }
    // A failed ASSERT leaves only the lambda. The missing path is reported and the test goes on
    // without the write.
    void setInt(int n, const std::string& path, int32_t value)
    {
        write([&] {
            CTreeNode* k = split(n, path);
            ASSERT_NE(k, nullptr) << path;
            k->setIntNotify(value);
        });
    }
    void setDouble(int n, const std::string& path, double value)
    {
        write([&] {
            CTreeNode* k = split(n, path);
            ASSERT_NE(k, nullptr) << path;
            // The value is stored first and announced second, so whoever is notified finds the new
            // number.
            k->setDouble(value);
            k->notifyChanged();
        });
    }
    void setText(int n, const std::string& path, const std::string& value)
    {
        write([&] {
            CTreeNode* k = split(n, path);
            ASSERT_NE(k, nullptr) << path;
            k->setTextNotify(value.c_str());
        });
    }
    // A recorder entry named `name` with one camera item.
    CTreeNode* addRecorder(const char* name, int32_t liveFps)
    {
        // Changes the tree under the lock but delivers nothing, so it does not stand in for a
        // write() that is meant to wake the thread.
        TreeLock lock(tree);
        CTreeNode* list = node("Programm/RecorderList");
        CTreeNode* entry = tree.createNumberedChild(list, 0);
        entry->findChild("Name")->setText(name);
        CTreeNode* cameras = entry->findChild("CameraList");
        // Camera item 0, the one a split selects by writing 0 to Cameras.
        CTreeNode* camera = tree.createNumberedChild(cameras, 0);
        // The only setting the caller chooses. The fixed ones below, quality 3, resolution 4, bit
        // rate 512000 and flags 9, are what the H264 test expects to find in the split.
        findNodeByPath(camera, "Streaming/LiveFPS")->setInt(liveFps);
        findNodeByPath(camera, "Streaming/LiveQuality")->setInt(3);
        findNodeByPath(camera, "Streaming/LiveRes")->setInt(4);
        findNodeByPath(camera, "Streaming/LiveBitRate")->setInt(512000);
        findNodeByPath(camera, "Streaming/LiveFlags")->setInt(9);
        return entry;
    }

    // The order of these members matters. The thread refers to the tree and the client, so it is
    // declared last, built last and destroyed first.
    oxtest::ScopedDataHome home;
    CDataTree tree;
    COxlenNetClient net{tree};
    CCommunicationThread thread{tree, net};
};

TEST_F(CommunicationThreadTest, TheFirstPassAppliesEveryKey)
{
    // startUp() alone, because start() would clear the very masks this test reads.
    thread.startUp();
    for (int n = 0; n < 33; ++n) {
        const uint32_t dirty = element(n).next().dirtyMask();
        for (uint32_t bit : {Bit::kState, Bit::kMode, Bit::kLocalMedium, Bit::kLocalDevice, Bit::kAddress,
                             Bit::kTrackId, Bit::kCamera, Bit::kCommanding, Bit::kQuality, Bit::kStreaming,
                             Bit::kPreferTcp})
            EXPECT_NE(dirty & bit, 0u) << "split " << n << " bit " << bit;
        // A key that has been applied no longer counts as changed, so none of the slots may still
        // report a change.
        for (int s = 0; s < CCommunicationThread::kSplitSlots; ++s)
            EXPECT_FALSE(thread.splitChanged(n, s));
    }
}

struct WriteCase {
    const char* name;
    // Takes the fixture itself, so that the lambdas can use its public helpers.
    std::function<void(CommunicationThreadTest&)> write;
    // The complete mask the write must produce. It is compared for equality, so an extra bit fails
    // the case just as a missing one does.
    uint32_t dirty;
    std::function<void(const CUnitState&)> check;
};

class SplitWrites : public CommunicationThreadTest, public testing::WithParamInterface<WriteCase> {};

// Runs one write and one pass on split 4, after start() has emptied the masks. Split 5 stands for
// the splits that must not notice.
TEST_P(SplitWrites, ReachTheNextUnitState)
{
    const WriteCase& c = GetParam();
    start();
    c.write(*this);
    thread.pass();
    const CUnitState& next = element(4).next();
    EXPECT_EQ(next.dirtyMask(), c.dirty);
    c.check(next);
    // Other splits are untouched.
    EXPECT_EQ(element(5).next().dirtyMask(), 0u);
}

// The mask does not always have one bit per key: State and LocalMedium each raise two, while Delay
// and FastPlayFact arrive with none. LongLocalMedium shows the length limit, 300 characters being
// cut to 259.
INSTANTIATE_TEST_SUITE_P(
    Keys, SplitWrites,
    testing::Values(
        WriteCase{"State", [](auto& t) { t.setInt(4, "State", 1); }, Bit::kState | Bit::kExclusiveMode,
                  [](const CUnitState& s) {
                      // The stop report belongs to state 0, as
                      // StateZeroTwiceKeepsTheCommandsAndTheStopReport shows, and a split set to 1
                      // has none.
                      EXPECT_EQ(s.state(), 1);
                      EXPECT_FALSE(s.stopReport());
                  }},
        WriteCase{"Mode", [](auto& t) { t.setInt(4, "Mode", 1); }, Bit::kMode,
                  [](const CUnitState& s) { EXPECT_EQ(s.mode(), 1); }},
        WriteCase{"LocalMedium", [](auto& t) { t.setText(4, "LocalMedium", "/media/track.bin"); },
                  Bit::kLocalMedium | Bit::kLocalDevice,
                  [](const CUnitState& s) { EXPECT_EQ(s.localMedium(), "/media/track.bin"); }},
        WriteCase{"LongLocalMedium", [](auto& t) { t.setText(4, "LocalMedium", std::string(300, 'm')); },
                  Bit::kLocalMedium | Bit::kLocalDevice,
                  [](const CUnitState& s) { EXPECT_EQ(s.localMedium(), std::string(259, 'm')); }},
        WriteCase{"Address",
                  [](auto& t) {
                      // Two separate writes before one pass. Name and address are both taken over
                      // and share the one address bit.
                      t.setText(4, "Connection/Name", "Filiale");
                      t.setText(4, "Connection/IP", "10.1.2.3");
                  },
                  Bit::kAddress,
                  [](const CUnitState& s) {
                      EXPECT_EQ(s.address(), "10.1.2.3");
                      EXPECT_EQ(s.connectionName(), "Filiale");
                  }},
        WriteCase{"TrackId", [](auto& t) { t.setInt(4, "Connection/TrackID", 12); }, Bit::kTrackId,
                  [](const CUnitState& s) { EXPECT_EQ(s.trackId(), 12); }},
        WriteCase{"Cameras", [](auto& t) { t.setInt(4, "Cameras", 3); }, Bit::kCamera,
                  [](const CUnitState& s) {
                      // CamerasFlags was not written here and stays 0. The H264 test covers a
                      // value other than 0.
                      EXPECT_EQ(s.camera(), 3);
                      EXPECT_EQ(s.camerasFlags(), 0);
                  }},
        WriteCase{"Commanding", [](auto& t) { t.setInt(4, "Live/Commanding", 0); }, Bit::kCommanding,
                  [](const CUnitState& s) { EXPECT_FALSE(s.commanding()); }},
        WriteCase{"Quality", [](auto& t) { t.setInt(4, "Live/Quality", 3); }, Bit::kQuality,
                  [](const CUnitState& s) { EXPECT_EQ(s.quality(), 3); }},
        WriteCase{"PreferTcp", [](auto& t) { t.setInt(4, "Live/PreferTCP", 1); }, Bit::kPreferTcp,
                  [](const CUnitState& s) { EXPECT_TRUE(s.preferTcp()); }},
        WriteCase{"Delay", [](auto& t) { t.setInt(4, "Delay", 250); }, 0u,
                  [](const CUnitState& s) { EXPECT_EQ(s.delayMs(), 250); }},
        // The window layer writes the factor as a double.
        WriteCase{"FastPlayFact", [](auto& t) { t.setDouble(4, "FastPlayFact", 2.5); }, 0u,
                  [](const CUnitState& s) { EXPECT_EQ(s.fastPlayFactor(), 2.5); }},
        WriteCase{"FastPlayFactHalf", [](auto& t) { t.setDouble(4, "FastPlayFact", 0.5); }, 0u,
                  [](const CUnitState& s) { EXPECT_EQ(s.fastPlayFactor(), 0.5); }},
        WriteCase{"Streaming",
                  [](auto& t) {
                      t.write([&] {
                          t.split(4, "Live/Streaming/Res")->setInt(2);
                          t.split(4, "Live/Streaming/FPS")->setInt(12);
                          // The notification has to be given on the folder, since a change of a
                          // value below it does not set the streaming slot. Both values are set
                          // first, so they arrive together.
                          t.split(4, "Live/Streaming")->notifyChanged();
                      });
                  },
                  Bit::kStreaming,
                  [](const CUnitState& s) {
                      EXPECT_EQ(s.streaming().res, 2);
                      EXPECT_EQ(s.streaming().fps, 12);
                  }}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(CommunicationThreadTest, AnH264CameraTakesItsStreamSettingsAndLiveFpsAtLeastOne)
{
    // The frame rate of 0 is the edge case: it has to be raised to 1 in the recorder entry as well
    // as in the split.
    CTreeNode* entry = addRecorder("Filiale", 0);
    start();
    write([&] {
        split(4, "Connection/Name")->setText("filiale");  // names compare without case
        split(4, "Connection/isH264")->setInt(1);
        split(4, "CamerasFlags")->setInt(5);
    });
    // Comes after the write above because the change of camera makes the thread look up the
    // recorder by name and copy its settings. The name, the H264 mark and the flags must be in
    // place by then.
    setInt(4, "Cameras", 0);
    thread.pass();
    const CUnitState& next = element(4).next();
    EXPECT_EQ(next.camera(), 0);
    EXPECT_EQ(next.camerasFlags(), 5);
    TreeLock lock(tree);
    // The correction is written back to the recorder entry and not just applied to the copy in the
    // split.
    EXPECT_EQ(findNodeByPath(entry, "CameraList")->item(0)->findChild("Streaming")->findChild("LiveFPS")->getInt(), 1);
    EXPECT_EQ(split(4, "Live/Streaming/FPS")->getInt(), 1);
    // The remaining values are the ones addRecorder stored, copied unchanged.
    EXPECT_EQ(split(4, "Live/Streaming/Res")->getInt(), 4);
    EXPECT_EQ(split(4, "Live/Streaming/BitRate")->getInt(), 512000);
    EXPECT_EQ(split(4, "Live/Streaming/Flags")->getInt(), 9);
    EXPECT_EQ(split(4, "Live/Quality")->getInt(), 3);
}

TEST_F(CommunicationThreadTest, StateZeroTwiceKeepsTheCommandsAndTheStopReport)
{
    start();
    // The split must be in another state first, so that the 0 below is a real change.
    setInt(4, "State", 1);
    thread.pass();
    CCommandSnapshot command;
    command.words[0] = 14;
    // Put straight into the element's list, past the thread's queue, so there is something for the
    // stop to empty.
    element(4).queueCommand(command);
    setInt(4, "State", 0);
    thread.pass();
    EXPECT_EQ(element(4).next().state(), 0);
    EXPECT_TRUE(element(4).next().stopReport());
    EXPECT_TRUE(element(4).commands().empty());
    {
        TreeLock lock(tree);
        EXPECT_EQ(split(4, "View/DenoiseOperation/Command")->getInt(), 2);
        // Set back by hand. If the second 0 wrote the key again, the last check would find 2.
        split(4, "View/DenoiseOperation/Command")->setInt(0);
    }
    // Again: nothing is emptied or written, the stop report keeps its value.
    element(4).queueCommand(command);
    // Turned around on purpose: the second 0 must leave it false, although the first one set it to
    // true.
    element(4).next().setStopReport(false);
    setInt(4, "State", 0);
    thread.pass();
    EXPECT_EQ(element(4).commands().size(), 1u);
    EXPECT_FALSE(element(4).next().stopReport());
    TreeLock lock(tree);
    EXPECT_EQ(split(4, "View/DenoiseOperation/Command")->getInt(), 0);
}

// Version, connection and mode keys together decide what a written state 3 turns into. Each row
// goes through the same split, one after the other.
TEST_F(CommunicationThreadTest, ZentrixServerVersionsDecideStateAndMode)
{
    struct Case {
        int32_t version, mode;
        int32_t state, nextMode;
    };
    // In the first row version 5 keeps state 3 and gives mode 0. The others turn it into state 1,
    // and the mode then depends on version and Mode: 7 with 1 gives 4, 7 with 0 gives 3, and 4
    // with 0 gives 2.
    const Case cases[] = {{5, 1, 3, 0}, {7, 1, 1, 4}, {7, 0, 1, 3}, {4, 0, 1, 2}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Clears what the previous row left, so no row can pass on old values.
        element(4).next().reset();
        write([&] {
            split(4, "Zentrix/Version")->setInt(c.version);
            split(4, "Zentrix/isConnected")->setInt(1);
            split(4, "Zentrix/isSlaveConnection")->setInt(0);
            split(4, "Mode")->setInt(c.mode);
        });
        // Written last and with a notification, so the thread evaluates the state when the keys
        // above already hold the values of this row.
        setInt(4, "State", 3);
        thread.pass();
        EXPECT_EQ(element(4).next().state(), c.state);
        EXPECT_EQ(element(4).next().mode(), c.nextMode);
    }
}

TEST_F(CommunicationThreadTest, WatchSlotsCountWhatTheyWatch)
{
    start();
    // SocketProtocolMode wakes the thread without a slot.
    setInt(4, "Connection/SocketProtocolMode", 1);
    // drain() takes in the delivered changes without applying them. That is the moment at which
    // the slots can be looked at; applySplitSettings then applies them and resets the slots.
    ASSERT_TRUE(thread.drain(false));
    for (int s = 0; s < CCommunicationThread::kSplitSlots; ++s)
        EXPECT_FALSE(thread.splitChanged(4, s)) << s;
    // The protocol mode is read although no slot reported it, so it reaches the element each time
    // the settings of a split are applied.
    thread.applySplitSettings(4);
    EXPECT_EQ(element(4).protocolLogMode(), 1);

    // A search filter item's text sets slot 12 through the subtree.
    write([&] {
        CTreeNode* item = tree.createNumberedChild(split(4, "SearchFilter"), 0);
        ASSERT_NE(item, nullptr);
        // The change happens two levels below SearchFilter, and the slot of the folder must still
        // report it.
        item->findChild("Item")->setTextNotify("Kasse");
    });
    ASSERT_TRUE(thread.drain(false));
    EXPECT_TRUE(thread.splitChanged(4, CCommunicationThread::kSlotSearchFilter));
    // Resets the slot before the next part of the test.
    thread.applySplitSettings(4);

    // A value below Live/Streaming does not set slot 19.
    setInt(4, "Live/Streaming/Res", 3);
    ASSERT_TRUE(thread.drain(false));
    EXPECT_FALSE(thread.splitChanged(4, CCommunicationThread::kSlotStreaming));
    thread.applySplitSettings(4);

    // Two writes of one key count once.
    setInt(4, "Delay", 1);
    // Two deliveries before one drain. A single call of applySplitSettings must settle both and
    // leave the slot unchanged.
    setInt(4, "Delay", 2);
    ASSERT_TRUE(thread.drain(false));
    EXPECT_TRUE(thread.splitChanged(4, CCommunicationThread::kSlotDelay));
    thread.applySplitSettings(4);
    EXPECT_FALSE(thread.splitChanged(4, CCommunicationThread::kSlotDelay));
}

// The global exact-time and wavelet-rate keys reach every split on any
// wake, also the splits without a changed key; the state is still read for
// a split whose State changed.
TEST_F(CommunicationThreadTest, GlobalKeysReachEverySplitOnAWake)
{
    start();
    const struct {
        // The two values change from row to row, including a return to exact time and a rate of 0,
        // so a value that was applied only once would be noticed.
        int32_t exact, rate;
    } cases[] = {{1, 7}, {0, 3}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        write([&] {
            // Set without a notification, so these two writes do not wake the thread. They are
            // picked up when something else does.
            node("Programm/Configuration/Misc/PymRecorder/ExactTimePos")->setInt(c.exact);
            node("Programm/Configuration/Misc/WaveletLiveFramerate")->setInt(c.rate);
        });
        // The delays are 8, 4 and 1, different in each row. Split 2 is the only one with a changed
        // key, yet all 33 are checked for the global values.
        setInt(2, "Delay", c.rate + 1); // wakes the thread
        thread.pass();
        for (int n = 0; n < 33; ++n) {
            // The two settings end in different places: exact time in the element's communicator,
            // the wavelet rate in its next unit state.
            EXPECT_EQ(element(n).communicator().exactTimePosition(), c.exact != 0) << n;
            EXPECT_EQ(element(n).next().waveletLiveFramerate(), c.rate) << n;
        }
        EXPECT_EQ(element(2).next().delayMs(), c.rate + 1);
    }
    setInt(5, "State", 1);
    thread.pass();
    EXPECT_EQ(element(5).next().state(), 1);
}

TEST_F(CommunicationThreadTest, ProtocolOptionsSetTheSplitsModes)
{
    // Parsed before start(), which turns the options into key values. ALL puts mode 1 into every
    // split, and split 3 is then raised to 3. The number 33 is past the last index, 32, and
    // changes nothing.
    COptionParser::instance().parse("/proto_short:ALL /proto_bin:3 /proto_full:33");
    start();
    TreeLock lock(tree);
    for (int n = 0; n < 33; ++n)
        EXPECT_EQ(split(n, "Connection/SocketProtocolMode")->getInt(), n == 3 ? 3 : 1) << n;
}

TEST_F(CommunicationThreadTest, EveryCommandWriteQueuesASnapshot)
{
    start();
    write([&] {
        split(2, "Cameras")->setInt(7);
        split(2, "useDB")->setInt(5);
        split(2, "CommandFlag")->setInt(3);
    });
    // Takes in the settings first, so that no undelivered change is left when the commands are
    // written.
    thread.pass();
    // The same code twice. A snapshot belongs to the write and not to a change of value, so two
    // are expected.
    setInt(2, "Command", 14);
    setInt(2, "Command", 14);
    EXPECT_EQ(thread.queuedCommands(), 2u);
    CCommandSnapshot c;
    int splitIndex = -1;
    ASSERT_TRUE(thread.queuedCommand(0, c, splitIndex));
    EXPECT_EQ(splitIndex, 2);
    EXPECT_EQ(c.words[0], 14);
    EXPECT_EQ(c.words[1], 3);
    EXPECT_EQ(c.words[2], 7);
    // The key useDB held 5, and word 4 has 1.
    EXPECT_EQ(c.words[4], 1);
    EXPECT_EQ(c.words[3], 0);
    // The snapshot set CommandFlag back to 0 for the next one.
    ASSERT_TRUE(thread.queuedCommand(1, c, splitIndex));
    // The first snapshot carried the 3, the second finds the key already reset.
    EXPECT_EQ(c.words[1], 0);
    // A command written while a change is undelivered waits one pass.
    {
        TreeLock lock(tree);
        split(2, "Delay")->setIntNotify(9);
        tree.flushChanges();
    }
    // The pending Delay holds back both commands. The full pass below takes in the change and then
    // empties the queue.
    thread.dispatchCommands();
    EXPECT_EQ(thread.queuedCommands(), 2u);
    thread.pass();
    EXPECT_EQ(thread.queuedCommands(), 0u);
}

// Asks for two backups of the same split with the same picture numbers stored. Only iTimeNoNumber
// differs, and it decides between the stored range and the whole track.
TEST_F(CommunicationThreadTest, ABackupCopiesTheCheckedRangeOrTheWholeTrackByTime)
{
    start();
    write([&] {
        split(6, "Backup/Path")->setText("/backup");
        split(6, "Backup/StartPicture")->setInt64(100);
        split(6, "Backup/StopPicture")->setInt64(200);
        split(6, "TrackInfo/TrackMaxPos")->setInt64(5000);
        split(6, "Backup/iFormat")->setInt(2);
    });
    // A checked picture range: iTimeNoNumber 0.
    write([&] {
        split(6, "Backup/iTimeNoNumber")->setInt(0);
        // Written with a notification and after the other Backup keys, because it starts the
        // backup and the request is built from what they hold at that time.
        split(6, "Backup/DoBackup")->setIntNotify(1);
    });
    thread.pass();
    ASSERT_EQ(element(6).backups.size(), 1u);
    EXPECT_EQ(element(6).backups[0].firstPicture, 100);
    EXPECT_EQ(element(6).backups[0].lastPicture, 200);
    EXPECT_EQ(element(6).backups[0].flags & 16, 0);
    EXPECT_EQ(element(6).backups[0].path, "/backup");
    // By times: the whole track.
    write([&] {
        split(6, "Backup/iFormat")->setInt(2);
        split(6, "Backup/iTimeNoNumber")->setInt(1);
        split(6, "Backup/DoBackup")->setIntNotify(1);
    });
    thread.pass();
    ASSERT_EQ(element(6).backups.size(), 2u);
    // The stored 100 and 200 are ignored: the range runs from 0 to TrackMaxPos, and bit 16 joins
    // the 2 in the flags, giving 18.
    EXPECT_EQ(element(6).backups[1].firstPicture, 0);
    EXPECT_EQ(element(6).backups[1].lastPicture, 5000);
    EXPECT_EQ(element(6).backups[1].flags, 2 | 16);
    // A cancel resets DoBackup.
    setInt(6, "Backup/DoBackup", -1);
    thread.pass();
    TreeLock lock(tree);
    EXPECT_EQ(split(6, "Backup/DoBackup")->getInt(), 0);
}

TEST_F(CommunicationThreadTest, SyncMarksGoToTheSplitsFurthestBehindAndAhead)
{
    start();
    // Element 0 is furthest ahead and gets the last mark. Elements 1 and 2 are level at 3000 and
    // only the one with the lower index gets the first mark, so a group never has two of them.
    const int64_t positions[] = {5000, 3000, 3000};
    for (int i = 0; i < 3; ++i) {
        // The marks are given within a group of equal sync id, so all three elements get the same
        // one, 7.
        element(i).setSync(7, 0);
        element(i).play(positions[i]);
    }
    // At 100 this element would be furthest behind if it counted.
    element(3).play(100);  // sync id 0: no marks
    thread.elements().markSyncGroups();
    EXPECT_FALSE(element(0).syncFirst());
    EXPECT_TRUE(element(0).syncLast());
    EXPECT_TRUE(element(1).syncFirst());
    EXPECT_FALSE(element(1).syncLast());
    EXPECT_FALSE(element(2).syncFirst());
    EXPECT_FALSE(element(2).syncLast());
    EXPECT_FALSE(element(3).syncFirst());
    EXPECT_FALSE(element(3).syncLast());
}

TEST_F(CommunicationThreadTest, ElementsByIndexAndTrackErrorTexts)
{
    // The valid indexes are 0 to 32. Outside them at() gives null and does not fail, so callers
    // with an uncertain index have to check.
    EXPECT_EQ(thread.elements().at(33), nullptr);
    EXPECT_EQ(thread.elements().at(-1), nullptr);
    EXPECT_NE(thread.elements().at(32), nullptr);
    // The text is put together from label, track name in brackets and message. Without a name the
    // brackets go, without a label the whole prefix goes, and a number with no message of its own,
    // such as 42, gets the general text.
    EXPECT_EQ(CComElementArray::trackErrorText("Mitschnitt", "X", 11), "Mitschnitt (X): Die Spur ist bereits voll.");
    EXPECT_EQ(CComElementArray::trackErrorText("Shoot", "", 42), "Shoot: Unbekannte Fehlermeldung!");
    EXPECT_EQ(CComElementArray::trackErrorText("", "", 0), "Alles OK.");
}

TEST_F(CommunicationThreadTest, TheRealThreadLeavesNoObserverBehind)
{
    std::atomic<bool> done{false};
    ASSERT_TRUE(thread.Start(CCommunicationThread::kThreadName));
    // A second thread writes split keys while the thread runs.
    std::thread writer([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            // Taken anew in each round, so the communication thread can get at the tree in
            // between.
            TreeLock lock(tree);
            CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
            // The thread is already running but may not have built its 33 split folders yet. Until
            // then a round writes nothing.
            if (list && list->childCount() == 33) {
                findNodeByPath(list->item(i % 33), "Delay")->setIntNotify(i);
                findNodeByPath(list->item(i % 33), "Command")->setIntNotify(2);
            }
            tree.flushChanges();
        }
    });
    // The writer is finished before the thread is stopped, so no key is written during or after
    // the stop.
    writer.join();
    done = true;
    thread.Stop(0xFFFFFFFFu);
    TreeLock lock(tree);
    // Once stopped, the thread must no longer be registered with the tree, which would otherwise
    // notify an object that has ended.
    EXPECT_FALSE(tree.isInterface(&thread));
}

TEST_F(CommunicationThreadTest, ShootingAppendsThePicturesOfMarkedSplitsToTheShootTrack)
{
    // Points the shoot track into the test's own data folder. The settings are written before
    // start(), so they are there when the writer makes the track.
    const std::string path = (home.path() / "shoot.trk").string();
    write([&] {
        node("Programm/Configuration/Shoot/Path")->setText(path.c_str());
        node("Programm/Configuration/Shoot/PictureCount")->setInt(8);
        node("Programm/Configuration/Shoot/PictureSize")->setInt(2);
        node("Programm/Configuration/Shoot/RingBuffer")->setInt(0);
    });
    start();
    // Splits 1 and 3 show pictures; split 2 shows none in its mode.
    const int32_t modes[] = {0, 1, 5, 9};
    for (int n = 1; n <= 3; ++n) {
        recwrite::FixedHeader h;
        h.second = static_cast<uint8_t>(10 + n);
        h.pictureNumber = static_cast<uint32_t>(n);
        // A complete picture record, header and 64 data bytes, since it is read back and parsed
        // from the track later. The picture number is the split number, which tells the pictures
        // apart.
        const std::vector<uint8_t> picture = recwrite::withData(recwrite::writeFixedHeader(h), std::vector<uint8_t>(64, 7));
        write([&] {
            split(n, "View/Picture")->setRaw(picture.data(), static_cast<int32_t>(picture.size()));
            split(n, "View/PictureMode")->setInt(modes[n]);
        });
    }
    // Bit n marks split n, so splits 1, 2 and 3 give 2 + 4 + 8 = 14.
    write([&] { node("Runtime/General/Tracks/Shoot")->setIntNotify((1 << 1) | (1 << 2) | (1 << 3)); });
    // The first pass runs in any case, because the writer has no work until a pass has seen the
    // mask. After that it goes on until the writer is idle, with 200 passes as the limit so that a
    // stuck writer cannot hang the test.
    for (int i = 0; i < 200 && (i == 0 || thread.elements().writer(CComElementArray::kShootWriter).HasWork()); ++i)
        thread.pass();
    EXPECT_EQ(thread.elements().writer(CComElementArray::kShootWriter).GetLastError(), 0);

    // Declared before the track that reads from it, so it is destroyed after it.
    CWinFile file;
    CLocalTrackAccessKest track;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(track.Open(&file, 0));
    ASSERT_EQ(track.GetPictureCount(), 2);
    std::vector<uint32_t> numbers;
    for (int32_t i = 0; i < track.GetPictureCount(); ++i) {
        track.SetPosition(i);
        ASSERT_TRUE(track.ReadPicture());
        CPictureInfo info;
        ASSERT_EQ(info.parse(track.GetBuffer(), static_cast<size_t>(track.GetLength())), kPictureParsed);
        numbers.push_back(info.pictureNumber);
    }
    track.Close();
    // Split 2 is missing although its bit was set, and the others come in the order of their
    // index.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3}));
}

// A picture answer of split n as the communicator posts it.
std::vector<uint8_t> pictureRecord(uint32_t number)
{
    // The number is the field that tests compare, so each record can be recognised in a track or
    // in the tree.
    recwrite::FixedHeader h;
    h.pictureNumber = number;
    return recwrite::withData(recwrite::writeFixedHeader(h), std::vector<uint8_t>(64, 9));
}

// The commands that make a record track of 8 pictures of 2 kB at path, queued
// on the record writer as the thread queues them.
void queueTrackCreate(CComElementArray& array, const std::string& path)
{
    CChunkWriter create;
    create.Begin(CLocalTrackWriter::kCreate);
    // The length includes the closing zero of the path. The tags are numbers whose lowest byte is
    // the first letter: 0x454D414E is stored as 4E 41 4D 45.
    create.AddChunk(0x454D414E, static_cast<uint32_t>(path.size() + 1), path.c_str());  // "NAME"
    const int32_t pictures = 8, sizeKb = 2;
    create.AddChunk(0x53434950, 4, &pictures);  // "PICS"
    create.AddChunk(0x5A495350, 4, &sizeKb);    // "PSIZ"
    create.AddChunk(0x45505954, 4, "WLET");     // "TYPE"
    // A failed ASSERT leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to end the test too.
    ASSERT_TRUE(array.pushWriterCommands(CComElementArray::kRecordWriter, create.GetBuffer().data(),
                                         create.GetBuffer().length()));
}

// Ends the recording of every split and steps until the record writer is done.
void stopRecording(CComElementArray& array)
{
    // With the mask at 0 no further pictures are taken, and the steps let the writer finish what
    // is queued. A test must call this before it opens the track file for reading.
    array.setRecordMask(0);
    for (int i = 0; i < 100 && array.writer(CComElementArray::kRecordWriter).HasWork(); ++i)
        array.step();
}

TEST_F(CommunicationThreadTest, TheRecordWriterTakesPicturesOfRecordedSplitsOnly)
{
    start();
    const std::string path = (home.path() / "mirror.trk").string();
    // The track exists: made as the thread makes it.
    CComElementArray& array = thread.elements();
    ASSERT_NO_FATAL_FAILURE(queueTrackCreate(array, path));
    // Carries out the queued commands at once, so the file exists before recording starts.
    // ARecordingStartedWhileItsTrackIsMadeKeepsItsPictures leaves this out on purpose.
    ASSERT_TRUE(array.drainWriter(CComElementArray::kRecordWriter));
    array.setWriterTrackName(CComElementArray::kRecordWriter, path);

    // Split 0 in live mode, split 1 relayed by a server (mode 3), split 2
    // running a backup, split 3 not recorded; each has one picture answer
    // and a kind-0 answer.
    element(1).current().setMode(3);
    element(2).backupRunning = true;
    for (int n = 0; n < 4; ++n) {
        const std::vector<uint8_t> picture = pictureRecord(static_cast<uint32_t>(10 + n));
        // Split n gets picture number 10 + n in an answer of kind 1 and again in one of kind 0, so
        // eight answers are on offer.
        element(n).answers().add(1, 1, static_cast<int32_t>(picture.size()), picture.data());
        element(n).answers().add(1, 0, static_cast<int32_t>(picture.size()), picture.data());
    }
    // Bits 0 to 2 are set, so split 3 is left out by the mask alone, while splits 1 and 2 are
    // marked and have to be refused for their own reasons.
    array.setRecordMask(0b0111);
    array.step();
    for (int i = 0; i < 100 && array.writer(CComElementArray::kRecordWriter).HasQueuedData(); ++i)
        array.step();
    EXPECT_FALSE(array.recordingAborted());
    stopRecording(array);

    CWinFile file;
    CLocalTrackAccessKest track;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(track.Open(&file, 0));
    // One of the eight is kept: number 10, the kind 1 answer of split 0. Its kind 0 twin is not
    // recorded.
    ASSERT_EQ(track.GetPictureCount(), 1);
    track.SetPosition(0);
    ASSERT_TRUE(track.ReadPicture());
    CPictureInfo info;
    ASSERT_EQ(info.parse(track.GetBuffer(), static_cast<size_t>(track.GetLength())), kPictureParsed);
    EXPECT_EQ(info.pictureNumber, 10u);
    track.Close();
}

// Picture answers reach the split's View/Picture with their bytes and set
// its picture mode, in the order they came; a kept picture and an empty one
// leave View/Picture as it is.
TEST_F(CommunicationThreadTest, PictureAnswersReachViewPictureWithTheirBytes)
{
    start();
    const std::vector<uint8_t> first = pictureRecord(21), second = pictureRecord(22);
    // The rows run in this order and build on each other, because a row that must not change
    // View/Picture is compared with what an earlier row left there. The mode changes in each row,
    // even where the picture stays.
    const struct {
        int32_t kind;
        const std::vector<uint8_t>* bytes;
        const std::vector<uint8_t>* shown; // View/Picture afterwards
        int32_t mode;
    } cases[] = {
        {moxial::ePictureKindFrame, &first, &first, moxial::ePictureModeFrame},
        {moxial::ePictureKindLive, &second, &second, moxial::ePictureModeLiveStream},
        {moxial::ePictureKindKeep, &first, &second, moxial::ePictureModeFrame},
        {moxial::ePictureKindSingle, nullptr, &second, moxial::ePictureModeSingle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // An empty answer is given with length 0 and a null pointer.
        const int32_t length = c.bytes ? static_cast<int32_t>(c.bytes->size()) : 0;
        element(3).answers().add(moxial::eValuePicture, c.kind, length, c.bytes ? c.bytes->data() : nullptr);
        thread.pass();
        // The pass must also remove the answer, or the next row would meet it again.
        EXPECT_EQ(element(3).answers().count(), 0);
        TreeLock lock(tree);
        const CTreeNode* picture = split(3, "View/Picture");
        ASSERT_NE(picture, nullptr);
        // Checked before the value is used as the start of a range in the next comparison.
        ASSERT_NE(picture->value(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(picture->value(), picture->value() + picture->valueLength()), *c.shown);
        EXPECT_EQ(split(3, "View/PictureMode")->getInt(), c.mode);
    }
    // Two in one pass: the later one stays.
    element(3).answers().add(moxial::eValuePicture, moxial::ePictureKindFrame, static_cast<int32_t>(first.size()),
                             first.data());
    element(3).answers().add(moxial::eValuePicture, moxial::ePictureKindFrame, static_cast<int32_t>(second.size()),
                             second.data());
    // Both answers are waiting when this one pass runs. They are applied in order, so the second
    // overwrites the first.
    thread.pass();
    TreeLock lock(tree);
    const CTreeNode* picture = split(3, "View/Picture");
    EXPECT_EQ(std::vector<uint8_t>(picture->value(), picture->value() + picture->valueLength()), second);
}

// A recording that starts while its track is still being made waits for it
// and keeps every picture.
TEST_F(CommunicationThreadTest, ARecordingStartedWhileItsTrackIsMadeKeepsItsPictures)
{
    start();
    const std::string path = (home.path() / "mirror.trk").string();
    CComElementArray& array = thread.elements();
    // The track is only ordered here, not yet made, when the record mask is set below.
    ASSERT_NO_FATAL_FAILURE(queueTrackCreate(array, path));
    array.setWriterTrackName(CComElementArray::kRecordWriter, path);
    array.setRecordMask(0b1);
    for (uint32_t n = 1; n <= 3; ++n) {
        const std::vector<uint8_t> picture = pictureRecord(n);
        element(0).answers().add(1, 1, static_cast<int32_t>(picture.size()), picture.data());
        array.step();
        // The answers stay in the list after a step. Without this the next step would find the old
        // picture again and the count at the end would not be 3.
        element(0).answers().removeAll();
    }
    EXPECT_FALSE(array.recordingAborted());
    // Waiting for the track must not look like an error: split 0 is still marked for recording.
    EXPECT_EQ(array.recordMask(), 0b1u);
    // Also gives the writer the steps it needs to put any waiting pictures into the file before it
    // is counted.
    stopRecording(array);
    CWinFile file;
    CLocalTrackAccessKest track;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(track.Open(&file, 0));
    EXPECT_EQ(track.GetPictureCount(), 3);
    track.Close();
}

TEST_F(CommunicationThreadTest, ARecordWriterErrorIsShownAndEndsTheRecording)
{
    start();
    CComElementArray& array = thread.elements();
    // The folder in this path does not exist, so the track cannot be opened.
    array.setWriterTrackName(CComElementArray::kRecordWriter, (home.path() / "missing" / "X").string());
    const std::vector<uint8_t> picture = pictureRecord(1);
    element(0).answers().add(1, 1, static_cast<int32_t>(picture.size()), picture.data());
    // Two splits are marked but only split 0 has a picture. The error has to end the recording for
    // both.
    array.setRecordMask(0b11);
    // Stops as soon as the mask is cleared, and after 20 steps at the latest, so a missing abort
    // fails the checks below and does not loop for ever.
    for (int i = 0; i < 20 && array.recordMask() != 0; ++i)
        array.step();
    EXPECT_EQ(array.recordMask(), 0u);
    EXPECT_TRUE(array.recordingAborted());
    EXPECT_TRUE(array.takeMirrorMaskChanged());
    TreeLock lock(tree);
    const std::string error = node("Runtime/General/Error")->getText();
    // Same form as trackErrorText builds it, with the full path of the track in the brackets.
    EXPECT_EQ(error, "Mitschnitt (" + (home.path() / "missing" / "X").string() + "): Die Spur kann nicht geoeffnet werden.");
}

} // namespace

}  // namespace communication_thread_test
