/*
 * Moves connected sockets from their owners' threads to one pool thread and carries bytes both
 * ways between them. Outgoing data and commands wait in per-slot queues under the pool lock until
 * processQueues runs between two polls; incoming data lands in a slot's ring under the ring lock
 * and is taken out when the data flag is set. Hand-over numbers tie an owner to the socket its
 * slot serves: the owner sends and receives only while its number equals the slot's. Adopt
 * commands carry a handle the pool must adopt or close. Errors travel back through the slot's
 * connection state and its published values, which receive copies for the owner.
 */
#include "lib_communication/net/SocketPool.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include <log4cxx/logger.h>

#include "core/data/CopyMemory.h"
#include "core/data/CpuFeatures.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"

namespace {

// The logger is looked up on the first call and then kept, so no log4cxx call is made during
// static initialisation.
log4cxx::LoggerPtr quillo()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Quillo");
    return logger;
}

constexpr int kHeaderSize = static_cast<int>(CMoxialCommand::kHeaderSize);

// Bytes the answer reader may hold before the owner must take answers out:
// one answer of the longest accepted length with its header.
constexpr int64_t kMaxReaderBytes = int64_t{kMaxAnswerLength} + kHeaderSize;

void closeHandle(SocketHandle handle)
{
    if (handle != INVALID_SOCKET)
        ::close(handle);
}

// True for the commands that own a handle. Code that drops a command unexecuted must test this and
// close the handle, or the connection would stay open with nobody serving it.
bool adopts(int32_t kind)
{
    return kind == CPoolConnection::CmdAdoptSmall || kind == CPoolConnection::CmdAdoptLarge;
}

} // namespace

CopyFunction ChooseRingCopy(uint32_t features)
{
#if OX_SIMD_X86
    if (features & (CPU_SSE | CPU_AMD_MMX_EXT))
        return CopyMemorySse2Stream;
    if (features & CPU_MMX)
        return CopyMemorySse2;
#else
    (void)features;
#endif
    return CopyMemoryPlain;
}

CopyFunction RingCopy()
{
    // Both the slots' rings and the owners' answer readers use this choice. The static is
    // initialised once even when several threads arrive together.
    static const CopyFunction chosen = ChooseRingCopy(QueryCpuFeatures());
    return chosen;
}

// ---- CPoolConnection ----

CPoolConnection::CPoolConnection()
{
    // A member of the pool's array: never deleted by the container.
    setAutoDelete(false);
}

CPoolConnection::~CPoolConnection()
{
    // Runs for slots that were never adopted too, so close has to cope with a missing ring and an
    // invalid socket.
    close();
}

// With the initial capacity of 65536, a grant of 131072 leaves 65536 and a grant of 49152 lowers
// it to 49152. A later grant of 65536 then keeps 49152. Zero or a negative grant changes nothing.
int CPoolConnection::capacityAfterGrant(int capacity, int granted)
{
    return granted > 0 && granted < capacity ? granted : capacity;
}

bool CPoolConnection::attach(std::atomic<uint8_t>* dataFlag, int index)
{
    m_dataFlag = dataFlag;
    m_index = index;
    return true;
}

uint32_t CPoolConnection::nextHandOverNumber()
{
    // fetch_add returns the value before the addition, hence the + 1. After 0xFFFFFFFF the sum
    // wraps to 0, which is skipped, so the next number is 1.
    uint32_t number = m_lastIssuedNumber.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (number == 0)  // 0 stands for "no hand-over"
        number = m_lastIssuedNumber.fetch_add(1, std::memory_order_acq_rel) + 1;
    return number;
}

// Callers hold m_ringLock, so the flag and the ring's content change together for takeInto, which
// tests the flag under the same lock.
void CPoolConnection::setDataFlag(bool set)
{
    if (m_dataFlag)
        m_dataFlag->store(set ? 1 : 0, std::memory_order_release);
}

