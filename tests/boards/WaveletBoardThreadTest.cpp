// The wavelet board thread in DSP mode against the simulated board, and in
// driver mode against the simulated picture driver plug-in.
#include "boards/WaveletBackground.h"
#include "boards/WaveletBoardThread.h"
#include "codecs/wavelet/WaveletEngine.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/outside/boards/SimulatedBridgeDriver.h"
#include "platform/outside/boards/SimulatedDspBoard.h"
#include "platform/outside/boards/WaveDriverApi.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace wavelet_board_thread_test {

namespace {

using ox::boards::CDspBoard;
using ox::boards::CWaveletBoardThread;
using oxp::plx::SimulatedBridgeDriver;
using oxp::plx::SimulatedDspBoard;

// Both the board layer and the thread take this clock, so every pause they request through it
// returns at once. Tests therefore cannot rely on elapsed time and must wait on a condition with
// waitFor.
class NoSleep final : public ox::boards::IBoardClock {
public:
    void sleepMs(unsigned) override {}
};

// Waits for a condition another thread makes true (bounded, so a fault
// fails the test instead of hanging it).
bool waitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so one that already holds returns true at once.
    // After 20 seconds the result is false, which callers turn into a failure with ASSERT_TRUE.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A picture record: per part a 512-byte header, a 32-bit length, the data.
std::vector<uint8_t> record(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), 512, 0xAB);
        const uint32_t length = uint32_t(part.size());
        // The length goes out lowest byte first: 6000 is 0x1770 and becomes 70 17 00 00. It counts
        // the part's data only, not the 516 bytes in front of it.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(length >> (8 * i)));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Byte i is seed + 7 * i modulo 256. Two seeds below 256 that differ give a different byte at
// every position, so a picture cannot be mistaken for one made from another seed.
std::vector<uint8_t> data(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

bool startsWith(const std::vector<uint8_t>& received, const std::vector<uint8_t>& sent)
{
    // Only the front is compared, so extra bytes after the picture are accepted and a test that
    // cares about the exact length must check it separately. The size test comes first because
    // std::equal would otherwise read past a shorter received buffer.
    return received.size() >= sent.size() && std::equal(sent.begin(), sent.end(), received.begin());
}

// Gives -1 when the node does not exist, which keeps a missing node apart from the inactive value
// 0. The tree stays locked from the lookup to the read, because the value can change while the
// board thread runs.
int isActiveValue(CDataTree& tree)
{
    tree.lock();
    CTreeNode* node = findNodeByPath(tree.root(), CWaveletBoardThread::kActivePath);
    const int value = node ? node->getInt() : -1;
    tree.unlock();
    return value;
}

class DspModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built-in script has to be loaded before the thread starts, as it creates the node
        // that isActiveValue reads. The simulated driver and the firmware file must also be in
        // place by then, because opening boots the board.
        ASSERT_GT(ox::loadBuiltInTreeScript(m_tree), 0);
        m_driver->setBoardModel(m_dsps);
        oxp::plx::setBridgeDriver(m_driver);
        oxtest::writeFile((m_home.path() / "adsp4611.exe").string(), SimulatedDspBoard::testFirmwareText());
    }
    void TearDown() override
    {
        // The thread goes first because it holds a plain pointer to the layer, and the bridge
        // driver is removed last, after everything that could still reach the board through it.
        // Resetting a null pointer is harmless, so this also works when start() was never reached.
        m_thread.reset();
        m_layer.reset();
        freeCardMem();
        oxp::plx::setBridgeDriver(nullptr);
    }
    // Kept out of SetUp so that a test can first read the tree or change the simulated board. A
    // true opened() means only that the attempt is over, not that it succeeded; a failed open
    // passes here too, and tests tell the two apart with isActive().
    void start()
    {
        m_layer = std::make_unique<CDspBoard>(&m_clock, m_dsps.get());
        m_thread = std::make_unique<CWaveletBoardThread>(
            CWaveletBoardThread::Options{&m_tree, m_layer.get(), &m_clock, "/nonexistent/ZidoDaraVodo.so"});
        ASSERT_TRUE(m_thread->Start("WaveletBoard"));
        ASSERT_TRUE(waitFor([&] { return m_thread->opened(); }));
    }
    // Submits and waits until the thread has made one more board call.
    void submit(const std::vector<uint8_t>& bytes, int length)
    {
        // The count is read before submitting. Read afterwards, it could already include this
        // picture, and the wait would then run into its timeout.
        const int before = m_thread->handled();
        m_thread->submitPicture(bytes.data(), length);
        ASSERT_TRUE(waitFor([&] { return m_thread->handled() > before; }));
    }
    std::vector<uint8_t> lastPicture()
    {
        const auto pictures = m_dsps->pictures(0);
        return pictures.empty() ? std::vector<uint8_t>{} : pictures.back().bytes;
    }

    oxtest::ScopedDataHome m_home;
    CDataTree m_tree;
    NoSleep m_clock;
    std::shared_ptr<SimulatedDspBoard> m_dsps = std::make_shared<SimulatedDspBoard>();
    std::shared_ptr<SimulatedBridgeDriver> m_driver = std::make_shared<SimulatedBridgeDriver>(1);
    std::unique_ptr<CDspBoard> m_layer;
    std::unique_ptr<CWaveletBoardThread> m_thread;
};

