// The client thread: connect, send the start request, read the reply by its
// length field, take the relay step when asked, and receive the stream over
// TCP into the Morvik port of the client's index. Every wait polls the
// client's stop descriptor beside its sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <pthread.h>
#include <cstring>

#include "morvik/Morvik.h"
#include "platform/outside/cardlib/CardLib.h"
#include "talnor/Client.h"
#include "talnor/CommandWire.h"
#include "talnor/Datagram.h"
#include "talnor/ShortCommands.h"
#include "talnor/Trace.h"
#include "talnor/rtp/RtpSession.h"

namespace talnor {
namespace {

// Limit of a single wait, not of a whole send: handshake goes on to its request when this passes,
// and sendAll tries the send again, so a slow peer alone does not end the client here.
constexpr int kWritableWaitMs = 5000;
constexpr int kReceiveWaitMs = 2000;
// Serves two purposes: the pause between failed connection attempts, and the extra pause in the
// decoder and card feed loops.
constexpr int kRetryPauseMs = 20;
// With the 30 ms pause below, a full socket holds the relay step for about 300 ms at most before
// it gives up.
constexpr int kRelaySendTries = 10;
constexpr int kRelaySendPauseMs = 30;
constexpr int kAudioRequestPauseMs = 100;
// A full video buffer holds the client thread for about 745 ms per block: 29 pauses of 25 ms and
// one extra of 20 ms. No socket is read meanwhile, so a larger value here also delays reception.
constexpr int kFeedTries = 30;
constexpr int kAudioFeedTries = 4;
constexpr int kFeedPauseMs = 25;
constexpr int kFeedSlowTriesLeft = 20; // a longer pause once this many tries are left
constexpr int kCardFeedTries = 5;
constexpr int kCardSlowTriesLeft = 3;    // card: a longer pause while this many tries are left
// This read size and the audio one below are multiples of 4, so with an empty carry a full read
// leaves nothing over in handleCardBytes.
constexpr size_t kCardReadBytes = 16000;
constexpr size_t kCardAudioReadBytes = 800;
// Used both as the level registered with Morvik and as the test in onSourceLow; the two have to
// stay equal.
constexpr uint32_t kLowWaterBytes = 5120;
// Source buffer sizes in bytes: 900 KiB live and 700 KiB with a short delay over TCP, 500 KiB and
// 300 KiB for datagrams. From kShortDelayLimit on, openDecoder computes the size from the delay
// instead.
constexpr uint32_t kLiveSourceBytes = 921600;
constexpr uint32_t kShortDelaySourceBytes = 716800;
constexpr uint32_t kShortDelayLimit = 100;
constexpr uint32_t kDatagramLiveSourceBytes = 512000;
constexpr uint32_t kDatagramShortDelaySourceBytes = 307200;
constexpr size_t kRtcpBufferBytes = 10000;
constexpr const char kGoodbye[] = "Goodbye!";
// Smaller delays buffer once at the start and then run freely; from this value on, playback also
// pauses whenever the source buffer runs low.
constexpr uint32_t kDelayCallbackFrom = 40;
constexpr int kMaxReceiveBuffer = 512000;
constexpr int kSmallReceiveBuffer = 102400;
constexpr int kExclusiveSound = 1;

// Ports whose source buffer ran low (set by Morvik's low-water callback).
std::atomic<bool> g_sourceLow[kSoftwareClients];

// Leaves just a mark for the port; the pause itself is made by handleBlock on the client thread
// when the next block arrives. The port is checked because it indexes g_sourceLow, which has
// entries for software clients alone.
void onSourceLow(int32_t port, uint32_t bytesHeld, uintptr_t, int32_t)
{
    if (port >= 0 && port < kSoftwareClients && bytesHeld < kLowWaterBytes)
        g_sourceLow[port].store(true);
}

// A non-blocking TCP socket.
class Socket {
public:
    // Owns its descriptor: copying is deleted because two owners would close the same number
    // twice, and the second close could hit a descriptor opened since by another thread.
    Socket() = default;
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Closes any earlier descriptor first, so connect can call it once per attempt without
    // leaking. When an option cannot be set it returns false with the descriptor still held; the
    // next make, close or the destructor releases it.
    bool make()
    {
        close();
        // Non-blocking, so that connect, send and recv return at once and the waiting happens in
        // poll, where the stop descriptor can end it.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        int one = 1;
        return ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
               ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // The reset to -1 makes a repeated close harmless; run closes both sockets before the
        // datagram reception and finish closes them again.
        m_fd = -1;
    }
    int fd() const { return m_fd; }
    bool open() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Result of a wait or transfer. From waitFor, eOk says that poll reported something on the socket,
// which may be an error or a hang-up; the following send, recv or SO_ERROR query tells which.
// eClosed comes from readSome when the peer has ended its side.
enum class Io { eOk, eStop, eClosed, eError, eTimeout };

// How the stream follows the reply.
enum class Transport { eNone, eTcp, eUdp, eMulticast };

// Takes the address in network order, as sockaddr_in holds it.
std::string dottedText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// One pass of a client from connection to clean-up, living on the client thread's stack. Its own
// members are used by that thread alone and need no lock; what the exports or the heartbeat share
// goes through the atomics of m_c and m_s.
class ClientRun {
public:
    explicit ClientRun(Client& c) : m_c(c), m_s(settings()) {}
    void run();

private:
    void setState(int32_t state) { m_c.state.store(state); }
    // Waits for the stop descriptor or `events` on `fd` (-1 ms: no limit).
    Io waitFor(int fd, short events, int ms);
    int32_t connect(Socket& socket, uint16_t port); // 0 when connected, else the state
    Io sendAll(int fd, const uint8_t* data, size_t length);
    Io readSome(int fd, std::vector<uint8_t>& into, size_t most, int timeoutMs = -1);
    Transport handshake();
    bool acceptHeader(const std::vector<uint8_t>& header);
    Transport relayStep();
    void receiveTcp();
    void receiveDatagrams(bool multicast);
    bool openSession(bool multicast, int& session);
    void datagramLoop(bool multicast, int session);
    void sendClosingCommand(bool multicast);
    bool openDecoder(bool datagram);
    bool play();
    void stopDecoder();
    bool handleBlock(const uint8_t* data, size_t length);
    bool feed(const uint8_t* data, size_t length, bool audio);
    // The caller's decrypt step may point the block elsewhere.
    void decrypt(const uint8_t*& data, size_t& length);
    bool feedCard(const uint8_t* data, size_t length, bool audio);
    bool openCard(bool datagram);
    // Card input goes in whole 4-byte words; the rest waits for the next read.
    bool handleCardBytes(std::vector<uint8_t>& carry, const uint8_t* data, size_t length, bool audio);
    void startSound();
    void finish();

