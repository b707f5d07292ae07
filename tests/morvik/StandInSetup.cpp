// The engine's tests run their ports on the stand-in decoders, whose pictures
// say what they were given; the MorvikRealDecoders suite goes through the
// loaded library, which binds the real ones.
#include "morvik/port/stream/DecoderBinding.h"

namespace {

const bool g_standIns = [] {
    morvik::useStandInDecoders(true);
    return true;
}();

} // namespace
