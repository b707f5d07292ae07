/*
 * Sharpens planes in place by running DeblockPicture with nothing but the sharpening flag set. The
 * set-up stores the largest size and drops the old line buffer, so allocation must follow it
 * before a plane can be processed. Processing a picture sends Y and, when asked, U and V through
 * the same per-plane path and shared line buffer.
 */
#include "video/filters/PlaneDeblocker.h"

#include <utility>

#include "core/data/AlignedMemory.h"
#include "core/data/CpuFeatures.h"

namespace {

constexpr int kMaxPlaneSide = 16384;

} // namespace

void CPlaneDeblocker::init(const PlaneDeblockerParams& params, int width, int height)
{
    release();
    QueryCpuFeatures();
    m_params = params;
    m_width = width;
    m_height = height;
}

int CPlaneDeblocker::allocate()
{
    release();
    if (m_width <= 0 || m_height <= 0 || m_width > kMaxPlaneSide || m_height > kMaxPlaneSide)
        return PictureFilterBadParameter;
    m_lineBuffer = static_cast<uint8_t*>(AllocAligned(static_cast<size_t>(m_width) + 2, 8));
    return m_lineBuffer ? PictureFilterOk : PictureFilterNoMemory;
}

void CPlaneDeblocker::release()
{
    FreeAligned(m_lineBuffer);
    m_lineBuffer = nullptr;
}

void CPlaneDeblocker::setParams(const PlaneDeblockerParams& params)
{
    m_params = params;
}

int CPlaneDeblocker::processPlane(uint8_t* plane, int pitch, int width, int height)
{
    if (width < 0 || height < 0)
        return PictureFilterBadParameter;
    // Drops incomplete blocks before the size check, so a width of 103 counts as 96 and fits a
    // set-up width of 96.
    width &= ~7;
    height &= ~7;
    if (width > m_width || height > m_height)
        return PictureFilterTooLarge;
    if (!m_lineBuffer)
        return PictureFilterNoMemory;
    if (!plane || width == 0 || height == 0)
        return PictureFilterOk;
    PostProcessorParams block;
    InitPostProcessorParams(&block);
    block.flags = PP_SHARPEN;
    // Copied for each plane, so setParams takes effect on the next call without a new allocation.
    block.sharpening = m_params;
    // Sharpening reads neither quantisers nor history.
    DeblockPicture(plane, pitch, nullptr, 0, nullptr, plane, pitch, nullptr, 0, 1, 1, 4, m_lineBuffer, width, height, block);
    return PictureFilterOk;
}

int CPlaneDeblocker::process(uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch, int width,
                             int height)
{
    int result = processPlane(y, yPitch, width, height);
    if (m_params.chromaSharpen) {
        for (auto [plane, pitch] : {std::pair{u, uPitch}, std::pair{v, vPitch}}) {
            // A failure on one plane does not stop the others; the first failing result is kept.
            const int r = processPlane(plane, pitch, width / 2, height);
            if (result == PictureFilterOk)
                result = r;
        }
    }
    return result;
}
