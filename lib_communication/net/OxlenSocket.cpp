/*
 * Carries commands and their answers over one socket connection. Commands wait in
 * CCommandSendQueue as units laid end to end; onSend transmits the first one, and the next is held
 * back until that one is finished by an answer or was marked as not waiting. onReceive appends
 * incoming bytes to a CAnswerBuffer, which splits them into header and payload; removeCommandData
 * then settles the waiting command and frees the answer. CRingAnswerReader applies the same answer
 * rules to a ring buffer. Failures end up in m_state, and disconnect returns buffers and state to
 * their starting point.
 */
#include "lib_communication/net/OxlenSocket.h"

#include <cstring>
#include <ctime>
#include <limits>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"

namespace {
constexpr int kHeaderSize = static_cast<int>(CMoxialCommand::kHeaderSize);
// Position of the unit length in the record that appendUnit writes: 4 bytes tag, 2 first word, 1
// progress mark, 1 no-wait flag and 4 ident come before it, 12 in all. It must change together
// with that layout.
constexpr int kUnitLengthOffset = 12;
}

// ---- CCommandSendQueue ----

uint8_t* CCommandSendQueue::appendUnit(uint32_t tag, const CMoxialCommand* header, const void* payload,
                                       int payloadLength, int extraLength, bool noWait)
{
    if (!header || extraLength < 0)
        return nullptr;
    // A missing payload or a negative length counts as an empty payload, not as an error.
    if (!payload || payloadLength < 0)
        payloadLength = 0;
    // Summed in 64 bits, so that large lengths cannot wrap around before they are compared with
    // the room left in the int-sized buffer.
    int64_t unitLength = int64_t{kUnitRecordSize} + kHeaderSize + payloadLength + extraLength;
    if (unitLength > std::numeric_limits<int32_t>::max() - m_buffer.length())
        return nullptr;
    if (!m_buffer.reserve(static_cast<int>(unitLength)))
        return nullptr;

    // The first two payload bytes are kept in the record, so that advance can still report them
    // once the unit itself is gone. Shorter payloads give 0.
    uint16_t firstWord = 0;
    if (payloadLength >= 2)
        firstWord = ox::ByteReader(payload, 2).u16();
    bool progress = header->getTarget() == 4 && header->getCom() == 5;

    // Taken only after reserve, because a pointer from before it could refer to replaced storage.
    uint8_t* unit = m_buffer.end();
    if (!unit)
        return nullptr;
    // The record is for the queue's own use and is not transmitted; prepare starts sending behind
    // it.
    ox::ByteWriter record(unit, kUnitRecordSize);
    record.u32(tag);
    record.u16(firstWord);
    record.u8(progress ? 1 : 0);
    record.u8(noWait ? 1 : 0);
    record.u32(header->getIdent());
    record.u32(static_cast<uint32_t>(unitLength));
    header->writeHeader(unit + kUnitRecordSize, true);
    uint8_t* extra = unit + kUnitRecordSize + kHeaderSize;
    if (payloadLength)
        std::memcpy(extra, payload, static_cast<size_t>(payloadLength));
    extra += payloadLength;
    if (extraLength)
        std::memset(extra, 0, static_cast<size_t>(extraLength));
    // Only now does the unit belong to the queue; the early returns above leave the queued units
    // as they were. The returned pointer addresses the zeroed extra bytes, which the caller may
    // fill until the buffer changes again.
    m_buffer.addLength(static_cast<int>(unitLength));
    return extra;
}

// Returns 0 at the end of the queue and for a length that is shorter than a record or runs past
// the buffer. The loops over the units stop at that 0, and as a valid length is at least one
// record, they always move forward.
size_t CCommandSendQueue::unitLengthAt(size_t offset) const
{
    const size_t length = static_cast<size_t>(m_buffer.length());
    if (offset > length || length - offset < static_cast<size_t>(kUnitRecordSize))
        return 0;
    uint32_t unitLength = ox::ByteReader(m_buffer.data() + offset + kUnitLengthOffset, 4).u32();
    if (unitLength < static_cast<uint32_t>(kUnitRecordSize) || unitLength > length - offset)
        return 0;
    return unitLength;
}