// The values are stored one after the other, not as one snapshot: the owner can briefly see a new
// validity beside an older error.
void CPoolConnection::publish()
{
    m_pubValid.store(IsSocketValid(), std::memory_order_release);
    m_pubSocketState.store(getState(), std::memory_order_release);
    m_pubLastError.store(getLastError(), std::memory_order_release);
}

void CPoolConnection::close()
{
    CBaseSocket::close(true);
    m_out.free();
    {
        // The owner may be inside takeInto at this moment, so the ring goes only under its lock.
        // Without a ring, wantsReceive returns false and takeInto returns 0.
        std::lock_guard<std::mutex> lock(m_ringLock);
        m_ring.reset();
        setDataFlag(false);
    }
    // A close leaves the neutral state and overwrites an earlier error. The hand-over number is
    // not touched here; the owner ends its session by clearing its own number.
    setConnectionState(COxlenSocket::ConnReset);
    publish();
}

// processQueues carries out commands before it moves queued bytes, so the owner's queue has to be
// fetched here or it would miss the close. The tries wait at most 10 times 20 ms, about 200 ms,
// and the pool lock is held meanwhile: queueSend and postCommand of every owner block that long.
void CPoolConnection::flushBeforeClose()
{
    // What the owner queued before the close (the end of session, most of
    // all) goes out first; a socket that takes no more within the few tries
    // is closed with the rest unsent.
    if (m_ownerSendQueue.length() > 0 && appendOut(m_ownerSendQueue))
        m_ownerSendQueue.clear();
    if (!IsSocketValid() || getState() != StateConnected)
        return;
    for (int tries = 0; tries < kCloseFlushTries && m_out.length() > 0; ++tries) {
        const int sent = sendPendingFrom(m_out.data(), m_out.length());
        if (sent < 0)
            return;
        if (sent > 0)
            m_out.consume(sent);
        else
            waitWritable(kCloseFlushWaitMs);
    }
}

void CPoolConnection::waitWritable(int timeoutMs)
{
    pollfd fd{getHandle(), POLLOUT, 0};
    ::poll(&fd, 1, timeoutMs);
}

void CPoolConnection::execute(const Command& command)
{
    // Only this path flushes. An adoption closes the previous socket at once, and its unsent bytes
    // in m_out are dropped.
    if (command.kind == CmdClose) {
        flushBeforeClose();
        close();
        m_ownerSendQueue.free();
        return;
    }
    if (!adopts(command.kind))
        return;

    // The previous socket, its out buffer and its ring must go before the new socket moves in,
    // otherwise bytes of the old session would be delivered to the new one.
    close();
    const int requested = command.kind == CmdAdoptSmall ? kSmallReceiveBuffer : kLargeReceiveBuffer;
    bool adopted = CBaseSocket::attach(command.handle);
    int32_t state = COxlenSocket::ConnReset;
    if (adopted) {
        setState(StateConnected);
        setLastError(0);
        setNoDelay();
        // Linux grants twice the request; the rule applies to what was granted.
        int granted = setReceiveBufferSize(requested);
        m_grantedReceiveBuffer.store(granted, std::memory_order_release);
        // Must precede the creation of the ring below, which takes its size from ringCapacity.
        m_ringCapacity.store(capacityAfterGrant(m_ringCapacity.load(), granted), std::memory_order_release);
    } else {
        // attach closed the handle already.
        state = COxlenSocket::ConnOtherError;
    }
    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        if (adopted) {
            if (m_ring)
                m_ring->reset();
            else
                m_ring.reset(new (std::nothrow) CRingBuffer(ringCapacity()));
            // A ring of size 0 counts as a failed allocation just like a null one.
            if (!m_ring || m_ring->size() == 0) {
                m_ring.reset();
                state = COxlenSocket::ConnOutOfMemory;
            } else {
                m_ring->setCopyFunction(RingCopy());
            }
        }
        setDataFlag(false);
    }
    // The socket was adopted but there is nothing to read it into, so it is closed; the
    // out-of-memory state is set afterwards and remains visible.
    if (state == COxlenSocket::ConnOutOfMemory)
        CBaseSocket::close(true);
    setConnectionState(state);
    publish();
    {
        // The owner starts reading once it sees its number: by then the
        // ring and the published state belong to the new socket.
        std::lock_guard<std::mutex> lock(m_ringLock);
        // The number is stored after a failed adoption too. The owner then stops waiting and
        // learns of the failure from the connection state.
        m_handOverNumber.store(command.number, std::memory_order_release);
    }
    // Comes after the number is stored: an owner woken earlier would still find the old number and
    // go back to waiting.
    wake();
}

