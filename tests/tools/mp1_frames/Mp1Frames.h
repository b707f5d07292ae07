// A writer of valid MPEG-1 layer I frames with random content.
#pragma once

#include <cstdint>
#include <vector>

namespace oxtest {

struct Mp1StreamParams {
    int rateIndex = 0;      // 0 44100, 1 48000, 2 32000
    int bitrateIndex = 12;  // 1..14 (32..448 kbit/s)
    int mode = 0;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int modeExtension = 0;  // joint stereo bound 4 x ext + 4
    bool crc = false;       // writes a (zero) check word after the header
    int frames = 10;
    uint32_t seed = 1;
};

// Frames one after another; padding follows the rate's fractional frame size.
std::vector<uint8_t> makeMp1Stream(const Mp1StreamParams& params);

} // namespace oxtest
