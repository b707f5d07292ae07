/*
 * Carries out requests made by split number on the picture the set holds under that number. Where
 * the set has no picture for the number, the caller gets null, false or 0, or nothing happens.
 * Buffer changes and the new-picture signal run between lock and unlock of the picture. The MPEG-4
 * flags live here, not in the picture.
 */
#include "render/stream/SplitPictureAccess.h"

#include <cstring>

#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"

namespace ox {

void* CSplitPictureAccess::picture(int split)
{
    return m_set.getSplitPicture(split);
}

bool CSplitPictureAccess::preparedForMpeg4(int split)
{
    return split >= 0 && static_cast<size_t>(split) < m_mpeg4.size() && m_mpeg4[static_cast<size_t>(split)] != 0;
}

void CSplitPictureAccess::prepareForMpeg4(int split)
{
    if (split < 0 || !m_set.getSplitPicture(split))
        return;
    // The flag list grows on demand: preparing split 3 first makes four entries, with 0 for splits
    // 0 to 2.
    if (m_mpeg4.size() <= static_cast<size_t>(split))
        m_mpeg4.resize(static_cast<size_t>(split) + 1, 0);
    m_mpeg4[static_cast<size_t>(split)] = 1;
}

void CSplitPictureAccess::reset(int split)
{
    CSplitPicture* p = m_set.getSplitPicture(split);
    if (!p)
        return;
    p->lock(false);
    p->freeRgbBuffer();
    p->unlock(false);
    // preparedForMpeg4 also checks the range, so a split that never had a flag is not indexed
    // here.
    if (preparedForMpeg4(split))
        m_mpeg4[static_cast<size_t>(split)] = 0;
}

bool CSplitPictureAccess::drawing(int split)
{
    CSplitPicture* p = m_set.getSplitPicture(split);
    return p && p->outputAttached();
}

void CSplitPictureAccess::copySettings(int from, int to)
{
    CSplitPicture* source = m_set.getSplitPicture(from);
    CSplitPicture* target = m_set.getSplitPicture(to);
    if (!source || !target || source == target)
        return;
    target->infoDisplay = source->infoDisplay.load();
    target->waveletDeinterlace = source->waveletDeinterlace;
}

bool CSplitPictureAccess::resize(int split, int32_t width, int32_t height, const uint8_t* pixels)
{
    CSplitPicture* p = m_set.getSplitPicture(split);
    if (!p || !pixels || width <= 0 || height <= 0)
        return false;
    // Four bytes per pixel, multiplied as size_t: 2 x 3 pixels give 24 bytes. The copy runs only
    // if the buffer exists and holds at least those 6 pixels.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    p->lock(false);
    p->allocRgbBuffer(width, height);
    uint8_t* buffer = p->getRgbBuffer();
    const bool ok = buffer && p->rgbBufferPixels() >= bytes / 4;
    if (ok)
        std::memcpy(buffer, pixels, bytes);
    p->unlock(false);
    return ok;
}

void CSplitPictureAccess::signal(int split)
{
    CSplitPicture* p = m_set.getSplitPicture(split);
    if (!p)
        return;
    // Told under the output's lock: the window may replace the sink meanwhile.
    p->lock(false);
    if (IPictureSink* sink = p->eventSink())
        sink->newPicture();
    p->unlock(false);
}

int64_t CSplitPictureAccess::pictureTime(int split)
{
    CSplitPicture* p = m_set.getSplitPicture(split);
    return p ? p->lastDecodeMs() : 0;
}

int32_t CSplitPictureAccess::pictureId(int split)
{
    CSplitPicture* p = m_set.getSplitPicture(split);
    return p ? p->split() : 0;
}

void CSplitPictureAccess::takePicture(int split, const uint8_t* data, size_t length)
{
    CSplitPicture* p = m_set.getSplitPicture(split);
    // The frame goes in as mode 1 with the split's own info display setting, which copySettings
    // may have taken from another split.
    if (p && data && length > 0)
        p->putFrame(1, data, length, p->infoDisplay);
}

} // namespace ox
