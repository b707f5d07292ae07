/*
 * Lays camera name, time, info line and markers over a picture, together with icons, object
 * regions and two timing figures. init() builds two item tables and the styles that point into
 * them, so it has to run before fonts and colours are set. showPicture() copies or scales the
 * picture into the output buffer, draws the regions straight into it, binds the canvas to the same
 * buffer for icons and texts, and then presents it. drawStyle() turns table items into pixel
 * places and keeps its texts from covering one another. drawStyleGdi() draws the same tables with
 * a simpler layout into a caller's bitmap, borrowing the canvas for the call.
 */
#include "render/codec/InfoOverlay.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "codecs/output/OutputSwitches.h"
#include "core/text/OptionParser.h"
#include "core/data/PixelConvert.h"
#include "core/text/TranslationTable.h"
#include "render/codec/Codec.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/PictureOutput.h"
#include "tracks/records/PictureInfo.h"

namespace ox {

namespace {

constexpr InfoPos px(int32_t v)
{
    return InfoPos{kUnitPixels, v};
}
// A position in text lines gets its pixel size only in resolve(), with the line height of the font
// in use, so the tables hold for fonts of different sizes.
constexpr InfoPos lines(int32_t v)
{
    return InfoPos{kUnitLines, v};
}

// The offset is added to the position and points the same way, away from the anchored edge. The
// separate pair allows a mix of units, such as one line plus two pixels.
InfoItem text(int32_t source, bool fixed, int32_t anchor, InfoPos x, InfoPos y, InfoPos ox, InfoPos oy)
{
    InfoItem item;
    item.kind = kInfoText;
    item.source = source;
    item.fixedPitch = fixed ? 1 : 0;
    item.anchor = anchor;
    item.x = x;
    item.y = y;
    item.offsetX = ox;
    item.offsetY = oy;
    return item;
}

// Items of styles 1 and 2.
std::vector<InfoItem> tableA()
{
    // Order is priority: drawStyle() places the items in this sequence, and a later text gives way
    // to an earlier one. The two extra pixels of the second rows keep them one pixel clear of the
    // first rows, which start one pixel from the edge.
    return {
        text(kSourceCamera, false, kAnchorBottomLeft, px(1), px(1), px(0), px(0)),
        text(kSourceTime, true, kAnchorBottomRight, px(1), px(1), px(0), px(0)),
        text(kSourceText4, false, kAnchorTopLeft, px(1), px(1), px(0), px(0)),
        text(kSourceText5, false, kAnchorTopRight, px(1), px(1), px(0), px(0)),
        text(kSourceInfo, false, kAnchorBottomLeft, px(1), lines(1), px(0), px(2)),
        text(kSourceMarkers, false, kAnchorTopLeft, px(1), lines(1), px(0), px(2)),
    };
}

// Items of styles 3, 4 and 5: a banner three lines high and the texts on it.
std::vector<InfoItem> tableB()
{
    InfoItem banner;
    banner.kind = kInfoBox;
    banner.anchor = kAnchorTopLeft;
    banner.x = px(1);
    banner.y = px(1);
    banner.offsetX = px(0);
    banner.offsetY = lines(0);
    banner.anchor2 = kAnchorTopRight;
    banner.x2 = px(1);
    banner.y2 = lines(3);
    // The banner comes first so that the texts are drawn over it. The growing offsets leave one
    // pixel between rows: with a line height of 20 and no inset, the tops are 1, 22, 43 and 64.
    // Without them the rows would overlap by a pixel and drawStyle() would push the later one a
    // full line away.
    return {
        banner,
        text(kSourceCamera, false, kAnchorTopLeft, px(1), lines(1), px(0), px(2)),
        text(kSourceTime, true, kAnchorTopRight, px(1), lines(1), px(0), px(2)),
        text(kSourceText4, false, kAnchorTopLeft, px(1), px(1), px(0), px(0)),
        text(kSourceText5, false, kAnchorTopRight, px(1), px(1), px(0), px(0)),
        text(kSourceInfo, false, kAnchorTopLeft, px(1), lines(2), px(0), px(3)),
        text(kSourceMarkers, false, kAnchorTopLeft, px(1), lines(3), px(0), px(4)),
    };
}

// Percentages refer to the width for x and to the height for y, rounded towards zero: 25 percent
// of 719 is 179. The products are 64-bit so that large values cannot overflow before clampInt()
// narrows them.
int64_t resolve(const InfoPos& p, bool isX, int32_t width, int32_t height, int32_t lineHeight)
{
    switch (p.unit) {
    case kUnitLines: return int64_t{p.value} * lineHeight;
    case kUnitPercent: return int64_t{p.value} * (isX ? width : height) / 100;
    default: return p.value;
    }
}

// Half the 32-bit range leaves headroom, so that margins and line steps added to a clamped
// coordinate later do not overflow.
int32_t clampInt(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

// The inclusive rectangle of an exclusive one grown by margin.
OsdRect grown(const InfoPlaced& r, int32_t margin)
{
    // Placed rectangles exclude their right and bottom edge, whereas the canvas calls take
    // inclusive ones. A span of 10 to 20 becomes 10 to 19 with margin 0, and 9 to 20 with margin
    // 1.
    return OsdRect{r.left - margin, r.top - margin, r.right - 1 + margin, r.bottom - 1 + margin};
}

bool validStyle(int style)
{
    // Style 0 counts as valid for fonts and colours, but it has no items and the drawing methods
    // accept 1 to 5 only.
    return style >= 0 && style < kInfoStyleCount;
}

bool overlaps(const InfoPlaced& a, const InfoPlaced& b)
{
    // Both rectangles exclude their right and bottom edges, so rectangles that merely touch do not
    // overlap.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The text without its last character (a whole UTF-8 sequence).
void dropLastCharacter(std::string& t)
{
    // Continuation bytes have the form 10xxxxxx. They go first and the lead byte follows below, so
    // a two-byte character such as C3 A9 disappears whole and no broken sequence is left to
    // measure or draw.
    while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80)
        t.pop_back();
    if (!t.empty())
        t.pop_back();
}

} // namespace

CInfoOverlay::CInfoOverlay() = default;

CInfoOverlay::~CInfoOverlay() = default;

// Resets every style, fonts and colours included, so setLineFont() and setStyleColours() must be
// called after it. The canvas pointer is kept even when building the tables fails.
bool CInfoOverlay::init(COsdCanvas* canvas)
{
    m_tableA.clear();
    m_tableB.clear();
    for (InfoStyle& s : m_styles)
        s = InfoStyle{};
    m_canvas = canvas;
    try {
        // The styles were reset above, so when memory runs out none of them points into a table
        // that is cleared again.
        m_tableA = tableA();
        m_tableB = tableB();
    } catch (const std::bad_alloc&) {
        m_tableA.clear();
        m_tableB.clear();
        return false;
    }
    struct Built {
        const std::vector<InfoItem>* table;
        uint32_t text, box, flags;
        int32_t margin;
    };
    // Columns are item table, text colour, box colour, flags and margin. The box colour also
    // serves as the colour of the shadow and the banner. Styles 4 and 5 reuse the banner layout of
    // style 3 but leave the banner itself out.
    const Built built[kInfoStyleCount] = {
        {nullptr, 0, 0, 0, 0},
        {&m_tableA, 0xFFE000, 0, kStyleTextBox, 0},
        {&m_tableA, 0xFFFFFF, 0, kStyleShadow, 0},
        {&m_tableB, 0x60F060, 0, 0, 1},
        {&m_tableB, 0xFFE000, 0, kStyleTextBox | kStyleNoBanner, 0},
        {&m_tableB, 0xFFFFFF, 0, kStyleShadow | kStyleNoBanner, 0},
    };
    for (int i = 0; i < kInfoStyleCount; ++i) {
        InfoStyle& s = m_styles[i];
        // The styles hold plain pointers into the table vectors. A table that grows or is
        // reassigned after this point would leave them dangling.
        s.items = built[i].table ? built[i].table->data() : nullptr;
        s.itemCount = built[i].table ? static_cast<int32_t>(built[i].table->size()) : 0;
        s.textColour = built[i].text;
        s.boxColour = built[i].box;
        s.flags = built[i].flags;
        s.margin = built[i].margin;
    }
    return true;
}

// A style without a font draws nothing. The font of style 1 is also the one drawRenRec() uses,
// whatever style the picture has.
void CInfoOverlay::setLineFont(int style, COsdFont* font)
{
    if (validStyle(style))
        m_styles[style].font = font;
}

// The second colour is used for text boxes, the banner and the text shadow alike, depending on the
// flags of the style.
void CInfoOverlay::setStyleColours(int style, uint32_t text, uint32_t box)
{
    if (!validStyle(style))
        return;
    m_styles[style].textColour = text;
    m_styles[style].boxColour = box;
}

uint32_t CInfoOverlay::textColour(int style) const
{
    return validStyle(style) ? m_styles[style].textColour : 0;
}

uint32_t CInfoOverlay::boxColour(int style) const
{
    return validStyle(style) ? m_styles[style].boxColour : 0;
}

// The index is also the bit number in the icon mask: icon 0 is shown by mask bit 1, icon 1 by mask
// bit 2.
void CInfoOverlay::setIcon(int index, COsdImage* picture, uint32_t colour)
{
    if (index < 0 || index > 1)
        return;
    m_icons[index] = picture;
    m_iconColours[index] = colour;
}

// A request for one showing: drawRenRec() clears the flag, so the figures must be set again for
// each picture that is to carry them.
void CInfoOverlay::setRenRec(bool show, float rec, float ren)
{
    m_showRenRec = show ? 1 : 0;
    m_rec = rec;
    m_ren = ren;
}

// Extra distance from all four edges, read anew for each drawStyle() call so that a changed switch
// takes effect with the next picture.
int32_t CInfoOverlay::inset()
{
    return OutputSwitchOn(OutputSwitch::CvbsInsertions) ? CvbsInsertionCount() : 0;
}

// Returns where an item of size w by h goes, measured from the edges its anchor names. In a 720 by
// 576 picture with no inset, a text of 100 by 20 at the bottom right with x and y of 1 spans 619
// to 719 and 555 to 575. The inset m moves it further inwards from either side.
InfoPlaced CInfoOverlay::place(const InfoItem& item, int32_t w, int32_t h, int32_t width, int32_t height,
                               int32_t lineHeight, int32_t m)
{
    const int64_t x0 = resolve(item.x, true, width, height, lineHeight);
    const int64_t y0 = resolve(item.y, false, width, height, lineHeight);
    const int64_t x1 = resolve(item.offsetX, true, width, height, lineHeight);
    const int64_t y1 = resolve(item.offsetY, false, width, height, lineHeight);
    const bool right = item.anchor == kAnchorTopRight || item.anchor == kAnchorBottomRight;
    const bool bottom = item.anchor == kAnchorBottomLeft || item.anchor == kAnchorBottomRight;
    const int64_t dx = right ? (width - x0 - w) - x1 - m : x0 + x1 + m;
    const int64_t dy = bottom ? (height - y0 - h) - y1 - m : y0 + y1 + m;
    return InfoPlaced{clampInt(dx), clampInt(dy), clampInt(dx + w), clampInt(dy + h)};
}

// With size 0 each corner shrinks to a point, so place() can serve for both. Taking minimum and
// maximum makes the order of the corners irrelevant.
InfoPlaced CInfoOverlay::placeBox(const InfoItem& item, int32_t width, int32_t height, int32_t lineHeight, int32_t m)
{
    // The box spans from its own place to the place of its second corner.
    const InfoPlaced first = place(item, 0, 0, width, height, lineHeight, m);
    InfoItem corner;
    corner.anchor = item.anchor2;
    corner.x = item.x2;
    corner.y = item.y2;
    const InfoPlaced second = place(corner, 0, 0, width, height, lineHeight, m);
    return InfoPlaced{std::min(first.left, second.left), std::min(first.top, second.top),
                      std::max(first.left, second.left), std::max(first.top, second.top)};
}

// An empty result tells both callers to skip the item, so no box or background is drawn for it
// either.
std::string CInfoOverlay::sourceText(int source, CPictureInfo& info, CPictureOutput* output, std::string_view text4,
                                     std::string_view text5, bool gdi) const
{
    switch (source) {
    // A title set on the output replaces number and name together, and an empty title hides the
    // item. Camera numbers count from 0 and are shown from 1, so number 4 gives "05: " before the
    // name.
    case kSourceCamera: {
        if (output && output->titleSet)
            return output->titleText.str();
        char line[64];
        std::snprintf(line, sizeof line, "%02d: ", info.cameraNumber + 1);
        return line + info.cameraName;
    }
    case kSourceTime: return info.getTimeText();
    case kSourceInfo: return info.infoLine;
    case kSourceText4: return std::string(text4);
    case kSourceText5: return std::string(text5);
    // The notice of a modified picture takes precedence over the type markers and is the one
    // marker text the GDI path shows. Otherwise the bits add up: type 5 gives "[A][E]".
    case kSourceMarkers: {
        if (info.isModified(0))
            return Translate("Bild veraendert");
        if (gdi)
            return {};
        std::string markers;
        if (info.pictureType & 1)
            markers += "[A]";
        if (info.pictureType & 2)
            markers += "[P]";
        if (info.pictureType & 4)
            markers += "[E]";
        return markers;
    }
    default: return {};
    }
}

// Draws one style onto the canvas as it is currently bound; width and height must be those of the
// bound picture. Without drawTexts the layout still runs, so that the places of the texts can be
// erased.
void CInfoOverlay::drawStyle(int32_t width, int32_t height, CPictureInfo& info, int style, CPictureOutput* output,
                             std::string_view text4, std::string_view text5, bool hardEdges, bool erase,
                             uint32_t eraseColour, bool drawTexts)
{
    if (style < 1 || style > 5 || !m_canvas)
        return;
    const InfoStyle& s = m_styles[style];
    if (!s.font || !m_canvas->hasFont(s.font) || !s.items)
        return;
    // The measured height of a blank is the line height for all positions in lines and for the
    // steps that resolve overlaps.
    OsdRect space;
    m_canvas->measureText(s.font, " ", space, 0);
    const int32_t h = space.bottom;
    const int32_t m = inset();
    // Overlaps are judged among the texts of this call only. The banner is never entered in the
    // list, otherwise the texts meant to lie on it would be pushed off.
    m_placed.clear();

    for (int32_t i = 0; i < s.itemCount; ++i) {
        const InfoItem& item = s.items[i];
        if (item.kind == kInfoBox) {
            if (s.flags & kStyleNoBanner)
                continue;
            const InfoPlaced b = placeBox(item, width, height, h, m);
            if (b.right <= b.left || b.bottom <= b.top)
                continue;
            // Hard edges ask for a solid fill; otherwise the box is blended into the picture with
            // the banner's alpha.
            if (hardEdges)
                m_canvas->fillRect(b.left, b.top, b.right - 1, b.bottom - 1, s.boxColour);
            else
                m_canvas->applyRect(grown(b, 0), s.boxColour, kInfoBannerAlpha);
            continue;
        }
        if (item.source == kSourceCamera && output && output->titleChanged) {
            output->titleChanged = 0;
            OsdRect xy;
            m_canvas->measureText(s.font, "Xy", xy, 0);
            const OsdRect area = grown(place(item, xy.right, xy.bottom, width, height, h, m), s.margin);
            m_canvas->fillRect(area.left, area.top, area.right, area.bottom, eraseColour);
        }
        std::string t = sourceText(item.source, info, output, text4, text5, false);
        if (t.empty())
            continue;
        uint32_t flags = hardEdges ? uint32_t{kOsdTextHard} : 0u;
        // The pitch has to be set before measuring, and the same flags go to measuring and
        // drawing, or the measured width would not match the drawn text.
        if (item.fixedPitch) {
            flags |= kOsdTextFixed;
            m_canvas->setFontPitch(s.font, kInfoFixedPitch);
        }
        OsdRect size;
        m_canvas->measureText(s.font, t, size, flags);
        // A text wider than a small picture breaks at its double blank (the
        // date over the time), then keeps the characters that fit.
        const int32_t shadow = (s.flags & kStyleShadow) ? 2 : 0;
        // Width left after the inset, the style's margin and one pixel on both sides, and the two
        // pixels of a shadow. A 352 pixel picture with a shadow and neither inset nor margin
        // leaves 348.
        const int32_t room = width - 2 * (m + s.margin + 1) - shadow;
        // Only the first double blank is turned into a line break, and all blanks there are
        // swallowed: "DATE  TIME" becomes two lines. A text that begins with the blanks is left
        // alone, as its first line would be empty.
        if (const size_t gap = t.find("  "); size.right > room && gap != std::string::npos && gap > 0) {
            const size_t next = t.find_first_not_of(' ', gap);
            if (next != std::string::npos) {
                t = t.substr(0, gap) + '\n' + t.substr(next);
                m_canvas->measureText(s.font, t, size, flags);
            }
        }
        // Measures again after every character, since widths differ. When there is no room at all
        // the text runs empty, which ends the loop, and the item is skipped.
        while (size.right > room && !t.empty()) {
            dropLastCharacter(t);
            m_canvas->measureText(s.font, t, size, flags);
        }
        if (t.empty())
            continue;
        // A text that would cover one placed before moves a line at a time
        // away from its edge; with no free line left it is not drawn.
        InfoPlaced at = place(item, size.right, size.bottom, width, height, h, m);
        const bool bottom = item.anchor == kAnchorBottomLeft || item.anchor == kAnchorBottomRight;
        auto covered = [&](const InfoPlaced& r) {
            return std::any_of(m_placed.begin(), m_placed.end(), [&](const InfoPlaced& p) { return overlaps(p, r); });
        };
        bool free = true;
        // Top items move down, bottom items up. With a line height of 20, a covered text at 1 to
        // 21 tries 21 to 41 next. A line height of 0 would never free the place, hence the second
        // condition. The picture limits are tested only after a move, so a text that covers
        // nothing stays where it was placed.
        while (covered(at) && h > 0) {
            const int32_t step = bottom ? -h : h;
            at.top += step;
            at.bottom += step;
            if (at.top < 0 || at.bottom > height) {
                free = false;
                break;
            }
        }
        if (!free)
            continue;
        m_placed.push_back(at);
        const OsdRect box = grown(at, s.margin);
        // A text box hides whatever was there, so erasing separately is needed only for styles
        // without one, or when the texts are being removed and the whole box has to take the erase
        // colour.
        if ((s.flags & kStyleTextBox) && (drawTexts || !erase)) {
            if (hardEdges)
                m_canvas->fillRect(box.left, box.top, box.right, box.bottom, s.boxColour);
            else
                m_canvas->applyRect(box, s.boxColour, kInfoTextBoxAlpha);
        } else if (erase) {
            m_canvas->fillRect(box.left, box.top, box.right, box.bottom, eraseColour);
        }
        if (drawTexts) {
            // The shadow is drawn first so that the text lies on top. Its shift of two pixels is
            // the amount set aside when the available width was worked out.
            if (s.flags & kStyleShadow)
                m_canvas->drawText(s.font, at.left + 2, at.top + 2, flags, s.boxColour, t);
            m_canvas->drawText(s.font, at.left, at.top, flags, s.textColour, t);
        }
    }
}

// Points the canvas at a caller's 32-bit pixels, which must stay valid for as long as the canvas
// draws into them. False means there is no canvas, no usable picture or no surface, and nothing
// should be drawn.
bool CInfoOverlay::bindCanvas(uint8_t* pixels, int32_t width, int32_t height, int32_t pitchBytes, bool bottomUp)
{
    if (!m_canvas || !pixels || width <= 0 || height <= 0)
        return false;
    COsdSurface* surface = m_canvas->surface();
    // A 32-bit surface is reused and merely pointed at the new pixels, so creating one is the
    // exception and not a cost of every picture.
    if (!surface || surface->formatId() != kOsdFormat32) {
        if (!m_canvas->createSurface(width, height, width, pixels, kOsdFormat32, 0xFF0000, 0x00FF00, 0x0000FF, 0, 4))
            return false;
        surface = m_canvas->surface();
    }
    surface->setBufferPitch(width, height, pixels, pitchBytes);
    surface->bottomUp = bottomUp ? 1 : 0;
    return true;
}

// A GDI font, where present, takes the place of the style's font, but the style must still have a
// font of its own to count as usable.
void CInfoOverlay::drawStyleGdi(GdiTarget& target, const OsdRect& rect, CPictureInfo& info, int style,
                                std::string_view text4, std::string_view text5, bool opaque, bool drawTexts)
{
    if (style < 1 || style > 5 || !m_canvas)
        return;
    const InfoStyle& s = m_styles[style];
    COsdFont* font = m_gdiFont ? m_gdiFont : s.font;
    if (!s.font || !font || !m_canvas->hasFont(font) || !s.items)
        return;
    // The canvas draws into the target for this call and is bound back to
    // its own picture afterwards.
    COsdSurface* own = m_canvas->surface();
    struct Binding {
        int32_t width, height, pitch;
        void* buffer;
        uint8_t bottomUp;
    };
    // Taken before bindCanvas(), which overwrites these values in the surface when it reuses it.
    const Binding kept = own ? Binding{own->width(), own->height(), own->pitch(), own->buffer(), own->bottomUp}
                             : Binding{0, 0, 0, nullptr, 0};
    if (!bindCanvas(target.pixels, target.width, target.height, target.pitchBytes, false))
        return;
    drawGdiItems(target, rect, info, s, font, text4, text5, opaque, drawTexts);
    // bindCanvas() may have put a new surface in place of the old one. The old pointer is then
    // only compared, not followed.
    if (own && m_canvas->surface() == own) {
        own->setBufferPitch(kept.width, kept.height, kept.buffer, kept.pitch);
        own->bottomUp = kept.bottomUp;
    }
}

// Layout by corner and whole lines only: horizontal positions, offsets and the overlap search of
// drawStyle() play no part here.
void CInfoOverlay::drawGdiItems(GdiTarget& target, const OsdRect& rect, CPictureInfo& info, const InfoStyle& s,
                                COsdFont* font, std::string_view text4, std::string_view text5, bool opaque,
                                bool drawTexts)
{
    // The text area: the rectangle shrunk by one pixel.
    const OsdRect area{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    const int32_t h = font->lineHeight();

    for (int32_t i = 0; i < s.itemCount; ++i) {
        const InfoItem& item = s.items[i];
        if (item.kind == kInfoBox) {
            // The banner covers exactly three lines from the top of the text area: with a line
            // height of 16 it is 48 rows. The fill takes inclusive edges, hence the two
            // subtractions of 1.
            if (!(s.flags & kStyleNoBanner))
                m_canvas->fillRect(area.left, area.top, area.right - 1, area.top + 3 * h - 1, s.boxColour);
            continue;
        }
        // No output is passed, so the camera number and name appear here even where a title
        // replaces them in the picture.
        const std::string t = sourceText(item.source, info, nullptr, text4, text5, true);
        if (t.empty())
            continue;
        // Background behind the text: the box colour with text boxes, the
        // target's own background colour when an opaque one was asked.
        bool filled = false;
        uint32_t background = 0;
        // While texts are drawn, a text-box style keeps its own colour even if an opaque
        // background was asked for; the target's colour then serves the styles without boxes.
        if ((s.flags & kStyleTextBox) && (drawTexts || !opaque)) {
            filled = true;
            background = s.boxColour;
        } else if ((s.flags & kStyleTextBox) || opaque) {
            filled = true;
            background = target.backgroundColour;
        }
        if (!drawTexts)
            continue;
        OsdRect size;
        m_canvas->measureText(font, t, size, 0);
        const bool right = item.anchor == kAnchorTopRight || item.anchor == kAnchorBottomRight;
        const bool bottom = item.anchor == kAnchorBottomLeft || item.anchor == kAnchorBottomRight;
        int32_t x = right ? area.right - size.right : area.left;
        // Top items with a position in lines start that many lines down: lines(2) with a line
        // height of 16 gives 32 pixels below the top of the area.
        int32_t y = area.top;
        if (bottom)
            y = area.bottom - size.bottom;
        else if (item.y.unit == kUnitLines && item.y.value > 0)
            y += item.y.value * h; // line feeds before the text
        if (filled)
            m_canvas->fillRect(x, y, x + size.right - 1, y + size.bottom - 1, background);
        if (s.flags & kStyleShadow)
            m_canvas->drawText(font, x + 2, y + 2, 0, s.boxColour, t);
        m_canvas->drawText(font, x, y, 0, s.textColour, t);
    }
}

// Scales the rectangles from the list's own coordinate range to the picture: 25 in a range of 100
// becomes 180 in a width of 720.
void CInfoOverlay::drawRectangles(const CPictureInfo& info, int32_t width, int32_t height, uint32_t colour)
{
    if (!m_canvas || info.regionRects.empty())
        return;
    const int64_t wp = info.regionWidth;
    const int64_t hp = info.regionHeight;
    // The list's coordinate range places it; without one there is no place.
    if (wp <= 0 || hp <= 0)
        return;
    for (const auto& r : info.regionRects) {
        // Left and top edges stay at least two pixels inside the picture so that the frame remains
        // visible at the border.
        const auto x1 = static_cast<int32_t>(std::max<int64_t>(width * int64_t{r[0]} / wp, 2));
        const auto y1 = static_cast<int32_t>(std::max<int64_t>(height * int64_t{r[1]} / hp, 2));
        auto x2 = clampInt(width * int64_t{r[2]} / wp);
        auto y2 = clampInt(height * int64_t{r[3]} / hp);
        // An edge at or close to the border is drawn in by three pixels: in a width of 720, 720
        // becomes 717, while 717 itself stays.
        if (x2 > width - 3)
            x2 -= 3;
        if (y2 > height - 3)
            y2 -= 3;
        m_canvas->drawFrame(x1, y1, x2, y2, colour);
    }
}

void CInfoOverlay::drawIcons(uint32_t iconMask, int32_t height)
{
    if (!m_canvas)
        return;
    const int32_t h0 = m_icons[0] ? m_canvas->imageHeight(m_icons[0]) : 0;
    const int32_t h1 = m_icons[1] ? m_canvas->imageHeight(m_icons[1]) : 0;
    // Centres the stack of both icons vertically; the added 5 takes back the gap below the second
    // one. Two icons of 32 in a height of 576 start at 253. A stack taller than the picture starts
    // at the top.
    int32_t y = std::max((height - (h0 + 5 + h1 + 5) + 5) / 2, 0);
    const int32_t heights[2] = {h0, h1};
    for (int i = 0; i < 2; ++i) {
        if ((iconMask & (1u << i)) && m_icons[i])
            m_canvas->drawImage(m_icons[i], 5, y, m_iconColours[i]);
        // The slot is passed over even when its icon is not shown, so the other icon keeps its
        // place as the mask changes.
        y += heights[i] + 5;
    }
}

// Uses the canvas without testing it, so it may be called only after bindCanvas() has succeeded,
// as showPicture() does.
void CInfoOverlay::drawRenRec(int32_t height)
{
    if (!m_showRenRec)
        return;
    // Cleared before the font is checked, so a request made without a usable font is dropped and
    // does not turn up on a later picture.
    m_showRenRec = 0;
    COsdFont* font = m_styles[1].font;
    if (!font || !m_canvas->hasFont(font))
        return;
    OsdRect space;
    m_canvas->measureText(font, " ", space, 0);
    const int32_t h = space.bottom;
    const int32_t y = std::max((height - 2 * h) / 2, 0);
    char line[64];
    std::snprintf(line, sizeof line, "%5.3f Rec", static_cast<double>(m_rec));
    m_canvas->drawText(font, 5, y, 0, 0x00FF00, line);
    std::snprintf(line, sizeof line, "%5.3f Ren", static_cast<double>(m_ren));
    m_canvas->drawText(font, 5, y + h, 0, 0x00FF00, line);
}

// Without an output or a buffer it returns before anything is presented or reported. The remaining
// parts are optional: an absent picture, codec or canvas leaves out just what depends on it.
void CInfoOverlay::showPicture(const OverlayPicture& picture, int style, std::string_view text4,
                               std::string_view text5, uint32_t iconMask, CPictureOutput* output, CCodec* codec,
                               CPictureInfo& info, int32_t maxWidth, bool region1, bool region2, bool drawOverlay)
{
    if (!output)
        return;
    // Mirroring toggles the flag, so a picture already marked upside down comes out upright.
    const uint32_t flags = picture.flags ^ (m_mirror ? kPictureUpsideDown : 0u);

    // The output draws 32-bit pictures.
    const int32_t outW = output->width();
    const int32_t outH = output->height();
    // The copy loops below write four bytes per pixel, so the format has to be settled before the
    // buffer is allocated and its line length read.
    if (output->bitsPerPixel() != 32)
        output->setSize(outW, outH, 32);
    output->allocBuffer(4);
    uint8_t* buffer = output->pixels();
    if (!buffer)
        return;
    const int32_t pitch = output->lineLength();

    int32_t left = 0, top = 0, tw = outW, th = outH;
    // A picture limited in width is centred on a gradient. For an output of 720 by 576 and a limit
    // of 360, the height becomes 288 and the corner 180, 144. The height is computed first because
    // it needs the old width.
    if (maxWidth > 0 && tw > maxWidth) {
        if (codec)
            codec->fillGradient(buffer, outW, outH, outW, 4, 4, 0x101040, 0x603060, 0xFFF0C0, 0xD0C0FF, false);
        else
            FillGradient(buffer, outW, outH, outW, 4, 4, 0x101040, 0x603060, 0xFFF0C0, 0xD0C0FF, false, false);
        th = static_cast<int32_t>(int64_t{th} * maxWidth / tw);
        tw = maxWidth;
        tw = std::min(tw, outW);
        th = std::min(th, outH);
        left = (outW - tw) / 2;
        top = (outH - th) / 2;
    }
    output->setSourceRect(left, top, left + tw, top + th);
    output->setSourceSize(outW, outH, 32);

    if (tw > 0 && th > 0 && picture.pixels && picture.width > 0 && picture.height > 0) {
        const bool upsideDown = (flags & kPictureUpsideDown) != 0;
        // Source rows may be longer than the visible width; a row length that is missing or too
        // small falls back to the width.
        const int64_t srcPitch = int64_t{std::max(picture.rowLengthPx, picture.width)} * 4;
        if (flags & kPictureScaled) {
            // Picks the nearest source pixel with a step in 16.16 fixed point: 704 pixels shown on
            // 352 give 131072, that is 2.0, so column 10 reads pixel 20.
            const int64_t step = (int64_t{picture.width} << 16) / tw;
            for (int32_t y = 0; y < th; ++y) {
                int64_t sy = int64_t{y} * picture.height / th;
                if (upsideDown)
                    sy = picture.height - 1 - sy;
                const uint8_t* src = picture.pixels + sy * srcPitch;
                uint8_t* dst = buffer + int64_t{top + y} * pitch + int64_t{left} * 4;
                int64_t sx = 0;
                for (int32_t x = 0; x < tw; ++x, sx += step) {
                    const uint8_t* p = src + std::min<int64_t>(sx >> 16, picture.width - 1) * 4;
                    // The scaled path exchanges the first and third byte of each pixel, while the
                    // unscaled path below copies the bytes unchanged.
                    dst[4 * x] = p[2];
                    dst[4 * x + 1] = p[1];
                    dst[4 * x + 2] = p[0];
                    dst[4 * x + 3] = p[3];
                }
            }
        } else {
            // Without scaling, only the part common to picture and target is copied, aligned at
            // the top left corner. Upside down, the first row written is the last source row.
            const int32_t rows = std::min(th, picture.height);
            const size_t bytes = static_cast<size_t>(std::min(tw, picture.width)) * 4;
            for (int32_t y = 0; y < rows; ++y) {
                const int64_t sy = upsideDown ? picture.height - 1 - y : y;
                std::copy_n(picture.pixels + sy * srcPitch, bytes, buffer + int64_t{top + y} * pitch + int64_t{left} * 4);
            }
        }
    }

    // Each argument selects its own bits: region1 sets 1 and 8, region2 sets 2, and the "object"
    // option sets 4. With none of them set the tags are not looked at.
    const uint32_t maskFlags = (region1 ? 9u : 0u) | (region2 ? 2u : 0u) |
                               (COptionParser::instance().hasOption("object") ? 4u : 0u);
    if (maskFlags && info.hasExtraTags && codec && tw > 0 && th > 0) {
        const CodecGeometry g = codec->getGeometry();
        RegionTarget target;
        // The region target starts at the corner of the shown picture, not of the buffer, so the
        // shapes follow a picture that was reduced and centred.
        target.pixels = buffer + int64_t{top} * pitch + int64_t{left} * 4;
        target.width = tw;
        target.height = th;
        target.pitchBytes = pitch;
        const int32_t values[6] = {g.width, g.height, g.fullWidth, g.fullHeight, g.x, g.y};
        std::copy(values, values + 6, target.geometry);
        // A negative size counts as 0; converted directly to size_t it would become a huge length.
        m_regions.drawRegions(info.getExtraData(), static_cast<size_t>(std::max(info.getExtraDataSize(), 0)), target,
                              output->bottomUp != 0, maskFlags, 4, false, kRegionXor, true, -1);
    }

    // If the canvas cannot be bound, the picture is still presented, just without icons and texts.
    // The icons do not depend on drawOverlay, and the timing figures do not depend on the style.
    if (bindCanvas(buffer, outW, outH, pitch, output->bottomUp != 0)) {
        drawIcons(iconMask, outH);
        if (drawOverlay) {
            if (style >= 1 && style <= 5)
                drawStyle(outW, outH, info, style, output, text4, text5, false, false, 0, true);
            drawRenRec(outH);
        }
    }
    // Presenting comes after all drawing, and the flag is set before the event sink is told, so a
    // listener already finds the picture marked as present.
    output->present(false);
    output->picturePresent = 1;
    if (output->eventSink())
        output->eventSink()->newPicture();
}

} // namespace ox
