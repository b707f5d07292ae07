// CVMSClientCommunication against the management-server peer on loopback:
// the conversation (hello, version, client info, instance id, registration
// answer), the key exchange, registration results, values both ways, list
// items, warnings, class reset, application reports and connection results.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "NetClientTestSupport.h"
#include "core/TraceCapture.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "peers/mgmt-server/MgmtServerPeer.h"
#include "peers/mgmt-server/TreeMirror.h"
#include "support/TestSupport.h"

namespace vms_client_communication_test {

using namespace oxpeer;
using namespace netclienttest;

namespace {

// The warning cases that expect commands 13, 14 and 19 back run with these three options set. The
// one-frame test adds a fourth option through a second init().
constexpr uint32_t kDefaultOptions = CVMSClientCommunication::OptionFullRegistration |
                                     CVMSClientCommunication::OptionAlias | CVMSClientCommunication::OptionScripts;

// Each test drives the client by calling step(), directly or through until() and settle(), and
// then compares what the peer logged, what the mirror holds and what the listener recorded.
class VMSClientTest : public ::testing::Test {
protected:
    // Declaration order matters. The mirror is built on the peer and the client on the tree, so
    // both must come after what they refer to. Destruction runs in reverse, so the client goes
    // before the tree it watches.
    oxtest::TempDir dir;
    CDataTree tree;
    RecordingListener listener;
    MgmtServerPeer peer;
    TreeMirror mirror{peer};
    CVMSClientCommunication client{tree};
    // Counts refused poll steps. It is not set back within a test, so after one drop a later
    // connect() of the fixture reports failure even if the new conversation goes well.
    int drops = 0;

    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.lastError();
        init(kDefaultOptions);
    }
    // May be called again before connecting to change the options, as the one-frame test does. It
    // returns void because the ASSERT macros of GoogleTest leave the function with a plain return.
    void init(uint32_t options)
    {
        uint8_t record[CVMSClientCommunication::kRecordBytes];
        COxlenNetClient::buildApplicationRecord(record);
        ASSERT_TRUE(client.init(kScript, nullptr, 6, &listener, record, options, true, 10));
        // Ties the client to a settings file inside the temporary directory. The plain
        // conversation test later looks for the instance id's file under this same name.
        client.loadTreeFile(dir.file("ProgramData.bin").c_str());
    }
    // One poll step as the owner runs it: a refused step ends the
    // connection.
    void step()
    {
        if (!client.pollStep(true)) {
            ++drops;
            client.disconnect();
        }
    }
    // Advances the client with step() while waiting, so a drop during the wait is counted and
    // disconnected as well. A plain sleep would leave queued records and incoming frames
    // unhandled.
    template <class Pred>
    bool until(Pred pred, int timeoutMs = 5000)
    {
        return pollUntil([&] { step(); }, pred, timeoutMs);
    }
    // Polls a while longer (for "nothing happens" checks).
    void settle(int steps = 20)
    {
        // The absence of a message is judged by a number of steps and not by a time, so a check
        // after settle() covers what the client would do within those steps.
        for (int i = 0; i < steps; ++i)
            step();
    }
    // Filters the peer's whole log and returns copies in log order. The log spans reconnects:
    // after two encrypted connections in one test, received(4) holds two messages.
    std::vector<Message> received(int32_t command) const
    {
        std::vector<Message> out;
        for (const Message& m : peer.received())
            if (m.command == command)
                out.push_back(m);
        return out;
    }
    // Counts from the start of the test, not from the call. If three messages of a command are
    // already logged, waitFor(command) succeeds at once, and waiting for a new one needs a count
    // of 4.
    bool waitFor(int32_t command, size_t count = 1)
    {
        return until([&] { return received(command).size() >= count; });
    }
    ::testing::AssertionResult connect(bool encrypt = false)
    {
        // This result says only that the attempt was started. Refusal by the network or by the
        // conversation shows up in later poll steps.
        if (!client.connect("127.0.0.1", peer.port(), encrypt))
            return ::testing::AssertionFailure() << "connect not started";
        // A drop ends the wait too, so a refused conversation fails at once instead of using up
        // the five seconds.
        if (!until([&] {
                return (client.connectionState() & CVMSClientCommunication::StateRegistered) != 0 || drops > 0;
            }))
            return ::testing::AssertionFailure() << "no registration answer";
        // Looked at after the wait because the predicate is also true for a drop. Without this
        // check a refused connection would pass as registered.
        if (drops > 0)
            return ::testing::AssertionFailure() << "dropped";
        return ::testing::AssertionSuccess();
    }
    // Registers a node (command 7); the mirror maps it (type 4). Its new
    // remote id.
    uint64_t registerNode(const std::string& path, int type = 2)
    {
        // Taken before the request so that a second call in the same test waits for its own result
        // and is not satisfied by an earlier one.
        const size_t before = listener.registered.size();
        // EXPECT rather than ASSERT, since this function returns a value and a fatal GoogleTest
        // assertion compiles only in a void function.
        EXPECT_TRUE(client.netRegisterInstance(at(tree, path), "Oxlen", "test-host", type, ""));
        EXPECT_TRUE(until([&] { return listener.registered.size() > before; }));
        // The newest registration in the mirror belongs to this call, because the wait above has
        // already seen its result come back. Zero stands for no registration at all.
        return mirror.registrations().empty() ? 0 : mirror.registrations().back().remoteId;
    }
    void push(int32_t command, const Bytes& payload) { peer.sendFrame(command, payload); }
};

// ---- Conversation

TEST_F(VMSClientTest, PlainConversationRegistersAndKeepsTheInstanceId)
{
    ASSERT_TRUE(connect());
    // The whole list is compared, so the order counts: the instance id arrives before registration
    // is reported, and no further status may slip in between.
    EXPECT_EQ(listener.statuses, (std::vector<int>{CVMSClientCommunication::StatusConnected,
                                                   CVMSClientCommunication::StatusInstanceId,
                                                   CVMSClientCommunication::StatusRegistered}));
    ASSERT_EQ(received(2).size(), 1u);
    // The fallback 99 tells a missing chunk from a version of 0. With a fallback of 0 an absent
    // version would pass unnoticed.
    EXPECT_EQ(received(2)[0].u32(tag("VERS"), 99), 0u);
    // Without encryption no key is sent; command 4 belongs to the encrypted conversation, where it
    // is sent and command 2 is not.
    EXPECT_EQ(received(4).size(), 0u);

    const auto info = received(6);
    // A client without an instance id introduces itself twice: first without the id, then again
    // with the one the server has just handed out.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].text(tag("CLAS")), "Oxlen");
    EXPECT_FALSE(info[0].has(tag("INST")));
    EXPECT_EQ(info[0].text(tag("ALIA")), "test-host");
    EXPECT_EQ(info[0].u32(tag("SVER")), 6u);
    EXPECT_EQ(info[1].text(tag("INST")), "MGMT-PEER-0001");
    EXPECT_FALSE(info[0].encrypted);

    // Remote ids of new nodes carry the client id.
    EXPECT_EQ(tree.remoteIdHigh(), 0x4711);
    EXPECT_EQ(client.clientId(), 0x4711u);
    // The instance id is in the tree and in the settings file, written
    // whole and private.
    EXPECT_STREQ(at(tree, "Local/ClientInternal/InstanceID")->getText(), "MGMT-PEER-0001");
    struct stat info2{};
    ASSERT_EQ(::stat(dir.file("ProgramData.bin").c_str(), &info2), 0);
    // The mask removes the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for group and others.
    EXPECT_EQ(info2.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ProgramData.bin.tmp")));
}

TEST_F(VMSClientTest, KnownInstanceIdGoesOutInTheFirstClientInfo)
{
    // Has to happen before connect(), since the first client info already carries the id.
    client.treeSpace().setInstanceId("KNOWN-7");
    ASSERT_TRUE(connect());
    const auto info = received(6);
    // One client info is enough here. The peer has no id to assign, which the loop below confirms
    // by finding no command 18 among its messages.
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].text(tag("INST")), "KNOWN-7");
    for (const Message& m : peer.sent())
        EXPECT_NE(m.command, 18);
}

