/*
 * Draws text, fills, gradients and one-colour pictures into a caller's pixel buffer through a
 * COsdSurface picked by pixel format. The canvas owns its fonts and images as plain pointers in
 * two lists; callers get those pointers as handles, which are looked up in the lists before use.
 * Text is converted from UTF-8 to Cp1252 bytes, and drawBytes then places the glyphs. Soft-edged
 * text without a clip is gathered into whole rows and blended a line at a time, falling back to
 * glyph-by-glyph drawing when that cannot be done. A surface must have been created before
 * anything is drawn; without one the drawing calls return with no effect, while measuring still
 * works.
 */
#include "render/picture/OsdCanvas.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "core/text/Cp1252.h"

namespace ox {

namespace {

// Puts the number together byte by byte, lowest first, so neither the alignment of the block nor
// the byte order of the machine matters: 28 00 00 00 in hex gives 40. The caller must have checked
// that four bytes are there.
int32_t readI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
                                | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Largest picture a DIB or an image may describe, in pixels.
constexpr int64_t kMaxImagePixels = 16 * 1024 * 1024;
// Largest glyph side, advance and top offset in a font.
constexpr int32_t kMaxGlyphSide = 4096;
// Pen positions beyond this draw nothing (and cannot overflow).
constexpr int64_t kMaxPen = int64_t{1} << 30;

// Text sizes are summed in 64 bits and saturate here, so a very long line reports INT32_MAX
// instead of wrapping to a negative width.
int32_t clampToInt32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
// Longest word drawTextWrapped places at once.
constexpr size_t kMaxWordBytes = 255;

// The one compression value addDib accepts.
constexpr int32_t kBiRgb = 0;
constexpr size_t kFileHeaderBytes = 14;
// The smallest info header accepted; a longer one is skipped by the length it states itself.
constexpr size_t kInfoHeaderBytes = 40;

// One row of a 4-bit glyph (high nibble left) as coverages 0-255.
void expandRow(const uint8_t* bits, int32_t width, uint8_t* out)
{
    for (int32_t col = 0; col < width; ++col) {
        const uint32_t v = (col & 1) ? (bits[col / 2] & 0x0F) : (bits[col / 2] >> 4);
        // 17 spreads 0-15 evenly over 0-255: 8 becomes 136 and 15 becomes 255.
        out[col] = static_cast<uint8_t>(v * 17);
    }
}

// Largest number of coverages drawLineRows gathers for one line.
constexpr int64_t kMaxLineCoverages = int64_t{1} << 20;

// Makes room for a fixed number of further items when the list is full. The memory is taken before
// the item goes in, so when it throws the list is unchanged and the item still belongs to the
// caller.
template <typename T>
void appendWithStep(std::vector<T*>& list, T* item, size_t step)
{
    if (list.size() == list.capacity())
        list.reserve(list.capacity() + step);
    list.push_back(item);
}

} // namespace

// -1 marks a glyph whose coverages have not been expanded yet; 0 cannot serve, as it is the offset
// of the first one expanded.
COsdFont::COsdFont()
{
    std::fill(std::begin(m_coverageAt), std::end(m_coverageAt), int64_t{-1});
}

// The pointer is null when the caller kept ownership of the block, and delete[] then does nothing.
COsdFont::~COsdFont()
{
    delete[] m_ownedBlock;
}

// Width of one column of fixed-pitch text: the widest advance times the pitch factor, rounded. An
// advance of 10 with a factor of 1.25 gives 12.5 + 0.5 = 13. The range is tested in floating point
// first, because converting a value that does not fit an int32_t is undefined.
int32_t COsdFont::cellWidth() const
{
    const double cell = static_cast<double>(m_maxAdvance) * static_cast<double>(m_pitchFactor) + 0.5;
    if (!(cell > -kMaxPen && cell < kMaxPen)) // also NaN
        return 0;
    return static_cast<int32_t>(static_cast<float>(m_maxAdvance) * m_pitchFactor + 0.5f);
}

COsdCanvas::COsdCanvas() = default;

// The lists hold plain pointers, so their own destructors would not free the fonts and images.
COsdCanvas::~COsdCanvas()
{
    clear();
}

// Sets how many places the font and image lists gain when they are full, then makes the surface.
// Fonts and images added earlier stay in the lists.
bool COsdCanvas::create(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t format,
                        uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t bottomUp,
                        int32_t alignmentBytes)
{
    m_fontGrowth = 10;
    m_imageGrowth = 10;
    return createSurface(width, height, rowLengthPx, buffer, format, redMask, greenMask, blueMask, bottomUp,
                         alignmentBytes);
}

bool COsdCanvas::createSurface(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t format,
                               uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t bottomUp,
                               int32_t alignmentBytes)
{
    // The old surface goes first, so an unknown format leaves the canvas with none.
    m_surface.reset();
    std::unique_ptr<COsdSurface> s;
    switch (format) {
    case kOsdFormat16: s = std::make_unique<COsdSurface16>(); break;
    case kOsdFormat24: s = std::make_unique<COsdSurface24>(); break;
    case kOsdFormat32: s = std::make_unique<COsdSurface32>(); break;
    case kOsdFormatYuv422: s = std::make_unique<COsdSurfaceYuv422>(); break;
    case kOsdFormatYuv420: s = std::make_unique<COsdSurfaceYuv420>(); break;
    default: return false;
    }
    // Only the lowest bit counts: a value of 2 is the same as 0.
    s->bottomUp = static_cast<uint8_t>(bottomUp & 1);
    s->setBuffer(width, height, rowLengthPx, buffer, alignmentBytes);
    m_surface = std::move(s);
    if (!m_surface->setMasks(redMask, greenMask, blueMask))
        return false;
    // Fonts and images outlive a change of surface and each holds a plain pointer to the current
    // one, so all of them must be moved to the new surface.
    for (COsdFont* f : m_fonts)
        f->m_surface = m_surface.get();
    for (COsdImage* i : m_images)
        i->m_surface = m_surface.get();
    return true;
}

// Every font and image pointer handed out earlier is invalid after this. Emptying the lists lets
// it run again, as it does from the destructor.
void COsdCanvas::clear()
{
    m_surface.reset();
    for (COsdImage* i : m_images)
        delete i;
    m_images.clear();
    for (COsdFont* f : m_fonts)
        delete f;
    m_fonts.clear();
}

// ---- fonts ----

COsdFont* COsdCanvas::addFont(const uint8_t* block, size_t sizeBytes, bool ownsBlock)
{
    // Takes the block before the first check, so each early return below frees a block that was
    // handed over. Such a block must come from new[]. A block that is not handed over must outlive
    // the font, which reads its glyph bits from it.
    std::unique_ptr<const uint8_t[]> owned(ownsBlock ? block : nullptr);
    // The loop below reads every glyph record without further size checks and relies on this test
    // for it.
    if (!block || sizeBytes < kOsdFontGlyphsEnd)
        return nullptr;
    if (readI32(block + 16) != kOsdFontBitsPerPixel)
        return nullptr;
    std::unique_ptr<COsdFont> font(new (std::nothrow) COsdFont());
    if (!font)
        return nullptr;
    // Any kind other than the one-bit kind is read as 4-bit coverage.
    font->m_alpha = readI32(block) != kOsdFontOneBitKind ? 1 : 0;
    for (int k = 0; k < 3; ++k)
        font->m_header[k] = readI32(block + 4 + 4 * k);
    font->m_bitsPerPixel = kOsdFontBitsPerPixel;
    // Glyph offsets count from the end of the header, so the room for bitmaps is measured from
    // there too.
    const int64_t bitmapBytes = static_cast<int64_t>(sizeBytes - kOsdFontHeaderBytes);
    bool first = true;
    for (size_t c = 0; c < kOsdGlyphCount; ++c) {
        const uint8_t* r = block + kOsdFontHeaderBytes + c * kOsdGlyphRecordBytes;
        OsdGlyph g{readI32(r), readI32(r + 4), readI32(r + 8), readI32(r + 12), readI32(r + 16)};
        // These limits are relied on later: drawGlyph expands a row into an array of kMaxGlyphSide
        // bytes, and positions are summed in 32 bits.
        if (g.width < 0 || g.height < 0 || g.width > kMaxGlyphSide || g.height > kMaxGlyphSide
            || g.advance < -kMaxGlyphSide || g.advance > kMaxGlyphSide || g.top < -kMaxGlyphSide
            || g.top > kMaxGlyphSide)
            return nullptr;
        if (g.height > 0 && g.width > 0) {
            // The glyph's rows must lie inside the block.
            const int64_t rowBytes = font->m_alpha ? (g.width + 1) / 2 : (g.width + 7) / 8;
            // Compares against the room left after the offset. A glyph 9 wide and 10 high takes 5
            // bytes a row with coverages, 50 in all, and 2 bytes a row with single bits, 20 in
            // all. Glyphs without pixels skip this test, so their offset must never be followed.
            if (g.offset < 0 || rowBytes * g.height > bitmapBytes - g.offset)
                return nullptr;
        }
        font->m_glyphs[c] = g;
        // The first glyph sets the extremes instead of competing with the initial values;
        // otherwise a font whose tops are all above 0 could report a smallest top of 0.
        font->m_maxWidth = first ? g.width : std::max(font->m_maxWidth, g.width);
        font->m_maxAdvance = first ? g.advance : std::max(font->m_maxAdvance, g.advance);
        font->m_maxBottom = first ? g.top + g.height : std::max(font->m_maxBottom, g.top + g.height);
        font->m_minTop = first ? g.top : std::min(font->m_minTop, g.top);
        first = false;
    }
    font->m_block = block;
    font->m_blockBytes = sizeBytes;
    // From here the font's destructor frees the block. The font itself stays in its unique_ptr
    // until it is in the list, so a failed append deletes both.
    font->m_ownedBlock = owned.release();
    font->m_tabWidth = 64;
    font->m_surface = m_surface.get();
    try {
        appendWithStep(m_fonts, font.get(), m_fontGrowth);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return font.release();
}

// Compares addresses without reading the font, so a pointer that is not in the list is refused and
// not followed.
bool COsdCanvas::hasFont(const COsdFont* font) const
{
    return font && std::find(m_fonts.begin(), m_fonts.end(), font) != m_fonts.end();
}

// Used by drawTextWrapped; with a width of zero or less a tab there does not move the pen.
void COsdCanvas::setFontTabWidth(COsdFont* font, int32_t tabWidthPx)
{
    if (hasFont(font))
        font->m_tabWidth = tabWidthPx;
}

// The factor works through cellWidth(), so in measuring and drawing it changes text with
// kOsdTextFixed and leaves proportional text alone.
void COsdCanvas::setFontPitch(COsdFont* font, float factor)
{
    if (hasFont(font))
        font->m_pitchFactor = factor;
}

// Draws one glyph with its line's top at y; the glyph's own top offset is added to that. The clip
// includes all four of its edges. Coverage glyphs start at x, one-bit glyphs are centred in their
// advance, and the hard flag makes no difference to one-bit glyphs.
void COsdCanvas::drawGlyph(const COsdFont& font, uint8_t code, int32_t x, int32_t y, uint32_t colour, bool hard,
                           const OsdRect* clip)
{
    const OsdGlyph& g = font.m_glyphs[code];
    COsdSurface* s = m_surface.get();
    if (!s || g.height <= 0 || g.width <= 0)
        return;
    const uint8_t* bits = font.m_block + kOsdFontHeaderBytes + g.offset;
    if (font.m_alpha) {
        // Soft edges: a row's coverages (0 draws nothing) blend in one call.
        // Hard edges: coverage 8 (136) and above writes the colour, a run of
        // such pixels at a time. Both inside the clip's columns.
        const int32_t rowBytes = (g.width + 1) / 2;
        // First and last visible column, counted within the glyph. At x 10 a glyph 8 wide with a
        // clip from 12 to 14 keeps columns 2 to 4.
        int32_t first = 0, last = g.width - 1;
        if (clip) {
            first = static_cast<int32_t>(std::max<int64_t>(first, int64_t{clip->left} - x));
            last = static_cast<int32_t>(std::min<int64_t>(last, int64_t{clip->right} - x));
        }
        if (first > last)
            return;
        // Null when the expanded glyph could not be stored; each row is then expanded into the
        // local array just before use.
        const uint8_t* coverage = glyphCoverage(font, code);
        uint8_t alphas[kMaxGlyphSide];
        for (int32_t row = 0; row < g.height; ++row) {
            const int32_t py = y + g.top + row;
            if (clip && (py < clip->top || py > clip->bottom))
                continue;
            const uint8_t* a = alphas;
            if (coverage)
                a = coverage + static_cast<int64_t>(row) * g.width;
            else
                expandRow(bits + static_cast<int64_t>(row) * rowBytes, g.width, alphas);
            if (!hard) {
                // A row without coverage in the visible columns is not sent to the surface at all.
                if (std::any_of(a + first, a + last + 1, [](uint8_t v) { return v != 0; }))
                    s->blendRow(x + first, py, colour, a + first, last - first + 1);
                continue;
            }
            // Coverages 0, 136, 255, 119 give one run of two pixels starting at column 1: 119 is
            // coverage 7, just below the threshold.
            for (int32_t col = first; col <= last;) {
                if (a[col] < 8 * 17) {
                    ++col;
                    continue;
                }
                const int32_t start = col;
                while (col <= last && a[col] >= 8 * 17)
                    ++col;
                s->fillRun(x + start, py, colour, col - start);
            }
        }
        return;
    }
    const int32_t rowBytes = (g.width + 7) / 8;
    // Centres the bitmap in its advance: an advance of 10 and a width of 6 start at x + 2, while a
    // width of 8 in an advance of 4 starts at x - 2.
    const int32_t left = x + (g.advance - g.width) / 2;
    for (int32_t row = 0; row < g.height; ++row) {
        const int32_t py = y + g.top + row;
        if (clip && (py < clip->top || py > clip->bottom))
            continue;
        const uint8_t* p = bits + static_cast<int64_t>(row) * rowBytes;
        for (int32_t col = 0; col < g.width; ++col) {
            // The highest bit is the leftmost pixel: column 10 is tested in byte 1 with mask 0x20.
            if (!(p[col / 8] & (0x80 >> (col % 8))))
                continue;
            const int32_t px = left + col;
            if (clip && (px < clip->left || px > clip->right))
                continue;
            s->setPixel(px, py, colour);
        }
    }
}

// Gives a rectangle from 0,0 whose right and bottom are the width of the widest line and the
// height of all lines. Every line feed adds a line, so empty text is one line high and a final
// line feed counts too. With advances of 8, "ab", a line feed and "c" measure 16 by two line
// heights. The bytes must already be Cp1252, since each one selects a glyph.
void COsdCanvas::measureBytes(const COsdFont& font, std::string_view bytes, OsdRect& out, uint32_t flags) const
{
    const bool fixed = (flags & kOsdTextFixed) != 0;
    const int32_t cell = font.cellWidth();
    int64_t lines = 1;
    int64_t width = 0;
    int64_t widest = 0;
    for (char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '\n') {
            ++lines;
            width = 0;
            continue;
        }
        width += fixed ? cell : font.m_glyphs[c].advance;
        // The widest pen position reached is kept, because a negative advance can move the pen
        // back before the line ends.
        widest = std::max(widest, width);
    }
    out = OsdRect{0, 0, clampToInt32(widest), clampToInt32(lines * font.lineHeight())};
}

// Centring applies to the text as a block: every line starts at the same x, found from the widest
// one. A block 31 wide centred on 100 starts at 85.
void COsdCanvas::drawBytes(const COsdFont& font, int32_t x0, int32_t y0, uint32_t flags, uint32_t colour,
                           std::string_view bytes, const OsdRect* clip)
{
    OsdRect size;
    measureBytes(font, bytes, size, flags);
    int64_t x = x0;
    int64_t y = y0;
    if (flags & kOsdTextCentreH)
        x -= size.right / 2;
    if (flags & kOsdTextCentreV)
        y -= size.bottom / 2;
    const bool fixed = (flags & kOsdTextFixed) != 0;
    const bool hard = (flags & kOsdTextHard) != 0;
    // Soft edges without a clip: a line's glyphs are gathered and blended
    // row by row over the whole line.
    const bool byLine = font.m_alpha && !hard && !clip && m_surface;
    const int32_t cell = font.cellWidth();
    const int64_t startX = x;
    m_line.clear();
    // Draws the gathered glyphs at the current y, so it must run before y moves to the next line.
    // drawLineRows returns false before it has touched the surface, so the fallback blends no
    // pixel a second time.
    auto endLine = [&] {
        if (m_line.empty())
            return;
        if (!drawLineRows(font, m_line, static_cast<int32_t>(y), colour))
            for (const PlacedGlyph& g : m_line)
                drawGlyph(font, g.code, g.x, static_cast<int32_t>(y), colour, false, nullptr);
        m_line.clear();
    };
    for (char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '\n') {
            endLine();
            y += font.lineHeight();
            x = startX;
            continue;
        }
        const OsdGlyph& g = font.m_glyphs[c];
        int64_t at = x;
        if (fixed) {
            // A glyph narrower than the cell is centred in it: a cell of 12 and an advance of 7
            // shift it by 2. A wider one starts at the cell's left edge.
            const int32_t d = cell - g.advance;
            if (d > 0)
                at += d / 2;
            x += cell;
        } else {
            x += g.advance;
        }
        // The pen has already moved on, so skipping a glyph out of range leaves the positions of
        // the following ones unchanged. The test also guarantees that the narrowing of x and y
        // below, and of y in endLine, fits.
        if (!(at > -kMaxPen && at < kMaxPen && y > -kMaxPen && y < kMaxPen))
            continue;
        if (!byLine) {
            drawGlyph(font, c, static_cast<int32_t>(at), static_cast<int32_t>(y), colour, hard, clip);
            continue;
        }
        // Glyphs without pixels must stay out of the line: glyphCoverage returns null for them,
        // which would make drawLineRows refuse the whole line.
        if (g.height > 0 && g.width > 0) {
            try {
                m_line.push_back({c, static_cast<int32_t>(at)});
            } catch (const std::bad_alloc&) {
                // When the list cannot grow, the glyphs gathered so far are drawn first and then
                // this one, which keeps the drawing order.
                endLine();
                drawGlyph(font, c, static_cast<int32_t>(at), static_cast<int32_t>(y), colour, false, nullptr);
            }
        }
    }
    // The last line has no line feed to trigger its drawing.
    endLine();
}

