// The pictures and fonts compiled into the renderer: type "BINDATA" the fonts
// "ARIAL5", "ARIAL6", "ARIAL8", "ARIAL10" and "ARIAL12"; type "ICONDATA" the
// 24-bit BMP files "ICONALARM" and "ICONVMS"; type "BITMAP" id 373, the logo
// (42 x 29, 24 bits, starting at its info header).
#pragma once

namespace ox {

constexpr const char* kResourceTypeBinData = "BINDATA";
constexpr const char* kResourceTypeIconData = "ICONDATA";
constexpr const char* kResourceTypeBitmap = "BITMAP";
constexpr int kLogoBitmapId = 373;

// Registers them in the resource table; safe to call more than once and from
// any thread.
void RegisterRenderResources();

} // namespace ox
