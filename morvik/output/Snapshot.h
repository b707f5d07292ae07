// Snapshots of YV12 pictures: BMP images (32-bit, rows bottom-up) and JPEG
// images, in memory and as files. Each returns 1, or 0 with the error code in
// *error (0 when a file write failed without a code).
#pragma once

#include <cstdint>

namespace morvik {

// Picture types of the conversions.
inline constexpr int32_t kSnapshotUyvy = 1;
inline constexpr int32_t kSnapshotYv12 = 3;
inline constexpr int32_t kSnapshotRgb32 = 7;
inline constexpr int32_t kBmpHeaderBytes = 54;

int32_t SnapshotBmpFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                        const char* fileName, int32_t* error);
int32_t SnapshotBmp(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                    uint8_t* destination, int32_t capacity, int32_t* outLength, int32_t* error);
int32_t SnapshotJpeg(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                     uint8_t* destination, int32_t capacity, int32_t* outLength, int32_t* error);
int32_t SnapshotJpegFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                         const char* fileName, int32_t* error);

// The library-wide JPEG quality (0..100, 80 at load); false for other values.
bool SetSnapshotJpegQuality(int32_t quality);
int32_t SnapshotJpegQuality();

} // namespace morvik
