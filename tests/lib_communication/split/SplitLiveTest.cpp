// A split of the headless communication thread connected to the playing
// recorder peer through its settings folder: its live pictures land in its
// View folder, a playback command written to the split reaches the
// recorder, and a second thread writes commands while the peer answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SplitTestSupport.h"
#include "core/data/TimeStamp.h"
#include "lib_communication/net/SerialChannel.h"
#include "tracks/records/PictureInfo.h"

namespace split_live_test {

namespace {

using namespace splittest;

// Shared fixture: it starts the peer, hands its port to the communication thread and seeds the
// tree with one recorder entry. Tests steer a split by writing nodes in its folder. The thread
// advances in passes made from the test's own thread, by passUntil, passesUntil or thread.pass, so
// a result can be expected only after such passes. Reads outside write() take the TreeLock.
class SplitLive : public ThreadTest {
protected:
    using Clock = std::chrono::steady_clock;
    // The recorder's version text.
    virtual const char* version() const { return "3.4.0"; }

    void SetUp() override
    {
        // The peer has to run before the thread starts, because its port number goes into the
        // thread's argument text. A failed start ends the setup here.
        ASSERT_TRUE(rec.start(version())) << peer.lastError();
        startThread(nullptr, "/useport:" + std::to_string(peer.port()));
        // The recorder entry the splits name.
        TreeLock lock(tree);
        // "Halle" is the name connect() writes to Connection/Name, which ties a split to this
        // entry. Contrast -1 and the five cameras named "alt" are markers: the description test
        // can tell 128 and the three real names from what was there before, and items 3 and 4 from
        // overwritten ones.
        CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
        entry = tree.createNumberedChild(list, 0);
        entry->findChild("Name")->setText("Halle");
        findNodeByPath(entry, "DisplaySettings/Contrast")->setInt(-1);
        CTreeNode* cameras = entry->findChild("CameraList");
        for (int i = 0; i < 5; ++i)
            findNodeByPath(tree.createNumberedChild(cameras, i), "Name")->setText("alt");
    }
    // Reverse order of SetUp: the recorder was started first and is stopped last.
    void TearDown() override
    {
        ThreadTest::TearDown();
        rec.stop();
    }
    // Goes through the notifying setter, unlike the plain setInt with which SetUp seeds its
    // values.
    void setInt(int n, const char* path, int32_t value)
    {
        write([&] { split(n, path)->setIntNotify(value); });
    }
    void setText(int n, const char* path, const char* value)
    {
        write([&] { split(n, path)->setTextNotify(value); });
    }
    // Connects split n to the peer: address and password, then State 1.
    void connect(int n, int32_t mode, int32_t camera)
    {
        // Registers the split for decoderTook(), so the next passUntil already reports its decoder
        // queue.
        played.push_back(n);
        // All settings go in with one write and State comes last, so name, address, password, mode
        // and track are in place when the change to 1 is announced. Mode 0 is live, mode 1 track
        // playback; TrackID 1 is the peer's track "Alarm".
        write([&] {
            split(n, "Connection/Name")->setTextNotify("Halle");
            split(n, "Connection/IP")->setTextNotify("127.0.0.1");
            split(n, "Connection/Password")->setTextNotify("geheim");
            split(n, "Mode")->setIntNotify(mode);
            split(n, "Cameras")->setIntNotify(camera);
            split(n, "Live/Commanding")->setIntNotify(0);
            split(n, "Connection/TrackID")->setIntNotify(1);
            split(n, "State")->setIntNotify(1);
        });
    }
    // The condition is called without the tree locked, so one that reads nodes takes the TreeLock
    // itself or uses picture() and intAt(), which do. The result is false when the time runs out
    // first.
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 8000)
    {
        return passesUntil(done, [this] { decoderTook(); }, timeoutMs);
    }
    // The decoders of the played splits keep up: each pass they report
    // their queue as taken.
    void decoderTook()
    {
        // The counter is shared by the played splits and raised before each write, so a report
        // differs from the one before. With two splits the first pass writes 1 and 2, the next 3
        // and 4.
        for (int n : played)
            setInt(n, "View/DecoderQueueStatus", ++decoderReports);
    }
    // Copies the bytes while the lock is held, so the caller keeps no pointer into a node that a
    // later pass may rewrite. An empty result means that no picture has come yet.
    std::vector<uint8_t> picture(int n)
    {
        TreeLock lock(tree);
        CTreeNode* node = split(n, "View/Picture");
        // The tree's own default value is no picture.
        if (!node || node->valueLength() < 512)
            return {};
        const uint8_t* bytes = node->value();
        return std::vector<uint8_t>(bytes, bytes + node->valueLength());
    }
    // Takes the lock itself. The path must exist in the split's folder, as the node is used
    // without a null check.
    int32_t intAt(int n, const char* path)
    {
        TreeLock lock(tree);
        return split(n, path)->getInt();
    }