void CCommandSendQueue::prepare()
{
    // A position other than 0 means that a unit is already selected, perhaps partly sent, and must
    // not be started again.
    if (m_position != 0 || m_buffer.length() < kUnitRecordSize)
        return;
    const size_t unitLength = unitLengthAt(0);
    if (unitLength == 0) {
        // Only our own writer fills the queue; a unit that does not fit is
        // a broken queue and is dropped as a whole.
        clear();
        return;
    }
    m_position = kUnitRecordSize;
    // Positions count from the start of the buffer, record included, so m_end is also the number
    // of bytes to remove when the unit is finished.
    m_end = static_cast<int32_t>(unitLength);
}

int CCommandSendQueue::remaining()
{
    prepare();
    // Gives 0 for an empty queue and also for a unit that is fully sent but still awaits its
    // answer.
    return m_end > m_position ? m_end - m_position : 0;
}

const uint8_t* CCommandSendQueue::currentData()
{
    prepare();
    return m_position < m_end ? m_buffer.data() + m_position : nullptr;
}

// Returns true when the last byte of the unit is out. With 100 bytes left, advance(60) returns
// false and leaves 40; another advance(60) is cut to those 40 and returns true.
bool CCommandSendQueue::advance(int n)
{
    prepare();
    if (m_end == 0 || n < 0)
        return false;
    // Comparing n with the difference avoids the sum, which could overflow for a large n.
    m_position = n > m_end - m_position ? m_end : m_position + n;
    if (m_position < m_end)
        return false;
    // The record must be read before finishUnit, which removes it from the buffer along with the
    // unit.
    ox::ByteReader record(m_buffer.data(), kUnitRecordSize);
    m_lastTag = record.u32();
    m_lastFirstWord = record.u16();
    record.u8();
    bool noWait = record.u8() != 0;
    m_lastIdent = record.u32();
    // Holds back the following units until finishUnit sets the flag again; for a no-wait unit that
    // happens right here.
    m_ready = false;
    if (noWait)
        finishUnit();
    return true;
}

void CCommandSendQueue::finishUnit()
{
    // A unit that is only partly sent stays, since removing it would leave the receiver with a
    // cut-off command.
    if (m_end == 0 || m_position < m_end)
        return;
    m_buffer.consume(m_end);
    m_position = 0;
    m_end = 0;
    m_ready = true;
}

void CCommandSendQueue::dropNextUnit()
{
    int left = remaining();
    if (left <= 0)
        return;
    // The unit goes through advance as if it had been sent, so its tag, first word and ident
    // become the last ones reported. A unit already waiting for its answer has nothing left and is
    // not touched.
    advance(left);
    finishUnit();
}

void CCommandSendQueue::rewind()
{
    // The bytes stay queued; only the progress is forgotten, so the first unit goes out again from
    // its header.
    m_position = 0;
    m_end = 0;
    m_ready = true;
}

void CCommandSendQueue::dropLast()
{
    // Units can be found only from the front, each length leading to the next. With units of 120
    // and 80 bytes, the second pass has offset 120, and 120 + 80 equals the buffer length, so the
    // buffer is cut to 120.
    for (size_t offset = 0, unitLength; (unitLength = unitLengthAt(offset)) != 0; offset += unitLength) {
        if (offset + unitLength == static_cast<size_t>(m_buffer.length())) {
            // Cut the buffer at the start of the last unit.
            m_buffer.clear();
            // Relies on clear keeping the stored bytes: the units in front become valid again
            // merely by restoring the length.
            m_buffer.addLength(static_cast<int>(offset));
            if (offset == 0) {
                // That was the unit in flight.
                m_position = 0;
                m_end = 0;
                m_ready = true;
            }
            return;
        }
    }
}

int CCommandSendQueue::unitCount() const
{
    int count = 0;
    // A unit being sent or awaiting its answer is counted too, as it stays in the buffer until it
    // is finished.
    for (size_t offset = 0, unitLength; (unitLength = unitLengthAt(offset)) != 0; offset += unitLength)
        ++count;
    return count;
}

void CCommandSendQueue::clear()
{
    m_buffer.free();
    m_position = 0;
    m_end = 0;
    m_lastTag = 0;
    m_lastFirstWord = 0;
    m_lastIdent = 0;
    m_ready = true;
}

