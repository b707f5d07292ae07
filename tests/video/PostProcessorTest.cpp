/*
 * Checks the picture post-processor, which deblocks, derings, sharpens and mixes with a history,
 * and the stand-alone plane sharpener. Synthetic 4:2:0 pictures with block edges go through init,
 * allocate and process, and the returned plane pointers tell whether a plane was filtered into an
 * output buffer or passed through. The working parameters are read after process, because each
 * picture derives them anew from the configured values and the quantisers. Further tests compare
 * with direct DeblockPicture calls, run on guarded memory, measure the gain on a real clip and
 * compare the SIMD forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "GuardedPlane.h"
#include "support/TestSupport.h"
#include "video/filters/PlaneDeblocker.h"
#include "video/filters/PostProcessor.h"

namespace post_processor_test {

using oxtest::GuardedPlane;

namespace {

constexpr int kDeblockAndDering = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING;

// A 4:2:0 picture in one buffer, with the chroma pitch half the luma pitch.
struct Picture {
    int width, height, pitch;
    std::vector<uint8_t> data;
    // A pitch of 0 stands for the width. The data size is computed from pitch and height, so those
    // members have to stay declared ahead of data, as members are initialised in declaration
    // order.
    Picture(int w, int h, int p = 0) : width(w), height(h), pitch(p ? p : w), data(size(), 0) {}
    size_t lumaSize() const { return static_cast<size_t>(pitch) * height; }
    size_t size() const { return lumaSize() + 2 * static_cast<size_t>(pitch / 2) * (height / 2); }
    PostProcessorPlanes planes()
    {
        // U starts right behind the luma rows, padding included, and V right behind U. The
        // pointers refer to this object's vector, so a copied Picture needs its own call.
        uint8_t* u = data.data() + lumaSize();
        return {data.data(), pitch, u, pitch / 2, u + static_cast<size_t>(pitch / 2) * (height / 2), pitch / 2};
    }
};

Picture blockyPicture(std::mt19937& rng, int w, int h, int pitch = 0)
{
    Picture p(w, h, pitch);
    PostProcessorPlanes planes = p.planes();
    auto fill = [&](uint8_t* plane, int planePitch, int pw, int ph, int base) {
        // A slow ramp, steps of 0, 9 or 18 between 8 x 8 blocks, noise of 0 to 4, and a column 60
        // brighter every 13 samples. At the largest width used, 176, luma stays at or below 40 +
        // 58 + 18 + 4 + 60 = 180, so nothing wraps.
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                plane[y * planePitch + x] = static_cast<uint8_t>(base + x / 3 + ((x / 8 + y / 8) % 3) * 9 + rng() % 5 +
                                                                 (x % 13 == 5 ? 60 : 0));
    };
    fill(planes.y, planes.yPitch, w, h, 40);
    fill(planes.u, planes.uPitch, w / 2, h / 2, 90);
    fill(planes.v, planes.vPitch, w / 2, h / 2, 100);
    return p;
}

// Collects the visible samples without padding, so planes with different pitches can be compared.
// The signed offset also allows a negative pitch.
std::vector<uint8_t> planeBytes(const uint8_t* plane, int pitch, int w, int h)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), plane + static_cast<ptrdiff_t>(y) * pitch, plane + static_cast<ptrdiff_t>(y) * pitch + w);
    return out;
}

PostProcessorParams paramsWith(int flags)
{
    PostProcessorParams p;
    InitPostProcessorParams(&p);
    p.flags = flags;
    return p;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal data would divide by zero and gets 99 instead. A mean squared error of 1 gives about
    // 48.1 dB.
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

} // namespace

TEST(PostProcessor, DefaultParameters)
{
    PostProcessorParams p;
    // Values other than the defaults go in first, to show that the call overwrites what was there.
    p.flags = 99;
    p.sharpening.sharpenAmount = 7;
    InitPostProcessorParams(&p);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.processChroma, 1);
    EXPECT_EQ(p.thr1, 2);
    EXPECT_EQ(p.thr2, 6);
    EXPECT_EQ(p.deringRange, 20);
    EXPECT_EQ(p.t1, 750);
    EXPECT_EQ(p.t2, 1500);
    EXPECT_EQ(p.t3, 3000);
    EXPECT_EQ(p.sharpening.sharpenAmount, 2.0);
    EXPECT_EQ(p.sharpening.sharpenActivity, 4.0);
    EXPECT_EQ(p.sharpening.borderAttenuation, 0.25);
    EXPECT_EQ(p.sharpening.sharpenVariant, 0);
    EXPECT_EQ(p.sharpening.chromaSharpen, 0);
}

TEST(PostProcessor, NoOptionsPassesThePictureThrough)
{
    std::mt19937 rng(61);
    Picture in = blockyPicture(rng, 48, 32);
    const auto before = in.data;
    // The owner's buffer gets a recognisable pattern; it must still be intact at the end, as
    // nothing is written when no option is set.
    std::vector<uint8_t> buffer(in.size(), 0xAB);
    CPostProcessor pp;
    pp.init(paramsWith(0), true, 48, 32, 25, 0.5, buffer.data());
    ASSERT_EQ(pp.allocate(), PictureFilterOk);
    const std::vector<uint8_t> qp(6, 8);
    const PostProcessorPlanes out = pp.process(in.planes(), qp.data(), 3, 0);
    const PostProcessorPlanes expected = in.planes();
    // The input's own pointers come back, so the caller must not expect its picture in the buffer
    // it supplied.
    EXPECT_EQ(out.y, expected.y);
    EXPECT_EQ(out.u, expected.u);
    EXPECT_EQ(out.v, expected.v);
    EXPECT_EQ(out.yPitch, 48);
    EXPECT_EQ(out.uPitch, 24);
    EXPECT_EQ(in.data, before);
    EXPECT_EQ(buffer, std::vector<uint8_t>(in.size(), 0xAB));
}

// The sharpening follows the running average of the quantiser: a constant 11
// gives t = 10 and two thirds of every configured value; 31 and above turn it
// off; pictures without a whole macroblock count with qpExtra or not at all.
TEST(PostProcessor, AdaptationToTheQuantiser)
{
    // The scale is (30 - t) / 30, with t the average quantiser less 1, limited to 0 to 30. For 11
    // that is 20 / 30; 1 leaves the values whole, and 200 is limited to the same 0 as 31.
    struct Case {
        int width, height;
        uint8_t qp;
        int qpExtra;
        double scale;
    } cases[] = {
        {64, 48, 11, 0, 2.0 / 3},
        {64, 48, 1, 0, 1.0},
        {64, 48, 31, 0, 0.0},
        {64, 48, 200, 0, 0.0},
        {64, 48, 5, 17, 2.0 / 3},   // (5 + 17) / 2 = 11
        {8, 8, 11, 0, 1.0},         // nothing to average: the configured values
        {8, 40, 11, 11, 2.0 / 3},   // qpExtra alone
        {40, 8, 31, 0, 1.0},
    };
    for (const auto& c : cases) {
        PostProcessorParams params = paramsWith(kDeblockAndDering | PP_SHARPEN);
        CPostProcessor pp;
        pp.init(params, true, c.width, c.height, 25, 0.5, nullptr);
        ASSERT_EQ(pp.allocate(), PictureFilterOk);
        std::mt19937 rng(62);
        Picture in = blockyPicture(rng, c.width, c.height);
        const std::vector<uint8_t> qp(16, c.qp);
        // Three pictures with the same quantiser must still give the plain scale. Scaling the
        // previous working values instead of the configured ones would end at the third power of
        // it.
        for (int i = 0; i < 3; ++i)
            pp.process(in.planes(), qp.data(), 4, c.qpExtra);
        const PlaneDeblockerParams& w = pp.workingParams().sharpening;
        EXPECT_NEAR(w.sharpenAmount, 2.0 * c.scale, 1e-9) << c.width << "x" << c.height << " qp " << int(c.qp);
        EXPECT_NEAR(w.sharpenActivity, 4.0 * c.scale, 1e-9) << c.width << "x" << c.height << " qp " << int(c.qp);
        EXPECT_NEAR(w.borderAttenuation, 0.25 * c.scale, 1e-9) << c.width << "x" << c.height << " qp " << int(c.qp);
    }
}

TEST(PostProcessor, OldPicturesFadeFromTheAverage)
{
    // Quantiser 31 after a run of 1: each picture weighs 0.5^(1 / 25) of the
    // next, so the amount falls picture by picture towards 0.
    CPostProcessor pp;
    pp.init(paramsWith(PP_SHARPEN), true, 32, 32, 25, 0.5, nullptr);
    ASSERT_EQ(pp.allocate(), PictureFilterOk);
    Picture in(32, 32);
    const std::vector<uint8_t> low(4, 1), high(4, 31);
    // A quantiser of 1 gives t = 0, so the amount remains at its configured 2.0 through the whole
    // run.
    for (int i = 0; i < 25; ++i)
        pp.process(in.planes(), low.data(), 2, 0);
    double previous = pp.workingParams().sharpening.sharpenAmount;
    EXPECT_NEAR(previous, 2.0, 1e-9);
    // About 0.973 per picture, which makes a picture weigh half as much after 25 more.
    const double r = std::pow(0.5, 1.0 / 25);
    double sum = 0, weight = 0;
    // Brings the test's own weighted sum to the state the processor has reached. Both totals are
    // equal here because every quantiser was 1.
    for (int i = 0; i < 25; ++i) {
        sum = 1 + r * sum;
        weight = 1 + r * weight;
    }
    for (int i = 0; i < 25; ++i) {
        // The first 31 lifts the average from 1 to about 2.6, so the amount drops from 2.0 to
        // about 1.89.
        pp.process(in.planes(), high.data(), 2, 0);
        sum = 31 + r * sum;
        weight = 1 + r * weight;
        const double amount = pp.workingParams().sharpening.sharpenAmount;
        EXPECT_LT(amount, previous);
        EXPECT_NEAR(amount, 2.0 * (30 - std::clamp(sum / weight - 1, 0.0, 30.0)) / 30, 1e-9) << i;
        previous = amount;
    }
    // A restart forgets the history of quantisers.
    pp.restart();
    // One low quantiser brings the full amount back only because the 25 high ones are gone; in the
    // old average it would hardly count.
    pp.process(in.planes(), low.data(), 2, 0);
    EXPECT_NEAR(pp.workingParams().sharpening.sharpenAmount, 2.0, 1e-9);
}

TEST(PostProcessor, SharpnessScalesAmountAndActivity)
{
    struct Case {
        double factor, stored, amount, activity;
    } cases[] = {{0, 0, 2.0, 4.0}, {1, 1, 4.0, 8.0}, {-0.5, -0.5, 1.0, 2.0}, {-3, -1, 0, 0}, {-1, -1, 0, 0}};
    for (const auto& c : cases) {
        CPostProcessor pp;
        pp.init(paramsWith(PP_SHARPEN), false, 32, 16, 25, 0.5, nullptr);
        ASSERT_EQ(pp.allocate(), PictureFilterOk);
        pp.setSharpness(c.factor);
        EXPECT_EQ(pp.sharpness(), c.stored);
        Picture in(32, 16);
        // Adaptation to the quantiser is switched off in init, so a null table is accepted here
        // and the amounts depend on the factor alone.
        pp.process(in.planes(), nullptr, 0, 0);
        EXPECT_DOUBLE_EQ(pp.workingParams().sharpening.sharpenAmount, c.amount) << c.factor;
        EXPECT_DOUBLE_EQ(pp.workingParams().sharpening.sharpenActivity, c.activity) << c.factor;
        EXPECT_DOUBLE_EQ(pp.workingParams().sharpening.borderAttenuation, 0.25) << c.factor;
    }
}

// Which chroma planes are filtered, and how, by the options.
TEST(PostProcessor, ChromaFollowsTheOptions)
{
    // Deblocking and deringing of chroma depend on processChroma; sharpening depends on
    // chromaSharpen, even with processChroma at 0. Either one is enough to have the chroma planes
    // filtered.
    struct Case {
        int flags, processChroma, chromaSharpen;
        uint8_t qp;
        bool filtered;
    } cases[] = {
        {kDeblockAndDering, 1, 0, 8, true},
        {kDeblockAndDering, 0, 0, 8, false},
        {PP_SHARPEN, 1, 0, 8, false},
        {PP_SHARPEN, 1, 1, 8, true},
        {PP_SHARPEN, 0, 1, 8, true},
        {PP_SHARPEN, 1, 1, 40, false}, // adaptation took the amount to 0
        {kDeblockAndDering | PP_SHARPEN, 1, 0, 8, true},
        {kDeblockAndDering | PP_SHARPEN, 1, 1, 8, true},
    };
    std::mt19937 rng(63);
    for (const auto& c : cases) {
        Picture in = blockyPicture(rng, 64, 48);
        PostProcessorParams params = paramsWith(c.flags);
        params.processChroma = c.processChroma;
        params.sharpening.chromaSharpen = c.chromaSharpen;
        CPostProcessor pp;
        pp.init(params, true, 64, 48, 25, 0.5, nullptr);
        ASSERT_EQ(pp.allocate(), PictureFilterOk);
        const std::vector<uint8_t> qp(12, c.qp);
        const PostProcessorPlanes src = in.planes();
        const PostProcessorPlanes out = pp.process(src, qp.data(), 4, 0);
        // Luma goes to the output buffer in every case, even where the quantiser has taken the
        // sharpening to 0.
        EXPECT_NE(out.y, src.y);
        EXPECT_EQ(out.yPitch, 64);
        if (!c.filtered) {
            EXPECT_EQ(out.u, src.u) << c.flags;
            EXPECT_EQ(out.v, src.v) << c.flags;
            continue;
        }
        ASSERT_NE(out.u, src.u) << c.flags;
        EXPECT_EQ(out.uPitch, 32);
        // The chroma planes as DeblockPicture makes them: quantisers of the
        // macroblocks (shift 3), sharpened only with chromaSharpen.
        PostProcessorParams chroma = pp.workingParams();
        if (!c.chromaSharpen)
            chroma.sharpening.sharpenAmount = 0;
        for (auto [plane, pitch, outPlane, outPitch] :
             {std::tuple{src.u, src.uPitch, out.u, out.uPitch}, std::tuple{src.v, src.vPitch, out.v, out.vPitch}}) {
            std::vector<uint8_t> expected(32 * 24);
            // A macroblock covers 8 x 8 chroma samples, hence the shift of 3: 32 x 24 samples
            // match the 4 x 3 quantiser table used for luma.
            DeblockPicture(expected.data(), 32, nullptr, 0, nullptr, plane, pitch, qp.data(), 4, 4, 3, 3, nullptr, 32, 24,
                           chroma);
            EXPECT_EQ(planeBytes(outPlane, outPitch, 32, 24), expected) << c.flags << " " << c.chromaSharpen;
            // Makes sure the filter had an effect; otherwise the comparison above would also hold
            // for a plain copy.
            EXPECT_NE(planeBytes(outPlane, outPitch, 32, 24), planeBytes(plane, pitch, 32, 24));
        }
    }
}

// An owner's buffer takes the output in the input's layout; the pictures
// equal those of the own buffer.
TEST(PostProcessor, OwnersBufferHasTheInputLayout)
{
    std::mt19937 rng(64);
    // The pitch leaves 16 bytes of padding per luma row. In this layout U starts at 64 * 32 = 2048
    // and V at 2048 + 32 * 16 = 2560.
    const int w = 48, h = 32, pitch = 64;
    Picture in = blockyPicture(rng, w, h, pitch);
    Picture owner(w, h, pitch);
    const std::vector<uint8_t> qp(6, 9);
    const PostProcessorParams params = paramsWith(kDeblockAndDering | PP_SHARPEN);

    CPostProcessor own, given;
    own.init(params, true, w, h, 25, 0.5, nullptr);
    given.init(params, true, w, h, 25, 0.5, owner.data.data());
    ASSERT_EQ(own.allocate(), PictureFilterOk);
    ASSERT_EQ(given.allocate(), PictureFilterOk);
    const PostProcessorPlanes a = own.process(in.planes(), qp.data(), 3, 0);
    const PostProcessorPlanes b = given.process(in.planes(), qp.data(), 3, 0);
    const PostProcessorPlanes expected = owner.planes();
    EXPECT_EQ(b.y, expected.y);
    EXPECT_EQ(b.yPitch, pitch);
    EXPECT_EQ(b.u, expected.u);
    EXPECT_EQ(b.uPitch, pitch / 2);
    EXPECT_EQ(b.v, expected.v);
    // The processor's own buffer may use another pitch than the owner's, so the visible samples
    // are compared and not the raw memory.
    EXPECT_EQ(planeBytes(a.y, a.yPitch, w, h), planeBytes(b.y, b.yPitch, w, h));
    EXPECT_EQ(planeBytes(a.u, a.uPitch, w / 2, h / 2), planeBytes(b.u, b.uPitch, w / 2, h / 2));
    EXPECT_EQ(planeBytes(a.v, a.vPitch, w / 2, h / 2), planeBytes(b.v, b.vPitch, w / 2, h / 2));
    EXPECT_NE(planeBytes(a.y, a.yPitch, w, h), planeBytes(in.planes().y, pitch, w, h));
}

// Switching the temporal option on rebuilds the buffers and starts a new
// history: its first picture is filtered as without it, a still picture then
// stays, and a small change is pulled back towards the history.
TEST(PostProcessor, TemporalOptionThroughSetParams)
{
    std::mt19937 rng(65);
    const int w = 64, h = 48;
    Picture still = blockyPicture(rng, w, h);
    const std::vector<uint8_t> qp(12, 6);
    CPostProcessor pp, reference;
    pp.init(paramsWith(PP_DERING), true, w, h, 25, 0.5, nullptr);
    reference.init(paramsWith(PP_DERING), true, w, h, 25, 0.5, nullptr);
    ASSERT_EQ(pp.allocate(), PictureFilterOk);
    ASSERT_EQ(reference.allocate(), PictureFilterOk);
    // Set before the rebuild below, to show that setParams carries the sharpness over to the new
    // buffers.
    pp.setSharpness(0.5);
    pp.process(still.planes(), qp.data(), 4, 0);

    ASSERT_EQ(pp.setParams(paramsWith(PP_DERING | PP_TEMPORAL)), PictureFilterOk);
    EXPECT_EQ(pp.sharpness(), 0.5);
    const PostProcessorPlanes first = pp.process(still.planes(), qp.data(), 4, 0);
    // With no history yet, the thresholds work as 0 for the first picture; the configured 750
    // applies from the second on.
    EXPECT_EQ(pp.workingParams().t1, 0);
    const PostProcessorPlanes plain = reference.process(still.planes(), qp.data(), 4, 0);
    // Copied out at once, because the next process call may write to the same output buffer.
    const auto firstY = planeBytes(first.y, first.yPitch, w, h);
    EXPECT_EQ(firstY, planeBytes(plain.y, plain.yPitch, w, h));

    const PostProcessorPlanes second = pp.process(still.planes(), qp.data(), 4, 0);
    EXPECT_EQ(pp.workingParams().t1, 750);
    EXPECT_EQ(planeBytes(second.y, second.yPitch, w, h), firstY);

    Picture moved = still;
    // The blocky picture stays well below 255, so adding 1 does not wrap and every sample changes
    // by the same small step.
    for (auto& b : moved.data)
        b = static_cast<uint8_t>(b + 1);
    const PostProcessorPlanes third = pp.process(moved.planes(), qp.data(), 4, 0);
    const PostProcessorPlanes movedPlain = reference.process(moved.planes(), qp.data(), 4, 0);
    EXPECT_NE(planeBytes(third.y, third.yPitch, w, h), planeBytes(movedPlain.y, movedPlain.yPitch, w, h));

    // Switching it off again rebuilds without history.
    ASSERT_EQ(pp.setParams(paramsWith(PP_DERING)), PictureFilterOk);
    const PostProcessorPlanes after = pp.process(moved.planes(), qp.data(), 4, 0);
    // movedPlain still points at valid output, since reference has processed no further picture in
    // between. Equality shows that nothing of the old history is left.
    EXPECT_EQ(planeBytes(after.y, after.yPitch, w, h), planeBytes(movedPlain.y, movedPlain.yPitch, w, h));
}

TEST(PostProcessor, ReconfigureRebuildsOnlyForNewBuffers)
{
    CPostProcessor pp;
    pp.init(paramsWith(PP_SHARPEN), true, 32, 32, 25, 0.5, nullptr);
    ASSERT_EQ(pp.allocate(), PictureFilterOk);
    Picture in(32, 32);
    // Four entries serve as 2 x 2 macroblocks for the 32 x 32 picture and as 4 x 1 for the 64 x 16
    // one.
    const std::vector<uint8_t> qp(4, 31);
    pp.process(in.planes(), qp.data(), 2, 0);
    EXPECT_EQ(pp.workingParams().sharpening.sharpenAmount, 0);

    // Same size: a restart with the new parameters.
    PostProcessorParams stronger = paramsWith(PP_SHARPEN);
    stronger.sharpening.sharpenAmount = 3;
    ASSERT_EQ(pp.reconfigure(stronger, false, 32, 32, 10, nullptr), PictureFilterOk);
    pp.process(in.planes(), qp.data(), 2, 0);
    // The quantiser is still 31 but adaptation is now off, so the new amount of 3 applies
    // unscaled.
    EXPECT_EQ(pp.workingParams().sharpening.sharpenAmount, 3);

    // A new size: rebuilt for it.
    ASSERT_EQ(pp.reconfigure(stronger, true, 64, 16, 25, nullptr), PictureFilterOk);
    EXPECT_EQ(pp.width(), 64);
    EXPECT_EQ(pp.height(), 16);
    Picture wide(64, 16);
    const PostProcessorPlanes out = pp.process(wide.planes(), qp.data(), 4, 0);
    EXPECT_EQ(out.yPitch, 64);

    // A size that cannot be filtered is refused and pictures pass through.
    EXPECT_EQ(pp.reconfigure(stronger, true, 0, 16, 25, nullptr), PictureFilterBadParameter);
    // A refused size also ends the earlier set-up: the processor does not go on with the old
    // buffers but hands the input pointers back.
    EXPECT_FALSE(pp.allocated());
    const PostProcessorPlanes passed = pp.process(wide.planes(), qp.data(), 4, 0);
    EXPECT_EQ(passed.y, wide.planes().y);
}

// HD pictures with 1080 rows (67.5 macroblock rows) and a quantiser table of
// exactly 120 x 67 entries, and sizes that are not a multiple of 16, on
// guarded planes.
TEST(PostProcessor, NeverTouchesMemoryOutsideThePlanes)
{
    std::mt19937 rng(66);
    struct Size {
        int w, h;
    } sizes[] = {{1920, 1080}, {720, 576}, {24, 40}, {40, 24}, {46, 30}, {8, 8}, {18, 10}};
    for (const auto& s : sizes) {
        const int cw = s.w / 2, ch = s.h / 2;
        // Rounded down, so 1080 rows give 67 table rows and a read for the half macroblock row
        // below them would hit the guard. The minimum of 1 keeps the table from being empty for 8
        // x 8.
        const int qpCols = std::max(1, s.w / 16), qpRows = std::max(1, s.h / 16);
        // Each plane has another pitch form: packed luma, U with rows running backwards, V with
        // three bytes of padding, and a quantiser table of exactly the needed size.
        GuardedPlane y(s.w, s.h, s.w), u(cw, ch, -cw), v(cw, ch, cw + 3), qp(qpCols, qpRows, qpCols);
        y.fill(rng);
        u.fill(rng);
        v.fill(rng);
        for (int r = 0; r < qpRows; ++r)
            for (int c = 0; c < qpCols; ++c)
                qp.row(r)[c] = static_cast<uint8_t>(1 + rng() % 31);
        // Every option is on, chroma sharpening included, so each stage reads and writes the
        // guarded planes.
        PostProcessorParams params = paramsWith(kDeblockAndDering | PP_SHARPEN | PP_TEMPORAL);
        params.sharpening.chromaSharpen = 1;
        CPostProcessor pp;
        pp.init(params, true, s.w, s.h, 25, 0.5, nullptr);
        ASSERT_EQ(pp.allocate(), PictureFilterOk);
        // The second picture is needed to run the temporal filter against an existing history. The
        // output is not compared; the guards are the check.
        for (int i = 0; i < 2; ++i)
            pp.process({y.first(), y.pitch(), u.first(), u.pitch(), v.first(), v.pitch()}, qp.first(), qpCols, 0);
    }
}

// A low-bit-rate MPEG-2 clip made and decoded by ffmpeg: every picture is
// closer to the source after deblocking and deringing. The encoder ran with a
// fixed quantiser scale code of 31 for every macroblock, which is quantiser
// 31 here. Camera pictures are smooth, so a softened test pattern stands in.
TEST(PostProcessor, DeblockingRaisesThePsnrOfALowRateClip)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg not available";
    const int w = 352, h = 288, frames = 8;
    oxtest::TempDir dir;
    const std::string source = dir.file("source.yuv"), clip = dir.file("clip.m2v"), decoded = dir.file("decoded.yuv");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i 'testsrc2=size=" + size +
                                 ":rate=25,gblur=sigma=2' -frames:v " + std::to_string(frames) +
                                 " -pix_fmt yuv420p -f rawvideo -y '" + source + "'"),
              0);
    // The clip is encoded from the raw source file, so the source that the decoded pictures are
    // measured against is exactly what the encoder saw.
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -r 25 -i '" +
                                 source + "' -c:v mpeg2video -qscale:v 31 -y '" + clip + "'"),
              0);
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -i '" + clip + "' -pix_fmt yuv420p -f rawvideo -y '" +
                                 decoded + "'"),
              0);
    const auto src = oxtest::readFile(source), dec = oxtest::readFile(decoded);
    // Chroma adds half of the luma size: 352 * 288 = 101376 luma samples and 152064 bytes per
    // picture.
    const size_t frameSize = static_cast<size_t>(w) * h * 3 / 2, lumaSize = static_cast<size_t>(w) * h;
    ASSERT_EQ(src.size(), frameSize * frames);
    ASSERT_EQ(dec.size(), src.size());

    CPostProcessor pp;
    pp.init(paramsWith(kDeblockAndDering), true, w, h, 25, 0.5, nullptr);
    ASSERT_EQ(pp.allocate(), PictureFilterOk);
    // One entry per macroblock, 22 x 18 = 396, all with the same quantiser.
    const std::vector<uint8_t> qp(static_cast<size_t>(w / 16) * (h / 16), 31);
    double gainY = 0, gainC = 0;
    for (int f = 0; f < frames; ++f) {
        const uint8_t* s = &src[f * frameSize];
        std::vector<uint8_t> d(dec.begin() + f * frameSize, dec.begin() + (f + 1) * frameSize);
        // U follows luma and V starts a quarter of the luma size later, hence the factor 5 / 4.
        const PostProcessorPlanes in{d.data(), w, d.data() + lumaSize, w / 2, d.data() + lumaSize * 5 / 4, w / 2};
        const PostProcessorPlanes out = pp.process(in, qp.data(), w / 16, 0);
        // psnr reads the output as one unbroken run of bytes, which holds only while the pitch
        // equals the width.
        ASSERT_EQ(out.yPitch, w);
        const double beforeY = psnr(s, d.data(), lumaSize), afterY = psnr(s, out.y, lumaSize);
        const double beforeC = psnr(s + lumaSize, d.data() + lumaSize, lumaSize / 2);
        const double afterC = (psnr(s + lumaSize, out.u, lumaSize / 4) + psnr(s + lumaSize * 5 / 4, out.v, lumaSize / 4)) / 2;
        // Luma has to gain in every single picture; chroma is judged by its average alone.
        EXPECT_GT(afterY, beforeY) << "frame " << f;
        gainY += afterY - beforeY;
        gainC += afterC - beforeC;
    }
    // In dB per picture, averaged over the clip.
    EXPECT_GT(gainY / frames, 0.5);
    EXPECT_GT(gainC / frames, 0.0);
}

// The output is the same whichever form the feature word selects.
TEST(PostProcessor, SameOutputInEveryForm)
{
    std::mt19937 rng(81);
    const int w = 176, h = 144;
    std::vector<Picture> inputs;
    for (int i = 0; i < 3; ++i)
        inputs.push_back(blockyPicture(rng, w, h));
    // The plain form comes first, so outputs[0] is the reference for all the levels that follow.
    std::vector<SimdLevel> levels{SimdLevel::Plain};
    for (SimdLevel l : oxtest::simdLevels())
        levels.push_back(l);
    // The braces around PP_SHARPEN turn it into an int, since all elements of the list must have
    // one type for the loop to deduce it.
    for (int flags : {kDeblockAndDering, kDeblockAndDering | PP_SHARPEN, int{PP_SHARPEN}})
        for (int variant = 0; variant < 2; ++variant) {
            std::vector<std::vector<uint8_t>> outputs;
            for (SimdLevel level : levels) {
                // The feature word is set before the processor is created and stays the same until
                // its last picture.
                SetCpuFeatures(FeaturesForLevel(level));
                PostProcessorParams params = paramsWith(flags);
                params.sharpening.sharpenVariant = variant;
                params.sharpening.chromaSharpen = 1;
                CPostProcessor pp;
                pp.init(params, true, w, h, 25, 0.5, nullptr);
                ASSERT_EQ(pp.allocate(), PictureFilterOk);
                const std::vector<uint8_t> qp(static_cast<size_t>(w / 16) * (h / 16), 9);
                std::vector<uint8_t> all;
                // Each level works on its own copy of the inputs, so it starts from the same
                // samples even if an earlier run had written to them.
                for (auto in : inputs) {
                    const PostProcessorPlanes out = pp.process(in.planes(), qp.data(), w / 16, 0);
                    for (auto [plane, pitch, pw, ph] : {std::tuple{out.y, out.yPitch, w, h}, {out.u, out.uPitch, w / 2, h / 2},
                                                        {out.v, out.vPitch, w / 2, h / 2}}) {
                        const auto bytes = planeBytes(plane, pitch, pw, ph);
                        all.insert(all.end(), bytes.begin(), bytes.end());
                    }
                }
                outputs.push_back(all);
            }
            // The feature word outlives the loop, so it is left at 0 and not at the last level
            // tried.
            SetCpuFeatures(0);
            for (size_t i = 1; i < outputs.size(); ++i)
                EXPECT_EQ(outputs[i], outputs[0]) << SimdLevelName(levels[i]) << " flags " << flags << " variant " << variant;
        }
}

// ---- CPlaneDeblocker ---------------------------------------------------------

TEST(PlaneDeblocker, SharpensInPlaceLikeTheSharpeningOption)
{
    std::mt19937 rng(67);
    const int w = 45, h = 30; // sharpened as 40 x 24
    Picture in = blockyPicture(rng, w, h);
    // The defaults here have to agree with the sharpening values that InitPostProcessorParams
    // sets, as the two results are compared byte by byte.
    PlaneDeblockerParams params;
    CPlaneDeblocker deblocker;
    deblocker.init(params, w, h);
    ASSERT_EQ(deblocker.allocate(), PictureFilterOk);
    std::vector<uint8_t> plane = planeBytes(in.planes().y, w, w, h);
    std::vector<uint8_t> expected = plane;
    PostProcessorParams p;
    InitPostProcessorParams(&p);
    p.flags = PP_SHARPEN;
    // Runs in place like the deblocker, without a quantiser table, and on the size rounded down to
    // multiples of 8: 45 x 30 becomes 40 x 24.
    DeblockPicture(expected.data(), w, nullptr, 0, nullptr, expected.data(), w, nullptr, 0, 1, 1, 4, nullptr, 40, 24, p);
    ASSERT_EQ(deblocker.processPlane(plane.data(), w, w, h), PictureFilterOk);
    EXPECT_EQ(plane, expected);
    EXPECT_NE(plane, planeBytes(in.planes().y, w, w, h));
    // The last six rows must be untouched. The five columns at the right are covered by the
    // comparison above, since expected was filtered 40 samples wide.
    for (int y = 24; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(plane[y * w + x], in.planes().y[y * w + x]);
}

TEST(PlaneDeblocker, RefusesPlanesLargerThanSetUp)
{
    struct Case {
        int w, h, result;
    } cases[] = {
        {64, 32, PictureFilterOk},
        {71, 39, PictureFilterOk},   // rounded down to 64 x 32
        {72, 32, PictureFilterTooLarge},
        {64, 40, PictureFilterTooLarge},
        {-8, 32, PictureFilterBadParameter},
    };
    for (const auto& c : cases) {
        CPlaneDeblocker deblocker;
        deblocker.init(PlaneDeblockerParams{}, 64, 32);
        ASSERT_EQ(deblocker.allocate(), PictureFilterOk);
        // Large enough for every case, including the refused ones, so the expected result depends
        // on the check and not on the buffer.
        std::vector<uint8_t> plane(static_cast<size_t>(80) * 48);
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = static_cast<uint8_t>(i * 37 % 251);
        const auto before = plane;
        EXPECT_EQ(deblocker.processPlane(plane.data(), 80, c.w, c.h), c.result) << c.w << "x" << c.h;
        if (c.result != PictureFilterOk) {
            // A refusal must come before the first write, so the plane is still complete.
            EXPECT_EQ(plane, before);
        } else {
            EXPECT_NE(plane, before);
        }
    }
    CPlaneDeblocker unallocated;
    unallocated.init(PlaneDeblockerParams{}, 64, 32);
    uint8_t plane[64 * 32] = {};
    // init alone is not enough: without allocate the call reports missing memory and does not
    // filter.
    EXPECT_EQ(unallocated.processPlane(plane, 64, 64, 32), PictureFilterNoMemory);
}

// Chroma planes of 4:2:2 pictures are sharpened only with chromaSharpen.
TEST(PlaneDeblocker, ChromaOnlyWhenAsked)
{
    for (int chromaSharpen : {0, 1}) {
        const int w = 64, h = 32;
        // In 4:2:2 the chroma planes have half the width but the full height.
        std::vector<uint8_t> y(w * h), u(w / 2 * h), v(w / 2 * h);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                y[r * w + x] = static_cast<uint8_t>(x % 16 < 8 ? 60 : 180);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w / 2; ++x)
                u[r * w / 2 + x] = v[r * w / 2 + x] = static_cast<uint8_t>(x % 16 < 8 ? 90 : 150);
        const auto y0 = y, u0 = u, v0 = v;
        PlaneDeblockerParams params;
        params.chromaSharpen = chromaSharpen;
        CPlaneDeblocker deblocker;
        deblocker.init(params, w, h);
        ASSERT_EQ(deblocker.allocate(), PictureFilterOk);
        EXPECT_EQ(deblocker.process(y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h), PictureFilterOk);
        // Luma is sharpened in both rounds, whatever chromaSharpen says.
        EXPECT_NE(y, y0);
        EXPECT_EQ(u != u0, chromaSharpen != 0);
        EXPECT_EQ(v != v0, chromaSharpen != 0);
    }
}

}  // namespace post_processor_test