TEST_F(DspModeTest, OpenBootsTheBoardAndShowsTheBackground)
{
    ASSERT_EQ(isActiveValue(m_tree), 0);
    start();
    ASSERT_TRUE(m_thread->isActive());
    EXPECT_TRUE(m_thread->dspMode());
    EXPECT_EQ(isActiveValue(m_tree), 1);
    EXPECT_EQ(m_dsps->boots(0), 2); // the load before the pause, and the first try
    // First picture, an ordinary picture, then open's own background send.
    const auto pictures = m_dsps->pictures(0);
    // Fatal on purpose, since the loop and the checks below describe exactly these three pictures.
    ASSERT_EQ(pictures.size(), 3u);
    for (const auto& picture : pictures)
        EXPECT_TRUE(startsWith(picture.bytes, ox::boards::waveletBackground()));
    const auto commands = m_dsps->commands(0);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x1100), 1);
    // Idle: no wake-up and no further board call without a submit.
    EXPECT_EQ(m_thread->wakeUps(), 0);
    // Three pictures reached the board during the open, yet the count stands at 1, so boardCalls()
    // must not be read as a number of pictures.
    EXPECT_EQ(m_thread->boardCalls(), 1);
}

TEST_F(DspModeTest, TwoPartRecordArrivesAsItsJoinedData)
{
    start();
    const auto first = data(6000, 1);
    const auto second = data(7000, 2);
    const auto bytes = record({first, second});
    std::thread submitter([&] { submit(bytes, int(bytes.size())); });
    submitter.join();
    std::vector<uint8_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_TRUE(startsWith(lastPicture(), joined));
    // The data is 6000 + 7000 = 13000 bytes, so the board must be told 6500. This pins the exact
    // length, which startsWith leaves open, and shows that the two 516-byte prefixes are not
    // counted.
    EXPECT_EQ(m_dsps->pictures(0).back().lengthHalf, joined.size() / 2);
}

TEST_F(DspModeTest, PicturesOutsideTheBoardsRangeShowTheBackground)
{
    start();
    struct Case {
        const char* name;
        size_t dataBytes;
        bool background;
    };
    // Both limits apply to the joined data, not to the record: 10000 data bytes make a record of
    // 10516 and are still refused. Accepted sizes run from 10001 to 62000 inclusive.
    for (const Case& c : {Case{"10000", 10000, true}, Case{"10001", 10001, false}, Case{"62000", 62000, false},
                          Case{"62001", 62001, true}}) {
        const auto bytes = record({data(c.dataBytes, 3)});
        submit(bytes, int(bytes.size()));
        const auto shown = lastPicture();
        if (c.background)
            EXPECT_TRUE(startsWith(shown, ox::boards::waveletBackground())) << c.name;
        else
            EXPECT_TRUE(startsWith(shown, data(c.dataBytes, 3))) << c.name;
    }
    // A record of 512 bytes or fewer holds no part.
    submit(std::vector<uint8_t>(512, 1), 512);
    EXPECT_TRUE(startsWith(lastPicture(), ox::boards::waveletBackground()));
}

TEST_F(DspModeTest, ClearsAndOutOfRangeLengthsShowTheBackground)
{
    start();
    const auto bytes = record({data(20000, 4)});
    // The length kCapacity itself is already out of range. The buffer holds only 20516 bytes,
    // fewer than kCapacity, so such a length has to be turned down before anything is copied.
    for (int length : {0, -5, CWaveletBoardThread::kCapacity, CWaveletBoardThread::kCapacity + 1}) {
        // A valid picture goes out before each bad length, so the background seen afterwards must
        // come from that length and not from the round before.
        submit(bytes, int(bytes.size()));
        ASSERT_TRUE(startsWith(lastPicture(), data(20000, 4)));
        submit(bytes, length);
        EXPECT_TRUE(startsWith(lastPicture(), ox::boards::waveletBackground())) << length;
    }
    const int before = m_thread->handled();
    m_thread->clearPicture();
    ASSERT_TRUE(waitFor([&] { return m_thread->handled() > before; }));
    EXPECT_TRUE(startsWith(lastPicture(), ox::boards::waveletBackground()));
}

