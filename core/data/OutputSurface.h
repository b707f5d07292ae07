// The description of the memory a decoded picture is drawn into: a locked
// display surface or a plain picture buffer. Decoders and renderers fill and
// read it; the display layer keeps its own descriptor, copied field for field.
#pragma once

#include <cstdint>

// Format codes of an output surface.
enum OutputSurfaceFormat : int32_t {
    kSurfaceRgb32 = 0,  // 4 bytes per pixel: blue, green, red, 0
    kSurfaceRgb24 = 1,  // 3 bytes per pixel: blue, green, red
    kSurfaceRgb16 = 2,  // 16-bit word, red in the high bits (5-6-5 and the like)
    kSurfaceRgb16Masks = 3, // 16-bit word, each channel where its mask says (5-5-5 and others)
    kSurfaceYv12 = 4,   // planar 4:2:0: Y, then V, then U
    kSurfaceI420 = 5,   // planar 4:2:0: Y, then U, then V
    kSurfaceYuy2 = 6,   // packed 4:2:2: Y0 U Y1 V
    kSurfaceYvyu = 7,   // packed 4:2:2: Y0 V Y1 U
};

struct OutputSurface {
    uint8_t* memory = nullptr; // first byte of row 0 in memory; null: no surface
    uint8_t bottomUp = 0;      // nonzero: rows are stored last row first (RGB formats)
    int32_t width = 0;         // pixels
    int32_t height = 0;        // rows
    int32_t pitch = 0;         // bytes from one row to the next (planar formats: the Y plane's)
    int32_t lumaRows = 0;      // rows of the Y plane in memory; the chroma planes of formats 4, 5 follow them
    int32_t format = kSurfaceRgb32;
    uint8_t isOverlay = 0;     // display side only: the surface is the hardware overlay
    uint8_t hasKey = 0;        // display side only: the keyed text layer
    uint32_t keyColour = 0;    // display side only: with hasKey, the colour that is transparent
    uint32_t redMask = 0;      // channel masks of the 16-bit formats
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    // Display side: the window this surface is shown in, scaled from it by
    // nearest neighbour (null: none). A route that draws the picture straight
    // into the window, converting only the pixels shown, sets *shownDrawn to 1;
    // any other drawing of a picture into the surface sets it to 0.
    uint8_t* shownMemory = nullptr;
    int32_t shownWidth = 0;
    int32_t shownHeight = 0;
    int32_t shownPitch = 0;
    uint8_t* shownDrawn = nullptr;
};