void CCommandSendQueue::takeAnswer(const CMoxialCommand* answer)
{
    // Without an answer to compare, a fully sent unit counts as finished.
    if (!answer) {
        finishUnit();
    } else if (matchesAnswer(*answer)) {
        finishUnit();
        // An answer with this ident also discards the command queued behind the one it completes,
        // unsent.
        if (answer->getIdent() == 7)
            dropNextUnit();
    }
}

bool CCommandSendQueue::matchesAnswer(const CMoxialCommand& answer)
{
    // Only a completely sent unit can be answered, and the length check keeps the header read
    // below inside the buffer.
    if (m_end == 0 || m_position != m_end || m_buffer.length() < kUnitRecordSize + kHeaderSize)
        return false;
    CMoxialCommand sent;
    if (!sent.readHeader(m_buffer.data() + kUnitRecordSize, false))
        return false;
    if (sent.getTarget() != answer.getTarget() || sent.getCom() != answer.getCom())
        return false;
    // A busy notice of the recorder never completes the waiting command.
    return !(answer.getTarget() == 1 && answer.getCom() == 7 && answer.getAck() == 1026);
}

uint8_t CCommandSendQueue::currentProgressMark()
{
    // Byte 6 of the record, behind the 4-byte tag and the 2-byte first word; 0 when nothing is
    // queued.
    return m_buffer.length() >= kUnitRecordSize ? m_buffer.data()[6] : 0;
}

// ---- CAnswerBuffer ----

int CAnswerBuffer::bytesNeeded()
{
    // The error persists through removeAnswer; clear resets it.
    if (m_protocolError)
        return -1;
    if (!m_hasHeader) {
        int buffered = m_buffer.length();
        if (buffered < kHeaderSize)
            return kHeaderSize - buffered;
        // With an unreadable header there is no telling where the next answer starts, so
        // everything buffered is dropped and a full header is asked for again.
        if (!m_header.readHeader(m_buffer.data(), true)) {
            m_buffer.clear();
            return kHeaderSize;
        }
        if (m_header.getDataLen() > kMaxAnswerLength) {
            m_buffer.clear();
            m_protocolError = true;
            return -1;
        }
        // From here on the buffer starts with the payload, so its length can be compared directly
        // with the announced one.
        m_buffer.consume(kHeaderSize);
        m_hasHeader = true;
    }
    // With 500 bytes announced, 120 buffered leave 380 missing; 520 buffered give 0, the last 20
    // belonging to the next answer.
    int64_t missing = int64_t{m_header.getDataLen()} - m_buffer.length();
    return missing > 0 ? static_cast<int>(missing) : 0;
}

bool CAnswerBuffer::isComplete()
{
    // Calling bytesNeeded here is what parses a header that has arrived; its -1 for an error also
    // counts as not complete.
    if (!m_hasHeader && bytesNeeded() != 0)
        return false;
    return m_hasHeader && static_cast<uint32_t>(m_buffer.length()) >= m_header.getDataLen();
}

void CAnswerBuffer::removeAnswer()
{
    if (m_hasHeader) {
        // Removes just the announced payload, so bytes of a following answer stay and are parsed
        // as its header.
        m_buffer.consume(static_cast<int>(m_header.getDataLen()));
        m_hasHeader = false;
    } else {
        m_buffer.clear();
    }
}

bool CAnswerBuffer::extend(int n)
{
    // The subtraction cannot wrap, because bytesNeeded accepts no header above the maximum and
    // this check keeps later extensions below it.
    if (!m_hasHeader || n < 0 || static_cast<uint32_t>(n) > kMaxAnswerLength - m_header.getDataLen())
        return false;
    if (!m_buffer.reserve(n))
        return false;
    // Counts the next n bytes of the stream as part of the current answer, so isComplete waits for
    // them as well.
    m_header.addDataLen(static_cast<uint32_t>(n));
    return true;
}

void CAnswerBuffer::clear()
{
    m_hasHeader = false;
    m_protocolError = false;
    m_buffer.free();
}

// ---- CRingAnswerReader ----

CRingAnswerReader::CRingAnswerReader(int ringSize) : m_ring(ringSize) {}

