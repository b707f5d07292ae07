// COxlenNetClient over the built-in settings tree against the management-
// server peer: the "server" option, connecting and reconnecting, status
// texts, path registrations, values both ways, backup applications, save
// requests, and other sockets served by the same poll.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "NetClientTestSupport.h"
#include "core/data/ByteStream.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "lib_communication/net/BaseSocket.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "peers/mgmt-server/MgmtServerPeer.h"
#include "peers/mgmt-server/TreeMirror.h"
#include "support/TestSupport.h"

namespace net_client_test {

using namespace oxpeer;
using namespace netclienttest;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the network client against a management-server peer in the same program and checks both
// ends. A test writes settings into the tree, drives the client by calling process() over and
// over, and then looks at the tree, the recorded status texts and what the peer received. The
// fixture starts the peer and loads the tree before each test; connect() then takes the client to
// a registered state. Tree access is wrapped in a TreeLock, which is given up before process() is
// called again. Timing tests shorten the reconnect delay and compare against a steady clock.
int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The texts a node took, one per delivery.
class TextRecorder : public CTreeObserver {
public:
    // Kept in order of arrival, so a test can check which text came first and also that none came
    // at all.
    std::vector<std::string> texts;
    void valuesChanged() override
    {
        for (const CTreeNode* n : pending())
            texts.push_back(n->getText());
    }
};

// The command line for one test.
class ScopedOptions {
public:
    // The parser is one object for the whole program, so it is cleared before parsing and again at
    // the end. Otherwise an option would leak into the next test or the next pass of a loop.
    explicit ScopedOptions(const char* text)
    {
        COptionParser::instance().clear();
        COptionParser::instance().parse(text);
    }
    ~ScopedOptions() { COptionParser::instance().clear(); }
};

// Members are destroyed in reverse order: the client goes before the tree it works on, and the
// mirror before its peer. The status recorder goes first of all, which is why TearDown has to take
// it off the tree.
class NetClientTest : public ::testing::Test {
protected:
    oxtest::TempDir dir;
    CDataTree tree;
    MgmtServerPeer peer;
    TreeMirror mirror{peer};
    COxlenNetClient net{tree};
    TextRecorder statusTexts;