// False means the bytes were not taken over; the callers then leave them in the owner's queue.
bool CPoolConnection::appendOut(const CByteBuffer& bytes)
{
    if (bytes.length() == 0)
        return true;
    return m_out.append(bytes.data(), bytes.length()) >= 0;
}

bool CPoolConnection::hasSendData()
{
    // Looks at m_out alone. The owner's queue is guarded by the pool lock, which this check does
    // not take; processQueues moves its bytes over.
    return m_out.length() > 0;
}

void CPoolConnection::onAccept(int32_t) {}

void CPoolConnection::onConnect(int32_t) {}

void CPoolConnection::onReceive(int32_t)
{
    // The limit on rounds lets the other sockets of the container have their turn while one
    // recorder streams. The ring lock is released between rounds so the owner can take bytes out.
    for (int reads = 0; reads < kMaxReadsPerEvent; ++reads) {
        int result = 0;
        bool full = false;
        {
            std::lock_guard<std::mutex> lock(m_ringLock);
            if (!m_ring)
                return;
            const int capacity = ringCapacity();
            // When less than one ring capacity is free, the ring grows before the read. Growth is
            // bounded because reading stops once more than kMaxBufferedBytes are waiting.
            if (m_ring->freeBytes() < capacity && !m_ring->grow(capacity)) {
                setConnectionState(COxlenSocket::ConnOutOfMemory);
                return;
            }
            int space = m_ring->contiguousFree();
            result = receive(m_ring->writePointer(), space);
            int arrived = 0;
            if (result > 0) {
                m_ring->advanceWrite(result);
                arrived = result;
                // The read filled the space up to the ring's end: go on at
                // its start when there is room.
                if (result == space && m_ring->freeBytes() > 0) {
                    // Example: with 1000 bytes left up to the ring's end, a first read of 1000
                    // triggers a second one at the start. A first read of 600 found no more data,
                    // so the second is skipped.
                    int more = receive(m_ring->writePointer(), m_ring->contiguousFree());
                    if (more > 0) {
                        m_ring->advanceWrite(more);
                        arrived += more;
                    } else if (more < 0) {
                        // The error is handled below, after the data flag is set, so bytes that
                        // arrived before the failure still reach the owner.
                        result = more;
                    }
                }
            }
            if (arrived > 0)
                setDataFlag(true);
            full = m_ring->usedBytes() > kMaxBufferedBytes;
        }
        if (result < 0) {
            int32_t error = getLastError();
            setConnectionState(error == WSAESHUTDOWN || error == SOCKETERROR_CONNBROKEN ? COxlenSocket::ConnBroken
                                                                                     : COxlenSocket::ConnOtherError);
            publish();
            return;
        }
        // A result of 0 means nothing more to read for now. When the ring is full, wantsReceive
        // holds off further reads until the owner has taken bytes.
        if (result == 0 || full)
            return;
    }
}

void CPoolConnection::onSend(int32_t)
{
    if (m_out.length() == 0)
        return;
    int sent = sendPendingFrom(m_out.data(), m_out.length());
    if (sent < 0) {
        setConnectionState(COxlenSocket::ConnOtherError);
        publish();
        return;
    }
    // After a partial send the rest stays at the front of m_out, and hasSendData keeps reporting
    // it until it is gone.
    if (sent > 0)
        m_out.consume(sent);
}

