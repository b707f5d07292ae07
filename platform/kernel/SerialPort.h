// Serial ports over termios: raw 8N1 at the nearest standard rate, optional
// RTS/CTS flow control, exclusive use, and reads and writes that never block.
// A writer waits for room with poll, beside a wake-up descriptor that a stop
// request sets, so a port whose peer does not read never holds up shut-down.
// A hang-up (EIO, POLLHUP) is reported as such; the owner closes the port.
//
// One thread uses a port; only PollWakeUp::set may come from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxp {

// An eventfd for poll waits: set() from any thread makes waits that include
// it return until clear().
class PollWakeUp {
public:
    PollWakeUp();
    ~PollWakeUp();
    PollWakeUp(const PollWakeUp&) = delete;
    PollWakeUp& operator=(const PollWakeUp&) = delete;

    void set();
    void clear();
    bool isSet() const;
    // -1 when the descriptor could not be made (waits then use their
    // time-outs only).
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class SerialAccess { eShared, eExclusive };
enum class SerialFlow { eNone, eRtsCts };

enum class SerialIo {
    eOk,      // everything done
    eTimeout, // no progress within the allowed time
    eWoken,   // the wake-up was set
    eHangUp,  // the line hung up (EIO, POLLHUP); close the port
    eError,   // another failure, see lastError()
};

class SerialPort {
public:
    SerialPort() = default;
    // Closes the port.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing terminal device for reading and writing, without
    // making it the controlling terminal. Exclusive access sets TIOCEXCL
    // (later opens fail with EBUSY) and takes a non-blocking flock, which also
    // keeps out a second user with privileges. A device that is not a
    // terminal is refused (ENOTTY). False with lastError() on failure.
    bool open(const std::string& path, SerialAccess access);
    // Discards output the peer never took, so closing does not wait for it,
    // then closes. Nothing when the port is closed.
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int handle() const { return m_fd; }
    const std::string& path() const { return m_path; }

    // Raw mode, 8 data bits, no parity, one stop bit, receiver on, modem
    // lines ignored, reads return at once. A rate outside the standard set
    // uses the nearest standard one; *actualRate receives the rate set. False
    // for a rate <= 0 (EINVAL) or when the terminal refuses the settings.
    bool configure(int baudRate, SerialFlow flow, int* actualRate = nullptr);
    // Empties the receive and transmit queues.
    bool purge();

    // Received bytes waiting in the input queue; -1 on failure.
    int bytesWaiting();
    // Bytes the peer has not yet taken; -1 on failure.
    int bytesQueuedForOutput();
    // Reads what is there now, at most size bytes; never waits. The count
    // read, 0 when nothing is waiting, -1 on failure (hungUp() tells a
    // hang-up).
    int read(uint8_t* buffer, size_t size);
    // Looks at the port without waiting: eHangUp when the line hung up,
    // eError when the port is not usable, else eOk.
    SerialIo check();
    // Writes all bytes. While the output queue is full it waits with poll for
    // room, at most stallTimeoutMs without progress, and stops at once when
    // `wake` is set. *written receives the bytes written.
    SerialIo write(const uint8_t* bytes, size_t size, unsigned stallTimeoutMs, const PollWakeUp* wake,
                   size_t* written = nullptr);

    // errno of the last failure, and its text.
    int lastError() const { return m_lastError; }
    std::string errorText() const;
    // The last failure was a hang-up.
    bool hungUp() const { return m_hungUp; }

    // The standard rate nearest to `rate` (the lower one on a tie); 0 for
    // rate <= 0.
    static int nearestStandardRate(int rate);

private:
    bool fail(int error);
    // The byte count an ioctl reports for a queue; -1 on failure.
    int queueCount(unsigned long request);

    int m_fd = -1;
    bool m_exclusive = false;
    bool m_hungUp = false;
    int m_lastError = 0;
    std::string m_path;
};

} // namespace oxp
