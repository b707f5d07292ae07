/*
 * Keeps one picture per split and serves them all from shared codecs, one canvas and one list of
 * fonts. init builds the shared parts and drops earlier pictures, so splits are added after it,
 * and each added picture receives pointers to the codecs. process then handles the waiting frames:
 * message frames of the listed splits are drawn, while of the other splits only one is decoded per
 * pass. Drawing a message points the shared canvas at that split's pixels, lays a background where
 * needed, runs the message's chunks and keeps the page so that redrawOwnPage can repeat it at
 * another size.
 */
#include "render/stream/SplitPictureSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "render/codec/CodecJpeg.h"
#include "render/stream/CodecMPEG.h"
#include "render/codec/CodecWavelet.h"
#include "render/codec/InfoOverlay.h"
#include "render/stream/INetLiveSource.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/OsdSurface.h"
#include "render/codec/SnakeGame.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "render/codec/WaveletBoard.h"
#include "platform/display/MemoryGraphics.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

// Size of the canvas's own buffer, 768 x 576 x 4 = 1,769,472 bytes. It is drawn on only until a
// message binds the canvas to a split's pixels.
constexpr int kCanvasWidth = 768;
constexpr int kCanvasHeight = 576;
constexpr int32_t kCanvasFormat32 = 2;
constexpr int32_t kFontTabWidth = 100;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kIconColour = 0xFF0000;
constexpr int32_t kErrorMargin = 10;
// The reply mask of process has 32 bits; shifting by 32 or more would be undefined.
constexpr int kMaskSplits = 32;

// Graphics message tags.
enum GraphicsTag : uint32_t {
    kTagBackground = 0,
    kTagMargins = 1,
    kTagText = 2,
    kTagCursorLeft = 3,
    kTagCursorTop = 4,
    kTagMove = 5,
    kTagGradient = 6,
    kTagCentredText = 7,
};
constexpr size_t kMarginsBytes = 16;
// Two flag bytes, two skipped bytes, then a fraction flag and a raw value for x and for y: 4 + 4 x
// 4 = 20.
constexpr size_t kPositionBytes = 20;
// A position record followed by four corner colours of 4 bytes: 20 + 16 = 36.
constexpr size_t kGradientBytes = 36;
constexpr size_t kMessageHeadBytes = 8;
constexpr size_t kChunkHeadBytes = 8;

// Returns a view into the caller's bytes, not a copy, so it lasts only as long as they do. Without
// a NUL the whole length counts as text.
std::string_view textUpToNul(const uint8_t* data, size_t length)
{
    if (!data || length == 0)
        return {};
    const void* nul = std::memchr(data, 0, length);
    return {reinterpret_cast<const char*>(data),
            nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : length};
}

bool isGraphicsMessage(const uint8_t* data, size_t length)
{
    // The length is tested first, so the comparison never reads past a short block.
    return length >= kMessageHeadBytes && std::memcmp(data, "EGFX", 4) == 0;
}

// One coordinate of a position record: from the edge or the cursor, a
// fraction of the way to the far edge or a pixel offset; clamped to the
// picture. A fraction that is not finite leaves the cursor's coordinate.
int32_t coordinate(bool fromEdge, bool fraction, uint32_t raw, int32_t cursor, int32_t nearEdge, int32_t farEdge,
                   int32_t size)
{
    // With edges 100 and 500 and a fraction of 0.5, the result is 300 from the edge, but 350 from
    // a cursor at 200.
    const double base = fromEdge ? nearEdge : cursor;
    double v = 0.0;
    if (fraction) {
        float f;
        std::memcpy(&f, &raw, 4);
        // A NaN would pass through the clamp, and converting it to an integer is undefined.
        if (!std::isfinite(f))
            return cursor;
        v = base + (farEdge - base) * static_cast<double>(f);
    } else {
        // The raw value is read as signed, so 0xFFFFFFF6 moves back by 10. The sum is made in
        // double and cannot overflow.
        v = base + static_cast<int32_t>(raw);
    }
    // The limit is the picture, not the margins: an offset may leave the margin rectangle.
    return static_cast<int32_t>(std::clamp(v, 0.0, static_cast<double>(size)));
}

