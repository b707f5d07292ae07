// Fuzzes the MPEG-1/2 video decoder over elementary and program-stream input
// (the first byte picks the mode and the call pattern). Sequences larger
// than 720 x 576 are refused by the harness before any picture is decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "fuzz/MpegFuzzLimits.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 18 || !MpegSequencesAtMost720x576(data + 1, size - 1))
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    CStreamBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()) + 1);
    CMpegVideoDecoder decoder;
    decoder.AttachStream(&buffer, !(mode & 1));
    decoder.SetHalfSizeMode((mode >> 1) & 1);
    decoder.setFastPredictAllowed(!(mode & 4));
    const bool noReorder = mode & 8;
    const bool continuous = mode & 16;
    decoder.SetPictureCount(8);
    decoder.SetPosition(-1);
    decoder.Seek(0, false);
    int target = 0;
    for (int call = 0; call < 12; ++call) {
        try {
            target = decoder.DecodeUpTo(target, nullptr, noReorder, continuous, false, true) + 1;
        } catch (const Except&) {
            break;
        }
        if (call == 5 && (mode & 32)) {
            decoder.Seek(static_cast<int64_t>(bytes.size() / 2), true);
            decoder.SetPosition(-1);
            target = 0;
        }
        if (decoder.IsReady() && decoder.GetPlanes()[0]) {
            int w = 0, h = 0;
            decoder.GetPictureSize(&w, &h);
            volatile uint8_t sink = decoder.GetPlanes()[0][size_t(w) * size_t(h) - 1];
            (void)sink;
        }
    }
    return 0;
}
