// CFrameChannel: the TCP connection to the management server. It turns the
// byte stream into frames of {command, payload}, plain or, once a key is set,
// AES-256-ECB encrypted with a CRC-16 over the header and a CRC-32 over the
// payload.
//
// Plain frame:     i32 payload length L, i32 command, L payload bytes.
// Encrypted frame: one 16-byte header block {L, command, CRC-32 of the plain
//                  payload, CRC-16 of the 12 bytes before it, 2 zero bytes},
//                  then the payload in 16-byte blocks, the last one padded
//                  with zeros; every block encrypted on its own.
//
// A received frame waits, with reading paused, until its owner has taken it
// (nextFrame). A length below 0 or above kMaxPayloadBytes drops the
// connection (status 7) before anything is allocated for it; a failed CRC
// discards the buffered bytes (status 7) and leaves the connection open.
//
// Thread rule: used only by the thread that polls its container. Other
// threads hand their messages to the owner, never to the channel.
#pragma once

#include <cstdint>

#include "core/data/ByteBuffer.h"
#include "core/data/Crc.h"
#include "core/security/Rijndael.h"
#include "lib_communication/net/BaseSocket.h"
#include "lib_communication/net/SocketProtocolLog.h"

namespace ox {
// Largest payload a frame may carry, far above any real message.
inline constexpr int32_t kMaxFramePayloadBytes = 16 * 1024 * 1024;
inline constexpr int kFrameKeyBytes = 32;
inline constexpr int kPlainFrameHeadBytes = 8;
inline constexpr int kCryptFrameHeadBytes = 16;
} // namespace ox

// Reassembly of received frames from the bytes of one connection.
class CFrameReceiveBuffer {
public:
    enum Result : int32_t {
        eOk = 0,
        eCheckFailed = 1, // a CRC did not match: everything buffered was dropped
        eBadLength = 2,   // the header's length is negative or too large
        eNoMemory = 3,    // the buffer could not grow (feed only)
    };

    CFrameReceiveBuffer();
    CFrameReceiveBuffer(const CFrameReceiveBuffer&) = delete;
    CFrameReceiveBuffer& operator=(const CFrameReceiveBuffer&) = delete;

    // Room for n more bytes behind the buffered ones; false when the buffer
    // cannot grow.
    bool reserve(int n);
    // Where the next received bytes go (after reserve).
    uint8_t* space() { return m_buffer.end(); }
    // Takes n bytes written at space() into the current frame (0 re-examines
    // what is buffered).
    Result received(int n);
    // Copies bytes in and runs received(); for callers without a socket.
    Result feed(const void* data, int n);
    // Drops the complete frame and re-examines the bytes behind it.
    Result next();

    bool isComplete() const { return m_complete; }
    bool headerKnown() const { return m_headerKnown; }
    int32_t payloadLength() const { return m_payloadLength; }
    int32_t command() const { return m_command; }
    // The first payload byte of the complete frame, plain (null otherwise).
    const uint8_t* payload() const;
    // Bytes of the current frame on the wire, once its header is known.
    int32_t frameLength() const { return m_frameLength; }
    int bufferedLength() const { return m_buffer.length(); }
    bool isEncrypted() const { return m_encrypted; }

    // Encrypted frames from now on; false when the key is unusable.
    bool setKey(const uint8_t* key);
    void clearKey() { m_encrypted = false; }
    // Forgets everything buffered (a new connection starts afresh).
    void reset();

private:
    int headBytes() const { return m_encrypted ? ox::kCryptFrameHeadBytes : ox::kPlainFrameHeadBytes; }
    // Forgets the current frame's header; the buffered bytes stay.
    void forgetFrame();
    void discard();
    // Gives a buffer grown for one big frame back once it is empty.
    void releaseIfEmpty();

    CByteBuffer m_buffer; // bytes from the start of the current frame
    int32_t m_payloadLength = 0;
    int32_t m_command = 0;
    bool m_encrypted = false;
    CRijndael m_aes; // decrypt direction
    CCrc32 m_crc32;
    CCrc16 m_crc16;
    uint32_t m_expectedCrc32 = 0;
    bool m_headerKnown = false;
    bool m_complete = false;
    int32_t m_frameLength = 0;
};

