// The dial-up link against a fake dial-up service: loading, the entry built
// from a recorder's settings, the progress states, redialing, users and
// release; and on this system, no dial-up at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "RasTestSupport.h"
#include "SerialTestSupport.h"
#include "lib_communication/net/RasLink.h"

namespace ras_link_test {

namespace {

using rastest::FakeService;
using serialtest::ChannelTree;
using Clock = std::chrono::steady_clock;

// Gives each test a tree with two recorders that both use a device named "Modem A", a fake dial-up
// service and a link on that tree. The link is declared last, so it is destroyed first: its
// destructor hangs up through the service and needs the service and the tree still alive.
class RasLinkTest : public ::testing::Test {
protected:
    // Builds the recorders under the tree lock, which is given up at the end of the constructor,
    // before a test calls the link.
    RasLinkTest()
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        rec = t.recorder("Far", "192.168.7.9");
        t.addDevice(rec, "modem", "Modem A");
        other = t.recorder("Other", "192.168.7.10");
        t.addDevice(other, "modem", "Modem A");
    }
    // Sets short timings before loading, so that polls and closing cost the tests little time. The
    // ASSERT leaves only this helper: after a failed load the test is marked failed, but its body
    // runs on.
    void load()
    {
        link.setTiming({0, 1, 2000});
        ASSERT_TRUE(link.loadRasApi(service.api()));
    }
    std::string status()
    {
        const auto text = link.takeStatusText();
        return text ? *text : "<none>";
    }

    ChannelTree t;
    CTreeNode* rec = nullptr;
    CTreeNode* other = nullptr;
    FakeService service;
    CRasLink link{t.tree};
};

// Calls loadRasApi without an argument, so the fake service stays out of play. After the failed
// load a connect must fail at once and polling must keep eFailed rather than start a redial.
TEST_F(RasLinkTest, ThisSystemHasNoDialUp)
{
    EXPECT_EQ(CRasLink::instance(), &link);
    EXPECT_FALSE(link.loadRasApi());
    EXPECT_FALSE(link.isAvailable());
    EXPECT_EQ(link.getDeviceCount(), 0);
    EXPECT_FALSE(link.connect("Far"));
    EXPECT_EQ(link.dialState(), CRasLink::eFailed);
    EXPECT_EQ(link.poll(), CRasLink::eFailed);
    EXPECT_FALSE(link.release(true));
    EXPECT_FALSE(link.release(false));
    // The initial (empty) status once, then nothing.
    EXPECT_EQ(status(), "");
    EXPECT_EQ(status(), "<none>");
}

// Walks through the loads that must fail and those that must work on one link, which shows that a
// failed load does not stop a later one.
TEST_F(RasLinkTest, LoadNeedsEveryRequiredCallAndADevice)
{
    {
        ras::Api api = service.api();
        api.getIpProjection = nullptr;
        EXPECT_FALSE(link.loadRasApi(api));
        EXPECT_FALSE(link.isAvailable());
    }
    service.devices.clear();
    EXPECT_FALSE(link.loadRasApi(service.api()));
    // Neither failed load may get as far as deleting the entry. The count of 1 after the first
    // good load below therefore belongs to that load.
    EXPECT_EQ(service.count("deleteEntry AppEntry"), 0);

    service.devices = {{"modem", "A"}, {"isdn", "B"}};
    // The fake builds its table in api(), so the flag is set before that call. The load still
    // succeeds: sub-entries are optional, and their absence shows only in hasSubEntries.
    service.withSubEntries = false;
    ASSERT_TRUE(link.loadRasApi(service.api()));
    EXPECT_TRUE(link.isAvailable());
    EXPECT_EQ(link.getDeviceCount(), 2);
    EXPECT_EQ(link.getDevices()[1].name, "B");
    EXPECT_FALSE(link.hasSubEntries());
    EXPECT_EQ(service.count("deleteEntry AppEntry"), 1) << "the program's entry is removed at load";

    service.withSubEntries = true;
    ASSERT_TRUE(link.loadRasApi(service.api()));
    EXPECT_TRUE(link.hasSubEntries());
}

TEST_F(RasLinkTest, SingleDeviceDialsAndConnects)
{
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        // Set before connect, because the entry is built there. The expected options below include
        // the default gateway flag.
        t.node("Programm/Configuration/Misc/StdGateway")->setInt(1);
    }
    load();
    EXPECT_TRUE(link.connect("Far"));
    EXPECT_EQ(link.dialState(), CRasLink::eDialing);
    EXPECT_EQ(link.users(), 1);
    EXPECT_EQ(link.recorderName(), "Far");
    EXPECT_EQ(link.retriesLeft(), CRasLink::kRetries);
    EXPECT_EQ(status(), "Es wird versucht, eine RAS-Verbindung aufzubauen.");

