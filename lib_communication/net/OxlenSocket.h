// The TCP connection over which a recorder communicator talks to one
// recorder: one request in flight at a time, answers reassembled from the
// byte stream, state codes for the owner.
//
// CCommandSendQueue holds whole commands ("units") back to back; each unit is
// a 16-byte record for our own bookkeeping followed by the wire bytes
// (header, payload, extra bytes). CAnswerBuffer and CRingAnswerReader cut the
// received bytes into answers (header plus DataLen payload bytes), the first
// over a contiguous buffer, the second over a ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/data/ByteBuffer.h"
#include "core/text/RefString.h"
#include "lib_communication/net/BaseSocket.h"
#include "lib_communication/net/SocketProtocolLog.h"
#include "protocol/MoxialCommand.h"

// Longest answer payload accepted from a recorder; a longer one is a protocol
// error and ends the connection.
constexpr uint32_t kMaxAnswerLength = 64u << 20;

class CCommandSendQueue {
public:
    // Unit record, in front of the wire bytes of every unit.
    static constexpr int kUnitRecordSize = 16;

    CCommandSendQueue() = default;

    // Appends one unit: record, header, payload and `extraLength` bytes the
    // caller fills in right afterwards (the pointer stays valid until the next
    // change of the queue). Returns the extra bytes' address (the unit's end
    // when there are none), or null with the queue unchanged when the unit
    // cannot be stored.
    uint8_t* appendUnit(uint32_t tag, const CMoxialCommand* header, const void* payload, int payloadLength,
                        int extraLength, bool noWait);

    // Bytes of the current unit still to send.
    int remaining();
    // The next byte to send, null when there is none.
    const uint8_t* currentData();
    // Counts n bytes as sent; true when the unit is now completely sent.
    bool advance(int n);
    // Removes a completely sent unit and lets the next one go.
    void finishUnit();
    // Drops the unit at the front of the queue unsent (counted as sent, then
    // finished).
    void dropNextUnit();
    // The unit in flight is sent again from its start.
    void rewind();
    // Removes the last queued unit.
    void dropLast();
    void clear();
    bool compact() { return m_buffer.compact(); }

    bool isReady() const { return m_ready; }
    // True when the completely sent unit is answered by `answer`.
    bool matchesAnswer(const CMoxialCommand& answer);
    // Lets the next command go once an answer is consumed: the sent unit is
    // finished when there is no answer header or when the answer matches it;
    // a matching answer with Ident 7 also drops the next queued unit unsent.
    void takeAnswer(const CMoxialCommand* answer);
    uint8_t currentProgressMark();
    uint32_t lastTag() const { return m_lastTag; }
    uint16_t lastFirstWord() const { return m_lastFirstWord; }
    uint32_t lastIdent() const { return m_lastIdent; }
    // Number of queued units, the one in flight included.
    int unitCount() const;
    // Storage of the queued units.
    const CByteBuffer& buffer() const { return m_buffer; }

private:
    // Moves past the record of the unit at the front when sending starts.
    void prepare();
    // Length of the unit whose record starts at `offset`; 0 when no whole
    // unit starts there.
    size_t unitLengthAt(size_t offset) const;

    CByteBuffer m_buffer;
    int32_t m_position = 0;
    int32_t m_end = 0;
    uint32_t m_lastTag = 0;
    uint16_t m_lastFirstWord = 0;
    uint32_t m_lastIdent = 0;
    bool m_ready = true;
};

// Received bytes of one connection, cut into answers.
class CAnswerBuffer {
public:
    // Parses a buffered header when there is none yet. Returns the bytes
    // still missing: of the header (a header with a wrong checksum drops all
    // buffered bytes), then of the payload. -1 for a header whose DataLen is
    // above kMaxAnswerLength: a protocol error; the buffered bytes are
    // dropped and protocolError() stays true until clear().
    int bytesNeeded();
    bool isComplete();
    bool hasHeader() const { return m_hasHeader; }
    uint32_t payloadLength() const { return m_hasHeader ? m_header.getDataLen() : 0; }
    const CMoxialCommand* header() const { return m_hasHeader ? &m_header : nullptr; }
    const uint8_t* payload() const { return m_hasHeader ? m_buffer.data() : nullptr; }
    // Removes the parsed answer (all bytes when there is no header).
    void removeAnswer();
    // The current answer continues for n more bytes.
    bool extend(int n);
    void clear();
    bool protocolError() const { return m_protocolError; }

    // Room for received bytes: reserve, write behind end(), addLength.
    CByteBuffer& storage() { return m_buffer; }

private:
    CByteBuffer m_buffer;
    bool m_hasHeader = false;
    CMoxialCommand m_header;
    bool m_protocolError = false;
};

// The same on a ring buffer that a producer fills.
class CRingAnswerReader {
public:
    explicit CRingAnswerReader(int ringSize);
    CRingAnswerReader(const CRingAnswerReader&) = delete;
    CRingAnswerReader& operator=(const CRingAnswerReader&) = delete;

