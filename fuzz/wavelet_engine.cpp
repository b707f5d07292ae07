// Fuzzes the wavelet decompressor end to end: the first two bytes pick the
// coded size, the implementation and the output options, the next two the
// length of the first field; the rest is the first field and then the second.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/wavelet/WaveletEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1 << 18))
        return 0;
    static const int kSizes[4][2] = {{200, 288}, {352, 288}, {208, 486}, {720, 576}};
    const uint8_t a = data[0], b = data[1];
    const size_t firstLength = size_t(data[2]) << 8 | data[3];
    const uint8_t* rest = data + 4;
    const size_t restSize = size - 4;
    const size_t take = firstLength < restSize ? firstLength : restSize;
    // Each field in memory of its own size, so ASan sees any over-read.
    const std::vector<uint8_t> first(rest, rest + take), second(rest + take, rest + restSize);

    const int* wh = kSizes[a & 3];
    CWaveletEngine engine(wh[0], wh[1]);
    engine.SelectImplementation((a & 4) != 0);
    engine.scaleShift = (a >> 3) & 3;
    engine.singleField = (a & 0x20) != 0;
    engine.luminanceOnly = (a & 0x40) != 0;
    engine.greyOutput = (a & 0x80) != 0;
    engine.fourBytesPerPixel = (b & 1) != 0;
    engine.bottomUp = (b & 2) != 0;
    engine.lineFlag = (b & 4) != 0;
    engine.parityCorrection = (b & 8) != 0;
    engine.tolerateTruncatedLastBand = (b & 0x10) != 0;
    engine.fieldMode = (b & 0x20) ? 0 : 1;
    engine.swapColourDifference = (b & 0x40) != 0;
    if (b & 0x80) {
        engine.greyStepX = a & 1;
        engine.greyStepY = (a >> 1) & 1;
        engine.greyCutLeft = 3;
        engine.greyCutTop = 2;
        engine.SetCropX(16, wh[0] - 8);
        engine.SetCropY(4, wh[1] - 6);
    }
    engine.firstField = first.empty() ? nullptr : first.data();
    engine.firstFieldSize = first.size();
    engine.secondField = second.empty() ? nullptr : second.data();
    engine.secondFieldSize = second.size();
    std::vector<uint8_t> output(size_t(wh[0]) * size_t(wh[1]) * 4);
    engine.output = output.data();
    engine.outputSize = output.size();
    if (engine.Decode()) {
        if (engine.outputSize > output.size())
            __builtin_trap();
    } else if (engine.status != kWaveletBandFailed && engine.status != kWaveletBadData &&
               engine.status != kWaveletTooSmall) {
        __builtin_trap();
    }
    return 0;
}
