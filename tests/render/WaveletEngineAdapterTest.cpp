// The program's wavelet engine behind CCodecWavelet: pictures made by our
// test encoder, framed as picture records, decode through the codec exactly
// as the engine decodes them directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cmath>
#include <cstring>
#include <vector>

#include "WaveletRecords.h"
#include "codecs/wavelet/WaveletEngine.h"
#include "render/codec/CodecWavelet.h"
#include "render/codec/WaveletEngineAdapter.h"
#include "tracks/records/PictureInfo.h"
#include "video/convert/PlaneConvert.h"
#include "video/convert/YuvToRgb.h"
#include "support/TestSupport.h"

namespace wavelet_engine_adapter_test {

using ox::CCodecWavelet;

namespace {

using wavelettest::encodeField;
using wavelettest::kWidth;
using wavelettest::record;

// Keeps each encoded field in two forms: bare in first and second, as the engine takes it, and
// framed in frame, as the codec takes it. An empty second means a lone field, and the tests below
// branch on exactly that.
struct Picture {
    bool is486 = false;
    std::vector<uint8_t> first, second;
    std::vector<uint8_t> frame; // one or two records and a tail of padding
};

// The first field has the given parity and reference; the second gets the opposite parity and
// refers to itself, so after a first field of 'A' it has '@' for both. The seeds 3 and 11 give the
// fields different content, so that swapping them would change the picture.
Picture makePicture(bool is486, bool twoFields, uint8_t parity, uint8_t reference = '@')
{
    Picture p;
    p.is486 = is486;
    // A field holds half the lines of its standard: 243 of 486, or 288 of 576.
    const int rows = is486 ? 243 : 288;
    p.first = encodeField(rows, 3, parity, reference);
    p.frame = record(p.first);
    if (twoFields) {
        const uint8_t other = parity == '@' ? 'A' : '@';
        p.second = encodeField(rows, 11, other, other);
        const std::vector<uint8_t> second = record(p.second);
        p.frame.insert(p.frame.end(), second.begin(), second.end());
    }
    // The zero tail makes the frame longer than its records, so the frame size alone doesn't tell
    // where the data ends.
    p.frame.resize(p.frame.size() + 2000, 0);
    return p;
}

struct Direct {
    int ok = 0;
    int width = 0, height = 0;
    bool halfHeight = false;
    std::vector<uint8_t> bytes;
};

// The engine on its own, set up as the program's engine is: 32-bit pixels,
// single fields at their own height, interpolated by the codec's row blend.
Direct decodeDirectly(const Picture& p, int level, bool bottomUp, int red, int green, int blue)
{
    CWaveletEngine e(kWidth, p.is486 ? 486 : 576);
    e.SelectImplementation(true);
    std::vector<uint8_t> buffer(ox::kWaveletOutputBytes, 0);
    e.output = buffer.data();
    // The size goes in as the room in the buffer and is read back after Decode as the length of
    // the picture.
    e.outputSize = buffer.size();
    e.firstField = p.first.data();
    e.firstFieldSize = p.first.size();
    if (!p.second.empty()) {
        e.secondField = p.second.data();
        e.secondFieldSize = p.second.size();
    }
    e.fourBytesPerPixel = true;
    e.bottomUp = bottomUp;
    e.scaleShift = level;
    e.colourOffsets[0] = red;
    e.colourOffsets[1] = green;
    e.colourOffsets[2] = blue;
    e.singleField = p.second.empty();
    e.parityCorrection = !p.is486;
    // The hook is handed the 16-bit planes, so the blend acts on samples and not on finished
    // pixels. It has to be in place before Decode runs.
    e.fieldHook = [](int16_t* const planes[3], const int pitches[3], int width, int rows, bool is525, void*) {
        CCodecWavelet::BlendRows16(planes[0], pitches[0], planes[1], pitches[1], planes[2], pitches[2], width, rows,
                                   is525);
    };
    Direct d;
    d.ok = e.Decode();
    d.width = e.outputWidth;
    d.height = e.outputHeight;
    d.halfHeight = e.halfHeightResult;
    // A failed decode keeps no bytes, so leftovers in the buffer can't be taken for a picture.
    d.bytes.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(d.ok ? e.outputSize : 0));
    return d;
}

// PSNR over the colour bytes of 32-bit pixels.
double colourPsnr(const uint8_t* got, const std::vector<uint8_t>& want)
{
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        // Bytes 3, 7, 11 and so on hold no colour and would distort the mean.
        if (i % 4 == 3)
            continue;
        const double d = double(got[i]) - double(want[i]);
        se += d * d;
        ++n;
    }
    // Equal pictures would divide by zero, so they count as 99 dB. An error of 1 in every colour
    // byte gives about 48.1 dB; the floor of 35 dB below stands for a root mean square error of
    // about 4.5.
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The engine's colour formula and the codec's conversion differ in their
// rounding and matrix; measured at 40.6 dB and above.
constexpr double kPathsPsnrFloor = 35.0;

// The constructor opens the codec at level 0. A test that wants another level or other settings
// makes them after construction and before decode.
struct Codec {
    Codec()
    {
        EXPECT_TRUE(codec.open());
        codec.setDecodeLevel(0, 768, 576);
    }
    bool decode(const Picture& p)
    {
        info = CPictureInfo();
        EXPECT_EQ(info.parse(p.frame.data(), p.frame.size()), kPictureParsed);
        // record() writes the same header for both standards, so the layout is set by hand, and
        // only once parse has filled info.
        if (p.is486)
            info.version = 256; // the 486-line layout
        return codec.decodeBytes(p.frame.data(), p.frame.size(), info);
    }
    CCodecWavelet codec;
    CPictureInfo info;
};

} // namespace

