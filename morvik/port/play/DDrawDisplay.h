// A display object of a port (one per display region): shows the port's YV12
// pictures in a window through a drawing device (memory surfaces). It picks
// the surface kind and format from the device's capabilities (a YUV surface
// that the device stretches, or the screen's RGB format converted and scaled
// in software), lets the draw callback draw, presents through a blit or an
// overlay, and restores lost surfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "morvik/Morvik.h"
#include "morvik/port/support/TimedMutex.h"

namespace morvik {

class CMemorySurface;
class CSurfaceDevice;
class HueSaturationAdjuster;

// Surface codes between the display steps.
enum SurfaceCode : int32_t {
    kSurfaceNone = 0,
    kSurfaceUyvy = 1,
    kSurfaceUyvyAlt = 2,
    kSurfaceYv12 = 3,
    kSurfaceYv12Alt = 4,
    kSurfaceRgb565 = 5,
    kSurfaceRgb24 = 6,
    kSurfaceRgb32 = 7,
    kSurfaceYuy2 = 8,
};

// What a region draws with: the exported picture values, the draw callback.
struct RegionLook {
    int32_t colorValues[4] = {64, 64, 64, 64};
    MorvikDrawCallback draw = nullptr;
    uintptr_t drawUser = 0;
    int32_t port = 0;
};

inline constexpr int32_t kPictureKindYv12 = 3;

class CDDrawDisplay {
public:
    CDDrawDisplay();
    ~CDDrawDisplay();
    CDDrawDisplay(const CDDrawDisplay&) = delete;
    CDDrawDisplay& operator=(const CDDrawDisplay&) = delete;

    // Initialises on the current device; on failure the object is released.
    int32_t Init(uint64_t window, int32_t port);
    void Release();
    // Shows a YV12 picture; 1 when it reached the screen. `visible` is the
    // part of a padded picture that holds picture, used when no region is set.
    int32_t Display(const uint8_t* data, int32_t size, int32_t width, int32_t height, int32_t kind, int32_t extra,
                    const RegionLook& look, const MorvikRect* visible = nullptr);
    // Presents the current surface again at the window's present place.
    int32_t Refresh(const RegionLook& look);

    // A device of the device list; re-initialises an initialised object.
    int32_t SetDevice(int32_t index);
    // Null clears the region; a negative coordinate is refused (0).
    int32_t SetRegion(const MorvikRect* rect);
    // The region set (positive width and height), else false.
    bool GetRegion(MorvikRect& rect);
    int32_t SetOverlayMode(int32_t on);
    int32_t SetFlipMode(int32_t on);
    int32_t SetDisplayType(int32_t type);
    void SetColorKey(uint32_t colorRef) { m_colorKey.store(colorRef); }
    uint32_t GetColorKey() const { return m_colorKey.load(); }
    int32_t GetOverlayMode() const { return m_overlayMode.load(); }
    int32_t GetDisplayType() const { return m_displayType.load(); }
    bool IsInitialised() const { return m_initialised.load(); }

    // The colour as a packed pixel of the screen (0 when not initialised).
    uint32_t ColorMatch(uint32_t colorRef);
    // Restores each lost surface; 0 when a restore fails.
    int32_t RestoreSurfaces();

    struct SurfaceParams {
        int32_t width = 0;
        int32_t height = 0;
        int32_t code = kSurfaceNone;
    };
    SurfaceParams CurrentSurface();
    // Index of the screen's RGB format in the display format table.
    int32_t ScreenFormat() const { return m_screenFormat.load(); }

private:
    struct Choice {
        int32_t width = 0;
        int32_t height = 0;
        int32_t code = kSurfaceNone;
        int32_t extra = 0;
    };
    bool initLocked(uint64_t window, int32_t port);
    int32_t displayLocked(const uint8_t* data, int32_t width, int32_t height, int32_t extra, const RegionLook& look,
                          const MorvikRect* visible);
    void releaseLocked();
    void releaseSurfaces();
    bool checkHardwareBlt();
    bool computeRects();
    bool clipToMonitor(const MorvikRect& screen, MorvikRect& dest);
    Choice chooseSurface(int32_t width, int32_t height, int32_t extra);
    bool ensureSurface(const Choice& c);
    bool createOffscreen(const Choice& c);
    bool createOverlay(const Choice& c);
    bool fillSurface(const uint8_t* data, int32_t width, int32_t height, const RegionLook& look);
    const uint8_t* scaleAndConvert(const uint8_t* rgb, int32_t& rowBytes);
    bool copyToSurface(const uint8_t* buffer, int32_t code, int32_t rowBytes, int32_t rows);
    // Converts a picture of the surface's size straight into an RGB32 surface.
    bool convertIntoSurface(const uint8_t* y, const uint8_t* u, const uint8_t* v);
    bool present(const RegionLook& look);
    bool presentBlt(const RegionLook& look);
    bool presentOverlay(const RegionLook& look);
    // The region in surface coordinates, else the whole surface.
    MorvikRect sourceRect(bool useRegion);
    MorvikRect screenDest() const;

    TimedMutex m_lock; // guards everything below that is not atomic
    std::atomic<bool> m_initialised{false};
    std::atomic<int32_t> m_screenFormat{6};
    std::atomic<int32_t> m_overlayMode{0};
    std::atomic<int32_t> m_flipMode{0};
    std::atomic<int32_t> m_displayType{1};
    std::atomic<uint32_t> m_colorKey{0xFF00FF};
    std::atomic<int32_t> m_deviceIndex{0};
    std::atomic<uint64_t> m_window{0};
    std::atomic<int32_t> m_port{-1};

    std::mutex m_regionLock; // guards m_region
    MorvikRect m_region{};
    MorvikRect m_visible{}; // of the last picture; empty: all of it

    bool m_yv12Capable = false;
    bool m_hwYuvBlt = false;
    bool m_colorAdjust = false;
    uint32_t m_hardwareCaps = 0;
    std::vector<uint32_t> m_fourcc;
    int32_t m_pictureWidth = 0;
    int32_t m_pictureHeight = 0;
    SurfaceParams m_surface;
    int32_t m_surfacePitch = 0;
    int32_t m_screenWidth = 0;
    int32_t m_screenHeight = 0;
    int32_t m_screenBits = 32;
    MorvikRect m_clientRect{}; // in screen coordinates
    MorvikRect m_destRect{};   // relative to the device's monitor
    MorvikRect m_monitor{};    // the device's monitor; empty for the primary display
    std::unique_ptr<HueSaturationAdjuster> m_adjuster;
    std::vector<uint8_t> m_rgb;
    std::vector<uint8_t> m_cut;
    std::vector<uint8_t> m_scaleBuffer;
    std::vector<uint8_t> m_convertBuffer;
    std::unique_ptr<CSurfaceDevice> m_device;
    std::unique_ptr<CMemorySurface> m_primary;
    std::unique_ptr<CMemorySurface> m_offscreen;
    std::unique_ptr<CMemorySurface> m_overlay;
    std::unique_ptr<CMemorySurface> m_overlayOffback;
    CMemorySurface* m_target = nullptr;
    uint64_t m_clipperWindow = 0; // the window the clipper is bound to; 0: no clipper
};

} // namespace morvik
