// Wavelet reconstruction and the decompressor engine: band geometry, the
// synthesis against a double-precision model, pictures made by our own
// analysis and encoder decoded end to end, fields and output placement, and
// the SSE2 form of the 16-bit implementation against its model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <random>

#include "WaveletTestEncoder.h"
#include "WaveletTestTransform.h"
#include "codecs/wavelet/WaveletCodec.h"
#include "codecs/wavelet/WaveletEngine.h"
#include "codecs/wavelet/WaveletKernels.h"
#include "core/data/CpuFeatures.h"
#include "video/PictureSource.h"
#include "support/TestSupport.h"

namespace wavelet_engine_test {

using namespace oxtest;

namespace {

// Planes of one field: Y width x height, Cb and Cr (width + 1) / 2 x height.
struct Field {
    // The planes are packed without padding: sample x of row y is at y * w + x, where w is the
    // width of that plane, so for an odd picture width the chroma stride rounds up.
    int width = 0, height = 0;
    std::vector<uint8_t> p[3];
};

// The callback gets x in samples of the plane it fills, so chroma x runs to half the picture width
// only. Samples are asked for plane by plane, row by row, left to right; callbacks that draw from
// a random generator depend on this order to give the same picture on each run.
Field makeField(int width, int height, const std::function<int(int c, int x, int y)>& value)
{
    Field f{width, height, {}};
    for (int c = 0; c < 3; ++c) {
        const int w = c == 0 ? width : (width + 1) / 2;
        f.p[c].resize(size_t(w) * size_t(height));
        // Results are clamped before the cast, so a pattern may overshoot: 295 is stored as 255
        // and does not wrap to 39.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < w; ++x)
                f.p[c][size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(value(c, x, y), 0, 255));
    }
    return f;
}

// Turns a field into coded bytes, using the one quantiser q for both quantiser arguments. The
// parity bytes differ in their lowest bit: '@' is 0x40 and is the tests' parity 0, 'A' is 0x41 and
// is parity 1. The reference parity matters only to the tests of parity correction.
std::vector<uint8_t> encode(const Field& f, int q = 8, uint8_t parity = '@', uint8_t reference = '@')
{
    const WaveletTestField t = WaveletEncodePlanes(f.p, f.width, f.height, q, q, parity, reference);
    // The encoder reports through this flag, and a picture that sets it fails the calling test.
    // EXPECT does not return early, so the bytes are handed back in either case.
    bool accidental = false;
    std::vector<uint8_t> data = EncodeWaveletTestField(t, &accidental);
    EXPECT_FALSE(accidental);
    return data;
}

// BGR of one pixel from 8-bit Y, Cb, Cr by the plain formula in double.
void referencePixel(int y, int cb, int cr, uint8_t* bgr)
{
    // Luminance 16 maps to black and chroma 128 to no colour. For Y 150 with neutral chroma, l is
    // 134 * 1.164 = 155.98 and all three channels become 155.
    const double l = (y - 16) * 1.164, u = cb - 128, v = cr - 128;
    const double b = l + 2.018 * u, g = l - 0.391 * u - 0.813 * v, r = l + 1.596 * v;
    // The cast drops the fraction, and the clamp keeps 0 and 255 out of the result. A negative
    // value ends at 1 however it was rounded.
    bgr[0] = uint8_t(std::clamp(int(b), 1, 254));
    bgr[1] = uint8_t(std::clamp(int(g), 1, 254));
    bgr[2] = uint8_t(std::clamp(int(r), 1, 254));
}

// The length of a sets the range, so b must hold at least as many bytes. An error of exactly 1 in
// each byte gives 10 * log10(65025), about 48.1 dB, which helps when reading the floors used
// below.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        se += double(a[i] - b[i]) * double(a[i] - b[i]);
    // Identical inputs, and empty ones too, would divide by zero; 99 stands for a perfect match
    // and passes each floor in these tests.
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// What a test may inspect once the engine is gone. The bytes stay empty when decoding fails, so
// tests check ok before they index into them.
struct Output {
    int ok = 0, status = -1, width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// Decodes with an engine set up by `setup`; the buffer is sized for the
// whole coded picture.
Output run(int codedWidth, int codedHeight, const std::vector<uint8_t>& first, const std::vector<uint8_t>* second,
           const std::function<void(CWaveletEngine&)>& setup, bool use16 = false)
{
    CWaveletEngine e(codedWidth, codedHeight);
    // The implementation is chosen explicitly, so a test that leaves use16 at false gets the plain
    // one whatever the processor offers.
    e.SelectImplementation(use16);
    // Four bytes per pixel is enough for each output format the tests ask for. The fill value 0xEE
    // makes bytes the engine did not write recognisable afterwards.
    std::vector<uint8_t> buffer(size_t(codedWidth) * size_t(codedHeight) * 4, 0xEE);
    e.output = buffer.data();
    e.outputSize = buffer.size();
    e.firstField = first.data();
    e.firstFieldSize = first.size();
    if (second) {
        e.secondField = second->data();
        e.secondFieldSize = second->size();
    }
    // Top-down rows are set before the callback, so row r of the result is picture row r unless a
    // test asks for the opposite.
    e.bottomUp = false;
    // The callback runs after the defaults and just before decoding, so whatever it sets on the
    // engine wins.
    setup(e);
    Output o;
    o.ok = e.Decode();
    o.status = e.status;
    o.width = e.outputWidth;
    o.height = e.outputHeight;
    // outputSize goes in as the capacity of the buffer and comes back as the size of the picture
    // produced, so it has to be read after Decode. Only that part is kept, which lets tests check
    // the size of the result as well.
    o.bytes.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(o.ok ? e.outputSize : 0));
    return o;
}

// Assumes rows follow each other without padding, and that bpp matches the format the picture was
// decoded with. The caller must keep r below o.height, as nothing is checked here.
const uint8_t* row(const Output& o, int r, int bpp = 3)
{
    return o.bytes.data() + size_t(r) * size_t(o.width) * size_t(bpp);
}

bool rowsEqual(const Output& o, int a, int b, int bpp = 3)
{
    return std::equal(row(o, a, bpp), row(o, a, bpp) + o.width * bpp, row(o, b, bpp));
}

// A flat field of one luminance value.
Field flat(int width, int height, int luma, int cb = 128, int cr = 128)
{
    // The default chroma of 128 is neutral, so blue, green and red come out equal and a test can
    // judge brightness from the first byte of a row alone.
    return makeField(width, height, [&](int c, int, int) { return c == 0 ? luma : c == 1 ? cb : cr; });
}

// The width halves evenly five times, 352 to 11, so the luminance bands at this size need no
// rounding. Odd sizes are covered by the geometry test and by the random planes further down.
constexpr int kW = 352;
constexpr int kH = 288; // coded height: fields of 144 rows

} // namespace

// ---------------------------------------------------------------- the test transform

TEST(WaveletTransformModel, AnalysisThenSynthesisReturnsTheInput)
{
    // The generators have fixed seeds, and the standard fixes the sequence of mt19937, so a
    // failure repeats with the same numbers.
    std::mt19937 rng(1);
    // A sequence of one sample has no high sample; it never occurs in a picture.
    for (int n = 2; n <= 41; ++n) {
        // Both halves get room for n values, more than either needs, which spares the test the
        // rounding of odd lengths.
        std::vector<double> x(static_cast<size_t>(n)), l(static_cast<size_t>(n)), h(static_cast<size_t>(n)), back(static_cast<size_t>(n));
        for (double& v : x)
            v = double(int(rng() % 8192) - 4096);
        WaveletAnalyse1D(x.data(), n, l.data(), h.data());
        WaveletSynthesise1D(l.data(), h.data(), n, back.data());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(back[size_t(i)], x[size_t(i)], 2.0) << "n " << n << " at " << i; // taps are rounded to 1/16384
    }
    // An odd height of 37 makes the low and high halves unequal vertically, and 90 becomes odd
    // after one halving. The samples span -4096 to 4095, which is 128 grey levels either way at 32
    // units a level.
    DoublePlane p{90, 37, std::vector<double>(90 * 37)};
    for (double& v : p.v)
        v = double(int(rng() % 8192) - 4096);
    // Runs the whole chain, all bands of the plane and back, so rounding of the taps adds up over
    // the levels. That is why the limit here is wider than the 2.0 allowed for a single step.
    const DoublePlane back = WaveletSynthesisePlane(WaveletAnalysePlane(p), 90, 37);
    // Only the largest error is kept, so a failure prints one figure and not thousands of samples.
    double worst = 0;
    for (size_t i = 0; i < p.v.size(); ++i)
        worst = std::max(worst, std::abs(back.v[i] - p.v[i]));
    EXPECT_LT(worst, 8.0); // a quarter of a grey level
}

// ---------------------------------------------------------------- synthesis

namespace {

// One synthesis step of a kernel on a random sequence of n samples, and the
// double model of the same step.
void stepAndModel(WaveletSynthFn kernel, int n, std::mt19937& rng, std::vector<int16_t>& out,
                  std::vector<double>& model)
{
    // The sequence is interleaved as the kernels expect it: low samples at even positions, high
    // samples at odd ones. For n = 5 that makes three low and two high samples.
    std::vector<int16_t> seq(static_cast<size_t>(n));
    for (int16_t& v : seq)
        v = int16_t(int(rng() % 8000) - 4000);
    std::vector<double> low, high;
    // The model takes the two halves separately, so the interleaved sequence is split here. With n
    // = 1 the high half is empty.
    for (int i = 0; i < n; ++i)
        ((i & 1) ? high : low).push_back(seq[size_t(i)]);
    model.assign(static_cast<size_t>(n), 0);
    WaveletSynthesise1D(low.data(), high.data(), n, model.data());
    // The kernel reads beyond both ends of the sequence, so its input carries kWaveletGuard extra
    // samples on each side.
    std::vector<int16_t> ext(size_t(n + 2 * kWaveletGuard));
    out.assign(static_cast<size_t>(n), 0);
    // Fills the extended copy by asking the callback for the address of each source sample it
    // needs. The kernel itself does no edge handling, so leaving this out would feed it zeros at
    // the borders.
    WaveletExtend(ext.data(), n, 1, 1, [&](int q) { return &seq[size_t(q)]; });
    // The last argument is the number of lanes handled at once; a single sequence needs one.
    kernel(out.data(), ext.data(), n, 1);
}

} // namespace

// The plain kernel must match the model exactly, not within a tolerance: each output is the double
// result rounded down. For negative values this differs from a cast, since -3.2 has to give -4 and
// not -3.
TEST(WaveletSynthesis, PlainStepEqualsTheModelWithSymmetricExtension)
{
    std::mt19937 rng(2);
    std::vector<int16_t> out;
    std::vector<double> model;
    // Starting at one sample covers sequences shorter than the filter's reach, where the result
    // depends mostly on the extension.
    for (int n = 1; n <= 23; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            stepAndModel(&WaveletSynthPlain, n, rng, out, model);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[size_t(i)], int(std::floor(model[size_t(i)]))) << "n " << n << " at " << i;
        }
    }
}

