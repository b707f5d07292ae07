/*
 * Turns each incoming buffer into one painted picture: paint() picks a target surface, converts or
 * scales the YUV planes onto it, draws the overlays and presents the result. The add, change and
 * remove methods merely edit records in slot lists; the screen changes at the next paint, which
 * also erases what was there and deletes removed records. Those lists, the names, the time text
 * and the pending message are guarded by m_lock, which drawOverlays takes once for the draw
 * helpers it calls. Paint also sets the pair of clock anchors from which getTime works out the
 * current stream time.
 */
#include "render/renderers/VideoRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codecs/output/FrameOutput.h"
#include "codecs/output/OutputSwitches.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "core/text/OptionParser.h"
#include "core/data/OutputSurface.h"
#include "core/data/TimeStamp.h"
#include "platform/display/GraphicOutput.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/OsdSurface.h"
#include "render/picture/PictureOutput.h"
#include "render/picture/SurfaceCopy.h"

using ox::COsdCanvas;
using ox::CPictureOutput;
using ox::OsdRect;

namespace {

constexpr uint32_t kLabelColour = 0xFFE000;   // text colour of layout 1
constexpr uint32_t kFpsColour = 0xE000;
constexpr int32_t kGroupBlend = 150;
constexpr int32_t kBoxBlend = 128;
constexpr float kFixedPitch = 0.55f;

enum : uint8_t { kLayoutShadow = 1, kLayoutTextBox = 2, kLayoutNoGroupBox = 4 };
// How the value lambda in drawInfoLayout reads an offset: as it stands, times the height of a text
// line, or as a percentage of the picture width or height.
enum : int32_t { kModePixels = 0, kModeLines = 1, kModePercent = 2 };
enum : int32_t { kItemText = 0, kItemGroupBox = 1 };
enum : int32_t { kSourceCamera = 1, kSourceTime = 2, kSourceSystem = 4, kSourceTrack = 5 };

// Cuts a text to at most n bytes without splitting a UTF-8 character.
std::string CutUtf8(const char* text, size_t n)
{
    // A null text is treated as an empty one.
    std::string s = text ? text : "";
    if (s.size() <= n)
        return s;
    size_t cut = n;
    // s[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
    // lies inside a character, so it moves back to the lead byte. With n = 130 and a three-byte
    // character at 129 to 131, the cut ends at 129 and the whole character goes.
    while (cut > 0 && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80)
        --cut;
    s.resize(cut);
    return s;
}

} // namespace

// One row of a layout table. In an anchor, bit 1 measures from the right edge and bit 2 from the
// bottom, so 0 is top left and 3 bottom right. Each offset follows its mode, and dx and dy are
// added to x and y in the same direction. The second corner (cornerAnchor to cy) is read for group
// boxes alone.
struct InfoItem {
    int32_t kind, source;
    bool fixed;
    int32_t anchor, xMode, x, yMode, y, dxMode, dx, dyMode, dy;
    int32_t cornerAnchor, cxMode, cx, cyMode, cy;
};

// The colour in background serves for boxes, for the text shadow, for the message box and, through
// drawLabels, behind labels.
struct InfoLayout {
    const InfoItem* items;
    int32_t count;
    uint32_t textColour, background;
    uint8_t flags;
    int32_t margin;
};


// x and y are position codes for RendererPosition, resolved again at each paint, so a label keeps
// its place when the text or the picture changes size.
struct CVideoRenderer::Label {
    int32_t kind = 0;
    int32_t y = 0, x = 0;
    bool removed = false;
    std::string text;                 // at most kLabelTextBytes bytes
    // Held from the first change after a paint until the next paint has erased it; its own removed
    // flag is set, which makes drawLabels erase instead of draw.
    std::unique_ptr<Label> previous;  // the state last painted, to erase
};

struct CVideoRenderer::Bitmap {
    int32_t width = 0, height = 0, y = 0, x = 0;
    bool removed = false;
    std::vector<uint8_t> pixels;      // width x height x 3
};

// Corners, not a size: x2 and y2 already include x1 and y1. The relative unit lets the outline
// follow the picture size, and the reference size tells where the old outline has to be erased.
struct CVideoRenderer::Rect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // thousandths of the picture size
    int32_t refWidth = 0, refHeight = 0;      // size last drawn at; 0 until drawn
    bool removed = false;
    uint32_t colour = 0;
    std::unique_ptr<Rect> previous;
};

