// Arbitrary frames through the RTP decoder stages, a few frames per input so
// that what one frame leaves behind meets the next. The first byte picks the
// stage (JPEG, MPEG video, MPEG audio), the next two the frame format's size
// in 8-pixel units; then come frames, each a 2-byte big-endian length and
// its bytes (the last takes what is left). Every input gets fresh stages and
// a fresh decoder host. Results stay -1, 0 or 1, and a decoded JPEG's planes
// lie in the stage's block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/DecoderHost.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "render/rtp/PayloadDecoder.h"

namespace {

int DecodeOne(int stage, CPayloadDecoder& decoder, const std::vector<uint8_t>& bytes, int32_t w, int32_t h,
              uint32_t flags)
{
    std::vector<uint8_t> copy = bytes; // a block of its own size, so that any read past it shows
    CVideoFormat video(stage == 1 ? kMediaMpeg2Video : kMediaMjpeg, w, h);
    CAudioFormat sound(kMediaMpegAudio);
    CBuffer frame;
    frame.data = copy.data();
    frame.length = static_cast<int32_t>(copy.size());
    frame.capacity = frame.length;
    frame.flags = flags;
    frame.setFormat(stage == 2 ? static_cast<const CMediaFormat*>(&sound) : &video);
    CBuffer out;
    const int result = decoder.decode(frame, out);
    if (result < -1 || result > 1)
        __builtin_trap();
    if (stage == 0 && result != -1) {
        const uint8_t* block = static_cast<CJpegFrameDecoder&>(decoder).block();
        const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
        if (out.planeY != block || out.planeU != block + luma || out.planeV != block + 2 * luma)
            __builtin_trap();
    }
    if (stage == 2 && result == 0 && (out.length != frame.length || out.capacity != CMpaPassThrough::kBlockBytes))
        __builtin_trap();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1 << 18))
        return 0;
    const int stage = data[0] % 3;
    const int32_t w = 8 * (data[1] % 90), h = 8 * (data[2] % 72);
    const uint32_t flags = data[0] & 0x80;
    CDecoderHost host;
    std::unique_ptr<CPayloadDecoder> decoder;
    if (stage == 0)
        decoder = std::make_unique<CJpegFrameDecoder>();
    else if (stage == 1)
        decoder = std::make_unique<CMpegDecoderAdapter>(kMediaMpeg2Video, &host);
    else
        decoder = std::make_unique<CMpaPassThrough>(kMediaMpegAudio, &host);
    size_t at = 3;
    for (int frames = 0; at < size && frames < 8; ++frames) {
        size_t length = size - at;
        if (length > 2) {
            const size_t declared = static_cast<size_t>(data[at]) << 8 | data[at + 1];
            if (declared + 2 <= length) {
                at += 2;
                length = declared;
            }
        }
        DecodeOne(stage, *decoder, std::vector<uint8_t>(data + at, data + at + length), w, h, flags);
        at += length;
    }
    decoder.reset(); // the adapter resets the host it uses
    return 0;
}
