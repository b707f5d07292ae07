/*
 * Turns PNG resources into 32-bit pictures and puts them on QImage canvases, either copied or
 * blended by alpha. LoadResources takes the bytes of each id through one decoder shared by all
 * sets, and PNGImage flips the decoded rows into a QImage; a set may instead hold pointers to
 * pictures of another set. Drawing looks the index up, makes the canvas writable as 32-bit pixels,
 * clips the rectangle to both pictures and then runs a row function over the remaining lines.
 * DrawBlended also keeps a copy of the background, so repeated paints start from the same pixels.
 * Index, mode and canvas failures are recorded in the set's error state and reported as false or
 * null.
 */
#include "Panel/Skin/PNGImage.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "Panel/Skin/SkinResources.h"
#include "core/data/CpuFeatures.h"
#include "core/services/MessagePresenter.h"
#include "core/files/ResourceTable.h"
#include "core/text/TranslationTable.h"
#include "platform/outside/imgdecoder/ImgDecoder.h"

namespace ox {

namespace {

// The decoder shared by all sets: made by the first set, deleted with the
// last. GUI thread only.
ImgDecoder* g_decoder = nullptr;
// Counts the constructed sets: the change from 0 to 1 makes the decoder and the change back to 0
// deletes it. The count is a plain int, so sets have to be made and destroyed on one thread.
int g_liveSets = 0;
std::function<void()> g_progressHook;

void stepProgress()
{
    // Calling an empty std::function throws, so without a hook the step is skipped.
    if (g_progressHook)
        g_progressHook();
}

// A canvas every draw can write 32-bit pixels into.
bool prepareCanvas(QImage& target)
{
    // A null canvas has no pixels to convert; the caller turns the false into kWindow.
    if (target.isNull())
        return false;
    switch (target.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    // The premultiplied format needs no conversion, because the row functions write alpha 255,
    // where straight and premultiplied colours are the same.
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        // Converts the caller's own image, so its format is changed after the draw. A null result
        // means that the conversion failed.
        target.convertTo(QImage::Format_RGB32);
        return !target.isNull();
    }
}

// Source and destination rectangles of a copy, clipped to both pictures.
struct Span {
    // One width and height serve both sides, since nothing is scaled.
    int sx, sy, dx, dy, w, h;
};

// Moves a negative edge to 0 and shifts the other picture's edge by the same amount, so that the
// pixels stay paired. A 10 pixel wide picture drawn at dx = -3 becomes sx = 3, dx = 0, w = 7. The
// source edges go first; the target steps can then only raise sx and sy, so these stay
// non-negative.
bool clipSpan(const QSize& source, const QSize& target, Span& s)
{
    if (s.sx < 0) { s.dx -= s.sx; s.w += s.sx; s.sx = 0; }
    if (s.sy < 0) { s.dy -= s.sy; s.h += s.sy; s.sy = 0; }
    if (s.dx < 0) { s.sx -= s.dx; s.w += s.dx; s.dx = 0; }
    if (s.dy < 0) { s.sy -= s.dy; s.h += s.dy; s.dy = 0; }
    // The right and lower limits depend on the edges moved above. A span that starts beyond a
    // picture gets a zero or negative size here, which the return reports as nothing to draw.
    s.w = std::min({s.w, source.width() - s.sx, target.width() - s.dx});
    s.h = std::min({s.h, source.height() - s.sy, target.height() - s.dy});
    return s.w > 0 && s.h > 0;
}

// One row of copyOpaque; independent per pixel, so GCC vectorises it.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void copyRowOpaque(const uint32_t* from, uint32_t* to, int count)
{
    for (int i = 0; i < count; ++i)
        to[i] = from[i] | 0xFF000000u;
}

// Copies pixels opaque (alpha 255) from a 32-bit picture onto the canvas.
// The rows are found from the first one (scanLine per row would check the
// canvas's sharing each time).
// Runs `rowFn(from, to, width)` over each row of the span, clipped to both
// pictures.
template <class RowFn>
void forEachRow(const QImage& source, QImage& target, Span s, RowFn rowFn)
{
    if (!clipSpan(source.size(), target.size(), s))
        return;
    // The rows are fetched after the clipping because a line number outside the picture is not
    // valid, and because a draw that misses the canvas then does not detach it.
    const uchar* from = source.constScanLine(s.sy);
    uchar* to = target.scanLine(s.dy);
    // The pitches are in bytes and may include padding, so the row offset is added to the byte
    // pointer, and the pixel offset only after the cast.
    const qsizetype fromPitch = source.bytesPerLine(), toPitch = target.bytesPerLine();
    for (int row = 0; row < s.h; ++row)
        rowFn(reinterpret_cast<const uint32_t*>(from + row * fromPitch) + s.sx,
              reinterpret_cast<uint32_t*>(to + row * toPitch) + s.dx, s.w);
}

void copyOpaque(const QImage& source, QImage& target, Span s)
{
    forEachRow(source, target, s, copyRowOpaque);
}

void blendOnto(const QImage& source, QImage& target, int x, int y)
{
    // Chosen once per draw rather than per row; the canvas row serves as both the background and
    // the destination.
    const BlendSkinPixelsFn blend = SelectBlendSkinPixels(QueryCpuFeatures());
    forEachRow(source, target, Span{0, 0, x, y, source.width(), source.height()},
               [blend](const uint32_t* from, uint32_t* to, int count) { blend(from, to, to, count); });
}

// The picture blended over the back buffer of its size straight into the
// canvas at (x, y): one pass instead of copying the back buffer first.
void blendOver(const QImage& source, const QImage& under, QImage& target, int x, int y)
{
    Span s{0, 0, x, y, source.width(), source.height()};
    if (!clipSpan(source.size(), target.size(), s))
        return;
    const BlendSkinPixelsFn blend = SelectBlendSkinPixels(QueryCpuFeatures());
    const uchar* from = source.constScanLine(s.sy);
    // The background is read at the source's coordinates but is not part of the clipping, so it
    // must be as large as the picture. DrawBlended checks this before it calls.
    const uchar* below = under.constScanLine(s.sy);
    uchar* to = target.scanLine(s.dy);
    const qsizetype fromPitch = source.bytesPerLine(), belowPitch = under.bytesPerLine(),
                    toPitch = target.bytesPerLine();
    for (int row = 0; row < s.h; ++row)
        blend(reinterpret_cast<const uint32_t*>(from + row * fromPitch) + s.sx,
              reinterpret_cast<const uint32_t*>(below + row * belowPitch) + s.sx,
              reinterpret_cast<uint32_t*>(to + row * toPitch) + s.dx, s.w);
}

} // namespace

void BlendSkinPixels(const uint32_t* source, uint32_t* destination, int count)
{
    SelectBlendSkinPixels(QueryCpuFeatures())(source, destination, destination, count);
}

BlendSkinPixelsFn SelectBlendSkinPixels(uint32_t features)
{
    switch (SimdLevelFor(features)) {
    case SimdLevel::Avx2:
        return &BlendSkinPixelsAvx2;
    case SimdLevel::Sse2:
        return &BlendSkinPixelsSse2;
    default:
        return &BlendSkinPixelsPlain;
    }
}

void BlendSkinPixelsPlain(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count)
{
    // Red and blue share one multiply, green has its own: per channel
    // s * a + d * (255 - a) is at most 255 * 255, so the lanes never carry
    // into each other and the shift truncates each exactly.
    for (int i = 0; i < count; ++i) {
        const uint32_t s = source[i];
        const uint32_t d = under[i];
        // For one channel with s = 200, a = 128 and d = 100: 200 * 128 + 100 * 127 = 38300, and
        // 38300 >> 8 = 149. The shift divides by 256 and not 255, so an opaque 255 comes out as
        // 254. The other forms have to give the same numbers.
        const uint32_t a = s >> 24;
        const uint32_t na = 255 - a;
        const uint32_t rb = (((s & 0xFF00FFu) * a + (d & 0xFF00FFu) * na) >> 8) & 0xFF00FFu;
        const uint32_t g = (((s & 0xFF00u) * a + (d & 0xFF00u) * na) >> 8) & 0xFF00u;
        destination[i] = 0xFF000000u | rb | g;
    }
}

void SetSkinProgressHook(std::function<void()> hook)
{
    // Replaces the former hook; an empty function switches the progress calls off.
    g_progressHook = std::move(hook);
}

PNGImage::PNGImage(ImgImage* image) : m_image(image)
{
    if (!image)
        throw COxPException(COxPLastError::kBadParam, 1);
    const ImgDIBSection* dib = nullptr;
    uint8_t* bits = nullptr;
    if (ImgGetHandle(image, &dib, &bits) != kImgOk || !dib || !bits) {
        // A destructor does not run for an object whose constructor throws, so each failing path
        // from here on releases the decoder's picture itself.
        ImgDeleteDIBSection(image);
        throw COxPException(COxPLastError::kDecoder, COxPLastError::kNoParam);
    }
    if (dib->bitsPerPixel != 32) {
        ImgDeleteDIBSection(image);
        throw COxPException(COxPLastError::kNot32Bits, COxPLastError::kNoParam);
    }
    // The decoder's rows are bottom-up; the QImage is top-down.
    const QImage bottomUp(bits, dib->width, dib->height, dib->bytesPerRow, QImage::Format_ARGB32);
    m_picture = bottomUp.mirrored(false, true);
    if (m_picture.isNull()) {
        ImgDeleteDIBSection(image);
        throw COxPException(COxPLastError::kWindow, COxPLastError::kNoParam);
    }
}

PNGImage::~PNGImage()
{
    // Runs once per decoded picture, as copying is deleted. Sets that borrowed this picture hold a
    // plain pointer to it and must not use it afterwards.
    ImgDeleteDIBSection(m_image);
}

// Scans each line for stretches above the threshold. Alphas 0, 200, 200, 0, 200 with threshold 100
// give the runs 1 to 2 and 4 to 4. The comparison is strict, so threshold 255 gives no runs and a
// negative one takes every pixel.
std::vector<QRect> AlphaRuns(const PNGImage& picture, int threshold)
{
    std::vector<QRect> runs;
    const QImage& image = picture.picture();
    const int width = image.width();
    for (int line = 0; line < image.height(); ++line) {
        const auto* px = reinterpret_cast<const uint32_t*>(image.constScanLine(line));
        int start = -1;
        // Goes one step past the last pixel, where `inside` is false without reading px, so that a
        // run touching the right edge is closed too.
        for (int x = 0; x <= width; ++x) {
            const bool inside = x < width && int(px[x] >> 24) > threshold;
            if (inside && start < 0) {
                start = x;
            } else if (!inside && start >= 0) {
                // QRect built from two points includes both corners, hence x - 1 and the same line
                // twice.
                runs.emplace_back(QPoint(start, line), QPoint(x - 1, line));
                start = -1;
            }
        }
    }
    return runs;
}

// setRects expects rectangles that do not overlap and are sorted by row and then from left to
// right. AlphaRuns delivers them in that order, so a change to its scan order would break this.
QRegion BuildAlphaRegion(const PNGImage& picture, int threshold)
{
    const std::vector<QRect> runs = AlphaRuns(picture, threshold);
    QRegion region;
    region.setRects(runs.data(), int(runs.size()));
    return region;
}

BackBufferedPNGImage::BackBufferedPNGImage()
{
    RegisterSkinResources();
    // A failure is not reported here: g_decoder is tested again in LoadResources, which retries
    // and records the error.
    if (g_liveSets++ == 0 && !g_decoder)
        ImgNewDecoder(&g_decoder);
}

BackBufferedPNGImage::~BackBufferedPNGImage()
{
    // The pictures are released while the decoder still exists; the last set deletes it only
    // afterwards.
    destroyOwned();
    if (--g_liveSets == 0 && g_decoder) {
        ImgDeleteDecoder(g_decoder);
        g_decoder = nullptr;
    }
}

// A borrowing set only forgets its pointers, an owning one deletes the pictures. The mode flag is
// left as it is, so callers that change the mode must do so after this call.
void BackBufferedPNGImage::destroyOwned()
{
    if (!m_borrowing)
        for (PNGImage* image : m_images)
            delete image;
    m_images.clear();
}

bool BackBufferedPNGImage::LoadResources(const std::vector<int>& ids, bool skipSizeCheck)
{
    // Nothing resets the borrowing mode, so a set that once shared pictures cannot load its own
    // later.
    if (m_borrowing) {
        SetError(kWrongMode);
        return false;
    }
    Clear();
    destroyOwned();
    if (!g_decoder && ImgNewDecoder(&g_decoder) != kImgOk)
        SetError(kDecoder);
    // The error state ends the loop, so a decoder failure above skips it altogether. An empty id
    // list passes through and succeeds with an empty set.
    for (size_t position = 0; !HasError() && position < ids.size(); ++position) {
        const auto bytes = findResource(kSkinResourceType, ids[position]);
        ImgImage* decoded = nullptr;
        if (bytes.empty() || ImgNewDIBFromMemory(g_decoder, bytes.data(), bytes.size(), &decoded) != kImgOk) {
            // The error parameter is the position in the list, not the resource id.
            SetError(kBadParam, int32_t(position));
            break;
        }
        try {
            m_images.push_back(new PNGImage(decoded));
        } catch (const COxPException& e) {
            // The constructor has already released the decoded picture, so only its error is taken
            // over.
            CopyFrom(e);
            break;
        }
        stepProgress();
    }
    if (!HasError() && !skipSizeCheck && !m_images.empty()) {
        // Each picture is compared with the first, since GetSize reports the first one's size for
        // the whole set.
        const QSize first = m_images.front()->GetSize();
        for (const PNGImage* image : m_images)
            if (image->GetSize() != first) {
                SetError(kSizeMismatch);
                break;
            }
    }
    if (!HasError())
        return true;
    // Every failure after the mode check ends here, including a size mismatch, and the pictures
    // loaded so far are dropped as well.
    showMessage(std::string("BackBufferedPNGImage: ") + Translate("Die Grafik ist unvollstaendig!"),
                Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
    destroyOwned();
    return false;
}

bool BackBufferedPNGImage::ShareImages(const std::vector<PNGImage*>& images)
{
    // A null picture comes from a failed GetImage (an empty image server):
    // the borrower is then not created.
    if (images.empty() || std::find(images.begin(), images.end(), nullptr) != images.end()) {
        // Checked before anything is released, so a refused list leaves the set's present pictures
        // in place.
        SetError(kBadParam, 1);
        return false;
    }
    Clear();
    destroyOwned();
    // Set only after destroyOwned; the other way round, pictures this set had loaded itself would
    // never be deleted.
    m_borrowing = true;
    for (PNGImage* image : images) {
        m_images.push_back(image);
        stepProgress();
    }
    return true;
}

// Copies the pointers as they are now, so a later ReplaceImage on the source does not show here.
// Unlike ShareImages it accepts an empty source and makes no progress steps.
bool BackBufferedPNGImage::ShareAll(const BackBufferedPNGImage* source)
{
    if (!source) {
        SetError(kBadParam, 1);
        return false;
    }
    Clear();
    destroyOwned();
    m_borrowing = true;
    m_images = source->m_images;
    return true;
}

bool BackBufferedPNGImage::ReplaceImage(const BackBufferedPNGImage& source, int sourceIndex, int ownIndex)
{
    // The entry is overwritten without a delete. In an owning set that would lose the old picture,
    // and the set would later delete one that belongs to the source.
    if (!m_borrowing) {
        SetError(kWrongMode);
        return false;
    }
    if (!source.IsValidIndex(sourceIndex) || !IsValidIndex(ownIndex)) {
        SetError(kBadParam, 2);
        return false;
    }
    Clear();
    m_images[size_t(ownIndex)] = source.m_images[size_t(sourceIndex)];
    return true;
}

PNGImage* BackBufferedPNGImage::GetImage(int index)
{
    // Each lookup starts with a clean error state, so an earlier error has to be read before the
    // next draw.
    Clear();
    if (!IsValidIndex(index)) {
        SetError(kBadIndex);
        return nullptr;
    }
    return m_images[size_t(index)];
}

bool BackBufferedPNGImage::IsValidIndex(int index) const
{
    return index >= 0 && size_t(index) < m_images.size();
}

const QImage* BackBufferedPNGImage::GetBitmap(int index) const
{
    return IsValidIndex(index) ? &m_images[size_t(index)]->picture() : nullptr;
}

QSize BackBufferedPNGImage::GetSize() const
{
    return m_images.empty() ? QSize(0, 0) : m_images.front()->GetSize();
}

// Only stores the values. A back buffer that already exists keeps its old background until
// DropBackBuffer, and the picture must stay alive for as long as a capture may read it.
void BackBufferedPNGImage::SetBackdrop(const QImage* backdrop, int x, int y)
{
    m_backdrop = backdrop;
    m_backdropX = x;
    m_backdropY = y;
}

void BackBufferedPNGImage::DropBackBuffer()
{
    m_backBuffer = QImage();
}

const PNGImage* BackBufferedPNGImage::imageToDraw(int index, QImage& target)
{
    const PNGImage* image = GetImage(index);
    // The index is checked first, so a bad one leaves the canvas in its former format.
    if (image && !prepareCanvas(target)) {
        SetError(kWindow);
        return nullptr;
    }
    return image;
}

bool BackBufferedPNGImage::DrawOpaque(int index, QImage& target, int x, int y)
{
    const PNGImage* image = GetImage(index);
    if (!image)
        return false;
    // DrawPart looks the index up again and prepares the canvas; here the picture is needed only
    // for its size.
    return DrawPart(index, target, 0, 0, image->GetSize().width(), image->GetSize().height(), x, y);
}

// Succeeds once the picture and the canvas are usable, even if the part lies wholly outside and no
// pixel is written.
bool BackBufferedPNGImage::DrawPart(int index, QImage& target, int sourceX, int sourceY, int width, int height,
                                    int x, int y)
{
    const PNGImage* image = imageToDraw(index, target);
    if (!image)
        return false;
    copyOpaque(image->picture(), target, Span{sourceX, sourceY, x, y, width, height});
    return true;
}

// Blends over whatever the canvas holds, so drawing twice at one place applies the alpha twice.
// DrawBlended avoids that by starting from its saved background.
bool BackBufferedPNGImage::DrawAlpha(int index, QImage& target, int x, int y)
{
    const PNGImage* image = imageToDraw(index, target);
    if (!image)
        return false;
    blendOnto(image->picture(), target, x, y);
    return true;
}

void BackBufferedPNGImage::captureBackBuffer(const PNGImage& image, const QImage& target, int x, int y,
                                             const QWidget* window)
{
    const QSize size = image.GetSize();
    m_backBuffer = QImage(size, QImage::Format_RGB32);
    // Parts that the chosen background does not cover stay black.
    m_backBuffer.fill(Qt::black);
    if (m_backdrop && !m_backdrop->isNull()) {
        // The row copy reads 32-bit pixels, so a backdrop in another format is converted first.
        copyOpaque(m_backdrop->convertToFormat(QImage::Format_RGB32), m_backBuffer,
                   Span{m_backdropX, m_backdropY, 0, 0, size.width(), size.height()});
    } else if (window && window->parentWidget()) {
        // The parent's own painting under the window, without its children.
        QWidget* parent = window->parentWidget();
        const QRect under(window->geometry().topLeft(), size);
        // Leaving out DrawChildren also keeps the window from being painted into its own
        // background, which could call this drawing again.
        parent->render(&m_backBuffer, QPoint(0, 0), QRegion(under), QWidget::DrawWindowBackground);
    } else {
        // Takes the canvas as it stands at (x, y), so the background must already be there on the
        // first draw.
        copyOpaque(target, m_backBuffer, Span{x, y, 0, 0, size.width(), size.height()});
    }
}

bool BackBufferedPNGImage::DrawBlended(int index, QImage& target, int x, int y, const QWidget* window)
{
    const PNGImage* image = imageToDraw(index, target);
    if (!image)
        return false;
    // The set has one buffer for all its indexes and positions. After a move or a change of the
    // background it is stale until DropBackBuffer is called.
    if (m_backBuffer.isNull())
        captureBackBuffer(*image, target, x, y, window);
    if (m_backBuffer.isNull()) {
        SetError(kWindow);
        return false;
    }
    // The picture blended over the back buffer onto the canvas; a back
    // buffer of another size (a picture of another size at this index) is
    // copied first and the picture blended over the canvas.
    if (m_backBuffer.size() == image->GetSize()) {
        blendOver(image->picture(), m_backBuffer, target, x, y);
        return true;
    }
    // blendOver would read the buffer at the picture's coordinates, which are not valid for a
    // smaller one; both steps here clip on their own.
    copyOpaque(m_backBuffer, target, Span{0, 0, x, y, m_backBuffer.width(), m_backBuffer.height()});
    blendOnto(image->picture(), target, x, y);
    return true;
}

bool BackBufferedPNGImage::ApplyWindowRegion(QWidget* window, int index, int threshold, bool redraw)
{
    const PNGImage* image = GetImage(index);
    if (!image)
        return false;
    if (!window) {
        SetError(kWindow);
        return false;
    }
    QRegion region = BuildAlphaRegion(*image, threshold);
    // An empty mask would mean "no mask" to Qt: a picture without one pixel
    // inside leaves a window that shows and takes nothing.
    if (region.isEmpty())
        region = QRegion(-1, -1, 1, 1);
    // The mask is in the window's coordinates, so the picture's top left pixel falls on the
    // window's corner.
    window->setMask(region);
    if (redraw && window->isVisible())
        window->update();
    return true;
}

// An empty region can mean a bad index or a picture with no pixel above the threshold; the error
// state tells them apart.
QRegion BackBufferedPNGImage::GetRegion(int index, int threshold)
{
    const PNGImage* image = GetImage(index);
    return image ? BuildAlphaRegion(*image, threshold) : QRegion();
}

} // namespace ox