// Returns the glyph's coverages, one byte a pixel, expanding them on first use. One flag per row
// follows them, nonzero when the row has any coverage: an 8 by 10 glyph takes 90 bytes with the
// flags at 80 to 89. All glyphs of a font share one buffer, so the returned pointer holds only
// until another glyph is expanded. Null for one-bit fonts, glyphs without pixels and lack of
// memory.
const uint8_t* COsdCanvas::glyphCoverage(const COsdFont& font, uint8_t code)
{
    const OsdGlyph& g = font.m_glyphs[code];
    if (!font.m_alpha || g.width <= 0 || g.height <= 0)
        return nullptr;
    int64_t at = font.m_coverageAt[code];
    if (at < 0) {
        const int32_t rowBytes = (g.width + 1) / 2;
        const uint8_t* bits = font.m_block + kOsdFontHeaderBytes + g.offset;
        at = static_cast<int64_t>(font.m_coverage.size());
        const size_t pixels = static_cast<size_t>(g.width) * g.height;
        try {
            font.m_coverage.resize(font.m_coverage.size() + pixels + static_cast<size_t>(g.height));
        } catch (const std::bad_alloc&) {
            // The offset is still -1, so the next use tries again.
            return nullptr;
        }
        uint8_t* out = font.m_coverage.data() + at;
        for (int32_t row = 0; row < g.height; ++row) {
            uint8_t* r = out + static_cast<int64_t>(row) * g.width;
            expandRow(bits + static_cast<int64_t>(row) * rowBytes, g.width, r);
            out[pixels + static_cast<size_t>(row)] = std::any_of(r, r + g.width, [](uint8_t v) { return v != 0; });
        }
        // An offset is stored and not a pointer, because the buffer may move when it grows.
        font.m_coverageAt[code] = at;
    }
    return font.m_coverage.data() + at;
}

