#include "video/filters/DeblockEdgeTest.h"

#include <cstdlib>

namespace {

// How often a flat pair counts towards the flat count.
constexpr int32_t kFlatPairWeight = 5;
constexpr int kPassed = 255;

} // namespace

int DeblockEdgeTest(int32_t a, int32_t b, int32_t flatThreshold, int32_t flatCount)
{
    const int32_t difference = std::abs((a & 0xFF) - (b & 0xFF));
    const int32_t count = difference <= flatThreshold ? kFlatPairWeight : 0;
    return count >= flatCount ? kPassed : 0;
}
