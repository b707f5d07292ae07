// The decoder host with real decoders: an MPEG video stream fed block by
// block without a seek (video kind 2), each block in memory of its own that
// the caller frees once the next one is attached.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "support/TestSupport.h"

namespace decoder_host_test {

namespace {

constexpr int kKindMpegVideoOnly = 2;

// The stream cut before every picture start code but the first: the first
// block holds the sequence headers and the first picture.
std::vector<std::vector<uint8_t>> pictureBlocks(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> blocks;
    if (starts.empty())
        return blocks;
    starts.front() = 0;
    starts.push_back(es.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k)
        blocks.emplace_back(es.begin() + long(starts[k]), es.begin() + long(starts[k + 1]));
    return blocks;
}

// The display-size planes of the picture the host's decoder delivered last.
std::vector<uint8_t> deliveredPlane(CDecoderBase* d, int plane, int width, int height)
{
    std::vector<uint8_t> out;
    uint8_t* const* planes = d->GetPlanes();
    const int* pitches = d->GetPlanePitches();
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), planes[plane] + y * pitches[plane], planes[plane] + y * pitches[plane] + width);
    return out;
}

} // namespace

// Each block goes to the same decoder without a seek; it reads the block
// just attached, never the one before, which the caller has wiped and freed.
TEST(DecoderHost, VideoOnlyBlocksEachReadTheirOwnData)
{
    if (!oxtest::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not available";
    constexpr int kWidth = 64, kHeight = 48, kPictures = 6;
    oxtest::TempDir dir;
    const std::string file = dir.file("blocks.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, kWidth, kHeight, kPictures, "-c:v mpeg2video -g 3 -bf 0", "mpeg2video"));
    const auto reference = oxtest::ffmpegDecode(file, kWidth, kHeight, 1, "xvid");
    ASSERT_EQ(reference.size(), size_t(kPictures));
    const auto blocks = pictureBlocks(oxtest::readFile(file));
    ASSERT_EQ(blocks.size(), size_t(kPictures));

    CDecoderHost host;
    std::unique_ptr<uint8_t[]> previous;
    for (int k = 0; k < kPictures; ++k) {
        const std::vector<uint8_t>& b = blocks[size_t(k)];
        auto held = std::make_unique<uint8_t[]>(b.size());
        std::copy(b.begin(), b.end(), held.get());
        ASSERT_EQ(host.DecodeVideo(held.get(), int(b.size()), kKindMpegVideoOnly, 1), kHostOk) << k;
        if (previous) {
            // The caller recycles the block it gave before.
            std::fill(previous.get(), previous.get() + blocks[size_t(k - 1)].size(), uint8_t(0xFF));
            previous.reset();
        }
        ASSERT_EQ(host.DecodeUpTo(0, true, true, false, false), 0) << "block " << k;
        for (int p = 0; p < 3; ++p) {
            const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
            EXPECT_EQ(deliveredPlane(host.video(), p, w, h), reference[size_t(k)].planes[p])
                << "block " << k << " plane " << p;
        }
        previous = std::move(held);
    }
}

}  // namespace decoder_host_test
