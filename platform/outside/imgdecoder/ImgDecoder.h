// The PNG decoder behind the skin pictures: decodes a PNG held in memory into
// a device-independent picture whose rows are stored bottom-up (the first row
// in memory is the bottom line) and padded to a multiple of 4 bytes.
// Pictures with an alpha channel (RGBA, grey with alpha, a palette with
// transparency) give 32 bits per pixel, bytes blue, green, red, alpha, with
// alpha not premultiplied; RGB and palette pictures give 24 bits (blue, green,
// red); grey pictures give 8 bits. 16-bit samples are cut to 8.
// Every call returns 0 on success; any other value is a failure and leaves
// the out parameters untouched. Not thread-safe per decoder.
#pragma once

#include <cstddef>
#include <cstdint>

struct ImgDecoder;
struct ImgImage;

// What the program reads of a decoded picture.
struct ImgDIBSection {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
    int32_t planes = 1;
    int32_t bitsPerPixel = 0;
    uint8_t* bits = nullptr;
};

enum ImgResult : int {
    kImgOk = 0,
    kImgBadArgument = 1,
    kImgCorrupt = 2,     // libpng refused the bytes
    kImgTooLarge = 3,    // picture larger than kImgMaxPixels or kImgMaxSide
    kImgNoMemory = 4,
};

// Limits that keep a hostile header from allocating gigabytes.
inline constexpr int32_t kImgMaxSide = 16384;
inline constexpr int64_t kImgMaxPixels = int64_t(4096) * 4096;

// Writes a new decoder to *decoder; on failure *decoder is null.
int ImgNewDecoder(ImgDecoder** decoder);
// Decodes `sizeBytes` bytes of a PNG file into a new picture.
int ImgNewDIBFromMemory(ImgDecoder* decoder, const void* data, size_t sizeBytes, ImgImage** image);
// The picture's description (owned by the picture) and its pixel pointer.
int ImgGetHandle(ImgImage* image, const ImgDIBSection** bitmap, uint8_t** bits);
int ImgDeleteDIBSection(ImgImage* image);
int ImgDeleteDecoder(ImgDecoder* decoder);
