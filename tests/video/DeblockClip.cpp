/*
 * Produces the test clip in three ffmpeg steps, raw pattern, MPEG-2 file and decoded raw video,
 * then cuts the decoded bytes into frames. Each step reads the file the step before it wrote, and
 * the first failure ends the chain with an empty clip. Callers get one shared copy through
 * deblockClip().
 */
#include "DeblockClip.h"

#include <string>

#include "support/TestSupport.h"

namespace oxtest {

namespace {

std::vector<YuvFrame> makeClip()
{
    const int w = kDeblockClipWidth, h = kDeblockClipHeight, frames = 6;
    if (!haveProgram("ffmpeg"))
        return {};
    TempDir dir;
    const std::string source = dir.file("source.yuv"), clip = dir.file("clip.m2v"), decoded = dir.file("decoded.yuv");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (runCachedCommand("ffmpeg -nostdin -v error -f lavfi -i 'testsrc2=size=" + size + ":rate=25,gblur=sigma=2' -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -y '" + source + "'",
                         {}, {source}) != 0 ||
        runCachedCommand("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -r 25 -i '" + source +
                             "' -c:v mpeg2video -threads 1 -qscale:v " + std::to_string(kDeblockClipQuantiser) + " -y '" +
                             clip + "'",
                         {source}, {clip}) != 0 ||
        runCachedCommand("ffmpeg -nostdin -v error -i '" + clip + "' -pix_fmt yuv420p -f rawvideo -y '" + decoded + "'",
                         {clip}, {decoded}) != 0)
        return {};
    const std::vector<uint8_t> data = readFile(decoded);
    // For 352 x 288 the luma takes 101376 bytes and a frame 152064. U ends at 5/4 of the luma
    // size, byte 126720, and V fills the rest.
    const size_t luma = static_cast<size_t>(w) * h, frameSize = luma * 3 / 2;
    std::vector<YuvFrame> result;
    // An incomplete frame at the end of the data is dropped.
    for (size_t at = 0; at + frameSize <= data.size(); at += frameSize) {
        YuvFrame f;
        f.width = w;
        f.height = h;
        f.y.assign(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + luma));
        f.u.assign(data.begin() + static_cast<ptrdiff_t>(at + luma),
                   data.begin() + static_cast<ptrdiff_t>(at + luma * 5 / 4));
        f.v.assign(data.begin() + static_cast<ptrdiff_t>(at + luma * 5 / 4),
                   data.begin() + static_cast<ptrdiff_t>(at + frameSize));
        result.push_back(std::move(f));
    }
    return result;
}

} // namespace

const std::vector<YuvFrame>& deblockClip()
{
    // Built on the first call. An empty result is kept too, so a failure is not tried again.
    static const std::vector<YuvFrame> clip = makeClip();
    return clip;
}

} // namespace oxtest
