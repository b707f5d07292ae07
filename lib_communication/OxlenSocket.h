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

#include <cstdint>
#include <ctime>

#include "core/ByteBuffer.h"
#include "lib_communication/protocol/MoxialCommand.h"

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
