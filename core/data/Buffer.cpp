/*
 * Sets a buffer's plane pointers and copies fields between buffers; no sample bytes are copied, so
 * both buffers then point to the same memory.
 */
#include "core/data/Buffer.h"

CBuffer::~CBuffer() = default;

void CBuffer::setYUVData(uint8_t* const* planes)
{
    planeY = planes ? planes[0] : nullptr;
    planeU = planes ? planes[1] : nullptr;
    planeV = planes ? planes[2] : nullptr;
}

void CBuffer::assign(const CBuffer& source)
{
    if (&source == this) return;
    timeMs = source.timeMs;
    durationMs = source.durationMs;
    // The virtual setter lets a derived class act on the new format.
    setFormat(source.format);
    flags = source.flags;
    data = source.data;
    planeY = source.planeY;
    planeU = source.planeU;
    planeV = source.planeV;
    reserved = source.reserved;
    length = source.length;
    offset = source.offset;
    frameNumber = source.frameNumber;
    receiveTimeMs = source.receiveTimeMs;
}