    int bytesNeeded();
    bool isComplete();
    bool hasHeader() const { return m_hasHeader; }
    uint32_t payloadLength() const { return m_hasHeader ? m_header.getDataLen() : 0; }
    const CMoxialCommand* header() const { return m_hasHeader ? &m_header : nullptr; }
    // The payload of the parsed answer: in the ring where it lies contiguous,
    // else a copy. Null without a header or before the payload is complete.
    const uint8_t* payload();
    void removeAnswer();
    bool extend(int n);
    void reset();
    bool compact();
    bool protocolError() const { return m_protocolError; }

    CRingBuffer& ring() { return m_ring; }

private:
    CRingBuffer m_ring;
    bool m_hasHeader = false;
    CMoxialCommand m_header;
    CByteBuffer m_scratch;
    bool m_protocolError = false;
};

// The recorder connection. The owner opens it (createTcp, connect to the
// recorder's port), registers it with its socket container and polls that
// container on its own thread; everything here runs on that thread.
class COxlenSocket : public CBaseSocket {
public:
    // Connection state codes, read by the communicator and its owner.
    enum ConnectionState : int32_t {
        ConnOutOfMemory = 0,  // a buffer could not grow
        ConnRefused = 6,      // 10061
        ConnUnreachable = 7,  // 10065
        ConnTimeout = 8,      // 10060
        ConnOtherError = 9,
        ConnBroken = 12,  // 10054, 10058 on receive, 11000 (peer closed)
        ConnReset = 0x50,  // nothing reported yet
    };
    static constexpr int kReceiveChunkSize = 0x20000;
    static constexpr int kMaxReadsPerCall = 20;

    COxlenSocket();
    ~COxlenSocket() override;

    bool hasSendData() override;
    void onAccept(int32_t error) override;
    void onReceive(int32_t error) override;
    void onSend(int32_t error) override;
    void onConnect(int32_t error) override;
    void onClose(int32_t error) override;
    void onError(int32_t error) override;
    bool wantsReceive() override;

    // Queues a command (see CCommandSendQueue::appendUnit); a failure sets
    // the state ConnOutOfMemory and returns null.
    uint8_t* queueCommand(const CMoxialCommand& header, uint32_t tag, const void* payload, int payloadLength,
                          int extraLength, bool noWait);

    bool hasCompleteAnswer() { return m_answer.isComplete(); }
    const CMoxialCommand* answerHeader() const { return m_answer.header(); }
    const uint8_t* answerData() const { return m_answer.payload(); }
    uint32_t answerLength() const { return m_answer.payloadLength(); }
    bool extendAnswer(int n) { return m_answer.extend(n); }
    // Received bytes not yet taken as an answer (after removeCommandData:
    // those behind the answer just removed); cleared by dropBuffered.
    const CByteBuffer& bufferedBytes() { return m_answer.storage(); }
    void dropBuffered() { m_answer.clear(); }
    // Consumes the current answer; when it answers the command in flight the
    // queue lets the next command go (and an answer with Ident 7 drops the
    // next queued command unsent).
    void removeCommandData();
    void rewindSendQueue() { m_queue.rewind(); }
    void resetSendQueue();
    void dropLastQueued() { m_queue.dropLast(); }
    bool compactBuffers();

    // Closes the socket, empties both queues and resets the counters.
    void disconnect();
    void reset();
    void resetState();
    // The connection state code (the socket's own state is CBaseSocket::getState).
    int32_t getState() const { return m_state; }
    int32_t socketState() const { return CBaseSocket::getState(); }
    int64_t secondsSinceReceive() const;
    void stampTime(bool receive);
    // Holds sending back for the given time.
    void delaySending(int ms);
    // While set, the container reads nothing from this connection.
    void setSendPaused(bool paused) { m_receivePaused = paused; }
    uint64_t getByteCount() const { return m_receivedTotal; }
    // NowMs of the moment the command in flight was sent completely; 0 while
    // no sent command waits for its answer.
    int64_t lastUnitSentMs() const { return m_lastUnitSentMs; }
    void openProtocolLog(int32_t level, int32_t unit, const char* name);
    void setName(const char* name) { m_name = name ? name : ""; }
    const char* getName() const { return m_name.c_str(); }

    CCommandSendQueue& sendQueue() { return m_queue; }
    const CCommandSendQueue& sendQueue() const { return m_queue; }
    CSocketProtocolLog& protocolLog() { return m_protocolLog; }

private:
    // Ends a connection whose answer announced more than kMaxAnswerLength.
    void refuseOverLongAnswer();

    CAnswerBuffer m_answer;
    CCommandSendQueue m_queue;
    CRefString m_name;
    time_t m_lastReceiveTime = 0;
    time_t m_lastSendTime = 0;
    int32_t m_chunkSize = kReceiveChunkSize;
    int32_t m_state = ConnReset;
    CSocketProtocolLog m_protocolLog;
    int64_t m_sendDelayUntilMs = 0;
    bool m_sendDelayed = false;
    bool m_receivePaused = false;
    uint64_t m_receivedTotal = 0;
    int64_t m_lastUnitSentMs = 0;
};

// The text shown for a connection error code, null for codes without one.
const char* ConnectionErrorText(int32_t errorCode);