int CRingAnswerReader::bytesNeeded()
{
    if (m_protocolError)
        return -1;
    if (!m_hasHeader) {
        int buffered = m_ring.usedBytes();
        if (buffered < kHeaderSize)
            return kHeaderSize - buffered;
        bool valid;
        // The header can be parsed in place only if it lies in one piece; otherwise it is first
        // joined in the scratch buffer.
        if (m_ring.contiguousUsed() >= kHeaderSize) {
            valid = m_header.readHeader(m_ring.readPointer(), true);
        } else {
            // The header wraps around the ring's end.
            m_scratch.clear();
            if (!m_scratch.reserve(kHeaderSize))
                return kHeaderSize;
            m_ring.peek(m_scratch.data(), kHeaderSize);
            valid = m_header.readHeader(m_scratch.data(), true);
        }
        if (!valid) {
            m_ring.reset();
            return kHeaderSize;
        }
        if (m_header.getDataLen() > kMaxAnswerLength) {
            m_ring.reset();
            m_protocolError = true;
            return -1;
        }
        m_ring.skip(kHeaderSize);
        m_hasHeader = true;
    }
    // The header was skipped, so the used bytes are payload, possibly followed by the next answer.
    int64_t missing = int64_t{m_header.getDataLen()} - m_ring.usedBytes();
    return missing > 0 ? static_cast<int>(missing) : 0;
}

bool CRingAnswerReader::isComplete()
{
    if (!m_hasHeader && bytesNeeded() != 0)
        return false;
    return m_hasHeader && static_cast<uint32_t>(m_ring.usedBytes()) >= m_header.getDataLen();
}

// Gives null until the whole payload is there. The pointer leads into the ring or into the scratch
// buffer and must not be used after either has changed.
const uint8_t* CRingAnswerReader::payload()
{
    if (!m_hasHeader)
        return nullptr;
    int length = static_cast<int>(m_header.getDataLen());
    if (m_ring.usedBytes() < length)
        return nullptr;
    // Of a 100-byte payload with 60 bytes before the ring's end, only 60 are contiguous, so it is
    // copied into the scratch buffer; otherwise no copy is made.
    if (m_ring.contiguousUsed() >= length)
        return m_ring.readPointer();
    m_scratch.clear();
    if (!m_scratch.reserve(length) || !m_ring.peek(m_scratch.data(), length))
        return nullptr;
    return m_scratch.data();
}

void CRingAnswerReader::removeAnswer()
{
    if (m_hasHeader) {
        // If the announced bytes cannot be skipped, the ring is emptied so that the next header is
        // not looked for inside an old payload.
        if (!m_ring.skip(static_cast<int>(m_header.getDataLen())))
            m_ring.reset();
        m_hasHeader = false;
    } else {
        m_ring.reset();
    }
}

bool CRingAnswerReader::extend(int n)
{
    if (!m_hasHeader || n < 0 || static_cast<uint32_t>(n) > kMaxAnswerLength - m_header.getDataLen())
        return false;
    // Only the shortfall is added: for n = 300 and 200 free bytes the ring grows by 100.
    int grow = n - m_ring.freeBytes();
    if (grow > 0 && !m_ring.grow(grow))
        return false;
    m_header.addDataLen(static_cast<uint32_t>(n));
    return true;
}

void CRingAnswerReader::reset()
{
    m_scratch.free();
    m_ring.reset();
    // Has to follow the ring's reset, so that there is no content left to keep.
    m_ring.shrinkToContent();
    m_hasHeader = false;
    m_protocolError = false;
}

bool CRingAnswerReader::compact()
{
    // This ends the life of a payload pointer that led into the scratch buffer.
    m_scratch.free();
    return m_ring.shrinkToContent();
}

// ---- COxlenSocket ----

namespace {
log4cxx::LoggerPtr quillo()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Quillo");
    return logger;
}

// Received bytes kept before the connection stops reading: one answer of the
// longest accepted length plus one chunk behind it.
constexpr int64_t kMaxBufferedBytes = int64_t{kMaxAnswerLength} + COxlenSocket::kReceiveChunkSize;
}

COxlenSocket::COxlenSocket()
{
    // A member of its communicator: never deleted by the container.
    setAutoDelete(false);
    reset();
    // Set here because reset does not touch the chunk size.
    m_chunkSize = kReceiveChunkSize;
}

COxlenSocket::~COxlenSocket() = default;

