// The picture operations of a split: the value of its
// View/GfxOperation/Command. The sub-panel and the split window write them,
// the decompression thread queues them with their values, and the split
// picture carries them out on its picture adjustment.
#pragma once

#include <cstdint>

namespace ox {

enum GfxCommand : int32_t {
    kGfxLoad = 0,      // carries a frame to load into the adjustment
    kGfxRelease = 1,   // the picture as decoded returns
    kGfxCommit = 2,    // pending colour and filter settings become steps
    kGfxLevels = 3,    // "Bright", "Contrast", "Gamma"
    kGfxGrey = 4,      // grey conversion
    kGfxMatrix = 5,    // "FilterMatrix" with "FilterValue"
    kGfxCrop = 6,      // "StartX", "StartY", "EndX", "EndY" as fractions
    kGfxUndo = 7,      // the last step
    kGfxUndoAll = 8,   // every step
    kGfxZoomIn = 9,    // "ZoomX", "ZoomY"
    kGfxZoomOut = 10,  // "ZoomX", "ZoomY"
    kGfxRepaint = 11,  // "RepaintFlags": print, export, a fresh paint
};

// The bits of "RepaintFlags" with kGfxRepaint.
enum GfxRepaintFlag : int32_t {
    kRepaintResetSize = 1, // the output returns to its default size
    kRepaintNoRates = 2,   // no frame-rate lines in the picture
};

// The noise-filter operations of a split: View/DenoiseOperation/Command.
enum DenoiseCommand : int32_t {
    kDenoiseLevel = 0,     // "Level": the filter mode
    kDenoiseStrength = 1,  // "StrengthAdjust"
    kDenoiseRelease = 2,   // releases the filters
};

} // namespace ox
