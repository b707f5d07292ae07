/*
 * Gives canvas tests a surface in plain memory, hand-made fonts, and a comparison with stored
 * images. A Picture owns the bytes its canvas is created over, and rgb turns any of the three
 * pixel layouts into the same 0x00RRGGBB value, so matchesGolden needs no knowledge of the format.
 * A FontBlock collects glyphs in memory, and bytes() lays them out as a header, a table of 256
 * records and the packed pixels.
 */
#include <gtest/gtest.h>

#include "CanvasSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/files/ResourceTable.h"
#include "render/picture/RenderResources.h"
#include "support/TestSupport.h"

namespace canvastest {

const Kind kRgbKinds[3] = {
    {ox::kOsdFormat16, 0xF800, 0x07E0, 0x001F, "rgb16"},
    {ox::kOsdFormat24, 0xFF0000, 0x00FF00, 0x0000FF, "rgb24"},
    {ox::kOsdFormat32, 0xFF0000, 0x00FF00, 0x0000FF, "rgb32"},
};

const Kind& kind32()
{
    return kRgbKinds[2];
}

namespace {

int32_t bytesOf(int32_t format)
{
    return format == ox::kOsdFormat16 ? 2 : format == ox::kOsdFormat24 ? 3 : 4;
}

} // namespace

Picture::Picture(const Kind& k, int32_t w, int32_t h, uint8_t fill) : kind(&k), width(w), height(h)
{
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) /
    // 4 * 4 gives 16.
    pitch = (w * bytesOf(k.format) + 3) / 4 * 4;
    memory.assign(static_cast<size_t>(pitch * h), fill);
    // The buffer has its final size before its address goes to the canvas; resizing memory later
    // could move the pixels away from it.
    EXPECT_TRUE(canvas.create(w, h, w, memory.data(), k.format, k.red, k.green, k.blue, 0, 4));
}

uint32_t Picture::rgb(int32_t x, int32_t y) const
{
    // Nothing checks the coordinates, so they must lie inside the picture.
    const uint8_t* p = memory.data() + y * pitch + x * bytesOf(kind->format);
    if (kind->format == ox::kOsdFormat16) {
        const uint32_t v = p[0] | p[1] << 8;
        const uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        // The top bits are repeated in the low ones so that full intensity becomes 255: 31 gives
        // 248 | 7 = 255, and 16 gives 128 | 4 = 132.
        const uint32_t r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2;
        return r << 16 | g << 8 | b;
    }
    // Blue comes first in memory; the fourth byte of a 32-bit pixel is ignored.
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

std::vector<uint32_t> Picture::rgbAll() const
{
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            out.push_back(rgb(x, y));
    return out;
}

ox::COsdFont* addBuiltInFont(ox::COsdCanvas& canvas, const char* name)
{
    ox::RegisterRenderResources();
    auto block = ox::findResource(ox::kResourceTypeBinData, name);
    EXPECT_FALSE(block.empty()) << name;
    return canvas.addFont(block.data(), block.size(), false);
}

FontBlock::FontBlock() = default;

void FontBlock::glyph(uint8_t code, int32_t advance, int32_t top, const std::vector<std::string>& rows)
{
    G& g = m_glyphs[code];
    g.advance = advance;
    g.top = top;
    g.height = static_cast<int32_t>(rows.size());
    // The first row sets the width and the buffer size, so no later row may be longer.
    g.width = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
    g.data.clear();
    for (const std::string& row : rows) {
        // Two pixels share a byte, the left one in the high half, and each row starts on a new
        // byte: "F8A" becomes F8 A0.
        std::vector<uint8_t> bytes(static_cast<size_t>((g.width + 1) / 2), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            const int v = std::stoi(std::string(1, row[i]), nullptr, 16);
            bytes[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? v << 4 : v);
        }
        g.data.insert(g.data.end(), bytes.begin(), bytes.end());
    }
}

void FontBlock::setAdvance(uint8_t code, int32_t advance)
{
    // Only the advance changes here; a later glyph() call for the same code overwrites it.
    m_glyphs[code].advance = advance;
}

void FontBlock::setKind(int32_t kind)
{
    m_kind = kind;
}

void putI32(std::vector<uint8_t>& out, size_t at, int32_t v)
{
    // Writes the low byte first on any host. The vector must already reach four bytes past at.
    for (int k = 0; k < 4; ++k)
        out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
}

std::vector<uint8_t> FontBlock::bytes() const
{
    std::vector<uint8_t> out(ox::kOsdFontGlyphsEnd, 0);
    putI32(out, 0, m_kind);
    putI32(out, 4, 16);
    putI32(out, 8, 19);
    putI32(out, 12, 16);
    putI32(out, 16, 4);
    // Starts at 5120, the size of the 256 records, without the 20 header bytes before them.
    int32_t offset = 256 * 20;
    for (int c = 0; c < 256; ++c) {
        const G& g = m_glyphs[c];
        const size_t r = 20 + static_cast<size_t>(c) * 20;
        putI32(out, r, g.width);
        putI32(out, r + 4, g.advance);
        putI32(out, r + 8, g.height);
        putI32(out, r + 12, g.top);
        putI32(out, r + 16, offset);
        offset += static_cast<int32_t>(g.data.size());
    }
    // The pixels must follow in the order of the loop above, or the offsets would point at other
    // glyphs.
    for (const G& g : m_glyphs)
        out.insert(out.end(), g.data.begin(), g.data.end());
    return out;
}

::testing::AssertionResult matchesGolden(const Picture& picture, const std::string& name)
{
    const std::string path = (oxtest::sourceDir() / "tests" / "render" / "golden" / (name + ".ppm")).string();
    std::string pixels;
    for (uint32_t c : picture.rgbAll()) {
        pixels += static_cast<char>(c >> 16);
        pixels += static_cast<char>(c >> 8);
        pixels += static_cast<char>(c);
    }
    std::ostringstream header;
    header << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    const std::string image = header.str() + pixels;
    // The variable only has to exist; its value is not looked at.
    if (std::getenv("OXLEN_UPDATE_GOLDEN")) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << image;
        return out ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "no golden picture " << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string golden = buffer.str();
    if (golden.size() != image.size())
        return ::testing::AssertionFailure() << name << ": size differs from " << path;
    for (size_t i = 0; i < image.size(); ++i) {
        if (golden[i] != image[i]) {
            // With an 11-byte header and width 4, a difference at byte 26 is pixel 15 / 3 = 5,
            // reported as (1, 1).
            const size_t pixel = (i - header.str().size()) / 3;
            return ::testing::AssertionFailure()
                   << name << ": first difference at pixel (" << pixel % static_cast<size_t>(picture.width) << ", "
                   << pixel / static_cast<size_t>(picture.width) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace canvastest
