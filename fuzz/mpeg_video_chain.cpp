// Fuzzes one MPEG-1/2 video decoder kept across several streams, as a
// long-lived decoder host keeps it: the input is split at "NEXT" into
// streams that are attached one after the other (the first byte picks the
// mode). Sequences larger than 720 x 576 are refused by the harness.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "fuzz/MpegFuzzLimits.h"

namespace {

std::vector<std::vector<uint8_t>> splitStreams(const uint8_t* data, size_t size)
{
    static const uint8_t kMark[4] = {'N', 'E', 'X', 'T'};
    std::vector<std::vector<uint8_t>> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (i + 4 <= size && std::memcmp(data + i, kMark, 4) == 0) {
            out.emplace_back();
            i += 3;
            continue;
        }
        out.back().push_back(data[i]);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 18 || !MpegSequencesAtMost720x576(data + 1, size - 1))
        return 0;
    const uint8_t mode = data[0];
    const auto streams = splitStreams(data + 1, size - 1);
    if (streams.size() > 8)
        return 0;
    CMpegVideoDecoder decoder;
    decoder.SetHalfSizeMode((mode >> 1) & 1);
    decoder.setFastPredictAllowed(!(mode & 4));
    const bool noReorder = mode & 8;
    const bool continuous = mode & 16;
    const bool keepAnchors = mode & 32;
    for (size_t n = 0; n < streams.size(); ++n) {
        std::vector<uint8_t> bytes = streams[n];
        CStreamBuffer buffer;
        buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()) + 1);
        // Bits 0 and 6 pick direct or program-stream input per stream.
        decoder.AttachStream(&buffer, !(((mode >> (n & 1 ? 6 : 0)) & 1)));
        decoder.SetPictureCount(6);
        decoder.SetPosition(-1);
        decoder.Seek(0, keepAnchors);
        int target = 0;
        for (int call = 0; call < 8; ++call) {
            try {
                target = decoder.DecodeUpTo(target, nullptr, noReorder, continuous, false, true) + 1;
            } catch (const Except&) {
                break;
            }
            if (decoder.IsReady() && decoder.GetPlanes()[0]) {
                int w = 0, h = 0;
                decoder.GetPictureSize(&w, &h);
                volatile uint8_t sink = decoder.GetPlanes()[0][size_t(w) * size_t(h) - 1];
                (void)sink;
            }
        }
        decoder.AttachStream(nullptr, true);
    }
    return 0;
}