    // Must outlive this object; threadMain ensures that by ending the run before it calls
    // Client::finish.
    Client& m_c;
    Settings& m_s;
    Socket m_main;
    Socket m_second;
    // Filled by handshake and relayStep, which remove what they parsed. The remainder is the
    // beginning of the stream, and receiveTcp consumes it before it reads the socket.
    std::vector<uint8_t> m_bytes; // read from the main connection, not used yet
    // True from a successful open until stopDecoder, which uses it to close exactly once.
    bool m_decoderOpened = false;
    // Remembered because stopDecoder has to close with the form that matches the open.
    bool m_singleStream = false; // opened with the single-stream form
    // Set for unicast datagrams only, while m_datagram is set for multicast as well.
    bool m_udp = false;
    bool m_datagram = false;
    // Up to three bytes left from the last read. Video and audio have separate carries because
    // each connection is its own byte stream.
    std::vector<uint8_t> m_cardCarry;
    std::vector<uint8_t> m_cardAudioCarry;
    uint32_t m_localAddress = 0; // of the main connection, network order
    // True from opening with a delay until the source buffer first passes m_startLevel.
    bool m_buffering = false;
    // True while playback is held after a low-water mark, until the buffer passes m_resumeLevel.
    bool m_paused = false;
    uint32_t m_startLevel = 0;
    uint32_t m_resumeLevel = 0;
    // Copy of the client's play delay taken when the decoder opens, so a later change by an export
    // does not upset the levels computed from it.
    uint32_t m_delay = 0;
};

// The stop flag is tested before poll, so a stop already requested returns without waiting, and
// again after it, so a stop wins over data that arrived together with it. An interrupted poll
// starts over with the full time.
Io ClientRun::waitFor(int fd, short events, int ms)
{
    pollfd p[2] = {{m_c.stopFd(), POLLIN, 0}, {fd, events, 0}};
    for (;;) {
        if (m_c.stopRequested())
            return Io::eStop;
        const int n = ::poll(p, 2, ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Io::eError;
        if (m_c.stopRequested())
            return Io::eStop;
        if (n == 0)
            return Io::eTimeout;
        return Io::eOk;
    }
}

// Tries up to connectAttempts times with a new socket each time. With the defaults of 2 attempts
// and 2000 ms, a server that stays silent costs about 4 seconds and gives TALNOR_STATE_NO_SERVER.
// With 0 attempts nothing is tried and the result is the same state.
int32_t ClientRun::connect(Socket& socket, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = m_c.serverAddress;
    const uint32_t attempts = m_s.connectAttempts.load();
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (!socket.make())
            return TALNOR_STATE_NET_ERROR;
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return 0;
        if (errno == EINPROGRESS) {
            const Io w = waitFor(socket.fd(), POLLOUT, int(m_s.connectTimeoutMs.load()));
            if (w == Io::eStop)
                return TALNOR_STATE_STOPPED;
            if (w == Io::eOk) {
                // A non-blocking connect reports writable on failure too, so SO_ERROR decides
                // whether the connection stands.
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                    return 0;
            } else if (w == Io::eTimeout) {
                // A timeout has already used its waiting time and goes straight to the next
                // attempt; a quick failure, such as a refused connection, falls through to the
                // short pause below.
                continue;
            }
        }
        if (m_c.waitStop(kRetryPauseMs))
            return TALNOR_STATE_STOPPED;
    }
    return TALNOR_STATE_NO_SERVER;
}

// Sends the whole block, however many pieces the socket takes it in. A stop can end it halfway, so
// the connection is of no further use unless the result is eOk.
Io ClientRun::sendAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it the
        // send could raise SIGPIPE and end the process.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Io w = waitFor(fd, POLLOUT, kWritableWaitMs);
            if (w == Io::eStop || w == Io::eError)
                return w;
            continue;
        }
        return Io::eError;
    }
    return Io::eOk;
}

// Appends one read of up to `most` bytes to `into` and keeps what was there. A wake-up without
// data goes back to waiting, so eOk means that at least one byte was added.
Io ClientRun::readSome(int fd, std::vector<uint8_t>& into, size_t most, int timeoutMs)
{
    for (;;) {
        const Io w = waitFor(fd, POLLIN, timeoutMs);
        if (w != Io::eOk)
            return w;
        const size_t at = into.size();
        into.resize(at + most);
        const ssize_t n = ::recv(fd, into.data() + at, most, 0);
        // Cuts the vector back to what arrived; on an error n is -1 and the old length returns.
        // With 100 bytes held and 300 received, 400 remain.
        into.resize(at + size_t(std::max<ssize_t>(n, 0)));
        if (n > 0)
            return Io::eOk;
        if (n == 0)
            return Io::eClosed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Io::eError;
    }
}