void CPoolConnection::onClose(int32_t error)
{
    CBaseSocket::onClose(error);
    switch (error) {
    // A close without an error leaves the connection state as it was; the owner sees it through
    // the published socket state.
    case 0:
        break;
    case WSAETIMEDOUT:
        setConnectionState(COxlenSocket::ConnTimeout);
        break;
    case WSAECONNREFUSED:
        setConnectionState(COxlenSocket::ConnRefused);
        break;
    case WSAEHOSTUNREACH:
        setConnectionState(COxlenSocket::ConnUnreachable);
        break;
    case SOCKETERROR_CONNBROKEN:
        setConnectionState(COxlenSocket::ConnBroken);
        break;
    default:
        setConnectionState(COxlenSocket::ConnOtherError);
        break;
    }
    publish();
}

void CPoolConnection::onError(int32_t error)
{
    onClose(error);
}

bool CPoolConnection::wantsReceive()
{
    if (receivePaused())
        return false;
    // The limit matches the one in onReceive: exactly 1048576 waiting bytes still allow a read,
    // one more does not.
    std::lock_guard<std::mutex> lock(m_ringLock);
    // Without a ring there is nowhere to read to.
    return m_ring && m_ring->usedBytes() <= kMaxBufferedBytes;
}

void CPoolConnection::afterEvent()
{
    CBaseSocket::afterEvent();
    publish();
}

int CPoolConnection::takeInto(CRingBuffer& target)
{
    std::lock_guard<std::mutex> lock(m_ringLock);
    // The flag is tested under the ring lock, so it cannot change between the test and the move.
    if (!m_dataFlag || m_dataFlag->load(std::memory_order_acquire) == 0 || !m_ring)
        return 0;
    int n = m_ring->usedBytes();
    // With 5000 bytes waiting and 3000 free in the target, the target grows by 2000. A negative
    // difference means they fit already. On failure the flag stays set, so a later call tries
    // again.
    int missing = n - target.freeBytes();
    if (missing > 0 && !target.grow(missing))
        return -1;
    if (n > 0 && !target.fillFrom(*m_ring, n))
        return -1;
    setDataFlag(false);
    return n;
}

int CPoolConnection::bufferedBytes()
{
    std::lock_guard<std::mutex> lock(m_ringLock);
    return m_ring ? m_ring->usedBytes() : 0;
}

// ---- CSocketPool ----

CSocketPool::CSocketPool() = default;

CSocketPool::~CSocketPool()
{
    // The pool thread must have ended before the slots are taken apart, since it uses the queues,
    // the container and the sockets. The code below takes no lock.
    StopAndWait(5000);
    for (int i = 0; i < m_count; ++i) {
        CPoolConnection& slot = m_connections[i];
        // The container holds plain pointers into the slot array, so each slot is unregistered
        // before the array is freed.
        m_container.RemoveSocket(&slot);
        // Handles that were handed over but never adopted.
        for (const CPoolConnection::Command& command : slot.commandQueue())
            if (adopts(command.kind))
                closeHandle(command.handle);
        slot.commandQueue().clear();
    }
    m_connections.reset();
    m_dataFlags.reset();
    m_count = 0;
    m_container.stop();
}

bool CSocketPool::create(int n)
{
    if (n <= 0 || m_connections || IsRunning())
        return false;
    // Both arrays are built in locals first, so a failed allocation leaves the pool as it was and
    // create can be called again.
    std::unique_ptr<CPoolConnection[]> connections(new (std::nothrow) CPoolConnection[static_cast<size_t>(n)]);
    std::unique_ptr<std::atomic<uint8_t>[]> flags(new (std::nothrow) std::atomic<uint8_t>[static_cast<size_t>(n)]);
    if (!connections || !flags)
        return false;
    m_connections = std::move(connections);
    m_dataFlags = std::move(flags);
    m_count = n;
    m_container.setPollTimeout(kPollTimeoutMs);
    for (int i = 0; i < n; ++i) {
        // The slots keep pointers to these flags and the container keeps pointers to the slots.
        // Neither array is resized afterwards, so the addresses hold until the destructor.
        m_dataFlags[i].store(0);
        m_connections[i].attach(&m_dataFlags[i], i);
        m_container.AddSocket(&m_connections[i]);
    }
    return true;
}

CPoolConnection* CSocketPool::connection(int index)
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return &m_connections[index];
}

