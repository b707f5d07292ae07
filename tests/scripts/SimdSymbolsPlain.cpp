// The plain unit of the pair (the separate library defines OX_SIMD_SYMBOLS_SEPARATE).
#include "tests/scripts/SimdSymbolsRows.h"

namespace {
template <int>
struct Row {
    static int value(int v) { return v; }
};
} // namespace

// The form by address, as a kernel selector hands it out.
int (*SimdSymbolsPlain())(const int*, int) { return &oxtest::sumRows<Row>; }
// The shared scalar step by address.
int (*SimdSymbolsPlainTail())(const int*, int, int) { return &oxtest::sumTail; }