    // The entry built from the recorder's settings.
    EXPECT_EQ(service.entry.form, ras::EntryForm::eSingle);
    EXPECT_EQ(service.entry.options, ras::kOptionDisableLcpExtensions | ras::kOptionRemoteDefaultGateway);
    EXPECT_EQ(service.entry.phoneNumber, "0301234");
    EXPECT_EQ(service.entry.ipAddress, (std::array<uint8_t, 4>{192, 168, 7, 9}));
    EXPECT_EQ(service.entry.netProtocols, ras::kNetProtocolIp);
    EXPECT_EQ(service.entry.framingProtocol, ras::kFramingPpp);
    EXPECT_EQ(service.entry.deviceName, "Modem A");
    EXPECT_EQ(service.stored.entryName, "AppEntry");
    EXPECT_EQ(service.stored.userName, "dialer");
    EXPECT_EQ(service.stored.password, "secret");
    EXPECT_EQ(service.dials, 1);

    // The number in the text is the count of retries left, here the full 20.
    // RedialsUntilTheRetriesAreUsedUp sees the same text end in (1).
    service.report(0);
    EXPECT_EQ(status(), "RAS Geraet wird geoeffnet. (20)");
    service.report(3);
    EXPECT_EQ(status(), "RAS Geraet ist geoeffnet.");
    service.report(6);
    EXPECT_EQ(status(), "RAS Authentifizierung");
    service.report(ras::kStateConnected);
    EXPECT_EQ(link.poll(), CRasLink::eConnected);
    EXPECT_EQ(status(), "RAS Verbindung hergestellt. (1/1)");
    EXPECT_EQ(status(), "<none>");
}

// Feeds one report per case straight into onProgress, without the fake in between, and checks both
// the resulting state and the text.
TEST_F(RasLinkTest, ProgressStatesAndTheirTexts)
{
    struct Case {
        uint32_t state;
        uint32_t error;
        int dialState;
        // A null text means that the report leaves the text of connect in place; the loop then
        // compares with that text.
        const char* text; // null: unchanged
    };
    const Case cases[] = {
        {1, 0, CRasLink::eDialing, "RAS Geraet wird geoeffnet. (20)"},
        {4, 0, CRasLink::eDialing, "RAS Geraet ist geoeffnet."},
        {14, 0, CRasLink::eDialing, "RAS Authentifizierung"},
        {19, 0, CRasLink::eDialing, "RAS Authentifizierung"},
        {21, 0, CRasLink::eDialing, "RAS Authentifizierung"},
        {15, 0, CRasLink::eDialing, nullptr},
        {20, 0, CRasLink::eDialing, nullptr},
        {4096, 0, CRasLink::eDialing, nullptr},
        {ras::kStatePasswordExpired, 0, CRasLink::eFailed, "RAS Passwort abgelaufen! Vorgang wird abgebrochen"},
        {ras::kStateDisconnected, 0, CRasLink::eIdle, nullptr},
        // A failure after the device is open ends the dial with the
        // service's text, except for a dropped line.
        {6, 691, CRasLink::eFailed, "service error 691"},
        {15, ras::kErrorDisconnected, CRasLink::eFailed, nullptr},
    };
    load();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        ASSERT_TRUE(link.connect("Far"));
        status();
        // State 16 sets no text of its own. Taking the text clears its changed mark but not the
        // text itself, so for state 15 the next take gives the connect text again.
        link.onProgress(16, 0); // some text to keep
        link.takeStatusText();
        link.onProgress(k.state, k.error);
        EXPECT_EQ(link.dialState(), k.dialState);
        const auto text = link.takeStatusText();
        ASSERT_TRUE(text) << "every report marks the text changed";
        if (k.text)
            EXPECT_EQ(*text, k.text);
        else
            EXPECT_EQ(*text, "Es wird versucht, eine RAS-Verbindung aufzubauen.");
        // Ends the case so that the next connect starts a fresh dial. The result is not checked,
        // since the cases leave the link in different states.
        link.release(true);
    }
}

