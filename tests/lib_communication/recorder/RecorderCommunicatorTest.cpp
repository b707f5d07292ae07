// The communicator's connection pair: reset, logs, error reports, the pooled
// switch and the pool start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "SocketPoolTestSupport.h"
#include "SocketTestSupport.h"
#include "core/data/ByteStream.h"
#include "core/services/MessagePresenter.h"
#include "lib_communication/recorder/RecorderCommunicator.h"
#include "protocol/ValueList.h"
#include "support/TestSupport.h"

namespace recorder_communicator_test {

namespace {
using namespace pooltest;

// Opens the protected state to the tests, as a derived communicator does.
class TestCommunicator : public CRecorderCommunicator {
public:
    using CRecorderCommunicator::addConnectionError;
    void setPooled(bool pooled) { m_pooled = pooled; }
    // Sets the three numbers behind transferBacklog() and pictureSpan(), so a test can choose
    // values at the edge of their ranges.
    void setPictures(uint64_t current, uint64_t first, uint32_t last)
    {
        m_currentPicture = current;
        m_firstPicture = first;
        m_lastPicture = last;
    }
    void setStateFlag(uint8_t flag) { m_stateFlag = flag; }
    // The list stays with the test, which keeps it on the stack and reads the reports from it
    // afterwards.
    void setResultList(CValueList* list) { m_resultList = list; }
};

// Reads the first four bytes of value n as a signed number. The caller first checks that the value
// exists.
int32_t codeOf(const CValueList& list, int n)
{
    return ox::ByteReader(list.dataAt(n), 4).i32();
}

TEST(RecorderCommunicator, SlotIndexLimits)
{
    // Valid indexes run from 0 to 17. Index 32 is refused here although the pool made further down
    // counts 33 connections, so this limit is not the pool size.
    struct Case {
        int index;
        bool valid;
    } cases[] = {{-1, false}, {0, true}, {17, true}, {18, false}, {32, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsValidSlotIndex(c.index), c.valid) << c.index;
}

TEST(RecorderCommunicator, PictureDifferences)
{
    // The backlog is current minus first in 64 bits, the span is last minus first in 32 bits. Row
    // one: 10 - 3 = 7 and 9 - 3 = 6. Row three: the first number is cut to 5, so the span is 3 - 5
    // = -2. In the last row both wrap: the backlog becomes a huge unsigned number, and 0 -
    // 0xFFFFFFFF gives 1.
    struct Case {
        uint64_t current, first;
        uint32_t last;
        uint64_t backlog;
        int32_t span;
    } cases[] = {
        {10, 3, 9, 7, 6},
        {0, 0, 0, 0, 0},
        // The span uses the low 32 bits of the first number.
        {0x100000010, 0x100000005, 3, 11, -2},
        {5, 0xFFFFFFFF, 0, 5 - 0xFFFFFFFFull, 1},
    };
    for (const Case& c : cases) {
        TestCommunicator comm;
        comm.setPictures(c.current, c.first, c.last);
        EXPECT_EQ(comm.transferBacklog(), c.backlog);
        EXPECT_EQ(comm.pictureSpan(), c.span);
    }
}

TEST(RecorderCommunicator, ConnectionErrorReports)
{
    // Must not be null: the first row would then count as a row without text and expect the error
    // code as data.
    const char* refused = ConnectionErrorText(WSAECONNREFUSED);
    ASSERT_NE(refused, nullptr);
    // ConnOtherError is the state whose id depends on the error: 10 with a text as data, 9 with
    // the bare code when no text is known.
    struct Case {
        int32_t state, error;
        int32_t id;
        const char* text;  // null: the error code as data
    } cases[] = {
        {COxlenSocket::ConnOtherError, WSAECONNREFUSED, 10, refused},
        {COxlenSocket::ConnOtherError, WSAEHOSTUNREACH, 9, nullptr},  // no text for this code
        {COxlenSocket::ConnBroken, SOCKETERROR_CONNBROKEN, 12, nullptr},
        {COxlenSocket::ConnRefused, WSAECONNREFUSED, 6, nullptr},
        {COxlenSocket::ConnReset, 0, 0x50, nullptr},
    };
    for (const Case& c : cases) {
        // A new list for each row, so the count of 1 covers this report alone.
        CValueList list;
        TestCommunicator::addConnectionError(&list, c.state, c.error);
        ASSERT_EQ(list.count(), 1);
        const CValue* value = list.valueAt(0);
        EXPECT_EQ(value->type, 0);
        EXPECT_EQ(value->id, c.id);
        if (c.text) {
            // The stored length includes the terminating zero, hence the + 1.
            ASSERT_EQ(value->length, static_cast<int32_t>(std::strlen(c.text) + 1));
            EXPECT_STREQ(reinterpret_cast<const char*>(list.dataAt(0)), c.text);
        } else {
            ASSERT_EQ(value->length, 4);
            EXPECT_EQ(codeOf(list, 0), c.error);
        }
    }
    TestCommunicator::addConnectionError(nullptr, COxlenSocket::ConnBroken, 0);  // nowhere to report: nothing
}

TEST(RecorderCommunicator, ErrorTextOfTheOwnConnection)
{
    TestCommunicator comm;
    CValueList list;
    comm.setResultList(&list);
    CSocketContainer container;
    COxlenSocket& own = *comm.mainSocket();
    ASSERT_TRUE(own.createTcp());
    // Succeeds even though nobody listens on the port: the connect is only begun here, and the
    // refusal arrives while the container is polled.
    ASSERT_TRUE(own.connect("127.0.0.1", sockettest::closedPort()));
    container.AddSocket(&own);
    // The state stays ConnReset until the result of the connect is in, so leaving it ends the
    // wait.
    ASSERT_TRUE(sockettest::pollUntil(container, [&] { return own.getState() != COxlenSocket::ConnReset; }));
    container.RemoveSocket(&own);
    EXPECT_FALSE(comm.isConnectionOpen());
    // Returns false, yet adds one value to the result list. The report is read from there, not
    // from the return value.
    EXPECT_FALSE(comm.errorText());
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.valueAt(0)->id, COxlenSocket::ConnRefused);
    EXPECT_EQ(codeOf(list, 0), WSAECONNREFUSED);
}

TEST(RecorderCommunicator, PooledFlagSelectsThePooledConnection)
{
    Rig rig;
    ASSERT_TRUE(rig.peer.start()) << rig.peer.lastError();
    ASSERT_TRUE(rig.pool.create(CSocketPool::kSlotCount));
    ASSERT_TRUE(rig.pool.Start(CSocketPool::kThreadName));
    TestCommunicator comm;
    CValueList list;
    comm.setResultList(&list);
    ASSERT_TRUE(comm.attachPooledSocket(&rig.pool, 11));
    EXPECT_EQ(comm.pooledSocket()->index(), 11);

    // Before the hand-over the own connection is the open one.
    uint32_t peerId = 0;
    // Also fills peerId, the number by which the peer is told later which connection to close.
    std::string version = rig.connectSocket(*comm.mainSocket(), peerId);
    ASSERT_EQ(version, "3.17.0");
    EXPECT_TRUE(comm.isConnectionOpen());
    EXPECT_FALSE(comm.pooledSocket()->isOpen());

    // The open connection moves from the own socket to the slot; afterwards the own socket has no
    // valid handle.
    ASSERT_TRUE(comm.pooledSocket()->handOver(*comm.mainSocket(), versionValue(version)));
    rig.container.RemoveSocket(comm.mainSocket());
    // From here isConnectionOpen() and errorText() must answer for the pooled connection. With the
    // flag unset they would look at the own socket, which is empty now.
    comm.setPooled(true);
    EXPECT_FALSE(comm.mainSocket()->IsSocketValid());
    EXPECT_TRUE(comm.isConnectionOpen());

    // The peer ends the connection: the pooled connection reports it.
    rig.peer.closeConnection(static_cast<int>(peerId));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The close is noticed only through receive(), so it is called until the state changes. After
    // five seconds the loop gives up and the checks below fail.
    while (comm.pooledSocket()->getState() != COxlenSocket::ConnBroken && Clock::now() < deadline) {
        comm.pooledSocket()->receive();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(comm.isConnectionOpen());
    EXPECT_FALSE(comm.errorText());
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.valueAt(0)->id, COxlenSocket::ConnBroken);
    EXPECT_EQ(codeOf(list, 0), SOCKETERROR_CONNBROKEN);

    // Closing clears the flag and puts both connections back to ConnReset, whichever of them was
    // in use.
    comm.closeConnections();
    EXPECT_FALSE(comm.isPooled());
    EXPECT_EQ(comm.pooledSocket()->getState(), COxlenSocket::ConnReset);
    EXPECT_EQ(comm.pooledSocket()->handOverNumber(), 0u);
    EXPECT_EQ(comm.mainSocket()->getState(), COxlenSocket::ConnReset);
}

TEST(RecorderCommunicator, ResetAndClose)
{
    TestCommunicator comm;
    // Gives a backlog of 9 - 4 = 5 and a span of 2 - 4 = -2, so the zeros expected later prove a
    // reset.
    comm.setPictures(9, 4, 2);
    comm.setStateFlag(3);
    comm.setPooled(true);
    comm.stateRecord()->SetProtocolLevel(19);
    ASSERT_TRUE(comm.stateRecord()->SetSerialNumber("SN1", 4));
    // The unit number is kept even with LevelNone.
    comm.openProtocolLogs(CSocketProtocolLog::LevelNone, 5, "x");
    EXPECT_EQ(comm.unitNumber(), 5);

    comm.resetState();
    EXPECT_EQ(comm.getStateFlag(), 0);
    EXPECT_EQ(comm.transferBacklog(), 0u);
    EXPECT_EQ(comm.pictureSpan(), 0);
    EXPECT_FALSE(comm.isPooled());
    // -1 stands for no unit.
    EXPECT_EQ(comm.unitNumber(), -1);
    EXPECT_LE(comm.mainSocket()->secondsSinceReceive(), 1);
    EXPECT_LE(comm.pooledSocket()->secondsSinceReceive(), 1);
    // resetState() keeps the serial number; only closeConnections() below drops it.
    EXPECT_NE(comm.stateRecord()->GetSerialNumber(), nullptr);

    comm.closeConnections();
    EXPECT_EQ(comm.stateRecord()->GetSerialNumber(), nullptr);
    EXPECT_EQ(comm.unitNumber(), -1);
}

TEST(RecorderCommunicator, ProtocolLogsOfBothConnections)
{
    oxtest::ScopedDataHome home;
    {
        // The inner block destroys the communicator before the files are looked for.
        TestCommunicator comm;
        comm.openProtocolLogs(CSocketProtocolLog::LevelShort, 3, "N");
        EXPECT_EQ(comm.unitNumber(), 3);
        EXPECT_TRUE(comm.mainSocket()->protocolLog().isOpen());
        EXPECT_TRUE(comm.pooledSocket()->protocolLog().isOpen());
    }
    EXPECT_TRUE(std::filesystem::exists(home.path() / "Ox_Socket_Protocol_N_unit_0003.txt"));
    // The second log uses unit number 3 + 100 = 103 and leaves out the name, so the two
    // connections never share a file.
    EXPECT_TRUE(std::filesystem::exists(home.path() / "Ox_Socket_Protocol__unit_0103.txt"));
}

// Records the messages instead of showing them.
class RecordingPresenter : public ox::IMessagePresenter {
public:
    struct Shown {
        std::string text, title;
        ox::MsgIcon icon;
    };
    std::vector<Shown> shown;
    // Answers at once with eOk, so the code under test runs on without a user.
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon icon) override
    {
        shown.push_back({text, title, icon});
        return ox::MsgAnswer::eOk;
    }
};

class SocketPoolStartUp : public testing::Test {
protected:
    void SetUp() override { ox::setMessagePresenter(&presenter); }
    // The presenter is a member of the fixture, so the global pointer to it is cleared before it
    // is destroyed.
    void TearDown() override { ox::setMessagePresenter(nullptr); }