    // Points into the tree, which owns the node; set in SetUp, so derived fixtures may use it only
    // after SplitLive::SetUp().
    CTreeNode* entry = nullptr;
    std::vector<int> played;
    int32_t decoderReports = 0;
    PlayingRecorder rec;
    // Both references are bound to members of rec, so they have to stay declared after it.
    oxpeer::RecorderPeer& peer = rec.peer;
    // Refers to the owning pointer and not to the object behind it, so it follows when rec puts
    // another recorder there.
    std::unique_ptr<oxpeer::PlaybackRecorder>& playback = rec.playback;
};

TEST_F(SplitLive, LivePicturesLandInTheViewFolder)
{
    connect(2, 0, 1);
    ASSERT_TRUE(passUntil([&] { return !picture(2).empty(); })) << "no live picture";
    const std::vector<uint8_t> bytes = picture(2);
    CPictureInfo info;
    ASSERT_EQ(info.parse(bytes.data(), bytes.size()), kPictureParsed);
    EXPECT_EQ(info.cameraNumber, 1) << "the header names camera index 1";
    EXPECT_EQ(intAt(2, "View/PictureMode"), 1);
    // Guards the index 0 below. The mask then compares the low byte alone, whatever the request
    // carries in its higher bits.
    ASSERT_FALSE(playback->liveRequests().empty());
    EXPECT_EQ(playback->liveRequests()[0] & 0xFF, 1u);
}

// The recorder goes away mid-stream and comes back on its port: the split
// reports the drop, its element goes idle, and with ReconnectOnDrop it logs
// in again.
TEST_F(SplitLive, ADroppedRecorderIsReportedAndLoggedInAgain)
{
    write([&] { findNodeByPath(tree.root(), "Programm/Configuration/Misc/ReconnectOnDrop")->setInt(1); });
    connect(2, 0, 1);
    ASSERT_TRUE(passUntil([&] { return !picture(2).empty(); })) << "no live picture";
    // The new log-in is recognised by a count above this one, so it must be read before the peer
    // stops.
    const size_t logins = rec.session->logins().size();
    auto errorPage = [&] {
        TreeLock lock(tree);
        const CTreeNode* page = split(2, "View/ErrorInformation");
        return std::vector<uint8_t>(page->value(), page->value() + page->valueLength());
    };
    const std::vector<uint8_t> pageBefore = errorPage();
    // The thread was given its port once, in SetUp, so the peer must return on the same one to be
    // found again.
    const uint16_t port = peer.port();
    peer.stop();
    ASSERT_TRUE(peer.start(port)) << peer.lastError();
    bool idle = false;
    // Calls passesUntil directly because the idle state is short-lived: it is sampled on each
    // pass, as the element has left it again by the time the new log-in counts. The step therefore
    // has to report the decoder queues itself.
    ASSERT_TRUE(passesUntil(
        [&] { return rec.session->logins().size() > logins; },
        [&] {
            decoderTook();
            idle = idle || thread.elements().at(2)->current().state() == 0;
        },
        8000))
        << "no new log-in";
    EXPECT_TRUE(idle) << "the element went idle";
    EXPECT_NE(errorPage(), pageBefore) << "the drop is shown";
}

TEST_F(SplitLive, TheDeviceDescriptionLandsInTheRecorderEntry)
{
    connect(5, 0, 0);
    // The track list starts without the peer's three tracks, so a count of 3 shows that the
    // description has been taken over.
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return entry->findChild("TrackList")->childCount() == 3;
    }));
    TreeLock lock(tree);
    CTreeNode* cameras = entry->findChild("CameraList");
    ASSERT_EQ(cameras->childCount(), 5) << "items beyond the recorder's cameras are kept";
    const char* names[] = {"Eingang", "Hof", "Lager"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(findNodeByPath(cameras->item(i), "Name")->getText(), names[i]);
        EXPECT_EQ(findNodeByPath(cameras->item(i), "Active")->getInt(), 1);
    }
    EXPECT_STREQ(findNodeByPath(cameras->item(4), "Name")->getText(), "alt");
    EXPECT_EQ(findNodeByPath(cameras->item(4), "Active")->getInt(), 0);
    CTreeNode* tracks = entry->findChild("TrackList");
    EXPECT_EQ(findNodeByPath(tracks->item(0), "TrackID")->getInt(), 1);
    CTreeNode* items = entry->findChild("SearchItemList");
    ASSERT_EQ(items->childCount(), 2);
    EXPECT_STREQ(findNodeByPath(items->item(0), "Name")->getText(), "Kennzeichen");
    EXPECT_EQ(split(5, "SearchFilter")->childCount(), 2);
    EXPECT_EQ(findNodeByPath(entry, "DisplaySettings/Contrast")->getInt(), 128);
    EXPECT_EQ(split(5, "View/DisplaySettings/Contrast")->getInt(), 128);
    EXPECT_STREQ(findNodeByPath(entry, "SerialNumber")->getText(), "KX-4711");
    // Relays 1 and 2 (kinds 2 and 3, option bits 1 and 2) in items 0 and 1.
    CTreeNode* relays = entry->findChild("RelaisList");
    ASSERT_GE(relays->childCount(), 2);
    // Columns are ID, Function and IsInverse. Only option bit 1 means inverse: relay 1 with option
    // 1 expects 1, relay 2 with option 2 expects 0.
    const int32_t relayFields[2][3] = {{1, 2, 1}, {2, 3, 0}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(findNodeByPath(relays->item(i), "ID")->getInt(), relayFields[i][0]);
        EXPECT_EQ(findNodeByPath(relays->item(i), "Function")->getInt(), relayFields[i][1]);
        EXPECT_EQ(findNodeByPath(relays->item(i), "IsInverse")->getInt(), relayFields[i][2]);
    }
}

