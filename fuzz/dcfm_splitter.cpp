// Fuzzes the DCFM splitter: both sides of every GOP; the gathered bytes never
// exceed the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/DcfmSplitter.h"

// Runs one splitter three times over the same bytes, switching the side each time, so what one
// split leaves behind meets the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    CDcfmSplitter splitter;
    splitter.SetLengthTableCapacity(16);
    for (bool video : {true, false, true}) {
        splitter.Split(bytes.data(), static_cast<uint32_t>(size), video);
        if (splitter.videoBytes() > size || splitter.audioBytes() > size)
            __builtin_trap();
        // Volatile keeps the reads below from being dropped. They sample every 97th byte: 0, 97
        // and 194 of 200.
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < splitter.videoBytes(); i += 97)
            sink = sink + splitter.videoData()[i];
        for (uint32_t i = 0; i < splitter.audioBytes(); i += 97)
            sink = sink + splitter.audioData()[i];
    }
    return 0;
}
