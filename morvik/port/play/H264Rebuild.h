// Rebuilds the groups of an H.264 Morvik stream, whose video frames carry
// bare slices, into an ITU-T H.264 Annex B byte stream: parameter sets
// before each key group and one NAL unit per frame.
#pragma once

#include <cstdint>

namespace morvik {

struct RebuildOutcome {
    bool call = false;  // the callback is called (with `length` bytes)
    int32_t length = 0;
    int32_t error = 0;  // 27 or 28 when length is 0 for a fault
};

// `group` is one group as received (header, frame headers and payloads,
// biases as stored); the output never grows past `capacity`.
RebuildOutcome rebuildGroup(const uint8_t* group, int32_t length, uint8_t* out, int32_t capacity,
                            int32_t paddedWidth, int32_t paddedHeight);

} // namespace morvik