// Blends a whole line of soft glyphs row by row. False means that nothing was drawn and the caller
// must draw the glyphs singly; true also covers a line wholly above or below the surface. Needs a
// surface, a font with coverages and at least one glyph.
bool COsdCanvas::drawLineRows(const COsdFont& font, const std::vector<PlacedGlyph>& glyphs, int32_t y, uint32_t colour)
{
    // Every pixel must get at most one glyph's coverage: then it gets the
    // one blend it gets glyph by glyph (a coverage of 0 blends nothing), in
    // whatever order. Glyphs whose boxes overlap pass when their covered
    // pixels do not.
    constexpr int64_t kWidestLine = 16384;
    // These starting values are replaced by the first glyph; with an empty list the width below
    // would overflow.
    int64_t left = INT64_MAX, right = INT64_MIN;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (const PlacedGlyph& p : glyphs) {
        const OsdGlyph& g = font.m_glyphs[p.code];
        left = std::min(left, int64_t{p.x});
        right = std::max(right, int64_t{p.x} + g.width - 1);
        top = std::min(top, int64_t{y} + g.top);
        bottom = std::max(bottom, int64_t{y} + g.top + g.height - 1);
    }
    const int64_t width = right - left + 1;
    // Only rows are trimmed to the surface. Columns beyond its sides still count towards the
    // width, so a line reaching far outside is left to the glyphs.
    if (width > kWidestLine || bottom - top >= kWidestLine)
        return false;
    // Rows wholly above or below the surface need no work.
    const int64_t firstRow = std::max<int64_t>(top, 0);
    const int64_t lastRow = std::min<int64_t>(bottom, m_surface->height() - 1);
    if (firstRow > lastRow)
        return true;
    const int64_t rows = lastRow - firstRow + 1;
    if (width * rows > kMaxLineCoverages)
        return false;
    // Made first: making one may move the others.
    for (const PlacedGlyph& p : glyphs)
        if (!glyphCoverage(font, p.code))
            return false;
    try {
        // Zero stands for a pixel no glyph has covered yet; both the overlap test and the gaps
        // between glyphs depend on it.
        m_lineRows.assign(static_cast<size_t>(width * rows), 0);
        m_rowCovered.assign(static_cast<size_t>(rows), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // All rows are gathered before any is drawn: a pixel covered twice
    // leaves the whole line to the glyphs. No glyph has written right of
    // `written` yet: a glyph's columns there are copied, the others merged.
    int64_t written = left - 1;
    for (const PlacedGlyph& p : glyphs) {
        const OsdGlyph& g = font.m_glyphs[p.code];
        // Every glyph was expanded in the loop above, so this call no longer grows the buffer and
        // the pointer stays valid.
        const uint8_t* coverage = glyphCoverage(font, p.code);
        const uint8_t* covered = coverage + static_cast<int64_t>(g.width) * g.height;
        // Number of leading columns that may meet earlier glyphs. With column 19 written, a glyph
        // at 18 that is 8 wide merges 2 columns and copies 6; one at 25 merges none. A glyph lying
        // wholly in written columns, as after a negative advance, merges all of them.
        const int32_t merged = static_cast<int32_t>(std::clamp<int64_t>(written - p.x + 1, 0, g.width));
        const int64_t glyphTop = int64_t{y} + g.top;
        const int64_t from = std::max(firstRow, glyphTop), to = std::min(lastRow, glyphTop + g.height - 1);
        for (int64_t py = from; py <= to; ++py) {
            const uint8_t* in = coverage + (py - glyphTop) * g.width;
            uint8_t* out = m_lineRows.data() + (py - firstRow) * width + (p.x - left);
            for (int32_t col = 0; col < merged; ++col) {
                if (in[col] == 0)
                    continue;
                if (out[col] != 0)
                    return false;
                out[col] = in[col];
            }
            std::memcpy(out + merged, in + merged, static_cast<size_t>(g.width - merged));
            m_rowCovered[static_cast<size_t>(py - firstRow)] |= covered[py - glyphTop];
        }
        // A later glyph may end further left than an earlier one, so the mark must not move back.
        written = std::max(written, int64_t{p.x} + g.width - 1);
    }
    for (int64_t py = firstRow; py <= lastRow; ++py)
        if (m_rowCovered[static_cast<size_t>(py - firstRow)])
            m_surface->blendRow(static_cast<int32_t>(left), static_cast<int32_t>(py), colour,
                                m_lineRows.data() + (py - firstRow) * width, static_cast<int32_t>(width));
    return true;
}

// For a font that is not in the list the result rectangle is left as it was.
void COsdCanvas::measureText(COsdFont* font, std::string_view text, OsdRect& out, uint32_t flags)
{
    if (!hasFont(font))
        return;
    measureBytes(*font, utf8ToCp1252(text), out, flags);
}

// The flags, the clip and the colour go to drawBytes as they are. Giving a clip, even one around
// the whole text, makes it draw glyph by glyph.
void COsdCanvas::drawText(COsdFont* font, int32_t x, int32_t y, uint32_t flags, uint32_t colour,
                          std::string_view text, const OsdRect* clip)
{
    if (!hasFont(font) || !m_surface)
        return;
    drawBytes(*font, x, y, flags, colour, utf8ToCp1252(text), clip);
}

// Places the text word by word from the rectangle's top left, starting a new line where the next
// word would pass the right edge. The rectangle's bottom is not looked at, so long text runs below
// it. The area used is returned, and for an unknown font it is empty.
void COsdCanvas::drawTextWrapped(OsdRect& out, COsdFont* font, const OsdRect& rect, std::string_view text,
                                 uint32_t colour, bool shadow, uint32_t shadowColour)
{
    if (!hasFont(font)) {
        out = OsdRect{rect.left, rect.top, rect.left, rect.top};
        return;
    }
    const std::string bytes = utf8ToCp1252(text);
    OsdRect m;
    // A single space gives both the line height and the gap between words.
    measureBytes(*font, " ", m, 0);
    const int32_t h = m.bottom;
    const int32_t space = m.right;
    const int64_t tab = font->m_tabWidth;
    int64_t x = rect.left;
    int64_t y = rect.top;
    // The shadow lies two pixels to the right, so the text gives up two columns for it.
    const int64_t limit = shadow ? int64_t{rect.right} - 2 : rect.right;
    int64_t gap = 0;
    int64_t widest = rect.left;
    size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        // A space does not move the pen itself; the gap set after each word does. Several spaces
        // therefore count as one, and spaces at the start of a line vanish.
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == '\t') {
            if (tab > 0)
                x = (x / tab + 1) * tab;
            ++i;
            continue;
        }
        if (c == '\n') {
            x = rect.left;
            y += h;
            gap = 0;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < bytes.size() && end - i < kMaxWordBytes && bytes[end] != ' ' && bytes[end] != '\t'
               && bytes[end] != '\n')
            ++end;
        const std::string_view word(bytes.data() + i, end - i);
        i = end;
        OsdRect w;
        measureBytes(*font, word, w, 0);
        // The gap counts towards the fit but is dropped on a new line. With the left edge at 0 and
        // a limit of 100, a pen at 60, a gap of 8 and a word of 40 reach 108, so the word moves to
        // x 0 of the next line.
        x += gap;
        // A word too wide even for an empty line stays on that line.
        if (x + w.right > limit && x > rect.left) {
            x = rect.left;
            y += h;
        }
        // Only the drawing depends on the surface and the pen range; the layout goes on without
        // it, so the returned area is still worked out.
        if (m_surface && x > -kMaxPen && x < kMaxPen && y > -kMaxPen && y < kMaxPen) {
            // The shadow goes first so that the word lies on top of it.
            if (shadow)
                drawBytes(*font, static_cast<int32_t>(x + 2), static_cast<int32_t>(y + 2), 0, shadowColour, word,
                          nullptr);
            drawBytes(*font, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, colour, word, nullptr);
        }
        widest = std::max(widest, x + w.right);
        x += w.right;
        gap = space;
    }
    const int64_t extra = shadow ? 2 : 0;
    // The shadow's two pixels are added on the right and at the bottom. Empty text still reports
    // one line of height.
    out = OsdRect{rect.left, rect.top, clampToInt32(widest + extra), clampToInt32(y + h + extra)};
}