// Replaces the text lookup with one that fails by returning a nonzero code, so the link has to
// make its own text from the error number. load() is not used here because it would pass the
// unchanged table.
TEST_F(RasLinkTest, ErrorWithoutServiceTextNamesTheCode)
{
    ras::Api api = service.api();
    api.getErrorString = [](uint32_t, std::string&) { return 87u; };
    link.setTiming({0, 1, 2000});
    ASSERT_TRUE(link.loadRasApi(api));
    ASSERT_TRUE(link.connect("Far"));
    link.onProgress(7, 700);
    EXPECT_EQ(status(), "Fehler 700");
    EXPECT_EQ(link.dialState(), CRasLink::eFailed);
}

// With two devices in the settings and sub-entries offered by the service, the link dials both.
// The line counts as up once each device has either connected or failed.
TEST_F(RasLinkTest, MultilinkWithOneDeviceFailingAtOpening)
{
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        t.addDevice(rec, "isdn", "ISDN B");
    }
    service.devices = {{"modem", "Modem A"}, {"isdn", "ISDN B"}};
    load();
    ASSERT_TRUE(link.connect("Far"));
    EXPECT_EQ(service.entry.form, ras::EntryForm::eMultilink);
    EXPECT_EQ(service.entry.dialMode, ras::kDialModeAll);
    EXPECT_EQ(service.entry.lastField, -1);
    ASSERT_EQ(service.subEntries.size(), 2u);
    // Sub-entries are numbered from 1, not from 0, in the order of the recorder's device list.
    EXPECT_EQ(service.subEntries[0].first, 1);
    EXPECT_EQ(service.subEntries[1].first, 2);
    EXPECT_EQ(service.subEntries[1].second.deviceName, "ISDN B");
    EXPECT_EQ(service.subEntries[1].second.phoneNumber, "0301234");
    EXPECT_EQ(service.stored.form, ras::EntryForm::eMultilink);
    EXPECT_EQ(service.count("validateEntryName"), 1);

    // One of two devices fails while opening. With a single device this error starts a redial;
    // here the other device can still carry the line, so the dial goes on. One failure and one
    // connection then account for both, giving (1/2).
    service.report(ras::kStateOpenPort, 692);
    EXPECT_EQ(link.dialState(), CRasLink::eDialing);
    EXPECT_EQ(link.redialPhase(), CRasLink::eNoRedial);
    service.report(ras::kStateConnected);
    EXPECT_EQ(link.poll(), CRasLink::eConnected);
    EXPECT_EQ(status(), "RAS Verbindung hergestellt. (1/2)");

    // Both devices up: the first reports a further link.
    ASSERT_TRUE(link.release(true));
    // The new dial counts its devices from zero. The first sub-entry report leaves one device
    // open, so the state stays eDialing; the second completes the count and gives (2/2).
    ASSERT_TRUE(link.connect("Far"));
    service.report(ras::kStateSubEntryConnected);
    EXPECT_EQ(link.dialState(), CRasLink::eDialing);
    EXPECT_EQ(status(), "RAS Weitere Verbindung (Multilink) aufgebaut");
    service.report(ras::kStateSubEntryConnected);
    EXPECT_EQ(status(), "RAS Verbindung hergestellt. (2/2)");
    EXPECT_EQ(link.dialState(), CRasLink::eConnected);
}

