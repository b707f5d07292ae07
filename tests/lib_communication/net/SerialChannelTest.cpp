// The serial channel of the external control panel against a pseudo-terminal
// peer: bytes from the panel become command 42 in a split folder, answers go
// back in order, the rate follows its decay, the port follows the settings,
// and the thread neither deadlocks under a storm of changes nor hangs at
// shut-down on a peer that never reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <thread>

#include "core/text/TranslationTable.h"
#include "SerialTestSupport.h"
#include "SocketTestSupport.h"
#include "core/services/MessagePresenter.h"
#include "lib_communication/net/SerialChannel.h"
#include "platform/kernel/DeviceConfig.h"
#include "platform/kernel/SerialPortPty.h"
#include "support/TestSupport.h"
#include "protocol/SplitCommands.h"

namespace serial_channel_test {

namespace {

using serialtest::ChannelTree;
using serialtest::SerialDataRecorder;
using serialtest::waitFor;
using Clock = std::chrono::steady_clock;

// Stands in for the message box: it keeps what would have been shown and answers OK at once, so
// the thread that shows a message is not held up. The constructor installs it globally and the
// destructor clears that setting, so two of them must not overlap.
class MessageRecorder : public ox::IMessagePresenter {
public:
    struct Shown {
        std::string text;
        std::string title;
        ox::MsgIcon icon;
        // Determined inside show() on the thread that shows the message, since the question is
        // whether that very thread holds the lock. It stays false while no tree is set.
        bool underTreeLock;
    };
    // The tree whose lock must not be held while a message shows.
    CDataTree* tree = nullptr;
    MessageRecorder() { ox::setMessagePresenter(this); }
    ~MessageRecorder() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon icon) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_shown.push_back({text, title, icon, tree && tree->heldByCurrentThread()});
        return ox::MsgAnswer::eOk;
    }
    // Returns a copy, so a test can look through it while the serial thread adds more.
    std::vector<Shown> shown()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_shown;
    }

private:
    std::mutex m_mutex; // guards m_shown
    std::vector<Shown> m_shown;
};

// Counts records, not occurrences: a record that contains the part twice counts once.
int countContaining(const std::vector<sockettest::LogRecord>& records, const std::string& part)
{
    int n = 0;
    for (const auto& r : records)
        n += r.message.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// Joins a pseudo-terminal, a tree with split folders and the serial thread. The thread object is
// declared last and so goes first, while the folders, the tree and the message recorder it may use
// still exist. Tests either start the thread or call its steps themselves through openDirectly.
class SerialChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device file maps COM numbers to paths and is written before any port is opened. COM3
        // gets a path that cannot be opened, for the test of the missing port.
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        // COM1 is the pseudo-terminal, COM3 a device that does not exist.
        oxtest::writeFile((home.path() / oxp::kDeviceConfigFile).string(),
                          "[SerialPorts]\n1=" + pty.slavePath() + "\n3=/nonexistent/ttyX\n");
        serial = std::make_unique<CSerialThread>(t.tree, &folders);
        messages.tree = &t.tree;
    }
    void TearDown() override
    {
        // The pointer is null after a test that destroyed the thread itself. Stop must also
        // succeed when the thread was never started or was stopped by the test, since such tests
        // end here too.
        if (serial) {
            EXPECT_TRUE(serial->Stop(CSerialThread::kStopTimeoutMs));
        }
    }

    // What the split communication does when it opens the recorder's
    // transparent channel.
    void attachAnswers(int split)
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        t.tree.attachObserver(t.at(split, "MoxialData/SerialAnswer"), &serial->observer(), false, nullptr,
                              CSerialThread::kObserverName);
    }
    // Unit 0 selected, channel on, thread running with the port open.
    void startWithUnit(int unit)
    {
        t.setNotify(t.node("Runtime/General/isTransChan"), unit);
        t.setPanel("isActive", 1);
        attachAnswers(unit);
        ASSERT_TRUE(serial->Start("Serial"));
        ASSERT_TRUE(waitFor([&] { return serial->isPortOpen(); }));
    }
    // Thread-less: the port opened by the test thread.
    void openDirectly()
    {
        t.setPanel("isActive", 1);
        ASSERT_TRUE(serial->readSettings());
        ASSERT_TRUE(serial->openPort());
    }
    // Asks through the master side, which on a pseudo-terminal gives the settings made on the
    // slave side. If the call fails, the zeroed structure is returned.
    termios peerSettings()
    {
        termios settings{};
        tcgetattr(pty.master(), &settings);
        return settings;
    }

    oxtest::ScopedDataHome home;
    serialtest::Pty pty;
    ChannelTree t;
    CTreeSplitFolders folders{t.tree};
    MessageRecorder messages;
    std::unique_ptr<CSerialThread> serial;
};

