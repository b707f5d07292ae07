#include "morvik/decoders/cpu/CpuProbe.h"

#include <cstring>

#include "morvik/decoders/DecoderEntries.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace morvik {

CpuProbe ProbeCpu()
{
    CpuProbe p;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return p;
    const unsigned maxLeaf = a;
    __get_cpuid(1, &a, &b, &c, &d);
    p.leaf1Edx = d;
    p.mmx = (d >> 23) & 1;
    p.sse = (d >> 25) & 1;
    p.sse2 = (d >> 26) & 1;
    // AVX2 is usable only when the system saves the YMM registers (OSXSAVE and XCR0 bits 1 and 2).
    const bool osxsave = (c >> 27) & 1;
    const bool avx = (c >> 28) & 1;
    if (maxLeaf >= 7 && osxsave && avx) {
        unsigned xcr0Low, xcr0High;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        if ((xcr0Low & 6) == 6) {
            __get_cpuid_count(7, 0, &a, &b, &c, &d);
            p.avx2 = (b >> 5) & 1;
        }
    }
#endif
    return p;
}

} // namespace morvik

// The playback library's probe: the feature bits found (MMX, SSE, SSE2,
// 3DNow!), and in the record the vendor, the signature and the bits the
// system lets us use (the XMM state, when the system reports its saved state).
uint32_t GetCpuFeatures(CpuFeatureRecord* record)
{
    if (record)
        *record = CpuFeatureRecord{};
    uint32_t found = 0;
    uint32_t usable = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return 0;
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    __get_cpuid(1, &a, &b, &c, &d);
    const unsigned signature = a;
    if ((d >> 23) & 1)
        found |= kCpuMmx;
    if ((d >> 25) & 1)
        found |= kCpuSse;
    if ((d >> 26) & 1)
        found |= kCpuSse2;
    bool xmmState = true;
    if ((c >> 27) & 1) {
        unsigned xcr0Low, xcr0High;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        xmmState = (xcr0Low & 2) != 0;
    }
    const unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
    if (maxExtended & 0x80000000u) {
        if (maxExtended >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d) && ((d >> 31) & 1))
            found |= kCpu3DNow;
    }
    usable = xmmState ? found : found & ~(kCpuSse | kCpuSse2);
    if (record) {
        std::memcpy(record->vendor, vendor, sizeof vendor);
        record->family = int32_t((signature >> 8) & 15);
        record->model = int32_t((signature >> 4) & 15);
        record->stepping = int32_t(signature & 15);
        record->reported = found;
        record->tested = usable;
    }
#endif
    (void)usable;
    return found;
}