// The recorder lists two devices, but without sub-entries the entry can hold one. The total must
// follow the devices dialed, not those listed: with a total of 2 the link would wait for a second
// connection.
TEST_F(RasLinkTest, SeveralDevicesWithoutMultilinkDialTheFirstOnly)
{
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        t.addDevice(rec, "isdn", "ISDN B");
    }
    service.withSubEntries = false;
    load();
    ASSERT_TRUE(link.connect("Far"));
    EXPECT_EQ(service.entry.form, ras::EntryForm::eSingle);
    EXPECT_TRUE(service.subEntries.empty());
    // One device dialed, one connected: the line is up.
    service.report(ras::kStateConnected);
    EXPECT_EQ(link.poll(), CRasLink::eConnected);
    EXPECT_EQ(status(), "RAS Verbindung hergestellt. (1/1)");
}

// The fake plays the script during each dial, so every attempt fails before dial() returns. The
// delay keeps a hung-up line busy for a few checks, which makes the redial wait for it.
TEST_F(RasLinkTest, RedialsUntilTheRetriesAreUsedUp)
{
    // Every dial fails while the device opens.
    service.script = {{ras::kStateOpenPort, 0}, {ras::kStateOpenPort, 692}};
    service.closeDelayPolls = 2;
    load();
    ASSERT_TRUE(link.connect("Far"));
    // connect has returned true although the first dial has already failed: the failure only
    // schedules a hang-up and a retry, and poll carries them out.
    EXPECT_EQ(link.redialPhase(), CRasLink::eHangUpAndRetry);
    int polls = 0;
    // The cap of 1000 keeps the test from hanging if the link never gives up.
    while (link.poll() == CRasLink::eDialing && polls < 1000)
        ++polls;
    EXPECT_EQ(link.dialState(), CRasLink::eFailed);
    EXPECT_EQ(service.dials, CRasLink::kRetries);
    // With 20 retries there are 20 dials and 19 hang-ups here, one before each redial. The last
    // failure finds no retry left and ends in eFailed without another hang-up.
    EXPECT_EQ(static_cast<int>(service.hungUp.size()), CRasLink::kRetries - 1);
    EXPECT_EQ(link.retriesLeft(), 0);
    EXPECT_EQ(status(), "RAS Geraet wird geoeffnet. (1)") << "the last dial had one retry left";
}

// Steps through the redial one poll at a time: the first hangs up, the second finds the line free
// and dials again.
TEST_F(RasLinkTest, RedialRecoversWhenALaterDialConnects)
{
    service.script = {{ras::kStateConnectDevice, 692}};
    load();
    ASSERT_TRUE(link.connect("Far"));
    EXPECT_EQ(link.poll(), CRasLink::eDialing); // hang up
    EXPECT_EQ(link.redialPhase(), CRasLink::eWaitLineFree);
    // Cleared before the poll that dials, or the second dial would play the same failure. One
    // retry is used up, so kRetries - 1 are left.
    service.script.clear();
    EXPECT_EQ(link.poll(), CRasLink::eDialing); // line free: dial again
    EXPECT_EQ(link.redialPhase(), CRasLink::eRedialStarted);
    EXPECT_EQ(service.dials, 2);
    service.report(ras::kStateConnected);
    EXPECT_EQ(link.poll(), CRasLink::eConnected);
    EXPECT_EQ(link.retriesLeft(), CRasLink::kRetries - 1);
}

// connect must not set eDialing after dial() has returned, or it would overwrite the connection
// already reported and wait for a report that does not come again.
TEST_F(RasLinkTest, ProgressBeforeDialReturnsIsKept)
{
    // The service reports the connection before dial() returns.
    service.script = {{ras::kStateConnected, 0}};
    load();
    ASSERT_TRUE(link.connect("Far"));
    EXPECT_EQ(link.dialState(), CRasLink::eConnected);
}