// Runs the whole path with the thread: bytes in, command 42 in the split folder, then answers out.
// The bytes may arrive in several deliveries, so the text is checked as a whole and the command
// fields in each delivery.
TEST_F(SerialChannelTest, BytesBecomeCommand42AndAnswersGoBackInOrder)
{
    SerialDataRecorder data(t, 0);
    startWithUnit(0);
    EXPECT_EQ(serial->comNumber(), 1) << "ComPort 0 is COM1";

    ASSERT_TRUE(pty.write("hello panel"));
    ASSERT_TRUE(waitFor([&] { return data.allBytes().size() >= 11; }));
    EXPECT_EQ(data.allBytes(), "hello panel");
    for (const auto& d : data.deliveries()) {
        EXPECT_EQ(d.command, moxial::eCmdSerialData);
        EXPECT_EQ(d.commandFlag, 0);
        EXPECT_EQ(d.comPort, 2) << "ComPortRecorder";
    }
    EXPECT_TRUE(waitFor([&] { return t.intValue(0, "Zentrix/TransChanRate") > 0; }));

    t.addAnswer(0, "A1");
    t.addAnswer(0, "B22");
    t.addAnswer(0, "C333");
    EXPECT_EQ(pty.readText(9), "A1B22C333");
    // An answer is removed from the tree after it was written, which can be a little later than
    // the peer reads its bytes; hence the wait.
    EXPECT_TRUE(waitFor([&] { return t.answerCount(0) == 0; }));

    // Binary answers pass unchanged.
    std::string binary;
    // Covers each byte value once, including zero, line ends and flow control characters, which a
    // terminal not in raw mode would change or swallow.
    for (int i = 0; i < 256; ++i)
        binary += static_cast<char>(i);
    t.addAnswer(0, binary);
    EXPECT_EQ(pty.readText(256), binary);
}

TEST_F(SerialChannelTest, ReadsAtMost1000BytesPerPass)
{
    SerialDataRecorder data(t, 0);
    t.setNotify(t.node("Runtime/General/isTransChan"), 0);
    openDirectly();
    std::string bytes;
    // The pattern repeats after 256 bytes, and 1000 is no multiple of 256, so a second part that
    // starts at the wrong place does not match.
    for (int i = 0; i < 1500; ++i)
        bytes += static_cast<char>(i * 7);
    ASSERT_TRUE(pty.write(bytes));
    // Waits until all 1500 bytes have arrived. Otherwise the first pass could find fewer than 1000
    // and the counts below would depend on timing.
    ASSERT_TRUE(waitFor([&] { return serial->bytesWaiting() == 1500; }));
    EXPECT_EQ(serial->readAndForward(), 1000);
    EXPECT_EQ(serial->readAndForward(), 500);
    EXPECT_EQ(serial->readAndForward(), 0);
    const auto d = data.deliveries();
    // Two deliveries for three passes: a pass that reads nothing sends no command.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].bytes, bytes.substr(0, 1000));
    EXPECT_EQ(d[1].bytes, bytes.substr(1000));
}

// One line of the decision where panel bytes go: first the selected unit, then the state and
// recorder settings of the current split, last the expected result. The expected port has no
// meaning when nothing is forwarded.
struct ForwardCase {
    const char* name;
    int isTransChan;
    int comPortRecorder;
    int splitState;         // of split 1, the current split
    int isTransChannel;     // of its recorder entry
    int isTransChanBack;
    int transChanComPort;
    int expectedSplit;      // -1: nothing forwarded
    int expectedPort;
};

// Gives the parameterized cases the same fixture, so each one starts with a new tree and a new
// port.
class SerialForwardTest : public SerialChannelTest, public ::testing::WithParamInterface<ForwardCase> {};

