// Compares each SIMD form of the deblocking kernel the processor runs with
// the plain form. The input: size, block shift, pitch padding and sign,
// flags, thresholds, dering range, sharpening strengths and variant, then
// the quantiser table and the plane's bytes. Aborts on the first byte that
// differs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/data/CpuFeatures.h"
#include "video/filters/DeblockPicture.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : static_cast<uint8_t>(m_at++ * 53); }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Pointer to row 0 of a plane laid out in `bytes` with `pitch`.
uint8_t* rowZero(std::vector<uint8_t>& bytes, int pitch, int rows)
{
    return bytes.data() + (pitch < 0 ? static_cast<size_t>(-pitch) * static_cast<size_t>(rows - 1) : 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 20)
        return 0;
    Input in(data, size);
    const int width = 1 + in.word() % 400;
    const int height = 1 + in.word() % 300;
    const int shift = 3 + (in.byte() & 1);
    const uint8_t pad = in.byte();
    const int pitch = (width + (pad & 15)) * ((pad & 0x10) ? -1 : 1);
    const int flags = 1 + in.byte() % 15;
    const int thr1 = in.word() % 300;
    const int thr2 = static_cast<int>(in.byte() % 13) - 1;
    const int deringRange = in.byte() % 60;
    int32_t P = 0, Q = 0, R = 0, S = 0;
    if (flags & PP_SHARPEN) {
        P = -512 + static_cast<int32_t>(in.word() % 16897);
        Q = static_cast<int32_t>(in.word() % 8193);
        R = static_cast<int32_t>(in.word() % 257);
        S = static_cast<int32_t>(in.word() % 257);
    }
    const int variant = in.byte() & 1;
    if (static_cast<int64_t>(width) * height > 1 << 18)
        return 0;
    const int qpCols = std::max(1, width >> shift), qpRows = std::max(1, height >> shift);
    std::vector<uint8_t> qp(static_cast<size_t>(qpCols) * static_cast<size_t>(qpRows));
    for (uint8_t& q : qp)
        q = in.byte();
    const size_t extent = static_cast<size_t>(std::abs(pitch)) * static_cast<size_t>(height - 1) + static_cast<size_t>(width);
    std::vector<uint8_t> source(extent);
    for (uint8_t& b : source)
        b = in.byte();

    auto run = [&](DeblockPictureKernelFn kernel) {
        std::vector<uint8_t> out(extent, 0x5A), line(static_cast<size_t>(width) + 2);
        kernel(rowZero(out, pitch, height), pitch, rowZero(source, pitch, height), pitch, qp.data(), qpCols, qpCols,
               qpRows, shift, width, height, thr1, thr2, deringRange, P, Q, R, S, variant, line.data(), flags);
        return out;
    };
    const std::vector<uint8_t> want = run(&DeblockPictureKernelC);
    const uint32_t cpu = QueryCpuFeatures();
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (SimdLevelFor(cpu) < level)
            continue;
        const DeblockPictureKernelFn kernel = SelectDeblockPictureKernel(FeaturesForLevel(level));
        if (kernel != &DeblockPictureKernelC && run(kernel) != want)
            __builtin_trap();
    }
    return 0;
}
