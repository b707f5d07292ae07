// The SSE2 unit of the pair (the separate library defines OX_SIMD_SYMBOLS_SEPARATE).
#include "tests/scripts/SimdSymbolsRows.h"

namespace {
template <int>
struct Row {
    static int value(int v) { return 2 * v; }
};
} // namespace

// The form by address, as a kernel selector hands it out.
int (*SimdSymbolsSse2())(const int*, int) { return &oxtest::sumRows<Row>; }
// The shared scalar step by address.
int (*SimdSymbolsSse2Tail())(const int*, int, int) { return &oxtest::sumTail; }