int CSocketPool::takeReceived(int index, CRingBuffer& target)
{
    CPoolConnection* slot = connection(index);
    return slot ? slot->takeInto(target) : 0;
}

int CSocketPool::bufferedBytes(int index)
{
    CPoolConnection* slot = connection(index);
    return slot ? slot->bufferedBytes() : 0;
}

// All or nothing: the result is either the full length or 0. A positive result means queued, not
// yet sent on the socket.
int CSocketPool::queueSend(int index, const void* data, int length)
{
    CPoolConnection* slot = connection(index);
    if (!slot || !data || length <= 0)
        return 0;
    Lock();
    int added = slot->ownerSendQueue().append(data, length);
    m_pending.store(true, std::memory_order_release);
    Unlock();
    return added < 0 ? 0 : length;
}

void CSocketPool::postCommand(int index, const CPoolConnection::Command& command)
{
    CPoolConnection* slot = connection(index);
    if (!slot) {
        // The caller has given the handle away with the command, so it is closed here even when no
        // slot takes it.
        if (adopts(command.kind))
            closeHandle(command.handle);
        return;
    }
    Lock();
    slot->commandQueue().push_back(command);
    // Set under the same lock under which processQueues clears it, so a command posted during a
    // run cannot be forgotten.
    m_pending.store(true, std::memory_order_release);
    Unlock();
}

// handOver calls this before it posts a new adoption, so an older one still waiting cannot be
// carried out in between. A dropped close does no harm there, because the adoption closes the old
// socket itself.
void CSocketPool::clearQueues(int index)
{
    CPoolConnection* slot = connection(index);
    if (!slot)
        return;
    Lock();
    slot->ownerSendQueue().free();
    for (const CPoolConnection::Command& command : slot->commandQueue())
        if (adopts(command.kind))
            closeHandle(command.handle);
    slot->commandQueue().clear();
    Unlock();
}

void CSocketPool::processQueues()
{
    Lock();
    for (int i = 0; i < m_count; ++i) {
        CPoolConnection& slot = m_connections[i];
        std::deque<CPoolConnection::Command>& commands = slot.commandQueue();
        while (!commands.empty()) {
            // Commands go before the queued bytes: an adoption empties m_out, so bytes moved there
            // first would be lost.
            slot.execute(commands.front());
            commands.pop_front();
        }
        CByteBuffer& queued = slot.ownerSendQueue();
        if (queued.length() > 0 && slot.appendOut(queued))
            queued.clear();
    }
    m_pending.store(false, std::memory_order_release);
    Unlock();
}

void CSocketPool::Run()
{
    SetAlive(true);
    while (!IsStopRequested()) {
        // The wait happens without the pool lock, so owners can queue meanwhile. Posting does not
        // interrupt it; a command is noticed when the poll returns, after about 10 ms on an idle
        // pool.
        m_container.poll(false, true);
        if (m_pending.load(std::memory_order_acquire))
            processQueues();
    }
    SetAlive(false);
}

// ---- CPooledSocket ----

CPooledSocket::CPooledSocket() : m_reader(std::make_unique<CRingAnswerReader>(kAnswerRingSize))
{
    m_reader->ring().setCopyFunction(RingCopy());
    reset();
}

CPooledSocket::~CPooledSocket() = default;

bool CPooledSocket::attach(CSocketPool* pool, int index)
{
    CPoolConnection* slot = pool ? pool->connection(index) : nullptr;
    if (!slot)
        return false;
    // The three members are set together and only for a known slot, so a non-null m_slot implies a
    // valid m_pool. The pool has to outlive the use of this object.
    m_pool = pool;
    m_index = index;
    m_slot = slot;
    return true;
}

int32_t CPooledSocket::commandKindFor(int32_t version)
{
    // Version 9999999 gets the large buffer, 10000000 the small one.
    return version < kSmallBufferVersion ? CPoolConnection::CmdAdoptLarge : CPoolConnection::CmdAdoptSmall;
}