TEST_F(SplitLive, WithoutARecorderEntryTheSplitStops)
{
    connect(6, 0, 0);
    // No pass is asked for between connect() and this write, so the first wait already runs with a
    // name that matches no entry. State was set to 1 by connect(), so reading 0 means the split
    // was stopped.
    setText(6, "Connection/Name", "Unbekannt");
    ASSERT_TRUE(passUntil([&] { return intAt(6, "State") == 0; }));
}

TEST_F(SplitLive, PlaybackCommandsReachTheRecorder)
{
    connect(3, 1, -1);
    // The track name shows that the track is open; the command is written only after that.
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return std::string(split(3, "View/TrackName")->getText()).find("Alarm") != std::string::npos;
    })) << "track not opened";
    setInt(3, "Command", 5);
    ASSERT_TRUE(passUntil([&] {
        // Searches the whole log, since opening the track may have left entries ahead of the
        // forward command.
        for (const oxpeer::PlaybackLogEntry& e : playback->log())
            if (e.code == 1102)
                return true;
        return false;
    })) << "picture forward not sent";
    ASSERT_TRUE(passUntil([&] { return !picture(3).empty(); }));
    CPictureInfo info;
    const std::vector<uint8_t> bytes = picture(3);
    ASSERT_EQ(info.parse(bytes.data(), bytes.size()), kPictureParsed);
    // A single step forward was commanded, and picture 2 is expected from it.
    EXPECT_EQ(info.pictureNumber, 2u);
}

TEST_F(SplitLive, TheTracksEventListLandsInTheSplitFolder)
{
    connect(3, 1, -1);
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return std::string(split(3, "View/TrackName")->getText()).find("Alarm") != std::string::npos;
    })) << "track not opened";
    setInt(3, "Command", 46);
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return split(3, "TrackInfo/EventList")->childCount() == 4;
    })) << "no event list";
    // The peer's four events of track 1 "Alarm": picture, camera, text, type.
    const struct {
        int32_t picture, camera;
        const char* text;
        int32_t type;
    } events[] = {{999, 1, "Tor", 2}, {4999, 3, "Kasse", 10}, {29999, 2, "Hof", 18}, {89999, 1, "Tor", 3}};
    TreeLock lock(tree);
    CTreeNode* list = split(3, "TrackInfo/EventList");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        CTreeNode* e = list->item(i);
        EXPECT_EQ(findNodeByPath(e, "Picture")->getInt(), events[i].picture);
        EXPECT_EQ(findNodeByPath(e, "CamID")->getInt(), events[i].camera);
        EXPECT_STREQ(findNodeByPath(e, "EventText")->getText(), events[i].text);
        EXPECT_EQ(findNodeByPath(e, "EventType")->getInt(), events[i].type);
        // Event counts from 1 while the items count from 0: item 0 holds event 1.
        EXPECT_EQ(findNodeByPath(e, "Event")->getInt(), i + 1);
        // 12:00:00 on 5 March 2024 plus 40 ms a picture (local time fields).
        CTimeStamp t;
        ASSERT_TRUE(t.setDate(5, 3, 2024, 12, 0, 0, 0, false));
        // Picture 999 gives 999 * 40 = 39960 ms, so 12:00:39.960; picture 89999 gives 3599960 ms,
        // so 12:59:59.960.
        EXPECT_EQ(findNodeByPath(e, "EventTime")->getInt64(), t.toMs() + int64_t{events[i].picture} * 40);
    }
}

