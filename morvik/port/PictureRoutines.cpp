/*
 * Supplies picture routines that leave each picture untouched, through one shared instance that
 * lives until the program ends.
 */
#include "morvik/port/PictureRoutines.h"

namespace morvik {
namespace {

class PassThrough final : public PictureRoutines {
public:
    void separateFields(uint8_t*, int32_t, int32_t, uint8_t*, bool) override {}
    void filter(uint8_t*, int32_t, int32_t, int32_t) override {}
};

} // namespace

PictureRoutines& pictureRoutines()
{
    static PassThrough routines;
    return routines;
}

} // namespace morvik