// Split 1 is both the current split and the one connected to the recorder. A selected unit takes
// the bytes with the panel's recorder port; with none selected, the current split takes them with
// the recorder's own port, if that recorder is marked for it.
TEST_P(SerialForwardTest, ChoosesTheTargetSplitAndRecorderPort)
{
    const ForwardCase& k = GetParam();
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        CTreeNode* rec = t.recorder("Rec");
        rec->findChild("isTransChannel")->setInt(k.isTransChannel);
        rec->findChild("isTransChanBack")->setInt(k.isTransChanBack);
        rec->findChild("TransChanComPort")->setInt(k.transChanComPort);
        t.connectSplit(1, "Rec");
        t.at(1, "State")->setInt(k.splitState);
        t.node("Runtime/General/isTransChan")->setInt(k.isTransChan);
        t.panel->findChild("ComPortRecorder")->setInt(k.comPortRecorder);
    }
    folders.SetCurrentIndex(1);
    openDirectly();
    ASSERT_TRUE(pty.write("xy"));
    ASSERT_TRUE(waitFor([&] { return serial->bytesWaiting() == 2; }));
    // The bytes are read in each case, also when no split takes them. They are then dropped and do
    // not wait in the port for a later target.
    EXPECT_EQ(serial->readAndForward(), 2);

    oxp::ScopedLock<CDataTree> lock(t.tree);
    for (int i = 0; i < ChannelTree::kSplits; ++i) {
        SCOPED_TRACE(i);
        const CTreeNode* data = t.at(i, "MoxialData/SerialData");
        // The target must have its flag set to 0, while untouched folders still hold 7. The
        // different start value shows that the flag was really written, and the loop also finds
        // bytes that went to a wrong split.
        if (i == k.expectedSplit) {
            EXPECT_EQ(t.at(i, "Command")->getInt(), 42);
            EXPECT_EQ(t.at(i, "CommandFlag")->getInt(), 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->value()), 2), "xy");
            EXPECT_EQ(t.at(i, "MoxialData/SerialComPort")->getInt(), k.expectedPort);
        } else {
            EXPECT_EQ(t.at(i, "Command")->getInt(), 0);
            EXPECT_EQ(t.at(i, "CommandFlag")->getInt(), 7);
            EXPECT_EQ(data->getInt(), 0);
        }
    }
}

// The first case forwards although the split's state and the recorder's mark are 0: a selected
// unit does not depend on them. With -1 as the unit, states 1 and 3 count as connected and 0 does
// not; the recorder must be marked and one-way, and its port must not be -1.
const ForwardCase kForwardCases[] = {
    {"UnitSelected", 1, 4, 0, 0, 0, -1, 1, 4},
    {"UnitSelectedWithoutRecorderPort", 1, -1, 1, 1, 0, 3, -1, 0},
    {"UnitWithoutFolder", 7, 4, 1, 1, 0, 3, -1, 0},
    {"CurrentSplitOneWay", -1, 4, 1, 1, 0, 3, 1, 3},
    {"CurrentSplitStateThree", -1, 4, 3, 1, 0, 5, 1, 5},
    {"RecorderNotMarked", -1, 4, 1, 0, 0, 3, -1, 0},
    {"RecorderTwoWay", -1, 4, 1, 1, 1, 3, -1, 0},
    {"CurrentSplitNotConnected", -1, 4, 0, 1, 0, 3, -1, 0},
    {"RecorderPortOff", -1, 4, 1, 1, 0, -1, -1, 0},
};
// The case names become test names, for which GoogleTest accepts letters, digits and underscores,
// so they are written without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, SerialForwardTest, ::testing::ValuesIn(kForwardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Drives the rate with a clock set by hand. The clock reads the local variable by reference, so it
// may be used only while this body runs; the thread is not started here.
TEST_F(SerialChannelTest, RateSettlesAndStartsAfreshAfterAGap)
{
    int64_t now = 0;
    serial->setClock([&] { return now; });
    // No time has passed: the rate stays defined.
    serial->updateRate(1021);
    EXPECT_TRUE(std::isfinite(serial->rate()));
    EXPECT_EQ(serial->rate(), 0.0);

    // 1000 bytes every 80 ms: decay 0.6, 8168 bits per update.
    for (int i = 0; i < 80; ++i) {
        // 1000 bytes plus 21 of overhead are 1021 bytes or 8168 bits, and 8168 bits in 80 ms are
        // 102100 bit/s. After 80 updates with a decay of 0.6 the start value of 0 has faded far
        // below the tolerance.
        now += 80;
        serial->updateRate(1000 + CSerialThread::kRateOverheadBytes);
    }
    EXPECT_NEAR(serial->rate(), 102100.0, 1e-6);

    // 199 ms later the past still counts; 200 ms or more start afresh.
    now += 199;
    // The last update alone would give 8168 * 1000 / 199, about 41045 bit/s. A higher result shows
    // that a small part of the earlier 102100 is still in it.
    serial->updateRate(1021);
    EXPECT_GT(serial->rate(), 8168.0 * 1000 / 199 + 1);
    now += 80;
    serial->updateRate(1021); // back near the steady state
    now += 200;
    serial->updateRate(1021);
    // At 200 ms nothing of the past is left, so the rate is exactly 8168 bits in 0.2 s, or 40840
    // bit/s.
    EXPECT_DOUBLE_EQ(serial->rate(), 8168.0 * 1000 / 200);

    // A clock that steps back counts as no time.
    now -= 5000;
    // The negative step is treated like a step of 0 ms: no division by it and no decay, so the
    // 40840 from before stays.
    serial->updateRate(0);
    EXPECT_TRUE(std::isfinite(serial->rate()));
    EXPECT_DOUBLE_EQ(serial->rate(), 8168.0 * 1000 / 200);
}