// The picture the graphics output last presented (as the window shows it),
// scaled into the split's 32-bit buffer, rows reversed for a bottom-up
// buffer; false when the output has presented nothing.
bool copyPresented(CSplitPicture& p, uint8_t* pixels, int32_t width, int32_t height)
{
    // The cast gives null for any other kind of output, and then there is no image in memory to
    // read.
    auto* memory = dynamic_cast<CMemoryGraphicOutput*>(p.graphicOutput());
    if (!memory || p.bitsPerPixel() != 32 || width <= 0 || height <= 0)
        return false;
    bool copied = false;
    memory->readFront([&](const GraphicFrontImage& f) {
        if (!f.pixels || f.width <= 0 || f.height <= 0)
            return;
        ScaleNearestRgb32(f.pixels, f.width, f.height, f.pitch, pixels, width, height, width * 4);
        copied = true;
    });
    // Rows are swapped in pairs from the outside in. With 5 rows, 0 and 4 then 1 and 3 change
    // places, and row 2 stays.
    if (copied && p.bottomUp) {
        const size_t row = static_cast<size_t>(width) * 4;
        for (int32_t y = 0; y < height / 2; ++y)
            std::swap_ranges(pixels + row * static_cast<size_t>(y), pixels + row * static_cast<size_t>(y + 1),
                             pixels + row * static_cast<size_t>(height - 1 - y));
    }
    return copied;
}

} // namespace

CSplitPictureSet::CSplitPictureSet() : m_live(&NullNetLiveSource()), m_clock(&NowMs)
{
    // The colours have no initial value in the class; reset fills them in.
    reset();
}

CSplitPictureSet::~CSplitPictureSet()
{
    release();
}

// The board pointer is dropped as well, so setThread has to be called again after init or release.
// The live source, the clock and the bottom-up flag stay.
void CSplitPictureSet::reset()
{
    m_splits.clear();
    m_fonts.clear();
    m_board = nullptr;
    m_boardSplit = -1;
    m_boardMode = 0;
    std::copy(kDefaultColours, kDefaultColours + 4, m_colours);
}

void CSplitPictureSet::setLiveSource(INetLiveSource* source)
{
    // Null is replaced by the null source, so the other methods can use m_live without a check.
    m_live = source ? source : &NullNetLiveSource();
}

void CSplitPictureSet::release()
{
    m_wavelet.reset();
    // addDecoder handed this codec pointers to the pictures, so it goes before they are destroyed.
    m_mpeg.reset();
    m_live->release();
    m_splits.clear();
    m_overlay.reset();
    m_canvas.reset();
    m_jpeg.reset();
    m_snake.reset();
    m_defaultFont = nullptr;
    m_logo = nullptr;
    reset();
}