// Common end of the direct and the relay handshake. When it returns false the state is already
// set, so callers just return.
bool ClientRun::acceptHeader(const std::vector<uint8_t>& header)
{
    if (!headerVersionValid(header)) {
        notify(TALNOR_NOTIFY_OLD_HEADER, m_c.index);
        setState(TALNOR_STATE_REFUSED);
        return false;
    }
    // The order matters: other threads may read the header once headerValid is true, so it must be
    // complete before the flag is stored and stay unchanged afterwards.
    m_c.header = header;
    m_c.headerValid.store(true);
    m_c.deliverHeader();
    return true;
}

// Sends the start request and reads replies until one decides how the stream comes. On eNone the
// state already tells why; on any other result the header is stored and m_bytes holds just stream
// bytes.
Transport ClientRun::handshake()
{
    setState(TALNOR_STATE_STARTING);
    if (waitFor(m_main.fd(), POLLOUT, kWritableWaitMs) == Io::eStop) {
        setState(TALNOR_STATE_STOPPED);
        return Transport::eNone;
    }
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(m_main.fd(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        setState(TALNOR_STATE_NET_ERROR);
        return Transport::eNone;
    }
    // Kept for openSession, which picks the multicast interface by it; by then run has closed the
    // main connection and the address could no longer be asked for.
    m_localAddress = local.sin_addr.s_addr;
    StartRequest request;
    request.streamKind = m_c.streamKind;
    request.protocolCode = m_c.protocolCode;
    request.channel = m_c.channel;
    // Fits in one byte because indices stay below kClientCount, which is 200; a table of more than
    // 256 clients would make two of them look alike to the server.
    request.clientIndex = uint8_t(m_c.index);
    request.localAddress = local.sin_addr.s_addr;
    request.user1 = m_c.user1;
    request.user2 = m_c.user2;
    const auto bytes = buildStartRequest(request);
    const Io sent = sendAll(m_main.fd(), bytes.data(), bytes.size());
    if (sent != Io::eOk) {
        setState(sent == Io::eStop ? TALNOR_STATE_STOPPED : TALNOR_STATE_NET_ERROR);
        return Transport::eNone;
    }
    // Parsing comes before reading, so bytes left behind an ignored reply are tried first and the
    // thread waits on the socket only when they are not enough.
    for (;;) {
        Reply reply;
        size_t consumed = 0;
        const ReplyParse parsed = parseReply(m_bytes.data(), m_bytes.size(), reply, consumed);
        if (parsed == ReplyParse::eBadLength) {
            trace("Talnor: client %d: reply length out of range\n", m_c.index);
            setState(TALNOR_STATE_REFUSED);
            return Transport::eNone;
        }
        if (parsed == ReplyParse::eNeedMore) {
            // A server that accepts and never answers ends the start as a network error.
            const Io r = readSome(m_main.fd(), m_bytes, kReplyMaxBytes, int(m_s.replyTimeoutMs.load()));
            if (r != Io::eOk) {
                if (r == Io::eTimeout)
                    trace("Talnor: client %d: no reply within %u ms\n", m_c.index, m_s.replyTimeoutMs.load());
                setState(r == Io::eStop ? TALNOR_STATE_STOPPED : TALNOR_STATE_NET_ERROR);
                return Transport::eNone;
            }
            continue;
        }
        // The bytes behind the reply start the stream.
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(consumed));
        // Provisional: the branches below replace it when the reply turns out to be a refusal or
        // has a bad header.
        setState(TALNOR_STATE_RECEIVING);
        const bool known = reply.kind == kReplyMulticast || reply.kind == kReplyUdp || reply.kind == kReplyTcp ||
                           reply.kind == kReplyRefused || reply.kind == kReplyRelay;
        // Such a reply is skipped and the next one awaited. A UDP reply with result 5 is skipped
        // here, while one with result 2 passes and ends as refused below.
        if (!known || (reply.kind == kReplyUdp && (reply.result > 3 || reply.result < 0))) {
            trace("Talnor: client %d: reply kind %d result %d ignored\n", m_c.index, reply.kind, reply.result);
            continue;
        }
        if (reply.kind == kReplyRefused) {
            notify(TALNOR_NOTIFY_REFUSED, m_c.index);
            setState(TALNOR_STATE_REFUSED);
            return Transport::eNone;
        }
        if (reply.kind == kReplyRelay)
            return relayStep();
        if (reply.result != 0) {
            // Any non-zero multicast result counts as refused. For the other kinds just 1 to 3 do:
            // a TCP result of 2 gives TALNOR_STATE_REFUSED, a TCP result of 5 or -1 gives
            // TALNOR_STATE_STOPPED.
            const bool refused = reply.kind == kReplyMulticast || (reply.result >= 1 && reply.result <= 3);
            setState(refused ? TALNOR_STATE_REFUSED : TALNOR_STATE_STOPPED);
            return Transport::eNone;
        }
        if (!headerLengthValid(reply)) {
            setState(TALNOR_STATE_REFUSED);
            return Transport::eNone;
        }
        if (!acceptHeader(reply.header))
            return Transport::eNone;
        if (reply.kind == kReplyTcp)
            return Transport::eTcp;
        return reply.kind == kReplyUdp ? Transport::eUdp : Transport::eMulticast;
    }
}

