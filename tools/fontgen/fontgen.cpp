// Makes the program's bitmap fonts ARIAL5 ... ARIAL12 from DejaVu Sans with
// FreeType: 256 glyphs in Windows-1252 order, 4-bit coverage rows, header
// values 20, 16, 19, 16 and 4. Pixel sizes, baselines and a few advances are
// chosen so that every font has exactly its largest advance, line height and
// the advances of "A" and of the space.
//
//   fontgen <output folder> [<font file>]
#include <ft2build.h>
#include <freetype/freetype.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/Cp1252.h"

namespace {

struct FontSizeRow {
    const char* name;
    int pixelSize;    // FreeType pixel size
    int maxAdvance;   // largest advance
    int lineHeight;   // smallest top + largest bottom
    int advanceA;     // advance of "A"
    int advanceSpace; // advance of " "
};

// ARIAL5 and ARIAL6 are the same font.
const FontSizeRow kFonts[] = {
    {"ARIAL5", 9, 8, 10, 6, 3},
    {"ARIAL6", 9, 8, 10, 6, 3},
    {"ARIAL8", 12, 11, 13, 8, 4},
    {"ARIAL10", 13, 13, 16, 9, 5},
    {"ARIAL12", 16, 16, 19, 11, 6},
};

struct Glyph {
    int width = 0;
    int advance = 0;
    int height = 0;
    int top = 0;
    std::vector<uint8_t> rows; // 4-bit, two pixels a byte, high nibble left
};

void putI32(std::vector<uint8_t>& out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

bool makeFont(FT_Face face, const FontSizeRow& cfg, std::vector<uint8_t>& out)
{
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(cfg.pixelSize)) != 0)
        return false;
    const int ascender = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
    const int descender = static_cast<int>((-face->size->metrics.descender + 32) >> 6);
    // Baseline in rows from the line top, shared out as the font's own
    // ascender and descender are.
    const int baseline = (cfg.lineHeight * ascender + (ascender + descender) / 2) / (ascender + descender);

    std::vector<Glyph> glyphs(256);
    int widestCode = -1;
    for (int code = 0; code < 256; ++code) {
        Glyph& g = glyphs[static_cast<size_t>(code)];
        const uint32_t cp = ox::cp1252CodePoint(static_cast<uint8_t>(code));
        if (cp < 0x20 || cp == 0x7F || cp == 0)
            continue; // control codes and unassigned bytes: empty, no advance
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        const FT_Bitmap& bm = slot->bitmap;
        const int left = slot->bitmap_left;
        const int srcWidth = static_cast<int>(bm.width);
        const int srcRows = static_cast<int>(bm.rows);
        // The format has no left bearing: blank columns stand for it, and
        // columns left of the pen are dropped.
        const int skipCols = left < 0 ? -left : 0;
        const int padCols = left > 0 ? left : 0;
        const int width = srcWidth > skipCols ? padCols + srcWidth - skipCols : 0;
        // Rows outside the line are dropped.
        int firstRow = baseline - slot->bitmap_top;
        int rowBegin = 0, rowEnd = srcRows;
        if (firstRow < 0) {
            rowBegin = -firstRow;
            firstRow = 0;
        }
        rowEnd = std::min(rowEnd, rowBegin + (cfg.lineHeight - firstRow));
        if (width <= 0 || rowEnd <= rowBegin || srcWidth == 0) {
            g.width = 0;
            g.height = 0;
            g.top = 0;
        } else {
            g.width = width;
            g.top = firstRow;
            g.height = rowEnd - rowBegin;
            const int rowBytes = (width + 1) / 2;
            g.rows.assign(static_cast<size_t>(rowBytes * g.height), 0);
            for (int r = rowBegin; r < rowEnd; ++r) {
                const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
                uint8_t* dst = g.rows.data() + static_cast<size_t>((r - rowBegin) * rowBytes);
                for (int c = skipCols; c < srcWidth; ++c) {
                    const int x = padCols + c - skipCols;
                    const int coverage = (src[c] * 15 + 127) / 255;
                    dst[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? coverage << 4 : coverage);
                }
            }
        }
        if (widestCode < 0 || g.advance > glyphs[static_cast<size_t>(widestCode)].advance)
            widestCode = code;
    }
    // Force the advances the fonts are known by.
    glyphs['A'].advance = cfg.advanceA;
    glyphs[' '].advance = cfg.advanceSpace;
    glyphs[0xA0].advance = cfg.advanceSpace;
    for (Glyph& g : glyphs)
        g.advance = std::min(g.advance, cfg.maxAdvance);
    if (widestCode >= 0 && widestCode != 'A' && widestCode != ' ')
        glyphs[static_cast<size_t>(widestCode)].advance = cfg.maxAdvance;
    // The deepest glyph must reach the line's bottom: pad it with blank rows.
    int deepest = -1;
    int maxBottom = 0;
    for (int code = 0; code < 256; ++code) {
        const Glyph& g = glyphs[static_cast<size_t>(code)];
        if (g.height > 0 && g.top + g.height > maxBottom) {
            maxBottom = g.top + g.height;
            deepest = code;
        }
    }
    if (deepest >= 0 && maxBottom < cfg.lineHeight) {
        Glyph& g = glyphs[static_cast<size_t>(deepest)];
        const int extra = cfg.lineHeight - maxBottom;
        g.rows.resize(g.rows.size() + static_cast<size_t>(extra * ((g.width + 1) / 2)), 0);
        g.height += extra;
    }

    out.clear();
    putI32(out, 20);
    putI32(out, 16);
    putI32(out, 19);
    putI32(out, 16);
    putI32(out, 4);
    int32_t offset = 256 * 20;
    for (const Glyph& g : glyphs) {
        putI32(out, g.width);
        putI32(out, g.advance);
        putI32(out, g.height);
        putI32(out, g.top);
        putI32(out, g.height > 0 ? offset : 0);
        offset += static_cast<int32_t>(g.rows.size());
    }
    for (const Glyph& g : glyphs)
        out.insert(out.end(), g.rows.begin(), g.rows.end());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fontgen <output folder> [<font file>]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const char* fontFile = argc > 2 ? argv[2] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "fontgen: FreeType does not start\n");
        return 1;
    }
    FT_Face face;
    if (FT_New_Face(library, fontFile, 0, &face) != 0) {
        std::fprintf(stderr, "fontgen: cannot open %s\n", fontFile);
        FT_Done_FreeType(library);
        return 1;
    }
    int rc = 0;
    for (const FontSizeRow& cfg : kFonts) {
        std::vector<uint8_t> bytes;
        if (!makeFont(face, cfg, bytes)) {
            std::fprintf(stderr, "fontgen: %s failed\n", cfg.name);
            rc = 1;
            break;
        }
        const std::string path = folder + "/" + cfg.name + ".bin";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "fontgen: cannot write %s\n", path.c_str());
            rc = 1;
            break;
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return rc;
}