bool CSplitPictureSet::init(const std::vector<SplitFont>& fonts, const SplitBitmap* logoBitmap,
                            const std::vector<SplitBitmap>& icons, const uint32_t* colours)
{
    // Makes a repeated init start from nothing; the split pictures go too and must be added again.
    release();
    m_overlay = std::make_unique<CInfoOverlay>();
    m_canvas = std::make_unique<COsdCanvas>();
    m_wavelet = std::make_unique<CCodecWavelet>();
    m_jpeg = std::make_unique<CCodecJpeg>();
    m_snake = std::make_unique<CSnakeGame>();
    m_snake->clock = m_clock;
    m_mpeg = std::make_unique<CCodecMPEG>(m_mpegClock);
    m_mpeg->setPictureSet(this);
    m_mpeg->bottomUp = m_bottomUp;
    m_fonts = fonts;

    // The chain stops at the first part that fails to open. The objects made above remain, but the
    // canvas is then not created and no fonts or icons are loaded.
    bool ok = m_wavelet->open() && m_jpeg->open() && m_snake->open() && m_mpeg->open() &&
              m_live->start(m_fonts, icons);
    if (ok) {
        // The canvas draws directly into this memory, so the vector must not be resized while the
        // canvas is bound to it.
        m_canvasPixels.assign(size_t(kCanvasWidth) * kCanvasHeight * 4, 0);
        ok = m_canvas->create(kCanvasWidth, kCanvasHeight, kCanvasWidth, m_canvasPixels.data(), kCanvasFormat32,
                              0xFF0000, 0x00FF00, 0x0000FF, m_bottomUp, 4) &&
             m_overlay->init(m_canvas.get());
    }
    if (ok) {
        // A font that fails makes the result false, but the loop goes on so that the remaining
        // ones are still usable. Icons are handled the same way.
        for (SplitFont& f : m_fonts) {
            f.font = m_canvas->addFont(f.data, f.size, false);
            if (!f.font) {
                ok = false;
                continue;
            }
            m_canvas->setFontTabWidth(f.font, kFontTabWidth);
        }
        for (size_t i = 0; i < icons.size(); ++i) {
            COsdImage* icon = m_canvas->addDib(false, icons[i].data, icons[i].size, 0, 0, 255);
            if (!icon) {
                ok = false;
                continue;
            }
            m_overlay->setIcon(static_cast<int>(i), icon, kIconColour);
        }
    }
    // The default font, the logo and the colours in any case.
    for (const SplitFont& f : m_fonts)
        if (f.font && !m_defaultFont)
            m_defaultFont = f.font;
    // Overrides the choice of the first loaded font: with fonts X and arial10 both loaded, arial10
    // becomes the default, since case is ignored.
    for (const SplitFont& f : m_fonts)
        if (f.font && strcasecmp(f.name.c_str(), "ARIAL10") == 0)
            m_defaultFont = f.font;
    if (logoBitmap && logoBitmap->data && m_canvas)
        m_logo = m_canvas->addDib(true, logoBitmap->data, logoBitmap->size, kOsdImageInvert, 0, 48);
    // Without given colours the defaults that reset copied stay in place.
    if (colours)
        std::copy(colours, colours + 4, m_colours);
    return ok;
}

int CSplitPictureSet::addSplitPicture()
{
    // Takes the first empty slot before adding a new one: with slots 0 and 2 filled and 1 empty,
    // the new split is 1. Numbers of existing splits do not change.
    size_t index = 0;
    while (index < m_splits.size() && m_splits[index])
        ++index;
    auto picture = std::make_unique<CSplitPicture>();
    picture->clock = m_clock;
    picture->bottomUp = m_bottomUp;
    picture->setCodec(kFrameWavelet, m_wavelet.get());
    picture->setCodec(kFrameJpeg, m_jpeg.get());
    picture->setCodec(kFrameSnake, m_snake.get());
    picture->setCodec(kFrameMpeg, m_mpeg.get());
    picture->setCodec(kFrameLive, m_live->codecPart());
    picture->liveSource = m_live;
    // The picture enters the list only after its init succeeded, so a failure here leaves the list
    // as it was.
    if (!picture->init(static_cast<int>(index)))
        return -1;
    if (index == m_splits.size())
        m_splits.push_back(nullptr);
    m_splits[index] = std::move(picture);
    if (m_mpeg) {
        // On failure the slot is emptied but not removed; getSplitPicture returns null for it and
        // the next call uses it again.
        if (!m_mpeg->addDecoder(static_cast<int>(index), m_splits[index].get())) {
            m_splits[index].reset();
            return -1;
        }
    }
    m_live->openSession(*m_splits[index]);
    if (StreamDecoder* decoder = m_mpeg ? m_mpeg->decoder(static_cast<int>(index)) : nullptr)
        decoder->setLiveSource(m_live);
    // Called once for each split added, as all splits share the one wavelet codec.
    if (m_wavelet)
        m_wavelet->addFilter();
    return static_cast<int>(index);
}

