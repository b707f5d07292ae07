/*
 * Wraps one terminal descriptor so that its owner can open, configure, read and write it without
 * being held up. A port starts closed; open() has to succeed before configure(), and the calls
 * that move or count bytes fail with EBADF while no descriptor is held. Failures pass through
 * fail(), which records the errno and whether it means a hang-up, for lastError(), errorText() and
 * hungUp() to read later. write() alone may wait, in a poll that also covers the descriptor of a
 * PollWakeUp, so another thread can end it early.
 */
#include "platform/kernel/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace oxp {

// ---------------------------------------------------------------------------
// PollWakeUp

PollWakeUp::PollWakeUp() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollWakeUp::~PollWakeUp()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void PollWakeUp::set()
{
    if (m_fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (EAGAIN) is set already.
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

// The eventfd is a plain counter, so one read returns the whole sum and resets it to zero: after
// three set() calls a single clear() is enough. With nothing set the read fails at once, as the
// descriptor is non-blocking.
void PollWakeUp::clear()
{
    if (m_fd < 0)
        return;
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &value, sizeof value);
}

// Looks with a zero time-out and leaves the counter as it is, so the wake-up keeps ending waits
// until clear().
bool PollWakeUp::isSet() const
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// ---------------------------------------------------------------------------
// Rates

namespace {

struct RateCode {
    int rate;
    speed_t code;
};

// Must stay in ascending order, as the tie rule in nearestRate() rests on it. The rates inside
// #ifdef exist only where the system headers define their codes.
constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// Linear search for the smallest distance. For 250000 the distance to 230400 is 19600 and to
// 460800 it is 210800, so 230400 wins; 175 lies 25 from both 150 and 200 and gives 150. Never
// null, since the first entry always beats LLONG_MAX.
const RateCode* nearestRate(int rate)
{
    const RateCode* best = nullptr;
    long long bestDistance = LLONG_MAX;
    for (const RateCode& r : kRates) {
        const long long distance = r.rate > rate ? static_cast<long long>(r.rate) - rate
                                                 : static_cast<long long>(rate) - r.rate;
        // Ascending table: on a tie the lower rate stays.
        if (distance < bestDistance) {
            best = &r;
            bestDistance = distance;
        }
    }
    return best;
}

// The steady clock does not jump when the system time is set, so time-outs measured with it hold.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int SerialPort::nearestStandardRate(int rate)
{
    // Without this guard the search would answer 50 for zero and negative rates.
    if (rate <= 0)
        return 0;
    return nearestRate(rate)->rate;
}

// ---------------------------------------------------------------------------
// SerialPort

SerialPort::~SerialPort()
{
    close();
}

// Returns false so that callers can record an error and leave in one statement. Each call
// overwrites the hang-up flag, which therefore describes the latest failure only.
bool SerialPort::fail(int error)
{
    m_lastError = error;
    m_hungUp = error == EIO;
    return false;
}

std::string SerialPort::errorText() const
{
    if (m_hungUp)
        return "the line hung up";
    return m_lastError != 0 ? std::strerror(m_lastError) : "";
}

bool SerialPort::open(const std::string& path, SerialAccess access)
{
    close();
    m_lastError = 0;
    m_hungUp = false;
    if (path.empty())
        return fail(ENOENT);
    // O_NONBLOCK keeps the open from waiting for a carrier, and later makes reads and writes
    // return EAGAIN instead of blocking.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    if (!::isatty(fd)) {
        ::close(fd);
        return fail(ENOTTY);
    }
    if (access == SerialAccess::eExclusive) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // errno is saved before close() can change it. A lock held elsewhere becomes EBUSY,
            // the same error that TIOCEXCL gives to later opens.
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return fail(error);
        }
        if (::ioctl(fd, TIOCEXCL) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
    }
    // The members change only after every step has passed, so a failed open leaves the port
    // closed.
    m_fd = fd;
    m_exclusive = access == SerialAccess::eExclusive;
    m_path = path;
    return true;
}

void SerialPort::close()
{
    if (m_fd < 0)
        return;
    int queued = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        ::tcflush(m_fd, TCOFLUSH);
    // Exclusive mode belongs to the terminal, not to this descriptor: it could outlast the close
    // if another process still has the device open.
    if (m_exclusive)
        ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
    m_exclusive = false;
}

