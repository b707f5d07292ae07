/*
 * Keeps display surfaces in plain memory and shows them in windows through the host. A caller gets
 * a surface from the device, fills the buffer that lock() describes, and blits it to another
 * surface or to the primary. The primary has no pixels of its own: a picture sent there is
 * converted to RGB32, scaled to the screen rectangle, offered to the draw hook and handed to
 * hostPresent. Blits refuse a lost surface until restore() is called, which also blanks it. A
 * replaceable maker decides which device class is created, with the memory device as the fallback.
 */
#include "morvik/port/play/SurfaceDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "morvik/output/PictureConvert.h"
#include "morvik/port/play/DisplayDevices.h"
#include "morvik/port/play/Library.h"

namespace morvik {
namespace {

// Screen size of the primary display when the host lists no screens: large
// enough that nothing is clipped.
constexpr int32_t kUnknownScreenSize = 32768;
// 67108864 pixels, for example 8192 x 8192. At 4 bytes a pixel even a surface one row high keeps
// its pitch within int32_t.
constexpr int64_t kMaxSurfacePixels = int64_t(1) << 26;

std::mutex g_makerLock; // guards g_maker
SurfaceDeviceMaker g_maker;

// YV12 counts its luma plane only; code that sizes or copies such a surface adds the chroma
// through chromaPlane. 0 marks an unknown format, which createSurface refuses.
int32_t bytesPerPixel(int32_t format)
{
    switch (format) {
    case kFormatRgb555:
    case kFormatRgb565:
    case kFormatUyvy:
    case kFormatYuy2:
        return 2;
    case kFormatRgb24:
        return 3;
    case kFormatRgb32:
        return 4;
    case kFormatYv12:
        return 1;
    default:
        return 0;
    }
}

// Both 16-bit layouts share one code, so a reader of the description tells them apart by the
// colour masks that lock() fills in.
int32_t graphicFormat(int32_t format)
{
    switch (format) {
    case kFormatRgb24:
        return kGraphicRgb24;
    case kFormatRgb555:
    case kFormatRgb565:
        return kGraphicRgb16;
    case kFormatUyvy:
        return kGraphicUyvy;
    case kFormatYuy2:
        return kGraphicYuy2;
    case kFormatYv12:
        return kGraphicYv12;
    default:
        return kGraphicRgb32;
    }
}

// Offset of a YV12 surface's chroma plane (0: V, 1: U; 2: the end), whose
// rows are half the pitch.
size_t chromaPlane(size_t pitch, int32_t height, int32_t plane)
{
    // The chroma row count is rounded up for odd heights: with pitch 16 and height 5, V starts at
    // 80, U at 80 + 8 * 3 = 104, and the surface ends at 128.
    return pitch * size_t(height) + size_t(plane) * (pitch / 2) * size_t((height + 1) / 2);
}

size_t surfaceBytes(int32_t format, int32_t pitch, int32_t height)
{
    return format == kFormatYv12 ? chromaPlane(size_t(pitch), height, 2) : size_t(pitch) * size_t(height);
}

uint8_t clamp255(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One pixel from video levels (ITU-R BT.601) to B, G, R, 0.
void yuvPixel(int32_t y, int32_t u, int32_t v, uint8_t* out)
{
    // The factors are scaled by 256, and the 128 added below rounds before the shift. Without
    // colour, y = 16 gives 0 and y = 235 gives (298 * 219 + 128) >> 8 = 255.
    const int32_t c = 298 * (y - 16);
    const int32_t d = u - 128;
    const int32_t e = v - 128;
    out[0] = clamp255((c + 516 * d + 128) >> 8);
    out[1] = clamp255((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp255((c + 409 * e + 128) >> 8);
    out[3] = 0;
}

// The top bits are repeated in the low ones so that the full range is reached: a 5-bit 31 becomes
// 248 | 7 = 255, where a plain shift would stop at 248.
void rgb16Pixel(uint16_t p, bool green6, uint8_t* out)
{
    const int32_t r = green6 ? (p >> 11) & 31 : (p >> 10) & 31;
    const int32_t g = green6 ? (p >> 5) & 63 : (p >> 5) & 31;
    const int32_t b = p & 31;
    out[0] = uint8_t(b << 3 | b >> 2);
    out[1] = green6 ? uint8_t(g << 2 | g >> 4) : uint8_t(g << 3 | g >> 2);
    out[2] = uint8_t(r << 3 | r >> 2);
    out[3] = 0;
}

// The rect of a surface as packed RGB32 rows.
bool readRgb32(const CMemorySurface& s, const MorvikRect& r, uint8_t* out)
{
    // The rect must lie inside the surface and out must hold width * height * 4 bytes;
    // SurfaceToRgb32 checks the rect before it calls this.
    const int32_t w = r.right - r.left;
    const uint8_t* base = s.pixels().data();
    const size_t pitch = size_t(s.pitch());
    for (int32_t row = r.top; row < r.bottom; ++row) {
        const uint8_t* line = base + size_t(row) * pitch;
        uint8_t* o = out + size_t(row - r.top) * size_t(w) * 4;
        switch (s.format()) {
        case kFormatRgb32:
            std::memcpy(o, line + size_t(r.left) * 4, size_t(w) * 4);
            break;
        case kFormatRgb24:
            for (int32_t x = r.left; x < r.right; ++x, o += 4) {
                std::memcpy(o, line + size_t(x) * 3, 3);
                o[3] = 0;
            }
            break;
        case kFormatRgb565:
        case kFormatRgb555:
            for (int32_t x = r.left; x < r.right; ++x, o += 4) {
                const uint8_t* p = line + size_t(x) * 2;
                // The value is put together from its bytes, low byte first, so the result does not
                // depend on the byte order of the machine.
                rgb16Pixel(uint16_t(p[0] | p[1] << 8), s.format() == kFormatRgb565, o);
            }
            break;
        case kFormatUyvy:
            for (int32_t x = r.left; x < r.right; ++x, o += 4) {
                // Two pixels share four bytes, U Y V Y. For x = 5 the pair starts at byte 8; U and
                // V come from bytes 8 and 10, and the luma from byte 11.
                const uint8_t* p = line + size_t(x & ~1) * 2;
                yuvPixel(p[x & 1 ? 3 : 1], p[0], p[2], o);
            }
            break;
        case kFormatYv12: {
            // One chroma sample serves a 2 x 2 block: the pixel at row 5, column 7 takes row 2,
            // column 3 of each plane.
            const uint8_t* v = base + chromaPlane(pitch, s.height(), 0) + size_t(row / 2) * (pitch / 2);
            const uint8_t* u = base + chromaPlane(pitch, s.height(), 1) + size_t(row / 2) * (pitch / 2);
            for (int32_t x = r.left; x < r.right; ++x, o += 4)
                yuvPixel(line[x], u[x / 2], v[x / 2], o);
            break;
        }
        // YUY2 ends here too, and the blits report the false result as kDdUnsupported.
        default:
            return false;
        }
    }
    return true;
}

// Right and bottom are exclusive, so a rect may end exactly at the surface's width and height. An
// empty or reversed one is refused, which lets the callers divide up rows without testing for zero
// sizes.
bool inside(const CMemorySurface& s, const MorvikRect& r)
{
    return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && r.right <= s.width() &&
           r.bottom <= s.height();
}

} // namespace

// Codes not listed get the last text, so the result is never null. The texts are literals and need
// no freeing.
const char* DisplayResultText(int32_t code)
{
    switch (code) {
    case kDdOk:
        return "No error.";
    case kDdSurfaceLost:
        return "Access to this surface is being refused because the surface memory is gone. The DirectDrawSurface "
               "object representing this surface should have Restore called on it.";
    case kDdOutOfMemory:
        return "DirectDraw does not have enough memory to perform the operation.";
    case kDdNoOverlayHardware:
        return "Operation could not be carried out because there is no overlay hardware present or available.";
    case kDdNoColorKey:
        return "Surface doesn't currently have a color key";
    case kDdUnsupported:
        return "Action not supported.";
    case kDdGeneric:
        return "Generic failure.";
    case kDdInvalidParams:
        return "One or more of the parameters passed to the function are incorrect.";
    default:
        return "Unrecognized error value.";
    }
}

CMemorySurface::CMemorySurface(const SurfaceRequest& request, int32_t pitch)
    : m_request(request), m_pitch(pitch), m_pixels(surfaceBytes(request.format, pitch, request.height))
{
    // The back surface has the same size, format and pitch, which flip() relies on when it swaps
    // the pixels. Clearing flipping on the copy keeps it from making a back surface of its own.
    if (request.flipping) {
        SurfaceRequest back = request;
        back.flipping = false;
        m_back = std::make_unique<CMemorySurface>(back, pitch);
    }
}

// A lost surface gives a description with no buffer filled in. Nothing is locked against other
// threads. A pointer kept over flip() follows the pixels, so afterwards it points into the back
// surface.
OutputSurfaceDesc CMemorySurface::lock()
{
    OutputSurfaceDesc d;
    if (m_lost)
        return d;
    d.buffer = m_pixels.data();
    d.width = width();
    d.height = height();
    d.pitch = m_pitch;
    d.lockedHeight = height();
    d.format = graphicFormat(format());
    d.isOverlay = m_request.kind == SurfaceKind::eOverlay;
    // Masks are set for the RGB formats only; for the YUV formats they keep their defaults.
    if (format() == kFormatRgb555) {
        d.redMask = 0x7C00;
        d.greenMask = 0x03E0;
        d.blueMask = 0x001F;
    } else if (format() == kFormatRgb565) {
        d.redMask = 0xF800;
        d.greenMask = 0x07E0;
        d.blueMask = 0x001F;
    } else if (format() == kFormatRgb24 || format() == kFormatRgb32) {
        d.redMask = 0xFF0000;
        d.greenMask = 0x00FF00;
        d.blueMask = 0x0000FF;
    }
    return d;
}

// The old picture does not come back: the memory is zeroed and must be drawn again. The back
// surface is restored along with it, since flip() needs both.
int32_t CMemorySurface::restore()
{
    m_lost = false;
    std::fill(m_pixels.begin(), m_pixels.end(), uint8_t(0));
    return m_back ? m_back->restore() : kDdOk;
}

int32_t CMemorySurface::flip()
{
    if (!m_back)
        return kDdInvalidParams;
    if (m_lost || m_back->m_lost)
        return kDdSurfaceLost;
    // Only the buffers change places, no pixel is copied. What was in front becomes the back
    // surface's content.
    m_pixels.swap(m_back->m_pixels);
    return kDdOk;
}

CSurfaceDevice::CSurfaceDevice(int32_t deviceIndex) : m_deviceIndex(deviceIndex) {}

CSurfaceDevice::~CSurfaceDevice() = default;

// Takes the size from the device's own monitor, then from the first screen the host lists, and
// last from the large fallback. Only width and height are set; the other fields keep the defaults
// of ScreenMode.
ScreenMode CSurfaceDevice::screenMode() const
{
    ScreenMode mode;
    mode.width = mode.height = kUnknownScreenSize;
    DisplayDevice d;
    if (m_deviceIndex >= 1 && displayDeviceAt(m_deviceIndex, d) && d.hasMonitor) {
        mode.width = d.monitorRect.right - d.monitorRect.left;
        mode.height = d.monitorRect.bottom - d.monitorRect.top;
        return mode;
    }
    MorvikScreen first{};
    if (listHostScreens(&first, 1) >= 1) {
        mode.width = first.monitorRect.right - first.monitorRect.left;
        mode.height = first.monitorRect.bottom - first.monitorRect.top;
    }
    return mode;
}

// For example, 101 pixels of RGB24 take 303 bytes and get a pitch of 304. The pitch is therefore
// even, and half of it is a whole chroma row in YV12.
int32_t CSurfaceDevice::pitchFor(const SurfaceRequest& r) const
{
    // Rows start on 16-byte boundaries.
    return (r.width * bytesPerPixel(r.format) + 15) & ~15;
}

// result is set on every path, and a null return comes with the reason in it.
std::unique_ptr<CMemorySurface> CSurfaceDevice::createSurface(const SurfaceRequest& r, int32_t& result)
{
    result = kDdOk;
    // Comes before the size checks, so a primary needs no valid size. Its pitch of 0 makes the
    // pixel buffer empty.
    if (r.kind == SurfaceKind::ePrimary)
        return std::make_unique<CMemorySurface>(r, 0);
    // The product is formed in 64 bits, as two large int32_t sizes could overflow before the
    // comparison.
    if (r.width <= 0 || r.height <= 0 || int64_t(r.width) * r.height > kMaxSurfacePixels ||
        bytesPerPixel(r.format) == 0) {
        result = kDdInvalidParams;
        return nullptr;
    }
    // Memory surfaces: no overlays, and 32-bit RGB is what this device shows.
    if (r.kind == SurfaceKind::eOverlay) {
        result = kDdNoOverlayHardware;
        return nullptr;
    }
    if (r.format == kFormatUyvy || r.format == kFormatYv12 || r.format == kFormatYuy2) {
        result = kDdUnsupported;
        return nullptr;
    }
    return std::make_unique<CMemorySurface>(r, pitchFor(r));
}

int32_t CSurfaceDevice::setOverlayKey(uint32_t)
{
    return kDdNoOverlayHardware;
}

// colorRef holds red in its lowest byte. Pure red, 0x0000FF, becomes 0xF800 with a 6-bit green
// mask, 0x7C00 on other 16-bit screens and 0xFF0000 on the rest.
uint32_t CSurfaceDevice::matchColor(uint32_t colorRef) const
{
    const uint32_t r = colorRef & 0xFF;
    const uint32_t g = (colorRef >> 8) & 0xFF;
    const uint32_t b = (colorRef >> 16) & 0xFF;
    const ScreenMode mode = screenMode();
    if (mode.bitCount == 16) {
        if (mode.greenMask == 0x07E0)
            return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    }
    return r << 16 | g << 8 | b;
}

int32_t CSurfaceDevice::blit(CMemorySurface& src, const MorvikRect& srcRect, CMemorySurface& dst,
                             const MorvikRect& dstRect)
{
    if (src.isLost() || dst.isLost())
        return kDdSurfaceLost;
    if (!inside(src, srcRect) || !inside(dst, dstRect))
        return kDdInvalidParams;
    const int32_t sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
    const int32_t dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
    // Equal format and size allow a plain row copy in any known format. Everything else goes
    // through RGB32 below and needs an RGB32 destination.
    if (src.format() == dst.format() && sw == dw && sh == dh) {
        const int32_t bpp = bytesPerPixel(src.format());
        const auto copyRows = [](const uint8_t* from, size_t fromPitch, uint8_t* to, size_t toPitch, int32_t rows,
                                 size_t rowBytes) {
            for (int32_t i = 0; i < rows; ++i)
                std::memcpy(to + size_t(i) * toPitch, from + size_t(i) * fromPitch, rowBytes);
        };
        const uint8_t* s = src.pixels().data();
        uint8_t* d = dst.lock().buffer;
        const size_t sp = size_t(src.pitch()), dp = size_t(dst.pitch());
        // For YV12 this copies the luma plane only, at one byte a pixel.
        copyRows(s + size_t(srcRect.top) * sp + size_t(srcRect.left) * size_t(bpp), sp,
                 d + size_t(dstRect.top) * dp + size_t(dstRect.left) * size_t(bpp), dp, sh, size_t(sw) * size_t(bpp));
        if (src.format() == kFormatYv12) {
            // Both chroma planes, at half size.
            for (int32_t plane = 0; plane < 2; ++plane) {
                const size_t sPlane = chromaPlane(sp, src.height(), plane);
                const size_t dPlane = chromaPlane(dp, dst.height(), plane);
                copyRows(s + sPlane + size_t(srcRect.top / 2) * (sp / 2) + size_t(srcRect.left / 2), sp / 2,
                         d + dPlane + size_t(dstRect.top / 2) * (dp / 2) + size_t(dstRect.left / 2), dp / 2, sh / 2,
                         size_t(sw / 2));
            }
        }
        dst.unlock();
        return kDdOk;
    }
    if (dst.format() != kFormatRgb32)
        return kDdUnsupported;
    // The whole picture is converted into a buffer of its own first, so a format that cannot be
    // read leaves the destination untouched.
    std::vector<uint8_t> scaled(size_t(dw) * size_t(dh) * 4);
    if (!SurfaceToRgb32(src, srcRect, scaled.data(), dw, dh))
        return kDdUnsupported;
    uint8_t* d = dst.lock().buffer;
    for (int32_t row = 0; row < dh; ++row)
        std::memcpy(d + size_t(dstRect.top + row) * size_t(dst.pitch()) + size_t(dstRect.left) * 4,
                    scaled.data() + size_t(row) * size_t(dw) * 4, size_t(dw) * 4);
    dst.unlock();
    return kDdOk;
}

// The primary only contributes its lost state; the pixels go straight to the window. srcRect is in
// surface pixels, and the size of screenRect decides the scaling.
int32_t CSurfaceDevice::blitToPrimary(CMemorySurface& primary, CMemorySurface& src, const MorvikRect& srcRect,
                                      uint64_t window, const MorvikRect& screenRect, const DrawHook& draw)
{
    if (primary.isLost() || src.isLost())
        return kDdSurfaceLost;
    const int32_t w = screenRect.right - screenRect.left, h = screenRect.bottom - screenRect.top;
    if (w <= 0 || h <= 0 || !inside(src, srcRect))
        return kDdInvalidParams;
    const bool sameSize = srcRect.right - srcRect.left == w && srcRect.bottom - srcRect.top == h;
    // A draw hook rules out this shortcut, because it would paint into the surface itself and its
    // marks would stay there. The pitch is passed on since rows may have padding.
    if (!draw && src.format() == kFormatRgb32 && sameSize) {
        // The surface's own rows go to the window.
        const uint8_t* at = src.pixels().data() + size_t(srcRect.top) * size_t(src.pitch()) + size_t(srcRect.left) * 4;
        return hostPresent(window, screenRect, at, w, h, src.pitch()) ? kDdOk : kDdGeneric;
    }
    // The buffer is a member so that its memory is reused from picture to picture. Calls on the
    // same device must therefore not overlap.
    m_picture.resize(size_t(w) * size_t(h) * 4);
    if (!SurfaceToRgb32(src, srcRect, m_picture.data(), w, h))
        return kDdUnsupported;
    // The hook runs after scaling, so what it draws appears at window size and is not stretched
    // with the picture.
    if (draw)
        draw(MorvikDrawTarget{m_picture.data(), w, h, w * 4});
    return hostPresent(window, screenRect, m_picture.data(), w, h, w * 4) ? kDdOk : kDdGeneric;
}

// The overlay is shown like any other surface, converted and presented once for each call, with no
// colour key applied.
int32_t CSurfaceDevice::updateOverlay(CMemorySurface& primary, CMemorySurface& overlay, const MorvikRect& srcRect,
                                      uint64_t window, const MorvikRect& screenRect, const DrawHook& draw)
{
    return blitToPrimary(primary, overlay, srcRect, window, screenRect, draw);
}

// out must hold outWidth * outHeight * 4 bytes. At equal size the rows are written there directly;
// otherwise they are packed at source size first and then scaled.
bool SurfaceToRgb32(const CMemorySurface& surface, const MorvikRect& rect, uint8_t* out, int32_t outWidth,
                    int32_t outHeight)
{
    if (!inside(surface, rect) || outWidth <= 0 || outHeight <= 0)
        return false;
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (w == outWidth && h == outHeight)
        return readRgb32(surface, rect, out);
    std::vector<uint8_t> packed(size_t(w) * size_t(h) * 4);
    return readRgb32(surface, rect, packed.data()) && ScaleRGB32(packed.data(), w, h, out, outWidth, outHeight);
}

std::unique_ptr<CSurfaceDevice> makeSurfaceDevice(int32_t deviceIndex)
{
    SurfaceDeviceMaker maker;
    {
        // The maker is copied under the lock but called outside it, so it may take its time or
        // call setSurfaceDeviceMaker without a deadlock.
        std::lock_guard lock(g_makerLock);
        maker = g_maker;
    }
    if (maker) {
        // A maker may return null to decline, and the memory device is used instead.
        if (auto device = maker(deviceIndex))
            return device;
    }
    return std::make_unique<CSurfaceDevice>(deviceIndex);
}

// Affects devices made from now on; existing ones stay as they are. An empty maker brings the
// memory device back.
void setSurfaceDeviceMaker(SurfaceDeviceMaker maker)
{
    std::lock_guard lock(g_makerLock);
    g_maker = std::move(maker);
}

} // namespace morvik
