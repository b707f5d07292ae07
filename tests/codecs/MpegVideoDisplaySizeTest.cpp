// The MPEG video decoder hands on the sequence's display size, not the size
// of its whole macroblocks: a 1920 x 1080 stream is 1920 x 1080 (coded
// 1088), and drawn into a picture of that size its rows stay where they are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "core/data/OutputSurface.h"
#include "support/TestSupport.h"

namespace mpeg_video_display_size_test {

namespace {

struct SizeCase {
    const char* name;
    int width, height;
};

const SizeCase kSizes[] = {
    {"FullHd", 1920, 1080},
    {"PartMacroblocks", 710, 470},
    {"Whole", 720, 576},
};

class MpegVideoDisplaySize : public ::testing::TestWithParam<SizeCase> {};

// A black picture with white bands over its first and last 8 rows.
std::string BandedStream(const oxtest::TempDir& dir, int width, int height)
{
    const std::string file = dir.file("banded.m2v");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string bottom = std::to_string(height - 8);
    const int rc = oxtest::runCommand(
        "ffmpeg -v error -y -f lavfi -i 'color=black:size=" + size +
        ":rate=25,drawbox=x=0:y=0:w=iw:h=8:color=white:t=fill,drawbox=x=0:y=" + bottom +
        ":w=iw:h=8:color=white:t=fill' -frames:v 3 -c:v mpeg2video -q:v 2 -g 12 -f mpeg2video '" + file + "'");
    return rc == 0 ? file : std::string();
}

} // namespace

TEST_P(MpegVideoDisplaySize, PictureSizeAndDrawnRowsAreTheSequences)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the stream";
    const SizeCase& c = GetParam();
    oxtest::TempDir dir;
    const std::string file = BandedStream(dir, c.width, c.height);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> data = oxtest::readFile(file);
    CMpegVideoDecoder decoder;
    const std::vector<oxtest::YuvPicture> ours = oxtest::decodeAll(decoder, data, true, c.width, c.height, 3);
    ASSERT_EQ(ours.size(), 3u);
    int w = 0, h = 0;
    decoder.GetPictureSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    // Drawn into an RGB picture of the display size: the bands keep their 8
    // rows at the top and the bottom, the rows between them stay black.
    std::vector<uint8_t> rgb(size_t(c.width) * 4 * size_t(c.height));
    OutputSurface s;
    s.memory = rgb.data();
    s.width = c.width;
    s.height = c.height;
    s.pitch = c.width * 4;
    s.lumaRows = c.height;
    s.format = kSurfaceRgb32;
    decoder.RepostPicture(&s);
    auto green = [&](int row) { return rgb[size_t(row) * size_t(s.pitch) + size_t(c.width / 2) * 4 + 1]; };
    for (int row : {0, 7, c.height - 8, c.height - 1})
        EXPECT_GT(green(row), 200) << "row " << row << " is no band";
    for (int row : {8, 9, c.height / 2, c.height - 10, c.height - 9})
        EXPECT_LT(green(row), 50) << "row " << row << " is not black";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MpegVideoDisplaySize, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

} // namespace mpeg_video_display_size_test
