// The scaling route of the decoded-picture output: comb mask, field and
// half-height cases, matrices, packing, and libswscale's bilinear scaler as
// the reference for pictures made by ffmpeg.
#include <gtest/gtest.h>

#include <cstring>

#include "CodecTestSupport.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/output/ScaleRows.h"
#include "support/TestSupport.h"

#if OX_HAVE_SWSCALE
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

namespace scaling_route_test {

using oxtest::makeSurface;
using oxtest::randomPicture;
using oxtest::TestPicture;

namespace {

// Block counts round up, so a width of 720 gives 45 and 17 gives 2. The default matrix code 5 is
// the BT.601 row.
void setup(CFrameOutput& out, const TestPicture& p, int matrix = 5, int rowInterpolation = 0)
{
    out.Setup((p.width + 15) / 16, (p.height + 15) / 16, p.width, p.height, p.chromaWidth(), p.chromaHeight(), 25.0,
              p.chroma, matrix, rowInterpolation);
}

// The picture's rows as BGRX, converted the way the route converts them
// (4:2:0 chroma made 4:2:2 by field, doubled with the three-tap filter).
std::vector<std::vector<uint8_t>> convertedRows(const TestPicture& p, bool progressive, int matrix)
{
    // Runs the plain row routines in order, vertical chroma, horizontal chroma, then colour, and
    // leaves any blending of picture rows to the caller. Twice the chroma rows must match the
    // picture height, so it fits 4:2:0 only.
    const int cw = p.chromaWidth(), rows = p.chromaHeight();
    std::vector<uint8_t> up[2];
    for (int c = 0; c < 2; ++c) {
        up[c].resize(static_cast<size_t>(cw) * 2 * rows);
        UpsampleChromaVertical(up[c].data(), cw, p.data[1 + c].data(), p.pitch[1 + c], cw, rows, progressive, 0);
    }
    std::vector<std::vector<uint8_t>> out(p.height, std::vector<uint8_t>(4 * p.width));
    std::vector<uint8_t> lu(2 * cw), lv(2 * cw);
    for (int r = 0; r < p.height; ++r) {
        // Upsampling has made one chroma row for each luma row, so r indexes both. The null
        // neighbours below leave out comb detection.
        DoubleChromaRowFilter(lu.data(), up[0].data() + r * cw, cw);
        DoubleChromaRowFilter(lv.data(), up[1].data() + r * cw, cw);
        ConvertYuvRowToBgrx(out[r].data(), p.data[0].data() + r * p.pitch[0], lu.data(), lv.data(), p.width,
                            ScaleCoefficientsFor(matrix), nullptr, nullptr, nullptr);
    }
    return out;
}

uint16_t pack555(const uint8_t* bgrx)
{
    // Keeps the top five bits of each byte, red highest: grey 214 becomes 26, and the word is (26
    // << 10) | (26 << 5) | 26 = 0x6B5A.
    return static_cast<uint16_t>(((bgrx[2] >> 3) << 10) | ((bgrx[1] >> 3) << 5) | (bgrx[0] >> 3));
}

} // namespace

TEST(ScalingRoute, CombedPixelsOfAnInterlacedPictureTakeTheMeanOfTwoRows)
{
    // The luma is overwritten below: odd rows 101 to 199 are 220, the rest lies between 60 and 99.
    // The random chroma stays, so the colours have to match too.
    TestPicture p = randomPicture(720, 576, 1, 21);
    // Smooth luma with combing in a band of rows.
    for (int r = 0; r < 576; ++r)
        for (int x = 0; x < 720; ++x)
            p.data[0][r * 720 + x] = static_cast<uint8_t>(r >= 100 && r < 200 && r % 2 ? 220 : 60 + (x + r) % 40);
    CFrameOutput out;
    setup(out, p);
    out.deinterlaceMode = 2;
    auto s = makeSurface(kSurfaceRgb16Masks, 720, 576, 0, false, 0x7C00, 0x3E0, 0x1F);
    out.PostFrame(p.planes, p.pitch, &s->desc, 720, 576, false, nullptr, 0, -1, false);

    const auto rows = convertedRows(p, false, 5);
    int combed = 0;
    for (int i = 0; i < 576; ++i) {
        // At this size surface row i shows picture row i unchanged unless the pixel is masked;
        // then it takes the mean with the row below, y1.
        const int y1 = std::min(i + 1, 575);
        for (int x = 0; x < 720; ++x) {
            bool masked = false;
            // The mask belongs to y1, so a is row i itself and b the row after y1. For i = 120, a
            // and b lie within 60 to 99 and c is 220: the difference is at least 121, and |b - a|
            // is at most 38, under half of it. The first and last rows are never marked.
            if (y1 > 0 && y1 < 575 && y1 != i) {
                const int a = p.data[0][(y1 - 1) * 720 + x], c = p.data[0][y1 * 720 + x],
                          b = p.data[0][(y1 + 1) * 720 + x];
                masked = std::abs(a - c) > 4 && std::abs(b - a) < (std::abs(a - c) >> 1);
            }
            uint8_t want[4];
            // Rows are averaged at 8 bits and packed afterwards. Averaging packed words would lose
            // the low bits and let channels run into each other.
            for (int ch = 0; ch < 4; ++ch)
                want[ch] = masked ? static_cast<uint8_t>((rows[i][4 * x + ch] + rows[y1][4 * x + ch]) >> 1)
                                  : rows[i][4 * x + ch];
            combed += masked;
            uint16_t got;
            std::memcpy(&got, s->memory->row(i) + 2 * x, 2);
            ASSERT_EQ(got, pack555(want)) << i << "," << x;
        }
    }
    // Guards the test itself. The pattern marks y1 = 101 to 199, 99 rows of 720 pixels, so a luma
    // change that left nothing combed would fail here instead of passing unnoticed.
    EXPECT_GT(combed, 720 * 50);
}

TEST(ScalingRoute, HalfHeightOrLessAveragesEveryRowPair)
{
    TestPicture p = randomPicture(64, 48, 1, 22);
    CFrameOutput out;
    setup(out, p);
    auto s = makeSurface(kSurfaceRgb32, 64, 24);
    out.PostFrame(p.planes, p.pitch, &s->desc, 64, 48, true, nullptr, 0, -1, false);
    const auto rows = convertedRows(p, true, 5);
    // Surface row i takes source rows 2i and 2i + 1 with equal weight, so row 5 is the truncated
    // mean of rows 10 and 11. The picture is passed as progressive, and every pixel is averaged.
    for (int i = 0; i < 24; ++i)
        for (int b = 0; b < 4 * 64; ++b)
            ASSERT_EQ(s->memory->row(i)[b], (rows[2 * i][b] + rows[2 * i + 1][b]) >> 1) << i << " " << b;
}

TEST(ScalingRoute, ModeZeroShowsTheFirstField)
{
    TestPicture p = randomPicture(64, 48, 1, 23);
    // Even rows, the first field, are 200 and odd rows 30, so any odd row blended in would darken
    // the result.
    for (int r = 0; r < 48; ++r)
        std::memset(p.plane(0) + r * 64, r % 2 ? 30 : 200, 64);
    std::fill(p.data[1].begin(), p.data[1].end(), 128);
    std::fill(p.data[2].begin(), p.data[2].end(), 128);
    CFrameOutput out;
    setup(out, p);
    out.deinterlaceMode = 0;
    auto s = makeSurface(kSurfaceRgb32, 64, 48, 0, false);
    s->desc.format = kSurfaceRgb16Masks; // the scaling route at the picture's size
    s = makeSurface(kSurfaceRgb32, 100, 48);
    out.PostFrame(p.planes, p.pitch, &s->desc, 64, 48, false, nullptr, 0, -1, false);
    // Limited-range luma to grey: (184 * 9539 + 4096) >> 13 = 214. The second field's 30 would
    // give 16.
    const int grey = std::clamp(((200 - 16) * 9539 + 4096) >> 13, 0, 255);
    for (int i = 0; i < 48; ++i)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(s->memory->row(i)[4 * x], grey) << i << "," << x;
}

TEST(ScalingRoute, MatrixCodesAndPackingPerOutput)
{
    TestPicture p = randomPicture(80, 60, 1, 24);
    auto draw = [&](int matrix, int format, uint32_t r, uint32_t g, uint32_t b) {
        CFrameOutput out;
        setup(out, p, matrix);
        auto s = makeSurface(format, 100, 70, 0, false, r, g, b);
        out.PostFrame(p.planes, p.pitch, &s->desc, 80, 60, true, nullptr, 0, -1, false);
        return s->bytes();
    };
    // Codes 9 and -3 lie outside 0 to 7 and fall back to the BT.601 row that 5 and 2 use. Codes 4
    // and 1 have different factors, which the random chroma makes visible.
    EXPECT_EQ(draw(0, 0, 0, 0, 0), draw(1, 0, 0, 0, 0));
    EXPECT_EQ(draw(9, 0, 0, 0, 0), draw(5, 0, 0, 0, 0));
    EXPECT_EQ(draw(-3, 0, 0, 0, 0), draw(2, 0, 0, 0, 0));
    EXPECT_NE(draw(4, 0, 0, 0, 0), draw(1, 0, 0, 0, 0));

    // A white picture into surfaces with different masks, one after the other:
    // each surface gets its own packing.
    TestPicture white = randomPicture(16, 16, 1, 25);
    std::fill(white.data[0].begin(), white.data[0].end(), 235);
    std::fill(white.data[1].begin(), white.data[1].end(), 128);
    std::fill(white.data[2].begin(), white.data[2].end(), 128);
    struct Case {
        int format;
        uint32_t r, g, b;
        uint16_t word;
    };
    // White is 255 in each channel, so the word shows the bits in use: 31 << 10 | 31 << 5 | 31 =
    // 0x7FFF. The last case repeats the first, so packing left over from the other masks would
    // show.
    const Case cases[] = {
        {kSurfaceRgb16, 0xF800, 0x07E0, 0x001F, 0xFFFF},
        {kSurfaceRgb16Masks, 0x7C00, 0x03E0, 0x001F, 0x7FFF},
        {kSurfaceRgb16Masks, 0x7C00, 0, 0, 0x7C00},
        {kSurfaceRgb16, 0xF800, 0x07E0, 0x001F, 0xFFFF},
    };
    for (const Case& c : cases) {
        CFrameOutput out;
        setup(out, white);
        auto s = makeSurface(c.format, 20, 20, 0, false, c.r, c.g, c.b);
        out.PostFrame(white.planes, white.pitch, &s->desc, 16, 16, true, nullptr, 0, -1, false);
        uint16_t word;
        std::memcpy(&word, s->memory->row(10) + 20, 2);
        EXPECT_EQ(word, c.word) << c.format << " " << c.r;
    }
}

TEST(ScalingRoute, PicturesOfEveryChromaFormatAndOddSizes)
{
    // 4:2:0, 4:2:2 and 4:4:4 grey pictures come out grey at any size.
    for (int chroma : {1, 2, 3})
        for (int size : {1, 2, 3, 17, 33}) {
            TestPicture p = randomPicture(size, size + 1, chroma, 26);
            std::fill(p.data[0].begin(), p.data[0].end(), 126);
            std::fill(p.data[1].begin(), p.data[1].end(), 128);
            std::fill(p.data[2].begin(), p.data[2].end(), 128);
            for (int rowInterpolation : {0, 1}) {
                CFrameOutput out;
                setup(out, p, 5, rowInterpolation);
                auto s = makeSurface(kSurfaceRgb24, 2 * size + 1, size + 3);
                out.PostFrame(p.planes, p.pitch, &s->desc, p.width, p.height, true, nullptr, 0, -1, false);
                // (110 * 9539 + 4096) >> 13 = 128. Blending equal samples returns the sample, so
                // neither chroma format, size nor rowInterpolation may move a byte from it.
                const int grey = ((126 - 16) * 9539 + 4096) >> 13;
                for (uint8_t b : s->bytes())
                    ASSERT_EQ(b, grey) << chroma << " " << size;
            }
        }
}

// An output that drew a stream keeps the route's rows and planes for the
// next stream: what the next stream shows is what a fresh output shows.
TEST(ScalingRoute, NextStreamDrawsAsAFreshOutput)
{
    struct Case {
        int chroma, firstSize, nextSize;
        bool progressive;
    };
    // The pairs keep the size, shrink it, keep it in 4:2:2 and grow it. A smaller picture could
    // pick up old rows past its end, a larger one could meet buffers that are too short.
    const Case cases[] = {{1, 48, 48, true}, {1, 64, 33, false}, {2, 40, 40, false}, {1, 17, 40, true}};
    for (const Case& c : cases) {
        // Different seeds give the two streams different content, so anything carried over from
        // the first shows in the result.
        const TestPicture first = randomPicture(c.firstSize, c.firstSize + 2, c.chroma, 5);
        const TestPicture next = randomPicture(c.nextSize, c.nextSize + 2, c.chroma, 6);
        CFrameOutput kept;
        setup(kept, first);
        auto s1 = makeSurface(kSurfaceRgb32, c.firstSize + 7, c.firstSize + 5);
        kept.PostFrame(first.planes, first.pitch, &s1->desc, first.width, first.height, c.progressive, nullptr, 0, -1,
                       false);
        kept.Release();
        setup(kept, next);
        auto got = makeSurface(kSurfaceRgb32, c.nextSize + 3, c.nextSize - 1);
        kept.PostFrame(next.planes, next.pitch, &got->desc, next.width, next.height, c.progressive, nullptr, 0, -1,
                       false);
        CFrameOutput fresh;
        setup(fresh, next);
        auto want = makeSurface(kSurfaceRgb32, c.nextSize + 3, c.nextSize - 1);
        fresh.PostFrame(next.planes, next.pitch, &want->desc, next.width, next.height, c.progressive, nullptr, 0, -1,
                        false);
        EXPECT_EQ(got->bytes(), want->bytes()) << c.chroma << " " << c.firstSize << " -> " << c.nextSize;
    }
}

#if OX_HAVE_SWSCALE

// libswscale's bilinear scaler to BGRA (BT.601, limited-range input) against
// the scaling route on ffmpeg's test pattern.
TEST(ScalingRoute, StaysCloseToLibswscaleBilinear)
{
    struct Case {
        int w, h, outW, outH;
        const char* filters;
        double floorDb; // measured with libswscale 6.7, less a margin
    };
    // Sharp colour edges of the raw pattern weigh the different chroma
    // interpolation (field-aware here, centred there) and the pixel alignment
    // (top-left here, centred there); blurred and grey pictures show the
    // scaling itself.
    const Case cases[] = {
        {352, 288, 720, 576, "", 25.0},                 // measured 26.35
        {720, 576, 352, 288, "", 26.0},                 // 27.12
        {704, 576, 1024, 768, "", 28.5},                // 29.55
        {352, 288, 720, 576, "gblur=sigma=2", 32.5},    // 33.76
        {720, 576, 352, 288, "gblur=sigma=2", 32.0},    // 33.39
        {704, 576, 1024, 768, "gblur=sigma=2", 35.5},   // 36.71
        {352, 288, 720, 576, "hue=s=0", 34.0},          // 35.52
        {352, 288, 352, 288, "hue=s=0", 48.0},          // 51.23: luma at the same size
    };
    for (const Case& c : cases) {
        const auto frames = oxtest::ffmpegFrames("testsrc2=size=" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                                     ":rate=25",
                                                 c.filters, 1, c.w, c.h);
        if (frames.empty())
            OXTEST_MISSING() << "ffmpeg is not available";
        TestPicture p = oxtest::pictureFromFrame(frames[0]);
        CFrameOutput out;
        setup(out, p, 5, 1);
        auto s = makeSurface(kSurfaceRgb32, c.outW, c.outH);
        // Enters the route directly, where the other tests go through PostFrame, so the case with
        // equal sizes takes the same path as the rest.
        out.ScaleToSurface(p.planes, p.pitch, &s->desc, c.w, c.h, true);

        std::vector<uint8_t> ref(static_cast<size_t>(c.outW) * c.outH * 4);
        SwsContext* sws = sws_getContext(c.w, c.h, AV_PIX_FMT_YUV420P, c.outW, c.outH, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        const int* table = sws_getCoefficients(SWS_CS_ITU601);
        // The 0 and 1 after the tables are range flags: limited range in, full range out.
        // Brightness is 0, and 1 << 16 is 1.0 for contrast and saturation.
        sws_setColorspaceDetails(sws, table, 0, table, 1, 0, 1 << 16, 1 << 16);
        // libswscale takes arrays of plane pointers and strides; planes a format does not have are
        // left null with stride 0.
        const uint8_t* src[4] = {p.plane(0), p.plane(1), p.plane(2), nullptr};
        const int srcStride[4] = {p.pitch[0], p.pitch[1], p.pitch[2], 0};
        uint8_t* dst[4] = {ref.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {c.outW * 4, 0, 0, 0};
        sws_scale(sws, src, srcStride, 0, c.h, dst, dstStride);
        sws_freeContext(sws);

        const double db = oxtest::psnrBgr(s->desc.memory, s->desc.pitch, ref.data(), c.outW * 4, c.outW, c.outH);
        RecordProperty("psnr_" + std::to_string(c.w) + "_" + std::to_string(c.outW), std::to_string(db));
        std::printf("%dx%d -> %dx%d %s: %.2f dB\n", c.w, c.h, c.outW, c.outH, c.filters, db);
        // A higher PSNR means closer pictures. EXPECT lets the remaining cases run and print their
        // figures after one falls below its floor.
        EXPECT_GE(db, c.floorDb) << c.w << "x" << c.h << " -> " << c.outW << "x" << c.outH;
    }
}

#endif

}  // namespace scaling_route_test
