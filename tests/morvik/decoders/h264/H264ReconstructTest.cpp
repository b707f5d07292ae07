// Prediction and reconstruction of macroblocks: the quantiser scales, intra
// prediction, and inter prediction at and beyond the stored border, read from
// planes that end at a guard page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "morvik/decoders/h264/H264Reconstruct.h"
#include "morvik/decoders/h264/ParseHarness.h"

namespace h264_reconstruct_test {

using namespace morvik::h264;

namespace {

// Bytes that end right before an inaccessible page.
class GuardedBytes {
public:
    // Rounds the size up to whole pages, adds one page without access, and places the data so that
    // its last byte touches that page. With 4096-byte pages, 5120 bytes give rounded = 8192, a
    // mapping of 12288 and m_data at offset 3072.
    explicit GuardedBytes(size_t size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t rounded = (size + page - 1) / page * page;
        m_length = rounded + page;
        m_base = static_cast<uint8_t*>(mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(m_base, MAP_FAILED);
        // A read one byte past data() + size faults at once. Accesses just before data() may land
        // in the slack of the first page and go unnoticed.
        mprotect(m_base + rounded, page, PROT_NONE);
        m_data = m_base + rounded - size;
    }
    ~GuardedBytes() { munmap(m_base, m_length); }
    // The destructor unmaps the pages, so a copy would unmap them twice.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_length = 0;
};

// A reference picture in guarded planes with the replicated border.
struct GuardedReference {
    int width, height;
    GuardedBytes y, cb, cr;
    // Luma has 16 extra samples on each side and chroma 8, so a 48 x 32 picture takes 80 * 64 =
    // 5120 luma bytes and 40 * 32 = 1280 in each chroma plane.
    GuardedReference(int w, int h)
        : width(w), height(h), y(size_t((w + 32) * (h + 32))), cb(size_t((w / 2 + 16) * (h / 2 + 16))),
          cr(size_t((w / 2 + 16) * (h / 2 + 16)))
    {
    }
    // Points at sample (0, 0) of each plane, past the top and left border: for a width of 48 the
    // luma offset is 16 * 80 + 16 = 1296. The pointers are valid as long as this object lives.
    H264RefPicture ref()
    {
        return {y.data() + 16 * (width + 32) + 16, cb.data() + 8 * (width / 2 + 16) + 8,
                cr.data() + 8 * (width / 2 + 16) + 8};
    }
};

struct Picture {
    int width, height;
    std::vector<uint8_t> y, cb, cr;
    Picture(int w, int h) : width(w), height(h), y(size_t(w * h)), cb(size_t(w * h / 4)), cr(size_t(w * h / 4)) {}
};

// The picture with a wide border of clamped samples: the reference rule for any position.
struct WideCopy {
    // Must exceed the farthest reach of a vector plus the filter taps. A component of -128 quarter
    // samples is 32 samples, and the six-tap filter reads two more, so positions down to -34 are
    // needed.
    static constexpr int kPad = 200;
    int w, h;
    std::vector<uint8_t> s;
    WideCopy(const std::vector<uint8_t>& plane, int width, int height)
        : w(width + 2 * kPad), h(height + 2 * kPad), s(size_t(w * h))
    {
        // A position outside the picture takes the nearest edge sample: in a picture 48 wide, x =
        // -32 clamps to column 0 and x = 60 to column 47.
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                s[size_t(yy * w + xx)] =
                    plane[size_t(std::clamp(yy - kPad, 0, height - 1) * width + std::clamp(xx - kPad, 0, width - 1))];
    }
    const uint8_t* at(int x, int y) const { return s.data() + (y + kPad) * w + x + kPad; }
};

// The context keeps raw pointers into out, so out must outlive it. The kernels come from the
// shared dispatch table, so the tests here run whatever forms are selected, SIMD ones included.
H264ReconstructContext Context(Picture& out, H264RefPicture a, H264RefPicture b, int routine, const H264Dequant& dq)
{
    return {&H264Kernels(), out.y.data(), out.cb.data(), out.cr.data(), a, b, routine, dq};
}

} // namespace

// The quantiser index is q + 12 with the standard scale and q + 8 with the early one. The cases
// probe the ends of the accepted ranges: 4x4 blocks take -6 to 39 with the standard scale and -8
// to 39 with the early one, and the 8x8 transform raises the lower end to 0 for both.
TEST(H264Dequant, AcceptedQuantisersOfBothScales)
{
    struct Case {
        int q, flags;
        bool accepted;
    } cases[] = {
        {-13, kFlagStandardScale, false},
        {-12, kFlagStandardScale, false}, // QPY 0, QPC 0 < 6
        {-7, kFlagStandardScale, false},  // QPY 5, QPC 5
        {-6, kFlagStandardScale, true},
        {39, kFlagStandardScale, true},
        {40, kFlagStandardScale, false},
        {-1, kFlagStandardScale | kFlagTransform8x8, false}, // QPY 11
        {0, kFlagStandardScale | kFlagTransform8x8, true},   // QPY 12
        {-9, 0, false},
        {-8, 0, true},
        {39, 0, true},
        {40, 0, false},
        {-1, kFlagTransform8x8, false},
        {0, kFlagTransform8x8, true},
    };
    for (const Case& c : cases) {
        H264Dequant dq;
        EXPECT_EQ(SelectDequant(c.q, c.flags, &dq), c.accepted) << c.q << " flags " << c.flags;
    }
    H264Dequant dq;
    ASSERT_TRUE(SelectDequant(14, kFlagStandardScale | kFlagTransform8x8, &dq)); // QPY 26: 26 % 6 = 2, 2^4
    EXPECT_EQ(dq.luma[0], 13 << 4);
    EXPECT_EQ(dq.luma[1], 20 << 4);
    EXPECT_EQ(dq.luma[2], 16 << 4);
    // The 8x8 scale carries a shift two lower than the 4x4 one: 26 / 6 - 2 = 2. That fits the
    // refusal of indices below 12, where this shift would be negative.
    EXPECT_EQ(dq.luma8x8[2], 42 << 2);
    EXPECT_EQ(dq.chromaQuantiser, 26);
    ASSERT_TRUE(SelectDequant(-8, 0, &dq)); // early k = 0
    EXPECT_EQ(dq.luma[0], 16);
    EXPECT_EQ(dq.chroma[1], 26);
    ASSERT_TRUE(SelectDequant(39, 0, &dq)); // k = 47: base 5 times 2^7; chroma quantiser 28 (k 36)
    EXPECT_EQ(dq.luma[2], 36 << 7);
    EXPECT_EQ(dq.chromaQuantiser, 28);
    // Chroma has its own index, 28 + 8 = 36: remainder 0 with base 16, and 36 / 6 = 6 as the
    // shift.
    EXPECT_EQ(dq.chroma[0], 16 << 6);
    // This mapping works on q itself, not on k. Small values pass through, negative ones too, and
    // large ones are compressed: 30 to 25 and, as above, 39 to 28.
    EXPECT_EQ(EarlyChromaQuantiser(-5), -5);
    EXPECT_EQ(EarlyChromaQuantiser(16), 16);
    EXPECT_EQ(EarlyChromaQuantiser(17), 17);
    EXPECT_EQ(EarlyChromaQuantiser(30), 25);
}

// The four first coefficients go through 2 x 2 sums and differences, then scaling and halving. For
// {1, 1, 0, 0} the sums are 2, 0, 2, 0, and 2 * 16 / 2 = 16. The last case fixes the rounding: -11
// / 2 must give -5, where an arithmetic shift would give -6.
TEST(H264Reconstruct, ChromaDcCombinationHalvesTowardZero)
{
    struct Case {
        int16_t dc[4];
        int32_t scale;
        int16_t expected[4];
    } cases[] = {
        {{1, 0, 0, 0}, 16, {8, 8, 8, 8}},
        {{-1, 0, 0, 0}, 16, {-8, -8, -8, -8}},
        {{1, 1, 0, 0}, 16, {16, 0, 16, 0}},
        {{-1, 0, 0, 0}, 11, {-5, -5, -5, -5}},
    };
    for (const Case& c : cases) {
        int16_t levels[64] = {};
        for (int b = 0; b < 4; ++b)
            levels[16 * b] = c.dc[b];
        const int32_t scale[3] = {c.scale, c.scale, c.scale};
        int16_t scaled[64];
        H264ScaleChromaLevels(levels, scale, scaled);
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(scaled[16 * b], c.expected[b]) << "block " << b << " scale " << c.scale;
    }
}

TEST(H264Reconstruct, LumaKernelCases)
{
    // Four-tap (2, 0) on 10, 20, 30, 48: (392 + 7) >> 4 = 24.
    std::vector<uint8_t> ref(40 * 40, 0);
    const int stride = 40;
    uint8_t* src = ref.data() + 4 * stride + 4;
    src[-1] = 10;
    src[0] = 20;
    src[1] = 30;
    src[2] = 48;
    alignas(16) uint8_t out[256];
    H264PredictLumaFourTapPlain(out, src, stride, 2, 0);
    // The half position weighs the samples -1, 9, 9, -1: -10 + 180 + 270 - 48 = 392, and 392 / 16
    // is 24.5. The rounding term 7 takes it down to 24; a term of 8 would give 25.
    EXPECT_EQ(out[0], 24);
    // Six-tap (0, 0) copies.
    std::mt19937 rng(1);
    for (auto& v : ref)
        v = uint8_t(rng());
    H264PredictLumaSixTapPlain(out, src, stride, 0, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(out[y * 16 + x], src[y * stride + x]);
}

// This macroblock has no neighbours above or to the left, so each mode has to fall back to 128,
// with 4x4 and with 8x8 blocks. With cbp 0 no residual is added and the output is the bare
// prediction.
TEST(H264Reconstruct, TopLeftIntraMacroblockPredicts128)
{
    for (const int flags : {0, kFlagTransform8x8 | kFlagStandardScale}) {
        for (const int8_t mode : {0, 1, 2, 3, 4, 5}) {
            h264test::ParseHarness h(32, 32);
            h.ps.pictureType = kPictureI;
            h.ps.flags = flags;
            h.mbInfo[0] = {kKindIntra, 0};
            std::fill(h.modes.begin(), h.modes.end(), mode);
            h.ps.cbp = 0;
            Picture out(32, 32);
            // Filled with 7 so that a sample left unwritten, or one written outside the
            // macroblock, can be told from a predicted 128.
            std::fill(out.y.begin(), out.y.end(), 7);
            std::fill(out.cb.begin(), out.cb.end(), 7);
            std::fill(out.cr.begin(), out.cr.end(), 7);
            H264Dequant dq;
            ASSERT_TRUE(SelectDequant(20, flags, &dq));
            const H264ReconstructContext rc = Context(out, {}, {}, kLumaSixTap, dq);
            ReconstructMacroblock(&h.ps, &rc, kParseReconstruct);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(out.y[size_t(y * 32 + x)], 128) << int(mode) << " at " << x << "," << y;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    ASSERT_EQ(out.cb[size_t(y * 16 + x)], 128);
                    ASSERT_EQ(out.cr[size_t(y * 16 + x)], 128);
                }
            EXPECT_EQ(out.y[16], 7); // the next macroblock is untouched
        }
    }
}

TEST(H264Reconstruct, IntraModesAndChromaDcFromNeighbours)
{
    // Macroblock (1, 1) of a 32 x 32 picture with known samples above and left.
    h264test::ParseHarness h(32, 32);
    h.ps.pictureType = kPictureI;
    h.ps.mbRow = 1;
    h.ps.mbCol = 1;
    h.mbInfo[3] = {kKindIntra, 0};
    Picture out(32, 32);
    // Row and column use separate ranges, 10 to 41 and 100 to 131, so a result shows which edge
    // and which sample it came from.
    for (int i = 0; i < 32; ++i) {
        out.y[size_t(15 * 32 + i)] = uint8_t(10 + i);  // row above
        out.y[size_t(i * 32 + 15)] = uint8_t(100 + i); // column left
    }
    for (int i = 0; i < 16; ++i) {
        out.cb[size_t(7 * 16 + i)] = uint8_t(i < 12 ? 40 : 80); // above: 40 40 40 40 | 80 80 80 80 (x 8..15)
        out.cb[size_t(i * 16 + 7)] = uint8_t(i < 12 ? 20 : 60); // left: rows 8..11 20, 12..15 60
    }
    // Block row 0: vertical (2); block row 1: horizontal (4); rows 2 and 3: DC (0).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            h.modes[size_t((4 + r) * 8 + 4 + c)] = int8_t(r == 0 ? 2 : r == 1 ? 4 : 0);
    H264Dequant dq;
    ASSERT_TRUE(SelectDequant(20, 0, &dq));
    const H264ReconstructContext rc = Context(out, {}, {}, kLumaSixTap, dq);
    ReconstructMacroblock(&h.ps, &rc, kParseReconstruct);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(out.y[size_t(16 * 32 + 16 + x)], 10 + 16 + x); // vertical
    // Row 20 is the first of the second block row. The value 120 has to reach all 16 columns: each
    // block takes the last column of the block to its left, which must be reconstructed before it.
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(out.y[size_t(20 * 32 + 16 + x)], 100 + 20); // horizontal: the left sample of its row
    // Chroma: top-left block (above 40s, left 20s) -> (160 + 80 + 4) >> 3 = 30; top-right: above only 80;
    // bottom-left: left only 60; bottom-right: above 80 and left 60 -> 70.
    EXPECT_EQ(out.cb[size_t(8 * 16 + 8)], 30);
    EXPECT_EQ(out.cb[size_t(8 * 16 + 12)], 80);
    EXPECT_EQ(out.cb[size_t(12 * 16 + 8)], 60);
    // All eight neighbours count here: (4 * 80 + 4 * 60 + 4) >> 3 = 70.
    EXPECT_EQ(out.cb[size_t(12 * 16 + 12)], 70);
}

// Compares ReconstructMacroblock, which gets a reference with a 16-sample border, with the plain
// kernels run on the wide clamped copy. Both must agree wherever the vector points, and the guard
// page turns a read past the end of a plane into a fault.
TEST(H264Reconstruct, InterPredictionReadsOnlyInsideTheReferenceAndClampsBeyondTheBorder)
{
    constexpr int kW = 48, kH = 32;
    std::mt19937 rng(9);
    Picture source(kW, kH);
    for (auto* plane : {&source.y, &source.cb, &source.cr})
        for (auto& v : *plane)
            v = uint8_t(rng());
    GuardedReference refB(kW, kH);
    StoreReference(refB.ref(), source.y.data(), source.cb.data(), source.cr.data(), kW, kH);
    const WideCopy wideY(source.y, kW, kH), wideCb(source.cb, kW / 2, kH / 2), wideCr(source.cr, kW / 2, kH / 2);
    H264Dequant dq;
    ASSERT_TRUE(SelectDequant(20, 0, &dq));
    std::vector<int> components;
    for (int v = -128; v <= 127; v += 5)
        components.push_back(v);
    // Values around the limits of the stored area. In column 0, -64 starts the block at x = -16,
    // the first stored sample, and -65 one sample further out. In column 2, 112 starts it at 32 +
    // 28 = 60 and its samples run to 75, while the border ends at 63.
    for (int v : {-128, -127, -65, -64, 111, 112, 127})
        components.push_back(v);
    const struct {
        int routine;
        H264PredictLumaFn fn;
    } routines[] = {{kLumaBilinear, H264PredictLumaBilinearPlain},
                    {kLumaSixTap, H264PredictLumaSixTapPlain},
                    {kLumaFourTap, H264PredictLumaFourTapPlain}};
    h264test::ParseHarness h(kW, kH);
    h.ps.pictureType = kPictureP;
    for (const auto& r : routines)
        for (int mb = 0; mb < 6; ++mb)
            for (int vh : components)
                for (int vv : {-128, -64, -3, 0, 6, 111, 127}) {
                    h.ps.mbRow = mb / 3;
                    h.ps.mbCol = mb % 3;
                    h.mbInfo[size_t(mb)] = {1, 0};
                    h.ps.cbp = 0;
                    h.forward[size_t(2 * mb)] = int8_t(vh);
                    h.forward[size_t(2 * mb + 1)] = int8_t(vv);
                    Picture out(kW, kH);
                    // The same picture fills both reference slots, since this test is about
                    // positions and not about which reference is picked.
                    const H264ReconstructContext rc = Context(out, refB.ref(), refB.ref(), r.routine, dq);
                    ReconstructMacroblock(&h.ps, &rc, kParseReconstruct);
                    const int x = 16 * (mb % 3), y = 16 * (mb / 3);
                    alignas(16) uint8_t expected[256], chroma[64];
                    // The shift rounds down and the mask gives the remaining quarters, also for
                    // negative vectors: -3 >> 2 = -1 and -3 & 3 = 1, that is -1 + 1/4 = -3/4.
                    r.fn(expected, wideY.at(x + (vh >> 2), y + (vv >> 2)), wideY.w, vh & 3, vv & 3);
                    for (int i = 0; i < 16; ++i)
                        ASSERT_EQ(0, std::memcmp(&out.y[size_t((y + i) * kW + x)], expected + 16 * i, 16))
                            << "routine " << r.routine << " mb " << mb << " vector " << vh << "," << vv;
                    for (const auto* wide : {&wideCb, &wideCr}) {
                        // Chroma has half the resolution, so the same vector counts in eighths: -3
                        // >> 3 = -1 and -3 & 7 = 5, that is -1 + 5/8 = -3/8.
                        H264PredictChromaPlain(chroma, wide->at(x / 2 + (vh >> 3), y / 2 + (vv >> 3)), wide->w, vh & 7,
                                               vv & 7);
                        const auto& plane = wide == &wideCb ? out.cb : out.cr;
                        for (int i = 0; i < 8; ++i)
                            ASSERT_EQ(0, std::memcmp(&plane[size_t((y / 2 + i) * (kW / 2) + x / 2)], chroma + 8 * i, 8))
                                << "chroma, mb " << mb << " vector " << vh << "," << vv;
                    }
                }
}

// Flat planes make the result independent of the vectors, so the luma and Cb values show which
// reference was read. Averages round up: Cb gives (20 + 201 + 1) >> 1 = 111.
TEST(H264Reconstruct, SkippedAndBidirectionalMacroblocks)
{
    constexpr int kW = 32, kH = 32;
    Picture a(kW, kH), b(kW, kH);
    std::fill(a.y.begin(), a.y.end(), 10);
    std::fill(a.cb.begin(), a.cb.end(), 20);
    std::fill(a.cr.begin(), a.cr.end(), 30);
    std::fill(b.y.begin(), b.y.end(), 101);
    std::fill(b.cb.begin(), b.cb.end(), 201);
    std::fill(b.cr.begin(), b.cr.end(), 31);
    GuardedReference refA(kW, kH), refB(kW, kH);
    StoreReference(refA.ref(), a.y.data(), a.cb.data(), a.cr.data(), kW, kH);
    StoreReference(refB.ref(), b.y.data(), b.cb.data(), b.cr.data(), kW, kH);
    H264Dequant dq;
    ASSERT_TRUE(SelectDequant(20, 0, &dq));
    h264test::ParseHarness h(kW, kH);
    Picture out(kW, kH);
    const H264ReconstructContext rc = Context(out, refA.ref(), refB.ref(), kLumaBilinear, dq);
    // The result field takes the place of the parser's return value: kParseCopy goes with the
    // skipped macroblock, while kind 0 with kParseReconstruct in a B picture is direct prediction.
    struct Case {
        int type, kind, direction, result;
        int y, cb, cr;
    } cases[] = {
        {kPictureP, 0, kDirectionForward, kParseCopy, 101, 201, 31},  // skipped P: copy of B
        {kPictureB, 1, kDirectionForward, kParseReconstruct, 10, 20, 30},
        {kPictureB, 1, kDirectionBackward, kParseReconstruct, 101, 201, 31},
        {kPictureB, 1, kDirectionBoth, kParseReconstruct, 56, 111, 31}, // (10 + 101 + 1) >> 1
        {kPictureB, 0, kDirectionBoth, kParseReconstruct, 56, 111, 31}, // direct
    };
    for (const Case& c : cases) {
        h.ps.pictureType = c.type;
        h.ps.direction = c.direction;
        h.ps.cbp = 0;
        h.mbInfo[0] = {int16_t(c.kind), 0};
        ReconstructMacroblock(&h.ps, &rc, c.result);
        EXPECT_EQ(out.y[0], c.y) << c.type << " " << c.kind << " " << c.direction;
        EXPECT_EQ(out.y[size_t(15 * kW + 15)], c.y);
        EXPECT_EQ(out.cb[0], c.cb);
        EXPECT_EQ(out.cr[size_t(7 * 16 + 7)], c.cr);
    }
}

// The levels the parser marks as written are reconstructed, and blocks it marks
// empty are the prediction: an intra 8x8 top-left macroblock (prediction 128)
// with levels in its first quadrant and the Cb component only.
TEST(H264Reconstruct, MarkedBlocksAreReconstructedAndEmptyOnesPredicted)
{
    const int flags = kFlagTransform8x8 | kFlagStandardScale;
    H264Dequant dq;
    ASSERT_TRUE(SelectDequant(20, flags, &dq));
    alignas(16) uint8_t flat[256];
    std::fill(std::begin(flat), std::end(flat), uint8_t(128));
    // In cbp, bit 0 codes the first luma quadrant and 16 the first coefficients of chroma. Each
    // bit of dirty stands for 16 coefficients, so 15 marks the 64 of that quadrant, and kCbOffset
    // / 16 is the bit of the first Cb block.
    struct Case {
        const char* name;
        int32_t cbp;
        uint32_t dirty;
        bool lumaLevels, chromaLevels;
    } const cases[] = {
        {"levels marked as ParseResidual marks them", 1 | 16, 15u | (15u << (kCbOffset / 16)), true, true},
        {"every block marked", 1 | 16, kAllCoefficientBlocks, true, true},
        {"coded but no level", 1 | 16, 0, false, false},
        {"levels only in the luma quadrant", 1, 15u, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h264test::ParseHarness h(32, 32);
        h.ps.pictureType = kPictureI;
        h.ps.flags = flags;
        h.mbInfo[0] = {kKindIntra, 0};
        std::fill(h.modes.begin(), h.modes.end(), int8_t(0)); // DC: 128 without neighbours
        h.ps.cbp = c.cbp;
        // The marks tell which coded blocks really have levels: in the third case cbp is set but
        // no mark is, and the plain prediction must come out.
        h.ps.dirtyBlocks = c.dirty;
        if (c.lumaLevels) {
            h.coefficients[0] = 7;
            h.coefficients[9] = -3;
        }
        if (c.chromaLevels)
            h.coefficients[size_t(kCbOffset)] = 5;
        Picture out(32, 32);
        const H264ReconstructContext rc = Context(out, {}, {}, kLumaSixTap, dq);
        ReconstructMacroblock(&h.ps, &rc, kParseReconstruct);

        // The expected samples start as the prediction and get the residual from the plain
        // kernels. They read the coefficients after ReconstructMacroblock has run, so it has to
        // leave the levels as they were.
        alignas(16) uint8_t luma[64];
        std::fill(std::begin(luma), std::end(luma), uint8_t(128));
        if (c.lumaLevels)
            H264ReconstructLuma8x8Plain(luma, 8, flat, 16, h.coefficients.data(), dq.luma8x8);
        alignas(16) uint8_t cb[64];
        std::fill(std::begin(cb), std::end(cb), uint8_t(128));
        if (c.chromaLevels)
            H264ReconstructChromaPlain(cb, 8, flat, h.coefficients.data() + kCbOffset, dq.chroma);
        // Without this check, levels that round to no change would let the comparison below pass
        // without testing the residual.
        if (c.lumaLevels) {
            EXPECT_NE(luma[0], 128);
        }
        if (c.chromaLevels) {
            EXPECT_NE(cb[0], 128);
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(out.y[size_t(y * 32 + x)], luma[y * 8 + x]) << x << "," << y;
                ASSERT_EQ(out.cb[size_t(y * 16 + x)], cb[y * 8 + x]) << x << "," << y;
                // Cr has no levels in any of the cases, so it stays at 128 although cbp covers
                // both chroma components.
                ASSERT_EQ(out.cr[size_t(y * 16 + x)], 128) << x << "," << y;
            }
    }
}

}  // namespace h264_reconstruct_test
