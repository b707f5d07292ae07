/*
 * Receives one Zentrix stream over TCP, cuts it into packets of length, tag and payload, and hands
 * the DATA payloads to the picture pipeline and to a mirror writer that is in state 2. The
 * socket's callbacks only fill buffers and record a status; process, called on each worker pass,
 * consumes the packets, pings a quiet server and turns failures into a stream state. That state is
 * published through an atomic word shared with the session. prepare has to succeed before connect,
 * and process does nothing until connect has set the receiving state.
 */
#include "media/zentrix/ZentrixStreamConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>

#include "core/data/TimeStamp.h"
#include "lib_communication/net/SocketContainer.h"
#include "media/zentrix/ZentrixMirrorTrackWriter.h"
#include "render/picture/PictureOutput.h"

namespace ox {

namespace {

constexpr int kReceiveBufferBytes = 262144;

// Puts the first letter in the lowest byte, as le32 does with received bytes, so tags compare as
// integers: "DATA" is 0x41544144.
uint32_t tagWord(const char tag[4])
{
    return uint32_t(uint8_t(tag[0])) | (uint32_t(uint8_t(tag[1])) << 8) | (uint32_t(uint8_t(tag[2])) << 16) |
           (uint32_t(uint8_t(tag[3])) << 24);
}

const uint32_t kTagData = tagWord("DATA");
const uint32_t kTagPong = tagWord("PONG");

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

// --- socket ---

CZentrixStreamSocket::CZentrixStreamSocket()
{
    m_receive.setGrowthStep(64);
    m_send.setGrowthStep(64);
}

CZentrixStreamSocket::~CZentrixStreamSocket() = default;

// Reads each header once, as soon as 8 bytes are there, and then waits for the rest: a length of
// 100 is complete at 108 buffered bytes. An oversize packet never becomes complete, so process has
// to test for it separately.
void CZentrixStreamSocket::update()
{
    if (!m_headerSeen && m_receive.length() >= 8) {
        m_payloadLength = le32(m_receive.data());
        m_tag = le32(m_receive.data() + 4);
        // Added in 64 bits, because a length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits.
        m_packetSize = uint64_t(m_payloadLength) + 8;
        m_headerSeen = true;
        // A length far above any frame is refused before anything grows for it.
        if (m_payloadLength > kZentrixMaxPayload)
            m_oversize = true;
    }
    m_complete = m_headerSeen && !m_oversize && uint64_t(m_receive.length()) >= m_packetSize;
}

// Reads at most m_readSize bytes straight into the buffer's tail, so the room must be reserved
// first. Errors only set the status, which process reports; a result of 0 changes nothing.
void CZentrixStreamSocket::onReceive(int32_t)
{
    if (!m_receive.reserve(m_readSize)) {
        m_status = kStreamStatusNoRoom;
        return;
    }
    const int n = receive(m_receive.end(), m_readSize);
    if (n < 0) {
        const int32_t e = getLastError();
        m_status = (e == WSAESHUTDOWN || e == SOCKETERROR_CONNBROKEN) ? kStreamStatusShutDown
                                                                                   : kStreamStatusError;
        return;
    }
    if (n == 0)
        return;
    // The length has to grow before update, which judges completeness by it.
    m_receive.addLength(n);
    update();
    m_lastReceive = static_cast<int64_t>(std::time(nullptr));
}

// Feeds bytes through the same parsing without a socket read; the receive time stays unchanged.
bool CZentrixStreamSocket::receiveBytes(const uint8_t* bytes, int32_t count)
{
    if (count <= 0 || !m_receive.reserve(count))
        return false;
    std::copy(bytes, bytes + count, m_receive.end());
    m_receive.addLength(count);
    update();
    return true;
}

// Invalidates the payload pointer of the packet it removes. The closing update matters when one
// read brought several packets: it parses the next header at once, so the loop in process can go
// on without waiting for more data.
void CZentrixStreamSocket::takePacket()
{
    if (!m_complete)
        return;
    m_receive.consume(static_cast<int>(m_packetSize));
    m_headerSeen = false;
    m_complete = false;
    update();
}

// Also lifts the oversize mark, which takePacket leaves set. connect relies on this, or half a
// packet from the last connection would be read as the start of the new stream.
void CZentrixStreamSocket::clearBuffers()
{
    m_receive.clear();
    m_send.clear();
    m_headerSeen = m_complete = m_oversize = false;
    m_payloadLength = 0;
    m_packetSize = 0;
}

// A send may take only part of the data. The rest stays at the front of the buffer, and a result
// of 0 ends the loop until the next call.
void CZentrixStreamSocket::onSend(int32_t)
{
    while (m_send.length() > 0) {
        const int n = sendPendingFrom(m_send.data(), m_send.length());
        if (n < 0) {
            m_status = kStreamStatusError;
            return;
        }
        if (n == 0)
            return;
        m_send.consume(n);
        m_lastSend = static_cast<int64_t>(std::time(nullptr));
    }
}

void CZentrixStreamSocket::onConnect(int32_t error)
{
    CBaseSocket::onConnect(error);
    setNoDelay();
    int size = 0;
    socklen_t len = sizeof size;
    // Limits one read to the receive buffer the system reports; the minimum means the size only
    // ever shrinks here.
    if (IsSocketValid() && ::getsockopt(getHandle(), SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 && size > 0)
        m_readSize = std::min(m_readSize, size);
    m_status = kStreamStatusConnected;
}

// Error 0 leaves the status alone, so process does not report it as a failure; the other codes
// make its next pass fail.
void CZentrixStreamSocket::onClose(int32_t error)
{
    CBaseSocket::onClose(error);
    switch (error) {
    case 0:
        break;
    case WSAETIMEDOUT:
        m_status = kStreamStatusTimedOut;
        break;
    case WSAECONNREFUSED:
        m_status = kStreamStatusRefused;
        break;
    case WSAEHOSTUNREACH:
        m_status = kStreamStatusUnreachable;
        break;
    case SOCKETERROR_CONNBROKEN:
        m_status = kStreamStatusShutDown;
        break;
    default:
        m_status = kStreamStatusError;
        break;
    }
}

// The count covers the payload only, low byte first, so a PING is four zero bytes and the tag.
// Before the socket is connected the record just waits in the send buffer.
void CZentrixStreamSocket::sendRecord(const char tag[4], const void* bytes, int32_t count)
{
    if (count < 0)
        return;
    const uint8_t header[8] = {static_cast<uint8_t>(count),       static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24),
                               uint8_t(tag[0]), uint8_t(tag[1]), uint8_t(tag[2]), uint8_t(tag[3])};
    m_send.append(header, 8, bytes, count);
    if (getState() == StateConnected)
        onSend(0);
}

// --- connection ---

CZentrixStreamConnection::CZentrixStreamConnection()
{
    // The socket is a member: the container never deletes it.
    m_socket.setAutoDelete(false);
}

// The idle state is stored through the session's word, which must still exist here. The container
// holds a pointer to the member socket, so the socket has to be removed before it is destroyed.
CZentrixStreamConnection::~CZentrixStreamConnection()
{
    setState(kStreamIdle);
    m_socket.close(true);
    if (m_container)
        m_container->RemoveSocket(&m_socket);
    m_pipeline.release();
}

// The pipeline gets the same clock, so its times and the ping interval stay on one scale.
void CZentrixStreamConnection::setClock(Clock clock)
{
    m_clock = clock;
    m_pipeline.setClock(std::move(clock));
}

int64_t CZentrixStreamConnection::now() const
{
    return m_clock ? m_clock() : NowMs();
}

// Without a text the previous error stays, so the reason for a failure survives the disconnect
// that follows it. The text, cut to 127 characters, is set before the word changes.
void CZentrixStreamConnection::setState(int32_t state, const char* text)
{
    m_state = state;
    if (text)
        m_error = std::string(text).substr(0, 127);
    if (m_stateWord)
        m_stateWord->store(state);
}

bool CZentrixStreamConnection::prepare(CSocketContainer* container, int32_t handle, CPictureOutput* display,
                                       const std::string& host, int32_t delayMs, std::atomic<int32_t>* stateWord)
{
    if (!container || host.empty())
        return false;
    m_container = container;
    m_handle = handle;
    m_host = host;
    // Taken before bind, so that a pipeline failure reaches the session. With no container or an
    // empty host the word is not touched at all.
    m_stateWord = stateWord;
    if (!m_pipeline.bind(display, delayMs)) {
        setState(kStreamPipelineFailed, m_pipeline.errorText.c_str());
        return false;
    }
    container->AddSocket(&m_socket);
    setState(kStreamPrepared);
    return true;
}

// Can be called again after disconnect, which leaves the host and the pipeline binding in place; a
// closed socket is then created anew.
bool CZentrixStreamConnection::connect()
{
    if (!m_socket.IsSocketValid() && !m_socket.createTcp()) {
        setState(kStreamFailed, "Initialization of Socket failed");
        return false;
    }
    // Requested before connecting, because TCP settles its window scaling during the handshake.
    m_socket.setReceiveBufferSize(kReceiveBufferBytes);
    m_socket.clearBuffers();
    // A status left from an earlier connection would make the next process fail at once.
    m_socket.setStatus(kStreamStatusNone);
    // A socket already past the created state is not connected a second time.
    if (m_socket.getState() == CBaseSocket::StateCreated && !m_socket.connect(m_host.c_str(), m_port)) {
        setState(kStreamFailed, "Connect to server failed");
        return false;
    }
    // Set before the handshake has finished; until then process finds no packets and sends no
    // ping.
    setState(kStreamReceiving);
    m_lastActivity = now();
    m_pipeline.resetTiming();
    return true;
}

void CZentrixStreamConnection::disconnect()
{
    m_socket.close(true);
    m_socket.setStatus(kStreamStatusNone);
    setState(kStreamStopped);
}

// False tells the worker to disconnect. Outside the three receiving states it answers true without
// work, so a stopped connection can stay in the worker's list.
bool CZentrixStreamConnection::process()
{
    m_lastData = 0;
    if (m_state != kStreamReceiving && m_state != kStreamBehind && m_state != kStreamFarBehind)
        return true;
    bool failed = m_socket.oversize();
    while (!failed && m_socket.packetComplete()) {
        m_lastActivity = now();
        // A PONG has no effect beyond refreshing the activity time, while an unknown tag fails the
        // stream. The payload lies in the receive buffer, so it must be used before takePacket.
        if (m_socket.tag() == kTagData) {
            const int32_t n = static_cast<int32_t>(m_socket.payloadLength());
            m_pipeline.pushFrame(m_socket.payload(), n);
            if (m_mirror && m_mirror->GetState() == 2)
                m_mirror->pushData(kMirrorVideo, m_socket.payload(), n, NowMs());
            ++m_lastData;
        } else if (m_socket.tag() != kTagPong) {
            failed = true;
        }
        m_socket.takePacket();
        if (m_socket.oversize())
            failed = true;
    }
    if (failed) {
        setState(kStreamFailed, "process of received data failed");
        return false;
    }
    // Sending also counts as activity; otherwise each pass would ping until an answer came. With
    // an interval of 5000 and the last packet at 1000, pings go out at 6000 and then 11000.
    if (m_socket.getState() == CBaseSocket::StateConnected && now() - m_lastActivity >= m_pingIntervalMs) {
        m_socket.sendRecord("PING", nullptr, 0);
        m_lastActivity = now();
    }
    if (!m_pipeline.step()) {
        setState(kStreamPipelineFailed, m_pipeline.errorText.c_str());
        return false;
    }
    // The state follows the pipeline's quality: 2 is behind, 3 far behind, below 2 receiving
    // again. The state tests keep the word from being rewritten while nothing changes.
    const int32_t q = m_pipeline.quality;
    if (q == 2 && (m_state == kStreamReceiving || m_state == kStreamFarBehind))
        setState(kStreamBehind);
    else if (q == 3 && (m_state == kStreamReceiving || m_state == kStreamBehind))
        setState(kStreamFarBehind);
    else if (q < 2 && (m_state == kStreamBehind || m_state == kStreamFarBehind))
        setState(kStreamReceiving);
    // Checked last, so packets that arrived before the socket failed are still delivered.
    const int32_t status = m_socket.status();
    if (status != kStreamStatusNone && status != kStreamStatusConnected) {
        setState(kStreamFailed, "Internal socket error");
        return false;
    }
    return true;
}

void CZentrixStreamConnection::setPostProcessing(int32_t flags, double strength)
{
    m_pipeline.setPostProcessing(flags, strength);
}

void CZentrixStreamConnection::flush()
{
    m_pipeline.dropQueue();
}

void CZentrixStreamConnection::setDelay(int32_t ms)
{
    m_pipeline.setDisplayDelay(ms);
}

// The current text moves to the second place before it is replaced: after "A" and then "B", the
// first is "B" and the second "A".
void CZentrixStreamConnection::setOverlayText(const std::string& text, int32_t value)
{
    m_pipeline.infoText2 = m_pipeline.infoText1;
    m_pipeline.infoMode2 = m_pipeline.infoMode1;
    m_pipeline.infoText1 = text;
    m_pipeline.infoMode1 = value;
}

void CZentrixStreamConnection::setOverlayFlags(int32_t flags)
{
    m_pipeline.gridMode = flags;
}

// Without a picture the output is marked empty under its lock, and its sink is told only after the
// unlock, so the sink can take the lock itself.
void CZentrixStreamConnection::copyPicture(CPictureOutput* output)
{
    if (!output)
        return;
    if (m_pipeline.hasPicture()) {
        m_pipeline.present(output);
    } else {
        output->lock(false);
        output->picturePresent = 0;
        output->unlock(false);
        if (IPictureSink* sink = output->eventSink())
            sink->newPicture();
    }
}

// The grid is the smallest square that holds the text: 0 characters give 0, 4 give 2, 5 give 3,
// and 26, the most the worker passes on, give 6.
void CZentrixStreamConnection::setSplitText(const std::string& text)
{
    m_pipeline.gridCameras = text;
    int g = 0;
    while (size_t(g) * size_t(g) < text.size())
        ++g;
    m_pipeline.gridSize = g;
}

void CZentrixStreamConnection::setPictureAdjustments(double brightness, double contrast, double saturation,
                                                     bool adjust, int flags, double sharpness)
{
    m_pipeline.setOutputParams(brightness, contrast, saturation, adjust, flags, sharpness);
}

} // namespace ox
