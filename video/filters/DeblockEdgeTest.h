// The flat-pair test of the block-edge filters for one pair of samples.
#pragma once

#include <cstdint>

// The samples a and b (their low eight bits) form a flat pair when they
// differ by at most flatThreshold; the pair counts five times. Returns 255
// when that count reaches flatCount, else 0.
int DeblockEdgeTest(int32_t a, int32_t b, int32_t flatThreshold, int32_t flatCount);
