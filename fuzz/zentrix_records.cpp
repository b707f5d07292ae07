// The Zentrix record reader over any bytes: video records and the records of
// both sound channels, each found inside the data, with advances inside
// them; the GSM decoders over the same bytes.
#include <cstddef>
#include <cstdint>

#include "codecs/base/StreamBuffer.h"
#include "media/zentrix/ZentrixStreamDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    CStreamBuffer buffer;
    buffer.Attach(data, static_cast<int32_t>(size) + 1);
    ox::CZentrixRecordReader reader;
    reader.attach(&buffer);
    const uint8_t* p = nullptr;
    int32_t length = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const bool video = guard % 3 == 0;
        const bool found = video ? reader.nextVideoRecord(&p, &length)
                                 : reader.nextChannelRecord(guard % 3, &p, &length);
        if (!found)
            break;
        // A record found lies inside the data.
        if (p < data || length < 0 || static_cast<size_t>(p - data) + static_cast<size_t>(length) > size)
            __builtin_trap();
        reader.advance(length / 2);
    }
    for (int channel = 1; channel <= 2; ++channel) {
        ox::CGsmAudioDecoder gsm;
        gsm.Attach(&buffer, channel, false);
        uint8_t pcm[2048];
        int32_t bytes = 0;
        for (int i = 0; i < 10000 && gsm.DecodeFrame(pcm, &bytes); ++i)
            if (bytes != 320)
                __builtin_trap();
    }
    return 0;
}