// Information at the top. With a text line of 16 pixels, the system and track names start at y = 1
// and the camera name and time at 16 + 2 = 18. Rows are drawn in order, so the group box has to
// stay first or it would cover the texts.
static const InfoItem kListA[7] = {
    {kItemGroupBox, 0, false, 0, kModePixels, 1, kModePixels, 1, 0, 0, 0, 0, 1, kModePixels, 1, kModeLines, 3},
    {kItemText, kSourceCamera, false, 0, kModePixels, 1, kModeLines, 1, 0, 0, kModePixels, 2, 0, 0, 0, 0, 0},
    {kItemText, kSourceTime, true, 1, kModePixels, 1, kModeLines, 1, 0, 0, kModePixels, 2, 0, 0, 0, 0, 0},
    {kItemText, kSourceSystem, false, 0, kModePixels, 1, kModePixels, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kItemText, kSourceTrack, false, 1, kModePixels, 1, kModePixels, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kItemText, 3, false, 0, kModePixels, 1, kModeLines, 2, 0, 0, kModePixels, 3, 0, 0, 0, 0, 0},
    {kItemText, 6, false, 0, kModePixels, 1, kModeLines, 3, 0, 0, kModePixels, 4, 0, 0, 0, 0, 0},
};
// Information spread over the corners: camera name bottom left, time bottom right, system name top
// left, track name top right.
static const InfoItem kListB[6] = {
    {kItemText, kSourceCamera, false, 2, kModePixels, 1, kModePixels, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kItemText, kSourceTime, true, 3, kModePixels, 1, kModePixels, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kItemText, kSourceSystem, false, 0, kModePixels, 1, kModePixels, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kItemText, kSourceTrack, false, 1, kModePixels, 1, kModePixels, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kItemText, 3, false, 2, kModePixels, 1, kModeLines, 1, 0, 0, kModePixels, 2, 0, 0, 0, 0, 0},
    {kItemText, 6, false, 0, kModePixels, 1, kModeLines, 1, 0, 0, kModePixels, 2, 0, 0, 0, 0, 0},
};
// Indexed directly by the overlay mode, so the range checks 0 to 5 in drawInfoLayout and
// drawLabels must change together with the number of rows. Mode 0 has no items.
static const InfoLayout kLayouts[6] = {
    {nullptr, 0, 0, 0, 0, 0},
    {kListB, 6, 0xFFE000, 0, kLayoutTextBox, 0},
    {kListB, 6, 0xFFFFFF, 0, kLayoutShadow, 0},
    {kListA, 7, 0x60F060, 0, 0, 1},
    {kListA, 7, 0xFFE000, 0, kLayoutTextBox | kLayoutNoGroupBox, 0},
    {kListA, 7, 0xFFFFFF, 0, kLayoutShadow | kLayoutNoGroupBox, 0},
};

int32_t RendererPosition(int32_t code, int32_t pictureSize, int32_t objectSize, bool bitmapX)
{
    // Plain offsets. With a picture of 704 and an object of 100, code 10 gives 10, code 0 gives
    // 604 (flush with the far edge) and code -10 gives 594.
    if (code < kPlaceNearEdge)
        return code > 0 ? code : code + pictureSize - objectSize;
    // For the same sizes the centre is 352 - 50 = 302. The far edge is 603, one pixel short of the
    // border, except for the x of a bitmap, where it is 604.
    switch (code) {
    case kPlaceCentre: return pictureSize / 2 - objectSize / 2;
    case kPlaceFarEdge: return bitmapX ? pictureSize - objectSize : pictureSize - objectSize - 1;
    default: return 0; // the near edge, and codes without a meaning
    }
}

// m_output stays null here, so setPaintWindow and paint return early; the records, names and
// settings can still be used.
CVideoRenderer::CVideoRenderer(uint64_t window, bool) : m_canvas(new COsdCanvas), m_owns(true)
{
    init(window);
}

// m_owns stays false, so the caller must keep the canvas and the output alive as long as this
// renderer uses them.
CVideoRenderer::CVideoRenderer(uint64_t window, COsdCanvas* canvas, CPictureOutput* output)
    : m_canvas(canvas), m_output(output)
{
    init(window);
}

// The lists start with 20 empty slots each. A slot's index is the handle that callers get, so
// entries are never shifted. The window comes last because setPaintWindow needs m_output, which
// the constructors have set by then.
void CVideoRenderer::init(uint64_t window)
{
    m_labels.resize(kListGrowth);
    m_bitmaps.resize(kListGrowth);
    m_rects.resize(kListGrowth);
    setPaintWindow(window);
}

CVideoRenderer::~CVideoRenderer()
{
    if (m_owns)
        delete m_canvas;
}

void CVideoRenderer::setPaintWindow(uint64_t window)
{
    // A zero window is ignored, so the output keeps the window it had.
    if (!window || !m_output)
        return;
    m_output->setWindow(window);
    if (IGraphicManager* manager = GetGraphicManager()) {
        // The graphics manager is started with this window only while it has no devices; one that
        // already has some is left as it is.
        if (manager->deviceCount() == 0) {
            const GraphicWindow w = window;
            manager->init(&w, 3, true);
        }
    }
    m_output->attachOutput();
}

// Only the right and bottom values are taken; the source rectangle starts at 0, 0. An empty
// rectangle makes paint use the whole picture instead. Null changes nothing.
void CVideoRenderer::setClientRect(const GraphicRect* rect)
{
    if (!rect)
        return;
    m_source[0] = 0;
    m_source[1] = 0;
    m_source[2] = rect->right;
    m_source[3] = rect->bottom;
}

void CVideoRenderer::setEraseBackground(bool erase)
{
    int expected = m_eraseCountdown;
    // Rearms the countdown only when it has run out, so repeated calls do not prolong one in
    // progress. Paint may change the counter at the same time; a failed exchange reloads expected
    // and the loop tests it again. Passing false does not stop a running countdown.
    while (erase && expected <= 0 && !m_eraseCountdown.compare_exchange_weak(expected, kEraseCountdown)) {
    }
}

// Paints a given buffer at once, optionally with a message. The info flag matters only when
// overlays are composed into the picture copy; the other path in paint passes true itself.
bool CVideoRenderer::reDraw(CBuffer* buffer, const char* message, bool info)
{
    if (!buffer)
        return false;
    {
        // The inner block releases the mutex before paint, which locks it again; std::mutex is not
        // recursive, so holding it here would deadlock. A null or empty message clears one that is
        // still waiting.
        std::lock_guard<std::mutex> hold(m_lock);
        m_message = message && *message ? std::make_unique<std::string>(message) : nullptr;
    }
    m_infoInComposite = info;
    const bool result = paint(*buffer);
    // Back to the default, so that the pictures arriving through onProcess show the information
    // again.
    m_infoInComposite = true;
    return result;
}

