// The socket pool: one thread ("MPEGCommunication") that serves the recorder
// connections of every split unit whose recorder streams at high rates.
//
// A recorder communicator hands its connected TCP socket over to the pool
// (CPooledSocket::handOver). From then on only the pool thread touches the
// socket: it adopts it into a slot (CPoolConnection), reads everything into
// the slot's ring and sends what the owner queued. The owner talks to its
// slot through CPooledSocket, which has the interface of COxlenSocket: it
// queues outgoing bytes and control commands to the pool and moves received
// bytes ring to ring into its answer reader.
//
// Threads: the pool thread runs CSocketPool::Run and every CPoolConnection
// handler; each CPooledSocket is used by its owner's thread only. They meet in
// the per-slot queues (pool lock), the per-slot ring (the slot's ring lock)
// and a few atomics. Lock order: pool lock first, then a slot's ring lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

#include "core/data/ByteBuffer.h"
#include "core/log/WorkerThread.h"
#include "lib_communication/net/BaseSocket.h"
#include "lib_communication/net/OxlenSocket.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/net/SocketProtocolLog.h"
#include "platform/kernel/Event.h"

class CSocketPool;

// The ring copy for a processor feature word: the streaming copy when either
// 0x20 or 0x40 is set, the wide-register copy with 0x10, else the plain copy.
CopyFunction ChooseRingCopy(uint32_t features);
// The choice for this processor, made once.
CopyFunction RingCopy();

// One slot of the pool: a socket adopted from an owner, the ring its bytes
// are read into, and the queues the owner fills.
class CPoolConnection : public CBaseSocket {
public:
    // Commands the owner posts to its slot.
    enum CommandKind : int32_t {
        CmdClose = 0,
        CmdAdoptSmall = 1,  // adopt with a 32 KiB receive buffer
        CmdAdoptLarge = 2,  // adopt with a 256 KiB receive buffer
    };
    struct Command {
        int32_t kind = CmdClose;
        SocketHandle handle = INVALID_SOCKET;  // owned by the pool for adopt commands
        uint32_t number = 0;                   // the hand-over the adoption belongs to
    };

    static constexpr int kInitialRingCapacity = 0x10000;
    static constexpr int kSmallReceiveBuffer = 0x8000;
    static constexpr int kLargeReceiveBuffer = 0x40000;
    // Above this many buffered bytes the slot stops reading, so a slow owner
    // throttles the recorder through TCP flow control.
    static constexpr int kMaxBufferedBytes = 0x100000;
    static constexpr int kMaxReadsPerEvent = 20;
    static constexpr unsigned kAdoptTimeoutMs = 1000;

    CPoolConnection();
    ~CPoolConnection() override;

    bool hasSendData() override;
    void onAccept(int32_t error) override;
    void onReceive(int32_t error) override;
    void onSend(int32_t error) override;
    void onConnect(int32_t error) override;
    void onClose(int32_t error) override;
    void onError(int32_t error) override;
    bool wantsReceive() override;
    // The base's, then the socket's state is published to the owner.
    void afterEvent() override;

    using CBaseSocket::close;
    // Forced close: socket, out buffer and ring go, state 0x50.
    void close();
    bool attach(std::atomic<uint8_t>* dataFlag, int index);
    // Wakes an owner that waits for an adoption.
    void wake() { m_wakeEvent.set(); }
    // Waits up to timeoutMs for the next wake-up; true when woken.
    bool waitAdopted(unsigned timeoutMs) { return m_wakeEvent.wait(timeoutMs); }

    // Pool thread, under the pool lock: carries out one command. A close
    // first sends what the owner queued before it.
    void execute(const Command& command);
    // Pool thread: adds bytes the owner queued to the out buffer.
    bool appendOut(const CByteBuffer& bytes);

    // Owner's thread: moves every received byte into `target` when the data
    // flag is set. Bytes moved, 0 when there were none, -1 when the target
    // cannot grow (the bytes stay).
    int takeInto(CRingBuffer& target);
    // Bytes waiting in the ring.
    int bufferedBytes();

