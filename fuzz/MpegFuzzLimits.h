// Picture-size limits of the fuzz harnesses that feed MPEG video: a sequence
// header above 720 x 576, or a sequence extension that makes one larger,
// refuses the input before the decoder allocates its frame stores.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool MpegSequencesAtMost720x576(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 7 <= size; ++i) {
        if (data[i] || data[i + 1] || data[i + 2] != 1)
            continue;
        if (data[i + 3] == 0xB5 && (data[i + 4] >> 4) == 1 && ((data[i + 5] & 1) || (data[i + 6] & 0xE0)))
            return false;
        if (data[i + 3] != 0xB3)
            continue;
        const int width = data[i + 4] << 4 | data[i + 5] >> 4;
        const int height = (data[i + 5] & 15) << 8 | data[i + 6];
        if (width > 720 || height > 576)
            return false;
    }
    return true;
}