// A height other than 576 or 486, here 480, yields null instead of an engine. The last check goes
// through the factory, which has to give an engine too.
TEST(WaveletEngineAdapter, MadeOnlyForTheTwoStandards)
{
    EXPECT_NE(ox::MakeWaveletEngine(1, 576), nullptr);
    EXPECT_NE(ox::MakeWaveletEngine(1, 486), nullptr);
    EXPECT_EQ(ox::MakeWaveletEngine(1, 480), nullptr);
    EXPECT_NE(ox::ProgramWaveletEngineFactory()(1, 576), nullptr);
}

TEST(WaveletEngineAdapter, CodecDecodesStraightAsTheEngineDoes)
{
    struct Case {
        const char* name;
        bool is486, twoFields;
        uint8_t parity, reference;
        int level;
        bool bottomUp;
        int red, green, blue;
        int shift; // the codec's vertical shift afterwards
    };
    // The expected shift is 1 just for the lone fields at level 0. Two fields, and the reduced
    // levels, leave it at 0.
    const Case cases[] = {
        {"625 lines, two fields", false, true, '@', '@', 0, false, 0, 0, 0, 0},
        {"625 lines, two fields starting with parity 1", false, true, 'A', 'A', 0, false, 0, 0, 0, 0},
        {"525 lines, two fields", true, true, '@', '@', 0, false, 0, 0, 0, 0},
        {"625 lines, one field blended downwards", false, false, '@', '@', 0, false, 0, 0, 0, 1},
        {"525 lines, one field blended upwards", true, false, '@', '@', 0, false, 0, 0, 0, 1},
        {"625 lines, one field moved up a row", false, false, 'A', '@', 0, false, 0, 0, 0, 1},
        {"level 1 ignores the second field", false, true, '@', '@', 1, false, 0, 0, 0, 0},
        {"level 2", false, false, '@', '@', 2, false, 0, 0, 0, 0},
        {"level 3, 525 lines", true, false, '@', '@', 3, false, 0, 0, 0, 0},
        {"bottom-up codec", false, true, '@', '@', 0, true, 0, 0, 0, 0},
        {"colour levels", false, true, '@', '@', 0, false, 30, -20, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = makePicture(c.is486, c.twoFields, c.parity, c.reference);
        const Direct want = decodeDirectly(p, c.level, c.bottomUp, c.red, c.green, c.blue);
        // Without this stop a failed direct decode would leave want empty, and the memcmp below
        // would pass over zero bytes.
        ASSERT_EQ(want.ok, 1);
        Codec f;
        f.codec.setDecodeLevel(c.level, 768, 576);
        f.codec.bottomUp = c.bottomUp ? 1 : 0;
        f.codec.setRgbLevels(c.red, c.green, c.blue);
        ASSERT_TRUE(f.decode(p));
        EXPECT_EQ(f.codec.lineLength(), want.width);
        EXPECT_EQ(f.codec.outputHeight(), want.height);
        EXPECT_EQ(f.codec.verticalShift(), c.shift);
        EXPECT_EQ(f.codec.standard(), c.is486 ? 1 : 0);
        // Each level halves the width: 720, 360, 180 and 90 for levels 0 to 3.
        EXPECT_EQ(want.width, kWidth >> c.level);
        // Keeps the memcmp below from reading past the codec's output. Only the bytes of the
        // picture are compared, not the rest of the buffer.
        ASSERT_LE(want.bytes.size(), f.codec.outputBytes());
        EXPECT_EQ(std::memcmp(f.codec.outputBuffer(), want.bytes.data(), want.bytes.size()), 0);

        // The codec's own conversion of the planes lays the picture out the
        // same way.
        if (c.red == 0 && c.green == 0 && c.blue == 0) {
            Codec g;
            g.codec.setDecodeLevel(c.level, 768, 576);
            g.codec.bottomUp = f.codec.bottomUp;
            // 129 is a single step away from 128: enough to turn the codec to its own conversion,
            // yet too little to move the picture far, which the PSNR check relies on.
            g.codec.setDisplaySettings(129, 128, 128, 0, 0);
            ASSERT_TRUE(g.decode(p));
            EXPECT_EQ(g.codec.lineLength(), want.width);
            EXPECT_EQ(g.codec.outputHeight(), want.height);
            EXPECT_GT(colourPsnr(g.codec.outputBuffer(), want.bytes), kPathsPsnrFloor);
        }
    }
}

// With an adjustment on, the codec takes the engine's planes and converts
// them itself.
TEST(WaveletEngineAdapter, CodecConvertsTheEnginePlanes)
{
    // The expected picture is built by hand: prepare a field, narrow its planes to 8 bits, blend a
    // lone field, convert to pixels and lay the rows out. The result has to match the codec's to
    // the byte, so a change in the codec's order of steps or its rounding shows up here.
    struct Case {
        const char* name;
        bool is486, twoFields;
        uint8_t parity, reference;
        int level;
    };
    const Case cases[] = {
        {"625 lines, two fields on alternate lines", false, true, '@', '@', 0},
        {"525 lines, two fields", true, true, 'A', 'A', 0},
        {"625 lines, one field", false, false, '@', '@', 0},
        {"level 2", false, false, '@', '@', 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = makePicture(c.is486, c.twoFields, c.parity, c.reference);
        Codec f;
        f.codec.setDecodeLevel(c.level, 768, 576);
        f.codec.setDisplaySettings(150, 110, 170, 0, 0);
        ASSERT_TRUE(f.decode(p));

        // The same by hand from the engine's planes.
        CWaveletEngine e(kWidth, c.is486 ? 486 : 576);
        e.SelectImplementation(true);
        // The pixels in here are never looked at. The buffer is set because preparing a field
        // needs an output; the test of broken data shows the adapter's refusal without one.
        std::vector<uint8_t> scratch(ox::kWaveletOutputBytes);
        e.output = scratch.data();
        e.outputSize = scratch.size();
        e.firstField = p.first.data();
        e.firstFieldSize = p.first.size();
        e.secondField = p.second.empty() ? nullptr : p.second.data();
        e.secondFieldSize = p.second.size();
        e.scaleShift = c.level;
        e.singleField = p.second.empty();
        ASSERT_TRUE(e.Prepare(0));
        // Above level 0 only the first field counts. At level 0 two fields of 288 rows make 576
        // lines.
        const int fields = c.twoFields && c.level == 0 ? 2 : 1;
        WaveletPlanes planes = e.GetPlanes();
        const int w = planes.width, rows = planes.rows;
        EXPECT_EQ(w, kWidth >> c.level);
        EXPECT_EQ(f.codec.lineLength(), w);
        EXPECT_EQ(f.codec.outputHeight(), rows * fields);
        std::vector<uint8_t> want(size_t(4 * w) * size_t(rows * fields));
        for (int field = 0; field < fields; ++field) {
            if (field == 1) {
                // The planes belong to the field prepared last, so they are fetched anew. Field 0
                // is already converted by then.
                ASSERT_TRUE(e.Prepare(1));
                planes = e.GetPlanes();
            }
            // Colour has half the width but all the rows: 720 by 288 gives 207360 Y samples and
            // 103680 each for U and V.
            std::vector<uint8_t> y(size_t(w) * size_t(rows)), u(y.size() / 2), v(y.size() / 2);
            // The planes come in one of two scales, and the shift has to follow the flag; the
            // wrong one would put the samples off by a factor of two.
            auto down = planes.scale16 ? ConvertS16ToU8Shift6 : ConvertS16ToU8Shift5;
            down(y.data(), w, planes.plane[0], planes.pitchBytes[0], w, rows);
            down(u.data(), w / 2, planes.plane[1], planes.pitchBytes[1], w / 2, rows);
            down(v.data(), w / 2, planes.plane[2], planes.pitchBytes[2], w / 2, rows);
            // Of the cases above only the lone field at level 0 gets here; the one at level 2
            // stays unblended.
            if (p.second.empty() && c.level <= 1) {
                // A lone field of parity 0 is blended with the next row.
                ASSERT_EQ(e.GetFieldParity(), 0);
                BlendRowsU8(y.data(), w, w, rows);
                BlendRowsU8(u.data(), w / 2, w / 2, rows);
                BlendRowsU8(v.data(), w / 2, w / 2, rows);
            }
            YuvToRgbParams rgb;
            rgb.layout = 1;
            rgb.matrix = 6;
            // The settings are read back from the codec, so both conversions work with the same
            // values.
            rgb.brightness = f.codec.brightness();
            rgb.contrast = f.codec.contrast();
            rgb.saturation = f.codec.colour();
            ASSERT_EQ(ConvertYuvToRgb(want.data() + size_t(field * 4 * w), 4 * w * fields, y.data(), w, u.data(),
                                      w / 2, v.data(), w / 2, w, rows, rgb),
                      0);
        }
        EXPECT_EQ(std::memcmp(f.codec.outputBuffer(), want.data(), want.size()), 0);
    }
}

TEST(WaveletEngineAdapter, BrokenDataFailsWithTheEngineStatus)
{
    Picture p = makePicture(false, false, '@');
    // The data starts at byte 516, after 512 bytes of header and four of length. Those stay whole,
    // so the record still parses and the failure comes from the decoding.
    std::fill(p.frame.begin() + 516, p.frame.begin() + 516 + 64, uint8_t(0));
    // The damaged bytes go back into first, so that the bare engine sees what the codec sees.
    p.first.assign(p.frame.begin() + 516, p.frame.begin() + 516 + std::ptrdiff_t(p.first.size()));
    const Direct want = decodeDirectly(p, 0, false, 0, 0, 0);
    EXPECT_EQ(want.ok, 0);
    Codec f;
    EXPECT_FALSE(f.decode(p));

    auto engine = ox::MakeWaveletEngine(1, 576);
    std::vector<uint8_t> out(ox::kWaveletOutputBytes);
    // This is a reference into the engine, so clearing the output further down acts on the same
    // engine.
    ox::WaveletParams& params = engine->Params();
    params.output = out.data();
    params.outputSize = out.size();
    params.data = p.first.data();
    params.length = p.first.size();
    EXPECT_EQ(engine->Decode(), 0);
    EXPECT_NE(params.errorCode, 0);
    params.output = nullptr;
    EXPECT_FALSE(engine->Prepare(0));
    EXPECT_EQ(params.errorCode, kWaveletNoOutput);
}

// Writes the seeds of the fuzz target of the program's wavelet decoding:
// an option byte, then one or two picture records made by the test encoder.
TEST(WaveletEngineAdapter, DISABLED_WriteProgramFrameSeeds)
{
    const std::string source = oxtest::sourceDir().string();
    struct Seed {
        uint8_t options;
        bool twoFields;
        uint8_t parity;
        int rows;
    } seeds[] = {{0x00, true, '@', 288}, {0x01, false, '@', 288}, {0x12, true, 'A', 243}, {0x2C, false, 'A', 288}};
    int index = 0;
    for (const Seed& s : seeds) {
        // Coarse quantisers keep each seed small.
        const std::vector<uint8_t> first = encodeField(s.rows, 5, s.parity, s.parity, 5000);
        std::vector<uint8_t> file = {s.options};
        const std::vector<uint8_t> r1 = record(first);
        file.insert(file.end(), r1.begin(), r1.end());
        if (s.twoFields) {
            const uint8_t other = s.parity == '@' ? 'A' : '@';
            const std::vector<uint8_t> r2 = record(encodeField(s.rows, 9, other, other, 5000));
            file.insert(file.end(), r2.begin(), r2.end());
            file.resize(file.size() + 1600, 0);
        }
        ASSERT_LT(file.size(), 65536u);
        const std::string path =
            std::string(source) + "/fuzz/corpus/wavelet_program_frames/seed" + std::to_string(index++);
        FILE* out = std::fopen(path.c_str(), "wb");
        // fopen makes no folders, so a missing corpus folder ends the test here.
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
}

}  // namespace wavelet_engine_adapter_test