// Checks that the rate goes to the folder of the selected unit 2 and leaves unit 0 at zero.
TEST_F(SerialChannelTest, RateIsWrittenToTheSelectedUnit)
{
    int64_t now = 0;
    serial->setClock([&] { return now; });
    t.setNotify(t.node("Runtime/General/isTransChan"), 2);
    openDirectly();
    // Starts the measurement at time 0 with no bytes, so the first counted step is a full 80 ms.
    serial->updateRate(0);
    for (int i = 0; i < 50; ++i) {
        now += 80;
        serial->updateRate(1021);
    }
    serial->readAndForward(); // 0 bytes at dt 0: the rate keeps its value
    EXPECT_EQ(t.intValue(2, "Zentrix/TransChanRate"), 102100);
    EXPECT_EQ(t.intValue(0, "Zentrix/TransChanRate"), 0);
}

// Calls the write step directly. The two texts make 13 bytes; the empty answer adds none but must
// be removed like the others, or it would stay at the head of the list.
TEST_F(SerialChannelTest, AnswersAreWrittenInOrderAndRemoved)
{
    t.setNotify(t.node("Runtime/General/isTransChan"), 1);
    openDirectly();
    t.addAnswer(1, "first|");
    t.addAnswer(1, "second|");
    t.addAnswer(1, "");
    serial->writeAnswers(1);
    EXPECT_EQ(pty.readText(13), "first|second|");
    EXPECT_EQ(t.answerCount(1), 0);

    // With no unit selected the answers stay for later.
    t.addAnswer(1, "later");
    t.setNotify(t.node("Runtime/General/isTransChan"), -1);
    serial->writeAnswers(1);
    // Both the empty drain and the count of 1 matter: an answer must neither go out without a
    // selected unit nor be lost.
    EXPECT_TRUE(pty.drain().empty());
    EXPECT_EQ(t.answerCount(1), 1);
}

TEST_F(SerialChannelTest, SettingsAreReadFromThePanelFolder)
{
    struct Case {
        int comPort;
        int active;
        int com;
    };
    // ComPort counts from 0 and COM numbers from 1, so 4 becomes COM5, even while the channel is
    // off. -1 means no port and gives 0. INT_MAX also gives 0, because adding 1 would overflow.
    const Case cases[] = {{0, 1, 1}, {4, 0, 5}, {-1, 1, 0}, {INT_MAX, 1, 0}};
    for (const Case& k : cases) {
        t.setPanel("ComPort", k.comPort);
        t.setPanel("isActive", k.active);
        EXPECT_EQ(serial->readSettings(), k.active != 0);
        EXPECT_EQ(serial->comNumber(), k.com);
    }
}