bool CPooledSocket::inSession() const
{
    // The test for 0 is needed because a slot that has adopted nothing also reports 0 and would
    // otherwise match a connection without a session.
    return m_slot && m_handOverNumber != 0 && m_slot->handOverNumber() == m_handOverNumber;
}

bool CPooledSocket::handOver(COxlenSocket& socket, int32_t version)
{
    if (!m_slot || !socket.IsSocketValid())
        return false;
    const int32_t kind = commandKindFor(version);
    // The pool gets its own handle of the connection; closing the socket's
    // handle then leaves the connection open, and the socket forgets it.
    SocketHandle handle = ::fcntl(socket.getHandle(), F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
        m_protocolLog.logEvent("### Hand-over failed: no handle (%d).\n", errno);
        if (quillo()->isErrorEnabled())
            LOG4CXX_ERROR(quillo(), "Hand-over to pool slot " << m_index << " failed: no handle, errno " << errno);
        return false;
    }
    socket.close(true);

    // From here inSession is false, as the slot still carries another number, until the pool has
    // carried out the new adoption.
    m_handOverNumber = m_slot->nextHandOverNumber();
    // Nothing of an earlier session is read after this.
    m_reader->reset();
    m_answerCounted = false;
    m_refused = false;
    // A pause requested before the hand-over must hold for the new socket from its first read.
    m_slot->setReceivePaused(m_receivePaused);
    // Has to come before postCommand, or it would drop the new adoption and close its handle.
    m_pool->clearQueues(m_index);
    m_pool->postCommand(m_index, CPoolConnection::Command{kind, handle, m_handOverNumber});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CPoolConnection::kAdoptTimeoutMs);
    bool adopted = inSession();
    while (!adopted) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The event may still be set from an earlier adoption, so a wake-up proves nothing by
        // itself. Each round compares the numbers again and waits only for the time left until the
        // deadline.
        m_slot->waitAdopted(static_cast<unsigned>(left.count()));
        adopted = inSession();
    }

    // The owner sees an open connection at once; the slot's real values replace these at the first
    // receive in the session. After a time-out the command stays queued and the number stays
    // valid, which is what lets a late adoption work.
    m_socketState = CBaseSocket::StateConnected;
    m_socketError = 0;
    m_socketValid = true;
    m_state = COxlenSocket::ConnReset;
    if (!adopted) {
        m_protocolLog.logEvent("### Hand-over %u not taken by the pool within %u ms.\n", m_handOverNumber,
                               CPoolConnection::kAdoptTimeoutMs);
        Trace("CPooledSocket::handOver - slot %d did not adopt hand-over %u within %u ms\n", m_index,
              m_handOverNumber, CPoolConnection::kAdoptTimeoutMs);
        if (quillo()->isWarnEnabled())
            LOG4CXX_WARN(quillo(), "Hand-over " << m_handOverNumber << " to pool slot " << m_index
                                                << " not taken within " << CPoolConnection::kAdoptTimeoutMs
                                                << " ms");
    }
    return adopted;
}

uint8_t* CPooledSocket::queueCommand(const CMoxialCommand& header, uint32_t tag, const void* payload,
                                     int payloadLength, int extraLength, bool noWait)
{
    m_protocolLog.logEvent("Adding to send buffer @ ");
    uint8_t* extra = m_queue.appendUnit(tag, &header, payload, payloadLength, extraLength, noWait);
    if (!extra)
        m_state = COxlenSocket::ConnOutOfMemory;
    return extra;
}

bool CPooledSocket::hasSendData()
{
    if (m_sendDelayed) {
        // With delaySending(50) at 1000 ms the delay runs to 1050; at 1050 the difference is 0 and
        // sending still waits, at 1051 it starts.
        if (NowMs() - m_sendDelayUntilMs <= 0)
            return false;
        m_sendDelayed = false;
    }
    return m_queue.remaining() > 0 && m_queue.isReady();
}