// The 16-bit kernel rounds inside the step, so no exact value can be expected from the double
// model. The limit of 24 units is three eighths of a grey level at the 64 units a level of its
// finished planes.
TEST(WaveletSynthesis, SixteenBitStepFollowsTheModelWithinItsRounding)
{
    std::mt19937 rng(3);
    std::vector<int16_t> out;
    std::vector<double> model;
    for (int n = 1; n <= 23; ++n) {
        stepAndModel(&WaveletSynth16, n, rng, out, model);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(out[size_t(i)], model[size_t(i)], 24.0) << "n " << n << " at " << i;
    }
}

// ---------------------------------------------------------------- geometry

TEST(WaveletGeometry, BandTablesForBothStandardsImplementationsAndShifts)
{
    // The two field heights are those of 576 and 486 coded lines. 288 halves evenly four times,
    // while 243 is odd and tests the rounding up.
    struct Case {
        int width, fieldHeight;
    } sizes[] = {{720, 288}, {720, 243}};
    for (const Case& s : sizes) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int shift = 0; shift <= 3; ++shift) {
                // Each combination gets a fresh codec, so no table left from a previous shift can
                // hide an error in Setup.
                std::unique_ptr<CWaveletCodec> codec;
                if (kind == 0)
                    codec = std::make_unique<CWaveletCodecPlain>();
                else
                    codec = std::make_unique<CWaveletCodec16>(0);
                ASSERT_EQ(codec->Setup(s.width, s.fieldHeight, shift), 0);
                for (int c = 0; c < 3; ++c) {
                    const int wc = c == 0 ? s.width : (s.width + 1) / 2;
                    // The expected layout comes from the test's own calculation, with padding for
                    // the 16-bit kind, and not from the codec's tables.
                    const WaveletTestGeometry g = WaveletTestLayout(wc, s.fieldHeight, kind == 1, shift);
                    EXPECT_EQ(codec->Stride(c), g.stride) << kind << " shift " << shift << " c " << c;
                    EXPECT_EQ(codec->Rows(c), g.rows);
                    for (int m = 0; m < 14; ++m) {
                        // Bands of the three planes are interleaved: index 3 * m + c is band
                        // position m of plane c. Position 13 is the lowest band, so its luminance
                        // is index 39 and its two chroma bands are 40 and 41.
                        const WaveletBand& b = codec->Band(3 * m + c);
                        const std::string where = std::to_string(kind) + "/" + std::to_string(shift) + "/" +
                                                  std::to_string(c) + "/" + std::to_string(m);
                        EXPECT_EQ(b.width, g.band[m].width) << where;
                        EXPECT_EQ(b.height, g.band[m].height) << where;
                        EXPECT_EQ(b.level, g.band[m].level) << where;
                        // A scale shift leaves out the finer bands: a band whose level is below
                        // the shift must have no plane, and all others must have one.
                        EXPECT_EQ(b.plane != nullptr, g.band[m].level >= shift) << where;
                        // Position 0 is the first band a shift drops, so its coordinates are
                        // compared only when the picture is decoded at full size.
                        if (m != 0 || shift == 0) {
                            EXPECT_EQ(b.x, g.band[m].x) << where;
                            EXPECT_EQ(b.y, g.band[m].y) << where;
                        }
                    }
                }
            }
        }
    }
    // Figures worked by hand for 720 x 288: the lowest luminance band is 23 x 18;
    // the 16-bit layout pads it to 24 columns and its plane to 728.
    CWaveletCodecPlain plain;
    // Built with no processor features, which is enough here because the layout is checked and no
    // samples are computed.
    CWaveletCodec16 sixteen(0);
    ASSERT_EQ(plain.Setup(720, 288, 0), 0);
    ASSERT_EQ(sixteen.Setup(720, 288, 0), 0);
    // The width is halved five times, rounding up: 720, 360, 180, 90, 45, 23. The height is halved
    // four times: 288, 144, 72, 36, 18.
    EXPECT_EQ(plain.Band(39).width, 23);
    EXPECT_EQ(plain.Band(39).height, 18);
    EXPECT_EQ(plain.Stride(0), 720);
    EXPECT_EQ(sixteen.Stride(0), 728);
    EXPECT_EQ(sixteen.Band(3 * 11).x, 24); // HL of level 4
    // The 16-bit plane starts this band at 368 and not at 360, because the padded columns of the
    // lower bands lie to its left; 368 + 360 gives the stride of 728.
    EXPECT_EQ(sixteen.Band(0).x, 368);
    EXPECT_EQ(plain.Band(0).x, 360);
    // Setup may be called again on the same codec, and the new geometry must replace the old one
    // completely.
    ASSERT_EQ(plain.Setup(720, 243, 0), 0);
    // Rounding up at each halving gives 243, 122, 61, 31, 16.
    EXPECT_EQ(plain.Band(39).height, 16);
    EXPECT_EQ(plain.Band(3 * 2).height, 122); // HL of level 1
}

