#include "media/NetLiveSource.h"

#include "render/InfoOverlay.h"
#include "render/OsdCanvas.h"
#include "render/OsdSurface.h"
#include "render/SplitPicture.h"
#include "talnor/Talnor.h"

namespace ox {

namespace {

// The source that Talnor's callbacks reach; one per program.
std::atomic<CNetLiveSource*> g_source{nullptr};

} // namespace

CNetLiveSource::CNetLiveSource()
{
    g_source.store(this);
}

CNetLiveSource::~CNetLiveSource()
{
    cleanup();
    CNetLiveSource* self = this;
    g_source.compare_exchange_strong(self, nullptr);
}

bool CNetLiveSource::startup(uint32_t message, uint64_t window, uint16_t serverPort, uint16_t localPort)
{
    if (window && !m_ownWindow.load())
        m_window.store(window);
    Talnor_ClientSetNetPort(serverPort, localPort);
    const bool ok = Talnor_ClientStartup(message, window) == 1;
    m_talnor.store(ok);
    return ok;
}

bool CNetLiveSource::start()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& s : m_sessions)
            s->stop();
        m_registries.removeSessions();
        m_sessions.clear();
    }
    m_registries.clear();
    Talnor_ClientAudioMode(kSharedSound);
    m_cards.init();
    m_started.store(true);
    return true;
}

bool CNetLiveSource::start(const std::vector<SplitFont>& fonts, const std::vector<SplitBitmap>&)
{
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        m_font = nullptr;
        m_overlay.reset();
        m_canvas = std::make_unique<COsdCanvas>();
        m_canvasPixels.assign(16 * 16 * 4, 0);
        m_canvas->create(16, 16, 16, m_canvasPixels.data(), kOsdFormat32, 0xFF0000, 0x00FF00, 0x0000FF, 0, 4);
        m_overlay = std::make_unique<CInfoOverlay>();
        m_overlay->init(m_canvas.get());
        // The default font is the first one of the set.
        for (const SplitFont& f : fonts) {
            if (!f.data || !f.size)
                continue;
            m_font = m_canvas->addFont(f.data, f.size, false);
            if (m_font)
                break;
        }
        if (m_font)
            for (int style = 1; style <= 5; ++style)
                m_overlay->setLineFont(style, m_font);
    }
    return start();
}

void CNetLiveSource::drawInformation(uint8_t* pixels, int32_t width, int32_t height, bool bottomUp, const char* text,
                                     const std::string& statistics, int style, CPictureInfo& info)
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    if (!m_canvas || !m_font || !pixels)
        return;
    COsdSurface* s = m_canvas->surface();
    if (!s || s->formatId() != kOsdFormat32)
        m_canvas->createSurface(width, height, width, pixels, kOsdFormat32, 0xFF0000, 0x00FF00, 0x0000FF,
                                bottomUp ? 1 : 0, 4);
    s = m_canvas->surface();
    if (!s)
        return;
    s->setBuffer(width, height, width, pixels, 4);
    s->bottomUp = bottomUp ? 1 : 0;
    if (text) {
        m_canvas->drawText(m_font, 10, 20, 0, 0xFFFFFF, text);
        return;
    }
    if (!statistics.empty()) {
        OsdRect r;
        m_canvas->measureText(m_font, statistics, r, 0);
        m_canvas->fillRect(8, 18, 10 + (r.right - r.left) + 2, 20 + (r.bottom - r.top) + 2, 0x000000);
        m_canvas->drawText(m_font, 10, 20, 0, 0x00E000, statistics);
    }
    m_overlay->drawStyle(width, height, info, style, nullptr, {}, {}, false, false, 0, true);
}

void CNetLiveSource::openSession(CSplitPicture& picture)
{
    openSessionFor(picture.split(), &picture);
}

CNetStreamSession& CNetLiveSource::openSessionFor(int split, CSplitPicture* picture)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_sessions.push_back(std::make_unique<CNetStreamSession>(*this, split, picture));
    m_registries.addSession(m_sessions.back().get());
    return *m_sessions.back();
}

CNetStreamSession* CNetLiveSource::session(int split)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& s : m_sessions)
        if (s->split() == split)
            return s.get();
    return nullptr;
}

void CNetLiveSource::setDisplaySettings(int, int, int, int) {}

void CNetLiveSource::release()
{
    cleanup();
}

bool CNetLiveSource::beginShutdown()
{
    m_registries.beginShutdown();
    return true;
}

int32_t CNetLiveSource::cleanup()
{
    std::vector<std::unique_ptr<CNetStreamSession>> gone;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        gone.swap(m_sessions);
    }
    // The clients end first, then the registry waits for callbacks still running.
    for (auto& s : gone)
        s->stop();
    m_registries.removeSessions();
    gone.clear();
    m_cards.release();
    m_started.store(false);
    if (!m_talnor.exchange(false))
        return 0;
    return Talnor_ClientCleanup();
}

void CNetLiveSource::SetVolume(double value)
{
    if (m_registries.shuttingDown())
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_volume = value;
    }
    applyVolume();
}

void CNetLiveSource::SetMute(bool mute)
{
    if (m_registries.shuttingDown())
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_mute = mute;
    }
    applyVolume();
}

void CNetLiveSource::applyVolume()
{
    uint16_t word = 0;
    bool running = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        word = CNetLiveRegistries::volumeWord(m_volume, m_mute);
        for (auto& s : m_sessions)
            running = running || s->active();
    }
    m_volumeWord.store(word);
    // Talnor gives the shared-mode volume to its first running client.
    if (running)
        Talnor_ClientAudioVolume(word);
}

void CNetLiveSource::OnSessionPicture(int32_t port, const uint8_t* picture, int32_t, int32_t width, int32_t height,
                                      int32_t, int32_t type, int32_t)
{
    CNetLiveSource* source = g_source.load();
    if (!source)
        return;
    source->m_registries.withSession(port, [&](INetSessionEntry& e) {
        static_cast<CNetStreamSession&>(e).onPicture(picture, width, height, type);
    });
}

void CNetLiveSource::OnSessionData(int32_t clientIndex, const uint8_t* data, int32_t length)
{
    CNetLiveSource* source = g_source.load();
    if (!source)
        return;
    source->m_registries.withSession(
        clientIndex, [&](INetSessionEntry& e) { static_cast<CNetStreamSession&>(e).onData(data, length); }, true);
}

} // namespace ox
