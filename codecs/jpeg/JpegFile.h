// JPEG picture files: writing a 24-bit picture as a baseline JPEG file,
// decoding a JPEG held in memory into a 24-bit picture, and the skip
// operation of the in-memory JPEG sources.
#pragma once

#include <cstdint>

struct jpeg_decompress_struct;

namespace ox {

// size points to width and height; pixels are height rows of width x 3 bytes
// (red, green, blue), top row first. False when the file cannot be written
// or the JPEG library fails.
bool CompressJpegToFile(const char* name, int quality, const uint8_t* pixels, const int32_t* size);

// The JPEG bytes to decode.
struct JpegMemorySource {
    const uint8_t* data = nullptr;
    int32_t length = 0;
};

// Where the pixels go. A null buffer is allocated with std::malloc (the
// caller frees it with std::free) and buffer and capacity are filled in.
struct JpegMemoryDestination {
    uint8_t* buffer = nullptr;
    int32_t capacity = 0;
};

// Pictures wider or taller than this are not decoded.
constexpr int kMaxJpegSide = 4096;

// Decodes the JPEG into rows of width x components bytes (RGB for colour
// pictures, one byte for grey), top row first; outSize receives width and
// height. A null destination only reads the size: the result is then the
// library's header result (1 for a picture). Result 1 on success, 0 for a
// missing source, an unreadable header, a picture above kMaxJpegSide, a
// buffer that cannot be allocated or is too small, or a library error. Data
// that ends early decodes with the premature-end warning, its rest grey.
int32_t DecodeJpegFromMemory(const JpegMemorySource* source, JpegMemoryDestination* destination,
                             int32_t* outSize);

// The skip operation of an in-memory source: moves the next byte on by n and
// lowers the bytes left. A skip beyond the bytes left uses the data up and
// asks the source's fill operation for more (which ends the data).
void JpegMemSkipInputData(jpeg_decompress_struct* cinfo, long n);

} // namespace ox