void CVideoRenderer::setFont(const uint8_t* data, size_t sizeBytes)
{
    if (data && m_canvas)
        m_font = m_canvas->addFont(data, sizeBytes, false);
}

// Keeps the pointer without taking ownership, so the font must outlive its use here. Null is
// ignored and leaves the current font.
void CVideoRenderer::setFontObject(ox::COsdFont* font)
{
    if (font)
        m_font = font;
}

// Null deletes the name, while an empty string is stored as an empty name. The name is passed by
// reference so that the three setters share this one locked path.
void CVideoRenderer::setName(std::unique_ptr<std::string>& name, const char* text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!text)
        name.reset();
    else if (!name || *name != text)
        name = std::make_unique<std::string>(text);
}

void CVideoRenderer::setCameraName(const char* text) { setName(m_cameraName, text); }
void CVideoRenderer::setSystemName(const char* text) { setName(m_systemName, text); }
void CVideoRenderer::setTrackName(const char* text) { setName(m_trackName, text); }
void CVideoRenderer::setBackColor(uint32_t colour) { m_backColour = colour; }
void CVideoRenderer::setFrontColor(uint32_t colour) { m_frontColour = colour; }
void CVideoRenderer::setOverlayMode(int mode) { m_overlayMode = mode; }

void CVideoRenderer::setDisplaySettings(int brightness, int contrast, int saturation)
{
    // There is no frame output before the first paint, and the values are not remembered, so a
    // call made earlier has no effect.
    if (!m_frameOutput)
        return;
    // 128 is neutral and gives 0. The curve is steeper above it than below: 192 gives 0.25 * (1 +
    // 0.25 * 3.25) = 0.453, whereas 64 gives -0.25 * (1 + 0.25 * 1.25) = -0.328. Zero maps to -1.
    // Brightness is linear instead, so 192 gives 0.5.
    auto curve = [](int v) {
        const double x = (v - 128) / 128.0;
        return 0.5 * x * (1 + x * x * ((x + 1) * (x + 1) + 1));
    };
    m_frameOutput->brightness = (brightness - 128) / 128.0;
    m_frameOutput->contrast = curve(contrast);
    m_frameOutput->saturation = curve(saturation);
    m_frameOutput->adjustEnabled = !(brightness == 128 && contrast == 128 && saturation == 128);
}

std::string CVideoRenderer::timeText()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_timeText;
}

// Counts slots, empty ones included: 20 at the start and 20 more whenever the list grows.
size_t CVideoRenderer::labelCapacity()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_labels.size();
}

std::string CVideoRenderer::labelTextAt(long index)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_labels.size() || !m_labels[static_cast<size_t>(index)])
        return std::string();
    return m_labels[static_cast<size_t>(index)]->text;
}

// ------------------------------------------------------------------ lists

namespace {

// Index of the first empty entry; the list grows by 20 when none is.
template <class T>
size_t FirstFree(std::vector<std::unique_ptr<T>>& list)
{
    // The caller must hold m_lock. With 20 slots all taken, the list is resized to 40 and the
    // second pass returns index 20. Growth leaves existing indexes valid.
    for (;;) {
        for (size_t i = 0; i < list.size(); ++i)
            if (!list[i])
                return i;
        list.resize(list.size() + CVideoRenderer::kListGrowth);
    }
}

// A valid index may still name an empty slot. The change and remove methods return -1 for an index
// out of range but 0 for an empty slot.
template <class T>
bool ValidIndex(const std::vector<std::unique_ptr<T>>& list, long index)
{
    return index >= 0 && static_cast<size_t>(index) < list.size();
}

} // namespace

// Returns the slot index, which stays the label's handle until a removal has been painted; after
// that a new label may get the same number.
int CVideoRenderer::addLabel(int kind, const char* text, int x, int y)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t i = FirstFree(m_labels);
    auto label = std::make_unique<Label>();
    label->kind = kind;
    label->x = x;
    label->y = y;
    label->text = CutUtf8(text, kLabelTextBytes);
    m_labels[i] = std::move(label);
    return static_cast<int>(i);
}

int CVideoRenderer::changeLabel(long index, int kind, const char* text, int x, int y)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ValidIndex(m_labels, index))
        return -1;
    Label* label = m_labels[static_cast<size_t>(index)].get();
    if (!label)
        return 0;
    // Snapshot what is on the screen, once per paint. Further changes before that paint must not
    // replace it, because their intermediate states were never drawn and the area to erase is
    // still the first one.
    if (!label->previous) {
        auto copy = std::make_unique<Label>();
        copy->kind = label->kind;
        copy->x = label->x;
        copy->y = label->y;
        copy->text = label->text;
        copy->removed = true;
        label->previous = std::move(copy);
    }
    // Each argument has a value that means keep: a kind of 0 or less, kKeepCode for x or y, and
    // null for the text. An empty text does replace the old one.
    if (kind > 0)
        label->kind = kind;
    if (x != kKeepCode)
        label->x = x;
    if (y != kKeepCode)
        label->y = y;
    if (text) {
        std::string cut = CutUtf8(text, kLabelTextBytes);
        if (cut != label->text)
            label->text = std::move(cut);
    }
    return 0;
}

