/*
 * Loads fonts and icons onto one shared canvas, opens and ends the stream sessions, and passes the
 * library's picture and data callbacks on to them. A callback has no user pointer, so it finds the
 * source through g_source and then the session by its client index in m_registries. The sessions
 * are owned by m_sessions while the registry holds plain pointers, so a session leaves the
 * registry before it is destroyed. m_lock guards the sessions and volume, and m_drawLock
 * separately guards the canvas, fonts and overlay, so drawing does not hold up session lookups.
 * Expected order: startup, start, openSession, and cleanup at the end.
 */
#include "media/NetLiveSource.h"

#include <strings.h>

#include "render/codec/InfoOverlay.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/OsdSurface.h"
#include "render/stream/SplitPicture.h"
#include "talnor/Talnor.h"

namespace ox {

namespace {

// The source that Talnor's callbacks reach; one per program.
std::atomic<CNetLiveSource*> g_source{nullptr};

} // namespace

CNetLiveSource::CNetLiveSource()
{
    // The source constructed last receives the callbacks.
    g_source.store(this);
}

CNetLiveSource::~CNetLiveSource()
{
    // Cleanup runs while g_source still points here, so callbacks that arrive during the stop
    // still find their source.
    cleanup();
    CNetLiveSource* self = this;
    // Cleared only if it still names this object; a source constructed later keeps its place.
    g_source.compare_exchange_strong(self, nullptr);
}

bool CNetLiveSource::startup(uint32_t message, uint64_t window, uint16_t serverPort, uint16_t localPort)
{
    // A nonzero window set through setDisplayWindow takes precedence over the startup window.
    if (window && !m_ownWindow.load())
        m_window.store(window);
    Talnor_ClientSetNetPort(serverPort, localPort);
    const bool ok = Talnor_ClientStartup(message, window) == 1;
    // Remembered so that cleanup ends Talnor once, and only after a startup that succeeded.
    m_talnor.store(ok);
    return ok;
}

bool CNetLiveSource::start()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Sessions are stopped, then unregistered, then destroyed. Destroying them earlier would
        // leave the registry with dangling pointers.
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

bool CNetLiveSource::start(const std::vector<SplitFont>& fonts, const std::vector<SplitBitmap>& icons)
{
    bool ok = true;
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        // The overlay was initialised with the old canvas and m_font came from it, so both are
        // dropped before the canvas is replaced.
        m_font = nullptr;
        m_icons = 0;
        m_fonts.clear();
        m_overlay.reset();
        m_canvas = std::make_unique<COsdCanvas>();
        // The canvas is created over this memory, 768 x 576 x 4 = 1769472 bytes, which stays owned
        // by the source.
        m_canvasPixels.assign(size_t(kCanvasWidth) * kCanvasHeight * 4, 0);
        if (!m_canvas->create(kCanvasWidth, kCanvasHeight, kCanvasWidth, m_canvasPixels.data(), kOsdFormat32,
                              0xFF0000, 0x00FF00, 0x0000FF, 0, 4)) {
            m_canvas.reset();
            return false;
        }
        m_overlay = std::make_unique<CInfoOverlay>();
        m_overlay->init(m_canvas.get());
        m_fonts = fonts;
        for (SplitFont& f : m_fonts) {
            // The copied table may carry a pointer from the caller; only fonts added to this
            // canvas count.
            f.font = nullptr;
            // An entry without data is not a failure. It stays in the table with a null font, so
            // entry numbers still match the caller's list.
            if (!f.data || !f.size)
                continue;
            f.font = m_canvas->addFont(f.data, f.size, false);
            if (!f.font) {
                ok = false;
                continue;
            }
            m_canvas->setFontTabWidth(f.font, kFontTabWidth);
        }
        if (m_fonts.size() > kDefaultFontEntry)
            m_font = m_fonts[kDefaultFontEntry].font;
        // When the preferred entry is missing or did not load, the first font that loaded takes
        // its place.
        for (const SplitFont& f : m_fonts)
            if (!m_font)
                m_font = f.font;
        for (size_t i = 0; i < icons.size(); ++i) {
            if (!icons[i].data || !icons[i].size)
                continue;
            COsdImage* icon = m_canvas->addDib(false, icons[i].data, icons[i].size, 0, 0, 255);
            if (!icon) {
                ok = false;
                continue;
            }
            // The icon keeps its list position even when earlier ones were skipped: with entry 0
            // empty, entry 1 is still icon 1 and m_icons becomes 1.
            m_overlay->setIcon(static_cast<int>(i), icon, kIconColour);
            ++m_icons;
        }
        if (m_font)
            for (int line = 0; line < kInfoStyleCount; ++line)
                m_overlay->setLineFont(line, m_font);
    }
    // A font or icon that failed does not keep the sessions and cards from being set up; it only
    // turns the result false. Only a failed canvas returns before this point.
    return start() && ok;
}

// An unknown name, or one whose font did not load, leaves the present font in use. A non-null font
// implies that the overlay exists, because both come from the same start.
void CNetLiveSource::selectFont(const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    for (const SplitFont& f : m_fonts) {
        if (!f.font || strcasecmp(f.name.c_str(), name.c_str()) != 0)
            continue;
        m_font = f.font;
        for (int line = 0; line < kInfoStyleCount; ++line)
            m_overlay->setLineFont(line, m_font);
        return;
    }
}

bool CNetLiveSource::hasFont() const
{
    return defaultFont() != nullptr;
}

COsdFont* CNetLiveSource::defaultFont() const
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    return m_font;
}

COsdFont* CNetLiveSource::fontAt(size_t entry) const
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    return entry < m_fonts.size() ? m_fonts[entry].font : nullptr;
}

