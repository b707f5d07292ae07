// A low-bit-rate MPEG-2 clip for the deblocking tests, made and decoded by
// ffmpeg at test time (a softened moving test pattern, quantiser scale code
// 31 in every macroblock).
#pragma once

#include <vector>

#include "PictureSource.h"

namespace oxtest {

constexpr int kDeblockClipWidth = 352, kDeblockClipHeight = 288, kDeblockClipQuantiser = 31;

// The decoded 4:2:0 frames; empty when ffmpeg is missing or fails. Made once
// per test run.
const std::vector<YuvFrame>& deblockClip();

} // namespace oxtest