// Queue of outgoing frames. Each record is a u32 length n and n bytes of
// wire frame; the length itself is never sent.
class CFrameSendQueue {
public:
    CFrameSendQueue();
    CFrameSendQueue(const CFrameSendQueue&) = delete;
    CFrameSendQueue& operator=(const CFrameSendQueue&) = delete;

    // Appends one frame in the current form; false for a bad length or when
    // the queue cannot grow.
    bool add(int32_t command, const void* payload, int32_t length);
    bool hasData() const { return m_head < m_buffer.length(); }
    // The unsent bytes of the current record (null and 0 when none).
    const uint8_t* pending(int& length) const;
    // n bytes of the current record went out.
    void sent(int n);
    bool setKey(const uint8_t* key);
    void clearKey() { m_encrypted = false; }
    bool isEncrypted() const { return m_encrypted; }
    // Drops every queued record.
    void reset();
    // Records not yet finished (the current one included).
    int recordCount() const;

private:
    int32_t recordLength(int at) const;

    CByteBuffer m_buffer;
    int m_head = 0;    // start of the current record
    int m_sendPos = 4; // offset of the next byte inside the current record
    bool m_encrypted = false;
    CRijndael m_aes; // encrypt direction
    CCrc32 m_crc32;
    CCrc16 m_crc16;
};

class CFrameChannel : public CBaseSocket {
public:
    // The last connection result; the owner maps it and resets it to 0.
    enum Status : int32_t {
        StatusNone = 0,
        StatusUnknownError = 1,
        StatusHostUnreachable = 2,
        StatusRefused = 3,
        StatusTimedOut = 4,
        StatusBroken = 5,
        StatusNoMemory = 6,
        StatusFrameError = 7,
        StatusConnected = 8,
    };
    static constexpr int32_t kReceiveChunkBytes = 16384;

    struct FrameInfo {
        int32_t payloadLength;
        int32_t command;
    };

    CFrameChannel();
    ~CFrameChannel() override;

    // Queues one frame; sends at once when connected. False for a bad length
    // or when the queue cannot grow.
    bool sendMessage(int32_t command, const void* payload, int32_t length);
    bool isFrameComplete() const { return m_receiver.isComplete(); }
    FrameInfo currentFrame() const { return {m_receiver.payloadLength(), m_receiver.command()}; }
    const uint8_t* payload() const { return m_receiver.payload(); }
    // Releases the waiting frame; false (status 7) when the bytes behind it
    // fail a check.
    bool nextFrame();
    // 32 bytes; both directions encrypted from now on (frames already queued
    // keep their form).
    void setKey(const uint8_t* key);
    void clearKey();
    bool isEncrypted() const { return m_sender.isEncrypted(); }
    void disconnect();

    int32_t getStatus() const { return m_status; }
    void setStatus(int32_t status) { m_status = status; }
    uint64_t getByteCount() const { return m_byteCount; }
    CSocketProtocolLog& protocolLog() { return m_protocolLog; }
    int32_t receiveChunk() const { return m_receiveChunk; }
    int64_t connectTime() const { return m_connectTime; }
    bool isActive() const { return m_active; }
    int queuedFrames() const { return m_sender.recordCount(); }

    bool hasSendData() override;
    void onReceive(int32_t error) override;
    void onSend(int32_t error) override;
    void onConnect(int32_t error) override;
    void onClose(int32_t error) override;
    void onError(int32_t error) override;
    bool wantsReceive() override;

private:
    bool takeResult(CFrameReceiveBuffer::Result result);
    // A connection ended: its half-read frame, its queued frames and its
    // key are of no use to the next one.
    void forgetConnection();

    CSocketProtocolLog m_protocolLog;
    int32_t m_receiveChunk = kReceiveChunkBytes;
    CFrameReceiveBuffer m_receiver;
    CFrameSendQueue m_sender;
    int32_t m_status = StatusNone;
    int64_t m_connectTime = 0;
    uint64_t m_byteCount = 0;
    bool m_active = false;
};