// Second half of the handshake when the server is a relay: names the device and the optional
// second relay, then waits for an answer of fixed size. Failures end as stopped, except for a
// header that is not acceptable, which ends as refused.
Transport ClientRun::relayStep()
{
    const auto step = buildRelayStep(m_c.deviceAddress, m_c.secondRelay, m_c.relayTransport);
    bool sent = false;
    for (int tries = 0; tries < kRelaySendTries && !sent; ++tries) {
        // Sent without sendAll because it must leave in one piece; a full socket is retried after
        // a pause and anything else gives up.
        const ssize_t n = ::send(m_main.fd(), step.data(), step.size(), MSG_NOSIGNAL);
        if (n == ssize_t(step.size())) {
            sent = true;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (m_c.waitStop(kRelaySendPauseMs))
                break;
        } else {
            break; // a partial or failed send
        }
    }
    if (!sent) {
        setState(TALNOR_STATE_STOPPED);
        return Transport::eNone;
    }
    while (m_bytes.size() < kRelayAnswerBytes) {
        // Asks for just the missing bytes, so stream data behind the answer stays in the socket.
        // The handshake may already have read more than the answer; the erase below keeps that
        // surplus for the stream.
        const Io r = readSome(m_main.fd(), m_bytes, kRelayAnswerBytes - m_bytes.size());
        if (r != Io::eOk) {
            setState(TALNOR_STATE_STOPPED);
            return Transport::eNone;
        }
    }
    std::vector<uint8_t> header;
    const RelayAnswer answer = parseRelayAnswer(m_bytes.data(), kRelayAnswerBytes, header);
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(kRelayAnswerBytes));
    switch (answer) {
    case RelayAnswer::eBadLength:
    case RelayAnswer::eRefused:
        setState(TALNOR_STATE_STOPPED);
        return Transport::eNone;
    case RelayAnswer::eBadHeaderLength:
        setState(TALNOR_STATE_REFUSED);
        return Transport::eNone;
    case RelayAnswer::eOldHeader:
    // Both cases go through acceptHeader, which makes the version check, the notification and the
    // state the same as for a direct reply.
    case RelayAnswer::eOk:
        if (!acceptHeader(header))
            return Transport::eNone;
        break;
    }
    // The answer itself names no transport; the one asked for in the relay step decides. Anything
    // other than TCP is received as multicast.
    return m_c.relayTransport == kRelayTransportTcp ? Transport::eTcp : Transport::eMulticast;
}

// In exclusive mode one chosen client may sound; in shared mode each client has its own switch.
// The volume is set either way, so it is in place if sound is turned on later.
void ClientRun::startSound()
{
    if (m_s.soundMode.load() == kExclusiveSound) {
        if (m_c.index == m_s.exclusiveSoundClient.load())
            Vubo_Strova_PlaySound(m_c.index);
    } else if (m_c.sharedSound.load()) {
        Vubo_Strova_PlaySoundShare(m_c.index);
    }
    Vubo_Strova_SetVolume(m_c.index, m_c.volume.load());
}

// Called from openDecoder when there is no delay and otherwise from handleBlock once enough is
// buffered. False ends the reception.
bool ClientRun::play()
{
    if (!Vubo_Strova_Play(m_c.index, m_c.window)) {
        setState(TALNOR_STATE_DECODER_FAILED);
        return false;
    }
    if (m_udp)
        Vubo_Strova_ResetSourceBufFlag(m_c.index);
    startSound();
    return true;
}

// Sets no client state when the card refuses; the caller leaves its reception and finish then
// turns the state into stopped.
bool ClientRun::openCard(bool datagram)
{
    const int32_t h = m_c.cardHandle;
    const auto& header = m_c.header;
    // The two-stream form is for TCP with a separate sound connection, where video and audio are
    // fed apart.
    m_singleStream = datagram || !m_c.secondConnection;
    const int32_t opened = m_singleStream ? HW_OpenStream(h, header.data(), int32_t(header.size()))
                                          : HW_OpenStreamEx(h, header.data(), int32_t(header.size()));
    if (opened != 0) {
        trace("Talnor: client %d: the card refused the stream\n", m_c.index);
        return false;
    }
    // Set before the display and play calls so that stopDecoder, on their failure, really closes
    // the stream just opened.
    m_decoderOpened = true;
    if (HW_SetDisplayPara(h, m_c.displayParameters.data()) != 0 || HW_Play(h) != 0) {
        trace("Talnor: client %d: the card refused the display or play\n", m_c.index);
        stopDecoder();
        return false;
    }
    int32_t width = 0;
    int32_t height = 0;
    HW_GetPictureSize(h, &width, &height);
    m_c.pictureWidth.store(width);
    m_c.pictureHeight.store(height);
    return true;
}

