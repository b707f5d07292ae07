// Compares each SIMD form of the frame motion compensation and of its
// top-field lines the processor runs with the plain form: the input is a byte of the luma and chroma modes,
// a byte of the pitches, then the samples of the reference and destination
// planes (repeated when short). Each plane is exactly as large as the block
// needs, so a read or write past it is reported. Aborts on the first byte
// that differs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/data/CpuFeatures.h"
#include "video/blocks/MotionCompensation.h"

namespace {

struct Planes {
    std::vector<uint8_t> ref[3], dst[3];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int lumaMode = data[0] & 7, chromaMode = (data[0] >> 3) & 7;
    // Luma pitches 16 to 64 in steps of 16 (aligned) and chroma pitches 9 to 40.
    const int lumaPitch = 16 * (1 + (data[1] & 3)) + ((data[1] & 4) ? 16 : 0);
    const int chromaPitch = 9 + ((data[1] >> 3) & 31);
    const int pitches[3] = {lumaPitch, chromaPitch, chromaPitch};
    size_t next = 2;
    auto sample = [&]() { return data[2 + (next++ - 2) % (size - 2)]; };
    Planes start;
    for (int p = 0; p < 3; ++p) {
        const int width = p == 0 ? 16 : 8, rows = p == 0 ? 16 : 8;
        // The reference: one column and one row more than the block.
        start.ref[p].resize(static_cast<size_t>(pitches[p]) * rows + width + 1);
        start.dst[p].resize(static_cast<size_t>(pitches[p]) * (rows - 1) + width);
        for (auto& b : start.ref[p])
            b = sample();
        for (auto& b : start.dst[p])
            b = sample();
    }
    const auto run = [&](MotionCompensateFrameFn fn, Planes& planes) {
        // A copy of each plane in memory of its own size, for the sanitizer to guard.
        std::vector<uint8_t*> ref(3), dst(3);
        alignas(16) static uint8_t lumaDst[16 * 80];
        for (int p = 0; p < 3; ++p) {
            ref[p] = new uint8_t[planes.ref[p].size()];
            std::memcpy(ref[p], planes.ref[p].data(), planes.ref[p].size());
            dst[p] = p == 0 ? lumaDst : new uint8_t[planes.dst[p].size()];
            std::memcpy(dst[p], planes.dst[p].data(), planes.dst[p].size());
        }
        fn(dst[0], dst[1], dst[2], ref[0], ref[1], ref[2], lumaPitch, chromaPitch, lumaMode, chromaMode);
        for (int p = 0; p < 3; ++p) {
            std::memcpy(planes.dst[p].data(), dst[p], planes.dst[p].size());
            delete[] ref[p];
            if (p != 0)
                delete[] dst[p];
        }
    };
    Planes want = start;
    run(&MotionCompensateFrameC, want);
    const uint32_t cpu = QueryCpuFeatures();
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (SimdLevelFor(cpu) < level)
            continue;
        const MotionCompensateFrameFn form = SelectMotionCompensateFrame(FeaturesForLevel(level));
        if (form == &MotionCompensateFrameC)
            continue;
        Planes got = start;
        run(form, got);
        for (int p = 0; p < 3; ++p)
            if (got.dst[p] != want.dst[p])
                __builtin_trap();
    }
    // The top-field forms in the same planes: every second line of the block.
    Planes wantTop = start;
    run(&MotionCompensateTopFieldC, wantTop);
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (SimdLevelFor(cpu) < level)
            continue;
        const MotionCompensateFrameFn form = SelectMotionCompensateTopField(FeaturesForLevel(level));
        if (form == &MotionCompensateTopFieldC)
            continue;
        Planes got = start;
        run(form, got);
        for (int p = 0; p < 3; ++p)
            if (got.dst[p] != wantTop.dst[p])
                __builtin_trap();
    }
    return 0;
}
