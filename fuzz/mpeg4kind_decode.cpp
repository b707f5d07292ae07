// Fuzzes the MPEG-4-kind decoder through its entries: six bytes choose the
// picture size (at most 720 x 576), the switches, the B-picture count and the
// group types, twelve bytes the three quantiser words of the group header; the
// rest is split into two groups decoded one after the other, each in a buffer
// of its own so that any read past it is seen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "morvik/StreamCodes.h"
#include "morvik/decoders/DecoderEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kSettings = 18;
    if (size < kSettings || size > (1 << 19))
        return 0;
    static const int32_t kGroupTypes[8] = {
        morvik::kGroupKey, morvik::kGroupAnchor,     morvik::kGroupAnchorOneB, morvik::kGroupAnchorTwoB,
        morvik::kGroupKey, morvik::kGroupAnchorTwoB, morvik::kGroupKeyTriple,  0};
    DecoderCreateParams params;
    params.words[DecoderCreateParams::kPaddedWidth] = 16 * (1 + data[0] % 45);
    params.words[DecoderCreateParams::kPaddedHeight] = 16 * (1 + data[1] % 36);
    params.words[DecoderCreateParams::kOldQcif] = data[2] & 1;
    params.words[DecoderCreateParams::kOption1] = (data[2] >> 1) & 1;
    void* decoder = Mpeg4Dec_Create(&params);
    if (!decoder)
        return 0;
    Mpeg4Dec_SetMode(decoder, int32_t(data[3] % 5) - 1);
    int32_t qp[3];
    std::memcpy(qp, data + 6, sizeof qp);
    Mpeg4Dec_SetOutput(decoder, qp[0], qp[1], qp[2]);
    const int32_t w = 16 * (1 + data[0] % 45), h = 16 * (1 + data[1] % 36);
    std::vector<uint8_t> output(size_t(w) * size_t(h) * 3 / 2 * 3);
    const size_t rest = size - kSettings;
    const size_t split = rest ? (size_t(data[4]) * rest) / 255 : 0;
    const std::vector<uint8_t> first(data + kSettings, data + kSettings + split);
    const std::vector<uint8_t> second(data + kSettings + split, data + size);
    // Lengths a little off the real ones, too.
    const int32_t cut = int32_t(data[5] >> 4) - 8;
    const int32_t n = Mpeg4Dec_Decode(decoder, first.data(), int32_t(first.size()), kGroupTypes[data[5] % 8],
                                      output.data());
    if (n < 0 || n > 3)
        __builtin_trap();
    const int32_t secondLength = int32_t(second.size()) + (cut < 0 ? cut : 0);
    Mpeg4Dec_Decode(decoder, second.data(), secondLength < 0 ? 0 : secondLength, kGroupTypes[(data[5] >> 3) % 8],
                    output.data());
    Mpeg4Dec_Free(decoder);
    return 0;
}
