// The drawing canvas: text in bitmap fonts, frames, fills, translucent boxes,
// gradients and alpha-mask pictures drawn into picture memory that belongs to
// the owner (RGB pictures, locked surfaces, decoded YUV pictures). A canvas
// is used by one thread at a time and has no lock of its own.
//
// Coordinates are pixels, origin top-left; colours 0x00RRGGBB; alpha 0
// (transparent) to 255 (opaque). Texts are UTF-8; each character is drawn
// with its Windows-1252 glyph ("?" outside that code page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "render/picture/OsdSurface.h"

namespace ox {

struct OsdRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const OsdRect&) const = default;
};

// Text flags.
enum : uint32_t {
    kOsdTextCentreV = 1,  // centre vertically on y
    kOsdTextCentreH = 2,  // centre horizontally on x
    kOsdTextFixed = 4,    // fixed pitch: largest advance x the font's factor
    kOsdTextHard = 8,     // 4-bit glyphs opaque where coverage > 7, else omitted
};

// Picture flags of addImage and addDib.
enum : uint32_t {
    kOsdImageBottomUp = 1, // the source rows run bottom to top
    kOsdImageMirror = 2,   // mirror each row
    kOsdImageInvert = 4,   // invert the grey level
};

// Font resource layout.
constexpr size_t kOsdFontHeaderBytes = 20;
constexpr size_t kOsdGlyphRecordBytes = 20;
constexpr size_t kOsdGlyphCount = 256;
constexpr size_t kOsdFontGlyphsEnd = kOsdFontHeaderBytes + kOsdGlyphCount * kOsdGlyphRecordBytes; // 5140
constexpr int32_t kOsdFontBitsPerPixel = 4;
constexpr int32_t kOsdFontOneBitKind = -1;

struct OsdGlyph {
    int32_t width = 0;
    int32_t advance = 0;
    int32_t height = 0;
    int32_t top = 0;
    int32_t offset = 0; // bitmap offset counted from byte 20 of the block
};

// A bitmap font over a resource block.
class COsdFont {
public:
    ~COsdFont();
    COsdFont(const COsdFont&) = delete;
    COsdFont& operator=(const COsdFont&) = delete;

    const OsdGlyph& glyph(uint8_t code) const { return m_glyphs[code]; }
    int32_t lineHeight() const { return m_minTop + m_maxBottom; }
    int32_t maxAdvance() const { return m_maxAdvance; }
    int32_t maxWidth() const { return m_maxWidth; }
    int32_t maxBottom() const { return m_maxBottom; }
    int32_t minTop() const { return m_minTop; }
    bool alpha() const { return m_alpha != 0; }
    int32_t tabWidth() const { return m_tabWidth; }
    float pitchFactor() const { return m_pitchFactor; }
    // Width of one fixed-pitch cell.
    int32_t cellWidth() const;
    const int32_t* headerValues() const { return m_header; }

private:
    friend class COsdCanvas;
    COsdFont();

    int32_t m_header[3] = {0, 0, 0}; // offsets 4, 8, 12: kept, not used
    int32_t m_bitsPerPixel = 0;
    OsdGlyph m_glyphs[kOsdGlyphCount];
    const uint8_t* m_block = nullptr;
    size_t m_blockBytes = 0;
    int32_t m_maxBottom = 0;
    int32_t m_maxWidth = 0;
    int32_t m_minTop = 0;
    const uint8_t* m_ownedBlock = nullptr; // freed with delete[] when set
    int32_t m_tabWidth = 64;
    uint8_t m_alpha = 1;
    COsdSurface* m_surface = nullptr;
    int32_t m_maxAdvance = 0;
    float m_pitchFactor = 1.0f;
    // The 4-bit glyphs' coverages as bytes (0-255), a row of width bytes per
    // glyph row, then a byte per row, 1 when it covers any pixel; made when
    // the canvas first draws the glyph, on the thread that draws with the
    // canvas. m_coverageAt holds each glyph's start in m_coverage, -1 before.
    mutable std::vector<uint8_t> m_coverage;
    mutable int64_t m_coverageAt[kOsdGlyphCount];
};

// An alpha mask drawn in one colour.
class COsdImage {
public:
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    const uint8_t* alpha() const { return m_alpha.data(); }

private:
    friend class COsdCanvas;
    COsdImage() = default;
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint8_t> m_alpha; // width x height, top row first
    COsdSurface* m_surface = nullptr;
};

class COsdCanvas {
public:
    COsdCanvas();
    ~COsdCanvas();
    COsdCanvas(const COsdCanvas&) = delete;
    COsdCanvas& operator=(const COsdCanvas&) = delete;