bool SerialPort::configure(int baudRate, SerialFlow flow, int* actualRate)
{
    if (m_fd < 0)
        return fail(EBADF);
    if (baudRate <= 0)
        return fail(EINVAL);
    // Starts from the terminal's present settings, so fields not touched below keep their values.
    termios settings {};
    if (::tcgetattr(m_fd, &settings) != 0)
        return fail(errno);
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    if (flow == SerialFlow::eRtsCts)
        settings.c_cflag |= CRTSCTS;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with what is there, even if that is nothing.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const RateCode* rate = nearestRate(baudRate);
    if (::cfsetispeed(&settings, rate->code) != 0 || ::cfsetospeed(&settings, rate->code) != 0)
        return fail(errno);
    if (::tcsetattr(m_fd, TCSANOW, &settings) != 0)
        return fail(errno);
    if (actualRate)
        *actualRate = rate->rate;
    return true;
}

bool SerialPort::purge()
{
    if (m_fd < 0)
        return fail(EBADF);
    if (::tcflush(m_fd, TCIOFLUSH) != 0)
        return fail(errno);
    return true;
}

int SerialPort::queueCount(unsigned long request)
{
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    int count = 0;
    if (::ioctl(m_fd, request, &count) != 0) {
        fail(errno);
        return -1;
    }
    return count < 0 ? 0 : count;
}

int SerialPort::bytesWaiting()
{
    return queueCount(FIONREAD);
}

int SerialPort::bytesQueuedForOutput()
{
    return queueCount(TIOCOUTQ);
}

int SerialPort::read(uint8_t* buffer, size_t size)
{
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    if (size == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            // Raw mode with VMIN 0 gives 0 both for "nothing there" and for
            // the end of a line that hung up.
            return check() == SerialIo::eHangUp ? -1 : 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        fail(errno);
        return -1;
    }
}

SerialIo SerialPort::check()
{
    if (m_fd < 0) {
        fail(EBADF);
        return SerialIo::eError;
    }
    // No events are requested because poll reports POLLHUP, POLLERR and POLLNVAL regardless.
    pollfd p{m_fd, 0, 0};
    if (::poll(&p, 1, 0) < 0) {
        if (errno == EINTR)
            return SerialIo::eOk;
        fail(errno);
        return SerialIo::eError;
    }
    if (p.revents & POLLHUP) {
        fail(EIO);
        return SerialIo::eHangUp;
    }
    if (p.revents & (POLLERR | POLLNVAL)) {
        fail(p.revents & POLLNVAL ? EBADF : EIO);
        return (p.revents & POLLNVAL) ? SerialIo::eError : SerialIo::eHangUp;
    }
    return SerialIo::eOk;
}

SerialIo SerialPort::write(const uint8_t* bytes, size_t size, unsigned stallTimeoutMs, const PollWakeUp* wake,
                           size_t* written)
{
    size_t done = 0;
    auto finish = [&](SerialIo result) {
        if (written)
            *written = done;
        return result;
    };
    if (m_fd < 0) {
        fail(EBADF);
        return finish(SerialIo::eError);
    }
    // The allowed time restarts whenever bytes are accepted, so a slow but moving transfer may
    // take longer in total than stallTimeoutMs.
    int64_t lastProgress = nowMs();
    while (done < size) {
        if (wake && wake->isSet())
            return finish(SerialIo::eWoken);
        const ssize_t n = ::write(m_fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = nowMs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno);
            return finish(errno == EIO ? SerialIo::eHangUp : SerialIo::eError);
        }
        // The output queue is full: wait for room, the wake-up or the end of
        // the allowed time.
        const int64_t waited = nowMs() - lastProgress;
        // A time-out of 0 gives one attempt at writing and no wait. With 500 allowed and 120
        // already waited, poll below gets 380.
        if (waited >= static_cast<int64_t>(stallTimeoutMs))
            return finish(SerialIo::eTimeout);
        // poll skips a negative descriptor, so a missing wake-up needs no branch of its own.
        pollfd set[2] = {{m_fd, POLLOUT, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
        const int64_t leftMs = static_cast<int64_t>(stallTimeoutMs) - waited;
        // A value above INT_MAX would turn negative in the cast, and poll takes that as waiting
        // forever.
        const int left = leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs);
        // When this runs out, the loop tries one more write before it reports the time-out.
        const int r = ::poll(set, 2, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return finish(SerialIo::eError);
        }
        if (set[1].revents & POLLIN)
            return finish(SerialIo::eWoken);
        if (set[0].revents & POLLHUP) {
            fail(EIO);
            return finish(SerialIo::eHangUp);
        }
        if (set[0].revents & (POLLERR | POLLNVAL)) {
            fail(EIO);
            return finish(SerialIo::eError);
        }
    }
    return finish(SerialIo::eOk);
}

} // namespace oxp