    void SetUp() override
    {
        // The peer must be listening before a test asks for its port.
        ASSERT_TRUE(peer.start()) << peer.lastError();
        build(net, tree);
        TreeLock lock(tree);
        tree.attachObserver(at(tree, "Runtime/General/VMS/Status"), &statusTexts, false, nullptr, "status");
    }
    void TearDown() override
    {
        TreeLock lock(tree);
        tree.removeInterface(&statusTexts);
    }
    // Loads from the test's own directory. Nothing has been saved there at first, so loadTree()
    // has to succeed without a file. A failed assertion here leaves only this helper, not the test
    // that called it.
    void build(COxlenNetClient& client, CDataTree& t)
    {
        (void)t;
        const std::string script(ox::builtInTreeScript());
        ASSERT_TRUE(client.init(script.c_str(), nullptr));
        ASSERT_TRUE(client.loadTree(dir.file("ProgramData.bin").c_str()));
    }
    // Gives the client a process() pass as the step of the wait. The predicate takes the tree lock
    // by itself where it needs it, so the caller must not hold one across the wait.
    template <class Pred>
    bool until(Pred pred, int timeoutMs = 5000)
    {
        return pollUntil([&] { net.process(); }, pred, timeoutMs);
    }
    // For checks that something did not happen: there is no condition to wait for, so the client
    // just gets a fixed number of passes to do it in.
    void settle(int passes = 10)
    {
        for (int i = 0; i < passes; ++i)
            net.process();
    }
    // Writes the server settings as a window would.
    void setServer(const char* ip, int port, int connect)
    {
        TreeLock lock(tree);
        at(tree, "Local/Server/iPort")->setIntNotify(port);
        if (ip != nullptr)
            at(tree, "Local/Server/IP")->setTextNotify(ip);
        // Written after the port and address it applies to. A null ip leaves the stored address as
        // it was, which lets a test switch the connection off and on again.
        at(tree, "Local/Server/Connect")->setIntNotify(connect);
        tree.flushChanges();
    }
    int value(const char* path)
    {
        TreeLock lock(tree);
        return at(tree, path)->getInt();
    }
    // Returns a copy made while the lock is held, so the result stays usable after later changes
    // to the node.
    std::string text(const char* path)
    {
        TreeLock lock(tree);
        return at(tree, path)->getText();
    }
    bool registered() { return value("Runtime/General/VMS/ConnectionValid") == 1; }
    ::testing::AssertionResult connect(MgmtServerPeer& server)
    {
        // Uses an assertion result so that a failure shows the last status text, which usually
        // tells how far the connection got.
        setServer("127.0.0.1", server.port(), 1);
        if (!until([&] { return registered(); }))
            return ::testing::AssertionFailure() << "not registered; status \"" << text("Runtime/General/VMS/Status")
                                                 << "\"";
        return ::testing::AssertionSuccess();
    }
    // Counts over everything the peer has received so far, so the number never starts again after
    // a reconnect.
    size_t count(MgmtServerPeer& server, int32_t command)
    {
        size_t n = 0;
        for (const Message& m : server.received())
            n += m.command == command ? 1 : 0;
        return n;
    }
};

// The security service keeps the global rights list: the server maps the
// client's list folder and fills it; the five base rights the start made
// are replaced by the server's list.
TEST_F(NetClientTest, TheServerFillsTheGlobalRightsList)
{
    int32_t rightsId = 0;
    {
        TreeLock lock(tree);
        CTreeNode* rights = at(tree, "Programm/Security/RightsList");
        rightsId = rights->id();
        // A local entry made before connecting. It must not survive as an extra one: the final
        // list has to equal the server's exactly.
        tree.createChild(rights, "Recht - Drucken");
    }
    // Set before connecting, so the peer already has the list when the client registers.
    mirror.setMirroredList(static_cast<uint32_t>(rightsId), treemsg::allRights());
    ASSERT_TRUE(connect(peer));
    auto names = [&] {
        TreeLock lock(tree);
        std::vector<std::string> out;
        CTreeNode* rights = at(tree, "Programm/Security/RightsList");
        for (int i = 0; i < rights->childCount(); ++i)
            out.push_back(rights->item(i)->name().str());
        return out;
    };
    // Waits on the number of entries only, then compares the names. Both lists are sorted first,
    // because the order of entries is not part of this test.
    ASSERT_TRUE(until([&] { return names().size() == treemsg::allRights().size(); })) << names().size();
    std::vector<std::string> got = names();
    std::vector<std::string> want = treemsg::allRights();
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// The saved recorder entries beyond the first give way only to entries the
// server mirrors; a server that mirrors no recorder list leaves them all.
struct MirrorCase {
    const char* what;
    std::vector<std::string> mirrored; // recorder entries the server mirrors
    // The first name is the entry in first place; the others are in sorted order, as the test's
    // names() returns them.
    std::vector<std::string> kept;     // the list once the server's entries came
};

// GoogleTest finds this by argument lookup and prints the case's description in failure messages
// instead of its raw bytes.
void PrintTo(const MirrorCase& c, std::ostream* os)
{
    *os << c.what;
}

class NetClientRecorderMirror : public NetClientTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(NetClientRecorderMirror, SavedEntriesGiveWayOnlyToMirroredOnes)
{
    const MirrorCase& c = GetParam();
    int32_t listId = 0;
    int32_t rightsId = 0;
    {
        TreeLock lock(tree);
        CTreeNode* list = at(tree, "Programm/RecorderList");
        listId = list->id();
        rightsId = at(tree, "Programm/Security/RightsList")->id();
        // "Halle 1" is created first and so takes the protected first place. "Lager" and "Hof" are
        // the ones that may give way.
        for (const char* name : {"Halle 1", "Lager", "Hof"})
            tree.createChild(list, name)->findChild("Name")->setText(name);
    }
    // Mirrored in every case, also when there is no recorder list. Its arrival is the sign that
    // the server's data has come, which the first case could not see from the recorder list.
    mirror.setMirroredList(static_cast<uint32_t>(rightsId), {"Recht - Drucken"});
    for (const std::string& name : c.mirrored) {
        mirror.addMirroredValue(static_cast<uint32_t>(listId), name + "/Name", treemsg::textValue(name));
        mirror.addMirroredValue(static_cast<uint32_t>(listId), name + "/IP", treemsg::textValue("127.0.0.9"));
    }
    auto names = [&] {
        TreeLock lock(tree);
        std::vector<std::string> out;
        CTreeNode* list = at(tree, "Programm/RecorderList");
        for (int i = 0; i < list->childCount(); ++i)
            out.push_back(list->item(i)->findChild("Name")->getText());
        // Sorting starts at the second entry, so a change of the first one would still show. The
        // list must not be empty here, or begin() + 1 would be past its end.
        std::sort(out.begin() + 1, out.end());
        return out;
    };
    auto rightsCame = [&] {
        TreeLock lock(tree);
        return at(tree, "Programm/Security/RightsList")->findChild("Recht - Drucken") != nullptr;
    };
    ASSERT_TRUE(connect(peer));
    ASSERT_TRUE(until(rightsCame)) << c.what;
    // The rights entry may come before the recorder entries, so the client gets some more passes
    // before the list is compared.
    settle();
    EXPECT_EQ(names(), c.kept) << c.what;
}

// With "Halle 2" mirrored, "Lager" and "Hof" go and "Halle 1" stays. With "Lager" and "Tor"
// mirrored, only "Hof" goes. Tests are named by index because the descriptions contain spaces,
// which GoogleTest does not allow in names.
INSTANTIATE_TEST_SUITE_P(
    Lists, NetClientRecorderMirror,
    ::testing::Values(MirrorCase{"no recorder list mirrored", {}, {"Halle 1", "Hof", "Lager"}},
                      MirrorCase{"one new entry mirrored", {"Halle 2"}, {"Halle 1", "Halle 2"}},
                      MirrorCase{"a saved entry mirrored", {"Lager", "Tor"}, {"Halle 1", "Lager", "Tor"}}),
    [](const ::testing::TestParamInfo<MirrorCase>& info) { return std::to_string(info.index); });

// ---- The "server" option

struct OptionCase {
    const char* text;
    bool valid;
    // Compared by the parsing test only for valid texts. The settings test compares it for the
    // invalid one too, where the tree must hold an empty address and port 0.
    const char* address;
    int port;
};

class NetClientServerOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(NetClientServerOption, SplitsAtTheLastDot)
{
    const OptionCase& c = GetParam();
    std::string address;
    int port = 0;
    EXPECT_EQ(COxlenNetClient::parseServerOption(c.text, address, port), c.valid);
    if (c.valid) {
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, c.port);
    }
}

// The port limits are tested from both sides: 1 and 65535 pass, 0 and 65536 do not. An empty port,
// an empty address and a text without a dot are refused as well.
INSTANTIATE_TEST_SUITE_P(Texts, NetClientServerOption,
                         ::testing::Values(OptionCase{"srv01.4000", true, "srv01", 4000},
                                           OptionCase{"10.0.0.5.4000", true, "10.0.0.5", 4000},
                                           OptionCase{"127.0.0.1.65535", true, "127.0.0.1", 65535},
                                           OptionCase{"127.0.0.1.65536", false, "", 0},
                                           OptionCase{"host.1", true, "host", 1},
                                           OptionCase{"host.0", false, "", 0},
                                           OptionCase{"host.12ab", false, "", 0},  // trailing junk
                                           OptionCase{"host.", false, "", 0},
                                           OptionCase{".4000", false, "", 0},
                                           OptionCase{"host", false, "", 0},
                                           OptionCase{"", false, "", 0}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(info.index, c.text); });

TEST_F(NetClientTest, ServerOptionFillsTheServerSettings)
{
    for (const OptionCase& c : {OptionCase{"/server:srv01.4000", true, "srv01", 4000},
                                OptionCase{"/server:10.0.0.5.4000", true, "10.0.0.5", 4000},
                                OptionCase{"/server:nodot", false, "", 0}}) {
        SCOPED_TRACE(c.text);
        // Must be in place before the client is built, since the settings are checked right after
        // loading, without a process() pass. Each round has its own tree, so no address is left
        // over from the round before.
        ScopedOptions options(c.text);
        CDataTree other;
        COxlenNetClient client(other);
        build(client, other);
        TreeLock lock(other);
        EXPECT_STREQ(at(other, "Local/Server/IP")->getText(), c.address);
        EXPECT_EQ(at(other, "Local/Server/iPort")->getInt(), c.port);
        EXPECT_EQ(at(other, "Local/Server/Connect")->getInt(), c.valid ? 1 : 0);
    }
}

TEST_F(NetClientTest, ApplicationRecordCarriesTheProductTexts)
{
    // The record is checked by byte offset. Each text must end with a zero byte inside the record,
    // or the string comparison would run on into the next field.
    uint8_t record[CVMSClientCommunication::kRecordBytes];
    COxlenNetClient::buildApplicationRecord(record);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 32), "Oxlen");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 72), "q7Wm2vXp5nRb8cTz1kLy6gHs3dFa9eJ");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 104), "OxlenME");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 136), "For network access of digital VCR");
    // Eight bytes at offset 64 hold a time in microseconds. It is compared in local time, field by
    // field down to the second.
    CTimeStamp created = CTimeStamp::fromUs(static_cast<int64_t>(ox::ByteReader(record + 64, 8).u64()));
    SystemTime local;
    created.toLocalSystemTime(local);
    EXPECT_EQ(local.year, 2002);
    EXPECT_EQ(local.month, 2);
    EXPECT_EQ(local.day, 6);
    EXPECT_EQ(local.hour, 11);
    EXPECT_EQ(local.minute, 52);
    EXPECT_EQ(local.second, 31);
    EXPECT_EQ(ox::ByteReader(record + 200, 8).u64(), 0u);
}