TEST_F(DspModeTest, MuteFirmwareFailsTheOpen)
{
    // Must precede start(), which boots the board.
    m_dsps->setMuteFirmware(true);
    start();
    EXPECT_FALSE(m_thread->isActive());
    EXPECT_EQ(isActiveValue(m_tree), 0);
    // Nobody calls Stop here: after a failed open the thread ends by itself. Waiting for that also
    // means no picture can still arrive when the list is checked below.
    ASSERT_TRUE(waitFor([&] { return !m_thread->IsRunning(); }));
    EXPECT_TRUE(m_dsps->pictures(0).empty());
}

TEST_F(DspModeTest, StopEndsTheLoopAndStormsAreClean)
{
    start();
    const auto a = record({data(15000, 5)});
    const auto b = record({data(16000, 6)});
    // Two threads submit 300 pictures each without waiting in between. The test sets no
    // expectation on how many reach the board, only that the one shown in the end is whole.
    auto storm = [&](const std::vector<uint8_t>& bytes) {
        for (int i = 0; i < 300; ++i)
            m_thread->submitPicture(bytes.data(), int(bytes.size()));
    };
    std::thread one(storm, std::cref(a));
    std::thread two(storm, std::cref(b));
    one.join();
    two.join();
    ASSERT_TRUE(waitFor([&] {
        const auto shown = lastPicture();
        // The full 15000 or 16000 bytes must match one source, so a picture mixed from both would
        // satisfy neither comparison.
        return startsWith(shown, data(15000, 5)) || startsWith(shown, data(16000, 6));
    }));
    EXPECT_TRUE(m_thread->Stop(CWaveletBoardThread::kStopTimeoutMs));
    EXPECT_FALSE(m_thread->isActive()); // the thread closed the board itself
    // Closing sends the background as its last picture, replacing whatever the storm left on the
    // board.
    EXPECT_TRUE(startsWith(lastPicture(), ox::boards::waveletBackground()));
}

// --- driver mode ------------------------------------------------------------------

// The simulated plug-in's record, read through its own entries.
class DriverLog {
public:
    // Opening the same path as the board thread yields the same loaded library, so these entries
    // see the messages the thread caused. The handle also keeps the library and its record in
    // memory when the thread lets go of its own.
    DriverLog() : m_library(dlopen(OXLEN_WAVE_DRIVER, RTLD_NOW))
    {
        if (!m_library)
            return;
        m_reset = reinterpret_cast<void (*)(long)>(dlsym(m_library, "SimZdvReset"));
        m_count = reinterpret_cast<int (*)(int*, int*)>(dlsym(m_library, "SimZdvCount"));
        m_message = reinterpret_cast<int (*)(int, uint32_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t)>(
            dlsym(m_library, "SimZdvMessage"));
    }
    ~DriverLog()
    {
        if (m_library)
            dlclose(m_library);
    }
    // The other methods call the entry pointers unchecked, so this must be true before any of them
    // is used. It is false when the library or any one of the three entries was not found.
    bool loaded() const { return m_reset && m_count && m_message; }
    void reset(long answer) { m_reset(answer); }
    int count() { return m_count(nullptr, nullptr); }
    struct Message {
        uint32_t code = 0, capacity = 0, used = 0;
        std::vector<uint8_t> bytes;
    };
    Message at(int i)
    {
        Message m;
        m.bytes.resize(CWaveletBoardThread::kCapacity);
        m_message(i, &m.code, &m.capacity, &m.used, m.bytes.data(), uint32_t(m.bytes.size()));
        // Cut down to the used size, so that a whole record can be compared with ==. A message
        // with used 0 gives an empty vector, and the minimum keeps a larger used value from
        // growing the buffer.
        m.bytes.resize(std::min<size_t>(m.used, m.bytes.size()));
        return m;
    }

private:
    void* m_library;
    void (*m_reset)(long) = nullptr;
    int (*m_count)(int*, int*) = nullptr;
    int (*m_message)(int, uint32_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t) = nullptr;
};

class DriverModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_log.loaded()) << OXLEN_WAVE_DRIVER;
        // Cleared before Start, so message 0 is the first one of this test's own open.
        m_log.reset(0);
        oxp::plx::setBridgeDriver(nullptr); // no board
        m_layer = std::make_unique<CDspBoard>(&m_clock, &m_noPorts);
        m_thread = std::make_unique<CWaveletBoardThread>(
            CWaveletBoardThread::Options{nullptr, m_layer.get(), &m_clock, OXLEN_WAVE_DRIVER});
        ASSERT_TRUE(m_thread->Start("WaveletBoard"));
        ASSERT_TRUE(waitFor([&] { return m_thread->opened(); }));
        ASSERT_TRUE(m_thread->isActive());
    }
    // The thread is destroyed while the log, clock and layer still exist.
    void TearDown() override { m_thread.reset(); }
    void submit(const std::vector<uint8_t>& bytes, int length)
    {
        const int before = m_thread->handled();
        m_thread->submitPicture(bytes.data(), length);
        // The count also rises for a record that is refused, which lets a test conclude from an
        // unchanged log that nothing was sent.
        ASSERT_TRUE(waitFor([&] { return m_thread->handled() > before; }));
    }

    oxtest::ScopedDataHome m_home;
    DriverLog m_log;
    NoSleep m_clock;
    oxp::plx::NoPortSpace m_noPorts;
    std::unique_ptr<CDspBoard> m_layer;
    std::unique_ptr<CWaveletBoardThread> m_thread;
};