CSplitPicture* CSplitPictureSet::getSplitPicture(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_splits[static_cast<size_t>(index)].get();
}

bool CSplitPictureSet::putFrame(int index, int32_t mode, const void* data, size_t length, int32_t infoDisplay)
{
    CSplitPicture* p = getSplitPicture(index);
    // A frame for a split that does not exist is dropped and still reported as true.
    return p ? p->putFrame(mode, data, length, infoDisplay) : true;
}

bool CSplitPictureSet::boardActive() const
{
    return m_board && m_board->active();
}

uint64_t CSplitPictureSet::process()
{
    // Read once, so every split in this pass is measured against the same time.
    const int64_t now = m_clock();
    m_list.clear();
    for (int i = 0; i < count(); ++i) {
        CSplitPicture* p = getSplitPicture(i);
        if (!p)
            continue;
        const bool due = p->head().valid() && p->dueMs() <= now;
        // Queued graphics operations bring a split into the pass even when it has no frame that is
        // due.
        if (due || p->queuedGfxOperations() > 0)
            m_list.push_back(i);
    }

    uint32_t mask = 0;
    int winner = -1;
    int64_t best = 0;
    for (int i : m_list) {
        CSplitPicture& p = *getSplitPicture(i);
        CFrameSlot& h = p.head();
        // Message frames are drawn here and do not compete for the one decode of the pass.
        if (h.valid() &&
            (h.mode == moxial::ePictureModeErrorInformation || h.mode == moxial::ePictureModeGraphicsDrawn)) {
            if (h.mode == moxial::ePictureModeGraphicsDrawn && i < kMaskSplits)
                mask |= 1u << i;
            showPage(i, h.data(), h.length(), h.mode == moxial::ePictureModeGraphicsDrawn);
            // Consumed only after drawing, because showPage reads the bytes straight from this
            // slot.
            h.consume();
            continue;
        }
        const int64_t pending = p.pendingTime();
        // The smallest pending time wins, and on a tie the lower split: times 500, 300, 300 for
        // splits 0, 1, 2 choose split 1. The others wait for a later pass.
        if (winner < 0 || pending < best) {
            winner = i;
            best = pending;
        }
    }

    uint32_t high = 0;
    if (winner >= 0) {
        CSplitPicture& p = *getSplitPicture(winner);
        // Read before decodePending, which works on the same pending frame.
        const bool announce = p.head().valid() && p.head().mode == moxial::ePictureModeGraphicsAnnounce;
        // The board is passed only for the split assigned to it; the other splits decode without
        // one.
        IWaveletBoard* board = winner == m_boardSplit && boardActive() ? m_board : nullptr;
        if (!p.decodePending(board, m_boardMode, m_overlay.get()))
            showErrorText(winner, Translate(kWaveletErrorText));
        // One is added so that split 0 can be told from no announcement.
        if (announce)
            high = static_cast<uint32_t>(winner + 1);
    }
    // An announcement decoded for split 0 with replies for splits 1 and 3 gives 0x10000000A.
    return (static_cast<uint64_t>(high) << 32) | mask;
}

void CSplitPictureSet::drawGraphics(int index, bool overPicture)
{
    CSplitPicture* p = getSplitPicture(index);
    if (!p)
        return;
    // Draws the frame at the head of the queue but leaves it there; process consumes the frames it
    // draws.
    drawMessage(index, p->head().data(), p->head().length(), overPicture);
}

void CSplitPictureSet::showPage(int index, const uint8_t* page, size_t length, bool overPicture)
{
    // Anything without the message tag is taken as text up to its first NUL, and such text makes a
    // page of its own even when overPicture is set.
    if (isGraphicsMessage(page, length))
        drawMessage(index, page, length, overPicture);
    else
        showErrorText(index, textUpToNul(page, length));
    if (index == m_boardSplit && boardActive())
        m_board->clearPicture();
}

