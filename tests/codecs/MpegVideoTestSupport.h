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
// 4:2:0, 2 4:2:2, 3 4:4:4); idct names ffmpeg's inverse DCT ("" for its default).
std::vector<YuvPicture> ffmpegDecode(const std::string& file, int width, int height, int chroma,
                                     const std::string& idct);
// Our decode of a stream of `count` pictures as one GOP, each picture in
// display order, as the host asks for them one after the other.
std::vector<YuvPicture> decodeAll(CMpegVideoDecoder& decoder, const std::vector<uint8_t>& data, bool direct,
                                  int width, int height, int count);
// PSNR of one plane (99 when equal).
double planePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// One GOP of an MPEG-1/2 elementary stream: its bytes and its pictures in
// stream order.
struct CutGop {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;      // the first picture's data starts with the GOP's headers
    std::vector<uint32_t> kinds;        // 1 I, 2 P, 4 B
    std::vector<int64_t> displayIndex;  // from the temporal reference
    int64_t base = 0;                   // display number of its first picture in the stream
};
// Cuts an elementary stream at its sequence headers.
std::vector<CutGop> cutGops(const std::vector<uint8_t>& es);

} // namespace oxtest

namespace oxtest {

// Writes bits most significant first.
class MpegBitWriter {
public:
    void put(uint32_t value, int bits);
    void bits(const char* code); // a code written as '0' and '1'
    void align();
    void startCode(uint8_t code);
    size_t size() const { return m_bytes.size(); }
    std::vector<uint8_t> bytes();

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_acc = 0;
    int m_count = 0;
};

// Crafted elementary streams: every macroblock intra with one flat value.
struct CraftedSequence {
    int width = 16, height = 16;
    int frameRateCode = 3;
    bool mpeg2 = true;
    bool progressive = true;
    int chroma = 1;
};
void writeSequenceHeader(MpegBitWriter& w, const CraftedSequence& s);
void writeGop(MpegBitWriter& w, bool closed);
// type 1 I, 2 P, 3 B; structure 3 frame, 1 top, 2 bottom field.
struct CraftedPicture {
    int type = 1;
    int temporalReference = 0;
    int structure = 3;
    bool topFieldFirst = true;
    bool repeatFirstField = false;
    bool progressiveFrame = true;
    bool framePredFrameDct = true;
};
void writePictureHeader(MpegBitWriter& w, const CraftedSequence& s, const CraftedPicture& p);
// One slice per macroblock row, every macroblock intra with luma 128 +
// lumaOffset (16..31) and flat chroma.
void writeFlatSlices(MpegBitWriter& w, const CraftedSequence& s, const CraftedPicture& p, int lumaOffset);
// A program stream: one pack and one video packet per chunk, each with the
// stamp given (-1: none), 90 kHz.
std::vector<uint8_t> programStream(const std::vector<std::vector<uint8_t>>& chunks, const std::vector<int64_t>& pts);

} // namespace oxtest
