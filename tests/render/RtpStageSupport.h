// Helpers of the RTP stage and client tests: files, ffmpeg's decoded
// pictures and the PSNR between two planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stagetest {

std::vector<uint8_t> ReadBytes(const std::string& path);
// ffmpeg's decode of a file as w x h 4:2:0 pictures, each Y, U, V (w, h even).
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& file, const std::string& inputFormat,
                                                 const std::string& pixelFormat, int w, int h);
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);

} // namespace stagetest
