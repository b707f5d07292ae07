// Fuzzes the H.264-kind decoder through its entries: four bytes choose the
// picture size (at most 704 x 576), the switches and the group types; the rest
// is split into two groups decoded one after the other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "morvik/StreamCodes.h"
#include "morvik/decoders/h264/H264Dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kSettings = 6;
    if (size < kSettings || size > (1 << 19))
        return 0;
    static const int32_t kGroupTypes[8] = {
        morvik::kGroupKey, morvik::kGroupAnchor,     morvik::kGroupAnchorOneB, morvik::kGroupAnchorTwoB,
        morvik::kGroupKey, morvik::kGroupAnchorTwoB, morvik::kGroupKeyTriple,  0};
    const int32_t w = 16 * (1 + data[0] % 44);
    const bool fields = data[2] & 1;
    const int32_t h = fields ? 32 * (15 + data[1] % 4) : 16 * (1 + data[1] % 36);
    DecoderCreateParams params;
    params.words[DecoderCreateParams::kPaddedWidth] = w;
    params.words[DecoderCreateParams::kPaddedHeight] = h;
    params.words[DecoderCreateParams::kFieldFlag] = fields;
    params.words[DecoderCreateParams::kOption1] = (data[2] >> 1) & 1;
    params.words[DecoderCreateParams::kOption2] = (data[2] >> 2) & 1;
    params.words[kH264UserDataWord] = (data[2] >> 3) & 1;
    H264Dec_GetMemSize(&params);
    std::vector<uint8_t> block(size_t(params.words[DecoderCreateParams::kMemorySize]));
    params.memory = block.data();
    void* decoder = H264Dec_Create(&params);
    if (!decoder)
        return 0;
    H264Dec_SetThrowLevel(decoder, int8_t(data[3]) % 4);
    const size_t slot = size_t(w) * size_t(h) * 3 / 2;
    uint8_t* output = static_cast<uint8_t*>(std::aligned_alloc(64, (3 * slot + 63) / 64 * 64));
    // Each group in a buffer of its own, so that any read past it is seen.
    const size_t rest = size - kSettings;
    const size_t split = rest ? (size_t(data[4]) * rest) / 255 : 0;
    const std::vector<uint8_t> first(data + kSettings, data + kSettings + split);
    const std::vector<uint8_t> second(data + kSettings + split, data + size);
    H264Dec_Decode(decoder, first.data(), int32_t(first.size()), kGroupTypes[data[5] % 8], output);
    H264Dec_Decode(decoder, second.data(), int32_t(second.size()), kGroupTypes[(data[5] >> 3) % 8], output);
    const uint8_t* user = nullptr;
    const int32_t n = H264Dec_GetUserData(decoder, &user);
    if (n < 0 || (n > 0 && !user))
        __builtin_trap();
    H264Dec_Destroy(decoder);
    std::free(output);
    return 0;
}