int CVideoRenderer::removeLabel(long index)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ValidIndex(m_labels, index))
        return -1;
    // Only a mark: the next paint needs the record to know which area to erase. Until then the
    // slot stays taken and is not handed out again.
    if (Label* label = m_labels[static_cast<size_t>(index)].get())
        label->removed = true;
    return 0;
}

// Copies the pixels, so the caller may free its block afterwards. It must hold width * height * 3
// bytes; 100 x 50 needs 15000. Negative sizes become 0.
int CVideoRenderer::addBitmap(const uint8_t* pixels, int x, int y, int width, int height)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t i = FirstFree(m_bitmaps);
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->x = x;
    bitmap->y = y;
    bitmap->width = std::max(width, 0);
    bitmap->height = std::max(height, 0);
    const size_t bytes = static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->height) * 3;
    if (pixels)
        bitmap->pixels.assign(pixels, pixels + bytes);
    m_bitmaps[i] = std::move(bitmap);
    return static_cast<int>(i);
}

int CVideoRenderer::changeBitmap(long index, const uint8_t* pixels, int x, int y, int width, int height)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ValidIndex(m_bitmaps, index))
        return -1;
    Bitmap* bitmap = m_bitmaps[static_cast<size_t>(index)].get();
    if (!bitmap)
        return 0;
    bool resized = false;
    // A negative width or height keeps the old one. Here 0 as x or y also means keep, whereas
    // addBitmap stores 0 as a position code.
    if (width >= 0 && width != bitmap->width) {
        bitmap->width = width;
        resized = true;
    }
    if (height >= 0 && height != bitmap->height) {
        bitmap->height = height;
        resized = true;
    }
    if (x != 0)
        bitmap->x = x;
    if (y != 0)
        bitmap->y = y;
    // Worked out after the new size is in place, because a new pixel block must match the new
    // size. The factors are widened before multiplying, so the product is not limited to int.
    const size_t bytes = static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->height) * 3;
    if (pixels)
        bitmap->pixels.assign(pixels, pixels + bytes);
    else if (resized && !bitmap->pixels.empty())
        bitmap->pixels.assign(bytes, 0); // never read pixels past the block: a zero-filled one of the new size
    return 0;
}

int CVideoRenderer::removeBitmap(long index)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ValidIndex(m_bitmaps, index))
        return -1;
    Bitmap* bitmap = m_bitmaps[static_cast<size_t>(index)].get();
    if (bitmap && !bitmap->pixels.empty())
        bitmap->removed = true;
    return 0;
}

int CVideoRenderer::addRect(int x, int y, int width, int height, uint32_t colour)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t i = FirstFree(m_rects);
    auto rect = std::make_unique<Rect>();
    // Stored as corners in thousandths. x = 100 and width = 200 become 100 and 300, which on a
    // picture 704 wide are pixels 70 and 211.
    rect->x1 = x;
    rect->y1 = y;
    rect->x2 = x + width;
    rect->y2 = y + height;
    rect->colour = colour;
    m_rects[i] = std::move(rect);
    return static_cast<int>(i);
}

int CVideoRenderer::changeRect(long index, int x, int y, int width, int height)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ValidIndex(m_rects, index))
        return -1;
    Rect* rect = m_rects[static_cast<size_t>(index)].get();
    if (!rect)
        return 0;
    // As for labels, the state last painted is kept once per paint. The reference size is copied
    // too, so that the old outline is erased on the very pixels where it was drawn, even if the
    // picture size changes in between.
    if (!rect->previous) {
        auto copy = std::make_unique<Rect>();
        copy->x1 = rect->x1;
        copy->y1 = rect->y1;
        copy->x2 = rect->x2;
        copy->y2 = rect->y2;
        copy->refWidth = rect->refWidth;
        copy->refHeight = rect->refHeight;
        copy->colour = rect->colour;
        copy->removed = true;
        rect->previous = std::move(copy);
    }
    if (x >= 0)
        rect->x1 = x;
    if (y >= 0)
        rect->y1 = y;
    if (width >= 0 || height >= 0) {
        rect->x2 = x + width;
        rect->y2 = y + height;
    }
    return 0;
}

int CVideoRenderer::removeRect(long index)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ValidIndex(m_rects, index))
        return -1;
    // Marked only; drawRects needs the corners and the reference size to erase the outline before
    // it deletes the record.
    if (Rect* rect = m_rects[static_cast<size_t>(index)].get())
        rect->removed = true;
    return 0;
}

// ------------------------------------------------------------------ clock

int64_t CVideoRenderer::getTime(int64_t proposedMs)
{
    // Read once, so that the zero test and the subtraction use the same value.
    const int64_t wall = m_wallAnchorMs;
    if (m_still || wall == 0)
        return proposedMs;
    const int64_t elapsed = NowMs() - wall;
    const int64_t now = m_reverse ? m_streamAnchorMs - elapsed : m_streamAnchorMs + elapsed;
    // Suppose the stream anchor is 10000 and 2000 ms have passed, so now is 12000. Proposals of
    // 11000 or 16000 both give 12000. With 17001 the lead is over 5000 ms: this counts as a jump,
    // so the proposal is returned and the anchor cleared for the next paint to set anew.
    if (proposedMs < now || proposedMs - now <= kClockLeadMs)
        return now;
    m_wallAnchorMs = 0;
    return proposedMs;
}

// ------------------------------------------------------------------ paint

bool CVideoRenderer::onProcess(CBuffer& buffer)
{
    return paint(buffer);
}

