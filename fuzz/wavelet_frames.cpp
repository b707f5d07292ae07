// Arbitrary frames through the wavelet codec with an engine that yields
// fixed planes: the first 8 bytes choose the codec's settings and what the
// engine reports, the rest is the frame (header, length, data, maybe a second
// record).
#include <cstddef>
#include <cstdint>

#include "render/codec/CodecWavelet.h"
#include "tests/render/WaveletTestEngine.h"
#include "tracks/records/PictureInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 8;
    if (size < kHead || size > (1 << 18))
        return 0;
    static wavelettest::Script script;
    static ox::CCodecWavelet* codec = nullptr;
    if (!codec) {
        codec = new ox::CCodecWavelet;
        if (!codec->open())
            __builtin_trap();
        codec->addFilter();
        codec->setEngineFactory(wavelettest::factoryFor(script));
    }
    const uint8_t o = data[0];
    script.width = 2 * (1 + data[1] % 64);
    script.rows = 1 + data[2] % 48;
    script.precision = o & 1;
    script.secondField = o & 2;
    script.blendRows = o & 4;
    script.reversed = o & 8;
    script.cropX = data[3] & 3;
    script.cropY = (data[3] >> 2) & 3;
    script.decodeOk = !(o & 16);
    script.fill(data[4]);
    codec->setDeinterlace(o & 32);
    codec->setDisplaySettings(o & 64 ? 140 : 128, 128, 128, data[5] & 8, (data[5] >> 4) / 8.0 - 1.0);
    codec->setFilterMode(0, data[6] % 5);
    codec->setDecodeLevel(static_cast<int8_t>(data[7]) % 5, 768, 576);
    codec->bottomUp = o >> 7;

    CPictureInfo info;
    info.parse(data + kHead, size - kHead);
    codec->decodeBytes(data + kHead, size - kHead, info);
    // The picture the codec points at lies in its output.
    const uint8_t* first = codec->pictureData();
    if (first < codec->outputBuffer() || first >= codec->outputBuffer() + codec->outputBytes())
        __builtin_trap();
    return 0;
}
