// The picture routines the decode thread applies to decoded pictures: field
// separation for interlaced streams and the post-processing filter.
#pragma once

#include <cstdint>

namespace morvik {

class PictureRoutines {
public:
    virtual ~PictureRoutines() = default;
    // Reorders an interlaced YV12 picture so that its first (or second) field
    // shows; `lineBuffer` is the port's scratch line buffer.
    virtual void separateFields(uint8_t* picture, int32_t width, int32_t height, uint8_t* lineBuffer,
                                bool secondField) = 0;
    // Post-processing with the port's level.
    virtual void filter(uint8_t* picture, int32_t width, int32_t height, int32_t level) = 0;
};

// Bytes of the port's line buffer of field mode: a whole 704 x 576 luma plane.
inline constexpr int64_t kLineBufferBytes = 405504;

// The routines in use.
PictureRoutines& pictureRoutines();

} // namespace morvik
