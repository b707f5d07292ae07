// Compares each SIMD form of the noise-filter kernels the processor runs
// with the plain form. The input: kernel (spatial cross, spatial binomial,
// recursive, blend), in place or not, width, height, pitch padding and sign,
// strengths and spatial mode, then the plane's bytes, the history's offsets
// from the plane and the block table's entries. Aborts on the first
// difference in plane, output, history or table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/data/CpuFeatures.h"
#include "video/filters/PlaneFilter.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : static_cast<uint8_t>(m_at++ * 53); }
    int16_t word() { return static_cast<int16_t>(byte() | byte() << 8); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A plane of `rows` rows of `width` bytes at `pitch` in a buffer of its
// extent exactly, so a sanitizer sees any access outside it.
struct Plane {
    int width, rows, pitch;
    std::vector<uint8_t> bytes;
    Plane(int w, int h, int p)
        : width(w), rows(h), pitch(p), bytes(static_cast<size_t>(std::abs(p)) * (h - 1) + w)
    {
    }
    uint8_t* first() { return bytes.data() + (pitch < 0 ? static_cast<size_t>(-pitch) * (rows - 1) : 0); }
};

struct Forms {
    PlaneSpatialFilterFn spatial1, spatial2;
    PlaneRecursiveFilterFn recursive;
    PlaneBlendPreviousSpatialFn blend;
};

Forms formsFor(uint32_t features)
{
    return {SelectPlaneSpatialFilter1(features), SelectPlaneSpatialFilter2(features),
            SelectPlaneRecursiveFilter(features), SelectPlaneBlendPreviousSpatial(features)};
}

struct Result {
    std::vector<uint8_t> plane, out, history;
    std::vector<int32_t> table;
    bool operator==(const Result&) const = default;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    Input in(data, size);
    const int kernel = in.byte() % 4;
    const bool inPlace = in.byte() & 1;
    const uint8_t wide = in.byte();
    const int width = wide >= 250 ? 2048 + (wide - 250) * 8 : 1 + wide % 200;
    const int height = 1 + in.byte() % 40;
    const uint8_t pad = in.byte();
    const int pitch = (width + (pad & 15)) * ((pad & 0x10) ? -1 : 1);
    const int outPitch = (width + ((pad >> 5) & 7)) * ((pad & 0x80) ? -1 : 1);
    const int s1 = in.word(), s2 = in.word();
    const int s3 = in.word() * 4;
    const int spatialMode = in.byte() % 3;
    if (static_cast<int64_t>(width) * height > 1 << 18)
        return 0;

    Plane source(width, height, pitch), history(width, height, width);
    for (uint8_t& b : source.bytes)
        b = in.byte();
    // The history near the plane reaches every threshold.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = source.first()[static_cast<ptrdiff_t>(y) * pitch + x] + static_cast<int8_t>(in.byte()) / 4;
            history.first()[static_cast<ptrdiff_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    std::vector<int32_t> table(static_cast<size_t>(RecursiveFilterTableEntries(width, height)));
    for (int32_t& e : table)
        e = in.word() & 0x7FFF;

    auto run = [&](const Forms& forms) {
        Plane plane = source, out(width, height, outPitch), past = history;
        std::vector<uint8_t> line(static_cast<size_t>(width) + 2);
        std::vector<int32_t> t = table;
        switch (kernel) {
        case 0:
        case 1: {
            const PlaneSpatialFilterFn f = kernel == 0 ? forms.spatial1 : forms.spatial2;
            if (inPlace)
                f(plane.first(), pitch, plane.first(), pitch, line.data(), width, height);
            else
                f(out.first(), outPitch, plane.first(), pitch, line.data(), width, height);
            break;
        }
        case 2:
            forms.recursive(plane.first(), pitch, past.first(), width, t.data(), width, height, s1, s2, s3);
            break;
        default:
            forms.blend(plane.first(), pitch, past.first(), width, line.data(), width, height, s1, s2, spatialMode);
            break;
        }
        return Result{plane.bytes, out.bytes, past.bytes, t};
    };

    const Result want = run(formsFor(FeaturesForLevel(SimdLevel::Plain)));
    const uint32_t cpu = QueryCpuFeatures();
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2})
        if (SimdLevelFor(cpu) >= level && !(run(formsFor(FeaturesForLevel(level))) == want))
            __builtin_trap();
    return 0;
}