TEST_F(VMSClientTest, KeyExchangeSendsARandomKeyInTheClearThenEncrypts)
{
    Behaviour b;
    b.timeMs = 0x0123456789ABCDEFull; // the same hello time for both connections
    peer.setBehaviour(b);
    ASSERT_TRUE(connect(true));
    // Disconnects directly and not through a refused step, so drops stays 0 and the second
    // connect() can succeed.
    client.disconnect();
    ASSERT_TRUE(connect(true));

    const auto keys = received(4);
    ASSERT_EQ(keys.size(), 2u);
    // The key must travel unencrypted because the peer cannot decrypt anything before it has it.
    // Both messages must carry exactly 32 bytes.
    for (const Message& m : keys) {
        EXPECT_FALSE(m.encrypted);
        ASSERT_NE(m.find(tag("RKEY")), nullptr);
        EXPECT_EQ(m.find(tag("RKEY"))->data.size(), 32u);
    }
    // Not derived from the hello's time: two connections, two keys.
    EXPECT_NE(keys[0].find(tag("RKEY"))->data, keys[1].find(tag("RKEY"))->data);
    // In the encrypted conversation the key message takes the place of the plain version request,
    // so command 2 does not appear on either connection.
    EXPECT_EQ(received(2).size(), 0u);
    for (const Message& m : received(6))
        EXPECT_TRUE(m.encrypted);
    EXPECT_TRUE(client.channel().isEncrypted());
}

struct RefusalCase {
    const char* name;
    const char* serverClass;
    uint32_t version;
    // 0 means the hello itself is refused and nothing is answered; 2 means the version request
    // still goes out and the server's version is what ends the connection.
    int32_t lastAnswer; // the last command the client sends before it drops
};

// The server class is checked when the hello arrives and the version one exchange later, so the
// cases differ in how far the conversation gets before the drop.
class VMSClientRefusal : public VMSClientTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VMSClientRefusal, DropsTheConnection)
{
    const RefusalCase& c = GetParam();
    Behaviour b;
    b.serverClass = c.serverClass;
    peer.setBehaviour(b);
    // Takes over the version answer alone and passes other commands on to the mirror, so the rest
    // of the server behaves as usual and the refusal can be traced to the value under test.
    peer.setHandler([&](const Message& m, ServerReply& r) {
        if (m.command != 2)
            return mirror.handle(m, r);
        r.frame(3, ChunkWriter().u32(tag("VERS"), c.version).u32(tag("CLID"), 9).data());
        return true;
    });
    // Goes to the client directly, because the fixture's connect() would treat the expected drop
    // as a failure.
    ASSERT_TRUE(client.connect("127.0.0.1", peer.port(), false));
    ASSERT_TRUE(until([&] { return drops > 0; }));
    EXPECT_EQ(client.connectionState(), 0u);
    // For the two class cases the count is 0, since lastAnswer is 0. For VersionAboveZero it is 1:
    // the request went out and the answer of 1 was refused.
    EXPECT_EQ(received(2).size(), c.lastAnswer >= 2 ? 1u : 0u);
    EXPECT_EQ(received(6).size(), 0u);
}

