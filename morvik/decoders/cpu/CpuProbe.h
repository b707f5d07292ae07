// What the processor offers and the system lets us use, from the processor
// identification instruction (and XGETBV for the AVX register state).
#pragma once

#include <cstdint>

namespace morvik {

struct CpuProbe {
    // Feature word of information leaf 1 (EDX) and the usable extensions.
    uint32_t leaf1Edx = 0;
    bool mmx = false;  // EDX bit 23
    bool sse = false;  // EDX bit 25
    bool sse2 = false; // EDX bit 26
    bool avx2 = false; // leaf 7 EBX bit 5, with the YMM state saved by the system
};

// Queries the processor once per call; all false on other processors.
CpuProbe ProbeCpu();

} // namespace morvik