    // Resets the lists' growth steps, then createSurface.
    bool create(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t format, uint32_t redMask,
                uint32_t greenMask, uint32_t blueMask, uint32_t bottomUp, int32_t alignmentBytes);
    // Replaces the surface (format 0-4) and binds every font and picture to
    // it. False for an unknown format or a refused mask; after a refused
    // mask the new surface stays.
    bool createSurface(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t format,
                       uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t bottomUp,
                       int32_t alignmentBytes);
    // Deletes the surface, every picture and every font.
    void clear();
    COsdSurface* surface() const { return m_surface.get(); }

    // Loads a font from a resource block of sizeBytes. Null when the block is
    // refused: bits per pixel other than 4, or glyph records or bitmaps that
    // reach past the block. With ownsBlock the block was made with new[] and
    // is freed with the font, or at once when the font is refused.
    COsdFont* addFont(const uint8_t* block, size_t sizeBytes, bool ownsBlock);
    void setFontTabWidth(COsdFont* font, int32_t tabWidthPx);
    void setFontPitch(COsdFont* font, float factor);
    bool hasFont(const COsdFont* font) const;

    void drawText(COsdFont* font, int32_t x, int32_t y, uint32_t flags, uint32_t colour, std::string_view text,
                  const OsdRect* clip = nullptr);
    // out = (0, 0, width, height); unchanged for an unknown font.
    void measureText(COsdFont* font, std::string_view text, OsdRect& out, uint32_t flags);
    // Lays the text out in words inside the rectangle's width and draws it;
    // out = the area used.
    void drawTextWrapped(OsdRect& out, COsdFont* font, const OsdRect& rect, std::string_view text, uint32_t colour,
                         bool shadow, uint32_t shadowColour);

    void fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
    void drawFrame(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
    void applyRect(const OsdRect& rect, uint32_t colour, uint32_t alpha);
    void fillGradient(const OsdRect& rect, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                      uint32_t bottomRight);
    // Pixels of 3 bytes (red first), rows packed.
    void drawRgbImage(const uint8_t* pixels, int32_t x, int32_t y, int32_t width, int32_t height);

    // A picture from 3-byte pixels (grey = their mean). The caller provides
    // height rows of rowStepBytes.
    COsdImage* addImage(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowStepBytes, uint32_t flags,
                        uint32_t alphaBlack, uint32_t alphaWhite);
    // A picture from an uncompressed 1, 4, 8 or 24-bit DIB of sizeBytes;
    // startsAtInfoHeader false: a 14-byte file header comes first. Null for a
    // compressed DIB and for one whose header, palette or rows reach past
    // the block.
    COsdImage* addDib(bool startsAtInfoHeader, const uint8_t* block, size_t sizeBytes, uint32_t flags,
                      uint32_t alphaBlack, uint32_t alphaWhite);
    void drawImage(COsdImage* image, int32_t x, int32_t y, uint32_t colour);
    int32_t imageWidth(const COsdImage* image) const;
    int32_t imageHeight(const COsdImage* image) const;

    size_t fontCount() const { return m_fonts.size(); }
    size_t imageCount() const { return m_images.size(); }

private:
    void measureBytes(const COsdFont& font, std::string_view bytes, OsdRect& out, uint32_t flags) const;
    void drawBytes(const COsdFont& font, int32_t x, int32_t y, uint32_t flags, uint32_t colour,
                   std::string_view bytes, const OsdRect* clip);
    void drawGlyph(const COsdFont& font, uint8_t code, int32_t x, int32_t y, uint32_t colour, bool hard,
                   const OsdRect* clip);
    // The coverages of a 4-bit glyph, made on its first use (null when
    // they cannot be made). Making another glyph's may move them.
    static const uint8_t* glyphCoverage(const COsdFont& font, uint8_t code);
    // A glyph of a line and its pen position.
    struct PlacedGlyph {
        uint8_t code;
        int32_t x;
    };
    // Blends the soft-edged glyphs of one line at pen row y a row at a time
    // over the whole line; false (nothing drawn) when a pixel is covered by
    // two of them or the line is too large for that.
    bool drawLineRows(const COsdFont& font, const std::vector<PlacedGlyph>& glyphs, int32_t y, uint32_t colour);

    std::unique_ptr<COsdSurface> m_surface;
    std::vector<PlacedGlyph> m_line;  // drawBytes' glyphs of one line
    std::vector<uint8_t> m_lineRows;  // drawLineRows' coverages of the line's rows
    std::vector<uint8_t> m_rowCovered; // and whether each row has any
    std::vector<COsdFont*> m_fonts;   // owned
    std::vector<COsdImage*> m_images; // owned
    size_t m_fontGrowth = 10;
    size_t m_imageGrowth = 10;
};

} // namespace ox