// Follows one running thread through switching on, a new rate, changes that must do nothing and
// switching off. The "open at" records count how often the port was opened.
TEST_F(SerialChannelTest, PortFollowsTheSettings)
{
    sockettest::LogCapture log("serial");
    log.setLevel(log4cxx::Level::getInfo());
    ASSERT_TRUE(serial->Start("Serial"));
    ASSERT_TRUE(waitFor([&] { return serial->IsAlive(); }));
    EXPECT_FALSE(serial->isPortOpen());

    t.setPanel("isActive", 1);
    ASSERT_TRUE(waitFor([&] { return serial->isPortOpen(); }));
    termios first = peerSettings();
    EXPECT_EQ(cfgetospeed(&first), static_cast<speed_t>(B9600));
    EXPECT_NE(first.c_cflag & CRTSCTS, 0u);

    t.setPanel("Baudrate", 19200);
    ASSERT_TRUE(waitFor([&] {
        termios s = peerSettings();
        return cfgetospeed(&s) == B19200;
    }));
    // A new rate opens the port again rather than changing the open one, so the count goes from 1
    // to 2.
    ASSERT_TRUE(waitFor([&] { return countContaining(log.records(), "open at") == 2; }));

    // A key that is no port setting leaves the port as it is. The settings
    // are read at the top of a pass, so after two passes that each read a
    // byte sent after the change, they have been read.
    log.setLevel(log4cxx::Level::getDebug());
    t.setPanel("ComPortRecorder", 5);
    // Writes the value that is already set: a notification without a real change must not open the
    // port again either.
    t.setPanel("Baudrate", 19200);
    for (const char* marker : {"1", "2"}) {
        // The count is taken before the byte is sent, and the next byte goes out only after this
        // one was read, so the two reads belong to different passes. The "Bytes read" records need
        // the debug level set above.
        const int reads = countContaining(log.records(), "Bytes read");
        ASSERT_TRUE(pty.write(marker));
        ASSERT_TRUE(waitFor([&] { return countContaining(log.records(), "Bytes read") > reads; })) << marker;
    }
    EXPECT_EQ(countContaining(log.records(), "open at"), 2);
    EXPECT_TRUE(serial->isPortOpen());

    t.setPanel("isActive", 0);
    ASSERT_TRUE(waitFor([&] { return !serial->isPortOpen(); }));
    EXPECT_EQ(countContaining(log.records(), "switched off"), 1);
    EXPECT_TRUE(messages.shown().empty());
}

// A port that cannot be opened must give one message per try, not one per pass of the thread.
TEST_F(SerialChannelTest, MissingPortShowsItsMessageOncePerAttempt)
{
    // The German program: the English key reads German.
    CTranslationTable::instance().loadChosen(CTranslationTable::kSourceLanguage);
    t.setPanel("ComPort", 2); // COM3: no such device
    t.setPanel("isActive", 1);
    ASSERT_TRUE(serial->Start("Serial"));
    ASSERT_TRUE(waitFor([&] { return messages.shown().size() == 1; }));
    const auto shown = messages.shown()[0];
    EXPECT_EQ(shown.text, "Der angeforderte COM-Port ist nicht verfuegbar!");
    EXPECT_EQ(shown.title, "Fehler");
    EXPECT_EQ(shown.icon, ox::MsgIcon::eError);
    // The message must come up without the tree lock. A real box waits for the user, and
    // everything that needs the tree would wait with it.
    EXPECT_FALSE(shown.underTreeLock);
    // With the port closed the thread sleeps until it is woken.
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("Serial"));
    EXPECT_EQ(messages.shown().size(), 1u) << "no retry without a change";
    EXPECT_FALSE(serial->isPortOpen());

    // Answers arriving meanwhile wake the thread but do not retry the port.
    t.setNotify(t.node("Runtime/General/isTransChan"), 0);
    attachAnswers(0);
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("Serial"));
    // Read while the thread is known to sleep. A higher count later, together with a sleeping
    // thread, shows that it woke for the answer, finished its pass and went back to sleep; the
    // timeout of 0 only looks at the present state.
    const long long sleeps = oxtest::threadSleeps("Serial");
    t.addAnswer(0, "x");
    ASSERT_TRUE(waitFor([&] {
        return oxtest::threadSleeps("Serial") > sleeps && oxtest::waitUntilThreadsSleep("Serial", 0);
    }));
    EXPECT_EQ(messages.shown().size(), 1u);

    // A changed port setting is what starts a new try. This one succeeds, so the number of
    // messages stays at 1.
    t.setPanel("ComPort", 0);
    ASSERT_TRUE(waitFor([&] { return serial->isPortOpen(); }));
    EXPECT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(pty.readText(1), "x") << "the waiting answer goes out once the port is open";
}

