/*
 * Moves frames between a non-blocking socket and their owner. Received bytes are read straight
 * into the receive buffer, which parses the header, waits for the whole frame, then checks and
 * decrypts it. Reading pauses until the owner calls nextFrame, which also examines the bytes
 * already buffered behind that frame. Outgoing frames are encoded when queued, each behind a
 * private length prefix, and onSend drains them until the socket blocks. When a connection ends,
 * both buffers are emptied and both keys are switched off.
 */
#include "lib_communication/net/FrameChannel.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"

namespace {

constexpr int kBlock = CRijndael::kBlockBytes;
constexpr int kGrowthStep = 64;
// A receive buffer that grew this large for one big frame is given back once
// it is empty again.
constexpr int kKeepBufferBytes = 1024 * 1024;

// Rounds up to whole cipher blocks: 20 gives 35 / 16 * 16 = 32, 16 stays 16 and 0 stays 0.
int32_t paddedLength(int32_t length)
{
    return (length + kBlock - 1) / kBlock * kBlock;
}

// Room for n more bytes, growing at least by the bytes already held, so a
// large frame arriving in many pieces is not copied once per piece.
bool reserveGeometric(CByteBuffer& buffer, int n)
{
    // The null test comes first because a buffer that holds no memory yet must go through reserve,
    // even for n = 0.
    if (buffer.data() != nullptr && buffer.capacity() - buffer.length() >= n)
        return true;
    // With 1 MiB held and 16384 bytes wanted, 1 MiB more is requested, so the size doubles. If
    // that sum would pass INT32_MAX, or the large request fails, exactly n bytes are tried
    // instead.
    const int64_t more = std::max<int64_t>(n, buffer.length());
    if (more > INT32_MAX - static_cast<int64_t>(buffer.length()))
        return buffer.reserve(n);
    return buffer.reserve(static_cast<int>(more)) || buffer.reserve(n);
}

} // namespace

// ---- CFrameReceiveBuffer

CFrameReceiveBuffer::CFrameReceiveBuffer()
{
    m_buffer.setGrowthStep(kGrowthStep);
}

bool CFrameReceiveBuffer::reserve(int n)
{
    return n >= 0 && reserveGeometric(m_buffer, n);
}

CFrameReceiveBuffer::Result CFrameReceiveBuffer::feed(const void* data, int n)
{
    if (n <= 0 || data == nullptr)
        return received(0);
    if (!reserve(n))
        return eNoMemory;
    std::memcpy(space(), data, static_cast<size_t>(n));
    return received(n);
}

// The offset follows the present key state, 8 bytes for plain and 16 for encrypted, so a waiting
// frame's payload must be fetched before the key state changes.
const uint8_t* CFrameReceiveBuffer::payload() const
{
    if (!m_complete)
        return nullptr;
    return m_buffer.data() + headBytes();
}

// The encrypted flag is raised only after the cipher accepts the key; a rejected key leaves the
// flag as it was.
bool CFrameReceiveBuffer::setKey(const uint8_t* key)
{
    if (key == nullptr ||
        m_aes.init(CRijndael::Ecb, CRijndael::Decrypt, key, CRijndael::Key32Bytes) != 0)
        return false;
    m_encrypted = true;
    return true;
}

void CFrameReceiveBuffer::forgetFrame()
{
    m_headerKnown = false;
    m_complete = false;
    m_frameLength = 0;
    m_payloadLength = 0;
    m_command = 0;
}

void CFrameReceiveBuffer::discard()
{
    m_buffer.clear();
    forgetFrame();
}

void CFrameReceiveBuffer::releaseIfEmpty()
{
    if (m_buffer.length() == 0 && m_buffer.capacity() > kKeepBufferBytes) {
        m_buffer.free();
        m_buffer.setGrowthStep(kGrowthStep);
    }
}

// Drops the bytes but keeps the key state; a caller that ends a connection must also call
// clearKey.
void CFrameReceiveBuffer::reset()
{
    discard();
    releaseIfEmpty();
}