CFrameOutput* CVideoRenderer::frameOutputFor(CBuffer& buffer, int32_t width, int32_t height, bool progressive)
{
    // A frame output supplied by the format takes precedence and stays owned by the format.
    // Otherwise one object of our own is created once and configured again at each call.
    const auto* format = static_cast<const CVideoFormat*>(buffer.format);
    if (format && format->frameOutput)
        return format->frameOutput;
    if (!m_ownFrameOutput)
        m_ownFrameOutput = std::make_unique<CFrameOutput>();
    const int cols = (width + 15) / 16;
    // Sizes are rounded up to blocks of 16. Interlaced pictures need an even number of block rows,
    // so that each field gets half: a height of 240 gives 15 rows when progressive and 16 when
    // interlaced. The chroma sizes passed below are half the luma ones.
    const int rows = progressive ? (height + 15) / 16 : ((height + 31) / 32) * 2;
    const double rate = format ? format->frameRate : -1.0;
    m_ownFrameOutput->Configure(cols, rows, cols * 16, rows * 16, cols * 8, rows * 8, rate, 1, 0, 1);
    return m_ownFrameOutput.get();
}

// Returns false only when there is no output or no window. A buffer without planes or video format
// still gets its overlays drawn and is presented.
bool CVideoRenderer::paint(CBuffer& buffer)
{
    if (!m_output || !m_output->getWindow())
        return false;
    const bool directDraw = m_output->usesDirectDraw();
    m_still = (buffer.flags & CBuffer::kCommitted) != 0;
    const bool planes = buffer.planeY && buffer.planeU && buffer.planeV;

    // On a still picture the time text does not follow small steps back. After 10000, a stamp of
    // 9000 keeps the text, while 7000 (more than 2000 ms back) or anything later than 10000
    // rewrites it. A stamp of 0 never does.
    if (buffer.timeMs != 0 &&
        (!m_still || m_lastTimeMs < buffer.timeMs || m_lastTimeMs > buffer.timeMs + kStillRewriteMs)) {
        m_lastTimeMs = buffer.timeMs;
        const CTimeStamp stamp(buffer.timeMs);
        std::string text = stamp.formatDate(0).c_str();
        text += "  ";
        text += stamp.formatTime(true).c_str();
        if (text.size() > 47)
            text.resize(47);
        // Taken after the formatting and released with this block, since drawOverlays locks the
        // same mutex later in this paint.
        std::lock_guard<std::mutex> hold(m_lock);
        m_timeText = text;
    }
    // The cast is valid for video formats only; with any other format the picture size is 0 and
    // the conversion below is skipped.
    const auto* format = buffer.format && buffer.format->IsVideo() ? static_cast<const CVideoFormat*>(buffer.format)
                                                                    : nullptr;
    const int32_t pictureWidth = format ? format->width : 0;
    const int32_t pictureHeight = format ? format->height : 0;
    if (m_source[2] - m_source[0] < 1 || m_source[3] - m_source[1] < 1) {
        m_source[0] = m_source[1] = 0;
        m_source[2] = pictureWidth;
        m_source[3] = pictureHeight;
    }

    OutputSurfaceDesc desc;
    int32_t w = 0, h = 0;
    // Direct drawing gets its surface from the output. Otherwise the output's own 32-bit buffer is
    // sized and described by hand, and stays locked until the picture has been converted into it.
    if (directDraw) {
        GraphicRect source{m_source[0], m_source[1], m_source[2], m_source[3]};
        desc = m_output->beginFrame(m_eraseCountdown > 0, &source, false);
        w = desc.width;
        h = desc.height;
    } else {
        m_output->lock(true);
        w = m_output->width();
        h = m_output->height();
        // An output without a size of its own yet takes that of the window's client area.
        if (w <= 0 || h <= 0) {
            GraphicRect client;
            m_output->getClientRect(client);
            w = client.right - client.left;
            h = client.bottom - client.top;
        }
        // Rows top down, as the window reads a picture output whose
        // bottom-up flag is clear.
        desc.flag = 0;
        m_output->bottomUp = 0;
        desc.width = w;
        desc.height = h;
        desc.pitch = 4 * w;
        desc.lockedHeight = h;
        desc.format = 0;
        desc.redMask = 0xFF0000;
        desc.greenMask = 0xFF00;
        desc.blueMask = 0xFF;
        // The order counts: the sizes are set first, then the buffer is allocated, and only then
        // is its address read into desc.
        m_output->setSourceRect(0, 0, w, h);
        m_output->setSize(w, h, 32);
        m_output->setSourceSize(w, h, 32);
        m_output->allocBuffer(4);
        desc.buffer = m_output->pixels();
        m_output->setBackgroundValid(false);
    }

    const bool progressive = !format || format->progressive;
    // Chosen anew for each picture, as the format may bring its own. setDisplaySettings acts on
    // whichever was chosen last.
    m_frameOutput = frameOutputFor(buffer, pictureWidth, pictureHeight, progressive);
    bool overlaysDrawn = false;
    if (planes && format && desc.buffer) {
        uint8_t* const picturePlanes[3] = {buffer.planeY, buffer.planeU, buffer.planeV};
        // Without pitches from the format the planes are taken as tightly packed, with chroma rows
        // half as long: 704, 352, 352.
        int pitches[3] = {pictureWidth, pictureWidth / 2, pictureWidth / 2};
        if (format->pitches)
            for (int i = 0; i < 3; ++i)
                pitches[i] = format->pitches[i];
        const OutputSurface target = ox::ToOutputSurface(desc);
        const bool insertion = OutputSwitchOn(OutputSwitch::CvbsInsertions) && directDraw &&
                               m_output->overlayAllowed();
        // Analogue-output insertion: compose the overlays into a planar
        // picture first, then convert that plainly.
        if (insertion &&
            WithPostFrameCopy(pictureWidth, pictureHeight, [&](const PostFrameCopy& copy) {
                m_frameOutput->PostFrame(picturePlanes, pitches, &copy.surface, copy.width, copy.height,
                                         progressive, nullptr, 0, format->pictureValues[2], false);
                uint8_t* composed[3] = {copy.planes[0], copy.planes[1], copy.planes[2]};
                OutputSurfaceDesc yuv;
                // For this planar surface, buffer holds the address of the array of three plane
                // pointers, not of pixels. The array therefore has to live until both calls below
                // are done.
                yuv.buffer = reinterpret_cast<uint8_t*>(composed);
                yuv.width = copy.width;
                yuv.height = copy.height;
                yuv.pitch = copy.width;
                yuv.format = kSurfaceI420;
                drawOverlays(yuv, true, m_infoInComposite, false, copy.width, copy.height);
                m_frameOutput->PostFrame(composed, copy.pitches, &target, copy.width, copy.height, true, nullptr, 0,
                                         -1, true);
            })) {
            // Stops the overlays from being drawn a second time on the OSD layer.
            overlaysDrawn = true;
        } else if (desc.width == pictureWidth && desc.height == pictureHeight) {
            m_frameOutput->PostFrame(picturePlanes, pitches, &target, pictureWidth, pictureHeight, progressive,
                                     nullptr, 0, format->pictureValues[2], false);
        } else {
            m_frameOutput->ScaleToSurface(picturePlanes, pitches, &target, pictureWidth, pictureHeight, progressive);
        }
    }

    // From here desc is the OSD layer rather than the picture surface. The buffer path unlocks
    // instead, because drawOverlays takes that lock itself.
    if (directDraw)
        desc = m_output->beginOsdLayer(m_eraseCountdown > 0);
    else
        m_output->unlock(true);

    if (!m_keptSurface)
        m_keptSurface = std::make_unique<OutputSurfaceDesc>();
    *m_keptSurface = desc;
    if (!overlaysDrawn)
        drawOverlays(desc, directDraw, true, !directDraw, w, h);

    if (directDraw) {
        m_output->present(false);
    } else {
        // The buffer is locked again while the window is painted from it.
        m_output->lock(true);
        m_output->paintGdi();
        m_output->unlock(true);
    }
    // The erase flag given to beginFrame and beginOsdLayer stays set for ten paints after a
    // request. Paints that had no surface buffer do not use up the count.
    if (m_eraseCountdown > 0 && m_keptSurface->buffer)
        --m_eraseCountdown;
    // The first picture after the start, or after getTime dropped the anchor, ties its stream time
    // to the present moment.
    if (m_wallAnchorMs == 0) {
        m_wallAnchorMs = NowMs();
        m_streamAnchorMs = buffer.timeMs;
    }
    return true;
}