void CSplitPictureSet::showErrorText(int index, std::string_view text)
{
    // Plain text is wrapped into a message with background, margins and text chunks, so it takes
    // the same drawing path as a received page.
    std::vector<uint8_t> message;
    ByteWriter w(message);
    w.bytes("EGFX", 4);
    // Holds the place of the length, which is known only once the chunks are written.
    w.u32(0);
    w.u32(kTagBackground);
    w.u32(0);
    w.u32(kTagMargins);
    w.u32(kMarginsBytes);
    for (int i = 0; i < 4; ++i)
        w.u32(kErrorMargin);
    w.u32(kTagText);
    w.u32(static_cast<uint32_t>(text.size() + 1));
    w.bytes(text.data(), text.size());
    w.u8(0);
    // This total includes the 8 head bytes. For "abc" it is 8 + 8 + 24 + 12 = 52, and as 8 + 52 is
    // not below the message length, drawMessage cuts nothing off.
    const uint32_t total = static_cast<uint32_t>(message.size());
    std::memcpy(&message[4], &total, 4);
    drawMessage(index, message.data(), message.size(), false);
}

// The canvas must already be bound to this picture: the gradient goes to the picture's pixels
// directly, but the logo goes wherever the canvas points.
void CSplitPictureSet::drawBackground(CSplitPicture& p)
{
    if (!m_wavelet || !p.pixels())
        return;
    const int bytes = p.bitsPerPixel() == 32 ? 4 : 3;
    m_wavelet->fillGradient(p.pixels(), p.width(), p.height(), p.width(), 4, bytes, m_colours[0], m_colours[1],
                            m_colours[2], m_colours[3], false);
    // Centred by halving the space left over: a logo 200 wide in a picture 640 wide starts at x =
    // 220.
    if (m_logo && m_canvas)
        m_canvas->drawImage(m_logo, (p.width() - m_canvas->imageWidth(m_logo)) / 2,
                            (p.height() - m_canvas->imageHeight(m_logo)) / 2, kWhite);
}

void CSplitPictureSet::drawMessage(int index, const uint8_t* message, size_t length, bool overPicture)
{
    CSplitPicture* p = getSplitPicture(index);
    if (!p || !m_canvas)
        return;
    // Held until the message is drawn and recorded, so each way out from here on has to unlock.
    p->lock(false);
    // A page of its own is drawn at the size the window shows it, not at the
    // size of the last picture (a large picture would shrink its letters).
    if (!overPicture && p->shownWidth() > 0 && p->shownHeight() > 0 &&
        (p->width() != p->shownWidth() || p->height() != p->shownHeight()))
        p->setSize(p->shownWidth(), p->shownHeight(), p->bitsPerPixel());
    p->setSourceSize(p->sourceWidth(), p->sourceHeight(), p->bitsPerPixel());
    // The size is settled before the buffer is allocated, and width, height and pixels are read
    // only afterwards.
    p->allocBuffer(4);
    const int32_t width = p->width();
    const int32_t height = p->height();
    uint8_t* pixels = p->pixels();
    if (!pixels) {
        p->unlock(false);
        return;
    }
    const bool needBackground = bindCanvasUnderMessage(p, pixels, width, height, overPicture);

    // The head states the length of the chunks after it (as the chunk
    // writer patches it); the message ends there when that is shorter.
    ByteReader head(message, length);
    head.skip(4);
    const uint64_t chunks = head.u32();
    // A block of 60 bytes whose head states 40 ends at 48. A stated length of 0, or one reaching
    // past the block, leaves the length alone. The sum is made in 64 bits and cannot wrap.
    if (head.ok() && chunks > 0 && kMessageHeadBytes + chunks < length)
        length = static_cast<size_t>(kMessageHeadBytes + chunks);
    drawChunks(p, message, length, width, height, needBackground);

    // bindCanvasUnderMessage reads picturePresent for the next message: after a page of its own, a
    // message over the picture gets a fresh background first.
    p->picturePresent = overPicture ? 1 : 0;
    p->messageOverPicture = overPicture ? 1 : 0;
    p->setSourceSize(width, height, p->bitsPerPixel());
    keepOwnPage(p, index, message, length, width, height, overPicture);
    ++p->pictureCount;
    // Told under the output's lock: the window may replace the sink meanwhile.
    if (IPictureSink* sink = p->eventSink())
        sink->newPicture();
    p->unlock(false);
}

