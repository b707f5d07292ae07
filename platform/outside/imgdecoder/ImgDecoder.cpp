#include "platform/outside/imgdecoder/ImgDecoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

// The decoder holds no state: each picture is decoded with its own libpng
// reader. Pictures do not refer to it and may outlive it.
struct ImgDecoder {
    int reserved = 0;
};

struct ImgImage {
    ImgDIBSection dib;
    std::vector<uint8_t> pixels;
};

namespace {

// Reads from the memory block; running past its end is a libpng error.
struct MemoryReader {
    const uint8_t* p;
    size_t left;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->left)
        png_error(png, "read past the end of the data");
    std::memcpy(out, r->p, length);
    r->p += length;
    r->left -= length;
}

// libpng reports errors by longjmp; warnings are dropped.
void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Bytes of a DIB row: rows are padded to a multiple of 4 bytes.
int32_t dibStride(int32_t width, int32_t bitsPerPixel)
{
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// Decodes into `out`; returns an ImgResult. Kept apart from the setjmp frame's
// caller so that no C++ object with a destructor lives across the longjmp.
int decode(png_structp png, png_infop info, MemoryReader& reader, ImgImage& out, std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(png)))
        return kImgCorrupt;
    png_set_read_fn(png, &reader, readFromMemory);
    png_set_user_limits(png, kImgMaxSide, kImgMaxSide);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || width > png_uint_32(kImgMaxSide) || height > png_uint_32(kImgMaxSide)
        || int64_t(width) * height > kImgMaxPixels)
        return kImgTooLarge;
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (bitDepth < 8)
        png_set_packing(png);
    int32_t bitsPerPixel = 24;
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        if (hasTrns) {
            png_set_tRNS_to_alpha(png);
            bitsPerPixel = 32;
        }
        break;
    case PNG_COLOR_TYPE_GRAY:
        png_set_expand_gray_1_2_4_to_8(png);
        if (hasTrns) {
            png_set_tRNS_to_alpha(png);
            png_set_gray_to_rgb(png);
            bitsPerPixel = 32;
        } else {
            bitsPerPixel = 8;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        bitsPerPixel = 32;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        bitsPerPixel = 32;
        break;
    default: // RGB
        if (hasTrns) {
            png_set_tRNS_to_alpha(png);
            bitsPerPixel = 32;
        }
        break;
    }
    if (bitsPerPixel != 8)
        png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After the transforms a row must hold exactly the DIB's pixels.
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * size_t(bitsPerPixel / 8))
        return kImgCorrupt;
    const int32_t stride = dibStride(int32_t(width), bitsPerPixel);
    out.pixels.assign(size_t(stride) * height, 0);
    rows.resize(height);
    // Bottom-up: picture line y is memory row height - 1 - y.
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = out.pixels.data() + size_t(height - 1 - y) * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    out.dib.width = int32_t(width);
    out.dib.height = int32_t(height);
    out.dib.bytesPerRow = stride;
    out.dib.planes = 1;
    out.dib.bitsPerPixel = bitsPerPixel;
    out.dib.bits = out.pixels.data();
    return kImgOk;
}

} // namespace

int ImgNewDecoder(ImgDecoder** decoder)
{
    if (!decoder)
        return kImgBadArgument;
    *decoder = new (std::nothrow) ImgDecoder;
    return *decoder ? kImgOk : kImgNoMemory;
}

int ImgNewDIBFromMemory(ImgDecoder* decoder, const void* data, size_t sizeBytes, ImgImage** image)
{
    if (!decoder || !image || (!data && sizeBytes))
        return kImgBadArgument;
    if (sizeBytes < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
        return kImgCorrupt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return kImgNoMemory;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return kImgNoMemory;
    }
    auto* out = new (std::nothrow) ImgImage;
    std::vector<png_bytep> rows;
    MemoryReader reader{static_cast<const uint8_t*>(data), sizeBytes};
    int result = kImgNoMemory;
    if (out) {
        try {
            result = decode(png, info, reader, *out, rows);
        } catch (const std::bad_alloc&) {
            result = kImgNoMemory;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (result != kImgOk) {
        delete out;
        return result;
    }
    *image = out;
    return kImgOk;
}

int ImgGetHandle(ImgImage* image, const ImgDIBSection** bitmap, uint8_t** bits)
{
    if (!image || !bitmap || !bits)
        return kImgBadArgument;
    *bitmap = &image->dib;
    *bits = image->dib.bits;
    return kImgOk;
}

int ImgDeleteDIBSection(ImgImage* image)
{
    if (!image)
        return kImgBadArgument;
    delete image;
    return kImgOk;
}

int ImgDeleteDecoder(ImgDecoder* decoder)
{
    if (!decoder)
        return kImgBadArgument;
    delete decoder;
    return kImgOk;
}