// A result list request: every answer of the recorder lands in an item of
// its own, in order, and the empty end comes last, so no part is lost.
TEST_F(SplitLive, ResultListPartsLandInItemsOfTheirOwn)
{
    connect(3, 1, -1);
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return std::string(split(3, "View/TrackName")->getText()).find("Alarm") != std::string::npos;
    })) << "track not opened";
    // The flag is written ahead of the command in the same write, so it is in place when command
    // 63 is announced.
    write([&] {
        split(3, "CommandFlag")->setIntNotify(5);
        split(3, "Command")->setIntNotify(63);
    });
    // Gives -1 for a missing item or part, which keeps it apart from 0, the empty end. It takes no
    // lock, so callers must hold the TreeLock.
    auto partLength = [&](int i) {
        CTreeNode* item = split(3, "TrackInfo/ResultListArray")->item(i);
        CTreeNode* part = item ? findNodeByPath(item, "ResultListPart") : nullptr;
        return part ? part->valueLength() : -1;
    };
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        const int items = split(3, "TrackInfo/ResultListArray")->childCount();
        // The check for items > 0 comes first, so item -1 is not asked for while the array is
        // empty.
        return items > 0 && partLength(items - 1) == 0;
    })) << "no end of the result list";
    TreeLock lock(tree);
    const int items = split(3, "TrackInfo/ResultListArray")->childCount();
    ASSERT_GE(items, 2);
    // The bound i + 1 < items leaves out the last item, the empty end; the parts before it must
    // hold data.
    for (int i = 0; i + 1 < items; ++i)
        EXPECT_GT(partLength(i), 0) << "part " << i;
}