bool CSplitPictureSet::bindCanvasUnderMessage(CSplitPicture* p, uint8_t* pixels, int32_t width, int32_t height,
                                              bool overPicture)
{
    // The canvas still over this picture as it was: no background needed.
    COsdSurface* surface = m_canvas->surface();
    // Both comparisons must come before the surface is pointed at the new buffer, or they would
    // find no difference.
    const bool moved = !surface || surface->buffer() != pixels;
    const bool resized = !surface || surface->width() != width || surface->height() != height;
    // The surface is made anew only if there is none or its format differs; otherwise it is just
    // pointed at this split's pixels.
    if (!surface || surface->formatId() != kOsdFormat32)
        m_canvas->createSurface(width, height, width, pixels, kCanvasFormat32, 0xFF0000, 0x00FF00, 0x0000FF,
                                p->bottomUp, 4);
    else
        surface->setBuffer(width, height, width, pixels, 4);
    // The canvas is shared by all splits, so the row order is set again at each binding.
    if (COsdSurface* bound = m_canvas->surface())
        bound->bottomUp = p->bottomUp;
    // Over a picture the graphics output presented: that picture goes under
    // the message, not the background.
    const bool presented = overPicture && p->usesDirectDraw() && copyPresented(*p, pixels, width, height);
    // The pixels are kept only if nothing speaks against it: a valid background, no direct draw,
    // 32 bits, the same buffer and size as at the last binding, and a picture present.
    bool needBackground = !presented && (!p->backgroundValid() || p->usesDirectDraw() || p->bitsPerPixel() != 32 ||
                                         moved || resized || !p->picturePresent);
    if (needBackground || presented) {
        if (needBackground)
            drawBackground(*p);
        if (!p->searchRectangles)
            p->setBackgroundValid(true);
    }
    // Whether a stream decoder's picture now lies under the message: the
    // decoder covers it with its open page when it gives the output back.
    // Over the open page itself or a background of its own, nothing is left
    // to cover.
    if (presented)
        p->oldPageUnderMessage = p->streamPictureShown;
    else if (needBackground || !overPicture)
        p->oldPageUnderMessage = 0;
    return needBackground;
}

