// Skin pictures: 32-bit PNG pictures with alpha, decoded by imgdecoder from
// the "SKINS" resources, kept in ordered image sets that draw them opaque or
// blended by their per-pixel alpha onto a QImage canvas, keep a back buffer
// so that a transparent control repaints over its parent's picture, and turn
// a picture's alpha channel into a window region.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <functional>
#include <vector>

#include "Panel/Skin/OxPLastError.h"

struct ImgImage;
struct ImgDIBSection;
class QWidget;

namespace ox {

// The resource type of the skin pictures.
inline constexpr const char* kSkinResourceType = "SKINS";

// One decoded picture. Its pixels are wrapped in a top-down QImage
// (Format_ARGB32, alpha not premultiplied).
class PNGImage {
public:
    // Takes the decoder's picture; throws COxPException (6, 1) for a null
    // picture, (1, -1) when the decoder gives no pixels, (4, -1) when it is
    // not 32 bits per pixel (the picture is released then).
    explicit PNGImage(ImgImage* image);
    virtual ~PNGImage();
    PNGImage(const PNGImage&) = delete;
    PNGImage& operator=(const PNGImage&) = delete;

    QSize GetSize() const { return m_picture.size(); }
    const QImage& picture() const { return m_picture; }

private:
    ImgImage* m_image;
    QImage m_picture;
};

// Called after each picture a list load or ShareImages adds; the program
// points it at the start-up window's progress while that window is shown.
void SetSkinProgressHook(std::function<void()> hook);

// The rectangles of the runs of pixels whose alpha is above the threshold,
// row by row from the top, left to right.
std::vector<QRect> AlphaRuns(const PNGImage& picture, int threshold);
QRegion BuildAlphaRegion(const PNGImage& picture, int threshold);

// Blends `count` pixels of a straight-alpha ARGB32 source onto 32-bit
// destination pixels: per colour (s * a + d * (255 - a)) >> 8, alpha 255.
// The best form for the processor, chosen at each call.
void BlendSkinPixels(const uint32_t* source, uint32_t* destination, int count);

// The forms, blending over `under` into `destination` (the same pixels or
// others of the same count): the plain one defines the result; the SSE2 and
// AVX2 forms equal it bit for bit (16-bit lanes, four or eight pixels a
// step; the AVX2 form takes the last few pixels by masked loads and stores).
using BlendSkinPixelsFn = void (*)(const uint32_t* source, const uint32_t* under, uint32_t* destination,
                                   int count);
void BlendSkinPixelsPlain(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count);
void BlendSkinPixelsSse2(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count);
void BlendSkinPixelsAvx2(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count);
// The form a processor feature word (core/data/CpuFeatures.h) selects.
BlendSkinPixelsFn SelectBlendSkinPixels(uint32_t features);

// An ordered set of pictures. Index 0 is the first picture, whose size is the
// set's size. A set either owns the pictures it loaded or borrows another
// set's (ShareImages, ShareAll); borrowed pictures outlive the borrower.
class BackBufferedPNGImage : public COxPLastError {
public:
    BackBufferedPNGImage();
    ~BackBufferedPNGImage() override;
    BackBufferedPNGImage(const BackBufferedPNGImage&) = delete;
    BackBufferedPNGImage& operator=(const BackBufferedPNGImage&) = delete;

    // Loads the SKINS pictures of the ids in order. On failure a message box
    // says so and the set is left empty.
    bool LoadResources(const std::vector<int>& ids, bool skipSizeCheck);
    bool ShareImages(const std::vector<PNGImage*>& images);
    bool ShareAll(const BackBufferedPNGImage* source);
    // A borrowing set's entry `ownIndex` becomes the source's picture.
    bool ReplaceImage(const BackBufferedPNGImage& source, int sourceIndex, int ownIndex);
    bool IsShared() const { return m_borrowing; }

    PNGImage* GetImage(int index);
    bool IsValidIndex(int index) const;
    // The picture of an index, or null (no error).
    const QImage* GetBitmap(int index) const;
    int GetCount() const { return int(m_images.size()); }
    QSize GetSize() const;

    // Transparent pixels show this part of the backdrop picture (a parent's
    // face) at the given origin. The picture is borrowed.
    void SetBackdrop(const QImage* backdrop, int x, int y);
    void DropBackBuffer();
    bool HasBackBuffer() const { return !m_backBuffer.isNull(); }

    // Drawing onto a 32-bit canvas; pixels outside the canvas are skipped.
    bool DrawOpaque(int index, QImage& target, int x, int y);
    bool DrawPart(int index, QImage& target, int sourceX, int sourceY, int width, int height, int x, int y);
    bool DrawAlpha(int index, QImage& target, int x, int y);
    // Through the back buffer: built once from the backdrop, else from the
    // parent's own painting under `window` (without its children), else from
    // the canvas at (x, y); kept until DropBackBuffer.
    bool DrawBlended(int index, QImage& target, int x, int y, const QWidget* window = nullptr);

    // Sets the region of picture `index` as the window's mask.
    bool ApplyWindowRegion(QWidget* window, int index, int threshold, bool redraw);
    QRegion GetRegion(int index, int threshold);

private:
    void destroyOwned();
    // The picture of an index on a canvas it can be drawn on, or null with
    // the error set.
    const PNGImage* imageToDraw(int index, QImage& target);
    void captureBackBuffer(const PNGImage& image, const QImage& target, int x, int y, const QWidget* window);

    QImage m_backBuffer;
    std::vector<PNGImage*> m_images;
    bool m_borrowing = false;
    const QImage* m_backdrop = nullptr;
    int m_backdropX = 0;
    int m_backdropY = 0;
};

} // namespace ox