// Of the standard rates around 100000, 115200 is 15200 away and 57600 is 42400 away, so 115200 is
// taken and a warning names both numbers.
TEST_F(SerialChannelTest, NonStandardRateUsesTheNearestAndSaysSo)
{
    sockettest::LogCapture log("serial");
    t.setPanel("Baudrate", 100000);
    openDirectly();
    termios s = peerSettings();
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B115200));
    EXPECT_EQ(countContaining(log.at("WARN"), "100000 bit/s is no standard rate; using 115200 bit/s"), 1);

    // No rate at all is refused without a message box.
    t.setPanel("Baudrate", 0);
    // The port is still open from before. The refused rate must leave it closed, not running on
    // with the old settings.
    serial->readSettings();
    EXPECT_FALSE(serial->openPort());
    EXPECT_FALSE(serial->isPortOpen());
    EXPECT_TRUE(messages.shown().empty());
}

// Checks the log of single bytes in both directions, 0x41 being "A", and that each record names
// SerialThread as its file, whichever helper wrote it.
TEST_F(SerialChannelTest, ByteLogCarriesTheChannelsLocation)
{
    sockettest::LogCapture log("serial");
    t.setNotify(t.node("Runtime/General/isTransChan"), 0);
    openDirectly();
    ASSERT_TRUE(pty.write("AB"));
    // Both bytes must be there before the read, or the record would say 1 instead of 2.
    ASSERT_TRUE(waitFor([&] { return serial->bytesWaiting() == 2; }));
    serial->readAndForward();
    t.addAnswer(0, "C");
    serial->writeAnswers(0);
    const auto debug = log.at("DEBUG");
    EXPECT_EQ(countContaining(debug, "Bytes read : 2"), 1);
    EXPECT_EQ(countContaining(debug, "rcv : 0x41"), 1);
    EXPECT_EQ(countContaining(debug, "rcv : 0x42"), 1);
    EXPECT_EQ(countContaining(debug, "send : 0x43"), 1);
    for (const auto& r : log.records())
        EXPECT_EQ(r.file, "SerialThread") << r.message;

    // A quiet logger formats nothing.
    log.setLevel(log4cxx::Level::getInfo());
    const size_t before = log.records().size();
    ASSERT_TRUE(pty.write("D"));
    ASSERT_TRUE(waitFor([&] { return serial->bytesWaiting() == 1; }));
    serial->readAndForward();
    EXPECT_EQ(log.records().size(), before);
}

// Closing the master side acts like a panel that was unplugged. The thread must close the port,
// count the hang-up once and stay alive, and a later Stop must still end it quickly.
TEST_F(SerialChannelTest, HangUpClosesThePortAndReportsIt)
{
    sockettest::LogCapture log("serial");
    startWithUnit(0);
    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] { return !serial->isPortOpen(); }));
    EXPECT_EQ(serial->hangUpCount(), 1);
    EXPECT_EQ(countContaining(log.at("WARN"), "hung up"), 1);
    EXPECT_TRUE(serial->IsAlive());
    const auto start = Clock::now();
    EXPECT_TRUE(serial->Stop(CSerialThread::kStopTimeoutMs));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// Three threads load the channel at once: one sends bytes, one reads the answers away and one