// Points the shared canvas at the given surface and draws all overlays there. With gdi the output
// is locked near the start and unlocked at the end, so an early return in between would leave it
// locked.
void CVideoRenderer::drawOverlays(const OutputSurfaceDesc& desc, bool directDraw, bool drawInfo, bool gdi,
                                  int32_t width, int32_t height)
{
    if (!m_canvas)
        return;
    int32_t format = ox::kOsdFormat32;
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    if (directDraw) {
        switch (desc.format) {
        case kGraphicRgb24: format = ox::kOsdFormat24; break;
        case kGraphicRgb16:
        case kGraphicRgb16Blue:
            format = ox::kOsdFormat16;
            masks[0] = desc.redMask;
            masks[1] = desc.greenMask;
            masks[2] = desc.blueMask;
            break;
        case kGraphicYv12:
        case kGraphicI420: format = ox::kOsdFormatYuv420; break;
        default: break;
        }
    }
    // A new canvas surface is needed only for a new pixel format. Size and buffer are set below at
    // each call, so a resize does not need one.
    if (!m_canvas->surface() || m_canvasFormat != format) {
        m_canvas->createSurface(width, height, width, nullptr, format, masks[0], masks[1], masks[2], 0, 4);
        m_canvasFormat = format;
    }
    if (gdi) {
        m_output->lock(true);
        m_canvas->surface()->setBuffer(width, height, width, m_output->pixels(), 4);
    } else {
        m_canvas->surface()->setBufferPitch(desc.width, desc.height, desc.buffer, desc.pitch);
    }
    // Without a buffer nothing is drawn, and removal marks, earlier states and the message wait
    // for the next paint.
    if (desc.buffer) {
        // Held for all the drawing. The helpers read the lists, names and time text without
        // locking, and must not lock this mutex themselves.
        std::lock_guard<std::mutex> hold(m_lock);
        // Removed records are painted over with the surface's key colour where it has one,
        // otherwise with 0.
        const uint32_t erase = desc.hasKey ? desc.keyColour : 0;
        if (drawInfo)
            drawInfoLayout(width, height, directDraw);
        // Later calls cover earlier ones, so rectangle outlines lie over bitmaps, bitmaps over
        // labels, and labels over the information layout.
        drawLabels(width, height, erase);
        drawBitmaps(width, height, erase);
        drawRects(width, height, erase);
        if (COptionParser::instance().hasOption("ShowFPS") && m_frameOutput && m_font) {
            char text[16];
            std::snprintf(text, sizeof text, "Q=%2d", m_frameOutput->lastQuantiser());
            OsdRect r;
            m_canvas->measureText(m_font, text, r, 0);
            // The measured box is moved to the text position 10, 20 and filled first, so that
            // digits of the previous value do not show through.
            m_canvas->fillRect(r.left + 10, r.top + 20, r.right + 10, r.bottom + 20, 0);
            m_canvas->drawText(m_font, 10, 20, 0, kFpsColour, text);
        }
    }
    if (gdi)
        m_output->unlock(true);
}

