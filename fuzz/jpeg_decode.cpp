// Fuzzes the JPEG decoders: DecodeJpegFromMemory (size only and into a
// buffer) and the motion-JPEG decoder on the same bytes as one unit.
// Pictures above 720 x 576 are only sized.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/jpeg/JpegDecoder.h"
#include "codecs/jpeg/JpegFile.h"
#include "codecs/base/StreamBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    const ox::JpegMemorySource source{bytes.data(), static_cast<int32_t>(size)};
    int32_t dims[2] = {0, 0};
    if (ox::DecodeJpegFromMemory(&source, nullptr, dims) != 1)
        return 0;
    if (dims[0] <= 0 || dims[1] <= 0 || int64_t(dims[0]) * dims[1] > 720 * 576)
        return 0;
    ox::JpegMemoryDestination destination;
    if (ox::DecodeJpegFromMemory(&source, &destination, dims) == 1 &&
        int64_t(dims[0]) * dims[1] * 3 > destination.capacity)
        __builtin_trap();
    std::free(destination.buffer);

    CJpegDecoder decoder;
    CStreamBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(size) + 1);
    decoder.AttachStream(&buffer, true);
    decoder.SetPictureCount(2);
    decoder.SetPosition(-1);
    decoder.DecodeUpTo(0, nullptr, true, false, false, true);
    decoder.DecodeUpTo(1, nullptr, true, true, false, true);
    int w = 0, h = 0;
    decoder.GetPictureSize(&w, &h);
    if (uint8_t* const* planes = decoder.GetPlanes(); planes[0]) {
        volatile uint8_t sink = planes[0][size_t(w) * size_t(h) - 1];
        // The last chroma sample: (width + 1) / 2 x (height + 1) / 2 planes.
        sink = sink + planes[2][size_t((w + 1) / 2) * size_t((h + 1) / 2) - 1];
    }
    return 0;
}