// Datagram streams always use the single-stream open, with smaller buffers.
bool ClientRun::openDecoder(bool datagram)
{
    if (m_c.card)
        return openCard(datagram);
    // Below kSoftwareClients for a software client, which is what makes it a valid index into
    // g_sourceLow; card clients have left the function above.
    const int32_t port = m_c.index;
    const int32_t showMode = m_s.showMode.load();
    Vubo_Strova_SetOverlayMode(port, showMode ? 1 : 0, showMode ? m_s.colorKey.load() : 0);
    m_delay = m_c.playDelay.load();
    uint32_t sourceBytes = datagram ? kDatagramLiveSourceBytes : kLiveSourceBytes;
    if (m_delay > 0) {
        Vubo_Strova_SetStreamOpenMode(port, 1);
        if (m_delay >= kDelayCallbackFrom) {
            Vubo_Strova_SetSourceBufCallBack(port, kLowWaterBytes, onSourceLow, 0, 0);
            // Clears a mark that an earlier client with the same index may have left, which would
            // otherwise pause this one at once.
            g_sourceLow[port].store(false);
            // Half the delay, counted in KiB: a delay of 50 resumes above 25600 bytes, while the
            // first start waits for more than 51200.
            m_resumeLevel = m_delay / 2 * 1024;
        }
        if (datagram)
            sourceBytes = m_delay < kShortDelayLimit ? kDatagramShortDelaySourceBytes : (m_delay + 300) * 1024;
        else
            sourceBytes = m_delay < kShortDelayLimit ? kShortDelaySourceBytes : (m_delay + 700) * 1024;
    } else {
        Vubo_Strova_SetStreamOpenMode(port, 0);
    }
    m_c.sourceBufferBytes.store(sourceBytes);
    const auto& h = m_c.header;
    m_singleStream = datagram || !m_c.secondConnection;
    const int32_t opened = !m_singleStream
                               ? Vubo_Strova_OpenStreamEx(port, h.data(), uint32_t(h.size()), sourceBytes)
                               : Vubo_Strova_OpenStream(port, h.data(), uint32_t(h.size()), sourceBytes);
    if (!opened) {
        if (Vubo_Strova_GetLastError(port) == MORVIK_ERR_VERSION)
            notify(TALNOR_NOTIFY_OLD_HEADER, port);
        setState(TALNOR_STATE_DECODER_FAILED);
        return false;
    }
    m_decoderOpened = true;
    if (m_c.throwBFrames.load() >= 0)
        Vubo_Strova_ThrowBFrameNum(port, m_c.throwBFrames.load());
    Vubo_Strova_SetDisplayBuf(port, m_c.displayBuffers.load());
    // With a delay the decoder is opened but not played; blocks are fed into it until handleBlock
    // finds the start level passed.
    if (m_delay > 0) {
        m_buffering = true;
        m_startLevel = m_delay * 1024;
        return true;
    }
    // Without a window the open alone is a success and nothing is played.
    return !m_c.window || play();
}

// Offers one block to Morvik, again and again while it is not taken. True also covers a block
// given up after the last try; false means that the client is stopping, and callers then leave the
// reception.
bool ClientRun::feed(const uint8_t* data, size_t length, bool audio)
{
    const int32_t port = m_c.index;
    int left = audio ? kAudioFeedTries : kFeedTries;
    bool notified = false;
    while (left > 0) {
        int32_t taken = 0;
        if (audio)
            taken = Vubo_Strova_InputAudioData(port, data, int32_t(length));
        else if (m_c.secondConnection)
            taken = Vubo_Strova_InputVideoData(port, data, int32_t(length));
        else
            taken = Vubo_Strova_InputData(port, data, int32_t(length));
        --left;
        if (taken == 1) {
            // left has already been counted down, so 2 of 4 tries left means the second one
            // succeeded.
            if (audio && left == kAudioFeedTries - 2)
                m_c.waitStop(kRetryPauseMs); // the first try failed, the second did not
            return true;
        }
        // Reached after the 29th failed try, with one more to come; the flag keeps it to one
        // notification per block.
        if (!audio && left < 2 && !notified) {
            notify(TALNOR_NOTIFY_INPUT_FULL, port);
            notified = true;
        }
        if (!audio && left == kFeedSlowTriesLeft && m_c.waitStop(kRetryPauseMs))
            break;
        if (left > 0 && m_c.waitStop(kFeedPauseMs))
            break;
    }
    if (m_c.stopRequested()) {
        setState(TALNOR_STATE_STOPPED);
        return false;
    }
    return true; // the block is dropped
}

// Counterpart of feed for a card. TCP video gets 5 tries and about 140 ms in all, datagrams get
// 30, audio 4. Any positive result counts as taken, unlike Morvik's exact 1.
bool ClientRun::feedCard(const uint8_t* data, size_t length, bool audio)
{
    const int32_t h = m_c.cardHandle;
    const int tries = audio ? kAudioFeedTries : m_datagram ? kFeedTries : kCardFeedTries;
    int left = tries;
    bool notified = false;
    while (left > 0) {
        int32_t taken = 0;
        if (audio)
            taken = HW_InputAudioData(h, data, int32_t(length));
        else if (m_c.secondConnection && !m_datagram)
            taken = HW_InputVideoData(h, data, int32_t(length));
        else
            taken = HW_InputData(h, data, int32_t(length));
        --left;
        if (taken > 0) {
            if (audio && left == tries - 2)
                m_c.waitStop(kRetryPauseMs); // the first try failed, the second did not
            return true;
        }
        if (!audio && !notified && (m_datagram ? left < 2 : left == 0)) {
            notify(TALNOR_NOTIFY_INPUT_FULL, m_c.index);
            notified = true;
        }
        // For TCP video the extra pause follows the first two failures, with 4 and 3 tries left.
        if (!audio && !m_datagram && left >= kCardSlowTriesLeft && m_c.waitStop(kRetryPauseMs))
            break;
        if (left > 0 && m_c.waitStop(kFeedPauseMs))
            break;
    }
    if (m_c.stopRequested()) {
        setState(TALNOR_STATE_STOPPED);
        return false;
    }
    return true; // the block is dropped
}

// Joins the new bytes to the remainder of the last read and passes on the largest multiple of 4.
// With 3 bytes carried and 16000 read, 16000 go on and 3 wait again.
bool ClientRun::handleCardBytes(std::vector<uint8_t>& carry, const uint8_t* data, size_t length, bool audio)
{
    carry.insert(carry.end(), data, data + length);
    const size_t whole = carry.size() / 4 * 4;
    if (whole == 0)
        return true;
    std::vector<uint8_t> block(carry.begin(), carry.begin() + long(whole));
    carry.erase(carry.begin(), carry.begin() + long(whole));
    if (audio) {
        // Tested after the bytes have left the carry, so muted sound is thrown away yet word
        // alignment is kept for when it is turned on.
        if (!m_c.cardSoundOn.load())
            return true;
        const uint8_t* d = block.data();
        size_t n = block.size();
        decrypt(d, n);
        return feedCard(d, n, true);
    }
    return handleBlock(block.data(), block.size());
}