// ---- fills ----

void COsdCanvas::fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    if (!m_surface || x2 < x1)
        return;
    // Both ends belong to the rectangle, so x1 equal to x2 fills one column. The widest possible
    // range needs more than 32 bits, hence the wider type.
    const int64_t count = static_cast<int64_t>(x2) - x1 + 1;
    // Rows are limited to the surface here, which also bounds the loop for a huge y2. With y2
    // above y1 nothing is filled.
    for (int32_t y = std::max(y1, 0); y <= y2 && y < m_surface->height(); ++y)
        m_surface->fillRun(x1, y, colour, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
}

// Draws an outline one pixel thick, with all four given edges part of it.
void COsdCanvas::drawFrame(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    if (!m_surface || x2 < x1 || y2 < y1)
        return;
    // Pixels outside the surface are ignored, so the loops stop at its edges.
    const int32_t left = std::max(x1, -1);
    const int32_t right = std::min(x2, m_surface->width());
    for (int32_t x = left; x <= right; ++x) {
        m_surface->setPixel(x, y1, colour);
        m_surface->setPixel(x, y2, colour);
    }
    // The sides leave out the first and last row, whose corners the horizontal edges have already
    // set.
    const int32_t top = std::max(y1 + 1, -1);
    const int32_t bottom = std::min(y2 - 1, m_surface->height());
    for (int32_t y = top; y <= bottom; ++y) {
        m_surface->setPixel(x1, y, colour);
        m_surface->setPixel(x2, y, colour);
    }
}

