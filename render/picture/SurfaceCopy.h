// The display layer's surface description and the decoders' one hold the same
// fields; these copy one into the other, field by field.
#pragma once

#include "core/data/OutputSurface.h"
#include "platform/display/GraphicOutput.h"

namespace ox {

OutputSurface ToOutputSurface(const OutputSurfaceDesc& desc);
OutputSurfaceDesc ToSurfaceDesc(const OutputSurface& surface);

} // namespace ox