// ---- Connecting

TEST_F(NetClientTest, ConnectsRegistersAndShowsTheStatus)
{
    EXPECT_EQ(net.reconnectDelayMs(), 5000);
    ASSERT_TRUE(connect(peer));
    EXPECT_EQ(text("Runtime/General/VMS/Status"), "Connected to my server.");
    ASSERT_GE(statusTexts.texts.size(), 2u);
    // The first text must be the one for the open connection. The text for the finished
    // registration follows, hence at least two.
    EXPECT_EQ(statusTexts.texts[0], "Connected. Authenticating...");
    // Command 22 may still be on its way when the tree already shows the registration, so it is
    // waited for. The count must be exactly one.
    ASSERT_TRUE(until([&] { return count(peer, 22) == 1; }));
    for (const Message& m : peer.received()) {
        if (m.command == 22) {
            EXPECT_EQ(m.u32(tag("FLAG")), 1u);
        }
    }
    // The server's instance id went into the settings.
    EXPECT_EQ(text("Local/ClientInternal/InstanceID"), "MGMT-PEER-0001");
}

TEST_F(NetClientTest, PathRegistrationsAreMadeOnceAcceptedAndMirrorBothWays)
{
    int32_t tracks = 0;
    int32_t vms = 0;
    {
        TreeLock lock(tree);
        tracks = at(tree, "Runtime/General/Tracks")->id();
        vms = at(tree, "Programm/Configuration/Misc")->id();
    }
    // Made before there is a connection, so the client has to keep them and send them later. Of
    // the four, two reach the server; the unknown node and type 7 are dropped.
    net.addPathRegistration("OxlenPlugin", "plug-1", "Tracks", 2, tracks);
    net.addPathRegistration("OxlenPlugin", "ignored", "Misc", 0, vms);
    net.addPathRegistration("OxlenPlugin", "none", "Nowhere", 2, 999999); // no such node
    net.addPathRegistration("OxlenPlugin", "none", "Other", 7, tracks);   // no such type
    ASSERT_TRUE(connect(peer));
    ASSERT_TRUE(until([&] { return mirror.registrations().size() == 2 && count(peer, 22) == 1; }));
    const auto regs = mirror.registrations();
    EXPECT_EQ(regs[0].className, "OxlenPlugin");
    EXPECT_EQ(regs[0].alias, std::optional<std::string>("plug-1"));
    EXPECT_EQ(regs[0].type, 2u);
    EXPECT_EQ(regs[0].path, "Tracks");
    EXPECT_EQ(regs[0].localId, static_cast<uint32_t>(tracks));
    // Type 0 is sent without an alias, although "ignored" was passed in; type 2 carries its alias.
    EXPECT_FALSE(regs[1].alias.has_value());
    EXPECT_EQ(regs[1].type, 0u);
    // The flag follows the registrations.
    const auto all = peer.received();
    // Finds the position of the last registration (command 7) and of the flag (command 22) in the
    // order received.
    size_t lastRegistration = 0;
    size_t flag = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].command == 7)
            lastRegistration = i;
        if (all[i].command == 22)
            flag = i;
    }
    EXPECT_GT(flag, lastRegistration);

    // Local to server.
    ASSERT_TRUE(until([&] { return remoteIdOf(tree, "Runtime/General/Tracks") == regs[0].remoteId; }));
    {
        TreeLock lock(tree);
        at(tree, "Runtime/General/Tracks/Shoot")->setIntNotify(3);
        tree.flushChanges();
    }
    // The peer stores values under its own ids, so the local path is first translated into the
    // remote id that the client noted on the node.
    const uint64_t shoot = remoteIdOf(tree, "Runtime/General/Tracks/Shoot");
    ASSERT_TRUE(until([&] { return mirror.value(shoot) == treemsg::int32Value(3); }));

    // Server to local, delivered to the program's observers.
    RecordingObserver watcher;
    {
        TreeLock lock(tree);
        tree.attachObserver(at(tree, "Runtime/General/Tracks/Mirror"), &watcher, false, nullptr, "watcher");
    }
    mirror.setValues({{remoteIdOf(tree, "Runtime/General/Tracks/Mirror"), treemsg::int32Value(1)}});
    ASSERT_TRUE(until([&] { return value("Runtime/General/Tracks/Mirror") == 1; }));
    // One change on the server must give one delivery, not a repeat for each pass.
    EXPECT_EQ(watcher.deliveries, 1);
    // The watcher is a local object while the tree belongs to the fixture, so it has to be
    // detached before the test ends.
    TreeLock lock(tree);
    tree.removeInterface(&watcher);
}

