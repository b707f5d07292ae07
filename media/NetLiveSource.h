// The program's network live source: starts and ends Talnor, keeps one
// network stream session per split in its registries with the H.264
// decoders and stored-track players, routes Talnor's and Morvik's callbacks
// to them, sets up the decoder-card channels, applies the sound volume and
// the splits' display settings, and draws the sessions' information with its
// fonts and icons. Its codec part is the split pictures' live codec entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/NetCardChannels.h"
#include "media/NetLiveRegistries.h"
#include "media/NetStreamSession.h"
#include "render/codec/Codec.h"
#include "render/stream/INetLiveSource.h"
#include "render/stream/SplitPictureSet.h"

namespace ox {

class CInfoOverlay;
class COsdCanvas;
class COsdFont;

// What a session's information is drawn into: a 32-bit picture, or the Y, U
// and V planes of a 4:2:0 picture (pitches width, width / 2, width / 2).
struct NetDrawTarget {
    uint8_t* pixels = nullptr;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int32_t width = 0;
    int32_t height = 0;
    bool bottomUp = false;
    bool yuv = false;
};

// How a session's information looks: the overlay style, the icons shown
// (bits 0 and 1) and the two caller texts.
struct NetInfoLook {
    int style = 0;
    uint32_t iconMask = 0;
    std::string text4;
    std::string text5;
};

class CNetLiveSource : public INetLiveSource, public CCodec {
public:
    static constexpr int32_t kCanvasWidth = 768;
    static constexpr int32_t kCanvasHeight = 576;
    static constexpr int32_t kFontTabWidth = 100;
    // The font table entry that becomes the default font.
    static constexpr size_t kDefaultFontEntry = 4;
    static constexpr uint32_t kIconColour = 0xFF0000;

    static constexpr uint16_t kServerPort = 5050;
    static constexpr uint16_t kLocalPort = 6050;
    static constexpr uint32_t kNotifyMessage = 0x408;
    static constexpr uint16_t kSharedSound = 2;

    CNetLiveSource();
    ~CNetLiveSource() override;
    CNetLiveSource(const CNetLiveSource&) = delete;
    CNetLiveSource& operator=(const CNetLiveSource&) = delete;

    // Starts Talnor with its net ports; `window` is where it posts its
    // notification message and where Morvik draws. False when Talnor refused.
    bool startup(uint32_t message, uint64_t window, uint16_t serverPort = kServerPort,
                 uint16_t localPort = kLocalPort);
    // Deletes the sessions, releases the cards and ends Talnor; Talnor's result.
    int32_t cleanup();
    // Empties the registries, clears the shutdown flag, sets shared sound
    // and sets up the decoder cards.
    bool start();
    bool started() const { return m_started.load(); }
    uint64_t displayWindow() const { return m_window.load(); }
    // The window Morvik draws the sessions' pictures into (else the startup window).
    void setDisplayWindow(uint64_t window) { m_window.store(window); m_ownWindow.store(window != 0); }

    // INetLiveSource. Start loads the fonts (tab width 100, entry 4 or else
    // the first one the default of every overlay line) and the icons (the
    // overlay's icons 0 and 1 in red); false when one of them fails.
    bool start(const std::vector<SplitFont>& fonts, const std::vector<SplitBitmap>& icons) override;
    void openSession(CSplitPicture& picture) override;
    INetLiveSession* sessionAt(int split) override { return session(split); }
    // Unless shutting down: the codec part's picture adjustments, and the
    // split's session gets the factors and its frame output's settings.
    void applyDisplaySettings(int split, int brightness, int contrast, int colour, uint32_t postFlags,
                              double strength) override;
    // The loaded font of that name (case ignored) becomes every line's font.
    void selectFont(const std::string& name) override;
    CCodec* codecPart() override { return this; }
    void release() override;

    // CCodec: the live source decodes nothing; open is start.
    bool decode(CFrameSlot&, CPictureInfo&) override { return true; }
    int setDecodeLevel(int, int, int) override { return 0; }
    bool open() override { return start(); }
    bool beginShutdown() override;
    void SetVolume(double value) override;
    void SetMute(bool mute) override;

    CNetStreamSession* session(int split);
    // Opens the session of split `split` without a split picture.
    CNetStreamSession& openSessionFor(int split, CSplitPicture* picture = nullptr);
    // Every session raises its throttle budget (the picture watchdog).
    void raiseAllThrottles() { m_registries.raiseAllThrottles(); }
    // Draws under the drawing mutex: a text alone (at 10, 20 in white), else
    // the statistics line, the icons and the picture information.
    void drawInformation(const NetDrawTarget& target, const char* text, const std::string& statistics,
                         const NetInfoLook& look, CPictureInfo& info);
    bool hasFont() const;
    COsdFont* defaultFont() const;
    // The loaded font of a font table entry (null when it has none).
    COsdFont* fontAt(size_t entry) const;
    int iconCount() const;
    int32_t findFreePort() { return m_registries.findFreePort(); }
    CNetLiveRegistries& registries() { return m_registries; }
    CNetCardChannels& cards() { return m_cards; }
    void readLastMessage(int32_t code, int32_t clientIndex) { m_registries.readLastMessage(code, clientIndex); }
    uint16_t volumeWord() const { return m_volumeWord.load(); }

    // Talnor's callbacks, routed to the session of the client index.
    static void OnSessionPicture(int32_t port, const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                 int32_t stampMs, int32_t type, int32_t frameNumber);
    static void OnSessionData(int32_t clientIndex, const uint8_t* data, int32_t length);

private:
    void applyVolume();

    CNetLiveRegistries m_registries;
    CNetCardChannels m_cards;
    std::mutex m_lock; // the sessions and the volume value
    std::vector<std::unique_ptr<CNetStreamSession>> m_sessions;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_talnor{false};
    std::atomic<uint64_t> m_window{1};
    std::atomic<bool> m_ownWindow{false};
    std::atomic<uint16_t> m_volumeWord{0};
    mutable std::mutex m_drawLock; // the canvas, its fonts, icons and the overlay
    std::unique_ptr<COsdCanvas> m_canvas;
    std::unique_ptr<CInfoOverlay> m_overlay;
    std::vector<SplitFont> m_fonts;
    COsdFont* m_font = nullptr;
    int m_icons = 0;
    std::vector<uint8_t> m_canvasPixels;
    double m_volume = 1.0;
    bool m_mute = false;
};

} // namespace ox