TEST(WaveletEngine, StatusesOfSizesAndOutput)
{
    // One valid field of 352 x 144 serves all the cases, so the status depends on the size given
    // to the engine and on the buffers alone.
    const std::vector<uint8_t> data = encode(flat(kW, kH / 2, 100));
    struct Case {
        const char* name;
        int width, height;
        int status;
    } cases[] = {
        {"480 lines", 720, 480, kWaveletUnsupportedHeight},
        {"width above 4096", 4097, 576, kWaveletUnsupportedHeight},
        {"width 4096 decodes the data's size", 4096, 576, kWaveletBandFailed},
        {"too narrow", 192, 576, kWaveletTooSmall},
        {"field too low", 720, 144, kWaveletTooSmall},
        {"fits", kW, kH, kWaveletOk},
    };
    for (const Case& c : cases) {
        CWaveletEngine e(c.width, c.height);
        // Exactly three bytes per pixel of the coded size, so none of the cases can fail for want
        // of room.
        std::vector<uint8_t> buffer(size_t(std::max(c.width, 1)) * size_t(c.height) * 3);
        e.output = buffer.data();
        e.outputSize = buffer.size();
        e.firstField = data.data();
        e.firstFieldSize = data.size();
        // The return value and the status must agree: 1 goes with kWaveletOk and 0 with each of
        // the other codes. The case of width 4096 passes the size checks and fails later, when the
        // data of a 352 wide picture does not match.
        EXPECT_EQ(e.Decode(), c.status == kWaveletOk ? 1 : 0) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
    }
    std::vector<uint8_t> buffer(size_t(kW) * kH * 3);
    // Makes an engine of the fitting size with chosen buffers, so that each case below changes one
    // argument and a failure points to it. The engine holds plain pointers; data and buffer
    // outlive it in this test.
    auto engine = [&](uint8_t* out, size_t size, const uint8_t* in, size_t inSize) {
        auto e = std::make_unique<CWaveletEngine>(kW, kH);
        e->output = out;
        e->outputSize = size;
        e->firstField = in;
        e->firstFieldSize = inSize;
        return e;
    };
    auto noBuffer = engine(nullptr, buffer.size(), data.data(), data.size());
    EXPECT_EQ(noBuffer->Decode(), 0);
    EXPECT_EQ(noBuffer->status, kWaveletNoOutput);
    auto zeroSize = engine(buffer.data(), 0, data.data(), data.size());
    EXPECT_EQ(zeroSize->Decode(), 0);
    EXPECT_EQ(zeroSize->status, kWaveletNoOutput);
    // The picture needs 352 * 288 * 3 = 304128 bytes. One byte less must be refused as a whole,
    // not filled in part.
    auto small = engine(buffer.data(), buffer.size() - 1, data.data(), data.size());
    EXPECT_EQ(small->Decode(), 0);
    EXPECT_EQ(small->status, kWaveletNoOutput);
    // A missing input is reported as bad data, with the kind in the error record telling more than
    // the status does.
    auto empty = engine(buffer.data(), buffer.size(), nullptr, 0);
    EXPECT_EQ(empty->Decode(), 0);
    EXPECT_EQ(empty->status, kWaveletBadData);
    EXPECT_EQ(empty->error.kind, 4);
    // A crop wider than the picture resets to the whole width.
    auto wide = engine(buffer.data(), buffer.size(), data.data(), data.size());
    // The right edge of 368 lies beyond the picture. Decoding still succeeds, and the getter must
    // show the corrected crop, with the left edge of 8 reset as well.
    wide->SetCropX(8, kW + 16);
    EXPECT_EQ(wide->Decode(), 1);
    int left = -1, right = -1;
    wide->GetCropX(left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, kW);
    EXPECT_EQ(wide->outputWidth, kW);
    // A crop inside the picture narrows the output.
    auto narrow = engine(buffer.data(), buffer.size(), data.data(), data.size());
    // The right and bottom edges are exclusive: 16 to 336 leaves 320 columns, and 8 to 280 leaves
    // 272 rows.
    narrow->SetCropX(16, kW - 16);
    narrow->SetCropY(8, kH - 8);
    EXPECT_EQ(narrow->Decode(), 1);
    EXPECT_EQ(narrow->outputWidth, kW - 32);
    EXPECT_EQ(narrow->outputHeight, kH - 16);
}

// ---------------------------------------------------------------- exact cases

namespace {

// One field of kW x kH / 2 prepared (decoded and transformed) by an engine.
struct PreparedField {
    // The engine keeps pointers into buffer and into the caller's coded data. The object therefore
    // has to stay where it was made, and the data must live as long as it does.
    CWaveletEngine engine{kW, kH};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(size_t(kW) * kH * 3);
    bool ok = false;
    // Does the setup of a decode but calls Prepare and not Decode, so tests can read the
    // transformed samples through GetPlanes before any colour conversion. Failure is left in ok
    // for the caller to assert.
    PreparedField(const std::vector<uint8_t>& data, bool use16)
    {
        engine.SelectImplementation(use16);
        engine.output = buffer.data();
        engine.outputSize = buffer.size();
        engine.firstField = data.data();
        engine.firstFieldSize = data.size();
        ok = engine.Prepare(0);
    }
};

} // namespace