// Blends the colour over the rectangle, edges included, after trimming it to the surface. The
// columns are the same for each row and are tested once; a rectangle with no visible rows ends at
// the loop.
void COsdCanvas::applyRect(const OsdRect& rect, uint32_t colour, uint32_t alpha)
{
    if (!m_surface)
        return;
    const int32_t top = std::max(rect.top, 0);
    const int32_t bottom = std::min(rect.bottom, m_surface->height() - 1);
    const int32_t left = std::max(rect.left, 0);
    const int32_t right = std::min(rect.right, m_surface->width() - 1);
    if (right < left)
        return;
    for (int32_t y = top; y <= bottom; ++y)
        m_surface->blendRun(left, y, colour, alpha, right - left + 1);
}

void COsdCanvas::fillGradient(const OsdRect& rect, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                              uint32_t bottomRight)
{
    if (!m_surface || rect.bottom < rect.top || rect.right < rect.left)
        return;
    // Each row first mixes its left and right colour from the corners, then mixes across between
    // those two. Weights run from 0 to n - 1 out of n, so the far corners are approached and not
    // reached: four rows from 0 to 200 give 0, 50, 100, 150.
    const int64_t n = static_cast<int64_t>(rect.bottom) - rect.top + 1;
    const int64_t m = static_cast<int64_t>(rect.right) - rect.left + 1;
    auto channel = [](uint32_t c, int k) { return static_cast<int64_t>((c >> (8 * k)) & 0xFF); };
    for (int64_t i = 0; i < n; ++i) {
        const int64_t y = rect.top + i;
        // Rows outside the surface are skipped and not cut from the rectangle, so the visible part
        // keeps the colours it has in the full gradient.
        if (y < 0 || y >= m_surface->height())
            continue;
        int64_t left[3], right[3];
        for (int k = 0; k < 3; ++k) {
            left[k] = (channel(topLeft, k) * (n - i) + channel(bottomLeft, k) * i) / n;
            right[k] = (channel(topRight, k) * (n - i) + channel(bottomRight, k) * i) / n;
        }
        for (int64_t j = 0; j < m; ++j) {
            const int64_t x = rect.left + j;
            if (x < 0 || x >= m_surface->width())
                continue;
            uint32_t colour = 0;
            for (int k = 0; k < 3; ++k) {
                const int64_t v = std::min<int64_t>((left[k] * (m - j) + right[k] * j) / m, 255);
                colour |= static_cast<uint32_t>(v) << (8 * k);
            }
            m_surface->setPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
        }
    }
}

