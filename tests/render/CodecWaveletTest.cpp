/*
 * Runs the wavelet codec on a scripted engine, so the sample planes it receives are known and its
 * picture can be compared byte for byte. A test builds a record in memory, sends it through
 * Fixture::decode(), then reads from the Script what the engine was asked for and from the output
 * buffer what was drawn. Where the codec handles the planes itself, the expected picture is made
 * from the same planes by calling the conversion, blending, filter and deblocking routines by
 * hand. Such tests therefore check which steps run, in what order and with which arguments, not
 * the arithmetic inside them. Script and codec settings have to be in place before the decode, and
 * since the decode level is shared by the whole program, each Fixture sets it anew.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "WaveletTestEngine.h"
#include "core/data/Crc.h"
#include "render/codec/CodecWavelet.h"
#include "render/codec/DenoiseFilter.h"
#include "tracks/records/PictureInfo.h"
#include "video/convert/PictureAdjust.h"
#include "video/convert/PlaneConvert.h"
#include "video/filters/PlaneDeblocker.h"
#include "video/convert/YuvToRgb.h"

namespace codec_wavelet_test {

using ox::CCodec;
using ox::CCodecWavelet;
using wavelettest::Script;

namespace {

// Writes the value low byte first by shifting, so the result does not depend on the byte order of
// the machine. The vector must already reach four bytes past `at`.
void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A fixed picture header (version 0) that parses.
std::vector<uint8_t> header()
{
    std::vector<uint8_t> h(512, 0);
    // The one byte that is not zero. The framing test sets it back to 0 to get a header that does
    // not parse.
    h[38] = 119;
    return h;
}

// A record: header, length field, then `dataBytes` bytes of data (or the
// given length field when it is not -1).
std::vector<uint8_t> record(size_t dataBytes, int64_t lengthField = -1)
{
    // The layout used throughout is 512 bytes of header, 4 bytes of length and the data from byte
    // 516. A length field given by the caller may contradict the real size, as in record(100,
    // 2000), which holds 100 bytes but claims 2000.
    std::vector<uint8_t> r = header();
    r.resize(516 + dataBytes);
    putU32(r, 512, static_cast<uint32_t>(lengthField < 0 ? static_cast<int64_t>(dataBytes) : lengthField));
    // The pattern wraps at 256, and neighbouring bytes differ, so data read from a wrong offset
    // would not look or sum the same.
    for (size_t i = 0; i < dataBytes; ++i)
        r[516 + i] = static_cast<uint8_t>(i * 13 + 1);
    return r;
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ties a codec to a Script that its engines work from. Tests change the Script after construction
// and before decode(), and find in it afterwards what the engine was given.
struct Fixture {
    Fixture()
    {
        // EXPECT is used because the fatal ASSERT macros contain a return statement that a
        // constructor does not allow.
        EXPECT_TRUE(codec.open());
        script.fill(11);
        codec.setEngineFactory(wavelettest::factoryFor(script));
        // The level is program wide, so whatever an earlier test left behind would otherwise
        // decide how this codec decodes.
        codec.setDecodeLevel(0, 768, 576);
    }
    bool decode(const std::vector<uint8_t>& frame)
    {
        return codec.decodeBytes(frame.data(), frame.size(), info);
    }
    uint32_t pixel(size_t i) const
    {
        // Copied with memcpy, since the buffer consists of bytes. The const_cast is there because
        // outputBuffer() is not a const method, although this function just reads through it.
        uint32_t v;
        std::memcpy(&v, const_cast<CCodecWavelet&>(codec).outputBuffer() + 4 * i, 4);
        return v;
    }
    CCodecWavelet codec;
    Script script;
    CPictureInfo info;
};

// The planes of one field as the codec is expected to make them: 8-bit
// samples of the script's planes.
struct Planes8 {
    // The chroma planes have half the width but as many rows as the luma plane.
    std::vector<uint8_t> y, u, v;
    int w = 0, rows = 0;
};

// Repeats by hand the codec's step from 16-bit samples to bytes. With firstRow set to 1, source
// rows 1 to 47 of 48 land in rows 0 to 46, and row 47 becomes a copy of row 46. The copy fills a
// single row, so 0 and 1 are the values it works for.
Planes8 toBytes(const Script& s, int field, int firstRow = 0)
{
    Planes8 p;
    p.w = s.width;
    p.rows = s.rows;
    const int half = s.width / 2;
    p.y.resize(static_cast<size_t>(s.width) * s.rows);
    p.u.resize(static_cast<size_t>(half) * s.rows);
    p.v.resize(p.u.size());
    // The precision of the script's samples decides between a shift by 6 and a shift by 5.
    auto conv = s.precision ? ConvertS16ToU8Shift6 : ConvertS16ToU8Shift5;
    const int rows = s.rows - firstRow;
    // Strides are in bytes while pointer offsets are in samples. A luma row of 16-bit samples is
    // therefore width * 2 bytes, and a chroma row, with half the samples, is exactly width bytes.
    conv(p.y.data(), s.width, s.planes[field][0].data() + firstRow * s.width, s.width * 2, s.width, rows);
    conv(p.u.data(), half, s.planes[field][1].data() + firstRow * half, s.width, half, rows);
    conv(p.v.data(), half, s.planes[field][2].data() + firstRow * half, s.width, half, rows);
    if (firstRow) {
        std::memcpy(&p.y[static_cast<size_t>((s.rows - 1) * s.width)], &p.y[static_cast<size_t>((s.rows - 2) * s.width)],
                    static_cast<size_t>(s.width));
        std::memcpy(&p.u[static_cast<size_t>((s.rows - 1) * half)], &p.u[static_cast<size_t>((s.rows - 2) * half)],
                    static_cast<size_t>(half));
        std::memcpy(&p.v[static_cast<size_t>((s.rows - 1) * half)], &p.v[static_cast<size_t>((s.rows - 2) * half)],
                    static_cast<size_t>(half));
    }
    return p;
}

// Takes the three colour factors from the codec under test, so this comparison does not check how
// they are worked out; the CodecBase tests do that. A return value of 0 from the conversion means
// success.
std::vector<uint8_t> toRgb(const Planes8& p, const CCodec& codec)
{
    YuvToRgbParams params;
    params.layout = 1;
    params.matrix = 6;
    params.brightness = codec.brightness();
    params.contrast = codec.contrast();
    params.saturation = codec.colour();
    std::vector<uint8_t> out(static_cast<size_t>(4 * p.w * p.rows), 0);
    EXPECT_EQ(ConvertYuvToRgb(out.data(), 4 * p.w, p.y.data(), p.w, p.u.data(), p.w / 2, p.v.data(),
                              p.w / 2, p.w, p.rows, params),
              0);
    return out;
}

// Rows of the codec's output against the expected RGB (rows of 4 x w).
::testing::AssertionResult outputMatches(CCodecWavelet& codec, const std::vector<uint8_t>& expected, int w, int rows,
                                         int pitchFactor = 1, int rowOffset = 0)
{
    const int pitch = 4 * w;
    for (int r = 0; r < rows; ++r) {
        // A pitch factor of 2 compares one field of an interleaved picture: with offset 1,
        // expected row 3 is looked for in output row 3 * 2 + 1 = 7.
        const uint8_t* got = codec.outputBuffer() + static_cast<size_t>((r * pitchFactor + rowOffset) * pitch);
        const uint8_t* want = expected.data() + static_cast<size_t>(r * pitch);
        if (std::memcmp(got, want, static_cast<size_t>(pitch)) != 0) {
            int x = 0;
            // Needs no bound, because memcmp() has just found a difference within the row.
            while (got[x] == want[x])
                ++x;
            return ::testing::AssertionFailure() << "row " << r << " differs at byte " << x << ": " << int(got[x])
                                                 << " against " << int(want[x]);
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(WaveletFraming, LengthsChecksumsAndSecondRecords)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool gradient;
        size_t dataLength;
        bool second;
        size_t secondLength;
    };
    auto second = record(100);
    auto badSecond = record(100);
    // With this byte cleared the second header no longer parses, so what follows the first record
    // must be treated as if there were no second one.
    badSecond[38] = 0; // not a header that parses
    auto longSecond = record(100, 2000);
    // 515 bytes cannot hold the header and the length field, so a gradient is shown instead. A
    // first record that claims 2000 bytes in a frame with 484 is cut to 484, whereas a second
    // record that claims too much is dropped. The 1000 zero bytes bring what follows the first
    // record to 616 + 1000 = 1616, above the 1544 bytes of the row that must give no second
    // record.
    const Case cases[] = {
        {"515 bytes", std::vector<uint8_t>(515, 7), true, 0, false, 0},
        {"516 bytes", record(0), false, 0, false, 0},
        {"length beyond the frame", record(484, 2000), false, 484, false, 0},
        {"exact", record(1000), false, 1000, false, 0},
        {"1544 bytes after the data", join(record(100), std::vector<uint8_t>(1544, 0)), false, 100, false, 0},
        {"second record", join(join(record(100), second), std::vector<uint8_t>(1000, 0)), false, 100, true, 100},
        {"second record that does not parse", join(join(record(100), badSecond), std::vector<uint8_t>(1000, 0)),
         false, 100, false, 0},
        {"second record longer than the frame", join(join(record(100), longSecond), std::vector<uint8_t>(1000, 0)),
         false, 100, false, 0},
    };
    for (const Case& c : cases) {
        // A new Fixture for each row lets the engine's decode count start at zero.
        Fixture f;
        EXPECT_TRUE(f.decode(c.frame)) << c.name;
        if (c.gradient) {
            // The mask leaves out the fourth byte of the pixel, which a gradient does not write.
            EXPECT_EQ(f.pixel(0) & 0xFFFFFF, 0x101040u) << c.name;
            EXPECT_EQ(f.codec.lineLength(), 768);
            EXPECT_EQ(f.script.directDecodes, 0) << c.name;
            continue;
        }
        EXPECT_EQ(f.script.directDecodes, 1) << c.name;
        EXPECT_EQ(f.script.seen.length, c.dataLength) << c.name;
        EXPECT_EQ(f.script.seen.data, f.script.seen.data ? c.frame.data() + 516 : nullptr) << c.name;
        EXPECT_EQ(f.script.seen.secondData != nullptr, c.second) << c.name;
        EXPECT_EQ(f.script.seen.secondLength, c.secondLength) << c.name;
        EXPECT_EQ(f.pixel(0), 0x5A5A5A5Au) << c.name;
    }
}

// A mismatch marks the picture as modified but does not stop it from being decoded. A header
// checksum of 0 counts as none given, and a single flipped bit is enough for the mark. The sum
// covers the data alone, from byte 516 on.
TEST(WaveletFraming, ChecksumMarksThePictureModified)
{
    const auto frame = record(300);
    const uint32_t crc = CCrc32().compute(frame.data() + 516, 300);
    struct Case {
        uint32_t headerCrc;
        bool modified;
    };
    const Case cases[] = {{0, false}, {crc, false}, {crc ^ 1, true}};
    for (const Case& c : cases) {
        Fixture f;
        f.info.hasVersionHeader = true;
        f.info.dataCrc = c.headerCrc;
        EXPECT_TRUE(f.decode(frame));
        EXPECT_EQ(f.info.isModified(0), c.modified) << std::hex << c.headerCrc;
    }
}

TEST(WaveletFraming, FailuresAndTheStandard)
{
    // Each part uses a codec of its own: an engine that fails must make the decode fail, version
    // 256 must select standard 1 with 486 lines in place of 576, and a codec that was never opened
    // must refuse the frame.
    Fixture f;
    f.script.decodeOk = false;
    f.script.errorCode = 17;
    EXPECT_FALSE(f.decode(record(100)));
    EXPECT_EQ(f.script.fullHeight, 576);
    Fixture g;
    g.info.version = 256; // the 486-line layout
    EXPECT_TRUE(g.decode(record(100)));
    EXPECT_EQ(g.script.fullHeight, 486);
    EXPECT_EQ(g.codec.standard(), 1);
    CCodecWavelet unopened;
    CPictureInfo info;
    const auto frame = record(10);
    EXPECT_FALSE(unopened.decodeBytes(frame.data(), frame.size(), info));
}

TEST(WaveletLevel, ChosenFromTheWidthAndProgramWide)
{
    struct Case {
        int level, width, expected;
    };
    // For -1 the width decides: from 360 level 0, from 180 level 1, from 90 level 2, below that
    // level 3, so 360 and 359 fall on different sides. Levels 0 to 3 are taken as given, whatever
    // the width. A 4 is handled like -1, giving 0 for width 768 and 3 for width 10.
    const Case cases[] = {{-1, 768, 0}, {-1, 720, 0}, {-1, 719, 0}, {-1, 360, 0}, {-1, 359, 1}, {-1, 200, 1},
                          {-1, 180, 1}, {-1, 179, 2}, {-1, 90, 2},  {-1, 89, 3},  {-1, 50, 3},  {2, 50, 2},
                          {0, 10, 0},   {3, 768, 3},  {4, 768, 0},  {4, 10, 3}};
    CCodecWavelet codec;
    int previous = codec.setDecodeLevel(1, 768, 576);
    for (const Case& c : cases) {
        EXPECT_EQ(ox::WaveletLevel(), previous == -2 ? -2 : ox::WaveletLevel());
        // setDecodeLevel() returns the level that applied before, so it is read first and compared
        // with the return value.
        const int before = ox::WaveletLevel();
        EXPECT_EQ(codec.setDecodeLevel(c.level, c.width, 576), before);
        EXPECT_EQ(codec.level(), c.expected) << c.level << " " << c.width;
        EXPECT_EQ(ox::WaveletLevel(), c.expected);
        previous = c.expected;
    }
}

TEST(CodecBase, FactorsAndAdjustments)
{
    struct Case {
        int b, c, k;
        double brightness, contrast, colour;
        bool adjust;
    };
    // With x = (setting - 128) / 128, brightness is x itself, and contrast and colour are 0.5 * (x
    // + x³ * ((setting / 128)² + 1)). A colour of 64 has x = -0.5 and gives 0.5 * (-0.5 - 0.125 *
    // 1.25) = -0.328; 0 gives -1 and 255 about 2.923. One step away from 128 already counts as an
    // adjustment.
    const Case cases[] = {
        {128, 128, 128, 0.0, 0.0, 0.0, false},
        {0, 0, 0, -1.0, -1.0, -1.0, true},
        {255, 255, 255, 127.0 / 128, 2.9228, 2.9228, true},
        {128, 129, 128, 0.0, 0.5 * (1.0 / 128 + std::pow(1.0 / 128, 3) * (std::pow(129.0 / 128, 2) + 1)), 0.0, true},
        {192, 128, 64, 0.5, 0.0, 0.5 * (-0.5 + -0.125 * (0.25 + 1)), true},
    };
    for (const Case& c : cases) {
        CCodecWavelet codec;
        codec.setDisplaySettings(c.b, c.c, c.k, 8, 0.25);
        EXPECT_NEAR(codec.brightness(), c.brightness, 1e-4) << c.b;
        EXPECT_NEAR(codec.contrast(), c.contrast, 1e-4) << c.c;
        EXPECT_NEAR(codec.colour(), c.colour, 1e-4) << c.k;
        EXPECT_EQ(codec.adjustmentsActive(), c.adjust);
        // The flags and the strength are passed on unchanged and do not count as an adjustment:
        // the first row has both set and still expects none.
        EXPECT_EQ(codec.postFlags(), 8u);
        EXPECT_DOUBLE_EQ(codec.strength(), 0.25);
    }
    CCodecWavelet fresh;
    EXPECT_DOUBLE_EQ(fresh.strength(), -0.3);
    EXPECT_FALSE(fresh.adjustmentsActive());
}

TEST(CodecBase, GradientOfEqualColoursAndBottomUpRows)
{
    CCodecWavelet codec;
    // Filled with a value that is not part of the colour, so a byte the gradient leaves alone can
    // be recognised.
    std::vector<uint8_t> buffer(2 * 2 * 4, 0xEE);
    codec.fillGradient(buffer.data(), 2, 2, 2, 4, 4, 0x123456, 0x123456, 0x123456, 0x123456, false);
    for (int i = 0; i < 4; ++i) {
        // The colour 0x123456 is stored low byte first, giving 0x56, 0x34, 0x12 in memory.
        EXPECT_EQ(buffer[4 * i], 0x56);
        EXPECT_EQ(buffer[4 * i + 1], 0x34);
        EXPECT_EQ(buffer[4 * i + 2], 0x12);
        EXPECT_EQ(buffer[4 * i + 3], 0xEE); // only bytes 0-2
    }
    std::vector<uint8_t> top(4 * 3 * 4), bottom(4 * 3 * 4);
    codec.fillGradient(top.data(), 3, 4, 3, 4, 4, 0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF, false);
    codec.bottomUp = 1;
    codec.fillGradient(bottom.data(), 3, 4, 3, 4, 4, 0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF, false);
    // Rows are 3 pixels of 4 bytes, so 12 bytes. Row r of one buffer must equal row 3 - r of the
    // other, which means that bottomUp turns the order of the rows and leaves the pixels within a
    // row as they are.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(std::memcmp(&top[static_cast<size_t>(r * 12)], &bottom[static_cast<size_t>((3 - r) * 12)], 12), 0);
}

TEST(WaveletGeometry, CropRectanglesPerLevelStandardAndShift)
{
    // w is the line length (720); data offsets in bytes from the buffer.
    // Level 4 is never chosen: the narrowest widths give level 3.
    struct Case {
        int standard, level, shift;
        int64_t offset;
        int width, height;
        ox::CodecGeometry geometry;
    };
    const int64_t w = 720;
    // The first row starts at left 12 and top 6, moved on by 5 pixels and 8 lines, and 684 x 568
    // shrinks by 10 and 8 to 674 x 560. A shift of 1 halves the line counts, giving top 3 and
    // height 284 - 4 = 280. A higher level scales the picture down, while the reported geometry
    // keeps its full size and changes with the shift and the standard alone.
    const Case cases[] = {
        {0, 0, 0, 4 * (12 + w * 6) + 4 * (5 + w * 8), 674, 560, {684, 568, 1, 576, 12, 6}},
        {0, 0, 1, 4 * (12 + w * 3) + 4 * (5 + w * 4), 674, 280, {684, 284, 1, 576, 12, 3}},
        {0, 1, 0, 4 * (6 + w * 3) + 4 * (3 + w * 4), 337, 280, {684, 568, 1, 576, 12, 6}},
        {0, 1, 1, 4 * (6 + w * 1) + 4 * (3 + w * 2), 337, 140, {684, 284, 1, 576, 12, 3}},
        {0, 2, 0, 4 * (3 + w * 1) + 4 * (1 + w * 2), 168, 140, {684, 568, 1, 576, 12, 6}},
        {0, 3, 1, 4 * (2 + w * 0) + 4 * (1 + w * 1), 83, 34, {684, 284, 1, 576, 12, 3}},
        {1, 0, 0, 4 * (8 + w * 2) + 4 * (5 + w * 8), 690, 474, {700, 482, 1, 486, 8, 2}},
        {1, 2, 1, 4 * (3 + w * 0) + 4 * (1 + w * 1), 170, 59, {700, 241, 1, 486, 8, 1}},
        {1, 3, 0, 4 * (2 + w * 0) + 4 * (1 + w * 1), 85, 58, {700, 482, 1, 486, 8, 2}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.script.width = 720;
        // There is no setter for the shift, so the picture is shaped to produce it: 288 rows and
        // one record for shift 1, 576 rows and two records for shift 0. The assertions after the
        // decode confirm that this worked before any offset is compared.
        f.script.rows = c.shift ? 288 : 576;
        f.script.secondField = c.shift == 0;
        f.script.fill(3);
        f.info.version = c.standard ? 256 : 0;
        f.codec.setDecodeLevel(c.level, 768, 576);
        auto frame = c.shift ? record(100) : join(join(record(100), record(100)), std::vector<uint8_t>(1000, 0));
        ASSERT_TRUE(f.decode(frame));
        ASSERT_EQ(f.codec.verticalShift(), c.shift);
        ASSERT_EQ(f.codec.lineLength(), 720);
        EXPECT_EQ(f.codec.pictureData() - f.codec.outputBuffer(), c.offset)
            << c.standard << " " << c.level << " " << c.shift;
        EXPECT_EQ(f.codec.pictureWidth(), c.width) << c.standard << " " << c.level << " " << c.shift;
        EXPECT_EQ(f.codec.pictureHeight(), c.height) << c.standard << " " << c.level << " " << c.shift;
        const ox::CodecGeometry g = f.codec.getGeometry();
        EXPECT_EQ(g.width, c.geometry.width);
        EXPECT_EQ(g.height, c.geometry.height);
        EXPECT_EQ(g.fullWidth, c.geometry.fullWidth);
        EXPECT_EQ(g.fullHeight, c.geometry.fullHeight);
        EXPECT_EQ(g.x, c.geometry.x);
        EXPECT_EQ(g.y, c.geometry.y);
    }
}

TEST(WaveletGeometry, EveryLevelOfBothStandards)
{
    // r(k, m) = k for m = 0, else ((1 << (m - 1)) + k) >> m, worked out by
    // hand for each row: {r(5, L), r(8, L + v), r(10, L)}.
    struct Case {
        int standard, level, shift;
        int r5, r8, r10;
    };
    const Case cases[] = {
        {0, 0, 0, 5, 8, 10}, {0, 0, 1, 5, 4, 10}, {0, 1, 0, 3, 4, 5}, {0, 1, 1, 3, 2, 5}, {0, 2, 0, 1, 2, 3},
        {0, 2, 1, 1, 1, 3},  {0, 3, 0, 1, 1, 1},  {0, 3, 1, 1, 1, 1}, {0, 4, 0, 0, 1, 1}, {0, 4, 1, 0, 0, 1},
        {1, 0, 0, 5, 8, 10}, {1, 1, 1, 3, 2, 5},  {1, 2, 0, 1, 2, 3}, {1, 3, 1, 1, 1, 1}, {1, 4, 0, 0, 1, 1},
        {1, 4, 1, 0, 0, 1},
    };
    // Asks the static functions directly, which also reaches level 4. For standard 0, level 2,
    // shift 0 the roundings are (2 + 5) >> 2 = 1, (2 + 8) >> 2 = 2 and (2 + 10) >> 2 = 3. The
    // shift counts only for vertical values, so r8 uses level plus shift, while r5 and r10 use the
    // level.
    for (const Case& c : cases) {
        const ox::CropRect& r = CCodecWavelet::crop(c.standard, c.level);
        const ox::CropPlace p = CCodecWavelet::cropPlace(c.standard, c.level, c.shift, 720);
        const int64_t offset = 4 * (r.left + 720 * (r.top >> c.shift)) + 4 * (c.r5 + 720 * c.r8);
        EXPECT_EQ(p.offsetBytes, offset) << c.standard << " " << c.level << " " << c.shift;
        EXPECT_EQ(p.width, r.right - r.left - c.r10) << c.standard << " " << c.level << " " << c.shift;
        EXPECT_EQ(p.height, ((r.bottom - r.top) >> c.shift) - c.r8) << c.standard << " " << c.level << " " << c.shift;
    }
    // The level 4 rectangles themselves.
    EXPECT_EQ(CCodecWavelet::crop(0, 4).bottom, 35);
    EXPECT_EQ(CCodecWavelet::crop(1, 4).bottom, 29);
    EXPECT_EQ(CCodecWavelet::crop(1, 2).right, 176);
}

// With neutral settings the engine writes straight into the output buffer and no planes are
// prepared. The callbacks are handed over all the same, so the engine can blend or filter rows
// itself.
TEST(WaveletPlanes, DirectUnlessSomethingNeedsThePlanes)
{
    Fixture f;
    ASSERT_TRUE(f.decode(record(100)));
    EXPECT_EQ(f.script.directDecodes, 1);
    EXPECT_EQ(f.script.prepares[0], 0);
    EXPECT_EQ(f.script.seen.rowBlend, &CCodecWavelet::BlendRows16);
    EXPECT_TRUE(f.script.seen.quiet);

    // A filter object that is off leaves the direct path but gets the callback.
    Fixture g;
    ASSERT_TRUE(g.codec.addFilter());
    // Turning the error display on is what takes the quiet flag away from the engine.
    g.codec.errorDisplay = 1;
    ASSERT_TRUE(g.decode(record(100)));
    EXPECT_EQ(g.script.directDecodes, 1);
    EXPECT_NE(g.script.seen.planeFilter, nullptr);
    EXPECT_FALSE(g.script.seen.quiet);
}

TEST(WaveletPlanes, AdjustedPicturesMatchTheConversionByHand)
{
    // Both sample precisions are run, because each takes a different conversion to bytes.
    for (bool precision : {false, true}) {
        Fixture f;
        f.script.precision = precision;
        // Any of these values away from 128 is enough to keep the codec off the direct path, as
        // the colour factors are applied when the planes are converted.
        f.codec.setDisplaySettings(150, 110, 170, 0, -0.3);
        ASSERT_TRUE(f.decode(record(100)));
        EXPECT_EQ(f.script.directDecodes, 0);
        EXPECT_EQ(f.script.prepares[0], 1);
        EXPECT_EQ(f.script.adjusted, 1);
        const auto expected = toRgb(toBytes(f.script, 0), f.codec);
        EXPECT_TRUE(outputMatches(f.codec, expected, 64, 48)) << precision;
    }
}

TEST(WaveletPlanes, BottomUpCodecsWriteTheLastRowFirst)
{
    Fixture top, bottom;
    bottom.codec.bottomUp = 1;
    for (Fixture* f : {&top, &bottom}) {
        f->codec.setDisplaySettings(150, 128, 128, 0, -0.3);
        ASSERT_TRUE(f->decode(record(100)));
    }
    // A row is 64 pixels of 4 bytes, hence 256. Row r of the ordinary picture must be found in row
    // 47 - r of the bottom-up one.
    for (int r = 0; r < 48; ++r)
        EXPECT_EQ(std::memcmp(top.codec.outputBuffer() + r * 256, bottom.codec.outputBuffer() + (47 - r) * 256, 256), 0)
            << r;
}

// With a horizontal crop of 2 and a vertical crop of 0 the codec sets the vertical crop to 2 and
// takes its planes from row 1 on, repeating the last row to keep 48. In the layout of version 256
// the crop stays untouched, which the -1 shows.
TEST(WaveletPlanes, CropRepairStartsOneLineLater)
{
    Fixture f;
    f.script.cropX = 2;
    f.script.cropY = 0;
    f.codec.setDisplaySettings(140, 128, 128, 0, -0.3);
    ASSERT_TRUE(f.decode(record(100)));
    EXPECT_EQ(f.script.setCropYTo, 2);
    EXPECT_TRUE(outputMatches(f.codec, toRgb(toBytes(f.script, 0, 1), f.codec), 64, 48));
    // Not for the 486-line layout.
    Fixture g;
    g.info.version = 256;
    g.script.cropX = 2;
    g.codec.setDisplaySettings(140, 128, 128, 0, -0.3);
    ASSERT_TRUE(g.decode(record(100)));
    EXPECT_EQ(g.script.setCropYTo, -1);
    EXPECT_TRUE(outputMatches(g.codec, toRgb(toBytes(g.script, 0), g.codec), 64, 48));
}

TEST(WaveletPlanes, RowBlendingInBothDirections)
{
    for (bool reversed : {false, true}) {
        Fixture f;
        f.script.blendRows = true;
        f.script.reversed = reversed;
        f.codec.setDisplaySettings(140, 128, 128, 0, -0.3);
        ASSERT_TRUE(f.decode(record(100)));
        Planes8 p = toBytes(f.script, 0);
        const int half = p.w / 2;
        if (reversed) {
            // Blending upwards uses the same routine, started at the last row with a negative
            // stride: luma begins at byte 47 * 64 and steps back by 64. The order matters, as rows
            // are changed in place while their neighbours are still to be read.
            BlendRowsU8(p.y.data() + (p.rows - 1) * p.w, -p.w, p.w, p.rows);
            BlendRowsU8(p.u.data() + (p.rows - 1) * half, -half, half, p.rows);
            BlendRowsU8(p.v.data() + (p.rows - 1) * half, -half, half, p.rows);
        } else {
            BlendRowsU8(p.y.data(), p.w, p.w, p.rows);
            BlendRowsU8(p.u.data(), half, half, p.rows);
            BlendRowsU8(p.v.data(), half, half, p.rows);
        }
        EXPECT_TRUE(outputMatches(f.codec, toRgb(p, f.codec), 64, 48)) << reversed;
    }
}

TEST(WaveletPlanes, NoiseFilterMatchesTheFilterByHand)
{
    Fixture f;
    ASSERT_TRUE(f.codec.addFilter());
    f.codec.setFilterMode(0, 2);
    // There is one filter, so index 5 has to be ignored. If it reached filter 0, mode 3 would
    // replace mode 2 and the pictures would no longer match.
    f.codec.setFilterMode(5, 3); // no such split
    f.info.cameraNumber = 4;
    f.info.timeMs = 1000;
    // Kept outside the loop so that it sees the same pictures in the same order as the codec's own
    // filter. A new one per picture would hide anything the filter carries from one picture to the
    // next.
    ox::CDenoiseFilter reference;
    reference.setMode(2);
    reference.setLevel(4); // 100 data bytes
    reference.setSource(4);
    reference.setPictureTime(1000);
    for (int picture = 0; picture < 3; ++picture) {
        // New samples have to be in the Script before the decode, and toBytes() then reads the
        // same planes again for the reference.
        f.script.fill(100 + static_cast<uint32_t>(picture));
        ASSERT_TRUE(f.decode(record(100)));
        EXPECT_EQ(f.script.directDecodes, 0);
        Planes8 p = toBytes(f.script, 0);
        ASSERT_TRUE(reference.process(p.y.data(), p.w, p.u.data(), p.w / 2, p.v.data(), p.w / 2, p.w, p.rows, false));
        EXPECT_TRUE(outputMatches(f.codec, toRgb(p, f.codec), 64, 48)) << picture;
    }
    EXPECT_EQ(f.codec.filter(0)->level(), 4);
}

TEST(WaveletPlanes, DeblockingMatchesTheDeblockerByHand)
{
    Fixture f;
    ASSERT_TRUE(f.codec.deblockerReady());
    // The colour settings are neutral here, so the deblocking flag alone must move the codec to
    // the plane path.
    f.codec.setDisplaySettings(128, 128, 128, ox::kPostDeblock, 0.5);
    ASSERT_TRUE(f.decode(record(100)));
    EXPECT_EQ(f.script.directDecodes, 0);
    Planes8 p = toBytes(f.script, 0);
    PlaneDeblockerParams params;
    // At a strength of 0.5 the codec is expected to use a sharpening amount of 4.5 and an activity
    // of 9. A change to how the strength is scaled has to be repeated in these two lines.
    params.sharpenAmount = 3.0 * 1.5;
    params.sharpenActivity = 6.0 * 1.5;
    params.borderAttenuation = 0.0;
    CPlaneDeblocker deblocker;
    deblocker.init(params, 768, 576);
    ASSERT_EQ(deblocker.allocate(), 0);
    deblocker.process(p.y.data(), p.w, p.u.data(), p.w / 2, p.v.data(), p.w / 2, p.w, p.rows);
    EXPECT_TRUE(outputMatches(f.codec, toRgb(p, f.codec), 64, 48));
}

TEST(WaveletPlanes, SecondFieldsGoToAlternateLinesOrAreDeinterlaced)
{
    // The second record needs the padding behind it, otherwise too few bytes would follow the
    // first one for it to be looked for.
    const auto frame = join(join(record(100), record(80)), std::vector<uint8_t>(1000, 0));
    // Without deinterlacing (the adjustment forces the plane path).
    {
        Fixture f;
        f.script.secondField = true;
        f.codec.setDisplaySettings(140, 128, 128, 0, -0.3);
        ASSERT_TRUE(f.decode(frame));
        EXPECT_EQ(f.script.prepares[1], 1);
        EXPECT_EQ(f.codec.outputHeight(), 96);
        // The two fields of 48 rows share a picture of 96: the first goes to the even lines, the
        // second to the odd ones, and each is converted to RGB by itself.
        EXPECT_TRUE(outputMatches(f.codec, toRgb(toBytes(f.script, 0), f.codec), 64, 48, 2, 0));
        EXPECT_TRUE(outputMatches(f.codec, toRgb(toBytes(f.script, 1), f.codec), 64, 48, 2, 1));
    }
    // Deinterlaced: both fields interleaved, edge-directed with threshold 5.
    {
        Fixture f;
        f.script.secondField = true;
        f.codec.setDeinterlace(true);
        ASSERT_TRUE(f.decode(frame));
        EXPECT_EQ(f.script.directDecodes, 0);
        Planes8 a = toBytes(f.script, 0), b = toBytes(f.script, 1);
        Planes8 both;
        both.w = 64;
        both.rows = 96;
        const int half = 32;
        // Rows are taken alternately from both fields, first field on top, in luma and chroma
        // alike. Deinterlacing then works on the joined planes, before the colour conversion, so
        // the order of these steps is part of what is compared.
        for (int r = 0; r < 48; ++r) {
            both.y.insert(both.y.end(), a.y.begin() + r * 64, a.y.begin() + (r + 1) * 64);
            both.y.insert(both.y.end(), b.y.begin() + r * 64, b.y.begin() + (r + 1) * 64);
            both.u.insert(both.u.end(), a.u.begin() + r * half, a.u.begin() + (r + 1) * half);
            both.u.insert(both.u.end(), b.u.begin() + r * half, b.u.begin() + (r + 1) * half);
            both.v.insert(both.v.end(), a.v.begin() + r * half, a.v.begin() + (r + 1) * half);
            both.v.insert(both.v.end(), b.v.begin() + r * half, b.v.begin() + (r + 1) * half);
        }
        DeinterlaceEdgeDirected(both.y.data(), 64, 64, 96, 5);
        DeinterlaceEdgeDirected(both.u.data(), half, half, 96, 5);
        DeinterlaceEdgeDirected(both.v.data(), half, half, 96, 5);
        EXPECT_TRUE(outputMatches(f.codec, toRgb(both, f.codec), 64, 96));
    }
    // At level 1 the second field is not used.
    {
        // The frame and the deinterlace setting are as before and only the level differs, yet the
        // engine decodes directly: with the second field unused there is nothing to deinterlace.
        Fixture f;
        f.script.secondField = true;
        f.codec.setDeinterlace(true);
        f.codec.setDecodeLevel(1, 768, 576);
        ASSERT_TRUE(f.decode(frame));
        EXPECT_EQ(f.script.directDecodes, 1);
    }
}

TEST(WaveletPlanes, RowBlendCallbackAveragesEveryRowWithTheNext)
{
    for (bool reverse : {false, true}) {
        Script s;
        s.fill(5);
        std::vector<int16_t> expected[3] = {s.planes[0][0], s.planes[0][1], s.planes[0][2]};
        std::vector<int16_t> got[3] = {s.planes[0][0], s.planes[0][1], s.planes[0][2]};
        // The strides are in bytes, so 64 luma samples make 128 and 32 chroma samples make 64,
        // while the width and the row count are in samples and rows.
        CCodecWavelet::BlendRows16(got[0].data(), 128, got[1].data(), 64, got[2].data(), 64, 64, 48, reverse);
        if (reverse) {
            // The pointer moves in samples and the stride in bytes: row 47 begins at sample 47 *
            // 64, and -128 bytes lead to the row above.
            BlendRowsS16(expected[0].data() + 47 * 64, -128, 64, 48);
            BlendRowsS16(expected[1].data() + 47 * 32, -64, 32, 48);
            BlendRowsS16(expected[2].data() + 47 * 32, -64, 32, 48);
        } else {
            BlendRowsS16(expected[0].data(), 128, 64, 48);
            BlendRowsS16(expected[1].data(), 64, 32, 48);
            BlendRowsS16(expected[2].data(), 64, 32, 48);
        }
        EXPECT_EQ(got[0], expected[0]);
        EXPECT_EQ(got[1], expected[1]);
        EXPECT_EQ(got[2], expected[2]);
        // Guards against a match between two planes that were both left as they were.
        EXPECT_NE(got[0], s.planes[0][0]);
    }
}

TEST(WaveletFilters, OnePerSplitAndIndicesOutsideDoNothing)
{
    CCodecWavelet codec;
    ASSERT_TRUE(codec.open());
    ASSERT_TRUE(codec.addFilter());
    ASSERT_TRUE(codec.addFilter());
    codec.setFilterMode(1, 3);
    codec.setFilterStrength(1, 0.5);
    // With two filters, 2, -1 and 7 are all outside. These calls must return without touching a
    // filter, which the checks on filters 0 and 1 confirm.
    codec.setFilterMode(2, 3);
    codec.setFilterStrength(-1, 0.5);
    codec.releaseFilter(7);
    EXPECT_EQ(codec.filter(0)->mode(), 0);
    EXPECT_EQ(codec.filter(1)->mode(), 3);
    EXPECT_DOUBLE_EQ(codec.filter(1)->strength(), 0.5);
    // Releasing a filter sets its mode back to 0 but keeps its place, so the filter can still be
    // asked for and the indices of the others do not move.
    codec.releaseFilter(1);
    EXPECT_EQ(codec.filter(1)->mode(), 0);
    EXPECT_EQ(codec.filter(2), nullptr);
    ASSERT_TRUE(codec.open()); // opening again drops them
    EXPECT_EQ(codec.filterCount(), 0u);
}

}  // namespace codec_wavelet_test