// Counts users on one line: two connects for "Far" make one dial and two users. The first release
// leaves one user and the line up; the second leaves none and hangs up. A refused connect for
// another recorder changes neither the state nor the name.
TEST_F(RasLinkTest, UsersShareTheLineOfOneRecorder)
{
    load();
    ASSERT_TRUE(link.connect("Far"));
    service.report(ras::kStateConnected);
    EXPECT_FALSE(link.connect("Other")) << "another recorder holds the line";
    EXPECT_EQ(link.dialState(), CRasLink::eConnected);
    EXPECT_EQ(link.recorderName(), "Far");
    EXPECT_TRUE(link.connect("Far"));
    EXPECT_EQ(link.users(), 2);
    EXPECT_EQ(service.dials, 1);

    EXPECT_TRUE(link.release(false));
    EXPECT_TRUE(service.hungUp.empty());
    EXPECT_TRUE(link.release(false));
    ASSERT_EQ(service.hungUp.size(), 1u);
    EXPECT_EQ(service.hungUp[0], 100u);
    EXPECT_EQ(link.dialState(), CRasLink::eIdle);
    EXPECT_EQ(link.recorderName(), "");
    EXPECT_EQ(link.connection(), 0u);
    // One release too many.
    EXPECT_FALSE(link.release(false));
    EXPECT_EQ(link.users(), 0);
}

TEST_F(RasLinkTest, ReservedLinkAnswersItsRecorderAtOnce)
{
    load();
    EXPECT_TRUE(link.reserve("Far"));
    EXPECT_FALSE(link.reserve("Other"));
    EXPECT_TRUE(link.reserve("Far"));
    // Discards any pending text, so the text checked below comes from connect.
    status();
    EXPECT_TRUE(link.connect("Far"));
    EXPECT_EQ(link.dialState(), CRasLink::eConnected);
    EXPECT_EQ(status(), "RAS Verbindung hergestellt.");
    EXPECT_EQ(service.dials, 0);
    // The answer counts no user: a release finds none and ends the claim.
    EXPECT_FALSE(link.release(false));
    EXPECT_FALSE(link.isReserved());
    EXPECT_EQ(link.recorderName(), "");
    EXPECT_EQ(link.users(), 0);

    // Another recorder's connect drops the reservation and dials.
    EXPECT_TRUE(link.reserve("Far"));
    EXPECT_TRUE(link.connect("Other"));
    EXPECT_FALSE(link.isReserved());
    EXPECT_EQ(link.recorderName(), "Other");
    EXPECT_EQ(service.dials, 1);
}

// The cases run in order on one tree and build on each other: the second switches dial-up off for
// "Far", the third has to switch it on again to reach the device check, and the last uses "Other"
// because "Far" has no devices any more.
TEST_F(RasLinkTest, ConnectFailsCleanly)
{
    load();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* recorder;
        // Hang-ups expected in this case alone; the list is cleared before each one. A refusal
        // before dialing gives 0, while a dial that returns an error leaves a connection to hang
        // up and gives 1.
        int hangUps;
    };
    const Case cases[] = {
        {"unknown recorder", [] {}, "Nobody", 0},
        {"dial-up off for the recorder",
         [&] { findNodeByPath(rec, "RemoteConnection/isActive")->setInt(0); }, "Far", 0},
        {"no device in the settings",
         [&] {
             findNodeByPath(rec, "RemoteConnection/isActive")->setInt(1);
             findNodeByPath(rec, "RemoteConnection/DeviceList")->removeAllChildren();
         },
         "Far", 0},
        {"dial does not start", [&] { service.dialResult = 633; }, "Other", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        service.hungUp.clear();
        {
            oxp::ScopedLock<CDataTree> lock(t.tree);
            k.arrange();
        }
        EXPECT_FALSE(link.connect(k.recorder));
        EXPECT_EQ(link.dialState(), CRasLink::eFailed);
        EXPECT_EQ(link.users(), 0);
        EXPECT_EQ(link.recorderName(), "");
        EXPECT_EQ(static_cast<int>(service.hungUp.size()), k.hangUps) << "a half-made connection is hung up";
        EXPECT_EQ(link.connection(), 0u);
    }
}