// Replaces pointer and length when the callback supplies a block. The result is not copied, so
// memory the callback hands out must stay valid until the feed, with all its retries, is over.
void ClientRun::decrypt(const uint8_t*& data, size_t& length)
{
    const TalnorDecryptCallback callback = m_s.decrypt.load();
    if (!callback)
        return;
    // Starts out as the input, so a callback that leaves its outputs alone passes the block
    // through unchanged. A null pointer or negative length also keeps the original; a length of 0
    // is accepted.
    const uint8_t* out = data;
    int32_t outLength = int32_t(length);
    callback(-1, data, int32_t(length), &out, &outLength, 0);
    if (out && outLength >= 0) {
        data = out;
        length = size_t(outLength);
    }
}

// Path of each stream block: delay control, capture, decrypt, then the decoder. Capture comes
// before decrypt, so files and data callbacks get the bytes as received. False ends the reception.
bool ClientRun::handleBlock(const uint8_t* data, size_t length)
{
    const int32_t port = m_c.index;
    if (m_c.card) {
        m_c.capture(data, length);
        // Card datagram payloads skip the decrypt step.
        if (!m_datagram)
            decrypt(data, length);
        return feedCard(data, length, false);
    }
    if (m_buffering) {
        // The block in hand counts too, although it is fed further down. With a delay of 50 the
        // level is 51200, so 48000 bytes held and a block of 4000 start playback.
        if (Vubo_Strova_GetSourceBufferRemain(port) + length > m_startLevel) {
            m_buffering = false;
            if (m_c.window && !play())
                return false;
        }
    } else if (m_delay >= kDelayCallbackFrom) {
        // exchange reads and clears the mark in one step, so one set by the callback at the same
        // moment is not lost.
        if (g_sourceLow[port].exchange(false)) {
            Vubo_Strova_Pause(port, 1);
            m_paused = true;
        }
        if (m_paused && Vubo_Strova_GetSourceBufferRemain(port) + length > m_resumeLevel) {
            Vubo_Strova_Pause(port, 0);
            m_paused = false;
            // Done after each resume, as play does for UDP streams.
            Vubo_Strova_ResetSourceBufFlag(port);
        }
    }
    m_c.capture(data, length);
    decrypt(data, length);
    // Without the feed flag the client serves capture alone and the block ends here.
    if (m_c.feed)
        return feed(data, length, false);
    return true;
}

// Runs until a stop, a socket failure, the server's close or a decoder failure, and leaves the
// clean-up to finish. Returning false from a handler is the signal to leave, with the state set by
// then where there is one to set.
void ClientRun::receiveTcp()
{
    if (m_c.secondConnection) {
        const auto request = buildAudioRequest(m_c.channel);
        for (;;) {
            const ssize_t n = ::send(m_second.fd(), request.data(), request.size(), MSG_NOSIGNAL);
            // The request has to go out whole; a partial send counts as a network error, while a
            // full socket is retried after a pause.
            if (n == ssize_t(request.size()))
                break;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (m_c.waitStop(kAudioRequestPauseMs)) {
                    setState(TALNOR_STATE_STOPPED);
                    return;
                }
                continue;
            }
            setState(TALNOR_STATE_NET_ERROR);
            return;
        }
    }
    setState(TALNOR_STATE_RECEIVING);
    int size = 0;
    socklen_t sizeLength = sizeof size;
    if (::getsockopt(m_main.fd(), SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) == 0 && size > 0) {
        // Widened to long so that 40 times a large buffer size does not overflow an int before the
        // limit applies. From 4096 the sizes tried are 163840, 81920 and 40960; from 131072 they
        // are 512000 and then 102400 twice. The first one accepted stays.
        const long v = size;
        const int tries[3] = {int(std::min<long>(40 * v, kMaxReceiveBuffer)), int(std::min<long>(20 * v, kSmallReceiveBuffer)),
                              int(std::min<long>(10 * v, kSmallReceiveBuffer))};
        for (int wanted : tries)
            if (::setsockopt(m_main.fd(), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) == 0)
                break;
    }
    if (!openDecoder(false))
        return;
    // These bytes came in with the reply and precede anything still in the socket; feeding them
    // later would break the order of the stream.
    if (!m_bytes.empty()) {
        std::vector<uint8_t> first;
        first.swap(m_bytes);
        if (m_c.card ? !handleCardBytes(m_cardCarry, first.data(), first.size(), false)
                     : !handleBlock(first.data(), first.size()))
            return;
    }
    std::vector<uint8_t> block;
    block.reserve(kReceiveBufferBytes);
    bool secondOpen = m_second.open();
    // After a full block more is most likely waiting: without a second
    // connection to share the turns with, the next read goes without the
    // wait (one system call per block); a read that finds nothing waits.
    bool readOn = false;
    for (;;) {
        // poll skips a negative descriptor and leaves its revents at 0, so a missing or closed
        // sound connection needs no separate case.
        pollfd p[3] = {{m_c.stopFd(), POLLIN, 0}, {m_main.fd(), POLLIN, 0}, {secondOpen ? m_second.fd() : -1, POLLIN, 0}};
        const bool waited = !(readOn && !secondOpen);
        int n = 1;
        if (waited)
            n = ::poll(p, 3, kReceiveWaitMs);
        else
            p[1].revents = POLLIN;
        readOn = false;
        if (m_c.stopRequested()) {
            setState(TALNOR_STATE_STOPPED);
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setState(TALNOR_STATE_NET_ERROR);
            return;
        }
        if (n == 0)
            continue;
        if (p[1].revents) {
            block.resize(m_c.card ? kCardReadBytes : kReceiveBufferBytes);
            const ssize_t got = ::recv(m_main.fd(), block.data(), block.size(), 0);
            // A recv that finds nothing gives -1, which clears this again, and the next round
            // waits in poll.
            readOn = got == ssize_t(block.size());
            if (got == 0) {
                trace("Talnor: client %d: the server closed the stream\n", m_c.index);
                setState(TALNOR_STATE_STOPPED);
                return;
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                setState(TALNOR_STATE_NET_ERROR);
                return;
            }
            if (got > 0 && (m_c.card ? !handleCardBytes(m_cardCarry, block.data(), size_t(got), false)
                                     : !handleBlock(block.data(), size_t(got))))
                return;
        }
        if (secondOpen && p[2].revents) {
            block.resize(m_c.card ? kCardAudioReadBytes : kReceiveBufferBytes);
            const ssize_t got = ::recv(m_second.fd(), block.data(), block.size(), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // Without the sound connection the client plays on silently.
                secondOpen = false;
                if (!m_c.card)
                    Vubo_Strova_StopSoundShare(m_c.index);
                continue;
            }
            if (m_c.card) {
                if (got > 0 && !handleCardBytes(m_cardAudioCarry, block.data(), size_t(got), true))
                    return;
                continue;
            }
            // Looked up for each block, since the exports may switch the sound while the client
            // runs. Blocks that arrive while it is off are read and dropped, which keeps the
            // connection from filling up.
            const bool soundOn = m_s.soundMode.load() == kExclusiveSound
                                     ? m_c.index == m_s.exclusiveSoundClient.load()
                                     : m_c.sharedSound.load();
            if (got > 0 && soundOn) {
                const uint8_t* d = block.data();
                size_t n = size_t(got);
                decrypt(d, n);
                if (m_c.feed && !feed(d, n, true))
                    return;
            }
        }
    }
}

