/*
 * Builds the pictures and surfaces the output tests work on, and measures how far two results
 * differ. A test makes a source picture, either seeded noise or a copy of a reference frame, draws
 * it into a surface from makeSurface, and then compares the surface's bytes or takes a PSNR. Both
 * picture makers set sizes and pitches first and call bind() last, because the plane pointers come
 * from the finished vectors.
 */
#include "CodecTestSupport.h"

#include <cmath>

namespace oxtest {

TestPicture randomPicture(int width, int height, int chroma, uint32_t seed, int padding)
{
    TestPicture p;
    p.width = width;
    p.height = height;
    p.chroma = chroma;
    std::mt19937 rng(seed);
    const int widths[3] = {width, p.chromaWidth(), p.chromaWidth()};
    const int heights[3] = {height, p.chromaHeight(), p.chromaHeight()};
    for (int i = 0; i < 3; ++i) {
        p.pitch[i] = widths[i] + padding;
        p.data[i].resize(static_cast<size_t>(p.pitch[i]) * heights[i]);
        for (auto& b : p.data[i])
            b = static_cast<uint8_t>(16 + rng() % (i == 0 ? 220 : 225));
    }
    // Moving the picture keeps these pointers valid, but a copy would still point into the
    // original's vectors until bind() is called on it.
    p.bind();
    return p;
}

TestPicture pictureFromFrame(const YuvFrame& frame)
{
    TestPicture p;
    p.width = frame.width;
    p.height = frame.height;
    // A 64 x 48 frame has 32 * 48 = 1536 U bytes in 4:2:2 but 768 in 4:2:0; every other size
    // counts as 4:2:0.
    p.chroma = frame.u.size() == static_cast<size_t>((frame.width + 1) / 2) * frame.height ? 2 : 1;
    p.data[0] = frame.y;
    p.data[1] = frame.u;
    p.data[2] = frame.v;
    p.pitch[0] = frame.width;
    p.pitch[1] = p.pitch[2] = (frame.width + 1) / 2;
    p.bind();
    return p;
}

int bytesPerPixel(int format)
{
    switch (format) {
    case kSurfaceRgb32:
        return 4;
    case kSurfaceRgb24:
        return 3;
    default:
        return 2;
    }
}

std::unique_ptr<TestSurface> makeSurface(int format, int width, int height, int padding, bool bottomUp,
                                         uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    auto s = std::make_unique<TestSurface>();
    int rowBytes = 0, rows = height;
    if (format == kSurfaceYv12 || format == kSurfaceI420) {
        rowBytes = width;
        // Both chroma planes have half the pitch and half the rows, so together they fill height /
        // 2 full rows: 48 luma rows make 72.
        rows = height + height / 2;
    } else if (format == kSurfaceYuy2 || format == kSurfaceYvyu) {
        rowBytes = 2 * width;
    } else {
        rowBytes = width * bytesPerPixel(format);
    }
    const int pitch = rowBytes + padding;
    s->rowBytes = rowBytes;
    s->rows = rows;
    // A planar surface is pitch x rows x 3 / 2 bytes, the last chroma row's padding included.
    const bool planar = format == kSurfaceYv12 || format == kSurfaceI420;
    s->memory = std::make_unique<GuardedPlane>(planar ? pitch : rowBytes, rows, pitch);
    // Tests look for this value to tell bytes that were never written.
    s->memory->fill(0xEE);
    s->desc.memory = s->memory->first();
    s->desc.bottomUp = bottomUp ? 1 : 0;
    s->desc.width = width;
    s->desc.height = height;
    s->desc.pitch = pitch;
    s->desc.lumaRows = height;
    s->desc.format = format;
    s->desc.redMask = redMask;
    s->desc.greenMask = greenMask;
    s->desc.blueMask = blueMask;
    return s;
}

double psnrBgr(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int width, int height)
{
    double sum = 0;
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = a[static_cast<ptrdiff_t>(r) * aPitch + 4 * x + c] -
                                 b[static_cast<ptrdiff_t>(r) * bPitch + 4 * x + c];
                sum += d * d;
            }
    const double mse = sum / (3.0 * width * height);
    // Equal pictures would divide by zero, so they get a fixed 99 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace oxtest