// needsDial compares the recorder's address with those of the other open connections. A different
// address or an empty one is no match, so the dial is still needed.
TEST_F(RasLinkTest, NeedsDialUnlessAnotherLineReachesTheRecorder)
{
    load();
    EXPECT_TRUE(link.needsDial("Far"));
    service.otherConnections = {{7, "192.168.7.10"}, {8, ""}};
    EXPECT_TRUE(link.needsDial("Far"));
    service.otherConnections[9] = "192.168.7.9";
    EXPECT_FALSE(link.needsDial("Far"));
    EXPECT_TRUE(link.needsDial("Nobody")) << "unknown recorders have no address to match";

    // The link's own line does not count.
    service.otherConnections = {{100, "192.168.7.9"}};
    ASSERT_TRUE(link.connect("Far"));
    EXPECT_TRUE(link.needsDial("Far"));

    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        // With dial-up switched off for a recorder there is nothing to dial, even though no line
        // reaches it.
        findNodeByPath(other, "RemoteConnection/isActive")->setInt(0);
    }
    EXPECT_FALSE(link.needsDial("Other"));
}

// Uses a link and a service of its own, so that the destructor runs inside the timed part. The
// third timing value bounds how long the destructor waits for the line to close.
TEST_F(RasLinkTest, ClosingWaitsForTheLineButNotForEver)
{
    struct Case {
        const char* name;
        bool neverCloses;
        int closeDelayPolls;
        unsigned timeoutMs;
    };
    const Case cases[] = {
        {"closes after a few checks", false, 3, 5000},
        {"never closes", true, 0, 150},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeService fake;
        fake.neverCloses = k.neverCloses;
        fake.closeDelayPolls = k.closeDelayPolls;
        // Taken before the inner block, so the time includes the destructor at its end.
        const auto start = Clock::now();
        {
            CRasLink temporary(t.tree);
            temporary.setTiming({0, 10, k.timeoutMs});
            ASSERT_TRUE(temporary.loadRasApi(fake.api()));
            ASSERT_TRUE(temporary.connect("Far"));
            EXPECT_EQ(CRasLink::instance(), &temporary);
        }
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(fake.hungUp.size(), 1u);
        EXPECT_LT(elapsed, std::chrono::milliseconds(k.timeoutMs + 2000));
        // A line that does not close must be waited for during the full 150 ms; the check above
        // keeps that wait from running on.
        if (k.neverCloses) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(k.timeoutMs));
        }
        // The fixture's own link still exists but is not put back: the temporary link replaced it
        // as the instance and leaves null.
        EXPECT_EQ(CRasLink::instance(), nullptr);
        // A late report of the service after the link is gone is harmless.
        fake.report(ras::kStateDisconnected, 0);
    }
}

// Reports states 0 to 21 in turn from a second thread while this one polls and takes texts, so
// both work on the link's state at the same time.
TEST_F(RasLinkTest, ProgressFromTheServiceThreadWhileTheLinkPolls)
{
    load();
    ASSERT_TRUE(link.connect("Far"));
    std::atomic<bool> done{false};
    std::thread service_thread([&] {
        for (int i = 0; i < 2000; ++i)
            service.report(static_cast<uint32_t>(i % 22), 0);
        service.report(ras::kStateConnected);
        done.store(true);
    });
    int texts = 0;
    while (!done.load()) {
        link.poll();
        texts += link.takeStatusText() ? 1 : 0;
    }
    service_thread.join();
    EXPECT_EQ(link.poll(), CRasLink::eConnected);
    // Join and a last take come after the loop. The service thread may finish before the loop
    // makes its first pass, and then this take is what finds a text.
    texts += link.takeStatusText() ? 1 : 0;
    EXPECT_GT(texts, 0);
}

} // namespace

}  // namespace ras_link_test
