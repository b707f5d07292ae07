// Writes a 24-bit picture as a baseline JPEG file.
#pragma once

#include <cstdint>

namespace ox {

// size points to width and height; pixels are height rows of width x 3 bytes
// (red, green, blue), top row first. False when the file cannot be written
// or the JPEG library fails.
bool CompressJpegToFile(const char* name, int quality, const uint8_t* pixels, const int32_t* size);

} // namespace ox
