/*
 * Reads files whole, cuts ffmpeg's raw decoded output into pictures of equal size, and measures
 * how close two runs of bytes are, for tests that compare rendered pictures with a reference.
 */
#include "RtpStageSupport.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "RtpTestMedia.h"

namespace stagetest {

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& file, const std::string& inputFormat,
                                                 const std::string& pixelFormat, int w, int h)
{
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error"};
    if (!inputFormat.empty())
        args.insert(args.end(), {"-f", inputFormat});
    args.insert(args.end(), {"-i", file, "-f", "rawvideo", "-pix_fmt", pixelFormat, "-"});
    const std::string raw = rtptest::RunProgram(args);
    // A full Y plane and two quarter-size planes: 352 x 288 gives 152064 bytes.
    const size_t pictureBytes = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<std::vector<uint8_t>> pictures;
    // Raw video has no separators, so w and h must match the decode; an incomplete last picture is
    // left out.
    for (size_t at = 0; at + pictureBytes <= raw.size(); at += pictureBytes)
        pictures.emplace_back(raw.begin() + static_cast<long>(at),
                              raw.begin() + static_cast<long>(at + pictureBytes));
    return pictures;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal input would divide by zero below, so it gets a finite 99 dB.
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / sum);
}

} // namespace stagetest
