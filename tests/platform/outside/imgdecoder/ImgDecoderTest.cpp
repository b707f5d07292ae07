// The skin picture decoder against PNGs written here with libpng's own
// writer: every pixel comes back as written, in the DIB layout (bottom-up
// rows padded to 4 bytes, blue before red), and broken files fail cleanly.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/outside/imgdecoder/ImgDecoder.h"

namespace img_decoder_test {

namespace {

// What a test PNG holds: samples of `channels` per pixel at `bitDepth`.
struct PngSpec {
    // The defaults are the picture that goodPng() writes. The layout table fills the fields by
    // position, so their order must not change.
    int width = 5;
    int height = 3;
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    bool interlaced = false;
    // Used only with palette pictures, where it adds an alpha value for each entry.
    bool transparentPalette = false;
};

int channelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    // A palette picture stores one index per pixel; the colours are in the palette.
    case PNG_COLOR_TYPE_PALETTE: return 1;
    default: return 4;
    }
}

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    // libpng hands back the pointer given to png_set_write_fn, here the output vector of
    // writePng().
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Needed although it does nothing: given a null flush function, libpng may use its own, which
// treats the I/O pointer as a FILE.
void noFlush(png_structp) {}

// Samples, one value per channel, 0..2^bitDepth-1; palette entries for
// palette pictures are (i*40, 255-i*40, i*7).
std::vector<uint16_t> makeSamples(const PngSpec& s, uint32_t seed)
{
    std::mt19937 rng(seed);
    // Palette samples are indexes into six entries, so they end at 5. Otherwise the depth decides:
    // 3 for 2 bits, 255 for 8, 65535 for 16.
    const int maxValue = s.colorType == PNG_COLOR_TYPE_PALETTE ? 5 : (1 << s.bitDepth) - 1;
    std::vector<uint16_t> v(size_t(s.width) * s.height * channelsOf(s.colorType));
    for (auto& x : v)
        x = uint16_t(rng() % (maxValue + 1));
    return v;
}

