// Pictures and surfaces for the decoded-picture output tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/data/OutputSurface.h"
#include "video/GuardedPlane.h"
#include "video/PictureSource.h"

namespace oxtest {

// A Y, U, V picture in its own memory; chroma 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4.
struct TestPicture {
    int width = 0, height = 0, chroma = 1;
    std::vector<uint8_t> data[3];
    int pitch[3] = {};

    int chromaWidth() const { return chroma == 3 ? width : (width + 1) / 2; }
    int chromaHeight() const { return chroma == 1 ? (height + 1) / 2 : height; }
    uint8_t* plane(int i) { return data[i].data(); }
    // The plane pointers and pitches PostFrame takes.
    uint8_t* planes[3] = {};
    void bind()
    {
        for (int i = 0; i < 3; ++i)
            planes[i] = data[i].data();
    }
};

// Random samples (luma 16..235, chroma 16..240); rows padded by `padding` bytes.
TestPicture randomPicture(int width, int height, int chroma, uint32_t seed, int padding = 0);
// Rows of one value each: smooth content for reference comparisons.
TestPicture pictureFromFrame(const YuvFrame& frame);

// An output surface over guarded memory: any write outside it faults.
struct TestSurface {
    std::unique_ptr<GuardedPlane> memory;
    OutputSurface desc;
    int rowBytes = 0, rows = 0;
    std::vector<uint8_t> bytes() const { return memory->rows(); }
};

// Bytes per pixel of an RGB format (2 for 16-bit, 3, 4).
int bytesPerPixel(int format);
// RGB formats 0 to 3: width x height, pitch rowBytes + padding. Planar formats
// 4 and 5: Y rows then the two chroma planes. Packed 6 and 7: 2 bytes per pixel.
std::unique_ptr<TestSurface> makeSurface(int format, int width, int height, int padding = 0, bool bottomUp = false,
                                         uint32_t redMask = 0xF800, uint32_t greenMask = 0x07E0,
                                         uint32_t blueMask = 0x001F);

// PSNR over the blue, green and red bytes of two BGRA pictures.
double psnrBgr(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int width, int height);

} // namespace oxtest
