// Streams made by ffmpeg and decodes of them, for the MPEG video tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMpegVideoDecoder;

namespace oxtest {

// One decoded picture: the display-size planes (chroma as the stream has it).
struct YuvPicture {
    int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
    std::vector<uint8_t> planes[3];
    int codingType = 0;
    int64_t pts = 0;
    bool hasPts = false;
};

// Runs ffmpeg to make `file` from moving test pictures; false on failure.
bool makeMpegStream(const std::string& file, int width, int height, int frames, const std::string& options,
                    const std::string& format);
// ffmpeg's decode of a stream into pictures of the given chroma format (1
// 4:2:0, 2 4:2:2); idct names ffmpeg's inverse DCT ("" for its default).
std::vector<YuvPicture> ffmpegDecode(const std::string& file, int width, int height, int chroma,
                                     const std::string& idct);
// Our decode of a stream of `count` pictures as one GOP, each picture in
// display order, as the host asks for them one after the other.
std::vector<YuvPicture> decodeAll(CMpegVideoDecoder& decoder, const std::vector<uint8_t>& data, bool direct,
                                  int width, int height, int count);
// PSNR of one plane (99 when equal).
double planePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

} // namespace oxtest
