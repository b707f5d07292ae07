// CInfoOverlay: writes the picture information of a split into its picture:
// camera and title, date and time, info text, caller texts, picture-type
// markers or "Bild veraendert", text boxes and a banner, two icons, the
// "Rec"/"Ren" lines and the region masks the picture carries. What is drawn
// is chosen per picture by a style (0-5). Used on the thread that draws its
// owner's picture, under the owner's locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/picture/RegionRaster.h"

class CPictureInfo;

namespace ox {

class CCodec;
class COsdCanvas;
class COsdFont;
class COsdImage;
class CPictureOutput;
struct OsdRect;

enum InfoItemKind : int32_t { kInfoText = 0, kInfoBox = 1 };
enum InfoAnchor : int32_t { kAnchorTopLeft = 0, kAnchorTopRight = 1, kAnchorBottomLeft = 2, kAnchorBottomRight = 3 };
enum InfoUnit : int32_t { kUnitPixels = 0, kUnitLines = 1, kUnitPercent = 2 };

// Text sources.
enum InfoSource : int32_t {
    kSourceNone = 0,
    kSourceCamera = 1,  // the split's title, else "%02d: %s" of camera + 1 and name
    kSourceTime = 2,    // date and time
    kSourceInfo = 3,    // info text
    kSourceText4 = 4,   // caller texts
    kSourceText5 = 5,
    kSourceMarkers = 6, // "Bild veraendert" or "[A]", "[P]", "[E]"
};

// Style flags.
enum : uint32_t {
    kStyleShadow = 1,  // text drawn first 2 pixels right and down in the box colour
    kStyleTextBox = 2, // a box behind each text
    kStyleNoBanner = 4,
};

struct InfoPos {
    int32_t unit = kUnitPixels;
    int32_t value = 0;
};

struct InfoItem {
    int32_t kind = kInfoText;
    int32_t source = kSourceNone;
    uint8_t fixedPitch = 0;
    int32_t anchor = kAnchorTopLeft;
    InfoPos x, y, offsetX, offsetY;
    // Second corner of a box.
    int32_t anchor2 = kAnchorTopLeft;
    InfoPos x2, y2;
};

struct InfoStyle {
    const InfoItem* items = nullptr;
    int32_t itemCount = 0;
    COsdFont* font = nullptr;
    uint32_t textColour = 0;
    uint32_t boxColour = 0;
    uint32_t flags = 0;
    int32_t margin = 0;
};

constexpr int kInfoStyleCount = 6;
constexpr int kInfoTableACount = 6;
constexpr int kInfoTableBCount = 7;
constexpr uint32_t kInfoTextBoxAlpha = 128;
constexpr uint32_t kInfoBannerAlpha = 150;
constexpr float kInfoFixedPitch = 0.55f;

// The picture handed to showPicture: 32-bit pixels.
struct OverlayPicture {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowLengthPx = 0;
    uint32_t flags = 0; // kPictureScaled, kPictureUpsideDown
};

enum : uint32_t {
    kPictureScaled = 1,
    kPictureUpsideDown = 2,
};

// A 32-bit picture that drawStyleGdi draws into, with the background colour
// an opaque text gets when the style has no box colour of its own.
struct GdiTarget {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitchBytes = 0;
    uint32_t backgroundColour = 0xFFFFFF;
};

// Where placed text or boxes went (for tests and the owner).
struct InfoPlaced {
    int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

class CInfoOverlay {
public:
    CInfoOverlay();
    ~CInfoOverlay();
    CInfoOverlay(const CInfoOverlay&) = delete;
    CInfoOverlay& operator=(const CInfoOverlay&) = delete;