// Copies opaque pixels of three bytes, the first going to the colour's highest channel. Rows
// follow each other without padding: a picture 5 wide has a row every 15 bytes.
void COsdCanvas::drawRgbImage(const uint8_t* pixels, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!m_surface || !pixels || width <= 0 || height <= 0)
        return;
    const uint8_t* p = pixels;
    for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < width; ++j, p += 3) {
            const uint32_t colour = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
            m_surface->setPixel(x + j, y + i, colour);
        }
    }
}

// ---- pictures ----

COsdImage* COsdCanvas::addImage(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowStepBytes,
                                uint32_t flags, uint32_t alphaBlack, uint32_t alphaWhite)
{
    // The order of the tests matters: once the pixel count is within its limit, 3 * width cannot
    // overflow.
    if (!pixels || width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxImagePixels
        || rowStepBytes < 3 * width)
        return nullptr;
    std::unique_ptr<COsdImage> image(new (std::nothrow) COsdImage());
    if (!image)
        return nullptr;
    try {
        // Only one alpha per pixel is kept, the colour being given when the image is drawn. The
        // source pixels are not needed after this call.
        image->m_alpha.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    image->m_width = width;
    image->m_height = height;
    // The two alphas are read as signed, so a ramp may begin below 0 or end above 255 and is
    // clamped per pixel.
    const int64_t black = static_cast<int32_t>(alphaBlack);
    const int64_t white = static_cast<int32_t>(alphaWhite);
    for (int32_t i = 0; i < height; ++i) {
        // The alphas are stored top row first, whatever the order of the source.
        const int32_t srcRow = (flags & kOsdImageBottomUp) ? height - 1 - i : i;
        const uint8_t* src = pixels + static_cast<int64_t>(srcRow) * rowStepBytes;
        uint8_t* dst = image->m_alpha.data() + static_cast<size_t>(i) * static_cast<size_t>(width);
        for (int32_t j = 0; j < width; ++j, src += 3) {
            int64_t g = (src[0] + src[1] + src[2]) / 3;
            if (flags & kOsdImageInvert)
                g = 255 - g;
            // Grey 0 maps to the first alpha and 255 to the second: with 0 and 128, a grey of 200
            // gives 100.
            const int64_t a = std::clamp<int64_t>(black + (white - black) * g / 255, 0, 255);
            dst[(flags & kOsdImageMirror) ? width - 1 - j : j] = static_cast<uint8_t>(a);
        }
    }
    image->m_surface = m_surface.get();
    try {
        // The image joins the list before its unique_ptr lets go, so a failed append deletes it.
        // After that the list owns it and the caller holds a handle.
        appendWithStep(m_images, image.get(), m_imageGrowth);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return image.release();
}

// Checks an uncompressed DIB of 1, 4, 8 or 24 bits against the size of its block, brings palette
// pictures to 24 bits and leaves the rest to addImage. The block may start with the file header or
// directly with the info header.
COsdImage* COsdCanvas::addDib(bool startsAtInfoHeader, const uint8_t* block, size_t sizeBytes, uint32_t flags,
                              uint32_t alphaBlack, uint32_t alphaWhite)
{
    if (!block)
        return nullptr;
    size_t pos = 0;
    if (!startsAtInfoHeader) {
        if (sizeBytes < kFileHeaderBytes)
            return nullptr;
        pos = kFileHeaderBytes;
    }
    // pos is at most sizeBytes at each of these subtractions, so the unsigned difference cannot
    // wrap.
    if (sizeBytes - pos < kInfoHeaderBytes)
        return nullptr;
    const uint8_t* info = block + pos;
    const uint32_t infoBytes = static_cast<uint32_t>(readI32(info));
    const int32_t width = readI32(info + 4);
    const int32_t rawHeight = readI32(info + 8);
    const int32_t bits = readU16(info + 14);
    const int32_t compression = readI32(info + 16);
    if (infoBytes < kInfoHeaderBytes || infoBytes > sizeBytes - pos)
        return nullptr;
    if (compression != kBiRgb)
        return nullptr;
    // INT32_MIN is refused because the negation below would overflow.
    if (rawHeight == INT32_MIN || width <= 0 || rawHeight == 0)
        return nullptr;
    const int32_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (static_cast<int64_t>(width) * height > kMaxImagePixels)
        return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return nullptr;
    // The block must hold the full palette for its depth: 8 bits mean 256 entries and 1024 bytes.
    const size_t paletteEntries = bits == 24 ? 0 : size_t{1} << bits;
    const size_t paletteBytes = paletteEntries * 4;
    pos += infoBytes;
    if (paletteBytes > sizeBytes - pos)
        return nullptr;
    const uint8_t* palette = block + pos;
    pos += paletteBytes;
    // Rows are padded to four bytes. A width of 5 takes 15 bytes at 24 bits, padded to 16; at 4
    // bits it takes 3, padded to 4.
    const int64_t step = (3 * static_cast<int64_t>(width) + 3) / 4 * 4;
    const int64_t srcStep = (static_cast<int64_t>(bits) * width + 7) / 8;
    const int64_t srcStepAligned = (srcStep + 3) / 4 * 4;
    // The last row needs only its own bytes, not its padding.
    const int64_t rowsBytes = srcStepAligned * (height - 1) + srcStep;
    if (rowsBytes > static_cast<int64_t>(sizeBytes - pos))
        return nullptr;
    const uint8_t* rows = block + pos;
    // A positive height means the rows are stored bottom row first, so the caller's flag is turned
    // over and not just set: a caller who also asks for bottom-up gets the picture upside down.
    const uint32_t imageFlags = rawHeight > 0 ? flags ^ kOsdImageBottomUp : flags;
    if (bits == 24) {
        return addImage(rows, width, height, static_cast<int32_t>(step), imageFlags, alphaBlack, alphaWhite);
    }
    std::vector<uint8_t> expanded;
    try {
        expanded.resize(static_cast<size_t>(step * height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const uint32_t indexMask = (1u << bits) - 1;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* src = rows + srcStepAligned * i;
        uint8_t* dst = expanded.data() + step * i;
        for (int32_t j = 0; j < width; ++j) {
            const int64_t bitPos = static_cast<int64_t>(j) * bits;
            // Pixels are packed from the high bits down. At 4 bits pixel 0 is shifted by 4 and
            // pixel 1 by 0; at 1 bit pixel 10 lies in byte 1, shifted by 5. The mask keeps the
            // index inside the palette checked above.
            const uint32_t index = (src[bitPos / 8] >> (8 - bits - bitPos % 8)) & indexMask;
            const uint8_t* entry = palette + index * 4; // blue, green, red, unused
            dst[3 * j] = entry[0];
            dst[3 * j + 1] = entry[1];
            dst[3 * j + 2] = entry[2];
        }
    }
    // The expanded rows may go when this returns, as addImage keeps only the alphas it works out.
    return addImage(expanded.data(), width, height, static_cast<int32_t>(step), imageFlags, alphaBlack,
                    alphaWhite);
}

// Blends the given colour through the image's stored alphas with its top left at x, y. Pixels of
// alpha 0 are passed over, and an image not in the list draws nothing.
void COsdCanvas::drawImage(COsdImage* image, int32_t x, int32_t y, uint32_t colour)
{
    if (!m_surface || !image || std::find(m_images.begin(), m_images.end(), image) == m_images.end())
        return;
    const uint8_t* a = image->m_alpha.data();
    for (int32_t i = 0; i < image->m_height; ++i)
        for (int32_t j = 0; j < image->m_width; ++j, ++a)
            if (*a > 0)
                m_surface->blendPixel(x + j, y + i, colour, *a);
}

// A width of 0 means the image is not in the list, since addImage refuses empty pictures.
int32_t COsdCanvas::imageWidth(const COsdImage* image) const
{
    return image && std::find(m_images.begin(), m_images.end(), image) != m_images.end() ? image->m_width : 0;
}

int32_t COsdCanvas::imageHeight(const COsdImage* image) const
{
    return image && std::find(m_images.begin(), m_images.end(), image) != m_images.end() ? image->m_height : 0;
}

} // namespace ox