std::vector<uint8_t> writePng(const PngSpec& s, const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so whatever fails further down ends
    // in this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test picture";
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        // Six entries, matching the largest index that makeSamples() produces.
        png_color palette[6];
        for (int i = 0; i < 6; ++i)
            palette[i] = png_color{png_byte(i * 40), png_byte(255 - i * 40), png_byte(i * 7)};
        png_set_PLTE(png, info, palette, 6);
        if (s.transparentPalette) {
            png_byte alpha[6] = {0, 50, 100, 150, 200, 255};
            png_set_tRNS(png, info, alpha, 6, nullptr);
        }
    }
    // Size, palette and transparency have to be set by now, as this call writes them. The packing
    // and swapping below concern only the rows that follow.
    png_write_info(png, info);
    if (s.bitDepth < 8)
        png_set_packing(png);
    else if (s.bitDepth == 16)
        png_set_swap(png); // rows below hold little-endian 16-bit samples
    const int channels = channelsOf(s.colorType);
    const int sampleBytes = s.bitDepth == 16 ? 2 : 1;
    // Rows hold one byte per sample below 16 bits, and png_set_packing squeezes them together on
    // writing. A 16-bit RGBA row of 5 pixels takes 5 * 4 * 2 = 40 bytes.
    std::vector<std::vector<uint8_t>> rows(size_t(s.height), std::vector<uint8_t>(size_t(s.width) * channels * sampleBytes));
    for (int y = 0; y < s.height; ++y)
        for (int i = 0; i < s.width * channels; ++i) {
            const uint16_t v = samples[size_t(y) * s.width * channels + i];
            if (sampleBytes == 2) {
                // 0x1234 is stored as 0x34, 0x12; png_set_swap turns it into the high-byte-first
                // order of PNG.
                rows[size_t(y)][size_t(i) * 2] = uint8_t(v & 0xFF);
                rows[size_t(y)][size_t(i) * 2 + 1] = uint8_t(v >> 8);
            } else {
                rows[size_t(y)][size_t(i)] = uint8_t(v);
            }
        }
    // png_write_image wants all rows at once, because an interlaced picture goes over them several
    // times. The pointers lead into rows, which must not be resized before the writing ends.
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The expected B, G, R, A of pixel (x, y) of the picture as written.
std::array<int, 4> expectedPixel(const PngSpec& s, const std::vector<uint16_t>& samples, int x, int y)
{
    const int channels = channelsOf(s.colorType);
    const uint16_t* p = &samples[(size_t(y) * s.width + x) * channels];
    // Brings a sample to 8 bits as the decoder is expected to: 16-bit samples keep their high
    // byte, and smaller ones are stretched to the full range, so that 2-bit values 0, 1, 2, 3
    // become 0, 85, 170, 255.
    const auto to8 = [&](uint16_t v) {
        if (s.bitDepth == 16)
            return int(v >> 8);
        if (s.bitDepth < 8)
            return int(v) * 255 / ((1 << s.bitDepth) - 1);
        return int(v);
    };
    switch (s.colorType) {
    case PNG_COLOR_TYPE_GRAY: return {to8(p[0]), to8(p[0]), to8(p[0]), 255};
    case PNG_COLOR_TYPE_GRAY_ALPHA: return {to8(p[0]), to8(p[0]), to8(p[0]), to8(p[1])};
    case PNG_COLOR_TYPE_RGB: return {to8(p[2]), to8(p[1]), to8(p[0]), 255};
    case PNG_COLOR_TYPE_PALETTE: {
        const int i = p[0];
        const int alpha[6] = {0, 50, 100, 150, 200, 255};
        // Repeats the palette of writePng() with blue first: entry 2 was written as red 80, green
        // 175, blue 14 and is expected as 14, 175, 80. The two places must be changed together.
        return {i * 7, 255 - i * 40, i * 40, s.transparentPalette ? alpha[i] : 255};
    }
    default: return {to8(p[2]), to8(p[1]), to8(p[0]), to8(p[3])};
    }
}

struct Decoded {
    // Starts at -1 and is overwritten by the result of the decode call.
    int result = -1;
    ImgDIBSection dib;
    std::vector<uint8_t> bits;
};

// Runs one picture through the whole life of a decoder and checks the cleanup calls on the way, so
// the tests only look at the result and the copied pixels.
Decoded decode(const std::vector<uint8_t>& bytes)
{
    Decoded d;
    ImgDecoder* decoder = nullptr;
    EXPECT_EQ(ImgNewDecoder(&decoder), kImgOk);
    ImgImage* image = nullptr;
    d.result = ImgNewDIBFromMemory(decoder, bytes.data(), bytes.size(), &image);
    if (d.result == kImgOk) {
        const ImgDIBSection* dib = nullptr;
        uint8_t* bits = nullptr;
        EXPECT_EQ(ImgGetHandle(image, &dib, &bits), kImgOk);
        // Both the description and the pixels are copied, because dib and bits belong to the image
        // that is deleted next.
        d.dib = *dib;
        d.bits.assign(bits, bits + size_t(dib->bytesPerRow) * dib->height);
        EXPECT_EQ(ImgDeleteDIBSection(image), kImgOk);
    } else {
        // A failed decode must leave the pointer null; there is no picture to delete in this
        // branch.
        EXPECT_EQ(image, nullptr);
    }
    EXPECT_EQ(ImgDeleteDecoder(decoder), kImgOk);
    return d;
}

struct LayoutCase {
    const char* name;
    PngSpec shape;
    // The expected output depth: 32 where the source has alpha, 24 for colour without alpha, 8 for
    // grey without alpha. A 16-bit source also comes out at 8 bits per channel.
    int bitsPerPixel;
};