    bool init(COsdCanvas* canvas);
    void setLineFont(int style, COsdFont* font);
    void setStyleColours(int style, uint32_t textColour, uint32_t boxColour);
    uint32_t textColour(int style) const;
    uint32_t boxColour(int style) const;
    void setIcon(int index, COsdImage* picture, uint32_t colour);
    void setRenRec(bool show, float rec, float ren);
    void setMirror(bool flag) { m_mirror = flag ? 1 : 0; }
    // The font drawStyleGdi writes with (the program's "ARIAL10"); without
    // one it takes the style's font.
    void setGdiFont(COsdFont* font) { m_gdiFont = font; }

    // Draws one style into the canvas, which is bound to a picture of
    // width x height. No text covers another: a text that would moves a line
    // away from its edge, and one wider than the picture is cut to fit.
    void drawStyle(int32_t width, int32_t height, CPictureInfo& info, int style, CPictureOutput* output,
                   std::string_view text4, std::string_view text5, bool hardEdges, bool erase, uint32_t eraseColour,
                   bool drawTexts);
    // The same items in the alignment of the window's text drawing, inside
    // the rectangle (right and bottom exclusive) of a 32-bit picture.
    void drawStyleGdi(GdiTarget& target, const OsdRect& rect, CPictureInfo& info, int style,
                      std::string_view text4, std::string_view text5, bool opaque, bool drawTexts);
    // The icons of the mask's bits 0 and 1, stacked at x 5 and centred on a
    // picture of that height, into the canvas.
    void drawIcons(uint32_t iconMask, int32_t height);
    // Draws the picture's rectangle list as frames into the canvas.
    void drawRectangles(const CPictureInfo& info, int32_t width, int32_t height, uint32_t colour);
    // Writes a 32-bit picture with all overlays into the output and presents
    // it. maxWidth is the widest picture shown at full size.
    void showPicture(const OverlayPicture& picture, int style, std::string_view text4, std::string_view text5,
                     uint32_t iconMask, CPictureOutput* output, CCodec* codec, CPictureInfo& info, int32_t maxWidth,
                     bool region1, bool region2, bool drawOverlay);

    // The text a source gives for a picture.
    std::string sourceText(int source, CPictureInfo& info, CPictureOutput* output, std::string_view text4,
                           std::string_view text5, bool gdi) const;
    // Places a w x h rectangle by an item's anchor, position and offset on a
    // picture of width x height with line height h.
    static InfoPlaced place(const InfoItem& item, int32_t w, int32_t h, int32_t width, int32_t height,
                            int32_t lineHeight, int32_t inset);
    // The inset from "CVBSInsertions" (0 without the option).
    static int32_t inset();
    const InfoStyle& style(int i) const { return m_styles[i]; }
    // The rectangles of the texts the last drawStyle placed, in item order.
    const std::vector<InfoPlaced>& placedTexts() const { return m_placed; }
    bool renRecPending() const { return m_showRenRec != 0; }
    CRegionRaster& regions() { return m_regions; }

private:
    static InfoPlaced placeBox(const InfoItem& item, int32_t width, int32_t height, int32_t lineHeight,
                               int32_t inset);
    void drawGdiItems(GdiTarget& target, const OsdRect& rect, CPictureInfo& info, const InfoStyle& s, COsdFont* font,
                      std::string_view text4, std::string_view text5, bool opaque, bool drawTexts);
    void drawRenRec(int32_t height);
    bool bindCanvas(uint8_t* pixels, int32_t width, int32_t height, int32_t pitchBytes, bool bottomUp);

    InfoStyle m_styles[kInfoStyleCount];
    std::vector<InfoItem> m_tableA;
    std::vector<InfoItem> m_tableB;
    COsdCanvas* m_canvas = nullptr;
    std::vector<InfoPlaced> m_placed;
    COsdImage* m_icons[2] = {nullptr, nullptr};
    uint32_t m_iconColours[2] = {0, 0};
    float m_rec = 0.0f;
    float m_ren = 0.0f;
    uint8_t m_showRenRec = 0;
    uint8_t m_mirror = 0;
    COsdFont* m_gdiFont = nullptr;
    CRegionRaster m_regions;
};

} // namespace ox