void CPooledSocket::send()
{
    if (!inSession() || !hasSendData())
        return;
    int left = m_queue.remaining();
    const uint8_t* data = m_queue.currentData();
    if (left <= 0 || !data)
        return;
    int n = m_pool->queueSend(m_index, data, left);
    if (n <= 0)
        return;
    m_protocolLog.hexDump("Sending", data, n < left ? n : left);
    // The unit counts as sent once the pool has queued it, so the times and counters below
    // describe the hand-off to the pool, not the network.
    bool complete = m_queue.advance(n);
    stampTime(false);
    if (complete) {
        ++m_unitsSent;
        // Only a command that waits for its answer can have a late answer.
        if (!m_queue.isReady())
            m_lastUnitSentMs = NowMs();
    }
}

void CPooledSocket::receive()
{
    if (!inSession())
        return;
    int64_t t = NowMs();
    if (!m_refused) {
        // The second pass picks up bytes that reached the slot while the first was being handled.
        for (int pass = 0; pass < 2; ++pass) {
            t = NowMs();
            // While the reader still needs a whole header, the time keeps moving along, so it ends
            // up marking the start of the next answer. Completion overwrites it below.
            if (m_reader->bytesNeeded() == kHeaderSize)
                m_answerMs = t;
            // The owner takes answers out before more bytes come in.
            if (m_reader->ring().usedBytes() >= kMaxReaderBytes)
                break;
            int n = m_pool->takeReceived(m_index, m_reader->ring());
            // Nothing is lost here: the bytes stay in the slot's ring with the flag set.
            if (n < 0) {
                m_state = COxlenSocket::ConnOutOfMemory;
                break;
            }
            if (n == 0)
                break;
            stampTime(true);
            if (m_protocolLog.isOpen()) {
                m_dumpBuffer.clear();
                // The bytes just moved are the newest n in the reader's ring, which is why they
                // are read from its back.
                if (m_dumpBuffer.reserve(n) && m_reader->ring().peekBack(m_dumpBuffer.data(), n))
                    m_protocolLog.hexDump("Received", m_dumpBuffer.data(), n);
            }
            m_receivedCount += static_cast<uint32_t>(n);
            m_receivedTotal += static_cast<uint64_t>(n);
            m_lastChunkMs = t;
        }
        if (m_reader->bytesNeeded() < 0)
            refuseOverLongAnswer();
    }
    // Checked even when no bytes came in, because carryOver or the removal of the previous answer
    // can leave a complete one in the reader. The flag keeps repeated calls from counting the same
    // answer again.
    if (m_reader->isComplete() && !m_answerCounted) {
        ++m_completeAnswers;
        m_answerCounted = true;
        m_answerMs = t;
    }
    mirrorSlot();
}

void CPooledSocket::mirrorSlot()
{
    // The slot's own close would show the neutral reset state, so the refusal is reported from
    // here for as long as the session lasts.
    if (m_refused) {
        m_socketValid = false;
        m_state = COxlenSocket::ConnOtherError;
        m_socketError = WSAEMSGSIZE;
        m_socketState = CBaseSocket::StateCreated;
        return;
    }
    m_socketValid = m_slot->publishedValid();
    int32_t state = m_slot->connectionState();
    // An own out-of-memory report stays until the next reset.
    if (m_state != COxlenSocket::ConnOutOfMemory)
        m_state = state;
    m_socketError = m_slot->publishedLastError();
    m_socketState = m_slot->publishedSocketState();
}

void CPooledSocket::refuseOverLongAnswer()
{
    m_protocolLog.logEvent("### Answer longer than %u bytes. Closing down.\n", kMaxAnswerLength);
    if (quillo()->isErrorEnabled())
        LOG4CXX_ERROR(quillo(), "Answer longer than " << kMaxAnswerLength << " bytes, pooled connection "
                                                      << m_index << " closed");
    // From now on receive takes nothing more from the slot; the flag is cleared by the next
    // hand-over or reset.
    m_refused = true;
    m_pool->postCommand(m_index, CPoolConnection::Command{CPoolConnection::CmdClose, INVALID_SOCKET, 0});
}