    void expectResourceMessage()
    {
        // Exactly one message is allowed; the check also guards the access to element 0.
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0].text, "Nicht genuegend Resourcen um das Programm zu starten!");
        EXPECT_EQ(presenter.shown[0].title, "Fehler!");
        EXPECT_EQ(presenter.shown[0].icon, ox::MsgIcon::eError);
    }

    RecordingPresenter presenter;
};

TEST_F(SocketPoolStartUp, SlotsBoundToTheUnitsAndThreadStarted)
{
    CSocketPool pool;
    // Held by pointer, so the addresses in the second vector stay valid while this one grows.
    std::vector<std::unique_ptr<TestCommunicator>> units;
    std::vector<CRecorderCommunicator*> pointers;
    for (int i = 0; i < CSocketPool::kSlotCount; ++i) {
        units.push_back(std::make_unique<TestCommunicator>());
        pointers.push_back(units.back().get());
    }
    ASSERT_TRUE(SetUpSocketPool(pool, pointers.data(), static_cast<int>(pointers.size())));
    EXPECT_EQ(pool.connectionCount(), 33);
    // Unit i gets slot i, in the order of the array.
    for (int i = 0; i < CSocketPool::kSlotCount; ++i)
        EXPECT_EQ(units[i]->pooledSocket()->index(), i);
    ASSERT_TRUE(StartSocketPool(pool));
    EXPECT_TRUE(pool.IsRunning());
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // IsAlive() may turn true a little after the start, so it is waited for.
    while (!pool.IsAlive() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(pool.IsAlive());
    // Checked before the second start, so the message found afterwards can only come from that
    // one.
    EXPECT_TRUE(presenter.shown.empty());

    // A second start fails with the message.
    EXPECT_FALSE(StartSocketPool(pool));
    expectResourceMessage();
    // The units are declared after the pool and destroyed before it, so the thread is stopped
    // while both still exist.
    EXPECT_TRUE(pool.Stop(5000));
    EXPECT_FALSE(pool.IsAlive());
}

TEST_F(SocketPoolStartUp, PoolThatCannotBeMadeShowsTheMessage)
{
    CSocketPool pool;
    // The pool already exists with one slot, so setting it up again must fail.
    ASSERT_TRUE(pool.create(1));
    EXPECT_FALSE(SetUpSocketPool(pool, nullptr, 0));
    expectResourceMessage();
}

} // namespace

}  // namespace recorder_communicator_test