// Runs in two stages, each at most once per frame: read the header as soon as it is buffered, then
// finish the body when m_frameLength bytes are present. Too few bytes is not an error; the result
// is eOk and isComplete stays false.
CFrameReceiveBuffer::Result CFrameReceiveBuffer::received(int n)
{
    if (n > 0)
        m_buffer.addLength(n);
    const int head = headBytes();
    const uint8_t* data = m_buffer.data();

    if (!m_headerKnown && m_buffer.length() >= head) {
        int32_t length = 0;
        int32_t command = 0;
        if (!m_encrypted) {
            ox::ByteReader r(data, static_cast<size_t>(head));
            length = r.i32();
            command = r.i32();
        } else {
            // The header is decrypted into a separate block and stays encrypted in the buffer, so
            // next() can parse it again when called before the frame is complete.
            uint8_t block[kBlock];
            if (m_aes.blockDecrypt(data, kBlock * 8, block) != kBlock * 8) {
                discard();
                return eCheckFailed;
            }
            ox::ByteReader r(block, sizeof block);
            length = r.i32();
            command = r.i32();
            const uint32_t crc32 = r.u32();
            const uint16_t crc16 = r.u16();
            // The CRC-16 covers length, command and CRC-32, the first 12 bytes, and is checked
            // before the length is used.
            if (m_crc16.compute(block, 12) != crc16) {
                discard();
                return eCheckFailed;
            }
            m_expectedCrc32 = crc32;
        }
        // The length decides how much is read and kept: check it before
        // anything else depends on it.
        if (length < 0 || length > ox::kMaxFramePayloadBytes) {
            discard();
            return eBadLength;
        }
        m_payloadLength = length;
        m_command = command;
        // A 20-byte payload makes a frame of 8 + 20 = 28 bytes when plain and 16 + 32 = 48 when
        // encrypted. The limit on length keeps this sum, and the bit counts passed to the cipher,
        // within an int.
        m_frameLength = head + (m_encrypted ? paddedLength(length) : length);
        m_headerKnown = true;
    }

    if (m_headerKnown && !m_complete && m_buffer.length() >= m_frameLength) {
        if (m_encrypted && m_payloadLength > 0) {
            // The body is decrypted in place, which must happen only once; m_complete, set below,
            // prevents a second pass.
            uint8_t* body = m_buffer.data() + head;
            const int bytes = m_frameLength - head;
            // Decryption must come first, as the CRC-32 is taken over the plain payload. It covers
            // m_payloadLength bytes, so the zero padding is not part of it.
            if (m_aes.blockDecrypt(body, bytes * 8, body) != bytes * 8 ||
                m_crc32.compute(body, static_cast<size_t>(m_payloadLength)) != m_expectedCrc32) {
                discard();
                return eCheckFailed;
            }
        } else if (m_encrypted && m_crc32.compute(nullptr, 0) != m_expectedCrc32) {
            discard();
            return eCheckFailed;
        }
        m_complete = true;
    }
    return eOk;
}

// If two 20-byte frames arrived in one read, dropping the first completes the second here without
// touching the socket. The stored m_frameLength sets how much is consumed, so a key set while the
// frame waited does not alter it, and the bytes behind are parsed in the new form.
CFrameReceiveBuffer::Result CFrameReceiveBuffer::next()
{
    if (m_complete)
        m_buffer.consume(m_frameLength);
    forgetFrame();
    releaseIfEmpty();
    return received(0);
}

// ---- CFrameSendQueue

CFrameSendQueue::CFrameSendQueue()
{
    m_buffer.setGrowthStep(kGrowthStep);
}

bool CFrameSendQueue::setKey(const uint8_t* key)
{
    if (key == nullptr ||
        m_aes.init(CRijndael::Ecb, CRijndael::Encrypt, key, CRijndael::Key32Bytes) != 0)
        return false;
    m_encrypted = true;
    return true;
}

int32_t CFrameSendQueue::recordLength(int at) const
{
    ox::ByteReader r(m_buffer.data() + at, static_cast<size_t>(m_buffer.length() - at));
    return r.i32();
}