// On a failure after RTPCreate, `session` stays valid and receiveDatagrams closes and destroys it;
// it is -1 only when there is nothing left to destroy.
bool ClientRun::openSession(bool multicast, int& session)
{
    using namespace rtp;
    if (RTPCreate(&session) != kRtpOk || session < 0 || session >= kClientCount) {
        if (session >= 0)
            RTPDestroy(session);
        session = -1;
        setState(TALNOR_STATE_NET_ERROR);
        return false;
    }
    RTPClearEvents(session);
    const DatagramPlan plan =
        multicast ? multicastPlan(m_s, m_c.serverAddress, m_c.channel, m_c.streamKind, m_c.castGroupSet.load(),
                                  m_c.castGroup.load(), m_c.castPort.load())
                  : udpPlan(m_s, m_c.serverAddress, m_c.index);
    const uint32_t microseconds = uint32_t(RTPNowMicroseconds() % 1000000);
    const SsrcBits bits = ssrcBits(multicast, m_c.index, microseconds);
    const std::string cname = canonicalName(microseconds);
    // Multicast is joined and sent on the interface that reaches the server.
    const std::string local = dottedText(m_localAddress);
    int rtpFd = -1;
    int rtcpFd = -1;
    // The calls run in order and stop at the first failure. Addresses, clock rate, name and SSRC
    // are set before RTPOpenConnection, and the sockets are asked for after it.
    const bool ok =
        (!multicast || RTPSessionSetMulticastInterface(session, m_localAddress ? local.c_str() : nullptr) == kRtpOk) &&
        RTPSessionSetReceiveAddr(session, dottedText(plan.receiveAddress).c_str(), plan.receivePort) == kRtpOk &&
        RTPSessionAddSendAddr(session, dottedText(plan.sendAddress).c_str(), plan.sendPort, plan.timeToLive) ==
            kRtpOk &&
        RTPSessionSetRTPStampRate(session, kStreamPayloadType, kStreamStampUnitUs) == kRtpOk &&
        RTPMemberInfoSetSDES(session, 0, kSdesCname, cname.c_str()) == kRtpOk &&
        RTPSessionSetSSRCBits(session, bits.value, bits.mask) == kRtpOk && RTPOpenConnection(session) == kRtpOk &&
        RTPSessionGetRTPSocket(session, &rtpFd) == kRtpOk && RTPSessionGetRTCPSocket(session, &rtcpFd) == kRtpOk;
    if (!ok) {
        trace("Talnor: client %d: the datagram session failed (0x%x)\n", m_c.index, RTPLastError());
        setState(TALNOR_STATE_NET_ERROR);
        return false;
    }
    return true;
}