int CNetLiveSource::iconCount() const
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    return m_icons;
}

void CNetLiveSource::drawInformation(const NetDrawTarget& target, const char* text, const std::string& statistics,
                                     const NetInfoLook& look, CPictureInfo& info)
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    if (!m_canvas || !m_font || target.width <= 0 || target.height <= 0)
        return;
    if (target.yuv ? !(target.planes[0] && target.planes[1] && target.planes[2]) : !target.pixels)
        return;
    // The canvas takes the target's format.
    const int32_t format = target.yuv ? kOsdFormatYuv420 : kOsdFormat32;
    // The surface is rebuilt only when the format changes. A change of size alone is handled by
    // handing over the new buffer below.
    COsdSurface* s = m_canvas->surface();
    if (!s || s->formatId() != format) {
        m_canvas->createSurface(target.width, target.height, target.width, nullptr, format, 0xFF0000, 0x00FF00,
                                0x0000FF, 0, 4);
        s = m_canvas->surface();
        if (!s)
            return;
    }
    if (target.yuv) {
        uint8_t* planes[3] = {target.planes[0], target.planes[1], target.planes[2]};
        // The surface draws straight into the caller's planes, so they must stay valid until this
        // method returns.
        s->setBufferPitch(target.width, target.height, planes, target.width);
        s->bottomUp = 0;
    } else {
        s->setBuffer(target.width, target.height, target.width, target.pixels, 4);
        s->bottomUp = target.bottomUp ? 1 : 0;
    }
    if (text) {
        m_canvas->drawText(m_font, 10, 20, 0, 0xFFFFFF, text);
        return;
    }
    if (!statistics.empty()) {
        OsdRect r;
        m_canvas->measureText(m_font, statistics, r, 0);
        // The black box leaves 2 pixels around the text: a line of 100 x 16 pixels drawn at 10, 20
        // gets a box from 8, 18 to 112, 38.
        m_canvas->fillRect(8, 18, 10 + (r.right - r.left) + 2, 20 + (r.bottom - r.top) + 2, 0x000000);
        m_canvas->drawText(m_font, 10, 20, 0, 0x00E000, statistics);
    }
    m_overlay->drawIcons(look.iconMask, target.height);
    m_overlay->drawStyle(target.width, target.height, info, look.style, nullptr, look.text4, look.text5, false, false,
                         0, true);
}

void CNetLiveSource::openSession(CSplitPicture& picture)
{
    openSessionFor(picture.split(), &picture);
}

// The session is held by pointer, so the returned reference survives growth of the vector. It ends
// with the next start or cleanup.
CNetStreamSession& CNetLiveSource::openSessionFor(int split, CSplitPicture* picture)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_sessions.push_back(std::make_unique<CNetStreamSession>(*this, split, picture));
    m_registries.addSession(m_sessions.back().get());
    return *m_sessions.back();
}

CNetStreamSession* CNetLiveSource::session(int split)
{
    // The lock covers the search alone; the caller must not keep the pointer across start or
    // cleanup.
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& s : m_sessions)
        if (s->split() == split)
            return s.get();
    return nullptr;
}

void CNetLiveSource::applyDisplaySettings(int split, int brightness, int contrast, int colour, uint32_t postFlags,
                                          double strength)
{
    if (m_registries.shuttingDown())
        return;
    CCodec::setDisplaySettings(brightness, contrast, colour, postFlags, strength);
    // The factors are read back after the codec part has taken the settings, so the session gets
    // the converted values and not the raw arguments.
    const double factors[3] = {CCodec::brightness(), CCodec::contrast(), CCodec::colour()};
    NetOutputParams output;
    output.brightness = factors[0];
    output.contrast = factors[1];
    output.saturation = factors[2];
    output.adjust = adjustmentsActive();
    output.postProcessing = static_cast<int32_t>(postFlags);
    output.sharpness = strength;
    if (CNetStreamSession* s = session(split))
        s->setDisplaySettings(factors, adjustmentsActive(), output);
}

void CNetLiveSource::release()
{
    cleanup();
}

bool CNetLiveSource::beginShutdown()
{
    // From here on volume, mute and display changes are ignored, new session starts are refused,
    // and stopping sessions leave their split pictures untouched.
    m_registries.beginShutdown();
    return true;
}

int32_t CNetLiveSource::cleanup()
{
    std::vector<std::unique_ptr<CNetStreamSession>> gone;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Taking the sessions out under the lock makes session() find none of them, while the
        // stops below run without holding m_lock.
        gone.swap(m_sessions);
    }
    // The clients end first, then the registry waits for callbacks still running.
    for (auto& s : gone)
        s->stop();
    m_registries.removeSessions();
    // The sessions may be destroyed only now that the registry has let go of them.
    gone.clear();
    m_cards.release();
    m_started.store(false);
    // The exchange makes a repeated cleanup, such as release followed by the destructor, return 0
    // without ending Talnor again.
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
    // Stored even when no client runs, because a session started later reads its volume from here.
    m_volumeWord.store(word);
    // Talnor gives the shared-mode volume to its first running client.
    if (running)
        Talnor_ClientAudioVolume(word);
    // A playing stored H.264 track takes it at once, not only at its next open.
    m_registries.withFirstPlayer([](INetPortEntry& player) { player.volumeChanged(); });
}

void CNetLiveSource::OnSessionPicture(int32_t port, const uint8_t* picture, int32_t, int32_t width, int32_t height,
                                      int32_t, int32_t type, int32_t)
{
    CNetLiveSource* source = g_source.load();
    // Before construction and after destruction there is no source, and the picture is dropped.
    if (!source)
        return;
    // The cast relies on registered sessions being CNetStreamSession objects, as openSessionFor
    // adds them.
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