uint8_t* COxlenSocket::queueCommand(const CMoxialCommand& header, uint32_t tag, const void* payload,
                                    int payloadLength, int extraLength, bool noWait)
{
    m_protocolLog.logEvent("Adding to send buffer @ ");
    uint8_t* extra = m_queue.appendUnit(tag, &header, payload, payloadLength, extraLength, noWait);
    // Any refusal by appendUnit, a negative extraLength included, is reported as out of memory.
    if (!extra)
        m_state = ConnOutOfMemory;
    return extra;
}

bool COxlenSocket::hasSendData()
{
    // The delay has to be strictly over: 100 ms set at 1000 still block at 1100 and end at 1101.
    // onSend does not look at the delay, so it takes effect only where this is asked first.
    if (m_sendDelayed) {
        if (NowMs() - m_sendDelayUntilMs <= 0)
            return false;
        m_sendDelayed = false;
    }
    return m_queue.remaining() > 0 && m_queue.isReady();
}

void COxlenSocket::onAccept(int32_t) {}

void COxlenSocket::onSend(int32_t)
{
    if (!m_queue.isReady())
        return;
    int left = m_queue.remaining();
    const uint8_t* data = m_queue.currentData();
    if (left <= 0 || !data)
        return;
    // The socket may take fewer bytes than offered; the rest stays in the queue for the next call.
    int sent = sendPendingFrom(data, left);
    if (sent < 0) {
        m_state = ConnOtherError;
        m_protocolLog.logEvent("### Unknown Connection error %d. Closing down.\n", getLastError());
        return;
    }
    if (sent == 0)
        return;
    // Must come before advance, which can remove a no-wait unit and with it the bytes that data
    // points to.
    m_protocolLog.hexDump("Sending", data, sent < left ? sent : left);
    bool complete = m_queue.advance(sent);
    stampTime(false);
    // Only a command that waits for its answer can have a late answer.
    if (complete && !m_queue.isReady())
        m_lastUnitSentMs = NowMs();
}

void COxlenSocket::onReceive(int32_t)
{
    // The limit on reads keeps a steady stream of data from holding the caller here indefinitely.
    for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
        // Asked before each read, so that a header completed by the previous chunk is checked
        // before more is buffered.
        if (m_answer.bytesNeeded() < 0) {
            refuseOverLongAnswer();
            return;
        }
        CByteBuffer& storage = m_answer.storage();
        if (storage.length() >= kMaxBufferedBytes)
            return;  // wantsReceive is false until the owner takes answers out
        // Repeated in every pass, because receive writes up to a whole chunk at the end of the
        // stored bytes.
        if (!storage.reserve(m_chunkSize)) {
            m_state = ConnOutOfMemory;
            return;
        }
        int n = receive(storage.end(), m_chunkSize);
        if (n < 0) {
            int32_t error = getLastError();
            if (error == WSAESHUTDOWN || error == SOCKETERROR_CONNBROKEN) {
                m_protocolLog.logEvent("### Connection broken (read). Closing down.\n");
                m_state = ConnBroken;
            } else {
                m_protocolLog.logEvent("### Unknown Connection error %d (read). Closing down.\n", error);
                m_state = ConnOtherError;
            }
            return;
        }
        if (n > 0) {
            stampTime(true);
            // The dump has to precede addLength, which moves end() past the new bytes.
            m_protocolLog.hexDump("Received", storage.end(), n);
            storage.addLength(n);
        }
        m_receivedTotal += static_cast<uint64_t>(n);
        if (n == 0)
            break;
    }
    // Notice an over-long announcement now, not when the owner next looks.
    if (m_answer.bytesNeeded() < 0)
        refuseOverLongAnswer();
}

void COxlenSocket::refuseOverLongAnswer()
{
    m_protocolLog.logEvent("### Answer longer than %u bytes. Closing down.\n", kMaxAnswerLength);
    log4cxx::LoggerPtr logger = quillo();
    if (logger->isErrorEnabled())
        LOG4CXX_ERROR(logger, "Answer longer than " << kMaxAnswerLength << " bytes, connection closed");
    // Reported as a message-size error: state "other error", socket closed.
    onError(WSAEMSGSIZE);
}

