/*
 * Shows YV12 pictures in a window through a DirectDraw-style device, by a blit from an off-screen
 * surface or by an overlay. Init opens the device and learns what it can do; each Display then
 * works out the window's rectangle, chooses and if needed remakes the surface, fills it from the
 * picture and presents it, while Refresh presents the filled surface again. When the hardware
 * cannot blit YUV, or the colours are adjusted, pictures are converted to the screen's RGB format
 * first. The device and its surfaces belong to m_lock, which the public calls wait for at most a
 * second; the region has a lock of its own.
 */
#include "morvik/port/play/DDrawDisplay.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "morvik/output/HueSaturationAdjuster.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/play/DisplayDevices.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/SurfaceDevice.h"
#include "morvik/port/support/Trace.h"

namespace morvik {
namespace {

constexpr auto kLockWait = std::chrono::milliseconds(1000);
// A client area or visible part narrower or lower than this many pixels is not drawn at all.
constexpr int32_t kMinShown = 10;
// The surface that tells whether the device keeps YV12 in video memory.
constexpr int32_t kYv12ProbeWidth = 352;
constexpr int32_t kYv12ProbeHeight = 288;
// Display type 2 halves pictures taller than this.
constexpr int32_t kQuarterMinHeight = 128;

// Maps a surface code to the pixel format used to create the surface; two codes each exist for
// UYVY and YV12. An unknown code gives -1.
int32_t formatOfCode(int32_t code)
{
    switch (code) {
    case kSurfaceUyvy:
    case kSurfaceUyvyAlt:
        return kFormatUyvy;
    case kSurfaceYv12:
    case kSurfaceYv12Alt:
        return kFormatYv12;
    case kSurfaceRgb565:
        return kFormatRgb565;
    case kSurfaceRgb24:
        return kFormatRgb24;
    case kSurfaceRgb32:
        return kFormatRgb32;
    case kSurfaceYuy2:
        return kFormatYuy2;
    default:
        return -1;
    }
}

// Right and bottom are exclusive, so a rectangle of zero width or height counts as empty. An
// all-zero rectangle thus serves as "none" for the region, the visible part and the monitor.
bool positive(const MorvikRect& r)
{
    return r.right > r.left && r.bottom > r.top;
}

// Locks a timed mutex for at most the display wait.
class TimedLock {
public:
    // The wait can run out, so a caller has to test the object before it touches what the mutex
    // guards.
    explicit TimedLock(TimedMutex& m) : m_mutex(m), m_owns(m.try_lock_for(kLockWait)) {}
    ~TimedLock()
    {
        if (m_owns)
            m_mutex.unlock();
    }
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;
    explicit operator bool() const { return m_owns; }

private:
    TimedMutex& m_mutex;
    bool m_owns;
};

} // namespace

CDDrawDisplay::CDDrawDisplay() : m_adjuster(std::make_unique<HueSaturationAdjuster>()) {}

CDDrawDisplay::~CDDrawDisplay()
{
    // Waits without a limit, unlike Release, because the surfaces must be gone before the members
    // are destroyed.
    std::lock_guard lock(m_lock);
    releaseLocked();
}

// Needs a released display: on one already initialised initLocked fails, and the failure path then
// releases it. A failed Init therefore leaves no half-built device behind when the lock was
// obtained.
int32_t CDDrawDisplay::Init(uint64_t window, int32_t port)
{
    TimedLock lock(m_lock);
    if (lock && initLocked(window, port))
        return 1;
    if (lock)
        releaseLocked();
    else
        Release();
    return 0;
}

bool CDDrawDisplay::initLocked(uint64_t window, int32_t port)
{
    m_window.store(window);
    m_port.store(port);
    if (m_initialised.load())
        return false;
    int32_t devices = displayDeviceEntries();
    int32_t index = m_deviceIndex.load();
    // An index outside 1 to devices - 1 falls back to device 0, for which no monitor rectangle is
    // looked up; clipping then uses the screen size.
    m_device = makeSurfaceDevice(index >= 1 && index < devices ? index : 0);
    m_monitor = {};
    DisplayDevice d;
    if (index >= 1 && index < devices && displayDeviceAt(index, d) && d.hasMonitor)
        m_monitor = d.monitorRect;
    int32_t r = m_device->open();
    if (r != kDdOk) {
        trace("PORT:%02d,DirectDrawCreate fail:%s\r\n", port, DisplayResultText(r));
        return false;
    }
    m_hardwareCaps = m_device->hardwareCaps();
    m_fourcc = m_device->fourccCodes();
    // Reads the capabilities and FourCC codes fetched just above and creates a probe surface, so
    // it has to follow the successful open.
    m_hwYuvBlt = checkHardwareBlt();
    m_primary = m_device->createSurface({SurfaceKind::ePrimary, 0, 0, kFormatRgb32, true, false}, r);
    if (!m_primary) {
        trace("PORT:%02d,CreatePriSurface fail:%s\r\n", port, DisplayResultText(r));
        return false;
    }
    const ScreenMode mode = m_device->screenMode();
    m_screenWidth = mode.width;
    m_screenHeight = mode.height;
    m_screenBits = mode.bitCount;
    switch (mode.bitCount) {
    case 16:
        // The mask 0x07E0 has six green bits, which marks 5-6-5; any other mask at 16 bits is
        // taken as 5-5-5.
        m_screenFormat.store(mode.greenMask == 0x07E0 ? kFormatRgb565 : kFormatRgb555);
        break;
    case 24:
        m_screenFormat.store(kFormatRgb24);
        break;
    case 32:
        m_screenFormat.store(kFormatRgb32);
        break;
    default:
        trace("Screen color is not rgb mode!\n");
        return false;
    }
    m_colorAdjust = false;
    // Set last: Display, Refresh and RestoreSurfaces return 0 until the device, the primary
    // surface and the screen format are all known.
    m_initialised.store(true);
    return true;
}

void CDDrawDisplay::Release()
{
    TimedLock lock(m_lock);
    if (lock)
        releaseLocked();
}

void CDDrawDisplay::releaseLocked()
{
    // The surfaces go before the device that made them.
    releaseSurfaces();
    m_primary.reset();
    m_fourcc.clear();
    m_device.reset();
    m_initialised.store(false);
}

void CDDrawDisplay::releaseSurfaces()
{
    // m_target only borrows one of the surfaces below, so it is cleared before they are destroyed.
    m_target = nullptr;
    m_overlayOffback.reset();
    m_overlay.reset();
    m_offscreen.reset();
    m_clipperWindow = 0;
    // A zeroed size makes the next ensureSurface see a difference and create a surface again.
    m_surface = {};
    m_surfacePitch = 0;
}

// Decides whether pictures can stay YUV: the device must blit, convert FourCC formats, shrink and
// stretch on both axes, and list UYVY. YV12 is tested by really creating a small surface, which is
// dropped at once; without the other abilities it is not tried.
bool CDDrawDisplay::checkHardwareBlt()
{
    constexpr uint32_t kNeeded =
        kHwBlit | kHwFourccBlit | kHwShrinkX | kHwShrinkY | kHwStretchX | kHwStretchY;
    const bool uyvy = std::find(m_fourcc.begin(), m_fourcc.end(), kFourccUyvy) != m_fourcc.end();
    if ((m_hardwareCaps & kNeeded) == kNeeded && uyvy) {
        int32_t r = kDdOk;
        m_yv12Capable = m_device->createSurface(
                            {SurfaceKind::eOffscreen, kYv12ProbeWidth, kYv12ProbeHeight, kFormatYv12, true, false},
                            r) != nullptr;
        return true;
    }
    m_yv12Capable = false;
    trace("PORT:%02d,Don't support hardware blt shrink and strech\r\n", m_port.load());
    return false;
}

// Cuts a screen rectangle to the visible area and tells whether enough is left to draw. For a
// monitor spanning 1920 to 3840, a window from 1800 to 2200 is cut to 1920..2200 and stored as
// 0..280, relative to the monitor. screenDest adds the offset back for the device calls.
bool CDDrawDisplay::clipToMonitor(const MorvikRect& screen, MorvikRect& dest)
{
    dest = screen;
    if (!positive(m_monitor)) {
        dest.left = std::max(dest.left, 0);
        dest.top = std::max(dest.top, 0);
        dest.right = std::min(dest.right, m_screenWidth);
        dest.bottom = std::min(dest.bottom, m_screenHeight);
    } else {
        // Clamped into the monitor (a rectangle beyond its right or bottom
        // edge collapses onto it), then relative to the monitor.
        const MorvikRect& m = m_monitor;
        dest.left = std::clamp(dest.left, m.left, m.right);
        dest.top = std::clamp(dest.top, m.top, m.bottom);
        dest.right = std::clamp(dest.right, m.left, m.right);
        dest.bottom = std::clamp(dest.bottom, m.top, m.bottom);
        dest.left -= m.left;
        dest.right -= m.left;
        dest.top -= m.top;
        dest.bottom -= m.top;
    }
    return dest.right - dest.left >= kMinShown && dest.bottom - dest.top >= kMinShown;
}

bool CDDrawDisplay::computeRects()
{
    MorvikRect client{};
    if (!hostClientRect(m_window.load(), client))
        return false;
    // Kept unclipped: chooseSurface compares the picture with the whole client area, not with its
    // visible part.
    m_clientRect = client;
    if (client.right - client.left < kMinShown || client.bottom - client.top < kMinShown)
        return false;
    return clipToMonitor(client, m_destRect);
}

MorvikRect CDDrawDisplay::screenDest() const
{
    const int32_t dx = positive(m_monitor) ? m_monitor.left : 0;
    const int32_t dy = positive(m_monitor) ? m_monitor.top : 0;
    return {m_destRect.left + dx, m_destRect.top + dy, m_destRect.right + dx, m_destRect.bottom + dy};
}

// Picks the size and format of the surface to fill. The YUV branch keeps the picture's size, or
// halves it for display type 2, and leaves scaling to the device. The RGB branch matches the
// screen's depth and leaves to the device only the scaling it can do.
CDDrawDisplay::Choice CDDrawDisplay::chooseSurface(int32_t width, int32_t height, int32_t extra)
{
    Choice c;
    if ((m_hwYuvBlt || m_overlayMode.load()) && !m_colorAdjust) {
        c.width = width;
        c.height = height;
        if (m_displayType.load() == 2) {
            if (height > kQuarterMinHeight) {
                c.width = int32_t(uint32_t(width) / 2);
                c.height = int32_t(uint32_t(height) / 2);
            } else {
                // Stored, not just used for this picture: after one low picture, later tall ones
                // are shown at full size until SetDisplayType asks for type 2 again.
                m_displayType.store(1);
            }
        }
        c.code = m_yv12Capable && m_displayType.load() == 1 ? kSurfaceYv12 : kSurfaceUyvy;
        c.extra = extra;
        return c;
    }
    const int32_t clientW = m_clientRect.right - m_clientRect.left;
    const int32_t clientH = m_clientRect.bottom - m_clientRect.top;
    const uint32_t caps = m_hardwareCaps;
    // One missing ability on one axis makes both axes client-sized, and scaleAndConvert does the
    // scaling. Without horizontal shrinking, a 704 x 576 picture in a 320 x 600 client area gets a
    // 320 x 600 surface.
    const bool clientSized = (!(caps & kHwShrinkX) && clientW < width) || (!(caps & kHwShrinkY) && clientH < height) ||
                             (!(caps & kHwStretchX) && clientW > width) || (!(caps & kHwStretchY) && clientH > height);
    c.width = clientSized ? clientW : width;
    c.height = clientSized ? clientH : height;
    switch (m_screenBits) {
    case 16:
        c.code = kSurfaceRgb565;
        c.extra = 4;
        break;
    case 24:
        c.code = kSurfaceRgb24;
        c.extra = 6;
        break;
    case 32:
        c.code = kSurfaceRgb32;
        c.extra = 8;
        break;
    default:
        trace("PORT:%02d,Not support!\r\n", m_port.load());
        break;
    }
    return c;
}

// Makes m_target a surface that fits the choice and keeps the present one while size and code are
// unchanged. An overlay that cannot be created switches overlay mode off for later pictures too,
// and the same choice is then tried off-screen.
bool CDDrawDisplay::ensureSurface(const Choice& c)
{
    // An extra of 0 refuses the choice, whether it came from the caller of Display or from a
    // screen depth with no RGB format.
    if (c.extra == 0)
        return false;
    const bool same = m_surface.width == c.width && m_surface.height == c.height && m_surface.code == c.code;
    if (m_overlayMode.load()) {
        if (m_overlay && same)
            return true;
        releaseSurfaces();
        if (createOverlay(c)) {
            m_surface = {c.width, c.height, c.code};
            m_target = m_flipMode.load() ? m_overlayOffback.get() : m_overlay.get();
            return true;
        }
        m_overlayMode.store(0);
    }
    if (m_offscreen && same)
        return true;
    releaseSurfaces();
    if (!createOffscreen(c))
        return false;
    m_surface = {c.width, c.height, c.code};
    m_target = m_offscreen.get();
    return true;
}

bool CDDrawDisplay::createOffscreen(const Choice& c)
{
    const int32_t port = m_port.load();
    const int32_t format = formatOfCode(c.code);
    // The clipper, bound to the window: where the primary's blits may draw.
    m_clipperWindow = m_window.load();
    int32_t r = kDdOk;
    // The surface is asked for in video memory only when the hardware blits YUV; otherwise the
    // processor writes the RGB rows into system memory.
    m_offscreen = m_device->createSurface({SurfaceKind::eOffscreen, c.width, c.height, format, m_hwYuvBlt, false}, r);
    if (!m_offscreen) {
        trace("PORT:%02d,Create offscreen[w:%d,h:%d,f:%d] fail:%s\r\n", port, c.width, c.height, format,
              DisplayResultText(r));
        m_clipperWindow = 0;
        return false;
    }
    trace("PORT:%02d,Create offscreen[w:%d,h:%d,f:%d] Ok\r\n", port, c.width, c.height, format);
    // A trial lock proves that the surface can be written and gives the pitch that copyToSurface
    // and convertIntoSurface use later.
    if (!m_offscreen->lock().buffer) {
        trace("PORT:%02d,OffScreen Lock fail:%s\r\n", port, DisplayResultText(kDdSurfaceLost));
        m_offscreen.reset();
        m_clipperWindow = 0;
        return false;
    }
    m_surfacePitch = m_offscreen->pitch();
    m_offscreen->unlock();
    return true;
}

// Creates the overlay, sets its colour key and, in flip mode, adds an off-screen surface that
// receives the pictures. m_surfacePitch has to belong to the surface that is filled: the overlay
// itself without flipping, the off-screen one with it. Each failure drops what was made, so no
// partly built overlay remains.
bool CDDrawDisplay::createOverlay(const Choice& c)
{
    const int32_t port = m_port.load();
    const int32_t format = formatOfCode(c.code);
    const bool flip = m_flipMode.load();
    int32_t r = kDdOk;
    m_overlay = m_device->createSurface({SurfaceKind::eOverlay, c.width, c.height, format, true, flip}, r);
    if (!m_overlay)
        return false;
    if (!flip) {
        if (!m_overlay->lock().buffer) {
            trace("PORT:%02d,Overlay Lock fail:%s\r\n", port, DisplayResultText(kDdSurfaceLost));
            m_overlay.reset();
            return false;
        }
        m_surfacePitch = m_overlay->pitch();
        m_overlay->unlock();
    }
    r = m_device->setOverlayKey(m_device->matchColor(m_colorKey.load()));
    if (r != kDdOk) {
        trace("PORT:%02d,Overlay GetSurfaceDesc fail:%s\r\n", port, DisplayResultText(r));
        m_overlay.reset();
        return false;
    }
    if (!flip)
        return true;
    if (!m_overlay->backBuffer()) {
        trace("PORT=%d, OverlayBackBuffer GetAttachedSurface FAILED: %s!\n", port, DisplayResultText(kDdGeneric));
        m_overlay.reset();
        return false;
    }
    m_overlayOffback = m_device->createSurface({SurfaceKind::eOffscreen, c.width, c.height, format, true, false}, r);
    if (!m_overlayOffback) {
        trace("PORT:%02d,Create m_pOverlayOffback[w:%d,h:%d,f:%d] fail:%s\r\n", port, c.width, c.height, format,
              DisplayResultText(r));
        m_overlay.reset();
        return false;
    }
    if (!m_overlayOffback->lock().buffer) {
        trace("PORT:%02d,m_pOverlayOffback Lock fail:%s\r\n", port, DisplayResultText(kDdSurfaceLost));
        m_overlayOffback.reset();
        m_overlay.reset();
        return false;
    }
    m_surfacePitch = m_overlayOffback->pitch();
    m_overlayOffback->unlock();
    return true;
}

int32_t CDDrawDisplay::Display(const uint8_t* data, int32_t size, int32_t width, int32_t height, int32_t kind,
                               int32_t extra, const RegionLook& look, const MorvikRect* visible)
{
    // The picture must hold what its sizes promise before anything reads it.
    if (!data || kind != kPictureKindYv12 || width <= 0 || height <= 0 || (width | height) & 1 ||
        int64_t(size) < int64_t(width) * height * 3 / 2)
        return 0;
    TimedLock lock(m_lock);
    if (!lock || !m_initialised.load())
        return 0;
    try {
        return displayLocked(data, width, height, extra, look, visible);
    } catch (...) {
        // A picture that cannot be converted or shown (no memory) is dropped.
        trace("PORT:%02d,FillBackSurface Memory access error!\r\n", m_port.load());
        return 0;
    }
}

int32_t CDDrawDisplay::displayLocked(const uint8_t* data, int32_t width, int32_t height, int32_t extra,
                                     const RegionLook& look, const MorvikRect* visible)
{
    m_pictureWidth = width;
    m_pictureHeight = height;
    // An empty visible rectangle is stored as none, so the whole picture is shown.
    m_visible = visible && positive(*visible) ? *visible : MorvikRect{};
    if (!computeRects())
        return 0;
    // Worked out before chooseSurface runs, since an enabled adjustment forces the RGB branch.
    m_colorAdjust = ColorAdjustFromExport(look.colorValues[0], look.colorValues[1], look.colorValues[2],
                                          look.colorValues[3])
                        .enabled;
    const bool overlayWanted = m_overlayMode.load();
    if (!ensureSurface(chooseSurface(width, height, extra))) {
        // An overlay that could not be made: this picture goes off-screen.
        if (!overlayWanted || m_overlayMode.load() || !ensureSurface(chooseSurface(width, height, extra)))
            return 0;
    }
    if (!fillSurface(data, width, height, look))
        return 0;
    return present(look) ? 1 : 0;
}

// Presents the surface as it was last filled, without new picture data. The rectangles are
// computed again because the window may have moved or changed size since then.
int32_t CDDrawDisplay::Refresh(const RegionLook& look)
{
    TimedLock lock(m_lock);
    if (!lock || !m_initialised.load() || !m_target || !computeRects())
        return 0;
    try {
        return present(look) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Writes the picture to m_target in the format of the surface. A YUV surface takes the whole
// picture and the region is cut when presenting; on the RGB path scaleAndConvert cuts it here.
bool CDDrawDisplay::fillSurface(const uint8_t* data, int32_t width, int32_t height, const RegionLook& look)
{
    const int32_t sw = m_surface.width, sh = m_surface.height;
    const size_t luma = size_t(width) * size_t(height);
    const uint8_t* y = data;
    // The V plane comes before U, each a quarter of the luma size: for 352 x 288, V starts at byte
    // 101376 and U at 126720.
    const uint8_t* v = y + luma;
    const uint8_t* u = v + luma / 4;
    switch (m_surface.code) {
    case kSurfaceUyvy: {
        std::vector<uint8_t> packed(size_t(sw) * 2 * size_t(sh));
        bool ok = false;
        if (sw == width && sh == height)
            ok = ConvertYV12ToUYVY(y, u, v, packed.data(), sw * 2, sw, sh);
        else if (sw * 2 == width && sh * 2 == height)
            ok = ConvertYV12ToUYVYHalf(y, u, v, packed.data(), sw, sh);
        return ok && copyToSurface(packed.data(), kSurfaceUyvy, sw * 2, sh);
    }
    case kSurfaceYv12:
        if (sw != width || sh != height)
            return false;
        return copyToSurface(data, kSurfaceYv12, sw, sh);
    case kSurfaceRgb565:
    case kSurfaceRgb24:
    case kSurfaceRgb32: {
        MorvikRect region{};
        // The short way: with equal sizes, no region and no colour change the conversion writes
        // straight into the surface, which saves the intermediate buffers.
        if (m_surface.code == kSurfaceRgb32 && m_screenBits == 32 && sw == width && sh == height && !m_colorAdjust &&
            !GetRegion(region) && !positive(m_visible))
            return convertIntoSurface(y, u, v);
        m_rgb.resize(luma * 4);
        if (!ConvertYV12ToRGB32(y, u, v, m_rgb.data(), width * 4, width, height)) {
            trace("PORT:%02d,FillBackSurface Memory access error!\r\n", m_port.load());
            return false;
        }
        // Adjusted at the picture's own size, before any cutting or scaling.
        if (m_colorAdjust) {
            const ColorAdjust adjust = ColorAdjustFromExport(look.colorValues[0], look.colorValues[1],
                                                             look.colorValues[2], look.colorValues[3]);
            ApplyColorAdjust(adjust, *m_adjuster, m_rgb.data(), width, height, width * 4);
        }
        int32_t rowBytes = 0;
        const uint8_t* rows = scaleAndConvert(m_rgb.data(), rowBytes);
        return rows && copyToSurface(rows, m_surface.code, rowBytes, sh);
    }
    default:
        return false;
    }
}

// Cuts, scales and converts the RGB32 picture to rows the surface can take. The result points into
// the caller's buffer or into m_scaleBuffer or m_convertBuffer, so it has to be copied before the
// next picture reuses them. Null means the picture cannot be shown in this format.
const uint8_t* CDDrawDisplay::scaleAndConvert(const uint8_t* rgb, int32_t& rowBytes)
{
    const int32_t sw = m_surface.width, sh = m_surface.height;
    const int32_t pw = m_pictureWidth, ph = m_pictureHeight;
    MorvikRect region{};
    // A region that is set wins over the visible rectangle. GetRegion overwrites `region` even
    // when it returns false, which is why m_visible is assigned after it.
    const bool haveRegion = GetRegion(region) || (region = m_visible, positive(region));
    const uint8_t* picture = rgb;
    if (sw != pw || sh != ph || haveRegion) {
        m_scaleBuffer.resize(size_t(sw) * size_t(sh) * 4);
        // A region that reaches past the right or bottom edge of the picture is ignored and the
        // whole picture is scaled; copying its rows would read beyond the picture.
        const bool insidePicture = haveRegion && region.right <= pw && region.bottom <= ph;
        bool ok = false;
        if (insidePicture) {
            const int32_t cw = region.right - region.left, ch = region.bottom - region.top;
            // The cut rows are packed without gaps, because ScaleRGB32 is given only a width and a
            // height and no row length.
            m_cut.resize(size_t(cw) * size_t(ch) * 4);
            for (int32_t row = 0; row < ch; ++row)
                std::memcpy(m_cut.data() + size_t(row) * size_t(cw) * 4,
                            rgb + (size_t(region.top + row) * size_t(pw) + size_t(region.left)) * 4, size_t(cw) * 4);
            ok = ScaleRGB32(m_cut.data(), cw, ch, m_scaleBuffer.data(), sw, sh);
        } else {
            ok = ScaleRGB32(rgb, pw, ph, m_scaleBuffer.data(), sw, sh);
        }
        if (!ok)
            return nullptr;
        picture = m_scaleBuffer.data();
    }
    switch (m_screenBits) {
    case 32:
        rowBytes = sw * 4;
        return picture;
    case 16:
        if (m_screenFormat.load() == kFormatRgb555)
            return nullptr; // the RGB path converts to RGB565 only
        rowBytes = sw * 2;
        m_convertBuffer.resize(size_t(rowBytes) * size_t(sh));
        return ConvertRGB32ToRGB565(picture, sw * 4, m_convertBuffer.data(), rowBytes, sw, sh)
                   ? m_convertBuffer.data()
                   : nullptr;
    case 24:
        rowBytes = sw * 3;
        m_convertBuffer.resize(size_t(rowBytes) * size_t(sh));
        return ConvertRGB32ToRGB24(picture, sw * 4, m_convertBuffer.data(), rowBytes, sw, sh)
                   ? m_convertBuffer.data()
                   : nullptr;
    default:
        return nullptr;
    }
}

// Copies rows to the locked target, whose pitch may be larger than a row. For YV12, `rows` and
// `rowBytes` describe the luma plane and the chroma follows from them.
bool CDDrawDisplay::copyToSurface(const uint8_t* buffer, int32_t code, int32_t rowBytes, int32_t rows)
{
    const int32_t port = m_port.load();
    CMemorySurface* target = m_target;
    if (!target)
        return false;
    const OutputSurfaceDesc d = target->lock();
    if (!d.buffer) {
        trace("PORT:%02d,!!!!!BACK Surface Lock fail:%s\r\n", port, DisplayResultText(kDdSurfaceLost));
        RestoreSurfaces();
        return false;
    }
    const size_t pitch = size_t(m_surfacePitch);
    // YV12 needs half as much again for its chroma: a pitch of 384 and 288 rows come to 110592 +
    // 55296 bytes.
    const size_t need = code == kSurfaceYv12 ? pitch * size_t(rows) + pitch / 2 * size_t(rows) : pitch * size_t(rows);
    if (size_t(rowBytes) > pitch || target->pixels().size() < need) {
        trace("PORT:%02d,FillBackBuf Access error!\r\n", port);
        target->unlock();
        return true;
    }
    for (int32_t i = 0; i < rows; ++i) {
        // A surface can be lost between rows. It is unlocked before the restore, and the picture
        // is given up rather than finished.
        if (target->isLost()) {
            target->unlock();
            RestoreSurfaces();
            return false;
        }
        std::memcpy(d.buffer + pitch * size_t(i), buffer + size_t(rowBytes) * size_t(i), size_t(rowBytes));
    }
    if (code == kSurfaceYv12) {
        // The chroma rows: V, then U, at half the pitch.
        const uint8_t* chroma = buffer + size_t(rowBytes) * size_t(rows);
        // V and U have rows / 2 half-width rows each, so one loop over `rows` copies both. With
        // 288 rows, j = 0 to 143 is V and 144 to 287 is U; at a pitch of 384 each row starts 192
        // bytes after the last.
        for (int32_t j = 0; j < rows; ++j)
            std::memcpy(d.buffer + size_t(rows) * pitch + pitch * size_t(j) / 2,
                        chroma + size_t(rowBytes / 2) * size_t(j), size_t(rowBytes / 2));
    }
    target->unlock();
    return true;
}

bool CDDrawDisplay::convertIntoSurface(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    const int32_t port = m_port.load();
    const int32_t w = m_surface.width, h = m_surface.height;
    CMemorySurface* target = m_target;
    if (!target)
        return false;
    const OutputSurfaceDesc d = target->lock();
    if (!d.buffer) {
        trace("PORT:%02d,!!!!!BACK Surface Lock fail:%s\r\n", port, DisplayResultText(kDdSurfaceLost));
        RestoreSurfaces();
        return false;
    }
    const size_t pitch = size_t(m_surfacePitch);
    if (size_t(w) * 4 > pitch || target->pixels().size() < pitch * size_t(h)) {
        trace("PORT:%02d,FillBackBuf Access error!\r\n", port);
        target->unlock();
        return true;
    }
    // The pitch is passed as the row length, so the conversion steps over the padding at the end
    // of each surface row.
    const bool converted = ConvertYV12ToRGB32(y, u, v, d.buffer, int32_t(pitch), w, h);
    if (!converted)
        trace("PORT:%02d,FillBackSurface Memory access error!\r\n", port);
    if (target->isLost()) {
        target->unlock();
        RestoreSurfaces();
        return false;
    }
    target->unlock();
    return converted;
}

// Gives the part of the surface to present, or the whole surface when no usable region is left.
MorvikRect CDDrawDisplay::sourceRect(bool useRegion)
{
    const MorvikRect whole{0, 0, m_surface.width, m_surface.height};
    MorvikRect r{};
    if (!useRegion || (!GetRegion(r) && !positive(r = m_visible)) || m_pictureWidth <= 0 || m_pictureHeight <= 0)
        return whole;
    // Picture coordinates to those of the surface (a halved surface of
    // display type 2 holds the picture at half size).
    MorvikRect s{int32_t(int64_t(r.left) * whole.right / m_pictureWidth),
                 int32_t(int64_t(r.top) * whole.bottom / m_pictureHeight),
                 int32_t(int64_t(r.right) * whole.right / m_pictureWidth),
                 int32_t(int64_t(r.bottom) * whole.bottom / m_pictureHeight)};
    // Even edges keep the two pixels that share a chroma sample together. With a 704-wide picture
    // on a 352-wide surface, a region from 102 to 302 maps to 51..151 and becomes 50..150.
    s.left &= ~1;
    s.top &= ~1;
    s.right = std::min(s.right, whole.right) & ~1;
    s.bottom = std::min(s.bottom, whole.bottom) & ~1;
    return positive(s) ? s : whole;
}

bool CDDrawDisplay::present(const RegionLook& look)
{
    return m_overlayMode.load() ? presentOverlay(look) : presentBlt(look);
}

bool CDDrawDisplay::presentBlt(const RegionLook& look)
{
    const int32_t port = m_port.load();
    if (!m_primary || !m_offscreen)
        return false;
    // The region applies here only to a YUV surface. On the RGB path it was already cut while
    // filling, and a second cut would enlarge the picture twice.
    const MorvikRect src = sourceRect(!m_colorAdjust && m_hwYuvBlt);
    const MorvikRect dest = screenDest();
    const uint64_t window = m_clipperWindow;
    int32_t r = kDdOk;
    if (!look.draw) {
        r = m_device->blitToPrimary(*m_primary, *m_offscreen, src, window, dest, nullptr);
    } else {
        // The draw callback gets a temporary surface of the window's size, so it draws in window
        // pixels and its work reaches the screen in one blit together with the picture.
        const int32_t w = dest.right - dest.left, h = dest.bottom - dest.top;
        SurfaceRequest temp{SurfaceKind::eTemporary, w, h, kFormatRgb32, true, false};
        int32_t made = kDdOk;
        std::unique_ptr<CMemorySurface> surface = m_device->createSurface(temp, made);
        if (!surface) {
            // Video memory may be full, so system memory is tried next. If that fails too, the
            // picture is shown without the callback's drawing.
            temp.videoMemory = false;
            surface = m_device->createSurface(temp, made);
        }
        if (!surface) {
            trace("PORT:%02d,Create temp offscreen[w:%d,h:%d,f:%d] fail:%s\r\n", port, w, h, int32_t(kFormatRgb32),
                  DisplayResultText(made));
            r = m_device->blitToPrimary(*m_primary, *m_offscreen, src, window, dest, nullptr);
        } else {
            const MorvikRect all{0, 0, w, h};
            r = m_device->blit(*m_offscreen, src, *surface, all);
            if (r == kDdOk) {
                const OutputSurfaceDesc d = surface->lock();
                if (d.buffer) {
                    const MorvikDrawTarget target{d.buffer, w, h, d.pitch};
                    look.draw(look.port, &target, look.drawUser);
                }
                surface->unlock();
                r = m_device->blitToPrimary(*m_primary, *surface, all, window, dest, nullptr);
            }
        }
    }
    if (r == kDdOk)
        return true;
    trace("PORT:%02d,Blt fail:%s\r\n", port, DisplayResultText(r));
    // Restoring prepares the surfaces for a later picture; this one still counts as not shown.
    if (r == kDdSurfaceLost)
        RestoreSurfaces();
    return false;
}

bool CDDrawDisplay::presentOverlay(const RegionLook& look)
{
    const int32_t port = m_port.load();
    if (!m_overlay || !m_primary)
        return false;
    const MorvikRect src = sourceRect(true);
    if (m_flipMode.load() && m_overlayOffback && m_overlay->backBuffer()) {
        // The back buffer has the size of the off-screen surface, so the same rectangle serves as
        // source and destination. The flip then brings the finished picture to the front in one
        // step.
        int32_t r = m_device->blit(*m_overlayOffback, src, *m_overlay->backBuffer(), src);
        if (r != kDdOk) {
            trace("PORT:%02d,overlay BLT fail:%s\r\n", port, DisplayResultText(r));
            return false;
        }
        r = m_overlay->flip();
        if (r != kDdOk) {
            trace("PORT:%02d,overlay FLIP fail:%s\r\n", port, DisplayResultText(r));
            return false;
        }
    }
    DrawHook draw;
    // The hook holds `look` by reference, so it must not be kept beyond this updateOverlay call.
    if (look.draw)
        draw = [&look](const MorvikDrawTarget& target) { look.draw(look.port, &target, look.drawUser); };
    const int32_t r = m_device->updateOverlay(*m_primary, *m_overlay, src, m_window.load(), screenDest(), draw);
    if (r != kDdOk) {
        trace("PORT:%02d,Update overlay fail:%s\r\n", port, DisplayResultText(r));
        return false;
    }
    return true;
}

// Restores the surfaces that are lost and stops at the first that cannot be. It takes no lock
// itself, because copyToSurface, convertIntoSurface and presentBlt call it with m_lock already
// held.
int32_t CDDrawDisplay::RestoreSurfaces()
{
    if (!m_initialised.load())
        return 0;
    for (CMemorySurface* s : {m_primary.get(), m_offscreen.get(), m_overlay.get(), m_overlayOffback.get()}) {
        if (s && s->isLost() && s->restore() != kDdOk)
            return 0;
    }
    return 1;
}

uint32_t CDDrawDisplay::ColorMatch(uint32_t colorRef)
{
    TimedLock lock(m_lock);
    if (!lock || !m_device)
        return 0;
    return m_device->matchColor(colorRef);
}

int32_t CDDrawDisplay::SetDevice(int32_t index)
{
    if (index < 0 || index >= displayDeviceEntries())
        return 0;
    // Kept even when nothing is initialised, so the next Init opens this device. A running display
    // is released first, since Init refuses one that is still initialised, and comes back with the
    // same window and port.
    m_deviceIndex.store(index);
    if (m_initialised.load()) {
        Release();
        return Init(m_window.load(), m_port.load());
    }
    return 1;
}

// Null clears the region, and a negative edge is refused while the old region stays. An empty or
// reversed rectangle is accepted, but GetRegion then reports that no region is set.
int32_t CDDrawDisplay::SetRegion(const MorvikRect* rect)
{
    // A separate lock lets the region change while a picture is being shown. The display code
    // takes it while holding m_lock, so m_lock must not be requested with this one held.
    std::lock_guard lock(m_regionLock);
    if (!rect) {
        m_region = {};
        return 1;
    }
    if (rect->left < 0 || rect->top < 0 || rect->right < 0 || rect->bottom < 0)
        return 0;
    m_region = *rect;
    return 1;
}

bool CDDrawDisplay::GetRegion(MorvikRect& rect)
{
    std::lock_guard lock(m_regionLock);
    rect = m_region;
    return positive(rect);
}

// Takes effect at the next Display, when ensureSurface finds no surface of the wanted kind and
// makes one. Until then Refresh returns 0 after a change of mode, as present looks for a surface
// that does not exist yet.
int32_t CDDrawDisplay::SetOverlayMode(int32_t on)
{
    TimedLock lock(m_lock);
    m_overlayMode.store(on ? 1 : 0);
    return 1;
}

int32_t CDDrawDisplay::SetFlipMode(int32_t on)
{
    TimedLock lock(m_lock);
    m_flipMode.store(on ? 1 : 0);
    return 1;
}

// Used by chooseSurface for the next picture: 2 halves tall pictures and 1 allows YV12, while any
// other value gives full-size UYVY on the YUV path.
int32_t CDDrawDisplay::SetDisplayType(int32_t type)
{
    TimedLock lock(m_lock);
    m_displayType.store(type);
    return 1;
}

// The caller gets a copy. Empty parameters mean either that no surface exists or that the lock was
// not free in time.
CDDrawDisplay::SurfaceParams CDDrawDisplay::CurrentSurface()
{
    TimedLock lock(m_lock);
    return lock ? m_surface : SurfaceParams{};
}

} // namespace morvik
