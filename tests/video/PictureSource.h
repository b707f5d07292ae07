// Test pictures made by ffmpeg at test time, read back as raw planar frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxtest {

struct YuvFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v; // chroma (width + 1) / 2 x (height + 1) / 2 (4:2:0) or x height (4:2:2)
};

// Runs ffmpeg with a lavfi source and filter chain; returns the frames, or
// none when ffmpeg is missing or fails. pixFmt is yuv420p or yuv422p.
std::vector<YuvFrame> ffmpegFrames(const std::string& source, const std::string& filters, int frames, int width,
                                   int height, const std::string& pixFmt = "yuv420p");

} // namespace oxtest