// A flat field has energy in its lowest bands alone, so the result shows the gain and the rounding
// of the synthesis with no picture detail in the way.
TEST(WaveletReconstruction, ConstantLowestBandReconstructsFlat)
{
    for (int kind = 0; kind < 2; ++kind) {
        // The values lie below, at and above 128, because samples are stored relative to 128 and
        // rounding down acts differently on negative numbers.
        for (int luma : {40, 128, 200}) {
            const std::vector<uint8_t> data = encode(flat(kW, kH / 2, luma, 90, 170));
            PreparedField prepared(data, kind == 1);
            ASSERT_TRUE(prepared.ok);
            const WaveletPlanes p = prepared.engine.GetPlanes();
            EXPECT_EQ(p.scale16, kind == 1);
            // Finished samples hold 64 units a grey level in the 16-bit form and 32 in the plain
            // one. Luminance 40 is thus expected at -88 * 32 = -2816 in the plain planes and at
            // -5632 in the others.
            const int scale = kind == 1 ? 64 : 32;
            for (int c = 0; c < 3; ++c) {
                const int expected = ((c == 0 ? luma : c == 1 ? 90 : 170) - 128) * scale;
                const int w = c == 0 ? p.width : p.width / 2;
                // The start values lie outside the range of 16-bit samples, so the first sample
                // read replaces both.
                int lo = 1 << 30, hi = -(1 << 30);
                for (int y = 0; y < p.rows; ++y)
                    for (int x = 0; x < w; ++x) {
                        // Pitches are given in bytes while the planes hold 16-bit samples, hence
                        // the division by two before indexing.
                        const int v = p.plane[c][y * (p.pitchBytes[c] / 2) + x];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                // Plain: exact above zero; below zero each of the nine steps
                // may floor once. 16-bit: each product floors, within a grey level.
                const int spread = kind == 0 ? (expected < 0 ? 9 : 0) : 40;
                // The smallest sample is compared, since rounding down pulls values below the
                // exact one. With an expected -2816, plain samples may reach -2826, and the 16-bit
                // limit of 64 is one full grey level.
                const int offset = kind == 0 ? (expected < 0 ? 10 : 1) : 64;
                EXPECT_LE(hi - lo, spread) << kind << " " << luma << " c " << c;
                EXPECT_LE(std::abs(lo - expected), offset) << kind << " " << luma << " c " << c;
            }
        }
    }
}

TEST(WaveletReconstruction, ImpulsesAtEachLevelEqualTheDoubleModel)
{
    // One luminance coefficient in each band position; the engine's planes
    // against the double synthesis of the dequantised coefficient.
    for (int kind = 0; kind < 2; ++kind) {
        // Each pass codes a single nonzero coefficient, so an error in the position, gain or
        // filter order of one band shows up under its own number.
        for (int m = 0; m < 14; ++m) {
            WaveletTestField f = WaveletTestEmptyField(kW, kH / 2);
            // A multiple of three selects the luminance band at position m.
            const int k = 3 * m;
            f.kind[k] = kWaveletKindW1a;
            f.quantiser[k] = 16;
            // The middle of the band, where the response stays clear of the borders as far as the
            // band's size allows. In the lowest band of 11 x 9 this is 5 + 4 * 11 = 49.
            const int at = f.width[k] / 2 + (f.height[k] / 2) * f.width[k];
            f.coefficients[k][size_t(at)] = 300;
            const std::vector<uint8_t> data = EncodeWaveletTestField(f);
            PreparedField prepared(data, kind == 1);
            ASSERT_TRUE(prepared.ok);
            const WaveletPlanes p = prepared.engine.GetPlanes();
            // Model: bands of the analysis shapes with the impulse dequantised
            // as the implementation does, then synthesised in double.
            std::vector<DoublePlane> bands(14);
            for (int b = 0; b < 14; ++b) {
                // Each model band is filled with zeros in the coded band's own shape, so the index
                // used for the coefficient is valid here too.
                bands[size_t(b)] = {f.width[3 * b], f.height[3 * b],
                                    std::vector<double>(size_t(f.width[3 * b]) * size_t(f.height[3 * b]))};
            }
            // The plain form gives (4800 + 4) >> 3 = 600. The 16-bit form gives 1200 on both
            // paths: 4800 / 4 in the lowest band, and 300 * (18 >> 2) = 300 * 4 elsewhere. The
            // factor of two matches the two sample scales.
            const double dequantised = kind == 0 ? (300 * 16 + 4) >> 3 : (m == 13 ? 300 * 16 / 4 : 300 * ((16 + 2) >> 2));
            bands[size_t(m)].v[size_t(at)] = dequantised;
            const DoublePlane model = WaveletSynthesisePlane(bands, kW, kH / 2);
            double worst = 0;
            for (int y = 0; y < p.rows; ++y)
                for (int x = 0; x < p.width; ++x)
                    worst = std::max(worst, std::abs(p.plane[0][y * (p.pitchBytes[0] / 2) + x] - model.at(x, y)));
            // Each step floors once (plain); the 16-bit one rounds each product.
            const double limit = kind == 0 ? 10 : 60;
            // In grey levels the limits are about a third for the plain form, 10 of 32 units, and
            // just under one for the 16-bit form, 60 of 64 units.
            EXPECT_LE(worst, limit) << "kind " << kind << " band position " << m;
        }
    }
}

// ---------------------------------------------------------------- end to end

namespace {

// Other tests pick pictures by index, [1] for the checks and [2] for the noise, so the order must
// stay. The picture from ffmpeg comes last because it may be missing.
std::vector<Field> sourcePictures(int width, int height)
{
    std::vector<Field> out;
    // A smooth ramp in all three planes. At 352 x 288 the luminance formula reaches 295 in the
    // last corner and is clamped to 255, so the picture also covers values above nominal white.
    out.push_back(makeField(width, height, [](int c, int x, int y) {
        return c == 0 ? 16 + (x + y) * 219 / 500 : c == 1 ? 60 + x / 2 : 200 - y / 2;
    }));
    // Hard edges in both directions. The chroma edge at sample 80 falls at picture column 160,
    // which is also an edge of the 40 pixel checks.
    out.push_back(makeField(width, height, [](int c, int x, int y) {
        return c == 0 ? ((x / 40 + y / 24) % 2 ? 200 : 50) : c == 1 ? (x < 80 ? 100 : 150) : 128;
    }));
    std::mt19937 rng(9);
    // Noise of -10 to 10 around a slow ramp. The generator is captured by reference so that it
    // advances from sample to sample.
    out.push_back(makeField(width, height, [&](int c, int x, int y) {
        // The term 0 * y adds nothing; it only gives the parameter y a use.
        return (c == 0 ? 120 + x / 8 : 128) + int(rng() % 21) - 10 + 0 * y;
    }));
    const auto frames = ffmpegFrames("testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                         ":rate=25",
                                     "", 1, width, height, "yuv422p");
    // With no frame returned the test goes on with the three synthetic pictures and does not fail.
    if (!frames.empty()) {
        Field f{width, height, {frames[0].y, frames[0].u, frames[0].v}};
        out.push_back(f);
    }
    return out;
}

// Applies the reference formula to a whole picture. With bpp 4 the fourth byte of each pixel stays
// at the zero it was filled with.
std::vector<uint8_t> referenceBgr(const Field& f, int bpp)
{
    std::vector<uint8_t> out(size_t(f.width) * size_t(f.height) * size_t(bpp), 0);
    const int cw = (f.width + 1) / 2;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            uint8_t* px = &out[(size_t(y) * size_t(f.width) + size_t(x)) * size_t(bpp)];
            // Two neighbouring pixels share one chroma sample without interpolation: columns 10
            // and 11 both use chroma column 5.
            referencePixel(f.p[0][size_t(y) * size_t(f.width) + size_t(x)], f.p[1][size_t(y) * size_t(cw) + size_t(x / 2)],
                           f.p[2][size_t(y) * size_t(cw) + size_t(x / 2)], px);
        }
    return out;
}

// BGR bytes only (the fourth byte dropped).
std::vector<uint8_t> bgrOf(const std::vector<uint8_t>& bytes, int bpp)
{
    if (bpp == 3)
        return bytes;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bytes.size(); i += 4)
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + 3));
    return out;
}

} // namespace

TEST(WaveletEndToEnd, PicturesThroughOurEncoderDecodeAboveThePsnrFloor)
{
    // Frames of kW x kH split into two fields, each coded with quantiser 8.
    // Floors recorded below the measured worst: plain 52.9 dB, 16-bit 40.2 dB
    // (its products floor at each step and its colour factors are 16-bit).
    const double kFloorDb[2] = {50.0, 38.0};
    for (const Field& frame : sourcePictures(kW, kH)) {
        // Splits the frame by rows: field 0 takes rows 0, 2, 4 and field 1 takes rows 1, 3, 5. The
        // engine has to weave them back for the comparison with the whole frame to succeed.
        Field fields[2];
        for (int f = 0; f < 2; ++f) {
            fields[f] = makeField(kW, kH / 2, [&](int c, int x, int y) {
                const int w = c == 0 ? kW : kW / 2;
                return int(frame.p[c][size_t(2 * y + f) * size_t(w) + size_t(x)]);
            });
        }
        const std::vector<uint8_t> even = encode(fields[0], 8, '@'), odd = encode(fields[1], 8, 'A');
        for (int kind = 0; kind < 2; ++kind) {
            for (int bpp : {3, 4}) {
                for (bool bottomUp : {false, true}) {
                    // All combinations of implementation, pixel size and row order run on the same
                    // coded data, so a difference between them comes from the output stage.
                    const Output o = run(kW, kH, even, &odd, [&](CWaveletEngine& e) {
                        e.fourBytesPerPixel = bpp == 4;
                        e.bottomUp = bottomUp;
                    }, kind == 1);
                    ASSERT_EQ(o.ok, 1) << o.status;
                    ASSERT_EQ(o.height, kH);
                    std::vector<uint8_t> got = o.bytes;
                    // A bottom-up result is turned over first, its last row 287 becoming row 0, so
                    // one top-down reference serves both orders.
                    if (bottomUp) {
                        std::vector<uint8_t> flipped(got.size());
                        const size_t rowBytes = size_t(kW) * size_t(bpp);
                        for (int r = 0; r < kH; ++r)
                            std::copy_n(&got[size_t(kH - 1 - r) * rowBytes], rowBytes, &flipped[size_t(r) * rowBytes]);
                        got = flipped;
                    }
                    // The comparison covers colour bytes only, so that the fourth byte, which
                    // carries no picture, cannot raise the figure.
                    const double db = psnr(bgrOf(got, bpp), referenceBgr(frame, 3));
                    // For scale, 50 dB is a mean squared error of about 0.65 and 38 dB one of
                    // about 10.3.
                    EXPECT_GT(db, kFloorDb[kind]) << "kind " << kind << " bpp " << bpp << " bottomUp " << bottomUp;
                    if (bpp == 4 && kind == 0) {
                        EXPECT_EQ(got[3], 0);
                    }
                }
            }
            // Grey output: the luminance with range expansion against its own formula.
            const Output g = run(kW, kH, even, &odd, [](CWaveletEngine& e) { e.greyOutput = true; }, kind == 1);
            ASSERT_EQ(g.ok, 1);
            ASSERT_EQ(g.width, kW);
            ASSERT_EQ(g.height, kH);
            // Grey output has one byte per pixel, so the expected picture has the size of the
            // luminance plane and needs no chroma.
            std::vector<uint8_t> expected(size_t(kW) * kH);
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = uint8_t(std::clamp(int((frame.p[0][i] - 16) * 1.164), 1, 254));
            EXPECT_GT(psnr(g.bytes, expected), kFloorDb[kind]) << "grey kind " << kind;
        }
    }
}