void CSplitPictureSet::drawChunks(CSplitPicture* p, const uint8_t* message, size_t length, int32_t width,
                                  int32_t height, bool needBackground)
{
    // Until a margins chunk arrives the whole picture is the drawing area, with the cursor at the
    // top left.
    OsdRect rect{0, 0, width, height};
    int32_t cx = 0, cy = 0;
    ByteReader r(message, length);
    r.skip(kMessageHeadBytes);
    while (r.ok() && r.remaining() >= kChunkHeadBytes) {
        const uint32_t tag = r.u32();
        const uint32_t size = r.u32();
        // A chunk that claims more bytes than are left ends the message; what was drawn before it
        // stays.
        if (size > r.remaining())
            break;
        const uint8_t* data = r.current();
        // Moved on before the chunk is handled, so an unknown tag or a chunk of the wrong size is
        // simply passed over.
        r.skip(size);
        ByteReader c(data, size);
        // A background chunk at the start is skipped if the background was just laid. After any
        // other chunk it paints again and covers what was drawn.
        if (tag != kTagBackground)
            needBackground = false;
        switch (tag) {
        case kTagBackground:
            if (!needBackground)
                drawBackground(*p);
            p->oldPageUnderMessage = 0;
            // Only the cursor returns to the corner; margins set earlier stay in force.
            cx = cy = 0;
            break;
        case kTagMargins: {
            if (size < kMarginsBytes)
                break;
            // Held in 64 bits so that the subtractions below cannot overflow. Margins of 10 in a
            // 640 x 480 picture give 10 to 630 and 10 to 470; right and bottom never fall below
            // left and top.
            const int64_t l = c.i32(), t = c.i32(), rr = c.i32(), b = c.i32();
            rect.left = static_cast<int32_t>(std::clamp<int64_t>(l, 0, width));
            rect.top = static_cast<int32_t>(std::clamp<int64_t>(t, 0, height));
            rect.right = static_cast<int32_t>(std::clamp<int64_t>(width - rr, rect.left, width));
            rect.bottom = static_cast<int32_t>(std::clamp<int64_t>(height - b, rect.top, height));
            cx = rect.left;
            cy = rect.top;
            break;
        }
        case kTagText: {
            if (!m_defaultFont)
                break;
            OsdRect used;
            // The text gets the area from the cursor to the right and bottom margins, not the
            // whole margin rectangle.
            m_canvas->drawTextWrapped(used, m_defaultFont, OsdRect{cx, cy, rect.right, rect.bottom},
                                      textUpToNul(data, size), kWhite, true, kBlack);
            // The next chunk continues at the right and bottom end of the area reported for this
            // text.
            cx = used.right;
            cy = used.bottom;
            break;
        }
        case kTagCursorLeft:
            cx = rect.left;
            break;
        case kTagCursorTop:
            cy = rect.top;
            break;
        case kTagMove:
        case kTagGradient: {
            if (size != (tag == kTagMove ? kPositionBytes : kGradientBytes))
                break;
            // Only the value 1 selects the edge, any other value the cursor, while any value but 0
            // selects a fraction.
            const bool xFromEdge = c.u8() == 1;
            const bool yFromEdge = c.u8() == 1;
            c.skip(2);
            const bool xFraction = c.u32() != 0;
            const uint32_t xRaw = c.u32();
            const bool yFraction = c.u32() != 0;
            const uint32_t yRaw = c.u32();
            const int32_t x = coordinate(xFromEdge, xFraction, xRaw, cx, rect.left, rect.right, width);
            const int32_t y = coordinate(yFromEdge, yFraction, yRaw, cy, rect.top, rect.bottom, height);
            if (tag == kTagGradient) {
                uint32_t corners[4];
                for (uint32_t& k : corners)
                    k = c.u32();
                // The rectangle runs from the old cursor to the new position, so the cursor may
                // move only after the fill.
                m_canvas->fillGradient(OsdRect{cx, cy, x, y}, corners[0], corners[1], corners[2], corners[3]);
            }
            cx = x;
            cy = y;
            break;
        }
        case kTagCentredText: {
            if (!m_defaultFont)
                break;
            const std::string_view text = textUpToNul(data, size);
            OsdRect extent;
            m_canvas->measureText(m_defaultFont, text, extent, 0);
            const uint32_t centred = kOsdTextCentreH | kOsdTextCentreV;
            // The black copy, 2 pixels right and down, is drawn first so that the white text lies
            // on top of its shadow.
            m_canvas->drawText(m_defaultFont, cx + 2, cy + 2, centred, kBlack, text);
            m_canvas->drawText(m_defaultFont, cx, cy, centred, kWhite, text);
            // Moves from the centre to the right end of the text: a cursor at 320 with text 100
            // wide goes to 370. The height stays.
            cx += (extent.right - extent.left) / 2;
            break;
        }
        default:
            break;
        }
    }
}

