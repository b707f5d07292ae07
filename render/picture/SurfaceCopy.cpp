/*
 * Converts a surface description between the display layer's type and the decoders' type, one
 * function for each direction. Four pairs of fields differ in name: buffer and memory, flag and
 * bottomUp, lockedHeight and lumaRows, shownBuffer and shownMemory. A field added to both types
 * needs a line in both functions, or its value is lost on the way across.
 */
#include "render/picture/SurfaceCopy.h"

namespace ox {

OutputSurface ToOutputSurface(const OutputSurfaceDesc& desc)
{
    OutputSurface s;
    s.memory = desc.buffer;
    s.bottomUp = desc.flag;
    s.width = desc.width;
    s.height = desc.height;
    s.pitch = desc.pitch;
    // Carried separately from height, so neither value may be derived from the other here.
    s.lumaRows = desc.lockedHeight;
    s.format = desc.format;
    s.isOverlay = desc.isOverlay;
    s.hasKey = desc.hasKey;
    s.keyColour = desc.keyColour;
    s.redMask = desc.redMask;
    s.greenMask = desc.greenMask;
    s.blueMask = desc.blueMask;
    s.shownMemory = desc.shownBuffer;
    s.shownWidth = desc.shownWidth;
    s.shownHeight = desc.shownHeight;
    s.shownPitch = desc.shownPitch;
    s.shownDrawn = desc.shownDrawn;
    return s;
}

// Reverses each assignment of ToOutputSurface; keep the two lists in step.
OutputSurfaceDesc ToSurfaceDesc(const OutputSurface& surface)
{
    OutputSurfaceDesc d;
    d.buffer = surface.memory;
    d.flag = surface.bottomUp;
    d.width = surface.width;
    d.height = surface.height;
    d.pitch = surface.pitch;
    d.lockedHeight = surface.lumaRows;
    d.format = surface.format;
    d.isOverlay = surface.isOverlay;
    d.hasKey = surface.hasKey;
    d.keyColour = surface.keyColour;
    d.redMask = surface.redMask;
    d.greenMask = surface.greenMask;
    d.blueMask = surface.blueMask;
    d.shownBuffer = surface.shownMemory;
    d.shownWidth = surface.shownWidth;
    d.shownHeight = surface.shownHeight;
    d.shownPitch = surface.shownPitch;
    d.shownDrawn = surface.shownDrawn;
    return d;
}

} // namespace ox