TEST(WaveletEndToEnd, SixteenBitAndPlainAgreeWithinTheirScales)
{
    // The checks picture is used for its hard edges, which put energy into many bands. It is
    // generated at field height, since a single field is coded.
    const Field f = sourcePictures(kW, kH / 2)[1];
    const std::vector<uint8_t> data = encode(f, 8);
    const Output a = run(kW, kH, data, nullptr, [](CWaveletEngine& e) { e.singleField = true; }, false);
    const Output b = run(kW, kH, data, nullptr, [](CWaveletEngine& e) { e.singleField = true; }, true);
    ASSERT_EQ(a.ok, 1);
    ASSERT_EQ(b.ok, 1);
    // The two outputs are compared with each other and not with the source; 40 dB allows a mean
    // squared error of about 6.5 between them.
    EXPECT_GT(psnr(a.bytes, b.bytes), 40.0);
}

// ---------------------------------------------------------------- fields

TEST(WaveletFields, TwoFieldsFillEvenAndOddRowsInEitherOrder)
{
    // darkOnEven states the expected result. With 576 lines parity 0 goes to the even rows, and
    // with 486 lines to the odd ones. The order in which the fields are handed over must not
    // matter.
    struct Case {
        const char* name;
        int codedHeight;
        uint8_t firstParity;
        bool firstDark;
        bool darkOnEven;
    } cases[] = {
        {"625: parity 0 then 1", 576, '@', true, true},
        {"625: parity 1 then 0", 576, 'A', false, true},
        {"625: dark field odd", 576, 'A', true, false},
        {"525: parity 0 starts at row 1", 486, '@', true, false},
        {"525: parity 1 starts at row 0", 486, 'A', true, true},
    };
    for (const Case& c : cases) {
        const int rows = c.codedHeight / 2;
        // The second field must have the opposite parity, or both would claim the same rows.
        const uint8_t otherParity = c.firstParity == '@' ? 'A' : '@';
        const std::vector<uint8_t> first = encode(flat(kW, rows, c.firstDark ? 50 : 200), 8, c.firstParity);
        const std::vector<uint8_t> second = encode(flat(kW, rows, c.firstDark ? 200 : 50), 8, otherParity);
        for (int kind = 0; kind < 2; ++kind) {
            const Output o = run(kW, c.codedHeight, first, &second, [](CWaveletEngine&) {}, kind == 1);
            ASSERT_EQ(o.ok, 1) << c.name << " " << o.status;
            ASSERT_EQ(o.height, c.codedHeight / 2 * 2) << c.name;
            for (int r = 0; r < o.height; ++r) {
                const bool even = r % 2 == 0;
                // Luminance 50 gives a blue byte near 39 and 200 one near 214, so a threshold of
                // 100 separates the fields whatever the rounding.
                const bool dark = row(o, r)[0] < 100;
                ASSERT_EQ(dark, even == c.darkOnEven) << c.name << " row " << r << " kind " << kind;
            }
        }
    }
}

TEST(WaveletFields, SingleFieldFlagLineDoublingAndShifts)
{
    // A field with a vertical gradient, so every field row differs.
    const Field gradient = makeField(kW, kH / 2, [](int c, int, int y) { return c == 0 ? 30 + y : 128; });
    // The same picture with only the parity changed, so differences between the results below come
    // from row placement and not from coding.
    const std::vector<uint8_t> p0 = encode(gradient, 8, '@'), p1 = encode(gradient, 8, 'A');
    // Flag set: the field at its own height.
    const Output single = run(kW, kH, p0, nullptr, [](CWaveletEngine& e) { e.singleField = true; });
    ASSERT_EQ(single.ok, 1);
    EXPECT_EQ(single.height, kH / 2);
    // Confirms that the gradient survived decoding; the row comparisons below would prove little
    // if the field rows were alike.
    EXPECT_LT(row(single, 0)[0], row(single, 20)[0]);
    // Flag clear: parity 0 in 625 lines fills the even rows and copies each down.
    const Output down = run(kW, kH, p0, nullptr, [](CWaveletEngine&) {});
    ASSERT_EQ(down.height, kH);
    // Field row r / 2 has to appear in output rows r and r + 1, checked against the result decoded
    // without doubling.
    for (int r = 0; r < kH; r += 2) {
        ASSERT_TRUE(rowsEqual(down, r, r + 1)) << r;
        ASSERT_TRUE(std::equal(row(down, r), row(down, r) + kW * 3, row(single, r / 2))) << r;
    }
    // Rows 1 and 2 come from field rows 0 and 1, so they must differ.
    EXPECT_FALSE(rowsEqual(down, 1, 2));
    // With the line flag the copies go up, the last field row also filling the last row.
    const Output up = run(kW, kH, p0, nullptr, [](CWaveletEngine& e) { e.lineFlag = true; });
    // Row r is repeated in the row above it. The loop starts at 2 because row 0 has none above.
    for (int r = 2; r < kH; r += 2)
        ASSERT_TRUE(rowsEqual(up, r, r - 1)) << r;
    // Copying upwards leaves the last row without a source, so it has to repeat row 286.
    EXPECT_TRUE(rowsEqual(up, kH - 2, kH - 1));
    // Row 0 must have been written: the fill byte 0xEE would show through, and this dark first row
    // holds no such value of its own.
    EXPECT_TRUE(std::all_of(row(up, 0), row(up, 0) + kW * 3, [](uint8_t b) { return b != 0xEE; }));
    // Parity 1 fills the odd rows and copies each up.
    const Output odd = run(kW, kH, p1, nullptr, [](CWaveletEngine&) {});
    for (int r = 1; r < kH; r += 2)
        ASSERT_TRUE(rowsEqual(odd, r, r - 1)) << r;
    // The first field row lands in output row 1, and by the loop above also in row 0.
    EXPECT_TRUE(std::equal(row(odd, 1), row(odd, 1) + kW * 3, row(single, 0)));
    // Scale shifts: half width at the field height, then a quarter of both.
    struct Shift {
        // The expected sizes are 176 x 144, 88 x 72 and 44 x 36. The first shift halves the width
        // only, as the coded height of 288 already stands for fields of 144 rows.
        int shift, width, height;
    } shifts[] = {{1, kW / 2, kH / 2}, {2, kW / 4, kH / 4}, {3, kW / 8, kH / 8}};
    // Bytes that would make decoding fail if the engine tried to read them as a field.
    const std::vector<uint8_t> garbage(64, 0x5A);
    for (const Shift& s : shifts) {
        for (int kind = 0; kind < 2; ++kind) {
            // The second field is ignored with a shift (its bytes are not even a picture).
            const Output o = run(kW, kH, p0, &garbage, [&](CWaveletEngine& e) { e.scaleShift = s.shift; }, kind == 1);
            ASSERT_EQ(o.ok, 1) << s.shift << " " << o.status;
            EXPECT_EQ(o.width, s.width) << s.shift;
            EXPECT_EQ(o.height, s.height) << s.shift;
            EXPECT_EQ(o.bytes.size(), size_t(s.width) * size_t(s.height) * 3);
            // Still a vertical gradient.
            EXPECT_LT(row(o, 0)[3 * (s.width / 2)], row(o, s.height - 1)[3 * (s.width / 2)]) << s.shift;
        }
    }
}