void ClientRun::datagramLoop(bool multicast, int session)
{
    using namespace rtp;
    int rtpFd = -1;
    int rtcpFd = -1;
    RTPSessionGetRTPSocket(session, &rtpFd);
    RTPSessionGetRTCPSocket(session, &rtcpFd);
    std::vector<uint8_t> packet(kReceiveBufferBytes);
    std::vector<uint8_t> report(kRtcpBufferBytes);
    SequenceFilter filter;
    for (;;) {
        // Watches the data stop instead of the plain stop, because a lost heartbeat must end the
        // reception too.
        pollfd p[3] = {{m_c.dataStopFd(), POLLIN, 0}, {rtpFd, POLLIN, 0}, {rtcpFd, POLLIN, 0}};
        const int n = ::poll(p, 3, kReceiveWaitMs);
        if (m_c.dataStopRequested()) {
            // A lost heartbeat keeps its state.
            if (multicast || m_c.state.load() != TALNOR_STATE_NO_SERVER)
                setState(TALNOR_STATE_STOPPED);
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setState(TALNOR_STATE_NET_ERROR);
            return;
        }
        if (n == 0)
            continue;
        if (p[1].revents) {
            size_t size = packet.size();
            RtpPacketView view;
            const uint32_t r = RTPReceive(session, rtpFd, packet.data(), &size, nullptr, &view);
            // After a read error or a truncated packet there is nothing to process. Any other
            // packet, even an invalid one, first lets the session run its due event; then the
            // filter decides by sender and sequence number whether the payload is passed on.
            if (r != kRtpErrRead && r != kRtpErrTruncated) {
                RTPRunDueEvent(session);
                // Invalid packets and our own are not delivered.
                if (r == kRtpOk && view.payloadBytes > 0 && filter.accept(view.ssrc, view.sequence) &&
                    !handleBlock(packet.data() + view.payloadOffset, view.payloadBytes))
                    return;
            }
        }
        if (p[2].revents) {
            size_t size = report.size();
            if (RTPReceive(session, rtcpFd, report.data(), &size, nullptr, nullptr) != kRtpErrRead)
                RTPRunDueEvent(session);
        }
    }
}

// Tells the server that this client is leaving. The main connection is closed by now, so the
// command goes out by address and port; a relayed multicast goes to the relay's port with its own
// command. A failure is just traced.
void ClientRun::sendClosingCommand(bool multicast)
{
    const bool relay = multicast && m_c.relayForm;
    const uint8_t command = !multicast ? kCommandStopUdp : relay ? kCommandStopMulticastRelay : kCommandStopMulticast;
    const uint16_t port = relay ? m_c.relayPort : m_s.serverBasePort.load();
    if (!sendShortCommandTo(m_c.serverAddress, port, command, m_c.channel, uint8_t(m_c.index)))
        trace("Talnor: client %d: closing command %d not sent\n", m_c.index, command);
}

// Also cleans up after a failed open, so the closing command is sent even if no packet was
// received: the server has accepted the start by then.
void ClientRun::receiveDatagrams(bool multicast)
{
    char name[16];
    std::snprintf(name, sizeof name, multicast ? "TalnorCast%d" : "TalnorUdp%d", m_c.index);
    pthread_setname_np(pthread_self(), name);
    m_udp = !multicast;
    m_datagram = true;
    Heartbeat heartbeat;
    if (m_udp)
        heartbeat.start(m_c);
    int session = -1;
    if (openSession(multicast, session) && openDecoder(true)) {
        setState(TALNOR_STATE_RECEIVING);
        datagramLoop(multicast, session);
    }
    stopDecoder();
    if (session >= 0) {
        rtp::RTPCloseConnection(session, kGoodbye);
        rtp::RTPDestroy(session);
    }
    // The heartbeat ends with the data stop.
    m_c.requestDataStop();
    heartbeat.join();
    sendClosingCommand(multicast);
}

// Does nothing unless a stream is open, so it may be called on each way out: by openCard on
// failure, by receiveDatagrams and again by finish.
void ClientRun::stopDecoder()
{
    if (!m_decoderOpened)
        return;
    m_decoderOpened = false;
    if (m_c.card) {
        HW_Stop(m_c.cardHandle);
        if (m_singleStream)
            HW_CloseStream(m_c.cardHandle);
        else
            HW_CloseStreamEx(m_c.cardHandle);
        return;
    }
    Vubo_Strova_Stop(m_c.index);
    if (m_singleStream)
        Vubo_Strova_CloseStream(m_c.index);
    else
        Vubo_Strova_CloseStreamEx(m_c.index);
}

// Last step of each run. The four failure states survive so that the caller can learn the cause;
// anything else, such as a client still marked as receiving, becomes stopped.
void ClientRun::finish()
{
    m_main.close();
    m_second.close();
    const int32_t state = m_c.state.load();
    if (state != TALNOR_STATE_NET_ERROR && state != TALNOR_STATE_NO_SERVER && state != TALNOR_STATE_REFUSED &&
        state != TALNOR_STATE_DECODER_FAILED)
        setState(TALNOR_STATE_STOPPED);
    stopDecoder();
}

// Opens the sound connection before the handshake, so a failure there ends the start before any
// request is sent. Each way out passes through finish.
void ClientRun::run()
{
    setState(TALNOR_STATE_STARTING);
    const uint16_t port = m_c.relayForm ? m_c.relayPort : m_s.serverBasePort.load();
    int32_t failed = connect(m_main, port);
    if (failed == 0 && m_c.secondConnection)
        failed = connect(m_second, m_s.serverBasePort.load());
    if (failed != 0) {
        setState(failed);
        finish();
        return;
    }
    const Transport transport = handshake();
    if (transport == Transport::eTcp) {
        receiveTcp();
    } else if (transport == Transport::eUdp || transport == Transport::eMulticast) {
        // The stream comes as datagrams; the connection is done.
        m_main.close();
        m_second.close();
        receiveDatagrams(transport == Transport::eMulticast);
    }
    finish();
}

} // namespace

void Client::threadMain()
{
    char name[16];
    // The longest name, TalnorClient199, has 15 characters and with its terminator fills the 16
    // bytes that Linux allows for a thread name.
    std::snprintf(name, sizeof name, "TalnorClient%d", index);
    pthread_setname_np(pthread_self(), name);
    {
        // The inner block ends the run, with its sockets and its reference to this client, before
        // finish is called; an orphaned client is freed by its own thread, and the run must not
        // outlive it.
        ClientRun run(*this);
        run.run();
    }
    finish();
}

} // namespace talnor
