// Fuzzes the MPEG audio decoder: the first byte picks an elementary stream or
// a program stream; every frame decodes into a buffer of the documented size,
// and only the decoder's own exceptions come out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegAudioDecoder.h"
#include "codecs/base/StreamBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    const bool direct = data[0] & 1;
    const bool raw = data[0] & 2;
    std::vector<uint8_t> bytes(data + 1, data + size);
    CStreamBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()) + 1);
    CMpegAudioDecoder decoder;
    decoder.Attach(&buffer, 0, direct);
    std::vector<uint8_t> pcm(CMpegAudioDecoder::kMaxFrameOutputBytes);
    std::vector<uint8_t> frame(4096);
    try {
        for (int i = 0; i < 2000; ++i) {
            if (raw) {
                const int32_t n = decoder.ReadRawFrame(frame.data(), static_cast<int32_t>(frame.size()));
                if (n > static_cast<int32_t>(frame.size()))
                    __builtin_trap();
                if (n <= 0 && direct)
                    break;
                continue;
            }
            int32_t out = -1;
            decoder.DecodeFrame(pcm.data(), &out);
            if (out < 0 || out > CMpegAudioDecoder::kMaxFrameOutputBytes)
                __builtin_trap();
        }
    } catch (const DemuxExcept&) {
    } catch (const MPAExcept& e) {
        if (e.code != MPAExcept::kLayerNotSupported)
            __builtin_trap();
    }
    return 0;
}