TEST_F(NetClientTest, DroppedConnectionIsRetriedAfterTheDelay)
{
    net.setReconnectDelayMs(300);
    ASSERT_TRUE(connect(peer));
    // Taken before the drop, so the measured time cannot come out shorter than the client's own
    // wait.
    const auto dropped = Clock::now();
    peer.closeConnection();
    // The peer counts connections over its whole life, so the first reconnect makes it 2.
    ASSERT_TRUE(until([&] { return peer.connectionCount() == 2; }));
    EXPECT_GE(msSince(dropped), 300);
    EXPECT_NE(std::find(statusTexts.texts.begin(), statusTexts.texts.end(), "Connection broken."),
              statusTexts.texts.end());
    EXPECT_TRUE(until([&] { return registered(); }));
}

TEST_F(NetClientTest, DefaultDelayHoldsTheNextAttemptBack)
{
    ASSERT_TRUE(connect(peer));
    peer.closeConnection();
    ASSERT_TRUE(until([&] { return net.client().connectionState() == 0; }));
    // A fifth of the 5000 ms delay: no new attempt yet.
    const auto start = Clock::now();
    // The client is driven without a pause, so an early attempt would have had every chance to
    // start.
    while (msSince(start) < 1000)
        net.process();
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(NetClientTest, ConnectZeroDropsAndOneReconnectsAfterTheDelay)
{
    net.setReconnectDelayMs(500);
    // The registration is the last status report: no connect before it
    // plus the delay.
    const auto start = Clock::now();
    ASSERT_TRUE(connect(peer));
    setServer(nullptr, peer.port(), 0);
    // A single pass has to be enough to end the connection and clear ConnectionValid; there is no
    // wait before the checks.
    net.process();
    EXPECT_EQ(net.client().connectionState(), 0u);
    EXPECT_EQ(value("Runtime/General/VMS/ConnectionValid"), 0);
    ASSERT_TRUE(peer.waitForClosed(1));

    setServer(nullptr, peer.port(), 1);
    ASSERT_TRUE(until([&] { return peer.connectionCount() == 2; }));
    // The start was taken before the registration, so 500 ms from the last status report is also
    // at least 500 ms from here.
    EXPECT_GE(msSince(start), 500);
    EXPECT_TRUE(until([&] { return registered(); }));
}

TEST_F(NetClientTest, NewAddressDropsTheConnectionAndIsUsedNext)
{
    net.setReconnectDelayMs(100);
    MgmtServerPeer second;
    ASSERT_TRUE(second.start()) << second.lastError();
    ASSERT_TRUE(connect(peer));
    {
        TreeLock lock(tree);
        // The port is changed without a notification and the address is written with the same text
        // as before. The notification on the address alone has to make the client take up both.
        at(tree, "Local/Server/iPort")->setInt(second.port());
        at(tree, "Local/Server/IP")->setTextNotify("127.0.0.1");
        tree.flushChanges();
    }
    net.process();
    ASSERT_TRUE(peer.waitForClosed(1));
    ASSERT_TRUE(until([&] { return registered() && second.connectionCount() == 1; }));
    // Still the first connection only: the client must not return to the old server in between.
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(NetClientTest, RefusedConnectWritesNoTextButWaits)
{
    net.setReconnectDelayMs(400);
    MgmtServerPeer closed;
    // Started and stopped again just to get a port number on which nobody listens any more.
    ASSERT_TRUE(closed.start());
    const uint16_t port = closed.port();
    closed.stop();
    setServer("127.0.0.1", port, 1);
    int attempts = 0;
    const auto start = Clock::now();
    while (msSince(start) < 1000) {
        // An attempt is counted when the state leaves 0 within one pass.
        const uint32_t before = net.client().connectionState();
        net.process();
        if (before == 0 && net.client().connectionState() != 0)
            ++attempts;
    }
    // At 0, about 400 and about 800 ms; never in a tight loop.
    EXPECT_GE(attempts, 1);
    // A 400 ms delay allows three attempts within 1000 ms; the fourth is slack for timing.
    EXPECT_LE(attempts, 4);
    EXPECT_EQ(text("Runtime/General/VMS/Status"), "");
    EXPECT_TRUE(statusTexts.texts.empty());
}

// ---- Status texts

struct StatusCase {
    int code;
    const char* text; // null: none written
};

class NetClientStatus : public NetClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(NetClientStatus, WritesTheTextOfTheCode)
{
    {
        TreeLock lock(tree);
        // A marker that no status code writes, so an untouched node can be told from a rewritten
        // one.
        at(tree, "Runtime/General/VMS/Status")->setText("before");
    }
    net.onStatus(GetParam().code);
    EXPECT_EQ(text("Runtime/General/VMS/Status"), GetParam().text != nullptr ? GetParam().text : "before");
}

// Codes with a null text must leave the node alone. 15 and 99 share one text, so a number beyond
// the list ends in the same fallback.
INSTANTIATE_TEST_SUITE_P(Codes, NetClientStatus,
                         ::testing::Values(StatusCase{0, "Connected. Authenticating..."}, StatusCase{1, nullptr},
                                           StatusCase{2, nullptr}, StatusCase{3, "Connected to my server."},
                                           StatusCase{4, nullptr}, StatusCase{5, nullptr},
                                           StatusCase{6, "Unknown socket problem."}, StatusCase{7, nullptr},
                                           StatusCase{8, "Connect timed out."}, StatusCase{9, "No network."},
                                           StatusCase{10, "Connection broken."},
                                           StatusCase{11, "Out of memory error."},
                                           StatusCase{12, "Node removed error."},
                                           StatusCase{13, "Register failed - no application error."},
                                           StatusCase{14, "Invalid registration error."},
                                           StatusCase{15, "Unknow Message received."},
                                           StatusCase{99, "Unknow Message received."}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("code", c.code); });

// ---- Backup applications

TEST_F(NetClientTest, BackupApplicationsGetItemsRegistrationsAndOnlineState)
{
    ASSERT_TRUE(connect(peer));
    peer.sendFrame(23, treemsg::applications("OxlenAutoBackup", {"backup-1"}));
    // The empty check comes first, so index 0 is read only when there is an entry.
    ASSERT_TRUE(until([&] { return !net.backupApplications().empty() && net.backupApplications()[0].registered; }));

    const COxlenNetClient::BackupApplication b = net.backupApplications()[0];
    EXPECT_EQ(b.instance, "backup-1");
    EXPECT_TRUE(b.online);
    {
        TreeLock lock(tree);
        CTreeNode* items = at(tree, "VOVOri/AutoBackup");
        ASSERT_EQ(items->childCount(), 1);
        CTreeNode* item = items->childAt(0);
        EXPECT_EQ(item->id(), b.nodeId);
        EXPECT_STREQ(item->name().c_str(), "00000000");
        EXPECT_STREQ(item->findChild("Instance")->getText(), "backup-1");
        // The item starts at 0 although the client already holds the application as online. The
        // entry in the application list below shows 1 at the same moment.
        EXPECT_EQ(item->findChild("Online")->getInt(), 0);
        EXPECT_EQ(at(tree, "Runtime/General/VMS/AutoBackup")->getInt(), 1);
        EXPECT_EQ(at(tree, "Runtime/General/VMS/NetNodeRegisteredInternalID")->getInt(), b.nodeId);
        CTreeNode* apps = at(tree, "Runtime/General/VMS/Application");
        ASSERT_EQ(apps->childCount(), 1);
        EXPECT_STREQ(apps->childAt(0)->findChild("Application")->getText(), "OxlenAutoBackup");
        EXPECT_STREQ(apps->childAt(0)->findChild("Instance")->getText(), "backup-1");
        EXPECT_EQ(apps->childAt(0)->findChild("Online")->getInt(), 1);
    }
    ASSERT_EQ(mirror.registrations().size(), 1u);
    const TreeMirror::Registration reg = mirror.registrations()[0];
    EXPECT_EQ(reg.className, "OxlenAutoBackup");
    EXPECT_EQ(reg.alias, std::optional<std::string>("backup-1"));
    EXPECT_EQ(reg.type, 2u);
    EXPECT_EQ(reg.path, "");
    // The registration points at the item node made for this instance, so later changes below that
    // node reach the server.
    EXPECT_EQ(reg.localId, static_cast<uint32_t>(b.nodeId));

    // A second report only updates "Online", which the server now hears of.
    peer.sendFrame(24, treemsg::applicationChanges({{"OxlenAutoBackup", "backup-1"}, {"Viewer", "v1"}}));
    const uint64_t online = remoteIdOf(tree, "VOVOri/AutoBackup/00000000/Online");
    ASSERT_TRUE(until([&] { return mirror.value(online) == treemsg::int32Value(1); }));
    peer.sendFrame(24, treemsg::applicationChanges({}, {{"OxlenAutoBackup", "backup-1"}}));
    ASSERT_TRUE(until([&] { return mirror.value(online) == treemsg::int32Value(0); }));
    // Gives a wrong second registration time to show up before the counts are checked.
    settle();
    EXPECT_EQ(mirror.registrations().size(), 1u);
    EXPECT_EQ(net.backupApplications().size(), 1u);
    {
        TreeLock lock(tree);
        EXPECT_EQ(at(tree, "VOVOri/AutoBackup")->childCount(), 1);
        CTreeNode* apps = at(tree, "Runtime/General/VMS/Application");
        ASSERT_EQ(apps->childCount(), 2);
        // An application that goes offline keeps its entry; only its "Online" value changes.
        EXPECT_EQ(apps->childAt(0)->findChild("Online")->getInt(), 0);
        EXPECT_STREQ(apps->childAt(1)->findChild("Application")->getText(), "Viewer");
        EXPECT_EQ(apps->childAt(1)->findChild("Online")->getInt(), 1);
    }

    // Ending the connection forgets what the server reported.
    setServer(nullptr, peer.port(), 0);
    net.process();
    EXPECT_TRUE(net.backupApplications().empty());
    EXPECT_EQ(value("Runtime/General/VMS/AutoBackup"), 0);
    TreeLock lock(tree);
    EXPECT_EQ(at(tree, "Runtime/General/VMS/Application")->childCount(), 0);
}

// ---- Saving

TEST_F(NetClientTest, SaveRequestWritesTheSettingsAndResetsTheCopyFlag)
{
    {
        TreeLock lock(tree);
        at(tree, "Runtime/General/CopyTreeFile")->setInt(1);
        at(tree, "Local/ClientInternal/Alias")->setText("saved-alias");
        at(tree, "Runtime/General/SaveTree")->setIntNotify(1);
        tree.flushChanges();
        // The flag is reset while the change is being delivered, still under the lock. The file
        // itself is written later, in the next process() pass, as the two checks below show.
        EXPECT_EQ(at(tree, "Runtime/General/CopyTreeFile")->getInt(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("ProgramData.bin")));
    net.process();
    ASSERT_TRUE(std::filesystem::exists(dir.file("ProgramData.bin")));

    // A second client with a tree of its own reads the same file, so the alias can only have come
    // from disk.
    CDataTree other;
    COxlenNetClient reader(other);
    build(reader, other);
    TreeLock lock(other);
    EXPECT_STREQ(at(other, "Local/ClientInternal/Alias")->getText(), "saved-alias");
}

// ---- Other sockets in the same poll

class RecordingSocket : public CBaseSocket {
public:
    std::string received;
    // Appends what has arrived, since a stream socket may deliver a text in pieces. A result of
    // zero or less adds nothing.
    void onReceive(int32_t) override
    {
        char buffer[64];
        const int n = receive(buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
};

TEST_F(NetClientTest, SocketsOfOtherCodeAreServedByProcess)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    RecordingSocket socket;
    // The socket lives on the stack, so it must not be deleted by the code that serves it.
    socket.setAutoDelete(false);
    ASSERT_TRUE(socket.attach(pair[0]));
    net.client().container().AddSocket(&socket);
    ASSERT_EQ(::write(pair[1], "ping", 4), 4);
    EXPECT_TRUE(until([&] { return socket.received == "ping"; }));
    // Also while the management connection is up.
    ASSERT_TRUE(connect(peer));
    ASSERT_EQ(::write(pair[1], "pong", 4), 4);
    EXPECT_TRUE(until([&] { return socket.received == "pingpong"; }));
    // The container belongs to the fixture's client and outlives this socket, so the socket is
    // taken out before it is closed and destroyed.
    net.client().container().RemoveSocket(&socket);
    socket.close(true);
    ::close(pair[1]);
}

} // namespace

}  // namespace net_client_test