// changes settings and adds answers. The short sleep value makes the serial thread pass more
// often, so the locks meet more often.
TEST_F(SerialChannelTest, NoDeadlockUnderAStormOfSettingsChangesWhileBytesFlow)
{
    SetSerialSleepMs(5);
    SerialDataRecorder data(t, 0);
    startWithUnit(0);
    std::atomic<bool> run{true};
    std::atomic<int> changes{0};

    std::thread panel([&] {
        std::vector<uint8_t> chunk(64, 0x5A);
        while (run.load()) {
            pty.write(chunk, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Without a reader the answers would fill the terminal's buffers and the serial thread would
    // spend the test waiting for room.
    std::thread drain([&] {
        while (run.load())
            pty.read(SIZE_MAX, 20);
    });
    // Settings and answers from another thread, each under the tree lock
    // with delivery on this thread, the way windows and the split
    // communication write them.
    std::thread storm([&] {
        int i = 0;
        while (run.load()) {
            {
                oxp::ScopedLock<CDataTree> lock(t.tree);
                t.panel->findChild("ComPortRecorder")->setIntNotify(i % 4);
                // Every 200 rounds the rate changes for real: 9600 at 0, 19200 at 200, 9600 at
                // 400, so the port is opened again while bytes flow.
                if (i % 200 == 0)
                    t.panel->findChild("Baudrate")->setIntNotify(i % 400 == 0 ? 9600 : 19200);
                // Delivers the changes while the lock is held. An observer that waited here for
                // the serial thread would deadlock as soon as that thread wanted the tree.
                t.tree.flushChanges();
            }
            if (i % 5 == 0)
                t.addAnswer(0, "answer");
            ++i;
            changes.store(i);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The tree stays usable meanwhile.
    const auto lockStart = Clock::now();
    // Takes the tree lock from a fourth thread, to see that nobody holds it for long.
    t.intValue(0, "Command");
    EXPECT_LT(Clock::now() - lockStart, std::chrono::seconds(2));
    run.store(false);
    storm.join();
    panel.join();
    drain.join();
    // The sleep value is global to the program; SerialSleep expects to find 80.
    SetSerialSleepMs(80);

    EXPECT_GT(changes.load(), 100);
    EXPECT_FALSE(data.allBytes().empty());
    const auto start = Clock::now();
    EXPECT_TRUE(serial->Stop(CSerialThread::kStopTimeoutMs));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// The two ways to end the thread; both must wake it out of a blocked write.
enum class StopBy { eStop, eDestructor };

class SerialShutDownTest : public SerialChannelTest, public ::testing::WithParamInterface<StopBy> {};

// 64 answers of 16384 bytes are 1 MiB. The thread fills the terminal's buffers and then waits for
// room that does not come, and it must be woken from that wait.
TEST_P(SerialShutDownTest, EndsPromptlyWhileThePeerNeverReads)
{
    startWithUnit(0);
    // Far more than the terminal buffers hold; the peer reads nothing.
    for (int i = 0; i < 64; ++i)
        t.addAnswer(0, std::string(16384, static_cast<char>('a' + i % 26)));
    // Bytes at the peer: the thread is writing; soon it waits for room.
    ASSERT_TRUE(waitFor([&] {
        // Only looks whether bytes have arrived. Reading them would make room and let the thread
        // go on writing.
        pollfd p{pty.master(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    // The thread sleeps while it waits for room.
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("Serial"));
    // Answers leave the tree after they are written. A full count therefore shows that the thread
    // is stuck in the write and not between two batches.
    EXPECT_EQ(t.answerCount(0), 64) << "still inside the first batch";

    const auto start = Clock::now();
    if (GetParam() == StopBy::eStop)
        EXPECT_TRUE(serial->Stop(CSerialThread::kStopTimeoutMs));
    else
        serial.reset();
    // Woken at once, long before a stalled write would give up.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(CSerialThread::kWriteStallMs - 500));
}

INSTANTIATE_TEST_SUITE_P(Ways, SerialShutDownTest, ::testing::Values(StopBy::eStop, StopBy::eDestructor),
                         [](const auto& info) {
                             return std::string(info.param == StopBy::eStop ? "Stop" : "Destructor");
                         });

// The first check relies on earlier tests having put 80 back, and the last line does the same for
// later ones. -3 is stored as 0, so a caller does not get a negative sleep time.
TEST(SerialSleep, NegativeValuesCountAsZero)
{
    EXPECT_EQ(SerialSleepMs(), 80);
    SetSerialSleepMs(-3);
    EXPECT_EQ(SerialSleepMs(), 0);
    SetSerialSleepMs(120);
    EXPECT_EQ(SerialSleepMs(), 120);
    SetSerialSleepMs(80);
}

} // namespace

}  // namespace serial_channel_test
