/*
 * Turns a YV12 picture into RGB32 and shows it in a window through the display host. present
 * crops, converts and colour-adjusts into m_rgb, then scaleAndPresent scales that into m_scaled,
 * lets the callback draw and presents. refresh repeats only the second half from the m_rgb kept by
 * the last present. The shown region is merely stored here under its own lock; present takes its
 * crop from the picture passed in.
 */
#include "morvik/port/RegionOutput.h"

#include <algorithm>
#include <cstring>

#include "morvik/output/HueSaturationAdjuster.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/Library.h"

namespace morvik {
namespace {

constexpr int32_t kMinClient = 10;

} // namespace

RegionOutput::RegionOutput() : m_adjuster(std::make_unique<HueSaturationAdjuster>()) {}

RegionOutput::~RegionOutput() = default;

bool RegionOutput::setRegion(const MorvikRect* rect)
{
    std::lock_guard lock(m_regionLock);
    if (!rect) {
        // The old coordinates stay in m_region, so region() still writes them out and only its
        // return value tells that none is set.
        m_haveRegion = false;
        return true;
    }
    if (rect->left < 0 || rect->top < 0 || rect->right < 0 || rect->bottom < 0)
        return false;
    m_region = *rect;
    m_haveRegion = true;
    return true;
}

bool RegionOutput::region(MorvikRect& rect)
{
    std::lock_guard lock(m_regionLock);
    rect = m_region;
    return m_haveRegion;
}

bool RegionOutput::present(uint64_t window, const RegionPicture& p, const RegionLook& look)
{
    // The picture: positive even sizes, and the bytes to hold them.
    if (!p.yv12 || p.width <= 0 || p.height <= 0 || (p.width | p.height) & 1 ||
        int64_t(p.size) < int64_t(p.width) * p.height * 3 / 2)
        return false;
    MorvikRect client{};
    if (!hostClientRect(window, client))
        return false;
    const int32_t outW = client.right - client.left;
    const int32_t outH = client.bottom - client.top;
    if (outW < kMinClient || outH < kMinClient)
        return false;
    MorvikRect src = p.source;
    if (src.right <= src.left || src.bottom <= src.top)
        src = {0, 0, p.width, p.height};
    // Chroma has half the resolution in both directions, so edges must be even to keep luma and
    // chroma aligned. They round down: left 5 becomes 4 and right 101 becomes 100. A source one
    // pixel wide can thus become empty and is refused below.
    src.left &= ~1;
    src.top &= ~1;
    src.right = std::min(src.right, p.width) & ~1;
    src.bottom = std::min(src.bottom, p.height) & ~1;
    const int32_t w = src.right - src.left;
    const int32_t h = src.bottom - src.top;
    if (w <= 0 || h <= 0 || src.left < 0 || src.top < 0)
        return false;

    // Taken only after the checks and the host query, and held through presenting, because the
    // buffers and the adjuster are shared.
    std::lock_guard lock(m_lock);
    // Crop into a packed YV12 picture: Y, then V, then U.
    const size_t luma = size_t(w) * size_t(h);
    m_crop.resize(luma * 3 / 2);
    const uint8_t* y = p.yv12;
    const uint8_t* v = y + size_t(p.width) * size_t(p.height);
    const uint8_t* u = v + size_t(p.width / 2) * size_t(p.height / 2);
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(m_crop.data() + size_t(row) * size_t(w), y + size_t(src.top + row) * size_t(p.width) + size_t(src.left),
                    size_t(w));
    uint8_t* cv = m_crop.data() + luma;
    uint8_t* cu = cv + luma / 4;
    for (int32_t row = 0; row < h / 2; ++row) {
        // Chroma rows are p.width / 2 bytes long, so offsets and sizes are halved. The same offset
        // serves the V and U planes.
        const size_t at = size_t(src.top / 2 + row) * size_t(p.width / 2) + size_t(src.left / 2);
        std::memcpy(cv + size_t(row) * size_t(w / 2), v + at, size_t(w / 2));
        std::memcpy(cu + size_t(row) * size_t(w / 2), u + at, size_t(w / 2));
    }
    m_rgb.resize(luma * 4);
    if (!ConvertYV12ToRGB32(m_crop.data(), cu, cv, m_rgb.data(), w * 4, w, h))
        return false;
    const ColorAdjust adjust =
        ColorAdjustFromExport(look.colorValues[0], look.colorValues[1], look.colorValues[2], look.colorValues[3]);
    if (adjust.enabled)
        ApplyColorAdjust(adjust, *m_adjuster, m_rgb.data(), w, h, w * 4);
    // Set only after conversion succeeded; refresh takes sizes above zero as the sign that there
    // is a picture to show.
    m_rgbWidth = w;
    m_rgbHeight = h;
    return scaleAndPresent(window, client, look);
}

bool RegionOutput::refresh(uint64_t window, const RegionLook& look)
{
    MorvikRect client{};
    if (!hostClientRect(window, client))
        return false;
    std::lock_guard lock(m_lock);
    if (m_rgbWidth <= 0 || m_rgbHeight <= 0)
        return false;
    // The colours are those of the last present, since the adjustment is already in m_rgb; of the
    // look, only the draw callback counts here.
    return scaleAndPresent(window, client, look);
}

bool RegionOutput::scaleAndPresent(uint64_t window, const MorvikRect& client, const RegionLook& look)
{
    const int32_t outW = client.right - client.left;
    const int32_t outH = client.bottom - client.top;
    if (outW < kMinClient || outH < kMinClient)
        return false;
    m_scaled.resize(size_t(outW) * size_t(outH) * 4);
    if (!ScaleRGB32(m_rgb.data(), m_rgbWidth, m_rgbHeight, m_scaled.data(), outW, outH))
        return false;
    // The callback draws on the scaled copy, so its marks do not pile up in m_rgb over repeated
    // refreshes. It runs with m_lock held and must not call present or refresh on this object.
    if (look.draw) {
        MorvikDrawTarget target{m_scaled.data(), outW, outH, outW * 4};
        look.draw(look.port, &target, look.drawUser);
    }
    return hostPresent(window, client, m_scaled.data(), outW, outH, outW * 4);
}

} // namespace morvik