// ------------------------------------------------------------------ overlays

const char* CVideoRenderer::itemText(int source)
{
    switch (source) {
    case kSourceCamera: return m_cameraName ? m_cameraName->c_str() : nullptr;
    case kSourceTime: return m_timeText.c_str();
    case kSourceSystem: return m_systemName ? m_systemName->c_str() : nullptr;
    case kSourceTrack: return m_trackName ? m_trackName->c_str() : nullptr;
    default: return nullptr;
    }
}

void CVideoRenderer::drawInfoLayout(int32_t width, int32_t height, bool directDraw)
{
    // An overlay mode outside 0 to 5 turns the layout off. A waiting message is then kept, as it
    // is when there is no font.
    if (m_overlayMode < 0 || m_overlayMode > 5 || !m_font)
        return;
    const InfoLayout& layout = kLayouts[m_overlayMode];
    OsdRect space;
    // The height of a measured space is the unit for offsets given in lines.
    m_canvas->measureText(m_font, " ", space, 0);
    const int32_t line = space.bottom - space.top;
    // Inset of the analogue output: the option's number (0 without one).
    int32_t inset = 0;
    COptionParser& options = COptionParser::instance();
    if (options.hasOption("CVBSInsertions"))
        inset = std::atoi(options.value("CVBSInsertions").c_str());
    // With lines of 16 pixels, 2 lines give 32; 10 percent of 704 gives 70; pixels pass unchanged.
    auto value = [&](int32_t mode, int32_t v, int32_t size) {
        return mode == kModeLines ? v * line : mode == kModePercent ? v * size / 100 : v;
    };
    // Top-left corner of a w x h rectangle placed by anchor and offsets.
    auto place = [&](int32_t anchor, int32_t xm, int32_t x, int32_t ym, int32_t y, int32_t dxm, int32_t dx,
                     int32_t dym, int32_t dy, int32_t w, int32_t h) {
        // Example for a text of 100 x 16 at anchor 3 with offsets 1 and 1 and no inset, on 704 x
        // 576: left is 704 - 1 - 100 = 603 and top is 576 - 1 - 16 = 559. The inset moves items
        // inwards from whichever edge they are anchored to.
        const int32_t px = value(xm, x, width), py = value(ym, y, height);
        const int32_t pdx = value(dxm, dx, width), pdy = value(dym, dy, height);
        OsdRect r;
        r.left = (anchor & 1) ? width - px - w - pdx - inset : px + pdx + inset;
        r.top = (anchor & 2) ? height - py - h - pdy - inset : py + pdy + inset;
        r.right = r.left + w;
        r.bottom = r.top + h;
        return r;
    };
    auto grow = [&](OsdRect r) {
        r.left -= layout.margin;
        r.top -= layout.margin;
        r.right += 2 * layout.margin;
        r.bottom += 2 * layout.margin;
        return r;
    };
    for (int32_t i = 0; i < layout.count; ++i) {
        const InfoItem& item = layout.items[i];
        if (item.kind == kItemGroupBox) {
            if (layout.flags & kLayoutNoGroupBox)
                continue;
            // Both corners are placed as points of size 0, then sorted by min and max so that
            // either may come first. With layout 3, 704 pixels of width and lines of 16, they are
            // 1, 1 and 703, 48 before the margin is added.
            const OsdRect a = place(item.anchor, item.xMode, item.x, item.yMode, item.y, item.dxMode, item.dx,
                                    item.dyMode, item.dy, 0, 0);
            const OsdRect b = place(item.cornerAnchor, item.cxMode, item.cx, item.cyMode, item.cy, 0, 0, 0, 0, 0, 0);
            const OsdRect box = grow({std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.left, b.left),
                                      std::max(a.top, b.top)});
            // Boxes are solid on a direct surface and blended with the picture in the output's own
            // buffer.
            if (directDraw)
                m_canvas->fillRect(box.left, box.top, box.right, box.bottom, layout.background);
            else
                m_canvas->applyRect(box, layout.background, kGroupBlend);
            continue;
        }
        const char* text = itemText(item.source);
        if (!text || !*text)
            continue;
        const uint32_t flags =
            (item.fixed ? uint32_t{ox::kOsdTextFixed} : 0u) | (directDraw ? uint32_t{ox::kOsdTextHard} : 0u);
        // The pitch must be set before measuring; the same flags then go to measuring and drawing,
        // so that box and placement fit the drawn text.
        if (item.fixed)
            m_canvas->setFontPitch(m_font, kFixedPitch);
        OsdRect size;
        m_canvas->measureText(m_font, text, size, flags);
        const OsdRect r = place(item.anchor, item.xMode, item.x, item.yMode, item.y, item.dxMode, item.dx,
                                item.dyMode, item.dy, size.right - size.left, size.bottom - size.top);
        if (layout.flags & kLayoutTextBox) {
            const OsdRect box = grow(r);
            if (directDraw)
                m_canvas->fillRect(box.left, box.top, box.right, box.bottom, layout.background);
            else
                m_canvas->applyRect(box, layout.background, kBoxBlend);
        }
        // Drawn before the text itself, two pixels right and down, so that the text lies on top of
        // its shadow.
        if (layout.flags & kLayoutShadow)
            m_canvas->drawText(m_font, r.left + 2, r.top + 2, flags, layout.background, text);
        m_canvas->drawText(m_font, r.left, r.top, flags, layout.textColour, text);
    }
    // Centred over the items by its measured size, in the layout's colours, then deleted so that
    // it appears in one paint only.
    if (m_message) {
        OsdRect size;
        m_canvas->measureText(m_font, *m_message, size, 0);
        const int32_t tw = size.right - size.left, th = size.bottom - size.top;
        const int32_t x = width / 2 - tw / 2, y = height / 2 - th / 2;
        m_canvas->fillRect(x, y, x + tw, y + th, layout.background);
        m_canvas->drawText(m_font, x, y, directDraw ? uint32_t{ox::kOsdTextHard} : 0u, layout.textColour, *m_message);
        m_message.reset();
    }
}