TEST_F(SplitLive, CommandWritesFromASecondThreadWhileThePeerAnswers)
{
    connect(4, 1, -1);
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return std::string(split(4, "View/TrackName")->getText()).find("Alarm") != std::string::npos;
    }));
    std::atomic<bool> stop{false};
    // Up to 40 writes, alternating commands 5 and 4, with at least 2 ms between them. That is some
    // 80 ms and normally fits within the 400 ms of passes below, so writes and passes overlap.
    std::thread writer([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            setInt(4, "Command", i % 2 == 0 ? 5 : 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto end = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < end) {
        thread.pass();
        decoderTook();
    }
    // Set before the join, so a writer that is still busy leaves its loop early. The join must
    // come before stop goes out of scope, since the thread refers to it.
    stop = true;
    writer.join();
    // Asks for two log entries only; the test does not claim that each of the 40 writes becomes a
    // command of its own.
    ASSERT_TRUE(passUntil([&] { return playback->log().size() >= 2; }));
}

// From protocol level 13 the recorder's device settings answer fills the
// entry's Monitors (its quota count: 5 + 2), isPAL and ReleaseFlags (the
// granted live option 322).
class SplitDeviceSettings : public SplitLive {
protected:
    // SetUp calls this virtual function on the finished object, so the peer starts with this
    // version in place of 3.4.0.
    const char* version() const override { return "3.7.11"; }
};

TEST_F(SplitDeviceSettings, MonitorsVideoNormAndReleaseFlagsComeFromTheRecorder)
{
    auto entryInt = [&](const char* key) {
        TreeLock lock(tree);
        return entry->findChild(key)->getInt();
    };
    // Cleared first, so that the 1 expected at the end can only have been written after this
    // point. The check of Monitors does the same for its change from 2 to 7.
    write([&] { entry->findChild("isPAL")->setInt(0); });
    ASSERT_EQ(entryInt("Monitors"), 2) << "the key's default";
    connect(3, 0, -1);
    ASSERT_TRUE(passUntil([&] { return entryInt("Monitors") == 7; }));
    EXPECT_EQ(entryInt("ReleaseFlags"), 1);
    EXPECT_EQ(entryInt("isPAL"), 1);
}

// A recorder of protocol level 15 that carries the control panel's serial
// line back: the split opens its transparent channel and the serial thread
// hears the split's serial answers.
class SplitTransparentChannel : public SplitLive {
protected:
    const char* version() const override { return "3.7.11"; }
    void SetUp() override
    {
        // The base setup comes first because it starts the thread and creates the entry filled in
        // below.
        SplitLive::SetUp();
        thread.setSerialThread(&serial);
        TreeLock lock(tree);
        entry->findChild("isTransChanBack")->setInt(1);
        entry->findChild("TransChanComPort")->setInt(3);
        entry->findChild("isCloseRelayOnConnect")->setInt(1);
        // This is an item index of the relay list and not a relay ID.
        entry->findChild("RelayOnConnect")->setInt(1);
        findNodeByPath(tree.root(), "Programm/Configuration/ExternControlPanel/isActive")->setInt(1);
        // -1 stands for a channel without an owner; the split that opens it puts its own number
        // here.
        findNodeByPath(tree.root(), "Runtime/General/isTransChan")->setInt(-1);
    }
    void TearDown() override
    {
        {
            // The observer must leave the tree before the fixture is destroyed: serial is a member
            // of this class and goes before the base class's tree. The inner block releases the
            // lock before the base teardown runs.
            TreeLock lock(tree);
            tree.removeInterface(&serial.observer());
        }
        SplitLive::TearDown();
    }
    int32_t rootInt(const char* path)
    {
        TreeLock lock(tree);
        return findNodeByPath(tree.root(), path)->getInt();
    }

    CSerialThread serial{tree};
};

TEST_F(SplitTransparentChannel, OpensTheChannelAndAttachesTheSerialThread)
{
    connect(4, 0, -1);
    ASSERT_TRUE(passUntil([&] { return rootInt("Runtime/General/isTransChan") == 4; }));
    EXPECT_EQ(rootInt("Programm/Configuration/ExternControlPanel/ComPortRecorder"), 3);
    EXPECT_EQ(intAt(4, "useTransChannel"), 1);
    ASSERT_TRUE(passUntil([&] {
        for (const oxpeer::Request& r : peer.requests())
            if (r.target == 1 && r.com == 10)
                return true;
        return false;
    })) << "no channel request";
    for (const oxpeer::Request& r : peer.requests())
        if (r.target == 1 && r.com == 10) {
            // {2133 u16 1, u16 3}: the port follows the 1.
            const std::vector<uint8_t> port = {1, 0, 3, 0};
            // Looks for the four bytes anywhere in the payload, low byte first: 1, 0 is the
            // leading 1 and 3, 0 is port 3 from TransChanComPort.
            EXPECT_NE(std::search(r.payload.begin(), r.payload.end(), port.begin(), port.end()), r.payload.end());
        }
    // Relay 2 of the description sits in item 1, which RelayOnConnect names.
    EXPECT_EQ(thread.elements().at(4)->relayOnConnect(), 2);
    TreeLock lock(tree);
    CTreeNode* answer = split(4, "MoxialData/SerialAnswer");
    const uint8_t bytes[] = {0x55};
    // The test plays the split's serial answer itself. After the notification the node must be
    // among the observer's pending changes, which shows that the serial thread listens to this
    // split. The list is looked at before flushChanges().
    answer->setRaw(bytes, 1);
    answer->notifyChanged();
    const auto& heard = serial.observer().pending();
    EXPECT_NE(std::find(heard.begin(), heard.end(), answer), heard.end());
    tree.flushChanges();
}

TEST_F(SplitTransparentChannel, AChannelOwnedByAnotherSplitStaysThere)
{
    // Split 7 is entered as owner before split 4 connects, so split 4 finds the channel taken.
    write([&] { findNodeByPath(tree.root(), "Runtime/General/isTransChan")->setInt(7); });
    connect(4, 0, -1);
    ASSERT_TRUE(passUntil([&] { return intAt(4, "Connection/isH264") == 0 && intAt(4, "State") == 1; }));
    // Waiting for the description makes the checks below meaningful: without it, a missing channel
    // request could just mean that the split had not got far enough.
    ASSERT_TRUE(passUntil([&] {
        TreeLock lock(tree);
        return entry->findChild("TrackList")->childCount() == 3;
    }));
    EXPECT_EQ(rootInt("Runtime/General/isTransChan"), 7);
    EXPECT_EQ(intAt(4, "useTransChannel"), 0);
    for (const oxpeer::Request& r : peer.requests())
        EXPECT_FALSE(r.target == 1 && r.com == 10);
}

}  // namespace

}  // namespace split_live_test