void CPooledSocket::removeCommandData()
{
    // The queue needs the answer's header, so this comes before the reader drops the answer.
    m_queue.takeAnswer(m_reader->header());
    m_reader->removeAnswer();
    m_answerCounted = false;
    m_lastUnitSentMs = 0;
}

// Call it after handOver, which empties the reader, and before the first receive, so that these
// bytes stand ahead of the slot's. For 300 bytes with 100 free the ring grows by 200.
bool CPooledSocket::carryOver(const uint8_t* data, int length)
{
    if (length <= 0 || !data)
        return true;
    CRingBuffer& ring = m_reader->ring();
    const int missing = length - ring.freeBytes();
    if ((missing > 0 && !ring.grow(missing)) || !ring.write(data, length))
        return false;
    m_protocolLog.hexDump("Received before the hand-over", data, length);
    m_receivedCount += static_cast<uint32_t>(length);
    m_receivedTotal += static_cast<uint64_t>(length);
    stampTime(true);
    return true;
}

void CPooledSocket::disconnect()
{
    if (m_slot && m_pool) {
        int32_t state = m_slot->publishedSocketState();
        if (state != CBaseSocket::StateNone && state != CBaseSocket::StateCreated)
            m_protocolLog.logEvent("Disconnect ");
        // Posted whatever the published state says, since that may lag behind the pool thread. The
        // state above only decides about the log line.
        m_pool->postCommand(m_index, CPoolConnection::Command{CPoolConnection::CmdClose, INVALID_SOCKET, 0});
    }
    m_queue.clear();
    m_reader->reset();
    // Clears the hand-over number, so send and receive do nothing from here on, even while the
    // slot has yet to close.
    reset();
}

// Leaves the slot binding, the send queue and the reader's content alone; disconnect empties the
// latter two itself.
void CPooledSocket::reset()
{
    m_lastReceiveTime = 0;
    m_lastSendTime = 0;
    m_receivedCount = 0;
    m_unitsSent = 0;
    m_completeAnswers = 0;
    m_lastUnitSentMs = 0;
    m_state = COxlenSocket::ConnReset;
    m_sendDelayUntilMs = NowMs();
    m_sendDelayed = false;
    m_receivePaused = false;
    if (m_slot)
        m_slot->setReceivePaused(false);
    m_receivedTotal = 0;
    m_lastChunkMs = 0;
    m_answerMs = 0;
    m_handOverNumber = 0;
    m_answerCounted = false;
    m_refused = false;
}

void CPooledSocket::resetState()
{
    m_state = COxlenSocket::ConnReset;
    // The slot's copy must be reset as well, or the next mirrorSlot would bring the old state
    // back.
    if (m_slot)
        m_slot->setConnectionState(COxlenSocket::ConnReset);
}

void CPooledSocket::setSendPaused(bool paused)
{
    // Despite the name this stops receiving. The value is kept here too, so that handOver can pass
    // it on to the slot again.
    m_receivePaused = paused;
    if (m_slot)
        m_slot->setReceivePaused(paused);
}

void CPooledSocket::openProtocolLog(int32_t level, int32_t unit)
{
    m_protocolLog.open(level, unit, "");
}

void CPooledSocket::stampTime(bool receive)
{
    (receive ? m_lastReceiveTime : m_lastSendTime) = std::time(nullptr);
}

int64_t CPooledSocket::secondsSinceReceive() const
{
    // Before the first byte of a session the stored time is 0, and the result is the whole time
    // since 1970.
    return static_cast<int64_t>(std::time(nullptr) - m_lastReceiveTime);
}

void CPooledSocket::delaySending(int ms)
{
    m_sendDelayUntilMs = NowMs() + ms;
    m_sendDelayed = true;
}

void CPooledSocket::resetSendQueue()
{
    m_queue.clear();
    // 0 means no command is waiting for an answer, so none can be late.
    m_lastUnitSentMs = 0;
}

bool CPooledSocket::compactBuffers()
{
    // Both results are fetched before they are combined; a direct && would skip the reader
    // whenever the queue fails.
    bool queue = m_queue.compact();
    bool reader = m_reader->compact();
    return queue && reader;
}