    // A number for the next hand-over of this slot; never 0, never repeated.
    uint32_t nextHandOverNumber();
    // The hand-over whose socket the slot serves (0: none yet).
    uint32_t handOverNumber() const { return m_handOverNumber.load(std::memory_order_acquire); }
    int32_t connectionState() const { return m_connState.load(std::memory_order_acquire); }
    void setConnectionState(int32_t state) { m_connState.store(state, std::memory_order_release); }
    // The socket's state as last published by the pool thread.
    int32_t publishedSocketState() const { return m_pubSocketState.load(std::memory_order_acquire); }
    int32_t publishedLastError() const { return m_pubLastError.load(std::memory_order_acquire); }
    bool publishedValid() const { return m_pubValid.load(std::memory_order_acquire); }
    // While set, the slot reads nothing from its socket.
    void setReceivePaused(bool paused) { m_receivePaused.store(paused, std::memory_order_release); }
    bool receivePaused() const { return m_receivePaused.load(std::memory_order_acquire); }
    int ringCapacity() const { return m_ringCapacity.load(std::memory_order_acquire); }
    // What the system granted at the last adoption (0: nothing adopted yet).
    int grantedReceiveBuffer() const { return m_grantedReceiveBuffer.load(std::memory_order_acquire); }
    int index() const { return m_index; }

    // The ring capacity after the system granted `granted` bytes of receive
    // buffer: a smaller grant lowers it for good, nothing raises it.
    static int capacityAfterGrant(int capacity, int granted);

    // Owner side, under the pool lock (see CSocketPool).
    CByteBuffer& ownerSendQueue() { return m_ownerSendQueue; }
    std::deque<Command>& commandQueue() { return m_commands; }

private:
    void publish();
    void setDataFlag(bool set);
    // Before a close: the owner's queued bytes and the out buffer are sent,
    // waiting a little while the socket is full.
    void flushBeforeClose();
    void waitWritable(int timeoutMs);

    static constexpr int kCloseFlushTries = 10;
    static constexpr int kCloseFlushWaitMs = 20;

    std::unique_ptr<CRingBuffer> m_ring;   // guarded by m_ringLock; null until a socket is adopted
    CByteBuffer m_out;                     // pool thread only
    std::atomic<int32_t> m_connState{COxlenSocket::ConnReset};
    std::atomic<uint8_t>* m_dataFlag = nullptr;  // written under m_ringLock
    int32_t m_index = -1;
    oxp::Event m_wakeEvent{oxp::EventReset::eAuto};
    std::atomic<uint32_t> m_handOverNumber{0};  // written by the pool thread under m_ringLock
    std::atomic<uint32_t> m_lastIssuedNumber{0};
    std::atomic<int32_t> m_ringCapacity{kInitialRingCapacity};  // written by the pool thread
    CByteBuffer m_ownerSendQueue;          // guarded by the pool lock
    std::deque<Command> m_commands;        // guarded by the pool lock
    // Guards m_ring (the pointer and the ring's content) and the data flag.
    std::mutex m_ringLock;
    std::atomic<bool> m_receivePaused{false};
    std::atomic<int32_t> m_pubSocketState{StateNone};
    std::atomic<int32_t> m_pubLastError{0};
    std::atomic<bool> m_pubValid{false};
    std::atomic<int32_t> m_grantedReceiveBuffer{0};
};

// The pool lock (CWorkerThread::Lock) guards every slot's command queue and
// owner send queue; the pending flag is set under it.
class CSocketPool : public CWorkerThread {
public:
    // One slot per split unit.
    static constexpr int kSlotCount = 33;
    static constexpr int kPollTimeoutMs = 10;
    static constexpr const char* kThreadName = "MPEGCommunication";

    CSocketPool();
    ~CSocketPool() override;

    // Makes n slots, registered with the pool's container; false when they
    // cannot be allocated or the pool was created before.
    bool create(int n);

    // Owner's thread: moves the slot's received bytes into `target` (see
    // CPoolConnection::takeInto); 0 for an unknown index.
    int takeReceived(int index, CRingBuffer& target);
    // Owner's thread: queues bytes to be sent on the slot's socket; returns
    // the length, 0 when the index is unknown or memory runs out.
    int queueSend(int index, const void* data, int length);
    // Owner's thread: queues a command for the slot.
    void postCommand(int index, const CPoolConnection::Command& command);
    // Owner's thread: drops the slot's queued bytes and commands (the handles
    // of dropped adopt commands are closed).
    void clearQueues(int index);

    CPoolConnection* connection(int index);
    int connectionCount() const { return m_count; }
    // Bytes waiting in a slot's ring.
    int bufferedBytes(int index);

protected:
    void Run() override;

private:
    // Pool thread: works off every slot's commands and send data.
    void processQueues();

    CSocketContainer m_container;  // pool thread only, once started
    std::unique_ptr<CPoolConnection[]> m_connections;
    int32_t m_count = 0;
    std::atomic<bool> m_pending{false};  // set under the pool lock
    std::unique_ptr<std::atomic<uint8_t>[]> m_dataFlags;
};

// The communicator's connection through the pool. Not thread-safe: it belongs
// to the owner's thread.
class CPooledSocket {
public:
    static constexpr int kAnswerRingSize = 0x10000;
    // A version from this value up asks for the small receive buffer.
    static constexpr int32_t kSmallBufferVersion = 10000000;

