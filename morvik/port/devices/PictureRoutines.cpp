#include "morvik/port/devices/PictureRoutines.h"

#include <cstring>

#include "morvik/output/PictureConvert.h"

namespace morvik {
namespace {

// Field separation by the deinterlacer (the decoder stores the first field in
// the upper half of the luma plane, the second in the lower half), and
// sharpening of the luma plane as the post-processing filter.
class OutputRoutines final : public PictureRoutines {
public:
    void separateFields(uint8_t* picture, int32_t width, int32_t height, uint8_t* lineBuffer,
                        bool secondField) override
    {
        const int64_t luma = int64_t(width) * height;
        if (!picture || !lineBuffer || luma <= 0 || luma > kLineBufferBytes)
            return;
        std::memcpy(lineBuffer, picture, size_t(luma));
        Deinterlace(lineBuffer, lineBuffer + luma / 2, picture, width, height, width, width, secondField ? 1 : 0);
    }
    void filter(uint8_t* picture, int32_t width, int32_t height, int32_t level) override
    {
        if (level > 0)
            FilterSharpen(picture, width, height, level);
    }
};

} // namespace

PictureRoutines& pictureRoutines()
{
    static OutputRoutines routines;
    return routines;
}

} // namespace morvik