// The class name is compared with regard to case: "Server" is refused just like "client". Any
// version above the client's own 0 is refused as well; the case uses 1.
INSTANTIATE_TEST_SUITE_P(Hello, VMSClientRefusal,
                         ::testing::Values(RefusalCase{"ClassNotServer", "client", 0, 0},
                                           RefusalCase{"ClassCase", "Server", 0, 0},
                                           RefusalCase{"VersionAboveZero", "server", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
    int32_t command;
    // Tells whether the drop leaves a trace line. The connection ends in both cases, so the trace
    // is the only difference the test sees.
    bool traced;
};

class VMSClientForeignCommand : public VMSClientTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(VMSClientForeignCommand, DropsTheConnection)
{
    // Must exist before the command is pushed, or the line would be written without being
    // captured.
    TraceCapture trace;
    ASSERT_TRUE(connect());
    push(GetParam().command, {});
    ASSERT_TRUE(until([&] { return drops > 0; }));
    const std::string line = "### invalid command received: " + std::to_string(GetParam().command);
    EXPECT_EQ(trace.count(line), GetParam().traced ? 1 : 0);
}

// 27, 0 and -1 are traced as invalid, while 5, 2 and 26 end the connection without that line. 2
// and 26 are commands the client itself sends in other tests. The names go through a helper
// because a test name may not contain the minus sign of -1.
INSTANTIATE_TEST_SUITE_P(Commands, VMSClientForeignCommand,
                         ::testing::Values(CommandCase{27, true}, CommandCase{0, true}, CommandCase{-1, true},
                                           CommandCase{5, false}, CommandCase{2, false}, CommandCase{26, false}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("command", c.command); });

TEST_F(VMSClientTest, OneFramePerStepLeavesTheSecondFrameForTheNextStep)
{
    // Repeats the setup while no connection exists yet, so the extra option is in force from the
    // first frame on.
    init(kDefaultOptions | CVMSClientCommunication::OptionOneFramePerStep);
    ASSERT_TRUE(connect());
    const uint64_t count = remoteIdOf(tree, "Local/Values/Count");
    const uint64_t level = remoteIdOf(tree, "Global/Persistent/Level");
    // Both frames in one write, so they arrive together.
    Bytes both = MgmtServerPeer::plainFrame(9, treemsg::values({{count, treemsg::int32Value(11)}}));
    const Bytes second = MgmtServerPeer::plainFrame(9, treemsg::values({{level, treemsg::int32Value(22)}}));
    both.insert(both.end(), second.begin(), second.end());
    peer.sendRaw(both);
    ASSERT_TRUE(until([&] { return at(tree, "Local/Values/Count")->getInt() == 11; }));
    // Relies on no further step having run since Count became 11. Level still has its starting
    // value 1; if one step handled both frames, it would already be 22 here.
    EXPECT_EQ(at(tree, "Global/Persistent/Level")->getInt(), 1);
    EXPECT_TRUE(until([&] { return at(tree, "Global/Persistent/Level")->getInt() == 22; }));
}

// ---- Connection results

TEST_F(VMSClientTest, RefusedConnectReportsAndDrops)
{
    // Starting and stopping a second peer yields a port number that was just free and now has no
    // listener, so the connect is actively refused instead of timing out.
    MgmtServerPeer closed;
    ASSERT_TRUE(closed.start());
    const uint16_t port = closed.port();
    closed.stop();
    // Starting the attempt succeeds even though nobody listens; the refusal comes out of a later
    // poll step.
    ASSERT_TRUE(client.connect("127.0.0.1", port, false));
    ASSERT_TRUE(until([&] { return drops > 0; }));
    // The refusal is the sole status. In particular, no connected status comes before it.
    EXPECT_EQ(listener.statuses, (std::vector<int>{CVMSClientCommunication::StatusRefused}));
}

TEST_F(VMSClientTest, ServerCloseReportsABrokenConnection)
{
    ASSERT_TRUE(connect());
    peer.closeConnection();
    ASSERT_TRUE(until([&] { return drops > 0; }));
    EXPECT_EQ(listener.statuses.back(), CVMSClientCommunication::StatusBroken);
    // The owner's disconnect also ends the client's watches.
    EXPECT_FALSE(tree.isInterface(&client));
}

// ---- Registration results

TEST_F(VMSClientTest, RegistrationResultMapsSpacePathsAndSkipsMissingFolders)
{
    ASSERT_TRUE(connect());
    // Remote ids have two 32-bit halves. This sets the upper half to 0x5EED, and the entries below
    // fill the lower half with 1 to 4.
    const uint64_t high = 0x5EEDull << 32;
    // The paths are relative to Instance/Runtime, where the lookups below find the nodes. Four
    // entries go out and three ids come back: the third has no folder to live in and is left out
    // without spoiling the fourth.
    push(8, treemsg::registration(3, {
                                         {"Cameras/cam1", std::nullopt, high | 1, 0, 0},
                                         {"Cameras/cam1/Title", treemsg::textValue("Door"), high | 2, 0, 0},
                                         {"Missing/Value", treemsg::int32Value(1), high | 3, 0, 0},
                                         {"Fixed/Value", Bytes{1, 2, 3}, high | 4, 0, 0},
                                     }));
    ASSERT_TRUE(until([&] { return !listener.registered.empty(); }));

    CTreeNode* item = at(tree, "Instance/Runtime/Cameras/cam1");
    CTreeNode* title = at(tree, "Instance/Runtime/Cameras/cam1/Title");
    CTreeNode* fixed = at(tree, "Instance/Runtime/Fixed/Value");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(listener.registered[0].first, 3);
    // The ids follow the order of the entries in the message, with the skipped one leaving no gap.
    EXPECT_EQ(listener.registered[0].second, (std::vector<int32_t>{item->id(), title->id(), fixed->id()}));
    EXPECT_EQ(item->remoteId(), static_cast<int64_t>(high | 1));
    EXPECT_TRUE(item->templateFlag());
    EXPECT_STREQ(title->getText(), "Door");
    // Three bytes do not fit an integer: mapped, value kept.
    EXPECT_EQ(fixed->remoteId(), static_cast<int64_t>(high | 4));
    EXPECT_EQ(fixed->getInt(), 0);
    // The skipped entry must not leave a mapping behind. The arguments are the lower and upper
    // half of its remote id, 3 and 0x5EED.
    EXPECT_EQ(tree.findRange(3, 0x5EED), nullptr);

    // Held for the rest of the test because the observer entries are read through a reference into
    // the tree's own storage.
    TreeLock lock(tree);
    ASSERT_EQ(title->observerEntries().size(), 1u);
    const CTreeObserverEntry& entry = title->observerEntries()[0];
    EXPECT_EQ(entry.observer, &client);
    EXPECT_EQ(entry.mode, 1);
    EXPECT_EQ(entry.rootId, 3);
    EXPECT_EQ(entry.depth, 3);
}

TEST_F(VMSClientTest, NodeRegistrationMapsByLocalIdAndTakesTheServerValue)
{
    ASSERT_TRUE(connect());
    CTreeNode* count = at(tree, "Local/Values/Count");
    // Here the entries name nodes by local id. The first hits Count; the second asks for 999999,
    // which matches no node, so the report to the listener contains one id.
    push(8, treemsg::registration(4, {{"", treemsg::int32Value(42), 0x77, static_cast<uint32_t>(count->id()), 0},
                                      {"", treemsg::int32Value(1), 0x78, 999999, 0}}));
    ASSERT_TRUE(until([&] { return !listener.registered.empty(); }));
    EXPECT_EQ(listener.registered[0], (std::pair<int, std::vector<int32_t>>{4, {count->id()}}));
    EXPECT_EQ(count->getInt(), 42);
    EXPECT_EQ(count->remoteId(), 0x77);
    TreeLock lock(tree);
    ASSERT_EQ(count->observerEntries().size(), 1u);
    // Mode 2 with the node as its own root, unlike the path-based result above, which watches with
    // mode 1 and a root id of 3.
    EXPECT_EQ(count->observerEntries()[0].mode, 2);
    EXPECT_EQ(count->observerEntries()[0].rootId, count->id());
}

// ---- Values from the server

struct ValueCase {
    const char* name;
    const char* path;
    Bytes bytes;
    // When false, the node must keep its old bytes and its observer must hear nothing, yet the
    // connection stays up.
    bool stored;
};

class VMSClientValue : public VMSClientTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(VMSClientValue, IsWrittenOnlyWhenItFitsTheNode)
{
    const ValueCase& c = GetParam();
    ASSERT_TRUE(connect());
    CTreeNode* node = at(tree, c.path);
    ASSERT_NE(node, nullptr);
    RecordingObserver watcher;
    Bytes before;
    {
        TreeLock lock(tree);
        tree.attachObserver(node, &watcher, false, nullptr, "watcher");
        // Copies the bytes out under the lock, since value() points into the node and the push
        // below may change them.
        before.assign(node->value(), node->value() + node->valueLength());
    }
    // A second value behind it shows the message was handled.
    push(9, treemsg::values({{static_cast<uint64_t>(node->remoteId()), c.bytes},
                             {remoteIdOf(tree, "Global/Persistent/Level"), treemsg::int32Value(77)}}));
    // Both values travel in one message with Level last, so 77 in Level means the value under test
    // has been dealt with, whether it was stored or skipped.
    ASSERT_TRUE(until([&] { return at(tree, "Global/Persistent/Level")->getInt() == 77; }));
    EXPECT_EQ(drops, 0);
    TreeLock lock(tree);
    const Bytes after(node->value(), node->value() + node->valueLength());
    EXPECT_EQ(after, c.stored ? c.bytes : before);
    EXPECT_EQ(watcher.deliveries, c.stored ? 1 : 0);
    // The watcher is a local object and the tree belongs to the fixture, which outlives the test
    // body. Left attached, the tree would keep a pointer to a destroyed object.
    tree.removeInterface(&watcher);
}

// Fixed-size kinds need their exact length: four bytes for an integer, so three and five are
// refused, and eight for the 64-bit kind. Text needs its closing zero, so a lone zero is valid and
// no bytes at all is not. Raw data takes any length including none, and a folder takes no value.
// The double's bytes are 1.0 in little-endian order.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VMSClientValue,
    ::testing::Values(ValueCase{"Integer", "Local/Values/Count", {9, 0, 0, 0}, true},
                      ValueCase{"IntegerShort", "Local/Values/Count", {9, 0, 0}, false},
                      ValueCase{"IntegerLong", "Local/Values/Count", {9, 0, 0, 0, 0}, false},
                      ValueCase{"Text", "Local/Values/Text", {'a', 'b', 0}, true},
                      ValueCase{"TextWithoutNul", "Local/Values/Text", {'a', 'b'}, false},
                      ValueCase{"TextEmptyBytes", "Local/Values/Text", {}, false},
                      ValueCase{"TextOnlyNul", "Local/Values/Text", {0}, true},
                      ValueCase{"Int64", "Local/Values/Big", {1, 2, 3, 4, 5, 6, 7, 8}, true},
                      ValueCase{"Int64Short", "Local/Values/Big", {1, 2, 3, 4}, false},
                      ValueCase{"Double", "Local/Values/Ratio", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, true},
                      ValueCase{"RawEmpty", "Local/Values/Blob", {}, true},
                      ValueCase{"RawAny", "Local/Values/Blob", {1, 2, 3, 4, 5}, true},
                      ValueCase{"Folder", "Local/Values", {1, 2, 3, 4}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VMSClientTest, UnknownRemoteIdsAreSkipped)
{
    ASSERT_TRUE(connect());
    // The unknown id comes first on purpose: Count reaches 6 only if the client steps over the bad
    // entry and carries on with the rest of the message.
    push(9, treemsg::values({{0x123456789ull, treemsg::int32Value(5)},
                             {remoteIdOf(tree, "Local/Values/Count"), treemsg::int32Value(6)}}));
    ASSERT_TRUE(until([&] { return at(tree, "Local/Values/Count")->getInt() == 6; }));
    EXPECT_EQ(drops, 0);
}

// ---- Values to the server

TEST_F(VMSClientTest, ChangesOfOneFlushGoOutAsOneMessage)
{
    ASSERT_TRUE(connect());
    registerNode("Local/Values");
    // Earlier value messages, such as those a registration may cause, are counted out so that the
    // wait below needs a new one.
    const size_t before = received(9).size();
    {
        TreeLock lock(tree);
        at(tree, "Local/Values/Count")->setIntNotify(12);
        at(tree, "Local/Values/Text")->setTextNotify("hello");
        tree.flushChanges();
    }
    // Checked before any step runs. The two changes share one record because the queue grows per
    // flush and not per changed value.
    EXPECT_EQ(client.queuedRecords(), 1u);
    ASSERT_TRUE(waitFor(9, before + 1));
    // Takes a copy, because received() returns a temporary vector that is gone at the end of this
    // statement; a reference to its last element would dangle.
    const Message m = received(9).back();
    EXPECT_EQ(std::count_if(m.chunks.begin(), m.chunks.end(), [](const Chunk& c) { return c.tag == tag("DATA"); }),
              2);
    EXPECT_EQ(mirror.value(remoteIdOf(tree, "Local/Values/Count")), treemsg::int32Value(12));
    EXPECT_EQ(mirror.value(remoteIdOf(tree, "Local/Values/Text")), treemsg::textValue("hello"));
}

TEST_F(VMSClientTest, ChangesFromAnotherThreadGoThroughTheQueue)
{
    ASSERT_TRUE(connect());
    registerNode("Local/Values");
    const uint64_t count = remoteIdOf(tree, "Local/Values/Count");
    auto write = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            // Locked anew for each value, so the polling thread can take its turn between two
            // writes.
            TreeLock lock(tree);
            at(tree, "Local/Values/Count")->setIntNotify(i);
            tree.flushChanges();
        }
    };
    // One record per flush waits for the polling thread.
    std::thread(write, 1, 20).join();
    // The writer has been joined and nothing has polled yet, so the count is exact: twenty
    // flushes, twenty records.
    EXPECT_EQ(client.queuedRecords(), 20u);
    ASSERT_TRUE(until([&] { return mirror.value(count) == treemsg::int32Value(20); }));
    EXPECT_EQ(client.queuedRecords(), 0u);

    // Writer and poller at the same time.
    std::thread writer(write, 21, 300);
    // The result is stored and judged only after the join. A fatal assertion at this point would
    // leave the test while the thread is still joinable, and its destructor would then terminate
    // the process.
    const bool arrived = until([&] { return mirror.value(count) == treemsg::int32Value(300); }, 10000);
    writer.join();
    EXPECT_TRUE(arrived);
}

TEST_F(VMSClientTest, ServerValuesAreNotSentBack)
{
    ASSERT_TRUE(connect());
    // Without the registration the client would have no reason to send changes of this node, and
    // the test would pass for the wrong cause.
    const uint64_t values = registerNode("Local/Values");
    ASSERT_NE(values, 0u);
    const uint64_t count = remoteIdOf(tree, "Local/Values/Count");
    const size_t before = received(9).size();
    mirror.setValues({{count, treemsg::int32Value(31)}});
    ASSERT_TRUE(until([&] { return at(tree, "Local/Values/Count")->getInt() == 31; }));
    // An echo would be sent in a later step than the one that stored 31, so the count is compared
    // after some more polling.
    settle();
    EXPECT_EQ(received(9).size(), before);
}

// ---- List items

TEST_F(VMSClientTest, ServerCreatesAndDeletesListItems)
{
    ASSERT_TRUE(connect());
    const uint64_t cameras = registerNode("Instance/Runtime/Cameras", 3);
    // The server picks the id for the new item, and the item must take over exactly this number.
    const uint64_t itemId = (0x5EEDull << 32) | 0x9000;
    push(11, treemsg::childCreated(cameras, itemId, "cam7"));
    ASSERT_TRUE(until([&] { return at(tree, "Instance/Runtime/Cameras/cam7") != nullptr; }));
    CTreeNode* item = at(tree, "Instance/Runtime/Cameras/cam7");
    // The message names the item alone. Its Title child comes along with it and has to be watched
    // too, or the later text change would not reach the server.
    CTreeNode* title = at(tree, "Instance/Runtime/Cameras/cam7/Title");
    EXPECT_EQ(item->remoteId(), static_cast<int64_t>(itemId));
    {
        TreeLock lock(tree);
        EXPECT_TRUE(item->templateFlag());
        EXPECT_TRUE(title->templateFlag());
        EXPECT_TRUE(title->hasObserver(&client));
    }
    EXPECT_TRUE(mirror.listChanges().empty()); // not echoed

    // Its values now travel to the server.
    {
        TreeLock lock(tree);
        title->setTextNotify("Gate");
        tree.flushChanges();
    }
    ASSERT_TRUE(until([&] { return mirror.value(static_cast<uint64_t>(title->remoteId())) ==
                                   treemsg::textValue("Gate"); }));

    push(12, treemsg::childDeleted(itemId));
    // From here on item and title must not be used, since their nodes have left the tree.
    ASSERT_TRUE(until([&] { return at(tree, "Instance/Runtime/Cameras/cam7") == nullptr; }));
    settle(5);
    EXPECT_TRUE(mirror.listChanges().empty());
    EXPECT_EQ(drops, 0);
}

TEST_F(VMSClientTest, ListMessagesThatChangeNothingSucceed)
{
    ASSERT_TRUE(connect());
    const uint64_t cameras = registerNode("Instance/Runtime/Cameras", 3);
    // A remote id with all bits set creates no item.
    push(11, treemsg::childCreated(cameras, ~0ull, "nothing"));
    push(12, treemsg::childDeleted(remoteIdOf(tree, "Instance/Runtime/Fixed/Value"))); // not a list item
    push(12, treemsg::childDeleted(0xABCDEFull));                                       // unknown
    // Serves as the end marker. Messages are handled in order, so once "late" exists the three
    // before it have been taken without ending the connection.
    push(11, treemsg::childCreated(cameras, 0x5EED00009100ull, "late"));
    ASSERT_TRUE(until([&] { return at(tree, "Instance/Runtime/Cameras/late") != nullptr; }));
    EXPECT_EQ(at(tree, "Instance/Runtime/Cameras/nothing"), nullptr);
    EXPECT_NE(at(tree, "Instance/Runtime/Fixed/Value"), nullptr);
    EXPECT_EQ(drops, 0);
}

TEST_F(VMSClientTest, LocalListItemsAreReportedToTheServer)
{
    ASSERT_TRUE(connect());
    const uint64_t cameras = registerNode("Instance/Runtime/Cameras", 3);
    CTreeNode* item = nullptr;
    {
        TreeLock lock(tree);
        item = tree.createChild(at(tree, "Instance/Runtime/Cameras"), "local1");
    }
    ASSERT_NE(item, nullptr);
    // Read while the item still exists, because it is needed again for the comparison after the
    // removal. The id is present as soon as the child is created, before the server has heard of
    // it.
    const uint64_t itemId = static_cast<uint64_t>(item->remoteId());
    ASSERT_TRUE(until([&] { return mirror.listChanges().size() == 1; }));
    EXPECT_TRUE(mirror.listChanges()[0].created);
    EXPECT_EQ(mirror.listChanges()[0].parentId, cameras);
    EXPECT_EQ(mirror.listChanges()[0].remoteId, itemId);
    EXPECT_EQ(mirror.listChanges()[0].name, "local1");
    {
        TreeLock lock(tree);
        at(tree, "Instance/Runtime/Cameras")->removeChild(item);
    }
    ASSERT_TRUE(until([&] { return mirror.listChanges().size() == 2; }));
    // The deletion is identified by the remote id, which has to match the one reported at
    // creation.
    EXPECT_FALSE(mirror.listChanges()[1].created);
    EXPECT_EQ(mirror.listChanges()[1].remoteId, itemId);
}

// ---- Server notices

struct WarningCase {
    const char* name;
    uint32_t warning;
    bool withService;
    int code;         // -1: none
    // The command the client sends back for the warning. With neither a reply nor a drop expected,
    // the test checks that the peer receives nothing at all.
    int32_t reply;    // 0: none
    bool drops;
};

class VMSClientWarning : public VMSClientTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(VMSClientWarning, IsAnsweredByTheOptions)
{
    const WarningCase& c = GetParam();
    // Added before connecting, since the client announces its services right after it is
    // registered.
    client.services().push_back({"Archive", "script", 3, 4});
    ASSERT_TRUE(connect());
    // Without this wait the announcement could arrive after sentBefore is taken and be mistaken
    // for a reply to the warning.
    ASSERT_TRUE(waitFor(25)); // the service announced after the registration
    const size_t statuses = listener.statuses.size();
    const size_t sentBefore = peer.received().size();
    push(16, treemsg::warning(c.warning, c.withService ? "Archive" : "Missing", 4));
    if (c.drops) {
        ASSERT_TRUE(until([&] { return drops > 0; }));
    } else if (c.reply != 0) {
        ASSERT_TRUE(waitFor(c.reply));
    } else {
        // With no reply to wait for, the new status shows that the warning was handled. The extra
        // steps then give an unwanted reply the chance to appear.
        ASSERT_TRUE(until([&] { return listener.statuses.size() > statuses; }));
        settle(5);
        EXPECT_EQ(peer.received().size(), sentBefore) << MgmtServerPeer::describe(peer.received().back());
    }
    if (c.code >= 0) {
        ASSERT_GT(listener.statuses.size(), statuses);
        // The size noted before the push is the index of the first status added afterwards, so
        // this checks the first reaction and not the latest.
        EXPECT_EQ(listener.statuses[statuses], c.code);
    }
    if (c.reply == 13) {
        const Message m = received(13).back();
        EXPECT_EQ(m.text(tag("CLAS")), "Oxlen");
        ASSERT_NE(m.find(tag("AINF")), nullptr);
        EXPECT_EQ(m.find(tag("AINF"))->data.size(), 208u);
        EXPECT_EQ(std::count_if(m.chunks.begin(), m.chunks.end(), [](const Chunk& k) { return k.tag == tag("TREE"); }),
                  4);
        EXPECT_EQ(m.u32(tag("SVER")), 6u);
    } else if (c.reply == 19) {
        const Message m = received(19).back();
        EXPECT_NE(m.text(tag("TREE")).find("\"Level\""), std::string::npos) << m.text(tag("TREE"));
    } else if (c.reply == 14) {
        EXPECT_EQ(received(14).back().text(tag("ALIA")), "test-host");
    } else if (c.reply == 26) {
        const Message m = received(26).back();
        EXPECT_EQ(m.text(tag("ASNM")), "Archive");
        EXPECT_EQ(m.text(tag("ASSC")), "script");
        EXPECT_EQ(m.u32(tag("ASVS")), 3u);
        EXPECT_EQ(m.u32(tag("ASRT")), 4u);
    }
    // These two warnings reach the listener as messages and not as statuses: 5 as code 16, 6 as
    // code 17. For 5 that holds although the connection is dropped.
    if (c.warning == 5 || c.warning == 6) {
        ASSERT_EQ(listener.messages.size(), 1u);
        EXPECT_EQ(std::get<0>(listener.messages[0]), c.warning == 5 ? 16 : 17);
    }
}

// Warnings 0 to 2 give a status and a reply, 3 and 4 a status alone. 6 names the known service and
// is answered with its announcement; 5 names a service the client does not have and ends the
// connection, as does the undefined 7.
INSTANTIATE_TEST_SUITE_P(Warnings, VMSClientWarning,
                         ::testing::Values(WarningCase{"FullRegistration", 0, false, 1, 13, false},
                                           WarningCase{"Alias", 1, false, 2, 14, false},
                                           WarningCase{"Scripts", 2, false, 5, 19, false},
                                           WarningCase{"NoApplication", 3, false, 13, 0, false},
                                           WarningCase{"InvalidRegistration", 4, false, 14, 0, false},
                                           WarningCase{"KnownService", 6, true, -1, 26, false},
                                           WarningCase{"UnknownService", 5, false, -1, 0, true},
                                           WarningCase{"UnknownWarning", 7, false, -1, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VMSClientTest, ClientPresentAsksForTheAlias)
{
    ASSERT_TRUE(connect());
    // Leads to the same reaction as warning 1: the alias is wanted, and the client sends it with
    // command 14.
    push(17, treemsg::clientPresent("other"));
    ASSERT_TRUE(waitFor(14));
    EXPECT_EQ(listener.statuses.back(), CVMSClientCommunication::StatusAliasWanted);
}

TEST_F(VMSClientTest, RegistrationAnswersOtherThanGood)
{
    client.services().push_back({"Archive", "script", 3, 4});
    peer.setHandler([&](const Message& m, ServerReply& r) {
        // Matches the second client info only. The first has no instance id yet and goes to the
        // mirror, which answers it in the usual way.
        if (m.command == 6 && m.has(tag("INST"))) {
            // Two answers to one request: the first reports a problem with a service, the second
            // accepts. The client must survive the first, or connect() would see a drop.
            r.frame(15, treemsg::registrationAnswer(1, "Archive", 4));
            r.frame(15, treemsg::registrationAnswer(0));
            return true;
        }
        return mirror.handle(m, r);
    });
    ASSERT_TRUE(connect());
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0], (std::tuple<int, std::string, int>{15, "Archive", 4}));
    // Once accepted, the services are announced.
    ASSERT_TRUE(waitFor(25));
    EXPECT_EQ(received(25)[0].text(tag("ASNM")), "Archive");
}

TEST_F(VMSClientTest, ClassResetReleasesEveryRegisteredNode)
{
    ASSERT_TRUE(connect());
    registerNode("Local/Values");
    const size_t infos = received(6).size();
    // A reset for another class comes first and must have no effect; if it did, the releases
    // counted below would no longer be six.
    push(21, treemsg::classReset("Other"));
    push(21, treemsg::classReset("Oxlen"));
    // The new client info follows the releases, so once it has arrived the log of command 10 is
    // complete and can be read without a further wait.
    ASSERT_TRUE(waitFor(6, infos + 1));
    std::set<uint64_t> released;
    for (const Message& m : received(10))
        released.insert(m.u64(tag("RGID")));
    // Values and its five values, each once.
    EXPECT_EQ(released.size(), 6u);
    // The set above shows six different nodes and this count shows six messages, so together they
    // rule out a node being released twice.
    EXPECT_EQ(received(10).size(), 6u);
    EXPECT_TRUE(released.count(remoteIdOf(tree, "Local/Values/Count")));
    EXPECT_FALSE(at(tree, "Local/Values/Count")->hasObserver(&client));
}

TEST_F(VMSClientTest, ReleasedNodeLosesItsWatchAndReportsOnRequest)
{
    ASSERT_TRUE(connect());
    const uint64_t values = registerNode("Local/Values");
    // The same node is released twice, first without and then with a request for a report. A
    // single removal status at the end shows that the first stayed silent and that the second was
    // reported although the watch was already gone.
    push(10, treemsg::release(values, 0));
    push(10, treemsg::release(values, 1));
    ASSERT_TRUE(until([&] { return listener.statuses.back() == CVMSClientCommunication::StatusNodeRemoved; }));
    TreeLock lock(tree);
    EXPECT_FALSE(at(tree, "Local/Values")->hasObserver(&client));
    EXPECT_FALSE(at(tree, "Local/Values")->templateFlag());
    EXPECT_EQ(std::count(listener.statuses.begin(), listener.statuses.end(),
                         CVMSClientCommunication::StatusNodeRemoved),
              1);
}

TEST_F(VMSClientTest, RenumberGivesTheNodeItsNewRemoteId)
{
    ASSERT_TRUE(connect());
    // The old number is kept so that the test can show it no longer leads to a node once the new
    // one is in place.
    const uint64_t old = remoteIdOf(tree, "Local/Values/Big");
    push(20, treemsg::renumber(old, 0x0000111100002222ull));
    ASSERT_TRUE(until([&] { return remoteIdOf(tree, "Local/Values/Big") == 0x0000111100002222ull; }));
    // The 64-bit id is split for the lookup, lower half first and upper half second.
    EXPECT_EQ(tree.findRange(static_cast<int32_t>(old), static_cast<int32_t>(old >> 32)), nullptr);
    EXPECT_TRUE(at(tree, "Local/Values/Big")->templateFlag());
}

TEST_F(VMSClientTest, ApplicationReportsReachTheListenerInMessageOrder)
{
    ASSERT_TRUE(connect());
    // Nine entries go in over the three messages and seven reports are expected. Within one
    // message the present applications are reported before those that have gone.
    push(23, treemsg::applications("Viewer", {"a1", "a2"}, {{"Backup", "b1"}, {"Backup", ""}}, {{"Backup", "b2"}}));
    push(24, treemsg::applicationChanges({{"Viewer", "a3"}}, {{"Viewer", "a1"}, {"", "x"}}));
    push(24, treemsg::ownedNodes(false, {"Backup", "b1"}, {0x10, 0x11}));
    // Waits for at least seven, while the comparison below demands exactly these seven in this
    // order.
    ASSERT_TRUE(until([&] { return listener.applications.size() >= 7; }));
    using A = RecordingListener::Application;
    EXPECT_EQ(listener.applications, (std::vector<A>{
                                         {true, "Viewer", "a1", {}, false},
                                         {true, "Viewer", "a2", {}, false},
                                         {true, "Backup", "b1", {}, false},
                                         {false, "Backup", "b2", {}, false},
                                         {true, "Viewer", "a3", {}, false},
                                         {false, "Viewer", "a1", {}, false},
                                         {false, "Backup", "b1", {0x10, 0x11}, true},
                                     }));
    EXPECT_EQ(drops, 0);
}

TEST_F(VMSClientTest, CutShortChunksRefuseTheMessage)
{
    ASSERT_TRUE(connect());
    Bytes payload = treemsg::values({{remoteIdOf(tree, "Local/Values/Count"), treemsg::int32Value(3)}});
    // Taking off two bytes leaves the last chunk incomplete. This differs from a whole chunk of
    // the wrong length, which is skipped with the connection kept: here the message itself cannot
    // be read, so the connection ends.
    payload.resize(payload.size() - 2);
    push(9, payload);
    ASSERT_TRUE(until([&] { return drops > 0; }));
    // 5 is the starting value of Count. Nothing from the damaged message may have reached the
    // tree.
    EXPECT_EQ(at(tree, "Local/Values/Count")->getInt(), 5);
}

} // namespace

}  // namespace vms_client_communication_test
