// CZentrixClient: the sessions with Zentrix servers, keyed by handles from
// 100 on (never reused). It owns the socket container of their control
// connections, polls it from pollAll, watches each session's stream state
// and posts the sessions' commands to the session worker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/split/zentrix/ZentrixClient.h"
#include "media/zentrix/ZentrixControlSocket.h"

namespace ox {

class CZentrixClient : public IZentrixClient {
public:
    using Clock = std::function<int64_t()>;

    explicit CZentrixClient(CZentrixSessionWorker* worker);
    ~CZentrixClient() override;

    // Where control connections connect (30001 unless set) and their clock.
    void setControlPort(int port) { m_controlPort = port; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The datagram port of old servers' H.261 pictures (5004 unless set;
    // 0: any free port) and the clock of their codecs.
    void setReceivePort(int port) { m_receivePort = port; }
    void setH261Clock(std::function<int64_t()> clock) { m_h261Clock = std::move(clock); }
    // Binds the datagram receiver (pollAll does it once by itself); the
    // bound port, or -1 when binding failed.
    int bindReceiver();
    int receiverPort() const { return m_boundPort; }
    // Datagrams handed to a session's codec, and dropped (unknown sender or
    // a session without a codec).
    int datagramsRouted() const { return m_routed; }
    int datagramsDropped() const { return m_dropped; }
    void routeDatagram(const char* sender, const uint8_t* bytes, int length);
    // A new picture of a session's H.261 codec; the first one pushes the
    // settings to the server.
    bool hasNewPicture(int32_t handle);
    void disablePolling() { m_polling = false; }
    CSocketContainer& sockets() { return m_sockets; }
    CZentrixSession* findSession(int32_t handle);

    int32_t open(const std::string& address, const std::string& name, const std::string& user,
                 const std::string& password, const std::string& secondUser, const std::string& secondPassword,
                 void* picture, bool relay, int32_t bufferMs, int32_t ready) override;
    void bindIndex(int32_t handle, int32_t index) override;
    // Closes the session and removes it once the worker deleted its stream
    // connection: false until then, true for an unknown handle.
    bool close(int32_t handle) override;
    int32_t state(int32_t handle) override;
    void setState(int32_t handle, int32_t state) override;
    void startStream(int32_t handle) override;
    void setDelay(int32_t handle, int32_t ms) override;
    int32_t delay(int32_t handle) override;
    void setFrameRate(int32_t handle, int32_t fps) override;
    void setPause(int32_t handle, int32_t on) override;
    void sendMouse(int32_t handle, int32_t x, int32_t y, int32_t buttons) override;
    void selectLiveCamera(int32_t handle, int32_t cameras) override;
    void setSplitLayout(int32_t handle, int32_t viewMode, bool configChanged, int32_t cameras,
                        const char* config) override;
    void setSplitCameras(int32_t handle, int32_t cameras) override;
    int32_t splitCameras(int32_t handle) override;
    std::string splitConfig(int32_t handle) override;
    void setRelay(int32_t handle, int32_t id, bool on) override;
    void setPanel(int32_t handle, int32_t panel) override;
    int32_t panel(int32_t handle) override;
    bool searchTime(int32_t handle, int64_t time) override;
    void setCameraMask(int32_t handle, int32_t cameras) override;
    void setPitch(int32_t handle, int32_t delay) override;
    void setFastStepSize(int32_t handle, int32_t size) override;
    bool openTrack(int32_t handle, int32_t id) override;
    int32_t track(int32_t handle) override;
    void key(int32_t handle, int32_t code) override;
    void keyClose(int32_t handle) override;
    void setPosition(int32_t handle, int32_t position) override;
    void startMirror(int32_t handle, const std::string& path) override;
    void stopMirror(int32_t handle) override;
    void mirrorNotice(int32_t key, int kind) override;
    void setStreamFlag(int32_t handle, int32_t on) override;
    void sendTransparentData(int32_t handle, int32_t port, const std::vector<uint8_t>& bytes) override;
    void setStatusPicture(int32_t handle, const std::string& info, int32_t gfx) override;
    void setOverlayFlags(int32_t handle, int32_t flags) override;
    void setConnectionName(int32_t handle, const std::string& name) override;
    int32_t sessionHandle(int32_t key) override;
    void pollAll() override;

    std::string address(int32_t handle) override;
    bool loggedIn(int32_t handle) override;
    bool slave(int32_t handle) override;
    bool mpeg4(int32_t handle) override;
    bool audio(int32_t handle) override;
    bool splitFeasible(int32_t handle) override;
    int32_t cameraCount(int32_t handle) override;
    bool tankLogin(int32_t handle) override;
    int32_t upperBoundBps(int32_t handle) override;
    bool recordingEnabled(int32_t handle) override;
    bool modelFlag(int32_t handle) override;
    bool pal(int32_t handle) override;
    int32_t version(int32_t handle) override;
    std::vector<std::string> cameras(int32_t handle) override;
    bool tracks(int32_t handle, std::vector<ZentrixTrack>& out) override;
    bool trackPosition(int32_t handle, int32_t& pos, int32_t& maxPos) override;
    bool trackEnded(int32_t handle) override;
    bool positionRequestPending(int32_t handle) override;
    bool relayTable(int32_t handle, std::vector<ZentrixRelay>& out) override;
    bool relayStates(int32_t handle, std::vector<int32_t>& out) override;
    bool takePicture(int32_t handle, int32_t& width, int32_t& height, std::vector<uint8_t>& pixels) override;
    IZentrixStreamSettings* streamSettings(int32_t handle) override;

    // Commands the worker carries out for a split.
    void setPostProcessing(int32_t handle, int32_t flags, int32_t word, double strength);
    void setOverlayText(int32_t handle, const std::string& text, int32_t value);
    void copyPicture(int32_t handle, CPictureOutput* picture);
    bool setPictureLevels(int32_t handle, int32_t brightness, int32_t contrast, int32_t colour);

private:
    class Settings;
    class ReceiveSocket;
    CZentrixControlSocket* control(int32_t handle);
    void post(CZentrixSession& s, int32_t code);

    CZentrixSessionWorker* m_worker;
    CSocketContainer m_sockets;
    std::vector<std::unique_ptr<CZentrixSession>> m_sessions;
    std::map<int32_t, std::unique_ptr<Settings>> m_settings;
    int32_t m_nextHandle = 100;
    bool m_polling = true;
    int m_controlPort = kZentrixControlPort;
    Clock m_clock;
    std::function<int64_t()> m_h261Clock;
    std::unique_ptr<ReceiveSocket> m_receiver;
    int m_receivePort = 5004;
    int m_boundPort = -1;
    bool m_receiverTried = false;
    int m_routed = 0;
    int m_dropped = 0;
};

// The factory the program installs: the client and its session worker.
ZentrixParts MakeZentrixClient();

} // namespace ox