std::string CVideoRenderer::labelText(const Label& label)
{
    switch (label.kind) {
    case kLabelOwnText: return label.text;
    case kLabelCameraName: return m_cameraName ? *m_cameraName : std::string();
    case kLabelTimeText: return m_timeText;
    // An unknown kind, or a name that is not set, gives an empty text.
    default: return std::string();
    }
}

void CVideoRenderer::drawLabels(int32_t width, int32_t height, uint32_t eraseColour)
{
    // Labels share the background of the current layout; a mode outside the table gives 0.
    const uint32_t background = m_overlayMode >= 0 && m_overlayMode <= 5 ? kLayouts[m_overlayMode].background : 0;
    // Returns false when the record was removed (and is to be deleted).
    auto draw = [&](Label& label) {
        const std::string text = labelText(label);
        OsdRect size;
        if (m_font)
            m_canvas->measureText(m_font, text, size, 0);
        const int32_t tw = size.right - size.left, th = size.bottom - size.top;
        // Placed by the size of the text as it is now, so a label at the far edge moves left when
        // its text grows: at width 704 a text of 100 starts at 603, one of 120 at 583.
        const int32_t x = RendererPosition(label.x, width, tw, false);
        const int32_t y = RendererPosition(label.y, height, th, false);
        if (label.removed) {
            m_canvas->fillRect(x, y, x + tw, y + th, eraseColour);
            return false;
        }
        m_canvas->fillRect(x, y, x + tw, y + th, background);
        if (m_font)
            m_canvas->drawText(m_font, x, y, 0, kLabelColour, text);
        return true;
    };
    for (auto& label : m_labels) {
        if (!label)
            continue;
        // The earlier state is erased before the label is drawn; the other way round, the erasing
        // could wipe out the new text where the two overlap.
        if (label->previous && !draw(*label->previous))
            label->previous.reset();
        if (!draw(*label))
            label.reset();
    }
}

void CVideoRenderer::drawBitmaps(int32_t width, int32_t height, uint32_t eraseColour)
{
    for (auto& bitmap : m_bitmaps) {
        if (!bitmap)
            continue;
        const int32_t x = RendererPosition(bitmap->x, width, bitmap->width, true);
        const int32_t y = RendererPosition(bitmap->y, height, bitmap->height, false);
        // The area is painted over once, then the record is freed and its slot can be used again.
        if (bitmap->removed) {
            m_canvas->fillRect(x, y, x + bitmap->width, y + bitmap->height, eraseColour);
            bitmap.reset();
            continue;
        }
        const size_t bytes = static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->height) * 3;
        // Bitmaps stored without pixels are skipped, and the size test keeps the canvas from
        // reading past the end of the block.
        if (!bitmap->pixels.empty() && bitmap->pixels.size() >= bytes)
            m_canvas->drawRgbImage(bitmap->pixels.data(), x, y, bitmap->width, bitmap->height);
    }
}

void CVideoRenderer::drawRects(int32_t width, int32_t height, uint32_t eraseColour)
{
    // Scales thousandths to pixels, rounding towards zero: 500 at width 704 gives 352. Erasing
    // repeats the same sum with the old size and so hits the same lines.
    auto outline = [&](const Rect& r, int32_t w, int32_t h, uint32_t colour) {
        m_canvas->drawFrame(r.x1 * w / 1000, r.y1 * h / 1000, r.x2 * w / 1000, r.y2 * h / 1000, colour);
    };
    // Returns false when the record was removed (and is to be deleted).
    auto draw = [&](Rect& r) {
        // A reference size of 0 means not drawn yet, so there is no old outline to erase. After a
        // change of picture size the old outline is erased at the old size, before the new one is
        // drawn.
        const bool sizeChanged = (r.refWidth || r.refHeight) && (r.refWidth != width || r.refHeight != height);
        if (sizeChanged || r.removed) {
            if (r.refWidth == 0)
                r.refWidth = width;
            if (r.refHeight == 0)
                r.refHeight = height;
            outline(r, r.refWidth, r.refHeight, eraseColour);
            if (r.removed)
                return false;
        }
        outline(r, width, height, r.colour);
        r.refWidth = width;
        r.refHeight = height;
        return true;
    };
    for (auto& rect : m_rects) {
        if (!rect)
            continue;
        // The earlier outline goes first, so that erasing it cannot cut into the new one where
        // they cross.
        if (rect->previous && !draw(*rect->previous))
            rect->previous.reset();
        if (!draw(*rect))
            rect.reset();
    }
}
