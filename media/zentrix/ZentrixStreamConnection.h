// The stream side of a Zentrix session: CZentrixStreamSocket frames the
// bytes of the second TCP connection (port 30002) into tagged packets
// (4-byte little-endian payload length, 4-character tag "DATA", "PING" or
// "PONG", payload) and reads no further while a complete packet waits;
// CZentrixStreamConnection hands every "DATA" packet to the session's video
// pipeline (and to its mirror writer while one records), sends "PING" on
// silence and reports its state into the session's stream-state word. All of
// it runs on the session worker's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/data/ByteBuffer.h"
#include "lib_communication/net/BaseSocket.h"
#include "media/zentrix/ZentrixVideoPipeline.h"

class CSocketContainer;

namespace ox {

class CPictureOutput;
class CZentrixMirrorTrackWriter;

// Default port of the stream connection.
constexpr int kZentrixStreamPort = 30002;
// Longest payload taken; a longer one fails the connection.
constexpr uint32_t kZentrixMaxPayload = 4u << 20;

// Status codes of the stream socket.
enum : int32_t {
    kStreamStatusNone = 0,
    kStreamStatusError = 1,
    kStreamStatusUnreachable = 2,
    kStreamStatusRefused = 3,
    kStreamStatusTimedOut = 4,
    kStreamStatusShutDown = 5,
    kStreamStatusNoRoom = 6,
    kStreamStatusConnected = 8,
};

// Connection states.
enum : int32_t {
    kStreamIdle = 0,
    kStreamPrepared = 1,
    kStreamReceiving = 2,
    kStreamStopped = 3,
    kStreamFailed = 4,
    kStreamPipelineFailed = 5,
    kStreamBehind = 6,
    kStreamFarBehind = 7,
};

class CZentrixStreamSocket : public CBaseSocket {
public:
    using Clock = std::function<int64_t()>;

    CZentrixStreamSocket();
    ~CZentrixStreamSocket() override;

    bool hasSendData() override { return m_send.length() > 0; }
    void onReceive(int32_t error) override;
    void onSend(int32_t error) override;
    void onConnect(int32_t error) override;
    void onClose(int32_t error) override;
    // Socket errors take the close path.
    void onError(int32_t error) override { onClose(error); }
    bool wantsReceive() override { return !m_complete && !m_oversize; }

    // Appends a packet and sends at once when connected.
    void sendRecord(const char tag[4], const void* bytes, int32_t count);
    bool packetComplete() const { return m_complete; }
    bool headerSeen() const { return m_headerSeen; }
    // A header announced a payload above kZentrixMaxPayload.
    bool oversize() const { return m_oversize; }
    uint32_t tag() const { return m_tag; }
    const uint8_t* payload() const { return m_receive.data() + 8; }
    uint32_t payloadLength() const { return m_payloadLength; }
    // Takes bytes as a read would (the framing without a socket).
    bool receiveBytes(const uint8_t* bytes, int32_t count);
    // Removes the complete packet and looks at what follows.
    void takePacket();
    void clearBuffers();
    int32_t status() const { return m_status; }
    void setStatus(int32_t status) { m_status = status; }
    int32_t readSize() const { return m_readSize; }
    int bufferedBytes() const { return m_receive.length(); }
    int bufferCapacity() const { return m_receive.capacity(); }
    int sendBuffered() const { return m_send.length(); }

private:
    void update();

    CByteBuffer m_receive;
    bool m_headerSeen = false;
    bool m_complete = false;
    bool m_oversize = false;
    uint32_t m_payloadLength = 0;
    uint32_t m_tag = 0;
    uint64_t m_packetSize = 0;
    int32_t m_readSize = 16384;
    CByteBuffer m_send;
    int32_t m_status = kStreamStatusNone;
    int64_t m_lastReceive = 0;
    int64_t m_lastSend = 0;
};

class CZentrixStreamConnection {
public:
    using Clock = std::function<int64_t()>;

    CZentrixStreamConnection();
    ~CZentrixStreamConnection();
    CZentrixStreamConnection(const CZentrixStreamConnection&) = delete;
    CZentrixStreamConnection& operator=(const CZentrixStreamConnection&) = delete;

    // Now in ms for the pings and the pipeline (NowMs unless a test sets another).
    void setClock(Clock clock);
    void setPort(int port) { m_port = port; }

    bool prepare(CSocketContainer* container, int32_t handle, CPictureOutput* display, const std::string& host,
                 int32_t delayMs, std::atomic<int32_t>* stateWord);
    bool connect();
    void disconnect();
    bool process();

    // Worker commands.
    void setPostProcessing(int32_t flags, double strength);
    void flush();
    void setDelay(int32_t ms);
    void setOverlayText(const std::string& text, int32_t value);
    void setOverlayFlags(int32_t flags);
    void copyPicture(CPictureOutput* output);
    void setSplitText(const std::string& text);
    void setPingInterval(int32_t ms) { m_pingIntervalMs = ms; }
    void setPictureAdjustments(double brightness, double contrast, double saturation, bool adjust, int flags,
                               double sharpness);

    void setMirror(CZentrixMirrorTrackWriter* writer) { m_mirror = writer; }
    CZentrixMirrorTrackWriter* mirror() const { return m_mirror; }
    bool streamFlag = false;

    int32_t handle() const { return m_handle; }
    int32_t state() const { return m_state; }
    const std::string& errorText() const { return m_error; }
    int32_t pingInterval() const { return m_pingIntervalMs; }
    CZentrixVideoPipeline& pipeline() { return m_pipeline; }
    CZentrixStreamSocket& socket() { return m_socket; }
    // Packets handed on by the last process call.
    int lastDataPackets() const { return m_lastData; }

private:
    int64_t now() const;
    void setState(int32_t state, const char* text = nullptr);

    Clock m_clock;
    std::atomic<int32_t>* m_stateWord = nullptr;
    int32_t m_handle = -1;
    std::string m_host;
    int32_t m_state = kStreamIdle;
    std::string m_error;
    CSocketContainer* m_container = nullptr;
    CZentrixMirrorTrackWriter* m_mirror = nullptr;
    CZentrixStreamSocket m_socket;
    CZentrixVideoPipeline m_pipeline;
    int64_t m_lastActivity = 0;
    int32_t m_pingIntervalMs = 5000;
    int m_port = kZentrixStreamPort;
    int m_lastData = 0;
};

} // namespace ox
