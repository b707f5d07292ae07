/*
 * Builds an ffmpeg command line, has it write raw planar video to a temporary file and cuts that
 * file into frames. Raw video has no header, so the width, height and pixel format given by the
 * caller alone decide where each plane starts.
 */
#include "PictureSource.h"

#include "support/TestSupport.h"

namespace oxtest {

std::vector<YuvFrame> ffmpegFrames(const std::string& source, const std::string& filters, int frames, int width,
                                   int height, const std::string& pixFmt)
{
    if (!haveProgram("ffmpeg"))
        return {};
    TempDir dir;
    const std::string out = dir.file("frames.yuv");
    std::string command = "ffmpeg -nostdin -v error -f lavfi -i '" + source + "'";
    if (!filters.empty())
        command += " -vf '" + filters + "'";
    command += " -frames:v " + std::to_string(frames) + " -pix_fmt " + pixFmt + " -f rawvideo -y '" + out + "'";
    if (runCachedCommand(command, {}, {out}) != 0)
        return {};
    const std::vector<uint8_t> data = readFile(out);
    const size_t cw = static_cast<size_t>(width + 1) / 2;
    const size_t ch = pixFmt == "yuv422p" ? static_cast<size_t>(height) : static_cast<size_t>(height + 1) / 2;
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    // For 5 x 3 luma in 4:2:0 the chroma planes are 3 x 2, so a frame is 15 + 2 * 6 = 27 bytes; in
    // 4:2:2 they are 3 x 3 and it is 33.
    const size_t frameSize = lumaSize + 2 * cw * ch;
    std::vector<YuvFrame> result;
    // An incomplete frame at the end of the file is dropped.
    for (size_t at = 0; at + frameSize <= data.size(); at += frameSize) {
        YuvFrame f;
        f.width = width;
        f.height = height;
        auto p = data.begin() + static_cast<ptrdiff_t>(at);
        f.y.assign(p, p + static_cast<ptrdiff_t>(lumaSize));
        f.u.assign(p + static_cast<ptrdiff_t>(lumaSize), p + static_cast<ptrdiff_t>(lumaSize + cw * ch));
        f.v.assign(p + static_cast<ptrdiff_t>(lumaSize + cw * ch), p + static_cast<ptrdiff_t>(frameSize));
        result.push_back(std::move(f));
    }
    return result;
}

} // namespace oxtest
