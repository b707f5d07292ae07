// Serial ports on pseudo-terminals: raw transfer of every byte value, rates,
// exclusive use, hang-up, and writes to a peer that does not read.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/kernel/SerialPort.h"
#include "platform/kernel/SerialPortPty.h"
#include "support/TestSupport.h"

namespace serial_port_test {

namespace {

using oxp::SerialAccess;
using oxp::SerialFlow;
using oxp::SerialIo;
using oxp::SerialPort;
using serialtest::Pty;
using serialtest::waitFor;

// Byte i has the value i, so a lost, added or changed byte shows up in a comparison.
std::vector<uint8_t> everyByte()
{
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return bytes;
}

// Each test gets a fresh pair with the port open on the slave side at 9600. The port is declared
// after the pty and so destroyed first, while the master is still open.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on an
        // open, configured port.
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        ASSERT_TRUE(port.open(pty.slavePath(), SerialAccess::eExclusive)) << port.errorText();
        ASSERT_TRUE(port.configure(9600, SerialFlow::eRtsCts));
    }

    Pty pty;
    SerialPort port;
};

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays)
{
    // Line endings, XON/XOFF, the interrupt and end-of-file characters: a
    // terminal in its normal mode would act on each of them.
    const std::vector<uint8_t> bytes = everyByte();
    ASSERT_TRUE(pty.write(bytes));
    // read() does not wait, so all 256 bytes have to be in the queue first; otherwise it could
    // return just a part.
    ASSERT_TRUE(waitFor([&] { return port.bytesWaiting() == 256; }));
    // Larger than what was sent, so the 256 below is the number of bytes there and not the size of
    // the buffer.
    std::vector<uint8_t> got(300);
    EXPECT_EQ(port.read(got.data(), got.size()), 256);
    got.resize(256);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(port.read(got.data(), got.size()), 0) << "nothing left, and no waiting";

    size_t written = 0;
    EXPECT_EQ(port.write(bytes.data(), bytes.size(), 1000, nullptr, &written), SerialIo::eOk);
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(pty.read(256), bytes);
}

TEST_F(SerialPortTest, ReadTakesAtMostTheBufferSize)
{
    ASSERT_TRUE(pty.write(std::string(1500, 'x')));
    ASSERT_TRUE(waitFor([&] { return port.bytesWaiting() == 1500; }));
    uint8_t buffer[1000];
    EXPECT_EQ(port.read(buffer, sizeof buffer), 1000);
    EXPECT_EQ(port.bytesWaiting(), 500);
    EXPECT_EQ(port.read(buffer, sizeof buffer), 500);
}

TEST_F(SerialPortTest, ConfigureSetsRawEightNoneOneWithTheNearestRate)
{
    struct Case {
        int requested;
        int actual;
        speed_t code;
        SerialFlow flow;
    };
    // 102100 is 13100 below 115200 but 44500 above 57600, so the higher rate is nearer. A rate of
    // 1 lies below the lowest and gets 50.
    const Case cases[] = {
        {9600, 9600, B9600, SerialFlow::eRtsCts},
        {102100, 115200, B115200, SerialFlow::eRtsCts},
        {19000, 19200, B19200, SerialFlow::eNone},
        {1, 50, B50, SerialFlow::eRtsCts},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.requested);
        int actual = 0;
        ASSERT_TRUE(port.configure(k.requested, k.flow, &actual));
        EXPECT_EQ(actual, k.actual);
        termios t{};
        // Read back from the terminal through the port's handle, so the checks see what is really
        // in force.
        ASSERT_EQ(tcgetattr(port.handle(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), k.code);
        EXPECT_EQ(cfgetispeed(&t), k.code);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, k.flow == SerialFlow::eRtsCts);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // With VMIN and VTIME both 0 a read returns at once with what is there, even nothing; the
        // tests that read an empty queue depend on it.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
    EXPECT_FALSE(port.configure(0, SerialFlow::eRtsCts));
    EXPECT_EQ(port.lastError(), EINVAL);
    EXPECT_FALSE(port.configure(-9600, SerialFlow::eRtsCts));
}

TEST(SerialPortRates, NearestStandardRate)
{
    struct Case {
        int rate;
        int nearest;
    };
    // Rates of 0 and below have no nearest rate and give 0; rates above the table give its
    // highest, 4000000. 86400 is 28800 away from both neighbours, and one more tips it upwards.
    const Case cases[] = {
        {-5, 0},         {0, 0},           {1, 50},          {50, 50},
        {9599, 9600},    {9600, 9600},     {9601, 9600},     {102100, 115200},
        {86400, 57600},  // the middle between 57600 and 115200: the lower one
        {86401, 115200}, {4000000, 4000000}, {2147483647, 4000000},
    };
    for (const Case& k : cases)
        EXPECT_EQ(SerialPort::nearestStandardRate(k.rate), k.nearest) << k.rate;
}