TEST(WaveletFields, ParityCorrectionMovesTheFieldUpOneRow)
{
    const Field gradient = makeField(kW, kH / 2, [](int c, int, int y) { return c == 0 ? 30 + y : 128; });
    // Picture parity 1, reference parity 0.
    const std::vector<uint8_t> data = encode(gradient, 8, 'A', '@');
    // The same data is decoded with and without the correction, so the only difference allowed is
    // the move by one row.
    const Output plain = run(kW, kH, data, nullptr, [](CWaveletEngine& e) { e.singleField = true; });
    const Output corrected = run(kW, kH, data, nullptr, [](CWaveletEngine& e) {
        e.singleField = true;
        e.parityCorrection = true;
    });
    ASSERT_EQ(corrected.ok, 1);
    const int rows = kH / 2;
    // Row r must hold what was row r + 1. The last row has no successor and is checked separately.
    for (int r = 0; r + 1 < rows; ++r)
        ASSERT_TRUE(std::equal(row(corrected, r), row(corrected, r) + kW * 3, row(plain, r + 1))) << r;
    // The row freed at the bottom repeats the one above it.
    EXPECT_TRUE(rowsEqual(corrected, rows - 1, rows - 2));
    // Equal parities: nothing moves.
    const std::vector<uint8_t> same = encode(gradient, 8, 'A', 'A');
    // The correction is switched on here too, so this shows that the parities in the data decide,
    // not the flag alone.
    const Output unchanged = run(kW, kH, same, nullptr, [](CWaveletEngine& e) {
        e.singleField = true;
        e.parityCorrection = true;
    });
    EXPECT_EQ(unchanged.bytes, plain.bytes);
}

TEST(WaveletFields, LuminanceOnlyGivesGreyColourPlanes)
{
    // Both chroma values are far from 128, so any colour that got through would separate the three
    // channels clearly.
    const Field colourful = makeField(kW, kH / 2, [](int c, int x, int) { return c == 0 ? 60 + x / 4 : c == 1 ? 40 : 220; });
    const std::vector<uint8_t> data = encode(colourful);
    for (int kind = 0; kind < 2; ++kind) {
        const Output o = run(kW, kH, data, nullptr, [](CWaveletEngine& e) {
            e.luminanceOnly = 1;
            e.singleField = true;
        }, kind == 1);
        ASSERT_EQ(o.ok, 1);
        // With neutral chroma the three channels reduce to the same luminance term, so they must
        // be equal exactly and not just nearly.
        for (size_t i = 0; i < o.bytes.size(); i += 3) {
            ASSERT_EQ(o.bytes[i], o.bytes[i + 1]) << i;
            ASSERT_EQ(o.bytes[i], o.bytes[i + 2]) << i;
        }
    }
}

TEST(WaveletFields, PreparePlanesAndHooks)
{
    // The chroma varies from column to column here; its value of 100 at the left edge is what the
    // blue check after the first hook run relies on.
    const Field gradient = makeField(kW, kH / 2, [](int c, int x, int y) { return c == 0 ? 30 + y : 100 + x / 8; });
    const std::vector<uint8_t> first = encode(gradient, 8, '@'), second = encode(flat(kW, kH / 2, 90), 8, 'A');
    CWaveletEngine e(kW, kH);
    std::vector<uint8_t> buffer(size_t(kW) * kH * 3);
    e.output = buffer.data();
    // A zero size is refused even though the pointer is valid. The same engine is then used again,
    // so a failed Prepare must not block a later one.
    e.outputSize = 0;
    e.firstField = first.data();
    e.firstFieldSize = first.size();
    e.secondField = second.data();
    e.secondFieldSize = second.size();
    EXPECT_FALSE(e.Prepare(0));
    EXPECT_EQ(e.status, kWaveletNoOutput);
    // Half the buffer would hold the field's own 144 rows, but the output has 288.
    e.outputSize = buffer.size() / 2; // too small for the doubled lines
    EXPECT_FALSE(e.Prepare(0));
    e.outputSize = buffer.size();
    ASSERT_TRUE(e.Prepare(0));
    EXPECT_EQ(e.outputSize, size_t(kW) * kH * 3);
    WaveletPlanes p = e.GetPlanes();
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.rows, kH / 2);
    // Two fields are set and singleField is clear, so the rows are meant to be woven. Parity 0
    // then starts at row 0.
    EXPECT_TRUE(p.interleave);
    EXPECT_FALSE(p.startsAtRow1);
    EXPECT_EQ(e.GetFieldParity(), 0);
    // The sample is copied out because preparing the second field is expected to change what the
    // planes show.
    const int top = p.plane[0][0];
    ASSERT_TRUE(e.Prepare(1));
    p = e.GetPlanes();
    EXPECT_TRUE(p.startsAtRow1);
    // The first field starts at luminance 30 and the second is flat at 90, so equal samples would
    // mean that the second field was not decoded.
    EXPECT_NE(p.plane[0][0], top);
    EXPECT_TRUE(e.AdjustHeight());
    EXPECT_EQ(e.outputHeight, kH);
    // With grey output selected, both Prepare and AdjustHeight must refuse, although the same
    // calls succeeded just before.
    e.greyOutput = true;
    EXPECT_FALSE(e.Prepare(0));
    EXPECT_FALSE(e.AdjustHeight());

    // Hooks: the plane hook sees each field, the field hook a single field of parity 0.
    struct Seen {
        // Counts and arguments recorded by the hooks. The parity starts at -1, which is neither of
        // the two parities, so an unset value cannot pass for one.
        int planeCalls = 0, fieldCalls = 0, rows = 0, parity = -1;
        size_t outputSize = 1;
    } seen;
    const Output o = run(kW, kH, first, nullptr, [&](CWaveletEngine& en) {
        en.singleField = true;
        // The hooks capture nothing and reach this record only through the user pointer, which
        // must stay valid until Decode returns.
        en.hookUser = &seen;
        en.planeHookEnabled = true;
        en.planeHook = [](int16_t* const*, const int*, int, int rows, int parity, int, uint8_t*, size_t size,
                          void* user) {
            auto* s = static_cast<Seen*>(user);
            ++s->planeCalls;
            s->rows = rows;
            s->parity = parity;
            s->outputSize = size;
        };
        // Runs before the plane hook, which is why the plane hook then reports parity 1 for a
        // field coded with parity 0. It writes to the planes in place. The value -112 * 32 is
        // luminance 16 at the plain form's 32 units a level.
        en.fieldHook = [](int16_t* const planes[3], const int pitches[3], int width, int rows, bool, void* user) {
            ++static_cast<Seen*>(user)->fieldCalls;
            // Blank the luminance: the output shows the hook ran before it.
            for (int r = 0; r < rows; ++r)
                std::fill_n(planes[0] + r * (pitches[0] / 2), width, int16_t(-112 * 32));
        };
    });
    ASSERT_EQ(o.ok, 1);
    EXPECT_EQ(seen.fieldCalls, 1);
    EXPECT_EQ(seen.planeCalls, 1);
    EXPECT_EQ(seen.rows, kH / 2);
    EXPECT_EQ(seen.parity, 1); // the field hook made it parity 1
    EXPECT_NE(seen.outputSize, 0u);
    // At the left edge Cb is 100, so blue would be 2.018 * -28, about -56, and is clamped to 1.
    EXPECT_EQ(row(o, 10)[0], 1); // blue: black luminance plus a negative blue difference

    // With parity correction and reference parity 1 the hook gets the
    // planes one row lower and one row fewer; the first row is rebuilt from the second.
    const std::vector<uint8_t> referenceOne = encode(gradient, 8, '@', 'A');
    // A fresh record, so the counts of the first run cannot satisfy the checks of the second.
    Seen shifted;
    const Output c = run(kW, kH, referenceOne, nullptr, [&](CWaveletEngine& en) {
        en.singleField = true;
        en.parityCorrection = true;
        en.hookUser = &shifted;
        // Marks only the first row it is given, with luminance 228. If the planes are passed one
        // row lower, that is picture row 1.
        en.fieldHook = [](int16_t* const planes[3], const int pitches[3], int width, int rows, bool, void* user) {
            auto* s = static_cast<Seen*>(user);
            ++s->fieldCalls;
            s->rows = rows;
            // Mark the first row the hook sees.
            std::fill_n(planes[0], width, int16_t(100 * 32));
            (void)pitches;
        };
    });
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(shifted.fieldCalls, 1);
    // One row fewer than the field: 143 of 144.
    EXPECT_EQ(shifted.rows, kH / 2 - 1);
    // The mark written to row 1 must show in row 0 as well, which proves that the first row is
    // rebuilt after the hook has run. Row 2 was not marked and must differ.
    EXPECT_TRUE(rowsEqual(c, 0, 1));
    EXPECT_FALSE(rowsEqual(c, 1, 2));
}