const LayoutCase kLayoutCases[] = {
    {"Rgba", {5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8}, 32},
    {"RgbaWide", {33, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8}, 32},
    {"Rgb", {5, 3, PNG_COLOR_TYPE_RGB, 8}, 24},
    {"RgbOddWidth", {7, 4, PNG_COLOR_TYPE_RGB, 8}, 24},
    {"Grey", {5, 3, PNG_COLOR_TYPE_GRAY, 8}, 8},
    {"Grey2Bit", {6, 2, PNG_COLOR_TYPE_GRAY, 2}, 8},
    {"GreyAlpha", {4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8}, 32},
    {"Palette", {5, 3, PNG_COLOR_TYPE_PALETTE, 8}, 24},
    {"PaletteTransparent", {5, 3, PNG_COLOR_TYPE_PALETTE, 8, false, true}, 32},
    {"Rgba16", {5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16}, 32},
    {"RgbaInterlaced", {9, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, 32},
    {"OnePixel", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8}, 32},
};

class ImgDecoderLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ImgDecoderLayout, PixelsComeBackBottomUpInBlueGreenRedOrder)
{
    const LayoutCase& c = GetParam();
    const auto samples = makeSamples(c.shape, 7);
    const Decoded d = decode(writePng(c.shape, samples));
    ASSERT_EQ(d.result, kImgOk);
    EXPECT_EQ(d.dib.width, c.shape.width);
    EXPECT_EQ(d.dib.height, c.shape.height);
    EXPECT_EQ(d.dib.planes, 1);
    ASSERT_EQ(d.dib.bitsPerPixel, c.bitsPerPixel);
    const int bytes = c.bitsPerPixel / 8;
    // Rows are rounded up to a multiple of 4: 5 pixels at 24 bits take 15 bytes and become 16, 7
    // pixels take 21 and become 24.
    EXPECT_EQ(d.dib.bytesPerRow, (c.shape.width * bytes + 3) / 4 * 4);
    for (int y = 0; y < c.shape.height; ++y)
        for (int x = 0; x < c.shape.width; ++x) {
            const auto want = expectedPixel(c.shape, samples, x, y);
            // Picture line y is memory row height - 1 - y.
            const uint8_t* p = &d.bits[size_t(c.shape.height - 1 - y) * d.dib.bytesPerRow + size_t(x) * bytes];
            // A grey pixel is one byte, compared with the blue value, which equals green and red
            // for grey. The padding at the end of a row is not checked.
            for (int k = 0; k < std::min(bytes, 4); ++k)
                ASSERT_EQ(p[k], bytes == 1 ? want[0] : want[size_t(k)]) << "pixel " << x << "," << y << " byte " << k;
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImgDecoderLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A PNG header of any size with correct CRCs, and no pixels.
std::vector<uint8_t> pngWithHeader(uint32_t width, uint32_t height)
{
    // Ends with the header chunk's length and type. The length 13 covers the width, the height and
    // the five bytes added after them, all numbers being high byte first.
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    be32(width);
    be32(height);
    out.insert(out.end(), {8, 6, 0, 0, 0});
    // A PNG checksum covers the chunk type and data but not the length: 4 + 13 = 17 bytes,
    // starting at offset 12.
    be32(uint32_t(crc32(0, out.data() + 12, 17)));
    // The start of a data chunk, so that the header is read to its end.
    const size_t idat = out.size();
    // Two data bytes, so the checksum below covers 4 + 2 = 6 bytes from just after the length.
    be32(2);
    out.insert(out.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C});
    be32(uint32_t(crc32(0, out.data() + idat + 4, 6)));
    return out;
}

struct BrokenCase {
    const char* name;
    // A plain function pointer, so the bytes are made when the test runs and not while the table
    // is initialised. The lambdas in the table convert to it because they capture nothing.
    std::vector<uint8_t> (*make)();
    int result = kImgCorrupt;
};

std::vector<uint8_t> goodPng()
{
    PngSpec s;
    return writePng(s, makeSamples(s, 3));
}

// The offsets follow from the PNG layout. The header checksum starts at 8 + 4 + 4 + 13 = 29,
// offset 45 lies inside the compressed data, and the last 12 bytes are the empty end chunk. Too
// wide a picture counts as corrupt, while 10000 by 10000, 100 million pixels, has its own result.
const BrokenCase kBrokenCases[] = {
    {"Empty", [] { return std::vector<uint8_t>(); }},
    {"SignatureOnly", [] { auto v = goodPng(); v.resize(8); return v; }},
    {"NotAPng", [] { return std::vector<uint8_t>(64, 0x42); }},
    {"CutInTheMiddle", [] { auto v = goodPng(); v.resize(v.size() / 2); return v; }},
    {"CutBeforeTheEnd", [] { auto v = goodPng(); v.resize(v.size() - 12); return v; }},
    {"HeaderCrcWrong", [] { auto v = goodPng(); v[29] ^= 0xFF; return v; }},
    {"DataCorrupted", [] { auto v = goodPng(); v[45] ^= 0x5A; return v; }},
    {"WiderThanTheLimit", [] { return pngWithHeader(20000, 2); }},
    {"MorePixelsThanTheLimit", [] { return pngWithHeader(10000, 10000); }, kImgTooLarge},
    {"ZeroWidth", [] { return pngWithHeader(0, 10); }},
};

class ImgDecoderBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ImgDecoderBroken, FailsWithoutAPicture)
{
    // decode() also checks that no picture is returned and that the decoder can still be deleted
    // after the failure.
    const Decoded d = decode(GetParam().make());
    EXPECT_EQ(d.result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImgDecoderBroken, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImgDecoder, MissingArgumentsAreRefused)
{
    ImgDecoder* decoder = nullptr;
    ASSERT_EQ(ImgNewDecoder(&decoder), kImgOk);
    const auto png = goodPng();
    ImgImage* image = nullptr;
    // Each call leaves out one required argument or more, and has to answer with an error code
    // instead of using the null pointer.
    EXPECT_EQ(ImgNewDecoder(nullptr), kImgBadArgument);
    EXPECT_EQ(ImgNewDIBFromMemory(nullptr, png.data(), png.size(), &image), kImgBadArgument);
    EXPECT_EQ(ImgNewDIBFromMemory(decoder, png.data(), png.size(), nullptr), kImgBadArgument);
    EXPECT_EQ(ImgNewDIBFromMemory(decoder, nullptr, 10, &image), kImgBadArgument);
    EXPECT_EQ(ImgGetHandle(nullptr, nullptr, nullptr), kImgBadArgument);
    EXPECT_EQ(ImgDeleteDIBSection(nullptr), kImgBadArgument);
    EXPECT_EQ(ImgDeleteDecoder(nullptr), kImgBadArgument);
    // None of the refused calls may have stored a picture.
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(ImgDeleteDecoder(decoder), kImgOk);
}

TEST(ImgDecoder, PicturesOutliveTheirDecoder)
{
    ImgDecoder* decoder = nullptr;
    ASSERT_EQ(ImgNewDecoder(&decoder), kImgOk);
    const auto png = goodPng();
    ImgImage* image = nullptr;
    ASSERT_EQ(ImgNewDIBFromMemory(decoder, png.data(), png.size(), &image), kImgOk);
    // Deleted before the picture is used: the picture has to keep its own description and pixels
    // and must not refer back to the decoder.
    ASSERT_EQ(ImgDeleteDecoder(decoder), kImgOk);
    const ImgDIBSection* dib = nullptr;
    uint8_t* bits = nullptr;
    ASSERT_EQ(ImgGetHandle(image, &dib, &bits), kImgOk);
    EXPECT_EQ(dib->width, 5);
    EXPECT_EQ(ImgDeleteDIBSection(image), kImgOk);
}

} // namespace

}  // namespace img_decoder_test