// The record becomes part of the queue only with the final addLength, so any earlier failure
// leaves the queued frames unchanged.
bool CFrameSendQueue::add(int32_t command, const void* payload, int32_t length)
{
    if (length < 0 || length > ox::kMaxFramePayloadBytes || (length > 0 && payload == nullptr))
        return false;
    const int32_t wire = m_encrypted ? ox::kCryptFrameHeadBytes + paddedLength(length)
                                     : ox::kPlainFrameHeadBytes + length;
    if (!reserveGeometric(m_buffer, 4 + wire))
        return false;
    // Taken after the reservation, since growing the buffer may move it.
    uint8_t* record = m_buffer.end();
    ox::ByteWriter w(record, static_cast<size_t>(4 + wire));
    w.i32(wire);
    if (!m_encrypted) {
        w.i32(length);
        w.i32(command);
        w.bytes(payload, static_cast<size_t>(length));
    } else {
        uint8_t block[kBlock] = {};
        ox::ByteWriter h(block, sizeof block);
        h.i32(length);
        h.i32(command);
        h.u32(m_crc32.compute(payload, static_cast<size_t>(length)));
        h.u16(m_crc16.compute(block, 12));
        uint8_t* out = record + 4;
        if (m_aes.blockEncrypt(block, kBlock * 8, out) != kBlock * 8)
            return false;
        out += kBlock;
        // Whole blocks are encrypted directly from the payload; the rest goes through a
        // zero-filled block. For 20 bytes, whole is 16 and the last block holds 4 bytes and 12
        // zeros.
        const int whole = length / kBlock * kBlock;
        if (whole > 0 && m_aes.blockEncrypt(static_cast<const uint8_t*>(payload), whole * 8, out) != whole * 8)
            return false;
        if (whole < length) {
            uint8_t last[kBlock] = {};
            std::memcpy(last, static_cast<const uint8_t*>(payload) + whole, static_cast<size_t>(length - whole));
            if (m_aes.blockEncrypt(last, kBlock * 8, out + whole) != kBlock * 8)
                return false;
        }
    }
    m_buffer.addLength(4 + wire);
    return true;
}

// The pointer refers into the queue and is good only until the next add, sent or reset. A fresh
// record with an 18-byte wire frame gives 4 + 18 - 4 = 18 bytes, because m_sendPos starts behind
// the prefix.
const uint8_t* CFrameSendQueue::pending(int& length) const
{
    length = 0;
    if (!hasData())
        return nullptr;
    length = 4 + recordLength(m_head) - m_sendPos;
    return m_buffer.data() + m_head + m_sendPos;
}

void CFrameSendQueue::sent(int n)
{
    if (n <= 0 || !hasData())
        return;
    const int end = 4 + recordLength(m_head);
    // The advance is capped at the end of the current record, so one call finishes at most one
    // frame.
    m_sendPos += n < end - m_sendPos ? n : end - m_sendPos;
    if (m_sendPos < end)
        return;
    m_head += end;
    m_sendPos = 4;
    if (m_head >= m_buffer.length()) {
        m_buffer.clear();
        m_head = 0;
        if (m_buffer.capacity() > kKeepBufferBytes) {
            m_buffer.free();
            m_buffer.setGrowthStep(kGrowthStep);
        }
    } else if (m_head >= kKeepBufferBytes / 16 && m_head * 2 >= m_buffer.length()) {
        // Finished records in front are dropped once they outweigh the rest.
        m_buffer.consume(m_head);
        m_head = 0;
    }
}

void CFrameSendQueue::reset()
{
    m_buffer.clear();
    m_head = 0;
    m_sendPos = 4;
}

int CFrameSendQueue::recordCount() const
{
    int count = 0;
    for (int at = m_head; at < m_buffer.length(); at += 4 + recordLength(at))
        ++count;
    return count;
}

// ---- CFrameChannel

namespace {

void dateAndTime(char (&date)[16], char (&time)[16])
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%d.%m.%Y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
}

} // namespace

// The time is taken at construction, and onConnect does not change it.
CFrameChannel::CFrameChannel() : m_connectTime(NowMs())
{
    // A member of its owner: the container never deletes it.
    setAutoDelete(false);
}

// The socket has to be closed here, while the queue, receiver and log that disconnect uses still
// exist; they are gone when the base destructor runs.
CFrameChannel::~CFrameChannel()
{
    disconnect();
}

// True means the frame was queued, not that it was sent: an error inside onSend shows only in the
// status. Before the connection is up, frames wait in the queue until onSend runs.
bool CFrameChannel::sendMessage(int32_t command, const void* payload, int32_t length)
{
    if (!m_sender.add(command, payload, length))
        return false;
    if (getState() == StateConnected)
        onSend(0);
    return true;
}

bool CFrameChannel::hasSendData()
{
    return m_sender.hasData();
}

void CFrameChannel::onSend(int32_t)
{
    while (m_sender.hasData()) {
        int length = 0;
        const uint8_t* bytes = m_sender.pending(length);
        const int sent = sendPendingFrom(bytes, length);
        if (sent < 0) {
            // The error handler has closed the socket and emptied the queue.
            m_status = StatusUnknownError;
            m_protocolLog.logEvent("### Unknown Connection error %d. Closing down.\n", getLastError());
            return;
        }
        if (sent == 0)
            return;
        // The dump must precede m_sender.sent, which may clear, shift or free the memory that
        // bytes points to.
        m_protocolLog.hexDump("Sending", bytes, sent);
        m_byteCount += static_cast<uint64_t>(sent);
        m_sender.sent(sent);
    }
}