void CSplitPictureSet::keepOwnPage(const CSplitPicture* p, int index, const uint8_t* message, size_t length,
                                   int32_t width, int32_t height, bool overPicture)
{
    if (m_ownPages.size() <= static_cast<size_t>(index))
        m_ownPages.resize(static_cast<size_t>(index) + 1);
    OwnPage& page = m_ownPages[static_cast<size_t>(index)];
    if (overPicture) {
        page.message.clear();
    } else {
        // redrawOwnPage passes in this very buffer, and a vector must not be assigned from its own
        // contents.
        if (page.message.data() != message)
            page.message.assign(message, message + length);
        page.width = width;
        page.height = height;
        // If this count has changed later, a picture was decoded since and the page is no longer
        // the one shown.
        page.picturesBefore = p->picturesDrawn();
    }
}

bool CSplitPictureSet::redrawOwnPage(int index)
{
    CSplitPicture* p = getSplitPicture(index);
    // getSplitPicture has already ruled out a negative index, so the cast is sound.
    if (!p || static_cast<size_t>(index) >= m_ownPages.size() || m_ownPages[static_cast<size_t>(index)].message.empty())
        return false;
    const OwnPage& page = m_ownPages[static_cast<size_t>(index)];
    p->lock(false);
    // The output still holds the page as it was drawn, and the window shows
    // the split at another size now.
    const bool stale = p->picturesDrawn() == page.picturesBefore && p->shownWidth() > 0 && p->shownHeight() > 0 &&
                       p->sourceWidth() == page.width &&
                       p->sourceHeight() == page.height &&
                       (page.width != p->shownWidth() || page.height != p->shownHeight());
    // Released first because drawMessage takes the lock itself.
    p->unlock(false);
    if (!stale)
        return false;
    // The reference to the page stays valid during this call, as keepOwnPage extends the list only
    // for an index beyond its end. A page drawn at 352 x 288 and shown at 704 x 576 is laid out
    // anew, not stretched.
    drawMessage(index, page.message.data(), page.message.size(), false);
    return true;
}

void CSplitPictureSet::setClock(ClockFn clock)
{
    // Must not be null, since process calls it unchecked.
    m_clock = clock;
    // The snake game and the pictures hold copies of the clock, so each is updated too. The MPEG
    // codec keeps the separate clock it was made with.
    if (m_snake)
        m_snake->clock = clock;
    for (auto& p : m_splits)
        if (p)
            p->clock = clock;
}

void CSplitPictureSet::setLineFont(int line, std::string_view fontName)
{
    if (!m_overlay)
        return;
    // A known font also becomes the default; an unknown name takes the
    // default font.
    for (const SplitFont& f : m_fonts)
        if (f.font && f.name.size() == fontName.size() &&
            strncasecmp(f.name.c_str(), fontName.data(), fontName.size()) == 0) {
            // The lengths were compared as well because fontName need not end in a NUL, and a mere
            // prefix of a font's name must not match.
            m_defaultFont = f.font;
            break;
        }
    if (m_defaultFont)
        m_overlay->setLineFont(line, m_defaultFont);
}

void CSplitPictureSet::setWaveletBoardSplit(int split, int mode)
{
    // A negative split clears the board's picture but keeps the assigned split and mode.
    if (split < 0) {
        if (boardActive())
            m_board->clearPicture();
        return;
    }
    if (split >= count())
        return;
    m_boardSplit = split;
    m_boardMode = mode;
}

void CSplitPictureSet::setDisplayFlag(bool bottomUp)
{
    // Kept as well as passed on, so that pictures added later and codecs made by the next init
    // start with it.
    m_bottomUp = bottomUp ? 1 : 0;
    for (auto& p : m_splits)
        if (p)
            p->bottomUp = m_bottomUp;
    if (m_wavelet)
        m_wavelet->bottomUp = m_bottomUp;
    if (m_jpeg)
        m_jpeg->bottomUp = m_bottomUp;
    if (m_snake)
        m_snake->bottomUp = m_bottomUp;
    if (m_mpeg)
        m_mpeg->bottomUp = m_bottomUp;
    if (m_overlay)
        m_overlay->setMirror(bottomUp);
}

} // namespace ox
