// Compares each SIMD form of the inverse DCT the processor runs with the
// plain form: the input is a block of 64 coefficients (little-endian), a
// byte for the add flag and the stride, then the destination bytes. Aborts
// on the first byte that differs or a block not left all zero. The DC-block
// forms run on coefficients 0 and 63 of the same input; the even-row forms
// (top-field lines) against the even rows of both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/data/CpuFeatures.h"
#include "video/blocks/Idct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 129)
        return 0;
    int16_t coefficients[64];
    for (int i = 0; i < 64; ++i)
        coefficients[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    const uint8_t mode = data[128];
    const int add = mode & 1;
    // Strides 8 to 23, negative when the next bit is set.
    const int stride = (8 + ((mode >> 1) & 15)) * ((mode & 0x20) ? -1 : 1);
    const size_t extent = 7 * static_cast<size_t>(stride < 0 ? -stride : stride) + 8;
    std::vector<uint8_t> start(extent);
    for (size_t i = 0; i < extent; ++i)
        start[i] = 129 + i < size ? data[129 + i] : static_cast<uint8_t>(i * 37);
    const ptrdiff_t first = stride < 0 ? static_cast<ptrdiff_t>(extent) - 8 : 0;

    std::vector<uint8_t> want = start;
    int16_t plain[64];
    std::memcpy(plain, coefficients, sizeof plain);
    IdctC(plain, want.data() + first, stride, add);
    const uint32_t cpu = QueryCpuFeatures();
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (SimdLevelFor(cpu) < level)
            continue;
        const IdctFn form = SelectIdct(FeaturesForLevel(level));
        if (form == &IdctC)
            continue;
        std::vector<uint8_t> got = start;
        int16_t simd[64];
        std::memcpy(simd, coefficients, sizeof simd);
        form(simd, got.data() + first, stride, add);
        if (got != want || std::memcmp(plain, simd, sizeof plain) != 0 ||
            std::any_of(std::begin(simd), std::end(simd), [](int16_t v) { return v != 0; }))
            __builtin_trap();
    }
    // The DC-block forms take coefficients 0 and 63 of the input: each the
    // whole transform's bytes for the block of only those two.
    int16_t dcBlock[64] = {};
    dcBlock[0] = coefficients[0];
    dcBlock[63] = coefficients[63];
    std::vector<uint8_t> wantDc = start;
    IdctC(dcBlock, wantDc.data() + first, stride, add);
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (SimdLevelFor(cpu) < level)
            continue;
        const IdctDcFn form = SelectIdctDc(FeaturesForLevel(level));
        if (form == &IdctDcC)
            continue;
        std::vector<uint8_t> got = start;
        form(coefficients[0], coefficients[63], got.data() + first, stride, add);
        if (got != wantDc)
            __builtin_trap();
    }
    // The even-row forms, the stride doubled: every form (the plain one
    // too) writes the whole transform's even rows on every second line and
    // leaves the lines between as they were.
    std::vector<uint8_t> wantEven = start;
    for (size_t row = 0; row < 8; row += 2)
        std::memcpy(wantEven.data() + first + static_cast<ptrdiff_t>(row) * stride,
                    want.data() + first + static_cast<ptrdiff_t>(row) * stride, 8);
    std::vector<uint8_t> wantDcEven = start;
    for (size_t row = 0; row < 8; row += 2)
        std::memcpy(wantDcEven.data() + first + static_cast<ptrdiff_t>(row) * stride,
                    wantDc.data() + first + static_cast<ptrdiff_t>(row) * stride, 8);
    for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (SimdLevelFor(cpu) < level)
            continue;
        std::vector<uint8_t> got = start;
        int16_t even[64];
        std::memcpy(even, coefficients, sizeof even);
        SelectIdctEvenRows(FeaturesForLevel(level))(even, got.data() + first, 2 * stride, add);
        if (got != wantEven || std::any_of(std::begin(even), std::end(even), [](int16_t v) { return v != 0; }))
            __builtin_trap();
        got = start;
        SelectIdctDcEvenRows(FeaturesForLevel(level))(coefficients[0], coefficients[63], got.data() + first,
                                                      2 * stride, add);
        if (got != wantDcEven)
            __builtin_trap();
    }
    return 0;
}
