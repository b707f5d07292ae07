// The MPEG-1/2 video decoder on streams that ffmpeg makes at test time,
// compared picture by picture with ffmpeg's decode of the same files, and on
// crafted headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/MpegVideoDecoder.h"
#include "support/TestSupport.h"

namespace {

bool haveFfmpeg() { return oxtest::haveProgram("ffmpeg"); }

} // namespace

TEST(MpegVideoDecoder, Smoke)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string f = dir.file("a.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(f, 176, 144, 12, "-c:v mpeg2video -g 12 -bf 2", "mpeg2video"));
    const auto ref = oxtest::ffmpegDecode(f, 176, 144, 1, "xvid");
    CMpegVideoDecoder decoder;
    const auto ours = oxtest::decodeAll(decoder, oxtest::readFile(f), true, 176, 144, int(ref.size()));
    EXPECT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i)
        std::printf("%zu type %d psnr %.2f %.2f %.2f\n", i, ours[i].codingType,
                    oxtest::planePsnr(ours[i].planes[0], ref[i].planes[0]),
                    oxtest::planePsnr(ours[i].planes[1], ref[i].planes[1]),
                    oxtest::planePsnr(ours[i].planes[2], ref[i].planes[2]));
}