// ---------------------------------------------------------------- SSE2

#if OX_SIMD_X86
TEST(WaveletSse2, DispatchPicksTheSse2Forms)
{
    // The tables are compared by function address, so this part runs none of the kernels.
    const Wavelet16Kernels plain = SelectWavelet16Kernels(FeaturesForLevel(SimdLevel::Plain));
    EXPECT_EQ(plain.synth, &WaveletSynth16);
    EXPECT_EQ(plain.dequant, &WaveletDequant16);
    EXPECT_EQ(plain.colourRow, &WaveletColourRow16);
    const Wavelet16Kernels sse2 = SelectWavelet16Kernels(FeaturesForLevel(SimdLevel::Sse2));
    EXPECT_EQ(sse2.synth, &WaveletSynth16Sse2);
    EXPECT_EQ(sse2.dequant, &WaveletDequant16Sse2);
    EXPECT_EQ(sse2.colourRow, &WaveletColourRow16Sse2);
    // The choice an engine makes by itself depends on the machine, so it is checked only where
    // SSE2 is present.
    if (QueryCpuFeatures() & CPU_SSE2) {
        CWaveletEngine e(720, 576);
        EXPECT_EQ(e.ImplementationKind(), kWaveletImplementation16);
        // The kernel table belongs to the 16-bit class, so the cast is needed to reach it. A null
        // result stops the test before it is used.
        auto* codec = dynamic_cast<CWaveletCodec16*>(e.Implementation());
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->Kernels().synth, &WaveletSynth16Sse2);
    }
}

// The two forms must agree bit for bit, not within a tolerance, so pictures do not depend on the
// processor.
TEST(WaveletSse2, SynthesisEqualsTheModel)
{
    std::mt19937 rng(4);
    for (int lanes : {1, kWaveletLanes}) {
        // The lengths run well past the vector width, so sequences with and without a remainder
        // are covered, and so are those too short for one vector.
        for (int n = 1; n <= 70; ++n) {
            std::vector<int16_t> ext(size_t(n + 2 * kWaveletGuard) * size_t(lanes));
            // Samples take the full 16-bit range, so overflow has to behave the same in both
            // forms. The guard samples are random too: the kernels just read them and need not see
            // a true extension.
            for (int16_t& v : ext)
                v = int16_t(rng());
            std::vector<int16_t> model(size_t(n) * size_t(lanes)), sse2(model.size());
            WaveletSynth16(model.data(), ext.data(), n, lanes);
            WaveletSynth16Sse2(sse2.data(), ext.data(), n, lanes);
            ASSERT_EQ(model, sse2) << "lanes " << lanes << " n " << n;
        }
    }
}

TEST(WaveletSse2, DequantisationEqualsTheModel)
{
    std::mt19937 rng(5);
    for (int width = 1; width <= 40; ++width) {
        for (bool lowest : {false, true}) {
            // The quantiser takes any signed 16-bit value, zero and negative ones included.
            const int q = int(int16_t(rng()));
            // Three rows with a stride of width + 1 leave one unused sample after each row. The
            // whole vector is compared, so a write into those gaps by one form alone is found.
            std::vector<int16_t> band(size_t(width) * 3 + 5);
            for (int16_t& v : band)
                v = int16_t(rng());
            std::vector<int16_t> model = band, sse2 = band;
            WaveletDequant16(model.data(), width + 1, width, 3, q, lowest);
            WaveletDequant16Sse2(sse2.data(), width + 1, width, 3, q, lowest);
            ASSERT_EQ(model, sse2) << width << " " << lowest << " q " << q;
        }
    }
}

TEST(WaveletSse2, ColourRowEqualsTheModel)
{
    std::mt19937 rng(6);
    for (int width = 1; width <= 40; ++width) {
        for (int bpp : {3, 4}) {
            // For an odd width the last pixel has a chroma sample to itself, hence the rounding
            // up.
            std::vector<int16_t> y(static_cast<size_t>(width)), cb(size_t(width + 1) / 2), cr(cb.size());
            // About half the samples take the full 16-bit range to test saturation. The others
            // stay within -8192 to 8191, which is 128 grey levels either way at 64 units a level,
            // so ordinary pixels are tested too.
            for (int16_t& v : y)
                v = int16_t(rng() % 2 ? rng() : int(rng() % 16384) - 8192);
            for (int16_t& v : cb)
                v = int16_t(rng());
            for (int16_t& v : cr)
                v = int16_t(int(rng() % 16384) - 8192);
            const int offsets[3] = {int(rng() % 64) - 32, int(rng() % 64) - 32, int(rng() % 64) - 32};
            // Eight extra bytes follow the row with a known fill. They are part of the comparison,
            // so a vector store that runs past the end fails the test.
            std::vector<uint8_t> model(size_t(width * bpp) + 8, 0xAB), sse2 = model;
            WaveletColourRow16(model.data(), y.data(), cb.data(), cr.data(), width, bpp, offsets);
            WaveletColourRow16Sse2(sse2.data(), y.data(), cb.data(), cr.data(), width, bpp, offsets);
            ASSERT_EQ(model, sse2) << width << " " << bpp;
        }
    }
}

TEST(WaveletSse2, RandomCoefficientPlanesTransformAsTheModel)
{
    // Random coefficients and quantisers (wrapping included) through the
    // model's and the SSE2 form's dequantisation and synthesis.
    std::mt19937 rng(8);
    for (int trial = 0; trial < 3; ++trial) {
        // The sizes are 352 x 144, 230 x 144 and 720 x 243. The last two bring odd band widths and
        // odd heights, and with them the padding of the 16-bit layout.
        const int width = trial == 0 ? kW : trial == 1 ? 230 : 720;
        const int rows = trial == 2 ? 243 : kH / 2;
        WaveletTestField f = WaveletTestEmptyField(width, rows);
        for (int k = 0; k < kWaveletBands; ++k) {
            f.kind[k] = kWaveletKindW1a;
            f.quantiser[k] = int(rng() % 65536) - 32768;
            for (int16_t& c : f.coefficients[k])
                c = int16_t(int(rng() % 8001) - 4000);
        }
        const std::vector<uint8_t> data = EncodeWaveletTestField(f);
        CWaveletCodec16 model(FeaturesForLevel(SimdLevel::Plain)), sse2(FeaturesForLevel(SimdLevel::Sse2));
        // Makes sure that two different kernels are compared; if both codecs had the same one, the
        // test would pass without proving anything.
        ASSERT_EQ(model.Kernels().synth, &WaveletSynth16);
        ASSERT_EQ(sse2.Kernels().synth, &WaveletSynth16Sse2);
        for (CWaveletCodec16* codec : {&model, &sse2}) {
            // Both codecs go through the same order of calls: Setup lays out the planes,
            // DecodeField fills the bands, and InverseTransform turns them into samples in place.
            ASSERT_EQ(codec->Setup(width, rows, 0), 0);
            ASSERT_EQ(codec->DecodeField(data.data(), data.size(), {}), 0);
            codec->InverseTransform(0, false);
        }
        for (int c = 0; c < 3; ++c) {
            // The full stride is compared, so the padding columns of the 16-bit layout must agree
            // too, not just the visible samples.
            const size_t n = size_t(model.Stride(c)) * size_t(model.Rows(c));
            ASSERT_TRUE(std::equal(model.Plane(c), model.Plane(c) + n, sse2.Plane(c))) << trial << " c " << c;
        }
    }
}

