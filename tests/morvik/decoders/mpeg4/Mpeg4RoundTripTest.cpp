// Streams of the test writer, coded from ffmpeg-made pictures, decode to the
// writer's own reconstruction sample for sample, and stay near the source.
#include <gtest/gtest.h>

#include <cmath>

#include "morvik/decoders/mpeg4/Mpeg4Fixture.h"
#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "tools/mpeg4kind/Mpeg4KindEncoder.h"
#include "tools/mpeg4kind/Mpeg4KindWriter.h"
#include "support/TestSupport.h"

namespace mpeg4_round_trip_test {

using mpeg4kind::ModelPicture;

namespace {

// Squared errors of all three planes go into one sum, so each sample weighs the same whichever
// plane it is in. Equal pictures return 99.0, because the division by se would have no finite
// result. If every sample is off by one, se equals n and the result is 10 * log10(65025), about
// 48.13 dB.
double Psnr(const ModelPicture& a, const ModelPicture& b)
{
    double se = 0;
    size_t n = 0;
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < a.plane(p).size(); ++i) {
            const double d = double(a.plane(p)[i]) - double(b.plane(p)[i]);
            se += d * d;
            ++n;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

struct RoundTripCase {
    int width, height;
    int qpI, qpP, qpB;
    int quarter, deblockB;
    const char* source;
    double psnrFloor; // recorded: the writer's scheduled choices (coded-0 B types, forced codes) bound it
};

class Mpeg4RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Mpeg4RoundTrip, DecodesTheWritersReconstruction)
{
    const RoundTripCase& c = GetParam();
    // Key picture, a P+B group, a P group, another P+B group (display order).
    const auto src = mpeg4test::SourcePictures(c.source, c.width, c.height, 8);
    // The last group codes src[7], so all eight pictures are needed.
    if (src.size() < 8)
        OXTEST_MISSING() << "ffmpeg is not available";
    mpeg4kind::EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.qpI = c.qpI;
    s.qpP = c.qpP;
    s.qpB = c.qpB;
    s.quarterSample = c.quarter != 0;
    s.deblockB = c.deblockB != 0;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    mpeg4test::DecoderBox box(c.width, c.height, c.qpI, c.qpP, c.qpB, c.quarter, c.deblockB);
    ASSERT_NE(box.handle, nullptr);

    // The scan stops at the first differing byte, and reaching got.size() means there is none. The
    // exact compare is between decoder and writer; the PSNR is taken between the writer's
    // reconstruction and the source, so it also guards against a stream that decodes exactly but
    // codes the picture badly.
    auto expectPicture = [&](int out, const ModelPicture& recon, const ModelPicture& source, const char* what) {
        const std::vector<uint8_t> got = box.picture(out);
        const std::vector<uint8_t> want = recon.yv12();
        size_t first = 0;
        while (first < got.size() && got[first] == want[first])
            ++first;
        EXPECT_EQ(first, got.size()) << what << ": first difference at byte " << first;
        EXPECT_GT(Psnr(recon, source), c.psnrFloor) << what;
    };

    // Encoder and decoder must advance in step, since later groups predict from pictures that both
    // sides keep from earlier ones.
    ASSERT_EQ(box.decode(mpeg4kind::MakeGroup({enc.intra(src[0])}), morvik::kGroupKey), 1);
    expectPicture(0, enc.newest(), src[0], "key picture");

    // The P picture is coded first and its two B pictures after it, but the decoder returns them
    // in display order. For pIndex 3 the payloads are src[3], src[1], src[2], and outputs 0, 1, 2
    // are checked against src[1], src[2], src[3].
    auto pbGroup = [&](int pIndex, const char* what) {
        std::vector<std::vector<uint8_t>> payloads{enc.p(src[size_t(pIndex)])};
        std::vector<ModelPicture> bRecon;
        for (int i = 1; i <= 2; ++i) {
            payloads.push_back(enc.b(src[size_t(pIndex - 3 + i)], i));
            // Taken right after each B picture, before the next call to enc.b replaces it.
            bRecon.push_back(enc.lastB());
        }
        ASSERT_EQ(box.decode(mpeg4kind::MakeGroup(payloads), morvik::kGroupAnchorTwoB), 3) << what;
        expectPicture(0, bRecon[0], src[size_t(pIndex - 2)], what);
        expectPicture(1, bRecon[1], src[size_t(pIndex - 1)], what);
        expectPicture(2, enc.newest(), src[size_t(pIndex)], what);
    };
    pbGroup(3, "first P+B group");
    ASSERT_EQ(box.decode(mpeg4kind::MakeGroup({enc.p(src[4])}), morvik::kGroupAnchor), 1);
    expectPicture(0, enc.newest(), src[4], "P group");
    pbGroup(7, "second P+B group");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg4RoundTrip,
    ::testing::Values(RoundTripCase{352, 288, 15, 15, 20, 0, 1, "testsrc2", 29.5},
                      RoundTripCase{352, 288, 4, 6, 8, 1, 1, "testsrc2", 29.5},
                      RoundTripCase{352, 288, 28, 28, 31, 1, 0, "testsrc2", 27.5},
                      RoundTripCase{704, 576, 15, 15, 20, 1, 1, "testsrc2", 31.5},
                      RoundTripCase{720, 576, 12, 14, 18, 0, 0, "testsrc2", 31.5}),
    [](const auto& info) {
        // Test names must be unique and hold only letters, digits and underscores. The first case
        // becomes 352x288_qp15_15_20_deblockB.
        const RoundTripCase& c = info.param;
        return std::to_string(c.width) + "x" + std::to_string(c.height) + "_qp" + std::to_string(c.qpI) + "_" +
               std::to_string(c.qpP) + "_" + std::to_string(c.qpB) + (c.quarter ? "_quarter" : "") +
               (c.deblockB ? "_deblockB" : "");
    });

} // namespace

}  // namespace mpeg4_round_trip_test
