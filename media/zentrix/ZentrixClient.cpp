/*
 * Runs the sessions with Zentrix servers. A call finds its session by handle, then either talks to
 * that session's control socket or fills the session's command record and posts a code for the
 * worker. startStream chooses the picture path by server version: a stream run by the worker, or
 * H.261 datagrams that pollAll receives and routeDatagram feeds to a codec held by the session.
 * The worker's progress comes back through streamState, which state() reads and acts on, so
 * callers must keep polling both pollAll and state. An unknown handle gives a fixed fallback
 * result or no action.
 */
#include "media/zentrix/ZentrixClient.h"

#include <log4cxx/logger.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "codecs/h261/H261Codec.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"

namespace ox {

// A session's stream settings through its control connection.
class CZentrixClient::Settings : public IZentrixStreamSettings {
public:
    Settings(CZentrixClient& client, int32_t handle) : m_client(client), m_handle(handle) {}
    void setBitrate(int32_t v) override { with([&](CZentrixControlSocket& c) { c.setBitrate(v); }); }
    void setQuality(int32_t v) override { with([&](CZentrixControlSocket& c) { c.setQuality(v); }); }
    void setFilter(int32_t v) override { with([&](CZentrixControlSocket& c) { c.setFilter(v); }); }
    void setContrast(int32_t v) override { with([&](CZentrixControlSocket& c) { c.setContrast(v); }); }
    void setBrightness(int32_t v) override { with([&](CZentrixControlSocket& c) { c.setBrightness(v); }); }
    void setSaturation(int32_t v) override { with([&](CZentrixControlSocket& c) { c.setSaturation(v); }); }
    void setResolutionMode(int32_t v) override { with([&](CZentrixControlSocket& c) { c.setResolutionMode(v); }); }
    void setAltResolutionMode(int32_t v) override
    {
        with([&](CZentrixControlSocket& c) { c.setAltResolutionMode(v); });
    }
    void setMaxResolution(int32_t w, int32_t h) override
    {
        with([&](CZentrixControlSocket& c) { c.setMaxResolution(w, h); });
    }
    // Unlike the other setters this one goes to the worker, not the control connection, so it has
    // no effect until the session is streaming. The word argument is fixed at 0.
    void setPostProcessing(int32_t flags, double strength) override
    {
        m_client.setPostProcessing(m_handle, flags, 0, strength);
    }
    int32_t elementValue() const override
    {
        CZentrixControlSocket* c = m_client.control(m_handle);
        return c ? c->bitrate() : 0;
    }

private:
    // Looks the session up anew on each call instead of keeping a pointer to it, so f is simply
    // skipped when the handle no longer has a session.
    template <typename F>
    void with(F f)
    {
        if (CZentrixControlSocket* c = m_client.control(m_handle))
            f(*c);
    }
    CZentrixClient& m_client;
    int32_t m_handle;
};

// The datagram receiver of old servers' H.261 pictures.
class CZentrixClient::ReceiveSocket : public CBaseSocket {
public:
    // The client's unique_ptr owns this socket, so automatic deletion is turned off; otherwise it
    // could be freed twice.
    explicit ReceiveSocket(CZentrixClient& client) : m_client(client) { setAutoDelete(false); }
    void onReceive(int32_t) override
    {
        char sender[16] = {};
        const int n = receiveFrom(sender, m_buffer, kSize);
        if (n > 0)
            m_client.routeDatagram(sender, m_buffer, n);
    }

private:
    static constexpr int kSize = 1024;
    CZentrixClient& m_client;
    uint8_t m_buffer[kSize] = {};
};

// The default clock is wall time in milliseconds from NowMs. open hands m_clock to each new
// control socket, so a replacement belongs before the first open.
CZentrixClient::CZentrixClient(CZentrixSessionWorker* worker) : m_worker(worker), m_clock([] { return NowMs(); })
{
    // With no wait in the poll, pollAll does not hold up its caller when no socket has data.
    m_sockets.setPollTimeout(0);
}

CZentrixClient::~CZentrixClient()
{
    // The worker may be gone already: nothing is posted here.
    for (auto& s : m_sessions) {
        // The container works with raw pointers and is destroyed after m_sessions, because it is
        // declared earlier. Each socket must therefore leave it before the session that owns the
        // socket is freed.
        if (s->registered)
            m_sockets.RemoveSocket(s->control.get());
        DestroyH261Codec(s->h261);
        s->h261 = nullptr;
    }
    if (m_receiver) {
        m_sockets.RemoveSocket(m_receiver.get());
        m_receiver->close(true);
    }
    m_settings.clear();
    m_sessions.clear();
}

// The sessions are held by unique_ptr, so the returned pointer stays good when the vector grows.
// It ends when close removes the session, so do not keep it across calls.
CZentrixSession* CZentrixClient::findSession(int32_t handle)
{
    for (auto& s : m_sessions)
        if (s->handle == handle)
            return s.get();
    return nullptr;
}

// Null for an unknown handle; the forwarding methods below rely on that test instead of checking
// the handle themselves.
CZentrixControlSocket* CZentrixClient::control(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    return s ? s->control.get() : nullptr;
}

// The caller fills the command fields its code needs before calling this. Only the handle is set
// here and no other field is cleared, so values from an earlier command can still be in the
// record.
void CZentrixClient::post(CZentrixSession& s, int32_t code)
{
    s.command.handle = s.handle;
    s.post(code);
}

// Returns the new handle, or -1 when the control socket cannot be opened. In that case the session
// is freed on return, before the container or m_sessions has seen it.
int32_t CZentrixClient::open(const std::string& address, const std::string& name, const std::string& user,
                             const std::string& password, const std::string& secondUser,
                             const std::string& secondPassword, void* picture, bool relay, int32_t bufferMs,
                             int32_t ready)
{
    auto s = std::make_unique<CZentrixSession>();
    s->worker = m_worker;
    // The void pointer must have been made from a CPictureOutput pointer, since the cast cannot
    // check or adjust it.
    s->display = static_cast<CPictureOutput*>(picture);
    s->relayOption = relay;
    s->delay = bufferMs;
    // The socket keeps a raw pointer to its session. Moving the unique_ptr into m_sessions later
    // does not move the session itself, so that pointer remains right.
    s->control = std::make_unique<CZentrixControlSocket>(s.get());
    s->control->setPort(m_controlPort);
    s->control->setClock(m_clock);
    s->control->setAutoDelete(false);
    if (!s->control->open(address, name, user, password, secondUser, secondPassword, ready != 0))
        return -1;
    // The number is taken only after a successful open, so failed attempts use none up.
    s->handle = m_nextHandle++;
    s->command.handle = s->handle;
    m_sockets.AddSocket(s->control.get());
    s->registered = true;
    const int32_t handle = s->handle;
    m_sessions.push_back(std::move(s));
    return handle;
}

void CZentrixClient::bindIndex(int32_t handle, int32_t index)
{
    if (CZentrixSession* s = findSession(handle))
        s->owner = index;
}

// Meant to be called again until it returns true. For a streaming session with streamState 6, the
// first call posts kZxClose, shuts the control socket and returns false; later calls skip those
// steps, because streamOpened and registered are cleared, and only test streamState. Once it is 0
// the session is removed.
bool CZentrixClient::close(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    if (!s)
        return true;
    s->closing = true;
    if (s->streaming && s->streamOpened) {
        post(*s, kZxClose);
        s->streamOpened = false;
    }
    if (s->registered) {
        // Only a connected socket can tell the server goodbye; in the other case the state is set
        // to closed here directly.
        if (s->control->IsSocketValid() && s->control->getState() == CBaseSocket::StateConnected)
            s->control->exit();
        else
            s->state = kZxClosed;
        m_sockets.RemoveSocket(s->control.get());
        s->control->close(true);
        s->registered = false;
    }
    // The state word lives inside the session, so the session must outlast the worker's use of it.
    // Erasing it earlier would leave the worker with a pointer to freed memory.
    if (s->streaming && s->streamState.load() != 0)
        return false;
    m_settings.erase(handle);
    // The worker has to drop the address of the state word before the erase below frees it.
    if (m_worker)
        m_worker->forgetStateWord(&s->streamState);
    if (!s->streaming) {
        DestroyH261Codec(s->h261);
        s->h261 = nullptr;
    }
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (it->get() == s) {
            m_sessions.erase(it);
            break;
        }
    return true;
}

// More than a getter: it turns the worker's stream state into session state and sends follow-up
// requests. A change that comes and goes between two calls is not noticed, so it needs regular
// calls. Sessions that are not streaming just return the stored state.
int32_t CZentrixClient::state(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    if (!s)
        return kZxClosed;
    if (!s->streaming)
        return s->state;
    const int32_t stream = s->streamState.load();
    if (stream == 3 || stream == 4 || stream == 5)
        s->state = kZxLoggedOut;
    // Limits the request to one per more than 40 ms while the stream stays in state 6. After one
    // sent at 1000, a call at 1040 sends nothing and a call at 1041 sends again.
    if (stream == 6 && m_clock() - s->lastDropFramesMs > 40) {
        s->control->sendDropFrames(1);
        s->lastDropFramesMs = m_clock();
    }
    // Acts on changes only. For the sequence 6, 7, 7, 6 the first 7 posts one flush, the second
    // does nothing, and the return to 6 requests random access once.
    if (stream != s->previousStreamState) {
        if (stream == 7)
            post(*s, kZxFlush);
        else if (s->previousStreamState == 7)
            s->control->requestRandomAccess();
        s->previousStreamState = stream;
    }
    return s->state;
}

void CZentrixClient::setState(int32_t handle, int32_t state)
{
    if (CZentrixSession* s = findSession(handle))
        s->state = state;
}

// Works only from kZxReady. A closed session is merely reconnected here, so the caller has to call
// again once the session is ready. A closing or unregistered session is ignored.
void CZentrixClient::startStream(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    if (!s || s->closing || !s->registered)
        return;
    // Opened without connecting: connect now.
    if (s->state == kZxClosed) {
        s->control->reconnect();
        return;
    }
    if (s->state != kZxReady)
        return;
    // The version decides the picture path: version 2 gets an H.261 codec, version 4 streams
    // through the worker, and version 5 or later streams and also reports splits as feasible.
    s->streaming = s->serverVersion >= 3;
    s->version5 = s->serverVersion >= 5;
    if (s->streaming) {
        s->command.display = s->display;
        s->command.text = s->control->host();
        s->command.w4 = s->delay;
        post(*s, kZxStartStream);
        // Tells close that there is a stream to end; without it no kZxClose would be posted.
        s->streamOpened = true;
    } else if (s->h261 == nullptr) {
        // Old servers send H.261 datagrams.
        s->h261 = CreateH261Codec(m_h261Clock);
    }
    // Comes last on both paths, so the stream command is posted or the codec exists before the
    // login goes out.
    s->control->login();
}

// Applies to streaming sessions only. Before that the delay given to open stands, and startStream
// passes it to the worker.
void CZentrixClient::setDelay(int32_t handle, int32_t ms)
{
    CZentrixSession* s = findSession(handle);
    if (!s || !s->streaming || s->delay == ms)
        return;
    s->delay = ms;
    s->command.w4 = ms;
    post(*s, kZxDelay);
    // The control socket learns only whether there is a delay, not how long it is.
    s->control->setDelayFlag(ms > 0);
}

int32_t CZentrixClient::delay(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    return s ? s->delay : 0;
}

// The control socket decides first: if it refuses the rate, the codec keeps its interval.
void CZentrixClient::setFrameRate(int32_t handle, int32_t fps)
{
    CZentrixSession* s = findSession(handle);
    if (!s || !s->control->setFrameRate(fps))
        return;
    // The interval is whole milliseconds per picture: 10 fps gives 100, 14 gives 71, and 15 or
    // more gives 66. The test for fps above 0 also prevents a division by zero.
    if (s->h261 != nullptr && fps > 0)
        s->h261->SetRenderInterval(fps > 14 ? 66 : 1000 / fps);
}

void CZentrixClient::setPause(int32_t handle, int32_t on)
{
    CZentrixSession* s = findSession(handle);
    if (!s || !s->streaming)
        return;
    s->control->setPaused(on != 0);
    // The worker's ping interval is shorter during a pause, 2000 against 5000.
    s->command.w1 = on ? 2000 : 5000;
    post(*s, kZxPingInterval);
}

void CZentrixClient::sendMouse(int32_t handle, int32_t x, int32_t y, int32_t buttons)
{
    if (CZentrixControlSocket* c = control(handle))
        c->sendMouse(x, y, buttons);
}

void CZentrixClient::selectLiveCamera(int32_t handle, int32_t cameras)
{
    if (CZentrixControlSocket* c = control(handle))
        c->selectLiveCamera(cameras, false);
}

// Tests the server version itself, so it can pass before startStream has run, while splitFeasible
// is still false.
void CZentrixClient::setSplitLayout(int32_t handle, int32_t viewMode, bool configChanged, int32_t cameras,
                                    const char* config)
{
    CZentrixSession* s = findSession(handle);
    if (s && s->serverVersion >= 5)
        s->control->setSplitLayout(viewMode, configChanged, cameras, config);
}

void CZentrixClient::setSplitCameras(int32_t handle, int32_t cameras)
{
    CZentrixSession* s = findSession(handle);
    if (s && s->serverVersion >= 5)
        s->control->updateSplitCameras(cameras);
}

int32_t CZentrixClient::splitCameras(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c ? c->splitMask() : -1;
}

std::string CZentrixClient::splitConfig(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c ? c->splitConfig() : std::string();
}

void CZentrixClient::setRelay(int32_t handle, int32_t id, bool on)
{
    if (CZentrixControlSocket* c = control(handle))
        c->setRelay(id, on);
}

void CZentrixClient::setPanel(int32_t handle, int32_t panel)
{
    if (CZentrixControlSocket* c = control(handle))
        c->setPanel(panel);
}

int32_t CZentrixClient::panel(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c ? c->panel() : 4;
}

bool CZentrixClient::searchTime(int32_t handle, int64_t time)
{
    CZentrixControlSocket* c = control(handle);
    return c && c->searchTime(time);
}

void CZentrixClient::setCameraMask(int32_t handle, int32_t cameras)
{
    if (CZentrixControlSocket* c = control(handle))
        c->setCameraMask(cameras);
}

void CZentrixClient::setPitch(int32_t handle, int32_t delay)
{
    if (CZentrixControlSocket* c = control(handle))
        c->setPitch(delay);
}

void CZentrixClient::setFastStepSize(int32_t handle, int32_t size)
{
    if (CZentrixControlSocket* c = control(handle))
        c->setFastStepSize(size);
}

bool CZentrixClient::openTrack(int32_t handle, int32_t id)
{
    CZentrixControlSocket* c = control(handle);
    return c && c->openTrack(id);
}

int32_t CZentrixClient::track(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c ? c->trackId() : -1;
}

void CZentrixClient::key(int32_t handle, int32_t code)
{
    using K = CZentrixControlSocket::Key;
    // The caller's code is the index into this table: 0 is kStop, 2 is kFastReverse, 8 is kLast.
    // The order is part of the interface, and the range check below must change along with the
    // number of entries.
    static const K kKeys[] = {K::kStop,        K::kFirst,       K::kFastReverse, K::kPlayReverse, K::kStepReverse,
                              K::kStepForward, K::kPlayForward, K::kFastForward, K::kLast};
    CZentrixControlSocket* c = control(handle);
    if (c && code >= 0 && code <= 8)
        c->key(kKeys[code], false);
}

void CZentrixClient::keyClose(int32_t handle)
{
    if (CZentrixControlSocket* c = control(handle))
        c->keyClose();
}

void CZentrixClient::setPosition(int32_t handle, int32_t position)
{
    if (CZentrixControlSocket* c = control(handle))
        c->setPosition(position);
}

void CZentrixClient::startMirror(int32_t handle, const std::string& path)
{
    CZentrixSession* s = findSession(handle);
    if (!s || s->mirroring)
        return;
    // Decided once, when mirroring starts; later bitrate changes do not alter it. Version 9 at
    // bitrate 256 gives 1, while bitrate 128 or version 8 gives 0.
    s->mirrorHighRate = (s->serverVersion >= 9 && s->control->bitrate() > 128) ? 1 : 0;
    s->command.text = path;
    s->command.w1 = s->mirrorHighRate;
    post(*s, kZxStartMirror);
    s->mirroring = true;
}

void CZentrixClient::stopMirror(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    if (!s || !s->mirroring)
        return;
    post(*s, kZxStopMirror);
    s->mirroring = false;
    s->mirrorHighRate = 0;
}

// The key is a session handle. Kind 0 asks for key frames only while mirroring is on, but kind 1
// ends them regardless, so a notice arriving after stopMirror still stops the requests. Other
// kinds are ignored.
void CZentrixClient::mirrorNotice(int32_t key, int kind)
{
    CZentrixSession* s = findSession(key);
    if (!s)
        return;
    if (kind == 0) {
        if (s->mirroring)
            s->control->requestKeyFrames();
    } else if (kind == 1) {
        s->control->endKeyFrames();
    }
}

void CZentrixClient::setStreamFlag(int32_t handle, int32_t on)
{
    CZentrixSession* s = findSession(handle);
    // Compares truth values, so going from 1 to 2 posts nothing.
    if (!s || s->streamFlag == (on != 0))
        return;
    s->streamFlag = on != 0;
    s->command.w1 = on != 0 ? 1 : 0;
    post(*s, kZxStreamFlag);
}

void CZentrixClient::sendTransparentData(int32_t handle, int32_t port, const std::vector<uint8_t>& bytes)
{
    if (CZentrixControlSocket* c = control(handle))
        c->sendTransparentData(port, bytes.data(), static_cast<int32_t>(bytes.size()));
}
void CZentrixClient::setStatusPicture(int32_t, const std::string&, int32_t) {}

void CZentrixClient::setOverlayFlags(int32_t handle, int32_t flags)
{
    CZentrixSession* s = findSession(handle);
    // A value set before streaming is not remembered, so the caller has to set it again after
    // startStream.
    if (!s || !s->streaming || s->overlayFlags == flags)
        return;
    s->overlayFlags = flags;
    s->command.w1 = flags;
    post(*s, kZxOverlayFlags);
}

void CZentrixClient::setConnectionName(int32_t handle, const std::string& name)
{
    if (CZentrixControlSocket* c = control(handle))
        c->setRecorderName(name);
}

// Gives back the index stored by bindIndex, not the handle, or -1 for an unknown key.
int32_t CZentrixClient::sessionHandle(int32_t key)
{
    CZentrixSession* s = findSession(key);
    return s ? s->owner : -1;
}

int CZentrixClient::bindReceiver()
{
    // Set before the attempt, so pollAll does not retry a failed bind on every round. A direct
    // call can still try again, and after a success it just returns the bound port.
    m_receiverTried = true;
    if (m_receiver)
        return m_boundPort;
    auto receiver = std::make_unique<ReceiveSocket>(*this);
    if (!receiver->createUdp(m_receivePort)) {
        LOG4CXX_WARN(log4cxx::Logger::getLogger("zentrixclient"),
                     "Datagram port " << m_receivePort << " not bound: no H.261 pictures of old servers");
        return -1;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Reads the port back from the socket, because with a requested port of 0 the system picks
    // one. It arrives in network byte order, hence ntohs.
    if (::getsockname(receiver->getHandle(), reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        m_boundPort = ntohs(bound.sin_port);
    m_receiver = std::move(receiver);
    m_sockets.AddSocket(m_receiver.get());
    return m_boundPort;
}

void CZentrixClient::routeDatagram(const char* sender, const uint8_t* bytes, int length)
{
    // The session whose host text is the sender's dotted address.
    CZentrixSession* target = nullptr;
    // The match is by text, so host() must hold the same dotted form as the sender. The search
    // stops at the first match, which is the session opened earliest.
    for (auto& s : m_sessions)
        if (s->control->host() == sender) {
            target = s.get();
            break;
        }
    if (target == nullptr || target->h261 == nullptr) {
        ++m_dropped;
        return;
    }
    ++m_routed;
    target->h261->StorePacket(bytes, length);
    // Decoding runs right here, inside the pollAll call that received the datagram.
    target->h261->Process();
}

bool CZentrixClient::hasNewPicture(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    if (!s || s->h261 == nullptr)
        return false;
    const bool ready = s->h261->PictureReady();
    // The settings are pushed once, with the first finished picture. takePicture comes through
    // here too, so either method can trigger it.
    if (ready && !s->h261Started) {
        s->h261Started = true;
        s->control->pushSettings();
    }
    return ready;
}

void CZentrixClient::pollAll()
{
    if (!m_polling)
        return;
    if (!m_receiverTried)
        bindReceiver();
    m_sockets.poll(false, false);
    // Index, size and m_polling are checked anew at each step, so the loop copes with sessions
    // being added or polling being disabled between steps.
    for (size_t i = 0; i < m_sessions.size() && m_polling; ++i)
        if (m_sessions[i]->registered)
            m_sessions[i]->control->keepAlive();
}

std::string CZentrixClient::address(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c ? c->host() : std::string();
}

bool CZentrixClient::loggedIn(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    // A streaming session counts as logged in only when MPEG-4 was accepted as well; an H.261
    // session needs just the state.
    return s && s->state == kZxLoggedIn && (s->mpeg4Accepted || !s->streaming);
}

bool CZentrixClient::slave(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    return s && s->slave;
}

bool CZentrixClient::mpeg4(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    return s && s->mpeg4Accepted;
}

bool CZentrixClient::audio(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    return s && s->audioAccepted;
}

bool CZentrixClient::splitFeasible(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    // version5 is set by startStream, so this is false before then whatever the server's version.
    return s && s->version5;
}

int32_t CZentrixClient::cameraCount(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c ? c->cameraCount() : 0;
}

bool CZentrixClient::tankLogin(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c && c->tankLoggedIn();
}

int32_t CZentrixClient::upperBoundBps(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c ? c->upperBound() : 1;
}

bool CZentrixClient::recordingEnabled(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c && c->recording() != 0;
}

bool CZentrixClient::modelFlag(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c && c->kestMk2();
}

bool CZentrixClient::pal(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    // An unknown handle counts as PAL.
    return !s || s->pal;
}

int32_t CZentrixClient::version(int32_t handle)
{
    CZentrixSession* s = findSession(handle);
    return s ? s->serverVersion : -1;
}

std::vector<std::string> CZentrixClient::cameras(int32_t handle)
{
    // The result has kCameraSlots entries whatever the server sent: missing names stay empty and
    // surplus ones are cut off.
    std::vector<std::string> out(kCameraSlots);
    if (CZentrixControlSocket* c = control(handle)) {
        const auto& list = c->cameraList();
        for (size_t i = 0; i < list.size() && i < out.size(); ++i)
            out[i] = list[i].name;
    }
    return out;
}

bool CZentrixClient::tracks(int32_t handle, std::vector<ZentrixTrack>& out)
{
    CZentrixControlSocket* c = control(handle);
    // False leaves out untouched. True with an empty out means that a list was received but holds
    // no tracks.
    if (!c || !c->trackListSeen())
        return false;
    out.clear();
    for (const auto& e : c->trackList())
        out.push_back({e.name, e.id, static_cast<uint32_t>(e.value)});
    return true;
}

bool CZentrixClient::trackPosition(int32_t handle, int32_t& pos, int32_t& maxPos)
{
    CZentrixControlSocket* c = control(handle);
    // Without an open track both outputs are set to -1, so the caller does not keep old positions.
    if (!c || c->trackId() == -1) {
        pos = -1;
        maxPos = -1;
        return false;
    }
    pos = c->position();
    maxPos = c->maxPosition();
    return true;
}

bool CZentrixClient::trackEnded(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c && c->playerClosed();
}

bool CZentrixClient::positionRequestPending(int32_t handle)
{
    CZentrixControlSocket* c = control(handle);
    return c && c->pollingMode() != 0;
}

bool CZentrixClient::relayTable(int32_t handle, std::vector<ZentrixRelay>& out)
{
    CZentrixControlSocket* c = control(handle);
    // Triggered by changed inputs, whereas relayStates is triggered by changed states. On false
    // the caller's table stays as it was.
    if (!c || !c->takeRelayInputsChanged())
        return false;
    out.clear();
    for (int i = 0; i < kRelays; ++i) {
        const auto& r = c->relays()[i];
        out.push_back({r.number, r.output, r.state ? 1 : 0, r.input ? 1 : 0});
    }
    return true;
}

bool CZentrixClient::relayStates(int32_t handle, std::vector<int32_t>& out)
{
    CZentrixControlSocket* c = control(handle);
    if (!c || !c->takeRelayStatesChanged())
        return false;
    out.clear();
    for (int i = 0; i < kRelays; ++i)
        out.push_back(c->relays()[i].state ? 1 : 0);
    return true;
}

bool CZentrixClient::takePicture(int32_t handle, int32_t& width, int32_t& height, std::vector<uint8_t>& pixels)
{
    if (!hasNewPicture(handle))
        return false;
    // Neither pointer needs a test here: hasNewPicture returns true only for a known session with
    // a codec.
    const CH261Codec& codec = *findSession(handle)->h261;
    width = codec.PictureWidth();
    height = codec.PictureHeight();
    const uint32_t* picture = codec.Picture();
    if (picture == nullptr || width <= 0 || height <= 0)
        return false;
    // Four bytes per pixel, so 352 by 288 takes 405504 bytes. The casts come before the
    // multiplication so that it is not done in 32-bit int.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    pixels.resize(bytes);
    std::memcpy(pixels.data(), picture, bytes);
    return true;
}

IZentrixStreamSettings* CZentrixClient::streamSettings(int32_t handle)
{
    // Checked before the map is indexed, since indexing would create an entry for a dead handle.
    if (!findSession(handle))
        return nullptr;
    // Created on first request and then shared by later ones. The client owns the object, and the
    // pointer ends when close returns true for the handle.
    auto& slot = m_settings[handle];
    if (!slot)
        slot = std::make_unique<Settings>(*this, handle);
    return slot.get();
}

void CZentrixClient::setPostProcessing(int32_t handle, int32_t flags, int32_t word, double strength)
{
    CZentrixSession* s = findSession(handle);
    if (!s || !s->streaming)
        return;
    // The strength is compared with the last one posted, so small steps add up: from 0.5, a call
    // with 0.506 is skipped and the next with 0.512 is posted.
    if (s->ppFlags == flags && std::fabs(s->ppStrength - strength) < 0.01)
        return;
    s->ppFlags = flags;
    s->ppWord = word;
    s->ppStrength = strength;
    s->command.w1 = flags;
    s->command.w2 = word;
    s->command.value = strength;
    post(*s, kZxPostProcessing);
}

void CZentrixClient::setOverlayText(int32_t handle, const std::string& text, int32_t value)
{
    CZentrixSession* s = findSession(handle);
    if (!s || !s->streaming || (s->overlayText == text && s->overlayValue == value))
        return;
    s->overlayText = text;
    s->overlayValue = value;
    s->command.text = text;
    s->command.w2 = value;
    post(*s, kZxOverlayText);
}

void CZentrixClient::copyPicture(int32_t handle, CPictureOutput* picture)
{
    CZentrixSession* s = findSession(handle);
    if (!s || !s->streaming)
        return;
    // Changes only the command record. The session's own display stays, and startStream puts it
    // back into the record.
    s->command.display = picture;
    post(*s, kZxCopyPicture);
}

// The result says whether the session exists, not whether anything was sent: unchanged levels also
// return true. Unlike the commands above, this one does not require streaming.
bool CZentrixClient::setPictureLevels(int32_t handle, int32_t brightness, int32_t contrast, int32_t colour)
{
    CZentrixSession* s = findSession(handle);
    if (!s)
        return false;
    if (s->levels[0] == brightness && s->levels[1] == contrast && s->levels[2] == colour)
        return true;
    s->levels[0] = brightness;
    s->levels[1] = contrast;
    s->levels[2] = colour;
    s->command.w1 = brightness;
    s->command.w2 = contrast;
    s->command.w3 = colour;
    post(*s, kZxPictureLevels);
    return true;
}

ZentrixParts MakeZentrixClient()
{
    auto worker = std::make_unique<CZentrixSessionWorker>();
    // The client holds a plain pointer to the worker. Moving the unique_ptr into the result does
    // not move the worker, so the pointer stays right, but the worker must live as long as the
    // client's methods are used.
    auto client = std::make_unique<CZentrixClient>(worker.get());
    // "/zentrixports:control,stream,datagram" replaces 30001, 30002 and 5004
    // (a test's own server; a missing or 0 number keeps the default).
    if (COptionParser::instance().hasOption("zentrixports")) {
        const std::string text = COptionParser::instance().value("zentrixports").c_str();
        // Parsing stops at the first field that is not a number, so the zeros must be there
        // beforehand. "4000,0,6000" sets the control and datagram ports, but "4000,,6000" sets
        // only the control port.
        int ports[3] = {0, 0, 0};
        std::sscanf(text.c_str(), "%d,%d,%d", &ports[0], &ports[1], &ports[2]);
        // Only 1 to 65535 is taken. The option therefore cannot ask for any free datagram port, as
        // setReceivePort(0) can.
        if (ports[0] > 0 && ports[0] < 65536)
            client->setControlPort(ports[0]);
        if (ports[1] > 0 && ports[1] < 65536)
            worker->setStreamPort(ports[1]);
        if (ports[2] > 0 && ports[2] < 65536)
            client->setReceivePort(ports[2]);
    }
    ZentrixParts parts;
    parts.client = std::move(client);
    parts.worker = std::move(worker);
    return parts;
}

} // namespace ox