TEST_F(DriverModeTest, OpenPicturesAndClears)
{
    EXPECT_FALSE(m_thread->dspMode());
    ASSERT_EQ(m_log.count(), 3);
    EXPECT_EQ(m_log.at(0).code, oxp::plx::kZdvPrepareHeader);
    EXPECT_EQ(m_log.at(1).code, oxp::plx::kZdvAddBuffer);
    EXPECT_EQ(m_log.at(2).code, oxp::plx::kZdvPicture);
    EXPECT_EQ(m_log.at(2).used, 0u); // the background: the driver shows its own
    EXPECT_EQ(m_log.at(2).capacity, uint32_t(CWaveletBoardThread::kCapacity));

    // The record is 3000 + 40 + 2 * 516 = 4072 bytes. The size range of DSP mode does not apply
    // here, as its data would be far too short for that.
    const auto bytes = record({data(3000, 7), data(40, 8)});
    submit(bytes, int(bytes.size()));
    auto last = m_log.at(m_log.count() - 1);
    EXPECT_EQ(last.code, oxp::plx::kZdvPicture);
    EXPECT_EQ(last.used, bytes.size());
    EXPECT_EQ(last.bytes, bytes); // the whole record, headers included

    const auto small = std::vector<uint8_t>(300, 9);
    submit(small, int(small.size()));
    EXPECT_EQ(m_log.at(m_log.count() - 1).bytes, small); // no part: passed whole

    const int before = m_log.count();
    m_thread->clearPicture();
    ASSERT_TRUE(waitFor([&] { return m_log.count() > before; }));
    EXPECT_EQ(m_log.at(m_log.count() - 1).used, 0u);
}

TEST_F(DriverModeTest, PartLengthsBelowElevenAreRefused)
{
    struct Case {
        uint32_t partBytes;
        bool sent;
    };
    // The limit is on the length of the part: 10 bytes are refused and 11 are passed on, in
    // records of 526 and 527 bytes.
    for (const Case& c : {Case{10, false}, Case{11, true}}) {
        const int messages = m_log.count();
        const auto bytes = record({data(c.partBytes, 10)});
        submit(bytes, int(bytes.size()));
        EXPECT_EQ(m_log.count() > messages, c.sent) << c.partBytes;
    }
    // An incomplete length word (513 to 516 bytes) is refused too.
    const int messages = m_log.count();
    // 515 bytes are the 512-byte header and three of the four length bytes.
    submit(std::vector<uint8_t>(515, 1), 515);
    EXPECT_EQ(m_log.count(), messages);
}

TEST(WaveletBoardBackground, DecodesWithTheWaveletEngine)
{
    const auto& background = ox::boards::waveletBackground();
    const uint8_t start[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x41};
    ASSERT_GE(background.size(), 8u);
    EXPECT_TRUE(std::equal(start, start + 8, background.begin()));
    // The engine works through plain pointers, so the output buffer, 720 * 576 * 3 = 1244160
    // bytes, and the picture must both outlive Decode. All four fields are set before the call.
    CWaveletEngine engine{720, 576};
    std::vector<uint8_t> output(size_t(720) * 576 * 3);
    engine.output = output.data();
    engine.outputSize = output.size();
    engine.firstField = background.data();
    engine.firstFieldSize = background.size();
    EXPECT_EQ(engine.Decode(), 1) << "status " << engine.status;
}

TEST(WaveletBoardDriver, WithoutBoardOrDriverTheThreadEndsInactive)
{
    oxtest::ScopedDataHome home;
    // Declared before the layer and the thread that point to them, so clock and ports are
    // destroyed after both.
    NoSleep clock;
    oxp::plx::NoPortSpace noPorts;
    oxp::plx::setBridgeDriver(nullptr);
    CDspBoard layer(&clock, &noPorts);
    CWaveletBoardThread thread({nullptr, &layer, &clock, ""});
    ASSERT_TRUE(thread.Start("WaveletBoard"));
    // Both conditions are needed: opened() shows that the attempt was made, and IsRunning() that
    // the thread then ended without a Stop.
    ASSERT_TRUE(waitFor([&] { return thread.opened() && !thread.IsRunning(); }));
    EXPECT_FALSE(thread.isActive());
}

} // namespace

}  // namespace wavelet_board_thread_test