TEST(WaveletSse2, WholePicturesEqualTheModel)
{
    // The noise picture has content in all frequencies, so few coefficients are zero and the
    // kernels get real work.
    const Field f = sourcePictures(kW, kH / 2)[2];
    const std::vector<uint8_t> data = encode(f, 8);
    const Output sse2 = run(kW, kH, data, nullptr, [](CWaveletEngine& e) { e.singleField = true; }, true);
    // The setting is made before the second run because run builds its own engine, which picks its
    // kernels from the features in force at that time.
    SetCpuFeatures(FeaturesForLevel(SimdLevel::Plain));
    const Output model = run(kW, kH, data, nullptr, [](CWaveletEngine& e) { e.singleField = true; }, true);
    // Comes before the assertions on purpose: a failed ASSERT leaves the test at once, and the
    // plain setting would then stay in force for the tests that follow.
    SetCpuFeatures(0);
    ASSERT_EQ(sse2.ok, 1);
    EXPECT_EQ(sse2.bytes, model.bytes);
}
#endif

// Writes the seed corpus of the engine's fuzz target: two-field pictures of
// the target's coded sizes (run by hand with --gtest_also_run_disabled_tests).
TEST(WaveletCorpus, DISABLED_WriteEngineSeeds)
{
    const std::string source = oxtest::sourceDir().string();
    // a and b become the first two bytes of the seed file as they are; width and height are used
    // only to make the picture.
    struct Seed {
        uint8_t a, b;
        int width, height;
    } seeds[] = {{0x00, 0x00, 200, 288}, {0x05, 0x13, 352, 288}, {0x26, 0x04, 208, 486},
                 {0x0C, 0x08, 200, 288}, {0x81, 0x80, 352, 288}, {0x42, 0x41, 208, 486}};
    int index = 0;
    for (const Seed& s : seeds) {
        const int rows = s.height / 2;
        // A diagonal ramp with checks on top gives both smooth areas and edges, while the chroma
        // changes slowly.
        const Field f = makeField(s.width, rows, [&](int c, int x, int y) {
            return c == 0 ? 40 + (x + y) / 3 + ((x / 32 + y / 16) % 2) * 40 : c == 1 ? 100 + x / 8 : 150 - y / 8;
        });
        // Coarse quantisers keep each seed well below the fuzzer's input limit.
        const std::vector<uint8_t> first = encode(f, 400, '@'), second = encode(f, 400, 'A');
        // The header has four bytes: the two option bytes, then the length of the first field with
        // the high byte first. A field of 1000 bytes is written as 3, 232. The second field takes
        // the rest of the file and needs no length.
        std::vector<uint8_t> file = {s.a, s.b, uint8_t(first.size() >> 8), uint8_t(first.size())};
        // The length has two bytes, so a longer first field would be cut off in the header and the
        // reader would split the file in the wrong place.
        ASSERT_LT(first.size(), 65536u);
        file.insert(file.end(), first.begin(), first.end());
        file.insert(file.end(), second.begin(), second.end());
        const std::string path =
            std::string(source) + "/fuzz/corpus/wavelet_engine/seed" + std::to_string(index++);
        // An existing seed of the same number is overwritten. The directory must already exist,
        // since fopen does not create it.
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
}

// ---------------------------------------------------------------- output options

TEST(WaveletOutput, GreyRangesStepsAndCuts)
{
    struct Case {
        const char* name;
        int luma;
        bool range;
        int stepX, stepY, cutLeft, cutRight, cutTop, cutBottom;
        // The implementations have separate expectations because they clamp differently without
        // range expansion: 240 becomes 235 in the plain form at step 1 and stays 240 in the 16-bit
        // form. With expansion 150 gives 155 in both.
        int plain, sixteen; // expected byte of each implementation
    } cases[] = {
        {"range expansion, bright", 240, true, 0, 0, 0, 0, 0, 0, 254, 254},
        {"range expansion, mid", 150, true, 0, 0, 0, 0, 0, 0, int((150 - 16) * 1.164), (134 * 64 * 1191) >> 16},
        {"no expansion, step 1 clamps to 235", 240, false, 0, 0, 0, 0, 0, 0, 235, 240},
        {"no expansion, step 2 clamps to 254", 240, false, 1, 0, 0, 0, 0, 0, 240, 240},
        {"no expansion, dark, step 1", 10, false, 0, 0, 0, 0, 0, 0, 16, 10},
        {"steps and cuts", 150, false, 2, 1, 5, 7, 3, 4, 150, 150},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = encode(flat(kW, kH / 2, c.luma));
        for (int kind = 0; kind < 2; ++kind) {
            const Output o = run(kW, kH, data, nullptr, [&](CWaveletEngine& e) {
                e.greyOutput = true;
                e.singleField = true;
                e.rangeExpansion = c.range;
                e.greyStepX = c.stepX;
                e.greyStepY = c.stepY;
                e.greyCutLeft = c.cutLeft;
                e.greyCutRight = c.cutRight;
                e.greyCutTop = c.cutTop;
                e.greyCutBottom = c.cutBottom;
            }, kind == 1);
            ASSERT_EQ(o.ok, 1) << c.name;
            // Steps are stored less one, so 0 means each pixel and 2 each third one. The cuts are
            // taken off before the steps are applied.
            const int step = c.stepX + 1, rows = kH / 2 - c.cutTop - c.cutBottom;
            // Both sizes round up, so a partial step at the end still gives a pixel. In the last
            // case the width is (352 - 5 - 7 + 2) / 3 = 114 and the height is (137 + 1) / 2 = 69.
            EXPECT_EQ(o.width, (kW - c.cutLeft - c.cutRight + step - 1) / step) << c.name;
            EXPECT_EQ(o.height, (rows + c.stepY) / (c.stepY + 1)) << c.name;
            const int expected = kind == 0 ? c.plain : c.sixteen;
            // The source is flat, so each byte must have the expected value wherever the steps and
            // cuts fall; one level either way allows for rounding in the synthesis.
            for (uint8_t b : o.bytes)
                ASSERT_NEAR(b, expected, 1) << c.name << " kind " << kind;
        }
    }
}

TEST(WaveletOutput, SwapAndColourOffsets)
{
    // The two fields differ only in having Cb and Cr exchanged, so decoding the first with the
    // swap must give the same bytes as decoding the second without it.
    const std::vector<uint8_t> blueish = encode(flat(kW, kH / 2, 120, 200, 60));
    const std::vector<uint8_t> reddish = encode(flat(kW, kH / 2, 120, 60, 200));
    for (int kind = 0; kind < 2; ++kind) {
        auto decode = [&](const std::vector<uint8_t>& data, bool swap, int redOffset) {
            return run(kW, kH, data, nullptr, [&](CWaveletEngine& e) {
                e.singleField = true;
                e.swapColourDifference = swap;
                e.colourOffsets[0] = redOffset;
            }, kind == 1);
        };
        const Output swapped = decode(blueish, true, 0), direct = decode(reddish, false, 0);
        ASSERT_EQ(swapped.ok, 1);
        EXPECT_EQ(swapped.bytes, direct.bytes) << kind;
        EXPECT_GT(direct.bytes[2], direct.bytes[0]) << kind; // red above blue
        // The offsets belong to the 16-bit colour output only.
        const Output offset = decode(reddish, false, -20);
        // Red lies near 235 here, so lowering it by 20 stays clear of the clamp and the whole
        // offset can be seen in the difference.
        const int redDrop = int(direct.bytes[2]) - int(offset.bytes[2]);
        EXPECT_EQ(redDrop, kind == 1 ? 20 : 0) << kind;
        EXPECT_EQ(offset.bytes[0], direct.bytes[0]) << kind;
    }
}

}  // namespace wavelet_engine_test
