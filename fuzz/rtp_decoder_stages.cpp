// Arbitrary frames through the RTP decoder stages. The first byte picks the
// stage (JPEG, MPEG video, MPEG audio), the next two the frame format's size
// in 8-pixel units; the rest is the frame. Results stay -1, 0 or 1, and a
// decoded picture's planes lie in the stage's block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/DecoderHost.h"
#include "core/Buffer.h"
#include "core/MediaFormat.h"
#include "render/rtp/PayloadDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1 << 18))
        return 0;
    static CDecoderHost* host = new CDecoderHost;
    static CJpegFrameDecoder* jpeg = new CJpegFrameDecoder;
    static CMpegDecoderAdapter* mpeg = new CMpegDecoderAdapter(kMediaMpeg2Video, host);
    static CMpaPassThrough* audio = new CMpaPassThrough(kMediaMpegAudio, host);

    const int stage = data[0] % 3;
    const int32_t w = 8 * (data[1] % 90), h = 8 * (data[2] % 72);
    // The frame in a block of its own size, so that any read past it shows.
    std::vector<uint8_t> bytes(data + 3, data + size);
    CVideoFormat video(stage == 1 ? kMediaMpeg2Video : kMediaMjpeg, w, h);
    CAudioFormat sound(kMediaMpegAudio);
    CBuffer frame;
    frame.data = bytes.data();
    frame.length = static_cast<int32_t>(bytes.size());
    frame.capacity = frame.length;
    frame.flags = data[0] & 0x80;
    frame.setFormat(stage == 2 ? static_cast<const CMediaFormat*>(&sound) : &video);
    CBuffer out;
    int result = 0;
    switch (stage) {
    case 0: {
        result = jpeg->decode(frame, out);
        if (result != -1) {
            const uint8_t* block = jpeg->block();
            const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
            if (out.planeY != block || out.planeU != block + luma || out.planeV != block + 2 * luma)
                __builtin_trap();
        }
        break;
    }
    case 1:
        result = mpeg->decode(frame, out);
        break;
    default:
        result = audio->decode(frame, out);
        if (result == 0 && (out.length != frame.length || out.capacity != CMpaPassThrough::kBlockBytes))
            __builtin_trap();
        break;
    }
    if (result < -1 || result > 1)
        __builtin_trap();
    return 0;
}