void CFrameChannel::onReceive(int32_t)
{
    if (!m_receiver.reserve(m_receiveChunk)) {
        m_status = StatusNoMemory;
        return;
    }
    uint8_t* space = m_receiver.space();
    const int got = receive(space, m_receiveChunk);
    // The error handler has already run, so space must not be used any more. The status is set
    // again here because onClose has no case of its own for WSAESHUTDOWN.
    if (got < 0) {
        const int32_t error = getLastError();
        if (error == WSAESHUTDOWN || error == SOCKETERROR_CONNBROKEN) {
            m_protocolLog.logEvent("### Connection broken (read). Closing down.\n");
            m_status = StatusBroken;
        } else {
            m_status = StatusUnknownError;
            m_protocolLog.logEvent("### Unknown Connection error %d (read). Closing down.\n", error);
        }
        return;
    }
    if (got == 0)
        return;
    m_protocolLog.hexDump("Received", space, got);
    m_byteCount += static_cast<uint64_t>(got);
    m_active = true;
    takeResult(m_receiver.received(got));
}

bool CFrameChannel::takeResult(CFrameReceiveBuffer::Result result)
{
    switch (result) {
    case CFrameReceiveBuffer::eOk:
        return true;
    case CFrameReceiveBuffer::eCheckFailed:
        m_protocolLog.logEvent("### Frame check failed, received bytes dropped.\n");
        m_status = StatusFrameError;
        return false;
    case CFrameReceiveBuffer::eBadLength:
        // Nothing behind a wrong length can be framed again: end the
        // connection, keeping the frame error for the owner.
        m_protocolLog.logEvent("### Frame length out of range. Closing down.\n");
        close(true);
        forgetConnection();
        m_status = StatusFrameError;
        return false;
    case CFrameReceiveBuffer::eNoMemory:
        m_status = StatusNoMemory;
        return false;
    }
    return false;
}

// The owner can repeat this while isFrameComplete is true, to handle every frame that came in with
// one read.
bool CFrameChannel::nextFrame()
{
    return takeResult(m_receiver.next());
}

// A waiting frame stops further reads, so a fast sender cannot make the buffer grow while the
// owner is busy.
bool CFrameChannel::wantsReceive()
{
    return !m_receiver.isComplete();
}

void CFrameChannel::onConnect(int32_t)
{
    int size = 0;
    socklen_t length = sizeof size;
    // The chunk size is only ever lowered, when the system's receive buffer is smaller; if the
    // query fails it stays as it is.
    if (getsockopt(getHandle(), SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 && size > 0 &&
        size < m_receiveChunk)
        m_receiveChunk = size;
    m_status = StatusConnected;
}

void CFrameChannel::onError(int32_t error)
{
    onClose(error);
}

void CFrameChannel::onClose(int32_t error)
{
    CBaseSocket::onClose(error);
    forgetConnection();
    switch (error) {
    // A close without error leaves the last status in place.
    case 0:
        break;
    case WSAETIMEDOUT:
        m_status = StatusTimedOut;
        break;
    case WSAECONNREFUSED:
        m_status = StatusRefused;
        break;
    case WSAEHOSTUNREACH:
        m_status = StatusHostUnreachable;
        break;
    case SOCKETERROR_CONNBROKEN:
        m_status = StatusBroken;
        break;
    default:
        m_status = StatusUnknownError;
        break;
    }
}

void CFrameChannel::forgetConnection()
{
    m_receiver.reset();
    m_sender.reset();
    m_receiver.clearKey();
    m_sender.clearKey();
}

void CFrameChannel::setKey(const uint8_t* key)
{
    if (key == nullptr)
        return;
    // Both directions or neither: a half-keyed channel could not talk.
    if (!m_receiver.setKey(key) || !m_sender.setKey(key))
        clearKey();
}

void CFrameChannel::clearKey()
{
    m_receiver.clearKey();
    m_sender.clearKey();
}

// Can be called repeatedly: the log entry appears only when a connection was open or under way.
// Frames still queued are dropped, and the status is cleared last so that closing leaves no result
// behind.
void CFrameChannel::disconnect()
{
    if (getState() != StateNone && getState() != StateCreated) {
        char date[16];
        char time[16];
        dateAndTime(date, time);
        m_protocolLog.logEvent("Disconnect @ %s %s\n\n", date, time);
    }
    close(true);
    forgetConnection();
    m_status = StatusNone;
}
