#include "morvik/decoders/cpu/CpuProbe.h"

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
