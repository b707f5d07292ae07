// The Zentrix remote-server client as the split communication uses it: one
// session per split, keyed by the handle that open returns. The media layer
// implements it and the application installs a factory; the communication
// thread makes its client and session worker through that factory. The
// calls never block: they queue work for the client's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A session's stream settings.
class IZentrixStreamSettings {
public:
    virtual ~IZentrixStreamSettings() = default;
    virtual void setBitrate(int32_t value) = 0;
    virtual void setQuality(int32_t value) = 0;
    virtual void setFilter(int32_t value) = 0;
    virtual void setContrast(int32_t value) = 0;
    virtual void setBrightness(int32_t value) = 0;
    virtual void setSaturation(int32_t value) = 0;
    virtual void setResolutionMode(int32_t value) = 0;
    virtual void setAltResolutionMode(int32_t value) = 0;
    virtual void setMaxResolution(int32_t width, int32_t height) = 0;
    virtual void setPostProcessing(int32_t flags, double strength) = 0;
    // The value kept in the split's element.
    virtual int32_t elementValue() const = 0;
};

struct ZentrixTrack {
    std::string name;
    int32_t id = 0;
    uint32_t cameras = 0; // 0: none named
};

struct ZentrixRelay {
    int32_t id = 0;
    bool functionFlag = false;
    int32_t onOff = 0;
    int32_t isInverse = 0;
};

class IZentrixClient {
public:
    static constexpr int kCameraSlots = 24;
    static constexpr int kRelays = 5;

    virtual ~IZentrixClient() = default;
    virtual int32_t open(const std::string& address, const std::string& name, const std::string& user,
                         const std::string& password, const std::string& secondUser,
                         const std::string& secondPassword, void* picture, bool relay, int32_t bufferMs,
                         int32_t ready) = 0;
    // Binds split index `index` to the session.
    virtual void bindIndex(int32_t handle, int32_t index) = 0;
    virtual bool close(int32_t handle) = 0;
    // 0 to 18; 4 for an unknown handle.
    virtual int32_t state(int32_t handle) = 0;
    // The session takes `state` as its end state.
    virtual void setState(int32_t handle, int32_t state) = 0;
    virtual void startStream(int32_t handle) = 0;
    virtual void setDelay(int32_t handle, int32_t ms) = 0;
    virtual int32_t delay(int32_t handle) = 0;
    virtual void setFrameRate(int32_t handle, int32_t fps) = 0;
    virtual void setPause(int32_t handle, int32_t on) = 0;
    virtual void sendMouse(int32_t handle, int32_t x, int32_t y, int32_t buttons) = 0;
    virtual void selectLiveCamera(int32_t handle, int32_t cameras) = 0;
    virtual void setSplitLayout(int32_t handle, int32_t viewMode, bool configChanged, int32_t cameras,
                                const char* config) = 0;
    virtual void setSplitCameras(int32_t handle, int32_t cameras) = 0;
    virtual int32_t splitCameras(int32_t handle) = 0;
    virtual std::string splitConfig(int32_t handle) = 0;
    virtual void setRelay(int32_t handle, int32_t id, bool on) = 0;
    virtual void setPanel(int32_t handle, int32_t panel) = 0;
    virtual int32_t panel(int32_t handle) = 0;
    virtual bool searchTime(int32_t handle, int64_t time) = 0;
    virtual void setCameraMask(int32_t handle, int32_t cameras) = 0;
    virtual void setPitch(int32_t handle, int32_t delay) = 0;
    virtual void setFastStepSize(int32_t handle, int32_t size) = 0;
    virtual bool openTrack(int32_t handle, int32_t id) = 0;
    virtual int32_t track(int32_t handle) = 0;
    // Keys 0 stop, 1 first, 2 fast reverse, 3 play reverse, 4 step
    // reverse, 5 step forward, 6 play forward, 7 fast forward, 8 last.
    virtual void key(int32_t handle, int32_t code) = 0;
    virtual void keyClose(int32_t handle) = 0;
    virtual void setPosition(int32_t handle, int32_t position) = 0;
    virtual void startMirror(int32_t handle, const std::string& path) = 0;
    virtual void stopMirror(int32_t handle) = 0;
    virtual void mirrorNotice(int32_t key, int kind) = 0;
    virtual void setStreamFlag(int32_t handle, int32_t on) = 0;
    virtual void sendTransparentData(int32_t handle, int32_t port, const std::vector<uint8_t>& bytes) = 0;
    virtual void setStatusPicture(int32_t handle, const std::string& info, int32_t gfx) = 0;
    virtual void setOverlayFlags(int32_t handle, int32_t flags) = 0;
    virtual void setConnectionName(int32_t handle, const std::string& name) = 0;
    // Split index of a mirror record's key, or -1.
    virtual int32_t sessionHandle(int32_t key) = 0;
    virtual void pollAll() = 0;

    // Per-session queries.
    virtual std::string address(int32_t handle) = 0;
    virtual bool loggedIn(int32_t handle) = 0;
    virtual bool slave(int32_t handle) = 0;
    virtual bool mpeg4(int32_t handle) = 0;
    virtual bool audio(int32_t handle) = 0;
    virtual bool splitFeasible(int32_t handle) = 0;
    virtual int32_t cameraCount(int32_t handle) = 0;
    virtual bool tankLogin(int32_t handle) = 0;
    virtual int32_t upperBoundBps(int32_t handle) = 0;
    virtual bool recordingEnabled(int32_t handle) = 0;
    virtual bool modelFlag(int32_t handle) = 0;
    virtual bool pal(int32_t handle) = 0;
    virtual int32_t version(int32_t handle) = 0;
    // Camera slot names; empty where the server has no camera.
    virtual std::vector<std::string> cameras(int32_t handle) = 0;
    // False when the client does not know the tracks yet.
    virtual bool tracks(int32_t handle, std::vector<ZentrixTrack>& out) = 0;
    virtual bool trackPosition(int32_t handle, int32_t& pos, int32_t& maxPos) = 0;
    virtual bool trackEnded(int32_t handle) = 0;
    virtual bool positionRequestPending(int32_t handle) = 0;
    virtual bool relayTable(int32_t handle, std::vector<ZentrixRelay>& out) = 0;
    virtual bool relayStates(int32_t handle, std::vector<int32_t>& out) = 0;
    // A new picture: width, height and width x height x 4 bytes.
    virtual bool takePicture(int32_t handle, int32_t& width, int32_t& height, std::vector<uint8_t>& pixels) = 0;
    // The session's stream settings, or null.
    virtual IZentrixStreamSettings* streamSettings(int32_t handle) = 0;
};

struct ZentrixRecord {
    int32_t kind = 0; // 0, 1 or 2
    int32_t key = 0;
};

class IZentrixSessionWorker {
public:
    virtual ~IZentrixSessionWorker() = default;
    virtual bool start() = 0;
    virtual void shutdown() = 0;
    // The next queued record; false when there is none.
    virtual bool takeRecord(ZentrixRecord& record) = 0;
};

struct ZentrixParts {
    std::unique_ptr<IZentrixClient> client;
    std::unique_ptr<IZentrixSessionWorker> worker;
};
using ZentrixFactory = ZentrixParts (*)();

// The factory the application installs (null: no Zentrix sessions).
void SetZentrixFactory(ZentrixFactory factory);
ZentrixFactory GetZentrixFactory();
// The factory of a program without a remote-server client: no client, no
// worker, so no Zentrix sessions run.
ZentrixParts NoZentrixClient();
