// The drawing device of a display object: memory surfaces in the pixel
// formats of the display format table, blits that convert and scale between
// them, and the primary surface, whose blits reach the window through the
// display host. The memory device reports blitting alone and makes no
// overlays and no FourCC surfaces; a device of another kind (a test device)
// derives from it and reports more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "morvik/Morvik.h"
#include "platform/display/GraphicOutput.h"

namespace morvik {

// Index into the display format table.
enum PixelFormatIndex : int32_t {
    kFormatRgb555 = 0,
    kFormatRgb565 = 1,
    kFormatUyvy = 2,
    kFormatYv12 = 3,
    kFormatYuy2 = 4,
    kFormatYuv9 = 5,
    kFormatRgb32 = 6,
    kFormatRgb24 = 7,
};

// Hardware capability bits, as the capability export reports them.
inline constexpr uint32_t kHwBlit = 0x002;
inline constexpr uint32_t kHwFourccBlit = 0x004;
inline constexpr uint32_t kHwShrinkX = 0x008;
inline constexpr uint32_t kHwShrinkY = 0x010;
inline constexpr uint32_t kHwStretchX = 0x020;
inline constexpr uint32_t kHwStretchY = 0x040;

inline constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFourccUyvy = fourcc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kFourccYv12 = fourcc('Y', 'V', '1', '2');

// Result codes of the device, with the text of each (DisplayResultText).
inline constexpr int32_t kDdOk = 0;
inline constexpr int32_t kDdSurfaceLost = int32_t(0x887601C2u);
inline constexpr int32_t kDdOutOfMemory = int32_t(0x8007000Eu);
inline constexpr int32_t kDdNoOverlayHardware = int32_t(0x88760104u);
inline constexpr int32_t kDdNoColorKey = int32_t(0x887600D7u);
inline constexpr int32_t kDdUnsupported = int32_t(0x80004001u);
inline constexpr int32_t kDdGeneric = int32_t(0x80004005u);
inline constexpr int32_t kDdInvalidParams = int32_t(0x80070057u);
const char* DisplayResultText(int32_t code);

enum class SurfaceKind { ePrimary, eOffscreen, eOverlay, eTemporary };

struct SurfaceRequest {
    SurfaceKind kind = SurfaceKind::eOffscreen;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = kFormatRgb32;
    bool videoMemory = false;
    bool flipping = false; // an overlay with one attached back buffer
};

// One surface: rows of pixels at its pitch (YV12: the Y rows, then V and U
// rows at half the pitch). A lost surface refuses locks and blits until it
// is restored.
class CMemorySurface {
public:
    CMemorySurface(const SurfaceRequest& request, int32_t pitch);
    virtual ~CMemorySurface() = default;
    CMemorySurface(const CMemorySurface&) = delete;
    CMemorySurface& operator=(const CMemorySurface&) = delete;
    const SurfaceRequest& request() const { return m_request; }
    int32_t width() const { return m_request.width; }
    int32_t height() const { return m_request.height; }
    int32_t format() const { return m_request.format; }
    int32_t pitch() const { return m_pitch; }
    // The pixels as locked; the buffer is null for a lost surface.
    OutputSurfaceDesc lock();
    void unlock() {}
    bool isLost() const { return m_lost; }
    void markLost() { m_lost = true; }
    // Clears the loss (of the back buffer too); the pixels are undefined
    // afterwards (black here).
    int32_t restore();
    // The attached back buffer of a flipping overlay; null otherwise.
    CMemorySurface* backBuffer() { return m_back.get(); }
    // Swaps the pixels with the back buffer.
    int32_t flip();
    const std::vector<uint8_t>& pixels() const { return m_pixels; }

private:
    SurfaceRequest m_request;
    int32_t m_pitch;
    bool m_lost = false;
    std::vector<uint8_t> m_pixels;
    std::unique_ptr<CMemorySurface> m_back;
};

// The screen mode of a device.
struct ScreenMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitCount = 32;
    uint32_t greenMask = 0x00FF00;
};

// Draws into a picture (RGB32) before it reaches the screen.
using DrawHook = std::function<void(const MorvikDrawTarget&)>;

class CSurfaceDevice {
public:
    explicit CSurfaceDevice(int32_t deviceIndex);
    virtual ~CSurfaceDevice();
    CSurfaceDevice(const CSurfaceDevice&) = delete;
    CSurfaceDevice& operator=(const CSurfaceDevice&) = delete;

    // Makes the device's drawing object; kDdOk or the failure.
    virtual int32_t open() { return kDdOk; }
    // Hardware capability bits (kHw*).
    virtual uint32_t hardwareCaps() const { return kHwBlit; }
    virtual std::vector<uint32_t> fourccCodes() const { return {}; }
    virtual ScreenMode screenMode() const;
    // Null with the reason in `result` when the device cannot make it.
    virtual std::unique_ptr<CMemorySurface> createSurface(const SurfaceRequest& request, int32_t& result);
    // Sets the destination overlay colour key on the primary surface.
    virtual int32_t setOverlayKey(uint32_t key);
    // A packed screen pixel of a colour 0x00BBGGRR.
    uint32_t matchColor(uint32_t colorRef) const;

    // Copies `srcRect` of a surface into `dstRect` of another, converting and
    // scaling into an RGB32 target; between surfaces of one format only at
    // the same size.
    int32_t blit(CMemorySurface& src, const MorvikRect& srcRect, CMemorySurface& dst, const MorvikRect& dstRect);
    // Blits `srcRect` of a surface onto the primary at `screenRect` (screen
    // coordinates): the picture, drawn on by `draw`, goes to the window.
    int32_t blitToPrimary(CMemorySurface& primary, CMemorySurface& src, const MorvikRect& srcRect, uint64_t window,
                          const MorvikRect& screenRect, const DrawHook& draw);
    // Shows the overlay's `srcRect` at `screenRect`, as blitToPrimary.
    virtual int32_t updateOverlay(CMemorySurface& primary, CMemorySurface& overlay, const MorvikRect& srcRect,
                                  uint64_t window, const MorvikRect& screenRect, const DrawHook& draw);

protected:
    int32_t deviceIndex() const { return m_deviceIndex; }
    // Row pitch of a new surface of the request.
    virtual int32_t pitchFor(const SurfaceRequest& request) const;

private:
    int32_t m_deviceIndex;
    std::vector<uint8_t> m_picture; // the picture on its way to the window
};

// Makes the device of a display object (the memory device unless a test has
// set a maker; null: the memory device).
using SurfaceDeviceMaker = std::function<std::unique_ptr<CSurfaceDevice>(int32_t deviceIndex)>;
std::unique_ptr<CSurfaceDevice> makeSurfaceDevice(int32_t deviceIndex);
void setSurfaceDeviceMaker(SurfaceDeviceMaker maker);

// Converts `rect` of a surface to RGB32 scaled to outWidth x outHeight
// (packed rows); false for a format it cannot read or a rect outside.
bool SurfaceToRgb32(const CMemorySurface& surface, const MorvikRect& rect, uint8_t* out, int32_t outWidth,
                    int32_t outHeight);

} // namespace morvik
