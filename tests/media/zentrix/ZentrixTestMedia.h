// Streams made by ffmpeg for the Zentrix tests, cut into frames, and the
// MD5 of decoded pictures as ffmpeg's framemd5 writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZxPicture;

namespace zxtest {

using Frame = std::vector<uint8_t>;

// Makes (once per process) an ffmpeg stream in a temporary folder and gives
// its path; empty when ffmpeg fails. kind "m4v" or "h263".
std::string MakeStream(const std::string& kind, int width, int height, int frames, int rate = 25);
std::vector<uint8_t> ReadAll(const std::string& path);
// MPEG-4: a frame begins at a VOS, or at a VOP or GOV unless the frame so
// far holds only a GOV; the headers before the first VOP are a frame of
// their own. H.263: a frame per picture start code.
std::vector<Frame> CutMpeg4(const std::vector<uint8_t>& data);
std::vector<Frame> CutH263(const std::vector<uint8_t>& data);
// The same with the headers joined to the first picture.
std::vector<Frame> CutMpeg4Joined(const std::vector<uint8_t>& data);
// ffmpeg's framemd5 hashes of a file.
std::vector<std::string> FfmpegFrameMd5(const std::string& path);
// The MD5 of a decoded picture, planes packed as ffmpeg packs yuv420p.
std::string PictureMd5(const ZxPicture& picture);
// ffprobe's value of a stream entry ("width", "r_frame_rate").
std::string Probe(const std::string& path, const std::string& entry);

} // namespace zxtest