void COxlenSocket::onConnect(int32_t)
{
    m_protocolLog.logEvent("Connected ");
    // The pause and the byte count belong to one connection; commands queued before connecting are
    // left alone.
    m_receivePaused = false;
    m_receivedTotal = 0;
}

void COxlenSocket::onClose(int32_t error)
{
    CBaseSocket::onClose(error);
    switch (error) {
    // A close without error keeps the state already recorded.
    case 0:
        break;
    case WSAECONNRESET:
    case SOCKETERROR_CONNBROKEN:
        m_state = ConnBroken;
        break;
    case WSAETIMEDOUT:
        m_state = ConnTimeout;
        break;
    case WSAECONNREFUSED:
        m_state = ConnRefused;
        break;
    case WSAEHOSTUNREACH:
        m_state = ConnUnreachable;
        break;
    default:
        m_state = ConnOtherError;
        break;
    }
}

void COxlenSocket::onError(int32_t error)
{
    onClose(error);
}

bool COxlenSocket::wantsReceive()
{
    // Uses the same limit as onReceive, so reading stops in both places and resumes once the owner
    // has taken answers out.
    return !m_receivePaused && m_answer.storage().length() < kMaxBufferedBytes;
}

void COxlenSocket::removeCommandData()
{
    // The queue must see the header first, since removeAnswer gives it up.
    m_queue.takeAnswer(m_answer.header());
    m_answer.removeAnswer();
    // With 0 no command counts as waiting, so none can be taken as late.
    m_lastUnitSentMs = 0;
}

void COxlenSocket::resetSendQueue()
{
    m_queue.clear();
    m_lastUnitSentMs = 0;
}

bool COxlenSocket::compactBuffers()
{
    // Both calls run before the results are combined; joined directly by &&, a failure of the
    // first would skip the second.
    bool queue = m_queue.compact();
    bool answer = m_answer.storage().compact();
    return queue && answer;
}

void COxlenSocket::disconnect()
{
    int32_t state = CBaseSocket::getState();
    if (state != StateNone && state != StateCreated)
        m_protocolLog.logEvent("Disconnect ");
    close(true);
    m_answer.clear();
    m_queue.clear();
    // Comes last so that ConnReset replaces any state set while closing. Unlike disconnect, reset
    // itself does not empty the buffers.
    reset();
}

void COxlenSocket::reset()
{
    m_lastReceiveTime = 0;
    m_lastSendTime = 0;
    m_lastUnitSentMs = 0;
    m_state = ConnReset;
    m_sendDelayUntilMs = NowMs();
    m_sendDelayed = false;
    m_receivePaused = false;
    m_receivedTotal = 0;
}

void COxlenSocket::resetState()
{
    // Clears only the state and the last error; times, a send delay and buffered data remain.
    m_state = ConnReset;
    setLastError(0);
}

int64_t COxlenSocket::secondsSinceReceive() const
{
    // After reset the stored time is 0, so until something is received the result is the full
    // current time value.
    return static_cast<int64_t>(std::time(nullptr) - m_lastReceiveTime);
}

void COxlenSocket::stampTime(bool receive)
{
    (receive ? m_lastReceiveTime : m_lastSendTime) = std::time(nullptr);
}

void COxlenSocket::delaySending(int ms)
{
    // Replaces an earlier delay, even one that would have lasted longer.
    m_sendDelayUntilMs = NowMs() + ms;
    m_sendDelayed = true;
}

void COxlenSocket::openProtocolLog(int32_t level, int32_t unit, const char* name)
{
    m_protocolLog.open(level, unit, name);
}

// Returns null for codes without a text here, so callers need a wording of their own. The German
// sentences are the input to Translate, and rewording one changes what it is asked for.
const char* ConnectionErrorText(int32_t errorCode)
{
    const char* german = nullptr;
    switch (errorCode) {
    case WSAECONNREFUSED:
        german = "Die Verbindungsanfrage wurde abgelehnt.";
        break;
    case WSAETIMEDOUT:
        german = "Ein Zeitueberlauf ist aufgetreten.";
        break;
    case WSAEWOULDBLOCK:
        german = "Eine Verbindungsanfrage laeuft bereits.";
        break;
    case WSAECONNRESET:
        german = "Die Verbindung wurde vom Server getrennt.";
        break;
    default:
        return nullptr;
    }
    return Translate(german);
}