TEST_F(SerialPortTest, PurgeEmptiesTheInputQueue)
{
    ASSERT_TRUE(pty.write("stale"));
    // Without this wait the purge could run before the bytes arrive.
    ASSERT_TRUE(waitFor([&] { return port.bytesWaiting() == 5; }));
    EXPECT_TRUE(port.purge());
    EXPECT_EQ(port.bytesWaiting(), 0);
}

TEST_F(SerialPortTest, ExclusiveOpenKeepsOthersOut)
{
    SerialPort second;
    EXPECT_FALSE(second.open(pty.slavePath(), SerialAccess::eExclusive));
    EXPECT_EQ(second.lastError(), EBUSY);
    // Root may open a terminal that is in exclusive mode, so the shared open is checked for other
    // users alone. The exclusive open above has to fail for root too.
    if (::geteuid() != 0) {
        // Without privileges the terminal itself refuses every further open.
        EXPECT_FALSE(second.open(pty.slavePath(), SerialAccess::eShared));
        EXPECT_EQ(second.lastError(), EBUSY);
    }
    port.close();
    EXPECT_TRUE(second.open(pty.slavePath(), SerialAccess::eExclusive)) << second.errorText();
}

TEST(SerialPortOpen, RefusesWhatIsNoTerminal)
{
    oxtest::TempDir dir;
    oxtest::writeFile(dir.file("plain"), std::string("x"));
    struct Case {
        std::string path;
        int error;
    };
    // /dev/null is a character device but no terminal, so a look at the file type would not be
    // enough to refuse it.
    const Case cases[] = {
        {"", ENOENT},
        {dir.file("missing"), ENOENT},
        {dir.file("plain"), ENOTTY},
        {"/dev/null", ENOTTY},
    };
    for (const Case& k : cases) {
        SerialPort port;
        EXPECT_FALSE(port.open(k.path, SerialAccess::eExclusive)) << k.path;
        EXPECT_EQ(port.lastError(), k.error) << k.path;
        EXPECT_FALSE(port.isOpen());
        EXPECT_FALSE(port.errorText().empty());
    }
    // On a port that was never opened each call has to report failure by its return value.
    SerialPort closed;
    uint8_t b = 0;
    EXPECT_EQ(closed.read(&b, 1), -1);
    EXPECT_EQ(closed.check(), SerialIo::eError);
    EXPECT_EQ(closed.write(&b, 1, 10, nullptr), SerialIo::eError);
    EXPECT_FALSE(closed.configure(9600, SerialFlow::eNone));
}

TEST_F(SerialPortTest, HangUpIsReported)
{
    EXPECT_EQ(port.check(), SerialIo::eOk);
    // Closing the master is what the slave side sees as a hang-up.
    pty.closeMaster();
    EXPECT_EQ(port.check(), SerialIo::eHangUp);
    EXPECT_TRUE(port.hungUp());
    uint8_t buffer[16];
    // -1 tells a dead line from a quiet one, where read() returns 0.
    EXPECT_EQ(port.read(buffer, sizeof buffer), -1);
    EXPECT_TRUE(port.hungUp());
    EXPECT_EQ(port.errorText(), "the line hung up");
}

TEST_F(SerialPortTest, WriteToAPeerThatDoesNotReadTimesOut)
{
    // One MiB is far more than a pseudo-terminal buffers, so the write gets part of it out and
    // then stalls.
    const std::vector<uint8_t> big(1 << 20, 0x55);
    size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.write(big.data(), big.size(), 100, nullptr, &written), SerialIo::eTimeout);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    EXPECT_GE(port.bytesQueuedForOutput(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Closing does not wait for the queued bytes.
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTest, WakeUpEndsAWaitingWrite)
{
    oxp::PollWakeUp wake;
    EXPECT_FALSE(wake.isSet());
    const std::vector<uint8_t> big(1 << 20, 0x55);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake.set();
    });
    const auto start = std::chrono::steady_clock::now();
    // The time-out is 60 s, so an end within 5 s comes from the wake-up. It stays set, so it also
    // works if it comes before the write starts to wait.
    EXPECT_EQ(port.write(big.data(), big.size(), 60000, &wake), SerialIo::eWoken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    waker.join();
    EXPECT_TRUE(wake.isSet());
    // A set wake-up ends the next write before it starts.
    uint8_t b = 1;
    EXPECT_EQ(port.write(&b, 1, 1000, &wake), SerialIo::eWoken);
    wake.clear();
    EXPECT_FALSE(wake.isSet());
    // The large write left the line full and nobody reads the master, so the queued output has to
    // go before another byte fits.
    port.purge();
    EXPECT_EQ(port.write(&b, 1, 1000, &wake), SerialIo::eOk);
}

} // namespace

}  // namespace serial_port_test