    CPooledSocket();
    ~CPooledSocket();
    CPooledSocket(const CPooledSocket&) = delete;
    CPooledSocket& operator=(const CPooledSocket&) = delete;

    // Binds the connection to slot `index` of the pool; false for an unknown slot.
    bool attach(CSocketPool* pool, int index);
    // The adopt command for a recorder version.
    static int32_t commandKindFor(int32_t version);
    // Gives the connected socket to the pool: the socket forgets its handle,
    // the slot adopts it. True when the pool confirmed the adoption within
    // 1000 ms; a late adoption is reported, and the connection starts working
    // once it has happened.
    bool handOver(COxlenSocket& socket, int32_t version);

    uint8_t* queueCommand(const CMoxialCommand& header, uint32_t tag, const void* payload, int payloadLength,
                          int extraLength, bool noWait);
    // One send step and one receive step; both do nothing until the slot
    // serves this connection's latest hand-over.
    void send();
    void receive();
    bool hasSendData();
    void removeCommandData();
    // Bytes the own connection had received beyond the answer that made it
    // hand over: they come before anything the slot reads. False when the
    // reader cannot take them.
    bool carryOver(const uint8_t* data, int length);
    void disconnect();
    void reset();
    void resetState();
    void openProtocolLog(int32_t level, int32_t unit);
    void stampTime(bool receive);
    int64_t secondsSinceReceive() const;
    void delaySending(int ms);

    bool hasCompleteAnswer() { return m_reader->isComplete(); }
    const CMoxialCommand* answerHeader() const { return m_reader->header(); }
    const uint8_t* answerData() { return m_reader->payload(); }
    uint32_t answerLength() const { return m_reader->payloadLength(); }
    bool extendAnswer(int n) { return m_reader->extend(n); }
    void rewindSendQueue() { m_queue.rewind(); }
    void resetSendQueue();
    void dropLastQueued() { m_queue.dropLast(); }
    bool compactBuffers();

    CCommandSendQueue* getSendBlock() { return &m_queue; }
    int32_t getState() const { return m_state; }
    uint64_t getByteCount() const { return m_receivedTotal; }
    // Pausing stops the slot from reading, as on the own connection.
    void setSendPaused(bool paused);
    int32_t getLastError() const { return m_socketError; }
    int32_t getSocketState() const { return m_socketState; }
    bool isOpen() const { return m_socketValid; }
    int64_t lastUnitSentMs() const { return m_lastUnitSentMs; }

    int index() const { return m_index; }
    uint32_t handOverNumber() const { return m_handOverNumber; }
    uint32_t unitsSent() const { return m_unitsSent; }
    uint32_t completeAnswers() const { return m_completeAnswers; }
    uint32_t receivedCount() const { return m_receivedCount; }
    int64_t lastChunkMs() const { return m_lastChunkMs; }
    int64_t answerMs() const { return m_answerMs; }
    CSocketProtocolLog& protocolLog() { return m_protocolLog; }
    CRingAnswerReader& answerReader() { return *m_reader; }

private:
    // The slot serves the socket of this connection's latest hand-over.
    bool inSession() const;
    void mirrorSlot();
    // Ends a session whose answer announced more than the longest accepted length.
    void refuseOverLongAnswer();

    std::unique_ptr<CRingAnswerReader> m_reader;
    CCommandSendQueue m_queue;
    CPoolConnection* m_slot = nullptr;
    CSocketPool* m_pool = nullptr;
    int32_t m_index = -1;
    time_t m_lastReceiveTime = 0;
    time_t m_lastSendTime = 0;
    uint32_t m_receivedCount = 0;
    int32_t m_state = COxlenSocket::ConnReset;
    uint32_t m_unitsSent = 0;
    uint32_t m_completeAnswers = 0;
    CSocketProtocolLog m_protocolLog;
    int64_t m_sendDelayUntilMs = 0;
    bool m_sendDelayed = false;
    bool m_receivePaused = false;
    uint64_t m_receivedTotal = 0;
    int64_t m_lastChunkMs = 0;
    int64_t m_answerMs = 0;
    int32_t m_socketError = 0;
    int32_t m_socketState = CBaseSocket::StateNone;
    bool m_socketValid = false;
    // 0 after a reset: no session, matches no slot.
    uint32_t m_handOverNumber = 0;
    int64_t m_lastUnitSentMs = 0;
    bool m_answerCounted = false;  // the complete answer in the reader was counted
    bool m_refused = false;        // an over-long answer ended the session
    CByteBuffer m_dumpBuffer;      // received bytes copied out for the protocol log
};
